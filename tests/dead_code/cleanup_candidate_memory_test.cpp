// Candidate memory across rebuilds and the ledger sync.
#include <gtest/gtest.h>

#include "dead_code/cleanup_candidate_memory.h"
#include "dead_code_fixture.h"
#include "evidence_ledger/ledger_recall.h"
#include "support/json.h"

namespace {

using namespace dead_code::cleanup_candidate_memory;
using dead_code_test::Db;

// A database with one source file and at most one candidate, so that a materialize call stands for
// one rebuild. Storing a candidate replaces the previous one but leaves the memory table alone,
// which is how counters carry over from one rebuild to the next. The helpers then recompute the
// expected key and read the memory row back.
struct MemoryDb : Db {
  std::int64_t f = 0;
  MemoryDb() { f = file("src/a.ts"); }
  // With with_file false the candidate loses its file but keeps its node, so the path becomes
  // unknown while the symbol is still known.
  void stored(const std::string& evidence = "{\"candidateOnly\":true,\"exportName\":\"x\"}",
              const std::string& status = "verification_required", bool with_file = true) {
    // The id "c1" is used again on each call, so the old candidate has to go first. Memory rows
    // are found by their stable key and not by this id.
    exec("DELETE FROM dead_code_candidates");
    candidate("c1", "unused_export", with_file ? std::optional<std::int64_t>(f) : std::nullopt,
              file_node(f), evidence, status);
  }
  std::string key() {
    // The evidence here has exportName but not the candidateOnly member that the stored evidence
    // carries. Tests that look a stored row up by this key therefore also show that candidateOnly
    // does not enter it.
    return stable_cleanup_candidate_key("unused_export", "src/a.ts", "file:src/a.ts",
                                        parse_json("{\"exportName\":\"x\"}"));
  }
  std::vector<std::string> row() {
    // Tests index into this column order: 3 is weak_label_agreement and 4 is
    // verification_pass_streak. Moving a column means changing those indexes and the full rows
    // compared below.
    auto r = rows("SELECT observation_count, candidate_age, consecutive_survival, weak_label_agreement, "
                  "verification_pass_streak, reviewer_rejection_count, first_seen_epoch, last_seen_epoch, "
                  "first_seen_at_ms, last_seen_at_ms, path FROM cleanup_candidate_memory");
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is recorded
    // here. The count of one also proves that rebuilds with the same key met in the same row.
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? std::vector<std::string>{} : r[0];
  }
};

using Row = std::vector<std::string>;

TEST(CandidateMemory, CountsFollowChangesOfEpoch) {
  MemoryDb db;
  db.stored();
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 10).ok());
  // A first sighting starts the observation, age and survival counters at 1, and the weak label
  // adds 1 because candidateOnly is true. The status is not "verified", so the streak is 0.
  EXPECT_EQ(db.row(), (Row{"1", "1", "1", "1", "0", "0", "A", "A", "10", "10", "src/a.ts"}));
  // The same epoch again changes no counter but the time and features.
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 11).ok());
  EXPECT_EQ(db.row(), (Row{"1", "1", "1", "1", "0", "0", "A", "A", "10", "11", "src/a.ts"}));
  // A, B, A: three observations; a weak label of 0 adds nothing.
  db.stored("{\"candidateOnly\":false,\"exportName\":\"x\"}");
  // Epoch B raises the three counters to 2, while the false label leaves the agreement at 1.
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "B", 12).ok());
  db.stored("{\"candidateOnly\":true,\"exportName\":\"x\"}");
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 13).ok());
  // Returning to A counts again, because the epoch is compared with the last one seen and not with
  // a set of earlier ones. That gives 3 observations and 1 + 0 + 1 = 2 agreements. The first time
  // stays 10 while the last moves to 13.
  EXPECT_EQ(db.row(), (Row{"3", "3", "3", "2", "0", "0", "A", "A", "10", "13", "src/a.ts"}));
  // The feature JSON describes the latest run: weakLabelAgreement is this run's label, 1, where
  // the column holds the running sum, 2.
  auto feature = db.rows("SELECT feature_json FROM cleanup_candidate_memory")[0][0];
  EXPECT_EQ(feature, "{\"candidateKind\":\"unused_export\",\"path\":\"src/a.ts\",\"policyVersion\":"
                     "\"deterministic_cleanup_candidate_memory_v1\",\"sourceEpochHash\":\"A\",\"stableCandidateKey\":\"" +
                         db.key() + "\",\"symbolStableKey\":\"file:src/a.ts\",\"weakLabelAgreement\":1}");
}

TEST(CandidateMemory, StreakKeepsItsMaxAndPathSurvivesNull) {
  MemoryDb db;
  db.stored("{\"candidateOnly\":true,\"exportName\":\"x\"}", "verified");
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 1).ok());
  // The status "verified" is what lifts the streak from 0 to 1.
  EXPECT_EQ(db.row()[4], "1");
  db.stored("{\"candidateOnly\":\"yes\",\"exportName\":\"x\"}", "verification_required");
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "B", 2).ok());
  // The second run is not verified and would give 0 by itself; the stored 1 must win. The same
  // exportName keeps the key, so both runs land in one row.
  EXPECT_EQ(db.row()[4], "1");
  EXPECT_EQ(db.row()[3], "1");  // a non-boolean label counts 0
  // Without the file the path is unknown, and a different key: the stored
  // row of the first key keeps its path.
  db.stored("{\"exportName\":\"x\",\"path\":\"src/a.ts\"}", "verification_required", false);
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "C", 3).ok());
  // The evidence still names "src/a.ts", yet the path column is NULL: it is filled from the
  // candidate's file and not from the evidence.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_candidate_memory WHERE path IS NULL"), 1);
  // COALESCE: the same key seen later without a path keeps the stored one.
  db.exec("UPDATE cleanup_candidate_memory SET path = 'kept' WHERE path IS NULL");
  // The candidate from the previous run is still stored without a file, so this run meets the row
  // just edited. The query checks path and epoch together: 'kept' alone would also hold if the row
  // had not been touched, and epoch D proves that it was.
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "D", 4).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_candidate_memory WHERE path = 'kept' AND last_seen_epoch = 'D'"),
            1);
}

// Evidence that does not parse must not drop the candidate. It is treated as an empty object for
// the key, and its weak label counts as 0.
TEST(CandidateMemory, InvalidEvidenceStillGetsAKey) {
  MemoryDb db;
  db.stored("{broken");
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 1).ok());
  auto r = db.rows("SELECT stable_candidate_key, weak_label_agreement FROM cleanup_candidate_memory");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], stable_cleanup_candidate_key("unused_export", "src/a.ts", "file:src/a.ts",
                                                  support::json::Value::object()));
  EXPECT_EQ(r[0][1], "0");
}

TEST(CandidateMemory, LookupGivesZerosAndCreatesTheTable) {
  Db db;
  db.exec("DROP TABLE cleanup_candidate_memory");
  // With the table dropped, the lookup has to create it before reading. An unknown key is no
  // error: it gives a record with that key and zero counts.
  auto m = memory_for_candidate(db.conn, "cleanup_candidate:none");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->stable_candidate_key, "cleanup_candidate:none");
  EXPECT_EQ(m->candidate_age + m->consecutive_survival + m->verification_pass_streak + m->reviewer_rejection_count +
                m->weak_label_agreement + m->ledger_prior_observations + m->ledger_positive_outcome_count +
                m->ledger_negative_outcome_count + m->ledger_dismissed_count + m->ledger_contradicted_count,
            0);
  // The table alone: lookups go by its key.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'cleanup_candidate_memory%'"), 1);
  const std::string feature = support::json::compact_json(m->as_feature_json());
  // Checks the ten counts one by one, where the sum above could hide values that cancel out. It
  // also fixes the constant flags, which mark the record as advice without authority.
  EXPECT_EQ(feature,
            "{\"advisoryOnly\":true,\"candidateAge\":0,\"consecutiveSurvival\":0,\"ledgerContradictedCount\":0,"
            "\"ledgerDismissedCount\":0,\"ledgerNegativeOutcomeCount\":0,\"ledgerPositiveOutcomeCount\":0,"
            "\"ledgerPriorObservations\":0,\"noAuthority\":true,\"policyVersion\":"
            "\"deterministic_cleanup_candidate_memory_v1\",\"reportOnly\":true,\"reviewerRejectionCount\":0,"
            "\"stableCandidateKey\":\"cleanup_candidate:none\",\"verificationPassStreak\":0,"
            "\"weakLabelAgreement\":0}");
}

// Builds a ledger score with its evidence alone filled in; the other fields keep their defaults.
// Text that does not parse fails the test and leaves the default evidence.
evidence_ledger::LedgerRecallScore score(const char* evidence) {
  evidence_ledger::LedgerRecallScore s;
  auto v = support::json::parse(evidence);
  EXPECT_TRUE(v.ok()) << evidence;
  if (v.ok()) s.evidence = std::move(*v);
  return s;
}

TEST(CandidateMemory, SyncCopiesLedgerCounts) {
  MemoryDb db;
  db.stored();
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 1).ok());
  const std::string key = db.key();
  // No usable prior observation: nothing changes.
  for (const char* e : {"{}", "null", R"({"priorObservations":0,"dismissedCount":5})",
                        R"({"priorObservations":2.0,"dismissedCount":5})",
                        R"({"priorObservations":"2","dismissedCount":5})"}) {
    // The five inputs are a missing count, a non-object, zero, a float and a string. The sync
    // reports success for them and writes nothing, so the dismissed count of 5 must not appear.
    // 2.0 shows that a whole number written as a float is not accepted as an integer.
    ASSERT_TRUE(sync_memory_from_ledger_score(db.conn, key, score(e)).ok()) << e;
    EXPECT_EQ(db.count("SELECT ledger_dismissed_count FROM cleanup_candidate_memory"), 0) << e;
  }
  // The one validated outcome gives the positive total 1 and the streak 1. One dismissed and one
  // rejected outcome give the negative total 1 + 1 = 2, which also becomes the rejection count.
  ASSERT_TRUE(sync_memory_from_ledger_score(
                  db.conn, key,
                  score(R"({"priorObservations":2,"dismissedCount":1,"rejectedOutcomeCount":1,"validatedCount":1})"))
                  .ok());
  auto m = memory_for_candidate(db.conn, key);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->ledger_prior_observations, 2);
  EXPECT_EQ(m->ledger_positive_outcome_count, 1);
  EXPECT_EQ(m->ledger_negative_outcome_count, 2);
  EXPECT_EQ(m->ledger_dismissed_count, 1);
  EXPECT_EQ(m->ledger_contradicted_count, 0);
  EXPECT_EQ(m->verification_pass_streak, 1);
  EXPECT_EQ(m->reviewer_rejection_count, 2);
  // The ledger columns are overwritten, the MAX columns only rise.
  ASSERT_TRUE(sync_memory_from_ledger_score(db.conn, key, score(R"({"priorObservations":1})")).ok());
  // The earlier record is a snapshot and has to be read again after the sync.
  m = memory_for_candidate(db.conn, key);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->ledger_prior_observations, 1);
  // The second score has no outcome counts, and absent ones are read as 0. The ledger total falls
  // from 2 to 0 while the rejection count keeps its 2.
  EXPECT_EQ(m->ledger_negative_outcome_count, 0);
  EXPECT_EQ(m->reviewer_rejection_count, 2);
  EXPECT_EQ(m->verification_pass_streak, 1);
  // A key without a row: success, no row made.
  ASSERT_TRUE(sync_memory_from_ledger_score(db.conn, "cleanup_candidate:none", score(R"({"priorObservations":3})")).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_candidate_memory"), 1);
}

// Sends the sync counts at and beyond the 64-bit limits. Totals must stop at the limit instead of
// wrapping, and a value that is no 64-bit signed integer counts as 0.
TEST(CandidateMemory, SyncSaturatesHugeAndIgnoresUnusableCounts) {
  MemoryDb db;
  db.stored();
  ASSERT_TRUE(materialize_cleanup_candidate_memory(db.conn, "A", 1).ok());
  const std::string key = db.key();
  ASSERT_TRUE(sync_memory_from_ledger_score(
                  db.conn, key,
                  score(R"({"priorObservations":1,"patchAcceptedCount":9223372036854775807,"mergedCount":5,)"
                        R"("dismissedCount":-9223372036854775808,"contradictedCount":-1,)"
                        R"("rejectedOutcomeCount":18446744073709551615,"reusedCount":1.5,)"
                        R"("validatedCount":100000000000000000000000})"))
                  .ok());
  auto m = memory_for_candidate(db.conn, key);
  ASSERT_TRUE(m.ok());
  // INT64_MAX accepted patches plus 5 merges would overflow; the total stays at INT64_MAX. The
  // reused count of 1.5 is no integer and adds nothing.
  EXPECT_EQ(m->ledger_positive_outcome_count, INT64_MAX);
  // The rejected count 18446744073709551615 does not fit a signed 64-bit integer and is ignored.
  // Clamped to INT64_MAX and added, it would have lifted this total to about zero.
  EXPECT_EQ(m->ledger_negative_outcome_count, INT64_MIN);
  EXPECT_EQ(m->ledger_dismissed_count, INT64_MIN);
  EXPECT_EQ(m->ledger_contradicted_count, -1);
  // The streak follows the validated count and not the positive total. Here that count is too
  // large to read, so the streak stays 0 although the positive total is at its maximum.
  EXPECT_EQ(m->verification_pass_streak, 0);
}

}  // namespace
