// Runs of keys that several records of the JSON index write alike, in
// written order. Each record names the members of a run alike.
#pragma once

#include <string_view>
#include <tuple>

#include "graph/candidate_scan.h"
#include "graph/model.h"
#include "json_index/cache_file.h"
#include "json_index/reports.h"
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
constexpr auto sidecar_header_fields() {
  using support::json::field;
  return std::tuple_cat(cache_header_fields<SidecarHeader>(),
                        support::json::fields(field("cacheDigest", &SidecarHeader::cache_digest)));
}

// A run's totals, as the index report and the summary write them. The
// coverage report may be missing on read.
constexpr auto totals_fields() {
  namespace json = support::json;
  using json::field;
  return json::fields(
      field("fileCount", &RunTotals::file_count),
      field("parsedFileCount", &RunTotals::parsed_file_count),
      field("skippedFileCount", &RunTotals::skipped_file_count),
      field("nodeCount", &RunTotals::node_count),
      field("edgeCount", &RunTotals::edge_count),
      field("importEdgeCount", &RunTotals::import_edge_count),
      field("callEdgeCount", &RunTotals::call_edge_count),
      field("languageCounts", &RunTotals::language_counts),
      field("parserEngineCounts", &RunTotals::parser_engine_counts)
          .decode([](const json::Fields& f, std::string_view key) {
            return graph::read_parser_engine_counts(f.required(key));
          }),
      field("edgeQuality", &RunTotals::edge_quality)
          .decode([](const json::Fields& f, std::string_view key) {
            return graph::read_edge_quality_stats(f.required(key));
          }),
      field("coverage", &RunTotals::coverage)
          .keep_if_missing()
          .decode([](const json::Fields& f, std::string_view key) { return graph::read_coverage_report(*f.get(key)); }));
}

}  // namespace json_index
