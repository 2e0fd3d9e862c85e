// The per-owner query cache: hits, invalidation by epoch and by any change
// of summary.json, root changes, failures that leave the cache as it was,
// and the bounded statement cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "query/query_fixture.h"
#include "query/runtime.h"
#include "query/symbol_search.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using query::SqlQueryRuntime;
using query::SqlQueryTimingsReceipt;
using query_fixture::digest;
using query_fixture::IndexFixture;

namespace {

struct RuntimeTest : ::testing::Test {
  test_support::TempDir dir;
  fs::path root = dir.path / "art";
  IndexFixture fx{root};
  SqlQueryRuntime runtime;

  void SetUp() override { query_fixture::build_small_repo(fx); }

  // One query's calls in the order every query makes them.
  struct Round {
    bool summary_hit = false;
    bool reused = false;
    bool hashes_hit = false;
    SqlQueryTimingsReceipt timings;
    sql_index::SqlSummary summary;
    sql_index::ArtifactHashes hashes;
  };
  Round round(const fs::path& at) {
    Round r;
    auto summary = runtime.cached_summary(at, r.timings);
    EXPECT_TRUE(summary.ok()) << summary.error().message;
    auto lease = runtime.connection(at, r.timings);
    EXPECT_TRUE(lease.ok()) << lease.error().message;
    auto hashes = runtime.cached_artifact_hashes(at, *summary->summary, r.timings);
    r.summary_hit = summary->hit;
    r.reused = lease->reused;
    r.hashes_hit = hashes.hit;
    r.summary = *summary->summary;
    r.hashes = hashes.hashes;
    return r;
  }
};

TEST_F(RuntimeTest, SecondCallReusesEverything) {
  EXPECT_FALSE(runtime.cache_epoch().has_value());
  Round first = round(root);
  EXPECT_FALSE(first.summary_hit);
  EXPECT_FALSE(first.reused);
  EXPECT_FALSE(first.hashes_hit);
  EXPECT_GT(first.timings.db_open_ms, 0.0);
  EXPECT_EQ(runtime.cache_epoch(), digest('e'));

  Round second = round(root);
  EXPECT_TRUE(second.summary_hit);
  EXPECT_TRUE(second.reused);
  EXPECT_TRUE(second.hashes_hit);
  EXPECT_EQ(second.timings.db_open_ms, 0.0);
  EXPECT_EQ(second.timings.artifact_hashes_ms, 0.0);
  EXPECT_GT(second.timings.summary_read_ms, 0.0);
  EXPECT_EQ(second.hashes, first.hashes);
}

TEST_F(RuntimeTest, NewSourceEpochDropsConnectionAndHashes) {
  Round first = round(root);
  fx.write_summary({.source_epoch_hash = digest('1')});
  Round second = round(root);
  EXPECT_FALSE(second.summary_hit);
  EXPECT_FALSE(second.reused);
  EXPECT_FALSE(second.hashes_hit);
  EXPECT_EQ(second.summary.source_epoch_hash, digest('1'));
  EXPECT_EQ(runtime.cache_epoch(), digest('1'));
  EXPECT_NE(second.hashes.summary, first.hashes.summary);
}

// A summary marked stale with the same epoch is never answered from the
// earlier "fresh" copy, and its new digest is reported.
TEST_F(RuntimeTest, StaleSummaryWithSameEpochIsReadAgain) {
  Round first = round(root);
  ASSERT_EQ(first.summary.index_freshness, "fresh");
  fx.rewrite_summary([](sql_index::SqlSummary& s) {
    s.index_freshness = "stale";
    s.readiness_status = "stale";
  });
  Round second = round(root);
  EXPECT_FALSE(second.summary_hit);
  EXPECT_FALSE(second.hashes_hit);
  EXPECT_EQ(second.summary.index_freshness, "stale");
  EXPECT_EQ(second.summary.source_epoch_hash, first.summary.source_epoch_hash);
  EXPECT_NE(second.hashes.summary, first.hashes.summary);
  EXPECT_EQ(runtime.cache_epoch(), digest('e'));
  // Unchanged since: a hit again.
  EXPECT_TRUE(round(root).summary_hit);
}

TEST_F(RuntimeTest, SameBytesWithNewModificationTimeIsReadAgain) {
  round(root);
  auto file = root / "summary.json";
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_FALSE(round(root).summary_hit);
}

TEST_F(RuntimeTest, RootComparedByComponents) {
  round(root);
  Round same = round(fs::path(root.string() + "/"));
  EXPECT_TRUE(same.summary_hit);
  EXPECT_TRUE(same.reused);
  runtime.ensure_artifact_root(fs::path(root.parent_path().string() + "//art/./"));
  EXPECT_TRUE(runtime.cache_epoch().has_value());

  IndexFixture other(dir.path / "other");
  other.write_summary({.source_epoch_hash = digest('2')});
  runtime.ensure_artifact_root(other.root());
  EXPECT_FALSE(runtime.cache_epoch().has_value());
  Round moved = round(other.root());
  EXPECT_FALSE(moved.summary_hit);
  EXPECT_FALSE(moved.reused);
  EXPECT_EQ(moved.summary.source_epoch_hash, digest('2'));
}

TEST_F(RuntimeTest, InvalidateDropsEverythingButTheRoot) {
  round(root);
  runtime.invalidate();
  EXPECT_FALSE(runtime.cache_epoch().has_value());
  ASSERT_TRUE(runtime.artifact_root().has_value());
  Round again = round(root);
  EXPECT_FALSE(again.summary_hit);
  EXPECT_FALSE(again.reused);
  EXPECT_FALSE(again.hashes_hit);
}

TEST_F(RuntimeTest, SummaryErrorsLeaveTheCacheAsItWas) {
  round(root);
  fs::rename(root / "summary.json", root / "kept.json");
  SqlQueryTimingsReceipt timings;
  auto missing = runtime.cached_summary(root, timings);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  // Named as a one-shot query names it, with the command that builds one.
  EXPECT_EQ(missing.error().message.rfind("no index at " + root.string() + " (run index-sql): ", 0), 0u)
      << missing.error().message;
  EXPECT_EQ(runtime.cache_epoch(), digest('e'));

  test_support::write_file(root / "summary.json", "{\"kind\": 3");
  auto corrupt = runtime.cached_summary(root, timings);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().message.rfind("invalid sql summary json at " + (root / "summary.json").string() + ": ", 0),
            0u)
      << corrupt.error().message;
  EXPECT_EQ(runtime.cache_epoch(), digest('e'));

  fs::remove(root / "summary.json");
  fs::create_directory(root / "summary.json");
  auto unreadable = runtime.cached_summary(root, timings);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message.rfind((root / "summary.json").string() + ": ", 0), 0u)
      << unreadable.error().message;
  fs::remove(root / "summary.json");

  fs::rename(root / "kept.json", root / "summary.json");
  Round back = round(root);
  EXPECT_TRUE(back.reused);
}

TEST(RuntimeConnection, MissingDatabaseFailsThenOpensOnceBuilt) {
  test_support::TempDir dir;
  fs::path root = dir.path / "art";
  fs::create_directories(root);
  SqlQueryRuntime runtime;
  SqlQueryTimingsReceipt timings;
  auto missing = runtime.connection(root, timings);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "sqlite error: unable to open database file");
  EXPECT_EQ(missing.error().kind, support::ErrorKind::invalid_data);
  EXPECT_FALSE(fs::exists(root / "code-index.sqlite"));

  IndexFixture fx(root);
  fx.write_summary();
  auto opened = runtime.connection(root, timings);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_FALSE(opened->reused);
}

// The daemon's case: one runtime across calls, and an index rebuilt into a
// new file while the runtime holds a connection to the old one.
TEST_F(RuntimeTest, SearchAcrossRebuildSeesTheNewIndex) {
  auto first = query::query_symbols_sql_with_runtime(root, "getUser", 10, runtime);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_EQ(first->result_count, 1u);
  auto second = query::query_symbols_sql_with_runtime(root, "getUser", 10, runtime);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->statement_cache.summary_cache_hit);
  EXPECT_TRUE(second->statement_cache.connection_reused);
  EXPECT_TRUE(second->statement_cache.artifact_hashes_cache_hit);

  fs::remove(root / "code-index.sqlite");
  IndexFixture rebuilt(root);
  rebuilt.symbol({.stable_key = "symbol:b.ts:getUser", .name = "getUser", .path = "b.ts"});
  rebuilt.write_summary({.source_epoch_hash = digest('3')});
  auto third = query::query_symbols_sql_with_runtime(root, "getUser", 10, runtime);
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_FALSE(third->statement_cache.summary_cache_hit);
  EXPECT_FALSE(third->statement_cache.connection_reused);
  ASSERT_EQ(third->result_count, 1u);
  EXPECT_EQ(third->results[0].stable_key, "symbol:b.ts:getUser");
  EXPECT_EQ(third->basis.freshness.source_epoch_hash, digest('3'));
}

// A summary marked by a writer that then committed a new graph and died
// before its own summary: answers name the epoch their rows come from,
// also when the commit lands after the runtime first read the stored epoch.
TEST_F(RuntimeTest, AnswersNameTheStoredEpochWhileTheSummaryLags) {
  fx.rewrite_summary([](sql_index::SqlSummary& s) {
    s.index_freshness = "stale";
    s.readiness_status = "stale";
  });
  auto before = query::query_symbols_sql_with_runtime(root, "getUser", 10, runtime);
  ASSERT_TRUE(before.ok()) << before.error().message;
  EXPECT_EQ(before->basis.freshness.source_epoch_hash, digest('e'));
  fx.exec("UPDATE source_epochs SET source_epoch_hash = '" + digest('7') + "'");
  auto after = query::query_symbols_sql_with_runtime(root, "getUser", 10, runtime);
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_TRUE(after->statement_cache.connection_reused);
  EXPECT_EQ(after->basis.freshness.source_epoch_hash, digest('7'));
  EXPECT_EQ(after->basis.freshness.index_freshness, "stale");
}

// A runtime between calls holds no read lock, also after a query that
// failed half-way through its rows, so the index can be written.
TEST_F(RuntimeTest, IdleRuntimeLetsTheIndexBeWritten) {
  ASSERT_TRUE(query::query_symbols_sql_with_runtime(root, "user", 10, runtime).ok());
  fx.exec("INSERT INTO artifact_metadata(key, value) VALUES ('probe', '1')");
  fx.exec("UPDATE nodes SET start_line = 'five' WHERE stable_key = 'file:src/user_service.ts'");
  ASSERT_FALSE(query::query_symbols_sql_with_runtime(root, "user", 10, runtime).ok());
  fx.exec("UPDATE artifact_metadata SET value = '2' WHERE key = 'probe'");
}

// summary.json read ahead (the repository check of a one-shot owner) is
// the read the query takes: moving the file away afterwards changes
// nothing, and the summary digest is that of the bytes read.
TEST_F(RuntimeTest, SummaryReadAheadIsTheQuerysOnlyRead) {
  auto hashed = sql_index::artifacts::hash_file(root / "summary.json");
  ASSERT_TRUE(hashed.ok());
  auto ahead = runtime.read_summary_ahead(root);
  ASSERT_TRUE(ahead.ok()) << ahead.error().message;
  fs::rename(root / "summary.json", root / "moved.json");
  Round r = round(root);
  EXPECT_FALSE(r.summary_hit);
  EXPECT_EQ(r.summary.source_epoch_hash, (*ahead)->source_epoch_hash);
  EXPECT_EQ(r.hashes.summary, *hashed);
  // Taken once: the next call reads the file, which is gone.
  SqlQueryTimingsReceipt timings;
  EXPECT_FALSE(runtime.cached_summary(root, timings).ok());
}

// A one-shot runtime reads a database with no side files as an immutable
// snapshot and leaves none behind; a writer that starts meanwhile leaves a
// log that the runtime sees, and a log with commits not yet in the main
// file sends the runtime to the shared open, which reads them.
struct SnapshotTest : RuntimeTest {
  fs::path database = root / "code-index.sqlite";
  bool side_files() const {
    return fs::exists(database.native() + "-wal") || fs::exists(database.native() + "-shm") ||
           fs::exists(database.native() + "-journal");
  }
  void SetUp() override {
    RuntimeTest::SetUp();
    // In write-ahead-log mode, as builds leave it, with the log folded in
    // and removed by the last connection's close.
    auto db = sql_index::Connection::open(database, sql_index::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL").ok());
    runtime.set_open_mode(query::ConnectionMode::snapshot);
  }
  std::vector<std::string> keys(const char* query, SqlQueryRuntime& with) {
    auto report = query::query_symbols_sql_with_runtime(root, query, 10, with);
    EXPECT_TRUE(report.ok()) << report.error().message;
    std::vector<std::string> out;
    if (report.ok()) {
      for (const auto& hit : report->results) out.push_back(hit.stable_key);
    }
    return out;
  }
};

TEST_F(SnapshotTest, ReadsWithoutCreatingSideFiles) {
  ASSERT_FALSE(side_files());
  SqlQueryRuntime shared;
  std::vector<std::string> expected = keys("user", shared);
  shared = SqlQueryRuntime();
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(database.native() + suffix);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(keys("user", runtime), expected);
  EXPECT_FALSE(side_files());
  EXPECT_TRUE(runtime.snapshot_intact());
}

TEST_F(SnapshotTest, WriterDuringTheReadIsSeen) {
  ASSERT_FALSE(keys("getUser", runtime).empty());
  ASSERT_TRUE(runtime.snapshot_intact());
  fx.exec("INSERT INTO artifact_metadata(key, value) VALUES ('probe', '1')");
  EXPECT_FALSE(runtime.snapshot_intact());
  // The log stays while the snapshot holds its lock.
  fx.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_FALSE(runtime.snapshot_intact());
}

TEST_F(SnapshotTest, CommitsStillInTheLogAreRead) {
  fx.symbol({.stable_key = "symbol:c.ts:loggedOnly", .name = "loggedOnly", .path = "c.ts"});
  ASSERT_TRUE(fs::exists(database.native() + "-wal"));
  EXPECT_EQ(keys("loggedOnly", runtime), std::vector<std::string>{"symbol:c.ts:loggedOnly"});
  EXPECT_TRUE(runtime.snapshot_intact());
}

TEST(StatementCache, KeepsAtMostItsCapacityAndReusesStatements) {
  test_support::TempDir dir;
  IndexFixture fx(dir.path / "art");
  auto db = query::open_read_only_index(fx.root());
  ASSERT_TRUE(db.ok()) << db.error().message;
  query::CachedConnection connection(std::move(db).value());
  auto first = connection.prepare_cached("SELECT 0");
  ASSERT_TRUE(first.ok());
  auto again = connection.prepare_cached("SELECT 0");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  const std::size_t cap = query::CachedConnection::kStatementCapacity;
  for (std::size_t i = 1; i <= cap + 10; ++i) {
    auto stmt = connection.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt.ok());
    auto row = (*stmt)->step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*stmt)->column_int64(0), static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(connection.cached_statements(), cap);
  // The most recent ones are still the same statements.
  auto last = connection.prepare_cached("SELECT " + std::to_string(cap + 10));
  auto last_again = connection.prepare_cached("SELECT " + std::to_string(cap + 10));
  EXPECT_EQ(*last, *last_again);
  auto bad = connection.prepare_cached("SELEC nothing");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message.rfind("sqlite error: ", 0), 0u);
}

TEST(Receipts, TimingsLeaveOutStagesThatDidNotRun) {
  SqlQueryTimingsReceipt t;
  t.summary_read_ms = 0.25;
  t.prefix_lookup_ms = 1.5;
  EXPECT_EQ(json::to_compact(query::to_json(t)),
            R"({"summaryReadMs":0.25,"dbOpenMs":0.0,"artifactHashesMs":0.0,"symbolLookupMs":0.0,)"
            R"("scoreSortMs":0.0,"prefixLookupMs":1.5})");
  EXPECT_EQ(json::to_compact(query::to_json(query::SqlQueryStatementCacheReceipt{})),
            R"({"connectionReused":false,"summaryCacheHit":false,"artifactHashesCacheHit":false,)"
            R"("prepareCached":true,"exactFastPath":false,"prefixRangeFastPath":false,)"
            R"("statementCacheScope":"per_connection"})");
}

TEST(Receipts, CountsAboveTheSignedRangeAreClamped) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(query::sql_count(0), 0);
  EXPECT_EQ(query::sql_count(10), 10);
  EXPECT_EQ(query::sql_count(static_cast<std::uint64_t>(kMax)), kMax);
  EXPECT_EQ(query::sql_count(std::uint64_t{1} << 63), kMax);
  EXPECT_EQ(query::sql_count(std::numeric_limits<std::uint64_t>::max()), kMax);
}

}  // namespace
