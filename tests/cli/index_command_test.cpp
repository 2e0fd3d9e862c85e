// `index` through the real binary: the printed forms and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_binary;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Each case builds its own copy on disk, so files one case adds cannot reach another. The folder
// holds one Python source and one plain text file.
struct Repo {
  TempDir dir;
  fs::path root = dir / "repo";
  Repo() {
    write_file(root / "a.py", "def a():\n    return b()\n");
    write_file(root / "notes.txt", "n\n");
  }
};

}  // namespace

TEST(IndexCommand, PrintsIndentedByDefaultAndCompactWithJson) {
  Repo repo;
  auto pretty = run_binary({"index", repo.root.string()});
  ASSERT_EQ(pretty.exit_code, 0) << pretty.err;
  // Without a cache option the run reports no hit and no writes. Matching the opening bytes also
  // pins the two-space indent and the key order.
  EXPECT_TRUE(pretty.out.starts_with("{\n  \"cache\": {\n    \"artifactHit\": false,\n    \"artifactWrites\": 0,"))
      << pretty.out.substr(0, 200);
  EXPECT_TRUE(pretty.out.ends_with("}\n"));
  EXPECT_LT(pretty.out.find("\"cache\""), pretty.out.find("\"callEdgeCount\""));
  EXPECT_NE(pretty.out.find("\"nodes\""), std::string::npos);

  auto compact = run_binary({"index", repo.root.string(), "--json"});
  ASSERT_EQ(compact.exit_code, 0);
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  auto a = support::json::parse(pretty.out), b = support::json::parse(compact.out);
  ASSERT_TRUE(a.ok() && b.ok());
  // The two outputs come from separate runs, whose durations can differ; setting both to 0 lets
  // everything else be compared exactly.
  a->set("durationMs", 0);
  b->set("durationMs", 0);
  EXPECT_EQ(*a, *b);

  // The quotes are part of the search, so only the whole names count and a key such as
  // callEdgeCount does not match.
  auto summary_only = run_binary({"index", repo.root.string(), "--summary-only", "--json"});
  ASSERT_EQ(summary_only.exit_code, 0);
  EXPECT_EQ(summary_only.out.find("\"nodes\""), std::string::npos);
  EXPECT_EQ(summary_only.out.find("\"edges\""), std::string::npos);
}

TEST(IndexCommand, ErrorsGoToStandardErrorWithStatusOne) {
  Repo repo;
  auto missing = run_binary({"index", (repo.dir / "nothing").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "repository folder does not exist: " + (repo.dir / "nothing").string() + "\n");

  // A file that exists and is valid JSON but no index cache, as when a user names the wrong path.
  const fs::path foreign = repo.root / "tsconfig.json";
  write_file(foreign, "{}");
  auto clobber = run_binary({"index", repo.root.string(), "--cache-path", foreign.string(), "--write-cache"});
  EXPECT_EQ(clobber.exit_code, 1);
  EXPECT_EQ(clobber.out, "");
  EXPECT_NE(clobber.err.find("not a readable index cache"), std::string::npos) << clobber.err;
  // The refusal must come before any write: an error reported after overwriting the file would
  // still lose its content.
  EXPECT_EQ(read_file(foreign), "{}");
}
