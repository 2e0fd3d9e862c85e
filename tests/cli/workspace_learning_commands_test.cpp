// `memory-extract-sql`, `replay-search-trials-sql` and `workspace-impact-sql`
// through the real binary: artifact roots, printed reports and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::RunResult;
using test_support::TempDir;
using test_support::write_file;

// Used for each run except the kill-switch one. The entry is the bare name without "=value"; the
// run that expects the feature to be off passes the same name with "=1".
const std::vector<std::string> kEnv = {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED"};

// EXPECT is used because ASSERT_* needs a void function. Output that does not parse fails the test
// and yields an empty Value.
json::Value ok_json(const RunResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto v = json::parse(r.out);
  EXPECT_TRUE(v.ok()) << r.out << r.err;
  if (!v.ok()) return json::Value();
  // Serialising the parsed report again must give the same bytes, so stdout is compact JSON with
  // sorted keys and exactly one closing newline.
  EXPECT_EQ(json::to_compact(json::sorted_keys(*v)) + "\n", r.out);
  return *v;
}

// Comparing the text checks the order of the warnings too. The report must have the key, as the
// result of find() is dereferenced directly.
std::string warnings(const json::Value& v) { return json::to_compact(*v.find("warnings")); }

TEST(WorkspaceLearningCommands, MemoryExtractUsesTheRepositoryArtifactRoot) {
  TempDir dir;
  write_file(dir / "repo/src/a.ts", "export function a() { return 1; }\n");
  ASSERT_EQ(run_binary({"index-sql", "--repo", (dir / "repo").string()}, "", kEnv).exit_code, 0);
  // No --artifact-root is given, so the artifacts belong in the default folder under the repo. A
  // limit of 0 is accepted, and a missing ledger is a warning, not a failure.
  json::Value v =
      ok_json(run_binary({"memory-extract-sql", "--repo", (dir / "repo").string(), "--limit", "0"}, "", kEnv));
  EXPECT_EQ(v.find("op")->as_string(), "memory_extract");
  EXPECT_EQ(warnings(v), R"(["evidence_ledger_missing_no_anti_context"])");
  EXPECT_TRUE(v.find("tableBacked")->as_bool());
  EXPECT_FALSE(v.find("sourceWrites")->as_bool());
  EXPECT_TRUE(fs::exists(dir / "repo/.quor/zero-rirudoraruvu/memory-objects.json"));
}

TEST(WorkspaceLearningCommands, ReplayReportsAndBoostErrors) {
  TempDir dir;
  fs::create_directories(dir / "art");
  write_file(dir / "boosts.json", R"({"src/a.ts": 2})");
  // The repo folder is not created here; the replay still succeeds, and without a ledger it leaves
  // no receipt behind.
  json::Value v =
      ok_json(run_binary({"replay-search-trials-sql", "--repo", (dir / "repo").string(), "--artifact-root",
                          (dir / "art").string(), "--set", "s", "--boost-json", (dir / "boosts.json").string()},
                         "", kEnv));
  EXPECT_EQ(v.find("op")->as_string(), "replay_search_trials_workspace");
  EXPECT_EQ(v.find("setKey")->as_string(), "s");
  EXPECT_EQ(v.find("boostPathCount")->to_u64(), 1u);
  EXPECT_EQ(warnings(v), R"(["evidence_ledger_missing_no_trials_to_replay"])");
  EXPECT_FALSE(fs::exists(dir / "art/replay-receipt.json"));

  // The same file now holds text where a number is needed. Only the start of the error message is
  // fixed.
  write_file(dir / "boosts.json", R"({"src/a.ts": "high"})");
  RunResult bad = run_binary({"replay-search-trials-sql", "--repo", (dir / "repo").string(), "--artifact-root",
                              (dir / "art").string(), "--boost-json", (dir / "boosts.json").string()},
                             "", kEnv);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_TRUE(bad.err.starts_with("boost json: ")) << bad.err;
}

TEST(WorkspaceLearningCommands, ImpactWarningsAndKillSwitch) {
  TempDir dir;
  fs::create_directories(dir / "art");
  std::string art = (dir / "art").string();
  json::Value none = ok_json(run_binary({"workspace-impact-sql", "--artifact-root", art}, "", kEnv));
  EXPECT_EQ(none.find("op")->as_string(), "workspace_impact");
  EXPECT_EQ(warnings(none), R"(["changed_paths_required"])");
  // The artifact root is empty, so neither path finds a member: the plain one and the "zz:" one
  // give different warnings, and both are echoed back as typed.
  json::Value two = ok_json(run_binary({"workspace-impact-sql", "--artifact-root", art, "--changed-path", "src/a.ts",
                                        "--changed-path", "zz:src/b.ts", "--depth", "0", "--max-results", "5000"},
                                       "", kEnv));
  EXPECT_EQ(warnings(two), R"(["no_hot_member_for_unnamespaced_path","unknown_member_prefix:zz"])");
  EXPECT_EQ(json::to_compact(*two.find("changedPaths")), R"(["src/a.ts","zz:src/b.ts"])");
  EXPECT_FALSE(two.find("homeRepoId"));

  RunResult off = run_binary({"workspace-impact-sql", "--artifact-root", art, "--changed-path", "a"}, "",
                             {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=1"});
  EXPECT_EQ(off.exit_code, 1);
  EXPECT_EQ(off.err, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n");
}

}  // namespace
