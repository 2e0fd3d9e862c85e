// Neighbour fetches: edge order, the three statement variants, truncation,
// scope and noise filters, column reading and the forced indexes.
#include "query/neighbor_queries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "query/query_fixture.h"
#include "test_support.h"
#include "traversal_fixture.h"

namespace {

using query::AdjacencyCounters;
using query::NeighborFetch;
using query::RankedNeighborRows;
using query::SqlTraversalScope;
using query_fixture::IndexFixture;
using test_support::TempDir;
using namespace traversal_fixture;

// Stable keys in row order, so a comparison with a literal list checks the order as well as the
// membership.
std::vector<std::string> keys(const RankedNeighborRows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows.rows) out.push_back(row.stable_key);
  return out;
}

// Arguments of one fetch, filled by designated initializers, so a test names only what it varies.
// The fields must be named in the order declared here. The defaults ask the ranked variant for
// outbound edges of every default kind.
struct Fetch {
  std::string direction = "out";
  std::vector<std::string> kinds = query::default_edge_kinds();
  std::uint64_t fanout = 50;
  bool rankless = false;
  bool per_kind = false;
  SqlTraversalScope scope = SqlTraversalScope::include_cold;
};

// Turns an error result into an exception, so a failed statement ends the test with its message.
// Tests that expect an error call neighbors_for_direction themselves. The counts land in the
// caller's counters.
RankedNeighborRows fetch(sql_index::Connection& db, std::int64_t node, const Fetch& f, AdjacencyCounters& counters) {
  auto rows = query::neighbors_for_direction(db, node, f.direction, f.kinds, f.fanout, f.rankless, f.per_kind, f.scope,
                                             counters);
  if (!rows) throw std::runtime_error(rows.error().message);
  return std::move(rows).value();
}

// For tests that do not look at the counters: they are counted into a local and dropped.
RankedNeighborRows fetch(sql_index::Connection& db, std::int64_t node, const Fetch& f) {
  AdjacencyCounters counters;
  return fetch(db, node, f, counters);
}

TEST(EdgePriority, FixedTableExactAndCaseSensitive) {
  // An absent kind, an empty one and an unknown one all get 99, after the seven listed kinds.
  // "Calls" and "calls " show that the text is neither case-folded nor trimmed.
  const std::vector<std::pair<std::optional<std::string_view>, std::uint32_t>> cases = {
      {"calls", 0},     {"imports", 1},  {"tests", 2},       {"documents", 3}, {"contains", 4},
      {"defines", 5},   {"references", 6}, {"Calls", 99},    {"calls ", 99},   {"", 99},
      {"extends", 99},  {std::nullopt, 99}};
  for (const auto& [kind, priority] : cases) EXPECT_EQ(query::edge_priority(kind), priority) << kind.value_or("(none)");
  // The default list stands in priority order: a kind's position in it equals its priority, 0 to
  // 6.
  EXPECT_EQ(query::default_edge_kinds(),
            (std::vector<std::string>{"calls", "imports", "tests", "documents", "contains", "defines", "references"}));
}

// Node 4 ties with itself on priority, confidence and key, so "in" sorts before "out" and is the
// row kept. Node 3 keeps its calls row (priority 0, confidence 0.5) over imports at 1.0. Nodes 3
// and 2 tie at 0.5, and key "a" comes before "z". The unknown kind of node 5 goes last despite
// confidence 1.0.
TEST(NeighborOrder, PriorityConfidenceKeyThenDirectionAndOneRowPerNode) {
  auto row = [](std::int64_t id, std::string key, std::string kind, double conf, std::string dir) {
    query::RankedNeighbor r;
    r.node_id = id;
    r.stable_key = std::move(key);
    r.edge_kind = std::move(kind);
    r.confidence = conf;
    r.direction = std::move(dir);
    return r;
  };
  std::vector<query::RankedNeighbor> rows = {
      row(1, "b", "references", 1.0, "out"), row(2, "z", "calls", 0.5, "out"), row(3, "a", "calls", 0.5, "out"),
      row(4, "m", "calls", 0.9, "out"),      row(5, "q", "weird", 1.0, "out"), row(4, "m", "calls", 0.9, "in"),
      row(3, "a", "imports", 1.0, "in")};
  query::sort_and_dedupe_neighbors(rows);
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const auto& r : rows) got.emplace_back(r.node_id, r.direction);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{
                     {4, "in"}, {3, "out"}, {2, "out"}, {1, "out"}, {5, "out"}}));
}

// Exactly `fanout` rows: all, not truncated; one more: `fanout`, truncated.
TEST(NeighborsForDirection, FanoutBoundaryInEveryVariant) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  for (int i = 0; i < 4; ++i) fn(fx, "T" + std::to_string(i));
  // Confidences 1.0, 0.9, 0.8 and 0.7 fix the expected order T0 to T3.
  for (int i = 0; i < 4; ++i) call(fx, "S", "T" + std::to_string(i), 1.0 - i * 0.1);
  // The ranked variant in the loop below depends on these ranks, so they are built before the
  // index is opened.
  fx.build_edge_ranks();
  auto db = open_index(fx);
  const auto s = fx.node_id("fn:S");
  // In order: ranked, rankless over all kinds at once, rankless per kind.
  for (auto [rankless, per_kind] : {std::pair{false, false}, {true, false}, {true, true}}) {
    SCOPED_TRACE(std::to_string(rankless) + std::to_string(per_kind));
    auto all = fetch(db, s, {.fanout = 4, .rankless = rankless, .per_kind = per_kind});
    EXPECT_FALSE(all.truncated);
    EXPECT_EQ(keys(all), (std::vector<std::string>{"fn:T0", "fn:T1", "fn:T2", "fn:T3"}));
    // The same four edges with room for three: the lowest confidence, T3, is the one cut.
    auto cut = fetch(db, s, {.fanout = 3, .rankless = rankless, .per_kind = per_kind});
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(keys(cut), (std::vector<std::string>{"fn:T0", "fn:T1", "fn:T2"}));
  }
}

// Ranks count every edge of the node; the rank bound must not hide edges
// of the requested kind behind better-ranked edges of other kinds or behind
// edges the scope or noise filters drop.
TEST(NeighborsForDirection, RankBoundNeverHidesRequestedKinds) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  // Five calls edges (priority 0) outrank the two references edges (priority 6), so a read bounded
  // by a small rank sees no references at all.
  for (int i = 0; i < 5; ++i) {
    fn(fx, "C" + std::to_string(i));
    call(fx, "S", "C" + std::to_string(i));
  }
  fn(fx, "R0");
  fn(fx, "R1");
  call(fx, "S", "R0", 1.0, "references");
  call(fx, "S", "R1", 1.0, "references");
  // Under scope resident: four external callees rank before the local one.
  fn(fx, "L");
  for (int i = 0; i < 4; ++i) {
    fn(fx, "X" + std::to_string(i), "external-repos/lib/x.ts");
    call(fx, "L", "X" + std::to_string(i));
  }
  fn(fx, "Local", "src/zz.ts");
  // Confidence 0.5 keeps the one local callee behind the external ones, which scope resident
  // drops.
  call(fx, "L", "Local", 0.5);
  fx.build_edge_ranks();
  auto db = open_index(fx);

  AdjacencyCounters counters;
  // Exactly two references edges exist, so a fanout of 2 returns both. The skipped calls edges
  // must not count as truncation.
  auto refs = fetch(db, fx.node_id("fn:S"), {.kinds = {"references"}, .fanout = 2}, counters);
  EXPECT_EQ(keys(refs), (std::vector<std::string>{"fn:R0", "fn:R1"}));
  EXPECT_FALSE(refs.truncated);
  EXPECT_EQ(counters.queries, 2u);  // the bounded read came back empty, the second read found them
  // Counts the rows handed back, so the empty first read adds nothing to it.
  EXPECT_EQ(counters.rows_returned, 2u);

  // R0 and R1 tie on kind and confidence, so the key decides which one survives the cut.
  auto one = fetch(db, fx.node_id("fn:S"), {.kinds = {"references"}, .fanout = 1});
  EXPECT_EQ(keys(one), (std::vector<std::string>{"fn:R0"}));
  EXPECT_TRUE(one.truncated);

  // One row for a fanout of 2, and still not truncated: the four dropped external callees are not
  // reported as more to fetch.
  auto resident = fetch(db, fx.node_id("fn:L"), {.fanout = 2, .scope = SqlTraversalScope::resident});
  EXPECT_EQ(keys(resident), (std::vector<std::string>{"fn:Local"}));
  EXPECT_FALSE(resident.truncated);

  // The same answers without ranks.
  EXPECT_EQ(keys(fetch(db, fx.node_id("fn:S"), {.kinds = {"references"}, .fanout = 2, .rankless = true})),
            keys(refs));
}

// Only the exact text "in" selects inbound edges. "IN", the empty text and "both" all read
// outbound, so "both" does not merge two directions at this level.
TEST(NeighborsForDirection, DirectionTextOtherThanInIsOut) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx);
  auto db = open_index(fx);
  const auto d1 = fx.node_id("fn:D1");
  const auto c = fx.node_id("fn:C");
  EXPECT_EQ(keys(fetch(db, d1, {.direction = "in"})), (std::vector<std::string>{"fn:C"}));
  for (std::string direction : {"out", "IN", "", "both"}) {
    AdjacencyCounters counters;
    auto rows = fetch(db, c, {.direction = direction}, counters);
    // D3 stands before D2, so the order comes from the edges and not from the keys alone.
    EXPECT_EQ(keys(rows), (std::vector<std::string>{"fn:D1", "fn:D3", "fn:D2"})) << direction;
    // The row carries the direction that was read, not the text the caller passed: "both" comes
    // back as "out".
    EXPECT_EQ(rows.rows.front().direction, "out");
    EXPECT_EQ(counters.outbound_queries, 1u);
    EXPECT_EQ(counters.inbound_queries, 0u);
  }
}

TEST(NeighborsForDirection, ScopeAndNoiseFilters) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  fn(fx, "Ext", "external-repos/acme/a.ts");
  fn(fx, "Loc", "src/b.ts");
  // Mixed case in both folder and extension: the noise filter has to compare the lowercased path.
  fn(fx, "Noise", "Convex-Tests/evals/reports/run.MD");
  // Kept because of its extension: only .json and .md below the reports folder are noise.
  fn(fx, "NotNoise", "convex-tests/evals/reports/sub/x.ts");
  // A node without a file has a NULL path. A GLOB test on NULL gives NULL, which WHERE treats as
  // no match, so both filters must let NULL through explicitly.
  fx.node({.stable_key = "nofile", .display_name = "nofile"});
  call(fx, "S", "Ext");
  call(fx, "S", "Loc");
  call(fx, "S", "Noise");
  call(fx, "S", "NotNoise");
  fx.edge({.from = "fn:S", .to = "nofile"});
  fx.build_edge_ranks();
  auto db = open_index(fx);
  const auto s = fx.node_id("fn:S");
  for (bool rankless : {false, true}) {
    // Sorted by key because only the set of survivors matters here, not their rank.
    auto sorted = [&](SqlTraversalScope scope) {
      auto k = keys(fetch(db, s, {.rankless = rankless, .scope = scope}));
      std::sort(k.begin(), k.end());
      return k;
    };
    EXPECT_EQ(sorted(SqlTraversalScope::resident), (std::vector<std::string>{"fn:Loc", "fn:NotNoise", "nofile"}));
    // Only scope resident drops external files. The other three scopes give one and the same set,
    // and the noise file is missing from each.
    for (auto scope : {SqlTraversalScope::boundary, SqlTraversalScope::include_cold, SqlTraversalScope::activate_cold})
      EXPECT_EQ(sorted(scope), (std::vector<std::string>{"fn:Ext", "fn:Loc", "fn:NotNoise", "nofile"}));
  }
}

// Per kind: kinds asked by priority, each once; the first kind asked for
// max(remaining, 8) + 8 rows.
TEST(NeighborsForDirection, PerKindOrderAndLimits) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  fn(fx, "Few");
  fn(fx, "Three");
  add_fan(fx, "fn:S", 100, "callee", "calls", "src/c.ts");
  add_fan(fx, "fn:Few", 45, "few", "calls", "src/f.ts");
  add_fan(fx, "fn:Few", 30, "tst", "tests", "src/t.ts");
  add_fan(fx, "fn:Three", 45, "three", "calls", "src/g.ts");
  add_fan(fx, "fn:Three", 3, "tthree", "tests", "src/h.ts");
  auto db = open_index(fx);
  // Deliberately untidy: out of priority order, one kind twice, one unknown. The fetch has to ask
  // calls (0), tests (2), then x (99).
  const Fetch per_kind{.kinds = {"tests", "calls", "calls", "x"}, .fanout = 50, .rankless = true, .per_kind = true};
  {
    AdjacencyCounters counters;
    auto rows = fetch(db, fx.node_id("fn:S"), per_kind, counters);
    // Room for 50 rows plus one to detect more makes 51 remaining, so the limit is max(51, 8) + 8
    // = 59 of the 100 edges.
    EXPECT_EQ(counters.queries, 1u);  // calls gave 59 rows: more than the fanout, no further kind asked
    EXPECT_EQ(counters.candidate_rows, 59u);
    EXPECT_EQ(rows.rows.size(), 50u);
    EXPECT_TRUE(rows.truncated);
  }
  {
    AdjacencyCounters counters;
    auto rows = fetch(db, fx.node_id("fn:Few"), per_kind, counters);
    // After 45 calls rows 50 - 45 + 1 = 6 remain, so tests is asked for max(6, 8) + 8 = 16 of its
    // 30 edges, and 45 + 16 makes 61 candidates. The merged list is then cut at 50.
    EXPECT_EQ(counters.queries, 2u);          // calls (45 rows), then tests asked for 16
    EXPECT_EQ(counters.candidate_rows, 61u);
    EXPECT_EQ(rows.rows.size(), 50u);
    EXPECT_TRUE(rows.truncated);
    // The kinds meet here: index 44 is the last of the 45 calls rows, index 45 the first tests
    // row.
    EXPECT_EQ(rows.rows[44].edge_kind, "calls");
    EXPECT_EQ(rows.rows[45].edge_kind, "tests");
  }
  {
    AdjacencyCounters counters;
    auto rows = fetch(db, fx.node_id("fn:Three"), per_kind, counters);
    // 45 calls and 3 tests rows stay below the fanout, so x is asked too and finds nothing. With
    // 48 rows in all, nothing is cut.
    EXPECT_EQ(counters.queries, 3u);  // calls, tests, x; calls once
    EXPECT_EQ(counters.candidate_rows, 48u);
    EXPECT_EQ(rows.rows.size(), 48u);
    EXPECT_FALSE(rows.truncated);
  }
  {
    AdjacencyCounters counters;
    fetch(db, fx.node_id("fn:S"), {.kinds = {"calls"}, .fanout = 1, .rankless = true, .per_kind = true}, counters);
    // Two rows remain, below the floor of 8, so the limit is max(2, 8) + 8 = 16 even for a fanout
    // of 1.
    EXPECT_EQ(counters.candidate_rows, 16u);
  }
}

TEST(NeighborsForDirection, SameNeighbourOverTwoKindsKeptOnceInOrder) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  fn(fx, "T");
  // Stored first and with the higher confidence, yet it loses: priority is compared before
  // confidence, so the calls edge is the row kept for T.
  call(fx, "S", "T", 0.4, "references");
  call(fx, "S", "T", 0.3, "calls");
  auto db = open_index(fx);
  auto rows = fetch(db, fx.node_id("fn:S"), {.rankless = true, .per_kind = true});
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0].edge_kind, "calls");
}

TEST(NeighborsForDirection, RowFieldsLinesAndEdgeProperties) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  // A negative start line reads back as 0 and stays present, unlike a missing line, which leaves
  // the field empty.
  fx.node({.stable_key = "neg", .kind = "function", .display_name = "neg", .path = "src/n.ts", .start_line = -3,
           .end_line = 7});
  fx.node({.stable_key = "plain", .display_name = "plain"});
  fx.edge({.from = "fn:S", .to = "neg", .confidence = 0.75, .source = "regex", .source_path = "src/a.ts",
           .source_line = 42});
  // Neither source path nor source line is given, so the optional edge fields must come back
  // empty, not as "" or 0.
  fx.edge({.from = "fn:S", .to = "plain", .confidence = 0.5});
  auto db = open_index(fx);
  auto rows = fetch(db, fx.node_id("fn:S"), {.rankless = true});
  ASSERT_EQ(rows.rows.size(), 2u);
  // Confidence 0.75 puts this row before "plain" at 0.5.
  const auto& neg = rows.rows[0];
  EXPECT_EQ(neg.stable_key, "neg");
  EXPECT_EQ(neg.node_kind, "function");
  EXPECT_EQ(neg.file_path, "src/n.ts");
  EXPECT_EQ(neg.start_line, 0u);
  EXPECT_EQ(neg.end_line, 7u);
  EXPECT_EQ(neg.edge_kind, "calls");
  EXPECT_DOUBLE_EQ(neg.confidence, 0.75);
  EXPECT_EQ(neg.edge_source, "regex");
  EXPECT_EQ(neg.edge_file_path, "src/a.ts");
  // An edge stores a single line. It fills both the start and the end.
  EXPECT_EQ(neg.edge_start_line, 42u);
  EXPECT_EQ(neg.edge_end_line, 42u);
  const auto& plain = rows.rows[1];
  EXPECT_FALSE(plain.file_path);
  EXPECT_FALSE(plain.start_line);
  EXPECT_FALSE(plain.edge_file_path);
  EXPECT_FALSE(plain.edge_start_line);
  EXPECT_FALSE(plain.edge_end_line);
}

TEST(NeighborsForDirection, BadRowsAndMissingIndexAreErrors) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  fn(fx, "T");
  call(fx, "S", "T");
  // SQLite keeps text it cannot convert to a number, so the bad value gets stored and shows up
  // only when the row is read.
  fx.exec("UPDATE edges SET confidence = 'high'");
  {
    auto db = open_index(fx);
    AdjacencyCounters counters;
    auto rows = query::neighbors_for_direction(db, fx.node_id("fn:S"), "out", {"calls"}, 5, true, false,
                                               SqlTraversalScope::include_cold, counters);
    ASSERT_FALSE(rows.ok());
    // The index counts result columns from zero: node_id is 0, the edge kind 7, confidence 8.
    // Adding or moving a column in the statement changes this message.
    EXPECT_EQ(rows.error().message, "sqlite error: Invalid column type Text at index: 8, name: confidence");
    // A query that fails while its rows are read still counts as one query.
    EXPECT_EQ(counters.queries, 1u);
  }
  // The statement names its index with INDEXED BY. When that index is gone, SQLite refuses to
  // prepare the statement instead of falling back to a scan.
  fx.exec("DROP INDEX edges_from_kind_to");
  auto db = open_index(fx);
  AdjacencyCounters counters;
  auto rows = query::neighbors_for_direction(db, fx.node_id("fn:S"), "out", {"calls"}, 5, true, false,
                                             SqlTraversalScope::include_cold, counters);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message, "sqlite error: no such index: edges_from_kind_to");
}

// Every neighbour statement reads `edges` through the (node, kind, other
// node) index of its direction, never by a scan.
TEST(NeighborsForDirection, StatementsSearchTheEdgeIndex) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx);
  auto db = open_index(fx);
  // Each statement kind is checked in both directions and with and without the scope filter, since
  // either can change the plan SQLite picks.
  for (auto fetch_kind : {NeighborFetch::ranked, NeighborFetch::ranked_beyond_bound, NeighborFetch::rankless,
                          NeighborFetch::per_kind, NeighborFetch::per_kind_all}) {
    for (std::string direction : {"out", "in"}) {
      for (auto scope : {SqlTraversalScope::resident, SqlTraversalScope::include_cold}) {
        const std::string details = query_plan(db, query::neighbor_statement_sql(fetch_kind, direction, 3, scope));
        const std::string index = direction == "in" ? "edges_to_kind_from" : "edges_from_kind_to";
        // In SQLite's plan text SEARCH is a keyed lookup and SCAN a walk over all rows. The alias
        // `e` is part of the text, so renaming it in the statements breaks these checks.
        EXPECT_NE(details.find("SEARCH e USING INDEX " + index), std::string::npos) << details;
        EXPECT_EQ(details.find("SCAN e"), std::string::npos) << details;
        EXPECT_EQ(details.find("CORRELATED"), std::string::npos) << details;  // the edge count runs once
        // This statement has no ORDER BY, as the fetch sorts its rows itself. A temporary b-tree
        // would mean SQLite is sorting anyway.
        if (fetch_kind == NeighborFetch::per_kind_all) {
          EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
        }
      }
    }
  }
  // The per-kind counts read the index alone, in its order.
  for (std::string direction : {"out", "in"}) {
    const std::string details = query_plan(
        db, query::neighbor_statement_sql(NeighborFetch::kind_counts, direction, 1, SqlTraversalScope::include_cold));
    const std::string index = direction == "in" ? "edges_to_kind_from" : "edges_from_kind_to";
    // COVERING means the index alone answers, without touching the table. With the node fixed, its
    // entries already lie grouped by kind, so counting needs no sort.
    EXPECT_NE(details.find("SEARCH e USING COVERING INDEX " + index), std::string::npos) << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
  }
}

}  // namespace

namespace {

// The rankless and per-kind statements as one flat statement: every edge
// joined to its node, both files and its line, sorted, then limited. The
// statements in use sort and limit first and join the rest for the kept
// rows only; they must give the same rows in the same order.
std::string flat_statement(bool per_kind, const std::string& direction, std::size_t kind_count,
                           SqlTraversalScope scope) {
  // Inbound edges end at the asked node, so the neighbour is their from side. Outbound is the
  // mirror image.
  const bool in = direction == "in";
  const std::string neighbor = in ? "e.from_node_id" : "e.to_node_id";
  // The per-kind form puts edge_id in front, which shifts each later column by one: confidence is
  // column 8 without it and 9 with it.
  std::string sql = per_kind ? "SELECT e.edge_id, " : "SELECT ";
  // The forced index matters beyond speed: rows equal in every sort term come out in the order
  // they were read, so both statements have to read alike. The LEFT JOINs keep edges whose
  // neighbour has no file or which have no source file or line.
  sql += neighbor +
         " AS node_id, n.stable_key, n.kind, n.display_name, f.path AS file_path, n.start_line, n.end_line, "
         "e.kind AS edge_kind, e.confidence, e.source, sf.path AS edge_file_path, "
         "CAST(ep_line.value AS INTEGER) AS edge_start_line FROM edges e INDEXED BY " +
         std::string(in ? "edges_to_kind_from" : "edges_from_kind_to") + " JOIN nodes n ON n.node_id = " + neighbor +
         " LEFT JOIN files f ON f.file_id = n.file_id LEFT JOIN files sf ON sf.file_id = e.source_file_id "
         "LEFT JOIN edge_properties ep_line ON ep_line.edge_id = e.edge_id AND ep_line.key = 'sourceLine' WHERE " +
         std::string(in ? "e.to_node_id" : "e.from_node_id");
  if (per_kind) {
    sql += " = ?1 AND e.kind = ?2";
  } else {
    // Parameters are numbered: ?1 is the node, the kinds follow from ?2, the limit comes last.
    // Four kinds take ?2 to ?5 and the limit ?6. The per-kind form uses ?1 to ?3.
    sql += " = ?1 AND e.kind IN (";
    for (std::size_t i = 0; i < kind_count; ++i) sql += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
    sql += ")";
  }
  if (scope == SqlTraversalScope::resident) sql += " AND (f.path IS NULL OR f.path NOT GLOB 'external-repos/*')";
  sql += " AND (f.path IS NULL OR NOT (lower(f.path) GLOB 'convex-tests/evals/reports/*.json' OR lower(f.path) GLOB "
         "'convex-tests/evals/reports/*.md')) ORDER BY ";
  // With a single kind the priority is the same for all rows, so only the mixed form sorts by it.
  if (!per_kind) sql += query::edge_priority_sql("e.kind") + " ASC, ";
  sql += "e.confidence DESC, n.stable_key ASC LIMIT ?" + std::to_string(per_kind ? 3 : kind_count + 2);
  return sql;
}

// Every column of every row, as type and text.
std::vector<std::string> all_rows(sql_index::Connection& db, const std::string& sql, std::int64_t node,
                                  const std::vector<std::string>& kinds, std::int64_t limit) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message);
  // SQLite numbers parameters from 1, hence the increment before each bind. Node, kinds, limit is
  // the order both statement forms number them in, so one helper serves both.
  int index = 0;
  (void)stmt->bind(++index, node);
  for (const auto& kind : kinds) (void)stmt->bind(++index, kind);
  (void)stmt->bind(++index, limit);
  std::vector<std::string> rows;
  while (*stmt->step()) {
    std::string row;
    // The type code tells NULL from an empty text and a number from the same digits stored as
    // text, which the text alone would not.
    for (int c = 0; c < stmt->column_count(); ++c)
      row += std::to_string(sqlite3_column_type(stmt->raw(), c)) + ":" + stmt->column_text(c) + "|";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Ties everywhere: parallel edges of one kind to one node (told apart only
// by edge id), two kinds of the same priority to one node (inserted against
// their byte order), equal confidences across nodes, a node without file,
// a cold and a noise neighbour, in both directions.
TEST(NeighborsForDirection, SortFirstStatementsMatchTheFlatOnes) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  fn(fx, "T1", "src/t.ts", 1);
  fn(fx, "T2", "src/t.ts", 5);
  fn(fx, "T3", "src/u.ts", 1);
  fn(fx, "T4", "src/v.ts", 3);
  fn(fx, "Cold", "external-repos/acme/c.ts");
  fn(fx, "Noise", "convex-tests/evals/reports/r.json");
  fx.node({.stable_key = "fn:Nofile", .display_name = "nofile"});
  int key = 0;
  auto edge = [&](const std::string& from, const std::string& to, const std::string& kind, double confidence,
                  std::optional<std::int64_t> line) {
    // Initializers run in order, so source_path sees the counter before stable_key raises it: the
    // first edge gets src/e0.ts and "edge:1".
    fx.edge({.from = "fn:" + from, .to = "fn:" + to, .kind = kind, .confidence = confidence,
             .source_path = std::string("src/e") + std::to_string(key % 3) + ".ts", .source_line = line,
             .stable_key = "edge:" + std::to_string(++key)});
  };
  for (std::string other : {"T1", "T2", "T3", "T4", "Cold", "Noise", "Nofile"}) {
    for (bool out : {true, false}) {
      const std::string from = out ? "S" : other;
      const std::string to = out ? other : "S";
      // T3 alone gets 0.5. The others tie at 1.0, and their order falls to the key.
      edge(from, to, "calls", other == "T3" ? 0.5 : 1.0, 7);
      edge(from, to, "calls", other == "T3" ? 0.5 : 1.0, std::nullopt);  // parallel
      // Neither "y" nor "x" is a known kind, so both have priority 99. With the same confidence
      // and node, no sort term separates them.
      edge(from, to, "y", 0.8, 3);  // same priority as "x", stored first
      edge(from, to, "x", 0.8, 4);
      edge(from, to, "references", other == "T1" ? 1.0 : 0.9, 2);
    }
  }
  fx.write_summary();
  auto db = open_index(fx);
  const auto s = fx.node_id("fn:S");
  // Not in priority order, so the order of the rows cannot come from the order of the arguments.
  const std::vector<std::string> kinds{"y", "calls", "x", "references"};
  for (std::string direction : {"out", "in"}) {
    for (auto scope : {SqlTraversalScope::resident, SqlTraversalScope::include_cold}) {
      // The small limits cut inside ties. The best rows come in parallel pairs per node, so 1, 3
      // and 5 each split a pair. 100 exceeds the number of rows.
      for (std::int64_t limit : {1, 2, 3, 5, 8, 13, 100}) {
        SCOPED_TRACE(direction + " limit " + std::to_string(limit));
        auto flat = all_rows(db, flat_statement(false, direction, kinds.size(), scope), s, kinds, limit);
        EXPECT_EQ(all_rows(db, query::neighbor_statement_sql(NeighborFetch::rankless, direction, kinds.size(), scope),
                           s, kinds, limit),
                  flat);
        // Five edges for each of seven neighbours. Noise is always dropped, which leaves 6 * 5 =
        // 30 rows, and scope resident also drops Cold, which leaves 25. This guards against both
        // statements agreeing on too few rows.
        EXPECT_EQ(flat.size(), static_cast<std::size_t>(std::min<std::int64_t>(
                                   limit, scope == SqlTraversalScope::resident ? 25 : 30)));
        for (const auto& kind : kinds) {
          auto flat_kind = all_rows(db, flat_statement(true, direction, 1, scope), s, {kind}, limit);
          EXPECT_EQ(all_rows(db, query::neighbor_statement_sql(NeighborFetch::per_kind, direction, 1, scope), s,
                             {kind}, limit),
                    flat_kind)
              << kind;
        }
      }
    }
  }
}

// The per-kind fetch reads a kind whose edges all fit its limit without
// ORDER BY and sorts it itself, and runs the ordered statement otherwise.
// Either way its rows, order, truncation and counters are those of the
// per-kind rule over the flat statement's rows: per kind in priority order,
// 8 rows more than still needed (at least 16), merged, sorted, one row per
// node, cut at the fanout.
TEST(NeighborsForDirection, PerKindOrderIsTheSameWhetherAllEdgesFitOrNot) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  fn(fx, "Cold", "external-repos/acme/c.ts");
  fn(fx, "Noise", "convex-tests/evals/reports/r.json");
  for (int i = 0; i < 14; ++i) fn(fx, "T" + std::to_string(i), "src/t" + std::to_string(i % 4) + ".ts", i);
  int key = 0;
  auto edge = [&](const std::string& from, const std::string& to, const std::string& kind, double confidence,
                  std::optional<std::int64_t> line) {
    // Keys count down from "edge:999", so their order is the reverse of the order of insertion.
    fx.edge({.from = "fn:" + from, .to = "fn:" + to, .kind = kind, .confidence = confidence,
             .source_path = std::string("src/e") + std::to_string(key % 3) + ".ts", .source_line = line,
             .stable_key = "edge:" + std::to_string(1000 - ++key)});
  };
  std::vector<std::string> others{"Cold", "Noise"};
  // Neighbours are linked from T13 down to T0, so a fetch that forgot to sort would not give key
  // order by luck.
  for (int i = 13; i >= 0; --i) others.push_back("T" + std::to_string(i));
  for (bool out : {true, false}) {
    for (std::size_t i = 0; i < others.size(); ++i) {
      const std::string from = out ? "S" : others[i];
      const std::string to = out ? others[i] : "S";
      // Per direction this loop stores 16 calls edges, 8 parallel ones (even i) and 4 references
      // edges (i = 1, 5, 9, 13): 24 calls edges in all. Every third neighbour has the lower
      // confidence.
      edge(from, to, "calls", i % 3 == 0 ? 0.5 : 1.0, 7);
      if (i % 2 == 0) edge(from, to, "calls", i % 3 == 0 ? 0.5 : 1.0, std::nullopt);  // parallel
      if (i % 4 == 1) edge(from, to, "references", 0.9, 2);                           // also a caller
    }
  }
  fx.write_summary();
  auto db = open_index(fx);
  const std::int64_t s = fx.node_id("fn:S");
  const std::vector<std::string> kinds{"references", "tests", "calls"};

  // States the per-kind rule a second time, over the flat statement, as the yardstick for fetch
  // below. A change to the limits or the stop rule has to be made in both places.
  auto reference = [&](const std::string& direction, std::uint64_t fanout, SqlTraversalScope scope,
                       AdjacencyCounters& counters) {
    auto stmt = db.prepare(flat_statement(true, direction, 1, scope));
    if (!stmt) throw std::runtime_error(stmt.error().message);
    RankedNeighborRows result;
    // The asked kinds written out by priority. tests has no edges here but still costs a query.
    for (std::string kind : {"calls", "tests", "references"}) {
      const std::uint64_t collected = result.rows.size();
      // Strictly more than the fanout: at exactly the fanout the next kind is still asked, to
      // learn whether anything was left out.
      if (collected > fanout) {
        result.truncated = true;
        break;
      }
      // One more than fits, so that an overflow shows. The check above ensures collected <=
      // fanout, so the unsigned subtraction cannot wrap.
      const std::uint64_t remaining = fanout - collected + 1;
      ++counters.queries;
      (void)stmt->reset();
      (void)stmt->bind_all(s, kind, static_cast<std::int64_t>(std::max<std::uint64_t>(remaining, 8) + 8));
      while (*stmt->step()) {
        query::RankedNeighbor row;
        row.direction = direction;
        // Reading starts at column 1 because column 0 of the per-kind form is edge_id.
        row.node_id = stmt->column_int64(1);
        row.stable_key = stmt->column_text(2);
        row.node_kind = stmt->column_text(3);
        row.display_name = stmt->column_text(4);
        row.file_path = stmt->column_optional_text(5);
        if (auto v = stmt->column_optional_int64(6)) row.start_line = *v;
        if (auto v = stmt->column_optional_int64(7)) row.end_line = *v;
        row.edge_kind = stmt->column_text(8);
        row.confidence = stmt->column_double(9);
        row.edge_source = stmt->column_optional_text(10);
        row.edge_file_path = stmt->column_optional_text(11);
        if (auto v = stmt->column_optional_int64(12)) row.edge_start_line = row.edge_end_line = *v;
        result.rows.push_back(std::move(row));
        ++counters.candidate_rows;
      }
      // Judged on rows before duplicates go. Outbound with cold included, fanout 20 leaves 21
      // remaining and calls gives 23 rows: truncated, although only 15 distinct neighbours are
      // left after the merge.
      if (result.rows.size() - collected > remaining) result.truncated = true;
    }
    query::sort_and_dedupe_neighbors(result.rows);
    // The cut comes after the merge, so a neighbour reached by several edges takes up one place
    // only.
    if (result.rows.size() > fanout) {
      result.rows.resize(fanout);
      result.truncated = true;
    }
    counters.rows_returned += result.rows.size();
    return result;
  };

  for (std::string direction : {"out", "in"}) {
    for (auto scope : {SqlTraversalScope::resident, SqlTraversalScope::include_cold}) {
      // The calls limit is max(fanout + 1, 8) + 8: 16 for fanouts 1 to 5, 20 for 11, exactly 24
      // for 15, 29 for 20. With 24 calls edges stored, the list covers both ways of reading and
      // the boundary between them.
      for (std::uint64_t fanout : {1, 2, 5, 8, 11, 15, 20, 25, 40, 200}) {
        SCOPED_TRACE(direction + " fanout " + std::to_string(fanout));
        AdjacencyCounters got_counters;
        auto got = fetch(db, s, {.direction = direction, .kinds = kinds, .fanout = fanout, .rankless = true,
                                 .per_kind = true, .scope = scope},
                         got_counters);
        AdjacencyCounters want_counters;
        auto want = reference(direction, fanout, scope, want_counters);
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.truncated, want.truncated);
        // The reference counts one query per kind asked, so any extra read that counts edges first
        // must not show up in this counter.
        EXPECT_EQ(got_counters.queries, want_counters.queries);
        EXPECT_EQ(got_counters.candidate_rows, want_counters.candidate_rows);
        EXPECT_EQ(got_counters.rows_returned, want_counters.rows_returned);
      }
    }
  }
}
