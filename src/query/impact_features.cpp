#include "query/impact_features.h"

namespace query {

namespace json = support::json;
using json::Value;

bool is_test_path(std::string_view path) {
  return path.find("/tests/") != std::string_view::npos || path.starts_with("tests/") ||
         path.ends_with(".test.ts") || path.ends_with(".spec.ts") || path.ends_with("_test.rs");
}

std::string impact_candidate_target_type(const SqlImpactHit& hit) {
  return hit.path && is_test_path(*hit.path) ? "test_file" : "file";
}

std::optional<std::string> impact_dependency_direction(const SqlImpactHit& hit) {
  bool out = false;
  bool in = false;
  for (const auto& evidence : hit.evidence) {
    out = out || evidence.direction == "out";
    in = in || evidence.direction == "in";
  }
  if (out && in) return "both";
  if (out) return "upstream";
  if (in) return "downstream";
  return std::nullopt;
}

std::vector<SqlImpactCandidateFeatureRow> impact_candidate_feature_rows(const std::vector<SqlImpactHit>& hits,
                                                                        const std::vector<std::string>& changed_paths,
                                                                        const ImpactReadiness& readiness) {
  std::vector<SqlImpactCandidateFeatureRow> rows;
  rows.reserve(hits.size());
  for (const auto& hit : hits) {
    SqlImpactCandidateFeatureRow row;
    row.target.type = impact_candidate_target_type(hit);
    row.target.key = hit.stable_key;
    row.target.label = hit.path.value_or(hit.stable_key);
    if (!hit.reasons.empty()) row.target.relationship = hit.reasons.front();
    row.features.changed_files = changed_paths;
    row.features.graph_hop_distance = hit.nearest_depth;
    row.features.dependency_direction = impact_dependency_direction(hit);
    row.features.velisto_signals.blast_score = hit.risk_score;
    row.features.velisto_signals.readiness_mode = readiness.readiness_mode;
    row.features.velisto_signals.full_impact_ready = readiness.full_impact_ready;
    row.features.velisto_signals.stale_warning_count = readiness.stale_warning_count;
    rows.push_back(std::move(row));
  }
  return rows;
}

Value to_json(const SqlImpactCandidateTarget& target) {
  Value v = Value::object();
  v.members().reserve(4);
  v.append("type", target.type);
  v.append("key", target.key);
  v.append("label", target.label);
  if (target.relationship) v.append("relationship", *target.relationship);
  return v;
}

Value to_json(const SqlImpactVelistoSignals& signals) {
  Value v = Value::object();
  v.members().reserve(4);
  if (signals.blast_score) v.append("blastScore", *signals.blast_score);
  v.append("readinessMode", signals.readiness_mode);
  if (signals.full_impact_ready) v.append("fullImpactReady", *signals.full_impact_ready);
  v.append("staleWarningCount", signals.stale_warning_count);
  return v;
}

Value to_json(const SqlImpactCandidateFeatureVector& features) {
  Value v = Value::object();
  v.members().reserve(4);
  v.append("changedFiles", json::array_of(features.changed_files));
  if (features.graph_hop_distance) v.append("graphHopDistance", *features.graph_hop_distance);
  if (features.dependency_direction) v.append("dependencyDirection", *features.dependency_direction);
  v.append("velistoSignals", to_json(features.velisto_signals));
  return v;
}

Value to_json(const SqlImpactCandidateFeatureRow& row) {
  Value v = Value::object();
  v.members().reserve(5);
  v.append("contractVersion", row.contract_version);
  v.append("target", to_json(row.target));
  v.append("generatorSource", row.generator_source);
  v.append("generatorVersion", row.generator_version);
  v.append("features", to_json(row.features));
  return v;
}

}  // namespace query
