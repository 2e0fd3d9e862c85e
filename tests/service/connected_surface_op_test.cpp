// The connected-surface coverage op through the router and the MCP tool.
#include <gtest/gtest.h>

#include "index_build/pipeline.h"
#include "router_requests.h"
#include "service/mcp_server.h"
#include "service/sql_service.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;

// Sends the same input through the op, its alias and the tool and compares the compact JSON text,
// so a difference in key order fails as well as one in value.
TEST(ConnectedSurfaceOp, RouterAliasesAndMcpToolGiveOnePayload) {
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = repo / ".quor" / "zero-rirudoraruvu";
  test_support::write_file(repo / "docs" / "Guide.md", "# Guide\n");
  test_support::write_file(repo / "src" / "a.ts", "export function a() { return 1; }\n");
  // The index has to exist before any request; the router and the MCP server below are given the
  // same repo and artifact directories.
  ASSERT_TRUE(index_build::index_sql_with_options(repo, art, 50000, index_build::SqlIndexOptions{}).ok());

  // `extra` is a run of JSON members without outer braces, to be placed inside the request object.
  // The lambda returns a value, so it can't use ASSERT_*, which returns void; a failed request is
  // recorded and the payload, or an empty value, still goes back.
  auto payload = [&](const std::string& op, const std::string& extra) {
    auto request = router_requests::parse_request(router_requests::request_text(repo, op, extra));
    service::DaemonResponse r = service::handle_sql_request(repo, art, request);
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    return r.payload ? *r.payload : json::Value();
  };
  const std::string extra = R"("changedPaths":["src/a.ts"],"evidence":{"affectedDocs":["docs/Guide.md"]})";
  json::Value a = payload("connected_surface_coverage", extra);
  json::Value b = payload("surface_coverage", extra);
  EXPECT_EQ(json::to_compact(a), json::to_compact(b));
  EXPECT_EQ(a.find("reportKind")->as_string(), "connected_surface_coverage");
  // The request names no case, so this is the default id.
  EXPECT_EQ(a.find("caseId")->as_string(), "current_workspace");
  // Without a limit the router passes 500 (a cap of 5,000 files); evidence
  // keys are sorted.
  const json::Value& first = a.find("evidence")->items().front();
  EXPECT_EQ(first.members().front().first, "evidenceTypes");

  service::McpSqlServer server(repo, art, true);
  // The tool takes a complete JSON object, so the members from `extra` are repeated here inside
  // braces.
  auto outcome = service::call_tool(server, "quor_sql_connected_surface_coverage",
                                    *json::parse(R"({"changedPaths":["src/a.ts"],)"
                                                 R"("evidence":{"affectedDocs":["docs/Guide.md"]}})"));
  ASSERT_TRUE(outcome.result);
  // The tool wraps its answer: structuredContent holds "ok" and, beside it, the payload that must
  // equal the router's.
  const json::Value& response = *outcome.result->find("structuredContent");
  ASSERT_EQ(*response.find("ok"), json::Value(true));
  EXPECT_EQ(json::to_compact(*response.find("payload")), json::to_compact(a));
}

TEST(ChangePlanningOps, DriftProofGapsAndReceiptThroughRouterAndTools) {
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = repo / ".quor" / "zero-rirudoraruvu";
  test_support::write_file(repo / "src" / "a.ts", "export function a() { return 1; }\n");
  ASSERT_TRUE(index_build::index_sql_with_options(repo, art, 50000, index_build::SqlIndexOptions{}).ok());
  service::McpSqlServer server(repo, art, true);

  struct Case {
    std::vector<std::string> ops;  // the op and its aliases
    std::string tool;
    std::string report_op;
  };
  // The op named in the report needn't be the first alias: drift_facts reports itself as
  // drift_evaluation_facts.
  const std::vector<Case> cases = {
      {{"drift_facts", "drift_evaluation_facts"}, "quor_sql_drift_facts", "drift_evaluation_facts"},
      {{"review_proof_gaps", "proof_gaps", "review_proof_gap_facts"}, "quor_sql_review_proof_gaps",
       "review_proof_gaps"},
      {{"coverage_receipt", "coverage_probe", "absence_receipt"}, "quor_sql_coverage_receipt", "coverage_receipt"},
  };
  // Neither the queried symbol nor src/gone.ts exists in the repo written above, so the ops have
  // something absent to report on.
  const std::string args = R"({"changedPaths":["src/a.ts"],"query":"prove no usage of renderInvoiceTotals",)"
                           R"("evidence":{"paths":["src/gone.ts"]}})";
  // The receipt's clock is the one field that may differ between calls.
  auto without_clock = [](json::Value v) {
    if (json::Value* at = v.find("generatedAt")) *at = json::Value(0);
    return json::to_compact(v);
  };
  for (const auto& c : cases) {
    std::string first;
    for (const auto& op : c.ops) {
      auto request = router_requests::parse_request(
          router_requests::request_text(repo, op, args.substr(1, args.size() - 2)));
      service::DaemonResponse r = service::handle_sql_request(repo, art, request);
      ASSERT_TRUE(r.ok) << op << ": " << r.error.value_or("");
      EXPECT_EQ(r.payload->find("op")->as_string(), c.report_op);
      std::string text = without_clock(*r.payload);
      // The first op sets the reference text; its aliases, and then the tool, are compared with
      // it.
      if (first.empty()) first = text;
      EXPECT_EQ(text, first) << op;
    }
    auto outcome = service::call_tool(server, c.tool, *json::parse(args));
    ASSERT_TRUE(outcome.result);
    const json::Value& response = *outcome.result->find("structuredContent");
    ASSERT_EQ(*response.find("ok"), json::Value(true)) << c.tool;
    EXPECT_EQ(without_clock(*response.find("payload")), first) << c.tool;
  }
}
