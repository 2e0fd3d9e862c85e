// The query cache of one owner: for one artifact root, the parsed
// summary.json, its source epoch, the artifact hashes, and one read-only
// connection to code-index.sqlite with a bounded cache of prepared
// statements. The command line fills one for a single call and drops it;
// the daemon keeps one for its life and invalidates it explicitly.
//
// Threading: a runtime belongs to one owner and is used by one thread at a
// time. The connection and every statement it hands out are borrowed: a
// caller uses them only within its own call, never across runtime calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <utility>

#include "sql_index/receipts.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/json.h"
#include "support/result.h"

namespace query {

// ---- receipts --------------------------------------------------------------

// Where the time of one query went, in milliseconds with fractions. The
// last three keys are left out of the JSON form when exactly 0.0.
struct SqlQueryTimingsReceipt {
  double summary_read_ms = 0.0;
  double db_open_ms = 0.0;
  double artifact_hashes_ms = 0.0;
  double symbol_lookup_ms = 0.0;
  double score_sort_ms = 0.0;
  double exact_lookup_ms = 0.0;
  double prefix_lookup_ms = 0.0;
  double token_lookup_ms = 0.0;
};

// What the runtime reused for one query.
struct SqlQueryStatementCacheReceipt {
  bool connection_reused = false;
  bool summary_cache_hit = false;
  bool artifact_hashes_cache_hit = false;
  bool prepare_cached = true;
  bool exact_fast_path = false;
  bool prefix_range_fast_path = false;
  std::string statement_cache_scope = "per_connection";
};

support::json::Value to_json(const SqlQueryTimingsReceipt& timings);
support::json::Value to_json(const SqlQueryStatementCacheReceipt& receipt);

// A monotonic timer reading milliseconds with fractions.
struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double elapsed_ms() const;
};

// A count bound as a SQLite integer: values above the signed 64-bit range
// are clamped to its maximum instead of wrapping negative.
std::int64_t sql_count(std::uint64_t count);

// ---- the cached connection -------------------------------------------------

// A read-only connection and its prepared statements, least recently used
// first out once `kStatementCapacity` are held. Statements whose text
// varies with the input (terms written into the text) go through this
// cache so that a long-lived owner's memory stays bounded.
struct CachedConnection {
  static constexpr std::size_t kStatementCapacity = 128;

  explicit CachedConnection(sql_index::Connection connection) : db(std::move(connection)) {}
  CachedConnection(const CachedConnection&) = delete;
  CachedConnection& operator=(const CachedConnection&) = delete;
  ~CachedConnection();

  // A statement for this text, reset with its bindings cleared. The pointer
  // stays valid until `kStatementCapacity` other texts have been fetched
  // or the connection is dropped.
  support::Result<sql_index::Statement*> prepare_cached(std::string_view sql);
  std::size_t cached_statements() const { return statements_.size(); }

  sql_index::Connection db;

 private:
  struct Entry {
    std::string sql;
    std::unique_ptr<sql_index::Statement> statement;
  };
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> statements_;
};

// Resets a statement when the scope ends, so that an idle cached statement
// holds no read transaction open (a writer can then checkpoint the log).
struct StatementResetGuard {
  sql_index::Statement* statement = nullptr;
  ~StatementResetGuard() {
    if (statement != nullptr) (void)statement->reset();
  }
};

// The conversion error of a row column whose storage type the reader does
// not accept: "sqlite error: Invalid column type {Type} at index: {i},
// name: {column}".
support::Error invalid_column_type(const sql_index::Statement& statement, int column);

// Opens code-index.sqlite in the artifact root with the read-only flag
// alone, busy timeout 5000 ms and extended result codes; no pragma. A
// failure is "sqlite error: {message}".
support::Result<sql_index::Connection> open_read_only_index(const std::filesystem::path& artifact_root);

// `open_read_only_index`, then the quick damage check against `summary`
// (sql_index::index_check): a damaged, foreign or gutted database fails
// with the error that names it and the repair. An epoch that moved while
// summary.json was rewritten (a writer's commit) is not damage.
support::Result<sql_index::Connection> open_checked_index(const std::filesystem::path& artifact_root,
                                                          const sql_index::SqlSummary& summary);

// A shared lock on the database file in SQLite's own locking protocol,
// held through an open file description of its own: while it is held no
// writer can take the exclusive lock that committing in place or removing
// the write-ahead log needs.
struct DatabaseReadLock {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;

  DatabaseReadLock() = default;
  DatabaseReadLock(const DatabaseReadLock&) = delete;
  DatabaseReadLock& operator=(const DatabaseReadLock&) = delete;
  ~DatabaseReadLock();
};

// How `SqlQueryRuntime::connection` opens the database.
enum class ConnectionMode {
  // The read-only open above; it creates the write-ahead log and its shared
  // memory file when they are missing.
  shared,
  // For an owner that answers one query and ends. When the database has no
  // write-ahead log, shared memory or rollback journal beside it, the file
  // is read as immutable under a `DatabaseReadLock`, which creates no file;
  // `SqlQueryRuntime::snapshot_intact` then tells whether the read saw one
  // consistent file. Otherwise the shared open.
  snapshot,
};

// ---- the runtime -----------------------------------------------------------

struct SummaryLookup {
  std::shared_ptr<const sql_index::SqlSummary> summary;  // never null
  bool hit = false;
};

struct ConnectionLease {
  CachedConnection* connection = nullptr;  // owned by the runtime, never null
  bool reused = false;
};

struct ArtifactHashesLookup {
  sql_index::ArtifactHashes hashes;
  bool hit = false;
};

// Every method takes the artifact root first and calls
// `ensure_artifact_root` with it. Each method writes only its own field of
// the timings receipt.
class SqlQueryRuntime {
 public:
  SqlQueryRuntime();
  SqlQueryRuntime(SqlQueryRuntime&&) noexcept;
  SqlQueryRuntime& operator=(SqlQueryRuntime&&) noexcept;
  SqlQueryRuntime(const SqlQueryRuntime&) = delete;
  SqlQueryRuntime& operator=(const SqlQueryRuntime&) = delete;
  ~SqlQueryRuntime();

  // Records the root; a different root (compared component by component,
  // so repeated or trailing separators do not count) drops everything.
  void ensure_artifact_root(const std::filesystem::path& artifact_root);

  // Reads summary.json (timed as `summaryReadMs`). A hit returns the cached
  // summary: only when the file is unchanged on disk (size, modification
  // time and bytes). A changed file is parsed; a changed source epoch or
  // any other change drops the connection and the cached hashes, so a
  // summary marked stale is never served from the cache. A read or parse
  // error is returned unchanged and leaves the runtime as it was.
  support::Result<SummaryLookup> cached_summary(const std::filesystem::path& artifact_root,
                                                SqlQueryTimingsReceipt& timings);

  // The held connection (reused), or a new read-only one (timed as
  // `dbOpenMs`). An open failure is "sqlite error: {message}" and nothing
  // is stored, so the next call tries again. A held connection whose file
  // was replaced is dropped and the new file opened. A new connection is
  // checked against the cached summary (sql_index::index_check): a damaged,
  // foreign or gutted database fails with the error that names it and the
  // repair.
  support::Result<ConnectionLease> connection(const std::filesystem::path& artifact_root,
                                              SqlQueryTimingsReceipt& timings);

  // The cached hashes, or those of `summary` (timed as `artifactHashesMs`),
  // kept until the next invalidation. Cannot fail.
  ArtifactHashesLookup cached_artifact_hashes(const std::filesystem::path& artifact_root,
                                              const sql_index::SqlSummary& summary, SqlQueryTimingsReceipt& timings);

  // The receipt of an answer just read through the held connection beside
  // `summary` (sql_index::artifacts::freshness_of_rows). The stored epoch is
  // read once per connection and again only after the database changed
  // under it (its pager's data version moved); nothing is read while the
  // summary is fresh or no connection is held.
  sql_index::FreshnessReceipt rows_freshness(const sql_index::SqlSummary& summary);

  // Reads and parses summary.json ahead of the first `cached_summary`, for
  // an owner that checks the summary before it queries: that call then
  // takes this read (a miss, timed as this read was) instead of reading the
  // file again. A read or parse error is returned and nothing is kept.
  support::Result<std::shared_ptr<const sql_index::SqlSummary>> read_summary_ahead(
      const std::filesystem::path& artifact_root);

  // Drops the summary, the cache epoch, the hashes and the connection; the
  // root stays.
  void invalidate();

  void set_open_mode(ConnectionMode mode) { open_mode_ = mode; }

  // False when the connection was opened as an immutable snapshot and the
  // file may have changed under it since: a write-ahead log or rollback
  // journal now lies beside it, or another file took its path. Answers read
  // through such a connection are to be read again with the shared open.
  // True for every other connection and when none is held.
  bool snapshot_intact() const;

  // The source epoch of the cached summary; absent on a new or invalidated
  // runtime.
  const std::optional<std::string>& cache_epoch() const { return cache_epoch_; }
  const std::optional<std::filesystem::path>& artifact_root() const { return artifact_root_; }

 private:
  // What summary.json looked like when the cached summary was read.
  struct SummaryStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    std::string bytes;
  };

  // summary.json as read once, parsed, and timed.
  struct SummaryRead {
    SummaryStamp stamp;
    std::shared_ptr<const sql_index::SqlSummary> summary;
    double ms = 0.0;
  };
  support::Result<SummaryRead> read_summary_file(const std::filesystem::path& artifact_root) const;

  std::optional<std::filesystem::path> artifact_root_;
  std::shared_ptr<const sql_index::SqlSummary> summary_;
  std::optional<SummaryStamp> summary_stamp_;
  std::optional<SummaryRead> read_ahead_;
  ConnectionMode open_mode_ = ConnectionMode::shared;
  // Held while `connection_` is an immutable snapshot; released after it.
  std::unique_ptr<DatabaseReadLock> snapshot_lock_;
  std::optional<std::string> cache_epoch_;
  std::optional<sql_index::ArtifactHashes> artifact_hashes_;
  std::unique_ptr<CachedConnection> connection_;
  // Device and inode of the database file the connection was opened on.
  std::optional<std::pair<dev_t, ino_t>> database_identity_;
  // The held connection's stored epoch and the data version it was read at.
  struct StoredEpoch {
    unsigned data_version = 0;
    std::optional<std::string> epoch;
  };
  std::optional<StoredEpoch> stored_epoch_;
};

}  // namespace query
