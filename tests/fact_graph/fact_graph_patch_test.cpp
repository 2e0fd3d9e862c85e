// A patched file's fact graph against a fresh build of the same sources, and
// two builds of one repository, through the index build with the record of
// materializers the command line uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "index_build/options.h"
#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "service/derived_reports.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Being a void function, this may use ASSERT_TRUE, but that returns from here alone: after a
// failed build the test that called it goes on with whatever the directory holds.
void build(const fs::path& repo, const fs::path& art) {
  index_build::SqlIndexOptions options;
  options.derived_report_scope = index_build::SqlDerivedReportScope::fact_graph;
  auto summary = index_build::index_sql_with_options(repo, art, 50000, options, service::derived_report_materializers());
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  // A summary that is ok can still carry this warning, so success alone does not show that the
  // graph was built; the status below is checked as well.
  for (const std::string& w : summary->warnings) EXPECT_NE(w, "derived_report_not_built:fact_graph");
  EXPECT_EQ(summary->derived_reports.fact_graph_status, "complete");
}

// The fact-graph rows of one path (every path when empty), without the
// columns a patch sets differently: the time, the epoch hash and the
// payloads' copy of it.
std::vector<std::string> rows(const fs::path& art, const std::string& path) {
  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  EXPECT_TRUE(db.ok());
  // The path goes into the SQL text as it is, so it must hold no single quote.
  const std::string where = path.empty() ? "" : " WHERE f.path = '" + path + "'";
  // The first query names its columns because that table also holds the epoch hash and the time.
  // The ORDER BY clauses matter: the callers compare whole vectors, position by position.
  const std::vector<std::string> queries = {
      "SELECT g.file_id, g.path, g.file_ref, g.graph_ref, g.source_version, g.language, g.parser_engine, "
      "g.parser_coverage, g.freshness_status, g.file_content_hash, g.fact_counts_json, g.emitted_fact_counts_json, "
      "g.missing_capabilities_json FROM code_structure_fact_graph_files g JOIN files f ON f.file_id = g.file_id" +
          where + " ORDER BY g.file_id",
      "SELECT c.* FROM code_structure_facts c JOIN files f ON f.file_id = c.file_id" + where + " ORDER BY fact_ref",
      "SELECT c.* FROM code_structure_relationship_facts c JOIN files f ON f.file_id = c.file_id" + where +
          " ORDER BY relationship_ref"};
  const std::regex epoch(R"("sourceEpochHash":"[^"]*")");
  std::vector<std::string> out;
  for (const std::string& sql : queries) {
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    // stmt.ok() does not change inside the loop; the way out is the break, once step() has no
    // further row.
    while (stmt.ok()) {
      auto more = stmt->step();
      if (!more.ok() || !*more) break;
      std::string row;
      // NULL gets its own mark so that it differs from an empty text.
      for (int i = 0; i < stmt->column_count(); ++i) row += (stmt->column_is_null(i) ? "<null>" : stmt->column_text(i)) + "|";
      out.push_back(std::regex_replace(row, epoch, R"("sourceEpochHash":"")"));
    }
  }
  return out;
}

}  // namespace

TEST(FactGraphPatch, PatchedFileEqualsAFreshBuild) {
  test_support::TempDir tmp;
  write_file(tmp / "repo/src/util.ts", "export function helper(x: number) { return x + 1; }\n");
  write_file(tmp / "repo/src/main.ts",
             "import { helper } from \"./util\";\nimport map from \"lodash/fp\";\n"
             "export function main() { return helper(1); }\n");
  // canonical() needs a path that exists, so it comes after the first files are written.
  const fs::path repo = fs::canonical(tmp / "repo");
  build(repo, tmp / "a");
  const auto first = rows(tmp / "a", "");
  // The second directory has two uses: here it shows that builds repeat, and at the end it still
  // holds the rows from before the edit.
  build(repo, tmp / "b");
  EXPECT_EQ(rows(tmp / "b", ""), first);  // two builds agree
  ASSERT_FALSE(first.empty());

  // The edit drops the lodash import, changes an argument and adds a function, so rows have to go,
  // change and appear.
  write_file(repo / "src/main.ts",
             "import { helper } from \"./util\";\n"
             "export function main() { return helper(2); }\nexport function other(y: string) { return main(); }\n");
  // Only directory a is patched.
  auto patched = index_build::patch_file_sql(repo, tmp / "a", "src/main.ts", 50000,
                                             service::derived_report_materializers());
  ASSERT_TRUE(patched.ok()) << patched.error().message;
  for (const std::string& w : patched->warnings) EXPECT_NE(w, "derived_report_not_built:fact_graph");
  build(repo, tmp / "fresh");
  const auto fresh = rows(tmp / "fresh", "src/main.ts");
  EXPECT_EQ(rows(tmp / "a", "src/main.ts"), fresh);
  // Guards the comparison above: if the edit changed no rows, a patch that did nothing would pass
  // too.
  EXPECT_NE(rows(tmp / "b", "src/main.ts"), fresh);
}
