// Activity events and the residency pass on an artifact root.
//
// An event is two inserts on the caller's connection: the event row and a
// mirror row keyed by its most specific subject, so that residency history
// can be read per node, file, pattern or repository without joins. The pass
// opens its own connection, brings the schema up to date and counts; it is
// cheap enough to run on the daemon's maintenance timer.
#include "workspace/residency_activity.h"

#include <chrono>
#include <string_view>

#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"

namespace workspace {

namespace {

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace

support::Status record_activity_event(sql_index::Connection& connection, const SqlActivityEventInput& event) {
  std::int64_t at = now_ms();
  QUOR_TRY(sql_index::Statement* insert_event,
           connection.prepare_cached("INSERT INTO activity_events( actor_kind, actor_id, task_id, repo_id, file_id, "
                                     "node_id, pattern_id, event_kind, weight, source_tool, success, latency_ms, "
                                     "metadata_json, at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                     "?12, ?13, ?14)"));
  QUOR_TRY_STATUS(insert_event->bind_all(event.actor_kind, event.actor_id, event.task_id, event.repo_id, event.file_id,
                                         event.node_id, event.pattern_id, event.event_kind, event.weight,
                                         event.source_tool, event.success, event.latency_ms, event.metadata_json, at));
  QUOR_TRY_STATUS(insert_event->run());

  std::string_view subject_type = "repo";
  std::int64_t subject_id = event.repo_id.value_or(0);
  if (event.node_id) {
    subject_type = "node";
    subject_id = *event.node_id;
  } else if (event.file_id) {
    subject_type = "file";
    subject_id = *event.file_id;
  } else if (event.pattern_id) {
    subject_type = "pattern";
    subject_id = *event.pattern_id;
  }
  QUOR_TRY(sql_index::Statement* insert_mirror,
           connection.prepare_cached("INSERT INTO residency_events( subject_type, subject_id, event_kind, weight, "
                                     "actor_kind, actor_id, task_id, repo_id, file_id, node_id, pattern_id, "
                                     "source_tool, success, latency_ms, request_id, details_json, at_ms ) VALUES (?1, "
                                     "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"));
  QUOR_TRY_STATUS(insert_mirror->bind_all(subject_type, subject_id, event.event_kind, event.weight, event.actor_kind,
                                          event.actor_id, event.task_id, event.repo_id, event.file_id, event.node_id,
                                          event.pattern_id, event.source_tool, event.success, event.latency_ms,
                                          event.task_id, event.metadata_json, at));
  return insert_mirror->run();
}

support::Result<SqlResidencyReport> residency_sql(const std::filesystem::path& artifact_root,
                                                  const SqlResidencyOptions& residency, SqlResidencyTrigger trigger) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::create));
  QUOR_TRY_STATUS(sql_index::schema::apply_schema_with_mode(connection, false));
  return maintain_resident_set(connection, {}, residency, trigger);
}

}  // namespace workspace
