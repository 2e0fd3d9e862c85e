// JSON-RPC 2.0 framing and the server side of MCP's lifecycle and tool
// methods.
//
// Messages are read strictly: one object (a batch array is refused, MCP
// 2025-11-25 has none), "jsonrpc" exactly "2.0", no repeated member, a
// string "method" for requests and notifications, an id that is a string or
// a number. Anything else gets -32600 with the id when it is readable. The
// server answers initialize (recording the client's first parameters and
// answering the requested protocol revision when it supports it),
// ping, tools/list and tools/call; other requests get -32601 and every
// notification is accepted silently (initialized, cancelled, ...), as are
// responses, since this server sends no requests of its own.
#include "service/mcp_protocol.h"

#include <algorithm>

namespace service::mcp {

namespace json = support::json;

namespace {

// The implementation record this layer announces as server information.
constexpr std::string_view kImplementationName = "quor-mcp";
constexpr std::string_view kImplementationVersion = "1.0.0";

bool valid_id(const Value& id) { return id.is_string() || id.is_number(); }

bool has_repeated_member(const Value& object) {
  std::vector<std::string_view> keys;
  keys.reserve(object.members().size());
  for (const auto& m : object.members()) keys.push_back(m.first);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

ParsedMessage invalid(const Value& id, std::string message) {
  return {std::nullopt, error_response(id, kInvalidRequest, std::move(message))};
}

Value initialize_result(const ToolServer& server, std::string_view requested) {
  Value capabilities = Value::object();
  capabilities.set("tools", Value::object());
  Value info = Value::object();
  info.set("name", kImplementationName);
  info.set("version", kImplementationVersion);
  Value result = Value::object();
  result.set("capabilities", std::move(capabilities));
  result.set("instructions", server.instructions);
  result.set("protocolVersion", is_supported_protocol_version(requested) ? requested : kProtocolVersion);
  result.set("serverInfo", std::move(info));
  return result;
}

std::optional<Value> call_tool(const ToolServer& server, const Message& message) {
  const Value* name = message.params.find("name");
  if (!message.params.is_object() || !name || !name->is_string())
    return error_response(message.id, kInvalidParams, "Invalid params: tools/call needs a tool name");
  const Value* arguments = message.params.find("arguments");
  static const Value kNoArguments = Value::object();
  ToolCallOutcome outcome =
      server.call_tool(name->as_string(), arguments && !arguments->is_null() ? *arguments : kNoArguments);
  if (outcome.result) return result_response(message.id, std::move(*outcome.result));
  return error_response(message.id, outcome.error.code, std::move(outcome.error.message));
}

}  // namespace

// Every object below is built with its keys in ascending order.
Value result_response(const Value& id, Value result) {
  Value out = Value::object();
  out.set("id", id);
  out.set("jsonrpc", "2.0");
  out.set("result", std::move(result));
  return out;
}

Value error_response(const Value& id, int code, std::string message) {
  Value error = Value::object();
  error.set("code", code);
  error.set("message", std::move(message));
  Value out = Value::object();
  out.set("error", std::move(error));
  out.set("id", id);
  out.set("jsonrpc", "2.0");
  return out;
}

std::string message_text(const Value& message) { return json::to_compact(message); }

ParsedMessage parse_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return {std::nullopt, error_response(Value(), kParseError, "Parse error: " + parsed.error().message)};
  return read_message(*parsed);
}

ParsedMessage read_message(const Value& value) {
  if (value.is_array()) return invalid(Value(), "Invalid Request: batch arrays are not supported");
  if (!value.is_object()) return invalid(Value(), "Invalid Request: a message must be a JSON object");
  const Value* id = value.find("id");
  Value reply_id = id && valid_id(*id) ? *id : Value();
  if (has_repeated_member(value)) return invalid(reply_id, "Invalid Request: repeated member");
  const Value* version = value.find("jsonrpc");
  if (!version || !version->is_string() || version->as_string() != "2.0")
    return invalid(reply_id, "Invalid Request: jsonrpc must be \"2.0\"");
  if (id && !valid_id(*id)) return invalid(Value(), "Invalid Request: id must be a string or a number");
  Message message;
  if (const Value* method = value.find("method")) {
    if (!method->is_string()) return invalid(reply_id, "Invalid Request: method must be a string");
    message.method = method->as_string();
    message.kind = id ? MessageKind::request : MessageKind::notification;
    if (const Value* params = value.find("params")) {
      if (!params->is_object() && !params->is_null())
        return invalid(reply_id, "Invalid Request: params must be an object");
      message.params = *params;
    }
  } else if (id && (value.find("result") || value.find("error"))) {
    message.kind = MessageKind::response;
  } else {
    return invalid(reply_id, "Invalid Request: neither a request, a notification nor a response");
  }
  if (id) message.id = *id;
  return {std::move(message), std::nullopt};
}

bool is_supported_protocol_version(std::string_view version) {
  return std::find(std::begin(kSupportedProtocolVersions), std::end(kSupportedProtocolVersions), version) !=
         std::end(kSupportedProtocolVersions);
}

bool is_initialize_request(const Message& message) {
  return message.kind == MessageKind::request && message.method == "initialize";
}

std::optional<Value> handle_message(const ToolServer& server, Session& session, const Message& message) {
  if (message.kind != MessageKind::request) return std::nullopt;
  const std::string& method = message.method;
  if (method == "initialize") {
    const Value* version = message.params.find("protocolVersion");
    if (!version || !version->is_string())
      return error_response(message.id, kInvalidParams, "Invalid params: initialize needs a protocolVersion");
    if (!session.client_params) session.client_params = message.params;
    session.initialized = true;
    return result_response(message.id, initialize_result(server, version->as_string()));
  }
  if (method == "ping") return result_response(message.id, Value::object());
  if (method == "tools/list") {
    Value result = Value::object();
    result.set("tools", server.list_tools());
    return result_response(message.id, std::move(result));
  }
  if (method == "tools/call") return call_tool(server, message);
  return error_response(message.id, kMethodNotFound, "Method not found: " + method);
}

}  // namespace service::mcp
