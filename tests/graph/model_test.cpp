/*
 * Pins down the JSON form of the graph model in both directions. Values built in memory are
 * written with to_json and to_compact, then compared with exact text or read back through the read
 * functions and compared with the original. Hand-written JSON covers what the writer does not
 * produce: missing, null, repeated, unknown and wrongly typed keys. The last test leaves JSON
 * aside and checks how count maps are incremented and merged.
 */
#include "graph/model.h"

#include <gtest/gtest.h>

namespace json = support::json;

namespace {

// The call-only members keep their defaults, so this edge's JSON can serve as the common head to
// which the call-fact cases add their keys.
graph::CodeEdge sample_edge() {
  graph::CodeEdge e;
  e.source_node_key = "a.ts::function::f";
  e.target_ref = "./m";
  e.edge_type = "imports";
  e.edge_source = "tree_sitter";
  e.precision_class = "syntactic_ast";
  e.source_node_type = "function";
  e.import_bindings = {{"default", "m"}};
  e.file_path = "a.ts";
  e.line = 3;
  return e;
}

TEST(GraphModel, CodeNodeWritesNullSignatureAndHitLeavesOptionalKeysOut) {
  // An unset signature is still written, as null, whereas an unset optional of a query hit drops
  // its key. The expected text is compared whole, so key order counts too.
  graph::CodeNode n{"a.ts::function::f", "sha256:x", "a.ts", "function", "f", 1, 2, "typescript", std::nullopt};
  EXPECT_EQ(json::to_compact(graph::to_json(n)),
            R"({"nodeKey":"a.ts::function::f","nodeHash":"sha256:x","filePath":"a.ts","nodeType":"function",)"
            R"("name":"f","startLine":1,"endLine":2,"language":"typescript","signature":null})");
  graph::CodeQueryHit h{"a.ts", "typescript", "function", "f", 1, 2, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt};
  EXPECT_EQ(json::to_compact(graph::to_json(h)),
            R"({"filePath":"a.ts","language":"typescript","nodeType":"function","name":"f","startLine":1,"endLine":2})");
  // Setting two of the four optionals adds just those two keys; the other two stay absent.
  h.facts_level = graph::CacheFactsLevel::summary;
  h.score_source = "symbol";
  EXPECT_EQ(json::to_compact(graph::to_json(h)),
            R"({"filePath":"a.ts","language":"typescript","nodeType":"function","name":"f","startLine":1,"endLine":2,)"
            R"("factsLevel":"summary","scoreSource":"symbol"})");
}

TEST(GraphModel, ParsedFileRoundTrips) {
  graph::ParsedFile f;
  f.language = "typescript";
  f.parser_engine = "tree_sitter";
  // The count is 1 although three nodes are added below. Equality after the read therefore also
  // shows that counts are carried as written and not recomputed from the lists.
  f.node_count = 1;
  f.edge_count = 1;
  f.import_edge_count = 1;
  f.edge_quality.edge_kind_counts = {{"imports", 1}};
  f.edge_quality.duplicate_edge_count = 2;
  f.nodes.push_back({"a.ts::module::a.ts", "sha256:y", "a.ts", "module", "a.ts", 1, 9, "typescript", "sig"});
  // The three nodes differ in their trailing members: the first stops at the signature, this one
  // sets the next member, and the third leaves that one empty and sets the one after it. Each
  // combination must survive the round trip.
  f.nodes.push_back({"a.rs::function::m", "sha256:z", "a.rs", "function", "m", 2, 3, "rust", "fn m(&self)", "Engine"});
  f.nodes.push_back({"a.py::class::C", "sha256:w", "a.py", "class", "C", 4, 6, "python", "class C(", "", "class C( B):"});
  f.edges.push_back(sample_edge());
  f.query_symbols.push_back({"a.ts", "typescript", "function", "f", 1, 2, std::nullopt, graph::CacheFactsLevel::full,
                             "supported_source", "symbol"});
  std::string text = json::to_compact(graph::to_json(f));
  auto back = json::read_json(text, graph::read_parsed_file);
  // This has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, f);
}

TEST(GraphModel, EdgeDefaultsAndNullRules) {
  // Only five keys are given, so the checks below show the defaults. A missing string does not
  // always read as empty: edge_source and precision_class become "unknown", while source_node_type
  // becomes "".
  auto e = json::read_json(R"({"sourceNodeKey":"k","targetRef":"t","edgeType":"calls","filePath":"a","line":4})",
                           graph::read_code_edge);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->edge_source, "unknown");
  EXPECT_EQ(e->resolution_status, "unresolved_text_ref");
  EXPECT_EQ(e->precision_class, "unknown");
  EXPECT_EQ(e->source_node_type, "");
  EXPECT_TRUE(e->import_bindings.empty());
  EXPECT_FALSE(e->is_type_only);

  struct Case { const char* text; bool ok; };
  const char* base = R"("sourceNodeKey":"k","targetRef":"t","edgeType":"calls","filePath":"a","line":4)";
  std::vector<Case> cases = {
      {R"({"edgeSource":null,)", false},
      {R"({"extra":[1,{"x":null}],)", true},
      {R"({"line":5,)", false},  // repeated key
      {R"({"isTypeOnly":"yes",)", false},
  };
  for (const auto& c : cases) {
    std::string text = std::string(c.text) + base + "}";
    EXPECT_EQ(json::read_json(text, graph::read_code_edge).ok(), c.ok) << text;
  }
}

// The call-only members come after `line`, each written only where it says
// something, and read back to the same edge.
TEST(GraphModel, EdgeCallFactsWrittenOnlyWhereTheySaySomething) {
  const std::string head = json::to_compact(graph::to_json(sample_edge()));
  struct Case {
    void (*set)(graph::CodeEdge&);
    const char* tail;
  };
  const std::vector<Case> cases = {
      {[](graph::CodeEdge&) {}, ""},
      {[](graph::CodeEdge& e) { e.receiver_type = "Map"; }, R"(,"receiverType":"Map","receiverTypeDeclared":false)"},
      {[](graph::CodeEdge& e) { e.receiver_type_declared = true; }, ""},  // no type, nothing declared
      {[](graph::CodeEdge& e) {
         e.receiver_type = "Map";
         e.receiver_type_declared = true;
         e.callee_is_local = true;
         e.import_scope = "a.rs::function::f";
         // Zero arguments is a real count and is written; the unset value is -1, which leaves the
         // key out.
         e.argument_count = 0;
         e.receiver_origin = graph::ReceiverOrigin::callback;
       },
       R"(,"receiverType":"Map","receiverTypeDeclared":true,"calleeIsLocal":true,"importScope":"a.rs::function::f",)"
       R"("argumentCount":0,"receiverOrigin":"callback")"},
      {[](graph::CodeEdge& e) { e.argument_count = 3; }, R"(,"argumentCount":3)"},
      {[](graph::CodeEdge& e) { e.receiver_origin = graph::ReceiverOrigin::local; }, R"(,"receiverOrigin":"local")"},
      {[](graph::CodeEdge& e) { e.receiver_origin = graph::ReceiverOrigin::package; }, R"(,"receiverOrigin":"package")"},
      {[](graph::CodeEdge& e) { e.receiver_origin = graph::ReceiverOrigin::inherited; },
       R"(,"receiverOrigin":"inherited")"},
  };
  for (const auto& c : cases) {
    graph::CodeEdge e = sample_edge();
    c.set(e);
    const std::string text = json::to_compact(graph::to_json(e));
    // The head loses its closing brace, the tail brings its own leading comma, and the brace is
    // put back. An empty tail thus gives the head unchanged.
    EXPECT_EQ(text, head.substr(0, head.size() - 1) + c.tail + "}");
    auto back = json::read_json(text, graph::read_code_edge);
    ASSERT_TRUE(back.ok()) << back.error().message;
    // The declared flag is not written without a receiver type, so it reads back as false. The
    // expected edge is adjusted to match before the comparison.
    if (e.receiver_type.empty()) e.receiver_type_declared = false;
    EXPECT_EQ(*back, e) << text;
  }
}

TEST(GraphModel, EdgeCallFactsReading) {
  const std::string base = R"({"sourceNodeKey":"k","targetRef":"t","edgeType":"calls","filePath":"a","line":4)";
  struct Case {
    const char* tail;
    // This and origin are compared only when the read succeeds; rows that expect an error carry
    // fillers here.
    int argument_count;
    graph::ReceiverOrigin origin;
    const char* error;  // empty when the read succeeds
  };
  // Values of the right type but out of reach are tolerated: 40000 arguments read as -1 and an
  // unlisted origin as unknown, while 32766 is kept. A negative count, a null or a wrong type
  // fails the whole read.
  const std::vector<Case> cases = {
      {"", -1, graph::ReceiverOrigin::unknown, ""},
      {R"(,"argumentCount":40000)", -1, graph::ReceiverOrigin::unknown, ""},
      {R"(,"argumentCount":32766)", 32766, graph::ReceiverOrigin::unknown, ""},
      {R"(,"receiverOrigin":"elsewhere")", -1, graph::ReceiverOrigin::unknown, ""},
      {R"(,"receiverOrigin":"package")", -1, graph::ReceiverOrigin::package, ""},
      {R"(,"argumentCount":-1)", 0, {}, "argumentCount"},
      {R"(,"argumentCount":null)", 0, {}, "argumentCount"},
      {R"(,"receiverOrigin":null)", 0, {}, "receiverOrigin"},
      {R"(,"receiverOrigin":1)", 0, {}, "receiverOrigin"},
      {R"(,"receiverType":null)", 0, {}, "receiverType"},
      {R"(,"receiverTypeDeclared":"yes")", 0, {}, "receiverTypeDeclared"},
      {R"(,"calleeIsLocal":null)", 0, {}, "calleeIsLocal"},
      {R"(,"importScope":[])", 0, {}, "importScope"},
  };
  for (const auto& c : cases) {
    const std::string text = base + c.tail + "}";
    auto e = json::read_json(text, graph::read_code_edge);
    if (*c.error == '\0') {
      ASSERT_TRUE(e.ok()) << text << ": " << e.error().message;
      EXPECT_EQ(e->argument_count, c.argument_count) << text;
      EXPECT_EQ(e->receiver_origin, c.origin) << text;
    } else {
      ASSERT_FALSE(e.ok()) << text;
      // The message must name the offending key, so that a failure for some other reason does not
      // pass.
      EXPECT_NE(e.error().message.find(c.error), std::string::npos) << e.error().message;
    }
  }
}

// Type aliases are written last, as [name, type, file scope] triples, and
// only when there are any; a value other than a list reads as none.
TEST(GraphModel, ParsedFileTypeAliases) {
  graph::ParsedFile f;
  // A default ParsedFile gives the text without aliases, which is reused below as the base for
  // hand-made variants.
  const std::string plain = json::to_compact(graph::to_json(f));
  EXPECT_EQ(plain.find("typeAliases"), std::string::npos);
  f.type_aliases = {{"Id", "u64", true}, {"Row", "Vec<Cell>", false}};
  const std::string text = json::to_compact(graph::to_json(f));
  EXPECT_EQ(text, plain.substr(0, plain.size() - 1) + R"(,"typeAliases":[["Id","u64",true],["Row","Vec<Cell>",false]]})");
  auto back = json::read_json(text, graph::read_parsed_file);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->type_aliases, f.type_aliases);

  const std::string body = plain.substr(0, plain.size() - 1);
  for (const char* none : {R"(,"typeAliases":null})", R"(,"typeAliases":{"a":1}})", R"(,"typeAliases":[]})"}) {
    auto read = json::read_json(body + none, graph::read_parsed_file);
    ASSERT_TRUE(read.ok()) << none;
    EXPECT_TRUE(read->type_aliases.empty()) << none;
  }
  // Leniency ends at the list itself: once it is a list, each entry must be a triple of string,
  // string and boolean. A short entry, a number in place of the name or flag, or a bare string
  // fails the read.
  for (const char* bad : {R"(,"typeAliases":[["a","b"]]})", R"(,"typeAliases":[["a","b",1]]})",
                          R"(,"typeAliases":[[1,"b",true]]})", R"(,"typeAliases":["a"]})"}) {
    EXPECT_FALSE(json::read_json(body + bad, graph::read_parsed_file).ok()) << bad;
  }
}

TEST(GraphModel, ParsedFileRequiredAndDefaultedKeys) {
  graph::ParsedFile f;
  json::Value v = graph::to_json(f);
  // querySymbols may be missing; edges may not.
  json::Value without_hits = json::Value::object();
  json::Value without_edges = json::Value::object();
  // Each copy lacks exactly one key of a complete object, so the outcome of reading it depends on
  // that key alone.
  for (const auto& [k, val] : v.members()) {
    if (k != "querySymbols") without_hits.append(k, val);
    if (k != "edges") without_edges.append(k, val);
  }
  EXPECT_TRUE(json::read_value(without_hits, graph::read_parsed_file).ok());
  auto bad = json::read_value(without_edges, graph::read_parsed_file);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("edges"), std::string::npos);
}

TEST(GraphModel, FactsLevelNames) {
  // Names match by exact case and must be JSON strings, so "Full", the number 2 and null are all
  // refused.
  for (const char* ok : {"\"path_only\"", "\"summary\"", "\"full\""})
    EXPECT_TRUE(json::read_json(ok, graph::read_facts_level).ok()) << ok;
  for (const char* bad : {"\"Full\"", "2", "null", "\"FULL\""})
    EXPECT_FALSE(json::read_json(bad, graph::read_facts_level).ok()) << bad;
}

TEST(GraphModel, CountMaps) {
  json::CountMap m;
  // A key not yet in the map starts from zero, so the first increment leaves 1.
  graph::increment_count(m, "calls");
  EXPECT_EQ(m.at("calls"), 1u);
  graph::increment_count(m, "calls");
  json::CountMap into;
  graph::merge_counts(into, m);
  EXPECT_EQ(into, m);
  graph::merge_counts(into, {});
  EXPECT_EQ(into, m);
  // Shared keys are added and new ones inserted: calls goes from 2 to 2 + 3 = 5, and imports
  // appears with 1.
  graph::merge_counts(into, {{"calls", 3}, {"imports", 1}});
  EXPECT_EQ(into.at("calls"), 5u);
  EXPECT_EQ(into.at("imports"), 1u);
  // The map merged from keeps its own count of 2, even after the target has grown.
  EXPECT_EQ(m.at("calls"), 2u);
}

}  // namespace
