// The MCP protocol layer of our own: JSON-RPC 2.0 messages and the server
// side of the lifecycle and tool methods (initialize, ping, tools/list,
// tools/call, notifications), independent of any transport.
//
// A server is handed to this layer as a `ToolServer`: the tool list, a call
// function and the instructions text. Transports read one message, call
// `handle_message` with the session's state and write the answer, if any.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace service::mcp {

using support::json::Value;

// The newest protocol revision this server speaks. initialize answers the
// client's requested revision when it is one of the supported ones, else
// this one.
inline constexpr std::string_view kProtocolVersion = "2025-11-25";

// The revisions the official TypeScript SDK supports, newest first.
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                  "2024-11-05", "2024-10-07"};
inline constexpr std::string_view kSupportedProtocolVersionList =
    "2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05, 2024-10-07";

bool is_supported_protocol_version(std::string_view version);

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct RpcError {
  int code = kInternalError;
  std::string message;
};

// A tool call ends with a call-tool result or a protocol error.
struct ToolCallOutcome {
  std::optional<Value> result;
  RpcError error;  // when there is no result
};

// What a server offers. `call_tool` receives the tool name and the call's
// arguments (an empty object when the call has none; any other JSON value
// as sent). Both functions return objects with their keys in ascending
// order and may run on several threads at once.
struct ToolServer {
  std::function<Value()> list_tools;  // the "tools" array
  std::function<ToolCallOutcome(std::string_view name, const Value& arguments)> call_tool;
  std::string instructions;
};

enum class MessageKind { request, notification, response };

struct Message {
  MessageKind kind = MessageKind::request;
  Value id;  // requests and responses: a string or a number
  std::string method;
  Value params;  // null when absent
};

// One incoming text read as a message, or the error response to send for it
// (-32700 for text that is not JSON, -32600 for a batch array or a value
// that is no JSON-RPC 2.0 message; id null unless the message's id is
// readable).
struct ParsedMessage {
  std::optional<Message> message;
  std::optional<Value> error_response;
};

ParsedMessage parse_message(std::string_view text);
ParsedMessage read_message(const Value& value);

bool is_initialize_request(const Message& message);

// The per-session protocol state.
struct Session {
  // Set once an initialize request has been answered with a result.
  bool initialized = false;
  // The client's first initialize parameters.
  std::optional<Value> client_params;
};

// Answers one message: the response to a request, nothing for a
// notification or a response. Only an initialize request changes `session`.
std::optional<Value> handle_message(const ToolServer& server, Session& session, const Message& message);

// Response messages, keys in ascending order like every object this layer
// builds.
Value result_response(const Value& id, Value result);
Value error_response(const Value& id, int code, std::string message);

// The compact JSON text of a message, keys as built: a tool server hands
// over its tools and results with sorted keys, so the whole message is
// written without another sorted copy.
std::string message_text(const Value& message);

}  // namespace service::mcp
