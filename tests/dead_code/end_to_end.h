// The built executable end to end: a repository indexed by `index-sql`, one
// `daemon-sql` over it answering raw request lines, and `mcp-sql` tool calls
// over standard input.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "service/socket_client.h"
#include "support/json.h"
#include "test_support.h"

namespace end_to_end {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;

// Drives the built executable as separate processes and hands back parsed JSON. A test first calls
// index_repo(), then asks a Daemon over its socket or sends a batch of tool calls through
// mcp_calls(); both read the index that the first step wrote. request_line() frames the socket
// requests, and parse() turns malformed output into a test failure. This list is the environment
// argument of each process started here.
inline const std::vector<std::string> kEnv{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "QUOR_MCP_HTTP_TOKEN"};

// Writes the files and runs `index-sql` with the extra arguments.
inline void index_repo(const fs::path& repo, const std::vector<std::pair<std::string, std::string>>& files,
                       std::vector<std::string> extra = {}) {
  // With an empty list nothing is written and the repository is indexed again as it stands.
  for (const auto& [path, text] : files) test_support::write_file(repo / path, text);
  std::vector<std::string> args = {"index-sql", "--repo", repo.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = test_support::run_binary(args, "", kEnv);
  // ASSERT leaves only this function; the calling test goes on after a failed index run.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

inline json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) {
    ADD_FAILURE() << v.error().message << " in " << text;
    return json::Value();
  }
  return std::move(v).value();
}

// A request line of schema 1 for `repo`; `fields` (an object) adds fields.
inline std::string request_line(const fs::path& repo, const std::string& op, json::Value fields) {
  // Anything but an object, such as an array, is replaced by an empty object. The header keys are
  // set after the caller's fields.
  json::Value head = fields.is_object() ? std::move(fields) : json::Value::object();
  head.set("schemaVersion", 1);
  head.set("requestId", "r-" + op);
  head.set("repoPath", repo.string());
  head.set("op", op);
  return json::to_compact(head) + "\n";
}

// One daemon over `repo`, stopped by the destructor.
class Daemon {
 public:
  // The socket lies beside the repository, not in it: for tmp/repo it is tmp/run/d.sock. The
  // initializer reads repo_, so repo_ must stay declared before socket_.
  explicit Daemon(fs::path repo) : repo_(std::move(repo)), socket_(repo_.parent_path() / "run" / "d.sock") {
    std::vector<std::string> args = {"daemon-sql", "--repo", repo_.string(), "--socket", socket_.string()};
    // run_binary returns only when the process has ended, so it needs its own thread. The lambda
    // copies args because the constructor returns while the daemon is still running.
    done_ = std::async(std::launch::async, [args] { return test_support::run_binary(args, "", kEnv); });
    for (int i = 0; i < 1000; ++i) {
      if (daemon_test::SocketClient::connect(socket_)) return;
      // The wait is both the pause between attempts and the check for an early exit. A thousand
      // attempts 10 ms apart give the daemon about ten seconds to listen.
      if (done_.wait_for(10ms) == std::future_status::ready) break;
    }
    ADD_FAILURE() << "daemon did not start";
  }
  ~Daemon() {
    // A daemon that has already exited gets no shutdown request.
    if (done_.wait_for(0s) != std::future_status::ready) {
      if (auto c = daemon_test::SocketClient::connect(socket_)) {
        c->send(request_line(repo_, "shutdown", json::Value::object()));
        // Waits for the reply before the connection closes.
        c->line();
      }
    }
    // The process has ended once this returns, so a temporary directory declared before the Daemon
    // is removed only after that.
    done_.wait();
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The response envelope of one request on a fresh connection.
  json::Value ask(const std::string& op, json::Value fields = json::Value::object()) {
    auto c = daemon_test::SocketClient::connect(socket_);
    if (!c) {
      ADD_FAILURE() << "daemon not reachable";
      return json::Value();
    }
    c->send(request_line(repo_, op, std::move(fields)));
    return c->response();
  }

 private:
  fs::path repo_;
  fs::path socket_;
  // Becomes ready when the process exits, which is how the constructor and destructor tell whether
  // it still runs.
  std::future<test_support::RunResult> done_;
};

// The structured contents of `mcp-sql` tool calls, one per argument object,
// in one stdio session.
inline std::vector<json::Value> mcp_calls(const fs::path& repo, const std::string& tool,
                                          const std::vector<json::Value>& arguments) {
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    json::Value params = json::Value::object();
    params.set("name", tool);
    params.set("arguments", arguments[i]);
    json::Value call = json::Value::object();
    call.set("jsonrpc", "2.0");
    // Ids start at 1 because 0 belongs to the initialize request, whose answer is skipped below.
    call.set("id", static_cast<std::int64_t>(i + 1));
    call.set("method", "tools/call");
    call.set("params", std::move(params));
    input += json::to_compact(call) + "\n";
  }
  auto r = test_support::run_binary({"mcp-sql", "--repo", repo.string()}, input, kEnv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<json::Value> out;
  std::size_t start = 0;
  // Only lines that end in a newline are parsed. Results keep the order of the output lines; ids
  // are not used to sort them.
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    json::Value message = parse(r.out.substr(start, nl - start));
    const json::Value* id = message.find("id");
    // Messages without an id are notifications, not answers to a call.
    if (id == nullptr || id->to_i64() == 0) continue;
    const json::Value* result = message.find("result");
    if (result == nullptr || result->find("structuredContent") == nullptr) {
      ADD_FAILURE() << "no tool result: " << json::to_compact(message);
      // The empty placeholder keeps later results at the index of their arguments.
      out.emplace_back();
      continue;
    }
    out.push_back(*result->find("structuredContent"));
  }
  EXPECT_EQ(out.size(), arguments.size()) << r.out;
  return out;
}

// A JSON object from key/value pairs.
inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> fields) {
  json::Value v = json::Value::object();
  for (const auto& [k, value] : fields) v.set(k, value);
  return v;
}

}  // namespace end_to_end
