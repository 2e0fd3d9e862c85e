// The keys the summary, query and lookup-shard sidecars open with, in
// written order. Each of their records names these members alike.
#pragma once

#include "support/record.h"

namespace json_index {

template <class R>
constexpr auto sidecar_header_fields() {
  using support::json::field;
  return support::json::fields(
      field("kind", &R::kind),
      field("schemaVersion", &R::schema_version),
      field("producer", &R::producer),
      field("repoRootRealPath", &R::repo_root_real_path),
      field("maxFiles", &R::max_files),
      field("summaryOnly", &R::summary_only),
      field("complete", &R::complete),
      field("cacheDigest", &R::cache_digest));
}

}  // namespace json_index
