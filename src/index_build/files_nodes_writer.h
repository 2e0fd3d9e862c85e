// The writer of one file projection: its files row, file node, one node per
// parsed definition, symbols, exports, package-manifest rows and (when asked)
// symbol terms. While writing it fills the ProjectionContext, the in-memory
// maps with which the edge writer resolves calls and imports.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index_build/file_projection.h"
#include "sql_index/sqlite.h"
#include "support/result.h"
#include "residency/residency.h"

namespace index_build {

struct ScopeInput;

// Edge rows held back for a sorted, multi-row write. A row is plain values;
// its stable key, kind and source lie back to back in the buffer's `texts`.
struct BufferedEdge {
  std::int64_t edge_id = 0;
  std::int64_t from_node_id = 0;
  std::int64_t to_node_id = 0;
  std::int64_t source_file_id = 0;
  std::int64_t created_at_ms = 0;
  double confidence = 0;
  std::size_t text_offset = 0;
  std::uint32_t key_size = 0;
  std::uint32_t kind_size = 0;
  std::uint32_t source_size = 0;
  bool has_source_file = false;
};
struct BufferedEdgeLine {
  std::int64_t edge_id = 0;
  std::uint64_t line = 0;
};
struct BufferedImportRef {
  std::int64_t import_id = 0;
  std::int64_t file_id = 0;
  std::int64_t source_node_id = 0;
  std::string module_specifier;
  std::optional<std::string> imported_name;
  std::optional<std::string> local_name;
  bool is_type_only = false;
  std::optional<std::int64_t> resolved_file_id;
  std::optional<std::int64_t> resolved_node_id;
  std::int64_t source_line = 0;
};
struct BufferedPackageImportRef {
  std::int64_t package_import_ref_id = 0;
  std::int64_t import_id = 0;
  std::string package_name;
};
struct EdgeRowBuffer {
  std::vector<BufferedEdge> edges;
  std::string texts;
  std::vector<BufferedEdgeLine> lines;
  std::vector<BufferedImportRef> import_refs;
  std::vector<BufferedPackageImportRef> package_import_refs;
  // Moves the rows of `other` behind these, keeping arrival order.
  void append(EdgeRowBuffer&& other);
};

// Texts of held rows, back to back. A Ref without `present` is NULL.
struct TextBlock {
  struct Ref {
    std::size_t offset = 0;
    std::uint32_t size = 0;
    bool present = false;
  };
  std::string bytes;
  Ref add(std::string_view text) {
    Ref ref{bytes.size(), static_cast<std::uint32_t>(text.size()), true};
    bytes.append(text);
    return ref;
  }
  Ref add_optional(std::optional<std::string_view> text) { return text ? add(*text) : Ref{}; }
  std::string_view view(Ref ref) const { return std::string_view(bytes).substr(ref.offset, ref.size); }
};

// nodes, symbols and export_symbols rows held back for a sorted write.
struct HeldNode {
  std::int64_t node_id = 0;
  std::int64_t file_id = 0;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  TextBlock::Ref stable_key, kind, display_name, language, symbol_kind, signature, content_hash;
};
struct HeldSymbol {
  std::int64_t symbol_id = 0;
  std::int64_t node_id = 0;
  std::int64_t file_id = 0;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  TextBlock::Ref name, name_norm, signature, kind, language, impl_type, head;
};
struct HeldExport {
  std::int64_t export_id = 0;
  std::int64_t file_id = 0;
  std::int64_t node_id = 0;
  std::int64_t source_line = 0;
  TextBlock::Ref export_name, export_kind;
  bool is_default = false;
};
struct NodeRowBuffer {
  TextBlock texts;
  std::vector<HeldNode> nodes;
  std::vector<HeldSymbol> symbols;
  std::vector<HeldExport> exports;
};

// Held nodes that trigger a write of the held rows.
inline constexpr std::size_t kNodeRowsPerFlush = 1 << 14;
// Rows per multi-row INSERT of a held batch.
inline constexpr std::size_t kRowsPerInsert = 50;

// "{head}{row}, {row}, ..." with `rows` copies of `row`.
std::string multi_row_insert_sql(std::string_view head, std::string_view row, std::size_t rows);

// The eleven INSERT statements of one projection run, prepared once on the
// run's connection (which must outlive them).
struct ProjectionStatements {
  sql_index::Connection* connection = nullptr;
  sql_index::Statement files;
  sql_index::Statement nodes;
  sql_index::Statement symbols;
  sql_index::Statement symbol_terms;
  sql_index::Statement edges;
  sql_index::Statement edge_properties;
  sql_index::Statement export_symbols;
  sql_index::Statement import_refs;
  sql_index::Statement package_dependencies;
  sql_index::Statement package_manifest_entrypoints;
  sql_index::Statement package_import_refs;
  // When set, edges, their lines and import references go to the buffer
  // and are written by flush_edge_rows (used only where no edge id is looked up in the table
  // before the flush).
  EdgeRowBuffer* edge_rows = nullptr;
  sql_index::Statement edges_batch;
  sql_index::Statement edge_properties_batch;
  // When set, nodes, symbols and export_symbols rows are held in
  // `node_rows` and written by flush_node_rows, sorted by id (used only
  // where nothing reads those tables before the flush: no id-collision
  // checks, no symbol terms written beside them).
  bool hold_node_rows = false;
  NodeRowBuffer node_rows;
  sql_index::Statement nodes_one, nodes_batch, symbols_one, symbols_batch, exports_one, exports_batch;
  // Edge rows these statements inserted; a row ignored as a duplicate is
  // not counted.
  std::uint64_t edges_inserted = 0;
  // Whether node and edge ids pass the collision check (collision_checks_enabled
  // when the statements were prepared).
  bool check_collisions = false;

  // Prepares the statements in table order; the first failure is returned.
  static support::Result<ProjectionStatements> prepare(sql_index::Connection& connection);
};

// Resets the statement, binds the values to ?1, ?2, ... and runs it once.
template <class... Args>
support::Status run_bound(sql_index::Statement& statement, const Args&... args) {
  QUOR_TRY_STATUS(statement.reset());
  QUOR_TRY_STATUS(statement.bind_all(args...));
  return statement.run();
}

// Writes `rows` in order: kRowsPerInsert rows per run of `many`, the rest
// one by one through `one`. `bind(statement, base, row)` binds one row's
// parameters from base + 1 on.
template <class Row, class Bind>
support::Status write_row_batches(sql_index::Statement& one, sql_index::Statement& many, int columns,
                                  const std::vector<Row>& rows, Bind&& bind) {
  std::size_t i = 0;
  for (; i + kRowsPerInsert <= rows.size(); i += kRowsPerInsert) {
    QUOR_TRY_STATUS(many.reset());
    for (std::size_t r = 0; r < kRowsPerInsert; ++r) {
      QUOR_TRY_STATUS(bind(many, static_cast<int>(r) * columns, rows[i + r]));
    }
    QUOR_TRY_STATUS(many.run());
  }
  for (; i < rows.size(); ++i) {
    QUOR_TRY_STATUS(one.reset());
    QUOR_TRY_STATUS(bind(one, 0, rows[i]));
    QUOR_TRY_STATUS(one.run());
  }
  return {};
}

// Whether a run may hold nodes, symbols and export_symbols rows: no
// id-collision checks, no symbol terms written beside them, and foreign keys
// off (so no statement's outcome depends on when a row lands).
support::Result<bool> node_rows_may_be_held(sql_index::Connection& connection, bool eager_symbol_terms);

// Writes the held nodes, symbols and export_symbols rows with the outcome
// of writing them one by one in arrival order, and empties the buffer.
support::Status flush_node_rows(ProjectionStatements& statements);

// Transparent string hashing, so string_view lookups need no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The mapped value of a context map, or null.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}
template <class Map>
const typename Map::mapped_type* find_id(const Map& map, std::int64_t key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Where a definition sits, as calls see it.
struct SymbolScope {
  std::int64_t member_of = 0;    // the class, type or module it is defined in directly
  std::int64_t inside_type = 0;  // the nearest enclosing class, type or module at any depth
  bool is_type = false;          // class, interface, type or named module
  bool is_method = false;        // a member, a Go method or a Rust function taking self
  bool is_declaration = false;   // a c or c++ prototype, a Rust trait's function without a body
  bool is_module = false;        // a named module or namespace
  bool module_body = false;      // ... with a body over several lines (`mod m {`, not `mod m;`)
  bool in_rust_aux_crate = false;  // a Rust file under tests/, benches/ or examples/
  bool rust_type_parameters = false;  // a Rust function declaring type or const parameters (`fn f<T>`)
  std::uint8_t rust_private = 0;  // a Rust function of an inherent impl: 1 without `pub`, 2 `pub(super)`
  bool script_accessor = false;  // a script getter or setter (`get size() {`)
  bool script_private = false;   // a script member written `private` or `#name`
  bool java_private = false;     // a java method written `private`, which no class below inherits
  std::int8_t java_parameters = -1;  // a java method's parameters as its head writes them; -1 unread
  bool java_varargs = false;     // ... the last of them `T...`, which takes any number
  bool ruby_accessor = false;    // a ruby reader or writer `attr_reader :a` defines
  bool script_literal_method = false;  // a script method written in an object literal (`{ m() {} }`)
  bool script_static = false;    // a script class's static member (`static m() {`)
  bool script_this_method = false;  // a script function a function sets on `this` (`this.m = function`)
  std::uint8_t language_family = 0;  // c and c++ together, the script languages together, java with kotlin
  bool cpp_only = false;         // c or c++ of a file only c++ reads: a .cpp file, or one holding a namespace or a class's functions
  bool cpp_friend = false;       // a c++ friend function defined in its class
  std::int64_t parent = 0;       // the innermost definition around it, of any kind
  std::int64_t in_function = 0;  // the nearest function around it, at any depth
};

// The run's suffix index over file paths (reference_resolution.cpp).
struct ModuleIndex;
// The candidate lists of call resolution (resolution_index.h).
struct ResolutionIndex;

// A name a script file imports or re-exports from a module (`import { a
// as b } from './y'`, `export { a } from './y'`: imported a, local b; `import
// * as m from './y'`: imported "*", local m), or its `export * from './x'`
// (imported "*", local "*re_export*").
struct ScriptReexport {
  std::string imported;
  std::string local;
  std::string spec;  // the specifier as written
  auto operator<=>(const ScriptReexport&) const = default;
};

// Lookup maps of one projection run. Lists of node ids keep write order.
// What a package.json writes of where its package's name leads: its
// directory and its entry fields (main, module, types, typings, exports),
// sorted so that the order the manifests come in decides nothing. A name
// two manifests write leads nowhere.
struct ScriptPackageEntry {
  int rank = 0;         // exports, types, typings, module, main: the order they are tried in
  std::string subpath;  // an exports key ("./query"); "." for the package itself
  std::string specifier;  // the target as written
  auto operator<=>(const ScriptPackageEntry&) const = default;
};
struct ScriptPackage {
  std::string dir;
  std::vector<ScriptPackageEntry> entries;
  bool ambiguous = false;
};

struct ProjectionContext {
  // The node written for each parser node key (the last, when repeated):
  // one key always yields one stable key and so one node id.
  TextMap<std::int64_t> node_id_by_node_key;
  TextMap<std::int64_t> file_node_by_path;
  TextMap<std::int64_t> module_node_by_path;
  TextMap<std::vector<std::int64_t>> symbol_nodes_by_name;
  TextMap<TextMap<std::vector<std::int64_t>>> symbol_nodes_by_path_and_name;
  std::unordered_map<std::int64_t, std::string> stable_key_by_node_id;
  TextMap<std::int64_t> file_id_by_path;
  // Each node's file, as an ordinal into `files`; `has_file_id` when the
  // node was recorded with its file id.
  struct ContextFile {
    std::string path;
    std::int64_t file_id = 0;
  };
  struct NodeFile {
    std::uint32_t ordinal = 0;
    bool has_file_id = false;
  };
  std::vector<ContextFile> files;
  TextMap<std::uint32_t> file_ordinal_by_path;
  std::unordered_map<std::int64_t, NodeFile> file_of_node;
  // Per path, the node id written for each parsed node, in parse order. Two
  // definitions sharing a node key (overloads, getter/setter pairs) are two
  // nodes; this list keeps both where node_id_by_node_key keeps one.
  TextMap<std::vector<std::int64_t>> parsed_node_ids_by_path;
  // Exact, case-kept names for call resolution, beside the normalized maps.
  TextMap<std::vector<std::int64_t>> symbol_nodes_by_exact_name;
  TextMap<TextMap<std::vector<std::int64_t>>> symbol_nodes_by_path_and_exact_name;
  // Classes, interfaces, types and named modules by exact name.
  TextMap<std::vector<std::int64_t>> type_nodes_by_exact_name;
  std::unordered_map<std::int64_t, SymbolScope> scope_by_node_id;
  std::unordered_map<std::int64_t, std::string> name_by_node_id;
  // The base names written on a class's first line, for classes with any;
  // for a script constructor function, the one a statement of its file
  // makes it inherit from (`inherits(A, B)`).
  std::unordered_map<std::int64_t, std::vector<std::string>> bases_by_type_node;
  // c and c++: the bases written with a qualifier, by their whole path.
  std::unordered_map<std::int64_t, std::vector<std::string>> cpp_base_paths_by_type_node;
  // The constructor each script prototype method is set on
  // (`Hook.prototype.reset = function`: Hook).
  std::unordered_map<std::int64_t, std::string> script_prototype_owner_by_node_id;
  // The receiver type named by each Go method's signature, and the self
  // type of the impl block each Rust function sits in.
  std::unordered_map<std::int64_t, std::string> receiver_by_node_id;
  // The trait of the impl each Rust function sits in (`impl Trait for T`).
  std::unordered_map<std::int64_t, std::string> trait_by_node_id;
  // The type each Rust function's head returns, past references and a path
  // (`str` of `fn slice(&self) -> &str`).
  std::unordered_map<std::int64_t, std::string> rust_return_type_by_node_id;
  // The types a Rust type derefs to, by the type's last segment (`HeaderValue`
  // for `Wrapped` after `impl Deref for Wrapped` whose `deref` returns
  // `&HeaderValue`), sorted; a `deref` that writes `&Self::Target` adds none.
  TextMap<std::vector<std::string>> rust_deref_targets_by_type;
  // The return type each Java method's head writes (`AppCompatActivity` of
  // `public AppCompatActivity getActivity()`), "[]" after an array's.
  std::unordered_map<std::int64_t, std::string> java_return_type_by_node_id;
  // The type each Python function's head annotates it to return
  // (`ParseResults` of `def f(s) -> Optional["ParseResults"]:`).
  std::unordered_map<std::int64_t, std::string> python_return_type_by_node_id;
  // The type each TypeScript function's first line writes it to return
  // (`Store` of `function createStore(): Store {`).
  std::unordered_map<std::int64_t, std::string> script_return_type_by_node_id;
  // What each c++ member function's first line writes before its name
  // (`Status` of `Status TableBuilder::status() const {`).
  std::unordered_map<std::int64_t, std::string> cpp_return_type_by_node_id;
  // The `main` file a package.json names, by the manifest's directory ("" at
  // the root): what a script import of that directory loads.
  TextMap<std::string> script_main_by_dir;
  // Each package name a package.json of the repository writes.
  TextMap<ScriptPackage> script_packages;
  // Per script file, the module each local name holds (`var parse =
  // require('./parse')`, `import * as m from './m'`), by specifier as
  // written; empty when two imports bind the name.
  TextMap<TextMap<std::string>> script_modules_by_path;
  // The function or class a script file exports as the module itself
  // (`module.exports = function () {}`, `module.exports = create`).
  TextMap<std::int64_t> script_module_value_by_path;
  // Without such a definition, the local name a script file exports as the
  // module (`module.exports = async` of `var async = require('./async')`).
  TextMap<std::string> script_module_alias_by_path;
  // Per script file, the names it exports its own definitions under
  // (`export { parse as load }`, `exports.load = parse`): export name to
  // node id, 0 where two definitions take the name.
  TextMap<TextMap<std::int64_t>> script_export_aliases_by_path;
  // Per script file, its exported constants made by `new T(..)`: name to T
  // (script_constructed_type of the constant's line).
  TextMap<TextMap<std::string>> script_constant_types_by_path;
  // Per c or c++ file, its type aliases at file or namespace scope, each
  // declaration (name, type as written), and its classes' member types
  // ("{class}::{alias}", a class path), as files.type_aliases keeps them.
  TextMap<std::vector<std::pair<std::string, std::string>>> cpp_type_aliases_by_path;
  // How many of those files alias each name (record_cpp_type_aliases keeps
  // it), so that a name no file aliases is passed over at once.
  TextMap<std::uint32_t> cpp_aliased_name_files;
  // Per Python file, the attribute types its classes write, "Class.attr" to
  // the type as files.type_aliases keeps it: "T", "T()" for a constructor
  // call, then " from SPEC" where an import line binds T.
  TextMap<TextMap<std::string>> python_attribute_types_by_path;
  // Per c or c++ file, the names it aliases at any scope, sorted (read off
  // the parse, never stored).
  TextMap<std::vector<std::string>> cpp_alias_names_by_path;
  // Per c++ file, the names its namespace and `using` lines write, sorted
  // (read off the parse, never stored).
  TextMap<std::vector<std::string>> cpp_namespace_words_by_path;
  // Per c or c++ file, the files its includes resolve to, sorted: where a
  // receiver's alias may come from through a header a header includes.
  // Built only where some file aliases a type.
  TextMap<std::vector<std::string>> cpp_included_paths_by_path;
  // Per script file, its named imports and re-exports and its `export *`
  // lines, sorted: where a name it exports without defining it comes from.
  TextMap<std::vector<ScriptReexport>> script_reexports_by_path;
  // Per Python file, its `from m import a [as b]` and `from m import *`
  // lines, sorted: where a name it binds without defining it comes from.
  TextMap<std::vector<ScriptReexport>> python_reexports_by_path;
  // Per Rust file, the paths its `use` lines write with `::` (one per leaf,
  // `crate::ser`, `inner::from_item as f`), sorted: where a module path
  // through this file's module goes on (`super::ser::to_item` beside `pub
  // use crate::ser;`).
  TextMap<std::vector<std::string>> rust_uses_by_path;
  // Per Rust file, the `macro_rules!` it defines at file level as
  // files.type_aliases keeps them (`syscall!`, the path the macro hands its
  // leading name to, or empty), sorted: where a call another file hands to
  // one of them goes.
  TextMap<std::vector<std::pair<std::string, std::string>>> rust_macros_by_path;
  // The files of rust_macros_by_path defining each macro (`m!`), sorted.
  TextMap<std::vector<std::string>> rust_macro_files_by_name;
  // Built on first use, for the files and modules known at that time.
  mutable std::shared_ptr<const ModuleIndex> module_index;
  mutable std::size_t module_index_files = 0;
  // Counts the files whose definitions were recorded; the resolution index
  // is rebuilt when it changed since the index was built.
  std::uint64_t scope_generation = 0;
  mutable std::shared_ptr<const ResolutionIndex> resolution_index;
  mutable std::uint64_t resolution_index_generation = 0;
};

// Nodes per file a build's context makes room for up front.
inline constexpr std::size_t kReservedNodesPerFile = 24;
// Makes room in the context's per-node maps for the nodes of about `files`
// files, so that they are not rehashed as they grow.
void reserve_context(ProjectionContext& context, std::size_t files);

// The ordinal of the file at `path` in context.files, added when new; a
// given file id replaces the one recorded.
std::uint32_t context_file(ProjectionContext& context, std::string_view path, std::optional<std::int64_t> file_id);
// Records the node's file, by ordinal (from context_file).
inline void set_node_file(ProjectionContext& context, std::int64_t node_id, std::uint32_t ordinal,
                          bool has_file_id) {
  context.file_of_node.insert_or_assign(node_id, ProjectionContext::NodeFile{ordinal, has_file_id});
}
// The path of the node's file, or null.
inline const std::string* node_path(const ProjectionContext& context, std::int64_t node_id) {
  auto it = context.file_of_node.find(node_id);
  return it == context.file_of_node.end() ? nullptr : &context.files[it->second.ordinal].path;
}
// The node's file id, when recorded.
inline std::optional<std::int64_t> node_file_id(const ProjectionContext& context, std::int64_t node_id) {
  auto it = context.file_of_node.find(node_id);
  if (it == context.file_of_node.end() || !it->second.has_file_id) return std::nullopt;
  return context.files[it->second.ordinal].file_id;
}

// Writes one projection. The first error stops the file; its rows already
// written stay in the caller's transaction.
// Replaces a c or c++ file's aliases at file or namespace scope (name,
// type as written) in the context, keeping the count per name.
void record_cpp_type_aliases(ProjectionContext& context, const std::string& path,
                             std::vector<std::pair<std::string, std::string>> aliases);

// Replaces a Rust file's macros (`m!`, the path it forwards to or empty)
// in the context.
void record_rust_macros(ProjectionContext& context, const std::string& path,
                        std::vector<std::pair<std::string, std::string>> macros);

// Replaces a Python file's attribute types (name, type as stored) in the context.
void record_python_attribute_types(ProjectionContext& context, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& types);

// The export_symbols row a node takes.
struct ExportRow {
  std::string export_name;
  std::int64_t source_line = 0;
  bool is_default = false;
};

// What a file's node rows are written under, worked out from its
// projection alone, so that a parse thread can do it and the writer only
// stores: the exported values that get a node of their own, and per node
// (the parsed ones, then the values) its key, normalized name, stable ids
// and the export row it takes.
struct PlannedNodeRow {
  std::string key;
  bool repeat = false;  // the plain key repeats in the file: `key` is the fallback
  std::int64_t node_id = 0;  // stable id of the key, before any collision check
  std::int64_t symbol_id = 0;
  std::optional<ExportRow> exported;  // a module takes none
  std::int64_t export_id = 0;  // of its export_symbols row under `node_id`; 0 without one
  std::string name_norm;
};
struct NodeRowsPlan {
  std::int64_t file_node_id = 0;  // stable id of the file node's key
  std::vector<graph::CodeNode> value_nodes;
  std::vector<PlannedNodeRow> rows;
};
NodeRowsPlan plan_node_rows(const FileProjection& projection);

// What a file's rows leave for its entries in the context: the plan they
// were written from and the ids they got (the file node's, then one per
// planned row).
struct FileContextInput {
  NodeRowsPlan plan;
  std::int64_t file_node_id = 0;
  std::vector<std::int64_t> node_ids;
};

// The file's entries in the context, from what its rows left, its
// definitions' scopes last (record_file_scopes); with `scopes`, those go
// there instead, viewing the projection's texts, and the rest of the
// context is neither read nor written by their recording. Takes the
// planned keys.
void record_file_context(const FileProjection& projection, FileContextInput& input, ProjectionContext& context,
                         std::vector<ScopeInput>* scopes = nullptr);

// `plan`, when given, is plan_node_rows of `projection`; its rows are taken.
// `deferred`, when given, takes what the file's entries in the context
// need instead of recording them: the caller records them
// (record_file_context), in file order, while `projection`, whose texts
// they view, is kept.
support::Status insert_file_and_nodes(ProjectionStatements& statements, std::int64_t source_epoch_id,
                                      const FileProjection& projection, ProjectionContext& context,
                                      std::vector<std::string>& warnings, bool eager_symbol_terms,
                                      std::int64_t updated_at_ms, const residency::SqlResidencyOptions& residency,
                                      NodeRowsPlan* plan = nullptr, FileContextInput* deferred = nullptr);

// One nodes row (start and end column 1); its id from the collision check.
support::Result<std::int64_t> insert_node(ProjectionStatements& statements, std::string_view stable_key,
                                          std::string_view kind, std::int64_t file_id, std::string_view display_name,
                                          std::optional<std::string_view> language,
                                          std::optional<std::string_view> symbol_kind,
                                          std::optional<std::string_view> signature, std::int64_t start_line,
                                          std::int64_t end_line, std::optional<std::string_view> content_hash,
                                          std::vector<std::string>& warnings);

support::Status insert_package_dependencies(ProjectionStatements& statements, const FileProjection& projection);
support::Status insert_package_manifest_entrypoints(ProjectionStatements& statements,
                                                    const FileProjection& projection);

// Whether a symbol without an export draft is exported, by its language and
// signature (leading white space trimmed).
bool signature_exports_symbol(std::string_view language, std::string_view signature);

// One name a script file exports a definition under (script_export_aliases_by_path).
void note_script_export_alias(TextMap<std::int64_t>& aliases, std::string_view export_name, std::int64_t node_id);

}  // namespace index_build
