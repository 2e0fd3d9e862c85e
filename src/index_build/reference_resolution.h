// Reference resolution by each language's rules: a call is looked up by the
// callee's own name (the last segment of its text), in the place its
// qualifier names; an import goes through the module rule of the importing
// file's language when the generic path candidates find nothing. All
// lookups run against the ProjectionContext; the suffix index over the
// run's file paths is built once per run, on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model.h"
#include "index_build/files_nodes_writer.h"

namespace index_build {

// The callee text cut into the qualifier before its last separator (".",
// "?.", "::", "->", "#") and the name after it. `name` is empty when the
// last segment is not a name.
struct CalleeParts {
  std::string_view qualifier;
  std::string_view separator;
  std::string_view name;
};
CalleeParts split_callee(std::string_view target_ref);

// Languages that call into each other's definitions share a family; 0 for
// any language not named.
std::uint8_t language_family(std::string_view language);

// Whether a definition of that kind encloses members (class, interface,
// type, module).
bool is_type_kind(std::string_view node_type);

// The class of a c or c++ method defined out of line, read off its name
// (`btree<P>::clear`, `btree<P>::operator=` give btree); empty for any
// other name.
std::string_view out_of_line_class_name(std::string_view name);

// The whole path of the class a c++ method defined out of line belongs to,
// without template arguments (`A<T>::B<U>::f` gives `A::B`); empty when the
// name is no such method's or the path is no name.
std::string out_of_line_class_path(std::string_view name);

// A c++ class path without template arguments (`io_context::executor<A,
// B>` gives `io_context::executor`); empty when a part is no name.
std::string cpp_class_path(std::string_view text);

// The fixture class a test body defined by `TEST_F(Fixture, Name) {` or
// `TEST_P(Fixture, Name) {` names in its first argument; empty for any
// other text.
std::string_view cpp_test_fixture(std::string_view signature);

// One definition of a file, for the scope pass.
struct ScopeInput {
  std::int64_t node_id = 0;
  std::string_view name;
  std::string_view node_type;  // function, class, interface, type, module
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::string_view language;
  std::optional<std::string_view> signature;
  std::optional<std::string_view> impl_type;  // a Rust function's impl self type
  std::optional<std::string_view> head;       // a class head over several lines, on one line
};

// Notes the type a Rust `impl Deref for T` leads to, from its `deref`'s
// impl type ("Deref for T") and head (`fn deref(&self) -> &U`).
void note_rust_deref(std::string_view impl_type, std::string_view head, ProjectionContext& context);

// Records, for the definitions of one file, the exact names and where each
// sits (its enclosing class, type or module, whether it is a method, a type
// or a c prototype). Module nodes named after the file are left out.
void record_file_scopes(std::string_view path, std::span<const ScopeInput> nodes, ProjectionContext& context);

struct ResolvedCall {
  std::int64_t node_id = 0;
  double confidence = 0;
  std::string_view source;
};

// What this file's imports bind: a local name (or the whole specifier) to
// the files the import resolved to, or to the class it names.
struct ImportScope {
  struct Bound {
    std::vector<std::string> paths;
    std::int64_t type_node = 0;    // a class the name stands for
    std::int64_t symbol_node = 0;  // a function the name stands for
  };
  TextMap<Bound> by_name;
  // Files imported whole (no bindings, a module binding, or "*"), whose
  // classes are in reach; true when imported with "*" (its names too).
  TextMap<bool> visible_paths;
  // Classes imported by name.
  std::vector<std::int64_t> visible_types;
  // Every file an import resolved to, and whether the file has any import.
  TextMap<bool> imported_paths;
  bool any_import = false;
  // Rust: names a `use` of the standard library brings in (`Context` of
  // `use std::task::{Context, Poll}`); they shadow the repository's.
  TextMap<bool> library_names;
  // Rust: names a `use` or `mod` brings in, to the first segment of its
  // path (`Arc` of `use loom::sync::Arc` to loom, `task` of `use
  // crate::runtime::task` to crate, resolved or not), and whether the file
  // has a glob `use`. Only a first segment that is no crate or module of
  // the repository makes them a library's.
  TextMap<std::string> crate_names;
  bool glob_use = false;
  // Names bound by imports that reached no file of the repository (a
  // package's; in Python, of a module outside the repository): a call
  // through one binds nothing here.
  TextMap<bool> package_names;
  // c and c++: the files the included files include in turn, nearest
  // first; read on first use (cpp_include_closure).
  mutable std::optional<std::vector<std::string_view>> cpp_include_closure;
  // Scripts: the files the imported files' own bindings name; read on
  // first use (script_loaded_file).
  mutable std::optional<TextMap<bool>> script_second_imports;
  // python: the repository classes the classes imported by name inherit
  // from, sorted; read on first use.
  mutable std::optional<std::vector<std::int64_t>> visible_type_bases;
};

// Records the names a Rust `use std::..`, `core::..` or `alloc::..` brings
// into scope, and those a `use` of any other crate's path brings in.
void note_rust_library_import(std::string_view spec, ImportScope& scope);

// What the parser recorded of a call's receiver (graph::CodeEdge).
struct CallFacts {
  std::string_view receiver_type;  // the written type of the receiver, or empty
  bool receiver_type_declared = false;
  bool callee_is_local = false;  // the bare callee, or a member call's receiver
  graph::ReceiverOrigin receiver_origin = graph::ReceiverOrigin::unknown;
  // A callback's parameter whose value a function of the repository passes.
  bool passed_by_callee = false;
  // java: the number of arguments the call writes, -1 when not known.
  int argument_count = -1;
};

std::optional<ResolvedCall> resolve_call(const ProjectionContext& context, std::string_view path,
                                         std::string_view language, std::int64_t source_node_id,
                                         std::string_view target_ref, const ImportScope& imports,
                                         const CallFacts& facts = {});

// The names a written type holds, in order (`Vec<Span>` holds Vec and Span).
std::vector<std::string_view> names_in_written_type(std::string_view written);

// The base classes a class's first line names (`class A : public B`,
// `class A(B):`, `class A extends B implements C`), by their last segment.
std::vector<std::string> bases_in_signature(std::string_view language, std::string_view name,
                                            std::string_view signature);

// c and c++: the bases a class's first line writes with a qualifier, by
// their whole path without template arguments (`Regexp::Walker<int>` gives
// Regexp::Walker); where the repository has a type of that path, the base
// is that type rather than a namesake of its last segment.
std::vector<std::string> cpp_base_paths(std::string_view name, std::string_view signature);

// java: the type a method's head writes before its name (`List` of
// `public static <T> List<T> items(`), "[]" after an array's; empty where
// the head shows none.
std::string java_return_type(std::string_view name, std::string_view head);
// java: the parameters the head of method `name` writes, and whether the
// last is `T...`; a count of -1 where the list is not there whole.
struct JavaParameters {
  int count = -1;
  bool varargs = false;
};
JavaParameters java_parameters(std::string_view name, std::string_view head);
// java: the call a qualifier ends with (`cordova.getActivity()` gives
// `cordova.getActivity`); empty when it ends with none.
std::string_view java_inner_call(std::string_view qualifier);
// java: a cast receiver's type (`Map` of `((Map) m)`); empty for any other
// qualifier.
std::string_view java_cast_type(std::string_view qualifier);

// An import's target node and, for a Go package, every file of its
// directory (else the target's own path).
struct ImportTarget {
  std::optional<std::int64_t> node_id;
  std::vector<std::string> paths;
};

// Builds the run's suffix index of file paths now, so that later lookups
// only read the context (and may run on several threads).
void prepare_module_index(const ProjectionContext& context, sql_index::Connection* connection);
// Only the suffix index's own build, the one step above that reads the
// connection: afterwards prepare_module_index and note_cpp_includes leave
// the connection alone.
void prepare_module_paths(const ProjectionContext& context, sql_index::Connection* connection);

struct PackedEdgeInput;

// How far a c or c++ file's includes are followed for the aliases of its
// receivers: levels of includes, and files in all.
inline constexpr int kCppIncludeLevels = 16;
inline constexpr std::size_t kCppIncludeFiles = 4096;

// c and c++: the files each file's includes resolve to
// (cpp_included_paths_by_path), for the whole run's files, before the
// edge pass. Nothing when no file aliases a type.
void note_cpp_includes(ProjectionContext& context, sql_index::Connection* connection,
                       const std::vector<PackedEdgeInput>& inputs);

// A Python absolute import whose first segment names no module, package
// or directory of the repository: a library's, outside the repository.
// Needs the module index (built by any import resolution).
bool python_external_import(const ProjectionContext& context, std::string_view target_ref);
// Whether a Go import path names a standard library package (no dot in
// its first segment: "time", "net/http") and no package directory of the
// repository ends with its last segment. Needs the module index, as above.
bool go_standard_library_import(const ProjectionContext& context, std::string_view target_ref);
// The name a Go import outside the repository gives its package when the
// import names none: the standard library's last segment ("net/http"
// gives http), a module's last segment less a major version ("gopkg.in/
// yaml.v3" and ".../validator/v10" give yaml and validator) and a leading
// "go-". None when a package directory of the repository ends like it.
// Needs the module index, as above.
std::optional<std::string> go_library_package_name(const ProjectionContext& context, std::string_view target_ref);

// go: the package a path with a major version names (`github.com/a/b/v5`
// and `gopkg.in/b.v3` name b); none for a path without one.
std::optional<std::string> go_versioned_package_name(std::string_view target_ref);

// The generic candidates first (never for go), then the module rule of the
// importing file's language; a rule accepts only a unique match. A quoted
// c or cpp include looks beside the including file before all of them.
ImportTarget resolve_import_target(const ProjectionContext& context, sql_index::Connection* connection,
                                   std::string_view path, std::string_view language, std::string_view target_ref);

// The path a quoted c or cpp include names beside the including file
// (`local.h` in sub/a.c: sub/local.h); nothing for an angle-bracket include,
// an absolute path or one that climbs out of the repository.
std::optional<std::string> c_include_beside(std::string_view path, std::string_view target_ref);

// A `from a import b` (or `from . import b`) binding that names a
// submodule file a/b.py; `importer` is the importing file's path.
std::optional<std::int64_t> resolve_python_submodule(const ProjectionContext& context, std::string_view importer,
                                                     std::string_view target_ref, std::string_view name);

// The directory that holds a Rust file's own submodules: its folder for
// mod.rs, lib.rs and main.rs, else the folder named by its stem beside it.
std::string rust_module_dir(std::string_view path);

// The directory ("" for the root) of a package.json at `path`; nothing for
// any other file.
std::optional<std::string> package_manifest_dir(std::string_view path);

// The repository path a package.json's `main` names, taken from the
// manifest's directory; nothing when it leaves the repository.
std::optional<std::string> script_main_path(std::string_view manifest_dir, std::string_view main_specifier);

// The entry a package.json field gives its package's name (main, module,
// types, typings and exports; `subpath` is the exports key, if any);
// nothing for other fields.
std::optional<ScriptPackageEntry> script_package_entry(std::string_view kind, std::optional<std::string_view> subpath,
                                                       std::string_view specifier);

// Records that the manifest in `manifest_dir` names its package `name`
// with these entries; a name that manifests of two directories write is
// left ambiguous.
void note_script_package(TextMap<ScriptPackage>& packages, std::string_view manifest_dir, std::string_view name,
                         std::vector<ScriptPackageEntry> entries);

// The repository paths a bare script specifier (`pkg`, `@scope/pkg/sub`)
// may load when it names a package of the repository, in the order they
// are tried: each entry's target, then the source a build emits it from
// (dist/x.js, dist/cjs/x.js, dist/x.d.ts from src/x.ts), with the script
// extensions and index files a bare path takes. A package without exports
// takes a subpath inside its directory. Empty for any other specifier.
std::vector<std::string> script_package_files(const TextMap<ScriptPackage>& packages, std::string_view specifier);

// The directory a relative script import names as a whole (`..`, `./`,
// `../lib`), from the importing file's directory; nothing for any other
// specifier or one that climbs out of the repository.
std::optional<std::string> script_import_directory(std::string_view importer, std::string_view target_ref);

// script: the paths a require of a path under a run-time root
// (`${ROOT}/lib/x`) may load, each matched against the end of a file's
// path: the written path, with a script's extensions and as a folder's
// index. Nothing for any other specifier, or one whose path climbs.
std::optional<std::vector<std::string>> rooted_template_tails(std::string_view target_ref);

// The files Node loads for a directory, in order: its package's `main` (as
// a file, then as a folder with an index) when it has one, then its own
// index files.
std::vector<std::string> script_directory_files(std::string_view dir, const std::string* main);

// Whether a script definition's first line assigns it to the module's
// exports (`module.exports = function () {`).
bool assigns_module_exports(std::string_view signature);

// Of the candidates for a script file's module value, the one a build and a
// patch both take: an assignment to `module.exports` before a default
// export, a function's own name before `exports`, then the first by line
// and id.
struct ModuleValueCandidate {
  std::int64_t node_id = 0;
  bool assigned = false;  // by assigns_module_exports, else a default export
  bool own_name = false;  // named other than "exports"
  std::int64_t start_line = 0;
};
bool better_module_value(const ModuleValueCandidate& a, const ModuleValueCandidate& b);

// Records a script import's module binding (an imported name of "*") in
// `modules` (local name -> specifier); a name bound twice to different
// specifiers is left empty.
void note_script_module(TextMap<std::string>& modules, std::string_view local_name, std::string_view target_ref);

// Of two names a script file exports as the module without a definition,
// the one a build and a patch both take: the first by line, then by name.
bool better_module_alias(std::int64_t line_a, std::string_view name_a, std::int64_t line_b, std::string_view name_b);

// The value of a script file's module: its own (script_module_value_by_path),
// else, through the module its alias holds, that module's; a few steps at
// most.
std::optional<std::int64_t> script_module_value(const ProjectionContext& context, std::string_view path);

// The file a relative script import names, by the same paths the import
// resolution tries, or the file a package of the repository leads to
// (script_package_files); nothing for any other package.
std::optional<std::string> script_relative_file(const ProjectionContext& context, std::string_view importer,
                                                std::string_view target_ref);

// The class a script constant's written initializer constructs: `T` of
// `export const name = new T(..)` or `const name: A = new T<B>(..)` (a
// line as written, `export` optional); empty for any other declaration.
std::string_view script_constructed_type(std::string_view declaration, std::string_view name);

// A c or c++ file's aliases at file or namespace scope, and its classes'
// member types as "{class}::{alias}" to the class path they stand for, as
// files.type_aliases keeps them: a JSON list of [name, type] pairs; nothing
// when there are none. Reading it back gives the pairs, or none for text of another shape.
std::optional<std::string> type_aliases_text(const std::vector<graph::TypeAlias>& aliases);

// c++: a written type `C::m` (template arguments aside) where the class C
// declares m as a member type ("{class}::{alias}" among its file's
// aliases), followed through such members a few steps to the class path
// it stands for (`index_node<A, B>::impl_type` to node_impl). The written
// type itself where no step applies; nothing where the declarations of one
// class name disagree (specializations) or the steps go round.
// `files_of_class` gives the files that define a c or c++ class of a name;
// it is asked only for the names some file declares a member type under,
// unless `every_class` (a caller still gathering the aliases).
std::optional<std::string> cpp_followed_member_type(
    const ProjectionContext& context, std::string_view written,
    const std::function<std::vector<std::string>(std::string_view)>& files_of_class, bool every_class = false);
// The files of the context's c and c++ classes of that name, sorted.
std::vector<std::string> cpp_class_files(const ProjectionContext& context, std::string_view name);
std::vector<std::pair<std::string, std::string>> read_type_aliases_text(std::string_view text);

// Whether a Rust import edge's target is a `use` path another file's
// module path may go on through (`crate::ser`, `inner::from_item as f`).
bool rust_use_through_path(std::string_view target_ref);

// The path a call in the Rust file `path` goes to when it is handed to the
// macro `macro` as its leading name (`syscall!(close(fd))`) and the file
// does not define that macro: the crate's `macro_rules!` in scope decides,
// one of the modules around the file (nearest first), else the crate's one
// path for it. Nothing when the macro forwards nothing or not one path.
std::optional<std::string> rust_macro_forward_path(const ProjectionContext& context, std::string_view path,
                                                   std::string_view macro);

// Whether a script import binding can carry a name the file exports
// without defining it: a named or namespace import, a re-export, or
// `export *`.
bool script_reexport_binding(std::string_view imported_name, std::string_view local_name);

// Whether a re-export line gives every name of another module: `export *
// from './m'`, or `module.exports = require('./m')`.
bool script_whole_reexport(const ScriptReexport& r);

// What a script file exports as `name` without defining it, followed
// through its named imports and re-exports and its `export *` lines to the
// definition, or to the file of a module re-exported under that name
// (`export * as name from './m'`, `import * as name from './m'` exported
// again), a few steps at most; nothing in a cycle
// or where two ways reach different definitions.
struct ScriptReexported {
  std::optional<std::int64_t> node;
  std::optional<std::string> module;
};
ScriptReexported script_reexported(const ProjectionContext& context, std::string_view path, std::string_view name);

// Whether a Python import line passes a name on to the module's importers:
// `from m import a [as b]`, or `from m import *`.
bool python_reexport_binding(std::string_view imported_name, std::string_view local_name);
// The top-level function or class the Python module `path` binds as `name`
// only through its imports (a package's __init__.py passing on a
// submodule's names), a few steps at most; nothing when the module defines
// the name itself, in a cycle, or where two ways reach different
// definitions.
std::optional<std::int64_t> python_reexported(const ProjectionContext& context, std::string_view path,
                                              std::string_view name);

// python: the submodule file a module passes on under `name` (`from .
// import impl as tools` in pkg/__init__.py makes `from pkg import tools`
// pkg/impl.py), when its import lines name exactly one.
std::optional<std::string> python_reexported_module(const ProjectionContext& context, std::string_view path,
                                                    std::string_view name);

// The definition a script file exports as `name` under another name of its
// own (`export { impl as name }`); nothing when there is none or two.
std::optional<std::int64_t> script_export_alias(const ProjectionContext& context, std::string_view path,
                                                std::string_view name);

// The name an import without bindings gives its module in the importing
// file: the last segment of the specifier.
std::string_view import_local_name(std::string_view target_ref);

}  // namespace index_build
