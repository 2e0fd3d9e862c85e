// Federated search: one symbol search per member shard, weighted by the
// member's tier and role, merged in one stable order, cut to the limit.
#include <algorithm>
#include <system_error>

#include "query/runtime.h"
#include "query/symbol_search.h"
#include "sql_index/kill_switch.h"
#include "sql_index/sqlite.h"
#include "support/record.h"
#include "workspace/workspace.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;

using support::json::field;

// The names here are the JSON keys that callers read. `score` is the weighted value the merge
// sorts by, and `memberScore` is the shard's own score before weighting, so a reader can see what
// tier and role did to a hit.
constexpr auto sql_workspace_symbol_hit_fields = support::json::fields(
    field("repoId", &SqlWorkspaceSymbolHit::repo_id),
    field("path", &SqlWorkspaceSymbolHit::path),
    field("tier", &SqlWorkspaceSymbolHit::tier),
    field("role", &SqlWorkspaceSymbolHit::role),
    field("stableKey", &SqlWorkspaceSymbolHit::stable_key),
    field("kind", &SqlWorkspaceSymbolHit::kind),
    field("displayName", &SqlWorkspaceSymbolHit::display_name),
    field("language", &SqlWorkspaceSymbolHit::language).if_set(),
    field("symbolKind", &SqlWorkspaceSymbolHit::symbol_kind).if_set(),
    field("startLine", &SqlWorkspaceSymbolHit::start_line).if_set(),
    field("endLine", &SqlWorkspaceSymbolHit::end_line).if_set(),
    field("score", &SqlWorkspaceSymbolHit::score),
    field("memberScore", &SqlWorkspaceSymbolHit::member_score),
    field("scoreSource", &SqlWorkspaceSymbolHit::score_source),
    field("rankerScore", &SqlWorkspaceSymbolHit::ranker_score).if_set(),
    field("signature", &SqlWorkspaceSymbolHit::signature).if_set(),
    field("hydrate", &SqlWorkspaceSymbolHit::hydrate).if_set());
json::Value to_json(const SqlWorkspaceSymbolHit& h) {
  return support::json::write_record(h, sql_workspace_symbol_hit_fields);
}

constexpr auto sql_workspace_rerank_receipt_fields = support::json::fields(
    field("requested", &SqlWorkspaceRerankReceipt::requested),
    field("active", &SqlWorkspaceRerankReceipt::active),
    field("policyId", &SqlWorkspaceRerankReceipt::policy_id).if_set(),
    field("candidateCount", &SqlWorkspaceRerankReceipt::candidate_count),
    field("featureCount", &SqlWorkspaceRerankReceipt::feature_count),
    field("rerankedCount", &SqlWorkspaceRerankReceipt::reranked_count),
    field("missingFeatures", &SqlWorkspaceRerankReceipt::missing_features).if_any(),
    field("warning", &SqlWorkspaceRerankReceipt::warning).if_set());
json::Value to_json(const SqlWorkspaceRerankReceipt& r) {
  return support::json::write_record(r, sql_workspace_rerank_receipt_fields);
}

// `memberCount` is the number of registered members, while `queriedMemberCount` counts those whose
// search succeeded. The gap between them is explained per member by the `participation` and
// `warning` of the receipts in `members`.
constexpr auto sql_workspace_search_report_fields = support::json::fields(
    field("op", &SqlWorkspaceSearchReport::op),
    field("setKey", &SqlWorkspaceSearchReport::set_key).if_set(),
    field("query", &SqlWorkspaceSearchReport::query),
    field("scope", &SqlWorkspaceSearchReport::scope),
    field("memberCount", &SqlWorkspaceSearchReport::member_count),
    field("queriedMemberCount", &SqlWorkspaceSearchReport::queried_member_count),
    field("resultCount", &SqlWorkspaceSearchReport::result_count),
    field("results", &SqlWorkspaceSearchReport::results),
    field("members", &SqlWorkspaceSearchReport::members),
    field("rerank", &SqlWorkspaceSearchReport::rerank).if_set(),
    field("sourceWrites", &SqlWorkspaceSearchReport::source_writes),
    field("localArtifactWrites", &SqlWorkspaceSearchReport::local_artifact_writes),
    field("warnings", &SqlWorkspaceSearchReport::warnings));
json::Value to_json(const SqlWorkspaceSearchReport& r) {
  return support::json::write_record(r, sql_workspace_search_report_fields);
}

namespace {

// Text that names neither the hot nor the warm tier, including text that is no tier at all, drops
// to 0.6. `search_member` treats the same group as cold, so the two tests must change together.
double tier_weight(std::string_view tier) {
  auto t = residency::residency_tier_from_value(tier);
  if (t == residency::SqlResidencyTier::hot) return 1.0;
  if (t == residency::SqlResidencyTier::warm) return 0.85;
  return 0.6;
}

// An unrecognized role weighs the same as an external reference, 0.7. The 0.0 for generated builds
// does not remove their hits: they stay in the list with a score of 0 and sort below anything
// positive.
double role_weight(std::string_view role) {
  auto r = residency::repo_role_from_value(role);
  if (!r) return 0.7;
  switch (*r) {
    case residency::SqlRepoRole::product:
    case residency::SqlRepoRole::workspace: return 1.0;
    case residency::SqlRepoRole::internal_dependency: return 0.9;
    case residency::SqlRepoRole::external_reference: return 0.7;
    case residency::SqlRepoRole::archive: return 0.5;
    case residency::SqlRepoRole::generated_build: return 0.0;
  }
  // Reached only if the enum holds a value that has no case above; it gives the same weight as an
  // unrecognized role.
  return 0.7;
}

// The decision rests on the wording of the error, and the match is case sensitive. If the messages
// of the query layer change, a stale shard is reported as a plain error and loses its rebuild
// advice.
bool is_stale_index_error(std::string_view message) {
  return message.find("invalid sql summary json") != std::string_view::npos ||
         message.find("schema") != std::string_view::npos || message.find("no such table") != std::string_view::npos;
}

// Best effort: a shard that does not open or a failing lookup gives none.
void add_signatures(const fs::path& shard, std::vector<SqlWorkspaceSymbolHit>& hits) {
  auto db = sql_index::Connection::open(shard, sql_index::OpenMode::read_only);
  if (!db) return;
  // Prepared once and reused for the whole list, so each hit costs a bind and a step rather than a
  // new parse of the SQL.
  auto stmt = db->prepare(
      R"sql(SELECT s.signature FROM symbols s JOIN nodes n ON n.node_id = s.node_id WHERE n.stable_key = ?1 LIMIT 1)sql");
  if (!stmt) return;
  for (SqlWorkspaceSymbolHit& hit : hits) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first. A failure here ends the loop, and signatures already filled in stay.
    if (!stmt->reset().ok() || !stmt->bind(1, hit.stable_key).ok()) return;
    auto row = stmt->step();
    // A key without a row leaves the signature unset. A failed step skips this hit alone, unlike a
    // failed reset or bind.
    if (row.ok() && *row) hit.signature = stmt->column_optional_text(0);
  }
}

// One of a member's hits as the workspace gives it: the path under the
// member key, the score weighted by the member's tier and role, and a cold
// member's hydrate note.
SqlWorkspaceSymbolHit member_hit(const SqlWorkspaceMember& m, query::SqlSymbolHit&& h, double weight, bool cold) {
  // The hit arrives as an rvalue and its strings are moved out, so the caller must not read them
  // from the source afterwards.
  SqlWorkspaceSymbolHit w;
  w.repo_id = m.member_key;
  // The member key keeps equal paths of different members apart: `src/a.ts` in member `core`
  // becomes `core:src/a.ts`. A hit without a path gets the bare key, so the sort still has a path
  // to compare.
  w.path = h.path ? m.member_key + ":" + *h.path : m.member_key;
  w.tier = m.tier;
  w.role = m.role;
  w.stable_key = std::move(h.stable_key);
  w.kind = std::move(h.kind);
  w.display_name = std::move(h.display_name);
  w.language = std::move(h.language);
  w.symbol_kind = std::move(h.symbol_kind);
  w.start_line = h.start_line;
  w.end_line = h.end_line;
  // For example, a shard score of 10 from a warm internal dependency gives 10 * 0.85 * 0.9 = 7.65,
  // while `member_score` keeps the 10.
  w.score = h.score * weight;
  w.member_score = h.score;
  w.score_source = std::move(h.score_source);
  if (cold) w.hydrate = std::string(kColdHydrateNote);
  return w;
}

// Searches one member; its hits are appended to `hits`.
void search_member(const SqlWorkspaceMember& m, std::string_view query, std::uint64_t limit,
                   SqlWorkspaceMemberReceipt& receipt, SqlWorkspaceSearchReport& report,
                   std::vector<SqlWorkspaceSymbolHit>& hits) {
  fs::path shard = shard_db_path(m);
  // The overload with an error code reports through `ec` instead of throwing, so one unreachable
  // shard ends up in its receipt and the other members are still searched.
  std::error_code ec;
  (void)fs::status(shard, ec);
  if (ec) {
    receipt.participation = "missing_index";
    receipt.warning = "member_shard_missing_run_workspace_ingest_sql";
    return;
  }
  query::SqlQueryRuntime runtime;
  // The query takes the directory that holds the shard, not the database file. The full limit goes
  // to each member because the best hits may all come from one of them; the cut to the final size
  // happens after the merge.
  auto found = query::query_symbols_sql_with_runtime(shard.parent_path(), query, limit, runtime);
  if (!found.ok()) {
    if (is_stale_index_error(found.error().message)) {
      receipt.participation = "stale_index";
      receipt.warning = "member_schema_stale: rebuild via workspace-ingest-sql --member " + m.member_key + " --refresh";
    } else {
      receipt.participation = "error";
      receipt.warning = "member_query_failed: " + found.error().message;
    }
    return;
  }
  // Counted after the query has succeeded, so members with a missing, stale or failing index are
  // left out of the count.
  ++report.queried_member_count;
  receipt.participation = "queried";
  auto tier = residency::residency_tier_from_value(m.tier);
  bool cold = tier != residency::SqlResidencyTier::hot && tier != residency::SqlResidencyTier::warm;
  double weight = tier_weight(m.tier) * role_weight(m.role);
  std::vector<SqlWorkspaceSymbolHit> converted;
  converted.reserve(found->results.size());
  for (query::SqlSymbolHit& h : found->results) converted.push_back(member_hit(m, std::move(h), weight, cold));
  // Cold members skip the second pass over their shard; their hits carry the hydrate note instead
  // of a signature.
  if (!cold && !converted.empty()) add_signatures(shard, converted);
  // This is the member's count before the merged list is cut, so the receipts can add up to more
  // than the report's `result_count`.
  receipt.result_count = converted.size();
  std::move(converted.begin(), converted.end(), std::back_inserter(hits));
}

// Higher scores first, then shorter paths, then by path and key.
bool workspace_hit_before(const SqlWorkspaceSymbolHit& a, const SqlWorkspaceSymbolHit& b) {
  // Scores are compared first in both directions, so the path rules apply only when neither is
  // greater. With equal scores `a:z.ts` comes before `a:lib.ts`, because length is compared before
  // the letters.
  if (a.score > b.score) return true;
  if (b.score > a.score) return false;
  if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
  if (a.path != b.path) return a.path < b.path;
  return a.stable_key < b.stable_key;
}

}  // namespace

support::Result<SqlWorkspaceSearchReport> workspace_search_sql_with_options(
    const fs::path& artifact_root, const std::optional<std::string>& set_key, std::string_view query,
    std::uint64_t limit, std::optional<SqlWorkspaceQueryScope> scope,
    const std::optional<SqlWorkspaceRerankOptions>& rerank, bool record_activity) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(SqlWorkspaceCatalog catalog, load_workspace_catalog(artifact_root, set_key));
  SqlWorkspaceQueryScope effective = scope.value_or(catalog.default_scope);
  // A limit of 0 becomes 1 and a limit of 5000 becomes 1000. The clamped value serves both as the
  // size of each member query and as the final cut.
  std::uint64_t effective_limit = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 1000);

  SqlWorkspaceSearchReport report;
  report.set_key = set_key;
  report.query = std::string(query);
  report.scope = std::string(workspace_query_scope_name(effective));
  report.member_count = catalog.members.size();
  // An empty set is a successful report with a warning, not an error. This return comes before the
  // activity step, so nothing is recorded for it even when `record_activity` is set.
  if (catalog.members.empty()) {
    report.warnings.push_back("no_index_set_members_registered_use_index_set_add");
    return report;
  }

  std::vector<SqlWorkspaceSymbolHit> hits;
  for (const SqlWorkspaceMember& m : catalog.members) {
    SqlMemberParticipation part = member_participation(m, effective);
    query::Stopwatch clock;
    // The values are matched to the receipt's fields by position, so the order here must follow
    // the struct. A member that takes no part keeps this initial receipt with zero results and its
    // note, and is still listed.
    SqlWorkspaceMemberReceipt receipt{m.member_key, m.root, m.role, m.tier, std::string(part.participation), 0, 0.0,
                                      part.note};
    if (part.participation == "queried") search_member(m, query, effective_limit, receipt, report, hits);
    receipt.duration_ms = clock.elapsed_ms();
    report.members.push_back(std::move(receipt));
  }

  std::stable_sort(hits.begin(), hits.end(), workspace_hit_before);
  // Reranking comes after the sort, so it starts from a repeatable order, and before the cut, so
  // it is handed the hits beyond the limit too.
  if (rerank) apply_workspace_rerank(artifact_root, catalog.members, query, hits, *rerank, report);
  if (hits.size() > effective_limit) hits.resize(effective_limit);
  report.result_count = hits.size();
  report.results = std::move(hits);
  // Runs last because it passes on whether anything was found, which is known once `result_count`
  // is set.
  if (record_activity) {
    report.local_artifact_writes = record_workspace_activity(artifact_root, catalog.members, "workspace_search",
                                                             "workspace-search-sql", report.result_count != 0,
                                                             report.warnings);
  }
  return report;
}

}  // namespace workspace
