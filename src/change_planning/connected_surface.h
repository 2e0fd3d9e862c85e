// Connected-surface coverage: does the evidence gathered for a change cover
// the surfaces that its kind of change touches? The records of the report
// and the analysis that fills them; the stages live in
// connected_surface_support (intake, shape, rules, index evidence) and the
// fixed tables in connected_surface_policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

// The op's input, filled from the request fields of the same names.
struct ConnectedSurfaceCoverageSqlInput {
  std::vector<std::string> changed_paths;
  std::optional<std::string> query;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> path;
  std::optional<std::string> changed_path;
  support::json::Value evidence;  // the context packet; null when absent
  std::uint64_t limit = 500;
};

// All evidence about one path while the analysis runs.
struct EvidenceAccumulator {
  std::string path;
  std::set<std::string> evidence_types;
  std::optional<std::string> role;
  std::optional<std::string> content_mode;
  std::set<std::string> selection_signals;
  std::vector<double> confidences;
  std::set<std::string> sources;
};

// Keyed by the trimmed path, in byte order.
using EvidenceMap = std::map<std::string, EvidenceAccumulator>;

struct EvidenceItem {
  std::string path;
  std::vector<std::string> evidence_types;
  std::optional<std::string> role;
  std::optional<std::string> content_mode;
  std::vector<std::string> selection_signals;
  std::optional<double> confidence;
  std::vector<std::string> sources;
};

struct ClassifierSignal {
  std::string change_shape;
  std::string source;
  std::int64_t weight = 0;
  std::string value;
};

struct ChangeShapeClassification {
  std::string change_shape;
  std::string confidence;
  std::map<std::string, std::int64_t> scores;
  std::vector<ClassifierSignal> signals;
};

struct PolicySummary {
  std::string change_shape;
  std::string label;
  std::string recommended_escalation;
  std::vector<std::string> required_surface_kinds;
  std::vector<std::string> optional_surface_kinds;
};

struct SurfaceRuleResult {
  std::string surface_kind;
  std::string level;
  std::uint64_t min_evidence_count = 1;
  std::uint64_t matched_evidence_count = 0;
  std::vector<std::string> matched_paths;
  bool passed = false;
  std::string rationale;
  std::optional<std::string> repair_hint;
  std::optional<std::vector<std::string>> suggested_path_patterns;
};

struct SurfacePairCoverage {
  std::string pair_id;
  std::string left;
  std::string right;
  bool covered = false;
  bool left_covered = false;
  bool right_covered = false;
  std::vector<std::string> matched_paths;
  std::optional<std::string> repair_hint;
  std::optional<std::vector<std::string>> suggested_path_patterns;
};

struct RepairSearch {
  std::string surface_kind;
  std::string repair_hint;
  std::vector<std::string> suggested_path_patterns;
};

struct ReadinessGate {
  std::uint32_t schema_version = 1;
  std::string kind = "connected_surface_readiness_gate";
  std::string status;
  std::string readiness;
  std::vector<std::string> missing_surface_kinds;
  std::vector<RepairSearch> repair_searches;
  std::string report_ref;
  std::vector<std::string> reason_codes;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
};

struct ProductSurfacePrediction {
  std::string surface;
  double confidence = 0;
  std::vector<std::string> signals;
};

struct ConnectedSurfaceMetrics {
  double required_coverage = 1.0;
  std::optional<double> optional_coverage;
  std::uint64_t missing_critical_count = 0;
  std::uint64_t invented_path_count = 0;
  std::optional<double> surface_precision;
  std::uint64_t over_included_surface_count = 0;
  std::uint64_t low_value_evidence_count = 0;
  std::optional<double> packet_confidence;
};

// The report's fixed "noLiveInvariants" object (`no_live_invariants()`).
struct ConnectedSurfaceNoLiveInvariants {};

struct ConnectedSurfaceCoverageSqlReport {
  std::string op = "connected_surface_coverage";
  std::string report_kind = "connected_surface_coverage";
  std::uint32_t version = 1;
  std::string case_id;
  std::string packet_id;
  ChangeShapeClassification change_shape;
  PolicySummary policy;
  support::json::Value graph;
  std::vector<SurfaceRuleResult> surface_results;
  std::vector<SurfacePairCoverage> surface_pair_coverage;
  std::string readiness;
  ReadinessGate readiness_gate;
  std::vector<ProductSurfacePrediction> product_surfaces;
  std::vector<EvidenceItem> evidence;
  ConnectedSurfaceMetrics metrics;
  ConnectedSurfaceNoLiveInvariants no_live_invariants;
  sql_index::ReportBasis basis;
  std::vector<std::string> warnings;
};

// Reads summary.json and code-index.sqlite of the artifact root (read-only;
// nothing is written). Errors: the summary reader's, or "sqlite error: {e}".
support::Result<ConnectedSurfaceCoverageSqlReport> connected_surface_coverage_sql(
    const std::filesystem::path& artifact_root, ConnectedSurfaceCoverageSqlInput input);

// The gate of a readiness value over the rule results: the failed required
// rules give the missing kinds, repair searches and reason codes.
ReadinessGate readiness_gate(const std::string& packet_id, const std::string& case_id, const std::string& readiness,
                             const std::vector<SurfaceRuleResult>& results);

// Rounds to 3 decimals, halves away from zero.
double round3(double x);

support::json::Value no_live_invariants();

support::json::Value to_json(const EvidenceItem& item);
support::json::Value to_json(const ClassifierSignal& signal);
support::json::Value to_json(const ChangeShapeClassification& classification);
support::json::Value to_json(const PolicySummary& policy);
support::json::Value to_json(const SurfaceRuleResult& result);
support::json::Value to_json(const SurfacePairCoverage& pair);
support::json::Value to_json(const RepairSearch& search);
support::json::Value to_json(const ReadinessGate& gate);
support::json::Value to_json(const ProductSurfacePrediction& prediction);
support::json::Value to_json(const ConnectedSurfaceMetrics& metrics);
support::json::Value to_json(const ConnectedSurfaceNoLiveInvariants& invariants);
support::json::Value to_json(const ConnectedSurfaceCoverageSqlReport& report);

}  // namespace change_planning
