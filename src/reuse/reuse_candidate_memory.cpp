/*
 * Keeps a per-candidate history row in SQLite and reads it back as counters for the ranker. The
 * writing path selects the stored reuse candidates, turns each into an observation and upserts it
 * under its candidate id; the reading path fetches the counters of one key. Both paths share the
 * schema text, and the counter table drives both the select and the JSON form, so a new counter
 * has to be added to the schema, the upsert and that table together.
 */
#include "reuse/reuse_candidate_memory.h"

#include <array>
#include <vector>

#include "maintenance_candidates/candidate_memory.h"
#include "reuse/candidate_materialization.h"

namespace reuse {
namespace {

using support::json::Value;

constexpr std::string_view kSchema =
    R"sql(CREATE TABLE IF NOT EXISTS reuse_candidate_memory (stable_candidate_key TEXT PRIMARY KEY, candidate_kind TEXT NOT NULL, reuse_subtype TEXT NOT NULL, first_seen_epoch TEXT NOT NULL, last_seen_epoch TEXT NOT NULL, first_seen_at_ms INTEGER NOT NULL, last_seen_at_ms INTEGER NOT NULL, observation_count INTEGER NOT NULL, candidate_age INTEGER NOT NULL, consecutive_survival INTEGER NOT NULL, weak_label_agreement INTEGER NOT NULL, feature_json TEXT NOT NULL);)sql";

// A new key starts with age, survival and observation count at 1. On conflict the counters move
// only if the epoch differs from the last one stored: epochs A, A, B leave the observation count
// at 1, 1, 2. Repeating an epoch still refreshes the kind, subtype, last-seen time and feature
// JSON, while the first-seen columns keep their inserted values.
constexpr std::string_view kUpsert = R"sql(INSERT INTO reuse_candidate_memory (stable_candidate_key, candidate_kind, reuse_subtype, first_seen_epoch,
last_seen_epoch, first_seen_at_ms, last_seen_at_ms, observation_count, candidate_age, consecutive_survival,
weak_label_agreement, feature_json) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?5, 1, 1, 1, ?6, ?7)
ON CONFLICT(stable_candidate_key) DO UPDATE SET
candidate_kind = excluded.candidate_kind, reuse_subtype = excluded.reuse_subtype,
last_seen_epoch = excluded.last_seen_epoch, last_seen_at_ms = excluded.last_seen_at_ms,
observation_count = reuse_candidate_memory.observation_count + CASE WHEN reuse_candidate_memory.last_seen_epoch
= excluded.last_seen_epoch THEN 0 ELSE 1 END,
candidate_age = reuse_candidate_memory.candidate_age + CASE WHEN reuse_candidate_memory.last_seen_epoch =
excluded.last_seen_epoch THEN 0 ELSE 1 END,
consecutive_survival = reuse_candidate_memory.consecutive_survival + CASE WHEN
reuse_candidate_memory.last_seen_epoch = excluded.last_seen_epoch THEN 0 ELSE 1 END,
weak_label_agreement = reuse_candidate_memory.weak_label_agreement + CASE WHEN
reuse_candidate_memory.last_seen_epoch = excluded.last_seen_epoch THEN 0 ELSE excluded.weak_label_agreement END,
feature_json = excluded.feature_json)sql";

using Memory = ReuseCandidateMemory;

// The counters of a memory row, in column order.
constexpr std::array<maintenance_candidates::MemoryCounter<Memory>, 4> kCounters{{
    {"candidate_age", "candidateAge", &Memory::candidate_age},
    {"consecutive_survival", "consecutiveSurvival", &Memory::consecutive_survival},
    {"observation_count", "observationCount", &Memory::observation_count},
    {"weak_label_agreement", "weakLabelAgreement", &Memory::weak_label_agreement},
}};

struct CurrentReuseCandidate {
  std::string candidate_id;
  std::string candidate_kind;
  std::string reuse_subtype;
  std::int64_t weak_label_agreement = 0;
};

}  // namespace

Value ReuseCandidateMemory::as_feature_json() const {
  return maintenance_candidates::memory_feature_json(kReuseCandidateMemoryPolicyVersion, *this, kCounters);
}

support::Status materialize_reuse_candidate_memory(sql_index::Connection& connection,
                                                   std::string_view source_epoch_hash, std::int64_t created_at_ms) {
  // The weak label is derived in the select: confidence 0.75 gives 1, 0.74 gives 0. On a conflict
  // the upsert adds it only for a new epoch.
  return maintenance_candidates::rewrite_each<CurrentReuseCandidate>(
      connection, kSchema,
      R"sql(SELECT candidate_id, candidate_kind, reuse_subtype, CASE WHEN confidence >= 0.75 THEN 1 ELSE 0 END AS weak_label_agreement FROM reuse_opportunity_candidates ORDER BY candidate_id ASC)sql",
      kUpsert,
      [](sql_index::Statement& stmt) {
        // The columns are read by position, so their order must follow the select above.
        return CurrentReuseCandidate{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2),
                                     stmt.column_int64(3)};
      },
      [&](sql_index::Statement& upsert, const CurrentReuseCandidate& c) {
        // The stored feature describes this one observation, not the accumulated counters, which
        // live in their own columns.
        const Value feature = maintenance_candidates::observation_feature_json(
            kReuseCandidateMemoryPolicyVersion, source_epoch_hash, c.candidate_id, c.candidate_kind,
            c.weak_label_agreement, {{"reuseSubtype", Value(c.reuse_subtype)}});
        // Seven values fill ?1 to ?7; the epoch and the time are bound once although the insert
        // uses each for both its first-seen and last-seen column.
        return upsert.bind_all(c.candidate_id, c.candidate_kind, c.reuse_subtype, source_epoch_hash, created_at_ms,
                               c.weak_label_agreement, json_string(feature));
      });
}

support::Result<ReuseCandidateMemory> memory_for_reuse_candidate(sql_index::Connection& connection,
                                                                 std::string_view stable_candidate_key) {
  // Built on the first call and reused afterwards, since the text depends only on constants.
  static const std::string select = maintenance_candidates::memory_select("reuse_candidate_memory", kCounters);
  return maintenance_candidates::memory_of_key(connection, kSchema, select, kCounters, stable_candidate_key);
}

}  // namespace reuse
