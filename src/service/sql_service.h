// The request router shared by the socket daemon and the MCP tool server:
// one `DaemonRequest` in, one `DaemonResponse` out, through one op table.
// The router never fails as a function; every problem is an answer with
// `ok` false.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "query/runtime.h"
#include "service/protocol.h"

namespace service {

// The per-server state carried between requests. The daemon keeps one for
// its life; the stateless form builds one per request. Used by one thread
// at a time; only the update counter is shared (with the daemon's watcher).
struct SqlDaemonState {
  query::SqlQueryRuntime runtime;
  std::shared_ptr<std::atomic<std::uint64_t>> update_generation;
  std::uint64_t observed_generation = 0;
  std::uint64_t started_at_ms = 0;

  // Empty runtime, no counter, generation 0, started now.
  static SqlDaemonState fresh();
  // Empty runtime sharing the counter, whose current value (relaxed load)
  // is taken as already observed; started now.
  static SqlDaemonState with_external_update_generation(std::shared_ptr<std::atomic<std::uint64_t>> counter);
};

// The router: validates schema version and repository, follows the update
// counter, dispatches `op`, and wraps the payload or the failure.
DaemonResponse handle_sql_request_with_state(const std::filesystem::path& repo_root,
                                             const std::filesystem::path& artifact_root, DaemonRequest request,
                                             SqlDaemonState& state);

// Stateless form (one MCP tool call): a fresh state for this request only.
DaemonResponse handle_sql_request(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                                  DaemonRequest request);

// The failure envelope: `ok` false, freshness "unknown", the artifact files'
// digests, no warnings, no payload, `error` = message.
DaemonResponse error_response(const DaemonRequest& request, const std::filesystem::path& artifact_root,
                              std::string message);

// The success envelope around a payload value: `freshness` read from the
// payload's "freshness" member (else its "receipt"), falling back to its
// flat "sourceEpochHash" / "indexFreshness"; `artifactHashes` from the
// payload, else the files' digests; the text elements of its "warnings".
DaemonResponse success_response(DaemonRequest request, const std::filesystem::path& artifact_root,
                                support::json::Value payload);

// A server starts only on a repository folder that exists: not found
// "repository folder does not exist: {repo}", or invalid input
// "repository path is not a folder: {repo}".
support::Status require_repo_folder(const std::filesystem::path& repo_root);

// Invalid data "json error: {e}".
support::Error json_error(const support::Error& e);

}  // namespace service
