// The connection settings of a build: cold-fast for a new database, WAL for
// an existing one, low-memory under memory pressure, and the finalize step
// that turns the durable settings back on. Both steps do nothing unless bulk
// projection is on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

inline constexpr std::uint8_t kProfileColdFast = 0;
inline constexpr std::uint8_t kProfileWal = 1;
inline constexpr std::uint8_t kProfileLowMemory = 2;

// Before SQLite starts in a build's process: its page caches take 4 KiB
// pages from slots set aside once, instead of a malloc and a free for each
// page that comes and goes. False, and nothing changed, once SQLite is
// running or the memory cannot be had.
bool reserve_build_page_slots();

// Off when QUOR_SQL_BULK_PROJECTION is exactly "0"; else the kill-switch
// state. Read at every call.
bool bulk_projection_enabled();

// Any profile other than 0 and 2 is the WAL profile.
support::Status apply_bulk_build_pragmas(sql_index::Connection& connection, std::uint8_t profile);
support::Status finalize_bulk_build_pragmas(sql_index::Connection& connection, std::uint8_t start_profile);

// Runs `create` (a batch of CREATE INDEX) with the sorter's runs small and
// in temporary files, sorted and merged by helper threads (the caller has
// the cores to itself), then restores the cache size, the temporary store
// and the thread count, whether or not `create` succeeded; `create`'s
// failure comes first.
support::Status create_indexes_with_small_sort_runs(sql_index::Connection& connection,
                                                   const std::function<support::Status()>& create);
// The same, but only where the temporary store can be switched to files
// (not inside a transaction that already opened temporary tables, where
// the sorter would keep whole indexes in memory), and without helper
// threads (the cores are busy with the work beside): whether `create` ran.
support::Result<bool> create_indexes_in_small_file_sort_runs(sql_index::Connection& connection,
                                                             const std::function<support::Status()>& create);

// Rewrites the database without its free pages (VACUUM, with the copy in a
// temporary file) when they are more than 2% of the file and more than 1024
// pages; otherwise does nothing. Outside any transaction.
support::Status reclaim_free_pages(sql_index::Connection& connection);

// The start profile: low-memory when the guard asks for it, else WAL with
// `no_cold_fast` or an existing file, else cold-fast.
std::uint8_t choose_start_profile(bool low_memory_start, bool no_cold_fast, bool database_existed);

// The kernel's write-back of a file's dirty pages, started every few hundred
// milliseconds on a thread of its own while a build writes the file without
// syncing it: the sync that ends the build then finds most pages on disk
// already. Stopped and joined when destroyed.
struct BackgroundWriteback {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
  BackgroundWriteback() = default;
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;
  ~BackgroundWriteback();
};

// Null when the file cannot be opened, no thread can be started, or the
// system has no such write-back.
std::unique_ptr<BackgroundWriteback> start_background_writeback(const std::filesystem::path& file);

}  // namespace index_build
