// PRAGMA profiles of a build's connection. Cold-fast trades durability for
// speed on a database nothing else can read yet; WAL keeps readers of an
// existing database working; low-memory keeps the footprint small. The
// finalize step restores WAL journaling, normal sync, normal locking and
// foreign keys once the bulk work is done.
#include "index_build/pragma_profiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "sql_index/kill_switch.h"
#include "support/env.h"
#include "support/text.h"

namespace index_build {

namespace {

constexpr const char* kColdFastBatch = R"sql(
PRAGMA locking_mode = EXCLUSIVE;
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
PRAGMA temp_store = MEMORY;
PRAGMA mmap_size = 0;
PRAGMA cache_size = -65536;
PRAGMA foreign_keys = OFF;
)sql";
constexpr const char* kLowMemoryBatch = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA temp_store = FILE;
PRAGMA mmap_size = 0;
PRAGMA cache_size = -32768;
PRAGMA wal_autocheckpoint = 256;
PRAGMA journal_size_limit = 67108864;
PRAGMA foreign_keys = OFF;
)sql";
// The same 64 MiB cache as cold-fast: a rebuild's cache of 200 MB held the
// peak resident size near 500 MB without a faster build.
constexpr const char* kWalTailBatch = R"sql(
PRAGMA temp_store = MEMORY;
PRAGMA cache_size = -65536;
)sql";
constexpr const char* kWalFinalizeBatch = R"sql(
PRAGMA foreign_keys = ON;
)sql";
constexpr const char* kFullFinalizeBatch = R"sql(
PRAGMA foreign_keys = ON;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA locking_mode = NORMAL;
)sql";

// The build's cache is 64 MiB of 4 KiB pages; the slots hold it and a few
// pages of the other connections a build opens.
constexpr std::size_t kBuildPageSize = 4096;
constexpr int kBuildPageSlots = 65536 / 4 + 512;

std::string env_or(std::string_view name, std::string_view fallback) {
  if (auto value = support::env_text(name)) return *value;
  return std::string(fallback);
}

}  // namespace

bool reserve_build_page_slots() {
  int header = 0;
  if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK || header <= 0) return false;
  const std::size_t slot = (kBuildPageSize + static_cast<std::size_t>(header) + 15) / 16 * 16;
  const std::size_t bytes = slot * kBuildPageSlots;
  void* slots = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (slots == MAP_FAILED) return false;
  // SQLite links every slot into its free list at once, so every page of
  // the mapping is touched before the build starts. In 2 MiB pages that is
  // a few dozen faults instead of 16,896; where the kernel has none to give,
  // the hint changes nothing.
  (void)::madvise(slots, bytes, MADV_HUGEPAGE);
  // Fails once SQLite is initialized (a daemon's or a test's earlier work).
  if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, slots, static_cast<int>(slot), kBuildPageSlots) != SQLITE_OK) {
    ::munmap(slots, bytes);
    return false;
  }
  // Initialized now, so that no later configuration replaces the slots.
  return sqlite3_initialize() == SQLITE_OK;
}

bool bulk_projection_enabled() {
  if (auto value = support::env_text("QUOR_SQL_BULK_PROJECTION"); value && *value == "0") return false;
  return sql_index::sql_enabled();
}

support::Status apply_bulk_build_pragmas(sql_index::Connection& connection, std::uint8_t profile) {
  if (!bulk_projection_enabled()) return {};
  if (profile == kProfileColdFast) return connection.exec(kColdFastBatch);
  if (profile == kProfileLowMemory) return connection.exec(kLowMemoryBatch);
  std::string journal = env_or("QUOR_SQL_JOURNAL_MODE", "wal");
  if (!journal.empty() && support::ascii_lower(journal) == "wal") {
    QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA journal_mode = WAL;)sql"));
  }
  std::string sync = env_or("QUOR_SQL_SYNCHRONOUS", "normal");
  if (!sync.empty()) {
    std::string lower = support::ascii_lower(sync);
    if (lower == "full") {
      QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA synchronous = FULL;)sql"));
    } else if (lower == "normal") {
      QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA synchronous = NORMAL;)sql"));
    } else if (lower == "off") {
      QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA synchronous = OFF;)sql"));
    }
  }
  return connection.exec(kWalTailBatch);
}

support::Status finalize_bulk_build_pragmas(sql_index::Connection& connection, std::uint8_t start_profile) {
  if (!bulk_projection_enabled()) return {};
  QUOR_TRY_STATUS(connection.exec(start_profile == kProfileWal ? kWalFinalizeBatch : kFullFinalizeBatch));
  return sql_index::exec_immediate(connection, R"sql(PRAGMA optimize;)sql");
}

// A CREATE INDEX sorts its keys in runs as large as the page cache. One run
// of a whole edge index is a linked list far beyond the CPU caches, and with
// the temporary store in memory the sorter keeps a single run whatever the
// cache; runs of 4 MiB in temporary files, merged, take about half the CPU.
namespace {

// Helper threads of the sorter when the indexes are built with the machine
// otherwise idle: each full run is sorted and written by a helper while the
// table scan goes on, and the runs are merged by several helpers. Up to 4:
// more only add merge levels.
int idle_sort_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : static_cast<int>(std::min(cores - 1, 4u));
}

// Runs `create` with small sort runs in files where the temporary store can
// change; with `only_in_files`, nothing runs where it cannot. With
// `sort_threads`, the sorter of those runs has that many helper threads.
// Whether `create` ran.
support::Result<bool> create_in_sort_runs(sql_index::Connection& connection,
                                          const std::function<support::Status()>& create, bool only_in_files,
                                          int sort_threads) {
  QUOR_TRY(std::int64_t cache, connection.query_int64(R"sql(PRAGMA cache_size)sql"));
  QUOR_TRY(std::int64_t temp_store, connection.query_int64(R"sql(PRAGMA temp_store)sql"));
  // Inside a transaction that already opened temporary tables the store
  // cannot change; the indexes are then built with the profile's settings.
  const bool in_files = connection.exec(R"sql(PRAGMA temp_store = FILE;)sql").ok();
  if (!in_files && only_in_files) return false;
  std::int64_t threads = 0;
  if (in_files) {
    QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA cache_size = -4096;)sql"));
    if (sort_threads > 0) {
      QUOR_TRY(threads, connection.query_int64(R"sql(PRAGMA threads)sql"));
      QUOR_TRY_STATUS(connection.exec("PRAGMA threads = " + std::to_string(sort_threads) + ";"));
    }
  }
  support::Status created = create();
  std::string restore = "PRAGMA temp_store = " + std::to_string(temp_store) +
                        "; PRAGMA cache_size = " + std::to_string(cache) + ";";
  if (in_files && sort_threads > 0) restore += " PRAGMA threads = " + std::to_string(threads) + ";";
  support::Status restored = connection.exec(restore);
  QUOR_TRY_STATUS(created);
  QUOR_TRY_STATUS(restored);
  return true;
}

}  // namespace

support::Status create_indexes_with_small_sort_runs(sql_index::Connection& connection,
                                                   const std::function<support::Status()>& create) {
  QUOR_TRY(bool ran, create_in_sort_runs(connection, create, false, idle_sort_threads()));
  (void)ran;
  return {};
}

support::Result<bool> create_indexes_in_small_file_sort_runs(sql_index::Connection& connection,
                                                             const std::function<support::Status()>& create) {
  return create_in_sort_runs(connection, create, true, 0);
}

support::Status reclaim_free_pages(sql_index::Connection& connection) {
  QUOR_TRY(std::int64_t pages, connection.query_int64(R"sql(PRAGMA page_count)sql"));
  QUOR_TRY(std::int64_t free_pages, connection.query_int64(R"sql(PRAGMA freelist_count)sql"));
  if (free_pages <= 1024 || free_pages * 50 <= pages) return {};
  // The copy goes to a file: in memory it would cost the database's size.
  QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA temp_store = FILE;)sql"));
  return connection.exec(R"sql(VACUUM;)sql");
}

std::uint8_t choose_start_profile(bool low_memory_start, bool no_cold_fast, bool database_existed) {
  if (low_memory_start) return kProfileLowMemory;
  if (no_cold_fast || database_existed) return kProfileWal;
  return kProfileColdFast;
}

BackgroundWriteback::~BackgroundWriteback() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<BackgroundWriteback> start_background_writeback(const std::filesystem::path& file) {
#ifdef SYNC_FILE_RANGE_WRITE
  auto writeback = std::make_unique<BackgroundWriteback>();
  writeback->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (writeback->fd < 0) return nullptr;
  BackgroundWriteback* w = writeback.get();
  try {
    w->thread = std::thread([w] {
      std::unique_lock<std::mutex> lock(w->mutex);
      while (!w->wake.wait_for(lock, std::chrono::milliseconds(250), [w] { return w->stopping; })) {
        lock.unlock();
        // Only starts the writes; a failure leaves them to the final sync.
        (void)::sync_file_range(w->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return writeback;
#else
  (void)file;
  return nullptr;
#endif
}

}  // namespace index_build
