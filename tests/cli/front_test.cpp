// The command users run against the whole program beside it: the same
// bytes and exit status whether the front answers a call itself or hands it
// over, and a clear failure when the whole program is missing.
#include <gtest/gtest.h>

#include <regex>

#include "cli/command_dispatch.h"
#include "test_support.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using test_support::run_binary;
using test_support::run_program;
using test_support::TempDir;
using test_support::write_file;

fs::path full_program() { return test_support::binary_path().parent_path() / kFullProgramName; }

// A report with its measured durations (the "...Ms" numbers) blanked.
std::string without_durations(const std::string& text) {
  static const std::regex duration(R"re("([A-Za-z]+Ms)":[-+.0-9eE]+)re");
  return std::regex_replace(text, duration, "\"$1\":0");
}

TEST(Front, AnswersLikeTheWholeProgram) {
  TempDir dir;
  const std::string repo = (dir / "repo").string();
  write_file(dir / "repo/src/a.ts", "export function alpha() { return beta(); }\n");
  write_file(dir / "repo/src/b.ts", "export function beta() { return 1; }\n");
  auto indexed = run_binary({"index-sql", "--repo", repo});
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;

  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases{
      // Answered by the front itself.
      {{}, 2},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"--help", "--help"}, 0},
      {{"query-symbols-sql", "--help"}, 0},
      {{"define-sql"}, 2},
      {{"define-sql", "--repo", repo, "--query", "alpha", "--bogus"}, 2},
      {{"query-symbols-sql", "--repo", repo, "--query", "caf\xff"}, 2},
      {{"defne-sql", "--repo", repo}, 2},
      {{"define-sql", "index-sql", "--repo", repo}, 2},
      {{"query-symbols-sql", "--repo", repo, "--query", "alpha"}, 0},
      {{"define-sql", "--repo", repo, "--query", "beta", "--limit", "1"}, 0},
      {{"define-sql", "--repo", repo, "--query", "nowhere"}, 0},
      {{"query-symbols-sql", "--repo", (dir / "missing").string(), "--query", "alpha"}, 1},
      // Handed over: other subcommands and their usage errors.
      {{"status-sql", "--repo", repo}, 0},
      {{"index-sql", "--bogus"}, 2},
      {{"callers-sql", "--help"}, 0},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.empty() ? "(none)" : c.args.front() + " ... " + c.args.back();
    auto front = run_binary(c.args);
    auto full = run_program(full_program(), c.args);
    EXPECT_EQ(front.exit_code, c.exit_code) << shown << "\n" << front.err;
    EXPECT_EQ(front.exit_code, full.exit_code) << shown;
    EXPECT_EQ(front.err, full.err) << shown;
    EXPECT_EQ(without_durations(front.out), without_durations(full.out)) << shown;
    if (c.args.size() > 1 && c.args[1] == "--repo" && c.exit_code == 0) EXPECT_NE(front.out, "") << shown;
  }
  // The lookups find what was indexed, so the comparison above is not
  // between two empty answers.
  EXPECT_NE(run_binary({"query-symbols-sql", "--repo", repo, "--query", "alpha"}).out.find("\"alpha\""),
            std::string::npos);
}

TEST(Front, MissingWholeProgramIsNamedWithTheFix) {
  TempDir dir;
  const fs::path alone = dir / "quor-zero-rirudoraruvu";
  std::error_code ec;
  fs::create_hard_link(test_support::binary_path(), alone, ec);
  if (ec) fs::copy_file(test_support::binary_path(), alone);

  auto handed = run_program(alone, {"status-sql", "--repo", (dir / "repo").string()});
  EXPECT_EQ(handed.exit_code, 101);
  EXPECT_EQ(handed.out, "");
  EXPECT_EQ(handed.err, "cannot run " + (dir / kFullProgramName).string() +
                            ": No such file or directory; it must sit beside this executable, as the build "
                            "leaves it\n");
  // What the front answers itself does not need it.
  auto help = run_program(alone, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, run_binary({"--help"}).out);
  auto lookup = run_program(alone, {"define-sql", "--repo", (dir / "repo").string(), "--query", "x"});
  EXPECT_EQ(lookup.exit_code, 1);
  EXPECT_EQ(lookup.err.find("cannot run"), std::string::npos) << lookup.err;
}

// The thread pool's libraries load on the whole program's first call into
// them: commands that never start the pool (a one-file patch, a status)
// start without them. The loader's own log says what it loaded.
TEST(WholeProgram, CommandsWithoutThePoolStartWithoutItsLibraries) {
  if (test_support::sanitized_build()) GTEST_SKIP() << "the sanitizer build links the pool's libraries";
  TempDir dir;
  const std::string repo = (dir / "repo").string();
  write_file(dir / "repo/src/a.ts", "export function alpha() { return 1; }\n");
  const std::vector<std::string> env{"LD_DEBUG=libs", "LD_DEBUG_OUTPUT"};
  auto indexed = run_program(full_program(), {"index-sql", "--repo", repo}, "", env);
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;
  // The build starts the pool, so the log names its library.
  EXPECT_NE(indexed.err.find("libtbb.so"), std::string::npos);

  write_file(dir / "repo/src/a.ts", "export function alpha() { return 2; }\n");
  const std::vector<std::vector<std::string>> cases{
      {"patch-file-sql", "--repo", repo, "--path", "src/a.ts"},
      {"status-sql", "--repo", repo},
  };
  for (const auto& args : cases) {
    auto r = run_program(full_program(), args, "", env);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_EQ(r.err.find("libtbb"), std::string::npos) << args[0];
  }
}

}  // namespace
}  // namespace cli
