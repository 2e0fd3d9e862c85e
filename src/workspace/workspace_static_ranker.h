// The static ranker policy: a sum of decision trees read from a small JSON
// artifact, a scorer for one candidate (a label and named numbers) and a
// stable rerank by score. Nothing here knows about search hits or SQLite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.h"

namespace workspace {

struct WorkspaceStaticRankerTreeNode {
  bool leaf = true;
  double value = 0.0;         // read on leaves
  std::uint64_t feature = 0;  // read on splits
  double threshold = 0.0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
};

struct WorkspaceStaticRankerTreePolicy {
  std::vector<std::string> features;
  double baseline_prediction = 0.0;
  std::vector<std::vector<WorkspaceStaticRankerTreeNode>> trees;  // node 0 is the root
};

struct WorkspaceStaticRankerArtifact {
  std::string kind;
  std::string policy_id;
  std::string form;
  WorkspaceStaticRankerTreePolicy policy;
};

struct WorkspaceRerankCandidate {
  std::string label;
  std::unordered_map<std::string, double> features;
};

struct WorkspaceRankedCandidate {
  std::string label;
  double score = 0.0;
  std::size_t index = 0;  // position in the input list
};

inline constexpr std::string_view kWorkspaceStaticRankerKind = "workspace_static_ranker_policy";

// Reads the whole artifact text. Errors (invalid-data, message only):
// "workspace_static_ranker: invalid json: {e}", the unexpected kind, the
// unsupported form, and "workspace_static_ranker: invalid tree {t}: {why}"
// for an empty tree, a feature or child index out of range, or a cycle
// reachable from the root, so every parsed policy scores without looping.
support::Result<WorkspaceStaticRankerArtifact> parse_workspace_static_ranker_artifact(std::string_view text);

// Baseline plus one leaf per tree; a feature the candidate lacks reads 0.0;
// `x <= threshold` goes left, anything else (NaN included) right.
double score_workspace_candidate_raw(const WorkspaceStaticRankerTreePolicy& policy,
                                     const WorkspaceRerankCandidate& candidate);

// Scores every candidate and sorts by score, highest first, stably.
std::vector<WorkspaceRankedCandidate> rerank_workspace_candidates(const WorkspaceStaticRankerTreePolicy& policy,
                                                                  std::vector<WorkspaceRerankCandidate> candidates);

}  // namespace workspace
