// The runtime ranker of maintenance candidates: a fixed deterministic
// heuristic that adjusts a query's base score with ordered safety rules and
// explains the result in one JSON object. It reads only its input record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace maintenance_candidates::connection_ranker {

// One reported candidate as the ranker sees it. The dead-code query leaves
// the seven projection values absent and passes its counter-evidence object
// as negative graph features; the reuse query fills the seven values and
// passes null.
struct RuntimeCandidate {
  std::string candidate_kind;
  std::optional<std::string> path;
  double base_score = 0.0;
  support::json::Value reason_codes;
  support::json::Value evidence;
  support::json::Value negative_graph_features;
  std::optional<double> lens_score;
  std::optional<double> usefulness_score;
  std::optional<double> work_plan_ref_score;
  std::optional<double> first_commit_path_overlap;
  std::optional<std::uint64_t> source_vote_count;
  std::optional<std::uint64_t> visible_changed_ref_count;
  std::optional<std::uint64_t> intent_reason_count;
};

// (name, value) and (reason code, amount), kept in production order.
using Feature = std::pair<std::string, double>;
using Adjustment = std::pair<std::string, double>;

struct RankerResult {
  support::json::Value ranker;  // the 24-key explanation object
  double score = 0.0;           // base score plus every adjustment
};

// The score and its explanation. Pure; cannot fail.
RankerResult score_runtime_candidate(const RuntimeCandidate& candidate);

// The named features of the candidate (only their number is reported).
std::vector<Feature> runtime_feature_vector(const RuntimeCandidate& candidate);

// The surface rules that the ranker tests before the safety module's rules,
// for a candidate with a path.
std::vector<Adjustment> surface_adjustments(const RuntimeCandidate& candidate, std::string_view lowered_path,
                                            std::string_view file_name);

// The lowercased needle found in the reason codes, else in the evidence's
// `reasonCodes`, else in `pathRole.reasonCodes` of the evidence.
bool reason_or_evidence_contains(const support::json::Value& reason_codes, const support::json::Value& evidence,
                                 std::string_view needle);

// A string containing the lowercase needle after ASCII lowercasing; arrays
// and objects (member values only) searched recursively.
bool value_string_contains(const support::json::Value& value, std::string_view lowercase_needle);

// The texts derived from a path: the file name after the last "/" and the
// extension after the last "." (the whole text when there is none).
std::string_view path_file_name(std::string_view lowered_path);
std::string_view path_extension(std::string_view lowered_path);

}  // namespace maintenance_candidates::connection_ranker
