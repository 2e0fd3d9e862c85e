// Definition lookup. Two stages through cached statements: the exact stage
// shared with symbol search (lower scores), and only when it finds nothing
// the qualified-name stage, which compares with SQLite's lower() (ASCII
// letters only) and has no noise filter. The NOCASE comparison in front
// (also ASCII only, true whenever the lower() texts are equal) lets the
// NOCASE index on qualified_name find the few candidate rows, so a name
// that is nowhere costs one index probe, not a read of every symbol. For
// a query that is not empty, a NULL qualified name fails it as the
// COALESCE to '' would. An empty query finds nothing: otherwise the
// qualified-name stage would return every symbol without a qualified name.
#include "query/definition.h"

#include <string>
#include <utility>
#include <vector>

#include "index_build/symbol_terms.h"

namespace query {

namespace {

constexpr const char* kQualifiedSql = R"sql(SELECT n.stable_key, n.kind, n.display_name, f.path, s.language, s.kind AS symbol_kind,
s.start_line, s.start_column, s.end_line, s.end_column,
95.0 AS score, 'exact_qualified_symbol' AS score_source
FROM symbols s JOIN nodes n ON n.node_id = s.node_id JOIN files f ON f.file_id = s.file_id
WHERE s.qualified_name = ?1 COLLATE NOCASE AND lower(COALESCE(s.qualified_name, '')) = lower(?1)
ORDER BY score DESC, f.path ASC, s.start_line ASC
LIMIT ?2)sql";

}  // namespace

support::Result<SqlQuerySymbolsReport> define_sql_with_runtime(const std::filesystem::path& artifact_root,
                                                               std::string_view query, std::uint64_t limit,
                                                               SqlQueryRuntime& runtime) {
  auto lookup = [&](CachedConnection& connection, const sql_index::SqlSummary& summary,
                    SqlQuerySymbolsReport& report) -> support::Result<std::vector<SqlSymbolHit>> {
    std::vector<SqlSymbolHit> hits;
    if (query.empty()) return hits;
    SqlQueryTimingsReceipt& timings = report.timings_ms;
    std::string normalized = index_build::normalize_term(query);
    Stopwatch exact_watch;
    QUOR_TRY(hits, exact_symbol_hits_conn(connection, query, normalized, limit, 120.0, 100.0, summary.counts.files));
    timings.exact_lookup_ms = exact_watch.elapsed_ms();
    if (!hits.empty()) {
      report.statement_cache.exact_fast_path = true;
    } else {
      Stopwatch qualified_watch;
      QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(kQualifiedSql));
      StatementResetGuard reset{stmt};
      QUOR_TRY_STATUS(stmt->bind_all(query, sql_count(limit)));
      while (true) {
        QUOR_TRY(bool row, stmt->step());
        if (!row) break;
        QUOR_TRY(SqlSymbolHit hit, hit_from_row(*stmt));
        hits.push_back(std::move(hit));
      }
      timings.prefix_lookup_ms = qualified_watch.elapsed_ms();
    }
    Stopwatch sort_watch;
    sort_dedupe_symbol_hits(hits, limit);
    timings.score_sort_ms = sort_watch.elapsed_ms();
    return hits;
  };
  return run_symbols_report(artifact_root, "define", query, runtime, lookup);
}

}  // namespace query
