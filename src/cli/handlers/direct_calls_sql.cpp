// `callers-sql` and `callees-sql`: the one-hop callers or callees of a node
// found by query or stable key.
#include "cli/handlers.h"
#include "query/status.h"
#include "query/direct_calls.h"

namespace cli {

namespace {

template <class Args>
support::Result<support::json::Value> handle_direct_calls(const Invocation& inv, std::string_view direction,
                                                          bool callees) {
  const auto& a = args<Args>(inv);
  QUOR_TRY_STATUS(query::require_index_of_repo(*inv.artifact_root, a.repo));
  QUOR_TRY(auto report,
           query::direct_calls_sql(*inv.artifact_root, direction, a.query, a.stable_key, callees, a.limit));
  return query::to_json(report);
}

}  // namespace

support::Result<support::json::Value> handle_callers_sql(const Invocation& inv) {
  return handle_direct_calls<CallersSql>(inv, "callers", /*callees=*/false);
}

support::Result<support::json::Value> handle_callees_sql(const Invocation& inv) {
  return handle_direct_calls<CalleesSql>(inv, "callees", /*callees=*/true);
}

}  // namespace cli
