// Learning from what the workspace observed: activity reported from outside
// the daemon (`record-activity-sql`), memory objects derived from activity
// and the evidence ledger, the replay of recorded search trials, and the
// cross-repository impact of a change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace workspace {

struct SqlRecordActivityInput {
  std::string event_kind;
  std::string source_tool = "mcp";
  std::optional<std::string> repo_key;
  // Home-relative, or "{repoKey}:{path}" for a file of another repository.
  std::optional<std::string> path;
  std::optional<bool> success;
  double weight = 1.0;
};

struct SqlRecordActivityReport {
  std::string op = "record_activity";
  std::string event_kind;
  bool recorded = false;
  std::optional<std::string> repo_key;  // as passed; omitted when absent
  std::optional<std::string> path;      // as passed; omitted when absent
  bool source_writes = false;
  bool local_artifact_writes = true;
  std::uint64_t materialized_score_rows = 0;
  std::uint64_t materialized_residency_rows = 0;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlRecordActivityReport& report);

// A path "{key}:{rest}" is namespaced when its first ':' stands at byte 2 or
// later and `rest` is empty or does not begin with "/".
struct SqlActivityPath {
  std::string path;
  std::optional<std::string> namespace_key;
};
SqlActivityPath split_activity_path(std::string_view path);

// The event step on an open home database: finds the repository and the
// home file, creates the repository row and promotes the file when one is
// found (cold to warm, path_only to symbols_only), then records the event.
// A namespaced path names a file of another repository: the event goes to
// that repository and no home file is looked up or promoted. Soft failures
// become warnings in `report`; `recorded` tells whether the event landed.
support::Status record_activity_on(sql_index::Connection& connection, const SqlRecordActivityInput& input,
                                   SqlRecordActivityReport& report);

// The command: kill switch, open and migrate the home database, the event
// step, then the activity scores (1000 subjects per kind) when the event
// was recorded.
support::Result<SqlRecordActivityReport> record_activity_sql(const std::filesystem::path& artifact_root,
                                                             const SqlRecordActivityInput& input);

// ---- memory extraction ---------------------------------------------------------

// One memory object: a scored statement about a file.
struct SqlMemoryObjectRow {
  std::string subject_key;
  std::string subject_kind = "file";
  std::string intent;  // "*" for positive memory
  std::map<std::string, support::json::Value> features;
  double score = 0.0;       // positive 0..1, anti-context -1..0
  double decay = 0.0;       // 0..1
  double confidence = 0.0;  // 0..1
  std::vector<std::string> evidence_refs;
  std::string status = "candidate";
  std::string belief = "local";
};
support::json::Value to_json(const SqlMemoryObjectRow& row);

struct SqlMemoryExtractReport {
  std::string op = "memory_extract";
  std::uint64_t positive_count = 0;
  std::uint64_t anti_context_count = 0;
  std::string artifact_path;
  bool table_backed = false;
  std::uint64_t table_row_count = 0;
  std::vector<SqlMemoryObjectRow> objects;  // the first 200, positive first
  bool source_writes = false;
  bool local_artifact_writes = true;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlMemoryExtractReport& report);

inline constexpr const char* kMemoryObjectsFile = "memory-objects.json";

// Upserts every object into `memory_objects` in one transaction, so either
// all rows land or none does; returns the number written.
support::Result<std::uint64_t> persist_memory_objects(sql_index::Connection& connection,
                                                      const std::vector<SqlMemoryObjectRow>& objects,
                                                      std::int64_t now_ms);

// Lower-cased ASCII letters and digits of the first 64 characters, other
// characters folded into single "_", trimmed of "_"; "*" when empty.
std::string intent_slug(std::string_view text);

// Positive memory from file activity (residency, else the activity log,
// else event metadata paths) and anti-context memory from dismissed or
// contradicted context-pack items of the evidence ledger (read-only). Writes
// the objects to `memory_objects` and to memory-objects.json (replaced
// atomically). The limit (0 reads as 1, at most 5000) applies to each query.
support::Result<SqlMemoryExtractReport> memory_extract_sql(const std::filesystem::path& artifact_root,
                                                           std::uint64_t limit);

// ---- search-trial replay --------------------------------------------------------

struct SqlReplayMetrics {
  double recall_at_10 = 0.0;
  double recall_at_30 = 0.0;
  double mrr = 0.0;
};
support::json::Value to_json(const SqlReplayMetrics& metrics);

struct SqlReplayTrialRow {
  std::string receipt_id;
  std::string query;
  std::uint64_t chosen_count = 0;
  std::optional<std::uint64_t> baseline_first_rank;  // null when nothing matched
  // Set only when boosts were applied (`boostedFirstRank` is written only
  // then); holds null when nothing matched after them.
  std::optional<std::optional<std::uint64_t>> boosted_first_rank;
};
support::json::Value to_json(const SqlReplayTrialRow& row);

struct SqlReplayEvalReport {
  std::string op = "replay_search_trials";
  std::optional<std::string> set_key;
  std::uint64_t trial_count = 0;
  std::uint64_t evaluated_count = 0;
  std::uint64_t skipped_count = 0;
  SqlReplayMetrics baseline;
  std::optional<SqlReplayMetrics> boosted;
  std::uint64_t boost_path_count = 0;
  std::vector<SqlReplayTrialRow> trials;  // the first 50 evaluated
  bool source_writes = false;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlReplayEvalReport& report);

inline constexpr const char* kReplayReceiptFile = "replay-receipt.json";

struct SqlRankMetrics {
  bool matched = false;
  std::optional<std::uint64_t> first_rank;  // 1-based
  double recall_at_10 = 0.0;
  double recall_at_30 = 0.0;
  double reciprocal_rank = 0.0;
};
// Where the chosen references appear in the ranked paths. A path matches a
// reference when either ends with the other (plain string suffixes).
SqlRankMetrics rank_metrics(const std::vector<std::string>& ranked_paths, const std::vector<std::string>& chosen);

// The references of a recorded `chosen_refs_json`: strings up to their
// first "#", or the first present of "path", "filePath", "file_path" of an
// object when it is a non-empty string. Not an array: none.
std::vector<std::string> chosen_references(std::string_view chosen_refs_json);

// Replays the newest search trials of the evidence ledger (read-only)
// against the home index, or the members of `set_key`, and measures where
// the chosen references rank, without and with the path boosts of
// `boost_json`. Replayed searches record no activity. Writes
// replay-receipt.json (replaced atomically; a failure is ignored). The
// limit (0 reads as 1) is at most 2000.
support::Result<SqlReplayEvalReport> replay_search_trials_sql_scoped(
    const std::filesystem::path& artifact_root, const std::optional<std::string>& set_key,
    const std::optional<std::filesystem::path>& boost_json, std::uint64_t limit);

// ---- workspace impact -----------------------------------------------------------

struct SqlCrossRepoImpactRef {
  std::string repo_id;
  std::string imported_name;
  std::string module_specifier;  // "" when NULL
};
support::json::Value to_json(const SqlCrossRepoImpactRef& ref);

struct SqlWorkspaceImpactReport {
  std::string op = "workspace_impact";
  std::optional<std::string> set_key;
  std::optional<std::string> home_repo_id;
  std::vector<std::string> changed_paths;
  std::vector<std::string> changed_export_names;
  std::optional<support::json::Value> home_impact;
  std::vector<SqlCrossRepoImpactRef> cross_repo_impacted;
  std::uint64_t cross_repo_impacted_count = 0;
  bool source_writes = false;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlWorkspaceImpactReport& report);

// The impact of changed paths ("{memberKey}:{path}" or home-relative) on
// their one home member, and the imports of the names they define in the
// other members' shards. Read-only. Depth 1..5, max results 1..1000.
support::Result<SqlWorkspaceImpactReport> workspace_impact_sql(const std::filesystem::path& artifact_root,
                                                               const std::optional<std::string>& set_key,
                                                               const std::vector<std::string>& changed_paths,
                                                               std::uint64_t depth, std::uint64_t max_results);

}  // namespace workspace
