// Impact of changed paths on their home member and on the other members.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "workspace/index_sets.h"
#include "workspace/workspace.h"
#include "workspace/workspace_learning.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using Role = residency::SqlRepoRole;
using Tier = residency::SqlResidencyTier;

// A home index with the set "s", whose members have their roots beside it under their own keys.
// Add the members first, then ingest, then ask for the impact. Without the ingest a home member
// can still be chosen, but its own impact is missing.
struct ImpactWorkspace {
  TempDir dir;
  fs::path art = dir / "home";
  // A failing ASSERT in this helper returns from the helper only, and the calling test goes on.
  void add(const std::string& key, Role role, Tier tier) {
    auto m = workspace_test::member_input("s", key, (dir / key).string(), role, tier);
    m.projection = residency::SqlMemberProjection::full;
    auto r = index_set_add_sql(art, m);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  void ingest() {
    auto r = workspace_ingest_member_sql(art, std::string("s"), std::nullopt, false, 100);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // A failed call is reported and gives an empty report, so callers can read fields without
  // checking again.
  SqlWorkspaceImpactReport impact(const std::vector<std::string>& paths, std::uint64_t depth = 3,
                                  std::uint64_t max_results = 80) {
    auto r = workspace_impact_sql(art, std::string("s"), paths, depth, max_results);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SqlWorkspaceImpactReport{};
  }
};

// Nothing is ingested here, so that only the choice of the home member is tested. Each case that
// finds a home also gets the missing-index warning and no home impact.
TEST(WorkspaceImpact, AssignsPathsToOneHomeMember) {
  ImpactWorkspace w;
  w.add("web", Role::workspace, Tier::cold);
  w.add("api", Role::workspace, Tier::cold);
  w.add("arc", Role::archive, Tier::hot);
  w.add("prod", Role::product, Tier::cold);

  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> home;
    std::vector<std::string> warnings;
  };
  const std::string no_index = "home_impact_failed_or_index_missing";
  // The first path settles the home: with "web:" and then "api:" it stays web, and the second
  // member only adds a warning. An unknown prefix gives a warning of its own. "a:/abs" and "C:/x"
  // are not split at the colon, so they count as paths without a member, and that warning comes
  // once for each path.
  const Case cases[] = {
      {{}, std::nullopt, {"changed_paths_required"}},
      {{"web:src/a.ts", "web:src/b.ts"}, "web", {no_index}},
      {{"web:src/a.ts", "api:src/c.ts"}, "web", {"multiple_home_members_not_supported_v1_split_calls", no_index}},
      {{"zz:src/a.ts"}, std::nullopt, {"unknown_member_prefix:zz"}},
      // Cold members and a hot archive: no home for an unnamespaced path.
      {{"src/a.ts", "src/b.ts"}, std::nullopt,
       {"no_hot_member_for_unnamespaced_path", "no_hot_member_for_unnamespaced_path"}},
      {{"a:/abs", "C:/x"}, std::nullopt,
       {"no_hot_member_for_unnamespaced_path", "no_hot_member_for_unnamespaced_path"}},
  };
  for (const Case& c : cases) {
    SqlWorkspaceImpactReport r = w.impact(c.paths);
    EXPECT_EQ(r.op, "workspace_impact");
    EXPECT_EQ(r.set_key, "s");
    EXPECT_EQ(r.changed_paths, c.paths);
    EXPECT_EQ(r.home_repo_id, c.home) << (c.paths.empty() ? "" : c.paths[0]);
    EXPECT_EQ(r.warnings, c.warnings) << (c.paths.empty() ? "" : c.paths[0]);
    EXPECT_FALSE(r.home_impact);
    EXPECT_TRUE(r.cross_repo_impacted.empty());
  }

  // A hot workspace member after a cold product and a hot archive is the home.
  w.add("hotws", Role::workspace, Tier::hot);
  // The path without a prefix comes first and goes to the hot member. The "api:" path then belongs
  // to another member, which brings the warning about split calls.
  SqlWorkspaceImpactReport r = w.impact({"src/a.ts", "api:src/c.ts"});
  EXPECT_EQ(r.home_repo_id, "hotws");
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"multiple_home_members_not_supported_v1_split_calls", no_index}));
}

// "web" defines parseConfig; "api" imports it from two modules (one of them
// in two files) and imports other names.
struct CrossRepo : ImpactWorkspace {
  // The sources have to be on disk before the ingest at the end, which indexes them.
  CrossRepo() {
    // The export `x` is a trap: use2.ts has an `x` of its own, which could be taken for a use of
    // this one if such short names were searched for.
    write_file(dir / "web/src/config.ts",
               "export function parseConfig(): number { return 1; }\nexport function x(): number { return 2; }\n");
    write_file(dir / "web/src/main.ts", "import { parseConfig } from './config';\nexport const y = parseConfig();\n");
    write_file(dir / "api/src/use.ts",
               "import { parseConfig } from '@web/config';\nexport function a1() { return parseConfig(); }\n");
    write_file(dir / "api/src/use3.ts",
               "import { parseConfig } from '@web/config';\nexport function a3() { return parseConfig(); }\n");
    write_file(dir / "api/src/use2.ts",
               "import { parseConfig } from '../lib/config';\nimport * as x from './x';\n"
               "import { other } from './o';\nexport function a2() { return parseConfig(); }\n");
    add("web", Role::workspace, Tier::hot);
    add("api", Role::product, Tier::hot);
    ingest();
  }
};

TEST(WorkspaceImpact, FindsImportsOfChangedNamesInOtherMembers) {
  CrossRepo w;
  SqlWorkspaceImpactReport r = w.impact({"web:src/config.ts"}, 9, 0);
  // The first warning is read only when the check fails, and then the list is not empty.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  EXPECT_EQ(r.home_repo_id, "web");
  ASSERT_TRUE(r.home_impact);
  EXPECT_EQ(r.home_impact->find("op")->as_string(), "impact");
  // Depth 9 and max results 0 are bounded to 5 and 1.
  const support::json::Value* caps = r.home_impact->find("caps");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->find("requestedDepth")->to_u64(), 5u);
  EXPECT_EQ(caps->find("maxResults")->to_u64(), 1u);
  EXPECT_EQ(caps->find("fanout")->to_u64(), 50u);
  EXPECT_EQ(caps->find("maxPaths")->to_u64(), 1000u);
  // One-character names are never used.
  EXPECT_EQ(r.changed_export_names, std::vector<std::string>{"parseConfig"});
  // Three files import the name, but use.ts and use3.ts do so from the same module and share one
  // entry: 3 files, 2 entries. The bound of 1 on the home impact does not shorten this list.
  ASSERT_EQ(r.cross_repo_impacted_count, 2u);
  std::vector<std::string> modules;
  for (const auto& ref : r.cross_repo_impacted) {
    // The repository id of an entry is the member's key, not a number.
    EXPECT_EQ(ref.repo_id, "api");
    EXPECT_EQ(ref.imported_name, "parseConfig");
    modules.push_back(ref.module_specifier);
  }
  // Sorting keeps the check independent of the order in which the entries come.
  std::sort(modules.begin(), modules.end());
  EXPECT_EQ(modules, (std::vector<std::string>{"../lib/config", "@web/config"}));
  EXPECT_EQ(to_json(r).find("crossRepoImpactedCount")->to_u64(), 2u);
}

TEST(WorkspaceImpact, ManyChangedPathsAndOddTextsAreBound) {
  CrossRepo w;
  // More paths than one statement binds, with the real one last, and texts
  // that would break a statement built by hand.
  std::vector<std::string> paths;
  // The quote would end an SQL string literal and the percent sign is a wildcard in LIKE, so these
  // paths do no harm only as bound values.
  for (int i = 0; i < 1500; ++i) paths.push_back("web:gen/f" + std::to_string(i) + "'%\".ts");
  paths.push_back("web:src/config.ts");
  SqlWorkspaceImpactReport r = w.impact(paths);
  EXPECT_EQ(r.home_repo_id, "web");
  // Only the last of the 1501 paths exists in the index, so losing the final group of paths would
  // leave this list empty.
  EXPECT_EQ(r.changed_export_names, std::vector<std::string>{"parseConfig"});
  EXPECT_EQ(r.cross_repo_impacted_count, 2u);

  // A member whose shard is gone contributes nothing, without a warning.
  fs::remove_all(w.dir / "api/.quor");
  SqlWorkspaceImpactReport gone = w.impact({"web:src/config.ts"});
  EXPECT_TRUE(gone.warnings.empty());
  // The names come from the index of web, which is still there. Only the search in api has nothing
  // left to read.
  EXPECT_EQ(gone.changed_export_names, std::vector<std::string>{"parseConfig"});
  EXPECT_TRUE(gone.cross_repo_impacted.empty());
}

}  // namespace
}  // namespace workspace
