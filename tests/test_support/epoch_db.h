// A database of the current schema in a scratch directory with one
// complete source epoch (id 1), for the tests that write their rows by hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace test_support {

struct EpochDb {
  TempDir dir;
  sql_index::Connection conn;

  explicit EpochDb(const std::string& epoch_hash) : conn(open(dir.path / "code-index.sqlite")) {
    exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
    EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(conn, false).ok());
    run("INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, manifest_digest, indexed_at_ms, "
        "producer, producer_version, max_files, complete, file_count, parsed_file_count) "
        "VALUES (1, ?1, '/r', 'm', 0, 'p', 'v', 0, 1, 0, 0)",
        epoch_hash);
  }
  static sql_index::Connection open(const std::filesystem::path& p) {
    auto c = sql_index::Connection::open(p, sql_index::OpenMode::create);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }
  void exec(const std::string& sql) {
    auto st = conn.exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().message << "\n" << sql;
  }
  template <class... Args>
  void run(const std::string& sql, const Args&... args) {
    auto r = conn.execute(sql, args...);
    ASSERT_TRUE(r.ok()) << r.error().message << "\n" << sql;
  }
};

}  // namespace test_support
