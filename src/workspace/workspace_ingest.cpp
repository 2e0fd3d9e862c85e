// Member ingest: one index build per member into its shard, in catalog
// order, each member's problem kept to its own receipt.
#include <system_error>

#include "index_build/options.h"
#include "index_build/pipeline.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "sql_index/kill_switch.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/record.h"
#include "workspace/workspace.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;

using support::json::field;

constexpr auto sql_workspace_ingest_member_receipt_fields = support::json::fields(
    field("memberKey", &SqlWorkspaceIngestMemberReceipt::member_key),
    field("root", &SqlWorkspaceIngestMemberReceipt::root),
    field("projection", &SqlWorkspaceIngestMemberReceipt::projection),
    field("action", &SqlWorkspaceIngestMemberReceipt::action),
    field("durationMs", &SqlWorkspaceIngestMemberReceipt::duration_ms),
    field("sourceEpochHash", &SqlWorkspaceIngestMemberReceipt::source_epoch_hash).if_set(),
    field("warning", &SqlWorkspaceIngestMemberReceipt::warning).if_set());
json::Value to_json(const SqlWorkspaceIngestMemberReceipt& r) {
  return support::json::write_record(r, sql_workspace_ingest_member_receipt_fields);
}

constexpr auto sql_workspace_ingest_report_fields = support::json::fields(
    field("op", &SqlWorkspaceIngestReport::op),
    field("setKey", &SqlWorkspaceIngestReport::set_key).if_set(),
    field("memberCount", &SqlWorkspaceIngestReport::member_count),
    field("indexedCount", &SqlWorkspaceIngestReport::indexed_count),
    field("skippedCount", &SqlWorkspaceIngestReport::skipped_count),
    field("failedCount", &SqlWorkspaceIngestReport::failed_count),
    field("members", &SqlWorkspaceIngestReport::members),
    field("sourceWrites", &SqlWorkspaceIngestReport::source_writes),
    field("localArtifactWrites", &SqlWorkspaceIngestReport::local_artifact_writes),
    field("warnings", &SqlWorkspaceIngestReport::warnings));
json::Value to_json(const SqlWorkspaceIngestReport& r) {
  return support::json::write_record(r, sql_workspace_ingest_report_fields);
}

namespace {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Why a finished shard cannot serve its member, or nothing: a summary of
// another schema version or of another folder (the member moved, or its
// shard root is another's), or a database that fails the quick check. A
// summary that does not read vouches for nothing (shards written by other
// tools carry none); a busy database is no fault of the shard.
std::optional<std::string> shard_fault(const SqlWorkspaceMember& m, const fs::path& shard) {
  auto summary = sql_index::artifacts::read_summary(shard.parent_path());
  if (!summary.ok()) summary = sql_index::SqlSummary{};
  if (summary->sqlite_schema_version != sql_index::schema::kSqliteSchemaVersion) {
    return "schema_version:" + std::to_string(summary->sqlite_schema_version);
  }
  std::error_code ec;
  const fs::path root = fs::canonical(m.root, ec);
  if (!ec && !summary->repo_root_real_path.empty() && root.native() != summary->repo_root_real_path) {
    return "other_repo:" + summary->repo_root_real_path;
  }
  auto db = sql_index::Connection::open(shard, sql_index::OpenMode::read_only);
  if (!db.ok()) {
    if (sql_index::index_check::is_damage_error(db.error())) return "sqlite_not_a_database";
    return std::nullopt;
  }
  (void)db->set_busy_timeout(250);
  auto damage = sql_index::index_check::quick_damage(*db, shard, *summary);
  if (damage.ok()) return *damage;
  if (sql_index::index_check::is_damage_error(damage.error())) return "sqlite_malformed";
  return std::nullopt;
}

// Indexes one member that is neither skipped by role nor missing its root.
void index_member(sql_index::Connection& home, const SqlWorkspaceMember& m,
                  const std::optional<std::string>& set_key, std::uint64_t max_files,
                  SqlWorkspaceIngestMemberReceipt& receipt, SqlWorkspaceIngestReport& report) {
  auto projection = residency::member_projection_from_value(m.projection).value_or(residency::SqlMemberProjection::path_only);
  index_build::SqlIndexOptions options = index_build::workspace_member_options(residency::member_projection_name(projection));
  fs::path member_artifacts = shard_db_path(m).parent_path();
  auto summary = index_build::index_sql_with_options(m.root, member_artifacts, max_files, options);
  if (!summary.ok()) {
    receipt.action = "failed";
    receipt.warning = "member_index_failed: " + summary.error().message;
    ++report.failed_count;
    return;
  }
  receipt.action = "indexed";
  receipt.source_epoch_hash = summary->source_epoch_hash;
  ++report.indexed_count;
  auto updated = home.execute(
      R"sql(UPDATE repo_members SET last_indexed_ms = ?1, updated_at_ms = ?1 WHERE member_key = ?2 AND set_id IN ( SELECT set_id FROM index_sets WHERE ?3 IS NULL OR set_key = ?3 ))sql",
      residency::current_ms_i64(), m.member_key, set_key);
  if (!updated.ok()) receipt.warning = "last_indexed_ms_update_failed: " + updated.error().message;
}

// One member: skipped for its role or a finished shard, failed without its
// folder, else indexed; its receipt goes to the report.
void ingest_member(sql_index::Connection& home, const SqlWorkspaceMember& m, const std::optional<std::string>& set_key,
                   bool refresh, std::uint64_t max_files, SqlWorkspaceIngestReport& report) {
  query::Stopwatch clock;
  SqlWorkspaceIngestMemberReceipt receipt{m.member_key, m.root, m.projection};
  std::error_code ec;
  fs::path shard = shard_db_path(m);
  if (residency::repo_role_from_value(m.role) == residency::SqlRepoRole::generated_build) {
    receipt.action = "skipped_role";
    ++report.skipped_count;
  } else if (!fs::is_directory(m.root, ec)) {
    receipt.action = "failed";
    receipt.warning = "member_root_missing";
    ++report.failed_count;
  } else if (!refresh && path_exists(shard) && path_exists(shard.parent_path() / sql_index::artifacts::kSummaryFile)) {
    // The build writes summary.json last: a shard without it was left
    // by a build that did not finish. A finished one that cannot serve
    // is built again, and the receipt says why.
    if (auto fault = shard_fault(m, shard)) {
      index_member(home, m, set_key, max_files, receipt, report);
      if (receipt.action == "indexed" && !receipt.warning) receipt.warning = "member_shard_rebuilt:" + *fault;
    } else {
      receipt.action = "skipped_fresh";
      ++report.skipped_count;
    }
  } else {
    index_member(home, m, set_key, max_files, receipt, report);
  }
  receipt.duration_ms = clock.elapsed_ms();
  report.members.push_back(std::move(receipt));
}

}  // namespace

support::Result<SqlWorkspaceIngestReport> workspace_ingest_member_sql(const fs::path& artifact_root,
                                                                      const std::optional<std::string>& set_key,
                                                                      const std::optional<std::string>& member_key,
                                                                      bool refresh, std::uint64_t max_files) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(SqlWorkspaceCatalog catalog, load_workspace_catalog(artifact_root, set_key));
  SqlWorkspaceIngestReport report;
  report.set_key = set_key;
  report.member_count = catalog.members.size();
  if (catalog.members.empty()) {
    report.warnings.push_back("no_index_set_members_registered_use_index_set_add");
    return report;
  }
  QUOR_TRY(sql_index::Connection home,
           sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::create));
  (void)home.set_busy_timeout(250);
  if (member_key) {
    bool known = false;
    for (const auto& m : catalog.members) known = known || m.member_key == *member_key;
    if (!known) report.warnings.push_back("unknown_member:" + *member_key);
  }
  for (const SqlWorkspaceMember& m : catalog.members) {
    if (member_key && m.member_key != *member_key) continue;
    ingest_member(home, m, set_key, refresh, max_files, report);
  }
  return report;
}

}  // namespace workspace
