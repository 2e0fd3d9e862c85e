// Activity reported from outside the daemon (`record-activity-sql`): one
// agent event against the home code index, the residency warm-up of the
// file it names, then fresh activity scores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace workspace
