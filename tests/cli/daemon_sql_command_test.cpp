// `daemon-sql` end to end: the built binary serves a real index over its
// socket; transcripts are sent as raw lines and the printed value checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/handlers/daemon_sql.h"
#include "cli/handlers/residency_options.h"
#include "service/socket_client.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;
using test_support::run_binary;
using test_support::RunResult;

using Client = daemon_test::SocketClient;
using daemon_test::ok_of;
// A function pointer, so the tests can read a string field of a reply under a shorter name.
constexpr auto text = daemon_test::text_of;

// A small indexed repository and one daemon over it, always stopped.
class DaemonSqlCommand : public ::testing::Test {
 protected:
  // Nonfatal checks are used because a constructor cannot hold googletest's fatal ones. If
  // indexing fails, the test is marked failed but its body still runs.
  DaemonSqlCommand() {
    test_support::write_file(repo_ / "src" / "users.ts",
                             "export function getUser(id: number) { return id; }\n"
                             "export function main() { return getUser(1); }\n");
    RunResult built = run_binary({"index-sql", "--repo", repo_.native()});
    EXPECT_EQ(built.exit_code, 0) << built.err;
  }
  // Ends a daemon that the test left running: it asks for a shutdown over the socket, waits up to
  // ten seconds, then kills by pid. Without this, destroying the future of the std::async call
  // would block for as long as the daemon runs.
  ~DaemonSqlCommand() override {
    // The future is invalid if start() never ran, and also after stop() or a test has taken its
    // result with get(). In both cases there is nothing to end.
    if (!daemon_.valid()) return;
    if (daemon_.wait_for(0s) != std::future_status::ready) {
      if (auto c = Client::connect(socket_)) {
        c->send(request("shutdown"));
        c->response();
      }
      // The sign check matters: kill with pid -1 signals every process the user may signal, and
      // pid_ is -1 until start() has read a status reply.
      if (daemon_.wait_for(10s) != std::future_status::ready && pid_ > 0) ::kill(pid_, SIGKILL);
    }
    daemon_.wait();
  }

  // Builds one request line ending in a newline. The extra text is raw JSON members without
  // braces, so request("query_symbols", "\"query\":\"getUser\"") ends in
  // "op":"query_symbols","query":"getUser"} and carries the requestId r-query_symbols.
  std::string request(const std::string& op, const std::string& extra = "", int schema = 1) const {
    json::Value head = json::Value::object();
    head.set("schemaVersion", schema);
    head.set("requestId", "r-" + op);
    head.set("repoPath", repo_.native());
    head.set("op", op);
    std::string out = json::to_compact(head);
    // Cuts the closing brace, then adds a comma, the extra members and a new brace. An empty extra
    // must skip this, or the object would end in a stray comma.
    if (!extra.empty()) out = out.substr(0, out.size() - 1) + "," + extra + "}";
    return out + "\n";
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"daemon-sql", "--repo", repo_.native(), "--socket", socket_.native()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Starts the daemon and waits (bounded) until it answers; learns its pid.
  void start(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    // run_binary returns when the process ends, so it needs its own thread. The lambda owns copies
    // of the arguments and environment, which outlive this call. Before a second start() the
    // earlier result must be taken with stop(), because assigning over a running async future
    // blocks.
    daemon_ = std::async(std::launch::async, [a = args(std::move(extra)), env] { return run_binary(a, "", env); });
    // At most 1000 tries with a 10 ms pause each, so about ten seconds plus the time spent
    // connecting.
    for (int i = 0; i < 1000; ++i) {
      if (auto c = Client::connect(socket_)) {
        // A connection alone does not prove that requests are handled, so start() returns only
        // after a status reply. That reply also supplies the pid the destructor needs.
        c->send(request("status"));
        json::Value status = c->response();
        pid_ = static_cast<pid_t>(*status.find("payload")->find("daemonRuntime")->find("pid")->to_u64());
        return;
      }
      // This wait is both the pause between tries and the check for an early exit. On failure
      // get() fetches the daemon's stderr for the message and leaves the future invalid, so the
      // destructor has nothing to do. The assertion returns from start() only, not from the
      // calling test.
      ASSERT_NE(daemon_.wait_for(10ms), std::future_status::ready) << daemon_.get().err;
    }
    FAIL() << "daemon did not start";
  }

  // Shuts the daemon down and hands back its exit code and output. The future is invalid
  // afterwards, which allows another start() in the same test. If the connection fails, get()
  // still waits for the process to end.
  RunResult stop() {
    auto c = Client::connect(socket_);
    EXPECT_TRUE(c);
    if (c) {
      c->send(request("shutdown"));
      c->response();
    }
    return daemon_.get();
  }

  // Must stay the first member: repo_ and socket_ are built from it, and it is destroyed after
  // them and after the daemon's future.
  test_support::TempDir tmp_;
  fs::path repo_ = tmp_ / "repo";
  fs::path socket_ = tmp_ / "run" / "daemon.sock";
  std::future<RunResult> daemon_;
  pid_t pid_ = -1;
};

// Sends good, blank, malformed and refused lines over one connection, and checks that none of them
// ends the daemon before the valid shutdown does.
TEST_F(DaemonSqlCommand, TranscriptThenShutdownPrintsTheFinalValue) {
  start();
  {
    auto c = Client::connect(socket_);
    ASSERT_TRUE(c);
    // request() already ends in a newline, so the added one makes a blank line. Four lines go out
    // but three replies are read: the blank line gets no answer, and the replies come in the order
    // of the lines.
    ASSERT_TRUE(c->send(request("status") + "\n" + "not json\n" + request("shutdown", "", 2)));
    json::Value status = c->response();
    EXPECT_EQ(text(status, "op"), "status");
    EXPECT_TRUE(ok_of(status));
    json::Value bad = c->response();
    EXPECT_EQ(text(bad, "op"), "unknown");
    EXPECT_THAT(text(bad, "error"), ::testing::StartsWith("invalid_request:"));
    // Schema version 2 is refused before the shutdown takes effect. The query that follows on the
    // same connection proves it.
    json::Value refused = c->response();
    EXPECT_EQ(text(refused, "op"), "shutdown");
    EXPECT_FALSE(ok_of(refused));
    EXPECT_EQ(text(refused, "error"), "schema_version_mismatch");
    // Still serving.
    ASSERT_TRUE(c->send(request("query_symbols", "\"query\":\"getUser\"")));
    json::Value found = c->response();
    EXPECT_TRUE(ok_of(found));
    // The call to getUser inside main does not add a second result.
    EXPECT_EQ(found.find("payload")->find("resultCount")->to_u64(), 1u);

    ASSERT_TRUE(c->send(request("shutdown")));
    json::Value last = c->response();
    // The daemon has to exit while this client is still connected. Taking the result here also
    // leaves the destructor nothing to stop.
    RunResult r = daemon_.get();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The daemon's stdout is exactly the shutdown reply with its keys sorted, plus a newline.
    EXPECT_EQ(r.out, json::to_compact(json::sorted_keys(last)) + "\n");
    EXPECT_THAT(r.out, ::testing::StartsWith("{\"artifactHashes\":"));
  }
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(DaemonSqlCommand, SecondStartOnALiveSocketPrintsAlreadyRunning) {
  start();
  // Runs in the foreground, so the second process must end by itself or the test hangs.
  RunResult second = run_binary(args());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "{\"ok\":true,\"op\":\"daemon_sql\",\"socket\":\"" + socket_.native() +
                            "\",\"status\":\"already_running\"}\n");
  // The first daemon still answers after the second start, so its socket was not taken over.
  EXPECT_EQ(stop().exit_code, 0);
}

// No case here calls start(). Each command must refuse and exit by itself, and the destructor
// finds no daemon to stop.
TEST_F(DaemonSqlCommand, StartUpRefusals) {
  // A regular file at the socket path is left alone.
  test_support::write_file(socket_, "not a socket");
  RunResult file = run_binary(args());
  EXPECT_EQ(file.exit_code, 1);
  EXPECT_EQ(file.out, "");
  EXPECT_THAT(file.err, ::testing::HasSubstr("is not a socket"));
  EXPECT_EQ(test_support::read_file(socket_), "not a socket");

  // The kill switch refuses before the socket path is touched.
  fs::path elsewhere = tmp_ / "never" / "d.sock";
  RunResult off = run_binary({"daemon-sql", "--repo", repo_.native(), "--socket", elsewhere.native()}, "",
                             {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=disabled"});
  EXPECT_EQ(off.exit_code, 1);
  EXPECT_EQ(off.err, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n");
  // Checks the parent directory, not only the socket, so a refusal that had already created the
  // directory would fail.
  EXPECT_FALSE(fs::exists(tmp_ / "never"));

  // A path that does not fit a socket address is refused, not truncated.
  RunResult longer = run_binary(
      {"daemon-sql", "--repo", repo_.native(), "--socket", (tmp_ / std::string(200, 'x')).native()});
  // The 200 character name alone exceeds the path field of a Unix socket address, which holds 108
  // bytes on Linux and 104 on macOS.
  EXPECT_EQ(longer.exit_code, 1);
  EXPECT_THAT(longer.err, ::testing::HasSubstr("too long"));
}

// Runs two daemons in turn over one index. The order matters: the run with residency off must come
// first, since rows written by the report run would make the zero count fail.
TEST_F(DaemonSqlCommand, ResidencyOptionWinsOverTheEnvironment) {
  fs::path db = repo_ / ".quor" / "zero-rirudoraruvu" / "code-index.sqlite";
  // Opens a fresh read-only connection for each count. Both calls come after stop(), so the daemon
  // has exited and its writes are finished.
  auto residency_rows = [&] {
    auto c = sql_index::Connection::open(db, sql_index::OpenMode::read_only);
    EXPECT_TRUE(c.ok());
    return *c->query_int64("SELECT COUNT(*) FROM file_residency");
  };
  start({"--sql-residency", "off"}, {"QUOR_SQL_RESIDENCY=enforce"});
  EXPECT_EQ(stop().exit_code, 0);
  EXPECT_EQ(residency_rows(), 0);
  start({}, {"QUOR_SQL_RESIDENCY=report"});  // the start-up pass backfills
  EXPECT_EQ(stop().exit_code, 0);
  EXPECT_GT(residency_rows(), 0);
}

TEST_F(DaemonSqlCommand, WatchedEditIsSeenWithinTwoIntervals) {
  // Must equal the number passed to --watch-interval-ms below, because the deadline is computed
  // from it.
  constexpr auto kInterval = 1000ms;
  start({"--watch", "--watch-interval-ms", "1000"});
  auto c = Client::connect(socket_);
  ASSERT_TRUE(c);
  auto results = [&] {
    c->send(request("query_symbols", "\"query\":\"brandNewThing\""));
    return c->response().find("payload")->find("resultCount")->to_u64().value_or(0);
  };
  // The symbol is absent before the edit, so a later hit can come only from the rewritten file.
  ASSERT_EQ(results(), 0u);
  test_support::write_file(repo_ / "src" / "users.ts",
                           "export function getUser(id: number) { return id; }\n"
                           "export function brandNewThing() { return 2; }\n");
  auto edited = std::chrono::steady_clock::now();
  std::uint64_t seen = 0;
  // Polls every 50 ms for 2000 ms counted from the end of the write. The time is checked before
  // the sleep, so the last query can finish slightly past the limit.
  while (seen == 0 && std::chrono::steady_clock::now() - edited < 2 * kInterval) {
    std::this_thread::sleep_for(50ms);
    seen = results();
  }
  EXPECT_EQ(seen, 1u);
}

// Environment for one scope; every residency and watcher variable starts unset.
struct Env {
  // The constructor and destructor clear exactly these names. A variable set through Env but
  // missing here would leak into later tests.
  static constexpr const char* kAll[] = {"QUOR_SQL_RESIDENCY", "QUOR_SQL_RESIDENCY_INTERVAL_MS",
                                         "QUOR_SQL_RESIDENT_TARGET_RSS_MB", "QUOR_SQL_EXTERNAL_DEFAULT_TIER",
                                         "QUOR_SQL_AUTO_UPDATE_WATCHER", "QUOR_SQL_AUTO_UPDATE_REINDEX",
                                         "QUOR_SQL_COLD_PROJECTION", "QUOR_SQL_RESIDENCY_EXTERNAL_DEFAULT"};
  // Clears first and then sets, so values inherited from the shell that runs the tests cannot
  // change a result. The environment of this process is changed because the option functions are
  // called directly, not through the binary.
  explicit Env(std::vector<std::pair<const char*, const char*>> vars) {
    for (const char* n : kAll) ::unsetenv(n);
    for (auto [n, v] : vars) ::setenv(n, v, 1);
  }
  // Leaves the variables unset; values from before the scope are not put back.
  ~Env() {
    for (const char* n : kAll) ::unsetenv(n);
  }
};

TEST(DaemonSqlOptions, OptionsOverTheEnvironment) {
  using residency::SqlResidencyMode;
  using residency::SqlResidencyTier;
  {
    Env env({{"QUOR_SQL_RESIDENCY", "enforce"},
             {"QUOR_SQL_RESIDENCY_INTERVAL_MS", "5000"},
             {"QUOR_SQL_RESIDENT_TARGET_RSS_MB", "512"},
             {"QUOR_SQL_AUTO_UPDATE_REINDEX", "1"}});
    cli::DaemonSql d;
    auto o = cli::daemon_sql_options(d);
    EXPECT_EQ(o.residency.mode, SqlResidencyMode::enforce);
    EXPECT_EQ(o.residency.maintenance_interval_ms, 60000u);  // the option's default, not the variable
    // Megabytes become kilobytes: 512 * 1024 = 524288.
    EXPECT_EQ(o.residency.resident_target_rss_kb, 524288u);
    EXPECT_FALSE(o.watch);
    // The reindex variable is set to 1 above, yet the field stays false. Further down the option
    // turns it on.
    EXPECT_FALSE(o.watch_reindex_on_surface_change);
    EXPECT_EQ(o.watch_interval_ms, 1000u);
    EXPECT_EQ(o.watch_max_changes, 32u);

    // The variables from the first half are still set, so these checks show each option winning
    // over enforce and 512.
    d.sql_residency = "off";
    d.sql_residency_interval_ms = 50;
    d.sql_resident_target_rss_mb = 1;
    d.sql_external_default_tier = "warm";
    d.watch_interval_ms = 50;
    d.watch_max_changes = 3;
    d.watch_reindex_on_surface_change = true;
    o = cli::daemon_sql_options(d);
    EXPECT_EQ(o.residency.mode, SqlResidencyMode::off);
    // An interval of 50 is raised to the minimum of 100, while the watch interval below keeps its
    // 50.
    EXPECT_EQ(o.residency.maintenance_interval_ms, 100u);
    EXPECT_EQ(o.residency.resident_target_rss_kb, 1024u);
    EXPECT_EQ(o.residency.external_default_tier, SqlResidencyTier::warm);
    EXPECT_EQ(o.watch_interval_ms, 50u);  // the watcher raises its sleep, not the setting
    EXPECT_EQ(o.watch_max_changes, 3u);
    EXPECT_TRUE(o.watch_reindex_on_surface_change);

    // 2^54 MB times 1024 is 2^64, one more than 64 bits can hold. A plain multiplication would
    // wrap to 0, so the result must stop at the largest value.
    d.sql_resident_target_rss_mb = std::uint64_t{1} << 54;
    EXPECT_EQ(cli::daemon_sql_options(d).residency.resident_target_rss_kb, UINT64_MAX);
  }
  // Upper case is accepted too, as YES shows.
  for (const char* on : {"on", "1", "YES", "true"}) {
    Env env({std::pair{"QUOR_SQL_AUTO_UPDATE_WATCHER", on}});
    EXPECT_TRUE(cli::daemon_sql_options({}).watch) << on;
  }
  for (const char* off : {"off", "2", ""}) {
    Env env({std::pair{"QUOR_SQL_AUTO_UPDATE_WATCHER", off}});
    EXPECT_FALSE(cli::daemon_sql_options({}).watch) << off;
    cli::DaemonSql d;
    // The watch option turns the watcher on even where the variable says off.
    d.watch = true;
    EXPECT_TRUE(cli::daemon_sql_options(d).watch) << off;
  }
}

// The conversion `index-sql` and `daemon-sql` share: each given option
// replaces its field, the others stay as the environment set them.
TEST(ResidencyOptionsForCli, GivenOptionsReplaceTheEnvironmentFieldByField) {
  using residency::SqlColdProjectionMode;
  using residency::SqlResidencyMode;
  using residency::SqlResidencyTier;
  Env env({{"QUOR_SQL_RESIDENCY", "report"},
           {"QUOR_SQL_RESIDENCY_EXTERNAL_DEFAULT", "warm"},
           {"QUOR_SQL_COLD_PROJECTION", "path-only"},
           {"QUOR_SQL_RESIDENT_TARGET_RSS_MB", "3"}});
  using S = std::optional<std::string>;
  using N = std::optional<std::uint64_t>;
  // An empty optional means that the option was not given. The target goes in as megabytes and is
  // expected back as kilobytes.
  struct Case {
    S mode, tier, projection;
    N target_mb;
    SqlResidencyMode want_mode;
    SqlResidencyTier want_tier;
    SqlColdProjectionMode want_projection;
    N want_target_kb;
  };
  // The first row gives no option and shows the environment alone, where 3 MB becomes 3072. The
  // next three replace one field each, and the last replaces all four, where 2 MB becomes 2048.
  const Case cases[] = {
      {S(), S(), S(), N(), SqlResidencyMode::report, SqlResidencyTier::warm, SqlColdProjectionMode::path_only, 3072},
      {"enforce", S(), S(), N(), SqlResidencyMode::enforce, SqlResidencyTier::warm, SqlColdProjectionMode::path_only,
       3072},
      {S(), "hot", S(), N(), SqlResidencyMode::report, SqlResidencyTier::hot, SqlColdProjectionMode::path_only, 3072},
      {S(), S(), "structure-only", N(), SqlResidencyMode::report, SqlResidencyTier::warm,
       SqlColdProjectionMode::structure_only, 3072},
      {"off", "cold", "full-no-source", 2, SqlResidencyMode::off, SqlResidencyTier::cold,
       SqlColdProjectionMode::full_no_source, 2048},
  };
  for (const Case& c : cases) {
    auto r = cli::residency_options_for_cli("index-sql", c.mode, c.tier, c.projection, c.target_mb);
    EXPECT_EQ(r.mode, c.want_mode);
    EXPECT_EQ(r.external_default_tier, c.want_tier);
    EXPECT_EQ(r.cold_projection, c.want_projection);
    EXPECT_EQ(r.resident_target_rss_kb, c.want_target_kb);
    // No interval is passed and its variable is unset, so each row sees the default.
    EXPECT_EQ(r.maintenance_interval_ms, 60000u);
  }
}

}  // namespace
