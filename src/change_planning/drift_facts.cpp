// Drift facts: one connected-surface analysis, one read-only pass over the
// packet's path references, the surface checks gated by the drift mode and
// the stored reuse candidates, as advisory findings ordered by id.
#include "change_planning/drift_facts.h"

#include <algorithm>

#include "change_planning/connected_surface.h"
#include "change_planning/connected_surface_path.h"
#include "change_planning/planning_text.h"
#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "support/record.h"

namespace change_planning {

namespace json = support::json;
using namespace drift_facts_support;

namespace drift_facts {

namespace {

// The result points into the packet itself, so it lives only as long as the packet does. Null
// means the key was not found, and callers must test for it.
const json::Value* packet_member(const json::Value& packet, std::string_view key) {
  return packet.find(key);
}

// A missing key and a value of another type give the same empty result, so a caller's value_or
// fallback covers both. For example, a numeric "mode" is treated as if no mode had been given.
std::optional<std::string> packet_string(const json::Value& packet, std::string_view key) {
  const json::Value* v = packet_member(packet, key);
  if (v != nullptr && v->is_string()) return v->as_string();
  return std::nullopt;
}

// Looks up the key in two steps and gives null when either the expectation object or the key
// inside it is missing. Callers still have to check the value's type, since nothing is converted
// here.
const json::Value* expectation(const json::Value& packet, std::string_view key) {
  const json::Value* e = packet.find("connectedSurfaceExpectation");
  return e != nullptr ? e->find(key) : nullptr;
}

// Decides which modes run the surface checks. "semantic_surface" is on this list and also triggers
// the reuse check in drift_facts_sql, while "architecture_reuse" is left out and gets the reuse
// check without the surface ones. A mode known to neither test still gets the stale reference
// check.
bool gated_mode(const std::string& mode) {
  return mode == "packet_to_plan" || mode == "packet_to_patch" || mode == "code_docs_context" ||
         mode == "provider_context" || mode == "semantic_surface";
}

// reuse_rows reads these columns by position, 0 to 8, so a column added or moved here must be
// matched there. The final sort on candidate_id settles ties in score and confidence, which keeps
// the choice of rows under the LIMIT repeatable.
const char* kReuseSelect = R"sql(SELECT candidate_id, reuse_subtype, family_id, shared_shape_name, group_token,
                    repeated_behavior_count, confidence, severity, missing_shared_home
             FROM reuse_opportunity_candidates
             WHERE candidate_kind = 'abstraction_reuse_opportunity'
               AND repeated_behavior_count >= 2
             ORDER BY review_priority_score DESC, confidence DESC, candidate_id ASC
             LIMIT ?1)sql";

// Reads the top candidates together with their refs. The first failing bind, step or ref lookup
// ends the call with its error and drops the rows collected so far; readable_reuse_rows then turns
// that error into a warning.
support::Result<std::vector<ReuseDriftRow>> reuse_rows(sql_index::Connection& db, std::uint64_t limit) {
  // The caller's limit is forced into 1 to 50: 0 becomes 1 and 4000 becomes 50. Clamping before
  // the cast also ensures that the value fits the signed type the statement binds.
  std::int64_t bound = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, 50));
  QUOR_TRY(sql_index::Statement stmt, db.prepare(kReuseSelect));
  QUOR_TRY_STATUS(stmt.bind_int64(1, bound));
  std::vector<ReuseDriftRow> rows;
  while (true) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    ReuseDriftRow row;
    row.candidate_id = stmt.column_text(0);
    // Runs a second statement on the same connection while the outer one is still being stepped,
    // which SQLite permits. It costs one extra query per candidate, so the clamp above also caps
    // these at 50. The candidate id must be read first because it is the lookup key.
    QUOR_TRY(row.refs, reuse_refs(db, row.candidate_id));
    row.reuse_subtype = stmt.column_text(1);
    row.family_id = stmt.column_text(2);
    row.shared_shape_name = stmt.column_text(3);
    row.group_token = stmt.column_text(4);
    std::int64_t count = stmt.column_int64(5);
    // A negative count becomes 0, because a direct cast to the unsigned type would turn -1 into an
    // enormous number.
    row.repeated_behavior_count = count < 0 ? 0 : static_cast<std::uint64_t>(count);
    row.confidence = stmt.column_double(6);
    row.severity = stmt.column_text(7);
    // Only a stored 1 counts as true. NULL is tested explicitly and, like any other number, gives
    // false.
    row.missing_shared_home = !stmt.column_is_null(8) && stmt.column_int64(8) == 1;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Why the stored reuse rows may not describe the summary's epoch, if they
// may not.
std::optional<std::string> reuse_staleness(sql_index::Connection& db, const std::string& source_epoch_hash) {
  // The marker is the epoch the candidates were stored for. When it can't be read no reason is
  // returned, so the caller adds no staleness warning.
  auto marker = db.query_optional_text(R"sql(SELECT value FROM artifact_metadata WHERE key = ?1)sql", "reuseCandidatesEpoch");
  if (!marker.ok()) return std::nullopt;
  // The order of these tests matters. The missing row must be ruled out before the value is
  // dereferenced, and an empty marker must be caught before the comparison, or it would be
  // reported as "epoch_mismatch" instead of "deferred".
  if (!*marker) return "missing";
  if ((*marker)->empty()) return "deferred";
  if (**marker != source_epoch_hash) return "epoch_mismatch";
  return std::nullopt;
}

// Keeps the first occurrence in its place and ignores later equal texts. The search is linear,
// which suits the short warning lists it is used for.
void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

}  // namespace

support::Result<std::vector<DriftEvidenceRef>> reuse_refs(sql_index::Connection& db, const std::string& candidate_id) {
  QUOR_TRY(sql_index::Statement stmt,
           db.prepare(R"sql(SELECT f.path, n.stable_key, n.display_name, n.start_line
         FROM reuse_opportunity_candidate_refs r
         JOIN files f ON f.file_id = r.file_id
         JOIN nodes n ON n.node_id = r.node_id
         WHERE r.candidate_id = ?1
         ORDER BY f.path ASC, COALESCE(n.start_line, 0) ASC, n.display_name ASC)sql"));
  QUOR_TRY_STATUS(stmt.bind_text(1, candidate_id));
  std::vector<DriftEvidenceRef> refs;
  while (true) {
    QUOR_TRY(bool more, stmt.step());
    if (!more) break;
    refs.push_back(reuse_ref(stmt.column_text(0), stmt.column_text(1), stmt.column_text(2),
                             stmt.column_optional_int64(3)));
  }
  return refs;
}

// These flags are constants and are not measured during a run. Anyone who adds a write, a network
// call or a source file read to this path has to revisit the list, since the report would go on
// stating true.
json::Value drift_no_live_invariants() {
  json::Value v = json::Value::object();
  for (std::string_view key : {"allSatisfied", "artifactReadsOnly", "noConvexWrites", "noLiveGraphScans",
                               "noLiveSourceScans", "noMemgraph", "noNetwork", "noProductionWrites",
                               "noProviderCalls", "noRepoPromptLiveCalls", "noSourceFileReads"})
    v.set(std::string(key), true);
  return v;
}

namespace {

// What every finding of one call names, and the analysis it reads.
struct DriftCase {
  // All four members are references, so the case owns nothing and must not outlive what it was
  // built from. In drift_facts_sql the id and mode refer to strings inside the report, which
  // therefore must stay in place and unchanged while the checks run.
  const std::string& case_id;
  const std::string& mode;
  const json::Value& packet;
  const ConnectedSurfaceCoverageSqlReport& cs;
};

// Packet paths neither indexed nor explicitly changed.
void add_stale_references(std::vector<DriftFinding>& findings, const DriftCase& c, const DriftFactsSqlInput& input,
                          const std::set<std::string>& packet_paths, const std::set<std::string>& indexed) {
  const std::string& case_id = c.case_id;
  const std::string& mode = c.mode;
  const ConnectedSurfaceCoverageSqlReport& cs = c.cs;
  // Gathers the three ways an input can name a changed path. A path listed here may be a new file
  // that is not indexed yet, so it must not count as stale. The comparison is by exact string.
  std::set<std::string> explicit_paths(input.changed_paths.begin(), input.changed_paths.end());
  if (input.path) explicit_paths.insert(*input.path);
  if (input.changed_path) explicit_paths.insert(*input.changed_path);
  std::vector<DriftEvidenceRef> stale;
  for (const auto& p : packet_paths)
    if (!indexed.contains(p) && !explicit_paths.contains(p)) stale.push_back(path_ref(p, "context_packet"));
  // Duplicates are removed before the count and the key are built, so both describe the same list
  // that is attached as evidence.
  stale = unique_refs(stale);
  if (!stale.empty()) {
    // All stale paths share one finding, and its key joins their ref ids with "|". The paths come
    // from a sorted set, so their order in the packet does not affect the key.
    std::vector<std::string> ids;
    for (const auto& r : stale) ids.push_back(r.id);
    findings.push_back(make_finding(
        case_id, mode, "stale_reference", "high", 0.88, "stale:" + join(ids, "|"),
        "Static drift input contains paths outside the SQL index",
        std::to_string(stale.size()) + " path ref(s) were not present in indexed files.",
        "Vrel drift facts validate path-bearing refs against the SQL code index and keep explicit changed paths "
        "eligible for new-file edits.",
        stale, source_refs(case_id, cs.packet_id), std::nullopt, std::nullopt,
        repair("Replace stale paths with indexed refs or mark intentional new paths as changed paths.", {},
               {"Was the path renamed?", "Should this path be indexed before planning?"}),
        {action("update_context_packet", "Replace stale references",
                "Swap stale path refs for SQL-indexed paths or explicit changed paths.", stale)}));
  }
}

void add_contract_mismatch(std::vector<DriftFinding>& findings, const DriftCase& c,
                           const DriftEvidenceRef& packet_ref, const std::vector<DriftEvidenceRef>& sources) {
  const std::string& case_id = c.case_id;
  const std::string& mode = c.mode;
  const json::Value& packet = c.packet;
  const ConnectedSurfaceCoverageSqlReport& cs = c.cs;
  // Without a string expectation there is nothing to compare, so a packet that states no expected
  // shape gets no finding here.
  const json::Value* expected_shape = expectation(packet, "expectedChangeShape");
  if (expected_shape != nullptr && expected_shape->is_string() &&
      expected_shape->as_string() != cs.change_shape.change_shape) {
    const std::string& expected = expected_shape->as_string();
    const std::string& classified = cs.change_shape.change_shape;
    // The confidence follows that of the classification: 0.85 when it was "high", otherwise 0.7.
    // The key names both sides, so expecting "a" and finding "b" gives "change-shape:a:b", and the
    // reverse case has a different key.
    findings.push_back(make_finding(
        case_id, mode, "contract_mismatch", "medium", cs.change_shape.confidence == "high" ? 0.85 : 0.7,
        "change-shape:" + expected + ":" + classified, "Connected surface change-shape mismatch",
        "Expected " + expected + " context, but SQL evidence classified it as " + classified + ".",
        "The indexed surface evidence points at a different connected-surface policy than the caller expected.",
        {packet_ref}, sources, std::nullopt, std::nullopt,
        repair("Review objective, selected paths, and selection signals so they align with the intended drift mode.",
               cs.policy.required_surface_kinds,
               {"Is the objective precise enough?", "Are required surfaces tagged with explicit signals?"}),
        {action("update_context_packet", "Update context packet",
                "Align packet objective and SQL surface evidence with the expected change shape.", {packet_ref})}));
  }
}

// One finding per failed required surface; returns their kinds.
std::set<std::string> add_required_surfaces_missing(std::vector<DriftFinding>& findings, const DriftCase& c,
                                                    const DriftEvidenceRef& packet_ref,
                                                    const std::vector<DriftEvidenceRef>& sources) {
  // The returned kinds go to add_expected_surfaces_missing, which skips them. Without that, a kind
  // that is both required and expected would be reported twice, once as high and once as medium.
  const std::string& case_id = c.case_id;
  const std::string& mode = c.mode;
  std::set<std::string> failed_required;
  for (const auto& r : c.cs.surface_results) {
    if (r.level != "required" || r.passed) continue;
    failed_required.insert(r.surface_kind);
    const std::string& k = r.surface_kind;
    // The repair hint serves as summary, repair text and action text alike, so a fixed sentence
    // stands in when the policy result has none. Missing path patterns simply become an empty
    // list.
    std::string summary_text = r.repair_hint.value_or("Add focused surface evidence.");
    std::vector<std::string> patterns = r.suggested_path_patterns.value_or(std::vector<std::string>{});
    DriftConnectedSurfaceFinding part;
    part.missing_surface_kinds = {k};
    part.matched_paths = r.matched_paths;
    part.suggested_path_patterns = patterns;
    findings.push_back(make_finding(case_id, mode, "connected_surface_missing", "high", 0.9, "missing:" + k,
                                    "Missing connected surface: " + k, summary_text, r.rationale, {packet_ref},
                                    sources, part, std::nullopt,
                                    repair(summary_text, patterns, {"Which indexed path proves " + k + "?"}),
                                    {action("add_missing_surface", "Add " + k, summary_text, {packet_ref})}));
  }
  return failed_required;
}

// Expected kinds neither observed nor already reported as failed required.
void add_expected_surfaces_missing(std::vector<DriftFinding>& findings, const DriftCase& c,
                                   const DriftEvidenceRef& packet_ref, const std::vector<DriftEvidenceRef>& sources,
                                   const std::set<std::string>& observed, const std::set<std::string>& expected,
                                   const std::set<std::string>& failed_required) {
  const std::string& case_id = c.case_id;
  const std::string& mode = c.mode;
  for (const auto& k : expected) {
    // With expected kinds a, b and c, where a was observed and b already failed as required, only
    // c gets a finding here.
    if (observed.contains(k) || failed_required.contains(k)) continue;
    DriftConnectedSurfaceFinding part;
    part.missing_surface_kinds = {k};
    // Ranked medium at 0.8, below the high 0.9 of a failed required surface, because the kind is
    // asked for by the expectation and is not a failed policy requirement.
    findings.push_back(make_finding(
        case_id, mode, "connected_surface_missing", "medium", 0.8, "expected-missing:" + k,
        "Expected connected surface absent: " + k,
        "Expectation includes " + k + ", but no indexed evidence matched it.",
        "The expectation requested this surface kind even though it is not a failed required policy surface.",
        {packet_ref}, sources, part, std::nullopt,
        repair("Add evidence for expected surface " + k + ", or remove it from the expectation.", {k},
               {"Does " + k + " need representation for this drift case?"}),
        {action("add_missing_surface", "Add " + k, "Add indexed context for expected surface " + k + ".",
                {packet_ref})}));
  }
}

// Observed kinds outside the expected ones, when more than the packet allows.
void add_over_included_surfaces(std::vector<DriftFinding>& findings, const DriftCase& c,
                                const DriftEvidenceRef& packet_ref, const std::vector<DriftEvidenceRef>& sources,
                                const std::set<std::string>& observed, const std::set<std::string>& expected) {
  const std::string& case_id = c.case_id;
  const std::string& mode = c.mode;
  const json::Value& packet = c.packet;
  const ConnectedSurfaceCoverageSqlReport& cs = c.cs;
  std::vector<std::string> over;
  for (const auto& k : observed)
    if (!expected.contains(k)) over.push_back(k);
  // The allowance is 0 unless the packet gives an integer that fits an unsigned value. A missing,
  // non-integer or negative setting therefore leaves the strictest rule, where a single extra kind
  // is enough for a finding.
  std::uint64_t max_over = 0;
  if (const json::Value* m = expectation(packet, "maxOverIncludedSurfaceCount"); m != nullptr && m->is_integer())
    if (auto n = m->to_u64()) max_over = *n;
  // The allowance works as a switch and is not subtracted. With a maximum of 1, one extra kind
  // gives no finding, but three extra kinds give three findings, because nothing says which of
  // them would be the permitted one.
  if (over.size() > max_over) {
    for (const auto& k : over) {
      std::vector<std::string> paths = paths_for_surface(cs.evidence, k);
      // The packet ref comes first, followed by one ref for each path that brought this surface
      // kind in, so a reader can see what to trim.
      std::vector<DriftEvidenceRef> refs = {packet_ref};
      for (const auto& p : paths) refs.push_back(path_ref(p, "context_packet"));
      DriftConnectedSurfaceFinding part;
      part.over_included_surface_kinds = {k};
      part.matched_paths = paths;
      findings.push_back(make_finding(
          case_id, mode, "connected_surface_overincluded", "medium", 0.82, "overincluded:" + k,
          "Over-included connected surface: " + k,
          "Packet includes " + k + " evidence outside the expected surface set.",
          "The observed SQL evidence matches a surface kind outside the selected connected-surface policy or "
          "expectation.",
          refs, sources, part, std::nullopt,
          repair("Trim or justify the " + k + " context before using this packet as authoritative planning context.",
                 {}, {"Does " + k + " directly affect the objective?"}),
          {action("trim_overincluded_surface", "Trim " + k, "Remove or justify over-broad " + k + " context.",
                  refs)}));
    }
  }
}

// Surface precision below the packet's threshold.
void add_overbreadth(std::vector<DriftFinding>& findings, const DriftCase& c, const DriftEvidenceRef& packet_ref,
                     const std::vector<DriftEvidenceRef>& sources) {
  const std::string& case_id = c.case_id;
  const std::string& mode = c.mode;
  const json::Value& packet = c.packet;
  const ConnectedSurfaceCoverageSqlReport& cs = c.cs;
  // The check is skipped when the analysis has no precision value, which is not the same as a
  // precision of 0. The comparison is strict, so a precision of 0.5 against a threshold of 0.5
  // passes.
  if (cs.metrics.surface_precision && *cs.metrics.surface_precision < min_surface_precision(packet)) {
    // The measured precision is part of the key, so the key changes when the value does. The
    // "Some(...)" wrapper is literal key text, and editing it would change every key of this kind.
    findings.push_back(make_finding(
        case_id, mode, "context_overbreadth", "medium", 0.78,
        "precision:Some(" + json::format_double(*cs.metrics.surface_precision) + ")",
        "Context packet is broader than the connected-surface policy",
        "Surface precision is below the requested threshold.",
        "Low-relevance surface evidence can obscure the surfaces needed for safe planning or patching.",
        {packet_ref}, sources, std::nullopt, std::nullopt,
        repair("Prefer targeted slices and explicit selection signals over broad packet inclusion.",
               cs.policy.required_surface_kinds, {"Which included paths do not support the intended change?"}),
        {action("update_context_packet", "Tighten context packet",
                "Reduce low-value evidence and keep required connected surfaces explicit.", {packet_ref})}));
  }
}

// The surface checks of the gated modes.
void add_surface_findings(std::vector<DriftFinding>& findings, const DriftCase& c) {
  // The packet ref and the source refs are built once and shared by all the checks below, so their
  // findings point at the same evidence.
  DriftEvidenceRef packet_ref = context_packet_ref(c.cs.packet_id);
  std::vector<DriftEvidenceRef> sources = source_refs(c.case_id, c.cs.packet_id);
  add_contract_mismatch(findings, c, packet_ref, sources);
  // Must run before the expected-surface check, which needs the failed kinds to avoid reporting
  // them again.
  std::set<std::string> failed_required = add_required_surfaces_missing(findings, c, packet_ref, sources);
  // Observed kinds are recomputed from the path and selection signals of every evidence item. The
  // set merges kinds that several files share and fixes the order in which the over-included
  // findings are made.
  std::set<std::string> observed;
  for (const auto& item : c.cs.evidence)
    for (auto& k : surface_kinds_for_path(item.path, item.selection_signals)) observed.insert(std::move(k));
  std::set<std::string> expected = expected_surface_kinds(c.packet, c.cs);
  add_expected_surfaces_missing(findings, c, packet_ref, sources, observed, expected, failed_required);
  add_over_included_surfaces(findings, c, packet_ref, sources, observed, expected);
  add_overbreadth(findings, c, packet_ref, sources);
}

// The stored reuse candidates, with a warning where they are stale or
// unreadable; none when the table is missing or unreadable.
std::vector<ReuseDriftRow> readable_reuse_rows(std::vector<std::string>& warnings, sql_index::Connection& db,
                                               const std::string& source_epoch_hash, std::uint64_t limit) {
  // An absent table is a normal state and yields no rows and no warning, whereas a failure to look
  // it up is worth one. Neither stops the report, because the reuse candidates only add to it.
  auto exists = table_exists(db, "reuse_opportunity_candidates");
  if (!exists.ok()) {
    push_unique(warnings, "drift_facts:reuse_candidates_unavailable:" + exists.error().message);
    return {};
  }
  if (!*exists) return {};
  // Staleness is only a warning. The rows are still read and turned into findings, so the reader
  // has to weigh them against it.
  if (auto stale_reason = reuse_staleness(db, source_epoch_hash))
    push_unique(warnings, "drift_facts:reuse_candidates_stale:" + *stale_reason);
  // An error partway through the rows gives an empty list plus a warning, so the findings never
  // rest on a partly read candidate set.
  auto rows = reuse_rows(db, limit);
  if (!rows.ok()) {
    push_unique(warnings, "drift_facts:reuse_candidates_unavailable:" + rows.error().message);
    return {};
  }
  return std::move(rows).value();
}

// The reuse part of a candidate's finding: its pattern, its refs and the
// surface kinds their paths name.
DriftArchitectureReuseFinding reuse_part(const ReuseDriftRow& row) {
  // The refs are copied here as stored, while reuse_finding removes duplicates for the finding's
  // own evidence. The count is also the stored one and need not equal the number of refs, since
  // reuse_refs drops those whose file or node is gone.
  DriftArchitectureReuseFinding part;
  part.pattern_id = row.candidate_id;
  part.duplicate_signature = row.shared_shape_name;
  part.duplicate_count = row.repeated_behavior_count;
  part.duplicate_refs = row.refs;
  part.expected_shared_refs = package_surface_refs(row.refs);
  // The set removes repeated kinds and sorts them before they are copied into the list. Refs
  // without a path are passed over, and no selection signals are given, so the kinds rest on the
  // paths alone.
  std::set<std::string> kinds;
  for (const auto& r : row.refs)
    if (r.path)
      for (auto& k : surface_kinds_for_path(*r.path, {})) kinds.insert(std::move(k));
  part.connected_surface_kinds.assign(kinds.begin(), kinds.end());
  return part;
}

DriftFinding reuse_finding(const DriftCase& c, const std::string& kind, const ReuseDriftRow& row) {
  std::vector<DriftEvidenceRef> deduped = unique_refs(row.refs);
  // Three or more repeats force "high" severity, while a count of 2 keeps the severity stored with
  // the candidate. The key is made of family and group token, so family "f" and token "g" give
  // "architecture:f:g". The source is named "sql-index" in place of a packet id because this
  // evidence comes from the index and not from the packet.
  return make_finding(
      c.case_id, c.mode, kind, row.repeated_behavior_count >= 3 ? "high" : row.severity, row.confidence,
      "architecture:" + row.family_id + ":" + row.group_token,
      "Repeated implementation should be evaluated as shared architecture drift",
      std::to_string(row.repeated_behavior_count) + " local refs share the " + row.reuse_subtype + " " +
          row.shared_shape_name + " shape.",
      row.missing_shared_home
          ? "Vrel reuse candidates found repeated behavior without a clear shared home."
          : "Vrel reuse candidates found repeated behavior that needs shared-abstraction review.",
      deduped, source_refs(c.case_id, "sql-index"), std::nullopt, reuse_part(row),
      repair("Review whether the repeated behavior belongs in a shared component, hook, token, contract, or "
             "documented package export.",
             {"packages/**/*.ts", "packages/**/*.tsx", "**/index.ts"},
             {"Which abstraction owns this behavior?", "Which platforms need an explicit counterpart?",
              "What package export should carry the contract?"}),
      {action("review_shared_abstraction", "Review shared abstraction",
              "Open a human review for extracting or documenting a shared architecture surface; do not "
              "auto-edit.",
              deduped)});
}

// The stored reuse candidates as drift findings, with a warning where they
// are stale or unreadable.
void add_reuse_findings(std::vector<DriftFinding>& findings, std::vector<std::string>& warnings,
                        sql_index::Connection& db, const std::string& source_epoch_hash, const DriftCase& c,
                        std::uint64_t limit) {
  std::vector<ReuseDriftRow> rows = readable_reuse_rows(warnings, db, source_epoch_hash, limit);
  // The rows are the same in both modes that reach this point; only the kind differs. The caller's
  // mode test means that the second name stands for "architecture_reuse".
  std::string kind = c.mode == "semantic_surface" ? "semantic_surface_drift" : "architecture_reuse_drift";
  for (const auto& row : rows) findings.push_back(reuse_finding(c, kind, row));
}

}  // namespace

// Runs the connected-surface analysis first, then lets each check append to one list of findings,
// and finally sorts and counts that list. A failure in the analysis, the summary, the index or the
// path lookup ends the call with an error, while trouble with the reuse candidates ends up in the
// warnings.
support::Result<DriftFactsSqlReport> drift_facts_sql(const std::filesystem::path& artifact_root,
                                                     DriftFactsSqlInput input) {
  // The input is passed without std::move because its evidence, changed paths and limit are read
  // again below.
  QUOR_TRY(ConnectedSurfaceCoverageSqlReport cs, connected_surface_coverage_sql(artifact_root, input));
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  QUOR_TRY(sql_index::Connection db, query::open_read_only_index(artifact_root));

  const json::Value& packet = input.evidence;
  std::set<std::string> packet_paths;
  collect_path_refs_inner(packet, std::nullopt, packet_paths);
  // Only the paths named by the packet are looked up, so the result is the indexed part of
  // packet_paths and not a list of the whole index.
  QUOR_TRY(std::set<std::string> indexed, existing_paths(db, packet_paths));

  DriftFactsSqlReport report;
  // The packet's own id wins over the one from the analysis. A packet without a usable mode falls
  // back to "semantic_surface", the one mode that runs both the surface checks and the reuse
  // check.
  report.case_id = packet_string(packet, "caseId").value_or(cs.case_id);
  report.mode = packet_string(packet, "mode").value_or("semantic_surface");
  // The analysis warnings go in before the reuse check adds its own, so push_unique also compares
  // new warnings with these.
  report.warnings = cs.warnings;
  const std::string& case_id = report.case_id;
  const std::string& mode = report.mode;
  std::vector<DriftFinding> findings;

  const DriftCase drift_case{case_id, mode, packet, cs};
  // This check runs in every mode, because a path missing from the index matters whatever the
  // packet is for.
  add_stale_references(findings, drift_case, input, packet_paths, indexed);
  if (gated_mode(mode)) add_surface_findings(findings, drift_case);
  if (mode == "semantic_surface" || mode == "architecture_reuse")
    add_reuse_findings(findings, report.warnings, db, summary.source_epoch_hash, drift_case, input.limit);

  // Sorting by id makes the output order independent of the order in which the checks ran. The
  // sort is stable, so findings with equal ids keep the order in which they were added.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const DriftFinding& a, const DriftFinding& b) { return a.finding_id < b.finding_id; });
  // The metrics and the count have to be taken before the list is moved into the report, since the
  // local list must not be relied on afterwards.
  report.metrics = drift_metrics(findings);
  report.finding_count = findings.size();
  report.findings = std::move(findings);
  report.connected_surface.report_kind = cs.report_kind;
  report.connected_surface.change_shape = cs.change_shape.change_shape;
  // The expected shape is left unset when the packet has none or holds something other than a
  // string, the same condition under which add_contract_mismatch stays silent.
  if (const json::Value* e = expectation(packet, "expectedChangeShape"); e != nullptr && e->is_string())
    report.connected_surface.expected_change_shape = e->as_string();
  report.connected_surface.required_coverage = cs.metrics.required_coverage;
  report.connected_surface.missing_critical_count = cs.metrics.missing_critical_count;
  report.connected_surface.over_included_surface_count = cs.metrics.over_included_surface_count;
  report.connected_surface.surface_precision = cs.metrics.surface_precision;
  // Freshness is worked out anew from this connection and summary, whereas the artifact hashes are
  // taken over from the connected-surface analysis.
  report.basis.freshness = sql_index::artifacts::freshness_of_rows(db, summary);
  report.basis.artifact_hashes = cs.basis.artifact_hashes;
  return report;
}

}  // namespace drift_facts

using support::json::field;

// The two members marked if_set are the ones that can lack a value: the expected shape when the
// packet names none, and the precision when the analysis has none.
constexpr auto drift_connected_surface_summary_fields = support::json::fields(
    field("reportKind", &DriftConnectedSurfaceSummary::report_kind),
    field("changeShape", &DriftConnectedSurfaceSummary::change_shape),
    field("expectedChangeShape", &DriftConnectedSurfaceSummary::expected_change_shape).if_set(),
    field("requiredCoverage", &DriftConnectedSurfaceSummary::required_coverage),
    field("missingCriticalCount", &DriftConnectedSurfaceSummary::missing_critical_count),
    field("overIncludedSurfaceCount", &DriftConnectedSurfaceSummary::over_included_surface_count),
    field("surfacePrecision", &DriftConnectedSurfaceSummary::surface_precision).if_set());
json::Value to_json(const DriftConnectedSurfaceSummary& s) {
  return support::json::write_record(s, drift_connected_surface_summary_fields);
}

// The argument is ignored, so every value of this type gives the same constant object. It exists
// so that the report's field table can write the member like any other.
json::Value to_json(const DriftNoLiveInvariants&) { return drift_facts::drift_no_live_invariants(); }

// The basis has no key of its own here, unlike its neighbours. Its members come from the shared
// table in sql_index, so a change to that table also changes this report's JSON.
constexpr auto drift_facts_sql_report_fields = support::json::fields(
    field("op", &DriftFactsSqlReport::op),
    field("reportKind", &DriftFactsSqlReport::report_kind),
    field("version", &DriftFactsSqlReport::version),
    field("caseId", &DriftFactsSqlReport::case_id),
    field("mode", &DriftFactsSqlReport::mode),
    field("findingCount", &DriftFactsSqlReport::finding_count),
    field("findings", &DriftFactsSqlReport::findings),
    field("connectedSurface", &DriftFactsSqlReport::connected_surface),
    field("metrics", &DriftFactsSqlReport::metrics),
    field("noLiveInvariants", &DriftFactsSqlReport::no_live_invariants),
    support::json::inlined(&DriftFactsSqlReport::basis, sql_index::report_basis_fields()),
    field("warnings", &DriftFactsSqlReport::warnings));
json::Value to_json(const DriftFactsSqlReport& r) {
  return support::json::write_record(r, drift_facts_sql_report_fields);
}

}  // namespace change_planning
