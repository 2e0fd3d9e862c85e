// The entry point: opening before matching, the report's missing-file
// answer, and inputs that must fail cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "evidence_ledger/evidence_ledger.h"
#include "ledger_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using ledger_test::LedgerTest;
using ::testing::StartsWith;

using DispatchTest = LedgerTest;

// The loops below run each of these ops, so an op left off this list is not checked against odd
// payloads or a damaged ledger.
constexpr const char* kOps[] = {"record_trial_event",      "summarize_scope_policy",          "rank_context_candidates",
                                "get_trial_training_rows", "prune_evidence_ledger_telemetry", "evidence_ledger_report",
                                "append_team_sync_outbox", "list_team_sync_outbox",           "mark_team_sync_outbox"};

TEST_F(DispatchTest, UnknownOpLeavesAMigratedLedger) {
  // The ledger is opened and migrated before the op name is looked up, so even a name that matches
  // nothing leaves a ledger file with two recorded migrations.
  EXPECT_EQ(err("nope", "null"), "unsupported evidence ledger op: nope");
  ASSERT_TRUE(fs::exists(ledger()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 2);
  EXPECT_EQ(err("Record_Trial_Event", "{}"), "unsupported evidence ledger op: Record_Trial_Event");
}

TEST_F(DispatchTest, NullPayloadReachesEveryOpAsNoFields) {
  EXPECT_EQ(err("record_trial_event", "null"), "record_trial_event requires a string `kind`");
  EXPECT_EQ(err("summarize_scope_policy", "null"), "summarize_scope_policy requires a `policy` object");
  EXPECT_EQ(err("rank_context_candidates", "null"), "rank_context_candidates requires `scopePolicyHash`");
  // Ops without required fields succeed on null and fall back to their defaults, such as no rows
  // here and 90 retention days below. The three ops above name the first thing they lack.
  EXPECT_EQ(ok("get_trial_training_rows", "null"), R"({"rows":[]})");
  auto pruned = run("prune_evidence_ledger_telemetry", "null");
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(*pruned->find("retentionDays")->to_i64(), 90);
  auto r = run("evidence_ledger_report", "null");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->find("status")->as_string(), "ok");
}

TEST_F(DispatchTest, PayloadsOfEveryJsonTypeAnswerCleanly) {
  for (const char* payload : {"true", "-1", "1.5", "\"text\"", "[]", "[{}]", "{}",
                              R"({"kind":[],"event":"x","policy":7,"candidates":"c","limit":{}})"}) {
    for (const char* op : kOps) {
      auto r = run(op, payload);
      if (!r.ok()) {
        // An op may accept or refuse an odd payload, but a refusal has to be reported as invalid
        // input and not as some other kind of error.
        EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_input) << op << " " << payload;
      }
    }
  }
  // None of the payloads holds a complete event or policy, so these tables stay empty even where
  // an op answered with success.
  for (const char* table : {"agent_trials", "search_trials", "scope_policies", "context_pack_items", "team_sync_outbox"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST_F(DispatchTest, ADamagedLedgerIsNamedAndLeftAsItIs) {
  // A ledger with rows on many pages, then cut short.
  for (int i = 0; i < 200; ++i) {
    // The hypotheses alone come to 200 * 300 = 60,000 bytes, so cutting the file to a third
    // removes pages that hold data.
    ok("record_trial_event", R"({"kind":"agent_trial","event":{"trialId":"t)" + std::to_string(i) +
                                 R"(","hypothesis":")" + std::string(300, 'h') +
                                 R"(","decision":"d","scopePolicyHash":"S","repoEpoch":"E"}})");
  }
  const std::string whole = test_support::read_file(ledger());
  const std::string named = " (damaged ledger at " + ledger().string() +
                            ": move it aside and the next write starts a new ledger)";
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {std::string(4096, 'x'), "open evidence ledger db failed: file is not a database" + named},
      {whole.substr(0, whole.size() / 3), "open evidence ledger db failed: database disk image is malformed" + named},
  };
  for (const auto& c : cases) {
    test_support::write_file(ledger(), c.bytes);
    for (const char* op : kOps) {
      EXPECT_EQ(err(op, "{}"), c.error) << op;
    }
    // All nine ops have run by now, and none may repair, replace or migrate the damaged file.
    EXPECT_EQ(test_support::read_file(ledger()), c.bytes);
  }
}

TEST_F(DispatchTest, AnArtifactRootThatIsAFile) {
  test_support::write_file(root(), "plain file");
  EXPECT_THAT(err("record_trial_event", "{}"), StartsWith("open evidence ledger db failed: "));
  // With a plain file in place of the root directory no ledger can exist below it. Recording fails
  // at the open, while the report still succeeds and says that the database is missing.
  EXPECT_EQ(ok("evidence_ledger_report", "{}").find("db_missing") != std::string::npos, true);
}

TEST_F(DispatchTest, ALockedLedgerWaitsThenFails) {
  // The ledger is created first because db() opens it in read_write mode rather than create mode.
  // BEGIN IMMEDIATE then holds the write lock without changing a row.
  ASSERT_TRUE(evidence_ledger::store::open_evidence_db(root()).ok());
  ASSERT_TRUE(db().exec("BEGIN IMMEDIATE").ok());
  const std::string trial = R"({"kind":"agent_trial","event":{"trialId":"t","hypothesis":"h","decision":"d",)"
                            R"("scopePolicyHash":"S","repoEpoch":"E"}})";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(err("record_trial_event", trial), "open evidence ledger db failed: database is locked");
  // The lower bound shows that the op waited for the lock instead of failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));

  // A writer that lets go within the busy timeout is waited for.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(db().exec("COMMIT").ok());
  });
  EXPECT_EQ(ok("record_trial_event", trial), R"({"inserted":true,"rowId":"t"})");
  // The join comes before count(), which uses the same connection as the thread.
  release.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_trials"), 1);
}

TEST_F(DispatchTest, HundredMegabyteEvent) {
  const std::size_t size = std::size_t{100} << 20;
  json::Value event = json::Value::object();
  event.set("trialId", "big");
  event.set("hypothesis", "h");
  event.set("decision", "d");
  event.set("scopePolicyHash", "S");
  event.set("repoEpoch", "E");
  json::Value result = json::Value::object();
  result.set("blob", std::string(size, 'r'));
  event.set("result", std::move(result));
  json::Value payload = json::Value::object();
  payload.set("kind", "agent_trial");
  payload.set("event", std::move(event));
  auto r = evidence_ledger::handle_evidence_command(root(), "record_trial_event", payload);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(json::to_compact(*r), R"({"inserted":true,"rowId":"big"})");
  // The stored text is the blob plus the 11 characters of {"blob":""}, so 104,857,600 + 11 =
  // 104,857,611.
  EXPECT_EQ(count("SELECT length(result_json) FROM agent_trials"), static_cast<std::int64_t>(size + 11));

  // A required field missing: refused, nothing written.
  payload.find("event")->set("hypothesis", 1);
  payload.find("event")->set("trialId", "big2");
  auto refused = evidence_ledger::handle_evidence_command(root(), "record_trial_event", payload);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "event missing string field `hypothesis`");
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_trials"), 1);
}

}  // namespace
