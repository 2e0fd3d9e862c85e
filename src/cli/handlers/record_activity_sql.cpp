// `record-activity-sql`: record one activity event against the home code
// index and refresh the activity scores.
#include "cli/handlers.h"
#include "workspace/workspace_learning.h"

namespace cli {

support::Result<support::json::Value> handle_record_activity_sql(const Invocation& inv) {
  const auto& a = args<RecordActivitySql>(inv);
  workspace::SqlRecordActivityInput input;
  input.event_kind = a.event_kind;
  input.source_tool = a.source_tool;
  input.repo_key = a.repo_key;
  input.path = a.path;
  input.success = a.success;
  input.weight = a.weight;
  QUOR_TRY(auto report, workspace::record_activity_sql(a.artifact_root, input));
  return workspace::to_json(report);
}

}  // namespace cli
