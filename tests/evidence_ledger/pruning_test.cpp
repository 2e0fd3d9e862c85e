/*
 * Checks how old telemetry is removed from the ledger. Rows are recorded through the entry point
 * with chosen creation times, pruned through the same entry point, and then counted over the
 * fixture's second connection. The cutoff is either given in the payload or worked out as now
 * minus a number of retention days. Rows below it leave search_trials and context_pack_items,
 * while agent trials are kept. The last test calls the cutoff arithmetic directly, at the limits
 * of 64-bit integers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "evidence_ledger/store.h"
#include "ledger_fixture.h"

namespace {

namespace json = support::json;
namespace store = evidence_ledger::store;
using ledger_test::item_event;
using ledger_test::LedgerTest;

class PruningTest : public LedgerTest {
 protected:
  // The creation time is given explicitly so that a row's age against the cutoff does not depend
  // on the clock.
  void item(const std::string& id, std::int64_t created_at) {
    ok("record_trial_event", item_event(R"("id":")" + id + R"(","createdAt":)" + std::to_string(created_at)));
  }
  void search(const std::string& id, std::int64_t created_at) {
    ok("record_trial_event", R"({"kind":"search_trial","event":{"receiptId":")" + id +
                                 R"(","query":"q","tool":"t","mode":"m","scopePolicyHash":"S","createdAt":)" +
                                 std::to_string(created_at) + "}}");
  }
};

TEST_F(PruningTest, DryRunOnAFreshLedger) {
  // One day is 86,400,000 ms, so the cutoff is 100,000,000,000 - 86,400,000 = 99,913,600,000.
  EXPECT_EQ(ok("prune_evidence_ledger_telemetry", R"({"now":100000000000,"retentionDays":1,"dryRun":true})"),
            R"({"cutoffCreatedAt":99913600000,"deleted":{"contextPackItems":0,"searchTrials":0},"dryRun":true,)"
            R"("matched":{"contextPackItems":0,"searchTrials":0},"now":100000000000,"retentionDays":1,)"
            R"("tables":["search_trials","context_pack_items"],"vacuumed":false})");
}

TEST_F(PruningTest, DeletesBelowTheCutoffOnly) {
  // These two items sit on either side of the cutoff of 100: 99 is removed, while 100 itself is
  // kept because the comparison is strict.
  item("old", 99);
  item("edge", 100);
  search("old", 5);
  search("new", 500);
  // An explicit cutoff takes the place of the retention window, so a retentionDays of 0, refused
  // when it is needed, is ignored and reported as null. The dry run counts the matches but deletes
  // nothing, and it skips the requested vacuum.
  auto dry = run("prune_evidence_ledger_telemetry",
                 R"({"cutoffCreatedAt":100,"dryRun":true,"vacuum":true,"retentionDays":0})");
  ASSERT_TRUE(dry.ok());
  EXPECT_TRUE(dry->find("now")->is_integer());
  // The payload gave no now, so the value came from the clock and is replaced to let the whole
  // answer be compared as text.
  dry->set("now", 0);
  EXPECT_EQ(json::to_compact(*dry),
            R"({"cutoffCreatedAt":100,"deleted":{"contextPackItems":0,"searchTrials":0},"dryRun":true,)"
            R"("matched":{"contextPackItems":1,"searchTrials":1},"now":0,"retentionDays":null,)"
            R"("tables":["search_trials","context_pack_items"],"vacuumed":false})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM context_pack_items") + count("SELECT COUNT(*) FROM search_trials"), 4);

  auto pruned = run("prune_evidence_ledger_telemetry", R"({"cutoffCreatedAt":100,"vacuum":true,"now":1})");
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(json::to_compact(*pruned->find("deleted")), R"({"contextPackItems":1,"searchTrials":1})");
  EXPECT_TRUE(pruned->find("vacuumed")->as_bool());
  EXPECT_EQ(*text("SELECT group_concat(id) FROM context_pack_items"), "edge");
  EXPECT_EQ(*text("SELECT group_concat(receipt_id) FROM search_trials"), "new");

  // Nothing left to delete: no VACUUM even when asked.
  auto again = run("prune_evidence_ledger_telemetry", R"({"cutoffCreatedAt":100,"vacuum":true,"now":1})");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->find("vacuumed")->as_bool());
}

TEST_F(PruningTest, OtherTablesAreNeverPruned) {
  ok("record_trial_event", R"({"kind":"agent_trial","event":{"trialId":"t","hypothesis":"h","decision":"d",)"
                           R"("scopePolicyHash":"S","repoEpoch":"E","createdAt":1}})");
  // The cutoff is the largest 64-bit integer, so the trial created at 1 is far below it and
  // survives only because its table is not pruned.
  ok("prune_evidence_ledger_telemetry", R"({"cutoffCreatedAt":9223372036854775807})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_trials"), 1);
}

TEST_F(PruningTest, RetentionWindow) {
  struct Case {
    const char* payload;
    std::optional<std::int64_t> retention_days;  // nothing: refused
  } cases[] = {
      {R"({"now":1000000000000})", 90},
      {R"({"now":1000000000000,"retentionDays":3650})", 3650},
      {R"({"now":1000000000000,"retentionDays":2.5})", 90},
      {R"({"now":1000000000000,"retentionDays":"7"})", 90},
      {R"({"now":1000000000000,"retentionDays":18446744073709551615})", 90},
      {R"({"now":1000000000000,"retentionDays":0})", std::nullopt},
      {R"({"now":1000000000000,"retentionDays":-1})", std::nullopt},
      {R"({"now":1000000000000,"retentionDays":3651})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = run("prune_evidence_ledger_telemetry", c.payload);
    if (!c.retention_days) {
      ASSERT_FALSE(r.ok()) << c.payload;
      EXPECT_EQ(r.error().message, "retentionDays must be between 1 and 3650");
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.payload;
    EXPECT_EQ(*r->find("retentionDays")->to_i64(), *c.retention_days) << c.payload;
    // For 90 days the window is 7,776,000,000 ms, which puts the cutoff at 992,224,000,000.
    EXPECT_EQ(*r->find("cutoffCreatedAt")->to_i64(), 1000000000000 - *c.retention_days * 86400000) << c.payload;
    EXPECT_FALSE(r->find("dryRun")->as_bool());
  }
}

TEST_F(PruningTest, ClockAndFlagsDefaults) {
  std::int64_t before = store::current_time_ms();
  // Values of the wrong type are ignored rather than converted: 1.5 makes the op read the clock,
  // and the number 1 does not turn on a dry run.
  auto r = run("prune_evidence_ledger_telemetry", R"({"now":1.5,"dryRun":1,"vacuum":"yes"})");
  ASSERT_TRUE(r.ok());
  std::int64_t now = *r->find("now")->to_i64();
  EXPECT_GE(now, before);
  EXPECT_EQ(*r->find("cutoffCreatedAt")->to_i64(), now - 90 * 86400000LL);
  EXPECT_FALSE(r->find("dryRun")->as_bool());
}

TEST(RetentionCutoff, Saturates) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(store::retention_cutoff(100000000000, 1), 99913600000);
  EXPECT_EQ(store::retention_cutoff(min, 90), min);
  // Taking a whole day from five above the minimum would overflow, so the result stops at the
  // minimum instead of wrapping round to a huge positive cutoff that would match nearly every row.
  EXPECT_EQ(store::retention_cutoff(min + 5, 1), min);
  // A negative cutoff that still fits is returned as it is, not raised to zero.
  EXPECT_EQ(store::retention_cutoff(0, 3650), -315360000000);
}

}  // namespace
