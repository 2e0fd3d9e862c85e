// Graph evidence from an existing code index.
//
// The path audit runs over plain path lists, usually without any index. When
// one is given, this file reads a small in-memory view of it once (files with
// roles and hints, file-level code edges, resolved imports) and then answers
// one lookup per candidate with a single pass over the edge list. It uses the
// SQLite C API directly, through a tiny local guard, because the store layer
// sits above this module. The database is opened read-only: the audit must
// never create or change an index, and a mistyped path must be an error, not
// an empty index.
#include "path_classification/graph_evidence.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "path_classification/path_classification.h"
#include "support/json.h"
#include "support/text.h"

namespace path_classification::path_audit {

namespace {

using support::Error;
using support::Result;
using support::Status;

struct Db {
  sqlite3* handle = nullptr;
  std::string label;  // the path as given, for messages
  ~Db() {
    if (handle) sqlite3_close_v2(handle);
  }
  Error error(std::string_view context) const {
    std::string msg = "code index " + label + ": " + std::string(context) + ": ";
    msg += handle ? sqlite3_errmsg(handle) : "out of memory";
    if (handle) msg += " (sqlite code " + std::to_string(sqlite3_extended_errcode(handle)) + ")";
    return Error::other(std::move(msg));
  }
};

struct Stmt {
  sqlite3_stmt* handle = nullptr;
  ~Stmt() {
    if (handle) sqlite3_finalize(handle);
  }
};

Status prepare(const Db& db, Stmt& stmt, const std::string& sql) {
  if (sqlite3_prepare_v2(db.handle, sql.c_str(), static_cast<int>(sql.size()), &stmt.handle, nullptr) != SQLITE_OK)
    return db.error("prepare failed");
  return {};
}

// One step: true for a row, false when done.
Result<bool> step(const Db& db, Stmt& stmt) {
  int rc = sqlite3_step(stmt.handle);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db.error("query failed");
}

Result<std::string> column_text(const Db& db, Stmt& stmt, int col) {
  if (sqlite3_column_type(stmt.handle, col) != SQLITE_TEXT)
    return Error::other("code index " + db.label + ": column " + std::to_string(col) +
                        " of a row is not text");
  const auto* text = sqlite3_column_text(stmt.handle, col);
  int len = sqlite3_column_bytes(stmt.handle, col);
  std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(len));
  if (!support::is_valid_utf8(out))
    return Error::other("code index " + db.label + ": column " + std::to_string(col) +
                        " of a row is not valid UTF-8 text");
  return out;
}

Result<bool> table_exists(const Db& db, const std::string& table) {
  Stmt stmt;
  QUOR_TRY_STATUS(prepare(db, stmt, R"sql(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1)sql"));
  if (sqlite3_bind_text(stmt.handle, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    return db.error("bind failed");
  return step(db, stmt);
}

Result<bool> column_exists(const Db& db, const std::string& table, const std::string& column) {
  Stmt stmt;
  QUOR_TRY_STATUS(prepare(db, stmt, R"sql(PRAGMA table_info()sql" + table + ")"));
  while (true) {
    QUOR_TRY(bool row, step(db, stmt));
    if (!row) return false;
    const auto* name = sqlite3_column_text(stmt.handle, 1);
    if (name && column == reinterpret_cast<const char*>(name)) return true;
  }
}

// Hint names from the stored JSON text; nothing when it is not a non-empty
// array of strings.
std::vector<std::string> stored_hints(const std::string& text) {
  auto parsed = support::json::parse(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : parsed->items()) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string());
  }
  return out;
}

constexpr const char* kImportEdgesSql = R"sql(SELECT source.path, COALESCE(target.path, ''), import_refs.module_specifier
                 FROM import_refs
                 JOIN files source ON source.file_id = import_refs.file_id
                 LEFT JOIN files target ON target.file_id = import_refs.resolved_file_id)sql";

constexpr const char* kCodeEdgesSql = R"sql(SELECT source.path, target.path, edges.kind
                 FROM edges
                 JOIN nodes from_node ON from_node.node_id = edges.from_node_id
                 JOIN nodes to_node ON to_node.node_id = edges.to_node_id
                 JOIN files source ON source.file_id = from_node.file_id
                 JOIN files target ON target.file_id = to_node.file_id
                 WHERE source.path != target.path)sql";

Status load_edges(const Db& db, GraphEvidenceIndex& index, const char* sql, const char* kind, bool skip_empty_target) {
  Stmt stmt;
  QUOR_TRY_STATUS(prepare(db, stmt, sql));
  while (true) {
    QUOR_TRY(bool row, step(db, stmt));
    if (!row) return {};
    QUOR_TRY(std::string source, column_text(db, stmt, 0));
    QUOR_TRY(std::string target, column_text(db, stmt, 1));
    QUOR_TRY(std::string detail, column_text(db, stmt, 2));
    if (skip_empty_target && target.empty()) continue;
    index.edges.push_back(GraphEdge{std::move(source), std::move(target), std::move(detail), kind});
  }
}


// Read-only open never creates a file; a path that is plainly absent gets
// a message naming it rather than SQLite's generic one.
Status open_read_only(const std::filesystem::path& sqlite_path, Db& db) {
  const std::string path_text = sqlite_path.string();
  if (path_text.find('\0') != std::string::npos)
    return Error::other("code index path contains a NUL byte");
  std::error_code ec;
  const bool present = std::filesystem::exists(sqlite_path, ec);
  if (path_text.rfind("file:", 0) != 0 && !ec && !present)
    return Error::not_found("code index database not found: " + path_text);
  if (std::filesystem::is_directory(sqlite_path, ec))
    return Error::invalid_input("code index database is a directory: " + path_text);

  db.label = path_text;
  int rc = sqlite3_open_v2(path_text.c_str(), &db.handle,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return db.error("cannot open");
  sqlite3_extended_result_codes(db.handle, 1);
  sqlite3_busy_timeout(db.handle, 5000);
  return {};
}

// Each file's role and service-surface hints: the stored ones where the
// columns exist and hold a value, else those its path classifies to.
Status load_files(const Db& db, GraphEvidenceIndex& index) {
  QUOR_TRY(bool has_role, column_exists(db, "files", "file_role"));
  QUOR_TRY(bool has_hints, column_exists(db, "files", "service_surface_hints_json"));
  std::string sql = R"sql(SELECT path, )sql";
  sql += has_role ? R"sql(COALESCE(file_role, ''))sql" : R"sql('')sql";
  sql += ", ";
  sql += has_hints ? R"sql(COALESCE(service_surface_hints_json, '[]'))sql" : R"sql('[]')sql";
  sql += R"sql( FROM files)sql";
  Stmt stmt;
  QUOR_TRY_STATUS(prepare(db, stmt, sql));
  while (true) {
    QUOR_TRY(bool row, step(db, stmt));
    if (!row) return {};
    QUOR_TRY(std::string path, column_text(db, stmt, 0));
    QUOR_TRY(std::string role, column_text(db, stmt, 1));
    QUOR_TRY(std::string hints_text, column_text(db, stmt, 2));
    auto cls = classify_path_str(path, std::nullopt);
    GraphFile file;
    file.file_role = role.empty() ? std::string(name(cls.file_role)) : role;
    file.service_surface_hints = stored_hints(hints_text);
    if (file.service_surface_hints.empty())
      for (auto h : cls.service_surface_hints) file.service_surface_hints.emplace_back(name(h));
    index.files.insert_or_assign(std::move(path), std::move(file));
  }
}

// The resolved imports, then the code edges, where their tables exist.
Status load_graph_edges(const Db& db, GraphEvidenceIndex& index) {
  QUOR_TRY(bool has_imports, table_exists(db, "import_refs"));
  if (has_imports) {
    QUOR_TRY(bool has_resolved, column_exists(db, "import_refs", "resolved_file_id"));
    if (has_resolved) QUOR_TRY_STATUS(load_edges(db, index, kImportEdgesSql, "import_graph", true));
  }
  QUOR_TRY(bool has_edges, table_exists(db, "edges"));
  if (has_edges) {
    QUOR_TRY(bool has_nodes, table_exists(db, "nodes"));
    if (has_nodes) QUOR_TRY_STATUS(load_edges(db, index, kCodeEdgesSql, "code_graph", false));
  }
  return {};
}

// The edges that touch any of the paths, in edge order (every edge when the
// index has no per-path lists).
std::vector<std::size_t> edges_touching(const GraphEvidenceIndex& index,
                                        const std::unordered_set<std::string_view>& path_set) {
  std::vector<std::size_t> order;
  if (index.edges_by_path.empty()) {
    order.resize(index.edges.size());
    for (std::size_t i = 0; i < index.edges.size(); ++i) order[i] = i;
  } else {
    for (auto p : path_set) {
      auto it = index.edges_by_path.find(std::string(p));
      if (it != index.edges_by_path.end()) order.insert(order.end(), it->second.begin(), it->second.end());
    }
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
  }
  return order;
}

// What an edge shows by the file at its other end: a test, a service
// neighbour, an import or plain code.
std::string graph_evidence_kind(const std::map<std::string, GraphFile>& files, const GraphEdge& edge,
                                const std::string& neighbour) {
  auto file = files.find(neighbour);
  if (file != files.end() && file->second.file_role == "test") return "test_graph";
  if (file != files.end() && !file->second.service_surface_hints.empty()) return "service_neighbor_graph";
  if (edge.evidence_kind == "import_graph") return "import_graph";
  return "code_graph";
}

}  // namespace

Result<GraphEvidenceIndex> GraphEvidenceIndex::load(const std::filesystem::path& sqlite_path) {
  Db db;
  QUOR_TRY_STATUS(open_read_only(sqlite_path, db));
  GraphEvidenceIndex index;
  QUOR_TRY(bool has_files, table_exists(db, "files"));
  if (!has_files) return index;
  QUOR_TRY_STATUS(load_files(db, index));
  QUOR_TRY_STATUS(load_graph_edges(db, index));
  for (std::size_t i = 0; i < index.edges.size(); ++i) {
    const auto& e = index.edges[i];
    index.edges_by_path[e.source_path].push_back(i);
    if (e.target_path != e.source_path) index.edges_by_path[e.target_path].push_back(i);
  }
  return index;
}

std::vector<ServiceGraphEvidence> GraphEvidenceIndex::evidence_for_candidate(const std::vector<std::string>& paths,
                                                                             const std::string& service_token) const {
  std::vector<ServiceGraphEvidence> out;
  if (edges.empty() || paths.empty()) return out;
  const std::unordered_set<std::string_view> path_set(paths.begin(), paths.end());
  const std::vector<std::size_t> order = edges_touching(*this, path_set);
  std::set<std::string> seen;
  const std::string token = ascii_lower(service_token);
  const bool generic_token = is_one_of(token, {"api", "config", "runtime", "datastore"});
  for (std::size_t idx : order) {
    const auto& edge = edges[idx];
    const bool source_in = path_set.count(edge.source_path) > 0;
    const bool target_in = path_set.count(edge.target_path) > 0;
    if (!source_in && !target_in) continue;
    const std::string& neighbour = source_in ? edge.target_path : edge.source_path;
    const std::string kind = graph_evidence_kind(files, edge, neighbour);
    if (kind == "code_graph") {
      if (generic_token) continue;
      if (!contains(ascii_lower(neighbour), token)) continue;
    }
    std::string key = kind + ":" + edge.source_path + ":" + edge.target_path + ":" + edge.detail;
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back(ServiceGraphEvidence{kind, edge.source_path, edge.target_path, edge.detail,
                                       {"sql_graph_edge", kind}});
    if (out.size() >= kMaxGraphEvidence) break;
  }
  return out;
}

ServiceConnectionCandidate candidate_from_builder(CandidateBuilder builder, const GraphEvidenceIndex* index) {
  ServiceConnectionCandidate c;
  if (index) c.graph_evidence = index->evidence_for_candidate(builder.all_paths, builder.service_token);
  builder.all_paths.clear();
  builder.all_paths.shrink_to_fit();
  c.graph_evidence_count = c.graph_evidence.size();
  bool has_test = false;
  for (const auto& e : c.graph_evidence)
    if (e.evidence_kind == "test_graph") has_test = true;
  c.confidence = has_test ? "test_graph_backed" : (c.graph_evidence.empty() ? "path_only" : "graph_backed");
  c.reason_codes = {"report_only", "deterministic_path_classification"};
  if (c.confidence != "path_only") c.reason_codes.push_back("sql_graph_evidence");
  if (c.confidence == "test_graph_backed") c.reason_codes.push_back("sql_test_graph_evidence");
  c.candidate_id = std::move(builder.candidate_id);
  c.repo_id = std::move(builder.repo_id);
  c.service_token = std::move(builder.service_token);
  c.service_surface = std::move(builder.service_surface);
  c.path_count = builder.path_count;
  c.evidence_paths = std::move(builder.evidence_paths);
  return c;
}

}  // namespace path_classification::path_audit
