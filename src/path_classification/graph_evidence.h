// Graph evidence for path-audit candidates, read from an existing code
// index: the indexed files with their roles and service hints, file-to-file
// code edges and resolved import edges. The database is opened read-only
// and only for the duration of `load`.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "path_classification/path_audit_candidates.h"
#include "support/result.h"

namespace path_classification::path_audit {

struct GraphEdge {
  std::string source_path;
  std::string target_path;
  std::string detail;         // edge kind, or the import's module specifier
  std::string evidence_kind;  // "code_graph" or "import_graph"
};

struct GraphFile {
  std::string file_role;
  std::vector<std::string> service_surface_hints;
};

struct GraphEvidenceIndex {
  std::vector<GraphEdge> edges;  // import edges first, then code edges
  std::map<std::string, GraphFile> files;
  // Positions in `edges` of the edges that touch each path, ascending; filled
  // by `load` so a lookup costs the candidate's edges, not the whole list.
  // When empty, lookups scan every edge.
  std::unordered_map<std::string, std::vector<std::size_t>> edges_by_path;

  // Reads the index at `sqlite_path`. A path that does not exist fails with
  // not_found naming it (nothing is ever created there); SQLite failures,
  // including a file that is not a database, fail with kind other and the
  // SQLite text. Missing tables or columns only shrink the index.
  static support::Result<GraphEvidenceIndex> load(const std::filesystem::path& sqlite_path);

  // At most 20 records for the candidate's paths, in edge order. Never fails.
  std::vector<ServiceGraphEvidence> evidence_for_candidate(const std::vector<std::string>& paths,
                                                           const std::string& service_token) const;
};

inline constexpr std::size_t kMaxGraphEvidence = 20;

// Graph evidence, confidence label and reason codes for one builder
// (`index` may be null: no code index was given). Consumes the builder's
// full path list.
ServiceConnectionCandidate candidate_from_builder(CandidateBuilder builder, const GraphEvidenceIndex* index);

}  // namespace path_classification::path_audit
