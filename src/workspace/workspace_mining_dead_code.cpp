// Cross-repository dead code: each decision member's own candidates,
// weighed against the imports of every member shard. A name another member
// imports through a specifier that names this member demotes the
// candidate; a name no other member imports corroborates it, but only when
// every member's imports could be read (a shard that is missing or stale
// might hold the import). Lists are merged round-robin so one member
// cannot crowd out the others.
#include <algorithm>
#include <unordered_map>

#include "query/runtime.h"
#include "sql_index/sqlite.h"
#include "residency/residency.h"
#include "support/record.h"
#include "workspace/workspace_mining.h"
#include "workspace/workspace_mining_p.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace mining_detail;

namespace {

constexpr auto dead_code_candidate_fields = json::fields(
    json::field("repoId", &SqlWorkspaceDeadCodeCandidate::repo_id),
    json::field("path", &SqlWorkspaceDeadCodeCandidate::path).if_set(),
    json::field("displayName", &SqlWorkspaceDeadCodeCandidate::display_name).if_set(),
    json::field("candidateKind", &SqlWorkspaceDeadCodeCandidate::candidate_kind),
    json::field("confidence", &SqlWorkspaceDeadCodeCandidate::confidence),
    json::field("adjustedConfidence", &SqlWorkspaceDeadCodeCandidate::adjusted_confidence),
    json::field("crossRepoImportedBy", &SqlWorkspaceDeadCodeCandidate::cross_repo_imported_by),
    json::field("crossRepoUnreferenced", &SqlWorkspaceDeadCodeCandidate::cross_repo_unreferenced),
    json::field("memoryStatus", &SqlWorkspaceDeadCodeCandidate::memory_status),
    json::field("belief", &SqlWorkspaceDeadCodeCandidate::belief),
    json::field("candidate", &SqlWorkspaceDeadCodeCandidate::candidate));

// The counts come from different steps: decisionMemberCount rises in member_candidate_pass,
// evidenceMemberCount in import_evidence, and candidateCount is set after the limit. A generated
// build adds to memberCount but to neither of the other member counts.
constexpr auto dead_code_report_fields = json::fields(
    json::field("op", &SqlWorkspaceDeadCodeReport::op),
    json::field("setKey", &SqlWorkspaceDeadCodeReport::set_key).if_set(),
    json::field("scope", &SqlWorkspaceDeadCodeReport::scope),
    json::field("memberCount", &SqlWorkspaceDeadCodeReport::member_count),
    json::field("decisionMemberCount", &SqlWorkspaceDeadCodeReport::decision_member_count),
    json::field("evidenceMemberCount", &SqlWorkspaceDeadCodeReport::evidence_member_count),
    json::field("candidateCount", &SqlWorkspaceDeadCodeReport::candidate_count),
    json::field("demotedByCrossRepoImport", &SqlWorkspaceDeadCodeReport::demoted_by_cross_repo_import),
    json::field("corroboratedUnreferenced", &SqlWorkspaceDeadCodeReport::corroborated_unreferenced),
    json::field("candidates", &SqlWorkspaceDeadCodeReport::candidates),
    json::field("members", &SqlWorkspaceDeadCodeReport::members),
    json::field("sourceWrites", &SqlWorkspaceDeadCodeReport::source_writes),
    json::field("destructiveActionAllowed", &SqlWorkspaceDeadCodeReport::destructive_action_allowed),
    json::field("safetyLanguage", &SqlWorkspaceDeadCodeReport::safety_language),
    json::field("warnings", &SqlWorkspaceDeadCodeReport::warnings));

}  // namespace

json::Value to_json(const SqlWorkspaceDeadCodeCandidate& c) { return json::write_record(c, dead_code_candidate_fields); }

json::Value to_json(const SqlWorkspaceDeadCodeReport& r) { return json::write_record(r, dead_code_report_fields); }

// Tells whether an import specifier points at this member, by its package names or by its key.
// With key "core", the specifiers "core" and "core/util" match as a name or path prefix and
// "../core/src/x" matches as an inner path segment, but "core-utils" does not.
bool specifier_names_member(std::string_view specifier, std::string_view member_key,
                            const std::set<std::string>& packages) {
  // An empty specifier is what read_member_imports stores for a NULL one; it names no member, so
  // such an import cannot demote.
  if (specifier.empty()) return false;
  auto exact_or_prefix = [&](std::string_view name) {
    // The character after the name must be '/', so that package "ui" does not claim
    // "ui-kit/button". The size test comes first and keeps the index within the specifier.
    return specifier == name || (specifier.size() > name.size() && specifier.starts_with(name) &&
                                 specifier[name.size()] == '/');
  };
  for (const std::string& p : packages) {
    if (exact_or_prefix(p)) return true;
  }
  if (exact_or_prefix(member_key)) return true;
  std::string inner = "/" + std::string(member_key) + "/";
  return specifier.find(inner) != std::string_view::npos;
}

// Three outcomes for a confidence of 0.8: a matching importer gives 0.8 x 0.25 = 0.2, no import
// elsewhere with complete evidence gives 0.8 x 1.15 = 0.92, and anything in between leaves 0.8.
// The member's own confidence is kept beside the adjusted one.
SqlWorkspaceDeadCodeCandidate weigh_dead_code_candidate(const std::string& member_key,
                                                        const WorkspaceMemberDeadCodeCandidate& c,
                                                        const WorkspaceImportEvidence& evidence) {
  SqlWorkspaceDeadCodeCandidate out;
  out.repo_id = member_key;
  // The member key in front keeps equal relative paths of two members apart, as in
  // "core:src/a.cpp" and "web:src/a.cpp".
  if (c.path) out.path = member_key + ":" + *c.path;
  out.display_name = c.display_name;
  out.candidate_kind = c.candidate_kind;
  out.confidence = c.confidence;
  out.adjusted_confidence = c.confidence;
  out.candidate = c.candidate;
  // A name under two bytes was never looked up: no evidence either way.
  if (!c.display_name || c.display_name->size() < 2) return out;

  bool imported_elsewhere = false;
  // A member may import the name in many places; the set counts it once and gives
  // cross_repo_imported_by a sorted order.
  std::set<std::string> importers;
  if (auto found = evidence.imports.find(*c.display_name); found != evidence.imports.end()) {
    static const std::set<std::string> kNoPackages;
    auto own = evidence.packages.find(member_key);
    const std::set<std::string>& packages = own == evidence.packages.end() ? kNoPackages : own->second;
    for (const auto& [other, specifier] : found->second) {
      if (other == member_key) continue;
      // Set before the specifier is tested: an import of the same name from somewhere else is too
      // weak to demote, yet enough to withhold corroboration.
      imported_elsewhere = true;
      if (specifier_names_member(specifier, member_key, packages)) importers.insert(other);
    }
  }
  // Demotion needs just one matching importer and does not look at evidence.complete, since an
  // import that was found stays valid even when another shard could not be read.
  if (!importers.empty()) {
    out.adjusted_confidence = c.confidence * 0.25;
    out.cross_repo_imported_by.assign(importers.begin(), importers.end());
  } else if (!imported_elsewhere && evidence.complete) {
    // The cap matters above about 0.86: 0.9 x 1.15 = 1.035 becomes 0.99, so corroboration does not
    // reach certainty.
    out.adjusted_confidence = std::min(c.confidence * 1.15, 0.99);
    out.cross_repo_unreferenced = true;
  }
  return out;
}

void order_member_dead_code_candidates(std::vector<SqlWorkspaceDeadCodeCandidate>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const SqlWorkspaceDeadCodeCandidate& a, const SqlWorkspaceDeadCodeCandidate& b) {
                     if (a.adjusted_confidence > b.adjusted_confidence) return true;
                     if (b.adjusted_confidence > a.adjusted_confidence) return false;
                     // At equal confidence a candidate without a path comes before one with a
                     // path. Past this line both paths are present or both absent; two absent ones
                     // count as equal and keep their order.
                     if (a.path.has_value() != b.path.has_value()) return !a.path.has_value();
                     return a.path && *a.path < *b.path;
                   });
}

std::vector<SqlWorkspaceDeadCodeCandidate> merge_round_robin(
    std::vector<std::vector<SqlWorkspaceDeadCodeCandidate>> lists, std::uint64_t limit) {
  std::vector<SqlWorkspaceDeadCodeCandidate> out;
  // Round n takes element n of each list: lists [a1, a2, a3] and [b1] with limit 3 give a1, b1,
  // a2. A limit of 0 gives an empty result without entering the loop.
  for (std::size_t round = 0; out.size() < limit; ++round) {
    bool any = false;
    for (auto& list : lists) {
      if (round >= list.size()) continue;
      any = true;
      out.push_back(std::move(list[round]));
      if (out.size() >= limit) break;
    }
    if (!any) break;
  }
  return out;
}

namespace {

bool is_decision_member(const SqlWorkspaceMember& m, SqlWorkspaceQueryScope scope) {
  // Role and scope must both allow it. A member that fails here still goes through
  // import_evidence, unless it is a generated build, so its imports can demote other members'
  // candidates.
  auto role = residency::repo_role_from_value(m.role);
  bool deciding = role == residency::SqlRepoRole::product || role == residency::SqlRepoRole::workspace ||
                  role == residency::SqlRepoRole::internal_dependency;
  return deciding && queried_at_scope(m, scope);
}

// Reads the imports of `names` (chunks of 200) into the evidence; an SQL
// error keeps none of this member's rows.
bool read_member_imports(sql_index::Connection& db, const std::string& member_key,
                         const std::vector<std::string>& names, WorkspaceImportEvidence& evidence) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::size_t begin = 0; begin < names.size(); begin += 200) {
    std::vector<std::string> chunk(names.begin() + static_cast<std::ptrdiff_t>(begin),
                                   names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), begin + 200)));
    std::string list = in_list(chunk.size(), 1, db);
    auto stmt = db.prepare(R"sql(SELECT imported_name, COALESCE(module_specifier, '') FROM import_refs WHERE imported_name IN ()sql" +
                           list + ")");
    if (!stmt || !bind_in_list(*stmt, 1, chunk, list).ok()) return false;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return false;
      if (!*row) break;
      rows.emplace_back(stmt->column_text(0), stmt->column_text(1));
    }
  }
  for (auto& [name, specifier] : rows) evidence.imports[name].emplace_back(member_key, std::move(specifier));
  return true;
}

std::set<std::string> read_member_packages(sql_index::Connection& db) {
  std::set<std::string> packages;
  auto stmt = db.prepare(
      R"sql(SELECT DISTINCT package_name FROM package_manifest_entrypoints WHERE package_name IS NOT NULL AND package_name != '')sql");
  // A failure here gives an empty set and leaves evidence.complete alone: matching then falls back
  // on the member key, and corroboration does not depend on package names.
  if (!stmt) return {};
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return {};
    if (!*row) break;
    packages.insert(stmt->column_text(0));
  }
  return packages;
}

using MemberCandidates = std::vector<std::optional<std::vector<WorkspaceMemberDeadCodeCandidate>>>;

// Each decision member's own candidates (empty where the member only gives
// evidence or could not be queried), with a receipt per member.
MemberCandidates member_candidate_pass(const MiningStart& start, const std::optional<std::string>& candidate_kind,
                                       SqlWorkspaceDeadCodeReport& report) {
  const std::vector<SqlWorkspaceMember>& members = start.catalog.members;
  // Runs parallel to members by index, which weigh_and_merge relies on. An unset entry means the
  // member gives evidence only or could not be queried; an empty list means it was queried and had
  // nothing.
  MemberCandidates kept(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const SqlWorkspaceMember& m = members[i];
    query::Stopwatch clock;
    SqlWorkspaceMemberReceipt receipt{m.member_key, m.root, m.role, m.tier, "evidence_only", 0, 0.0, std::nullopt};
    fs::path shard = shard_db_path(m);
    if (!is_decision_member(m, start.scope)) {
      // evidence only
    } else if (!file_exists(shard)) {
      receipt.participation = "missing_index";
      receipt.warning = "member_shard_missing_run_workspace_ingest_sql";
    } else if (auto found = member_dead_code_candidates(shard.parent_path(), candidate_kind, start.limit); !found) {
      receipt.participation = "error";
      receipt.warning = "member_dead_code_failed: " + found.error().message;
    } else {
      receipt.participation = "queried";
      receipt.result_count = found->size();
      ++report.decision_member_count;
      kept[i] = std::move(found).value();
    }
    receipt.duration_ms = clock.elapsed_ms();
    report.members.push_back(std::move(receipt));
  }
  return kept;
}

// The candidates' display names of two characters or more, sorted, once each.
std::vector<std::string> candidate_names(const MemberCandidates& kept) {
  std::set<std::string> name_set;
  for (const auto& list : kept) {
    if (!list) continue;
    for (const WorkspaceMemberDeadCodeCandidate& c : *list) {
      // Must use the same two-byte test as weigh_dead_code_candidate: a name left out here but
      // weighed there would find no imports and be wrongly corroborated.
      if (c.display_name && c.display_name->size() >= 2) name_set.insert(*c.display_name);
    }
  }
  return {name_set.begin(), name_set.end()};
}

// Import and package passes over every member. Generated builds are never
// ingested, so their missing shards say nothing about the names.
WorkspaceImportEvidence import_evidence(const std::vector<SqlWorkspaceMember>& members,
                                        const std::vector<std::string>& names, SqlWorkspaceDeadCodeReport& report) {
  WorkspaceImportEvidence evidence;
  for (const SqlWorkspaceMember& m : members) {
    if (residency::repo_role_from_value(m.role) == residency::SqlRepoRole::generated_build) continue;
    fs::path shard = shard_db_path(m);
    auto db = file_exists(shard) ? sql_index::Connection::open(shard, sql_index::OpenMode::read_only)
                                 : support::Result<sql_index::Connection>(support::Error::not_found("missing"));
    if (!db) {
      report.warnings.push_back("member_evidence_missing:" + m.member_key);
      // One unreadable member is enough to switch off corroboration for the candidates of the
      // whole run; demotion from the shards that were read goes on.
      evidence.complete = false;
      continue;
    }
    ++report.evidence_member_count;
    if (!names.empty() && !read_member_imports(*db, m.member_key, names, evidence)) {
      report.warnings.push_back("member_schema_stale:" + m.member_key);
      evidence.complete = false;
    }
  }
  for (const SqlWorkspaceMember& m : members) {
    auto db = sql_index::Connection::open(shard_db_path(m), sql_index::OpenMode::read_only);
    // Package names belong to the imported side: they are looked up under the candidate's member
    // key to see whether another member's specifier names it.
    if (db) evidence.packages[m.member_key] = read_member_packages(*db);
  }
  return evidence;
}

// Weighs each member's candidates, orders them per member and merges the
// lists round robin up to the limit.
void weigh_and_merge(const std::vector<SqlWorkspaceMember>& members, const MemberCandidates& kept,
                     const WorkspaceImportEvidence& evidence, std::uint64_t limit,
                     SqlWorkspaceDeadCodeReport& report) {
  std::vector<std::vector<SqlWorkspaceDeadCodeCandidate>> lists;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!kept[i]) continue;
    std::vector<SqlWorkspaceDeadCodeCandidate> records;
    for (const WorkspaceMemberDeadCodeCandidate& c : *kept[i]) {
      records.push_back(weigh_dead_code_candidate(members[i].member_key, c, evidence));
      // Both counters are taken before the limit, so they can exceed candidate_count; for instance
      // 30 demoted candidates in a report cut to 10.
      if (!records.back().cross_repo_imported_by.empty()) ++report.demoted_by_cross_repo_import;
      if (records.back().cross_repo_unreferenced) ++report.corroborated_unreferenced;
    }
    // The weighing can reverse the member's own order, as 0.9 demoted to 0.225 falls behind 0.5,
    // and merge_round_robin takes each list from the front.
    order_member_dead_code_candidates(records);
    lists.push_back(std::move(records));
  }
  report.candidates = merge_round_robin(std::move(lists), limit);
  report.candidate_count = report.candidates.size();
}

}  // namespace

// The order is fixed by what each step needs: candidates first, then imports looked up for just
// their names, then weighing against the finished evidence. An error from mining_start is
// returned; trouble with a single member ends up in receipts or warnings instead.
support::Result<SqlWorkspaceDeadCodeReport> workspace_dead_code_sql(const fs::path& artifact_root,
                                                                    const std::optional<std::string>& set_key,
                                                                    const std::optional<std::string>& candidate_kind,
                                                                    std::uint64_t limit,
                                                                    std::optional<SqlWorkspaceQueryScope> scope) {
  QUOR_TRY(MiningStart start, mining_start(artifact_root, set_key, limit, scope));
  SqlWorkspaceDeadCodeReport report;
  // With no members registered the report goes back as a success carrying a warning; otherwise the
  // build of missing shards has been tried by now, before the passes look for them.
  if (!open_mining_report(report, start, artifact_root, set_key)) return report;
  const std::vector<SqlWorkspaceMember>& members = start.catalog.members;
  MemberCandidates kept = member_candidate_pass(start, candidate_kind, report);
  WorkspaceImportEvidence evidence = import_evidence(members, candidate_names(kept), report);
  weigh_and_merge(members, kept, evidence, start.limit, report);
  (void)record_workspace_activity(artifact_root, members, "dead_code_candidate_seen", "workspace-dead-code-sql",
                                  !report.candidates.empty(), report.warnings);
  return report;
}

}  // namespace workspace
