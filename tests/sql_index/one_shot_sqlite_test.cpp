// SQLite on the one-thread allocator: every size class and the blocks
// beyond them keep their bytes through growth and reuse, and a database
// written and read through it holds what was put in. SQLite's set-up is
// process-wide, so each case runs in a fresh child process.
#include "sql_index/one_shot_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"

namespace {

[[noreturn]] void fail_child(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void fill(void* p, std::size_t n, unsigned seed) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed * 131 + i * 7);
}

bool holds(const void* p, std::size_t n, unsigned seed) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != static_cast<unsigned char>(seed * 131 + i * 7)) return false;
  return true;
}

// Sizes on both sides of every class edge: 16-byte steps up to 512, eight
// steps per doubling up to 64 KB, and beyond.
std::vector<int> edge_sizes() {
  std::vector<int> sizes{1, 2, 7, 8, 9};
  for (int edge = 16; edge <= 512; edge += 16) sizes.insert(sizes.end(), {edge - 9, edge - 8, edge - 7});
  for (int power = 512; power < 65536; power *= 2)
    for (int step = 1; step <= 8; ++step) {
      const int edge = power + step * (power / 8);
      sizes.insert(sizes.end(), {edge - 9, edge - 8, edge - 7});
    }
  sizes.insert(sizes.end(), {70000, 1 << 20});
  return sizes;
}

void allocator_keeps_bytes() {
  if (!sql_index::tune_sqlite_for_one_thread()) fail_child("not set up in a fresh process");
  if (sqlite3_initialize() != SQLITE_OK) fail_child("initialize failed");
  const std::vector<int> sizes = edge_sizes();
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    void* p = sqlite3_malloc(sizes[i]);
    if (p == nullptr) fail_child("no block of " + std::to_string(sizes[i]));
    if (reinterpret_cast<std::uintptr_t>(p) % 8 != 0) fail_child("unaligned block of " + std::to_string(sizes[i]));
    if (sqlite3_msize(p) < static_cast<sqlite3_uint64>(sizes[i])) fail_child("short block");
    fill(p, sizes[i], static_cast<unsigned>(i));
    blocks.push_back(p);
  }
  // Every other block freed and taken again by blocks of other sizes; the
  // rest grown (moved or not) and shrunk.
  for (std::size_t i = 0; i < blocks.size(); i += 2) sqlite3_free(blocks[i]);
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    blocks[i] = sqlite3_malloc(sizes[blocks.size() - 1 - i]);
    fill(blocks[i], sizes[blocks.size() - 1 - i], static_cast<unsigned>(i) + 1000);
  }
  for (std::size_t i = 1; i < blocks.size(); i += 2) {
    if (!holds(blocks[i], sizes[i], static_cast<unsigned>(i))) fail_child("bytes lost before growth");
    void* grown = sqlite3_realloc(blocks[i], sizes[i] * 3 + 5);
    if (grown == nullptr || !holds(grown, sizes[i], static_cast<unsigned>(i))) fail_child("bytes lost in growth");
    void* shrunk = sqlite3_realloc(grown, sizes[i] / 2 + 1);
    if (shrunk == nullptr || !holds(shrunk, sizes[i] / 2 + 1, static_cast<unsigned>(i))) {
      fail_child("bytes lost in shrinking");
    }
    blocks[i] = shrunk;
  }
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    if (!holds(blocks[i], sizes[blocks.size() - 1 - i], static_cast<unsigned>(i) + 1000)) {
      fail_child("reused block lost its bytes");
    }
  }
  for (void* p : blocks) sqlite3_free(p);
  std::_Exit(0);
}

void database_reads_back() {
  if (!sql_index::tune_sqlite_for_one_thread()) fail_child("not set up in a fresh process");
  auto opened = sql_index::Connection::open(":memory:", sql_index::OpenMode::create);
  if (!opened.ok()) fail_child(opened.error().message);
  sql_index::Connection db = std::move(opened).value();
  // SQLite is in use now: a later call changes nothing.
  if (sql_index::tune_sqlite_for_one_thread()) fail_child("set up again while in use");
  if (!db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB); CREATE INDEX t_v ON t(v)").ok()) {
    fail_child("schema");
  }
  const std::vector<int> sizes = edge_sizes();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string value(static_cast<std::size_t>(sizes[i]), '\0');
    fill(value.data(), value.size(), static_cast<unsigned>(i));
    auto inserted = db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", static_cast<std::int64_t>(i),
                               sql_index::Blob{value});
    if (!inserted.ok()) fail_child(inserted.error().message);
  }
  auto read = db.prepare("SELECT k, v FROM t ORDER BY v");
  if (!read.ok()) fail_child(read.error().message);
  std::size_t rows = 0;
  for (;;) {
    auto row = read->step();
    if (!row.ok()) fail_child(row.error().message);
    if (!*row) break;
    const auto k = static_cast<std::size_t>(read->column_int64(0));
    const std::string v = read->column_blob(1);
    if (k >= sizes.size() || v.size() != static_cast<std::size_t>(sizes[k]) ||
        !holds(v.data(), v.size(), static_cast<unsigned>(k))) {
      fail_child("row " + std::to_string(k) + " changed");
    }
    ++rows;
  }
  if (rows != sizes.size()) fail_child("rows lost");
  std::_Exit(0);
}

// A file of many more pages than the page cache has slots, read through
// an index and in full: SQLite recycles the slots and every row reads back.
void large_file_reads_back_through_few_slots(const std::string& path) {
  if (!sql_index::tune_sqlite_for_one_thread()) fail_child("not set up in a fresh process");
  constexpr int kRows = 3000;
  {
    auto created = sql_index::Connection::open(path, sql_index::OpenMode::create);
    if (!created.ok()) fail_child(created.error().message);
    sql_index::Connection db = std::move(created).value();
    if (!db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v); BEGIN").ok()) {
      fail_child("schema");
    }
    for (int k = 0; k < kRows; ++k) {
      std::string value(400, static_cast<char>('a' + k % 26));
      value += std::to_string(k);
      if (!db.execute("INSERT INTO t (k, v) VALUES (?1, ?2)", static_cast<std::int64_t>(k), value).ok()) {
        fail_child("insert");
      }
    }
    if (!db.exec("COMMIT").ok()) fail_child("commit");
  }
  auto opened = sql_index::Connection::open(path, sql_index::OpenMode::read_only);
  if (!opened.ok()) fail_child(opened.error().message);
  sql_index::Connection db = std::move(opened).value();
  for (const char* sql : {"SELECT k, v FROM t ORDER BY v", "SELECT k, v FROM t ORDER BY k DESC"}) {
    auto read = db.prepare(sql);
    if (!read.ok()) fail_child(read.error().message);
    std::vector<bool> seen(kRows, false);
    for (;;) {
      auto row = read->step();
      if (!row.ok()) fail_child(row.error().message);
      if (!*row) break;
      const auto k = read->column_int64(0);
      const std::string v = read->column_text(1);
      if (k < 0 || k >= kRows || seen[k] || v != std::string(400, static_cast<char>('a' + k % 26)) + std::to_string(k)) {
        fail_child(std::string(sql) + ": row " + std::to_string(k) + " changed or repeated");
      }
      seen[k] = true;
    }
    for (bool s : seen)
      if (!s) fail_child(std::string(sql) + ": rows lost");
  }
  // The pages came from the few slots, taken again and again: none from the
  // heap once the slots were full.
  int used = 0, most_used = 0, overflow = 0, most_overflow = 0;
  sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &used, &most_used, 0);
  sqlite3_status(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &most_overflow, 0);
  if (most_used <= 0) fail_child("the page cache's slots were never used");
  if (most_overflow > 0) fail_child("pages taken from the heap: " + std::to_string(most_overflow) + " bytes");
  std::_Exit(0);
}

TEST(OneShotSqlite, LargeFileReadsBackThroughAFewRecycledPageSlots) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's child runs this body again in a process of its own; it
  // takes the parent's path from the environment, so that the parent's
  // remove below deletes the one file both used.
  const char* given = std::getenv("QUOR_TEST_ONE_SHOT_LARGE_FILE");
  const std::string path =
      given ? std::string(given)
            : ::testing::TempDir() + "one_shot_sqlite_large_" + std::to_string(::getpid()) + ".sqlite";
  ::setenv("QUOR_TEST_ONE_SHOT_LARGE_FILE", path.c_str(), 1);
  std::remove(path.c_str());
  EXPECT_EXIT(large_file_reads_back_through_few_slots(path), ::testing::ExitedWithCode(0), "");
  std::remove(path.c_str());
  ::unsetenv("QUOR_TEST_ONE_SHOT_LARGE_FILE");
}

TEST(OneShotSqlite, AllocatorKeepsBytesAcrossClassesGrowthAndReuse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocator_keeps_bytes(), ::testing::ExitedWithCode(0), "");
}

TEST(OneShotSqlite, DatabaseReadsBackWhatWasWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(database_reads_back(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
