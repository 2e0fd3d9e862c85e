// `residency-sql`, `index-set-add`, `index-set-report`, `index-set-build`
// and `record-activity-sql` through the real binary: printed reports, the
// kill switch, and bad input while a daemon serves the same database.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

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
using test_support::TempDir;
using test_support::write_file;

// Residency variables removed, so the machine's environment cannot leak in.
const std::vector<std::string> kCleanEnv = {"QUOR_SQL_RESIDENCY", "QUOR_SQL_RESIDENCY_BATCH_ROWS",
                                            "QUOR_SQL_RESIDENT_TARGET_RSS_MB", "QUOR_SQL_CODE_INTELLIGENCE_DISABLED"};

// The extra entries come after the removals of the same names, so a value set by a test is the one
// the command sees. With QUOR_SQL_RESIDENT_TARGET_RSS_MB=512 the report shows 524288 KB.
std::vector<std::string> env_with(std::vector<std::string> extra) {
  std::vector<std::string> env = kCleanEnv;
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Checks a successful run and gives its parsed report. Failures are recorded without stopping the
// test, and output that does not parse gives a null value.
json::Value ok_json(const RunResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto v = json::parse(r.out);
  EXPECT_TRUE(v.ok()) << r.out << r.err;
  if (!v.ok()) return json::Value();
  EXPECT_EQ(json::to_compact(json::sorted_keys(*v)) + "\n", r.out);  // compact, keys sorted
  return *v;
}

// A missing key records its own failure. The return value is then the largest 64-bit number, which
// matches none of the small counts expected in the tests.
std::uint64_t u64(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  EXPECT_NE(f, nullptr) << key;
  return f && f->to_u64() ? *f->to_u64() : ~0ull;
}

// An absent key reads as "<absent>", so the comparison fails and shows that text.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f ? f->as_string() : "<absent>";
}

// The whole array is compared as text, so an extra warning or a different order fails too.
std::string warnings(const json::Value& v) { return json::to_compact(*v.find("warnings")); }

// Reads the database through its own connection, beside whatever the commands or the daemon do. No
// value comes back as "NULL" and an error as an empty string; only the first value of the answer
// is used.
std::string query_text(const fs::path& db_path, const std::string& sql) {
  auto db = sql_index::Connection::open(db_path, sql_index::OpenMode::read_only);
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(db->set_busy_timeout(5000).ok());  // the daemon may be writing
  auto v = db->query_optional_text(sql);
  EXPECT_TRUE(v.ok()) << v.error().message;
  return v.ok() ? v->value_or("NULL") : "";
}

// A small repository with four files, two of its own and two under external-repos/acme, which the
// residency report counts apart. Building the object only writes the sources; a test that needs an
// index must call index() first. The paths depend on one another, so their order of declaration
// matters.
struct Repo {
  TempDir dir;
  fs::path root = dir / "repo";
  fs::path artifacts = root / ".quor/zero-rirudoraruvu";
  fs::path db = artifacts / "code-index.sqlite";
  Repo() {
    write_file(root / "src/app.ts", "export function app() { return 1; }\n");
    write_file(root / "src/util.ts", "export function util() { return 2; }\n");
    write_file(root / "external-repos/acme/src/a.ts", "export function a() { return 3; }\n");
    write_file(root / "external-repos/acme/src/b.ts", "export function b() { return 4; }\n");
  }
  // Extra options go to index-sql unchanged. A failed ASSERT leaves only this method and not the
  // test that called it.
  void index(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"index-sql", "--repo", root.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run_binary(args, "", kCleanEnv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return run_binary(args, "", env_with(std::move(env)));
  }
  RunResult residency(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    std::vector<std::string> args{"residency-sql", "--repo", root.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, std::move(env));
  }
  // Registers a member in a set of the catalog kept in this repository's artifact folder. The
  // member's root is passed on as plain text and need not exist on disk: the tests use paths such
  // as /src/web.
  RunResult add(std::string set, std::string key, std::string member_root, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "index-set-add", "--artifact-root", artifacts.string(), "--set", set, "--repo-id", key, "--root", member_root};
    // The role defaults to product, but only when the caller gives none, so that the option is not
    // passed twice.
    if (std::find(extra.begin(), extra.end(), "--role") == extra.end())
      extra.insert(extra.end(), {"--role", "product"});
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  // The event kind is fixed to `opened`, so a test that wants another kind has to call the binary
  // directly. A path is optional.
  RunResult activity(std::vector<std::string> extra) {
    std::vector<std::string> args{"record-activity-sql", "--artifact-root", artifacts.string(), "--event-kind",
                                  "opened"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
};

TEST(ResidencySqlCommand, ManualReportPassAfterIndexing) {
  Repo repo;
  repo.index();
  // Both variables are set and neither has an effect: the pass runs although residency is off, in
  // report mode, and the batch size stays at 10000 and not 7.
  json::Value first = ok_json(repo.residency({}, {"QUOR_SQL_RESIDENCY=off", "QUOR_SQL_RESIDENCY_BATCH_ROWS=7"}));
  EXPECT_EQ(str(first, "op"), "residency_sql");
  EXPECT_EQ(str(first, "mode"), "report");
  EXPECT_EQ(str(first, "trigger"), "manual");
  EXPECT_EQ(warnings(first), "[\"report_only_no_residency_policy_enforced\"]");
  // Four files split into two external and two workspace ones. The first pass makes a row for
  // each, which is why the second pass below has none left to fill in.
  EXPECT_EQ(u64(first, "filesSeen"), 4u);
  EXPECT_EQ(u64(first, "rowsBackfilled"), 4u);
  EXPECT_EQ(u64(first, "externalFiles"), 2u);
  EXPECT_EQ(u64(first, "workspaceFiles"), 2u);
  EXPECT_EQ(u64(first, "maintenanceBatchRows"), 10000u);
  EXPECT_TRUE(first.find("targetRssKb")->is_null());
  EXPECT_TRUE(first.find("localArtifactWrites")->as_bool());

  // A batch size of 0 is raised to 1. The target is given in megabytes and reported in kilobytes,
  // so 1 becomes 1024.
  json::Value second = ok_json(repo.residency({"--batch-rows", "0", "--sql-resident-target-rss-mb", "1"}));
  EXPECT_EQ(u64(second, "rowsBackfilled"), 0u);
  EXPECT_EQ(u64(second, "maintenanceBatchRows"), 1u);
  EXPECT_EQ(u64(second, "targetRssKb"), 1024u);

  // Unlike the two variables above, the memory target is taken from the environment: 512 times
  // 1024 is 524288. In enforce mode the report-only warning goes away.
  json::Value env_target = ok_json(repo.residency({"--mode", "enforce"}, {"QUOR_SQL_RESIDENT_TARGET_RSS_MB=512"}));
  EXPECT_EQ(str(env_target, "mode"), "enforce");
  EXPECT_EQ(warnings(env_target), "[]");
  EXPECT_EQ(u64(env_target, "targetRssKb"), 524288u);

  // No database in the default artifact root: the handler's error.
  TempDir empty;
  auto missing = run_binary({"residency-sql", "--repo", (empty / "nothing").string()}, "", kCleanEnv);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  const std::string root = (empty / "nothing/.quor/zero-rirudoraruvu").string();
  // The message holds the artifact root worked out from --repo, the command to run, and the
  // system's own error for the database file.
  EXPECT_EQ(missing.err, "no index at " + root + " (run index-sql): " + root +
                             "/code-index.sqlite: No such file or directory (os error 2)\n");
}

TEST(ResidencySqlCommand, BackfillWarnsOnceForARepositoryPrefixHeldByAMember) {
  Repo repo;
  repo.index();
  // The repository is indexed before the member is added, so the backfill meets a prefix that the
  // catalog already gives to `acme`. The root is passed with a trailing slash, and the warning
  // prints it without one.
  json::Value added = ok_json(repo.add("s", "acme", "external-repos/acme/", {"--role", "external-reference"}));
  EXPECT_EQ(u64(added, "memberCount"), 1u);
  json::Value pass = ok_json(repo.residency());
  // The conflict does not hold the pass up: every file still gets its row.
  EXPECT_EQ(u64(pass, "rowsBackfilled"), u64(pass, "filesSeen"));
  EXPECT_EQ(warnings(pass),
            "[\"residency_repo_prefix_conflict:external-repos/acme\",\"report_only_no_residency_policy_enforced\"]");
  // The files under the disputed prefix are left with no repository instead of being given to one.
  // The inner query sorts the paths so that the joined text is the same each time.
  EXPECT_EQ(query_text(repo.db,
                       "SELECT group_concat(path, ',') FROM (SELECT f.path FROM file_residency fr JOIN files f "
                       "USING (file_id) WHERE fr.repo_id IS NULL ORDER BY f.path)"),
            "external-repos/acme/src/a.ts,external-repos/acme/src/b.ts");
  // The second pass has no rows left to fill in, so the conflict is not reported again.
  EXPECT_EQ(warnings(ok_json(repo.residency())), "[\"report_only_no_residency_policy_enforced\"]");
}

TEST(IndexSetCommands, AddReportAndBuild) {
  Repo repo;
  // There is no indexing run before this, so the first registration has to create the catalog. The
  // quote in the set name would end a string early if it were pasted into the SQL text.
  json::Value added = ok_json(repo.add("o'brien", "web", "/src/web"));
  // Adding a member answers with the report of the set, and so carries that command's op.
  EXPECT_EQ(str(added, "op"), "index_set_report");
  EXPECT_EQ(str(added, "setKey"), "o'brien");
  EXPECT_EQ(u64(added, "memberCount"), 1u);
  const json::Value& m = added.find("members")->items().at(0);
  // Only the role was given, and the helper supplied it. The other fields show the defaults: cold
  // tier, structure only, deferred source and boundary scope.
  EXPECT_EQ(json::to_compact(m),
            "{\"activeScore\":0.0,\"bfsScope\":\"boundary\",\"lastIndexedMs\":null,\"projection\":\"structure_only\","
            "\"repoId\":\"web\",\"role\":\"product\",\"root\":\"/src/web\",\"setKey\":\"o'brien\",\"sourcePolicy\":"
            "\"defer\",\"tier\":\"cold\"}");
  // Each optional setting gets a value other than its default. Options are typed with hyphens and
  // reported with underscores, as in `internal-dependency` and `internal_dependency`.
  ok_json(repo.add("alpha", "lib", "/src/lib",
                   {"--role", "internal-dependency", "--tier", "hot", "--projection", "full-no-source",
                    "--source-policy", "inline", "--bfs-scope", "off", "--shard-root", "/srv/lib"}));

  json::Value all = ok_json(repo.run({"index-set-report", "--artifact-root", repo.artifacts.string()}));
  // Without --set the report covers the members of both sets and has no single set name to print.
  EXPECT_TRUE(all.find("setKey")->is_null());
  EXPECT_EQ(u64(all, "memberCount"), 2u);
  const auto& members = all.find("members")->items();
  ASSERT_EQ(members.size(), 2u);
  // `alpha` comes first although it was added second, so the order is not the order of
  // registration.
  EXPECT_EQ(str(members[0], "setKey"), "alpha");
  EXPECT_EQ(str(members[0], "role"), "internal_dependency");
  EXPECT_EQ(str(members[0], "projection"), "full_no_source");
  EXPECT_EQ(str(members[0], "sourcePolicy"), "inline");
  EXPECT_EQ(str(members[0], "bfsScope"), "off");
  // The shard root is not among the fields of a reported member, so it is read from the database.
  EXPECT_EQ(query_text(repo.db, "SELECT shard_root FROM repo_members WHERE member_key = 'lib'"), "/srv/lib");

  // Nothing has been indexed in this catalog, so the build has no rows to make and still succeeds.
  // A batch size of 0 is accepted here too, and the count covers only the named set.
  json::Value built = ok_json(repo.run(
      {"index-set-build", "--artifact-root", repo.artifacts.string(), "--set", "o'brien", "--batch-rows", "0"}));
  EXPECT_EQ(str(built, "op"), "index_set_build");
  EXPECT_EQ(u64(built, "scoreRowsMaterialized"), 0u);
  EXPECT_EQ(u64(built, "residencyRowsMaterialized"), 0u);
  EXPECT_TRUE(built.find("localArtifactWrites")->as_bool());
  EXPECT_FALSE(built.find("sourceWrites")->as_bool());
  EXPECT_EQ(u64(built, "memberCount"), 1u);
}

TEST(RecordActivitySqlCommand, NamespacedPathsAndPromotion) {
  Repo repo;
  // Enforced residency with the path-only projection stores the external files by path alone,
  // which gives the promotion further down something to change.
  repo.index({"--sql-residency", "enforce", "--sql-cold-projection", "path-only"});
  const std::string cold_file = "external-repos/acme/src/a.ts";
  // Repository id, tier, materialization and score as one text; the caller appends the quoted
  // path. In SQL, joining text with NULL gives NULL, so without IFNULL a row with no repository
  // would lose the whole line.
  const std::string file_row =
      "SELECT IFNULL(fr.repo_id, '-') || ' ' || fr.tier || ' ' || fr.materialization || ' ' "
      "|| fr.activity_score FROM file_residency fr JOIN files f USING (file_id) WHERE f.path = ";
  // The first two characters, a one-character repository id and a space, are cut off, since only
  // the state of the file matters here.
  EXPECT_EQ(query_text(repo.db, file_row + "'" + cold_file + "'").substr(2), "cold path_only 0.0");
  std::string home_app = query_text(repo.db, file_row + "'src/app.ts'");

  // The `web:` prefix names another repository that also has src/app.ts. The event is recorded,
  // but the file of the same path in this repository must keep its state, which is compared with
  // the copy taken above.
  json::Value other = ok_json(repo.activity({"--path", "web:src/app.ts"}));
  EXPECT_TRUE(other.find("recorded")->as_bool());
  EXPECT_EQ(str(other, "path"), "web:src/app.ts");
  EXPECT_EQ(other.find("repoKey"), nullptr);
  EXPECT_EQ(str(other, "eventKind"), "opened");
  EXPECT_EQ(query_text(repo.db, file_row + "'src/app.ts'"), home_app);
  // The event is tied to no file and has no success value, so both read "-". The stored path has
  // lost its prefix.
  EXPECT_EQ(query_text(repo.db,
                       "SELECT IFNULL(file_id, '-') || ' ' || source_tool || ' ' || IFNULL(success, '-') || "
                       "' ' || metadata_json FROM activity_events"),
            "- mcp - {\"path\":\"src/app.ts\"}");

  // A negative weight still promotes: the file goes from cold to hot and from path-only to
  // symbols, while its score drops to -2.0. The tier therefore does not simply follow the sign of
  // the score.
  json::Value promoted = ok_json(repo.activity({"--path", cold_file, "--weight", "-2", "--success", "false"}));
  EXPECT_TRUE(promoted.find("recorded")->as_bool());
  EXPECT_EQ(warnings(promoted), "[]");
  EXPECT_GE(u64(promoted, "materializedScoreRows"), 2u);
  std::string local_id = query_text(repo.db, "SELECT repo_id FROM repo_residency WHERE repo_key = 'local'");
  // The file and the repository it belongs to both take the new score and tier. The id is looked
  // up by its key `local` instead of being written into the test.
  EXPECT_EQ(query_text(repo.db, file_row + "'" + cold_file + "'"), local_id + " hot symbols_only -2.0");
  EXPECT_EQ(query_text(repo.db, "SELECT tier || ' ' || activity_score FROM repo_residency WHERE repo_key = 'local'"),
            "hot -2.0");
  // The newest event is picked because the earlier one, for the other repository, has no success
  // value at all.
  EXPECT_EQ(query_text(repo.db, "SELECT success FROM activity_events ORDER BY event_id DESC LIMIT 1"), "0");
}

TEST(WorkspaceCommands, KillSwitchRefusesAllFiveWithoutCreatingADatabase) {
  TempDir tmp;
  // Neither this folder nor the repository below is created by the test, so finding either one
  // afterwards would mean that a command made it.
  fs::path art = tmp / "art";
  const std::vector<std::vector<std::string>> commands = {
      {"residency-sql", "--repo", (tmp / "repo").string(), "--artifact-root", art.string()},
      {"index-set-add", "--artifact-root", art.string(), "--set", "s", "--repo-id", "w", "--root", "/w", "--role",
       "product"},
      {"index-set-report", "--artifact-root", art.string()},
      {"index-set-build", "--artifact-root", art.string()},
      {"record-activity-sql", "--artifact-root", art.string(), "--event-kind", "opened"},
  };
  for (const auto& args : commands) {
    auto r = run_binary(args, "", {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=1"});
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // The same message for each command, with nothing on stdout.
    EXPECT_EQ(r.err, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n") << args[0];
  }
  // The switch has to be checked before a command opens its database, since opening one for
  // writing could leave a new folder or file behind.
  EXPECT_FALSE(fs::exists(art));
  EXPECT_FALSE(fs::exists(tmp / "repo"));
}

// A daemon with residency on serves the repository while the commands run.
class WorkspaceCommandsBesideDaemon : public ::testing::Test {
 protected:
  // run_binary returns only when the process ends, so the daemon runs on a thread of its own. The
  // constructor then polls the socket until a status request is answered, and keeps the process id
  // from that answer for the destructor.
  WorkspaceCommandsBesideDaemon() {
    repo_.index();
    std::vector<std::string> args{
        "daemon-sql",      "--repo",  repo_.root.string(),           "--socket", socket_.string(),
        "--sql-residency", "enforce", "--sql-residency-interval-ms", "100"};
    // The arguments are captured by copy, because the constructor returns while the thread is
    // still running.
    daemon_ = std::async(std::launch::async, [args] { return run_binary(args, "", kCleanEnv); });
    // Up to 1000 tries with a pause of 10 ms each, so about ten seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
      if (auto c = daemon_test::SocketClient::connect(socket_)) {
        c->send(request("status"));
        json::Value status = c->response();
        pid_ = static_cast<pid_t>(*status.find("payload")->find("daemonRuntime")->find("pid")->to_u64());
        return;
      }
      // This wait is both the pause between tries and the check for a daemon that has already
      // ended, in which case further tries are pointless.
      if (daemon_.wait_for(10ms) == std::future_status::ready) break;
    }
    // A constructor cannot use the ASSERT macros, so the failure is recorded this way.
    ADD_FAILURE() << "daemon did not start";
  }
  // Asks the daemon to shut down, gives it ten seconds, and kills it if it is still running. A
  // future made by std::async waits for its thread when it is destroyed, so a daemon left running
  // would hang the test.
  ~WorkspaceCommandsBesideDaemon() override {
    if (!daemon_.valid()) return;
    if (daemon_.wait_for(0s) != std::future_status::ready) {
      if (auto c = daemon_test::SocketClient::connect(socket_)) {
        c->send(request("shutdown"));
        c->response();
      }
      // The check on pid_ matters: it stays at -1 if no status was ever read, and kill() with -1
      // signals every process the user is allowed to signal.
      if (daemon_.wait_for(10s) != std::future_status::ready && pid_ > 0) ::kill(pid_, SIGKILL);
    }
    daemon_.wait();
  }
  // Builds one request as a line of JSON; the newline ends the message. The request id is made
  // from the operation, as in "r-status".
  std::string request(const std::string& op) const {
    json::Value v = json::Value::object();
    v.set("schemaVersion", 1);
    v.set("requestId", "r-" + op);
    v.set("repoPath", repo_.root.string());
    v.set("op", op);
    return json::to_compact(v) + "\n";
  }
  // One request through the daemon, so that it records and passes.
  void touch_daemon() {
    auto c = daemon_test::SocketClient::connect(socket_);
    ASSERT_TRUE(c);
    c->send(request("status"));
    EXPECT_TRUE(daemon_test::ok_of(c->response()));
  }

  // Declared first because the socket path is built from its folder. Members are destroyed in
  // reverse order, so the temporary folder goes last, after the daemon's future.
  Repo repo_;
  fs::path socket_ = repo_.dir / "run/d.sock";
  std::future<RunResult> daemon_;
  pid_t pid_ = -1;
};

TEST_F(WorkspaceCommandsBesideDaemon, BadInputGivesClearErrorsOrWarnings) {
  // A member key with ':' is refused before anything is written.
  auto colon = repo_.add("s", "web:app", "/w");
  EXPECT_EQ(colon.exit_code, 1);
  EXPECT_EQ(colon.out, "");
  // Only the part of the message that names the rule is checked. The count of keys with a colon
  // further down shows that no such row was stored.
  EXPECT_NE(colon.err.find("member key must not contain ':'"), std::string::npos) << colon.err;
  // Repeated after each group of odd inputs, to see that the daemon still answers on the same
  // database.
  touch_daemon();
  // "/" in a key and a root that is not UTF-8 register as texts.
  EXPECT_EQ(u64(ok_json(repo_.add("s", "org/web", "/w")), "memberCount"), 1u);
  // The byte 0xFF cannot occur in UTF-8. It is stored as EF BF BD, the encoding of the replacement
  // character U+FFFD.
  json::Value odd = ok_json(repo_.add("s", "odd", "/x\xff/y"));
  EXPECT_EQ(u64(odd, "memberCount"), 2u);
  EXPECT_EQ(query_text(repo_.db, "SELECT root FROM repo_members WHERE member_key = 'odd'"), "/x\xEF\xBF\xBD/y");
  EXPECT_EQ(query_text(repo_.db, "SELECT COUNT(*) FROM repo_members WHERE member_key LIKE '%:%'"), "0");
  touch_daemon();

  // Huge weights and a long event kind are recorded without failing a check.
  for (int i = 0; i < 2; ++i) {
    // The second round matters most: two weights of 1e308 add up to more than a double can hold,
    // about 1.8e308, so a plain sum would become infinite.
    json::Value big = ok_json(repo_.activity({"--path", "src/app.ts", "--weight", "1e308"}));
    EXPECT_TRUE(big.find("recorded")->as_bool());
    EXPECT_EQ(warnings(big), "[]");
    touch_daemon();
  }
  // After both events the score is 1.0 and not the sum of the weights.
  EXPECT_EQ(query_text(repo_.db,
                       "SELECT fr.activity_score FROM file_residency fr JOIN files f USING (file_id) "
                       "WHERE f.path = 'src/app.ts'"),
            "1.0");
  // An event kind of 100,000 characters. The helper always passes `opened`, so the binary is
  // called directly.
  json::Value kind = ok_json(run_binary(
      {"record-activity-sql", "--artifact-root", repo_.artifacts.string(), "--event-kind", std::string(100'000, 'k')},
      "", kCleanEnv));
  EXPECT_TRUE(kind.find("recorded")->as_bool());
  // The two members are `org/web` and `odd`; the refused key is not counted.
  EXPECT_EQ(u64(ok_json(repo_.run({"index-set-build", "--artifact-root", repo_.artifacts.string()})), "memberCount"),
            2u);
  EXPECT_EQ(ok_json(repo_.residency()).find("op")->as_string(), "residency_sql");

  // A write lock held past the busy timeout: the commands give SQLite's
  // error. They wait out the timeout side by side.
  {
    auto holder = sql_index::Connection::open(repo_.db, sql_index::OpenMode::read_write);
    ASSERT_TRUE(holder.ok());
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. The report
    // command is expected to fail as well, so it too needs that lock.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
    const std::string art = repo_.artifacts.string();
    // Each command gets its own thread, so the whole step takes about one timeout and not five in
    // a row.
    std::vector<std::future<RunResult>> waiting;
    waiting.push_back(std::async(std::launch::async, [&] { return repo_.residency(); }));
    waiting.push_back(std::async(std::launch::async, [&] { return repo_.add("s", "late", "/late"); }));
    waiting.push_back(
        std::async(std::launch::async, [&] { return repo_.run({"index-set-report", "--artifact-root", art}); }));
    waiting.push_back(
        std::async(std::launch::async, [&] { return repo_.run({"index-set-build", "--artifact-root", art}); }));
    waiting.push_back(std::async(std::launch::async, [&] { return repo_.activity({}); }));
    std::vector<RunResult> locked;
    // All five results are collected before the lock is released. Rolling back earlier would let a
    // waiting command through and the expected error would not appear.
    for (auto& w : waiting) locked.push_back(w.get());
    for (const RunResult& r : locked) {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "sqlite error: database is locked\n");
    }
    ASSERT_TRUE(holder->exec("ROLLBACK").ok());
  }
  // The registration that timed out must not have gone through later, once the lock was free.
  EXPECT_EQ(query_text(repo_.db, "SELECT COUNT(*) FROM repo_members WHERE member_key = 'late'"), "0");
  touch_daemon();
}

// A catalog folder that was never made (a mistyped --artifact-root, say):
// named with the command that makes it, and nothing created there.
TEST(WorkspaceCommands, AMissingCatalogFolderIsNamedWithTheCommandThatMakesIt) {
  TempDir tmp;
  const std::string art = (tmp / "no-such-home").string();
  // Commands that register no member themselves. Each one needs a catalog that is already there,
  // so a missing folder is an error and not a reason to start an empty one.
  const std::vector<std::vector<std::string>> commands = {
      {"index-set-report", "--artifact-root", art},
      {"index-set-build", "--artifact-root", art},
      {"workspace-ingest-sql", "--artifact-root", art},
      {"workspace-search-sql", "--artifact-root", art, "--query", "x"},
      {"workspace-reuse-sql", "--artifact-root", art},
      {"workspace-dead-code-sql", "--artifact-root", art},
      {"similar-code-sql", "--artifact-root", art, "--query", "x"},
      {"patterns-sql", "--artifact-root", art},
  };
  for (const auto& args : commands) {
    auto r = run_binary(args, "", kCleanEnv);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // The path appears twice, once as what was looked for and once inside the command that would
    // create it.
    EXPECT_EQ(r.err, "no workspace catalog at " + art +
                         ": no such folder (register a member with index-set-add --artifact-root " + art + ")\n")
        << args[0];
  }
  EXPECT_FALSE(fs::exists(art));
}

TEST(WorkspaceCommands, NotADatabaseIsAClearErrorForAllFive) {
  TempDir tmp;
  fs::path art = tmp / "art";
  // The folder and the file both exist, so this is not the missing-index case. 8192 letters do not
  // form a SQLite header, and SQLite reports that only when the file is read.
  write_file(art / "code-index.sqlite", std::string(8192, 'x'));
  const std::vector<std::vector<std::string>> commands = {
      {"residency-sql", "--repo", (tmp / "repo").string(), "--artifact-root", art.string()},
      {"index-set-add", "--artifact-root", art.string(), "--set", "s", "--repo-id", "w", "--root", "/w", "--role",
       "product"},
      {"index-set-report", "--artifact-root", art.string(), "--set", "s"},
      {"index-set-build", "--artifact-root", art.string()},
      {"record-activity-sql", "--artifact-root", art.string(), "--event-kind", "opened", "--path", "a.ts"},
  };
  for (const auto& args : commands) {
    auto r = run_binary(args, "", kCleanEnv);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // The message names the damaged file and repeats the artifact root in the command that
    // rebuilds it, around SQLite's own error text.
    EXPECT_EQ(r.err, "damaged index at " + (art / "code-index.sqlite").string() +
                         ": sqlite error: file is not a database (run index-sql with --artifact-root " + art.string() +
                         " to rebuild it)\n")
        << args[0];
  }
}

}  // namespace
