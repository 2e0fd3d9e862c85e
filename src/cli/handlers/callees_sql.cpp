// `callees-sql`: the one-hop callees of a node found by query or stable key.
#include "cli/handlers.h"
#include "query/status.h"
#include "query/direct_calls.h"

namespace cli {

support::Result<support::json::Value> handle_callees_sql(const Invocation& inv) {
  const auto& a = args<CalleesSql>(inv);
  QUOR_TRY_STATUS(query::require_index_of_repo(*inv.artifact_root, a.repo));
  QUOR_TRY(auto report, query::direct_calls_sql(*inv.artifact_root, "callees", a.query, a.stable_key,
                                                /*callees=*/true, a.limit));
  return query::to_json(report);
}

}  // namespace cli
