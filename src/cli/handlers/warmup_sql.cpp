// `warmup-sql`: materializes deferred edge ranks and symbol terms and prints
// the warm-up receipt. No flag warms the edge ranks alone.
#include "cli/handlers.h"
#include "index_build/warmup.h"

namespace cli {

support::Result<support::json::Value> handle_warmup_sql(const Invocation& inv) {
  const auto& a = args<WarmupSql>(inv);
  const bool edge_ranks = a.edge_ranks || !a.symbol_terms;
  QUOR_TRY(auto receipt, index_build::warm_sql_derived(a.repo, *inv.artifact_root, edge_ranks, a.symbol_terms));
  // With --candidates the dead-code and reuse candidate queries would be run
  // here for their side effect (results and errors discarded); no candidate
  // analysis is linked into this build yet, so there is nothing to call.
  return index_build::to_json(receipt);
}

}  // namespace cli
