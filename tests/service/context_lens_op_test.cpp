// The context lens through the daemon and the MCP tool, on an index the
// command line built with the fact-graph scope.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/in_process_daemon.h"
#include "service/mcp_server.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;

// src/a.ts holds 600 functions, so a full lens has more rows than the cap.
class ContextLensOpTest : public ::testing::Test {
 protected:
  // Assertions here are EXPECT_*, since gtest's fatal ones can't be used in a constructor. A
  // failed build is therefore recorded and the test body still runs.
  ContextLensOpTest() {
    std::string many;
    for (int i = 0; i < 600; ++i)
      many += "export function f" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
    test_support::write_file(tmp_ / "repo/src/a.ts", many);
    test_support::write_file(tmp_ / "repo/src/b.ts",
                             "import { f1 } from \"./a\";\nexport function b() { return f1(); }\n");
    // canonical() fails on a path that doesn't exist, so it comes after the files are written. It
    // also resolves symbolic links in the temp path, and the indexer, daemon and server all get
    // that one spelling.
    repo_ = fs::canonical(tmp_ / "repo");
    art_ = repo_ / ".quor/zero-rirudoraruvu";
    auto built =
        test_support::run_binary({"index-sql", "--repo", repo_.string(), "--derived-report-scope", "fact-graph"});
    EXPECT_EQ(built.exit_code, 0) << built.err;
  }

  test_support::TempDir tmp_;
  fs::path repo_;
  fs::path art_;
};

}  // namespace

TEST_F(ContextLensOpTest, ThroughTheDaemonAndTheTool) {
  // The socket sits beside the repo, not inside it, so it isn't part of the indexed tree.
  daemon_test::InProcessDaemon daemon(repo_, art_, tmp_ / "d.sock");
  auto ask = [&](const std::string& op, const std::string& extra) { return daemon.ask(op, extra); };

  // A limit of 0 is raised to 1 and doesn't mean "no rows" or "no limit".
  const json::Value one = ask("context_lens", R"("limit":0,"changedPaths":["src/a.ts"])");
  EXPECT_EQ(one.find("reportKind")->as_string(), "context_lens_sql_report");
  EXPECT_EQ(one.find("candidateCount")->to_u64(), 1u);
  // Fatal, because the next line takes a reference to the first row.
  ASSERT_EQ(one.find("candidates")->items().size(), 1u);
  const json::Value& row = one.find("candidates")->items()[0];
  EXPECT_EQ(row.find("candidateId")->as_string(), "context-lens:readiness:index");
  // The text comparison also fixes the key order and the way numbers print: the confidence must
  // appear as 1.0, not 1.
  EXPECT_EQ(json::to_compact(*row.find("source")),
            R"({"confidence":1.0,"family":"readiness","kind":"readiness","label":"SQL index readiness",)"
            R"("sourceId":"vrel_sql_index:readiness"})");
  EXPECT_EQ(json::to_compact(*one.find("safetyLanguage")),
            R"(["report_only","candidate_rows_not_ranked_results","no_focus_lens_registry_or_ui_action_governance",)"
            R"("no_embeddings_llm_or_memory_signals","requires_consumer_ranking_or_human_review"])");
  EXPECT_EQ(*one.find("readiness")->find("factGraphReady"), json::Value(true));

  // The cap holds whatever the limit; both op names give one payload.
  const json::Value capped = ask("context_lens", R"("limit":10000,"changedPaths":["src/a.ts"])");
  EXPECT_EQ(capped.find("candidateCount")->to_u64(), 500u);
  // No limit is sent here, so equal payloads also show that the default yields the same 500 rows
  // as a limit of 10,000.
  const json::Value fallback = ask("context_lens_report", R"("changedPaths":["src/a.ts"])");
  EXPECT_EQ(json::to_compact(fallback), json::to_compact(capped));

  // Backslashes and a leading "/" still name the indexed path.
  const json::Value spelled = ask("context_lens", R"("limit":5,"changedPaths":[".\\src\\a.ts","/src/a.ts"])");
  // Both spellings reduce to src/a.ts and the duplicate is dropped, leaving one entry.
  EXPECT_EQ(json::to_compact(*spelled.find("changedPaths")), R"(["src/a.ts"])");
  EXPECT_EQ(*spelled.find("readiness")->find("factGraphReady"), json::Value(true));

  // The MCP tool returns the daemon's payload.
  service::McpSqlServer server(repo_, art_, true);
  // Repeats the arguments of the first daemon request, limit 0 included, so the payload can be
  // compared with `one`.
  auto outcome =
      service::call_tool(server, "quor_sql_context_lens", *json::parse(R"({"limit":0,"changedPaths":["src/a.ts"]})"));
  ASSERT_TRUE(outcome.result);
  const json::Value& response = *outcome.result->find("structuredContent");
  ASSERT_EQ(*response.find("ok"), json::Value(true));
  EXPECT_EQ(json::to_compact(*response.find("payload")), json::to_compact(one));
}
