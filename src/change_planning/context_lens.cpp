// The context lens in its fixed order (kill switch, lens paths, summary,
// read-only database, probes, impact and edit readiness, connected surface,
// readiness record, rows, ordering) and the JSON forms of its records.
#include "change_planning/context_lens.h"
#include "support/record.h"

#include <algorithm>
#include <unordered_set>

#include "change_planning/context_lens_support.h"
#include "change_planning/planning_text.h"
#include "fact_graph/edit_readiness.h"
#include "query/impact_blast.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"

namespace change_planning {

namespace json = support::json;
namespace support_ = context_lens_support;
using support::Result;

namespace context_lens {

namespace {

// Ceiling on the rows one report may return; effective_limit applies it, so a request for 900 rows
// is served as 500.
constexpr std::uint64_t kMaxLimit = 500;
// A second, tighter ceiling for the impact query alone. path_reports_of passes min(limit, 80), so
// a limit of 20 asks for 20 impact results and a limit of 500 still asks for 80.
constexpr std::uint64_t kMaxImpactResults = 80;

// First sort key of order_rows, lower first. Readiness rows come out on top, so they are the last
// to go when a small limit cuts the list. A family without a rank here gets 9 and sorts behind all
// the named ones; a new family needs its own line to be placed anywhere else.
int family_rank(std::string_view family) {
  if (family == "readiness") return 0;
  if (family == "receipt") return 1;
  if (family == "connected_work") return 2;
  if (family == "graph") return 3;
  return 9;
}

// Keeps coverage and blast values inside 0 to 1 before they are handed to candidate_row.
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Index freshness, stale status and penalty of a row that is not a receipt.
void set_staleness(SqlContextLensQualityFeatures& q, const SqlContextLensReadinessFeatures& readiness) {
  // Only the exact string "fresh" counts as current. Every other value, an empty one included,
  // marks the row stale with a penalty of 0.25, while the raw value is still reported as the index
  // readiness status.
  const bool fresh = readiness.index_freshness == "fresh";
  q.index_readiness_status = readiness.index_freshness;
  q.stale_status = fresh ? "current" : "stale";
  q.stale_penalty = fresh ? 0.0 : 0.25;
}

// Builds a JSON object from name and value pairs in the order given. The elements of an
// initializer list are const, so each value is copied into the object rather than moved.
json::Value metadata(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : members) v.set(key, value);
  return v;
}

}  // namespace

std::string normalize_path(std::string_view path) { return normalize_planning_path(path); }

// Merges the three ways a request can name paths into one list: changed_paths first, then
// changed_path, then path. Duplicates are detected after normalization, and the first occurrence
// fixes the position, so the result keeps request order and is not sorted. The result may be
// empty, which the rest of the lens accepts.
std::vector<std::string> lens_paths(const ContextLensSqlInput& input) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view raw) {
    std::string p = normalize_path(raw);
    // The set takes its own copy of the string, which is why p can still be moved into the list
    // afterwards. The emptiness test comes first so that a blank path never enters the set.
    if (!p.empty() && seen.insert(p).second) out.push_back(std::move(p));
  };
  for (const std::string& p : input.changed_paths) add(p);
  if (input.changed_path) add(*input.changed_path);
  if (input.path) add(*input.path);
  return out;
}

// Maps 0 to 1, 20 to 20 and 900 to 500. The result is never 0, so order_rows leaves at least one
// row whenever there are any.
std::uint64_t effective_limit(std::uint64_t limit) { return limit == 0 ? 1 : std::min(limit, kMaxLimit); }

// Two conditions must hold: the report was made from a fresh index, and cycles are the only
// accepted cause of truncation. A report cut short by another cap therefore counts as not ready,
// since dependents may be absent from it.
bool impact_ready(const query::SqlImpactReport& report) {
  return report.receipt.index_freshness == "fresh" && query::truncated_only_by_cycle(report.caps.truncated_by);
}

// The tests run from worst to best, and their order matters: a stale index wins over everything
// else. With a fresh index, neither source ready gives "partial", and both ready together with the
// derived tables gives "strong". What is left is "useful", for example the fact graph ready but
// the impact not, or both ready while a derived table is absent.
std::string lens_coverage(std::string_view index_freshness, bool fact_graph_ready, bool impact_ready,
                          bool derived_tables_ready) {
  if (index_freshness != "fresh") return "stale";
  if (!fact_graph_ready && !impact_ready) return "partial";
  if (fact_graph_ready && impact_ready && derived_tables_ready) return "strong";
  return "useful";
}

// The single row that sums up the state of the index. Its id is constant because a report holds
// just one, and its family ranks first in order_rows, so it survives even a limit of 1.
SqlContextLensCandidateRow readiness_candidate(const SqlContextLensReadinessFeatures& readiness,
                                               const std::vector<std::string>& edit_readiness_reason_codes) {
  // The edit-readiness verdict is preferred; without one, as when that report failed, the lens
  // coverage stands in, so the title and the quality record still carry a status.
  const std::string status = readiness.edit_readiness_status.value_or(readiness.lens_coverage);
  SqlContextLensTargetFeatures target;
  target.receipt_id = "context_lens:index_readiness";
  target.metadata = metadata({{"editReadinessReasonCodes", json_strings(edit_readiness_reason_codes)}});
  return support_::candidate_row(
      "context-lens:readiness:index", "receipt", "Context readiness: " + status, "Report-only index readiness receipt",
      std::nullopt, std::move(target), support_::source("readiness", "readiness", "SQL index readiness", 1.0, {}), 1.0,
      support_::receipt_quality("readiness", status, readiness),
      support_::candidate_readiness(readiness, "readiness", status), {"context_lens:index_readiness"});
}

// One row per derived table. The table name is part of the candidate id, which keeps the rows for
// edge_ranks and symbol_terms distinct when order_rows removes duplicates. A table that is not
// ready still gets a row, marked "partial" and weighted 0.45 instead of 1.0.
SqlContextLensCandidateRow derived_table_candidate(const SqlContextLensReadinessFeatures& readiness,
                                                   const std::string& table, bool ready) {
  const std::string status = ready ? "ready" : "partial";
  SqlContextLensTargetFeatures target;
  target.receipt_id = "derived_table:" + table;
  target.metadata = metadata({{"table", table}, {"ready", ready}});
  // Held in a local variable because the shared readiness record does not say which table this row
  // is about; the flag for this one table is written in before the record is moved into the row.
  SqlContextLensCandidateReadinessFeatures row_readiness = support_::candidate_readiness(readiness, "receipt", status);
  row_readiness.derived_table_ready = ready;
  return support_::candidate_row("context-lens:derived-table:" + table, "receipt",
                                 "Derived table " + table + ": " + status, "Derived SQL table freshness feature row",
                                 std::nullopt, std::move(target),
                                 support_::source("receipt", "receipt", "SQL derived table receipt", 1.0, {}),
                                 ready ? 1.0 : 0.45, support_::receipt_quality("receipt", status, readiness),
                                 std::move(row_readiness), {"context_lens:derived_table:" + table});
}

// Condenses a whole coverage report into one row, identified by its case id. The share of required
// surfaces covered doubles as the row's weight, clamped to 0 to 1, and the unclamped figure stays
// in the metadata.
SqlContextLensCandidateRow connected_surface_candidate(const SqlContextLensReadinessFeatures& readiness,
                                                       const ConnectedSurfaceCoverageSqlReport& c) {
  SqlContextLensTargetFeatures target;
  target.receipt_id = "connected_surface:" + c.case_id;
  target.metadata = metadata({{"caseId", c.case_id},
                              {"packetId", c.packet_id},
                              {"requiredCoverage", c.metrics.required_coverage},
                              {"missingCriticalCount", c.metrics.missing_critical_count}});
  return support_::candidate_row(
      "context-lens:connected-surface:" + c.case_id, "receipt", "Connected surface: " + c.readiness, c.policy.label,
      std::nullopt, std::move(target),
      support_::source("connected_work", "connected_work", "Connected surface coverage", 0.82, {}),
      clamp01(c.metrics.required_coverage), support_::receipt_quality("connected_work", c.readiness, readiness),
      support_::candidate_readiness(readiness, "connected_work", c.readiness), {"context_lens:connected_surface"});
}

// One row per surface rule. The id joins case id and surface kind, so two results of the same kind
// within a case would share an id and order_rows would keep only the first. Optional rules get the
// same status and weight as required ones; only the subtitle and the metadata tell the levels
// apart.
SqlContextLensCandidateRow surface_rule_candidate(const SqlContextLensReadinessFeatures& readiness,
                                                  const std::string& case_id, const SurfaceRuleResult& u) {
  const std::string status = u.passed ? "pass" : "missing";
  SqlContextLensTargetFeatures target;
  target.receipt_id = "surface_rule:" + case_id + ":" + u.surface_kind;
  target.relationship = u.surface_kind;
  target.metadata = metadata({{"surfaceKind", u.surface_kind}, {"level", u.level}, {"passed", u.passed}});
  return support_::candidate_row(
      "context-lens:surface-rule:" + case_id + ":" + u.surface_kind, "summary",
      "Surface " + u.surface_kind + ": " + status, u.level + " connected-surface evidence", std::nullopt,
      std::move(target), support_::source("connected_work", "connected_work", "Connected surface rule", 0.7, {}),
      u.passed ? 0.72 : 0.38, support_::receipt_quality("connected_work", status, readiness),
      support_::candidate_readiness(readiness, "connected_work", status),
      {"context_lens:surface_rule:" + u.surface_kind});
}

// Turns one feature row of the impact report into a lens row. The target key serves as stable key,
// canonical key, evidence reference and tail of the candidate id, so two feature rows with the
// same key collapse into one in order_rows.
SqlContextLensCandidateRow impact_candidate(const SqlContextLensReadinessFeatures& readiness,
                                            const query::SqlImpactCandidateFeatureRow& f) {
  // The target's own relationship wins; the dependency direction is only a fallback. When both are
  // absent, the relationship and the relationship types stay unset.
  const std::optional<std::string> rel =
      f.target.relationship ? f.target.relationship : f.features.dependency_direction;
  // May be absent. Then severity, bundle score and support strength are left unset rather than
  // filled with a guess, and the row's weight falls back to 0.5.
  const std::optional<double> blast = f.features.velisto_signals.blast_score;

  SqlContextLensTargetFeatures target;
  // The label is used as a path only for file targets, and not when it starts with "symbol:".
  // Other targets are reached through their stable key, so a consumer must not expect a path on
  // each impact row.
  if ((f.target.type == "file" || f.target.type == "test_file") && !f.target.label.starts_with("symbol:"))
    target.path = f.target.label;
  target.stable_key = f.target.key;
  target.relationship = rel;
  target.metadata = metadata({{"impactTargetType", f.target.type},
                              {"impactGeneratorSource", f.generator_source},
                              {"impactGeneratorVersion", f.generator_version}});

  SqlContextLensQualityFeatures q;
  q.source_family = "graph";
  q.source_families = {"graph", "readiness"};
  q.canonical_target_key = f.target.key;
  // Zero hops is a changed file itself, 1 and 2 are neighbors, 3 or more is a deep neighbor.
  // Without a hop distance both depth and role stay unset, which differs from depth 0.
  if (const auto& hops = f.features.graph_hop_distance) {
    q.graph_depth = *hops;
    q.graph_role = *hops == 0 ? "seed" : *hops <= 2 ? "neighbor" : "deep_neighbor";
  }
  if (rel) q.relationship_types = {*rel};
  q.intent_tags = {"code", "current", "source"};
  if (blast) {
    // The bounds are inclusive and are tested on the raw score, before round3: 0.7 is high, 0.69
    // and 0.4 are medium, 0.39 is low.
    q.severity = *blast >= 0.7 ? "high" : *blast >= 0.4 ? "medium" : "low";
    q.evidence_bundle_score = round3(*blast);
    q.support_strength = round3(*blast);
  }
  // This is the state of the whole impact report, so all impact rows of one lens report carry the
  // same verification status.
  q.verification_status = readiness.impact_ready ? "pass" : "partial";
  q.support_role = "local_code_support";
  // Has to run before q is moved into the row below.
  set_staleness(q, readiness);

  return support_::candidate_row(
      "context-lens:impact:" + f.target.key, "code_node", f.target.label, "Velisto impact candidate feature row",
      std::nullopt, std::move(target),
      support_::source("graph", "project_graph", "Velisto impact", 0.78, {f.target.key}), clamp01(blast.value_or(0.5)),
      std::move(q), support_::candidate_readiness(readiness, "graph", f.features.velisto_signals.readiness_mode),
      {"context_lens:impact_feature_row"});
}

// Turns one stored fact into a lens row. `seed` says whether the fact lies in one of the requested
// files, and the relationship derived from the fact kind decides whether the row is an edge or a
// node. The weight is a fixed 0.72, since a stored fact carries no score of its own here.
SqlContextLensCandidateRow fact_candidate(const SqlContextLensReadinessFeatures& readiness,
                                          const context_lens_support::FactGraphLensRow& g, bool seed) {
  // Empty for kinds that express no relationship. It feeds the target, the role, the relationship
  // types and the choice between "code_edge" and "code_node", so a change to that mapping shows up
  // in all four.
  const std::optional<std::string> rel = support_::relationship_type_for_fact(g.fact_kind);

  SqlContextLensTargetFeatures target;
  target.path = g.path;
  target.stable_key = g.fact_ref;
  target.relationship = rel;
  // A fact without a line keeps the "line" member with a JSON null, so the metadata has the same
  // three members for each fact.
  target.metadata = metadata(
      {{"factKind", g.fact_kind}, {"line", g.line ? json::Value(*g.line) : json::Value()}, {"payload", g.payload}});

  SqlContextLensQualityFeatures q;
  q.source_family = "graph";
  q.source_families = {"graph", "local"};
  q.canonical_target_key = g.fact_ref;
  // Being a seed outranks having a relationship. An import fact in a requested file that maps to a
  // relationship is thus a "code_edge" row with role "seed" and depth 0; the same fact in another
  // file has role "relationship" and depth 1.
  q.graph_role = seed ? "seed" : rel ? "relationship" : "neighbor";
  q.graph_depth = seed ? 0 : 1;
  if (rel) q.relationship_types = {*rel};
  q.intent_tags = {"code", "source"};
  q.verification_status = readiness.fact_graph_ready ? "pass" : "partial";
  q.evidence_bundle_score = 0.72;
  q.support_role = "local_code_support";
  q.support_strength = 0.72;
  set_staleness(q, readiness);

  // The title falls back to the fact kind and the path when the fact has no name.
  return support_::candidate_row(
      "context-lens:fact:" + g.fact_ref, rel ? "code_edge" : "code_node",
      g.name ? *g.name : g.fact_kind + " in " + g.path, g.symbol_kind, std::nullopt, std::move(target),
      support_::source("graph", "project_graph", "Code structure fact graph", 0.72, {g.fact_ref}), 0.72, std::move(q),
      support_::candidate_readiness(readiness, "graph", std::nullopt), {"context_lens:fact_graph_row"});
}

// Among the graph rows the impact rows (the changed files' dependents) come
// before the fact rows of the changed files themselves, so a small limit
// drops the files' own facts first.
int graph_row_rank(const SqlContextLensCandidateRow& row) {
  // Recognizes impact rows by the id prefix that impact_candidate writes, so the two strings have
  // to change together. Rows of the other families all get 1, which leaves their order to the id.
  return std::string_view(row.candidate_id).starts_with("context-lens:impact:") ? 0 : 1;
}

// Sorts by family rank, then graph rank, then id, removes duplicates and only then cuts to the
// limit, so duplicates do not use up places. With coverage available and a limit of 4, what
// remains is the readiness row, the two derived-table rows and the connected-surface row; rules,
// impact and facts are dropped.
void order_rows(std::vector<SqlContextLensCandidateRow>& rows, std::uint64_t limit) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SqlContextLensCandidateRow& a, const SqlContextLensCandidateRow& b) {
                     const int ra = family_rank(a.source.family), rb = family_rank(b.source.family);
                     if (ra != rb) return ra < rb;
                     const int ga = graph_row_rank(a), gb = graph_row_rank(b);
                     if (ga != gb) return ga < gb;
                     return a.candidate_id < b.candidate_id;
                   });
  // std::unique only compares neighbors, so this depends on the sort above having brought equal
  // ids together. The sort is stable, so among equal rows the one added first is kept.
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const SqlContextLensCandidateRow& a, const SqlContextLensCandidateRow& b) {
                           return a.candidate_id == b.candidate_id;
                         }),
             rows.end());
  // The check matters because resize would otherwise pad a short list with empty rows.
  if (rows.size() > limit) rows.resize(limit);
}

// Assembles the report for both the normal path and the one without a summary. Members not
// assigned here, such as the op, the version and the report-only flags, keep the defaults of the
// record type.
SqlContextLensReport base_report(std::optional<std::string> query, std::vector<std::string> changed_paths,
                                 std::vector<SqlContextLensCandidateRow> rows,
                                 SqlContextLensReadinessFeatures readiness, sql_index::FreshnessReceipt freshness,
                                 sql_index::ArtifactHashes artifact_hashes, std::vector<std::string> warnings) {
  SqlContextLensReport r;
  r.query = std::move(query);
  r.changed_paths = std::move(changed_paths);
  // Must be read before the rows are moved away on the next line. It counts the rows returned
  // after the cut, not the candidates found.
  r.candidate_count = rows.size();
  r.candidates = std::move(rows);
  r.readiness = std::move(readiness);
  r.basis.freshness = std::move(freshness);
  r.basis.artifact_hashes = std::move(artifact_hashes);
  r.safety_language = {"report_only", "candidate_rows_not_ranked_results",
                       "no_focus_lens_registry_or_ui_action_governance", "no_embeddings_llm_or_memory_signals",
                       "requires_consumer_ranking_or_human_review"};
  r.warnings = std::move(warnings);
  return r;
}

namespace {

// What the changed paths' impact and edit-readiness reports gave; an
// unavailable report becomes a warning.
struct PathReports {
  // Starts as true so that a request without paths, for which no impact query runs, is not
  // reported as lacking impact. With a fresh index such a request can still reach "strong"
  // coverage.
  bool impact_ready = true;
  std::optional<query::SqlImpactReport> impact;
  std::optional<fact_graph::edit_readiness::SqlEditReadinessReceipt> receipt;
};

// Runs the two reports independently: a failed impact query does not stop the edit-readiness
// query, and neither failure fails the lens. Messages are appended to the caller's warnings with a
// prefix that names the report they came from.
PathReports path_reports_of(const std::filesystem::path& artifact_root, const std::vector<std::string>& paths,
                            std::uint64_t limit, std::vector<std::string>& warnings) {
  PathReports out;
  // Without paths there is nothing to ask either report, so both stay empty and no warning is
  // added.
  if (paths.empty()) return out;
  auto impacted = query::impact_sql(artifact_root, paths, {}, 3, 50, 1000, std::min(limit, kMaxImpactResults));
  if (!impacted.ok()) {
    support_::push_unique(warnings, "impact_unavailable:" + impacted.error().message);
    out.impact_ready = false;
  } else {
    // The warnings and the readiness verdict are read from the result before it is moved into
    // `out`; reversing these steps would read a moved-from report.
    for (const std::string& w : impacted->warnings) support_::push_unique(warnings, "impact:" + w);
    out.impact_ready = impact_ready(*impacted);
    out.impact = std::move(impacted).value();
  }
  auto readied = fact_graph::edit_readiness::edit_readiness_sql(artifact_root, paths, std::nullopt);
  if (!readied.ok()) {
    // Leaves the receipt empty and does not touch impact_ready, so the lens coverage is
    // unaffected; readiness_candidate then falls back to that coverage for its status.
    support_::push_unique(warnings, "edit_readiness_unavailable:" + readied.error().message);
  } else {
    for (const std::string& w : readied->warnings) support_::push_unique(warnings, "edit_readiness:" + w);
    out.receipt = std::move(readied).value();
  }
  return out;
}

// The connected-surface coverage of the same request; nothing, with a
// warning, when it is unavailable.
std::optional<ConnectedSurfaceCoverageSqlReport> coverage_of(const std::filesystem::path& artifact_root,
                                                             const ContextLensSqlInput& input, std::uint64_t limit,
                                                             std::vector<std::string>& warnings) {
  // Works on a copy because the request is const, and replaces the raw limit with the clamped one
  // so that both analyses work under the same bound.
  ConnectedSurfaceCoverageSqlInput coverage_input = input;
  coverage_input.limit = limit;
  auto covered = connected_surface_coverage_sql(artifact_root, std::move(coverage_input));
  if (!covered.ok()) {
    support_::push_unique(warnings, "connected_surface_unavailable:" + covered.error().message);
    return std::nullopt;
  }
  for (const std::string& w : covered->warnings) support_::push_unique(warnings, "connected_surface:" + w);
  return std::move(covered).value();
}

// Which derived evidence the index holds and the impact report reached.
struct LensReady {
  // context_lens_sql fills these four flags by position, and all are bool, so reordering them
  // would compile and silently swap their meanings.
  bool fact_graph = false;
  bool impact = false;
  bool edge_ranks = false;
  bool symbol_terms = false;
};

// Gathers the state of the index and of the finished reports into the one record that the row
// builders read. The reason codes are added in a fixed order and name each part that is not ready;
// a fully ready index yields none.
SqlContextLensReadinessFeatures lens_readiness(
    const sql_index::SqlSummary& summary, bool has_paths, const LensReady& ready,
    const std::optional<fact_graph::edit_readiness::SqlEditReadinessReceipt>& receipt,
    const std::optional<ConnectedSurfaceCoverageSqlReport>& coverage) {
  SqlContextLensReadinessFeatures readiness;
  readiness.index_freshness = summary.index_freshness;
  // The two derived tables count as one condition here: if either is absent, coverage cannot be
  // "strong", though each still has its own flag and its own reason code.
  readiness.lens_coverage =
      lens_coverage(summary.index_freshness, ready.fact_graph, ready.impact, ready.edge_ranks && ready.symbol_terms);
  readiness.source_epoch_hash = summary.source_epoch_hash;
  readiness.fact_graph_ready = ready.fact_graph;
  readiness.impact_ready = ready.impact;
  readiness.edge_ranks_materialized = ready.edge_ranks;
  readiness.symbol_terms_materialized = ready.symbol_terms;
  // The next two members stay unset when their report could not be made, which keeps "unavailable"
  // apart from any real status.
  if (receipt) readiness.edit_readiness_status = receipt->readiness_status;
  if (coverage) readiness.connected_surface_readiness = coverage->readiness;
  if (summary.index_freshness != "fresh") readiness.reason_codes.push_back("index_not_fresh");
  if (!ready.fact_graph) readiness.reason_codes.push_back("fact_graph_partial");
  // The impact is only called partial when paths were asked for.
  if (has_paths && !ready.impact) readiness.reason_codes.push_back("impact_partial");
  if (!ready.edge_ranks) readiness.reason_codes.push_back("edge_ranks_missing");
  if (!ready.symbol_terms) readiness.reason_codes.push_back("symbol_terms_missing");
  return readiness;
}

// The report when no summary can be read: everything stale.
SqlContextLensReport summary_unavailable_report(const std::filesystem::path& artifact_root,
                                                const ContextLensSqlInput& input, std::vector<std::string> paths,
                                                const support::Error& error) {
  // Reached before the database is opened, so there are no rows at all, not even the readiness
  // row. The caller gets a successful report whose warning carries the read error, and the
  // artifact hashes are taken from the artifact root because there is no summary to draw them
  // from.
  SqlContextLensReadinessFeatures readiness;
  readiness.lens_coverage = "stale";
  readiness.reason_codes = {"summary_unavailable"};
  readiness.edit_readiness_status = "stale";
  return base_report(input.query, std::move(paths), {}, std::move(readiness), {},
                     sql_index::artifacts::artifact_hashes(artifact_root), {"summary_unavailable:" + error.message});
}

// The rows ahead of the fact-graph rows: readiness, the derived tables,
// the connected surface and its rules, the impact's feature rows.
std::vector<SqlContextLensCandidateRow> readiness_and_report_rows(
    const SqlContextLensReadinessFeatures& readiness,
    const std::optional<fact_graph::edit_readiness::SqlEditReadinessReceipt>& receipt,
    const std::optional<ConnectedSurfaceCoverageSqlReport>& coverage,
    const std::optional<query::SqlImpactReport>& impact, bool edge_ranks_ready, bool symbol_terms_ready) {
  // The order of insertion does not decide the final order, which order_rows sets; it only decides
  // which of two rows with the same id is kept.
  std::vector<SqlContextLensCandidateRow> rows;
  rows.push_back(
      readiness_candidate(readiness, receipt ? receipt->readiness_reason_codes : std::vector<std::string>{}));
  rows.push_back(derived_table_candidate(readiness, "edge_ranks", edge_ranks_ready));
  rows.push_back(derived_table_candidate(readiness, "symbol_terms", symbol_terms_ready));
  // Coverage and impact are each optional, and without one its rows are simply left out. The three
  // rows above are present in any case.
  if (coverage) {
    rows.push_back(connected_surface_candidate(readiness, *coverage));
    for (const SurfaceRuleResult& u : coverage->surface_results)
      rows.push_back(surface_rule_candidate(readiness, coverage->case_id, u));
  }
  if (impact) {
    for (const auto& f : impact->candidate_feature_rows) rows.push_back(impact_candidate(readiness, f));
  }
  return rows;
}

}  // namespace

// Runs the whole lens. A disabled kill switch, an index that cannot be opened, a failing probe or
// a failing fact query ends it with an error. An unreadable summary gives the reduced report
// instead, and failing impact, edit-readiness or coverage reports only add warnings.
Result<SqlContextLensReport> context_lens_sql(const std::filesystem::path& artifact_root,
                                              const ContextLensSqlInput& input) {
  // Comes before any artifact is read, so a switched-off index is not touched.
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  std::vector<std::string> paths = lens_paths(input);
  const std::uint64_t limit = effective_limit(input.limit);

  auto summary_read = sql_index::artifacts::read_summary(artifact_root);
  if (!summary_read.ok()) {
    return summary_unavailable_report(artifact_root, input, std::move(paths), summary_read.error());
  }
  // A reference into summary_read, which therefore has to outlive each later use of the summary.
  const sql_index::SqlSummary& summary = *summary_read;
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  // A copy that grows as the reports below run, so the summary's own warnings come first in the
  // final list.
  std::vector<std::string> warnings = summary.warnings;

  QUOR_TRY(sql_index::Connection db, query::open_read_only_index(artifact_root));
  // Freshness is worked out from the open database together with the summary, so it needs the
  // connection from the line above.
  sql_index::FreshnessReceipt freshness = sql_index::artifacts::freshness_of_rows(db, summary);
  QUOR_TRY(bool fact_graph_ready, support_::fact_graph_ready(db, paths));
  QUOR_TRY(bool edge_ranks_ready, support_::derived_table_ready(db, "edgeRanksMaterialized", "edges", "edge_ranks"));
  QUOR_TRY(bool symbol_terms_ready, support_::symbol_terms_ready(db));

  // Has to stay in scope as long as the two references below, which point into it.
  const PathReports path_reports = path_reports_of(artifact_root, paths, limit, warnings);
  const std::optional<query::SqlImpactReport>& impact = path_reports.impact;
  const std::optional<fact_graph::edit_readiness::SqlEditReadinessReceipt>& receipt = path_reports.receipt;
  const std::optional<ConnectedSurfaceCoverageSqlReport> coverage = coverage_of(artifact_root, input, limit, warnings);

  // Built only after all probes and reports are done, because each row builder reads it; a row
  // made earlier would carry an incomplete state.
  SqlContextLensReadinessFeatures readiness =
      lens_readiness(summary, !paths.empty(),
                     {fact_graph_ready, path_reports.impact_ready, edge_ranks_ready, symbol_terms_ready}, receipt,
                     coverage);

  std::vector<SqlContextLensCandidateRow> rows =
      readiness_and_report_rows(readiness, receipt, coverage, impact, edge_ranks_ready, symbol_terms_ready);
  QUOR_TRY(std::vector<support_::FactGraphLensRow> facts, support_::fact_graph_rows(db, paths, limit));
  // Holds copies of the paths, and the fact rows are marked as seeds by exact match against them.
  // The match relies on lens_paths having normalized the request to the form the stored paths use.
  const std::unordered_set<std::string> seeds(paths.begin(), paths.end());
  for (const auto& g : facts) rows.push_back(fact_candidate(readiness, g, seeds.contains(g.path)));

  // Ordering and cutting wait until the fact rows are in, so that the limit applies to all
  // families together.
  order_rows(rows, limit);
  // The paths are moved out only here, after the last step that reads them.
  return base_report(input.query, std::move(paths), std::move(rows), std::move(readiness), std::move(freshness),
                     std::move(hashes), std::move(warnings));
}

}  // namespace context_lens

// ---- JSON forms (declaration order; the router sorts every object) -------------

using support::json::field;

// Each table pairs a JSON name with a record member. The names are the output format, so renaming
// a member is harmless to consumers while changing a string is not.
constexpr auto sql_context_lens_source_features_fields = support::json::fields(
    field("family", &SqlContextLensSourceFeatures::family),
    field("kind", &SqlContextLensSourceFeatures::kind),
    field("label", &SqlContextLensSourceFeatures::label),
    field("sourceId", &SqlContextLensSourceFeatures::source_id).if_any(),
    field("confidence", &SqlContextLensSourceFeatures::confidence).if_any(),
    field("evidenceRefs", &SqlContextLensSourceFeatures::evidence_refs).if_any());
json::Value to_json(const SqlContextLensSourceFeatures& s) {
  return support::json::write_record(s, sql_context_lens_source_features_fields);
}

// The path, key, receipt id and relationship are conditional because a row fills only those that
// fit its target: receipts have an id but no path, graph rows a stable key. Metadata has no
// optional wrapper, so a JSON null stands for "not set" and is tested explicitly.
constexpr auto sql_context_lens_target_features_fields = support::json::fields(
    field("path", &SqlContextLensTargetFeatures::path).if_set(),
    field("stableKey", &SqlContextLensTargetFeatures::stable_key).if_set(),
    field("receiptId", &SqlContextLensTargetFeatures::receipt_id).if_set(),
    field("relationship", &SqlContextLensTargetFeatures::relationship).if_set(),
    field("metadata", &SqlContextLensTargetFeatures::metadata)
        .when([](const SqlContextLensTargetFeatures& t) { return !t.metadata.is_null(); }));
json::Value to_json(const SqlContextLensTargetFeatures& t) {
  return support::json::write_record(t, sql_context_lens_target_features_fields);
}

// Most members are conditional since the builders fill different subsets; an impact row without a
// blast score, for instance, has no severity to write.
constexpr auto sql_context_lens_quality_features_fields = support::json::fields(
    field("sourceFamily", &SqlContextLensQualityFeatures::source_family),
    field("sourceFamilies", &SqlContextLensQualityFeatures::source_families).if_any(),
    field("canonicalTargetKey", &SqlContextLensQualityFeatures::canonical_target_key).if_any(),
    field("graphDepth", &SqlContextLensQualityFeatures::graph_depth).if_set(),
    field("graphRole", &SqlContextLensQualityFeatures::graph_role).if_any(),
    field("relationshipTypes", &SqlContextLensQualityFeatures::relationship_types).if_any(),
    field("intentTags", &SqlContextLensQualityFeatures::intent_tags).if_any(),
    field("severity", &SqlContextLensQualityFeatures::severity).if_any(),
    field("verificationStatus", &SqlContextLensQualityFeatures::verification_status).if_any(),
    field("evidenceBundleScore", &SqlContextLensQualityFeatures::evidence_bundle_score).if_any(),
    field("supportRole", &SqlContextLensQualityFeatures::support_role).if_any(),
    field("supportStrength", &SqlContextLensQualityFeatures::support_strength).if_any(),
    field("indexReadinessStatus", &SqlContextLensQualityFeatures::index_readiness_status).if_any(),
    field("staleStatus", &SqlContextLensQualityFeatures::stale_status).if_any(),
    field("stalePenalty", &SqlContextLensQualityFeatures::stale_penalty).if_any(),
    field("lensScoreAuthority", &SqlContextLensQualityFeatures::lens_score_authority));
json::Value to_json(const SqlContextLensQualityFeatures& q) {
  return support::json::write_record(q, sql_context_lens_quality_features_fields);
}

// The flags are unconditional, so a false value is written out and a consumer can tell "not ready"
// from "not reported".
constexpr auto sql_context_lens_candidate_readiness_features_fields = support::json::fields(
    field("indexFreshness", &SqlContextLensCandidateReadinessFeatures::index_freshness),
    field("lensCoverage", &SqlContextLensCandidateReadinessFeatures::lens_coverage),
    field("sourceFamilyAvailable", &SqlContextLensCandidateReadinessFeatures::source_family_available),
    field("factGraphReady", &SqlContextLensCandidateReadinessFeatures::fact_graph_ready),
    field("impactReady", &SqlContextLensCandidateReadinessFeatures::impact_ready),
    field("derivedTableReady", &SqlContextLensCandidateReadinessFeatures::derived_table_ready),
    field("readinessStatus", &SqlContextLensCandidateReadinessFeatures::readiness_status).if_any(),
    field("warnings", &SqlContextLensCandidateReadinessFeatures::warnings).if_any());
json::Value to_json(const SqlContextLensCandidateReadinessFeatures& r) {
  return support::json::write_record(r, sql_context_lens_candidate_readiness_features_fields);
}

// Target, source, quality and readiness are records with tables of their own above, so which of
// their members appear is decided there and not here.
constexpr auto sql_context_lens_candidate_row_fields = support::json::fields(
    field("contractVersion", &SqlContextLensCandidateRow::contract_version),
    field("candidateId", &SqlContextLensCandidateRow::candidate_id),
    field("candidateKind", &SqlContextLensCandidateRow::candidate_kind),
    field("lensKind", &SqlContextLensCandidateRow::lens_kind),
    field("title", &SqlContextLensCandidateRow::title),
    field("subtitle", &SqlContextLensCandidateRow::subtitle).if_any(),
    field("description", &SqlContextLensCandidateRow::description).if_any(),
    field("target", &SqlContextLensCandidateRow::target),
    field("source", &SqlContextLensCandidateRow::source),
    field("quality", &SqlContextLensCandidateRow::quality),
    field("readiness", &SqlContextLensCandidateRow::readiness),
    field("confidence", &SqlContextLensCandidateRow::confidence),
    field("reasonCodes", &SqlContextLensCandidateRow::reason_codes),
    field("reportOnly", &SqlContextLensCandidateRow::report_only),
    field("noAuthority", &SqlContextLensCandidateRow::no_authority),
    field("sourceWrites", &SqlContextLensCandidateRow::source_writes),
    field("actionGovernance", &SqlContextLensCandidateRow::action_governance));
json::Value to_json(const SqlContextLensCandidateRow& r) {
  return support::json::write_record(r, sql_context_lens_candidate_row_fields);
}

// The report-wide counterpart of the per-row readiness record: it splits the derived tables into
// two flags and adds the reason codes.
constexpr auto sql_context_lens_readiness_features_fields = support::json::fields(
    field("indexFreshness", &SqlContextLensReadinessFeatures::index_freshness),
    field("lensCoverage", &SqlContextLensReadinessFeatures::lens_coverage),
    field("sourceEpochHash", &SqlContextLensReadinessFeatures::source_epoch_hash).if_any(),
    field("factGraphReady", &SqlContextLensReadinessFeatures::fact_graph_ready),
    field("impactReady", &SqlContextLensReadinessFeatures::impact_ready),
    field("edgeRanksMaterialized", &SqlContextLensReadinessFeatures::edge_ranks_materialized),
    field("symbolTermsMaterialized", &SqlContextLensReadinessFeatures::symbol_terms_materialized),
    field("editReadinessStatus", &SqlContextLensReadinessFeatures::edit_readiness_status).if_any(),
    field("connectedSurfaceReadiness", &SqlContextLensReadinessFeatures::connected_surface_readiness).if_any(),
    field("reasonCodes", &SqlContextLensReadinessFeatures::reason_codes).if_any());
json::Value to_json(const SqlContextLensReadinessFeatures& r) {
  return support::json::write_record(r, sql_context_lens_readiness_features_fields);
}

// The basis is inlined, so the freshness receipt and the artifact hashes appear beside the other
// report members and not under a "basis" object. Its names come from the shared index table and
// must not clash with those listed here.
constexpr auto sql_context_lens_report_fields = support::json::fields(
    field("op", &SqlContextLensReport::op),
    field("reportKind", &SqlContextLensReport::report_kind),
    field("version", &SqlContextLensReport::version),
    field("query", &SqlContextLensReport::query).if_any(),
    field("changedPaths", &SqlContextLensReport::changed_paths),
    field("candidateCount", &SqlContextLensReport::candidate_count),
    field("candidates", &SqlContextLensReport::candidates),
    field("readiness", &SqlContextLensReport::readiness),
    support::json::inlined(&SqlContextLensReport::basis, sql_index::report_basis_fields()),
    field("localArtifactWrites", &SqlContextLensReport::local_artifact_writes),
    field("reportOnly", &SqlContextLensReport::report_only),
    field("noAuthority", &SqlContextLensReport::no_authority),
    field("safetyLanguage", &SqlContextLensReport::safety_language),
    field("warnings", &SqlContextLensReport::warnings));
json::Value to_json(const SqlContextLensReport& r) {
  return support::json::write_record(r, sql_context_lens_report_fields);
}

}  // namespace change_planning
