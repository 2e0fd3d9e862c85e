// Index sets: named groups of member repositories registered in the home
// code index of an artifact root, with the three operations of the
// `index-set-add`, `index-set-report` and `index-set-build` commands and
// their shared report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"
#include "residency/residency.h"

namespace workspace {

// One member to register or update.
struct SqlIndexSetMemberInput {
  std::string set_key;
  std::string member_key;  // also its repository key; may not contain ':'
  std::string root;
  residency::SqlRepoRole role = residency::SqlRepoRole::product;
  residency::SqlResidencyTier tier = residency::SqlResidencyTier::cold;
  residency::SqlMemberProjection projection = residency::SqlMemberProjection::structure_only;
  residency::SqlSourcePolicy source_policy = residency::SqlSourcePolicy::defer;
  residency::SqlBfsScope bfs_scope = residency::SqlBfsScope::boundary;
  std::optional<std::string> shard_root;
};

// One member in a report; the texts as stored.
struct SqlIndexSetMemberRow {
  std::string set_key;
  std::string repo_id;  // the member key
  std::string root;
  std::string role;
  std::string tier;
  std::string projection;
  std::string source_policy;
  std::string bfs_scope;
  double active_score = 0.0;
  std::optional<std::int64_t> last_indexed_ms;
};

struct SqlIndexSetReport {
  std::string op = "index_set_report";
  std::optional<std::string> set_key;
  std::uint64_t member_count = 0;
  std::uint64_t repo_count = 0;
  std::uint64_t activity_event_count = 0;
  std::uint64_t activity_score_count = 0;
  std::uint64_t residency_state_count = 0;
  std::uint64_t pattern_count = 0;
  std::uint64_t score_rows_materialized = 0;
  std::uint64_t residency_rows_materialized = 0;
  bool local_artifact_writes = false;
  bool source_writes = false;
  std::vector<SqlIndexSetMemberRow> members;
  std::vector<std::string> warnings;
};

support::json::Value to_json(const SqlIndexSetMemberRow& row);
support::json::Value to_json(const SqlIndexSetReport& report);

// Columns 0 to 7 as text, 8 as float, 9 as optional integer.
SqlIndexSetMemberRow member_row_from_sql(const sql_index::Statement& row);

// The report of one set (or all sets without a key) on an open connection:
// the set's member count, the database's counts and the members ordered by
// (set key,) tier text, role text and member key.
support::Result<SqlIndexSetReport> index_set_report(sql_index::Connection& connection,
                                                    const std::optional<std::string>& set_key);

// Creates the artifact directory and the database when missing, upserts the
// set, the member's repository row, the member and its residency state, and
// answers with the set's report. A member key with ':' is refused before
// anything is written. No transaction: a failure after the set row leaves
// it, and repeating the call completes the work.
support::Result<SqlIndexSetReport> index_set_add_sql(const std::filesystem::path& artifact_root,
                                                     const SqlIndexSetMemberInput& input);

support::Result<SqlIndexSetReport> index_set_report_sql(const std::filesystem::path& artifact_root,
                                                        const std::optional<std::string>& set_key);

// Materializes the activity scores of the whole database over at most
// max(batch_rows, 1) subjects per kind, then reports the set.
support::Result<SqlIndexSetReport> index_set_build_sql(const std::filesystem::path& artifact_root,
                                                       const std::optional<std::string>& set_key,
                                                       std::uint64_t batch_rows);

}  // namespace workspace
