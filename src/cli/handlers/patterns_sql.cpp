// `patterns-sql`: stored code patterns and template seeds.
#include "cli/handlers.h"
#include "workspace/workspace_patterns.h"

namespace cli {

// Takes the artifact root from the parsed record, not from `inv.artifact_root`, which
// `run_command` fills only for dispatch entries whose `root` is set.
support::Result<support::json::Value> handle_patterns_sql(const Invocation& inv) {
  const auto& a = args<PatternsSql>(inv);
  auto scope = workspace::workspace_query_scope_from_option(a.scope);
  QUOR_TRY(auto report, workspace::patterns_sql(a.artifact_root, a.set, a.pattern_kind, a.query, a.limit, scope));
  return workspace::to_json(report);
}

}  // namespace cli
