#include "graph/model.h"

#include <gtest/gtest.h>

namespace json = support::json;

namespace {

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
  graph::CodeNode n{"a.ts::function::f", "sha256:x", "a.ts", "function", "f", 1, 2, "typescript", std::nullopt};
  EXPECT_EQ(json::to_compact(graph::to_json(n)),
            R"({"nodeKey":"a.ts::function::f","nodeHash":"sha256:x","filePath":"a.ts","nodeType":"function",)"
            R"("name":"f","startLine":1,"endLine":2,"language":"typescript","signature":null})");
  graph::CodeQueryHit h{"a.ts", "typescript", "function", "f", 1, 2, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt};
  EXPECT_EQ(json::to_compact(graph::to_json(h)),
            R"({"filePath":"a.ts","language":"typescript","nodeType":"function","name":"f","startLine":1,"endLine":2})");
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
  f.node_count = 1;
  f.edge_count = 1;
  f.import_edge_count = 1;
  f.edge_quality.edge_kind_counts = {{"imports", 1}};
  f.edge_quality.duplicate_edge_count = 2;
  f.nodes.push_back({"a.ts::module::a.ts", "sha256:y", "a.ts", "module", "a.ts", 1, 9, "typescript", "sig"});
  f.nodes.push_back({"a.rs::function::m", "sha256:z", "a.rs", "function", "m", 2, 3, "rust", "fn m(&self)", "Engine"});
  f.nodes.push_back({"a.py::class::C", "sha256:w", "a.py", "class", "C", 4, 6, "python", "class C(", "", "class C( B):"});
  f.edges.push_back(sample_edge());
  f.query_symbols.push_back({"a.ts", "typescript", "function", "f", 1, 2, std::nullopt, graph::CacheFactsLevel::full,
                             "supported_source", "symbol"});
  std::string text = json::to_compact(graph::to_json(f));
  auto back = json::read_json(text, graph::read_parsed_file);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, f);
}

TEST(GraphModel, EdgeDefaultsAndNullRules) {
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

TEST(GraphModel, ParsedFileRequiredAndDefaultedKeys) {
  graph::ParsedFile f;
  json::Value v = graph::to_json(f);
  // querySymbols may be missing; edges may not.
  json::Value without_hits = json::Value::object();
  json::Value without_edges = json::Value::object();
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
  for (const char* ok : {"\"path_only\"", "\"summary\"", "\"full\""})
    EXPECT_TRUE(json::read_json(ok, graph::read_facts_level).ok()) << ok;
  for (const char* bad : {"\"Full\"", "2", "null", "\"FULL\""})
    EXPECT_FALSE(json::read_json(bad, graph::read_facts_level).ok()) << bad;
}

TEST(GraphModel, CountMaps) {
  json::CountMap m;
  graph::increment_count(m, "calls");
  EXPECT_EQ(m.at("calls"), 1u);
  graph::increment_count(m, "calls");
  json::CountMap into;
  graph::merge_counts(into, m);
  EXPECT_EQ(into, m);
  graph::merge_counts(into, {});
  EXPECT_EQ(into, m);
  graph::merge_counts(into, {{"calls", 3}, {"imports", 1}});
  EXPECT_EQ(into.at("calls"), 5u);
  EXPECT_EQ(into.at("imports"), 1u);
  EXPECT_EQ(m.at("calls"), 2u);
}

}  // namespace
