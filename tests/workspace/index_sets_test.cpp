/*
 * Checks adding, reporting and building index sets against a SQLite index in a temporary artifact
 * directory. Most tests open the home index first so that the database exists, add members through
 * the public calls, and then look at the outcome twice: in the returned report and by plain SQL on
 * a connection of their own. Since the calls take only the directory, the database file is the one
 * state they share with that second connection. The failure tests also look at the file system,
 * because a refused call must not leave a directory behind.
 */
#include "workspace/index_sets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

using workspace_test::member_input;

// Reads a single text value. A failed query is recorded and gives an empty string so the test goes
// on, while an absent value shows up as the word NULL and can't be mistaken for it.
std::string text(sql_index::Connection& db, const std::string& sql) {
  auto v = db.query_optional_text(sql);
  EXPECT_TRUE(v.ok()) << v.error().message;
  return v.ok() ? v->value_or("NULL") : "";
}

// Flattens each row to set/repository/tier in report order, so that one vector comparison checks
// both the contents and the sorting.
std::vector<std::string> member_keys(const SqlIndexSetReport& r) {
  std::vector<std::string> out;
  for (const auto& m : r.members) out.push_back(m.set_key + "/" + m.repo_id + "/" + m.tier);
  return out;
}

TEST(IndexSets, AddRegistersTheSetRepositoryMemberAndState) {
  test_support::TempDir tmp;
  fs::path art = tmp / "deep/art";  // created with its parents
  SqlIndexSetMemberInput m = member_input("main", "web", "/src/web", residency::SqlRepoRole::archive);
  // These three values differ from those a fixture member has when left alone (structure_only,
  // defer, boundary in the ordering test below), so the row checks can't pass on defaults.
  m.projection = residency::SqlMemberProjection::symbols_only;
  m.source_policy = residency::SqlSourcePolicy::none;
  m.bfs_scope = residency::SqlBfsScope::active;
  m.shard_root = "/srv/shards/web";
  auto report = index_set_add_sql(art, m);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->op, "index_set_report");
  EXPECT_EQ(report->set_key, "main");
  EXPECT_EQ(report->member_count, 1u);
  EXPECT_EQ(report->repo_count, 1u);
  EXPECT_EQ(report->residency_state_count, 1u);
  EXPECT_FALSE(report->local_artifact_writes);
  ASSERT_EQ(report->members.size(), 1u);
  const SqlIndexSetMemberRow& row = report->members[0];
  EXPECT_EQ(row.repo_id, "web");
  EXPECT_EQ(row.role, "archive");
  EXPECT_EQ(row.projection, "symbols_only");
  EXPECT_EQ(row.source_policy, "none");
  EXPECT_EQ(row.bfs_scope, "active");
  // Registering a member is not indexing it, so the time stays empty.
  EXPECT_FALSE(row.last_indexed_ms);

  auto db = workspace_test::home_index(art);
  // In SQL, joining with || gives NULL as soon as one operand is NULL, so each joined comparison
  // also proves that every column in it is set. There is no WHERE because the table holds one row
  // at this point.
  EXPECT_EQ(text(db, "SELECT artifact_root || ' ' || default_query_scope FROM index_sets"),
            art.string() + " hot_plus_boundary");
  // The member's root becomes the repository's path prefix, and the archive role is stored as the
  // corpus role external with the cold tier.
  EXPECT_EQ(text(db, "SELECT path_prefix || ' ' || corpus_role || ' ' || tier FROM repo_residency"),
            "/src/web external cold");
  EXPECT_EQ(text(db, "SELECT shard_root FROM repo_members"), "/srv/shards/web");
  // The materialization repeats the projection, and the source state follows the source policy:
  // none gives unavailable.
  EXPECT_EQ(text(db,
                 "SELECT subject_kind || ' ' || subject_id || ' ' || tier || ' ' || materialization || ' ' || "
                 "source_state FROM residency_state"),
            "repo web cold symbols_only unavailable");

  // A second member with the fixture's own source policy gives the other outcomes: corpus role
  // workspace and source state deferred. The tables now hold two repositories, so the queries
  // below have to select one.
  auto dep = index_set_add_sql(art, member_input("main", "lib", "/src/lib", residency::SqlRepoRole::internal_dependency));
  ASSERT_TRUE(dep.ok());
  EXPECT_EQ(text(db, "SELECT corpus_role FROM repo_residency WHERE repo_key = 'lib'"), "workspace");
  EXPECT_EQ(text(db, "SELECT source_state FROM residency_state WHERE subject_id = 'lib'"), "deferred");
}

// Adding an existing set and repository key is an update: what the caller passes is replaced, what
// was gathered since the first add survives.
TEST(IndexSets, AddingAgainUpdatesAndKeepsWhatActivityAccumulated) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  workspace_test::home_index(art);
  ASSERT_TRUE(index_set_add_sql(art, member_input("main", "web", "/src/web", residency::SqlRepoRole::product)).ok());
  auto db = workspace_test::home_index(art);
  // Values that an add would not produce by itself, so finding them afterwards shows that the
  // second add left these columns alone.
  ASSERT_TRUE(db.exec("UPDATE repo_members SET active_score = 7.5, created_at_ms = 11, last_indexed_ms = 99").ok());
  auto again =
      index_set_add_sql(art, member_input("main", "web", "/src/web2", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->member_count, 1u);
  EXPECT_EQ(text(db,
                 "SELECT tier || ' ' || root || ' ' || active_score || ' ' || created_at_ms || ' ' || "
                 "last_indexed_ms FROM repo_members"),
            "hot /src/web2 7.5 11 99");
  // The tier is stored in three tables, and all of them have to follow the update.
  EXPECT_EQ(text(db, "SELECT tier || ' ' || path_prefix FROM repo_residency"), "hot /src/web2");
  EXPECT_EQ(text(db, "SELECT tier FROM residency_state"), "hot");
  EXPECT_EQ(again->members[0].active_score, 7.5);
  EXPECT_EQ(again->members[0].last_indexed_ms, 99);

  // The same key in a second set shares the repository row.
  ASSERT_TRUE(index_set_add_sql(art, member_input("other", "web", "/src/web3", residency::SqlRepoRole::archive)).ok());
  // The count guards the rest of the line: with more than one row, SQLite would take the other
  // columns from an arbitrary one. The repository row carries the values of the latest add, so hot
  // has become cold.
  EXPECT_EQ(text(db, "SELECT COUNT(*) || ' ' || path_prefix || ' ' || corpus_role || ' ' || tier FROM repo_residency"),
            "1 /src/web3 external cold");
  // Both member rows point to the same repository.
  EXPECT_EQ(text(db, "SELECT COUNT(DISTINCT repo_id) FROM repo_members"), "1");
}

// The apostrophe in the set key would end a string literal if the key were pasted into SQL text,
// so both the add and the filtered report must handle it as data.
TEST(IndexSets, ReportOrdersMembersAndCountsQuotedSetKeys) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  workspace_test::home_index(art);
  ASSERT_TRUE(
      index_set_add_sql(art, member_input("o'brien", "w", "/w", residency::SqlRepoRole::product, residency::SqlResidencyTier::warm)).ok());
  ASSERT_TRUE(
      index_set_add_sql(art, member_input("o'brien", "h", "/h", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot)).ok());
  ASSERT_TRUE(
      index_set_add_sql(art, member_input("o'brien", "c", "/c", residency::SqlRepoRole::product, residency::SqlResidencyTier::cold)).ok());
  ASSERT_TRUE(
      index_set_add_sql(art, member_input("alpha", "z", "/z", residency::SqlRepoRole::archive, residency::SqlResidencyTier::hot)).ok());

  auto one = index_set_report_sql(art, std::string("o'brien"));
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(one->member_count, 3u);
  // Added as w, h, c and returned as c, h, w. Sorting by tier from hot to cold would give h, w, c,
  // so the order within a set is that of the repository key.
  EXPECT_EQ(member_keys(*one), (std::vector<std::string>{"o'brien/c/cold", "o'brien/h/hot", "o'brien/w/warm"}));

  auto all = index_set_report_sql(art, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_FALSE(all->set_key);
  EXPECT_EQ(all->member_count, 4u);
  // Without a set key every set is reported, and alpha comes first although it was added last.
  EXPECT_EQ(member_keys(*all),
            (std::vector<std::string>{"alpha/z/hot", "o'brien/c/cold", "o'brien/h/hot", "o'brien/w/warm"}));
  auto v = to_json(*all);
  // The key is written as an explicit null for a report over all sets, not left out.
  EXPECT_TRUE(v.find("setKey")->is_null());
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.members()) keys.push_back(k);
  // Compares the order of the keys as well as their names, so moving a field in the output fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "setKey", "memberCount", "repoCount", "activityEventCount",
                                            "activityScoreCount", "residencyStateCount", "patternCount",
                                            "scoreRowsMaterialized", "residencyRowsMaterialized", "localArtifactWrites",
                                            "sourceWrites", "members", "warnings"}));
  EXPECT_EQ(support::json::to_compact(to_json(all->members[0])),
            "{\"setKey\":\"alpha\",\"repoId\":\"z\",\"root\":\"/z\",\"role\":\"archive\",\"tier\":\"hot\","
            "\"projection\":\"structure_only\",\"sourcePolicy\":\"defer\",\"bfsScope\":\"boundary\","
            "\"activeScore\":0.0,\"lastIndexedMs\":null}");

  // An unknown set is an empty report, not an error.
  auto none = index_set_report_sql(art, std::string("missing"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->member_count, 0u);
  EXPECT_TRUE(none->members.empty());
}

TEST(IndexSets, BuildMaterializesThenReports) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  workspace_test::home_index(art);
  ASSERT_TRUE(index_set_add_sql(art, member_input("main", "web", "/w", residency::SqlRepoRole::product)).ok());
  // There are no activity events yet and the last argument is 0, so nothing is materialized even
  // though the set has a member.
  auto empty = index_set_build_sql(art, std::string("main"), 0);
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_EQ(empty->op, "index_set_build");
  EXPECT_EQ(empty->score_rows_materialized, 0u);
  EXPECT_EQ(empty->residency_rows_materialized, 0u);
  // A build reports artifact writes even when it produced no rows, whereas an add reports none.
  EXPECT_TRUE(empty->local_artifact_writes);

  auto db = workspace_test::home_index(art);
  // Selecting from repo_residency supplies the internal repository id and gives one event per
  // repository, here one.
  ASSERT_TRUE(db.exec("INSERT INTO activity_events(actor_kind, repo_id, event_kind, weight, at_ms) "
                      "SELECT 'agent', repo_id, 'e', 3.0, 1 FROM repo_residency")
                  .ok());
  auto built = index_set_build_sql(art, std::nullopt, 10000);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->score_rows_materialized, 1u);
  EXPECT_EQ(built->residency_rows_materialized, 1u);
  EXPECT_EQ(built->activity_score_count, 1u);
  // One event of weight 3.0 gives a score of exactly 3.0, although its time is 1.
  EXPECT_EQ(built->members[0].active_score, 3.0);
}

TEST(IndexSets, FailuresAreClearAndLeaveNoMember) {
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  auto colon = index_set_add_sql(tmp / "fresh", member_input("main", "web:app", "/w", residency::SqlRepoRole::product));
  ASSERT_FALSE(colon.ok());
  EXPECT_EQ(colon.error().kind, support::ErrorKind::invalid_input);
  EXPECT_NE(colon.error().message.find("web:app"), std::string::npos);
  // The key is rejected before the directory is created; a successful add would have made it.
  EXPECT_FALSE(fs::exists(tmp / "fresh"));
  workspace_test::home_index(art);

  // A root already owned as another key's prefix: the constraint error, no member.
  ASSERT_TRUE(index_set_add_sql(art, member_input("main", "web", "/w", residency::SqlRepoRole::product)).ok());
  // The prefix /w already belongs to web, and a row for site would need the same unique value.
  auto taken = index_set_add_sql(art, member_input("main", "site", "/w", residency::SqlRepoRole::product));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message,
            "sqlite error: UNIQUE constraint failed: repo_residency.path_prefix (root /w is registered as repository "
            "web; add the member with --repo-id web)");
  auto report = index_set_report_sql(art, std::string("main"));
  // Only web is counted, so the failed add did not leave a member behind.
  EXPECT_EQ(report->member_count, 1u);

  // A member key with "/" and a root with U+FFFD are plain texts.
  auto slash = index_set_add_sql(art, member_input("main", "org/web", "/x\xEF\xBF\xBD", residency::SqlRepoRole::product));
  ASSERT_TRUE(slash.ok()) << slash.error().message;
  EXPECT_EQ(slash->member_count, 2u);

  // Not a database.
  test_support::write_file(tmp / "bad/code-index.sqlite", std::string(4096, 'x'));
  // All three calls run while the list is built, before the first check, and each must report the
  // same database error.
  for (auto r : {index_set_add_sql(tmp / "bad", member_input("main", "web", "/w", residency::SqlRepoRole::product)),
                 index_set_report_sql(tmp / "bad", std::nullopt), index_set_build_sql(tmp / "bad", std::nullopt, 1)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "sqlite error: file is not a database");
  }
}

TEST(IndexSets, KillSwitchRefusesBeforeTouchingAnything) {
  test_support::TempDir tmp;
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "true", 1);
  // The variable applies to the whole process, so the results are collected first and it is
  // removed before any assertion can leave the test and keep the switch on for later ones.
  auto add = index_set_add_sql(tmp / "art", member_input("main", "web", "/w", residency::SqlRepoRole::product));
  auto report = index_set_report_sql(tmp / "art", std::nullopt);
  auto build = index_set_build_sql(tmp / "art", std::nullopt, 1);
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  for (const auto* r : {&add, &report, &build}) {
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().kind, support::ErrorKind::permission_denied);
  }
  // The switch is looked at before the artifact directory is created.
  EXPECT_FALSE(fs::exists(tmp / "art"));
}

}  // namespace
}  // namespace workspace
