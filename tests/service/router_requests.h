// Request texts and expected failure envelopes for the router's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/protocol.h"
#include "sql_index/artifacts.h"
#include "support/json.h"

namespace router_requests {

inline constexpr const char* kRequestId = "req-1";

// `{required keys, extra}`: schema version 1, `kRequestId`, `repo`, `op`,
// then the members written in `extra` ("\"key\":value,...").
inline std::string request_text(const std::filesystem::path& repo, const std::string& op,
                                const std::string& extra = "") {
  support::json::Value head = support::json::Value::object();
  head.set("schemaVersion", 1);
  head.set("requestId", kRequestId);
  head.set("repoPath", repo.native());
  head.set("op", op);
  std::string out = support::json::to_compact(head);
  if (!extra.empty()) out = out.substr(0, out.size() - 1) + "," + extra + "}";
  return out;
}

inline service::DaemonRequest parse_request(const std::string& text) {
  auto r = service::read_daemon_request(text);
  if (!r.ok()) ADD_FAILURE() << r.error().message;
  return r.ok() ? std::move(r).value() : service::DaemonRequest{};
}

// The failure envelope of a request made by `request_text`, converted.
inline support::json::Value expected_failure(const std::filesystem::path& artifact_root, const std::string& op,
                                             const std::string& message) {
  service::DaemonResponse r;
  r.request_id = kRequestId;
  r.op = op;
  r.artifact_hashes = sql_index::artifacts::artifact_hashes(artifact_root);
  r.error = message;
  return service::response_value(r);
}

}  // namespace router_requests
