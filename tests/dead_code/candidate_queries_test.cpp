// The dead-code candidate query on small stored candidate tables (the epoch
// marker already current, so no rebuild runs).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dead_code/candidate_queries.h"
#include "dead_code/cleanup.h"
#include "dead_code/cleanup_candidate_memory.h"
#include "evidence_ledger/ledger_fixture.h"
#include "index_build/artifact_metadata.h"
#include "query/query_fixture.h"
#include "sql_index/artifacts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace cq = dead_code::candidate_queries;
using sql_index::SqlDeadCodeCandidate;
using sql_index::SqlDeadCodeCandidatesReport;

// Turns the text of a ledger event into a Value for the command handler. Bad JSON fails the test
// and gives an empty Value, so the caller can go on.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// A missing or non-numeric key gives NaN instead of 0. NaN is equal to nothing and near nothing,
// so a check on an absent key fails, even where the expected number is 0.0.
double number(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found != nullptr ? found->to_f64().value_or(NAN) : NAN;
}


// ---- ranking -----------------------------------------------------------------

SqlDeadCodeCandidate ranked(const std::string& id, std::optional<std::string> path, double rank, double w = 0.0,
                            double confidence = 0.5) {
  // Builds the least that the ranker needs. The bonus w is stored in the policy object and is not
  // part of rank_score; adding it is left to the ranker.
  SqlDeadCodeCandidate c;
  c.candidate_id = id;
  c.path = std::move(path);
  c.rank_score = rank;
  c.confidence = confidence;
  c.rank_policy = json::Value::object();
  c.rank_policy.set("connectedWindowAdjustment", w);
  return c;
}

// Keeps the list order, so comparing the result with a literal checks the ranking itself.
std::vector<std::string> ids(const std::vector<SqlDeadCodeCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.candidate_id);
  return out;
}

TEST(DeadCodeRanking, TopWindowReRank) {
  std::vector<SqlDeadCodeCandidate> list;
  // The connected entry is 64th after the first sort (inside the window),
  // the late one 65th (outside: neither moved nor adjusted).
  list.push_back(ranked("late", "p2", -1.0, 2.0));
  list.push_back(ranked("connected", "p1", 0.5, 2.0));
  // Counting from 100 gives all ids three digits, so byte order equals number order and filler100
  // leads the tied group. Every entry has a path of its own, which keeps the path diversity step
  // from moving anything.
  for (int i = 0; i < 62; ++i) list.push_back(ranked("filler" + std::to_string(100 + i), "f" + std::to_string(i), 1.0));
  list.push_back(ranked("plain", "p0", 2.4));
  // The limit is above 65, so nothing is cut and the last entry can be checked.
  cq::rank_dead_code_candidates(list, 100);
  ASSERT_EQ(list.size(), 65u);
  EXPECT_EQ(list[0].candidate_id, "connected");
  EXPECT_DOUBLE_EQ(list[0].rank_score, 2.5);
  EXPECT_EQ(list[1].candidate_id, "plain");
  EXPECT_EQ(list[2].candidate_id, "filler100");
  EXPECT_EQ(list.back().candidate_id, "late");
  EXPECT_DOUBLE_EQ(list.back().rank_score, -1.0);
}

// Equal ranks fall back to the higher confidence, so c at 0.9 leads the three at 0.4. Those go by
// id in byte order, where "B" comes before "a" and "b". A NaN rank has no place under a plain
// less-than, which would break the sort; here it goes first, even with the lowest confidence.
TEST(DeadCodeRanking, TieBreaksByConfidenceThenIdBytes) {
  std::vector<SqlDeadCodeCandidate> list = {ranked("b", "x", 1.0, 0.0, 0.4), ranked("a", "y", 1.0, 0.0, 0.4),
                                            ranked("B", "z", 1.0, 0.0, 0.4), ranked("c", "w", 1.0, 0.0, 0.9),
                                            ranked("nan", "v", std::nan(""), 0.0, 0.0)};
  cq::rank_dead_code_candidates(list, 1);
  EXPECT_EQ(list.size(), 1u);
  // The call above cut the list in place to one entry, so it is built again for the full order.
  list = {ranked("b", "x", 1.0, 0.0, 0.4), ranked("a", "y", 1.0, 0.0, 0.4), ranked("B", "z", 1.0, 0.0, 0.4),
          ranked("c", "w", 1.0, 0.0, 0.9), ranked("nan", "v", std::nan(""), 0.0, 0.0)};
  cq::rank_dead_code_candidates(list, 100);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"nan", "c", "B", "a", "b"}));
}

// Checks how the ranker limits entries from one path within the returned window. The limit on
// entries per path depends on the window size: 1 for a window of 4, and 3 for a window of 10.
TEST(DeadCodeRanking, PathDiversityWalk) {
  auto rows = [](const std::vector<std::pair<std::string, std::string>>& spec) {
    std::vector<SqlDeadCodeCandidate> list;
    double rank = 100.0;
    // Ranks run 99, 98, 97 and so on, so the order in the spec is the order of rank.
    for (const auto& [id, path] : spec) list.push_back(ranked(id, path, rank -= 1.0));
    return list;
  };
  auto list = rows({{"A1", "a"}, {"A2", "a"}, {"A3", "a"}, {"A4", "a"}, {"B1", "b"}, {"B2", "b"}});
  // With one entry per path, the walk takes A1 and B1 first and passes over A2 to A4. Two places
  // are still free, so the skipped entries fill them in rank order: A2, then A3. B2 ranks below
  // both and is cut.
  cq::rank_dead_code_candidates(list, 4);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"A1", "B1", "A2", "A3"}));
  for (const auto& c : list) {
    // Entries that filled a free place carry the same receipt as those taken in the first walk.
    EXPECT_EQ(json::compact_json(*c.rank_policy.find("pathDiversity")),
              R"({"candidateGenerationChanged":false,"maxPerPath":1,)"
              R"("policyVersion":"dead_code_top_window_path_diversity_v1","window":4})");
  }

  // Thirty entries for ten places. A1 to A3 use up the three places of path "a", A4 to A12 are
  // passed over, and B1 to B7, each on its own path, take the rest.
  std::vector<std::pair<std::string, std::string>> spec;
  for (int i = 1; i <= 12; ++i) spec.push_back({"A" + std::to_string(i), "a"});
  for (int i = 1; i <= 18; ++i) spec.push_back({"B" + std::to_string(i), "b" + std::to_string(i)});
  list = rows(spec);
  cq::rank_dead_code_candidates(list, 10);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2", "B3", "B4", "B5", "B6", "B7"}));
  EXPECT_EQ(list[9].rank_policy.find("pathDiversity")->find("maxPerPath")->to_u64(), 3u);

  // One file: order unchanged. A pathless entry counts under its own id.
  list = rows({{"A1", "a"}, {"A2", "a"}, {"A3", "a"}});
  list.push_back(ranked("N1", std::nullopt, 0.0));
  // A2 and A3 rank far above N1, but path "a" is already used by A1. N1 has no path to share, so
  // it takes the second place with a rank of 0.0.
  cq::rank_dead_code_candidates(list, 2);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"A1", "N1"}));

  list = rows({{"A1", "a"}, {"B1", "b"}});
  // A window of one has nothing to spread, so the diversity step does not run and leaves no
  // receipt.
  cq::rank_dead_code_candidates(list, 1);
  EXPECT_EQ(ids(list), std::vector<std::string>{"A1"});
  EXPECT_EQ(list[0].rank_policy.find("pathDiversity"), nullptr);
}

// ---- the query on stored candidates -----------------------------------------------

class DeadCodeQueryTest : public ::testing::Test {
 protected:
  // Writes the summary and the epoch marker that the query reads first. The marker is the same
  // digest that add() puts into each candidate row; keep the two equal when changing either.
  DeadCodeQueryTest() : fx_(tmp_.path / "art") {
    fx_.write_summary({.warnings = {"summary_warning"}});
    fx_.metadata("deadCodeCandidatesEpoch", query_fixture::digest('e'));
  }

  // Tests fill this with designated initialisers, which C++ accepts only in declaration order, so
  // a new field has to go where the existing calls still compile.
  struct Row {
    std::string id;
    std::string kind = "unused_export";
    std::optional<std::string> path;
    std::optional<std::string> node;  // stable key of a symbol in the file
    double confidence = 0.5;
    std::string reasons = R"(["unused_export_candidate"])";
    std::string evidence = "{}";
    std::string status = "verification_required";
    // Stored on the symbol node, so it has no effect on a row without one.
    std::optional<std::int64_t> start_line = 3;
  };

  // Stores one candidate, together with its file and symbol when they are given; without them the
  // id columns stay NULL. The stored id is built from kind and id, so "x1" becomes
  // "dead_code_candidate:unused_export:x1". The function is void because ASSERT_TRUE needs that.
  void add(const Row& r) {
    std::optional<std::int64_t> file_id;
    std::optional<std::int64_t> node_id;
    if (r.path) file_id = fx_.file(*r.path);
    if (r.node) {
      // The display name is the part after the first colon: "node:xray" gives "xray". Without a
      // colon, find() returns npos, npos + 1 wraps to 0, and the whole key is used.
      node_id = fx_.node({.stable_key = *r.node, .display_name = r.node->substr(r.node->find(':') + 1),
                          .path = r.path, .start_line = r.start_line});
    }
    auto inserted = fx_.db().execute(
        "INSERT INTO dead_code_candidates (candidate_id, candidate_kind, file_id, node_id, confidence, severity,"
        " reason_json, evidence_json, verification_status, source_epoch_hash, scope_policy_hash, created_at_ms)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 'low', ?6, ?7, ?8, ?9, ?10, 1)",
        "dead_code_candidate:" + r.kind + ":" + r.id, r.kind, file_id, node_id, r.confidence, r.reasons, r.evidence,
        r.status, query_fixture::digest('e'), dead_code::cleanup::cleanup_scope_policy_hash());
    ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  }

  // The default limit of 500 is far above the rows of any test here, so nothing is cut unless a
  // test asks for it. A failed query fails the test and gives an empty report.
  SqlDeadCodeCandidatesReport query(std::optional<std::string> kind = std::nullopt,
                                    std::optional<std::string> prefix = std::nullopt, bool exclude = false,
                                    std::uint64_t limit = 500) {
    auto r = cq::dead_code_candidates_sql_scoped(fx_.root(), kind, prefix, exclude, limit);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(r).value() : SqlDeadCodeCandidatesReport{};
  }

  // Short ids ("H1") of a report's candidates.
  static std::vector<std::string> short_ids(const SqlDeadCodeCandidatesReport& report) {
    std::vector<std::string> out;
    // Cuts after the last colon, so the ids given to add() must not contain one.
    for (const auto& c : report.candidates) out.push_back(c.candidate_id.substr(c.candidate_id.rfind(':') + 1));
    return out;
  }

  // Must stay above fx_. Members are built in declaration order, and fx_ takes its folder from
  // tmp_.path.
  test_support::TempDir tmp_;
  query_fixture::IndexFixture fx_;
};

// Compares the whole report, so the safety wording and the two false flags must be there even
// without candidates. The summary hash is computed here because the fixture writes that file,
// while the other hashes are fixed digests. A missing ledger adds a warning after the summary's
// own and does not fail the query.
TEST_F(DeadCodeQueryTest, EmptyTableKeepsTheGuards) {
  SqlDeadCodeCandidatesReport report = query();
  EXPECT_EQ(json::compact_json(sql_index::to_json(report)),
            R"({"artifactHashes":{"snapshot":"not-written","sqlite":")" + query_fixture::digest('d') +
                R"(","summary":")" + *sql_index::artifacts::artifact_hashes(fx_.root()).summary +
                R"("},"candidateCount":0,"candidates":[],"destructiveActionAllowed":false,)"
                R"("freshness":{"indexFreshness":"fresh","sourceEpochHash":")" + query_fixture::digest('e') +
                R"("},"op":"dead_code_candidates","safetyLanguage":["candidate, not proof","report_only",)"
                R"("candidate_only","requires_human_verification_before_delete"],"sourceWrites":false,)"
                R"("warnings":["summary_warning","evidence_ledger_recall_unavailable:ledger_db_missing"]})");
}

// Loads the same missing summary directly and compares the two messages. This checks that the
// query passes the error on as it is, without fixing its wording here.
TEST_F(DeadCodeQueryTest, MissingSummaryIsReturnedUnchanged) {
  auto r = cq::dead_code_candidates_sql_scoped(tmp_.path / "nothing", std::nullopt, std::nullopt, false, 5);
  ASSERT_FALSE(r.ok());
  query::SqlQueryRuntime runtime;
  query::SqlQueryTimingsReceipt timings;
  auto direct = runtime.cached_summary(tmp_.path / "nothing", timings);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(r.error().message, direct.error().message);
}

// Each path here sits on one side of a filter rule. "src" is the prefix itself, "srcx/a.ts" merely
// starts with the same letters, and "s_c/d.ts" contains a LIKE wildcard.
TEST_F(DeadCodeQueryTest, FiltersTable) {
  add({.id = "root", .path = "src"});
  add({.id = "under", .path = "src/a/b.ts"});
  add({.id = "upper", .path = "SRC/c.ts"});
  add({.id = "sibling", .path = "srcx/a.ts"});
  add({.id = "wild", .path = "s_c/d.ts"});
  add({.id = "ext", .path = "external-repos/x/a.ts"});
  add({.id = "folder", .path = "external-folders/y.ts"});
  add({.id = "pathless", .kind = "unused_dependency"});
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::string> prefix;
    bool exclude;
    std::vector<std::string> expected;  // sorted
  };
  // Spaces, a leading "./" and a closing slash are dropped from a prefix. A path matches if it
  // equals the prefix or lies below it as a folder, so "srcx" is out. Wildcards work only below
  // the folder: "s_c" finds src/a/b.ts but not the path "src", and "%" needs a slash in the path.
  // A quote is ordinary text that matches no row. The exclude flag removes both external folders
  // and also the row without a path.
  const std::vector<Case> cases = {
      {std::nullopt, " ./src/ ", false, {"root", "under", "upper"}},  // LIKE ignores ASCII case
      {std::nullopt, "s_c", false, {"under", "upper", "wild"}},       // "_" matches one character
      {std::nullopt, "%", false, {"ext", "folder", "sibling", "under", "upper", "wild"}},
      {std::nullopt, "'; DROP TABLE files; --", false, {}},
      {std::nullopt, std::string(10 * 1024, 'q'), false, {}},
      {std::nullopt, std::nullopt, true, {"root", "sibling", "under", "upper", "wild"}},
      {"unused_dependency", std::nullopt, false, {"pathless"}},
      {"unused_dependency", "src", false, {}},
      {"orphan_file_review", std::nullopt, false, {}},  // known, no rows
  };
  for (const auto& tc : cases) {
    auto got = short_ids(query(tc.kind, tc.prefix, tc.exclude));
    // Sorted because this test is about which rows pass; their rank is checked elsewhere.
    std::sort(got.begin(), got.end());
    // Shows at most 20 characters of the prefix, so the 10 KB case does not flood the failure
    // message.
    EXPECT_EQ(got, tc.expected) << tc.prefix.value_or("<none>").substr(0, 20) << " " << tc.exclude;
  }
}

TEST_F(DeadCodeQueryTest, UnknownKindIsAnErrorListingTheKnownOnes) {
  add({.id = "a"});
  add({.id = "odd", .kind = "legacy_kind"});  // a kind some stored row carries still filters
  EXPECT_EQ(short_ids(query("legacy_kind")), std::vector<std::string>{"odd"});
  // The message lists these fixed kinds and leaves out legacy_kind, although a stored row makes
  // that one usable as a filter.
  const std::string known =
      "; known: orphan_file, orphan_file_review, unreachable_file_review, unused_dependency, unused_export";
  struct Case {
    std::string kind;
    std::string shown;
  };
  // A long kind is cut to 80 bytes plus "...". In the last case the two-byte character covers
  // bytes 80 and 81, so a cut at 80 would split it; the text ends after 79 bytes instead and stays
  // valid UTF-8.
  for (const auto& c : std::vector<Case>{{"unused-export", "unused-export"},
                                         {"nothing", "nothing"},
                                         {"", ""},
                                         {"x' OR '1'='1", "x' OR '1'='1"},
                                         {std::string(200, 'k'), std::string(80, 'k') + "..."},
                                         {std::string(79, 'k') + "\xC3\xA9z", std::string(79, 'k') + "..."}}) {
    auto r = cq::dead_code_candidates_sql_scoped(fx_.root(), c.kind, std::nullopt, false, 50);
    ASSERT_FALSE(r.ok()) << c.kind;
    EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_input);
    EXPECT_EQ(r.error().message, "unknown candidate kind \"" + c.shown + "\"" + known);
  }
}

// Follows stored columns into the report: broken JSON, a negative line, evidence from the side
// tables, keys and the parts of the score.
TEST_F(DeadCodeQueryTest, RowMapping) {
  // The reasons are not JSON, which must not fail the query: the report shows a parseError object
  // in their place. The evidence is valid and supplies the graph reason code. The start line of -4
  // comes out as 0.
  add({.id = "x1", .path = "src/lib/x.ts", .node = "node:xray", .confidence = 0.4, .reasons = "not json",
       .evidence = R"({"exportName":"xray","reasonCodes":["graph_unreached"]})", .status = "verification_blocked",
       .start_line = -4});
  add({.id = "y1", .kind = "orphan_file", .path = "src/lib/y.ts", .confidence = 0.3, .evidence = "[oops"});
  add({.id = "nofile", .kind = "unused_dependency", .confidence = 0.2});
  // Asks for a path that add() has already stored. The rows below must point at that same file id,
  // or the reachability numbers would not appear.
  const std::int64_t x = fx_.file("src/lib/x.ts");
  const std::int64_t xnode = fx_.node_id("node:xray");
  // Two roots reach the file, and their rows are merged: the smaller depth of 3 and 2 gives 2, and
  // the path counts add up to 2 + 5 = 7. The counter evidence row has no candidate id and is found
  // through its target node. The negative evidence row names the candidate directly.
  fx_.exec("INSERT INTO cleanup_reachability_cache (source_epoch_hash, root_kind, root_id, target_kind, target_id,"
           " min_depth, path_count, capped, policy_version, evidence_json, created_at_ms) VALUES"
           " ('e', 'cleanup_roots', 0, 'file', " + std::to_string(x) + ", 3, 2, 0, 'p', '{}', 1),"
           " ('e', 'cleanup_roots', 1, 'file', " + std::to_string(x) + ", 2, 5, 0, 'p', '{}', 1);"
           "INSERT INTO cleanup_positive_counter_evidence_edges (source_epoch_hash, candidate_id,"
           " target_kind, target_id, counter_kind, strength, source, reason, evidence_json, created_at_ms) VALUES"
           " ('e', NULL, 'node', " + std::to_string(xnode) +
           ", 'public_api_surface', 'blocking', 'quor_sql', 'r', '{}', 1);"
           "INSERT INTO cleanup_negative_evidence_edges (source_epoch_hash, candidate_id, candidate_kind, target_kind,"
           " target_id, evidence_kind, evidence_strength, source, reason, evidence_json, created_at_ms) VALUES"
           " ('e', 'dead_code_candidate:unused_export:x1', 'unused_export', 'node', " + std::to_string(xnode) +
           ", 'exported_symbol_not_imported', 'medium', 'quor_sql', 'r', '{}', 1);");

  SqlDeadCodeCandidatesReport report = query();
  // x1 carries blocking and public-API counter evidence (-6.0, -4.0).
  ASSERT_EQ(short_ids(report), (std::vector<std::string>{"y1", "nofile", "x1"}));
  const SqlDeadCodeCandidate& c = report.candidates[2];
  EXPECT_EQ(json::compact_json(c.reason_codes), R"({"parseError":"invalid_reason_json"})");
  EXPECT_EQ(json::compact_json(report.candidates[0].evidence), R"({"parseError":"invalid_evidence_json"})");
  // The counterKind numbers count evidence rows, not the state of the candidate: x1 is
  // verification_blocked, yet counterKindVerificationBlocked stays 0.
  EXPECT_EQ(json::compact_json(c.counter_evidence),
            R"({"candidateAge":0,"consecutiveSurvival":0,"counterEvidenceBlockingCount":1,"counterKindManifestEntrypoint":0,)"
            R"("counterKindPublicApi":1,"counterKindRuntimePlugin":0,"counterKindVerificationBlocked":0,)"
            R"("evidenceStrengthTier":2,"onlyReferencedByTestDocs":0,"reachabilityCapped":0,"reachabilityMinDepth":2,)"
            R"("reachabilityPathCount":7,"reviewerRejectionCount":0,"verificationPassStreak":0,"weakLabelAgreement":0})");
  // y1 has no reachability rows. The depth is then -1, which keeps "nothing known" apart from a
  // real depth of 0.
  EXPECT_EQ(report.candidates[0].counter_evidence.find("reachabilityMinDepth")->to_i64(), -1);
  EXPECT_EQ(c.start_line, 0u);
  EXPECT_EQ(c.display_name, "xray");
  EXPECT_EQ(c.symbol_stable_key, "node:xray");
  // Built from kind, path, symbol and parsed evidence, not from the stored candidate id. Both key
  // fields of the report must equal it.
  const std::string key = dead_code::cleanup_candidate_memory::stable_cleanup_candidate_key(
      "unused_export", std::string("src/lib/x.ts"), std::string("node:xray"), c.evidence);
  EXPECT_EQ(c.stable_candidate_key, key);
  EXPECT_EQ(c.stable_key, key);
  EXPECT_EQ(c.scope_policy_hash, dead_code::cleanup::cleanup_scope_policy_hash());
  EXPECT_EQ(c.repo_epoch_hash, query_fixture::digest('e'));

  // The envelope id joins the stable key and the epoch, so the same candidate gets another
  // envelope id in another epoch. The envelope repeats the counter evidence and the ledger prior,
  // and the copies must agree with the candidate's own fields.
  const json::Value& envelope = c.evidence_envelope;
  EXPECT_EQ(envelope.find("stableId")->as_string(),
            "maintenance_candidate_evidence:dead_code:" + key + ":" + query_fixture::digest('e'));
  EXPECT_EQ(envelope.find("verificationState")->find("status")->as_string(), "blocked");
  EXPECT_EQ(*envelope.find("counterEvidence"), c.counter_evidence);
  EXPECT_EQ(*envelope.find("ledgerPrior"), c.ledger_prior);
  // Without a ledger the prior still has all its keys, set to zero, so readers need no special
  // case.
  EXPECT_EQ(json::compact_json(c.ledger_prior),
            R"({"acceptedOutcomeCount":0,"contradictedCount":0,"dismissedCount":0,"negativeOutcomeCount":0,)"
            R"("positiveOutcomeCount":0,"priorObservations":0,"rejectedOutcomeCount":0,"scoreAdjustment":0.0,)"
            R"("validatedCount":0})");

  // The pathless candidate has no path, node or line keys at all.
  const json::Value nofile = sql_index::to_json(report.candidates[1]);
  for (const char* key_name : {"path", "symbolStableKey", "displayName", "startLine"}) {
    EXPECT_EQ(nofile.find(key_name), nullptr) << key_name;
  }
  // Fixing the number of keys also catches a new key or a null placeholder that the loop above
  // does not name.
  EXPECT_EQ(nofile.members().size(), 18u);

  // Score bookkeeping of every candidate (all are in the re-rank window).
  for (const auto& candidate : report.candidates) {
    const json::Value& policy = candidate.rank_policy;
    EXPECT_EQ(number(policy, "scoreBeforeRuntimeSafetyAdjustments"), candidate.confidence);
    double sum = 0.0;
    for (const auto& a : policy.find("runtimeSafetyAdjustments")->items()) sum += number(a, "adjustment");
    // The stored total must match its own list of entries. The tolerance allows for rounding when
    // doubles are added in another order.
    EXPECT_NEAR(number(policy, "runtimeSafetyAdjustment"), sum, 1e-9);
    EXPECT_NEAR(candidate.rank_score,
                candidate.confidence + sum + number(candidate.ledger_prior, "scoreAdjustment") +
                    number(policy, "connectedWindowAdjustment"),
                1e-9);
    EXPECT_NE(policy.find("cleanupCandidateMemory"), nullptr);
    EXPECT_EQ(policy.find("ledgerRecall"), nullptr);
    EXPECT_TRUE(candidate.candidate_only);
    EXPECT_FALSE(candidate.destructive_action_allowed);
  }
  // The evidence's reason codes name the graph: the connected bonus applies.
  EXPECT_EQ(number(c.rank_policy, "connectedWindowAdjustment"), 2.0);
  // Counter evidence reaches the ranker as negative graph features.
  EXPECT_EQ(c.rank_policy.find("negativeGraphFeatures")->find("counterKindPublicApi")->to_i64(), 1);
  // The single counter evidence row is both blocking and of the public API kind, so it earns two
  // penalties, in this order. More entries may follow, which is why the size check is a lower
  // bound.
  const auto& adjustments = c.rank_policy.find("runtimeSafetyAdjustments")->items();
  ASSERT_GE(adjustments.size(), 2u);
  EXPECT_EQ(adjustments[0].find("reason")->as_string(), "negative_graph_blocking_counter_evidence");
  EXPECT_EQ(adjustments[1].find("reason")->as_string(), "negative_graph_public_api_counter_evidence");
}

// Runs one set of eleven rows with several limits, so the effects of the score rules, the path
// limit and the window size can be compared.
TEST_F(DeadCodeQueryTest, OrderAfterReRankAndPathDiversity) {
  // Everything on src/client/hub.ts gets the +3.0 client rule; the lib
  // exports do not. d has a reason naming imports: +2.0 in the window.
  add({.id = "H1", .path = "src/client/hub.ts", .node = "node:connect", .confidence = 0.70,
       .evidence = R"({"exportName":"connect"})"});
  add({.id = "H2", .path = "src/client/hub.ts", .node = "node:disconnect", .confidence = 0.65,
       .evidence = R"({"exportName":"disconnect"})"});
  add({.id = "H3", .kind = "orphan_file", .path = "src/client/hub.ts", .confidence = 0.60});
  add({.id = "H4", .path = "src/client/hub.ts", .node = "node:reconnect", .confidence = 0.55,
       .evidence = R"({"exportName":"reconnect"})"});
  add({.id = "L1", .path = "src/lib/a.ts", .node = "node:alpha", .confidence = 0.90,
       .evidence = R"({"exportName":"alpha"})"});
  add({.id = "L2", .path = "src/lib/a.ts", .node = "node:beta", .confidence = 0.85,
       .evidence = R"({"exportName":"beta"})"});
  add({.id = "L3", .path = "src/lib/b.ts", .node = "node:gamma", .confidence = 0.80,
       .evidence = R"({"exportName":"gamma"})"});
  add({.id = "L4", .path = "src/lib/c.ts", .node = "node:delta", .confidence = 0.30,
       .reasons = R"(["no_import_observed"])", .evidence = R"({"exportName":"delta"})"});
  add({.id = "L5", .path = "src/lib/d.ts", .node = "node:eps", .confidence = 0.75,
       .evidence = R"({"exportName":"eps"})"});
  add({.id = "L6", .path = "src/lib/e.ts", .node = "node:zeta", .confidence = 0.70,
       .evidence = R"({"exportName":"zeta"})"});
  add({.id = "L7", .path = "src/lib/a.ts", .node = "node:eta", .confidence = 0.65,
       .evidence = R"({"exportName":"eta"})"});

  // With one entry per path the walk takes H1 on hub.ts, L4 on c.ts, L1 on a.ts and L3 on b.ts. H2
  // to H4 and L2 are passed over because their files are already used.
  SqlDeadCodeCandidatesReport four = query(std::nullopt, std::nullopt, false, 4);
  EXPECT_EQ(short_ids(four), (std::vector<std::string>{"H1", "L4", "L1", "L3"}));
  // H1 comes to 4.7. L4 has the lowest confidence of all, but its bonus lifts it to 3.3, ahead of
  // L1 at 0.90 + 1.0 = 1.9.
  EXPECT_NEAR(four.candidates[0].rank_score, 0.70 + 1.0 + 3.0, 1e-9);
  EXPECT_NEAR(four.candidates[1].rank_score, 0.30 + 1.0 + 2.0, 1e-9);
  EXPECT_EQ(four.candidates[3].rank_policy.find("pathDiversity")->find("window")->to_u64(), 4u);

  // The limit is now three per path. H4 is the fourth entry on hub.ts and is the one left out;
  // a.ts has exactly three and keeps them all.
  EXPECT_EQ(short_ids(query(std::nullopt, std::nullopt, false, 10)),
            (std::vector<std::string>{"H1", "H2", "H3", "L4", "L1", "L2", "L3", "L5", "L6", "L7"}));

  // The limit exceeds the eleven rows, so the window shrinks to 11. A place is left after the
  // walk, and H4 returns at the very end.
  SqlDeadCodeCandidatesReport all = query(std::nullopt, std::nullopt, false, 30);
  EXPECT_EQ(short_ids(all), (std::vector<std::string>{"H1", "H2", "H3", "L4", "L1", "L2", "L3", "L5", "L6", "L7", "H4"}));
  for (const auto& c : all.candidates) {
    EXPECT_EQ(json::compact_json(*c.rank_policy.find("pathDiversity")),
              R"({"candidateGenerationChanged":false,"maxPerPath":3,)"
              R"("policyVersion":"dead_code_top_window_path_diversity_v1","window":11})");
  }

  // Limits: 0 gives one, the largest count is capped, repeats are identical.
  EXPECT_EQ(query(std::nullopt, std::nullopt, false, 0).candidate_count, 1u);
  // SQLite integers are signed 64-bit, so this value could not be bound as it is. Comparing the
  // whole JSON with the earlier report also shows that a second run changes nothing.
  SqlDeadCodeCandidatesReport huge = query(std::nullopt, std::nullopt, false, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::compact_json(sql_index::to_json(huge)), json::compact_json(sql_index::to_json(all)));
}

// Shows that a past outcome on one file raises the candidate there and leaves a candidate on
// another file alone.
TEST_F(DeadCodeQueryTest, LedgerRecallOfAMatchingItem) {
  add({.id = "a1", .path = "src/lib/a.ts", .node = "node:alpha", .confidence = 0.9,
       .evidence = R"({"exportName":"alpha"})"});
  add({.id = "b1", .path = "src/lib/b.ts", .node = "node:beta", .confidence = 0.8,
       .evidence = R"({"exportName":"beta"})"});
  // A ledger item on a.ts in the cleanup scope, cited and merged.
  std::string event = ledger_test::item_event(R"("id":"i1","filePath":"src/lib/a.ts","scopePolicyHash":")" +
                                              dead_code::cleanup::cleanup_scope_policy_hash() +
                                              R"(","wasCited":true,"merged":true)");
  // Recording goes through the real command into the same artifact root the query reads. The
  // ledger then exists, so its missing-ledger warning must be gone from the report.
  auto recorded = evidence_ledger::handle_evidence_command(fx_.root(), "record_trial_event", parse(event));
  ASSERT_TRUE(recorded.ok()) << recorded.error().message;

  SqlDeadCodeCandidatesReport report = query();
  EXPECT_EQ(report.warnings, std::vector<std::string>{"summary_warning"});
  ASSERT_EQ(short_ids(report), (std::vector<std::string>{"a1", "b1"}));
  const SqlDeadCodeCandidate& a = report.candidates[0];
  // The amount is not fixed here: it must be positive, and the final score must contain exactly
  // this value.
  const double adjustment = number(a.ledger_prior, "scoreAdjustment");
  EXPECT_GT(adjustment, 0.0);
  EXPECT_EQ(a.ledger_prior.find("priorObservations")->to_i64(), 1);
  EXPECT_EQ(a.ledger_prior.find("positiveOutcomeCount")->to_i64(), 1);
  ASSERT_NE(a.rank_policy.find("ledgerRecall"), nullptr);
  EXPECT_EQ(a.rank_policy.find("ledgerRecall")->find("priorObservations")->to_i64(), 1);
  // The score before recall is 0.9 + 1.0 = 1.9; the ledger adjustment is added on top of that.
  EXPECT_NEAR(number(a.rank_policy, "scoreBeforeLedgerRecall"), 0.9 + 1.0, 1e-9);
  EXPECT_NEAR(a.rank_score, 0.9 + 1.0 + adjustment, 1e-9);
  // The event names a.ts, so b1 gets no recall entry and its prior stays at zero.
  const SqlDeadCodeCandidate& b = report.candidates[1];
  EXPECT_EQ(b.rank_policy.find("ledgerRecall"), nullptr);
  EXPECT_EQ(number(b.ledger_prior, "scoreAdjustment"), 0.0);
}

TEST_F(DeadCodeQueryTest, CorruptLedgerGivesNoRecall) {
  add({.id = "a1", .path = "src/lib/a.ts", .confidence = 0.9});
  // A SQLite file starts with a fixed header, so 4096 letters cannot be opened as a database. The
  // query must still return its candidate, with no ledger adjustment.
  test_support::write_file(fx_.root() / "evidence-ledger.sqlite", std::string(4096, 'z'));
  auto r = cq::dead_code_candidates_sql_scoped(fx_.root(), std::nullopt, std::nullopt, false, 5);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->candidates.size(), 1u);
  EXPECT_EQ(number(r->candidates[0].ledger_prior, "scoreAdjustment"), 0.0);
}

}  // namespace
