// Residency settings of the index build and the per-file residency record
// the projection writes. The build reads the mode, the external default
// tier and the cold projection of the options; the memory-pressure eviction
// reads only the mode (off means no pass).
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

namespace residency {

enum class SqlResidencyMode : std::uint8_t { off, report, enforce };
enum class SqlResidencyTier : std::uint8_t { hot, warm, cold };
enum class SqlColdProjectionMode : std::uint8_t { full, full_no_source, structure_only, path_only };
enum class SqlTraversalScope : std::uint8_t { resident, boundary, include_cold, activate_cold };
enum class SqlResidencyTrigger : std::uint8_t { startup, manual, memory_pressure, after_request };
// What of a member repository is materialized in its shard.
enum class SqlMemberProjection : std::uint8_t { full, full_no_source, structure_only, symbols_only, path_only };
enum class SqlRepoRole : std::uint8_t {
  product,
  workspace,
  internal_dependency,
  external_reference,
  archive,
  generated_build
};
enum class SqlSourcePolicy : std::uint8_t { inline_, defer, none };
enum class SqlBfsScope : std::uint8_t { active, boundary, off };

// Lower-cased; "0"/"off"/"false" off, "report", "1"/"on"/"true"/"enforce".
std::optional<SqlResidencyMode> residency_mode_from_value(std::string_view text);
// Lower-cased "hot", "warm", "cold".
std::optional<SqlResidencyTier> residency_tier_from_value(std::string_view text);
// Lower-cased "full", "full-no-source"/"full_no_source", "structure-only"/
// "structure_only", "path-only"/"path_only".
std::optional<SqlColdProjectionMode> cold_projection_from_value(std::string_view text);
// Lower-cased "resident"/"resident-only"/"resident_only",
// "boundary"/"resident-boundary"/"resident_with_cold_boundary",
// "include-cold"/"include_cold", "activate-cold"/"activate_cold".
std::optional<SqlTraversalScope> traversal_scope_from_value(std::string_view text);
// Lower-cased, every "-" read as "_", then exactly one of the names.
std::optional<SqlMemberProjection> member_projection_from_value(std::string_view text);
std::optional<SqlRepoRole> repo_role_from_value(std::string_view text);
// Lower-cased "inline"/"keep", "defer"/"deferred", "none"/"off".
std::optional<SqlSourcePolicy> source_policy_from_value(std::string_view text);
// Lower-cased "active", "boundary", "off".
std::optional<SqlBfsScope> bfs_scope_from_value(std::string_view text);

std::string_view residency_mode_name(SqlResidencyMode mode);
std::string_view residency_tier_name(SqlResidencyTier tier);
std::string_view cold_projection_name(SqlColdProjectionMode mode);
std::string_view traversal_scope_name(SqlTraversalScope scope);
std::string_view residency_trigger_name(SqlResidencyTrigger trigger);
// Written with underscores, as stored in SQLite.
std::string_view member_projection_name(SqlMemberProjection projection);
std::string_view repo_role_name(SqlRepoRole role);
std::string_view source_policy_name(SqlSourcePolicy policy);
std::string_view bfs_scope_name(SqlBfsScope scope);

// Materialization that activity scoring records for a tier: hot
// "full_no_source", warm "structure_only", cold "path_only".
std::string_view tier_materialization(SqlResidencyTier tier);
// Corpus role of a registered member: "workspace" for product, workspace and
// internal_dependency, "external" for the others.
std::string_view repo_corpus_role(SqlRepoRole role);
// `residency_state.source_state` of a policy: "inline", "deferred",
// "unavailable".
std::string_view source_policy_state(SqlSourcePolicy policy);

struct SqlResidencyOptions {
  SqlResidencyMode mode = SqlResidencyMode::off;
  SqlResidencyTier external_default_tier = SqlResidencyTier::cold;
  SqlColdProjectionMode cold_projection = SqlColdProjectionMode::full;
  SqlTraversalScope traversal_scope = SqlTraversalScope::include_cold;
  std::uint64_t cold_boundary_fanout = 2;         // at least 1
  std::uint64_t maintenance_batch_rows = 5000;    // at least 1
  std::uint64_t maintenance_interval_ms = 60000;  // at least 100
  std::optional<std::uint64_t> resident_target_rss_kb;

  // The QUOR_SQL_RESIDENCY* variables; unset, non-Unicode or unaccepted
  // values give the defaults above. Never fails.
  static SqlResidencyOptions from_env_for_cli();

  bool operator==(const SqlResidencyOptions&) const = default;
};

// Milliseconds since the Unix epoch from the system clock; 0 when the clock
// reads earlier.
std::int64_t current_ms_i64();

// Where a path belongs: the workspace, or an external repository under
// "external-repos/{name}/", with its starting tier and materialization.
struct PathClassification {
  std::string repo_key;
  std::string path_prefix;
  std::string_view corpus_role;  // "workspace", "external"
  SqlResidencyTier tier = SqlResidencyTier::hot;
  std::string_view materialization = "full";
  std::optional<std::string_view> cold_reason;
};
PathClassification classify_path(std::string_view path, SqlResidencyTier external_default_tier,
                                 SqlColdProjectionMode cold_projection);

// The answer of one residency pass.
struct SqlResidencyReport {
  std::string op = "residency_sql";
  std::string mode;
  std::string trigger;
  std::uint64_t files_seen = 0;
  std::uint64_t workspace_files = 0;
  std::uint64_t external_files = 0;
  std::uint64_t hot_files = 0;
  std::uint64_t warm_files = 0;
  std::uint64_t cold_files = 0;
  std::uint64_t repos_seen = 0;
  std::uint64_t rows_backfilled = 0;
  std::uint64_t maintenance_batch_rows = 0;
  std::optional<std::uint64_t> target_rss_kb;
  std::map<std::string, std::uint64_t> materialization_counts;
  std::map<std::string, std::uint64_t> parse_status_counts;
  bool source_writes = false;
  bool local_artifact_writes = false;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlResidencyReport& report);

// "SELECT repo_id FROM repo_residency WHERE repo_key = ?1"; no row gives
// nothing.
support::Result<std::optional<std::int64_t>> repo_id_for_key(sql_index::Connection& connection,
                                                             std::string_view repo_key);

// Records the file's repository and residency row; does nothing when the
// mode is off. Runs on the caller's connection (inside its transaction).
support::Status record_file_residency_for_projection(sql_index::Connection& connection, std::int64_t file_id,
                                                     std::string_view path, const SqlResidencyOptions& residency);

// One residency pass on the caller's connection: backfills missing file
// rows (at most the batch rows, in path order), counts, and in report or
// enforce mode releases SQLite memory and checkpoints the log. A file whose
// repository row is refused (another key holds its prefix) is written with
// a NULL repo_id and the pass warns once per key
// "residency_repo_prefix_conflict:{repo_key}".
support::Result<SqlResidencyReport> maintain_resident_set(sql_index::Connection& connection,
                                                          const std::filesystem::path& repo_root,
                                                          const SqlResidencyOptions& residency,
                                                          SqlResidencyTrigger trigger);

}  // namespace residency
