// Symbol search, shaped for the common case of an agent asking for a name
// or a stable key it already knows: the exact stage is one indexed lookup
// through a cached statement, and when it finds anything nothing else runs.
// Only a miss pays for the prefix stage (a byte range on `name_norm` plus
// path and term rules) and the multi-token stage, whose statement is
// assembled per query with the search terms written into its text.
//
// Writing terms into SQL is safe only because a term holds nothing but
// lower-case ASCII letters, digits, "_" and "-" (a dotted token also "."
// and "/"): no quote can occur. Everything else (the query, the normalized
// query, the limits) is bound. A term longer than any stored path can be
// cannot match a path, so it is left out of the path rules: that keeps every
// LIKE pattern far below SQLite's pattern limit and the statement text
// small, without changing any answer.
//
// The exact name rule picks its first rows from symbols and files alone
// (what its order and the noise filter read) and only then reads their
// nodes: a common name matches hundreds of symbols and keeps ten. For such
// a name (counted first from the name index, up to a bound) it walks the
// files in path order instead and probes each for the name, stopping once
// it has its rows, rather than reading every match to sort them.
//
// The path rules match with LIKE on the stored path, not on lower(path):
// LIKE already folds ASCII letters and nothing else, as lower() does, and
// every pattern is lower-case, so the answers are the same without a
// lowered copy of every path for every pattern. No pattern is a bound
// parameter either: SQLite compiles a statement again at its first step
// when a bound value may change the plan, and `LIKE ?` is such a case.
//
// The file rules join files to their file node with CROSS JOIN, which
// fixes the join order: the small files table is scanned once and each
// match finds its node through (file_id, kind). Left to itself the planner
// walks every file node through the kind index first, which costs one
// random node read per file (30x slower on a large index).
#include "query/symbol_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "index_build/symbol_terms.h"
#include "query/neighbor_queries.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "support/record.h"
#include "support/text.h"

namespace query {

namespace json = support::json;
using sql_index::Statement;

namespace {

// Longer than any repository-relative path the scan can produce.
constexpr std::size_t kMaxPathTermBytes = 4096;
constexpr std::size_t kMaxSearchTerms = 16;
constexpr std::size_t kMaxDottedTokens = 8;

constexpr const char* kHitColumns = R"sql(SELECT stable_key, kind, display_name, path, language, symbol_kind, start_line, start_column, end_line, end_column, score, score_source
FROM (
  )sql";

// The noise filter of the outer statement, over the union's `path`. The
// statement texts are built on first use, not at every process start.
const std::string& outer_noise_filter() {
  static const std::string text = R"sql(WHERE )sql" + noise_filter_sql("path") + R"sql(
)sql";
  return text;
}

// The order and cut of the exact stage's name rule.
constexpr const char* kNameRowsOrder = R"sql(
    ORDER BY f.path ASC, s.start_line ASC, s.symbol_id ASC LIMIT ?5) t
)sql";

// The exact stage. ?1 the query, ?2 the normalized query, ?3 and ?4 the
// scores, ?5 the limit. The name rule picks its rows in (path, start line,
// symbol id) order: a rare name sorts its few matches, a common name walks
// the files in path order and stops once it has its rows.
// The two rules form one compound with its own order and cut (by result
// column: score, path, start line), each with the noise filter on its own
// path. SQLite flattened the former outer select over the compound into
// this very plan, but paid for the flattening at every first statement.
std::string exact_sql(bool common_name) {
  std::string name_rows =
      common_name
          ? R"sql(  FROM (SELECT s.symbol_id, f.path FROM files f CROSS JOIN symbols s ON s.file_id = f.file_id
AND s.name_norm = ?2
    WHERE )sql" +
                noise_filter_sql("f.path") + kNameRowsOrder
          : R"sql(  FROM (SELECT s.symbol_id, f.path FROM symbols s JOIN files f ON f.file_id = s.file_id
    WHERE s.name_norm = ?2 AND )sql" +
                noise_filter_sql("f.path") + kNameRowsOrder;
  return R"sql(SELECT n.stable_key, n.kind, n.display_name, f.path, s.language, s.kind AS symbol_kind, s.start_line, s.start_column, s.end_line, s.end_column, ?3 AS score, 'exact_stable_key' AS score_source
  FROM nodes n LEFT JOIN files f ON f.file_id = n.file_id LEFT JOIN symbols s ON s.node_id = n.node_id
  WHERE n.stable_key = ?1 AND )sql" +
         noise_filter_sql("f.path") + R"sql(
  UNION ALL
  SELECT n.stable_key, n.kind, n.display_name, t.path, s.language, s.kind AS symbol_kind, s.start_line, s.start_column, s.end_line, s.end_column, ?4 AS score, 'exact_symbol' AS score_source
)sql" +
         name_rows + R"sql(  JOIN symbols s ON s.symbol_id = t.symbol_id JOIN nodes n ON n.node_id = s.node_id
ORDER BY 11 DESC, 4 ASC, 7 ASC
LIMIT ?5)sql";
}

// A name is common when walking the files in path order reads less than
// sorting its matches: about `files * limit / matches` files are walked for
// `limit` rows, against `matches` rows read to sort. The matches are
// counted from the name index, at most up to that bound.
constexpr const char* kNameCountSql = R"sql(SELECT COUNT(*) FROM (SELECT 1 FROM symbols WHERE name_norm = ?1 LIMIT ?2))sql";

support::Result<bool> common_name(CachedConnection& connection, std::string_view name, std::uint64_t limit,
                                  std::uint64_t indexed_files) {
  const double bound = std::max(static_cast<double>(limit) + 1.0,
                                std::sqrt(static_cast<double>(indexed_files) * static_cast<double>(limit)));
  if (bound >= 1e15) return false;
  const auto cap = static_cast<std::int64_t>(std::ceil(bound));
  QUOR_TRY(Statement * count, connection.prepare_cached(kNameCountSql));
  StatementResetGuard reset{count};
  QUOR_TRY_STATUS(count->bind_all(name, cap));
  QUOR_TRY(bool row, count->step());
  return row && count->column_int64(0) >= cap;
}

// ?1 the normalized query, ?2 its upper bound, ?3 the limit, ?4 the
// normalized query for the path rules (NULL when too long for any path).
const std::string& prefix_sql() {
  static const std::string text =
    std::string(kHitColumns) +
    R"sql(SELECT n.stable_key, n.kind, n.display_name, f.path, s.language, s.kind AS symbol_kind, s.start_line, s.start_column, s.end_line, s.end_column, 700.0 AS score, 'prefix_symbol' AS score_source
  FROM symbols s JOIN nodes n ON n.node_id = s.node_id JOIN files f ON f.file_id = s.file_id
  WHERE s.name_norm >= ?1 AND s.name_norm < ?2
  UNION ALL
  SELECT n.stable_key, n.kind, n.display_name, f.path, n.language, n.symbol_kind, n.start_line, n.start_column, n.end_line, n.end_column, 1050.0 AS score, 'exact_path_file' AS score_source
  FROM files f CROSS JOIN nodes n ON n.file_id = f.file_id AND n.kind = 'file'
  WHERE f.path LIKE '%' || ?4 || '.%'
  UNION ALL
  SELECT n.stable_key, n.kind, n.display_name, f.path, n.language, n.symbol_kind, n.start_line, n.start_column, n.end_line, n.end_column, 50.0 * t.weight AS score, 'token_symbol' AS score_source
  FROM symbol_terms t JOIN nodes n ON n.node_id = t.node_id JOIN files f ON f.file_id = t.file_id
  WHERE t.term = ?1
  UNION ALL
  SELECT n.stable_key, n.kind, n.display_name, f.path, n.language, n.symbol_kind, n.start_line, n.start_column, n.end_line, n.end_column, 20.0 AS score, 'path_file' AS score_source
  FROM files f CROSS JOIN nodes n ON n.file_id = f.file_id AND n.kind = 'file'
  WHERE f.path LIKE '%' || ?4 || '%'
)
)sql" +
    outer_noise_filter() + R"sql(ORDER BY score DESC, length(path) ASC, path ASC, 7 ASC
LIMIT ?3)sql";
  return text;
}

const std::set<std::string_view>& stop_words() {
  static const std::set<std::string_view> words = {"and",  "are",  "for",  "the",   "code",     "find",    "from",
                                                   "into", "type", "with", "where", "function", "includes"};
  return words;
}

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool term_char(unsigned char c) { return ascii_alnum(c) || c == '_' || c == '-'; }
bool dotted_char(unsigned char c) { return term_char(c) || c == '.' || c == '/'; }
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Reads every row through the hit reader (the caller's guard resets the
// statement).
support::Result<std::vector<SqlSymbolHit>> read_hits(Statement& stmt) {
  std::vector<SqlSymbolHit> hits;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    QUOR_TRY(SqlSymbolHit hit, hit_from_row(stmt));
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::vector<std::string> query_terms(std::string_view query) {
  std::set<std::string> terms;
  std::string buffer;
  for (unsigned char c : query) {
    if (term_char(c)) {
      buffer.push_back(static_cast<char>(lower(c)));
    } else {
      push_query_term(terms, buffer);
    }
  }
  push_query_term(terms, buffer);
  std::vector<std::string> out;
  for (const auto& term : terms) {
    if (stop_words().count(term) != 0) continue;
    out.push_back(term);
    if (out.size() == kMaxSearchTerms) break;
  }
  return out;
}

std::vector<std::string> dotted_tokens(std::string_view query) {
  std::set<std::string> tokens;
  auto take = [&](std::string_view piece) {
    std::size_t begin = 0;
    std::size_t end = piece.size();
    while (begin < end && !dotted_char(static_cast<unsigned char>(piece[begin]))) ++begin;
    while (end > begin && !dotted_char(static_cast<unsigned char>(piece[end - 1]))) --end;
    std::string token;
    for (std::size_t i = begin; i < end; ++i) {
      auto c = static_cast<unsigned char>(piece[i]);
      if (!dotted_char(c)) return;
      token.push_back(static_cast<char>(lower(c)));
    }
    if (token.size() >= 3 && token.find('.') != std::string::npos) tokens.insert(std::move(token));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < query.size()) {
    if (std::size_t ws = support::white_space_at(query, i); ws > 0) {
      if (i > start) take(query.substr(start, i - start));
      i += ws;
      start = i;
      continue;
    }
    std::size_t len = support::utf8_sequence_length(query, i);
    i += len > 0 ? len : 1;
  }
  if (start < query.size()) take(query.substr(start));
  std::vector<std::string> out;
  for (auto& token : tokens) {
    out.push_back(token);
    if (out.size() == kMaxDottedTokens) break;
  }
  return out;
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator, std::string_view empty) {
  if (parts.empty()) return std::string(empty);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string term_fragment(const std::string& t) {
  auto like = [](const std::string& pattern) { return "f.path LIKE '" + pattern + "'"; };
  auto when = [](const std::string& condition, const char* score) {
    return "(CASE WHEN " + condition + " THEN " + score + " ELSE 0.0 END)";
  };
  return when(like("%" + t + "%"), "30.0") + " + " +
         when(like("%/" + t + ".%") + " OR " + like(t + ".%"), "180.0") + " + " +
         when(like("%/" + t + "-%") + " OR " + like(t + "-%"), "180.0") + " + " +
         when(like("%-" + t + ".%") + " OR " + like("%-" + t + "-%"), "180.0") + " + " +
         when(like("%/." + t + ".%") + " OR " + like("." + t + ".%"), "180.0") + " + " +
         when(like("%/__" + t + "__.%") + " OR " + like("__" + t + "__.%"), "180.0") + " + " +
         when(like("%." + t), "40.0");
}

std::string dotted_fragment(const std::string& d) {
  return "(CASE WHEN lower(f.path) = '" + d + "' OR f.path LIKE '%/" + d +
         "' THEN 260.0 ELSE 0.0 END) + (CASE WHEN f.path LIKE '%" + d + "%' THEN 60.0 ELSE 0.0 END)";
}

// True when a text may be written into a statement: only the characters
// of terms and dotted tokens, so never a quote.
[[maybe_unused]] bool inline_safe(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return dotted_char(static_cast<unsigned char>(c)); });
}

// The branch over file nodes whose path holds a query term, scored by the
// terms and dotted names it matches, shallow paths first.
std::string path_file_select(const std::vector<std::string>& path_terms, const std::vector<std::string>& dotted) {
  std::vector<std::string> term_parts;
  std::vector<std::string> matched_parts;
  std::vector<std::string> filter_parts;
  for (const auto& t : path_terms) {
    term_parts.push_back(term_fragment(t));
    matched_parts.push_back("CASE WHEN f.path LIKE '%" + t + "%' THEN 1 ELSE 0 END");
    filter_parts.push_back("f.path LIKE '%" + t + "%'");
  }
  std::vector<std::string> dotted_parts;
  for (const auto& d : dotted) dotted_parts.push_back(dotted_fragment(d));
  std::string path_score = "(" + join(term_parts, " + ", "0.0") + ") + (" + join(dotted_parts, " + ", "0.0") +
                           ") - (30.0 * (length(f.path) - length(replace(f.path, '/', ''))))";
  return R"sql(SELECT n.stable_key, n.kind, n.display_name, f.path, n.language, n.symbol_kind, n.start_line, n.start_column, n.end_line, n.end_column, )sql" +
         path_score + R"sql( AS score, 'multi_token_path_file' AS score_source, )sql" +
         join(matched_parts, " + ", "0") + R"sql( AS matched_terms
  FROM files f
  CROSS JOIN nodes n ON n.file_id = f.file_id AND n.kind = 'file'
  WHERE )sql" + join(filter_parts, " OR ", "0");
}

std::string token_statement(const std::vector<std::string>& specific, const std::vector<std::string>& terms,
                            const std::vector<std::string>& path_terms, const std::vector<std::string>& dotted) {
  assert(std::all_of(path_terms.begin(), path_terms.end(), inline_safe));
  assert(std::all_of(dotted.begin(), dotted.end(), inline_safe));
  std::string sql = std::string(R"sql(
)sql") + kHitColumns;
  if (!specific.empty()) {
    sql += R"sql(SELECT n.stable_key, n.kind, n.display_name, f.path, s.language, s.kind AS symbol_kind, s.start_line, s.start_column, s.end_line, s.end_column, 1000.0 AS score, 'exact_query_token_symbol' AS score_source, 1 AS matched_terms
  FROM symbols s
  JOIN nodes n ON n.node_id = s.node_id
  JOIN files f ON f.file_id = s.file_id
  WHERE s.name_norm IN ()sql" +
           placeholders(specific.size()) + R"sql()
  UNION ALL
  )sql";
  }
  sql += R"sql(SELECT n.stable_key, n.kind, n.display_name, f.path, n.language, n.symbol_kind, n.start_line, n.start_column, n.end_line, n.end_column, 35.0 * COUNT(DISTINCT t.term) + 15.0 * SUM(t.weight) AS score, 'multi_token_symbol' AS score_source, COUNT(DISTINCT t.term) AS matched_terms
  FROM symbol_terms t
  JOIN nodes n ON n.node_id = t.node_id
  JOIN files f ON f.file_id = t.file_id
  WHERE t.term IN ()sql" +
         placeholders(terms.size()) + R"sql()
  GROUP BY n.node_id
  UNION ALL
  )sql";

  sql += path_file_select(path_terms, dotted) + R"sql(
)
)sql" + outer_noise_filter() +
         R"sql(ORDER BY score DESC, matched_terms DESC, length(path) ASC, path ASC, start_line ASC
LIMIT ?)sql";
  return sql;
}

}  // namespace

// ---- JSON forms --------------------------------------------------------------

namespace {

using Hit = SqlSymbolHit;
using SymbolsReport = SqlQuerySymbolsReport;

constexpr auto symbol_hit_fields = json::fields(
    json::field("stableKey", &Hit::stable_key), json::field("kind", &Hit::kind),
    json::field("displayName", &Hit::display_name), json::field("path", &Hit::path).if_set(),
    json::field("language", &Hit::language).if_set(), json::field("symbolKind", &Hit::symbol_kind).if_set(),
    json::field("startLine", &Hit::start_line).if_set(), json::field("startColumn", &Hit::start_column).if_set(),
    json::field("endLine", &Hit::end_line).if_set(), json::field("endColumn", &Hit::end_column).if_set(),
    json::field("score", &Hit::score), json::field("scoreSource", &Hit::score_source));

constexpr auto symbols_report_fields = json::fields(
    json::field("op", &SymbolsReport::op), json::field("query", &SymbolsReport::query),
    json::field("resultCount", &SymbolsReport::result_count), json::field("results", &SymbolsReport::results),
    json::inlined(&SymbolsReport::basis, sql_index::report_basis_index_fields()),
    json::field("timingsMs", &SymbolsReport::timings_ms),
    json::field("statementCache", &SymbolsReport::statement_cache),
    json::inlined(&SymbolsReport::basis, sql_index::report_basis_writes_field()),
    json::field("warnings", &SymbolsReport::warnings));

}  // namespace

json::Value to_json(const SqlSymbolHit& h) { return json::write_record(h, symbol_hit_fields); }

json::Value to_json(const SqlQuerySymbolsReport& r) { return json::write_record(r, symbols_report_fields); }

// ---- shared pieces -------------------------------------------------------------

support::Result<SqlSymbolHit> hit_from_row(const Statement& row) {
  SqlSymbolHit hit;
  QUOR_TRY(hit.stable_key, columns::required_text(row, 0));
  QUOR_TRY(hit.kind, columns::required_text(row, 1));
  QUOR_TRY(hit.display_name, columns::required_text(row, 2));
  QUOR_TRY(hit.path, columns::optional_text(row, 3));
  QUOR_TRY(hit.language, columns::optional_text(row, 4));
  QUOR_TRY(hit.symbol_kind, columns::optional_text(row, 5));
  QUOR_TRY(hit.start_line, columns::line(row, 6));
  QUOR_TRY(hit.start_column, columns::line(row, 7));
  QUOR_TRY(hit.end_line, columns::line(row, 8));
  QUOR_TRY(hit.end_column, columns::line(row, 9));
  QUOR_TRY(hit.score, columns::required_real(row, 10));
  QUOR_TRY(hit.score_source, columns::required_text(row, 11));
  return hit;
}

const std::string& exact_statement_sql(bool common_name) {
  static const std::string rare = exact_sql(false);
  static const std::string common = exact_sql(true);
  return common_name ? common : rare;
}

support::Result<std::vector<SqlSymbolHit>> exact_symbol_hits_conn(CachedConnection& connection, std::string_view query,
                                                                  std::string_view normalized_query,
                                                                  std::uint64_t limit, double stable_key_score,
                                                                  double symbol_score, std::uint64_t indexed_files) {
  // An empty normalized name would match every symbol whose name has no
  // letter or digit (a lone "$", operators): bound as NULL it matches none.
  std::optional<std::string_view> name;
  if (!normalized_query.empty()) name = normalized_query;
  bool common = false;
  if (name) {
    QUOR_TRY(common, common_name(connection, *name, limit, indexed_files));
  }
  QUOR_TRY(Statement * stmt, connection.prepare_cached(exact_statement_sql(common)));
  StatementResetGuard reset{stmt};
  QUOR_TRY_STATUS(stmt->bind_all(query, name, stable_key_score, symbol_score, sql_count(limit)));
  return read_hits(*stmt);
}

void push_query_term(std::set<std::string>& terms, std::string& buffer) {
  if (buffer.size() >= 2) {
    std::size_t start = 0;
    while (start <= buffer.size()) {
      std::size_t end = buffer.find_first_of("_-", start);
      if (end == std::string::npos) end = buffer.size();
      if (end - start >= 2) terms.insert(buffer.substr(start, end - start));
      start = end + 1;
    }
    terms.insert(buffer);
  }
  buffer.clear();
}

support::Result<std::vector<SqlSymbolHit>> query_token_hits_conn(CachedConnection& connection, std::string_view query,
                                                                 std::uint64_t limit) {
  std::vector<std::string> terms = query_terms(query);
  if (terms.empty()) return std::vector<SqlSymbolHit>();
  std::vector<std::string> dotted = dotted_tokens(query);
  std::vector<std::string> specific;
  std::vector<std::string> path_terms;
  for (const auto& t : terms) {
    bool digit = std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (t.size() >= 12 || digit) specific.push_back(t);
    if (t.size() <= kMaxPathTermBytes) path_terms.push_back(t);
  }
  std::erase_if(dotted, [](const std::string& d) { return d.size() > kMaxPathTermBytes; });

  QUOR_TRY(Statement * stmt, connection.prepare_cached(token_statement(specific, terms, path_terms, dotted)));
  StatementResetGuard reset{stmt};
  int index = 0;
  for (const auto& t : specific) QUOR_TRY_STATUS(stmt->bind_text(++index, t));
  for (const auto& t : terms) QUOR_TRY_STATUS(stmt->bind_text(++index, t));
  QUOR_TRY_STATUS(stmt->bind_int64(++index, std::max<std::int64_t>(sql_count(limit), 1)));
  return read_hits(*stmt);
}

void suppress_redundant_exact_file_hits(std::vector<SqlSymbolHit>& hits) {
  std::unordered_set<std::string> paths;
  for (const auto& h : hits) {
    if (h.kind != "file" && h.path &&
        (h.score_source == "exact_query_token_symbol" || h.score_source == "exact_stable_key" ||
         h.score_source == "exact_symbol")) {
      paths.insert(*h.path);
    }
  }
  if (paths.empty()) return;
  std::erase_if(hits, [&](const SqlSymbolHit& h) {
    return h.kind == "file" && h.score_source == "exact_path_file" && h.path && paths.count(*h.path) != 0;
  });
}

void sort_dedupe_symbol_hits(std::vector<SqlSymbolHit>& hits, std::uint64_t limit) {
  std::unordered_set<std::string> seen;
  std::erase_if(hits, [&](const SqlSymbolHit& h) { return !seen.insert(h.stable_key).second; });
  std::stable_sort(hits.begin(), hits.end(), [](const SqlSymbolHit& a, const SqlSymbolHit& b) {
    // NaN compares false both ways, so it counts as equal here.
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    if (a.path.has_value() != b.path.has_value()) return a.path.has_value();  // no path sorts last
    if (a.path && *a.path != *b.path) {
      if (a.path->size() != b.path->size()) return a.path->size() < b.path->size();
      return *a.path < *b.path;
    }
    if (a.start_line != b.start_line) return !a.start_line.has_value() || (b.start_line && *a.start_line < *b.start_line);
    return a.stable_key < b.stable_key;
  });
  if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
}

// ---- the search ----------------------------------------------------------------

support::Result<SqlQuerySymbolsReport> run_symbols_report(const std::filesystem::path& artifact_root,
                                                          std::string_view op, std::string_view query,
                                                          SqlQueryRuntime& runtime, const SymbolLookup& lookup) {
  SqlQuerySymbolsReport report;
  QUOR_TRY(SummaryLookup summary, runtime.cached_summary(artifact_root, report.timings_ms));
  report.statement_cache.summary_cache_hit = summary.hit;
  QUOR_TRY(ConnectionLease lease, runtime.connection(artifact_root, report.timings_ms));
  report.statement_cache.connection_reused = lease.reused;

  Stopwatch watch;
  auto looked_up = lookup(*lease.connection, *summary.summary, report);
  if (!looked_up.ok()) {
    return sql_index::index_check::as_damaged_index(artifact_root, summary.summary.get(), std::move(looked_up).error());
  }
  std::vector<SqlSymbolHit> hits = std::move(looked_up).value();
  report.timings_ms.symbol_lookup_ms = watch.elapsed_ms();

  ArtifactHashesLookup hashes = runtime.cached_artifact_hashes(artifact_root, *summary.summary, report.timings_ms);
  report.statement_cache.artifact_hashes_cache_hit = hashes.hit;
  report.op = std::string(op);
  report.query = std::string(query);
  report.result_count = hits.size();
  report.results = std::move(hits);
  report.basis.freshness = runtime.rows_freshness(*summary.summary);
  report.basis.artifact_hashes = std::move(hashes.hashes);
  report.warnings = summary.summary->warnings;
  return report;
}

namespace {

// Moves the hits whose stable key is not yet seen onto `hits`.
void add_unseen(std::vector<SqlSymbolHit>& hits, std::vector<SqlSymbolHit>& more,
                std::unordered_set<std::string>& seen) {
  for (auto& h : more) {
    if (seen.insert(h.stable_key).second) hits.push_back(std::move(h));
  }
}

// Prefix stage: the range [normalized, upper) holds exactly the names that
// start with the normalized (non-empty, all ASCII) query.
support::Result<std::vector<SqlSymbolHit>> prefix_stage(CachedConnection& connection, const std::string& normalized,
                                                        std::uint64_t limit, SqlQueryTimingsReceipt& timings) {
  std::string upper = normalized;
  upper.back() = static_cast<char>(upper.back() + 1);
  std::optional<std::string_view> path_query;
  if (normalized.size() <= kMaxPathTermBytes) path_query = normalized;
  Stopwatch prefix_watch;
  QUOR_TRY(Statement * stmt, connection.prepare_cached(prefix_sql()));
  StatementResetGuard reset{stmt};
  QUOR_TRY_STATUS(stmt->bind_all(normalized, upper, sql_count(limit), path_query));
  timings.prefix_lookup_ms = prefix_watch.elapsed_ms();
  return read_hits(*stmt);
}

// The stages of symbol search, on a connection the runtime lent.
support::Result<std::vector<SqlSymbolHit>> search_stages(CachedConnection& connection,
                                                         const sql_index::SqlSummary& summary, std::string_view query,
                                                         std::uint64_t limit, SqlQuerySymbolsReport& report) {
  SqlQueryTimingsReceipt& timings = report.timings_ms;
  std::string normalized = index_build::normalize_term(query);
  Stopwatch exact_watch;
  QUOR_TRY(std::vector<SqlSymbolHit> hits, exact_symbol_hits_conn(connection, query, normalized, limit, 1200.0, 1100.0,
                                                                    summary.counts.files));
  timings.exact_lookup_ms = exact_watch.elapsed_ms();
  if (!hits.empty()) {
    Stopwatch sort_watch;
    sort_dedupe_symbol_hits(hits, limit);
    timings.score_sort_ms = sort_watch.elapsed_ms();
    report.statement_cache.exact_fast_path = true;
    return hits;
  }
  if (normalized.empty()) return hits;

  std::unordered_set<std::string> seen;
  QUOR_TRY(std::vector<SqlSymbolHit> prefix_hits, prefix_stage(connection, normalized, limit, timings));
  add_unseen(hits, prefix_hits, seen);

  Stopwatch token_watch;
  std::uint64_t token_limit =
      limit > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max() : limit * 4;
  QUOR_TRY(std::vector<SqlSymbolHit> token_hits, query_token_hits_conn(connection, query, token_limit));
  add_unseen(hits, token_hits, seen);
  timings.token_lookup_ms = token_watch.elapsed_ms();

  Stopwatch sort_watch;
  suppress_redundant_exact_file_hits(hits);
  sort_dedupe_symbol_hits(hits, limit);
  timings.score_sort_ms = sort_watch.elapsed_ms();
  report.statement_cache.prefix_range_fast_path = true;
  return hits;
}

}  // namespace

support::Result<SqlQuerySymbolsReport> query_symbols_sql_with_runtime(const std::filesystem::path& artifact_root,
                                                                      std::string_view query, std::uint64_t limit,
                                                                      SqlQueryRuntime& runtime) {
  return run_symbols_report(artifact_root, "query_symbols", query, runtime,
                            [&](CachedConnection& connection, const sql_index::SqlSummary& summary,
                                SqlQuerySymbolsReport& report) {
                              return search_stages(connection, summary, query, limit, report);
                            });
}

support::Result<SqlQuerySymbolsReport> query_symbols_sql(const std::filesystem::path& artifact_root,
                                                         std::string_view query, std::uint64_t limit) {
  SqlQueryRuntime runtime;
  return query_symbols_sql_with_runtime(artifact_root, query, limit, runtime);
}

}  // namespace query
