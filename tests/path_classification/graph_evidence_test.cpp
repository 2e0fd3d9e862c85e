/*
 * Checks how GraphEvidenceIndex turns a SQLite code index into evidence records about candidate
 * paths. The database tests write a small file through exec, close it, and hand its path to load,
 * which yields a map of files and one list of edges. Queries then go through
 * evidence_for_candidate with candidate paths and a token, and the expected records follow the
 * order of the loaded edges. The failure cases look at the error kind and message and at what is
 * left on disk. One test runs audit_paths_tsv with such an index, and another fills the index by
 * hand, without a database.
 */
#include "path_classification/graph_evidence.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "path_classification/path_audit.h"
#include "test_support.h"

namespace pa = path_classification::path_audit;
namespace fs = std::filesystem;

namespace {

// The index-store columns the evidence reader touches (plus a few others).
constexpr const char* kSchema = R"sql(
CREATE TABLE files (
  file_id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, content_hash TEXT NOT NULL DEFAULT '',
  language TEXT, file_role TEXT, member_role TEXT, review_family TEXT, surface_bucket TEXT,
  service_surface_hints_json TEXT, classification_policy_version TEXT, classification_reason_codes_json TEXT);
CREATE TABLE nodes (
  node_id INTEGER PRIMARY KEY, stable_key TEXT NOT NULL UNIQUE, kind TEXT NOT NULL,
  file_id INTEGER REFERENCES files(file_id) ON DELETE CASCADE, display_name TEXT NOT NULL);
CREATE TABLE edges (
  edge_id INTEGER PRIMARY KEY, stable_key TEXT NOT NULL UNIQUE, from_node_id INTEGER NOT NULL,
  to_node_id INTEGER NOT NULL, kind TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 1.0,
  source TEXT NOT NULL DEFAULT 'test', source_file_id INTEGER, created_at_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE import_refs (
  import_id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, source_node_id INTEGER,
  module_specifier TEXT NOT NULL, imported_name TEXT, local_name TEXT, is_type_only INTEGER NOT NULL DEFAULT 0,
  resolved_file_id INTEGER, resolved_node_id INTEGER, source_line INTEGER NOT NULL DEFAULT 1);
)sql";

// Runs a whole SQL script on its own connection; sqlite3_open creates the file when it is missing.
// A failing ASSERT in here returns from this helper alone, so the test is marked as failed but its
// body carries on.
void exec(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // EXPECT rather than ASSERT, because returning at this point would skip the free and the close
  // below. The err pointer stays null on success, and sqlite3_free accepts null.
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  // The connection is closed before the caller loads the file, so the reader meets a finished
  // database without an open writer.
  sqlite3_close(db);
}

// Files: 1 src/billing/stripe_client.ts (hints stored "[]": classifier's),
// 2 src/lib/helper.ts (stored role, no hints), 3 tests/billing.test.ts,
// 4 src/db/orders.ts (stored hints), 5 src/util/firebase_fmt.ts, 6 src/util/plain.ts.
constexpr const char* kData = R"sql(
INSERT INTO files(file_id, path, file_role, service_surface_hints_json) VALUES
  (1, 'src/billing/stripe_client.ts', 'source', '[]'),
  (2, 'src/lib/helper.ts', 'source', 'not json'),
  (3, 'tests/billing.test.ts', NULL, NULL),
  (4, 'src/db/orders.ts', '', '["datastore"]'),
  (5, 'src/util/firebase_fmt.ts', 'source', NULL),
  (6, 'src/util/plain.ts', 'source', '[]');
INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES
  (11, 'n1a', 'function', 1, 'charge'), (12, 'n1b', 'function', 1, 'refund'),
  (13, 'n3', 'function', 3, 'test'), (14, 'n4', 'function', 4, 'save'),
  (15, 'n5', 'function', 5, 'fmt'), (16, 'n6', 'function', 6, 'plain'),
  (17, 'orphan', 'function', NULL, 'x');
INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind) VALUES
  (1, 'e1', 13, 11, 'calls'),
  (2, 'e2', 11, 14, 'calls'),
  (3, 'e3', 11, 15, 'calls'),
  (4, 'e4', 12, 15, 'calls'),
  (5, 'e5', 11, 15, 'references'),
  (6, 'e6', 11, 16, 'calls'),
  (7, 'e7', 11, 12, 'calls'),
  (8, 'e8', 11, 17, 'calls');
INSERT INTO import_refs(import_id, file_id, module_specifier, resolved_file_id) VALUES
  (1, 1, './helper', 2),
  (2, 1, 'stripe', NULL),
  (3, 1, './gone', 99);
)sql";

// Schema and rows run as one script, so the tables exist before the inserts. Import row 3 can name
// file 99, which has no row, because resolved_file_id is declared without a foreign key.
fs::path make_index(const test_support::TempDir& tmp) {
  auto path = tmp / "code-index.sqlite";
  exec(path, std::string(kSchema) + kData);
  return path;
}

// Traces kData through load. Of three imports, row 2 has no resolved file and row 3 names file 99,
// which leaves one. Of eight edges, e7 stays inside file 1 and e8 ends at a node without a file,
// which leaves six.
TEST(GraphEvidence, LoadsFilesAndEdges) {
  test_support::TempDir tmp;
  auto loaded = pa::GraphEvidenceIndex::load(make_index(tmp));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const auto& index = *loaded;
  ASSERT_EQ(index.files.size(), 6u);
  EXPECT_EQ(index.files.at("tests/billing.test.ts").file_role, "test");  // NULL role: classifier's
  EXPECT_EQ(index.files.at("src/db/orders.ts").service_surface_hints, (std::vector<std::string>{"datastore"}));
  // The role of this file is stored and its hints are an empty array, so the two columns fall back
  // to the classifier independently of each other.
  EXPECT_EQ(index.files.at("src/billing/stripe_client.ts").service_surface_hints,
            (std::vector<std::string>{"paymentProvider"}));  // "[]": classifier's
  // The stored text "not json" does not fail the load. It counts as no stored hints, and the
  // classifier finds none for this path.
  EXPECT_TRUE(index.files.at("src/lib/helper.ts").service_surface_hints.empty());
  // One resolved import first, then the six cross-file code edges with both ends in a file.
  ASSERT_EQ(index.edges.size(), 7u);
  // Imports are loaded ahead of code edges, and query results keep this order. The detail of an
  // import is its module specifier, while that of a code edge is the edge kind, such as "calls".
  EXPECT_EQ(index.edges[0].evidence_kind, "import_graph");
  EXPECT_EQ(index.edges[0].detail, "./helper");
  EXPECT_EQ(index.edges[1].evidence_kind, "code_graph");
}

// A loaded edge is either an import or a code edge; the query gives it its final kind by looking
// at the neighbour, the end that is not a candidate path. A test role makes it test_graph, service
// hints make it service_neighbor_graph, and otherwise it keeps its own kind. Just code_graph
// records need the token in the neighbour path, so the edge to src/util/plain.ts drops out, while
// "Firebase" matches firebase_fmt.ts whatever its case.
TEST(GraphEvidence, KindsPrecedenceTokenFilterAndDedup) {
  test_support::TempDir tmp;
  auto index = *pa::GraphEvidenceIndex::load(make_index(tmp));
  auto ev = index.evidence_for_candidate({"src/billing/stripe_client.ts"}, "Firebase");
  std::vector<std::string> got;
  // Records become plain strings, so one comparison covers kind, ends, detail and order.
  for (const auto& e : ev) got.push_back(e.evidence_kind + " " + e.source_path + " -> " + e.target_path + " " + e.detail);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "import_graph src/billing/stripe_client.ts -> src/lib/helper.ts ./helper",
                     "test_graph tests/billing.test.ts -> src/billing/stripe_client.ts calls",
                     "service_neighbor_graph src/billing/stripe_client.ts -> src/db/orders.ts calls",
                     // Two node edges of one kind give one record; another kind gives another.
                     "code_graph src/billing/stripe_client.ts -> src/util/firebase_fmt.ts calls",
                     "code_graph src/billing/stripe_client.ts -> src/util/firebase_fmt.ts references",
                 }));
  // The first code is shared by the graph records, and the second repeats the record's evidence
  // kind.
  EXPECT_EQ(ev[0].reason_codes, (std::vector<std::string>{"sql_graph_edge", "import_graph"}));

  // A generic token drops code edges but keeps the other kinds.
  auto generic = index.evidence_for_candidate({"src/billing/stripe_client.ts"}, "API");
  // The five records above lose their two code_graph ones, which leaves three.
  EXPECT_EQ(generic.size(), 3u);

  // Both ends among the paths: the target is the neighbour.
  auto both = index.evidence_for_candidate({"tests/billing.test.ts", "src/billing/stripe_client.ts"}, "zzz");
  // The token "zzz" is in none of the paths, yet records remain, since imports, tests and service
  // neighbours skip the token filter.
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both[0].evidence_kind, "import_graph");
  EXPECT_EQ(both[1].evidence_kind, "service_neighbor_graph");  // neighbour stripe_client has hints

  // Without candidate paths no edge has an end to match, so the result is empty even though the
  // token occurs in indexed paths.
  EXPECT_TRUE(index.evidence_for_candidate({}, "stripe").empty());
}

// The per-path edge lists give exactly what a scan of every edge gives.
TEST(GraphEvidence, PathLookupMatchesFullScan) {
  test_support::TempDir tmp;
  auto indexed = *pa::GraphEvidenceIndex::load(make_index(tmp));
  // Guards the comparison: with empty lists both copies would take the scanning route, and their
  // agreement would show nothing.
  ASSERT_FALSE(indexed.edges_by_path.empty());
  auto scanned = indexed;
  // Emptying the lists makes this copy walk its whole edge list, which gives the reference result.
  scanned.edges_by_path.clear();
  // The second lookup repeats a path and names two files joined by edges, so the same edge is
  // reached through several lists. It must still come out once and in edge order. The last lookup
  // names a path the index does not hold.
  const std::vector<std::pair<std::vector<std::string>, std::string>> lookups = {
      {{"src/billing/stripe_client.ts"}, "firebase"},
      {{"src/util/firebase_fmt.ts", "src/billing/stripe_client.ts", "src/util/firebase_fmt.ts"}, "stripe"},
      {{"tests/billing.test.ts", "src/db/orders.ts"}, "zzz"},
      {{"src/lib/helper.ts"}, "api"},
      {{"not/indexed.ts"}, "stripe"},
  };
  auto text = [](const std::vector<pa::ServiceGraphEvidence>& ev) {
    std::string out;
    for (const auto& e : ev) out += e.evidence_kind + " " + e.source_path + " " + e.target_path + " " + e.detail + "\n";
    return out;
  };
  for (const auto& [paths, token] : lookups)
    EXPECT_EQ(text(indexed.evidence_for_candidate(paths, token)), text(scanned.evidence_for_candidate(paths, token)))
        << paths[0] << " " << token;
}

// Edges 2 to 39 give 38 test files calling one hub, and the query stops after 20 records. Counting
// from t2, the twentieth is t21.
TEST(GraphEvidence, CapsAtTwentyInEdgeOrder) {
  test_support::TempDir tmp;
  auto path = tmp / "many.sqlite";
  std::string sql = kSchema;
  sql += "INSERT INTO files(file_id, path) VALUES (1, 'src/hub.ts');\n";
  sql += "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (1, 'hub', 'f', 1, 'hub');\n";
  // File, node and edge share the number i, so edge order is numeric order. Sorting by path text
  // would put t10 before t2 and change the first record.
  for (int i = 2; i < 40; ++i) {
    sql += "INSERT INTO files(file_id, path) VALUES (" + std::to_string(i) + ", 'tests/t" + std::to_string(i) +
           ".test.ts');\n";
    sql += "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (" + std::to_string(i) +
           ", 'n" + std::to_string(i) + "', 'f', " + std::to_string(i) + ", 't');\n";
    sql += "INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind) VALUES (" + std::to_string(i) +
           ", 'e" + std::to_string(i) + "', " + std::to_string(i) + ", 1, 'calls');\n";
  }
  exec(path, sql);
  auto index = *pa::GraphEvidenceIndex::load(path);
  auto ev = index.evidence_for_candidate({"src/hub.ts"}, "hub");
  ASSERT_EQ(ev.size(), 20u);
  EXPECT_EQ(ev.front().source_path, "tests/t2.test.ts");
  EXPECT_EQ(ev.back().source_path, "tests/t21.test.ts");
}

// Absent tables or columns are no error; the index holds whatever can still be read. Without a
// files table there is no path to attach anything to, so files and edges both stay empty.
TEST(GraphEvidence, MissingTablesAndColumnsShrinkTheIndex) {
  test_support::TempDir tmp;
  auto no_files = tmp / "no_files.sqlite";
  exec(no_files,
       "CREATE TABLE nodes(node_id INTEGER PRIMARY KEY, file_id INTEGER);"
       "CREATE TABLE edges(from_node_id INTEGER, to_node_id INTEGER, kind TEXT);"
       "CREATE TABLE import_refs(file_id INTEGER, module_specifier TEXT, resolved_file_id INTEGER);");
  auto a = pa::GraphEvidenceIndex::load(no_files);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->files.empty());
  EXPECT_TRUE(a->edges.empty());

  // This layout has neither role nor hint columns, so both values come from the classifier. The
  // import table has no resolved_file_id, so its row cannot name a target file.
  auto old = tmp / "old.sqlite";
  exec(old,
       "CREATE TABLE files(file_id INTEGER PRIMARY KEY, path TEXT);"
       "CREATE TABLE nodes(node_id INTEGER PRIMARY KEY, file_id INTEGER);"
       "CREATE TABLE edges(from_node_id INTEGER, to_node_id INTEGER, kind TEXT);"
       "CREATE TABLE import_refs(file_id INTEGER, module_specifier TEXT);"
       "INSERT INTO files VALUES (1, 'src/a.ts'), (2, 'src/routes/b.ts');"
       "INSERT INTO nodes VALUES (1, 1), (2, 2);"
       "INSERT INTO edges VALUES (1, 2, 'calls');"
       "INSERT INTO import_refs VALUES (1, './b');");
  auto b = pa::GraphEvidenceIndex::load(old);
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->files.at("src/a.ts").file_role, "source");
  EXPECT_EQ(b->files.at("src/routes/b.ts").service_surface_hints, (std::vector<std::string>{"api"}));
  // The import is gone, and the code edge from node 1 to node 2 remains because each node belongs
  // to a different file.
  ASSERT_EQ(b->edges.size(), 1u);
  EXPECT_EQ(b->edges[0].evidence_kind, "code_graph");
}

// Opening for reading must not have the side effect of creating a database. The path also lies in
// a directory that does not exist, so both the file and its parent are checked afterwards.
TEST(GraphEvidence, MissingPathFailsAndCreatesNothing) {
  test_support::TempDir tmp;
  auto missing = tmp / "sub" / "code-index.sqlite";
  auto r = pa::GraphEvidenceIndex::load(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::not_found);
  EXPECT_NE(r.error().message.find(missing.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(tmp / "sub"));
}

// A stored value is used when it is a JSON array of strings with nothing after it. The paths lie
// under src/routes, which the classifier maps to "api", so a fallback is visible in the result.
// File 4 shows the stored list winning: it gives queue and cache instead.
TEST(GraphEvidence, StoredHintsThatAreNotAStringArrayFallBack) {
  test_support::TempDir tmp;
  auto path = tmp / "hints.sqlite";
  exec(path, std::string(kSchema) +
                 "INSERT INTO files(file_id, path, file_role, service_surface_hints_json) VALUES"
                 " (1, 'src/routes/a.ts', 'source', '[1]'),"
                 " (2, 'src/routes/b.ts', 'source', '{\"api\": 1}'),"
                 " (3, 'src/routes/c.ts', 'source', 'null'),"
                 " (4, 'src/routes/d.ts', 'source', '[\"queue\", \"cache\"]'),"
                 " (5, 'src/routes/e.ts', 'source', '[\"x\"] trailing');");
  auto index = pa::GraphEvidenceIndex::load(path);
  ASSERT_TRUE(index.ok()) << index.error().message;
  const std::vector<std::string> api{"api"};
  EXPECT_EQ(index->files.at("src/routes/a.ts").service_surface_hints, api);
  EXPECT_EQ(index->files.at("src/routes/b.ts").service_surface_hints, api);
  EXPECT_EQ(index->files.at("src/routes/c.ts").service_surface_hints, api);
  EXPECT_EQ(index->files.at("src/routes/d.ts").service_surface_hints, (std::vector<std::string>{"queue", "cache"}));
  EXPECT_EQ(index->files.at("src/routes/e.ts").service_surface_hints, api);
}

// A value that cannot be read as text fails the whole load.
TEST(GraphEvidence, UnreadableRowValuesFailTheLoad) {
  // Two cases rebuild a table to get the bad value in. A TEXT column would turn 42 into the string
  // '42', so path is declared without a type; module_specifier is NOT NULL in kSchema. The null
  // specifier row resolves to file 2, so it is not skipped as an unresolved import. The byte ff
  // cannot occur in UTF-8, and CAST stores it unchecked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"integer path",
       "DROP TABLE files; CREATE TABLE files(file_id INTEGER PRIMARY KEY, path); INSERT INTO files VALUES (1, 42);"},
      {"non-UTF-8 path", "INSERT INTO files(file_id, path) VALUES (1, CAST(X'7372632fff2e7473' AS TEXT));"},
      {"blob role", "INSERT INTO files(file_id, path, file_role) VALUES (1, 'src/a.ts', X'00');"},
      {"null module specifier",
       "DROP TABLE import_refs;"
       "CREATE TABLE import_refs(file_id INTEGER, module_specifier TEXT, resolved_file_id INTEGER);"
       "INSERT INTO files(file_id, path) VALUES (1, 'src/a.ts'), (2, 'src/b.ts');"
       "INSERT INTO import_refs VALUES (1, NULL, 2);"},
  };
  for (const auto& [label, sql] : cases) {
    SCOPED_TRACE(label);
    test_support::TempDir tmp;
    auto path = tmp / "bad.sqlite";
    exec(path, std::string(kSchema) + sql);
    auto r = pa::GraphEvidenceIndex::load(path);
    // ASSERT leaves the whole test, so the first case that loads by mistake also hides the results
    // of the cases after it.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, support::ErrorKind::other);
    EXPECT_NE(r.error().message.find("bad.sqlite"), std::string::npos) << r.error().message;
  }
}

TEST(GraphEvidence, ReadingLeavesTheDatabaseUnchanged) {
  test_support::TempDir tmp;
  auto path = make_index(tmp);
  // The raw bytes are compared, so even a change to the SQLite header would show, not just a
  // changed row.
  const std::string before = test_support::read_file(path);
  ASSERT_TRUE(pa::GraphEvidenceIndex::load(path).ok());
  EXPECT_EQ(test_support::read_file(path), before);
  // The explicit length 3 keeps the zero byte inside the path; built from a plain literal, the
  // string would end after "a". The load reports kind other here, not not_found.
  auto nul = pa::GraphEvidenceIndex::load(fs::path(std::string("a\0b", 3)));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, support::ErrorKind::other);
}

TEST(GraphEvidence, NotADatabaseFails) {
  test_support::TempDir tmp;
  auto bogus = tmp / "bogus.sqlite";
  // The content has to be non-empty, because SQLite accepts a file of zero bytes as an empty
  // database. These bytes lack the SQLite file header, which is noticed once the file is read.
  test_support::write_file(bogus, std::string(4096, 'x'));
  auto r = pa::GraphEvidenceIndex::load(bogus);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::other);
  EXPECT_NE(r.error().message.find("bogus.sqlite"), std::string::npos);
  EXPECT_NE(r.error().message.find("not a database"), std::string::npos);
  EXPECT_EQ(test_support::read_file(bogus), std::string(4096, 'x'));
}

// Follows the index through the whole command. Of the two input paths, src/util/misc.ts yields no
// candidate, so one is left. Its evidence holds a test_graph record, which is enough for the label
// test_graph_backed and for the second reason code about tests.
TEST(GraphEvidence, AuditUsesTheIndex) {
  test_support::TempDir tmp;
  pa::AuditPathsCommand cmd;
  cmd.sqlite_path = make_index(tmp);
  cmd.out_dir = tmp / "out";
  std::istringstream in("app\tsrc/billing/stripe_client.ts\napp\tsrc/util/misc.ts\n");
  auto r = pa::audit_paths_tsv(cmd, in);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->service_candidates.size(), 1u);
  const auto& c = r->service_candidates[0];
  EXPECT_EQ(c.service_token, "stripe");
  EXPECT_EQ(c.confidence, "test_graph_backed");
  // Import, test and neighbour records; code edges to paths without "stripe" drop out.
  EXPECT_EQ(c.graph_evidence_count, 3u);
  EXPECT_EQ(c.reason_codes, (std::vector<std::string>{"report_only", "deterministic_path_classification",
                                                      "sql_graph_evidence", "sql_test_graph_evidence"}));
  EXPECT_EQ(r->graph_backed_service_candidate_count, 1u);
  EXPECT_EQ(r->test_graph_backed_service_candidate_count, 1u);
  ASSERT_EQ(r->service_connection_candidates.size(), 1u);
  EXPECT_EQ(path_classification::service_connection_candidates::name(
                r->service_connection_candidates[0].evidence_tier),
            "mixed_backed");
  EXPECT_EQ(r->service_connection_candidates[0].confidence, 0.5);

  // A missing index fails the whole command before any file is written.
  cmd.sqlite_path = tmp / "nope.sqlite";
  // A fresh directory name is needed, because the first run has already created "out" and its
  // existence would prove nothing.
  cmd.out_dir = tmp / "out2";
  std::istringstream in2("app\tsrc/billing/stripe_client.ts\n");
  auto failed = pa::audit_paths_tsv(cmd, in2);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("nope.sqlite"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "out2"));
  EXPECT_FALSE(fs::exists(tmp / "nope.sqlite"));
}


// Evidence kinds from an index built in memory: stored roles and hints are
// taken as they are (exact "test", any non-empty hint list).
TEST(GraphEvidence, NeighbourPrecedenceTable) {
  // With no database involved, the roles and hints are exactly those given here, and the
  // classifier has no say. The list edges_by_path is left empty at first so that both lookup
  // routes can be tried below.
  pa::GraphEvidenceIndex index;
  index.files = {
      {"src/a.ts", {"source", {}}},
      {"src/looks_like_test.ts", {"test", {}}},       // stored role wins over the path
      {"tests/upper.test.ts", {"Test", {}}},          // not exactly "test"
      {"src/hinted.ts", {"source", {"notAHintName"}}},
      {"src/plain_stripe.ts", {"source", {}}},
  };
  // The fields are source, target, detail and kind. The list includes an edge from a file to
  // itself and one to a path that has no entry in files.
  index.edges = {
      {"src/a.ts", "src/looks_like_test.ts", "./t", "import_graph"},
      {"src/a.ts", "tests/upper.test.ts", "calls", "code_graph"},
      {"src/a.ts", "src/hinted.ts", "calls", "code_graph"},
      {"src/a.ts", "src/a.ts", "./self", "import_graph"},
      {"src/plain_stripe.ts", "src/a.ts", "calls", "code_graph"},
      {"src/a.ts", "src/not_in_files.ts", "uses", "code_graph"},
      {"src/looks_like_test.ts", "src/a.ts", "../a", "import_graph"},
  };
  struct Case {
    std::vector<std::string> paths;
    std::string token;
    std::vector<std::string> want;  // "kind target detail"
  };
  // With "STRIPE", the edge to upper.test.ts drops out: "Test" is not "test", so it stays
  // code_graph and its path lacks the token. The edge from plain_stripe.ts passes, because the
  // neighbour is then the source end, though the record still prints src/a.ts as target. An
  // unindexed neighbour has neither role nor hints, so it stays code_graph and appears for the
  // empty token.
  const std::vector<Case> cases = {
      {{"src/a.ts"},
       "STRIPE",
       {"test_graph src/looks_like_test.ts ./t", "service_neighbor_graph src/hinted.ts calls",
        "import_graph src/a.ts ./self", "code_graph src/a.ts calls", "test_graph src/a.ts ../a"}},
      // An empty token is contained in every neighbour path.
      {{"src/a.ts"},
       "",
       {"test_graph src/looks_like_test.ts ./t", "code_graph tests/upper.test.ts calls",
        "service_neighbor_graph src/hinted.ts calls", "import_graph src/a.ts ./self", "code_graph src/a.ts calls",
        "code_graph src/not_in_files.ts uses", "test_graph src/a.ts ../a"}},
      {{"src/a.ts"},
       "Runtime",
       {"test_graph src/looks_like_test.ts ./t", "service_neighbor_graph src/hinted.ts calls",
        "import_graph src/a.ts ./self", "test_graph src/a.ts ../a"}},
      // Both ends are candidate paths: the target is the neighbour, so the
      // test's own import of src/a.ts is not test evidence.
      {{"src/looks_like_test.ts", "src/a.ts"}, "zzz",
       {"test_graph src/looks_like_test.ts ./t", "service_neighbor_graph src/hinted.ts calls",
        "import_graph src/a.ts ./self", "import_graph src/a.ts ../a"}},
  };
  // The same cases run once with per-path lists and once by scanning, and both must give the same
  // records in the same order.
  for (bool by_path : {true, false}) {
    auto idx = index;
    if (by_path)
      for (std::size_t i = 0; i < idx.edges.size(); ++i) {
        idx.edges_by_path[idx.edges[i].source_path].push_back(i);
        // The self import would otherwise stand twice in the list of src/a.ts.
        if (idx.edges[i].target_path != idx.edges[i].source_path)
          idx.edges_by_path[idx.edges[i].target_path].push_back(i);
      }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.paths[0] + " token=" + c.token + (by_path ? " by path" : " scan"));
      std::vector<std::string> got;
      for (const auto& e : idx.evidence_for_candidate(c.paths, c.token))
        got.push_back(e.evidence_kind + " " + e.target_path + " " + e.detail);
      EXPECT_EQ(got, c.want);
    }
  }
}
}  // namespace
