/*
 * Checks the summary that evidence_ledger_report builds from a ledger, from the case where no
 * database exists up to filled tables and damaged rows. Tests write events through
 * record_trial_event, change rows directly with SQL where the normal path could not produce the
 * wanted state, and then compare the report as compact JSON or field by field. The two tests at
 * the end call the limit and column-parsing helpers directly and need no ledger.
 */
#include "evidence_ledger/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace report = evidence_ledger::report;
using ledger_test::LedgerTest;
using ledger_test::parse;

class ReportTest : public LedgerTest {
 protected:
  // The arguments are pasted into the JSON unescaped, so they must not contain quotes or
  // backslashes, and extra has to begin with a comma.
  void edit(const std::string& id, std::int64_t created_at, const std::string& source, const std::string& extra = "") {
    ok("record_trial_event", R"({"kind":"edit_provenance","event":{"provenanceId":")" + id + R"(","source":")" +
                                 source + R"(","goal":"g","repoEpoch":"E","scopePolicyHash":"S","createdAt":)" +
                                 std::to_string(created_at) + extra + "}}");
  }
  json::Value report(const std::string& payload) {
    auto r = run("evidence_ledger_report", payload);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : json::Value();
  }
};

// The answer when there is no database: status "empty", capture disabled and the receipt
// evidence_ledger:db_missing. It has neither resultCount nor lastCapturedAt; both appear once a
// database exists, even an empty one.
constexpr const char* kEmptyReport =
    R"({"advisoryOnly":true,"capture":{"enabled":false,"rowCounts":{"agentTrials":0,"contextPackItems":0,)"
    R"("editProvenance":0,"gitLifecycleEvents":0,"searchTrials":0,"trialOutcomes":0}},)"
    R"("counts":{"byLifecycleKind":{},"bySource":{}},"kind":"evidence_ledger_report","limit":50,"noAuthority":true,)"
    R"("receipts":["evidence_ledger:db_missing"],"recent":{"editProvenance":[],"gitLifecycleEvents":[]},)"
    R"("reportOnly":true,"schemaVersion":1,"sourceWrites":false,"status":"empty"})";

// Reporting must not create anything, so it is tried first without the root directory and then
// with an empty one. The limit is still read and echoed in both cases.
TEST_F(ReportTest, MissingLedgerCreatesNothing) {
  EXPECT_EQ(ok("evidence_ledger_report", "null"), kEmptyReport);
  EXPECT_FALSE(fs::exists(root()));
  fs::create_directories(root());
  // The count of 10 is the exact length of `"limit":50`; a different default in kEmptyReport would
  // need another count.
  EXPECT_EQ(ok("evidence_ledger_report", R"({"limit":7})"),
            std::string(kEmptyReport).replace(std::string(kEmptyReport).find("\"limit\":50"), 10, "\"limit\":7"));
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(ReportTest, EmptyTables) {
  // Opening the store creates the tables, which alone turns the status from "empty" to "ok" and
  // enables capture.
  ASSERT_TRUE(evidence_ledger::store::open_evidence_db(root()).ok());
  EXPECT_EQ(json::to_compact(report("{}")),
            R"({"advisoryOnly":true,"capture":{"enabled":true,"lastCapturedAt":null,"rowCounts":{"agentTrials":0,)"
            R"("contextPackItems":0,"editProvenance":0,"gitLifecycleEvents":0,"searchTrials":0,"trialOutcomes":0}},)"
            R"("counts":{"byLifecycleKind":{},"bySource":{}},"kind":"evidence_ledger_report","limit":50,)"
            R"("noAuthority":true,"receipts":["evidence_ledger:sqlite_report"],)"
            R"("recent":{"editProvenance":[],"gitLifecycleEvents":[]},"reportOnly":true,"resultCount":0,)"
            R"("schemaVersion":1,"sourceWrites":false,"status":"ok"})");
}

TEST_F(ReportTest, RecentListsCountsAndCaptureTime) {
  // Edits p0 to p4 get time 100 and p5 to p9 time 50. Those with i = 0, 3, 6 and 9 come from
  // "agent", so the sources split 4 to 6.
  for (int i = 0; i < 10; ++i) edit("p" + std::to_string(i), i < 5 ? 100 : 50, i % 3 == 0 ? "agent" : "human");
  ok("record_trial_event", R"({"kind":"search_trial","event":{"receiptId":"r","query":"q","tool":"t","mode":"m",)"
                           R"("scopePolicyHash":"S","createdAt":500}})");
  const char* kinds[] = {"commit", "push", "commit"};
  for (int n = 0; n < 3; ++n) {
    ok("record_trial_event", std::string(R"({"kind":"git_lifecycle_event","event":{"eventId":"g)") + std::to_string(n) +
                                 R"(","kind":")" + kinds[n] +
                                 R"(","repoEpoch":"E","scopePolicyHash":"S","createdAt":7,"files":["a"]}})");
  }
  json::Value r = report(R"({"limit":3})");
  EXPECT_EQ(r.find("status")->as_string(), "ok");
  EXPECT_EQ(*r.find("limit")->to_i64(), 3);
  // Ten edits, one search trial and three git events make 14. The limit of 3 shortens the recent
  // lists but not this total, nor the counts and row counts below.
  EXPECT_EQ(*r.find("resultCount")->to_i64(), 14);
  // The latest time belongs to the search trial, so the maximum is taken beyond the two kinds that
  // have a recent list.
  EXPECT_EQ(*r.find("capture")->find("lastCapturedAt")->to_i64(), 500);
  std::vector<std::string> ids;
  for (const auto& e : r.find("recent")->find("editProvenance")->items())
    ids.push_back(e.find("provenanceId")->as_string());
  // Newest first, and among the five edits at time 100 the larger id comes first, so p4 leads and
  // the older p5 to p9 do not appear.
  EXPECT_THAT(ids, ::testing::ElementsAre("p4", "p3", "p2"));
  EXPECT_EQ(r.find("recent")->find("gitLifecycleEvents")->size(), 3u);
  EXPECT_EQ(json::to_compact(*r.find("counts")),
            R"({"byLifecycleKind":{"commit":2,"push":1},"bySource":{"agent":4,"human":6}})");
  EXPECT_EQ(json::to_compact(*r.find("capture")->find("rowCounts")),
            R"({"agentTrials":0,"contextPackItems":0,"editProvenance":10,"gitLifecycleEvents":3,"searchTrials":1,)"
            R"("trialOutcomes":0})");
  // The git events all have time 7, so again the largest id, g2, is first. Absent text fields are
  // reported as null, absent lists as [].
  EXPECT_EQ(json::to_compact(r.find("recent")->find("gitLifecycleEvents")->items()[0]),
            R"({"branch":null,"commitSha":null,"createdAt":7,"eventId":"g2","files":["a"],"kind":"commit",)"
            R"("parentSha":null,"provenanceIds":[],"receipts":[],"ref":null,"remote":null,"repoEpoch":"E",)"
            R"("schemaVersion":1,"scopePolicyHash":"S","trialIds":[]})");
}

TEST_F(ReportTest, EditObjectAndUnparsableJson) {
  edit("p", 1, "agent", R"(,"actor":"me","hunks":{"b":1,"a":2})");
  // Recording an event always stores well-formed JSON in this column, so the broken text has to be
  // put there with SQL. The report then shows symbols as [] and still returns the rest of the row.
  ASSERT_TRUE(db().exec("UPDATE edit_provenance SET symbols_json = '{oops'").ok());
  EXPECT_EQ(json::to_compact(report("{}").find("recent")->find("editProvenance")->items()[0]),
            R"({"actor":"me","agentSurface":null,"createdAt":1,"files":[],"goal":"g","goalId":null,)"
            R"("hunks":{"a":2,"b":1},"mcpReceipts":[],"nonMcpCommands":[],"promptSessionId":null,)"
            R"("provenanceId":"p","repoEpoch":"E","schemaVersion":1,"scopePolicyHash":"S","source":"agent",)"
            R"("symbols":[],"toolPolicy":null,"trialId":null})");
}

TEST_F(ReportTest, BrokenRowsFailWithTheStepsText) {
  edit("p", 1, "agent");
  // TEXT affinity would turn a number into text: a blob keeps its class.
  ASSERT_TRUE(db().exec("UPDATE edit_provenance SET goal = x'41'").ok());
  // Unlike broken JSON, a value of the wrong storage class fails the whole report. The text in
  // front names the reading step, so a maintainer can tell which query met the bad row.
  EXPECT_EQ(err("evidence_ledger_report", "{}"),
            "read evidence edit report failed: Invalid column type Blob at index: 7, name: goal");
}

// Values from 1 to 500 are kept and larger ones are cut to 500. Anything that is not a positive
// signed 64-bit integer gives the default of 50, so 10000 becomes 500 while 18446744073709551615,
// which does not fit, becomes 50.
TEST(ReportLimit, Table) {
  struct Case {
    const char* payload;
    std::int64_t limit;
  } cases[] = {{"{}", 50},
               {"null", 50},
               {R"({"limit":0})", 50},
               {R"({"limit":-2})", 50},
               {R"({"limit":7.5})", 50},
               {R"({"limit":"3"})", 50},
               {R"({"limit":3})", 3},
               {R"({"limit":500})", 500},
               {R"({"limit":10000})", 500},
               {R"({"limit":18446744073709551615})", 50},
               {"[3]", 50}};
  for (const Case& c : cases) EXPECT_EQ(report::report_limit(parse(c.payload)), c.limit) << c.payload;
}

// Only text that fails to parse turns into []. The text "null" is valid JSON and stays null, while
// an empty or truncated column becomes an empty list.
TEST(ParseJsonColumn, InvalidTextIsAnEmptyList) {
  EXPECT_EQ(json::to_compact(report::parse_json_column("{\"a\":1}")), "{\"a\":1}");
  EXPECT_EQ(json::to_compact(report::parse_json_column("null")), "null");
  EXPECT_EQ(json::to_compact(report::parse_json_column("")), "[]");
  EXPECT_EQ(json::to_compact(report::parse_json_column("[1,")), "[]");
}

}  // namespace
