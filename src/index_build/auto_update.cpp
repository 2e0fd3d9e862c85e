// Auto-update and reindex. A pass reads the stored file records once,
// compares each with one stat (content is read only when size or time
// moved), lists the repository with the build's own scan so that "new"
// means "the build would index it", and patches file by file until a
// reason for a full rebuild turns up. Paths on disk that the build would
// skip (size, binary probe, unreadable or invalid UTF-8 content) are
// tested only when they have no record, so unchanged files still cost a
// single stat and a skipped file is not found "new" on every pass.
//
// A pass holds no state but a thread's note of database files a deep check
// (SQLite's page check, the row counts) found sound, so that the check
// runs again only after the file changed: the summary's "stale" mark is
// the memory of an unfinished update. A damaged, gutted or foreign
// database is rebuilt into a new file. A summary that is missing, stale, of another
// repository or of another epoch than the database's newest is a reason to
// rebuild, never "noop"; a write-in-progress mark of a live process skips
// the pass (that writer's summary is still to come). The pass holds the
// artifact root's writer lock from its first read to its last write, so
// its verdict is on the last writer's commit and summary, and no writer
// commits between its decision and its summary. The database connection of
// the scan is closed before the patches, which open their own.
#include "index_build/auto_update.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <system_error>
#include <unordered_set>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "index_build/crash_safety.h"
#include "index_build/file_projection.h"
#include "index_build/freshness.h"
#include "index_build/options.h"
#include "index_build/parse_phase.h"
#include "index_build/patch_sequence.h"
#include "index_build/pipeline.h"
#include "index_build/summary_writer.h"
#include "index_build/work_counters.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"
#include "sql_index/writer_lock.h"
#include "support/record.h"
#include "support/text.h"

namespace index_build {

namespace fs = std::filesystem;
namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

// The build's candidates by repository-relative path.
std::map<std::string, graph::FileCandidate> build_candidates(const fs::path& repo_root, std::uint64_t max_files,
                                                             std::vector<std::string>& warnings,
                                                             const fs::path& artifact_root = {}) {
  std::vector<std::string> scan_warnings;
  graph::FileCandidateScan scan = graph::collect_file_candidates(repo_root, max_files, scan_warnings);
  std::vector<graph::FileCandidate> candidates = std::move(scan.candidates);
  append_path_only_candidates(scan, repo_root, max_files, candidates);
  if (!artifact_root.empty()) drop_artifact_root_candidates(repo_root, artifact_root, candidates);
  for (std::string& w : scan_warnings) warnings.push_back("auto_update_" + w);
  std::map<std::string, graph::FileCandidate> out;
  for (graph::FileCandidate& c : candidates) {
    std::string path = graph::relative_path_text(c.path, repo_root);
    out.emplace(std::move(path), std::move(c));
  }
  return out;
}

// Whether the build would leave the file out (skip rules, unreadable text).
bool build_skips(const fs::path& repo_root, const graph::FileCandidate& candidate, const ParseSkipOptions& skip) {
  SqlWorkCounters counters;
  return !projection_for_candidate_with_counters(repo_root, candidate, skip, counters, residency::SqlResidencyOptions{})
              .has_value();
}

std::string error_text(const support::Error& e) { return e.message; }

// The epoch the database's newest source_epochs row names, or
// "not-computed" without one (as a build that stopped early records).
support::Result<std::string> newest_stored_epoch(sql_index::Connection& connection) {
  QUOR_TRY(std::optional<std::string> hash, sql_index::artifacts::stored_source_epoch(connection));
  return hash.value_or(std::string(kNotComputed));
}

// Why the summary cannot vouch for the database, if it cannot.
std::optional<std::string> summary_reason(const support::Result<sql_index::SqlSummary>& summary,
                                          const fs::path& repo_root, std::string_view stored_epoch) {
  if (!summary.ok()) return "summary_missing";
  if (sql_index::artifacts::other_repo_mismatch(*summary, repo_root)) return "artifacts_belong_to_other_repo";
  if (summary->index_freshness == "stale" || summary->source_epoch_hash != stored_epoch) return "summary_stale";
  return std::nullopt;
}

// What the database file looked like when a deep check last found it
// sound on this thread, so that a watcher's passes read every page again
// only after something wrote to it.
struct DatabaseStamp {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  std::uintmax_t wal_size = 0;
  fs::file_time_type wal_modified;
  bool operator==(const DatabaseStamp&) const = default;
};

DatabaseStamp database_stamp(const fs::path& database) {
  DatabaseStamp stamp;
  std::error_code ec;
  stamp.size = fs::file_size(database, ec);
  stamp.modified = fs::last_write_time(database, ec);
  const fs::path wal = database.native() + "-wal";
  stamp.wal_size = fs::file_size(wal, ec);
  if (ec) stamp.wal_size = 0;
  stamp.wal_modified = fs::last_write_time(wal, ec);
  if (ec) stamp.wal_modified = {};
  return stamp;
}

thread_local std::map<std::string, DatabaseStamp> sound_databases;

// Whether the summary records a whole-file hash of the database and
// nothing wrote the file after that summary (nothing in the log, modified
// no later).
bool unwritten_since_summary(const fs::path& database, const sql_index::SqlSummary& summary) {
  const sql_index::SqlArtifactPaths& a = summary.artifacts;
  if (a.sqlite_hash_policy != "full" || a.sqlite_hash_status != "complete" || a.sqlite_hash.empty()) return false;
  std::error_code ec;
  const std::uintmax_t wal = fs::file_size(database.native() + "-wal", ec);
  if (!ec && wal != 0) return false;
  const auto written = fs::last_write_time(database, ec);
  if (ec) return false;
  const auto summarized = fs::last_write_time(database.parent_path() / sql_index::artifacts::kSummaryFile, ec);
  return !ec && written <= summarized;
}

// Whether the database file holds exactly the bytes whose hash the summary
// records, with nothing beyond them in the log: what the last writer left
// after its commit, so reading every page again would find what that
// writer's own pages were. One read of the file, cheaper than the page check;
// not tried when the file was written after the summary (a report built
// on first use writes no summary), as the hash would not match.
bool matches_summary_hash(const fs::path& database, const sql_index::SqlSummary& summary) {
  if (!unwritten_since_summary(database, summary)) return false;
  auto digest = sql_index::artifacts::hash_file(database);
  return digest.ok() && *digest == summary.artifacts.sqlite_hash;
}

// Why the database cannot be trusted: damaged pages, rows far fewer than
// the summary counts, or another graph than the summary's.
support::Result<std::optional<std::string>> database_damage(sql_index::Connection& connection,
                                                            const fs::path& database,
                                                            const sql_index::SqlSummary& summary) {
  const DatabaseStamp before = database_stamp(database);
  const auto known = sound_databases.find(database.native());
  const bool unchanged = (known != sound_databases.end() && known->second == before) ||
                         matches_summary_hash(database, summary);
  auto damage = unchanged ? sql_index::index_check::quick_damage(connection, database, summary)
                          : sql_index::index_check::deep_damage(connection, database, summary);
  if (!damage.ok()) {
    if (!is_corruption_error(damage.error())) return std::move(damage).error();
    return std::optional<std::string>("sqlite_malformed:" + damage.error().message);
  }
  if (*damage) {
    sound_databases.erase(database.native());
  } else if (!unchanged) {
    sound_databases[database.native()] = before;
  }
  return damage;
}

// Damage of the file itself (as opposed to a wrong or missing graph).
bool page_damage(std::string_view reason) {
  return reason.starts_with("sqlite_damaged:sqlite_malformed") || reason.starts_with("sqlite_damaged:sqlite_truncated") ||
         reason.starts_with("sqlite_damaged:sqlite_not_a_database") ||
         reason.starts_with("sqlite_damaged:sqlite_quick_check") || reason == "sqlite_corrupt";
}

}  // namespace

namespace {

using AutoUpdateReport = SqlAutoUpdateReport;

constexpr auto auto_update_report_fields =
    json::fields(json::field("op", &AutoUpdateReport::op), json::field("mode", &AutoUpdateReport::mode),
                 json::field("pollIntervalMs", &AutoUpdateReport::poll_interval_ms),
                 json::field("scannedFileCount", &AutoUpdateReport::scanned_file_count),
                 json::field("stalePaths", &AutoUpdateReport::stale_paths),
                 json::field("newPaths", &AutoUpdateReport::new_paths).if_any(),
                 json::field("deletedPaths", &AutoUpdateReport::deleted_paths).if_any(),
                 json::field("patchedPaths", &AutoUpdateReport::patched_paths),
                 json::field("failedPaths", &AutoUpdateReport::failed_paths),
                 json::field("patchCount", &AutoUpdateReport::patch_count),
                 json::field("maxChanges", &AutoUpdateReport::max_changes),
                 json::field("reindexTriggered", &AutoUpdateReport::reindex_triggered),
                 json::field("reindexReason", &AutoUpdateReport::reindex_reason).if_set(),
                 json::field("reindexDurationMs", &AutoUpdateReport::reindex_duration_ms).if_set(),
                 json::inlined(&AutoUpdateReport::basis, sql_index::report_basis_fields()),
                 json::field("localArtifactWrites", &AutoUpdateReport::local_artifact_writes),
                 json::field("patches", &AutoUpdateReport::patches).if_any(),
                 json::field("timingsMs", &AutoUpdateReport::timings_ms).if_any().encode(sql_index::timing_map_value),
                 json::field("warnings", &AutoUpdateReport::warnings));

}  // namespace

json::Value to_json(const SqlAutoUpdateReport& r) { return json::write_record(r, auto_update_report_fields); }

support::Result<sql_index::SqlSummary> reindex_sql(const fs::path& repo_root, const fs::path& artifact_root,
                                                   std::uint64_t max_files,
                                                   const DerivedReportMaterializers& materializers) {
  return index_sql_with_options(repo_root, artifact_root, max_files, reindex_options(), materializers);
}

std::set<std::string> supported_repo_paths(const fs::path& repo_root, std::uint64_t max_files,
                                           std::vector<std::string>& warnings) {
  std::set<std::string> paths;
  for (auto& [path, candidate] : build_candidates(repo_root, max_files, warnings)) paths.insert(path);
  return paths;
}

namespace {

// The stored files whose size or modification time changed: stale when
// their content reads, failed when it does not. A reason to stop when a file
// is gone, changed language or the changes pass the limit.
std::optional<std::string> detect_changed_files(SqlAutoUpdateReport& report,
                                                const std::vector<IndexedFileRecord>& records,
                                                const fs::path& repo_root, const SqlAutoUpdateOptions& options) {
  for (const IndexedFileRecord& record : records) {
    const fs::path joined = repo_root / record.path;
    auto fingerprint = graph::file_fingerprint(joined);
    if (!fingerprint.ok()) {
      if (fingerprint.error().kind == support::ErrorKind::not_found) {
        report.deleted_paths.push_back(record.path);
        return "indexed_file_missing:" + record.path;
      }
      report.failed_paths.push_back(record.path);
      report.warnings.push_back("auto_update_fingerprint_failed:" + record.path + ":" +
                                error_text(fingerprint.error()));
      continue;
    }
    const std::int64_t stored_size = record.size_bytes < 0 ? 0 : record.size_bytes;
    if (static_cast<std::uint64_t>(stored_size) == fingerprint->size_bytes &&
        json::u128_to_string(fingerprint->modified_nanos) == record.modified_nanos) {
      continue;
    }
    if (indexed_language(joined) != record.language) return "language_changed:" + record.path;
    auto content = graph::read_source_file_bytes(joined);
    if (content.ok() && !support::is_valid_utf8(*content)) {
      content = support::Error::invalid_data("stream did not contain valid UTF-8");
    }
    if (!content.ok()) {
      report.failed_paths.push_back(record.path);
      report.warnings.push_back("auto_update_read_failed:" + record.path + ":" + error_text(content.error()));
      continue;
    }
    report.stale_paths.push_back(record.path);
    if (report.stale_paths.size() > options.max_changes) {
      return "max_changes_exceeded:" + std::to_string(options.max_changes);
    }
  }
  return std::nullopt;
}

// The files a build would index that the database does not hold; a reason
// to stop when the changes pass the limit.
std::optional<std::string> detect_new_files(SqlAutoUpdateReport& report, const std::vector<IndexedFileRecord>& records,
                                            const fs::path& repo_root, const fs::path& artifact_root,
                                            const SqlAutoUpdateOptions& options) {
  std::unordered_set<std::string> recorded;
  recorded.reserve(records.size());
  for (const IndexedFileRecord& record : records) recorded.insert(record.path);
  const ParseSkipOptions skip = parse_skip_options_from_env();
  for (const auto& [path, candidate] : build_candidates(repo_root, options.max_files, report.warnings, artifact_root)) {
    if (recorded.count(path) || build_skips(repo_root, candidate, skip)) continue;
    report.new_paths.push_back(path);
    if (report.stale_paths.size() + report.new_paths.size() > options.max_changes) {
      return "max_changes_exceeded:" + std::to_string(options.max_changes);
    }
  }
  return std::nullopt;
}

// Patches the stale files, then the new ones, in order; a reason to stop at
// the first patch that fails or asks for a full resolve.
std::optional<std::string> patch_changed_files(SqlAutoUpdateReport& report, const fs::path& repo_root,
                                               const fs::path& artifact_root, const SqlAutoUpdateOptions& options,
                                               const DerivedReportMaterializers& materializers) {
  std::vector<std::string> queue = report.stale_paths;
  queue.insert(queue.end(), report.new_paths.begin(), report.new_paths.end());
  PatchSequence patched = patch_files_sql(repo_root, artifact_root, queue, options.max_files, materializers);
  for (SqlPatchReport& p : patched.reports) report.patches.push_back(std::move(p));
  if (patched.failure) {
    report.failed_paths.push_back(patched.failure->path);
    return "patch_failed:" + patched.failure->path + ":" + error_text(patched.failure->error);
  }
  if (!report.patches.empty() && report.patches.back().requires_full_resolve) {
    return "patch_requires_full_resolve:" + report.patches.back().path;
  }
  return std::nullopt;
}

// The index freshness the summary gives after the pass, the pass's mode and
// its patched paths.
void finish_report(SqlAutoUpdateReport& report, const std::optional<std::string>& reason,
                   const fs::path& artifact_root, const SqlAutoUpdateOptions& options) {
  namespace artifacts = sql_index::artifacts;
  const bool summary_freshness = !reason || options.reindex_on_surface_change;
  auto summary = artifacts::read_summary(artifact_root);
  if (summary.ok()) {
    report.basis.freshness.source_epoch_hash = summary->source_epoch_hash;
    report.basis.freshness.index_freshness = summary_freshness ? summary->index_freshness : "stale";
  } else {
    report.basis.freshness.index_freshness = summary_freshness ? "unknown" : "stale";
  }
  // After patches the last one hashed the database once its commit was in
  // and wrote that digest into the summary; under the pass's writer lock
  // nothing else has written it since unless the file says so.
  const fs::path database = artifact_root / artifacts::kSqliteFile;
  if (!report.patches.empty() && !report.reindex_triggered && summary.ok() &&
      unwritten_since_summary(database, *summary)) {
    auto hashed = [](const fs::path& file) -> std::optional<std::string> {
      auto digest = artifacts::hash_file(file);
      return digest.ok() ? std::optional<std::string>(std::move(digest).value()) : std::nullopt;
    };
    report.basis.artifact_hashes.summary = hashed(artifact_root / artifacts::kSummaryFile);
    report.basis.artifact_hashes.snapshot = hashed(artifact_root / artifacts::kSnapshotFile);
    report.basis.artifact_hashes.sqlite = summary->artifacts.sqlite_hash;
  } else {
    report.basis.artifact_hashes = artifacts::artifact_hashes(artifact_root);
  }

  if (report.reindex_triggered) {
    report.mode = "reindex";
  } else if (reason) {
    report.mode = "stale";
  } else if (!report.patches.empty()) {
    report.mode = "patch";
  } else {
    report.mode = "noop";
  }
  for (const SqlPatchReport& p : report.patches) report.patched_paths.push_back(p.path);
  report.patch_count = report.patches.size();
  report.local_artifact_writes = !report.patches.empty() || report.reindex_triggered;
}

// Another live process's write-in-progress mark: that writer's summary is
// still to come (a writer that holds the writer lock never leaves one for
// this pass to see, but one that takes no lock may).
std::optional<long> other_live_writer(const support::Result<sql_index::SqlSummary>& summary) {
  if (!summary.ok()) return std::nullopt;
  std::optional<long> writer = sql_index::artifacts::write_in_progress_pid(*summary);
  if (!writer || *writer == static_cast<long>(::getpid()) || !graph::process_alive(*writer)) return std::nullopt;
  return writer;
}

// The stored file records, or a reason to rebuild: a corrupt or damaged
// database, or one the summary does not describe. The scan's connection
// is closed on return, before any patch opens its own.
struct IndexScan {
  std::vector<IndexedFileRecord> records;
  std::optional<std::string> reason;
};

support::Result<IndexScan> scan_index(const fs::path& repo_root, const fs::path& db_path,
                                      const support::Result<sql_index::SqlSummary>& summary,
                                      std::uint64_t max_files) {
  QUOR_TRY(sql_index::Connection connection, sql_index::open_writer(db_path));
  // The scan writes nothing but idempotent schema statements: no syncs.
  auto records = [&]() -> support::Result<std::vector<IndexedFileRecord>> {
    QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA synchronous = OFF;)sql"));
    QUOR_TRY_STATUS(sql_index::schema::apply_schema_with_mode(connection, false));
    return indexed_file_records(connection, max_files);
  }();
  auto stored_epoch = records.ok() ? newest_stored_epoch(connection) : support::Result<std::string>(records.error());
  IndexScan scan;
  if (!stored_epoch.ok()) {
    // A corrupt database is rebuilt (the build moves it aside); any other
    // failure is returned.
    if (!is_corruption_error(stored_epoch.error())) return std::move(stored_epoch).error();
    scan.reason = "sqlite_corrupt";
    return scan;
  }
  scan.records = std::move(records).value();
  scan.reason = summary_reason(summary, repo_root, *stored_epoch);
  if (!scan.reason) {
    QUOR_TRY(std::optional<std::string> damage, database_damage(connection, db_path, *summary));
    if (damage) scan.reason = "sqlite_damaged:" + *damage;
  }
  return scan;
}

// The pass's answer to a reason: a full rebuild (into a new file, copied
// into place, for a damaged database, so that no damaged page survives),
// or the summary marked stale when rebuilding is off.
support::Status act_on_reason(SqlAutoUpdateReport& report, const std::string& reason, const fs::path& repo_root,
                              const fs::path& artifact_root, const SqlAutoUpdateOptions& options,
                              const DerivedReportMaterializers& materializers) {
  if (!report.reindex_triggered) {
    if (auto marked = sql_index::artifacts::mark_summary_stale(artifact_root, reason); !marked.ok()) {
      report.warnings.push_back("auto_update_mark_stale_failed:" + error_text(marked.error()));
    }
    return {};
  }
  const auto phase = Clock::now();
  QUOR_TRY(sql_index::SqlSummary rebuilt,
           reason.starts_with("sqlite_damaged:") || reason == "sqlite_corrupt"
               ? rebuild_damaged_sql(repo_root, artifact_root, options.max_files, reindex_options(), materializers,
                                     page_damage(reason))
               : index_sql_with_options(repo_root, artifact_root, options.max_files, reindex_options(),
                                        materializers));
  (void)rebuilt;
  report.timings_ms["reindexMs"] = elapsed_ms(phase);
  report.reindex_duration_ms = report.timings_ms["reindexMs"];
  return {};
}

// Runs `step` and records its time under `key`.
template <class Step>
std::optional<std::string> timed(SqlAutoUpdateReport& report, const char* key, Step step) {
  const auto phase = Clock::now();
  std::optional<std::string> reason = step();
  report.timings_ms[key] = elapsed_ms(phase);
  return reason;
}

// The writer lock when the artifact folder exists. Without the folder there
// is nothing to read: a reindex takes the lock itself, and a pass that only
// reports leaves no folder behind.
support::Result<std::optional<sql_index::WriterLock>> lock_existing_artifacts(const fs::path& artifact_root) {
  std::optional<sql_index::WriterLock> lock;
  std::error_code ec;
  if (fs::is_directory(artifact_root, ec)) {
    QUOR_TRY(sql_index::WriterLock held, sql_index::lock_writer(artifact_root));
    lock.emplace(std::move(held));
  }
  return lock;
}

// What reading the index and the tree found: a reason to reindex, or
// none when the edits can be patched; `writer_in_flight` when another
// writer is mid-write and the report is already complete.
struct Detection {
  std::optional<std::string> reason;
  bool writer_in_flight = false;
};

support::Result<Detection> detect_changes(SqlAutoUpdateReport& report, const fs::path& repo_root,
                                          const fs::path& artifact_root, const fs::path& db_path,
                                          const SqlAutoUpdateOptions& options, Clock::time_point pass_start) {
  namespace artifacts = sql_index::artifacts;
  Detection found;
  const auto phase = Clock::now();
  auto summary = artifacts::read_summary(artifact_root);
  if (std::optional<long> writer = other_live_writer(summary)) {
    // A write in flight, not a stale index: this pass has nothing to do.
    report.warnings.push_back(std::string(artifacts::kWriteInProgressPrefix) + std::to_string(*writer));
    report.timings_ms["totalMs"] = elapsed_ms(pass_start);
    report.basis.freshness = artifacts::freshness_from_summary(*summary);
    report.basis.artifact_hashes = artifacts::artifact_hashes(artifact_root);
    report.mode = "noop";
    found.writer_in_flight = true;
    return found;
  }
  QUOR_TRY(IndexScan scan, scan_index(repo_root, db_path, summary, options.max_files));
  found.reason = std::move(scan.reason);
  report.scanned_file_count = scan.records.size();
  report.timings_ms["scanIndexedFilesMs"] = elapsed_ms(phase);
  if (!found.reason) {
    found.reason = timed(report, "detectChangedFilesMs",
                         [&] { return detect_changed_files(report, scan.records, repo_root, options); });
  }
  if (!found.reason) {
    found.reason = timed(report, "detectNewFilesMs",
                         [&] { return detect_new_files(report, scan.records, repo_root, artifact_root, options); });
  }
  return found;
}

}  // namespace

support::Result<SqlAutoUpdateReport> auto_update_sql(const fs::path& repo_root_in, const fs::path& artifact_root,
                                                     const SqlAutoUpdateOptions& options,
                                                     const DerivedReportMaterializers& materializers) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  const auto pass_start = Clock::now();
  SqlAutoUpdateReport report;
  report.poll_interval_ms = options.poll_interval_ms;
  report.max_changes = options.max_changes;

  QUOR_TRY(const fs::path repo_root, graph::canonical_repo_folder(repo_root_in));
  // The pass decides and acts under the writer lock, so that what it reads
  // is what the last writer committed and summarized.
  QUOR_TRY(std::optional<sql_index::WriterLock> lock, lock_existing_artifacts(artifact_root));
  const fs::path db_path = artifact_root / sql_index::artifacts::kSqliteFile;

  std::optional<std::string> reason;
  std::error_code ec;
  // Any failure to read the database file's metadata means no index.
  (void)fs::status(db_path, ec);
  if (ec) reason = "sqlite_missing";

  if (!reason) {
    QUOR_TRY(Detection found, detect_changes(report, repo_root, artifact_root, db_path, options, pass_start));
    if (found.writer_in_flight) return report;
    reason = std::move(found.reason);
  }
  if (!reason) {
    reason = timed(report, "patchFilesMs", [&] {
      return patch_changed_files(report, repo_root, artifact_root, options, materializers);
    });
  }

  report.reindex_reason = reason;
  report.reindex_triggered = reason.has_value() && options.reindex_on_surface_change;
  if (reason) QUOR_TRY_STATUS(act_on_reason(report, *reason, repo_root, artifact_root, options, materializers));
  report.timings_ms["totalMs"] = elapsed_ms(pass_start);

  finish_report(report, reason, artifact_root, options);
  return report;
}

}  // namespace index_build
