// The definitions call resolution walks, laid out once per context: per
// exact name, every definition with where it sits (its scope, the name of
// its class, its file and Go receiver) beside its id, split by language
// family and by what a call can reach (methods, functions, types); and the
// same per file and name. Resolving a call then reads these lists only,
// without a map lookup per candidate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "index_build/files_nodes_writer.h"

namespace index_build {

struct Candidate {
  std::int64_t node_id = 0;
  SymbolScope scope;
  std::string_view member_of_name;  // the name of scope.member_of, empty when none
  std::string_view receiver;        // a Go method's receiver type, a Rust impl's self type, else empty
  std::string_view trait;           // the trait of a Rust `impl Trait for T`, else empty
  std::uint32_t file = 0;           // ordinal into ProjectionContext::files
  bool has_file = false;
};

// What a call can reach of a definition.
enum class Reachable : std::uint8_t { method = 0, function = 1, type = 2 };
Reachable reachable_kind(const SymbolScope& scope);

// The definitions of one name, grouped by (language family, reachable
// kind); write order within a group.
struct NameCandidates {
  std::vector<Candidate> items;
  std::span<const Candidate> of(std::uint8_t family, Reachable kind) const;
  std::span<const Candidate> of_family(std::uint8_t family) const;
};

struct ResolutionIndex {
  TextMap<NameCandidates> by_name;
  // Per file and name, in write order (not grouped).
  TextMap<TextMap<std::vector<Candidate>>> by_path_and_name;
  // c and c++: per member name, the class paths written before the names of
  // the functions defined out of line (`UnitTest::GetTestSuite` gives
  // "UnitTest" under "GetTestSuite"), each once, in name order.
  TextMap<std::vector<std::string>> out_of_line_classes_by_member;
};

// The context's index, rebuilt when definitions were recorded since the
// last build. Not safe to call from several threads unless it is current
// (prepare it before a parallel pass).
const ResolutionIndex& resolution_index(const ProjectionContext& context);

// The path of a candidate's file, or empty.
inline std::string_view candidate_path(const ProjectionContext& context, const Candidate& candidate) {
  return candidate.has_file ? std::string_view(context.files[candidate.file].path) : std::string_view();
}

}  // namespace index_build
