// Common mistakes through the real binary: each is named, with the path it
// concerns and the command that repairs it where there is one, never
// answered as a silent success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Four folders for four kinds of mistake: root has an index, never exists but is empty, missing is
// not created at all, and copy holds the tree together with the index built for root. The
// constructor's order matters: the index comes before the copy, so that the copy carries it, and
// the pipe comes last, so that neither the build nor the copy meets it.
struct Indexed {
  TempDir dir;
  fs::path root = dir / "repo";
  fs::path never = dir / "never-indexed";
  fs::path missing = dir / "no-such-folder";
  fs::path copy = dir / "copy";
  Indexed() {
    write_file(root / "lib/a.js", "export function alpha() { return beta(); }\n");
    write_file(root / "lib/b.js", "export function beta() { return 1; }\n");
    fs::create_directories(never);
    auto r = run_binary({"index-sql", "--repo", root.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The copied artifacts still name root as their repository, which is what the
    // artifacts_belong_to_other_repo case needs.
    fs::copy(root, copy, fs::copy_options::recursive);
    // Left by a tool in the tree after the build: no source file.
    EXPECT_EQ(::mkfifo((root / "lib/pipe.js").c_str(), 0644), 0);
  }
};

// {repo}, {never}, {missing} and {copy} stand for the fixture's folders.
std::string expand(std::string text, const Indexed& fx) {
  // The temporary folder gets a new name in each run, so the table below can hold only these
  // marks. A mark may occur several times in one text, and each is replaced. The search starts
  // again from the beginning after a replacement, so a folder's path must not contain its own
  // mark.
  const std::pair<std::string, std::string> names[] = {
      {"{repo}", fx.root.string()}, {"{never}", fx.never.string()},
      {"{missing}", fx.missing.string()}, {"{copy}", fx.copy.string()}};
  for (const auto& [from, to] : names)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

TEST(Mistakes, EachIsNamedWithItsFix) {
  Indexed fx;
  // The rows share one fixture and run in order, so none may leave anything behind that changes
  // the answer of a later one. The checks after the loop confirm this for the empty folder.
  struct Case {
    std::vector<std::string> args;
    // Status 2 is a wrong command line and 1 a command that could not do its work. A seed that the
    // index does not know still gives 0, and only the warning tells of it.
    int exit_code;
    std::string err_start;  // standard error starts so (empty: nothing on it)
    // Has to equal one entry of the report's list in full, while out_has may match anywhere in the
    // raw output.
    std::string warning;    // a warning of the report on standard output
    // The default lets most rows leave this field out.
    std::string out_has = {};  // standard output holds this
  } cases[] = {
      {{"defne-sql", "--repo", "{repo}"}, 2, "unknown subcommand `defne-sql`; did you mean `define-sql`?\n", ""},
      {{"callers-sql", "--repo", "{repo}"}, 2, "--query or --stable-key is required\n", ""},
      {{"callees-sql", "--repo", "{repo}"}, 2, "--query or --stable-key is required\n", ""},
      {{"neighbors-sql", "--repo", "{repo}"}, 2, "--stable-key is required\n", ""},
      {{"impact-sql", "--repo", "{repo}", "--changed-path", "lib/nosuch.js"}, 0, "",
       "changed_path_not_in_index:lib/nosuch.js"},
      {{"impact-sql", "--repo", "{repo}", "--stable-key", "symbol:lib/a.js:nosuch"}, 0, "",
       "changed_stable_key_not_in_index:symbol:lib/a.js:nosuch"},
      {{"query-symbols-sql", "--repo", "{never}", "--query", "alpha"}, 1,
       "no index at {never}/.quor/zero-rirudoraruvu (run index-sql): ", ""},
      {{"callers-sql", "--repo", "{never}", "--query", "alpha"}, 1,
       "no index at {never}/.quor/zero-rirudoraruvu (run index-sql): ", ""},
      {{"impact-sql", "--repo", "{never}", "--changed-path", "lib/a.js"}, 1,
       "no index at {never}/.quor/zero-rirudoraruvu (run index-sql): ", ""},
      {{"status-sql", "--repo", "{never}"}, 1, "no index at {never}/.quor/zero-rirudoraruvu (run index-sql): ", ""},
      // An artifact folder without a database: opening one would answer
      // for an index with nothing in it.
      {{"residency-sql", "--repo", "{repo}", "--artifact-root", "{never}"}, 1,
       "no index at {never} (run index-sql): {never}/code-index.sqlite: No such file or directory", ""},
      {{"record-activity-sql", "--artifact-root", "{never}", "--event-kind", "opened", "--path", "lib/a.js"}, 1,
       "no index at {never} (run index-sql): {never}/code-index.sqlite: No such file or directory", ""},
      {{"memory-extract-sql", "--repo", "{repo}", "--artifact-root", "{never}"}, 1,
       "no index at {never} (run index-sql): {never}/code-index.sqlite: No such file or directory", ""},
      {{"warmup-sql", "--repo", "{never}"}, 1,
       "no index at {never}/.quor/zero-rirudoraruvu (run index-sql): "
       "{never}/.quor/zero-rirudoraruvu/code-index.sqlite: No such file or directory", ""},
      {{"query-symbols-sql", "--repo", "{copy}", "--query", "alpha"}, 1,
       "artifacts_belong_to_other_repo:{repo} (the index at {copy}/.quor/zero-rirudoraruvu was built for that "
       "folder; run index-sql --repo {copy} to index this one)\n",
       ""},
      {{"daemon-sql", "--repo", "{missing}", "--socket", "{never}/d.sock"}, 1,
       "repository folder does not exist: {missing}\n", ""},
      {{"mcp-sql", "--repo", "{missing}"}, 1, "repository folder does not exist: {missing}\n", ""},
      {{"mcp-http", "--repo", "{missing}", "--bind", "127.0.0.1:0", "--auth-token", "t"}, 1,
       "repository folder does not exist: {missing}\n", ""},
      {{"mcp-sql", "--repo", "{repo}/lib/a.js"}, 1, "repository path is not a folder: {repo}/lib/a.js\n", ""},
      {{"index-sql", "--repo", "{missing}"}, 1, "repository folder does not exist: {missing}\n", ""},
      {{"index-sql", "--repo", "{repo}/lib/a.js"}, 1, "repository path is not a folder: {repo}/lib/a.js\n", ""},
      {{"patch-file-sql", "--repo", "{repo}/lib/a.js", "--path", "x.js"}, 1,
       "repository path is not a folder: {repo}/lib/a.js\n", ""},
      {{"reindex-sql", "--repo", "{missing}"}, 1, "repository folder does not exist: {missing}\n", ""},
      {{"auto-update-sql", "--repo", "{missing}"}, 1, "repository folder does not exist: {missing}\n", ""},
      {{"patch-file-sql", "--repo", "{missing}", "--path", "lib/a.js"}, 1,
       "repository folder does not exist: {missing}\n", ""},
      {{"warmup-sql", "--repo", "{missing}"}, 1, "repository folder does not exist: {missing}\n", ""},
      {{"index", "{missing}"}, 1, "repository folder does not exist: {missing}\n", ""},
      {{"query", "{missing}", "alpha", "--cache-path", "{never}/cache.json"}, 1,
       "repository folder does not exist: {missing}\n", ""},
      {{"patch-file-sql", "--repo", "{repo}", "--path", "lib/gone.js"}, 1,
       "lib/gone.js: No such file or directory (os error 2)\n", ""},
      // A read of the pipe would wait for a writer forever.
      {{"patch-file-sql", "--repo", "{repo}", "--path", "lib/pipe.js"}, 0, "", "",
       R"("reason":"skipped_by_scan:not_regular_file")"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    // The expanded command line, added to each failure message; otherwise a failing row could not
    // be told from its neighbours.
    std::string shown;
    for (const auto& a : c.args) {
      args.push_back(expand(a, fx));
      shown += args.back() + " ";
    }
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.err;
    // Expected messages carry the same marks as the arguments, so they are expanded in the same
    // way.
    std::string err_start = expand(c.err_start, fx);
    // An empty expectation is a strict one: standard error must then be empty too. Otherwise only
    // the start is compared, so the system's own error text may follow.
    if (err_start.empty()) {
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_TRUE(r.err.starts_with(err_start)) << shown << "\n" << r.err;
    }
    if (!c.out_has.empty()) EXPECT_NE(r.out.find(c.out_has), std::string::npos) << shown << "\n" << r.out;
    if (!c.warning.empty()) {
      // Parsed just for rows that expect a warning, since the failing commands need not print a
      // report.
      auto report = json::parse(r.out);
      ASSERT_TRUE(report.ok()) << shown << r.out;
      bool found = false;
      // Other warnings may stand beside the expected one; a single exact match is enough.
      for (const auto& w : report->find("warnings")->items()) found |= w.as_string() == c.warning;
      EXPECT_TRUE(found) << shown << "\n" << r.out;
    }
  }
  // A socket left behind by the refused daemon would read as a stale server.
  EXPECT_FALSE(fs::exists(fx.never / "d.sock"));
  // Nothing was created where there is no index.
  EXPECT_TRUE(fs::is_empty(fx.never));
}

TEST(Mistakes, KnownSeedsGiveNoWarning) {
  Indexed fx;
  // Both paths are given twice: lib/b.js is in the index, lib/gone.js is not. Four seeds must
  // therefore lead to one warning.
  auto r = run_binary({"impact-sql", "--repo", fx.root.string(), "--changed-path", "lib/b.js", "--changed-path",
                       "lib/b.js", "--changed-path", "lib/gone.js", "--changed-path", "lib/gone.js"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = json::parse(r.out);
  ASSERT_TRUE(report.ok());
  // Only the warnings about unknown seeds are collected, so the report may hold others without
  // failing the test. The shared ending "_not_in_index:" catches the kind for paths as well as the
  // one for stable keys.
  std::vector<std::string> named;
  for (const auto& w : report->find("warnings")->items())
    if (w.as_string().find("_not_in_index:") != std::string::npos) named.push_back(w.as_string());
  // Named once however often it is given; the indexed file not at all.
  EXPECT_EQ(named, std::vector<std::string>{"changed_path_not_in_index:lib/gone.js"});
}

}  // namespace
