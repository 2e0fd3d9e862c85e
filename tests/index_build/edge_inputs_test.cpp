/*
 * Checks a round trip: a projection is packed down to what the edge writer needs, unpacked again
 * and compared with the input. The input fills more fields than the packed form keeps, so the
 * comparison shows both what survives and what comes back empty. A second projection, without a
 * parse result, covers a file known only by path and id.
 */
#include "index_build/edge_inputs.h"

#include <gtest/gtest.h>

namespace index_build {
namespace {

graph::CodeEdge edge(std::string type, std::string source, std::string target, std::uint64_t line,
                     std::vector<graph::ImportBinding> bindings = {}, bool type_only = false) {
  graph::CodeEdge e;
  e.edge_type = std::move(type);
  e.source_node_key = std::move(source);
  e.target_ref = std::move(target);
  e.line = line;
  e.import_bindings = std::move(bindings);
  e.is_type_only = type_only;
  e.edge_source = "parser";
  e.file_path = "a/b.ts";
  return e;
}

// What the edge writer reads comes back field for field, in order, with
// repeated texts shared; edges of other kinds and every other field are
// left out.
TEST(EdgeInputs, PackedFieldsComeBackAndNothingElse) {
  FileProjection p;
  p.path = "a/b.ts";
  p.language = "typescript";
  p.file_id = 42;
  p.content_hash = "sha256:x";
  graph::ParsedFile& parsed = p.parsed.emplace();
  // One key appears twice on purpose: the nodes must come back as four entries in this order, not
  // merged by key.
  for (const char* key : {"a/b.ts:module:a/b.ts", "a/b.ts:function:f", "a/b.ts:function:f", "a/b.ts:class:C"}) {
    graph::CodeNode n;
    n.node_key = key;
    n.name = "ignored";
    parsed.nodes.push_back(n);
  }
  parsed.edges = {
      edge("imports", "a/b.ts:module:a/b.ts", "./c", 1, {{"x", "y"}, {"*", ""}}, true),
      edge("calls", "a/b.ts:function:f", "g", 3),
      edge("contains", "a/b.ts:module:a/b.ts", "a/b.ts:function:f", 2),
      edge("calls", "a/b.ts:function:f", "g", 4),
      edge("imports", "a/b.ts:module:a/b.ts", "", 0),
      edge("calls", "outside:key", "C.m", UINT64_MAX),
  };
  const PackedEdgeInput packed = pack_edge_input(p);
  // With the contains edge dropped, positions 1 and 2 are the two calls to g.
  EXPECT_EQ(packed.edges[1].target_ref, packed.edges[2].target_ref);  // "g" stored once
  const FileProjection back = unpack_edge_input(packed);
  EXPECT_EQ(back.path, p.path);
  EXPECT_EQ(back.language, p.language);
  EXPECT_EQ(back.file_id, 42);
  EXPECT_TRUE(back.content_hash.empty());
  ASSERT_TRUE(back.parsed.has_value());
  ASSERT_EQ(back.parsed->nodes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back.parsed->nodes[i].node_key, parsed.nodes[i].node_key);
    EXPECT_TRUE(back.parsed->nodes[i].name.empty());
  }
  std::vector<graph::CodeEdge> expected;
  for (const graph::CodeEdge& e : parsed.edges) {
    if (e.edge_type != "calls" && e.edge_type != "imports") continue;
    // Starts from a default edge and copies six fields, so edge_source and file_path, which edge()
    // had set, must come back at their defaults.
    graph::CodeEdge kept;
    kept.edge_type = e.edge_type;
    kept.source_node_key = e.source_node_key;
    kept.target_ref = e.target_ref;
    kept.line = e.line;
    kept.import_bindings = e.import_bindings;
    kept.is_type_only = e.is_type_only;
    expected.push_back(kept);
  }
  EXPECT_EQ(back.parsed->edges, expected);

  FileProjection path_only;
  path_only.path = "README.md";
  path_only.file_id = 7;
  const FileProjection plain = unpack_edge_input(pack_edge_input(path_only));
  EXPECT_EQ(plain.path, "README.md");
  // An absent language stays absent and does not turn into an empty string.
  EXPECT_FALSE(plain.language.has_value());
  EXPECT_FALSE(plain.parsed.has_value());
}

}  // namespace
}  // namespace index_build
