// Ledger recall: bounded score adjustments for maintenance candidates from
// the ledger's context-pack items and their trial outcomes, cached per
// source epoch in `maintenance_ledger_recall_cache` of the code index. The
// ledger is only ever opened read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace evidence_ledger {

// An adjustment in [-12, 12] and its evidence object (null when no ledger
// was consulted or a cached evidence text did not parse).
struct LedgerRecallScore {
  support::json::Value evidence;
  double adjustment = 0.0;

  // The evidence is an object whose priorObservations is an integer > 0.
  bool has_signal() const;
};

// The aggregate of the ledger rows matching one candidate.
struct PriorSignals {
  std::int64_t prior_observations = 0;
  std::int64_t read_count = 0;
  std::int64_t edited_count = 0;
  std::int64_t cited_count = 0;
  std::int64_t patch_accepted_count = 0;
  std::int64_t merged_count = 0;
  std::int64_t reused_count = 0;
  std::int64_t validated_count = 0;
  std::int64_t dismissed_count = 0;
  std::int64_t contradicted_count = 0;
  std::int64_t accepted_outcome_count = 0;
  std::int64_t rejected_outcome_count = 0;
  double score_sum = 0.0;

  void add(const PriorSignals& other);
  // The fixed weighted sum, clamped to [-12, 12], with its 20-key evidence.
  LedgerRecallScore to_score() const;
};

// Case-sensitive: "merged", "success", "accepted", "improved".
bool accepted_outcome(std::string_view outcome);
// Case-sensitive: "failed", "rejected", "regressed", "dismissed".
bool rejected_outcome(std::string_view outcome);

// What recall uses of a reuse candidate's ref.
struct ReuseRecallRef {
  std::string path;
  std::string node_stable_key;
};

inline constexpr int kLedgerRecallBusyTimeoutMs = 5000;

// The ledger in `artifact_dir`, opened read-only with the busy timeout;
// nothing when the file is missing or cannot be opened.
std::optional<sql_index::Connection> open_ledger_recall_db(const std::filesystem::path& artifact_dir);

// "len:{len}:mtime_nanos:{nanos}" of the ledger file, or "missing"; when its
// write-ahead log exists and is not empty, followed by
// "|wal:len:{len}:mtime_nanos:{nanos}" of the log.
std::string ledger_signature(const std::filesystem::path& artifact_dir);

// Live recall of one dead-code candidate; a pathless candidate matches
// items whose file_path is empty. Never fails: no ledger or a failed read
// gives adjustment 0 with a null evidence. `read_error`, when given,
// receives the store's error text of a failed read.
LedgerRecallScore score_cleanup_candidate_from_ledger(sql_index::Connection* ledger, std::string_view scope_policy_hash,
                                                      std::string_view stable_key,
                                                      const std::optional<std::string>& path,
                                                      std::string* read_error = nullptr);

// Live recall of one reuse candidate over its refs, an item matched through
// several refs counted once. A ref whose read fails contributes nothing.
LedgerRecallScore score_reuse_candidate_from_ledger(sql_index::Connection* ledger, std::string_view scope_policy_hash,
                                                    std::string_view repo_epoch_hash,
                                                    const std::vector<ReuseRecallRef>& refs,
                                                    std::string* read_error = nullptr);

// The cache table and its stable-key index.
support::Status ensure_ledger_recall_cache_table(sql_index::Connection& connection);

support::Result<std::optional<LedgerRecallScore>> cached_ledger_recall_score(sql_index::Connection& connection,
                                                                             std::string_view family,
                                                                             std::string_view candidate_id,
                                                                             std::string_view source_epoch_hash,
                                                                             std::string_view scope_policy_hash);

support::Status insert_cached_ledger_recall(sql_index::Connection& connection, std::string_view family,
                                            std::string_view candidate_id, std::string_view stable_candidate_key,
                                            std::string_view source_epoch_hash, std::string_view scope_policy_hash,
                                            const std::optional<std::string>& path, std::string_view ledger_signature,
                                            const LedgerRecallScore& score);

// Brings the cache up to `source_epoch_hash` and the ledger's current
// signature; nothing is written while both bookkeeping keys match. The keys
// are written last, and only after a pass whose ledger reads all succeeded:
// a failed read drops the epoch's rows and appends
// "ledger_recall:read_failed:{e}" to `warnings`, so the next call retries.
support::Status ensure_maintenance_ledger_recall_cache_materialized(sql_index::Connection& connection,
                                                                    const std::filesystem::path& artifact_dir,
                                                                    std::string_view source_epoch_hash,
                                                                    std::vector<std::string>& warnings);

}  // namespace evidence_ledger
