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
// Nothing is called fresh that the summary does not describe: a new
// database is written under a temporary name and renamed into place only
// after its last commit; before a build commits over an existing database
// (or renames a new one into place) it marks the summary stale with its
// write-in-progress warning, which the final summary drops. Every core
// index is created inside the transaction that commits the graph, so a
// reader sees the old graph with its indexes or the new one with its
// indexes. A full build that finds the database corrupt keeps a copy of it
// and starts once more into a new file, which is then copied into the
// existing one (readers with open connections keep working). A build holds
// the artifact root's writer lock until its summary is written, so no other
// writer commits between its commit and its summary.
#include "index_build/pipeline.h"

#include <sqlite3.h>
#include <tbb/scalable_allocator.h>

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "index_build/artifact_metadata.h"
#include "index_build/crash_safety.h"
#include "index_build/memory_pressure.h"
#include "index_build/parse_phase.h"
#include "index_build/pragma_profiles.h"
#include "index_build/projection_run.h"
#include "index_build/reference_resolution.h"
#include "index_build/source_epoch.h"
#include "index_build/summary_writer.h"
#include "index_build/work_counters.h"
#include "index_build/write_queue.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"
#include "sql_index/writer_lock.h"
#include "support/env.h"
#include "support/text.h"

namespace index_build {

namespace {

using Clock = std::chrono::steady_clock;

// What the caller must know about a build that failed.
struct BuildOutcome {
  bool graph_committed = false;
  // The database is being written under its temporary name.
  std::optional<std::filesystem::path> temporary_database;
  bool renamed = false;
  // A step before the graph commit found the database corrupt.
  bool corrupt = false;
};

// Hands the heap the parse threads freed back to the system before the
// write, so that the resident size follows what the build still holds:
// glibc's heaps, and the caches of the allocator the parse trees come from.
void return_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
#if !defined(__SANITIZE_ADDRESS__)
  // Only where the parse trees use it: the sanitizer build leaves them to
  // malloc, and the scalable allocator, never used there, faults on this.
  scalable_allocation_command(TBBMALLOC_CLEAN_ALL_BUFFERS, nullptr);
#endif
}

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
  QUOR_TRY(std::optional<std::string> hash, sql_index::artifacts::stored_source_epoch(connection));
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
  return connection.exec(R"sql(PRAGMA shrink_memory; PRAGMA wal_checkpoint(PASSIVE);)sql");
}

// The "before_indexes" checkpoint, taken inside the graph transaction: an
// abort fails the build (the transaction rolls back).
support::Result<SqlMemoryPressureDecision> before_indexes_decision(SqlMemoryPressureGuard& guard) {
  SqlMemoryPressureDecision d = guard.checkpoint("before_indexes");
  if (auto* abort = std::get_if<decision::Abort>(&d)) return memory_pressure_io_error(abort->level, abort->message);
  return d;
}

// Its reaction once the graph is committed (pragmas cannot change inside the
// transaction): low-memory profile on downgrade, plus a residency eviction
// on evict.
support::Status apply_before_indexes_decision(const SqlMemoryPressureDecision& d, SqlMemoryPressureGuard& guard,
                                              sql_index::Connection& connection,
                                              const std::filesystem::path& repo_root, const SqlIndexOptions& options,
                                              std::vector<std::string>& warnings) {
  if (auto* down = std::get_if<decision::Downgrade>(&d)) {
    QUOR_TRY_STATUS(switch_to_low_memory(guard, connection, down->reason));
    warnings.push_back("memory_pressure_low_memory_pragmas_before_indexes:" + down->reason);
  } else if (auto* evict = std::get_if<decision::Evict>(&d)) {
    QUOR_TRY_STATUS(switch_to_low_memory(guard, connection, evict->reason));
    QUOR_TRY_STATUS(evict_for_memory(connection, repo_root, options, warnings));
    warnings.push_back("memory_pressure_eviction_before_indexes:" + evict->reason +
                       ":target_kb:" + std::to_string(evict->target_kb));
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

// Results that may wait for the writer: a few per parse thread.
std::size_t write_queue_capacity(const ParsePlan& plan) {
#ifdef QUOR_FAULT_INJECTION
  // Test builds can make the queue tiny, so that it is full most of the time.
  if (auto n = support::env_unsigned("QUOR_TEST_WRITE_QUEUE_CAPACITY"); n && *n > 0) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(*n, 1 << 20));
  }
#endif
  return static_cast<std::size_t>(std::max<std::uint64_t>(128, 4 * plan.threads));
}

// Under memory pressure: one result per parse thread.
std::size_t low_memory_queue_capacity(const ParsePlan& plan) {
  return std::min(write_queue_capacity(plan), static_cast<std::size_t>(std::max<std::uint64_t>(plan.threads, 1)));
}

// The parse runs on a thread of its own while the build's thread writes;
// every road out of the build stops the queue and joins it.
struct ParseThread {
  WriteQueue& queue;
  std::thread thread;
  explicit ParseThread(WriteQueue& q) : queue(q) {}
  ParseThread(const ParseThread&) = delete;
  ParseThread& operator=(const ParseThread&) = delete;
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~ParseThread() {
    stop_write_queue(queue);
    join();
  }
};

struct BuildInputs {
  const std::filesystem::path& repo_path;
  const std::filesystem::path& artifact_root;
  std::uint64_t max_files;
  const SqlIndexOptions& options;
  const DerivedReportMaterializers& materializers;
  // A corrupt database was copied aside before this run.
  bool recovered_corrupt = false;
  // Write a new database and put it in place of the existing one.
  bool fresh_database = false;
  // Hand SQLite the build's page slots before the database opens.
  bool reserve_page_slots = false;
};

// A failure of a step before the graph commit; a corrupt database is noted
// so that the caller can move it aside and start once more.
support::Error before_commit_failure(support::Error error, BuildOutcome& outcome) {
  if (is_corruption_error(error)) outcome.corrupt = true;
  return error;
}

// Copies the new database into the existing file through SQLite, in one
// transaction of the target: its readers keep their connections and see
// the old graph or the new one, and a kill part-way leaves the old one.
support::Result<sql_index::Connection> copy_into_existing(sql_index::Connection& source,
                                                          const std::filesystem::path& db_path, int flags) {
  QUOR_TRY(sql_index::Connection target, sql_index::Connection::open_with_flags(db_path, flags & ~SQLITE_OPEN_CREATE));
  QUOR_TRY_STATUS(target.set_busy_timeout(sql_index::kWriterBusyTimeoutMs));
  sqlite3_backup* backup = sqlite3_backup_init(target.raw(), "main", source.raw(), "main");
  if (backup == nullptr) return target.last_error();
  fault_point("database_copy");
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE || finish != SQLITE_OK) return target.last_error();
  return target;
}

// Brings the temporary database into place. Over an existing database
// (another build's, or a damaged one) its content is copied into that
// file; only a file SQLite cannot take as a database is replaced. A new
// one is closed (its log folded in), the target's stale -wal/-shm
// removed, renamed, and opened again.
support::Result<sql_index::Connection> move_into_place(sql_index::Connection& connection,
                                                       const std::filesystem::path& temporary,
                                                       const std::filesystem::path& db_path, int flags) {
  std::error_code exists_ec;
  if (std::filesystem::exists(db_path, exists_ec)) {
    auto copied = copy_into_existing(connection, db_path, flags);
    if (copied.ok()) {
      { sql_index::Connection closing = std::move(connection); }
      remove_database_files(temporary);
      return copied;
    }
    if (!is_corruption_error(copied.error())) return std::move(copied).error();
  }
  { sql_index::Connection closing = std::move(connection); }
  std::error_code ec;
  std::filesystem::remove(db_path.native() + "-wal", ec);
  std::filesystem::remove(db_path.native() + "-shm", ec);
  std::filesystem::remove(db_path.native() + "-journal", ec);
  fault_point("before_database_rename");
  if (::rename(temporary.c_str(), db_path.c_str()) != 0) return support::Error::from_errno(errno);
  fault_point("after_database_rename");
  QUOR_TRY(sql_index::Connection reopened, sql_index::Connection::open_with_flags(db_path, flags));
  QUOR_TRY_STATUS(reopened.set_busy_timeout(sql_index::kWriterBusyTimeoutMs));
  return reopened;
}

// The graph projection's own times and row counts.
void record_projection_stats(const ProjectionRunStats& stats, TimingMap& timings, SqlWorkCounters& counters) {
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
}

// The source epoch hash of the files handed over, but in parse-only mode,
// which stops before it.
support::Result<std::optional<std::string>> compute_source_epoch_hash(const SqlIndexOptions& options,
                                                                      SqlMemoryPressureGuard& guard,
                                                                      std::vector<std::string> epoch_lines,
                                                                      TimingMap& timings, SqlWorkCounters& counters,
                                                                      std::vector<std::string>& warnings) {
  std::optional<std::string> computed_hash;
  if (options.mode == SqlIndexMode::parse_only) {
    warnings.push_back("mode_parse_only_stopped_before_source_epoch_hash");
  } else {
    QUOR_TRY_STATUS(checkpoint_required_memory(guard, "before_source_epoch_hash", warnings));
    const auto phase_start = Clock::now();
    computed_hash = source_epoch_hash_from_lines(std::move(epoch_lines));
    timings["sourceEpochHashMs"] = elapsed_ms(phase_start);
    record_rss_kb(counters, "source_epoch_hash");
    QUOR_TRY_STATUS(checkpoint_required_memory(guard, "after_source_epoch_hash", warnings));
    if (options.mode == SqlIndexMode::facts_only) {
      warnings.push_back("mode_facts_only_stopped_before_sql_projection");
      warnings.push_back("mode_facts_only_computed_source_epoch_hash:" + *computed_hash);
    }
  }
  return computed_hash;
}

// What one build carries from step to step. The connection and the guard
// exist from the first step on.
struct BuildRun {
  const BuildInputs& in;
  BuildOutcome& outcome;
  Clock::time_point total_start = Clock::now();
  TimingMap timings;
  std::vector<std::string> warnings;
  SqlWorkCounters counters;
  std::filesystem::path repo_root;
  std::filesystem::path db_path;
  int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  std::optional<sql_index::Connection> connection;
  std::optional<SqlMemoryPressureGuard> guard;
  std::uint8_t start_profile = kProfileColdFast;
  SqlDerivedReportScope scope = SqlDerivedReportScope::none;
  std::unique_ptr<BackgroundWriteback> writeback;
};

// Canonical root, artifact directory, the database (a new one under its
// temporary name), schema, start profile and the first memory checkpoint.
support::Status open_build_database(BuildRun& run) {
  const BuildInputs& in = run.in;
  const SqlIndexOptions& options = in.options;
  QUOR_TRY(run.repo_root, graph::canonical_repo_folder(in.repo_path));
  std::error_code ec;
  std::filesystem::create_directories(in.artifact_root, ec);
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(in.artifact_root.native()));
  run.db_path = in.artifact_root / sql_index::artifacts::kSqliteFile;
  remove_stale_temporaries(in.artifact_root);
  const bool existed = std::filesystem::exists(run.db_path, ec) && !ec && !in.fresh_database;
  std::filesystem::path open_path = run.db_path;
  if (!existed) {
    open_path = temporary_database_path(in.artifact_root);
    remove_database_files(open_path);
    run.outcome.temporary_database = open_path;
  }
  if (in.recovered_corrupt) run.warnings.push_back("sqlite_recovered_corrupt_database");
  auto opened = sql_index::Connection::open_with_flags(open_path, run.open_flags);
  if (!opened.ok()) return before_commit_failure(std::move(opened).error(), run.outcome);
  sql_index::Connection& connection = run.connection.emplace(std::move(opened).value());
  if (existed) QUOR_TRY_STATUS(connection.set_busy_timeout(sql_index::kWriterBusyTimeoutMs));

  run.guard.emplace(SqlMemoryPressureGuard::create(options.memory));
  run.start_profile = choose_start_profile(run.guard->wants_low_memory_start(), options.no_cold_fast, existed);
  bool defer_indexes = options.bulk_load_indexes_after_insert && options.mode != SqlIndexMode::reports_only;
  // A new database written without durability: its schema need not be
  // synced statement by statement either (a failed build removes the file).
  if (run.start_profile == kProfileColdFast && bulk_projection_enabled()) {
    QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA synchronous = OFF;)sql"));
  }
  if (auto schema = sql_index::schema::apply_schema_with_mode(connection, defer_indexes); !schema.ok()) {
    return before_commit_failure(std::move(schema).error(), run.outcome);
  }
  if (auto profile = apply_bulk_build_pragmas(connection, run.start_profile); !profile.ok()) {
    return before_commit_failure(std::move(profile).error(), run.outcome);
  }
  fault_point("after_schema");
  run.timings["openSchemaMs"] = elapsed_ms(run.total_start);
  run.scope = resolve_derived_report_scope(options.mode, options.derived_report_scope);

  record_cpu_start(run.counters);
  record_rss_kb(run.counters, "start");
  return checkpoint_required_memory(*run.guard, "start", run.warnings);
}

// Folds the write-ahead log into the database and truncates it. Best
// effort: a reader still on an older snapshot keeps the log for the next
// writer, and the build waits a moment for it, never the writers' whole
// busy timeout (a minute of a finished build spent idle).
constexpr int kFoldLogWaitMs = 1000;

void fold_log_best_effort(sql_index::Connection& connection) {
  auto waits = connection.query_int64(R"sql(PRAGMA busy_timeout)sql");
  (void)connection.set_busy_timeout(kFoldLogWaitMs);
  (void)connection.exec(R"sql(PRAGMA wal_checkpoint(TRUNCATE);)sql");
  if (waits.ok()) (void)connection.set_busy_timeout(static_cast<int>(*waits));
}

// Every road ends here: the free pages reclaimed, the log folded in, a new
// database moved into place, then summary.json.
support::Result<sql_index::SqlSummary> write_summary(BuildRun& run, std::string hash, bool complete,
                                                     std::string snapshot) {
  const std::filesystem::path& artifact_root = run.in.artifact_root;
  BuildOutcome& outcome = run.outcome;
  // The build ends without dead space left by earlier contents, and with
  // its write-ahead log folded into the database.
  // Best effort: a reader holding the file only leaves the space for later.
  (void)reclaim_free_pages(*run.connection);
  run.writeback.reset();
  fold_log_best_effort(*run.connection);
  if (outcome.temporary_database) {
    QUOR_TRY(std::optional<sql_index::SqlSummary> marked,
             sql_index::artifacts::mark_summary_write_in_progress(artifact_root));
    auto moved = move_into_place(*run.connection, *outcome.temporary_database, run.db_path, run.open_flags);
    if (!moved.ok()) {
      // Renamed but not reopened: the new graph is in place, the summary stays stale.
      outcome.renamed = outcome.graph_committed = !std::filesystem::exists(*outcome.temporary_database);
      if (marked && !outcome.renamed) (void)sql_index::artifacts::restore_summary(artifact_root, *marked);
      return std::move(moved).error();
    }
    run.connection = std::move(moved).value();
    outcome.renamed = true;
    outcome.graph_committed = true;
  }
  fault_point("before_summary_write");
  auto total = elapsed_ms(run.total_start);
  run.timings["totalBeforeSummaryMs"] = total;
  run.timings["totalMs"] = total;
  QUOR_TRY(sql_index::artifacts::SqlSummaryWriteReceipt receipt,
           write_sql_index_summary(*run.connection, artifact_root, run.repo_root, std::move(hash), complete,
                                   std::move(run.warnings), std::move(run.timings), std::move(run.counters),
                                   std::move(snapshot), run.in.options.sqlite_hash_policy, *run.guard));
  return std::move(receipt.summary);
}

// The reports-only road: no scan, no parse; the reports of the newest
// stored epoch.
support::Result<sql_index::SqlSummary> rebuild_stored_epoch_reports(BuildRun& run) {
  sql_index::Connection& connection = *run.connection;
  const SqlIndexOptions& options = run.in.options;
  auto cpu = current_cpu_total_us();
  const auto phase_start = Clock::now();
  auto latest_read = latest_source_epoch(connection);
  if (!latest_read.ok()) return before_commit_failure(std::move(latest_read).error(), run.outcome);
  SourceEpochRow latest = std::move(latest_read).value();
  const std::int64_t created_at_ms = current_unix_ms();
  QUOR_TRY(run.scope, before_reports_checkpoint(*run.guard, connection, run.repo_root, options, run.scope,
                                                run.warnings));
  QUOR_TRY(DerivedReportOutcome built,
           run_derived_reports(connection, run.in.artifact_root, latest.epoch_id, latest.source_epoch_hash,
                               created_at_ms, run.scope, run.in.materializers, phase_start, cpu, run.timings,
                               run.warnings));
  run.timings["projectEdgesAndDerivedMs"] = run.timings["projectDerivedReportsMs"];
  record_rss_kb(run.counters, "reports");
  QUOR_TRY_STATUS(set_artifact_metadata(connection, "indexMode", as_str(options.mode)));
  QUOR_TRY_STATUS(set_derived_report_metadata_with_outcome(connection, run.scope, "explicit", built));
  return write_summary(run, latest.source_epoch_hash, true, kNotWritten);
}

struct ScannedCandidates {
  std::vector<graph::FileCandidate> candidates;
  // The walk saw every file (not cut at the file limit).
  bool complete = true;
};

// What the walk of the repository found, with its own warnings and time.
struct WalkedCandidates {
  ScannedCandidates scanned;
  std::vector<std::string> warnings;
  u128 ms = 0;
};

// The walk, the document candidates and their path order.
WalkedCandidates walk_candidates(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                                 std::uint64_t max_files) {
  WalkedCandidates out;
  const auto phase_start = Clock::now();
  graph::FileCandidateScan scan = graph::collect_file_candidates(repo_root, max_files, out.warnings);
  out.ms = elapsed_ms(phase_start);
  out.scanned.complete = !scan.truncated;
  out.scanned.candidates = std::move(scan.candidates);
  append_path_only_candidates(scan, repo_root, max_files, out.scanned.candidates);
  drop_artifact_root_candidates(repo_root, artifact_root, out.scanned.candidates);
  sort_candidates_by_path(out.scanned.candidates);
  return out;
}

// Whether the walk never reaches into the artifact root (outside the
// repository, or below a folder the walk skips): what the build's opening
// creates and removes there cannot change what the walk finds.
bool walk_never_enters(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root) {
  std::error_code ec;
  const std::filesystem::path artifacts = std::filesystem::weakly_canonical(artifact_root, ec);
  if (ec) return false;
  const std::filesystem::path inside = artifacts.lexically_relative(repo_root);
  if (inside.empty()) return false;
  if (*inside.begin() == "..") return true;
  for (const std::filesystem::path& part : inside) {
    if (!graph::should_visit_name(part.native(), true, {})) return true;
  }
  return false;
}

// The walk needs nothing of the database: where it never enters the
// artifact root it runs on a thread of its own while the database opens;
// otherwise (or when no thread can be started) in place once it is open.
struct CandidateWalk {
  std::filesystem::path repo_root;
  std::filesystem::path artifact_root;
  std::uint64_t max_files = 0;
  WalkedCandidates walked;
  std::exception_ptr escaped;
  std::thread thread;
  bool done = false;

  void start() {
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Walked when taken.
    }
  }
  void run() {
    try {
      walked = walk_candidates(repo_root, artifact_root, max_files);
    } catch (...) {
      escaped = std::current_exception();
    }
    done = true;
  }
  WalkedCandidates take() {
    if (thread.joinable()) thread.join();
    if (!done) run();
    if (escaped) std::rethrow_exception(std::exchange(escaped, nullptr));
    return std::move(walked);
  }
  ~CandidateWalk() {
    if (thread.joinable()) thread.join();
  }
};

// The walk's candidates and warnings, taken into the build.
support::Result<ScannedCandidates> scan_candidates(BuildRun& run, CandidateWalk& walk) {
  WalkedCandidates walked = walk.take();
  run.timings["scanMs"] = walked.ms;
  for (std::string& warning : walked.warnings) run.warnings.push_back(std::move(warning));
  ScannedCandidates out = std::move(walked.scanned);
  run.counters.walked_entries = run.counters.candidate_files = out.candidates.size();
  record_rss_kb(run.counters, "scan");
  QUOR_TRY_STATUS(checkpoint_required_memory(*run.guard, "after_scan", run.warnings));
  return out;
}

// What the parse leaves for the graph projection.
struct ParsedFiles {
  SourceEpochRecord epoch;
  std::vector<std::string> epoch_lines;
  // The files pass's warnings, which follow the later stage warnings.
  std::vector<std::string> write_warnings;
};

// The parse thread's plan, its queue and what it leaves behind.
struct ParseWork {
  ParsePlan plan;
  WriteQueue queue;
  SqlWorkCounters counters;
  std::vector<CandidateOutcome> outcomes;
  Clock::time_point end;
};

// Plans the parse and starts it on `parser`'s thread.
void start_parse(BuildRun& run, std::vector<graph::FileCandidate>& candidates, bool graph, ParseWork& work,
                 ParseThread& parser) {
  const SqlIndexOptions& options = run.in.options;
  work.plan = plan_parse(candidates.size(), run.counters);
  work.plan.epoch_lines = options.mode != SqlIndexMode::parse_only;
  work.plan.edge_inputs = graph && projection_writes_edges(options.mode);
  work.plan.node_rows_plans = graph;
  open_write_queue(work.queue, candidates.size(),
                   run.guard->low_memory_pragmas_active ? low_memory_queue_capacity(work.plan)
                                                        : write_queue_capacity(work.plan));
  work.outcomes.resize(candidates.size());
  parser.thread = std::thread([&run, &candidates, &work] {
    // Whatever escapes the parse (an allocation failure, say) stops the
    // queue and is raised again on the build's thread.
    try {
      parse_into_queue(work.plan, run.repo_root, candidates, run.in.options.residency, work.queue, work.counters,
                       &work.outcomes);
    } catch (...) {
      fail_parse(work.queue, std::current_exception());
    }
    work.end = Clock::now();
  });
  // Counted while the parse starts: the parse reads the candidates only.
  run.counters.record_file_roles(run.repo_root, candidates);
}

// Writes each parsed file's rows as the parse hands it over (graph modes
// only) and keeps its epoch line.
support::Status write_parsed_files(BuildRun& run, ParseWork& work, bool graph, ProjectionRun& projection,
                                   ParsedFiles& out) {
  const SqlIndexOptions& options = run.in.options;
  SqlMemoryPressureGuard& guard = *run.guard;
  SourceEpochRecord& epoch = out.epoch;
  bool queue_shrunk = guard.low_memory_pragmas_active;
  // A file's entries in the context are recorded beside the next files' rows.
  ContextRecorder recorder(projection.context,
                           [&work](FileProjection&& written) { release_candidate(work.queue, std::move(written)); });
  while (std::optional<TakenCandidate> taken = take_candidate(work.queue)) {
    ParsedCandidate& parsed = taken->result;
    if (!parsed.projection) continue;
    ++epoch.file_count;
    const bool parsed_file = parsed.projection->parsed.has_value();
    if (parsed_file) ++epoch.parsed_file_count;
    if (work.plan.epoch_lines) out.epoch_lines.push_back(std::move(parsed.epoch_line));
    if (graph) {
      FileContextInput file_context;
      QUOR_TRY_STATUS(project_file(projection, *parsed.projection, out.write_warnings, options, guard,
                                   std::move(parsed.edge_input), parsed.rows_plan ? &*parsed.rows_plan : nullptr,
                                   &file_context));
      recorder.add(std::move(*parsed.projection), std::move(file_context));
      parsed.projection.reset();
    }
    if (parsed.projection) release_candidate(work.queue, std::move(*parsed.projection));
    // Under memory pressure fewer results wait for the writer.
    if (guard.downgraded && !queue_shrunk) {
      resize_write_queue(work.queue, low_memory_queue_capacity(work.plan));
      queue_shrunk = true;
    }
  }
  // The last held node rows go out while the recorder catches up.
  if (graph) QUOR_TRY_STATUS(flush_node_rows(*projection.statements));
  recorder.finish();
  return {};
}

// After the parse thread ended: its counters, warnings and timings.
support::Status finish_parse(BuildRun& run, ParseWork& work, std::vector<graph::FileCandidate>& candidates,
                             Clock::time_point phase_start) {
  if (work.queue.failure) std::rethrow_exception(work.queue.failure);
  run.counters.extend(std::move(work.counters));
  append_candidate_warnings(run.repo_root, candidates, work.outcomes, run.warnings);
  candidates.clear();
  candidates.shrink_to_fit();
  run.timings["parseMs"] = static_cast<u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(work.end - phase_start).count());
  run.timings["readMs"] = run.counters.read_ms;
  run.timings["binaryProbeMs"] = run.counters.binary_probe_ms;
  run.timings["parserFactsMs"] = run.counters.parser_facts_ms;
  return_freed_memory();
  record_rss_kb(run.counters, "parse");
  return checkpoint_required_memory(*run.guard, "after_parse", run.warnings);
}

// The parse on a thread of its own; the graph modes write each file's files
// and nodes rows as it is handed over, inside the graph transaction (the
// other modes do not open one).
support::Result<ParsedFiles> parse_and_write_files(BuildRun& run, ScannedCandidates scanned,
                                                  ProjectionRun& projection) {
  const SqlIndexOptions& options = run.in.options;
  std::vector<graph::FileCandidate>& candidates = scanned.candidates;
  const auto phase_start = Clock::now();
  const bool graph = writes_graph(options.mode);
  ParseWork work;
  ParseThread parser{work.queue};
  start_parse(run, candidates, graph, work, parser);

  ParsedFiles out;
  SourceEpochRecord& epoch = out.epoch;
  epoch.repo_root_real_path = support::utf8_lossy(run.repo_root.native());
  epoch.indexed_at_ms = current_unix_ms();
  epoch.max_files = to_i64(run.in.max_files);
  epoch.complete = scanned.complete;
  if (graph) {
    if (auto begun = begin_projection_run(projection, *run.connection, options, epoch.repo_root_real_path,
                                          epoch.indexed_at_ms);
        !begun.ok()) {
      return before_commit_failure(std::move(begun).error(), run.outcome);
    }
    reserve_context(projection.context, candidates.size());
  }
  if (auto written = write_parsed_files(run, work, graph, projection, out); !written.ok()) {
    return before_commit_failure(std::move(written).error(), run.outcome);
  }
  parser.join();
  QUOR_TRY_STATUS(finish_parse(run, work, candidates, phase_start));
  return out;
}

bool stops_before_indexes(SqlIndexMode mode) {
  return mode == SqlIndexMode::files_nodes_only || mode == SqlIndexMode::edges_no_derived;
}

// The committed graph and what its core index step decided and cost.
struct CommittedGraph {
  ProjectionRunStats stats;
  std::optional<SqlMemoryPressureDecision> indexes_decision;
  u128 indexes_ms = 0;
  std::optional<std::uint64_t> indexes_cpu_us;
  // CPU of the core indexes built while the edges were resolved; their time
  // is part of the edge pass's wall time.
  std::uint64_t indexes_beside_resolution_cpu_us = 0;
};

// CPU time of the calling thread, in microseconds.
std::uint64_t thread_cpu_us() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

// Inside the graph transaction, just before its commit: the index
// checkpoint and the core indexes (unless the mode stops before them), then
// the summary's stale mark when the commit replaces a graph it describes.
support::Status before_graph_commit(BuildRun& run, CommittedGraph& out,
                                    std::optional<sql_index::SqlSummary>& summary_before_mark) {
  if (!stops_before_indexes(run.in.options.mode)) {
    const auto start = Clock::now();
    const auto cpu = current_cpu_total_us();
    QUOR_TRY(out.indexes_decision, before_indexes_decision(*run.guard));
    if (run.in.options.bulk_load_indexes_after_insert) {
      QUOR_TRY_STATUS(create_indexes_with_small_sort_runs(
          *run.connection, [&] { return sql_index::schema::create_core_indexes(*run.connection); }));
    }
    out.indexes_ms = elapsed_ms(start);
    out.indexes_cpu_us = cpu_delta_us(cpu);
  }
  fault_point("before_graph_commit");
  if (!run.outcome.temporary_database) {
    QUOR_TRY(summary_before_mark, sql_index::artifacts::mark_summary_write_in_progress(run.in.artifact_root));
  }
  return {};
}

// After the commit: the write's own time (the files pass beside the parse,
// then the rest, less the core indexes), the projection's figures and the
// memory checkpoint.
support::Status record_graph_commit(BuildRun& run, const CommittedGraph& out, std::uint64_t files_pass_ms,
                                    Clock::time_point phase_start) {
  const u128 project_ms = files_pass_ms + elapsed_ms(phase_start);
  run.timings["projectSqlMs"] = project_ms > out.indexes_ms ? project_ms - out.indexes_ms : 0;
  record_projection_stats(out.stats, run.timings, run.counters);
  const std::uint64_t edges_cpu = out.stats.edges_cpu_us;
  const std::uint64_t beside = std::min(edges_cpu, out.indexes_beside_resolution_cpu_us);
  run.timings["projectEdgeInsertCpuUs"] = edges_cpu - beside;
  record_rss_kb(run.counters, runs_reports(run.scope) ? "reports" : "graph_project");
  return checkpoint_required_memory(*run.guard, "after_graph_project", run.warnings);
}

// The epoch row, the edges and the ranks, then, inside the same
// transaction, the core indexes and the summary's stale mark when the
// commit replaces a graph it describes.
support::Result<CommittedGraph> commit_graph(BuildRun& run, ProjectionRun& projection, ParsedFiles& parsed,
                                             const std::string& hash) {
  QUOR_TRY_STATUS(checkpoint_required_memory(*run.guard, "before_graph_project", run.warnings));
  for (std::string& warning : parsed.write_warnings) run.warnings.push_back(std::move(warning));
  parsed.write_warnings = std::vector<std::string>();
  const auto phase_start = Clock::now();
  const std::uint64_t files_pass_ms = projection.files_nodes_us / 1000;
  parsed.epoch.source_epoch_hash = hash;
  CommittedGraph out;
  std::optional<sql_index::SqlSummary> summary_before_mark;
  // The core indexes of files, nodes, symbols and terms need none of the
  // edges: they are built while the edges are resolved, the rest after.
  // Only into a new database and with their sort runs in files: over an
  // existing one (its log beside it) or sorted in memory, they would raise
  // the resolution's peak resident size.
  std::function<support::Status()> beside_resolution;
  if (run.in.options.bulk_load_indexes_after_insert && !stops_before_indexes(run.in.options.mode) &&
      run.start_profile == kProfileColdFast) {
    beside_resolution = [&]() -> support::Status {
      const std::uint64_t cpu = thread_cpu_us();
      support::Result<bool> created = create_indexes_in_small_file_sort_runs(
          *run.connection, [&] { return sql_index::schema::create_core_indexes_before_edges(*run.connection); });
      const std::uint64_t cpu_end = thread_cpu_us();
      out.indexes_beside_resolution_cpu_us = cpu_end > cpu ? cpu_end - cpu : 0;
      return created.ok() ? support::Status{} : support::Status(std::move(created).error());
    };
  }
  auto projected = finish_projection_run(projection, parsed.epoch, run.warnings, run.in.options, *run.guard,
                                         [&] { return before_graph_commit(run, out, summary_before_mark); },
                                         beside_resolution);
  if (!projected.ok()) {
    // Rolled back: the summary describes the stored graph again.
    projection.statements.reset();
    projection.transaction.reset();
    if (summary_before_mark) (void)sql_index::artifacts::restore_summary(run.in.artifact_root, *summary_before_mark);
    return before_commit_failure(std::move(projected).error(), run.outcome);
  }
  out.stats = std::move(projected).value();
  run.outcome.graph_committed = !run.outcome.temporary_database;
  fault_point("after_graph_commit");
  QUOR_TRY_STATUS(record_graph_commit(run, out, files_pass_ms, phase_start));
  return out;
}

// After the commit: the reaction to the index checkpoint, the durable
// settings and the build's metadata.
support::Status finish_indexes(BuildRun& run, const CommittedGraph& committed, std::string_view hash) {
  sql_index::Connection& connection = *run.connection;
  const auto phase_start = Clock::now();
  auto cpu = current_cpu_total_us();
  if (committed.indexes_decision) {
    QUOR_TRY_STATUS(apply_before_indexes_decision(*committed.indexes_decision, *run.guard, connection, run.repo_root,
                                                  run.in.options, run.warnings));
  }
  QUOR_TRY_STATUS(finalize_bulk_build_pragmas(connection, run.start_profile));
  QUOR_TRY_STATUS(store_build_metadata(connection, run.in.options, run.scope, hash, run.start_profile));
  run.timings["queryIndexesMs"] = saturating_add(static_cast<std::uint64_t>(elapsed_ms(phase_start)),
                                                 static_cast<std::uint64_t>(committed.indexes_ms));
  run.timings["queryIndexesCpuUs"] =
      saturating_add(saturating_add(cpu_delta_us(cpu), committed.indexes_cpu_us.value_or(0)),
                     committed.indexes_beside_resolution_cpu_us);
  record_rss_kb(run.counters, "indexes");
  return {};
}

// The derived reports of the build's scope, materialized eagerly.
support::Status materialize_eager_reports(BuildRun& run, const CommittedGraph& committed, std::string_view hash,
                                          std::int64_t created_at_ms) {
  if (!runs_reports(run.scope)) return {};
  sql_index::Connection& connection = *run.connection;
  auto cpu = current_cpu_total_us();
  const auto phase_start = Clock::now();
  QUOR_TRY(run.scope, before_reports_checkpoint(*run.guard, connection, run.repo_root, run.in.options, run.scope,
                                                run.warnings));
  QUOR_TRY(DerivedReportOutcome built,
           run_derived_reports(connection, run.in.artifact_root, source_epoch_id(hash), hash, created_at_ms,
                               run.scope, run.in.materializers, phase_start, cpu, run.timings, run.warnings));
  const u128 edges_and_derived = saturating_add(committed.stats.edges_ms, static_cast<std::uint64_t>(
                                                                              run.timings["projectDerivedReportsMs"]));
  run.timings["projectEdgesAndDerivedMs"] = edges_and_derived;
  run.timings["projectEdgesMs"] = edges_and_derived;
  record_rss_kb(run.counters, "reports");
  return set_derived_report_metadata_with_outcome(connection, run.scope, "eager", built);
}

// The snapshot when asked for; its hash, or "not-written".
support::Result<std::string> write_snapshot_if_asked(BuildRun& run, std::string_view hash, bool complete) {
  const auto phase_start = Clock::now();
  QUOR_TRY_STATUS(checkpoint_required_memory(*run.guard, "before_snapshot", run.warnings));
  std::string snapshot = kNotWritten;
  if (run.in.options.write_snapshot) {
    (void)run.connection->exec(R"sql(PRAGMA wal_checkpoint(TRUNCATE);)sql");
    QUOR_TRY(snapshot, sql_index::artifacts::write_snapshot(*run.connection, run.in.artifact_root, run.repo_root,
                                                            hash, run.in.max_files, complete));
  }
  run.timings["snapshotMs"] = elapsed_ms(phase_start);
  return snapshot;
}

support::Result<sql_index::SqlSummary> run_build(const BuildInputs& in, BuildOutcome& outcome) {
  const SqlIndexOptions& options = in.options;
  BuildRun run{in, outcome};
  std::optional<CandidateWalk> walk;
  if (options.mode != SqlIndexMode::reports_only) {
    auto root = graph::canonical_repo_folder(in.repo_path);
    if (root.ok() && walk_never_enters(*root, in.artifact_root)) {
      walk.emplace(*root, in.artifact_root, in.max_files);
      walk->start();
    }
  }
  if (in.reserve_page_slots) (void)reserve_build_page_slots();
  QUOR_TRY_STATUS(open_build_database(run));
  // A new database is synced once, when the build ends.
  if (outcome.temporary_database && run.start_profile == kProfileColdFast) {
    run.writeback = start_background_writeback(*outcome.temporary_database);
  }
  if (options.mode == SqlIndexMode::reports_only) return rebuild_stored_epoch_reports(run);

  if (!walk) walk.emplace(run.repo_root, in.artifact_root, in.max_files);
  QUOR_TRY(ScannedCandidates scanned, scan_candidates(run, *walk));
  const bool complete = scanned.complete;
  ProjectionRun projection;
  QUOR_TRY(ParsedFiles parsed, parse_and_write_files(run, std::move(scanned), projection));
  QUOR_TRY(std::optional<std::string> computed_hash,
           compute_source_epoch_hash(options, *run.guard, std::move(parsed.epoch_lines), run.timings, run.counters,
                                     run.warnings));
  if (!writes_graph(options.mode)) {
    // Early stop: the stored graph is unchanged, so the summary names its epoch.
    auto stored = stored_epoch_hash(*run.connection);
    if (!stored.ok()) return before_commit_failure(std::move(stored).error(), outcome);
    return write_summary(run, std::move(stored).value(), complete, kNotWritten);
  }

  const std::string& hash = *computed_hash;
  QUOR_TRY(CommittedGraph committed, commit_graph(run, projection, parsed, hash));
  if (stops_before_indexes(options.mode)) {
    QUOR_TRY_STATUS(set_artifact_metadata(*run.connection, "indexMode", as_str(options.mode)));
    run.warnings.push_back(stop_warning(options.mode));
    return write_summary(run, hash, complete, kNotWritten);
  }
  QUOR_TRY_STATUS(finish_indexes(run, committed, hash));
  QUOR_TRY_STATUS(materialize_eager_reports(run, committed, hash, parsed.epoch.indexed_at_ms));
  QUOR_TRY(std::string snapshot, write_snapshot_if_asked(run, hash, complete));
  return write_summary(run, hash, complete, std::move(snapshot));
}

// A failed build must not leave a state that later reads trust: a new
// database still under its temporary name is removed (the next run
// rebuilds it), and a summary that no longer describes the stored graph is
// marked stale.
void clean_up_failed_build(const std::filesystem::path& artifact_root, const BuildOutcome& outcome) {
  if (outcome.temporary_database && !outcome.renamed) remove_database_files(*outcome.temporary_database);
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

void drop_artifact_root_candidates(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                                   std::vector<graph::FileCandidate>& candidates) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(repo_root, ec);
  if (ec) return;
  const fs::path artifacts = fs::weakly_canonical(artifact_root, ec);
  if (ec) return;
  const fs::path inside = artifacts.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return;
  const bool is_root = inside == ".";
  std::erase_if(candidates, [&](const graph::FileCandidate& c) {
    const fs::path relative = c.path.lexically_relative(root);
    if (is_root) {
      return relative == sql_index::artifacts::kSummaryFile || relative == sql_index::artifacts::kSnapshotFile;
    }
    auto a = inside.begin();
    for (auto r = relative.begin(); a != inside.end(); ++a, ++r) {
      if (r == relative.end() || *r != *a) return false;
    }
    return true;
  });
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
  // A repository that is not there touches nothing, not even the lock.
  QUOR_TRY_STATUS(graph::canonical_repo_folder(repo_path));
  QUOR_TRY(sql_index::WriterLock lock, sql_index::lock_writer(artifact_root));
  BuildOutcome outcome;
  BuildInputs in{repo_path, artifact_root, max_files, options, materializers};
  in.reserve_page_slots = writes_graph(options.mode) && bulk_projection_enabled();
  support::Result<sql_index::SqlSummary> result = run_build(in, outcome);
  if (result.ok()) return result;
  clean_up_failed_build(artifact_root, outcome);
  // A full build over a corrupt database moves it aside and starts once
  // more; busy, permission and read-only errors are returned unchanged.
  if (!outcome.corrupt || outcome.temporary_database || !writes_graph(options.mode)) return result;
  return rebuild_damaged_sql(repo_path, artifact_root, max_files, options, materializers, true);
}

support::Result<sql_index::SqlSummary> rebuild_damaged_sql(const std::filesystem::path& repo_path,
                                                           const std::filesystem::path& artifact_root,
                                                           std::uint64_t max_files, const SqlIndexOptions& options,
                                                           const DerivedReportMaterializers& materializers,
                                                           bool corrupt) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(sql_index::WriterLock lock, sql_index::lock_writer(artifact_root));
  if (corrupt) QUOR_TRY_STATUS(quarantine_corrupt_database(artifact_root / sql_index::artifacts::kSqliteFile));
  BuildOutcome outcome;
  BuildInputs in{repo_path, artifact_root, max_files, options, materializers, corrupt, true};
  auto result = run_build(in, outcome);
  if (!result.ok()) clean_up_failed_build(artifact_root, outcome);
  return result;
}

}  // namespace index_build
