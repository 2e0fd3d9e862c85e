// The records of one impacted node of an impact analysis and of the paths
// by which a seed reached it. Plain data; the analysis fills them, the blast
// summary, review references and feature rows read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace query {

// One node on an evidence path.
struct SqlImpactPathNode {
  std::string stable_key;
  std::string kind;
  std::string display_name;
  std::optional<std::string> path;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  bool operator==(const SqlImpactPathNode&) const = default;
};

// One step between two neighbouring nodes of an evidence path: the stored
// edge between them of highest priority, whichever way it runs.
struct SqlImpactPathEdge {
  std::string from_stable_key;
  std::string to_stable_key;
  std::string direction;  // "out": stored from the earlier node, else "in"
  std::string edge_kind;
  double confidence = 0.0;
  std::optional<std::string> source;
  std::optional<std::string> edge_file_path;
  std::optional<std::uint64_t> edge_start_line;
  std::optional<std::uint64_t> edge_end_line;
  bool operator==(const SqlImpactPathEdge&) const = default;
};

// One way a seed reached the node.
struct SqlImpactEvidence {
  std::string seed_stable_key;
  std::string reason;
  std::uint64_t depth = 0;
  std::string direction;  // "out", "in" or "seed"
  std::optional<std::string> edge_kind;
  double confidence = 0.5;
  double risk_score = 0.0;
  std::vector<std::string> stable_key_path;  // always written
  std::vector<SqlImpactPathNode> node_path;  // left out when empty
  std::vector<SqlImpactPathEdge> edge_path;  // left out when empty
  bool operator==(const SqlImpactEvidence&) const = default;
};

// One impacted node.
struct SqlImpactHit {
  std::string stable_key;
  std::optional<std::string> path;
  std::string kind;
  std::uint64_t nearest_depth = 0;
  double risk_score = 0.0;
  std::vector<std::string> reasons;          // first-seen order, no repeats
  std::vector<SqlImpactEvidence> evidence;   // at most four; left out when empty
  bool operator==(const SqlImpactHit&) const = default;
};

// Keys in declared order; absent optionals and the empty lists named above
// are left out.
support::json::Value to_json(const SqlImpactPathNode& node);
support::json::Value to_json(const SqlImpactPathEdge& edge);
support::json::Value to_json(const SqlImpactEvidence& evidence);
support::json::Value to_json(const SqlImpactHit& hit);

}  // namespace query
