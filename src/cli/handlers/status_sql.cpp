// `status-sql`: readiness, freshness and counts of the index, optionally
// verified against the database.
#include "cli/handlers.h"
#include "query/status.h"

namespace cli {

support::Result<support::json::Value> handle_status_sql(const Invocation& inv) {
  const auto& a = args<StatusSql>(inv);
  QUOR_TRY(auto report, query::status_sql(*inv.artifact_root, a.verify_sqlite, a.repo));
  return query::to_json(report);
}

}  // namespace cli
