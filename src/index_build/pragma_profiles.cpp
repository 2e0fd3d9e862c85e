// PRAGMA profiles of a build's connection. Cold-fast trades durability for
// speed on a database nothing else can read yet; WAL keeps readers of an
// existing database working; low-memory keeps the footprint small. The
// finalize step restores WAL journaling, normal sync, normal locking and
// foreign keys once the bulk work is done.
#include "index_build/pragma_profiles.h"

#include "sql_index/kill_switch.h"
#include "support/env.h"
#include "support/text.h"

namespace index_build {

namespace {

constexpr const char* kColdFastBatch =
    "\nPRAGMA locking_mode = EXCLUSIVE;\nPRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n"
    "PRAGMA temp_store = MEMORY;\nPRAGMA mmap_size = 0;\nPRAGMA cache_size = -65536;\n"
    "PRAGMA foreign_keys = OFF;\n";
constexpr const char* kLowMemoryBatch =
    "\nPRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\nPRAGMA temp_store = FILE;\n"
    "PRAGMA mmap_size = 0;\nPRAGMA cache_size = -32768;\nPRAGMA wal_autocheckpoint = 256;\n"
    "PRAGMA journal_size_limit = 67108864;\nPRAGMA foreign_keys = OFF;\n";
constexpr const char* kWalTailBatch = "\nPRAGMA temp_store = MEMORY;\nPRAGMA cache_size = -200000;\n";
constexpr const char* kWalFinalizeBatch = "\nPRAGMA foreign_keys = ON;\n";
constexpr const char* kFullFinalizeBatch =
    "\nPRAGMA foreign_keys = ON;\nPRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n"
    "PRAGMA locking_mode = NORMAL;\n";

std::string env_or(std::string_view name, std::string_view fallback) {
  if (auto value = support::env_text(name)) return *value;
  return std::string(fallback);
}

}  // namespace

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
    QUOR_TRY_STATUS(connection.exec("PRAGMA journal_mode = WAL;"));
  }
  std::string sync = env_or("QUOR_SQL_SYNCHRONOUS", "normal");
  if (!sync.empty()) {
    std::string lower = support::ascii_lower(sync);
    if (lower == "full") {
      QUOR_TRY_STATUS(connection.exec("PRAGMA synchronous = FULL;"));
    } else if (lower == "normal") {
      QUOR_TRY_STATUS(connection.exec("PRAGMA synchronous = NORMAL;"));
    } else if (lower == "off") {
      QUOR_TRY_STATUS(connection.exec("PRAGMA synchronous = OFF;"));
    }
  }
  return connection.exec(kWalTailBatch);
}

support::Status finalize_bulk_build_pragmas(sql_index::Connection& connection, std::uint8_t start_profile) {
  if (!bulk_projection_enabled()) return {};
  QUOR_TRY_STATUS(connection.exec(start_profile == kProfileWal ? kWalFinalizeBatch : kFullFinalizeBatch));
  return sql_index::exec_immediate(connection, "PRAGMA optimize;");
}

support::Status reclaim_free_pages(sql_index::Connection& connection) {
  QUOR_TRY(std::int64_t pages, connection.query_int64("PRAGMA page_count"));
  QUOR_TRY(std::int64_t free_pages, connection.query_int64("PRAGMA freelist_count"));
  if (free_pages <= 1024 || free_pages * 50 <= pages) return {};
  // The copy goes to a file: in memory it would cost the database's size.
  QUOR_TRY_STATUS(connection.exec("PRAGMA temp_store = FILE;"));
  return connection.exec("VACUUM;");
}

std::uint8_t choose_start_profile(bool low_memory_start, bool no_cold_fast, bool database_existed) {
  if (low_memory_start) return kProfileLowMemory;
  if (no_cold_fast || database_existed) return kProfileWal;
  return kProfileColdFast;
}

}  // namespace index_build
