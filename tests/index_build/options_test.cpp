#include "index_build/options.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "index_build/pragma_profiles.h"
#include "scoped_env.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace index_build {
namespace {

using index_build_test::ScopedEnv;

TEST(IndexOptions, TextConversionsAreExact) {
  // Several spellings may lead to one value, but `as_str` returns a single one:
  // `graph-project-only` is read and `edges-no-derived` is written.
  EXPECT_EQ(index_mode_from_cli_value("index-only"), SqlIndexMode::base_graph);
  EXPECT_EQ(as_str(*index_mode_from_cli_value("graph-project-only")), "edges-no-derived");
  EXPECT_EQ(derived_report_scope_from_cli_value("fact_graph"), SqlDerivedReportScope::fact_graph);
  EXPECT_EQ(as_str(SqlDerivedReportScope::fact_graph), "fact-graph");
  EXPECT_EQ(sqlite_hash_policy_from_cli_value("none"), SqliteHashPolicy::deferred);
  EXPECT_EQ(sqlite_hash_policy_from_cli_value("cheap"), SqliteHashPolicy::source_epoch_summary);
  EXPECT_EQ(sqlite_hash_policy_from_cli_value("full_sqlite"), SqliteHashPolicy::full);
  // The match is exact, so a capital letter or a blank on either side is refused instead of being
  // corrected.
  for (std::string_view bad : {"Full", " full", "full ", "", "FULL"}) {
    EXPECT_FALSE(index_mode_from_cli_value(bad)) << bad;
    EXPECT_FALSE(derived_report_scope_from_cli_value(bad)) << bad;
    EXPECT_FALSE(sqlite_hash_policy_from_cli_value(bad)) << bad;
  }
  // Takes the modes by number, 0 to 6, and checks that the text of each one leads back to it. A
  // mode added after these needs a higher bound to be included.
  for (int m = 0; m <= 6; ++m) {
    auto mode = static_cast<SqlIndexMode>(m);
    EXPECT_EQ(index_mode_from_cli_value(as_str(mode)), mode);
  }
}

TEST(IndexOptions, ScopeResolutionAndStepDown) {
  using S = SqlDerivedReportScope;
  // `mode_default` is resolved from the mode, while an explicit scope stands even where the mode's
  // own default differs, as with `base_graph` and `all`.
  EXPECT_EQ(resolve_derived_report_scope(SqlIndexMode::full, S::mode_default), S::all);
  EXPECT_EQ(resolve_derived_report_scope(SqlIndexMode::reports_only, S::mode_default), S::all);
  EXPECT_EQ(resolve_derived_report_scope(SqlIndexMode::base_graph, S::mode_default), S::none);
  EXPECT_EQ(resolve_derived_report_scope(SqlIndexMode::base_graph, S::all), S::all);
  EXPECT_EQ(resolve_derived_report_scope(SqlIndexMode::parse_only, S::lightweight), S::lightweight);
  // Each step gives up one level of reports. `none` steps to itself, so repeated steps settle
  // there.
  EXPECT_EQ(step_down(S::all), S::fact_graph);
  EXPECT_EQ(step_down(S::fact_graph), S::lightweight);
  EXPECT_EQ(step_down(S::lightweight), S::none);
  EXPECT_EQ(step_down(S::none), S::none);
}

TEST(IndexOptions, CallerDefaults) {
  SqlIndexOptions cli;
  EXPECT_EQ(cli.mode, SqlIndexMode::base_graph);
  EXPECT_EQ(cli.sqlite_hash_policy, SqliteHashPolicy::source_epoch_summary);
  EXPECT_TRUE(cli.bulk_load_indexes_after_insert && cli.defer_edge_ranks && cli.defer_symbol_terms);
  EXPECT_FALSE(cli.write_snapshot || cli.no_cold_fast);

  // Both variables are set, but a reindex takes up only the memory budget, 64 * 1024 = 65,536 KB.
  // The snapshot switch leaves `write_snapshot` false.
  ScopedEnv env{{"QUOR_SQL_INDEX_MEMORY_BUDGET_MB", "64"}, {"QUOR_SQL_INDEX_WRITE_SNAPSHOT", "1"}};
  SqlIndexOptions re = reindex_options();
  EXPECT_EQ(re.mode, SqlIndexMode::full);
  EXPECT_EQ(re.sqlite_hash_policy, SqliteHashPolicy::full);
  EXPECT_FALSE(re.write_snapshot);
  EXPECT_EQ(re.memory.budget_kb, 65536u);

  // The budget variable is still set at this point, and workspace members do not pick it up.
  SqlIndexOptions structure = workspace_member_options("structure_only");
  EXPECT_EQ(structure.mode, SqlIndexMode::base_graph);
  EXPECT_FALSE(structure.defer_edge_ranks);
  EXPECT_TRUE(structure.defer_symbol_terms);
  EXPECT_TRUE(structure.no_cold_fast);
  EXPECT_FALSE(structure.memory.budget_kb);
  EXPECT_EQ(workspace_member_options("path_only").mode, SqlIndexMode::files_nodes_only);
  // An unknown level is not an error; it gets the same mode as `path_only`.
  EXPECT_EQ(workspace_member_options("bogus").mode, SqlIndexMode::files_nodes_only);
  EXPECT_FALSE(workspace_member_options("full").defer_symbol_terms);
}

std::string pragma_text(sql_index::Connection& c, const char* name) {
  return c.query_optional_text(std::string("PRAGMA ") + name)->value_or("");
}

TEST(PragmaProfiles, ProfilesFinalizeAndSwitches) {
  // The first two are cleared so that the surrounding environment cannot switch the profiles off.
  // The other two override the profile, and their letter case does not matter.
  ScopedEnv env{{"QUOR_SQL_BULK_PROJECTION", std::nullopt},
                {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt},
                {"QUOR_SQL_JOURNAL_MODE", "WAL"},
                {"QUOR_SQL_SYNCHRONOUS", "Off"}};

  test_support::TempDir temp;
  const std::filesystem::path& dir = temp.path;
  auto db = sql_index::Connection::open(dir / "a.sqlite", sql_index::OpenMode::create);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(apply_bulk_build_pragmas(*db, kProfileWal).ok());
  EXPECT_EQ(pragma_text(*db, "journal_mode"), "wal");
  EXPECT_EQ(pragma_text(*db, "synchronous"), "0");
  // SQLite reads a negative cache size as KiB, not pages, so this is 64 MiB and the low-memory
  // profile's value below is 32 MiB. The 0 above is `synchronous` OFF.
  EXPECT_EQ(pragma_text(*db, "cache_size"), "-65536");
  ASSERT_TRUE(apply_bulk_build_pragmas(*db, kProfileLowMemory).ok());
  EXPECT_EQ(pragma_text(*db, "cache_size"), "-32768");
  EXPECT_EQ(pragma_text(*db, "wal_autocheckpoint"), "256");
  ASSERT_TRUE(finalize_bulk_build_pragmas(*db, kProfileWal).ok());
  EXPECT_EQ(pragma_text(*db, "foreign_keys"), "1");

  // `extra` is not taken over as an override and 7 is no named profile. The call still succeeds,
  // and `synchronous` still reads 2, the FULL set by hand just before.
  env.set("QUOR_SQL_SYNCHRONOUS", "extra");
  ASSERT_TRUE(db->exec("PRAGMA synchronous = FULL").ok());
  ASSERT_TRUE(apply_bulk_build_pragmas(*db, 7).ok());
  EXPECT_EQ(pragma_text(*db, "synchronous"), "2");

  // The cold-fast profile needs a file of its own: it runs without a journal and under an
  // exclusive lock, which suits a database nobody reads yet. The journal is off although the
  // environment still asks for WAL, and finalizing brings WAL and normal locking back.
  auto fresh = sql_index::Connection::open(dir / "b.sqlite", sql_index::OpenMode::create);
  ASSERT_TRUE(apply_bulk_build_pragmas(*fresh, kProfileColdFast).ok());
  EXPECT_EQ(pragma_text(*fresh, "journal_mode"), "off");
  EXPECT_EQ(pragma_text(*fresh, "locking_mode"), "exclusive");
  ASSERT_TRUE(finalize_bulk_build_pragmas(*fresh, kProfileColdFast).ok());
  EXPECT_EQ(pragma_text(*fresh, "journal_mode"), "wal");
  EXPECT_EQ(pragma_text(*fresh, "locking_mode"), "normal");

  // With the switch at 0 both calls succeed without touching the connection, so the journal mode
  // is still SQLite's default, `delete`.
  env.set("QUOR_SQL_BULK_PROJECTION", "0");
  EXPECT_FALSE(bulk_projection_enabled());
  auto untouched = sql_index::Connection::open(dir / "c.sqlite", sql_index::OpenMode::create);
  ASSERT_TRUE(apply_bulk_build_pragmas(*untouched, kProfileColdFast).ok());
  ASSERT_TRUE(finalize_bulk_build_pragmas(*untouched, kProfileColdFast).ok());
  EXPECT_EQ(pragma_text(*untouched, "journal_mode"), "delete");
}

// The index batch runs with small sort runs in temporary files, sorted by
// helper threads, falls back to the profile's settings where a transaction
// holds temporary tables, and leaves the profile's cache, store and thread
// count behind whatever the batch returns.
TEST(PragmaProfiles, IndexBatchSortSettingsAreRestored) {
  struct Case {
    const char* name;
    bool temp_table_open;
    bool batch_fails;
    const char* store_inside;
    const char* cache_inside;
    bool helpers_inside;
  };
  // `hardware_concurrency` may return 0 when the count is unknown, and that is treated like a
  // single core: no helper threads are expected.
  const bool cores_to_spare = std::thread::hardware_concurrency() > 1;
  // A `temp_store` of 1 means files and 2 means memory, and -4096 is a 4 MiB cache. In the second
  // case the store cannot change, so the batch sees the profile's own values and no helpers.
  const Case cases[] = {
      {"plain", false, false, "1", "-4096", cores_to_spare},
      {"temporary table open", true, false, "2", "-65536", false},
      {"failing batch", false, true, "1", "-4096", cores_to_spare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir temp;
    auto db = sql_index::Connection::open(temp.path / "a.sqlite", sql_index::OpenMode::create);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(apply_bulk_build_pragmas(*db, kProfileColdFast).ok());
    // 7919 shares no factor with 5000, so the keys are the numbers 0 to 4999, each once but out of
    // order: 2919, 838 and so on. The index build has to sort them, and the unique index can still
    // succeed.
    ASSERT_TRUE(db->exec("CREATE TABLE t(k TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 5000) INSERT INTO t SELECT printf('%08d', (i * 7919) % 5000) FROM n;")
                    .ok());
    auto transaction = sql_index::Transaction::begin(*db, sql_index::TransactionKind::immediate);
    ASSERT_TRUE(transaction.ok());
    // Creating the table opens the temporary database inside the transaction, after which SQLite
    // refuses to change `temp_store`.
    if (c.temp_table_open) ASSERT_TRUE(db->exec("CREATE TEMP TABLE scratch(x)").ok());
    std::string store_inside;
    std::string cache_inside;
    std::string threads_inside;
    // The settings are read inside the batch, since they are put back by the time the call
    // returns.
    support::Status status = create_indexes_with_small_sort_runs(*db, [&]() -> support::Status {
      store_inside = pragma_text(*db, "temp_store");
      cache_inside = pragma_text(*db, "cache_size");
      threads_inside = pragma_text(*db, "threads");
      // The failing batch names a missing table, so the error arises after the settings have been
      // changed. This is the path where restoring them is easiest to lose.
      return db->exec(c.batch_fails ? "CREATE INDEX t_k ON missing(k)" : "CREATE UNIQUE INDEX t_k ON t(k)");
    });
    EXPECT_EQ(status.ok(), !c.batch_fails);
    EXPECT_EQ(store_inside, c.store_inside);
    EXPECT_EQ(cache_inside, c.cache_inside);
    // The number of threads depends on the machine, so only zero or not zero is compared.
    EXPECT_EQ(threads_inside != "0", c.helpers_inside) << threads_inside;
    EXPECT_EQ(pragma_text(*db, "temp_store"), "2");
    EXPECT_EQ(pragma_text(*db, "cache_size"), "-65536");
    EXPECT_EQ(pragma_text(*db, "threads"), "0");
    // A failed batch leaves the transaction open and usable; rolling it back or committing it
    // stays with the caller.
    ASSERT_TRUE(transaction->commit().ok());
    EXPECT_EQ(*db->query_int64("SELECT count(*) FROM sqlite_master WHERE name = 't_k'"), c.batch_fails ? 0 : 1);
    // `INDEXED BY` makes the query fail unless it can use `t_k`, so the count comes from the new
    // index and not from a scan of the table.
    if (!c.batch_fails) EXPECT_EQ(*db->query_int64("SELECT count(DISTINCT k) FROM t INDEXED BY t_k"), 5000);
  }
}

// The variant for indexes built beside other work runs the batch only where
// the sort runs can go to files, and says whether it ran; either way the
// profile's cache and store stay.
TEST(PragmaProfiles, IndexBatchInFileSortRunsRunsOnlyWhereTheStoreCanChange) {
  for (bool temp_table_open : {false, true}) {
    SCOPED_TRACE(temp_table_open ? "temporary table open" : "plain");
    test_support::TempDir temp;
    auto db = sql_index::Connection::open(temp.path / "a.sqlite", sql_index::OpenMode::create);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(apply_bulk_build_pragmas(*db, kProfileColdFast).ok());
    ASSERT_TRUE(db->exec("CREATE TABLE t(k TEXT); INSERT INTO t VALUES ('b'), ('a');").ok());
    auto transaction = sql_index::Transaction::begin(*db, sql_index::TransactionKind::immediate);
    ASSERT_TRUE(transaction.ok());
    if (temp_table_open) ASSERT_TRUE(db->exec("CREATE TEMP TABLE scratch(x)").ok());
    // The marker tells a batch that never ran from one that read an empty setting.
    std::string store_inside = "<not run>";
    std::string threads_inside = "<not run>";
    auto ran = create_indexes_in_small_file_sort_runs(*db, [&]() -> support::Status {
      store_inside = pragma_text(*db, "temp_store");
      threads_inside = pragma_text(*db, "threads");
      return db->exec("CREATE UNIQUE INDEX t_k ON t(k)");
    });
    ASSERT_TRUE(ran.ok());
    // A skipped batch is a success holding false, so a caller must look at the value as well as
    // the status: after false the index does not exist yet.
    EXPECT_EQ(*ran, !temp_table_open);
    EXPECT_EQ(store_inside, temp_table_open ? "<not run>" : "1");
    // Beside other work the sort keeps to the calling thread.
    EXPECT_EQ(threads_inside, temp_table_open ? "<not run>" : "0");
    EXPECT_EQ(pragma_text(*db, "temp_store"), "2");
    EXPECT_EQ(pragma_text(*db, "cache_size"), "-65536");
    ASSERT_TRUE(transaction->commit().ok());
    EXPECT_EQ(*db->query_int64("SELECT count(*) FROM sqlite_master WHERE name = 't_k'"), temp_table_open ? 0 : 1);
  }
}

// The write-back of a new database runs only on a file that exists; while
// it runs the cold-fast connection goes on writing, and the file reads back
// whole once it has stopped.
TEST(PragmaProfiles, BackgroundWritebackLeavesTheDatabaseWhole) {
  test_support::TempDir temp;
  // A missing file gives a null pointer, not an error, and must not be created by the attempt.
  EXPECT_EQ(start_background_writeback(temp.path / "missing.sqlite"), nullptr);
  const std::filesystem::path file = temp.path / "a.sqlite";
  {
    auto db = sql_index::Connection::open(file, sql_index::OpenMode::create);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(apply_bulk_build_pragmas(*db, kProfileColdFast).ok());
    ASSERT_TRUE(db->exec("CREATE TABLE t(i INTEGER PRIMARY KEY, v TEXT)").ok());
    // Started only once the profile is set and the first table written, so the file is there to be
    // opened.
    std::unique_ptr<BackgroundWriteback> writeback = start_background_writeback(file);
#ifdef SYNC_FILE_RANGE_WRITE
    // The write-back depends on this Linux call. Where the macro is not defined a null pointer is
    // accepted, and the rest of the test runs without it.
    ASSERT_NE(writeback, nullptr);
#endif
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                           "INSERT INTO t(v) SELECT printf('%0200d', i) FROM n")
                      .ok());
      // Long enough for the write-back to pass over the file in between.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The write-back is stopped before finalizing, while the connection is still open. On a null
    // pointer the reset does nothing.
    writeback.reset();
    ASSERT_TRUE(finalize_bulk_build_pragmas(*db, kProfileColdFast).ok());
  }
  auto reopened = sql_index::Connection::open(file, sql_index::OpenMode::read_only);
  ASSERT_TRUE(reopened.ok());
  // The block above has closed the writing connection, so these checks read the file afresh. The
  // count must be 3 rounds of 20,000 rows, each still at its full 200 characters.
  EXPECT_EQ(pragma_text(*reopened, "integrity_check"), "ok");
  EXPECT_EQ(*reopened->query_int64("SELECT count(*) FROM t WHERE length(v) = 200"), 60000);
}

// In a process of its own, before SQLite starts: the build's pages come
// from the slots, rows and an index built with the small cache read back
// whole, and once SQLite runs the slots can no longer be set.
[[noreturn]] void fail_child(const std::string& what) {
  // Standard error is unbuffered, so the message gets out although `_Exit` flushes nothing and
  // runs no destructors. The parent sees exit code 1 instead of the expected 0.
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(1);
}

void build_pages_come_from_the_slots(const std::filesystem::path& path) {
  // This must come before any other use of SQLite in the process, because SQLite accepts a page
  // cache buffer only until it is initialized.
  if (!reserve_build_page_slots()) fail_child("slots not set before SQLite started");
  {
    auto db = sql_index::Connection::open(path, sql_index::OpenMode::create);
    if (!db.ok()) fail_child(db.error().message);
    if (!apply_bulk_build_pragmas(*db, kProfileColdFast).ok()) fail_child("pragmas");
    // Again a shuffle without repeats: the keys are 0 to 19,999, padded to 300 digits, which makes
    // about 6 MB of rows.
    if (!db->exec("BEGIN; CREATE TABLE t(k TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                  "WHERE i < 20000) INSERT INTO t SELECT printf('%0300d', (i * 7919) % 20000) FROM n;")
             .ok()) {
      fail_child("insert");
    }
    if (!create_indexes_with_small_sort_runs(*db, [&] { return db->exec("CREATE UNIQUE INDEX t_k ON t(k)"); }).ok()) {
      fail_child("index");
    }
    if (!db->exec("COMMIT").ok()) fail_child("commit");
  }
  // The first connection is closed by now, so the rows are read from the file and not from its
  // cache.
  auto db = sql_index::Connection::open(path, sql_index::OpenMode::read_only);
  if (!db.ok()) fail_child(db.error().message);
  auto distinct = db->query_int64("SELECT count(DISTINCT k) FROM t INDEXED BY t_k");
  if (!distinct.ok() || *distinct != 20000) fail_child("rows lost");
  auto sum = db->query_int64("SELECT sum(CAST(k AS INTEGER)) FROM t");
  // The numbers 0 to 19,999 add up to 199,990,000. The sum reads the table, where the count above
  // reads the index, so damage to either one shows.
  if (!sum.ok() || *sum != 19999LL * 20000 / 2) fail_child("rows changed");
  int used = 0, most_used = 0;
  // The high-water mark is what counts, since most slots may be free again once the building
  // connection has closed.
  sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &used, &most_used, 0);
  // 6 MB of rows: well over a thousand pages held at once.
  if (most_used < 1000) fail_child("slots used: " + std::to_string(most_used));
  if (reserve_build_page_slots()) fail_child("slots set again while SQLite runs");
  std::_Exit(0);
}

TEST(PragmaProfiles, BuildPagesComeFromSlotsSetBeforeSQLiteStarts) {
  // The threadsafe style starts the test program again for the child. A plain fork would inherit a
  // SQLite that earlier tests had already started, and setting the slots would fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's child runs this body again and leaves by _Exit, past
  // every destructor: it takes the parent's folder from the environment, so
  // that only the parent makes one and removes it.
  std::optional<test_support::TempDir> temp;
  std::filesystem::path dir;
  if (const char* given = std::getenv("QUOR_TEST_BUILD_PAGE_SLOTS_DIR")) {
    dir = given;
  } else {
    temp.emplace();
    dir = temp->path;
    ::setenv("QUOR_TEST_BUILD_PAGE_SLOTS_DIR", dir.c_str(), 1);
  }
  // The folder variable is set before this line so that the child inherits it, and removed
  // afterwards. Exit code 0 is reached only at the end of the child's function, after every check
  // has passed.
  EXPECT_EXIT(build_pages_come_from_the_slots(dir / "a.sqlite"), ::testing::ExitedWithCode(0), "");
  ::unsetenv("QUOR_TEST_BUILD_PAGE_SLOTS_DIR");
}

TEST(PragmaProfiles, StartProfileChoice) {
  // The first flag alone leads to the low-memory profile, the second or the third alone to WAL.
  // With none set the build starts cold-fast, the profile without a journal.
  EXPECT_EQ(choose_start_profile(true, false, false), kProfileLowMemory);
  EXPECT_EQ(choose_start_profile(false, true, false), kProfileWal);
  EXPECT_EQ(choose_start_profile(false, false, true), kProfileWal);
  EXPECT_EQ(choose_start_profile(false, false, false), kProfileColdFast);
}

}  // namespace
}  // namespace index_build
