// The one request model of the service: `DaemonRequest`, read strictly from
// one JSON object (the daemon's line) or filled field by field (the MCP tool
// server), and `DaemonResponse`, the envelope of every answer, written either
// as direct compact text in declared key order (the daemon's line) or as a
// value tree with sorted keys (the MCP tool result).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/record.h"
#include "support/result.h"

namespace service {

// The query arguments that a daemon request and an MCP tool input share, in
// the order of their JSON keys (camelCase of each name). Each optional
// member keeps absence apart from every given value; the lists and
// `exclude_external_corpus` have no absent state.
struct QueryArguments {
  std::optional<std::string> seed_stable_key;
  std::optional<std::string> query;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> reuse_subtype;
  std::optional<std::string> path_prefix;
  bool exclude_external_corpus = false;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> depth;
  std::optional<std::string> direction;
  std::vector<std::string> edge_kinds;
  std::optional<std::uint64_t> fanout;
  std::optional<std::uint64_t> max_paths;
  std::optional<std::uint64_t> max_results;
  std::optional<std::uint64_t> max_files;
  std::optional<std::uint64_t> max_changes;
  std::optional<std::uint64_t> poll_interval_ms;
  std::optional<bool> reindex_on_surface_change;
  std::optional<std::string> changed_path;
  std::vector<std::string> changed_paths;
  std::vector<std::string> changed_stable_keys;
  std::optional<std::string> path;
};

// Members in the order of the JSON keys (camelCase of each name), the
// shared query arguments between `op` and `set_key`. Optional members keep
// absence apart from every given value; `read_only` has no absent state.
struct DaemonRequest : QueryArguments {
  std::uint32_t schema_version = 1;  // required
  std::string request_id;            // required
  std::string repo_path;             // required
  bool read_only = false;
  std::string op;  // required
  std::optional<std::string> set_key;
  std::optional<std::string> scope;
  std::optional<bool> write_patterns;
  std::optional<std::string> pattern_kind;
  // Any JSON value, kept unchanged; JSON null reads as absent.
  std::optional<support::json::Value> evidence;
};

struct DaemonResponse {
  std::uint32_t schema_version = 1;
  std::string request_id;
  std::string op;
  bool ok = false;
  bool source_writes = false;
  sql_index::FreshnessReceipt freshness;
  sql_index::ArtifactHashes artifact_hashes;
  std::vector<std::string> warnings;
  std::optional<support::json::Value> payload;  // success only
  std::optional<std::string> error;             // failure only
};

// The shared query arguments' fields, read by the same rules for a daemon
// request and an MCP tool input (each optional; null means absent); each of
// those records splices them among its own.
constexpr auto query_argument_fields() {
  using support::json::field;
  constexpr auto no_texts = [] { return std::vector<std::string>{}; };
  return support::json::fields(
      field("seedStableKey", &QueryArguments::seed_stable_key), field("query", &QueryArguments::query),
      field("candidateKind", &QueryArguments::candidate_kind), field("reuseSubtype", &QueryArguments::reuse_subtype),
      field("pathPrefix", &QueryArguments::path_prefix),
      field("excludeExternalCorpus", &QueryArguments::exclude_external_corpus).or_default(false),
      field("limit", &QueryArguments::limit), field("depth", &QueryArguments::depth),
      field("direction", &QueryArguments::direction),
      field("edgeKinds", &QueryArguments::edge_kinds).or_default(no_texts), field("fanout", &QueryArguments::fanout),
      field("maxPaths", &QueryArguments::max_paths), field("maxResults", &QueryArguments::max_results),
      field("maxFiles", &QueryArguments::max_files), field("maxChanges", &QueryArguments::max_changes),
      field("pollIntervalMs", &QueryArguments::poll_interval_ms),
      field("reindexOnSurfaceChange", &QueryArguments::reindex_on_surface_change),
      field("changedPath", &QueryArguments::changed_path),
      field("changedPaths", &QueryArguments::changed_paths).or_default(no_texts),
      field("changedStableKeys", &QueryArguments::changed_stable_keys).or_default(no_texts),
      field("path", &QueryArguments::path));
}

// A decoder for a member holding any JSON value as given; a missing key or
// null reads as absent.
std::optional<support::json::Value> any_value(const support::json::Fields& f, std::string_view key);

// Reads a request from JSON text (one object, surrounding white space
// allowed). Unknown keys are skipped; a repeated key, a missing required
// key, a wrong type, a null where no absence is allowed, an integer written
// with a fraction, an exponent or a minus sign, or one out of range fails
// with an invalid-data error whose text names the field or the position.
support::Result<DaemonRequest> read_daemon_request(std::string_view text);
// Same over an already parsed value.
support::Result<DaemonRequest> read_daemon_request_value(const support::json::Value& value);

// Direct form: compact text, envelope keys in declared order (`freshness`
// and `artifactHashes` in theirs), `payload` written as held, `payload` and
// `error` left out when absent. No trailing line break.
std::string response_text(const DaemonResponse& response);
// The daemon's line: the direct form followed by "\n".
std::string response_line(const DaemonResponse& response);
// Converted form: the same keys and omissions as one value tree whose
// objects are sorted by key at every depth.
support::json::Value response_value(DaemonResponse response);

}  // namespace service
