// The reported form of the maintenance candidate queries: optional keys left
// out (never null), guard flags and safety texts always present.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sql_index/types.h"
#include "support/json.h"

namespace {

namespace json = support::json;
using namespace sql_index;

// Collects the keys in the order members() yields them, so a comparison with a literal list checks
// the order of the report's fields as well as which ones are there.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [key, value] : v.members()) out.push_back(key);
  return out;
}

// Starts from a candidate with nothing but an id and a score set, which must give exactly the 16
// keys listed. The optional fields are then filled in one go and the keys counted again.
TEST(CandidateReports, DeadCodeCandidateLeavesOutAbsentFields) {
  SqlDeadCodeCandidate c;
  c.candidate_id = "dead_code_candidate:orphan_file:1";
  // JSON has no way to write NaN. The score must come out as null with its key still in place,
  // unlike the unset optional fields, whose keys vanish.
  c.rank_score = std::nan("");
  json::Value v = to_json(c);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"candidateId", "candidateKind", "stableCandidateKey", "repoEpochHash",
                                                  "confidence", "severity", "verificationStatus", "reasonCodes",
                                                  "evidence", "counterEvidence", "ledgerPrior", "evidenceEnvelope",
                                                  "rankScore", "rankPolicy", "candidateOnly",
                                                  "destructiveActionAllowed"}));
  EXPECT_EQ(json::to_compact(*v.find("rankScore")), "null");
  EXPECT_TRUE(v.find("candidateOnly")->as_bool());
  EXPECT_FALSE(v.find("destructiveActionAllowed")->as_bool());

  // Each of the six assignments from here to start_line fills an optional field and adds one key:
  // 16 + 6 = 22.
  c.scope_policy_hash = "sha256:p";
  c.path = "src/a.ts";
  c.stable_key = "cleanup_candidate:k";
  c.symbol_stable_key = "node:a";
  c.display_name = "a";
  // Zero is a set value. The key must appear, so presence has to be decided by whether the
  // optional holds something, not by whether the number is nonzero.
  c.start_line = 0;
  v = to_json(c);
  EXPECT_EQ(v.members().size(), 22u);
  EXPECT_EQ(json::to_compact(*v.find("startLine")), "0");
  // The untouched confidence is a floating-point zero and keeps its fraction when printed, where
  // the integer startLine prints as a bare 0.
  EXPECT_EQ(json::to_compact(*v.find("confidence")), "0.0");
}

// Compares whole texts, so an added, dropped or renamed key fails here. The expected objects list
// their keys in byte order, while arrays such as safetyLanguage keep the order they were given. An
// unset epoch leaves no key in freshness, but indexFreshness still reads "unknown".
TEST(CandidateReports, EmptyReportsKeepGuards) {
  SqlDeadCodeCandidatesReport dead;
  dead.warnings = {"evidence_ledger_recall_unavailable:ledger_db_missing"};
  EXPECT_EQ(json::compact_json(to_json(dead)),
            R"({"artifactHashes":{},"candidateCount":0,"candidates":[],"destructiveActionAllowed":false,)"
            R"("freshness":{"indexFreshness":"unknown"},"op":"dead_code_candidates","safetyLanguage":)"
            R"(["candidate, not proof","report_only","candidate_only","requires_human_verification_before_delete"],)"
            R"("sourceWrites":false,"warnings":["evidence_ledger_recall_unavailable:ledger_db_missing"]})");

  // This report carries one more guard than the dead-code one, autoRefactorAllowed, and its own
  // safety texts. Its empty warnings are written as [] rather than left out.
  SqlReuseOpportunityCandidatesReport reuse;
  EXPECT_EQ(json::compact_json(to_json(reuse)),
            R"({"artifactHashes":{},"autoRefactorAllowed":false,"candidateCount":0,"candidates":[],)"
            R"("destructiveActionAllowed":false,"freshness":{"indexFreshness":"unknown"},)"
            R"("op":"reuse_opportunity_candidates","safetyLanguage":["no automatic refactor","report_only",)"
            R"("candidate_only","requires_human_verification_before_refactor"],"sourceWrites":false,"warnings":[]})");
}

// Covers a candidate with two refs that differ only in their start line, then the one top-level
// key that depends on an optional field.
TEST(CandidateReports, ReuseCandidateAndRefs) {
  SqlReuseOpportunityCandidate c;
  c.candidate_id = "abstraction_reuse_opportunity:f";
  SqlReuseOpportunityCandidateRef ref;
  ref.path = "src/a.ts";
  ref.role = "representative";
  ref.evidence = json::Value::object();
  // push_back copies the ref, so setting start_line afterwards changes only the second one:
  // refs[0] has no startLine and refs[1] has 7.
  c.refs.push_back(ref);
  ref.start_line = 7;
  c.refs.push_back(ref);
  json::Value v = to_json(c);
  EXPECT_EQ(v.members().size(), 39u);  // no compatibilityKind
  EXPECT_EQ(v.find("compatibilityKind"), nullptr);
  // Unlike in the dead-code candidate, this key is there even though the test never set a scope
  // policy hash.
  ASSERT_NE(v.find("scopePolicyHash"), nullptr);
  EXPECT_EQ(json::to_compact(*v.find("missingSharedHome")), "false");
  const auto& refs = v.find("refs")->items();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].find("startLine"), nullptr);
  EXPECT_EQ(refs[1].find("startLine")->to_u64(), 7u);
  EXPECT_TRUE(v.find("reviewOnly")->as_bool());
  EXPECT_FALSE(v.find("autoRefactorAllowed")->as_bool());

  // Setting the kind adds just its own key: 39 + 1 = 40.
  c.compatibility_kind = "abstraction_reuse_opportunity";
  EXPECT_EQ(to_json(c).members().size(), 40u);
}

}  // namespace
