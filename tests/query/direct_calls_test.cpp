// Direct callers and callees: the seed stages, the limit and its cut, the
// one-hop rows and the runtime variant.
#include "query/direct_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/query_fixture.h"
#include "test_support.h"
#include "traversal_fixture.h"

namespace {

using query::SqlNeighborsReport;
using query_fixture::IndexFixture;
using test_support::TempDir;
using namespace traversal_fixture;
using Texts = std::vector<std::string>;
namespace json = support::json;

// The arguments of one lookup, with defaults so that a test names only what it varies. Leaving out
// both query and stable_key is allowed and gives a lookup without a seed.
struct Call {
  std::optional<std::string> query;
  std::optional<std::string> stable_key;
  bool callees = true;
  std::uint64_t limit = 500;
};

// Derives the operation name from the callees flag so that the two cannot disagree. An error is
// thrown, which GoogleTest reports as a failure of the running test, so callers can use the report
// directly.
SqlNeighborsReport calls(const std::filesystem::path& root, const Call& c) {
  auto r = query::direct_calls_sql(root, c.callees ? "callees" : "callers", c.query, c.stable_key, c.callees, c.limit);
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// Keeps the order of the results, so comparing against a list checks the ranking as well as the
// members.
Texts keys(const SqlNeighborsReport& r) {
  Texts out;
  for (const auto& hit : r.results) out.push_back(hit.stable_key);
  return out;
}

class DirectCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    build_call_graph(fx);
    // A symbol found only by its qualified name, one only by its
    // normalized name, and an operator whose name normalizes to nothing.
    fx.symbol({.stable_key = "m:Q", .name = "run", .path = "src/q.ts", .qualified_name = "Worker.Run"});
    fx.symbol({.stable_key = "m:plus", .name = "+++", .path = "src/q.ts", .start_line = 5});
    fx.symbol({.stable_key = "m:dollar", .name = "$", .path = "src/q.ts", .start_line = 9});
    fx.edge({.from = "m:Q", .to = "fn:D1"});
    fx.edge({.from = "m:dollar", .to = "fn:D2"});
    // This edge carries a source file and line for HitFieldsAndJson to read back. Its confidence
    // of 0.4 puts fn:A last among the callers of fn:D1, although src/a.ts would sort before
    // src/q.ts by path.
    fx.edge({.from = "fn:A", .to = "fn:D1", .confidence = 0.4, .source_path = "src/a.ts", .source_line = 3});
    fx.write_summary({.warnings = {"summary_warning:1"}});
  }
  TempDir dir;
  IndexFixture fx{dir.path};
};

TEST_F(DirectCalls, CalleesOfCAndTheLimit) {
  auto all = calls(fx.root(), {.stable_key = "fn:C"});
  EXPECT_EQ(all.op, "callees");
  EXPECT_EQ(all.seed_stable_key, "fn:C");
  EXPECT_EQ(keys(all), (Texts{"fn:D1", "fn:D3", "fn:D2"}));
  EXPECT_EQ(all.caps.truncated_by, Texts{});
  EXPECT_EQ(all.warnings, (Texts{"summary_warning:1"}));

  // A limit of 0 is raised to 1, as the single result and the fanout of 1 show.
  auto one = calls(fx.root(), {.stable_key = "fn:C", .limit = 0});
  EXPECT_EQ(one.results.size(), 1u);
  EXPECT_EQ(one.caps.truncated_by, (Texts{"maxResults"}));
  EXPECT_TRUE(one.caps.truncated);
  // An estimate, not a count: fn:C has three callees and one is returned, so two are left out.
  // Only one extra row was read, and that is all the estimate reflects.
  EXPECT_EQ(one.caps.dropped_path_estimate, 1u);
  EXPECT_EQ(one.caps.fanout, 1u);
  EXPECT_EQ(one.caps.visited_edges, 2u);  // limit + 1 rows read
  // One seed plus the two callees read, including the one that was cut.
  EXPECT_EQ(one.caps.visited_nodes, 3u);

  // The limit equals the number of callees. The read of limit + 1 rows finds no fourth one, so a
  // full answer is not mistaken for a cut one.
  auto exact = calls(fx.root(), {.stable_key = "fn:C", .limit = 3});
  EXPECT_EQ(exact.caps.truncated_by, Texts{});  // no further callee existed

  // Limits above 1000 are lowered to 1000, and the caps report the lowered value, not the 5000
  // that was asked for.
  auto big = calls(fx.root(), {.stable_key = "fn:C", .limit = 5000});
  EXPECT_EQ(big.caps.fanout, 1000u);
  EXPECT_EQ(big.caps.max_paths, 1000u);
  EXPECT_EQ(big.caps.max_results, 1000u);
  EXPECT_EQ(big.caps.command, "callees-sql");
  EXPECT_EQ(big.caps.cycle_guard, "direct_one_hop_no_revisit");
  EXPECT_EQ(big.caps.edge_kinds, (Texts{"calls"}));
  EXPECT_EQ(big.caps.requested_depth, 1u);
  EXPECT_FALSE(big.caps.ranking_mode);
}

TEST_F(DirectCalls, HitFieldsAndJson) {
  auto r = calls(fx.root(), {.stable_key = "fn:D1", .callees = false});
  EXPECT_EQ(r.op, "callers");
  EXPECT_EQ(keys(r), (Texts{"fn:C", "m:Q", "fn:A"}));  // confidence, then path
  const auto& a = r.results[2];
  EXPECT_EQ(a.direction, "in");
  EXPECT_EQ(a.depth, 1u);
  // Node ids from the seed to the hit, each followed by ">" and with one in front, so ids 4 and 1
  // would give ">4>1>". The seed comes first even here, where the edge itself runs from fn:A to
  // fn:D1.
  EXPECT_EQ(a.graph_path, ">" + std::to_string(fx.node_id("fn:D1")) + ">" + std::to_string(fx.node_id("fn:A")) + ">");
  EXPECT_EQ(a.path, "src/a.ts");
  EXPECT_EQ(a.edge_kind, "calls");
  EXPECT_EQ(a.edge_file_path, "src/a.ts");
  // An edge stores a single source line, which serves as both the start and the end.
  EXPECT_EQ(a.edge_start_line, 3u);
  EXPECT_EQ(a.edge_end_line, 3u);
  EXPECT_EQ(a.confidence, 0.4);
  EXPECT_EQ(a.source, "tree-sitter");
  // An edge without a source line leaves the field empty; a 0 would look like a real position.
  EXPECT_FALSE(r.results[0].edge_start_line);
  // Pins the key order as well as the values. The four visited nodes are the seed and its three
  // callers, and the three visited edges are the rows that led to them.
  EXPECT_EQ(json::to_compact(query::to_json(r.caps)),
            R"({"command":"callers-sql","requestedDepth":1,"appliedDepth":1,"fanout":500,"maxPaths":500,)"
            R"("maxResults":500,"edgeKinds":["calls"],"truncated":false,"truncatedBy":[],"visitedNodes":4,)"
            R"("visitedEdges":3,"emittedResults":3,"capped":false,"maxDepth":1,"returnedPathCount":3,)"
            R"("droppedPathEstimate":0,"cycleGuard":"direct_one_hop_no_revisit"})");
}

TEST_F(DirectCalls, NodeWithoutFileUsesTheGraphPath) {
  // A bare graph node with no symbol row behind it, hence no file. It must still be listed as a
  // callee.
  fx.node({.stable_key = "ghost", .display_name = "ghost"});
  fx.edge({.from = "fn:B", .to = "ghost"});
  auto r = calls(fx.root(), {.stable_key = "fn:B"});
  ASSERT_EQ(keys(r), (Texts{"ghost", "fn:A"}));  // no path sorts first
  const auto& ghost = r.results[0];
  EXPECT_FALSE(ghost.file_path);
  // With no file to show, path takes the graph path text, while file_path stays empty so that a
  // reader can tell the two cases apart.
  EXPECT_EQ(ghost.path, ">" + std::to_string(fx.node_id("fn:B")) + ">" + std::to_string(fx.node_id("ghost")) + ">");
}

// Each seed stage, in order, and the seed label.
TEST_F(DirectCalls, SeedStages) {
  // seed_label is what the report should echo: the stable key if one was given, otherwise "query:"
  // and the query text.
  struct Case {
    const char* label;
    std::optional<std::string> query;
    std::optional<std::string> stable_key;
    std::string seed_label;
    Texts callees;
  };
  // The label follows the input, not the stage that matched: "fn:nope" stays the label even though
  // the query supplied the seed. "R.U.N" normalizes to "run", the name of m:Q, while "worker.run"
  // matches no name and goes on to the qualified stage. An empty stable key still counts as given,
  // so the last label is empty and not "query:".
  const std::vector<Case> cases = {
      {"stable key", std::nullopt, "fn:C", "fn:C", {"fn:D1", "fn:D3", "fn:D2"}},
      {"stable key wins over query", "run", "fn:C", "fn:C", {"fn:D1", "fn:D3", "fn:D2"}},
      {"missing key falls to the query", "fn:C", "fn:nope", "fn:nope", {"fn:D1", "fn:D3", "fn:D2"}},
      {"query as stable key", "fn:C", std::nullopt, "query:fn:C", {"fn:D1", "fn:D3", "fn:D2"}},
      {"query as normalized name", "R.U.N", std::nullopt, "query:R.U.N", {"fn:D1"}},
      {"query as qualified name", "worker.run", std::nullopt, "query:worker.run", {"fn:D1"}},
      {"empty stable key and query", "", "", "", {}},
  };
  for (const auto& c : cases) {
    auto r = calls(fx.root(), {.query = c.query, .stable_key = c.stable_key});
    EXPECT_EQ(r.seed_stable_key, c.seed_label) << c.label;
    EXPECT_EQ(keys(r), c.callees) << c.label;
  }
}

TEST_F(DirectCalls, NoSeedGivesTheDirectionsWarning) {
  // With neither input the label is "query:" with nothing after it. The warning is named after the
  // direction and comes after those copied from the summary.
  auto none = calls(fx.root(), {.callees = false});
  EXPECT_EQ(none.seed_stable_key, "query:");
  EXPECT_TRUE(none.results.empty());
  EXPECT_EQ(none.warnings, (Texts{"summary_warning:1", "callers_seed_not_found"}));
  EXPECT_EQ(none.caps.visited_nodes, 0u);
  EXPECT_FALSE(none.caps.truncated);
  auto missing = calls(fx.root(), {.stable_key = "fn:nope"});
  EXPECT_EQ(missing.seed_stable_key, "fn:nope");
  EXPECT_EQ(missing.warnings.back(), "callees_seed_not_found");
}

// A query that normalizes to nothing does not seed on every symbol whose
// name has no letter or digit.
TEST_F(DirectCalls, QueryNormalizingToNothingSkipsTheNameStage) {
  auto plus = calls(fx.root(), {.query = "+++"});
  // Seeded by its qualified name alone: "$" (also normalizing to nothing)
  // is no seed, so its callee does not appear.
  EXPECT_EQ(keys(plus), Texts{});
  // Only the "+++" symbol itself. Matching on an empty normalized name would seed "$" as well and
  // bring in fn:D2, making three nodes.
  EXPECT_EQ(plus.caps.visited_nodes, 1u);
  // A seed that has no callees is a valid empty answer, so the seed_not_found warning must not
  // appear.
  EXPECT_EQ(plus.warnings, (Texts{"summary_warning:1"}));
  auto dollar = calls(fx.root(), {.query = "$"});
  EXPECT_EQ(keys(dollar), (Texts{"fn:D2"}));  // found by its qualified name
}

// Two seeds calling the same function list it once, from the row of the
// higher confidence; duplicates never hide a further callee.
TEST_F(DirectCalls, DuplicateRowsNeitherRepeatNorHideNeighbours) {
  fx.symbol({.stable_key = "dup:1", .name = "twin", .path = "src/t1.ts"});
  fx.symbol({.stable_key = "dup:2", .name = "twin", .path = "src/t2.ts"});
  fx.symbol({.stable_key = "dup:target", .name = "target", .path = "src/t.ts"});
  fx.symbol({.stable_key = "dup:other", .name = "other", .path = "src/u.ts"});
  fx.edge({.from = "dup:1", .to = "dup:target", .confidence = 0.5});
  fx.edge({.from = "dup:2", .to = "dup:target", .confidence = 0.9, .source_line = 7});
  fx.edge({.from = "dup:2", .to = "dup:other", .confidence = 0.1});
  fx.symbol({.stable_key = "dup:third", .name = "third", .path = "src/v.ts"});
  fx.edge({.from = "dup:2", .to = "dup:third", .confidence = 0.05});
  // By confidence the rows are target 0.9, target 0.5, other 0.1 and third 0.05. Reading limit + 1
  // = 3 rows yields just two distinct callees, which fills the limit but does not reveal "third".
  // Judging the cut from those rows alone would report a complete answer.
  auto r = calls(fx.root(), {.query = "twin", .limit = 2});
  ASSERT_EQ(keys(r), (Texts{"dup:target", "dup:other"}));
  EXPECT_EQ(r.results[0].confidence, 0.9);
  EXPECT_EQ(r.results[0].edge_start_line, 7u);
  // The two target rows took a place in the first limit + 1 rows; "third"
  // still exists, so the cut is reported.
  EXPECT_EQ(r.caps.truncated_by, (Texts{"maxResults"}));
  // With room for all three distinct callees nothing is cut, although four edge rows exist.
  auto all = calls(fx.root(), {.query = "twin", .limit = 3});
  EXPECT_EQ(keys(all), (Texts{"dup:target", "dup:other", "dup:third"}));
  EXPECT_EQ(all.caps.truncated_by, Texts{});
  EXPECT_EQ(all.caps.visited_nodes, 5u);  // two seeds, three callees
}

TEST_F(DirectCalls, RuntimeVariantReusesItsConnection) {
  query::SqlQueryRuntime runtime;
  auto first = query::direct_calls_sql_with_runtime(fx.root(), "callees", std::nullopt, "fn:C", true, 10, runtime);
  ASSERT_TRUE(first.ok()) << first.error().message;
  auto second = query::direct_calls_sql_with_runtime(fx.root(), "callees", std::nullopt, "fn:C", true, 10, runtime);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(json::to_compact(query::to_json(*first)), json::to_compact(query::to_json(*second)));
  // The runtime variant must give the same report as the one-shot call, so reusing a connection
  // may not change an answer.
  EXPECT_EQ(json::to_compact(query::to_json(*first)),
            json::to_compact(query::to_json(calls(fx.root(), {.stable_key = "fn:C", .limit = 10}))));
  query::SqlQueryTimingsReceipt timings;
  auto lease = runtime.connection(fx.root(), timings);
  ASSERT_TRUE(lease.ok());
  // Asking the runtime once more shows that the lookups above left their connection open for
  // reuse.
  EXPECT_TRUE(lease->reused);
}

TEST(DirectCallsErrors, MissingArtifacts) {
  TempDir dir;
  // The directory is empty, so the lookup stops with not_found before any database matters.
  auto no_summary = query::direct_calls_sql(dir.path, "callers", std::nullopt, "x", false, 5);
  ASSERT_FALSE(no_summary.ok());
  EXPECT_EQ(no_summary.error().kind, support::ErrorKind::not_found);
  IndexFixture fx(dir / "idx");
  build_call_graph(fx);
  // Only the database goes, so this failure comes from opening it. The open must not create the
  // file, as SQLite's default mode would, or a missing index would pass for an empty one.
  std::filesystem::remove(fx.db_path());
  auto no_db = query::direct_calls_sql(fx.root(), "callers", std::nullopt, "x", false, 5);
  ASSERT_FALSE(no_db.ok());
  EXPECT_EQ(no_db.error().message, "sqlite error: unable to open database file");
}

TEST(DirectCallsPlan, EdgeStatementSearchesTheEdgeIndex) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx);
  auto db = open_index(fx);
  for (bool callees : {true, false}) {
    const std::string details = query_plan(db, query::direct_calls_edge_sql(callees, 3));
    // Callees are looked up by the from end of an edge and callers by the to end, so each
    // direction needs an index that leads with its own column.
    const std::string index = callees ? "edges_from_kind_to" : "edges_to_kind_from";
    EXPECT_NE(details.find("SEARCH e USING INDEX " + index), std::string::npos) << details;
    // Finding the SEARCH is not enough: a plan could use the index in one step and still scan the
    // edges in another.
    EXPECT_EQ(details.find("SCAN e"), std::string::npos) << details;
  }
}

// A node with 100,000 callees: the limit bounds the answer.
TEST(DirectCallsBadInput, HugeCalleeCount) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "Target");
  fx.write_summary();
  add_fan(fx, "fn:Target", 100000, "callee");
  // 1000 is the highest limit that is honoured, so this is the largest answer a single call can
  // give. The other 99,000 callees have to show up as a cut.
  auto r = calls(fx.root(), {.stable_key = "fn:Target", .limit = 1000});
  EXPECT_EQ(r.results.size(), 1000u);
  EXPECT_EQ(r.caps.truncated_by, (Texts{"maxResults"}));
}

}  // namespace
