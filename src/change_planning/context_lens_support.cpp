/*
 * Probes an index database through the caller's connection and builds the parts of candidate rows.
 * The probes look a table up in sqlite_master before they query it, so an absent table gives a
 * plain "not ready" or an empty list, while SQLite errors go back to the caller. The builders
 * touch no database: they turn report-level readiness and a few strings into the source, quality
 * and readiness parts, which candidate_row then moves into one row. No state is held between calls
 * apart from the statement that the connection caches for table_exists.
 */
#include "change_planning/context_lens_support.h"

#include <algorithm>

#include "index_build/artifact_metadata.h"

namespace change_planning::context_lens_support {

namespace json = support::json;
using support::Result;

namespace {

// An absent key and a value other than "1", such as "true", both read as not set.
Result<bool> marker_set(sql_index::Connection& db, std::string_view key) {
  QUOR_TRY(std::optional<std::string> value, index_build::artifact_metadata_value(db, key));
  return value && *value == "1";
}

// False at the first table that does not exist.
Result<bool> tables_exist(sql_index::Connection& db, std::initializer_list<std::string_view> tables) {
  for (std::string_view table : tables) {
    QUOR_TRY(bool exists, table_exists(db, table));
    if (!exists) return false;
  }
  return true;
}

// The file table drives the join (CROSS JOIN keeps that order): left to
// the planner, a bound path made it scan every fact.
constexpr std::string_view kFactColumns =
    R"sql(SELECT f.fact_ref, g.path, f.fact_kind, f.name, f.symbol_kind, f.line, f.payload_json FROM code_structure_fact_graph_files g CROSS JOIN code_structure_facts f ON g.file_id = f.file_id )sql";

// Appends the rows of a bound statement.
support::Status read_fact_rows(sql_index::Statement& stmt, std::vector<FactGraphLensRow>& out) {
  // The column numbers here follow the SELECT list of kFactColumns: 0 to 4 are the text columns, 5
  // is the line and 6 the payload. A change to that list has to be made here too.
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) return {};
    FactGraphLensRow r;
    stmt.read_columns(0, r.fact_ref, r.path, r.fact_kind, r.name, r.symbol_kind);
    if (auto line = stmt.column_optional_int64(5))
      r.line = static_cast<std::uint64_t>(std::max<std::int64_t>(*line, 0));
    // A payload that does not parse leaves the member null and still keeps the row, so one bad
    // payload does not hide the fact.
    auto payload = json::parse(stmt.column_text(6));
    if (payload.ok()) r.payload = std::move(payload).value();
    out.push_back(std::move(r));
  }
}

// SQLite reads a negative LIMIT as no limit. A plain cast of UINT64_MAX would give -1, so larger
// values are held at INT64_MAX.
std::int64_t bound_limit(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(INT64_MAX)));
}

}  // namespace

// A linear search that keeps the order of insertion; meant for short lists.
void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// Only entries of type 'table' count, so a view of the same name is reported as absent.
Result<bool> table_exists(sql_index::Connection& db, std::string_view table) {
  QUOR_TRY(sql_index::Statement * stmt,
           db.prepare_cached(R"sql(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(table));
  // The outcome of the step, error included, is kept before the reset. The statement is shared
  // through the cache, and without the reset it would stay on its row and the next caller's bind
  // would fail.
  auto row = stmt->step();
  (void)stmt->reset();
  return row;
}

// SQLite cannot bind a table name as a parameter, so the name is joined into the text; it must
// never come from a request.
Result<std::uint64_t> count_rows(sql_index::Connection& db, std::string_view table) {
  return index_build::scalar_count(db, R"sql(SELECT COUNT(*) FROM )sql" + std::string(table));
}

Result<bool> fact_graph_ready(sql_index::Connection& db, const std::vector<std::string>& paths) {
  QUOR_TRY(bool tables, tables_exist(db, {"code_structure_fact_graph_files", "code_structure_facts",
                                          "code_structure_relationship_facts"}));
  if (!tables) return false;
  if (paths.empty()) {
    QUOR_TRY(std::uint64_t files, count_rows(db, "code_structure_fact_graph_files"));
    return files > 0;
  }
  // One statement serves all paths, reset before each bind because SQLite refuses to bind a
  // statement that has been stepped and not reset. The first path without a row settles the
  // answer.
  QUOR_TRY(sql_index::Statement stmt,
           db.prepare(R"sql(SELECT 1 FROM code_structure_fact_graph_files WHERE path = ?1 LIMIT 1)sql"));
  for (const std::string& path : paths) {
    QUOR_TRY_STATUS(stmt.reset());
    QUOR_TRY_STATUS(stmt.bind_text(1, path));
    QUOR_TRY(bool row, stmt.step());
    if (!row) return false;
  }
  return true;
}

Result<bool> derived_table_ready(sql_index::Connection& db, std::string_view marker_key, std::string_view table,
                                 std::string_view companion) {
  // Existence comes first because counting an absent table would be an SQLite error, not a "no".
  QUOR_TRY(bool tables, tables_exist(db, {table, companion}));
  if (!tables) return false;
  QUOR_TRY(bool marker, marker_set(db, marker_key));
  if (!marker) return false;
  QUOR_TRY(std::uint64_t rows, count_rows(db, table));
  QUOR_TRY(std::uint64_t companion_rows, count_rows(db, companion));
  // 840 rows against 840 is ready and 840 against 839 is not; two empty tables are equal and so
  // ready once the marker is set.
  return rows == companion_rows;
}

Result<bool> symbol_terms_ready(sql_index::Connection& db) {
  QUOR_TRY(bool tables, tables_exist(db, {"symbols", "symbol_terms"}));
  if (!tables) return false;
  QUOR_TRY(bool marker, marker_set(db, "symbolTermsMaterialized"));
  QUOR_TRY(std::uint64_t symbols, count_rows(db, "symbols"));
  QUOR_TRY(std::uint64_t terms, count_rows(db, "symbol_terms"));
  // An index without symbols can have no terms, so 0 and 0 is ready when the marker is set, while
  // 12 symbols with 0 terms is not.
  return marker && (symbols == 0 || terms > 0);
}

Result<std::vector<FactGraphLensRow>> fact_graph_rows(sql_index::Connection& db, const std::vector<std::string>& paths,
                                                      std::uint64_t limit) {
  std::vector<FactGraphLensRow> rows;
  QUOR_TRY(bool tables, tables_exist(db, {"code_structure_facts", "code_structure_fact_graph_files"}));
  if (!tables) return rows;
  if (paths.empty()) {
    const std::string sql = std::string(kFactColumns) +
                            R"sql(WHERE f.fact_kind IN ('symbols', 'imports', 'callSites') ORDER BY g.path ASC, f.line ASC, f.fact_ref ASC LIMIT ?1)sql";
    QUOR_TRY(sql_index::Statement stmt, db.prepare(sql));
    QUOR_TRY_STATUS(stmt.bind_int64(1, bound_limit(limit)));
    QUOR_TRY_STATUS(read_fact_rows(stmt, rows));
    return rows;
  }
  const std::string sql = std::string(kFactColumns) +
                          R"sql(WHERE g.path = ?1 AND f.fact_kind IN ('symbols', 'imports', 'callSites') ORDER BY f.line ASC, f.fact_ref ASC LIMIT ?2)sql";
  QUOR_TRY(sql_index::Statement stmt, db.prepare(sql));
  for (const std::string& path : paths) {
    // This test also keeps the subtraction below from wrapping. With a limit of 10 and 7 rows from
    // the first path, the second path is read with LIMIT 3; a limit of 0 reads nothing.
    if (rows.size() >= limit) break;
    QUOR_TRY_STATUS(stmt.reset());
    QUOR_TRY_STATUS(stmt.bind_text(1, path));
    QUOR_TRY_STATUS(stmt.bind_int64(2, bound_limit(limit - rows.size())));
    QUOR_TRY_STATUS(read_fact_rows(stmt, rows));
  }
  return rows;
}

std::optional<std::string> relationship_type_for_fact(std::string_view fact_kind) {
  if (fact_kind == "callSites") return "calls";
  if (fact_kind == "imports") return "imports";
  return std::nullopt;
}

SqlContextLensSourceFeatures source(std::string family, std::string kind, std::string label,
                                    std::optional<double> confidence, std::vector<std::string> evidence_refs) {
  SqlContextLensSourceFeatures s;
  // The id is built before `kind` is moved from below; the other order would lose the suffix.
  s.source_id = "vrel_sql_index:" + kind;
  s.family = std::move(family);
  s.kind = std::move(kind);
  s.label = std::move(label);
  if (confidence) s.confidence = round3(*confidence);
  s.evidence_refs = std::move(evidence_refs);
  return s;
}

SqlContextLensQualityFeatures receipt_quality(const std::string& family, const std::string& status,
                                              const SqlContextLensReadinessFeatures& readiness) {
  // Passing and fresh are judged apart: status "ready" on an index that is not fresh gives
  // severity "info" and strength 1.0, yet stale status "stale" and penalty 0.25. A status such as
  // "partial" gives "warning" and 0.45 whatever the freshness.
  const bool passing = status == "pass" || status == "ready";
  const bool fresh = readiness.index_freshness == "fresh";
  SqlContextLensQualityFeatures q;
  q.source_family = family;
  q.source_families = {family, "readiness"};
  q.canonical_target_key = "receipt:" + family + ":" + status;
  q.intent_tags = {"readiness", "receipt"};
  q.severity = passing ? "info" : "warning";
  q.verification_status = passing ? "pass" : "partial";
  q.evidence_bundle_score = passing ? 1.0 : 0.45;
  q.support_role = "receipt_companion";
  q.support_strength = passing ? 1.0 : 0.45;
  q.index_readiness_status = readiness.index_freshness;
  q.stale_status = fresh ? "current" : "stale";
  q.stale_penalty = fresh ? 0.0 : 0.25;
  return q;
}

SqlContextLensCandidateReadinessFeatures candidate_readiness(const SqlContextLensReadinessFeatures& readiness,
                                                             std::string_view family,
                                                             std::optional<std::string> readiness_status) {
  SqlContextLensCandidateReadinessFeatures r;
  r.index_freshness = readiness.index_freshness;
  r.lens_coverage = readiness.lens_coverage;
  // Rows of these two families depend on the fact graph, so they are available only when it is
  // ready; other families count as available.
  r.source_family_available = (family == "connected_work" || family == "graph") ? readiness.fact_graph_ready : true;
  r.fact_graph_ready = readiness.fact_graph_ready;
  r.impact_ready = readiness.impact_ready;
  // Both derived tables have to be ready; the row does not tell which one is missing.
  r.derived_table_ready = readiness.edge_ranks_materialized && readiness.symbol_terms_materialized;
  r.readiness_status = std::move(readiness_status);
  r.warnings = readiness.reason_codes;
  return r;
}

SqlContextLensCandidateRow candidate_row(std::string candidate_id, std::string lens_kind, std::string title,
                                         std::optional<std::string> subtitle, std::optional<std::string> description,
                                         SqlContextLensTargetFeatures target, SqlContextLensSourceFeatures source,
                                         double confidence, SqlContextLensQualityFeatures quality,
                                         SqlContextLensCandidateReadinessFeatures readiness,
                                         std::vector<std::string> reason_codes) {
  // The contract version, candidate kind and governance flags are not parameters: they keep the
  // defaults of the struct, so callers cannot vary them here.
  SqlContextLensCandidateRow row;
  row.candidate_id = std::move(candidate_id);
  row.lens_kind = std::move(lens_kind);
  row.title = std::move(title);
  row.subtitle = std::move(subtitle);
  row.description = std::move(description);
  row.target = std::move(target);
  row.source = std::move(source);
  row.quality = std::move(quality);
  row.readiness = std::move(readiness);
  row.confidence = round3(confidence);
  row.reason_codes = std::move(reason_codes);
  return row;
}

}  // namespace change_planning::context_lens_support
