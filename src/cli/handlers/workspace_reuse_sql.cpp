// `workspace-reuse-sql`: shapes several members define each on their own,
// optionally kept as code patterns.
#include "cli/handlers.h"
#include "workspace/workspace_mining.h"

namespace cli {

support::Result<support::json::Value> handle_workspace_reuse_sql(const Invocation& inv) {
  const auto& a = args<WorkspaceReuseSql>(inv);
  auto scope = workspace::workspace_query_scope_from_option(a.scope);
  QUOR_TRY(auto report, workspace::workspace_reuse_sql(a.artifact_root, a.set, a.limit, scope, a.write_patterns));
  return workspace::to_json(report);
}

}  // namespace cli
