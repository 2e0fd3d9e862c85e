// The neighbours of one graph node in one direction, fetched with one
// statement (or one per edge kind), and the one order of edge kinds that
// every neighbour ordering follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/traversal_scope.h"
#include "sql_index/sqlite.h"
#include "support/result.h"

namespace query {

// calls 0, imports 1, tests 2, documents 3, contains 4, defines 5,
// references 6; any other kind, or none, 99. Exact and case-sensitive.
std::uint32_t edge_priority(std::optional<std::string_view> kind);
// The same table as a SQL CASE expression over `column` ("e.kind").
std::string edge_priority_sql(std::string_view column);

// The noise filter over a file path column: true when the path is NULL or
// is not a stored evaluation report (lower-cased, under
// "convex-tests/evals/reports/" and ending in ".json" or ".md").
std::string noise_filter_sql(std::string_view path_column);

// The seven kinds of the table, in priority order.
const std::vector<std::string>& default_edge_kinds();

// One neighbour row as the walk consumes it.
struct RankedNeighbor {
  std::string direction;  // "out" or "in"
  std::int64_t node_id = 0;
  std::string stable_key;
  std::string node_kind;
  std::string display_name;
  std::optional<std::string> file_path;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::string edge_kind;
  double confidence = 0;
  std::optional<std::string> edge_source;
  std::optional<std::string> edge_file_path;
  std::optional<std::uint64_t> edge_start_line;
  std::optional<std::uint64_t> edge_end_line;
  bool operator==(const RankedNeighbor&) const = default;
};

// One fetch: at most `fanout` rows in order, and whether more existed.
struct RankedNeighborRows {
  std::vector<RankedNeighbor> rows;
  bool truncated = false;
};

// Added to by every fetch; owned by the caller.
struct AdjacencyCounters {
  std::uint64_t queries = 0;         // statements run
  std::uint64_t rows_returned = 0;   // rows kept
  std::uint64_t candidate_rows = 0;  // rows the statements returned
  std::uint64_t outbound_queries = 0;
  std::uint64_t inbound_queries = 0;
  bool operator==(const AdjacencyCounters&) const = default;
};

// The neighbour order: edge priority ascending, confidence descending
// (incomparable values equal), stable key ascending, direction ascending
// ("in" before "out"). For a stable sort.
bool neighbor_order_less(const RankedNeighbor& a, const RankedNeighbor& b);

// Sorts by the neighbour order (stable) and keeps the first row of each
// node id.
void sort_and_dedupe_neighbors(std::vector<RankedNeighbor>& rows);

// The neighbours of `node_id` in `direction` ("in", anything else is "out")
// over the edge kinds (never empty), at most `fanout` (1..200) rows.
// Ranked (rankless false): the best-ranked edges by the stored ranks.
// Rankless: ordered by the statement itself, one statement per kind when
// `per_kind`. Statements go through the connection's statement cache. Any
// SQLite failure (also a NULL or wrongly typed required column) is
// returned; counters already added stay added.
support::Result<RankedNeighborRows> neighbors_for_direction(sql_index::Connection& connection,
                                                            std::int64_t node_id, std::string_view direction,
                                                            const std::vector<std::string>& edge_kinds,
                                                            std::uint64_t fanout, bool rankless, bool per_kind,
                                                            SqlTraversalScope scope, AdjacencyCounters& counters);

// The text of the ranked, rankless or per-kind statement (for tests and the
// query plan check). `kind_count` is ignored by the per-kind statements.
// `per_kind_all` reads every edge of the kind unordered (for a kind whose
// edges all fit the limit); `kind_counts` counts the node's edges per kind.
enum class NeighborFetch { ranked, ranked_beyond_bound, rankless, per_kind, per_kind_all, kind_counts };
std::string neighbor_statement_sql(NeighborFetch fetch, std::string_view direction, std::size_t kind_count,
                                   SqlTraversalScope scope);

}  // namespace query

// Column readers shared by the neighbour and direct-call statements. A
// required text that is NULL or not text, a number that is neither INTEGER
// nor REAL, or a line that is neither INTEGER nor NULL fails with the
// runtime's "sqlite error: Invalid column type ..." naming the column.
namespace query::columns {
support::Result<std::string> required_text(const sql_index::Statement& stmt, int column);
support::Result<std::optional<std::string>> optional_text(const sql_index::Statement& stmt, int column);
support::Result<std::int64_t> required_integer(const sql_index::Statement& stmt, int column);
support::Result<double> required_real(const sql_index::Statement& stmt, int column);
// A stored line below 0 reads as 0; NULL as absent.
support::Result<std::optional<std::uint64_t>> line(const sql_index::Statement& stmt, int column);
}  // namespace query::columns
