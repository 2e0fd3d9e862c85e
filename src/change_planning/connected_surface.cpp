// Connected-surface coverage: the analysis in its fixed order (summary,
// read-only database, capped file list, intake, shape, index evidence, rule
// results, metrics, readiness, pairs, gate) and the report's JSON forms.
#include "change_planning/connected_surface.h"

#include <cmath>

#include "change_planning/connected_surface_path.h"
#include "change_planning/planning_text.h"
#include "change_planning/connected_surface_policy.h"
#include "change_planning/connected_surface_support.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "support/record.h"

namespace change_planning {

namespace json = support::json;

// Scores how well the evidence for a change covers the kinds of surface its change shape asks for,
// and writes the outcome as JSON. connected_surface_coverage_sql drives the run: take_in and
// packet_names turn the request into paths, evidence and names, the classified shape selects a
// profile of rules, and index evidence joins the request's before the rules are scored.
// judge_results then derives metrics, readiness and gate, each from the one before. Evidence
// gathers in one map handed from step to step, so the order of steps decides what each one sees.
// Ratios are rounded to three decimals before thresholds are applied.
double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

namespace {

// The tests run from worst to mildest and the first match wins. With three required rules, one
// passing gives coverage 0.333 and needs_broader_context; two passing give 0.667, which clears the
// first test, and the one missing rule then gives needs_targeted_surface_repair. Optional coverage
// plays no part.
std::string readiness_of(const ConnectedSurfaceMetrics& m) {
  if (m.required_coverage < 0.5) return "needs_broader_context";
  if (m.missing_critical_count > 0) return "needs_targeted_surface_repair";
  // Two low-value items are still tolerated, the third brings the caveat. An unset precision,
  // which means there was no evidence, does not count as low.
  if (m.low_value_evidence_count > 2 || (m.surface_precision && *m.surface_precision < 0.75))
    return "ready_with_caveats";
  return "ready_without_search";
}

// The share of the level's rules that passed; none without such rules.
std::optional<double> rule_coverage(const std::vector<SurfaceRuleResult>& results, std::string_view level) {
  std::uint64_t count = 0, passed = 0;
  for (const auto& r : results) {
    if (r.level != level) continue;
    ++count;
    if (r.passed) ++passed;
  }
  // No rule at this level is kept apart from a coverage of 0, and the division below never sees a
  // zero count. Two passes out of three rules give 0.667.
  if (count == 0) return std::nullopt;
  return round3(static_cast<double>(passed) / static_cast<double>(count));
}

// What the evidence items say: paths the index does not know, items of no
// surface kind, surface kinds no rule asks for, the share on a rule's kind
// and the mean confidence.
void add_evidence_metrics(ConnectedSurfaceMetrics& m, const std::vector<EvidenceItem>& evidence,
                          const std::set<std::string>& known, const ShapeProfile& profile) {
  // The views point into the profile's own rules, so this set must not outlive the profile.
  std::set<std::string_view> rule_kinds;
  for (const auto& rule : profile.rules) rule_kinds.insert(rule.surface_kind);
  // A set, so a kind outside the rules counts once however many items carry it.
  std::set<std::string> over_included;
  std::uint64_t on_rule_kind = 0;
  double confidence_sum = 0;
  std::uint64_t confidence_count = 0;
  for (const auto& item : evidence) {
    if (!known.contains(item.path)) ++m.invented_path_count;
    std::vector<std::string> kinds = surface_kinds_for_path(item.path, item.selection_signals);
    // An item without a kind counts here and also lowers the precision, since it stays in the
    // divisor but cannot hit a rule.
    if (kinds.empty()) ++m.low_value_evidence_count;
    bool hits_rule = false;
    // The reference is not const because a kind outside the rules is moved into over_included;
    // nothing reads the kinds after this loop.
    for (auto& kind : kinds) {
      if (rule_kinds.contains(kind)) {
        hits_rule = true;
      } else {
        over_included.insert(std::move(kind));
      }
    }
    // Counted once per item, even when several of its kinds match, which keeps the precision at 1
    // or below. An item with one matching and one foreign kind adds to both this count and
    // over_included.
    if (hits_rule) ++on_rule_kind;
    // Items without a confidence stay out of both sum and count, so they do not pull the mean
    // down: 0.9, 0.6 and one unset give 0.75.
    if (item.confidence) {
      confidence_sum += *item.confidence;
      ++confidence_count;
    }
  }
  m.over_included_surface_count = over_included.size();
  // Without evidence the precision stays unset instead of dividing by zero. Three of four items on
  // a rule's kind give 0.75, which readiness_of still accepts because it tests for less than 0.75.
  if (!evidence.empty())
    m.surface_precision = round3(static_cast<double>(on_rule_kind) / static_cast<double>(evidence.size()));
  // The divisor is the number of items that state a confidence, not the number of all items.
  if (confidence_count > 0) m.packet_confidence = round3(confidence_sum / static_cast<double>(confidence_count));
}

ConnectedSurfaceMetrics metrics_of(const std::vector<SurfaceRuleResult>& results,
                                   const std::vector<EvidenceItem>& evidence, const std::set<std::string>& known,
                                   const ShapeProfile& profile) {
  ConnectedSurfaceMetrics m;
  // A profile without required rules counts as fully covered; a 0 here would make readiness_of ask
  // for broader context. The optional share stays unset in the same case, so the two levels treat
  // an empty rule list differently.
  m.required_coverage = rule_coverage(results, "required").value_or(1.0);
  m.optional_coverage = rule_coverage(results, "optional");
  for (const auto& r : results)
    if (r.level == "required" && !r.passed) ++m.missing_critical_count;
  add_evidence_metrics(m, evidence, known, profile);
  return m;
}

// Gives null both for an absent key and for a value that is not a string, so callers can use the
// result as a test before they read the text. An empty string still counts as present and wins
// over the fallbacks in packet_names.
const json::Value* packet_text(const json::Value& packet, std::string_view key) {
  const json::Value* v = packet.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

}  // namespace

// The status follows from the readiness alone, not from the missing kinds. With one of three
// required rules passed, the readiness is needs_broader_context and the status is warn, while both
// missing kinds are still listed. An unknown readiness text falls through to pass, so a new value
// in readiness_of needs a matching case here.
ReadinessGate readiness_gate(const std::string& packet_id, const std::string& case_id, const std::string& readiness,
                             const std::vector<SurfaceRuleResult>& results) {
  ReadinessGate gate;
  gate.readiness = readiness;
  gate.status = readiness == "needs_targeted_surface_repair" ? "block"
                : (readiness == "needs_broader_context" || readiness == "ready_with_caveats") ? "warn"
                                                                                                : "pass";
  // This is the same filter that counts missing_critical_count, so the list has one entry per
  // failed required rule, in result order.
  for (const auto& r : results)
    if (r.level == "required" && !r.passed) gate.missing_surface_kinds.push_back(r.surface_kind);
  gate.repair_searches = gate_repair_searches(results);
  gate.report_ref = "connected-surface:" + packet_id + ":" + case_id;
  // Comes last because it reads the status and the missing kinds set above.
  gate.reason_codes = gate_reason_codes(readiness, gate.status, gate.missing_surface_kinds);
  return gate;
}

namespace {

// The case, packet and intent the evidence packet names, else those the
// query gives.
struct PacketNames {
  std::string case_id;
  std::string packet_id;
  std::string intent;
};

// Each name is looked up in the packet first, then falls back to the query. A packet without these
// keys and the query "login" give case "login", packet "sql-index:login" and intent "login";
// without a query they are "current_workspace", "sql-index:current_workspace" and an empty intent.
PacketNames packet_names(const ConnectedSurfaceCoverageSqlInput& input) {
  const json::Value& packet = input.evidence;
  PacketNames names;
  names.case_id = packet_text(packet, "caseId") ? packet.find("caseId")->as_string()
                  : input.query                 ? *input.query
                                                : "current_workspace";
  // The fallback is built from the case id, so the case id must be settled first.
  names.packet_id =
      packet_text(packet, "packetId") ? packet.find("packetId")->as_string() : "sql-index:" + names.case_id;
  // The objective stands in for a missing intent before the query is tried.
  names.intent = packet_text(packet, "intent")      ? packet.find("intent")->as_string()
                 : packet_text(packet, "objective") ? packet.find("objective")->as_string()
                 : input.query                      ? *input.query
                                                    : "";
  return names;
}

}  // namespace

namespace {

// What the request brings: the known paths (the capped file list's and
// every path the request names), the evidence by path and the seeds.
struct Intake {
  std::set<std::string> known;
  EvidenceMap map;
  std::vector<std::string> seeds;
};

// The file list enters the known paths first, because the packet is read with that set at hand.
// The listed files themselves are not added to the evidence here; that is left to
// add_indexed_evidence.
Intake take_in(const ConnectedSurfaceCoverageSqlInput& input, const std::vector<IndexedFile>& files) {
  Intake in;
  for (const auto& f : files) in.known.insert(f.path);
  in.seeds = explicit_seed_paths(input);
  extract_evidence_value(input.evidence, in.map, in.known, in.seeds);
  // Runs after the packet has been read, so each seed in the list as that step leaves it also
  // becomes evidence for a primary edit file.
  for (const auto& seed : in.seeds) add_evidence(in.map, seed, "primary_edit_file", "request_changed_path");
  for (const auto& seed : in.seeds) in.known.insert(seed);
  // Paths that reach the evidence up to this point are thereby known, and add_evidence_metrics
  // will not count them as invented.
  for (const auto& [path, acc] : in.map) in.known.insert(path);
  return in;
}

// The metrics of the rule results, the readiness they give, the surface
// pairs and the gate.
void judge_results(ConnectedSurfaceCoverageSqlReport& report, const std::vector<SurfaceRuleResult>& results,
                   const std::vector<EvidenceItem>& evidence, const std::set<std::string>& known,
                   const ShapeProfile& profile, const std::string& packet_id, const std::string& case_id) {
  // The order is fixed: the readiness reads the metrics just stored, and the gate reads the
  // readiness.
  report.metrics = metrics_of(results, evidence, known, profile);
  report.readiness = readiness_of(report.metrics);
  report.surface_pair_coverage = surface_pair_coverage(pair_definitions(), results);
  report.readiness_gate = readiness_gate(packet_id, case_id, report.readiness, results);
}

// The summary's warnings, and once the fact graph's absence.
std::vector<std::string> report_warnings(const sql_index::SqlSummary& summary, bool fact_graph_available) {
  // Works on a copy, since the caller still needs the summary for the freshness check.
  std::vector<std::string> warnings = summary.warnings;
  if (!fact_graph_available) {
    std::string w = "connected_surface:fact_graph_unavailable";
    if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(std::move(w));
  }
  return warnings;
}

}  // namespace

support::Result<ConnectedSurfaceCoverageSqlReport> connected_surface_coverage_sql(
    const std::filesystem::path& artifact_root, ConnectedSurfaceCoverageSqlInput input) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  QUOR_TRY(sql_index::Connection db, query::open_read_only_index(artifact_root));

  // The limit is held between 5000 and 50000: 20 becomes 5000, 12000 stays, and 1000000 becomes
  // 50000. It bounds the file list that is read, not the evidence reported.
  std::uint64_t cap = std::min<std::uint64_t>(std::max<std::uint64_t>(input.limit, 5000), 50000);
  QUOR_TRY(std::vector<IndexedFile> files, indexed_files(db, cap));
  auto [known, map, seeds] = take_in(input, files);
  auto [case_id, packet_id, intent] = packet_names(input);

  // Classified before index evidence is added, so the shape rests on what the request brought. The
  // order cannot be turned round, because add_indexed_evidence needs the profile that this shape
  // selects.
  ChangeShapeClassification classification = classify_change_shape(input, case_id, intent, seeds, map);
  const ShapeProfile& profile = profile_for_shape(classification.change_shape);

  // An unavailable fact graph does not end the run; the flag only feeds the warnings and the graph
  // summary.
  QUOR_TRY(bool fact_graph_available, connected_work_available(db));
  QUOR_TRY(std::set<std::string> related, related_paths(db, seeds));
  std::set<std::string> terms = seed_terms(seeds, case_id, intent);
  add_indexed_evidence(map, files, seeds, terms, related, profile);

  // Taken once the map is complete; evidence added to the map after this line would reach neither
  // the rules nor the report.
  std::vector<EvidenceItem> evidence = evidence_items(map);
  std::vector<SurfaceRuleResult> results;
  for (const auto& rule : profile.rules) results.push_back(score_rule(rule, evidence));

  ConnectedSurfaceCoverageSqlReport report;
  judge_results(report, results, evidence, known, profile, packet_id, case_id);
  report.warnings = report_warnings(summary, fact_graph_available);
  report.policy = policy_summary(profile);
  report.graph = graph_summary(profile, fact_graph_available, !related.empty());
  report.product_surfaces = product_surfaces(intent, evidence);
  // The moves start here because the calls above still read the names, results and evidence. A new
  // step that needs one of them belongs above this line or must read it from the report.
  report.case_id = std::move(case_id);
  report.packet_id = std::move(packet_id);
  report.change_shape = std::move(classification);
  report.surface_results = std::move(results);
  report.evidence = std::move(evidence);
  report.basis.freshness = sql_index::artifacts::freshness_of_rows(db, summary);
  report.basis.artifact_hashes = std::move(hashes);
  return report;
}

// The values are constants set for each key; nothing from the run is consulted.
json::Value no_live_invariants() {
  json::Value v = json::Value::object();
  for (std::string_view key : {"allSatisfied", "noConvexWrites", "noLiveSourceScans", "noMemgraph", "noNetwork",
                               "noProductionWrites", "noProviderCalls", "noRepoPromptLiveCalls"})
    v.set(std::string(key), true);
  return v;
}

// ---- JSON forms (declaration order; the router sorts every object) -------------

using support::json::field;

constexpr auto evidence_item_fields = support::json::fields(
    field("path", &EvidenceItem::path),
    field("evidenceTypes", &EvidenceItem::evidence_types),
    field("role", &EvidenceItem::role).if_set(),
    field("contentMode", &EvidenceItem::content_mode).if_set(),
    field("selectionSignals", &EvidenceItem::selection_signals),
    field("confidence", &EvidenceItem::confidence).if_set(),
    field("sources", &EvidenceItem::sources));
json::Value to_json(const EvidenceItem& item) { return support::json::write_record(item, evidence_item_fields); }

constexpr auto classifier_signal_fields = support::json::fields(
    field("changeShape", &ClassifierSignal::change_shape),
    field("source", &ClassifierSignal::source),
    field("weight", &ClassifierSignal::weight),
    field("value", &ClassifierSignal::value));
json::Value to_json(const ClassifierSignal& s) { return support::json::write_record(s, classifier_signal_fields); }

namespace {

// One member a shape, in name order.
json::Value shape_scores(const std::map<std::string, std::int64_t>& scores) {
  json::Value out = json::Value::object();
  for (const auto& [shape, score] : scores) out.set(shape, score);
  return out;
}

}  // namespace

// The scores go through shape_scores, which turns the map into an object keyed by shape.
constexpr auto change_shape_classification_fields = support::json::fields(
    field("changeShape", &ChangeShapeClassification::change_shape),
    field("confidence", &ChangeShapeClassification::confidence),
    field("scores", &ChangeShapeClassification::scores).encode(shape_scores),
    field("signals", &ChangeShapeClassification::signals));
json::Value to_json(const ChangeShapeClassification& c) {
  return support::json::write_record(c, change_shape_classification_fields);
}

constexpr auto policy_summary_fields = support::json::fields(
    field("changeShape", &PolicySummary::change_shape),
    field("label", &PolicySummary::label),
    field("recommendedEscalation", &PolicySummary::recommended_escalation),
    field("requiredSurfaceKinds", &PolicySummary::required_surface_kinds),
    field("optionalSurfaceKinds", &PolicySummary::optional_surface_kinds));
json::Value to_json(const PolicySummary& p) { return support::json::write_record(p, policy_summary_fields); }

// The hint and path patterns are marked if_set here but not in repair_search_fields, so the two
// records treat the same names differently.
constexpr auto surface_rule_result_fields = support::json::fields(
    field("surfaceKind", &SurfaceRuleResult::surface_kind),
    field("level", &SurfaceRuleResult::level),
    field("minEvidenceCount", &SurfaceRuleResult::min_evidence_count),
    field("matchedEvidenceCount", &SurfaceRuleResult::matched_evidence_count),
    field("matchedPaths", &SurfaceRuleResult::matched_paths),
    field("passed", &SurfaceRuleResult::passed),
    field("rationale", &SurfaceRuleResult::rationale),
    field("repairHint", &SurfaceRuleResult::repair_hint).if_set(),
    field("suggestedPathPatterns", &SurfaceRuleResult::suggested_path_patterns).if_set());
json::Value to_json(const SurfaceRuleResult& r) { return support::json::write_record(r, surface_rule_result_fields); }

constexpr auto surface_pair_coverage_fields = support::json::fields(
    field("pairId", &SurfacePairCoverage::pair_id),
    field("left", &SurfacePairCoverage::left),
    field("right", &SurfacePairCoverage::right),
    field("covered", &SurfacePairCoverage::covered),
    field("leftCovered", &SurfacePairCoverage::left_covered),
    field("rightCovered", &SurfacePairCoverage::right_covered),
    field("matchedPaths", &SurfacePairCoverage::matched_paths),
    field("repairHint", &SurfacePairCoverage::repair_hint).if_set(),
    field("suggestedPathPatterns", &SurfacePairCoverage::suggested_path_patterns).if_set());
json::Value to_json(const SurfacePairCoverage& p) {
  return support::json::write_record(p, surface_pair_coverage_fields);
}

constexpr auto repair_search_fields = support::json::fields(
    field("surfaceKind", &RepairSearch::surface_kind),
    field("repairHint", &RepairSearch::repair_hint),
    field("suggestedPathPatterns", &RepairSearch::suggested_path_patterns));
json::Value to_json(const RepairSearch& s) { return support::json::write_record(s, repair_search_fields); }

// readiness_gate does not assign schemaVersion, kind, reportOnly, advisoryOnly or noAuthority;
// their values come from the definition of ReadinessGate.
constexpr auto readiness_gate_fields = support::json::fields(
    field("schemaVersion", &ReadinessGate::schema_version),
    field("kind", &ReadinessGate::kind),
    field("status", &ReadinessGate::status),
    field("readiness", &ReadinessGate::readiness),
    field("missingSurfaceKinds", &ReadinessGate::missing_surface_kinds),
    field("repairSearches", &ReadinessGate::repair_searches),
    field("reportRef", &ReadinessGate::report_ref),
    field("reasonCodes", &ReadinessGate::reason_codes),
    field("reportOnly", &ReadinessGate::report_only),
    field("advisoryOnly", &ReadinessGate::advisory_only),
    field("noAuthority", &ReadinessGate::no_authority));
json::Value to_json(const ReadinessGate& g) { return support::json::write_record(g, readiness_gate_fields); }

constexpr auto product_surface_prediction_fields = support::json::fields(
    field("surface", &ProductSurfacePrediction::surface),
    field("confidence", &ProductSurfacePrediction::confidence),
    field("signals", &ProductSurfacePrediction::signals));
json::Value to_json(const ProductSurfacePrediction& p) {
  return support::json::write_record(p, product_surface_prediction_fields);
}

// The three if_set members can lack a value: no optional rules, no evidence, or no item with a
// confidence. requiredCoverage needs no such mark, as metrics_of fills in 1.0.
constexpr auto connected_surface_metrics_fields = support::json::fields(
    field("requiredCoverage", &ConnectedSurfaceMetrics::required_coverage),
    field("optionalCoverage", &ConnectedSurfaceMetrics::optional_coverage).if_set(),
    field("missingCriticalCount", &ConnectedSurfaceMetrics::missing_critical_count),
    field("inventedPathCount", &ConnectedSurfaceMetrics::invented_path_count),
    field("surfacePrecision", &ConnectedSurfaceMetrics::surface_precision).if_set(),
    field("overIncludedSurfaceCount", &ConnectedSurfaceMetrics::over_included_surface_count),
    field("lowValueEvidenceCount", &ConnectedSurfaceMetrics::low_value_evidence_count),
    field("packetConfidence", &ConnectedSurfaceMetrics::packet_confidence).if_set());
json::Value to_json(const ConnectedSurfaceMetrics& m) {
  return support::json::write_record(m, connected_surface_metrics_fields);
}

json::Value to_json(const ConnectedSurfaceNoLiveInvariants&) { return no_live_invariants(); }

// The basis is inlined, so its members, such as those for freshness and artifact hashes, sit
// beside the others rather than in an object of their own. Their names must therefore not clash
// with the ones listed here.
constexpr auto connected_surface_coverage_sql_report_fields = support::json::fields(
    field("op", &ConnectedSurfaceCoverageSqlReport::op),
    field("reportKind", &ConnectedSurfaceCoverageSqlReport::report_kind),
    field("version", &ConnectedSurfaceCoverageSqlReport::version),
    field("caseId", &ConnectedSurfaceCoverageSqlReport::case_id),
    field("packetId", &ConnectedSurfaceCoverageSqlReport::packet_id),
    field("changeShape", &ConnectedSurfaceCoverageSqlReport::change_shape),
    field("policy", &ConnectedSurfaceCoverageSqlReport::policy),
    field("graph", &ConnectedSurfaceCoverageSqlReport::graph),
    field("surfaceResults", &ConnectedSurfaceCoverageSqlReport::surface_results),
    field("surfacePairCoverage", &ConnectedSurfaceCoverageSqlReport::surface_pair_coverage),
    field("readiness", &ConnectedSurfaceCoverageSqlReport::readiness),
    field("readinessGate", &ConnectedSurfaceCoverageSqlReport::readiness_gate),
    field("productSurfaces", &ConnectedSurfaceCoverageSqlReport::product_surfaces),
    field("evidence", &ConnectedSurfaceCoverageSqlReport::evidence),
    field("metrics", &ConnectedSurfaceCoverageSqlReport::metrics),
    field("noLiveInvariants", &ConnectedSurfaceCoverageSqlReport::no_live_invariants),
    support::json::inlined(&ConnectedSurfaceCoverageSqlReport::basis, sql_index::report_basis_fields()),
    field("warnings", &ConnectedSurfaceCoverageSqlReport::warnings));
json::Value to_json(const ConnectedSurfaceCoverageSqlReport& r) {
  return support::json::write_record(r, connected_surface_coverage_sql_report_fields);
}

}  // namespace change_planning
