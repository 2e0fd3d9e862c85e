// File form and strict reading of the summary, snapshot and memory-pressure
// records. The reading defaults live here and only here: optional keys of a
// summary (`derivedReports`, the timing and counter maps, `categoryCounts`,
// `memoryPressure`, two hash-policy texts, four capabilities) read as their
// defaults when missing; every other key is required.
#include "sql_index/types.h"

#include "support/record.h"

namespace sql_index {

namespace json = support::json;
using json::Value;

// The names are the form a level takes in the file: level_name writes them and
// parse_memory_pressure_level compares against them, so changing one here changes what is written
// and what is accepted on reading at the same time. The switch has no default case, which lets a
// compiler that checks enum switches point out a level added later without a name.
std::string_view memory_pressure_level_name(SqlMemoryPressureLevel level) {
  switch (level) {
    case SqlMemoryPressureLevel::disabled: return "disabled";
    case SqlMemoryPressureLevel::ok: return "ok";
    case SqlMemoryPressureLevel::soft: return "soft";
    case SqlMemoryPressureLevel::hard: return "hard";
    case SqlMemoryPressureLevel::fatal: return "fatal";
  }
  // Reached when `level` holds a number that matches none of the enumerators, for example after a
  // cast from an integer. Such a value is named "disabled", so it would also be written and read
  // back as disabled.
  return "disabled";
}

// Inverse of memory_pressure_level_name, found by naming each level in turn and comparing, so the
// two cannot drift apart in spelling. The match is exact and case-sensitive: "soft" fails against
// "disabled" and "ok", then returns soft, while "Soft" or the empty text runs through the whole
// list and gives nullopt.
std::optional<SqlMemoryPressureLevel> parse_memory_pressure_level(std::string_view name) {
  // The list is written out by hand. A new enumerator has to be added here as well as to the
  // switch above, or its name could be written but never read back.
  for (auto level : {SqlMemoryPressureLevel::disabled, SqlMemoryPressureLevel::ok, SqlMemoryPressureLevel::soft,
                     SqlMemoryPressureLevel::hard, SqlMemoryPressureLevel::fatal}) {
    if (memory_pressure_level_name(level) == name) return level;
  }
  return std::nullopt;
}

// These two stand in for a missing `sqliteHashPolicy` and `sqliteHashStatus` in
// artifact_paths_fields: a summary without the keys reads as one whose database hash has the
// policy "full" and the status "complete". Changing either text changes the meaning of files that
// lack the key.
std::string default_sqlite_hash_policy() { return "full"; }
std::string default_sqlite_hash_status() { return "complete"; }

// ---- readers the tables name -------------------------------------------------

namespace {

// A count map of the summary: like every object of it, a repeated key
// fails the read (the shared reader would keep the later entry).
json::CountMap unique_count_map_or_empty(const json::Fields& f, std::string_view key) {
  const json::Value* v = f.get(key);
  // The Fields object is built for its constructor's repeated-key check alone and dropped at once.
  // It has to run before count_map_or_empty, whose result no longer shows that a key came twice:
  // {"a": 1, "a": 2} would simply read as a = 2. A missing key or a value that is not an object
  // skips the check and is left to count_map_or_empty.
  if (v != nullptr && v->is_object()) (void)json::Fields(*v);
  return f.count_map_or_empty(key);
}

// Decoder of the two `level` fields and the counterpart of level_name. An unknown name fails the
// read instead of falling back to a level: "warm" gives "unknown variant `warm`, expected one of
// ..." followed by " for field `level`".
SqlMemoryPressureLevel read_level(const json::Fields& f, std::string_view key) {
  std::string name = f.str(key);
  auto level = parse_memory_pressure_level(name);
  if (!level) {
    // The accepted names are spelled out in the message, apart from the list in
    // parse_memory_pressure_level, so a new level needs a change here too.
    json::fail("unknown variant `" + name + "`, expected one of `disabled`, `ok`, `soft`, `hard`, `fatal`" +
               " for field `" + std::string(key) + "`");
  }
  // Relies on json::fail not returning: without a level there is nothing to dereference here.
  return *level;
}

// Reads an object of duration names and unsigned numbers, as written by timing_map_value. A
// missing key gives the empty map, but a key that is present with null is not an object and fails,
// so null is not another way to say "no timings".
TimingMap read_timing_map(const json::Fields& f, std::string_view key) {
  TimingMap out;
  const Value* v = f.get(key);
  if (v == nullptr) return out;
  if (!v->is_object()) json::fail("invalid type: " + json::type_name(*v) + ", expected a map for field `" +
                                  std::string(key) + "`");
  (void)json::Fields(*v);  // a repeated duration name fails
  // Repeated names were refused just above, so the assignment never replaces an earlier entry.
  for (const auto& [name, value] : v->members()) {
    try {
      out[name] = json::read_u128(value);
    } catch (const json::ReadError& e) {
      // read_u128 is given the bare value and cannot know where it came from, so the field name is
      // added here. It is the name of the map, not of the entry: a bad value under "scan" in
      // `timingsMs` is reported for field `timingsMs`.
      throw json::ReadError(std::string(e.what()) + " for field `" + std::string(key) + "`");
    }
  }
  // An object without members passes the checks and gives the same empty map as a missing key.
  return out;
}

// An optional nested map: missing reads as the record's default; present
// and null fails like a wrong type.
template <class T>
constexpr auto present_map(T (*reader)(const json::Fields&)) {
  // Turns a reader of a whole record into a decoder of one field, the form the tables take. The
  // lambda captures nothing but the function pointer, which keeps it usable in the constexpr
  // tables.
  return [reader](const json::Fields& f, std::string_view key) -> T {
    const Value* v = f.get(key);
    // T{} takes its values from the type's own initializers, not from the or_default entries of
    // its field table. Those apply when the object is present but lacks keys: no `derivedReports`
    // at all gives SqlDerivedReportsStatus{}, while `"derivedReports": {}` goes through
    // derived_reports_fields. Keep the two sets of defaults in step when changing one.
    if (v == nullptr) return T{};
    // Tested apart from the missing key, since get returns a null pointer for a missing key but a
    // pointer to a null value for an explicit null.
    if (v->is_null()) json::fail("invalid type: null, expected a map for field `" + std::string(key) + "`");
    return reader(json::Fields(*v));
  };
}

// Encoder of the two `level` fields. Whatever it returns must be a name read_level accepts, or a
// report could be written that cannot be read again.
std::string_view level_name(SqlMemoryPressureLevel level) { return memory_pressure_level_name(level); }

}  // namespace

// ---- the records' fields ------------------------------------------------------

namespace {

using json::field;

// Like the other tables here that have both a writer and a reader, this one drives to_json and
// read_memory_pressure_event alike. Renaming a key therefore changes both directions at once, and
// records written under the former name no longer read, because the key is required.
constexpr auto memory_pressure_event_fields = json::fields(
    field("phase", &SqlMemoryPressureEvent::phase),
    field("rssKb", &SqlMemoryPressureEvent::rss_kb),
    field("budgetKb", &SqlMemoryPressureEvent::budget_kb),
    field("level", &SqlMemoryPressureEvent::level).encode(level_name).decode(read_level),
    field("action", &SqlMemoryPressureEvent::action),
    field("atMs", &SqlMemoryPressureEvent::at_ms));

// The events are read one by one with read_memory_pressure_event, so a single bad event fails the
// whole report. That function is defined below the tables and has to stay declared in the header
// for this use.
constexpr auto memory_pressure_report_fields = json::fields(
    field("kind", &SqlMemoryPressureReport::kind),
    field("schemaVersion", &SqlMemoryPressureReport::schema_version),
    field("budgetKb", &SqlMemoryPressureReport::budget_kb),
    field("softThresholdKb", &SqlMemoryPressureReport::soft_threshold_kb),
    field("hardThresholdKb", &SqlMemoryPressureReport::hard_threshold_kb),
    field("fatalThresholdKb", &SqlMemoryPressureReport::fatal_threshold_kb),
    field("rssStartKb", &SqlMemoryPressureReport::rss_start_kb),
    field("rssLastKb", &SqlMemoryPressureReport::rss_last_kb),
    field("rssPeakKb", &SqlMemoryPressureReport::rss_peak_kb),
    field("level", &SqlMemoryPressureReport::level).encode(level_name).decode(read_level),
    field("lowMemoryPragmasActive", &SqlMemoryPressureReport::low_memory_pragmas_active),
    field("adaptiveDowngradeActive", &SqlMemoryPressureReport::adaptive_downgrade_active),
    field("downgraded", &SqlMemoryPressureReport::downgraded),
    field("downgradeReason", &SqlMemoryPressureReport::downgrade_reason),
    field("events", &SqlMemoryPressureReport::events).decode(json::list_of(read_memory_pressure_event)));

// Four capabilities added later read as true when missing.
constexpr auto capabilities_fields = json::fields(
    field("status", &SqlCapabilities::status),
    field("querySymbols", &SqlCapabilities::query_symbols),
    field("neighbors", &SqlCapabilities::neighbors),
    field("impact", &SqlCapabilities::impact),
    field("patchFile", &SqlCapabilities::patch_file),
    field("autoUpdate", &SqlCapabilities::auto_update).or_default(true),
    field("reindex", &SqlCapabilities::reindex).or_default(true),
    field("deadCodeCandidates", &SqlCapabilities::dead_code_candidates).or_default(true),
    field("reuseOpportunityCandidates", &SqlCapabilities::reuse_opportunity_candidates).or_default(true),
    field("graphTraversal", &SqlCapabilities::graph_traversal),
    field("callers", &SqlCapabilities::callers),
    field("callees", &SqlCapabilities::callees),
    field("embeddings", &SqlCapabilities::embeddings),
    field("semanticSearch", &SqlCapabilities::semantic_search));

// The defaults cover the two hash-policy texts and nothing else: an object holding just the two
// paths and two hashes reads with "full" and "complete", while one without `sqliteHash` fails.
constexpr auto artifact_paths_fields = json::fields(
    field("snapshotPath", &SqlArtifactPaths::snapshot_path),
    field("sqlitePath", &SqlArtifactPaths::sqlite_path),
    field("snapshotHash", &SqlArtifactPaths::snapshot_hash),
    field("sqliteHash", &SqlArtifactPaths::sqlite_hash),
    field("sqliteHashPolicy", &SqlArtifactPaths::sqlite_hash_policy).or_default(default_sqlite_hash_policy),
    field("sqliteHashStatus", &SqlArtifactPaths::sqlite_hash_status).or_default(default_sqlite_hash_status));

// Inside a present object every key is optional and reads as the empty text.
constexpr auto derived_reports_fields = json::fields(
    field("status", &SqlDerivedReportsStatus::status).or_default(""),
    field("policy", &SqlDerivedReportsStatus::policy).or_default(""),
    field("scope", &SqlDerivedReportsStatus::scope).or_default(""),
    field("deadCodeStatus", &SqlDerivedReportsStatus::dead_code_status).or_default(""),
    field("reuseStatus", &SqlDerivedReportsStatus::reuse_status).or_default(""),
    field("factGraphStatus", &SqlDerivedReportsStatus::fact_graph_status).or_default(""),
    field("deadCodeCandidatesEpoch", &SqlDerivedReportsStatus::dead_code_candidates_epoch).or_default(""),
    field("reuseCandidatesEpoch", &SqlDerivedReportsStatus::reuse_candidates_epoch).or_default(""));

// No field has a default here, and the summary decodes `limits` with json::nested rather than
// present_map, so neither the object nor one of its three numbers may be left out.
constexpr auto limits_fields = json::fields(
    field("maxDepth", &SqlArtifactLimits::max_depth),
    field("defaultMaxPaths", &SqlArtifactLimits::default_max_paths),
    field("defaultFanout", &SqlArtifactLimits::default_fanout));

// Each map is decoded by unique_count_map_or_empty, so a category named twice within one map fails
// the read instead of the later count winning.
constexpr auto category_counts_fields = json::fields(
    field("fileRoles", &SqlCategoryCounts::file_roles).if_any().decode(unique_count_map_or_empty),
    field("pathSurfaces", &SqlCategoryCounts::path_surfaces).if_any().decode(unique_count_map_or_empty),
    field("serviceSurfaces", &SqlCategoryCounts::service_surfaces).if_any().decode(unique_count_map_or_empty));

// Binds a field table to a plain function taking Fields, the shape that json::nested and
// present_map are given. The same holds for the four readers that follow.
SqlCapabilities read_capabilities(const json::Fields& f) {
  return json::read_record<SqlCapabilities>(f, capabilities_fields);
}
SqlArtifactPaths read_artifact_paths(const json::Fields& f) {
  return json::read_record<SqlArtifactPaths>(f, artifact_paths_fields);
}
// Called through present_map, so it runs only when `derivedReports` is present and not null.
SqlDerivedReportsStatus read_derived_reports(const json::Fields& f) {
  return json::read_record<SqlDerivedReportsStatus>(f, derived_reports_fields);
}
SqlArtifactLimits read_limits(const json::Fields& f) { return json::read_record<SqlArtifactLimits>(f, limits_fields); }
SqlCategoryCounts read_category_counts(const json::Fields& f) {
  return json::read_record<SqlCategoryCounts>(f, category_counts_fields);
}

// The receipt has its own reader, which takes the value itself; required makes a summary without
// the key fail before that reader is reached.
CountReceipt read_counts(const json::Fields& f, std::string_view key) { return read_count_receipt(f.required(key)); }

// Here a missing key and an explicit null mean the same, no report, unlike the fields decoded with
// present_map, where null fails. Anything else must be a full report: `"memoryPressure": {}` fails
// on the first required key.
std::optional<SqlMemoryPressureReport> read_optional_memory_pressure(const json::Fields& f, std::string_view key) {
  if (const Value* v = f.get(key); v != nullptr && !v->is_null()) return read_memory_pressure_report(*v);
  return std::nullopt;
}

// The decoder chosen for a nested object decides whether it may be absent: json::nested for
// `capabilities`, `artifacts` and `limits`, which must be there, present_map for `derivedReports`
// and `categoryCounts`, which may be missing. Moving a field from one to the other changes which
// files are accepted. The two timing maps need timing_map_value and read_timing_map as a pair,
// since each reads what the other writes.
constexpr auto summary_fields = json::fields(
    field("kind", &SqlSummary::kind),
    field("schemaVersion", &SqlSummary::schema_version),
    field("producer", &SqlSummary::producer),
    field("repoRootRealPath", &SqlSummary::repo_root_real_path),
    field("artifactRoot", &SqlSummary::artifact_root),
    field("sourceEpochHash", &SqlSummary::source_epoch_hash),
    field("sqliteSchemaVersion", &SqlSummary::sqlite_schema_version),
    field("readinessStatus", &SqlSummary::readiness_status),
    field("indexFreshness", &SqlSummary::index_freshness),
    field("complete", &SqlSummary::complete),
    field("sourceWrites", &SqlSummary::source_writes),
    field("counts", &SqlSummary::counts).decode(read_counts),
    field("capabilities", &SqlSummary::capabilities).decode(json::nested(read_capabilities)),
    field("artifacts", &SqlSummary::artifacts).decode(json::nested(read_artifact_paths)),
    field("derivedReports", &SqlSummary::derived_reports).decode(present_map(read_derived_reports)),
    field("limits", &SqlSummary::limits).decode(json::nested(read_limits)),
    field("timingsMs", &SqlSummary::timings_ms).if_any().encode(timing_map_value).decode(read_timing_map),
    field("phaseTimingsMs", &SqlSummary::phase_timings_ms).if_any().encode(timing_map_value).decode(read_timing_map),
    field("workCounters", &SqlSummary::work_counters).if_any().decode(unique_count_map_or_empty),
    field("categoryCounts", &SqlSummary::category_counts).if_any().decode(present_map(read_category_counts)),
    field("memoryPressure", &SqlSummary::memory_pressure).if_set().decode(read_optional_memory_pressure),
    field("warnings", &SqlSummary::warnings));

constexpr auto snapshot_file_fields = json::fields(
    field("fileId", &SnapshotFileEntry::file_id),
    field("path", &SnapshotFileEntry::path),
    field("language", &SnapshotFileEntry::language).if_set(),
    field("contentHash", &SnapshotFileEntry::content_hash),
    field("sizeBytes", &SnapshotFileEntry::size_bytes),
    field("modifiedNanos", &SnapshotFileEntry::modified_nanos));

constexpr auto snapshot_fields = json::fields(
    field("kind", &SqlSnapshot::kind),
    field("schemaVersion", &SqlSnapshot::schema_version),
    field("producer", &SqlSnapshot::producer),
    field("repoRootRealPath", &SqlSnapshot::repo_root_real_path),
    field("sourceEpochHash", &SqlSnapshot::source_epoch_hash),
    field("generatedAtMs", &SqlSnapshot::generated_at_ms),
    field("maxFiles", &SqlSnapshot::max_files),
    field("complete", &SqlSnapshot::complete),
    field("files", &SqlSnapshot::files));

// The scope policy hash, the location and the naming fields are marked if_set because a candidate
// may lack them; the scores, evidence and the two flags belong to every candidate.
constexpr auto dead_code_candidate_fields = json::fields(
    field("candidateId", &SqlDeadCodeCandidate::candidate_id),
    field("candidateKind", &SqlDeadCodeCandidate::candidate_kind),
    field("stableCandidateKey", &SqlDeadCodeCandidate::stable_candidate_key),
    field("repoEpochHash", &SqlDeadCodeCandidate::repo_epoch_hash),
    field("scopePolicyHash", &SqlDeadCodeCandidate::scope_policy_hash).if_set(),
    field("confidence", &SqlDeadCodeCandidate::confidence),
    field("severity", &SqlDeadCodeCandidate::severity),
    field("verificationStatus", &SqlDeadCodeCandidate::verification_status),
    field("reasonCodes", &SqlDeadCodeCandidate::reason_codes),
    field("evidence", &SqlDeadCodeCandidate::evidence),
    field("counterEvidence", &SqlDeadCodeCandidate::counter_evidence),
    field("ledgerPrior", &SqlDeadCodeCandidate::ledger_prior),
    field("evidenceEnvelope", &SqlDeadCodeCandidate::evidence_envelope),
    field("path", &SqlDeadCodeCandidate::path).if_set(),
    field("stableKey", &SqlDeadCodeCandidate::stable_key).if_set(),
    field("symbolStableKey", &SqlDeadCodeCandidate::symbol_stable_key).if_set(),
    field("displayName", &SqlDeadCodeCandidate::display_name).if_set(),
    field("startLine", &SqlDeadCodeCandidate::start_line).if_set(),
    field("rankScore", &SqlDeadCodeCandidate::rank_score),
    field("rankPolicy", &SqlDeadCodeCandidate::rank_policy),
    field("candidateOnly", &SqlDeadCodeCandidate::candidate_only),
    field("destructiveActionAllowed", &SqlDeadCodeCandidate::destructive_action_allowed));

// The basis has no key of its own: its fields, listed by report_basis_fields, go straight into the
// report object. A key added there must differ from those of this table, such as `op` or
// `warnings`, or the object would carry it twice.
constexpr auto dead_code_report_fields = json::fields(
    field("op", &SqlDeadCodeCandidatesReport::op),
    field("candidateCount", &SqlDeadCodeCandidatesReport::candidate_count),
    field("candidates", &SqlDeadCodeCandidatesReport::candidates),
    support::json::inlined(&SqlDeadCodeCandidatesReport::basis, sql_index::report_basis_fields()),
    field("destructiveActionAllowed", &SqlDeadCodeCandidatesReport::destructive_action_allowed),
    field("safetyLanguage", &SqlDeadCodeCandidatesReport::safety_language),
    field("warnings", &SqlDeadCodeCandidatesReport::warnings));

constexpr auto reuse_ref_fields = json::fields(
    field("path", &SqlReuseOpportunityCandidateRef::path),
    field("stableKey", &SqlReuseOpportunityCandidateRef::stable_key),
    field("displayName", &SqlReuseOpportunityCandidateRef::display_name),
    field("startLine", &SqlReuseOpportunityCandidateRef::start_line).if_set(),
    field("role", &SqlReuseOpportunityCandidateRef::role),
    field("evidence", &SqlReuseOpportunityCandidateRef::evidence));

// `compatibilityKind` is the only field marked if_set. `scopePolicyHash` is a plain field here
// although the dead-code candidate marks its own as if_set, so the two candidate forms are not
// interchangeable.
constexpr auto reuse_candidate_fields = json::fields(
    field("candidateId", &SqlReuseOpportunityCandidate::candidate_id),
    field("candidateKind", &SqlReuseOpportunityCandidate::candidate_kind),
    field("stableKey", &SqlReuseOpportunityCandidate::stable_key),
    field("repoEpochHash", &SqlReuseOpportunityCandidate::repo_epoch_hash),
    field("scopePolicyHash", &SqlReuseOpportunityCandidate::scope_policy_hash),
    field("reuseSubtype", &SqlReuseOpportunityCandidate::reuse_subtype),
    field("reuseOpportunityId", &SqlReuseOpportunityCandidate::reuse_opportunity_id),
    field("compatibilityKind", &SqlReuseOpportunityCandidate::compatibility_kind).if_set(),
    field("compatibilityCandidateIds", &SqlReuseOpportunityCandidate::compatibility_candidate_ids),
    field("familyId", &SqlReuseOpportunityCandidate::family_id),
    field("sharedShapeName", &SqlReuseOpportunityCandidate::shared_shape_name),
    field("groupToken", &SqlReuseOpportunityCandidate::group_token),
    field("repeatedBehaviorCount", &SqlReuseOpportunityCandidate::repeated_behavior_count),
    field("fileCount", &SqlReuseOpportunityCandidate::file_count),
    field("symbolCount", &SqlReuseOpportunityCandidate::symbol_count),
    field("confidence", &SqlReuseOpportunityCandidate::confidence),
    field("severity", &SqlReuseOpportunityCandidate::severity),
    field("reviewPriorityScore", &SqlReuseOpportunityCandidate::review_priority_score),
    field("reuseFitScore", &SqlReuseOpportunityCandidate::reuse_fit_score),
    field("actionabilityScore", &SqlReuseOpportunityCandidate::actionability_score),
    field("similarityScore", &SqlReuseOpportunityCandidate::similarity_score),
    field("namingSimilarity", &SqlReuseOpportunityCandidate::naming_similarity),
    field("tokenOverlap", &SqlReuseOpportunityCandidate::token_overlap),
    field("graphSurfaceCloseness", &SqlReuseOpportunityCandidate::graph_surface_closeness),
    field("boundaryPressure", &SqlReuseOpportunityCandidate::boundary_pressure),
    field("missingSharedHome", &SqlReuseOpportunityCandidate::missing_shared_home),
    field("reasonCodes", &SqlReuseOpportunityCandidate::reason_codes),
    field("evidence", &SqlReuseOpportunityCandidate::evidence),
    field("negativeEvidence", &SqlReuseOpportunityCandidate::negative_evidence),
    field("ledgerPrior", &SqlReuseOpportunityCandidate::ledger_prior),
    field("evidenceEnvelope", &SqlReuseOpportunityCandidate::evidence_envelope),
    field("verificationPlan", &SqlReuseOpportunityCandidate::verification_plan),
    field("resolutionStatus", &SqlReuseOpportunityCandidate::resolution_status),
    field("refs", &SqlReuseOpportunityCandidate::refs),
    field("rankScore", &SqlReuseOpportunityCandidate::rank_score),
    field("rankPolicy", &SqlReuseOpportunityCandidate::rank_policy),
    field("candidateOnly", &SqlReuseOpportunityCandidate::candidate_only),
    field("reviewOnly", &SqlReuseOpportunityCandidate::review_only),
    field("destructiveActionAllowed", &SqlReuseOpportunityCandidate::destructive_action_allowed),
    field("autoRefactorAllowed", &SqlReuseOpportunityCandidate::auto_refactor_allowed));

// Shares report_basis_fields with the dead-code report, so a change to the basis shows in both
// reports, and its keys must not clash with this table's either.
constexpr auto reuse_report_fields = json::fields(
    field("op", &SqlReuseOpportunityCandidatesReport::op),
    field("candidateCount", &SqlReuseOpportunityCandidatesReport::candidate_count),
    field("candidates", &SqlReuseOpportunityCandidatesReport::candidates),
    support::json::inlined(&SqlReuseOpportunityCandidatesReport::basis, sql_index::report_basis_fields()),
    field("destructiveActionAllowed", &SqlReuseOpportunityCandidatesReport::destructive_action_allowed),
    field("autoRefactorAllowed", &SqlReuseOpportunityCandidatesReport::auto_refactor_allowed),
    field("safetyLanguage", &SqlReuseOpportunityCandidatesReport::safety_language),
    field("warnings", &SqlReuseOpportunityCandidatesReport::warnings));

}  // namespace

// ---- writing ---------------------------------------------------------------

Value timing_map_value(const TimingMap& timings) {
  // Starts from an empty object, so no timings still give {} rather than null. Names come from a
  // map and are distinct, which is what read_timing_map's repeated-key check needs when the result
  // is read back.
  Value v = Value::object();
  for (const auto& [name, value] : timings) v.append(name, Value(value));
  return v;
}

Value to_json(const SqlMemoryPressureEvent& e) { return json::write_record(e, memory_pressure_event_fields); }
Value to_json(const SqlMemoryPressureReport& r) { return json::write_record(r, memory_pressure_report_fields); }
Value to_json(const SqlCapabilities& c) { return json::write_record(c, capabilities_fields); }
Value to_json(const SqlArtifactPaths& p) { return json::write_record(p, artifact_paths_fields); }
Value to_json(const SqlDerivedReportsStatus& s) { return json::write_record(s, derived_reports_fields); }
Value to_json(const SqlArtifactLimits& l) { return json::write_record(l, limits_fields); }
Value to_json(const SqlCategoryCounts& c) { return json::write_record(c, category_counts_fields); }
Value to_json(const SqlSummary& s) { return json::write_record(s, summary_fields); }
Value to_json(const SnapshotFileEntry& e) { return json::write_record(e, snapshot_file_fields); }
Value to_json(const SqlSnapshot& s) { return json::write_record(s, snapshot_fields); }
// This overload and the next take the record by value and move it on, so a caller that is done
// with a candidate or report can pass it with std::move and avoid copying its contents. Passing a
// named object without the move copies it and leaves it intact. The reuse overloads below borrow
// theirs.
Value to_json(SqlDeadCodeCandidate c) { return json::write_record(std::move(c), dead_code_candidate_fields); }
Value to_json(SqlDeadCodeCandidatesReport r) { return json::write_record(std::move(r), dead_code_report_fields); }
Value to_json(const SqlReuseOpportunityCandidateRef& r) { return json::write_record(r, reuse_ref_fields); }
Value to_json(const SqlReuseOpportunityCandidate& c) { return json::write_record(c, reuse_candidate_fields); }
Value to_json(const SqlReuseOpportunityCandidatesReport& r) { return json::write_record(r, reuse_report_fields); }

// ---- reading ---------------------------------------------------------------

SqlMemoryPressureEvent read_memory_pressure_event(const Value& v) {
  // The Fields temporary lives until read_record has returned, so the record is complete before
  // its view of the value goes away.
  return json::read_record<SqlMemoryPressureEvent>(json::Fields(v), memory_pressure_event_fields);
}

SqlMemoryPressureReport read_memory_pressure_report(const Value& v) {
  return json::read_record<SqlMemoryPressureReport>(json::Fields(v), memory_pressure_report_fields);
}

// Entry point for a whole summary: summary_fields sends each key to its decoder, and the nested
// readers use their own tables in turn. Failures are not caught here, so a caller has to be ready
// for json::ReadError and gets no partly filled summary.
SqlSummary read_sql_summary(const Value& v) { return json::read_record<SqlSummary>(json::Fields(v), summary_fields); }

}  // namespace sql_index
