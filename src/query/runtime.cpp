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

#include <sqlite3.h>
#include <sys/stat.h>

#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "graph/utilities.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"

namespace query {

namespace fs = std::filesystem;
namespace json = support::json;

// ---- receipts --------------------------------------------------------------

json::Value to_json(const SqlQueryTimingsReceipt& t) {
  json::Value v = json::Value::object();
  v.set("summaryReadMs", t.summary_read_ms);
  v.set("dbOpenMs", t.db_open_ms);
  v.set("artifactHashesMs", t.artifact_hashes_ms);
  v.set("symbolLookupMs", t.symbol_lookup_ms);
  v.set("scoreSortMs", t.score_sort_ms);
  if (t.exact_lookup_ms != 0.0) v.set("exactLookupMs", t.exact_lookup_ms);
  if (t.prefix_lookup_ms != 0.0) v.set("prefixLookupMs", t.prefix_lookup_ms);
  if (t.token_lookup_ms != 0.0) v.set("tokenLookupMs", t.token_lookup_ms);
  return v;
}

json::Value to_json(const SqlQueryStatementCacheReceipt& r) {
  json::Value v = json::Value::object();
  v.set("connectionReused", r.connection_reused);
  v.set("summaryCacheHit", r.summary_cache_hit);
  v.set("artifactHashesCacheHit", r.artifact_hashes_cache_hit);
  v.set("prepareCached", r.prepare_cached);
  v.set("exactFastPath", r.exact_fast_path);
  v.set("prefixRangeFastPath", r.prefix_range_fast_path);
  v.set("statementCacheScope", r.statement_cache_scope);
  return v;
}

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
  cache_epoch_.reset();
  artifact_hashes_.reset();
  connection_.reset();
  database_identity_.reset();
}

support::Result<SummaryLookup> SqlQueryRuntime::cached_summary(const fs::path& artifact_root,
                                                               SqlQueryTimingsReceipt& timings) {
  ensure_artifact_root(artifact_root);
  Stopwatch watch;
  fs::path file = artifact_root / sql_index::artifacts::kSummaryFile;

  // The stamp is taken before the bytes: a rewrite in between leaves a
  // stamp older than the bytes, so the next call reads again.
  SummaryStamp stamp;
  std::error_code ec;
  stamp.size = fs::file_size(file, ec);
  if (ec) stamp.size = static_cast<std::uintmax_t>(-1);
  stamp.modified = fs::last_write_time(file, ec);
  if (ec) stamp.modified = {};
  auto bytes = graph::read_file_bytes(file);
  if (!bytes.ok()) {
    timings.summary_read_ms = watch.elapsed_ms();
    return std::move(bytes).error();
  }
  stamp.bytes = std::move(bytes).value();

  if (summary_ && summary_stamp_ && summary_stamp_->size == stamp.size && summary_stamp_->modified == stamp.modified &&
      summary_stamp_->bytes == stamp.bytes) {
    timings.summary_read_ms = watch.elapsed_ms();
    return SummaryLookup{summary_, true};
  }

  auto parsed = sql_index::artifacts::read_summary(artifact_root);
  timings.summary_read_ms = watch.elapsed_ms();
  if (!parsed.ok()) return std::move(parsed).error();

  // Whatever changed, nothing cached for the earlier file survives.
  if (summary_) invalidate();
  auto summary = std::make_shared<const sql_index::SqlSummary>(std::move(parsed).value());
  cache_epoch_ = summary->source_epoch_hash;
  summary_ = summary;
  summary_stamp_ = std::move(stamp);
  return SummaryLookup{std::move(summary), false};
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
  }
  Stopwatch watch;
  std::optional<std::pair<dev_t, ino_t>> identity = file_identity(database);
  QUOR_TRY(sql_index::Connection opened, open_read_only_index(artifact_root));
  if (summary_) QUOR_TRY_STATUS(sql_index::index_check::refuse_damaged(opened, artifact_root, *summary_));
  connection_ = std::make_unique<CachedConnection>(std::move(opened));
  database_identity_ = identity;
  timings.db_open_ms = watch.elapsed_ms();
  return ConnectionLease{connection_.get(), false};
}


ArtifactHashesLookup SqlQueryRuntime::cached_artifact_hashes(const fs::path& artifact_root,
                                                             const sql_index::SqlSummary& summary,
                                                             SqlQueryTimingsReceipt& timings) {
  ensure_artifact_root(artifact_root);
  if (artifact_hashes_) return ArtifactHashesLookup{*artifact_hashes_, true};
  Stopwatch watch;
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  timings.artifact_hashes_ms = watch.elapsed_ms();
  artifact_hashes_ = hashes;
  return ArtifactHashesLookup{std::move(hashes), false};
}

}  // namespace query
