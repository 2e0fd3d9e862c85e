// The fact-graph export through the router and the MCP tool, over a small
// repository whose index the build gave a fact graph; and the write ops
// that keep that graph built.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index_build/options.h"
#include "index_build/pipeline.h"
#include "service/derived_reports.h"
#include "service/mcp_server.h"
#include "service/router_requests.h"
#include "service/sql_service.h"
#include "sql_index/artifacts.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using service::DaemonResponse;
using test_support::write_file;

// Keeps the list's order, so callers can check both a warning's position and how often it occurs.
std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list.items()) out.push_back(item.as_string());
  return out;
}

std::string query_text(sql_index::Connection& db, const std::string& sql) {
  auto v = db.query_optional_text(sql);
  EXPECT_TRUE(v.ok()) << sql;
  return v.ok() && *v ? **v : "<none>";
}

// Ten files: f0 exports base(); f1..f9 import and call it.
class FactGraphOpTest : public ::testing::Test {
 protected:
  FactGraphOpTest() {
    write_file(tmp_ / "repo/src/f0.ts", "export function base(x: number) { return x; }\n");
    for (int i = 1; i < 10; ++i) {
      write_file(tmp_ / ("repo/src/f" + std::to_string(i) + ".ts"),
                 "import { base } from \"./f0\";\nexport function use" + std::to_string(i) +
                     "() { return base(" + std::to_string(i) + "); }\n");
    }
    // canonical() needs an existing path, so the files are written first. It also resolves
    // symlinks in the temporary directory's path, and requests and index then use that one
    // spelling of the root.
    repo_ = fs::canonical(tmp_ / "repo");
    index_build::SqlIndexOptions options;
    options.derived_report_scope = index_build::SqlDerivedReportScope::fact_graph;
    auto summary =
        index_build::index_sql_with_options(repo_, art_, 50000, options, service::derived_report_materializers());
    // A constructor cannot use ASSERT, which returns from the function. A failed build is
    // therefore reported here and the test body still runs.
    EXPECT_TRUE(summary.ok()) << summary.error().message;
  }

  // Sends the op through the request text and its parser, then straight to the router without a
  // socket. `extra` is a fragment of JSON members without braces, such as "limit":3.
  DaemonResponse run(const std::string& op, const std::string& extra = "") {
    return service::handle_sql_request(repo_, art_,
                                       router_requests::parse_request(router_requests::request_text(repo_, op, extra)));
  }

  test_support::TempDir tmp_;
  fs::path repo_;
  // Initialized from tmp_, so tmp_ must stay declared above it.
  fs::path art_ = tmp_ / "art";
};

}  // namespace

TEST_F(FactGraphOpTest, ExportWithALimitAndTheSameThroughTheTool) {
  DaemonResponse r = run("fact_graph_export", R"("limit":3)");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  const json::Value& p = *r.payload;
  EXPECT_EQ(p.find("op")->as_string(), "code_structure_fact_graph");
  EXPECT_EQ(*p.find("partial"), json::Value(true));
  const json::Value& graph = *p.find("graph");
  std::vector<std::string> paths;
  for (const auto& f : graph.find("files")->items()) paths.push_back(f.find("path")->as_string());
  // The limit keeps the first files in path order, so f3 to f9 are the ones cut.
  EXPECT_EQ(paths, (std::vector<std::string>{"src/f0.ts", "src/f1.ts", "src/f2.ts"}));
  EXPECT_EQ(graph.find("refs")->find("fileRef")->as_string(), "file:multi");
  const std::vector<std::string> warnings = texts(*p.find("warnings"));
  // Guards the two indexed reads below. The count is a lower bound because further warnings may
  // follow.
  ASSERT_GE(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "fact_graph_export:read_only_no_authority");
  EXPECT_EQ(warnings[1], "truncated:files:10->3");
  // Counted rather than indexed: the position is left open, but the warning must appear exactly
  // once.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "missing_capabilities:assignments,objectConstructions,stringFragments,typeFieldDetails,"
                       "typeFields"),
            1);
  EXPECT_EQ(r.warnings, warnings);  // lifted into the envelope
  const auto parser_warnings = texts(*graph.find("parser")->find("warnings"));
  EXPECT_NE(std::find(parser_warnings.begin(), parser_warnings.end(), "parser_coverage:partial"),
            parser_warnings.end());

  service::McpSqlServer server(repo_, art_, true);
  auto outcome = service::call_tool(server, "quor_sql_code_structure_fact_graph", *json::parse(R"({"limit":3})"));
  ASSERT_TRUE(outcome.result);
  const json::Value& response = *outcome.result->find("structuredContent");
  ASSERT_TRUE(response.find("payload"));
  // The tool's payload must match the router's in full, so both are compared as compact text
  // instead of field by field.
  EXPECT_EQ(json::to_compact(*response.find("payload")), json::to_compact(p));

  // `path` wins over `changedPath`; `changedPath` alone is used.
  DaemonResponse both = run("code_structure_fact_graph", R"("path":"src/f4.ts","changedPath":"src/f5.ts")");
  ASSERT_TRUE(both.ok);
  EXPECT_EQ(both.payload->find("graph")->find("scope")->find("filePath")->as_string(), "src/f4.ts");
  DaemonResponse changed = run("code_structure_fact_graph", R"("changedPath":"src/f5.ts")");
  ASSERT_TRUE(changed.ok);
  EXPECT_EQ(changed.payload->find("graph")->find("files")->items()[0].find("path")->as_string(), "src/f5.ts");
}

TEST_F(FactGraphOpTest, WriteOpsKeepTheGraphBuilt) {
  auto db = sql_index::Connection::open(art_ / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  ASSERT_TRUE(db.ok());
  // Creation time and epoch hash together mark one build of the row for f3. The test never edits
  // f3 itself, so a different value later shows that it was rebuilt as a dependent of f0.
  const std::string dependent_before =
      query_text(*db, "SELECT created_at_ms || ':' || source_epoch_hash FROM code_structure_fact_graph_files "
                      "WHERE path = 'src/f3.ts'");

  // The public surface of f0 changes: its dependents are rebuilt.
  write_file(repo_ / "src/f0.ts", "export function renamed(x: number) { return x; }\n");
  // f1 to f9 still import base(), which f0 no longer exports. That change of exported names, not
  // just of a function body, is what the reason checked below reports.
  DaemonResponse f0 = run("patch_file", R"("path":"src/f0.ts","readOnly":false)");
  ASSERT_TRUE(f0.ok) << f0.error.value_or("");
  EXPECT_EQ(f0.payload->find("reason")->as_string(), "public_symbol_surface_changed");
  // Read after the patch, so it holds the new epoch. The row for f3 must differ from its old value
  // and also carry exactly this epoch's hash.
  const auto summary = sql_index::artifacts::read_summary(art_);
  ASSERT_TRUE(summary.ok());
  EXPECT_NE(query_text(*db, "SELECT created_at_ms || ':' || source_epoch_hash FROM code_structure_fact_graph_files "
                            "WHERE path = 'src/f3.ts'"),
            dependent_before);
  EXPECT_EQ(query_text(*db, "SELECT source_epoch_hash FROM code_structure_fact_graph_files WHERE path = 'src/f3.ts'"),
            summary->source_epoch_hash);
  for (const std::string& w : texts(*f0.payload->find("warnings"))) EXPECT_NE(w, "derived_report_not_built:fact_graph");

  DaemonResponse reindex = run("reindex", R"("readOnly":false)");
  ASSERT_TRUE(reindex.ok) << reindex.error.value_or("");
  EXPECT_EQ(query_text(*db, "SELECT value FROM artifact_metadata WHERE key = 'factGraphStatus'"), "complete");
  // Compares the two tables with each other, so each indexed file needs its graph row whatever the
  // number of files.
  EXPECT_EQ(query_text(*db, "SELECT count(*) FROM code_structure_fact_graph_files"),
            query_text(*db, "SELECT count(*) FROM files"));
  for (const std::string& w : texts(*reindex.payload->find("warnings"))) {
    EXPECT_NE(w, "derived_report_not_built:fact_graph");
  }
}
