// `patch-file-sql`, `auto-update-sql` and `reindex-sql` through the real
// binary: printed reports, option and environment rules, usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::parse_json_output;
using test_support::run_binary;
using test_support::write_file;

namespace {

// Source of two linked exports and one Markdown file. The folder starts without an index: the
// patch test calls index() first, while the auto-update test relies on the database being absent.
struct Repo : test_support::ScratchRepo {
  Repo()
      : ScratchRepo({{"src/a.ts", "export function a() { return b(); }\n"},
                     {"src/b.ts", "export function b() { return 1; }\n"},
                     {"README.md", "# r\n"}}) {}
};


}  // namespace

TEST(PatchFileSqlCommand, ReadyPartialAndErrors) {
  Repo repo;
  repo.index();
  // Only the body changes. The exported name b stays, so the patch can be complete and gives no
  // reason.
  write_file(repo.root / "src/b.ts", "export function b() { return 2; }\n");
  auto ready = run_binary({"patch-file-sql", "--repo", repo.root.string(), "--path", "src/b.ts"});
  ASSERT_EQ(ready.exit_code, 0) << ready.err;
  json::Value v = parse_json_output(ready);
  // Writing the parsed report again with sorted keys must give the same bytes, which proves
  // compact output, ordered keys and one closing newline.
  EXPECT_EQ(json::to_compact(json::sorted_keys(v)) + "\n", ready.out);
  EXPECT_EQ(v.find("patchStatus")->as_string(), "ready");
  EXPECT_EQ(v.find("reason"), nullptr);
  EXPECT_EQ(v.find("changedCounts")->size(), 5u);

  // Now export b is gone and c has appeared, while src/a.ts still calls b. The command still exits
  // with 0, so a caller must read patchStatus to learn that the patch is partial.
  write_file(repo.root / "src/b.ts", "export function c() { return 2; }\n");
  auto partial = run_binary({"patch-file-sql", "--repo", repo.root.string(), "--path", "src/b.ts"});
  ASSERT_EQ(partial.exit_code, 0) << partial.err;
  v = parse_json_output(partial);
  EXPECT_EQ(v.find("patchStatus")->as_string(), "partial");
  EXPECT_EQ(v.find("reason")->as_string(), "public_symbol_surface_changed");

  // The file exists, so the refusal below comes from its language and not from a failed read.
  write_file(repo.root / "notes.xyz", "n\n");
  struct Failure {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // empty: only the status is checked
  };
  // Status 1 marks a path that cannot be patched, status 2 a command line without the needed
  // --path.
  const Failure failures[] = {
      {{"--path", "notes.xyz"}, 1, "unsupported patch file language: notes.xyz\n"},
      {{"--path", "/"}, 1, "path outside repo root: /\n"},
      {{"--path", "src/gone.ts"}, 1, "src/gone.ts: No such file or directory (os error 2)\n"},
      {{}, 2, ""},
  };
  for (const Failure& f : failures) {
    std::vector<std::string> args{"patch-file-sql", "--repo", repo.root.string()};
    args.insert(args.end(), f.args.begin(), f.args.end());
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, f.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    if (!f.err.empty()) {
      EXPECT_EQ(r.err, f.err);
    }
  }
}

TEST(AutoUpdateSqlCommand, ModesAndTheReindexSwitch) {
  Repo repo;
  // Nothing has been indexed yet, so this run builds the database. The next call depends on it:
  // with no file changed since, it has nothing to do.
  auto missing = run_binary({"auto-update-sql", "--repo", repo.root.string()});
  ASSERT_EQ(missing.exit_code, 0) << missing.err;
  json::Value v = parse_json_output(missing);
  EXPECT_EQ(v.find("mode")->as_string(), "reindex");
  EXPECT_EQ(v.find("reindexReason")->as_string(), "sqlite_missing");

  auto noop = run_binary({"auto-update-sql", "--repo", repo.root.string()});
  v = parse_json_output(noop);
  EXPECT_EQ(v.find("mode")->as_string(), "noop");
  // Neither value was given on the command line, so these are the defaults, reported even when the
  // run does nothing.
  EXPECT_EQ(v.find("maxChanges")->to_u64(), 32u);
  EXPECT_EQ(v.find("pollIntervalMs")->to_u64(), 1000u);

  write_file(repo.root / "src/b.ts", "export function b() { return 333; }\n");
  v = parse_json_output(run_binary({"auto-update-sql", "--repo", repo.root.string()}));
  EXPECT_EQ(v.find("mode")->as_string(), "patch");

  // A deleted file: rebuilding allowed or not, by flags and environment.
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> env;
    std::string mode;
  };
  // When both flags are given the later one wins, so the first case ends as stale. A flag also
  // beats the variable: "off" with --reindex-on-surface-change still rebuilds. With no flag the
  // variable decides.
  const Case cases[] = {
      {{"--reindex-on-surface-change", "--no-reindex-on-surface-change"}, {}, "stale"},
      {{"--no-reindex-on-surface-change"}, {}, "stale"},
      {{}, {"QUOR_SQL_AUTO_UPDATE_REINDEX=off"}, "stale"},
      {{"--reindex-on-surface-change"}, {"QUOR_SQL_AUTO_UPDATE_REINDEX=off"}, "reindex"},
      {{}, {"QUOR_SQL_AUTO_UPDATE_REINDEX=yes"}, "reindex"},
  };
  for (const Case& c : cases) {
    // Each round needs its own indexed file to lose. Without the new build, a round after a stale
    // one would start from an index already marked as stale.
    write_file(repo.root / "src/gone.ts", "export const g = 1;\n");
    ASSERT_EQ(run_binary({"reindex-sql", "--repo", repo.root.string()}).exit_code, 0);
    fs::remove(repo.root / "src/gone.ts");
    std::vector<std::string> args{"auto-update-sql", "--repo", repo.root.string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    v = parse_json_output(run_binary(args, "", c.env));
    EXPECT_EQ(v.find("mode")->as_string(), c.mode);
    // The reason is the same in both modes; only the mode tells whether the rebuild took place.
    EXPECT_EQ(v.find("reindexReason")->as_string(), "indexed_file_missing:src/gone.ts");
    // A second run with the same arguments and the same files gives another reason, so the first
    // stale run has left its mark in the stored summary.
    if (c.mode == "stale") {
      v = parse_json_output(run_binary(args, "", c.env));
      EXPECT_EQ(v.find("reindexReason")->as_string(), "summary_stale");
    }
  }
}

TEST(ReindexSqlCommand, FixedOptionsIgnoreTheIndexSwitches) {
  Repo repo;
  // The variable asks for a snapshot, yet the report and the folder must both show that none was
  // written.
  auto r = run_binary({"reindex-sql", "--repo", repo.root.string()}, "", {"QUOR_SQL_INDEX_WRITE_SNAPSHOT=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json::Value v = parse_json_output(r);
  EXPECT_EQ(v.find("artifacts")->find("snapshotHash")->as_string(), "not-written");
  EXPECT_EQ(v.find("artifacts")->find("sqliteHashPolicy")->as_string(), "full");
  EXPECT_FALSE(fs::exists(repo.artifacts / "snapshot.json"));
  // The disabling switch does stop this command, before any report, with status 1.
  auto disabled =
      run_binary({"reindex-sql", "--repo", repo.root.string()}, "", {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=true"});
  EXPECT_EQ(disabled.exit_code, 1);
  EXPECT_EQ(disabled.err, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n");
}
