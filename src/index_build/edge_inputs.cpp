/*
 * Converts a file's projection into a compact record for the edge pass and back again. Packing
 * stores each distinct string once in a single buffer, and nodes, edges and bindings refer to it
 * by number; unpacking looks the numbers up and rebuilds the projection. The round trip is
 * deliberately partial: only call and import edges survive, and nodes keep their key, plus their
 * lines where the key is repeated. Node order and the order of the kept edges are preserved. A
 * field the edge pass newly needs must be added to both directions, or it comes back with its
 * default value.
 */
#include "index_build/edge_inputs.h"

#include <algorithm>
#include <unordered_map>

namespace index_build {

namespace {

// The packed edge holds its type as one flag, so a third type admitted here would be unpacked as
// "imports".
bool edge_pass_reads(const graph::CodeEdge& edge) { return edge.edge_type == "calls" || edge.edge_type == "imports"; }

// Adds texts to a packed input, each distinct text once.
struct TextTable {
  PackedEdgeInput& packed;
  std::unordered_map<std::string_view, std::uint32_t> index;

  // Returns the number of the text, appending it only when new. `starts` has one entry more than
  // there are texts, the last being the end of the buffer. From {0}, adding "ab" gives 0 and {0,
  // 2}, adding "cde" gives 1 and {0, 2, 5}, and adding "ab" again gives 0 with nothing changed.
  std::uint32_t add(std::string_view text) {
    if (auto it = index.find(text); it != index.end()) return it->second;
    const auto i = static_cast<std::uint32_t>(packed.starts.size() - 1);
    packed.texts.append(text);
    packed.starts.push_back(packed.texts.size());
    index.emplace(text, i);
    return i;
  }
};

}  // namespace

std::string_view packed_text(const PackedEdgeInput& packed, std::uint32_t i) {
  // The next start is this text's end, which is why the last text needs the extra entry. The view
  // points into `packed.texts` and is valid only while that buffer is unchanged.
  return std::string_view(packed.texts).substr(packed.starts[i], packed.starts[i + 1] - packed.starts[i]);
}

namespace {

// The nodes' keys in node order, and the lines of each node whose key
// another node of the file shares.
void pack_node_keys(TextTable& table, const graph::ParsedFile& parsed) {
  PackedEdgeInput& packed = table.packed;
  packed.node_keys.reserve(parsed.nodes.size());
  std::unordered_map<std::uint32_t, std::uint32_t> key_count;
  for (const graph::CodeNode& node : parsed.nodes) {
    packed.node_keys.push_back(table.add(node.node_key));
    // Equal keys share one text number, so counting numbers counts equal keys without comparing
    // strings.
    ++key_count[packed.node_keys.back()];
  }
  // A second pass is needed because the first node of a repeated key is not known to be repeated
  // until the later one is seen. For keys a, b, a, lines are kept for nodes 0 and 2 only.
  for (std::size_t i = 0; i < parsed.nodes.size(); ++i) {
    if (key_count[packed.node_keys[i]] < 2) continue;
    packed.repeated_key_lines.push_back(
        {static_cast<std::uint32_t>(i), parsed.nodes[i].start_line, parsed.nodes[i].end_line});
  }
}

// One call or import edge, its import bindings after the ones before it.
void pack_edge(TextTable& table, const graph::CodeEdge& edge) {
  PackedEdgeInput& packed = table.packed;
  PackedEdgeInput::Edge e;
  e.line = edge.line;
  e.source_node_key = table.add(edge.source_node_key);
  e.target_ref = table.add(edge.target_ref);
  e.is_call = edge.edge_type == "calls";
  e.is_type_only = edge.is_type_only;
  // An empty optional text is recorded by its flag staying false. The declared mark is kept only
  // together with a receiver type.
  if (!edge.receiver_type.empty()) {
    e.has_receiver_type = true;
    e.receiver_type = table.add(edge.receiver_type);
    e.receiver_type_declared = edge.receiver_type_declared;
  }
  if (!edge.import_scope.empty()) {
    e.has_import_scope = true;
    e.import_scope = table.add(edge.import_scope);
  }
  if (!edge.rust_macro.empty()) {
    e.has_rust_macro = true;
    e.rust_macro = table.add(edge.rust_macro);
  }
  e.callee_is_local = edge.callee_is_local;
  e.receiver_origin = edge.receiver_origin;
  // Fits the count into 16 bits: 40000 becomes 32767, and anything below -1 becomes -1.
  e.argument_count = static_cast<std::int16_t>(std::clamp(edge.argument_count, -1, 32767));
  // Taken before the loop appends, so it marks where this edge's run begins. An edge with two
  // bindings followed by one with three gives runs starting at 0 and 2.
  e.first_binding = static_cast<std::uint32_t>(packed.bindings.size());
  e.binding_count = static_cast<std::uint32_t>(edge.import_bindings.size());
  for (const graph::ImportBinding& b : edge.import_bindings) {
    packed.bindings.push_back({table.add(b.imported_name), table.add(b.local_name)});
  }
  packed.edges.push_back(e);
}

}  // namespace

PackedEdgeInput pack_edge_input(const FileProjection& projection) {
  PackedEdgeInput packed;
  packed.file_id = projection.file_id;
  // The table derives the first text's number and start from this entry, so it must exist before
  // any text is added.
  packed.starts.push_back(0);
  // Keys point into the projection, which outlives the table.
  TextTable table{packed, {}};
  packed.path = table.add(projection.path);
  if (projection.language) {
    packed.has_language = true;
    packed.language = table.add(*projection.language);
  }
  // A file without a parse stays distinct from one parsed with no nodes or edges: the first
  // unpacks with `parsed` unset, the second with it set and empty.
  if (projection.parsed) {
    packed.parsed = true;
    pack_node_keys(table, *projection.parsed);
    for (const graph::CodeEdge& edge : projection.parsed->edges) {
      if (edge_pass_reads(edge)) pack_edge(table, edge);
    }
  }
  packed.texts.shrink_to_fit();
  packed.starts.shrink_to_fit();
  packed.edges.shrink_to_fit();
  packed.bindings.shrink_to_fit();
  packed.repeated_key_lines.shrink_to_fit();
  return packed;
}

FileProjection unpack_edge_input(const PackedEdgeInput& packed) {
  FileProjection projection;
  projection.path = packed_text(packed, packed.path);
  projection.file_id = packed.file_id;
  if (packed.has_language) projection.language = std::string(packed_text(packed, packed.language));
  if (!packed.parsed) return projection;
  graph::ParsedFile& parsed = projection.parsed.emplace();
  parsed.nodes.resize(packed.node_keys.size());
  for (std::size_t i = 0; i < packed.node_keys.size(); ++i) {
    parsed.nodes[i].node_key = packed_text(packed, packed.node_keys[i]);
  }
  // `lines.node` is a position in node order, so the nodes must already be resized. Nodes with a
  // unique key keep default lines.
  for (const PackedEdgeInput::NodeLines& lines : packed.repeated_key_lines) {
    parsed.nodes[lines.node].start_line = lines.start_line;
    parsed.nodes[lines.node].end_line = lines.end_line;
  }
  parsed.edges.resize(packed.edges.size());
  for (std::size_t i = 0; i < packed.edges.size(); ++i) {
    const PackedEdgeInput::Edge& e = packed.edges[i];
    graph::CodeEdge& edge = parsed.edges[i];
    edge.source_node_key = packed_text(packed, e.source_node_key);
    edge.target_ref = packed_text(packed, e.target_ref);
    edge.edge_type = e.is_call ? "calls" : "imports";
    edge.line = e.line;
    edge.is_type_only = e.is_type_only;
    if (e.has_import_scope) edge.import_scope = packed_text(packed, e.import_scope);
    if (e.has_rust_macro) edge.rust_macro = packed_text(packed, e.rust_macro);
    if (e.has_receiver_type) {
      edge.receiver_type = packed_text(packed, e.receiver_type);
      edge.receiver_type_declared = e.receiver_type_declared;
    }
    edge.callee_is_local = e.callee_is_local;
    edge.receiver_origin = e.receiver_origin;
    edge.argument_count = e.argument_count;
    edge.import_bindings.reserve(e.binding_count);
    // Reads back the edge's own run of the shared binding list, in the original order.
    for (std::uint32_t b = 0; b < e.binding_count; ++b) {
      const PackedEdgeInput::Binding& binding = packed.bindings[e.first_binding + b];
      edge.import_bindings.push_back({std::string(packed_text(packed, binding.imported_name)),
                                      std::string(packed_text(packed, binding.local_name))});
    }
  }
  return projection;
}

}  // namespace index_build
