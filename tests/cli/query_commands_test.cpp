// `status-sql`, `query-symbols-sql` and `define-sql` through the real
// binary: artifact roots, output form, scores, limits and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "query/query_fixture.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using query_fixture::IndexFixture;
using test_support::run_binary;
using test_support::RunResult;
using test_support::TempDir;

namespace {

// Members are initialised in the order they are declared, and each path is built from the one
// before: dir, repo, root, then fx on root. Moving fx above root would hand it a path that is not
// yet built.
struct QueryCommands : ::testing::Test {
  TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path root = repo / ".quor/zero-rirudoraruvu";
  IndexFixture fx{root};

  // The summary is written after the symbols, with one made-up warning. Tests look for that
  // warning in the reports to see that the summary's own warnings are passed on.
  void SetUp() override {
    query_fixture::build_small_repo(fx);
    // The name and the qualified name differ by more than a prefix in letter case, `run` against
    // `Worker.Run`, so a search for the qualified form shows which of the two matched.
    fx.symbol({.stable_key = "symbol:src/worker.ts:run",
               .name = "run",
               .path = "src/worker.ts",
               .qualified_name = "Worker.Run"});
    // A symbol whose name holds no letter or digit. The searches for `+++` must come back empty
    // although such a name is in the index.
    fx.symbol({.stable_key = "symbol:j.js:$", .name = "$", .path = "j.js", .language = "javascript"});
    fx.write_summary({.warnings = {"summary_warning:kept"}});
  }

  // The repository option goes in right after the subcommand, so args needs at least one element.
  // {"status-sql", "--verify-sqlite"} becomes status-sql --repo <repo> --verify-sqlite.
  RunResult run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin() + 1, {"--repo", repo.string()});
    return run_binary(args, "", env);
  }

  // The printed report, checked to be one compact line with sorted keys.
  json::Value report(const RunResult& r) {
    // The checks here are the non-fatal kind, because ASSERT macros return without a value and
    // cannot be used in a function that returns one. Output that does not parse gives a null
    // value.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto v = json::parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    if (!v.ok()) return {};
    // Printing the parsed value again with sorted keys must give back the exact bytes, so a stray
    // space, a second line or a key out of order fails here.
    EXPECT_EQ(json::to_compact(json::sorted_keys(*v)) + "\n", r.out);
    return *v;
  }

  // A key that is absent or holds something other than a string gives "<missing>", so the
  // comparison in the test fails with a readable text instead of reading through a null pointer.
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found != nullptr && found->is_string() ? found->as_string() : std::string("<missing>");
  }

  // "scoreSource:score:stableKey" of each result.
  static std::vector<std::string> hits(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& h : v.find("results")->items()) {
      // The results keep their printed order, so comparing the whole list checks the ranking as
      // well as the scores. A score of 1200 is written as "1200.0".
      out.push_back(text(h, "scoreSource") + ":" + json::format_double(*h.find("score")->to_f64()) + ":" +
                    text(h, "stableKey"));
    }
    return out;
  }
};

TEST_F(QueryCommands, StatusFromTheDefaultArtifactRoot) {
  // No --artifact-root is passed, so the command has to find the fixture's index under the
  // repository by itself.
  auto v = report(run({"status-sql"}));
  EXPECT_EQ(text(v, "op"), "status");
  EXPECT_EQ(text(v, "readinessStatus"), "ready");
  EXPECT_EQ(text(v, "indexFreshness"), "fresh");
  EXPECT_EQ(text(v, "sourceEpochHash"), query_fixture::digest('e'));
  EXPECT_EQ(v.find("counts")->find("symbols")->to_u64(), 9u);
  EXPECT_EQ(json::to_compact(*v.find("warnings")), R"(["summary_warning:kept"])");
}

TEST_F(QueryCommands, StatusReadsTheGivenArtifactRootOnly) {
  // This second index differs from the fixture's in its epoch hash, '9' against 'e', so the hash
  // in the answer tells which root was read. The --repo folder does not exist, and the command
  // must still succeed.
  IndexFixture other(dir.path / "elsewhere");
  other.write_summary({.source_epoch_hash = query_fixture::digest('9')});
  auto v = report(run_binary({"status-sql", "--repo", (dir.path / "no-such-repo").string(), "--artifact-root",
                              other.root().string()}));
  EXPECT_EQ(text(v, "sourceEpochHash"), query_fixture::digest('9'));
}

TEST_F(QueryCommands, StatusSchemaVersions) {
  // The version text is read as an integer: "+6" counts as 6, while "6.0" further down is a
  // mismatch. The digest is recorded again after each change to the database, so that a changed
  // file is not what causes a warning.
  fx.metadata("sqliteSchemaVersion", "+6");
  fx.record_database_digest();
  EXPECT_EQ(json::to_compact(*report(run({"status-sql", "--verify-sqlite"})).find("warnings")),
            R"(["summary_warning:kept"])");
  fx.metadata("sqliteSchemaVersion", "6.0");
  fx.record_database_digest();
  EXPECT_EQ(json::to_compact(*report(run({"status-sql", "--verify-sqlite"})).find("warnings")),
            R"(["summary_warning:kept","sqlite_schema_mismatch"])");
  // Here the summary itself carries the older version. That changes the freshness but not the
  // readiness, and it shows without --verify-sqlite.
  fx.rewrite_summary([](sql_index::SqlSummary& s) { s.sqlite_schema_version = 5; });
  auto v = report(run({"status-sql"}));
  EXPECT_EQ(text(v, "indexFreshness"), "needs_reindex");
  EXPECT_EQ(text(v, "readinessStatus"), "ready");
}

TEST_F(QueryCommands, StatusWithoutDatabaseWhateverTheKillSwitch) {
  // Plain status needs only the summary and still answers. With --verify-sqlite the database has
  // to be opened, and that is where the command fails.
  fs::remove(root / "code-index.sqlite");
  // A bare variable name removes it from the environment and NAME=1 sets it, so both rounds must
  // give the same results.
  for (std::string env : {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "QUOR_SQL_CODE_INTELLIGENCE_DISABLED=1"}) {
    report(run({"status-sql"}, {env}));
    auto verified = run({"status-sql", "--verify-sqlite"}, {env});
    EXPECT_EQ(verified.exit_code, 1) << env;
    EXPECT_EQ(verified.out, "");
    EXPECT_EQ(verified.err, "sqlite error: unable to open database file\n");
  }
}

TEST_F(QueryCommands, SearchByStableKey) {
  // A full stable key is answered on the exact path. The prefix stage does not run, which is why
  // its timing is absent from the report and not zero.
  auto v = report(run({"query-symbols-sql", "--query", "symbol:src/user_service.ts:getUser"}));
  EXPECT_EQ(hits(v), std::vector<std::string>{"exact_stable_key:1200.0:symbol:src/user_service.ts:getUser"});
  EXPECT_EQ(text(v, "op"), "query_symbols");
  EXPECT_TRUE(v.find("statementCache")->find("exactFastPath")->as_bool());
  // Each run is a new process, so there is no cached summary or open connection to reuse.
  EXPECT_FALSE(v.find("statementCache")->find("summaryCacheHit")->as_bool());
  EXPECT_FALSE(v.find("statementCache")->find("connectionReused")->as_bool());
  EXPECT_EQ(v.find("timingsMs")->find("prefixLookupMs"), nullptr);
  EXPECT_EQ(json::to_compact(*v.find("warnings")), R"(["summary_warning:kept"])");
}

TEST_F(QueryCommands, SearchPrefixAndWords) {
  // `getUs` begins both names, and both get 700.0. With equal scores the expected list also fixes
  // how ties are ordered.
  EXPECT_EQ(hits(report(run({"query-symbols-sql", "--query", "getUs"}))),
            (std::vector<std::string>{"prefix_symbol:700.0:symbol:src/user_service.ts:getUser",
                                      "prefix_symbol:700.0:symbol:src/user_service.ts:getUserById"}));
  // Several words are scored by a different source, with 100.0 for both hits, and the limit of 2
  // caps the list.
  auto words = hits(report(run({"query-symbols-sql", "--query", "save user service", "--limit", "2"})));
  EXPECT_EQ(words, (std::vector<std::string>{"multi_token_symbol:100.0:symbol:src/user_service.ts:UserService",
                                             "multi_token_symbol:100.0:symbol:src/user_service.ts:getUser"}));
}

TEST_F(QueryCommands, SearchEmptyAnswers) {
  // Four ways to get no results without an error: a query with no word in it for either command,
  // an empty query for define-sql, and a limit of 0. `getUser` does exist, so in that case the
  // limit alone empties the list.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query-symbols-sql", "--query", "+++"},
        std::vector<std::string>{"query-symbols-sql", "--query", "getUser", "--limit", "0"},
        std::vector<std::string>{"define-sql", "--query", ""},
        std::vector<std::string>{"define-sql", "--query", "+++"}}) {
    auto v = report(run(args));
    EXPECT_EQ(json::to_compact(*v.find("results")), "[]") << args[2];
    EXPECT_EQ(v.find("resultCount")->to_u64(), 0u);
  }
}

TEST_F(QueryCommands, HugeLimitsAreAccepted) {
  // The first number is 2^63, one more than a signed 64-bit integer can hold, and the second is
  // 2^64 - 1, the largest unsigned one. Cast to signed they would turn into the lowest negative
  // number and -1, so the limit must not be passed on that way.
  for (const char* limit : {"9223372036854775808", "18446744073709551615"}) {
    // An exact match on the name gives one hit; `getUserById`, which only begins with the query,
    // is not added.
    EXPECT_EQ(hits(report(run({"query-symbols-sql", "--query", "getUser", "--limit", limit}))).size(), 1u);
    EXPECT_EQ(hits(report(run({"define-sql", "--query", "worker.run", "--limit", limit}))).size(), 1u);
  }
}

TEST_F(QueryCommands, SameQueryTwiceIsByteIdenticalButForTimings) {
  for (std::string cmd : {"query-symbols-sql", "define-sql"}) {
    for (std::string q : {"user", "getUser", "Worker.Run"}) {
      auto a = report(run({cmd, "--query", q}));
      auto b = report(run({cmd, "--query", q}));
      // The timings differ from run to run, so they are blanked on both sides before the texts are
      // compared.
      a.set("timingsMs", nullptr);
      b.set("timingsMs", nullptr);
      EXPECT_EQ(json::to_compact(a), json::to_compact(b)) << cmd << " " << q;
    }
  }
}

TEST_F(QueryCommands, DefineScores) {
  // The definition lookup ignores case and has its own scale: 100.0 for a name and 95.0 for a
  // qualified name, against 1200.0 for a stable key in the symbol search.
  auto exact = report(run({"define-sql", "--query", "GETUSER"}));
  EXPECT_EQ(text(exact, "op"), "define");
  EXPECT_EQ(hits(exact), std::vector<std::string>{"exact_symbol:100.0:symbol:src/user_service.ts:getUser"});
  // The symbol's plain name is `run`, so `worker.RUN` can match only through the qualified name.
  EXPECT_EQ(hits(report(run({"define-sql", "--query", "worker.RUN"}))),
            std::vector<std::string>{"exact_qualified_symbol:95.0:symbol:src/worker.ts:run"});
}

TEST_F(QueryCommands, HandlerErrors) {
  // The database is still there. All three commands need the summary and must fail without it,
  // with nothing on stdout.
  fs::remove(root / "summary.json");
  for (const char* cmd : {"status-sql", "query-symbols-sql", "define-sql"}) {
    // cmd is a C string, so one side is made a std::string to compare the text and not the
    // pointers. status-sql is run without --query.
    auto r = cmd == std::string("status-sql") ? run({cmd}) : run({cmd, "--query", "x"});
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.err.back(), '\n');
  }
  test_support::write_file(root / "summary.json", "not json");
  auto r = run({"query-symbols-sql", "--query", "x"});
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. What
  // follows the colon is the JSON parser's own wording and is left open.
  EXPECT_EQ(r.err.rfind("invalid sql summary json at " + (root / "summary.json").string() + ": ", 0), 0u) << r.err;
}

// The three subcommands against an index that `index-sql` built of a small
// repository.
TEST(QueryCommandsOnBuiltIndex, StatusSearchAndDefine) {
  TempDir dir;
  fs::path repo = dir.path / "repo";
  test_support::write_file(repo / "src/user_service.ts",
                           "export class UserService {\n  getUser(id: string) { return id; }\n"
                           "  saveUser(u: string) { return this.getUser(u); }\n}\n");
  test_support::write_file(repo / "lib/util.py", "def parse_config(path):\n    return path\n");
  // The index goes to the default place under the repository, where the later commands look for it
  // as they also pass no --artifact-root.
  auto built = run_binary({"index-sql", "--repo", repo.string()});
  ASSERT_EQ(built.exit_code, 0) << built.err;

  // Looser than the fixture's report(): it does not check the order of keys or that stderr is
  // empty.
  auto parse = [](const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto v = json::parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    return v.ok() ? *v : json::Value();
  };
  // A freshly built index must pass both the plain status and the check of the database itself,
  // with no warnings either time.
  for (bool verify : {false, true}) {
    std::vector<std::string> args{"status-sql", "--repo", repo.string()};
    if (verify) args.push_back("--verify-sqlite");
    auto status = parse(run_binary(args));
    EXPECT_EQ(status.find("readinessStatus")->as_string(), "ready");
    EXPECT_EQ(status.find("indexFreshness")->as_string(), "fresh");
    EXPECT_EQ(status.find("counts")->find("files")->to_u64(), 2u);
    // The class and its two methods already make three symbols. The lower bound leaves room for
    // others, and a missing number counts as 0 and fails.
    EXPECT_GE(status.find("counts")->find("symbols")->to_u64().value_or(0), 3u);
    EXPECT_EQ(json::to_compact(*status.find("warnings")), "[]") << verify;
  }

  auto by_name = parse(run_binary({"query-symbols-sql", "--repo", repo.string(), "--query", "getUser"}));
  // A fatal check, because the next line takes the first result and an empty list has none.
  ASSERT_EQ(by_name.find("resultCount")->to_u64(), 1u);
  const json::Value& hit = by_name.find("results")->items()[0];
  EXPECT_EQ(hit.find("scoreSource")->as_string(), "exact_symbol");
  EXPECT_EQ(hit.find("path")->as_string(), "src/user_service.ts");
  // The key is taken from the answer and not spelled out, so the next search shows that a key the
  // index hands out can be used to find the same symbol again.
  std::string key = hit.find("stableKey")->as_string();

  auto by_key = parse(run_binary({"query-symbols-sql", "--repo", repo.string(), "--query", key}));
  ASSERT_EQ(by_key.find("resultCount")->to_u64(), 1u);
  EXPECT_EQ(by_key.find("results")->items()[0].find("scoreSource")->as_string(), "exact_stable_key");
  EXPECT_EQ(by_key.find("results")->items()[0].find("score")->to_f64(), 1200.0);
  EXPECT_TRUE(by_key.find("statementCache")->find("exactFastPath")->as_bool());

  auto defined = parse(run_binary({"define-sql", "--repo", repo.string(), "--query", "GETUSER"}));
  ASSERT_EQ(defined.find("resultCount")->to_u64(), 1u);
  EXPECT_EQ(defined.find("results")->items()[0].find("scoreSource")->as_string(), "exact_symbol");
  EXPECT_EQ(defined.find("results")->items()[0].find("score")->to_f64(), 100.0);
  // Search and definition lookup must agree on the symbol: the same stable key comes back for the
  // name in capitals.
  EXPECT_EQ(defined.find("results")->items()[0].find("stableKey")->as_string(), key);

  auto nothing = parse(run_binary({"query-symbols-sql", "--repo", repo.string(), "--query", "+++"}));
  EXPECT_EQ(nothing.find("resultCount")->to_u64(), 0u);
}

// One-shot lookups on an index nothing else has open read it without
// creating the log files, and answer as the shared open does once those
// files exist (another reader's, here status verification's).
TEST(QueryCommandsOnBuiltIndex, LookupsLeaveNoSideFilesAndAnswerAlike) {
  TempDir dir;
  fs::path repo = dir.path / "repo";
  test_support::write_file(repo / "src/user_service.ts",
                           "export class UserService {\n  getUser(id: string) { return id; }\n}\n");
  ASSERT_EQ(run_binary({"index-sql", "--repo", repo.string()}).exit_code, 0);
  fs::path database = repo / ".quor/zero-rirudoraruvu/code-index.sqlite";
  // SQLite in write-ahead mode keeps its log and shared memory in files named after the database
  // with -wal and -shm added.
  auto side_files = [&] {
    return fs::exists(database.native() + "-wal") || fs::exists(database.native() + "-shm");
  };
  // The indexing run must leave neither file behind, or the check after the lookups would say
  // nothing about the lookups.
  ASSERT_FALSE(side_files());
  // Gives the report as one text with the timings blanked, so that two runs can be compared as
  // strings. Output that does not parse gives an empty string after the failure is recorded.
  auto answer = [&](const std::string& cmd, const std::string& q) {
    auto r = run_binary({cmd, "--repo", repo.string(), "--query", q});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto v = json::parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    if (!v.ok()) return std::string();
    v->set("timingsMs", nullptr);
    return json::to_compact(*v);
  };
  // Eight answers, two commands by four queries. The second pass reads them back by a running
  // index, so both pairs of loops must go through the same values in the same order.
  std::vector<std::string> snapshot;
  for (std::string cmd : {"query-symbols-sql", "define-sql"}) {
    for (std::string q : {"getUser", "user", "UserService.getUser", "nothing"}) snapshot.push_back(answer(cmd, q));
  }
  EXPECT_FALSE(side_files());
  // Run for its effect: verification leaves the side files in place, and the check after it makes
  // sure of that before the lookups are repeated.
  ASSERT_EQ(run_binary({"status-sql", "--repo", repo.string(), "--verify-sqlite"}).exit_code, 0);
  ASSERT_TRUE(side_files());
  std::size_t i = 0;
  for (std::string cmd : {"query-symbols-sql", "define-sql"}) {
    for (std::string q : {"getUser", "user", "UserService.getUser", "nothing"}) {
      EXPECT_EQ(answer(cmd, q), snapshot[i++]) << cmd << " " << q;
    }
  }
}

}  // namespace
