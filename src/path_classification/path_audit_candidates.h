// Path-audit service candidates: the builder that gathers the paths of one
// (repo, service surface, token) key, the graph evidence records attached
// from a code index, and the finished candidate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/json.h"

namespace path_classification::path_audit {

struct CandidateBuilder {
  std::string candidate_id;
  std::string repo_id;
  std::string service_token;
  std::string service_surface;
  std::vector<std::string> evidence_paths;  // first 12 paths
  std::vector<std::string> all_paths;       // every path, repeats kept
  std::uint64_t path_count = 0;
};

struct ServiceGraphEvidence {
  std::string evidence_kind;  // code_graph, import_graph, test_graph, service_neighbor_graph
  std::string source_path;
  std::string target_path;
  std::string detail;
  std::vector<std::string> reason_codes;  // "sql_graph_edge", evidence_kind
};

struct ServiceConnectionCandidate {
  std::string candidate_id;
  std::string repo_id;
  std::string service_token;
  std::string service_surface;
  std::uint64_t path_count = 0;
  std::vector<std::string> evidence_paths;
  std::vector<ServiceGraphEvidence> graph_evidence;
  std::uint64_t graph_evidence_count = 0;
  std::string confidence;  // path_only, graph_backed, test_graph_backed
  std::vector<std::string> reason_codes;
};

inline constexpr std::size_t kMaxEvidencePaths = 12;

support::json::Value to_json(const ServiceGraphEvidence& e);
support::json::Value to_json(const ServiceConnectionCandidate& c);


}  // namespace path_classification::path_audit
