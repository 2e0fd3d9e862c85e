// The MCP tool server: the tool table, the input schema, argument reading,
// the request each call makes and the result it returns.
#include "service/mcp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "index_build/pipeline.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using service::McpSqlServer;

namespace {

// For literals that are known to parse. The tests of wrong input use valid JSON of the wrong
// shape, so it serves them too.
Value parse(std::string_view text) { return json::parse(text).value(); }

// The schema every tool carries, byte for byte.
constexpr const char* kSchema =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)"
    R"("candidateKind":{"default":null,"type":["string","null"]},)"
    R"("changedPath":{"default":null,"type":["string","null"]},)"
    R"("changedPaths":{"default":[],"items":{"type":"string"},"type":"array"},)"
    R"("changedStableKeys":{"default":[],"items":{"type":"string"},"type":"array"},)"
    R"("depth":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("direction":{"default":null,"type":["string","null"]},)"
    R"("edgeKinds":{"default":[],"items":{"type":"string"},"type":"array"},)"
    R"("evidence":{"default":null},)"
    R"("excludeExternalCorpus":{"default":false,"type":"boolean"},)"
    R"("fanout":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("limit":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("maxChanges":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("maxFiles":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("maxPaths":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("maxResults":{"default":null,"format":"uint","minimum":0,"type":["integer","null"]},)"
    R"("op":{"default":null,"type":["string","null"]},)"
    R"("path":{"default":null,"type":["string","null"]},)"
    R"("pathPrefix":{"default":null,"type":["string","null"]},)"
    R"("pollIntervalMs":{"default":null,"format":"uint64","minimum":0,"type":["integer","null"]},)"
    R"("query":{"default":null,"type":["string","null"]},)"
    R"("reindexOnSurfaceChange":{"default":null,"type":["boolean","null"]},)"
    R"("requestId":{"default":null,"type":["string","null"]},)"
    R"("reuseSubtype":{"default":null,"type":["string","null"]},)"
    R"("seedStableKey":{"default":null,"type":["string","null"]}},)"
    R"("title":"SqlToolInput","type":"object"})";

// Comparing the schema as text fixes the order of its keys as well as their values. A field added
// to the tool input therefore has to be added to kSchema, and it shows up under all eighteen tools
// because they share the one schema.
TEST(McpToolTable, ListsEighteenToolsByNameWithTheOneSchema) {
  Value tools = service::list_tools_value();
  ASSERT_EQ(tools.size(), 18u);
  std::vector<std::string> names;
  for (const auto& tool : tools.items()) {
    names.push_back(tool.find("name")->as_string());
    // Name, description and schema only: no title, annotations or output schema.
    ASSERT_EQ(tool.size(), 3u);
    EXPECT_EQ(json::to_compact(*tool.find("inputSchema")), kSchema);
    EXPECT_FALSE(tool.find("description")->as_string().empty());
  }
  // The listing is in order of name, with auto_update first, while the router's own order, checked
  // in the next test, begins with status. A new tool has to land in the right place in both.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "quor_sql_auto_update");
  EXPECT_EQ(names.back(), "quor_sql_status");
  EXPECT_EQ(json::to_compact(service::sql_tool_input_schema()), kSchema);
}

// A tool's name is its op behind the prefix quor_sql_, so the op list fixes the names as well. The
// sequence is compared too, so moving an entry in the router's table fails here.
TEST(McpToolTable, EachToolRunsTheOpOfItsName) {
  std::vector<std::string> ops;
  for (const auto& tool : McpSqlServer::tool_router()) {
    EXPECT_EQ(tool.name, "quor_sql_" + tool.op);
    ops.push_back(tool.op);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"status", "query_symbols", "define", "callers", "callees", "neighbors",
                                           "impact", "dead_code_candidates", "reuse_opportunity_candidates",
                                           "context_lens", "connected_surface_coverage", "drift_facts",
                                           "coverage_receipt", "review_proof_gaps", "interface_sprawl",
                                           "code_structure_fact_graph", "auto_update", "reindex"}));
  EXPECT_EQ(service::find_tool("quor_sql_define")->description, "Find definitions from the read-only SQL index.");
  // Lookup takes the full name: the bare op status is not found, though quor_sql_status exists.
  EXPECT_FALSE(service::find_tool("quor_sql_health"));
  EXPECT_FALSE(service::find_tool("status"));
}

TEST(McpToolInput, ReadsEveryFieldAndTreatsNullAsAbsentWhereAllowed) {
  // Every field of the schema is given a value of its proper type. The member named unknown stands
  // for names the reader does not know, which are skipped whatever they hold, here a nested
  // object.
  auto in = service::read_sql_tool_input(parse(
      R"({"requestId":"r","op":"x","seedStableKey":"s","query":"q","candidateKind":"c","reuseSubtype":"u",)"
      R"("pathPrefix":"p/","excludeExternalCorpus":true,"limit":1,"depth":2,"direction":"in","edgeKinds":["calls"],)"
      R"("fanout":3,"maxPaths":4,"maxResults":5,"maxFiles":6,"maxChanges":7,"pollIntervalMs":18446744073709551615,)"
      R"("reindexOnSurfaceChange":false,"changedPath":"a","changedPaths":["b"],"changedStableKeys":["k"],"path":"f",)"
      R"("evidence":{"z":[1]},"unknown":{"deep":[null]}})"));
  ASSERT_TRUE(in.ok()) << in.error().message;
  EXPECT_EQ(in->request_id, "r");
  EXPECT_TRUE(in->exclude_external_corpus);
  // 18446744073709551615 is the largest 64-bit unsigned value and must arrive exactly; passing
  // through a double would round it to 2^64. One more is refused in the test of wrong types.
  EXPECT_EQ(in->poll_interval_ms, UINT64_MAX);
  // Compared with false and not just tested for truth: the field is optional, and an explicit
  // false must stay distinct from an absent one.
  EXPECT_EQ(in->reindex_on_surface_change, false);
  EXPECT_EQ(in->edge_kinds, std::vector<std::string>{"calls"});
  EXPECT_EQ(json::to_compact(*in->evidence), R"({"z":[1]})");

  // For these fields null reads as absent, so the optional stays empty. The lists and
  // excludeExternalCorpus are not among them: null there is refused, as the next test shows.
  auto nulls = service::read_sql_tool_input(
      parse(R"({"requestId":null,"limit":null,"reindexOnSurfaceChange":null,"evidence":null,"path":null})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error().message;
  EXPECT_FALSE(nulls->request_id);
  EXPECT_FALSE(nulls->limit);
  EXPECT_FALSE(nulls->reindex_on_surface_change);
  EXPECT_FALSE(nulls->evidence);
}

// The cases cover null for a field that does not take it, numbers that are negative, fractional or
// as large as 2^64, values of another type without conversion ("3" is no number), a wrong element
// inside a list, a repeated member, and top-level values that are no object.
TEST(McpToolInput, RefusesWrongTypes) {
  const char* bad[] = {
      R"({"excludeExternalCorpus":null})", R"({"edgeKinds":null})",   R"({"changedPaths":null})",
      R"({"changedStableKeys":null})",     R"({"limit":-1})",         R"({"limit":2.5})",
      R"({"depth":"3"})",                  R"({"edgeKinds":["a",1]})", R"({"query":7})",
      R"({"limit":18446744073709551616})", R"({"op":"a","op":"b"})",  R"([])",
      R"("text")",                         R"({"reindexOnSurfaceChange":"yes"})",
  };
  for (const char* text : bad) EXPECT_FALSE(service::read_sql_tool_input(parse(text)).ok()) << text;
  auto negative = service::read_sql_tool_input(parse(R"({"limit":-1})"));
  EXPECT_EQ(negative.error().message, "invalid value: integer `-1`, expected u64 for field `limit`");
}

TEST(McpToolRequest, ServerFixesRepositoryVersionAndReadOnly) {
  // The byte 0xFF is not valid UTF-8, so the path is expected in the request with the replacement
  // character U+FFFD in its place, encoded as EF BF BD.
  McpSqlServer server("/repo/r\xff", "/art", true);
  // repoPath, readOnly, schemaVersion, setKey and scope are not tool fields, so the reader drops
  // them like other unknown names. op is a field, but tool_request takes the op from its own
  // argument: status wins over the reindex sent here.
  auto in = service::read_sql_tool_input(
      parse(R"({"repoPath":"/elsewhere","readOnly":false,"schemaVersion":2,"setKey":"s","scope":"all",)"
            R"("op":"reindex","changedPath":"b","changedPaths":["a"]})"));
  ASSERT_TRUE(in.ok());
  service::DaemonRequest r = service::tool_request(server, "status", std::move(in).value());
  EXPECT_EQ(r.schema_version, 1u);
  EXPECT_EQ(r.request_id, "mcp-sql");
  EXPECT_EQ(r.repo_path, "/repo/r\xEF\xBF\xBD");
  EXPECT_TRUE(r.read_only);
  EXPECT_EQ(r.op, "status");
  EXPECT_FALSE(r.set_key);
  EXPECT_FALSE(r.scope);
  EXPECT_FALSE(r.write_patterns);
  EXPECT_FALSE(r.pattern_kind);
  EXPECT_EQ(r.changed_path, "b");
  EXPECT_EQ(r.changed_paths, std::vector<std::string>{"a"});

  // The default id mcp-sql stands in for an absent id; an empty string is kept as sent.
  auto empty_id = service::read_sql_tool_input(parse(R"({"requestId":""})"));
  EXPECT_EQ(service::tool_request(server, "define", std::move(empty_id).value()).request_id, "");
}

// Gives each test its own repository and artifact directory. dir has to stay the first member,
// since repo and art are initialized from its path in declaration order. Nothing is indexed until
// index_repo is called, so a test that skips it runs against a missing index.
struct McpToolCall : ::testing::Test {
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = dir.path / "repo" / ".quor" / "zero-rirudoraruvu";

  // Writes one file in which greet calls hello and indexes it in parse_only mode. The artifacts go
  // to art, the same directory the servers in these tests are given, so a later tool call finds
  // them.
  void index_repo() {
    test_support::write_file(repo / "src" / "a.ts", "export function greet(name: string) { return hello(name); }\n"
                                                    "function hello(n: string) { return n; }\n");
    index_build::SqlIndexOptions options;
    options.mode = index_build::SqlIndexMode::parse_only;
    auto summary = index_build::index_sql_with_options(repo, art, 50000, options);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }

  // Returns a copy because callers pass a temporary outcome, which is gone at the end of the
  // statement; a pointer into it would dangle. It is meant for outcomes that hold a result, as a
  // protocol error has none.
  static Value structured(const service::mcp::ToolCallOutcome& outcome) {
    EXPECT_TRUE(outcome.result) << outcome.error.message;
    return *outcome.result->find("structuredContent");
  }
};

TEST_F(McpToolCall, ResultCarriesTheResponseAsTextAndStructuredContent) {
  index_repo();
  McpSqlServer server(repo, art, true);
  auto outcome = service::call_tool(server, "quor_sql_status", Value::object());
  ASSERT_TRUE(outcome.result);
  const Value& result = *outcome.result;
  EXPECT_EQ(*result.find("isError"), Value(false));
  const Value& content = *result.find("content");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content.items()[0].find("type")->as_string(), "text");
  const std::string& text = content.items()[0].find("text")->as_string();
  const Value& response = *result.find("structuredContent");
  // The response is carried twice, as JSON text and as a value, and the two have to agree.
  EXPECT_EQ(parse(text), response);
  // Keys in ascending order at every depth, in the text as in the value.
  EXPECT_EQ(text, json::to_compact(json::sorted_keys(parse(text))));
  // Since the members are sorted, the first and last names bound the whole response: a member that
  // sorts before artifactHashes or after warnings fails here.
  EXPECT_EQ(response.members().front().first, "artifactHashes");
  EXPECT_EQ(response.members().back().first, "warnings");
  ASSERT_EQ(*response.find("ok"), Value(true)) << text;
  EXPECT_EQ(response.find("op")->as_string(), "status");
  EXPECT_EQ(response.find("requestId")->as_string(), "mcp-sql");
  ASSERT_TRUE(response.find("payload"));
  EXPECT_EQ(response.find("payload")->find("op")->as_string(), "status");
}

TEST_F(McpToolCall, FailingOpsAreResultsNotProtocolErrors) {
  McpSqlServer server(repo, art, true);
  // A failing op is a result flagged as an error; its content is unchanged.
  for (const char* tool : {"quor_sql_reindex", "quor_sql_auto_update", "quor_sql_status"}) {
    // reindex and auto_update fail because the server is read-only, status because nothing was
    // indexed. Both kinds come back as a result with isError true and ok false, not as a protocol
    // error.
    auto outcome = service::call_tool(server, tool, Value::object());
    ASSERT_TRUE(outcome.result) << tool;
    EXPECT_EQ(*outcome.result->find("isError"), Value(true)) << tool;
    EXPECT_EQ(*outcome.result->find("structuredContent")->find("ok"), Value(false)) << tool;
  }
  // The op argument never changes the tool's op, nor readOnly the server's flag.
  Value reindex = structured(service::call_tool(server, "quor_sql_reindex", parse(R"({"readOnly":false,"op":"status"})")));
  EXPECT_EQ(*reindex.find("ok"), Value(false));
  EXPECT_EQ(reindex.find("error")->as_string(), "reindex requires readOnly=false");
  EXPECT_EQ(reindex.find("op")->as_string(), "reindex");
  EXPECT_FALSE(reindex.find("payload"));
  Value update = structured(service::call_tool(server, "quor_sql_auto_update", Value::object()));
  EXPECT_EQ(update.find("error")->as_string(), "auto_update requires readOnly=false");
  // No index: the op's own error, still a normal result.
  Value status = structured(service::call_tool(server, "quor_sql_status", parse(R"({"requestId":"r1"})")));
  EXPECT_EQ(*status.find("ok"), Value(false));
  EXPECT_EQ(status.find("requestId")->as_string(), "r1");
  EXPECT_TRUE(status.find("error"));
}

TEST_F(McpToolCall, WriteToolsRunOnAServerThatAllowsWrites) {
  index_repo();
  McpSqlServer server(repo, art, false);
  // The request carries the server's flag, so the router runs the op
  // instead of refusing it.
  Value reindex = structured(service::call_tool(server, "quor_sql_reindex", parse(R"({"readOnly":true})")));
  EXPECT_EQ(reindex.find("op")->as_string(), "reindex");
  const Value* error = reindex.find("error");
  // The outcome of the reindex itself is left open: success and a different error both pass, and
  // just the read-only refusal fails the test. The readOnly argument sent as true does not
  // override the server's flag either.
  EXPECT_TRUE(!error || error->as_string() != "reindex requires readOnly=false") << json::to_compact(reindex);
}

TEST_F(McpToolCall, UnknownToolsAndBadArgumentsAreInvalidParams) {
  McpSqlServer server(repo, art, true);
  // Here result is empty and error is filled, in contrast to a failing op, which yields a result.
  // For bad arguments the message is the reader's own text behind the prefix "failed to
  // deserialize parameters: ".
  auto unknown = service::call_tool(server, "quor_sql_shutdown", Value::object());
  EXPECT_FALSE(unknown.result);
  EXPECT_EQ(unknown.error.code, -32602);
  EXPECT_EQ(unknown.error.message, "Tool quor_sql_shutdown not found");
  auto bad = service::call_tool(server, "quor_sql_neighbors", parse(R"({"limit":-1})"));
  EXPECT_FALSE(bad.result);
  EXPECT_EQ(bad.error.code, -32602);
  EXPECT_EQ(bad.error.message,
            "failed to deserialize parameters: invalid value: integer `-1`, expected u64 for field `limit`");
  auto not_object = service::call_tool(server, "quor_sql_status", parse("[1]"));
  EXPECT_EQ(not_object.error.message, "failed to deserialize parameters: invalid type: sequence, expected a map");
}

}  // namespace
