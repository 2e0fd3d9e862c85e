/*
 * Checks that recording an activity event also writes a matching residency event, and that a
 * residency pass fills in missing rows of an existing index. The tests needing an index build one
 * with `fresh_index` in a temporary directory, run the code under test and read the tables back
 * with SQL. `record_activity_event` works on the connection it is handed, while `residency_sql`
 * takes the directory, so the test's own connection is closed before the pass runs. The last tests
 * cover a pass that must fail and leave no directory behind.
 */
#include "workspace/residency_activity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

sql_index::Connection fresh_index(const fs::path& root) {
  // The directory has to exist first, since SQLite creates a database file but not its parent
  // directories.
  fs::create_directories(root);
  auto c = sql_index::Connection::open(root / "code-index.sqlite", sql_index::OpenMode::create);
  // The fatal ASSERT macros work only in functions returning void, so this helper uses EXPECT.
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c->exec("PRAGMA synchronous = OFF").ok());  // test speed only
  EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*c, false).ok());
  // With enforcement off, events can name repository 3 and pattern 5 although no such rows were
  // inserted.
  EXPECT_TRUE(c->exec("PRAGMA foreign_keys = OFF").ok());
  return std::move(c).value();
}

// The defaulted comparison covers all four fields, so one EXPECT_EQ checks a whole row. The
// optional fields keep SQL NULL apart from empty text.
struct MirrorRow {
  std::string subject_type;
  std::int64_t subject_id = 0;
  std::optional<std::string> request_id;
  std::optional<std::string> details;
  bool operator==(const MirrorRow&) const = default;
};

// The highest event id is the newest row, so call this right after the event under test. At least
// one mirror row must exist, as the columns are read from the row that `step` reached.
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
  // The mirror has room for one subject: a node wins over its file, and a file or a pattern wins
  // over the repository. An event without ids still gets a subject, repository 0.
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
    // The task id of the event turns up as the request id of its mirror row.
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
  EXPECT_EQ(status.error().message.rfind("sqlite error: ", 0), 0u) << status.error().message;
  // The rejected event must not leave a mirror row behind without its partner.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM residency_events"), 0);
}

TEST(ResidencySql, OpensAppliesSchemaAndRunsOnePass) {
  test_support::TempDir tmp;
  {
    // The block closes this connection before the pass opens the same index.
    auto db = fresh_index(tmp / "art");
    // Neither file gets a residency row here, which is what the pass has to make up for. The
    // second path lies under "external-repos" and is the one counted as external.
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
  EXPECT_EQ(report->external_files, 1u);
  // Report mode enforces no policy but still adds the missing rows, one for each file. The second
  // pass therefore finds none to add.
  EXPECT_EQ(report->rows_backfilled, 2u);
  EXPECT_EQ(report->warnings, std::vector<std::string>{"report_only_no_residency_policy_enforced"});
  auto again = residency_sql(tmp / "art", options, SqlResidencyTrigger::startup);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->rows_backfilled, 0u);
}

TEST(ResidencySql, KillSwitchFailsBeforeOpening) {
  test_support::TempDir tmp;
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  // The variable belongs to the whole process. It is cleared right after the call and before the
  // ASSERT, because a failing ASSERT leaves the test and would keep the switch on for later tests.
  auto report = residency_sql(tmp / "art", {}, SqlResidencyTrigger::startup);
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  EXPECT_FALSE(fs::exists(tmp / "art"));
}

// The pass expects an index directory that is already there. A mistyped path must end in an error,
// not in a new empty index.
TEST(ResidencySql, MissingArtifactDirectoryIsAnErrorNotCreated) {
  test_support::TempDir tmp;
  auto report = residency_sql(tmp / "none", {}, SqlResidencyTrigger::startup);
  ASSERT_FALSE(report.ok());
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

}  // namespace
}  // namespace workspace
