/*
 * Runs the SQL daemon on a thread inside the test process and checks it from the outside, as a
 * client of its Unix-domain socket that sends requests and reads answers as lines of JSON. The
 * main fixture builds a small index in a temporary directory, starts the daemon, and ends it with
 * a shutdown request, because the daemon's thread can be joined once such a request was accepted.
 * Test and daemon share the index database, a diagnostics stream and whatever the option hooks
 * capture, so tests read an answer or join the thread before they look at the effects. The later
 * groups call the activity table, the WAL timer and the watcher directly, with times and paths of
 * their own.
 */
#include "service/daemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "query/query_fixture.h"
#include "service/socket_client.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

using daemon_test::address_of;
using daemon_test::ok_of;
// Gives text_of a shorter name, which a using-declaration could not do.
constexpr auto str = daemon_test::text_of;

// Connected at construction.
struct Client : daemon_test::SocketClient {
  explicit Client(const fs::path& socket) {
    auto c = daemon_test::SocketClient::connect(socket);
    if (!c) {
      // ADD_FAILURE rather than FAIL: FAIL returns a value-like expression, which a constructor
      // does not allow. The test goes on with a client that took over no descriptor.
      ADD_FAILURE() << "connect failed";
      return;
    }
    // Takes over the descriptor and leaves -1 in the temporary, so that one object owns it when
    // the temporary is destroyed on return.
    fd = std::exchange(c->fd, -1);
  }
};
// Owns a temporary repository, its index and at most one running daemon. The daemon's thread
// writes result_ and the diagnostics stream, so result_ may be read once thread_ has been joined.
class DaemonTest : public ::testing::Test {
 protected:
  // The socket's parent directory "run" is deliberately not created: start() relies on the daemon
  // to make it, and tests that bind a socket themselves create it first.
  DaemonTest() : repo_(tmp_ / "repo"), socket_(tmp_ / "run" / "d.sock"), fx_(tmp_ / "art") {
    fs::create_directories(repo_);
    fx_.set_repo_root(repo_);
    fx_.exec("PRAGMA synchronous=OFF");  // test speed only
    query_fixture::build_small_repo(fx_);
    // An unnamed file that disappears when closed. The daemon writes its messages to it and
    // diagnostics() reads them back through the same stream.
    diag_ = std::tmpfile();
  }
  ~DaemonTest() override {
    // Covers tests that leave the daemon running; destroying a joinable std::thread would
    // terminate the process. The thread is not joinable if start() was not called or the test has
    // already joined it.
    if (thread_.joinable()) {
      Client c(socket_);
      c.send(request("shutdown"));
      // Waits for the answer, so the connection stays open until the daemon has handled the
      // shutdown.
      c.line();
      thread_.join();
    }
    // Closed after the join, because the daemon may write to this stream until its thread ends.
    std::fclose(diag_);
  }

  // The artifact directory that holds the index, as opposed to repo_, the source tree it
  // describes.
  const fs::path& root() const { return fx_.root(); }

  // Builds one request line, newline included, with an id derived from the op: "status" gives
  // "req-status". The extra text is raw JSON members and is not checked, which lets tests send
  // fields of the wrong type.
  std::string request(const std::string& op, const std::string& extra = "", int schema = 1) const {
    json::Value head = json::Value::object();
    head.set("schemaVersion", schema);
    head.set("requestId", "req-" + op);
    head.set("repoPath", repo_.native());
    head.set("op", op);
    std::string out = json::to_compact(head);
    // Cuts the closing brace and puts the extra members before a new one: {...,"op":"callers"}
    // with "depth":-1 becomes {...,"op":"callers","depth":-1}.
    if (!extra.empty()) out = out.substr(0, out.size() - 1) + "," + extra + "}";
    return out + "\n";
  }

  // Runs the daemon on thread_ and returns once it accepts connections. The options are copied
  // into the thread, but whatever their hooks capture by reference must stay alive for as long as
  // the hooks use it.
  void start(service::DaemonSqlOptions options = {}) {
    options.tuning.diagnostics = diag_;
    thread_ = std::thread(
        [this, options] { result_ = service::run_daemon_sql_with_options(repo_, root(), socket_, options); });
    // Bounded wait until the daemon accepts.
    for (int i = 0; i < 500; ++i) {
      // A new socket for each attempt, up to 500 attempts 10 ms apart, which is about five seconds
      // in all.
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr = address_of(socket_);
      // Fails while the path does not exist or nobody listens there. The successful probe sends
      // nothing and is closed at once, so the daemon's first client is one that leaves without a
      // line.
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "daemon did not start";
  }

  // Sends a valid shutdown and returns the daemon's value.
  json::Value stop() {
    // Needs a running daemon, since joining a thread that is not joinable throws. Afterwards the
    // destructor finds nothing left to stop, and start() may be called again.
    Client c(socket_);
    EXPECT_TRUE(c.send(request("shutdown")));
    json::Value answer = c.response();
    EXPECT_TRUE(ok_of(answer));
    thread_.join();
    EXPECT_TRUE(result_ && result_->ok());
    // The two stars go through the optional and then the Result. A daemon that failed gives a null
    // value, besides the failure recorded above.
    return result_ && result_->ok() ? **result_ : json::Value();
  }

  // Returns everything printed so far, from the beginning, so repeated calls see the earlier text
  // again. Reading up to the end leaves the position there, and later messages are appended.
  std::string diagnostics() {
    std::fflush(diag_);
    std::rewind(diag_);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, diag_)) > 0) out.append(buf, n);
    return out;
  }

  // Asks through the fixture's own connection, not the daemon's, so it sees what the daemon has
  // committed. A failed query gives -1, which no COUNT(*) yields.
  std::int64_t count(const std::string& sql) {
    auto n = fx_.db().query_int64(sql);
    EXPECT_TRUE(n.ok()) << sql;
    return n.ok() ? *n : -1;
  }

  // Declared first because repo_, socket_ and fx_ are initialised from it, in declaration order;
  // being first also means it is destroyed last.
  test_support::TempDir tmp_;
  fs::path repo_;
  fs::path socket_;
  query_fixture::IndexFixture fx_;
  std::FILE* diag_ = nullptr;
  std::thread thread_;
  // Empty until the daemon's run function returns on thread_.
  std::optional<support::Result<json::Value>> result_;
};

// ---- the transcript of the Done-when ---------------------------------------------

TEST_F(DaemonTest, AnswersInOrderSkipsBlankLinesAndStopsOnlyOnAValidShutdown) {
  start();
  struct stat st {};
  // lstat does not follow links, so the path itself has to be the socket.
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type and leaves the permission bits: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client c(socket_);
  // Four lines in one write but three answers: the line of blanks, tab and carriage return gets
  // none. The shutdown carries schema version 2 and must be refused without ending the daemon.
  ASSERT_TRUE(c.send(request("status") + "\n  \t\r\n" + "not json\n" + request("shutdown", "", 2)));
  json::Value status = c.response();
  EXPECT_EQ(str(status, "op"), "status");
  EXPECT_TRUE(ok_of(status));
  json::Value bad = c.response();
  // There is no JSON to take an id or op from, so both come back as "unknown".
  EXPECT_EQ(str(bad, "requestId"), "unknown");
  EXPECT_EQ(str(bad, "op"), "unknown");
  EXPECT_FALSE(ok_of(bad));
  EXPECT_THAT(str(bad, "error"), ::testing::StartsWith("invalid_request:"));
  EXPECT_EQ(bad.find("payload"), nullptr);
  json::Value refused = c.response();
  EXPECT_EQ(str(refused, "op"), "shutdown");
  EXPECT_EQ(str(refused, "error"), "schema_version_mismatch");

  // Still serving, on the same connection; a shutdown for another
  // repository is refused too.
  std::string other = request("shutdown");
  // Swaps the path inside the JSON text. This relies on a temporary path without characters that
  // JSON escapes; if the search found nothing, replace would throw.
  other.replace(other.find(repo_.native()), repo_.native().size(), (tmp_ / "other").native());
  ASSERT_TRUE(c.send(other + request("status")));
  EXPECT_EQ(str(c.response(), "error"), "repo_path_mismatch");
  EXPECT_TRUE(ok_of(c.response()));

  ASSERT_TRUE(c.send(request("shutdown")));
  json::Value line = c.response();
  // Joined here instead of through stop(), since the test needs the shutdown answer itself for the
  // comparison below.
  thread_.join();
  ASSERT_TRUE(result_ && result_->ok()) << (result_ ? result_->error().message : "");
  // The value returned by the daemon equals its last answer once the keys are sorted: the wire
  // keeps the envelope order, the returned value is in sorted order.
  EXPECT_EQ(json::to_compact(**result_), json::to_compact(json::sorted_keys(line)));
  EXPECT_EQ(str(**result_, "op"), "shutdown");
  // The shutdown removes the socket file, so the next start finds no leftover.
  EXPECT_FALSE(fs::exists(socket_));
  // Refused requests are reported to the client alone and print nothing.
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(DaemonTest, ResponseLineKeepsDeclaredEnvelopeOrder) {
  start();
  Client c(socket_);
  ASSERT_TRUE(c.send(request("status")));
  auto l = c.line();
  ASSERT_TRUE(l);
  // Compares the raw text, since looking up parsed fields by name would not show their order.
  EXPECT_THAT(
      *l, ::testing::StartsWith("{\"schemaVersion\":1,\"requestId\":\"req-status\",\"op\":\"status\",\"ok\":true,"));
}

// ---- start-up ------------------------------------------------------------------------

TEST_F(DaemonTest, SecondStartOnALiveSocketAnswersAlreadyRunning) {
  start();
  service::DaemonSqlOptions options;
  options.tuning.diagnostics = diag_;
  // Runs on the test's own thread, so it has to return at once; if it began to serve, the test
  // would hang here.
  auto second = service::run_daemon_sql_with_options(repo_, root(), socket_, options);
  ASSERT_TRUE(second.ok()) << second.error().message;
  // The whole value is compared as text, with keys in sorted order: ok, op, socket, status.
  EXPECT_EQ(json::to_compact(*second), "{\"ok\":true,\"op\":\"daemon_sql\",\"socket\":\"" + socket_.native() +
                                           "\",\"status\":\"already_running\"}");
  // The first daemon still answers at the same path, so the second start did not replace its
  // socket.
  Client c(socket_);
  ASSERT_TRUE(c.send(request("status")));
  EXPECT_TRUE(ok_of(c.response()));
}

TEST_F(DaemonTest, ListenerWithAFullBacklogIsRunningNotStale) {
  // A daemon busy with one client whose queue is full refuses a
  // non-blocking probe with EAGAIN; it is alive and must not be replaced.
  fs::create_directories(socket_.parent_path());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = address_of(socket_);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Even with a backlog of 0, Linux lets one connection wait. The connect below takes that place,
  // and since nobody accepts, the daemon's probe finds the queue full.
  ASSERT_EQ(::listen(listener, 0), 0);
  int queued = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  service::DaemonSqlOptions options;
  options.tuning.diagnostics = diag_;
  auto second = service::run_daemon_sql_with_options(repo_, root(), socket_, options);
  ::close(queued);
  ::close(listener);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(str(*second, "status"), "already_running");
  struct stat st {};
  // The socket file must still be there: a start that took it for stale would have removed it.
  EXPECT_EQ(::lstat(socket_.c_str(), &st), 0);
}

TEST_F(DaemonTest, StaleSocketIsReplaced) {
  fs::create_directories(socket_.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = address_of(socket_);
  // bind creates the file, but nothing ever listens on it, and closing the descriptor does not
  // remove it. A later connect is therefore refused, which is what marks a socket as stale.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // left behind, as by a daemon that ended without shutdown
  ASSERT_TRUE(fs::exists(socket_));
  // The daemon has to remove the old file first, since bind fails on a path that exists.
  start();
  Client c(socket_);
  ASSERT_TRUE(c.send(request("status")));
  EXPECT_TRUE(ok_of(c.response()));
}

TEST_F(DaemonTest, AnythingButAStaleSocketAtThePathIsLeftAloneWithAnError) {
  fs::create_directories(socket_.parent_path());
  // One kind of object at the socket path: make creates it, intact tells after the failed start
  // whether it is still there unchanged, and message is part of the expected error.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::function<bool()> intact;
    std::string message;
  };
  // Declared outside the cases because the datagram socket must stay open during the daemon's
  // probe; once closed, its file would look like a stale socket.
  int dgram = -1;
  std::vector<Case> cases = {
      {"regular file", [&] { test_support::write_file(socket_, "keep me"); },
       [&] { return test_support::read_file(socket_) == "keep me"; }, "is not a socket"},
      {"directory", [&] { fs::create_directory(socket_); }, [&] { return fs::is_directory(socket_); },
       "is not a socket"},
      {"symlink", [&] { fs::create_symlink(tmp_ / "nowhere", socket_); }, [&] { return fs::is_symlink(socket_); },
       "is not a socket"},
      // A live socket that refuses a stream connection with another error
      // than "refused" (as another user's socket would) is not stale.
      {"datagram socket",
       [&] {
         dgram = ::socket(AF_UNIX, SOCK_DGRAM, 0);
         sockaddr_un a = address_of(socket_);
         ASSERT_EQ(::bind(dgram, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
       },
       [&] {
         // Checks that the socket file is still present and of the right type, without connecting
         // to it.
         struct stat st {};
         return ::lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
       },
       "cannot probe socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    service::DaemonSqlOptions options;
    options.tuning.diagnostics = diag_;
    auto r = service::run_daemon_sql_with_options(repo_, root(), socket_, options);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message, HasSubstr(c.message));
    // The error names the path too, so the user can tell which object is in the way.
    EXPECT_THAT(r.error().message, HasSubstr(socket_.native()));
    EXPECT_TRUE(c.intact());
    // Closed after the checks and reset to -1, so that a following case does not close the same
    // number again.
    if (dgram >= 0) ::close(dgram);
    dgram = -1;
    // Clears the path for the next case. It removes the link itself, not its target, and the
    // directory is empty.
    fs::remove(socket_);
  }
}

TEST_F(DaemonTest, SocketPathLongerThanTheAddressFailsUntruncated) {
  sockaddr_un addr{};
  // The file name alone fills sun_path and leaves no room for the directory, the suffix or the
  // terminating null.
  fs::path long_socket = tmp_ / "deep" / (std::string(sizeof addr.sun_path, 's') + ".sock");
  auto r = service::run_daemon_sql_with_options(repo_, root(), long_socket, {});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr("too long"));
  // The length is checked before any directory is created.
  EXPECT_FALSE(fs::exists(tmp_ / "deep"));
  // One byte short of the limit is used as it is.
  std::string name(sizeof addr.sun_path - 1 - (tmp_.path.native().size() + 1), 'x');
  // The name fills the path up to one byte below the array size, which leaves room for the null.
  // With a 108-byte array and a 30-byte temporary path, the name has 108 - 1 - 31 = 76 characters,
  // and 30 + 1 + 76 = 107.
  fs::path fits = tmp_ / name;
  ASSERT_EQ(fits.native().size(), sizeof addr.sun_path - 1);
  // start(), its probe and the destructor take the path from this member, so it has to change
  // before the daemon starts.
  socket_ = fits;
  start();
  EXPECT_TRUE(fs::exists(fits));
}

TEST_F(DaemonTest, KillSwitchFailsBeforeTouchingTheSocketPath) {
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "on", 1);
  auto r = service::run_daemon_sql_with_options(repo_, root(), socket_, {});
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  // The variable is already cleared at this point: a failed ASSERT returns from the test, and a
  // switch left on would fail the tests after it.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::permission_denied);
  EXPECT_EQ(r.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  // Not even the parent directory was made, so the switch is checked before the path is prepared.
  EXPECT_FALSE(fs::exists(socket_.parent_path()));
}

// ---- bad input ---------------------------------------------------------------------

TEST_F(DaemonTest, BadLinesAreAnsweredOrDroppedAndTheIndexIsUnchanged) {
  // Hashed before the daemon opens the index, to be compared with the hashes taken after it has
  // ended.
  auto before = sql_index::artifacts::artifact_hashes(root());
  start();
  {
    // Garbage that is valid UTF-8, a flood of blank lines, another
    // repository's request: answered, the client stays.
    Client c(socket_);
    // Blank lines get no answer, so these 20000 must not shift the order of the answers expected
    // below.
    std::string flood(20000, '\n');
    std::string other = request("callers", "\"seedStableKey\":\"symbol:src/user_service.ts:getUser\"");
    other.replace(other.find(repo_.native()), repo_.native().size(), "/elsewhere");
    // Six answers are due: three for the garbage, the array and the object without the required
    // fields, one for the foreign path, one for the reindex and one for the status.
    ASSERT_TRUE(c.send(std::string("\x01\x02garbage{{[\"\n") + flood + "[1,2]\n{\"op\":\"status\"}\n" + other +
                       request("reindex", "\"readOnly\":true") + request("status")));
    for (int i = 0; i < 3; ++i) {
      json::Value v = c.response();
      EXPECT_EQ(str(v, "requestId"), "unknown");
      EXPECT_THAT(str(v, "error"), ::testing::StartsWith("invalid_request:"));
    }
    EXPECT_EQ(str(c.response(), "error"), "repo_path_mismatch");
    // The reindex marked readOnly is refused.
    EXPECT_FALSE(ok_of(c.response()));
    EXPECT_TRUE(ok_of(c.response()));
  }
  {
    // Binary that is not UTF-8 ends this client with the read line.
    Client c(socket_);
    // The length 12 is given because the third byte is a null, which would end a plain C string.
    // The valid status request behind the binary line gets no answer either, since the connection
    // ends there.
    ASSERT_TRUE(c.send(std::string("\xff\xfe\x00\x80 binary\n", 12) + request("status")));
    EXPECT_FALSE(c.line());
  }
  {
    // Half a line, then gone: no answer reaches anyone and no line is printed.
    Client c(socket_);
    // Without a newline the request is incomplete, although its beginning is valid.
    ASSERT_TRUE(c.send("{\"schemaVersion\":1,\"requestId\":\"x\""));
    c.close();
  }
  {
    // A client that sends and leaves before its answer is written.
    Client c(socket_);
    // Three answers make it likely that the daemon still writes after the client has gone; such a
    // failed write must not stop it or print a message.
    ASSERT_TRUE(c.send(request("status") + request("status") + request("status")));
    c.close();
  }
  {
    Client c(socket_);
    ASSERT_TRUE(c.send(request("status")));
    EXPECT_TRUE(ok_of(c.response()));
  }
  stop();
  // Read after stop(), when no more messages can arrive. The single line belongs to the binary
  // client, so the half line and the departed client left no trace.
  EXPECT_EQ(diagnostics(), "quor-zero-rirudoraruvu daemon client read failed: stream did not contain valid UTF-8\n");
  auto after = sql_index::artifacts::artifact_hashes(root());
  // Compared after the shutdown, so that writes made while stopping would show as well.
  EXPECT_EQ(after.summary, before.summary);
  EXPECT_EQ(after.sqlite, before.sqlite);
}

TEST_F(DaemonTest, OverlongLinesAreAnsweredAndSkipped) {
  service::DaemonSqlOptions options;
  // A small limit lets short strings reach the edge: 1001 bytes are too long, 1000 are accepted,
  // and the newline does not count.
  options.tuning.max_line_bytes = 1000;
  start(options);
  Client c(socket_);
  // One long line within one read, one spread over many reads, then one
  // exactly at the limit (answered as JSON, not as too long).
  std::string at_limit = "[" + std::string(998, ' ') + "]";
  ASSERT_EQ(at_limit.size(), 1000u);
  ASSERT_TRUE(
      c.send(std::string(1001, 'a') + "\n" + std::string(50000, '{') + "\n" + at_limit + "\n" + request("status")));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(str(c.response(), "error"), "invalid_request:line too long");
  // "[", 998 blanks and "]" parse as an array, which is not a request. The error is thus about the
  // content, which proves that the line was read in full.
  json::Value limit = c.response();
  EXPECT_THAT(str(limit, "error"), ::testing::StartsWith("invalid_request:"));
  EXPECT_NE(str(limit, "error"), "invalid_request:line too long");
  EXPECT_TRUE(ok_of(c.response()));
}

TEST_F(DaemonTest, AnInvalidFieldKeepsTheRequestId) {
  start();
  Client c(socket_);
  // A line and the id its answer must carry. The id is kept if the line parses as an object whose
  // requestId is text, even when another field is wrong.
  struct Case {
    std::string line;
    std::string id;
  } cases[] = {
      {request("status", "\"limit\":\"ten\""), "req-status"},
      {request("callers", "\"depth\":-1"), "req-callers"},
      {"{\"schemaVersion\":\"1\",\"requestId\":\"r9\",\"op\":\"status\"}\n", "r9"},
      {"{\"requestId\":7,\"op\":\"status\"}\n", "unknown"},  // no text id to keep
      {"[\"requestId\",\"r1\"]\n", "unknown"},
      {"{\"requestId\":\"r2\"\n", "unknown"},  // not JSON at all
  };
  // Everything is sent before the first answer is read, so the second loop also depends on answers
  // coming back in request order.
  for (const auto& c2 : cases) ASSERT_TRUE(c.send(c2.line));
  for (const auto& c2 : cases) {
    json::Value v = c.response();
    EXPECT_EQ(str(v, "requestId"), c2.id) << c2.line;
    // The op is not kept, not even where the line contains a readable one.
    EXPECT_EQ(str(v, "op"), "unknown") << c2.line;
    EXPECT_THAT(str(v, "error"), ::testing::StartsWith("invalid_request:")) << c2.line;
  }
}

TEST_F(DaemonTest, LinesAfterAnOverlongLineInTheSameWriteAreAnswered) {
  start();
  // The second request has the wrong schema version, so its answer differs from the first and a
  // lost or swapped line would be noticed.
  const std::string after = request("status") + request("status", "", 2);
  const std::string mib16 = std::string(16 * 1024 * 1024, 'g');
  // 20 MiB shaped like a request, 20 MiB of garbage, then the default limit of 16 MiB exceeded by
  // one byte and by 1 MiB.
  const std::string cases[] = {
      "{\"schemaVersion\":1,\"requestId\":\"big\",\"query\":\"" + std::string(20 * 1024 * 1024, 'a') + "\"}",
      std::string(20 * 1024 * 1024, 'g'),
      mib16 + "g",
      mib16 + std::string(1024 * 1024, 'g'),
  };
  for (const auto& big : cases) {
    Client c(socket_);
    // Reading 20 MiB under a sanitizer on a loaded machine takes longer
    // than the client's usual wait.
    timeval patience{60, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Sends on a second thread because a line this long does not fit into the socket buffers: send
    // blocks until the daemon reads, while this thread waits for the answers.
    std::thread writer([&] { c.send(big + "\n" + after); });
    // Prints the size on failure, as the line itself has many megabytes.
    EXPECT_EQ(str(c.response(), "error"), "invalid_request:line too long") << big.size();
    EXPECT_TRUE(ok_of(c.response())) << big.size();
    EXPECT_EQ(str(c.response(), "error"), "schema_version_mismatch") << big.size();
    // The writer uses c and big by reference, so it must end before this round of the loop does.
    writer.join();
  }
}

TEST_F(DaemonTest, SixteenMebibyteLimitByDefault) {
  start();
  Client c(socket_);
  // One byte over the limit, 16777217 blanks. The length counts first: the line is reported as too
  // long and not skipped as a blank one.
  std::thread writer([&] { c.send(std::string(16 * 1024 * 1024 + 1, ' ') + "\n" + request("status")); });
  EXPECT_EQ(str(c.response(), "error"), "invalid_request:line too long");
  EXPECT_TRUE(ok_of(c.response()));
  writer.join();
}

TEST_F(DaemonTest, SilentAndTricklingClientsDelayNoOne) {
  start();
  Client silent(socket_);
  Client trickler(socket_);
  std::string slow = request("status");
  Client third(socket_);
  // The trickler sends its request a byte at a time, with pauses; the third
  // client is answered promptly in between, and so are both others later.
  for (std::size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(trickler.send(slow.substr(i, 1)));
    // Pauses about three times within the request. A line of 90 bytes pauses at 0, 30 and 60; one
    // of 91 bytes also pauses at 90.
    if (i % (slow.size() / 3) != 0) continue;
    std::this_thread::sleep_for(200ms);
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(third.send(request("status")));
    EXPECT_TRUE(ok_of(third.response()));
    // The trickler's request is unfinished at this moment, so a daemon waiting for its end would
    // miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  }
  EXPECT_TRUE(ok_of(trickler.response()));
  ASSERT_TRUE(silent.send(request("status")));  // still connected
  EXPECT_TRUE(ok_of(silent.response()));
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(DaemonTest, TwoHundredClientsConnectingAtOnceAllGetAnswers) {
  start();
  std::vector<int> fds;
  sockaddr_un addr = address_of(socket_);
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    // Non-blocking, so that a full backlog shows as a failed connect, counted below, and does not
    // make the test wait for room.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ++refused;
    fds.push_back(fd);
  }
  EXPECT_EQ(refused, 0);
  std::string line = request("status");
  // MSG_NOSIGNAL turns a connection closed by the daemon into an error; the default signal would
  // end the whole test process.
  for (int fd : fds) EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  int answered = 0;
  for (int fd : fds) {
    // Wraps the raw descriptor to reuse the client's way of reading a response.
    daemon_test::SocketClient c;
    c.fd = fd;
    // Back to blocking mode, since the answer may not have arrived yet; the timeout below keeps a
    // missing one from hanging the test.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (ok_of(c.response())) ++answered;
  }
  EXPECT_EQ(answered, 200);
}

TEST_F(DaemonTest, AnswersStayInOrderPerConnection) {
  start();
  constexpr int kClients = 4, kRequests = 25;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(socket_));
  auto line = [&](int client, int k) {
    std::string r = request("status");
    // Replaces the ten characters of "req-status" by a label for client and request: client 2 with
    // request 17 sends "c2-17".
    r.replace(r.find("req-status"), 10, "c" + std::to_string(client) + "-" + std::to_string(k));
    return r;
  };
  // Interleaved: each client's requests arrive between the others'.
  for (int k = 0; k < kRequests; ++k)
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->send(line(i, k)));
  for (int i = 0; i < kClients; ++i)
    for (int k = 0; k < kRequests; ++k)
      EXPECT_EQ(str(clients[i]->response(), "requestId"), "c" + std::to_string(i) + "-" + std::to_string(k));
}

TEST_F(DaemonTest, RequestsAreHandledOneAtATime) {
  service::DaemonSqlOptions options;
  std::atomic<int> inside{0}, most{0}, handled{0};
  // Runs inside the daemon for a request being handled. It counts how many calls are in progress
  // at once and holds each status request for 50 ms, so that overlapping ones would meet.
  options.tuning.before_request = [&](const service::DaemonRequest& r) {
    // Must come before any use of the captured counters: the fixture's destructor sends its
    // shutdown after this test's locals are gone.
    if (r.op != "status") return;
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(50ms);
    ++handled;
    --inside;
  };
  start(options);
  constexpr int kClients = 6;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      Client c(socket_);
      if (c.send(request("status")) && ok_of(c.response())) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), kClients);
  EXPECT_EQ(handled.load(), kClients);
  // The highest number of calls seen in progress together; two requests handled in parallel would
  // have raised it to 2.
  EXPECT_EQ(most.load(), 1);
  // Six requests of 50 ms in a row need at least 300 ms; a shorter time would mean that they
  // overlapped.
  EXPECT_GE(std::chrono::steady_clock::now() - began, kClients * 50ms);
}

// Counts the descriptors of the whole process, the daemon's included, as it runs on a thread. The
// directory iterator's own descriptor is counted too, which cancels out when two results are
// compared.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(DaemonTest, ConnectStormsAndHalfClosedClientsLeakNothing) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  start();
  {
    Client warm(socket_);  // the daemon's own descriptors are all open now
    ASSERT_TRUE(warm.send(request("status")));
    EXPECT_TRUE(ok_of(warm.response()));
  }
  // Gives the daemon time to close its end of the warm-up connection, which would otherwise be
  // part of the baseline.
  std::this_thread::sleep_for(50ms);
  std::size_t before = open_descriptors();
  sockaddr_un addr = address_of(socket_);
  for (int i = 0; i < 10000; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Connects and leaves without sending a byte, so the daemon has to notice the end of the
    // connection in order to release its descriptor.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    ::close(fd);
  }
  {
    // Half-closed after its request: still answered.
    Client half(socket_);
    ASSERT_TRUE(half.send(request("status") + request("status")));
    // Ends the sending direction alone. The daemon reads the end of the input but can still write
    // both answers.
    ASSERT_EQ(::shutdown(half.fd, SHUT_WR), 0);
    EXPECT_TRUE(ok_of(half.response()));
    EXPECT_TRUE(ok_of(half.response()));
    EXPECT_FALSE(half.line());  // then closed by the daemon
  }
  {
    // Gone before the answer, and half a line then gone.
    Client gone(socket_);
    ASSERT_TRUE(gone.send(request("status") + request("status")));
    gone.close();
    Client partial(socket_);
    ASSERT_TRUE(partial.send("{\"schemaVersion\":1"));
    partial.close();
  }
  Client after(socket_);
  ASSERT_TRUE(after.send(request("status")));
  EXPECT_TRUE(ok_of(after.response()));
  // Opened after the baseline was taken, so it has to be closed before counting.
  after.close();
  std::size_t now = open_descriptors();
  // The daemon closes its ends in its own time, so the count is repeated for up to two seconds
  // until it matches.
  for (int i = 0; i < 200 && now != before; ++i) {
    std::this_thread::sleep_for(10ms);
    now = open_descriptors();
  }
  EXPECT_EQ(now, before);
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(DaemonTest, ClientThatReadsNoAnswersIsDroppedAfterTheSendTimeout) {
  service::DaemonSqlOptions options;
  // Short, so that the daemon soon gives up on a client whose buffers stay full.
  options.tuning.send_timeout = 200ms;
  start(options);
  Client flooder(socket_);
  std::string many;
  // Enough requests for the unread answers to fill the socket buffers and make the daemon's write
  // block.
  for (int i = 0; i < 20000; ++i) many += request("status");
  std::thread writer([&] { flooder.send(many); });  // never reads
  std::this_thread::sleep_for(100ms);
  Client next(socket_);
  ASSERT_TRUE(next.send(request("status")));
  // The next client is answered although the flooder reads nothing, so one blocked write does not
  // hold up the daemon for good.
  EXPECT_TRUE(ok_of(next.response()));
  // The writer's send ends at the latest when the daemon drops the connection. By then the timeout
  // message has to be in the diagnostics.
  writer.join();
  EXPECT_THAT(diagnostics(), HasSubstr("quor-zero-rirudoraruvu daemon client write failed: send timed out"));
}

// ---- residency ---------------------------------------------------------------------

struct EventRow {
  std::string task_id;
  std::string event_kind;
  std::string source_tool;
  double weight = 0;
  // Empty stands for NULL in the table: the event could not be tied to a repository, file or node.
  std::optional<std::int64_t> repo_id, file_id, node_id;
  std::string metadata;
  // Lets whole lists of rows be compared at once, order included.
  bool operator==(const EventRow&) const = default;
};

// Adds two external repositories to the small index and helps to read back the activity the daemon
// records.
class DaemonResidencyTest : public DaemonTest {
 protected:
  DaemonResidencyTest() {
    // The row with id 5 is written before the one with id 2, so picking a repository by insertion
    // order would not give the 2 expected for requests without a resolved seed.
    fx_.exec(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO repo_residency(repo_id, repo_key, path_prefix, corpus_role, tier, activity_score, updated_at_ms, "
        "created_at_ms) VALUES (5, 'external-repos/zed', 'external-repos/zed/', 'external', 'cold', 0.0, 0, 0), "
        "(2, 'external-repos/abc', 'external-repos/abc/', 'external', 'cold', 0.0, 0, 0);");
  }

  // Returns the rows in the order they were recorded. The filter is part of the check: an event
  // with another actor, a failure or a latency would be missing from the result.
  std::vector<EventRow> events() {
    auto stmt = fx_.db().prepare(
        "SELECT task_id, event_kind, source_tool, weight, repo_id, file_id, node_id, metadata_json FROM "
        "activity_events WHERE actor_kind = 'agent' AND success = 1 AND latency_ms IS NULL ORDER BY event_id");
    EXPECT_TRUE(stmt.ok());
    std::vector<EventRow> out;
    while (*stmt->step()) {
      out.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), stmt->column_double(3),
                     stmt->column_optional_int64(4), stmt->column_optional_int64(5), stmt->column_optional_int64(6),
                     stmt->column_text(7)});
    }
    return out;
  }

  service::DaemonSqlOptions mode(residency::SqlResidencyMode m) {
    service::DaemonSqlOptions o;
    o.residency.mode = m;
    return o;
  }
};

TEST_F(DaemonResidencyTest, ActivityEventsForAnsweredGraphAndSearchRequests) {
  start(mode(residency::SqlResidencyMode::report));
  {
    // Answered after the start-up pass, which gave every file a residency
    // row in "workspace".
    Client first(socket_);
    ASSERT_TRUE(first.send(request("status")));
    // Reading the answer matters more than its content: it shows that the daemon is past its
    // start-up work.
    first.response();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_residency"), count("SELECT COUNT(*) FROM files"));
  std::int64_t workspace_repo = count("SELECT repo_id FROM repo_residency WHERE repo_key = 'workspace'");
  std::int64_t get_user = fx_.node_id("symbol:src/user_service.ts:getUser");
  std::int64_t handle = fx_.node_id("symbol:src/api/handler.ts:handleRequest");
  std::int64_t handle_file = count("SELECT file_id FROM files WHERE path = 'src/api/handler.ts'");
  std::int64_t user_file = count("SELECT file_id FROM files WHERE path = 'src/user_service.ts'");
  // Without its residency row, the handler's file no longer leads to a repository. The neighbors
  // event must then keep the file and node ids but have no repository id.
  fx_.exec("DELETE FROM file_residency WHERE file_id = " + std::to_string(handle_file));

  Client c(socket_);
  // Six requests, four events: status has no activity, and the last one is refused for its schema
  // version before it counts. The define request has a seed that does not exist.
  ASSERT_TRUE(c.send(request("query_symbols", "\"query\":\"getUser\"") +
                     request("callers", "\"seedStableKey\":\"symbol:src/user_service.ts:getUser\"") +
                     request("neighbors", "\"seedStableKey\":\"symbol:src/api/handler.ts:handleRequest\"") +
                     request("define", "\"query\":\"getUser\",\"seedStableKey\":\"no:such:key\"") + request("status") +
                     request("callers", "", 2)));
  // Waiting for the last answer ensures that the events of the requests before it are already
  // recorded.
  for (int i = 0; i < 6; ++i) c.response();
  using O = std::optional<std::int64_t>;
  std::vector<EventRow> expected = {
      {"req-query_symbols", "search_hit", "query_symbols", 0.5, O(2), O(), O(), "{\"op\":\"query_symbols\"}"},
      {"req-callers", "graph_seed", "callers", 10.0, O(workspace_repo), O(user_file), O(get_user),
       "{\"op\":\"callers\"}"},
      {"req-neighbors", "graph_seed", "neighbors", 10.0, O(), O(handle_file), O(handle), "{\"op\":\"neighbors\"}"},
      {"req-define", "define_lookup", "define", 10.0, O(2), O(), O(), "{\"op\":\"define\"}"},
  };
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM residency_events WHERE request_id = 'req-callers' AND subject_type = 'node'"),
            1);
}

TEST_F(DaemonResidencyTest, ModeOffRunsNoPassAndRecordsNothing) {
  service::DaemonSqlOptions options = mode(residency::SqlResidencyMode::off);
  // Shorter than the pauses below, so a pass would be due before each request if the mode allowed
  // one.
  options.residency.maintenance_interval_ms = 100;
  start(options);
  Client c(socket_);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(120ms);
    ASSERT_TRUE(c.send(request("query_symbols", "\"query\":\"getUser\"")));
    EXPECT_TRUE(ok_of(c.response()));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_events"), 0);
  // Zero rows also show that the start-up pass, which fills this table in report mode, did not
  // run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_residency"), 0);
}

TEST_F(DaemonResidencyTest, AfterRequestPassRunsOnceTheIntervalElapsed) {
  service::DaemonSqlOptions options = mode(residency::SqlResidencyMode::enforce);
  options.residency.maintenance_interval_ms = 100;
  start(options);
  Client c(socket_);
  // A pass runs after an answer is written, so the answer to the request
  // after it shows its work; the second request here comes too soon for
  // a pass of its own.
  auto pass_then_settle = [&] {
    // Longer than the interval of 100 ms, so the first request after it finds a pass due.
    std::this_thread::sleep_for(150ms);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(c.send(request("status")));
      c.response();
    }
  };
  pass_then_settle();
  std::int64_t backfilled = count("SELECT COUNT(*) FROM file_residency");
  EXPECT_GT(backfilled, 0);
  // Empties the table, so that the same count can come back only through another pass.
  fx_.exec("DELETE FROM file_residency");
  pass_then_settle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_residency"), backfilled);
}

TEST_F(DaemonResidencyTest, NoActivityTableMeansNothingRecordedAndNothingPrinted) {
  start(mode(residency::SqlResidencyMode::report));
  Client c(socket_);
  ASSERT_TRUE(c.send(request("status")));
  c.response();
  fx_.exec("DROP TABLE activity_events");  // after the start-up pass, which applies the schema
  ASSERT_TRUE(c.send(request("query_symbols", "\"query\":\"getUser\"")));
  EXPECT_TRUE(ok_of(c.response()));
  // The residency events are skipped together with the activity, and the request itself still
  // succeeds.
  EXPECT_EQ(count("SELECT COUNT(*) FROM residency_events"), 0);
  EXPECT_EQ(diagnostics(), "");
}

TEST(DaemonActivity, TableOfOpsComparedExactly) {
  struct Case {
    std::string op;
    std::optional<std::string> kind, tool;
    double weight;
  };
  // The last rows show that the match is exact: a capital letter or a trailing blank gives no
  // activity, as do ops that are not listed.
  const Case cases[] = {
      {"define", "define_lookup", "define", 10.0},
      {"impact", "graph_seed", "impact", 8.0},
      {"callers", "graph_seed", "callers", 10.0},
      {"callees", "graph_seed", "callees", 10.0},
      {"neighbors", "graph_seed", "neighbors", 10.0},
      {"query_symbols", "search_hit", "query_symbols", 0.5},
      {"dead_code_candidates", "dead_code_candidate_inspected", "dead_code", 4.0},
      {"reuse_opportunity_candidates", "reuse_candidate_inspected", "reuse", 5.0},
      {"status", std::nullopt, std::nullopt, 0},
      {"Define", std::nullopt, std::nullopt, 0},
      {"callers ", std::nullopt, std::nullopt, 0},
      {"shutdown", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    service::DaemonRequest r;
    r.op = c.op;
    r.request_id = "id";
    r.seed_stable_key = "seed";
    auto a = service::daemon_activity(r);
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.op;
    // Ops without an activity have nothing more to compare.
    if (!a) continue;
    EXPECT_EQ(a->event_kind, *c.kind);
    EXPECT_EQ(a->source_tool, *c.tool);
    EXPECT_EQ(a->weight, c.weight);
    EXPECT_EQ(a->request_id, "id");
    EXPECT_EQ(a->seed_stable_key, "seed");
  }
}

// ---- WAL ------------------------------------------------------------------------

TEST(DaemonWal, IntervalFromTheEnvironmentText) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t expected;
  };
  // Plain digits with an optional plus sign are accepted; anything else falls back to 300000 ms,
  // five minutes. The last two rows sit at the edge of 64 bits: the largest value is taken, one
  // more overflows and gives the default.
  const Case cases[] = {{std::nullopt, 300000},
                        {"0", 0},
                        {"+5", 5},
                        {"5", 5},
                        {"abc", 300000},
                        {"-5", 300000},
                        {"", 300000},
                        {"+", 300000},
                        {" 5", 300000},
                        {"5 ", 300000},
                        {"18446744073709551616", 300000},
                        {"18446744073709551615", 18446744073709551615ull}};
  for (const Case& c : cases)
    EXPECT_EQ(service::wal_truncate_interval_ms(c.text), c.expected) << c.text.value_or("unset");
}

// Works on a database of its own without a running daemon. Time is passed in as plain numbers, so
// the timer can be tested without waiting.
class DaemonWalTest : public ::testing::Test {
 protected:
  DaemonWalTest() {
    fs::create_directories(root_);
    auto c = sql_index::Connection::open(root_ / "code-index.sqlite", sql_index::OpenMode::create);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c->exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x);").ok());
  }
  fs::path wal() const { return root_ / "code-index.sqlite-wal"; }
  void wal_of_size(std::uintmax_t size) {
    { std::ofstream(wal(), std::ios::binary | std::ios::trunc); }
    // Resizing needs an existing file, so the line above creates or empties it and closes it
    // first. The added bytes are zeros, since the checks here depend on the size alone.
    fs::resize_file(wal(), size);
  }

  test_support::TempDir tmp_;
  fs::path root_ = tmp_ / "art";
  service::SqlDaemonState state_ = service::SqlDaemonState::fresh();
};

TEST_F(DaemonWalTest, TruncatesFromSixtyFourMebibytesAndRestartsTheTimer) {
  // The last check was at 1000 and the interval is 10, so nothing is due at 1005, while 1010 is
  // exactly one interval later.
  service::DaemonTimers timers{0, 1000, 10};
  // Interval not yet elapsed: the size is not even read.
  wal_of_size(service::kWalTruncateBytes);
  EXPECT_FALSE(service::run_wal_timer(timers, 1005, root_, state_, stderr));
  EXPECT_EQ(fs::file_size(wal()), service::kWalTruncateBytes);

  // One byte short: left as it is, and the timer does not restart.
  wal_of_size(service::kWalTruncateBytes - 1);
  EXPECT_FALSE(service::run_wal_timer(timers, 1010, root_, state_, stderr));
  // Keeping the old time means that the next call looks at the size again and does not wait for
  // another interval.
  EXPECT_EQ(timers.last_wal_ms, 1000u);
  EXPECT_EQ(fs::file_size(wal()), service::kWalTruncateBytes - 1);

  wal_of_size(service::kWalTruncateBytes);
  EXPECT_TRUE(service::run_wal_timer(timers, 1011, root_, state_, stderr));
  EXPECT_EQ(timers.last_wal_ms, 1011u);
  // Either outcome counts, since the log may be removed or merely cut short.
  EXPECT_TRUE(!fs::exists(wal()) || fs::file_size(wal()) < service::kWalTruncateBytes);

  // A missing log changes nothing either.
  fs::remove(wal());
  EXPECT_FALSE(service::run_wal_timer(timers, 5000, root_, state_, stderr));
  EXPECT_EQ(timers.last_wal_ms, 1011u);
}

TEST_F(DaemonWalTest, ZeroIntervalDisablesTheCheck) {
  // The last number is the interval. With a log of twice the threshold and a time far ahead, the
  // zero alone holds the check back.
  service::DaemonTimers timers{0, 0, 0};
  wal_of_size(service::kWalTruncateBytes * 2);
  EXPECT_FALSE(service::run_wal_timer(timers, 1u << 30, root_, state_, stderr));
  EXPECT_EQ(fs::file_size(wal()), service::kWalTruncateBytes * 2);
}

TEST_F(DaemonWalTest, TruncateWithoutDatabaseIsANoOp) {
  EXPECT_TRUE(service::truncate_sqlite_wal(tmp_ / "missing").ok());
  // Opening the database for the truncation must not create the directory or the file.
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
  EXPECT_TRUE(service::truncate_sqlite_wal(root_).ok());
}

TEST_F(DaemonTest, WalIntervalFromTheEnvironmentDrivesTheCheckAfterRequests) {
  // The blob has 64 * 1024 * 1024 bytes, and the log adds its headers to the pages. Automatic
  // checkpoints are off, so the log keeps this size until someone truncates it.
  fx_.exec(
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE pad(b); "
      "INSERT INTO pad VALUES (zeroblob(67108864));");
  fs::path wal = root() / "code-index.sqlite-wal";
  ASSERT_GE(fs::file_size(wal), service::kWalTruncateBytes);
  struct Case {
    const char* interval;
    bool truncated;
  };
  // The truncating case comes last, since the loop ends there without growing the log again.
  for (const Case& c : {Case{"0", false}, Case{"abc", false}, Case{"+1", true}}) {
    SCOPED_TRACE(c.interval);
    ::setenv("QUOR_SQL_DAEMON_WAL_TRUNCATE_INTERVAL_MS", c.interval, 1);
    // The variable is set just while the daemon starts; start() returns when connections are
    // accepted, and the interval has to be read by then.
    start();
    ::unsetenv("QUOR_SQL_DAEMON_WAL_TRUNCATE_INTERVAL_MS");
    {
      Client cl(socket_);
      std::this_thread::sleep_for(5ms);
      // The check follows the first answer; the second answer comes after it.
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(cl.send(request("status")));
        EXPECT_TRUE(ok_of(cl.response()));
      }
    }
    std::error_code ec;
    std::uintmax_t size = fs::file_size(wal, ec);
    // On an error file_size returns the largest value, so ec has to be checked first; a log that
    // is gone counts as truncated.
    EXPECT_EQ(!ec && size >= service::kWalTruncateBytes, !c.truncated) << size;
    if (c.truncated) break;  // shutdown truncates anyway
    // Joins the thread, which start() needs in the next round: assigning to a joinable thread
    // would end the process.
    stop();
    // The stop sequence truncated the log: grow it again.
    fx_.exec("DELETE FROM pad; INSERT INTO pad VALUES (zeroblob(67108864));");
    ASSERT_GE(fs::file_size(wal), service::kWalTruncateBytes);
  }
}

TEST(DaemonErrors, SqliteIoErrorCarriesSqlitesOwnMessage) {
  auto e = service::sqlite_io_error(support::Error::invalid_data("sqlite error: database is locked"));
  // The kind changes from invalid_data to other, and the prefix "sqlite error: " is replaced by
  // "sqlite:".
  EXPECT_EQ(e.kind, support::ErrorKind::other);
  EXPECT_EQ(e.message, "sqlite:database is locked");
}

// ---- the watcher -------------------------------------------------------------------

TEST(DaemonWatcher, SleepsAtLeast100MsPassesTheIntervalAndCountsOnlyWrites) {
  auto signals = std::make_shared<service::DaemonSignals>();
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> calls;
  std::vector<service::WatchSettings> seen;
  // Stands in for the real update and runs on the watcher's thread, hence the mutex around the
  // lists. Its results go round in threes: wrote, did not write, failed.
  auto pass = [&](const fs::path&, const fs::path&, const service::WatchSettings& s) -> support::Result<bool> {
    std::lock_guard lock(mu);
    calls.push_back(std::chrono::steady_clock::now());
    seen.push_back(s);
    if (calls.size() % 3 == 0) return support::Error::other("dropped");
    return calls.size() % 3 == 1;  // wrote, did not write, failed, ...
  };
  auto start = std::chrono::steady_clock::now();
  // Asks for 50 ms, less than the minimum sleep of 100 ms. The sleep is raised to the minimum, but
  // the pass must still be given 50, as checked below.
  auto thread = service::spawn_auto_update_watcher("/repo", "/art", signals, generation, {50, 7, true}, pass);
  ASSERT_TRUE(thread.ok());
  // Wait for three passes rather than a fixed time, so a loaded machine
  // cannot starve the watcher into a false failure.
  for (auto deadline = start + 20s; std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard lock(mu);
      if (calls.size() >= 3) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  service::SqlDaemonState state = service::SqlDaemonState::fresh();
  std::optional<std::thread> watcher(std::move(thread).value());
  // The paths do not exist, so this call is about the signal and the watcher. It joins the thread
  // and empties the optional, after which the lists no longer grow.
  service::shutdown_daemon_sql("/nonexistent-art", "/nonexistent-art/d.sock", *signals, watcher, state, stderr);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(watcher);
  std::lock_guard lock(mu);
  ASSERT_GE(calls.size(), 3u);
  // Passes are at least 100 ms apart, the first 100 ms after the start.
  ASSERT_LE(calls.size(), static_cast<std::size_t>(elapsed / 100ms));
  EXPECT_GE(calls[0] - start, 100ms);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i] - calls[i - 1], 100ms);
  for (const auto& s : seen) {
    EXPECT_EQ(s.interval_ms, 50u);
    EXPECT_EQ(s.max_changes, 7u);
    EXPECT_TRUE(s.reindex_on_surface_change);
  }
  // Counts the calls 1, 4, 7 and so on, which reported a write. With four calls the generation
  // must be 2, so failed and idle passes leave it alone.
  std::uint64_t writes = 0;
  for (std::size_t i = 1; i <= calls.size(); ++i) writes += i % 3 == 1 ? 1 : 0;
  EXPECT_EQ(generation->load(), writes);
}

TEST(DaemonWatcher, ShutdownWakesALongSleep) {
  auto signals = std::make_shared<service::DaemonSignals>();
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<int> passes{0};
  // With a sleep of 600000 ms, ten minutes, the thread can end within the five seconds below only
  // if the shutdown interrupts it.
  auto thread = service::spawn_auto_update_watcher(
      "/repo", "/art", signals, generation, {600000, 32, false},
      [&](const fs::path&, const fs::path&, const service::WatchSettings&) -> support::Result<bool> {
        ++passes;
        return true;
      });
  ASSERT_TRUE(thread.ok());
  service::SqlDaemonState state = service::SqlDaemonState::fresh();
  std::optional<std::thread> watcher(std::move(thread).value());
  auto before = std::chrono::steady_clock::now();
  service::shutdown_daemon_sql("/nonexistent-art", "/nonexistent-art/d.sock", *signals, watcher, state, stderr);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // The first pass comes after the first sleep, and a sleep cut short by the shutdown must not
  // lead to one.
  EXPECT_EQ(passes.load(), 0);
  EXPECT_TRUE(signals->shutdown.load());
}

TEST_F(DaemonTest, WatcherWritesMoveTheGenerationTheRouterFollows) {
  service::DaemonSqlOptions options;
  options.watch = true;
  options.watch_interval_ms = 100;
  std::atomic<int> passes{0};
  // Replaces the real update and reports a write each time, so that the generation keeps moving.
  // It also checks that the watcher is given the daemon's own paths.
  options.tuning.watch_pass = [&](const fs::path& repo, const fs::path& art,
                                  const service::WatchSettings&) -> support::Result<bool> {
    EXPECT_EQ(repo, repo_);
    EXPECT_EQ(art, root());
    ++passes;
    return true;
  };
  start(options);
  // Waits up to three seconds for two passes, without relying on exact timing.
  for (int i = 0; i < 300 && passes.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(passes.load(), 2);
  {
    Client c(socket_);
    ASSERT_TRUE(c.send(request("status")));
    json::Value status = c.response();
    const json::Value* runtime = status.find("payload")->find("daemonRuntime");
    ASSERT_NE(runtime, nullptr);
    EXPECT_GE(*runtime->find("observedUpdateGeneration")->to_u64(), 2u);
  }
  // Stopped here and not in the destructor, because the hook uses the local counter, which is gone
  // by then.
  stop();
  int after_stop = passes.load();
  // More than two intervals, enough for a watcher that was still running to raise the count.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(passes.load(), after_stop);
}

}  // namespace
