// Recording trial events through the entry point, checked in the stored rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger_fixture.h"

namespace {

using ledger_test::item_event;
using ledger_test::LedgerTest;

using RecordTest = LedgerTest;

// Leaves out changedFiles, result and schemaVersion, so the row it produces also shows the stored
// defaults.
constexpr const char* kTrial =
    R"({"kind":"agent_trial","event":{"trialId":"t1","hypothesis":"h1","decision":"keep","scopePolicyHash":"S",)"
    R"("repoEpoch":"E","createdAt":1000}})";

TEST_F(RecordTest, RepeatedTrialKeepsTheFirstRow) {
  EXPECT_EQ(ok("record_trial_event", kTrial), R"({"inserted":true,"rowId":"t1"})");
  // Only the hypothesis changes while trialId stays t1. The repeat is no error: it reports
  // inserted as false with the same rowId, and the stored hypothesis remains h1. The other columns
  // show the defaults, [] for absent JSON fields and 1 for the schema version.
  std::string again = kTrial;
  again.replace(again.find("h1"), 2, "h2");
  EXPECT_EQ(ok("record_trial_event", again), R"({"inserted":false,"rowId":"t1"})");
  EXPECT_EQ(*text("SELECT hypothesis || '|' || changed_files_json || '|' || result_json || '|' || schema_version ||"
                  " '|' || created_at FROM agent_trials"),
            "h1|[]|[]|1|1000");
}

// Covers four of the kinds, with trial_outcome twice; agent trials and context pack items have
// their own tests. The cases also show how odd values are stored: metricBefore 3 becomes the real
// 3.0, a bytesDelta of 1.5 becomes null, a schemaVersion of 2.0 falls back to 1, a numeric actor
// becomes null, and object keys are sorted. For git events the inner `kind` is a separate field,
// stored as "commit".
TEST_F(RecordTest, EverySixKindsLandsInItsTable) {
  struct Case {
    const char* payload;
    const char* row_id;
    const char* check;
    const char* expected;
  } cases[] = {
      {R"({"kind":"search_trial","event":{"receiptId":"r1","query":"q","tool":"t","mode":"m","scopePolicyHash":"S",)"
       R"("hits":[1],"createdAt":5}})",
       "r1", "SELECT hits_json || misses_json || created_at FROM search_trials", "[1][]5"},
      {R"({"kind":"trial_outcome","event":{"trialId":"t1","outcome":"ok","metricBefore":3,"metricAfter":2.5,)"
       R"("bytesDelta":1.5,"createdAt":5}})",
       "t1",
       "SELECT typeof(metric_before) || metric_before || '|' || metric_after || '|' || typeof(bytes_delta)"
       " FROM trial_outcomes",
       "real3.0|2.5|null"},
      {R"({"kind":"trial_outcome","event":{"trialId":"t2","outcome":"ok","bytesDelta":-7,"schemaVersion":2.0}})", "t2",
       "SELECT bytes_delta || '|' || schema_version FROM trial_outcomes WHERE trial_id = 't2'", "-7|1"},
      {R"({"kind":"edit_provenance","event":{"provenanceId":"p1","source":"agent","goal":"g","repoEpoch":"E",)"
       R"("scopePolicyHash":"S","actor":7,"trialId":"t1","files":{"b":1,"a":2}}})",
       "p1", "SELECT coalesce(actor, 'NULL') || '|' || trial_id || '|' || files_json FROM edit_provenance",
       R"(NULL|t1|{"a":2,"b":1})"},
      {R"({"kind":"git_lifecycle_event","event":{"eventId":"g1","kind":"commit","repoEpoch":"E",)"
       R"("scopePolicyHash":"S","commitSha":"abc","schemaVersion":3}})",
       "g1",
       "SELECT kind || '|' || commit_sha || '|' || coalesce(branch, 'NULL') || '|' || schema_version"
       " FROM git_lifecycle_events",
       "commit|abc|NULL|3"},
  };
  // All cases share one ledger, which is why the query for t2 filters by trial_id: the row of t1
  // is already in that table.
  for (const Case& c : cases) {
    EXPECT_EQ(ok("record_trial_event", c.payload), std::string(R"({"inserted":true,"rowId":")") + c.row_id + "\"}");
    EXPECT_EQ(text(c.check), c.expected) << c.payload;
  }
}

// An id given as a string is used as it is. Otherwise the id is built as trialId::receiptId::key,
// where key is the first string among stableKey, symbolId and filePath, and "rank-N" when there is
// none. Numbers given as id or stableKey are passed over, so the fifth case ends in rank-3. A rank
// of 2.5 is not an integer and counts as 0.
TEST_F(RecordTest, ContextPackItemIds) {
  struct Case {
    const char* extra;
    const char* id;
  } cases[] = {
      {R"("id":"given","stableKey":"k")", "given"},           {R"("stableKey":"k","symbolId":"s")", "t1::r1::k"},
      {R"("filePath":"f","symbolId":"s9")", "t1::r1::s9"},    {R"("filePath":"f")", "t1::r1::f"},
      {R"("id":5,"stableKey":7,"rank":3)", "t1::r1::rank-3"}, {R"("rank":2.5,"receiptId":"r2")", "t1::r2::rank-0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("record_trial_event", item_event(c.extra)),
              std::string(R"({"inserted":true,"rowId":")") + c.id + "\"}")
        << c.extra;
  }
  // The stableKey 7 that was passed over for the id is also stored as null, not as the text "7".
  EXPECT_EQ(*text("SELECT rank || '|' || typeof(stable_key) || '|' || feature_json FROM context_pack_items"
                  " WHERE id = 't1::r1::rank-3'"),
            "3|null|[]");
}

TEST_F(RecordTest, ContextPackItemStoresFlagsAndScore) {
  // The three concatenated flags read "110": cited, merged, not read. The integer score 4 is
  // stored as a real, and featureJson keeps its null member while its keys are sorted.
  ok("record_trial_event",
     item_event(R"("stableKey":"k","wasCited":true,"merged":true,"score":4,"featureJson":{"z":1,"a":null})"));
  EXPECT_EQ(*text("SELECT was_cited || merged || was_read || '|' || typeof(score) || score || '|' || feature_json"
                  " FROM context_pack_items"),
            R"(110|real4.0|{"a":null,"z":1})");
}

// The checks run in a fixed order: a string `kind`, the presence of `event`, a supported kind,
// then the fields of that kind. So {"kind":"nope"} is refused for its missing event, not for its
// kind. An event that is null or an array passes the presence check and fails at the first
// required field. Kinds are case-sensitive, and flags must be real booleans, neither 1 nor "true".
TEST_F(RecordTest, RefusalsInTheirOrderWriteNothing) {
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"event":{}})", "record_trial_event requires a string `kind`"},
      {R"({"kind":1})", "record_trial_event requires a string `kind`"},
      {"null", "record_trial_event requires a string `kind`"},
      {R"(["agent_trial"])", "record_trial_event requires a string `kind`"},
      {R"({"kind":"agent_trial"})", "record_trial_event requires an `event` object"},
      {R"({"kind":"nope"})", "record_trial_event requires an `event` object"},
      {R"({"kind":"nope","event":{}})", "unsupported trial event kind: nope"},
      {R"({"kind":"Agent_Trial","event":{}})", "unsupported trial event kind: Agent_Trial"},
      {R"({"kind":"agent_trial","event":[1,2]})", "event missing string field `trialId`"},
      {R"({"kind":"agent_trial","event":null})", "event missing string field `trialId`"},
      {R"({"kind":"agent_trial","event":{"trialId":"t","hypothesis":"h","decision":"d","scopePolicyHash":"S"}})",
       "event missing string field `repoEpoch`"},
      {R"({"kind":"git_lifecycle_event","event":{"eventId":"g","repoEpoch":"E","scopePolicyHash":"S"}})",
       "event missing string field `kind`"},
      {item_event(R"("wasRead":1)"), "event missing boolean field `wasRead`"},
      {item_event(R"("merged":"true")"), "event missing boolean field `merged`"},
      {item_event(R"("trialId":null)"), "event missing string field `trialId`"},
      {item_event(R"("authority":["a"],"wasRead":1)"), "event missing string field `authority`"},
      {R"({"kind":"agent_trial","kind":7,"event":{}})", "record_trial_event requires a string `kind`"},
  };
  for (const Case& c : cases) EXPECT_EQ(err("record_trial_event", c.payload), c.error) << c.payload;
  // Looks at all six event tables, so a refusal that had already written a row, even to another
  // kind's table, would show up here.
  for (const char* table : {"agent_trials", "search_trials", "trial_outcomes", "edit_provenance", "context_pack_items",
                            "git_lifecycle_events"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST_F(RecordTest, RepeatedKeysCountByTheirLastValue) {
  // The rule holds at each level: the outer kind becomes agent_trial, trialId becomes b, and
  // changedFiles ends as its second value, in which x is 2. The earlier "nope" and the earlier
  // number 1 leave no trace.
  EXPECT_EQ(
      ok("record_trial_event",
         R"({"kind":"nope","kind":"agent_trial","event":{"trialId":"a","trialId":"b","hypothesis":"h",)"
         R"("decision":"d","scopePolicyHash":"S","repoEpoch":"E","changedFiles":1,"changedFiles":{"x":1,"x":2}}})"),
      R"({"inserted":true,"rowId":"b"})");
  EXPECT_EQ(*text("SELECT changed_files_json FROM agent_trials"), R"({"x":2})");
}

TEST_F(RecordTest, TextsWithNulAndHugeIntegersAreStoredWhole) {
  // The result holds an integer of 39 digits, which must come back digit for digit, so it cannot
  // pass through a double on the way. createdAt is 2^64, too large for a signed 64-bit column, and
  // is treated as absent.
  EXPECT_EQ(ok("record_trial_event",
               R"({"kind":"agent_trial","event":{"trialId":"a\u0000b","hypothesis":"x\u0000y","decision":"d",)"
               R"("scopePolicyHash":"S","repoEpoch":"E","result":{"n":340282366920938463463374607431768211455},)"
               R"("createdAt":18446744073709551616}})"),
            std::string(R"({"inserted":true,"rowId":"a\u0000b"})"));
  // SQLite's length() stops at the first NUL in a text, so it would give 1 here. Casting to BLOB
  // counts the bytes: x, NUL and y make 3.
  EXPECT_EQ(count("SELECT length(CAST(hypothesis AS BLOB)) FROM agent_trials"), 3);
  EXPECT_EQ(*text("SELECT result_json FROM agent_trials"), R"({"n":340282366920938463463374607431768211455})");
  // With the oversized createdAt ignored, the row gets the current time in milliseconds; the bound
  // lies in the year 2020.
  EXPECT_GT(count("SELECT created_at FROM agent_trials"), 1'600'000'000'000);
}

}  // namespace
