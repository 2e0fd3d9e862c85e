// The status query, from the summary alone and verified against the
// database.
#include "query/status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graph/utilities.h"
#include "query/query_fixture.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using query::status_sql;
using query_fixture::digest;
using query_fixture::IndexFixture;
using Strings = std::vector<std::string>;

namespace {

// Runs the status query on a temporary index and compares the report, or its error, with fixed
// expectations. SetUp writes the small repository's index before each StatusTest body, which then
// changes the summary, the database or both and calls status_sql. The flag passed there decides
// the path: with false the answer comes from summary.json, with true the database is opened as
// well and supplies the counts and the epoch. The last fixture builds its tables by hand instead,
// to give the query schemas that differ from the usual one.
struct StatusTest : ::testing::Test {
  // Members are built in this order and destroyed in reverse: root needs dir.path, fx needs root,
  // and the directory must outlive the fixture working inside it.
  test_support::TempDir dir;
  fs::path root = dir.path / "art";
  IndexFixture fx{root};

  void SetUp() override { query_fixture::build_small_repo(fx); }
};

TEST_F(StatusTest, ReportsTheSummaryWithoutOpeningTheDatabase) {
  // Counts that differ from the database show where they came from.
  sql_index::CountReceipt stored{1, 2, 3, 4, {{"calls", 3}}};
  fx.write_summary({.warnings = {"max_files_reached:3"}, .counts = stored});
  // With the file gone, opening it would fail, so a report that still succeeds can only have used
  // the summary.
  fs::remove(root / "code-index.sqlite");
  auto report = status_sql(root, false);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->readiness_status, "ready");
  EXPECT_EQ(report->index_freshness, "fresh");
  EXPECT_EQ(report->source_epoch_hash, digest('e'));
  EXPECT_EQ(report->counts, stored);
  EXPECT_EQ(report->warnings, Strings{"max_files_reached:3"});
  // The summary cannot hold its own hash, so this one is taken from the file as it lies on disk
  // after the last write.
  EXPECT_EQ(report->artifact_hashes.summary, sql_index::artifacts::hash_file(root / "summary.json").value());
  EXPECT_EQ(report->artifact_hashes.snapshot, "not-written");
  // No database exists to hash by now, so this is the digest recorded in the summary.
  EXPECT_EQ(report->artifact_hashes.sqlite, digest('d'));
  // The whole text is compared, so key order and spelling are part of what callers may rely on.
  EXPECT_EQ(json::to_compact(query::to_json(*report)),
            R"({"op":"status","readinessStatus":"ready","indexFreshness":"fresh","sourceEpochHash":")" +
                digest('e') + R"(","artifactHashes":{"summary":")" + *report->artifact_hashes.summary +
                R"(","snapshot":"not-written","sqlite":")" + digest('d') +
                R"("},"counts":{"files":1,"nodes":2,"edges":3,"symbols":4,"edgesByKind":{"calls":3}},)"
                R"("sourceWrites":false,"warnings":["max_files_reached:3"]})");
}

TEST_F(StatusTest, OtherSummarySchemaVersionNeedsReindex) {
  // Version 5 differs from the 6 that verification accepts. It changes only the freshness:
  // readiness keeps its stored value and no warning is added.
  fx.rewrite_summary([](sql_index::SqlSummary& s) { s.sqlite_schema_version = 5; });
  auto report = status_sql(root, false);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->index_freshness, "needs_reindex");
  EXPECT_EQ(report->readiness_status, "ready");
  EXPECT_TRUE(report->warnings.empty());
}

TEST_F(StatusTest, VerificationReadsCountsFromTheDatabase) {
  // The empty receipt cannot be mistaken for the database's counts, while the warning shows that
  // the summary still contributes its own part to a verified report.
  fx.write_summary({.warnings = {"w"}, .counts = sql_index::CountReceipt{}});
  // The database digest is recorded after the summary is written, as the warnings are compared
  // exactly below.
  fx.record_database_digest();
  auto report = status_sql(root, true);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->warnings, Strings{"w"});
  EXPECT_EQ(report->counts.files, 4u);
  EXPECT_EQ(report->counts.nodes, 11u);
  EXPECT_EQ(report->counts.edges, 4u);
  EXPECT_EQ(report->counts.symbols, 7u);
  // The kinds add up to the edge total: 2 + 1 + 1 = 4.
  EXPECT_EQ(report->counts.edges_by_kind, (json::CountMap{{"calls", 2}, {"contains", 1}, {"imports", 1}}));
}

// A summary marked by a writer that committed a new graph and died before
// its own summary: the verified counts and the epoch named beside them are
// the stored graph's, still stale; unverified, both are the summary's.
TEST_F(StatusTest, VerificationNamesTheStoredEpochWhileTheSummaryLags) {
  fx.rewrite_summary([](sql_index::SqlSummary& s) {
    s.index_freshness = "stale";
    s.readiness_status = "stale";
  });
  // Only the database moves to the new epoch; the summary keeps digest('e'), which lets the two
  // calls below be told apart.
  fx.exec("UPDATE source_epochs SET source_epoch_hash = '" + digest('7') + "'");
  auto verified = status_sql(root, true);
  ASSERT_TRUE(verified.ok()) << verified.error().message;
  EXPECT_EQ(verified->source_epoch_hash, digest('7'));
  EXPECT_EQ(verified->index_freshness, "stale");
  auto plain = status_sql(root, false);
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(plain->source_epoch_hash, digest('e'));
}

TEST_F(StatusTest, StoredSchemaVersionParsing) {
  struct Case {
    std::string stored;
    bool mismatch;
  };
  // The text is read as an integer, so a plus sign or a leading zero is accepted, while spaces, a
  // fraction or a second sign are not. 4294967302 is 2^32 + 6 and would pass for 6 if it were cut
  // to 32 bits.
  const Case cases[] = {{"6", false}, {"+6", false}, {"06", false},  {"6 ", true},  {" 6", true},
                        {"6.0", true}, {"", true},   {"5", true},    {"+", true},   {"++6", true},
                        {"-6", true},  {"4294967302", true}};
  for (const auto& c : cases) {
    fx.metadata("sqliteSchemaVersion", c.stored);
    // Each pass changes the stored version, so the digest is recorded again before the exact
    // comparison of warnings.
    fx.record_database_digest();
    auto report = status_sql(root, true);
    ASSERT_TRUE(report.ok()) << c.stored << ": " << report.error().message;
    Strings expected;
    if (c.mismatch) expected.push_back("sqlite_schema_mismatch");
    EXPECT_EQ(report->warnings, expected) << "stored '" << c.stored << "'";
  }
}

TEST_F(StatusTest, NonTextSchemaVersionIsAnError) {
  // BLOB keeps its storage class under the column's TEXT affinity.
  fx.exec("UPDATE artifact_metadata SET value = x'36' WHERE key = 'sqliteSchemaVersion'");
  auto report = status_sql(root, true);
  ASSERT_FALSE(report.ok());
  // A value of the wrong type ends the query, whereas a text with the wrong version is only
  // reported as a warning.
  EXPECT_EQ(report.error().message, "sqlite error: Invalid column type Blob at index: 0, name: value");
}

TEST_F(StatusTest, MissingSchemaVersionRowIsAnError) {
  // An absent version is not treated as a mismatch: the lookup expects a row and its failure is
  // returned.
  fx.exec("DELETE FROM artifact_metadata WHERE key = 'sqliteSchemaVersion'");
  auto report = status_sql(root, true);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "sqlite error: Query returned no rows");
}

TEST_F(StatusTest, MissingDatabaseFailsOnlyWithVerification) {
  fs::remove(root / "code-index.sqlite");
  EXPECT_TRUE(status_sql(root, false).ok());
  auto verified = status_sql(root, true);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message, "sqlite error: unable to open database file");
  // SQLite creates a missing file when opened in its default mode, so this checks that a status
  // query leaves nothing behind.
  EXPECT_FALSE(fs::exists(root / "code-index.sqlite"));
}

TEST_F(StatusTest, KillSwitchIsNotConsulted) {
  setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  auto plain = status_sql(root, false);
  auto verified = status_sql(root, true);
  // The variable is cleared before the first expectation, so a failure cannot leave it set for
  // later tests in the same process.
  unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  EXPECT_TRUE(plain.ok());
  EXPECT_TRUE(verified.ok());
}

TEST(StatusErrors, MissingAndCorruptSummary) {
  test_support::TempDir dir;
  auto missing = status_sql(dir.path, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  // This is valid JSON but not an object, so it is the summary's shape that is refused.
  test_support::write_file(dir / "summary.json", "[]");
  auto corrupt = status_sql(dir.path, false);
  ASSERT_FALSE(corrupt.ok());
  // rfind with position 0 tests for a prefix; the detail that follows the path is left open.
  EXPECT_EQ(corrupt.error().message.rfind("invalid sql summary json at " + (dir.path / "summary.json").string(), 0),
            0u);
}

// Databases made by hand: a table named Edges instead of edges, and none.
struct HandMadeDatabase : ::testing::Test {
  test_support::TempDir dir;
  fs::path root = dir.path / "art";

  // The summary agrees with the database on its epoch and digest, so only
  // the tables made here differ from what a build writes.
  void make(const std::string& edges_table, bool metadata = true) {
    // This fixture lives in its own directory and only supplies a filled summary, which is changed
    // and written to root below.
    IndexFixture summary_only(dir.path / "summary");
    sql_index::SqlSummary summary = summary_only.write_summary({.warnings = {"from_summary"}});
    fs::create_directories(root);
    // One untyped column is enough for tables that are only counted, and they stay empty.
    std::string sql =
        "CREATE TABLE source_epochs(source_epoch_hash TEXT, repo_root_real_path TEXT, indexed_at_ms INTEGER);"
        "CREATE TABLE files(x); CREATE TABLE nodes(x); CREATE TABLE symbols(x);";
    if (metadata) {
      // The version '6.0' does not parse as an integer, so a verified report carries
      // sqlite_schema_mismatch.
      sql += "CREATE TABLE artifact_metadata(key TEXT, value TEXT);"
             "INSERT INTO artifact_metadata VALUES ('sqliteSchemaVersion', '6.0');";
    }
    // An empty name means no edges table; otherwise the table gets one row of kind calls.
    if (!edges_table.empty()) {
      sql += "CREATE TABLE " + edges_table + "(kind TEXT); INSERT INTO " + edges_table + " VALUES ('calls');";
    }
    {
      auto db = sql_index::Connection::open(root / "code-index.sqlite", sql_index::OpenMode::create);
      // A failed ASSERT returns from make alone, which is why make must return void.
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->exec(sql).ok());
      ASSERT_TRUE(db->execute("INSERT INTO source_epochs VALUES (?1, ?2, 0)", summary.source_epoch_hash,
                              summary.repo_root_real_path)
                      .ok());
    }  // closed: the file holds everything before it is hashed
    summary.artifacts.sqlite_hash = sql_index::artifacts::hash_file(root / "code-index.sqlite").value();
    // The summary is written last because it carries the hash of the finished database.
    ASSERT_TRUE(
        graph::write_json_atomically_with_durability(root / "summary.json", sql_index::to_json(summary), false).ok());
  }
};

TEST_F(HandMadeDatabase, TableNamesCompareExactly) {
  make("Edges");
  auto report = status_sql(root, true);
  ASSERT_TRUE(report.ok()) << report.error().message;
  // The warnings keep a fixed order: the summary's own, then the version, then the tables. The
  // check for required tables compares names letter by letter, so Edges does not count as edges.
  EXPECT_EQ(report->warnings, (Strings{"from_summary", "sqlite_schema_mismatch", "sqlite_required_tables_missing"}));
  // SQLite itself ignores letter case in table names, so the count still reads the one row in
  // Edges.
  EXPECT_EQ(report->counts.edges, 1u);
  EXPECT_EQ(report->counts.edges_by_kind, (json::CountMap{{"calls", 1}}));
}

TEST_F(HandMadeDatabase, NoEdgesTableFailsAtTheCounts) {
  make("");
  auto report = status_sql(root, true);
  ASSERT_FALSE(report.ok());
  // The counts cannot be read without the table, so the caller gets an error and not a report with
  // a warning about it.
  EXPECT_EQ(report.error().message, "sqlite error: no such table: edges");
}

TEST_F(HandMadeDatabase, NoMetadataTableFails) {
  make("edges", false);
  auto report = status_sql(root, true);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "sqlite error: no such table: artifact_metadata");
}

}  // namespace
