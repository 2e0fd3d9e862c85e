// `audit-paths` through the real binary: output form, files and errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;

namespace {

// With no rows on stdin the command must still succeed with a full report: one JSON line on stdout
// and three files in a folder it creates itself.
TEST(AuditPathsCommand, EmptyInputPrintsSortedReportAndWritesThreeFiles) {
  TempDir dir;
  auto out_dir = dir / "out";
  auto r = run_binary({"audit-paths", "--out-dir", out_dir.string()}, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  // The first newline must also be the last character, so the report is exactly one line. For the
  // output "{}\n" the size is 3 and find gives 2, which is 3 - 1.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  auto report = json::parse(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(report.ok());
  // Parsing, sorting the keys and printing compactly must give back the same bytes. An extra space
  // or a key out of order breaks this even when the values are right.
  EXPECT_EQ(json::to_compact(json::sorted_keys(*report)) + "\n", r.out);
  EXPECT_EQ(report->find("warnings")->size(), 3u);
  for (const char* name : {"family-role-service-path-audit.json", "service_connection_candidate_graph.json",
                           "family-role-service-path-audit.md"}) {
    EXPECT_TRUE(fs::is_regular_file(out_dir / name)) << name;
  }
  auto md = test_support::read_file(out_dir / "family-role-service-path-audit.md");
  // Guards the md[md.size() - 2] read below, which needs at least two characters.
  ASSERT_GE(md.size(), 2u);
  EXPECT_EQ(md.back(), '\n');
  // Together with the check above, this pins exactly one newline at the end of the Markdown file.
  EXPECT_NE(md[md.size() - 2], '\n');
  auto file_json = test_support::read_file(out_dir / "family-role-service-path-audit.json");
  ASSERT_FALSE(file_json.empty());
  // The JSON file ends without a newline, unlike the Markdown file and stdout.
  EXPECT_NE(file_json.back(), '\n');
}

TEST(AuditPathsCommand, ClassifiesPathsFromInputFile) {
  TempDir dir;
  // The first line is a header, so these three lines hold two paths.
  test_support::write_file(dir / "paths.tsv", "repo\tpath\nweb\tsrc/api/stripe/webhook.ts\nweb\tREADME.md\n");
  auto r = run_binary({"audit-paths", "--input", (dir / "paths.tsv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = json::parse(r.out);
  ASSERT_TRUE(report.ok());
  // README.md counts as well, so this is the number of data rows and not of rows that match a
  // service.
  EXPECT_EQ(*report->find("pathCount")->to_u64(), 2u);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(AuditPathsCommand, MissingDatabaseFailsWithoutCreatingIt) {
  TempDir dir;
  // Both the folder `nope` and the file in it are absent. Stdin is empty, so there is no path to
  // look up, yet the missing index must still fail the run.
  auto db = dir / "nope/code-index.sqlite";
  auto r = run_binary({"audit-paths", "--sqlite-path", db.string(), "--out-dir", (dir / "out").string()}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(db.string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(db));
  // A failed run must not leave an output folder behind either.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Each failure exits 1 with a message, prints no report and writes no file.
TEST(AuditPathsCommand, FailuresWriteNothing) {
  TempDir dir;
  // SQLite files begin with a fixed header string. A page of 'x' lacks it, so the file exists and
  // can be read but is no database.
  test_support::write_file(dir / "not-a-db.sqlite", std::string(4096, 'x'));
  // The args are appended to the shared command line, and message is a piece of text that stderr
  // must contain.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    const char* message;
  };
  // Byte 0xff cannot occur in UTF-8. The hex escape ends at the dot; a hex digit in that place
  // would be read as part of the escape.
  const std::vector<Case> cases = {
      {"non-UTF-8 input", {}, "repo\tsrc/\xff.ts\n", "UTF-8"},
      {"not a database", {"--sqlite-path", (dir / "not-a-db.sqlite").string()}, "r\tsrc/a.ts\n", "not-a-db.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases can share one folder name because none of them may create it.
    auto out_dir = dir / "out";
    std::vector<std::string> args = {"audit-paths", "--out-dir", out_dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_binary(args, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out_dir));
  }
  // The refused file must keep its bytes: a run that fails may not repair, replace or empty it.
  EXPECT_EQ(test_support::read_file(dir / "not-a-db.sqlite"), std::string(4096, 'x'));
}

TEST(AuditPathsCommand, DatabasePathThatIsADirectoryFails) {
  TempDir dir;
  fs::create_directories(dir / "db");
  auto r = run_binary({"audit-paths", "--sqlite-path", (dir / "db").string()}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The whole of stderr is compared, so a directory has to be recognized with its own message
  // before SQLite reports a general open error.
  EXPECT_EQ(r.err, "code index database is a directory: " + (dir / "db").string() + "\n");
}

TEST(AuditPathsCommand, MissingInputFileFails) {
  TempDir dir;
  auto r = run_binary({"audit-paths", "--input", (dir / "missing.tsv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Only the presence of a message is checked; its wording is left free.
  EXPECT_FALSE(r.err.empty());
}


// Two repositories through the binary, with a code index in WAL mode that
// another connection still holds open with committed rows only in its log.
TEST(AuditPathsCommand, TwoReposWithCodeIndex) {
  TempDir dir;
  test_support::write_file(dir / "paths.tsv",
                           "repo\tpath\n"
                           "shop\tapps/billing-api/src/routes/charge.ts\n"
                           "shop\tapps/billing-api/src/db/migrations/001_init.sql\n"
                           "shop\tapps/billing-api/.env.production\n"
                           "shop\tapps/billing-api/tests/charge.test.ts\n"
                           "ledger\tledger/util/postgres_retry.py\n"
                           "Ledger\tsrc/payments/Stripe.rs\n");
  const auto db = dir / "code-index.sqlite";
  // This connection has to live until the binary has run. Closing the last connection to a WAL
  // database folds the log into the main file, and the rows would no longer be only in the log.
  auto conn = sql_index::Connection::open(db, sql_index::OpenMode::create);
  ASSERT_TRUE(conn.ok());
  // Without automatic checkpoints the commits below stay in the log, so a reader that looks at the
  // main file alone would miss them.
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0").ok());
  ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(*conn, false).ok());
  // Foreign key checks are off, so rows may name parents that are not inserted. File 1 imports
  // file 4, and the test, file 3, imports file 1. The specifier '../lib/format' does not spell the
  // path of file 4, so that link rests on resolved_file_id.
  auto st = conn->exec(R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, parse_status, updated_at_ms,
  source_epoch_id, file_role, service_surface_hints_json) VALUES
  (1, 'apps/billing-api/src/routes/charge.ts', 'h', 1, '0', 'parsed', 0, 1, 'source', NULL),
  (3, 'apps/billing-api/tests/charge.test.ts', 'h', 1, '0', 'parsed', 0, 1, NULL, NULL),
  (4, 'packages/shared/format.ts', 'h', 1, '0', 'parsed', 0, 1, 'source', '[]');
INSERT INTO import_refs(import_id, file_id, module_specifier, is_type_only, resolved_file_id, source_line) VALUES
  (1, 1, '../lib/format', 0, 4, 1), (2, 3, '../src/routes/charge', 0, 1, 1);
)sql");
  ASSERT_TRUE(st.ok()) << st.error().message;

  auto r = run_binary({"audit-paths", "--input", (dir / "paths.tsv").string(), "--sqlite-path", db.string(),
                       "--out-dir", (dir / "out").string(), "--label", "two repos"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto printed = json::parse(r.out);
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(json::to_compact(*printed) + "\n", r.out);
  EXPECT_EQ(*printed->find("label"), json::Value("two repos"));
  // Repository names are case-sensitive: shop, ledger and Ledger make 3. Their 4 + 1 + 1 rows give
  // the path count of 6.
  EXPECT_EQ(printed->find("repoCount")->to_u64(), 3u);
  EXPECT_EQ(printed->find("pathCount")->to_u64(), 6u);
  EXPECT_EQ(printed->find("serviceSignalPathCount")->to_u64(), 6u);
  // charge.ts is a path of the paymentProvider and api candidates: both see
  // the import to format.ts and the test that imports charge.ts.
  EXPECT_EQ(printed->find("graphBackedServiceCandidateCount")->to_u64(), 2u);
  EXPECT_EQ(printed->find("testGraphBackedServiceCandidateCount")->to_u64(), 2u);
  const auto& first = printed->find("serviceCandidates")->items().at(0);
  // shop:paymentProvider:paymentProvider has 3 paths (charge.ts, 001_init.sql, .env.production).
  EXPECT_EQ(*first.find("candidateId"), json::Value("service_candidate_2fae3f5782818151"));
  // The candidate is taken by position, so these checks also pin the order in which candidates are
  // listed.
  EXPECT_EQ(first.find("pathCount")->to_u64(), 3u);
  EXPECT_EQ(*first.find("confidence"), json::Value("test_graph_backed"));
  const auto& typed = printed->find("serviceConnectionCandidates")->items().at(0);
  EXPECT_EQ(*typed.find("evidenceTier"), json::Value("mixed_backed"));
  // 0.5 has an exact binary form, so comparing with EXPECT_EQ is sound here.
  EXPECT_EQ(typed.find("confidence")->to_f64(), 0.5);

  // The files hold the same values as the printed report, in declared order.
  auto file_report = json::parse(test_support::read_file(dir / "out/family-role-service-path-audit.json"));
  ASSERT_TRUE(file_report.ok());
  // Sorting the file's keys first means that key order may differ between the file and stdout, but
  // no value may.
  EXPECT_EQ(json::sorted_keys(*file_report), *printed);
  // In sorted order graphBackedServiceCandidateCount would come before kind, so kind in front
  // shows that the file was not sorted.
  EXPECT_EQ(file_report->members().front().first, "kind");
  const std::string graph_text = test_support::read_file(dir / "out/service_connection_candidate_graph.json");
  auto graph = json::parse(graph_text);
  ASSERT_TRUE(graph.ok());
  EXPECT_EQ(json::sorted_keys(*graph), *printed->find("serviceConnectionGraph"));
  // rfind with position 0 can match only at the start of the text, which makes this a prefix test.
  // It pins the two-space indent and the order of the first keys.
  EXPECT_EQ(graph_text.rfind("{\n  \"schemaVersion\": 1,\n  \"reportKind\": \"service_connection_candidate_graph\",\n"
                             "  \"nodes\": [\n    {\n      \"nodeId\": \"datastore:",
                             0),
            0u)
      << graph_text.substr(0, 300);
  // The comma ends the number, so the 0.2 searched for below cannot match a longer value such as
  // 0.25.
  EXPECT_NE(graph_text.find("\"confidence\": 0.5,"), std::string::npos);
  EXPECT_NE(graph_text.find("\"confidence\": 0.2,"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir / "out/family-role-service-path-audit.md"));
}
}  // namespace
