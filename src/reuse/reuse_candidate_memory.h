// Reuse candidate memory: per candidate id, since when and in how many
// epochs the candidate has been produced, kept across rebuilds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace reuse {

inline constexpr std::string_view kReuseCandidateMemoryPolicyVersion = "deterministic_reuse_candidate_memory_v1";

struct ReuseCandidateMemory {
  std::string stable_candidate_key;
  std::int64_t candidate_age = 0;
  std::int64_t consecutive_survival = 0;
  std::int64_t observation_count = 0;
  std::int64_t weak_label_agreement = 0;

  support::json::Value as_feature_json() const;
};

// Records every stored reuse candidate under its id for the epoch.
support::Status materialize_reuse_candidate_memory(sql_index::Connection& connection,
                                                   std::string_view source_epoch_hash, std::int64_t created_at_ms);
// The memory of one key; the zero memory when it has no row.
support::Result<ReuseCandidateMemory> memory_for_reuse_candidate(sql_index::Connection& connection,
                                                                 std::string_view stable_candidate_key);

}  // namespace reuse
