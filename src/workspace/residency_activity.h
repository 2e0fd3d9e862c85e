// Activity events and the residency pass of one artifact root: what the
// socket daemon records after an answered graph or search request, and the
// pass it runs at start-up and on its maintenance timer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "sql_index/sqlite.h"
#include "support/result.h"
#include "workspace/residency.h"

namespace workspace {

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

// One residency pass over code-index.sqlite of the artifact root: fails
// with the kill-switch error before opening anything; opens the database
// read-write (creating the file, not the directory), applies the schema
// and runs `maintain_resident_set`.
support::Result<SqlResidencyReport> residency_sql(const std::filesystem::path& artifact_root,
                                                  const SqlResidencyOptions& residency, SqlResidencyTrigger trigger);

}  // namespace workspace
