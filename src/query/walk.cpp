// The bounded breadth-first neighbour walk.
//
// A queue of (graph path, node, depth) items and a visited set: every node
// is returned at most once, at the depth it was first reached. Per item the
// neighbour list (both directions merged, sorted by the neighbour order,
// one row per node, cut to the fanout) comes from the request's cache or
// from one fetch per direction. The caps stop the walk in a fixed order
// per row: visited (a cycle skip), cold under the scope, then max paths,
// then max results. A node reached through an incoming "contains" edge (its
// container) is returned but not expanded, and so is a cold node under the
// scope boundary.
//
// "maxResults" is reported only when a further result existed: once the
// hits reach the cap the walk keeps taking queue items, without counting
// them, until one row would have become a hit (then the reason is added) or
// the queue runs dry. Hits are finally ordered by depth, edge priority,
// confidence and stable key, so the answer does not depend on whether edge
// ranks were ready unless a fanout cut chose different rows.
#include "query/walk.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_set>

#include "index_build/artifact_metadata.h"
#include "support/env.h"
#include "support/record.h"

namespace query {

namespace json = support::json;
using json::Value;
using sql_index::Connection;
using sql_index::Statement;

namespace {

constexpr std::uint64_t kMaxDepth = 5;
constexpr std::uint64_t kMaxFanout = 200;
constexpr std::uint64_t kMaxPaths = 5000;
constexpr std::uint64_t kMaxResults = 1000;

constexpr std::string_view kSeedNodeSql =
    R"sql(SELECT n.node_id, n.stable_key, n.kind, n.display_name, f.path AS file_path, n.start_line, n.end_line FROM nodes n LEFT JOIN files f ON f.file_id = n.file_id WHERE n.stable_key = ?1 LIMIT 1)sql";
constexpr std::string_view kSeedIdSql = R"sql(SELECT node_id FROM nodes WHERE stable_key = ?1 LIMIT 1)sql";

// A kind list longer than this is first narrowed to the kinds the index
// holds (same answer: other kinds match no edge), so that thousands of
// unknown kinds cost neither a huge IN list per node nor a statement per
// kind. No index leads with the kind, so the distinct kinds are read in one
// scan of the narrowest edge index (a seek per kind would scan the table
// once per kind).
constexpr std::size_t kLongKindList = 64;
constexpr std::string_view kStoredKindsSql = R"sql(SELECT DISTINCT kind FROM edges)sql";

struct TraversalItem {
  std::string graph_path;
  std::int64_t node_id = 0;
  std::uint64_t depth = 0;
};

std::string_view walk_direction(std::string_view direction) {
  if (direction == "out" || direction == "in" || direction == "both") return direction;
  return "both";
}

void sort_reasons(std::vector<std::string>& reasons) {
  std::sort(reasons.begin(), reasons.end());
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
}

std::string graph_path_of(std::string_view parent, std::int64_t node_id) {
  std::string path(parent);
  path += std::to_string(node_id);
  path += '>';
  return path;
}

support::Result<std::optional<std::int64_t>> seed_node_id(Connection& connection, std::string_view seed) {
  QUOR_TRY(Statement * stmt, connection.prepare_cached(kSeedIdSql));
  QUOR_TRY_STATUS(stmt->bind(1, seed));
  QUOR_TRY(bool row, stmt->step());
  std::optional<std::int64_t> id;
  if (row) {
    auto read = columns::required_integer(*stmt, 0);
    if (!read) return std::move(read).error();
    id = *read;
  }
  QUOR_TRY_STATUS(stmt->reset());
  return id;
}

support::Result<std::optional<SqlNeighborHit>> depth_zero_hit(Connection& connection, std::string_view seed) {
  QUOR_TRY(Statement * stmt, connection.prepare_cached(kSeedNodeSql));
  QUOR_TRY_STATUS(stmt->bind(1, seed));
  QUOR_TRY(bool row, stmt->step());
  if (!row) return std::optional<SqlNeighborHit>();
  SqlNeighborHit hit;
  QUOR_TRY(std::int64_t node_id, columns::required_integer(*stmt, 0));
  QUOR_TRY(hit.stable_key, columns::required_text(*stmt, 1));
  QUOR_TRY(hit.kind, columns::required_text(*stmt, 2));
  QUOR_TRY(hit.display_name, columns::required_text(*stmt, 3));
  QUOR_TRY(hit.file_path, columns::optional_text(*stmt, 4));
  QUOR_TRY(hit.start_line, columns::line(*stmt, 5));
  QUOR_TRY(hit.end_line, columns::line(*stmt, 6));
  QUOR_TRY_STATUS(stmt->reset());
  hit.depth = 0;
  hit.graph_path = graph_path_of(">", node_id);
  hit.path = hit.file_path ? *hit.file_path : *hit.graph_path;
  hit.direction = "seed";
  hit.confidence = 1.0;
  hit.source = "parser_seed";
  return std::optional<SqlNeighborHit>(std::move(hit));
}

// Edge ranks are ready when `edge_ranks` holds one row per edge of a
// non-empty graph. Tested once per cache; the small rank table is counted
// first, so that a graph whose ranks are all deferred is not counted.
support::Result<bool> edge_ranks_ready(Connection& connection, NeighborWalkCache& cache) {
  if (cache.readiness == EdgeRankReadiness::untested) {
    QUOR_TRY(std::uint64_t ranks, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM edge_ranks)sql"));
    bool ready = false;
    if (ranks >= 1) {
      QUOR_TRY(std::uint64_t edges, index_build::scalar_count(connection, R"sql(SELECT COUNT(*) FROM edges)sql"));
      ready = ranks == edges;
    }
    cache.readiness = ready ? EdgeRankReadiness::ready : EdgeRankReadiness::not_ready;
  }
  return cache.readiness == EdgeRankReadiness::ready;
}

SqlNeighborHit walk_hit(const RankedNeighbor& row, std::uint64_t depth, std::string graph_path) {
  SqlNeighborHit hit;
  hit.depth = depth;
  hit.path = row.file_path ? *row.file_path : graph_path;
  hit.graph_path = std::move(graph_path);
  hit.direction = row.direction;
  hit.stable_key = row.stable_key;
  hit.kind = row.node_kind;
  hit.display_name = row.display_name;
  hit.file_path = row.file_path;
  hit.start_line = row.start_line;
  hit.end_line = row.end_line;
  hit.edge_kind = row.edge_kind;
  hit.edge_file_path = row.edge_file_path;
  hit.edge_start_line = row.edge_start_line;
  hit.edge_end_line = row.edge_end_line;
  hit.confidence = row.confidence;
  hit.source = row.edge_source;
  return hit;
}

// The kinds to fetch: the list itself, or for a long list its kinds that
// the index holds, each once, in list order.
support::Result<std::vector<std::string>> fetch_kinds(Connection& connection, const std::vector<std::string>& kinds,
                                                      NeighborWalkCache& cache) {
  if (kinds.size() <= kLongKindList) return kinds;
  if (!cache.stored_kinds) {
    QUOR_TRY(Statement * stmt, connection.prepare_cached(kStoredKindsSql));
    std::vector<std::string> stored;
    while (true) {
      QUOR_TRY(bool row, stmt->step());
      if (!row) break;
      stored.push_back(stmt->column_text(0));
    }
    cache.stored_kinds = std::move(stored);
  }
  std::unordered_set<std::string_view> stored(cache.stored_kinds->begin(), cache.stored_kinds->end());
  std::vector<std::string> out;
  for (const auto& kind : kinds)
    if (stored.erase(kind) > 0) out.push_back(kind);
  return out;
}

// Depth, edge priority, confidence descending (absent 0.0; incomparable
// equal), stable key.
bool hit_order_less(const SqlNeighborHit& a, const SqlNeighborHit& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  auto pa = edge_priority(a.edge_kind ? std::optional<std::string_view>(*a.edge_kind) : std::nullopt);
  auto pb = edge_priority(b.edge_kind ? std::optional<std::string_view>(*b.edge_kind) : std::nullopt);
  if (pa != pb) return pa < pb;
  double ca = a.confidence.value_or(0.0);
  double cb = b.confidence.value_or(0.0);
  if (ca > cb) return true;
  if (ca < cb) return false;
  return a.stable_key < b.stable_key;
}

struct ListRequest {
  std::string_view direction;
  const std::vector<std::string>* kinds;
  std::uint64_t fanout;
  bool rankless;
  bool per_kind;
  SqlTraversalScope scope;
  std::uint64_t cold_boundary_fanout;
};

support::Result<const RankedNeighborRows*> neighbor_list(Connection& connection, std::int64_t node_id,
                                                         const ListRequest& req, NeighborWalkCache& cache,
                                                         AdjacencyCounters& counters) {
  RankedNeighborCacheKey key{node_id,         std::string(req.direction), *req.kinds, req.fanout, req.rankless,
                             req.per_kind,    req.scope,                  req.cold_boundary_fanout};
  if (auto found = cache.rows.find(key); found != cache.rows.end()) return &found->second;
  RankedNeighborRows list;
  for (std::string_view dir : {std::string_view("out"), std::string_view("in")}) {
    if (req.kinds->empty()) break;  // none of the kinds is in the index
    if (req.direction != dir && req.direction != "both") continue;
    QUOR_TRY(RankedNeighborRows fetched, neighbors_for_direction(connection, node_id, dir, *req.kinds, req.fanout,
                                                                 req.rankless, req.per_kind, req.scope, counters));
    list.truncated = list.truncated || fetched.truncated;
    for (auto& row : fetched.rows) list.rows.push_back(std::move(row));
  }
  sort_and_dedupe_neighbors(list.rows);
  if (list.rows.size() > req.fanout) {
    list.rows.resize(req.fanout);
    list.truncated = true;
  }
  auto [it, inserted] = cache.rows.emplace(std::move(key), std::move(list));
  return &it->second;
}

void hash_combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t RankedNeighborCacheKeyHash::operator()(const RankedNeighborCacheKey& key) const {
  std::size_t h = std::hash<std::int64_t>{}(key.node_id);
  hash_combine(h, std::hash<std::string>{}(key.direction));
  for (const auto& kind : key.edge_kinds) hash_combine(h, std::hash<std::string>{}(kind));
  hash_combine(h, std::hash<std::uint64_t>{}(key.fanout));
  hash_combine(h, (key.rankless ? 1u : 0u) | (key.per_kind ? 2u : 0u));
  hash_combine(h, static_cast<std::size_t>(key.scope));
  hash_combine(h, std::hash<std::uint64_t>{}(key.cold_boundary_fanout));
  return h;
}

TraversalCapsReceipt make_traversal_caps_receipt(std::string command, std::uint64_t requested_depth,
                                                 std::uint64_t applied_depth, std::uint64_t fanout,
                                                 std::uint64_t max_paths, std::uint64_t max_results,
                                                 std::vector<std::string> edge_kinds,
                                                 std::vector<std::string> truncated_by, std::uint64_t visited_nodes,
                                                 std::uint64_t visited_edges, std::uint64_t emitted_results,
                                                 std::string cycle_guard) {
  TraversalCapsReceipt r;
  r.command = std::move(command);
  r.requested_depth = requested_depth;
  r.applied_depth = applied_depth;
  r.fanout = fanout;
  r.max_paths = max_paths;
  r.max_results = max_results;
  r.edge_kinds = std::move(edge_kinds);
  r.truncated = !truncated_by.empty();
  r.truncated_by = std::move(truncated_by);
  r.visited_nodes = visited_nodes;
  r.visited_edges = visited_edges;
  r.emitted_results = emitted_results;
  r.capped = r.truncated;
  r.max_depth = applied_depth;
  r.returned_path_count = emitted_results;
  r.dropped_path_estimate = r.truncated ? 1 : 0;
  r.cycle_guard = std::move(cycle_guard);
  return r;
}

TraversalCapsReceipt with_traversal_stats(TraversalCapsReceipt receipt, std::string ranking_mode,
                                          bool edge_ranks_used, const AdjacencyCounters& counters,
                                          std::uint64_t cycle_skips,
                                          std::optional<std::string> rankless_tie_breaker) {
  receipt.ranking_mode = std::move(ranking_mode);
  receipt.edge_ranks_used_for_query = edge_ranks_used;
  receipt.adjacency_query_count = counters.queries;
  receipt.adjacency_rows_returned = counters.rows_returned;
  receipt.adjacency_candidate_rows = counters.candidate_rows;
  receipt.outbound_query_count = counters.outbound_queries;
  receipt.inbound_query_count = counters.inbound_queries;
  receipt.cycle_skips = cycle_skips;
  receipt.rankless_tie_breaker = std::move(rankless_tie_breaker);
  return receipt;
}

TraversalCapsReceipt with_residency_stats(TraversalCapsReceipt receipt, std::string traversal_scope,
                                          std::uint64_t cold_nodes_skipped,
                                          std::uint64_t cold_boundary_nodes_returned) {
  receipt.traversal_scope = std::move(traversal_scope);
  receipt.cold_nodes_skipped = cold_nodes_skipped;
  receipt.cold_boundary_nodes_returned = cold_boundary_nodes_returned;
  return receipt;
}

namespace {

constexpr auto neighbor_hit_fields = json::fields(
    json::field("depth", &SqlNeighborHit::depth), json::field("path", &SqlNeighborHit::path),
    json::field("graphPath", &SqlNeighborHit::graph_path).if_set(),
    json::field("direction", &SqlNeighborHit::direction), json::field("stableKey", &SqlNeighborHit::stable_key),
    json::field("kind", &SqlNeighborHit::kind), json::field("displayName", &SqlNeighborHit::display_name),
    json::field("filePath", &SqlNeighborHit::file_path).if_set(),
    json::field("startLine", &SqlNeighborHit::start_line).if_set(),
    json::field("endLine", &SqlNeighborHit::end_line).if_set(),
    json::field("edgeKind", &SqlNeighborHit::edge_kind).if_set(),
    json::field("edgeFilePath", &SqlNeighborHit::edge_file_path).if_set(),
    json::field("edgeStartLine", &SqlNeighborHit::edge_start_line).if_set(),
    json::field("edgeEndLine", &SqlNeighborHit::edge_end_line).if_set(),
    json::field("confidence", &SqlNeighborHit::confidence).if_set(),
    json::field("source", &SqlNeighborHit::source).if_set());

}  // namespace

Value to_json(const SqlNeighborHit& hit) { return json::write_record(hit, neighbor_hit_fields); }

namespace {

using Caps = TraversalCapsReceipt;

// Counters are left out when 0, optional texts when unset.
constexpr auto traversal_caps_fields = json::fields(
    json::field("command", &Caps::command), json::field("requestedDepth", &Caps::requested_depth),
    json::field("appliedDepth", &Caps::applied_depth), json::field("fanout", &Caps::fanout),
    json::field("maxPaths", &Caps::max_paths), json::field("maxResults", &Caps::max_results),
    json::field("edgeKinds", &Caps::edge_kinds), json::field("truncated", &Caps::truncated),
    json::field("truncatedBy", &Caps::truncated_by), json::field("visitedNodes", &Caps::visited_nodes),
    json::field("visitedEdges", &Caps::visited_edges), json::field("emittedResults", &Caps::emitted_results),
    json::field("capped", &Caps::capped), json::field("maxDepth", &Caps::max_depth),
    json::field("returnedPathCount", &Caps::returned_path_count),
    json::field("droppedPathEstimate", &Caps::dropped_path_estimate),
    json::field("cycleGuard", &Caps::cycle_guard), json::field("rankingMode", &Caps::ranking_mode).if_set(),
    json::field("edgeRanksUsedForQuery", &Caps::edge_ranks_used_for_query).if_set(),
    json::field("adjacencyQueryCount", &Caps::adjacency_query_count).if_nonzero(),
    json::field("adjacencyRowsReturned", &Caps::adjacency_rows_returned).if_nonzero(),
    json::field("adjacencyCandidateRows", &Caps::adjacency_candidate_rows).if_nonzero(),
    json::field("outboundQueryCount", &Caps::outbound_query_count).if_nonzero(),
    json::field("inboundQueryCount", &Caps::inbound_query_count).if_nonzero(),
    json::field("cycleSkips", &Caps::cycle_skips).if_nonzero(),
    json::field("ranklessTieBreaker", &Caps::rankless_tie_breaker).if_set(),
    json::field("traversalScope", &Caps::traversal_scope).if_set(),
    json::field("coldNodesSkipped", &Caps::cold_nodes_skipped).if_nonzero(),
    json::field("coldBoundaryNodesReturned", &Caps::cold_boundary_nodes_returned).if_nonzero());

}  // namespace

Value to_json(const TraversalCapsReceipt& r) { return json::write_record(r, traversal_caps_fields); }

WalkLimits applied_walk_limits(std::uint64_t depth, std::uint64_t fanout, std::uint64_t max_paths,
                               std::uint64_t max_results) {
  auto clamp1 = [](std::uint64_t n, std::uint64_t hi) { return n == 0 ? 1 : std::min(n, hi); };
  return {std::min(depth, kMaxDepth), clamp1(fanout, kMaxFanout), clamp1(max_paths, kMaxPaths),
          clamp1(max_results, kMaxResults)};
}

namespace {

// What a breadth-first walk has seen so far.
struct WalkRun {
  std::deque<TraversalItem> queue;
  std::unordered_set<std::int64_t> visited;
  std::uint64_t paths = 1;
  std::uint64_t visited_edges = 0;
  std::uint64_t cycle_skips = 0;
  std::uint64_t cold_skipped = 0;
  std::uint64_t cold_returned = 0;
  AdjacencyCounters counters;
};

// Takes one node's neighbour rows into the walk: new nodes become hits and,
// below the depth cap, queued items. True when a cap stopped the walk, its
// reason added. While `probing` (at the result cap) only a further result
// is looked for and nothing is counted.
bool take_neighbors(WalkRun& run, const TraversalItem& item, const RankedNeighborRows& list, bool probing,
                    const WalkLimits& limits, SqlTraversalScope scope, std::uint64_t cold_boundary_fanout,
                    NeighborWalk& walk, std::vector<std::string>& reasons) {
  for (const RankedNeighbor& row : list.rows) {
    if (!probing) ++run.visited_edges;
    if (run.visited.contains(row.node_id)) {
      if (!probing) ++run.cycle_skips;
      continue;
    }
    const bool cold = is_cold_path(row.file_path);
    if (cold && (scope == SqlTraversalScope::resident ||
                 (scope == SqlTraversalScope::boundary && run.cold_returned >= cold_boundary_fanout))) {
      if (!probing) ++run.cold_skipped;
      continue;
    }
    if (probing) {  // a further result existed
      reasons.emplace_back("maxResults");
      return true;
    }
    if (run.paths >= limits.max_paths) {
      reasons.emplace_back("maxPaths");
      return true;
    }
    if (walk.hits.size() >= limits.max_results) {
      reasons.emplace_back("maxResults");
      return true;
    }
    std::string graph_path = graph_path_of(item.graph_path, row.node_id);
    run.visited.insert(row.node_id);
    const std::uint64_t hit_depth = item.depth + 1;
    bool expand = hit_depth < limits.depth && !(row.edge_kind == "contains" && row.direction == "in");
    if (scope == SqlTraversalScope::boundary && cold) {
      expand = false;
      ++run.cold_returned;
    }
    if (expand) run.queue.push_back({graph_path, row.node_id, hit_depth});
    walk.hits.push_back(walk_hit(row, hit_depth, std::move(graph_path)));
    ++run.paths;
  }
  return false;
}

// The receipt of a walk that ran: caps, reasons, counters and residency.
TraversalCapsReceipt walked_caps(const WalkRun& run, std::uint64_t depth, const WalkLimits& limits,
                                 const std::vector<std::string>& kinds, std::vector<std::string> reasons,
                                 std::uint64_t emitted, bool rankless, SqlTraversalScope scope) {
  if (run.cycle_skips > 0) reasons.emplace_back("cycle");
  sort_reasons(reasons);
  TraversalCapsReceipt caps = make_traversal_caps_receipt(
      "neighbors-sql", depth, limits.depth, limits.fanout, limits.max_paths, limits.max_results, kinds,
      std::move(reasons), run.visited.size(), run.visited_edges, emitted,
      rankless ? "vrel_queue_visited_set_rankless" : "vrel_queue_visited_set_edge_ranks");
  caps = with_traversal_stats(std::move(caps), rankless ? "rankless_deterministic" : "edge_ranks", !rankless,
                              run.counters, run.cycle_skips,
                              rankless ? std::optional<std::string>("stable_key") : std::nullopt);
  return with_residency_stats(std::move(caps), std::string(residency::traversal_scope_name(scope)), run.cold_skipped,
                              run.cold_returned);
}

// A walk of depth zero: the seed alone, when it exists.
support::Result<NeighborWalk> depth_zero_walk(Connection& connection, std::string_view seed_stable_key,
                                              const WalkLimits& limits, const std::vector<std::string>& kinds,
                                              std::vector<std::string> reasons) {
  NeighborWalk walk;
  QUOR_TRY(auto seed_hit, depth_zero_hit(connection, seed_stable_key));
  std::uint64_t found = seed_hit ? 1 : 0;
  if (seed_hit) walk.hits.push_back(std::move(*seed_hit));
  sort_reasons(reasons);
  walk.caps = make_traversal_caps_receipt("neighbors-sql", 0, 0, limits.fanout, limits.max_paths, limits.max_results,
                                          kinds, std::move(reasons), found, 0, found, "depth_zero_seed");
  return walk;
}

// The breadth-first walk from the seed until the queue empties or a cap
// stops it; hits and truncation reasons go into `walk` and `reasons`.
support::Result<WalkRun> walk_from_seed(Connection& connection, std::int64_t seed_id, const ListRequest& request,
                                        const WalkLimits& limits, NeighborWalkCache& cache, NeighborWalk& walk,
                                        std::vector<std::string>& reasons) {
  WalkRun run;
  run.queue.push_back({graph_path_of(">", seed_id), seed_id, 0});
  run.visited.insert(seed_id);
  bool stopped = false;
  while (!run.queue.empty() && !stopped) {
    TraversalItem item = std::move(run.queue.front());
    run.queue.pop_front();
    if (item.depth >= limits.depth) continue;
    // At the result cap only a further result is looked for; the rows
    // and statements looked at then count nowhere, so the receipt is that
    // of a walk that stopped at the cap.
    const bool probing = walk.hits.size() >= limits.max_results;
    AdjacencyCounters probe_counters;
    QUOR_TRY(const RankedNeighborRows* list,
             neighbor_list(connection, item.node_id, request, cache, probing ? probe_counters : run.counters));
    if (list->truncated && !probing) reasons.emplace_back("fanout");
    stopped = take_neighbors(run, item, *list, probing, limits, request.scope, request.cold_boundary_fanout, walk,
                             reasons);
  }
  return run;
}

}  // namespace

support::Result<NeighborWalk> walk_neighbors_cached(Connection& connection, std::string_view seed_stable_key,
                                                    std::uint64_t depth, std::string_view direction,
                                                    const std::vector<std::string>& edge_kinds,
                                                    std::uint64_t fanout, std::uint64_t max_paths,
                                                    std::uint64_t max_results, bool per_kind,
                                                    std::uint64_t cold_boundary_fanout, SqlTraversalScope scope,
                                                    NeighborWalkCache& cache) {
  const WalkLimits limits = applied_walk_limits(depth, fanout, max_paths, max_results);
  const std::string_view dir = walk_direction(direction);
  const std::vector<std::string>& kinds = edge_kinds.empty() ? default_edge_kinds() : edge_kinds;
  // A clamped result cap is no reason by itself: "maxResults" is added only
  // when a further result existed.
  std::vector<std::string> reasons;
  if (depth > kMaxDepth) reasons.emplace_back("depth");
  if (limits.fanout < fanout) reasons.emplace_back("fanout");
  if (limits.max_paths < max_paths) reasons.emplace_back("maxPaths");

  if (depth == 0) return depth_zero_walk(connection, seed_stable_key, limits, kinds, std::move(reasons));
  NeighborWalk walk;
  QUOR_TRY(auto seed_id, seed_node_id(connection, seed_stable_key));
  if (!seed_id) {
    sort_reasons(reasons);
    walk.caps = make_traversal_caps_receipt("neighbors-sql", depth, limits.depth, limits.fanout, limits.max_paths,
                                            limits.max_results, kinds, std::move(reasons), 0, 0, 0,
                                            "vrel_queue_visited_set");
    return walk;
  }

  QUOR_TRY(bool ready, edge_ranks_ready(connection, cache));
  const bool rankless = !ready;
  QUOR_TRY(const std::vector<std::string> fetched_kinds, fetch_kinds(connection, kinds, cache));
  const ListRequest request{dir, &fetched_kinds, limits.fanout, rankless, per_kind, scope, cold_boundary_fanout};

  QUOR_TRY(const WalkRun run, walk_from_seed(connection, *seed_id, request, limits, cache, walk, reasons));

  std::stable_sort(walk.hits.begin(), walk.hits.end(), hit_order_less);
  walk.caps = walked_caps(run, depth, limits, kinds, std::move(reasons), walk.hits.size(), rankless, scope);
  return walk;
}

bool rankless_per_kind_from_env() {
  auto value = support::env_text("QUOR_SQL_RANKLESS_PER_KIND");
  return value && *value == "1";
}

support::Result<NeighborWalk> walk_neighbors_with_options(Connection& connection, std::string_view seed_stable_key,
                                                          std::uint64_t depth, std::string_view direction,
                                                          const std::vector<std::string>& edge_kinds,
                                                          std::uint64_t fanout, std::uint64_t max_paths,
                                                          std::uint64_t max_results,
                                                          std::uint64_t cold_boundary_fanout,
                                                          SqlTraversalScope scope) {
  NeighborWalkCache cache;
  return walk_neighbors_cached(connection, seed_stable_key, depth, direction, edge_kinds, fanout, max_paths,
                               max_results, rankless_per_kind_from_env(), cold_boundary_fanout, scope, cache);
}

}  // namespace query
