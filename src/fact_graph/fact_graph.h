// The code-structure fact graph: per indexed file, facts (symbols, function
// signatures, imports, call sites) and relationships (exports, imports,
// references, calls, containment) projected from the index rows of the same
// file into three tables of code-index.sqlite. This header holds the shared
// vocabulary (constants, hashed refs, row drafts) and the builder the index
// build calls on its own read-write connection.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace fact_graph {

inline constexpr std::string_view kSourceVersion = "code_structure_fact_graph_v1:2026-05-27";
inline constexpr std::string_view kProvenanceSource = "regex_fallback";
inline constexpr std::array<std::string_view, 5> kCountedOnlyKinds = {
    "typeFields", "typeFieldDetails", "assignments", "stringFragments", "objectConstructions"};

// 8 lowercase hex digits of 32-bit FNV-1a over the parts joined by NUL.
std::string ref_hash(std::span<const std::string_view> parts);
std::string ref_hash(std::initializer_list<std::string_view> parts);

// "file:" over the path and the content hash (the epoch hash when empty).
std::string file_ref(std::string_view path, std::string_view content_hash, std::string_view source_epoch_hash);
// "graph:" over the source version and the file ref.
std::string graph_ref(std::string_view file_ref);
// "node:" over the stable key alone.
std::string node_ref(std::string_view stable_key);
std::string build_fact_ref(std::string_view file_ref, std::string_view fact_kind, std::string_view key_text);
std::string build_relationship_ref(std::string_view file_ref, std::string_view kind, std::string_view source_ref,
                                   const std::optional<std::string>& target_ref,
                                   const std::optional<std::string>& fallback, std::optional<std::int64_t> line,
                                   std::string_view discriminator);

struct NodeRef {
  std::string stable_key;
  std::string display_name;
};
using NodeRefMap = std::unordered_map<std::int64_t, NodeRef>;
using SymbolFactMap = std::unordered_map<std::int64_t, std::string>;

// The file's symbol fact ref, else the node ref, else nothing.
std::optional<std::string> ref_for_node(std::int64_t node_id, const NodeRefMap& nodes, const SymbolFactMap& symbols);

// The base provenance with "freshness", "sourceTable" and
// "relationshipSubtype" set; a base that is not an object passes unchanged.
std::string relationship_provenance_with_subtype(std::string_view base_provenance, std::string_view freshness,
                                                 std::string_view source_table, std::string_view subtype);

// A decimal signed 64-bit integer ("+"/"-" then digits, nothing else).
std::optional<std::int64_t> parse_source_line(std::string_view text);

struct FactDraft {
  std::string fact_ref;
  std::string fact_kind;
  std::optional<std::string> name;
  std::optional<std::string> symbol_kind;
  std::optional<std::int64_t> line;
  std::string payload_json;
  std::string provenance_json;
};

struct RelationshipDraft {
  std::string relationship_ref;
  std::string kind;
  std::string source_ref;
  std::optional<std::string> target_ref;
  std::optional<std::string> source_name;
  std::optional<std::string> target_name;
  std::optional<std::int64_t> line;
  std::string provenance_json;
};

// The fact-counts object (counted-only kinds at 0, totals, per-relationship
// kinds) and the emitted-counts object, both with sorted keys.
support::json::Value count_facts_and_relationships(std::span<const FactDraft> facts,
                                                   std::span<const RelationshipDraft> relationships);
support::json::Value count_emitted_facts(std::span<const FactDraft> facts);

// ---- the builder -----------------------------------------------------------
//
// Each file build deletes the file's rows and derives them again. A ref that
// another file's row already holds stays with the byte-smaller path, whatever
// the write order; each such collision is counted in `collisions`.

// Every row of `nodes`.
support::Result<NodeRefMap> load_node_refs(sql_index::Connection& connection);
// Only the nodes the file's exports, imports and edges name (indexed lookups);
// a build with this map writes what it writes with the whole map.
support::Result<NodeRefMap> load_node_refs_for_file(sql_index::Connection& connection, std::int64_t file_id);

struct BuildStats {
  std::uint64_t collisions = 0;
};

// What the enum pass of a TypeScript or JavaScript file reads besides the
// file's rows: the repository root (the latest source epoch's) and the
// names of every enum symbol of the index. An epoch run loads it once.
struct EnumContext {
  std::optional<std::filesystem::path> repo_root;
  std::set<std::string, std::less<>> enum_names;
};
support::Result<EnumContext> load_enum_context(sql_index::Connection& connection);

// Whether a symbol signature declares an enum ("enum E {", "const enum E {").
bool is_enum_signature(std::string_view signature);

support::Status materialize_code_structure_fact_graph_for_file_with_node_refs(
    sql_index::Connection& connection, std::int64_t file_id, std::string_view source_epoch_hash,
    std::int64_t created_at_ms, const NodeRefMap& nodes, BuildStats& stats);
// The file's own node refs, then the build.
support::Status materialize_code_structure_fact_graph_for_file(sql_index::Connection& connection,
                                                               std::int64_t file_id,
                                                               std::string_view source_epoch_hash,
                                                               std::int64_t created_at_ms, BuildStats& stats);
// Every file in path order with one node-ref map; stops at the first error.
support::Status materialize_code_structure_fact_graph_for_epoch(sql_index::Connection& connection,
                                                                std::string_view source_epoch_hash,
                                                                std::int64_t created_at_ms, BuildStats& stats);

// "fact_graph:ref_collisions:{n}" when n > 0; an earlier such warning in the
// list has n added to it instead.
void append_collision_warning(const BuildStats& stats, std::vector<std::string>& warnings);

}  // namespace fact_graph
