// The index build. It runs on the caller's thread with one read-write
// connection: kill switch, canonical root, artifact directory, database and
// schema, start profile, then scan, document candidates, a component-wise
// sort, the parse phase and the source epoch, with a memory checkpoint
// between the steps. The graph-writing modes then replace the stored graph
// in one transaction, create the deferred core indexes, record what they
// built, materialize the derived reports of their scope and optionally
// write the snapshot; every road ends with summary.json. The reports-only
// road skips scan and parse and materializes the reports of the newest
// stored epoch.
//
// After a parse-only or facts-only stop the stored graph is the previous
// one, so the summary names the stored graph's epoch (the newest
// source_epochs row, or "not-computed" when there is none); the hash
// facts-only computed is only reported in a warning. A reader that compares
// the summary's epoch with the stored one therefore never calls the
// unchanged graph fresh for files it does not describe.
//
// A build that fails after its graph is committed marks summary.json stale,
// so the previous build's summary never labels the new graph; a failed
// first build written without a journal (cold-fast) removes its database.
#include "index_build/pipeline.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <variant>

#include "graph/utilities.h"
#include "index_build/artifact_metadata.h"
#include "index_build/memory_pressure.h"
#include "index_build/parse_phase.h"
#include "index_build/pragma_profiles.h"
#include "index_build/projection_run.h"
#include "index_build/source_epoch.h"
#include "index_build/summary_writer.h"
#include "index_build/work_counters.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"

namespace index_build {

namespace {

using Clock = std::chrono::steady_clock;

// What the caller must know about a build that failed.
struct BuildOutcome {
  std::uint8_t start_profile = kProfileWal;
  bool database_created = false;
  bool graph_committed = false;
};

bool writes_graph(SqlIndexMode mode) {
  return mode == SqlIndexMode::base_graph || mode == SqlIndexMode::full ||
         mode == SqlIndexMode::files_nodes_only || mode == SqlIndexMode::edges_no_derived;
}

bool runs_reports(SqlDerivedReportScope scope) {
  return scope == SqlDerivedReportScope::lightweight || scope == SqlDerivedReportScope::fact_graph ||
         scope == SqlDerivedReportScope::all;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::int64_t to_i64(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
}

// The epoch the stored graph describes, or "not-computed" without one.
support::Result<std::string> stored_epoch_hash(sql_index::Connection& connection) {
  QUOR_TRY(std::optional<std::string> hash,
           connection.query_optional_text(
               "SELECT source_epoch_hash FROM source_epochs ORDER BY indexed_at_ms DESC LIMIT 1"));
  return hash.value_or(kNotComputed);
}

std::string stop_warning(SqlIndexMode mode) {
  std::string text(as_str(mode));
  std::replace(text.begin(), text.end(), '-', '_');
  return "mode_" + text + "_stopped_before_indexes_snapshot";
}

support::Status switch_to_low_memory(SqlMemoryPressureGuard& guard, sql_index::Connection& connection,
                                     std::string_view reason) {
  guard.mark_downgraded(reason);
  guard.low_memory_pragmas_active = true;
  return apply_bulk_build_pragmas(connection, kProfileLowMemory);
}

support::Status evict_for_memory(sql_index::Connection& connection, const std::filesystem::path& repo_root,
                                 const SqlIndexOptions& options, std::vector<std::string>& warnings) {
  QUOR_TRY_STATUS(run_residency_memory_eviction(connection, repo_root, options.residency, warnings));
  return connection.exec("PRAGMA shrink_memory; PRAGMA wal_checkpoint(PASSIVE);");
}

// The "before_indexes" checkpoint: low-memory profile on downgrade, plus a
// residency eviction on evict; an abort fails the build.
support::Status before_indexes_checkpoint(SqlMemoryPressureGuard& guard, sql_index::Connection& connection,
                                          const std::filesystem::path& repo_root, const SqlIndexOptions& options,
                                          std::vector<std::string>& warnings) {
  SqlMemoryPressureDecision d = guard.checkpoint("before_indexes");
  if (auto* down = std::get_if<decision::Downgrade>(&d)) {
    QUOR_TRY_STATUS(switch_to_low_memory(guard, connection, down->reason));
    warnings.push_back("memory_pressure_low_memory_pragmas_before_indexes:" + down->reason);
  } else if (auto* evict = std::get_if<decision::Evict>(&d)) {
    QUOR_TRY_STATUS(switch_to_low_memory(guard, connection, evict->reason));
    QUOR_TRY_STATUS(evict_for_memory(connection, repo_root, options, warnings));
    warnings.push_back("memory_pressure_eviction_before_indexes:" + evict->reason +
                       ":target_kb:" + std::to_string(evict->target_kb));
  } else if (auto* abort = std::get_if<decision::Abort>(&d)) {
    return memory_pressure_io_error(abort->level, abort->message);
  }
  return {};
}

// The "before_reports" checkpoint: the scope one step down on downgrade or
// evict, none on abort (the build goes on).
support::Result<SqlDerivedReportScope> before_reports_checkpoint(
    SqlMemoryPressureGuard& guard, sql_index::Connection& connection, const std::filesystem::path& repo_root,
    const SqlIndexOptions& options, SqlDerivedReportScope scope, std::vector<std::string>& warnings) {
  SqlMemoryPressureDecision d = guard.checkpoint("before_reports");
  auto stepped = [&](std::string_view reason) {
    return std::string(reason) + ":" + std::string(as_str(scope)) + ":" + std::string(as_str(step_down(scope)));
  };
  if (auto* down = std::get_if<decision::Downgrade>(&d)) {
    QUOR_TRY_STATUS(switch_to_low_memory(guard, connection, down->reason));
    warnings.push_back("memory_pressure_downgraded_reports_scope:" + stepped(down->reason));
    return step_down(scope);
  }
  if (auto* evict = std::get_if<decision::Evict>(&d)) {
    QUOR_TRY_STATUS(switch_to_low_memory(guard, connection, evict->reason));
    QUOR_TRY_STATUS(evict_for_memory(connection, repo_root, options, warnings));
    const char* prefix = options.mode == SqlIndexMode::reports_only ? "memory_pressure_eviction_before_reports:"
                                                                    : "memory_pressure_eviction_before_eager_reports:";
    warnings.push_back(prefix + evict->reason + ":target_kb:" + std::to_string(evict->target_kb) + ":" +
                       std::string(as_str(scope)) + ":" + std::string(as_str(step_down(scope))));
    return step_down(scope);
  }
  if (auto* abort = std::get_if<decision::Abort>(&d)) {
    warnings.push_back("memory_pressure_skipped_optional_reports:" +
                       std::string(memory_pressure_level_display(abort->level)) + ":" + abort->message);
    return SqlDerivedReportScope::none;
  }
  return scope;
}

// Materializes the reports of `scope` and records their timings.
support::Result<DerivedReportOutcome> run_derived_reports(
    sql_index::Connection& connection, const std::filesystem::path& artifact_root, std::int64_t epoch_id,
    std::string_view hash, std::int64_t created_at_ms, SqlDerivedReportScope scope,
    const DerivedReportMaterializers& materializers, Clock::time_point phase_start,
    std::optional<std::uint64_t> phase_cpu, TimingMap& timings, std::vector<std::string>& warnings) {
  DerivedReportOutcome outcome;
  QUOR_TRY(DerivedReportTimings t,
           materialize_projection_reports_for_epoch_with_scope(connection, artifact_root, epoch_id, hash,
                                                               created_at_ms, scope, materializers, warnings,
                                                               &outcome));
  timings["projectReportsMs"] = elapsed_ms(phase_start);
  timings["projectDerivedReportsMs"] = t.total_ms;
  timings["projectDerivedReportsCpuUs"] = t.total_cpu_us;
  timings["projectDeadCodeMs"] = t.dead_code_ms;
  timings["projectDeadCodeCpuUs"] = t.dead_code_cpu_us;
  timings["projectReuseMs"] = t.reuse_ms;
  timings["projectReuseCpuUs"] = t.reuse_cpu_us;
  timings["projectFactGraphMs"] = t.fact_graph_ms;
  timings["projectFactGraphCpuUs"] = t.fact_graph_cpu_us;
  timings["projectReportsCpuUs"] = cpu_delta_us(phase_cpu);
  return outcome;
}

struct BuildInputs {
  const std::filesystem::path& repo_path;
  const std::filesystem::path& artifact_root;
  std::uint64_t max_files;
  const SqlIndexOptions& options;
  const DerivedReportMaterializers& materializers;
};

support::Result<sql_index::SqlSummary> run_build(const BuildInputs& in, BuildOutcome& outcome) {
  const SqlIndexOptions& options = in.options;
  const std::filesystem::path& artifact_root = in.artifact_root;
  auto total_start = Clock::now();
  auto phase_start = total_start;
  TimingMap timings;
  std::vector<std::string> warnings;

  std::error_code ec;
  std::filesystem::path repo_root = std::filesystem::canonical(in.repo_path, ec);
  if (ec) return support::Error::from_errno(ec.value());
  std::filesystem::create_directories(artifact_root, ec);
  if (ec) return support::Error::from_errno(ec.value());
  std::filesystem::path db_path = artifact_root / sql_index::artifacts::kSqliteFile;
  bool existed = std::filesystem::exists(db_path, ec) && !ec;
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open_with_flags(
               db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  outcome.database_created = !existed;

  SqlMemoryPressureGuard guard = SqlMemoryPressureGuard::create(options.memory);
  const std::uint8_t start_profile =
      choose_start_profile(guard.wants_low_memory_start(), options.no_cold_fast, existed);
  outcome.start_profile = start_profile;
  bool defer_indexes = options.bulk_load_indexes_after_insert && options.mode != SqlIndexMode::reports_only;
  // A new database written without durability: its schema need not be
  // synced statement by statement either (a failed build removes the file).
  if (start_profile == kProfileColdFast && bulk_projection_enabled()) {
    QUOR_TRY_STATUS(connection.exec("PRAGMA synchronous = OFF;"));
  }
  QUOR_TRY_STATUS(sql_index::schema::apply_schema_with_mode(connection, defer_indexes));
  QUOR_TRY_STATUS(apply_bulk_build_pragmas(connection, start_profile));
  timings["openSchemaMs"] = elapsed_ms(phase_start);
  SqlDerivedReportScope scope = resolve_derived_report_scope(options.mode, options.derived_report_scope);

  SqlWorkCounters counters;
  record_cpu_start(counters);
  record_rss_kb(counters, "start");
  QUOR_TRY_STATUS(checkpoint_required_memory(guard, "start", warnings));

  auto write_summary = [&](std::string hash, bool complete, std::string snapshot)
      -> support::Result<sql_index::SqlSummary> {
    auto total = elapsed_ms(total_start);
    timings["totalBeforeSummaryMs"] = total;
    timings["totalMs"] = total;
    QUOR_TRY(sql_index::artifacts::SqlSummaryWriteReceipt receipt,
             write_sql_index_summary(connection, artifact_root, repo_root, std::move(hash), complete,
                                     std::move(warnings), std::move(timings), std::move(counters),
                                     std::move(snapshot), options.sqlite_hash_policy, guard));
    return std::move(receipt.summary);
  };

  // ---- reports-only road -------------------------------------------------
  if (options.mode == SqlIndexMode::reports_only) {
    auto cpu = current_cpu_total_us();
    phase_start = Clock::now();
    QUOR_TRY(SourceEpochRow latest, latest_source_epoch(connection));
    const std::int64_t created_at_ms = current_unix_ms();
    QUOR_TRY(scope, before_reports_checkpoint(guard, connection, repo_root, options, scope, warnings));
    QUOR_TRY(DerivedReportOutcome built,
             run_derived_reports(connection, artifact_root, latest.epoch_id, latest.source_epoch_hash, created_at_ms,
                                 scope, in.materializers, phase_start, cpu, timings, warnings));
    timings["projectEdgesAndDerivedMs"] = timings["projectDerivedReportsMs"];
    record_rss_kb(counters, "reports");
    QUOR_TRY_STATUS(set_artifact_metadata(connection, "indexMode", as_str(options.mode)));
    QUOR_TRY_STATUS(set_derived_report_metadata_with_outcome(connection, scope, "explicit", built));
    return write_summary(latest.source_epoch_hash, true, kNotWritten);
  }

  // ---- main road: scan, parse, source epoch ------------------------------
  phase_start = Clock::now();
  graph::FileCandidateScan scan = graph::collect_file_candidates(repo_root, in.max_files, warnings);
  timings["scanMs"] = elapsed_ms(phase_start);
  const bool complete = !scan.truncated;
  std::vector<graph::FileCandidate> candidates = std::move(scan.candidates);
  append_path_only_candidates(scan, repo_root, in.max_files, candidates);
  sort_candidates_by_path(candidates);
  counters.walked_entries = counters.candidate_files = candidates.size();
  record_rss_kb(counters, "scan");
  QUOR_TRY_STATUS(checkpoint_required_memory(guard, "after_scan", warnings));

  phase_start = Clock::now();
  counters.record_file_roles(repo_root, candidates);
  std::vector<FileProjection> projections =
      parse_candidates_with_options(repo_root, candidates, counters, options.residency);
  candidates.clear();
  candidates.shrink_to_fit();
  timings["parseMs"] = elapsed_ms(phase_start);
  timings["readMs"] = counters.read_ms;
  timings["binaryProbeMs"] = counters.binary_probe_ms;
  timings["parserFactsMs"] = counters.parser_facts_ms;
  record_rss_kb(counters, "parse");
  QUOR_TRY_STATUS(checkpoint_required_memory(guard, "after_parse", warnings));

  std::optional<std::string> computed_hash;
  if (options.mode == SqlIndexMode::parse_only) {
    warnings.push_back("mode_parse_only_stopped_before_source_epoch_hash");
  } else {
    QUOR_TRY_STATUS(checkpoint_required_memory(guard, "before_source_epoch_hash", warnings));
    phase_start = Clock::now();
    computed_hash = source_epoch_hash_from_projections(projections);
    timings["sourceEpochHashMs"] = elapsed_ms(phase_start);
    record_rss_kb(counters, "source_epoch_hash");
    QUOR_TRY_STATUS(checkpoint_required_memory(guard, "after_source_epoch_hash", warnings));
    if (options.mode == SqlIndexMode::facts_only) {
      warnings.push_back("mode_facts_only_stopped_before_sql_projection");
      warnings.push_back("mode_facts_only_computed_source_epoch_hash:" + *computed_hash);
    }
  }

  if (!writes_graph(options.mode)) {
    // Early stop: the stored graph is unchanged, so the summary names its epoch.
    QUOR_TRY(std::string summary_hash, stored_epoch_hash(connection));
    projections.clear();
    projections.shrink_to_fit();
    return write_summary(std::move(summary_hash), complete, kNotWritten);
  }

  // ---- graph projection ---------------------------------------------------
  const std::string& hash = *computed_hash;
  QUOR_TRY_STATUS(checkpoint_required_memory(guard, "before_graph_project", warnings));
  phase_start = Clock::now();
  SourceEpochRecord epoch;
  epoch.source_epoch_hash = hash;
  epoch.repo_root_real_path = support::utf8_lossy(repo_root.native());
  epoch.indexed_at_ms = current_unix_ms();
  epoch.max_files = to_i64(in.max_files);
  epoch.complete = complete;
  epoch.file_count = to_i64(projections.size());
  epoch.parsed_file_count = to_i64(static_cast<std::uint64_t>(
      std::count_if(projections.begin(), projections.end(), [](const FileProjection& p) { return p.parsed.has_value(); })));
  QUOR_TRY(ProjectionRunStats stats,
           run_projection_transaction(connection, epoch, projections, warnings, options, guard));
  outcome.graph_committed = true;
  projections.clear();
  projections.shrink_to_fit();
  const std::int64_t epoch_id = source_epoch_id(hash);

  timings["projectSqlMs"] = elapsed_ms(phase_start);
  timings["projectFilesMs"] = stats.files_nodes_ms;
  timings["projectFilesCpuUs"] = stats.files_nodes_cpu_us;
  timings["projectNodesMs"] = stats.files_nodes_ms;
  timings["projectEdgesMs"] = stats.edges_ms;
  timings["projectEdgeInsertMs"] = stats.edges_ms;
  timings["projectEdgeInsertCpuUs"] = stats.edges_cpu_us;
  timings["projectDerivedReportsMs"] = 0;
  timings["projectDeadCodeMs"] = 0;
  timings["projectReuseMs"] = 0;
  timings["projectFactGraphMs"] = 0;
  timings["projectEdgesAndDerivedMs"] = stats.edges_ms;
  timings["projectRanksMs"] = stats.ranks_ms;
  timings["projectRanksCpuUs"] = stats.ranks_cpu_us;
  timings["projectReportsMs"] = 0;
  counters.projected_file_rows = stats.file_rows;
  counters.projected_node_rows = stats.node_rows;
  counters.projected_edge_rows = stats.edge_rows;
  counters.rank_rows = stats.rank_rows;
  record_rss_kb(counters, runs_reports(scope) ? "reports" : "graph_project");
  QUOR_TRY_STATUS(checkpoint_required_memory(guard, "after_graph_project", warnings));

  if (options.mode == SqlIndexMode::files_nodes_only || options.mode == SqlIndexMode::edges_no_derived) {
    QUOR_TRY_STATUS(set_artifact_metadata(connection, "indexMode", as_str(options.mode)));
    warnings.push_back(stop_warning(options.mode));
    return write_summary(hash, complete, kNotWritten);
  }

  // ---- indexes and bookkeeping --------------------------------------------
  phase_start = Clock::now();
  auto cpu = current_cpu_total_us();
  QUOR_TRY_STATUS(before_indexes_checkpoint(guard, connection, repo_root, options, warnings));
  if (options.bulk_load_indexes_after_insert) {
    QUOR_TRY_STATUS(connection.exec(sql_index::schema::core_index_batch()));
  }
  QUOR_TRY_STATUS(finalize_bulk_build_pragmas(connection, start_profile));
  QUOR_TRY_STATUS(store_build_metadata(connection, options, scope, hash, start_profile));
  timings["queryIndexesMs"] = elapsed_ms(phase_start);
  timings["queryIndexesCpuUs"] = cpu_delta_us(cpu);
  record_rss_kb(counters, "indexes");

  // ---- derived reports ----------------------------------------------------
  if (runs_reports(scope)) {
    cpu = current_cpu_total_us();
    phase_start = Clock::now();
    QUOR_TRY(scope, before_reports_checkpoint(guard, connection, repo_root, options, scope, warnings));
    QUOR_TRY(DerivedReportOutcome built,
             run_derived_reports(connection, artifact_root, epoch_id, hash, epoch.indexed_at_ms, scope,
                                 in.materializers, phase_start, cpu, timings, warnings));
    const u128 edges_and_derived = saturating_add(stats.edges_ms, static_cast<std::uint64_t>(
                                                                      timings["projectDerivedReportsMs"]));
    timings["projectEdgesAndDerivedMs"] = edges_and_derived;
    timings["projectEdgesMs"] = edges_and_derived;
    record_rss_kb(counters, "reports");
    QUOR_TRY_STATUS(set_derived_report_metadata_with_outcome(connection, scope, "eager", built));
  }

  // ---- snapshot -----------------------------------------------------------
  phase_start = Clock::now();
  QUOR_TRY_STATUS(checkpoint_required_memory(guard, "before_snapshot", warnings));
  std::string snapshot = kNotWritten;
  if (options.write_snapshot) {
    (void)connection.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    QUOR_TRY(snapshot, sql_index::artifacts::write_snapshot(connection, artifact_root, repo_root, hash,
                                                            in.max_files, complete));
  }
  timings["snapshotMs"] = elapsed_ms(phase_start);
  return write_summary(hash, complete, std::move(snapshot));
}

// A failed build must not leave a state that later reads trust: a new
// database written without a journal is removed (the next run rebuilds
// it), and a summary that still names the previous graph is marked stale.
void clean_up_failed_build(const std::filesystem::path& artifact_root, const BuildOutcome& outcome) {
  if (outcome.database_created && outcome.start_profile == kProfileColdFast) {
    const std::string db = (artifact_root / sql_index::artifacts::kSqliteFile).native();
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(db + suffix, ec);
  }
  if (outcome.graph_committed) {
    (void)sql_index::artifacts::mark_summary_stale(artifact_root, kFailedAfterGraphCommit);
  }
}

}  // namespace

bool is_path_only_document_extension(std::string_view ext) {
  static constexpr std::string_view kExtensions[] = {
      "md",   "sh",   "mdx",  "rst",  "txt",  "yml",  "ini",  "cfg",  "env",   "sql",     "csv",  "tsv",
      "xml",  "css",  "zsh",  "json", "yaml", "toml", "conf", "html", "scss",  "bash",    "jsonc", "markdown"};
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

void append_path_only_candidates(const graph::FileCandidateScan& scan, const std::filesystem::path& repo_root,
                                 std::uint64_t max_files, std::vector<graph::FileCandidate>& candidates) {
  if (candidates.size() >= max_files) return;
  for (const graph::CommonFileManifestEntry& entry : scan.manifest_entries) {
    if (candidates.size() >= max_files) break;
    if (entry.entry_type != "file" || entry.coverage_kind != "unsupported_language") continue;
    if (!entry.extension || !is_path_only_document_extension(*entry.extension)) continue;
    candidates.push_back({repo_root / entry.file_path, "path_only"});
  }
}

void sort_candidates_by_path(std::vector<graph::FileCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const graph::FileCandidate& a, const graph::FileCandidate& b) { return a.path < b.path; });
}

support::Result<sql_index::SqlSummary> index_sql_with_options(const std::filesystem::path& repo_path,
                                                              const std::filesystem::path& artifact_root,
                                                              std::uint64_t max_files, const SqlIndexOptions& options,
                                                              const DerivedReportMaterializers& materializers) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  BuildOutcome outcome;
  support::Result<sql_index::SqlSummary> result =
      run_build({repo_path, artifact_root, max_files, options, materializers}, outcome);
  if (!result.ok()) clean_up_failed_build(artifact_root, outcome);
  return result;
}

}  // namespace index_build
