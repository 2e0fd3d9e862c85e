// Candidate feature rows of an impact report: one flat, model-ready row per
// impacted node, in hit order, carrying its graph and blast signals and the
// run-wide readiness values. No query; cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/impact_blast.h"
#include "query/impact_hits.h"
#include "support/json.h"

namespace query {

struct SqlImpactCandidateTarget {
  std::string type;  // "test_file" or "file"
  std::string key;
  std::string label;
  std::optional<std::string> relationship;
  bool operator==(const SqlImpactCandidateTarget&) const = default;
};

struct SqlImpactVelistoSignals {
  std::optional<double> blast_score;
  std::string readiness_mode;
  std::optional<bool> full_impact_ready;
  std::uint64_t stale_warning_count = 0;
  bool operator==(const SqlImpactVelistoSignals&) const = default;
};

struct SqlImpactCandidateFeatureVector {
  std::vector<std::string> changed_files;
  std::optional<std::uint64_t> graph_hop_distance;
  std::optional<std::string> dependency_direction;
  SqlImpactVelistoSignals velisto_signals;
  bool operator==(const SqlImpactCandidateFeatureVector&) const = default;
};

struct SqlImpactCandidateFeatureRow {
  std::string contract_version = "impact_training_rows.v1-compatible.features";
  SqlImpactCandidateTarget target;
  std::string generator_source = "velisto";
  std::string generator_version = "vrel_sql_index.velisto_blast.v1";
  SqlImpactCandidateFeatureVector features;
  bool operator==(const SqlImpactCandidateFeatureRow&) const = default;
};

// A path that contains "/tests/", begins with "tests/", or ends with
// ".test.ts", ".spec.ts" or "_test.rs", compared as stored.
bool is_test_path(std::string_view path);

// "test_file" for a hit on a test path, else "file" (also without a path).
std::string impact_candidate_target_type(const SqlImpactHit& hit);

// From the directions of the hit's evidence: "both" (out and in),
// "upstream" (out only), "downstream" (in only), else absent.
std::optional<std::string> impact_dependency_direction(const SqlImpactHit& hit);

// One row per hit, in order.
std::vector<SqlImpactCandidateFeatureRow> impact_candidate_feature_rows(const std::vector<SqlImpactHit>& hits,
                                                                        const std::vector<std::string>& changed_paths,
                                                                        const ImpactReadiness& readiness);

support::json::Value to_json(const SqlImpactCandidateTarget& target);
support::json::Value to_json(const SqlImpactVelistoSignals& signals);
support::json::Value to_json(const SqlImpactCandidateFeatureVector& features);
support::json::Value to_json(const SqlImpactCandidateFeatureRow& row);

}  // namespace query
