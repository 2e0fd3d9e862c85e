// Text scans over a file's content already in memory: package.json
// dependencies and entrypoints, and the names JavaScript-family and Python
// sources export. Pure; no parser, no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace index_build {

struct PackageDependencyDraft {
  std::string package_name;
  std::string dependency_kind;  // "runtime", "dev", "peer", "optional"
  std::string version_spec;
  bool operator==(const PackageDependencyDraft&) const = default;
};

struct PackageManifestEntrypointDraft {
  std::string entrypoint_kind;  // "main", "module", "types", "typings", "browser", "bin", "exports", "scripts"
  std::string target_specifier;
  std::string target_path;  // ASCII lower-cased repository path
  std::optional<std::string> package_name;
  std::optional<std::string> export_subpath;
  bool operator==(const PackageManifestEntrypointDraft&) const = default;
};

struct ExportSymbolDraft {
  std::string name;
  std::string export_name;  // the name, or "default"
  std::uint64_t source_line = 0;
  bool is_default = false;
  // A value binding (`const`/`let`/`var`, a CommonJS assignment): the
  // parser gives it no node of its own when the value is not a function.
  bool value_binding = false;
  // A constant whose written initializer is `new T(..)`: its line, trimmed.
  std::string declaration;
  bool operator==(const ExportSymbolDraft&) const = default;
};

struct ManifestFacts {
  std::vector<PackageDependencyDraft> dependencies;
  std::vector<PackageManifestEntrypointDraft> entrypoints;
};

// The manifest scan of a package.json; invalid JSON gives nothing.
ManifestFacts scan_package_manifest(std::string_view path, std::string_view content);

// The export scan: the JavaScript rule for ts/js/tsx/jsx/mjs/cjs, the
// Python rule for py (by the lower-cased extension); else nothing.
std::vector<ExportSymbolDraft> scan_exports(std::string_view path, std::string_view content);

// Appends the entrypoints found in one manifest value (relative paths,
// objects recursively; "exports" keys starting with "." become the subpath
// and its targets must start with "./", as Node requires).
void collect_manifest_entrypoint_value(std::string_view manifest_dir, const std::optional<std::string>& package_name,
                                       std::string_view entrypoint_kind,
                                       const std::optional<std::string>& export_subpath,
                                       const support::json::Value* value,
                                       std::vector<PackageManifestEntrypointDraft>& out);

// The names a manifest's scripts run as command words or load with
// `-r`/`--require`, and the keys and strings of its other sections (tool
// configs such as "eslintConfig", "prettier" or "pre-commit"), for the
// dependencies they name.
std::vector<std::string> manifest_tool_words(std::string_view content);

// The script text with its `//` and `/* */` comments blanked (line breaks
// kept); strings and template literals kept as written.
std::string blank_script_comments(std::string_view text);

// The identifier after `keyword` at the start of the trimmed line (possibly
// empty); none when the line does not start with it or nothing follows.
std::optional<std::string> symbol_name_after_keyword(std::string_view line, std::string_view keyword);

}  // namespace index_build
