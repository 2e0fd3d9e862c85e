// The workspace catalog every workspace operation starts from: the members
// registered in the home code index, where each member's shard lives, how a
// query scope decides which members take part, the per-member receipt of
// the reports, and the activity events an operation leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "workspace/residency.h"

namespace workspace {

// How far a workspace operation reaches into the set, each further than the
// one before.
enum class SqlWorkspaceQueryScope : std::uint8_t { hot_only, hot_plus_boundary, include_warm, include_cold };

// Lower-cased, every "-" read as "_": "hot"/"hot_only",
// "boundary"/"hot_plus_boundary", "warm"/"include_warm",
// "cold"/"include_cold"/"activate_cold"/"all".
std::optional<SqlWorkspaceQueryScope> workspace_query_scope_from_value(std::string_view text);
std::string_view workspace_query_scope_name(SqlWorkspaceQueryScope scope);

// One `repo_members` row with its set; texts exactly as stored.
struct SqlWorkspaceMember {
  std::string set_key;
  std::string member_key;  // also the member's repository key
  std::string root;
  std::string role;
  std::string tier;
  std::string projection;
  std::string source_policy;
  std::string bfs_scope;
  double active_score = 0.0;
  std::optional<std::int64_t> last_indexed_ms;
  std::optional<std::string> shard_root;
};

// The member's code index: its shard root when present and not empty,
// else "{root}/.quor/zero-rirudoraruvu", joined with "code-index.sqlite".
std::filesystem::path shard_db_path(const SqlWorkspaceMember& member);

struct SqlWorkspaceCatalog {
  std::vector<SqlWorkspaceMember> members;  // by tier text, role text, member key
  std::optional<std::string> set_key;
  SqlWorkspaceQueryScope default_scope = SqlWorkspaceQueryScope::hot_plus_boundary;
  // "workspace_member_key_conflict:{key}" per member key that names two
  // roots across sets.
  std::vector<std::string> warnings;
};

// Reads the catalog of one set, or of all sets without a key. Without a key
// each member key is kept once: the member of the hotter tier (an unknown
// tier counts as cold), then of the byte-smaller set key. Fails with the
// kill-switch error first; opens (creating the file) and migrates the home
// database.
support::Result<SqlWorkspaceCatalog> load_workspace_catalog(const std::filesystem::path& artifact_root,
                                                            const std::optional<std::string>& set_key);

// How a member takes part at a scope: "queried", "locator_only" (listed
// with a note naming the scope that would search it) or "skipped".
struct SqlMemberParticipation {
  std::string_view participation;
  std::optional<std::string> note;
};
SqlMemberParticipation member_participation(const SqlWorkspaceMember& member, SqlWorkspaceQueryScope scope);

// One member's line in a search or mining report.
struct SqlWorkspaceMemberReceipt {
  std::string member_key;
  std::string root;
  std::string role;
  std::string tier;
  std::string participation;
  std::uint64_t result_count = 0;
  double duration_ms = 0.0;
  std::optional<std::string> warning;  // omitted when absent
};
support::json::Value to_json(const SqlWorkspaceMemberReceipt& receipt);

// Records one agent event per member (under its repository id when the
// member key has a `repo_residency` row) on the home database, without
// consulting the kill switch or migrating. Never fails: true when at least
// one event was recorded, else false with "activity_events_not_recorded"
// (or "activity_events_not_recorded_catalog_open_failed") appended.
bool record_workspace_activity(const std::filesystem::path& artifact_root,
                               const std::vector<SqlWorkspaceMember>& members, std::string_view event_kind,
                               std::string_view source_tool, bool success, std::vector<std::string>& warnings);

}  // namespace workspace
