#include "sql_index/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graph/utilities.h"
#include "older_graph_schema.h"
#include "test_support.h"

namespace {

using sql_index::Connection;
using sql_index::OpenMode;
namespace schema = sql_index::schema;

// Each ":memory:" connection is a private database that ends with the connection, so two calls
// give two unrelated databases. The checks are EXPECT and not ASSERT because ASSERT returns
// without a value and so needs a void function.
Connection fresh(bool defer = false) {
  auto c = Connection::open(":memory:", OpenMode::create);
  EXPECT_TRUE(c.ok());
  auto status = schema::apply_schema_with_mode(*c, defer);
  // GoogleTest evaluates the streamed text only when the check fails, so error() is not called on
  // a status that is ok.
  EXPECT_TRUE(status.ok()) << status.error().message;
  return std::move(c).value();
}

// Collects column 0 of each row and ignores further columns, which is why callers join several
// values into one with ||. Rows keep the order the query gives them, and a query without rows
// gives an empty vector.
std::vector<std::string> texts(Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error().message;
  while (*stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

// SQLite names the indexes it makes by itself for UNIQUE and PRIMARY KEY constraints
// sqlite_autoindex_..., and the filter leaves those out, so only indexes created by a statement
// remain. A set makes comparisons independent of creation order.
std::set<std::string> index_names(Connection& c) {
  auto names = texts(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'");
  return {names.begin(), names.end()};
}

TEST(Schema, NewDatabaseGetsEveryMigrationAndTheVersionRow) {
  Connection c = fresh();
  // The versions jump from 4 to 6, so six rows reach version 7: neither the row count nor the
  // highest version can be worked out from the other.
  EXPECT_EQ(texts(c, "SELECT version || ' ' || name FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1 001_code_index", "2 002_evidence_ledger", "3 003_cleanup_candidates",
                                      "4 004_code_structure_fact_graph", "6 006_file_residency",
                                      "7 007_workspace_memory"}));
  // This value is kept apart from the migration versions: it reads 6 although the last migration
  // row is 7.
  EXPECT_EQ(*c.query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'sqliteSchemaVersion'"), "6");
  EXPECT_EQ(*schema::table_columns(c, "files"),
            (std::vector<std::string>{"file_id", "path", "content_hash", "size_bytes", "modified_nanos", "language",
                                      "parse_status", "updated_at_ms", "source_epoch_id", "file_role", "member_role",
                                      "review_family", "surface_bucket", "service_surface_hints_json",
                                      "classification_policy_version", "classification_reason_codes_json", "type_aliases"}));
  EXPECT_EQ(schema::table_columns(c, "repo_members")->back(), "shard_root");
  // The sum is 45. The query has no name filter, so a table SQLite adds for itself, such as
  // sqlite_sequence for AUTOINCREMENT, would count too.
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 10 + 8 + 13 + 3 + 10 + 1);
  // The lists: 12 core, 20 in 003, 3 in 004, 4 in 006, 1 in 007.
  EXPECT_EQ(index_names(c).size(), 12u + 20 + 3 + 4 + 1);
  // Connection settings the writers rely on.
  EXPECT_EQ(*c.query_int64("PRAGMA foreign_keys"), 1);
  // In milliseconds: how long SQLite keeps retrying a locked database before it reports busy.
  EXPECT_EQ(*c.query_int64("PRAGMA busy_timeout"), 5000);
}

TEST(Schema, ApplyingTwiceChangesNothing) {
  Connection c = fresh();
  // A marker no real run would write. If the second application wrote a migration row again, its
  // time would no longer be 1000 and the count of 6 below would drop.
  ASSERT_TRUE(c.exec("UPDATE schema_migrations SET applied_at_ms = 1000").ok());
  // Automatic indexes have a NULL sql and are left out; for the rest the stored CREATE text is
  // compared, so even a table rebuilt with other wording would be noticed.
  auto before = texts(c, "SELECT type || name || sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
  ASSERT_TRUE(schema::apply_schema_with_mode(c, false).ok());
  EXPECT_EQ(texts(c, "SELECT type || name || sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"), before);
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM schema_migrations WHERE applied_at_ms = 1000"), 6);
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM artifact_metadata"), 1);
}

// Applying the schema to a current database writes nothing, so its file (and
// the hash a summary states for it) stays as it was: auto-update passes apply
// it on every pass.
TEST(Schema, ApplyingToACurrentDatabaseLeavesTheFileUnchanged) {
  test_support::TempDir dir;
  auto path = dir / "code-index.sqlite";
  {
    // The inner scope ends the connection before the file is hashed, so nothing is left to be
    // written afterwards. Under write-ahead logging the last close is also when SQLite moves the
    // log into the main file.
    auto c = Connection::open(path, OpenMode::create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(schema::apply_schema_with_mode(*c, false).ok());
  }
  // The hash covers the bytes and not only the rows. With a rollback journal, even a transaction
  // that writes equal values back changes the file, because SQLite raises a change counter in its
  // header.
  auto before = graph::file_content_hash(path);
  ASSERT_TRUE(before.ok());
  {
    auto c = Connection::open(path, OpenMode::create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(schema::apply_schema_with_mode(*c, false).ok());
    // Shows that the unchanged file already held the finished state: one version row with the
    // current value, not a file that was merely skipped.
    EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM artifact_metadata WHERE key = 'sqliteSchemaVersion' AND value = '6'"), 1);
  }
  EXPECT_EQ(*graph::file_content_hash(path), *before);
}

TEST(Schema, DeferredModeLeavesOutExactlyTheCoreIndexes) {
  Connection deferred = fresh(true);
  Connection full = fresh(false);
  std::set<std::string> expected = index_names(full);
  // Starts from the full set and takes the core names away, so what is left must be exactly the
  // deferred set. erase returns 1 only for a name that was present, so this also proves that each
  // listed name exists in the full schema and that the list holds no name twice.
  for (const auto& name : schema::core_index_names()) {
    EXPECT_EQ(expected.erase(name), 1u) << name;
  }
  EXPECT_EQ(index_names(deferred), expected);
  // The tables a build fills in bulk carry no index of their own while it
  // loads them: the import rows of the edge pass included.
  EXPECT_EQ(texts(deferred, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' "
                            "AND tbl_name IN ('files', 'nodes', 'symbols', 'edges', 'import_refs', "
                            "'package_import_refs')"),
            std::vector<std::string>{});

  // Deferring again keeps core indexes that exist; the batch creates them.
  ASSERT_TRUE(schema::create_core_indexes(deferred).ok());
  // Deferring means not creating the core indexes; it does not drop them. A database that already
  // has them therefore ends up equal to a full one.
  ASSERT_TRUE(schema::apply_schema_with_mode(deferred, true).ok());
  EXPECT_EQ(index_names(deferred), index_names(full));
}

// A build makes the indexes that need no edges while it resolves them, and
// the rest after: the two steps leave the schema of one batch, row for row.
TEST(Schema, IndexesBeforeEdgesThenTheBatchLeaveTheSchemaOfTheBatch) {
  // There is no ORDER BY, so the rows compare in the order SQLite scans its schema table, normally
  // the order of creation; the two routes have to agree on that as well. ifnull is needed because
  // joining a NULL sql with || would make the whole row NULL.
  const std::string master =
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM sqlite_master";
  // The lambda builds the quoted list for IN: the first name gets only an opening quote and later
  // ones get a comma before it, so names x and y become 'x', 'y'. The query then gives each table
  // that has at least one core index, once and sorted.
  const std::string core_tables =
      "SELECT DISTINCT tbl_name FROM sqlite_master WHERE type = 'index' AND name IN (" + [] {
        std::string names;
        for (const auto& name : schema::core_index_names()) names += (names.empty() ? "'" : ", '") + name + "'";
        return names;
      }() + ") ORDER BY 1";
  Connection once = fresh(true);
  ASSERT_TRUE(schema::create_core_indexes(once).ok());

  Connection split = fresh(true);
  ASSERT_TRUE(schema::create_core_indexes_before_edges(split).ok());
  // After the first step the edge tables and the import tables have no core index yet, so filling
  // them still costs no index upkeep.
  EXPECT_EQ(texts(split, core_tables), (std::vector<std::string>{"files", "nodes", "symbol_terms", "symbols"}));
  // The full batch can follow the partial one because its statements say IF NOT EXISTS: indexes
  // from the first step are passed over and only the others are created.
  ASSERT_TRUE(schema::create_core_indexes(split).ok());
  EXPECT_EQ(texts(split, master), texts(once, master));
}

TEST(Schema, OlderFilesTableGainsOnlyTheMissingColumnsInOrder) {
  auto c = Connection::open(":memory:", OpenMode::create);
  ASSERT_TRUE(c.ok());
  // This table has the nine oldest columns and then review_family, which a new table places after
  // file_role and member_role. It stands for a database where one later column exists and its
  // neighbours do not.
  ASSERT_TRUE(c->exec("CREATE TABLE files (file_id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
                      "content_hash TEXT NOT NULL, size_bytes INTEGER NOT NULL, modified_nanos TEXT NOT NULL, "
                      "language TEXT, parse_status TEXT NOT NULL, updated_at_ms INTEGER NOT NULL, "
                      "source_epoch_id INTEGER NOT NULL, review_family TEXT);"
                      "INSERT INTO files VALUES (1, 'a.rs', 'h', 1, '0', NULL, 'parsed', 0, 1, 'x');")
                  .ok());
  ASSERT_TRUE(schema::apply_schema_with_mode(*c, false).ok());
  auto columns = *schema::table_columns(*c, "files");
  // Index 9 is where review_family sits, after the nine columns at 0 to 8. It stays there, and the
  // seven missing columns follow in the order a new table has them, without a second
  // review_family.
  EXPECT_EQ(std::vector<std::string>(columns.begin() + 9, columns.end()),
            (std::vector<std::string>{"review_family", "file_role", "member_role", "surface_bucket",
                                      "service_surface_hints_json", "classification_policy_version",
                                      "classification_reason_codes_json", "type_aliases"}));
  EXPECT_EQ(*c->query_optional_text("SELECT review_family FROM files"), "x");
  // A row exists, so nullopt here means a NULL value: the row written before the column existed
  // gets no invented role.
  EXPECT_EQ(*c->query_optional_text("SELECT file_role FROM files"), std::nullopt);
}

// A missing table is a success with an empty list and not an error, so a caller that has to know
// whether the table exists must test for emptiness.
TEST(Schema, TableColumnsOfAMissingTableIsEmpty) {
  Connection c = fresh();
  auto columns = schema::table_columns(c, "no_such_table");
  ASSERT_TRUE(columns.ok());
  EXPECT_TRUE(columns->empty());
}

// Two files, each with a file node; b.ts imports a.ts.
void seed_graph(Connection& c) {
  // Foreign keys are enforced, so parents go in before the rows that name them: files before
  // nodes, nodes before edges. The ids are relied on by later tests: files 1 and 2 own nodes 10
  // and 20, and edge 100 runs from 20 to 10. Inserts without a column list must give a value for
  // each column in table order, so adding a column to one of those tables means changing its
  // insert here.
  auto status = c.exec(R"sql(
    INSERT INTO source_epochs VALUES (1, 'sha256:e', '/repo', 'm', 0, 'p', 'v', 10, 1, 2, 2);
    INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, parse_status, updated_at_ms,
                      source_epoch_id) VALUES (1, 'a.ts', 'h1', 1, '0', 'parsed', 0, 1),
                                              (2, 'b.ts', 'h2', 1, '0', 'parsed', 0, 1);
    INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (10, 'file:a.ts', 'file', 1, 'a'),
                                                                               (20, 'file:b.ts', 'file', 2, 'b');
    INSERT INTO edges VALUES (100, 'e1', 20, 10, 'imports', 1.0, 'test', 2, 0);
    INSERT INTO edge_properties VALUES (100, 'sourceLine', '1');
    INSERT INTO export_symbols VALUES (1, 1, 10, 'x', 'function', 0, 1, 1);
    INSERT INTO import_refs VALUES (1, 2, 20, './a', 'x', 'x', 0, 1, 10, 1);
    INSERT INTO repo_residency(repo_id, repo_key, path_prefix) VALUES (5, 'r', '');
    INSERT INTO file_residency(file_id, repo_id) VALUES (1, 5), (2, 5);
    INSERT INTO residency_events(subject_type, subject_id, event_kind, file_id, repo_id, at_ms)
      VALUES ('file', 1, 'hit', 1, 5, 0);
    INSERT INTO index_sets(set_id, set_key) VALUES (7, 'ws');
    INSERT INTO repo_members(set_id, repo_id, member_key, root, role) VALUES (7, 5, 'm', '/m', 'product');
  )sql");
  // ASSERT leaves only this helper and not the test that called it; the failure is still recorded
  // against that test.
  ASSERT_TRUE(status.ok()) << status.error().message;
}

TEST(Schema, DeletingAFileCascadesAndSetsNull) {
  Connection c = fresh();
  seed_graph(c);
  // Removing file 1 removes its node 10, and with it edge 100, although that edge starts at the
  // node of b.ts, and then the edge's property. The import row belongs to file 2, so it survives
  // and only its two resolved columns become NULL.
  ASSERT_TRUE(c.exec("DELETE FROM files WHERE file_id = 1").ok());
  for (const char* sql : {"SELECT COUNT(*) FROM nodes WHERE file_id = 1", "SELECT COUNT(*) FROM edges",
                          "SELECT COUNT(*) FROM edge_properties", "SELECT COUNT(*) FROM export_symbols",
                          "SELECT COUNT(*) FROM file_residency WHERE file_id = 1",
                          "SELECT COUNT(*) FROM residency_events",
                          "SELECT COUNT(*) FROM import_refs WHERE resolved_file_id IS NOT NULL",
                          "SELECT COUNT(*) FROM import_refs WHERE resolved_node_id IS NOT NULL"}) {
    EXPECT_EQ(*c.query_int64(sql), 0) << sql;
  }
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM import_refs"), 1);  // b.ts's own import stays

  // File 2 is the only one left with a residency row, so one row loses its repo. A repo's removal
  // clears the reference in both tables and keeps the rows.
  ASSERT_TRUE(c.exec("DELETE FROM repo_residency").ok());
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM file_residency WHERE repo_id IS NULL"), 1);
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM repo_members WHERE repo_id IS NULL"), 1);
  // The set owns its members: unlike a removed repo, a removed set takes the member rows with it.
  ASSERT_TRUE(c.exec("DELETE FROM index_sets").ok());
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM repo_members"), 0);
}

// Rows in every table that names file 1 (directly or through its node 10).
void seed_dependants(Connection& c) {
  // Needs the rows of seed_graph first, since it names file 1, nodes 10 and 20, edge 100, import 1
  // and repo 5. Some tables get one row per route: d1 names the file and no node, d2 the node and
  // no file, so both cascades are exercised. The rows for node 20 are the counterparts that must
  // outlive file 1.
  auto status = c.exec(R"sql(
    INSERT INTO symbols(symbol_id, node_id, file_id, name, name_norm, kind, start_line, end_line)
      VALUES (1, 10, 1, 'a', 'a', 'function', 1, 2);
    INSERT INTO symbol_terms VALUES ('a', 10, 1, 'name', 1.0);
    INSERT INTO edge_ranks VALUES (100, 0, 0);
    INSERT INTO package_import_refs(import_id, package_name) VALUES (1, 'lodash');
    INSERT INTO package_dependencies(manifest_file_id, manifest_path, package_name, dependency_kind, version_spec)
      VALUES (1, 'a.ts', 'p', 'runtime', '1');
    INSERT INTO package_manifest_entrypoints(manifest_file_id, manifest_path, entrypoint_kind, target_specifier,
                                             target_path) VALUES (1, 'a.ts', 'main', './a', 'a.ts');
    INSERT INTO cleanup_path_roles VALUES (1, 'a.ts', 1, 0, 0, 0, 0, 0, 0, 0, 1.0, '[]', 'v', 's');
    INSERT INTO dead_code_candidates VALUES ('d1', 'k', 1, NULL, 0.5, 'low', '[]', '{}', 'v', 'e', 's', 0),
                                            ('d2', 'k', NULL, 10, 0.5, 'low', '[]', '{}', 'v', 'e', 's', 0);
    INSERT INTO reuse_opportunity_candidates VALUES ('r1', 'k', 's', 'o', NULL, '[]', 'f', 'n', 'g', 1, 1, 1, 0.5,
      'low', 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0, '[]', '{}', '[]', '[]', 'open', 'e', 's', 0);
    INSERT INTO reuse_opportunity_candidate_refs VALUES ('r1', 10, 1, 'representative', '{}'),
                                                        ('r1', 20, 2, 'evidence', '{}');
    INSERT INTO code_structure_fact_graph_files VALUES (1, 'a.ts', 'f', 'g', 'v', NULL, 'p', 'full', 'fresh', NULL,
                                                        NULL, '{}', '{}', '[]', 0);
    INSERT INTO code_structure_facts VALUES ('f1', 1, 'k', NULL, NULL, NULL, '{}', '{}');
    INSERT INTO code_structure_relationship_facts VALUES ('r1', 1, 'k', 's', NULL, NULL, NULL, NULL, 'fresh', '{}');
    INSERT INTO activity_events(file_id, event_kind, at_ms) VALUES (1, 'hit', 0);
    INSERT INTO activity_events(repo_id, node_id, event_kind, at_ms) VALUES (5, 20, 'hit', 0);
    INSERT INTO residency_events(subject_type, subject_id, event_kind, node_id, at_ms) VALUES ('node', 10, 'hit', 10, 0);
  )sql");
  ASSERT_TRUE(status.ok()) << status.error().message;
}

TEST(Schema, DeletingAFileReachesEveryTableThatNamesIt) {
  Connection c = fresh();
  seed_graph(c);
  seed_dependants(c);
  // One statement has to reach rows at several removes: the edge rank, for instance, goes because
  // file 1 takes node 10, node 10 takes edge 100 and the edge takes its rank.
  ASSERT_TRUE(c.exec("DELETE FROM files WHERE file_id = 1").ok());
  // The counts follow from the seeds. Candidate r1 itself names no file, so it stays with its
  // reference to node 20 and loses the one to node 10. Of the two activity events, the one for
  // repo 5 and node 20 stays. Both residency events go, one through the file and one through the
  // node.
  const std::pair<const char*, std::int64_t> remaining[] = {
      {"symbols", 0},
      {"symbol_terms", 0},
      {"edge_ranks", 0},
      {"package_import_refs", 1},  // b.ts's import stays
      {"package_dependencies", 0},
      {"package_manifest_entrypoints", 0},
      {"cleanup_path_roles", 0},
      {"dead_code_candidates", 0},
      {"reuse_opportunity_candidates", 1},
      {"reuse_opportunity_candidate_refs", 1},
      {"code_structure_fact_graph_files", 0},
      {"code_structure_facts", 0},
      {"code_structure_relationship_facts", 0},
      {"activity_events", 1},
      {"residency_events", 0},
  };
  // The table name is joined into the text because SQLite binds values only, not identifiers.
  for (const auto& [table, count] : remaining) {
    EXPECT_EQ(*c.query_int64(std::string("SELECT COUNT(*) FROM ") + table), count) << table;
  }
  // The event that is left names repo 5, so it stays with a NULL repo. References behave the other
  // way: they go when their candidate goes.
  ASSERT_TRUE(c.exec("DELETE FROM repo_residency").ok());
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM activity_events WHERE repo_id IS NULL"), 1);
  ASSERT_TRUE(c.exec("DELETE FROM reuse_opportunity_candidates").ok());
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM reuse_opportunity_candidate_refs"), 0);
}

TEST(Schema, OlderTablesGainTheirLaterColumnsLastAndEmpty) {
  // One case per table that gained columns after it was first written. ensure is the step that
  // adds just that table's columns; it is called directly after a full application to show that it
  // can be repeated.
  struct Older {
    const char* table;
    const char* create;  // the table before the columns existed, with one row
    std::vector<std::string> added;
    const char* read;  // the old row's text beside the new columns
    const char* expected;
    support::Status (*ensure)(Connection&);
  } cases[] = {
      // repo_members as migration 6 wrote it.
      {"repo_members",
       "CREATE TABLE repo_members (member_id INTEGER PRIMARY KEY, set_id INTEGER NOT NULL, "
       "repo_id INTEGER, member_key TEXT NOT NULL, root TEXT NOT NULL, role TEXT NOT NULL, "
       "tier TEXT NOT NULL, projection TEXT NOT NULL, source_policy TEXT NOT NULL, "
       "bfs_scope TEXT NOT NULL, active_score REAL NOT NULL, last_indexed_ms INTEGER, "
       "created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL);"
       "INSERT INTO repo_members VALUES (1, 1, NULL, 'm', '/m', 'product', 'cold', 'full', 'defer', "
       "'off', 0.0, NULL, 0, 0);",
       {"shard_root"},
       "SELECT root || ',' || ifnull(shard_root, 'null') FROM repo_members",
       "/m,null",
       schema::ensure_repo_members_columns},
      // symbols as the first migration wrote it.
      {"symbols",
       "CREATE TABLE symbols (symbol_id INTEGER PRIMARY KEY, node_id INTEGER NOT NULL, "
       "file_id INTEGER NOT NULL, name TEXT NOT NULL, name_norm TEXT NOT NULL, qualified_name TEXT, "
       "signature TEXT, kind TEXT NOT NULL, language TEXT, start_line INTEGER NOT NULL, "
       "start_column INTEGER, end_line INTEGER NOT NULL, end_column INTEGER);"
       "INSERT INTO symbols VALUES (1, 1, 1, 'f', 'f', 'f', 'fn f()', 'function', 'rust', 1, 1, 2, 1);",
       {"impl_type", "head"},
       "SELECT signature || ',' || ifnull(impl_type, 'null') || ',' || ifnull(head, 'null') FROM symbols",
       "fn f(),null,null",
       schema::ensure_symbol_columns},
  };
  for (const Older& older : cases) {
    SCOPED_TRACE(older.table);
    auto c = Connection::open(":memory:", OpenMode::create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec(older.create).ok());
    // Taken before the schema is applied, since it marks where the old columns end: 14 for
    // repo_members and 13 for symbols.
    const std::size_t before = schema::table_columns(*c, older.table)->size();
    ASSERT_TRUE(schema::apply_schema_with_mode(*c, false).ok());
    auto columns = *schema::table_columns(*c, older.table);
    // An ASSERT because the iterator sum below is valid only if the vector is at least that long.
    // For symbols, 13 old and 2 new columns make 15, and the tail from index 13 must be impl_type
    // and head.
    ASSERT_EQ(columns.size(), before + older.added.size());
    EXPECT_EQ(std::vector<std::string>(columns.begin() + static_cast<std::ptrdiff_t>(before), columns.end()),
              older.added);
    // The query turns NULL into the text 'null', because || with a NULL operand would lose the old
    // value next to it.
    EXPECT_EQ(*c->query_optional_text(older.read), older.expected);
    // A second application adds nothing more.
    ASSERT_TRUE(older.ensure(*c).ok());
    EXPECT_EQ(schema::table_columns(*c, older.table)->size(), columns.size());
  }
}

// The typeof test is needed beside the arithmetic, because SQLite's % converts text and reals to
// integers by itself. 1700000000000 would pass and 1700000000123 would not; the count of 6 means
// that all migration rows pass.
TEST(Schema, MigrationRowsKeepWholeSecondsInMilliseconds) {
  Connection c = fresh();
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM schema_migrations WHERE typeof(applied_at_ms) = 'integer' "
                           "AND applied_at_ms > 0 AND applied_at_ms % 1000 = 0"),
            6);
}

TEST(Schema, FailureKeepsWhatRanAndASecondRunCompletesTheRest) {
  auto c = Connection::open(":memory:", OpenMode::create);
  ASSERT_TRUE(c.ok());
  // A view under a table's name makes batch 003 fail at its first index.
  ASSERT_TRUE(c->exec("CREATE VIEW export_symbols AS SELECT 1 AS node_id").ok());
  // SQLite's CREATE TABLE IF NOT EXISTS treats a view of the same name as already there, so the
  // name clash comes to light only when an index is put on it.
  auto status = schema::apply_schema_with_mode(*c, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "sqlite error: views may not be indexed");
  // A migration gets its row only when its batch has completed: 1 and 2 are kept, while 3 failed
  // and has none, and nothing after it ran.
  EXPECT_EQ(texts(*c, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2"}));
  // No version row after a partial run, so its presence goes with a schema that was applied to the
  // end.
  EXPECT_EQ(*c->query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'sqliteSchemaVersion'"),
            std::nullopt);

  ASSERT_TRUE(c->exec("DROP VIEW export_symbols").ok());
  ASSERT_TRUE(schema::apply_schema_with_mode(*c, false).ok());
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM schema_migrations"), 6);
  // 40 in all, the same as a database made in one go, so nothing that the failed batch left behind
  // blocks or doubles the second run.
  EXPECT_EQ(index_names(*c).size(), 12u + 20 + 3 + 4 + 1);
}

TEST(Schema, AnotherWritersLockFailsWithBusyInsteadOfHanging) {
  test_support::TempDir dir;
  auto holder = Connection::open(dir / "code-index.sqlite", OpenMode::create);
  ASSERT_TRUE(holder.ok());
  // IMMEDIATE takes the write lock at once, without a write. A plain BEGIN would take no lock
  // until the first statement and would leave the other connection free to go ahead.
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
  auto other = Connection::open(dir / "code-index.sqlite", OpenMode::create);
  ASSERT_TRUE(other.ok());
  // SQLite may retry for the whole busy timeout before it gives up, so this call can make the test
  // slow.
  auto status = schema::apply_schema_with_mode(*other, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "sqlite error: database is locked");
  ASSERT_TRUE(holder->exec("ROLLBACK").ok());
  // Uses the connection that failed before, which shows that the busy error leaves it usable and
  // without an open transaction in the way.
  EXPECT_TRUE(schema::apply_schema_with_mode(*other, false).ok());
}

TEST(Schema, ConstraintsRefuseBadRows) {
  Connection c = fresh();
  seed_graph(c);
  struct Case {
    const char* sql;
    const char* error;  // nullptr: must succeed
  };
  // The cases run in order on one database, and the accepted one matters later: it stores subject
  // 'k' with intent 'edit', which the fourth case then collides with. The third uses 'k2' so that
  // only the score range can refuse it. The first two differ in intent alone: -0.5 is refused for
  // '*' and accepted for 'edit'.
  const Case cases[] = {
      {"INSERT INTO memory_objects(subject_key, subject_kind, intent, features_json, score, decay, confidence, "
       "evidence_refs_json, status, belief) VALUES ('k', 'file', '*', '{}', -0.5, 0, 0, '[]', 'candidate', 'local')",
       "sqlite error: CHECK constraint failed: NOT (score < 0.0 AND intent = '*')"},
      {"INSERT INTO memory_objects(subject_key, subject_kind, intent, features_json, score, decay, confidence, "
       "evidence_refs_json, status, belief) VALUES ('k', 'file', 'edit', '{}', -0.5, 0, 0, '[]', 'candidate', "
       "'local')",
       nullptr},
      {"INSERT INTO memory_objects(subject_key, subject_kind, intent, features_json, score, decay, confidence, "
       "evidence_refs_json, status, belief) VALUES ('k2', 'file', 'edit', '{}', 1.5, 0, 0, '[]', 'candidate', "
       "'local')",
       "sqlite error: CHECK constraint failed: score >= -1.0 AND score <= 1.0"},
      {"INSERT INTO memory_objects(subject_key, subject_kind, intent, features_json, score, decay, confidence, "
       "evidence_refs_json, status, belief) VALUES ('k', 'file', 'edit', '{}', 0.5, 0, 0, '[]', 'candidate', "
       "'local')",
       "sqlite error: UNIQUE constraint failed: memory_objects.subject_key, memory_objects.subject_kind, "
       "memory_objects.intent, memory_objects.status, memory_objects.belief"},
      {"INSERT INTO repo_residency(repo_key, path_prefix, tier) VALUES ('q', 'q/', 'lukewarm')",
       "sqlite error: CHECK constraint failed: tier IN ('hot', 'warm', 'cold')"},
      {"INSERT INTO repo_members(set_id, member_key, root) VALUES (7, 'n', '/n')",
       "sqlite error: NOT NULL constraint failed: repo_members.role"},
      {"INSERT INTO repo_members(set_id, member_key, root, role) VALUES (7, 'm', '/x', 'archive')",
       "sqlite error: UNIQUE constraint failed: repo_members.set_id, repo_members.member_key"},
      {"INSERT INTO files(path, content_hash, size_bytes, modified_nanos, parse_status, updated_at_ms, "
       "source_epoch_id) VALUES ('a.ts', 'h', 1, '0', 'parsed', 0, 1)",
       "sqlite error: UNIQUE constraint failed: files.path"},
      {"INSERT INTO nodes(stable_key, kind, file_id, display_name) VALUES ('k', 'file', 99, 'x')",
       "sqlite error: FOREIGN KEY constraint failed"},
      {"INSERT INTO index_sets(set_key, default_query_scope) VALUES ('z', 'everything')",
       "sqlite error: CHECK constraint failed: default_query_scope IN ('hot_only', 'hot_plus_boundary', "
       "'include_warm', 'include_cold')"},
  };
  for (const auto& k : cases) {
    auto result = c.exec(k.sql);
    if (k.error == nullptr) {
      EXPECT_TRUE(result.ok()) << k.sql << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.ok()) << k.sql;
      // SQLite puts the text of an unnamed CHECK into its message, so rewriting a check in the
      // schema, even to an equivalent expression, changes the message expected here.
      EXPECT_EQ(result.error().message, k.error);
    }
  }
}

TEST(Schema, DefaultsFillOmittedColumns) {
  Connection c = fresh();
  seed_graph(c);
  // The member row from seed_graph leaves these columns out, so the values are the table's
  // defaults. active_score is a real and prints as 0.0, while the integer created_at_ms prints as
  // 0.
  auto stmt = c.prepare("SELECT tier || ',' || projection || ',' || source_policy || ',' || bfs_scope || ',' || "
                        "active_score || ',' || created_at_ms FROM repo_members");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "cold,structure_only,defer,boundary,0.0,0");
  ASSERT_TRUE(c.exec("INSERT INTO cleanup_negative_evidence_edges(source_epoch_hash, candidate_kind, target_kind, "
                     "target_id, evidence_kind, evidence_strength, source, reason, evidence_json, created_at_ms) "
                     "VALUES ('e', 'k', 'file', 1, 'x', 'weak', 's', 'r', '{}', 0)")
                  .ok());
  // The three flags read as digits in this order: candidate only 1, destructive action allowed 0,
  // verification required 1. A row that says nothing about them is thus a candidate that still
  // needs verification.
  EXPECT_EQ(*c.query_optional_text("SELECT candidate_only || destructive_action_allowed || verification_required "
                                   "FROM cleanup_negative_evidence_edges"),
            "101");
  EXPECT_EQ(*c.query_optional_text("SELECT default_query_scope FROM index_sets"), "hot_plus_boundary");
  // Three defaults joined without separators: hot, full and residency-v1. A file's tier starts as
  // hot, whereas a repo member's starts as cold. Both seeded rows took the defaults, so either one
  // serves.
  EXPECT_EQ(*c.query_optional_text("SELECT tier || materialization || policy_version FROM file_residency LIMIT 1"),
            "hotfullresidency-v1");
}

TEST(Schema, NotADatabaseFailsCleanly) {
  test_support::TempDir dir;
  // The file must have content: SQLite takes an empty file for a new database and would simply
  // create the schema in it.
  test_support::write_file(dir / "code-index.sqlite", std::string(4096, 'x'));
  auto c = Connection::open(dir / "code-index.sqlite", OpenMode::create);
  // Opening succeeds because SQLite reads the header only when a statement first needs the file;
  // the error therefore comes from applying the schema.
  ASSERT_TRUE(c.ok());
  auto status = schema::apply_schema_with_mode(*c, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, support::ErrorKind::invalid_data);
  EXPECT_EQ(status.error().message, "sqlite error: file is not a database");
  // The foreign content is still there byte for byte, so the failed attempt did not turn the file
  // into a database.
  EXPECT_EQ(test_support::read_file(dir / "code-index.sqlite"), std::string(4096, 'x'));
}

// A database as an earlier build wrote it: the graph tables with their keys
// declared UNIQUE inline and the plain core indexes, then today's schema.
Connection older(bool defer = false) {
  // The older tables and indexes have to exist before the schema is applied. It then finds them
  // under their names and keeps them, inline UNIQUE keys included; in the other order the new
  // tables would already hold those names.
  auto c = Connection::open(":memory:", OpenMode::create);
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c->exec(sql_index_test::kOlderGraphTables).ok());
  EXPECT_TRUE(c->exec(sql_index_test::kOlderCoreIndexes).ok());
  auto status = schema::apply_schema_with_mode(*c, defer);
  EXPECT_TRUE(status.ok()) << status.error().message;
  return std::move(c).value();
}

// name, unique flag and columns of every index of the graph tables.
std::set<std::string> graph_index_shapes(Connection& c) {
  // An entry reads table:index:unique:columns, for example files:files_path:1:path. Automatic
  // indexes are not filtered out here, so a key declared inline shows up too. Sort direction and
  // partial-index conditions are not part of the shape.
  std::set<std::string> out;
  for (const char* table : {"files", "nodes", "symbols", "edges", "symbol_terms", "edge_ranks", "index_sets"}) {
    auto stmt = c.prepare(std::string("SELECT l.name, l.\"unique\", group_concat(i.name, ',') FROM pragma_index_list('") +
                          table + "') AS l JOIN pragma_index_info(l.name) AS i GROUP BY l.name");
    EXPECT_TRUE(stmt.ok()) << stmt.error().message;
    while (*stmt->step()) {
      out.insert(std::string(table) + ":" + stmt->column_text(0) + ":" + stmt->column_text(1) + ":" +
                 stmt->column_text(2));
    }
  }
  return out;
}

TEST(Schema, NewDatabaseHoldsKeyUniquenessInCoreIndexesOnly) {
  Connection c = fresh();
  const std::set<std::string> shapes = graph_index_shapes(c);
  for (const char* key : {"files:files_path:1:path", "nodes:nodes_stable_key:1:stable_key",
                          "symbols:symbols_node_id:1:node_id", "edges:edges_stable_key:1:stable_key",
                          "index_sets:index_sets_key:1:set_key"}) {
    EXPECT_TRUE(shapes.contains(key)) << key;
  }
  // No index repeats another's columns on the same table.
  std::set<std::string> columns;
  // The text before the first colon is the table and the text after the last colon the columns, so
  // files:files_path:1:path becomes files:path. insert reports false in second when that pair was
  // already there, which means two indexes on the same columns.
  for (const std::string& shape : shapes) {
    const std::string table = shape.substr(0, shape.find(':'));
    EXPECT_TRUE(columns.insert(table + ":" + shape.substr(shape.rfind(':') + 1)).second) << shape;
  }
  // Uniqueness must not come from inline constraints, because SQLite builds their indexes with the
  // table and they could not be put off until after a bulk load.
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE tbl_name IN ('files', 'nodes', 'symbols', "
                           "'edges', 'index_sets') AND name LIKE 'sqlite_autoindex%'"),
            0);

  // Deferred, the keys wait for the core batch, which is the new one.
  Connection deferred = fresh(true);
  // The batch text depends on the database it is asked for. Two new databases get the same text,
  // whether or not the indexes exist yet.
  EXPECT_EQ(*schema::core_index_batch(deferred), *schema::core_index_batch(c));
  EXPECT_NE(schema::core_index_batch(c)->find("CREATE UNIQUE INDEX IF NOT EXISTS edges_stable_key"), std::string::npos);
  ASSERT_TRUE(schema::create_core_indexes(deferred).ok());
  EXPECT_EQ(graph_index_shapes(deferred), shapes);
}

TEST(Schema, OlderDatabaseKeepsItsGraphSchemaText) {
  auto c = Connection::open(":memory:", OpenMode::create);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->exec(sql_index_test::kOlderGraphTables).ok());
  ASSERT_TRUE(c->exec(sql_index_test::kOlderCoreIndexes).ok());
  // Runs before the snapshot on purpose: adding columns changes the CREATE TABLE text SQLite
  // stores, so only the applications after this one can be expected to leave it alone.
  ASSERT_TRUE(schema::apply_schema_with_mode(*c, false).ok());  // the column migrations
  const std::string graph_master =
      "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master WHERE tbl_name IN ('files', 'nodes', "
      "'symbols', 'symbol_terms', 'edges', 'edge_properties', 'edge_ranks') ORDER BY name";
  const auto before = texts(*c, graph_master);
  const auto shapes = graph_index_shapes(*c);
  // Goes through both modes and back, so a switch between them must not rewrite, add or drop
  // anything in the graph tables either.
  for (bool defer : {false, true, false}) {
    ASSERT_TRUE(schema::apply_schema_with_mode(*c, defer).ok());
    ASSERT_TRUE(schema::create_core_indexes(*c).ok());
    EXPECT_EQ(texts(*c, graph_master), before);
  }
  // The batch is the older one less the retired and unused indexes, which
  // applying the schema leaves in place, then the import rows' indexes,
  // whose text every database has had.
  std::string older_batch = sql_index_test::kOlderCoreIndexes;
  std::vector<std::string> dropped = schema::retired_core_index_names();
  dropped.insert(dropped.end(), {"edge_ranks_out", "edge_ranks_in"});
  for (const std::string& retired : dropped) {
    // The space after the name keeps it from matching a longer index name that begins the same
    // way.
    const std::size_t at = older_batch.find("EXISTS " + retired + " ");
    ASSERT_NE(at, std::string::npos) << retired;
    // Relies on one statement per line in the older text. For a statement on the first line, rfind
    // finds no newline and returns npos, and adding 1 wraps that to 0, the start of the text. The
    // erase then takes the line together with its newline.
    const std::size_t start = older_batch.rfind('\n', at) + 1;
    older_batch.erase(start, older_batch.find('\n', at) + 1 - start);
  }
  older_batch +=
      "CREATE INDEX IF NOT EXISTS import_refs_resolved_node ON import_refs(resolved_node_id);\n"
      "CREATE INDEX IF NOT EXISTS import_refs_resolved_file_name ON import_refs(resolved_file_id, imported_name);\n"
      "CREATE INDEX IF NOT EXISTS import_refs_file_line ON import_refs(file_id, source_line);\n"
      "CREATE INDEX IF NOT EXISTS import_refs_source_node ON import_refs(source_node_id);\n"
      "CREATE INDEX IF NOT EXISTS package_import_refs_name ON package_import_refs(package_name);\n"
      "CREATE INDEX IF NOT EXISTS package_import_refs_import ON package_import_refs(import_id, package_name);\n";
  EXPECT_EQ(*schema::core_index_batch(*c), older_batch);
  const auto now = graph_index_shapes(*c);
  // The shorter batch stops creating the retired indexes but removes none, so a database that has
  // them keeps its full set.
  EXPECT_EQ(now, shapes);
  // Flag 0: here files_path is a plain index and the inline UNIQUE holds the key. In a new
  // database the index of the same name has flag 1 and is itself the key.
  EXPECT_TRUE(now.contains("files:files_path:0:path"));
}

TEST(Schema, KeysStayUniqueWithTheSameConflictOutcomeInOlderAndNewDatabases) {
  struct Case {
    const char* sql;
    const char* error;  // nullptr: must succeed
  };
// Starts at INTO so that INSERT, INSERT OR IGNORE and INSERT OR REPLACE can each be put in front;
// the compiler joins the adjacent literals into one statement.
#define QUOR_FILE_ROW "INTO files(file_id, path, content_hash, size_bytes, modified_nanos, parse_status, " \
                      "updated_at_ms, source_epoch_id) VALUES "
  // Order matters, as each statement works on what the earlier ones left. For files: id 3 is
  // refused and then ignored for a.ts, stored for c.ts, and replaced by id 4. The upsert for a.ts
  // keeps id 1 and changes only its hash, so id 5 is not stored. ON CONFLICT(path) needs a unique
  // index or constraint on path, which each kind of database provides in its own way.
  const Case cases[] = {
      {"INSERT " QUOR_FILE_ROW "(3, 'a.ts', 'h', 1, '0', 'parsed', 0, 1)",
       "sqlite error: UNIQUE constraint failed: files.path"},
      {"INSERT OR IGNORE " QUOR_FILE_ROW "(3, 'a.ts', 'ignored', 1, '0', 'parsed', 0, 1)", nullptr},
      {"INSERT " QUOR_FILE_ROW "(3, 'c.ts', 'h', 1, '0', 'parsed', 0, 1)", nullptr},
      {"INSERT OR REPLACE " QUOR_FILE_ROW "(4, 'c.ts', 'replaced', 1, '0', 'parsed', 0, 1)", nullptr},
      {"INSERT " QUOR_FILE_ROW "(5, 'a.ts', 'h', 1, '0', 'parsed', 0, 1) "
       "ON CONFLICT(path) DO UPDATE SET content_hash = 'upserted'",
       nullptr},
      {"INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (11, 'file:a.ts', 'file', 1, 'a')",
       "sqlite error: UNIQUE constraint failed: nodes.stable_key"},
      {"INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (11, 'k', 'symbol', 1, 'k')",
       nullptr},
      {"INSERT OR IGNORE INTO nodes(node_id, stable_key, kind, file_id, display_name) "
       "VALUES (12, 'k', 'symbol', 1, 'ignored')",
       nullptr},
      {"INSERT OR REPLACE INTO nodes(node_id, stable_key, kind, file_id, display_name) "
       "VALUES (13, 'k', 'symbol', 1, 'again')",
       nullptr},
      {"INSERT INTO symbols(symbol_id, node_id, file_id, name, name_norm, kind, start_line, end_line) "
       "VALUES (2, 20, 2, 'b', 'b', 'function', 1, 2)",
       nullptr},
      {"INSERT INTO symbols(symbol_id, node_id, file_id, name, name_norm, kind, start_line, end_line) "
       "VALUES (3, 20, 2, 'c', 'c', 'function', 1, 2)",
       "sqlite error: UNIQUE constraint failed: symbols.node_id"},
      {"INSERT OR REPLACE INTO symbols(symbol_id, node_id, file_id, name, name_norm, kind, start_line, end_line) "
       "VALUES (4, 20, 2, 'd', 'd', 'function', 1, 2)",
       nullptr},
      {"INSERT INTO edges VALUES (101, 'e1', 20, 10, 'calls', 1.0, 'test', 2, 0)",
       "sqlite error: UNIQUE constraint failed: edges.stable_key"},
      {"INSERT OR IGNORE INTO edges VALUES (102, 'e1', 20, 10, 'calls', 1.0, 'test', 2, 0)", nullptr},
      {"INSERT OR REPLACE INTO edges VALUES (103, 'e1', 20, 10, 'calls', 0.5, 'test', 2, 0)", nullptr},
  };
#undef QUOR_FILE_ROW
  // The first column tags the table, and ordering by tag and id gives the same text for the same
  // rows, whatever order the tables or indexes would yield them in.
  const std::string dump =
      "SELECT 'f', file_id, path, content_hash FROM files UNION ALL SELECT 'n', node_id, stable_key, display_name "
      "FROM nodes UNION ALL SELECT 's', symbol_id, node_id, name FROM symbols UNION ALL "
      "SELECT 'e', edge_id, stable_key, confidence FROM edges ORDER BY 1, 2";
  std::vector<std::vector<std::string>> outcomes;
  // The older database comes first, so outcomes[0] belongs to it and outcomes[1] to the new one.
  for (bool old : {true, false}) {
    Connection c = old ? older() : fresh();
    seed_graph(c);
    std::vector<std::string> outcome;
    for (const Case& k : cases) {
      auto result = c.exec(k.sql);
      if (k.error == nullptr) {
        EXPECT_TRUE(result.ok()) << k.sql << ": " << result.error().message;
      } else {
        ASSERT_FALSE(result.ok()) << k.sql;
        EXPECT_EQ(result.error().message, k.error);
      }
      // The rows are recorded after each statement, refused ones included, so a difference that a
      // later statement would cover up is still found.
      auto stmt = c.prepare(dump);
      std::string state;
      while (*stmt->step()) {
        state += stmt->column_text(0) + "|" + stmt->column_text(1) + "|" + stmt->column_text(2) + "|" +
                 stmt->column_text(3) + "\n";
      }
      outcome.push_back(std::move(state));
    }
    outcomes.push_back(std::move(outcome));
  }
  EXPECT_EQ(outcomes[0], outcomes[1]);
  // The replacing statements took effect.
  const std::string& last = outcomes[1].back();
  // Equal outcomes alone would also hold if both databases had dropped each replacement, so the
  // final rows are checked against known values.
  for (const char* row : {"e|103|e1|0.5", "f|1|a.ts|upserted", "f|4|c.ts|replaced", "n|13|k|again", "s|4|20|d"}) {
    EXPECT_NE(last.find(row), std::string::npos) << row << " in\n" << last;
  }
  // The ids that were ignored or replaced must be gone. The bar after the id keeps f|3| from
  // matching an id such as 30.
  for (const char* row : {"e|100|", "f|3|", "n|11|", "n|12|", "s|2|"}) {
    EXPECT_EQ(last.find(row), std::string::npos) << row << " in\n" << last;
  }
}

}  // namespace
