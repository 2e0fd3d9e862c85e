// Impact analysis end to end over small indexes built row by row.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "query/impact.h"
#include "query/query_fixture.h"
#include "sql_index/artifacts.h"
#include "support/json.h"
#include "test_support.h"

namespace json = support::json;
using namespace query;
using query_fixture::IndexFixture;
using Texts = std::vector<std::string>;

namespace {

// Runs impact_sql over small indexes and checks hits, evidence, receipts, warnings and errors. A
// test first adds symbols and edges, then builds edge ranks unless it wants the rankless mode, and
// writes the summary before the analysis reads both artifacts. Paths and keys become seeds, each
// seed is walked through the graph, and arrivals at the same node are merged into one hit. The
// expected risks follow one rule: the weight of the edge kind and direction, times confidence,
// divided by depth. The last tests cover damaged files, large inputs and a writer working at the
// same time.
struct ImpactTest : ::testing::Test {
  test_support::TempDir dir;
  IndexFixture fx{dir.path / "art"};

  // A failed analysis is recorded and then replaced by an empty report, so the checks that follow
  // in the test still have a value to read.
  SqlImpactReport run(const Texts& paths, const Texts& keys, std::uint64_t depth = 3, std::uint64_t fanout = 50,
                      std::uint64_t max_paths = 1000, std::uint64_t max_results = 500) {
    auto report = impact_sql(fx.root(), paths, keys, depth, fanout, max_paths, max_results);
    EXPECT_TRUE(report.ok()) << report.error().message;
    return report.ok() ? std::move(report).value() : SqlImpactReport{};
  }

  void sym(const std::string& key, const std::string& path, std::int64_t line = 1) {
    fx.symbol({.stable_key = key, .name = key, .path = path, .start_line = line, .end_line = line + 1});
  }
  // Sets no source path or line, so paths built from these edges have no edge lines. A test that
  // checks locations calls fx.edge directly.
  void edge(const std::string& from, const std::string& to, const std::string& kind = "calls", double conf = 1.0) {
    fx.edge({.from = from, .to = to, .kind = kind, .confidence = conf});
  }
};

// The pointer refers into the report passed in and is valid only while that report lives. A key
// that was not hit gives null, which the tests check before reading.
const SqlImpactHit* find_hit(const SqlImpactReport& r, const std::string& key) {
  for (const auto& h : r.impacted) {
    if (h.stable_key == key) return &h;
  }
  return nullptr;
}

TEST_F(ImpactTest, NoInputsGiveNoSeedsAndTheBareReceipts) {
  fx.write_summary({.warnings = {"summary_warning:x"}});
  auto r = run({}, {});
  EXPECT_TRUE(r.seeds.empty());
  EXPECT_TRUE(r.impacted.empty());
  // With no seed there is no walk, so the guard name has no suffix for ranked or rankless mode and
  // the ranking mode stays unset.
  EXPECT_EQ(r.caps.cycle_guard, "vrel_queue_visited_set");
  EXPECT_EQ(r.caps.command, "impact-sql");
  EXPECT_FALSE(r.caps.ranking_mode.has_value());
  ASSERT_TRUE(r.velisto_blast_receipt.has_value());
  EXPECT_EQ(r.velisto_blast_receipt->contract_version, "velisto_blast_vrel.v1");
  EXPECT_EQ(r.velisto_blast_receipt->generator, "vrel_sql_index");
  EXPECT_EQ(r.warnings, (Texts{"summary_warning:x"}));
  auto v = to_json(r);
  // Values that are not set and the empty row list are missing from the JSON, while the blast
  // summary is written out with zeros and empty containers.
  EXPECT_EQ(v.find("candidateFeatureRows"), nullptr);
  const auto* velisto = v.find("velistoBlastReceipt");
  EXPECT_EQ(velisto->find("rankingMode"), nullptr);
  EXPECT_EQ(velisto->find("edgeRanksUsedForQuery"), nullptr);
  EXPECT_EQ(json::to_compact(*v.find("blastSummary")),
            R"({"impactedSymbolCount":0,"impactedPathCount":0,"paths":[],"reasonCounts":{},"depthCounts":{}})");
  EXPECT_EQ(v.find("receipt")->find("sourceEpochHash")->as_string(), query_fixture::digest('e'));
  EXPECT_FALSE(v.find("sourceWrites")->as_bool());
}

TEST_F(ImpactTest, DepthZeroSeedsAreTheirOwnHits) {
  sym("X", "src/x.ts");
  // An edge that depth 0 must not follow: the file node at its other end may not turn up among the
  // hits.
  edge("X", "file:src/x.ts", "defines");
  fx.build_edge_ranks();
  fx.write_summary();
  auto r = run({"no/such.ts"}, {"X"}, 0);
  // Given keys come before the seeds made from paths. A path that is not indexed still becomes a
  // seed, although it leads to no hit.
  EXPECT_EQ(r.seeds, (Texts{"X", "file:no/such.ts"}));
  ASSERT_EQ(r.impacted.size(), 1u);
  const auto& x = r.impacted[0];
  EXPECT_EQ(x.stable_key, "X");
  EXPECT_EQ(x.nearest_depth, 0u);
  EXPECT_EQ(x.reasons, (Texts{"graph_neighbor"}));
  // No edge leads to a seed at depth 0, so it gets the general reason graph_neighbor and the risk
  // 0.35 that goes with it, without a division by zero.
  EXPECT_DOUBLE_EQ(x.risk_score, 0.35);
  ASSERT_EQ(x.evidence.size(), 1u);
  EXPECT_EQ(x.evidence[0].direction, "seed");
  EXPECT_EQ(x.evidence[0].stable_key_path, (Texts{"X"}));
  EXPECT_TRUE(x.evidence[0].edge_path.empty());
  EXPECT_EQ(r.caps.visited_nodes, 1u);  // the missing file seed adds nothing
}

TEST_F(ImpactTest, LimitsAreClampedAndTheSurplusCut) {
  sym("S", "a.ts");
  // Three callers of S, one more than the limit of 2 used in the second run below.
  for (int i = 0; i < 3; ++i) {
    sym("T" + std::to_string(i), "b.ts", 10 + i);
    edge("T" + std::to_string(i), "S");
  }
  fx.build_edge_ranks();
  fx.write_summary();
  // Depth 9 is lowered to 5, and the three zeros are raised to 1. The receipt keeps the requested
  // depth beside the applied one, so a caller can see the change.
  auto r = run({}, {"S"}, 9, 0, 0, 0);
  EXPECT_EQ(r.caps.requested_depth, 9u);
  EXPECT_EQ(r.caps.applied_depth, 5u);
  EXPECT_EQ(r.caps.max_results, 1u);
  EXPECT_EQ(r.caps.fanout, 1u);
  EXPECT_EQ(r.caps.max_paths, 1u);
  EXPECT_LE(r.impacted.size(), 1u);

  auto cut = run({}, {"S"}, 1, 50, 1000, 2);
  ASSERT_EQ(cut.impacted.size(), 2u);
  EXPECT_EQ(cut.caps.emitted_results, 2u);
  // The cut must be named as well as flagged, because the missing-proof texts are made from these
  // names.
  EXPECT_NE(std::find(cut.caps.truncated_by.begin(), cut.caps.truncated_by.end(), "maxResults"),
            cut.caps.truncated_by.end());
  EXPECT_TRUE(cut.caps.truncated);
}

// Two seeds reach T: S1 over an incoming call at depth 2 (confidence 0.8),
// S2 over an outgoing import at depth 1.
TEST_F(ImpactTest, WorkedExampleWithTwoSeeds) {
  sym("S1", "s1.ts");
  sym("S2", "s2.ts");
  sym("M", "m.ts");
  sym("T", "t.ts", 7);
  edge("M", "S1", "calls", 1.0);
  edge("T", "M", "calls", 0.8);
  // The one edge here with a source location. Its single line is expected as both start and end in
  // the evidence.
  fx.edge({.from = "S2", .to = "T", .kind = "imports", .source_path = "s2.ts", .source_line = 3});
  fx.build_edge_ranks();
  fx.write_summary();
  auto r = run({}, {"S2", "S1"}, 2);
  // Seeds are sorted by key, whatever order the caller gave.
  EXPECT_EQ(r.seeds, (Texts{"S1", "S2"}));
  const SqlImpactHit* t = find_hit(r, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nearest_depth, 1u);
  // The hit takes the best of its arrivals: 0.6 * 1.0 / 1 = 0.6 from S2 against 1.0 * 0.8 / 2 =
  // 0.4 from S1. The nearest depth is the lowest one, here also from S2.
  EXPECT_DOUBLE_EQ(t->risk_score, 0.6);
  // The reasons need not follow the evidence: reverse_calls stands first here, although the first
  // evidence entry is the import.
  EXPECT_EQ(t->reasons, (Texts{"reverse_calls", "imports"}));
  ASSERT_EQ(t->evidence.size(), 2u);
  const auto& near = t->evidence[0];
  EXPECT_EQ(near.seed_stable_key, "S2");
  EXPECT_EQ(near.depth, 1u);
  EXPECT_EQ(near.reason, "imports");
  EXPECT_DOUBLE_EQ(near.risk_score, 0.6);
  EXPECT_EQ(near.stable_key_path, (Texts{"S2", "T"}));
  ASSERT_EQ(near.edge_path.size(), 1u);
  EXPECT_EQ(near.edge_path[0].direction, "out");
  EXPECT_EQ(near.edge_path[0].edge_kind, "imports");
  EXPECT_EQ(near.edge_path[0].edge_file_path, "s2.ts");
  EXPECT_EQ(near.edge_path[0].edge_start_line, 3u);
  EXPECT_EQ(near.edge_path[0].edge_end_line, 3u);
  const auto& far = t->evidence[1];
  EXPECT_EQ(far.seed_stable_key, "S1");
  EXPECT_EQ(far.depth, 2u);
  EXPECT_EQ(far.reason, "reverse_calls");
  EXPECT_DOUBLE_EQ(far.risk_score, 0.4);
  EXPECT_DOUBLE_EQ(far.confidence, 0.8);
  EXPECT_EQ(far.stable_key_path, (Texts{"S1", "M", "T"}));
  ASSERT_EQ(far.node_path.size(), 3u);
  EXPECT_EQ(far.node_path[2].path, "t.ts");
  EXPECT_EQ(far.node_path[2].start_line, 7u);
  ASSERT_EQ(far.edge_path.size(), 2u);
  // Edge ends follow the walk and not the stored edge. The row is M calls S1, but the walk went
  // from S1 to M, so from is S1 and the direction "in" tells that the edge was crossed backwards.
  EXPECT_EQ(far.edge_path[0].from_stable_key, "S1");
  EXPECT_EQ(far.edge_path[0].to_stable_key, "M");
  EXPECT_EQ(far.edge_path[0].direction, "in");
  EXPECT_EQ(far.edge_path[1].direction, "in");
  EXPECT_DOUBLE_EQ(far.edge_path[1].confidence, 0.8);
  EXPECT_FALSE(far.edge_path[1].edge_start_line.has_value());
  // Two seed walks, summed into the analysis' receipt.
  EXPECT_EQ(r.caps.cycle_guard, "vrel_queue_visited_set_edge_ranks");
  EXPECT_EQ(r.caps.ranking_mode, "edge_ranks");
  EXPECT_EQ(r.velisto_blast_receipt->ranking_mode, "edge_ranks");
  EXPECT_EQ(r.velisto_blast_receipt->edge_ranks_used_for_query, true);
  EXPECT_GT(r.caps.adjacency_query_count, 0u);
  // There is one feature row for each hit.
  EXPECT_EQ(r.candidate_feature_rows.size(), r.impacted.size());
}

// One neighbour per edge kind and direction at depth 1, confidence 1.0:
// the reason and the base weight of each.
TEST_F(ImpactTest, ReasonAndWeightOfEveryKindAndDirection) {
  struct Case {
    const char* kind;
    const char* in_reason;
    double in_weight;
    const char* out_reason;
    double out_weight;
  };
  // For the first four kinds, arriving over an incoming edge weighs more than over an outgoing one
  // and mostly has its own reason. The last three kinds are the same both ways.
  const std::vector<Case> cases = {
      {"calls", "reverse_calls", 1.0, "calls", 0.7},
      {"imports", "reverse_imports", 0.9, "imports", 0.6},
      {"tests", "test_edge", 0.85, "tests", 0.55},
      {"documents", "doc_edge", 0.65, "documents", 0.35},
      {"references", "references", 0.4, "references", 0.4},
      {"contains", "contains", 0.25, "contains", 0.25},
      {"defines", "defines", 0.2, "defines", 0.2},
  };
  sym("S", "s.ts");
  // This gives 14 neighbours of S, well under the fanout of 50, so none is cut before it can be
  // checked.
  for (const auto& c : cases) {
    sym(std::string("in_") + c.kind, "in.ts");
    sym(std::string("out_") + c.kind, "out.ts");
    edge(std::string("in_") + c.kind, "S", c.kind);
    edge("S", std::string("out_") + c.kind, c.kind);
  }
  fx.build_edge_ranks();
  fx.write_summary();
  auto r = run({}, {"S"}, 1);
  for (const auto& c : cases) {
    for (bool in : {true, false}) {
      const std::string key = std::string(in ? "in_" : "out_") + c.kind;
      const SqlImpactHit* hit = find_hit(r, key);
      ASSERT_NE(hit, nullptr) << key;
      EXPECT_EQ(hit->reasons, (Texts{in ? c.in_reason : c.out_reason})) << key;
      // At depth 1 with confidence 1.0 nothing scales the weight, so risk and weight are equal.
      EXPECT_DOUBLE_EQ(hit->risk_score, in ? c.in_weight : c.out_weight) << key;
      ASSERT_EQ(hit->evidence.size(), 1u) << key;
      EXPECT_EQ(hit->evidence[0].direction, in ? "in" : "out") << key;
      EXPECT_EQ(hit->evidence[0].edge_kind, c.kind) << key;
    }
  }
}

TEST_F(ImpactTest, NodesInChangedFilesRankLast) {
  sym("S", "changed.ts");
  sym("inside", "changed.ts", 20);
  sym("outside", "other.ts");
  edge("inside", "S", "calls", 1.0);     // risk 1.0
  edge("outside", "S", "defines", 0.5);  // risk 0.1
  fx.build_edge_ranks();
  fx.write_summary();
  // The path makes seeds of the symbols in changed.ts, so S and inside are both seeds and each is
  // also reached from the other.
  auto r = run({"changed.ts"}, {}, 1);
  std::vector<std::string> order;
  for (const auto& h : r.impacted) order.push_back(h.stable_key);
  // Hits outside the changed file first whatever their risk.
  ASSERT_FALSE(order.empty());
  // outside has a risk of just 0.2 * 0.5 = 0.1 against 1.0 for inside and still comes first, so
  // being outside the changed files is compared before risk.
  EXPECT_EQ(order.front(), "outside");
  const auto outside = std::find(order.begin(), order.end(), "outside");
  const auto inside = std::find(order.begin(), order.end(), "inside");
  ASSERT_NE(inside, order.end());
  EXPECT_LT(outside, inside);
  for (const auto& h : r.impacted) {
    if (h.stable_key != "outside") {
      EXPECT_EQ(h.path, "changed.ts") << h.stable_key;
    }
  }
}

// Five seeds call T directly, a sixth reaches it at depth 2; seeds walk in
// key order, so the riskiest arrivals come first in one case, last in the
// other.
TEST_F(ImpactTest, AtMostFourEvidencePathsShallowestThenRiskiest) {
  struct Case {
    bool rising;  // confidence rises with the seed number
    std::vector<int> expected;
  };
  // In the falling case S0 to S4 arrive with risks from 0.7 down to 0.42, and S4 is the one
  // dropped. In the rising case the numbers are reversed, so S0 is dropped.
  for (const auto& c : std::vector<Case>{{false, {0, 1, 2, 3}}, {true, {4, 3, 2, 1}}}) {
    // Both cases use the same keys, so each needs an index of its own.
    test_support::TempDir d;
    IndexFixture f{d.path / "art"};
    f.symbol({.stable_key = "T", .name = "T", .path = "t.ts", .start_line = 1, .end_line = 2});
    for (int i = 0; i < 5; ++i) {
      const std::string s = "S" + std::to_string(i);
      f.symbol({.stable_key = s, .name = s, .path = "s.ts", .start_line = 10 + i, .end_line = 11 + i});
      f.edge({.from = s, .to = "T", .kind = "calls", .confidence = c.rising ? 0.6 + 0.1 * i : 1.0 - 0.1 * i});
    }
    f.symbol({.stable_key = "F", .name = "F", .path = "f.ts", .start_line = 1, .end_line = 2});
    f.symbol({.stable_key = "G", .name = "G", .path = "g.ts", .start_line = 1, .end_line = 2});
    // F reaches T through G with 0.7 * 1.0 / 2 = 0.35. F sorts before S0, so this deeper arrival
    // is met first and has to give way to later ones.
    f.edge({.from = "F", .to = "G", .kind = "calls", .confidence = 1.0});
    f.edge({.from = "G", .to = "T", .kind = "calls", .confidence = 1.0});
    f.build_edge_ranks();
    f.write_summary();
    auto r = impact_sql(f.root(), {}, {"S4", "S3", "S2", "S1", "S0", "F"}, 2, 50, 1000, 500);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const SqlImpactHit* t = find_hit(*r, "T");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->evidence.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t->evidence[i].seed_stable_key, "S" + std::to_string(c.expected[i])) << c.rising;
      EXPECT_EQ(t->evidence[i].depth, 1u);
    }
  }
}

TEST_F(ImpactTest, StaleSummaryMakesEveryFeatureRowLite) {
  sym("S", "a.ts");
  sym("T", "b.ts");
  edge("T", "S");
  fx.build_edge_ranks();
  fx.write_summary({.warnings = {"auto_update_reindex_required:stale"}});
  // Freshness is changed in the summary after it was written. The graph and its ranks stay
  // complete, so the lite mode has to come from the summary.
  fx.rewrite_summary([](sql_index::SqlSummary& s) { s.index_freshness = "stale"; });
  auto r = run({"a.ts"}, {});
  ASSERT_FALSE(r.candidate_feature_rows.empty());
  for (const auto& row : r.candidate_feature_rows) {
    EXPECT_EQ(row.features.velisto_signals.readiness_mode, "lite");
    EXPECT_EQ(row.features.velisto_signals.full_impact_ready, false);
    // The one warning in the summary is counted as a stale warning.
    EXPECT_EQ(row.features.velisto_signals.stale_warning_count, 1u);
    EXPECT_EQ(row.features.changed_files, (Texts{"a.ts"}));
  }
  EXPECT_EQ(r.receipt.index_freshness, "stale");
  ASSERT_FALSE(r.review_refs.empty());
  const auto& missing = r.review_refs[0].risk_enrichment->missing_proof_evidence;
  // The summary's freshness also reaches the review references, where it leads the list of missing
  // proof.
  EXPECT_EQ(missing.front(), "missing_proof:index_not_fresh:stale");
}

TEST_F(ImpactTest, RanklessGraphAddsTheWarningAfterTheSummarys) {
  sym("S", "a.ts");
  sym("T", "b.ts");
  edge("T", "S");
  // Without edge ranks the walk still runs, but breaks ties by stable key. The analysis adds its
  // own warning behind w1 and so keeps the summary's warnings in front.
  fx.write_summary({.warnings = {"w1"}});  // no edge ranks
  auto r = run({}, {"S"}, 1);
  EXPECT_EQ(r.warnings, (Texts{"w1", "rankless_graph_ready:edge_ranks_deferred"}));
  EXPECT_EQ(r.caps.cycle_guard, "vrel_queue_visited_set_rankless");
  EXPECT_EQ(r.caps.ranking_mode, "rankless_deterministic");
  EXPECT_EQ(r.caps.rankless_tie_breaker, "stable_key");
  EXPECT_EQ(r.velisto_blast_receipt->edge_ranks_used_for_query, false);
  ASSERT_FALSE(r.review_refs.empty());
  const auto& readiness = r.review_refs[0].risk_enrichment->edit_readiness_evidence;
  // The same state must also appear as readiness evidence, where it takes the place of the
  // within_limits text.
  EXPECT_NE(std::find(readiness.begin(), readiness.end(), "impact_caps:rankless_graph_ready"), readiness.end());
}

TEST_F(ImpactTest, OutputIsByteIdenticalAcrossRuns) {
  query_fixture::build_small_repo(fx);
  auto first = impact_sql(fx.root(), {"src/user_service.ts"}, {"symbol:src/api/handler.ts:handleRequest"}, 3, 50,
                          1000, 500);
  auto second = impact_sql(fx.root(), {"src/user_service.ts"}, {"symbol:src/api/handler.ts:handleRequest"}, 3, 50,
                           1000, 500);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_FALSE(first->impacted.empty());
  // Sorting the object keys leaves array order untouched, so hits, evidence and warnings must come
  // in the same order in both runs.
  EXPECT_EQ(json::to_compact(json::sorted_keys(to_json(*first))), json::to_compact(json::sorted_keys(to_json(*second))));
}

TEST_F(ImpactTest, MissingArtifactsFailWithTheirErrors) {
  // Neither the summary nor the database exists here, and the expected error is not_found, unlike
  // the sqlite error for a missing database below.
  auto no_summary = impact_sql(dir.path / "nowhere", {}, {}, 3, 50, 1000, 500);
  ASSERT_FALSE(no_summary.ok());
  EXPECT_EQ(no_summary.error().kind, support::ErrorKind::not_found);

  fx.write_summary();
  std::filesystem::remove(fx.db_path());
  // The summary is there and the database is not. The call has no seeds, yet it fails, so the
  // database is opened even when there is nothing to look up.
  auto no_db = impact_sql(fx.root(), {}, {}, 3, 50, 1000, 500);
  ASSERT_FALSE(no_db.ok());
  EXPECT_EQ(no_db.error().message.rfind("sqlite error: ", 0), 0u) << no_db.error().message;
}

// A file that is no database fails only the calls that read it.
TEST_F(ImpactTest, UnreadableDatabaseFailsOnlyWhenRead) {
  fx.write_summary();
  const auto root = dir.path / "garbage";
  std::filesystem::create_directories(root);
  std::filesystem::copy_file(fx.root() / "summary.json", root / "summary.json");
  // SQLite does not check the header when it opens a file, only at the first read. That is why the
  // call without seeds succeeds on this content.
  test_support::write_file(root / "code-index.sqlite", std::string(4096, 'x'));
  struct Case {
    Texts paths;
    Texts keys;
    bool ok;
  };
  // A path fails during seed expansion, which queries the nodes. A key alone needs no query there,
  // so that case fails later, when the walk reads the graph.
  for (const auto& c : std::vector<Case>{{{}, {}, true}, {{"a.ts"}, {}, false}, {{}, {"X"}, false}}) {
    auto r = impact_sql(root, c.paths, c.keys, 3, 50, 1000, 500);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
    if (c.ok) {
      EXPECT_TRUE(r->seeds.empty());
      EXPECT_EQ(r->caps.cycle_guard, "vrel_queue_visited_set");
    } else {
      // Only the beginning is compared, up to the repair command. What follows --repo is left
      // open.
      EXPECT_EQ(r.error().message.rfind("damaged index at " + (root / "code-index.sqlite").string() +
                                            ": sqlite_not_a_database (run auto-update-sql --repo ",
                                        0),
                0u)
          << r.error().message;
    }
  }
}

TEST_F(ImpactTest, ThousandsOfChangedPathsGiveABoundedAnswer) {
  query_fixture::build_small_repo(fx);
  Texts paths;
  for (int i = 0; i < 5000; ++i) paths.push_back("../outside/" + std::to_string(i) + ".ts");
  paths.push_back("/etc/passwd");
  paths.push_back("src/user_service.ts");
  auto r = run(paths, {std::string(10 * 1024, 'k')}, 3, 50, 1000, 80);
  // One key, 5002 file seeds (5000 outside paths and the two added after the loop) and four nodes
  // found in src/user_service.ts. Seeds are not capped; the limit of 80 applies to the hits.
  EXPECT_EQ(r.seeds.size(), 1u + 5002u + 4u);
  EXPECT_LE(r.impacted.size(), 80u);
  EXPECT_FALSE(r.impacted.empty());
  // The list of changed files is kept whole in each row, even for paths that are not indexed.
  for (const auto& row : r.candidate_feature_rows) EXPECT_EQ(row.features.changed_files.size(), paths.size());
}

// A writer rewrites the graph with new node ids again and again while
// impact runs: every answer is one of the two states, never an error.
TEST_F(ImpactTest, OneSnapshotAcrossAConcurrentRewrite) {
  // In WAL mode a reader keeps the state it started with while a writer commits. With a rollback
  // journal the two would block each other.
  fx.exec("PRAGMA journal_mode=WAL");
  sym("S", "a.ts");
  for (int i = 0; i < 40; ++i) {
    sym("N" + std::to_string(i), "n" + std::to_string(i % 5) + ".ts", i + 1);
    // Builds a chain in which N0 calls S, N1 calls N0 and so on, so a node's depth from S is its
    // number plus one.
    edge("N" + std::to_string(i), i == 0 ? "S" : "N" + std::to_string(i - 1));
  }
  fx.write_summary();

  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    auto db = sql_index::Connection::open(fx.db_path(), sql_index::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->set_busy_timeout(5000).ok());
    // BEGIN IMMEDIATE takes the write lock at once, and both updates are committed together. Were
    // they committed separately, a reader could see edges that point to node ids which no longer
    // exist.
    while (!stop.load()) {
      // Move every node to a new id, as a reindex does; edges follow.
      auto status = db->exec(
          "BEGIN IMMEDIATE;"
          "UPDATE nodes SET node_id = node_id + 100000;"
          "UPDATE edges SET from_node_id = from_node_id + 100000, to_node_id = to_node_id + 100000;"
          "COMMIT;");
      ASSERT_TRUE(status.ok()) << status.error().message;
      rewrites.fetch_add(1);
    }
  });
  std::set<std::string> answers;
  // Runs at least 30 times and goes on until three rewrites are done, so the reads have a chance
  // to overlap with them. The break further down ends the loop if the writer makes no progress.
  for (int i = 0; i < 30 || rewrites.load() < 3; ++i) {
    auto r = impact_sql(fx.root(), {}, {"S"}, 5, 50, 1000, 500);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The chain is 40 long, but depth 5 ends at N4, which leaves N0 to N4. A read mixing two
    // states would lose links and give fewer.
    EXPECT_EQ(r->impacted.size(), 5u);
    // Evidence names the same nodes whichever state was read.
    std::string keys;
    for (const auto& h : r->impacted) {
      for (const auto& e : h.evidence) {
        for (const auto& k : e.stable_key_path) keys += k + ",";
      }
    }
    // The text is made of stable keys, which the rewrite does not touch, so changed node ids
    // cannot make two answers differ.
    answers.insert(keys);
    if (i > 2000) break;
  }
  // The writer loops until it sees this flag, so joining before it is set would wait forever.
  stop.store(true);
  writer.join();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_GE(rewrites.load(), 3);
}

}  // namespace
