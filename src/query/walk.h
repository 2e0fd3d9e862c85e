// The bounded breadth-first walk of the stored code graph from one seed,
// its hits and the caps receipt that every graph report states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "query/neighbor_queries.h"
#include "query/traversal_scope.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace query {

// One reached node (or the seed itself at depth 0). Absent optionals are
// left out of the JSON form.
struct SqlNeighborHit {
  std::uint64_t depth = 0;
  std::string path;  // the node's file path, else the graph path
  std::optional<std::string> graph_path;
  std::string direction;  // "out", "in" or "seed"
  std::string stable_key;
  std::string kind;
  std::string display_name;
  std::optional<std::string> file_path;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::optional<std::string> edge_kind;
  std::optional<std::string> edge_file_path;
  std::optional<std::uint64_t> edge_start_line;
  std::optional<std::uint64_t> edge_end_line;
  std::optional<double> confidence;
  std::optional<std::string> source;
  bool operator==(const SqlNeighborHit&) const = default;
};

// Caps, truncation reasons, strategy label and counters of a graph walk
// (also of the direct-call and impact reports). Counters are left out of
// the JSON form when 0, optional texts when unset.
struct TraversalCapsReceipt {
  std::string command;
  std::uint64_t requested_depth = 0;
  std::uint64_t applied_depth = 0;
  std::uint64_t fanout = 0;
  std::uint64_t max_paths = 0;
  std::uint64_t max_results = 0;
  std::vector<std::string> edge_kinds;
  bool truncated = false;
  std::vector<std::string> truncated_by;
  std::uint64_t visited_nodes = 0;
  std::uint64_t visited_edges = 0;
  std::uint64_t emitted_results = 0;
  bool capped = false;
  std::uint64_t max_depth = 0;
  std::uint64_t returned_path_count = 0;
  std::uint64_t dropped_path_estimate = 0;
  std::string cycle_guard;
  std::optional<std::string> ranking_mode;
  std::optional<bool> edge_ranks_used_for_query;
  std::uint64_t adjacency_query_count = 0;
  std::uint64_t adjacency_rows_returned = 0;
  std::uint64_t adjacency_candidate_rows = 0;
  std::uint64_t outbound_query_count = 0;
  std::uint64_t inbound_query_count = 0;
  std::uint64_t cycle_skips = 0;
  std::optional<std::string> rankless_tie_breaker;
  std::optional<std::string> traversal_scope;
  std::uint64_t cold_nodes_skipped = 0;
  std::uint64_t cold_boundary_nodes_returned = 0;
  bool operator==(const TraversalCapsReceipt&) const = default;
};

// The receipt's constructor: truncated and capped exactly when
// `truncated_by` is not empty, maxDepth = applied depth, returnedPathCount
// = emitted results, droppedPathEstimate 1 or 0; no stats set.
TraversalCapsReceipt make_traversal_caps_receipt(std::string command, std::uint64_t requested_depth,
                                                 std::uint64_t applied_depth, std::uint64_t fanout,
                                                 std::uint64_t max_paths, std::uint64_t max_results,
                                                 std::vector<std::string> edge_kinds,
                                                 std::vector<std::string> truncated_by, std::uint64_t visited_nodes,
                                                 std::uint64_t visited_edges, std::uint64_t emitted_results,
                                                 std::string cycle_guard);

// Sets rankingMode and edgeRanksUsedForQuery (then present), the adjacency
// counters, the cycle skips and the rankless tie breaker.
TraversalCapsReceipt with_traversal_stats(TraversalCapsReceipt receipt, std::string ranking_mode,
                                          bool edge_ranks_used, const AdjacencyCounters& counters,
                                          std::uint64_t cycle_skips,
                                          std::optional<std::string> rankless_tie_breaker);

// Sets the scope name and the cold counters.
TraversalCapsReceipt with_residency_stats(TraversalCapsReceipt receipt, std::string traversal_scope,
                                          std::uint64_t cold_nodes_skipped,
                                          std::uint64_t cold_boundary_nodes_returned);

support::json::Value to_json(const SqlNeighborHit& hit);
support::json::Value to_json(const TraversalCapsReceipt& receipt);

// ---- the walk ----------------------------------------------------------------

struct RankedNeighborCacheKey {
  std::int64_t node_id = 0;
  std::string direction;  // the walk's: "out", "in" or "both"
  std::vector<std::string> edge_kinds;
  std::uint64_t fanout = 0;
  bool rankless = false;
  bool per_kind = false;
  SqlTraversalScope scope = SqlTraversalScope::include_cold;
  std::uint64_t cold_boundary_fanout = 0;
  bool operator==(const RankedNeighborCacheKey&) const = default;
};

struct RankedNeighborCacheKeyHash {
  std::size_t operator()(const RankedNeighborCacheKey& key) const;
};

enum class EdgeRankReadiness { untested, ready, not_ready };

// The per-request neighbour cache: a caller that runs several walks on one
// connection and one index state (impact: one walk per seed) passes the
// same cache to all of them, so each node's neighbour list is fetched once
// per key and edge-rank readiness is tested once. Nothing invalidates it:
// make one per request and drop it with the request. Not thread-safe.
struct NeighborWalkCache {
  std::unordered_map<RankedNeighborCacheKey, RankedNeighborRows, RankedNeighborCacheKeyHash> rows;
  EdgeRankReadiness readiness = EdgeRankReadiness::untested;
  // The edge kinds the index holds, read once for a long kind list.
  std::optional<std::vector<std::string>> stored_kinds;
};

struct NeighborWalk {
  std::vector<SqlNeighborHit> hits;
  TraversalCapsReceipt caps;
};

// The walk's clamps, applied to what a caller requested.
struct WalkLimits {
  std::uint64_t depth = 0;        // at most 5
  std::uint64_t fanout = 1;       // 1..200
  std::uint64_t max_paths = 1;    // 1..5000
  std::uint64_t max_results = 1;  // 1..1000
};
WalkLimits applied_walk_limits(std::uint64_t depth, std::uint64_t fanout, std::uint64_t max_paths,
                               std::uint64_t max_results);

// Breadth-first from the node with `seed_stable_key`. Direction "out",
// "in" or "both" (anything else walks "both"); empty edge kinds mean the
// seven default kinds. Returns no warnings (callers add the rankless one
// when the receipt's cycleGuard contains "rankless"). A missing seed is no
// error; any SQLite failure is returned and no partial hits.
support::Result<NeighborWalk> walk_neighbors_cached(sql_index::Connection& connection,
                                                    std::string_view seed_stable_key, std::uint64_t depth,
                                                    std::string_view direction,
                                                    const std::vector<std::string>& edge_kinds,
                                                    std::uint64_t fanout, std::uint64_t max_paths,
                                                    std::uint64_t max_results, bool per_kind,
                                                    std::uint64_t cold_boundary_fanout, SqlTraversalScope scope,
                                                    NeighborWalkCache& cache);

// One walk with a cache of its own; per-kind rankless fetches when
// QUOR_SQL_RANKLESS_PER_KIND is exactly "1".
support::Result<NeighborWalk> walk_neighbors_with_options(sql_index::Connection& connection,
                                                          std::string_view seed_stable_key, std::uint64_t depth,
                                                          std::string_view direction,
                                                          const std::vector<std::string>& edge_kinds,
                                                          std::uint64_t fanout, std::uint64_t max_paths,
                                                          std::uint64_t max_results,
                                                          std::uint64_t cold_boundary_fanout,
                                                          SqlTraversalScope scope);

// QUOR_SQL_RANKLESS_PER_KIND is set and exactly "1".
bool rankless_per_kind_from_env();

}  // namespace query
