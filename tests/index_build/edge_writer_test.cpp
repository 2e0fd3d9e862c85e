/*
 * Checks how projected source files become edges and import records in a SQLite index, from the
 * path helpers up to whole builds. Tables of inputs test the helpers first. The tests after them
 * describe files with `projection`, store them together through `index.project` so that references
 * between files can resolve, and read the tables back as strings with '|' between the columns. The
 * buffered tests go one level lower: they pass rows to `insert_edge`, then either flush each run
 * or hold the runs and merge them at the end, and require the same stored rows from both paths.
 */
#include "index_build/edge_writer.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>

#include "graph_fixture.h"

namespace {

using graph_fixture::EdgeSpec;
using graph_fixture::Index;
using graph_fixture::NodeSpec;
using graph_fixture::projection;
using index_build::dotted_module_ref_to_path;
using index_build::normalize_dots;
using index_build::package_name_for_specifier;
using Rows = std::vector<std::string>;

// "kind|from|to|confidence|source" of each edge, sorted.
const char* kEdgeRows =
    "SELECT e.kind, f.display_name, t.display_name, e.confidence, e.source FROM edges e "
    "JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id "
    "WHERE e.kind NOT IN ('contains', 'defines') ORDER BY 1, 2, 3, 4, 5";

// Compares whole rows, so the expected text must give each column in the order `kEdgeRows` selects
// them. Display names can repeat, so a match only shows that some edge with these names exists.
bool has(const Rows& rows, const std::string& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); }

// Dot segments are resolved on the text alone, and the result is relative to the root, without
// leading, doubled or trailing slashes. A `..` removes the segment before it and is dropped if
// there is none: "/../x" gives "x", and "a/./b/../.." removes b, then a, and ends empty.
TEST(NormalizeDots, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"src/app/./util", "src/app/util"}, {"/../x", "x"}, {"a//b/../c/", "a/c"}, {"..", ""},
               {"/abs/path", "abs/path"},           {"a/./b/../..", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalize_dots(c.in), c.out) << c.in;
}

// Dots between names become slashes. Leading dots work as in Python's relative imports: one stands
// for the importer's folder and each further one climbs a level, so "...x" becomes "../../x". Text
// that is already a path, or that has no dot, gives no value instead of an unchanged copy.
TEST(DottedModuleRefToPath, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"a.b.c", "a/b/c"},       {".models", "./models"}, {"..pkg.mod", "../pkg/mod"},
               {"./x", std::nullopt},    {"abc", std::nullopt},   {"", std::nullopt},
               {"...x", "../../x"}};
  for (const auto& c : cases) EXPECT_EQ(dotted_module_ref_to_path(c.in), c.out) << c.in;
}

// A scoped name needs two segments, so "@a/b/c" gives "@a/b" while "@scope" alone gives no value;
// other names keep the part before the first slash. Surrounding spaces are trimmed, and a dot does
// not split a name. Relative, absolute, `#` and `${...}` specifiers name no package.
TEST(PackageNameForSpecifier, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"react", "react"},     {"lodash/fp", "lodash"}, {"@a/b/c", "@a/b"}, {"@scope", std::nullopt},
               {"#internal", std::nullopt}, {"./x", std::nullopt}, {"/abs", std::nullopt}, {"os.path", "os.path"},
               {"  lodash  ", "lodash"}, {"", std::nullopt}, {"${ROOT}/lib/x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(package_name_for_specifier(c.in), c.out) << c.in;
}

// The position in the list is a rank: when several candidates exist in the index, an earlier one
// is preferred, so a change of order changes which file an import reaches.
TEST(ImportCandidatePaths, OrderAndCounts) {
  // The quotes are stripped, and the name is tried as written and then without `.js`. The written
  // name and its variants fill 0 to 33. The stripped name starts at 34 with its first variant, not
  // with the bare "util", and so adds 33: 34 + 33 = 67.
  auto paths = index_build::import_candidate_paths("src/app/main.ts", "'./util.js'");
  ASSERT_EQ(paths.size(), 67u);
  EXPECT_EQ(paths[0], "src/app/util.js");
  EXPECT_EQ(paths[1], "src/app/util.js.ts");
  EXPECT_EQ(paths[34], "src/app/util.ts");
  EXPECT_EQ(paths[35], "src/app/util/index.ts");
  // Rust module declarations in main.rs look beside the file first.
  auto rust = index_build::import_candidate_paths("src/main.rs", "parser");
  // Two full blocks of 34, first beside main.rs and then from the root.
  ASSERT_EQ(rust.size(), 68u);
  EXPECT_EQ(rust[0], "src/parser");
  EXPECT_EQ(rust[34], "parser");
  // app.rs gets no block for its own folder: its first candidate is already at the root.
  EXPECT_EQ(index_build::import_candidate_paths("src/app.rs", "parser").front(), "parser");
  EXPECT_EQ(index_build::import_candidate_paths("x.ts", "../x").front(), "x");
}

// A name defined once in the caller's file wins at 0.95, although b.ts has a `helper` too; a name
// found only in another file gets 0.75. `dup` occurs twice in a.ts and is ambiguous, and the
// single `dup` in b.ts is not used instead. `nowhere` matches nothing, and the call from `loop` to
// itself is dropped.
TEST(EdgeWriter, CallResolutionOrderAndContainment) {
  Index index;
  auto a = projection("src/a.ts", "typescript",
                      {{"function", "run", 1, 9}, {"function", "helper", 10, 12}, {"function", "dup", 13, 14},
                       {"function", "dup", 15, 16}, {"function", "loop", 17, 18}},
                      {{"calls", "run", "helper", 3},
                       {"calls", "run", "remote", 4},
                       {"calls", "run", "dup", 5},
                       {"calls", "loop", "loop", 17},
                       {"calls", "run", "nowhere", 6},
                       {"calls", "run", "helper", 7}});
  auto b = projection("src/b.ts", "typescript",
                      {{"function", "helper", 1, 2}, {"function", "remote", 3, 4}, {"function", "dup", 5, 6}});
  ASSERT_TRUE(index.project({a, b}).ok());
  Rows edges = index.rows(kEdgeRows);
  EXPECT_TRUE(has(edges, "calls|run|helper|0.95|intra_file_resolver"));
  EXPECT_TRUE(has(edges, "calls|run|remote|0.75|deterministic_name_resolver"));
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 2);  // no dup, no recursion
  // A repeated call keeps one row; its line is the last call's.
  EXPECT_EQ(index.text("SELECT p.value FROM edge_properties p JOIN edges e ON e.edge_id = p.edge_id "
                       "WHERE e.kind = 'calls' AND e.source = 'intra_file_resolver'"),
            "7");
  // Every node has one contains and one defines edge at 1.0 from "parser", without a line.
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM nodes WHERE kind <> 'file'"), 10);
  // The 10 nodes are the five symbols of a.ts, the three of b.ts and one more non-file node for
  // each file. Counting distinct targets shows that all of them are reached; a plain count could
  // hide one node missed and another linked twice.
  for (const char* kind : {"contains", "defines"}) {
    EXPECT_EQ(index.count(std::string("SELECT COUNT(DISTINCT to_node_id) FROM edges WHERE kind = '") + kind +
                          "' AND confidence = 1.0 AND source = 'parser'"),
              10)
        << kind;
  }
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edge_properties p JOIN edges e ON e.edge_id = p.edge_id "
                        "WHERE e.kind IN ('contains', 'defines')"),
            0);
}

// Overloads share path, kind and name, so their first-choice key `path::kind::name` collides. The
// first one keeps it. The later one falls back to a key that adds the language and the line range,
// here 6:8, and so gets its own id. Both must be whole nodes, each with a symbol row, a contains
// edge, a defines edge and an export.
TEST(EdgeWriter, RepeatedNodeKeysAreTwoWholeNodes) {
  Index index;
  auto f = projection("src/Shape.java", "java",
                      {{"method", "area", 2, 4, "public int area()"}, {"method", "area", 6, 8, "public int area(int s)"}});
  ASSERT_TRUE(index.project({f}).ok());
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM symbols WHERE name = 'area'"), 2);
  EXPECT_EQ(index.count("SELECT COUNT(DISTINCT symbol_id) FROM symbols WHERE name = 'area'"), 2);
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM nodes WHERE stable_key LIKE 'symbol_fallback:java:src/Shape.java:"
                        "method:area:6:8'"),
            1);
  // `count` returns the integer a query yields, so it can read an id as well. The start line tells
  // the overloads apart, as their names are equal.
  EXPECT_EQ(index.count("SELECT symbol_id FROM symbols s JOIN nodes n ON n.node_id = s.node_id "
                        "WHERE n.start_line = 2"),
            index_build::stable_id("symbol", "src/Shape.java::method::area"));
  EXPECT_EQ(index.count("SELECT symbol_id FROM symbols s JOIN nodes n ON n.node_id = s.node_id "
                        "WHERE n.start_line = 6"),
            index_build::stable_id("symbol", "symbol_fallback:java:src/Shape.java:method:area:6:8"));
  for (const char* kind : {"contains", "defines"}) {
    EXPECT_EQ(index.count(std::string("SELECT COUNT(*) FROM edges e JOIN nodes n ON n.node_id = e.to_node_id "
                                      "WHERE n.display_name = 'area' AND e.kind = '") +
                          kind + "'"),
              2)
        << kind;
  }
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM export_symbols"), 2);
}

// Four imports cover the outcomes: one resolves to a file, two name packages and one does neither.
// Only the resolved one gets an `imports` edge, but each is recorded in `import_refs`, with one
// row per binding, or a single row without names if it has no bindings.
TEST(EdgeWriter, ImportsBindingsAndPackages) {
  Index index;
  // "./util.js" reaches util.ts because the candidates also try the name without `.js`. Of its
  // four bindings only `parse` names a symbol there; `default`, `*` and `missing` resolve to the
  // file's own node.
  auto main = projection(
      "src/app/main.ts", "typescript", {{"function", "start", 1, 5}},
      {{"imports", "", "./util.js", 1, {{"parse", "parse"}, {"default", "util"}, {"*", "all"}, {"missing", "m"}}},
       {"imports", "", "lodash/fp", 2, {{"map", "map"}}},
       {"imports", "", "@a/b/c", 3, {}},
       {"imports", "", "./styles.css", 4, {}}});
  auto util = projection("src/app/util.ts", "typescript", {{"function", "parse", 1, 2}});
  ASSERT_TRUE(index.project({main, util}).ok());

  Rows edges = index.rows(kEdgeRows);
  EXPECT_TRUE(has(edges, "imports|src/app/main.ts|src/app/util.ts|0.85|import_resolver"));
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'imports'"), 1);

  // The comparison with util's file id gives 1 for a match, 0 for another file and null, shown as
  // '-', when nothing was resolved, so a wrong target looks different from none.
  Rows refs = index.rows(
      "SELECT r.module_specifier, COALESCE(r.imported_name, '-'), COALESCE(r.local_name, '-'), "
      "COALESCE(n.display_name, '-'), COALESCE(r.resolved_file_id = " +
      std::to_string(util.file_id) + ", '-'), r.source_line FROM import_refs r LEFT JOIN nodes n ON n.node_id = "
      "r.resolved_node_id ORDER BY r.source_line, r.import_id");
  // Import ids are derived from keys, so their order among the bindings of one line says nothing
  // useful; sorting the text gives the order used in `expected`.
  std::sort(refs.begin(), refs.end());
  Rows expected = {
      "./styles.css|-|-|-|-|4",                  "./util.js|*|all|src/app/util.ts|1|1",
      "./util.js|default|util|src/app/util.ts|1|1", "./util.js|missing|m|src/app/util.ts|1|1",
      "./util.js|parse|parse|parse|1|1",         "@a/b/c|-|-|-|-|3",
      "lodash/fp|map|map|-|-|2",
  };
  EXPECT_EQ(refs, expected);
  EXPECT_EQ(index.rows("SELECT DISTINCT package_name FROM package_import_refs ORDER BY 1"), (Rows{"@a/b", "lodash"}));
  // The side-effect row's id uses "*side_effect*" at index 0.
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM import_refs WHERE import_id = " +
                        std::to_string(index_build::stable_id(
                            "import_ref", std::to_string(main.file_id) + ":3:@a/b/c:*side_effect*:0"))),
            1);
}

// Both src/parser.rs and parser.rs exist, so one specifier shows the search order: main.rs finds
// the file beside it, app.rs the one at the root. In Python, `.models` starts from the importer's
// folder and `pkg.models` from the root, and both reach pkg/models.py.
TEST(EdgeWriter, RustModulesAndPythonRelativeImports) {
  Index index;
  auto main_rs = projection("src/main.rs", "rust", {}, {{"imports", "", "parser", 1, {}}});
  auto app_rs = projection("src/app.rs", "rust", {}, {{"imports", "", "parser", 1, {}}});
  auto src_parser = projection("src/parser.rs", "rust", {});
  auto root_parser = projection("parser.rs", "rust", {});
  auto views = projection("pkg/views.py", "python", {}, {{"imports", "", ".models", 1, {}}});
  auto other = projection("tools/run.py", "python", {}, {{"imports", "", "pkg.models", 1, {}}});
  auto models = projection("pkg/models.py", "python", {});
  // The importing files come before their targets in this list, so resolution must not depend on a
  // target having been listed earlier.
  ASSERT_TRUE(index.project({main_rs, app_rs, src_parser, root_parser, views, other, models}).ok());
  Rows edges = index.rows(kEdgeRows);
  EXPECT_TRUE(has(edges, "imports|src/main.rs|src/parser.rs|0.85|import_resolver"));
  EXPECT_TRUE(has(edges, "imports|src/app.rs|parser.rs|0.85|import_resolver"));
  EXPECT_TRUE(has(edges, "imports|pkg/views.py|pkg/models.py|0.85|import_resolver"));
  EXPECT_TRUE(has(edges, "imports|tools/run.py|pkg/models.py|0.85|import_resolver"));
}

// parser.test.ts imports nothing, but the path of src/parser.ts holds the term `parser`, which is
// enough to link them. The document reaches the same functions under the kind `documents`, with
// the same limit of four and a lower confidence.
TEST(EdgeWriter, TestAndDocumentHeuristics) {
  Index index;
  std::vector<NodeSpec> many;
  // Six functions named `parser` are two more than get linked. Their line ranges, 1-2, 11-12 and
  // so on to 51-52, keep them apart.
  for (int i = 0; i < 6; ++i) many.push_back({"function", "parser", static_cast<std::uint64_t>(10 * i + 1),
                                              static_cast<std::uint64_t>(10 * i + 2)});
  auto lib = projection("src/parser.ts", "typescript", many);
  auto test = projection("src/parser.test.ts", "typescript", {});
  auto doc = projection("docs/parser.txt", "path_only", {});
  auto not_test = projection("test/parser.ts", "typescript", {});
  // The last argument marks the file as not parsed. Its term `lexer` has a match in src/lexer.ts,
  // so the zero count at the end depends on that flag.
  auto unparsed = projection("src/lexer.test.ts", "typescript", {}, {}, false);
  auto lexer = projection("src/lexer.ts", "typescript", {{"function", "lexer", 1, 2}});
  ASSERT_TRUE(index.project({lib, test, doc, not_test, unparsed, lexer}).ok());
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges e JOIN nodes f ON f.node_id = e.from_node_id WHERE e.kind = "
                        "'tests' AND f.display_name = 'src/parser.test.ts' AND e.confidence = 0.45 AND e.source = "
                        "'test_heuristic'"),
            4);  // six symbols named parser, the first four linked
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'documents' AND confidence = 0.35"), 4);
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges e JOIN nodes f ON f.node_id = e.from_node_id "
                        "WHERE f.display_name IN ('test/parser.ts', 'src/lexer.test.ts') AND e.kind IN ('tests', 'documents')"),
            0);
}

// Which files link by path, under which kind, and which of their path terms
// are looked up: terms of at least 4 characters, the 8 smallest only.
TEST(EdgeWriter, HeuristicKindAndTermSelection) {
  struct Case {
    std::string path;
    std::string expected;  // "kind|target" of each heuristic edge, sorted; "" for none
  };
  const Case cases[] = {
      {"docs/a.spec.md", "tests|spec"},  // the test check wins
      {"README.md", "documents|readme"},
      {"src/docs/spec.txt", "documents|spec"},
      {"test/spec.ts", ""},  // no "/test" at the root
      {"src/test/spec.ts", "tests|spec,tests|test"},
      // Sorted terms: aaaa bbbb cccc dddd docs eeee ffff gggg | hhhh iiii (md: too short).
      {"docs/iiii/hhhh/gggg/ffff/eeee/dddd/cccc/bbbb/aaaa.md", "documents|aaaa,documents|gggg"},
      {"src/ui/app.test.ts", "tests|test"},  // ui, app, src and ts: too short or not matching
  };
  for (const Case& c : cases) {
    // The query reads the heuristic edges of the whole index, so a shared index would mix in those
    // of earlier cases.
    Index index;
    // Every file imports the targets, so a test file's terms may name them.
    std::string up;
    // One `../` for each slash climbs from the file's folder to the root: "src/ui/app.test.ts" has
    // two slashes and imports "./../../lib/targets".
    for (char ch : c.path) up += ch == '/' ? "../" : "";
    // Some targets are there to stay unlinked. `hhhh` is the ninth term in sorted order, just past
    // the cut, while `gggg` is the eighth and gets its edge; `app` is below the minimum length.
    // `readme` shows that terms from README.md match in lower case.
    std::vector<index_build::FileProjection> files = {
        projection("lib/targets.ts", "typescript",
                   {{"function", "spec", 1, 2}, {"function", "readme", 3, 4}, {"function", "aaaa", 5, 6},
                    {"function", "gggg", 7, 8}, {"function", "hhhh", 9, 10}, {"function", "test", 11, 12},
                    {"function", "app", 13, 14}}),
        projection(c.path, "typescript", {}, {{"imports", "", "./" + up + "lib/targets", 1}})};
    ASSERT_TRUE(index.project(files).ok());
    EXPECT_EQ(index.text("SELECT COALESCE(group_concat(r, ','), '') FROM (SELECT e.kind || '|' || t.display_name "
                         "AS r FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                         "WHERE e.kind IN ('tests', 'documents') ORDER BY 1)"),
              c.expected)
        << c.path;
  }
}

// A test file's path terms link it to code, never to the namesakes in
// other test files (tap's `const test = t.test` in every test file); the
// first four outside test files are taken, however many come before them.
TEST(EdgeWriter, PathTermsOfATestFileSkipOtherTestFiles) {
  // Five test files define `test` and `parser` ahead of the library files. If the limit of four
  // were applied before test files are skipped, these namesakes would use it up and nothing in lib
  // would be linked.
  Index index;
  std::vector<index_build::FileProjection> files;
  // Each test file requires the runner, whose `test` its terms may name.
  for (const char* path : {"a/one.test.js", "a/two.test.js", "a/three.spec.js", "a/test/four.js", "a/test/five.js"}) {
    const char* runner = std::string_view(path).starts_with("a/test/") ? "../../lib/runner" : "../lib/runner";
    files.push_back(projection(path, "javascript", {{"variable", "test", 1, 1}, {"function", "parser", 2, 3}},
                               {{"imports", "", runner, 1}}));
  }
  files.push_back(projection("lib/runner.js", "javascript", {{"function", "test", 1, 2}}));
  files.push_back(projection("lib/parser.js", "javascript", {{"function", "parser", 1, 2}}));
  // The two terms of this path take the two ways to a link: `parser` names a symbol in a file
  // whose path holds the term, and `test` one in a file that is imported.
  files.push_back(projection("test/parser.test.js", "javascript", {}, {{"imports", "", "../lib/runner", 1}}));
  ASSERT_TRUE(index.project(files).ok());
  Rows rows = index.rows("SELECT e.kind, f.display_name, tf.path || ':' || t.display_name FROM edges e "
                         "JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id "
                         "JOIN files tf ON tf.file_id = t.file_id WHERE e.kind = 'tests' ORDER BY 1, 2, 3");
  // a/three.spec.js has no row, since no symbol is called `three` or `spec`. `one` and `two` are
  // too short to be terms, so those files link through `test` alone.
  EXPECT_EQ(rows, (Rows{"tests|a/one.test.js|lib/runner.js:test", "tests|a/test/five.js|lib/runner.js:test",
                        "tests|a/test/four.js|lib/runner.js:test", "tests|a/two.test.js|lib/runner.js:test",
                        "tests|test/parser.test.js|lib/parser.js:parser", "tests|test/parser.test.js|lib/runner.js:test"}));
}

// A test file's path term names a symbol only in a file the test file
// imports or a file whose own path holds the term: a namesake anywhere
// else (`time` in a benchmark for `format-time.test.js`) is not what it
// tests.
TEST(EdgeWriter, PathTermsOfATestFileNameImportedOrNamesakeFiles) {
  struct Case {
    std::string path;
    std::vector<EdgeSpec> imports;
    Rows expected;  // "test file|target file:name"
  };
  // benchmark.js defines `time` and `format` but is neither imported nor named after them, so it
  // is in no expected row. Importing "./clock" adds its `time`. Importing "../../bin" adds `noOp`,
  // which the term `noop` matches without regard to case.
  const Case cases[] = {
      {"lib/format-time.test.js", {}, {"lib/format-time.test.js|lib/format-time.js:format"}},
      {"lib/format-time.test.js",
       {{"imports", "", "./clock", 1}},
       {"lib/format-time.test.js|lib/clock.js:time", "lib/format-time.test.js|lib/format-time.js:format"}},
      {"lib/noop.test.js", {}, {"lib/noop.test.js|lib/noop.js:noop"}},
      {"src/utils/noop.spec.ts",
       {{"imports", "", "../../bin", 1}},
       {"src/utils/noop.spec.ts|bin.js:noOp", "src/utils/noop.spec.ts|lib/noop.js:noop"}},
  };
  for (const Case& c : cases) {
    Index index;
    std::vector<index_build::FileProjection> files = {
        projection("benchmark.js", "javascript", {{"function", "time", 1, 2}, {"function", "format", 3, 4}}),
        projection("bin.js", "javascript", {{"function", "noOp", 1, 2}}),
        projection("lib/clock.js", "javascript", {{"function", "time", 1, 2}}),
        projection("lib/format-time.js", "javascript", {{"function", "format", 1, 2}}),
        projection("lib/noop.js", "javascript", {{"function", "noop", 1, 2}}),
        projection(c.path, "javascript", {}, c.imports)};
    ASSERT_TRUE(index.project(files).ok());
    Rows rows = index.rows("SELECT f.display_name || '|' || tf.path || ':' || t.display_name FROM edges e "
                           "JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id "
                           "JOIN files tf ON tf.file_id = t.file_id WHERE e.kind = 'tests' ORDER BY 1");
    EXPECT_EQ(rows, c.expected) << c.path;
  }
}

// A name may hold a NUL byte or invalid UTF-8, and a specifier may be 10240 characters long; the
// rows must be stored in full and the database must stay sound. The only call goes from a function
// to itself, so it adds no edge.
TEST(EdgeWriter, LongSpecifiersAndOddNamesStayValid) {
  Index index;
  const std::string spec(10240, 'x');
  // The explicit length 5 keeps the bytes after the NUL; made from the literal alone, the string
  // would end at "na".
  auto f = projection("src/odd.ts", "typescript",
                      {{"function", std::string("na\0me", 5), 1, 2}, {"function", "bad\xff\xfe", 3, 4}},
                      {{"imports", "", spec, 1, {{"y", "y"}}}, {"calls", "bad\xff\xfe", "bad\xff\xfe", 3}});
  ASSERT_TRUE(index.project({f}).ok());
  EXPECT_EQ(index.count("SELECT length(module_specifier) FROM import_refs"), 10240);
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM symbols"), 2);
  EXPECT_EQ(index.text("PRAGMA integrity_check"), "ok");
}

}  // namespace

namespace {

// Checks the counts at scale. Calls are made from i = 10, 20 and so on to 99990, which is 9999
// calls. Each goes to the function just before, whose name is unique, so none is ambiguous or
// merged with another.
TEST(EdgeWriter, AFileWithAHundredThousandDefinitions) {
  {
    // The inner block ends the lives of the index and both vectors before `malloc_trim` runs,
    // because it can only return memory that has already been freed.
    graph_fixture::Index index;
    std::vector<graph_fixture::NodeSpec> nodes;
    std::vector<graph_fixture::EdgeSpec> calls;
    nodes.reserve(100000);
    for (std::uint64_t i = 0; i < 100000; ++i) {
      nodes.emplace_back("function", "f" + std::to_string(i), i + 1, i + 1);
      if (i > 0 && i % 10 == 0) calls.emplace_back("calls", "f" + std::to_string(i), "f" + std::to_string(i - 1), i + 1);
    }
    // The build's defaults: terms and ranks deferred, core indexes after the load.
    for (const std::string& name : sql_index::schema::core_index_names()) {
      ASSERT_TRUE(index.db.exec("DROP INDEX IF EXISTS " + name).ok());
    }
    ASSERT_TRUE(index.project({graph_fixture::projection("src/big.ts", "typescript", nodes, calls)}, {}).ok());
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM symbols"), 100000);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 9999);
    // One more than the symbols, because the file adds one further contained node, as in the
    // two-file count above.
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'contains'"), 100001);
  }
  malloc_trim(0);  // hand the freed heap back, so later tests measure their own memory
}

}  // namespace

// A test file, by the path heuristic or by its path role, tests what its
// calls reach outside test files; other files' calls make no `tests` edge.
TEST(EdgeWriter, TestFilesTestWhatTheirCallsReach) {
  struct Case {
    std::string path;
    std::string expected;  // "target" of each `tests` edge, sorted; "" for none
  };
  // No path term in these cases equals a symbol name, so the edges can come from the calls alone.
  const Case cases[] = {
      {"test/utils.js", "setCharset"},            // a root test folder
      {"lib/utils_test.go", "setCharset"},        // a Go test file
      {"tests/test_utils.py", "setCharset"},      // tests/ and test_*.py
      {"src/utils.spec.ts", "setCharset"},        // the path heuristic
      {"lib/app.js", ""},                         // not a test file
      {"test/support/more.js", "setCharset"},     // its helper in test/ is no target
  };
  for (const Case& c : cases) {
    Index index;
    std::vector<index_build::FileProjection> files = {
        projection("lib/utils.ts", "typescript", {{"function", "setCharset", 1, 2}}),
        projection("test/support/helpers.ts", "typescript", {{"function", "shouldHaveBody", 1, 2}}),
        projection(c.path, "typescript", {},
                   {{"calls", "", "setCharset", 3}, {"calls", "", "shouldHaveBody", 4}, {"calls", "", "setCharset", 5}})};
    ASSERT_TRUE(index.project(files).ok());
    EXPECT_EQ(index.text("SELECT COALESCE(group_concat(r, ','), '') FROM (SELECT t.display_name AS r FROM edges e "
                         "JOIN nodes t ON t.node_id = e.to_node_id JOIN nodes f ON f.node_id = e.from_node_id "
                         "WHERE e.kind = 'tests' AND f.display_name = '" + c.path + "' ORDER BY 1)"),
              c.expected)
        << c.path;
  }
}

namespace {

// An index whose edge rows are buffered, as the build holds them.
struct BufferedWriter {
  Index index;
  // Members are destroyed in reverse order, so the prepared statements go before the index whose
  // database they belong to.
  index_build::ProjectionStatements statements;
  index_build::EdgeRowBuffer buffer;
  index_build::HeldEdgeRuns held;
  BufferedWriter() {
    // The tests pass bare ids such as 1, 2 and 3 without storing nodes for them, so SQLite must
    // not enforce references from edges to nodes.
    EXPECT_TRUE(index.db.exec("PRAGMA foreign_keys = OFF;").ok());
    statements = index_build::ProjectionStatements::prepare(index.db).value();
    // Points at a member of the same object, so a copied writer would still fill the buffer of the
    // first. It has to be set before the first `insert_edge`, so that rows are buffered from the
    // start.
    statements.edge_rows = &buffer;
  }
};

// Two sets of edge rows written as held runs, merged at the end, and the
// same sets flushed one after the other: the same rows. An edge id met in
// both keeps its first row and its last line.
TEST(EdgeWriter, HeldRunsStoreWhatFlushingRunByRunStores) {
  struct Edge {
    std::int64_t from, to;
    double confidence;
    std::optional<std::uint64_t> line;
  };
  // Eight rows give five edges. For 1 to 2, the confidence stays 0.5 from the first run; the line
  // goes from 10 to 20 and stays there, as the third run has none. For 3 to 1, the confidence
  // stays 0.7 and the missing line becomes 6.
  const std::vector<std::vector<Edge>> runs = {
      {{1, 2, 0.5, 10}, {1, 3, 0.7, 4}, {3, 1, 0.7, std::nullopt}},
      {{2, 3, 0.9, std::nullopt}, {1, 2, 0.9, 20}, {3, 1, 0.8, 6}},
      {{1, 2, 0.1, std::nullopt}, {3, 2, 0.6, 1}},
  };
  index_build::ProjectionContext context;
  // An edge's key joins its kind, these two endpoint keys and its source. Confidence, line and
  // source file are not part of it, so rows that differ only there meet as one edge.
  context.stable_key_by_node_id = {{1, "node:a"}, {2, "node:b"}, {3, "node:c"}};
  auto store = [&](bool held_runs) {
    BufferedWriter w;
    Index& index = w.index;
    auto& statements = w.statements;
    index_build::HeldEdgeRuns& held = w.held;
    for (const std::vector<Edge>& run : runs) {
      for (const Edge& e : run) {
        EXPECT_TRUE(index_build::insert_edge(statements, context, e.from, e.to, "calls", "resolver", e.confidence, 9,
                                             e.line, index.warnings, 1000)
                        .ok());
      }
      // Ends a run: the buffered rows are either set aside as they are or written to the tables at
      // once.
      EXPECT_TRUE((held_runs ? index_build::hold_edge_rows(statements, held)
                             : index_build::flush_edge_rows(statements, context))
                      .ok());
    }
    if (held_runs) EXPECT_TRUE(index_build::write_held_edge_rows(statements, held, context).ok());
    EXPECT_TRUE(held.empty());
    Rows out = index.rows(
        "SELECT e.edge_id, e.stable_key, e.from_node_id, e.to_node_id, e.kind, e.confidence, e.source, "
        "e.source_file_id, p.value FROM edges e LEFT JOIN edge_properties p ON p.edge_id = e.edge_id ORDER BY 1");
    return out;
  };
  const Rows flushed = store(false);
  EXPECT_EQ(store(true), flushed);
  ASSERT_EQ(flushed.size(), 5u);
  Rows kept;
  for (const std::string& row : flushed) {
    // The id comes first and is derived from the key, so it is cut off at the first '|' and the
    // rows are sorted again without it. The ids were already compared between the two paths above.
    const std::size_t key = row.find('|') + 1;
    kept.push_back(row.substr(key));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (Rows{"edge:calls:node:a:node:b:resolver|1|2|calls|0.5|resolver|9|20",
                        "edge:calls:node:a:node:c:resolver|1|3|calls|0.7|resolver|9|4",
                        "edge:calls:node:b:node:c:resolver|2|3|calls|0.9|resolver|9|<null>",
                        "edge:calls:node:c:node:a:resolver|3|1|calls|0.7|resolver|9|6",
                        "edge:calls:node:c:node:b:resolver|3|2|calls|0.6|resolver|9|1"}));
}


// Held rows keep their kind, source, confidence, time stamp and source file
// as one of a few shared shapes: rows of every shape, and an id met in two
// runs with another confidence, file and time, store what flushing run by
// run stores (the first row of an id, its last line).
TEST(EdgeWriter, HeldRunsKeepEachRowsShape) {
  struct Edge {
    std::int64_t from, to;
    std::string_view kind, source;
    double confidence;
    std::optional<std::int64_t> file;
    std::int64_t created_at_ms;
    std::optional<std::uint64_t> line;
  };
  const std::vector<std::vector<Edge>> runs = {
      {{1, 2, "calls", "resolver", 0.5, 9, 1000, 10},
       {1, 2, "contains", "parser", 1.0, 9, 1000, std::nullopt},
       {2, 3, "imports", "import_resolver", 0.85, std::nullopt, 1000, 4},
       {2, 1, "calls", "resolver", 0.5, std::nullopt, 1000, 3}},
      {{1, 2, "calls", "resolver", 0.9, std::nullopt, 2000, 20},
       {2, 3, "imports", "import_resolver", 0.85, 7, 2000, std::nullopt},
       {3, 1, "tests", "test_heuristic", 0.45, 9, 2000, 1},
       {3, 2, "calls", "resolver", 0.5, 9, 2000, std::nullopt}},
  };
  index_build::ProjectionContext context;
  context.stable_key_by_node_id = {{1, "node:a"}, {2, "node:b"}, {3, "node:c"}};
  auto store = [&](bool held_runs) {
    BufferedWriter w;
    Index& index = w.index;
    for (const std::vector<Edge>& run : runs) {
      for (const Edge& e : run) {
        EXPECT_TRUE(index_build::insert_edge(w.statements, context, e.from, e.to, e.kind, e.source, e.confidence,
                                             e.file, e.line, index.warnings, e.created_at_ms)
                        .ok());
      }
      EXPECT_TRUE((held_runs ? index_build::hold_edge_rows(w.statements, w.held)
                             : index_build::flush_edge_rows(w.statements, context))
                      .ok());
    }
    if (held_runs) EXPECT_TRUE(index_build::write_held_edge_rows(w.statements, w.held, context).ok());
    return index.rows(
        "SELECT e.stable_key, e.from_node_id, e.to_node_id, e.kind, e.confidence, e.source, e.source_file_id, "
        "e.created_at_ms, p.value FROM edges e LEFT JOIN edge_properties p ON p.edge_id = e.edge_id ORDER BY 1");
  };
  const Rows held = store(true);
  EXPECT_EQ(held, store(false));
  EXPECT_EQ(held, (Rows{"edge:calls:node:a:node:b:resolver|1|2|calls|0.5|resolver|9|1000|20",
                        "edge:calls:node:b:node:a:resolver|2|1|calls|0.5|resolver|<null>|1000|3",
                        "edge:calls:node:c:node:b:resolver|3|2|calls|0.5|resolver|9|2000|<null>",
                        "edge:contains:node:a:node:b:parser|1|2|contains|1.0|parser|9|1000|<null>",
                        "edge:imports:node:b:node:c:import_resolver|2|3|imports|0.85|import_resolver|<null>|1000|4",
                        "edge:tests:node:c:node:a:test_heuristic|3|1|tests|0.45|test_heuristic|9|2000|1"}));
}


// Held rows over several write batches (their keys are built on the pool)
// store what flushing run by run stores; an endpoint whose stable key is
// gone by the write fails it, naming the edge. Self edges are not stored.
TEST(EdgeWriter, HeldRowsOverSeveralBatchesAndALostEndpoint) {
  index_build::ProjectionContext context;
  // Ids start at 1, so a `lost` of 0 erases nothing and stands for the case with no missing key.
  for (std::int64_t id = 1; id <= 200; ++id) context.stable_key_by_node_id[id] = "node:" + std::to_string(id);
  auto store = [&](bool held_runs, std::int64_t lost) {
    BufferedWriter w;
    Index& index = w.index;
    auto& statements = w.statements;
    index_build::HeldEdgeRuns& held = w.held;
    // 200 sources times 50 targets make 10000 pairs. The 50 with equal ends return ok but are not
    // stored, which leaves 9950.
    for (std::int64_t from = 1; from <= 200; ++from) {
      for (std::int64_t to = 1; to <= 50; ++to) {
        EXPECT_TRUE(index_build::insert_edge(statements, context, from, to, "calls", "resolver", 0.5, 9,
                                             std::optional<std::uint64_t>(from + to), index.warnings, 1000)
                        .ok());
      }
      // Runs end after sources 70 and 140, and the call after the loop takes the last 60, so the
      // three runs hold 3450, 3500 and 3000 edges.
      if (from % 70 != 0) continue;
      EXPECT_TRUE((held_runs ? index_build::hold_edge_rows(statements, held)
                             : index_build::flush_edge_rows(statements, context))
                      .ok());
    }
    EXPECT_TRUE((held_runs ? index_build::hold_edge_rows(statements, held)
                           : index_build::flush_edge_rows(statements, context))
                    .ok());
    // The key is removed from a copy, after the rows have been held, so the inserts succeed and
    // only the final write can fail. The shared context stays whole for the next call.
    index_build::ProjectionContext at_write = context;
    at_write.stable_key_by_node_id.erase(lost);
    support::Status written;
    if (held_runs) written = index_build::write_held_edge_rows(statements, held, at_write);
    if (lost != 0) {
      EXPECT_FALSE(written.ok());
      if (!written.ok()) {
        EXPECT_NE(written.error().message.find("an endpoint's stable key"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(written.ok());
    }
    return index.rows(
        "SELECT e.edge_id, e.stable_key, e.from_node_id, e.to_node_id, e.kind, e.source, p.value FROM edges e "
        "LEFT JOIN edge_properties p ON p.edge_id = e.edge_id ORDER BY 1");
  };
  const Rows flushed = store(false, 0);
  ASSERT_EQ(flushed.size(), 9950u);
  EXPECT_EQ(store(true, 0), flushed);
  // Node 137 is only ever a source, in the second run. The checks are inside `store`, so its
  // result is not needed here.
  store(true, 137);
}

}  // namespace
