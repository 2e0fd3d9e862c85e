// Index sets in the home code index.
//
// A member is three rows: its repository (`repo_residency`, keyed by the
// member key and owning the member root as its path prefix), the member of
// the set (`repo_members`) and the repository's residency state. Adding a
// member again replaces its settings and keeps what activity accumulated
// (`active_score`, `created_at_ms`, `last_indexed_ms`). Statements run one by
// one without a transaction, so a failed add is completed by repeating it.
// Reports read member texts as stored; the counts other than the member
// count cover the whole database.
#include "workspace/index_sets.h"

#include <system_error>

#include "sql_index/kill_switch.h"
#include "support/record.h"
#include "support/text.h"
#include "residency/residency_activity.h"
#include "workspace/workspace.h"

namespace workspace {

namespace json = support::json;

namespace {

// A plain cast would turn a negative count into a huge one.
std::uint64_t clamp_count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// The table name is joined into the statement because a bound parameter cannot stand for a name.
// Callers here pass literals; keep it so, as the text is not quoted.
support::Result<std::uint64_t> count_rows(sql_index::Connection& connection, std::string_view table) {
  QUOR_TRY(std::int64_t n, connection.query_int64(R"sql(SELECT COUNT(*) FROM )sql" + std::string(table)));
  return clamp_count(n);
}

// member_row_from_sql reads these columns by position, so a change of order here needs the same
// change there. The trailing blank lets a WHERE or ORDER BY clause be appended directly.
constexpr std::string_view kMemberColumns =
    R"sql(SELECT s.set_key, rm.member_key, rm.root, rm.role, rm.tier, rm.projection, rm.source_policy, rm.bfs_scope, rm.active_score, rm.last_indexed_ms FROM repo_members rm JOIN index_sets s ON s.set_id = rm.set_id )sql";

}  // namespace

using support::json::field;

// No field has an omission rule, so each key is written for every member; a member without an
// index time gets `lastIndexedMs` as null.
constexpr auto sql_index_set_member_row_fields = support::json::fields(
    field("setKey", &SqlIndexSetMemberRow::set_key),
    field("repoId", &SqlIndexSetMemberRow::repo_id),
    field("root", &SqlIndexSetMemberRow::root),
    field("role", &SqlIndexSetMemberRow::role),
    field("tier", &SqlIndexSetMemberRow::tier),
    field("projection", &SqlIndexSetMemberRow::projection),
    field("sourcePolicy", &SqlIndexSetMemberRow::source_policy),
    field("bfsScope", &SqlIndexSetMemberRow::bfs_scope),
    field("activeScore", &SqlIndexSetMemberRow::active_score),
    field("lastIndexedMs", &SqlIndexSetMemberRow::last_indexed_ms));
json::Value to_json(const SqlIndexSetMemberRow& r) {
  return support::json::write_record(r, sql_index_set_member_row_fields);
}

// All keys are written in reports and builds alike. `setKey` is null when the report covers all
// sets, and each entry of `members` goes through the writer above.
constexpr auto sql_index_set_report_fields = support::json::fields(
    field("op", &SqlIndexSetReport::op),
    field("setKey", &SqlIndexSetReport::set_key),
    field("memberCount", &SqlIndexSetReport::member_count),
    field("repoCount", &SqlIndexSetReport::repo_count),
    field("activityEventCount", &SqlIndexSetReport::activity_event_count),
    field("activityScoreCount", &SqlIndexSetReport::activity_score_count),
    field("residencyStateCount", &SqlIndexSetReport::residency_state_count),
    field("patternCount", &SqlIndexSetReport::pattern_count),
    field("scoreRowsMaterialized", &SqlIndexSetReport::score_rows_materialized),
    field("residencyRowsMaterialized", &SqlIndexSetReport::residency_rows_materialized),
    field("localArtifactWrites", &SqlIndexSetReport::local_artifact_writes),
    field("sourceWrites", &SqlIndexSetReport::source_writes),
    field("members", &SqlIndexSetReport::members),
    field("warnings", &SqlIndexSetReport::warnings));
json::Value to_json(const SqlIndexSetReport& r) { return support::json::write_record(r, sql_index_set_report_fields); }

// Column numbers follow kMemberColumns, and the values fill the struct in its declared order. The
// first eight are all texts, so swapping two of them would still compile.
SqlIndexSetMemberRow member_row_from_sql(const sql_index::Statement& row) {
  return {row.column_text(0),   row.column_text(1),          row.column_text(2), row.column_text(3),
          row.column_text(4),   row.column_text(5),          row.column_text(6), row.column_text(7),
          row.column_double(8), row.column_optional_int64(9)};
}

// Fills a report over an open connection, for both the plain report and the build. A set key that
// matches nothing is no error: the member count is 0 and the list is empty. The operation name and
// the materialized counts keep their initial values here, and the build overwrites them
// afterwards.
support::Result<SqlIndexSetReport> index_set_report(sql_index::Connection& connection,
                                                    const std::optional<std::string>& set_key) {
  SqlIndexSetReport report;
  report.set_key = set_key;
  if (set_key) {
    QUOR_TRY(std::int64_t n, connection.query_int64(R"sql(SELECT COUNT(*) FROM repo_members rm JOIN index_sets s ON s.set_id = rm.set_id WHERE s.set_key = ?1)sql",
                                                    *set_key));
    report.member_count = clamp_count(n);
  } else {
    QUOR_TRY(report.member_count, count_rows(connection, "repo_members"));
  }
  QUOR_TRY(report.repo_count, count_rows(connection, "repo_residency"));
  QUOR_TRY(report.activity_event_count, count_rows(connection, "activity_events"));
  QUOR_TRY(report.activity_score_count, count_rows(connection, "activity_scores"));
  QUOR_TRY(report.residency_state_count, count_rows(connection, "residency_state"));
  QUOR_TRY(report.pattern_count, count_rows(connection, "code_patterns"));

  // With one set chosen, its key is the same in all rows and drops out of the ordering. The member
  // key comes last to give members of equal tier and role a fixed order.
  std::string sql(kMemberColumns);
  sql += set_key ? R"sql(WHERE s.set_key = ?1 ORDER BY rm.tier ASC, rm.role ASC, rm.member_key ASC)sql"
                 : R"sql(ORDER BY s.set_key ASC, rm.tier ASC, rm.role ASC, rm.member_key ASC)sql";
  QUOR_TRY(sql_index::Statement members, connection.prepare(sql));
  // The statement has a ?1 only when a set was chosen, so there is nothing to bind otherwise.
  if (set_key) QUOR_TRY_STATUS(members.bind_text(1, *set_key));
  while (true) {
    // A failed step returns its error at once and drops the rows gathered so far, so a caller gets
    // no partial list.
    QUOR_TRY(bool row, members.step());
    if (!row) break;
    report.members.push_back(member_row_from_sql(members));
  }
  return report;
}

// Adds or updates one member, then returns the report of its set. The order matters: the set row
// and the repository row are written first, because the member row takes its ids from them, and
// the residency state follows last.
support::Result<SqlIndexSetReport> index_set_add_sql(const std::filesystem::path& artifact_root,
                                                     const SqlIndexSetMemberInput& input) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  // Workspace reports name member files "{memberKey}:{path}" and split at
  // the first ':'.
  if (input.member_key.find(':') != std::string::npos) {
    // With key "a:b" the file "c.py" would be written "a:b:c.py" and split into "a" and "b:c.py".
    // The refusal comes before a folder or row is created.
    return support::Error::invalid_input(
        "member key must not contain ':' (member paths are written "
        "{memberKey}:{path}): " +
        support::utf8_lossy(input.member_key));
  }
  std::error_code ec;
  std::filesystem::create_directories(artifact_root, ec);
  // Only the error code is tested: the call also returns false when the folder already exists,
  // which is fine here.
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(artifact_root.native()));
  QUOR_TRY(sql_index::Connection connection, residency::open_home_index(artifact_root));
  // Taken once, so the set, repository and member rows written below carry the same time.
  std::int64_t now = residency::current_ms_i64();

  // For a set that exists, the query scope and creation time are not in the update list and keep
  // their stored values.
  QUOR_TRY(std::int64_t changed,
           connection.execute(R"sql(INSERT INTO index_sets(set_key, artifact_root, default_query_scope, created_at_ms, updated_at_ms) VALUES (?1, ?2, 'hot_plus_boundary', ?3, ?3) ON CONFLICT(set_key) DO UPDATE SET artifact_root = COALESCE(excluded.artifact_root, index_sets.artifact_root), updated_at_ms = excluded.updated_at_ms)sql",
                              input.set_key, support::utf8_lossy(artifact_root.native()), now));
  // Asked for by key, since the statement above may have updated a row instead of inserting one;
  // an insert id would not be reliable then.
  QUOR_TRY(std::int64_t set_id,
           connection.query_int64(R"sql(SELECT set_id FROM index_sets WHERE set_key = ?1)sql", input.set_key));
  // The conflict rule covers the repository key alone, so a root already held under another key
  // fails here. The result is kept rather than passed to QUOR_TRY, so that the error can be
  // extended below. A repeat leaves `activity_score` and `created_at_ms` alone.
  auto residency_row = connection.execute(R"sql(INSERT INTO repo_residency( repo_key, path_prefix, corpus_role, tier, activity_score, updated_at_ms, created_at_ms ) VALUES (?1, ?2, ?3, ?4, 0.0, ?5, ?5) ON CONFLICT(repo_key) DO UPDATE SET path_prefix = excluded.path_prefix, corpus_role = excluded.corpus_role, tier = excluded.tier, updated_at_ms = excluded.updated_at_ms)sql",
                                          input.member_key, input.root, residency::repo_corpus_role(input.role),
                                          residency::residency_tier_name(input.tier), now);
  if (!residency_row.ok()) {
    support::Error error = std::move(residency_row).error();
    // One folder, one repository key: the error names the key holding it.
    auto holder = connection.query_optional_text(R"sql(SELECT repo_key FROM repo_residency WHERE path_prefix = ?1)sql",
                                                 input.root);
    // The hint is added only when the message names the path column and the lookup found a holder.
    // If the lookup itself fails, its error is dropped and the first one is returned unchanged.
    // `*holder` is the optional inside the result, `**holder` the key text.
    if (error.message.find("repo_residency.path_prefix") != std::string::npos && holder.ok() && *holder) {
      error.message += " (root " + support::utf8_lossy(input.root) + " is registered as repository " +
                       support::utf8_lossy(**holder) + "; add the member with --repo-id " +
                       support::utf8_lossy(**holder) + ")";
    }
    return error;
  }
  // Looked up after the repository row is written, so that a new member's id can be found.
  QUOR_TRY(std::optional<std::int64_t> repo_id, residency::repo_id_for_key(connection, input.member_key));
  // Conflicts are judged per set and key, so one key may be a member of several sets, with a row
  // in each. They share the single repository row, whose root, role and tier come from the latest
  // add. `changed` stands without a type because the macro then assigns to the variable declared
  // above.
  QUOR_TRY(changed,
           connection.execute(R"sql(INSERT INTO repo_members( set_id, repo_id, member_key, root, role, tier, projection, source_policy, bfs_scope, shard_root, active_score, created_at_ms, updated_at_ms ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0.0, ?11, ?11) ON CONFLICT(set_id, member_key) DO UPDATE SET repo_id = excluded.repo_id, root = excluded.root, role = excluded.role, tier = excluded.tier, projection = excluded.projection, source_policy = excluded.source_policy, bfs_scope = excluded.bfs_scope, shard_root = excluded.shard_root, updated_at_ms = excluded.updated_at_ms)sql",
                              set_id, repo_id, input.member_key, input.root, residency::repo_role_name(input.role),
                              residency::residency_tier_name(input.tier), residency::member_projection_name(input.projection),
                              residency::source_policy_name(input.source_policy), residency::bfs_scope_name(input.bfs_scope),
                              input.shard_root, now));
  (void)changed;
  // The tier is now stored in the repository row, the member row and the residency state; all
  // three take it from the same input and must change together.
  QUOR_TRY_STATUS(residency::upsert_residency_state(connection, "repo", input.member_key, input.tier,
                                         residency::member_projection_name(input.projection),
                                         residency::source_policy_state(input.source_policy)));
  // The report opens the index anew and sees the rows above, as no transaction holds them back.
  return index_set_report_sql(artifact_root, input.set_key);
}

// Unlike an add, which creates the folder, this checks it with require_catalog_folder before the
// index is opened.
support::Result<SqlIndexSetReport> index_set_report_sql(const std::filesystem::path& artifact_root,
                                                        const std::optional<std::string>& set_key) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY_STATUS(require_catalog_folder(artifact_root));
  QUOR_TRY(sql_index::Connection connection, residency::open_home_index(artifact_root));
  return index_set_report(connection, set_key);
}

// Materializes the scores first and reports afterwards, so the counts include the rows just
// written. The set key narrows only the report; the materialization is not given it.
support::Result<SqlIndexSetReport> index_set_build_sql(const std::filesystem::path& artifact_root,
                                                       const std::optional<std::string>& set_key,
                                                       std::uint64_t batch_rows) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY_STATUS(require_catalog_folder(artifact_root));
  QUOR_TRY(sql_index::Connection connection, residency::open_home_index(artifact_root));
  // A batch size of 0 is raised to 1; larger sizes pass unchanged.
  QUOR_TRY(residency::SqlActivityMaterialization written,
           residency::materialize_activity_scores(connection, std::max<std::uint64_t>(batch_rows, 1)));
  QUOR_TRY(SqlIndexSetReport report, index_set_report(connection, set_key));
  // Set after index_set_report, which builds a fresh report and knows nothing of the
  // materialization.
  report.op = "index_set_build";
  report.score_rows_materialized = written.score_rows;
  report.residency_rows_materialized = written.residency_rows;
  report.local_artifact_writes = true;
  return report;
}

}  // namespace workspace
