// The fact-graph model and builder over small hand-made indexes: refs, row
// contents in their stored form, counts, rebuilds, the node refs of a
// one-file build, and refs that two files share.
#include "fact_graph/fact_graph.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "query/query_fixture.h"
#include "service/derived_reports.h"
#include "test_support.h"

namespace fg = fact_graph;
using query_fixture::IndexFixture;

namespace {

// Reappears as "sourceEpochHash":"E" in the expected payloads, and inside file refs whose content
// hash is empty.
constexpr const char* kEpoch = "E";
// The provenance stored with each expected fact. It is compared as text, so the alphabetical order
// of the keys is part of the expectation.
const std::string kBase =
    R"({"parser":"regex","source":"regex_fallback","sourceVersion":"code_structure_fact_graph_v1:2026-05-27"})";

// Builds kBase's object with three more keys in their sorted places. The parameters come as table,
// then subtype, while the text has relationshipSubtype before sourceTable; with ("fresh", "edges",
// "contains") the subtype is "contains" and the table "edges".
std::string rel_provenance(const std::string& freshness, const std::string& table, const std::string& subtype) {
  return R"({"freshness":")" + freshness + R"(","parser":"regex","relationshipSubtype":")" + subtype +
         R"(","source":"regex_fallback","sourceTable":")" + table +
         R"(","sourceVersion":"code_structure_fact_graph_v1:2026-05-27"})";
}

// Every row of a table as text columns joined by "|", NULL as "<null>".
std::vector<std::string> dump(sql_index::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  // ASSERT macros cannot be used in a function that returns a value, so a failed prepare is
  // recorded here and the early return below keeps the loop from stepping a statement that does
  // not exist.
  EXPECT_TRUE(stmt.ok()) << stmt.error().message;
  std::vector<std::string> rows;
  if (!stmt.ok()) return rows;
  while (true) {
    auto more = stmt->step();
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      // The bar goes between columns only, so a row of one column is the bare value, as in the
      // tests that select just a path or a file_id.
      if (i) row += "|";
      row += stmt->column_is_null(i) ? "<null>" : stmt->column_text(i);
    }
    rows.push_back(row);
  }
  return rows;
}

// All columns are kept as dump() prints them, the line too, so a NULL line is the text "<null>"
// and not a number.
struct FactRow {
  std::string kind, name, symbol_kind, line, payload, provenance;
};
// Keyed by ref, so the tests need not know the order in which the table gives its rows.
std::map<std::string, FactRow> facts_by_ref(sql_index::Connection& db) {
  std::map<std::string, FactRow> out;
  for (const std::string& r : dump(db, "SELECT fact_ref, fact_kind, name, symbol_kind, line, payload_json, "
                                       "provenance_json FROM code_structure_facts")) {
    std::vector<std::string> c;
    std::size_t start = 0;
    // Six cuts take the ref, kind, name, symbol kind, line and payload as c[0] to c[5]. After the
    // sixth, start is just past the payload's bar, and the rest of the row is the provenance.
    for (int i = 0; i < 6; ++i) {
      std::size_t bar = r.find('|', start);
      c.push_back(r.substr(start, bar - start));
      start = bar + 1;
    }
    // The provenance is the last column; payloads hold no '|'.
    out[c[0]] = {c[1], c[2], c[3], c[4], c[5], r.substr(start)};
  }
  return out;
}

std::map<std::string, std::string> relationships_by_ref(sql_index::Connection& db) {
  std::map<std::string, std::string> out;
  for (const std::string& r :
       dump(db, "SELECT relationship_ref, kind, source_ref, target_ref, source_name, target_name, line, "
                "freshness_status, provenance_json FROM code_structure_relationship_facts")) {
    // Splits at the first bar only: the ref becomes the key and the other eight columns stay one
    // joined text, which the test compares whole.
    out[r.substr(0, r.find('|'))] = r.substr(r.find('|') + 1);
  }
  return out;
}

// src/a.ts: run (function, lines 3-5, a signature) and Box (class), an
// export of run, an unresolved import of lodash/fp and one of ./b resolved
// to helper, a call to helper (line "+7"), a call to a node that is not in
// `nodes` (line "7a") and the file's containment of run.
struct SmallIndex {
  // The directory must be declared before the fixture, which is initialized from its path. Members
  // are destroyed in reverse, so the fixture goes before its directory does.
  test_support::TempDir dir;
  IndexFixture fx{dir.path};
  std::int64_t a = 0;
  SmallIndex() {
    // Must be the first file added: the raw INSERT statements below write its id as the literal 1.
    a = fx.file("src/a.ts");
    fx.symbol({.stable_key = "a:run", .name = "run", .path = "src/a.ts", .start_line = 3, .end_line = 5});
    fx.symbol({.stable_key = "a:Box", .name = "Box", .path = "src/a.ts", .kind = "class", .start_line = 7,
               .end_line = 9});
    fx.symbol({.stable_key = "b:helper", .name = "helper", .path = "src/b.ts"});
    // Only run gets a signature. Box keeps NULL, which shows up as "signature":null in its payload
    // and as a single functionSignatures fact for the file.
    fx.exec("UPDATE symbols SET signature = '(x) => y' WHERE name = 'run'");
    // Has to come before edge 10 is inserted, since that edge points at node 999, which does not
    // exist.
    fx.exec("PRAGMA foreign_keys = OFF");
    // The two imports differ in what the builder must tell apart. The first has NULL for its
    // resolved file and node; the second is type-only and names file 2 and helper's node. Their
    // last values, 1 and 2, are the source lines.
    fx.exec(
        "INSERT INTO export_symbols VALUES (1, 1, " + std::to_string(fx.node_id("a:run")) + ", 'run', 'function', 0, 1, 3);"
        "INSERT INTO import_refs VALUES (1, 1, NULL, 'lodash/fp', 'map', 'map', 0, NULL, NULL, 1);"
        "INSERT INTO import_refs VALUES (2, 1, NULL, './b', 'helper', 'helper', 1, 2, " +
        std::to_string(fx.node_id("b:helper")) + ", 2);");
    // Must stay the first edge, because the property after it is attached to edge id 1 by number.
    fx.edge({.from = "a:run", .to = "b:helper", .source_path = "src/a.ts"});
    fx.exec("INSERT INTO edge_properties VALUES (1, 'sourceLine', '+7')");
    // The id 10 is given outright so that the property below can name it, and it reappears as the
    // last part of that call's relationship ref.
    fx.exec("INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, "
            "source_file_id, created_at_ms) VALUES (10, 'edge:gone', " + std::to_string(fx.node_id("a:run")) +
            ", 999, 'calls', 1, 't', 1, 0)");
    // "7a" is no whole number, so the call is stored with a NULL line although the property is
    // present.
    fx.exec("INSERT INTO edge_properties VALUES (10, 'sourceLine', '7a')");
    fx.edge({.from = "file:src/a.ts", .to = "a:run", .kind = "contains", .source_path = "src/a.ts",
             .source_line = 3});
  }
  // The time ends up in the last column of the files row, hence the 1000 in the expected text. The
  // stats are dropped here; a test that needs the collision count calls the builder with its own.
  support::Status build(std::int64_t file_id, std::int64_t at = 1000) {
    fg::BuildStats stats;
    return fg::materialize_code_structure_fact_graph_for_file(fx.db(), file_id, kEpoch, at, stats);
  }
};

}  // namespace

TEST(FactGraphRefs, HashVectorsAndRefs) {
  // These literal digests pin the hash itself. The later expectations are written through ref_hash
  // and would hold under another hash too, so a changed algorithm shows up only here.
  EXPECT_EQ(fg::ref_hash({"abc"}), "1a47e90b");
  EXPECT_EQ(fg::ref_hash({"a", "b"}), "10f3abd2");
  EXPECT_EQ(fg::ref_hash({""}), "811c9dc5");
  EXPECT_EQ(fg::node_ref("abc"), "node:1a47e90b");
  // An empty content hash falls back to the epoch hash.
  EXPECT_EQ(fg::file_ref("p", "", "e"), "file:" + fg::ref_hash({"p", "e"}));
  // With a content hash at hand the epoch hash has no part in the ref, so the same content under
  // the same path keeps its ref from one epoch to the next.
  EXPECT_EQ(fg::file_ref("p", "c", "e"), "file:" + fg::ref_hash({"p", "c"}));
  EXPECT_EQ(fg::graph_ref("file:x"), "graph:" + fg::ref_hash({"code_structure_fact_graph_v1:2026-05-27", "file:x"}));
  // Target ref, else the fallback, else empty; an absent line is empty.
  EXPECT_EQ(fg::build_relationship_ref("f", "k", "s", std::string("t"), std::string("fb"), 3, "d"),
            "rel:" + fg::ref_hash({"f", "k", "s", "t", "3", "d"}));
  // A negative line goes in with its sign, as "-3"; it is not treated as absent.
  EXPECT_EQ(fg::build_relationship_ref("f", "k", "s", std::nullopt, std::string("fb"), -3, "d"),
            "rel:" + fg::ref_hash({"f", "k", "s", "fb", "-3", "d"}));
  EXPECT_EQ(fg::build_relationship_ref("f", "k", "s", std::nullopt, std::nullopt, std::nullopt, "d"),
            "rel:" + fg::ref_hash({"f", "k", "s", "", "", "d"}));
}

TEST(FactGraphRefs, SourceLineReading) {
  // The whole text must be one integer with an optional sign. A leading space, a trailing letter,
  // a sign alone or a value outside 64 bits gives no line at all, not a partial or clamped one.
  // Both ends of the range are accepted, and one past the upper end is refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"+7", 7},          {"-3", -3},          {"7a", std::nullopt},
      {"", std::nullopt}, {" 7", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"+", std::nullopt}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(fg::parse_source_line(text), expected) << text;
}

TEST(FactGraphRefs, ProvenanceWithSubtype) {
  // The base's own keys stay and the three new ones are merged in sorted order, which gives the
  // same text as the helper above.
  EXPECT_EQ(fg::relationship_provenance_with_subtype(kBase, "fresh", "edges", "tests"),
            rel_provenance("fresh", "edges", "tests"));
  // Not JSON counts as the empty object; a list passes unchanged.
  EXPECT_EQ(fg::relationship_provenance_with_subtype("{", "f", "t", "s"),
            R"({"freshness":"f","relationshipSubtype":"s","sourceTable":"t"})");
  EXPECT_EQ(fg::relationship_provenance_with_subtype("[1]", "f", "t", "s"), "[1]");
}

TEST(FactGraphBuilder, RowsOfASmallFile) {
  SmallIndex ix;
  ASSERT_TRUE(ix.build(ix.a).ok());
  auto& db = ix.fx.db();
  // digest('f') is the content hash this fixture's file carries, as the expected row shows, so the
  // ref is built from it and not from the epoch.
  const std::string fr = fg::file_ref("src/a.ts", query_fixture::digest('f'), kEpoch);
  // Facts add up as 2 symbols + 1 signature + 2 imports + 2 call sites = 7, and relationships as 2
  // calls + 1 contains + 1 export + 2 imports + 2 references = 8. The emitted counts leave out the
  // zero kinds, and those five kinds are the ones listed as missing capabilities.
  EXPECT_EQ(dump(db, "SELECT * FROM code_structure_fact_graph_files"),
            std::vector<std::string>{
                "1|src/a.ts|" + fr + "|" + fg::graph_ref(fr) +
                "|code_structure_fact_graph_v1:2026-05-27|typescript|regex|partial|fresh|" +
                query_fixture::digest('f') +
                R"(|E|{"assignments":0,"callSites":2,"factsTotal":7,"functionSignatures":1,"imports":2,)"
                R"("objectConstructions":0,"relationships.calls":2,"relationships.contains":1,)"
                R"("relationships.exports":1,"relationships.imports":2,"relationships.references":2,)"
                R"("relationshipsTotal":8,"stringFragments":0,"symbols":2,"typeFieldDetails":0,"typeFields":0})"
                R"(|{"callSites":2,"functionSignatures":1,"imports":2,"symbols":2})"
                R"(|["typeFields","typeFieldDetails","assignments","stringFragments","objectConstructions"]|1000)"});

  const auto facts = facts_by_ref(db);
  // With the number fixed at 7, finding the seven expected refs below also proves that no other
  // fact was stored.
  ASSERT_EQ(facts.size(), 7u);
  // The last argument is the fact's key inside its file: kind, name and line for a symbol. The
  // import on the next line uses specifier, imported name, local name and line. Both refs are kept
  // because relationships point at them.
  const std::string run_ref = fg::build_fact_ref(fr, "symbols", "function:run:3");
  const std::string lodash_ref = fg::build_fact_ref(fr, "imports", "lodash/fp:map:map:1");
  struct Expected {
    std::string ref;
    FactRow row;
  };
  // An absent line takes three forms for the unresolved call: 0 in the ref's key "run:unknown:0",
  // NULL in the line column and null in the payload. The signature fact has no line in its key,
  // but still stores the line and symbol kind of its function.
  const std::vector<Expected> expected = {
      {run_ref,
       {"symbols", "run", "function", "3",
        R"({"endLine":5,"kind":"function","language":"typescript","line":3,"name":"run","nodeRef":"a:run",)"
        R"("qualifiedName":"run","signature":"(x) => y","sourceEpochHash":"E"})",
        kBase}},
      {fg::build_fact_ref(fr, "symbols", "class:Box:7"),
       {"symbols", "Box", "class", "7",
        R"({"endLine":9,"kind":"class","language":"typescript","line":7,"name":"Box","nodeRef":"a:Box",)"
        R"("qualifiedName":"Box","signature":null,"sourceEpochHash":"E"})",
        kBase}},
      {fg::build_fact_ref(fr, "functionSignatures", "run:(x) => y"),
       {"functionSignatures", "run", "function", "3",
        R"({"functionName":"run","language":"typescript","line":3,"signature":"(x) => y","sourceEpochHash":"E"})",
        kBase}},
      {lodash_ref,
       {"imports", "lodash/fp", "<null>", "1",
        R"({"importedNames":["map"],"isTypeOnly":false,"line":1,"localName":"map","moduleSpecifier":"lodash/fp",)"
        R"("sourceEpochHash":"E"})",
        kBase}},
      {fg::build_fact_ref(fr, "imports", "./b:helper:helper:2"),
       {"imports", "./b", "<null>", "2",
        R"({"importedNames":["helper"],"isTypeOnly":true,"line":2,"localName":"helper","moduleSpecifier":"./b",)"
        R"("sourceEpochHash":"E"})",
        kBase}},
      {fg::build_fact_ref(fr, "callSites", "run:helper:7"),
       {"callSites", "helper", "<null>", "7",
        R"({"argumentsPreview":[],"callee":"helper","enclosingFunction":"run","line":7,"sourceEpochHash":"E"})",
        kBase}},
      {fg::build_fact_ref(fr, "callSites", "run:unknown:0"),
       {"callSites", "unknown", "<null>", "<null>",
        R"({"argumentsPreview":[],"callee":"unknown","enclosingFunction":"run","line":null,"sourceEpochHash":"E"})",
        kBase}},
  };
  for (const Expected& e : expected) {
    auto found = facts.find(e.ref);
    // Stops the test before the end iterator is read, and prints the payload, since a ref alone
    // would not tell which fact is absent.
    ASSERT_NE(found, facts.end()) << e.row.payload;
    EXPECT_EQ(found->second.kind, e.row.kind);
    EXPECT_EQ(found->second.name, e.row.name);
    EXPECT_EQ(found->second.symbol_kind, e.row.symbol_kind);
    EXPECT_EQ(found->second.line, e.row.line);
    EXPECT_EQ(found->second.payload, e.row.payload);
    EXPECT_EQ(found->second.provenance, e.row.provenance);
  }

  // helper belongs to src/b.ts, so it is referred to by a node ref made from its stable key. run
  // is a symbol of the file being built and is referred to by its fact ref instead.
  const std::string helper = fg::node_ref("b:helper");
  const std::string file_node = fg::node_ref("file:src/a.ts");
  const auto rels = relationships_by_ref(db);
  // The ref and the stored target can differ. The lodash import has no target to hash, so its ref
  // falls back to "lodash/fp", while the row stores "module:lodash/fp". The call to the unknown
  // node hashes the fallback "unknown" and an empty line, and stores NULL for both target and
  // line. The ./b import has a target, so its ref uses that and ignores the fallback.
  const std::map<std::string, std::string> expected_rels = {
      {fg::build_relationship_ref(fr, "exports", fr, run_ref, std::string("run"), 3, "1"),
       "exports|" + fr + "|" + run_ref + "|src/a.ts|run|3|fresh|" + rel_provenance("fresh", "function", "function")},
      {fg::build_relationship_ref(fr, "imports", fr, std::nullopt, std::string("lodash/fp"), 1, "1"),
       "imports|" + fr + "|module:lodash/fp|<null>|lodash/fp|1|fresh|" +
           rel_provenance("fresh", "import_refs", "import_refs")},
      {fg::build_relationship_ref(fr, "references", lodash_ref, std::nullopt, std::string("map"), 1, "import:1"),
       "references|" + lodash_ref + "|<null>|map|map|1|fresh|" +
           rel_provenance("fresh", "import_refs", "import_refs")},
      {fg::build_relationship_ref(fr, "imports", fr, helper, std::string("./b"), 2, "2"),
       "imports|" + fr + "|" + helper + "|<null>|./b|2|fresh|" + rel_provenance("fresh", "import_refs", "import_refs")},
      {fg::build_relationship_ref(fr, "calls", run_ref, helper, std::string("helper"), 7, "1"),
       "calls|" + run_ref + "|" + helper + "|run|helper|7|fresh|" +
           rel_provenance("fresh", "edges.calls", "edges.calls")},
      {fg::build_relationship_ref(fr, "calls", run_ref, std::nullopt, std::string("unknown"), std::nullopt, "10"),
       "calls|" + run_ref + "|<null>|run|unknown|<null>|fresh|" +
           rel_provenance("fresh", "edges.calls", "edges.calls")},
      {fg::build_relationship_ref(fr, "contains", file_node, run_ref, std::string("run"), 3,
                                  "2:edge:contains:file:src/a.ts->a:run:contains"),
       "contains|" + file_node + "|" + run_ref + "|src/a.ts|run|3|fresh|" +
           rel_provenance("fresh", "edges", "contains")},
  };
  for (const auto& [ref, row] : expected_rels) {
    auto found = rels.find(ref);
    ASSERT_NE(found, rels.end()) << row;
    EXPECT_EQ(found->second, row);
  }
  EXPECT_EQ(rels.size(), 8u);  // the ./b import's references row besides
}

TEST(FactGraphBuilder, EmptyFileUnparsedAndMissing) {
  SmallIndex ix;
  // Only this file is built, not src/a.ts, so the dump below has a single row although the index
  // holds more files.
  const std::int64_t empty = ix.fx.file("src/empty.ts", std::nullopt);
  ix.fx.exec("UPDATE files SET parse_status = 'Parsed', content_hash = '' WHERE path = 'src/empty.ts'");
  ASSERT_TRUE(ix.build(empty).ok());
  // The empty content hash makes the ref fall back to the epoch hash. The per-kind relationship
  // counts appear only when such rows exist, whereas the five kinds listed with zero are written
  // even for an empty file; the emitted counts are then the empty object.
  EXPECT_EQ(dump(ix.fx.db(), "SELECT language, parser_engine, parser_coverage, freshness_status, file_ref, "
                             "fact_counts_json, emitted_fact_counts_json FROM code_structure_fact_graph_files"),
            std::vector<std::string>{
                "<null>|none|file_only|unknown|" + fg::file_ref("src/empty.ts", "", kEpoch) +
                R"(|{"assignments":0,"factsTotal":0,"objectConstructions":0,"relationshipsTotal":0,)"
                R"("stringFragments":0,"typeFieldDetails":0,"typeFields":0}|{})"});
  // An id without a files row: success, its earlier rows gone.
  ix.fx.exec("PRAGMA foreign_keys = OFF; DELETE FROM files WHERE file_id = " + std::to_string(empty));
  // With foreign keys off, deleting the files row cascades to nothing, so it is this second build
  // that clears the graph's row.
  ASSERT_TRUE(ix.build(empty).ok());
  EXPECT_TRUE(dump(ix.fx.db(), "SELECT * FROM code_structure_fact_graph_files").empty());
}

TEST(FactGraphBuilder, RebuildsAreIdenticalAndTheFileMapMatchesTheWholeMap) {
  SmallIndex ix;
  auto& db = ix.fx.db();
  // Leaves the build time out of the files rows, because the builds compared here run at times 5,
  // 6 and 7. The facts and relationships are taken with all their columns.
  auto all = [&] {
    auto rows = dump(db, "SELECT file_id, path, file_ref, graph_ref, fact_counts_json FROM "
                         "code_structure_fact_graph_files ORDER BY file_id");
    for (auto& r : dump(db, "SELECT * FROM code_structure_facts ORDER BY fact_ref")) rows.push_back(r);
    for (auto& r : dump(db, "SELECT * FROM code_structure_relationship_facts ORDER BY relationship_ref"))
      rows.push_back(r);
    return rows;
  };
  fg::BuildStats stats;
  // Builds all files in one run, so nodes are looked up in a map of the whole index. The
  // single-file builds below load only the nodes that file needs, and must reach the same refs.
  ASSERT_TRUE(fg::materialize_code_structure_fact_graph_for_epoch(db, kEpoch, 5, stats).ok());
  const auto epoch_rows = all();
  EXPECT_EQ(dump(db, "SELECT path FROM code_structure_fact_graph_files ORDER BY path"),
            (std::vector<std::string>{"src/a.ts", "src/b.ts"}));
  // Built twice in a row, so the first shows that a single-file build agrees with the epoch run
  // and the second that it also replaces its own rows without leaving duplicates.
  ASSERT_TRUE(ix.build(ix.a, 6).ok());
  ASSERT_TRUE(ix.build(ix.a, 7).ok());
  EXPECT_EQ(all(), epoch_rows);
  // Speaks of the epoch run only, as ix.build() counts in stats of its own.
  EXPECT_EQ(stats.collisions, 0u);
  auto nodes = fg::load_node_refs_for_file(db, ix.a);
  ASSERT_TRUE(nodes.ok());
  // The edge to node 999 adds nothing to the map, and neither does Box, which has no edge.
  EXPECT_EQ(nodes->size(), 3u);  // the file node, run and helper
}

TEST(FactGraphBuilder, NullRequiredColumnIsASqliteError) {
  SmallIndex ix;
  // The table is made again without NOT NULL constraints; only so can a NULL export_name get in
  // and reach the builder.
  ix.fx.exec("DROP TABLE export_symbols; CREATE TABLE export_symbols(export_id INTEGER PRIMARY KEY, file_id "
             "INTEGER, node_id INTEGER, export_name TEXT, export_kind TEXT, is_default INTEGER, is_public "
             "INTEGER, source_line INTEGER); INSERT INTO export_symbols VALUES (1, 1, 2, NULL, 'function', 0, 1, 3)");
  const support::Status status = ix.build(ix.a);
  ASSERT_FALSE(status.ok());
  // The index is that of the column in the query's result, counted from zero. In the table made
  // above export_name stands at 3.
  EXPECT_EQ(status.error().message, "sqlite error: Invalid column type Null at index: 2, name: export_name");
}

// Two files whose facts share a ref: found by search over symbol names.
TEST(FactGraphBuilder, SharedRefStaysWithTheSmallerPathInEitherOrder) {
  // Both files have the same content hash, yet their file refs differ because the path is hashed
  // too. So equal symbols would not share a ref, and names that do have to be searched for.
  const std::string content = query_fixture::digest('f');
  const std::string fa = fg::file_ref("src/a.ts", content, kEpoch);
  const std::string fb = fg::file_ref("src/b.ts", content, kEpoch);
  std::unordered_map<std::string, int> by_ref;
  int na = -1, nb = -1;
  // A ref's hash is eight hex digits, 32 bits. With 200000 names on one side and up to 400000 on
  // the other there are 8e10 pairs, about 18 times 2^32, so a match is to be expected well before
  // the second loop runs out. The names are fixed, so each run of the test finds the same pair.
  for (int i = 0; i < 200000 && na < 0; ++i) {
    by_ref.emplace(fg::build_fact_ref(fa, "symbols", "function:a" + std::to_string(i) + ":1"), i);
  }
  for (int j = 0; j < 400000 && na < 0; ++j) {
    auto found = by_ref.find(fg::build_fact_ref(fb, "symbols", "function:b" + std::to_string(j) + ":1"));
    if (found != by_ref.end()) {
      // Setting na ends the search through the loop's condition; nb is the number of the partner
      // name in src/b.ts.
      na = found->second;
      nb = j;
    }
  }
  // Without a pair both numbers would still be -1, and the rest would test two names that do not
  // collide.
  ASSERT_GE(na, 0) << "no shared ref found";
  const std::string shared = fg::build_fact_ref(fa, "symbols", "function:a" + std::to_string(na) + ":1");

  // A new directory and index for each order, so the second pass starts without rows from the
  // first.
  for (bool b_first : {false, true}) {
    test_support::TempDir dir;
    IndexFixture fx(dir.path);
    const std::int64_t a = fx.file("src/a.ts");
    const std::int64_t b = fx.file("src/b.ts");
    // Kind and line are left to the fixture's defaults, which have to be function and 1: the
    // search above hashed keys of the form "function:NAME:1".
    fx.symbol({.stable_key = "a:x", .name = "a" + std::to_string(na), .path = "src/a.ts"});
    fx.symbol({.stable_key = "b:x", .name = "b" + std::to_string(nb), .path = "src/b.ts"});
    const auto& m = service::derived_report_materializers();
    // Starts with an entry so that the check below shows warnings being added to the list and not
    // replacing it.
    std::vector<std::string> warnings = {"earlier"};
    const std::vector<std::int64_t> first = {b_first ? b : a};
    const std::vector<std::int64_t> second = {b_first ? a : b};
    // The first build fills an empty table and meets no collision; the second one does. That is
    // why a single warning with the count 1 is expected after both.
    ASSERT_TRUE(m.fact_graph_for_file_ids(fx.db(), first, kEpoch, 1, warnings).ok());
    ASSERT_TRUE(m.fact_graph_for_file_ids(fx.db(), second, kEpoch, 1, warnings).ok());
    // With b first, the build of a has to take over the stored row; with a first, the build of b
    // has to leave it alone. The outcome must not depend on the order, or a patch and a full build
    // could disagree.
    EXPECT_EQ(dump(fx.db(), "SELECT file_id, name FROM code_structure_facts WHERE fact_ref = '" + shared + "'"),
              std::vector<std::string>{std::to_string(a) + "|a" + std::to_string(na)})
        << b_first;
    EXPECT_EQ(warnings, (std::vector<std::string>{"earlier", "fact_graph:ref_collisions:1"}));
    // The counts stay those of the derivation.
    EXPECT_EQ(dump(fx.db(), "SELECT json_extract(fact_counts_json, '$.symbols') FROM "
                            "code_structure_fact_graph_files ORDER BY path"),
              (std::vector<std::string>{"1", "1"}));
    // Rebuilding the larger path again keeps the row where it is and counts again.
    ASSERT_TRUE(m.fact_graph_for_file(fx.db(), "src/b.ts", kEpoch, 2, warnings).ok());
    // One more collision brings the count from 1 to 2 within the same list. The epoch run below
    // gets an empty list and starts at 1 again.
    EXPECT_EQ(warnings.back(), "fact_graph:ref_collisions:2");
    EXPECT_EQ(dump(fx.db(), "SELECT file_id FROM code_structure_facts WHERE fact_ref = '" + shared + "'"),
              std::vector<std::string>{std::to_string(a)});
    // A path with no files row writes nothing.
    ASSERT_TRUE(m.fact_graph_for_file(fx.db(), "src/none.ts", kEpoch, 2, warnings).ok());
    // The epoch run (path order) meets the collision once.
    std::vector<std::string> build_warnings;
    ASSERT_TRUE(m.fact_graph_for_epoch(fx.db(), kEpoch, 3, build_warnings).ok());
    EXPECT_EQ(build_warnings, std::vector<std::string>{"fact_graph:ref_collisions:1"});
    EXPECT_EQ(dump(fx.db(), "SELECT file_id FROM code_structure_facts WHERE fact_ref = '" + shared + "'"),
              std::vector<std::string>{std::to_string(a)});
  }
}
