// `mcp-sql` and `mcp-http` through the built executable: the stdio
// transcript, the start errors and exit statuses, an HTTP transcript over
// loopback, and the official TypeScript SDK client over both transports
// (skipped when node or the SDK package is not installed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/http_client.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using test_support::run_binary;

namespace {

// The request has no newline at its end: stdio callers add one, since each message there is a
// line, while the HTTP test posts it as it stands. The stdio transcript expects the same protocol
// version back.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})";

// Bare names without a value, unlike the NAME=value entries that some cases pass in the same list.
const std::vector<std::string> kEnv{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "QUOR_MCP_HTTP_TOKEN"};

// Text after the last newline is dropped: "a\nb\nc" gives a and b. A message cut off before its
// newline is therefore not counted, and the size check in the transcript test notices it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

// For text that has to be JSON, as it takes the value without asking ok(). Output that may be
// something else, such as that of the SDK script, is checked by its reader first.
Value parse(const std::string& text) { return json::parse(text).value(); }

// The executable beside the tests folder of the build tree.
std::string binary_path() {
  // Two steps up from the running test: build/tests/some_test leads to build, where the executable
  // lies. A test program placed one folder deeper would look in the wrong place.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quor-zero-rirudoraruvu").string();
}

// A repository with one indexed file.
struct IndexedRepo {
  // Must stay before repo, whose initializer reads dir.path; members are initialized in the order
  // of their declaration.
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  IndexedRepo() {
    test_support::write_file(repo / "src" / "a.ts", "export function greet() { return 1; }\n");
    // A constructor cannot use the ASSERT macros, since they return from the function. A failed
    // index run is recorded here and the test goes on.
    auto r = run_binary({"index-sql", "--repo", repo.string(), "--mode", "parse-only"}, "", kEnv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

TEST(McpSqlCommand, StdioTranscript) {
  IndexedRepo fx;
  // Six messages go in at once, but the notification carries no id and gets no answer, so five
  // lines come out. The end of the input then ends the server with status 0.
  std::string input = std::string(kInitialize) + "\n" +
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
                      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quor_sql_status","arguments":{}}})" "\n"
                      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"quor_sql_reindex","arguments":{"readOnly":false}}})" "\n"
                      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"quor_sql_neighbors","arguments":{"limit":-1}}})" "\n";
  auto r = run_binary({"mcp-sql", "--repo", fx.repo.string()}, input, kEnv);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  // Object keys in ascending order at every depth, in every message.
  for (const auto& line : out) EXPECT_EQ(line, json::to_compact(json::sorted_keys(parse(line))));
  EXPECT_EQ(parse(out[0]).find("result")->find("protocolVersion")->as_string(), "2025-11-25");
  // Copied into a Value, because the parsed document is a temporary that dies at the end of this
  // statement; a reference into it would dangle.
  Value tools = *parse(out[1]).find("result")->find("tools");
  // The HTTP transcript and the SDK check expect the same count, so a new tool means a change in
  // all three places.
  ASSERT_EQ(tools.size(), 18u);
  EXPECT_EQ(tools.items().front().find("name")->as_string(), "quor_sql_auto_update");
  Value status = *parse(out[2]).find("result");
  EXPECT_EQ(*status.find("structuredContent")->find("ok"), Value(true)) << out[2];
  // The text item holds the structured content again as a JSON string, hence the second parse.
  EXPECT_EQ(parse(status.find("content")->items()[0].find("text")->as_string()), *status.find("structuredContent"));
  // A tool that refuses still answers with a normal result whose isError is true. Arguments of the
  // wrong type, such as the limit of -1 in the last message, give a JSON-RPC error instead, with
  // the code for invalid params.
  Value reindex = *parse(out[3]).find("result");
  EXPECT_EQ(*reindex.find("isError"), Value(true));
  EXPECT_EQ(*status.find("isError"), Value(false));
  EXPECT_EQ(*reindex.find("structuredContent")->find("ok"), Value(false));
  EXPECT_EQ(reindex.find("structuredContent")->find("error")->as_string(), "reindex requires readOnly=false");
  Value bad = *parse(out[4]).find("error");
  EXPECT_EQ(bad.find("code")->to_i64(), -32602);
  EXPECT_TRUE(bad.find("message")->as_string().starts_with("failed to deserialize parameters: ")) << out[4];
}

TEST(McpSqlCommand, StartFailuresExitWithStatusOne) {
  // Each case breaks one condition of the start: no input at all, a first message that is not
  // initialize, and the disabling switch. The last sends a good initialize, so only the switch can
  // be the cause.
  struct Case {
    std::string input;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {"", kEnv, "MCP server failed to start: input closed before initialization\n"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n", kEnv,
       "MCP server failed to start: the first message must be an initialize request\n"},
      {std::string(kInitialize) + "\n", {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=1"},
       "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n"},
  };
  test_support::TempDir unindexed;  // a folder, never indexed
  for (const auto& c : cases) {
    auto r = run_binary({"mcp-sql", "--repo", unindexed.path.string()}, c.input, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.input;
    // On stdio, standard output belongs to the protocol, so the reason for a failed start may
    // appear on standard error only.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(McpHttpCommand, StartErrorsInTheirOrder) {
  // The first case has three faults at once: the switch is on, the path is the root and the token
  // is blank. Only the switch is named. The second lacks a token too, but the path is named. So
  // the order is switch, path, token. The path " // " counts as the root once blanks and slashes
  // are dropped.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"--path", "/", "--auth-token", " "}, {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=on", "QUOR_MCP_HTTP_TOKEN"},
       "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n"},
      {{"--path", "/"}, kEnv, "mcp-http --path must be a non-root path like /mcp\n"},
      {{"--path", " // ", "--auth-token", "tok"}, kEnv, "mcp-http --path must be a non-root path like /mcp\n"},
      {{}, kEnv, "mcp-http requires --auth-token or QUOR_MCP_HTTP_TOKEN\n"},
      // A blank --auth-token wins over the variable.
      {{"--auth-token", "  "}, {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "QUOR_MCP_HTTP_TOKEN=tok"},
       "mcp-http requires --auth-token or QUOR_MCP_HTTP_TOKEN\n"},
  };
  test_support::TempDir unindexed;
  for (const auto& c : cases) {
    // Port 0 lets the system choose a free port, so a busy one cannot be mistaken for the expected
    // error.
    std::vector<std::string> args{"mcp-http", "--repo", unindexed.path.string(), "--bind", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_binary(args, "", c.env);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A server process; killed at the end of the test.
struct ServerProcess {
  pid_t pid = -1;
  int err_fd = -1;
  // What the server wrote to standard error up to and including the first newline. It stays empty
  // or partial when the server dies or the wait runs out, and port() then has nothing usable to
  // read.
  std::string first_line;

  // Starts the server with its standard error on a pipe and returns once the first line has come
  // or the wait has ended. It does not report a failed start itself, so each test must check
  // port() before it connects.
  ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env_add) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // Settings from the shell that runs the tests must not reach the server. The only QUOR_
      // variables it sees are those of env_add.
      if (entry.starts_with("QUOR_")) continue;
      env_storage.push_back(entry);
    }
    env_storage.insert(env_storage.end(), env_add.begin(), env_add.end());
    std::string binary = binary_path();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 2);
      // The server gets no input and its standard output is dropped; just standard error comes
      // back through the pipe.
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      // execve wants arrays of pointers closed by a null one. The pointers borrow from binary,
      // args and env_storage, which must stay unchanged until the call replaces the process.
      std::vector<char*> argv{binary.data()};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env_storage) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own write end above. That lets the read below meet the end of the
    // file when the server dies, instead of waiting for the deadline.
    err_fd = pipe_fds[0];
    // The listening line, within 10 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One byte at a time, so that nothing after the newline is taken from the pipe. Each poll
    // lasts at most 100 ms, which brings the loop back to the deadline check even when the server
    // is silent.
    while (first_line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{err_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(err_fd, &c, 1) != 1) break;
      first_line.push_back(c);
    }
  }
  // The wait after the signal collects the child, so no zombie is left and the port is free when
  // the next test begins. It blocks until the server has really ended.
  ~ServerProcess() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(err_fd);
  }
  // The port of "... listening on http://127.0.0.1:{port}{path}".
  int port() const {
    std::size_t at = first_line.find("127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(first_line.c_str() + at + 10);
  }
};

TEST(McpHttpCommand, ListensOnTheNormalizedPath) {
  test_support::TempDir unindexed;
  // The path " mcp// " must become "/mcp": blanks cut, the leading slash added, the trailing ones
  // removed. The token comes from the variable here, where the other server tests use the flag.
  ServerProcess server({"mcp-http", "--repo", unindexed.path.string(), "--bind", "127.0.0.1:0", "--path", " mcp// "},
                       {"QUOR_MCP_HTTP_TOKEN=tok"});
  ASSERT_GT(server.port(), 0) << server.first_line;
  EXPECT_EQ(server.first_line, "quor-zero-rirudoraruvu mcp-http listening on http://127.0.0.1:" +
                                   std::to_string(server.port()) + "/mcp\n");
}

TEST(McpHttpCommand, HttpTranscript) {
  IndexedRepo fx;
  // The blanks around the token must be cut at the start, since the requests below send plain
  // "tok" and are accepted.
  ServerProcess server({"mcp-http", "--repo", fx.repo.string(), "--bind", "127.0.0.1:0", "--auth-token", " tok "}, {});
  ASSERT_GT(server.port(), 0) << server.first_line;
  std::uint16_t port = static_cast<std::uint16_t>(server.port());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> auth{host, "Authorization: Bearer tok"};
  auto get = [&](const std::string& path, const std::vector<std::string>& headers) {
    return http_test::raw_request(port, "GET", path, headers);
  };

  // Even the health check needs the token, and the refusal has an empty body.
  auto health = get("/healthz", {host});
  EXPECT_EQ(health.status, 401);
  EXPECT_EQ(health.body, "");
  health = get("/healthz", auth);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  // The scheme is compared with its case, so "bearer" is refused. The next two requests show that
  // the token is checked before the route: an unknown path gives 404 with it and 401 without.
  EXPECT_EQ(get("/healthz", {host, "Authorization: bearer tok"}).status, 401);
  EXPECT_EQ(get("/nope", auth).status, 404);
  EXPECT_EQ(get("/nope", {host}).status, 401);
  // A correct token does not help when the Host header names another machine.
  auto evil = get("/mcp", {"Authorization: Bearer tok", "Host: evil.example"});
  EXPECT_EQ(evil.status, 403);
  EXPECT_EQ(evil.body, "Forbidden: Host header is not allowed");

  // Not const, because the session id is added once initialize has returned it. The lambda below
  // holds the list by reference, so later posts carry the new header without further changes.
  std::vector<std::string> post_headers{host, "Authorization: Bearer tok", "Accept: application/json, text/event-stream",
                                        "Content-Type: application/json"};
  auto post = [&](const std::string& body) { return http_test::raw_request(port, "POST", "/mcp", post_headers, body); };
  auto init = post(kInitialize);
  ASSERT_EQ(init.status, 200);
  std::string id = init.header("mcp-session-id");
  ASSERT_FALSE(id.empty());
  post_headers.push_back("Mcp-Session-Id: " + id);
  // A notification has no answer, so the server only accepts it, with status 202.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
  auto list = post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_EQ(list.status, 200);
  // The answer comes as an event stream. Skipping the 6 characters of "data: " and stopping at the
  // newline leaves the JSON message.
  std::string data = list.body.substr(list.body.find("data: ") + 6);
  EXPECT_EQ(parse(data.substr(0, data.find('\n'))).find("result")->find("tools")->size(), 18u);
  auto call = post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quor_sql_status"}})");
  ASSERT_EQ(call.status, 200);
  // The status report is a JSON string inside the message, so its quotes appear with backslashes
  // in the raw body.
  EXPECT_NE(call.body.find(R"(\"ok\":true)"), std::string::npos) << call.body;

  // Closing the session makes its id unknown: the ping after it still sends the old id and must
  // get 404.
  EXPECT_EQ(http_test::raw_request(port, "DELETE", "/mcp", {host, "Authorization: Bearer tok", "Mcp-Session-Id: " + id}).status,
            200);
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":4,"method":"ping"})").status, 404);
}

// ---- the official TypeScript SDK client ------------------------------------------------

// The SDK release whose client runs the test: the current one, or an older
// one whose newest protocol revision is 2025-03-26.
std::optional<fs::path> sdk_dir(bool older) {
  // A folder named by the variable is taken as given, with no look inside it. Only the installed
  // location is tested for its package.json.
  if (const char* dir = std::getenv(older ? "QUOR_MCP_SDK_OLD_DIR" : "QUOR_MCP_SDK_DIR")) return fs::path(dir);
  fs::path modules = fs::path(QUOR_SOURCE_DIR) / "third_party" / "node_modules";
  fs::path installed = older ? modules / "mcp-sdk-old" : modules / "@modelcontextprotocol" / "sdk";
  if (fs::exists(installed / "package.json")) return installed;
  return std::nullopt;
}

// Runs a command through the shell, bounded by `timeout`; standard output
// and the exit status.
std::pair<int, std::string> shell(const std::string& command) {
  // `timeout` starts a program, so the command must begin with one: a leading NAME=value or a
  // shell builtin would not work. That is why the stdio test changes its environment through
  // `env`.
  std::FILE* p = ::popen(("timeout 60 " + command).c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[4096];
  // The output is read to its end before pclose; a command with a full pipe would otherwise block
  // while pclose waits for it.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  // A shell ended by a signal gives -1, as does a failed popen, so neither can pass for success. A
  // command that runs out of time gives the status of `timeout` itself, 124.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The text must hold no single quote, which would close the quoting early. Blanks and dollar signs
// are kept as they are.
std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// Expects the script's findings as one JSON object on the first line; later lines are ignored. The
// ASSERT leaves only this function, which is enough because both callers end with it.
void expect_sdk_session(const std::string& output) {
  auto seen = json::parse(output.substr(0, output.find('\n')));
  ASSERT_TRUE(seen.ok()) << output;
  EXPECT_EQ(seen->find("tools")->size(), 18u);
  EXPECT_EQ(seen->find("statusOp")->as_string(), "status");
  EXPECT_EQ(*seen->find("reindexOk"), Value(false));
  EXPECT_EQ(seen->find("reindexError")->as_string(), "reindex requires readOnly=false");
  EXPECT_EQ(*seen->find("reindexIsError"), Value(true));
  EXPECT_EQ(*seen->find("statusIsError"), Value(false));
  EXPECT_EQ(*seen->find("textMatches"), Value(true));
}

// The parameter picks the SDK release: false for the current one, true for the older. Both tests
// thus run twice, with the same expectations.
struct SdkClient : ::testing::TestWithParam<bool> {
  std::string script = (fs::path(QUOR_SOURCE_DIR) / "tests" / "cli" / "mcp_sdk_client.mjs").string();
  fs::path sdk;
  // A fatal failure here makes GoogleTest skip the test body, so sdk is always set when a body
  // runs.
  void SetUp() override {
    // scripts/setup installs node and both SDK releases: their absence is a
    // setup fault, never a reason to pass.
    if (shell("node --version >/dev/null 2>&1").first != 0) GTEST_FAIL() << "node is not installed (run scripts/setup)";
    auto dir = sdk_dir(GetParam());
    if (!dir) GTEST_FAIL() << "the MCP SDK package is not installed (run scripts/setup)";
    sdk = *dir;
  }
};

TEST_P(SdkClient, OverStdio) {
  IndexedRepo fx;
  // No ServerProcess here: over stdio the client starts the binary itself, and the server would
  // inherit the disabling switch if `env -u` did not remove it first.
  auto [status, out] = shell("env -u QUOR_SQL_CODE_INTELLIGENCE_DISABLED node " + sh_quote(script) + " " +
                             sh_quote(sdk.string()) + " stdio " + sh_quote(binary_path()) + " " + sh_quote(fx.repo.string()));
  ASSERT_EQ(status, 0) << out;
  expect_sdk_session(out);
}

TEST_P(SdkClient, OverHttpWithTheBearerToken) {
  IndexedRepo fx;
  ServerProcess server({"mcp-http", "--repo", fx.repo.string(), "--bind", "127.0.0.1:0", "--auth-token", "tok"}, {});
  // Without this check a failed start would show up only as a connection error from the script.
  ASSERT_GT(server.port(), 0) << server.first_line;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp";
  // As a browser page served from another local port would connect.
  auto [status, out] = shell("node " + sh_quote(script) + " " + sh_quote(sdk.string()) + " http " + sh_quote(url) +
                             " tok http://localhost:5173");
  ASSERT_EQ(status, 0) << out;
  expect_sdk_session(out);
}

// The name function gives readable endings, such as OverStdio/Current, in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Releases, SdkClient, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Older" : "Current"; });

}  // namespace
