// The bounded walk: clamps, caps in their order, cycles, scopes, the
// rankless and ranked modes, the shared cache and the receipt's JSON form.
#include "query/walk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "query/query_fixture.h"
#include "test_support.h"
#include "traversal_fixture.h"

namespace {

using query::NeighborWalk;
using query::NeighborWalkCache;
using query::SqlTraversalScope;
using query_fixture::IndexFixture;
using test_support::TempDir;
using namespace traversal_fixture;
namespace json = support::json;

// The defaults stand for an ordinary walk, so a test names only the arguments it is about. Tests
// fill this with designated initializers, which C++ accepts only in declaration order, so moving a
// field can break the calls that name it along with another.
struct Walk {
  std::string seed;
  std::uint64_t depth = 2;
  std::string direction = "both";
  std::vector<std::string> kinds;
  std::uint64_t fanout = 50;
  std::uint64_t max_paths = 1000;
  std::uint64_t max_results = 500;
  bool per_kind = false;
  std::uint64_t cold_boundary_fanout = 2;
  SqlTraversalScope scope = SqlTraversalScope::include_cold;
};

// An error result becomes an exception carrying the query's message, so a failing walk ends the
// test instead of looking like an empty one. The cache belongs to the caller, and whatever one
// walk leaves in it is there for the next.
NeighborWalk walk(sql_index::Connection& db, const Walk& w, NeighborWalkCache& cache) {
  auto result = query::walk_neighbors_cached(db, w.seed, w.depth, w.direction, w.kinds, w.fanout, w.max_paths,
                                             w.max_results, w.per_kind, w.cold_boundary_fanout, w.scope, cache);
  if (!result) throw std::runtime_error(result.error().message);
  return std::move(result).value();
}

// Gives each walk an empty cache, so that its query counters are its own and are not lowered by
// what an earlier walk fetched.
NeighborWalk walk(sql_index::Connection& db, const Walk& w) {
  NeighborWalkCache cache;
  return walk(db, w, cache);
}

// Keeps the order of the hits, so comparing the result with a list checks the ranking as well as
// the set of nodes.
std::vector<std::string> keys(const NeighborWalk& w) {
  std::vector<std::string> out;
  for (const auto& hit : w.hits) out.push_back(hit.stable_key);
  return out;
}

using Reasons = std::vector<std::string>;

class CallGraphWalk : public ::testing::Test {
 protected:
  void SetUp() override { build_call_graph(fx); }
  TempDir dir;
  // Must stay below `dir`: members are initialized in declaration order, and this one reads the
  // directory's path.
  IndexFixture fx{dir.path};
};

// At depth zero the seed itself is the one hit. In deeper walks the seed is not among the hits, as
// the key lists in the later tests show.
TEST_F(CallGraphWalk, DepthZeroReturnsTheSeedAlone) {
  auto db = open_index(fx);
  auto w = walk(db, {.seed = "fn:A", .depth = 0});
  ASSERT_EQ(w.hits.size(), 1u);
  const auto& seed = w.hits[0];
  EXPECT_EQ(seed.depth, 0u);
  EXPECT_EQ(seed.direction, "seed");
  EXPECT_EQ(seed.confidence, 1.0);
  EXPECT_EQ(seed.source, "parser_seed");
  EXPECT_EQ(seed.path, "src/a.ts");
  EXPECT_EQ(seed.graph_path, ">" + std::to_string(fx.node_id("fn:A")) + ">");
  EXPECT_FALSE(seed.edge_kind);
  // The whole string is compared, so the order of the JSON keys is part of the contract. The unset
  // edge kind gets no key at all rather than a null.
  EXPECT_EQ(json::to_compact(query::to_json(seed)),
            R"({"depth":0,"path":"src/a.ts","graphPath":">)" + std::to_string(fx.node_id("fn:A")) +
                R"(>","direction":"seed","stableKey":"fn:A","kind":"symbol","displayName":"A","filePath":"src/a.ts",)"
                R"("startLine":1,"endLine":2,"confidence":1.0,"source":"parser_seed"})");
  // An empty kind list is reported as the seven default kinds, and "calls" comes first in them.
  EXPECT_EQ(json::to_compact(query::to_json(w.caps)),
            R"({"command":"neighbors-sql","requestedDepth":0,"appliedDepth":0,"fanout":50,"maxPaths":1000,)"
            R"("maxResults":500,"edgeKinds":["calls","imports","tests","documents","contains","defines","references"],)"
            R"("truncated":false,"truncatedBy":[],"visitedNodes":1,"visitedEdges":0,"emittedResults":1,"capped":false,)"
            R"("maxDepth":0,"returnedPathCount":1,"droppedPathEstimate":0,"cycleGuard":"depth_zero_seed"})");
  // A seed that is not in the index is an empty answer and not an error; the visited count falls
  // from 1 to 0, which tells the two cases apart.
  auto missing = walk(db, {.seed = "fn:nope", .depth = 0});
  EXPECT_TRUE(missing.hits.empty());
  EXPECT_EQ(missing.caps.visited_nodes, 0u);
  EXPECT_EQ(missing.caps.cycle_guard, "depth_zero_seed");
}

TEST_F(CallGraphWalk, ClampsAndTheirReasons) {
  auto db = open_index(fx);
  // The graph ends one step from C and C has only three neighbours. "depth" and "fanout" are
  // therefore reported because the requests 9 and 500 were lowered to 5 and 200, not because rows
  // were lost.
  auto w = walk(db, {.seed = "fn:C", .depth = 9, .fanout = 500});
  EXPECT_EQ(w.caps.requested_depth, 9u);
  EXPECT_EQ(w.caps.applied_depth, 5u);
  EXPECT_EQ(w.caps.max_depth, 5u);
  EXPECT_EQ(w.caps.fanout, 200u);
  EXPECT_EQ(w.caps.truncated_by, (Reasons{"cycle", "depth", "fanout"}));  // each D sees C again
  EXPECT_TRUE(w.caps.truncated);
  EXPECT_TRUE(w.caps.capped);
  // Three D nodes lead back to C, yet the estimate is 1, so it is not a count of the skipped rows.
  EXPECT_EQ(w.caps.dropped_path_estimate, 1u);

  // Zero is raised to 1 for all three limits. With a path cap of 1 there is no room for a hit, and
  // the raised result cap is not given as a reason.
  auto zero = walk(db, {.seed = "fn:C", .depth = 1, .fanout = 0, .max_paths = 0, .max_results = 0});
  EXPECT_EQ(zero.caps.fanout, 1u);
  EXPECT_EQ(zero.caps.max_paths, 1u);
  EXPECT_EQ(zero.caps.max_results, 1u);
  EXPECT_TRUE(zero.hits.empty());
  EXPECT_EQ(zero.caps.truncated_by, (Reasons{"fanout", "maxPaths"}));  // the cut fanout and the path cap hit

  // A clamped result cap is no reason when nothing further existed.
  auto big = walk(db, {.seed = "fn:C", .depth = 1, .max_paths = 9000, .max_results = 5000});
  // The upper bounds: 9000 paths become 5000 and 5000 results become 1000. The lowered path cap is
  // a reason by itself, although only three edges exist.
  EXPECT_EQ(big.caps.max_paths, 5000u);
  EXPECT_EQ(big.caps.max_results, 1000u);
  EXPECT_EQ(big.caps.truncated_by, (Reasons{"maxPaths"}));
  // D2 comes last because its edge has confidence 0.9 against 1.0 for the others; D1 and D3 tie
  // and fall back to key order.
  EXPECT_EQ(keys(big), (std::vector<std::string>{"fn:D1", "fn:D3", "fn:D2"}));
}

// A path cap of n leaves n - 1 hits here: 1 gives none and 3 gives two of C's three neighbours.
TEST_F(CallGraphWalk, PathCapStopsBeforeTheFirstHit) {
  auto db = open_index(fx);
  auto one = walk(db, {.seed = "fn:C", .max_paths = 1});
  EXPECT_TRUE(one.hits.empty());
  EXPECT_EQ(one.caps.truncated_by, (Reasons{"maxPaths"}));
  auto three = walk(db, {.seed = "fn:C", .max_paths = 3});
  EXPECT_EQ(three.hits.size(), 2u);
  EXPECT_EQ(three.caps.truncated_by, (Reasons{"maxPaths"}));
}

TEST_F(CallGraphWalk, MutualCallersMeetOnceAndCountACycle) {
  auto db = open_index(fx);
  // A direction the walk does not know acts like "both", and the match is case-sensitive, so
  // "BOTH" takes the same route as "sideways" or an empty string.
  for (std::string direction : {"both", "sideways", "", "BOTH"}) {
    auto w = walk(db, {.seed = "fn:A", .depth = 2, .direction = direction});
    // A has two rows for B, the outgoing A to B and the incoming B to A, and they give a single
    // hit.
    ASSERT_EQ(keys(w), (std::vector<std::string>{"fn:B"})) << direction;
    EXPECT_EQ(w.hits[0].depth, 1u);
    EXPECT_EQ(w.hits[0].direction, "in");  // out and in rows tie: "in" first
    EXPECT_EQ(w.caps.truncated_by, (Reasons{"cycle"}));
    EXPECT_TRUE(w.caps.truncated);
    EXPECT_EQ(w.caps.cycle_skips, 1u);  // at B, the row back to A
    EXPECT_EQ(w.caps.visited_nodes, 2u);
    // Two nodes are expanded, A and B, with one query in each direction for each of them.
    EXPECT_EQ(w.caps.inbound_query_count, 2u);
    EXPECT_EQ(w.caps.outbound_query_count, 2u);
  }
  auto out = walk(db, {.seed = "fn:A", .depth = 2, .direction = "out"});
  EXPECT_EQ(out.hits[0].direction, "out");
  EXPECT_EQ(out.caps.inbound_query_count, 0u);
}

TEST_F(CallGraphWalk, MissingSeedAndUnknownKinds) {
  auto db = open_index(fx);
  // With no seed to start from, no ranking mode is recorded, and the cycle guard has neither the
  // "_rankless" nor the "_edge_ranks" ending that a completed walk gives it.
  auto missing = walk(db, {.seed = "fn:nope", .depth = 2});
  EXPECT_TRUE(missing.hits.empty());
  EXPECT_EQ(missing.caps.cycle_guard, "vrel_queue_visited_set");
  EXPECT_FALSE(missing.caps.truncated);
  EXPECT_FALSE(missing.caps.ranking_mode);
  // Kinds are compared exactly: a trailing space or capitals make "calls" a different, unknown
  // kind. Unknown kinds are echoed in the receipt as given and match no edge.
  auto unknown = walk(db, {.seed = "fn:C", .kinds = {"no-such-kind", "calls ", "CALLS"}});
  EXPECT_TRUE(unknown.hits.empty());
  EXPECT_EQ(unknown.caps.edge_kinds, (std::vector<std::string>{"no-such-kind", "calls ", "CALLS"}));
}

// Ranked and rankless walks (and per-kind fetches) return the same hits when
// no fanout cut chooses rows; only the mode and counters differ.
TEST(WalkModes, RanklessRankedAndPerKindAgreeWithoutFanoutCuts) {
  TempDir dir;
  IndexFixture fx(dir.path);
  // The ranks are left out at first so that the same graph can be walked without them and, once
  // they are built, with them.
  build_call_graph(fx, /*deferred=*/true);
  // These edges spread the nodes over four depths from C: the D nodes and the file at 1, E through
  // D1 at 2, A through E at 3, and B through A at 4. The edge kinds and confidences differ too, so
  // each part of the sort order has something to decide.
  fn(fx, "E", "src/e.ts");
  call(fx, "D1", "E", 0.7, "imports");
  fx.edge({.from = "fn:E", .to = "fn:A", .kind = "references", .confidence = 0.2});
  fx.edge({.from = "file:src/c.ts", .to = "fn:C", .kind = "contains"});
  // Compares the full JSON of each hit, so a difference in graph path, direction or source fails
  // as well as one in the order.
  auto hits_json = [](const NeighborWalk& w) {
    std::string out;
    for (const auto& hit : w.hits) out += json::to_compact(query::to_json(hit)) + "\n";
    return out;
  };
  std::string rankless;
  {
    // This connection closes at the end of the block, before the ranks are built; the ranked walk
    // opens its own.
    auto db = open_index(fx);
    auto w = walk(db, {.seed = "fn:C", .depth = 5});
    EXPECT_EQ(w.caps.ranking_mode, "rankless_deterministic");
    EXPECT_EQ(w.caps.edge_ranks_used_for_query, false);
    EXPECT_EQ(w.caps.rankless_tie_breaker, "stable_key");
    EXPECT_EQ(w.caps.cycle_guard, "vrel_queue_visited_set_rankless");
    rankless = hits_json(w);
    auto per_kind = walk(db, {.seed = "fn:C", .depth = 5, .per_kind = true});
    EXPECT_EQ(hits_json(per_kind), rankless);
    // Fetching kind by kind takes more statements for the same rows, which also proves that the
    // flag had an effect.
    EXPECT_GT(per_kind.caps.adjacency_query_count, w.caps.adjacency_query_count);
  }
  fx.build_edge_ranks();
  auto db = open_index(fx);
  auto ranked = walk(db, {.seed = "fn:C", .depth = 5});
  EXPECT_EQ(ranked.caps.ranking_mode, "edge_ranks");
  EXPECT_EQ(ranked.caps.edge_ranks_used_for_query, true);
  EXPECT_FALSE(ranked.caps.rankless_tie_breaker);
  EXPECT_EQ(ranked.caps.cycle_guard, "vrel_queue_visited_set_edge_ranks");
  EXPECT_EQ(hits_json(ranked), rankless);
  // The order: depth, edge priority, confidence, stable key.
  EXPECT_EQ(keys(ranked),
            (std::vector<std::string>{"fn:D1", "fn:D3", "fn:D2", "file:src/c.ts", "fn:E", "fn:A", "fn:B"}));
}

// Ranks are used only when they cover the edges. A graph with no edges walks rankless, and so does
// one where a single rank row is missing.
TEST(WalkModes, EdgesWithoutRanksOrAnEmptyGraphWalkRankless) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "Lonely");
  {
    auto db = open_index(fx);
    auto w = walk(db, {.seed = "fn:Lonely"});
    EXPECT_EQ(w.caps.ranking_mode, "rankless_deterministic");
    EXPECT_TRUE(w.hits.empty());
  }
  build_call_graph(fx);
  fx.exec("DELETE FROM edge_ranks WHERE edge_id = (SELECT MAX(edge_id) FROM edge_ranks)");
  auto db = open_index(fx);
  EXPECT_EQ(walk(db, {.seed = "fn:C"}).caps.ranking_mode, "rankless_deterministic");
}

// "maxResults" only when a further result existed.
TEST(WalkCaps, ResultCapReportedOnlyWithAFurtherResult) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx);  // C reaches D1, D2, D3 and nothing else
  auto db = open_index(fx);
  // The cap equals the number of reachable nodes, so it is reached but cuts nothing off.
  auto exact = walk(db, {.seed = "fn:C", .depth = 3, .direction = "out", .max_results = 3});
  EXPECT_EQ(exact.hits.size(), 3u);
  EXPECT_EQ(exact.caps.truncated_by, Reasons{});
  auto cut = walk(db, {.seed = "fn:C", .depth = 3, .direction = "out", .max_results = 2});
  EXPECT_EQ(keys(cut), (std::vector<std::string>{"fn:D1", "fn:D3"}));
  EXPECT_EQ(cut.caps.truncated_by, (Reasons{"maxResults"}));
  // The cap reached at the end of one level; the next level still has a node.
  fn(fx, "F");
  // F sits behind D1 at depth 2, so the three D nodes fill the cap at depth 1 and the further
  // result is found only a level below. The ranks are rebuilt because the new edge has none yet.
  call(fx, "D1", "F");
  fx.build_edge_ranks();
  auto db2 = open_index(fx);
  auto deeper = walk(db2, {.seed = "fn:C", .depth = 3, .direction = "out", .max_results = 3});
  EXPECT_EQ(deeper.hits.size(), 3u);
  EXPECT_EQ(deeper.caps.truncated_by, (Reasons{"maxResults"}));
  EXPECT_EQ(deeper.caps.visited_edges, 3u);  // rows looked at after the cap count nowhere
  // So do the statements run to look for a further result: the counters
  // are those of a walk that stopped at the cap (C's one fetch).
  for (const auto* capped : {&exact, &deeper}) {
    EXPECT_EQ(capped->caps.adjacency_query_count, 1u);
    EXPECT_EQ(capped->caps.outbound_query_count, 1u);
    EXPECT_EQ(capped->caps.adjacency_rows_returned, 3u);
    EXPECT_EQ(capped->caps.adjacency_candidate_rows, 3u);
  }
  // Four paths leave room for three hits, so both caps are met at the same point; only the result
  // cap is reported.
  auto both_caps = walk(db2, {.seed = "fn:C", .depth = 3, .direction = "out", .max_paths = 4, .max_results = 3});
  EXPECT_EQ(both_caps.caps.truncated_by, (Reasons{"maxResults"}));
  // D1, D3, D2 and F are all there is, so a cap of 4 is again no truncation.
  auto all = walk(db2, {.seed = "fn:C", .depth = 3, .direction = "out", .max_results = 4});
  EXPECT_EQ(all.caps.truncated_by, Reasons{});
}

TEST(WalkCaps, ReasonsSortedAndUnique) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "S");
  // S and each T call each other, and each T also calls three U nodes. With a fanout of 2, S
  // yields two T nodes and the third hit is a U. The fanout is cut at S and again at T0, yet the
  // reason appears once.
  for (int i = 0; i < 3; ++i) {
    fn(fx, "T" + std::to_string(i));
    call(fx, "S", "T" + std::to_string(i));
    call(fx, "T" + std::to_string(i), "S");
    for (int j = 0; j < 3; ++j) {
      fn(fx, "U" + std::to_string(i) + std::to_string(j));
      call(fx, "T" + std::to_string(i), "U" + std::to_string(i) + std::to_string(j));
    }
  }
  fx.build_edge_ranks();
  auto db = open_index(fx);
  auto w = walk(db, {.seed = "fn:S", .depth = 3, .fanout = 2, .max_results = 3});
  EXPECT_EQ(w.caps.truncated_by, (Reasons{"cycle", "fanout", "maxResults"}));
  EXPECT_EQ(w.hits.size(), 3u);
}

// The seed counts as visited from the start, so its own loop is a skip and never a hit.
TEST(WalkCaps, SelfLoopIsACycleSkip) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "R");
  call(fx, "R", "R");
  fx.build_edge_ranks();
  auto db = open_index(fx);
  auto w = walk(db, {.seed = "fn:R", .depth = 3});
  EXPECT_TRUE(w.hits.empty());
  EXPECT_EQ(w.caps.cycle_skips, 1u);  // out and in rows of the loop merge into one
  EXPECT_EQ(w.caps.truncated_by, (Reasons{"cycle"}));
}

// A container reached over an incoming "contains" edge is returned but not
// expanded, even below the depth limit.
TEST(WalkCaps, ContainerIsNotExpanded) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "X", "src/m.ts", 1);
  fn(fx, "Sibling", "src/m.ts", 20);
  fx.edge({.from = "file:src/m.ts", .to = "fn:X", .kind = "contains"});
  fx.edge({.from = "file:src/m.ts", .to = "fn:Sibling", .kind = "contains"});
  fx.build_edge_ranks();
  auto db = open_index(fx);
  // The file is found at depth 1 with three levels left. Had it been expanded, Sibling would
  // follow at depth 2, so its absence is what this checks.
  auto w = walk(db, {.seed = "fn:X", .depth = 4});
  ASSERT_EQ(keys(w), (std::vector<std::string>{"file:src/m.ts"}));
  EXPECT_EQ(w.hits[0].direction, "in");
  EXPECT_EQ(w.hits[0].edge_kind, "contains");
  // From the file, the contained nodes are ordinary out-neighbours.
  auto down = walk(db, {.seed = "file:src/m.ts", .depth = 1});
  EXPECT_EQ(keys(down), (std::vector<std::string>{"fn:Sibling", "fn:X"}));
}

// S calls five K nodes and each K calls its own Beyond node. The K nodes are cold through their
// path under external-repos/; nothing else here marks them. The Beyond nodes lie in src/ and can
// be reached only through a cold node, which shows whether one was expanded.
class ColdWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    fn(fx, "S", "src/s.ts");
    for (int i = 0; i < 5; ++i) {
      std::string cold = "K" + std::to_string(i);
      fn(fx, cold, "external-repos/acme/k.ts", i + 1);
      call(fx, "S", cold);
      fn(fx, "Beyond" + std::to_string(i), "src/beyond.ts", i + 1);
      call(fx, cold, "Beyond" + std::to_string(i));
    }
    fx.build_edge_ranks();
  }
  TempDir dir;
  IndexFixture fx{dir.path};
};

TEST_F(ColdWalk, ScopesTreatColdNeighbours) {
  auto db = open_index(fx);
  auto boundary = walk(db, {.seed = "fn:S", .depth = 2, .direction = "out", .cold_boundary_fanout = 2,
                            .scope = SqlTraversalScope::boundary});
  EXPECT_EQ(keys(boundary), (std::vector<std::string>{"fn:K0", "fn:K1"}));  // returned, not expanded
  // Five cold neighbours less the boundary fanout of 2.
  EXPECT_EQ(boundary.caps.cold_nodes_skipped, 3u);
  EXPECT_EQ(boundary.caps.cold_boundary_nodes_returned, 2u);
  EXPECT_EQ(boundary.caps.traversal_scope, "boundary");

  for (auto scope : {SqlTraversalScope::include_cold, SqlTraversalScope::activate_cold}) {
    auto w = walk(db, {.seed = "fn:S", .depth = 2, .direction = "out", .scope = scope});
    // Five K nodes at depth 1 and their five Beyond nodes at depth 2; neither scope holds anything
    // back.
    EXPECT_EQ(w.hits.size(), 10u);
    EXPECT_EQ(w.caps.cold_nodes_skipped, 0u);
  }
  auto resident = walk(db, {.seed = "fn:S", .depth = 2, .direction = "out", .scope = SqlTraversalScope::resident});
  // No cold node is returned or passed through, so the Beyond nodes are out of reach too, warm
  // path or not.
  EXPECT_TRUE(resident.hits.empty());
  EXPECT_EQ(resident.caps.traversal_scope, "resident");
  auto json_text = json::to_compact(query::to_json(resident.caps));
  EXPECT_EQ(json_text.find("coldNodesSkipped"), std::string::npos);
}

// One cache across walks from different seeds: a node's neighbours are
// fetched once per key, the readiness counts run once.
TEST(WalkCache, SharedAcrossSeedsFetchesEachNodeOnce) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "P");
  fn(fx, "Q");
  fn(fx, "Hub");
  fn(fx, "Leaf");
  call(fx, "P", "Hub");
  call(fx, "Q", "Hub");
  call(fx, "Hub", "Leaf");
  fx.build_edge_ranks();
  auto db = open_index(fx);
  NeighborWalkCache cache;
  auto first = walk(db, {.seed = "fn:P", .depth = 3, .direction = "out"}, cache);
  EXPECT_EQ(keys(first), (std::vector<std::string>{"fn:Hub", "fn:Leaf"}));
  // P, Hub, Leaf; Leaf's empty bounded read is followed by the read past the bound.
  EXPECT_EQ(first.caps.adjacency_query_count, 4u);
  // The first walk stores its finding about the ranks in the cache, where the next walk can use
  // it.
  EXPECT_EQ(cache.readiness, query::EdgeRankReadiness::ready);
  auto second = walk(db, {.seed = "fn:Q", .depth = 3, .direction = "out"}, cache);
  EXPECT_EQ(keys(second), keys(first));
  // Hub and Leaf come from the cache, including Leaf's two reads that found nothing.
  EXPECT_EQ(second.caps.adjacency_query_count, 1u);  // only Q is new
  // The fanout is part of the cache key. A walk with 7 shares nothing with those at 50 and runs
  // all four queries again, although its nodes were read before.
  auto other_key = walk(db, {.seed = "fn:Q", .depth = 3, .direction = "out", .fanout = 7}, cache);
  EXPECT_EQ(other_key.caps.adjacency_query_count, 4u);
}

TEST(WalkEnv, PerKindOnlyForExactlyOne) {
  // The variable belongs to the whole process, so it is removed at the end, which also gives the
  // unset case to check.
  const char* name = "QUOR_SQL_RANKLESS_PER_KIND";
  for (auto [value, expected] : {std::pair{"1", true}, {"true", false}, {"01", false}, {"", false}}) {
    ::setenv(name, value, 1);
    EXPECT_EQ(query::rankless_per_kind_from_env(), expected) << value;
  }
  ::unsetenv(name);
  EXPECT_FALSE(query::rankless_per_kind_from_env());
}

// Long kind lists: repeats cost nothing, thousands of unknown kinds are
// answered, more than SQLite can bind is a clear error.
TEST_F(CallGraphWalk, LongEdgeKindLists) {
  auto db = open_index(fx);
  const auto expected = keys(walk(db, {.seed = "fn:C", .kinds = {"calls"}}));
  std::vector<std::string> repeated(40000, "calls");
  EXPECT_EQ(keys(walk(db, {.seed = "fn:C", .kinds = repeated})), expected);
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("kind" + std::to_string(i));
  // The one kind that matches comes after 5000 unknown ones, so a list cut short would lose the
  // hits.
  many.push_back("calls");
  for (bool per_kind : {false, true}) {
    fx.exec("DELETE FROM edge_ranks");  // rankless, so that the per-kind fetch applies
    // A new connection, and through the short form of walk() a new cache, so no earlier finding
    // that the ranks were ready is carried over.
    auto rankless_db = open_index(fx);
    EXPECT_EQ(keys(walk(rankless_db, {.seed = "fn:C", .kinds = many, .per_kind = per_kind})), expected);
  }
  std::vector<std::string> wide;
  for (int i = 0; i < 40000; ++i) wide.push_back("kind" + std::to_string(i));
  EXPECT_TRUE(walk(db, {.seed = "fn:C", .kinds = wide}).hits.empty());
}

// A node with 100,000 edges: the walk stays bounded by its caps.
TEST(WalkBadInput, HugeFanoutNodeGivesABoundedAnswer) {
  TempDir dir;
  IndexFixture fx(dir.path);
  fn(fx, "Hub");
  add_fan(fx, "fn:Hub", 100000, "leaf");
  fx.build_edge_ranks();
  auto db = open_index(fx);
  for (bool per_kind : {false, true}) {
    // The requested 500 is lowered to 200, and that many of the 100,000 leaves come back, in
    // either fetch mode.
    auto w = walk(db, {.seed = "fn:Hub", .depth = 2, .fanout = 500, .per_kind = per_kind});
    EXPECT_EQ(w.hits.size(), 200u);
    EXPECT_EQ(w.caps.truncated_by, (Reasons{"cycle", "fanout"}));  // each leaf sees the hub again
    // The numbers in the keys are padded with zeros, so key order is also number order.
    EXPECT_EQ(w.hits.front().stable_key, "leaf:000001");
  }
  // Walking up from one leaf to the hub and down again stops at the caps.
  auto up = walk(db, {.seed = "leaf:000007", .depth = 2, .fanout = 200, .max_results = 80});
  // The hub takes one place and 79 leaves take the rest. leaf:000007, the start, is among the
  // hub's first rows and gives the "cycle" reason. The requested 200 is within the limit, so
  // "fanout" comes from the cut at the hub.
  EXPECT_EQ(up.hits.size(), 80u);
  EXPECT_EQ(up.hits.front().stable_key, "fn:Hub");
  EXPECT_EQ(up.caps.truncated_by, (Reasons{"cycle", "fanout", "maxResults"}));
}

}  // namespace
