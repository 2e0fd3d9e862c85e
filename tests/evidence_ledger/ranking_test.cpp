/*
 * Checks how context candidates are scored and ordered from items recorded earlier, then pins the
 * SQL text that aggregates the rows of one candidate. A ranking test stores items with item(),
 * asks for a ranking with rank(), and reads the answer either as compact JSON, which fixes its
 * exact text, or through order(), which boils it down to key, score and rank. Items have to be
 * recorded before the ranking call, because scores are computed from the stored rows. The last
 * test needs no ledger: it looks only at the query string.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger_fixture.h"

namespace {

namespace json = support::json;
using ledger_test::item_event;
using ledger_test::LedgerTest;
using ledger_test::parse;

class RankingTest : public LedgerTest {
 protected:
  void item(const std::string& extra) { ok("record_trial_event", item_event(extra)); }

  // The extra text is pasted straight after the candidates value, so it must start with a comma,
  // as in `,"limit":1`. A failed run is reported through EXPECT_TRUE and yields a null value, so
  // the calling test keeps running.
  json::Value rank(const std::string& candidates, const std::string& extra = "") {
    auto r = run("rank_context_candidates",
                 R"({"scopePolicyHash":"S","repoEpochHash":"E","candidates":)" + candidates + extra + "}");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : json::Value();
  }
  // "key:score" per ranked entry, in order.
  std::vector<std::string> order(const json::Value& answer) {
    std::vector<std::string> out;
    for (const auto& e : answer.find("ranked")->items()) {
      // Falls back from stableKey to symbolId to filePath, the same precedence the tie-break uses,
      // and prints "-" when all three are null. The rank follows after "#", so an entry reads like
      // "best:3.0#1".
      const json::Value* k = e.find("stableKey");
      if (k->is_null()) k = e.find("symbolId");
      if (k->is_null()) k = e.find("filePath");
      out.push_back((k->is_null() ? std::string("-") : k->as_string()) + ":" + json::to_compact(*e.find("score")) +
                    "#" + json::to_compact(*e.find("rank")));
    }
    return out;
  }
};

TEST_F(RankingTest, OneCitedMergedItemScoresFourteen) {
  // The score is 2*4 for the average prior score, plus 3 for cited and 3 for merged, which gives
  // 14. The second candidate has no keys, so it matches no rows and comes back with zero counts
  // and the authority "trial_receipt" instead of being dropped.
  item(R"("stableKey":"k","wasCited":true,"merged":true,"score":4,"authority":"pack")");
  json::Value answer = rank(R"([{"stableKey":"k"},{}])");
  EXPECT_EQ(json::to_compact(answer),
            R"({"ranked":[{"authority":"pack","featureJson":{"avgPriorScore":4.0,"citedCount":1,"contradictedCount":0,)"
            R"("dismissedCount":0,"editedCount":0,"mergedCount":1,"priorObservations":1,"readCount":0,"reusedCount":0,)"
            R"("scorer":"p2_deterministic_weighted_sum_v1","validatedCount":0},"filePath":null,"rank":1,"score":14.0,)"
            R"("stableKey":"k","symbolId":null},{"authority":"trial_receipt","featureJson":{"avgPriorScore":0.0,)"
            R"("citedCount":0,"contradictedCount":0,"dismissedCount":0,"editedCount":0,"mergedCount":0,)"
            R"("priorObservations":0,"readCount":0,"reusedCount":0,"scorer":"p2_deterministic_weighted_sum_v1",)"
            R"("validatedCount":0},"filePath":null,"rank":2,"score":0.0,"stableKey":null,"symbolId":null}],)"
            R"("repoEpochHash":"E","scopePolicyHash":"S"})");
}

TEST_F(RankingTest, EveryWeightAndThePenalty) {
  // The flags are split over two rows on purpose: counts add up across rows, while the score is
  // averaged, (1 + 2) / 2 = 1.5, before its weight of 2 applies.
  item(R"("id":"1","stableKey":"k","wasRead":true,"wasEdited":true,"wasValidated":true,"reusedLater":true,"score":1)");
  item(R"("id":"2","stableKey":"k","dismissed":true,"contradictedByLaterTrial":true,"score":2)");
  // 2*1.5 + 1 + 1.5 + 2 + 2.5 - (3 + 2) = 5
  json::Value e = rank(R"([{"stableKey":"k"}])").find("ranked")->items()[0];
  EXPECT_EQ(json::to_compact(*e.find("score")), "5.0");
  EXPECT_EQ(json::to_compact(*e.find("featureJson")->find("avgPriorScore")), "1.5");
  EXPECT_EQ(json::to_compact(*e.find("featureJson")->find("priorObservations")), "2");
}

TEST_F(RankingTest, KeysAreAlternativesUnderTheSameScopeAndEpoch) {
  // Only rows 1 and 2 sit under the requested scope S and epoch E. Filepath "f" matches both, at 1
  // point per read, giving 2.0, although no row has the stable key "none"; symbol "s" matches row
  // 2 alone and gives 1.0.
  item(R"("id":"1","filePath":"f","wasRead":true)");
  item(R"("id":"2","filePath":"f","symbolId":"s","wasRead":true)");
  item(R"("id":"3","filePath":"f","wasRead":true,"repoEpochHash":"other")");
  item(R"("id":"4","filePath":"f","wasRead":true,"scopePolicyHash":"other")");
  // The third candidate has a number as stableKey, which counts as no key: it matches nothing and
  // its key is null in the answer.
  EXPECT_THAT(order(rank(R"([{"stableKey":"none","filePath":"f"},{"symbolId":"s"},{"stableKey":5}])")),
              ::testing::ElementsAre("none:2.0#1", "s:1.0#2", "-:0.0#3"));
}

TEST_F(RankingTest, NewestRowGivesTheAuthority) {
  // Rows b and c tie at createdAt 20, and the larger id, c, wins because the query orders by
  // created_at and then id, both descending. Recording b after c shows that insertion order plays
  // no part. Row d is newer still but belongs to another epoch.
  item(R"("id":"a","stableKey":"k","createdAt":10,"authority":"old")");
  item(R"("id":"c","stableKey":"k","createdAt":20,"authority":"newest-smaller-id")");
  item(R"("id":"b","stableKey":"k","createdAt":20,"authority":"newest")");
  item(R"("id":"d","stableKey":"k","createdAt":99,"authority":"other-epoch","repoEpochHash":"X")");
  EXPECT_EQ(rank(R"([{"stableKey":"k"}])").find("ranked")->items()[0].find("authority")->as_string(),
            "newest-smaller-id");
}

TEST_F(RankingTest, TiesByStableKeyThenSymbolIdThenFilePathThenInputOrder) {
  // Nothing is recorded, so each score is 0 and the tie key alone decides. The third candidate
  // sorts under its symbolId "c"; if its filePath "0" were preferred it would come before "a".
  // Tied entries still get distinct, consecutive ranks.
  EXPECT_THAT(order(rank(R"([{"stableKey":"b"},{"filePath":"a"},{"symbolId":"c","filePath":"0"},{"stableKey":"b"},)"
                         R"({},{"stableKey":"a","symbolId":"z"}])")),
              ::testing::ElementsAre("-:0.0#1", "a:0.0#2", "a:0.0#3", "b:0.0#4", "b:0.0#5", "c:0.0#6"));
  // The empty tie key sorts first; stableKey "a" (with symbolId z) and filePath "a" tie: input order stays.
  json::Value answer = rank(R"([{"filePath":"a"},{"stableKey":"a","symbolId":"z"}])");
  EXPECT_TRUE(answer.find("ranked")->items()[0].find("stableKey")->is_null());
}

TEST_F(RankingTest, Limits) {
  item(R"("id":"1","stableKey":"best","merged":true)");
  const std::string three = R"([{"stableKey":"x"},{"stableKey":"best"},{"stableKey":"y"}])";
  // "best" is second in the input, so getting it back with limit 1 proves that the cut happens
  // after sorting.
  EXPECT_THAT(order(rank(three, R"(,"limit":1)")), ::testing::ElementsAre("best:3.0#1"));
  EXPECT_EQ(order(rank(three, R"(,"limit":2)")).size(), 2u);
  // A limit counts only if it is a positive integer that fits a signed 64-bit value. Anything
  // else, even 1.0 or the string "1", means no limit rather than an error.
  for (const char* limit : {"0", "-1", "2.5", "1.0", "\"1\"", "null", "18446744073709551615"}) {
    EXPECT_EQ(order(rank(three, std::string(R"(,"limit":)") + limit)).size(), 3u) << limit;
  }
  EXPECT_EQ(json::to_compact(rank("[]")), R"({"ranked":[],"repoEpochHash":"E","scopePolicyHash":"S"})");
}

TEST_F(RankingTest, Refusals) {
  struct Case {
    const char* payload;
    const char* error;
  } cases[] = {
      {"null", "rank_context_candidates requires `scopePolicyHash`"},
      {R"({"scopePolicyHash":1,"repoEpochHash":"E","candidates":[]})",
       "rank_context_candidates requires `scopePolicyHash`"},
      {R"({"scopePolicyHash":"S","candidates":[]})", "rank_context_candidates requires `repoEpochHash`"},
      {R"({"scopePolicyHash":"S","repoEpochHash":"E"})", "rank_context_candidates requires `candidates` array"},
      {R"({"scopePolicyHash":"S","repoEpochHash":"E","candidates":{}})",
       "rank_context_candidates requires `candidates` array"},
  };
  // A field of the wrong type gets the same message as a missing one. The null payload lacks all
  // three fields and is refused for scopePolicyHash, so that one is checked first.
  for (const auto& c : cases) EXPECT_EQ(err("rank_context_candidates", c.payload), c.error) << c.payload;
}

TEST_F(RankingTest, DatabaseFailureEndsTheOp) {
  ASSERT_TRUE(evidence_ledger::store::open_evidence_db(root()).ok());
  // Opening the ledger created the real table; the view put in its place has only the column x.
  // The query therefore cannot be prepared, and the operation must return that error, not a
  // ranking full of zeros.
  ASSERT_TRUE(db().exec("DROP TABLE context_pack_items; CREATE VIEW context_pack_items AS SELECT 1 AS x").ok());
  EXPECT_THAT(err("rank_context_candidates", R"({"scopePolicyHash":"S","repoEpochHash":"E","candidates":[{}]})"),
              ::testing::StartsWith("aggregate candidate features failed: no such column"));
}

}  // namespace

namespace {

// Scope and epoch hold ?1 and ?2, and the keys that are present take the next numbers without
// gaps, so values must be bound in the order stable key, file path, symbol id. With no key the
// filter is `0 = 1`, which selects no rows.
TEST(AggregateSql, KeyConditionsNumberConsecutively) {
  using evidence_ledger::store::aggregate_candidate_sql;
  struct Case {
    bool stable_key, file_path, symbol_id;
    const char* filter;
  } cases[] = {
      {true, true, true,
       "scope_policy_hash = ?1 AND repo_epoch_hash = ?2 AND (stable_key = ?3 OR file_path = ?4 OR symbol_id = ?5)"},
      {false, true, true, "scope_policy_hash = ?1 AND repo_epoch_hash = ?2 AND (file_path = ?3 OR symbol_id = ?4)"},
      {false, false, true, "scope_policy_hash = ?1 AND repo_epoch_hash = ?2 AND (symbol_id = ?3)"},
      {false, false, false, "scope_policy_hash = ?1 AND repo_epoch_hash = ?2 AND 0 = 1"},
  };
  for (const Case& c : cases) {
    std::string sql = aggregate_candidate_sql(c.stable_key, c.file_path, c.symbol_id);
    EXPECT_THAT(sql, ::testing::EndsWith(std::string("FROM context_pack_items WHERE ") + c.filter)) << c.filter;
    // The same filter, with the same numbers, must also appear in the inner query that picks the
    // newest row; otherwise its row could come from outside the aggregated set.
    EXPECT_THAT(sql,
                ::testing::HasSubstr(std::string("WHERE ") + c.filter + " ORDER BY created_at DESC, id DESC LIMIT 1"));
  }
}

}  // namespace
