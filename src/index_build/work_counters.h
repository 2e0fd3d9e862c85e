// What one build did and how long each phase took: the work counters
// (`workCounters` of summary.json), their merge rules across parse workers,
// and the timings map (`timingsMs`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graph/model.h"
#include "sql_index/types.h"
#include "support/json.h"

namespace index_build {

using support::json::u128;
using sql_index::TimingMap;
using CounterMap = std::map<std::string, std::uint64_t, std::less<>>;

struct SqlWorkCounters {
  // Duration accumulators in whole milliseconds (reported as timings).
  u128 binary_probe_ms = 0;
  u128 read_ms = 0;
  u128 parser_facts_ms = 0;

  std::uint64_t walked_entries = 0;
  std::uint64_t candidate_files = 0;
  std::uint64_t parse_attempted_files = 0;
  std::uint64_t parse_succeeded_files = 0;
  std::uint64_t parse_failed_files = 0;
  std::uint64_t input_bytes_read = 0;
  std::uint64_t bytes_skipped_by_size = 0;
  std::uint64_t files_skipped_by_directory = 0;
  std::uint64_t files_skipped_by_extension = 0;
  std::uint64_t files_skipped_by_size = 0;
  std::uint64_t files_skipped_by_binary_probe = 0;
  std::uint64_t file_role_source = 0;
  std::uint64_t file_role_test = 0;
  std::uint64_t file_role_docs = 0;
  std::uint64_t file_role_config = 0;
  std::uint64_t file_role_generated = 0;
  std::uint64_t file_role_fixture = 0;
  std::uint64_t file_role_unknown = 0;

  CounterMap member_role_counts;
  CounterMap path_surface_counts;
  CounterMap service_surface_counts;

  std::uint64_t service_signal_file_count = 0;
  std::uint64_t service_no_signal_file_count = 0;
  std::uint64_t projected_file_rows = 0;
  std::uint64_t projected_node_rows = 0;
  std::uint64_t projected_edge_rows = 0;
  std::uint64_t rank_rows = 0;
  std::uint64_t parsed_symbol_count = 0;
  std::uint64_t parsed_call_edge_count = 0;
  std::uint64_t parsed_import_edge_count = 0;
  std::uint64_t parsed_candidate_edge_count = 0;
  std::uint64_t max_candidate_edges_per_file = 0;
  std::uint64_t max_symbols_per_file = 0;
  std::uint64_t max_calls_per_file = 0;
  std::uint64_t max_imports_per_file = 0;

  std::uint64_t rss_start_kb = 0;
  std::uint64_t rss_after_scan_kb = 0;
  std::uint64_t rss_after_parse_kb = 0;
  std::uint64_t rss_after_source_epoch_hash_kb = 0;
  std::uint64_t rss_after_graph_project_kb = 0;
  std::uint64_t rss_after_reports_kb = 0;
  std::uint64_t rss_after_indexes_kb = 0;
  std::uint64_t rss_after_summary_kb = 0;
  std::uint64_t rss_peak_kb = 0;

  std::uint64_t memory_budget_kb = 0;
  std::uint64_t memory_pressure_level_code = 0;
  std::uint64_t memory_pressure_event_count = 0;
  std::uint64_t memory_downgrade_count = 0;
  std::uint64_t low_memory_pragmas_active = 0;
  std::uint64_t adaptive_downgrade_active = 0;
  std::uint64_t memory_abort_count = 0;

  std::uint64_t cpu_start_user_us = 0;
  std::uint64_t cpu_start_sys_us = 0;
  std::uint64_t cpu_end_user_us = 0;
  std::uint64_t cpu_end_sys_us = 0;
  std::uint64_t cpu_total_user_us = 0;
  std::uint64_t cpu_total_sys_us = 0;

  std::uint64_t available_parallelism = 0;
  std::uint64_t parse_pool_threads = 0;  // key "parsePoolThreads"
  std::uint64_t parse_threads_configured = 0;
  std::uint64_t parse_threads_effective = 0;
  std::uint64_t parse_parallel_enabled = 0;

  std::uint64_t sqlite_hash_policy_code = 0;
  std::uint64_t sqlite_hash_status_code = 0;

  // Merges `other` by the per-field rules (sums wrap, maxima, per-key map
  // sums; memory readings, CPU and thread fields are not merged).
  void extend(SqlWorkCounters other);
  // Classifies each candidate path and counts its roles and surfaces.
  void record_file_roles(const std::filesystem::path& repo_root, std::span<const graph::FileCandidate> candidates);
  // The flat map of summary.json: 109 fixed keys, then the three count maps.
  CounterMap to_map() const;

  bool operator==(const SqlWorkCounters&) const = default;
};

// Adds every source entry to the target's entry of the same key.
void extend_counter_map(CounterMap& target, CounterMap source);

// One parsed file's density: symbols, calls, imports, candidate edges.
void record_projection_density(const graph::ParsedFile& parsed, SqlWorkCounters& counters);

// Measures resident memory and stores it under the phase ("start", "scan",
// "parse", "source_epoch_hash", "graph_project", "reports", "indexes",
// "summary"); a failed measurement changes nothing.
void record_rss_kb(SqlWorkCounters& counters, std::string_view phase);
// The same with a given measurement.
void record_rss_kb_value(SqlWorkCounters& counters, std::string_view phase, std::uint64_t rss_kb);

// CPU readings of this process from getrusage.
struct CpuTimes {
  std::uint64_t user_us = 0;
  std::uint64_t sys_us = 0;
};
std::optional<CpuTimes> current_cpu_times();
void record_cpu_start(SqlWorkCounters& counters);
// Fills the end and total CPU fields (total = end - start, saturating at 0).
void record_cpu_end(SqlWorkCounters& counters);
std::optional<std::uint64_t> current_cpu_total_us();
std::uint64_t cpu_delta_us(std::optional<std::uint64_t> start);

// Monotonic milliseconds elapsed since `start`, truncated.
u128 elapsed_ms(std::chrono::steady_clock::time_point start);

// The 38 default timing keys, each 0.
TimingMap default_timings();

}  // namespace index_build
