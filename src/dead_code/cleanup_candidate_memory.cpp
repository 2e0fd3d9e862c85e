/*
 * Carries counts about cleanup candidates from one epoch to the next, in a table keyed by a stable
 * key instead of the candidate's row id. A materialize pass joins the current dead_code_candidates
 * rows to their files and nodes, turns each into a CurrentCleanupCandidate and upserts it; the
 * SQL, not the C++ code, decides which counters grow. Lookups read one key back through the same
 * counter list that as_feature_json uses. The candidates must be stored before the pass runs,
 * since it reads them from the database.
 */
#include "dead_code/cleanup_candidate_memory.h"

#include <array>
#include <limits>
#include <vector>

#include "graph/utilities.h"
#include "maintenance_candidates/candidate_memory.h"

namespace dead_code::cleanup_candidate_memory {

namespace {

using support::json::Value;

// Counters grow once per epoch: a key first seen in epoch A has observation_count 1, stays at 1
// when A is run again, and reaches 2 in epoch B. The CASE tests see the row as it was before the
// update, so setting last_seen_epoch earlier in the list does not disturb them. A null path or
// symbol key keeps the stored one through COALESCE. The first_seen columns,
// reviewer_rejection_count and the ledger columns are left alone on conflict.
constexpr std::string_view kUpsert =
    R"sql(INSERT INTO cleanup_candidate_memory (stable_candidate_key, candidate_kind, path, symbol_stable_key, first_seen_epoch, last_seen_epoch, first_seen_at_ms, last_seen_at_ms, observation_count, candidate_age, consecutive_survival, verification_pass_streak, reviewer_rejection_count, weak_label_agreement, feature_json) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?6, 1, 1, 1, ?7, 0, ?8, ?9) ON CONFLICT(stable_candidate_key) DO UPDATE SET candidate_kind = excluded.candidate_kind, path = COALESCE(excluded.path, cleanup_candidate_memory.path), symbol_stable_key = COALESCE(excluded.symbol_stable_key, cleanup_candidate_memory.symbol_stable_key), last_seen_epoch = excluded.last_seen_epoch, last_seen_at_ms = excluded.last_seen_at_ms, observation_count = cleanup_candidate_memory.observation_count + CASE WHEN cleanup_candidate_memory.last_seen_epoch = excluded.last_seen_epoch THEN 0 ELSE 1 END, candidate_age = cleanup_candidate_memory.candidate_age + CASE WHEN cleanup_candidate_memory.last_seen_epoch = excluded.last_seen_epoch THEN 0 ELSE 1 END, consecutive_survival = cleanup_candidate_memory.consecutive_survival + CASE WHEN cleanup_candidate_memory.last_seen_epoch = excluded.last_seen_epoch THEN 0 ELSE 1 END, verification_pass_streak = MAX(cleanup_candidate_memory.verification_pass_streak, excluded.verification_pass_streak), weak_label_agreement = cleanup_candidate_memory.weak_label_agreement + CASE WHEN cleanup_candidate_memory.last_seen_epoch = excluded.last_seen_epoch THEN 0 ELSE excluded.weak_label_agreement END, feature_json = excluded.feature_json)sql";

using Memory = CleanupCandidateMemory;

// The counters of a memory row, in column order.
constexpr std::array<maintenance_candidates::MemoryCounter<Memory>, 10> kCounters{{
    {"candidate_age", "candidateAge", &Memory::candidate_age},
    {"consecutive_survival", "consecutiveSurvival", &Memory::consecutive_survival},
    {"verification_pass_streak", "verificationPassStreak", &Memory::verification_pass_streak},
    {"reviewer_rejection_count", "reviewerRejectionCount", &Memory::reviewer_rejection_count},
    {"weak_label_agreement", "weakLabelAgreement", &Memory::weak_label_agreement},
    {"ledger_prior_observations", "ledgerPriorObservations", &Memory::ledger_prior_observations},
    {"ledger_positive_outcome_count", "ledgerPositiveOutcomeCount", &Memory::ledger_positive_outcome_count},
    {"ledger_negative_outcome_count", "ledgerNegativeOutcomeCount", &Memory::ledger_negative_outcome_count},
    {"ledger_dismissed_count", "ledgerDismissedCount", &Memory::ledger_dismissed_count},
    {"ledger_contradicted_count", "ledgerContradictedCount", &Memory::ledger_contradicted_count},
}};

struct CurrentCleanupCandidate {
  std::string stable_candidate_key;
  std::string candidate_kind;
  std::string verification_status;
  // Null when the candidate's file_id matches no files row.
  std::optional<std::string> path;
  std::optional<std::string> symbol_stable_key;
  // 0 or 1 for this sighting; the table holds the sum over epochs.
  std::int64_t weak_label_agreement = 0;
};

// The last of a repeated key, as every reader of stored JSON sees it.
const Value* last_member(const Value& object, std::string_view name) {
  const Value* value = nullptr;
  for (const auto& m : object.members()) {
    // No early exit, so a later duplicate overwrites an earlier one: true followed by false under
    // one name yields false. The pointer stays valid only as long as the object does.
    if (m.first == name) value = &m.second;
  }
  return value;
}

// Exact, case-sensitive match; any other status counts as 0.
std::int64_t verification_pass(std::string_view status) {
  return status == "verified" || status == "verification_passed" || status == "validated" ? 1 : 0;
}

}  // namespace

// The ledger columns need their DEFAULT 0 because kUpsert does not name them, and a NOT NULL
// column without a default would make the insert fail.
const std::string_view kCleanupCandidateMemorySchema =
    R"sql(CREATE TABLE IF NOT EXISTS cleanup_candidate_memory (stable_candidate_key TEXT PRIMARY KEY, candidate_kind TEXT NOT NULL, path TEXT, symbol_stable_key TEXT, first_seen_epoch TEXT NOT NULL, last_seen_epoch TEXT NOT NULL, first_seen_at_ms INTEGER NOT NULL, last_seen_at_ms INTEGER NOT NULL, observation_count INTEGER NOT NULL, candidate_age INTEGER NOT NULL, consecutive_survival INTEGER NOT NULL, verification_pass_streak INTEGER NOT NULL, reviewer_rejection_count INTEGER NOT NULL, weak_label_agreement INTEGER NOT NULL, ledger_prior_observations INTEGER NOT NULL DEFAULT 0, ledger_positive_outcome_count INTEGER NOT NULL DEFAULT 0, ledger_negative_outcome_count INTEGER NOT NULL DEFAULT 0, ledger_dismissed_count INTEGER NOT NULL DEFAULT 0, ledger_contradicted_count INTEGER NOT NULL DEFAULT 0, feature_json TEXT NOT NULL);)sql";

// Malformed text becomes an empty object, so one bad evidence_json does not stop the pass; that
// candidate simply has no candidateOnly flag and gets a weak label of 0.
Value parse_json(std::string_view text) {
  auto parsed = support::json::parse(text);
  if (!parsed.ok()) return Value::object();
  return std::move(parsed).value();
}

Value CleanupCandidateMemory::as_feature_json() const {
  return maintenance_candidates::memory_feature_json(kCleanupCandidateMemoryPolicyVersion, *this, kCounters);
}

support::Status materialize_cleanup_candidate_memory(sql_index::Connection& connection,
                                                     std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  // The LEFT JOINs keep candidates that lack a file or node. Ordering by candidate_id fixes which
  // of two candidates sharing a key is written last, and so whose kind and feature_json remain.
  return maintenance_candidates::rewrite_each<CurrentCleanupCandidate>(
      connection, kCleanupCandidateMemorySchema,
      R"sql(SELECT c.candidate_kind, c.evidence_json, c.verification_status, f.path, n.stable_key FROM dead_code_candidates c LEFT JOIN files f ON f.file_id = c.file_id LEFT JOIN nodes n ON n.node_id = c.node_id ORDER BY c.candidate_id ASC)sql",
      kUpsert,
      [](sql_index::Statement& stmt) {
        CurrentCleanupCandidate c;
        c.candidate_kind = stmt.column_text(0);
        const Value evidence = parse_json(stmt.column_text(1));
        c.verification_status = stmt.column_text(2);
        c.path = stmt.column_optional_text(3);
        c.symbol_stable_key = stmt.column_optional_text(4);
        // Needs the kind, path, symbol key and evidence, so it comes after all of them are read.
        c.stable_candidate_key = stable_cleanup_candidate_key(c.candidate_kind, c.path, c.symbol_stable_key, evidence);
        const Value* only = last_member(evidence, "candidateOnly");
        // Only a JSON true counts; the string "true" or the number 1 gives 0.
        c.weak_label_agreement = only != nullptr && only->is_bool() && only->as_bool() ? 1 : 0;
        return c;
      },
      [&](sql_index::Statement& upsert, const CurrentCleanupCandidate& c) {
        // Describes this epoch's sighting alone: the weak label passed here is the 0 or 1 just
        // read, not the accumulated column.
        const Value feature = maintenance_candidates::observation_feature_json(
            kCleanupCandidateMemoryPolicyVersion, source_epoch_hash, c.stable_candidate_key, c.candidate_kind,
            c.weak_label_agreement, {{"path", Value(c.path)}, {"symbolStableKey", Value(c.symbol_stable_key)}});
        // The order must follow ?1 to ?9 in kUpsert; the epoch and the time are bound once each,
        // although the insert uses both for first and last seen.
        return upsert.bind_all(c.stable_candidate_key, c.candidate_kind, c.path, c.symbol_stable_key,
                               source_epoch_hash, created_at_ms, verification_pass(c.verification_status),
                               c.weak_label_agreement, support::json::compact_json(feature));
      });
}

support::Result<CleanupCandidateMemory> memory_for_candidate(sql_index::Connection& connection,
                                                             std::string_view stable_candidate_key) {
  // Built once, as the table name and kCounters never change. The select and the row reader take
  // the same kCounters, which keeps column positions and fields in step.
  static const std::string select = maintenance_candidates::memory_select("cleanup_candidate_memory", kCounters);
  return maintenance_candidates::memory_of_key(connection, kCleanupCandidateMemorySchema, select, kCounters,
                                               stable_candidate_key);
}

}  // namespace dead_code::cleanup_candidate_memory
