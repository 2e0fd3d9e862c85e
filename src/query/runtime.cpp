// The per-owner query cache.
//
// Shaped for the daemon, which answers many small queries against one
// artifact root: summary.json is looked at on every call (a few KB), but it
// is parsed again only when its size, modification time or bytes changed,
// and the connection, its prepared statements and the artifact hashes live
// until the summary changes or the owner invalidates. Any change of the
// summary, not only of its source epoch, drops them: a summary rewritten as
// stale must never be answered from an earlier "fresh" copy. The one-shot
// command line pays one read, one parse and one open.
#include "query/runtime.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "graph/utilities.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "support/record.h"
#include "support/text.h"

namespace query {

namespace fs = std::filesystem;
namespace json = support::json;

// ---- receipts --------------------------------------------------------------

namespace {

using Timings = SqlQueryTimingsReceipt;
using StatementCache = SqlQueryStatementCacheReceipt;

// The stage timings are left out when the stage did not run.
constexpr auto timings_fields = json::fields(
    json::field("summaryReadMs", &Timings::summary_read_ms), json::field("dbOpenMs", &Timings::db_open_ms),
    json::field("artifactHashesMs", &Timings::artifact_hashes_ms),
    json::field("symbolLookupMs", &Timings::symbol_lookup_ms), json::field("scoreSortMs", &Timings::score_sort_ms),
    json::field("exactLookupMs", &Timings::exact_lookup_ms).if_nonzero(),
    json::field("prefixLookupMs", &Timings::prefix_lookup_ms).if_nonzero(),
    json::field("tokenLookupMs", &Timings::token_lookup_ms).if_nonzero());

constexpr auto statement_cache_fields =
    json::fields(json::field("connectionReused", &StatementCache::connection_reused),
                 json::field("summaryCacheHit", &StatementCache::summary_cache_hit),
                 json::field("artifactHashesCacheHit", &StatementCache::artifact_hashes_cache_hit),
                 json::field("prepareCached", &StatementCache::prepare_cached),
                 json::field("exactFastPath", &StatementCache::exact_fast_path),
                 json::field("prefixRangeFastPath", &StatementCache::prefix_range_fast_path),
                 json::field("statementCacheScope", &StatementCache::statement_cache_scope));

}  // namespace

json::Value to_json(const SqlQueryTimingsReceipt& t) { return json::write_record(t, timings_fields); }

json::Value to_json(const SqlQueryStatementCacheReceipt& r) { return json::write_record(r, statement_cache_fields); }

double Stopwatch::elapsed_ms() const {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  auto secs = ns / 1'000'000'000;
  auto rest = ns % 1'000'000'000;
  return (static_cast<double>(secs) + static_cast<double>(rest) / 1e9) * 1000.0;
}

std::int64_t sql_count(std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(count > kMax ? kMax : count);
}

// ---- the cached connection -------------------------------------------------

CachedConnection::~CachedConnection() {
  // Statements are finalized before the connection closes.
  statements_.clear();
  lru_.clear();
}

support::Result<sql_index::Statement*> CachedConnection::prepare_cached(std::string_view sql) {
  if (auto found = statements_.find(sql); found != statements_.end()) {
    lru_.splice(lru_.begin(), lru_, found->second);
    sql_index::Statement* statement = found->second->statement.get();
    QUOR_TRY_STATUS(statement->reset());
    return statement;
  }
  QUOR_TRY(sql_index::Statement prepared, db.prepare(sql));
  if (statements_.size() >= kStatementCapacity) {
    statements_.erase(std::string_view(lru_.back().sql));
    lru_.pop_back();
  }
  lru_.push_front(Entry{std::string(sql), std::make_unique<sql_index::Statement>(std::move(prepared))});
  statements_.emplace(std::string_view(lru_.front().sql), lru_.begin());
  return lru_.front().statement.get();
}

support::Error invalid_column_type(const sql_index::Statement& statement, int column) {
  static const char* const kTypeNames[] = {"Null", "Integer", "Real", "Text", "Blob", "Null"};
  int type = sqlite3_column_type(statement.raw(), column);
  const char* name = sqlite3_column_name(statement.raw(), column);
  std::string message = std::string("Invalid column type ") + kTypeNames[type >= 1 && type <= 5 ? type : 0] +
                        " at index: " + std::to_string(column) + ", name: " + (name != nullptr ? name : "");
  return sql_index::artifacts::sql_error(sql_index::SqliteError{SQLITE_MISMATCH, std::move(message)});
}

support::Result<sql_index::Connection> open_read_only_index(const fs::path& artifact_root) {
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open_with_flags(artifact_root / sql_index::artifacts::kSqliteFile,
                                                  SQLITE_OPEN_READONLY));
  sqlite3_extended_result_codes(connection.raw(), 1);
  QUOR_TRY_STATUS(connection.set_busy_timeout(5000));
  return connection;
}

support::Result<sql_index::Connection> open_checked_index(const fs::path& artifact_root,
                                                          const sql_index::SqlSummary& summary) {
  QUOR_TRY(sql_index::Connection db, open_read_only_index(artifact_root));
  QUOR_TRY_STATUS(sql_index::index_check::refuse_damaged(db, artifact_root, summary));
  return db;
}

// ---- the snapshot open -----------------------------------------------------

DatabaseReadLock::~DatabaseReadLock() {
  if (fd >= 0) ::close(fd);  // the lock goes with its open file description
}

namespace {

// SQLite's lock bytes on Unix: a reader holds a read lock on the shared
// range, taken while it holds a read lock on the pending byte, which a
// writer on its way to the exclusive lock holds for writing.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

bool set_lock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
#ifdef F_OFD_SETLK
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
#else
  // Without open-file-description locks a lock of our own would be dropped
  // when SQLite closes its descriptor of the same file: no snapshot read.
  (void)fd;
  (void)lock;
  return false;
#endif
}

// A write-ahead log, its shared memory or a rollback journal beside the
// database (anything but a clean absence counts as present).
bool side_file_present(const fs::path& database) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    struct stat st {};
    if (::stat((database.native() + suffix).c_str(), &st) == 0 || errno != ENOENT) return true;
  }
  return false;
}

bool path_is(const fs::path& path, const DatabaseReadLock& lock) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode;
}

// "file:" URI of a path: the characters that end or escape a URI path are
// escaped, and an absolute path gets the empty authority.
std::string file_uri(const fs::path& path) {
  std::string uri = path.is_absolute() ? "file://" : "file:";
  for (char c : path.native()) {
    if (c == '%') uri += "%25";
    else if (c == '?') uri += "%3f";
    else if (c == '#') uri += "%23";
    else uri += c;
  }
  return uri + "?immutable=1";
}

struct Snapshot {
  sql_index::Connection connection;
  std::unique_ptr<DatabaseReadLock> lock;
};

// The database read as immutable, under a shared lock, when no side file
// lies beside it; nothing when that is not possible now (the caller then
// opens it the shared way). While the lock is held a log cannot be folded
// into the file and removed, nor a rollback journal committed: a change to
// the file always leaves a side file, which `snapshot_intact` looks for.
std::optional<Snapshot> open_snapshot(const fs::path& database) {
  auto lock = std::make_unique<DatabaseReadLock>();
  lock->fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock->fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(lock->fd, &st) != 0) return std::nullopt;
  lock->device = st.st_dev;
  lock->inode = st.st_ino;
  if (!set_lock(lock->fd, F_RDLCK, kPendingByte, 1)) return std::nullopt;
  const bool shared = set_lock(lock->fd, F_RDLCK, kSharedFirst, kSharedSize);
  (void)set_lock(lock->fd, F_UNLCK, kPendingByte, 1);
  if (!shared) return std::nullopt;
  if (side_file_present(database) || !path_is(database, *lock)) return std::nullopt;
  auto opened = sql_index::Connection::open_with_flags(fs::path(file_uri(database)),
                                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!opened.ok()) return std::nullopt;
  sql_index::Connection connection = std::move(opened).value();
  sqlite3_extended_result_codes(connection.raw(), 1);
  if (!connection.set_busy_timeout(5000).ok()) return std::nullopt;
  // SQLite opened the path again: it must have found the locked file.
  if (!path_is(database, *lock)) return std::nullopt;
  return Snapshot{std::move(connection), std::move(lock)};
}

}  // namespace

// ---- the runtime -----------------------------------------------------------

namespace {

// The path's components without empty ones and without inner ".", so that
// "a//b/" and "a/b" compare equal.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  bool first = true;
  for (const auto& part : p) {
    bool skip = part.empty() || (part == "." && !first);
    first = false;
    if (!skip) out.push_back(part);
  }
  return out;
}

bool same_root(const fs::path& a, const fs::path& b) { return a == b || components(a) == components(b); }

}  // namespace

SqlQueryRuntime::SqlQueryRuntime() = default;
SqlQueryRuntime::SqlQueryRuntime(SqlQueryRuntime&&) noexcept = default;
SqlQueryRuntime& SqlQueryRuntime::operator=(SqlQueryRuntime&&) noexcept = default;
SqlQueryRuntime::~SqlQueryRuntime() = default;

void SqlQueryRuntime::ensure_artifact_root(const fs::path& artifact_root) {
  if (artifact_root_ && same_root(*artifact_root_, artifact_root)) return;
  artifact_root_ = artifact_root;
  invalidate();
}

void SqlQueryRuntime::invalidate() {
  summary_.reset();
  summary_stamp_.reset();
  read_ahead_.reset();
  cache_epoch_.reset();
  artifact_hashes_.reset();
  connection_.reset();
  snapshot_lock_.reset();
  database_identity_.reset();
  stored_epoch_.reset();
}

bool SqlQueryRuntime::snapshot_intact() const {
  if (!snapshot_lock_ || !artifact_root_) return true;
  const fs::path database = *artifact_root_ / sql_index::artifacts::kSqliteFile;
  return !side_file_present(database) && path_is(database, *snapshot_lock_);
}

support::Result<SqlQueryRuntime::SummaryRead> SqlQueryRuntime::read_summary_file(const fs::path& artifact_root) const {
  Stopwatch watch;
  fs::path file = artifact_root / sql_index::artifacts::kSummaryFile;
  // The stamp is taken before the bytes: a rewrite in between leaves a
  // stamp older than the bytes, so the next call reads again.
  SummaryRead read;
  std::error_code ec;
  read.stamp.size = fs::file_size(file, ec);
  if (ec) read.stamp.size = static_cast<std::uintmax_t>(-1);
  read.stamp.modified = fs::last_write_time(file, ec);
  if (ec) read.stamp.modified = {};
  auto bytes = graph::read_file_bytes(file);
  if (!bytes.ok()) {
    support::Error error = std::move(bytes).error();
    if (error.kind != support::ErrorKind::not_found) {
      error.message = support::utf8_lossy(file.native()) + ": " + error.message;
      return error;
    }
    // An index deleted under a long-lived owner is named as a missing one.
    return support::Error::not_found("no index at " + support::utf8_lossy(artifact_root.native()) +
                                     " (run index-sql): " + error.message);
  }
  read.stamp.bytes = std::move(bytes).value();
  // Parsed only when it is not the cached summary's file.
  if (!(summary_ && summary_stamp_ && summary_stamp_->size == read.stamp.size &&
        summary_stamp_->modified == read.stamp.modified && summary_stamp_->bytes == read.stamp.bytes)) {
    QUOR_TRY(sql_index::SqlSummary parsed, sql_index::artifacts::parse_summary_for_queries(file, read.stamp.bytes));
    read.summary = std::make_shared<const sql_index::SqlSummary>(std::move(parsed));
  }
  read.ms = watch.elapsed_ms();
  return read;
}

support::Result<std::shared_ptr<const sql_index::SqlSummary>> SqlQueryRuntime::read_summary_ahead(
    const fs::path& artifact_root) {
  ensure_artifact_root(artifact_root);
  read_ahead_.reset();
  QUOR_TRY(SummaryRead read, read_summary_file(artifact_root));
  std::shared_ptr<const sql_index::SqlSummary> summary = read.summary ? read.summary : summary_;
  read_ahead_ = std::move(read);
  return summary;
}

support::Result<SummaryLookup> SqlQueryRuntime::cached_summary(const fs::path& artifact_root,
                                                               SqlQueryTimingsReceipt& timings) {
  ensure_artifact_root(artifact_root);
  std::optional<SummaryRead> taken = std::move(read_ahead_);
  read_ahead_.reset();
  if (!taken) {
    Stopwatch watch;
    auto read = read_summary_file(artifact_root);
    if (!read.ok()) {
      timings.summary_read_ms = watch.elapsed_ms();
      return std::move(read).error();
    }
    taken = std::move(read).value();
  }
  timings.summary_read_ms = taken->ms;
  if (!taken->summary) return SummaryLookup{summary_, true};

  // Whatever changed, nothing cached for the earlier file survives.
  if (summary_) invalidate();
  cache_epoch_ = taken->summary->source_epoch_hash;
  summary_ = taken->summary;
  summary_stamp_ = std::move(taken->stamp);
  return SummaryLookup{summary_, false};
}

namespace {

// The file behind a path: a database renamed over the held one has another.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

support::Result<ConnectionLease> SqlQueryRuntime::connection(const fs::path& artifact_root,
                                                             SqlQueryTimingsReceipt& timings) {
  ensure_artifact_root(artifact_root);
  const fs::path database = artifact_root / sql_index::artifacts::kSqliteFile;
  if (connection_) {
    // A connection to a file that is no longer the database is dropped.
    if (file_identity(database) == database_identity_) return ConnectionLease{connection_.get(), true};
    connection_.reset();
    snapshot_lock_.reset();
    stored_epoch_.reset();
  }
  Stopwatch watch;
  std::optional<std::pair<dev_t, ino_t>> identity = file_identity(database);
  std::optional<Snapshot> snapshot;
  if (open_mode_ == ConnectionMode::snapshot) snapshot = open_snapshot(database);
  if (snapshot) {
    if (summary_) {
      QUOR_TRY_STATUS(sql_index::index_check::refuse_damaged(snapshot->connection, artifact_root, *summary_));
    }
    identity = std::make_pair(snapshot->lock->device, snapshot->lock->inode);
    connection_ = std::make_unique<CachedConnection>(std::move(snapshot->connection));
    snapshot_lock_ = std::move(snapshot->lock);
  } else {
    QUOR_TRY(sql_index::Connection opened,
             summary_ ? open_checked_index(artifact_root, *summary_) : open_read_only_index(artifact_root));
    connection_ = std::make_unique<CachedConnection>(std::move(opened));
  }
  database_identity_ = identity;
  timings.db_open_ms = watch.elapsed_ms();
  return ConnectionLease{connection_.get(), false};
}

namespace {

// The pager's count of changes to the database file, by this or any other
// connection, as of its latest read; no file is read.
std::optional<unsigned> data_version(sql_index::Connection& db) {
  unsigned version = 0;
  if (sqlite3_file_control(db.raw(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
  return version;
}

}  // namespace

sql_index::FreshnessReceipt SqlQueryRuntime::rows_freshness(const sql_index::SqlSummary& summary) {
  sql_index::FreshnessReceipt receipt = sql_index::artifacts::freshness_from_summary(summary);
  if (!connection_ || !sql_index::artifacts::summary_may_lag(summary)) return receipt;
  std::optional<unsigned> version = data_version(connection_->db);
  if (!version || !stored_epoch_ || stored_epoch_->data_version != *version) {
    auto stored = sql_index::artifacts::stored_source_epoch(connection_->db);
    std::optional<unsigned> read_at = data_version(connection_->db);
    if (!stored.ok() || !read_at) {
      stored_epoch_.reset();
      return receipt;
    }
    stored_epoch_ = StoredEpoch{*read_at, std::move(stored).value()};
  }
  if (stored_epoch_->epoch && !stored_epoch_->epoch->empty()) receipt.source_epoch_hash = stored_epoch_->epoch;
  return receipt;
}

ArtifactHashesLookup SqlQueryRuntime::cached_artifact_hashes(const fs::path& artifact_root,
                                                             const sql_index::SqlSummary& summary,
                                                             SqlQueryTimingsReceipt& timings) {
  ensure_artifact_root(artifact_root);
  if (artifact_hashes_) return ArtifactHashesLookup{*artifact_hashes_, true};
  Stopwatch watch;
  // The cached summary's own bytes, when that is the summary given, rather
  // than the file read once more.
  sql_index::ArtifactHashes hashes =
      summary_stamp_ && &summary == summary_.get()
          ? sql_index::artifacts::artifact_hashes_from_summary_bytes(summary_stamp_->bytes, summary)
          : sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  timings.artifact_hashes_ms = watch.elapsed_ms();
  artifact_hashes_ = hashes;
  return ArtifactHashesLookup{std::move(hashes), false};
}

}  // namespace query
