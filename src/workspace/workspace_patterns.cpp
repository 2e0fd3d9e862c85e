// Code patterns: the stored rows of `code_patterns` (written by workspace
// reuse) with their activity, and template seeds. A template is a fixed
// list of search terms for one concern; its first six terms each run a
// small federated search and the best distinct hits become seeds. The home
// database is read here; the only write is the activity event at the end
// (and those of the searches themselves).
#include "workspace/workspace_patterns.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "sql_index/sqlite.h"
#include "support/record.h"
#include "support/text.h"

namespace workspace {

namespace fs = std::filesystem;
namespace json = support::json;

using support::json::field;

// stored_patterns fills no memory status or belief, so those two keys carry the struct's defaults,
// "candidate" and "local", for the rows it returns.
constexpr auto sql_workspace_pattern_row_fields = support::json::fields(
    field("patternKey", &SqlWorkspacePatternRow::pattern_key),
    field("patternKind", &SqlWorkspacePatternRow::pattern_kind),
    field("description", &SqlWorkspacePatternRow::description).if_set(),
    field("exampleRefs", &SqlWorkspacePatternRow::example_refs),
    field("confidence", &SqlWorkspacePatternRow::confidence),
    field("hitCount", &SqlWorkspacePatternRow::hit_count),
    field("successCount", &SqlWorkspacePatternRow::success_count),
    field("activityScore", &SqlWorkspacePatternRow::activity_score),
    field("memoryStatus", &SqlWorkspacePatternRow::memory_status),
    field("belief", &SqlWorkspacePatternRow::belief));
json::Value to_json(const SqlWorkspacePatternRow& r) {
  return support::json::write_record(r, sql_workspace_pattern_row_fields);
}

// patterns_sql does not assign source_writes, so sourceWrites keeps its default of false. The
// member is called template_name because "template" is a C++ keyword; the JSON key has no such
// limit.
constexpr auto sql_workspace_patterns_report_fields = support::json::fields(
    field("op", &SqlWorkspacePatternsReport::op),
    field("setKey", &SqlWorkspacePatternsReport::set_key).if_set(),
    field("scope", &SqlWorkspacePatternsReport::scope),
    field("patternCount", &SqlWorkspacePatternsReport::pattern_count),
    field("patterns", &SqlWorkspacePatternsReport::patterns),
    field("template", &SqlWorkspacePatternsReport::template_name).if_set(),
    field("templateTerms", &SqlWorkspacePatternsReport::template_terms),
    field("seedCount", &SqlWorkspacePatternsReport::seed_count),
    field("seeds", &SqlWorkspacePatternsReport::seeds),
    field("sourceWrites", &SqlWorkspacePatternsReport::source_writes),
    field("warnings", &SqlWorkspacePatternsReport::warnings));
json::Value to_json(const SqlWorkspacePatternsReport& r) {
  return support::json::write_record(r, sql_workspace_patterns_report_fields);
}

namespace {

// Names and terms are views of string literals, so a copied template stays valid for the life of
// the program. Term order matters because template_seeds stops after six: for "auth", the words
// "permission" and "guard" are reported as terms but not searched.
const std::array<SqlPatternTemplate, 3>& templates() {
  static const std::array<SqlPatternTemplate, 3> kTemplates = {{
      {"auth", {"auth", "token", "session", "login", "oauth", "credential", "permission", "guard"}},
      {"data_flow", {"store", "state", "reducer", "dispatch", "mutation", "fetch", "stream", "pipeline"}},
      {"component", {"component", "view", "widget", "modal", "panel", "layout", "render", "props"}},
  }};
  return kTemplates;
}

constexpr std::size_t kSearchedTemplateTerms = 6;
// Equal to the six searched terms times the 5 hits requested from each search, so raising either
// of those means looking at this cap too.
constexpr std::uint64_t kMaxSeeds = 30;

support::Result<std::vector<SqlWorkspacePatternRow>> stored_patterns(sql_index::Connection& db,
                                                                     const std::optional<std::string>& pattern_kind,
                                                                     const std::optional<std::string>& filter,
                                                                     std::uint64_t limit) {
  // The home database may not hold the table yet, and preparing the query below against a missing
  // table would be an error. Looking the name up first turns that case into an empty list, which
  // patterns_sql reports as a warning.
  QUOR_TRY(std::optional<std::string> table,
           db.query_optional_text(R"sql(SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'code_patterns')sql"));
  if (!table) return std::vector<SqlWorkspacePatternRow>{};
  // A NULL ?1 or ?2 switches its filter off. The LEFT JOIN with COALESCE keeps patterns that have
  // no activity row, with zero counts. SQLite's lower() folds ASCII letters, as
  // pattern_text_filter does to the query, and the ESCAPE character must stay the one that
  // function writes. The key breaks ties in confidence, so LIMIT cuts at a repeatable place.
  QUOR_TRY(sql_index::Statement stmt,
           db.prepare(R"sql(SELECT p.pattern_key, p.pattern_kind, p.description, p.example_node_ids_json, p.confidence,
COALESCE(a.hit_count, 0), COALESCE(a.success_count, 0), COALESCE(a.activity_score, 0.0) FROM
code_patterns p LEFT JOIN pattern_activity a ON a.pattern_id = p.pattern_id WHERE (?1 IS NULL
OR p.pattern_kind = ?1) AND (?2 IS NULL OR lower(p.pattern_key) LIKE ?2 ESCAPE '\' OR
lower(COALESCE(p.description, '')) LIKE ?2 ESCAPE '\') ORDER BY p.confidence DESC,
p.pattern_key ASC LIMIT ?3)sql"));
  // The cast cannot turn negative because patterns_sql passes a limit from 1 to 1000. That
  // matters, as SQLite reads a negative LIMIT as no limit at all.
  QUOR_TRY_STATUS(stmt.bind_all(pattern_kind, filter, static_cast<std::int64_t>(limit)));
  std::vector<SqlWorkspacePatternRow> rows;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    SqlWorkspacePatternRow r;
    r.pattern_key = stmt.column_text(0);
    r.pattern_kind = stmt.column_text(1);
    r.description = stmt.column_optional_text(2);
    r.example_refs = json::Value::array();
    // A NULL or unparsable column keeps the empty array set above, so one bad row does not fail
    // the whole report.
    if (auto text = stmt.column_optional_text(3)) {
      if (auto parsed = json::parse(*text); parsed.ok()) r.example_refs = std::move(parsed).value();
    }
    r.confidence = stmt.column_double(4);
    r.hit_count = stmt.column_int64(5);
    r.success_count = stmt.column_int64(6);
    r.activity_score = stmt.column_double(7);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Hits of the template's first six terms, each (member, stable key) once,
// best first, at most `keep`.
std::vector<SqlWorkspaceSymbolHit> template_seeds(const fs::path& artifact_root,
                                                  const std::optional<std::string>& set_key,
                                                  const SqlPatternTemplate& tmpl, SqlWorkspaceQueryScope scope,
                                                  std::uint64_t keep) {
  std::vector<SqlWorkspaceSymbolHit> seeds;
  std::set<std::pair<std::string, std::string>> seen;
  // Both bounds are needed: the size check protects a template with fewer than six terms.
  for (std::size_t i = 0; i < tmpl.terms.size() && i < kSearchedTemplateTerms; ++i) {
    auto found = workspace_search_sql_with_options(artifact_root, set_key, tmpl.terms[i], 5, scope, std::nullopt);
    // A failed search is skipped without a warning, and the other terms still contribute seeds.
    if (!found) continue;
    for (SqlWorkspaceSymbolHit& hit : found->results) {
      // The set takes its own copies of the two strings before the hit is moved away. When two
      // terms find the same symbol, the hit of the earlier term stays, with that term's score.
      if (seen.emplace(hit.repo_id, hit.stable_key).second) seeds.push_back(std::move(hit));
    }
  }
  // Higher scores come first, then the smaller path. Hits equal in both keep the order in which
  // the terms found them, because the sort is stable.
  std::stable_sort(seeds.begin(), seeds.end(), [](const SqlWorkspaceSymbolHit& a, const SqlWorkspaceSymbolHit& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.path < b.path;
  });
  // Cutting after the sort keeps the best hits of all terms together; cutting earlier would favour
  // the first terms.
  if (seeds.size() > keep) seeds.resize(keep);
  return seeds;
}

// The template's name, terms and, with members to search, its seeds.
void add_template_seeds(SqlWorkspacePatternsReport& report, const fs::path& artifact_root,
                        const std::optional<std::string>& set_key, const SqlWorkspaceCatalog& catalog,
                        const SqlPatternTemplate& tmpl, SqlWorkspaceQueryScope scope, std::uint64_t limit) {
  report.template_name = std::string(tmpl.name);
  for (std::string_view t : tmpl.terms) report.template_terms.emplace_back(t);
  // Without members there is nothing to search, so the report still gets the template's name and
  // terms, plus this warning in place of seeds.
  if (catalog.members.empty()) {
    report.warnings.push_back("template_seeds_need_index_set_members");
  } else {
    // The limit was already raised to at least 1 by patterns_sql. A limit of 10 keeps 10 seeds, a
    // limit of 100 keeps 30.
    report.seeds = template_seeds(artifact_root, set_key, tmpl, scope, std::min(limit, kMaxSeeds));
  }
  report.seed_count = report.seeds.size();
}

// The templates' names, comma-separated.
std::string template_names() {
  std::string names;
  // Gives "auth,data_flow,component"; the separator is left out while the string is still empty.
  for (const SqlPatternTemplate& t : templates()) names += (names.empty() ? "" : ",") + std::string(t.name);
  return names;
}

}  // namespace

std::optional<SqlPatternTemplate> pattern_template(std::string_view name) {
  // "Data-Flow" becomes "data_flow" and matches. The comparison is on the whole name, so "auth
  // token" is no template and patterns_sql uses it as a text filter.
  std::string normal = support::ascii_lower(name);
  std::replace(normal.begin(), normal.end(), '-', '_');
  for (const SqlPatternTemplate& t : templates()) {
    if (t.name == normal) return t;
  }
  return std::nullopt;
}

std::string pattern_text_filter(std::string_view query) {
  std::string out = "%";
  for (char c : support::ascii_lower(query)) {
    // Unescaped, "%" and "_" would act as LIKE wildcards. "My_Key" becomes "%my\_key%", which
    // matches a literal underscore. An empty query gives "%%", which matches any text.
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

support::Result<SqlWorkspacePatternsReport> patterns_sql(const fs::path& artifact_root,
                                                         const std::optional<std::string>& set_key,
                                                         const std::optional<std::string>& pattern_kind,
                                                         const std::optional<std::string>& query,
                                                         std::uint64_t limit,
                                                         std::optional<SqlWorkspaceQueryScope> scope) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(SqlWorkspaceCatalog catalog, load_workspace_catalog(artifact_root, set_key));
  SqlWorkspaceQueryScope effective = scope.value_or(SqlWorkspaceQueryScope::include_warm);
  // Zero is raised to 1 and anything above 1000 is lowered to it; the result bounds the stored
  // rows and, through add_template_seeds, the seeds.
  std::uint64_t effective_limit = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 1000);

  SqlWorkspacePatternsReport report;
  report.set_key = catalog.set_key;
  report.scope = std::string(workspace_query_scope_name(effective));

  std::optional<SqlPatternTemplate> tmpl;
  // This decides how the query is used: a template name leads to seed searches, any other text
  // becomes a filter on the stored patterns.
  if (query) tmpl = pattern_template(*query);
  {
    // The enclosing block ends the connection's lifetime before the template searches and the
    // activity event run.
    QUOR_TRY(sql_index::Connection db, sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile,
                                                                   sql_index::OpenMode::create));
    std::optional<std::string> filter;
    // With a template name no text filter is set, so the query "auth" lists stored patterns of any
    // key, narrowed by kind alone.
    if (query && !tmpl) filter = pattern_text_filter(*query);
    QUOR_TRY(report.patterns, stored_patterns(db, pattern_kind, filter, effective_limit));
    report.pattern_count = report.patterns.size();
  }

  if (tmpl) {
    add_template_seeds(report, artifact_root, set_key, catalog, *tmpl, effective, effective_limit);
  } else if (report.patterns.empty()) {
    // Only a query that matched nothing gets the list of template names; the second warning is
    // added whenever no row came back and no template was named.
    if (query) report.warnings.push_back("no_template_or_stored_pattern_matched; templates: " + template_names());
    report.warnings.push_back("no_stored_patterns_run_workspace_reuse_sql_with_write_patterns");
  }
  (void)record_workspace_activity(artifact_root, catalog.members, "pattern_candidate_seen", "patterns-sql",
                                  !report.patterns.empty() || !report.seeds.empty(), report.warnings);
  // The outcome of recording the event is discarded, so a failure there does not cost the caller
  // the report.
  return report;
}

}  // namespace workspace
