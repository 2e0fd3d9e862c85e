// The fact graph a command-line build writes: `index-sql` with the
// fact-graph scope and `reindex-sql`, read back with SQLite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fact_graph/fact_graph.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::run_binary;
using test_support::write_file;

namespace {

// Run after each build. A failed ASSERT here leaves only this helper, so the calling test goes on
// to its next command.
void expect_graph_of_every_file(const fs::path& art) {
  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  ASSERT_TRUE(db.ok());
  auto epoch = db->query_optional_text("SELECT source_epoch_hash FROM code_structure_fact_graph_files LIMIT 1");
  // The query may succeed and still find no value, so both the result and the optional inside it
  // are checked.
  ASSERT_TRUE(epoch.ok() && *epoch);
  // The left join keeps files that have no graph row. They show up with a null file_ref and fail
  // below, where an inner join would silently drop them.
  auto stmt = db->prepare(
      "SELECT f.path, f.content_hash, g.file_ref, g.graph_ref, g.missing_capabilities_json FROM files f "
      "LEFT JOIN code_structure_fact_graph_files g ON g.file_id = f.file_id ORDER BY f.path");
  ASSERT_TRUE(stmt.ok());
  int files = 0;
  while (*stmt->step()) {
    ++files;
    const std::string path = stmt->column_text(0);
    ASSERT_FALSE(stmt->column_is_null(2)) << path;
    const std::string file_ref = stmt->column_text(2);
    // The file reference hashes path and content hash, and the graph reference hashes a version
    // string with that file reference. An edit to a file therefore changes both.
    EXPECT_EQ(file_ref, "file:" + fact_graph::ref_hash({path, stmt->column_text(1)}));
    EXPECT_EQ(stmt->column_text(3),
              "graph:" + fact_graph::ref_hash({"code_structure_fact_graph_v1:2026-05-27", file_ref}));
    EXPECT_EQ(stmt->column_text(4),
              R"(["typeFields","typeFieldDetails","assignments","stringFragments","objectConstructions"])");
  }
  // The README counts too: two TypeScript files and one Markdown file make three.
  EXPECT_EQ(files, 3);
  EXPECT_EQ(db->query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'factGraphStatus'")->value_or(""),
            "complete");
}

}  // namespace

TEST(FactGraphCommands, IndexWithTheFactGraphScopeAndReindex) {
  test_support::TempDir dir;
  const fs::path repo = dir / "repo";
  write_file(repo / "src/a.ts", "import { b } from \"./b\";\nexport function a() { return b(); }\n");
  write_file(repo / "src/b.ts", "export function b() { return 1; }\n");
  write_file(repo / "README.md", "# r\n");
  const fs::path art = repo / ".quor/zero-rirudoraruvu";
  // Both commands build into the same directory, in this order. The reindex names no scope, yet it
  // must leave a complete graph as well.
  for (const auto& args : {std::vector<std::string>{"index-sql", "--repo", repo.string(), "--derived-report-scope",
                                                    "fact-graph"},
                           std::vector<std::string>{"reindex-sql", "--repo", repo.string()}}) {
    auto r = run_binary(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("derived_report_not_built:fact_graph"), std::string::npos) << args[0];
    expect_graph_of_every_file(art);
  }
}
