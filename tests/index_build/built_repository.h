// A small repository written to a scratch directory and indexed through the
// whole pipeline, with the stored calls read back as rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graph_fixture.h"
#include "index_build/pipeline.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace built_repository {

using Rows = std::vector<std::string>;

struct SourceFile {
  std::string path;
  std::string text;
};

// "caller path:caller|target path:target:start line", one row per call.
inline const char* kCallRows =
    "SELECT fp.path || ':' || f.display_name || '|' || tp.path || ':' || t.display_name || ':' || t.start_line "
    "FROM edges e JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id "
    "JOIN files fp ON fp.file_id = f.file_id JOIN files tp ON tp.file_id = t.file_id "
    "WHERE e.kind = 'calls' ORDER BY 1";

// The call edges with their keys, confidences and properties.
inline const char* kCallEdgeRows =
    "SELECT e.edge_id || '|' || e.stable_key || '|' || e.confidence || '|' || e.source || '|' || "
    "COALESCE(p.value, '') FROM edges e LEFT JOIN edge_properties p ON p.edge_id = e.edge_id "
    "WHERE e.kind = 'calls' ORDER BY e.edge_id";

struct Built {
  test_support::TempDir dir;
  std::filesystem::path root = dir / "repo";
  std::filesystem::path art = dir / "art";
  explicit Built(const std::vector<SourceFile>& files, const char* name = "art") : art(dir / name) {
    for (const SourceFile& f : files) test_support::write_file(root / f.path, f.text);
    root = std::filesystem::canonical(root);
    build(art);
  }
  void build(const std::filesystem::path& where) {
    auto summary = index_build::index_sql_with_options(root, where, 50000, {});
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }
  // The index at `art` as it stands, copied to `where`: a fresh build of
  // files that have not changed since, without building them again.
  void copy_index(const std::filesystem::path& where) const {
    std::filesystem::copy(art, where, std::filesystem::copy_options::recursive);
  }
  Rows rows(const std::filesystem::path& where, const std::string& sql) {
    auto db = sql_index::Connection::open(where / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    return graph_fixture::rows(db, sql);
  }
};

}  // namespace built_repository
