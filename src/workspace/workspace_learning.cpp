// Recording activity from outside the daemon.
//
// One call writes at most one repository row, one file residency upsert and
// one event, each statement on its own, then refreshes the scores so the
// next pass, search or rerank sees the activity at once. Lookups that fail
// count as "not found"; writes that fail become warnings, so a caller's
// report always says what landed. The residency scores never go below 0.0
// (the event keeps the weight as given).
#include "workspace/workspace_learning.h"

#include <algorithm>
#include <cmath>

#include "sql_index/kill_switch.h"
#include "workspace/residency.h"
#include "workspace/residency_activity.h"

namespace workspace {

namespace json = support::json;

namespace {

constexpr std::uint64_t kScoreRowLimit = 1000;

// SQLite's own text of an error ("sqlite error: {e}" gives {e}).
std::string sqlite_text(const support::Error& error) {
  constexpr std::string_view kPrefix = "sqlite error: ";
  std::string_view m = error.message;
  if (m.starts_with(kPrefix)) m.remove_prefix(kPrefix.size());
  return std::string(m);
}

// The weight as a residency score: at least 0.0, NaN as 0.0, infinity as
// 1.0 like every non-finite score.
double residency_score(double weight) {
  if (std::isnan(weight)) return 0.0;
  if (std::isinf(weight)) return weight > 0 ? 1.0 : 0.0;
  return std::max(weight, 0.0);
}

}  // namespace

json::Value to_json(const SqlRecordActivityReport& r) {
  json::Value v = json::Value::object();
  v.set("op", r.op);
  v.set("eventKind", r.event_kind);
  v.set("recorded", r.recorded);
  if (r.repo_key) v.set("repoKey", *r.repo_key);
  if (r.path) v.set("path", *r.path);
  v.set("sourceWrites", r.source_writes);
  v.set("localArtifactWrites", r.local_artifact_writes);
  v.set("materializedScoreRows", r.materialized_score_rows);
  v.set("materializedResidencyRows", r.materialized_residency_rows);
  v.set("warnings", json::array_of(r.warnings));
  return v;
}

SqlActivityPath split_activity_path(std::string_view path) {
  std::size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon < 2) return {std::string(path), std::nullopt};
  std::string_view rest = path.substr(colon + 1);
  if (rest.starts_with('/')) return {std::string(path), std::nullopt};
  return {std::string(rest), std::string(path.substr(0, colon))};
}

support::Status record_activity_on(sql_index::Connection& connection, const SqlRecordActivityInput& input,
                                   SqlRecordActivityReport& report) {
  std::optional<SqlActivityPath> path;
  if (input.path) path = split_activity_path(*input.path);
  std::optional<std::string> repo_key = input.repo_key;
  if (!repo_key && path) repo_key = path->namespace_key;

  std::optional<std::int64_t> repo_id;
  if (repo_key) {
    auto found = repo_id_for_key(connection, *repo_key);
    if (found) repo_id = *found;
  }
  // A namespaced path names a file of another repository, which the home
  // `files` table does not hold: it must not promote or re-own the home
  // file of the same relative path.
  std::optional<std::int64_t> file_id;
  if (path && !path->namespace_key) {
    // No row fails like any other error: both mean "not found".
    auto found = connection.query_int64("SELECT file_id FROM files WHERE path = ?1", path->path);
    if (found) file_id = *found;
  }

  std::int64_t now = current_ms_i64();
  double score = residency_score(input.weight);
  if (file_id && !repo_id) {
    std::string key = repo_key.value_or("local");
    auto inserted = connection.execute(
        "INSERT INTO repo_residency( repo_key, path_prefix, corpus_role, tier, activity_score, last_hit_ms, "
        "last_scored_ms, updated_at_ms, created_at_ms ) VALUES (?1, ?1, 'workspace', 'hot', ?2, ?3, ?3, ?3, ?3) "
        "ON CONFLICT(repo_key) DO UPDATE SET activity_score = MAX(repo_residency.activity_score, "
        "excluded.activity_score), last_hit_ms = COALESCE(excluded.last_hit_ms, repo_residency.last_hit_ms), "
        "last_scored_ms = excluded.last_scored_ms, updated_at_ms = excluded.updated_at_ms",
        key, score, now);
    if (!inserted) {
      report.warnings.push_back("repo_residency_upsert_failed:" + sqlite_text(inserted.error()));
    } else {
      QUOR_TRY(repo_id, repo_id_for_key(connection, key));
    }
  }
  if (file_id) {
    auto promoted = connection.execute(
        "INSERT INTO file_residency( file_id, repo_id, tier, materialization, activity_score, hit_count, "
        "last_hit_ms, updated_at_ms ) VALUES (?1, ?2, 'hot', 'full', ?3, 0, ?4, ?4) ON CONFLICT(file_id) DO UPDATE "
        "SET repo_id = COALESCE(excluded.repo_id, file_residency.repo_id), tier = CASE WHEN file_residency.tier = "
        "'cold' THEN 'warm' ELSE file_residency.tier END, materialization = CASE WHEN "
        "file_residency.materialization = 'path_only' THEN 'symbols_only' ELSE file_residency.materialization END, "
        "activity_score = MAX(file_residency.activity_score, excluded.activity_score), last_hit_ms = "
        "excluded.last_hit_ms, updated_at_ms = excluded.updated_at_ms",
        *file_id, repo_id, score, now);
    if (!promoted) report.warnings.push_back("file_residency_upsert_failed:" + sqlite_text(promoted.error()));
  }

  SqlActivityEventInput event;
  event.actor_kind = "agent";
  event.repo_id = repo_id;
  event.file_id = file_id;
  event.event_kind = input.event_kind;
  event.weight = input.weight;
  event.source_tool = input.source_tool;
  event.success = input.success;
  if (path) {
    json::Value metadata = json::Value::object();
    metadata.set("path", path->path);
    event.metadata_json = json::to_compact(metadata);
  }
  support::Status recorded = record_activity_event(connection, event);
  if (recorded) {
    report.recorded = true;
  } else {
    report.warnings.push_back("record_failed: " + sqlite_text(recorded.error()));
  }
  return {};
}

support::Result<SqlRecordActivityReport> record_activity_sql(const std::filesystem::path& artifact_root,
                                                             const SqlRecordActivityInput& input) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  SqlRecordActivityReport report;
  report.event_kind = input.event_kind;
  report.repo_key = input.repo_key;
  report.path = input.path;
  QUOR_TRY(sql_index::Connection connection, open_home_index(artifact_root));
  QUOR_TRY_STATUS(record_activity_on(connection, input, report));
  if (report.recorded) {
    auto written = materialize_activity_scores(connection, kScoreRowLimit);
    if (written) {
      report.materialized_score_rows = written->score_rows;
      report.materialized_residency_rows = written->residency_rows;
    } else {
      report.warnings.push_back("activity_materialize_failed:" + sqlite_text(written.error()));
    }
  }
  return report;
}

}  // namespace workspace
