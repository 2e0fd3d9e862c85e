/*
 * Checks three stages of residency handling: reading options from environment variables and text
 * values, classifying a path into repository, tier and materialization, and keeping the
 * file_residency and repo_residency tables in step with files. The option tests put their
 * variables in an Env, which isolates one scope from the next. The database tests insert files
 * rows first, then call record_file_residency_for_projection or maintain_resident_set, and read
 * the tables back with SQL. A maintenance pass adds rows for files that have none, at most one
 * batch at a time, so repeated passes end at zero while the report's totals still cover the whole
 * index.
 */
#include "residency/residency.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "test_support.h"
#include "residency/residency_activity.h"
#include "residency/residency_fixture.h"

namespace residency {
namespace {

// Sets variables for one scope and removes them afterwards.
struct Env {
  std::vector<std::string> names;
  // Clears the whole list before setting anything, so a value inherited from the shell that runs
  // the tests cannot change a result. The environment belongs to the process, so two Env objects
  // must not be alive at once: the second would wipe the first one's variables.
  Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const char* n : kAll) ::unsetenv(n);
    for (auto [n, v] : vars) ::setenv(n, v, 1);
  }
  // Unsets rather than restores: a value that was present before the scope is gone after it.
  ~Env() {
    for (const char* n : kAll) ::unsetenv(n);
  }
  // Both the constructor and the destructor walk this list. A variable that a test sets but that
  // is missing here would outlive its scope and reach later tests.
  static constexpr const char* kAll[] = {
      "QUOR_SQL_RESIDENCY",           "QUOR_SQL_RESIDENCY_EXTERNAL_DEFAULT", "QUOR_SQL_EXTERNAL_DEFAULT_TIER",
      "QUOR_SQL_COLD_PROJECTION",     "QUOR_SQL_TRAVERSAL_SCOPE",            "QUOR_SQL_COLD_BOUNDARY_FANOUT",
      "QUOR_SQL_RESIDENCY_BATCH_ROWS", "QUOR_SQL_RESIDENCY_INTERVAL_MS",     "QUOR_SQL_RESIDENT_TARGET_RSS_MB"};
};

// Each case sits in its own block so that its Env is destroyed before the next one is built.
TEST(ResidencyOptions, DefaultsAndEnvironment) {
  {
    Env env({});
    EXPECT_EQ(SqlResidencyOptions::from_env_for_cli(), SqlResidencyOptions{});
  }
  {
    // Names are matched without regard to case, and "path-only" is taken like path_only. Numbers
    // below the floor are raised instead of rejected: a fanout or batch of 0 becomes 1, and an
    // interval of 99 becomes 100. The target is given in MB and kept in KB, so "+2" gives 2 * 1024
    // = 2048.
    Env env({{"QUOR_SQL_RESIDENCY", "Enforce"},
             {"QUOR_SQL_EXTERNAL_DEFAULT_TIER", "warm"},
             {"QUOR_SQL_COLD_PROJECTION", "path-only"},
             {"QUOR_SQL_TRAVERSAL_SCOPE", "Resident-Only"},
             {"QUOR_SQL_COLD_BOUNDARY_FANOUT", "0"},
             {"QUOR_SQL_RESIDENCY_BATCH_ROWS", "0"},
             {"QUOR_SQL_RESIDENCY_INTERVAL_MS", "99"},
             {"QUOR_SQL_RESIDENT_TARGET_RSS_MB", "+2"}});
    auto o = SqlResidencyOptions::from_env_for_cli();
    EXPECT_EQ(o.mode, SqlResidencyMode::enforce);
    EXPECT_EQ(o.external_default_tier, SqlResidencyTier::warm);
    EXPECT_EQ(o.cold_projection, SqlColdProjectionMode::path_only);
    EXPECT_EQ(o.traversal_scope, SqlTraversalScope::resident);
    EXPECT_EQ(o.cold_boundary_fanout, 1u);
    EXPECT_EQ(o.maintenance_batch_rows, 1u);
    EXPECT_EQ(o.maintenance_interval_ms, 100u);
    EXPECT_EQ(o.resident_target_rss_kb, 2048u);
  }
  {
    // With both tier variables set, QUOR_SQL_RESIDENCY_EXTERNAL_DEFAULT wins over
    // QUOR_SQL_EXTERNAL_DEFAULT_TIER. The leading space in " report" is not trimmed, so the mode
    // stays off. 101 is above the floor and passes unchanged. The target is 2^64, one more than 64
    // bits hold, and leaves the option empty.
    Env env({{"QUOR_SQL_RESIDENCY_EXTERNAL_DEFAULT", "hot"},
             {"QUOR_SQL_EXTERNAL_DEFAULT_TIER", "warm"},
             {"QUOR_SQL_RESIDENCY", " report"},
             {"QUOR_SQL_RESIDENCY_INTERVAL_MS", "101"},
             {"QUOR_SQL_RESIDENT_TARGET_RSS_MB", "18446744073709551616"}});
    auto o = SqlResidencyOptions::from_env_for_cli();
    EXPECT_EQ(o.external_default_tier, SqlResidencyTier::hot);
    EXPECT_EQ(o.mode, SqlResidencyMode::off);
    EXPECT_EQ(o.maintenance_interval_ms, 101u);
    EXPECT_FALSE(o.resident_target_rss_kb);
  }
  {
    // 2^64 - 1 still parses, but times 1024 it no longer fits; the KB value saturates at
    // UINT64_MAX instead of wrapping round.
    Env env({{"QUOR_SQL_RESIDENT_TARGET_RSS_MB", "18446744073709551615"}});
    EXPECT_EQ(SqlResidencyOptions::from_env_for_cli().resident_target_rss_kb, UINT64_MAX);
  }
}

TEST(ResidencyOptions, ValueConversions) {
  EXPECT_EQ(residency_mode_from_value("FALSE"), SqlResidencyMode::off);
  EXPECT_EQ(residency_mode_from_value("1"), SqlResidencyMode::enforce);
  // Empty text is no value at all, which a caller can tell apart from an explicit off.
  EXPECT_EQ(residency_mode_from_value(""), std::nullopt);
  EXPECT_EQ(residency_tier_from_value("Cold"), SqlResidencyTier::cold);
  EXPECT_EQ(cold_projection_from_value("full_no_source"), SqlColdProjectionMode::full_no_source);
  // A spelling that mixes underscore and hyphen is refused here, although
  // member_projection_from_value accepts the same text.
  EXPECT_EQ(cold_projection_from_value("full_no-source"), std::nullopt);
  EXPECT_EQ(cold_projection_from_value("symbols_only"), std::nullopt);
  EXPECT_EQ(traversal_scope_from_value("resident_boundary"), std::nullopt);
  EXPECT_EQ(traversal_scope_from_value("include-cold"), SqlTraversalScope::include_cold);
}

TEST(ResidencyOptions, MemberVocabulary) {
  EXPECT_EQ(repo_role_from_value("Internal-Dependency"), SqlRepoRole::internal_dependency);
  EXPECT_EQ(repo_role_from_value("Generated-Build"), SqlRepoRole::generated_build);
  EXPECT_EQ(repo_role_from_value("vendor"), std::nullopt);
  // Surrounding blanks are not trimmed, so a padded role is unknown.
  EXPECT_EQ(repo_role_from_value(" product"), std::nullopt);
  EXPECT_EQ(member_projection_from_value("Symbols-Only"), SqlMemberProjection::symbols_only);
  EXPECT_EQ(member_projection_from_value("full_no-source"), SqlMemberProjection::full_no_source);
  EXPECT_EQ(member_projection_from_value(""), std::nullopt);
  // Several words lead to one policy: "keep" means inline and "off" means none. The states checked
  // further down are a separate vocabulary, in which defer reads "deferred" and none reads
  // "unavailable".
  EXPECT_EQ(source_policy_from_value("keep"), SqlSourcePolicy::inline_);
  EXPECT_EQ(source_policy_from_value("Deferred"), SqlSourcePolicy::defer);
  EXPECT_EQ(source_policy_from_value("off"), SqlSourcePolicy::none);
  EXPECT_EQ(source_policy_from_value("in-line"), std::nullopt);
  EXPECT_EQ(bfs_scope_from_value("Active"), SqlBfsScope::active);
  EXPECT_EQ(bfs_scope_from_value("bound"), std::nullopt);
  EXPECT_EQ(bfs_scope_from_value("OFF"), SqlBfsScope::off);

  // Names round-trip through the parsers and match the schema's texts.
  for (auto p : {SqlMemberProjection::full, SqlMemberProjection::full_no_source, SqlMemberProjection::structure_only,
                 SqlMemberProjection::symbols_only, SqlMemberProjection::path_only}) {
    EXPECT_EQ(member_projection_from_value(member_projection_name(p)), p);
  }
  // One expected row: the role's own name and the corpus it falls in. Six roles fold into two
  // corpora, with archive and generated_build on the external side.
  struct Role {
    SqlRepoRole role;
    std::string_view name, corpus;
  };
  for (Role r :
       {Role{SqlRepoRole::product, "product", "workspace"}, Role{SqlRepoRole::workspace, "workspace", "workspace"},
        Role{SqlRepoRole::internal_dependency, "internal_dependency", "workspace"},
        Role{SqlRepoRole::external_reference, "external_reference", "external"},
        Role{SqlRepoRole::archive, "archive", "external"},
        Role{SqlRepoRole::generated_build, "generated_build", "external"}}) {
    EXPECT_EQ(repo_role_name(r.role), r.name);
    EXPECT_EQ(repo_corpus_role(r.role), r.corpus) << r.name;
  }
  EXPECT_EQ(source_policy_name(SqlSourcePolicy::inline_), "inline");
  EXPECT_EQ(source_policy_state(SqlSourcePolicy::inline_), "inline");
  EXPECT_EQ(source_policy_state(SqlSourcePolicy::defer), "deferred");
  EXPECT_EQ(source_policy_state(SqlSourcePolicy::none), "unavailable");
  // This mapping differs from the one in classify_path, which gives "full" for a warm path where
  // this gives "structure_only". The two cannot stand in for each other.
  EXPECT_EQ(tier_materialization(SqlResidencyTier::hot), "full_no_source");
  EXPECT_EQ(tier_materialization(SqlResidencyTier::warm), "structure_only");
  EXPECT_EQ(tier_materialization(SqlResidencyTier::cold), "path_only");
}

// The repository of an external path is its first two segments, and the prefix is that key with a
// slash added: "external-repos/acme/src/a.ts" gives "external-repos/acme" and
// "external-repos/acme/".
TEST(Residency, PathClassification) {
  auto c = classify_path("external-repos/acme/src/a.ts", SqlResidencyTier::cold, SqlColdProjectionMode::path_only);
  EXPECT_EQ(c.repo_key, "external-repos/acme");
  EXPECT_EQ(c.path_prefix, "external-repos/acme/");
  EXPECT_EQ(c.corpus_role, "external");
  EXPECT_EQ(c.tier, SqlResidencyTier::cold);
  EXPECT_EQ(c.materialization, "path_only");
  EXPECT_EQ(c.cold_reason, "external_default");
  auto warm = classify_path("external-repos/acme/src/a.ts", SqlResidencyTier::warm, SqlColdProjectionMode::path_only);
  // The cold projection argument counts for the cold tier only. A warm path ignores path_only, is
  // materialized in full and carries no cold reason.
  EXPECT_EQ(warm.materialization, "full");
  EXPECT_FALSE(warm.cold_reason);
  // With no repository segment after the root, whether the path ends there or a second slash
  // follows, the name falls back to "external", so the key never ends in an empty segment.
  EXPECT_EQ(classify_path("external-repos/", SqlResidencyTier::cold, {}).repo_key, "external-repos/external");
  EXPECT_EQ(classify_path("external-repos//x", SqlResidencyTier::cold, {}).repo_key, "external-repos/external");
  EXPECT_EQ(classify_path("external-repos/lib", SqlResidencyTier::cold, {}).repo_key, "external-repos/lib");
  // The external root must match in case and stand at the start of the path. Any other path
  // belongs to the workspace, whose prefix is empty and whose tier is hot even though cold is
  // passed in, since that argument is the default for external files.
  for (const char* p : {"External-Repos/acme/a.ts", "src/external-repos/a.ts"}) {
    auto w = classify_path(p, SqlResidencyTier::cold, {});
    EXPECT_EQ(w.repo_key, "workspace");
    EXPECT_EQ(w.path_prefix, "");
    EXPECT_EQ(w.tier, SqlResidencyTier::hot);
  }
}

// Builds an in-memory index with one workspace file and two files of the same external repository.
// Foreign keys stay off for the life of the connection, so the rows can name source epoch 0
// without this helper inserting one.
sql_index::Connection store_with_files() {
  auto c = sql_index::Connection::open(":memory:", sql_index::OpenMode::create);
  EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*c, false).ok());
  EXPECT_TRUE(c->exec("PRAGMA foreign_keys = OFF").ok());
  EXPECT_TRUE(c->exec("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                      "parse_status, updated_at_ms, source_epoch_id) VALUES "
                      "(1, 'src/a.ts', 'h', 1, '1', 'typescript', 'parsed', 0, 0), "
                      "(2, 'external-repos/acme/b.ts', 'h', 1, '1', 'typescript', 'path_only', 0, 0), "
                      "(3, 'external-repos/acme/c.ts', 'h', 1, '1', 'typescript', 'path_only', 0, 0)")
                  .ok());
  return std::move(c).value();
}

TEST(Residency, ProjectionRecordsOnlyWhenOn) {
  auto db = store_with_files();
  // Default options have the mode off, and recording then succeeds without writing to either
  // table.
  SqlResidencyOptions off;
  ASSERT_TRUE(record_file_residency_for_projection(db, 1, "src/a.ts", off).ok());
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM file_residency"), 0);
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM repo_residency"), 0);

  SqlResidencyOptions on;
  on.mode = SqlResidencyMode::report;
  on.cold_projection = SqlColdProjectionMode::structure_only;
  ASSERT_TRUE(record_file_residency_for_projection(db, 1, "src/a.ts", on).ok());
  ASSERT_TRUE(record_file_residency_for_projection(db, 2, "external-repos/acme/b.ts", on).ok());
  // In SQLite, joining text with NULL gives NULL, so this one comparison also shows that none of
  // the three columns is empty.
  EXPECT_EQ(*db.query_optional_text("SELECT tier || ':' || materialization || ':' || cold_reason FROM file_residency "
                                    "WHERE file_id = 2"),
            "cold:structure_only:external_default");
  // One row is for the workspace and one for external-repos/acme.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM repo_residency"), 2);

  // File 3 was never recorded, so it is the single row to backfill; files 1 and 2 keep theirs. The
  // tier and corpus counts cover all three files, not only the one added.
  auto report = maintain_resident_set(db, "/repo", on, SqlResidencyTrigger::memory_pressure);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->rows_backfilled, 1u);
  EXPECT_EQ(report->cold_files, 2u);
  EXPECT_EQ(report->hot_files, 1u);
  EXPECT_EQ(report->files_seen, 3u);
  EXPECT_EQ(report->external_files, 2u);
  EXPECT_EQ(report->workspace_files, 1u);
  EXPECT_EQ(report->trigger, "memory_pressure");
  // Report mode does write residency rows; the warning says only that no policy is enforced on
  // them.
  EXPECT_EQ(report->warnings, std::vector<std::string>{"report_only_no_residency_policy_enforced"});
  EXPECT_EQ(report->parse_status_counts.at("path_only"), 2u);
  auto again = maintain_resident_set(db, "/repo", on, SqlResidencyTrigger::manual);
  EXPECT_EQ(again->rows_backfilled, 0u);
}

TEST(Residency, BackfillWritesFilesWhoseRepositoryPrefixIsTakenWithoutRepository) {
  test_support::TempDir tmp;
  auto db = residency_test::home_index(tmp / "art");
  residency_test::add_files(db, {{1, "external-repos/acme/a.ts"},
                                 {2, "external-repos/acme/b.ts"},
                                 {3, "external-repos/zed/c.ts"},
                                 {4, "src/d.ts"}});
  // A member registered under another key owns the prefix.
  ASSERT_TRUE(db.exec("INSERT INTO repo_residency(repo_key, path_prefix, corpus_role, tier) "
                      "VALUES ('acme', 'external-repos/acme/', 'external', 'cold')")
                  .ok());
  SqlResidencyOptions on;
  on.mode = SqlResidencyMode::enforce;
  auto report = maintain_resident_set(db, {}, on, SqlResidencyTrigger::manual);
  ASSERT_TRUE(report.ok()) << report.error().message;
  // The conflict costs no rows: all four files are written, and the two acme files share one
  // warning, which names the repository key.
  EXPECT_EQ(report->rows_backfilled, 4u);
  EXPECT_EQ(report->warnings, std::vector<std::string>{"residency_repo_prefix_conflict:external-repos/acme"});
  // The two acme files are stored without a repository instead of being attached to the member
  // that owns the prefix.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM file_residency WHERE repo_id IS NULL"), 2);
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM file_residency fr JOIN repo_residency r ON r.repo_id = fr.repo_id "
                            "WHERE r.repo_key IN ('external-repos/zed', 'workspace')"),
            2);
  // A file with a row counts as done even if its repo_id is NULL. The second pass therefore does
  // not revisit the acme files and does not repeat the warning.
  auto again = maintain_resident_set(db, {}, on, SqlResidencyTrigger::manual);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->rows_backfilled, 0u);
  EXPECT_TRUE(again->warnings.empty());
}

TEST(Residency, LargeBacklogIsWorkedOffInPathOrderBatches) {
  test_support::TempDir tmp;
  auto db = residency_test::home_index(tmp / "art");
  std::vector<std::pair<std::int64_t, std::string>> files;
  for (int i = 0; i < 12000; ++i) {
    char name[32];
    // Every fourth file is external, which makes 3000 of 12000. The ids interleave the two
    // directories, so id order and path order differ, and zero padding keeps text order equal to
    // number order within a directory. The longest name has 26 characters and fits the buffer.
    std::snprintf(name, sizeof name, "%s/f%05d.ts", i % 4 == 0 ? "external-repos/x" : "src", i);
    files.emplace_back(i + 1, name);
  }
  residency_test::add_files(db, files);
  SqlResidencyOptions on;
  on.mode = SqlResidencyMode::report;
  on.maintenance_batch_rows = 5000;
  on.resident_target_rss_kb = 2048;
  std::vector<std::uint64_t> passes;
  for (int i = 0; i < 4; ++i) {
    auto r = maintain_resident_set(db, {}, on, SqlResidencyTrigger::manual);
    ASSERT_TRUE(r.ok()) << r.error().message;
    passes.push_back(r->rows_backfilled);
    // The first batch of 5000 holds all 3000 external files and 2000 from src. Taken in id order
    // it would hold only 1250 external ones.
    if (i == 0) {
      // Path order: every external file sorts before "src/".
      EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM file_residency fr JOIN files f USING (file_id) "
                                "WHERE f.path GLOB 'external-repos/*'"),
                3000);
    }
    // The fourth pass adds nothing, yet its report shows full totals: the counts come from the
    // stored state, not from the work of the pass.
    if (i == 3) {
      EXPECT_EQ(r->files_seen, 12000u);
      EXPECT_EQ(r->external_files, 3000u);
      EXPECT_EQ(r->workspace_files, 9000u);
      EXPECT_EQ(r->hot_files, 9000u);
      EXPECT_EQ(r->cold_files, 3000u);
      EXPECT_EQ(r->repos_seen, 2u);
      // Tier and materialization are independent here: with cold_projection left at its default,
      // the 3000 cold files count as "full" too.
      EXPECT_EQ(r->materialization_counts, (std::map<std::string, std::uint64_t>{{"full", 12000}}));
      EXPECT_EQ(r->parse_status_counts, (std::map<std::string, std::uint64_t>{{"parsed", 12000}}));
      auto v = to_json(*r);
      std::vector<std::string> keys;
      for (const auto& [k, _] : v.members()) keys.push_back(k);
      // Compares vectors, so the order of the keys is checked along with their names; a new report
      // field has to be added here at its place.
      EXPECT_EQ(keys,
                (std::vector<std::string>{"op", "mode", "trigger", "filesSeen", "workspaceFiles", "externalFiles",
                                          "hotFiles", "warmFiles", "coldFiles", "reposSeen", "rowsBackfilled",
                                          "maintenanceBatchRows", "targetRssKb", "materializationCounts",
                                          "parseStatusCounts", "sourceWrites", "localArtifactWrites", "warnings"}));
      EXPECT_EQ(v.find("targetRssKb")->to_u64(), 2048u);
      EXPECT_EQ(support::json::to_compact(*v.find("materializationCounts")), "{\"full\":12000}");
    }
  }
  // 12000 files at 5000 a pass leave 2000 for the third and none for the fourth.
  EXPECT_EQ(passes, (std::vector<std::uint64_t>{5000, 5000, 2000, 0}));
}

}  // namespace
}  // namespace residency
