/*
 * Tests the stored order of a node's edges, where each edge has one rank among those leaving its
 * source and one among those entering its target. The SQL for the kind order is checked as text,
 * then the full statement that numbers all edges, then the warm-up that decides whether to run it,
 * and last the refresh that renumbers only the nodes a change touched. All but the text check run
 * on a small hand-filled database.
 */
#include "index_build/edge_ranks.h"

#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "index_build/artifact_metadata.h"

namespace {

using graph_fixture::Index;
using Rows = std::vector<std::string>;

// Nodes 1..9 in one file; edges inserted by id.
struct RankDb : Index {
  RankDb() {
    // The nodes and edges below refer to this epoch and this file by id 1, so both rows go in
    // first.
    EXPECT_TRUE(db.exec("INSERT INTO source_epochs VALUES (1, 'e', '/r', 'm', 1, 'p', 'v', 10, 1, 1, 1);"
                        "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, parse_status, "
                        "updated_at_ms, source_epoch_id) VALUES (1, 'a.ts', 'h', 1, '1', 'parsed', 1, 1);")
                    .ok());
    for (int i = 1; i <= 9; ++i) {
      EXPECT_TRUE(db.execute("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) "
                             "VALUES (?1, ?2, 'symbol', 1, ?2)",
                             i, "n" + std::to_string(i))
                      .ok());
    }
  }
  // Inserts the edge alone, without a rank row. Tests rely on that to create edges the ranks do
  // not know yet.
  void edge(int id, int from, int to, const char* kind, double confidence) {
    ASSERT_TRUE(db.execute("INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, "
                           "source, source_file_id, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 's', 1, 1)",
                           id, "e" + std::to_string(id), from, to, kind, confidence)
                    .ok());
  }
  // Gives the edges leaving a node as "kind:confidence:target", in stored rank order. The join
  // drops edges that have no rank row, so a missing rank shows up as a missing entry.
  Rows out_order(int from) {
    return rows("SELECT e.kind || ':' || e.confidence || ':' || e.to_node_id FROM edge_ranks r JOIN edges e ON "
                "e.edge_id = r.edge_id WHERE e.from_node_id = " +
                std::to_string(from) + " ORDER BY r.out_rank");
  }
  std::string marker() {
    auto v = index_build::artifact_metadata_value(db, "edgeRanksMaterialized").value();
    return v ? *v : "<absent>";
  }
};

// The kind order as the impact path-edge statement writes it: WHEN lines
// two past the indent, END at the indent, the first line unindented.
TEST(EdgeRanks, KindCaseLaysOutOneLinePerKind) {
  const std::string expected =
      "CASE e.kind\n"
      "    WHEN 'calls' THEN 0\n"
      "    WHEN 'imports' THEN 1\n"
      "    WHEN 'tests' THEN 2\n"
      "    WHEN 'documents' THEN 3\n"
      "    WHEN 'contains' THEN 4\n"
      "    WHEN 'defines' THEN 5\n"
      "    WHEN 'references' THEN 6\n"
      "    ELSE 99\n"
      "  END ASC,\n";
  EXPECT_EQ(index_build::edge_kind_rank_case("e.kind", "  "), expected);
  // Without an indent every line but the first loses two spaces.
  std::string flush_left = "CASE kind\n";
  // Copies line by line from the second line on, skipping two leading spaces: a WHEN line goes
  // from four spaces to two and END from two to none. The loop ends because the expected text
  // closes with a newline; without one, npos + 1 would wrap to 0 and start over.
  for (std::size_t at = expected.find('\n') + 1; at < expected.size();) {
    const std::size_t end = expected.find('\n', at) + 1;
    flush_left += expected.substr(at + 2, end - at - 2);
    at = end;
  }
  EXPECT_EQ(index_build::edge_kind_rank_case("kind", ""), flush_left);
}

TEST(EdgeRanks, FullStatementOrdersByKindConfidenceAndEndpoint) {
  RankDb t;
  t.edge(1, 1, 9, "contains", 1.0);
  t.edge(2, 1, 7, "calls", 0.75);
  t.edge(3, 1, 8, "calls", 0.95);
  t.edge(4, 1, 6, "weird", 1.0);
  t.edge(5, 1, 5, "tests", 0.45);
  t.edge(6, 2, 4, "calls", 0.5);
  t.edge(7, 2, 3, "calls", 0.5);
  t.edge(8, 3, 9, "calls", 0.5);
  ASSERT_TRUE(t.db.exec(index_build::full_edge_rank_batch()).ok());
  // Kind outweighs confidence: the tests edge at 0.45 comes before contains at 1.0. Within calls
  // the higher confidence is first, and a kind not in the list falls to 99 and goes last.
  EXPECT_EQ(t.out_order(1), (Rows{"calls:0.95:8", "calls:0.75:7", "tests:0.45:5", "contains:1.0:9", "weird:1.0:6"}));
  // Kind and confidence tie here, so the lower target node decides: 3 comes before 4, although its
  // edge was inserted later.
  EXPECT_EQ(t.out_order(2), (Rows{"calls:0.5:3", "calls:0.5:4"}));
  // In ranks of node 9: the calls edge first.
  EXPECT_EQ(t.rows("SELECT edge_id FROM edge_ranks WHERE edge_id IN (1, 8) ORDER BY in_rank"), (Rows{"8", "1"}));
}

// The steps build on each other: each warm-up starts from the marker and the rank rows the one
// before it left.
TEST(EdgeRanks, WarmupModes) {
  RankDb t;
  // Empty graph, no marker: adopted.
  auto adopted = index_build::warm_edge_ranks_with_receipt(t.db).value();
  EXPECT_EQ(adopted.materialization_mode, "legacy_adopted");
  EXPECT_FALSE(adopted.metadata_before.has_value());
  EXPECT_EQ(adopted.metadata_after, std::optional<std::string>("1"));
  EXPECT_TRUE(adopted.materialized_after);

  // These edges arrive after the marker was set, which leaves two edges against no rank rows.
  t.edge(1, 1, 2, "calls", 0.9);
  t.edge(2, 1, 3, "calls", 0.8);
  // Marker "1" with a count mismatch: full rebuild.
  auto full = index_build::warm_edge_ranks_with_receipt(t.db).value();
  EXPECT_EQ(full.materialization_mode, "full");
  EXPECT_FALSE(full.materialized_before);
  EXPECT_EQ(full.rows_inserted, 2u);
  EXPECT_EQ(full.rank_rows_after, 2u);
  EXPECT_TRUE(full.materialized_after);
  // Ranks are read by edge id alone: the warm-up leaves no index on them.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('edge_ranks_out', 'edge_ranks_in')"), 0);

  // Marker and row count now agree, so a repeated warm-up writes nothing.
  auto again = index_build::warm_edge_ranks_with_receipt(t.db).value();
  EXPECT_EQ(again.materialization_mode, "none");
  EXPECT_TRUE(again.materialized_before);
  EXPECT_EQ(again.rows_inserted, 0u);

  // Marker "0" with complete rows still rebuilds; only a missing marker is adopted.
  ASSERT_TRUE(index_build::set_artifact_metadata(t.db, "edgeRanksMaterialized", "0").ok());
  EXPECT_EQ(index_build::warm_edge_ranks_with_receipt(t.db).value().materialization_mode, "full");

  // The status call reports the current state in the same receipt type, with mode none and no time
  // spent.
  auto status = index_build::edge_ranks_status_receipt(t.db).value();
  EXPECT_EQ(status.materialization_mode, "none");
  EXPECT_EQ(status.duration_ms, 0u);
  EXPECT_TRUE(status.materialized_after);

  // Uses the receipt of the first full rebuild. Sixty characters reach into the third key, which
  // pins the order of the leading keys and leaves out the values that vary, such as the duration.
  auto json = support::json::to_compact(index_build::to_json(full));
  EXPECT_EQ(json.substr(0, 60), R"({"materializedBefore":false,"materializedAfter":true,"metada)");
}

TEST(EdgeRanks, PartialRefreshRenumbersTouchedNodes) {
  RankDb t;
  t.edge(1, 1, 2, "calls", 0.9);
  t.edge(2, 1, 3, "calls", 0.8);
  t.edge(3, 4, 3, "calls", 0.7);
  ASSERT_TRUE(t.db.exec(index_build::full_edge_rank_batch()).ok());
  // Nothing to do for empty partitions.
  ASSERT_TRUE(index_build::refresh_edge_rank_partitions(t.db, {}).ok());

  // The snapshot has to be taken before the change: once edge 1 is deleted, only this copy still
  // tells which nodes it joined.
  auto before = index_build::source_file_ranked_edges(t.db, 1).value();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_TRUE(index_build::source_file_ranked_edges(t.db, 99).value().empty());

  // The first edge goes away, a new one arrives without a rank row.
  ASSERT_TRUE(t.db.exec("DELETE FROM edges WHERE edge_id = 1").ok());
  t.edge(4, 1, 5, "imports", 0.85);
  // Edge 1 (1 to 2) is gone and edge 4 (1 to 5) is new, so source 1 and targets 2 and 5 need new
  // numbers. Edges 2 and 3 are the same in both snapshots, so nodes 3 and 4 stay out.
  auto partitions = index_build::changed_edge_rank_partitions(before, index_build::source_file_ranked_edges(t.db, 1).value());
  EXPECT_EQ(partitions.from_nodes, (std::set<std::int64_t>{1}));
  EXPECT_EQ(partitions.to_nodes, (std::set<std::int64_t>{2, 5}));
  ASSERT_TRUE(index_build::refresh_edge_rank_partitions(t.db, partitions).ok());
  // Edge 2 moves up from out rank 2 to 1 and the new imports edge follows it. Edge 3 keeps in rank
  // 2 behind edge 2, since node 3 was not touched.
  EXPECT_EQ(t.rows("SELECT edge_id || ':' || out_rank || ':' || in_rank FROM edge_ranks ORDER BY edge_id"),
            (Rows{"2:1:1", "3:1:2", "4:2:1"}));
  // The refresh must leave none of its temporary tables on the connection.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM temp.sqlite_master WHERE name LIKE 'quor_%'"), 0);
}

}  // namespace
