// What a build, patch or auto-update pass leaves for readers and for the
// next writer: indexes committed with the graph, write-in-progress marks,
// summaries that disagree with the database, deleted files, dropped
// candidates, leftovers of dead writers and unusable artifact roots.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "graph/utilities.h"
#include "index_build/auto_update.h"
#include "index_build/crash_safety.h"
#include "index_build/parse_phase.h"
#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "build_repo.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace artifacts = sql_index::artifacts;
using index_build::SqlAutoUpdateOptions;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The file a.ts imports and calls b.ts, so the graph has edges to count. The file c.ts has no tie
// to either, so a test can delete it without breaking an import.
struct Repo : test_support::BuildRepo {
  Repo()
      : BuildRepo({{"src/a.ts", "import { b } from './b';\nexport function a() { return b(); }\n"},
                   {"src/b.ts", "export function b() { return 1; }\n"},
                   {"src/c.ts", "export function c() { return 2; }\n"}}) {}
  void build() { BuildRepo::build(index_build::reindex_options()); }
  // Returns -1 when the database cannot be opened. No COUNT gives that value, so an index that
  // will not open cannot pass for an empty one.
  std::int64_t count(const std::string& sql) {
    auto db = sql_index::Connection::open(artifacts / artifacts::kSqliteFile, sql_index::OpenMode::read_only);
    return db.ok() ? db->query_int64(sql).value() : -1;
  }
};

// The id of a process that has ended.
long dead_pid() {
  pid_t child = fork();
  // _exit ends the child without running the exit handlers or flushing the output buffers it
  // inherited from the test process.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child stays a zombie and its id still counts as existing, so
  // the id is returned only after this.
  waitpid(child, nullptr, 0);
  return child;
}

// Edits the stored summary through its own type and leaves the database alone, so the file stays
// well-formed JSON and only the changed fields disagree with the index.
void rewrite_summary(const fs::path& root, const std::function<void(sql_index::SqlSummary&)>& change) {
  auto summary = artifacts::read_summary(root);
  ASSERT_TRUE(summary.ok());
  change(*summary);
  ASSERT_TRUE(graph::write_json_atomically_with_durability(root / artifacts::kSummaryFile,
                                                           sql_index::to_json(*summary), false)
                  .ok());
}

}  // namespace

TEST(CrashSafety, ReadersDuringRebuildsSeeAWholeIndexedGraph) {
  Repo repo;
  repo.build();
  // The sources do not change during the test, so these two counts are the right answer before,
  // during and after each rebuild.
  const std::int64_t edges = repo.count("SELECT COUNT(*) FROM edges");
  const std::int64_t nodes = repo.count("SELECT COUNT(*) FROM nodes");
  ASSERT_GT(edges, 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // Each reader appends only to its own slot, so no lock is needed. The main thread looks at the
  // slots after the joins.
  std::vector<std::string> failures[8];
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    // The slot number is captured by value because the loop variable moves on while the thread
    // runs. The rest is captured by reference and outlives the threads, which are joined below.
    readers.emplace_back([&, t] {
      auto db = sql_index::Connection::open(repo.artifacts / artifacts::kSqliteFile, sql_index::OpenMode::read_only);
      if (!db.ok()) return failures[t].push_back(db.error().message);
      (void)db->set_busy_timeout(5000);
      while (!done.load()) {
        // One read transaction: both answers come from the same graph.
        auto e = db->query_int64("SELECT (SELECT COUNT(*) FROM edges INDEXED BY edges_to_kind_from WHERE to_node_id > 0)"
                                 " * 100000 + (SELECT COUNT(*) FROM nodes INDEXED BY nodes_stable_key "
                                 "WHERE stable_key > '')");
        // INDEXED BY makes SQLite reject the statement when the named index does not exist, so a
        // graph that became visible before its indexes is recorded here as an error, not as a slow
        // read.
        if (!e.ok()) {
          failures[t].push_back(e.error().message);
        } else if (*e != edges * 100000 + nodes) {
          // Both counts travel in one number: 7 edges and 9 nodes give 700009. A mix of old and
          // new tables, or a half-filled one, changes the sum.
          failures[t].push_back("partial answer " + std::to_string(*e));
        }
        ++reads;
      }
    });
  }
  for (int i = 0; i < 10; ++i) {
    auto rebuilt = index_build::index_sql_with_options(repo.root, repo.artifacts, 50000, index_build::reindex_options());
    // A failed rebuild must not return from the test here: the readers would still be looping, and
    // destroying a joinable std::thread ends the process.
    EXPECT_TRUE(rebuilt.ok()) << rebuilt.error().message;
  }
  done = true;
  for (auto& r : readers) r.join();
  // Nine or more reads from eight threads mean that at least one reader came round again, so the
  // test cannot pass with readers that never got to read.
  EXPECT_GT(reads.load(), 8);
  for (const auto& f : failures) EXPECT_EQ(f, std::vector<std::string>{});
}

// Each case takes a good build, damages one thing, and expects a single pass to name the reason
// and repair it. The second pass must then find nothing to do.
TEST(CrashSafety, AutoUpdateTrustsOnlyASummaryThatDescribesTheDatabase) {
  struct Case {
    std::string name;
    std::function<void(Repo&)> damage;
    std::string reason;
  };
  // A summary cut off after its first brace gives the same reason as one that is absent. The
  // corrupt database is 8192 bytes of 'x', so it lacks the header a SQLite file starts with.
  const Case cases[] = {
      {"missing", [](Repo& r) { fs::remove(r.artifacts / artifacts::kSummaryFile); }, "summary_missing"},
      {"unreadable", [](Repo& r) { write_file(r.artifacts / artifacts::kSummaryFile, "{"); }, "summary_missing"},
      {"other epoch",
       [](Repo& r) { rewrite_summary(r.artifacts, [](auto& s) { s.source_epoch_hash = "sha256:0"; }); },
       "summary_stale"},
      {"dead writer",
       [](Repo& r) {
         // The process named in the mark has already ended, so the mark must not hold the pass
         // back. The next test has the same summary with a live process.
         rewrite_summary(r.artifacts, [](auto& s) {
           s.index_freshness = "stale";
           s.warnings.push_back(std::string(artifacts::kWriteInProgressPrefix) + std::to_string(dead_pid()));
         });
       },
       "summary_stale"},
      {"other repository",
       [](Repo& r) { rewrite_summary(r.artifacts, [](auto& s) { s.repo_root_real_path = "/elsewhere"; }); },
       "artifacts_belong_to_other_repo"},
      {"corrupt database",
       [](Repo& r) { write_file(r.artifacts / artifacts::kSqliteFile, std::string(8192, 'x')); },
       "sqlite_corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository per case keeps one case's damage out of the next.
    Repo repo;
    repo.build();
    c.damage(repo);
    auto report = repo.pass();
    EXPECT_EQ(report.mode, "reindex");
    EXPECT_EQ(report.reindex_reason, c.reason);
    EXPECT_EQ(artifacts::read_summary(repo.artifacts)->index_freshness, "fresh");
    EXPECT_EQ(repo.pass().mode, "noop");
  }
}

TEST(CrashSafety, AutoUpdateSkipsWhileAWriterLives) {
  Repo repo;
  repo.build();
  // The child does nothing but wait for a signal. Its process id is all that the write-in-progress
  // mark needs.
  pid_t writer = fork();
  if (writer == 0) {
    pause();
    _exit(0);
  }
  const std::string mark = std::string(artifacts::kWriteInProgressPrefix) + std::to_string(writer);
  // A stale summary alone would bring a reindex, as the cases above show. Here the live process in
  // the mark has to prevent it.
  rewrite_summary(repo.artifacts, [&](auto& s) {
    s.index_freshness = "stale";
    s.warnings.push_back(mark);
  });
  auto report = repo.pass();
  EXPECT_EQ(report.mode, "noop");
  // The pass must leave the artifacts to the writer, and report its mark and the stale state to
  // the caller unchanged.
  EXPECT_FALSE(report.local_artifact_writes);
  EXPECT_EQ(report.warnings, std::vector<std::string>{mark});
  EXPECT_EQ(report.basis.freshness.index_freshness, "stale");
  kill(writer, SIGKILL);
  // Without this wait the killed child would remain a zombie whose id still exists, and the pass
  // below could take it for a live writer.
  waitpid(writer, nullptr, 0);
  // The summary is the same as before. Only the end of the process turns the noop into a reindex.
  EXPECT_EQ(repo.pass().mode, "reindex");
}

TEST(CrashSafety, PatchingADeletedIndexedFileRemovesItsRows) {
  Repo repo;
  repo.build();
  fs::remove(repo.root / "src/c.ts");
  auto report = index_build::patch_file_sql(repo.root, repo.artifacts, "src/c.ts", 50000);
  ASSERT_TRUE(report.ok()) << report.error().message;
  // The patch succeeds but calls itself partial: the rows of c.ts are gone, a full resolve is
  // still asked for, and the summary stays stale until then. Its file count drops from 3 to 2.
  EXPECT_EQ(report->patch_status, "partial");
  EXPECT_TRUE(report->requires_full_resolve);
  EXPECT_EQ(report->reason, "file_deleted:src/c.ts");
  EXPECT_EQ(report->changed_counts.at("files"), -1);
  EXPECT_EQ(repo.count("SELECT COUNT(*) FROM files WHERE path = 'src/c.ts'"), 0);
  EXPECT_EQ(repo.count("SELECT COUNT(*) FROM symbols WHERE name = 'c'"), 0);
  auto summary = artifacts::read_summary(repo.artifacts);
  EXPECT_EQ(summary->index_freshness, "stale");
  EXPECT_EQ(summary->counts.files, 2u);
  // A path never indexed still fails as before.
  auto gone = index_build::patch_file_sql(repo.root, repo.artifacts, "src/never.ts", 50000);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, support::ErrorKind::not_found);
}

TEST(CrashSafety, EveryCandidateIsAccountedFor) {
  TempDir dir;
  write_file(dir / "ok.py", "def ok():\n    return 1\n");
  // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, which the
  // quote after it cannot continue, so the text is invalid.
  write_file(dir / "latin1.py", "name = 'caf\xe9'\n");
  fs::create_directories(dir / "folder.py");  // read fails: unreadable
  std::vector<graph::FileCandidate> candidates{{dir / "folder.py", "python"},
                                               {dir / "gone.py", "python"},  // deleted after the scan
                                               {dir / "latin1.py", "python"},
                                               {dir / "ok.py", "python"}};
  // Both settings of the variable must give the same projections, counters and warnings.
  for (const char* parallel : {"0", "1"}) {
    SCOPED_TRACE(parallel);
    ::setenv("QUOR_SQL_PARALLEL_PARSE", parallel, 1);
    // Counters and warnings are made anew for each round, so the second round's totals do not
    // include the first's.
    index_build::SqlWorkCounters counters;
    std::vector<std::string> warnings;
    auto projections = index_build::parse_candidates_with_options(dir.path, candidates, counters, {}, &warnings);
    ASSERT_EQ(projections.size(), 1u);
    EXPECT_EQ(counters.parse_attempted_files, 4u);
    EXPECT_EQ(counters.parse_succeeded_files, 1u);
    EXPECT_EQ(counters.parse_failed_files, 3u);
    // The warnings come sorted by their text, not in candidate order: folder.py is the first
    // candidate but its warning is second. The number in the middle is how many files share the
    // reason.
    EXPECT_EQ(warnings, (std::vector<std::string>{"skipped_invalid_utf8:1:latin1.py", "skipped_unreadable:1:folder.py",
                                                  "skipped_vanished:1:gone.py"}));
  }
  ::unsetenv("QUOR_SQL_PARALLEL_PARSE");
}

TEST(CrashSafety, LeftoversOfDeadWritersAreRemoved) {
  Repo repo;
  fs::create_directories(repo.artifacts);
  const long dead = dead_pid();
  const std::string mine = std::to_string(::getpid());
  // Each name carries the id of the process that wrote it, which is how a leftover can be told
  // from a file still in use.
  const std::vector<std::string> stale{".code-index.sqlite.build-" + std::to_string(dead),
                                       ".code-index.sqlite.build-" + std::to_string(dead) + "-wal",
                                       ".summary.json.tmp." + std::to_string(dead) + ".1",
                                       ".snapshot.json.tmp." + std::to_string(dead) + ".1"};
  for (const auto& name : stale) write_file(repo.artifacts / name, "x");
  write_file(repo.artifacts / (".summary.json.tmp." + mine + ".1"), "x");  // a live writer's
  // A log left beside a database that is gone must not be applied to the new one.
  write_file(repo.artifacts / "code-index.sqlite-wal", std::string(8192, 'w'));
  repo.build();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(repo.artifacts / name)) << name;
  EXPECT_TRUE(fs::exists(repo.artifacts / (".summary.json.tmp." + mine + ".1")));
  EXPECT_EQ(repo.count("SELECT COUNT(*) FROM files"), 3);
  // The new database may have a log of its own, so the file may exist, but it must be empty once
  // the build is done.
  EXPECT_FALSE(fs::exists(repo.artifacts / "code-index.sqlite-wal") &&
               fs::file_size(repo.artifacts / "code-index.sqlite-wal") > 0);
}

TEST(CrashSafety, UnusableArtifactRootsFailClearly) {
  {
    Repo repo;
    write_file(repo.artifacts, "a file");
    auto r = index_build::index_sql_with_options(repo.root, repo.artifacts, 50000, index_build::reindex_options());
    ASSERT_FALSE(r.ok());
    // The build must fail without replacing or emptying the file that stands where the directory
    // should be.
    EXPECT_EQ(test_support::read_file(repo.artifacts), "a file");
  }
  {
    Repo repo;
    fs::create_directories(repo.dir / "real");
    fs::create_directory_symlink(repo.dir / "real", repo.artifacts);
    // Two builds cover both an empty target and one that already holds an index. The link must
    // survive both, with the files landing in the directory it points to.
    repo.build();
    repo.build();
    EXPECT_TRUE(fs::is_symlink(repo.artifacts));
    EXPECT_EQ(repo.count("SELECT COUNT(*) FROM files"), 3);
    EXPECT_EQ(artifacts::read_summary(repo.dir / "real")->index_freshness, "fresh");
  }
  // Permission bits do not stop root, so this part would prove nothing there.
  if (::geteuid() != 0) {
    Repo repo;
    fs::create_directories(repo.artifacts);
    // Read and execute let the directory be listed and entered, but no file can be created in it.
    fs::permissions(repo.artifacts, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = index_build::index_sql_with_options(repo.root, repo.artifacts, 50000, index_build::reindex_options());
    // The permissions are restored before the assertion, which could otherwise leave the block
    // with the directory still locked.
    fs::permissions(repo.artifacts, fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(fs::exists(repo.artifacts / artifacts::kSummaryFile));
  }
}

TEST(CrashSafety, AFullDiskLeavesTheOldIndexServing) {
  Repo repo;
  fs::create_directories(repo.artifacts);
  // Mounting needs privileges that many test environments lack, so a refusal skips the test.
  if (::mount("quor-test", repo.artifacts.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  // Declared after the repository and therefore destroyed before it, also when an assertion
  // returns early. MNT_DETACH detaches the mount even if a file on it is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{repo.artifacts};
  repo.build();
  ASSERT_LT(fs::file_size(repo.artifacts / artifacts::kSqliteFile), 1500u * 1024) << "the small index must fit";
  const std::string summary = test_support::read_file(repo.artifacts / artifacts::kSummaryFile);
  const std::string epoch = artifacts::read_summary(repo.artifacts)->source_epoch_hash;
  // 40 files of 500 functions make 20000 functions, each with a call, far more than an index in 2
  // MiB can hold.
  for (int f = 0; f < 40; ++f) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "export function f" + std::to_string(i) + "() { return g(); }\n";
    write_file(repo.root / ("src/big" + std::to_string(f) + ".ts"), text);
  }
  auto r = index_build::index_sql_with_options(repo.root, repo.artifacts, 50000, index_build::reindex_options());
  ASSERT_FALSE(r.ok());
  // SQLite's own text for this error is "database or disk is full".
  EXPECT_NE(r.error().message.find("full"), std::string::npos) << r.error().message;
  // The failed write rolled back: the old graph is stored and the summary
  // names it (restored, or left marked stale when even that write failed).
  auto after = artifacts::read_summary(repo.artifacts);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->source_epoch_hash, epoch);
  if (test_support::read_file(repo.artifacts / artifacts::kSummaryFile) != summary) {
    EXPECT_EQ(after->index_freshness, "stale");
  }
  // Still the three original files, with none of the forty new ones.
  EXPECT_EQ(repo.count("SELECT COUNT(*) FROM files"), 3);
}
