// Runs of keys that several records of the JSON index write alike, in
// written order. Each record names the members of a run alike.
#pragma once

#include <string_view>
#include <tuple>

#include "graph/candidate_scan.h"
#include "graph/model.h"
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

// A run's totals, as the index report and the summary write them. The
// coverage report may be missing on read.
template <class R>
constexpr auto totals_fields() {
  namespace json = support::json;
  using json::field;
  return json::fields(
      field("fileCount", &R::file_count),
      field("parsedFileCount", &R::parsed_file_count),
      field("skippedFileCount", &R::skipped_file_count),
      field("nodeCount", &R::node_count),
      field("edgeCount", &R::edge_count),
      field("importEdgeCount", &R::import_edge_count),
      field("callEdgeCount", &R::call_edge_count),
      field("languageCounts", &R::language_counts),
      field("parserEngineCounts", &R::parser_engine_counts)
          .decode([](const json::Fields& f, std::string_view key) {
            return graph::read_parser_engine_counts(f.required(key));
          }),
      field("edgeQuality", &R::edge_quality)
          .decode([](const json::Fields& f, std::string_view key) {
            return graph::read_edge_quality_stats(f.required(key));
          }),
      field("coverage", &R::coverage)
          .keep_if_missing()
          .decode([](const json::Fields& f, std::string_view key) { return graph::read_coverage_report(*f.get(key)); }));
}

}  // namespace json_index
