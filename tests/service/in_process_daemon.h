// A daemon on its own thread over an indexed repository, with one
// connected client, for the ops' end-to-end tests. Shut down and joined on
// destruction.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "service/daemon.h"
#include "service/router_requests.h"
#include "service/socket_client.h"
#include "support/json.h"

namespace daemon_test {

struct InProcessDaemon {
  InProcessDaemon(std::filesystem::path repo, const std::filesystem::path& artifact_root,
                  const std::filesystem::path& socket)
      : repo(std::move(repo)) {
    thread = std::thread([this, artifact_root, socket] {
      result = service::run_daemon_sql_with_options(this->repo, artifact_root, socket, {});
    });
    if (auto c = connect_when_up(socket)) {
      client.emplace(std::move(*c));
    } else {
      ADD_FAILURE() << "daemon did not start";
    }
  }
  ~InProcessDaemon() {
    if (client) ask("shutdown");
    thread.join();
    EXPECT_TRUE(result && result->ok());
  }
  InProcessDaemon(const InProcessDaemon&) = delete;
  InProcessDaemon& operator=(const InProcessDaemon&) = delete;

  // The payload of an answer that must succeed; an empty object otherwise.
  support::json::Value ask(const std::string& op, const std::string& extra = "") {
    if (!client) return support::json::Value::object();
    EXPECT_TRUE(client->send(router_requests::request_text(repo, op, extra) + "\n"));
    support::json::Value answer = client->response();
    EXPECT_TRUE(ok_of(answer)) << support::json::to_compact(answer);
    const support::json::Value* p = answer.find("payload");
    return p ? *p : support::json::Value::object();
  }

  std::filesystem::path repo;
  std::optional<support::Result<support::json::Value>> result;
  std::thread thread;
  std::optional<SocketClient> client;
};

}  // namespace daemon_test
