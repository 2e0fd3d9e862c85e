// `workspace-search-sql`: symbol search across an index set's members; the
// rerank runs when either rerank option is given.
#include "cli/handlers.h"
#include "workspace/workspace.h"

namespace cli {

support::Result<support::json::Value> handle_workspace_search_sql(const Invocation& inv) {
  const auto& a = args<WorkspaceSearchSql>(inv);
  auto scope = workspace::workspace_query_scope_from_option(a.scope);
  std::optional<workspace::SqlWorkspaceRerankOptions> rerank;
  if (a.workspace_rerank_beta || a.workspace_rerank_policy) {
    rerank = workspace::SqlWorkspaceRerankOptions{a.workspace_rerank_policy, a.workspace_rerank_beta};
  }
  QUOR_TRY(auto report, workspace::workspace_search_sql_with_options(a.artifact_root, a.set, a.query, a.limit, scope,
                                                                     rerank));
  return workspace::to_json(report);
}

}  // namespace cli
