#include "index_build/edge_inputs.h"

namespace index_build {

namespace {

using Text = PackedEdgeInput::Text;

Text add(std::string& texts, std::string_view text) {
  Text t{texts.size(), text.size()};
  texts.append(text);
  return t;
}

std::string_view view(const PackedEdgeInput& packed, Text t) {
  return std::string_view(packed.texts).substr(t.offset, t.size);
}

bool edge_pass_reads(const graph::CodeEdge& edge) { return edge.edge_type == "calls" || edge.edge_type == "imports"; }

}  // namespace

PackedEdgeInput pack_edge_input(const FileProjection& projection) {
  PackedEdgeInput packed;
  packed.file_id = projection.file_id;
  std::size_t bytes = projection.path.size() + (projection.language ? projection.language->size() : 0);
  std::size_t edges = 0;
  std::size_t bindings = 0;
  if (projection.parsed) {
    for (const graph::CodeNode& node : projection.parsed->nodes) bytes += node.node_key.size();
    for (const graph::CodeEdge& edge : projection.parsed->edges) {
      if (!edge_pass_reads(edge)) continue;
      ++edges;
      bytes += edge.source_node_key.size() + edge.target_ref.size();
      bindings += edge.import_bindings.size();
      for (const graph::ImportBinding& b : edge.import_bindings) bytes += b.imported_name.size() + b.local_name.size();
    }
  }
  packed.texts.reserve(bytes);
  packed.path = add(packed.texts, projection.path);
  if (projection.language) {
    packed.has_language = true;
    packed.language = add(packed.texts, *projection.language);
  }
  if (!projection.parsed) return packed;
  packed.parsed = true;
  const graph::ParsedFile& parsed = *projection.parsed;
  packed.node_keys.reserve(parsed.nodes.size());
  for (const graph::CodeNode& node : parsed.nodes) packed.node_keys.push_back(add(packed.texts, node.node_key));
  packed.edges.reserve(edges);
  packed.bindings.reserve(bindings);
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (!edge_pass_reads(edge)) continue;
    PackedEdgeInput::Edge e;
    e.source_node_key = add(packed.texts, edge.source_node_key);
    e.target_ref = add(packed.texts, edge.target_ref);
    e.line = edge.line;
    e.is_call = edge.edge_type == "calls";
    e.is_type_only = edge.is_type_only;
    e.first_binding = static_cast<std::uint32_t>(packed.bindings.size());
    e.binding_count = static_cast<std::uint32_t>(edge.import_bindings.size());
    for (const graph::ImportBinding& b : edge.import_bindings) {
      packed.bindings.push_back({add(packed.texts, b.imported_name), add(packed.texts, b.local_name)});
    }
    packed.edges.push_back(e);
  }
  return packed;
}

FileProjection unpack_edge_input(const PackedEdgeInput& packed) {
  FileProjection projection;
  projection.path = view(packed, packed.path);
  projection.file_id = packed.file_id;
  if (packed.has_language) projection.language = std::string(view(packed, packed.language));
  if (!packed.parsed) return projection;
  graph::ParsedFile& parsed = projection.parsed.emplace();
  parsed.nodes.resize(packed.node_keys.size());
  for (std::size_t i = 0; i < packed.node_keys.size(); ++i) {
    parsed.nodes[i].node_key = view(packed, packed.node_keys[i]);
  }
  parsed.edges.resize(packed.edges.size());
  for (std::size_t i = 0; i < packed.edges.size(); ++i) {
    const PackedEdgeInput::Edge& e = packed.edges[i];
    graph::CodeEdge& edge = parsed.edges[i];
    edge.source_node_key = view(packed, e.source_node_key);
    edge.target_ref = view(packed, e.target_ref);
    edge.edge_type = e.is_call ? "calls" : "imports";
    edge.line = e.line;
    edge.is_type_only = e.is_type_only;
    edge.import_bindings.reserve(e.binding_count);
    for (std::uint32_t b = 0; b < e.binding_count; ++b) {
      const PackedEdgeInput::Binding& binding = packed.bindings[e.first_binding + b];
      edge.import_bindings.push_back(
          {std::string(view(packed, binding.imported_name)), std::string(view(packed, binding.local_name))});
    }
  }
  return projection;
}

}  // namespace index_build
