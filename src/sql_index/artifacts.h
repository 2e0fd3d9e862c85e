// The artifact files of an index: summary.json and snapshot.json (written,
// read back, marked stale), the digests every answer repeats, the row counts
// and the derived-report state the summary reports.
//
// Database failures come back as "sqlite error: {message}" (sql_error);
// operating-system errors pass through unchanged. Every file is replaced
// whole by an atomic rename: a failed write leaves the previous file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/kill_switch.h"
#include "sql_index/receipts.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/result.h"

namespace sql_index::artifacts {

inline constexpr const char* kSummaryFile = "summary.json";
inline constexpr const char* kSnapshotFile = "snapshot.json";
inline constexpr const char* kSqliteFile = "code-index.sqlite";

// The summary as written, with the digests of the new state: `summary` of
// the bytes written, `snapshot` and `sqlite` the hash texts given.
struct SqlSummaryWriteReceipt {
  SqlSummary summary;
  ArtifactHashes artifact_hashes;
};

// What the index build hands to the summary writer.
struct SummaryWriteInput {
  std::filesystem::path repo_root_real_path;
  std::string source_epoch_hash;
  bool complete = false;
  std::vector<std::string> warnings;
  TimingMap timings;  // stored as both `timingsMs` and `phaseTimingsMs`
  support::json::CountMap work_counters;
  SqlDerivedReportsStatus derived_reports;
  CountReceipt counts;
  std::string snapshot_hash;  // digest or "not-written"
  std::string sqlite_hash;    // digest, source-epoch summary digest or "deferred"
  std::string sqlite_hash_policy = "full";
  std::string sqlite_hash_status = "complete";
  std::optional<SqlMemoryPressureReport> memory_pressure;
  bool durable = true;
  // Written as "stale" with "auto_update_reindex_required:{reason}" when set.
  std::optional<std::string> stale_reason;
};

// ---- reading ---------------------------------------------------------------

// summary.json of the artifact root. A missing file is not found "no index
// at {artifact root} (run index-sql): {e}"; other read errors name the file,
// "{artifact root}/summary.json: {e}"; text that is not a summary gives
// invalid data "invalid sql summary json at {path}: {reader message}".
support::Result<SqlSummary> read_summary(const std::filesystem::path& artifact_root);

// code-index.sqlite of the artifact root exists and holds something. A
// missing file, or an empty one that an earlier open left behind (with no
// write-ahead log that could hold its pages), is not found "no index at
// {artifact root} (run index-sql): {database}: {e}"; a file that cannot be
// looked at gives that error with its path. Nothing is created.
support::Status require_index_database(const std::filesystem::path& artifact_root);

// The bytes of summary.json (read by the caller from `path`) as a summary,
// with the errors of `read_summary` for text that is not one.
support::Result<SqlSummary> parse_summary(const std::filesystem::path& path, std::string_view text);

// `parse_summary` for the queries, which never read the build's timings and
// work counters: those maps are checked, not kept (left empty), so the other
// fields and every error are `parse_summary`'s.
support::Result<SqlSummary> parse_summary_for_queries(const std::filesystem::path& path, std::string_view text);

// "sha256:" + hex digest of the whole file; the read error otherwise.
support::Result<std::string> hash_file(const std::filesystem::path& path);

// Digests of the three files as they are on disk; a file that cannot be
// read is left out. The write-ahead log is not included.
ArtifactHashes artifact_hashes(const std::filesystem::path& artifact_root);

// `summary` hashed from disk (left out when unreadable); `snapshot` and
// `sqlite` copied from the summary without reading the database.
ArtifactHashes artifact_hashes_from_summary(const std::filesystem::path& artifact_root, const SqlSummary& summary);

// The same, with `summary` hashed from the bytes it was parsed from.
ArtifactHashes artifact_hashes_from_summary_bytes(std::string_view summary_bytes, const SqlSummary& summary);

// The receipt an answer computed from `summary` states.
FreshnessReceipt freshness_from_summary(const SqlSummary& summary);

// The newest row of source_epochs: the largest indexed_at_ms, of rows
// stamped in the same millisecond the larger rowid (the epoch id). Every
// reader of the stored epoch goes through it, so they all name the same row;
// the writer stamps each new row after every stored one.
struct StoredSourceEpoch {
  std::int64_t epoch_id = 0;
  std::optional<std::string> hash;
  std::optional<std::string> repo_root_real_path;
};
support::Result<std::optional<StoredSourceEpoch>> newest_source_epoch(Connection& connection);

// The newest source epoch the database holds: the graph its rows belong to.
// Nothing when it holds none.
support::Result<std::optional<std::string>> stored_source_epoch(Connection& connection);

// Whether an answer read beside `summary` must name the stored epoch: only
// a summary that is not fresh may lag behind the graph (a writer between
// its commit and its summary, or killed there); a fresh one is held to the
// stored epoch by the damage check of every connection a query opens.
inline bool summary_may_lag(const SqlSummary& summary) { return summary.index_freshness != "fresh"; }

// The receipt of an answer whose rows were read through `connection`: the
// summary's, or, where the summary may lag and the database holds another
// epoch, that epoch, still "stale". Reads nothing for a fresh summary; a
// database that cannot be read leaves the summary's receipt.
FreshnessReceipt freshness_of_rows(Connection& connection, const SqlSummary& summary);

// ---- writing ---------------------------------------------------------------

// Builds the summary (kind, producer, readiness "ready"/"truncated" by
// `complete`, freshness "fresh", capabilities, limits, category counts from
// the work counters) and writes it, durably as asked.
support::Result<SqlSummaryWriteReceipt> write_summary_with_counts_and_hashes_inner(
    const std::filesystem::path& artifact_root, SummaryWriteInput input);

// The single-file patch's summary: derived-report state read from the
// connection, no work counters, hash policy "full"/"complete", no memory
// report, not forced to stable storage.
support::Result<SqlSummaryWriteReceipt> write_summary_with_known_counts_and_hashes_relaxed(
    Connection& connection, const std::filesystem::path& artifact_root,
    const std::filesystem::path& repo_root_real_path, std::string source_epoch_hash, bool complete,
    std::vector<std::string> warnings, TimingMap timings, std::string snapshot_hash, std::string sqlite_hash,
    CountReceipt counts, std::optional<std::string> stale_reason = std::nullopt);

// Rewrites summary.json with readiness and freshness "stale" and the warning
// "auto_update_reindex_required:{reason}" (added once). Fails without
// writing when the summary cannot be read.
support::Result<SqlSummary> mark_summary_stale(const std::filesystem::path& artifact_root, std::string_view reason);

// The warning a writer leaves while its commit over the database is not yet
// described by the summary: "index_write_in_progress:{pid}".
inline constexpr std::string_view kWriteInProgressPrefix = "index_write_in_progress:";
// Marks an existing summary stale, durably unless told otherwise, with this
// process's write-in-progress warning and its derived reports deferred
// (no markers), and returns the summary as it was.
// Nothing to do (nothing returned) when there is no readable summary; a
// failed write is returned.
support::Result<std::optional<SqlSummary>> mark_summary_write_in_progress(const std::filesystem::path& artifact_root,
                                                                          bool durable = true);
// Writes back, durably, the summary a write that did not commit had marked.
support::Status restore_summary(const std::filesystem::path& artifact_root, const SqlSummary& summary);
// The process named by a write-in-progress warning of the summary, if any.
std::optional<long> write_in_progress_pid(const SqlSummary& summary);
// "artifacts_belong_to_other_repo:{recorded root}" when the summary was
// written for another repository than `repo_root` (compared canonicalized
// when the path exists).
std::optional<std::string> other_repo_mismatch(const SqlSummary& summary, const std::filesystem::path& repo_root);
// The mismatch above as an error that names the index's folder and the
// command that indexes `repo_root`; ok for the summary of `repo_root`.
support::Status require_summary_of_repo(const SqlSummary& summary, const std::filesystem::path& artifact_root,
                                        const std::filesystem::path& repo_root);

// Whether `warning` is a write-in-progress mark (a summary written anew
// drops them).
bool is_write_in_progress_warning(std::string_view warning);

// Writes snapshot.json from the `files` table (by path) durably; returns the
// digest of the bytes written.
support::Result<std::string> write_snapshot(Connection& connection, const std::filesystem::path& artifact_root,
                                            const std::filesystem::path& repo_root_real_path,
                                            std::string_view source_epoch_hash, std::uint64_t max_files,
                                            bool complete);

// The "full" database digest: checkpoints the write-ahead log into the main
// file (TRUNCATE) and hashes code-index.sqlite, so the digest describes the
// committed data. A checkpoint that cannot complete (another connection
// holds the log) fails instead of hashing a stale main file.
support::Result<std::string> full_sqlite_hash(Connection& connection, const std::filesystem::path& artifact_root);

// ---- store facts -----------------------------------------------------------

support::Result<CountReceipt> count_receipt(Connection& connection);
support::Result<support::json::CountMap> edge_counts_by_kind(Connection& connection);
// The eight artifact_metadata keys; a missing row reads "unknown" (statuses)
// or "" (epochs).
support::Result<SqlDerivedReportsStatus> derived_reports_status(Connection& connection);
support::Result<std::optional<std::string>> artifact_metadata_value(Connection& connection, std::string_view key);
// Whether the metadata key already names this source epoch.
support::Result<bool> metadata_names_epoch(Connection& connection, std::string_view key,
                                           std::string_view source_epoch_hash);
// The hash of one source epoch; an unknown epoch fails as "Query returned
// no rows".
support::Result<std::string> source_epoch_hash_of(Connection& connection, std::int64_t epoch_id);

// The digest standing in for the database's under "source-epoch-summary".
std::string source_epoch_summary_hash(std::string_view source_epoch_hash, bool complete,
                                      const SqlDerivedReportsStatus& derived, const CountReceipt& counts,
                                      std::string_view snapshot_hash);

// Files per role, surface and service surface from the build's counters
// ("fileRoleSource" 3 -> fileRoles {"source": 3}); zero counts skipped.
SqlCategoryCounts category_counts_from_work_counters(const support::json::CountMap& work_counters);

}  // namespace sql_index::artifacts
