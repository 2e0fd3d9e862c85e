// `define-sql`: definition lookup with a runtime of its own for the call.
#include "cli/handlers.h"
#include "query/definition.h"
#include "query/runtime.h"

namespace cli {

support::Result<support::json::Value> handle_define_sql(const Invocation& inv) {
  const auto& a = args<DefineSql>(inv);
  return answer_once(inv, a.repo, [&](query::SqlQueryRuntime& runtime) -> support::Result<support::json::Value> {
    QUOR_TRY(query::SqlQuerySymbolsReport report,
             query::define_sql_with_runtime(*inv.artifact_root, a.query, a.limit, runtime));
    return query::to_json(report);
  });
}

}  // namespace cli
