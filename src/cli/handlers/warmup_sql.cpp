// `warmup-sql`: materializes deferred edge ranks and symbol terms and prints
// the warm-up receipt. No flag warms the edge ranks alone.
#include "cli/handlers.h"
#include "dead_code/candidate_queries.h"
#include "reuse/reuse_opportunity_query.h"
#include "index_build/warmup.h"

namespace cli {

support::Result<support::json::Value> handle_warmup_sql(const Invocation& inv) {
  const auto& a = args<WarmupSql>(inv);
  const bool edge_ranks = a.edge_ranks || !a.symbol_terms;
  QUOR_TRY(auto receipt, index_build::warm_sql_derived(a.repo, *inv.artifact_root, edge_ranks, a.symbol_terms));
  if (a.candidates) {
    // Run for their side effect of materializing the candidates of the
    // current epoch; reports and errors are discarded.
    (void)dead_code::candidate_queries::dead_code_candidates_sql_scoped(*inv.artifact_root, std::nullopt,
                                                                       std::nullopt, false, 50);
    (void)reuse::reuse_opportunity_query::reuse_opportunity_candidates_sql_scoped(
        *inv.artifact_root, std::nullopt, std::nullopt, std::nullopt, false, 50);
  }
  return index_build::to_json(receipt);
}

}  // namespace cli
