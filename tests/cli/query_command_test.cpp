// `query` through the real binary: the printed forms and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;
using test_support::write_file;

// The first command writes the cache file that the queries then read. The query word is in lower
// case while the Python function is `fooBar`, so a hit needs matching that ignores case.
TEST(QueryCommand, AnswersFromTheIndexFiles) {
  TempDir dir;
  const fs::path root = dir / "repo";
  write_file(root / "a.py", "def fooBar():\n    return 1\n");
  const std::string cache = (dir / "out/index-cache.json").string();
  ASSERT_EQ(run_binary({"index", root.string(), "--cache-path", cache, "--write-cache", "--json"}).exit_code, 0);

  auto pretty = run_binary({"query", root.string(), "foobar", "--cache-path", cache});
  ASSERT_EQ(pretty.exit_code, 0) << pretty.err;
  // The pretty form opens with the `cache` object and closes on an array at two spaces of indent.
  EXPECT_TRUE(pretty.out.starts_with("{\n  \"cache\": {\n")) << pretty.out.substr(0, 100);
  EXPECT_TRUE(pretty.out.ends_with("  ]\n}\n"));

  // Options before the positional arguments; compact with --json.
  auto compact = run_binary({"query", "--json", "--limit", "1", "--cache-path", cache, root.string(), "FOO"});
  ASSERT_EQ(compact.exit_code, 0) << compact.err;
  // One newline in the whole output means the JSON sits on a single line.
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  json::Value v = json::parse(compact.out).value();
  EXPECT_EQ(v.find("resultCount")->to_u64(), 1u);
  EXPECT_EQ(v.find("query")->as_string(), "FOO");
  EXPECT_EQ(v.find("results")->items()[0].find("name")->as_string(), "fooBar");
  // The parsed value keeps the printed order of the keys, so back() is the last key in the output.
  EXPECT_EQ(v.members().back().first, "warnings");

  // A repository path that does not exist is a run-time failure with status 1 and a message on
  // stderr alone; a missing required option below is a usage error with status 2.
  auto missing = run_binary({"query", (dir / "nope").string(), "x", "--cache-path", cache});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_FALSE(missing.err.empty());
  EXPECT_EQ(run_binary({"query", root.string(), "x"}).exit_code, 2);  // --cache-path is required
}
