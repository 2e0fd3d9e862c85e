/*
 * Turns each impact hit into one feature row and writes the rows as JSON. The row builder takes
 * the target and graph signals from the hit itself, using the path test for the target type and
 * the evidence directions for the dependency direction. The changed paths and readiness values are
 * the same for the whole run and are copied into every row, so readiness must be computed before
 * the rows are built. Each JSON writer pairs a record with a constant field table.
 */
#include "query/impact_features.h"

#include "support/record.h"

namespace query {

namespace json = support::json;
using json::Value;

// The prefix test is needed because "tests/a.rs" has no slash before the directory name, so the
// substring test misses it. Matching is case-sensitive, and "mytests/a.rs" matches neither.
bool is_test_path(std::string_view path) {
  return path.find("/tests/") != std::string_view::npos || path.starts_with("tests/") ||
         path.ends_with(".test.ts") || path.ends_with(".spec.ts") || path.ends_with("_test.rs");
}

std::string impact_candidate_target_type(const SqlImpactHit& hit) {
  // The presence check comes first, so the path is never dereferenced when absent.
  return hit.path && is_test_path(*hit.path) ? "test_file" : "file";
}

// Gathers two flags over all the evidence, so neither order nor repeats matter. Evidence that is
// empty, or has only other direction texts, gives no value.
std::optional<std::string> impact_dependency_direction(const SqlImpactHit& hit) {
  bool out = false;
  bool in = false;
  for (const auto& evidence : hit.evidence) {
    out = out || evidence.direction == "out";
    in = in || evidence.direction == "in";
  }
  // Must be tested before the single directions, or a hit with both would be reported as
  // "upstream".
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
    // A hit without a path is labelled with its stable key, so key and label are then equal.
    row.target.label = hit.path.value_or(hit.stable_key);
    // Only the first reason is carried over, so the order of the hit's reasons matters here.
    if (!hit.reasons.empty()) row.target.relationship = hit.reasons.front();
    // Every row holds its own copy of the whole list, so memory grows with hits times changed
    // paths.
    row.features.changed_files = changed_paths;
    row.features.graph_hop_distance = hit.nearest_depth;
    row.features.dependency_direction = impact_dependency_direction(hit);
    // This assignment gives the optional a value even when the score is 0.0, so a zero score stays
    // distinct from an absent one.
    row.features.velisto_signals.blast_score = hit.risk_score;
    row.features.velisto_signals.readiness_mode = readiness.readiness_mode;
    row.features.velisto_signals.full_impact_ready = readiness.full_impact_ready;
    row.features.velisto_signals.stale_warning_count = readiness.stale_warning_count;
    rows.push_back(std::move(row));
  }
  return rows;
}

constexpr auto impact_candidate_target_fields = json::fields(
    json::field("type", &SqlImpactCandidateTarget::type),
    json::field("key", &SqlImpactCandidateTarget::key),
    json::field("label", &SqlImpactCandidateTarget::label),
    json::field("relationship", &SqlImpactCandidateTarget::relationship).if_set());
Value to_json(const SqlImpactCandidateTarget& target) {
  return json::write_record(target, impact_candidate_target_fields);
}

constexpr auto impact_velisto_signals_fields = json::fields(
    json::field("blastScore", &SqlImpactVelistoSignals::blast_score).if_set(),
    json::field("readinessMode", &SqlImpactVelistoSignals::readiness_mode),
    json::field("fullImpactReady", &SqlImpactVelistoSignals::full_impact_ready).if_set(),
    json::field("staleWarningCount", &SqlImpactVelistoSignals::stale_warning_count));
Value to_json(const SqlImpactVelistoSignals& signals) {
  return json::write_record(signals, impact_velisto_signals_fields);
}

constexpr auto impact_candidate_feature_vector_fields = json::fields(
    json::field("changedFiles", &SqlImpactCandidateFeatureVector::changed_files),
    json::field("graphHopDistance", &SqlImpactCandidateFeatureVector::graph_hop_distance).if_set(),
    json::field("dependencyDirection", &SqlImpactCandidateFeatureVector::dependency_direction).if_set(),
    json::field("velistoSignals", &SqlImpactCandidateFeatureVector::velisto_signals));
Value to_json(const SqlImpactCandidateFeatureVector& features) {
  return json::write_record(features, impact_candidate_feature_vector_fields);
}

// The version and generator fields come from the struct's defaults, which the row builder leaves
// untouched.
constexpr auto impact_candidate_feature_row_fields = json::fields(
    json::field("contractVersion", &SqlImpactCandidateFeatureRow::contract_version),
    json::field("target", &SqlImpactCandidateFeatureRow::target),
    json::field("generatorSource", &SqlImpactCandidateFeatureRow::generator_source),
    json::field("generatorVersion", &SqlImpactCandidateFeatureRow::generator_version),
    json::field("features", &SqlImpactCandidateFeatureRow::features));
Value to_json(const SqlImpactCandidateFeatureRow& row) {
  return json::write_record(row, impact_candidate_feature_row_fields);
}

}  // namespace query
