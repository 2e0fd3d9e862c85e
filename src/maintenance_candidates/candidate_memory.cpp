/*
 * Builds the JSON objects for the features of the candidate memories. memory_feature_base gives
 * the members that memory_feature_json extends with counters and then sorts, while
 * observation_feature_json returns a finished, sorted feature.
 */
#include "maintenance_candidates/candidate_memory.h"

namespace maintenance_candidates {

support::json::Value memory_feature_base(std::string_view policy_version, std::string_view stable_candidate_key) {
  support::json::Value v = support::json::Value::object();
  v.set("advisoryOnly", true);
  v.set("noAuthority", true);
  v.set("policyVersion", policy_version);
  v.set("reportOnly", true);
  v.set("stableCandidateKey", stable_candidate_key);
  return v;
}

support::json::Value observation_feature_json(
    std::string_view policy_version, std::string_view source_epoch_hash, std::string_view stable_candidate_key,
    std::string_view candidate_kind, std::int64_t weak_label_agreement,
    std::initializer_list<std::pair<std::string_view, support::json::Value>> extra) {
  support::json::Value v = support::json::Value::object();
  v.set("candidateKind", candidate_kind);
  v.set("policyVersion", policy_version);
  v.set("sourceEpochHash", source_epoch_hash);
  v.set("stableCandidateKey", stable_candidate_key);
  v.set("weakLabelAgreement", weak_label_agreement);
  for (const auto& [name, value] : extra) v.set(std::string(name), value);
  // Sorted only after `extra` is in, because its names may fall anywhere among the fixed ones.
  return support::json::sorted_keys(std::move(v));
}

}  // namespace maintenance_candidates
