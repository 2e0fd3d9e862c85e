// A home code index for the residency and workspace tests: the real schema
// (foreign keys on, as the commands run it) with `files` rows inserted
// directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "residency/residency_activity.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"

namespace residency_test {

// Opens (creating the directory) code-index.sqlite of the artifact root.
// A new file is created without syncs and in WAL mode, as the index build
// leaves it (test speed only).
inline sql_index::Connection home_index(const std::filesystem::path& artifact_root) {
  std::filesystem::create_directories(artifact_root);
  {
    auto fresh = sql_index::Connection::open(artifact_root / "code-index.sqlite", sql_index::OpenMode::create);
    EXPECT_TRUE(fresh.ok());
    EXPECT_TRUE(fresh->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL").ok());
    EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*fresh, false).ok());
  }
  auto c = residency::open_home_index(artifact_root);
  EXPECT_TRUE(c.ok()) << c.error().message;
  EXPECT_TRUE(c->exec("PRAGMA synchronous = OFF").ok());
  return std::move(c).value();
}

// Inserts `files` rows (id, path); the source epoch is not checked.
inline void add_files(sql_index::Connection& db, const std::vector<std::pair<std::int64_t, std::string>>& files) {
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF; BEGIN").ok());
  for (const auto& [id, path] : files) {
    auto r = db.execute(
        "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
        "parse_status, updated_at_ms, source_epoch_id) VALUES (?1, ?2, 'h', 1, '1', 'typescript', "
        "'parsed', 0, 0)",
        id, path);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  ASSERT_TRUE(db.exec("COMMIT; PRAGMA foreign_keys = ON").ok());
}

}  // namespace residency_test
