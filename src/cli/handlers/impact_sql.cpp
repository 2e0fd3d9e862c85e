// `impact-sql`: the impact of a change to files or graph nodes.
#include "cli/handlers.h"
#include "query/status.h"
#include "query/impact.h"

namespace cli {

support::Result<support::json::Value> handle_impact_sql(const Invocation& inv) {
  const auto& a = args<ImpactSql>(inv);
  QUOR_TRY_STATUS(query::require_index_of_repo(*inv.artifact_root, a.repo));
  QUOR_TRY(auto report, query::impact_sql(*inv.artifact_root, a.changed_path, a.stable_key, a.depth, a.fanout,
                                          a.max_paths, a.max_results));
  return query::to_json(report);
}

}  // namespace cli
