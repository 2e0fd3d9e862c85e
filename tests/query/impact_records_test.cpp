// The pure parts of an impact report: hit records' JSON form, the blast
// summary, readiness values, the velisto receipt and the feature rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/impact_blast.h"
#include "query/impact_features.h"
#include "query/impact_hits.h"
#include "query/impact_review_refs.h"
#include "support/json.h"

namespace json = support::json;
using namespace query;

namespace {

// Fills only the fields the tests vary. The evidence list stays empty, and tests that need
// evidence add it themselves.
SqlImpactHit hit(std::string key, std::optional<std::string> path, std::uint64_t depth, double risk,
                 std::vector<std::string> reasons) {
  SqlImpactHit h;
  h.stable_key = std::move(key);
  h.path = std::move(path);
  h.kind = "symbol";
  h.nearest_depth = depth;
  h.risk_score = risk;
  h.reasons = std::move(reasons);
  return h;
}

std::string compact(const json::Value& v) { return json::to_compact(v); }

TEST(ImpactHitRecords, OptionalKeysAndEmptyListsAreLeftOut) {
  // Neither the missing path nor the empty evidence list leaves a key behind.
  SqlImpactHit h = hit("a", std::nullopt, 1, 0.5, {"calls"});
  EXPECT_EQ(compact(to_json(h)), R"({"stableKey":"a","kind":"symbol","nearestDepth":1,"riskScore":0.5,"reasons":["calls"]})");

  SqlImpactEvidence e;
  e.seed_stable_key = "s";
  e.reason = "graph_neighbor";
  e.direction = "seed";
  e.confidence = 1.0;
  e.risk_score = 0.35;
  // An empty stableKeyPath is written as [], unlike the empty evidence list of a hit. The depth
  // was not set above and appears as its default of 0, and a whole confidence keeps its decimal
  // point as 1.0.
  EXPECT_EQ(compact(to_json(e)),
            R"({"seedStableKey":"s","reason":"graph_neighbor","depth":0,"direction":"seed","confidence":1.0,)"
            R"("riskScore":0.35,"stableKeyPath":[]})");

  // The four trailing optionals are unset, and none of them appears as null in the JSON.
  SqlImpactPathEdge edge{"a", "b", "out", "calls", 0.9, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(compact(to_json(edge)),
            R"({"fromStableKey":"a","toStableKey":"b","direction":"out","edgeKind":"calls","confidence":0.9})");
  SqlImpactPathNode node{"a", "symbol", "A", "src/a.ts", 3, 9};
  EXPECT_EQ(compact(to_json(node)),
            R"({"stableKey":"a","kind":"symbol","displayName":"A","path":"src/a.ts","startLine":3,"endLine":9})");
}

TEST(ImpactBlastSummary, EmptyListGivesZeroCountsAndEmptyObjects) {
  // Nothing is left out for an empty input: a reader can rely on the counts, the list and both
  // objects being there.
  auto summary = impact_blast_summary({});
  EXPECT_EQ(compact(to_json(summary)),
            R"({"impactedSymbolCount":0,"impactedPathCount":0,"paths":[],"reasonCounts":{},"depthCounts":{}})");
}

TEST(ImpactBlastSummary, RollsUpPerFileAndRanksPaths) {
  // The two src/a.ts hits are given in reverse of their sorted order, and their risks and depths
  // differ, so the roll-up has to combine them and not just keep the first. One hit has no path
  // and one has a NaN risk.
  std::vector<SqlImpactHit> hits = {
      hit("z", "src/a.ts", 3, 0.2, {"reverse_calls", "tests"}),
      hit("b", "src/a.ts", 1, 0.6, {"imports"}),
      hit("c", std::nullopt, 1, 0.6, {"imports"}),
      hit("d", "src/c.ts", 2, std::numeric_limits<double>::quiet_NaN(), {"calls"}),
      hit("e", "src/b.ts", 1, 0.6, {"calls"}),
  };
  auto summary = impact_blast_summary(hits);
  EXPECT_EQ(summary.impacted_symbol_count, 5u);
  // The hit without a path counts as a path of its own, listed as "<unknown>", next to the three
  // real files.
  EXPECT_EQ(summary.impacted_path_count, 4u);
  ASSERT_EQ(summary.paths.size(), 4u);
  // Equal risk and depth: more nodes first, then the smaller path text.
  EXPECT_EQ(summary.paths[0].path, "src/a.ts");
  // Ties with src/b.ts on risk 0.6, depth 1 and one hit. The path text decides, and "<" sorts
  // before "s".
  EXPECT_EQ(summary.paths[1].path, "<unknown>");
  EXPECT_EQ(summary.paths[2].path, "src/b.ts");
  EXPECT_EQ(summary.paths[3].path, "src/c.ts");
  const auto& a = summary.paths[0];
  // Combines hits z and b: the higher risk of 0.2 and 0.6, the smaller depth of 3 and 1, and the
  // keys and reasons of both in sorted order.
  EXPECT_EQ(a.impacted_count, 2u);
  EXPECT_EQ(a.max_risk_score, 0.6);
  EXPECT_EQ(a.min_depth, 1u);
  EXPECT_EQ(a.stable_keys, (std::vector<std::string>{"b", "z"}));
  EXPECT_EQ(a.reasons, (std::vector<std::string>{"imports", "reverse_calls", "tests"}));
  // A NaN risk never replaces the starting 0.
  EXPECT_EQ(summary.paths[3].max_risk_score, 0.0);
  EXPECT_EQ(summary.reason_counts.at("imports"), 2u);
  EXPECT_EQ(summary.reason_counts.at("reverse_calls"), 1u);
  EXPECT_EQ(summary.reason_counts.at("tests"), 1u);
  auto v = to_json(summary);
  // Counts hits, not files: b, c and e are at depth 1, d at 2 and z at 3. The depths become string
  // keys, as JSON objects require.
  EXPECT_EQ(compact(*v.find("depthCounts")), R"({"1":3,"2":1,"3":1})");
  EXPECT_EQ(compact(*v.find("reasonCounts")), R"({"calls":2,"imports":2,"reverse_calls":1,"tests":1})");
}

TEST(ImpactReadiness, FreshAndOnlyCycleIsFull) {
  struct Case {
    std::string freshness;
    std::vector<std::string> truncated_by;
    bool full;
  };
  // "cycle" is tolerated only on its own; any other reason beside it makes the report lite.
  // Freshness is compared with its exact case, so "Fresh" does not count as fresh.
  for (const auto& c : std::vector<Case>{{"fresh", {}, true},
                                         {"fresh", {"cycle"}, true},
                                         {"fresh", {"cycle", "fanout"}, false},
                                         {"fresh", {"maxResults"}, false},
                                         {"stale", {"cycle"}, false},
                                         {"Fresh", {}, false}}) {
    auto r = impact_readiness(c.freshness, c.truncated_by, {});
    EXPECT_EQ(r.full_impact_ready, c.full) << c.freshness;
    EXPECT_EQ(r.readiness_mode, c.full ? "full" : "lite") << c.freshness;
  }
}

TEST(ImpactReadiness, CountsStaleWarningsInAnyCase) {
  // The match is a plain substring search that ignores case, so "STALE" counts and so does
  // "unstaleable". The third warning does not contain the word, which leaves 2.
  auto r = impact_readiness("fresh", {}, {"index STALE: rebuild", "auto_update_reindex_required:unstaleable",
                                          "rankless_graph_ready:edge_ranks_deferred"});
  EXPECT_EQ(r.stale_warning_count, 2u);
}

TEST(VelistoBlastReceipt, ConstantsAndOptionalKeys) {
  auto none = velisto_blast_receipt("sha256:e", std::nullopt, std::nullopt, 0, 0, 0);
  // The two unset optionals have no key, while counts of zero are still written.
  EXPECT_EQ(compact(to_json(none)),
            R"({"contractVersion":"velisto_blast_vrel.v1","generator":"vrel_sql_index","sourceEpochHash":"sha256:e",)"
            R"("candidateCount":0,"reviewRefCount":0,"omittedReviewRefCount":0,"sourceWrites":false,"noAuthority":true})");
  auto walked = velisto_blast_receipt("e", std::string("rankless_deterministic"), false, 3, 2, 1);
  auto v = to_json(walked);
  EXPECT_EQ(v.find("rankingMode")->as_string(), "rankless_deterministic");
  // A value of false is written out, so a reader can tell "ranks were not used" from "not stated",
  // where the key is missing.
  EXPECT_FALSE(v.find("edgeRanksUsedForQuery")->as_bool());
  EXPECT_EQ(*v.find("candidateCount")->to_u64(), 3u);
}

TEST(ImpactFeatures, TargetTypeOfTestPaths) {
  struct Case {
    std::optional<std::string> path;
    std::string type;
  };
  // A leading tests/ and a /tests/ further down both count, and so do the endings .test.ts,
  // .spec.ts and _test.rs. The comparison is case-sensitive and the ending must fit exactly, so
  // Tests/ and .test.tsx are ordinary files, as is a hit without a path.
  for (const auto& c : std::vector<Case>{{"tests/unit/a.rs", "test_file"},
                                         {"src/tests/a.rs", "test_file"},
                                         {"web/a.test.ts", "test_file"},
                                         {"web/a.spec.ts", "test_file"},
                                         {"src/a_test.rs", "test_file"},
                                         {"Tests/a.rs", "file"},
                                         {"web/a.test.tsx", "file"},
                                         {std::nullopt, "file"}}) {
    EXPECT_EQ(impact_candidate_target_type(hit("k", c.path, 1, 0.1, {})), c.type) << c.path.value_or("<none>");
  }
}

TEST(ImpactFeatures, DependencyDirectionFromEvidence) {
  // Builds a hit with one evidence entry for each given direction, since the result is drawn from
  // the whole list and not from a single entry.
  auto with_directions = [](std::vector<std::string> directions) {
    SqlImpactHit h = hit("k", "a.ts", 1, 0.1, {});
    for (auto& d : directions) {
      SqlImpactEvidence e;
      e.direction = d;
      h.evidence.push_back(e);
    }
    return impact_dependency_direction(h);
  };
  // Both directions together give "both", and repeats of one direction change nothing. "seed" is
  // neither in nor out, so a hit with only that has no direction, just like a hit without
  // evidence.
  EXPECT_EQ(with_directions({"out", "in"}), "both");
  EXPECT_EQ(with_directions({"out"}), "upstream");
  EXPECT_EQ(with_directions({"in", "in"}), "downstream");
  EXPECT_EQ(with_directions({"seed"}), std::nullopt);
  EXPECT_EQ(with_directions({}), std::nullopt);
}

TEST(ImpactFeatures, RowsShareRunValuesAndDifferPerHit) {
  // The first hit has a path, reasons and evidence, and the second has none of them, so the two
  // rows cover each optional field both present and absent.
  std::vector<SqlImpactHit> hits = {hit("a", "src/a.ts", 1, 0.6, {"reverse_calls", "test_edge"}),
                                    hit("b", std::nullopt, 2, 0.2, {})};
  SqlImpactEvidence in;
  in.direction = "in";
  hits[0].evidence.push_back(in);
  auto stale = impact_readiness("stale", {"cycle"}, {"x stale"});
  auto rows = impact_candidate_feature_rows(hits, {"src/a.ts", "b.ts"}, stale);
  ASSERT_EQ(rows.size(), 2u);
  // The relationship is the first reason only, so "test_edge" does not appear. The label is the
  // path, blastScore is the hit's risk, and the single "in" entry becomes "downstream". The
  // readiness is lite because the index is stale, although "cycle" alone would be tolerated.
  EXPECT_EQ(compact(to_json(rows[0])),
            R"({"contractVersion":"impact_training_rows.v1-compatible.features","target":{"type":"file","key":"a",)"
            R"("label":"src/a.ts","relationship":"reverse_calls"},"generatorSource":"velisto",)"
            R"("generatorVersion":"vrel_sql_index.velisto_blast.v1","features":{"changedFiles":["src/a.ts","b.ts"],)"
            R"("graphHopDistance":1,"dependencyDirection":"downstream","velistoSignals":{"blastScore":0.6,)"
            R"("readinessMode":"lite","fullImpactReady":false,"staleWarningCount":1}}})");
  auto b = to_json(rows[1]);
  // Without a path the label falls back to the stable key. The relationship and the direction have
  // no such fallback, so their keys are left out.
  EXPECT_EQ(b.find("target")->find("label")->as_string(), "b");
  EXPECT_EQ(b.find("target")->find("relationship"), nullptr);
  EXPECT_EQ(b.find("features")->find("dependencyDirection"), nullptr);
  // The changed files and the readiness describe the run, so they must be the same in each row
  // whatever the hit.
  EXPECT_EQ(rows[0].features.changed_files, rows[1].features.changed_files);
  EXPECT_EQ(rows[0].features.velisto_signals.readiness_mode, rows[1].features.velisto_signals.readiness_mode);

  // The same hits with a fresh index and only a cycle: the signals in the rows follow the
  // readiness passed in, not anything stored in the hits.
  auto full = impact_readiness("fresh", {"cycle"}, {});
  auto full_rows = impact_candidate_feature_rows(hits, {}, full);
  EXPECT_EQ(full_rows[0].features.velisto_signals.readiness_mode, "full");
  EXPECT_EQ(full_rows[0].features.velisto_signals.full_impact_ready, true);
}

TEST(ImpactReviewRefs, RiskLevelBoundaries) {
  // Each threshold belongs to the level above it: 0.36 is already medium and 0.72 already high.
  // Values just below both are tested so that a change from "at least" to "more than" is noticed.
  EXPECT_EQ(impact_risk_level(0.3599), "low");
  EXPECT_EQ(impact_risk_level(0.36), "medium");
  EXPECT_EQ(impact_risk_level(0.7199), "medium");
  EXPECT_EQ(impact_risk_level(0.72), "high");
  EXPECT_EQ(impact_risk_level(1.0), "high");
}

}  // namespace
