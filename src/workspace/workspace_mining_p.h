// Pieces the mining operations share; not for use outside workspace mining.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"
#include "workspace/workspace.h"
#include "workspace/workspace_mining.h"

namespace workspace::mining_detail {

struct MiningStart {
  SqlWorkspaceCatalog catalog;
  SqlWorkspaceQueryScope scope = SqlWorkspaceQueryScope::hot_plus_boundary;
  std::uint64_t limit = 1;  // 1..1000
};

// Kill switch, catalog, effective scope (given, else the catalog's) and
// limit (0 reads as 1, at most 1000).
support::Result<MiningStart> mining_start(const std::filesystem::path& artifact_root,
                                          const std::optional<std::string>& set_key, std::uint64_t limit,
                                          std::optional<SqlWorkspaceQueryScope> scope);

// Builds missing shards (refresh off, 50000 files per member); the result,
// success or error, is not used.
void ingest_members(const std::filesystem::path& artifact_root, const std::optional<std::string>& set_key);

// The opening of a mining report: set key, scope name, member count and the
// report-only safety language. With no member registered it adds the
// warning and returns false (the report is the answer); else it builds the
// missing shards and returns true.
template <class Report>
bool open_mining_report(Report& report, const MiningStart& start, const std::filesystem::path& artifact_root,
                        const std::optional<std::string>& set_key) {
  report.set_key = start.catalog.set_key;
  report.scope = std::string(workspace_query_scope_name(start.scope));
  report.member_count = start.catalog.members.size();
  report.safety_language = report_only_safety_language();
  if (start.catalog.members.empty()) {
    report.warnings.push_back("no_index_set_members_registered_use_index_set_add");
    return false;
  }
  ingest_members(artifact_root, set_key);
  return true;
}

// Role and tier allow the member at the scope (generated builds never,
// archives only at include_cold).
bool queried_at_scope(const SqlWorkspaceMember& member, SqlWorkspaceQueryScope scope);

bool file_exists(const std::filesystem::path& path);

// The inside of "IN (...)" for `count` values bound from ?{first_index}:
// one "?" each while they fit the connection's variable limit, else one
// JSON array parameter read through json_each (same rows either way).
std::string in_list(std::size_t count, int first_index, const sql_index::Connection& db);
support::Status bind_in_list(sql_index::Statement& stmt, int first_index, const std::vector<std::string>& values,
                             std::string_view sql_list);

// The member's own dead-code candidates, best first, at most `limit`, from
// the single-repository candidate query on the member's artifact root (a
// fresh query runtime per call).
support::Result<std::vector<WorkspaceMemberDeadCodeCandidate>> member_dead_code_candidates(
    const std::filesystem::path& member_artifact_root, const std::optional<std::string>& candidate_kind,
    std::uint64_t limit);

}  // namespace workspace::mining_detail
