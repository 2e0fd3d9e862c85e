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

namespace change_planning {

namespace json = support::json;

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

namespace {

std::string readiness_of(const ConnectedSurfaceMetrics& m) {
  if (m.required_coverage < 0.5) return "needs_broader_context";
  if (m.missing_critical_count > 0) return "needs_targeted_surface_repair";
  if (m.low_value_evidence_count > 2 || (m.surface_precision && *m.surface_precision < 0.75))
    return "ready_with_caveats";
  return "ready_without_search";
}

ConnectedSurfaceMetrics metrics_of(const std::vector<SurfaceRuleResult>& results,
                                   const std::vector<EvidenceItem>& evidence, const std::set<std::string>& known,
                                   const ShapeProfile& profile) {
  ConnectedSurfaceMetrics m;
  auto coverage = [&](std::string_view level) -> std::optional<double> {
    std::uint64_t count = 0, passed = 0;
    for (const auto& r : results) {
      if (r.level != level) continue;
      ++count;
      if (r.passed) ++passed;
    }
    if (count == 0) return std::nullopt;
    return round3(static_cast<double>(passed) / static_cast<double>(count));
  };
  m.required_coverage = coverage("required").value_or(1.0);
  m.optional_coverage = coverage("optional");
  for (const auto& r : results)
    if (r.level == "required" && !r.passed) ++m.missing_critical_count;

  std::set<std::string_view> rule_kinds;
  for (const auto& rule : profile.rules) rule_kinds.insert(rule.surface_kind);
  std::set<std::string> over_included;
  std::uint64_t on_rule_kind = 0;
  double confidence_sum = 0;
  std::uint64_t confidence_count = 0;
  for (const auto& item : evidence) {
    if (!known.contains(item.path)) ++m.invented_path_count;
    std::vector<std::string> kinds = surface_kinds_for_path(item.path, item.selection_signals);
    if (kinds.empty()) ++m.low_value_evidence_count;
    bool hits_rule = false;
    for (auto& kind : kinds) {
      if (rule_kinds.contains(kind)) {
        hits_rule = true;
      } else {
        over_included.insert(std::move(kind));
      }
    }
    if (hits_rule) ++on_rule_kind;
    if (item.confidence) {
      confidence_sum += *item.confidence;
      ++confidence_count;
    }
  }
  m.over_included_surface_count = over_included.size();
  if (!evidence.empty())
    m.surface_precision = round3(static_cast<double>(on_rule_kind) / static_cast<double>(evidence.size()));
  if (confidence_count > 0) m.packet_confidence = round3(confidence_sum / static_cast<double>(confidence_count));
  return m;
}

const json::Value* packet_text(const json::Value& packet, std::string_view key) {
  const json::Value* v = packet.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

}  // namespace

ReadinessGate readiness_gate(const std::string& packet_id, const std::string& case_id, const std::string& readiness,
                             const std::vector<SurfaceRuleResult>& results) {
  ReadinessGate gate;
  gate.readiness = readiness;
  gate.status = readiness == "needs_targeted_surface_repair" ? "block"
                : (readiness == "needs_broader_context" || readiness == "ready_with_caveats") ? "warn"
                                                                                                : "pass";
  for (const auto& r : results)
    if (r.level == "required" && !r.passed) gate.missing_surface_kinds.push_back(r.surface_kind);
  gate.repair_searches = gate_repair_searches(results);
  gate.report_ref = "connected-surface:" + packet_id + ":" + case_id;
  gate.reason_codes = gate_reason_codes(readiness, gate.status, gate.missing_surface_kinds);
  return gate;
}

support::Result<ConnectedSurfaceCoverageSqlReport> connected_surface_coverage_sql(
    const std::filesystem::path& artifact_root, ConnectedSurfaceCoverageSqlInput input) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  sql_index::ArtifactHashes hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  QUOR_TRY(sql_index::Connection db, query::open_read_only_index(artifact_root));

  std::uint64_t cap = std::min<std::uint64_t>(std::max<std::uint64_t>(input.limit, 5000), 50000);
  QUOR_TRY(std::vector<IndexedFile> files, indexed_files(db, cap));
  std::set<std::string> known;
  for (const auto& f : files) known.insert(f.path);

  EvidenceMap map;
  std::vector<std::string> seeds = explicit_seed_paths(input);
  extract_evidence_value(input.evidence, map, known, seeds);
  for (const auto& seed : seeds) add_evidence(map, seed, "primary_edit_file", "request_changed_path");
  for (const auto& seed : seeds) known.insert(seed);
  for (const auto& [path, acc] : map) known.insert(path);

  const json::Value& packet = input.evidence;
  std::string case_id = packet_text(packet, "caseId") ? packet.find("caseId")->as_string()
                        : input.query                 ? *input.query
                                                      : "current_workspace";
  std::string packet_id =
      packet_text(packet, "packetId") ? packet.find("packetId")->as_string() : "sql-index:" + case_id;
  std::string intent = packet_text(packet, "intent")      ? packet.find("intent")->as_string()
                       : packet_text(packet, "objective") ? packet.find("objective")->as_string()
                       : input.query                      ? *input.query
                                                          : "";

  ChangeShapeClassification classification = classify_change_shape(input, case_id, intent, seeds, map);
  const ShapeProfile& profile = profile_for_shape(classification.change_shape);

  QUOR_TRY(bool fact_graph_available, connected_work_available(db));
  QUOR_TRY(std::set<std::string> related, related_paths(db, seeds));
  std::set<std::string> terms = seed_terms(seeds, case_id, intent);
  add_indexed_evidence(map, files, seeds, terms, related, profile);

  std::vector<EvidenceItem> evidence = evidence_items(map);
  std::vector<SurfaceRuleResult> results;
  for (const auto& rule : profile.rules) results.push_back(score_rule(rule, evidence));

  ConnectedSurfaceCoverageSqlReport report;
  report.metrics = metrics_of(results, evidence, known, profile);
  report.readiness = readiness_of(report.metrics);
  report.surface_pair_coverage = surface_pair_coverage(pair_definitions(), results);
  report.readiness_gate = readiness_gate(packet_id, case_id, report.readiness, results);
  report.warnings = summary.warnings;
  if (!fact_graph_available) {
    std::string w = "connected_surface:fact_graph_unavailable";
    if (std::find(report.warnings.begin(), report.warnings.end(), w) == report.warnings.end())
      report.warnings.push_back(std::move(w));
  }
  report.policy = policy_summary(profile);
  report.graph = graph_summary(profile, fact_graph_available, !related.empty());
  report.product_surfaces = product_surfaces(intent, evidence);
  report.case_id = std::move(case_id);
  report.packet_id = std::move(packet_id);
  report.change_shape = std::move(classification);
  report.surface_results = std::move(results);
  report.evidence = std::move(evidence);
  report.freshness = sql_index::artifacts::freshness_from_summary(summary);
  report.artifact_hashes = std::move(hashes);
  return report;
}

json::Value no_live_invariants() {
  json::Value v = json::Value::object();
  for (std::string_view key : {"allSatisfied", "noConvexWrites", "noLiveSourceScans", "noMemgraph", "noNetwork",
                               "noProductionWrites", "noProviderCalls", "noRepoPromptLiveCalls"})
    v.set(std::string(key), true);
  return v;
}

// ---- JSON forms (declaration order; the router sorts every object) -------------

json::Value to_json(const EvidenceItem& item) {
  json::Value v = json::Value::object();
  v.set("path", item.path);
  v.set("evidenceTypes", json_strings(item.evidence_types));
  if (item.role) v.set("role", *item.role);
  if (item.content_mode) v.set("contentMode", *item.content_mode);
  v.set("selectionSignals", json_strings(item.selection_signals));
  if (item.confidence) v.set("confidence", *item.confidence);
  v.set("sources", json_strings(item.sources));
  return v;
}

json::Value to_json(const ClassifierSignal& s) {
  json::Value v = json::Value::object();
  v.set("changeShape", s.change_shape);
  v.set("source", s.source);
  v.set("weight", s.weight);
  v.set("value", s.value);
  return v;
}

json::Value to_json(const ChangeShapeClassification& c) {
  json::Value scores = json::Value::object();
  for (const auto& [shape, score] : c.scores) scores.set(shape, score);
  json::Value v = json::Value::object();
  v.set("changeShape", c.change_shape);
  v.set("confidence", c.confidence);
  v.set("scores", std::move(scores));
  v.set("signals", json::array_of(c.signals));
  return v;
}

json::Value to_json(const PolicySummary& p) {
  json::Value v = json::Value::object();
  v.set("changeShape", p.change_shape);
  v.set("label", p.label);
  v.set("recommendedEscalation", p.recommended_escalation);
  v.set("requiredSurfaceKinds", json_strings(p.required_surface_kinds));
  v.set("optionalSurfaceKinds", json_strings(p.optional_surface_kinds));
  return v;
}

json::Value to_json(const SurfaceRuleResult& r) {
  json::Value v = json::Value::object();
  v.set("surfaceKind", r.surface_kind);
  v.set("level", r.level);
  v.set("minEvidenceCount", r.min_evidence_count);
  v.set("matchedEvidenceCount", r.matched_evidence_count);
  v.set("matchedPaths", json_strings(r.matched_paths));
  v.set("passed", r.passed);
  v.set("rationale", r.rationale);
  if (r.repair_hint) v.set("repairHint", *r.repair_hint);
  if (r.suggested_path_patterns) v.set("suggestedPathPatterns", json_strings(*r.suggested_path_patterns));
  return v;
}

json::Value to_json(const SurfacePairCoverage& p) {
  json::Value v = json::Value::object();
  v.set("pairId", p.pair_id);
  v.set("left", p.left);
  v.set("right", p.right);
  v.set("covered", p.covered);
  v.set("leftCovered", p.left_covered);
  v.set("rightCovered", p.right_covered);
  v.set("matchedPaths", json_strings(p.matched_paths));
  if (p.repair_hint) v.set("repairHint", *p.repair_hint);
  if (p.suggested_path_patterns) v.set("suggestedPathPatterns", json_strings(*p.suggested_path_patterns));
  return v;
}

json::Value to_json(const RepairSearch& s) {
  json::Value v = json::Value::object();
  v.set("surfaceKind", s.surface_kind);
  v.set("repairHint", s.repair_hint);
  v.set("suggestedPathPatterns", json_strings(s.suggested_path_patterns));
  return v;
}

json::Value to_json(const ReadinessGate& g) {
  json::Value v = json::Value::object();
  v.set("schemaVersion", g.schema_version);
  v.set("kind", g.kind);
  v.set("status", g.status);
  v.set("readiness", g.readiness);
  v.set("missingSurfaceKinds", json_strings(g.missing_surface_kinds));
  v.set("repairSearches", json::array_of(g.repair_searches));
  v.set("reportRef", g.report_ref);
  v.set("reasonCodes", json_strings(g.reason_codes));
  v.set("reportOnly", g.report_only);
  v.set("advisoryOnly", g.advisory_only);
  v.set("noAuthority", g.no_authority);
  return v;
}

json::Value to_json(const ProductSurfacePrediction& p) {
  json::Value v = json::Value::object();
  v.set("surface", p.surface);
  v.set("confidence", p.confidence);
  v.set("signals", json_strings(p.signals));
  return v;
}

json::Value to_json(const ConnectedSurfaceMetrics& m) {
  json::Value v = json::Value::object();
  v.set("requiredCoverage", m.required_coverage);
  if (m.optional_coverage) v.set("optionalCoverage", *m.optional_coverage);
  v.set("missingCriticalCount", m.missing_critical_count);
  v.set("inventedPathCount", m.invented_path_count);
  if (m.surface_precision) v.set("surfacePrecision", *m.surface_precision);
  v.set("overIncludedSurfaceCount", m.over_included_surface_count);
  v.set("lowValueEvidenceCount", m.low_value_evidence_count);
  if (m.packet_confidence) v.set("packetConfidence", *m.packet_confidence);
  return v;
}

json::Value to_json(const ConnectedSurfaceCoverageSqlReport& r) {
  json::Value v = json::Value::object();
  v.set("op", r.op);
  v.set("reportKind", r.report_kind);
  v.set("version", r.version);
  v.set("caseId", r.case_id);
  v.set("packetId", r.packet_id);
  v.set("changeShape", to_json(r.change_shape));
  v.set("policy", to_json(r.policy));
  v.set("graph", r.graph);
  v.set("surfaceResults", json::array_of(r.surface_results));
  v.set("surfacePairCoverage", json::array_of(r.surface_pair_coverage));
  v.set("readiness", r.readiness);
  v.set("readinessGate", to_json(r.readiness_gate));
  v.set("productSurfaces", json::array_of(r.product_surfaces));
  v.set("evidence", json::array_of(r.evidence));
  v.set("metrics", to_json(r.metrics));
  v.set("noLiveInvariants", no_live_invariants());
  v.set("freshness", sql_index::to_json(r.freshness));
  v.set("artifactHashes", sql_index::to_json(r.artifact_hashes));
  v.set("sourceWrites", r.source_writes);
  v.set("warnings", json_strings(r.warnings));
  return v;
}

}  // namespace change_planning
