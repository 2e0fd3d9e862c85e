// MCP transports: the path, Host and bearer rules as tables, the stdio loop
// over pipes, and the HTTP service in process on an ephemeral loopback port,
// spoken to with raw sockets so that headers can be missing, repeated or
// malformed.
#include "service/mcp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/http_client.h"
#include "service/mcp_server.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support.h"

namespace json = support::json;
using json::Value;
using service::mcp::ToolCallOutcome;
using service::mcp::ToolServer;
using namespace http_test;

namespace {

Value parse(std::string_view text) { return json::parse(text).value(); }

// A tool server with one tool, "echo", that answers its arguments.
ToolServer echo_server() {
  ToolServer s;
  s.list_tools = [] { return parse(R"([{"name":"echo"}])"); };
  s.call_tool = [](std::string_view name, const Value& arguments) -> ToolCallOutcome {
    if (name != "echo") return {std::nullopt, {-32602, "Tool " + std::string(name) + " not found"}};
    Value result = Value::object();
    result.set("arguments", arguments);
    return {result, {}};
  };
  return s;
}

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})";

// ---- rules ----------------------------------------------------------------------

TEST(McpHttpPath, NormalizesAndRefusesRootPaths) {
  // The results are those of trimming whitespace, dropping trailing slashes and adding a missing
  // leading one: " mcp// " becomes "mcp//", "mcp" and then "/mcp". Slashes inside stay, so "a//b"
  // gives "/a//b". An input with nothing left, such as " / " or "///", is an error.
  struct Case {
    const char* in;
    const char* out;  // nullptr: the path error
  } cases[] = {
      {"mcp", "/mcp"},   {"/mcp", "/mcp"},   {"/mcp/", "/mcp"}, {" mcp// ", "/mcp"}, {"a//b", "/a//b"},
      {"\t/x/y/\n", "/x/y"}, {"/a(", "/a("}, {"", nullptr},     {"   ", nullptr},     {"/", nullptr},
      {" / ", nullptr},  {"///", nullptr},
  };
  for (const auto& c : cases) {
    auto got = service::normalize_mcp_http_path(c.in);
    if (c.out) {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message, "mcp-http --path must be a non-root path like /mcp");
      EXPECT_EQ(got.error().kind, support::ErrorKind::invalid_input);
    }
  }
}

TEST(McpHttpHosts, AllowListFromTheBindAddress) {
  using V = std::vector<std::string>;
  EXPECT_EQ(service::allowed_hosts_for_bind({"127.0.0.1", 8765}),
            (V{"127.0.0.1", "127.0.0.1:8765", "::1", "[::1]:8765", "localhost", "localhost:8765"}));
  EXPECT_EQ(service::allowed_hosts_for_bind({"::1", 9}), (V{"127.0.0.1", "127.0.0.1:9", "::1", "::1:9", "[::1]:9",
                                                            "localhost", "localhost:9"}));
  EXPECT_EQ(service::allowed_hosts_for_bind({"0.0.0.0", 1}).size(), 8u);
}

TEST(McpHttpHosts, HostCheckTable) {
  auto allowed = service::allowed_hosts_for_bind({"127.0.0.1", 8765});
  auto wildcard = service::allowed_hosts_for_bind({"0.0.0.0", 8765});
  struct Case {
    const std::vector<std::string>* list;
    std::vector<std::string> headers;
    int status;  // 0: admitted
    const char* message;
  } cases[] = {
      {&allowed, {"localhost"}, 0, ""},
      {&allowed, {"LOCALHOST:8765"}, 0, ""},
      {&allowed, {"localhost:1"}, 0, ""},  // a port-less entry admits any port
      {&allowed, {"127.0.0.1:8765"}, 0, ""},
      {&allowed, {"[::1]"}, 0, ""},
      {&allowed, {"[::1]:4"}, 0, ""},
      {&allowed, {"evil.example"}, 403, "Forbidden: Host header is not allowed"},
      {&allowed, {"evil.example:8765"}, 403, "Forbidden: Host header is not allowed"},
      {&allowed, {"127.0.0.2"}, 0, ""},  // any loopback address, any port
      {&allowed, {"127.255.3.4:9"}, 0, ""},
      {&allowed, {"[0:0:0:0:0:0:0:1]:5173"}, 0, ""},
      {&allowed, {"128.0.0.1"}, 403, "Forbidden: Host header is not allowed"},
      {&allowed, {"127.0.0.1.evil.example"}, 403, "Forbidden: Host header is not allowed"},
      {&allowed, {"localhost.evil.example"}, 403, "Forbidden: Host header is not allowed"},
      {&allowed, {"[::2]"}, 403, "Forbidden: Host header is not allowed"},
      {&allowed, {}, 400, "Bad Request: missing Host header"},
      {&allowed, {"localhost", "localhost"}, 400, "Bad Request: Invalid Host header"},
      {&allowed, {"local\xc3\xa9host"}, 400, "Bad Request: Invalid Host header encoding"},
      {&allowed, {"local\x01host"}, 400, "Bad Request: Invalid Host header encoding"},
      {&allowed, {"localhost:"}, 400, "Bad Request: Invalid Host header"},
      {&allowed, {"localhost:99999"}, 400, "Bad Request: Invalid Host header"},
      {&allowed, {"::1"}, 400, "Bad Request: Invalid Host header"},
      {&allowed, {"[::1"}, 400, "Bad Request: Invalid Host header"},
      {&allowed, {"a b"}, 400, "Bad Request: Invalid Host header"},
      {&allowed, {""}, 400, "Bad Request: Invalid Host header"},
      {&wildcard, {"0.0.0.0:3"}, 0, ""},
      {&wildcard, {"192.168.1.10:8765"}, 403, "Forbidden: Host header is not allowed"},
  };
  for (const auto& c : cases) {
    auto got = service::check_host(*c.list, c.headers);
    std::string shown = c.headers.empty() ? "(none)" : c.headers.front();
    if (c.status == 0) {
      EXPECT_FALSE(got) << shown;
    } else {
      ASSERT_TRUE(got) << shown;
      EXPECT_EQ(got->first, c.status) << shown;
      EXPECT_EQ(got->second, c.message) << shown;
    }
  }
}

// The header has to equal Bearer, one space and the token, byte for byte. Lowercase bearer, a
// second space, the longer tok2 and the shorter to are each refused, and so is an absent header,
// which is passed as a null pointer.
TEST(McpHttpBearer, ExactSchemeAndToken) {
  service::HttpAuth auth{std::make_shared<const std::string>("tok")};
  struct Case {
    std::optional<std::string> header;
    bool pass;
  } cases[] = {
      {"Bearer tok", true},  {"bearer tok", false}, {"Bearer  tok", false}, {"Bearer tok2", false},
      {"Bearer to", false},  {"Bearer", false},     {"Basic tok", false},   {"", false},
      {std::nullopt, false}, {"Bearer t\xc3\xa9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::require_bearer(auth, c.header ? &*c.header : nullptr), c.pass) << c.header.value_or("(none)");
  // A token outside visible ASCII can never be matched.
  service::HttpAuth wide{std::make_shared<const std::string>("t\xc3\xa9")};
  // The header repeats the token exactly, so a plain comparison would accept it; the refusal comes
  // from the bytes beyond ASCII.
  std::string sent = "Bearer t\xc3\xa9";
  EXPECT_FALSE(service::require_bearer(wide, &sent));
}

// ---- standard input/output --------------------------------------------------------

struct StdioRun {
  support::Status status;
  std::string out;
};

// Runs the stdio server on the calling thread between two pipes. A pipe holds a limited amount, so
// input is written and output drained on threads of their own; with the 16 MiB test line, writing
// it all from this thread first would block before the server had started. The function closes all
// four descriptors itself, so the server must leave them open.
StdioRun run_stdio(const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // write may take just part of the input, so off moves on by what was taken. Closing the
  // descriptor at the end is what tells the server that the input has ended.
  std::thread writer([fd = in[1], &input] {
    std::size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::string collected;
  std::thread reader([fd = out[0], &collected] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) collected.append(buf, static_cast<std::size_t>(n));
  });
  StdioRun run{service::serve_mcp_stdio(echo_server(), in[0], out[1]), {}};
  ::close(out[1]);
  ::close(in[0]);
  // The server's ends are closed before the joins because the reader's loop runs until end of
  // file, which comes once the write end of the output pipe is closed. collected must not be
  // touched here until the reader has been joined.
  writer.join();
  reader.join();
  ::close(out[0]);
  run.out = std::move(collected);
  return run;
}

// Splits at line breaks and checks that nothing is left after the last one, so a reply without its
// line break is reported. Empty output gives an empty list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "output ends without a line break";
  return out;
}

// Eight lines go in and six answers come out, in input order: the blank line and the notification
// get none. Bad JSON, a batch and an unknown method are answered with errors and do not end the
// loop. The first line ends in CRLF and the last has no line break at all; both are still read.
TEST(McpStdio, AnswersEachLineInOrderUntilInputEnds) {
  std::string input = std::string(kInitialize) + "\r\n" +
                      "\n"
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})" "\n"
                      "not json\n"
                      R"([{"jsonrpc":"2.0","id":3,"method":"ping"}])" "\n"
                      R"({"jsonrpc":"2.0","id":4,"method":"nope"})" "\n"
                      R"({"jsonrpc":"2.0","id":5,"method":"ping"})";  // last line without a break
  StdioRun run = run_stdio(input);
  ASSERT_TRUE(run.status.ok()) << run.status.error().message;
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 6u) << run.out;
  EXPECT_TRUE(out[0].starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities")")) << out[0];
  EXPECT_EQ(out[1], R"({"id":2,"jsonrpc":"2.0","result":{"arguments":{"a":1}}})");
  EXPECT_TRUE(out[2].starts_with(R"({"error":{"code":-32700,)")) << out[2];
  EXPECT_EQ(out[3], R"({"error":{"code":-32600,"message":"Invalid Request: batch arrays are not supported"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[4], R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":4,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[5], R"({"id":5,"jsonrpc":"2.0","result":{}})");
}

// Blank lines before the handshake are skipped, but a first message other than initialize ends the
// server with an error status and no reply, even for garbage that would be answered with a parse
// error later on. The initialize without protocolVersion is the one case in the table that gets a
// reply line before the server stops.
TEST(McpStdio, HandshakeFailures) {
  struct Case {
    std::string input;
    const char* message;
    std::size_t replies;
  } cases[] = {
      {"", "MCP server failed to start: input closed before initialization", 0},
      {"\n \n", "MCP server failed to start: input closed before initialization", 0},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n", "MCP server failed to start: the first message must be an initialize request", 0},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", "MCP server failed to start: the first message must be an initialize request", 0},
      {"garbage\n", "MCP server failed to start: the first message must be an initialize request", 0},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n",
       "MCP server failed to start: Invalid params: initialize needs a protocolVersion", 1},
  };
  for (const auto& c : cases) {
    StdioRun run = run_stdio(c.input);
    ASSERT_FALSE(run.status.ok()) << c.input;
    EXPECT_EQ(run.status.error().message, c.message);
    EXPECT_EQ(run.status.error().kind, support::ErrorKind::other);
    EXPECT_EQ(lines(run.out).size(), c.replies) << run.out;
  }
}

// The long line is 16 MiB plus 10 bytes, just above the limit. Three answers in all show that it
// counts as one message: its remainder is skipped up to the line break and not read as a new one.
TEST(McpStdio, OversizedLineIsAnsweredAndSkipped) {
  std::string input = std::string(kInitialize) + "\n" + std::string(16 * 1024 * 1024 + 10, 'x') + "\n" +
                      R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n";
  StdioRun run = run_stdio(input);
  ASSERT_TRUE(run.status.ok());
  auto out = lines(run.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], R"({"error":{"code":-32700,"message":"Parse error: message larger than 16 MiB"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[2], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

// ---- HTTP --------------------------------------------------------------------------

const std::vector<std::string> kAuth = {"Host: localhost", "Authorization: Bearer tok"};

// Takes base by value, so the shared constants kAuth and kPost stay unchanged when headers are
// appended.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Built from kAuth, which must stay defined above it: namespace constants like these are
// initialized in the order they are written in the file.
const std::vector<std::string> kPost = with(kAuth, {"Accept: application/json, text/event-stream",
                                                    "Content-Type: application/json"});

// The JSON-RPC message inside a one-event stream.
Value sse_message(const HttpReply& r) {
  EXPECT_EQ(r.header("content-type"), "text/event-stream") << r.body;
  const std::string prefix = "event: message\ndata: ";
  EXPECT_TRUE(r.body.starts_with(prefix)) << r.body;
  EXPECT_TRUE(r.body.ends_with("\n\n")) << r.body;
  // substr throws if its start lies beyond the end of the body, so a reply without the prefix
  // returns a default value after the failed checks above.
  if (!r.body.starts_with(prefix)) return Value();
  // Cuts the 21 characters of the prefix in front and the two line breaks behind: a body of 25
  // characters leaves the 2 in the middle, such as {}.
  return parse(r.body.substr(prefix.size(), r.body.size() - prefix.size() - 2));
}

// Runs the HTTP service on a background thread for the lifetime of the object. Binding happens in
// the constructor, so the port is known when it returns, and a failed bind throws before the
// thread exists. The thread reaches running through this, so the object must stay where it is. The
// destructor stops the service first and joins after, since the thread ends when serve_mcp_http
// returns.
struct HttpServer {
  service::RunningMcpHttp running;
  std::thread thread;

  explicit HttpServer(service::McpHttpSettings settings, service::ToolServerFactory factory = echo_server) {
    auto bound = service::bind_mcp_http(settings, std::move(factory), nullptr);
    if (!bound.ok()) throw std::runtime_error(bound.error().message);
    running = std::move(bound).value();
    thread = std::thread([this] { EXPECT_TRUE(service::serve_mcp_http(running).ok()); });
  }
  ~HttpServer() {
    service::stop_mcp_http(running);
    thread.join();
  }
  std::uint16_t port() const { return running.port; }

  // Opens a session; returns its id.
  std::string initialize() {
    HttpReply r = raw_request(port(), "POST", running.path, kPost, kInitialize);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.header("mcp-session-id");
  }
  HttpReply post(const std::string& session, const std::string& body, std::vector<std::string> more = {}) {
    return raw_request(port(), "POST", running.path, with(with(kPost, {"Mcp-Session-Id: " + session}), more), body);
  }
};

// Port 0 asks the system for a free port, which HttpServer::port reports afterwards, so servers
// running side by side do not collide.
service::McpHttpSettings settings(std::string path = "/mcp") {
  service::McpHttpSettings s;
  s.bind = {"127.0.0.1", 0};
  s.token = " tok ";  // trimmed
  s.path = std::move(path);
  return s;
}

// With both settings bad the path error wins, and the token error appears once the path is right.
// A token of blanks counts as missing, and healthz becomes /healthz, which is refused because the
// service answers its health check there.
TEST(McpHttp, StartRefusesBadPathAndTokenInThatOrder) {
  auto s = settings("/");
  s.token = "  ";
  auto both = service::bind_mcp_http(s, echo_server, nullptr);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message, "mcp-http --path must be a non-root path like /mcp");
  s.path = "/mcp";
  auto token = service::bind_mcp_http(s, echo_server, nullptr);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message, "mcp-http requires --auth-token or QUOR_MCP_HTTP_TOKEN");
  EXPECT_EQ(token.error().kind, support::ErrorKind::invalid_input);
  auto health = service::bind_mcp_http(settings("healthz"), echo_server, nullptr);
  ASSERT_FALSE(health.ok());
  EXPECT_EQ(health.error().message, "mcp-http --path must be a non-root path like /mcp");
}

// Just the start of the text is compared because the error number that follows differs between
// systems.
TEST(McpHttp, PortInUseFailsWithTheSystemText) {
  HttpServer first(settings());
  auto s = settings();
  s.bind.port = first.port();
  auto second = service::bind_mcp_http(s, echo_server, nullptr);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().message.starts_with("Address already in use (os error ")) << second.error().message;
}

// The token is checked before the route: without it an unknown path gives 401, with it 404. A
// correct second Authorization header does not make up for a wrong first one. The Host rule covers
// the endpoint and paths below it, so /mcp/x with a foreign host gives 403, while /mcpx is simply
// not found and /healthz ignores Host.
TEST(McpHttp, BearerOnEveryRouteAndHealth) {
  HttpServer server(settings());
  std::uint16_t p = server.port();
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/healthz", {"Host: x"}, 401, ""},
      {"GET", "/healthz", {"Host: evil.example", "Authorization: Bearer tok"}, 200, "ok"},
      {"GET", "/healthz", {"Authorization: Bearer tok"}, 200, "ok"},
      {"GET", "/healthz", {"Host: x", "Authorization: bearer tok"}, 401, ""},
      {"GET", "/healthz", {"Host: x", "Authorization: Bearer tok2"}, 401, ""},
      {"GET", "/healthz", {"Host: x", "Authorization: Bearer wrong", "Authorization: Bearer tok"}, 401, ""},
      {"POST", "/healthz", {"Host: x", "Authorization: Bearer tok"}, 405, ""},
      {"GET", "/nope", {"Host: x", "Authorization: Bearer tok"}, 404, ""},
      {"GET", "/nope", {"Host: x"}, 401, ""},
      {"POST", "/mcp", {"Host: localhost"}, 401, ""},
      {"GET", "/mcpx", {"Host: localhost", "Authorization: Bearer tok"}, 404, ""},
      {"GET", "/mcp/", {"Host: localhost", "Authorization: Bearer tok"}, 404, ""},
      {"GET", "/mcp", {"Host: evil.example", "Authorization: Bearer tok"}, 403, "Forbidden: Host header is not allowed"},
      {"GET", "/mcp/x", {"Host: evil.example", "Authorization: Bearer tok"}, 403, "Forbidden: Host header is not allowed"},
      {"GET", "/mcp", {"Authorization: Bearer tok"}, 400, "Bad Request: missing Host header"},
      {"GET", "/mcp", {"Host: a b", "Authorization: Bearer tok"}, 400, "Bad Request: Invalid Host header"},
  };
  for (const auto& c : cases) {
    HttpReply r = raw_request(p, c.method, c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    // A refusal names the scheme the client should use.
    EXPECT_EQ(r.header("www-authenticate"), c.status == 401 ? "Bearer" : "") << c.method << " " << c.path;
  }
  HttpReply put = raw_request(p, "PUT", "/mcp", kAuth, "x");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("allow"), "GET, POST, DELETE");
}

TEST(McpHttp, SessionLifecycle) {
  // The real tool table is used with a read-only server, so the list has eighteen entries and
  // reindex answers with its refusal; neither needs a repository at /r.
  HttpServer server(settings(), [] {
    return service::mcp_tool_server(std::make_shared<const service::McpSqlServer>("/r", "/r/.quor", true));
  });
  HttpReply init = raw_request(server.port(), "POST", "/mcp", kPost, kInitialize);
  ASSERT_EQ(init.status, 200);
  std::string id = init.header("mcp-session-id");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sse_message(init).find("result")->find("protocolVersion")->as_string(), "2025-11-25");
  EXPECT_NE(server.initialize(), id);  // each session its own id

  HttpReply note = server.post(id, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
  HttpReply list = server.post(id, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.header("mcp-session-id"), id);
  EXPECT_EQ(sse_message(list).find("result")->find("tools")->size(), 18u);
  // The version header names 2024-11-05 although the session agreed on 2025-11-25: a supported
  // version is enough, it need not be the negotiated one.
  HttpReply call = server.post(id, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quor_sql_reindex"}})",
                               {"MCP-Protocol-Version: 2024-11-05"});
  ASSERT_EQ(call.status, 200);
  Value message = sse_message(call);
  const Value* structured = message.find("result")->find("structuredContent");
  ASSERT_TRUE(structured);
  EXPECT_EQ(structured->find("error")->as_string(), "reindex requires readOnly=false");

  // A second initialize on the session, missing and unknown ids.
  HttpReply again = raw_request(server.port(), "POST", "/mcp", with(kPost, {"Mcp-Session-Id: " + id}), kInitialize);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(parse(again.body).find("error")->find("code")->to_i64(), -32600);
  // A missing session id gives 400 and an unknown one 404. The same valid id sent twice gives 400
  // again, so a repeated header is refused even when its values agree.
  HttpReply none = raw_request(server.port(), "POST", "/mcp", kPost, R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(parse(none.body).find("error")->find("message")->as_string(), "Bad Request: Mcp-Session-Id header is required");
  EXPECT_EQ(server.post("0123", R"({"jsonrpc":"2.0","id":5,"method":"ping"})").status, 404);
  HttpReply twice = raw_request(server.port(), "POST", "/mcp",
                                with(kPost, {"Mcp-Session-Id: " + id, "Mcp-Session-Id: " + id}), R"({"jsonrpc":"2.0","id":6,"method":"ping"})");
  EXPECT_EQ(twice.status, 400);

  // DELETE works with the token and the session id alone. Afterwards the id is treated like one
  // that was never issued: a request and a second DELETE both get 404.
  HttpReply del = raw_request(server.port(), "DELETE", "/mcp", with(kAuth, {"Mcp-Session-Id: " + id}));
  EXPECT_EQ(del.status, 200);
  HttpReply gone = server.post(id, R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":{"code":-32001,"message":"Session not found"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(raw_request(server.port(), "DELETE", "/mcp", with(kAuth, {"Mcp-Session-Id: " + id})).status, 404);
}

TEST(McpHttp, PostRefusals) {
  auto s = settings();
  s.max_body_bytes = 1024;
  HttpServer server(s);
  std::uint16_t p = server.port();
  std::string id = server.initialize();
  auto error_of = [](const HttpReply& r) { return json::to_compact(*parse(r.body).find("error")); };

  HttpReply batch = server.post(id, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])");
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.body, R"({"error":{"code":-32600,"message":"Invalid Request: batch arrays are not supported"},"id":null,"jsonrpc":"2.0"})");
  HttpReply junk = server.post(id, "{oops");
  EXPECT_EQ(junk.status, 400);
  EXPECT_EQ(parse(junk.body).find("error")->find("code")->to_i64(), -32700);
  EXPECT_EQ(server.post(id, R"({"id":1,"method":"ping"})").status, 400);

  // A body of {} is no valid message and would give 400, so 406 here and 415 below show that the
  // headers are judged before the body.
  HttpReply accept = raw_request(p, "POST", "/mcp", with(kAuth, {"Accept: application/json", "Content-Type: application/json", "Mcp-Session-Id: " + id}), "{}");
  EXPECT_EQ(accept.status, 406);
  HttpReply type = raw_request(p, "POST", "/mcp", with(kAuth, {"Accept: application/json, text/event-stream", "Content-Type: text/plain", "Mcp-Session-Id: " + id}), "{}");
  EXPECT_EQ(type.status, 415);
  HttpReply charset = server.post(id, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {});
  EXPECT_EQ(charset.status, 200);

  HttpReply version = server.post(id, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {"MCP-Protocol-Version: 2099-01-01"});
  EXPECT_EQ(version.status, 400);
  EXPECT_EQ(error_of(version),
            R"x({"code":-32000,"message":"Bad Request: Unsupported protocol version: 2099-01-01 (supported versions: )x"
            R"x(2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05, 2024-10-07)"})x");
  for (const char* v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})
    EXPECT_EQ(server.post(id, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {std::string("MCP-Protocol-Version: ") + v}).status, 200) << v;

  // Bodies above the limit: declared, and sent in chunks without a length.
  HttpReply big = server.post(id, std::string(2000, ' '));
  EXPECT_EQ(big.status, 413);
  // Each chunk is 600 bytes, hex 258, and fits the 1024-byte limit by itself; the sum of 1200 does
  // not. With no length declared, the limit has to be applied to the running total. The final
  // argument false below goes with requests whose body framing the test writes itself.
  std::string chunk(600, ' ');
  std::string chunked = "258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n";
  HttpReply streamed = raw_request(p, "POST", "/mcp", with(kPost, {"Mcp-Session-Id: " + id, "Transfer-Encoding: chunked"}), chunked, false);
  EXPECT_EQ(streamed.status, 413);
  // A declared body that never comes: refused from the headers alone,
  // without waiting for it (without the token, or above the limit).
  for (auto [headers, status] : {std::pair{std::vector<std::string>{"Host: localhost"}, 401}, std::pair{kPost, 413}}) {
    // headers is a copy made by the loop, so kPost itself stays as it was. Both requests declare
    // the same billion bytes; the one without a token gets 401 and not 413, so the token is
    // checked before the size.
    headers.push_back("Content-Length: 1000000000");
    headers.push_back("Mcp-Session-Id: " + id);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_request(p, "POST", "/mcp", headers, "", false).status, status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_EQ(server.post(id, R"({"jsonrpc":"2.0","id":9,"method":"ping"})").status, 200);
}

TEST(McpHttp, StalledClientsDoNotHoldUpOthers) {
  HttpServer server(settings());
  // One connection sends nothing; the other declares 50 bytes and sends 1, which leaves the server
  // waiting for 49. Neither may delay a request on another connection.
  int silent = connect_to(server.port());
  int partial = connect_to(server.port());
  send_all(partial, "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\nContent-Length: 50\r\n\r\n{");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(raw_request(server.port(), "GET", "/healthz", kAuth).body, "ok");
  EXPECT_FALSE(server.initialize().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::close(silent);
  ::close(partial);
}

TEST(McpHttp, SessionsAreBoundedAndExpire) {
  auto s = settings();
  s.max_sessions = 2;
  s.session_idle = std::chrono::milliseconds(300);
  HttpServer server(s);
  std::string a = server.initialize();
  std::string b = server.initialize();
  // b was opened after a and is used once more here, which leaves a as the least recently used.
  // With max_sessions at 2, the third initialize therefore removes a.
  EXPECT_EQ(server.post(b, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  // At the bound, the least recently used session makes room.
  HttpReply third = raw_request(server.port(), "POST", "/mcp", kPost, kInitialize);
  EXPECT_EQ(third.status, 200);
  std::string c = third.header("mcp-session-id");
  EXPECT_FALSE(c.empty());
  EXPECT_EQ(server.post(a, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
  // Keep b in use; c expires.
  for (int i = 0; i < 4; ++i) {
    // Four pauses of 120 ms make 480 ms, beyond the idle limit of 300 ms, so c runs out. b is used
    // after each pause, and 120 ms stays below the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(server.post(b, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  }
  EXPECT_EQ(server.post(c, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404);
  EXPECT_FALSE(server.initialize().empty());
}

TEST(McpHttp, EndpointPathIsMatchedLiterally) {
  {
    // The inner scope stops this server before the next one starts. A lone opening parenthesis
    // would be an error in a regular expression, and the dot of /mcp.v1 below would match the X in
    // /mcpXv1, so both paths show that the comparison is plain text. Paths beneath the endpoint,
    // such as /a(/sub, are served too.
    HttpServer server(settings("/a("));
    EXPECT_EQ(raw_request(server.port(), "POST", "/a(", kPost, kInitialize).status, 200);
    EXPECT_EQ(raw_request(server.port(), "POST", "/a(/sub", kPost, kInitialize).status, 200);
  }
  HttpServer server(settings("/mcp.v1"));
  EXPECT_EQ(raw_request(server.port(), "POST", "/mcpXv1", kPost, kInitialize).status, 404);
  EXPECT_EQ(raw_request(server.port(), "POST", "/mcp.v1", kPost, kInitialize).status, 200);
}

// Opens the session's event stream and returns the socket after the
// response head has arrived.
int open_stream(std::uint16_t port, const std::string& id, HttpReply& head) {
  // Reads just up to the blank line that ends the head, because the stream stays open and reading
  // to its end would wait. The caller has to close the returned socket.
  int fd = connect_to(port);
  send_all(fd, "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\nAccept: text/event-stream\r\n"
               "Mcp-Session-Id: " + id + "\r\n\r\n");
  head = parse_reply(read_all(fd, "\r\n\r\n"));
  return fd;
}

TEST(McpHttp, EventStreamIsSingleAndEndsWithTheSession) {
  auto s = settings();
  s.keep_alive = std::chrono::milliseconds(50);
  HttpServer server(s);
  std::string id = server.initialize();
  HttpReply head;
  int fd = open_stream(server.port(), id, head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(head.header("mcp-session-id"), id);
  // A line that starts with a colon is a comment in an event stream, so clients ignore it. The 50
  // ms interval set above makes the first one arrive soon.
  EXPECT_NE(read_all(fd, ": keepalive\n\n").find(": keepalive"), std::string::npos);

  // A session has one stream at a time: while the first is open, another GET gets 409. Leaving out
  // the Accept header gives 406 even now, so that check comes before the one for an open stream.
  HttpReply second = raw_request(server.port(), "GET", "/mcp", with(kAuth, {"Accept: text/event-stream", "Mcp-Session-Id: " + id}));
  EXPECT_EQ(second.status, 409);
  HttpReply no_accept = raw_request(server.port(), "GET", "/mcp", with(kAuth, {"Mcp-Session-Id: " + id}));
  EXPECT_EQ(no_accept.status, 406);

  EXPECT_EQ(raw_request(server.port(), "DELETE", "/mcp", with(kAuth, {"Mcp-Session-Id: " + id})).status, 200);
  std::string rest = read_all(fd);  // returns once the server ends the stream
  // A 0 followed by two line breaks is the closing chunk of a chunked body, so the stream was
  // ended in order and not cut off.
  EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << rest;
  ::close(fd);
}

TEST(McpHttp, OpenStreamsNeverStarveOtherRequests) {
  HttpServer server(settings());  // 64 sessions, the production bound
  std::vector<std::string> ids;
  std::vector<int> streams;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(server.initialize());
    ASSERT_FALSE(ids.back().empty()) << i;
    HttpReply head;
    streams.push_back(open_stream(server.port(), ids.back(), head));
    ASSERT_EQ(head.status, 200) << i;
  }
  EXPECT_EQ(raw_request(server.port(), "GET", "/healthz", kAuth).body, "ok");
  HttpReply call = server.post(ids.front(), R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(json::to_compact(sse_message(call)), R"({"id":2,"jsonrpc":"2.0","result":{"arguments":{}}})");
  // All 64 sessions have an open stream, so none is evicted to make room and a further initialize
  // gets 503. With idle sessions the oldest would go instead.
  EXPECT_EQ(raw_request(server.port(), "POST", "/mcp", kPost, kInitialize).status, 503);
  for (int fd : streams) ::close(fd);
}

// ---- slow and hostile clients --------------------------------------------------------

std::string initialize_asking(const std::string& version) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

TEST(McpHttp, InitializeAnswersTheRequestedVersionWhenSupported) {
  HttpServer server(settings());
  struct Case {
    const char* asked;
    const char* answered;
  } cases[] = {{"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"},
               {"2025-11-25", "2025-11-25"}, {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"}};
  for (const auto& c : cases) {
    HttpReply r = raw_request(server.port(), "POST", "/mcp", kPost, initialize_asking(c.asked));
    ASSERT_EQ(r.status, 200) << c.asked;
    EXPECT_EQ(sse_message(r).find("result")->find("protocolVersion")->as_string(), c.answered) << c.asked;
  }
}

TEST(McpHttp, OriginMustBeLoopback) {
  HttpServer server(settings());
  std::string port = std::to_string(server.port());
  // An Origin passes when it is http or https with a loopback host, at any port or none; a path,
  // another scheme or a foreign name refuses it. The host has to match as a whole, which is why
  // localhost.evil.example fails. No Origin at all passes, and a good header does not excuse a bad
  // second one.
  struct Case {
    std::vector<std::string> origins;
    int status;
  } cases[] = {
      {{}, 200},
      {{"Origin: http://127.0.0.1:" + port}, 200},
      {{"Origin: http://localhost:" + port}, 200},
      {{"Origin: http://[::1]:" + port}, 200},
      {{"Origin: HTTP://LOCALHOST:" + port}, 200},
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: null"}, 403},
      // A browser page on another local port, or none.
      {{"Origin: http://localhost:5173"}, 200},
      {{"Origin: http://localhost:1"}, 200},
      {{"Origin: http://localhost"}, 200},
      {{"Origin: http://127.0.0.9:3000"}, 200},
      {{"Origin: https://127.0.0.1:" + port}, 200},
      {{"Origin: http://[::1]"}, 200},
      {{"Origin: http://localhost.evil.example"}, 403},
      {{"Origin: http://127.0.0.1.evil.example:" + port}, 403},
      {{"Origin: file://localhost"}, 403},
      {{"Origin: http://localhost:5173/path"}, 403},
      {{"Origin: http://127.0.0.1:" + port, "Origin: http://evil.example"}, 403},
  };
  for (const auto& c : cases) {
    // Refused from the headers alone: the declared body never comes.
    std::vector<std::string> headers = with(kPost, c.origins);
    // A refused request declares 100 bytes and sends none, so a server that waited for the body
    // would not answer. The accepted ones send a real initialize and have to reach 200.
    HttpReply r = c.status == 403 ? raw_request(server.port(), "POST", "/mcp", with(headers, {"Content-Length: 100"}),
                                                "", false)
                                  : raw_request(server.port(), "POST", "/mcp", headers, kInitialize);
    std::string shown = c.origins.empty() ? "(none)" : c.origins.back();
    EXPECT_EQ(r.status, c.status) << shown;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "Forbidden: Origin header is not allowed") << shown;
    }
  }
  // The bind address itself, with the bound port, is a loopback origin here.
  auto allowed = service::allowed_origins_for_bind({"0.0.0.0", 8765});
  EXPECT_FALSE(service::check_origin(allowed, {"http://0.0.0.0:8765"}));
  EXPECT_TRUE(service::check_origin(allowed, {"http://192.168.1.10:8765"}));
}

TEST(McpHttp, SessionBoundEvictsTheOldestIdleSession) {
  HttpServer server(settings());  // 64 sessions, the production bound
  std::vector<std::string> ids;
  for (int i = 0; i < 70; ++i) {
    ids.push_back(server.initialize());
    ASSERT_FALSE(ids.back().empty()) << i;
  }
  std::string newest = server.initialize();
  EXPECT_FALSE(newest.empty());
  // 71 sessions were opened against a bound of 64, so the 7 oldest are gone, ids 0 to 6, and id 7
  // is the oldest one left. None was used after its initialize, so age and last use give the same
  // order.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(server.post(ids[i], R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 404) << i;
  EXPECT_EQ(server.post(ids[7], R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  EXPECT_EQ(server.post(newest, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
}

TEST(McpHttp, DroppedStreamCanBeReopenedAtOnce) {
  HttpServer server(settings());
  std::string id = server.initialize();
  // The next round connects right after the close, with no pause. The server has to find out by
  // then that the old client is gone, or it would answer 409 as it does for the held stream below.
  for (int round = 0; round < 3; ++round) {
    HttpReply head;
    int fd = open_stream(server.port(), id, head);
    ASSERT_EQ(head.status, 200) << round;
    ::close(fd);  // dropped by the client
  }
  // Held open, a second stream is still refused.
  HttpReply head;
  int fd = open_stream(server.port(), id, head);
  EXPECT_EQ(head.status, 200);
  HttpReply second;
  int other = open_stream(server.port(), id, second);
  EXPECT_EQ(second.status, 409);
  ::close(other);
  ::close(fd);
}

// Connects without reading a reply; the socket is reset on close, so that
// thousands of these leave nothing in TIME_WAIT.
int connect_quietly(std::uint16_t port) {
  int fd = connect_to(port);
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  return fd;
}

// Reports whether the server ends the connection within the given time. Data that arrives is
// dropped, so a reply sent before the close does not hide it. End of file or a hard error counts
// as closed; a timeout or an interrupted call just tries again until the time is up.
bool closed_by_server(int fd, std::chrono::milliseconds within) {
  timeval tv{0, static_cast<suseconds_t>(within.count() * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

TEST(McpHttp, TricklingConnectionsWithoutTheTokenHoldUpNoOne) {
  HttpServer server(settings());
  std::vector<int> trickling;
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: localhost\r\n";
  // Every connection sends P, and each round below adds one letter, so after three rounds each has
  // offered POST and no header is complete. They keep sending, yet none gets as far as showing a
  // token.
  for (int i = 0; i < 100; ++i) {
    trickling.push_back(connect_quietly(server.port()));
    send_all(trickling.back(), head.substr(0, 1));
  }
  for (std::size_t k = 1; k < 4; ++k) {
    auto start = std::chrono::steady_clock::now();
    std::string id = server.initialize();
    ASSERT_FALSE(id.empty());
    HttpReply list = server.post(id, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_EQ(list.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (int fd : trickling) send_all(fd, head.substr(k, 1));
  }
  // The oldest ones beyond the bound of 64 were closed.
  int closed = 0;
  for (int fd : trickling) closed += closed_by_server(fd, std::chrono::milliseconds(5)) ? 1 : 0;
  // 100 connections less the bound of 64 makes 36. More may be closed, as the test's own requests
  // need connections too, hence the comparison with at least.
  EXPECT_GE(closed, 36);
  for (int fd : trickling) ::close(fd);
}

TEST(McpHttp, HeaderDeadlineAndMinimumBodyRate) {
  auto s = settings();
  // The deadline has to cover the header as a whole: a byte about every 100 ms would keep a plain
  // idle timer of 300 ms from running out.
  s.header_timeout = std::chrono::milliseconds(300);
  s.min_body_bytes_per_second = 100;
  HttpServer server(s);
  std::string id = server.initialize();
  // Headers a byte at a time, never finished.
  int headers = connect_to(server.port());
  // A body far slower than the minimum rate after its grace period.
  int body = connect_to(server.port());
  // 100 bytes are declared and the loop sends at most 30, so a close cannot come from a finished
  // request. One byte per 100 ms is about 10 bytes per second, a tenth of the minimum of 100.
  send_all(body, "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\n"
                 "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                 "Mcp-Session-Id: " + id + "\r\nContent-Length: 100\r\n\r\n");
  // Silent from the start.
  int silent = connect_to(server.port());
  std::string slow = "GET /healthz HTTP/1.1\r\n";
  bool headers_closed = false, body_closed = false;
  // A byte on each every 100 ms, for at most 3 s.
  for (std::size_t i = 0; i < 30 && !(headers_closed && body_closed); ++i) {
    // slow ends in one line break, not in the blank line that ends a header, so starting over at
    // its first byte after 23 rounds does not complete the request.
    if (!headers_closed) send_all(headers, slow.substr(i % slow.size(), 1));
    if (!body_closed) send_all(body, " ");
    headers_closed = headers_closed || closed_by_server(headers, std::chrono::milliseconds(50));
    body_closed = body_closed || closed_by_server(body, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(headers_closed);
  EXPECT_TRUE(body_closed);
  EXPECT_TRUE(closed_by_server(silent, std::chrono::milliseconds(1000)));
  for (int fd : {headers, body, silent}) ::close(fd);
  EXPECT_EQ(raw_request(server.port(), "GET", "/healthz", kAuth).body, "ok");
}

TEST(McpHttp, ExpectContinueAndContentEncoding) {
  HttpServer server(settings());
  std::string id = server.initialize();
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The interim answer comes before the body is sent.
  int fd = connect_to(server.port());
  std::string head = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\n"
                     "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                     "Mcp-Session-Id: " + id + "\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  send_all(fd, head);
  // The body is held back until the interim answer has been read. A server that waited for the
  // body first would leave both sides waiting for each other.
  EXPECT_EQ(read_all(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  send_all(fd, body);
  HttpReply reply = parse_reply(read_all(fd));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::to_compact(sse_message(reply)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  ::close(fd);
  // Compressed bodies are not read.
  HttpReply gzip = server.post(id, body, {"Content-Encoding: gzip"});
  EXPECT_EQ(gzip.status, 415);
  EXPECT_EQ(server.post(id, body, {"Content-Encoding: identity"}).status, 200);
}

// Counts the entries of /proc/self/fd. The listing holds a descriptor of its own, which adds the
// same to each count and so does not disturb a comparison.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(McpHttp, HostileConnectionsLeakNothing) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  HttpServer server(settings());
  std::string id = server.initialize();
  // The server closes its side of a finished exchange just after the
  // client: wait until the count is steady.
  std::size_t before = open_descriptors();
  // Server and test share a process, so the count covers both ends of a connection. It is taken as
  // steady once two readings 20 ms apart agree, with at most 100 tries, or 2 seconds.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::size_t again = open_descriptors();
    if (again == before) break;
    before = again;
  }
  for (int i = 0; i < 10000; ++i) ::close(connect_quietly(server.port()));
  // Headers of 1 MB: refused or closed, never a stall.
  {
    int fd = connect_to(server.port());
    // Sent from a thread of its own because the server may stop reading partway; a blocked send
    // would then keep the test from reading the reply. The shutdown below releases a writer that
    // is still blocked, so that the join can return.
    std::thread writer([fd] {
      send_all(fd, "GET /healthz HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\nX-Big: " +
                       std::string(1 << 20, 'a') + "\r\n\r\n");
    });
    HttpReply r = parse_reply(read_all(fd));
    EXPECT_TRUE(r.status == 431 || r.status == 0) << r.status;
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
  }
  // Half-closed after the request: answered.
  {
    // Shutting down the sending side makes the server read end of file right after the request.
    // That must not be taken for a client that has gone.
    int fd = connect_to(server.port());
    send_all(fd, "GET /healthz HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\n\r\n");
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(parse_reply(read_all(fd)).body, "ok");
    ::close(fd);
  }
  // Gone before the answer, a tool call among them.
  for (const std::string& body : {std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})"),
                                  std::string(kInitialize)}) {
    // The reset on close comes right after the request, so the server may find the connection gone
    // while it is still working or writing the reply.
    int fd = connect_quietly(server.port());
    std::string req = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok\r\n"
                      "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                      "Mcp-Session-Id: " + id + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send_all(fd, req);
    ::close(fd);
  }
  EXPECT_EQ(raw_request(server.port(), "GET", "/healthz", kAuth).body, "ok");
  EXPECT_EQ(server.post(id, R"({"jsonrpc":"2.0","id":9,"method":"ping"})").status, 200);
  std::size_t now = open_descriptors();
  // The server's closes can trail behind the client's, so the count gets up to 300 tries 10 ms
  // apart, or 3 seconds, to come back to the value taken before the burst.
  for (int i = 0; i < 300 && now != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors();
  }
  EXPECT_EQ(now, before);
}

}  // namespace
