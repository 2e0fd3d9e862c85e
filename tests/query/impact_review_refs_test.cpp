// Review references built from hand-made impact hits, with and without the
// fact-graph and package tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/impact_review_refs.h"
#include "query/query_fixture.h"
#include "query/runtime.h"
#include "support/json.h"
#include "test_support.h"

namespace json = support::json;
using namespace query;
using query_fixture::IndexFixture;
using Texts = std::vector<std::string>;

namespace {

// Feeds hand-made impact hits to impact_review_refs and checks which references come back, in what
// order and with which evidence texts. The builder functions nest: path nodes go into evidence,
// evidence into hits, and the fixture passes the hits on with a caps receipt, a freshness text and
// warnings. Risk and depth are set by hand, so no graph is walked. The index is opened on a test's
// first build and then kept, so table rows are inserted before that. The last test uses its own
// bare database with cut-down tables instead.
SqlImpactPathNode path_node(std::string key, std::optional<std::string> path, std::optional<std::uint64_t> start,
                            std::optional<std::uint64_t> end) {
  return {std::move(key), "symbol", "Display", std::move(path), start, end};
}

// The defaults describe an outgoing call at depth 1. Reason and edge kind are separate arguments
// because they can differ: an incoming tests edge has the kind "tests" but the reason "test_edge".
SqlImpactEvidence evidence_of(std::vector<SqlImpactPathNode> nodes, double risk, std::uint64_t depth = 1,
                              std::string reason = "calls", std::optional<std::string> edge_kind = "calls") {
  SqlImpactEvidence e;
  e.seed_stable_key = "seed";
  e.reason = std::move(reason);
  e.depth = depth;
  e.direction = "out";
  e.edge_kind = std::move(edge_kind);
  e.risk_score = risk;
  // The keys are copied while nodes still holds its elements. After the move on the next line this
  // loop would find nothing reliable to read.
  for (const auto& n : nodes) e.stable_key_path.push_back(n.stable_key);
  e.node_path = std::move(nodes);
  return e;
}

// The hit's own risk and depth stay at their defaults, so the order of the references has to come
// from the evidence. The reasons given here are the hit's list, apart from the single reason in
// each evidence entry, and both show up in the risk reasons.
SqlImpactHit hit_of(std::string key, std::optional<std::string> path, std::vector<SqlImpactEvidence> evidence,
                    Texts reasons = {"calls"}) {
  SqlImpactHit h;
  h.stable_key = std::move(key);
  h.path = std::move(path);
  h.kind = "symbol";
  h.reasons = std::move(reasons);
  h.evidence = std::move(evidence);
  return h;
}

// The flag has three states: true, false and not set. The tests below expect not set to read like
// true, and only false to be reported as a rankless graph.
TraversalCapsReceipt caps_of(Texts truncated_by, std::optional<bool> edge_ranks_used) {
  TraversalCapsReceipt caps;
  caps.truncated_by = std::move(truncated_by);
  caps.edge_ranks_used_for_query = edge_ranks_used;
  return caps;
}

// Member order matters: fx is built from dir.path, so dir comes first. Destruction runs the other
// way, which closes the connection before the temporary directory goes.
struct ReviewRefsTest : ::testing::Test {
  test_support::TempDir dir;
  IndexFixture fx{dir.path / "art"};
  std::optional<sql_index::Connection> db;

  sql_index::Connection& connection() {
    if (!db) {
      auto opened = open_read_only_index(fx.root());
      EXPECT_TRUE(opened.ok());
      db.emplace(std::move(opened).value());
    }
    return *db;
  }

  // Left at its defaults, this describes a fresh index, walked with edge ranks, not truncated and
  // without warnings. A test then names only what it changes.
  ImpactReviewRefs build(const std::vector<SqlImpactHit>& hits, const TraversalCapsReceipt& caps = caps_of({}, true),
                         std::string freshness = "fresh", Texts warnings = {}) {
    return impact_review_refs(connection(), hits, caps, freshness, warnings);
  }
};

TEST_F(ReviewRefsTest, RefIdAndLines) {
  auto refs = build({hit_of("h", "a/b.ts",
                            {evidence_of({path_node("span", "a/b.ts", 12, 30), path_node("one", "a/b.ts", 12, 12),
                                          path_node("none", "a/b.ts", std::nullopt, std::nullopt),
                                          path_node("nofile", std::nullopt, 3, 4)},
                                         0.5)})});
  // Four path nodes give three references. The node without a path cannot be cited and is dropped
  // without counting as omitted.
  ASSERT_EQ(refs.refs.size(), 3u);
  EXPECT_EQ(refs.omitted, 0u);
  // Equal risk and depth: by path, then start line, then stable key.
  EXPECT_EQ(refs.refs[0].ref_id, "a/b.ts:1");
  EXPECT_EQ(refs.refs[0].start_line, 1u);
  EXPECT_EQ(refs.refs[0].end_line, 1u);
  EXPECT_EQ(refs.refs[1].ref_id, "a/b.ts:12");
  EXPECT_EQ(refs.refs[1].stable_key, "one");
  EXPECT_EQ(refs.refs[2].ref_id, "a/b.ts:12-30");
  EXPECT_EQ(refs.refs[2].stable_key, "span");
}

TEST_F(ReviewRefsTest, NoHitsOrNoPathsGiveNothing) {
  EXPECT_TRUE(build({}).refs.empty());
  // The first hit has a path but no evidence, the second has evidence whose node has no path.
  // Neither yields a reference, so a hit's own path is not enough to make one.
  auto refs = build({hit_of("h", "a.ts", {}), hit_of("g", "a.ts", {evidence_of({path_node("x", std::nullopt, 1, 2)}, 1)})});
  EXPECT_TRUE(refs.refs.empty());
  EXPECT_EQ(refs.omitted, 0u);
}

TEST_F(ReviewRefsTest, SameNodeKeepsRiskiestThenShallowestThenFirst) {
  auto node = path_node("n", "a.ts", 5, 6);
  // Puts each arrival into a hit of its own (h0, h1 and so on), so the same node has to be merged
  // across hits and not just within one evidence list.
  auto pick = [&](std::vector<SqlImpactEvidence> arrivals) {
    std::vector<SqlImpactHit> hits;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      hits.push_back(hit_of("h" + std::to_string(i), "a.ts", {arrivals[i]}));
    }
    auto refs = build(hits);
    EXPECT_EQ(refs.refs.size(), 1u);
    return refs.refs.at(0);
  };
  // Risk is compared before depth: 0.6 at depth 2 wins over 0.4 at depth 1.
  auto higher = pick({evidence_of({node}, 0.4, 1, "first"), evidence_of({node}, 0.6, 2, "second")});
  EXPECT_EQ(higher.reason, "second");
  auto shallower = pick({evidence_of({node}, 0.4, 2, "first"), evidence_of({node}, 0.4, 1, "second")});
  EXPECT_EQ(shallower.reason, "second");
  // With risk and depth both equal, the arrival met first stays, so the order of the hits is part
  // of the result.
  auto first = pick({evidence_of({node}, 0.4, 1, "first"), evidence_of({node}, 0.4, 1, "second")});
  EXPECT_EQ(first.reason, "first");
}

TEST_F(ReviewRefsTest, ThreeHundredCandidatesKeep240) {
  std::vector<SqlImpactHit> hits;
  for (int i = 0; i < 300; ++i) {
    // Counting from 1000 gives each key four digits, so text order and number order agree.
    auto key = "n" + std::to_string(1000 + i);
    hits.push_back(hit_of(key, "a.ts", {evidence_of({path_node(key, "a.ts", i + 1, i + 1)}, 0.001 * i)}));
  }
  auto refs = build(hits);
  EXPECT_EQ(refs.refs.size(), 240u);
  // Risk is 0.001 * i, so the 240 kept are i = 299 down to 60, which are n1299 to n1060. The 60
  // with i below 60 are counted as omitted.
  EXPECT_EQ(refs.omitted, 60u);
  EXPECT_EQ(refs.refs.front().stable_key, "n1299");  // riskiest first
  EXPECT_EQ(refs.refs.back().stable_key, "n1060");
}

TEST_F(ReviewRefsTest, RiskLevelAndReasons) {
  struct Case {
    double risk;
    const char* level;
  };
  // Both limits belong to the higher level: exactly 0.36 is already medium and exactly 0.72
  // already high, while 0.3599 is still low.
  for (const auto& c : std::vector<Case>{{0.3599, "low"}, {0.36, "medium"}, {0.72, "high"}}) {
    auto refs = build({hit_of("h", "a.ts", {evidence_of({path_node("n", "a.ts", 1, 1)}, c.risk, 2, "test_edge", "tests")},
                              {"test_edge", "calls"})});
    ASSERT_EQ(refs.refs.size(), 1u);
    const auto& e = *refs.refs[0].risk_enrichment;
    EXPECT_EQ(e.risk_level, c.level);
    // The order is fixed: the evidence reason, depth and level first, then the hit's reasons in
    // the order given, then the neighbour entry. The path a.ts does not look like a test, so that
    // last entry has to come from the tests edge.
    EXPECT_EQ(e.risk_reasons, (Texts{"velisto_blast:test_edge", "impact_depth:2", std::string("risk_score:") + c.level,
                                     "impact_reason:test_edge", "impact_reason:calls", "test_neighbor:graph_edge"}));
  }
}

TEST_F(ReviewRefsTest, NeighboursFreshnessCapsAndWarnings) {
  // The three nodes share risk and depth, so they sort by path in byte order. Upper case comes
  // before lower case, which makes Tests/unit.ts the first reference, the one inspected below.
  auto e = evidence_of({path_node("n", "docs/Guide.MD", 1, 1), path_node("m", "Tests/unit.ts", 1, 1),
                        path_node("o", "src/tests/a.rs", 1, 1)},
                       0.5, 1, "doc_edge", "documents");
  SqlImpactPathEdge edge;
  edge.edge_kind = "documents";
  edge.edge_file_path = "README.md";
  e.edge_path.push_back(edge);
  auto refs = build({hit_of("h", "src/x.ts", {e})}, caps_of({"cycle", "maxResults"}, false), "stale",
                    {"impact_unavailable:no graph", "rankless_graph_ready:edge_ranks_deferred",
                     "missing_fact_graph:src/x.ts"});
  ASSERT_EQ(refs.refs.size(), 3u);
  const auto& enrichment = *refs.refs[0].risk_enrichment;
  // Affected paths are gathered from the path nodes, from the edge's file (README.md) and from the
  // hit itself (src/x.ts), then sorted.
  EXPECT_EQ(enrichment.affected_paths, (Texts{"README.md", "Tests/unit.ts", "docs/Guide.MD", "src/tests/a.rs", "src/x.ts"}));
  // Tests/unit.ts is the path of the inspected reference itself. It is among the affected paths
  // but not expected among the test neighbours.
  EXPECT_EQ(enrichment.test_neighbors, (Texts{"src/tests/a.rs"}));
  EXPECT_EQ(enrichment.doc_neighbors, (Texts{"README.md", "docs/Guide.MD"}));
  EXPECT_EQ(enrichment.risk_reasons.back(), "doc_neighbor:graph_edge");
  // Fact-graph tables exist but hold no rows: no fact_graph entries.
  EXPECT_EQ(enrichment.edit_readiness_evidence, (Texts{"index_freshness:stale", "impact_caps:rankless_graph_ready"}));
  // The entries run from freshness over caps to warnings. A "cycle" cut is no gap in the proof,
  // whereas "maxResults" is. The rankless warning is left out here because it is reported as
  // readiness instead; the other two warnings pass through whole behind a prefix.
  EXPECT_EQ(enrichment.missing_proof_evidence,
            (Texts{"missing_proof:index_not_fresh:stale", "missing_proof:impact_truncated_by:maxResults",
                   "missing_proof:warning:impact_unavailable:no graph",
                   "missing_proof:warning:missing_fact_graph:src/x.ts"}));
  auto v = json::to_compact(to_json(refs.refs[0]));
  EXPECT_NE(v.find("\"advisoryOnly\":true"), std::string::npos);
  // An empty list is left out of the JSON altogether and not written as an empty array, so readers
  // must accept a missing key.
  EXPECT_EQ(v.find("packageBoundaryEvidence"), std::string::npos);

  // A walk cut by "cycle" alone still counts as within limits and leaves no proof missing.
  auto fresh = build({hit_of("h", "src/x.ts", {evidence_of({path_node("n", "src/x.ts", 1, 1)}, 0.5)})},
                     caps_of({"cycle"}, true), "fresh");
  const auto& f = *fresh.refs.at(0).risk_enrichment;
  EXPECT_EQ(f.edit_readiness_evidence, (Texts{"index_freshness:fresh", "impact_caps:within_limits"}));
  EXPECT_TRUE(f.missing_proof_evidence.empty());
  EXPECT_EQ(json::to_compact(to_json(f)).find("missingProofEvidence"), std::string::npos);
  auto absent = build({hit_of("h", "src/x.ts", {evidence_of({path_node("n", "src/x.ts", 1, 1)}, 0.5)})},
                      caps_of({}, std::nullopt), "fresh");
  EXPECT_EQ(absent.refs.at(0).risk_enrichment->edit_readiness_evidence,
            (Texts{"index_freshness:fresh", "impact_caps:within_limits"}));
}

TEST_F(ReviewRefsTest, FactGraphAndPackageEvidenceFromTheTables) {
  auto web = fx.file("web/a.ts");
  fx.file("src/x.ts");
  fx.exec("INSERT INTO code_structure_fact_graph_files(file_id, path, file_ref, graph_ref, source_version, "
          "parser_engine, parser_coverage, freshness_status, fact_counts_json, emitted_fact_counts_json, "
          "missing_capabilities_json, created_at_ms) VALUES (" +
          std::to_string(web) + ", 'web/a.ts', 'f', 'g', 'v', 'tree-sitter', 'full', 'fresh', '{}', '{}', '[]', 0)");
  fx.exec("INSERT INTO import_refs(import_id, file_id, module_specifier, is_type_only, source_line) VALUES (7, " +
          std::to_string(web) + ", 'react', 0, 4)");
  // The packages are inserted unsorted and with react twice. The expected evidence is sorted and
  // names react once.
  fx.exec("INSERT INTO package_import_refs(import_id, package_name) VALUES (7, 'zod'), (7, 'react'), (7, 'react')");

  auto e = evidence_of({path_node("a", "web/a.ts", 1, 1), path_node("x", "src/x.ts", 2, 2)}, 0.6, 1, "imports",
                       "imports");
  SqlImpactPathEdge edge;
  edge.edge_kind = "imports";
  edge.edge_file_path = "web/a.ts";
  edge.edge_start_line = 4;
  e.edge_path.push_back(edge);
  auto refs = build({hit_of("x", "src/x.ts", {e})});
  ASSERT_EQ(refs.refs.size(), 2u);
  const auto& enrichment = *refs.refs[0].risk_enrichment;
  EXPECT_EQ(enrichment.package_boundary_evidence,
            (Texts{"package_import:react:web/a.ts:4", "package_import:zod:web/a.ts:4"}));
  EXPECT_EQ(enrichment.risk_reasons.back(), "package_boundary:package_import_ref");
  EXPECT_EQ(enrichment.edit_readiness_evidence,
            (Texts{"fact_graph:web/a.ts:fresh:full", "index_freshness:fresh", "impact_caps:within_limits"}));
}

// impact_review_refs returns a plain value and no error, so an index with reduced tables must lead
// to less evidence and not to a failure.
TEST(ReviewRefsWithoutTables, NoFactGraphOrPackageEvidence) {
  test_support::TempDir dir;
  auto db = sql_index::Connection::open(dir.path / "bare.sqlite", sql_index::OpenMode::create);
  ASSERT_TRUE(db.ok());
  // The fact-graph table has three of the columns filled in the test above, and there is no
  // import_refs table at all. Its row matches the path a.ts, yet no fact_graph entry is expected.
  ASSERT_TRUE(db->exec("CREATE TABLE code_structure_fact_graph_files(path TEXT, freshness_status TEXT, "
                       "parser_coverage TEXT); INSERT INTO code_structure_fact_graph_files VALUES ('a.ts', 'fresh', "
                       "'full'); CREATE TABLE package_import_refs(import_id, package_name)")
                  .ok());
  auto e = evidence_of({path_node("n", "a.ts", 1, 1)}, 0.5, 1, "imports", "imports");
  SqlImpactPathEdge edge;
  edge.edge_kind = "imports";
  edge.edge_file_path = "a.ts";
  edge.edge_start_line = 1;
  e.edge_path.push_back(edge);
  auto refs = impact_review_refs(*db, {hit_of("n", "a.ts", {e})}, caps_of({}, true), "fresh", {});
  ASSERT_EQ(refs.refs.size(), 1u);
  const auto& enrichment = *refs.refs[0].risk_enrichment;
  EXPECT_TRUE(enrichment.package_boundary_evidence.empty());
  EXPECT_EQ(enrichment.edit_readiness_evidence, (Texts{"index_freshness:fresh", "impact_caps:within_limits"}));
}

}  // namespace
