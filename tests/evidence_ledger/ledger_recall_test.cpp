// Ledger recall: the score of prior signals, the live scorers over a real
// ledger, and the per-epoch cache in a small code index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dead_code_keys/candidate_keys.h"
#include "evidence_ledger/ledger_recall.h"
#include "ledger_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using evidence_ledger::LedgerRecallScore;
using evidence_ledger::PriorSignals;
using ledger_test::item_event;
using ledger_test::LedgerTest;

// The tables recall reads, with only the columns it reads.
constexpr const char* kCodeIndex = R"(
CREATE TABLE artifact_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE files (file_id INTEGER PRIMARY KEY, path TEXT NOT NULL);
CREATE TABLE nodes (node_id INTEGER PRIMARY KEY, stable_key TEXT NOT NULL, display_name TEXT NOT NULL,
                    start_line INTEGER);
CREATE TABLE dead_code_candidates (candidate_id TEXT PRIMARY KEY, candidate_kind TEXT NOT NULL, file_id INTEGER,
                                   node_id INTEGER, evidence_json TEXT NOT NULL, source_epoch_hash TEXT NOT NULL,
                                   scope_policy_hash TEXT);
CREATE TABLE reuse_opportunity_candidates (candidate_id TEXT PRIMARY KEY, source_epoch_hash TEXT NOT NULL,
                                           scope_policy_hash TEXT NOT NULL);
CREATE TABLE reuse_opportunity_candidate_refs (candidate_id TEXT NOT NULL, node_id INTEGER NOT NULL,
                                               file_id INTEGER NOT NULL, role TEXT NOT NULL,
                                               evidence_json TEXT NOT NULL);
INSERT INTO files VALUES (1, 'src/a.ts'), (2, 'src/b.ts');
INSERT INTO nodes VALUES (1, 'node:a', 'a', 1), (2, 'node:b', 'b', 1);
)";

// Works with two databases in one temporary directory: a small code index created by the
// constructor, and the ledger under root(), which does not exist until a test records something.
// Materialization reads candidates from the first, scores them against the second and writes the
// cache back into the first.
class LedgerRecallTest : public LedgerTest {
 protected:
  LedgerRecallTest() {
    auto c = sql_index::Connection::open(tmp_.path / "code.sqlite", sql_index::OpenMode::create);
    EXPECT_TRUE(c.ok());
    code_.emplace(std::move(c).value());
    EXPECT_TRUE(code_->exec(kCodeIndex).ok());
  }

  // Unless replaced in extra, an item belongs to trial t1, scope S and repo epoch E, so tests that
  // need separate trials or scopes must say so.
  void item(const std::string& extra) { ok("record_trial_event", item_event(extra)); }
  // An outcome carries only a trial id and no key or path, so it reaches a candidate's score
  // through the items recorded for the same trial.
  void outcome(const std::string& trial, const std::string& outcome) {
    ok("record_trial_event", R"({"kind":"trial_outcome","event":{"trialId":")" + trial + R"(","outcome":")" +
                                 outcome + R"(","receipts":[]}})");
  }
  // Warnings are kept apart from the returned status: a ledger that exists but cannot be read
  // still gives an ok status and leaves its reason in warnings_.
  support::Status materialize(const std::string& epoch) {
    return evidence_ledger::ensure_maintenance_ledger_recall_cache_materialized(*code_, root(), epoch, warnings_);
  }
  // A missing row and an SQL NULL both come back as the text "NULL". In artifact_metadata the
  // value column is NOT NULL, so there it means that the key is absent.
  std::string code_text(const std::string& sql) {
    auto t = code_->query_optional_text(sql);
    EXPECT_TRUE(t.ok()) << sql << ": " << (t.ok() ? "" : t.error().message);
    return t.ok() && *t ? **t : "NULL";
  }
  std::string metadata(const char* key) {
    return code_text(std::string("SELECT value FROM artifact_metadata WHERE key = '") + key + "'");
  }

  std::optional<sql_index::Connection> code_;
  std::vector<std::string> warnings_;
};

// The key must exist in the evidence, since the found member is used at once. A member that is not
// a number gives -999, far outside the range of -12 to 12 that adjustments are clamped to.
double number(const LedgerRecallScore& s, const char* key) { return s.evidence.find(key)->to_f64().value_or(-999); }

TEST(PriorSignalsTest, ScoresAndClamps) {
  PriorSignals up;
  up.prior_observations = 1;
  up.cited_count = 1;
  up.merged_count = 1;
  up.accepted_outcome_count = 1;
  // The sum is divided by the observations, so 4 over 1 appears as an avgPriorScore of 4.0.
  up.score_sum = 4;
  LedgerRecallScore s = up.to_score();
  // The raw score of 14 is kept in the evidence next to the clamped 12, and only the clamped value
  // becomes the adjustment.
  EXPECT_EQ(number(s, "rawScore"), 14.0);
  EXPECT_EQ(number(s, "scoreAdjustment"), 12.0);
  EXPECT_EQ(s.adjustment, 12.0);
  EXPECT_TRUE(s.has_signal());
  EXPECT_EQ(s.evidence.members().size(), 20u);
  // The text pins member order and number format as well as values: names are alphabetical, counts
  // are integers, and scores keep a decimal point even when whole, as in 14.0.
  EXPECT_EQ(json::compact_json(s.evidence),
            R"({"acceptedOutcomeCount":1,"advisoryOnly":true,"avgPriorScore":4.0,"citedCount":1,)"
            R"("contradictedCount":0,"dismissedCount":0,"editedCount":0,"kind":"evidence_ledger_recall",)"
            R"("mergedCount":1,"noAuthority":true,"patchAcceptedCount":0,"priorObservations":1,"rawScore":14.0,)"
            R"("readCount":0,"rejectedOutcomeCount":0,"reportOnly":true,"reusedCount":0,"scoreAdjustment":12.0,)"
            R"("scorer":"deterministic_trial_outcome_recall_v1","validatedCount":0})");

  PriorSignals down;
  down.prior_observations = 1;
  down.dismissed_count = 1;
  down.contradicted_count = 1;
  down.rejected_outcome_count = 1;
  // One dismissal, one contradiction and one rejected outcome add up to -7.5, which lies within
  // the range and is not clamped. Eight more dismissals below take the sum past the lower limit,
  // so it stops at -12.
  EXPECT_EQ(down.to_score().adjustment, -7.5);
  down.dismissed_count = 9;
  EXPECT_EQ(down.to_score().adjustment, -12.0);

  LedgerRecallScore none = PriorSignals{}.to_score();
  EXPECT_EQ(none.adjustment, 0.0);
  EXPECT_FALSE(none.has_signal());
  EXPECT_FALSE(LedgerRecallScore{}.has_signal());
  // The observation count has to be an integer: 1.0 written as a float is not taken as a signal.
  EXPECT_FALSE((LedgerRecallScore{json::parse(R"({"priorObservations":1.0})").value(), 0}.has_signal()));
}

// An outcome has to match a listed word exactly. A capital letter or a trailing space puts it in
// neither set, so it moves the score neither up nor down.
TEST(PriorSignalsTest, OutcomeVocabularyIsCaseSensitive) {
  for (const char* o : {"merged", "success", "accepted", "improved"}) EXPECT_TRUE(evidence_ledger::accepted_outcome(o));
  for (const char* o : {"failed", "rejected", "regressed", "dismissed"}) EXPECT_TRUE(evidence_ledger::rejected_outcome(o));
  for (const char* o : {"Merged", "FAILED", "", "merged "}) {
    EXPECT_FALSE(evidence_ledger::accepted_outcome(o)) << o;
    EXPECT_FALSE(evidence_ledger::rejected_outcome(o)) << o;
  }
}

TEST_F(LedgerRecallTest, LiveScorersReadTheLedger) {
  // The three items differ in how they can be found: i1 by stable key, i2 by its empty file path
  // and i3 by symbol id. Each has its own trial, so each outcome counts for one item only.
  item(R"("id":"i1","stableKey":"k","score":4,"wasCited":true,"merged":true)");
  outcome("t1", "merged");
  item(R"("id":"i2","trialId":"t2","stableKey":"other","filePath":"","dismissed":true,"contradictedByLaterTrial":true)");
  outcome("t2", "failed");
  item(R"("id":"i3","trialId":"t3","symbolId":"k","score":0)");
  outcome("t3", "Merged");

  auto ledger = evidence_ledger::open_ledger_recall_db(root());
  ASSERT_TRUE(ledger.has_value());
  // No item has the path x, so whatever is found here was matched by the key alone.
  LedgerRecallScore s = evidence_ledger::score_cleanup_candidate_from_ledger(&*ledger, "S", "k", std::string("x"));
  EXPECT_EQ(*s.evidence.find("priorObservations")->to_i64(), 2);  // by stable key and by symbol id
  EXPECT_EQ(*s.evidence.find("acceptedOutcomeCount")->to_i64(), 1);
  EXPECT_EQ(*s.evidence.find("rejectedOutcomeCount")->to_i64(), 0);  // "Merged" is neither
  // A pathless candidate matches items with an empty file path.
  LedgerRecallScore pathless = evidence_ledger::score_cleanup_candidate_from_ledger(&*ledger, "S", "nope", std::nullopt);
  // Only i2 matches, and its dismissal, contradiction and failed outcome give the same -7.5 as the
  // counts in ScoresAndClamps. Items i1 and i3 were recorded without a filePath, which is not the
  // same as an empty one.
  EXPECT_EQ(pathless.adjustment, -7.5);
  EXPECT_FALSE(evidence_ledger::score_cleanup_candidate_from_ledger(&*ledger, "other-scope", "k", std::nullopt).has_signal());
  // Without a ledger the evidence is null, while a search that finds nothing gives an object with
  // zero counts. The empty refs at the end of this test show the second case, so callers can tell
  // the two apart.
  LedgerRecallScore no_ledger = evidence_ledger::score_cleanup_candidate_from_ledger(nullptr, "S", "k", std::nullopt);
  EXPECT_TRUE(no_ledger.evidence.is_null());
  EXPECT_EQ(no_ledger.adjustment, 0.0);

  // Two refs that match one item count it once; another repo epoch never matches.
  std::vector<evidence_ledger::ReuseRecallRef> refs = {{"src/a.ts", "k"}, {"src/b.ts", "k"}};
  // Reuse scoring takes the repo epoch as well as the scope, whereas cleanup scoring above takes
  // the scope only.
  LedgerRecallScore reuse = evidence_ledger::score_reuse_candidate_from_ledger(&*ledger, "S", "E", refs);
  EXPECT_EQ(*reuse.evidence.find("priorObservations")->to_i64(), 2);
  EXPECT_FALSE(evidence_ledger::score_reuse_candidate_from_ledger(&*ledger, "S", "E2", refs).has_signal());
  LedgerRecallScore empty = evidence_ledger::score_reuse_candidate_from_ledger(&*ledger, "S", "E", {});
  EXPECT_TRUE(empty.evidence.is_object());
  EXPECT_FALSE(empty.has_signal());
}

TEST_F(LedgerRecallTest, MaterializationFillsAndKeepsTheEpoch) {
  const std::string scope = dead_code_keys::cleanup_scope_policy_hash();
  const json::Value evidence = json::parse(R"({"exportName":"a"})").value();
  // An item is found by stable key only if it was recorded under the key that materialization
  // computes, so this one is built from the same kind, path, node key and evidence as candidate
  // d1.
  const std::string key =
      dead_code_keys::stable_cleanup_candidate_key("unused_export", "src/a.ts", "node:a", evidence);
  // The rows cover the edge cases: d1 has no scope of its own, d2 has no file or node and evidence
  // that is not JSON, d3 belongs to another epoch, r1 lists its member before its representative,
  // and r2 has no refs.
  ASSERT_TRUE(code_->exec(R"(
    INSERT INTO dead_code_candidates VALUES ('d1', 'unused_export', 1, 1, '{"exportName":"a"}', 'E', NULL);
    INSERT INTO dead_code_candidates VALUES ('d2', 'unused_file', NULL, NULL, 'not json', 'E', 'P');
    INSERT INTO dead_code_candidates VALUES ('d3', 'unused_file', 2, NULL, '{}', 'OLD', NULL);
    INSERT INTO reuse_opportunity_candidates VALUES ('r1', 'E', 'S'), ('r2', 'E', 'S');
    INSERT INTO reuse_opportunity_candidate_refs VALUES ('r1', 2, 2, 'member', '{}'), ('r1', 1, 1, 'representative', '{}');
  )").ok());
  // Item i1 matches d1 by key under the cleanup scope. Item i2 has d1's path but scope S, so it
  // adds nothing to d1 and counts for r1 instead. Item i3 has the path of r1's other ref but a
  // different repo epoch, so it counts for neither.
  item("\"id\":\"i1\",\"stableKey\":\"" + key + "\",\"scopePolicyHash\":\"" + scope + "\",\"wasCited\":true");
  item(R"("id":"i2","filePath":"src/a.ts","repoEpochHash":"E","wasRead":true)");
  item(R"("id":"i3","filePath":"src/b.ts","repoEpochHash":"OTHER","wasRead":true)");
  db_.reset();

  ASSERT_TRUE(materialize("E").ok());
  EXPECT_TRUE(warnings_.empty());
  // Each row reads family, id, stable key, scope, path and adjustment. A missing scope became the
  // cleanup hash, evidence that is not JSON was keyed as null, and d3 got no row. Reuse rows use
  // their own id as the key, and r1 takes the path of its representative although that ref was
  // inserted second.
  EXPECT_EQ(code_text("SELECT group_concat(candidate_family || ':' || candidate_id || ':' || stable_candidate_key || ':'"
                      " || scope_policy_hash || ':' || COALESCE(path, '-') || ':' || adjustment, ' ') FROM"
                      " (SELECT * FROM maintenance_ledger_recall_cache ORDER BY candidate_family, candidate_id)"),
            "dead_code:d1:" + key + ":" + scope + ":src/a.ts:3.0 dead_code:d2:" +
                dead_code_keys::stable_cleanup_candidate_key("unused_file", std::nullopt,
                                                                                  std::nullopt, json::Value()) +
                ":P:-:0.0 reuse:r1:r1:S:src/a.ts:0.8 reuse:r2:r2:S:-:0.0");
  // The stored epoch and ledger signature are what a later run is measured against: if both still
  // hold, it leaves the cache alone.
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheEpoch"), "E");
  const std::string signature = metadata("maintenanceLedgerRecallCacheSignature");
  EXPECT_EQ(signature, evidence_ledger::ledger_signature(root()));

  auto cached = evidence_ledger::cached_ledger_recall_score(*code_, "dead_code", "d1", "E", scope);
  ASSERT_TRUE(cached.ok() && cached->has_value());
  EXPECT_EQ((*cached)->adjustment, 3.0);
  EXPECT_TRUE((*cached)->has_signal());
  // A lookup for an epoch with no cached row is not an error: the call succeeds and holds an empty
  // optional.
  EXPECT_FALSE(evidence_ledger::cached_ledger_recall_score(*code_, "dead_code", "d1", "OLD", scope)->has_value());

  // Unchanged epoch and ledger: nothing is written.
  ASSERT_TRUE(code_->exec("UPDATE maintenance_ledger_recall_cache SET updated_at_ms = 7;"
                          " UPDATE artifact_metadata SET value = value").ok());
  ASSERT_TRUE(materialize("E").ok());
  EXPECT_EQ(code_text("SELECT COUNT(*) FROM maintenance_ledger_recall_cache WHERE updated_at_ms != 7"), "0");
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheSignature"), signature);

  // A cached evidence text that is not JSON reads as null with its adjustment.
  ASSERT_TRUE(code_->exec("UPDATE maintenance_ledger_recall_cache SET evidence_json = 'x' WHERE candidate_id = 'd1'").ok());
  cached = evidence_ledger::cached_ledger_recall_score(*code_, "dead_code", "d1", "E", scope);
  EXPECT_TRUE((*cached)->evidence.is_null());
  EXPECT_EQ((*cached)->adjustment, 3.0);
}

TEST_F(LedgerRecallTest, WithoutALedgerTheEpochIsEmptiedAndMarkedMissing) {
  // The table is created ahead of the first run so that stale rows can be planted for two epochs,
  // E and F.
  ASSERT_TRUE(evidence_ledger::ensure_ledger_recall_cache_table(*code_).ok());
  ASSERT_TRUE(code_->exec("INSERT INTO dead_code_candidates VALUES ('d1', 'unused_file', 1, NULL, '{}', 'E', NULL);"
                          "INSERT INTO maintenance_ledger_recall_cache VALUES ('dead_code', 'd1', 'k', 'E', 'S', NULL,"
                          " 'old', 1, '{}', 1), ('dead_code', 'd1', 'k', 'F', 'S', NULL, 'old', 1, '{}', 1)").ok());
  ASSERT_TRUE(materialize("E").ok());
  // Materialization only reads the ledger and must not create one as a side effect.
  EXPECT_FALSE(fs::exists(ledger()));
  // A missing ledger is a settled state, not a failure: the signature is the word "missing", the
  // epoch is recorded, and d1 gets no row although it is a candidate of E.
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheSignature"), "missing");
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheEpoch"), "E");
  // Only the rows of the requested epoch are cleared, so the stale row of F remains.
  EXPECT_EQ(code_text("SELECT group_concat(source_epoch_hash) FROM maintenance_ledger_recall_cache"), "F");
  EXPECT_FALSE(evidence_ledger::cached_ledger_recall_score(*code_, "dead_code", "d1", "E", "S")->has_value());
}

TEST_F(LedgerRecallTest, RowsStillInTheLogInvalidateTheCache) {
  const std::string scope = dead_code_keys::cleanup_scope_policy_hash();
  ASSERT_TRUE(code_->exec("INSERT INTO dead_code_candidates VALUES ('d1', 'unused_file', 1, NULL, '{}', 'E', NULL)").ok());
  item(R"("id":"i0","filePath":"elsewhere")");
  // A second connection keeps the ledger open, so later writes stay in the log.
  sql_index::Connection& holder = db();
  // The checkpoint moves logged rows into the main file and cuts the log to zero length, so the
  // first signature has no log part.
  ASSERT_TRUE(holder.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  ASSERT_TRUE(materialize("E").ok());
  const std::string before = metadata("maintenanceLedgerRecallCacheSignature");
  EXPECT_THAT(before, ::testing::Not(::testing::HasSubstr("|wal:")));
  EXPECT_EQ(evidence_ledger::cached_ledger_recall_score(*code_, "dead_code", "d1", "E", scope).value()->adjustment, 0.0);

  item("\"id\":\"i1\",\"filePath\":\"src/a.ts\",\"scopePolicyHash\":\"" + scope + "\",\"wasCited\":true");
  const std::string after = evidence_ledger::ledger_signature(root());
  // A signature starts with the part for the main file, and a part for the log follows after a bar
  // when the log holds data. The equal first parts show that only the log reveals the new item.
  EXPECT_EQ(after.substr(0, after.find('|')), before);  // the main file did not change
  EXPECT_THAT(after, ::testing::HasSubstr("|wal:len:"));
  ASSERT_TRUE(materialize("E").ok());
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheSignature"), after);
  // Candidate d1 lies in src/a.ts, so the cited item matches it by path and the adjustment goes
  // from 0 to 3. A signature of the main file alone would have kept the stale 0.
  EXPECT_EQ(evidence_ledger::cached_ledger_recall_score(*code_, "dead_code", "d1", "E", scope).value()->adjustment, 3.0);
}

TEST_F(LedgerRecallTest, ALockedLedgerLeavesTheBookkeepingUnwritten) {
  ASSERT_TRUE(code_->exec("INSERT INTO dead_code_candidates VALUES ('d1', 'unused_file', 1, NULL, '{}', 'E', NULL)").ok());
  item(R"("id":"i0","filePath":"src/a.ts")");
  sql_index::Connection& holder = db();
  // In write-ahead logging an ordinary writer does not block readers. The exclusive locking mode
  // does, and the write inside the transaction makes sure that the lock is really taken.
  ASSERT_TRUE(holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM search_trials").ok());
  ASSERT_TRUE(materialize("E").ok());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0], ::testing::StartsWith("ledger_recall:read_failed:"));
  // The epoch and signature stay unwritten after a failed read. Had they been stored, the next run
  // could take the cache for current and never score the candidates.
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheEpoch"), "NULL");
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheSignature"), "NULL");
  EXPECT_EQ(code_text("SELECT COUNT(*) FROM maintenance_ledger_recall_cache"), "0");
  // Going back to normal locking mode does not free the file by itself. SQLite gives up the
  // exclusive lock at the next access, which is why a SELECT follows.
  ASSERT_TRUE(holder.exec("COMMIT; PRAGMA locking_mode = NORMAL; SELECT 1 FROM search_trials").ok());
  db_.reset();
  warnings_.clear();
  // The same epoch is asked for again and now completes, because the failed run left nothing
  // behind that marks it as done.
  ASSERT_TRUE(materialize("E").ok());
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheEpoch"), "E");
}

TEST_F(LedgerRecallTest, ALedgerThatIsNoDatabase) {
  ASSERT_TRUE(code_->exec("INSERT INTO dead_code_candidates VALUES ('d1', 'unused_file', 1, NULL, '{}', 'E', NULL)").ok());
  fs::create_directories(root());
  test_support::write_file(ledger(), "this is not a database");
  // A file that is present but unreadable is treated like the locked ledger, not like a missing
  // one: it gives a warning, the status stays ok and the epoch is not recorded.
  ASSERT_TRUE(materialize("E").ok());
  EXPECT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(metadata("maintenanceLedgerRecallCacheEpoch"), "NULL");
}

}  // namespace
