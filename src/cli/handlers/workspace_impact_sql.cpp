// `workspace-impact-sql`: the impact of changed paths across the members.
#include "cli/handlers.h"
#include "workspace/workspace_learning.h"

namespace cli {

support::Result<support::json::Value> handle_workspace_impact_sql(const Invocation& inv) {
  const auto& a = args<WorkspaceImpactSql>(inv);
  QUOR_TRY(auto report,
           workspace::workspace_impact_sql(a.artifact_root, a.set, a.changed_path, a.depth, a.max_results));
  return workspace::to_json(report);
}

}  // namespace cli
