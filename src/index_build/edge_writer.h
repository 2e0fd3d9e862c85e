// The edge writer: one file's parse result turned into stored edges between
// node ids (contains, defines, calls, imports, tests, documents), its import
// bindings into import_refs and the packages bare specifiers name. Resolves
// everything through the in-memory ProjectionContext; no SQL lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index_build/file_projection.h"
#include "index_build/files_nodes_writer.h"
#include "support/result.h"

namespace index_build {

// Edge vocabulary of the stored graph.
inline constexpr std::string_view kEdgeContains = "contains";
inline constexpr std::string_view kEdgeDefines = "defines";
inline constexpr std::string_view kEdgeCalls = "calls";
inline constexpr std::string_view kEdgeImports = "imports";
inline constexpr std::string_view kEdgeTests = "tests";
inline constexpr std::string_view kEdgeDocuments = "documents";
inline constexpr std::string_view kSourceLineProperty = "sourceLine";

// All edges of one file, after every file's nodes are in the context.
support::Status insert_edges(ProjectionStatements& statements, const FileProjection& projection,
                             const ProjectionContext& context, std::vector<std::string>& warnings,
                             std::int64_t created_at_ms);

// The only writer of edges and edge_properties. Self edges and endpoints
// without a stable key write nothing.
support::Status insert_edge(ProjectionStatements& statements, const ProjectionContext& context,
                            std::int64_t from_node_id, std::int64_t to_node_id, std::string_view kind,
                            std::string_view source, double confidence, std::optional<std::int64_t> source_file_id,
                            std::optional<std::uint64_t> source_line, std::vector<std::string>& warnings,
                            std::int64_t created_at_ms);

// Writes the buffered edge rows sorted by edge id, several rows per
// statement, with the outcome of writing them one by one in arrival order:
// the first row of an edge id is kept, its last line wins. Empties the
// buffer; a no-op without one.
support::Status flush_edge_rows(ProjectionStatements& statements, const ProjectionContext& context);

// Edge rows held across many flushes, so that the table gets them once in
// id order (appended, not inserted all over it). Each run is one flush's
// rows, sorted by edge id with its first row and last line of an id kept.
// A held row keeps its ids and the index of its shape: the kind, source,
// confidence, time stamp and whether it names a source file, which a
// build's rows share among a few dozen values.
struct HeldEdgeRuns {
  struct Shape {
    std::string kind;
    std::string source;
    double confidence = 0;
    std::int64_t created_at_ms = 0;
    bool has_source_file = false;
  };
  struct Row {
    std::int64_t edge_id = 0;
    std::int64_t from_node_id = 0;
    std::int64_t to_node_id = 0;
    std::int64_t source_file_id = 0;
    std::uint32_t shape = 0;
  };
  struct Run {
    std::vector<Row> edges;
    std::vector<BufferedEdgeLine> lines;
  };
  std::vector<Shape> shapes;
  std::vector<Run> runs;
  bool empty() const { return runs.empty(); }
};

// Writes the buffer's import and package import rows in arrival order (a
// row replacing an earlier one of its id, as one by one) and empties them.
support::Status write_buffered_import_refs(ProjectionStatements& statements, EdgeRowBuffer& buffer);

// Like flush_edge_rows, but the buffer's edges and lines join `held` as one
// run instead of being written; its import rows are written now. A run
// keeps no stable keys: they are made again from the context's node keys.
support::Status hold_edge_rows(ProjectionStatements& statements, HeldEdgeRuns& held);

// Writes the held runs merged in edge id order, with the outcome of writing
// them run after run (the first run's row of an id kept, the last run's line
// winning), and empties `held`.
support::Status write_held_edge_rows(ProjectionStatements& statements, HeldEdgeRuns& held,
                                     const ProjectionContext& context);

// Drops empty and "." segments, resolves ".." (dropped at the top).
std::string normalize_dots(std::string_view path);
// "a.b.c" -> a/b/c, ".models" -> ./models, "..pkg.mod" -> ../pkg/mod; none
// for empty text, text with "/" or without ".".
std::optional<std::string> dotted_module_ref_to_path(std::string_view spec);
// The symbol of the target's file named `imported_name` ("default": the
// target itself); none when absent or ambiguous.
std::optional<std::int64_t> resolve_imported_symbol_node(std::int64_t target_node_id, std::string_view imported_name,
                                                         const ProjectionContext& context);

// The repository paths an import specifier of `file_path` may name, in the
// order they are tried.
std::vector<std::string> import_candidate_paths(std::string_view file_path, std::string_view target_ref);
// The same in groups: the specifier's candidates, in order, each of which
// import_candidate_expansions turns into its paths. Every path of a group
// begins with import_candidate_stem of its candidate.
std::vector<std::string> import_candidate_bases(std::string_view file_path, std::string_view target_ref);
void import_candidate_expansions(std::string_view candidate, std::vector<std::string>& out);
std::string_view import_candidate_stem(std::string_view candidate);
// The paths TypeScript reads first for a relative specifier of a
// TypeScript file, in order: the source a written script name compiles
// from (`./x.js` -> x.ts, x.tsx), and in a declaration file after it the
// declarations (`./x.js`, `./x` -> x.d.ts).
// Empty for other files and specifiers.
std::vector<std::string> typescript_import_paths(std::string_view file_path, std::string_view target_ref);
// The package a specifier names ("lodash/fp" -> lodash, "@a/b/c" -> @a/b);
// none for relative, absolute and "#" specifiers.
std::optional<std::string> package_name_for_specifier(std::string_view target_ref);

}  // namespace index_build
