// RAII over sqlite3 and sqlite3_stmt. Every return code other than OK, ROW
// and DONE is turned into "sqlite error: {message}" with the message SQLite
// gives for the connection at that moment, so callers never see raw codes.
// The layer adds no policy: pragmas, timeouts and transactions are the
// caller's choice.
#include "sql_index/sqlite.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace sql_index {

namespace {

// SQLite's message alone ("unable to open database file", "database or
// disk is full") names neither the file nor why: where the system said why
// (a read-only file system, no permission, no space, a file in a folder's
// place, a file the user may not write), or the disk is full, the
// database's path and the reason follow
// in parentheses. A missing database keeps SQLite's message as it is. A
// side file (the write-ahead log) that could not be created leaves
// "no such file" as the last system error: its folder says why.
std::string file_detail(sqlite3* db, int rc, const char* opened) {
  const int primary = rc & 0xff;
  if (db == nullptr || (primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR && primary != SQLITE_FULL &&
                        primary != SQLITE_READONLY && primary != SQLITE_PERM)) {
    return {};
  }
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') file = opened;  // a failed open has no main database
  if (file == nullptr || *file == '\0') return {};
  int err = sqlite3_system_errno(db);
  struct stat st {};
  const bool exists = ::stat(file, &st) == 0;
  const int file_errno = exists ? 0 : errno;
  if (err == ENOENT || err == 0) {
    err = 0;
    const std::string folder = std::filesystem::path(file).parent_path().string();
    if (!exists) {
      if (file_errno != ENOENT) err = file_errno;  // a file in a folder's place, say
    } else if (primary != SQLITE_READONLY && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
      err = errno;
    } else if (primary == SQLITE_READONLY && ::access(file, W_OK) != 0) {
      err = errno;  // opened read-only because the user may not write it
    }
  }
  if (err == 0 && primary != SQLITE_FULL) return {};
  std::string detail = std::string(" (") + file;
  if (err != 0) detail += std::string(": ") + std::strerror(err);
  return detail + ")";
}

support::Error error_of(sqlite3* db, int rc, const char* opened = nullptr) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  message += file_detail(db, rc, opened);
  return artifacts::sql_error(SqliteError{rc & 0xff, std::move(message)});
}

}  // namespace

// ---- Statement ---------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

support::Status Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return error_of(db_, rc);
  return {};
}

support::Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

support::Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

support::Status Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

support::Status Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

support::Status Statement::bind_text_static(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

support::Status Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length blob still binds as a blob, not NULL.
  static const char empty = 0;
  const char* data = bytes.empty() ? &empty : bytes.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

support::Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db_, rc);
}

support::Status Statement::run() {
  while (true) {
    QUOR_TRY(bool row, step());
    if (!row) return {};
  }
}

support::Status Statement::reset() {
  // sqlite3_reset repeats the last step's error; the statement is reusable
  // afterwards either way, so only the binding reset is checked.
  sqlite3_reset(stmt_);
  return check_bind(sqlite3_clear_bindings(stmt_));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::string Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// ---- Connection --------------------------------------------------------------

void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_unique<std::unordered_map<std::string, std::unique_ptr<Statement>>>()) {}

Connection::~Connection() {
  // Cached statements go before the handle (member order guarantees it too).
  cache_.reset();
}

support::Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = 0;
  switch (mode) {
    case OpenMode::read_only: flags = SQLITE_OPEN_READONLY; break;
    case OpenMode::read_write: flags = SQLITE_OPEN_READWRITE; break;
    case OpenMode::create: flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  return open_with_flags(path, flags);
}

support::Result<Connection> Connection::open_with_flags(const std::filesystem::path& path, int flags) {
  // Once, before SQLite initializes: page caches start empty rather than
  // with a bulk allocation of 20 pages (a short lookup reads a few pages).
  static const int configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  (void)configured;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    support::Error error = error_of(db, rc, (flags & SQLITE_OPEN_URI) != 0 ? nullptr : path.c_str());
    sqlite3_close_v2(db);
    return error;
  }
  return Connection(db);
}

support::Status Connection::exec(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error_of(db_.get(), rc);
  return {};
}

support::Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error_of(db_.get(), rc);
  }
  if (stmt == nullptr) {
    // Only whitespace or comments: nothing to run.
    return artifacts::sql_error(SqliteError{SQLITE_MISUSE, "no statement to prepare"});
  }
  return Statement(db_.get(), stmt);
}

support::Result<Statement*> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  auto found = cache_->find(key);
  if (found != cache_->end()) {
    QUOR_TRY_STATUS(found->second->reset());
    return found->second.get();
  }
  QUOR_TRY(Statement stmt, prepare(sql));
  auto owned = std::make_unique<Statement>(std::move(stmt));
  Statement* raw_stmt = owned.get();
  cache_->emplace(std::move(key), std::move(owned));
  return raw_stmt;
}

support::Status Connection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_.get(), milliseconds);
  if (rc != SQLITE_OK) return error_of(db_.get(), rc);
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

support::Error Connection::last_error() const { return error_of(db_.get(), sqlite3_errcode(db_.get())); }

support::Error Connection::no_rows_error() {
  return artifacts::sql_error(SqliteError{SQLITE_DONE, "Query returned no rows"});
}

// ---- Transaction -------------------------------------------------------------

support::Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  const char* sql = R"sql(BEGIN DEFERRED)sql";
  if (kind == TransactionKind::immediate) sql = R"sql(BEGIN IMMEDIATE)sql";
  if (kind == TransactionKind::exclusive) sql = R"sql(BEGIN EXCLUSIVE)sql";
  QUOR_TRY_STATUS(connection.exec(sql));
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ != nullptr && !connection_->is_autocommit()) (void)connection_->exec(R"sql(ROLLBACK)sql");
}

support::Status Transaction::commit() {
  Connection* c = std::exchange(connection_, nullptr);
  if (c == nullptr) return artifacts::sql_error(SqliteError{SQLITE_MISUSE, "transaction already finished"});
  support::Status status = c->exec(R"sql(COMMIT)sql");
  // A failed COMMIT (busy, constraint) leaves the transaction open: undo it.
  if (!status.ok() && !c->is_autocommit()) (void)c->exec(R"sql(ROLLBACK)sql");
  return status;
}

support::Status Transaction::rollback() {
  Connection* c = std::exchange(connection_, nullptr);
  if (c == nullptr || c->is_autocommit()) return {};
  return c->exec(R"sql(ROLLBACK)sql");
}

support::Result<Connection> open_writer(const std::filesystem::path& path, int busy_timeout_ms) {
  QUOR_TRY(Connection connection, Connection::open(path, OpenMode::create));
  QUOR_TRY_STATUS(connection.set_busy_timeout(busy_timeout_ms));
  return connection;
}

support::Status exec_immediate(Connection& connection, std::string_view sql) {
  QUOR_TRY(Transaction transaction, Transaction::begin(connection, TransactionKind::immediate));
  QUOR_TRY_STATUS(connection.exec(sql));
  return transaction.commit();
}

}  // namespace sql_index
