/*
 * Checks how activity events are recorded and then turned into scores, tiers and residency rows.
 * Each database test builds its own SQLite index in a temporary directory, so rows do not pass
 * from one test to another. The recording tests write through the library and read both event
 * tables back; the scoring tests insert events by SQL at chosen times, run the materialization and
 * compare the resulting columns as text. Events must therefore be in place before the scores are
 * computed. The tier and recency rules are also checked alone, against a fixed time.
 */
#include "residency/residency_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "test_support.h"
#include "residency/residency_fixture.h"

namespace residency {
namespace {

namespace fs = std::filesystem;

sql_index::Connection fresh_index(const fs::path& root) {
  fs::create_directories(root);
  // residency_sql is given only the directory, so this must be the file name it looks for; the
  // pass test below relies on that to see its two files.
  auto c = sql_index::Connection::open(root / "code-index.sqlite", sql_index::OpenMode::create);
  // These checks are EXPECT because a gtest ASSERT returns from the function without a value,
  // which does not compile in one that returns a connection.
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c->exec("PRAGMA synchronous = OFF").ok());  // test speed only
  EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*c, false).ok());
  // Lets events name repository 3 or pattern 5 without rows for them. The setting belongs to this
  // connection and is not stored in the database file.
  EXPECT_TRUE(c->exec("PRAGMA foreign_keys = OFF").ok());
  return std::move(c).value();
}

// The optional fields keep NULL apart from an empty string when rows are compared.
struct MirrorRow {
  std::string subject_type;
  std::int64_t subject_id = 0;
  std::optional<std::string> request_id;
  std::optional<std::string> details;
  bool operator==(const MirrorRow&) const = default;
};

// Takes the row with the highest event_id, so it has to be called right after the event it is
// meant to check. A missing row fails the step check.
MirrorRow last_mirror(sql_index::Connection& c) {
  auto stmt = c.prepare(
      "SELECT subject_type, subject_id, request_id, details_json FROM residency_events ORDER BY event_id DESC LIMIT 1");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(*stmt->step());
  return {stmt->column_text(0), stmt->column_int64(1), stmt->column_optional_text(2), stmt->column_optional_text(3)};
}

TEST(RecordActivityEvent, WritesEventAndMirrorWithTheMostSpecificSubject) {
  test_support::TempDir tmp;
  auto db = fresh_index(tmp / "art");
  ASSERT_TRUE(db.exec("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                      "parse_status, updated_at_ms, source_epoch_id) VALUES (7, 'a.ts', 'h', 1, '1', 'typescript', "
                      "'parsed', 0, 0);"
                      "INSERT INTO nodes(node_id, stable_key, kind, display_name, file_id) "
                      "VALUES (9, 'k', 'symbol', 'k', 7);")
                  .ok());

  struct Case {
    std::optional<std::int64_t> repo, file, node, pattern;
    MirrorRow expected;
  };
  // A node wins over its file, a file over the repository, and a pattern over the repository. With
  // no subject at all the mirror row is written as repository 0. No case sets a pattern together
  // with a file or node, so that order is left open here.
  const Case cases[] = {
      {std::nullopt, 7, 9, std::nullopt, {"node", 9, "req", "{\"op\":\"x\"}"}},
      {3, 7, std::nullopt, std::nullopt, {"file", 7, "req", "{\"op\":\"x\"}"}},
      {3, std::nullopt, std::nullopt, 5, {"pattern", 5, "req", "{\"op\":\"x\"}"}},
      {3, std::nullopt, std::nullopt, std::nullopt, {"repo", 3, "req", "{\"op\":\"x\"}"}},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"repo", 0, "req", "{\"op\":\"x\"}"}},
  };
  for (const Case& c : cases) {
    SqlActivityEventInput e;
    e.actor_kind = "agent";
    e.task_id = "req";
    e.repo_id = c.repo;
    e.file_id = c.file;
    e.node_id = c.node;
    e.pattern_id = c.pattern;
    e.event_kind = "graph_seed";
    e.weight = 10.0;
    e.source_tool = "callers";
    e.success = true;
    e.metadata_json = "{\"op\":\"x\"}";
    ASSERT_TRUE(record_activity_event(db, e).ok());
    EXPECT_EQ(last_mirror(db), c.expected);
  }
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM activity_events"), 5);
  // Both rows of one event share their time; fields land in their columns.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM activity_events a JOIN residency_events r ON r.event_id = a.event_id "
                            "WHERE a.at_ms = r.at_ms AND a.weight = r.weight AND a.success = 1 AND r.success = 1 "
                            "AND a.actor_kind = 'agent' AND a.source_tool = 'callers' AND a.task_id = r.request_id "
                            "AND a.metadata_json = r.details_json AND a.latency_ms IS NULL"),
            5);
}

TEST(RecordActivityEvent, SchemaViolationFailsWithTheSqliteError) {
  test_support::TempDir tmp;
  auto db = fresh_index(tmp / "art");
  SqlActivityEventInput e;
  e.actor_kind = "robot";  // not an actor the schema allows
  e.event_kind = "graph_seed";
  e.source_tool = "callers";
  auto status = record_activity_event(db, e);
  ASSERT_FALSE(status.ok());
  // A result of 0 from rfind with start position 0 means that the message begins with this prefix.
  EXPECT_EQ(status.error().message.rfind("sqlite error: ", 0), 0u) << status.error().message;
  // The refused event leaves no mirror row behind either, so the two tables stay in step.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM residency_events"), 0);
}

TEST(ResidencySql, OpensAppliesSchemaAndRunsOnePass) {
  test_support::TempDir tmp;
  {
    // The connection closes with this block, before residency_sql opens the same database itself.
    auto db = fresh_index(tmp / "art");
    ASSERT_TRUE(db.exec("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                        "parse_status, updated_at_ms, source_epoch_id) VALUES "
                        "(1, 'src/a.ts', 'h', 1, '1', 'typescript', 'parsed', 0, 0), "
                        "(2, 'external-repos/acme/b.ts', 'h', 1, '1', 'typescript', 'parsed', 0, 0)")
                    .ok());
  }
  SqlResidencyOptions options;
  options.mode = SqlResidencyMode::report;
  auto report = residency_sql(tmp / "art", options, SqlResidencyTrigger::after_request);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->trigger, "after_request");
  EXPECT_EQ(report->mode, "report");
  EXPECT_EQ(report->files_seen, 2u);
  // Only the file under external-repos/ counts as external.
  EXPECT_EQ(report->external_files, 1u);
  // Neither file had a residency row, so both are filled in. The second pass below finds them
  // present and adds none, even though the first ran in report mode.
  EXPECT_EQ(report->rows_backfilled, 2u);
  EXPECT_EQ(report->warnings, std::vector<std::string>{"report_only_no_residency_policy_enforced"});
  auto again = residency_sql(tmp / "art", options, SqlResidencyTrigger::startup);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->rows_backfilled, 0u);
}

TEST(ResidencySql, KillSwitchFailsBeforeOpening) {
  test_support::TempDir tmp;
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  auto report = residency_sql(tmp / "art", {}, SqlResidencyTrigger::startup);
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  // The variable is already cleared at this point. A failing ASSERT leaves the test at once, and a
  // variable still set would disable the tests that run after it.
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  // The error has to come before anything touches the disk, so the directory must not have
  // appeared.
  EXPECT_FALSE(fs::exists(tmp / "art"));
}

// Opening the index for a pass must not create it: a mistyped path would otherwise leave an empty
// index behind.
TEST(ResidencySql, MissingArtifactDirectoryIsAnErrorNotCreated) {
  test_support::TempDir tmp;
  auto report = residency_sql(tmp / "none", {}, SqlResidencyTrigger::startup);
  ASSERT_FALSE(report.ok());
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

TEST(ActivityScores, TierAndRecencyRules) {
  constexpr std::int64_t kDay = 86'400'000;
  // A fixed time, so that ages are exact to the millisecond and do not depend on the clock.
  constexpr std::int64_t now = 1'000 * kDay;
  struct Case {
    double score;
    std::optional<std::int64_t> last_hit;
    SqlResidencyTier tier;
    double recency;
  };
  // Recency halves every 30 days: 60 days give 2^-2 = 0.25. A hit less than 7 days (604,800,000
  // ms) old makes the subject hot whatever its score, and one millisecond past that the score
  // decides: 25 is hot, 8 is warm, 7.9 is cold. A hit 30 days ahead gives 2^1 = 2.0, so recency is
  // not capped at 1. Subtracting INT64_MIN from now would overflow, so the age has to saturate,
  // and recency becomes 0.
  const Case cases[] = {
      {30.0, now - 60 * kDay, SqlResidencyTier::hot, 0.25},
      {1.0, now - (7 * kDay - 3'600'000), SqlResidencyTier::hot, std::exp2(-(7.0 - 1.0 / 24) / 30)},
      {1.0, now - 604'800'001, SqlResidencyTier::cold, std::exp2(-(604'800'001.0 / kDay) / 30)},
      {8.0, now - 604'800'001, SqlResidencyTier::warm, std::exp2(-(604'800'001.0 / kDay) / 30)},
      {7.9, std::nullopt, SqlResidencyTier::cold, 0.0},
      {25.0, std::nullopt, SqlResidencyTier::hot, 0.0},
      {0.0, now + 30 * kDay, SqlResidencyTier::hot, 2.0},  // a hit in the future
      {0.0, INT64_MIN, SqlResidencyTier::cold, 0.0},       // saturating age
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_tier(c.score, c.last_hit, now), c.tier) << c.score;
    EXPECT_DOUBLE_EQ(activity_recency(c.last_hit, now), c.recency) << c.score;
  }
}

// Home index with three files, two repositories, a member and a pattern.
struct ScoredIndex {
  // Declared before `db`, which is opened inside it. Members are destroyed in reverse order, so
  // the connection closes before the directory goes.
  test_support::TempDir tmp;
  sql_index::Connection db = residency_test::home_index(tmp / "art");
  ScoredIndex() {
    // Files 1 and 2 get residency rows under repository 1 and file 3 gets none. The repository is
    // a member of two sets, so a score written to its members must reach two rows.
    residency_test::add_files(db, {{1, "src/a.ts"}, {2, "src/b.ts"}, {3, "src/c.ts"}});
    EXPECT_TRUE(db.exec("INSERT INTO repo_residency(repo_id, repo_key, path_prefix, corpus_role, tier) VALUES "
                        "(1, 'web', 'web/', 'workspace', 'cold');"
                        "INSERT INTO file_residency(file_id, repo_id, tier, materialization) VALUES "
                        "(1, 1, 'cold', 'path_only'), (2, 1, 'cold', 'path_only');"
                        "INSERT INTO index_sets(set_id, set_key) VALUES (1, 'a'), (2, 'b');"
                        "INSERT INTO repo_members(set_id, repo_id, member_key, root, role) VALUES "
                        "(1, 1, 'web', '/w', 'product'), (2, 1, 'web', '/w', 'product');"
                        "INSERT INTO code_patterns(pattern_id, pattern_key, pattern_kind, description) VALUES "
                        "(5, 'p', 'reuse', 'd')")
                    .ok());
  }
  // An event at a fixed time.
  void event(std::optional<std::int64_t> repo, std::optional<std::int64_t> file, std::optional<std::int64_t> pattern,
             double weight, std::optional<bool> success, std::int64_t at_ms) {
    // Written by SQL so that the test chooses at_ms. An unset success is stored as NULL, which is
    // different from a failure.
    auto r = db.execute(
        "INSERT INTO activity_events(actor_kind, repo_id, file_id, pattern_id, event_kind, weight, "
        "success, at_ms) VALUES ('agent', ?1, ?2, ?3, 'e', ?4, ?5, ?6)",
        repo, file, pattern, weight, success, at_ms);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Queries join several columns into one string, so a single comparison covers them all; an SQL
  // NULL reads as "NULL".
  std::string text(const std::string& sql) { return db.query_optional_text(sql)->value_or("NULL"); }
};

TEST(ActivityScores, MaterializesFilesRepositoriesMembersAndPatterns) {
  ScoredIndex x;
  std::int64_t now = current_ms_i64();
  // 60 days is far past the 7-day window, so file 2 can be raised only by its score.
  std::int64_t old = now - 60LL * 86'400'000;
  x.event(1, 1, std::nullopt, 2.5, true, now);
  x.event(1, 1, std::nullopt, 2.5, std::nullopt, now - 1000);
  // The weight counts in full in spite of its age: halved twice it would be 2.25, which is below
  // the warm limit of 8.
  x.event(std::nullopt, 2, std::nullopt, 9.0, false, old);  // warm by score, no repository
  x.event(std::nullopt, std::nullopt, 5, 1.0, true, now);
  x.event(std::nullopt, std::nullopt, 5, 1.0, false, now);
  x.event(std::nullopt, std::nullopt, 5, 1.0, std::nullopt, now);

  auto written = materialize_activity_scores(x.db, 1000);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->score_rows, 4u);  // two files, one repository, one pattern
  // Two files and one repository; a pattern has a score but no residency row.
  EXPECT_EQ(written->residency_rows, 3u);

  // 2.5 + 2.5 = 5.0 from two hits. The score is far below 25, so the tier is hot because of the
  // recent hits.
  EXPECT_EQ(x.text("SELECT tier || ' ' || activity_score || ' ' || hit_count FROM file_residency WHERE file_id = 1"),
            "hot 5.0 2");
  EXPECT_EQ(x.text("SELECT tier || ' ' || materialization FROM file_residency WHERE file_id = 2"),
            "warm path_only");  // the tier moves, the materialization stays
  // Only the event marked as a success adds to the success score, so the one with success unset
  // leaves it at 2.5, while the frequency counts both.
  EXPECT_EQ(x.text("SELECT agent_success_score || ' ' || frequency_score FROM activity_scores WHERE "
                   "subject_kind = 'file' AND subject_id = '1'"),
            "2.5 2.0");
  // The materialization here follows the tier: hot gives full_no_source and warm gives
  // structure_only, although file_residency still says path_only. A repository is stored under its
  // key "web", not its number.
  EXPECT_EQ(x.text("SELECT group_concat(subject_kind || ':' || subject_id || ':' || tier || ':' || materialization || "
                   "':' || source_state, ' ') FROM (SELECT * FROM residency_state ORDER BY subject_kind, subject_id)"),
            "file:1:hot:full_no_source:deferred file:2:warm:structure_only:deferred "
            "repo:web:hot:full_no_source:deferred");
  EXPECT_EQ(x.text("SELECT tier || ' ' || activity_score FROM repo_residency WHERE repo_id = 1"), "hot 5.0");
  // The repository's score is copied to its member row in each set.
  EXPECT_EQ(x.text("SELECT group_concat(active_score, ' ') FROM repo_members"), "5.0 5.0");
  // Three hits split into one success, one failure and one with no outcome, so successes and
  // failures need not add up to the hits.
  EXPECT_EQ(x.text("SELECT hit_count || ' ' || success_count || ' ' || failure_count || ' ' || activity_score FROM "
                   "pattern_activity WHERE pattern_id = 5"),
            "3 1 1 3.0");
  EXPECT_EQ(x.text("SELECT agent_success_score FROM activity_scores WHERE subject_kind = 'pattern'"), "1.0");

  // Running again changes no score and does not grow the hit count.
  ASSERT_TRUE(materialize_activity_scores(x.db, 1000).ok());
  EXPECT_EQ(x.text("SELECT activity_score || ' ' || hit_count FROM file_residency WHERE file_id = 1"), "5.0 2");
  EXPECT_EQ(x.text("SELECT hit_count FROM pattern_activity"), "3");
}

TEST(ActivityScores, LimitAppliesPerKindToTheMostRecentlyHit) {
  ScoredIndex x;
  std::int64_t now = current_ms_i64();
  x.event(std::nullopt, 1, std::nullopt, 1.0, std::nullopt, now - 3000);
  x.event(std::nullopt, 2, std::nullopt, 1.0, std::nullopt, now - 1000);
  x.event(std::nullopt, 3, std::nullopt, 1.0, std::nullopt, now - 2000);
  x.event(1, std::nullopt, std::nullopt, 1.0, std::nullopt, now);
  // With a limit of 1, file 2 wins as the latest of the three files. The repository's hit is newer
  // still but does not take the file's place, since each kind has its own limit.
  auto written = materialize_activity_scores(x.db, 1);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->score_rows, 2u);
  EXPECT_EQ(x.text("SELECT group_concat(subject_kind || ':' || subject_id, ' ') FROM activity_scores"),
            "file:2 repo:web");
}

TEST(ActivityScores, UnknownRepositoryIsScoredUnderItsIdText) {
  ScoredIndex x;
  // Repository 42 has no row, so its event can be inserted only with foreign keys off. Having no
  // key to use, the score is stored under the text of the id.
  ASSERT_TRUE(x.db.exec("PRAGMA foreign_keys = OFF").ok());
  x.event(42, std::nullopt, std::nullopt, 1.0, std::nullopt, current_ms_i64());
  ASSERT_TRUE(materialize_activity_scores(x.db, 10).ok());
  EXPECT_EQ(x.text("SELECT subject_id FROM activity_scores WHERE subject_kind = 'repo'"), "42");
}

TEST(ActivityScores, NonFiniteScoreIsWrittenAsOne) {
  ScoredIndex x;
  std::int64_t now = current_ms_i64();
  // Two weights of 1e308 add up to 2e308, above the largest double of about 1.8e308, so the sum is
  // infinite although each weight is finite.
  x.event(1, 1, std::nullopt, 1e308, true, now);
  x.event(1, 1, std::nullopt, 1e308, true, now);
  x.event(std::nullopt, std::nullopt, 5, 1e308, std::nullopt, now);
  x.event(std::nullopt, std::nullopt, 5, 1e308, std::nullopt, now);
  auto written = materialize_activity_scores(x.db, 10);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(x.text("SELECT activity_score FROM file_residency WHERE file_id = 1"), "1.0");
  EXPECT_EQ(x.text("SELECT activity_score FROM repo_residency WHERE repo_id = 1"), "1.0");
  // The success score overflows in the same way for the file and the repository and is replaced on
  // its own. The pattern's events have no outcome, so its success score is a plain 0.0 and stays
  // so.
  EXPECT_EQ(x.text("SELECT group_concat(activity_score || '/' || agent_success_score, ' ') FROM activity_scores"),
            "1.0/1.0 1.0/1.0 1.0/0.0");
  EXPECT_EQ(x.text("SELECT activity_score FROM pattern_activity"), "1.0");
}

TEST(ResidencyState, UpsertReplacesTheSubjectsRow) {
  ScoredIndex x;
  ASSERT_TRUE(upsert_residency_state(x.db, "repo", "web", SqlResidencyTier::cold, "path_only", "unavailable").ok());
  ASSERT_TRUE(upsert_residency_state(x.db, "repo", "web", SqlResidencyTier::warm, "symbols_only", "inline").ok());
  // One row is left and it holds the values of the second call, so kind and id together identify a
  // subject. No demotion reason is given, and the update time is filled in.
  EXPECT_EQ(x.text("SELECT COUNT(*) || ' ' || tier || ' ' || materialization || ' ' || source_state || ' ' || "
                   "(demotion_reason IS NULL) || ' ' || (updated_at_ms > 0) FROM residency_state"),
            "1 warm symbols_only inline 1 1");
  // An unknown materialization is refused; the other arguments were all accepted in the call
  // above.
  EXPECT_FALSE(upsert_residency_state(x.db, "repo", "web", SqlResidencyTier::warm, "everything", "inline").ok());
}

}  // namespace
}  // namespace residency
