// A thin RAII layer over the SQLite C API: a connection, prepared statements
// with positional binding, multi-statement batches and a transaction guard.
//
// Every failure becomes the invalid-data error "sqlite error: {message}"
// with SQLite's own message (artifacts::sql_error). Ownership: a Statement
// and a Transaction borrow their Connection, which must outlive them.
// Threading: one connection and its statements are used by one thread at a
// time (they may move between threads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "sql_index/kill_switch.h"
#include "support/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sql_index {

// Bytes bound as a BLOB (a plain string binds as TEXT).
struct Blob {
  std::string_view bytes;
};

class Connection;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional binding; parameters are numbered from 1 (?1, ?2, ...).
  support::Status bind_null(int index);
  support::Status bind_int64(int index, std::int64_t value);
  support::Status bind_double(int index, double value);
  support::Status bind_text(int index, std::string_view value);
  // Binds the bytes without copying them: they must stay in place, unchanged,
  // until the statement has run and is reset or the parameter bound again.
  support::Status bind_text_static(int index, std::string_view value);
  support::Status bind_blob(int index, std::string_view bytes);
  // Any integer, floating value, text, Blob, nullptr or std::optional of
  // those (nullopt binds NULL).
  template <class T>
  support::Status bind(int index, const T& value);
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  support::Status bind_all(const Args&... args) {
    support::Status status;
    int index = 0;
    ((status.ok() ? (void)(status = bind(++index, args)) : (void)0), ...);
    return status;
  }

  // True when a row is ready to be read, false when the statement is done.
  support::Result<bool> step();
  // Runs the statement to its end, ignoring rows.
  support::Status run();
  // Ready to run again; bindings are cleared too.
  support::Status reset();

  int column_count() const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // Text of the column (NULL reads as the empty text).
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::string column_blob(int column) const;
  // Reads the columns from `first` on into the arguments in order, each by
  // its type: std::string, std::optional<std::string>, std::int64_t,
  // std::optional<std::int64_t>, double, or an array of one of these taking
  // one column per item.
  template <class... Out>
  void read_columns(int first, Out&... out) const {
    int column = first;
    (read_column(column, out), ...);
  }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  support::Status check_bind(int rc) const;
  template <class T>
  void read_column(int& column, T& out) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

enum class OpenMode {
  read_only,   // fails when the file does not exist
  read_write,  // fails when the file does not exist
  create,      // read-write, creating the file when missing
};

class Connection {
 public:
  // Opens the database file; the error carries SQLite's message (for
  // example "sqlite error: unable to open database file").
  static support::Result<Connection> open(const std::filesystem::path& path, OpenMode mode);
  // Same, with raw SQLITE_OPEN_* flags.
  static support::Result<Connection> open_with_flags(const std::filesystem::path& path, int flags);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // Runs a batch of statements separated by ";"; stops at the first failure.
  support::Status exec(std::string_view sql);
  // Prepares one statement.
  support::Result<Statement> prepare(std::string_view sql);
  // A statement kept by the connection for reuse, reset with its bindings
  // cleared. The pointer stays valid until the connection is closed; a
  // second call with the same text returns the same statement.
  support::Result<Statement*> prepare_cached(std::string_view sql);

  // Prepares, binds and runs one statement; returns the rows changed.
  template <class... Args>
  support::Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    QUOR_TRY(Statement stmt, prepare(sql));
    QUOR_TRY_STATUS(stmt.bind_all(args...));
    QUOR_TRY_STATUS(stmt.run());
    return changes();
  }
  // The first column of the first row as text; nothing when there is no
  // row or the value is NULL.
  template <class... Args>
  support::Result<std::optional<std::string>> query_optional_text(std::string_view sql, const Args&... args) {
    QUOR_TRY(Statement stmt, prepare(sql));
    QUOR_TRY_STATUS(stmt.bind_all(args...));
    QUOR_TRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>();
    return stmt.column_optional_text(0);
  }
  // The first column of the first row as an integer; no row fails with
  // "sqlite error: Query returned no rows".
  template <class... Args>
  support::Result<std::int64_t> query_int64(std::string_view sql, const Args&... args) {
    QUOR_TRY(Statement stmt, prepare(sql));
    QUOR_TRY_STATUS(stmt.bind_all(args...));
    QUOR_TRY(bool row, stmt.step());
    if (!row) return no_rows_error();
    return stmt.column_int64(0);
  }

  support::Status set_busy_timeout(int milliseconds);
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // False while a transaction is open.
  bool is_autocommit() const;
  // The last error of this connection as the system's error.
  support::Error last_error() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db);
  static support::Error no_rows_error();

  // Declared before the cache so that the cache is finalized first.
  std::unique_ptr<sqlite3, Closer> db_;
  std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<Statement>>> cache_;
};

enum class TransactionKind { deferred, immediate, exclusive };

// BEGIN on creation; ROLLBACK on destruction unless committed.
class Transaction {
 public:
  static support::Result<Transaction> begin(Connection& connection,
                                            TransactionKind kind = TransactionKind::deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  support::Status commit();
  support::Status rollback();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;
};

// How long a writer of an index waits for another writer's transaction
// before it fails with "database is locked": long enough for a rebuild of a
// large repository, so that writers started together run one after another.
inline constexpr int kWriterBusyTimeoutMs = 60000;

// A read-write connection (the file created when missing) that waits for
// other writers up to `busy_timeout_ms`.
support::Result<Connection> open_writer(const std::filesystem::path& path, int busy_timeout_ms = kWriterBusyTimeoutMs);

// Runs `sql` between BEGIN IMMEDIATE and COMMIT, rolled back on failure. A
// statement that reads before it writes (PRAGMA optimize, say) needs this
// on a shared database: SQLite never waits to turn a read into a write, it
// fails at once when another writer holds the lock.
support::Status exec_immediate(Connection& connection, std::string_view sql);

// ---- binding dispatch ------------------------------------------------------

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
support::Status Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "bind an unsigned 64-bit value as int64 explicitly");
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Blob>) {
    return bind_blob(index, value.bytes);
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "unsupported parameter type");
    return bind_text(index, std::string_view(value));
  }
}

template <class T>
void Statement::read_column(int& column, T& out) const {
  if constexpr (std::is_array_v<T>) {
    for (auto& item : out) read_column(column, item);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = column_text(column++);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    out = column_optional_text(column++);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out = column_int64(column++);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    out = column_optional_int64(column++);
  } else {
    static_assert(std::is_same_v<T, double>, "unsupported column type");
    out = column_double(column++);
  }
}

}  // namespace sql_index
