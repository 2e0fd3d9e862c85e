// The MCP tool server: 18 tools named "quor_sql_" + op, one shared input
// record `SqlToolInput`, each call turned into a router request and the
// response returned as text content plus structured content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/mcp_protocol.h"
#include "service/protocol.h"
#include "support/json.h"
#include "support/result.h"

namespace service {

// The instructions text answered to initialize.
extern const std::string_view kMcpInstructions;

// The arguments of every tool; every key optional, unknown keys ignored.
struct SqlToolInput : QueryArguments {
  std::optional<std::string> request_id;
  std::optional<std::string> op;  // ignored: the tool's op replaces it
  std::optional<support::json::Value> evidence;  // JSON null reads as absent
};

// Reads tool arguments. Null counts as absent except for
// `excludeExternalCorpus` and the three lists; a wrong type, a negative or
// fractional number, a non-text list element or a repeated key fails with
// an invalid-data error naming the field.
support::Result<SqlToolInput> read_sql_tool_input(const support::json::Value& arguments);

// The JSON Schema (2020-12) of `SqlToolInput`, keys in ascending order;
// built once.
const support::json::Value& sql_tool_input_schema();

struct McpTool {
  std::string name;  // "quor_sql_" + op
  std::string op;
  std::string description;
};

struct McpSqlServer {
  std::filesystem::path repo_root;
  std::filesystem::path artifact_root;
  bool read_only = true;
  std::vector<McpTool> tools;  // from `tool_router`

  McpSqlServer(std::filesystem::path repo_root, std::filesystem::path artifact_root, bool read_only);

  // The 18 tools in registration order.
  static std::vector<McpTool> tool_router();

  // Runs the tool's op through the router and returns the call-tool result:
  // content = one text item with the response as compact JSON, structured
  // content = the response, isError true exactly when `ok` is false.
  mcp::ToolCallOutcome request(std::string_view op, SqlToolInput input) const;
};

// The router request a tool call makes.
DaemonRequest tool_request(const McpSqlServer& server, std::string_view op, SqlToolInput input);

// One tool by name, or nothing.
std::optional<McpTool> find_tool(std::string_view name);

// The "tools" array of tools/list: name, description and input schema of
// each tool, sorted by name.
support::json::Value list_tools_value();

// A tools/call: finds the tool (-32602 when there is none), reads the
// arguments (-32602 "failed to deserialize parameters: {e}") and runs it.
mcp::ToolCallOutcome call_tool(const McpSqlServer& server, std::string_view name,
                               const support::json::Value& arguments);

// The server as the protocol layer drives it; shares `server`.
mcp::ToolServer mcp_tool_server(std::shared_ptr<const McpSqlServer> server);

}  // namespace service
