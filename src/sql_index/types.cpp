// File form and strict reading of the summary, snapshot and memory-pressure
// records. The reading defaults live here and only here: optional keys of a
// summary (`derivedReports`, the timing and counter maps, `categoryCounts`,
// `memoryPressure`, two hash-policy texts, four capabilities) read as their
// defaults when missing; every other key is required.
#include "sql_index/types.h"

namespace sql_index {

namespace json = support::json;
using json::Value;

std::string_view memory_pressure_level_name(SqlMemoryPressureLevel level) {
  switch (level) {
    case SqlMemoryPressureLevel::disabled: return "disabled";
    case SqlMemoryPressureLevel::ok: return "ok";
    case SqlMemoryPressureLevel::soft: return "soft";
    case SqlMemoryPressureLevel::hard: return "hard";
    case SqlMemoryPressureLevel::fatal: return "fatal";
  }
  return "disabled";
}

std::optional<SqlMemoryPressureLevel> parse_memory_pressure_level(std::string_view name) {
  for (auto level : {SqlMemoryPressureLevel::disabled, SqlMemoryPressureLevel::ok, SqlMemoryPressureLevel::soft,
                     SqlMemoryPressureLevel::hard, SqlMemoryPressureLevel::fatal}) {
    if (memory_pressure_level_name(level) == name) return level;
  }
  return std::nullopt;
}

std::string default_sqlite_hash_policy() { return "full"; }
std::string default_sqlite_hash_status() { return "complete"; }

// ---- writing ---------------------------------------------------------------

Value timing_map_value(const TimingMap& timings) {
  Value v = Value::object();
  for (const auto& [name, value] : timings) v.append(name, Value(value));
  return v;
}

Value to_json(const SqlMemoryPressureEvent& event) {
  Value v = Value::object();
  v.set("phase", event.phase);
  v.set("rssKb", event.rss_kb);
  v.set("budgetKb", Value(event.budget_kb));
  v.set("level", memory_pressure_level_name(event.level));
  v.set("action", event.action);
  v.set("atMs", event.at_ms);
  return v;
}

Value to_json(const SqlMemoryPressureReport& report) {
  Value v = Value::object();
  v.set("kind", report.kind);
  v.set("schemaVersion", report.schema_version);
  v.set("budgetKb", Value(report.budget_kb));
  v.set("softThresholdKb", Value(report.soft_threshold_kb));
  v.set("hardThresholdKb", Value(report.hard_threshold_kb));
  v.set("fatalThresholdKb", Value(report.fatal_threshold_kb));
  v.set("rssStartKb", report.rss_start_kb);
  v.set("rssLastKb", report.rss_last_kb);
  v.set("rssPeakKb", report.rss_peak_kb);
  v.set("level", memory_pressure_level_name(report.level));
  v.set("lowMemoryPragmasActive", report.low_memory_pragmas_active);
  v.set("adaptiveDowngradeActive", report.adaptive_downgrade_active);
  v.set("downgraded", report.downgraded);
  v.set("downgradeReason", Value(report.downgrade_reason));
  v.set("events", support::json::array_of(report.events));
  return v;
}

Value to_json(const SqlCapabilities& c) {
  Value v = Value::object();
  v.set("status", c.status);
  v.set("querySymbols", c.query_symbols);
  v.set("neighbors", c.neighbors);
  v.set("impact", c.impact);
  v.set("patchFile", c.patch_file);
  v.set("autoUpdate", c.auto_update);
  v.set("reindex", c.reindex);
  v.set("deadCodeCandidates", c.dead_code_candidates);
  v.set("reuseOpportunityCandidates", c.reuse_opportunity_candidates);
  v.set("graphTraversal", c.graph_traversal);
  v.set("callers", c.callers);
  v.set("callees", c.callees);
  v.set("embeddings", c.embeddings);
  v.set("semanticSearch", c.semantic_search);
  return v;
}

Value to_json(const SqlArtifactPaths& p) {
  Value v = Value::object();
  v.set("snapshotPath", p.snapshot_path);
  v.set("sqlitePath", p.sqlite_path);
  v.set("snapshotHash", p.snapshot_hash);
  v.set("sqliteHash", p.sqlite_hash);
  v.set("sqliteHashPolicy", p.sqlite_hash_policy);
  v.set("sqliteHashStatus", p.sqlite_hash_status);
  return v;
}

Value to_json(const SqlDerivedReportsStatus& s) {
  Value v = Value::object();
  v.set("status", s.status);
  v.set("policy", s.policy);
  v.set("scope", s.scope);
  v.set("deadCodeStatus", s.dead_code_status);
  v.set("reuseStatus", s.reuse_status);
  v.set("factGraphStatus", s.fact_graph_status);
  v.set("deadCodeCandidatesEpoch", s.dead_code_candidates_epoch);
  v.set("reuseCandidatesEpoch", s.reuse_candidates_epoch);
  return v;
}

Value to_json(const SqlArtifactLimits& l) {
  Value v = Value::object();
  v.set("maxDepth", l.max_depth);
  v.set("defaultMaxPaths", l.default_max_paths);
  v.set("defaultFanout", l.default_fanout);
  return v;
}

Value to_json(const SqlCategoryCounts& c) {
  Value v = Value::object();
  if (!c.file_roles.empty()) v.set("fileRoles", json::count_map_value(c.file_roles));
  if (!c.path_surfaces.empty()) v.set("pathSurfaces", json::count_map_value(c.path_surfaces));
  if (!c.service_surfaces.empty()) v.set("serviceSurfaces", json::count_map_value(c.service_surfaces));
  return v;
}

Value to_json(const SqlSummary& s) {
  Value v = Value::object();
  v.set("kind", s.kind);
  v.set("schemaVersion", s.schema_version);
  v.set("producer", s.producer);
  v.set("repoRootRealPath", s.repo_root_real_path);
  v.set("artifactRoot", s.artifact_root);
  v.set("sourceEpochHash", s.source_epoch_hash);
  v.set("sqliteSchemaVersion", s.sqlite_schema_version);
  v.set("readinessStatus", s.readiness_status);
  v.set("indexFreshness", s.index_freshness);
  v.set("complete", s.complete);
  v.set("sourceWrites", s.source_writes);
  v.set("counts", to_json(s.counts));
  v.set("capabilities", to_json(s.capabilities));
  v.set("artifacts", to_json(s.artifacts));
  v.set("derivedReports", to_json(s.derived_reports));
  v.set("limits", to_json(s.limits));
  if (!s.timings_ms.empty()) v.set("timingsMs", timing_map_value(s.timings_ms));
  if (!s.phase_timings_ms.empty()) v.set("phaseTimingsMs", timing_map_value(s.phase_timings_ms));
  if (!s.work_counters.empty()) v.set("workCounters", json::count_map_value(s.work_counters));
  if (!s.category_counts.empty()) v.set("categoryCounts", to_json(s.category_counts));
  if (s.memory_pressure) v.set("memoryPressure", to_json(*s.memory_pressure));
  v.set("warnings", support::json::array_of(s.warnings));
  return v;
}

Value to_json(const SnapshotFileEntry& e) {
  Value v = Value::object();
  v.set("fileId", e.file_id);
  v.set("path", e.path);
  if (e.language) v.set("language", *e.language);
  v.set("contentHash", e.content_hash);
  v.set("sizeBytes", e.size_bytes);
  v.set("modifiedNanos", e.modified_nanos);
  return v;
}

Value to_json(const SqlSnapshot& s) {
  Value v = Value::object();
  v.set("kind", s.kind);
  v.set("schemaVersion", s.schema_version);
  v.set("producer", s.producer);
  v.set("repoRootRealPath", s.repo_root_real_path);
  v.set("sourceEpochHash", s.source_epoch_hash);
  v.set("generatedAtMs", Value(s.generated_at_ms));
  v.set("maxFiles", s.max_files);
  v.set("complete", s.complete);
  v.set("files", support::json::array_of(s.files));
  return v;
}

// ---- maintenance candidate reports -------------------------------------------

namespace {

template <class T>
void set_present(Value& v, const char* key, const std::optional<T>& value) {
  if (value) v.set(key, Value(*value));
}

}  // namespace

Value to_json(SqlDeadCodeCandidate c) {
  Value v = Value::object();
  v.set("candidateId", std::move(c.candidate_id));
  v.set("candidateKind", std::move(c.candidate_kind));
  v.set("stableCandidateKey", std::move(c.stable_candidate_key));
  v.set("repoEpochHash", std::move(c.repo_epoch_hash));
  set_present(v, "scopePolicyHash", c.scope_policy_hash);
  v.set("confidence", c.confidence);
  v.set("severity", std::move(c.severity));
  v.set("verificationStatus", std::move(c.verification_status));
  v.set("reasonCodes", std::move(c.reason_codes));
  v.set("evidence", std::move(c.evidence));
  v.set("counterEvidence", std::move(c.counter_evidence));
  v.set("ledgerPrior", std::move(c.ledger_prior));
  v.set("evidenceEnvelope", std::move(c.evidence_envelope));
  set_present(v, "path", c.path);
  set_present(v, "stableKey", c.stable_key);
  set_present(v, "symbolStableKey", c.symbol_stable_key);
  set_present(v, "displayName", c.display_name);
  set_present(v, "startLine", c.start_line);
  v.set("rankScore", c.rank_score);
  v.set("rankPolicy", std::move(c.rank_policy));
  v.set("candidateOnly", c.candidate_only);
  v.set("destructiveActionAllowed", c.destructive_action_allowed);
  return v;
}

Value to_json(SqlDeadCodeCandidatesReport r) {
  Value v = Value::object();
  v.set("op", r.op);
  v.set("candidateCount", r.candidate_count);
  Value candidates = Value::array();
  candidates.items().reserve(r.candidates.size());
  for (auto& c : r.candidates) candidates.push(to_json(std::move(c)));
  v.set("candidates", std::move(candidates));
  v.set("freshness", to_json(r.freshness));
  v.set("artifactHashes", to_json(r.artifact_hashes));
  v.set("sourceWrites", r.source_writes);
  v.set("destructiveActionAllowed", r.destructive_action_allowed);
  v.set("safetyLanguage", support::json::array_of(r.safety_language));
  v.set("warnings", support::json::array_of(r.warnings));
  return v;
}

Value to_json(const SqlReuseOpportunityCandidateRef& r) {
  Value v = Value::object();
  v.set("path", r.path);
  v.set("stableKey", r.stable_key);
  v.set("displayName", r.display_name);
  set_present(v, "startLine", r.start_line);
  v.set("role", r.role);
  v.set("evidence", r.evidence);
  return v;
}

Value to_json(const SqlReuseOpportunityCandidate& c) {
  Value v = Value::object();
  v.set("candidateId", c.candidate_id);
  v.set("candidateKind", c.candidate_kind);
  v.set("stableKey", c.stable_key);
  v.set("repoEpochHash", c.repo_epoch_hash);
  v.set("scopePolicyHash", c.scope_policy_hash);
  v.set("reuseSubtype", c.reuse_subtype);
  v.set("reuseOpportunityId", c.reuse_opportunity_id);
  set_present(v, "compatibilityKind", c.compatibility_kind);
  v.set("compatibilityCandidateIds", c.compatibility_candidate_ids);
  v.set("familyId", c.family_id);
  v.set("sharedShapeName", c.shared_shape_name);
  v.set("groupToken", c.group_token);
  v.set("repeatedBehaviorCount", c.repeated_behavior_count);
  v.set("fileCount", c.file_count);
  v.set("symbolCount", c.symbol_count);
  v.set("confidence", c.confidence);
  v.set("severity", c.severity);
  v.set("reviewPriorityScore", c.review_priority_score);
  v.set("reuseFitScore", c.reuse_fit_score);
  v.set("actionabilityScore", c.actionability_score);
  v.set("similarityScore", c.similarity_score);
  v.set("namingSimilarity", c.naming_similarity);
  v.set("tokenOverlap", c.token_overlap);
  v.set("graphSurfaceCloseness", c.graph_surface_closeness);
  v.set("boundaryPressure", c.boundary_pressure);
  v.set("missingSharedHome", c.missing_shared_home);
  v.set("reasonCodes", c.reason_codes);
  v.set("evidence", c.evidence);
  v.set("negativeEvidence", c.negative_evidence);
  v.set("ledgerPrior", c.ledger_prior);
  v.set("evidenceEnvelope", c.evidence_envelope);
  v.set("verificationPlan", c.verification_plan);
  v.set("resolutionStatus", c.resolution_status);
  v.set("refs", support::json::array_of(c.refs));
  v.set("rankScore", c.rank_score);
  v.set("rankPolicy", c.rank_policy);
  v.set("candidateOnly", c.candidate_only);
  v.set("reviewOnly", c.review_only);
  v.set("destructiveActionAllowed", c.destructive_action_allowed);
  v.set("autoRefactorAllowed", c.auto_refactor_allowed);
  return v;
}

Value to_json(const SqlReuseOpportunityCandidatesReport& r) {
  Value v = Value::object();
  v.set("op", r.op);
  v.set("candidateCount", r.candidate_count);
  v.set("candidates", support::json::array_of(r.candidates));
  v.set("freshness", to_json(r.freshness));
  v.set("artifactHashes", to_json(r.artifact_hashes));
  v.set("sourceWrites", r.source_writes);
  v.set("destructiveActionAllowed", r.destructive_action_allowed);
  v.set("autoRefactorAllowed", r.auto_refactor_allowed);
  v.set("safetyLanguage", support::json::array_of(r.safety_language));
  v.set("warnings", support::json::array_of(r.warnings));
  return v;
}

// ---- reading ---------------------------------------------------------------

namespace {

// A count map of the summary: like every object of it, a repeated key
// fails the read (the shared reader would keep the later entry).
json::CountMap unique_count_map_or_empty(const json::Fields& f, std::string_view key) {
  const json::Value* v = f.get(key);
  if (v != nullptr && v->is_object()) (void)json::Fields(*v);
  return f.count_map_or_empty(key);
}

SqlMemoryPressureLevel read_level(const json::Fields& f) {
  std::string name = f.str("level");
  auto level = parse_memory_pressure_level(name);
  if (!level) {
    json::fail("unknown variant `" + name + "`, expected one of `disabled`, `ok`, `soft`, `hard`, `fatal`" +
               " for field `level`");
  }
  return *level;
}

TimingMap read_timing_map(const json::Fields& f, std::string_view key) {
  TimingMap out;
  const Value* v = f.get(key);
  if (v == nullptr) return out;
  if (!v->is_object()) json::fail("invalid type: " + json::type_name(*v) + ", expected a map for field `" +
                                  std::string(key) + "`");
  (void)json::Fields(*v);  // a repeated duration name fails
  for (const auto& [name, value] : v->members()) {
    try {
      out[name] = json::read_u128(value);
    } catch (const json::ReadError& e) {
      throw json::ReadError(std::string(e.what()) + " for field `" + std::string(key) + "`");
    }
  }
  return out;
}

SqlCapabilities read_capabilities(const json::Fields& f) {
  SqlCapabilities c;
  c.status = f.boolean("status");
  c.query_symbols = f.boolean("querySymbols");
  c.neighbors = f.boolean("neighbors");
  c.impact = f.boolean("impact");
  c.patch_file = f.boolean("patchFile");
  c.auto_update = f.bool_or("autoUpdate", true);
  c.reindex = f.bool_or("reindex", true);
  c.dead_code_candidates = f.bool_or("deadCodeCandidates", true);
  c.reuse_opportunity_candidates = f.bool_or("reuseOpportunityCandidates", true);
  c.graph_traversal = f.boolean("graphTraversal");
  c.callers = f.boolean("callers");
  c.callees = f.boolean("callees");
  c.embeddings = f.boolean("embeddings");
  c.semantic_search = f.boolean("semanticSearch");
  return c;
}

SqlArtifactPaths read_artifact_paths(const json::Fields& f) {
  SqlArtifactPaths p;
  p.snapshot_path = f.str("snapshotPath");
  p.sqlite_path = f.str("sqlitePath");
  p.snapshot_hash = f.str("snapshotHash");
  p.sqlite_hash = f.str("sqliteHash");
  p.sqlite_hash_policy = f.str_or("sqliteHashPolicy", default_sqlite_hash_policy());
  p.sqlite_hash_status = f.str_or("sqliteHashStatus", default_sqlite_hash_status());
  return p;
}

// Inside a present object every key is optional and reads as the empty text.
SqlDerivedReportsStatus read_derived_reports(const json::Fields& f) {
  SqlDerivedReportsStatus s;
  s.status = f.str_or("status", "");
  s.policy = f.str_or("policy", "");
  s.scope = f.str_or("scope", "");
  s.dead_code_status = f.str_or("deadCodeStatus", "");
  s.reuse_status = f.str_or("reuseStatus", "");
  s.fact_graph_status = f.str_or("factGraphStatus", "");
  s.dead_code_candidates_epoch = f.str_or("deadCodeCandidatesEpoch", "");
  s.reuse_candidates_epoch = f.str_or("reuseCandidatesEpoch", "");
  return s;
}

SqlArtifactLimits read_limits(const json::Fields& f) {
  return {f.u64("maxDepth"), f.u64("defaultMaxPaths"), f.u64("defaultFanout")};
}

SqlCategoryCounts read_category_counts(const json::Fields& f) {
  return {unique_count_map_or_empty(f, "fileRoles"), unique_count_map_or_empty(f, "pathSurfaces"),
          unique_count_map_or_empty(f, "serviceSurfaces")};
}

// A present key whose value is null fails like a wrong type.
template <class F>
auto read_present(const json::Fields& f, std::string_view key, F reader) {
  const Value* v = f.get(key);
  if (v->is_null()) json::fail("invalid type: null, expected a map for field `" + std::string(key) + "`");
  return reader(json::Fields(*v));
}

}  // namespace

SqlMemoryPressureEvent read_memory_pressure_event(const Value& v) {
  json::Fields f(v);
  SqlMemoryPressureEvent e;
  e.phase = f.str("phase");
  e.rss_kb = f.u64("rssKb");
  e.budget_kb = f.opt_u64("budgetKb");
  e.level = read_level(f);
  e.action = f.str("action");
  e.at_ms = f.i64("atMs");
  return e;
}

SqlMemoryPressureReport read_memory_pressure_report(const Value& v) {
  json::Fields f(v);
  SqlMemoryPressureReport r;
  r.kind = f.str("kind");
  r.schema_version = f.u32("schemaVersion");
  r.budget_kb = f.opt_u64("budgetKb");
  r.soft_threshold_kb = f.opt_u64("softThresholdKb");
  r.hard_threshold_kb = f.opt_u64("hardThresholdKb");
  r.fatal_threshold_kb = f.opt_u64("fatalThresholdKb");
  r.rss_start_kb = f.u64("rssStartKb");
  r.rss_last_kb = f.u64("rssLastKb");
  r.rss_peak_kb = f.u64("rssPeakKb");
  r.level = read_level(f);
  r.low_memory_pragmas_active = f.boolean("lowMemoryPragmasActive");
  r.adaptive_downgrade_active = f.boolean("adaptiveDowngradeActive");
  r.downgraded = f.boolean("downgraded");
  r.downgrade_reason = f.opt_str("downgradeReason");
  r.events = f.list("events", read_memory_pressure_event);
  return r;
}

SqlSummary read_sql_summary(const Value& v) {
  json::Fields f(v);
  SqlSummary s;
  s.kind = f.str("kind");
  s.schema_version = f.u32("schemaVersion");
  s.producer = f.str("producer");
  s.repo_root_real_path = f.str("repoRootRealPath");
  s.artifact_root = f.str("artifactRoot");
  s.source_epoch_hash = f.str("sourceEpochHash");
  s.sqlite_schema_version = f.u32("sqliteSchemaVersion");
  s.readiness_status = f.str("readinessStatus");
  s.index_freshness = f.str("indexFreshness");
  s.complete = f.boolean("complete");
  s.source_writes = f.boolean("sourceWrites");
  s.counts = read_count_receipt(f.required("counts"));
  s.capabilities = f.record("capabilities", read_capabilities);
  s.artifacts = f.record("artifacts", read_artifact_paths);
  if (f.has("derivedReports")) s.derived_reports = read_present(f, "derivedReports", read_derived_reports);
  s.limits = f.record("limits", read_limits);
  s.timings_ms = read_timing_map(f, "timingsMs");
  s.phase_timings_ms = read_timing_map(f, "phaseTimingsMs");
  s.work_counters = unique_count_map_or_empty(f, "workCounters");
  if (f.has("categoryCounts")) s.category_counts = read_present(f, "categoryCounts", read_category_counts);
  if (const Value* mp = f.get("memoryPressure"); mp != nullptr && !mp->is_null()) {
    s.memory_pressure = read_memory_pressure_report(*mp);
  }
  s.warnings = f.list("warnings", json::read_string);
  return s;
}

}  // namespace sql_index
