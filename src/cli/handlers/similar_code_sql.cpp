// `similar-code-sql`: symbols across the index set's members that share the
// most search terms with one target symbol.
#include "cli/handlers.h"
#include "workspace/workspace_mining.h"

namespace cli {

support::Result<support::json::Value> handle_similar_code_sql(const Invocation& inv) {
  const auto& a = args<SimilarCodeSql>(inv);
  auto scope = workspace::workspace_query_scope_from_option(a.scope);
  QUOR_TRY(auto report, workspace::similar_code_sql(a.artifact_root, a.set, a.stable_key, a.query, a.limit, scope));
  return workspace::to_json(report);
}

}  // namespace cli
