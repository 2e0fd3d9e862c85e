#include "index_build/files_nodes_writer.h"

#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "scoped_env.h"

namespace {

using graph_fixture::Index;
using graph_fixture::projection;
using Rows = std::vector<std::string>;

TEST(SignatureExportsSymbol, Table) {
  struct Case {
    const char* language;
    const char* signature;
    bool exported;
  } cases[] = {
      {"rust", "pub fn run()", true},          {"rust", "pub(crate) fn run()", false},
      {"java", "  public void run()", true},   {"csharp", "private void Run()", false},
      {"php", "public function run()", true},  {"swift", "open class View", true},
      {"swift", "public func run()", true},    {"typescript", "export function run()", true},
      {"tsx", "export default function App()", true}, {"javascript", "function run()", false},
      {"go", "Server struct {", true},         {"go", "func Run()", true},
      {"go", "func run()", false},             {"go", "func (s *Server) Run()", false},
      {"go", "type Config struct {", true},    {"go", "var errBad = 1", false},
      {"kotlin", "public fun run()", false},   {"python", "def run():", false},
      {"typescript", "\xe3\x80\x80" "export const x", true},  // ideographic space trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_build::signature_exports_symbol(c.language, c.signature), c.exported)
        << c.language << " " << c.signature;
  }
}

TEST(FilesNodesWriter, RowsOfParsedAndUnparsedFiles) {
  Index index;
  auto app = projection("src/app.ts", "typescript",
                        {{"function", "parseFile", 2, 5, "export function parseFile()"},
                         {"function", "Main", 6, 9, "export default function Main()"},
                         {"function", "local", 10, 11, "function local()"}});
  app.exports.push_back({"local", "local", 10, false});
  app.package_dependencies.push_back({"react", "runtime", "^18"});
  auto skipped = projection("src/min.js", "javascript", {}, {}, false);
  skipped.package_dependencies.push_back({"left-pad", "dev", "1.0.0"});
  skipped.manifest_entrypoints.push_back({"main", "./index.js", "index.js", std::nullopt, std::nullopt});
  ASSERT_TRUE(index.project({app, skipped}).ok());

  // Files rows with their classification columns.
  EXPECT_EQ(index.rows("SELECT path, parse_status, language, service_surface_hints_json, "
                       "classification_policy_version, source_epoch_id = " +
                       std::to_string(index_build::stable_id("source_epoch", "sha256:epoch")) +
                       " FROM files ORDER BY path"),
            (Rows{"src/app.ts|parsed|typescript|[]|deterministic_path_classification_v1|1",
                  "src/min.js|skipped|javascript|[]|deterministic_path_classification_v1|1"}));
  EXPECT_EQ(index.text("SELECT classification_reason_codes_json FROM files WHERE path = 'src/app.ts'").front(), '[');
  // The skipped file has its file node and package rows, no other node.
  EXPECT_EQ(index.rows("SELECT n.kind, n.stable_key FROM nodes n JOIN files f ON f.file_id = n.file_id "
                       "WHERE f.path = 'src/min.js'"),
            (Rows{"file|file:src/min.js"}));
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM package_dependencies"), 2);
  EXPECT_EQ(index.rows("SELECT entrypoint_kind, COALESCE(package_name, '-'), COALESCE(export_subpath, '-') "
                       "FROM package_manifest_entrypoints"),
            (Rows{"main|-|-"}));
  // The module node: a nodes row and nothing else.
  EXPECT_EQ(index.rows("SELECT kind, stable_key, COALESCE(symbol_kind, '-') FROM nodes WHERE kind = 'module'"),
            (Rows{"module|module:typescript:src/app.ts:src/app.ts|-"}));
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM symbols"), 3);
  // Exports: the draft wins, else the signature rule; default exports are named "default".
  EXPECT_EQ(index.rows("SELECT e.export_name, e.export_kind, e.is_default, e.is_public, e.source_line FROM "
                       "export_symbols e ORDER BY e.source_line"),
            (Rows{"parseFile|function|0|1|2", "default|function|1|1|6", "local|function|0|1|10"}));
  // Eager terms: the name's and the path's, all "name" at 1.0.
  EXPECT_EQ(index.rows("SELECT t.term FROM symbol_terms t JOIN symbols s ON s.node_id = t.node_id "
                       "WHERE s.name = 'parseFile' AND t.term_kind = 'name' AND t.weight = 1.0 ORDER BY 1"),
            (Rows{"app", "parsefile", "src", "ts"}));
  EXPECT_EQ(index.rows("SELECT name, name_norm, qualified_name, kind, start_column, end_column FROM symbols "
                       "WHERE start_line = 2"),
            (Rows{"parseFile|parsefile|parseFile|function|1|1"}));
}

TEST(FilesNodesWriter, DeferredTermsWriteNone) {
  Index index;
  index_build::SqlIndexOptions options;  // terms and ranks deferred
  ASSERT_TRUE(index.project({projection("src/a.ts", "typescript", {{"function", "alpha", 1, 2}})}, options).ok());
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM symbol_terms"), 0);
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edge_ranks"), 0);
}

}  // namespace

namespace {

// A module or namespace written in a file (a "module" node after the file's
// own) is a symbol of kind "module", but exports nothing and is no call
// target.
TEST(FilesNodesWriter, NamedModuleIsASymbolButNoExportOrCallTarget) {
  Index index;
  auto util = projection("src/util.ts", "typescript", {{"module", "Inner", 2, 4, "export namespace Inner {"}});
  auto app = projection("src/app.ts", "typescript", {{"function", "main", 2, 3, "function main()"}},
                        {{"imports", "", "./util", 1}, {"calls", "main", "Inner", 2}});
  ASSERT_TRUE(index.project({util, app}).ok());
  EXPECT_EQ(index.rows("SELECT kind, name, start_line, end_line FROM symbols ORDER BY name"),
            (Rows{"module|Inner|2|4", "function|main|2|3"}));
  EXPECT_EQ(index.rows("SELECT kind, stable_key FROM nodes WHERE kind = 'module' ORDER BY stable_key"),
            (Rows{"module|module:typescript:src/app.ts:src/app.ts", "module|module:typescript:src/util.ts:Inner",
                  "module|module:typescript:src/util.ts:src/util.ts"}));
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM export_symbols"), 0);
  // A call of its name does not resolve to it.
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 0);
  EXPECT_EQ(index.rows("SELECT e.kind, n.stable_key FROM edges e JOIN nodes n ON n.node_id = e.to_node_id "
                       "WHERE e.kind = 'imports'"),
            (Rows{"imports|file:src/util.ts"}));
}

}  // namespace

namespace {

// Held rows are written sorted by id in multi-row statements; the stored
// rows must be those of writing each row at once, in arrival order: out of
// id order, past one statement's rows, and with a key written twice (the
// later row replaces the earlier).
TEST(FlushNodeRows, HeldRowsEqualRowByRowWrites) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string("0")}};
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;  // stable key, display name
  };
  Case many{"more rows than one statement holds", {}};
  for (int i = 0; i < 123; ++i) many.rows.push_back({"symbol:k" + std::to_string(i), "n" + std::to_string(i)});
  const std::vector<Case> cases = {
      {"out of id order", {{"symbol:b", "b"}, {"symbol:a", "a"}, {"symbol:c", "c"}}},
      {"a key written twice", {{"symbol:a", "first"}, {"symbol:b", "b"}, {"symbol:a", "second"}}},
      many,
  };
  for (const Case& c : cases) {
    auto write = [&](bool hold) {
      Index index;
      EXPECT_TRUE(index.db.exec("PRAGMA foreign_keys = OFF;").ok());  // as in a build; no files rows here
      auto statements = index_build::ProjectionStatements::prepare(index.db).value();
      statements.hold_node_rows = hold;
      std::int64_t line = 1;
      for (const auto& [key, display] : c.rows) {
        auto id = index_build::insert_node(statements, key, "symbol", 1, display, std::string_view("python"),
                                           std::string_view("function"), std::nullopt, line, line + 1, std::nullopt,
                                           index.warnings);
        EXPECT_TRUE(id.ok()) << c.name << ": " << id.error().message;
        ++line;
      }
      if (hold) {
        EXPECT_EQ(index.count("SELECT COUNT(*) FROM nodes"), 0) << c.name;
        auto flushed = index_build::flush_node_rows(statements);
        EXPECT_TRUE(flushed.ok()) << c.name << ": " << flushed.error().message;
      }
      return index.rows("SELECT * FROM nodes ORDER BY node_id");
    };
    EXPECT_EQ(write(true), write(false)) << c.name;
  }
}

// A path projected twice in one run repeats node, symbol and export ids:
// the held write keeps the later rows, as the row-by-row write does.
TEST(FlushNodeRows, RepeatedIdsInABuildKeepTheLaterRows) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string("0")}};
  auto first = projection("src/a.ts", "typescript",
                          {{"function", "run", 1, 2, "export function run()"}, {"function", "b", 3, 4, "function b()"}});
  auto second = projection("src/a.ts", "typescript", {{"function", "run", 5, 9, "export function run(x)"}});
  auto tables = [&](bool defer_terms) {
    Index index;
    EXPECT_TRUE(index.db.exec("PRAGMA foreign_keys = OFF;").ok());  // as the build's profiles set
    index_build::SqlIndexOptions options = graph_fixture::eager_options();
    options.defer_symbol_terms = defer_terms;  // deferred terms hold the rows
    auto projected = index.project({first, second}, options);
    EXPECT_TRUE(projected.ok()) << projected.error().message;
    Rows out;
    for (const char* sql : {"SELECT * FROM nodes ORDER BY node_id", "SELECT * FROM symbols ORDER BY symbol_id",
                            "SELECT * FROM export_symbols ORDER BY export_id"}) {
      for (std::string& row : index.rows(sql)) out.push_back(std::move(row));
    }
    return out;
  };
  const Rows held = tables(true);
  EXPECT_EQ(held, tables(false));
  EXPECT_NE(std::find_if(held.begin(), held.end(),
                         [](const std::string& row) { return row.find("export function run(x)") != std::string::npos; }),
            held.end());
}

// With collision checks on, a node whose planned id another row holds under
// another key takes the check's alternate id, and its symbol keeps the
// planned id while its export row is made from the node id it got.
TEST(FilesNodesWriter, PlannedNodeIdsPassTheCollisionCheck) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string("1")}};
  Index index;
  EXPECT_TRUE(index.db.exec("PRAGMA foreign_keys = OFF;").ok());
  const auto app = projection("src/app.ts", "typescript", {{"function", "run", 3, 4, "export function run()"}});
  index_build::NodeRowsPlan plan = index_build::plan_node_rows(app);
  ASSERT_EQ(plan.rows.size(), 2u);  // the file's module, then run
  const std::string key = plan.rows[1].key;
  const std::int64_t planned = plan.rows[1].node_id;
  const std::int64_t symbol_id = plan.rows[1].symbol_id;
  EXPECT_EQ(planned, index_build::stable_id("node", key));
  EXPECT_NE(plan.rows[1].export_id, 0);
  ASSERT_TRUE(index.db.exec("INSERT INTO nodes(node_id, stable_key, kind, display_name, start_line, start_column, "
                            "end_line, end_column) VALUES (" +
                            std::to_string(planned) + ", 'symbol:elsewhere', 'symbol', 'elsewhere', 1, 1, 1, 1);")
                  .ok());
  auto statements = index_build::ProjectionStatements::prepare(index.db).value();
  index_build::ProjectionContext context;
  auto written = index_build::insert_file_and_nodes(statements, 1, app, context, index.warnings, false, 0,
                                                    residency::SqlResidencyOptions{}, &plan);
  ASSERT_TRUE(written.ok()) << written.error().message;

  const std::int64_t moved = index_build::stable_id("node", key + ":collision:1");
  EXPECT_EQ(index.rows("SELECT node_id FROM nodes WHERE stable_key = '" + key + "'"), Rows{std::to_string(moved)});
  EXPECT_EQ(index.warnings, Rows{"hash_collision:nodes:" + key + ":0"});
  EXPECT_EQ(index.rows("SELECT symbol_id, node_id FROM symbols WHERE name = 'run'"),
            Rows{std::to_string(symbol_id) + "|" + std::to_string(moved)});
  const std::int64_t export_id = index_build::stable_id(
      "export_symbol", std::to_string(app.file_id) + ":" + std::to_string(moved) + ":run:3");
  EXPECT_EQ(index.rows("SELECT export_id, node_id FROM export_symbols"),
            Rows{std::to_string(export_id) + "|" + std::to_string(moved)});
}

}  // namespace
