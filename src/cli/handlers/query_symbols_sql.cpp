// `query-symbols-sql`: symbol search with a runtime of its own for the call.
#include "cli/handlers.h"
#include "query/runtime.h"
#include "query/symbol_search.h"

namespace cli {

support::Result<support::json::Value> handle_query_symbols_sql(const Invocation& inv) {
  const auto& a = args<QuerySymbolsSql>(inv);
  return answer_once(inv, a.repo, [&](query::SqlQueryRuntime& runtime) -> support::Result<support::json::Value> {
    QUOR_TRY(query::SqlQuerySymbolsReport report,
             query::query_symbols_sql_with_runtime(*inv.artifact_root, a.query, a.limit, runtime));
    return query::to_json(report);
  });
}

}  // namespace cli
