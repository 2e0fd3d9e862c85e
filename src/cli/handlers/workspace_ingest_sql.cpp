// `workspace-ingest-sql`: build the shards of an index set's members.
#include "cli/handlers.h"
#include "workspace/workspace.h"

namespace cli {

support::Result<support::json::Value> handle_workspace_ingest_sql(const Invocation& inv) {
  const auto& a = args<WorkspaceIngestSql>(inv);
  QUOR_TRY(auto report, workspace::workspace_ingest_member_sql(a.artifact_root, a.set, a.member, a.refresh,
                                                               a.max_files));
  return workspace::to_json(report);
}

}  // namespace cli
