// The identity of a dead-code candidate that outlives source epochs, and its
// memory across rebuilds in cleanup_candidate_memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dead_code_keys/candidate_keys.h"
#include "maintenance_candidates/candidate_query.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace evidence_ledger {
struct LedgerRecallScore;
}

namespace dead_code::cleanup_candidate_memory {

inline constexpr std::string_view kCleanupCandidateMemoryPolicyVersion = "deterministic_cleanup_candidate_memory_v1";

// The table and its two indexes, IF NOT EXISTS, as one batch.
extern const std::string_view kCleanupCandidateMemorySchema;

// The stable key of a candidate.
using dead_code_keys::stable_cleanup_candidate_key;

// The parsed text, or an empty object when it does not parse.
support::json::Value parse_json(std::string_view text);

struct CleanupCandidateMemory {
  std::string stable_candidate_key;
  std::int64_t candidate_age = 0;
  std::int64_t consecutive_survival = 0;
  std::int64_t verification_pass_streak = 0;
  std::int64_t reviewer_rejection_count = 0;
  std::int64_t weak_label_agreement = 0;
  std::int64_t ledger_prior_observations = 0;
  std::int64_t ledger_positive_outcome_count = 0;
  std::int64_t ledger_negative_outcome_count = 0;
  std::int64_t ledger_dismissed_count = 0;
  std::int64_t ledger_contradicted_count = 0;

  // The report feature "cleanupCandidateMemory" (advisory flags included).
  support::json::Value as_feature_json() const;
};

// Records every stored dead-code candidate under its stable key for the
// epoch: the three counters grow only when the epoch differs from the
// row's last one.
support::Status materialize_cleanup_candidate_memory(sql_index::Connection& connection,
                                                     std::string_view source_epoch_hash, std::int64_t created_at_ms);

// The memory of one key (creating the table when missing); the zero memory
// when the key has no row.
support::Result<CleanupCandidateMemory> memory_for_candidate(sql_index::Connection& connection,
                                                             std::string_view stable_candidate_key);

// The sum of ledger counts, stopping at the signed 64-bit bounds.
using maintenance_candidates::saturating_sum;

// Copies the ledger outcome counts of a candidate's recall score into its
// row; nothing without a prior observation or without a row.
support::Status sync_memory_from_ledger_score(sql_index::Connection& connection, std::string_view stable_candidate_key,
                                              const evidence_ledger::LedgerRecallScore& score);

}  // namespace dead_code::cleanup_candidate_memory
