// Call graphs for the traversal tests, on top of the query fixture.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "query/query_fixture.h"
#include "query/runtime.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace traversal_fixture {

// A function symbol "fn:{name}" in `path`.
inline std::int64_t fn(query_fixture::IndexFixture& fx, const std::string& name, const std::string& path = "src/a.ts",
                       std::int64_t line = 1) {
  return fx.symbol({.stable_key = "fn:" + name, .name = name, .path = path, .start_line = line, .end_line = line + 1});
}

inline void call(query_fixture::IndexFixture& fx, const std::string& from, const std::string& to,
                 double confidence = 1.0, std::string kind = "calls") {
  fx.edge({.from = "fn:" + from, .to = "fn:" + to, .kind = std::move(kind), .confidence = confidence});
}

// A and B call each other; C calls D1, D2 and D3 (D2 with confidence 0.9).
// Edge ranks are built unless `deferred`; summary.json is written.
inline void build_call_graph(query_fixture::IndexFixture& fx, bool deferred = false) {
  fn(fx, "A", "src/a.ts", 1);
  fn(fx, "B", "src/a.ts", 10);
  fn(fx, "C", "src/c.ts", 1);
  fn(fx, "D1", "src/d.ts", 1);
  fn(fx, "D2", "src/d.ts", 5);
  fn(fx, "D3", "src/d.ts", 9);
  call(fx, "A", "B");
  call(fx, "B", "A");
  call(fx, "C", "D1");
  call(fx, "C", "D2", 0.9);
  call(fx, "C", "D3");
  if (!deferred) fx.build_edge_ranks();
  fx.write_summary();
}

// A read-only connection to the fixture's database, as the queries open it.
inline sql_index::Connection open_index(const query_fixture::IndexFixture& fx) {
  auto connection = query::open_read_only_index(fx.root());
  if (!connection) throw std::runtime_error(connection.error().message);
  return std::move(connection).value();
}

// The detail lines of EXPLAIN QUERY PLAN for `sql`, one per line.
inline std::string query_plan(sql_index::Connection& db, const std::string& sql) {
  auto plan = db.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!plan) throw std::runtime_error(plan.error().message);
  std::string details;
  while (*plan->step()) details += plan->column_text(3) + "\n";
  return details;
}

// Adds `count` nodes "{prefix}:{i}" (i from 000001) in a file of their own
// and an edge of `kind` from `from` to each, in a few statements (fast
// enough for 100,000). Rows get ids past the largest ones stored, so call
// it after every fixture insert of files, nodes and edges.
inline void add_fan(query_fixture::IndexFixture& fx, const std::string& from, std::int64_t count,
                    const std::string& prefix, const std::string& kind = "calls",
                    const std::string& path = "src/hub.ts") {
  const std::string from_id = std::to_string(fx.node_id(from));
  fx.exec("INSERT OR IGNORE INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
          "parse_status, updated_at_ms, source_epoch_id) SELECT (SELECT COALESCE(MAX(file_id), 0) + 1 FROM files), '" +
          path + "', 'sha256:f', 1, '0', 'typescript', 'parsed', 0, 1;");
  const std::string file_id = "(SELECT file_id FROM files WHERE path = '" + path + "')";
  fx.exec("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < " + std::to_string(count) +
          ") INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, start_line, end_line) "
          "SELECT (SELECT COALESCE(MAX(node_id), 0) FROM nodes) + i, '" + prefix + ":' || printf('%06d', i), "
          "'symbol', " + file_id + ", '" + prefix + "' || i, i, i FROM seq;");
  fx.exec("INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, "
          "source_file_id, created_at_ms) SELECT (SELECT COALESCE(MAX(edge_id), 0) FROM edges) + "
          "ROW_NUMBER() OVER (ORDER BY node_id), 'edge:" + prefix + ":' || node_id, " + from_id + ", node_id, '" +
          kind + "', 1.0, 'fixture', NULL, 0 FROM nodes WHERE stable_key GLOB '" + prefix + ":*';");
}

}  // namespace traversal_fixture
