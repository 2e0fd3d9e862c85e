// `neighbors-sql`: a bounded neighbour walk from one node.
#include "cli/handlers.h"
#include "query/status.h"
#include "query/neighbors.h"
#include "residency/residency.h"

namespace cli {

support::Result<support::json::Value> handle_neighbors_sql(const Invocation& inv) {
  const auto& a = args<NeighborsSql>(inv);
  // Runs before the walk, so a failed repository check returns its error and no neighbours are
  // read.
  QUOR_TRY_STATUS(query::require_index_of_repo(*inv.artifact_root, a.repo));
  // The scope arrives as text and must convert before the query. `*scope` below is valid only
  // because an empty result ends in `internal_error`.
  auto scope = residency::traversal_scope_from_value(a.traversal_scope);
  if (!scope) internal_error("neighbors-sql", "--traversal-scope " + a.traversal_scope + " does not convert");
  QUOR_TRY(auto report, query::neighbors_sql_with_options(*inv.artifact_root, a.stable_key, a.depth, a.direction,
                                                          a.edge_kinds, a.fanout, a.max_paths, a.max_results,
                                                          a.cold_boundary_fanout, *scope));
  return query::to_json(report);
}

}  // namespace cli
