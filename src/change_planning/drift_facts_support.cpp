/*
 * Builds drift findings and their parts, writes them as JSON from field tables, and reads the
 * inputs that findings rest on. Path strings harvested from a context packet can be checked
 * against the index's files table, while the precision threshold and expected surface kinds come
 * from the packet or from fallbacks. make_finding assembles one finding: it hashes the ids, rounds
 * the confidence and de-duplicates the references. drift_metrics summarises a list of findings, so
 * it has to run once the list is complete. No state is kept between calls; the database helpers
 * use the caller's connection and hand failures back as results.
 */
#include "change_planning/drift_facts_support.h"

#include <map>

#include "change_planning/connected_surface_path.h"
#include "change_planning/planning_text.h"
#include "graph/utilities.h"
#include "support/record.h"
#include "support/text.h"

namespace change_planning {

namespace json = support::json;

using support::json::field;

// The quoted names are what consumers of the JSON see, so a member can be renamed freely but a
// changed string alters the output. Optional members carry if_set, which leaves an unset one out
// of the object.
constexpr auto drift_evidence_ref_fields = support::json::fields(
    field("kind", &DriftEvidenceRef::kind),
    field("id", &DriftEvidenceRef::id),
    field("label", &DriftEvidenceRef::label).if_set(),
    field("path", &DriftEvidenceRef::path).if_set(),
    field("symbol", &DriftEvidenceRef::symbol).if_set(),
    field("lineStart", &DriftEvidenceRef::line_start).if_set(),
    field("source", &DriftEvidenceRef::source).if_set());
json::Value to_json(const DriftEvidenceRef& r) { return support::json::write_record(r, drift_evidence_ref_fields); }

constexpr auto drift_repair_hint_fields = support::json::fields(
    field("summary", &DriftRepairHint::summary),
    field("suggestedPathPatterns", &DriftRepairHint::suggested_path_patterns),
    field("reviewQuestions", &DriftRepairHint::review_questions));
json::Value to_json(const DriftRepairHint& h) { return support::json::write_record(h, drift_repair_hint_fields); }

// The five flags carry no condition, so a reader of the JSON sees autoApply, destructive and
// canonMutation stated as false instead of having to infer it from a missing key.
constexpr auto drift_action_candidate_fields = support::json::fields(
    field("actionKind", &DriftActionCandidate::action_kind),
    field("label", &DriftActionCandidate::label),
    field("description", &DriftActionCandidate::description),
    field("targetRefs", &DriftActionCandidate::target_refs),
    field("reportOnly", &DriftActionCandidate::report_only),
    field("advisoryOnly", &DriftActionCandidate::advisory_only),
    field("autoApply", &DriftActionCandidate::auto_apply),
    field("destructive", &DriftActionCandidate::destructive),
    field("canonMutation", &DriftActionCandidate::canon_mutation));
json::Value to_json(const DriftActionCandidate& a) {
  return support::json::write_record(a, drift_action_candidate_fields);
}

// All four lists are conditional, because a finding about missing surfaces has no over-included
// kinds to show, and the reverse.
constexpr auto drift_connected_surface_finding_fields = support::json::fields(
    field("missingSurfaceKinds", &DriftConnectedSurfaceFinding::missing_surface_kinds).if_any(),
    field("overIncludedSurfaceKinds", &DriftConnectedSurfaceFinding::over_included_surface_kinds).if_any(),
    field("matchedPaths", &DriftConnectedSurfaceFinding::matched_paths).if_any(),
    field("suggestedPathPatterns", &DriftConnectedSurfaceFinding::suggested_path_patterns).if_any());
json::Value to_json(const DriftConnectedSurfaceFinding& p) {
  return support::json::write_record(p, drift_connected_surface_finding_fields);
}

constexpr auto drift_architecture_reuse_finding_fields = support::json::fields(
    field("patternId", &DriftArchitectureReuseFinding::pattern_id),
    field("duplicateSignature", &DriftArchitectureReuseFinding::duplicate_signature),
    field("duplicateCount", &DriftArchitectureReuseFinding::duplicate_count),
    field("duplicateRefs", &DriftArchitectureReuseFinding::duplicate_refs),
    field("expectedSharedRefs", &DriftArchitectureReuseFinding::expected_shared_refs),
    field("connectedSurfaceKinds", &DriftArchitectureReuseFinding::connected_surface_kinds));
json::Value to_json(const DriftArchitectureReuseFinding& p) {
  return support::json::write_record(p, drift_architecture_reuse_finding_fields);
}

// connectedSurface and architectureReuse are the optional, kind-specific parts. The reference
// lists, receiptRefs among them, have no condition attached.
constexpr auto drift_finding_fields = support::json::fields(
    field("findingId", &DriftFinding::finding_id),
    field("fingerprint", &DriftFinding::fingerprint),
    field("kind", &DriftFinding::kind),
    field("mode", &DriftFinding::mode),
    field("severity", &DriftFinding::severity),
    field("confidence", &DriftFinding::confidence),
    field("title", &DriftFinding::title),
    field("summary", &DriftFinding::summary),
    field("explanation", &DriftFinding::explanation),
    field("evidenceRefs", &DriftFinding::evidence_refs),
    field("sourceRefs", &DriftFinding::source_refs),
    field("receiptRefs", &DriftFinding::receipt_refs),
    field("connectedSurface", &DriftFinding::connected_surface).if_set(),
    field("architectureReuse", &DriftFinding::architecture_reuse).if_set(),
    field("repairHint", &DriftFinding::repair_hint),
    field("actionCandidates", &DriftFinding::action_candidates),
    field("reportOnly", &DriftFinding::report_only),
    field("advisoryOnly", &DriftFinding::advisory_only),
    field("autoApplyProhibited", &DriftFinding::auto_apply_prohibited),
    field("destructiveActionProhibited", &DriftFinding::destructive_action_prohibited),
    field("canonMutationProhibited", &DriftFinding::canon_mutation_prohibited));
json::Value to_json(const DriftFinding& f) { return support::json::write_record(f, drift_finding_fields); }

constexpr auto drift_metrics_fields = support::json::fields(
    field("staleReferenceCount", &DriftMetrics::stale_reference_count),
    field("connectedSurfaceMissingCount", &DriftMetrics::connected_surface_missing_count),
    field("connectedSurfaceOverincludedCount", &DriftMetrics::connected_surface_overincluded_count),
    field("architectureReuseDriftCount", &DriftMetrics::architecture_reuse_drift_count),
    field("contractMismatchCount", &DriftMetrics::contract_mismatch_count),
    field("everyFindingHasEvidence", &DriftMetrics::every_finding_has_evidence),
    field("everyFindingReportOnly", &DriftMetrics::every_finding_report_only));
json::Value to_json(const DriftMetrics& m) { return support::json::write_record(m, drift_metrics_fields); }

namespace drift_facts_support {

// The parts are joined in a fixed order before hashing, so equal inputs give the same id on every
// run. For example, "drift", "c1", "stale_reference" and "src/a.ts" hash the text
// "drift|c1|stale_reference|src/a.ts". Changing the separator, the order or the length cut would
// change every id. The result has 16 characters: 4 of prefix and 12 of hash.
std::string stable_id(std::string_view prefix, std::string_view a, std::string_view b, std::string_view c) {
  std::string joined;
  joined.append(prefix).append("|").append(a).append("|").append(b).append("|").append(c);
  return "drv_" + graph::sha256_hex(joined).substr(0, 12);
}

// The key must tell apart findings of one kind within a case, since equal kind and key give equal
// ids. receipt_refs stays empty here, and the report-only and prohibition flags keep the true
// defaults of DriftFinding.
DriftFinding make_finding(const std::string& case_id, const std::string& mode, const std::string& kind,
                          const std::string& severity, double confidence, const std::string& key,
                          const std::string& title, const std::string& summary, const std::string& explanation,
                          const std::vector<DriftEvidenceRef>& evidence_refs,
                          const std::vector<DriftEvidenceRef>& source_refs_list,
                          std::optional<DriftConnectedSurfaceFinding> connected_surface,
                          std::optional<DriftArchitectureReuseFinding> architecture_reuse, DriftRepairHint repair_hint,
                          std::vector<DriftActionCandidate> actions) {
  DriftFinding f;
  f.finding_id = stable_id("drift", case_id, kind, key);
  // The fingerprint hashes the mode where the finding id hashes the case. The same problem found
  // in two cases under one mode therefore has two finding ids but one fingerprint.
  f.fingerprint = stable_id("fingerprint", mode, kind, key);
  f.kind = kind;
  f.mode = mode;
  f.severity = severity;
  f.confidence = round3(confidence);
  f.title = title;
  f.summary = summary;
  f.explanation = explanation;
  f.evidence_refs = unique_refs(evidence_refs);
  f.source_refs = unique_refs(source_refs_list);
  f.connected_surface = std::move(connected_surface);
  f.architecture_reuse = std::move(architecture_reuse);
  f.repair_hint = std::move(repair_hint);
  f.action_candidates = std::move(actions);
  return f;
}

namespace {
// The id is taken by reference because it is copied twice: it also serves as the label.
DriftEvidenceRef labelled_ref(std::string kind, const std::string& id, std::string source) {
  DriftEvidenceRef r;
  r.kind = std::move(kind);
  r.id = id;
  r.label = id;
  r.source = std::move(source);
  return r;
}
}  // namespace

DriftEvidenceRef context_packet_ref(const std::string& packet_id) {
  return labelled_ref("context_packet", packet_id, "context_packet");
}

// The packet comes first, then the case. unique_refs keeps that order in make_finding, because
// "context_packet" sorts before "external_fixture".
std::vector<DriftEvidenceRef> source_refs(const std::string& case_id, const std::string& packet_id) {
  return {context_packet_ref(packet_id), labelled_ref("external_fixture", case_id, "static_fixture")};
}

// The path fills id, label and path alike, so two references to one path share a unique_refs key
// even when their sources differ, and the later source is kept.
DriftEvidenceRef path_ref(const std::string& path, const std::string& source) {
  DriftEvidenceRef r = labelled_ref("file", path, source);
  r.path = path;
  return r;
}

// Label, line_start and source are not part of the key, so references that differ only in those
// collapse into one. An unset path or symbol counts as empty text in the key.
std::vector<DriftEvidenceRef> unique_refs(const std::vector<DriftEvidenceRef>& refs) {
  std::map<std::string, DriftEvidenceRef> by_key;
  for (const auto& r : refs) {
    std::string key = r.kind + ":" + r.id + ":" + r.path.value_or("") + ":" + r.symbol.value_or("");
    // insert_or_assign gives the last reference precedence; emplace would keep the first one
    // instead.
    by_key.insert_or_assign(std::move(key), r);
  }
  std::vector<DriftEvidenceRef> out;
  out.reserve(by_key.size());
  for (auto& [key, r] : by_key) out.push_back(std::move(r));
  return out;
}

// Only the texts and targets are set here. The flags keep their defaults, which are the values
// drift_metrics requires for a guarded action.
DriftActionCandidate action(const std::string& action_kind, const std::string& label, const std::string& description,
                            const std::vector<DriftEvidenceRef>& targets) {
  DriftActionCandidate a;
  a.action_kind = action_kind;
  a.label = label;
  a.description = description;
  a.target_refs = unique_refs(targets);
  return a;
}

DriftRepairHint repair(const std::string& summary, std::vector<std::string> patterns,
                       std::vector<std::string> questions) {
  // Aggregate initialisation follows the member order of DriftRepairHint. Patterns and questions
  // have the same type, so swapping those two members would still compile but exchange their
  // contents.
  return {summary, std::move(patterns), std::move(questions)};
}

// The two booleans start true and can only turn false, so an empty list reports true for both. A
// finding of a kind not counted here still takes part in both checks.
DriftMetrics drift_metrics(const std::vector<DriftFinding>& findings) {
  DriftMetrics m;
  for (const auto& f : findings) {
    if (f.kind == "stale_reference") ++m.stale_reference_count;
    if (f.kind == "connected_surface_missing") ++m.connected_surface_missing_count;
    if (f.kind == "connected_surface_overincluded") ++m.connected_surface_overincluded_count;
    // Two kinds share this counter: one finding of each gives a count of 2.
    if (f.kind == "architecture_reuse_drift" || f.kind == "semantic_surface_drift") ++m.architecture_reuse_drift_count;
    if (f.kind == "contract_mismatch") ++m.contract_mismatch_count;
    if (f.evidence_refs.empty()) m.every_finding_has_evidence = false;
    bool guarded = f.report_only && f.advisory_only && f.auto_apply_prohibited && f.destructive_action_prohibited;
    // One unguarded action is enough to fail the finding, and one failed finding turns the metric
    // false for the whole list.
    for (const auto& a : f.action_candidates)
      if (!(a.report_only && a.advisory_only && !a.auto_apply && !a.destructive && !a.canon_mutation)) guarded = false;
    if (!guarded) m.every_finding_report_only = false;
  }
  return m;
}

// EXISTS yields one row holding 0 or 1 whether or not the table is there, so an absent table is an
// ordinary false and not an error. The type filter means a view of that name does not count.
support::Result<bool> table_exists(sql_index::Connection& db, std::string_view table) {
  QUOR_TRY(std::int64_t exists,
           db.query_int64(R"sql(SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1))sql", table));
  return exists == 1;
}

support::Result<std::set<std::string>> existing_paths(sql_index::Connection& db, const std::set<std::string>& paths) {
  std::set<std::string> out;
  // Returning before the prepare means an empty request succeeds without touching the files table.
  if (paths.empty()) return out;
  QUOR_TRY(sql_index::Statement stmt, db.prepare(R"sql(SELECT 1 FROM files WHERE path = ?1 LIMIT 1)sql"));
  for (const auto& path : paths) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset must
    // come before the bind in each round. This lets one prepared statement serve all the paths.
    QUOR_TRY_STATUS(stmt.reset());
    QUOR_TRY_STATUS(stmt.bind_text(1, path));
    QUOR_TRY(bool row, stmt.step());
    if (row) out.insert(path);
  }
  return out;
}

// A path that serves several surface kinds is returned for each of them when asked. The set sorts
// the paths and drops repeats from items that share one.
std::vector<std::string> paths_for_surface(const std::vector<EvidenceItem>& items, std::string_view kind) {
  std::set<std::string> paths;
  for (const auto& item : items) {
    auto kinds = surface_kinds_for_path(item.path, item.selection_signals);
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) paths.insert(item.path);
  }
  return {paths.begin(), paths.end()};
}

namespace {
// An absent expectation object and an absent key both give nullptr, so callers need a single check
// before using their fallback.
const json::Value* expectation_member(const json::Value& packet, std::string_view key) {
  const json::Value* expectation = packet.find("connectedSurfaceExpectation");
  return expectation != nullptr ? expectation->find(key) : nullptr;
}
}  // namespace

double min_surface_precision(const json::Value& packet) {
  const json::Value* v = expectation_member(packet, "minSurfacePrecision");
  // The is_number test must come first, as it guards the dereference of the conversion result. A
  // number is returned as given, 0 included; an absent or non-numeric value gives 0.75.
  if (v != nullptr && v->is_number()) return *v->to_f64();
  return 0.75;
}

std::set<std::string> expected_surface_kinds(const json::Value& packet, const ConnectedSurfaceCoverageSqlReport& report) {
  std::set<std::string> kinds;
  const json::Value* v = expectation_member(packet, "expectedSurfaceKinds");
  if (v != nullptr)
    for (const auto& item : v->items())
      if (item.is_string()) kinds.insert(item.as_string());
  // A list that yields no strings counts as no expectation. ["tests", 3] gives just "tests", while
  // [] or [3] falls through to the union of the policy's required and optional kinds.
  if (!kinds.empty()) return kinds;
  kinds.insert(report.policy.required_surface_kinds.begin(), report.policy.required_surface_kinds.end());
  kinds.insert(report.policy.optional_surface_kinds.begin(), report.policy.optional_surface_kinds.end());
  return kinds;
}

void collect_path_refs_inner(const json::Value& value, const std::optional<std::string>& key,
                             std::set<std::string>& out) {
  // An explicit stack instead of recursion: any nesting depth is safe. The
  // result is a set, so the visiting order does not matter.
  std::vector<std::pair<const json::Value*, const std::string*>> stack;
  // The stack holds pointers into the value and the key, so both must stay unchanged during the
  // walk. Without a key, a bare string at the top is ignored.
  stack.emplace_back(&value, key ? &*key : nullptr);
  while (!stack.empty()) {
    // The pair is copied out before pop_back destroys it; binding by reference would leave v and k
    // dangling.
    auto [v, k] = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      // Array elements inherit the key of the array, so in {"sourceRefs": ["src/a.ts", "note"]}
      // both strings are judged under "sourceRefs" and only "src/a.ts" is added.
      for (const auto& item : v->items()) stack.emplace_back(&item, k);
    } else if (v->is_object()) {
      // A string directly under one of these two names is taken whatever it looks like, so
      // {"path": "Makefile"} adds "Makefile" although it has no slash and no listed extension.
      for (std::string_view name : {"path", "filePath"}) {
        const json::Value* p = v->find(name);
        if (p != nullptr && p->is_string()) out.insert(p->as_string());
      }
      // Each member's own name replaces the inherited key. Strings already taken above are visited
      // again, which the set makes harmless.
      for (const auto& m : v->members()) stack.emplace_back(&m.second, &m.first);
    } else if (v->is_string() && k != nullptr) {
      // The key is lowered so that "filePath" and "suggestedPathPatterns" both contain "path"; the
      // names compared with it must therefore be written in lower case.
      std::string lower = support::ascii_lower(*k);
      bool candidate = lower.find("path") != std::string::npos || lower == "sourcerefs" || lower == "receiptrefs" ||
                       lower == "evidencerefs";
      if (!candidate) continue;
      const std::string& s = v->as_string();
      // A slash anywhere is enough; otherwise the string needs a listed ending, matched with case.
      // "README.md" is added, "README" is not.
      bool add = s.find('/') != std::string::npos;
      for (std::string_view ext : {".ts", ".tsx", ".rs", ".md", ".json"})
        if (s.ends_with(ext)) add = true;
      if (add) out.insert(s);
    }
  }
}

// symbol stays unset, so unique_refs tells these references apart by stable key and path.
DriftEvidenceRef reuse_ref(std::string path, std::string stable_key, std::string display_name,
                           std::optional<std::int64_t> start_line) {
  DriftEvidenceRef r;
  r.kind = "symbol";
  r.id = std::move(stable_key);
  r.label = std::move(display_name);
  r.path = std::move(path);
  // A negative line becomes 0, so -3 is stored as 0. A missing line stays unset and is left out of
  // the JSON.
  if (start_line) r.line_start = *start_line < 0 ? 0 : *start_line;
  r.source = "parser_fact";
  return r;
}

// References without a path are skipped. The first two names are matched at the end of the path,
// so "src/ui/index.ts" qualifies and "src/ui/index.tsx" does not, while "package.json" may stand
// anywhere in it.
std::vector<DriftEvidenceRef> package_surface_refs(const std::vector<DriftEvidenceRef>& refs) {
  std::vector<DriftEvidenceRef> out;
  for (const auto& r : refs)
    if (r.path && (r.path->ends_with("index.ts") || r.path->ends_with("mod.rs") ||
                   r.path->find("package.json") != std::string::npos))
      out.push_back(r);
  return out;
}

}  // namespace drift_facts_support

}  // namespace change_planning
