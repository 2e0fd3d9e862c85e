// `replay-search-trials-sql`: recorded search trials replayed with and
// without path boosts.
#include "cli/handlers.h"
#include "workspace/workspace_learning.h"

namespace cli {

support::Result<support::json::Value> handle_replay_search_trials_sql(const Invocation& inv) {
  const auto& a = args<ReplaySearchTrialsSql>(inv);
  QUOR_TRY(auto report, workspace::replay_search_trials_sql_scoped(*inv.artifact_root, a.set, a.boost_json, a.limit));
  return workspace::to_json(report);
}

}  // namespace cli
