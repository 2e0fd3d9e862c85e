// What the edge pass reads of one file, kept from the file's files-and-nodes
// write until its edges are written, in place of the whole parse result:
// the path, language and file id, the parse's node keys, and its calls and
// imports (other edge kinds write nothing). Every distinct text of the file
// is stored once, so an edge's source (usually one of the file's node keys)
// and a repeated callee cost an index each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index_build/file_projection.h"

namespace index_build {

struct PackedEdgeInput {
  struct Edge {
    std::uint64_t line = 0;
    std::uint32_t source_node_key = 0;  // texts of the table below
    std::uint32_t target_ref = 0;
    std::uint32_t first_binding = 0;
    std::uint32_t binding_count = 0;
    std::uint32_t receiver_type = 0;  // a text when has_receiver_type
    std::uint32_t import_scope = 0;   // a text when has_import_scope
    std::uint32_t rust_macro = 0;     // a text when has_rust_macro
    bool is_call : 1 = false;  // else an import
    bool is_type_only : 1 = false;
    bool has_receiver_type : 1 = false;
    bool has_import_scope : 1 = false;
    bool has_rust_macro : 1 = false;
    bool receiver_type_declared : 1 = false;
    bool callee_is_local : 1 = false;
    graph::ReceiverOrigin receiver_origin = graph::ReceiverOrigin::unknown;
    std::int16_t argument_count = -1;  // graph::CodeEdge::argument_count
  };
  struct Binding {
    std::uint32_t imported_name = 0;
    std::uint32_t local_name = 0;
  };
  // Text i is texts[starts[i], starts[i + 1]).
  std::string texts;
  std::vector<std::size_t> starts;
  std::int64_t file_id = 0;
  std::uint32_t path = 0;
  std::uint32_t language = 0;
  bool has_language = false;
  bool parsed = false;
  std::vector<std::uint32_t> node_keys;
  // The lines of the nodes whose key another node of the file shares: the
  // edge writer tells them apart by the lines they hold.
  struct NodeLines {
    std::uint32_t node = 0;  // index in node_keys
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;
  };
  std::vector<NodeLines> repeated_key_lines;
  std::vector<Edge> edges;
  std::vector<Binding> bindings;
};

// The edge-pass fields of a projection, packed.
PackedEdgeInput pack_edge_input(const FileProjection& projection);

// Text `i` of a packed input.
std::string_view packed_text(const PackedEdgeInput& packed, std::uint32_t i);

// A projection with the packed fields set (nodes carry their keys only,
// and their lines where a key repeats;
// edges their kind, source key, target, line, type-only flag, bindings
// and what the call records of its receiver) and nothing else: what the edge writer reads.
FileProjection unpack_edge_input(const PackedEdgeInput& packed);

}  // namespace index_build
