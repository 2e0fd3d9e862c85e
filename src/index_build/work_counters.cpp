// Work counters and timings of one build. Each parse worker fills its own
// record; records are merged on the build thread by per-field rules (sums
// wrap, maxima, per-key map sums; memory, CPU and thread readings are not
// merged). `to_map` lays the three count maps over 109 fixed keys.
#include "index_build/work_counters.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "graph/utilities.h"
#include "index_build/memory_pressure.h"
#include "path_classification/path_classification.h"

namespace index_build {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::string_view kMemberRoleKeys[] = {
    "pathMemberRolePrimaryCode",       "pathMemberRoleTargetedTest",   "pathMemberRoleUserDocs",
    "pathMemberRoleConfigPolicy",      "pathMemberRolePackageExport",  "pathMemberRoleUiSurface",
    "pathMemberRoleRuntimeEntrypoint", "pathMemberRoleServiceContract", "pathMemberRoleDataModel",
    "pathMemberRoleObservability",     "pathMemberRoleOpsDeploy",      "pathMemberRoleGeneratedArtifact",
    "pathMemberRoleUnknown"};
constexpr std::string_view kSurfaceKeys[] = {
    "pathSurfaceCode",     "pathSurfaceTests",   "pathSurfaceDocs",     "pathSurfaceConfig",
    "pathSurfaceUi",       "pathSurfaceData",    "pathSurfaceOps",      "pathSurfaceExternal",
    "pathSurfaceGenerated", "pathSurfacePackage", "pathSurfaceSecurity", "pathSurfaceObservability",
    "pathSurfaceUnknown"};
constexpr std::string_view kServiceSurfaceKeys[] = {
    "serviceSurfaceApi",           "serviceSurfaceHttpClient",     "serviceSurfaceQueue",
    "serviceSurfaceTopic",         "serviceSurfaceStream",         "serviceSurfaceDatastore",
    "serviceSurfaceCache",         "serviceSurfaceObjectStore",    "serviceSurfaceSearchIndex",
    "serviceSurfaceVectorStore",   "serviceSurfaceObservabilitySink", "serviceSurfaceConfig",
    "serviceSurfaceSecret",        "serviceSurfaceFeatureFlag",    "serviceSurfaceRuntime",
    "serviceSurfaceDeploymentRuntime", "serviceSurfaceAuthProvider", "serviceSurfacePaymentProvider",
    "serviceSurfaceEmailProvider", "serviceSurfaceAiProvider",     "serviceSurfaceExternalService",
    "serviceSurfaceUnknown"};

std::uint64_t bytes_of(std::uint64_t kb) {
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 54) - 1;
  return kb > kLimit ? kMax : kb * 1024;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::uint64_t micros(const timeval& tv) {
  std::uint64_t sec = tv.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(tv.tv_sec);
  std::uint64_t usec = tv.tv_usec < 0 ? 0 : static_cast<std::uint64_t>(tv.tv_usec);
  std::uint64_t whole = sec > kMax / 1000000 ? kMax : sec * 1000000;
  return add_sat(whole, usec);
}

}  // namespace

void extend_counter_map(CounterMap& target, CounterMap source) {
  for (auto& [key, value] : source) target[key] += value;
}

void SqlWorkCounters::extend(SqlWorkCounters o) {
  binary_probe_ms += o.binary_probe_ms;
  read_ms += o.read_ms;
  parser_facts_ms += o.parser_facts_ms;
  walked_entries += o.walked_entries;
  candidate_files += o.candidate_files;
  parse_attempted_files += o.parse_attempted_files;
  parse_succeeded_files += o.parse_succeeded_files;
  parse_failed_files += o.parse_failed_files;
  input_bytes_read += o.input_bytes_read;
  bytes_skipped_by_size += o.bytes_skipped_by_size;
  files_skipped_by_directory += o.files_skipped_by_directory;
  files_skipped_by_extension += o.files_skipped_by_extension;
  files_skipped_by_size += o.files_skipped_by_size;
  files_skipped_by_binary_probe += o.files_skipped_by_binary_probe;
  file_role_source += o.file_role_source;
  file_role_test += o.file_role_test;
  file_role_docs += o.file_role_docs;
  file_role_config += o.file_role_config;
  file_role_generated += o.file_role_generated;
  file_role_fixture += o.file_role_fixture;
  file_role_unknown += o.file_role_unknown;
  extend_counter_map(member_role_counts, std::move(o.member_role_counts));
  extend_counter_map(path_surface_counts, std::move(o.path_surface_counts));
  extend_counter_map(service_surface_counts, std::move(o.service_surface_counts));
  service_signal_file_count += o.service_signal_file_count;
  service_no_signal_file_count += o.service_no_signal_file_count;
  projected_file_rows += o.projected_file_rows;
  projected_node_rows += o.projected_node_rows;
  projected_edge_rows += o.projected_edge_rows;
  rank_rows += o.rank_rows;
  parsed_symbol_count += o.parsed_symbol_count;
  parsed_call_edge_count += o.parsed_call_edge_count;
  parsed_import_edge_count += o.parsed_import_edge_count;
  parsed_candidate_edge_count += o.parsed_candidate_edge_count;
  max_candidate_edges_per_file = std::max(max_candidate_edges_per_file, o.max_candidate_edges_per_file);
  max_symbols_per_file = std::max(max_symbols_per_file, o.max_symbols_per_file);
  max_calls_per_file = std::max(max_calls_per_file, o.max_calls_per_file);
  max_imports_per_file = std::max(max_imports_per_file, o.max_imports_per_file);
  rss_peak_kb = std::max(rss_peak_kb, o.rss_peak_kb);
  memory_budget_kb = std::max(memory_budget_kb, o.memory_budget_kb);
  memory_pressure_level_code = std::max(memory_pressure_level_code, o.memory_pressure_level_code);
  memory_pressure_event_count += o.memory_pressure_event_count;
  memory_downgrade_count += o.memory_downgrade_count;
  low_memory_pragmas_active = std::max(low_memory_pragmas_active, o.low_memory_pragmas_active);
  adaptive_downgrade_active = std::max(adaptive_downgrade_active, o.adaptive_downgrade_active);
  memory_abort_count += o.memory_abort_count;
}

void SqlWorkCounters::record_file_roles(const std::filesystem::path& repo_root,
                                        std::span<const graph::FileCandidate> candidates) {
  using path_classification::FileRole;
  for (const graph::FileCandidate& candidate : candidates) {
    std::string relative = graph::relative_path_text(candidate.path, repo_root);
    auto c = path_classification::classify_normalized_path(path_classification::normalize_path(relative),
                                                          candidate.language);
    switch (c.file_role) {
      case FileRole::source: ++file_role_source; break;
      case FileRole::test: ++file_role_test; break;
      case FileRole::docs: ++file_role_docs; break;
      case FileRole::config: ++file_role_config; break;
      case FileRole::generated: ++file_role_generated; break;
      case FileRole::fixture: ++file_role_fixture; break;
      default: ++file_role_unknown; break;
    }
    auto member = static_cast<std::size_t>(c.member_role);
    if (member < std::size(kMemberRoleKeys)) ++member_role_counts[std::string(kMemberRoleKeys[member])];
    auto surface = static_cast<std::size_t>(c.surface_bucket);
    if (surface < std::size(kSurfaceKeys)) ++path_surface_counts[std::string(kSurfaceKeys[surface])];
    if (c.service_surface_hints.empty()) {
      ++service_no_signal_file_count;
    } else {
      ++service_signal_file_count;
      for (auto hint : c.service_surface_hints) {
        auto code = static_cast<std::size_t>(hint);
        if (code < std::size(kServiceSurfaceKeys)) ++service_surface_counts[std::string(kServiceSurfaceKeys[code])];
      }
    }
  }
}

CounterMap SqlWorkCounters::to_map() const {
  CounterMap m;
  auto put = [&](std::string_view key, std::uint64_t value) { m[std::string(key)] = value; };
  put("walkedEntries", walked_entries);
  put("candidateFiles", candidate_files);
  put("parseAttemptedFiles", parse_attempted_files);
  put("parseSucceededFiles", parse_succeeded_files);
  put("parseFailedFiles", parse_failed_files);
  put("inputBytesRead", input_bytes_read);
  put("bytesSkippedBySize", bytes_skipped_by_size);
  put("filesSkippedByDirectory", files_skipped_by_directory);
  put("filesSkippedByExtension", files_skipped_by_extension);
  put("filesSkippedBySize", files_skipped_by_size);
  put("filesSkippedByBinaryProbe", files_skipped_by_binary_probe);
  put("fileRoleSource", file_role_source);
  put("fileRoleTest", file_role_test);
  put("fileRoleDocs", file_role_docs);
  put("fileRoleConfig", file_role_config);
  put("fileRoleGenerated", file_role_generated);
  put("fileRoleFixture", file_role_fixture);
  put("fileRoleUnknown", file_role_unknown);
  for (std::string_view key : kMemberRoleKeys) put(key, 0);
  put("serviceSignalFileCount", service_signal_file_count);
  put("serviceNoSignalFileCount", service_no_signal_file_count);
  for (std::string_view key : kServiceSurfaceKeys) put(key, 0);
  put("projectedFileRows", projected_file_rows);
  put("projectedNodeRows", projected_node_rows);
  put("projectedEdgeRows", projected_edge_rows);
  put("rankRows", rank_rows);
  put("parsedSymbolCount", parsed_symbol_count);
  put("parsedCallEdgeCount", parsed_call_edge_count);
  put("parsedImportEdgeCount", parsed_import_edge_count);
  put("parsedCandidateEdgeCount", parsed_candidate_edge_count);
  put("maxCandidateEdgesPerFile", max_candidate_edges_per_file);
  put("maxSymbolsPerFile", max_symbols_per_file);
  put("maxCallsPerFile", max_calls_per_file);
  put("maxImportsPerFile", max_imports_per_file);
  put("rssStartKb", rss_start_kb);
  put("rssAfterScanKb", rss_after_scan_kb);
  put("rssAfterParseKb", rss_after_parse_kb);
  put("rssAfterParseBytes", bytes_of(rss_after_parse_kb));
  put("rssAfterSourceEpochHashKb", rss_after_source_epoch_hash_kb);
  put("rssAfterSourceEpochHashBytes", bytes_of(rss_after_source_epoch_hash_kb));
  put("rssAfterGraphProjectKb", rss_after_graph_project_kb);
  put("rssAfterGraphProjectBytes", bytes_of(rss_after_graph_project_kb));
  put("rssAfterReportsKb", rss_after_reports_kb);
  put("rssAfterReportsBytes", bytes_of(rss_after_reports_kb));
  put("rssAfterIndexesKb", rss_after_indexes_kb);
  put("rssAfterIndexesBytes", bytes_of(rss_after_indexes_kb));
  put("rssAfterSummaryKb", rss_after_summary_kb);
  put("rssAfterSummaryBytes", bytes_of(rss_after_summary_kb));
  put("rssPeakKb", rss_peak_kb);
  put("rssPeakBytes", bytes_of(rss_peak_kb));
  put("memoryBudgetKb", memory_budget_kb);
  put("memoryPressureLevelCode", memory_pressure_level_code);
  put("memoryPressureEventCount", memory_pressure_event_count);
  put("memoryDowngradeCount", memory_downgrade_count);
  put("lowMemoryPragmasActive", low_memory_pragmas_active);
  put("adaptiveDowngradeActive", adaptive_downgrade_active);
  put("memoryAbortCount", memory_abort_count);
  put("rssStartBytes", bytes_of(rss_start_kb));
  put("rssAfterScanBytes", bytes_of(rss_after_scan_kb));
  bool rss_supported = rss_start_kb != 0 || rss_after_scan_kb != 0 || rss_after_parse_kb != 0 ||
                       rss_after_summary_kb != 0;
  put("rssSupported", rss_supported ? 1 : 0);
  put("rssSourcePs", rss_supported ? 1 : 0);
  put("cpuStartUserUs", cpu_start_user_us);
  put("cpuStartSysUs", cpu_start_sys_us);
  put("cpuEndUserUs", cpu_end_user_us);
  put("cpuEndSysUs", cpu_end_sys_us);
  put("cpuTotalUserUs", cpu_total_user_us);
  put("cpuTotalSysUs", cpu_total_sys_us);
  put("cpuTotalUs", add_sat(cpu_total_user_us, cpu_total_sys_us));
  put("cpuSupported", (cpu_end_user_us != 0 || cpu_end_sys_us != 0) ? 1 : 0);
  put("availableParallelism", available_parallelism);
  put("parsePoolThreads", parse_pool_threads);
  put("parseThreadsConfigured", parse_threads_configured);
  put("parseThreadsEffective", parse_threads_effective);
  put("parseParallelEnabled", parse_parallel_enabled);
  put("sqliteHashPolicyCode", sqlite_hash_policy_code);
  put("sqliteHashStatusCode", sqlite_hash_status_code);
  for (const auto& [key, value] : path_surface_counts) m[key] = value;
  for (const auto& [key, value] : member_role_counts) m[key] = value;
  for (const auto& [key, value] : service_surface_counts) m[key] = value;
  return m;
}

void record_projection_density(const graph::ParsedFile& parsed, SqlWorkCounters& c) {
  std::uint64_t symbols = 0, calls = 0, imports = 0;
  for (const graph::CodeNode& node : parsed.nodes) {
    if (node.node_type != "module") ++symbols;
  }
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type == "calls") {
      ++calls;
    } else if (edge.edge_type == "imports") {
      ++imports;
    }
  }
  std::uint64_t candidate = parsed.edges.size() + 2 * parsed.nodes.size();
  c.parsed_symbol_count += symbols;
  c.parsed_call_edge_count += calls;
  c.parsed_import_edge_count += imports;
  c.parsed_candidate_edge_count += candidate;
  c.max_symbols_per_file = std::max(c.max_symbols_per_file, symbols);
  c.max_calls_per_file = std::max(c.max_calls_per_file, calls);
  c.max_imports_per_file = std::max(c.max_imports_per_file, imports);
  c.max_candidate_edges_per_file = std::max(c.max_candidate_edges_per_file, candidate);
}

void record_rss_kb_value(SqlWorkCounters& c, std::string_view phase, std::uint64_t kb) {
  c.rss_peak_kb = std::max(c.rss_peak_kb, kb);
  if (phase == "start") c.rss_start_kb = kb;
  else if (phase == "scan") c.rss_after_scan_kb = kb;
  else if (phase == "parse") c.rss_after_parse_kb = kb;
  else if (phase == "source_epoch_hash") c.rss_after_source_epoch_hash_kb = kb;
  else if (phase == "graph_project") c.rss_after_graph_project_kb = kb;
  else if (phase == "reports") c.rss_after_reports_kb = kb;
  else if (phase == "indexes") c.rss_after_indexes_kb = kb;
  else if (phase == "summary") c.rss_after_summary_kb = kb;
}

void record_rss_kb(SqlWorkCounters& counters, std::string_view phase) {
  if (auto kb = current_rss_kb()) record_rss_kb_value(counters, phase, *kb);
}

std::optional<CpuTimes> current_cpu_times() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  return CpuTimes{micros(usage.ru_utime), micros(usage.ru_stime)};
}

void record_cpu_start(SqlWorkCounters& c) {
  if (auto t = current_cpu_times()) {
    c.cpu_start_user_us = t->user_us;
    c.cpu_start_sys_us = t->sys_us;
  }
}

void record_cpu_end(SqlWorkCounters& c) {
  if (auto t = current_cpu_times()) {
    c.cpu_end_user_us = t->user_us;
    c.cpu_end_sys_us = t->sys_us;
    c.cpu_total_user_us = t->user_us > c.cpu_start_user_us ? t->user_us - c.cpu_start_user_us : 0;
    c.cpu_total_sys_us = t->sys_us > c.cpu_start_sys_us ? t->sys_us - c.cpu_start_sys_us : 0;
  }
}

std::optional<std::uint64_t> current_cpu_total_us() {
  auto t = current_cpu_times();
  if (!t) return std::nullopt;
  return add_sat(t->user_us, t->sys_us);
}

std::uint64_t cpu_delta_us(std::optional<std::uint64_t> start) {
  if (!start) return 0;
  auto now = current_cpu_total_us();
  if (!now || *now < *start) return 0;
  return *now - *start;
}

u128 elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<u128>(ms);
}

TimingMap default_timings() {
  static constexpr std::string_view kKeys[] = {
      "scanMs", "statMs", "filterMs", "binaryProbeMs", "readMs", "parseMs", "parserFactsMs", "sourceEpochHashMs",
      "projectSqlMs", "projectFilesMs", "projectFilesCpuUs", "projectNodesMs", "projectEdgesMs",
      "projectEdgeInsertMs", "projectEdgeInsertCpuUs", "projectDerivedReportsMs", "projectDerivedReportsCpuUs",
      "projectDeadCodeMs", "projectDeadCodeCpuUs", "projectReuseMs", "projectReuseCpuUs", "projectFactGraphMs",
      "projectFactGraphCpuUs", "projectEdgesAndDerivedMs", "projectReportsMs", "projectReportsCpuUs",
      "projectRanksMs", "projectRanksCpuUs", "createIndexesMs", "queryIndexesMs", "queryIndexesCpuUs",
      "analyzeMs", "snapshotMs", "summaryMs", "summaryCpuUs", "sqliteHashMs", "sqliteHashCpuUs", "totalMs"};
  TimingMap timings;
  for (std::string_view key : kKeys) timings.emplace(std::string(key), 0);
  return timings;
}

}  // namespace index_build
