/*
 * Checks the counters a build keeps of its own work: what the key/value map holds before and after
 * values are set, how one set of counters is folded into another, and how the recording functions
 * fill them. The map is derived from the struct on each to_map call, so the tests set fields first
 * and convert afterwards. Derived values stop at the 64-bit maximum, while a plain sum in extend
 * wraps. The recording tests feed small hand-made paths, nodes and edges whose expected counts can
 * be worked out by eye.
 */
#include "index_build/work_counters.h"

#include <gtest/gtest.h>

#include "path_classification/path_classification.h"

namespace index_build {
namespace {

TEST(WorkCounters, EmptyMapHasTheFixedKeysAllZero) {
  SqlWorkCounters c;
  CounterMap m = c.to_map();
  EXPECT_EQ(m.size(), 109u);
  for (const auto& [key, value] : m) EXPECT_EQ(value, 0u) << key;
  for (const char* key : {"walkedEntries", "pathMemberRoleUnknown", "serviceSurfaceUnknown", "parsePoolThreads",
                          "rssSourcePs", "cpuSupported", "sqliteHashStatusCode", "rssPeakBytes"}) {
    EXPECT_EQ(m.count(key), 1u) << key;
  }
  EXPECT_EQ(m.count("pathSurfaceCode"), 0u);
}

TEST(WorkCounters, ComputedKeys) {
  SqlWorkCounters c;
  c.rss_after_parse_kb = 3;
  // 2^54 KB times 1024 is 2^64, one more than 64 bits can hold, so the byte value has to stop at
  // UINT64_MAX instead of wrapping to 0.
  c.rss_peak_kb = (std::uint64_t{1} << 54);
  c.cpu_total_user_us = UINT64_MAX;
  c.cpu_total_sys_us = 5;
  c.cpu_end_sys_us = 1;
  c.path_surface_counts["pathSurfaceDocs"] = 2;
  c.member_role_counts["pathMemberRoleUserDocs"] = 2;
  CounterMap m = c.to_map();
  EXPECT_EQ(m["rssAfterParseBytes"], 3072u);
  EXPECT_EQ(m["rssPeakBytes"], UINT64_MAX);
  EXPECT_EQ(m["rssSupported"], 1u);
  EXPECT_EQ(m["cpuTotalUs"], UINT64_MAX);
  EXPECT_EQ(m["cpuSupported"], 1u);
  EXPECT_EQ(m["pathSurfaceDocs"], 2u);
  EXPECT_EQ(m["pathMemberRoleUserDocs"], 2u);
  // Two map entries were set but the size grows only from 109 to 110, so one of the two keys is
  // already among the fixed ones. The lookups above cannot hide a missing key: operator[] would
  // add it with 0 and fail its own check.
  EXPECT_EQ(m.size(), 110u);
}

TEST(WorkCounters, ExtendSumsMaximaAndMaps) {
  SqlWorkCounters a, b;
  a.parse_attempted_files = UINT64_MAX;
  b.parse_attempted_files = 2;
  a.max_symbols_per_file = 7;
  b.max_symbols_per_file = 3;
  a.read_ms = 5;
  b.read_ms = 6;
  // The starting memory belongs to the receiving side: it must stay 10, neither replaced by 99 nor
  // summed to 109.
  a.rss_start_kb = 10;
  b.rss_start_kb = 99;
  b.rss_peak_kb = 50;
  b.parse_threads_effective = 4;
  a.service_surface_counts["serviceSurfaceApi"] = 1;
  b.service_surface_counts["serviceSurfaceApi"] = 2;
  b.service_surface_counts["serviceSurfaceQueue"] = 1;
  a.extend(b);
  EXPECT_EQ(a.parse_attempted_files, 1u);  // wraps
  EXPECT_EQ(a.max_symbols_per_file, 7u);
  EXPECT_EQ(a.read_ms, 11u);
  EXPECT_EQ(a.rss_start_kb, 10u);
  EXPECT_EQ(a.rss_peak_kb, 50u);
  EXPECT_EQ(a.parse_threads_effective, 0u);
  EXPECT_EQ(a.service_surface_counts["serviceSurfaceApi"], 3u);
  EXPECT_EQ(a.service_surface_counts["serviceSurfaceQueue"], 1u);
}

TEST(WorkCounters, FileRolesAndServiceSignals) {
  std::vector<graph::FileCandidate> candidates{{"/r/src/app.py", "python"},
                                               {"/r/README.md", "path_only"},
                                               {"/r/src/api/stripe/webhook.ts", "typescript"}};
  SqlWorkCounters c;
  c.record_file_roles("/r", candidates);
  std::uint64_t roles = c.file_role_source + c.file_role_test + c.file_role_docs + c.file_role_config +
                        c.file_role_generated + c.file_role_fixture + c.file_role_unknown;
  EXPECT_EQ(roles, 3u);
  EXPECT_EQ(c.file_role_docs, 1u);
  EXPECT_EQ(c.service_signal_file_count + c.service_no_signal_file_count, 3u);
  // The lower bound comes from the classifier itself, so it follows its rules. At least two hints
  // are demanded to make sure one file can raise several service counters, while it raises only
  // one surface counter.
  auto hints = path_classification::classify_normalized_path("src/api/stripe/webhook.ts", "typescript")
                   .service_surface_hints.size();
  ASSERT_GE(hints, 2u);
  std::uint64_t service_total = 0;
  for (const auto& [key, value] : c.service_surface_counts) service_total += value;
  EXPECT_GE(service_total, hints);
  std::uint64_t surfaces = 0;
  for (const auto& [key, value] : c.path_surface_counts) surfaces += value;
  EXPECT_EQ(surfaces, 3u);
}

TEST(WorkCounters, DensityAndRssPhases) {
  graph::ParsedFile f;
  f.nodes.resize(3);
  f.nodes[0].node_type = "module";
  f.nodes[1].node_type = "function";
  f.nodes[2].node_type = "class";
  f.edges.resize(4);
  f.edges[0].edge_type = "calls";
  f.edges[1].edge_type = "calls";
  f.edges[2].edge_type = "imports";
  f.edges[3].edge_type = "other";
  SqlWorkCounters c;
  record_projection_density(f, c);
  // An empty file must add nothing to the sums and must leave the per-file maximum at 10.
  record_projection_density(graph::ParsedFile{}, c);
  EXPECT_EQ(c.parsed_symbol_count, 2u);
  EXPECT_EQ(c.parsed_call_edge_count, 2u);
  EXPECT_EQ(c.parsed_import_edge_count, 1u);
  EXPECT_EQ(c.parsed_candidate_edge_count, 10u);
  EXPECT_EQ(c.max_candidate_edges_per_file, 10u);
  record_rss_kb_value(c, "scan", 40);
  // An unknown phase name still raises the peak to 90 but leaves the value of the scan phase
  // alone.
  record_rss_kb_value(c, "nonsense", 90);
  EXPECT_EQ(c.rss_after_scan_kb, 40u);
  EXPECT_EQ(c.rss_peak_kb, 90u);
  record_cpu_start(c);
  record_cpu_end(c);
  EXPECT_EQ(c.to_map()["cpuSupported"], 1u);
  EXPECT_EQ(cpu_delta_us(std::nullopt), 0u);
  EXPECT_EQ(default_timings().size(), 38u);
}

}  // namespace
}  // namespace index_build
