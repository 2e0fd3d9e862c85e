// The runtime ranker. Five steps: count a named feature vector (its values
// never enter the score), test the surface rules of the candidate's path and
// export, append the safety module's rules, add the amounts to the base
// score one at a time, and report a connected-window bonus that the queries
// apply when they re-rank their top window. Plain substring, prefix and
// equality tests on ASCII-lowercased texts; no pattern language.
#include "maintenance_candidates/connection_ranker.h"

#include <algorithm>
#include <initializer_list>

#include "maintenance_candidates/connection_ranker_safety.h"
#include "support/text.h"

namespace maintenance_candidates::connection_ranker {

namespace json = support::json;
using json::Value;

namespace {

// Goes out twice in the ranker's JSON, as rankerId and as rankerVersion, so changing this text
// changes both fields.
constexpr const char* kRankerId = "cleanup_connection_deterministic_static_heuristic_v1";
// Not added to the score in this code: it is written out as connectedEvidenceBoost and, for a
// connected candidate, as connectedWindowAdjustment, and sort_and_rerank_top_window adds the
// latter while re-ranking.
constexpr double kConnectedEvidenceBoost = 2.0;
// Reported in the JSON and not used to cut anything here. The sort itself uses kRerankWindow in
// candidate_query.h, and nothing ties the two constants together, so change both or the report
// misstates the window.
constexpr std::uint64_t kRerankUntilExclusive = 64;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), text) != options.end();
}

// The needles of the connection features and of the window bonus.
constexpr std::string_view kConnectionNeedles[] = {"depends", "test",       "doc",      "graph",
                                                   "import",  "call",       "connection", "connected"};

// Counts the non-empty segments, so doubled, leading and trailing slashes add nothing:
// "src/a//b.ts" gives 3 and an empty path gives 0. The loop runs while start <= size, which lets a
// path ending in "/" finish with an empty last segment; each pass moves start past the slash it
// found, so it ends.
std::size_t path_depth(std::string_view path) {
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) ++depth;
    start = end + 1;
  }
  return depth;
}

// A member of another type counts as missing, so callers need a single check before they compare
// text. The result is a copy and does not depend on the object's lifetime.
std::optional<std::string> string_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Constant for each candidate: no argument enters it, so these are declarations to the report's
// reader and do not influence the score.
Value context_builder_bridge() {
  Value v = Value::object();
  v.set("adapterSemantics", "rerank_existing_candidates_only");
  v.set("advisoryOnly", true);
  v.set("compatibleAdapter", "advisory_slice_hint_rerank");
  v.set("graphSlicePriorityDefault", true);
  v.set("mlSelectsArbitraryFilesAtRuntime", false);
  v.set("productionDefault", "graph_slice_priority");
  v.set("sliceHintUse",
        "callers may convert ranked candidate paths into advisory slice hints; source reads remain authoritative");
  return v;
}

// preserveTop 0 matches the re-rank, which sorts the window from its very first entry: even the
// top candidate can be overtaken by one that gains the boost.
Value list_rerank_window() {
  Value v = Value::object();
  v.set("connectedEvidenceBoost", kConnectedEvidenceBoost);
  v.set("preserveTop", 0);
  v.set("rerankUntilExclusive", kRerankUntilExclusive);
  return v;
}

}  // namespace

// The result is a view into the argument, so the lowered string must outlive it. A path ending in
// "/" gives an empty name, and a path without a slash is its own name.
std::string_view path_file_name(std::string_view lowered_path) {
  const std::size_t slash = lowered_path.rfind('/');
  return slash == std::string_view::npos ? lowered_path : lowered_path.substr(slash + 1);
}

// Takes what follows the last dot of the whole path, not of the file name. Without a dot the whole
// path comes back, so a path that is just "go" passes for the extension "go"; "a.d/file" gives
// "d/file", which equals no listed extension.
std::string_view path_extension(std::string_view lowered_path) {
  const std::size_t dot = lowered_path.rfind('.');
  return dot == std::string_view::npos ? lowered_path : lowered_path.substr(dot + 1);
}

// Searches strings at any depth of nested arrays and objects. Object keys are not looked at, so
// {"depends": 1} does not match "depends"; numbers, booleans and null give false. The texts are
// lowered here but the needle is not, so one with a capital would find nothing.
bool value_string_contains(const Value& value, std::string_view lowercase_needle) {
  switch (value.type()) {
    case Value::Type::string: return contains(support::ascii_lower(value.as_string()), lowercase_needle);
    case Value::Type::array:
      return std::any_of(value.items().begin(), value.items().end(),
                         [&](const Value& item) { return value_string_contains(item, lowercase_needle); });
    case Value::Type::object:
      return std::any_of(value.members().begin(), value.members().end(),
                         [&](const Value::Member& m) { return value_string_contains(m.second, lowercase_needle); });
    default: return false;
  }
}

// Looks in three places in turn: the candidate's own reason codes, evidence.reasonCodes and
// evidence.pathRole.reasonCodes. Other evidence fields are ignored, so a file name or snippet
// stored there cannot make a candidate look connected.
bool reason_or_evidence_contains(const Value& reason_codes, const Value& evidence, std::string_view needle) {
  const std::string lowered = support::ascii_lower(needle);
  if (value_string_contains(reason_codes, lowered)) return true;
  if (const Value* codes = evidence.find("reasonCodes"); codes && value_string_contains(*codes, lowered)) return true;
  const Value* role = evidence.find("pathRole");
  const Value* role_codes = role ? role->find("reasonCodes") : nullptr;
  return role_codes != nullptr && value_string_contains(*role_codes, lowered);
}

namespace {

// The scores the candidate arrived with.
void add_score_features(std::vector<Feature>& features, const RuntimeCandidate& c) {
  auto add = [&](std::string name, double value) { features.emplace_back(std::move(name), value); };
  add("f_candidate_visible_at_t0", 1.0);
  add("f_candidate_visible_ref", 1.0);
  add("f_pr_intent_declared_candidate", 1.0);
  // One base score fills five entries, so these names add five to the reported feature count
  // whatever the score is.
  for (const char* name : {"f_source_score_max", "f_source_score_mean", "f_pr_intent_mean_candidate_score",
                           "f_pr_intent_candidate_score", "__base_source_order"}) {
    add(name, c.base_score);
  }
  // The optional inputs are tested for presence, not for value: a lens score of 0 still adds its
  // three entries. A lens score of 80 is recorded as 0.8, 80 and 0.8.
  if (c.lens_score) {
    add("f_lens_score", *c.lens_score / 100.0);
    add("f_pulse_next_score", *c.lens_score);
    add("f_work_plan_likely_affected_score", *c.lens_score / 100.0);
  }
  if (c.usefulness_score) add("f_cw_usefulness_score", *c.usefulness_score / 100.0);
  if (c.work_plan_ref_score) add("f_work_plan_likely_affected_ref", *c.work_plan_ref_score / 100.0);
  if (c.first_commit_path_overlap) add("f_first_commit_visible_path_overlap", *c.first_commit_path_overlap);
  if (c.source_vote_count) add("f_source_vote_count", static_cast<double>(*c.source_vote_count));
  if (c.visible_changed_ref_count) add("f_visible_changed_ref_count", static_cast<double>(*c.visible_changed_ref_count));
  if (c.intent_reason_count) add("f_pr_intent_reason_count", static_cast<double>(*c.intent_reason_count));
}

// What the candidate's path says it is.
void add_path_features(std::vector<Feature>& features, const std::string& original_path) {
  auto add = [&](std::string name, double value) { features.emplace_back(std::move(name), value); };
  const std::string path = support::ascii_lower(original_path);
  // "/test" matches the start of any segment that follows a slash, so "src/testing/a.ts" counts as
  // a test and "src/latest/a.ts" does not. The suffixes cover test files that sit beside their
  // sources.
  if (contains(path, "/test") || ends_with_any(path, {".test.ts", ".test.tsx", ".spec.ts", ".spec.tsx"})) {
    add("f_candidate_is_test", 1.0);
  }
  if (path.ends_with(".md") || contains(path, "/docs/")) add("f_candidate_is_doc", 1.0);
  // "config" may stand anywhere in the path, directories included, so "src/config/load.ts" is
  // marked as config here and as source-like below.
  if (ends_with_any(path, {".json", ".toml", ".yaml", ".yml"}) || contains(path, "config")) {
    add("f_candidate_is_config", 1.0);
  }
  if (equals_any(path_extension(path), {"ts", "tsx", "js", "jsx", "rs", "go", "py", "kt", "java"})) {
    add("f_candidate_is_source_like", 1.0);
  }
  add("f_candidate_path_depth", static_cast<double>(path_depth(original_path)));
}

// The relations the candidate's kind, reason codes and evidence name.
void add_relation_features(std::vector<Feature>& features, const RuntimeCandidate& c) {
  auto add = [&](std::string name, double value) { features.emplace_back(std::move(name), value); };
  // Entries are appended without looking for the same name: an unused_dependency on "package.json"
  // already got f_candidate_is_config from its path and gets it again here, and the feature count
  // includes both.
  if (c.candidate_kind == "unused_dependency") {
    add("f_candidate_is_config", 1.0);
  } else if (equals_any(c.candidate_kind,
                        {"duplicate_work_surface", "component_reuse_opportunity", "abstraction_reuse_opportunity"})) {
    add("f_cw_relationship_depends_on", 1.0);
  }

  // Needles match inside longer words, and the tests below are independent of each other. A lone
  // reason code "depends_on_test" passes both "depends" and "test" and adds five entries,
  // f_work_plan_connected_evidence_ref twice.
  auto has = [&](std::string_view needle) { return reason_or_evidence_contains(c.reason_codes, c.evidence, needle); };
  if (has("depends")) {
    add("f_cw_relationship_depends_on", 1.0);
    add("f_work_plan_connected_evidence_ref", 1.0);
  }
  if (has("test")) {
    add("f_test_proximity", 1.0);
    add("f_test_doc_proximity_max", 1.0);
    add("f_work_plan_connected_evidence_ref", 1.0);
  }
  if (has("doc")) {
    add("f_doc_proximity", 1.0);
    add("f_test_doc_proximity_max", 1.0);
    add("f_work_plan_connected_evidence_ref", 1.0);
  }
  if (has("graph")) {
    add("f_source_vote_graph", 1.0);
    add("f_work_plan_connected_evidence_ref", 1.0);
  }
  if (has("import") || has("call") || has("connection") || has("connected")) {
    add("f_work_plan_connected_evidence_ref", 1.0);
  }
}

}  // namespace

// Scoring takes only the size of this vector, so a feature added or dropped changes
// availableFeatureCount and no ranking. Path features are left out when the candidate has no path;
// the other groups are gathered either way.
std::vector<Feature> runtime_feature_vector(const RuntimeCandidate& c) {
  std::vector<Feature> features;
  features.reserve(32);
  add_score_features(features, c);
  if (c.path) add_path_features(features, *c.path);
  for (auto& feature : connection_ranker_safety::negative_graph_feature_values(c)) {
    features.push_back(std::move(feature));
  }
  add_relation_features(features, c);
  return features;
}

namespace {

// Surfaces a path or file name marks as runtime, contract or test support.
void add_path_surface_adjustments(std::vector<Adjustment>& out, std::string_view path, std::string_view name) {
  // Both texts must already be lowered, since the literals below are lowercase and compared as
  // they stand. The rules are independent and their amounts stack: "extensions/x/runtime-api.ts"
  // gets -2.5 and -4.0, together -6.5.
  auto add = [&](const char* reason, double amount) { out.emplace_back(reason, amount); };
  const bool extension_surface = path.starts_with("extensions/");
  if (extension_surface) add("extension_runtime_surface_review_required", -2.5);
  if (extension_surface && (contains_any(name, {"contract-api", "runtime-api"}) || name == "shared.ts")) {
    add("extension_contract_or_runtime_api_surface", -4.0);
  }
  if (contains_any(name, {"test-support", "test-harness"})) add("test_support_surface_review_required", -4.0);
  if (contains(name, "curated")) add("curated_external_catalog_surface", -5.0);
  // The dot belongs to the rule: "entry.ts" matches, "entrypoint.ts" does not.
  if (name.starts_with("entry.") || contains(name, "compile-cache")) add("entry_or_compile_cache_surface", -4.0);
  if (name == "secret-value.ts") add("secret_value_runtime_surface", -4.0);
  // Files with "test" in their name are exempt, so "src/acp/translator.test.ts" keeps its score
  // under this rule while "src/acp/translator.ts" loses 4.
  if (path.starts_with("src/acp/translator.") && !contains(name, "test")) {
    add("protocol_translator_runtime_surface", -4.0);
  }
  if (equals_any(name, {"agent-consult-runtime.ts", "tool-schema-projection.ts"})) {
    add("runtime_projection_or_consult_surface", -4.0);
  }
  if (path.starts_with("src/plugins/") &&
      (name == "tool-types.ts" || contains_any(name, {"gateway-startup", "install-channel", "bundle-manifest",
                                                      "sdk-alias", "provider-oauth", "control-plane"}))) {
    add("plugin_runtime_registration_surface", -4.0);
  }
  // The leading slash requires a parent directory: "src/react/hooks/usequery.ts" matches, while a
  // path that begins with "react/hooks/" does not.
  if (contains(path, "/react/hooks/")) add("ts_react_hook_api_surface_review_required", -3.5);
  if (contains_any(path, {"/link/retry/", "/link/client-awareness/"}) ||
      (contains(path, "/link/batch-http/") && name.starts_with("base"))) {
    add("ts_link_runtime_config_surface_review_required", -2.5);
  }
  if (contains(path, "/react/query-preloader/")) add("ts_query_preloader_api_surface_review_required", -3.5);
  if (contains(path, "/incremental/handlers/defer")) {
    add("ts_legacy_incremental_handler_surface_review_required", -3.0);
  }
}

// Type and interface exports on a facade or API surface.
void add_type_surface_adjustments(std::vector<Adjustment>& out, const RuntimeCandidate& c, std::string_view path,
                                  std::string_view name) {
  auto add = [&](const char* reason, double amount) { out.emplace_back(reason, amount); };
  // Export names keep their case, unlike path and name, so the lists below spell them exactly as
  // exported. Lowering them here would stop every export_is rule from matching.
  const std::optional<std::string> export_name = string_member(c.evidence, "exportName");
  auto export_is = [&](std::initializer_list<std::string_view> names) {
    return export_name && equals_any(*export_name, names);
  };
  const std::optional<std::string> export_kind = string_member(c.evidence, "exportKind");
  // All rules below apply to type and interface exports alone. A function export, or evidence
  // without a string exportKind, leaves with no type adjustment, though its path rules have
  // already been applied.
  if (!export_kind || (*export_kind != "type" && *export_kind != "interface")) return;

  // Counts only when stored as a boolean true; a missing member or another type, such as the text
  // "true", adds nothing.
  const Value* same_file = c.evidence.find("sameFileSymbolNameContainsExportName");
  if (same_file != nullptr && same_file->is_bool() && same_file->as_bool()) {
    add("same_file_type_facade_reference_risk", -2.0);
  }
  if (name == "types.ts" || ends_with_any(name, {".types.ts", ".types.tsx"})) {
    add("ts_type_facade_surface_review_required", -3.0);
  }
  if (contains(name, "documentation") || (export_name && contains(support::ascii_lower(*export_name), "documentation"))) {
    add("ts_documentation_type_surface_review_required", -4.0);
  }
  // Comes on top of the path and file name rules: an interface "Modern" in
  // "src/react/hooks/types.ts" gets -3.5 for the path, -3.0 for the facade name and -2.5 here,
  // -9.0 in all.
  if (contains(path, "/react/hooks/") &&
      export_is({"Modern", "Classic", "FromVariables", "DefaultOptions", "FromOptionValue"})) {
    add("ts_hook_helper_type_surface_review_required", -2.5);
  }
  // These file names are written in lowercase because name comes from the lowered path; an entry
  // with a capital letter would never match.
  if (equals_any(name, {"querymanager.ts", "refetcheventmanager.ts", "observablequery.ts"}) &&
      export_is({"Result", "Options", "ResultPromise", "FetchMoreOptions", "RefetchHandlerContext",
                 "SubscribeToMoreOptions"})) {
    add("ts_namespace_runtime_type_surface_review_required", -2.75);
  }
  if (name.ends_with("error.ts") && export_is({"Options"})) add("ts_error_options_surface_review_required", -4.0);
  if (export_is({"TypeOverrides"}) && name != "preservetypes.ts") {
    add("ts_type_override_augmentation_surface_review_required", -2.5);
  }
}

}  // namespace

// Path rules come before type rules, and this order carries through to the listed adjustments in
// the ranker's JSON. The name must be the file name of the same lowered path.
std::vector<Adjustment> surface_adjustments(const RuntimeCandidate& c, std::string_view path, std::string_view name) {
  std::vector<Adjustment> out;
  add_path_surface_adjustments(out, path, name);
  add_type_surface_adjustments(out, c, path, name);
  return out;
}

namespace {

// The surface and safety adjustments of a candidate with a path.
std::vector<Adjustment> runtime_adjustments(const RuntimeCandidate& c) {
  std::vector<Adjustment> adjustments;
  // Without a path no rule runs, not even those that read only the evidence, and the score stays
  // the base score.
  if (c.path) {
    // Must stay a named local: name is a view into it, and both are used until the safety rules
    // have run.
    const std::string path = support::ascii_lower(*c.path);
    const std::string_view name = path_file_name(path);
    adjustments = surface_adjustments(c, path, name);
    for (auto& a : connection_ranker_safety::extra_runtime_safety_adjustments(c, path, name)) {
      adjustments.push_back(std::move(a));
    }
  }
  return adjustments;
}

// The base score with each adjustment added in turn, and the adjustments
// as the ranker lists them.
std::pair<double, Value> adjusted_score(double base_score, const std::vector<Adjustment>& adjustments) {
  // Nothing clamps the sum, so a score may fall below zero: base 3.0 with -2.5 and -4.0 goes to
  // 0.5 and then -3.5. Amounts are added in listed order, so replaying the list gives the same
  // floating-point result.
  double score = base_score;
  Value listed = Value::array();
  for (const auto& [reason, amount] : adjustments) {
    score += amount;
    Value entry = Value::object();
    entry.set("adjustment", amount);
    entry.set("reason", reason);
    listed.push(std::move(entry));
  }
  return {score, std::move(listed)};
}

Value ranker_json(const RuntimeCandidate& c, std::size_t feature_count, bool connected, double score, Value listed) {
  Value ranker = Value::object();
  ranker.set("advisoryOnly", true);
  ranker.set("availableFeatureCount", static_cast<std::uint64_t>(feature_count));
  ranker.set("candidateOnly", true);
  // The queries read this member back from the rank policy to re-rank their window, so its name
  // and numeric type are a contract with connected_window_adjustment, which takes a missing or
  // non-numeric value as 0 and would drop the bonus without an error.
  ranker.set("connectedWindowAdjustment", connected ? kConnectedEvidenceBoost : 0.0);
  ranker.set("contextBuilderBridge", context_builder_bridge());
  ranker.set("featureProjection", "runtime_sql_candidate_projection_v2");
  ranker.set("listRerankFamily", "connected_evidence_window_top64_prefix0");
  ranker.set("listRerankWindow", list_rerank_window());
  ranker.set("mlSelectsArbitraryFilesAtRuntime", false);
  ranker.set("negativeGraphFeatures", c.negative_graph_features);
  ranker.set("rankerFamily", "deterministic_static_heuristic");
  ranker.set("rankerId", kRankerId);
  ranker.set("rankerVersion", kRankerId);
  ranker.set("reportOnly", true);
  ranker.set("runtimeDependency", "none");
  // Taken as the difference of the two scores, so it covers surface and safety rules together: 3.0
  // lowered to -3.5 reports -6.5. Rounding may set it slightly apart from the sum of the listed
  // amounts.
  ranker.set("runtimeSafetyAdjustment", score - c.base_score);
  ranker.set("runtimeSafetyAdjustments", std::move(listed));
  ranker.set("runtimeSourceAuthority", "repo_source_files_and_explicit_sql_candidate_rows");
  ranker.set("scoreBeforeRuntimeSafetyAdjustments", c.base_score);
  ranker.set("scoreFamily", "deterministic_static_heuristic_v1");
  ranker.set("staticFeatureCount", 0);
  ranker.set("topContributions", Value::array());
  ranker.set("trained", false);
  ranker.set("verificationRequired", true);
  return ranker;
}

}  // namespace

// The returned score leaves out the connected bonus, which is only reported in the JSON. Adding it
// here would count it twice for the top window and would also let it decide which candidates enter
// that window.
RankerResult score_runtime_candidate(const RuntimeCandidate& c) {
  const std::size_t feature_count = runtime_feature_vector(c).size();
  auto [score, listed] = adjusted_score(c.base_score, runtime_adjustments(c));
  // One hit is enough and further hits add nothing, so the bonus is 2.0 or 0. The candidate kind
  // is not consulted: a duplicate_work_surface gets its relation feature from the kind but no
  // bonus unless a reason code names a connection. The needles repeat those in
  // add_relation_features and must be kept in step with them.
  const bool connected = std::any_of(std::begin(kConnectionNeedles), std::end(kConnectionNeedles),
                                     [&](std::string_view n) { return reason_or_evidence_contains(c.reason_codes, c.evidence, n); });
  Value ranker = ranker_json(c, feature_count, connected, score, std::move(listed));
  return {std::move(ranker), score};
}

}  // namespace maintenance_candidates::connection_ranker
