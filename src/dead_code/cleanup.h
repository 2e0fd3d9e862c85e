// Dead-code candidates: the rebuild of one source epoch, the per-file path
// roles and language calibration every candidate carries, and the
// generators of unused dependencies, unused exports and orphan files.
// Everything stored is report-only: a candidate is a row to verify, never a
// reason to delete code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "dead_code_keys/candidate_keys.h"
#include "path_classification/path_classification.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace dead_code::cleanup {

// The scope-policy hash stored with every dead-code candidate.
using dead_code_keys::cleanup_scope_policy_hash;

inline constexpr std::string_view kDeadCodeCandidatesEpochKey = "deadCodeCandidatesEpoch";
inline constexpr std::string_view kCalibrationPolicyVersion = "deterministic_cleanup_language_calibration_v1";

// The one insert of every generator: twelve columns, ?1 to ?12 in the order
// candidate_id, candidate_kind, file_id, node_id, confidence, severity,
// reason_json, evidence_json, verification_status, source_epoch_hash,
// scope_policy_hash, created_at_ms.
extern const char* const kInsertCandidateSql;

// ---- the rebuild -------------------------------------------------------------

// Wipes and rebuilds every candidate and path-role row for the epoch, then
// sets the epoch marker. Holds no transaction of its own; returns the first
// SQL error unchanged.
support::Status materialize_dead_code_candidates(sql_index::Connection& connection,
                                                 std::string_view source_epoch_hash, std::int64_t created_at_ms);
// The same for the epoch row with this id; a missing row is the no-rows error.
support::Status materialize_dead_code_candidates_for_epoch(sql_index::Connection& connection, std::int64_t epoch_id,
                                                           std::int64_t created_at_ms);
// Rebuilds unless the stored marker equals the hash byte for byte.
support::Status ensure_dead_code_candidates_materialized(sql_index::Connection& connection,
                                                         std::string_view source_epoch_hash,
                                                         std::int64_t created_at_ms);
// Writes the epoch marker.
support::Status set_artifact_metadata(sql_index::Connection& connection, std::string_view source_epoch_hash);

// Compact JSON with sorted keys; "null" when it cannot be written.
std::string json_string(const std::vector<std::string>& values);
std::string json_string(const support::json::Value& value);

struct UnusedDependencyRow {
  std::int64_t dependency_id = 0;
  std::int64_t manifest_file_id = 0;
  std::string package_name;
  std::string dependency_kind;
  std::string version_spec;
  std::string manifest_path;
};

// ---- path roles and language calibration -------------------------------------

struct CleanupConfidenceCalibration {
  std::string_view effective_language;
  std::string_view language_family;
  std::string_view severity;
  std::string_view reason_code;
  double confidence = 0.0;

  // The calibration-evidence object for a candidate kind.
  support::json::Value evidence(std::string_view candidate_kind) const;
};

// The path-role object of a classification (the fixture flag left out).
support::json::Value path_role_evidence(const path_classification::DeterministicPathClassificationV1& classification);
// "typescript", "javascript", ..., "path_only" or "unknown".
std::string_view cleanup_effective_language(const std::optional<std::string_view>& language);
// A line of a manifest or source without the blanks, tabs and carriage
// returns at its ends.
std::string_view trim_blank(std::string_view text);
CleanupConfidenceCalibration source_cleanup_calibration(std::string_view candidate_kind,
                                                        const std::optional<std::string_view>& language);
// The path without ".d.ts", ".tsx", ".ts", ".jsx", ".js", ".mjs" or ".cjs"
// (first match, case-sensitive); nothing when it has none of them.
std::optional<std::string> strip_known_source_extension(std::string_view path);
// Whether the name's stem (up to its first ".") is a package entry-file name.
bool package_export_surface_filename(std::string_view file_name);

// A declaration file (.d.ts, .d.cts, .d.mts) or a file that holds no code
// (docs, data, config and manifests), by the lower-cased path's extension.
bool is_declaration_or_non_source_file(std::string_view lower_path);

// Whether a package-manifest target names the file: the target itself, the
// file Node loads for it (an added extension, the folder's index file), or
// the source a dist/ output is built from.
bool names_manifest_target(std::string_view lower_path, std::string_view target);
// The first column of every row the statement gives, as text (a NULL is an
// error).
support::Result<std::vector<std::string>> read_text_column(sql_index::Connection& connection, std::string_view sql);
// The id and path of every row the statement gives (by default every files
// row, in table order).
support::Result<std::vector<std::pair<std::int64_t, std::string>>> read_file_paths(
    sql_index::Connection& connection, std::string_view sql = "SELECT file_id, path FROM files");
// The ids of the files that package-manifest entry points and scripts name.
support::Result<std::vector<std::int64_t>> manifest_target_file_ids(sql_index::Connection& connection);
// The ids of the files that a package manifest's "exports" subpath patterns
// (`"./*": "./lib/*.js"`) make public, read from the manifests (none
// without a root).
support::Result<std::set<std::int64_t>> manifest_pattern_file_ids(sql_index::Connection& connection,
                                                                  const std::optional<std::string>& root);

// The repository root recorded for the epoch, when the files can be read.
std::optional<std::string> repository_root(sql_index::Connection& connection, std::string_view source_epoch_hash);
// The content of a repository file; none when it cannot be read or is larger
// than the index reads.
std::optional<std::string> read_repository_file(std::string_view root, std::string_view path);
// Whether a Python module uses its module-level `name` anywhere but on the
// line that defines it (comments and strings aside).
bool python_module_uses_name(std::string_view content, std::string_view name, std::int64_t definition_line);

// Whether a word of a manifest's scripts or tool config names the
// dependency: the package itself, a module inside it ("ts-node/register"),
// an ESLint shorthand ("plugin:x/..." for eslint-plugin-x, "x" for
// eslint-config-x), or TypeScript's `tsc`.
bool tool_word_names_dependency(std::string_view word, std::string_view package_name);
// The tool words of each manifest, read once from the repository.
struct ManifestToolWords {
  std::optional<std::string> root;
  std::unordered_map<std::string, std::vector<std::string>> by_manifest;
  // Indexed tool config files (`.eslintrc.json`, `.babelrc`), by path.
  std::vector<std::string> config_files;
};
// Whether a file name is that of a tool's own config file.
bool is_tool_config_file_name(std::string_view name);
// The words of a tool config file, JSON or YAML, comments and all: each run
// of name characters (package names, `plugin:x/y`).
std::vector<std::string> tool_config_words(std::string_view content);
// Whether the manifest's scripts run the dependency or its config, or a
// tool config file beside or below it, loads it.
bool manifest_runs_dependency(ManifestToolWords& words, const std::string& manifest_path,
                              std::string_view package_name);

// (importer, submodule) file ids of `from pkg import mod`: the import
// resolves to pkg/__init__.py, and pkg/mod.py or pkg/mod/__init__.py is
// indexed.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> python_submodule_imports(
    sql_index::Connection& connection);
// A module an import statement binds: its last dotted part and the name
// the importer reads it by (`from pkg import mod as m` -> mod, m;
// `import pkg.mod` -> mod, pkg.mod). Names a from-import takes are listed
// too, since they may be modules.
struct PythonModuleBinding {
  std::string module;
  std::string local;
};
std::vector<PythonModuleBinding> python_module_bindings(std::string_view content);
// The names the text reads as `local.name` (whole words).
std::unordered_set<std::string> names_read_through(std::string_view content, std::string_view local);
bool reads_qualified_name(std::string_view content, std::string_view local, std::string_view name);
// Whether the text uses the module object bound to `local` other than by
// reading `local.name` (comments aside): exported again, passed, spread or
// indexed, every name of the module may be read elsewhere.
bool passes_module_object(std::string_view content, std::string_view local);
// Whether the text uses `require('<specifier>')` as a value of its own (an
// object's property, an argument, a returned value) rather than reading a
// name off it, destructuring it or loading it for its effects.
bool hands_on_required_module(std::string_view content, std::string_view specifier);
// The relative targets of a Markdown text's links, `[text](target)` and
// `[label]: target`, without their `#fragment` or `?query`; links with a
// scheme, site-absolute ones and bare fragments are left out.
std::vector<std::string> markdown_link_targets(std::string_view content);
// Whether the import names a module Node provides (`fs`, `node:fs`).
bool is_node_builtin_module(std::string_view name);
// Whether a declared `@types/x` package types a package some file imports:
// `x` itself, `@scope/name` for `@types/scope__name`, and any of Node's
// own modules for `@types/node`.
bool typed_package_imported(std::string_view types_package, const std::set<std::string, std::less<>>& imported);
// The package a `@types/x` package types (`@scope/name` for
// `@types/scope__name`); empty for any other name.
std::string typed_package_name(std::string_view types_package);
// The (module, name) pairs a Python text reads through dotted chains of
// three or more parts, past their first: `nx.classes.filters.hide_edges`
// gives (classes, filters) and (filters, hide_edges).
std::vector<std::pair<std::string, std::string>> python_dotted_reads(std::string_view content);
// The top-level packages a Python text's import statements name (`import
// a.b as c` and `from a.b import c` name a).
std::set<std::string> python_imported_top_packages(std::string_view content);
// The names a Python module lists in a literal `__all__` (`= [..]`, `= (..)`,
// `+= [..]`); none when it has no `__all__` or builds it otherwise.
std::optional<std::vector<std::string>> python_all_names(std::string_view content);
// A module a Python text imports by a computed name
// (`importlib.import_module(name)`, `__import__(f"pkg.plugins.{name}")`):
// the literal start of the name ("pkg.plugins."; empty when all of it is
// computed; the whole name when `exact`), and the names the text reads off
// the module it gets (`module.makeExtension`, `getattr(module, "setup")`).
struct PythonComputedImport {
  std::string prefix;
  bool exact = false;
  std::vector<std::string> names;
};
std::vector<PythonComputedImport> python_computed_imports(std::string_view content);
// (importer, module) links and the (module, name) uses of the Python
// modules such imports can reach: those below the importer's top package
// whose dotted name starts with the literal part and, when the whole name
// is computed, that define a name the importer reads off the module.
struct PythonComputedImportLinks {
  std::vector<std::pair<std::int64_t, std::int64_t>> links;
  std::vector<std::pair<std::int64_t, std::string>> used_names;
};
support::Result<PythonComputedImportLinks> python_computed_import_links(sql_index::Connection& connection,
                                                                        const std::optional<std::string>& root);
// Whether a Python module runs as a program (`if __name__ == "__main__":`).
bool python_main_guard(std::string_view content);
// Whether a module-level Python function defined on `definition_line` is
// called by a framework rather than by its name: a pytest hook (`pytest_*`,
// which pluggy calls by name) or a function its decorator registers
// (`@pytest.fixture`, `@hookimpl`, `@hookspec`).
bool python_framework_function(std::string_view content, std::string_view name, std::int64_t definition_line);
// Whether the repository's file at `path` is a Python module that runs as a
// program (read from `root`; false without one).
bool runs_as_python_program(const std::optional<std::string>& root, std::string_view path,
                            const std::optional<std::string>& language);

// What the module systems load beyond the graph's edges.
struct ModuleSystemFacts {
  // (from, to): loading `from` loads `to` (a Python module its packages'
  // __init__.py files, a Rust file the files its `#[path]` modules name).
  std::vector<std::pair<std::int64_t, std::int64_t>> links;
  // The files of one Go folder (two or more, with its C, header and
  // assembly files): one package, loaded whole.
  std::vector<std::vector<std::int64_t>> go_packages;
  // Files the toolchain runs on its own: Cargo targets, Go main packages,
  // Python packaging entry points, pytest's conftest.py files and plugins.
  std::set<std::int64_t> entry_files;
};
// (document, file): a Markdown file of the repository links to the file by
// relative path. Documents are read only when the root is known.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> markdown_links(
    sql_index::Connection& connection, const std::optional<std::string>& root);
// The relative paths a script text resolves without importing them:
// `require.resolve('./x')`, `new URL('./x.js', import.meta.url)`, the
// module's folder joined with literals (`${__dirname}/x.txt`,
// `path.join(__dirname, '..', 'x')`), and the
// manual mock `./__mocks__/x` a test's `vi.mock('./x')` or `jest.mock('./x')`
// loads.
std::vector<std::string> runtime_path_literals(std::string_view content);
// (script, file): a script of the repository resolves the file's path to
// load it at run time (a worker, a child process, a later require). Scripts
// are read only when the root is known, once per epoch and connection.
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> runtime_path_loads(
    sql_index::Connection& connection, std::string_view source_epoch_hash, const std::optional<std::string>& root);
// (importer, declaration file): a relative import that no source file
// answers, answered by a `.d.ts` file (`./types/x` or `./x.js` beside x.d.ts).
support::Result<std::vector<std::pair<std::int64_t, std::int64_t>>> declaration_imports(
    sql_index::Connection& connection);
// Go files are read (their package clause) only when the root is known.
support::Result<ModuleSystemFacts> module_system_facts(sql_index::Connection& connection,
                                                       const std::optional<std::string>& root);
// A Python packaging entry point (`mytool = "mytool.cli:main"` under
// [project.scripts] of pyproject.toml, setup.cfg's [options.entry_points],
// setup.py's entry_points): the module file it loads and the name it calls.
struct PythonEntryPoint {
  std::int64_t file_id = 0;
  std::string name;
};
// The entry points of the repository's Python manifests (read from `root`;
// none without one).
support::Result<std::vector<PythonEntryPoint>> python_entry_points(sql_index::Connection& connection,
                                                                   const std::optional<std::string>& root);
// The "module:attr" references of one manifest's entry points, by the
// manifest's file name (pyproject.toml, setup.cfg or setup.py).
std::vector<std::pair<std::string, std::string>> python_entry_point_refs(std::string_view manifest_name,
                                                                         std::string_view text);
// The files a Rust text includes by a literal path (`include_str!`,
// `include_bytes!`, `include!`), relative to the file at `path`.
std::vector<std::string> rust_included_files(std::string_view text, std::string_view path);
// The files a Cargo.toml or pyproject.toml names as the package's own,
// relative to its folder: Cargo's `readme`, `license-file`, `build` and the
// `path` of its targets; a Python project's `readme` and license file.
std::vector<std::string> manifest_named_files(std::string_view manifest_name, std::string_view text);
// Whether a path below a crate's folder is one Cargo builds on its own:
// build.rs, src/lib.rs, src/main.rs, src/bin/, benches/, examples/, tests/.
bool is_cargo_target_path(std::string_view path_in_crate);
// The package name of a Go file's package clause ("" when none is found in
// `head`); each line before the clause goes to `before_clause`.
std::string_view go_package_clause(std::string_view head,
                                   const std::function<void(std::string_view)>& before_clause = nullptr);
// Whether the Go file's package clause is `package main`.
bool go_main_package(std::string_view head);
// Whether a Go file's build constraints ask for the `mage` tag: a magefile,
// whose exported functions mage runs as targets.
bool go_magefile(std::string_view head);

// What the programs a package manifest names ("bin", "main", "exports")
// import when the index does not hold them (a script without an extension,
// or with a `#!` line running node): the repository files they load, the
// names they take from each (a module object bound whole gives its default
// export and the names read off it) and the packages they import.
struct EntryScriptImports {
  std::set<std::int64_t> files;
  std::vector<std::pair<std::int64_t, std::string>> used_names;
  std::set<std::string, std::less<>> packages;
};
// Read from the repository (nothing without a root).
support::Result<EntryScriptImports> unindexed_entry_script_imports(sql_index::Connection& connection,
                                                                  const std::optional<std::string>& root);

// Implementation-like and none of the seven other roles set.
bool is_plain_implementation(const path_classification::DeterministicPathClassificationV1& classification);

// ---- generators --------------------------------------------------------------

struct OrphanFileRow {
  std::int64_t file_id = 0;
  std::int64_t node_id = 0;
  std::string path;
  std::optional<std::string> language;
};
// Reads the four columns (file_id, node_id, path, language) by position; a
// NULL or a wrong type in one of the first three fails with a conversion error.
support::Result<OrphanFileRow> read_orphan_file_row(const sql_index::Statement& statement);

struct UnusedExportRow {
  std::int64_t export_id = 0;
  std::int64_t file_id = 0;
  std::int64_t node_id = 0;
  std::string export_name;
  std::string export_kind;
  std::string path;
  std::optional<std::string> language;
  std::int64_t source_line = 0;
  bool has_same_file_call = false;
  std::int64_t import_ref_count = 0;
  // A call or import edge from another file ends at the export's node.
  bool has_other_file_edge = false;
  bool has_same_file_symbol_name_containing_export_name = false;
};

support::Status insert_unused_export_candidates(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                                std::string_view scope_policy_hash, std::int64_t created_at_ms);
support::Status insert_orphan_file_candidates(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                              std::string_view scope_policy_hash, std::int64_t created_at_ms);

}  // namespace dead_code::cleanup
