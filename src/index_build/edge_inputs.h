// What the edge pass reads of one file, kept from the file's files-and-nodes
// write until its edges are written, in place of the whole parse result:
// the path, language and file id, the parse's node keys, and its calls and
// imports (other edge kinds write nothing), every text in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index_build/file_projection.h"

namespace index_build {

struct PackedEdgeInput {
  // A text of `texts`.
  struct Text {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Edge {
    Text source_node_key;
    Text target_ref;
    std::uint64_t line = 0;
    std::uint32_t first_binding = 0;
    std::uint32_t binding_count = 0;
    bool is_call = false;  // else an import
    bool is_type_only = false;
  };
  struct Binding {
    Text imported_name;
    Text local_name;
  };
  std::string texts;
  Text path;
  Text language;
  std::int64_t file_id = 0;
  bool has_language = false;
  bool parsed = false;
  std::vector<Text> node_keys;
  std::vector<Edge> edges;
  std::vector<Binding> bindings;
};

// The edge-pass fields of a projection, packed.
PackedEdgeInput pack_edge_input(const FileProjection& projection);

// A projection with the packed fields set (nodes carry their keys only;
// edges their kind, source key, target, line, type-only flag and
// bindings) and nothing else: what the edge writer reads.
FileProjection unpack_edge_input(const PackedEdgeInput& packed);

}  // namespace index_build
