// Programs a package manifest names that the index does not hold: a `bin`
// script written without an extension (`"bin": "./bin/tool"`) or one whose
// `#!` line runs node. The scan skips them for want of a known extension,
// yet what they require is loaded whenever the package's command runs.
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "dead_code/cleanup.h"
#include "graph/parse_driver.h"
#include "index_build/edge_writer.h"
#include "query/neighbor_queries.h"
#include "support/text.h"

namespace dead_code::cleanup {

namespace {

// The repository path a manifest's target specifier names, as written
// (the stored target path may be lower-cased).
std::optional<std::string> manifest_target_path(std::string_view manifest_path, std::string_view specifier) {
  const std::string folder(support::path_folder(manifest_path));
  const std::filesystem::path joined = (std::filesystem::path(folder) / std::string(specifier)).lexically_normal();
  std::string normal = joined.generic_string();
  if (normal.empty() || normal == "." || normal.starts_with("../") || joined.is_absolute()) return std::nullopt;
  return normal;
}

// A script node runs: no extension at all, or a `#!` line naming node.
bool node_program_text(std::string_view path, std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  if (first.starts_with("#!")) return first.find("node") != std::string_view::npos;
  return support::path_file_name(path).find('.') == std::string_view::npos;
}

// The names one binding takes from the file: a module object bound whole
// (`const run = require('./run')`) is the default export, and of its
// names those the script reads off it, unless it hands the object on.
void take_binding(std::int64_t file_id, const graph::ImportBinding& binding, std::string_view text,
                  std::vector<std::pair<std::int64_t, std::string>>& used) {
  if (binding.imported_name.empty()) return;
  if (binding.imported_name != "*" || binding.local_name.empty() || binding.local_name.starts_with("*")) {
    used.emplace_back(file_id, binding.imported_name);
    return;
  }
  used.emplace_back(file_id, "default");
  if (passes_module_object(text, binding.local_name)) {
    used.emplace_back(file_id, "*");
    return;
  }
  for (const std::string& name : names_read_through(text, binding.local_name)) used.emplace_back(file_id, name);
}

}  // namespace

support::Result<EntryScriptImports> unindexed_entry_script_imports(sql_index::Connection& connection,
                                                                  const std::optional<std::string>& root) {
  EntryScriptImports out;
  if (!root) return out;
  std::vector<std::tuple<std::string, std::string, std::string>> entries;
  {
    QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT DISTINCT manifest_path, target_specifier,
lower(target_path) FROM package_manifest_entrypoints WHERE entrypoint_kind IN ('bin', 'main', 'exports')
ORDER BY manifest_path, target_specifier)sql"));
    while (true) {
      QUOR_TRY(bool more, read.step());
      if (!more) break;
      QUOR_TRY(std::string manifest, query::columns::required_text(read, 0));
      QUOR_TRY(std::string specifier, query::columns::required_text(read, 1));
      QUOR_TRY(std::string target, query::columns::required_text(read, 2));
      entries.emplace_back(std::move(manifest), std::move(specifier), std::move(target));
    }
  }
  if (entries.empty()) return out;
  QUOR_TRY(auto files, read_file_paths(connection));
  std::set<std::string, std::less<>> indexed;
  std::map<std::string, std::int64_t, std::less<>> by_path;
  for (auto& [file_id, path] : files) {
    indexed.insert(support::ascii_lower(path));
    by_path.emplace(std::move(path), file_id);
  }
  std::set<std::string, std::less<>> read_scripts;
  for (const auto& [manifest, specifier, target] : entries) {
    if (indexed.contains(target)) continue;
    const std::optional<std::string> path = manifest_target_path(manifest, specifier);
    if (!path || !read_scripts.insert(*path).second) continue;
    const std::optional<std::string> text = read_repository_file(*root, *path);
    if (!text || !node_program_text(*path, *text)) continue;
    const graph::FileCandidate candidate{std::filesystem::path(*root) / *path, "javascript"};
    const std::optional<graph::ParsedFile> parsed =
        graph::parse_file_from_content(*root, candidate, *text, /*summary_only=*/false);
    if (!parsed) continue;
    for (const graph::CodeEdge& edge : parsed->edges) {
      if (edge.edge_type != "imports") continue;
      if (std::optional<std::string> package = index_build::package_name_for_specifier(edge.target_ref)) {
        out.packages.insert(std::move(*package));
        continue;
      }
      for (const std::string& candidate_path : index_build::import_candidate_paths(*path, edge.target_ref)) {
        auto it = by_path.find(candidate_path);
        if (it == by_path.end()) continue;
        out.files.insert(it->second);
        for (const graph::ImportBinding& binding : edge.import_bindings) {
          take_binding(it->second, binding, *text, out.used_names);
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace dead_code::cleanup
