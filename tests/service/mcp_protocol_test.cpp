// The MCP protocol layer: message reading and the server methods, with a
// small tool server standing in for the real one.
#include "service/mcp_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json.h"

namespace json = support::json;
using json::Value;
using service::mcp::handle_message;
using service::mcp::message_text;
using service::mcp::MessageKind;
using service::mcp::parse_message;
using service::mcp::Session;
using service::mcp::ToolCallOutcome;
using service::mcp::ToolServer;

namespace {

// Unwraps the parsed value at once, so it suits literals that are known to be valid JSON. Text
// that is meant to fail goes through answer and parse_message instead.
Value parse(std::string_view text) { return json::parse(text).value(); }

// Offers one tool, echo, whose result is the arguments it was handed. A reply therefore shows
// exactly what the protocol layer passed on, such as {} where the client sent null.
ToolServer echo_server() {
  ToolServer s;
  s.list_tools = [] { return parse(R"([{"name":"echo"}])"); };
  s.call_tool = [](std::string_view name, const Value& arguments) -> ToolCallOutcome {
    // An empty result beside a filled error stands for a protocol error. The layer carries it into
    // the reply's error object, as the tools/call case for nope shows with code -32602.
    if (name != "echo") return {std::nullopt, {service::mcp::kInvalidParams, "Tool " + std::string(name) + " not found"}};
    Value result = Value::object();
    result.set("arguments", arguments);
    return {result, {}};
  };
  s.instructions = "say hello";
  return s;
}

// The reply to one message text, as compact sorted JSON ("" for none).
std::string answer(Session& session, std::string_view text) {
  // parse_message yields either a ready error reply or a message, so the error has to be looked at
  // first; message is dereferenced once error_response is known to be empty.
  auto parsed = parse_message(text);
  if (parsed.error_response) return message_text(*parsed.error_response);
  // The tool server is built anew for each call, so whatever must last from one message to the
  // next, such as the initialized flag, lives in the session the caller passes in.
  auto reply = handle_message(echo_server(), session, *parsed.message);
  return reply ? message_text(*reply) : "";
}

// The kind follows from the members present: id with method is a request, method without id a
// notification, and id with result a response.
TEST(McpMessages, ReadsRequestsNotificationsAndResponses) {
  auto req = parse_message(R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})");
  ASSERT_TRUE(req.message);
  EXPECT_EQ(req.message->kind, MessageKind::request);
  EXPECT_EQ(req.message->id, Value("a"));
  auto note = parse_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note.message);
  EXPECT_EQ(note.message->kind, MessageKind::notification);
  auto resp = parse_message(R"({"jsonrpc":"2.0","id":7,"result":{}})");
  ASSERT_TRUE(resp.message);
  EXPECT_EQ(resp.message->kind, MessageKind::response);
}

// Each refusal in the table is compared as a whole, id included. An id that is a string or a
// number is echoed, so id 4 comes back as 4, while a null or object id, or a text that is no
// object, gives null. For the repeated member, id 5 and then 6, the reply carries the first, 5.
TEST(McpMessages, RefusesWhatIsNoSingleMessage) {
  struct Case {
    const char* text;
    const char* reply;
  } cases[] = {
      {"[]", R"({"error":{"code":-32600,"message":"Invalid Request: batch arrays are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Invalid Request: batch arrays are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {"3", R"({"error":{"code":-32600,"message":"Invalid Request: a message must be a JSON object"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":3})",
       R"({"error":{"code":-32600,"message":"Invalid Request: method must be a string"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":[1]})",
       R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"id":6,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: repeated member"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5})",
       R"({"error":{"code":-32600,"message":"Invalid Request: neither a request, a notification nor a response"},"id":5,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    Session session;
    EXPECT_EQ(answer(session, c.text), c.reply) << c.text;
  }
  Session session;
  // The middle of a parse error is the JSON parser's own wording, so just the fixed start and end
  // of the reply are compared.
  std::string reply = answer(session, "{not json");
  EXPECT_TRUE(reply.starts_with(R"({"error":{"code":-32700,"message":"Parse error: )")) << reply;
  EXPECT_TRUE(reply.ends_with(R"("},"id":null,"jsonrpc":"2.0"})")) << reply;
}

TEST(McpServerMethods, InitializeAnswersTheFixedServerInformation) {
  Session session;
  // The instructions come from the tool server and the protocolVersion from the request. The whole
  // reply is compared as sorted compact text, so an extra member in the result fails here.
  std::string reply = answer(session, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                                      R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})");
  EXPECT_EQ(reply,
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"say hello",)"
            R"("protocolVersion":"2024-11-05","serverInfo":{"name":"quor-mcp","version":"1.0.0"}}})");
  EXPECT_TRUE(session.initialized);
  // The first client parameters are kept; a second initialize is answered
  // again without replacing them.
  answer(session, R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"x","clientInfo":{"name":"b"}}})");
  EXPECT_EQ(session.client_params->find("clientInfo")->find("name")->as_string(), "a");
}

// A supported version is echoed and anything else is answered with 2025-11-25, the newest one in
// the table. The match is exact: "2025-03-26 " with its trailing space counts as unknown. So does
// the empty string, which is not treated as a missing version.
TEST(McpServerMethods, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    const char* asked;
    const char* answered;
  } cases[] = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
               {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2024-10-07"}, {"2099-01-01", "2025-11-25"},
               {"", "2025-11-25"},           {"2025-03-26 ", "2025-11-25"}};
  for (const auto& c : cases) {
    Session session;
    std::string reply = answer(session, std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
                                            c.asked + R"("}})");
    EXPECT_NE(reply.find(std::string(R"("protocolVersion":")") + c.answered + "\""), std::string::npos) << c.asked;
  }
}

TEST(McpServerMethods, InitializeWithoutProtocolVersionIsInvalidParams) {
  Session session;
  // With params absent altogether the request is refused, not answered with a default version, and
  // the session must not count as initialized.
  EXPECT_EQ(answer(session, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
            R"({"error":{"code":-32602,"message":"Invalid params: initialize needs a protocolVersion"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_FALSE(session.initialized);
}

// This session is never initialized, yet its requests are answered: handle_message does not
// enforce the handshake, which the stdio loop checks for itself. The cursor sent with tools/list
// has no effect on the list, and an argument array such as [1] reaches the tool although it is no
// object, so refusing it is left to the tool server.
TEST(McpServerMethods, AnswersPingListCallAndUnknownMethods) {
  Session session;
  struct Case {
    const char* text;
    const char* reply;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"name":"echo"}]}})"},
      // Absent and null arguments are an empty object; others pass as sent.
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"arguments":{}}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":null}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"arguments":{}}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"arguments":[1]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"nope"}})",
       R"({"error":{"code":-32602,"message":"Tool nope not found"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})",
       R"({"error":{"code":-32602,"message":"Invalid params: tools/call needs a tool name"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":8,"jsonrpc":"2.0"})"},
      // Notifications and responses get no answer.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(session, c.text), c.reply) << c.text;
}

}  // namespace
