// Edge writer and reference resolution. One call writes one file's edges in
// a fixed order: contains and defines per parsed node, then per graph edge
// either a calls edge or the import's import_refs rows and its imports
// edge, then the path heuristics (tests, documents). Every lookup is a hash
// lookup in the run's ProjectionContext, and call resolutions are cached
// per file by exact target text. Unresolved references write nothing.
#include "index_build/edge_writer.h"

#include <sqlite3.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "index_build/reference_resolution.h"
#include "path_classification/path_classification.h"
#include "index_build/stable_ids.h"
#include "index_build/symbol_terms.h"
#include "support/text.h"

namespace index_build {

namespace {

constexpr double kParserConfidence = 1.0;
constexpr double kImportConfidence = 0.85;
constexpr double kTestConfidence = 0.45;
constexpr double kDocConfidence = 0.35;

constexpr std::array<std::string_view, 11> kImportExtensions = {"ts", "tsx", "js",   "jsx",  "mjs", "cjs",
                                                                 "rs", "py",  "go",   "java", "kt"};

std::optional<std::int64_t> node_id_for_node_key(const ProjectionContext& context, std::string_view node_key) {
  const std::int64_t* id = find_in(context.node_id_by_node_key, node_key);
  if (!id) return std::nullopt;
  return *id;
}

// The nodes of one file that share a node key (two methods `write` of two
// classes, every `__init__` of a module): the key alone names only one of
// them, so an edge from such a key belongs to the innermost one holding
// its line.
struct RepeatedKeys {
  struct Holder {
    std::int64_t node_id;
    std::uint64_t start_line;
    std::uint64_t end_line;
  };
  std::unordered_map<std::string_view, std::vector<Holder>> by_key;

  RepeatedKeys(const graph::ParsedFile& parsed, const std::vector<std::int64_t>* parsed_ids) {
    if (!parsed_ids) return;
    std::unordered_map<std::string_view, std::size_t> seen;
    for (const graph::CodeNode& node : parsed.nodes) ++seen[node.node_key];
    for (std::size_t i = 0; i < parsed.nodes.size(); ++i) {
      const graph::CodeNode& node = parsed.nodes[i];
      if (seen[node.node_key] < 2) continue;
      by_key[node.node_key].push_back(Holder{(*parsed_ids)[i], node.start_line, node.end_line});
    }
  }

  std::optional<std::int64_t> holder(std::string_view node_key, std::uint64_t line) const {
    if (by_key.empty() || line == 0) return std::nullopt;
    const auto it = by_key.find(node_key);
    if (it == by_key.end()) return std::nullopt;
    const Holder* best = nullptr;
    for (const Holder& h : it->second) {
      if (h.start_line > line || h.end_line < line) continue;
      if (!best || h.end_line - h.start_line < best->end_line - best->start_line) best = &h;
    }
    if (!best) return std::nullopt;
    return best->node_id;
  }
};

std::optional<std::int64_t> single_node(const std::vector<std::int64_t>* ids) {
  if (ids && ids->size() == 1) return ids->front();
  return std::nullopt;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The candidate without a script extension (.js, .jsx, .mjs, .cjs), else
// the candidate itself.
std::string_view script_stem(std::string_view candidate) {
  if (candidate.ends_with(".js")) return candidate.substr(0, candidate.size() - 3);
  if (candidate.size() > 3 &&
      (candidate.ends_with(".jsx") || candidate.ends_with(".mjs") || candidate.ends_with(".cjs"))) {
    return candidate.substr(0, candidate.size() - 4);
  }
  return candidate;
}

void append_expansions(std::string_view candidate, std::vector<std::string>& out) {
  out.emplace_back(candidate);
  std::array<std::string_view, 2> bases{candidate, {}};
  std::size_t base_count = 1;
  if (const std::string_view stem = script_stem(candidate); stem.size() != candidate.size()) {
    bases[base_count++] = stem;
  }
  for (std::size_t b = 0; b < base_count; ++b) {
    const std::string base(bases[b]);
    for (std::string_view ext : kImportExtensions) {
      out.push_back(base + "." + std::string(ext));
      out.push_back(base + "/index." + std::string(ext));
      out.push_back(base + "/mod." + std::string(ext));
    }
  }
}

std::string join_dir(std::string_view dir, std::string_view rest) {
  std::string joined(dir);
  joined += '/';
  joined += rest;
  return normalize_dots(joined);
}

struct HeuristicKind {
  std::string_view kind;
  std::string_view source;
  double confidence = 0;
};

std::optional<HeuristicKind> heuristic_kind(std::string_view path) {
  const std::string lower = support::ascii_lower(path);
  const std::string_view p = lower;
  if (p.find(".test.") != std::string_view::npos || p.find(".spec.") != std::string_view::npos ||
      p.find("/test") != std::string_view::npos) {
    return HeuristicKind{kEdgeTests, "test_heuristic", kTestConfidence};
  }
  if (p.starts_with("docs/") || p.find("/docs/") != std::string_view::npos || p.ends_with(".md")) {
    return HeuristicKind{kEdgeDocuments, "doc_heuristic", kDocConfidence};
  }
  return std::nullopt;
}

// What the import_refs rows of one import edge share.
struct ImportRefs {
  ProjectionStatements& statements;
  const FileProjection& projection;
  const graph::CodeEdge& edge;
  std::int64_t source_node_id = 0;
  std::optional<std::int64_t> resolved_file_id;
  std::optional<std::string> package;
  std::int64_t line = 0;
  std::string key_prefix;
};

// One import_refs row (and its package_import_refs row when the specifier
// names a package), held or written at once.
support::Status write_import_ref(const ImportRefs& refs, std::optional<std::string_view> imported_name,
                                 std::optional<std::string_view> local_name, std::optional<std::int64_t> resolved_node,
                                 std::size_t index) {
  ProjectionStatements& statements = refs.statements;
  const graph::CodeEdge& edge = refs.edge;
  const std::int64_t file_id = refs.projection.file_id;
  const std::string key = refs.key_prefix + std::string(imported_name.value_or("*side_effect*")) + ":" +
                          std::to_string(index);
  const std::int64_t import_id = stable_id("import_ref", key);
  if (EdgeRowBuffer* buffer = statements.edge_rows) {
    auto text = [](std::optional<std::string_view> v) {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    buffer->import_refs.push_back({import_id, file_id, refs.source_node_id, edge.target_ref, text(imported_name),
                                   text(local_name), edge.is_type_only, refs.resolved_file_id, resolved_node,
                                   refs.line});
    if (refs.package) {
      const std::string package_key = std::to_string(import_id) + ":" + *refs.package;
      buffer->package_import_refs.push_back({stable_id("package_import_ref", package_key), import_id, *refs.package});
    }
    return {};
  }
  QUOR_TRY_STATUS(run_bound(statements.import_refs, import_id, file_id, refs.source_node_id, edge.target_ref,
                             imported_name, local_name, edge.is_type_only ? 1 : 0, refs.resolved_file_id,
                             resolved_node, refs.line));
  if (refs.package) {
    const std::string package_key = std::to_string(import_id) + ":" + *refs.package;
    QUOR_TRY_STATUS(run_bound(statements.package_import_refs, stable_id("package_import_ref", package_key),
                               import_id, *refs.package));
  }
  return {};
}

// The node one binding of a resolved import names: the imported symbol,
// for Python a submodule, else the target itself.
std::optional<std::int64_t> binding_target_node(const ProjectionContext& context, const FileProjection& projection,
                                                const graph::CodeEdge& edge, std::int64_t target,
                                                const graph::ImportBinding& binding) {
  if (binding.imported_name == "*") return target;
  std::optional<std::int64_t> resolved_node = resolve_imported_symbol_node(target, binding.imported_name, context);
  if (!resolved_node && projection.language && *projection.language == "python") {
    resolved_node = resolve_python_submodule(context, projection.path, edge.target_ref, binding.imported_name);
  }
  if (!resolved_node) resolved_node = target;
  return resolved_node;
}

support::Status insert_import(ProjectionStatements& statements, const FileProjection& projection,
                              const ProjectionContext& context, const graph::CodeEdge& edge,
                              const ImportTarget& resolved, std::int64_t source_node_id,
                              std::vector<std::string>& warnings, std::int64_t created_at_ms) {
  const std::optional<std::int64_t> target = resolved.node_id;
  ImportRefs refs{.statements = statements,
                  .projection = projection,
                  .edge = edge,
                  .source_node_id = source_node_id,
                  .resolved_file_id = target ? node_file_id(context, *target) : std::nullopt,
                  .package = package_name_for_specifier(edge.target_ref),
                  .line = edge.line > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                             : static_cast<std::int64_t>(edge.line),
                  .key_prefix = std::to_string(projection.file_id) + ":" + std::to_string(edge.line) + ":" +
                                edge.target_ref + ":"};

  if (edge.import_bindings.empty()) {
    QUOR_TRY_STATUS(write_import_ref(refs, std::nullopt, std::nullopt, target, 0));
  } else {
    for (std::size_t i = 0; i < edge.import_bindings.size(); ++i) {
      const graph::ImportBinding& binding = edge.import_bindings[i];
      std::optional<std::int64_t> resolved_node;
      if (target) resolved_node = binding_target_node(context, projection, edge, *target, binding);
      QUOR_TRY_STATUS(write_import_ref(refs, std::string_view(binding.imported_name),
                                       std::string_view(binding.local_name), resolved_node, i));
    }
  }

  if (!target) return {};
  return insert_edge(statements, context, source_node_id, *target, kEdgeImports, "import_resolver", kImportConfidence,
                     projection.file_id, edge.line, warnings, created_at_ms);
}

// What the file's imports bind, for qualified calls: each binding's local
// name (to the class it names, else the files), or, without bindings, the
// specifier's last segment and the whole specifier.
// Whether a Rust `use` under an alias names the module file it resolved
// to (`use crate::util as u` reaching util.rs or util/mod.rs), not an item
// of it.
bool rust_binding_names_module(const ImportTarget& resolved, std::string_view name) {
  if (resolved.paths.size() != 1) return false;
  std::string_view path = resolved.paths.front();
  if (path.ends_with("/mod.rs")) path.remove_suffix(7);
  else if (path.ends_with(".rs")) path.remove_suffix(3);
  else return false;
  return path.substr(path.rfind('/') + 1) == name;
}

namespace {

// Rust: the library names an import brings in. The target carries its
// alias (`a::b as c`); a crate's name under an alias (`petgraph as pg`)
// still names it. A target without an alias takes it from the bindings.
void note_rust_library_imports(const graph::CodeEdge& edge, ImportScope& scope) {
  const std::string_view target = edge.target_ref;
  const std::size_t as = target.find(" as ");
  if (as != std::string_view::npos && target.substr(0, as).find("::") == std::string_view::npos) {
    note_rust_library_import(target.substr(0, as), scope);
  }
  note_rust_library_import(target, scope);
  if (as == std::string_view::npos) {
    for (const graph::ImportBinding& binding : edge.import_bindings) {
      note_rust_library_import(edge.target_ref + " as " + binding.local_name, scope);
    }
  }
}

// An import no file of the repository answers: the package names it binds,
// for Python, Go packages outside the repository, scripts, Java and Kotlin.
void bind_package_import(const ProjectionContext& context, const graph::CodeEdge& edge, std::string_view language,
                         ImportScope& scope) {
  if (language == "python") {
    // `import a.b` binds a; `from a import b as c` binds c.
    if (!python_external_import(context, edge.target_ref)) return;
    const std::string_view spec = support::trim_unicode(edge.target_ref);
    if (edge.import_bindings.empty()) scope.package_names.emplace(std::string(spec.substr(0, spec.find('.'))), true);
    for (const graph::ImportBinding& binding : edge.import_bindings) {
      if (!binding.local_name.empty() && binding.local_name != "*") scope.package_names.emplace(binding.local_name, true);
    }
    return;
  }
  if (language == "go") {
    // A package outside the repository ("time", "net/http", a module's
    // "github.com/stretchr/testify/assert"): calls through it and on what
    // it returns (`time.Now().Add(d)`) are its own, never a namesake here.
    const std::optional<std::string> package = go_library_package_name(context, edge.target_ref);
    if (!package) return;
    bool named = false;
    for (const graph::ImportBinding& binding : edge.import_bindings) {
      if (binding.local_name.empty() || binding.local_name == "*" || binding.local_name == "_" ||
          binding.local_name == ".") {
        continue;
      }
      scope.package_names.emplace(binding.local_name, true);
      named = true;
    }
    if (!named && edge.import_bindings.empty()) scope.package_names.emplace(*package, true);
    return;
  }
  if (language == "java" || language == "kotlin") {
    // `import android.net.Uri;` binds the class Uri (kotlin: or its `as`
    // alias); a static import or a package's `*` binds no class name.
    const std::string_view spec = strip_quotes(support::trim_unicode(edge.target_ref));
    std::string_view name = spec.substr(spec.rfind('.') + 1);
    if (language == "kotlin") {
      // An object or class of the repository in a file named otherwise
      // (`object ViewIdGenerator` in ViewIdHelpers.kt) is no library's.
      if (find_in(context.type_nodes_by_exact_name, name)) return;
      for (const graph::ImportBinding& binding : edge.import_bindings) {
        if (!binding.local_name.empty() && binding.local_name != "*") name = binding.local_name;
      }
    }
    if (!spec.starts_with("static ") && !name.empty() && name.front() >= 'A' && name.front() <= 'Z') {
      scope.package_names.emplace(std::string(name), true);
    }
    return;
  }
  if (language != "javascript" && language != "typescript" && language != "tsx") return;
  if (edge.import_bindings.empty()) scope.package_names.emplace(std::string(import_local_name(edge.target_ref)), true);
  for (const graph::ImportBinding& binding : edge.import_bindings) {
    if (!binding.local_name.empty() && !binding.local_name.starts_with('*')) {
      scope.package_names.emplace(binding.local_name, true);
    }
  }
}

// `name` bound to the resolved files, and to a type node when it names one.
void bind_name(ImportScope& scope, const ImportTarget& resolved, std::string_view name, std::int64_t type_node) {
  if (name.empty()) return;
  ImportScope::Bound& bound = scope.by_name[std::string(name)];
  bound.paths = resolved.paths;
  bound.type_node = type_node;
  bound.symbol_node = 0;
}

// `name` bound to one file alone (a submodule, a re-exported module).
void bind_to_file(ImportScope& scope, const std::string& name, std::string path) {
  ImportScope::Bound& bound = scope.by_name[name];
  bound.paths = {std::move(path)};
  bound.type_node = 0;
  bound.symbol_node = 0;
}

// `import * as m`, `const m = require(..)`, Python `import a as m`: m
// names the module's files, and a script module's own value.
void bind_whole_module(ImportScope& scope, const ImportTarget& resolved, const graph::ImportBinding& binding,
                       bool python, std::optional<std::int64_t> module_value) {
  if (binding.local_name.starts_with('*')) return;
  // Python `import posixpath as path` and, in another branch, `import
  // ntpath as path`: path names both modules.
  const ImportScope::Bound* earlier = python ? find_in(scope.by_name, binding.local_name) : nullptr;
  if (earlier && earlier->type_node == 0 && earlier->symbol_node == 0 && earlier->paths != resolved.paths) {
    ImportScope::Bound& both = scope.by_name[binding.local_name];
    for (const std::string& path : resolved.paths) {
      if (std::find(both.paths.begin(), both.paths.end(), path) == both.paths.end()) both.paths.push_back(path);
    }
    return;
  }
  bind_name(scope, resolved, binding.local_name, 0);
  if (module_value) scope.by_name[binding.local_name].symbol_node = *module_value;
}

// Python `from a import b` where b is the submodule a/b.py: b names that
// file. False when b is no submodule.
bool bind_python_submodule(const ProjectionContext& context, std::string_view importer, const graph::CodeEdge& edge,
                           const graph::ImportBinding& binding, ImportScope& scope) {
  auto submodule = resolve_python_submodule(context, importer, edge.target_ref, binding.imported_name);
  if (!submodule) return false;
  const std::string* submodule_path = node_path(context, *submodule);
  if (!submodule_path) return false;
  bind_to_file(scope, binding.local_name, *submodule_path);
  scope.visible_paths.emplace(*submodule_path, false);
  return true;
}

// A name imported from a resolved module: bound to the files, and to the
// type or symbol it names there.
void bind_imported_symbol(const ProjectionContext& context, const ImportTarget& resolved, bool script, bool python,
                          const graph::ImportBinding& binding, ImportScope& scope) {
  std::int64_t type_node = 0;
  std::int64_t symbol_node = 0;
  std::optional<std::int64_t> symbol = resolve_imported_symbol_node(*resolved.node_id, binding.imported_name, context);
  // A name the file only re-exports (`export { a } from './a'`, `export *
  // from './b'`, `export { default } from './x'`): the definition it
  // names, or the module `export * as` names.
  const bool own_default = binding.imported_name == "default" && symbol == resolved.node_id;
  if (!symbol && script && resolved.paths.size() == 1) {
    symbol = script_export_alias(context, resolved.paths.front(), binding.imported_name);
  }
  if ((!symbol || own_default) && script && resolved.paths.size() == 1) {
    ScriptReexported reexported = script_reexported(context, resolved.paths.front(), binding.imported_name);
    if (reexported.module) {
      bind_to_file(scope, binding.local_name, std::move(*reexported.module));
      return;
    }
    if (!own_default || reexported.node) symbol = reexported.node;
  }
  // python: a name the module only imports (a package's __init__.py
  // passing on a submodule's function).
  if (!symbol && python && resolved.paths.size() == 1) {
    symbol = python_reexported(context, resolved.paths.front(), binding.imported_name);
    // ... or a submodule it passes on under that name.
    if (!symbol) {
      if (std::optional<std::string> module =
              python_reexported_module(context, resolved.paths.front(), binding.imported_name)) {
        scope.visible_paths.emplace(*module, false);
        bind_to_file(scope, binding.local_name, std::move(*module));
        return;
      }
    }
  }
  if (symbol) {
    if (auto it = context.scope_by_node_id.find(*symbol); it != context.scope_by_node_id.end() && it->second.is_type) {
      type_node = *symbol;
    } else if (*symbol != *resolved.node_id) {
      symbol_node = *symbol;
    }
  }
  bind_name(scope, resolved, binding.local_name, type_node);
  if (symbol_node) scope.by_name[binding.local_name].symbol_node = symbol_node;
  if (type_node) scope.visible_types.push_back(type_node);
}

// One binding of an import the repository answers.
void bind_import_binding(const ProjectionContext& context, std::string_view importer, const graph::CodeEdge& edge,
                         const ImportTarget& resolved, std::string_view language, const graph::ImportBinding& binding,
                         ImportScope& scope) {
  const bool python = language == "python";
  const bool script = language == "javascript" || language == "typescript" || language == "tsx";
  // A script module's own value: what `m()` calls for `const m =
  // require(..)` or `import m from ..`.
  const std::optional<std::int64_t> module_value =
      script && resolved.paths.size() == 1 ? script_module_value(context, resolved.paths.front()) : std::nullopt;
  if (binding.imported_name == "*") {
    bind_whole_module(scope, resolved, binding, python, module_value);
    return;
  }
  if (binding.imported_name == "default" && module_value) {
    bind_name(scope, resolved, binding.local_name, 0);
    scope.by_name[binding.local_name].symbol_node = *module_value;
    return;
  }
  if (python && bind_python_submodule(context, importer, edge, binding, scope)) return;
  if (language == "rust" && rust_binding_names_module(resolved, binding.imported_name)) {
    // `#[cfg(unix)] #[path = "unix.rs"] mod imp;` and then another `mod
    // imp;` for windows: the first module written keeps the name.
    const ImportScope::Bound* earlier = find_in(scope.by_name, binding.local_name);
    if (earlier && earlier->type_node == 0 && earlier->symbol_node == 0 && earlier->paths.size() == 1 &&
        earlier->paths.front().ends_with(".rs") && earlier->paths != resolved.paths) {
      return;
    }
    bind_name(scope, resolved, binding.local_name, 0);
    return;
  }
  bind_imported_symbol(context, resolved, script, python, binding, scope);
}

}  // namespace

void bind_import(const ProjectionContext& context, std::string_view importer, const graph::CodeEdge& edge,
                 const ImportTarget& resolved, std::string_view language, ImportScope& scope) {
  scope.any_import = true;
  // Library names are read only for Rust calls, package names only for
  // scripts, Python, Go's packages outside the repository and Java's and
  // Kotlin's classes imported from outside it.
  if (language == "rust") note_rust_library_imports(edge, scope);
  if (!resolved.node_id) {
    bind_package_import(context, edge, language, scope);
    return;
  }
  for (const std::string& path : resolved.paths) scope.imported_paths.emplace(path, true);
  const bool whole = edge.import_bindings.empty() ||
                     std::any_of(edge.import_bindings.begin(), edge.import_bindings.end(),
                                 [](const graph::ImportBinding& b) { return b.imported_name == "*"; });
  if (whole) {
    // Python `import a as b` and Go `b "a"` bring in the module, not its names.
    // java: `import static a.Util.*;` brings in Util's members.
    const std::string_view spec = support::trim_unicode(edge.target_ref);
    const bool java_static_star = language == "java" && spec.starts_with("static ") && spec.ends_with(".*");
    const bool star = java_static_star ||
                      (!edge.import_bindings.empty() &&
                       ((language != "python" && language != "go") ||
                        std::any_of(edge.import_bindings.begin(), edge.import_bindings.end(),
                                    [](const graph::ImportBinding& b) { return b.local_name == "*"; })));
    for (const std::string& path : resolved.paths) scope.visible_paths[path] |= star;
  }
  if (edge.import_bindings.empty()) {
    bind_name(scope, resolved, import_local_name(edge.target_ref), 0);
    bind_name(scope, resolved, strip_quotes(support::trim_unicode(edge.target_ref)), 0);
    if (language == "go") {
      if (auto name = go_versioned_package_name(edge.target_ref)) bind_name(scope, resolved, *name, 0);
    }
    return;
  }
  for (const graph::ImportBinding& binding : edge.import_bindings) {
    if (binding.local_name.empty()) continue;
    bind_import_binding(context, importer, edge, resolved, language, binding, scope);
  }
}

// A test file by the path heuristic or by its path role (a `test/` folder
// at the root, `_test.go`, `test_x.py`).
bool is_test_path(std::string_view path) {
  if (std::optional<HeuristicKind> kind = heuristic_kind(path); kind && kind->kind == kEdgeTests) return true;
  return path_classification::is_test_normalized_path(path_classification::normalize_path(path));
}

// A test file's `tests` edges to what its calls reached outside test files,
// once per target, in the order the calls were written.
support::Status insert_called_test_edges(ProjectionStatements& statements, const ProjectionContext& context,
                                         std::int64_t file_node, std::int64_t file_id,
                                         const std::vector<std::int64_t>& called, std::vector<std::string>& warnings,
                                         std::int64_t created_at_ms) {
  std::unordered_map<std::int64_t, bool> seen;
  std::unordered_map<std::string_view, bool> test_file;
  for (std::int64_t target : called) {
    if (!seen.emplace(target, true).second) continue;
    const std::string* path = node_path(context, target);
    if (!path) continue;
    auto known = test_file.find(*path);
    if (known == test_file.end()) known = test_file.emplace(*path, is_test_path(*path)).first;
    if (known->second) continue;
    QUOR_TRY_STATUS(insert_edge(statements, context, file_node, target, kEdgeTests, "test_heuristic",
                                kTestConfidence, file_id, std::nullopt, warnings, created_at_ms));
  }
  return {};
}

// Whether a test file's path term may name a symbol of the file at
// `path`: the test file imports that file (at its top or in a function),
// or the file's own path holds the term (`parser.test.ts` and `parser` in
// src/parser.ts). A namesake anywhere else (`format-time.test.js` and a
// `time` in benchmark.js) is no guess about what the test tests.
struct GuessedTestTargets {
  const ImportScope& imports;
  const std::unordered_map<std::string, ImportScope>& function_imports;
  std::unordered_map<std::string_view, std::vector<std::string>> path_terms;

  bool allows(std::string_view path, const std::string& term) {
    if (find_in(imports.imported_paths, path)) return true;
    for (const auto& [key, scope] : function_imports) {
      if (find_in(scope.imported_paths, path)) return true;
    }
    auto terms = path_terms.find(path);
    if (terms == path_terms.end()) terms = path_terms.emplace(path, terms_for(path)).first;
    return std::binary_search(terms->second.begin(), terms->second.end(), term);
  }
};

support::Status insert_heuristic_edges(ProjectionStatements& statements, const FileProjection& projection,
                                       const ProjectionContext& context, GuessedTestTargets& guesses,
                                       std::vector<std::string>& warnings, std::int64_t created_at_ms) {
  const std::int64_t* file_node = find_in(context.file_node_by_path, projection.path);
  if (!file_node) return {};
  const std::optional<HeuristicKind> kind = heuristic_kind(projection.path);
  if (!kind) return {};
  std::size_t looked_up = 0;
  for (const std::string& term : terms_for(projection.path)) {
    if (term.size() < 4) continue;
    if (looked_up++ == 8) break;
    const std::vector<std::int64_t>* ids = find_in(context.symbol_nodes_by_name, term);
    if (!ids) continue;
    // A test file tests code, not another test file's helpers: `test/`
    // gives every test file the term "test", which names the `test`
    // functions and variables of other test files.
    std::size_t linked = 0;
    for (std::size_t i = 0; i < ids->size() && linked < 4; ++i) {
      if (kind->kind == kEdgeTests) {
        const std::string* path = node_path(context, (*ids)[i]);
        if (path && (is_test_path(*path) || !guesses.allows(*path, term))) continue;
      }
      ++linked;
      QUOR_TRY_STATUS(insert_edge(statements, context, *file_node, (*ids)[i], kind->kind, kind->source,
                                  kind->confidence, projection.file_id, std::nullopt, warnings, created_at_ms));
    }
  }
  return {};
}

}  // namespace

std::string normalize_dots(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!segment.empty() && segment != ".") {
      parts.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> dotted_module_ref_to_path(std::string_view spec) {
  if (spec.empty() || spec.find('/') != std::string_view::npos || spec.find('.') == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t dots = 0;
  while (dots < spec.size() && spec[dots] == '.') ++dots;
  std::string rest(spec.substr(dots));
  std::replace(rest.begin(), rest.end(), '.', '/');
  if (dots == 0) return rest;
  if (dots == 1) return "./" + rest;
  std::string out;
  out.reserve(3 * (dots - 1) + rest.size());
  for (std::size_t i = 1; i < dots; ++i) out += "../";
  return out + rest;
}

std::optional<std::int64_t> resolve_imported_symbol_node(std::int64_t target_node_id, std::string_view imported_name,
                                                         const ProjectionContext& context) {
  if (imported_name == "default") return target_node_id;
  const std::string* path = node_path(context, target_node_id);
  if (!path) return std::nullopt;
  const auto* by_name = find_in(context.symbol_nodes_by_path_and_name, *path);
  if (!by_name) return std::nullopt;
  const std::vector<std::int64_t>* nodes = find_in(*by_name, normalize_term(imported_name));
  // Names that only normalize alike (`Item` beside `item`): the one written so.
  if (nodes && nodes->size() > 1) {
    std::vector<std::int64_t> exact;
    for (std::int64_t node : *nodes) {
      const std::string* name = find_id(context.name_by_node_id, node);
      if (name && *name == imported_name) exact.push_back(node);
    }
    if (exact.size() == 1) return exact.front();
    // Python: a module's function defined again (`@overload` stubs, then
    // the function) is bound to its last definition.
    const bool python = path->ends_with(".py") || path->ends_with(".pyi");
    const bool functions = !exact.empty() && std::all_of(exact.begin(), exact.end(), [&](std::int64_t node) {
      const SymbolScope* scope = find_id(context.scope_by_node_id, node);
      return scope && scope->parent == 0 && !scope->is_type && !scope->is_method;
    });
    if (python && functions) return exact.back();
    return std::nullopt;
  }
  return single_node(nodes);
}

std::vector<std::string> import_candidate_paths(std::string_view file_path, std::string_view target_ref) {
  const std::vector<std::string> candidates = import_candidate_bases(file_path, target_ref);
  std::vector<std::string> paths;
  paths.reserve(candidates.size() * 67);
  for (const std::string& candidate : candidates) append_expansions(candidate, paths);
  return paths;
}

void import_candidate_expansions(std::string_view candidate, std::vector<std::string>& out) {
  append_expansions(candidate, out);
}

std::string_view import_candidate_stem(std::string_view candidate) { return script_stem(candidate); }

std::vector<std::string> typescript_import_paths(std::string_view file_path, std::string_view target_ref) {
  const bool declaration = file_path.ends_with(".d.ts");
  if (!file_path.ends_with(".ts") && !file_path.ends_with(".tsx")) return {};
  const std::string_view spec = strip_quotes(support::trim_unicode(target_ref));
  if (!spec.starts_with("./") && !spec.starts_with("../")) return {};
  const std::size_t slash = file_path.rfind('/');
  const std::string base =
      join_dir(slash == std::string_view::npos ? std::string_view() : file_path.substr(0, slash), spec);
  if (base.empty()) return {};
  for (std::string_view script : {std::string_view(".js"), std::string_view(".jsx")}) {
    if (!base.ends_with(script) || base.size() == script.size()) continue;
    const std::string stem = base.substr(0, base.size() - script.size());
    std::vector<std::string> out = {stem + ".ts", stem + ".tsx"};
    if (declaration) out.push_back(stem + ".d.ts");
    return out;
  }
  // Without a script extension only a declaration file reads further:
  // `./x` is x.ts, x.tsx, x.d.ts, then its folder's index of each, before
  // any script.
  const std::string_view last = std::string_view(base).substr(base.rfind('/') + 1);
  if (!declaration || last.find('.') != std::string_view::npos) return {};
  return {base + ".ts", base + ".tsx", base + ".d.ts", base + "/index.ts", base + "/index.tsx", base + "/index.d.ts"};
}

std::vector<std::string> import_candidate_bases(std::string_view file_path, std::string_view target_ref) {
  const std::size_t slash = file_path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : file_path.substr(0, slash);
  const std::string_view file_name = slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
  const std::string_view spec = strip_quotes(target_ref);

  std::vector<std::string> candidates;
  if (!spec.empty() && spec.front() == '.') {
    const std::optional<std::string> dotted = dotted_module_ref_to_path(spec);
    candidates.push_back(join_dir(dir, dotted ? std::string_view(*dotted) : spec));
  } else {
    if (is_identifier_text(spec) && (file_name == "main.rs" || file_name == "lib.rs" || file_name == "mod.rs")) {
      candidates.push_back(join_dir(dir, spec));
    }
    candidates.emplace_back(spec);
    if (std::optional<std::string> dotted = dotted_module_ref_to_path(spec)) candidates.push_back(std::move(*dotted));
  }
  return candidates;
}

std::optional<std::string> package_name_for_specifier(std::string_view target_ref) {
  const std::string_view t = support::trim_unicode(target_ref);
  // A path under a root read at run time (`${ROOT}/lib/x`) names no package.
  if (t.empty() || t.front() == '.' || t.front() == '/' || t.front() == '#' || t.front() == '$') return std::nullopt;
  const std::size_t slash = t.find('/');
  const std::string_view first = t.substr(0, slash);
  if (!first.starts_with("@")) return std::string(first);
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view rest = t.substr(slash + 1);
  const std::string_view second = rest.substr(0, rest.find('/'));
  return std::string(first) + "/" + std::string(second);
}

namespace {

void append_edge_key(std::string& out, std::string_view kind, std::string_view from_key, std::string_view to_key,
                     std::string_view source) {
  out.append("edge:").append(kind).append(":").append(from_key).append(":").append(to_key).append(":").append(source);
}

}  // namespace

support::Status insert_edge(ProjectionStatements& statements, const ProjectionContext& context,
                            std::int64_t from_node_id, std::int64_t to_node_id, std::string_view kind,
                            std::string_view source, double confidence, std::optional<std::int64_t> source_file_id,
                            std::optional<std::uint64_t> source_line, std::vector<std::string>& warnings,
                            std::int64_t created_at_ms) {
  if (from_node_id == to_node_id) return {};
  const std::string* from_key = find_id(context.stable_key_by_node_id, from_node_id);
  const std::string* to_key = find_id(context.stable_key_by_node_id, to_node_id);
  if (!from_key || !to_key) return {};
  auto append_key = [&](std::string& out) { append_edge_key(out, kind, *from_key, *to_key, source); };
  if (EdgeRowBuffer* buffer = statements.edge_rows) {
    // The key is written straight into the buffer's text block.
    std::string& texts = buffer->texts;
    const std::size_t offset = texts.size();
    append_key(texts);
    const std::size_t key_size = texts.size() - offset;
    const std::string_view key = std::string_view(texts).substr(offset, key_size);
    auto id = statements.check_collisions
                  ? collision_safe_id(*statements.connection, "edges", "edge_id", key, "edge", warnings)
                  : support::Result<std::int64_t>(stable_id("edge", key));
    if (!id.ok()) {
      texts.resize(offset);
      return std::move(id).error();
    }
    texts.append(kind).append(source);
    BufferedEdge row;
    row.edge_id = *id;
    row.from_node_id = from_node_id;
    row.to_node_id = to_node_id;
    row.source_file_id = source_file_id.value_or(0);
    row.has_source_file = source_file_id.has_value();
    row.created_at_ms = created_at_ms;
    row.confidence = confidence;
    row.text_offset = offset;
    row.key_size = static_cast<std::uint32_t>(key_size);
    row.kind_size = static_cast<std::uint32_t>(kind.size());
    row.source_size = static_cast<std::uint32_t>(source.size());
    buffer->edges.push_back(row);
    if (source_line) buffer->lines.push_back({*id, *source_line});
    return {};
  }
  std::string key;
  key.reserve(kind.size() + from_key->size() + to_key->size() + source.size() + 8);
  append_key(key);
  std::int64_t edge_id = stable_id("edge", key);
  if (statements.check_collisions) {
    QUOR_TRY(edge_id, collision_safe_id(*statements.connection, "edges", "edge_id", key, "edge", warnings));
  }
  QUOR_TRY_STATUS(run_bound(statements.edges, edge_id, key, from_node_id, to_node_id, kind, confidence, source,
                             source_file_id, created_at_ms));
  statements.edges_inserted += static_cast<std::uint64_t>(statements.connection->changes());
  if (source_line) QUOR_TRY_STATUS(run_bound(statements.edge_properties, edge_id, std::to_string(*source_line)));
  return {};
}

namespace {

// `texts` stay in place until the statement has run: bound uncopied.
support::Status bind_edge(sql_index::Statement& statement, int base, const BufferedEdge& e, std::string_view texts) {
  const std::string_view text = texts.substr(e.text_offset, std::size_t{e.key_size} + e.kind_size + e.source_size);
  QUOR_TRY_STATUS(statement.bind_int64(base + 1, e.edge_id));
  QUOR_TRY_STATUS(statement.bind_text_static(base + 2, text.substr(0, e.key_size)));
  QUOR_TRY_STATUS(statement.bind_int64(base + 3, e.from_node_id));
  QUOR_TRY_STATUS(statement.bind_int64(base + 4, e.to_node_id));
  QUOR_TRY_STATUS(statement.bind_text_static(base + 5, text.substr(e.key_size, e.kind_size)));
  QUOR_TRY_STATUS(statement.bind_double(base + 6, e.confidence));
  QUOR_TRY_STATUS(statement.bind_text_static(base + 7, text.substr(std::size_t{e.key_size} + e.kind_size)));
  if (e.has_source_file) {
    QUOR_TRY_STATUS(statement.bind_int64(base + 8, e.source_file_id));
  } else {
    QUOR_TRY_STATUS(statement.bind_null(base + 8));
  }
  return statement.bind_int64(base + 9, e.created_at_ms);
}

}  // namespace

void EdgeRowBuffer::append(EdgeRowBuffer&& other) {
  auto move_back = [](auto& to, auto& from) {
    if (to.empty()) {
      to = std::move(from);
    } else {
      to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }
    from.clear();
  };
  const std::size_t shift = texts.size();
  if (shift) {
    for (BufferedEdge& e : other.edges) e.text_offset += shift;
  }
  texts.append(other.texts);
  other.texts.clear();
  move_back(edges, other.edges);
  move_back(lines, other.lines);
  move_back(import_refs, other.import_refs);
  move_back(package_import_refs, other.package_import_refs);
}

namespace {

support::Status prepare_edge_batches(ProjectionStatements& statements) {
  if (statements.edges_batch.raw()) return {};
  sql_index::Connection& connection = *statements.connection;
  QUOR_TRY(statements.edges_batch,
           connection.prepare(multi_row_insert_sql(R"sql(INSERT OR IGNORE INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id, created_at_ms) VALUES )sql",
                                                   "(?, ?, ?, ?, ?, ?, ?, ?, ?)", kRowsPerInsert)));
  QUOR_TRY(statements.edge_properties_batch,
           connection.prepare(multi_row_insert_sql(
               R"sql(INSERT OR REPLACE INTO edge_properties(edge_id, key, value) VALUES )sql", "(?, 'sourceLine', ?)",
               kRowsPerInsert)));
  return {};
}

// One held edge row and its shape.
struct EdgeRef {
  const HeldEdgeRuns::Row* edge;
  const HeldEdgeRuns::Shape* shape;
};

// Rows gathered from the runs before one batch of statements.
constexpr std::size_t kMergedRowsPerWrite = 4096;

// (edge id of a run's next row, run).
using MergeCursor = std::pair<std::int64_t, std::size_t>;

// The rows of every run (each sorted by edge id) one at a time in (edge id,
// run) order, so equal ids come together, first run first.
template <typename Run, typename Row>
struct RunMerger {
  const std::vector<Run>& runs;
  std::vector<Row> Run::*rows;
  // Each run's next row.
  std::vector<std::size_t> next;
  // The runs' cursors, the least on top.
  std::vector<MergeCursor> heap;
};

bool later_cursor(const MergeCursor& a, const MergeCursor& b) { return a > b; }

template <typename Run, typename Row>
RunMerger<Run, Row> start_run_merger(const std::vector<Run>& runs, std::vector<Row> Run::*rows) {
  RunMerger<Run, Row> merger{runs, rows, std::vector<std::size_t>(runs.size(), 0), {}};
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!(runs[r].*rows).empty()) merger.heap.emplace_back((runs[r].*rows)[0].edge_id, r);
  }
  std::make_heap(merger.heap.begin(), merger.heap.end(), later_cursor);
  return merger;
}

// The next row and its run; false after the last.
template <typename Run, typename Row>
bool next_merged_row(RunMerger<Run, Row>& merger, const Row*& row, const Run*& run) {
  auto& heap = merger.heap;
  if (heap.empty()) return false;
  std::pop_heap(heap.begin(), heap.end(), later_cursor);
  const std::size_t r = heap.back().second;
  heap.pop_back();
  const std::vector<Row>& rows = merger.runs[r].*merger.rows;
  std::size_t& next = merger.next[r];
  row = &rows[next];
  run = &merger.runs[r];
  if (++next < rows.size()) {
    heap.emplace_back(rows[next].edge_id, r);
    std::push_heap(heap.begin(), heap.end(), later_cursor);
  }
  return true;
}

// Visits the rows of every run in the merger's order.
template <typename Run, typename Row, typename Visit>
support::Status merge_runs(const std::vector<Run>& runs, std::vector<Row> Run::*rows, Visit&& visit) {
  RunMerger<Run, Row> merger = start_run_merger(runs, rows);
  const Row* row = nullptr;
  const Run* run = nullptr;
  while (next_merged_row(merger, row, run)) QUOR_TRY_STATUS(visit(*row, *run));
  return {};
}

}  // namespace

support::Status write_buffered_import_refs(ProjectionStatements& statements, EdgeRowBuffer& buffer) {
  for (const BufferedImportRef& r : buffer.import_refs) {
    QUOR_TRY_STATUS(run_bound(statements.import_refs, r.import_id, r.file_id, r.source_node_id, r.module_specifier,
                               r.imported_name, r.local_name, r.is_type_only ? 1 : 0, r.resolved_file_id,
                               r.resolved_node_id, r.source_line));
  }
  buffer.import_refs.clear();
  for (const BufferedPackageImportRef& r : buffer.package_import_refs) {
    QUOR_TRY_STATUS(run_bound(statements.package_import_refs, r.package_import_ref_id, r.import_id, r.package_name));
  }
  buffer.package_import_refs.clear();
  return {};
}

namespace {

// Edges: the first row of each id; lines: the last line of each id; both in
// id order.
void settle_buffered_edges(EdgeRowBuffer& buffer) {
  std::vector<BufferedEdge>& edges = buffer.edges;
  std::stable_sort(edges.begin(), edges.end(),
                   [](const BufferedEdge& a, const BufferedEdge& b) { return a.edge_id < b.edge_id; });
  edges.erase(std::unique(edges.begin(), edges.end(),
                          [](const BufferedEdge& a, const BufferedEdge& b) { return a.edge_id == b.edge_id; }),
              edges.end());
  std::vector<BufferedEdgeLine>& lines = buffer.lines;
  std::stable_sort(lines.begin(), lines.end(),
                   [](const BufferedEdgeLine& a, const BufferedEdgeLine& b) { return a.edge_id < b.edge_id; });
  std::size_t kept = 0;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (j + 1 < lines.size() && lines[j + 1].edge_id == lines[j].edge_id) continue;
    lines[kept++] = lines[j];
  }
  lines.resize(kept);
}

// The index of the row's shape in `shapes`, added when new. Rows come in
// long stretches of one shape, so the last one found is tried first.
std::uint32_t shape_of(const BufferedEdge& e, std::string_view texts, std::vector<HeldEdgeRuns::Shape>& shapes,
                       std::uint32_t& last) {
  const std::string_view kind = texts.substr(e.text_offset + e.key_size, e.kind_size);
  const std::string_view source = texts.substr(e.text_offset + e.key_size + e.kind_size, e.source_size);
  auto same = [&](const HeldEdgeRuns::Shape& s) {
    return s.confidence == e.confidence && s.created_at_ms == e.created_at_ms &&
           s.has_source_file == e.has_source_file && s.kind == kind && s.source == source;
  };
  if (last < shapes.size() && same(shapes[last])) return last;
  for (std::uint32_t i = 0; i < shapes.size(); ++i) {
    if (same(shapes[i])) return last = i;
  }
  shapes.push_back({std::string(kind), std::string(source), e.confidence, e.created_at_ms, e.has_source_file});
  return last = static_cast<std::uint32_t>(shapes.size() - 1);
}

// A run keeps only the room its rows take: ids and shapes, no texts. The
// stable keys are made again from the endpoints' keys when the rows are
// written.
HeldEdgeRuns::Run compact_edge_run(const EdgeRowBuffer& buffer, std::vector<HeldEdgeRuns::Shape>& shapes) {
  HeldEdgeRuns::Run run;
  run.edges.reserve(buffer.edges.size());
  run.lines.assign(buffer.lines.begin(), buffer.lines.end());
  std::uint32_t last = 0;
  for (const BufferedEdge& e : buffer.edges) {
    run.edges.push_back({e.edge_id, e.from_node_id, e.to_node_id, e.source_file_id,
                         shape_of(e, buffer.texts, shapes, last)});
  }
  return run;
}

}  // namespace

support::Status hold_edge_rows(ProjectionStatements& statements, HeldEdgeRuns& held) {
  EdgeRowBuffer* buffer = statements.edge_rows;
  if (!buffer) return {};
  QUOR_TRY_STATUS(write_buffered_import_refs(statements, *buffer));
  settle_buffered_edges(*buffer);
  if (!buffer->edges.empty() || !buffer->lines.empty()) held.runs.push_back(compact_edge_run(*buffer, held.shapes));
  buffer->edges.clear();
  buffer->lines.clear();
  buffer->texts.clear();
  return {};
}

namespace {

// One batch of merged edge rows. A row's texts are its key, kind and
// source; the key joins the endpoints' stable keys, looked up and built on
// the pool a batch at a time. An empty text marks an endpoint without a
// stable key.
struct MergedEdges {
  std::vector<EdgeRef> edges;
  std::vector<std::string> row_texts = std::vector<std::string>(kMergedRowsPerWrite);
  std::vector<std::uint32_t> key_sizes = std::vector<std::uint32_t>(kMergedRowsPerWrite);
};

// Builds the texts of the batch's rows.
void build_merged_edge_texts(const ProjectionContext& context, MergedEdges& batch) {
  std::vector<EdgeRef>& edges = batch.edges;
  std::vector<std::string>& row_texts = batch.row_texts;
  std::vector<std::uint32_t>& key_sizes = batch.key_sizes;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size(), 256), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const EdgeRef& e = edges[i];
      std::string& text = row_texts[i];
      text.clear();
      const std::string* from_key = find_id(context.stable_key_by_node_id, e.edge->from_node_id);
      const std::string* to_key = find_id(context.stable_key_by_node_id, e.edge->to_node_id);
      if (!from_key || !to_key) continue;
      const std::string_view kind = e.shape->kind;
      const std::string_view source = e.shape->source;
      append_edge_key(text, kind, *from_key, *to_key, source);
      key_sizes[i] = static_cast<std::uint32_t>(text.size());
      text.append(kind).append(source);
    }
  });
}

// Writes the batch's rows, their texts built, and empties the batch.
support::Status write_merged_edges(ProjectionStatements& statements, MergedEdges& batch) {
  std::vector<EdgeRef>& edges = batch.edges;
  const std::vector<std::string>& row_texts = batch.row_texts;
  const std::vector<std::uint32_t>& key_sizes = batch.key_sizes;
  const sqlite3_int64 changes_before = sqlite3_total_changes64(statements.connection->raw());
  QUOR_TRY_STATUS(write_row_batches(
      statements.edges, statements.edges_batch, 9, edges,
      [&](sql_index::Statement& s, int base, const EdgeRef& e) -> support::Status {
        const auto i = static_cast<std::size_t>(&e - edges.data());
        if (row_texts[i].empty()) {
          return support::Error::invalid_data("held edge " + std::to_string(e.edge->edge_id) +
                                              " lost an endpoint's stable key");
        }
        const HeldEdgeRuns::Shape& shape = *e.shape;
        BufferedEdge row;
        row.edge_id = e.edge->edge_id;
        row.from_node_id = e.edge->from_node_id;
        row.to_node_id = e.edge->to_node_id;
        row.source_file_id = e.edge->source_file_id;
        row.has_source_file = shape.has_source_file;
        row.created_at_ms = shape.created_at_ms;
        row.confidence = shape.confidence;
        row.key_size = key_sizes[i];
        row.kind_size = static_cast<std::uint32_t>(shape.kind.size());
        row.source_size = static_cast<std::uint32_t>(shape.source.size());
        return bind_edge(s, base, row, row_texts[i]);
      }));
  statements.edges_inserted +=
      static_cast<std::uint64_t>(sqlite3_total_changes64(statements.connection->raw()) - changes_before);
  edges.clear();
  return {};
}

// The runs' edge rows; among equal ids the first run's row is kept. The
// runs give up their edges and texts once written.
support::Status write_merged_edge_runs(ProjectionStatements& statements, HeldEdgeRuns& held,
                                       const ProjectionContext& context) {
  std::vector<HeldEdgeRuns::Run>& runs = held.runs;
  RunMerger<HeldEdgeRuns::Run, HeldEdgeRuns::Row> merger = start_run_merger(runs, &HeldEdgeRuns::Run::edges);
  std::optional<std::int64_t> last;
  // The next batch: merged rows and their texts.
  auto gather = [&](MergedEdges& batch) {
    const HeldEdgeRuns::Row* edge = nullptr;
    const HeldEdgeRuns::Run* run = nullptr;
    while (batch.edges.size() < kMergedRowsPerWrite && next_merged_row(merger, edge, run)) {
      if (last == edge->edge_id) continue;
      last = edge->edge_id;
      batch.edges.push_back({edge, &held.shapes[edge->shape]});
    }
    build_merged_edge_texts(context, batch);
  };
  // The pool gathers the next batch while this thread writes the current one.
  std::array<MergedEdges, 2> batches;
  for (MergedEdges& batch : batches) batch.edges.reserve(kMergedRowsPerWrite);
  gather(batches[0]);
  for (std::size_t current = 0; !batches[current].edges.empty(); current ^= 1) {
    tbb::task_group next;
    next.run([&, following = current ^ 1] { gather(batches[following]); });
    support::Status written = write_merged_edges(statements, batches[current]);
    next.wait();
    QUOR_TRY_STATUS(written);
  }
  for (HeldEdgeRuns::Run& run : runs) run.edges = std::vector<HeldEdgeRuns::Row>();
  return {};
}

support::Status write_edge_lines(ProjectionStatements& statements, std::vector<BufferedEdgeLine>& lines) {
  QUOR_TRY_STATUS(write_row_batches(statements.edge_properties, statements.edge_properties_batch, 2, lines,
                                    [](sql_index::Statement& s, int base, const BufferedEdgeLine& l)
                                        -> support::Status {
                                      QUOR_TRY_STATUS(s.bind_int64(base + 1, l.edge_id));
                                      return s.bind_text(base + 2, std::to_string(l.line));
                                    }));
  lines.clear();
  return {};
}

// The runs' source lines; among equal ids the last run's line wins.
support::Status write_merged_line_runs(ProjectionStatements& statements,
                                       const std::vector<HeldEdgeRuns::Run>& runs) {
  std::vector<BufferedEdgeLine> lines;
  lines.reserve(kMergedRowsPerWrite);
  QUOR_TRY_STATUS(merge_runs(runs, &HeldEdgeRuns::Run::lines,
                             [&](const BufferedEdgeLine& line, const HeldEdgeRuns::Run&) -> support::Status {
                               if (!lines.empty() && lines.back().edge_id == line.edge_id) {
                                 lines.back() = line;
                                 return {};
                               }
                               // A greater id makes the lines before it final.
                               if (lines.size() >= kMergedRowsPerWrite) {
                                 QUOR_TRY_STATUS(write_edge_lines(statements, lines));
                               }
                               lines.push_back(line);
                               return {};
                             }));
  return write_edge_lines(statements, lines);
}

}  // namespace

support::Status write_held_edge_rows(ProjectionStatements& statements, HeldEdgeRuns& held,
                                     const ProjectionContext& context) {
  QUOR_TRY_STATUS(prepare_edge_batches(statements));
  QUOR_TRY_STATUS(write_merged_edge_runs(statements, held, context));
  QUOR_TRY_STATUS(write_merged_line_runs(statements, held.runs));
  held.runs.clear();
  return {};
}

support::Status flush_edge_rows(ProjectionStatements& statements, const ProjectionContext& context) {
  HeldEdgeRuns held;
  QUOR_TRY_STATUS(hold_edge_rows(statements, held));
  return write_held_edge_rows(statements, held, context);
}

namespace {

// Containment: the node written for each parsed node, in parse order, is
// contained in and defined by the file's node.
support::Status insert_containment_edges(ProjectionStatements& statements, const FileProjection& projection,
                                         const ProjectionContext& context, std::int64_t file_node,
                                         const std::vector<std::int64_t>* parsed_ids,
                                         std::vector<std::string>& warnings, std::int64_t created_at_ms) {
  const graph::ParsedFile& parsed = *projection.parsed;
  for (std::size_t i = 0; i < parsed.nodes.size(); ++i) {
    std::optional<std::int64_t> node_id =
        parsed_ids ? std::optional<std::int64_t>((*parsed_ids)[i]) : node_id_for_node_key(context, parsed.nodes[i].node_key);
    if (!node_id) continue;
    QUOR_TRY_STATUS(insert_edge(statements, context, file_node, *node_id, kEdgeContains, "parser",
                                kParserConfidence, projection.file_id, std::nullopt, warnings, created_at_ms));
    QUOR_TRY_STATUS(insert_edge(statements, context, file_node, *node_id, kEdgeDefines, "parser",
                                kParserConfidence, projection.file_id, std::nullopt, warnings, created_at_ms));
  }
  return {};
}

// The target of each import edge (by edge index), and what the imports
// bind into `imports`; a Rust `use` in a function body binds into that
// function's own scope in `function_imports` (the file's, then its own).
std::vector<ImportTarget> resolve_file_imports(ProjectionStatements& statements, const FileProjection& projection,
                                               const ProjectionContext& context, std::string_view language,
                                               ImportScope& imports,
                                               std::unordered_map<std::string, ImportScope>& function_imports) {
  const graph::ParsedFile& parsed = *projection.parsed;
  std::vector<ImportTarget> import_targets(parsed.edges.size());
  std::vector<std::size_t> scoped;
  for (std::size_t i = 0; i < parsed.edges.size(); ++i) {
    const graph::CodeEdge& edge = parsed.edges[i];
    if (edge.edge_type != "imports") continue;
    if (!edge.import_scope.empty()) {
      import_targets[i] = resolve_import_target(context, statements.connection, projection.path, language,
                                                edge.target_ref);
      scoped.push_back(i);
      continue;
    }
    import_targets[i] = resolve_import_target(context, statements.connection, projection.path, language,
                                              edge.target_ref);
    if (!import_targets[i].node_id && language == "python") {
      // `from a import b` with a namespace package a: the submodule a/b.py.
      for (const graph::ImportBinding& binding : edge.import_bindings) {
        auto submodule = resolve_python_submodule(context, projection.path, edge.target_ref, binding.imported_name);
        if (!submodule) continue;
        import_targets[i].node_id = submodule;
        import_targets[i].paths = {*node_path(context, *submodule)};
        break;
      }
    }
    bind_import(context, projection.path, edge, import_targets[i], language, imports);
  }
  for (std::size_t i : scoped) {
    const graph::CodeEdge& edge = parsed.edges[i];
    ImportScope& own = function_imports.try_emplace(edge.import_scope, imports).first->second;
    bind_import(context, projection.path, edge, import_targets[i], language, own);
  }
  return import_targets;
}

// Calls resolved once per (target, receiver facts) and source node: the
// enclosing class decides some calls, so the cache is per source.
struct CallCache {
  std::unordered_map<std::string, std::unordered_map<std::int64_t, std::optional<ResolvedCall>>> by_key;
  std::string key;
};

const std::optional<ResolvedCall>& cached_call(CallCache& cache, const ProjectionContext& context,
                                               const std::string& path, std::string_view language,
                                               std::int64_t source_node, const graph::CodeEdge& edge,
                                               const ImportScope& imports) {
  // What the call records of its receiver is part of the key.
  CallFacts facts{edge.receiver_type, edge.receiver_type_declared, edge.callee_is_local, edge.receiver_origin};
  facts.argument_count = edge.argument_count;
  std::string& cache_key = cache.key;
  cache_key.assign(edge.target_ref);
  if (facts.argument_count >= 0) cache_key.append(1, '\0').append(std::to_string(facts.argument_count)).append(1, '(');
  if (!facts.receiver_type.empty() || facts.callee_is_local || facts.receiver_origin != graph::ReceiverOrigin::unknown) {
    cache_key.append(1, '\0').append(facts.receiver_type);
    cache_key.append(1, static_cast<char>('0' + facts.receiver_type_declared + 2 * facts.callee_is_local +
                                          4 * static_cast<int>(facts.receiver_origin)));
  }
  auto& by_source = cache.by_key[cache_key];
  auto cached = by_source.find(source_node);
  if (cached == by_source.end()) {
    cached = by_source
                 .emplace(source_node,
                          resolve_call(context, path, language, source_node, edge.target_ref, imports, facts))
                 .first;
  }
  return cached->second;
}

}  // namespace

support::Status insert_edges(ProjectionStatements& statements, const FileProjection& projection,
                             const ProjectionContext& context, std::vector<std::string>& warnings,
                             std::int64_t created_at_ms) {
  if (!projection.parsed) return {};
  const std::int64_t* file_node = find_in(context.file_node_by_path, projection.path);
  if (!file_node) return {};
  const graph::ParsedFile& parsed = *projection.parsed;
  const std::int64_t file_id = projection.file_id;

  // The writer's per-path list keeps repeated node keys apart; a context
  // built without it (one stored file at a time) goes through the key maps.
  const std::vector<std::int64_t>* parsed_ids = find_in(context.parsed_node_ids_by_path, projection.path);
  if (parsed_ids && parsed_ids->size() != parsed.nodes.size()) parsed_ids = nullptr;
  QUOR_TRY_STATUS(
      insert_containment_edges(statements, projection, context, *file_node, parsed_ids, warnings, created_at_ms));

  // Imports first resolved on their own: their bindings scope the calls.
  const std::string_view language = projection.language ? std::string_view(*projection.language) : std::string_view();
  ImportScope imports;
  std::unordered_map<std::string, ImportScope> function_imports;
  const std::vector<ImportTarget> import_targets =
      resolve_file_imports(statements, projection, context, language, imports, function_imports);

  const RepeatedKeys repeated_keys(parsed, parsed_ids);
  CallCache call_cache;
  std::unordered_map<std::string, std::optional<std::string>> macro_paths;
  // A test file's calls also make its `tests` edges.
  const bool test_file = is_test_path(projection.path);
  std::vector<std::int64_t> called;
  for (std::size_t i = 0; i < parsed.edges.size(); ++i) {
    const graph::CodeEdge& edge = parsed.edges[i];
    const bool is_call = edge.edge_type == "calls";
    if (!is_call && edge.edge_type != "imports") continue;
    std::optional<std::int64_t> source_node = repeated_keys.holder(edge.source_node_key, edge.line);
    if (!source_node) source_node = node_id_for_node_key(context, edge.source_node_key);
    if (!source_node) continue;
    if (!is_call) {
      QUOR_TRY_STATUS(insert_import(statements, projection, context, edge, import_targets[i], *source_node, warnings,
                                    created_at_ms));
      continue;
    }
    const ImportScope* scope = &imports;
    if (!function_imports.empty()) {
      const std::string& key = edge.import_scope.empty() ? edge.source_node_key : edge.import_scope;
      if (auto own = function_imports.find(key); own != function_imports.end()) scope = &own->second;
    }
    // A call handed to a macro of another file of the crate that forwards
    // it to a path (`syscall!(close(fd))`, `libc::$fn`) calls that path.
    const graph::CodeEdge* resolved = &edge;
    graph::CodeEdge forwarded;
    if (!edge.rust_macro.empty() && language == "rust") {
      auto [at, added] = macro_paths.try_emplace(edge.rust_macro);
      if (added) at->second = rust_macro_forward_path(context, projection.path, edge.rust_macro);
      if (at->second) {
        forwarded = edge;
        forwarded.target_ref = *at->second + "::" + edge.target_ref;
        forwarded.rust_macro.clear();
        resolved = &forwarded;
      }
    }
    const std::optional<ResolvedCall>& call =
        cached_call(call_cache, context, projection.path, language, *source_node, *resolved, *scope);
    if (!call) continue;
    QUOR_TRY_STATUS(insert_edge(statements, context, *source_node, call->node_id, kEdgeCalls, call->source,
                                call->confidence, file_id, edge.line, warnings, created_at_ms));
    if (test_file) called.push_back(call->node_id);
  }

  GuessedTestTargets guesses{imports, function_imports, {}};
  QUOR_TRY_STATUS(insert_heuristic_edges(statements, projection, context, guesses, warnings, created_at_ms));
  if (!test_file) return {};
  return insert_called_test_edges(statements, context, *file_node, file_id, called, warnings, created_at_ms);
}

}  // namespace index_build
