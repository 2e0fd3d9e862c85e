// The workspace catalog and the pieces every workspace operation shares.
//
// The catalog is a plain copy of the member rows, read once per operation
// and owned by it. Texts stay as stored; each consumer parses what it needs
// and treats an unknown tier as cold. Read across all sets, a repository
// registered in several sets is one member (searched, ingested and counted
// once), chosen by tier and then set key so the choice does not depend on
// row order.
#include "workspace/workspace.h"

#include <algorithm>
#include <map>
#include <set>

#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/sqlite.h"
#include "support/record.h"
#include "support/text.h"
#include "residency/residency_activity.h"

namespace workspace {

namespace json = support::json;

namespace {

// hot 0, warm 1, cold (or unknown) 2.
int tier_rank(std::string_view tier_text) {
  auto tier = residency::residency_tier_from_value(tier_text);
  if (tier == residency::SqlResidencyTier::hot) return 0;
  if (tier == residency::SqlResidencyTier::warm) return 1;
  return 2;
}

// One member per member key, in catalog order; a key naming two roots
// keeps the chosen one and warns.
void keep_one_member_per_key(SqlWorkspaceCatalog& catalog) {
  // Maps each member key to the index of its best row so far. The first loop only settles the
  // winners. The second emits them, so the result keeps the catalog's order, not the map's.
  std::map<std::string, std::size_t> chosen;
  for (std::size_t i = 0; i < catalog.members.size(); ++i) {
    const SqlWorkspaceMember& m = catalog.members[i];
    auto [it, inserted] = chosen.try_emplace(m.member_key, i);
    if (inserted) continue;
    const SqlWorkspaceMember& best = catalog.members[it->second];
    // Compares tier rank first, then set key. A warm row in set "a" ranks (1, "a") and a hot one
    // in set "b" ranks (0, "b"), so the row from "b" wins. std::cref makes the pair hold a
    // reference, sparing a string copy per comparison.
    auto rank = [](const SqlWorkspaceMember& x) { return std::make_pair(tier_rank(x.tier), std::cref(x.set_key)); };
    if (rank(m) < rank(best)) it->second = i;
  }
  std::vector<SqlWorkspaceMember> kept;
  for (std::size_t i = 0; i < catalog.members.size(); ++i) {
    const SqlWorkspaceMember& m = catalog.members[i];
    if (chosen.at(m.member_key) != i) continue;
    // Searches the full list, including rows that lost, because the differing root may be on one
    // of those. Roots are compared as stored text, so "/a" and "/a/" count as different. Only the
    // chosen row gets this far, which limits the warning to one per key.
    bool conflict = std::any_of(catalog.members.begin(), catalog.members.end(), [&](const SqlWorkspaceMember& o) {
      return o.member_key == m.member_key && o.root != m.root;
    });
    if (conflict) catalog.warnings.push_back("workspace_member_key_conflict:" + m.member_key);
    kept.push_back(m);
  }
  // Replaces the list only after the loop, since the conflict search and the reference m both read
  // the old one.
  catalog.members = std::move(kept);
}

}  // namespace

std::optional<SqlWorkspaceQueryScope> workspace_query_scope_from_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return workspace_query_scope_from_value(std::string_view(*text));
}

std::optional<SqlWorkspaceQueryScope> workspace_query_scope_from_value(std::string_view text) {
  // Normalizing first lets one spelling cover several inputs: "Hot-Only" becomes "hot_only" before
  // the comparisons.
  std::string t = support::ascii_lower(text);
  std::replace(t.begin(), t.end(), '-', '_');
  if (t == "hot" || t == "hot_only") return SqlWorkspaceQueryScope::hot_only;
  if (t == "boundary" || t == "hot_plus_boundary") return SqlWorkspaceQueryScope::hot_plus_boundary;
  if (t == "warm" || t == "include_warm") return SqlWorkspaceQueryScope::include_warm;
  if (t == "cold" || t == "include_cold" || t == "activate_cold" || t == "all") {
    return SqlWorkspaceQueryScope::include_cold;
  }
  return std::nullopt;
}

std::string_view workspace_query_scope_name(SqlWorkspaceQueryScope scope) {
  switch (scope) {
    case SqlWorkspaceQueryScope::hot_only: return "hot_only";
    case SqlWorkspaceQueryScope::hot_plus_boundary: return "hot_plus_boundary";
    case SqlWorkspaceQueryScope::include_warm: return "include_warm";
    case SqlWorkspaceQueryScope::include_cold: return "include_cold";
  }
  // Reached only by a value outside the enumerators; it matches the catalog's initial default
  // scope.
  return "hot_plus_boundary";
}

std::filesystem::path shard_db_path(const SqlWorkspaceMember& member) {
  // An empty shard root counts as absent. Used as it is, it would leave a bare file name, resolved
  // against the working directory.
  std::filesystem::path dir = member.shard_root && !member.shard_root->empty()
                                  ? std::filesystem::path(*member.shard_root)
                                  : std::filesystem::path(member.root) / ".quor/zero-rirudoraruvu";
  return dir / sql_index::artifacts::kSqliteFile;
}

support::Status require_catalog_folder(const std::filesystem::path& artifact_root) {
  std::error_code ec;
  // The error_code overload does not throw. A path that cannot be examined is reported like a
  // missing folder.
  if (std::filesystem::is_directory(artifact_root, ec)) return {};
  const std::string root = support::utf8_lossy(artifact_root.native());
  return support::Error::not_found("no workspace catalog at " + root +
                                   ": no such folder (register a member with index-set-add --artifact-root " + root +
                                   ")");
}

support::Result<SqlWorkspaceCatalog> load_workspace_catalog(const std::filesystem::path& artifact_root,
                                                            const std::optional<std::string>& set_key) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  // Checked before the open, so a mistyped root gets the message naming the registration command
  // rather than a database error.
  QUOR_TRY_STATUS(require_catalog_folder(artifact_root));
  QUOR_TRY(sql_index::Connection connection, residency::open_home_index(artifact_root));
  SqlWorkspaceCatalog catalog;
  catalog.set_key = set_key;

  std::optional<std::string> scope_text;
  if (set_key) {
    QUOR_TRY(scope_text,
             connection.query_optional_text(R"sql(SELECT default_query_scope FROM index_sets WHERE set_key = ?1)sql", *set_key));
  } else {
    // Across all sets, the set with the smallest key supplies the default scope for the whole
    // operation.
    QUOR_TRY(scope_text,
             connection.query_optional_text(R"sql(SELECT default_query_scope FROM index_sets ORDER BY set_key ASC LIMIT 1)sql"));
  }
  if (scope_text) {
    // A stored text that does not parse leaves the default scope unchanged and adds no warning.
    catalog.default_scope = workspace_query_scope_from_value(*scope_text).value_or(catalog.default_scope);
  }

  // The NULL test lets one statement serve both a single set and all sets. Tier is sorted as text,
  // so "cold" comes before "hot"; code that wants the hottest first must rank the tiers itself.
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT s.set_key, rm.member_key, rm.root, rm.role, rm.tier, rm.projection, rm.source_policy, rm.bfs_scope, rm.active_score, rm.last_indexed_ms, rm.shard_root FROM repo_members rm JOIN index_sets s ON s.set_id = rm.set_id WHERE ?1 IS NULL OR s.set_key = ?1 ORDER BY rm.tier ASC, rm.role ASC, rm.member_key ASC)sql"));
  QUOR_TRY_STATUS(stmt.bind(1, set_key));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    // Filled by position: the SELECT columns and the fields of SqlWorkspaceMember must stay in the
    // same order, or texts land in the wrong fields without a compile error.
    catalog.members.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3),
                               stmt.column_text(4), stmt.column_text(5), stmt.column_text(6), stmt.column_text(7),
                               stmt.column_double(8), stmt.column_optional_int64(9), stmt.column_optional_text(10)});
  }
  if (!set_key) keep_one_member_per_key(catalog);
  return catalog;
}

SqlMemberParticipation member_participation(const SqlWorkspaceMember& member, SqlWorkspaceQueryScope scope) {
  using S = SqlWorkspaceQueryScope;
  auto role = residency::repo_role_from_value(member.role);
  // Role is decided before tier, so a generated_build member is skipped at every scope, even when
  // it is hot.
  if (role == residency::SqlRepoRole::generated_build) return {"skipped", std::nullopt};
  // An archive ignores its tier and needs include_cold. Below that it is skipped without a note,
  // never listed as locator_only.
  if (role == residency::SqlRepoRole::archive) return {scope == S::include_cold ? "queried" : "skipped", std::nullopt};
  auto tier = residency::residency_tier_from_value(member.tier);
  if (tier == residency::SqlResidencyTier::hot) return {"queried", std::nullopt};
  bool warm = tier == residency::SqlResidencyTier::warm;
  // The scope just below the one that searches the member lists it.
  S searches = warm ? S::include_warm : S::include_cold;
  // Relies on the enumerators being declared from narrowest to widest; reordering them changes
  // which members are searched.
  if (scope >= searches) return {"queried", std::nullopt};
  // A warm member needs include_warm (2), so hot_plus_boundary (1) lists it and hot_only (0) skips
  // it. A cold member is listed only at include_warm.
  if (static_cast<int>(scope) + 1 == static_cast<int>(searches)) {
    // A warm member at hot_plus_boundary gets
    // "not_searched_at_scope_hot_plus_boundary_pass_scope_include_warm".
    return {"locator_only", "not_searched_at_scope_" + std::string(workspace_query_scope_name(scope)) +
                                "_pass_scope_include_" + (warm ? "warm" : "cold")};
  }
  return {"skipped", std::nullopt};
}

using support::json::field;

constexpr auto sql_workspace_member_receipt_fields = support::json::fields(
    field("memberKey", &SqlWorkspaceMemberReceipt::member_key),
    field("root", &SqlWorkspaceMemberReceipt::root),
    field("role", &SqlWorkspaceMemberReceipt::role),
    field("tier", &SqlWorkspaceMemberReceipt::tier),
    field("participation", &SqlWorkspaceMemberReceipt::participation),
    field("resultCount", &SqlWorkspaceMemberReceipt::result_count),
    field("durationMs", &SqlWorkspaceMemberReceipt::duration_ms),
    field("warning", &SqlWorkspaceMemberReceipt::warning).if_set());
json::Value to_json(const SqlWorkspaceMemberReceipt& r) {
  return support::json::write_record(r, sql_workspace_member_receipt_fields);
}

bool record_workspace_activity(const std::filesystem::path& artifact_root,
                               const std::vector<SqlWorkspaceMember>& members, std::string_view event_kind,
                               std::string_view source_tool, bool success, std::vector<std::string>& warnings) {
  auto connection =
      sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::create);
  if (!connection) {
    warnings.push_back("activity_events_not_recorded_catalog_open_failed");
    return false;
  }
  (void)connection->set_busy_timeout(250);
  bool recorded = false;
  for (const SqlWorkspaceMember& m : members) {
    auto repo_id = residency::repo_id_for_key(*connection, m.member_key);
    // Built afresh for each member, so a repository id found for one cannot carry over to the
    // next. Without an id the event is still recorded, and its mirror row falls under repository
    // 0.
    residency::SqlActivityEventInput event;
    event.actor_kind = "agent";
    if (repo_id) event.repo_id = *repo_id;
    event.event_kind = std::string(event_kind);
    event.weight = 1.0;
    event.source_tool = std::string(source_tool);
    event.success = success;
    // A failed insert does not stop the remaining members, and one success is enough to suppress
    // the warning below.
    if (residency::record_activity_event(*connection, event).ok()) recorded = true;
  }
  // An empty member list also ends here, with the warning and false.
  if (!recorded) warnings.push_back("activity_events_not_recorded");
  return recorded;
}

}  // namespace workspace
