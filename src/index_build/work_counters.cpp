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

// Collects the counts, memory readings and CPU times of a build and flattens them into one map of
// named numbers. A single table ties each plain counter to its key and merge rule; merging and
// flattening both walk it, so they cannot disagree about a counter. File classification and parse
// density add to the counters per file, while the memory and CPU recorders overwrite phase
// readings and derive totals. The start reading has to precede the end reading, since the CPU
// totals are their difference. Small helpers clamp at the top or at zero, so a bad reading does
// not wrap into a huge number.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Indexed by the numeric value of the classifier's member role, so the order must follow that
// enum. Inserting a key in the middle would shift later counts to the wrong names.
constexpr std::string_view kMemberRoleKeys[] = {
    "pathMemberRolePrimaryCode",       "pathMemberRoleTargetedTest",   "pathMemberRoleUserDocs",
    "pathMemberRoleConfigPolicy",      "pathMemberRolePackageExport",  "pathMemberRoleUiSurface",
    "pathMemberRoleRuntimeEntrypoint", "pathMemberRoleServiceContract", "pathMemberRoleDataModel",
    "pathMemberRoleObservability",     "pathMemberRoleOpsDeploy",      "pathMemberRoleGeneratedArtifact",
    "pathMemberRoleUnknown"};
// Indexed by the surface bucket's numeric value, under the same order rule. Unlike the other two
// lists, these keys are not filled with 0 when the map is built.
constexpr std::string_view kSurfaceKeys[] = {
    "pathSurfaceCode",     "pathSurfaceTests",   "pathSurfaceDocs",     "pathSurfaceConfig",
    "pathSurfaceUi",       "pathSurfaceData",    "pathSurfaceOps",      "pathSurfaceExternal",
    "pathSurfaceGenerated", "pathSurfacePackage", "pathSurfaceSecurity", "pathSurfaceObservability",
    "pathSurfaceUnknown"};
// Indexed by the numeric value of a service hint, again in enum order.
constexpr std::string_view kServiceSurfaceKeys[] = {
    "serviceSurfaceApi",           "serviceSurfaceHttpClient",     "serviceSurfaceQueue",
    "serviceSurfaceTopic",         "serviceSurfaceStream",         "serviceSurfaceDatastore",
    "serviceSurfaceCache",         "serviceSurfaceObjectStore",    "serviceSurfaceSearchIndex",
    "serviceSurfaceVectorStore",   "serviceSurfaceObservabilitySink", "serviceSurfaceConfig",
    "serviceSurfaceSecret",        "serviceSurfaceFeatureFlag",    "serviceSurfaceRuntime",
    "serviceSurfaceDeploymentRuntime", "serviceSurfaceAuthProvider", "serviceSurfacePaymentProvider",
    "serviceSurfaceEmailProvider", "serviceSurfaceAiProvider",     "serviceSurfaceExternalService",
    "serviceSurfaceUnknown"};

// The limit is the largest KiB count whose byte value fits: 2^54 - 1 times 1024 is 2^64 - 1024,
// while 2^54 would wrap to 0. Larger input gives the maximum; 2048 gives 2097152.
std::uint64_t bytes_of(std::uint64_t kb) {
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 54) - 1;
  return kb > kLimit ? kMax : kb * 1024;
}

// Comparing with kMax - b avoids doing the addition that could wrap. With a at kMax - 5 and b at
// 10 the result is kMax.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Negative parts become 0 before the cast, which would otherwise make them enormous. 2 s and
// 500000 us give 2500000.
std::uint64_t micros(const timeval& tv) {
  std::uint64_t sec = tv.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(tv.tv_sec);
  std::uint64_t usec = tv.tv_usec < 0 ? 0 : static_cast<std::uint64_t>(tv.tv_usec);
  std::uint64_t whole = sec > kMax / 1000000 ? kMax : sec * 1000000;
  return add_sat(whole, usec);
}

using C = SqlWorkCounters;

// How a worker's count joins the build's: summed (wrapping), the larger
// kept, or not merged (readings the build thread takes itself).
enum class Merge { sum, max, none };

// One plain counter: its key in the map, its member, its merge rule, and
// for a memory reading in KiB the key of the same reading in bytes.
struct Counter {
  std::string_view key;
  // A pointer to member, so one loop can reach the same counter in two records.
  std::uint64_t C::*member;
  Merge merge;
  // Empty means that no byte value is written for this counter.
  std::string_view bytes_key = {};
};

// A counter missing from this table is neither merged nor written to the map. The per-phase memory
// readings are left out of merging, but the peak keeps the larger value. Level and flag codes use
// max so that the most severe one survives, where a sum would give a meaningless code.
constexpr Counter kCounters[] = {
    {"walkedEntries", &C::walked_entries, Merge::sum},
    {"candidateFiles", &C::candidate_files, Merge::sum},
    {"parseAttemptedFiles", &C::parse_attempted_files, Merge::sum},
    {"parseSucceededFiles", &C::parse_succeeded_files, Merge::sum},
    {"parseFailedFiles", &C::parse_failed_files, Merge::sum},
    {"inputBytesRead", &C::input_bytes_read, Merge::sum},
    {"bytesSkippedBySize", &C::bytes_skipped_by_size, Merge::sum},
    {"filesSkippedByDirectory", &C::files_skipped_by_directory, Merge::sum},
    {"filesSkippedByExtension", &C::files_skipped_by_extension, Merge::sum},
    {"filesSkippedBySize", &C::files_skipped_by_size, Merge::sum},
    {"filesSkippedByBinaryProbe", &C::files_skipped_by_binary_probe, Merge::sum},
    {"fileRoleSource", &C::file_role_source, Merge::sum},
    {"fileRoleTest", &C::file_role_test, Merge::sum},
    {"fileRoleDocs", &C::file_role_docs, Merge::sum},
    {"fileRoleConfig", &C::file_role_config, Merge::sum},
    {"fileRoleGenerated", &C::file_role_generated, Merge::sum},
    {"fileRoleFixture", &C::file_role_fixture, Merge::sum},
    {"fileRoleUnknown", &C::file_role_unknown, Merge::sum},
    {"serviceSignalFileCount", &C::service_signal_file_count, Merge::sum},
    {"serviceNoSignalFileCount", &C::service_no_signal_file_count, Merge::sum},
    {"projectedFileRows", &C::projected_file_rows, Merge::sum},
    {"projectedNodeRows", &C::projected_node_rows, Merge::sum},
    {"projectedEdgeRows", &C::projected_edge_rows, Merge::sum},
    {"rankRows", &C::rank_rows, Merge::sum},
    {"parsedSymbolCount", &C::parsed_symbol_count, Merge::sum},
    {"parsedCallEdgeCount", &C::parsed_call_edge_count, Merge::sum},
    {"parsedImportEdgeCount", &C::parsed_import_edge_count, Merge::sum},
    {"parsedCandidateEdgeCount", &C::parsed_candidate_edge_count, Merge::sum},
    {"maxCandidateEdgesPerFile", &C::max_candidate_edges_per_file, Merge::max},
    {"maxSymbolsPerFile", &C::max_symbols_per_file, Merge::max},
    {"maxCallsPerFile", &C::max_calls_per_file, Merge::max},
    {"maxImportsPerFile", &C::max_imports_per_file, Merge::max},
    {"rssStartKb", &C::rss_start_kb, Merge::none, "rssStartBytes"},
    {"rssAfterScanKb", &C::rss_after_scan_kb, Merge::none, "rssAfterScanBytes"},
    {"rssAfterParseKb", &C::rss_after_parse_kb, Merge::none, "rssAfterParseBytes"},
    {"rssAfterSourceEpochHashKb", &C::rss_after_source_epoch_hash_kb, Merge::none, "rssAfterSourceEpochHashBytes"},
    {"rssAfterGraphProjectKb", &C::rss_after_graph_project_kb, Merge::none, "rssAfterGraphProjectBytes"},
    {"rssAfterReportsKb", &C::rss_after_reports_kb, Merge::none, "rssAfterReportsBytes"},
    {"rssAfterIndexesKb", &C::rss_after_indexes_kb, Merge::none, "rssAfterIndexesBytes"},
    {"rssAfterSummaryKb", &C::rss_after_summary_kb, Merge::none, "rssAfterSummaryBytes"},
    {"rssPeakKb", &C::rss_peak_kb, Merge::max, "rssPeakBytes"},
    {"memoryBudgetKb", &C::memory_budget_kb, Merge::max},
    {"memoryPressureLevelCode", &C::memory_pressure_level_code, Merge::max},
    {"memoryPressureEventCount", &C::memory_pressure_event_count, Merge::sum},
    {"memoryDowngradeCount", &C::memory_downgrade_count, Merge::sum},
    {"lowMemoryPragmasActive", &C::low_memory_pragmas_active, Merge::max},
    {"adaptiveDowngradeActive", &C::adaptive_downgrade_active, Merge::max},
    {"memoryAbortCount", &C::memory_abort_count, Merge::sum},
    {"cpuStartUserUs", &C::cpu_start_user_us, Merge::none},
    {"cpuStartSysUs", &C::cpu_start_sys_us, Merge::none},
    {"cpuEndUserUs", &C::cpu_end_user_us, Merge::none},
    {"cpuEndSysUs", &C::cpu_end_sys_us, Merge::none},
    {"cpuTotalUserUs", &C::cpu_total_user_us, Merge::none},
    {"cpuTotalSysUs", &C::cpu_total_sys_us, Merge::none},
    {"availableParallelism", &C::available_parallelism, Merge::none},
    {"parsePoolThreads", &C::parse_pool_threads, Merge::none},
    {"parseThreadsConfigured", &C::parse_threads_configured, Merge::none},
    {"parseThreadsEffective", &C::parse_threads_effective, Merge::none},
    {"parseParallelEnabled", &C::parse_parallel_enabled, Merge::none},
    {"sqliteHashPolicyCode", &C::sqlite_hash_policy_code, Merge::none},
    {"sqliteHashStatusCode", &C::sqlite_hash_status_code, Merge::none},
};

}  // namespace

// A key that the target lacks starts at 0, so {a: 2} extended by {a: 3, b: 1} becomes {a: 5, b:
// 1}.
void extend_counter_map(CounterMap& target, CounterMap source) {
  for (auto& [key, value] : source) target[key] += value;
}

// Takes the other record by value so its maps can be moved out. Counters with the rule none keep
// this record's value, so readings already taken here survive a merge. The three times at the top
// are not in the counter table and need their own lines.
void SqlWorkCounters::extend(SqlWorkCounters o) {
  binary_probe_ms += o.binary_probe_ms;
  read_ms += o.read_ms;
  parser_facts_ms += o.parser_facts_ms;
  for (const Counter& c : kCounters) {
    // Both rules give the same result whatever order the worker records arrive in. Symbol totals
    // of 40 and 25 give 65, while per-file maxima of 40 and 25 give 40.
    if (c.merge == Merge::sum) this->*c.member += o.*c.member;
    if (c.merge == Merge::max) this->*c.member = std::max(this->*c.member, o.*c.member);
  }
  extend_counter_map(member_role_counts, std::move(o.member_role_counts));
  extend_counter_map(path_surface_counts, std::move(o.path_surface_counts));
  extend_counter_map(service_surface_counts, std::move(o.service_surface_counts));
}

// Adds to the present counts, so passing the same candidates twice counts them twice.
void SqlWorkCounters::record_file_roles(const std::filesystem::path& repo_root,
                                        std::span<const graph::FileCandidate> candidates) {
  using path_classification::FileRole;
  for (const graph::FileCandidate& candidate : candidates) {
    // Classification sees the path text taken against the repository root, then normalized,
    // together with the candidate's language.
    std::string relative = graph::relative_path_text(candidate.path, repo_root);
    auto c = path_classification::classify_normalized_path(path_classification::normalize_path(relative),
                                                          candidate.language);
    // Exactly one role counter rises per candidate; the default catches any other value, so the
    // seven role counters grow together by the number of candidates.
    switch (c.file_role) {
      case FileRole::source: ++file_role_source; break;
      case FileRole::test: ++file_role_test; break;
      case FileRole::docs: ++file_role_docs; break;
      case FileRole::config: ++file_role_config; break;
      case FileRole::generated: ++file_role_generated; break;
      case FileRole::fixture: ++file_role_fixture; break;
      default: ++file_role_unknown; break;
    }
    // The bounds check drops a value beyond the key list instead of reading past the array. The
    // same guard protects the two lookups below.
    auto member = static_cast<std::size_t>(c.member_role);
    if (member < std::size(kMemberRoleKeys)) ++member_role_counts[std::string(kMemberRoleKeys[member])];
    auto surface = static_cast<std::size_t>(c.surface_bucket);
    if (surface < std::size(kSurfaceKeys)) ++path_surface_counts[std::string(kSurfaceKeys[surface])];
    // Each file lands in exactly one of the two signal counters, so together they grow by the
    // number of candidates.
    if (c.service_surface_hints.empty()) {
      ++service_no_signal_file_count;
    } else {
      ++service_signal_file_count;
      // A file counts once for every hint it carries. One file with an API and a queue hint adds 1
      // to the signal counter but 2 across the surface counts, so those can exceed the number of
      // files.
      for (auto hint : c.service_surface_hints) {
        auto code = static_cast<std::size_t>(hint);
        if (code < std::size(kServiceSurfaceKeys)) ++service_surface_counts[std::string(kServiceSurfaceKeys[code])];
      }
    }
  }
}

// Reads the counters without changing them; the derived keys are worked out here at each call, so
// the map is a snapshot.
CounterMap SqlWorkCounters::to_map() const {
  CounterMap m;
  auto put = [&](std::string_view key, std::uint64_t value) { m[std::string(key)] = value; };
  for (const Counter& c : kCounters) {
    put(c.key, this->*c.member);
    // A memory reading gets two entries from one member: a peak of 2048 KiB appears as 2048 and as
    // 2097152 bytes.
    if (!c.bytes_key.empty()) put(c.bytes_key, bytes_of(this->*c.member));
  }
  // The zeros go in first and the counted values overwrite them at the end. In the other order the
  // zeros would erase the counts.
  for (std::string_view key : kMemberRoleKeys) put(key, 0);
  for (std::string_view key : kServiceSurfaceKeys) put(key, 0);
  // Support is inferred from four phase readings: if one of them is nonzero the platform gave
  // values. The peak and the other phases are not consulted.
  bool rss_supported = rss_start_kb != 0 || rss_after_scan_kb != 0 || rss_after_parse_kb != 0 ||
                       rss_after_summary_kb != 0;
  put("rssSupported", rss_supported ? 1 : 0);
  put("rssSourcePs", rss_supported ? 1 : 0);
  // The sum stops at the maximum instead of wrapping.
  put("cpuTotalUs", add_sat(cpu_total_user_us, cpu_total_sys_us));
  // Depends on the end readings alone, so a map taken before the end is recorded says 0 even when
  // a start exists.
  put("cpuSupported", (cpu_end_user_us != 0 || cpu_end_sys_us != 0) ? 1 : 0);
  // Path surfaces that were not counted are absent from the map, so a reader has to treat a
  // missing key as 0.
  for (const auto& [key, value] : path_surface_counts) m[key] = value;
  for (const auto& [key, value] : member_role_counts) m[key] = value;
  for (const auto& [key, value] : service_surface_counts) m[key] = value;
  return m;
}

// Meant to run once per parsed file: the totals add up over calls, while the maxima keep the
// largest single file.
void record_projection_density(const graph::ParsedFile& parsed, SqlWorkCounters& c) {
  std::uint64_t symbols = 0, calls = 0, imports = 0;
  for (const graph::CodeNode& node : parsed.nodes) {
    // Every node other than a module counts as a symbol, whatever its type.
    if (node.node_type != "module") ++symbols;
  }
  for (const graph::CodeEdge& edge : parsed.edges) {
    // Other edge types enter neither count, but they are part of the candidate figure below.
    if (edge.edge_type == "calls") {
      ++calls;
    } else if (edge.edge_type == "imports") {
      ++imports;
    }
  }
  // All edges plus two for every node, modules included: 10 edges and 4 nodes give 10 + 8 = 18.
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

// The peak is raised for any phase text, known or not. An unknown phase changes nothing else and
// raises no error, so a misspelt name shows up only as a phase left unset.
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

// When no reading is available, both the phase value and the peak stay as they were.
void record_rss_kb(SqlWorkCounters& counters, std::string_view phase) {
  if (auto kb = current_rss_kb()) record_rss_kb_value(counters, phase, *kb);
}

// RUSAGE_SELF covers all threads of the process, so a single reading already includes the parse
// workers. Adding up readings from several threads would count the same time more than once.
std::optional<CpuTimes> current_cpu_times() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  return CpuTimes{micros(usage.ru_utime), micros(usage.ru_stime)};
}

// A failed reading leaves the start values untouched.
void record_cpu_start(SqlWorkCounters& c) {
  if (auto t = current_cpu_times()) {
    c.cpu_start_user_us = t->user_us;
    c.cpu_start_sys_us = t->sys_us;
  }
}

// Call after the start was recorded. With start values of 0 the totals cover the process since it
// began, not just the build.
void record_cpu_end(SqlWorkCounters& c) {
  if (auto t = current_cpu_times()) {
    c.cpu_end_user_us = t->user_us;
    c.cpu_end_sys_us = t->sys_us;
    // A later value that is not larger gives 0, as the unsigned subtraction would wrap. A start of
    // 500 and an end of 1800 give 1300.
    c.cpu_total_user_us = t->user_us > c.cpu_start_user_us ? t->user_us - c.cpu_start_user_us : 0;
    c.cpu_total_sys_us = t->sys_us > c.cpu_start_sys_us ? t->sys_us - c.cpu_start_sys_us : 0;
  }
}

// An empty result keeps a failed reading apart from a true 0, which lets the delta below tell them
// apart.
std::optional<std::uint64_t> current_cpu_total_us() {
  auto t = current_cpu_times();
  if (!t) return std::nullopt;
  return add_sat(t->user_us, t->sys_us);
}

// Returns 0 when either reading is missing or the clock seems to have gone back. As the time is
// process-wide, parallel work can make the delta larger than the elapsed wall time.
std::uint64_t cpu_delta_us(std::optional<std::uint64_t> start) {
  if (!start) return 0;
  auto now = current_cpu_total_us();
  if (!now || *now < *start) return 0;
  return *now - *start;
}

// The steady clock ignores changes to the system time. The cast drops fractions, so 1.9 ms is
// reported as 1, and a negative span becomes 0.
u128 elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<u128>(ms);
}

// Lists each phase key with 0, so a phase that did not run still appears in the output. A new
// timing key needs an entry here to be present in every summary.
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
