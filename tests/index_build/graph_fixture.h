// Hand-made file projections and a scratch index for the writer tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index_build/file_projection.h"
#include "index_build/memory_pressure.h"
#include "index_build/options.h"
#include "index_build/projection_run.h"
#include "index_build/stable_ids.h"
#include "path_classification/path_classification.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace graph_fixture {

// One node of a file, written in tests as a short brace list such as {"function", "run", 3, 4,
// "export function run()"}. Lines left out are 1, and a node without a signature gets none, not an
// empty one.
struct NodeSpec {
  NodeSpec(std::string t, std::string n, std::uint64_t s = 1, std::uint64_t e = 1,
           std::optional<std::string> sig = std::nullopt)
      : type(std::move(t)), name(std::move(n)), start(s), end(e), signature(std::move(sig)) {}
  std::string type;
  std::string name;
  std::uint64_t start = 1;
  std::uint64_t end = 1;
  std::optional<std::string> signature;
};

// One reference out of a file. target is kept as the source would write it, such as "./util" or
// "Inner"; resolving it is left to the code under test.
struct EdgeSpec {
  EdgeSpec(std::string t, std::string s, std::string target_ref, std::uint64_t l = 1,
           std::vector<graph::ImportBinding> b = {})
      : type(std::move(t)), source(std::move(s)), target(std::move(target_ref)), line(l), bindings(std::move(b)) {}
  std::string type;    // "calls" or "imports"
  std::string source;  // node name in this file ("" for the module)
  std::string target;
  std::uint64_t line = 1;
  std::vector<graph::ImportBinding> bindings;
};

// Nodes and the edges leaving them both get their keys here, which is what lets the two match. The
// line is not part of the key, so two nodes of one type and name in a file share it.
inline std::string node_key(const std::string& path, const std::string& type, const std::string& name) {
  return path + "::" + type + "::" + name;
}

// A parsed file with a module node named after the path and the given nodes.
inline index_build::FileProjection projection(const std::string& path, const std::string& language,
                                              const std::vector<NodeSpec>& nodes,
                                              const std::vector<EdgeSpec>& edges = {}, bool parsed = true) {
  index_build::FileProjection p;
  p.path = path;
  p.language = language;
  p.classification = path_classification::classify_normalized_path(path_classification::normalize_path(path),
                                                                   language);
  p.content_hash = "sha256:" + std::string(64, '0');
  p.modified_nanos = "1";
  p.parse_status = parsed ? "parsed" : "skipped";
  // Derived from the path alone, so two projections of the same path carry the same file id, as
  // the tests of repeated paths need.
  p.file_id = index_build::stable_id("file", path);
  p.size_bytes = 10;
  // An unparsed file keeps its path, language and classification, but the nodes and edges passed
  // in are ignored.
  if (!parsed) return p;
  graph::ParsedFile file;
  file.language = language;
  // The file's own module must come first: a module node after it counts as one named in the
  // source and gets a symbol.
  file.nodes.push_back({node_key(path, "module", path), "h", path, "module", path, 1, 1, language, std::nullopt});
  for (const NodeSpec& n : nodes) {
    file.nodes.push_back({node_key(path, n.type, n.name), "h:" + n.name, path, n.type, n.name, n.start, n.end,
                          language, n.signature});
  }
  // With {"class", "A"} followed by {"function", "A"}, an edge from A leaves the function, since
  // the later entry overwrites the earlier.
  std::map<std::string, std::string> type_by_name;  // the last node of a name
  for (const NodeSpec& n : nodes) type_by_name[n.name] = n.type;
  for (const EdgeSpec& e : edges) {
    graph::CodeEdge edge;
    // An empty source skips the lookup and gives end(), the same result as an unknown name. Both
    // make the edge leave the file's module, so a misspelt source name raises no error here.
    auto found = e.source.empty() ? type_by_name.end() : type_by_name.find(e.source);
    edge.source_node_key = found == type_by_name.end() ? node_key(path, "module", path)
                                                       : node_key(path, found->second, found->first);
    edge.target_ref = e.target;
    edge.edge_type = e.type;
    edge.line = e.line;
    edge.import_bindings = e.bindings;
    file.edges.push_back(edge);
  }
  p.parsed = std::move(file);
  return p;
}

// Rows of a query, each row's columns joined by "|" (NULL as "<null>").
inline std::vector<std::string> rows(sql_index::Connection& db, const std::string& sql) {
  // Rows come in the order the query yields them, so a comparison of several rows needs an ORDER
  // BY in the SQL.
  std::vector<std::string> out;
  auto stmt = db.prepare(sql).value();
  while (stmt.step().value()) {
    std::string row;
    for (int c = 0; c < stmt.column_count(); ++c) {
      if (c) row += "|";
      row += stmt.column_is_null(c) ? "<null>" : stmt.column_text(c);
    }
    out.push_back(row);
  }
  return out;
}

// Turns both deferrals off so that ranks and terms are written during the run and can be queried
// right after it. A test of deferred behaviour passes its own options instead.
inline index_build::SqlIndexOptions eager_options() {
  index_build::SqlIndexOptions o;
  o.defer_edge_ranks = false;
  o.defer_symbol_terms = false;
  return o;
}

// A scratch database with the schema applied, plus what a projection run needs. dir comes before
// db so that the path exists when the connection opens and the connection closes first.
struct Index {
  test_support::TempDir dir;
  sql_index::Connection db =
      sql_index::Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::create).value();
  // The resident size is passed in as 0, so each test starts from the same figure.
  index_build::SqlMemoryPressureGuard guard =
      index_build::SqlMemoryPressureGuard::create_with_rss(index_build::SqlMemoryPressureOptions{}, 0);
  std::vector<std::string> warnings;

  Index() {
    (void)db.exec("PRAGMA synchronous = OFF; PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;");
    auto status = sql_index::schema::apply_schema_with_mode(db, false);
    // A constructor has no status to return, so a schema failure is thrown and ends the test
    // before any query runs.
    if (!status.ok()) throw std::runtime_error(status.error().message);
  }

  // Runs the files through one projection transaction under an epoch with fixed times and limits.
  // Tests that look up the epoch's id rely on the default hash; another hash names another epoch.
  // Warnings gather in the member across calls and are not cleared between them.
  support::Result<index_build::ProjectionRunStats> project(const std::vector<index_build::FileProjection>& files,
                                                           const index_build::SqlIndexOptions& options =
                                                               eager_options(),
                                                           const std::string& hash = "sha256:epoch") {
    index_build::SourceEpochRecord epoch;
    epoch.source_epoch_hash = hash;
    epoch.repo_root_real_path = "/repo";
    epoch.indexed_at_ms = 1000;
    epoch.max_files = 50000;
    epoch.file_count = static_cast<std::int64_t>(files.size());
    return index_build::run_projection_transaction(db, epoch, files, warnings, options, guard);
  }

  std::int64_t count(const std::string& sql) { return db.query_int64(sql).value(); }
  std::string text(const std::string& sql) {
    auto v = db.query_optional_text(sql).value();
    // The same mark for an absent value as in rows(), so it cannot be confused with empty text.
    return v ? *v : "<null>";
  }
  std::vector<std::string> rows(const std::string& sql) { return graph_fixture::rows(db, sql); }
};

}  // namespace graph_fixture
