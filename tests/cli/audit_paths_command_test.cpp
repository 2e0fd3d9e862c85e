// `audit-paths` through the real binary: output form, files and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;

namespace {

TEST(AuditPathsCommand, EmptyInputPrintsSortedReportAndWritesThreeFiles) {
  TempDir dir;
  auto out_dir = dir / "out";
  auto r = run_binary({"audit-paths", "--out-dir", out_dir.string()}, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  auto report = json::parse(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(json::to_compact(json::sorted_keys(*report)) + "\n", r.out);
  EXPECT_EQ(report->find("warnings")->size(), 3u);
  for (const char* name : {"family-role-service-path-audit.json", "service_connection_candidate_graph.json",
                           "family-role-service-path-audit.md"}) {
    EXPECT_TRUE(fs::is_regular_file(out_dir / name)) << name;
  }
  auto md = test_support::read_file(out_dir / "family-role-service-path-audit.md");
  ASSERT_GE(md.size(), 2u);
  EXPECT_EQ(md.back(), '\n');
  EXPECT_NE(md[md.size() - 2], '\n');
  auto file_json = test_support::read_file(out_dir / "family-role-service-path-audit.json");
  ASSERT_FALSE(file_json.empty());
  EXPECT_NE(file_json.back(), '\n');
}

TEST(AuditPathsCommand, ClassifiesPathsFromInputFile) {
  TempDir dir;
  test_support::write_file(dir / "paths.tsv", "repo\tpath\nweb\tsrc/api/stripe/webhook.ts\nweb\tREADME.md\n");
  auto r = run_binary({"audit-paths", "--input", (dir / "paths.tsv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = json::parse(r.out);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(*report->find("pathCount")->to_u64(), 2u);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(AuditPathsCommand, MissingDatabaseFailsWithoutCreatingIt) {
  TempDir dir;
  auto db = dir / "nope/code-index.sqlite";
  auto r = run_binary({"audit-paths", "--sqlite-path", db.string(), "--out-dir", (dir / "out").string()}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(db.string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Each failure exits 1 with a message, prints no report and writes no file.
TEST(AuditPathsCommand, FailuresWriteNothing) {
  TempDir dir;
  test_support::write_file(dir / "not-a-db.sqlite", std::string(4096, 'x'));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"non-UTF-8 input", {}, "repo\tsrc/\xff.ts\n", "UTF-8"},
      {"not a database", {"--sqlite-path", (dir / "not-a-db.sqlite").string()}, "r\tsrc/a.ts\n", "not-a-db.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out_dir = dir / "out";
    std::vector<std::string> args = {"audit-paths", "--out-dir", out_dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_binary(args, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out_dir));
  }
  EXPECT_EQ(test_support::read_file(dir / "not-a-db.sqlite"), std::string(4096, 'x'));
}

TEST(AuditPathsCommand, MissingInputFileFails) {
  TempDir dir;
  auto r = run_binary({"audit-paths", "--input", (dir / "missing.tsv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
