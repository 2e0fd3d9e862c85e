// `callers-sql`: the one-hop callers of a node found by query or stable key.
#include "cli/handlers.h"
#include "query/status.h"
#include "query/direct_calls.h"

namespace cli {

support::Result<support::json::Value> handle_callers_sql(const Invocation& inv) {
  const auto& a = args<CallersSql>(inv);
  QUOR_TRY_STATUS(query::require_index_of_repo(*inv.artifact_root, a.repo));
  QUOR_TRY(auto report, query::direct_calls_sql(*inv.artifact_root, "callers", a.query, a.stable_key,
                                                /*callees=*/false, a.limit));
  return query::to_json(report);
}

}  // namespace cli
