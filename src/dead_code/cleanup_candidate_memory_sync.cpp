// The ledger half of the candidate memory: it reads the evidence ledger's
// recall score, so it lives above the ledger, apart from the keys.
#include <limits>

#include "dead_code/cleanup_candidate_memory.h"
#include "evidence_ledger/ledger_recall.h"

namespace dead_code::cleanup_candidate_memory {

namespace {

using support::json::Value;

// The count as a signed 64-bit integer; nothing when it is missing or no
// integer of that range (the last of a repeated key counts).
std::optional<std::int64_t> count_of(const Value& evidence, std::string_view name) {
  const Value* value = nullptr;
  for (const auto& m : evidence.members()) {
    if (m.first == name) value = &m.second;
  }
  if (value == nullptr || !value->is_integer()) return std::nullopt;
  return value->to_i64();
}

std::int64_t n(const Value& evidence, std::string_view name) { return count_of(evidence, name).value_or(0); }

// Counts come from stored JSON: sums stop at the 64-bit bounds.
}  // namespace

support::Status sync_memory_from_ledger_score(sql_index::Connection& connection, std::string_view stable_candidate_key,
                                              const evidence_ledger::LedgerRecallScore& score) {
  const Value& evidence = score.evidence;
  const std::optional<std::int64_t> prior = count_of(evidence, "priorObservations");
  if (!prior || *prior < 1) return {};
  QUOR_TRY_STATUS(connection.exec(kCleanupCandidateMemorySchema));
  const std::int64_t positive =
      saturating_sum({n(evidence, "patchAcceptedCount"), n(evidence, "mergedCount"), n(evidence, "reusedCount"),
                      n(evidence, "validatedCount"), n(evidence, "acceptedOutcomeCount")});
  const std::int64_t negative = saturating_sum(
      {n(evidence, "dismissedCount"), n(evidence, "contradictedCount"), n(evidence, "rejectedOutcomeCount")});
  const std::int64_t dismissed = n(evidence, "dismissedCount");
  const std::int64_t contradicted = n(evidence, "contradictedCount");
  const std::int64_t validated = saturating_sum({n(evidence, "validatedCount"), n(evidence, "acceptedOutcomeCount")});
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(
               R"sql(UPDATE cleanup_candidate_memory SET ledger_prior_observations = ?2, ledger_positive_outcome_count = ?3, ledger_negative_outcome_count = ?4, ledger_dismissed_count = ?5, ledger_contradicted_count = ?6, verification_pass_streak = MAX(verification_pass_streak, ?7), reviewer_rejection_count = MAX(reviewer_rejection_count, ?4) WHERE stable_candidate_key = ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(stable_candidate_key, *prior, positive, negative, dismissed, contradicted, validated));
  return stmt->run();
}

}  // namespace dead_code::cleanup_candidate_memory
