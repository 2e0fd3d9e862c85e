// What the context lens is built from: readiness probes over the caller's
// read-only connection (tables, row counts, fact graph, derived tables),
// the fact-row reader, and the builders of a candidate row and its parts.
// The probes return SQLite errors unchanged; a missing table is not one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_planning/context_lens.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning::context_lens_support {

// One fact of the code-structure fact graph with its file's path.
struct FactGraphLensRow {
  std::string fact_ref;
  std::string path;
  std::string fact_kind;
  std::optional<std::string> name;
  std::optional<std::string> symbol_kind;
  std::optional<std::uint64_t> line;  // a negative stored value reads as 0
  support::json::Value payload;       // `payload_json` parsed; null when it does not parse
};

// Appends `text` unless an equal text is already in the list.
void push_unique(std::vector<std::string>& list, std::string text);

support::Result<bool> table_exists(sql_index::Connection& db, std::string_view table);
// COUNT(*) of a table named by the caller (fixed names only).
support::Result<std::uint64_t> count_rows(sql_index::Connection& db, std::string_view table);

// The three fact-graph tables exist and, with no paths, the file table has a
// row; with paths, every path has one.
support::Result<bool> fact_graph_ready(sql_index::Connection& db, const std::vector<std::string>& paths);
// Both tables exist, the metadata marker is exactly "1" and their row
// counts are equal.
support::Result<bool> derived_table_ready(sql_index::Connection& db, std::string_view marker_key,
                                          std::string_view table, std::string_view companion);
// `symbols` and `symbol_terms` exist, the marker "symbolTermsMaterialized"
// is exactly "1", and there are no symbols or at least one term. Both
// counts are always taken.
support::Result<bool> symbol_terms_ready(sql_index::Connection& db);

// Facts of kinds "symbols", "imports" and "callSites": with no paths the
// first `limit` of the whole graph by path, line and ref; with paths, each
// path's by line and ref, in path order, until `limit` rows are collected.
// Empty when the fact or file table is missing; an error discards the rows.
support::Result<std::vector<FactGraphLensRow>> fact_graph_rows(sql_index::Connection& db,
                                                               const std::vector<std::string>& paths,
                                                               std::uint64_t limit);

// "calls" for "callSites", "imports" for "imports", else nothing.
std::optional<std::string> relationship_type_for_fact(std::string_view fact_kind);

// `sourceId` "vrel_sql_index:{kind}"; the confidence rounded to 3 decimals.
SqlContextLensSourceFeatures source(std::string family, std::string kind, std::string label,
                                    std::optional<double> confidence, std::vector<std::string> evidence_refs);
// The quality of a receipt-like row; "pass" and "ready" count as passing.
SqlContextLensQualityFeatures receipt_quality(const std::string& family, const std::string& status,
                                              const SqlContextLensReadinessFeatures& readiness);
SqlContextLensCandidateReadinessFeatures candidate_readiness(const SqlContextLensReadinessFeatures& readiness,
                                                             std::string_view family,
                                                             std::optional<std::string> readiness_status);
// Fixed flags set; the confidence rounded to 3 decimals.
SqlContextLensCandidateRow candidate_row(std::string candidate_id, std::string lens_kind, std::string title,
                                         std::optional<std::string> subtitle, std::optional<std::string> description,
                                         SqlContextLensTargetFeatures target, SqlContextLensSourceFeatures source,
                                         double confidence, SqlContextLensQualityFeatures quality,
                                         SqlContextLensCandidateReadinessFeatures readiness,
                                         std::vector<std::string> reason_codes);

}  // namespace change_planning::context_lens_support
