// Patch one file. On an existing index the file is parsed while the
// database work that does not need the parse goes on beside it; then, in
// one write transaction, its rows are deleted and written again
// through the build's own writers against a projection context loaded from
// the stored graph, so the new rows resolve exactly as a build's would.
//
// With foreign keys on, deleting the file's nodes would cascade into rows
// of other files (their edges into the file, their import resolutions to
// it) and into the file's residency and activity history, and would search
// every referring table once per node. The transaction therefore runs with
// foreign keys off: the file's own rows are deleted explicitly, the rows of
// other files and the history stay in place (node and file ids come from
// stable keys, so an unchanged definition gets its old id back), and only
// references to nodes that did not come back are dropped afterwards.
// Whatever is dropped that way, and any change of the file's definitions as
// other files' calls read them (name, kind, enclosing name, head), counts as
// a change of the public symbol surface: the patch
// then says "partial" and the summary "stale". Otherwise the patched graph
// equals a fresh build's.
//
// Ranks are renumbered only for the partitions whose edges changed and only
// when the index keeps ranks; symbol terms are written only when the index
// keeps them, and deleted by key.
#include "index_build/patch.h"
#include "index_build/patch_sequence.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "graph/candidate_scan.h"
#include "graph/parser_tree_sitter.h"
#include "graph/utilities.h"
#include "index_build/artifact_metadata.h"
#include "index_build/crash_safety.h"
#include "index_build/edge_ranks.h"
#include "index_build/edge_writer.h"
#include "index_build/files_nodes_writer.h"
#include "index_build/freshness.h"
#include "index_build/parse_phase.h"
#include "index_build/pipeline.h"
#include "index_build/reference_resolution.h"
#include "index_build/source_epoch.h"
#include "index_build/stable_ids.h"
#include "index_build/summary_writer.h"
#include "index_build/symbol_terms.h"
#include "index_build/work_counters.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"
#include "sql_index/summary_parts.h"
#include "sql_index/writer_lock.h"
#include "support/env.h"
#include "support/record.h"
#include "support/text.h"

namespace index_build {

namespace fs = std::filesystem;
namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kRanksMarker = "edgeRanksMaterialized";
constexpr const char* kTermsMarker = "symbolTermsMaterialized";

std::int64_t saturating_i64(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
}

support::Result<std::optional<std::int64_t>> file_id_for_path(sql_index::Connection& connection,
                                                              std::string_view path) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT file_id FROM files WHERE path = ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(path));
  QUOR_TRY(bool row, stmt->step());
  std::optional<std::int64_t> id;
  if (row) id = stmt->column_int64(0);
  QUOR_TRY_STATUS(stmt->reset());
  return id;
}

// A definition's text before its body: up to the first `{` or `=>` outside
// brackets (and, in Python, the first such `:`), so that an edit of a
// one-line body leaves it as it was.
std::string_view definition_header(std::string_view text, std::string_view language) {
  int depth = 0;
  // TypeScript type parameters outside parentheses (`class A<T extends
  // {x: 1}> extends B {`); the `>` of an arrow closes none. A stray `<`
  // only makes the header longer.
  const bool typed_angles = language == "typescript" || language == "tsx";
  int angles = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    if (depth > 0) continue;
    if (c == '<' && typed_angles) ++angles;
    if (c == '>' && angles > 0 && (i == 0 || (text[i - 1] != '=' && text[i - 1] != '-'))) --angles;
    if (angles > 0) continue;
    if (c == '{' || (c == '=' && i + 1 < text.size() && text[i + 1] == '>') || (c == ':' && language == "python")) {
      return text.substr(0, i);
    }
  }
  return text;
}

// The file's definitions as other files' resolution reads them: by name and
// kind, with the definition they sit in, and with what their rows write
// beyond that (the qualified name, the header with a class's bases or a
// method's return type, a Rust impl's self type), with repeats, sorted.
using SurfaceRow = std::array<std::optional<std::string>, 7>;
using Surface = std::vector<SurfaceRow>;
support::Result<Surface> symbol_surface(sql_index::Connection& connection, std::string_view path) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT s.name, s.kind, s.qualified_name, s.impl_type, s.signature, s.head, s.language,
s.start_line, COALESCE(s.start_column, 0), s.end_line, COALESCE(s.end_column, 0)
FROM symbols s JOIN files f ON f.file_id = s.file_id WHERE f.path = ?1)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(path));
  struct Span {
    std::pair<std::int64_t, std::int64_t> start, end;
    std::size_t row;
  };
  Surface surface;
  std::vector<Span> spans;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    SurfaceRow& r = surface.emplace_back();
    for (int column = 0; column < 4; ++column) r[column] = stmt.column_optional_text(column);
    const std::string language = stmt.column_optional_text(6).value_or(std::string());
    for (int column = 4; column < 6; ++column) {
      if (std::optional<std::string> text = stmt.column_optional_text(column)) {
        r[column] = std::string(definition_header(*text, language));
      }
    }
    spans.push_back({{stmt.column_int64(7), stmt.column_int64(8)},
                     {stmt.column_int64(9), stmt.column_int64(10)},
                     surface.size() - 1});
  }
  // The innermost definition around each one: outer ranges first, a stack
  // of the ranges still open.
  std::sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return surface[a.row] < surface[b.row];
  });
  std::vector<const Span*> open;
  for (const Span& span : spans) {
    while (!open.empty() && open.back()->end < span.end) open.pop_back();
    if (!open.empty()) surface[span.row][6] = *surface[open.back()->row][0] + "\n" + *surface[open.back()->row][1];
    open.push_back(&span);
  }
  std::sort(surface.begin(), surface.end());
  return surface;
}

// The patch runs with foreign keys off, so that deleting the file's nodes
// costs no search of every table that may point at them (several of those
// columns have no index). What the cascade would have removed is handled by
// hand: the file's own rows are deleted explicitly; rows of other files and
// the file's history stay where they are, and only references to nodes that
// did not come back are dropped afterwards, set by set.
constexpr const char* kOldNodes = R"sql(DROP TABLE IF EXISTS temp.quor_patch_old_nodes; DROP TABLE IF EXISTS temp.quor_patch_vanished;
DROP TABLE IF EXISTS temp.quor_patch_lost_edges;
CREATE TEMP TABLE quor_patch_old_nodes(node_id INTEGER PRIMARY KEY);)sql";

// Reuse candidates whose refs a patch deletes, to drop those left without
// any (the rest keep theirs).
constexpr const char* kNoteReuseCandidates = R"sql(CREATE TEMP TABLE IF NOT EXISTS quor_patch_reuse_candidates(candidate_id TEXT PRIMARY KEY);
DELETE FROM temp.quor_patch_reuse_candidates;)sql";
constexpr const char* kDeleteOrphanedReuseCandidates = R"sql(DELETE FROM main.reuse_opportunity_candidates WHERE candidate_id IN
(SELECT candidate_id FROM temp.quor_patch_reuse_candidates) AND NOT EXISTS
(SELECT 1 FROM main.reuse_opportunity_candidate_refs r
WHERE r.candidate_id = reuse_opportunity_candidates.candidate_id);
DELETE FROM temp.quor_patch_reuse_candidates;)sql";

support::Status remember_old_nodes(sql_index::Connection& connection, std::int64_t file_id) {
  QUOR_TRY_STATUS(connection.exec(kOldNodes));
  QUOR_TRY(std::int64_t n, connection.execute(R"sql(INSERT INTO temp.quor_patch_old_nodes SELECT node_id FROM main.nodes
WHERE file_id = ?1)sql",
                                              file_id));
  (void)n;
  return {};
}

struct DroppedReferences {
  std::int64_t lost = 0;           // edges and import resolutions that lost their target
  EdgeRankPartitions endpoints;    // of the edges dropped
  std::map<std::string, std::int64_t> other_edge_kinds;  // edges of other files dropped, per kind
};

// The edges that lost an end (into temp.quor_patch_lost_edges), counted
// with the import resolutions that lost their target; their endpoints, and
// other files' edges per kind.
support::Status note_lost_edges(sql_index::Connection& connection, std::int64_t file_id, std::int64_t new_file_id,
                                DroppedReferences& dropped) {
  QUOR_TRY_STATUS(connection.exec(R"sql(CREATE TEMP TABLE quor_patch_lost_edges AS
SELECT edge_id, from_node_id, to_node_id FROM main.edges
WHERE to_node_id IN (SELECT node_id FROM temp.quor_patch_vanished)
UNION SELECT edge_id, from_node_id, to_node_id FROM main.edges
WHERE from_node_id IN (SELECT node_id FROM temp.quor_patch_vanished);)sql"));
  QUOR_TRY(sql_index::Statement edges,
           connection.prepare(R"sql(SELECT from_node_id, to_node_id FROM temp.quor_patch_lost_edges)sql"));
  while (true) {
    QUOR_TRY(bool row, edges.step());
    if (!row) break;
    ++dropped.lost;
    dropped.endpoints.from_nodes.insert(edges.column_int64(0));
    dropped.endpoints.to_nodes.insert(edges.column_int64(1));
  }
  QUOR_TRY(std::int64_t imports,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM main.import_refs
WHERE resolved_node_id IN (SELECT node_id FROM temp.quor_patch_vanished))sql"));
  dropped.lost += imports;
  QUOR_TRY(sql_index::Statement kinds, connection.prepare(R"sql(SELECT kind, COUNT(*) FROM main.edges
WHERE edge_id IN (SELECT edge_id FROM temp.quor_patch_lost_edges) AND source_file_id IS NOT NULL
AND source_file_id <> ?1 AND source_file_id <> ?2 GROUP BY kind)sql"));
  QUOR_TRY_STATUS(kinds.bind_all(file_id, new_file_id));
  while (true) {
    QUOR_TRY(bool row, kinds.step());
    if (!row) break;
    dropped.other_edge_kinds[kinds.column_text(0)] += kinds.column_int64(1);
  }
  return {};
}

// The lost edges go with their properties and ranks, and so do the
// candidate rows of the vanished nodes; import resolutions fall back to the
// file's node, history rows keep their event without the node.
support::Status drop_lost_rows(sql_index::Connection& connection, std::int64_t file_id,
                               std::optional<std::int64_t> file_node) {
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM main.edge_properties WHERE edge_id IN (SELECT edge_id FROM temp.quor_patch_lost_edges);
DELETE FROM main.edge_ranks WHERE edge_id IN (SELECT edge_id FROM temp.quor_patch_lost_edges);
DELETE FROM main.edges WHERE edge_id IN (SELECT edge_id FROM temp.quor_patch_lost_edges);
DELETE FROM main.dead_code_candidates WHERE node_id IN (SELECT node_id FROM temp.quor_patch_vanished);
CREATE TEMP TABLE IF NOT EXISTS quor_patch_reuse_candidates(candidate_id TEXT PRIMARY KEY);
INSERT OR IGNORE INTO temp.quor_patch_reuse_candidates SELECT candidate_id
FROM main.reuse_opportunity_candidate_refs WHERE node_id IN (SELECT node_id FROM temp.quor_patch_vanished);
DELETE FROM main.reuse_opportunity_candidate_refs
WHERE node_id IN (SELECT node_id FROM temp.quor_patch_vanished);)sql"));
  QUOR_TRY_STATUS(connection.exec(kDeleteOrphanedReuseCandidates));
  QUOR_TRY_STATUS(connection.exec(R"sql(UPDATE main.import_refs SET source_node_id = NULL
WHERE source_node_id IN (SELECT node_id FROM temp.quor_patch_vanished);
UPDATE main.residency_events SET node_id = NULL
WHERE node_id IN (SELECT node_id FROM temp.quor_patch_vanished);
UPDATE main.activity_events SET node_id = NULL
WHERE node_id IN (SELECT node_id FROM temp.quor_patch_vanished);)sql"));
  QUOR_TRY(std::int64_t updated,
           connection.execute(R"sql(UPDATE main.import_refs SET resolved_node_id = CASE WHEN resolved_file_id = ?1
THEN ?2 END WHERE resolved_node_id IN (SELECT node_id FROM temp.quor_patch_vanished))sql",
                              file_id, file_node));
  (void)updated;
  return {};
}

// Drops what still points at a node of the file that the new projection did
// not write again: other files' edges (with properties and ranks) and
// candidate rows go, import resolutions fall back to the file's node as the
// edge writer does for a name it cannot find, history rows keep their event
// without the node.
support::Result<DroppedReferences> drop_vanished_node_references(sql_index::Connection& connection,
                                                                 std::int64_t file_id, std::int64_t new_file_id,
                                                                 std::optional<std::int64_t> file_node) {
  DroppedReferences dropped;
  QUOR_TRY_STATUS(connection.exec(R"sql(CREATE TEMP TABLE quor_patch_vanished(node_id INTEGER PRIMARY KEY);
INSERT INTO temp.quor_patch_vanished SELECT t.node_id FROM temp.quor_patch_old_nodes t
WHERE NOT EXISTS (SELECT 1 FROM main.nodes n WHERE n.node_id = t.node_id);)sql"));
  QUOR_TRY(std::int64_t vanished, connection.query_int64(R"sql(SELECT COUNT(*) FROM temp.quor_patch_vanished)sql"));
  if (vanished > 0) {
    QUOR_TRY_STATUS(note_lost_edges(connection, file_id, new_file_id, dropped));
    QUOR_TRY_STATUS(drop_lost_rows(connection, file_id, file_node));
  }
  QUOR_TRY_STATUS(connection.exec(R"sql(DROP TABLE IF EXISTS temp.quor_patch_old_nodes; DROP TABLE IF EXISTS temp.quor_patch_vanished;
DROP TABLE IF EXISTS temp.quor_patch_lost_edges;)sql"));
  return dropped;
}

// The part of the stored graph that one file's edges can reach: the
// symbols of every name it calls (and of its path's terms, for the test and
// document heuristics), every file and module node (for import
// resolution), the definitions its calls may bind to and those its imports
// name, each with the definitions enclosing it. Every lookup is one indexed
// query, so the cost follows the file, not the index. Name lists are put in the
// build's write order (files by path component by component, definitions by
// position), so that the heuristics pick the same first nodes.
struct SymbolRow {
  std::int64_t node_id = 0;
  std::string name_norm;
  std::string path;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
};

void sort_in_write_order(std::vector<SymbolRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const SymbolRow& a, const SymbolRow& b) {
    if (a.path != b.path) return fs::path(a.path) < fs::path(b.path);
    if (a.start_line != b.start_line) return a.start_line < b.start_line;
    if (a.end_line != b.end_line) return a.end_line > b.end_line;
    return a.node_id < b.node_id;
  });
}

const std::int64_t* find_file_id(const ProjectionContext& context, const std::string& path) {
  auto it = context.file_id_by_path.find(path);
  return it == context.file_id_by_path.end() ? nullptr : &it->second;
}

void add_node(ProjectionContext& context, std::int64_t id, std::string stable_key, std::string_view path,
              std::optional<std::int64_t> file_id) {
  set_node_file(context, id, context_file(context, path, file_id), file_id.has_value());
  context.stable_key_by_node_id[id] = std::move(stable_key);
}

// Which stored paths the import rules of a file may ask about. Java,
// Kotlin, C and C++ imports ask only about paths built from the specifier
// (and, for relative ones, the importer's directories): whether a path
// exists, and how many paths end in a given tail. Every such path and every
// path sharing its file name has a file name whose first dot-separated part
// occurs within a specifier, the importer's path or a fixed index file name,
// so loading just those paths answers each question as the whole list
// would. The other languages' rules look over every path (packages,
// directories, crates): for them every path is loaded.
struct PathScope {
  bool every = true;
  std::vector<std::string> sources;  // texts a loaded file name's stem lies in
};

PathScope path_scope(const FileProjection& projection) {
  PathScope scope;
  const std::string_view language = projection.language ? std::string_view(*projection.language) : std::string_view();
  if (!projection.parsed || !(language == "java" || language == "kotlin" || language == "c" || language == "cpp")) {
    return scope;
  }
  scope.every = false;
  scope.sources = {projection.path, "index", "mod"};
  for (const graph::CodeEdge& edge : projection.parsed->edges) {
    if (edge.edge_type == "imports") scope.sources.push_back(edge.target_ref);
  }
  return scope;
}

bool in_path_scope(const PathScope& scope, std::string_view path) {
  if (scope.every) return true;
  std::string_view name = path.substr(path.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  return std::any_of(scope.sources.begin(), scope.sources.end(),
                     [&](const std::string& source) { return source.find(name) != std::string::npos; });
}

struct PathNode {
  std::int64_t node_id = 0;
  std::string key;
  std::string path;
  std::int64_t file_id = 0;
  bool is_file = false;
};

// The path a file or module node's key names: "file:" + path, or "module:"
// + language + ":" + path + ":" + path. Nothing for other keys.
std::optional<std::pair<std::string, bool>> path_of_key(std::string_view key) {
  if (key.starts_with("file:")) return std::make_pair(std::string(key.substr(5)), true);
  if (!key.starts_with("module:")) return std::nullopt;
  std::string_view rest = key.substr(7);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(colon + 1);
  if (rest.size() % 2 == 0) return std::nullopt;
  const std::string_view half = rest.substr(0, rest.size() / 2);
  if (rest[half.size()] != ':' || rest.substr(half.size() + 1) != half) return std::nullopt;
  return std::make_pair(std::string(half), false);
}

// Every stored file's path by id (into `path_by_file_id`), and the ids of
// those in scope by path.
support::Result<std::unordered_map<std::string, std::int64_t>> files_in_scope(
    sql_index::Connection& connection, std::unordered_map<std::int64_t, std::string>& path_by_file_id,
    const PathScope& scope) {
  std::unordered_map<std::string, std::int64_t> file_ids;
  QUOR_TRY(sql_index::Statement * files, connection.prepare_cached(R"sql(SELECT path, file_id FROM files)sql"));
  while (true) {
    QUOR_TRY(bool row, files->step());
    if (!row) break;
    std::string path = files->column_text(0);
    const std::int64_t file_id = files->column_int64(1);
    if (in_path_scope(scope, path)) file_ids.emplace(path, file_id);
    path_by_file_id.emplace(file_id, std::move(path));
  }
  QUOR_TRY_STATUS(files->reset());
  return file_ids;
}

// The file and module nodes of `file_ids`, each as `keep(node id, key)`
// takes it: all of them by the key ranges when every path is in scope, the
// few of a narrow scope by their files.
template <class Keep>
support::Status read_path_node_keys(sql_index::Connection& connection,
                                    const std::unordered_map<std::string, std::int64_t>& file_ids, bool every,
                                    Keep&& keep) {
  auto each_row = [&](sql_index::Statement& stmt) -> support::Status {
    while (true) {
      QUOR_TRY(bool row, stmt.step());
      if (!row) break;
      keep(stmt.column_int64(0), stmt.column_text(1));
    }
    return stmt.reset();
  };
  if (every) {
    QUOR_TRY(sql_index::Statement * keyed,
             connection.prepare_cached(R"sql(SELECT node_id, stable_key FROM nodes WHERE stable_key >= ?1 AND stable_key < ?2)sql"));
    for (const std::string_view prefix : {"file:", "module:"}) {
      const std::string end = std::string(prefix.substr(0, prefix.size() - 1)) + ";";  // just past every "prefix..." key
      QUOR_TRY_STATUS(keyed->bind_all(prefix, end));
      QUOR_TRY_STATUS(each_row(*keyed));
    }
    return {};
  }
  QUOR_TRY(sql_index::Statement * of_file,
           connection.prepare_cached(R"sql(SELECT node_id, stable_key FROM nodes WHERE file_id = ?1 AND kind IN ('file', 'module'))sql"));
  for (const auto& [path, file_id] : file_ids) {
    QUOR_TRY_STATUS(of_file->bind_all(file_id));
    QUOR_TRY_STATUS(each_row(*of_file));
  }
  return {};
}

// The path nodes into the context, in id order.
void record_path_nodes(ProjectionContext& context, std::vector<PathNode>& nodes, std::size_t files) {
  std::sort(nodes.begin(), nodes.end(), [](const PathNode& a, const PathNode& b) { return a.node_id < b.node_id; });
  context.file_node_by_path.reserve(files);
  context.file_id_by_path.reserve(files);
  context.module_node_by_path.reserve(files);
  for (PathNode& node : nodes) {
    if (node.is_file) {
      context.file_node_by_path[node.path] = node.node_id;
      context.file_id_by_path[node.path] = node.file_id;
    } else {
      context.module_node_by_path[node.path] = node.node_id;
    }
    add_node(context, node.node_id, std::move(node.key), node.path, node.file_id);
  }
}

// Every file node and every file's own module node of the paths in scope,
// in id order. Both are found by their keys alone, which the key index
// holds beside the id. `path_by_file_id` gets every stored file.
support::Status load_path_nodes(sql_index::Connection& connection, ProjectionContext& context,
                                std::unordered_map<std::int64_t, std::string>& path_by_file_id,
                                const PathScope& scope) {
  QUOR_TRY(auto file_ids, files_in_scope(connection, path_by_file_id, scope));
  std::vector<PathNode> nodes;
  nodes.reserve(2 * file_ids.size());
  context.stable_key_by_node_id.reserve(4 * file_ids.size());
  QUOR_TRY_STATUS(read_path_node_keys(connection, file_ids, scope.every, [&](std::int64_t node_id, std::string key) {
    auto named = path_of_key(key);
    if (!named) return;
    auto file = file_ids.find(named->first);
    if (file == file_ids.end()) return;
    nodes.push_back({node_id, std::move(key), std::move(named->first), file->second, named->second});
  }));
  record_path_nodes(context, nodes, file_ids.size());
  return {};
}

// The `main` of every package.json, by its directory, as the build records
// them: where a script import of a directory goes.
support::Status load_script_mains(sql_index::Connection& connection, TextMap<std::string>& mains_by_dir) {
  QUOR_TRY(sql_index::Statement * mains,
           connection.prepare_cached(R"sql(SELECT manifest_path, target_specifier FROM package_manifest_entrypoints
WHERE entrypoint_kind = 'main' ORDER BY manifest_path)sql"));
  while (true) {
    QUOR_TRY(bool row, mains->step());
    if (!row) break;
    const std::optional<std::string> dir = package_manifest_dir(mains->column_text(0));
    if (!dir || mains_by_dir.count(*dir)) continue;
    if (auto main = script_main_path(*dir, mains->column_text(1))) mains_by_dir[*dir] = std::move(*main);
  }
  return mains->reset();
}

// The package names stored manifests write, with their entry fields, as
// the build records them: where a bare script import of one goes.
support::Status load_script_packages(sql_index::Connection& connection, TextMap<ScriptPackage>& packages) {
  QUOR_TRY(sql_index::Statement * rows, connection.prepare_cached(R"sql(SELECT manifest_path, package_name,
entrypoint_kind, export_subpath, target_specifier FROM package_manifest_entrypoints
WHERE package_name IS NOT NULL AND package_name != '' ORDER BY manifest_path)sql"));
  std::string manifest;
  std::string name;
  std::vector<ScriptPackageEntry> entries;
  auto flush = [&] {
    if (const std::optional<std::string> dir = package_manifest_dir(manifest)) {
      note_script_package(packages, *dir, name, std::move(entries));
    }
    entries.clear();
  };
  while (true) {
    QUOR_TRY(bool row, rows->step());
    if (!row) break;
    if (rows->column_text(0) != manifest) {
      flush();
      manifest = rows->column_text(0);
    }
    name = rows->column_text(1);
    std::optional<std::string> subpath;
    if (!rows->column_is_null(3)) subpath = rows->column_text(3);
    if (auto entry = script_package_entry(rows->column_text(2), subpath, rows->column_text(4))) {
      entries.push_back(std::move(*entry));
    }
  }
  flush();
  return rows->reset();
}

// The module value a build records for a stored script file (see
// better_module_value), or 0.
support::Result<std::int64_t> stored_script_module_value(sql_index::Connection& connection, std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT s.node_id, s.start_line, s.signature, 0, s.name
FROM symbols s WHERE s.file_id = ?1 AND s.kind IN ('function', 'class')
AND s.language IN ('javascript', 'typescript', 'tsx') AND s.signature LIKE '%module.exports%'
UNION ALL SELECT s.node_id, s.start_line, NULL, 1, s.name FROM export_symbols e JOIN symbols s ON s.node_id = e.node_id
WHERE e.file_id = ?1 AND e.is_default = 1 AND s.kind IN ('function', 'class')
AND s.language IN ('javascript', 'typescript', 'tsx'))sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  std::optional<ModuleValueCandidate> best;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    const std::optional<std::string> signature = stmt->column_optional_text(2);
    const bool assigned = stmt->column_int64(3) == 0;
    if (assigned && !(signature && assigns_module_exports(*signature))) continue;
    const ModuleValueCandidate candidate{stmt->column_int64(0), assigned, stmt->column_text(4) != "exports",
                                         stmt->column_int64(1)};
    if (!best || better_module_value(candidate, *best)) best = candidate;
  }
  QUOR_TRY_STATUS(stmt->reset());
  return best ? best->node_id : 0;
}

// The name a stored script file exports as the module without a definition
// (see better_module_alias), or empty.
support::Result<std::string> stored_script_module_alias(sql_index::Connection& connection, std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT s.start_line, s.name
FROM export_symbols e JOIN symbols s ON s.node_id = e.node_id WHERE e.file_id = ?1 AND e.is_default = 1
AND s.kind = 'variable' AND s.language IN ('javascript', 'typescript', 'tsx'))sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  std::optional<std::pair<std::int64_t, std::string>> best;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    std::pair<std::int64_t, std::string> alias{stmt->column_int64(0), stmt->column_text(1)};
    if (!best || better_module_alias(alias.first, alias.second, best->first, best->second)) best = std::move(alias);
  }
  QUOR_TRY_STATUS(stmt->reset());
  return best ? best->second : std::string();
}

// The modules a stored script file's names hold (note_script_module), as
// sorted (name, specifier) pairs.
support::Result<std::vector<std::pair<std::string, std::string>>> stored_script_modules(
    sql_index::Connection& connection, std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT local_name, module_specifier FROM import_refs
WHERE file_id = ?1 AND imported_name = '*' AND local_name IS NOT NULL)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  TextMap<std::string> modules;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    note_script_module(modules, stmt->column_text(0), stmt->column_text(1));
  }
  QUOR_TRY_STATUS(stmt->reset());
  std::vector<std::pair<std::string, std::string>> out(modules.begin(), modules.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A stored file's import rows that `keep` takes (imported and local name),
// sorted: a script file's named imports, re-exports and `export *` lines
// (ProjectionContext::script_reexports_by_path), or a Python file's import
// lines that pass names on (ProjectionContext::python_reexports_by_path).
support::Result<std::vector<ScriptReexport>> stored_reexports(sql_index::Connection& connection,
                                                               std::int64_t file_id,
                                                               bool (*keep)(std::string_view, std::string_view)) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT imported_name, local_name, module_specifier FROM import_refs
WHERE file_id = ?1 AND imported_name IS NOT NULL AND local_name IS NOT NULL)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  std::vector<ScriptReexport> out;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    std::string imported = stmt->column_text(0);
    std::string local = stmt->column_text(1);
    if (keep(imported, local)) out.push_back({imported, local, stmt->column_text(2)});
  }
  QUOR_TRY_STATUS(stmt->reset());
  std::sort(out.begin(), out.end());
  return out;
}

support::Result<std::vector<ScriptReexport>> stored_script_reexports(sql_index::Connection& connection,
                                                                      std::int64_t file_id) {
  return stored_reexports(connection, file_id, script_reexport_binding);
}

support::Result<std::vector<ScriptReexport>> stored_python_reexports(sql_index::Connection& connection,
                                                                      std::int64_t file_id) {
  return stored_reexports(connection, file_id, python_reexport_binding);
}

// A stored Rust file's `use` paths (ProjectionContext::rust_uses_by_path),
// sorted.
support::Result<std::vector<std::string>> stored_rust_uses(sql_index::Connection& connection, std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT module_specifier FROM import_refs WHERE file_id = ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  std::vector<std::string> out;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    std::string spec = stmt->column_text(0);
    if (rust_use_through_path(spec)) out.push_back(std::move(spec));
  }
  QUOR_TRY_STATUS(stmt->reset());
  std::sort(out.begin(), out.end());
  return out;
}

// Every stored Rust file's `use` paths: a module path may go on through
// any module's re-exports.
support::Status load_rust_uses(sql_index::Connection& connection, ProjectionContext& context) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT f.path, r.module_specifier
FROM import_refs r JOIN files f ON f.file_id = r.file_id WHERE f.language = 'rust' AND r.module_specifier LIKE '%::%')sql"));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    std::string spec = stmt->column_text(1);
    if (rust_use_through_path(spec)) context.rust_uses_by_path[stmt->column_text(0)].push_back(std::move(spec));
  }
  for (auto& [path, uses] : context.rust_uses_by_path) std::sort(uses.begin(), uses.end());
  return stmt->reset();
}

// Every stored Rust file's macros (files.type_aliases): a call handed to a
// macro may go where another file's definition sends it.
support::Status load_rust_macros(sql_index::Connection& connection, ProjectionContext& context) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT path, type_aliases FROM files
WHERE language = 'rust' AND type_aliases IS NOT NULL)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    std::vector<std::pair<std::string, std::string>> macros;
    for (auto& [name, forwarded] : read_type_aliases_text(stmt->column_text(1))) {
      if (name.ends_with('!')) macros.emplace_back(std::move(name), std::move(forwarded));
    }
    record_rust_macros(context, stmt->column_text(0), std::move(macros));
  }
  return stmt->reset();
}

// The types every stored Rust `deref` but the patched file's leads to, as
// a build notes them for the whole tree: a call on a field of such a type
// may reach the target's methods.
support::Status load_rust_derefs(sql_index::Connection& connection, ProjectionContext& context,
                                 std::string_view patched_path) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT s.impl_type, COALESCE(s.head, s.signature)
FROM symbols s JOIN files f ON f.file_id = s.file_id WHERE s.name_norm = 'deref' AND s.name = 'deref'
AND s.language = 'rust' AND s.impl_type IS NOT NULL AND f.path <> ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(std::string(patched_path)));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    const std::optional<std::string> head = stmt->column_optional_text(1);
    if (head) note_rust_deref(stmt->column_text(0), *head, context);
  }
  return stmt->reset();
}

// Which namesakes of a called name can still decide a call. A call binds a
// definition of another file only on a unique match, and by its name alone
// in two lists of the caller's language family: the methods (a call on a
// receiver, self or this) and the top-level functions (a bare call; a
// Python bare call looks only in the files it imports). Every other way in
// (the members of a named class, the definitions of an imported file, a
// type, the c, c++, Go and Rust rules) goes through files that are read
// whole. Once a list holds two definitions of the name it decides every
// such call as ambiguous, so a namesake that could only join full lists is
// not read.
struct NamesakeDemand {
  bool every = false;  // c, c++, Go and Rust callers: every namesake is read
  struct Lists {
    bool methods = false;
    bool functions = false;
    // java: a call whose result is a receiver (`connection` of
    // `x.connection().connected()`), unresolved, types the receiver only
    // when every method of its name writes one return type.
    bool every = false;
    // java: the argument counts of the calls (-1 unknown); a method whose
    // parameters rule one of them out is no candidate of that call.
    std::set<int> java_arguments;
  };
  std::map<std::pair<std::string, std::uint8_t>, Lists> by_name;  // (name, family)
};

// C, C++, Go and Rust resolve through rules that read files whole: their
// callers and their definitions read every namesake.
bool reads_every_namesake(std::uint8_t family) {
  return family == language_family("c") || family == language_family("go") || family == language_family("rust");
}

NamesakeDemand namesake_demand(const graph::ParsedFile& parsed, std::string_view language) {
  NamesakeDemand demand;
  const std::uint8_t family = language_family(language);
  demand.every = reads_every_namesake(family);
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty()) continue;
    NamesakeDemand::Lists& lists = demand.by_name[{std::string(parts.name), family}];
    if (!parts.separator.empty()) {
      lists.methods = true;
    } else if (language != "python") {
      lists.functions = true;
    }
    if (language == "java") {
      lists.java_arguments.insert(edge.argument_count);
      const CalleeParts inner = split_callee(java_inner_call(parts.qualifier));
      if (!inner.name.empty()) demand.by_name[{std::string(inner.name), family}].every = true;
    }
  }
  return demand;
}

// Definitions read so far per (name, family) in each list.
struct NamesakeCount {
  int methods = 0;
  int functions = 0;
};

// java: whether a method's parameters take every argument count its
// name's calls pass; one that some call rules out fills no list for it.
bool java_takes_every_count(const NamesakeDemand& demand, const std::string& name, const SymbolScope& s) {
  if (s.java_parameters < 0) return true;
  const auto wanted = demand.by_name.find({name, s.language_family});
  if (wanted == demand.by_name.end()) return true;
  for (int arguments : wanted->second.java_arguments) {
    if (arguments < 0) continue;
    if (s.java_varargs ? arguments < s.java_parameters - 1 : arguments != s.java_parameters) return false;
  }
  return true;
}

// A definition read with its file, counted in the list it joins.
void count_namesake(const ProjectionContext& context, const NamesakeDemand& demand, std::int64_t node_id,
                    const std::string& name, std::map<std::pair<std::string, std::uint8_t>, NamesakeCount>& counts) {
  const auto scope = context.scope_by_node_id.find(node_id);
  if (scope == context.scope_by_node_id.end()) return;
  const SymbolScope& s = scope->second;
  if (s.is_type || s.is_declaration || s.in_rust_aux_crate) return;
  if (!java_takes_every_count(demand, name, s)) return;
  NamesakeCount& count = counts[{name, s.language_family}];
  if (s.is_method) {
    ++count.methods;
  } else if (s.in_function == 0) {
    ++count.functions;
  }
}

// Whether a definition of that name, kind and language may still decide a
// call: it sits where files are read whole, or may join a list the calls
// ask for that holds fewer than two definitions. `member`: it lies inside a
// class of its file, so it is a method or nested in one, never a top-level
// function.
bool namesake_needed(const NamesakeDemand& demand,
                     const std::map<std::pair<std::string, std::uint8_t>, NamesakeCount>& counts,
                     const std::string& name, std::string_view kind, std::string_view language, bool member) {
  if (demand.every || is_type_kind(kind)) return true;
  const std::uint8_t family = language_family(language);
  if (reads_every_namesake(family)) return true;
  const auto wanted = demand.by_name.find({name, family});
  if (wanted == demand.by_name.end()) return false;
  if (wanted->second.every) return true;
  const auto count = counts.find({name, family});
  const int methods = count == counts.end() ? 0 : count->second.methods;
  const int functions = count == counts.end() ? 0 : count->second.functions;
  return (wanted->second.methods && methods < 2) || (wanted->second.functions && functions < 2 && !member);
}

// The line ranges of the classes and interfaces of a Java or Kotlin file
// named like the file (`ArrayList` in ArrayList.java), found by the
// file-and-name index. A definition within one is nested in a class: the
// family has no other kind of container (no namespaces), so it is a method
// or sits in a function. Other classes of the file are not looked for: a
// definition outside these ranges is read with its file.
using LineRange = std::pair<std::int64_t, std::int64_t>;
support::Result<std::vector<LineRange>> classes_named_like_file(sql_index::Connection& connection,
                                                                std::int64_t file_id, std::string_view path) {
  std::vector<LineRange> ranges;
  const std::string stem = fs::path(std::string(path)).stem().string();
  if (stem.empty()) return ranges;
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT start_line, end_line FROM symbols
WHERE file_id = ?1 AND name_norm = ?2 AND name = ?3 AND kind IN ('class', 'interface'))sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id, normalize_term(stem), stem));
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    ranges.emplace_back(stmt->column_int64(0), stmt->column_int64(1));
  }
  QUOR_TRY_STATUS(stmt->reset());
  return ranges;
}

// Symbols named like a term of the path, in write order: the list the test
// and document heuristics take their first nodes from. Calls resolve
// through the definitions reached by exact name, so the namesakes of a
// callee's name are not read here.
support::Status load_path_term_symbols(sql_index::Connection& connection, const FileProjection& projection,
                                       ProjectionContext& context) {
  std::set<std::string> names;
  for (const std::string& term : terms_for(projection.path)) names.insert(term);
  QUOR_TRY(sql_index::Statement * by_name,
           connection.prepare_cached(R"sql(SELECT s.node_id, s.name_norm, f.path, s.start_line, s.end_line, n.stable_key,
n.file_id FROM symbols s JOIN files f ON f.file_id = s.file_id
JOIN nodes n ON n.node_id = s.node_id WHERE s.name_norm = ?1 AND s.kind <> 'module')sql"));
  std::vector<SymbolRow> rows;
  for (const std::string& name : names) {
    QUOR_TRY_STATUS(by_name->reset());
    QUOR_TRY_STATUS(by_name->bind_all(name));
    while (true) {
      QUOR_TRY(bool row, by_name->step());
      if (!row) break;
      SymbolRow r{by_name->column_int64(0), by_name->column_text(1), by_name->column_text(2),
                  by_name->column_int64(3), by_name->column_int64(4)};
      add_node(context, r.node_id, by_name->column_text(5), r.path, by_name->column_optional_int64(6));
      rows.push_back(std::move(r));
    }
  }
  QUOR_TRY_STATUS(by_name->reset());
  sort_in_write_order(rows);
  for (SymbolRow& r : rows) context.symbol_nodes_by_name[r.name_norm].push_back(r.node_id);
  return {};
}

// A definition of another file the patched file's calls or imports may
// reach, as read from its symbols row.
struct Definition {
  std::int64_t node_id = 0;
  std::string name;
  std::string name_norm;  // empty for modules
  std::string kind;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::string language;
  std::optional<std::string> signature;
  std::optional<std::string> impl_type;
  std::optional<std::string> head;
  std::string stable_key;  // empty until read, for a definition reached by name
};

// What the context reads for one file, gathered step by step.
struct ContextReads {
  std::string_view path;
  std::string_view language;
  std::unordered_map<std::int64_t, std::string> path_by_file_id;
  // Callee and qualifier names; the written receiver types, each with the
  // callee names called on it (for the types and, c and c++, the
  // out-of-line members `T::name`).
  std::set<std::string> exact_names;
  std::map<std::string, std::set<std::string>> called_on_type;
  // ruby: the repository's class and module names by their last segment
  // (`Thor::Runner` under Runner), read for a Ruby file only.
  std::map<std::string, std::vector<std::string>, std::less<>> ruby_types_by_last_name;
  std::set<std::string> binding_names;
  std::set<std::int64_t> import_files;
  std::set<std::int64_t> module_value_files;
  std::set<std::int64_t> reexport_files;  // files a re-export walk read, imported ones among them
  std::set<std::int64_t> modules_loaded;
  std::map<std::int64_t, std::vector<Definition>> reached;  // by file id
  std::unordered_set<std::int64_t> reached_ids;
  // Callee names only called on a receiver, whose namesakes are not read
  // all at once (see note_receiver_only_names), and the files whose
  // definitions were read.
  std::set<std::string> receiver_only;
  std::unordered_set<std::int64_t> files_done;
  std::unordered_set<std::int64_t> keyless;  // reached without their stable key
  // Rows read: definitions by name, and the definition rows of the files read.
  std::int64_t namesake_rows = 0;
  std::int64_t file_rows = 0;
  std::int64_t files_read = 0;
};

// Phase times under their keys, each phase timed from the end of the last
// (a key met again adds up), with row counts beside them. They go to
// `timings`, or to the map `into` names.
struct PhaseTimer {
  Clock::time_point start = Clock::now();
  Clock::time_point phase = start;
  sql_index::TimingMap timings;
  sql_index::TimingMap steps;            // the projection's, for benchmarks
  sql_index::TimingMap* into = nullptr;  // else `timings`
  sql_index::TimingMap& out() { return into ? *into : timings; }
  void record(const char* key) {
    out()[key] += elapsed_ms(phase);
    phase = Clock::now();
  }
  void count(const char* key, std::int64_t rows) { out()[key] += static_cast<std::uint64_t>(rows); }
  // A timer of the projection's steps, from now.
  PhaseTimer steps_timer() {
    PhaseTimer timer;
    timer.into = &steps;
    return timer;
  }
};

// The names the file's calls ask for: callees, qualifiers and the written
// receiver types.
void note_callee_names(const graph::ParsedFile& parsed, ContextReads& reads) {
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty()) continue;
    reads.exact_names.emplace(parts.name);
    if (!parts.qualifier.empty()) {
      const CalleeParts qualifier = split_callee(parts.qualifier);
      reads.exact_names.emplace(qualifier.name.empty() ? parts.qualifier : qualifier.name);
    }
    // A callback's parameter names the function it was passed to, which
    // the call resolves as a bare name.
    if (edge.receiver_origin == graph::ReceiverOrigin::callback) {
      reads.exact_names.emplace(edge.receiver_type);
    } else if (!edge.receiver_type.empty()) {
      const CalleeParts type = split_callee(edge.receiver_type);
      if (!type.name.empty()) reads.called_on_type[std::string(type.name)].emplace(parts.name);
      // c and c++: the build starts from a class named by the whole written
      // path (`class A::B {`) when the repository has one, so it is asked too.
      if (!type.name.empty() && (reads.language == "c" || reads.language == "cpp")) {
        std::string path = type.qualifier.empty() ? std::string() : cpp_class_path(edge.receiver_type);
        if (path.find("::") != std::string::npos) reads.called_on_type[std::move(path)].emplace(parts.name);
      }
    }
    // rust: a chain on a typed local asks whether its type names any type
    // of the repository.
    if (reads.language == "rust" && edge.receiver_origin == graph::ReceiverOrigin::package) {
      for (std::string_view name : names_in_written_type(edge.receiver_type)) reads.exact_names.emplace(name);
    }
    // java: a cast's type, and the call whose result is the receiver.
    if (reads.language == "java" && parts.separator == ".") {
      const CalleeParts cast = split_callee(java_cast_type(parts.qualifier));
      if (!cast.name.empty()) reads.called_on_type[std::string(cast.name)].emplace(parts.name);
      const CalleeParts inner = split_callee(java_inner_call(parts.qualifier));
      if (!inner.name.empty()) reads.exact_names.emplace(inner.name);
    }
  }
}

// java: the types the methods a receiver's call may resolve to write as
// their return type (`getActivity()` of `host.getActivity().run()`), asked
// for the names called on them, once those methods are read.
void ask_java_call_result_types(const graph::ParsedFile& parsed, ContextReads& reads) {
  if (reads.language != "java") return;
  std::map<std::string, std::set<std::string>> outer_by_inner;
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    const CalleeParts inner = split_callee(java_inner_call(parts.qualifier));
    if (parts.name.empty() || inner.name.empty()) continue;
    outer_by_inner[std::string(inner.name)].emplace(parts.name);
  }
  if (outer_by_inner.empty()) return;
  for (const auto& [file_id, definitions] : reads.reached) {
    for (const Definition& d : definitions) {
      auto outer = outer_by_inner.find(d.name);
      const std::optional<std::string>& head = d.head ? d.head : d.signature;
      if (outer == outer_by_inner.end() || d.language != "java" || !head) continue;
      const std::string written = java_return_type(d.name, *head);
      const CalleeParts type = split_callee(written);
      if (type.name.empty()) continue;
      reads.called_on_type[std::string(type.name)].insert(outer->second.begin(), outer->second.end());
    }
  }
}

// A parsed file's nodes by key, and its classes.
std::pair<std::unordered_map<std::string_view, const graph::CodeNode*>, std::vector<const graph::CodeNode*>>
nodes_and_classes(const graph::ParsedFile& parsed) {
  std::pair<std::unordered_map<std::string_view, const graph::CodeNode*>, std::vector<const graph::CodeNode*>> out;
  for (const graph::CodeNode& node : parsed.nodes) {
    out.first.emplace(node.node_key, &node);
    if (node.node_type == "class") out.second.push_back(&node);
  }
  return out;
}

// The bases named in the heads of the classes around the edge's source,
// asked for `name`.
void ask_enclosing_class_bases(const std::unordered_map<std::string_view, const graph::CodeNode*>& node_by_key,
                               const std::vector<const graph::CodeNode*>& classes, const graph::CodeEdge& edge,
                               std::string_view name, ContextReads& reads) {
  const auto source = node_by_key.find(edge.source_node_key);
  if (source == node_by_key.end()) return;
  for (const graph::CodeNode* c : classes) {
    if (c->start_line > source->second->start_line || c->end_line < source->second->end_line) continue;
    const std::string& head = !c->head.empty() ? c->head : c->signature.value_or(std::string());
    for (std::string& base : bases_in_signature(c->language, c->name, head)) {
      reads.called_on_type[std::move(base)].emplace(name);
    }
  }
}

// java `super.m()`, python `super().m()`, and a java bare call, which
// reaches what the classes around it inherit: the bases the enclosing
// classes' heads name, asked for the names called on them.
void ask_super_bases(const graph::ParsedFile& parsed, ContextReads& reads) {
  if (reads.language != "java" && reads.language != "python") return;
  const auto [node_by_key, classes] = nodes_and_classes(parsed);
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    const bool bare_java = reads.language == "java" && parts.separator.empty();
    if (parts.name.empty() || !(bare_java || parts.qualifier == "super" || parts.qualifier.starts_with("super("))) {
      continue;
    }
    ask_enclosing_class_bases(node_by_key, classes, edge, parts.name, reads);
  }
}

// ruby: the last segment of a constant path (`Runner` of `Thor::Runner`).
std::string_view ruby_last_name(std::string_view path) {
  const std::size_t cut = path.rfind("::");
  return cut == std::string_view::npos ? path : path.substr(cut + 2);
}

// The names a base asks for: itself; in ruby every class and module whose
// path ends like it, which the constant's lookup from where it is written
// may reach.
std::vector<std::string> base_names_asked(const ContextReads& reads, std::string_view language, std::string base) {
  if (language != "ruby") return {std::move(base)};
  const auto named = reads.ruby_types_by_last_name.find(ruby_last_name(base));
  return named == reads.ruby_types_by_last_name.end() ? std::vector<std::string>() : named->second;
}

// ruby: a bare, `self.` or constant call reaches the methods of the class
// or module around it or named, as every file that opens it defines them,
// and those of its superclasses: the classes and modules named like those
// of this file, their superclasses and the file's constant receivers are
// asked for, and their bases after them (load_receiver_types).
support::Status ask_ruby_classes(sql_index::Connection& connection, const graph::ParsedFile& parsed,
                                 ContextReads& reads) {
  if (reads.language != "ruby") return {};
  QUOR_TRY(sql_index::Statement * types,
           connection.prepare_cached(R"sql(SELECT name FROM symbols WHERE language = 'ruby' AND kind = 'class'
UNION SELECT display_name FROM nodes WHERE kind = 'module' AND language = 'ruby' AND file_id IS NOT NULL)sql"));
  while (true) {
    QUOR_TRY(bool row, types->step());
    if (!row) break;
    std::string name = types->column_text(0);
    reads.ruby_types_by_last_name[std::string(ruby_last_name(name))].push_back(std::move(name));
  }
  QUOR_TRY_STATUS(types->reset());
  std::set<std::string> asked;
  for (const graph::CodeNode& node : parsed.nodes) {
    if (node.node_type != "class" && node.node_type != "module") continue;
    asked.insert(node.name);
    const std::string& head = !node.head.empty() ? node.head : node.signature.value_or(std::string());
    for (std::string& base : bases_in_signature(node.language, node.name, head)) asked.insert(std::move(base));
  }
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type == "calls") asked.emplace(split_callee(edge.target_ref).qualifier);
  }
  for (const std::string& name : asked) {
    if (name.empty()) continue;
    for (std::string& type : base_names_asked(reads, "ruby", name)) reads.called_on_type[std::move(type)];
  }
  return {};
}

// The callee names a call only reaches on a receiver (`x.name()`, never
// bare), that name no qualifier, written receiver type or import binding,
// in a language whose rules bind such a call by the name alone only
// through a list of methods (every other way goes through the files of
// imports and of named or written types, which are read with all their
// definitions of these names). Such a list decides a call once it holds
// two methods, so the namesakes are read one by one until it does, each
// with its file (read_receiver_only_namesakes), not all at once; a type of
// that name elsewhere is no method and never read for it. c, c++, Go,
// Rust and script callers read every namesake.
void note_receiver_only_names(const graph::ParsedFile& parsed, ContextReads& reads) {
  const std::string_view language = reads.language;
  if (reads_every_namesake(language_family(language)) || language.empty() || language == "javascript" ||
      language == "typescript" || language == "tsx") {
    return;
  }
  std::set<std::string> bare, qualifiers;
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty()) continue;
    if (parts.separator.empty()) bare.emplace(parts.name);
    if (!parts.qualifier.empty()) {
      const CalleeParts qualifier = split_callee(parts.qualifier);
      qualifiers.emplace(qualifier.name.empty() ? parts.qualifier : qualifier.name);
    }
    // java: every method a receiver's call may mean is read, for the return
    // types they must agree on, and so is every namesake called on it.
    const CalleeParts inner = split_callee(java_inner_call(parts.qualifier));
    if (language == "java" && !inner.name.empty()) {
      qualifiers.emplace(inner.name);
      qualifiers.emplace(parts.name);
    }
  }
  for (const std::string& name : reads.exact_names) {
    if (bare.count(name) || qualifiers.count(name) || reads.called_on_type.count(name) ||
        reads.binding_names.count(normalize_term(name))) {
      continue;
    }
    reads.receiver_only.insert(name);
  }
}

// A c or c++ bare or `this->` call reaches the class its source belongs
// to: the class around it, or the class of a method defined out of line,
// which a build names by its whole path when the repository has a class
// of that name (`A::B` for `void A::B::f()`), so both are asked.
void note_enclosing_class_callees(const graph::ParsedFile& parsed, ContextReads& reads) {
  const auto [node_by_key, classes] = nodes_and_classes(parsed);
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty() || !(parts.separator.empty() || parts.qualifier == "this")) continue;
    const auto source = node_by_key.find(edge.source_node_key);
    if (source == node_by_key.end()) continue;
    std::string_view type = out_of_line_class_name(source->second->name);
    if (!type.empty()) {
      std::string path = out_of_line_class_path(source->second->name);
      if (path.find("::") != std::string::npos) reads.called_on_type[std::move(path)].emplace(parts.name);
    }
    if (type.empty()) {
      const graph::CodeNode* inner = nullptr;
      for (const graph::CodeNode* c : classes) {
        if (c->start_line <= source->second->start_line && c->end_line >= source->second->end_line &&
            (!inner || c->start_line >= inner->start_line)) {
          inner = c;
        }
      }
      if (inner) type = inner->name;
      // A class nested in others is also asked by its whole path, under
      // which its members defined out of line are named.
      std::string whole;
      for (const graph::CodeNode* c : classes) {
        if (c->start_line <= source->second->start_line && c->end_line >= source->second->end_line) {
          whole += (whole.empty() ? "" : "::") + c->name;
        }
      }
      if (whole.find("::") != std::string::npos) reads.called_on_type[std::move(whole)].emplace(parts.name);
    }
    if (!type.empty()) reads.called_on_type[std::string(type)].emplace(parts.name);
  }
}

// python: a `self.` or `cls.` call reaches the class around it and, when
// that class lacks the method, the bases it inherits from.
void note_python_self_callees(const graph::ParsedFile& parsed, ContextReads& reads) {
  const auto [node_by_key, classes] = nodes_and_classes(parsed);
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty() || parts.separator != "." || (parts.qualifier != "self" && parts.qualifier != "cls")) {
      continue;
    }
    const auto source = node_by_key.find(edge.source_node_key);
    if (source == node_by_key.end()) continue;
    const graph::CodeNode* inner = nullptr;
    for (const graph::CodeNode* c : classes) {
      if (c->start_line <= source->second->start_line && c->end_line >= source->second->end_line &&
          (!inner || c->start_line >= inner->start_line)) {
        inner = c;
      }
    }
    if (inner) reads.called_on_type[inner->name].emplace(parts.name);
  }
}

support::Status load_receiver_types(sql_index::Connection& connection, ContextReads& reads);

// python: `self.x.m()` on an attribute a base of another file sets: the
// bases the enclosing classes' heads name are asked for m, so that their
// files are reached; the calls, by attribute.
std::map<std::string, std::set<std::string>> ask_python_attribute_bases(const graph::ParsedFile& parsed,
                                                                        ContextReads& reads) {
  std::map<std::string, std::set<std::string>> out;
  if (reads.language != "python") return out;
  const auto [node_by_key, classes] = nodes_and_classes(parsed);
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls" || edge.receiver_origin != graph::ReceiverOrigin::inherited) continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty() || parts.separator != "." || !parts.qualifier.starts_with("self.")) continue;
    out[std::string(parts.qualifier.substr(5))].emplace(parts.name);
    ask_enclosing_class_bases(node_by_key, classes, edge, parts.name, reads);
  }
  return out;
}

// python: the attribute types the files reached so far keep
// (files.type_aliases), into the context; the classes they name for the
// attributes `calls` holds are read with the names called on them.
support::Status load_python_attribute_types(sql_index::Connection& connection, ProjectionContext& context,
                                            const std::map<std::string, std::set<std::string>>& calls,
                                            ContextReads& reads) {
  if (calls.empty()) return {};
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(
                                           R"sql(SELECT path, type_aliases FROM files WHERE file_id = ?1)sql"));
  std::map<std::string, std::set<std::string>> asked;
  for (const auto& [file_id, definitions] : reads.reached) {
    QUOR_TRY_STATUS(stmt->reset());
    QUOR_TRY_STATUS(stmt->bind_all(file_id));
    QUOR_TRY(bool row, stmt->step());
    if (!row) continue;
    const std::string path = stmt->column_text(0);
    const std::optional<std::string> stored = stmt->column_optional_text(1);
    if (!stored || !path.ends_with(".py") || path == reads.path) continue;
    const auto types = read_type_aliases_text(*stored);
    record_python_attribute_types(context, path, types);
    for (const auto& [name, type] : types) {
      const auto called = calls.find(name.substr(name.rfind('.') + 1));
      if (called == calls.end()) continue;
      std::string_view written = type;
      written = written.substr(0, written.find(" from "));
      if (written.ends_with("()")) written.remove_suffix(2);
      asked[std::string(written)].insert(called->second.begin(), called->second.end());
    }
  }
  QUOR_TRY_STATUS(stmt->reset());
  if (asked.empty()) return {};
  // Only the new types are read; those asked for before stay as read.
  std::map<std::string, std::set<std::string>> before = std::move(reads.called_on_type);
  reads.called_on_type = std::move(asked);
  const support::Status loaded = load_receiver_types(connection, reads);
  for (auto& [type, names] : reads.called_on_type) before[type].insert(names.begin(), names.end());
  reads.called_on_type = std::move(before);
  return loaded;
}

// The bases a class's head names, as they are asked for: by
// base_names_asked and, in c and c++, by the whole paths written with a
// qualifier, which a build prefers where they name a type.
std::vector<std::string> head_bases_asked(const ContextReads& reads, std::string_view language, std::string_view name,
                                          std::string_view head) {
  std::vector<std::string> out;
  for (std::string& written : bases_in_signature(language, name, head)) {
    for (std::string& base : base_names_asked(reads, language, std::move(written))) out.push_back(std::move(base));
  }
  if (language == "c" || language == "cpp") {
    for (std::string& path : cpp_base_paths(name, head)) out.push_back(std::move(path));
  }
  return out;
}

// A class of the file itself that calls are asked on: the bases its head
// names are asked for the same names, as a fresh build walks them (the
// file's own rows are not in the database to be walked from).
void ask_own_class_bases(const graph::ParsedFile& parsed, ContextReads& reads) {
  for (const graph::CodeNode& node : parsed.nodes) {
    if (node.node_type != "class") continue;
    const auto asked = reads.called_on_type.find(node.name);
    if (asked == reads.called_on_type.end()) continue;
    const std::set<std::string> names = asked->second;
    const std::string& head = !node.head.empty() ? node.head : node.signature.value_or(std::string());
    for (std::string& base : head_bases_asked(reads, node.language, node.name, head)) {
      reads.called_on_type[std::move(base)].insert(names.begin(), names.end());
    }
  }
}

// c++: a bare call in a `TEST_F(Fixture, Name) {` body reaches the fixture
// class and its bases.
void note_cpp_fixture_callees(const graph::ParsedFile& parsed, ContextReads& reads) {
  std::unordered_map<std::string_view, std::string_view> fixture_by_key;
  for (const graph::CodeNode& node : parsed.nodes) {
    if (node.node_type != "function" || !node.signature) continue;
    const std::string_view fixture = cpp_test_fixture(*node.signature);
    if (!fixture.empty()) fixture_by_key.emplace(node.node_key, fixture);
  }
  if (fixture_by_key.empty()) return;
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty() || !parts.separator.empty()) continue;
    const auto fixture = fixture_by_key.find(edge.source_node_key);
    if (fixture != fixture_by_key.end()) reads.called_on_type[std::string(fixture->second)].emplace(parts.name);
  }
}

// The files the file's imports resolve to, and the names they bind.
void note_import_files(sql_index::Connection& connection, const ProjectionContext& context,
                       const graph::ParsedFile& parsed, ContextReads& reads) {
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "imports") continue;
    for (const graph::ImportBinding& binding : edge.import_bindings) {
      reads.binding_names.insert(normalize_term(binding.imported_name));
    }
    const ImportTarget target = resolve_import_target(context, &connection, reads.path, reads.language, edge.target_ref);
    for (const std::string& path : target.paths) {
      if (const std::int64_t* file_id = find_file_id(context, path)) reads.import_files.insert(*file_id);
    }
    if (reads.language == "python") {
      for (const graph::ImportBinding& binding : edge.import_bindings) {
        if (auto node = resolve_python_submodule(context, reads.path, edge.target_ref, binding.imported_name)) {
          if (auto file_id = node_file_id(context, *node)) reads.import_files.insert(*file_id);
        }
      }
    }
  }
}

// The constants a stored file made by `new T(..)` (as its variable
// symbols' signatures keep them) into the context; their types are added
// to `types` unless `skip` says they were asked for already.
support::Status read_script_constants(sql_index::Statement& stmt, ProjectionContext& context, std::int64_t file_id,
                                      const std::string& path, std::set<std::string>& types,
                                      const std::map<std::string, std::set<std::string>>* skip) {
  QUOR_TRY_STATUS(stmt.reset());
  QUOR_TRY_STATUS(stmt.bind_all(file_id));
  TextMap<std::string> constants;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    const std::string name = stmt.column_text(0);
    const std::string signature = stmt.column_text(1);
    const std::string_view type = script_constructed_type(signature, name);
    if (type.empty()) continue;
    constants[name] = std::string(type);
    if (!skip || !skip->count(std::string(type))) types.emplace(type);
  }
  if (!constants.empty()) context.script_constant_types_by_path[path] = std::move(constants);
  return {};
}

// The member names the file calls with `.`, asked for on each of `types`.
void ask_member_calls_on(const graph::ParsedFile& parsed, const std::set<std::string>& types, ContextReads& reads) {
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls") continue;
    const CalleeParts parts = split_callee(edge.target_ref);
    if (parts.name.empty() || parts.separator != ".") continue;
    for (const std::string& type : types) reads.called_on_type[type].emplace(parts.name);
  }
}

constexpr const char* kScriptConstantsSql = R"sql(SELECT name, signature FROM symbols
WHERE file_id = ?1 AND kind = 'variable' AND signature IS NOT NULL)sql";

// The constants made by `new T(..)` that the imported script files export
// (script_constant_types_by_path), with the names the file calls on each T,
// whose definitions load_receiver_types then reads.
support::Status load_script_constant_types(sql_index::Connection& connection, ProjectionContext& context,
                                           const graph::ParsedFile& parsed, ContextReads& reads) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kScriptConstantsSql));
  std::set<std::string> types;
  for (std::int64_t file_id : reads.import_files) {
    QUOR_TRY_STATUS(read_script_constants(*stmt, context, file_id, reads.path_by_file_id.at(file_id), types, nullptr));
  }
  QUOR_TRY_STATUS(stmt->reset());
  if (!types.empty()) ask_member_calls_on(parsed, types, reads);
  return {};
}

support::Status load_receiver_types(sql_index::Connection& connection, ContextReads& reads);

// The constants made by `new T(..)` in the files a re-export walk read
// beyond the imported ones (`export { store } from './store'` in the
// imported index), with the definitions of their types and of the names
// the file calls on them.
support::Status load_reexported_constant_types(sql_index::Connection& connection, ProjectionContext& context,
                                               const graph::ParsedFile& parsed, ContextReads& reads) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kScriptConstantsSql));
  std::set<std::string> types;
  for (std::int64_t file_id : reads.reexport_files) {
    if (reads.import_files.count(file_id)) continue;
    QUOR_TRY_STATUS(read_script_constants(*stmt, context, file_id, reads.path_by_file_id.at(file_id), types,
                                          &reads.called_on_type));
  }
  QUOR_TRY_STATUS(stmt->reset());
  if (types.empty()) return {};
  // Only the new types are read; those asked for before stay as read.
  std::map<std::string, std::set<std::string>> asked = std::move(reads.called_on_type);
  reads.called_on_type.clear();
  ask_member_calls_on(parsed, types, reads);
  const support::Status loaded = load_receiver_types(connection, reads);
  for (auto& [type, names] : reads.called_on_type) asked[type].insert(names.begin(), names.end());
  reads.called_on_type = std::move(asked);
  return loaded;
}

// The type aliases a stored C/C++ file declares (files.type_aliases).
support::Result<std::optional<std::string>> stored_type_aliases(sql_index::Connection& connection,
                                                                std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(
                                           R"sql(SELECT type_aliases FROM files WHERE file_id = ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  QUOR_TRY(bool row, stmt->step());
  std::optional<std::string> aliases = row ? stmt->column_optional_text(0) : std::nullopt;
  QUOR_TRY_STATUS(stmt->reset());
  return aliases;
}

// The stored type aliases of each of `file_ids`, recorded under its path
// (cpp_type_aliases_by_path).
template <class FileIds>
support::Status record_stored_type_aliases(sql_index::Connection& connection, ProjectionContext& context,
                                           const FileIds& file_ids,
                                           const std::unordered_map<std::int64_t, std::string>& path_by_file_id) {
  for (std::int64_t file_id : file_ids) {
    QUOR_TRY(std::optional<std::string> stored, stored_type_aliases(connection, file_id));
    if (!stored) continue;
    auto aliases = read_type_aliases_text(*stored);
    if (!aliases.empty()) record_cpp_type_aliases(context, path_by_file_id.at(file_id), std::move(aliases));
  }
  return {};
}

// The type aliases of the c and c++ files this one includes.
support::Status load_cpp_type_aliases(sql_index::Connection& connection, ProjectionContext& context,
                                      const ContextReads& reads) {
  return record_stored_type_aliases(connection, context, reads.import_files, reads.path_by_file_id);
}

// The files the files of `level` include, as their stored import rows
// keep them, recorded as their included paths; those not seen before are
// the next level.
support::Result<std::vector<std::int64_t>> next_cpp_include_level(sql_index::Statement& includes,
                                                                  ProjectionContext& context, ContextReads& reads,
                                                                  const std::vector<std::int64_t>& level,
                                                                  std::set<std::int64_t>& seen) {
  std::vector<std::int64_t> next;
  for (std::int64_t file_id : level) {
    QUOR_TRY_STATUS(includes.reset());
    QUOR_TRY_STATUS(includes.bind_all(file_id));
    std::vector<std::string> paths;
    while (true) {
      QUOR_TRY(bool row, includes.step());
      if (!row) break;
      const std::int64_t included = includes.column_int64(0);
      if (included == file_id) continue;
      paths.push_back(includes.column_text(1));
      reads.path_by_file_id.emplace(included, paths.back());
      if (seen.insert(included).second) next.push_back(included);
    }
    if (paths.empty()) continue;
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    context.cpp_included_paths_by_path[reads.path_by_file_id.at(file_id)] = std::move(paths);
  }
  return next;
}

// What an alias of a receiver type names, a few aliases deep: the names
// called on the alias are asked for on the type too.
void ask_aliased_receiver_types(const ProjectionContext& context, ContextReads& reads) {
  for (int step = 0; step < 5; ++step) {
    bool added = false;
    for (const auto& [path, aliases] : context.cpp_type_aliases_by_path) {
      for (const auto& [alias, aliased] : aliases) {
        auto asked = reads.called_on_type.find(alias);
        const CalleeParts type = split_callee(aliased);
        if (asked == reads.called_on_type.end() || type.name.empty() || type.name == alias) continue;
        const std::set<std::string> names = asked->second;
        std::set<std::string>& target = reads.called_on_type[std::string(type.name)];
        const std::size_t before = target.size();
        target.insert(names.begin(), names.end());
        added |= target.size() != before;
      }
    }
    if (!added) break;
  }
}

// c and c++, for a file with calls on written receiver types: the files
// its included files include in turn, level by level as deep and wide as
// cpp_include_closure follows them, as their stored import rows keep them
// (cpp_included_paths_by_path), with the aliases of each; the types an
// alias of a written receiver type names are asked for like that type.
support::Status load_cpp_include_closure(sql_index::Connection& connection, ProjectionContext& context,
                                         const graph::ParsedFile& parsed, ContextReads& reads) {
  const bool typed = std::any_of(parsed.edges.begin(), parsed.edges.end(), [](const graph::CodeEdge& edge) {
    return edge.edge_type == "calls" && edge.receiver_type_declared && !edge.receiver_type.empty();
  });
  if (!typed) return {};
  QUOR_TRY(sql_index::Statement * includes,
           connection.prepare_cached(R"sql(SELECT DISTINCT r.resolved_file_id, f.path FROM import_refs r
JOIN files f ON f.file_id = r.resolved_file_id WHERE r.file_id = ?1)sql"));
  std::set<std::int64_t> seen = reads.import_files;
  if (const std::int64_t* own = find_file_id(context, std::string(reads.path))) seen.insert(*own);
  std::vector<std::int64_t> level(reads.import_files.begin(), reads.import_files.end());
  for (int depth = 0; depth < kCppIncludeLevels && !level.empty() && seen.size() <= kCppIncludeFiles; ++depth) {
    QUOR_TRY(std::vector<std::int64_t> next, next_cpp_include_level(*includes, context, reads, level, seen));
    // The files first reached on this level: their aliases (the included
    // files' own were read with the file's imports).
    QUOR_TRY_STATUS(record_stored_type_aliases(connection, context, next, reads.path_by_file_id));
    level = std::move(next);
  }
  QUOR_TRY_STATUS(includes->reset());
  ask_aliased_receiver_types(context, reads);
  return {};
}

// c++: receivers typed as a member type of a class (`index_node::impl_type`,
// cpp_followed_member_type): the classes named along the way, with the
// aliases of the files defining them, until the way ends; the class it
// leads to is asked for the names called on it.
support::Status load_named_definitions(sql_index::Connection& connection, const std::set<std::string>& names,
                                       ContextReads& reads, const std::set<std::string>* skip);

support::Status load_cpp_member_types(sql_index::Connection& connection, ProjectionContext& context,
                                      const graph::ParsedFile& parsed, ContextReads& reads) {
  std::map<std::string, std::set<std::string>> called;
  for (const graph::CodeEdge& edge : parsed.edges) {
    if (edge.edge_type != "calls" || !edge.receiver_type_declared ||
        edge.receiver_type.find("::") == std::string::npos) {
      continue;
    }
    const CalleeParts parts = split_callee(edge.target_ref);
    if (!parts.name.empty()) called[edge.receiver_type].emplace(parts.name);
  }
  if (called.empty()) return {};
  // The file's own aliases, as its write records them.
  std::vector<std::pair<std::string, std::string>> own;
  for (const graph::TypeAlias& alias : parsed.type_aliases) {
    if ((alias.file_scope || alias.name.find("::") != std::string::npos) && !alias.aliased.empty()) {
      own.emplace_back(alias.name, alias.aliased);
    }
  }
  record_cpp_type_aliases(context, std::string(reads.path), std::move(own));
  std::set<std::string> own_classes;
  for (const graph::CodeNode& node : parsed.nodes) {
    if (node.node_type == "class") own_classes.insert(node.name);
  }
  std::set<std::string> classes_read;
  std::set<std::int64_t> alias_files;
  std::set<std::string> ask;
  auto files_of_class = [&](std::string_view name) {
    std::vector<std::string> files;
    if (!classes_read.count(std::string(name))) {
      ask.emplace(name);
      return files;
    }
    if (own_classes.count(std::string(name))) files.emplace_back(reads.path);
    for (const auto& [file_id, definitions] : reads.reached) {
      for (const Definition& d : definitions) {
        if (d.name == name && d.kind != "module" && is_type_kind(d.kind) && (d.language == "c" || d.language == "cpp")) {
          files.push_back(reads.path_by_file_id.at(file_id));
        }
      }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
  };
  for (int round = 0; round < 8; ++round) {
    ask.clear();
    for (const auto& [type, names] : called) cpp_followed_member_type(context, type, files_of_class, true);
    if (ask.empty()) break;
    QUOR_TRY_STATUS(load_named_definitions(connection, ask, reads, nullptr));
    classes_read.insert(ask.begin(), ask.end());
    std::vector<std::int64_t> files;
    for (const auto& [file_id, definitions] : reads.reached) {
      if (alias_files.count(file_id)) continue;
      for (const Definition& d : definitions) {
        if (ask.count(d.name) && is_type_kind(d.kind)) {
          alias_files.insert(file_id);
          files.push_back(file_id);
          break;
        }
      }
    }
    QUOR_TRY_STATUS(record_stored_type_aliases(connection, context, files, reads.path_by_file_id));
  }
  for (const auto& [type, names] : called) {
    const auto followed = cpp_followed_member_type(context, type, files_of_class);
    if (!followed || *followed == type) continue;
    const CalleeParts last = split_callee(*followed);
    if (!last.name.empty()) reads.called_on_type[std::string(last.name)].insert(names.begin(), names.end());
    if (!last.qualifier.empty() && followed->find("::") != std::string::npos) {
      reads.called_on_type[cpp_class_path(*followed)].insert(names.begin(), names.end());
    }
  }
  return {};
}

// Records what a stored script file's names hold; the files they name go
// to `out`. Each file once, unless taken out of `modules_loaded` again.
support::Status load_stored_modules(sql_index::Connection& connection, ProjectionContext& context,
                                    ContextReads& reads, std::int64_t file_id, std::vector<std::int64_t>& out) {
  if (!reads.modules_loaded.insert(file_id).second) return {};
  const std::string& importer = reads.path_by_file_id.at(file_id);
  QUOR_TRY(auto modules, stored_script_modules(connection, file_id));
  TextMap<std::string>& held = context.script_modules_by_path[importer];
  for (auto& [name, spec] : modules) {
    if (!spec.empty()) {
      if (auto file = script_relative_file(context, importer, spec)) {
        if (const std::int64_t* id = find_file_id(context, *file)) out.push_back(*id);
      }
    }
    held[name] = std::move(spec);
  }
  return {};
}

// Rows of definitions reached; columns: node id, file id, name, name_norm,
// kind, start, end, language, signature, stable key, impl type, head.
support::Status collect_definitions(sql_index::Statement& statement, ContextReads& reads) {
  while (true) {
    QUOR_TRY(bool row, statement.step());
    if (!row) break;
    ++reads.namesake_rows;
    const std::int64_t file_id = statement.column_int64(1);
    auto path_it = reads.path_by_file_id.find(file_id);
    if (path_it == reads.path_by_file_id.end() || path_it->second == reads.path) continue;
    const std::int64_t id = statement.column_int64(0);
    if (!reads.reached_ids.insert(id).second) continue;
    // Without a key here, the file's pass reads it.
    std::optional<std::string> key = statement.column_optional_text(9);
    if (!key) reads.keyless.insert(id);
    reads.reached[file_id].push_back({id, statement.column_text(2), statement.column_text(3), statement.column_text(4),
                                      statement.column_int64(5), statement.column_int64(6), statement.column_text(7),
                                      statement.column_optional_text(8), statement.column_optional_text(10),
                                      statement.column_optional_text(11), key ? std::move(*key) : std::string()});
  }
  return statement.reset();
}

// A name's definitions in every file, modules and exported values aside.
constexpr const char* kDefinitionsNamedSql = R"sql(SELECT s.node_id, s.file_id, s.name, s.name_norm, s.kind, s.start_line,
s.end_line, COALESCE(s.language, ''), s.signature, NULL, s.impl_type, s.head FROM symbols s
WHERE s.name_norm = ?1 AND s.name = ?2 AND s.kind NOT IN ('module', 'variable'))sql";

// The definitions named like one of `names` anywhere (modules included).
// A value exported without a node of its own (a "variable" symbol) has no
// scope in a build and is no call target, so it is never read.
// `skip`: names whose definitions are left for later (modules are read).
support::Status load_named_definitions(sql_index::Connection& connection, const std::set<std::string>& names,
                                       ContextReads& reads, const std::set<std::string>* skip = nullptr) {
  QUOR_TRY(sql_index::Statement * by_exact_name, connection.prepare_cached(kDefinitionsNamedSql));
  // A module's head lists what a Ruby module mixes in.
  QUOR_TRY(sql_index::Statement * modules_named,
           connection.prepare_cached(R"sql(SELECT n.node_id, n.file_id, n.display_name, '', 'module', n.start_line,
n.end_line, COALESCE(n.language, ''), NULL, n.stable_key, NULL,
(SELECT s.head FROM symbols s WHERE s.node_id = n.node_id LIMIT 1) FROM nodes n
WHERE n.kind = 'module' AND n.display_name = ?1 AND n.file_id IS NOT NULL)sql"));
  for (const std::string& name : names) {
    if (!skip || !skip->count(name)) {
      QUOR_TRY_STATUS(by_exact_name->reset());
      QUOR_TRY_STATUS(by_exact_name->bind_all(normalize_term(name), name));
      QUOR_TRY_STATUS(collect_definitions(*by_exact_name, reads));
    }
    QUOR_TRY_STATUS(modules_named->reset());
    QUOR_TRY_STATUS(modules_named->bind_all(name));
    QUOR_TRY_STATUS(collect_definitions(*modules_named, reads));
  }
  return {};
}

// The classes of the parsed file and of the files its includes reach, as
// deep and wide as a build follows includes (cpp_include_closure), by
// their stored import rows.
support::Result<std::set<std::string>> cpp_classes_in_reach(sql_index::Connection& connection,
                                                            const graph::ParsedFile& parsed,
                                                            const ContextReads& reads) {
  QUOR_TRY(sql_index::Statement * classes_of,
           connection.prepare_cached(R"sql(SELECT name FROM symbols WHERE file_id = ?1 AND kind = 'class')sql"));
  QUOR_TRY(sql_index::Statement * includes,
           connection.prepare_cached(R"sql(SELECT DISTINCT r.resolved_file_id, f.path FROM import_refs r
JOIN files f ON f.file_id = r.resolved_file_id WHERE r.file_id = ?1)sql"));
  std::set<std::string> classes;
  for (const graph::CodeNode& node : parsed.nodes) {
    if (node.node_type == "class") classes.insert(node.name);
  }
  std::set<std::int64_t> reached = reads.import_files;
  std::vector<std::int64_t> level(reads.import_files.begin(), reads.import_files.end());
  for (int depth = 0; depth < kCppIncludeLevels && !level.empty() && reached.size() < kCppIncludeFiles; ++depth) {
    std::vector<std::int64_t> next;
    for (std::int64_t file_id : level) {
      QUOR_TRY_STATUS(includes->reset());
      QUOR_TRY_STATUS(includes->bind_all(file_id));
      while (true) {
        QUOR_TRY(bool row, includes->step());
        if (!row) break;
        const std::int64_t included = includes->column_int64(0);
        // The file itself, included back, counts with its new text.
        if (includes->column_text(1) == reads.path) continue;
        if (reached.size() < kCppIncludeFiles && reached.insert(included).second) next.push_back(included);
      }
    }
    level = std::move(next);
  }
  QUOR_TRY_STATUS(includes->reset());
  for (std::int64_t file_id : reached) {
    QUOR_TRY_STATUS(classes_of->reset());
    QUOR_TRY_STATUS(classes_of->bind_all(file_id));
    while (true) {
      QUOR_TRY(bool row, classes_of->step());
      if (!row) break;
      classes.insert(classes_of->column_text(0));
    }
  }
  QUOR_TRY_STATUS(classes_of->reset());
  return classes;
}

// The functions whose qualified name begins with ?1, ASCII letters in
// either case, as `LIKE '?1%'` matches: a range of the name index up to ?2,
// the prefix with its last byte one higher. The prefixes end in ':' or '<',
// which case folding leaves alone, so the range holds exactly those names.
// (A LIKE with a bound pattern would be compiled again at every new
// pattern: its plan depends on the value.)
constexpr const char* kFunctionsQualifiedFromSql = R"sql(SELECT name FROM symbols
WHERE qualified_name >= ?1 COLLATE NOCASE AND qualified_name < ?2 COLLATE NOCASE AND kind = 'function')sql";

std::string past_prefix(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// The members `type::name` defined out of line under a name the file
// calls, into `load`, with the type itself when it has any.
support::Status add_called_out_of_line_members(sql_index::Statement& members_of, const std::string& type,
                                               const ContextReads& reads, std::set<std::string>& load) {
  QUOR_TRY_STATUS(members_of.reset());
  QUOR_TRY_STATUS(members_of.bind_all(type + "::", past_prefix(type + "::")));
  bool any = false;
  while (true) {
    QUOR_TRY(bool row, members_of.step());
    if (!row) break;
    std::string name = members_of.column_text(0);
    const std::string_view member = std::string_view(name).substr(std::min(name.size(), type.size() + 2));
    if (!name.starts_with(type + "::") || member.find("::") != std::string_view::npos ||
        !reads.exact_names.count(std::string(member))) {
      continue;
    }
    any = true;
    load.insert(std::move(name));
  }
  if (any) load.insert(type);
  return {};
}

// c++: the classes of this file and of the files it includes, each with the
// members it defines out of line under a name this file calls (`UnitTest`
// and `UnitTest::GetSuite` for a call of `GetSuite`): a call on a receiver
// of unknown type weighs them against a member in reach, as a build does.
support::Status load_cpp_out_of_line_members(sql_index::Connection& connection, const graph::ParsedFile& parsed,
                                             ContextReads& reads) {
  QUOR_TRY(std::set<std::string> classes, cpp_classes_in_reach(connection, parsed, reads));
  QUOR_TRY(sql_index::Statement * members_of, connection.prepare_cached(kFunctionsQualifiedFromSql));
  std::set<std::string> load;
  for (const std::string& type : classes) {
    if (type.find("::") != std::string::npos) continue;
    QUOR_TRY_STATUS(add_called_out_of_line_members(*members_of, type, reads, load));
  }
  QUOR_TRY_STATUS(members_of->reset());
  for (const std::string& name : reads.exact_names) load.erase(name);
  return load_named_definitions(connection, load, reads);
}

// c and c++: the members of a class template defined out of line under a
// name called on the class (`Regexp::Walker<T>::Walk` for `Walk` called on
// Regexp::Walker), into `load`; their names carry the template's
// parameters, which a build drops to file them under the class.
support::Status add_template_out_of_line_members(sql_index::Statement& members_of, const std::string& type,
                                                 const std::set<std::string>& called, std::set<std::string>& load) {
  if (called.empty() || type.empty()) return {};
  QUOR_TRY_STATUS(members_of.reset());
  QUOR_TRY_STATUS(members_of.bind_all(type + "<", past_prefix(type + "<")));
  while (true) {
    QUOR_TRY(bool row, members_of.step());
    if (!row) break;
    std::string name = members_of.column_text(0);
    const CalleeParts own = split_callee(name);
    if (own.separator != "::" || !called.count(std::string(own.name)) || cpp_class_path(own.qualifier) != type) continue;
    load.insert(std::move(name));
  }
  return members_of.reset();
}

// The written receiver types and, level by level as their class lines name
// them, their bases, with the members called on them.
support::Status load_receiver_types(sql_index::Connection& connection, ContextReads& reads) {
  std::set<std::string> types_done;
  std::set<std::string> wanted;
  for (const auto& [type, names] : reads.called_on_type) wanted.insert(type);
  sql_index::Statement* template_members = nullptr;
  if (reads.language == "c" || reads.language == "cpp") {
    QUOR_TRY(template_members, connection.prepare_cached(kFunctionsQualifiedFromSql));
  }
  for (int depth = 0; depth < 8 && !wanted.empty(); ++depth) {
    std::set<std::string> load;
    for (const std::string& type : wanted) {
      if (!types_done.insert(type).second) continue;
      load.insert(type);
      for (const std::string& name : reads.called_on_type[type]) load.insert(type + "::" + name);
      if (template_members) {
        QUOR_TRY_STATUS(add_template_out_of_line_members(*template_members, type, reads.called_on_type[type], load));
      }
    }
    for (const std::string& name : reads.exact_names) {
      if (!reads.receiver_only.count(name)) load.erase(name);
    }
    QUOR_TRY_STATUS(load_named_definitions(connection, load, reads));
    std::set<std::string> next;
    for (const auto& [file_id, definitions] : reads.reached) {
      for (const Definition& d : definitions) {
        const std::optional<std::string>& head = d.head ? d.head : d.signature;
        if (!head || !wanted.count(d.name)) continue;
        for (std::string& base : head_bases_asked(reads, d.language, d.name, *head)) {
          if (types_done.count(base)) continue;
          // A base is asked for what its derived class is asked for.
          const std::set<std::string> names = reads.called_on_type[d.name];
          reads.called_on_type[base].insert(names.begin(), names.end());
          next.insert(std::move(base));
        }
      }
    }
    wanted = std::move(next);
  }
  return {};
}

// The definitions of one file named `name_norm`, modules and exported
// values left out.
support::Status collect_in_file_by_name(sql_index::Connection& connection, ContextReads& reads,
                                        std::int64_t file_id, const std::string& name_norm) {
  QUOR_TRY(sql_index::Statement * in_file_by_name,
           connection.prepare_cached(R"sql(SELECT s.node_id, s.file_id, s.name, s.name_norm, s.kind, s.start_line,
s.end_line, COALESCE(s.language, ''), s.signature, n.stable_key, s.impl_type, s.head FROM symbols s
JOIN nodes n ON n.node_id = s.node_id
WHERE s.file_id = ?1 AND s.name_norm = ?2 AND s.kind NOT IN ('module', 'variable'))sql"));
  QUOR_TRY_STATUS(in_file_by_name->reset());
  QUOR_TRY_STATUS(in_file_by_name->bind_all(file_id, name_norm));
  return collect_definitions(*in_file_by_name, reads);
}

// The files an import resolves to that define a receiver-only callee's
// name: reached, so that they are read with those definitions.
support::Status reach_imports_with_receiver_only_names(sql_index::Connection& connection, ContextReads& reads) {
  if (reads.receiver_only.empty()) return {};
  QUOR_TRY(sql_index::Statement * defines,
           connection.prepare_cached(R"sql(SELECT 1 FROM symbols WHERE file_id = ?1 AND name_norm = ?2 AND name = ?3
AND kind NOT IN ('module', 'variable') LIMIT 1)sql"));
  for (std::int64_t file_id : reads.import_files) {
    if (reads.reached.count(file_id) || reads.path_by_file_id.at(file_id) == reads.path) continue;
    for (const std::string& name : reads.receiver_only) {
      QUOR_TRY_STATUS(defines->reset());
      QUOR_TRY_STATUS(defines->bind_all(file_id, normalize_term(name), name));
      QUOR_TRY(bool row, defines->step());
      if (!row) continue;
      reads.reached[file_id];
      break;
    }
  }
  return defines->reset();
}

// In each file an import resolves to, the definitions named like one of
// its bindings.
support::Status load_binding_definitions(sql_index::Connection& connection, ContextReads& reads) {
  for (std::int64_t file_id : reads.import_files) {
    for (const std::string& name : reads.binding_names) {
      QUOR_TRY_STATUS(collect_in_file_by_name(connection, reads, file_id, name));
    }
  }
  return {};
}

// How one language's re-export walk reads a stored file's passing-on rows,
// where it keeps them in the context, and which walked file a row names
// (none to stop there). `names` are the names asked for so far.
struct ReexportRules {
  bool (*keep)(std::string_view imported, std::string_view local);
  TextMap<std::vector<ScriptReexport>> ProjectionContext::*by_path;
  std::optional<std::int64_t> (*next_file)(sql_index::Connection& connection, const ProjectionContext& context,
                                           ContextReads& reads, const std::string& importer, const ScriptReexport& row,
                                           const std::set<std::string>& names);
};

// The files the imported files take names from, as the resolution follows
// them: each file's passing-on rows and, in the files they name, the names
// asked for on the way (at most 9 steps and 256 files). The files walked
// are read whole like the imported files; names are kept as written and
// normalized where the definitions are read.
support::Status walk_reexports(sql_index::Connection& connection, ProjectionContext& context, ContextReads& reads,
                               const ReexportRules& rules) {
  std::set<std::string> names = reads.binding_names;
  names.insert(reads.exact_names.begin(), reads.exact_names.end());
  std::set<std::int64_t>& walked = reads.reexport_files;
  std::vector<std::int64_t> frontier(reads.import_files.begin(), reads.import_files.end());
  for (int step = 0; step < 9 && !frontier.empty(); ++step) {
    std::vector<std::int64_t> next;
    for (std::int64_t file_id : frontier) {
      if (!walked.insert(file_id).second || walked.size() > 256) continue;
      const std::string importer = reads.path_by_file_id.at(file_id);
      QUOR_TRY(std::vector<ScriptReexport> reexports, stored_reexports(connection, file_id, rules.keep));
      for (const ScriptReexport& r : reexports) {
        if (r.imported != "*") names.insert(r.imported);
        if (std::optional<std::int64_t> id = rules.next_file(connection, context, reads, importer, r, names)) {
          next.push_back(*id);
        }
      }
      if (reexports.empty()) {
        (context.*rules.by_path).erase(importer);
      } else {
        (context.*rules.by_path)[importer] = std::move(reexports);
      }
    }
    frontier = std::move(next);
  }
  std::set<std::string> normalized;
  for (const std::string& name : names) normalized.insert(normalize_term(name));
  for (std::int64_t file_id : walked) {
    if (reads.import_files.count(file_id)) continue;
    for (const std::string& name : normalized) {
      QUOR_TRY_STATUS(collect_in_file_by_name(connection, reads, file_id, name));
    }
  }
  return {};
}

// python: the module an import line names, when the repository holds
// exactly one (as python_reexported follows it).
std::optional<std::int64_t> python_reexport_next(sql_index::Connection& connection, const ProjectionContext& context,
                                                 ContextReads&, const std::string& importer, const ScriptReexport& r,
                                                 const std::set<std::string>&) {
  const ImportTarget target = resolve_import_target(context, &connection, importer, "python", r.spec);
  if (!target.node_id || target.paths.size() != 1) return std::nullopt;
  const std::int64_t* id = find_file_id(context, target.paths.front());
  return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

// scripts: the file a relative specifier names (as script_reexported_symbol
// follows it); a default export's file is read for its module value.
std::optional<std::int64_t> script_reexport_next(sql_index::Connection&, const ProjectionContext& context,
                                                 ContextReads& reads, const std::string& importer,
                                                 const ScriptReexport& r, const std::set<std::string>& names) {
  // A namespace import matters where its name is asked for.
  if (r.imported == "*" && !script_whole_reexport(r) && !r.local.starts_with('*') && !names.count(r.local)) {
    return std::nullopt;
  }
  const std::optional<std::string> file = script_relative_file(context, importer, r.spec);
  const std::int64_t* id = file ? find_file_id(context, *file) : nullptr;
  if (!id) return std::nullopt;
  if (r.imported == "default") reads.module_value_files.insert(*id);
  return *id;
}

constexpr ReexportRules kPythonReexports{python_reexport_binding, &ProjectionContext::python_reexports_by_path,
                                         python_reexport_next};
constexpr ReexportRules kScriptReexports{script_reexport_binding, &ProjectionContext::script_reexports_by_path,
                                         script_reexport_next};

// The definitions the files a re-export walk read export under other
// names (ProjectionContext::script_export_aliases_by_path), with those
// definitions.
support::Status load_script_export_aliases(sql_index::Connection& connection, ProjectionContext& context,
                                           ContextReads& reads) {
  QUOR_TRY(sql_index::Statement * aliases,
           connection.prepare_cached(R"sql(SELECT e.export_name, s.node_id FROM export_symbols e
JOIN symbols s ON s.node_id = e.node_id WHERE e.file_id = ?1 AND e.is_default = 0 AND e.export_name <> s.name
AND s.kind IN ('function', 'class') AND s.language IN ('javascript', 'typescript', 'tsx'))sql"));
  QUOR_TRY(sql_index::Statement * by_id,
           connection.prepare_cached(R"sql(SELECT s.node_id, s.file_id, s.name, s.name_norm, s.kind, s.start_line,
s.end_line, COALESCE(s.language, ''), s.signature, n.stable_key, s.impl_type, s.head FROM symbols s
JOIN nodes n ON n.node_id = s.node_id WHERE s.node_id = ?1)sql"));
  for (std::int64_t file_id : reads.reexport_files) {
    const std::string& file_path = reads.path_by_file_id.at(file_id);
    if (file_path == reads.path) continue;
    QUOR_TRY_STATUS(aliases->reset());
    QUOR_TRY_STATUS(aliases->bind_all(file_id));
    TextMap<std::int64_t> found;
    std::vector<std::int64_t> nodes;
    while (true) {
      QUOR_TRY(bool row, aliases->step());
      if (!row) break;
      note_script_export_alias(found, aliases->column_text(0), aliases->column_int64(1));
      nodes.push_back(aliases->column_int64(1));
    }
    QUOR_TRY_STATUS(aliases->reset());
    if (found.empty()) {
      context.script_export_aliases_by_path.erase(file_path);
      continue;
    }
    context.script_export_aliases_by_path[file_path] = std::move(found);
    for (std::int64_t node : nodes) {
      QUOR_TRY_STATUS(by_id->reset());
      QUOR_TRY_STATUS(by_id->bind_all(node));
      QUOR_TRY_STATUS(collect_definitions(*by_id, reads));
    }
  }
  return {};
}

// What a script file's module bindings reach: the modules each imported
// file's names hold, and the module values of those and of the imported
// files themselves; each module value, or the alias and what it holds, a
// few steps deep as script_module_value follows them.
support::Status load_script_module_values(sql_index::Connection& connection, ProjectionContext& context,
                                          ContextReads& reads) {
  std::vector<std::int64_t> named;
  for (std::int64_t file_id : reads.import_files) {
    named.push_back(file_id);
    QUOR_TRY_STATUS(load_stored_modules(connection, context, reads, file_id, named));
  }
  reads.module_value_files.insert(named.begin(), named.end());
  QUOR_TRY(sql_index::Statement * by_id,
           connection.prepare_cached(R"sql(SELECT s.node_id, s.file_id, s.name, s.name_norm, s.kind, s.start_line,
s.end_line, COALESCE(s.language, ''), s.signature, n.stable_key, s.impl_type, s.head FROM symbols s
JOIN nodes n ON n.node_id = s.node_id WHERE s.node_id = ?1)sql"));
  std::vector<std::int64_t> pending(reads.module_value_files.begin(), reads.module_value_files.end());
  for (int step = 0; step < 4 && !pending.empty(); ++step) {
    std::vector<std::int64_t> next;
    for (std::int64_t file_id : pending) {
      reads.module_value_files.insert(file_id);
      const std::string& file_path = reads.path_by_file_id.at(file_id);
      QUOR_TRY(std::int64_t value, stored_script_module_value(connection, file_id));
      if (value) {
        context.script_module_value_by_path[file_path] = value;
        QUOR_TRY_STATUS(by_id->reset());
        QUOR_TRY_STATUS(by_id->bind_all(value));
        QUOR_TRY_STATUS(collect_definitions(*by_id, reads));
        continue;
      }
      QUOR_TRY(std::string alias, stored_script_module_alias(connection, file_id));
      if (alias.empty()) continue;
      context.script_module_alias_by_path[file_path] = alias;
      reads.modules_loaded.erase(file_id);  // read again, for the files it names
      QUOR_TRY_STATUS(load_stored_modules(connection, context, reads, file_id, next));
    }
    std::erase_if(next, [&](std::int64_t id) { return reads.module_value_files.count(id) > 0; });
    pending = std::move(next);
  }
  return {};
}

// Whether any definition reached in a file can still decide a call (see
// namesake_needed); the files of imports and module values always can.
support::Result<bool> reached_file_needed(sql_index::Connection& connection, const ContextReads& reads,
                                          const NamesakeDemand& demand,
                                          const std::map<std::pair<std::string, std::uint8_t>, NamesakeCount>& counts,
                                          std::int64_t file_id, const std::vector<Definition>& definitions) {
  if (reads.import_files.count(file_id) > 0 || reads.module_value_files.count(file_id) > 0 ||
      reads.reexport_files.count(file_id) > 0) {
    return true;
  }
  const bool needed = std::any_of(definitions.begin(), definitions.end(), [&](const Definition& d) {
    return namesake_needed(demand, counts, d.name, d.kind, d.language, false);
  });
  const std::uint8_t java_family = language_family("java");
  if (!needed || !std::all_of(definitions.begin(), definitions.end(),
                              [&](const Definition& d) { return language_family(d.language) == java_family; })) {
    return needed;
  }
  // Asked for as possible top-level functions only: the Java family holds
  // those only outside classes.
  QUOR_TRY(std::vector<LineRange> classes, classes_named_like_file(connection, file_id, reads.path_by_file_id.at(file_id)));
  if (classes.empty()) return needed;
  return std::any_of(definitions.begin(), definitions.end(), [&](const Definition& d) {
    const bool member = std::any_of(classes.begin(), classes.end(), [&](const LineRange& c) {
      return c.first <= d.start_line && c.second >= d.end_line;
    });
    return namesake_needed(demand, counts, d.name, d.kind, d.language, member);
  });
}

// A definition row of a file's pass, as its node holds it.
struct FileRow {
  std::int64_t node_id = 0;
  std::string name;
  std::string kind;  // "module", else the symbol's kind
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::string language;
  std::optional<std::string> signature;
  std::string stable_key;
};

// A file's definition rows.
constexpr const char* kFileDefinitionRowsSql = R"sql(SELECT node_id, display_name, CASE kind WHEN 'module' THEN 'module' ELSE
COALESCE(symbol_kind, '') END, start_line, end_line, COALESCE(language, ''),
signature, stable_key FROM nodes
WHERE file_id = ?1 AND kind IN ('symbol', 'module') AND COALESCE(symbol_kind, '') <> 'variable')sql";

// Every definition row of a file (no index holds their lines); the
// definitions reached by name get their keys, which are not read row by
// row.
support::Result<std::vector<FileRow>> read_file_rows(sql_index::Connection& connection, ProjectionContext& context,
                                                     ContextReads& reads, std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * rows_of, connection.prepare_cached(kFileDefinitionRowsSql));
  std::vector<FileRow> rows;
  QUOR_TRY_STATUS(rows_of->reset());
  QUOR_TRY_STATUS(rows_of->bind_all(file_id));
  while (true) {
    QUOR_TRY(bool row, rows_of->step());
    if (!row) break;
    ++reads.file_rows;
    const std::int64_t id = rows_of->column_int64(0);
    if (reads.reached_ids.count(id)) {
      if (reads.keyless.erase(id)) context.stable_key_by_node_id[id] = rows_of->column_text(7);
      continue;
    }
    rows.push_back({id, rows_of->column_text(1), rows_of->column_text(2), rows_of->column_int64(3),
                    rows_of->column_int64(4), rows_of->column_text(5), rows_of->column_optional_text(6),
                    rows_of->column_text(7)});
  }
  QUOR_TRY_STATUS(rows_of->reset());
  return rows;
}

// A file row taken into the context as a definition, with its symbols
// row's texts (a symbol node's kind, name and texts are its symbols
// row's). Nothing for a symbol node without a symbols row when `named`
// (a definition reached by name has one).
support::Result<bool> take_file_row(sql_index::Connection& connection, ProjectionContext& context,
                                    ContextReads& reads, std::int64_t file_id, const std::string& path, FileRow& r,
                                    bool named, std::vector<Definition>& definitions) {
  QUOR_TRY(sql_index::Statement * owner_of,
           connection.prepare_cached(R"sql(SELECT impl_type, head FROM symbols WHERE node_id = ?1)sql"));
  const bool is_module = r.kind == "module";
  std::optional<std::string> impl_type, head;
  QUOR_TRY_STATUS(owner_of->reset());
  QUOR_TRY_STATUS(owner_of->bind_all(r.node_id));
  QUOR_TRY(bool found, owner_of->step());
  if (found) {
    impl_type = owner_of->column_optional_text(0);
    head = owner_of->column_optional_text(1);
  }
  QUOR_TRY_STATUS(owner_of->reset());
  if (named && !found) return false;
  reads.reached_ids.insert(r.node_id);
  add_node(context, r.node_id, std::move(r.stable_key), path, file_id);
  std::string name_norm = is_module ? std::string() : normalize_term(r.name);
  definitions.push_back({r.node_id, std::move(r.name), std::move(name_norm), std::move(r.kind), r.start_line,
                         r.end_line, std::move(r.language), is_module ? std::nullopt : std::move(r.signature),
                         std::move(impl_type), std::move(head), {}});
  return true;
}

// The definitions of a file that enclose one reached there, appended to
// `definitions`, after the file's definitions named like a receiver-only
// callee (ContextReads::receiver_only), which are reached with the file.
support::Status read_enclosing_definitions(sql_index::Connection& connection, ProjectionContext& context,
                                           ContextReads& reads, std::int64_t file_id, const std::string& path,
                                           std::vector<Definition>& definitions) {
  QUOR_TRY(std::vector<FileRow> rows, read_file_rows(connection, context, reads, file_id));
  std::vector<bool> taken(rows.size(), false);
  if (!reads.receiver_only.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].kind == "module" || !reads.receiver_only.count(rows[i].name)) continue;
      QUOR_TRY(taken[i], take_file_row(connection, context, reads, file_id, path, rows[i], true, definitions));
    }
  }
  std::int64_t last_start = INT64_MIN;
  std::int64_t first_end = INT64_MAX;
  for (const Definition& d : definitions) {
    last_start = std::max(last_start, d.start_line);
    first_end = std::min(first_end, d.end_line);
  }
  const std::size_t targets = definitions.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    FileRow& r = rows[i];
    if (taken[i] || r.start_line > last_start || r.end_line < first_end) continue;
    const bool encloses = std::any_of(definitions.begin(), definitions.begin() + targets, [&](const Definition& d) {
      return r.start_line <= d.start_line && r.end_line >= d.end_line;
    });
    if (!encloses) continue;
    QUOR_TRY(bool took, take_file_row(connection, context, reads, file_id, path, r, false, definitions));
    (void)took;
  }
  return {};
}

// A file's definitions in write order, recorded as its scopes and names.
void record_reached_scopes(ProjectionContext& context, const std::string& path, std::vector<Definition>& definitions) {
  std::stable_sort(definitions.begin(), definitions.end(), [](const Definition& a, const Definition& b) {
    if (a.start_line != b.start_line) return a.start_line < b.start_line;
    if (a.end_line != b.end_line) return a.end_line > b.end_line;
    return a.node_id < b.node_id;
  });
  auto& by_name_of_path = context.symbol_nodes_by_path_and_name[path];
  std::vector<ScopeInput> scopes;
  scopes.reserve(definitions.size());
  for (const Definition& d : definitions) {
    if (!d.name_norm.empty()) by_name_of_path[d.name_norm].push_back(d.node_id);
    std::optional<std::string_view> signature, impl_type, head;
    if (d.signature) signature = *d.signature;
    if (d.impl_type) impl_type = *d.impl_type;
    if (d.head) head = *d.head;
    scopes.push_back({d.node_id, d.name, d.kind, d.start_line, d.end_line, d.language, signature, impl_type, head});
  }
  record_file_scopes(path, scopes, context);
}

// How many names of a reached file's definitions may still decide a call,
// as namesake_needed would judge them outside any class; all of them for a
// file that is always read.
std::size_t open_namesakes(const ContextReads& reads, const NamesakeDemand& demand,
                           const std::map<std::pair<std::string, std::uint8_t>, NamesakeCount>& counts,
                           std::int64_t file_id, const std::vector<Definition>& definitions) {
  if (reads.import_files.count(file_id) > 0 || reads.module_value_files.count(file_id) > 0 ||
      reads.reexport_files.count(file_id) > 0) {
    return SIZE_MAX;
  }
  std::set<std::string_view> names;
  for (const Definition& d : definitions) {
    if (namesake_needed(demand, counts, d.name, d.kind, d.language, false)) names.insert(d.name);
  }
  return names.size();
}

using NamesakeCounts = std::map<std::pair<std::string, std::uint8_t>, NamesakeCount>;

// The values the files of imports, re-exports and module values export
// without a node of their own, after their definitions in their names (as a
// build lists them): no scope, but an import of such a name binds to it, and
// a re-export walk stops at a file that defines the name.
support::Status record_exported_values(sql_index::Connection& connection, ProjectionContext& context,
                                       const ContextReads& reads) {
  QUOR_TRY(sql_index::Statement * values_of,
           connection.prepare_cached(R"sql(SELECT node_id, display_name, stable_key FROM nodes
WHERE file_id = ?1 AND kind = 'symbol' AND symbol_kind = 'variable' ORDER BY start_line, node_id)sql"));
  std::set<std::int64_t> files = reads.import_files;
  files.insert(reads.reexport_files.begin(), reads.reexport_files.end());
  files.insert(reads.module_value_files.begin(), reads.module_value_files.end());
  for (std::int64_t file_id : files) {
    const std::string& path = reads.path_by_file_id.at(file_id);
    if (path == reads.path) continue;
    QUOR_TRY_STATUS(values_of->reset());
    QUOR_TRY_STATUS(values_of->bind_all(file_id));
    while (true) {
      QUOR_TRY(bool row, values_of->step());
      if (!row) break;
      const std::int64_t node_id = values_of->column_int64(0);
      context.symbol_nodes_by_path_and_name[path][normalize_term(values_of->column_text(1))].push_back(node_id);
      add_node(context, node_id, values_of->column_text(2), path, file_id);
    }
  }
  return values_of->reset();
}

// A file's reached definitions (with those named like a receiver-only
// callee) and those enclosing them, recorded and counted.
support::Status read_reached_file(sql_index::Connection& connection, ProjectionContext& context, ContextReads& reads,
                                  const NamesakeDemand& demand, std::int64_t file_id, NamesakeCounts& counts) {
  const std::string& path = reads.path_by_file_id.at(file_id);
  std::vector<Definition>& definitions = reads.reached[file_id];
  reads.files_done.insert(file_id);
  for (Definition& d : definitions) add_node(context, d.node_id, std::move(d.stable_key), path, file_id);
  ++reads.files_read;
  const std::size_t reached = definitions.size();
  QUOR_TRY_STATUS(read_enclosing_definitions(connection, context, reads, file_id, path, definitions));
  std::vector<std::pair<std::int64_t, std::string>> namesakes;
  namesakes.reserve(definitions.size());
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    const Definition& d = definitions[i];
    if (i < reached || reads.receiver_only.count(d.name)) namesakes.emplace_back(d.node_id, d.name);
  }
  record_reached_scopes(context, path, definitions);
  for (const auto& [id, name] : namesakes) count_namesake(context, demand, id, name, counts);
  return {};
}

// Whether the calls of a receiver-only name may still bind differently:
// its list of methods in the caller's family holds fewer than two.
bool receiver_only_open(const NamesakeDemand& demand, const NamesakeCounts& counts, const std::string& name,
                        std::string_view kind, std::string_view language) {
  if (is_type_kind(kind) || reads_every_namesake(language_family(language))) return false;
  return namesake_needed(demand, counts, name, kind, language, false);
}

// The namesakes of each receiver-only callee, one by one in the name
// index's order, each not in a file read yet that may still join the
// list read with its file, until the list holds two methods or no
// namesake is left.
support::Status read_receiver_only_namesakes(sql_index::Connection& connection, ProjectionContext& context,
                                             ContextReads& reads, const NamesakeDemand& demand,
                                             NamesakeCounts& counts) {
  if (reads.receiver_only.empty()) return {};
  QUOR_TRY(sql_index::Statement * by_exact_name,
           connection.prepare_cached(R"sql(SELECT file_id, kind, COALESCE(language, '') FROM symbols
WHERE name_norm = ?1 AND name = ?2 AND kind NOT IN ('module', 'variable'))sql"));
  const std::string caller_language(reads.language);
  for (const std::string& name : reads.receiver_only) {
    if (!namesake_needed(demand, counts, name, "function", caller_language, false)) continue;
    QUOR_TRY_STATUS(by_exact_name->reset());
    QUOR_TRY_STATUS(by_exact_name->bind_all(normalize_term(name), name));
    while (true) {
      QUOR_TRY(bool row, by_exact_name->step());
      if (!row) break;
      ++reads.namesake_rows;
      const std::int64_t file_id = by_exact_name->column_int64(0);
      if (reads.files_done.count(file_id)) continue;
      auto path = reads.path_by_file_id.find(file_id);
      if (path == reads.path_by_file_id.end() || path->second == reads.path) continue;
      if (!receiver_only_open(demand, counts, name, by_exact_name->column_text(1), by_exact_name->column_text(2))) {
        continue;
      }
      // Definitions read by name before, in a file passed over then, are
      // read again with it, and so are their keys.
      for (const Definition& d : reads.reached[file_id]) {
        if (d.stable_key.empty()) reads.keyless.insert(d.node_id);
      }
      QUOR_TRY_STATUS(read_reached_file(connection, context, reads, demand, file_id, counts));
      if (!namesake_needed(demand, counts, name, "function", caller_language, false)) break;
    }
    QUOR_TRY_STATUS(by_exact_name->reset());
  }
  return {};
}

// Each file's reached definitions with those enclosing them, which is all
// that decides their scope (a definition's container is always one of
// them), so no file is loaded whole. A file none of whose namesakes can
// decide a call is not read (nor are they recorded). Any two namesakes fill
// a list, so the files holding the most open namesakes go first: fewer
// files fill the lists (a file is one random page per definition row).
// The counts only fall as files are read, so a file whose count fell is
// put back and weighed again.
support::Status record_reached_files(sql_index::Connection& connection, ProjectionContext& context,
                                     ContextReads& reads, const NamesakeDemand& demand) {
  NamesakeCounts counts;
  // (open namesakes, file id): the most first, then the lowest id.
  using Weighed = std::pair<std::size_t, std::int64_t>;
  auto later = [](const Weighed& a, const Weighed& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  };
  std::priority_queue<Weighed, std::vector<Weighed>, decltype(later)> queue(later);
  for (const auto& [file_id, definitions] : reads.reached) {
    queue.emplace(open_namesakes(reads, demand, counts, file_id, definitions), file_id);
  }
  while (!queue.empty()) {
    const auto [weight, file_id] = queue.top();
    queue.pop();
    std::vector<Definition>& definitions = reads.reached.at(file_id);
    const std::size_t now = open_namesakes(reads, demand, counts, file_id, definitions);
    if (now > 0 && now < weight && !queue.empty() && queue.top().first > now) {
      queue.emplace(now, file_id);
      continue;
    }
    bool needed = now > 0;
    if (needed) {
      QUOR_TRY(needed, reached_file_needed(connection, reads, demand, counts, file_id, definitions));
    }
    if (!needed) {
      for (const Definition& d : definitions) reads.keyless.erase(d.node_id);
      continue;
    }
    QUOR_TRY_STATUS(read_reached_file(connection, context, reads, demand, file_id, counts));
  }
  return read_receiver_only_namesakes(connection, context, reads, demand, counts);
}

// The keys no pass above gave.
support::Status load_missing_keys(sql_index::Connection& connection, ProjectionContext& context,
                                  const ContextReads& reads) {
  if (reads.keyless.empty()) return {};
  QUOR_TRY(sql_index::Statement * key_of,
           connection.prepare_cached(R"sql(SELECT stable_key FROM nodes WHERE node_id = ?1)sql"));
  for (std::int64_t id : reads.keyless) {
    QUOR_TRY_STATUS(key_of->reset());
    QUOR_TRY_STATUS(key_of->bind_all(id));
    QUOR_TRY(bool row, key_of->step());
    if (row) context.stable_key_by_node_id[id] = key_of->column_text(0);
  }
  return key_of->reset();
}

// Runs `statement` to its end unless `done` says to stop first; only the
// pages it reads matter. False once stopped.
support::Result<bool> step_through(sql_index::Statement& statement, const std::function<bool()>& done) {
  while (true) {
    if (done()) {
      QUOR_TRY_STATUS(statement.reset());
      return false;
    }
    QUOR_TRY(bool row, statement.step());
    if (!row) break;
  }
  QUOR_TRY_STATUS(statement.reset());
  return true;
}

// While the file still parses: the pages its context will most likely
// read, taken into the connection's cache. A body edit calls mostly what
// the old file called, so the names and files its old edges reach are read
// as the context reads them: every definition of each name, and the
// definition rows of each file. Nothing read here is kept; the reads stop
// as soon as the parse is done (`parsed`), so they never hold the patch up
// by more than one name or file.
support::Status warm_context_pages(sql_index::Connection& connection, std::int64_t old_file_id,
                                   const std::function<bool()>& parsed) {
  if (parsed()) return {};
  std::set<std::pair<std::string, std::string>> names;
  std::set<std::int64_t> files;
  {
    QUOR_TRY(sql_index::Statement reached, connection.prepare(R"sql(SELECT DISTINCT t.file_id, s.name_norm, s.name
FROM edges e JOIN nodes t ON t.node_id = e.to_node_id LEFT JOIN symbols s ON s.node_id = t.node_id
WHERE e.source_file_id = ?1 AND t.file_id IS NOT NULL AND t.file_id <> ?1)sql"));
    QUOR_TRY_STATUS(reached.bind_all(old_file_id));
    while (true) {
      QUOR_TRY(bool row, reached.step());
      if (!row) break;
      files.insert(reached.column_int64(0));
      std::optional<std::string> name = reached.column_optional_text(2);
      if (name) names.emplace(reached.column_text(1), std::move(*name));
    }
  }
  QUOR_TRY(sql_index::Statement * by_exact_name, connection.prepare_cached(kDefinitionsNamedSql));
  for (const auto& [name_norm, name] : names) {
    QUOR_TRY_STATUS(by_exact_name->reset());
    QUOR_TRY_STATUS(by_exact_name->bind_all(name_norm, name));
    QUOR_TRY(bool went_on, step_through(*by_exact_name, parsed));
    if (!went_on) return {};
  }
  QUOR_TRY(sql_index::Statement * rows_of, connection.prepare_cached(kFileDefinitionRowsSql));
  for (std::int64_t file_id : files) {
    QUOR_TRY_STATUS(rows_of->reset());
    QUOR_TRY_STATUS(rows_of->bind_all(file_id));
    QUOR_TRY(bool went_on, step_through(*rows_of, parsed));
    if (!went_on) return {};
  }
  return {};
}

support::Result<ProjectionContext> targeted_projection_context(sql_index::Connection& connection,
                                                               const FileProjection& projection, PhaseTimer& timer) {
  ProjectionContext context;
  if (!projection.parsed) return context;
  QUOR_TRY_STATUS(load_path_term_symbols(connection, projection, context));
  ContextReads reads;
  reads.path = projection.path;
  reads.language = projection.language ? std::string_view(*projection.language) : std::string_view();
  // The file and module nodes of the paths import resolution may ask about.
  QUOR_TRY_STATUS(load_path_nodes(connection, context, reads.path_by_file_id, path_scope(projection)));
  QUOR_TRY_STATUS(load_script_mains(connection, context.script_main_by_dir));
  QUOR_TRY_STATUS(load_script_packages(connection, context.script_packages));
  timer.record("contextPathsMs");

  // The definitions a call or import of this file may reach, each with the
  // definitions of its file that enclose it.
  note_callee_names(*projection.parsed, reads);
  if (reads.language == "c" || reads.language == "cpp") note_enclosing_class_callees(*projection.parsed, reads);
  if (reads.language == "cpp") note_cpp_fixture_callees(*projection.parsed, reads);
  note_import_files(connection, context, *projection.parsed, reads);
  const bool script = reads.language == "javascript" || reads.language == "typescript" || reads.language == "tsx";
  if (script) QUOR_TRY_STATUS(load_script_constant_types(connection, context, *projection.parsed, reads));
  if (reads.language == "rust") QUOR_TRY_STATUS(load_rust_uses(connection, context));
  if (reads.language == "rust") QUOR_TRY_STATUS(load_rust_macros(connection, context));
  if (reads.language == "rust") QUOR_TRY_STATUS(load_rust_derefs(connection, context, reads.path));
  if (reads.language == "c" || reads.language == "cpp") QUOR_TRY_STATUS(load_cpp_type_aliases(connection, context, reads));
  if (reads.language == "c" || reads.language == "cpp") {
    QUOR_TRY_STATUS(load_cpp_include_closure(connection, context, *projection.parsed, reads));
  }
  note_receiver_only_names(*projection.parsed, reads);
  QUOR_TRY_STATUS(load_named_definitions(connection, reads.exact_names, reads, &reads.receiver_only));
  if (reads.language == "c" || reads.language == "cpp") {
    QUOR_TRY_STATUS(load_cpp_member_types(connection, context, *projection.parsed, reads));
  }
  if (reads.language == "cpp") QUOR_TRY_STATUS(load_cpp_out_of_line_members(connection, *projection.parsed, reads));
  ask_java_call_result_types(*projection.parsed, reads);
  ask_super_bases(*projection.parsed, reads);
  QUOR_TRY_STATUS(ask_ruby_classes(connection, *projection.parsed, reads));
  if (reads.language == "python") note_python_self_callees(*projection.parsed, reads);
  if (reads.language == "c" || reads.language == "cpp" || reads.language == "python") {
    ask_own_class_bases(*projection.parsed, reads);
  }
  const auto python_attribute_calls = ask_python_attribute_bases(*projection.parsed, reads);
  QUOR_TRY_STATUS(load_receiver_types(connection, reads));
  QUOR_TRY_STATUS(load_python_attribute_types(connection, context, python_attribute_calls, reads));
  QUOR_TRY_STATUS(load_binding_definitions(connection, reads));
  QUOR_TRY_STATUS(reach_imports_with_receiver_only_names(connection, reads));
  if (script) QUOR_TRY_STATUS(walk_reexports(connection, context, reads, kScriptReexports));
  if (reads.language == "python") QUOR_TRY_STATUS(walk_reexports(connection, context, reads, kPythonReexports));
  if (script) QUOR_TRY_STATUS(load_script_export_aliases(connection, context, reads));
  if (script) QUOR_TRY_STATUS(load_reexported_constant_types(connection, context, *projection.parsed, reads));
  if (script) QUOR_TRY_STATUS(load_script_module_values(connection, context, reads));
  timer.record("contextNamesakesMs");
  QUOR_TRY_STATUS(record_reached_files(connection, context, reads, namesake_demand(*projection.parsed, reads.language)));
  QUOR_TRY_STATUS(record_exported_values(connection, context, reads));
  QUOR_TRY_STATUS(load_missing_keys(connection, context, reads));
  timer.record("contextFilesMs");
  timer.count("namesakeRows", reads.namesake_rows);
  timer.count("definitionRows", reads.file_rows);
  timer.count("filesReadRows", reads.files_read);
  return context;
}

// The file's symbols were appended to the name lists; move them to their
// place among the other files.
void reorder_names_of(const FileProjection& projection, ProjectionContext& context) {
  const auto by_path = context.symbol_nodes_by_path_and_name.find(projection.path);
  if (by_path == context.symbol_nodes_by_path_and_name.end()) return;
  for (const auto& [name, ids] : by_path->second) {
    auto list = context.symbol_nodes_by_name.find(name);
    if (list == context.symbol_nodes_by_name.end() || list->second.size() < 2) continue;
    std::stable_sort(list->second.begin(), list->second.end(), [&](std::int64_t a, std::int64_t b) {
      const std::string* path_a = node_path(context, a);
      const std::string* path_b = node_path(context, b);
      return fs::path(path_a ? *path_a : std::string()) < fs::path(path_b ? *path_b : std::string());
    });
  }
}

std::string not_built(std::string_view report) { return "derived_report_not_built:" + std::string(report); }

void push_unique(std::vector<std::string>& warnings, std::string warning) {
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(std::move(warning));
}

// The derived tables in the patch's own transaction. The whole-epoch
// candidate reports (dead code, reuse) are only marked stale: the next query
// of each rebuilds it once for the new epoch. A fact graph is kept current
// where the index has one: the file's facts (and, after a surface change,
// its dependents') are rebuilt; an index without one gets none.
support::Status refresh_derived_tables(sql_index::Connection& connection, std::string_view hash,
                                       std::string_view path, bool keeps_facts,
                                       const std::vector<std::int64_t>& dependents,
                                       const DerivedReportMaterializers& materializers,
                                       std::vector<std::string>& warnings) {
  if (keeps_facts) {
    if (materializers.fact_graph_for_file) {
      QUOR_TRY_STATUS(materializers.fact_graph_for_file(connection, path, hash, current_unix_ms(), warnings));
      QUOR_TRY_STATUS(
          refresh_code_structure_fact_graph_for_files(connection, dependents, hash, materializers, warnings));
    } else {
      push_unique(warnings, not_built(kFactGraphReport));
      QUOR_TRY_STATUS(set_artifact_metadata(connection, "factGraphStatus", "deferred"));
    }
  }
  return mark_candidate_reports_stale(connection);
}

// The reason an earlier stale mark gave, to keep it on the rewritten summary.
std::string stale_reason(const sql_index::SqlSummary& summary) {
  constexpr std::string_view kPrefix = "auto_update_reindex_required:";
  for (auto it = summary.warnings.rbegin(); it != summary.warnings.rend(); ++it) {
    if (std::string_view(*it).starts_with(kPrefix)) return it->substr(kPrefix.size());
  }
  return "summary_stale";
}

// Whether an import of another file may name the newly indexed `path`: a
// fresh build would resolve it there (or prefer it to the path it took), so
// the other file resolves differently. A specifier that can expand to the
// path holds its stem or its directory's name, or is all dots and slashes;
// only those are expanded. A quoted c or cpp include also names the file
// beside its includer.
support::Result<bool> other_imports_may_name(sql_index::Connection& connection, std::string_view path,
                                             std::int64_t file_id) {
  const fs::path p{std::string(path)};
  std::string stem = p.stem().string();
  // x.d.ts is named as x.js or x.
  if (stem.ends_with(".d") && stem.size() > 2) stem.resize(stem.size() - 2);
  const std::string dir = p.parent_path().filename().string();
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT DISTINCT f.path, ir.module_specifier, f.language FROM import_refs ir
JOIN files f ON f.file_id = ir.file_id WHERE ir.file_id != ?1 AND
(instr(ir.module_specifier, ?2) > 0 OR (?3 != '' AND instr(ir.module_specifier, ?3) > 0)
OR trim(ir.module_specifier, './"''') = ''))sql"));
  // A package's `main` (or what it expands to) may be named by an import
  // of its directory under any specifier.
  TextMap<std::string> mains;
  QUOR_TRY_STATUS(load_script_mains(connection, mains));
  for (const auto& [main_dir, main] : mains) {
    const std::vector<std::string> files = script_directory_files(main_dir, &main);
    if (std::find(files.begin(), files.end(), path) != files.end()) return true;
  }
  QUOR_TRY_STATUS(stmt.bind_all(file_id, stem, dir));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    const std::string language = stmt.column_text(2);
    if (language == "c" || language == "cpp") {
      if (c_include_beside(stmt.column_text(0), stmt.column_text(1)) == path) return true;
    }
    if (language == "javascript" || language == "typescript" || language == "tsx") {
      // A path under a run-time root may name any file whose path ends in it.
      if (const auto tails = rooted_template_tails(stmt.column_text(1))) {
        for (const std::string& tail : *tails) {
          if (path == tail || (path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/')) return true;
        }
      }
      if (const auto import_dir = script_import_directory(stmt.column_text(0), stmt.column_text(1))) {
        const std::vector<std::string> files = script_directory_files(*import_dir, find_in(mains, *import_dir));
        if (std::find(files.begin(), files.end(), path) != files.end()) return true;
      }
    }
    for (const std::string& candidate : import_candidate_paths(stmt.column_text(0), stmt.column_text(1))) {
      if (candidate == path) return true;
    }
    for (const std::string& candidate : typescript_import_paths(stmt.column_text(0), stmt.column_text(1))) {
      if (candidate == path) return true;
    }
  }
  return false;
}

// The repository-relative path of a file missing on disk, when the index
// holds it: the path is resolved as far as it exists and must lie inside the
// repository. Nothing otherwise (no database, no row).
std::optional<std::string> indexed_deleted_path(const fs::path& repo_root, const fs::path& artifact_root,
                                                const fs::path& given) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(given.is_absolute() ? given : repo_root / given, ec);
  if (ec) return std::nullopt;
  const fs::path relative = resolved.lexically_relative(repo_root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::string path = graph::normalize_path(relative);
  auto connection =
      sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  if (!connection.ok()) return std::nullopt;
  (void)connection->set_busy_timeout(5000);
  auto id = file_id_for_path(*connection, path);
  if (!id.ok() || !*id) return std::nullopt;
  return path;
}

}  // namespace

json::Value to_json(const SqlPatchReport& r) {
  using Report = SqlPatchReport;
  static constexpr auto changed_counts_value = [](const std::map<std::string, std::int64_t>& counts) {
    json::Value v = json::Value::object();
    for (const auto& [table, delta] : counts) v.set(table, delta);
    return v;
  };
  static constexpr auto report_fields = json::fields(
      json::field("op", &Report::op), json::field("path", &Report::path),
      json::field("patchStatus", &Report::patch_status),
      json::field("requiresFullResolve", &Report::requires_full_resolve),
      json::field("reason", &Report::reason).if_set(),
      json::field("changedCounts", &Report::changed_counts).encode(changed_counts_value),
      json::inlined(&Report::basis, sql_index::report_basis_fields()),
      json::field("localArtifactWrites", &Report::local_artifact_writes),
      json::field("timingsMs", &Report::timings_ms).if_any().encode(sql_index::timing_map_value),
      json::field("warnings", &Report::warnings));
  return json::write_record(r, report_fields);
}

support::Result<std::vector<IndexedFileRecord>> indexed_file_records(sql_index::Connection& connection,
                                                                     std::uint64_t limit) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(
SELECT path, content_hash, size_bytes, modified_nanos, language
FROM files
ORDER BY path ASC
LIMIT ?1)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(saturating_i64(limit)));
  std::vector<IndexedFileRecord> records;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    records.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_int64(2), stmt.column_text(3),
                       stmt.column_optional_text(4)});
  }
  return records;
}

support::Result<TableCounts> table_counts(sql_index::Connection& connection) {
  static constexpr const char* kTables[] = {"files", "nodes", "symbols", "edges", "symbol_terms"};
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT (SELECT COUNT(*) FROM files), (SELECT COUNT(*) FROM nodes),
(SELECT COUNT(*) FROM symbols), (SELECT COUNT(*) FROM edges),
(SELECT COUNT(*) FROM symbol_terms))sql"));
  QUOR_TRY(bool row, stmt->step());
  TableCounts counts;
  if (row) {
    for (int i = 0; i < 5; ++i) counts[kTables[i]] = stmt->column_int64(i);
  }
  QUOR_TRY_STATUS(stmt->reset());
  return counts;
}

namespace {

constexpr const char* kCountedTables[] = {"files", "nodes", "symbols", "edges", "symbol_terms"};

struct CountDeltas {
  TableCounts tables;                             // every counted table, 0 when untouched
  std::map<std::string, std::int64_t> edge_kinds;  // edges per kind
};

// Runs `sql` (?1 a term, ?2 a node id, ?3 the file id) once per
// symbol_terms key the file's nodes can hold: the terms of each node's name
// and of the file's path are all a node's rows can hold, and the table has
// no index by file. Returns the rows it counted (a query's one value) or
// changed.
support::Result<std::int64_t> run_per_file_term_key(sql_index::Connection& connection, std::int64_t file_id,
                                                    std::string_view path, const char* sql) {
  const std::vector<std::string> path_terms = terms_for(path);
  std::vector<std::pair<std::int64_t, std::string>> nodes;
  {
    QUOR_TRY(sql_index::Statement * stmt,
             connection.prepare_cached(R"sql(SELECT node_id, display_name FROM nodes WHERE file_id = ?1)sql"));
    QUOR_TRY_STATUS(stmt->bind_all(file_id));
    while (true) {
      QUOR_TRY(bool row, stmt->step());
      if (!row) break;
      nodes.emplace_back(stmt->column_int64(0), stmt->column_text(1));
    }
    QUOR_TRY_STATUS(stmt->reset());
  }
  QUOR_TRY(sql_index::Statement * per_key, connection.prepare_cached(sql));
  std::int64_t rows = 0;
  std::vector<std::string> terms;
  for (const auto& [node_id, name] : nodes) {
    terms = terms_for(name);
    terms.insert(terms.end(), path_terms.begin(), path_terms.end());
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    for (const std::string& term : terms) {
      QUOR_TRY_STATUS(per_key->reset());
      QUOR_TRY_STATUS(per_key->bind_all(term, node_id, file_id));
      QUOR_TRY(bool row, per_key->step());
      rows += row ? per_key->column_int64(0) : connection.changes();
    }
  }
  QUOR_TRY_STATUS(per_key->reset());
  return rows;
}

// The symbol_terms rows of the file's nodes, by their keys.
support::Result<std::int64_t> file_symbol_term_rows(sql_index::Connection& connection, std::int64_t file_id,
                                                    std::string_view path) {
  return run_per_file_term_key(
      connection, file_id, path,
      R"sql(SELECT COUNT(*) FROM symbol_terms WHERE term = ?1 AND node_id = ?2 AND file_id = ?3)sql");
}

// The counted rows a patch of one file can change, read before and after
// it: the rows of the file's id and the rows no file owns. Edges of other
// files that the patch drops are counted where they are dropped, and the
// file's symbol terms where they are deleted and written.
support::Result<CountDeltas> patch_scope_counts(sql_index::Connection& connection,
                                                std::optional<std::int64_t> file_id) {
  CountDeltas counts;
  for (const char* table : kCountedTables) counts.tables[table] = 0;
  auto add_edge_kinds = [&](const char* sql, std::optional<std::int64_t> id) -> support::Status {
    QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(sql));
    if (id) QUOR_TRY_STATUS(stmt->bind_all(*id));
    while (true) {
      QUOR_TRY(bool row, stmt->step());
      if (!row) break;
      counts.tables["edges"] += stmt->column_int64(1);
      counts.edge_kinds[stmt->column_text(0)] += stmt->column_int64(1);
    }
    return stmt->reset();
  };
  QUOR_TRY(counts.tables["nodes"], connection.query_int64(R"sql(SELECT COUNT(*) FROM nodes WHERE file_id IS NULL)sql"));
  QUOR_TRY_STATUS(add_edge_kinds(R"sql(SELECT kind, COUNT(*) FROM edges WHERE source_file_id IS NULL GROUP BY kind)sql",
                                 std::nullopt));
  if (!file_id) return counts;
  static constexpr std::pair<const char*, const char*> kByFile[] = {
      {"files", R"sql(SELECT COUNT(*) FROM files WHERE file_id = ?1)sql"},
      {"nodes", R"sql(SELECT COUNT(*) FROM nodes WHERE file_id = ?1)sql"},
      {"symbols", R"sql(SELECT COUNT(*) FROM symbols WHERE file_id = ?1)sql"},
  };
  for (const auto& [table, sql] : kByFile) {
    QUOR_TRY(std::int64_t n, connection.query_int64(sql, *file_id));
    counts.tables[table] += n;
  }
  QUOR_TRY_STATUS(add_edge_kinds(R"sql(SELECT kind, COUNT(*) FROM edges WHERE source_file_id = ?1 GROUP BY kind)sql",
                                 file_id));
  return counts;
}

// After minus before, less the other files' edges the patch dropped.
CountDeltas count_deltas(const CountDeltas& before, const CountDeltas& after,
                         const std::map<std::string, std::int64_t>& dropped_edge_kinds) {
  CountDeltas deltas;
  for (const char* table : kCountedTables) deltas.tables[table] = after.tables.at(table) - before.tables.at(table);
  for (const auto& [kind, n] : after.edge_kinds) deltas.edge_kinds[kind] += n;
  for (const auto& [kind, n] : before.edge_kinds) deltas.edge_kinds[kind] -= n;
  for (const auto& [kind, n] : dropped_edge_kinds) {
    deltas.edge_kinds[kind] -= n;
    deltas.tables["edges"] -= n;
  }
  std::erase_if(deltas.edge_kinds, [](const auto& entry) { return entry.second == 0; });
  return deltas;
}

// Whether the summary's counts describe the stored graph before the patch:
// a summary without the write-in-progress mark, of the stored epoch, with
// the stored number of files.
support::Result<bool> summary_counts_current(sql_index::Connection& connection,
                                             const std::optional<sql_index::SqlSummary>& summary) {
  if (!summary) return false;
  for (const std::string& w : summary->warnings) {
    if (sql_index::artifacts::is_write_in_progress_warning(w)) return false;
  }
  QUOR_TRY(std::optional<std::string> stored, sql_index::artifacts::stored_source_epoch(connection));
  if (!stored || *stored != summary->source_epoch_hash) return false;
  QUOR_TRY(std::int64_t files, connection.query_int64(R"sql(SELECT COUNT(*) FROM files)sql"));
  return files >= 0 && static_cast<std::uint64_t>(files) == summary->counts.files;
}

std::uint64_t plus_delta(std::uint64_t count, std::int64_t delta) {
  const std::int64_t sum = static_cast<std::int64_t>(count) + delta;
  return sum < 0 ? 0 : static_cast<std::uint64_t>(sum);
}

std::string patch_synchronous_mode() {
  return support::ascii_lower(support::env_text("QUOR_SQL_PATCH_SYNCHRONOUS").value_or("off"));
}

}  // namespace

support::Status apply_patch_write_pragmas(sql_index::Connection& connection) {
  const std::string mode = patch_synchronous_mode();
  if (mode == "off") return connection.exec(R"sql(PRAGMA synchronous = OFF;)sql");
  if (mode == "full") return connection.exec(R"sql(PRAGMA synchronous = FULL;)sql");
  if (mode == "normal") return connection.exec(R"sql(PRAGMA synchronous = NORMAL;)sql");
  return {};
}

namespace {

// The symbol_terms rows of a file, deleted by their keys. Returns the rows
// deleted. An index that never wrote terms has none to look for.
support::Result<std::int64_t> delete_file_symbol_terms(sql_index::Connection& connection, std::int64_t file_id,
                                                       std::string_view path) {
  QUOR_TRY(std::int64_t any, connection.query_int64(R"sql(SELECT EXISTS (SELECT 1 FROM symbol_terms))sql"));
  if (any == 0) return 0;
  return run_per_file_term_key(connection, file_id, path,
                               R"sql(DELETE FROM symbol_terms WHERE term = ?1 AND node_id = ?2 AND file_id = ?3)sql");
}

}  // namespace

namespace {

// One delete of a file's rows, in the order `kFileRowDeletes` runs them:
// rows pointing at others first.
enum class DeleteStep { by_file, batch, orphaned_reuse_candidates, symbol_terms, edge_ranks, edges, kept };
struct FileRowDelete {
  DeleteStep step;
  const char* sql;
};

constexpr FileRowDelete kFileRowDeletes[] = {
    {DeleteStep::by_file, R"sql(DELETE FROM code_structure_relationship_facts WHERE file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM code_structure_facts WHERE file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM code_structure_fact_graph_files WHERE file_id = ?1)sql"},
    {DeleteStep::by_file,
     R"sql(DELETE FROM package_import_refs WHERE import_id IN (SELECT import_id FROM import_refs WHERE file_id = ?1))sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM dead_code_candidates WHERE file_id = ?1)sql"},
    // The candidates that lose refs here are the only ones that can lose
    // their last ref: they are noted first, so the check reads no others.
    {DeleteStep::batch, kNoteReuseCandidates},
    {DeleteStep::by_file, R"sql(INSERT OR IGNORE INTO temp.quor_patch_reuse_candidates
SELECT candidate_id FROM reuse_opportunity_candidate_refs WHERE file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM reuse_opportunity_candidate_refs WHERE file_id = ?1)sql"},
    {DeleteStep::orphaned_reuse_candidates, kDeleteOrphanedReuseCandidates},
    {DeleteStep::by_file, R"sql(DELETE FROM cleanup_path_roles WHERE file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM package_dependencies WHERE manifest_file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM package_manifest_entrypoints WHERE manifest_file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM import_refs WHERE file_id = ?1)sql"},
    {DeleteStep::kept, R"sql(DELETE FROM export_symbols WHERE file_id = ?1)sql"},
    {DeleteStep::symbol_terms, nullptr},
    {DeleteStep::kept, R"sql(DELETE FROM symbols WHERE file_id = ?1)sql"},
    {DeleteStep::kept,
     R"sql(DELETE FROM edge_properties WHERE edge_id IN (SELECT edge_id FROM edges WHERE source_file_id = ?1))sql"},
    {DeleteStep::edge_ranks,
     R"sql(DELETE FROM edge_ranks WHERE edge_id IN (SELECT edge_id FROM edges WHERE source_file_id = ?1))sql"},
    {DeleteStep::edges, R"sql(DELETE FROM edges WHERE source_file_id = ?1)sql"},
    {DeleteStep::kept, R"sql(DELETE FROM nodes WHERE file_id = ?1)sql"},
    {DeleteStep::by_file, R"sql(DELETE FROM files WHERE file_id = ?1)sql"},
};

// Whether a patch runs the delete: ranks it keeps and, with `keep_rows`,
// the rows `settle_kept_edges` and `settle_kept_rows` settle stay.
bool runs_delete(DeleteStep step, bool keep_edge_ranks, bool keep_rows) {
  if (step == DeleteStep::edge_ranks && keep_edge_ranks) return false;
  return !((step == DeleteStep::edges || step == DeleteStep::kept) && keep_rows);
}

// One delete by the file's id.
support::Status run_file_row_delete(sql_index::Connection& connection, const char* sql, std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(sql));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  QUOR_TRY_STATUS(stmt->run());
  return stmt->reset();
}

// The file's rows deleted as `delete_file_projection` says; with
// `keep_rows` its edge, node, symbol, export and edge property rows stay
// for `settle_kept_edges` and `settle_kept_rows` (edge ranks still go,
// unless kept). Returns the symbol_terms rows deleted.
support::Result<std::int64_t> delete_file_rows(sql_index::Connection& connection, std::string_view path,
                                               bool keep_edge_ranks, bool keep_rows) {
  QUOR_TRY(std::optional<std::int64_t> file_id, file_id_for_path(connection, path));
  if (!file_id) return 0;
  std::int64_t terms_deleted = 0;
  for (const FileRowDelete& d : kFileRowDeletes) {
    if (d.step == DeleteStep::batch || d.step == DeleteStep::orphaned_reuse_candidates) {
      QUOR_TRY_STATUS(connection.exec(d.sql));
    } else if (d.step == DeleteStep::symbol_terms) {
      QUOR_TRY(terms_deleted, delete_file_symbol_terms(connection, *file_id, path));
    } else if (runs_delete(d.step, keep_edge_ranks, keep_rows)) {
      QUOR_TRY_STATUS(run_file_row_delete(connection, d.sql, *file_id));
    }
  }
  return terms_deleted;
}

// Edges the file writes again as they were are left alone: deleting and
// inserting them would rewrite a page of every edge index per edge, most
// of a small patch's writes. While the file's old edges stay, every edge
// the file writes is noted instead (the first row of each id, as the edge
// writer's OR IGNORE keeps it); afterwards the old edges it did not write
// go, a written edge that met an old row of other values replaces it, and
// the new ones are inserted. The rows come out as a delete and insert
// would leave them, but for the creation time of an edge that did not
// change.
constexpr const char* kNoteWrittenEdges = R"sql(DROP TRIGGER IF EXISTS temp.quor_patch_note_edge;
DROP TABLE IF EXISTS temp.quor_patch_written_edges;
CREATE TEMP TABLE quor_patch_written_edges(edge_id INTEGER PRIMARY KEY, stable_key TEXT, from_node_id INTEGER,
to_node_id INTEGER, kind TEXT, confidence REAL, source TEXT, source_file_id INTEGER, created_at_ms INTEGER);)sql";

// The edge writer's rows go straight into the note: no trigger runs per
// row, and the edges table is only probed when the note is settled.
constexpr const char* kWriteNotedEdge = R"sql(INSERT OR IGNORE INTO temp.quor_patch_written_edges(edge_id, stable_key,
from_node_id, to_node_id, kind, confidence, source, source_file_id, created_at_ms)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))sql";

// With collision checks on, an edge written earlier in the same patch must
// hold its id in the edges table for the checks of the later ones: the
// writer then inserts there, and a trigger notes each row.
constexpr const char* kNoteEdgeTrigger = R"sql(CREATE TEMP TRIGGER quor_patch_note_edge BEFORE INSERT ON main.edges BEGIN
INSERT OR IGNORE INTO quor_patch_written_edges VALUES (NEW.edge_id, NEW.stable_key, NEW.from_node_id,
NEW.to_node_id, NEW.kind, NEW.confidence, NEW.source, NEW.source_file_id, NEW.created_at_ms); END;)sql";

// The edge properties the file writes, noted with their values (the last
// value of a key written twice, in the place of its first write, as the
// writer's OR REPLACE of a row kept in place leaves it).
constexpr const char* kWriteNotedEdgeProperty = R"sql(INSERT INTO temp.quor_patch_written_edge_properties(edge_id, key, value)
VALUES (?1, 'sourceLine', ?2) ON CONFLICT (edge_id, key) DO UPDATE SET value = excluded.value)sql";

// The same for the file's nodes, symbols and exports, whose writers insert
// with OR REPLACE. A row written again as it was is skipped; one that
// differs only in columns no index holds (the lines of a definition below
// an edit, say) is updated in place, so no index page is touched; any
// other row replaces the old one as before. Every key written is noted,
// and afterwards the file's old rows not written again go. Edge properties
// are written into their note (kWriteNotedEdgeProperty) and settled from
// it in one pass: a changed value in place, a new row inserted (in the
// order of the writes). The old edge
// properties of the file's edges are noted before the write, since their
// rows do not name the file.
constexpr const char* kKeepWrittenRows = R"sql(DROP TRIGGER IF EXISTS temp.quor_patch_keep_node;
DROP TRIGGER IF EXISTS temp.quor_patch_keep_symbol;
DROP TRIGGER IF EXISTS temp.quor_patch_keep_export;
DROP TABLE IF EXISTS temp.quor_patch_written_nodes;
DROP TABLE IF EXISTS temp.quor_patch_written_symbols;
DROP TABLE IF EXISTS temp.quor_patch_written_exports;
DROP TABLE IF EXISTS temp.quor_patch_written_edge_properties;
DROP TABLE IF EXISTS temp.quor_patch_old_edge_properties;
CREATE TEMP TABLE quor_patch_written_nodes(node_id INTEGER PRIMARY KEY);
CREATE TEMP TABLE quor_patch_written_symbols(symbol_id INTEGER PRIMARY KEY);
CREATE TEMP TABLE quor_patch_written_exports(export_id INTEGER PRIMARY KEY);
CREATE TEMP TABLE quor_patch_written_edge_properties(edge_id INTEGER, key TEXT, value TEXT,
PRIMARY KEY (edge_id, key));
CREATE TEMP TABLE quor_patch_old_edge_properties(edge_id INTEGER, key TEXT, PRIMARY KEY (edge_id, key));
CREATE TEMP TRIGGER quor_patch_keep_node BEFORE INSERT ON main.nodes BEGIN
INSERT OR IGNORE INTO quor_patch_written_nodes VALUES (NEW.node_id);
UPDATE nodes SET language = NEW.language, symbol_kind = NEW.symbol_kind, signature = NEW.signature,
start_line = NEW.start_line, start_column = NEW.start_column, end_line = NEW.end_line,
end_column = NEW.end_column, content_hash = NEW.content_hash
WHERE node_id = NEW.node_id AND stable_key IS NEW.stable_key AND kind IS NEW.kind AND file_id IS NEW.file_id
AND display_name IS NEW.display_name AND NOT (language IS NEW.language AND symbol_kind IS NEW.symbol_kind
AND signature IS NEW.signature AND start_line IS NEW.start_line AND start_column IS NEW.start_column
AND end_line IS NEW.end_line AND end_column IS NEW.end_column AND content_hash IS NEW.content_hash);
SELECT RAISE(IGNORE) WHERE EXISTS (SELECT 1 FROM main.nodes o WHERE o.node_id = NEW.node_id
AND o.stable_key IS NEW.stable_key AND o.kind IS NEW.kind AND o.file_id IS NEW.file_id
AND o.display_name IS NEW.display_name AND o.language IS NEW.language AND o.symbol_kind IS NEW.symbol_kind
AND o.signature IS NEW.signature AND o.start_line IS NEW.start_line AND o.start_column IS NEW.start_column
AND o.end_line IS NEW.end_line AND o.end_column IS NEW.end_column AND o.content_hash IS NEW.content_hash); END;
CREATE TEMP TRIGGER quor_patch_keep_symbol BEFORE INSERT ON main.symbols BEGIN
INSERT OR IGNORE INTO quor_patch_written_symbols VALUES (NEW.symbol_id);
UPDATE symbols SET name = NEW.name, signature = NEW.signature, kind = NEW.kind, language = NEW.language,
start_line = NEW.start_line, start_column = NEW.start_column, end_line = NEW.end_line,
end_column = NEW.end_column, impl_type = NEW.impl_type, head = NEW.head
WHERE symbol_id = NEW.symbol_id AND node_id IS NEW.node_id AND file_id IS NEW.file_id
AND name_norm IS NEW.name_norm AND qualified_name IS NEW.qualified_name AND NOT (name IS NEW.name
AND signature IS NEW.signature AND kind IS NEW.kind AND language IS NEW.language
AND start_line IS NEW.start_line AND start_column IS NEW.start_column AND end_line IS NEW.end_line
AND end_column IS NEW.end_column AND impl_type IS NEW.impl_type AND head IS NEW.head);
SELECT RAISE(IGNORE) WHERE EXISTS (SELECT 1 FROM main.symbols o WHERE o.symbol_id = NEW.symbol_id
AND o.node_id IS NEW.node_id AND o.file_id IS NEW.file_id AND o.name IS NEW.name AND o.name_norm IS NEW.name_norm
AND o.qualified_name IS NEW.qualified_name AND o.signature IS NEW.signature AND o.kind IS NEW.kind
AND o.language IS NEW.language AND o.start_line IS NEW.start_line AND o.start_column IS NEW.start_column
AND o.end_line IS NEW.end_line AND o.end_column IS NEW.end_column AND o.impl_type IS NEW.impl_type
AND o.head IS NEW.head); END;
CREATE TEMP TRIGGER quor_patch_keep_export BEFORE INSERT ON main.export_symbols BEGIN
INSERT OR IGNORE INTO quor_patch_written_exports VALUES (NEW.export_id);
UPDATE export_symbols SET export_kind = NEW.export_kind, is_default = NEW.is_default,
is_public = NEW.is_public, source_line = NEW.source_line
WHERE export_id = NEW.export_id AND file_id IS NEW.file_id AND node_id IS NEW.node_id
AND export_name IS NEW.export_name AND NOT (export_kind IS NEW.export_kind AND is_default IS NEW.is_default
AND is_public IS NEW.is_public AND source_line IS NEW.source_line);
SELECT RAISE(IGNORE) WHERE EXISTS (SELECT 1 FROM main.export_symbols o WHERE o.export_id = NEW.export_id
AND o.file_id IS NEW.file_id AND o.node_id IS NEW.node_id AND o.export_name IS NEW.export_name
AND o.export_kind IS NEW.export_kind AND o.is_default IS NEW.is_default AND o.is_public IS NEW.is_public
AND o.source_line IS NEW.source_line); END;)sql";

// The old rows are also read whole here, while the file may still be
// parsing: the checks of the write then find their pages in the cache.
// That includes the old edges, whose settling compares each written edge
// with its stored row: edge ids come from stable keys, so a file's edges
// lie about one to a page of the table.
support::Status keep_written_rows(sql_index::Connection& connection, std::int64_t old_file_id) {
  QUOR_TRY_STATUS(connection.exec(kKeepWrittenRows));
  QUOR_TRY(std::int64_t noted, connection.execute(R"sql(INSERT INTO temp.quor_patch_old_edge_properties
SELECT edge_id, key FROM main.edge_properties
WHERE edge_id IN (SELECT edge_id FROM main.edges WHERE source_file_id = ?1))sql",
                                                  old_file_id));
  (void)noted;
  QUOR_TRY(std::int64_t read, connection.query_int64(R"sql(SELECT
(SELECT COUNT(content_hash) FROM main.nodes WHERE file_id = ?1)
+ (SELECT COUNT(head) FROM main.symbols WHERE file_id = ?1)
+ (SELECT COUNT(source_line) FROM main.export_symbols WHERE file_id = ?1)
+ (SELECT COUNT(created_at_ms) FROM main.edges WHERE source_file_id = ?1)
+ (SELECT COUNT(value) FROM main.edge_properties
   WHERE edge_id IN (SELECT edge_id FROM temp.quor_patch_old_edge_properties)))sql",
                                                     old_file_id));
  (void)read;
  return {};
}

support::Status settle_kept_rows(sql_index::Connection& connection, std::int64_t old_file_id) {
  QUOR_TRY_STATUS(connection.exec(R"sql(DROP TRIGGER temp.quor_patch_keep_node;
DROP TRIGGER temp.quor_patch_keep_symbol;
DROP TRIGGER temp.quor_patch_keep_export;
INSERT INTO main.edge_properties(edge_id, key, value) SELECT w.edge_id, w.key, w.value
FROM temp.quor_patch_written_edge_properties AS w WHERE true ORDER BY w.rowid
ON CONFLICT (edge_id, key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value;
DELETE FROM main.edge_properties WHERE (edge_id, key) IN (SELECT edge_id, key
FROM temp.quor_patch_old_edge_properties o WHERE NOT EXISTS (SELECT 1 FROM temp.quor_patch_written_edge_properties w
WHERE w.edge_id = o.edge_id AND w.key = o.key));)sql"));
  static constexpr const char* kUnwritten[] = {
      R"sql(DELETE FROM main.export_symbols WHERE file_id = ?1
AND export_id NOT IN (SELECT export_id FROM temp.quor_patch_written_exports))sql",
      R"sql(DELETE FROM main.symbols WHERE file_id = ?1
AND symbol_id NOT IN (SELECT symbol_id FROM temp.quor_patch_written_symbols))sql",
      R"sql(DELETE FROM main.nodes WHERE file_id = ?1
AND node_id NOT IN (SELECT node_id FROM temp.quor_patch_written_nodes))sql",
  };
  for (const char* sql : kUnwritten) {
    QUOR_TRY(std::int64_t deleted, connection.execute(sql, old_file_id));
    (void)deleted;
  }
  return connection.exec(R"sql(DROP TABLE temp.quor_patch_written_nodes;
DROP TABLE temp.quor_patch_written_symbols;
DROP TABLE temp.quor_patch_written_exports;
DROP TABLE temp.quor_patch_written_edge_properties;
DROP TABLE temp.quor_patch_old_edge_properties;)sql");
}

support::Status settle_kept_edges(sql_index::Connection& connection, std::int64_t old_file_id) {
  QUOR_TRY_STATUS(connection.exec(R"sql(DROP TRIGGER IF EXISTS temp.quor_patch_note_edge;)sql"));
  QUOR_TRY_STATUS(connection.execute(R"sql(DELETE FROM main.edges WHERE source_file_id = ?1
AND edge_id NOT IN (SELECT edge_id FROM temp.quor_patch_written_edges))sql",
                                     old_file_id));
  QUOR_TRY_STATUS(connection.exec(R"sql(DELETE FROM main.edges WHERE edge_id IN (SELECT w.edge_id
FROM temp.quor_patch_written_edges w JOIN main.edges e ON e.edge_id = w.edge_id
WHERE e.stable_key IS NOT w.stable_key OR e.from_node_id IS NOT w.from_node_id OR e.to_node_id IS NOT w.to_node_id
OR e.kind IS NOT w.kind OR e.confidence IS NOT w.confidence OR e.source IS NOT w.source
OR e.source_file_id IS NOT w.source_file_id);
INSERT OR IGNORE INTO main.edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source,
source_file_id, created_at_ms) SELECT edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source,
source_file_id, created_at_ms FROM temp.quor_patch_written_edges w
WHERE NOT EXISTS (SELECT 1 FROM main.edges e WHERE e.edge_id = w.edge_id) ORDER BY edge_id;
DROP TABLE temp.quor_patch_written_edges;)sql"));
  return {};
}

}  // namespace

support::Status delete_file_projection(sql_index::Connection& connection, std::string_view path,
                                       bool keep_edge_ranks) {
  QUOR_TRY(std::int64_t terms_deleted, delete_file_rows(connection, path, keep_edge_ranks, false));
  (void)terms_deleted;
  return {};
}

namespace {

// Where the file's edges and edge properties go while its old rows are
// kept: into their tables, or into the notes the kept rows are settled
// from (the properties alone, or the edges too).
enum class NotedWrites { none, edge_properties, edges_and_properties };

// The statements the file's rows are written with, as `noted` says.
support::Result<ProjectionStatements> prepare_projection_statements(sql_index::Connection& connection,
                                                                    NotedWrites noted) {
  QUOR_TRY(ProjectionStatements statements, ProjectionStatements::prepare(connection));
  if (noted != NotedWrites::none) {
    QUOR_TRY(statements.edge_properties, connection.prepare(kWriteNotedEdgeProperty));
  }
  if (noted == NotedWrites::edges_and_properties) {
    QUOR_TRY(statements.edges, connection.prepare(kWriteNotedEdge));
  }
  return statements;
}

// The file's rows written with `statements` (see prepare_projection_statements);
// returns the source epoch after the write. The resolution context ends
// up in `context_out`, when given, for its owner to free later.
support::Result<std::string> project_one(sql_index::Connection& connection, std::int64_t epoch_id,
                                         const FileProjection& projection, std::vector<std::string>& warnings,
                                         bool write_symbol_terms, sql_index::TimingMap* steps,
                                         ProjectionStatements statements,
                                         const std::function<support::Result<std::string>()>& epoch_hash,
                                         std::optional<ProjectionContext>* context_out) {
  PhaseTimer timer;
  timer.into = steps;
  QUOR_TRY(ProjectionContext context, targeted_projection_context(connection, projection, timer));
  {
    const std::int64_t now = current_unix_ms();
    QUOR_TRY_STATUS(insert_file_and_nodes(statements, epoch_id, projection, context, warnings, write_symbol_terms,
                                          now, residency::SqlResidencyOptions{}));
    timer.record("nodesWriteMs");
    reorder_names_of(projection, context);
    // A full build knows the repository's modules before it resolves; a
    // Rust file without imports needs them too, to tell its paths through
    // other crates.
    if (projection.language && *projection.language == "rust") prepare_module_index(context, &connection);
    QUOR_TRY_STATUS(insert_edges(statements, projection, context, warnings, now));
    timer.record("edgesWriteMs");
  }
  if (context_out) context_out->emplace(std::move(context));
  QUOR_TRY(std::string hash, epoch_hash());
  timer.record("epochHashMs");
  return hash;
}

}  // namespace

support::Result<std::string> project_one_existing(sql_index::Connection& connection, std::int64_t epoch_id,
                                                  const FileProjection& projection, std::vector<std::string>& warnings,
                                                  bool write_symbol_terms, sql_index::TimingMap* steps) {
  QUOR_TRY(ProjectionStatements statements, prepare_projection_statements(connection, NotedWrites::none));
  return project_one(connection, epoch_id, projection, warnings, write_symbol_terms, steps, std::move(statements),
                     [&] { return source_epoch_hash_from_db(connection); }, nullptr);
}

support::Result<std::vector<std::int64_t>> code_structure_fact_graph_source_file_ids_targeting_path(
    sql_index::Connection& connection, std::string_view path) {
  QUOR_TRY(std::optional<std::int64_t> file_id, file_id_for_path(connection, path));
  std::vector<std::int64_t> ids;
  if (!file_id) return ids;
  QUOR_TRY(sql_index::Statement stmt,
           // Each arm seeks an index (one join with OR would scan every import).
           connection.prepare(R"sql(SELECT e.source_file_id FROM edges e
WHERE e.to_node_id IN (SELECT node_id FROM nodes WHERE file_id = ?1)
  AND e.source_file_id IS NOT NULL AND e.source_file_id != ?1
UNION SELECT ir.file_id FROM import_refs ir
WHERE ir.resolved_file_id = ?1 AND ir.file_id != ?1
UNION SELECT ir.file_id FROM import_refs ir
WHERE ir.resolved_node_id IN (SELECT node_id FROM nodes WHERE file_id = ?1)
  AND ir.file_id != ?1
ORDER BY 1)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(*file_id));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    ids.push_back(stmt.column_int64(0));
  }
  return ids;
}

support::Status refresh_code_structure_fact_graph_for_files(sql_index::Connection& connection,
                                                            const std::vector<std::int64_t>& file_ids,
                                                            std::string_view source_epoch_hash,
                                                            const DerivedReportMaterializers& materializers,
                                                            std::vector<std::string>& warnings) {
  if (file_ids.empty()) return {};
  if (!materializers.fact_graph_for_file_ids) {
    push_unique(warnings, not_built(kFactGraphReport));
    return {};
  }
  std::vector<std::int64_t> ids = file_ids;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return materializers.fact_graph_for_file_ids(connection, ids, source_epoch_hash, current_unix_ms(), warnings);
}

support::Result<std::vector<std::string>> public_symbol_names_for_path(sql_index::Connection& connection,
                                                                       std::string_view path) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT s.name FROM symbols s JOIN files f ON f.file_id = s.file_id WHERE f.path = ?1 ORDER BY s.name ASC)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(path));
  std::vector<std::string> names;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    std::string name = stmt.column_text(0);
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  return names;
}

namespace {

// The rank rows of the file's edges that were not written again go; the
// partitions whose edges changed are numbered again.
support::Status refresh_patched_ranks(sql_index::Connection& connection, const std::vector<RankedEdge>& old_edges,
                                      const std::vector<RankedEdge>& new_edges, const EdgeRankPartitions& partitions) {
  std::vector<std::int64_t> gone;
  auto kept = new_edges.begin();
  for (const RankedEdge& edge : old_edges) {
    while (kept != new_edges.end() && kept->edge_id < edge.edge_id) ++kept;
    if (kept == new_edges.end() || kept->edge_id != edge.edge_id) gone.push_back(edge.edge_id);
  }
  QUOR_TRY_STATUS(delete_edge_ranks(connection, gone));
  return refresh_edge_rank_partitions(connection, partitions);
}

// The counts after the patch: the summary's plus this transaction's own
// inserts and deletes, or counted when the summary cannot be trusted.
support::Result<sql_index::CountReceipt> counts_after_patch(sql_index::Connection& connection, bool summary_counts,
                                                            const std::optional<sql_index::SqlSummary>& old_summary,
                                                            CountDeltas& deltas) {
  namespace artifacts = sql_index::artifacts;
  sql_index::CountReceipt counts;
  if (summary_counts) {
    const sql_index::CountReceipt& old_counts = old_summary->counts;
    counts.files = plus_delta(old_counts.files, deltas.tables["files"]);
    counts.nodes = plus_delta(old_counts.nodes, deltas.tables["nodes"]);
    counts.edges = plus_delta(old_counts.edges, deltas.tables["edges"]);
    counts.symbols = plus_delta(old_counts.symbols, deltas.tables["symbols"]);
    counts.edges_by_kind = old_counts.edges_by_kind;
    for (const auto& [kind, delta] : deltas.edge_kinds) {
      auto it = counts.edges_by_kind.find(kind);
      const std::uint64_t n = plus_delta(it == counts.edges_by_kind.end() ? 0 : it->second, delta);
      if (n == 0) {
        if (it != counts.edges_by_kind.end()) counts.edges_by_kind.erase(it);
      } else {
        counts.edges_by_kind[kind] = n;
      }
    }
  } else {
    QUOR_TRY(TableCounts after, table_counts(connection));
    auto count_of = [&](const char* table) -> std::uint64_t {
      auto it = after.find(table);
      return it == after.end() || it->second < 0 ? 0 : static_cast<std::uint64_t>(it->second);
    };
    counts.files = count_of("files");
    counts.nodes = count_of("nodes");
    counts.edges = count_of("edges");
    counts.symbols = count_of("symbols");
    QUOR_TRY(counts.edges_by_kind, artifacts::edge_counts_by_kind(connection));
  }
  return counts;
}

// The summary keeps the build's warnings (but a write-in-progress mark)
// and adds the file's.
std::vector<std::string> summary_warnings_after_patch(const std::optional<sql_index::SqlSummary>& old_summary,
                                                      const std::vector<std::string>& file_warnings,
                                                      const std::vector<std::string>& warnings) {
  namespace artifacts = sql_index::artifacts;
  std::vector<std::string> summary_warnings;
  if (old_summary) summary_warnings = old_summary->warnings;
  std::erase_if(summary_warnings, [](const std::string& w) { return artifacts::is_write_in_progress_warning(w); });
  for (const std::string& w : file_warnings) push_unique(summary_warnings, w);
  for (const std::string& w : warnings) push_unique(summary_warnings, w);
  return summary_warnings;
}

// A path a build leaves out says so in the reason: "partial" when rows it
// had are gone (other files may resolve differently without them), else
// "ready", as nothing changed.
SqlPatchReport patch_report(const std::string& path, bool deleted, const std::string& skipped, bool surface_changed,
                            const CountDeltas& deltas, const std::string& hash, const std::string& freshness,
                            sql_index::ArtifactHashes hashes, sql_index::TimingMap timings,
                            std::vector<std::string> file_warnings, std::vector<std::string> warnings) {
  SqlPatchReport report;
  report.path = path;
  if (!skipped.empty()) {
    report.patch_status = surface_changed ? "partial" : "ready";
    report.requires_full_resolve = surface_changed;
    report.reason = "skipped_by_scan:" + skipped;
  } else if (deleted) {
    report.patch_status = "partial";
    report.requires_full_resolve = true;
    report.reason = "file_deleted:" + path;
  } else if (surface_changed) {
    report.patch_status = "partial";
    report.requires_full_resolve = true;
    report.reason = "public_symbol_surface_changed";
  } else {
    report.patch_status = "ready";
  }
  for (const auto& [table, delta] : deltas.tables) report.changed_counts[table] = delta;
  report.basis.freshness.source_epoch_hash = hash;
  report.basis.freshness.index_freshness = freshness;
  report.basis.artifact_hashes = std::move(hashes);
  report.timings_ms = std::move(timings);
  report.warnings = std::move(file_warnings);
  for (std::string& w : warnings) push_unique(report.warnings, std::move(w));
  return report;
}

// The file a patch writes: its new projection, or none for a file gone
// from disk that the index holds or one a build leaves out (`skipped` says
// why), whose rows go. The projection of a file on disk may still be
// parsing beside the database work that does not need it.
struct PatchTarget {
  std::string path;
  bool gone = false;
  std::string skipped;
  std::string language;  // of a file on disk
  std::optional<FileProjection> projection;
  bool deleted() const { return gone || !skipped.empty(); }
};

// Why a build of the repository would leave the file out: the walk's
// rules, the artifact folder, the skip policy the build reads from the
// environment. Empty when it indexes the file.
std::string build_exclusion(const fs::path& repo_root, const fs::path& artifact_root, const std::string& path,
                            const std::string& language) {
  if (std::optional<std::string> excluded = graph::scan_exclusion(repo_root, path)) return std::move(*excluded);
  std::vector<graph::FileCandidate> candidate = {{repo_root / path, language}};
  drop_artifact_root_candidates(repo_root, artifact_root, candidate);
  if (candidate.empty()) return "artifact_root";
  return skip_policy_refusal(repo_root, candidate.front(), parse_skip_options_from_env()).value_or(std::string());
}

// The file's parse: its projection, or the error that stops the patch.
support::Result<FileProjection> parse_patch_file(const fs::path& repo_root, const std::string& path,
                                                 const std::string& language) {
  std::optional<FileProjection> projection = projection_for_candidate(repo_root, {repo_root / path, language});
  if (!projection) return support::Error::invalid_data("unable to parse patch file: " + path);
  return std::move(*projection);
}

// The file's relative path and language, or the file gone from disk; not
// yet parsed.
support::Result<PatchTarget> patch_target(const fs::path& repo_root, const fs::path& artifact_root,
                                          std::string_view path_in) {
  PatchTarget target;
  auto normalized = normalize_relative_repo_path(repo_root, fs::path(std::string(path_in)));
  if (normalized.ok()) {
    target.path = std::move(normalized).value();
    std::optional<std::string> language = indexed_language(repo_root / target.path);
    if (!language) return support::Error::invalid_input("unsupported patch file language: " + target.path);
    target.language = std::move(*language);
    target.skipped = build_exclusion(repo_root, artifact_root, target.path, target.language);
    return target;
  }
  // A file gone from disk is patched by removing its rows, when indexed.
  std::optional<std::string> indexed;
  if (normalized.error().kind == support::ErrorKind::not_found) {
    indexed = indexed_deleted_path(repo_root, artifact_root, fs::path(std::string(path_in)));
  }
  if (!indexed) return std::move(normalized).error();
  target.path = std::move(*indexed);
  target.gone = true;
  return target;
}

// The patch's connection: the schema, the write pragmas (also before the
// schema, so that it does not commit with full sync), and a larger page
// cache for the pages of the file's rows and the lookup tables, which the
// patch revisits many times. Pages are read into that cache, not mapped:
// the patch reads a few thousand pages scattered over the file, and on a
// virtual machine the fault that maps each range of them costs more than
// reads of the pages it maps (a new map per patch, so no fault is saved
// for the next one). A connection that defers checkpoints leaves
// the main file alone until it is asked. One thread at a time uses the
// connection (the graph thread, then the one that commits), so it is
// opened without SQLite's per-connection mutex, taken on every call.
support::Result<sql_index::Connection> open_patch_connection(const fs::path& artifact_root,
                                                             std::chrono::milliseconds writer_wait,
                                                             bool defer_checkpoints) {
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open_with_flags(artifact_root / sql_index::artifacts::kSqliteFile,
                                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  QUOR_TRY_STATUS(connection.set_busy_timeout(static_cast<int>(std::min<std::int64_t>(writer_wait.count(), INT_MAX))));
  if (defer_checkpoints) QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA wal_autocheckpoint = 0;)sql"));
  QUOR_TRY_STATUS(apply_patch_write_pragmas(connection));
  {
    // One transaction for the whole schema: its statements, each on its
    // own, took and dropped the log's locks one by one. Foreign keys, which
    // a transaction leaves as they are, are set after it.
    QUOR_TRY(sql_index::Transaction schema, sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
    QUOR_TRY_STATUS(sql_index::schema::apply_schema_with_mode(connection, false));
    QUOR_TRY_STATUS(schema.commit());
  }
  QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA foreign_keys = ON;)sql"));
  QUOR_TRY_STATUS(apply_patch_write_pragmas(connection));
  QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA mmap_size = 0; PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;)sql"));
  return connection;
}

// The tables beside the graph that the index keeps and the patch keeps
// current, as their markers say.
struct KeptTables {
  bool ranks = false;
  bool terms = false;
  bool facts = false;
};

support::Result<KeptTables> kept_tables(sql_index::Connection& connection) {
  QUOR_TRY(std::optional<std::string> ranks_marker, artifact_metadata_value(connection, kRanksMarker));
  QUOR_TRY(std::optional<std::string> terms_marker, artifact_metadata_value(connection, kTermsMarker));
  QUOR_TRY(std::optional<std::string> facts_marker, artifact_metadata_value(connection, "factGraphStatus"));
  return KeptTables{ranks_marker == "1", terms_marker == "1", facts_marker == "complete"};
}

// The stored state of the file before its rows go: its id, its edges with
// their ranks (when the index keeps ranks), and the files whose facts a surface change would refresh
// (only an index that keeps a fact graph needs them).
struct OldFileState {
  std::optional<std::int64_t> file_id;
  std::vector<RankedEdge> edges;
  std::vector<std::int64_t> dependents;
  std::vector<std::string> manifest_entries;  // a package.json's name and entry fields, as written
  std::optional<std::string> type_aliases;    // a C/C++ file's aliases, as stored
  std::int64_t script_module_value = 0;
  std::string script_module_alias;
  std::vector<std::pair<std::string, std::string>> script_modules;
  std::vector<ScriptReexport> script_reexports;
  std::vector<std::string> rust_uses;  // a Rust file's `use` paths, as stored
  std::vector<ScriptReexport> python_reexports;
};

// The package name and entry fields a stored package.json writes: where
// the package's bare imports and its directory's script imports go.
support::Result<std::vector<std::string>> stored_manifest_entries(sql_index::Connection& connection,
                                                                  std::int64_t file_id) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT
coalesce(package_name, ''), entrypoint_kind, coalesce(export_subpath, ''), target_specifier
FROM package_manifest_entrypoints WHERE manifest_file_id = ?1
ORDER BY entrypoint_kind, export_subpath, target_specifier, package_name)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(file_id));
  std::vector<std::string> out;
  while (true) {
    QUOR_TRY(bool row, stmt->step());
    if (!row) break;
    std::string entry;
    for (int column = 0; column < 4; ++column) {
      entry += stmt->column_text(column);
      entry.push_back('\0');
    }
    out.push_back(std::move(entry));
  }
  QUOR_TRY_STATUS(stmt->reset());
  return out;
}

support::Result<OldFileState> old_file_state(sql_index::Connection& connection, std::string_view path,
                                             const KeptTables& kept) {
  OldFileState old;
  QUOR_TRY(old.file_id, file_id_for_path(connection, path));
  if (old.file_id && kept.ranks) {
    QUOR_TRY(old.edges, source_file_ranked_edges(connection, *old.file_id));
  }
  if (old.file_id) {
    if (package_manifest_dir(path)) {
      QUOR_TRY(old.manifest_entries, stored_manifest_entries(connection, *old.file_id));
    }
    QUOR_TRY(old.type_aliases, stored_type_aliases(connection, *old.file_id));
    QUOR_TRY(old.script_module_value, stored_script_module_value(connection, *old.file_id));
    QUOR_TRY(old.script_module_alias, stored_script_module_alias(connection, *old.file_id));
    QUOR_TRY(old.script_modules, stored_script_modules(connection, *old.file_id));
    QUOR_TRY(old.script_reexports, stored_script_reexports(connection, *old.file_id));
    if (path.ends_with(".rs")) {
      QUOR_TRY(old.rust_uses, stored_rust_uses(connection, *old.file_id));
    }
    if (path.ends_with(".py")) {
      QUOR_TRY(old.python_reexports, stored_python_reexports(connection, *old.file_id));
    }
  }
  if (kept.facts) {
    QUOR_TRY(old.dependents, code_structure_fact_graph_source_file_ids_targeting_path(connection, path));
  }
  return old;
}

// The file's rows written again (or only deleted, for a file gone), and
// the references to its nodes that did not come back dropped. Remembering
// the old nodes counts to the delete, dropping what vanished to the
// projection. Rank rows stay: an edge written again as it was keeps its
// ranks.
struct RewrittenFile {
  std::string hash;  // the source epoch of the files rows after the write
  std::vector<std::string> warnings;
  DroppedReferences dropped;
  std::int64_t terms_deleted = 0;  // the file's old symbol_terms rows
  // The resolution context of the write, freed once the patch is committed.
  std::optional<ProjectionContext> context;
};

// The node id of the file's own node, if stored.
support::Result<std::optional<std::int64_t>> file_node_id(sql_index::Connection& connection, const std::string& path) {
  std::optional<std::int64_t> file_node;
  QUOR_TRY(sql_index::Statement * node, connection.prepare_cached(R"sql(SELECT node_id FROM nodes WHERE stable_key = ?1)sql"));
  QUOR_TRY_STATUS(node->bind_all("file:" + path));
  QUOR_TRY(bool found, node->step());
  if (found) file_node = node->column_int64(0);
  QUOR_TRY_STATUS(node->reset());
  return file_node;
}

// The references to the old file's nodes that did not come back, dropped.
// Foreign keys are off, so the cascade that clears other files' imports
// of a file gone is done here: they resolve to nothing, as in a build
// without the file.
support::Result<DroppedReferences> drop_old_references(sql_index::Connection& connection, const PatchTarget& target,
                                                       std::int64_t old_file_id) {
  QUOR_TRY(std::optional<std::int64_t> file_node, file_node_id(connection, target.path));
  const std::int64_t new_file_id = target.deleted() ? old_file_id : target.projection->file_id;
  QUOR_TRY(DroppedReferences dropped, drop_vanished_node_references(connection, old_file_id, new_file_id, file_node));
  if (target.deleted()) {
    QUOR_TRY(sql_index::Statement * unresolve,
             connection.prepare_cached(R"sql(UPDATE main.import_refs SET resolved_file_id = NULL WHERE resolved_file_id = ?1)sql"));
    QUOR_TRY_STATUS(unresolve->bind_all(old_file_id));
    QUOR_TRY_STATUS(unresolve->run());
    QUOR_TRY_STATUS(unresolve->reset());
  }
  return dropped;
}

// The old file's rows before the write: its nodes remembered and, where
// the file is written again (`keep_rows`), the rows it writes again as
// they were kept; the rest deleted. Returns the symbol_terms rows deleted.
support::Result<std::int64_t> clear_old_rows(sql_index::Connection& connection, const PatchTarget& target,
                                             const OldFileState& old, const KeptTables& kept, bool keep_rows,
                                             NotedWrites noted) {
  if (old.file_id) QUOR_TRY_STATUS(remember_old_nodes(connection, *old.file_id));
  if (keep_rows) {
    QUOR_TRY_STATUS(connection.exec(kNoteWrittenEdges));
    if (noted != NotedWrites::edges_and_properties) QUOR_TRY_STATUS(connection.exec(kNoteEdgeTrigger));
    QUOR_TRY_STATUS(keep_written_rows(connection, *old.file_id));
  }
  return delete_file_rows(connection, target.path, kept.ranks, keep_rows);
}

// What the graph transaction takes from the thread that parses the file:
// the parse (joined where the file's rows are written) and, where that
// thread reads them, the other files' lines of the source epoch. Unset
// functions: the parse is done and the lines are read here.
struct ParseHandoff {
  std::function<support::Status()> await_projection;
  // Called once the write transaction has begun and watches the files rows.
  std::function<void()> transaction_begun;
  // True when the lines are read here after all: the parse was still
  // running when this thread got to them, so it reads them while it waits
  // (on its own connection, whose schema and pages are loaded already).
  std::function<bool()> take_epoch_rest;
  std::function<std::optional<SourceEpochRest>()> await_epoch_rest;
  // Whether the parse is done (then await_projection no longer waits).
  std::function<bool()> projection_ready;
};

// Notes every path whose files row is inserted, updated or deleted while
// the file's rows are written: the epoch hash afterwards reads the file's
// row alone only when no other row changed.
constexpr const char* kWatchFilesRows = R"sql(DROP TABLE IF EXISTS temp.quor_patch_files_touched;
CREATE TEMP TABLE quor_patch_files_touched(path TEXT PRIMARY KEY);
CREATE TEMP TRIGGER quor_patch_files_inserted AFTER INSERT ON main.files BEGIN
INSERT OR IGNORE INTO quor_patch_files_touched VALUES (NEW.path); END;
CREATE TEMP TRIGGER quor_patch_files_updated AFTER UPDATE ON main.files BEGIN
INSERT OR IGNORE INTO quor_patch_files_touched VALUES (OLD.path), (NEW.path); END;
CREATE TEMP TRIGGER quor_patch_files_deleted AFTER DELETE ON main.files BEGIN
INSERT OR IGNORE INTO quor_patch_files_touched VALUES (OLD.path); END;)sql";

// The source epoch after the file's rows are written: from the other
// files' lines read before (`rest`) and the file's row when no other row
// was touched meanwhile, else from the whole table. The watch ends here.
support::Result<std::string> epoch_hash_after_write(sql_index::Connection& connection,
                                                    const std::optional<SourceEpochRest>& rest) {
  std::optional<std::string> hash;
  if (rest) {
    QUOR_TRY(std::int64_t others, connection.query_int64(
                                      R"sql(SELECT COUNT(*) FROM temp.quor_patch_files_touched WHERE path IS NOT ?1)sql",
                                      rest->path));
    if (others == 0) {
      QUOR_TRY(hash, source_epoch_hash_with_rest(connection, *rest));
    }
  }
  QUOR_TRY_STATUS(connection.exec(R"sql(DROP TRIGGER temp.quor_patch_files_inserted;
DROP TRIGGER temp.quor_patch_files_updated;
DROP TRIGGER temp.quor_patch_files_deleted;
DROP TABLE temp.quor_patch_files_touched;)sql"));
  if (hash) return std::move(*hash);
  return source_epoch_hash_from_db(connection);
}

support::Result<RewrittenFile> rewrite_file_rows(sql_index::Connection& connection, const PatchTarget& target,
                                                 const OldFileState& old, const KeptTables& kept,
                                                 const std::string& root_text, std::int64_t max_files,
                                                 PhaseTimer& timer, const ParseHandoff& handoff) {
  const bool keep_rows = old.file_id && !target.deleted();
  const NotedWrites noted = !keep_rows                   ? NotedWrites::none
                            : collision_checks_enabled() ? NotedWrites::edge_properties
                                                         : NotedWrites::edges_and_properties;
  RewrittenFile rewritten;
  QUOR_TRY(rewritten.terms_deleted, clear_old_rows(connection, target, old, kept, keep_rows, noted));
  timer.record("deleteProjectionMs");
  QUOR_TRY(std::int64_t epoch_id, latest_source_epoch_id(connection, root_text, max_files));
  timer.record("epochIdMs");
  if (target.deleted()) {
    QUOR_TRY(rewritten.hash, source_epoch_hash_from_db(connection));
  } else {
    // The statements of the write are prepared before waiting for the parse.
    std::optional<SourceEpochRest> rest;
    const bool rest_here =
        !handoff.await_epoch_rest || (handoff.take_epoch_rest && handoff.take_epoch_rest());
    if (rest_here) {
      QUOR_TRY(rest, source_epoch_rest_from_db(connection, target.path));
    }
    QUOR_TRY(ProjectionStatements statements, prepare_projection_statements(connection, noted));
    if (handoff.projection_ready && keep_rows) {
      QUOR_TRY_STATUS(warm_context_pages(connection, *old.file_id, handoff.projection_ready));
    }
    if (handoff.await_projection) QUOR_TRY_STATUS(handoff.await_projection());
    auto epoch_hash = [&]() -> support::Result<std::string> {
      if (!rest_here) rest = handoff.await_epoch_rest();
      return epoch_hash_after_write(connection, rest);
    };
    QUOR_TRY(rewritten.hash, project_one(connection, epoch_id, *target.projection, rewritten.warnings, kept.terms,
                                         &timer.steps, std::move(statements), epoch_hash, &rewritten.context));
  }
  PhaseTimer steps = timer.steps_timer();
  if (keep_rows) {
    QUOR_TRY_STATUS(settle_kept_edges(connection, *old.file_id));
    QUOR_TRY_STATUS(settle_kept_rows(connection, *old.file_id));
  }
  steps.record("settleKeptMs");
  if (old.file_id) {
    QUOR_TRY(rewritten.dropped, drop_old_references(connection, target, *old.file_id));
  }
  steps.record("dropVanishedMs");
  timer.record("projectOneMs");
  return rewritten;
}

// The ranks of the partitions whose edges changed, when the index keeps
// ranks.
support::Status refresh_ranks_after_patch(sql_index::Connection& connection, const PatchTarget& target,
                                          const OldFileState& old, const RewrittenFile& rewritten,
                                          const KeptTables& kept, PhaseTimer& timer) {
  // Without ranks there is nothing to renumber, and the edges are not read.
  if (!kept.ranks) {
    timer.record("newRankPartitionsMs");
    timer.record("refreshRankPartitionsMs");
    return {};
  }
  std::vector<RankedEdge> new_edges;
  if (!target.deleted()) {
    QUOR_TRY(new_edges, source_file_ranked_edges(connection, target.projection->file_id));
  }
  EdgeRankPartitions partitions = changed_edge_rank_partitions(old.edges, new_edges);
  partitions.extend(rewritten.dropped.endpoints);
  timer.record("newRankPartitionsMs");
  QUOR_TRY_STATUS(refresh_patched_ranks(connection, old.edges, new_edges, partitions));
  timer.record("refreshRankPartitionsMs");
  return {};
}

// Whether the patch changed what other files can see of this one: a file
// gone, definitions changed as other files read them, references dropped, or a new
// file that another file's import may name.
support::Result<bool> surface_changed_by_patch(sql_index::Connection& connection, const PatchTarget& target,
                                               const OldFileState& old, const RewrittenFile& rewritten,
                                               const Surface& old_surface) {
  QUOR_TRY(Surface new_surface, symbol_surface(connection, target.path));
  // A file left out that the index did not hold changes nothing.
  if (target.deleted()) return old.file_id.has_value() || rewritten.dropped.lost > 0;
  bool changed = new_surface != old_surface || rewritten.dropped.lost > 0;
  // Another `main` moves every script import of the package's directory;
  // another name or entry field, every bare import of the package.
  if (!changed && package_manifest_dir(target.path)) {
    QUOR_TRY(std::vector<std::string> entries, stored_manifest_entries(connection, target.projection->file_id));
    changed = entries != old.manifest_entries;
  }
  // Another path alias moves the imports of every script file below it;
  // another crate name, every `use` of the crate by name.
  if (!changed) {
    const std::string_view name = support::path_file_name(target.path);
    changed = name == "tsconfig.json" || name == "jsconfig.json" || name == "Cargo.toml";
  }
  // Another alias retypes the receivers of every file that includes this one.
  if (!changed && old.file_id) {
    QUOR_TRY(std::optional<std::string> aliases, stored_type_aliases(connection, target.projection->file_id));
    changed = aliases != old.type_aliases;
  }
  // What calls through this file's module or its re-exported modules reach.
  if (!changed && old.file_id) {
    QUOR_TRY(std::int64_t value, stored_script_module_value(connection, target.projection->file_id));
    QUOR_TRY(std::string alias, stored_script_module_alias(connection, target.projection->file_id));
    QUOR_TRY(auto modules, stored_script_modules(connection, target.projection->file_id));
    changed = value != old.script_module_value || alias != old.script_module_alias || modules != old.script_modules;
    // What a name the file only re-exports stands for.
    if (!changed) {
      QUOR_TRY(auto reexports, stored_script_reexports(connection, target.projection->file_id));
      changed = reexports != old.script_reexports;
    }
    // Where module paths through this Rust file's module go on.
    if (!changed && target.path.ends_with(".rs")) {
      QUOR_TRY(std::vector<std::string> uses, stored_rust_uses(connection, target.projection->file_id));
      changed = uses != old.rust_uses;
    }
    // What names this Python module passes on to its importers.
    if (!changed && target.path.ends_with(".py")) {
      QUOR_TRY(std::vector<ScriptReexport> reexports, stored_python_reexports(connection, target.projection->file_id));
      changed = reexports != old.python_reexports;
    }
  }
  // A new Rust file's macros may take calls other files hand to them.
  if (!old.file_id && !changed && target.path.ends_with(".rs")) {
    QUOR_TRY(std::optional<std::string> macros, stored_type_aliases(connection, target.projection->file_id));
    changed = macros.has_value();
  }
  if (!old.file_id && !changed) {
    QUOR_TRY(changed, other_imports_may_name(connection, target.path, target.projection->file_id));
  }
  return changed;
}

// What the graph transaction leaves for the summary and the report.
struct GraphPatch {
  std::string hash;
  bool surface_changed = false;
  std::vector<std::string> file_warnings;
  std::vector<std::string> warnings;
  CountDeltas deltas;
  sql_index::CountReceipt counts;
  std::optional<ProjectionContext> context;  // see RewrittenFile
};

// The rows the patch changed, from the counts before (`before`) and now.
support::Result<CountDeltas> patch_count_deltas(sql_index::Connection& connection, const PatchTarget& target,
                                                const KeptTables& kept, const RewrittenFile& rewritten,
                                                CountDeltas before) {
  std::optional<std::int64_t> new_file_id;
  if (!target.deleted()) new_file_id = target.projection->file_id;
  QUOR_TRY(CountDeltas after, patch_scope_counts(connection, new_file_id));
  // Terms are written only where the index keeps them.
  before.tables["symbol_terms"] = rewritten.terms_deleted;
  if (new_file_id && kept.terms) {
    QUOR_TRY(after.tables["symbol_terms"], file_symbol_term_rows(connection, *new_file_id, target.path));
  }
  return count_deltas(before, after, rewritten.dropped.other_edge_kinds);
}

// The graph's part of the patch, inside the write transaction: the old
// state, the file's rows, ranks, the source epoch and derived tables, and
// the counts of the rows the patch can change, before and after.
support::Result<GraphPatch> patch_graph(sql_index::Connection& connection, const PatchTarget& target,
                                        const Surface& old_surface,
                                        const std::optional<sql_index::SqlSummary>& old_summary,
                                        const std::string& root_text, std::uint64_t max_files,
                                        const DerivedReportMaterializers& materializers, PhaseTimer& timer,
                                        const ParseHandoff& handoff) {
  const bool complete = !old_summary || old_summary->complete;
  const std::int64_t max_files_i64 = saturating_i64(max_files);
  QUOR_TRY(KeptTables kept, kept_tables(connection));
  QUOR_TRY(bool summary_counts, summary_counts_current(connection, old_summary));
  QUOR_TRY(std::optional<std::int64_t> old_file_id, file_id_for_path(connection, target.path));
  QUOR_TRY(CountDeltas before, patch_scope_counts(connection, old_file_id));
  timer.record("countBeforeMs");
  QUOR_TRY(OldFileState old, old_file_state(connection, target.path, kept));
  timer.record("oldRankPartitionsMs");

  QUOR_TRY(RewrittenFile rewritten,
           rewrite_file_rows(connection, target, old, kept, root_text, max_files_i64, timer, handoff));
  QUOR_TRY_STATUS(refresh_ranks_after_patch(connection, target, old, rewritten, kept, timer));
  GraphPatch patch;
  QUOR_TRY(patch.surface_changed, surface_changed_by_patch(connection, target, old, rewritten, old_surface));
  timer.record("newSurfaceMs");

  QUOR_TRY(std::string written,
           refresh_source_epoch_with_hash(connection, root_text, rewritten.hash, max_files_i64, complete ? 1 : 0));
  (void)written;
  QUOR_TRY_STATUS(refresh_derived_tables(connection, rewritten.hash, target.path, kept.facts,
                                         patch.surface_changed ? old.dependents : std::vector<std::int64_t>{},
                                         materializers, patch.warnings));
  timer.record("refreshEpochMs");

  QUOR_TRY(patch.deltas, patch_count_deltas(connection, target, kept, rewritten, std::move(before)));
  QUOR_TRY(patch.counts, counts_after_patch(connection, summary_counts, old_summary, patch.deltas));
  timer.record("countAfterMs");
  patch.hash = std::move(rewritten.hash);
  patch.file_warnings = std::move(rewritten.warnings);
  patch.context = std::move(rewritten.context);
  return patch;
}

// The commit. The summary stops calling the index fresh before the commit
// changes it. The mark outlives a killed process without a sync; it is
// synced only when the commit itself is (a commit without sync does not
// outlive a power loss either). `marked`, when set, is the summary as it
// was before an earlier mark of this patch (none: there was none to mark).
support::Status commit_patch(sql_index::Transaction& transaction, const fs::path& artifact_root,
                             std::optional<std::optional<sql_index::SqlSummary>> marked) {
  namespace artifacts = sql_index::artifacts;
  if (!marked) {
    QUOR_TRY(std::optional<sql_index::SqlSummary> summary,
             artifacts::mark_summary_write_in_progress(artifact_root, patch_synchronous_mode() != "off"));
    marked.emplace(std::move(summary));
  }
  const std::optional<sql_index::SqlSummary>& summary_before_mark = *marked;
  fault_point("before_patch_commit");
  if (auto committed = transaction.commit(); !committed.ok()) {
    // Rolled back: the summary describes the stored graph again.
    if (summary_before_mark) (void)artifacts::restore_summary(artifact_root, *summary_before_mark);
    return committed;
  }
  fault_point("after_patch_commit");
  return {};
}

// The snapshot of the committed state: written again when the index keeps
// one, else the digest the summary had.
support::Result<std::string> committed_snapshot(sql_index::Connection& connection, const fs::path& artifact_root,
                                                const fs::path& repo_root, const GraphPatch& patch,
                                                std::uint64_t max_files,
                                                const std::optional<sql_index::SqlSummary>& old_summary) {
  namespace artifacts = sql_index::artifacts;
  const bool complete = !old_summary || old_summary->complete;
  QUOR_TRY(std::optional<std::string> snapshot_written, artifact_metadata_value(connection, "snapshotWritten"));
  if (snapshot_written == "1") {
    return artifacts::write_snapshot(connection, artifact_root, repo_root, patch.hash, max_files, complete);
  }
  if (old_summary) return old_summary->artifacts.snapshot_hash;
  return std::string(kNotWritten);
}

// Why the summary stays stale: a partial graph, or one an earlier pass
// found out of date.
std::optional<std::string> stale_after_patch(const GraphPatch& patch, const std::string& path,
                                             const std::optional<sql_index::SqlSummary>& old_summary) {
  if (patch.surface_changed) return "patch_requires_full_resolve:" + path;
  if (old_summary && old_summary->index_freshness == "stale") return stale_reason(*old_summary);
  return std::nullopt;
}

// The whole log copied into the main file for its hash, as
// checkpoint_for_hash does, but the log is left at its length: the
// connection's close removes it beside the hash, and the next patch of a
// pass writes over it from the start.
support::Status checkpoint_log(sql_index::Connection& connection) {
  QUOR_TRY(sql_index::Statement stmt, connection.prepare(R"sql(PRAGMA wal_checkpoint(FULL))sql"));
  QUOR_TRY(bool row, stmt.step());
  // (busy, frames in the log, frames copied); outside WAL mode 0, -1, -1.
  if (row && stmt.column_int64(1) >= 0 && stmt.column_int64(2) != stmt.column_int64(1)) {
    return sql_index::artifacts::sql_error(
        sql_index::SqliteError{5, "database is locked (write-ahead log checkpoint incomplete)"});
  }
  return {};
}

// The database hash of the committed patch, with its milliseconds.
struct TimedHash {
  support::Result<std::string> digest = std::string();
  std::uint64_t ms = 0;
};

TimedHash hash_database(const fs::path& artifact_root) {
  const auto start = Clock::now();
  TimedHash hashed;
  hashed.digest = sql_index::artifacts::hash_file(artifact_root / sql_index::artifacts::kSqliteFile);
  hashed.ms = static_cast<std::uint64_t>(elapsed_ms(start));
  return hashed;
}

// The hash on a thread of its own; on this one, when it gets to it, where
// no thread can be started.
std::future<TimedHash> start_database_hash(const fs::path& artifact_root) {
  try {
    return std::async(std::launch::async, hash_database, artifact_root);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, hash_database, artifact_root);
  }
}

// A patch carried through its graph transaction and then its commit; what
// remains is the database hash and the summary. It stays where it was made:
// the transaction points at its connection.
struct StagedPatch {
  sql_index::WriterLock lock;
  fs::path repo_root;
  fs::path artifact_root;
  std::uint64_t max_files = 0;
  PatchTarget target;
  std::optional<sql_index::Connection> connection;
  std::optional<sql_index::SqlSummary> old_summary;
  std::optional<sql_index::Transaction> transaction;
  // Set once summary.json says a write is in progress, before the commit:
  // the summary as it was (none: there was none to mark).
  std::optional<std::optional<sql_index::SqlSummary>> marked;
  GraphPatch patch;
  PhaseTimer timer;
  // After the commit: the summary to write, all but its database hash and
  // timings.
  sql_index::artifacts::SummaryWriteInput summary;
  std::optional<std::string> stale;
  std::uint64_t checkpoint_ms = 0;
  // The database hash, running from the copy of the log into the main file
  // on (joined, if still running, when the patch goes).
  std::future<TimedHash> hash;
  // The syntax tree of the file's parse, freed beside the hash rather than
  // while the graph thread waits for the parse.
  graph::KeptTrees trees;
};

// The artifact root's writer lock, on the thread that will release it.
// Held until the summary is written: no other writer commits between this
// patch's commit and its summary, and the summary read then is the one
// that describes the stored graph.
support::Status lock_artifact_root(StagedPatch& s, std::chrono::milliseconds writer_wait) {
  std::error_code ec;
  fs::create_directories(s.artifact_root, ec);
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(s.artifact_root.native()));
  QUOR_TRY(s.lock, sql_index::lock_writer(s.artifact_root, writer_wait));
  return {};
}

// The database's part up to the commit, under the writer lock: the
// connection, the old rows and the graph transaction, with what `handoff`
// takes from the thread that parses.
support::Status stage_graph(StagedPatch& s, const DerivedReportMaterializers& materializers,
                            std::chrono::milliseconds writer_wait,
                            const std::optional<sql_index::SqlSummary>* summary_before, const ParseHandoff& handoff) {
  namespace artifacts = sql_index::artifacts;
  PhaseTimer& timer = s.timer;
  std::optional<sql_index::SqlSummary> read_before;
  if (!summary_before) {
    if (auto read = artifacts::read_summary(s.artifact_root); read.ok()) {
      read_before = std::move(*read);
      // Another folder's index (a copied or moved tree) is rebuilt for this
      // one, never patched into it: the summary would then vouch for files
      // that were never read here.
      QUOR_TRY_STATUS(artifacts::require_summary_of_repo(*read_before, s.artifact_root, s.repo_root));
      // The open would create a database the summary does not describe.
      QUOR_TRY_STATUS(sql_index::index_check::refuse_missing(s.artifact_root, &*read_before));
    }
  }
  QUOR_TRY(sql_index::Connection opened,
           open_patch_connection(s.artifact_root, writer_wait, summary_before != nullptr));
  s.connection.emplace(std::move(opened));
  sql_index::Connection& connection = *s.connection;
  if (summary_before) {
    s.old_summary = *summary_before;
  } else if (read_before) {
    s.old_summary = std::move(read_before);
    // A database that is not the graph its summary describes (truncated,
    // gutted, another repository's) is rebuilt, never patched: the patch
    // would write a fresh summary over it.
    QUOR_TRY(std::optional<std::string> damage,
             sql_index::index_check::quick_damage(connection, s.artifact_root / artifacts::kSqliteFile, *s.old_summary));
    if (damage) return sql_index::index_check::damaged_index_error(s.artifact_root, &*s.old_summary, *damage);
  }
  timer.record("openSchemaMs");

  if (!s.target.deleted()) {
    QUOR_TRY(FileFreshnessState state, targeted_file_freshness(connection, s.repo_root, s.target.path));
    (void)state;
  }
  timer.record("freshnessMs");
  QUOR_TRY(Surface old_surface, symbol_surface(connection, s.target.path));
  timer.record("oldSurfaceMs");

  // Foreign keys stay off for the graph transaction (see above).
  QUOR_TRY_STATUS(connection.exec(R"sql(PRAGMA foreign_keys = OFF;)sql"));
  QUOR_TRY(sql_index::Transaction transaction,
           sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
  s.transaction.emplace(std::move(transaction));
  if (!s.target.deleted()) {
    QUOR_TRY_STATUS(connection.exec(kWatchFilesRows));
    if (handoff.transaction_begun) handoff.transaction_begun();
  }
  const std::string root_text = s.repo_root.string();
  QUOR_TRY(s.patch, patch_graph(connection, s.target, old_surface, s.old_summary, root_text, s.max_files,
                                materializers, timer, handoff));
  return {};
}

// The other files' lines of the source epoch, read on a connection of the
// parsing thread's own once the graph transaction has begun: no other
// writer can commit until it ends, so the committed rows read here are the
// ones it started from, and its watch catches any it touches. The
// connection closes before the commit and never copies the log into the
// main file. Nothing when they cannot be read so; the graph thread then
// reads them itself.
std::optional<SourceEpochRest> read_epoch_rest_beside(const fs::path& artifact_root, std::string_view path) {
  auto reader = sql_index::Connection::open_with_flags(artifact_root / sql_index::artifacts::kSqliteFile,
                                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!reader.ok()) return std::nullopt;
  if (sqlite3_db_config(reader->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) return std::nullopt;
  auto rest = source_epoch_rest_from_db(*reader, path);
  if (!rest.ok()) return std::nullopt;
  return std::move(*rest);
}

// The database work that does not need the parse (the connection, the
// old rows and their delete) on a thread of its own while this one parses
// (the writer lock held by this thread, which releases it); that thread
// waits for the parse where the file's rows are written. The other files'
// lines of the source epoch are read by whichever thread gets to them
// first: the graph thread while it waits for the parse, or this one once
// it has parsed. Then, while the graph thread writes, this one marks the
// summary as being written (when it stands alone: a patch of a pass finds
// the summary of the patch before it still to be written). A failed parse
// is still the patch's error, before any the database met, and the
// transaction then rolls back; a failure after the mark puts the summary
// back.
support::Status stage_beside_parse(StagedPatch& s, const DerivedReportMaterializers& materializers,
                                   std::chrono::milliseconds writer_wait,
                                   const std::optional<sql_index::SqlSummary>* summary_before) {
  PhaseTimer& timer = s.timer;
  // Set by the graph thread: whether its transaction began, once it did or
  // the thread ends (before `graph`, which joins the thread, so it outlives it).
  std::promise<bool> begun;
  std::future<bool> began = begun.get_future();
  // Who reads the epoch lines: 0 nobody yet, 1 the graph thread, 2 this one.
  std::atomic<int> rest_reader{0};
  std::future<support::Status> graph;
  // After `graph`: dropped first, so the thread never waits forever.
  std::promise<support::Status> parsed;
  std::promise<std::optional<SourceEpochRest>> epoch_rest;
  graph = std::async(std::launch::async, [&, parsed_status = parsed.get_future(),
                                          rest = epoch_rest.get_future()]() mutable {
    bool told = false;
    ParseHandoff handoff;
    handoff.await_projection = [&] {
      support::Status status = parsed_status.get();
      timer.phase = Clock::now();
      return status;
    };
    handoff.transaction_begun = [&] {
      told = true;
      begun.set_value(true);
    };
    handoff.take_epoch_rest = [&] {
      int nobody = 0;
      return rest_reader.compare_exchange_strong(nobody, 1);
    };
    handoff.await_epoch_rest = [&] { return rest.get(); };
    handoff.projection_ready = [&] {
      return parsed_status.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    support::Status status = stage_graph(s, materializers, writer_wait, summary_before, handoff);
    if (!told) begun.set_value(false);
    return status;
  });
  const auto parse_start = Clock::now();
  graph::keep_trees_on_this_thread(&s.trees);
  support::Result<FileProjection> projection = parse_patch_file(s.repo_root, s.target.path, s.target.language);
  graph::keep_trees_on_this_thread(nullptr);
  const std::int64_t parse_ms = elapsed_ms(parse_start);
  std::optional<support::Error> mark_failed;
  if (projection.ok()) {
    s.target.projection.emplace(std::move(projection).value());
    parsed.set_value({});
    int nobody = 0;
    const bool rest_here = rest_reader.compare_exchange_strong(nobody, 2);
    // While the graph thread writes the file's rows.
    const bool transaction_begun = began.get();
    epoch_rest.set_value(rest_here && transaction_begun ? read_epoch_rest_beside(s.artifact_root, s.target.path)
                                                        : std::nullopt);
    // The graph thread has read the summary before its transaction began.
    if (transaction_begun && !summary_before) {
      auto marked = sql_index::artifacts::mark_summary_write_in_progress(s.artifact_root,
                                                                          patch_synchronous_mode() != "off");
      if (marked.ok()) {
        s.marked.emplace(std::move(marked).value());
      } else {
        mark_failed = std::move(marked).error();
      }
    }
  } else {
    parsed.set_value(projection.error());
    epoch_rest.set_value(std::nullopt);
  }
  support::Status staged_status = graph.get();
  timer.timings["normalizeAndParseMs"] += parse_ms;
  if (!projection.ok()) return std::move(projection).error();
  if (!staged_status.ok() || mark_failed) {
    // Rolled back: the summary describes the stored graph again.
    if (s.marked && *s.marked) (void)sql_index::artifacts::restore_summary(s.artifact_root, **s.marked);
    s.marked.reset();
    if (!staged_status.ok()) return staged_status;
    return std::move(*mark_failed);
  }
  return staged_status;
}

// Everything up to the commit. `summary_before` stands in for summary.json
// when given: the summary an earlier patch of the same pass is about to
// write, while that patch's hash may still be reading the main file; this
// connection then never copies the log into the main file by itself.
support::Result<std::unique_ptr<StagedPatch>> stage_patch(
    const fs::path& repo_root_in, const fs::path& artifact_root, std::string_view path_in, std::uint64_t max_files,
    const DerivedReportMaterializers& materializers, std::chrono::milliseconds writer_wait,
    const std::optional<sql_index::SqlSummary>* summary_before) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  auto staged = std::make_unique<StagedPatch>();
  StagedPatch& s = *staged;
  s.artifact_root = artifact_root;
  s.max_files = max_files;

  std::error_code ec;
  QUOR_TRY(s.repo_root, graph::canonical_repo_folder(repo_root_in));
  QUOR_TRY(s.target, patch_target(s.repo_root, artifact_root, path_in));
  // Without an index, or for a file gone, the parse (if any) comes first,
  // so that a file that cannot be parsed creates nothing.
  if (s.target.deleted() || !fs::is_regular_file(artifact_root / sql_index::artifacts::kSqliteFile, ec)) {
    if (!s.target.deleted()) {
      QUOR_TRY(FileProjection projection, parse_patch_file(s.repo_root, s.target.path, s.target.language));
      s.target.projection = std::move(projection);
    }
    s.timer.record("normalizeAndParseMs");
    QUOR_TRY_STATUS(lock_artifact_root(s, writer_wait));
    QUOR_TRY_STATUS(stage_graph(s, materializers, writer_wait, summary_before, ParseHandoff{}));
    return staged;
  }
  s.timer.record("normalizeAndParseMs");
  if (support::Status locked = lock_artifact_root(s, writer_wait); !locked.ok()) {
    QUOR_TRY(FileProjection projection, parse_patch_file(s.repo_root, s.target.path, s.target.language));
    (void)projection;
    return std::move(locked).error();
  }
  QUOR_TRY_STATUS(stage_beside_parse(s, materializers, writer_wait, summary_before));
  return staged;
}

// What goes on beside the database hash: the snapshot, the summary to
// write (read now: nothing else writes before it is written) and the close
// of the connection, none of which writes the main file.
support::Status prepare_summary(StagedPatch& s, bool checkpointed) {
  namespace artifacts = sql_index::artifacts;
  sql_index::Connection& connection = *s.connection;
  QUOR_TRY(std::string snapshot,
           committed_snapshot(connection, s.artifact_root, s.repo_root, s.patch, s.max_files, s.old_summary));
  s.timer.record("snapshotMs");
  s.stale = stale_after_patch(s.patch, s.target.path, s.old_summary);
  QUOR_TRY(s.summary,
           artifacts::relaxed_summary_input(
               connection, s.repo_root, s.patch.hash, !s.old_summary || s.old_summary->complete,
               summary_warnings_after_patch(s.old_summary, s.patch.file_warnings, s.patch.warnings), {},
               std::move(snapshot), std::string(), s.patch.counts, s.stale));
  // With the whole log in the main file, closing the connection writes no
  // page of it (the last connection's own checkpoint finds nothing to
  // copy); otherwise it closes after the hash, as the patch goes.
  if (checkpointed) {
    s.connection.reset();
    s.target.projection.reset();
    s.patch.context.reset();
  }
  s.trees = {};
  return {};
}

// The commit, the log copied into the main file, and the database hash
// with the summary prepared beside it. A patch of a pass hashes on a
// thread of its own, which runs on beside the next patch; a patch alone
// hashes on this thread, which then goes straight on to the summary.
support::Status commit_staged(StagedPatch& s, bool hash_here) {
  sql_index::Connection& connection = *s.connection;
  QUOR_TRY_STATUS(commit_patch(*s.transaction, s.artifact_root, std::move(s.marked)));
  s.marked.reset();
  s.transaction.reset();
  s.timer.record("commitMs");

  // After the commit a failure returns its error; the patch stays applied.
  const auto checkpoint_start = Clock::now();
  support::Status checkpointed = checkpoint_log(connection);
  if (!checkpointed.ok()) {
    // Another reader holds the log: the main file is hashed as it is.
    s.patch.warnings.push_back("sqlite_hash_checkpoint_incomplete:" + checkpointed.error().message);
  }
  s.checkpoint_ms = static_cast<std::uint64_t>(elapsed_ms(checkpoint_start));
  s.timer.phase = Clock::now();
  if (!hash_here) {
    s.hash = start_database_hash(s.artifact_root);
    return prepare_summary(s, checkpointed.ok());
  }
  std::future<support::Status> beside;
  try {
    beside = std::async(std::launch::async, prepare_summary, std::ref(s), checkpointed.ok());
  } catch (const std::system_error&) {
    beside = std::async(std::launch::deferred, prepare_summary, std::ref(s), checkpointed.ok());
  }
  std::promise<TimedHash> hashed;
  hashed.set_value(hash_database(s.artifact_root));
  s.hash = hashed.get_future();
  return beside.get();
}

// The summary the staged patch writes, as the next patch reads it.
sql_index::SqlSummary summary_after(const StagedPatch& s) {
  return sql_index::artifacts::summary_from_input(s.artifact_root, s.summary);
}

// The summary write with the database hash, and the report.
support::Result<SqlPatchReport> finish_staged(StagedPatch& s) {
  namespace artifacts = sql_index::artifacts;
  PhaseTimer& timer = s.timer;
  TimedHash hashed = s.hash.get();
  QUOR_TRY(std::string sqlite_hash, std::move(hashed.digest));
  timer.timings["sqliteHashMs"] = s.checkpoint_ms + hashed.ms;
  timer.timings["edgeCountsByKindMs"] = 0;
  timer.timings["totalBeforeSummaryMs"] = elapsed_ms(timer.start);
  timer.phase = Clock::now();
  fault_point("before_summary_write");
  // The summary says stale in the one write that replaces the in-progress mark.
  s.summary.sqlite_hash = std::move(sqlite_hash);
  s.summary.timings = timer.timings;
  QUOR_TRY(artifacts::SqlSummaryWriteReceipt receipt,
           artifacts::write_summary_with_counts_and_hashes_inner(s.artifact_root, std::move(s.summary)));
  timer.record("summaryMs");
  timer.timings["totalMs"] = elapsed_ms(timer.start);

  SqlPatchReport report =
      patch_report(s.target.path, s.target.deleted(), s.target.skipped, s.patch.surface_changed, s.patch.deltas,
                   s.patch.hash, s.stale ? "stale" : "fresh", std::move(receipt.artifact_hashes),
                   std::move(timer.timings), std::move(s.patch.file_warnings), std::move(s.patch.warnings));
  report.projection_steps = std::move(timer.steps);
  return report;
}

// Whether a pass stops after this patch: its file's surface changed or the
// file is gone, so the files after it may resolve differently.
bool stops_pass(const StagedPatch& s) { return s.patch.surface_changed || s.target.gone; }

}  // namespace

namespace {

// A damage error met on the way names the database and its repair.
support::Error named_damage(const fs::path& artifact_root, support::Error error) {
  if (!sql_index::index_check::is_damage_error(error)) return error;
  auto summary = sql_index::artifacts::read_summary(artifact_root);
  return sql_index::index_check::as_damaged_index(artifact_root, summary.ok() ? &*summary : nullptr,
                                                  std::move(error));
}

}  // namespace

support::Result<SqlPatchReport> patch_file_sql(const fs::path& repo_root_in, const fs::path& artifact_root,
                                               std::string_view path_in, std::uint64_t max_files,
                                               const DerivedReportMaterializers& materializers,
                                               std::chrono::milliseconds writer_wait) {
  auto staged = stage_patch(repo_root_in, artifact_root, path_in, max_files, materializers, writer_wait, nullptr);
  if (!staged.ok()) return named_damage(artifact_root, std::move(staged).error());
  if (auto committed = commit_staged(**staged, true); !committed.ok()) {
    return named_damage(artifact_root, std::move(committed).error());
  }
  auto report = finish_staged(**staged);
  if (!report.ok()) return named_damage(artifact_root, std::move(report).error());
  return report;
}

namespace {

// The pending patch's summary and report; false, with the failure noted,
// when it cannot be finished.
bool finish_pending(std::unique_ptr<StagedPatch>& pending, const std::string& path, PatchSequence& sequence,
                    const std::function<void(const SqlPatchReport&)>& after_each) {
  auto report = finish_staged(*pending);
  pending.reset();
  if (!report.ok()) {
    sequence.failure = PatchFailure{path, std::move(report).error()};
    return false;
  }
  sequence.reports.push_back(std::move(*report));
  if (after_each) after_each(sequence.reports.back());
  return true;
}

}  // namespace

PatchSequence patch_files_sql(const fs::path& repo_root, const fs::path& artifact_root,
                              const std::vector<std::string>& paths, std::uint64_t max_files,
                              const DerivedReportMaterializers& materializers,
                              const std::function<void(const SqlPatchReport&)>& after_each) {
  PatchSequence sequence;
  // One writer lock for the whole sequence: each patch's own lock is then a
  // nested hold, and no other writer commits between one patch's commit and
  // the next one's summary.
  auto lock = sql_index::lock_writer(artifact_root, sql_index::kWriterWait);
  if (!lock.ok()) {
    if (!paths.empty()) sequence.failure = PatchFailure{paths.front(), std::move(lock).error()};
    return sequence;
  }
  // The committed patch whose hash runs beside the next patch's work, up to
  // that patch's commit: until then the main file stays as committed.
  std::unique_ptr<StagedPatch> pending;
  std::string pending_path;
  for (const std::string& path : paths) {
    std::optional<sql_index::SqlSummary> summary_before;
    if (pending) summary_before = summary_after(*pending);
    auto staged = stage_patch(repo_root, artifact_root, path, max_files, materializers, sql_index::kWriterWait,
                              pending ? &summary_before : nullptr);
    // An unfinished patch before this one rolls this one back.
    if (pending && !finish_pending(pending, pending_path, sequence, after_each)) return sequence;
    if (!staged.ok()) {
      sequence.failure = PatchFailure{path, std::move(staged).error()};
      return sequence;
    }
    pending = std::move(*staged);
    pending_path = path;
    if (auto committed = commit_staged(*pending, false); !committed.ok()) {
      pending.reset();
      sequence.failure = PatchFailure{path, std::move(committed).error()};
      return sequence;
    }
    if (stops_pass(*pending)) break;
  }
  if (pending) (void)finish_pending(pending, pending_path, sequence, after_each);
  return sequence;
}

}  // namespace index_build
