/*
 * Runs the summary writer on a database file in a temporary directory and checks the summary it
 * returns, the copy it leaves on disk and the counters inside. Each test prepares a connection and
 * a memory guard, then makes a single write call with both. The cases cover the three ways to fill
 * in the database hash, a guard that is over its budget, and a database without tables.
 */
#include "index_build/summary_writer.h"

#include <gtest/gtest.h>

#include "sql_index/artifacts.h"
#include "sql_index/schema.h"
#include "test_support.h"

namespace index_build {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The order of the members matters: the directory must exist before the connection opens a file in
// it, and the connection is destroyed first.
struct Store {
  TempDir dir;
  sql_index::Connection db = [this] {
    auto c = sql_index::Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::create);
    // Durability is of no use to a test, so syncing is off and the rollback journal stays in
    // memory to save disk work.
    EXPECT_TRUE(c->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;").ok());
    EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*c, false).ok());
    return std::move(c).value();
  }();
};

TEST(SummaryWriter, PoliciesHashesAndCodes) {
  struct Case {
    SqliteHashPolicy policy;
    std::string status;
    std::uint64_t policy_code, status_code;
  };
  // Policy codes run 0, 1, 2 in this order, while the status code is 1 for "complete" and 0 for
  // "deferred".
  for (const Case& c : {Case{SqliteHashPolicy::full, "complete", 0, 1},
                        Case{SqliteHashPolicy::source_epoch_summary, "complete", 1, 1},
                        Case{SqliteHashPolicy::deferred, "deferred", 2, 0}}) {
    // A new store for each policy keeps an earlier summary file from satisfying the read-back
    // check.
    Store store;
    auto guard = SqlMemoryPressureGuard::create_with_rss({}, 10);
    TimingMap timings{{"scanMs", 42}};
    auto r = write_sql_index_summary(store.db, store.dir.path, "/repo", "not-computed", true, {"w1"}, timings,
                                     SqlWorkCounters{}, kNotWritten, c.policy, guard);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& s = r->summary;
    EXPECT_EQ(s.artifacts.sqlite_hash_policy, as_str(c.policy));
    EXPECT_EQ(s.artifacts.sqlite_hash_status, c.status);
    EXPECT_EQ(s.work_counters.at("sqliteHashPolicyCode"), c.policy_code);
    EXPECT_EQ(s.work_counters.at("sqliteHashStatusCode"), c.status_code);
    if (c.policy == SqliteHashPolicy::full) {
      // The file is hashed again after the call, so this holds only if the writer leaves the
      // database file unchanged once it has taken its hash.
      EXPECT_EQ(s.artifacts.sqlite_hash, *sql_index::artifacts::hash_file(store.dir / "code-index.sqlite"));
    } else if (c.policy == SqliteHashPolicy::deferred) {
      EXPECT_EQ(s.artifacts.sqlite_hash, "deferred");
    } else {
      // This hash comes from the epoch, the flag, the reports and the counts, so it can be
      // recomputed from the returned summary without reading the database file.
      EXPECT_EQ(s.artifacts.sqlite_hash, sql_index::artifacts::source_epoch_summary_hash(
                                             "not-computed", true, s.derived_reports, s.counts, "not-written"));
    }
    EXPECT_EQ(s.timings_ms.at("scanMs"), 42u);
    for (const char* key : {"statMs", "filterMs", "createIndexesMs", "analyzeMs", "summaryMs", "sqliteHashCpuUs"}) {
      EXPECT_EQ(s.timings_ms.count(key), 1u) << key;
    }
    // Only scanMs was passed in; a phase that was not timed appears as zero, not as a missing key.
    EXPECT_EQ(s.timings_ms.at("statMs"), 0u);
    EXPECT_EQ(s.warnings, std::vector<std::string>{"w1"});
    // Default guard options give a budget of 0, which goes with the disabled level below.
    EXPECT_EQ(s.work_counters.at("memoryBudgetKb"), 0u);
    EXPECT_EQ(s.work_counters.at("adaptiveDowngradeActive"), 0u);
    EXPECT_GT(s.work_counters.at("rssAfterSummaryKb"), 0u);
    EXPECT_EQ(s.work_counters.at("cpuSupported"), 1u);
    ASSERT_TRUE(s.memory_pressure);
    EXPECT_EQ(s.memory_pressure->level, SqlMemoryPressureLevel::disabled);
    // Compares the whole summary, so a field lost or altered in writing or parsing fails here.
    EXPECT_EQ(*sql_index::artifacts::read_summary(store.dir.path), s);
  }
}

TEST(SummaryWriter, GuardOutcomeReachesTheCounters) {
  Store store;
  SqlMemoryPressureOptions o;
  o.budget_kb = 1;  // everything is above it
  auto guard = SqlMemoryPressureGuard::create_with_rss(o, 0);
  auto r = write_sql_index_summary(store.db, store.dir.path, "/repo", "x", false, {}, {}, SqlWorkCounters{},
                                   kNotWritten, SqliteHashPolicy::deferred, guard);
  // Exceeding the budget does not make the call fail; the outcome is reported through the
  // counters.
  ASSERT_TRUE(r.ok());
  const auto& m = r->summary.work_counters;
  EXPECT_EQ(m.at("memoryBudgetKb"), 1u);
  EXPECT_EQ(m.at("memoryPressureLevelCode"), 4u);
  EXPECT_EQ(m.at("memoryPressureEventCount"), 1u);
  EXPECT_EQ(m.at("memoryAbortCount"), 1u);
  EXPECT_EQ(m.at("adaptiveDowngradeActive"), 1u);
  // The only event bears a phase of the writer, so the pressure was noticed during the call and
  // not when the guard was created.
  EXPECT_EQ(r->summary.memory_pressure->events.at(0).phase, "after_summary");
  EXPECT_EQ(r->summary.readiness_status, "truncated");
}

TEST(SummaryWriter, DatabaseErrorWritesNothing) {
  TempDir dir;
  // The schema is deliberately not applied, so the writer's queries meet missing tables.
  auto db = sql_index::Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::create);
  auto guard = SqlMemoryPressureGuard::create_with_rss({}, 0);
  auto r = write_sql_index_summary(*db, dir.path, "/repo", "x", true, {}, {}, SqlWorkCounters{}, kNotWritten,
                                   SqliteHashPolicy::deferred, guard);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("sqlite error: ")) << r.error().message;
  // A summary file left after a failure would describe an index that could not be read.
  EXPECT_FALSE(fs::exists(dir / "summary.json"));
}

}  // namespace
}  // namespace index_build
