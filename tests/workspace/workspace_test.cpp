/*
 * Covers the workspace catalog from scope names through to the JSON receipt. The database tests
 * open the home index in a temporary directory, add members to index sets, and then load the
 * catalog back from that directory, for one set or for all of them. Where the add call can't
 * produce a needed row, a test reopens the index and writes SQL directly. Loaded members then feed
 * the activity recorder, while shard paths and participation are checked on members built by hand.
 */
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "workspace/index_sets.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using Scope = SqlWorkspaceQueryScope;

TEST(WorkspaceQueryScope, FromValue) {
  struct Case {
    const char* text;
    std::optional<Scope> scope;
  };
  // Letter case is ignored and a hyphen equals an underscore, but surrounding space is not
  // trimmed, so " hot" gives no scope. Unknown and empty text also yield nullopt rather than a
  // default.
  const Case cases[] = {
      {"Hot-Plus-Boundary", Scope::hot_plus_boundary},
      {"ALL", Scope::include_cold},
      {"resident", std::nullopt},
      {"hot", Scope::hot_only},
      {"HOT_ONLY", Scope::hot_only},
      {"boundary", Scope::hot_plus_boundary},
      {"warm", Scope::include_warm},
      {"include-warm", Scope::include_warm},
      {"cold", Scope::include_cold},
      {"activate-cold", Scope::include_cold},
      {"", std::nullopt},
      {" hot", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(workspace_query_scope_from_value(c.text), c.scope) << c.text;
  // Each scope's printed name must parse back to the same scope, so a renamed scope has to change
  // in both functions.
  for (Scope s : {Scope::hot_only, Scope::hot_plus_boundary, Scope::include_warm, Scope::include_cold}) {
    EXPECT_EQ(workspace_query_scope_from_value(workspace_query_scope_name(s)), s);
  }
}

TEST(WorkspaceCatalog, ShardPath) {
  SqlWorkspaceMember m;
  m.root = "/src/app";
  EXPECT_EQ(shard_db_path(m), fs::path("/src/app/.quor/zero-rirudoraruvu/code-index.sqlite"));
  // An empty shard root behaves like an absent one and falls back to the directory under the
  // member's root.
  m.shard_root = "";
  EXPECT_EQ(shard_db_path(m), fs::path("/src/app/.quor/zero-rirudoraruvu/code-index.sqlite"));
  // An explicit shard root holds the database file directly, with no subdirectory added. A
  // relative one, as in the next case, is kept as given and not joined to the member's root.
  m.shard_root = "/srv/shards/app";
  EXPECT_EQ(shard_db_path(m), fs::path("/srv/shards/app/code-index.sqlite"));
  m.shard_root = "shards/app";
  EXPECT_EQ(shard_db_path(m), fs::path("shards/app/code-index.sqlite"));
}

TEST(WorkspaceCatalog, ParticipationByRoleThenTier) {
  const Scope scopes[] = {Scope::hot_only, Scope::hot_plus_boundary, Scope::include_warm, Scope::include_cold};
  struct Case {
    const char* role;
    const char* tier;
    std::array<const char*, 4> expected;
  };
  // The four results follow the order of scopes, narrowest first. Role decides before tier:
  // generated_build is skipped even when hot, and a hot archive is queried only at include_cold.
  // For the other roles, a tier is locator_only one scope below the one that queries it: warm is
  // skipped at hot_only, locator_only at hot_plus_boundary and queried from include_warm on. The
  // unknown tier lukewarm gets the same results as cold.
  const Case cases[] = {
      {"generated_build", "hot", {"skipped", "skipped", "skipped", "skipped"}},
      {"archive", "hot", {"skipped", "skipped", "skipped", "queried"}},
      {"product", "hot", {"queried", "queried", "queried", "queried"}},
      {"vendor", "hot", {"queried", "queried", "queried", "queried"}},
      {"workspace", "warm", {"skipped", "locator_only", "queried", "queried"}},
      {"product", "cold", {"skipped", "skipped", "locator_only", "queried"}},
      {"product", "lukewarm", {"skipped", "skipped", "locator_only", "queried"}},
  };
  for (const Case& c : cases) {
    SqlWorkspaceMember m;
    m.role = c.role;
    m.tier = c.tier;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(member_participation(m, scopes[i]).participation, c.expected[i]) << c.role << " " << c.tier << " " << i;
    }
  }
  SqlWorkspaceMember warm{.role = "product", .tier = "warm"};
  // The note names both the scope in use and the scope to pass instead. A member that is queried
  // has no note, as the next check shows.
  EXPECT_EQ(member_participation(warm, Scope::hot_plus_boundary).note,
            "not_searched_at_scope_hot_plus_boundary_pass_scope_include_warm");
  EXPECT_FALSE(member_participation(warm, Scope::include_warm).note);
  SqlWorkspaceMember cold{.role = "product", .tier = "cold"};
  EXPECT_EQ(member_participation(cold, Scope::include_warm).note,
            "not_searched_at_scope_include_warm_pass_scope_include_cold");
}

// A member at a tier, role product unless given.
SqlIndexSetMemberInput input(std::string set, std::string key, std::string root, residency::SqlResidencyTier tier,
                             residency::SqlRepoRole role = residency::SqlRepoRole::product) {
  return workspace_test::member_input(std::move(set), std::move(key), std::move(root), role, tier);
}

// Keeps the catalog's own order, so comparisons against this list check sorting as well as
// membership.
std::vector<std::string> keys(const SqlWorkspaceCatalog& c) {
  std::vector<std::string> out;
  for (const auto& m : c.members) out.push_back(m.set_key + "/" + m.member_key);
  return out;
}

TEST(WorkspaceCatalog, LoadsOneSetOrAllWithTheFirstSetsScope) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  workspace_test::home_index(art);
  ASSERT_TRUE(index_set_add_sql(art, input("beta", "b1", "/b1", residency::SqlResidencyTier::hot)).ok());
  ASSERT_TRUE(index_set_add_sql(art, input("alpha", "a1", "/a1", residency::SqlResidencyTier::warm)).ok());
  ASSERT_TRUE(index_set_add_sql(art, input("alpha", "a2", "/a2", residency::SqlResidencyTier::cold, residency::SqlRepoRole::archive)).ok());
  {
    auto db = workspace_test::home_index(art);
    // Only alpha gets a different default scope, which lets the loads below tell whose scope was
    // used. The shard root and index time are set here to check that both columns reach the loaded
    // member.
    ASSERT_TRUE(db.exec("UPDATE index_sets SET default_query_scope = 'include_warm' WHERE set_key = 'alpha';"
                        "UPDATE repo_members SET shard_root = '/s/a1', last_indexed_ms = 5 WHERE member_key = 'a1'")
                    .ok());
  }
  auto all = load_workspace_catalog(art, std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().message;
  EXPECT_FALSE(all->set_key);
  // beta was added first, but alpha sorts first by key, so its include_warm becomes the scope for
  // the combined catalog.
  EXPECT_EQ(all->default_scope, Scope::include_warm);
  // The order fits the tier names sorted as text, not a ranking from hottest to coldest.
  EXPECT_EQ(keys(*all), (std::vector<std::string>{"alpha/a2", "beta/b1", "alpha/a1"}));  // cold, hot, warm
  EXPECT_EQ(all->members[2].shard_root, "/s/a1");
  EXPECT_EQ(all->members[2].last_indexed_ms, 5);
  EXPECT_TRUE(all->warnings.empty());

  auto beta = load_workspace_catalog(art, std::string("beta"));
  ASSERT_TRUE(beta.ok());
  EXPECT_EQ(beta->default_scope, Scope::hot_plus_boundary);
  EXPECT_EQ(keys(*beta), std::vector<std::string>{"beta/b1"});

  // An unknown set key is not an error: the load succeeds with no members and the
  // hot_plus_boundary scope.
  auto missing = load_workspace_catalog(art, std::string("gamma"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->members.empty());
  EXPECT_EQ(missing->default_scope, Scope::hot_plus_boundary);
}

TEST(WorkspaceCatalog, AllSetsKeepOneMemberPerKey) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  workspace_test::home_index(art);
  // "web" in three sets with one root: the hot one wins over the cold ones.
  ASSERT_TRUE(index_set_add_sql(art, input("a", "web", "/web", residency::SqlResidencyTier::cold)).ok());
  // The hot entry is added between the two cold ones and its set key is the largest, so neither
  // insertion order nor key order could explain why it wins.
  ASSERT_TRUE(index_set_add_sql(art, input("c", "web", "/web", residency::SqlResidencyTier::hot)).ok());
  ASSERT_TRUE(index_set_add_sql(art, input("b", "web", "/web", residency::SqlResidencyTier::cold)).ok());
  // "lib" in two sets at one tier: the byte-smaller set key wins; roots differ.
  ASSERT_TRUE(index_set_add_sql(art, input("z", "lib", "/lib-z", residency::SqlResidencyTier::warm)).ok());
  ASSERT_TRUE(index_set_add_sql(art, input("m", "lib", "/lib-m", residency::SqlResidencyTier::warm)).ok());
  {
    // An unknown tier counts as cold, below warm.
    auto db = workspace_test::home_index(art);
    ASSERT_TRUE(db.exec("PRAGMA ignore_check_constraints = ON;"
                        "INSERT INTO repo_members(set_id, member_key, root, role, tier) "
                        "SELECT set_id, 'lib', '/lib-z', 'product', 'lukewarm' FROM index_sets WHERE set_key = 'a'")
                    .ok());
  }
  auto all = load_workspace_catalog(art, std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().message;
  EXPECT_EQ(keys(*all), (std::vector<std::string>{"c/web", "m/lib"}));
  EXPECT_EQ(all->members[1].root, "/lib-m");
  // The three lib rows have two different roots but give a single warning. The web rows share one
  // root, so dropping duplicates there is silent.
  EXPECT_EQ(all->warnings, std::vector<std::string>{"workspace_member_key_conflict:lib"});

  // Loading a single set skips the choice between sets, so a keeps its own web and lib although
  // both lost in the combined catalog, and no conflict is reported.
  auto one = load_workspace_catalog(art, std::string("a"));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(keys(*one), (std::vector<std::string>{"a/web", "a/lib"}));
  EXPECT_TRUE(one->warnings.empty());
}

TEST(WorkspaceCatalog, RecordsOneEventPerMember) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  workspace_test::home_index(art);
  ASSERT_TRUE(index_set_add_sql(art, input("s", "one", "/1", residency::SqlResidencyTier::hot)).ok());
  ASSERT_TRUE(index_set_add_sql(art, input("s", "two", "/2", residency::SqlResidencyTier::hot)).ok());
  auto catalog = load_workspace_catalog(art, std::nullopt);
  ASSERT_TRUE(catalog.ok());
  std::vector<SqlWorkspaceMember> members = catalog->members;
  // This member has no residency row to match, yet its event must still be stored. The LEFT JOIN
  // below keeps such an event and prints its missing key as a dash.
  members.push_back({.set_key = "s", .member_key = "unregistered", .root = "/3"});
  std::vector<std::string> warnings;
  EXPECT_TRUE(record_workspace_activity(art, members, "workspace_search", "workspace-search-sql", true, warnings));
  EXPECT_TRUE(warnings.empty());
  auto db = workspace_test::home_index(art);
  EXPECT_EQ(
      *db.query_optional_text("SELECT group_concat(IFNULL(r.repo_key, '-') || ':' || e.event_kind || ':' || "
                              "e.source_tool || ':' || e.success || ':' || e.weight || ':' || e.actor_kind, ' ') "
                              "FROM activity_events e LEFT JOIN repo_residency r USING (repo_id)"),
      "one:workspace_search:workspace-search-sql:1:1.0:agent two:workspace_search:workspace-search-sql:1:1.0:agent "
      "-:workspace_search:workspace-search-sql:1:1.0:agent");

  // An empty member list returns false with a warning, so a caller can't take it for a successful
  // recording.
  EXPECT_FALSE(record_workspace_activity(art, {}, "e", "t", false, warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{"activity_events_not_recorded"});
  // The same vector is passed to each call, so it is emptied to keep the previous warning out of
  // the next comparison.
  warnings.clear();
  // The parent directory doesn't exist, so the catalog can't be opened. That failure is reported
  // through the return value and its own warning text, distinct from the one for an empty list.
  EXPECT_FALSE(record_workspace_activity(tmp / "missing/dir", members, "e", "t", false, warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{"activity_events_not_recorded_catalog_open_failed"});
}

// The variable is unset before the assertions because a failed ASSERT leaves the test at once, and
// a leftover setting would affect later tests in the same process. The art directory is not
// created here, so the expected message also shows that the switch is reported ahead of a missing
// catalog.
TEST(WorkspaceCatalog, KillSwitchRefusesTheCatalog) {
  test_support::TempDir tmp;
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "on", 1);
  auto c = load_workspace_catalog(tmp / "art", std::nullopt);
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
}

TEST(WorkspaceCatalog, ReceiptOmitsAnAbsentWarning) {
  // Fields are filled by position, so reordering the struct's members would change what this
  // receipt means. The exact text comparison pins the JSON key order too, and an absent warning
  // leaves out the key instead of writing null.
  SqlWorkspaceMemberReceipt r{"web", "/w", "product", "hot", "queried", 3, 1.5, std::nullopt};
  EXPECT_EQ(support::json::to_compact(to_json(r)),
            "{\"memberKey\":\"web\",\"root\":\"/w\",\"role\":\"product\",\"tier\":\"hot\",\"participation\":"
            "\"queried\",\"resultCount\":3,\"durationMs\":1.5}");
  r.warning = "member_shard_missing";
  EXPECT_EQ(to_json(r).find("warning")->as_string(), "member_shard_missing");
}

}  // namespace
}  // namespace workspace
