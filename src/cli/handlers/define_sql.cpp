// `define-sql`: definition lookup with a runtime of its own for the call.
#include "cli/handlers.h"
#include "query/status.h"
#include "query/definition.h"
#include "query/runtime.h"

namespace cli {

support::Result<support::json::Value> handle_define_sql(const Invocation& inv) {
  const auto& a = args<DefineSql>(inv);
  QUOR_TRY_STATUS(query::require_index_of_repo(*inv.artifact_root, a.repo));
  auto report = [&] {
    query::SqlQueryRuntime runtime;
    return query::define_sql_with_runtime(*inv.artifact_root, a.query, a.limit, runtime);
  }();
  if (!report.ok()) return std::move(report).error();
  return query::to_json(*report);
}

}  // namespace cli
