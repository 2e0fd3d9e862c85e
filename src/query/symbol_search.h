// Symbol search: a free-text query (a symbol name, a stable key, a file
// name, a few words) turned into a ranked list of graph nodes, in stages of
// falling precision (exact, then prefix and multi-token). The row reader,
// the exact stage and the final ordering are shared with the definition
// lookup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "query/runtime.h"
#include "sql_index/receipts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace query {

struct SqlSymbolHit {
  std::string stable_key;
  std::string kind;
  std::string display_name;
  std::optional<std::string> path;
  std::optional<std::string> language;
  std::optional<std::string> symbol_kind;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> start_column;
  std::optional<std::uint64_t> end_line;
  std::optional<std::uint64_t> end_column;
  double score = 0.0;
  std::string score_source;
};

// The answer of symbol search (op "query_symbols") and of the definition
// lookup (op "define").
struct SqlQuerySymbolsReport {
  std::string op = "query_symbols";
  std::string query;
  std::uint64_t result_count = 0;
  std::vector<SqlSymbolHit> results;
  sql_index::ReportBasis basis;  // its source writes written after the cache flags
  SqlQueryTimingsReceipt timings_ms;
  SqlQueryStatementCacheReceipt statement_cache;
  std::vector<std::string> warnings;
};

support::json::Value to_json(const SqlSymbolHit& hit);
support::json::Value to_json(const SqlQuerySymbolsReport& report);

// One operation answered as a symbols report, in the runtime's calling
// order: cached_summary, connection, `lookup` (given the summary; timed as
// `symbolLookupMs`; it fills its own stage timings and fast-path flags in
// the report it is given), then cached_artifact_hashes. Fills op, query, results,
// freshness, hashes, cache flags and the summary's warnings.
using SymbolLookup =
    std::function<support::Result<std::vector<SqlSymbolHit>>(CachedConnection&, const sql_index::SqlSummary&,
                                                             SqlQuerySymbolsReport&)>;
support::Result<SqlQuerySymbolsReport> run_symbols_report(const std::filesystem::path& artifact_root,
                                                          std::string_view op, std::string_view query,
                                                          SqlQueryRuntime& runtime, const SymbolLookup& lookup);

// Symbol search with a runtime lent for the call.
support::Result<SqlQuerySymbolsReport> query_symbols_sql_with_runtime(const std::filesystem::path& artifact_root,
                                                                      std::string_view query, std::uint64_t limit,
                                                                      SqlQueryRuntime& runtime);
// Same, with an empty runtime of its own dropped before returning.
support::Result<SqlQuerySymbolsReport> query_symbols_sql(const std::filesystem::path& artifact_root,
                                                         std::string_view query, std::uint64_t limit);

// The exact stage: nodes whose stable key is the query, and symbols whose
// normalized name is the normalized query (skipped when that is empty),
// noise filtered, in SQL order, possibly with repeated nodes.
// `indexed_files` (the summary's file count) only chooses how the name
// rule reads its rows, never which.
support::Result<std::vector<SqlSymbolHit>> exact_symbol_hits_conn(CachedConnection& connection,
                                                                  std::string_view query,
                                                                  std::string_view normalized_query,
                                                                  std::uint64_t limit, double stable_key_score,
                                                                  double symbol_score, std::uint64_t indexed_files);

// The exact stage's statement: the name rule sorting the matches of a rare
// name, or walking the files in path order for a common one (for tests and
// the query plan check).
const std::string& exact_statement_sql(bool common_name);

// The multi-token stage: symbols and files scored by the words of the
// query, at most `limit` rows (at least 1) in SQL order.
support::Result<std::vector<SqlSymbolHit>> query_token_hits_conn(CachedConnection& connection,
                                                                 std::string_view query, std::uint64_t limit);

// One row of the twelve hit columns; a NULL in a required column or a value
// of the wrong storage type is "sqlite error: Invalid column type ...".
support::Result<SqlSymbolHit> hit_from_row(const sql_index::Statement& row);

// Adds a finished term (2 characters or more) and its pieces split at "_"
// and "-" (each 2 characters or more) to the set, and empties the buffer.
void push_query_term(std::set<std::string>& terms, std::string& buffer);

// Drops repeated stable keys (the first stays), sorts by score descending,
// path length, path, start line and stable key, and keeps `limit` hits.
void sort_dedupe_symbol_hits(std::vector<SqlSymbolHit>& hits, std::uint64_t limit);

// Removes "exact_path_file" file hits for a path that also holds an exact
// non-file hit.
void suppress_redundant_exact_file_hits(std::vector<SqlSymbolHit>& hits);

}  // namespace query
