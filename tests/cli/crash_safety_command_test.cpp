// Kills, damaged files and foreign artifacts through the real binary. A
// child `index-sql` or `patch-file-sql` stops itself at a chosen write
// (QUOR_TEST_FAULT_AT, read by test builds only); the next commands must
// find an index they can trust or rebuild one, never a broken or falsely
// "fresh" one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::write_file;

namespace {

// A small repository in which alpha calls beta across two files. The tests change b.ts and use the
// function names as probes for what the index holds.
struct Repo : test_support::ScratchRepo {
  Repo()
      : ScratchRepo({{"src/a.ts", "export function alpha() { return beta(); }\n"},
                     {"src/b.ts", "export function beta() { return 1; }\n"},
                     {"README.md", "# r\n"}}) {}
  // A definition that `query-symbols-sql` finds by name.
  bool finds(const std::string& name) {
    auto r = run("query-symbols-sql", {"--query", name});
    // The quotes make this a match on the whole name: a search for beta is not satisfied by beta2.
    return r.exit_code == 0 && r.out.find("\"" + name + "\"") != std::string::npos;
  }
  std::string freshness() {
    auto r = run("status-sql");
    // A failed status becomes text that differs from "fresh" and "stale". Checks for "not fresh"
    // therefore also hold when there is no summary yet and status-sql exits with 1.
    if (r.exit_code != 0) return "error:" + r.err;
    auto v = json::parse(r.out);
    return v.ok() ? v->find("indexFreshness")->as_string() : "unparsed";
  }
  // Lists temporary and half-built files that a stopped run can leave in the artifact folder. With
  // the error code passed, a missing folder gives an empty list instead of an exception.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(artifacts, ec)) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp.") != std::string::npos || name.find(".build-") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

// Builds the environment entries that tell the child where to stop and with which signal.
std::vector<std::string> fault(const std::string& point, const std::string& signal) {
  return {"QUOR_TEST_FAULT_AT=" + point, "QUOR_TEST_FAULT_SIGNAL=" + signal};
}

// A child ended by a signal is reported as 128 plus its number: 130 for INT and 137 for KILL. Any
// name other than "INT" is treated as KILL.
int signal_exit(const std::string& signal) { return 128 + (signal == "INT" ? SIGINT : SIGKILL); }

json::Value parsed(const std::string& out) {
  auto v = json::parse(out);
  EXPECT_TRUE(v.ok()) << out;
  // The failed check above does not end the test, so an empty value is returned for the caller to
  // go on with.
  return v.ok() ? *v : json::Value();
}

// Matches by prefix, because a warning can carry details after its code, such as the path of the
// other repository.
bool has_warning(const json::Value& report, const std::string& prefix) {
  const json::Value* warnings = report.find("warnings");
  if (warnings == nullptr) return false;
  for (const json::Value& w : warnings->items()) {
    if (w.as_string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

TEST(CrashSafety, AFirstBuildKilledAtAnyStepLeavesNothingBroken) {
  // KILL cannot be caught, while INT can be handled by the process, so each of the 7 points is
  // tried with both, 14 runs in all.
  for (const std::string signal : {"KILL", "INT"}) {
    for (const std::string point : {"after_schema", "parse", "before_graph_commit", "after_graph_commit",
                                    "before_database_rename", "after_database_rename", "before_summary_write"}) {
      SCOPED_TRACE(point + " " + signal);
      // A new repository for every run, so that each kill hits a first build and not a rebuild.
      Repo repo;
      auto killed = repo.run("index-sql", {}, fault(point, signal));
      // Also proves that the fault point was reached: a build that passed it by would exit with 0
      // and stop the test here.
      ASSERT_EQ(killed.exit_code, signal_exit(signal)) << killed.err;
      // Nothing that a reader would trust: no summary yet, so no "fresh".
      EXPECT_NE(repo.freshness(), "fresh");
      auto again = repo.run("index-sql");
      ASSERT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(repo.freshness(), "fresh");
      EXPECT_TRUE(repo.finds("alpha"));
      // Checked only after the second build. The killed run may leave temporary files, but the
      // next build has to clear them away.
      EXPECT_EQ(repo.leftovers(), std::vector<std::string>{});
    }
  }
}

TEST(CrashSafety, ARebuildOrPatchKilledAfterItsCommitIsNeverFresh) {
  struct Case {
    std::string subcommand;
    std::string point;
  };
  // All four stops lie after the commit and before the new summary. The database then holds the
  // new graph while the summary still describes the old one.
  const Case cases[] = {
      {"index-sql", "after_graph_commit"},    {"index-sql", "before_summary_write"},
      {"patch-file-sql", "after_patch_commit"}, {"patch-file-sql", "before_summary_write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subcommand + " " + c.point);
    Repo repo;
    repo.index();
    // beta stays as it was and gamma is added, so finding gamma at the end shows that the new text
    // was indexed.
    write_file(repo.root / "src/b.ts", "export function beta() { return 1; }\nexport function gamma() { return 2; }\n");
    std::vector<std::string> extra;
    if (c.subcommand == "patch-file-sql") extra = {"--path", "src/b.ts"};
    auto killed = repo.run(c.subcommand, extra, fault(c.point, "KILL"));
    ASSERT_EQ(killed.exit_code, signal_exit("KILL")) << killed.err;
    // The first index left a summary, so the answer is "stale" and not an error as after a killed
    // first build.
    EXPECT_EQ(repo.freshness(), "stale");
    auto pass = repo.run("auto-update-sql");
    ASSERT_EQ(pass.exit_code, 0) << pass.err;
    json::Value report = parsed(pass.out);
    // A patch would build on a graph that the summary does not describe, so the pass has to
    // reindex, and it names the reason.
    EXPECT_EQ(report.find("mode")->as_string(), "reindex") << pass.out;
    EXPECT_EQ(report.find("reindexReason")->as_string(), "summary_stale");
    EXPECT_EQ(repo.freshness(), "fresh");
    EXPECT_TRUE(repo.finds("gamma"));
  }
}

TEST(CrashSafety, AKillBeforeTheCommitLeavesTheOldIndexServing) {
  Repo repo;
  repo.index();
  write_file(repo.root / "src/b.ts", "export function beta() { return 7; }\n");
  // Stopped before the commit, the transaction is lost and the old graph stays whole, so it still
  // matches the old summary.
  auto killed = repo.run("index-sql", {}, fault("before_graph_commit", "KILL"));
  ASSERT_EQ(killed.exit_code, signal_exit("KILL"));
  EXPECT_EQ(repo.freshness(), "fresh");  // the graph it describes is still stored
  EXPECT_TRUE(repo.finds("beta"));
  auto pass = repo.run("auto-update-sql");
  ASSERT_EQ(pass.exit_code, 0) << pass.err;
  json::Value report = parsed(pass.out);
  // Graph and summary agree here, so a patch is enough, unlike after a kill that follows the
  // commit. Only b.ts differs from the index, which gives one patched path.
  EXPECT_EQ(report.find("mode")->as_string(), "patch") << pass.out;
  EXPECT_EQ(report.find("patchedPaths")->items().size(), 1u);
  EXPECT_EQ(repo.freshness(), "fresh");
}

TEST(CrashSafety, ACorruptDatabaseIsMovedAsideAndRebuilt) {
  const std::string kinds[] = {"garbage_header", "cut_in_half"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    Repo repo;
    repo.index();
    const fs::path db = repo.artifacts / "code-index.sqlite";
    if (kind == "garbage_header") {
      // Opening for both input and output keeps the old contents, so only the first 29 bytes
      // change. They cover SQLite's 16-byte header string. The stream closes at the end of the
      // block, before the next command runs.
      std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
      f.write("this is not a database header", 29);
    } else {
      // Here the header survives and the later pages are gone, so a check of the first bytes alone
      // would not notice the damage.
      fs::resize_file(db, fs::file_size(db) / 2);
    }
    auto r = repo.run("index-sql");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The rebuild succeeds, but the report has to say that a damaged database was replaced.
    EXPECT_TRUE(has_warning(parsed(r.out), "sqlite_recovered_corrupt_database")) << r.out;
    EXPECT_TRUE(fs::exists(db.native() + ".corrupt"));
    EXPECT_TRUE(repo.finds("alpha"));
    // A second recovery replaces the first quarantined copy.
    std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    auto again = repo.run("reindex-sql");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(has_warning(parsed(again.out), "sqlite_recovered_corrupt_database"));
    // 4096 is the size of the second bad file, which shows that the newer copy took the place of
    // the older one.
    EXPECT_EQ(fs::file_size(db.native() + ".corrupt"), 4096u);
  }
}

TEST(CrashSafety, ArtifactsOfAnotherRepositoryAreNeverFresh) {
  Repo a;
  a.index();
  Repo b;
  fs::create_directories(b.artifacts);
  // The copied summary and graph agree with each other, and both repositories hold the same
  // sources. Only the recorded folder tells that the index belongs elsewhere.
  for (const auto& e : fs::directory_iterator(a.artifacts)) fs::copy(e.path(), b.artifacts / e.path().filename());
  auto status = b.run("status-sql");
  ASSERT_EQ(status.exit_code, 0) << status.err;
  json::Value v = parsed(status.out);
  EXPECT_EQ(v.find("indexFreshness")->as_string(), "stale");
  EXPECT_EQ(v.find("readinessStatus")->as_string(), "stale");
  // The warning names the other folder in canonical form, with symbolic links resolved, so the
  // expected text has to be built the same way.
  const std::string warning = "artifacts_belong_to_other_repo:" + fs::canonical(a.root).string();
  EXPECT_TRUE(has_warning(v, warning)) << status.out;
  // status-sql reports the mismatch and still exits with 0, but a query must refuse. alpha exists
  // in both repositories, so an answer from the wrong index would look right.
  auto query = b.run("query-symbols-sql", {"--query", "alpha"});
  EXPECT_EQ(query.exit_code, 1);
  EXPECT_EQ(query.err, warning + " (the index at " + b.artifacts.string() +
                           " was built for that folder; run index-sql --repo " + b.root.string() +
                           " to index this one)\n");
  // With this flag the pass only reports "stale" and the reason; it does not rebuild.
  auto pass = b.run("auto-update-sql", {"--no-reindex-on-surface-change"});
  ASSERT_EQ(pass.exit_code, 0) << pass.err;
  json::Value report = parsed(pass.out);
  EXPECT_EQ(report.find("mode")->as_string(), "stale") << pass.out;
  EXPECT_EQ(report.find("reindexReason")->as_string(), "artifacts_belong_to_other_repo");
  // A full index run takes over the folder and replaces the foreign artifacts.
  b.index();
  EXPECT_EQ(b.freshness(), "fresh");
  EXPECT_TRUE(b.finds("alpha"));
}

TEST(CrashSafety, AMissingSummaryNamesTheArtifactRoot) {
  // index() is not called, so there is no summary to read.
  Repo repo;
  auto r = repo.run("status-sql");
  EXPECT_EQ(r.exit_code, 1);
  // Only the start of the message is fixed; the detail after the colon is left open.
  EXPECT_TRUE(r.err.starts_with("no index at " + repo.artifacts.string() + " (run index-sql): ")) << r.err;
}

TEST(CrashSafety, AStoppedBuildGivesTheSameRowsAsAnUndisturbedOne) {
  Repo repo;
  // Enough parse work that other threads are mid-parse when the build stops.
  for (int f = 0; f < 24; ++f) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      // 24 files with 300 functions each give 7200 functions, each with one call.
      text += "export function f" + std::to_string(f) + "_" + std::to_string(i) + "(x: number) { return g" +
              std::to_string(i) + "(x) + " + std::to_string(i) + "; }\n";
    }
    write_file(repo.root / ("src/m" + std::to_string(f) + ".ts"), text);
  }
  // Reads keys, names and parse states in sorted order, so two builds compare equal even if their
  // threads stored the rows in a different order.
  auto rows = [](const fs::path& artifacts) {
    auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_only);
    EXPECT_TRUE(db.ok());
    std::string all;
    for (const char* sql : {"SELECT stable_key FROM nodes ORDER BY stable_key",
                            "SELECT stable_key FROM edges ORDER BY stable_key",
                            "SELECT name || ':' || kind FROM symbols ORDER BY 1",
                            "SELECT path || ':' || parse_status FROM files ORDER BY path"}) {
      auto stmt = db->prepare(sql);
      EXPECT_TRUE(stmt.ok());
      while (*stmt->step()) all += stmt->column_text(0) + "\n";
    }
    return all;
  };
  // The undisturbed build and the stopped one read the same sources and write to separate artifact
  // folders, so their rows can be compared.
  const fs::path quiet = repo.dir / "quiet";
  ASSERT_EQ(repo.run("index-sql", {"--artifact-root", quiet.string()}).exit_code, 0);

  const fs::path stopped = repo.dir / "stopped";
  const std::string bin = test_support::binary_path().string();
  const std::string root = repo.root.string();
  const std::string out = stopped.string();
  // Forked by hand, because the test has to see the child stop, hold it there and then resume it.
  pid_t child = fork();
  if (child == 0) {
    ::setenv("QUOR_TEST_FAULT_AT", "parse", 1);
    ::setenv("QUOR_TEST_FAULT_SIGNAL", "STOP", 1);
    std::freopen("/dev/null", "w", stdout);
    ::execl(bin.c_str(), bin.c_str(), "index-sql", "--repo", root.c_str(), "--artifact-root", out.c_str(),
            static_cast<char*>(nullptr));
    // Reached only if execl fails; the status check at the end then sees 127 instead of 0.
    _exit(127);
  }
  int status = 0;
  // WUNTRACED makes waitpid return when the child stops as well as when it ends. Without it this
  // call would block, since nobody would send SIGCONT.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  // Stopped past every timer of the build (the background writeback's
  // 250 ms, the log fold's 1 s wait).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(child, SIGCONT);
  // After SIGCONT the same child runs on; this second wait collects its exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string expected = rows(quiet);
  // Two empty results would be equal too. The 7200 function names alone give far more than 10000
  // bytes, so this shows that rows were really read.
  EXPECT_GT(expected.size(), 10000u);
  EXPECT_EQ(rows(stopped), expected);
}
