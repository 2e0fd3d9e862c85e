// Auto-update and reindex. A pass reads the stored file records once,
// compares each with one stat (content is read only when size or time
// moved), lists the repository with the build's own scan so that "new"
// means "the build would index it", and patches file by file until a
// reason for a full rebuild turns up. Paths on disk that the build would
// skip (size, binary probe, unreadable or invalid UTF-8 content) are
// tested only when they have no record, so unchanged files still cost a
// single stat and a skipped file is not found "new" on every pass.
//
// A pass holds no state: the summary's "stale" mark is the memory of an
// unfinished update. The database connection of the scan is closed before
// the patches, which open their own.
#include "index_build/auto_update.h"

#include <chrono>
#include <map>
#include <system_error>
#include <unordered_set>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "index_build/file_projection.h"
#include "index_build/freshness.h"
#include "index_build/options.h"
#include "index_build/parse_phase.h"
#include "index_build/pipeline.h"
#include "index_build/work_counters.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"
#include "support/text.h"

namespace index_build {

namespace fs = std::filesystem;
namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

// The build's candidates by repository-relative path.
std::map<std::string, graph::FileCandidate> build_candidates(const fs::path& repo_root, std::uint64_t max_files,
                                                             std::vector<std::string>& warnings) {
  std::vector<std::string> scan_warnings;
  graph::FileCandidateScan scan = graph::collect_file_candidates(repo_root, max_files, scan_warnings);
  std::vector<graph::FileCandidate> candidates = std::move(scan.candidates);
  append_path_only_candidates(scan, repo_root, max_files, candidates);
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
  return !projection_for_candidate_with_counters(repo_root, candidate, skip, counters, workspace::SqlResidencyOptions{})
              .has_value();
}

std::string error_text(const support::Error& e) { return e.message; }

}  // namespace

json::Value to_json(const SqlAutoUpdateReport& r) {
  json::Value v = json::Value::object();
  v.set("op", r.op);
  v.set("mode", r.mode);
  v.set("pollIntervalMs", r.poll_interval_ms);
  v.set("scannedFileCount", r.scanned_file_count);
  v.set("stalePaths", json::array_of(r.stale_paths));
  if (!r.new_paths.empty()) v.set("newPaths", json::array_of(r.new_paths));
  if (!r.deleted_paths.empty()) v.set("deletedPaths", json::array_of(r.deleted_paths));
  v.set("patchedPaths", json::array_of(r.patched_paths));
  v.set("failedPaths", json::array_of(r.failed_paths));
  v.set("patchCount", r.patch_count);
  v.set("maxChanges", r.max_changes);
  v.set("reindexTriggered", r.reindex_triggered);
  if (r.reindex_reason) v.set("reindexReason", *r.reindex_reason);
  if (r.reindex_duration_ms) v.set("reindexDurationMs", *r.reindex_duration_ms);
  v.set("freshness", sql_index::to_json(r.freshness));
  v.set("artifactHashes", sql_index::to_json(r.artifact_hashes));
  v.set("sourceWrites", r.source_writes);
  v.set("localArtifactWrites", r.local_artifact_writes);
  if (!r.patches.empty()) v.set("patches", json::array_of(r.patches));
  if (!r.timings_ms.empty()) v.set("timingsMs", sql_index::timing_map_value(r.timings_ms));
  v.set("warnings", json::array_of(r.warnings));
  return v;
}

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

support::Result<SqlAutoUpdateReport> auto_update_sql(const fs::path& repo_root_in, const fs::path& artifact_root,
                                                     const SqlAutoUpdateOptions& options,
                                                     const DerivedReportMaterializers& materializers) {
  namespace artifacts = sql_index::artifacts;
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  const auto pass_start = Clock::now();
  SqlAutoUpdateReport report;
  report.poll_interval_ms = options.poll_interval_ms;
  report.max_changes = options.max_changes;
  std::optional<std::string> reason;

  std::error_code ec;
  const fs::path repo_root = fs::canonical(repo_root_in, ec);
  if (ec) return support::Error::from_errno(ec.value());
  const fs::path db_path = artifact_root / artifacts::kSqliteFile;

  // Any failure to read the database file's metadata means no index.
  (void)fs::status(db_path, ec);
  if (ec) reason = "sqlite_missing";

  if (!reason) {
    auto phase = Clock::now();
    QUOR_TRY(sql_index::Connection connection, sql_index::Connection::open(db_path, sql_index::OpenMode::create));
    // The scan writes nothing but idempotent schema statements: no syncs.
    QUOR_TRY_STATUS(connection.exec("PRAGMA synchronous = OFF;"));
    QUOR_TRY_STATUS(sql_index::schema::apply_schema_with_mode(connection, false));
    QUOR_TRY(std::vector<IndexedFileRecord> records, indexed_file_records(connection, options.max_files));
    report.scanned_file_count = records.size();
    if (auto summary = artifacts::read_summary(artifact_root); summary.ok() && summary->index_freshness == "stale") {
      reason = "summary_stale";
    }
    report.timings_ms["scanIndexedFilesMs"] = elapsed_ms(phase);

    if (!reason) {
      phase = Clock::now();
      for (const IndexedFileRecord& record : records) {
        const fs::path joined = repo_root / record.path;
        auto fingerprint = graph::file_fingerprint(joined);
        if (!fingerprint.ok()) {
          if (fingerprint.error().kind == support::ErrorKind::not_found) {
            report.deleted_paths.push_back(record.path);
            reason = "indexed_file_missing:" + record.path;
            break;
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
        if (indexed_language(joined) != record.language) {
          reason = "language_changed:" + record.path;
          break;
        }
        auto content = graph::read_file_bytes(joined);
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
          reason = "max_changes_exceeded:" + std::to_string(options.max_changes);
          break;
        }
      }
      report.timings_ms["detectChangedFilesMs"] = elapsed_ms(phase);
    }

    if (!reason) {
      phase = Clock::now();
      std::unordered_set<std::string> recorded;
      recorded.reserve(records.size());
      for (const IndexedFileRecord& record : records) recorded.insert(record.path);
      const ParseSkipOptions skip = parse_skip_options_from_env();
      for (const auto& [path, candidate] : build_candidates(repo_root, options.max_files, report.warnings)) {
        if (recorded.count(path) || build_skips(repo_root, candidate, skip)) continue;
        report.new_paths.push_back(path);
        if (report.stale_paths.size() + report.new_paths.size() > options.max_changes) {
          reason = "max_changes_exceeded:" + std::to_string(options.max_changes);
          break;
        }
      }
      report.timings_ms["detectNewFilesMs"] = elapsed_ms(phase);
    }
  }  // the scan's connection is closed here

  if (!reason) {
    const auto phase = Clock::now();
    std::vector<std::string> queue = report.stale_paths;
    queue.insert(queue.end(), report.new_paths.begin(), report.new_paths.end());
    for (const std::string& path : queue) {
      auto patched = patch_file_sql(repo_root, artifact_root, path, options.max_files, materializers);
      if (!patched.ok()) {
        report.failed_paths.push_back(path);
        reason = "patch_failed:" + path + ":" + error_text(patched.error());
        break;
      }
      const bool full_resolve = patched->requires_full_resolve;
      std::string patched_path = patched->path;
      report.patches.push_back(std::move(*patched));
      if (full_resolve) {
        reason = "patch_requires_full_resolve:" + patched_path;
        break;
      }
    }
    report.timings_ms["patchFilesMs"] = elapsed_ms(phase);
  }

  report.reindex_reason = reason;
  report.reindex_triggered = reason.has_value() && options.reindex_on_surface_change;
  if (report.reindex_triggered) {
    const auto phase = Clock::now();
    QUOR_TRY(sql_index::SqlSummary rebuilt,
             index_sql_with_options(repo_root, artifact_root, options.max_files, reindex_options(),
                                    materializers));
    (void)rebuilt;
    report.timings_ms["reindexMs"] = elapsed_ms(phase);
    report.reindex_duration_ms = report.timings_ms["reindexMs"];
  } else if (reason) {
    if (auto marked = artifacts::mark_summary_stale(artifact_root, *reason); !marked.ok()) {
      report.warnings.push_back("auto_update_mark_stale_failed:" + error_text(marked.error()));
    }
  }
  report.timings_ms["totalMs"] = elapsed_ms(pass_start);

  const bool summary_freshness = !reason || options.reindex_on_surface_change;
  if (auto summary = artifacts::read_summary(artifact_root); summary.ok()) {
    report.freshness.source_epoch_hash = summary->source_epoch_hash;
    report.freshness.index_freshness = summary_freshness ? summary->index_freshness : "stale";
  } else {
    report.freshness.index_freshness = summary_freshness ? "unknown" : "stale";
  }
  report.artifact_hashes = artifacts::artifact_hashes(artifact_root);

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
  return report;
}

}  // namespace index_build
