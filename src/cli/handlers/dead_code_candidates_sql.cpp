// `dead-code-candidates-sql`: the ranked dead-code candidates, on a runtime
// of its own for the call.
#include "cli/handlers.h"
#include "dead_code/candidate_queries.h"
#include "query/runtime.h"
#include "query/status.h"

namespace cli {

support::Result<support::json::Value> handle_dead_code_candidates_sql(const Invocation& inv) {
  const auto& a = args<DeadCodeCandidatesSql>(inv);
  query::SqlQueryRuntime runtime;
  // The repository check's read of summary.json is the query's own.
  QUOR_TRY_STATUS(query::require_index_of_repo(runtime, *inv.artifact_root, a.repo));
  auto report = [&] {
    return dead_code::candidate_queries::dead_code_candidates_sql_with_runtime(
        *inv.artifact_root, a.candidate_kind, a.path_prefix, a.exclude_external_corpus, a.limit, runtime);
  }();
  if (!report.ok()) return std::move(report).error();
  return sql_index::to_json(std::move(report).value());
}

}  // namespace cli
