// Writers started together on one repository, through the real binary:
// builds, rebuilds, patches, auto-updates, warm-ups and the lazy rebuild of
// the candidate reports wait for each other instead of failing with
// "database is locked", and what they leave is the graph a fresh build
// writes, summarized as fresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::read_file;
using test_support::run_binary;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Big enough that a build holds the write lock while the others start.
void write_repo(const fs::path& root) {
  // 12 files with 120 functions each give 1440 functions, besides the small pair a.ts and b.ts.
  for (int f = 0; f < 12; ++f) {
    std::string text;
    for (int i = 0; i < 120; ++i) {
      // Each function calls the one with the same number in the next file, and the last file wraps
      // round to the first: f11_5 calls f0_5. So every generated file has calls that lead into
      // another file.
      text += "export function f" + std::to_string(f) + "_" + std::to_string(i) + "(x: number) { return f" +
              std::to_string((f + 1) % 12) + "_" + std::to_string(i) + "(x) + " + std::to_string(i) + "; }\n";
    }
    write_file(root / ("src/m" + std::to_string(f) + ".ts"), text);
  }
  // alpha depends on beta in b.ts, the file the test rewrites, so a change there touches a call
  // from another file.
  write_file(root / "src/a.ts", "import { beta } from './b';\nexport function alpha() { return beta(); }\n");
  write_file(root / "src/b.ts", "export function beta() { return 1; }\n");
}

// Every graph row of the database, in a fixed order.
std::string graph_rows(const fs::path& database) {
  auto db = sql_index::Connection::open(database, sql_index::OpenMode::read_only);
  // Errors come back as text instead of failing here, so the caller's comparison fails and shows
  // the reason.
  if (!db.ok()) return "unopenable:" + db.error().message;
  std::string all;
  // Only keys, names, paths and hashes are read, not row numbers, which can depend on the order in
  // which writers ran.
  for (const char* sql : {"SELECT stable_key FROM nodes ORDER BY stable_key",
                          "SELECT stable_key FROM edges ORDER BY stable_key",
                          "SELECT name || ':' || kind FROM symbols ORDER BY 1",
                          "SELECT path || ':' || content_hash FROM files ORDER BY path"}) {
    auto stmt = db->prepare(sql);
    if (!stmt.ok()) return "unreadable:" + stmt.error().message;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return "unreadable:" + row.error().message;
      // A step that succeeds with false means the rows are used up; an error was already returned
      // above.
      if (!*row) break;
      all += stmt->column_text(0) + "\n";
    }
  }
  return all;
}

// status is the raw word from waitpid, so it has to be read with WIFEXITED and WEXITSTATUS.
struct Finished {
  std::string command;
  int status = 0;
  std::string err;
};

// Starts every command at once (each child waits on one pipe, closed when
// all are forked) and waits for all of them.
std::vector<Finished> run_together(const fs::path& repo, const fs::path& logs,
                                   const std::vector<std::vector<std::string>>& commands) {
  // Nothing is written to the pipe. A read on it blocks while any write end is open and returns at
  // end of file once the last one is closed, which releases all children together.
  int gate[2];
  if (::pipe(gate) != 0) return {};
  const std::string bin = test_support::binary_path().string();
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The first word of a command is the subcommand; --repo goes in after it, then the rest of its
    // own options.
    std::vector<std::string> args{bin, commands[i][0], "--repo", repo.string()};
    args.insert(args.end(), commands[i].begin() + 1, commands[i].end());
    const std::string out = (logs / ("out." + std::to_string(i))).string();
    const std::string err = (logs / ("err." + std::to_string(i))).string();
    pid_t child = ::fork();
    // The child has to close its copy of the write end first. If it kept that copy open, its own
    // read would not reach end of file.
    if (child == 0) {
      ::close(gate[1]);
      char byte = 0;
      (void)::read(gate[0], &byte, 1);
      // The index in the file names keeps two writers with the same subcommand from sharing a log.
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // argv points into the strings of args, which must stay alive and unchanged until execv. The
      // list has to end with a null pointer.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test process.
      _exit(127);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<Finished> finished;
  // The waits come after the write end is closed above; in the other order parent and children
  // would wait for each other. Each log is read once its writer has ended, so it is complete.
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ::waitpid(children[i], &status, 0);
    finished.push_back({commands[i][0], status, read_file(logs / ("err." + std::to_string(i)))});
  }
  return finished;
}

std::string freshness(const fs::path& repo) {
  auto r = run_binary({"status-sql", "--repo", repo.string()});
  if (r.exit_code != 0) return "error: " + r.err;
  auto v = json::parse(r.out);
  if (!v.ok()) return "unparsable";
  const json::Value* block = v->find("freshness");
  // The value is accepted inside a "freshness" object or at the top level. Every failure returns
  // some other text than "fresh", so the caller's check fails with a hint.
  const json::Value* f = (block != nullptr ? *block : *v).find("indexFreshness");
  return f != nullptr && f->is_string() ? f->as_string() : "missing";
}

}  // namespace

TEST(ConcurrentWriters, WritersStartedTogetherAllSucceedAndLeaveAFreshBuildsGraph) {
  struct Case {
    std::string name;
    bool indexed_before;  // an index of the old content exists when they start
    std::vector<std::vector<std::string>> writers;
  };
  // Every list holds at least one writer that can take in the changed b.ts, which the final
  // comparison needs.
  const std::vector<Case> cases = {
      {"first builds", false, {{"index-sql"}, {"index-sql"}, {"auto-update-sql"}, {"index-sql"}}},
      {"rebuilds and patches",
       true,
       {{"index-sql"}, {"reindex-sql"}, {"patch-file-sql", "--path", "src/b.ts"}, {"auto-update-sql"}}},
      {"patches and auto-updates",
       true,
       {{"patch-file-sql", "--path", "src/b.ts"},
        {"auto-update-sql"},
        {"patch-file-sql", "--path", "src/b.ts"},
        {"auto-update-sql"}}},
      {"warm-ups and lazy reports",
       true,
       {{"reindex-sql"}, {"warmup-sql"}, {"dead-code-candidates-sql"}, {"reuse-opportunity-candidates-sql"}}},
  };
  const std::string changed = "export function beta() { return 2; }\nexport function gamma() { return beta(); }\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path repo = dir / "repo";
    write_repo(repo);
    if (c.indexed_before) {
      auto first = run_binary({"index-sql", "--repo", repo.string()});
      ASSERT_EQ(first.exit_code, 0) << first.err;
    }
    // Written after the first index and before the writers start, so an existing index is out of
    // date for all of them.
    write_file(repo / "src/b.ts", changed);

    // The logs go beside the repository, not into it, so they do not become files to index.
    for (const Finished& f : run_together(repo, dir.path, c.writers)) {
      EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << f.command << ": " << f.err;
    }
    // The reports' rebuilds answered; the graph is the new content's.
    auto reference = run_binary({"index-sql", "--repo", repo.string(), "--artifact-root", (dir / "fresh").string()});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::string rows = graph_rows(repo / ".quor/zero-rirudoraruvu/code-index.sqlite");
    EXPECT_EQ(rows, graph_rows(dir / "fresh/code-index.sqlite"));
    // gamma exists only in the changed text. This also catches the case where both databases
    // failed to open with the same message, which would compare as equal.
    EXPECT_NE(rows.find("gamma"), std::string::npos);
    EXPECT_EQ(freshness(repo), "fresh");
  }
}
