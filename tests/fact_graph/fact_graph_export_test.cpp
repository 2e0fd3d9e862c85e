// The export over stored rows written by hand: irregular stored texts and
// values, the graph-level aggregation and its warnings, missing tables,
// limits, and the failures.
#include "fact_graph/fact_graph_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fact_graph/fact_graph.h"
#include "query/query_fixture.h"
#include "test_support.h"

namespace fg = fact_graph;
namespace json = support::json;
using query_fixture::IndexFixture;

namespace {

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) out.push_back(item.as_string());
  return out;
}

// Throws with the name of the missing key, so a changed report shape gives a readable failure
// rather than a null dereference. The result refers into v, which has to outlive it.
const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (std::string_view key : path) {
    cur = cur->find(key);
    if (!cur) throw std::runtime_error("missing key " + std::string(key));
  }
  return *cur;
}

// Rows stored as they might be found: foreign keys off, any texts.
struct StoredIndex {
  // Declared before fx because fx is built from its path. Members are destroyed in reverse order,
  // so the fixture goes before the directory it uses.
  test_support::TempDir dir;
  IndexFixture fx{dir.path};
  StoredIndex() {
    fx.write_summary();
    fx.exec("PRAGMA foreign_keys = OFF");
  }
  // rest is spliced into the statement as SQL and must supply the ten remaining column values in
  // table order. The path is bound as a parameter, so quotes in it need no escaping. A failed
  // ASSERT here leaves this method but not the calling test.
  void file_row(std::int64_t id, const std::string& path, const std::string& rest) {
    auto stmt = fx.db().execute(
        "INSERT INTO code_structure_fact_graph_files VALUES (?1, ?2, 'file:" + std::to_string(id) + "', 'graph:" +
            std::to_string(id) + "', 'code_structure_fact_graph_v1:2026-05-27', " + rest + ")",
        id, path);
    ASSERT_TRUE(stmt.ok()) << stmt.error().message;
  }
  json::Value run(const std::optional<std::string>& path, std::uint64_t limit) {
    auto report = fg::code_structure_fact_graph_sql(fx.root(), path, limit);
    EXPECT_TRUE(report.ok()) << report.error().message;
    return report.ok() ? *report : json::Value();
  }
};

}  // namespace

TEST(FactGraphJson, WithoutNullsAndParseJsonOr) {
  // Null members are removed from objects at each depth, but nulls inside arrays stay because
  // removing them would shift the positions. An object emptied this way is kept as {}.
  EXPECT_EQ(json::to_compact(fg::without_nulls(parse(R"({"a":null,"b":[null,{"c":null,"d":1}],"e":{"f":null}})"))),
            R"({"b":[null,{"d":1}],"e":{}})");
  EXPECT_EQ(fg::parse_json_or("nope", json::Value(7)), json::Value(7));
  EXPECT_EQ(fg::parse_json_or("[1]", json::Value(7)), parse("[1]"));
}

TEST(FactGraphExport, IrregularRowsGiveTheirWarningsInOrder) {
  StoredIndex ix;
  // This row has an unknown engine, an unknown freshness and unreadable count text, and it shares
  // one missing capability with the next row.
  ix.file_row(1, "src/a.ts",
              "'python', 'weird', 'full', 'bogus', 'h1', 'e1', 'not json', '[1]', '[\"typeFields\",\"assignments\"]', "
              "1000");
  ix.file_row(2, "src/b\"%.ts",
              "NULL, 'regex', 'file_only', 'fresh', NULL, 'e2', '{\"symbols\":1}', '{}', '[\"assignments\"]', 2000");
  // The payloads cover separate cases: [1,2] parses but is not an object, nope does not parse, and
  // one payload carries a factRef that differs from its row. Among the relationships, constructs
  // is an unknown kind, and others have a NULL or negative line.
  ix.fx.exec(
      "INSERT INTO code_structure_facts VALUES ('fact:list', 1, 'symbols', 's', NULL, 1, '[1,2]', 'nope');"
      "INSERT INTO code_structure_facts VALUES ('fact:text', 1, 'imports', 'm', NULL, 2, 'nope', '[3]');"
      "INSERT INTO code_structure_facts VALUES ('fact:cls', 1, 'classes', 'c', NULL, 3, '{}', '{}');"
      "INSERT INTO code_structure_facts VALUES ('fact:call', 1, 'callSites', 'f', NULL, 4, "
      "'{\"callee\":\"f\",\"enclosingFunction\":null,\"factRef\":\"old\"}', '{}');"
      "INSERT INTO code_structure_facts VALUES ('fact:imp', 1, 'imports', 'lodash', NULL, 5, "
      "'{\"importedNames\":[\"map\"],\"moduleSpecifier\":\"lodash\",\"localName\":null}', '{}');"
      "INSERT INTO code_structure_relationship_facts VALUES ('rel:1', 1, 'constructs', 's', NULL, NULL, NULL, 1, "
      "'fresh', '{}');"
      "INSERT INTO code_structure_relationship_facts VALUES ('rel:2', 1, 'extends', 's', NULL, NULL, NULL, -2, "
      "'stale', 'x');"
      "INSERT INTO code_structure_relationship_facts VALUES ('rel:3', 1, 'calls', 's', 't', 'a', 'b', NULL, "
      "'odd', '{\"k\":1}');");
  const json::Value report = ix.run(std::nullopt, 0);
  // The order is part of the contract: the fixed notice, the warnings about single rows, then
  // those about the graph as a whole. The array payload is reported, while the unparseable one is
  // replaced without a warning.
  EXPECT_EQ(texts(at(report, {"warnings"})),
            (std::vector<std::string>{"fact_graph_export:read_only_no_authority", "normalized_parser_engine:src/a.ts:weird",
                                      "normalized_freshness_status:src/a.ts:bogus",
                                      "normalized_non_object_fact_payload:fact:list",
                                      "dropped_unknown_relationship_kind:constructs",
                                      "missing_capabilities:assignments,typeFields", "mixed_source_epoch_hashes",
                                      "mixed_freshness_status"}));
  const json::Value& graph = at(report, {"graph"});
  // Graph values are merged from both files. Full and file_only coverage give partial, the missing
  // capabilities are joined and sorted, and the file without a language does not turn python into
  // mixed.
  EXPECT_EQ(json::to_compact(at(graph, {"parser"})),
            R"({"coverage":"partial","engine":"regex","language":"python","warnings":)"
            R"(["missing_capabilities:assignments,typeFields","parser_coverage:partial"]})");
  // With two files there is no single stored ref to pass on, so the graph ref is hashed from the
  // version and the path and ref of each file. A changed file ref therefore changes the graph ref.
  EXPECT_EQ(json::to_compact(at(graph, {"refs"})),
            R"({"fileRef":"file:multi","graphRef":"graph:)" +
                fg::ref_hash({"code_structure_fact_graph_v1:2026-05-27", "export", "", "src/a.ts=file:1",
                              "src/b\"%.ts=file:2"}) +
                R"("})");
  EXPECT_EQ(json::to_compact(at(graph, {"freshness"})), R"({"status":"unknown"})");
  // builtAt is the later of 1000 and 2000, written as text.
  EXPECT_EQ(json::to_compact(at(graph, {"provenance"})),
            R"({"builtAt":"2000","source":"CodeSemanticStructuralSummaryV1",)"
            R"("sourceVersion":"code_structure_fact_graph_v1:2026-05-27"})");
  EXPECT_EQ(json::to_compact(at(graph, {"scope"})), R"({"repoPath":"/repo"})");

  const json::Value& file = at(graph, {"files"}).items()[0];
  // Stands in for provenance text that does not parse. Text that does parse is kept even when it
  // is not an object, as [3] shows below.
  const std::string defaults = R"({"parser":"none","source":"unknown","sourceVersion":"code_structure_fact_graph_v1:2026-05-27"})";
  EXPECT_EQ(json::to_compact(at(file, {"facts", "symbols"})), R"([{"factRef":"fact:list","provenance":)" + defaults + "}]");
  // The row's own ref replaces the factRef stored in the payload, so old does not survive. Null
  // members are kept in facts.
  EXPECT_EQ(json::to_compact(at(file, {"facts", "callSites"})),
            R"([{"callee":"f","enclosingFunction":null,"factRef":"fact:call","provenance":{}}])");
  EXPECT_EQ(json::to_compact(at(file, {"facts", "imports"})),
            R"([{"factRef":"fact:text","provenance":[3]},{"factRef":"fact:imp","importedNames":["map"],)"
            R"("localName":null,"moduleSpecifier":"lodash","provenance":{}}])");
  // The rows use four kinds, yet there are nine keys, so kinds without rows still have an entry.
  EXPECT_EQ(at(file, {"facts"}).size(), 9u);
  // relations repeats the payloads without refs, provenance and nulls. The import with unreadable
  // text therefore leaves an empty object rather than disappearing.
  EXPECT_EQ(json::to_compact(at(file, {"relations"})),
            R"({"calls":[{"callee":"f"}],"constructs":[],"imports":[{},{"importedNames":["map"],"moduleSpecifier":"lodash"}]})");
  // An unknown freshness becomes unknown, and NULL columns lose their key, so rel:3 has no line.
  // The line -2 is passed through unchanged.
  EXPECT_EQ(json::to_compact(at(file, {"relationshipFacts"})),
            R"([{"freshness":"unknown","kind":"calls","provenance":{"k":1},"relationshipRef":"rel:3",)"
            R"("sourceName":"a","sourceRef":"s","targetName":"b","targetRef":"t"},)"
            R"({"freshness":"stale","kind":"extends","line":-2,"provenance":)" + defaults +
                R"(,"relationshipRef":"rel:2","sourceRef":"s"}])");
  // Here the capabilities keep their stored order, unlike the sorted list at graph level. The
  // unreadable counts become {}, while [1] parses and is kept.
  EXPECT_EQ(json::to_compact(at(file, {"quality"})),
            R"({"emittedFactCounts":[1],"factCounts":{},"missingCapabilities":["typeFields","assignments"],)"
            R"("truncated":false})");
  EXPECT_EQ(json::to_compact(at(file, {"provenance"})),
            R"({"builtAt":"1000","source":"CodeSemanticStructuralSummaryV1",)"
            R"("sourceVersion":"code_structure_fact_graph_v1:2026-05-27"})");
  EXPECT_EQ(json::to_compact(at(file, {"freshness"})),
            R"({"fileContentHash":"h1","fileEpoch":"e1","status":"unknown"})");

  // One row asked by path: its stored refs, the asked text as filePath.
  const json::Value one = ix.run(std::string("src/b\"%.ts"), 3);
  EXPECT_EQ(json::to_compact(at(one, {"graph", "refs"})), R"({"fileRef":"file:2","graphRef":"graph:2"})");
  EXPECT_EQ(at(one, {"graph", "scope", "filePath"}).as_string(), "src/b\"%.ts");
  // Asked for alone, the file with a NULL language reports mixed, although it did not affect the
  // language of the two-file graph above.
  EXPECT_EQ(at(one, {"graph", "parser", "language"}).as_string(), "mixed");
}

TEST(FactGraphExport, EmptyMissingAndUnknownPaths) {
  StoredIndex ix;
  json::Value empty = ix.run(std::nullopt, 3);
  EXPECT_EQ(texts(at(empty, {"warnings"})), std::vector<std::string>{"fact_graph_export:read_only_no_authority"});
  // The ref of a graph without files is a fixed value, because nothing from the directory or the
  // clock goes into it.
  EXPECT_EQ(at(empty, {"graph", "refs", "graphRef"}).as_string(), "graph:7fbe6bd0");
  EXPECT_EQ(json::to_compact(at(empty, {"graph", "parser"})),
            R"({"coverage":"file_only","engine":"none","language":"mixed","warnings":["parser_coverage:file_only"]})");

  // The length is given so that the string holds the NUL. The whole path has to come back in the
  // warning and the scope, which fails if it passes through a C string on the way.
  const std::string nul_path("a\0b", 3);
  json::Value absent = ix.run(nul_path, 3);
  EXPECT_EQ(texts(at(absent, {"warnings"})).back(), "fact_graph_file_not_found:" + nul_path);
  EXPECT_EQ(at(absent, {"graph", "refs", "fileRef"}).as_string(), "file:multi");
  EXPECT_EQ(at(absent, {"graph", "scope", "filePath"}).as_string(), nul_path);

  // Dropping one of the tables is enough for the export to treat the fact graph as missing. That
  // is an answer with a warning, not an error.
  ix.fx.exec("DROP TABLE code_structure_relationship_facts");
  for (const std::optional<std::string>& path : {std::optional<std::string>("x'y"), std::optional<std::string>()}) {
    json::Value missing = ix.run(path, 3);
    EXPECT_EQ(texts(at(missing, {"warnings"})),
              (std::vector<std::string>{"fact_graph_export:read_only_no_authority",
                                        "missing_capability:code_structure_fact_graph_tables"}));
    const json::Value& g = at(missing, {"graph"});
    EXPECT_EQ(at(g, {"refs", "graphRef"}).as_string(), "graph:empty");
    // The two refs tell a requested file that could not be looked up from an export of the whole
    // repository.
    EXPECT_EQ(at(g, {"refs", "fileRef"}).as_string(), path ? "file:missing" : "file:multi");
    EXPECT_EQ(at(g, {"parser", "language"}).as_string(), "unknown");
    EXPECT_EQ(texts(at(g, {"parser", "warnings"})), texts(at(missing, {"warnings"})));
    // The key is left out when no path was asked for, rather than set to null.
    EXPECT_EQ(g.find("scope")->find("filePath") != nullptr, path.has_value());
    EXPECT_EQ(at(g, {"scope", "fileEpoch"}).as_string(), query_fixture::digest('e'));
  }
}

TEST(FactGraphExport, LimitsAndTheKillSwitch) {
  StoredIndex ix;
  // Makes 1001 rows, one more than the largest export, so that each limit below truncates. The
  // names are padded with zeros so that sorting them as text matches their numbers, with f0001
  // first.
  ix.fx.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
      "INSERT INTO code_structure_fact_graph_files SELECT i, printf('f%04d', i), 'file:' || i, 'graph:' || i, "
      "'code_structure_fact_graph_v1:2026-05-27', 'go', 'regex', 'partial', 'fresh', NULL, 'e', '{}', '{}', '[]', i "
      "FROM n");
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  // Zero selects the default of 500, and larger requests are cut to 1000. UINT64_MAX is included
  // because it would turn negative if converted to a signed count before the cut. The variable set
  // above does not stop this export, so the rows are still expected.
  const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {{0, 500}, {3, 3}, {5000, 1000}, {UINT64_MAX, 1000}};
  for (const auto& [limit, files] : cases) {
    json::Value report = ix.run(std::nullopt, limit);
    EXPECT_EQ(at(report, {"graph", "files"}).size(), files) << limit;
    // The warning names the stored total before the number given, for example 1001->3, so a reader
    // can tell how much is absent.
    EXPECT_EQ(texts(at(report, {"warnings"}))[1], "truncated:files:1001->" + std::to_string(files));
    EXPECT_EQ(at(report, {"graph", "files"}).items()[0].find("path")->as_string(), "f0001");
  }
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
}

TEST(FactGraphExport, Failures) {
  // A bare directory without a summary, so the export fails instead of returning an empty graph.
  test_support::TempDir dir;
  auto no_summary = fg::code_structure_fact_graph_sql(dir.path, std::nullopt, 1);
  ASSERT_FALSE(no_summary.ok());
  {
    StoredIndex ix;
    // The fixture has already written its summary, so this failure comes from the absent database.
    std::filesystem::remove(ix.fx.db_path());
    auto no_db = fg::code_structure_fact_graph_sql(ix.fx.root(), std::nullopt, 1);
    ASSERT_FALSE(no_db.ok());
    // rfind with position 0 tests for a prefix. The rest of the message is left open because it
    // comes from the database layer.
    EXPECT_EQ(no_db.error().message.rfind("sqlite error: ", 0), 0u) << no_db.error().message;
  }
  StoredIndex ix;
  ix.file_row(1, "a", "NULL, 'regex', 'partial', 'fresh', NULL, NULL, '{}', '{}', '[]', 1");
  // The replacement table declares no constraints, so it can hold a NULL fact_kind.
  ix.fx.exec("CREATE TABLE t AS SELECT * FROM code_structure_facts; DROP TABLE code_structure_facts;"
             "CREATE TABLE code_structure_facts(fact_ref TEXT, file_id INTEGER, fact_kind TEXT, name TEXT, "
             "symbol_kind TEXT, line INTEGER, payload_json TEXT, provenance_json TEXT);"
             "INSERT INTO code_structure_facts VALUES ('fact:x', 1, NULL, NULL, NULL, 1, '{}', '{}')");
  auto null_kind = fg::code_structure_fact_graph_sql(ix.fx.root(), std::nullopt, 1);
  ASSERT_FALSE(null_kind.ok());
  // A wrong column type ends the whole export with an error, unlike unreadable JSON text, which is
  // replaced and exported.
  EXPECT_EQ(null_kind.error().message, "sqlite error: Invalid column type Null at index: 1, name: fact_kind");
}
