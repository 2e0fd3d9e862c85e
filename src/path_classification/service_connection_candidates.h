// Typed service-connection candidates and the candidate graph.
//
// Each path-audit candidate becomes a guessed connection from a logical
// service (derived from where its first path lies) to a target endpoint
// (derived from its service surface and token). Everything here is advisory:
// nothing is observed, every record says so, and nothing can fail.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path_classification/path_audit_candidates.h"
#include "support/json.h"

namespace path_classification::service_connection_candidates {

enum class CandidateKind : std::uint8_t {
  http_api,
  database,
  auth_provider,
  provider_client,
  object_store,
  queue_topic,
  cache,
  secret_config,
  observability_sink,
  runtime_owner,
  test_proof,
  doc_proof,
  unknown_service_surface,
};

enum class Direction : std::uint8_t {
  inbound_api,
  outbound_provider,
  reads_secret,
  writes_datastore,
  reads_datastore,
  publishes_queue,
  consumes_queue,
  reads_cache,
  writes_cache,
  emits_telemetry,
  owns_runtime,
  proves_with_test,
  documents,
  unknown,
};

enum class EvidenceTier : std::uint8_t {
  path_only,
  import_backed,
  call_backed,
  env_backed,
  schema_backed,
  test_backed,
  doc_backed,
  mixed_backed,
};

enum class MissBucket : std::uint8_t {
  service_like_path_without_candidate,
  candidate_without_runtime_owner,
  secret_without_consumer,
  datastore_without_tests,
  route_without_handler,
  route_without_client,
  provider_client_without_secret,
  queue_without_producer_or_consumer,
  cache_without_consumer,
  observability_sink_without_emitter,
  candidate_without_docs_or_tests,
  path_only_candidate_needs_review,
};

std::string_view name(CandidateKind k);
std::string_view name(Direction d);
std::string_view name(EvidenceTier t);
std::string_view name(MissBucket b);
std::string_view edge_label(Direction d);
double base_confidence(EvidenceTier t);

struct ServiceEndpointCandidateRefV1 {
  std::string endpoint_kind;
  std::string id;
  std::string label;
  std::string sensitivity;
  std::optional<std::string> normalized_name;
};

struct ServiceConnectionEvidenceAtomV1 {
  std::string kind;  // path_hint, import, test, proximity
  std::optional<std::string> path;
  std::optional<std::string> symbol;
  std::optional<std::string> stable_key;
  std::optional<std::string> value_label;
  std::string detail;
  double confidence_delta = 0.2;
};

struct ServiceConnectionCandidateV1 {
  std::uint32_t schema_version = 1;
  std::string candidate_id;
  std::optional<std::string> repo_id;
  std::string logical_service_id;
  std::string logical_service_label;
  std::string source_path;
  std::string source_file_role;
  std::string source_member_role;
  std::string source_surface_bucket;
  CandidateKind kind = CandidateKind::unknown_service_surface;
  Direction direction = Direction::unknown;
  std::string edge_label;
  ServiceEndpointCandidateRefV1 target_ref;
  double confidence = 0.0;
  EvidenceTier evidence_tier = EvidenceTier::path_only;
  std::vector<ServiceConnectionEvidenceAtomV1> evidence;
  std::vector<MissBucket> miss_buckets;  // ascending by code
  std::string lifecycle_state;
  std::string observation_status = "unknown";
  bool advisory_only = true;
  bool no_authority = true;
};

struct ServiceGraphNodeV1 {
  std::string node_id;
  std::string node_kind;
  std::string label;
  std::vector<std::string> candidate_ids;
};

struct ServiceGraphEdgeV1 {
  std::string edge_id;
  std::string source_node_id;
  std::string target_node_id;
  std::string candidate_id;
  CandidateKind kind = CandidateKind::unknown_service_surface;
  Direction direction = Direction::unknown;
  std::string edge_label;
  double confidence = 0.0;
  EvidenceTier evidence_tier = EvidenceTier::path_only;
  std::vector<MissBucket> miss_buckets;
  bool advisory_only = true;
  bool no_authority = true;
};

struct ServiceGraphMissBucketSummaryV1 {
  MissBucket bucket = MissBucket::service_like_path_without_candidate;
  std::uint64_t count = 0;
  std::vector<std::string> examples;  // first 12 source paths
};

struct ServiceConnectionGraphReportV1 {
  std::uint32_t schema_version = 1;
  std::string report_kind = "service_connection_candidate_graph";
  std::vector<ServiceGraphNodeV1> nodes;  // ascending node id
  std::vector<ServiceGraphEdgeV1> edges;  // candidate order
  std::vector<ServiceGraphMissBucketSummaryV1> miss_buckets;
  std::vector<std::string> warnings;
};

struct ServiceGraphGuardrailsV1 {
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
  bool no_live = true;
  bool no_production_writes = true;
  bool no_convex_writes = true;
  bool no_provider_calls = true;
  std::string source = "deterministic_path_plus_sql_fact_graph";
};

// The three sentences every graph report (and the path audit) carries.
const std::vector<std::string>& graph_warnings();

// First 16 lower-case hex digits of SHA-256 of the text.
std::string stable_id(std::string_view text);
// Trimmed, ASCII-lowercased, every other character (a whole non-ASCII code
// point counts as one) replaced by "_", outer "_" removed.
std::string normalize_token(std::string_view text);

// Nothing when the candidate has no evidence paths.
std::optional<ServiceConnectionCandidateV1> candidate_from_legacy(const path_audit::ServiceConnectionCandidate& c);

void upsert_node(std::map<std::string, ServiceGraphNodeV1>& nodes, const std::string& node_id,
                 std::string_view node_kind, std::string_view label, const std::string& candidate_id);

ServiceConnectionGraphReportV1 build_graph(const std::vector<ServiceConnectionCandidateV1>& candidates);

support::json::Value to_json(const ServiceEndpointCandidateRefV1& r);
support::json::Value to_json(const ServiceConnectionEvidenceAtomV1& a);
support::json::Value to_json(const ServiceConnectionCandidateV1& c);
support::json::Value to_json(const ServiceGraphNodeV1& n);
support::json::Value to_json(const ServiceGraphEdgeV1& e);
support::json::Value to_json(const ServiceGraphMissBucketSummaryV1& s);
support::json::Value to_json(const ServiceConnectionGraphReportV1& g);
support::json::Value to_json(const ServiceGraphGuardrailsV1& g);

}  // namespace path_classification::service_connection_candidates
