/*
 * Runs the SQLite wrapper against the real library, mostly on in-memory databases and, for the
 * open modes, on files in a temporary folder. A connection prepares statements; values are bound
 * by position, the statement is stepped or run, and columns are read from the current row.
 * Failures come back as results that hold an error, and the tests compare their texts word for
 * word, so a change in SQLite's wording or in the shared prefix shows up here. A statement that
 * runs again has to be reset before new values are bound. Transactions act on the connection they
 * were begun on and end with their scope.
 */
#include "sql_index/sqlite.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace {

using sql_index::Connection;
using sql_index::OpenMode;

// SQLite gives each connection to ":memory:" a private, empty database, so tests that call this
// share no tables and leave no files.
Connection open_memory() {
  auto c = Connection::open(":memory:", OpenMode::create);
  // EXPECT, not ASSERT: a fatal gtest check expands to a bare return, which does not compile in a
  // function that returns a value.
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

TEST(Sqlite, BindsEveryTypeAndReadsItBack) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB, n TEXT, o INTEGER)").ok());
  std::optional<std::int64_t> absent;
  std::optional<std::int64_t> present = 7;
  // The explicit length keeps the zero byte and the "b" after it; built from the literal alone,
  // the string would stop at "a".
  std::string bytes("a\0b", 3);
  // The arguments fill ?1 to ?6 in order. The nullptr and, in the next insert, the empty optionals
  // must arrive as SQL NULL, while a filled optional binds the number it holds.
  auto changed = c.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -5, 0.25, std::string("héllo"),
                           sql_index::Blob{bytes}, nullptr, present);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  // The value of execute is the number of rows changed, here the one inserted row.
  EXPECT_EQ(*changed, 1);
  ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?1, 0, 'x', NULL, ?2, ?3)", INT64_MAX, absent, absent).ok());

  auto stmt = c.prepare("SELECT i, d, s, b, n, o FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt.ok());
  // The outer star takes the flag out of the result: true means a row is ready to read. Two rows
  // were inserted, so the third step below gives false.
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), -5);
  // 0.25 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(stmt->column_double(1), 0.25);
  EXPECT_EQ(stmt->column_text(2), "héllo");
  EXPECT_EQ(stmt->column_blob(3), bytes);
  EXPECT_EQ(stmt->column_optional_text(4), std::nullopt);
  EXPECT_EQ(stmt->column_optional_int64(5), 7);
  ASSERT_TRUE(*stmt->step());
  // The largest 64-bit integer would lose its low digits if the value went through a double on the
  // way.
  EXPECT_EQ(stmt->column_int64(0), INT64_MAX);
  EXPECT_TRUE(stmt->column_is_null(5));
  EXPECT_FALSE(*stmt->step());
}

// Texts bound without a copy: a view into a larger block stores only its
// own bytes, and the row keeps them after the block changes; the statement
// runs again with new views after a reset.
TEST(Sqlite, StaticTextBindsTheViewsBytesAtRun) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (a TEXT, b TEXT)").ok());
  // One statement with two rows gives four parameters, so four views into the same block are bound
  // at the same time.
  auto insert = c.prepare("INSERT INTO t VALUES (?1, ?2), (?3, ?4)");
  ASSERT_TRUE(insert.ok());
  // Byte offsets: alpha 0 to 4, beta 5 to 8, gamma 9 to 13, délta from 14 on. None of the first
  // three is followed by a zero byte, so the bind has to go by the view's length.
  std::string block = "alphabetagammadélta";
  const std::string_view view(block);
  ASSERT_TRUE(insert->bind_text_static(1, view.substr(0, 5)).ok());
  ASSERT_TRUE(insert->bind_text_static(2, view.substr(5, 4)).ok());
  ASSERT_TRUE(insert->bind_text_static(3, view.substr(9, 5)).ok());
  ASSERT_TRUE(insert->bind_text_static(4, view.substr(14)).ok());
  ASSERT_TRUE(insert->run().ok());
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  ASSERT_TRUE(insert->reset().ok());
  // Five bytes replace five, so the offsets of the other words still hold. The row stored by the
  // first run must keep "alpha".
  block.replace(0, 5, "ALPHA");
  ASSERT_TRUE(insert->bind_text_static(1, std::string_view(block).substr(0, 5)).ok());
  // An empty view that points at real storage must bind as empty text. SQLite would bind a null
  // pointer as NULL, which the quoted output below tells apart.
  ASSERT_TRUE(insert->bind_text_static(2, std::string_view(block).substr(0, 0)).ok());
  ASSERT_TRUE(insert->bind_null(3).ok());
  ASSERT_TRUE(insert->bind_text_static(4, std::string_view(block).substr(5, 4)).ok());
  ASSERT_TRUE(insert->run().ok());
  // Overwrites the whole block after the second run; a row that still depended on it would read
  // back as x's.
  block.assign(block.size(), 'x');

  // quote() writes text within single quotes and NULL as a bare word, so '' and NULL cannot be
  // confused.
  auto rows = c.prepare("SELECT quote(a), quote(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> got;
  while (*rows->step()) got.push_back(rows->column_text(0) + " " + rows->column_text(1));
  EXPECT_EQ(got, (std::vector<std::string>{"'alpha' 'beta'", "'gamma' 'délta'", "'ALPHA' ''", "NULL 'beta'"}));
}

// Each argument takes the next column by its type; an array takes one
// column per item; NULL reads as the empty text or an empty optional.
TEST(Sqlite, ReadsColumnsIntoMembersInOrder) {
  Connection c = open_memory();
  // Thirteen columns, numbered from 0. Reading starts at 1, so 'skip' must not reach any member.
  auto stmt = c.prepare("SELECT 'skip', 'a', NULL, 'b', -3, NULL, 9, 1, 2, 3, 0.5, 0.75, NULL");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  std::string text;
  // Filled beforehand, as are null_integer and null_as_text, to show that a NULL column clears the
  // old value and does not leave it in place.
  std::optional<std::string> null_text = "was set";
  std::optional<std::string> some_text;
  std::int64_t integer = 0;
  std::optional<std::int64_t> null_integer = 4;
  std::optional<std::int64_t> some_integer;
  std::int64_t counts[3] = {};
  double scores[2] = {};
  std::string null_as_text = "was set";
  // Columns 1 to 6 go to the six single members, 7 to 9 to counts, 10 and 11 to scores, and 12 to
  // null_as_text. An array that took one column too many or too few would shift what follows it.
  stmt->read_columns(1, text, null_text, some_text, integer, null_integer, some_integer, counts, scores,
                     null_as_text);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(null_text, std::nullopt);
  EXPECT_EQ(some_text, "b");
  EXPECT_EQ(integer, -3);
  EXPECT_EQ(null_integer, std::nullopt);
  EXPECT_EQ(some_integer, 9);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[2], 3);
  EXPECT_EQ(scores[0], 0.5);
  EXPECT_EQ(scores[1], 0.75);
  EXPECT_EQ(null_as_text, "");
}

// Takes one failure from each stage: compiling the SQL, running it, binding its values, and
// finding no row.
TEST(Sqlite, ErrorsCarrySqlitesOwnMessage) {
  Connection c = open_memory();
  // SQLite looks up table names while it compiles, so this fails in prepare, before any step.
  auto stmt = c.prepare("SELECT * FROM missing");
  ASSERT_FALSE(stmt.ok());
  EXPECT_EQ(stmt.error().kind, support::ErrorKind::invalid_data);
  EXPECT_EQ(stmt.error().message, "sqlite error: no such table: missing");

  ASSERT_TRUE(c.exec("CREATE TABLE u (k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(c.execute("INSERT INTO u VALUES (?1)", "a").ok());
  auto dup = c.execute("INSERT INTO u VALUES (?1)", "a");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "sqlite error: UNIQUE constraint failed: u.k");

  // The statement has one placeholder, so the second value has no slot. The key "x" is new, which
  // rules out the UNIQUE error.
  auto range = c.execute("INSERT INTO u VALUES (?1)", "x", "too many");
  ASSERT_FALSE(range.ok());
  EXPECT_EQ(range.error().message, "sqlite error: column index out of range");

  // An empty result is an error here, not a zero, so a caller can tell "no row" from a stored 0.
  auto none = c.query_int64("SELECT 1 FROM u WHERE k = 'zzz'");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "sqlite error: Query returned no rows");
}

// The batch is not wrapped in a transaction: table a stays, the insert fails, and table b is not
// created, which gives the count of 1.
TEST(Sqlite, BatchStopsAtFirstFailure) {
  Connection c = open_memory();
  auto status = c.exec("CREATE TABLE a (x); INSERT INTO nope VALUES (1); CREATE TABLE b (x);");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "sqlite error: no such table: nope");
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('a', 'b')"), 1);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x INTEGER)").ok());
  {
    // An immediate transaction takes the write lock at BEGIN and does not wait for the first
    // write.
    auto tx = sql_index::Transaction::begin(c, sql_index::TransactionKind::immediate);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)").ok());
    // SQLite leaves autocommit mode while a transaction is open. It is back on after the scope
    // ends, which shows that the rollback really ran.
    EXPECT_FALSE(c.is_autocommit());
  }
  EXPECT_TRUE(c.is_autocommit());
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = sql_index::Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(tx->commit().ok());  // finished already
  }
  // The one row is the value 2. Neither the refused second commit nor the end of the scope undid
  // it.
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM t"), 1);
}

TEST(Sqlite, CachedStatementIsReusedAndReset) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x INTEGER)").ok());
  // The same SQL text is asked for three times. The second and third binds work only if the
  // statement comes back ready for new values after its earlier run. The rows 0, 1 and 2 give the
  // sum 3 checked below.
  for (int i = 0; i < 3; ++i) {
    auto stmt = c.prepare_cached("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE((*stmt)->bind_all(i).ok());
    ASSERT_TRUE((*stmt)->run().ok());
  }
  auto a = c.prepare_cached("SELECT SUM(x) FROM t");
  auto b = c.prepare_cached("SELECT SUM(x) FROM t");
  // Compares the two handles, not their results: the same SQL text must yield the same statement.
  EXPECT_EQ(*a, *b);
  ASSERT_TRUE(*(*b)->step());
  EXPECT_EQ((*b)->column_int64(0), 3);
}

// The steps share db.sqlite and depend on their order: it is created, opened read-only, stripped
// of its write permission, given it back, and at last filled up to a page limit.
TEST(Sqlite, OpenModes) {
  test_support::TempDir dir;
  auto missing = Connection::open(dir / "none.sqlite", OpenMode::read_only);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "sqlite error: unable to open database file");
  // The failed read-only open must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));

  {
    // The inner block closes this connection before the file is opened again in another mode.
    auto created = Connection::open(dir / "db.sqlite", OpenMode::create);
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(created->exec("CREATE TABLE t (x)").ok());
  }
  auto ro = Connection::open(dir / "db.sqlite", OpenMode::read_only);
  ASSERT_TRUE(ro.ok());
  // The caller asked for read-only here, and the message is SQLite's alone. When the file's
  // permissions are the cause, as below, the path and the reason follow.
  auto write = ro->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message, "sqlite error: attempt to write a readonly database");

  // A file the user may not write opens read-only: a write names it and why
  // (as root, the check runs in a child that gave up root).
  std::filesystem::permissions(dir.path, std::filesystem::perms::all);
  // With no write bit left, even the owner is refused. Root passes over these bits, hence the
  // child process.
  std::filesystem::permissions(dir / "db.sqlite", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  // The child has its own copy of memory, so a gtest failure there would not reach this process.
  // It sends its outcome as text through the pipe instead.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because a process that has given up root may no longer change it. On
    // failure the child sends nothing, and the empty text fails the comparison in the parent.
    // _exit skips the destructors and exit handlers copied from the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    // A temporary folder the other user cannot reach leaves nothing to check.
    std::string message = "unreachable";
    if (::access((dir / "db.sqlite").c_str(), R_OK) == 0) {
      // Each outcome has its own text: "opened" stays if the file is readable but the connection
      // fails, "written" means the insert went through, and otherwise the error message is sent.
      message = "opened";
      // SQLite falls back to a read-only handle when it may not write the file, so the open
      // succeeds and the refusal comes with the first write.
      if (auto locked = Connection::open(dir / "db.sqlite", OpenMode::read_write); locked.ok()) {
        auto denied = locked->exec("INSERT INTO t VALUES (1)");
        message = denied.ok() ? "written" : denied.error().message;
      }
    }
    const bool sent = ::write(pipe_fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string denied;
  char buf[512];
  // The loop ends when no write end of the pipe is open. The parent has closed its own above; had
  // it not, this read would wait for ever after the child's exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) denied.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (denied != "unreachable") {
    EXPECT_EQ(denied, "sqlite error: attempt to write a readonly database (" + (dir / "db.sqlite").string() +
                          ": Permission denied)");
  }
  // The read-write connection at the end of the test needs the write permission back.
  std::filesystem::permissions(dir / "db.sqlite", std::filesystem::perms::owner_all);

  // A file in a folder's place: the message names the database and why.
  test_support::write_file(dir / "plain", "x");
  // "plain" is a regular file, so the system refuses to look up a name beneath it.
  auto blocked = Connection::open(dir / "plain/db.sqlite", OpenMode::create);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "sqlite error: unable to open database file (" + (dir / "plain/db.sqlite").string() +
                                         ": Not a directory)");
  // No room left: the message names the database.
  auto capped = Connection::open(dir / "db.sqlite", OpenMode::read_write);
  ASSERT_TRUE(capped.ok());
  // At SQLite's default page size of 4096 bytes, two pages hold 8192 bytes, far fewer than the
  // 100000 of the blob.
  ASSERT_TRUE(capped->exec("PRAGMA max_page_count = 2").ok());
  auto full = capped->exec("CREATE TABLE big (x); INSERT INTO big VALUES (zeroblob(100000))");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message, "sqlite error: database or disk is full (" + (dir / "db.sqlite").string() + ")");
}

}  // namespace
