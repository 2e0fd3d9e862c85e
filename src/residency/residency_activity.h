// Activity events and the residency pass of one artifact root: what the
// socket daemon records after an answered graph or search request, and the
// pass it runs at start-up and on its maintenance timer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/result.h"
#include "residency/residency.h"

namespace residency {

// One event to record. `actor_kind` must be one the schema allows ("user",
// "agent", "daemon", "git", "trial", "system").
struct SqlActivityEventInput {
  std::string actor_kind;
  std::optional<std::string> actor_id;
  std::optional<std::string> task_id;
  std::optional<std::int64_t> repo_id;
  std::optional<std::int64_t> file_id;
  std::optional<std::int64_t> node_id;
  std::optional<std::int64_t> pattern_id;
  std::string event_kind;
  double weight = 0.0;
  std::string source_tool;
  std::optional<bool> success;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::string> metadata_json;
};

// Appends the event to `activity_events` and its mirror to
// `residency_events`, both stamped with the same current time. The mirror's
// subject is the node, else the file, else the pattern, else the repository
// (id 0 when absent too); its request id is the task id and its details the
// metadata. Does not consult the kill switch. No transaction of its own: an
// event whose mirror insert failed stays without its mirror.
support::Status record_activity_event(sql_index::Connection& connection, const SqlActivityEventInput& event);

// Inserts or replaces the residency state of one subject ("repo", "file",
// ...) with the tier's name, no demotion reason and the current time.
support::Status upsert_residency_state(sql_index::Connection& connection, std::string_view subject_kind,
                                       std::string_view subject_id, SqlResidencyTier tier,
                                       std::string_view materialization, std::string_view source_state);

// The tier that activity gives a file or repository: hot from a summed
// weight of 25 or a last hit at most 7 days old (a hit in the future counts
// as recent), else warm from 8, else cold.
SqlResidencyTier activity_tier(double score, std::optional<std::int64_t> last_hit_ms, std::int64_t now_ms);
// 2^(-days/30) of the last hit's age, 0.0 without a last hit.
double activity_recency(std::optional<std::int64_t> last_hit_ms, std::int64_t now_ms);

struct SqlActivityMaterialization {
  std::uint64_t score_rows = 0;
  std::uint64_t residency_rows = 0;
};

// Folds the events into scores for the `limit` most recently hit files,
// repositories and patterns (each kind separately): activity scores, the
// file and repository tiers with their residency states, the members'
// active scores and pattern activity. A file's hit count is set to its
// event count; a score that is not finite is written as 1.0. Stops at the
// first SQLite error; what was written stays.
support::Result<SqlActivityMaterialization> materialize_activity_scores(sql_index::Connection& connection,
                                                                        std::uint64_t limit);

// Opens code-index.sqlite of the artifact root read-write, creating the
// file (not the directory), and applies the schema with the core indexes.
// Does not consult the kill switch; its callers do first.
support::Result<sql_index::Connection> open_home_index(const std::filesystem::path& artifact_root);

// `open_home_index` of an artifact root that holds an index: a missing or
// empty code-index.sqlite is "no index at {artifact root} (run index-sql):
// ..." and is not created (an empty database would answer for the index
// with nothing in it).
support::Result<sql_index::Connection> open_indexed_home(const std::filesystem::path& artifact_root);

// One residency pass over code-index.sqlite of the artifact root: fails
// with the kill-switch error before opening anything; opens the database
// with `open_indexed_home`, applies the schema and runs
// `maintain_resident_set`.
support::Result<SqlResidencyReport> residency_sql(const std::filesystem::path& artifact_root,
                                                  const SqlResidencyOptions& residency, SqlResidencyTrigger trigger);

}  // namespace residency
