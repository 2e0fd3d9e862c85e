// The `index` command's report and the cache part shared with `query`, the
// constructor of every rejected-cache report, and the per-file totals every
// outcome is built from.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/model.h"
#include "support/json.h"

namespace json_index {

inline constexpr std::string_view kIndexReportKind = "quor_code_intelligence_vrel_index_report";

using Clock = std::chrono::steady_clock;

struct CacheReport {
  bool enabled = false;
  std::optional<std::string> path;
  std::string mode = "scan";
  bool trusted = false;
  bool artifact_hit = false;
  bool summary_hit = false;
  std::optional<std::string> summary_source;
  bool write_requested = false;
  std::uint64_t hit_count = 0;
  std::uint64_t miss_count = 0;
  std::uint64_t stale_count = 0;
  bool written = false;
  std::uint64_t artifact_writes = 0;
  std::string validation_status = "not_applicable";
  std::optional<std::string> validation_reason;
  std::string sidecar_validation_status = "not_applicable";
  std::optional<std::string> sidecar_validation_reason;
  std::string source_probe = "full_scan";
  std::optional<std::string> trust_basis;
  std::optional<std::string> cache_digest;
  std::optional<std::string> sidecar_digest;
  bool complete = true;
};

// A run's totals, as the index report and the summary sidecar give them.
struct RunTotals {
  std::uint64_t file_count = 0;
  std::uint64_t parsed_file_count = 0;
  std::uint64_t skipped_file_count = 0;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t import_edge_count = 0;
  std::uint64_t call_edge_count = 0;
  graph::CountMap language_counts;
  graph::ParserEngineCounts parser_engine_counts;
  graph::EdgeQualityStats edge_quality;
  graph::CoverageReport coverage;  // empty when missing on read
};

// Per-file totals of the covered files: the run's counts (the parsed and
// skipped counts and the coverage are the caller's) and, when kept, the graph.
struct IndexTotals {
  RunTotals counts;
  std::vector<graph::CodeNode> nodes;
  std::vector<graph::CodeEdge> edges;

  // Counts one file; its nodes and edges are copied (moved from an
  // rvalue) when `keep_graph`.
  void add(const graph::ParsedFile& parsed, bool keep_graph);
  void add(graph::ParsedFile&& parsed, bool keep_graph);
};

struct IndexReport {
  std::string kind = std::string(kIndexReportKind);
  std::uint32_t schema_version = 1;
  std::string producer;
  std::string repo_path;
  graph::u128 duration_ms = 0;
  RunTotals totals;
  CacheReport cache;
  std::string readiness_status;
  std::string index_freshness;
  bool source_writes = false;
  std::vector<graph::CodeNode> nodes;  // left out when empty
  std::vector<graph::CodeEdge> edges;  // left out when empty
  std::vector<std::string> warnings;
};

// Whole milliseconds since `started`.
graph::u128 elapsed_ms(Clock::time_point started);

// The totals of the covered files: file and parsed-file counts both the
// totals' file count, nothing skipped, coverage empty.
RunTotals run_totals(const IndexTotals& totals);

// A report with the header filled, the root as `repoPath` and the totals
// moved in (file and parsed-file counts both the totals' file count).
IndexReport report_from_totals(const std::filesystem::path& repo_root, Clock::time_point started, IndexTotals totals);

// Every rejected-cache outcome: counters 0, empty maps and coverage.
IndexReport invalid_cache_report(const std::filesystem::path& repo_root, Clock::time_point started, CacheReport cache,
                                 std::vector<std::string> warnings, std::string readiness_status,
                                 std::string index_freshness);

support::json::Value to_json(const CacheReport& report);
support::json::Value to_json(const IndexReport& report);

}  // namespace json_index
