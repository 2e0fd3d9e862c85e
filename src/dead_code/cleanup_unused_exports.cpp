// Unused exports: exported symbols that no counting import resolves to, less
// those that are visibly part of a module's or package's public surface.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_negative_evidence.h"
#include "index_build/reference_resolution.h"
#include "support/text.h"
#include "query/neighbor_queries.h"

namespace dead_code::cleanup {

namespace {

using support::json::Value;

// Type-only imports from tests and stories, and a package index re-exporting
// its components, do not count as uses. A module object bound to a name
// (JS/TS, Python, a Go package) uses only the names its importer reads;
// a wildcard import (`from m import *`, local name "*") takes every name.
// A Go import names a package, not the one file it resolves to: a dot
// import takes the names the importer mentions, read from its text.
constexpr const char* kBlockingRefsSql = R"sql(
DROP TABLE IF EXISTS temp.quor_used_export_nodes;
DROP TABLE IF EXISTS temp.quor_used_export_names;
DROP TABLE IF EXISTS temp.quor_cleanup_blocking_import_refs;
CREATE TEMP TABLE quor_cleanup_blocking_import_refs AS
SELECT refs.*
FROM import_refs refs
JOIN files source_file ON source_file.file_id = refs.file_id
LEFT JOIN files target_file ON target_file.file_id = refs.resolved_file_id
WHERE NOT (
    refs.is_type_only != 0
    AND (
      source_file.path LIKE '%.test.ts'
      OR source_file.path LIKE '%.test.tsx'
      OR source_file.path LIKE '%.spec.ts'
      OR source_file.path LIKE '%.spec.tsx'
      OR source_file.path LIKE '%.story.ts'
      OR source_file.path LIKE '%.story.tsx'
      OR source_file.path LIKE '%.stories.ts'
      OR source_file.path LIKE '%.stories.tsx'
      OR source_file.path LIKE '%/__tests__/%'
      OR source_file.path LIKE '%/test/%'
      OR source_file.path LIKE '%/tests/%'
      OR source_file.path LIKE '%/.storybook/%'
      OR source_file.path LIKE '%/storybook/%'
    )
  )
  AND NOT (
    (
      source_file.path LIKE 'packages/%/src/index.ts'
      OR source_file.path LIKE 'packages/%/src/index.tsx'
    )
    AND target_file.path LIKE 'packages/%/src/components/%'
  );
CREATE TEMP TABLE quor_used_export_nodes(node_id INTEGER PRIMARY KEY);
CREATE TEMP TABLE quor_used_export_names(
  file_id INTEGER NOT NULL,
  imported_name TEXT NOT NULL,
  PRIMARY KEY(file_id, imported_name)
);
INSERT OR IGNORE INTO quor_used_export_nodes(node_id)
SELECT resolved_node_id
FROM quor_cleanup_blocking_import_refs
WHERE resolved_node_id IS NOT NULL;
INSERT OR IGNORE INTO quor_used_export_names(file_id, imported_name)
SELECT resolved_file_id, imported_name
FROM quor_cleanup_blocking_import_refs
WHERE resolved_file_id IS NOT NULL AND imported_name IS NOT NULL
  AND NOT (imported_name = '*' AND COALESCE(local_name, '') = '*module_object*')
  AND NOT (imported_name = '*' AND COALESCE(local_name, '') NOT IN ('', '*', '*re_export*')
           AND substr(COALESCE(local_name, ''), 1, 12) != '*re_export*:'
           AND file_id IN (SELECT file_id FROM files WHERE language IN ('javascript', 'typescript', 'tsx', 'python', 'go')))
  AND NOT (imported_name = '*' AND file_id IN (SELECT file_id FROM files WHERE language = 'go'));
)sql";

// A require(), a dynamic import() or a namespace import (`const m =
// require(..)`, `import * as m`) takes the whole module object; which of its
// names the importer uses is read from the importer's text.
constexpr const char* kModuleObjectImportersSql = R"sql(SELECT DISTINCT refs.resolved_file_id, importer.path,
       COALESCE(refs.local_name, ''), COALESCE(refs.module_specifier, '')
FROM quor_cleanup_blocking_import_refs refs
JOIN files importer ON importer.file_id = refs.file_id
WHERE refs.resolved_file_id IS NOT NULL AND refs.imported_name = '*'
  AND (refs.local_name = '*module_object*'
       OR (COALESCE(refs.local_name, '') NOT IN ('', '*re_export*')
           AND substr(COALESCE(refs.local_name, ''), 1, 12) != '*re_export*:'
           AND importer.language IN ('javascript', 'typescript', 'tsx'))))sql";

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether the text assigns a required module to module.exports.
bool reexports_module_object(std::string_view text) {
  for (std::size_t at = text.find("module.exports"); at != std::string_view::npos;
       at = text.find("module.exports", at + 1)) {
    std::string_view rest = text.substr(at + 14);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with("=") || rest.starts_with("==")) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.starts_with("require(")) return true;
  }
  return false;
}

// Whether a Go file names the identifier itself, not as a member (`x.Name`).
bool mentions_package_name(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool starts = at == 0 || (!is_identifier_byte(text[at - 1]) && text[at - 1] != '.');
    const bool ends = at + name.size() == text.size() || !is_identifier_byte(text[at + name.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// Whether the text holds the name as a whole identifier.
bool mentions_identifier(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool starts = at == 0 || !is_identifier_byte(text[at - 1]);
    const bool ends = at + name.size() == text.size() || !is_identifier_byte(text[at + name.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// The unary "+" keeps the planner on the edges' target index: through the
// source-file index, each export would scan every call of its file.
constexpr const char* kUnusedExportsSql = R"sql(
SELECT e.export_id, e.file_id, e.node_id, e.export_name, e.export_kind, f.path, f.language, e.source_line,
       EXISTS(
         SELECT 1
         FROM edges self_call
         WHERE self_call.kind = 'calls'
           AND +self_call.source_file_id = e.file_id
           AND self_call.to_node_id = e.node_id
       ) AS has_same_file_call,
       (
         SELECT COUNT(*)
         FROM import_refs refs
         WHERE refs.resolved_node_id = e.node_id
       ) AS import_ref_count,
       EXISTS(
         SELECT 1
         FROM edges other
         WHERE other.to_node_id = e.node_id
           AND other.kind IN ('calls', 'imports')
           AND +other.source_file_id != e.file_id
       ) AS has_other_file_edge
FROM export_symbols e
JOIN files f ON f.file_id = e.file_id
LEFT JOIN quor_used_export_nodes used_node ON used_node.node_id = e.node_id
LEFT JOIN quor_used_export_names used_exact
  ON used_exact.file_id = e.file_id AND used_exact.imported_name = e.export_name
LEFT JOIN quor_used_export_names used_default
  ON used_default.file_id = e.file_id AND used_default.imported_name = 'default' AND e.is_default = 1
LEFT JOIN quor_used_export_names used_star
  ON used_star.file_id = e.file_id AND used_star.imported_name = '*'
WHERE used_node.node_id IS NULL
  AND used_exact.file_id IS NULL
  AND used_default.file_id IS NULL
  AND used_star.file_id IS NULL
)sql";

constexpr const char* kManifestTargetsSql = R"sql(
SELECT DISTINCT target_path
FROM package_manifest_entrypoints
ORDER BY target_path ASC
)sql";

constexpr const char* kPackageManifestsSql = R"sql(
SELECT path
FROM files
WHERE path = 'package.json' OR path LIKE '%/package.json'
ORDER BY path ASC
)sql";

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Skip test 6: the path is, or is built into, a manifest's entry target.
bool matches_manifest_target(std::string_view lower, std::string_view target) {
  if (lower == target) return true;
  if (target.size() > 4 && target.starts_with("dist/")) {
    if (std::optional<std::string> rest = strip_known_source_extension(target.substr(5))) {
      const std::string source = "src/" + *rest;
      if (lower == source) return true;
      std::optional<std::string> own = strip_known_source_extension(lower);
      if (own && *own == source) return true;
    }
  }
  if (lower.starts_with(target)) {
    const std::string_view tail = lower.substr(target.size());
    for (std::string_view suffix : {".ts", ".js", ".tsx", ".jsx", ".mjs", ".cjs", ".d.ts", "/index.ts", "/index.js",
                                    "/index.tsx", "/index.jsx", "/index.mjs", "/index.cjs"}) {
      if (tail == suffix) return true;
    }
  }
  // The source a nested package's output, or a lib/ layout, is built from.
  return names_manifest_target(lower, target);
}

// Skip test 7: a package entry file directly in a package root or its src/.
bool is_package_entry_file(std::string_view lower, const std::set<std::string>& package_roots) {
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = lower.substr(dot + 1);
  if (ext != "ts" && ext != "js" && ext != "tsx" && ext != "jsx" && ext != "mjs" && ext != "cjs") return false;
  for (const std::string& root : package_roots) {
    std::string_view rest = lower;
    if (!root.empty()) {
      if (lower.size() <= root.size() || !lower.starts_with(root) || lower[root.size()] != '/') continue;
      rest = lower.substr(root.size() + 1);
    }
    const std::vector<std::string_view> parts = segments(rest);
    std::optional<std::string_view> name;
    if (parts.size() == 1) name = parts[0];
    if (parts.size() == 2 && parts[0] == "src") name = parts[1];
    if (name && package_export_surface_filename(*name)) return true;
  }
  return false;
}

// What the skip tests and the candidate row need of one file. Every test
// but the scripts one reads only the path, so it runs once per file; the
// outcome does not depend on the order of tests that all skip.
struct FileFacts {
  path_classification::DeterministicPathClassificationV1 classification;
  bool in_scripts = false;
  bool python = false;
  bool go = false;
  bool rust = false;
  bool skipped = false;
  Value path_role;
};

FileFacts file_facts(const UnusedExportRow& row, const std::vector<std::string>& targets,
                     const std::set<std::string>& package_roots) {
  FileFacts facts;
  std::optional<std::string_view> language;
  if (row.language) language = *row.language;
  facts.classification = path_classification::classify_path_str(row.path, language);
  const std::string lower = support::ascii_lower(row.path);
  facts.in_scripts = lower.starts_with("scripts/");
  facts.python = cleanup_effective_language(language) == "python";
  facts.go = cleanup_effective_language(language) == "go";
  facts.rust = cleanup_effective_language(language) == "rust";
  facts.skipped = [&] {
    if (!is_plain_implementation(facts.classification)) return true;
    if (lower.ends_with(".d.ts")) return true;
    const std::vector<std::string_view> parts = segments(lower);
    for (std::string_view part : parts) {
      if (part == "plugin-sdk" || part == "public-sdk") return true;
    }
    if (parts.back() == "__init__.py" || parts.back() == "__main__.py") return true;
    for (const std::string& target : targets) {
      if (matches_manifest_target(lower, target)) return true;
    }
    return is_package_entry_file(lower, package_roots);
  }();
  if (!facts.skipped) facts.path_role = path_role_evidence(facts.classification);
  return facts;
}

// The names of one file's nodes, lower-cased (ASCII), as a generalized
// suffix automaton: whether some node other than a given one has a name
// containing a text costs one walk over the text. A per-export scan of the
// file's nodes is quadratic, which a generated file with tens of thousands of
// exports cannot afford.
class SiblingNames {
 public:
  explicit SiblingNames(const std::vector<std::pair<std::int64_t, std::string>>& nodes) {
    states_.push_back({});
    for (const auto& node : nodes) {
      const std::string name = support::ascii_lower(node.second);
      int last = 0;
      for (unsigned char c : name) last = extend(last, c);
    }
    // Each state learns up to two of the nodes whose names contain its texts;
    // the shorter texts up the suffix links contain at least the same nodes.
    for (const auto& node : nodes) {
      const std::string name = support::ascii_lower(node.second);
      int state = 0;
      for (unsigned char c : name) {
        state = next(state, c);
        for (int s = state; s > 0; s = states_[s].link) {
          State& st = states_[s];
          if (st.first == node.first || st.second == node.first) break;
          if (!st.first) {
            st.first = node.first;
          } else if (!st.second) {
            st.second = node.first;
          } else {
            break;
          }
        }
      }
    }
    for (const auto& node : nodes) {
      if (!any_node_) {
        any_node_ = node.first;
      } else if (node.first != *any_node_) {
        two_nodes_ = true;
      }
    }
  }

  bool other_contains(std::int64_t own_node, std::string_view text) const {
    const std::string lower = support::ascii_lower(text);
    if (lower.empty()) return two_nodes_ || (any_node_ && *any_node_ != own_node);
    int state = 0;
    for (unsigned char c : lower) {
      state = next(state, c);
      if (state < 0) return false;
    }
    const State& st = states_[state];
    return (st.first && *st.first != own_node) || (st.second && *st.second != own_node);
  }

 private:
  struct State {
    int length = 0;
    int link = -1;
    std::optional<std::int64_t> first, second;
    std::vector<std::pair<unsigned char, int>> next;
  };

  int next(int state, unsigned char c) const {
    for (const auto& [byte, to] : states_[state].next) {
      if (byte == c) return to;
    }
    return -1;
  }
  void set_next(int state, unsigned char c, int to) {
    for (auto& [byte, target] : states_[state].next) {
      if (byte == c) {
        target = to;
        return;
      }
    }
    states_[state].next.emplace_back(c, to);
  }
  int clone(int p, unsigned char c, int q) {
    const int copy = static_cast<int>(states_.size());
    State cloned = states_[q];
    cloned.length = states_[p].length + 1;
    states_.push_back(std::move(cloned));
    while (p >= 0 && next(p, c) == q) {
      set_next(p, c, copy);
      p = states_[p].link;
    }
    states_[q].link = copy;
    return copy;
  }
  int extend(int last, unsigned char c) {
    if (const int q = next(last, c); q >= 0) {
      if (states_[last].length + 1 == states_[q].length) return q;
      return clone(last, c, q);
    }
    const int cur = static_cast<int>(states_.size());
    states_.push_back({states_[last].length + 1, 0, std::nullopt, std::nullopt, {}});
    int p = last;
    while (p >= 0 && next(p, c) < 0) {
      set_next(p, c, cur);
      p = states_[p].link;
    }
    if (p >= 0) {
      const int q = next(p, c);
      states_[cur].link = states_[p].length + 1 == states_[q].length ? q : clone(p, c, q);
    }
    return cur;
  }

  std::vector<State> states_;
  std::optional<std::int64_t> any_node_;
  bool two_nodes_ = false;
};

// Sets the name-containment flag of each row from its file's nodes.
support::Status mark_same_file_names(sql_index::Connection& connection, std::vector<UnusedExportRow*>& rows) {
  std::map<std::int64_t, std::vector<UnusedExportRow*>> by_file;
  for (UnusedExportRow* row : rows) by_file[row->file_id].push_back(row);
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT node_id, display_name FROM nodes WHERE file_id = ?1)sql"));
  for (auto& [file_id, file_rows] : by_file) {
    std::vector<std::pair<std::int64_t, std::string>> nodes;
    QUOR_TRY_STATUS(read.bind_all(file_id));
    while (true) {
      QUOR_TRY(bool more, read.step());
      if (!more) break;
      QUOR_TRY(std::int64_t node_id, query::columns::required_integer(read, 0));
      QUOR_TRY(std::string name, query::columns::required_text(read, 1));
      nodes.emplace_back(node_id, std::move(name));
    }
    QUOR_TRY_STATUS(read.reset());
    const SiblingNames names(nodes);
    for (UnusedExportRow* row : file_rows) {
      row->has_same_file_symbol_name_containing_export_name = names.other_contains(row->node_id, row->export_name);
    }
  }
  return {};
}

support::Result<bool> boolean_column(const sql_index::Statement& row, int column) {
  QUOR_TRY(std::int64_t value, query::columns::required_integer(row, column));
  return value != 0;
}

support::Result<std::vector<UnusedExportRow>> read_unused_exports(sql_index::Connection& connection) {
  std::vector<UnusedExportRow> rows;
  QUOR_TRY(sql_index::Statement read, connection.prepare(kUnusedExportsSql));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    UnusedExportRow row;
    QUOR_TRY(row.export_id, query::columns::required_integer(read, 0));
    QUOR_TRY(row.file_id, query::columns::required_integer(read, 1));
    QUOR_TRY(row.node_id, query::columns::required_integer(read, 2));
    QUOR_TRY(row.export_name, query::columns::required_text(read, 3));
    QUOR_TRY(row.export_kind, query::columns::required_text(read, 4));
    QUOR_TRY(row.path, query::columns::required_text(read, 5));
    QUOR_TRY(row.language, query::columns::optional_text(read, 6));
    QUOR_TRY(row.source_line, query::columns::required_integer(read, 7));
    QUOR_TRY(row.has_same_file_call, boolean_column(read, 8));
    QUOR_TRY(row.import_ref_count, query::columns::required_integer(read, 9));
    QUOR_TRY(row.has_other_file_edge, boolean_column(read, 10));
    rows.push_back(std::move(row));
  }
  return rows;
}


// The folders of the package manifests, lower-cased ("" for the top one).
support::Result<std::set<std::string>> read_package_roots(sql_index::Connection& connection) {
  std::set<std::string> package_roots;
  QUOR_TRY(std::vector<std::string> manifests, read_text_column(connection, kPackageManifestsSql));
  for (const std::string& path : manifests) {
    std::string lower = support::ascii_lower(path);
    constexpr std::string_view kManifest = "/package.json";
    package_roots.insert(lower.ends_with(kManifest) ? lower.substr(0, lower.size() - kManifest.size())
                                                     : std::string());
  }
  return package_roots;
}

// A file that imports another's module object, and the name it binds
// the object to (empty where it binds none).
struct ModuleImporter {
  std::string path;
  std::string local;
  std::string specifier;  // as the importer writes it; empty where unknown
};

// The files that import each file's module object.
support::Result<std::unordered_map<std::int64_t, std::vector<ModuleImporter>>> read_module_importers(
    sql_index::Connection& connection) {
  std::unordered_map<std::int64_t, std::vector<ModuleImporter>> module_importers;
  {
    QUOR_TRY(sql_index::Statement read, connection.prepare(kModuleObjectImportersSql));
    while (true) {
      QUOR_TRY(bool more, read.step());
      if (!more) break;
      QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
      QUOR_TRY(std::string path, query::columns::required_text(read, 1));
      QUOR_TRY(std::string local, query::columns::required_text(read, 2));
      QUOR_TRY(std::string specifier, query::columns::required_text(read, 3));
      if (local == "*module_object*") local.clear();
      module_importers[file_id].push_back({std::move(path), std::move(local), std::move(specifier)});
    }
  }
  // `from pkg import mod` takes the module object of pkg/mod.py as well.
  QUOR_TRY(auto submodules, python_submodule_imports(connection));
  QUOR_TRY(sql_index::Statement path, connection.prepare(R"sql(SELECT path FROM files WHERE file_id = ?1)sql"));
  for (const auto& [importer, submodule] : submodules) {
    QUOR_TRY_STATUS(path.bind_all(importer));
    QUOR_TRY(bool more, path.step());
    if (more) {
      QUOR_TRY(std::string importer_path, query::columns::required_text(path, 0));
      module_importers[submodule].push_back({std::move(importer_path), std::string(), std::string()});
    }
    QUOR_TRY_STATUS(path.reset());
  }
  return module_importers;
}

// Go files of one directory form one package and share their names.
support::Result<std::unordered_map<std::string, std::vector<std::string>>> read_go_files_by_dir(
    sql_index::Connection& connection) {
  std::unordered_map<std::string, std::vector<std::string>> go_files_by_dir;
  QUOR_TRY(std::vector<std::string> paths,
           read_text_column(connection, R"sql(SELECT path FROM files WHERE path LIKE '%.go')sql"));
  for (std::string& path : paths) {
    std::string folder(support::path_folder(path));
    go_files_by_dir[std::move(folder)].push_back(std::move(path));
  }
  return go_files_by_dir;
}

// The name an importer reads a Go package by: the alias written before the
// import path, else the package's own name, else the path's last part.
std::string go_import_local_name(std::string_view text, std::string_view import_path, std::string_view package) {
  const std::string quoted = "\"" + std::string(import_path) + "\"";
  const std::size_t at = text.find(quoted);
  if (at != std::string_view::npos) {
    const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    std::string_view before = text.substr(line_start, at - line_start);
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
    std::size_t n = before.size();
    while (n > 0 && (is_identifier_byte(before[n - 1]) || before[n - 1] == '.')) --n;
    const std::string_view alias = before.substr(n);
    if (!alias.empty() && alias != "import" && alias != "_") return std::string(alias);
  }
  if (!package.empty()) return std::string(package);
  const std::size_t slash = import_path.rfind('/');
  return std::string(slash == std::string_view::npos ? import_path : import_path.substr(slash + 1));
}

// Go files importing a package of another folder, by the package's folder.
support::Result<std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>> read_go_importers(
    sql_index::Connection& connection) {
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> importers;
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT DISTINCT importer.path, refs.module_specifier, target.path
FROM import_refs refs
JOIN files importer ON importer.file_id = refs.file_id
JOIN files target ON target.file_id = refs.resolved_file_id
WHERE importer.path LIKE '%.go' AND target.path LIKE '%.go' ORDER BY importer.path, target.path)sql"));
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::string importer, query::columns::required_text(read, 0));
    QUOR_TRY(std::string specifier, query::columns::required_text(read, 1));
    QUOR_TRY(std::string target, query::columns::required_text(read, 2));
    std::string folder(support::path_folder(target));
    if (folder == support::path_folder(importer) || !seen.emplace(folder, importer, specifier).second) continue;
    importers[std::move(folder)].emplace_back(std::move(importer), std::move(specifier));
  }
  return importers;
}

// Marks each (file, name) as imported; "*" for every name of the file.
support::Status mark_used_names(sql_index::Connection& connection,
                                const std::vector<std::pair<std::int64_t, std::string>>& names) {
  if (names.empty()) return {};
  QUOR_TRY(sql_index::Statement mark, connection.prepare(
                                          R"sql(INSERT OR IGNORE INTO quor_used_export_names(file_id, imported_name) VALUES (?1, ?2))sql"));
  for (const auto& [file_id, name] : names) {
    QUOR_TRY_STATUS(mark.bind_all(file_id, name));
    QUOR_TRY_STATUS(mark.run());
    QUOR_TRY_STATUS(mark.reset());
  }
  return {};
}

// One counting import of a Rust file, resolved or not.
struct RustImport {
  std::string importer;
  std::string specifier;
  std::optional<std::string> imported;
  std::optional<std::string> bound;
  std::optional<std::int64_t> target_id;
  std::string target;  // empty when unresolved
};

// The Rust files' counting imports, by importer.
support::Result<std::vector<RustImport>> read_rust_imports(sql_index::Connection& connection) {
  std::vector<RustImport> imports;
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT importer.path, refs.module_specifier, refs.imported_name,
       refs.local_name, refs.resolved_file_id, target.path
FROM quor_cleanup_blocking_import_refs refs JOIN files importer ON importer.file_id = refs.file_id
LEFT JOIN files target ON target.file_id = refs.resolved_file_id
WHERE importer.path LIKE '%.rs'
ORDER BY importer.path)sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    RustImport use;
    QUOR_TRY(use.importer, query::columns::required_text(read, 0));
    QUOR_TRY(use.specifier, query::columns::required_text(read, 1));
    QUOR_TRY(use.imported, query::columns::optional_text(read, 2));
    QUOR_TRY(use.bound, query::columns::optional_text(read, 3));
    QUOR_TRY(std::optional<std::string> target, query::columns::optional_text(read, 5));
    if (target) {
      QUOR_TRY(use.target_id, query::columns::required_integer(read, 4));
      use.target = std::move(*target);
    }
    imports.push_back(std::move(use));
  }
  return imports;
}

// The name a Rust `use` path brings in: its last segment, before any
// `as` rename ("crate::err::RecvError as E" -> "RecvError").
std::string rust_used_name(std::string_view path) {
  if (const std::size_t as = path.find(" as "); as != std::string_view::npos) path = path.substr(0, as);
  while (!path.empty() && (path.back() == ' ' || path.back() == ';')) path.remove_suffix(1);
  const std::size_t colons = path.rfind("::");
  if (colons != std::string_view::npos) path = path.substr(colons + 2);
  if (path.empty() || path == "self" || path == "*") return {};
  for (char c : path) {
    if (!is_identifier_byte(c)) return {};
  }
  return std::string(path);
}

// The name of the Rust module a file holds: its stem, or its folder's name
// for mod.rs, lib.rs and main.rs.
std::string_view rust_module_name(std::string_view path) {
  const std::string_view name = support::path_file_name(path);
  if (name == "mod.rs" || name == "lib.rs" || name == "main.rs") return support::path_file_name(support::path_folder(path));
  return name.substr(0, name.size() - std::min<std::size_t>(name.size(), 3));
}

// What a Rust glob `use a::b::*` resolved to `target` brings in: every name
// of the module file ("*": `pub use self::x::*` re-exports x whole), or,
// where b is an item of that file (`use crate::dfa::Result::*` takes an
// enum's variants), b alone. None for a use that is not a glob.
std::optional<std::string> rust_glob_name(std::string_view path, std::string_view target) {
  while (!path.empty() && (path.back() == ' ' || path.back() == ';')) path.remove_suffix(1);
  if (!path.ends_with("::*")) return std::nullopt;
  path.remove_suffix(3);
  const std::size_t colons = path.rfind("::");
  const std::string_view last = colons == std::string_view::npos ? path : path.substr(colons + 2);
  if (last == "self" || last == "super" || last == "crate" || last == rust_module_name(target)) return "*";
  for (char c : last) {
    if (!is_identifier_byte(c)) return std::string();
  }
  return std::string(last);
}

// The name a Rust `use` or `mod` that brings in a module file binds it by
// (`use crate::dfa;`, `use crate::dfa as d;`, `mod dfa;`); none when the
// path names an item of the file rather than the module.
std::string rust_module_binding(std::string_view path, std::string_view target) {
  std::string_view alias;
  if (const std::size_t as = path.find(" as "); as != std::string_view::npos) {
    alias = path.substr(as + 4);
    path = path.substr(0, as);
  }
  while (!path.empty() && (path.back() == ' ' || path.back() == ';')) path.remove_suffix(1);
  while (!alias.empty() && (alias.back() == ' ' || alias.back() == ';')) alias.remove_suffix(1);
  const std::size_t colons = path.rfind("::");
  const std::string_view last = colons == std::string_view::npos ? path : path.substr(colons + 2);
  if (last.empty() || last != rust_module_name(target)) return {};
  const std::string_view local = alias.empty() ? last : alias;
  for (char c : local) {
    if (!is_identifier_byte(c)) return {};
  }
  return std::string(local);
}

// The names a Rust file reads off a module it binds as `local`
// (`dfa::Fsm::forward(..)` reads Fsm).
std::set<std::string> rust_names_through(std::string_view text, std::string_view local) {
  std::set<std::string> names;
  for (std::size_t at = text.find(local); at != std::string_view::npos; at = text.find(local, at + 1)) {
    if (at > 0 && is_identifier_byte(text[at - 1])) continue;
    std::size_t end = at + local.size();
    if (text.substr(end, 2) != "::") continue;
    end += 2;
    std::size_t stop = end;
    while (stop < text.size() && is_identifier_byte(text[stop])) ++stop;
    if (stop > end) names.emplace(text.substr(end, stop - end));
  }
  return names;
}

// A Rust `use sub::Name` through a module the file declares (`mod mpsc;`
// then `pub use mpsc::PollSender;`), which the graph leaves unresolved:
// the file of the longest run of module segments and the name it imports.
std::optional<std::pair<std::int64_t, std::string>> rust_submodule_use(
    std::string_view importer, std::string_view specifier, const std::map<std::string, std::int64_t, std::less<>>& rust_files) {
  if (const std::size_t as = specifier.find(" as "); as != std::string_view::npos) specifier = specifier.substr(0, as);
  while (!specifier.empty() && (specifier.back() == ' ' || specifier.back() == ';')) specifier.remove_suffix(1);
  std::vector<std::string_view> segments;
  for (std::size_t at = 0;;) {
    const std::size_t colons = specifier.find("::", at);
    segments.push_back(specifier.substr(at, colons == std::string_view::npos ? std::string_view::npos : colons - at));
    if (colons == std::string_view::npos) break;
    at = colons + 2;
  }
  if (segments.size() < 2) return std::nullopt;
  for (std::string_view segment : segments) {
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), is_identifier_byte)) return std::nullopt;
  }
  const std::string_view head = segments.front();
  if (head == "crate" || head == "self" || head == "super") return std::nullopt;
  const std::string folder = index_build::rust_module_dir(importer);
  for (std::size_t keep = segments.size() - 1; keep >= 1; --keep) {
    std::string rel = folder;
    for (std::size_t i = 0; i < keep; ++i) {
      if (!rel.empty()) rel += '/';
      rel += segments[i];
    }
    for (const std::string& file : {rel + ".rs", rel + "/mod.rs"}) {
      if (auto it = rust_files.find(file); it != rust_files.end()) {
        return std::make_pair(it->second, std::string(segments.back()));
      }
    }
  }
  return std::nullopt;
}

// Rust functions of an `impl` block: a method is reached through its type,
// never imported, so it exports nothing itself.
support::Result<std::set<std::int64_t>> read_rust_method_nodes(sql_index::Connection& connection) {
  std::set<std::int64_t> nodes;
  QUOR_TRY(sql_index::Statement read, connection.prepare(R"sql(SELECT s.node_id FROM export_symbols e
JOIN symbols s ON s.node_id = e.node_id JOIN files f ON f.file_id = e.file_id
WHERE s.impl_type IS NOT NULL AND s.impl_type != '' AND f.path LIKE '%.rs')sql"));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::int64_t node_id, query::columns::required_integer(read, 0));
    nodes.insert(node_id);
  }
  return nodes;
}

// The uses that the stored graph misses, read off the repository's files.
// Without a repository root only the stored facts count.
struct TextualUses {
  std::optional<std::string> root;
  std::unordered_map<std::int64_t, std::vector<ModuleImporter>> module_importers;
  std::unordered_map<std::string, std::vector<std::string>> go_files_by_dir;
  // Each repository file is read once, whichever rule asks for it first.
  std::unordered_map<std::string, std::optional<std::string>> texts;

  // The names each importer reads through each local name, scanned once.
  std::unordered_map<std::string, std::unordered_set<std::string>> read_through;

  bool reads(const std::string& importer, const std::string& local, const std::string& name) {
    const std::string key = importer + '\n' + local;
    auto it = read_through.find(key);
    if (it == read_through.end()) {
      const std::optional<std::string>& text = text_of(importer);
      it = read_through.emplace(key, text ? names_read_through(*text, local) : std::unordered_set<std::string>()).first;
    }
    return it->second.contains(name);
  }

  const std::optional<std::string>& text_of(const std::string& path) {
    auto text = texts.find(path);
    if (text == texts.end()) text = texts.emplace(path, read_repository_file(*root, path)).first;
    return text->second;
  }

  // Python has no export keyword: a module-level name is public by
  // default, and it is used when its own module uses it or another file
  // reaches it.
  bool python_used(const UnusedExportRow& row) {
    if (row.has_same_file_call || row.has_other_file_edge) return true;
    if (!root) return false;
    const std::optional<std::string>& text = text_of(row.path);
    if (text && (python_module_uses_name(*text, row.export_name, row.source_line) ||
                 python_framework_function(*text, row.export_name, row.source_line))) {
      return true;
    }
    return python_member_read(row) || python_chain_read(row);
  }

  // Whether each importer hands on the module object, scanned once.
  std::unordered_map<std::string, bool> handed_on;
  bool passes(const ModuleImporter& importer, const std::string& text) {
    const std::string key = importer.path + '\n' + importer.local;
    auto it = handed_on.find(key);
    if (it == handed_on.end()) it = handed_on.emplace(key, passes_module_object(text, importer.local)).first;
    return it->second;
  }

  // Whether each unbound require hands the module object on, scanned once.
  // One assigned to a member (`exports.helpers = require(..)`) is handed on
  // as that property.
  std::unordered_map<std::string, bool> handed_on_unbound;
  bool hands_on(const ModuleImporter& importer, const std::string& text) {
    if (importer.local.find('.') != std::string::npos) return true;
    if (!importer.local.empty()) return false;
    const std::string key = importer.path + '\n' + importer.specifier;
    auto it = handed_on_unbound.find(key);
    if (it == handed_on_unbound.end()) {
      it = handed_on_unbound.emplace(key, hands_on_required_module(text, importer.specifier)).first;
    }
    return it->second;
  }

  // An importer that exports the whole module again (`module.exports =
  // require(...)`, `module.exports = { formats }`) or hands the object on
  // passes every name on: their uses are its own.
  bool used_through_module_object(const UnusedExportRow& row) {
    auto it = module_importers.find(row.file_id);
    if (it == module_importers.end()) return false;
    if (!root || row.export_name == "default") return true;
    for (const ModuleImporter& importer : it->second) {
      const std::optional<std::string>& text = text_of(importer.path);
      if (!text || mentions_identifier(*text, row.export_name) || reexports_module_object(*text) ||
          passes(importer, *text) || hands_on(importer, *text))
        return true;
    }
    return false;
  }

  // Python modules another file binds by import, by module name: the
  // importer and the name it reads the module by.
  std::vector<std::string> python_paths;
  std::optional<std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>> python_importers;

  // The chains Python files read (`nx.classes.filters.hide_edges`), as
  // "module\nname" keys, with the top packages those files import.
  std::optional<std::unordered_map<std::string, std::set<std::string>>> python_chains;
  std::set<std::string, std::less<>> python_package_folders;

  // `import networkx as nx` then `nx.classes.filters.hide_edges`: the name
  // is read off its module through the package's attributes, in a file that
  // imports the module's top package.
  bool python_chain_read(const UnusedExportRow& row) {
    if (!root) return false;
    if (!python_chains) {
      python_chains.emplace();
      for (const std::string& path : python_paths) {
        if (support::path_file_name(path) == "__init__.py") python_package_folders.emplace(support::path_folder(path));
      }
      for (const std::string& path : python_paths) {
        const std::optional<std::string>& text = text_of(path);
        if (!text) continue;
        const auto reads = python_dotted_reads(*text);
        if (reads.empty()) continue;
        std::set<std::string> tops = python_imported_top_packages(*text);
        for (const auto& [module, name] : reads) {
          auto& into = (*python_chains)[module + '\n' + name];
          into.insert(tops.begin(), tops.end());
        }
      }
    }
    std::string_view module = support::path_file_name(row.path);
    if (!module.ends_with(".py")) return false;
    module.remove_suffix(3);
    if (module == "__init__") module = support::path_file_name(support::path_folder(row.path));
    auto it = python_chains->find(std::string(module) + '\n' + row.export_name);
    if (it == python_chains->end()) return false;
    // The top package: the highest folder above the module with an __init__.py.
    std::string_view top = support::path_folder(row.path);
    if (!python_package_folders.contains(top)) return false;
    while (!top.empty() && python_package_folders.contains(support::path_folder(top))) top = support::path_folder(top);
    return it->second.contains(std::string(support::path_file_name(top)));
  }

  // `from pkg import mod` (or `import pkg.mod as m`) then `mod.Name`: the
  // name is read off the module object, which no resolved edge shows.
  bool python_member_read(const UnusedExportRow& row) {
    if (!root) return false;
    if (!python_importers) {
      python_importers.emplace();
      for (const std::string& path : python_paths) {
        const std::optional<std::string>& text = text_of(path);
        if (!text) continue;
        for (PythonModuleBinding& binding : python_module_bindings(*text)) {
          (*python_importers)[binding.module].emplace_back(path, std::move(binding.local));
        }
      }
    }
    const std::size_t slash = row.path.rfind('/');
    std::string module = row.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!module.ends_with(".py")) return false;
    module.resize(module.size() - 3);
    auto it = python_importers->find(module);
    if (it == python_importers->end()) return false;
    for (const auto& [importer, local] : it->second) {
      if (importer == row.path) continue;
      if (reads(importer, local, row.export_name)) return true;
    }
    return false;
  }

  // The Go files that import each folder's package: (importer, import path).
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> go_importers;
  // The name each importer reads an import path by, per package name.
  std::unordered_map<std::string, std::string> go_locals;

  // `pkg.Name` in a file that imports the package (under its package name,
  // an alias, or `.` for the bare name).
  bool go_qualified_use(const UnusedExportRow& row) {
    auto it = go_importers.find(std::string(support::path_folder(row.path)));
    if (it == go_importers.end()) return false;
    const std::optional<std::string>& own = text_of(row.path);
    const std::string package = own ? std::string(go_package_clause(*own)) : std::string();
    for (const auto& [importer, import_path] : it->second) {
      const std::optional<std::string>& text = text_of(importer);
      if (!text) continue;
      const std::string key = importer + '\n' + import_path + '\n' + package;
      auto local_it = go_locals.find(key);
      if (local_it == go_locals.end()) {
        local_it = go_locals.emplace(key, go_import_local_name(*text, import_path, package)).first;
      }
      const std::string& local = local_it->second;
      if (local == ".") {
        if (mentions_package_name(*text, row.export_name)) return true;
      } else if (reads(importer, local, row.export_name)) {
        return true;
      }
    }
    return false;
  }

  bool used_in_go_package(const UnusedExportRow& row) {
    if (row.has_other_file_edge) return true;
    if (!root) return false;
    // mage runs the exported functions of a magefile as its targets.
    if (const std::optional<std::string>& own = text_of(row.path); own && go_magefile(*own)) return true;
    if (go_qualified_use(row)) return true;
    auto it = go_files_by_dir.find(std::string(support::path_folder(row.path)));
    if (it == go_files_by_dir.end()) return false;
    for (const std::string& sibling : it->second) {
      if (sibling == row.path) continue;
      const std::optional<std::string>& text = text_of(sibling);
      if (text && mentions_package_name(*text, row.export_name)) return true;
    }
    return false;
  }
};

// A Rust `use a::b::Name` resolves to the file of b and names Name only in
// its path: the name counts as imported from that file, as do the names a
// glob use brings in, a `use` through a module the file declares, and,
// where the file is read, the names read off a module it binds (`use
// crate::dfa;` then `dfa::Fsm`).
support::Status mark_rust_use_paths(sql_index::Connection& connection, const std::vector<RustImport>& imports,
                                    TextualUses& uses) {
  std::vector<std::pair<std::int64_t, std::string>> names;
  for (const RustImport& use : imports) {
    if (!use.target_id) continue;
    std::optional<std::string> glob;
    if (!use.imported) {
      glob = rust_glob_name(use.specifier, use.target);
      std::string name = glob ? std::move(*glob) : rust_used_name(use.specifier);
      if (!name.empty()) names.emplace_back(*use.target_id, std::move(name));
    }
    if (glob || !uses.root || use.importer == use.target) continue;
    // `use crate::engine as eng;` binds the module as eng.
    const std::string local = !use.imported ? rust_module_binding(use.specifier, use.target)
                              : *use.imported == rust_module_name(use.target) && use.bound ? *use.bound
                                                                                           : std::string();
    if (local.empty()) continue;
    const std::optional<std::string>& importer_text = uses.text_of(use.importer);
    if (!importer_text) continue;
    for (const std::string& read_name : rust_names_through(*importer_text, local)) {
      names.emplace_back(*use.target_id, read_name);
    }
  }
  std::map<std::string, std::int64_t, std::less<>> rust_files;
  QUOR_TRY(sql_index::Statement files, connection.prepare(R"sql(SELECT file_id, path FROM files WHERE path LIKE '%.rs')sql"));
  while (true) {
    QUOR_TRY(bool more, files.step());
    if (!more) break;
    QUOR_TRY(std::int64_t file_id, query::columns::required_integer(files, 0));
    QUOR_TRY(std::string path, query::columns::required_text(files, 1));
    rust_files.emplace(std::move(path), file_id);
  }
  for (const RustImport& use : imports) {
    if (use.target_id || use.imported) continue;
    if (auto through = rust_submodule_use(use.importer, use.specifier, rust_files)) names.push_back(std::move(*through));
  }
  return mark_used_names(connection, names);
}

// `from m import *` takes only the names of m's `__all__` when m lists
// them: the wildcard use of such a module becomes a use of each listed name.
support::Status narrow_python_wildcards(sql_index::Connection& connection, const std::optional<std::string>& root) {
  if (!root) return {};
  QUOR_TRY(const auto modules, read_file_paths(connection, R"sql(SELECT f.file_id, f.path FROM files f
WHERE f.path LIKE '%.py'
  AND EXISTS (SELECT 1 FROM quor_used_export_names u WHERE u.file_id = f.file_id AND u.imported_name = '*')
  AND NOT EXISTS (SELECT 1 FROM quor_cleanup_blocking_import_refs r
                  WHERE r.resolved_file_id = f.file_id AND r.imported_name = '*' AND COALESCE(r.local_name, '') != '*'))sql"));
  QUOR_TRY(sql_index::Statement drop, connection.prepare(
                                          R"sql(DELETE FROM quor_used_export_names WHERE file_id = ?1 AND imported_name = '*')sql"));
  std::vector<std::pair<std::int64_t, std::string>> names;
  for (const auto& [file_id, path] : modules) {
    const std::optional<std::string> text = read_repository_file(*root, path);
    if (!text || text->find("__all__") == std::string::npos) continue;
    std::optional<std::vector<std::string>> listed = python_all_names(*text);
    if (!listed) continue;
    QUOR_TRY_STATUS(drop.bind_all(file_id));
    QUOR_TRY_STATUS(drop.run());
    QUOR_TRY_STATUS(drop.reset());
    for (std::string& name : *listed) names.emplace_back(file_id, std::move(name));
  }
  return mark_used_names(connection, names);
}

// The function a Python packaging entry point calls is used.
support::Status mark_python_entry_points(sql_index::Connection& connection, const std::optional<std::string>& root) {
  QUOR_TRY(const std::vector<PythonEntryPoint> entry_points, python_entry_points(connection, root));
  std::vector<std::pair<std::int64_t, std::string>> names;
  for (const PythonEntryPoint& entry : entry_points) names.emplace_back(entry.file_id, entry.name);
  return mark_used_names(connection, names);
}

bool is_rust_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a Rust file declares `pub mod name;`: the module is part of its
// parent's public items (`pub(crate) mod` and a plain `mod` are not).
bool declares_pub_mod(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find("mod"); at != std::string_view::npos; at = text.find("mod", at + 3)) {
    if (at > 0 && is_identifier_byte(text[at - 1])) continue;
    std::size_t end = at + 3;
    if (end >= text.size() || !is_rust_space(text[end])) continue;
    while (end < text.size() && is_rust_space(text[end])) ++end;
    if (text.substr(end, name.size()) != name) continue;
    end += name.size();
    if (end < text.size() && is_identifier_byte(text[end])) continue;
    while (end < text.size() && is_rust_space(text[end])) ++end;
    if (end >= text.size() || text[end] != ';') continue;
    std::size_t before = at;
    while (before > 0 && is_rust_space(text[before - 1])) --before;
    if (before == at || before < 3 || text.substr(before - 3, 3) != "pub") continue;
    if (before > 3 && is_identifier_byte(text[before - 4])) continue;
    return true;
  }
  return false;
}

// A library crate's API, as rustc sees it: the public items of src/lib.rs
// and of every module reached from it through `pub mod` declarations. Such
// an item is exported to the crate's users, so none of those modules' names
// is an unused export; a private module's unused `pub fn` still is.
support::Status mark_rust_public_modules(sql_index::Connection& connection, const std::vector<RustImport>& imports,
                                         TextualUses& uses) {
  if (!uses.root) return {};
  // The module files each Rust file declares by `mod name;`.
  std::map<std::string, std::vector<const RustImport*>, std::less<>> children;
  for (const RustImport& use : imports) {
    if (!use.target_id || use.imported || use.importer == use.target || !use.target.ends_with(".rs") ||
        use.specifier.empty() || !std::all_of(use.specifier.begin(), use.specifier.end(), is_identifier_byte)) {
      continue;
    }
    children[use.importer].push_back(&use);
  }
  std::vector<std::string> pending;
  std::set<std::string, std::less<>> seen;
  for (const auto& [path, declared] : children) {
    if (support::path_file_name(path) == "lib.rs" && seen.insert(path).second) pending.push_back(path);
  }
  std::vector<std::pair<std::int64_t, std::string>> public_files;
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    auto it = children.find(path);
    if (it == children.end()) continue;
    const std::optional<std::string>& text = uses.text_of(path);
    if (!text) continue;
    for (const RustImport* child : it->second) {
      if (seen.contains(child->target) || !declares_pub_mod(*text, child->specifier)) continue;
      seen.insert(child->target);
      public_files.emplace_back(*child->target_id, "*");
      pending.push_back(child->target);
    }
  }
  return mark_used_names(connection, public_files);
}

support::Status insert_candidate(sql_index::Statement& insert, const UnusedExportRow& row, const FileFacts& facts,
                                 const Value& steps, std::string_view source_epoch_hash,
                                 std::string_view scope_policy_hash, std::int64_t created_at_ms) {
  const auto& classification = facts.classification;
  std::optional<std::string_view> language;
  if (row.language) language = *row.language;
  const CleanupConfidenceCalibration calibration = source_cleanup_calibration("unused_export", language);

  std::vector<std::string> reasons = {"export_symbol_indexed", "no_import_ref_resolved_to_export",
                                      "candidate_only_negative_evidence",
                                      "cleanup_confidence_calibrated_per_language",
                                      std::string(calibration.reason_code)};
  reasons.insert(reasons.end(), classification.reason_codes.begin(), classification.reason_codes.end());

  Value evidence = Value::object();
  evidence.set("absenceClaims",
               cleanup_negative_evidence::unused_export_absence_claims(row.import_ref_count, row.has_same_file_call));
  evidence.set("candidateOnly", Value(true));
  evidence.set("confidenceCalibration", calibration.evidence("unused_export"));
  evidence.set("destructiveActionAllowed", Value(false));
  evidence.set("exportKind", Value(row.export_kind));
  evidence.set("exportName", Value(row.export_name));
  evidence.set("language", Value(row.language));
  evidence.set("path", Value(row.path));
  evidence.set("pathRole", facts.path_role);
  evidence.set("sameFileSymbolNameContainsExportName", Value(row.has_same_file_symbol_name_containing_export_name));
  evidence.set("sourceLine", Value(row.source_line));
  evidence.set("suggestedVerification", steps);
  evidence.set("verificationRequired", Value(true));
  evidence.set("verificationSteps", steps);

  QUOR_TRY_STATUS(insert.bind_all("dead_code_candidate:unused_export:" + std::to_string(row.export_id),
                                  "unused_export", row.file_id, row.node_id, calibration.confidence,
                                  calibration.severity, json_string(reasons), json_string(evidence),
                                  "verification_required", source_epoch_hash, scope_policy_hash, created_at_ms));
  QUOR_TRY_STATUS(insert.run());
  return insert.reset();
}

}  // namespace

support::Status insert_unused_export_candidates(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                                std::string_view scope_policy_hash, std::int64_t created_at_ms) {
  QUOR_TRY_STATUS(connection.exec(kBlockingRefsSql));
  QUOR_TRY_STATUS(narrow_python_wildcards(connection, repository_root(connection, source_epoch_hash)));
  TextualUses uses;
  uses.root = repository_root(connection, source_epoch_hash);
  QUOR_TRY(const std::vector<RustImport> rust_imports, read_rust_imports(connection));
  QUOR_TRY_STATUS(mark_rust_use_paths(connection, rust_imports, uses));
  QUOR_TRY_STATUS(mark_rust_public_modules(connection, rust_imports, uses));
  QUOR_TRY_STATUS(mark_python_entry_points(connection, uses.root));
  {
    QUOR_TRY(const PythonComputedImportLinks computed, python_computed_import_links(connection, uses.root));
    QUOR_TRY_STATUS(mark_used_names(connection, computed.used_names));
  }
  {
    QUOR_TRY(const EntryScriptImports scripts, unindexed_entry_script_imports(connection, uses.root));
    QUOR_TRY_STATUS(mark_used_names(connection, scripts.used_names));
  }
  {
    // A module loaded by a path resolved at run time is loaded whole.
    QUOR_TRY(const auto loads, runtime_path_loads(connection, source_epoch_hash, uses.root));
    std::vector<std::pair<std::int64_t, std::string>> loaded;
    for (const auto& load : loads) loaded.emplace_back(load.second, "*");
    QUOR_TRY_STATUS(mark_used_names(connection, loaded));
  }
  QUOR_TRY(std::vector<UnusedExportRow> rows, read_unused_exports(connection));
  QUOR_TRY(std::vector<std::string> targets, read_text_column(connection, kManifestTargetsSql));
  QUOR_TRY(std::set<std::string> package_roots, read_package_roots(connection));
  QUOR_TRY(const std::set<std::int64_t> patterned, manifest_pattern_file_ids(connection, uses.root));
  Value steps = Value::array();
  for (const char* step :
       {"run typecheck", "search dynamic imports and re-exports", "run relevant tests before any removal"}) {
    steps.push(Value(step));
  }
  QUOR_TRY(uses.module_importers, read_module_importers(connection));
  QUOR_TRY(uses.go_files_by_dir, read_go_files_by_dir(connection));
  QUOR_TRY(uses.python_paths, read_text_column(connection, R"sql(SELECT path FROM files WHERE path LIKE '%.py' ORDER BY path)sql"));
  QUOR_TRY(uses.go_importers, read_go_importers(connection));

  QUOR_TRY(const std::set<std::int64_t> rust_methods, read_rust_method_nodes(connection));

  std::unordered_map<std::int64_t, FileFacts> files;
  std::vector<UnusedExportRow*> kept;
  std::vector<const FileFacts*> kept_facts;
  for (UnusedExportRow& row : rows) {
    auto it = files.find(row.file_id);
    if (it == files.end()) it = files.emplace(row.file_id, file_facts(row, targets, package_roots)).first;
    const FileFacts& facts = it->second;
    if (facts.skipped || rust_methods.contains(row.node_id) || patterned.contains(row.file_id)) continue;
    if (row.has_same_file_call && row.import_ref_count == 0 && facts.in_scripts) continue;
    if (uses.used_through_module_object(row)) continue;
    if (facts.python && uses.python_used(row)) continue;
    if (facts.go && uses.used_in_go_package(row)) continue;
    // A Rust path reaches an item without any `use` (`crate::util::helper()`).
    if (facts.rust && row.has_other_file_edge) continue;
    kept.push_back(&row);
    kept_facts.push_back(&facts);
  }
  QUOR_TRY_STATUS(mark_same_file_names(connection, kept));
  QUOR_TRY(sql_index::Statement insert, connection.prepare(kInsertCandidateSql));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    QUOR_TRY_STATUS(insert_candidate(insert, *kept[i], *kept_facts[i], steps, source_epoch_hash, scope_policy_hash,
                                     created_at_ms));
  }
  return {};
}

}  // namespace dead_code::cleanup
