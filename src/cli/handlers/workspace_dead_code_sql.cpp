// `workspace-dead-code-sql`: each member's dead-code candidates weighed
// against the other members' imports.
#include "cli/handlers.h"
#include "workspace/workspace_mining.h"

namespace cli {

support::Result<support::json::Value> handle_workspace_dead_code_sql(const Invocation& inv) {
  const auto& a = args<WorkspaceDeadCodeSql>(inv);
  auto scope = workspace::workspace_query_scope_from_option(a.scope);
  QUOR_TRY(auto report,
           workspace::workspace_dead_code_sql(a.artifact_root, a.set, a.candidate_kind, a.limit, scope));
  return workspace::to_json(report);
}

}  // namespace cli
