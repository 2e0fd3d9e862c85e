// The reuse-opportunity query on stored candidate rows written with plain
// SQL: the marker already names the summary's epoch, so nothing is rebuilt
// and the rows below are what the statement reads.
#include "reuse/reuse_opportunity_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "evidence_ledger/ledger_recall.h"
#include "query/query_fixture.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace rq = reuse::reuse_opportunity_query;
using json::Value;
using sql_index::SqlReuseOpportunityCandidate;
using sql_index::SqlReuseOpportunityCandidatesReport;

// One stored candidate; what a test does not name takes a plain value.
struct Row {
  std::string id;
  std::string kind = "abstraction_reuse_opportunity";
  std::string subtype = "shared_helper";
  // Left unset, this is stored as NULL, which marks a row as a main candidate in the default
  // listing.
  std::optional<std::string> compatibility_kind;
  double confidence = 0.5;
  double review_priority = 50.0;
  // The JSON columns are held as raw text so that a test can store malformed JSON and see how the
  // query reports it.
  std::string reason_json = "[\"repeated_behavior\"]";
  std::string evidence_json = "{}";
  std::string negative_json = "[]";
  std::string plan_json = "{}";
  std::string compat_json = "[]";
  // Signed, and the flag below is an integer, so that out-of-range values such as -3 or 2 can be
  // stored.
  std::int64_t files = 2;
  std::int64_t missing_shared_home = 1;
  std::string resolution_status = "open";
};

// Renders a value as an SQL literal: an absent one becomes the bare word NULL, and a single quote
// inside the text is doubled, so it's turns into 'it''s'.
std::string sql_text(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  std::string out = "'";
  for (char c : *v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}
// The explicit optional selects the overload above; passing v on as it is would make this function
// call itself without end.
std::string sql_text(const std::string& v) { return sql_text(std::optional<std::string>(v)); }

// Holds one index in a temporary folder for the length of a test. Tests store candidates and
// references first and then call run(), which writes the summary if needed and queries through the
// public function, so the whole path from table row to report is exercised.
class ReuseQueryTest : public ::testing::Test {
 protected:
  ReuseQueryTest() : fx_(tmp_ / "art") {
    fx_.exec("PRAGMA synchronous=OFF");  // test speed only
    fx_.metadata("reuseCandidatesEpoch", query_fixture::digest('e'));
  }

  // The INSERT names no columns, so the values must follow the table's column order exactly. The
  // id also serves as opportunity id and as part of the family id. Fixed numbers such as the
  // repeat count 3, the symbol count 4 and the boundary pressure 0.4 reappear in the row mapping
  // test.
  void candidate(const Row& r) {
    fx_.exec(
        "INSERT INTO reuse_opportunity_candidates VALUES (" + sql_text(r.id) + ", " + sql_text(r.kind) + ", " +
        sql_text(r.subtype) + ", " + sql_text(r.id) + ", " + sql_text(r.compatibility_kind) + ", " +
        sql_text(r.compat_json) + ", 'helper:" + r.id + "', 'shape', 'token', 3, " + std::to_string(r.files) +
        ", 4, " + json::format_double(r.confidence) + ", 'medium', " + json::format_double(r.review_priority) +
        ", 40.0, 30.0, 0.6, 0.1, 0.2, 0.3, 0.4, " + std::to_string(r.missing_shared_home) + ", " +
        sql_text(r.reason_json) + ", " + sql_text(r.evidence_json) + ", " + sql_text(r.negative_json) + ", " +
        sql_text(r.plan_json) + ", " + sql_text(r.resolution_status) + ", " + sql_text(query_fixture::digest('e')) +
        ", 'sha256:scope', 0)");
  }

  // A reference to a new symbol node in `path`.
  void ref(const std::string& id, const std::string& path, const std::string& role = "member",
           std::optional<std::int64_t> line = 1, const std::string& evidence_json = "{}") {
    // The counter keeps keys unique when one path is referenced several times. It has already
    // moved on when the display name is built, so the first node has a key ending in :0 and the
    // name Name1.
    const std::string key = "symbol:" + path + ":" + std::to_string(next_++);
    query_fixture::Node node;
    node.stable_key = key;
    node.display_name = "Name" + std::to_string(next_);
    node.path = path;
    node.start_line = line;
    const std::int64_t node_id = fx_.node(node);
    // Node and file must exist before the reference can carry their ids, which is why the node is
    // created first.
    fx_.exec("INSERT INTO reuse_opportunity_candidate_refs VALUES (" + sql_text(id) + ", " +
             std::to_string(node_id) + ", " + std::to_string(fx_.file(path)) + ", " + sql_text(role) + ", " +
             sql_text(evidence_json) + ")");
  }

  // One set of filters for the query. The default limit of 500 is well above the handful of rows
  // most tests store, so it does not cut their results.
  struct Ask {
    std::optional<std::string> kind;
    std::optional<std::string> subtype;
    std::optional<std::string> prefix;
    bool exclude_external = false;
    std::uint64_t limit = 500;
  };

  SqlReuseOpportunityCandidatesReport run(const Ask& a) {
    // The summary is written on the first run and then kept, so a test can query repeatedly,
    // changing the filters or the database in between, against one and the same summary.
    if (!summary_written_) {
      query_fixture::SummaryOptions options;
      options.warnings = {"max_files_reached:2"};
      fx_.write_summary(options);
      summary_written_ = true;
    }
    auto report = rq::reuse_opportunity_candidates_sql_scoped(fx_.root(), a.kind, a.subtype, a.prefix,
                                                              a.exclude_external, a.limit);
    // A failed query marks the test as failed but still returns an empty report. Tests that index
    // into the candidates therefore check the size with ASSERT first.
    if (!report.ok()) ADD_FAILURE() << report.error().message;
    return report.ok() ? std::move(report).value() : SqlReuseOpportunityCandidatesReport{};
  }
  SqlReuseOpportunityCandidatesReport run() { return run(Ask{}); }

  static std::vector<std::string> ids(const SqlReuseOpportunityCandidatesReport& r) {
    std::vector<std::string> out;
    for (const auto& c : r.candidates) out.push_back(c.candidate_id);
    return out;
  }

  // Must stay above fx_: members are built in order of declaration and destroyed in reverse, so
  // the folder exists before the index is opened in it and outlives it.
  test_support::TempDir tmp_;
  query_fixture::IndexFixture fx_;
  int next_ = 0;
  bool summary_written_ = false;
};

using Ids = std::vector<std::string>;

TEST_F(ReuseQueryTest, FiltersByKindSubtypePrefixAndExternalCorpus) {
  candidate({.id = "abstraction", .review_priority = 90});
  ref("abstraction", "src/app/a.ts", "representative");
  ref("abstraction", "lib/b.ts");
  // This row has a compatibility kind, so it is left out unless its own kind is requested: the
  // unfiltered case below does not list it, the case for component_reuse_opportunity does.
  candidate({.id = "component", .kind = "component_reuse_opportunity",
             .compatibility_kind = "abstraction_reuse_opportunity", .review_priority = 80});
  ref("component", "src/app/a.ts", "representative");
  candidate({.id = "token", .subtype = "design_token", .review_priority = 70});
  // A reference equal to the prefix "src" counts as a match. The other one, srcx/c.ts, merely
  // starts with the same letters, and since prefixes match whole path parts, it would not qualify
  // by itself.
  ref("token", "src");
  ref("token", "srcx/c.ts");
  candidate({.id = "external", .review_priority = 60});
  ref("external", "lib/d.ts", "representative");
  // One external reference is enough to exclude the candidate, even though its representative lies
  // in lib.
  ref("external", "external-repos/other/e.ts");
  candidate({.id = "folders", .review_priority = 55});
  // external-folders is treated as external corpus just like external-repos.
  ref("folders", "external-folders/f.ts");
  candidate({.id = "bare", .review_priority = 50});  // no references

  // Filters combine with "and": the component kind with prefix lib finds nothing, because that
  // row's one reference is under src/app. Spaces, a leading ./ and a trailing slash are dropped
  // from a prefix, so " ./lib/ " means lib and "./" filters nothing. The row without references
  // appears for "./" but for none of the real prefixes.
  struct Case {
    Ask ask;
    Ids want;
  } cases[] = {
      {{}, {"abstraction", "token", "external", "folders", "bare"}},
      {{.kind = "component_reuse_opportunity"}, {"component"}},
      {{.kind = "abstraction_reuse_opportunity"}, {"abstraction", "token", "external", "folders", "bare"}},
      {{.subtype = "design_token"}, {"token"}},  // a stored subtype outside the known ones
      {{.subtype = "hook"}, {}},                 // known, no rows
      // Any reference at or under the prefix selects the candidate.
      {{.prefix = " ./lib/ "}, {"abstraction", "external"}},
      {{.prefix = "src"}, {"abstraction", "token"}},
      {{.prefix = "src/app"}, {"abstraction"}},
      {{.prefix = "./"}, {"abstraction", "token", "external", "folders", "bare"}},
      {{.kind = "component_reuse_opportunity", .prefix = "lib"}, {}},
      // A candidate without references passes the external-corpus test.
      {{.exclude_external = true}, {"abstraction", "token", "bare"}},
      {{.prefix = "lib", .exclude_external = true}, {"abstraction"}},
  };
  // Compared as sets: the surface rules may move candidates with paths.
  auto sorted = [](Ids v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(ids(run(c.ask))), sorted(c.want)) << c.ask.kind.value_or("-") << " " << c.ask.subtype.value_or("-") << " "
                                       << c.ask.prefix.value_or("-") << " " << c.ask.exclude_external;
  }
}

TEST_F(ReuseQueryTest, UnknownKindOrSubtypeIsAnErrorListingTheKnownOnes) {
  candidate({.id = "abstraction"});
  // Writes the summary. Without it the direct calls below would fail for the missing summary
  // before saying anything about the filters.
  run();
  // Both lists are part of the message and are compared word for word, so adding a known kind or
  // subtype means updating them here.
  const std::string kinds = "; known: abstraction_reuse_opportunity, component_reuse_opportunity";
  const std::string subtypes =
      "; known: agent_handoff_summary, backend_policy, contract, hook, runtime_observability_policy, "
      "safety_monitoring_policy, style_token, telemetry_contract, ui_component";
  struct Case {
    Ask ask;
    std::string message;
  };
  // Values must match exactly: hyphens in place of underscores are refused, and quotes come back
  // in the message as they were given. The last case has a valid kind, so the check moves on to
  // the subtype and reports that.
  for (const auto& c : std::vector<Case>{
           {{.kind = "abstraction-reuse-opportunity"},
            "unknown candidate kind \"abstraction-reuse-opportunity\"" + kinds},
           {{.kind = "it's \"quoted\""}, "unknown candidate kind \"it's \"quoted\"\"" + kinds},
           {{.subtype = "x' OR '1'='1"}, "unknown reuse subtype \"x' OR '1'='1\"" + subtypes},
           {{.kind = "abstraction_reuse_opportunity", .subtype = "backend-policy"},
            "unknown reuse subtype \"backend-policy\"" + subtypes},
       }) {
    auto r = rq::reuse_opportunity_candidates_sql_scoped(fx_.root(), c.ask.kind, c.ask.subtype, c.ask.prefix,
                                                         c.ask.exclude_external, c.ask.limit);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_input);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(ReuseQueryTest, RowMappingAndReport) {
  // Four JSON columns are malformed and just the evidence is valid, which shows that one bad
  // column neither fails the query nor affects its neighbours. The file count and the shared-home
  // flag are out of range on purpose.
  candidate({.id = "c1", .reason_json = "not json", .evidence_json = "{\"a\":1}", .negative_json = "{",
             .plan_json = "[", .compat_json = "x", .files = -3, .missing_shared_home = 2,
             .resolution_status = "verified"});
  // The three references differ in line number: none, negative and 9. The representative is stored
  // last, so its first place in the report must come from sorting.
  ref("c1", "pkg/z.ts", "member", std::nullopt, "{\"k\":true}");
  ref("c1", "pkg/y.ts", "member", -4, "oops");
  ref("c1", "pkg/z.ts", "representative", 9);
  // A reference whose node is gone is not reported.
  fx_.exec("PRAGMA foreign_keys=OFF");
  // Foreign keys are off so that a reference to the absent node 999999 can be stored. The report
  // is then expected to hold three references, not four.
  fx_.exec("INSERT INTO reuse_opportunity_candidate_refs VALUES ('c1', 999999, " +
           std::to_string(fx_.file("pkg/a.ts")) + ", 'member', '{}')");

  SqlReuseOpportunityCandidatesReport r = run();
  EXPECT_EQ(r.op, "reuse_opportunity_candidates");
  EXPECT_EQ(r.candidate_count, 1u);
  EXPECT_EQ(r.safety_language, (std::vector<std::string>{"no automatic refactor", "report_only", "candidate_only",
                                                         "requires_human_verification_before_refactor"}));
  // The summary's own warnings come first, followed by the one the query adds when there is no
  // ledger database.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"max_files_reached:2",
                                                  "evidence_ledger_recall_unavailable:ledger_db_missing"}));
  EXPECT_EQ(r.basis.freshness.source_epoch_hash, query_fixture::digest('e'));
  EXPECT_EQ(r.basis.artifact_hashes.sqlite, query_fixture::digest('d'));
  ASSERT_EQ(r.candidates.size(), 1u);
  const SqlReuseOpportunityCandidate& c = r.candidates[0];
  EXPECT_EQ(c.stable_key, "c1");
  EXPECT_EQ(c.repo_epoch_hash, query_fixture::digest('e'));
  EXPECT_EQ(c.scope_policy_hash, "sha256:scope");
  EXPECT_EQ(c.compatibility_kind, std::nullopt);
  // A negative count is clamped: the stored -3 is reported as 0 instead of wrapping round to a
  // huge unsigned number.
  EXPECT_EQ(c.file_count, 0u);
  EXPECT_EQ(c.repeated_behavior_count, 3u);
  EXPECT_EQ(c.symbol_count, 4u);
  // The stored 2 reads as false; the flag is not a plain test for non-zero.
  EXPECT_FALSE(c.missing_shared_home);
  EXPECT_EQ(c.review_priority_score, 50.0);
  EXPECT_EQ(c.boundary_pressure, 0.4);
  // Unreadable JSON is replaced by an object naming the field concerned, so a reader can tell
  // damaged data from an empty list.
  EXPECT_EQ(json::to_compact(c.reason_codes), R"({"parseError":"invalid_reason_json"})");
  EXPECT_EQ(json::to_compact(c.negative_evidence), R"({"parseError":"invalid_negative_evidence_json"})");
  EXPECT_EQ(json::to_compact(c.verification_plan), R"({"parseError":"invalid_verification_plan_json"})");
  EXPECT_EQ(json::to_compact(c.compatibility_candidate_ids),
            R"({"parseError":"invalid_compatibility_candidate_ids_json"})");
  EXPECT_TRUE(c.candidate_only && c.review_only);
  EXPECT_FALSE(c.destructive_action_allowed || c.auto_refactor_allowed);

  ASSERT_EQ(c.refs.size(), 3u);
  // Representatives lead, and the rest follow by path: pkg/y.ts before pkg/z.ts, although they
  // were stored the other way round.
  EXPECT_EQ(c.refs[0].role, "representative");
  EXPECT_EQ(c.refs[0].start_line, 9u);
  EXPECT_EQ(c.refs[1].path, "pkg/y.ts");
  // A negative line becomes 0 while a NULL line stays absent, and an absent line is left out of
  // the JSON altogether.
  EXPECT_EQ(c.refs[1].start_line, 0u);
  EXPECT_EQ(json::to_compact(c.refs[1].evidence), R"({"parseError":"invalid_ref_evidence_json"})");
  EXPECT_EQ(c.refs[2].path, "pkg/z.ts");
  EXPECT_EQ(c.refs[2].start_line, std::nullopt);
  EXPECT_EQ(json::to_compact(sql_index::to_json(c.refs[2])).find("startLine"), std::string::npos);

  // The ranker saw the first reference's path and the seven projection values.
  const Value& policy = c.rank_policy;
  // The ranking starts from the stored confidence, here the default 0.5.
  EXPECT_EQ(*policy.find("scoreBeforeRuntimeSafetyAdjustments"), Value(0.5));
  EXPECT_TRUE(policy.find("negativeGraphFeatures")->is_null());
  ASSERT_NE(policy.find("reuseCandidateMemory"), nullptr);
  // With no cached recall the key is missing from the policy rather than null. The ledger prior
  // further down still exists, with an adjustment of 0.
  EXPECT_EQ(policy.find("ledgerRecall"), nullptr);
  // Rebuilds the final score from its parts: confidence plus runtime adjustment plus window
  // adjustment. The tolerance of 1e-12 absorbs rounding in the sums.
  const double runtime = 0.5 + *policy.find("runtimeSafetyAdjustment")->to_f64();
  EXPECT_NEAR(c.rank_score, runtime + *policy.find("connectedWindowAdjustment")->to_f64(), 1e-12);

  const Value& env = c.evidence_envelope;
  EXPECT_EQ(env.find("candidateFamily")->as_string(), "reuse");
  EXPECT_EQ(env.find("stableKey")->as_string(), "c1");
  // The stable id ends in the epoch hash, so the same candidate gets a new envelope id in another
  // epoch, while its stableKey stays c1.
  EXPECT_EQ(env.find("stableId")->as_string(), "maintenance_candidate_evidence:reuse:c1:" + query_fixture::digest('e'));
  EXPECT_EQ(env.find("scopePolicyHash")->as_string(), "sha256:scope");
  // The resolution status stored in the row is passed through as the verification state.
  EXPECT_EQ(env.find("verificationState")->find("status")->as_string(), "verified");
  EXPECT_EQ(*env.find("counterEvidence"), c.negative_evidence);
  EXPECT_EQ(json::to_compact(*env.find("evidence")), R"({"a":1})");
  EXPECT_EQ(*env.find("ledgerPrior"), c.ledger_prior);
  EXPECT_EQ(*c.ledger_prior.find("scoreAdjustment"), Value(0.0));
}

TEST_F(ReuseQueryTest, RankingTieBreaksAndTheTopWindow) {
  // No references: no path, so no surface rule moves the score. "import"
  // earns the window's connected-evidence boost of 2.0.
  candidate({.id = "boosted", .confidence = 0.5, .review_priority = 10, .reason_json = "[\"IMPORT_SHAPE\"]"});
  // Ties with "boosted" on purpose: its 0.5 plus the boost of 2.0 also makes 2.5. Review priority
  // is 10 for both, so the stored confidence, 2.5 against 0.5, has to decide.
  candidate({.id = "plain_high", .confidence = 2.5, .review_priority = 10});
  candidate({.id = "b_same", .confidence = 0.7, .review_priority = 40});
  candidate({.id = "a_same", .confidence = 0.7, .review_priority = 40});
  candidate({.id = "lower_priority", .confidence = 0.7, .review_priority = 30});
  // Comparison by byte puts capital letters before small ones, so "Upper" precedes "a_same"; an
  // order that ignored case would place it after "b_same".
  candidate({.id = "Upper", .confidence = 0.7, .review_priority = 40});

  SqlReuseOpportunityCandidatesReport r = run();
  // 2.5 tie: confidence decides; 0.7 ties: review priority, then id by byte.
  EXPECT_EQ(ids(r), (Ids{"plain_high", "boosted", "Upper", "a_same", "b_same", "lower_priority"}));
  EXPECT_DOUBLE_EQ(r.candidates[1].rank_score, 2.5);
  // The reason was stored as IMPORT_SHAPE, so the boost also shows that the search for "import"
  // ignores case.
  EXPECT_EQ(*r.candidates[1].rank_policy.find("connectedWindowAdjustment"), Value(2.0));

  // The statement reads at least 64 rows, so a low-priority row still wins
  // the window at limit 1.
  EXPECT_EQ(ids(run({.limit = 1})), Ids{"plain_high"});
  // A limit of 0 is raised to 1 and does not mean "no rows" or "no limit".
  EXPECT_EQ(ids(run({.limit = 0})), Ids{"plain_high"});
}

TEST_F(ReuseQueryTest, WindowCoversTheFirst64AndLimitCapsAt1000) {
  // 1100 rows in review-priority order; row 70 alone carries the boost.
  fx_.exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1099)
INSERT INTO reuse_opportunity_candidates
SELECT printf('c%04d', i), 'abstraction_reuse_opportunity', 'shared_helper', printf('c%04d', i), NULL, '[]', 'f', 's',
       't', 1, 1, 1, 0.5, 'low', 2000.0 - i, 0, 0, 0, 0, 0, 0, 0, 1,
       CASE i WHEN 0 THEN '["graph"]' WHEN 70 THEN '["graph"]' ELSE '[]' END, '{}', '[]', '{}', 'open',
       ')sql" + query_fixture::digest('e') + R"sql(', 'sha256:scope', 0 FROM n;
)sql");
  // The statement above stores 1100 rows with priorities falling from 2000 to 901, the rows 0 and
  // 70 having "graph" as reason. Asking for 5000 has to return 1000: more than the cap is stored,
  // so the cap and not the data sets the size.
  SqlReuseOpportunityCandidatesReport r = run({.limit = 5000});
  ASSERT_EQ(r.candidates.size(), 1000u);
  EXPECT_EQ(r.candidate_count, 1000u);
  // c0000 is boosted inside the window; c0070 lies beyond it and is neither
  // moved nor boosted: the rest keep review-priority order.
  EXPECT_EQ(r.candidates[0].candidate_id, "c0000");
  // 0.5 confidence plus the boost of 2.0.
  EXPECT_DOUBLE_EQ(r.candidates[0].rank_score, 2.5);
  EXPECT_EQ(r.candidates[1].candidate_id, "c0001");
  // Position 70 is where priority order alone puts this row. It has the same reason as row 0 but
  // lies past the 64 rows that are re-ranked, so its score stays at the plain confidence of 0.5.
  EXPECT_EQ(r.candidates[70].candidate_id, "c0070");
  EXPECT_DOUBLE_EQ(r.candidates[70].rank_score, 0.5);
}

TEST_F(ReuseQueryTest, CachedRecallAdjustsTheRankScore) {
  candidate({.id = "recalled", .confidence = 0.5});
  ref("recalled", "src/a.ts", "representative");
  // The first query brings the recall cache's bookkeeping up to date.
  SqlReuseOpportunityCandidatesReport before = run();
  ASSERT_EQ(before.candidates.size(), 1u);

  evidence_ledger::LedgerRecallScore score;
  score.adjustment = -1.25;
  score.evidence = json::parse(R"({"priorObservations":3,"dismissedCount":2,"mergedCount":1})").value();
  // The entry repeats what the query will look up: the candidate's id, the epoch and scope policy
  // stored in its row, and the path of its representative reference. A change to the row or
  // reference above has to be made here too.
  ASSERT_TRUE(evidence_ledger::insert_cached_ledger_recall(fx_.db(), "reuse", "recalled", "recalled",
                                                           query_fixture::digest('e'), "sha256:scope",
                                                           std::string("src/a.ts"), "missing", score)
                  .ok());
  SqlReuseOpportunityCandidatesReport after = run();
  ASSERT_EQ(after.candidates.size(), 1u);
  const SqlReuseOpportunityCandidate& c = after.candidates[0];
  // Nothing but the cached entry changed between the two runs, so the score must differ by exactly
  // its adjustment of -1.25.
  EXPECT_NEAR(c.rank_score, before.candidates[0].rank_score - 1.25, 1e-12);
  // Compared with sorted keys, because the order of keys in the two objects does not matter.
  EXPECT_EQ(json::sorted_keys(*c.rank_policy.find("ledgerRecall")), json::sorted_keys(score.evidence));
  // Shows the order of the steps: recall is applied before the window adjustment. The score noted
  // ahead of recall must therefore equal the earlier final score without its window part.
  EXPECT_NEAR(*c.rank_policy.find("scoreBeforeLedgerRecall")->to_f64(),
              before.candidates[0].rank_score - *c.rank_policy.find("connectedWindowAdjustment")->to_f64(), 1e-12);
  // The two dismissed observations count as negative outcomes and the merged one as positive;
  // together they make up the three prior observations.
  EXPECT_EQ(c.ledger_prior.find("negativeOutcomeCount")->to_i64(), 2);
  EXPECT_EQ(c.ledger_prior.find("positiveOutcomeCount")->to_i64(), 1);
  EXPECT_EQ(*c.ledger_prior.find("scoreAdjustment"), Value(-1.25));
}

TEST_F(ReuseQueryTest, StaleMarkerRebuildsFromTheGraph) {
  // This row has no nodes or edges behind it. A rebuild reads the graph, finds nothing to group
  // and removes the row, so the empty report shows that the stored rows were not simply served.
  candidate({.id = "stale"});
  fx_.metadata("reuseCandidatesEpoch", "");
  SqlReuseOpportunityCandidatesReport r = run();
  EXPECT_TRUE(r.candidates.empty());
  auto marker = fx_.db().query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'reuseCandidatesEpoch'");
  ASSERT_TRUE(marker.ok());
  // The rebuild also records the summary's epoch as the new marker, so that the next query can use
  // the stored rows again.
  EXPECT_EQ(*marker, query_fixture::digest('e'));
}

TEST_F(ReuseQueryTest, MissingSummaryIsAnError) {
  // Calls the query directly because run() would write a summary first. The folder does not exist,
  // and the result has to be an error, not an empty report that would look like a repository
  // without candidates.
  auto report = rq::reuse_opportunity_candidates_sql_scoped(tmp_ / "nowhere", std::nullopt, std::nullopt,
                                                            std::nullopt, false, 10);
  EXPECT_FALSE(report.ok());
}

}  // namespace
