/*
 * Checks the storage layer: opening and migrating the ledger database, the constraints of its
 * outbox table, and the helpers that read typed fields from an event. The store tests open a
 * ledger under the fixture's root and then inspect the file over a separate connection, so they
 * see what was really written. The field reader tests work on parsed JSON alone. Together they fix
 * the rules that recorded events depend on: what counts as absent, and which default replaces it.
 */
#include "evidence_ledger/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "ledger_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace store = evidence_ledger::store;
using ledger_test::LedgerTest;
using ledger_test::parse;

using StoreTest = LedgerTest;

TEST_F(StoreTest, OpenCreatesTheDirectoryAndAFullyMigratedLedger) {
  const fs::path nested = root() / "a" / "b";
  {
    // The inner scope closes this connection before the file is opened again, so the checks below
    // rely only on what reached the database. The parent directories do not exist yet and must be
    // created by the open.
    auto db = store::open_evidence_db(nested);
    ASSERT_TRUE(db.ok()) << db.error().message;
  }
  auto c = sql_index::Connection::open(store::ledger_path(nested), sql_index::OpenMode::read_only);
  ASSERT_TRUE(c.ok());
  auto tables =
      c->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_TRUE(tables.ok());
  std::vector<std::string> names;
  while (*tables->step()) names.push_back(tables->column_text(0));
  // ElementsAre demands the exact list, so a migration that adds a table has to extend it here.
  EXPECT_THAT(names,
              ::testing::ElementsAre("agent_trials", "context_pack_items", "edit_provenance", "git_lifecycle_events",
                                     "memory_signals", "schema_migrations", "scope_policies", "search_trials",
                                     "team_sync_outbox", "team_sync_state", "trial_outcomes"));
  auto rows = c->prepare("SELECT version, name, applied_at_ms FROM schema_migrations ORDER BY version");
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> migrations;
  while (*rows->step()) {
    migrations.push_back(std::to_string(rows->column_int64(0)) + " " + rows->column_text(1));
    // Times are stored in milliseconds but fall on whole seconds.
    EXPECT_EQ(rows->column_int64(2) % 1000, 0);
    EXPECT_GT(rows->column_int64(2), 0);
  }
  EXPECT_THAT(migrations, ::testing::ElementsAre("2 002_evidence_ledger", "3 003_team_sync_outbox"));
  // WAL mode is recorded in the database file, which is why a fresh read-only connection can see
  // it.
  EXPECT_EQ(*c->query_optional_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'team_sync_outbox_%'")
                .value(),
            5);
}

TEST_F(StoreTest, ReopeningKeepsTheFirstMigrationTimesAndRows) {
  ASSERT_TRUE(store::open_evidence_db(root()).ok());
  // Overwrites both times with a marker. If reopening ran or recorded the migrations again, the
  // marker would be lost or extra rows would appear.
  ASSERT_TRUE(db().execute("UPDATE schema_migrations SET applied_at_ms = 7000").ok());
  ASSERT_TRUE(store::open_evidence_db(root()).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations WHERE applied_at_ms = 7000"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"), 2);
}

TEST_F(StoreTest, OutboxRefusesAModeAndTierThatDoNotPair) {
  ASSERT_TRUE(store::open_evidence_db(root()).ok());
  // Only the idempotency key, payload mode and consent tier vary. The columns left out, such as
  // status and attempts, take their table defaults, which the last check reads back.
  const std::string insert =
      "INSERT INTO team_sync_outbox (schema_version, envelope_id, idempotency_key, payload_json, payload_mode,"
      " consent_tier, project_id, repo_id, local_event_kind, subject_hint_json, machine_id_hash, authority,"
      " observed_at, envelope_created_at, created_at, updated_at) VALUES (1, 'e', ?1, '{}', ?2, ?3, 'p', 'r', 'k',"
      " '{}', 'm', 'a', 0, 0, 0, 0)";
  EXPECT_TRUE(db().execute(insert, "k1", "metadata", "proof_metadata").ok());
  EXPECT_TRUE(db().execute(insert, "k2", "selected_context", "cloud_workspace").ok());
  // The key k3 is new, so a clash of keys cannot be the cause; matching the CHECK message confirms
  // that the pairing itself was refused.
  auto refused = db().execute(insert, "k3", "full", "proof_metadata");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("CHECK constraint failed"));
  EXPECT_EQ(*text("SELECT status || ':' || attempts || ':' || evidence_refs_json FROM team_sync_outbox LIMIT 1"),
            "pending:0:[]");
}

TEST(FieldReaders, TypesAndAbsence) {
  json::Value v = parse(R"({"s":"x","n":5,"b":true,"t":"true","z":null,"o":{"b":1,"a":[2,{"d":1,"c":2}]},)"
                        R"("r":"first","r":"last"})");
  EXPECT_EQ(*store::str_field(v, "s"), "x");
  EXPECT_EQ(store::str_field(v, "n").error().message, "event missing string field `n`");
  EXPECT_EQ(store::str_field(v, "z").error().message, "event missing string field `z`");
  EXPECT_EQ(store::str_field(v, "r").value(), "last");
  // The optional reader gives no error for a wrong type: a number counts as absent, just like a
  // missing member.
  EXPECT_EQ(store::opt_str_field(v, "n"), std::nullopt);
  EXPECT_EQ(store::opt_str_field(v, "s"), "x");
  EXPECT_TRUE(*store::bool_field(v, "b"));
  EXPECT_EQ(store::bool_field(v, "t").error().message, "event missing boolean field `t`");
  // A missing member reads as "[]", but an explicit null is a value and stays "null". Objects are
  // written with sorted keys at every depth, and a repeated key keeps its last value.
  EXPECT_EQ(store::json_field(v, "missing"), "[]");
  EXPECT_EQ(store::json_field(v, "z"), "null");
  EXPECT_EQ(store::json_field(v, "o"), R"({"a":[2,{"c":2,"d":1}],"b":1})");
  EXPECT_EQ(store::json_field(parse(R"({"o":{"k":1,"k":2}})"), "o"), R"({"k":2})");

  // Payloads that are not objects behave like objects without members, so callers need no separate
  // type check.
  for (const char* payload : {"null", "[1]", "\"s\"", "3"}) {
    json::Value p = parse(payload);
    EXPECT_FALSE(store::str_field(p, "s").ok()) << payload;
    EXPECT_FALSE(store::bool_field(p, "b").ok()) << payload;
    EXPECT_EQ(store::opt_str_field(p, "s"), std::nullopt) << payload;
    EXPECT_EQ(store::json_field(p, "o"), "[]") << payload;
  }
}

// An integer must be written without fraction or exponent and must fit 64 signed bits, so 1.0 and
// 1e2 are refused although their values are whole. Both limits of the range are accepted, and one
// past the maximum is not.
TEST(FieldReaders, IntegerRule) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"340282366920938463463374607431768211455", std::nullopt},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e2", std::nullopt},
      {"\"123\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    json::Value v = parse(std::string(R"({"createdAt":)") + c.value + "}");
    EXPECT_EQ(store::int_field(v, "createdAt"), c.expected) << c.value;
    // Taken before the call so that the fallback time can be bracketed between two clock readings.
    // An explicit time is returned unchanged, even 0 or a negative one.
    std::int64_t before = store::current_time_ms();
    std::int64_t at = store::created_at_of(v);
    if (c.expected) {
      EXPECT_EQ(at, *c.expected) << c.value;
    } else {
      EXPECT_GE(at, before) << c.value;
      EXPECT_LE(at, store::current_time_ms()) << c.value;
    }
  }
}

TEST(FieldReaders, CurrentTimeIsMillisecondsSinceTheEpoch) {
  // The bounds catch a wrong unit: seconds would fall far below the lower one, and microseconds
  // far above the upper one.
  std::int64_t now = store::current_time_ms();
  EXPECT_GT(now, 1'600'000'000'000);  // after 2020
  EXPECT_LT(now, 4'000'000'000'000);
}

}  // namespace
