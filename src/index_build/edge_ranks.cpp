// Edge ranks. The full rank statement numbers every edge twice with
// ROW_NUMBER windows (per from node and per to node) in one INSERT ...
// SELECT, so the whole table is built by SQLite in one pass. The warm-up
// turns synchronous writes off around that bulk insert and drops the two
// rank indexes older databases have (no statement reads ranks but by
// edge id). After a patch only the partitions whose edges changed are
// renumbered, staged in primary-keyed temp tables and merged back.
#include "index_build/edge_ranks.h"

#include <chrono>

#include "index_build/artifact_metadata.h"
#include "support/record.h"

namespace index_build {

namespace {

// Kind, then confidence, then the node at the other end.
std::string rank_window(std::string_view partition_column, std::string_view other_column, std::string_view alias) {
  // Kind outranks confidence: a node with a calls edge at confidence 0.4 and an imports edge at
  // 0.9 numbers the calls edge 1 and the imports edge 2. Numbering starts again at 1 for each
  // value of the partition column.
  std::string sql = R"sql(ROW_NUMBER() OVER (
        PARTITION BY )sql";
  sql.append(partition_column).append(R"sql(
        ORDER BY )sql").append(edge_kind_rank_case("kind", "        "));
  // The CASE text already ends in "END ASC," and a newline, so the next sort key follows without a
  // separator of its own. A change to that ending breaks this statement.
  sql.append(R"sql(        confidence DESC,
        )sql");
  sql.append(other_column).append(R"sql( ASC
      ) AS )sql").append(alias);
  return sql;
}

// The alias must equal the rank column's name: rank_update_batch selects the window's result by
// that name.
std::string out_rank_window() { return rank_window("from_node_id", "to_node_id", "out_rank"); }
std::string in_rank_window() { return rank_window("to_node_id", "from_node_id", "in_rank"); }

// The DELETE has to come first: it clears old ranks that the plain INSERT could clash with, and
// rows of edges that are gone, which would upset the later comparison of row counts.
std::string full_rank_batch() {
  return R"sql(DELETE FROM edge_ranks;
INSERT INTO edge_ranks(edge_id, out_rank, in_rank)
SELECT
  edge_id,
  )sql" + out_rank_window() + R"sql(,
  )sql" + in_rank_window() + R"sql(
FROM edges;)sql";
}

// An edge may be staged on one side only. If edge 7 runs from node 1 to node 2 and just node 1 was
// touched, its out_rank comes from the staged table and its in_rank from the existing row, or is 1
// when it has no row yet. UNION lists an edge staged on both sides once. The staging tables are
// dropped only after the merge has read them.
constexpr const char* kMergeRankUpdates = R"sql(INSERT OR REPLACE INTO edge_ranks(edge_id, out_rank, in_rank)
SELECT changed.edge_id,
       COALESCE(o.out_rank, r.out_rank, 1),
       COALESCE(i.in_rank, r.in_rank, 1)
FROM (
  SELECT edge_id FROM quor_out_rank_updates
  UNION
  SELECT edge_id FROM quor_in_rank_updates
) AS changed
JOIN edges e ON e.edge_id = changed.edge_id
LEFT JOIN edge_ranks r ON r.edge_id = changed.edge_id
LEFT JOIN quor_out_rank_updates o ON o.edge_id = changed.edge_id
LEFT JOIN quor_in_rank_updates i ON i.edge_id = changed.edge_id;
DROP TABLE IF EXISTS temp.quor_out_rank_updates;
DROP TABLE IF EXISTS temp.quor_in_rank_updates;)sql";

constexpr const char* kEdgeCount = R"sql(SELECT COUNT(*) FROM edges)sql";
constexpr const char* kRankCount = R"sql(SELECT COUNT(*) FROM edge_ranks)sql";
constexpr const char* kMarker = "edgeRanksMaterialized";

// Joins the ids for an SQL IN list, in ascending order: {7, 3} gives "3,7". They are integers, so
// they go into the statement text without quoting.
std::string id_list(const std::set<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// The state of the table before any work. An absent marker is kept apart from one with another
// value, because the warm-up treats the two differently.
struct Counts {
  std::uint64_t edges = 0;
  std::uint64_t ranks = 0;
  std::optional<std::string> marker;
};

support::Result<Counts> read_counts(sql_index::Connection& connection) {
  Counts counts;
  QUOR_TRY(counts.edges, scalar_count(connection, kEdgeCount));
  QUOR_TRY(counts.ranks, scalar_count(connection, kRankCount));
  QUOR_TRY(counts.marker, artifact_metadata_value(connection, kMarker));
  return counts;
}

// Creates temp `table` and fills it with the new `rank` of every edge
// whose `node_column` is one of `nodes`.
std::string rank_update_batch(const std::string& table, const std::string& rank, const std::string& window,
                              const std::string& node_column, const std::set<std::int64_t>& nodes) {
  // The rank is NOT NULL, so a null seen by the merge's COALESCE can only mean that the edge was
  // not staged on this side.
  std::string batch = R"sql(CREATE TEMP TABLE )sql" + table + R"sql((edge_id INTEGER PRIMARY KEY, )sql" + rank +
                      R"sql( INTEGER NOT NULL);)sql";
  // With no nodes the table is still created, since the merge names both staging tables whichever
  // side changed.
  if (nodes.empty()) return batch;
  // WHERE runs before the window and filters on the window's own partition column, so each chosen
  // node keeps all its edges and gets the same numbers as a full build. A filter on another column
  // would number only part of a node's edges.
  return batch + R"sql(
INSERT INTO )sql" + table + R"sql((edge_id, )sql" + rank + R"sql()
SELECT edge_id, )sql" + rank + R"sql( FROM (
  SELECT edge_id,
  )sql" + window + R"sql(
  FROM edges
  WHERE )sql" + node_column + R"sql( IN ()sql" + id_list(nodes) + R"sql()
);)sql";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// The kinds are pasted between single quotes unescaped, so a name in kEdgeKindRanks must not
// contain one. For "calls" the line reads WHEN 'calls' THEN 0.
std::string edge_kind_rank_case(std::string_view column, std::string_view indent) {
  std::string sql = R"sql(CASE )sql";
  sql.append(column).append(R"sql(
)sql");
  for (const auto& entry : kEdgeKindRanks) {
    sql.append(indent).append(R"sql(  WHEN ')sql").append(entry.kind).append(R"sql(' THEN )sql");
    sql.append(std::to_string(entry.rank)).append(R"sql(
)sql");
  }
  sql.append(indent).append(R"sql(  ELSE )sql").append(std::to_string(kOtherEdgeKindRank)).append(R"sql(
)sql");
  sql.append(indent).append(R"sql(END ASC,
)sql");
  return sql;
}

// Built on the first call and kept in a static, so the returned view stays valid for later use.
std::string_view full_edge_rank_batch() {
  static const std::string batch = full_rank_batch();
  return batch;
}

namespace {

namespace json = support::json;

// Pairs each JSON key with its member. A member added to the receipt stays out of the JSON until
// it is listed here.
constexpr auto edge_ranks_receipt_fields = json::fields(
    json::field("materializedBefore", &EdgeRanksWarmupReceipt::materialized_before),
    json::field("materializedAfter", &EdgeRanksWarmupReceipt::materialized_after),
    json::field("metadataBefore", &EdgeRanksWarmupReceipt::metadata_before),
    json::field("metadataAfter", &EdgeRanksWarmupReceipt::metadata_after),
    json::field("edgeCount", &EdgeRanksWarmupReceipt::edge_count),
    json::field("rankRowsBefore", &EdgeRanksWarmupReceipt::rank_rows_before),
    json::field("rankRowsAfter", &EdgeRanksWarmupReceipt::rank_rows_after),
    json::field("rowsInserted", &EdgeRanksWarmupReceipt::rows_inserted),
    json::field("durationMs", &EdgeRanksWarmupReceipt::duration_ms),
    json::field("rowsPerSecond", &EdgeRanksWarmupReceipt::rows_per_second),
    json::field("materializationMode", &EdgeRanksWarmupReceipt::materialization_mode));

}  // namespace

support::json::Value to_json(const EdgeRanksWarmupReceipt& r) {
  return json::write_record(r, edge_ranks_receipt_fields);
}

support::Result<EdgeRanksWarmupReceipt> edge_ranks_receipt(sql_index::Connection& connection,
                                                           std::optional<std::string> metadata_before,
                                                           std::uint64_t edge_count, std::uint64_t rank_rows_before,
                                                           std::uint64_t rank_rows_after, std::uint64_t rows_inserted,
                                                           std::uint64_t duration_ms, std::string_view mode,
                                                           bool materialized_after) {
  EdgeRanksWarmupReceipt r;
  // Read at this point, so a caller that sets the marker must do so before asking for the receipt.
  QUOR_TRY(r.metadata_after, artifact_metadata_value(connection, kMarker));
  // Needs both the marker and equal counts: marker "1" with 10 edges and 9 rank rows gives false.
  // It must be worked out before metadata_before is moved from below.
  r.materialized_before = metadata_before && *metadata_before == "1" && rank_rows_before == edge_count;
  r.materialized_after = materialized_after;
  r.metadata_before = std::move(metadata_before);
  r.edge_count = edge_count;
  r.rank_rows_before = rank_rows_before;
  r.rank_rows_after = rank_rows_after;
  r.rows_inserted = rows_inserted;
  r.duration_ms = duration_ms;
  // 5000 rows in 250 ms give 20000 per second. A run shorter than one millisecond has a duration
  // of 0 and reports 0.0 rather than dividing by zero.
  r.rows_per_second =
      duration_ms == 0 ? 0.0 : static_cast<double>(rows_inserted) / (static_cast<double>(duration_ms) / 1000.0);
  r.materialization_mode = std::string(mode);
  return r;
}

support::Result<EdgeRanksWarmupReceipt> edge_ranks_status_receipt(sql_index::Connection& connection) {
  QUOR_TRY(Counts counts, read_counts(connection));
  // Taken before the marker is moved into the receipt on the next statement.
  const bool complete = counts.marker && *counts.marker == "1" && counts.ranks == counts.edges;
  return edge_ranks_receipt(connection, std::move(counts.marker), counts.edges, counts.ranks, counts.ranks, 0, 0,
                            "none", complete);
}

support::Result<EdgeRanksWarmupReceipt> warm_edge_ranks_with_receipt(sql_index::Connection& connection) {
  const auto start = std::chrono::steady_clock::now();
  QUOR_TRY(Counts counts, read_counts(connection));
  // Completeness is judged by the number of rows, not by comparing edge ids or rank values.
  const bool counts_equal = counts.ranks == counts.edges;
  if (counts.marker && *counts.marker == "1" && counts_equal) {
    return edge_ranks_receipt(connection, std::move(counts.marker), counts.edges, counts.ranks, counts.ranks, 0,
                              elapsed_ms(start), "none", true);
  }
  // Only an absent marker allows adoption; a marker with a value other than "1" leads to a rebuild
  // even when the counts agree. An empty graph without a marker, 0 rows against 0 edges, is
  // adopted too.
  if (!counts.marker && counts_equal) {
    QUOR_TRY_STATUS(set_artifact_metadata(connection, kMarker, "1"));
    return edge_ranks_receipt(connection, std::move(counts.marker), counts.edges, counts.ranks, counts.ranks, 0,
                              elapsed_ms(start), "legacy_adopted", true);
  }
  // SQLite refuses to change the synchronous setting inside a transaction, so the caller must have
  // none open.
  QUOR_TRY_STATUS(connection.exec(
      R"sql(DROP INDEX IF EXISTS edge_ranks_out; DROP INDEX IF EXISTS edge_ranks_in; PRAGMA synchronous = OFF;)sql"));
  support::Status ranked = connection.exec(full_edge_rank_batch());
  // The error is held back until synchronous writes are on again, so a failed build does not leave
  // the connection with them off. The result of the restore is dropped in favour of the ranking
  // error.
  if (!ranked.ok()) {
    (void)connection.exec(R"sql(PRAGMA synchronous = NORMAL;)sql");
    return std::move(ranked).error();
  }
  QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA synchronous = NORMAL;)sql"));
  QUOR_TRY_STATUS(sql_index::exec_immediate(connection, R"sql(PRAGMA optimize;)sql"));
  QUOR_TRY(std::uint64_t rows_after, scalar_count(connection, kRankCount));
  // Compared with the edge count read at the start. On a mismatch the marker is left as it was and
  // the receipt reports the ranks as not materialized.
  const bool complete = rows_after == counts.edges;
  if (complete) QUOR_TRY_STATUS(set_artifact_metadata(connection, kMarker, "1"));
  // The batch emptied the table first, so the rows present afterwards are also the rows inserted.
  return edge_ranks_receipt(connection, std::move(counts.marker), counts.edges, counts.ranks, rows_after, rows_after,
                            elapsed_ms(start), "full", complete);
}

void EdgeRankPartitions::extend(const EdgeRankPartitions& other) {
  from_nodes.insert(other.from_nodes.begin(), other.from_nodes.end());
  to_nodes.insert(other.to_nodes.begin(), other.to_nodes.end());
}

support::Result<std::vector<RankedEdge>> source_file_ranked_edges(sql_index::Connection& connection,
                                                                  std::int64_t file_id) {
  // The order by edge id is required by the merge walk in changed_edge_rank_partitions.
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT edge_id, from_node_id, to_node_id, kind, confidence FROM edges
WHERE source_file_id = ?1 ORDER BY edge_id)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  std::vector<RankedEdge> edges;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    edges.push_back({stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2), stmt->column_text(3),
                     stmt->column_double(4)});
  }
  // The statement is cached, so it is reset to end the finished read before its next use.
  QUOR_TRY_STATUS(stmt->reset());
  return edges;
}

EdgeRankPartitions changed_edge_rank_partitions(const std::vector<RankedEdge>& before,
                                                const std::vector<RankedEdge>& after) {
  EdgeRankPartitions changed;
  // An edge holds a place in two numberings, its from node's outgoing edges and its to node's
  // incoming ones, so both endpoints are noted.
  auto add = [&](const RankedEdge& e) {
    changed.from_nodes.insert(e.from_node_id);
    changed.to_nodes.insert(e.to_node_id);
  };
  // Both lists ascend by edge id: one merge walk.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // For ids {1, 3} before and {3, 4} after, 1 is taken as removed, 3 is compared and 4 is taken
    // as added. The end checks come first, so neither iterator is read past its list.
    if (a == after.end() || (b != before.end() && b->edge_id < a->edge_id)) {
      add(*b++);
    } else if (b == before.end() || a->edge_id < b->edge_id) {
      add(*a++);
    } else {
      // Both versions count: an edge moved from node 5 to node 6 leaves a gap in one numbering and
      // needs a place in the other. Where the endpoints are unchanged, the sets absorb the
      // repeats.
      if (!(*b == *a)) {
        add(*b);
        add(*a);
      }
      ++b;
      ++a;
    }
  }
  return changed;
}

// Needed for removed edges, because refresh_edge_rank_partitions writes rows only for edges still
// in the edges table and never deletes any.
support::Status delete_edge_ranks(sql_index::Connection& connection, const std::vector<std::int64_t>& edge_ids) {
  if (edge_ids.empty()) return {};
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(DELETE FROM edge_ranks WHERE edge_id = ?1)sql"));
  for (std::int64_t id : edge_ids) {
    // SQLite does not accept new bindings on a statement that has been stepped and not reset.
    QUOR_TRY_STATUS(stmt->reset());
    QUOR_TRY_STATUS(stmt->bind_all(id));
    QUOR_TRY_STATUS(stmt->run());
  }
  return stmt->reset();
}

support::Status refresh_edge_rank_partitions(sql_index::Connection& connection,
                                             const EdgeRankPartitions& partitions) {
  if (partitions.from_nodes.empty() && partitions.to_nodes.empty()) return {};
  // Staging tables left by a refresh that stopped before its merge would make the CREATE
  // statements fail.
  QUOR_TRY_STATUS(connection.exec(
      R"sql(DROP TABLE IF EXISTS temp.quor_out_rank_updates; DROP TABLE IF EXISTS temp.quor_in_rank_updates;)sql"));
  // Ranks are computed from the edges table as it stands, so edge inserts and deletes must be done
  // before this call.
  QUOR_TRY_STATUS(connection.exec(
      rank_update_batch("quor_out_rank_updates", "out_rank", out_rank_window(), "from_node_id", partitions.from_nodes)));
  QUOR_TRY_STATUS(connection.exec(
      rank_update_batch("quor_in_rank_updates", "in_rank", in_rank_window(), "to_node_id", partitions.to_nodes)));
  return connection.exec(kMergeRankUpdates);
}

}  // namespace index_build
