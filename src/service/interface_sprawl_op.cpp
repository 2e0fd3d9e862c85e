// The interface-sprawl op.
//
// One ordered read of the public exports (path, then export name), then two
// passes in memory: count each family token over the kept rows, then group
// the rows under every token carried by at least two of them. The scope is
// applied before the row limit, so a scoped request sees its own exports
// however far down the path order they lie. A few scope entries become
// literal range comparisons in the statement (`path >= 'p/' AND path <
// 'p0'`, so "_" and "%" are plain characters and the files' path index
// serves them); many entries (a long changed-path list) would exceed
// SQLite's expression and parameter limits, so then every export is read in
// order and filtered in memory, stopping at the limit.
#include "service/interface_sprawl_op.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "query/runtime.h"
#include "sql_index/artifacts.h"

namespace service {

namespace json = support::json;
namespace sprawl = reuse::interface_sprawl;
using reuse::ExportRow;
using reuse::InterfaceSprawlRef;

namespace {

constexpr std::uint64_t kMaxRows = 25000;
constexpr std::uint64_t kMaxCandidates = 80;
// Scope entries up to this many go into the statement as ranges.
constexpr std::size_t kMaxSqlScopes = 64;

constexpr std::string_view kSelect = R"sql(
SELECT f.path, e.export_name, e.export_kind, n.stable_key, s.kind, e.source_line
FROM export_symbols e
JOIN files f ON f.file_id = e.file_id
LEFT JOIN nodes n ON n.node_id = e.node_id
LEFT JOIN symbols s ON s.node_id = e.node_id
WHERE e.is_public = 1)sql";
constexpr std::string_view kOrder = R"sql(
ORDER BY f.path, e.export_name)sql";

using ScopeSet = std::set<std::string, std::less<>>;

std::uint64_t clamp(std::uint64_t n, std::uint64_t hi) { return std::clamp<std::uint64_t>(n, 1, hi); }

void add_scope(ScopeSet& scopes, std::string_view text) {
  std::string normalized = sprawl::normalize_path(text);
  // "./" or "/" names no path: it would only empty the result.
  if (!normalized.empty()) scopes.insert(std::move(normalized));
}

ScopeSet scope_set(const reuse::InterfaceSprawlSqlInput& input) {
  ScopeSet scopes;
  if (input.path) add_scope(scopes, *input.path);
  if (input.changed_path) add_scope(scopes, *input.changed_path);
  for (const auto& p : input.changed_paths) add_scope(scopes, p);
  if (input.evidence.is_object()) {
    for (std::string_view key : {"paths", "changedPaths", "changed_paths", "scopes", "allowedPaths"}) {
      const json::Value* list = input.evidence.find(key);
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& item : list->items())
        if (item.is_string()) add_scope(scopes, item.as_string());
    }
    for (std::string_view key : {"path", "scope"}) {
      const json::Value* text = input.evidence.find(key);
      if (text != nullptr && text->is_string()) add_scope(scopes, text->as_string());
    }
  }
  return scopes;
}

// The path itself or one of its "/"-bounded prefixes is a scope entry.
bool in_scope(const ScopeSet& scopes, std::string_view path) {
  if (scopes.contains(path)) return true;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (scopes.contains(path.substr(0, slash))) return true;
  }
  return false;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    default: return "Text";
  }
}

support::Error column_type_error(const sql_index::Statement& stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt.raw(), column);
  return support::Error::invalid_data("sqlite error: Invalid column type " + std::string(type_name(type)) +
                                      " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

support::Result<std::string> text_column(const sql_index::Statement& stmt, int column) {
  int type = sqlite3_column_type(stmt.raw(), column);
  if (type != SQLITE_TEXT) return column_type_error(stmt, column, type);
  return stmt.column_text(column);
}

support::Result<std::optional<std::string>> optional_text_column(const sql_index::Statement& stmt, int column) {
  int type = sqlite3_column_type(stmt.raw(), column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return column_type_error(stmt, column, type);
  return std::optional<std::string>(stmt.column_text(column));
}

support::Result<ExportRow> read_row(const sql_index::Statement& stmt) {
  ExportRow row;
  QUOR_TRY(row.path, text_column(stmt, 0));
  QUOR_TRY(row.export_name, text_column(stmt, 1));
  QUOR_TRY(row.export_kind, text_column(stmt, 2));
  QUOR_TRY(row.stable_key, optional_text_column(stmt, 3));
  QUOR_TRY(row.kind, optional_text_column(stmt, 4));
  // A line that is no integer is left out; a negative one reads as 0.
  if (sqlite3_column_type(stmt.raw(), 5) == SQLITE_INTEGER) {
    std::int64_t line = stmt.column_int64(5);
    row.source_line = line < 0 ? 0 : static_cast<std::uint64_t>(line);
  }
  return row;
}

// The public exports in path order, at most `limit` of them in scope.
support::Result<std::vector<ExportRow>> read_exports(sql_index::Connection& db, const ScopeSet& scopes,
                                                     std::uint64_t limit) {
  bool sql_scoped = !scopes.empty() && scopes.size() <= kMaxSqlScopes;
  bool memory_scoped = scopes.size() > kMaxSqlScopes;
  std::string sql(kSelect);
  if (sql_scoped) {
    sql += R"sql( AND ()sql";
    // Entry i binds ?(3i+2) to the entry, ?(3i+3) to "entry/" and ?(3i+4)
    // to "entry0": the paths below it lie in ["entry/", "entry0").
    for (std::size_t i = 0; i < scopes.size(); ++i) {
      auto param = [&](std::size_t k) { return "?" + std::to_string(3 * i + k); };
      if (i > 0) sql += R"sql( OR )sql";
      sql += R"sql(f.path = )sql" + param(2) + R"sql( OR (f.path >= )sql" + param(3) + R"sql( AND f.path < )sql" +
             param(4) + ")";
    }
    sql += ")";
  }
  sql += kOrder;
  if (!memory_scoped) sql += R"sql(
LIMIT ?1)sql";

  QUOR_TRY(sql_index::Statement stmt, db.prepare(sql));
  if (!memory_scoped) QUOR_TRY_STATUS(stmt.bind(1, static_cast<std::int64_t>(limit)));
  if (sql_scoped) {
    int index = 2;
    for (const auto& scope : scopes) {
      QUOR_TRY_STATUS(stmt.bind_text(index++, scope));
      QUOR_TRY_STATUS(stmt.bind_text(index++, scope + "/"));
      QUOR_TRY_STATUS(stmt.bind_text(index++, scope + "0"));
    }
  }
  std::vector<ExportRow> rows;
  while (rows.size() < limit) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    if (memory_scoped) {
      // Only the path is looked at before the row is kept.
      int type = sqlite3_column_type(stmt.raw(), 0);
      if (type != SQLITE_TEXT) return column_type_error(stmt, 0, type);
      if (!in_scope(scopes, stmt.column_text(0))) continue;
    }
    QUOR_TRY(ExportRow row, read_row(stmt));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool accepted_kind(const std::optional<std::string>& kind) {
  return !kind || *kind == "interface_sprawl" || *kind == "codebase_growth_diagnostics" ||
         *kind == "growth_diagnostics";
}

// The rows grouped under each family token that at least two rows carry.
std::map<std::string, std::vector<InterfaceSprawlRef>> family_groups(const std::vector<ExportRow>& rows,
                                                                     const reuse::InterfaceSprawlSqlInput& input) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& row : rows)
    for (auto& token : sprawl::family_tokens(row, input)) ++counts[std::move(token)];
  std::map<std::string, std::vector<InterfaceSprawlRef>> groups;
  for (const auto& row : rows) {
    std::vector<std::string> tokens = sprawl::family_tokens(row, input);
    std::erase_if(tokens, [&](const std::string& t) { return counts[t] < 2; });
    if (tokens.empty()) continue;
    InterfaceSprawlRef ref = sprawl::ref_from_row(row);
    for (auto& token : tokens) groups[std::move(token)].push_back(ref);
  }
  return groups;
}

// The groups' candidates, costliest first, cut to the candidate limit.
void add_candidates(reuse::InterfaceSprawlSqlReport& report,
                    const std::map<std::string, std::vector<InterfaceSprawlRef>>& groups, std::uint64_t limit) {
  report.metrics.groups_considered = groups.size();
  for (const auto& [token, refs] : groups) {
    if (auto candidate = reuse::interface_sprawl_candidate(token, refs)) {
      report.candidates.push_back(std::move(*candidate));
    }
  }
  std::stable_sort(report.candidates.begin(), report.candidates.end(), [](const auto& a, const auto& b) {
    if (a.coordination_cost.score != b.coordination_cost.score)
      return a.coordination_cost.score > b.coordination_cost.score;
    if (a.distinct_surface_count != b.distinct_surface_count)
      return a.distinct_surface_count > b.distinct_surface_count;
    if (a.distinct_path_count != b.distinct_path_count) return a.distinct_path_count > b.distinct_path_count;
    return a.group_id < b.group_id;
  });
  std::uint64_t keep = clamp(limit, kMaxCandidates);
  if (report.candidates.size() > keep) report.candidates.resize(keep);
}

// The candidate count and the flags that hold over every candidate.
void count_candidates(reuse::InterfaceSprawlSqlReport& report) {
  auto& m = report.metrics;
  m.candidate_count = report.candidates.size();
  for (const auto& c : report.candidates) {
    if (c.refs.empty()) m.every_candidate_has_evidence = false;
    if (!(c.report_only && c.no_authority)) m.every_candidate_report_only = false;
    if (c.missing_shared_home) ++m.missing_shared_home_candidates;
  }
  report.candidate_count = m.candidate_count;
}

}  // namespace

support::Result<reuse::InterfaceSprawlSqlReport> interface_sprawl_sql(const std::filesystem::path& artifact_root,
                                                                      const reuse::InterfaceSprawlSqlInput& input) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  QUOR_TRY(sql_index::Connection db, query::open_checked_index(artifact_root, summary));

  ScopeSet scopes = scope_set(input);
  QUOR_TRY(std::vector<ExportRow> rows, read_exports(db, scopes, clamp(input.limit, kMaxRows)));

  reuse::InterfaceSprawlSqlReport report;
  report.metrics.export_rows_scanned = rows.size();
  if (accepted_kind(input.candidate_kind)) add_candidates(report, family_groups(rows, input), input.limit);
  count_candidates(report);
  report.basis.freshness = sql_index::artifacts::freshness_of_rows(db, summary);
  report.basis.artifact_hashes = std::move(hashes);
  report.warnings = summary.warnings;
  return report;
}

}  // namespace service
