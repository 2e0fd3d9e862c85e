// Neighbour fetches: the only code that reads `edges` for traversal.
//
// Each fetch is one indexed range scan of the node's edges in one direction:
// INDEXED BY forces the (node, kind, other node) index, and at most
// fanout + 1 rows are read so that truncation is detected without counting.
// Three variants:
// - ranked: the stored per-node edge ranks bound the scan ("rank <= fanout
//   + 1") so that only the best edges are joined to their nodes and files.
//   The ranks count every edge of the node, also those of kinds outside
//   the list and those the scope and noise filters drop. So the bounded
//   statement also counts the node's edges (up to fanout + 2, from the
//   index alone); when it comes back short while the node has edges ranked
//   beyond the bound (or with no row to tell), a second statement reads on
//   past the bound in rank order. A filter thus never hides edges that the
//   bound cut: a node whose best-ranked edges are all of other kinds still
//   returns its edges of the requested kinds;
// - rankless: the statement orders by edge priority, confidence and stable
//   key itself. A hub has thousands of edges and keeps a few dozen, so the
//   edges are sorted and cut in a subquery that reads only the edge, the
//   neighbour node and its file (the order and the filters need no more);
//   the edges' source files and lines are joined for the kept rows alone;
// - per kind: one rankless statement per kind, each asked for 8 rows more
//   than still needed (at least 16), merged and re-sorted. The node's edges
//   are first counted per kind from the index: a kind without edges is not
//   read, and a kind whose edges all fit the limit is read without ORDER BY
//   and sorted here the way the statement would (no sorter per kind and
//   node); only a kind with more edges than the limit runs the statement.
// Statement texts depend only on the variant, direction, scope and number
// of kinds, so the connection's statement cache serves every node.
#include "query/neighbor_queries.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index_build/edge_ranks.h"
#include "query/runtime.h"

namespace query {

namespace {

using sql_index::Connection;
using sql_index::Statement;

struct DirectionColumns {
  std::string_view anchor;
  std::string_view neighbor;
  std::string_view index;
  std::string_view rank;
};

DirectionColumns direction_columns(std::string_view direction) {
  if (direction == "in") return {"e.to_node_id", "e.from_node_id", "edges_to_kind_from", "r.in_rank"};
  return {"e.from_node_id", "e.to_node_id", "edges_from_kind_to", "r.out_rank"};
}

std::string_view canonical_direction(std::string_view direction) { return direction == "in" ? "in" : "out"; }

// The kinds of a list once each, first occurrence first: a kind listed
// twice matches the same edges.
std::vector<std::string_view> distinct_kinds(const std::vector<std::string>& kinds) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(kinds.size());
  for (const auto& kind : kinds)
    if (seen.insert(kind).second) out.push_back(kind);
  return out;
}

support::Result<RankedNeighbor> read_row(const Statement& stmt, int offset, std::string_view direction) {
  RankedNeighbor row;
  row.direction = std::string(direction);
  QUOR_TRY(row.node_id, columns::required_integer(stmt, offset + 0));
  QUOR_TRY(row.stable_key, columns::required_text(stmt, offset + 1));
  QUOR_TRY(row.node_kind, columns::required_text(stmt, offset + 2));
  QUOR_TRY(row.display_name, columns::required_text(stmt, offset + 3));
  QUOR_TRY(row.file_path, columns::optional_text(stmt, offset + 4));
  QUOR_TRY(row.start_line, columns::line(stmt, offset + 5));
  QUOR_TRY(row.end_line, columns::line(stmt, offset + 6));
  QUOR_TRY(row.edge_kind, columns::required_text(stmt, offset + 7));
  QUOR_TRY(row.confidence, columns::required_real(stmt, offset + 8));
  QUOR_TRY(row.edge_source, columns::optional_text(stmt, offset + 9));
  QUOR_TRY(row.edge_file_path, columns::optional_text(stmt, offset + 10));
  QUOR_TRY(row.edge_start_line, columns::line(stmt, offset + 11));
  row.edge_end_line = row.edge_start_line;
  return row;
}

void count_statement(AdjacencyCounters& counters, std::string_view direction) {
  ++counters.queries;
  if (direction == "in")
    ++counters.inbound_queries;
  else
    ++counters.outbound_queries;
}

// Runs a prepared and bound statement to its end (at most its LIMIT rows),
// appends the rows and resets it. `anchor_edges`, when given, receives the
// first row's last column (the bounded ranked statement's edge count).
support::Status read_rows(Statement& stmt, int offset, std::string_view direction, std::vector<RankedNeighbor>& out,
                          AdjacencyCounters& counters, std::optional<std::int64_t>* anchor_edges = nullptr,
                          std::vector<std::int64_t>* edge_ids = nullptr) {
  const std::size_t before = out.size();
  support::Status status;
  while (status.ok()) {
    auto has_row = stmt.step();
    if (!has_row) {
      status = std::move(has_row).error();
    } else if (!*has_row) {
      break;
    } else if (auto row = read_row(stmt, offset, direction); !row) {
      status = std::move(row).error();
    } else {
      if (anchor_edges && out.size() == before) *anchor_edges = stmt.column_int64(offset + 12);
      if (edge_ids) edge_ids->push_back(stmt.column_int64(0));
      out.push_back(std::move(row).value());
    }
  }
  (void)stmt.reset();
  counters.candidate_rows += out.size() - before;
  return status;
}

// The rows cut to the fan-out (marked truncated when cut) and counted as
// returned.
RankedNeighborRows cut_to_fanout(RankedNeighborRows result, std::uint64_t fanout, AdjacencyCounters& counters) {
  if (result.rows.size() > fanout) {
    result.rows.resize(fanout);
    result.truncated = true;
  }
  counters.rows_returned += result.rows.size();
  return result;
}

// The ranked or rankless statement over a list of kinds.
support::Status run_list_statement(Connection& connection, NeighborFetch fetch, std::int64_t node_id,
                                   std::string_view direction, const std::vector<std::string_view>& kinds,
                                   std::optional<std::uint64_t> rank_bound, std::uint64_t limit,
                                   SqlTraversalScope scope, AdjacencyCounters& counters,
                                   std::vector<RankedNeighbor>& out, std::optional<std::int64_t>* anchor_edges) {
  QUOR_TRY(Statement * stmt, connection.prepare_cached(neighbor_statement_sql(fetch, direction, kinds.size(), scope)));
  count_statement(counters, direction);
  int index = 0;
  QUOR_TRY_STATUS(stmt->bind(++index, node_id));
  for (auto kind : kinds) QUOR_TRY_STATUS(stmt->bind(++index, kind));
  if (rank_bound) QUOR_TRY_STATUS(stmt->bind(++index, sql_count(*rank_bound)));
  QUOR_TRY_STATUS(stmt->bind(++index, sql_count(limit)));
  return read_rows(*stmt, 0, direction, out, counters, anchor_edges);
}

support::Result<RankedNeighborRows> list_fetch(Connection& connection, std::int64_t node_id, std::string_view direction,
                                               const std::vector<std::string>& edge_kinds, std::uint64_t fanout,
                                               bool rankless, SqlTraversalScope scope, AdjacencyCounters& counters) {
  auto kinds = distinct_kinds(edge_kinds);
  const std::uint64_t wanted = fanout + 1;
  RankedNeighborRows result;
  if (rankless) {
    QUOR_TRY_STATUS(run_list_statement(connection, NeighborFetch::rankless, node_id, direction, kinds, std::nullopt,
                                       wanted, scope, counters, result.rows, nullptr));
  } else {
    std::optional<std::int64_t> anchor_edges;
    QUOR_TRY_STATUS(run_list_statement(connection, NeighborFetch::ranked, node_id, direction, kinds, wanted, wanted,
                                       scope, counters, result.rows, &anchor_edges));
    const bool beyond_bound = !anchor_edges || *anchor_edges > static_cast<std::int64_t>(wanted);
    if (result.rows.size() < wanted && beyond_bound) {
      // Edges ranked within the bound were filtered out: read on past it.
      QUOR_TRY_STATUS(run_list_statement(connection, NeighborFetch::ranked_beyond_bound, node_id, direction, kinds,
                                         wanted, wanted - result.rows.size(), scope, counters, result.rows, nullptr));
    }
  }
  return cut_to_fanout(std::move(result), fanout, counters);
}

// The node's edges in this direction per kind, counted from the index.
support::Result<std::unordered_map<std::string, std::uint64_t>> kind_counts(Connection& connection,
                                                                            std::int64_t node_id,
                                                                            std::string_view direction,
                                                                            SqlTraversalScope scope) {
  QUOR_TRY(Statement * stmt,
           connection.prepare_cached(neighbor_statement_sql(NeighborFetch::kind_counts, direction, 1, scope)));
  QUOR_TRY_STATUS(stmt->bind_all(node_id));
  std::unordered_map<std::string, std::uint64_t> counts;
  support::Status status;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      status = std::move(row).error();
      break;
    }
    if (!*row) break;
    if (sqlite3_column_type(stmt->raw(), 0) == SQLITE_TEXT)
      counts[stmt->column_text(0)] = static_cast<std::uint64_t>(stmt->column_int64(1));
  }
  (void)stmt->reset();
  if (!status.ok()) return std::move(status).error();
  return counts;
}

// Every row of one kind (unordered), sorted into the per-kind statement's
// order: confidence descending, stable key, edge id.
support::Status read_kind_sorted(Statement& stmt, std::string_view direction, std::vector<RankedNeighbor>& out,
                                 AdjacencyCounters& counters) {
  std::vector<RankedNeighbor> rows;
  std::vector<std::int64_t> kept_edge_ids;
  support::Status status = read_rows(stmt, 1, direction, rows, counters, nullptr, &kept_edge_ids);
  if (!status.ok()) return status;
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const RankedNeighbor& x = rows[a];
    const RankedNeighbor& y = rows[b];
    if (x.confidence != y.confidence) return x.confidence > y.confidence;
    if (x.stable_key != y.stable_key) return x.stable_key < y.stable_key;
    return kept_edge_ids[a] < kept_edge_ids[b];
  });
  for (std::size_t i : order) out.push_back(std::move(rows[i]));
  return {};
}

support::Result<RankedNeighborRows> per_kind_fetch(Connection& connection, std::int64_t node_id,
                                                   std::string_view direction,
                                                   const std::vector<std::string>& edge_kinds, std::uint64_t fanout,
                                                   SqlTraversalScope scope, AdjacencyCounters& counters) {
  auto kinds = distinct_kinds(edge_kinds);
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](std::string_view a, std::string_view b) { return edge_priority(a) < edge_priority(b); });
  QUOR_TRY(auto counts, kind_counts(connection, node_id, direction, scope));
  RankedNeighborRows result;
  for (auto kind : kinds) {
    const std::uint64_t collected = result.rows.size();
    if (collected > fanout) {
      result.truncated = true;
      break;
    }
    const std::uint64_t remaining = fanout - collected + 1;
    const std::uint64_t limit = std::max<std::uint64_t>(remaining, 8) + 8;
    // Counted as the one statement of this kind, however it is read.
    count_statement(counters, direction);
    auto found = counts.find(std::string(kind));
    const std::uint64_t edges = found == counts.end() ? 0 : found->second;
    if (edges == 0) continue;
    const bool all_fit = edges <= limit;
    QUOR_TRY(Statement * stmt,
             connection.prepare_cached(neighbor_statement_sql(
                 all_fit ? NeighborFetch::per_kind_all : NeighborFetch::per_kind, direction, 1, scope)));
    if (all_fit) {
      QUOR_TRY_STATUS(stmt->bind_all(node_id, kind));
      QUOR_TRY_STATUS(read_kind_sorted(*stmt, direction, result.rows, counters));
    } else {
      QUOR_TRY_STATUS(stmt->bind_all(node_id, kind, sql_count(limit)));
      QUOR_TRY_STATUS(read_rows(*stmt, 1, direction, result.rows, counters));
    }
    if (result.rows.size() - collected > remaining) result.truncated = true;
  }
  sort_and_dedupe_neighbors(result.rows);
  return cut_to_fanout(std::move(result), fanout, counters);
}

}  // namespace

std::uint32_t edge_priority(std::optional<std::string_view> kind) {
  if (!kind) return index_build::kOtherEdgeKindRank;
  for (const auto& entry : index_build::kEdgeKindRanks)
    if (entry.kind == *kind) return entry.rank;
  return index_build::kOtherEdgeKindRank;
}

std::string edge_priority_sql(std::string_view column) {
  std::string sql = "CASE " + std::string(column);
  for (const auto& entry : index_build::kEdgeKindRanks)
    sql += " WHEN '" + std::string(entry.kind) + "' THEN " + std::to_string(entry.rank);
  sql += " ELSE " + std::to_string(index_build::kOtherEdgeKindRank) + " END";
  return sql;
}

const std::vector<std::string>& default_edge_kinds() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out;
    for (const auto& entry : index_build::kEdgeKindRanks) out.emplace_back(entry.kind);
    return out;
  }();
  return kinds;
}

bool neighbor_order_less(const RankedNeighbor& a, const RankedNeighbor& b) {
  auto pa = edge_priority(a.edge_kind);
  auto pb = edge_priority(b.edge_kind);
  if (pa != pb) return pa < pb;
  // Descending; NaN compares false both ways and so counts as equal.
  if (a.confidence > b.confidence) return true;
  if (a.confidence < b.confidence) return false;
  if (a.stable_key != b.stable_key) return a.stable_key < b.stable_key;
  return a.direction < b.direction;
}

void sort_and_dedupe_neighbors(std::vector<RankedNeighbor>& rows) {
  std::stable_sort(rows.begin(), rows.end(), neighbor_order_less);
  std::unordered_set<std::int64_t> seen;
  seen.reserve(rows.size());
  std::erase_if(rows, [&](const RankedNeighbor& row) { return !seen.insert(row.node_id).second; });
}

namespace {

// `text` with each "{name}" replaced by the value given for the name.
std::string fill_sql(std::string_view text,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size() + 512);
  std::size_t at = 0;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', at)) {
    const std::size_t close = text.find('}', open);
    out.append(text.substr(at, open - at));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    assert(value != values.end());
    out.append(value->second);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

constexpr std::string_view kNoiseFilterSql =
    R"sql(({path} IS NULL OR NOT (lower({path}) GLOB 'convex-tests/evals/reports/*.json' OR lower({path}) GLOB 'convex-tests/evals/reports/*.md')))sql";

// From the index alone, one group per kind in index order.
constexpr std::string_view kKindCountsSql =
    R"sql(SELECT e.kind, COUNT(*) FROM edges e INDEXED BY {index} WHERE {anchor} = ?1 GROUP BY e.kind)sql";

// The node's edges in this direction and their neighbour nodes and files,
// then the conditions on kind, rank, scope and noise.
constexpr std::string_view kEdgeJoinsSql =
    R"sql( FROM edges e INDEXED BY {index}{rank_join} JOIN nodes n ON n.node_id = {neighbor} LEFT JOIN files f ON f.file_id = n.file_id)sql";
constexpr std::string_view kEdgeWhereSql = R"sql( WHERE {anchor} = ?1 AND {kind_test}{rank_test}{scope} AND {noise})sql";

// Rankless: the inner statement orders and cuts the node's edges; only the
// kept rows are joined to their source file and line.
constexpr std::string_view kRanklessSql =
    R"sql(SELECT {edge_id}k.node_id, k.stable_key, k.node_kind AS kind, k.display_name, k.file_path, k.start_line, k.end_line,
k.edge_kind, k.confidence, k.source, sf.path AS edge_file_path,
CAST(ep_line.value AS INTEGER) AS edge_start_line FROM (SELECT e.edge_id AS edge_id, {neighbor} AS node_id, n.stable_key AS stable_key, n.kind AS node_kind, n.display_name AS display_name,
f.path AS file_path, n.start_line AS start_line, n.end_line AS end_line, e.kind AS edge_kind, {priority}e.confidence AS confidence, e.source AS source, e.source_file_id AS source_file_id{edges}{inner_order}) k LEFT JOIN files sf ON sf.file_id = k.source_file_id
LEFT JOIN edge_properties ep_line ON ep_line.edge_id = k.edge_id AND ep_line.key = 'sourceLine'{outer_order})sql";
constexpr std::string_view kKindListInnerOrderSql =
    R"sql( ORDER BY {priority} ASC, e.confidence DESC, n.stable_key ASC, e.kind ASC, e.edge_id ASC LIMIT {limit})sql";
constexpr std::string_view kOneKindInnerOrderSql =
    R"sql( ORDER BY e.confidence DESC, n.stable_key ASC, e.edge_id ASC LIMIT {limit})sql";
constexpr std::string_view kKindListOuterOrderSql =
    R"sql( ORDER BY k.priority ASC, k.confidence DESC, k.stable_key ASC, k.edge_kind ASC, k.edge_id ASC)sql";
constexpr std::string_view kOneKindOuterOrderSql = R"sql( ORDER BY k.confidence DESC, k.stable_key ASC, k.edge_id ASC)sql";

// Ranked: the rank orders the rows; the edges' source files and lines join
// before the conditions.
constexpr std::string_view kRankedSql =
    R"sql(SELECT {neighbor} AS node_id, n.stable_key, n.kind, n.display_name, f.path AS file_path, n.start_line,
n.end_line, e.kind AS edge_kind, e.confidence, e.source, sf.path AS edge_file_path,
CAST(ep_line.value AS INTEGER) AS edge_start_line{anchor_edges}{edges} LEFT JOIN files sf ON sf.file_id = e.source_file_id LEFT JOIN edge_properties ep_line ON ep_line.edge_id = e.edge_id AND ep_line.key = 'sourceLine'{where} ORDER BY {rank} ASC, {priority} ASC, e.confidence DESC, n.stable_key ASC LIMIT {limit})sql";
// The node's edges in this direction, counted from the index up to one past
// the bound.
constexpr std::string_view kAnchorEdgesSql =
    R"sql(, (SELECT COUNT(*) FROM (SELECT 1 FROM edges e2 INDEXED BY {index} WHERE e2.{anchor_column} = ?1 LIMIT ?{bound} + 1)) AS anchor_edges)sql";

// The kind test over the parameters from ?2: one kind, or the list of them.
std::string kind_test_sql(bool per_kind, std::size_t kind_count) {
  if (per_kind) return "e.kind = ?2";
  std::string kind_test = "e.kind IN (";
  for (std::size_t i = 0; i < kind_count; ++i) kind_test += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
  kind_test += ")";
  return kind_test;
}

// The order and the limit are taken over the rows of the edge, its
// neighbour node and that node's file (what the order and the filters
// read). The last tie-breaks (kind, then edge id) are the order in which
// the index hands out rows that agree on everything else, so the rows
// and their order are those of one flat statement that joins everything
// before sorting.
std::string rankless_statement_sql(bool per_kind, bool all_of_kind, const DirectionColumns& cols,
                                   const std::string& edges_and_where, const std::string& priority,
                                   const std::string& limit_param) {
  std::string inner_order;
  std::string outer_order;
  if (!all_of_kind) {
    inner_order = fill_sql(per_kind ? kOneKindInnerOrderSql : kKindListInnerOrderSql,
                           {{"priority", priority}, {"limit", limit_param}});
    outer_order = per_kind ? kOneKindOuterOrderSql : kKindListOuterOrderSql;
  }
  return fill_sql(kRanklessSql, {{"edge_id", per_kind ? "k.edge_id, " : ""},
                                 {"neighbor", cols.neighbor},
                                 {"priority", per_kind ? std::string() : priority + " AS priority, "},
                                 {"edges", edges_and_where},
                                 {"inner_order", inner_order},
                                 {"outer_order", outer_order}});
}

}  // namespace

std::string noise_filter_sql(std::string_view path_column) { return fill_sql(kNoiseFilterSql, {{"path", path_column}}); }

std::string neighbor_statement_sql(NeighborFetch fetch, std::string_view direction, std::size_t kind_count,
                                   SqlTraversalScope scope) {
  const DirectionColumns cols = direction_columns(direction);
  if (fetch == NeighborFetch::kind_counts) {
    return fill_sql(kKindCountsSql, {{"index", cols.index}, {"anchor", cols.anchor}});
  }
  const bool ranked = fetch == NeighborFetch::ranked || fetch == NeighborFetch::ranked_beyond_bound;
  const bool all_of_kind = fetch == NeighborFetch::per_kind_all;
  const bool per_kind = fetch == NeighborFetch::per_kind || all_of_kind;
  if (per_kind) kind_count = 1;
  // Parameters: ?1 the node, the kinds, then the rank bound (ranked), then
  // the row limit.
  const std::size_t bound_param = kind_count + 2;
  const std::string bound = std::to_string(bound_param);
  const std::string limit_param = "?" + std::to_string(ranked ? bound_param + 1 : bound_param);

  const std::string kind_test = kind_test_sql(per_kind, kind_count);
  std::string rank_test;
  if (fetch == NeighborFetch::ranked) rank_test = " AND " + std::string(cols.rank) + " <= ?" + bound;
  if (fetch == NeighborFetch::ranked_beyond_bound) rank_test = " AND " + std::string(cols.rank) + " > ?" + bound;
  const std::string edges = fill_sql(kEdgeJoinsSql, {{"index", cols.index},
                                                     {"rank_join", ranked ? " JOIN edge_ranks r ON r.edge_id = e.edge_id" : ""},
                                                     {"neighbor", cols.neighbor}});
  const std::string where = fill_sql(kEdgeWhereSql, {{"anchor", cols.anchor},
                                                     {"kind_test", kind_test},
                                                     {"rank_test", rank_test},
                                                     {"scope", scope_sql_filter(scope)},
                                                     {"noise", noise_filter_sql("f.path")}});
  const std::string priority = edge_priority_sql("e.kind");

  if (!ranked) return rankless_statement_sql(per_kind, all_of_kind, cols, edges + where, priority, limit_param);

  const std::string anchor_edges =
      fetch == NeighborFetch::ranked
          ? fill_sql(kAnchorEdgesSql, {{"index", cols.index}, {"anchor_column", cols.anchor.substr(2)}, {"bound", bound}})
          : std::string();
  return fill_sql(kRankedSql, {{"neighbor", cols.neighbor},
                               {"anchor_edges", anchor_edges},
                               {"edges", edges},
                               {"where", where},
                               {"rank", cols.rank},
                               {"priority", priority},
                               {"limit", limit_param}});
}

support::Result<RankedNeighborRows> neighbors_for_direction(Connection& connection, std::int64_t node_id,
                                                            std::string_view direction,
                                                            const std::vector<std::string>& edge_kinds,
                                                            std::uint64_t fanout, bool rankless, bool per_kind,
                                                            SqlTraversalScope scope, AdjacencyCounters& counters) {
  const std::string_view dir = canonical_direction(direction);
  if (rankless && per_kind) return per_kind_fetch(connection, node_id, dir, edge_kinds, fanout, scope, counters);
  return list_fetch(connection, node_id, dir, edge_kinds, fanout, rankless, scope, counters);
}

namespace columns {

support::Result<std::string> required_text(const Statement& stmt, int column) {
  if (sqlite3_column_type(stmt.raw(), column) != SQLITE_TEXT) return invalid_column_type(stmt, column);
  return stmt.column_text(column);
}

support::Result<std::optional<std::string>> optional_text(const Statement& stmt, int column) {
  int type = sqlite3_column_type(stmt.raw(), column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return invalid_column_type(stmt, column);
  return std::optional<std::string>(stmt.column_text(column));
}

support::Result<std::int64_t> required_integer(const Statement& stmt, int column) {
  if (sqlite3_column_type(stmt.raw(), column) != SQLITE_INTEGER) return invalid_column_type(stmt, column);
  return stmt.column_int64(column);
}

support::Result<double> required_real(const Statement& stmt, int column) {
  int type = sqlite3_column_type(stmt.raw(), column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return invalid_column_type(stmt, column);
  return stmt.column_double(column);
}

support::Result<std::optional<std::uint64_t>> line(const Statement& stmt, int column) {
  int type = sqlite3_column_type(stmt.raw(), column);
  if (type == SQLITE_NULL) return std::optional<std::uint64_t>();
  if (type != SQLITE_INTEGER) return invalid_column_type(stmt, column);
  std::int64_t value = stmt.column_int64(column);
  return std::optional<std::uint64_t>(value < 0 ? 0 : static_cast<std::uint64_t>(value));
}

}  // namespace columns

}  // namespace query
