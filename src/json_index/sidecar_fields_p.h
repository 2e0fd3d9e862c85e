// The keys the cache and its summary, query and lookup-shard sidecars open
// with, in written order. Each of their records names these members alike.
#pragma once

#include <tuple>

#include "support/record.h"

namespace json_index {

// The cache's own header.
template <class R>
constexpr auto cache_header_fields() {
  using support::json::field;
  return support::json::fields(
      field("kind", &R::kind),
      field("schemaVersion", &R::schema_version),
      field("producer", &R::producer),
      field("repoRootRealPath", &R::repo_root_real_path),
      field("maxFiles", &R::max_files),
      field("summaryOnly", &R::summary_only),
      field("complete", &R::complete));
}

// A sidecar's: the cache's header and the digest of the cache it was made
// from.
template <class R>
constexpr auto sidecar_header_fields() {
  using support::json::field;
  return std::tuple_cat(cache_header_fields<R>(), support::json::fields(field("cacheDigest", &R::cache_digest)));
}

}  // namespace json_index
