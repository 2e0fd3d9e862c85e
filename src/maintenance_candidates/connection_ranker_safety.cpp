// Negative graph features and the ranker's extra safety rules. The rules
// react to counter-evidence numbers found by the generators and to path,
// file-name, export-name and export-kind patterns of runtime, convention
// and tooling surfaces (negative amounts), and to weak static signals of
// leaf utilities and member-level exports (small positive amounts). The
// order of the rules is the order of the reported adjustments.
#include "maintenance_candidates/connection_ranker_safety.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "support/text.h"

namespace maintenance_candidates::connection_ranker_safety {

namespace json = support::json;
using json::Value;

namespace {

// Pairs each JSON key with the feature name reported for it, and the array order is the order of
// the output. Having an entry here does not imply a score change: reachabilityMinDepth becomes a
// feature, but no adjustment rule below reads it.
constexpr std::pair<const char*, const char*> kNegativeGraphFeatures[] = {
    {"counterEvidenceBlockingCount", "f_cleanup_negative_counter_evidence_blocking_count"},
    {"counterKindPublicApi", "f_cleanup_negative_counter_public_api"},
    {"counterKindManifestEntrypoint", "f_cleanup_negative_counter_manifest_entrypoint"},
    {"counterKindRuntimePlugin", "f_cleanup_negative_counter_runtime_plugin"},
    {"counterKindVerificationBlocked", "f_cleanup_negative_counter_verification_blocked"},
    {"reachabilityMinDepth", "f_cleanup_negative_reachability_min_depth"},
    {"reachabilityPathCount", "f_cleanup_negative_reachability_path_count"},
    {"reachabilityCapped", "f_cleanup_negative_reachability_capped"},
    {"evidenceStrengthTier", "f_cleanup_negative_evidence_strength_tier"},
    {"onlyReferencedByTestDocs", "f_cleanup_negative_only_referenced_by_test_docs"},
    {"candidateAge", "f_cleanup_memory_candidate_age"},
    {"consecutiveSurvival", "f_cleanup_memory_consecutive_survival"},
    {"verificationPassStreak", "f_cleanup_memory_verification_pass_streak"},
    {"reviewerRejectionCount", "f_cleanup_memory_reviewer_rejection_count"},
    {"weakLabelAgreement", "f_cleanup_memory_weak_label_agreement"},
};

// Matched as substrings of the lowercased path, so entries must be lower case. A trailing dot pins
// a file stem with whatever extension follows, while "/src/transform" has no terminator and
// matches both transform.ts and a transformers directory.
constexpr std::string_view kPublicRuntimeFragments[] = {
    "/src/transform",       "/src/app/composables/",  "/src/app/nuxt.",          "/src/app/appqueryclient.",
    "/static/app/api.",     "/static/app/appqueryclient.", "/static/app/locale.", "/static/app/overrideregistry.",
    "/static/app/utils.",   "/static/gsapp/",         "/static/gsadmin/",        "/public/app/",
    "/public/app/appwrapper.", "/public/app/dev",     "/public/swagger/",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), text) != options.end();
}

// A number under the key, as a float; nothing for other types.
std::optional<double> usable(const Value& features, std::string_view key) {
  const Value* v = features.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_f64();
}

// False for a missing key, a non-number, zero and a negative number alike, so absent
// counter-evidence never triggers a rule.
bool positive(const Value& features, std::string_view key) {
  auto v = usable(features, key);
  return v && *v > 0.0;
}

// A missing or non-string field becomes empty text, which matches none of the name patterns below.
std::string evidence_text(const Value& evidence, std::string_view key) {
  const Value* v = evidence.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

std::vector<Feature> negative_graph_feature_values(const RuntimeCandidate& candidate) {
  std::vector<Feature> out;
  if (!candidate.negative_graph_features.is_object()) return out;
  for (const auto& [key, feature] : kNegativeGraphFeatures) {
    auto v = usable(candidate.negative_graph_features, key);
    // Zero is dropped like an absent key, but a negative number is kept, unlike in the positive()
    // test that the rules use.
    if (v && *v != 0.0) out.emplace_back(feature, *v);
  }
  return out;
}

namespace {

// What the rules read about one candidate: its path, file name and the
// lower-cased export names of its evidence.
struct RuleInput {
  // Both views borrow the caller's text, so this record must not outlive the call; the export
  // names are owned because lower-casing creates new strings.
  std::string_view path;
  std::string_view name;
  std::string export_name;
  std::string parent_export_name;
  // Both flags derive from the same export kind, so at most one of them is true.
  bool type_like = false;
  bool enum_member = false;
};

void add(std::vector<Adjustment>& out, const char* reason, double amount) { out.emplace_back(reason, amount); }

// Counter-evidence numbers found by the generators.
void add_counter_evidence_rules(std::vector<Adjustment>& out, const Value& negative) {
  // Each test is independent and the amount does not scale with the count. A blocking count of 2
  // together with a public API count of 1 adds -6.0 and -4.0, so -10.0 in all.
  if (positive(negative, "counterEvidenceBlockingCount")) add(out, "negative_graph_blocking_counter_evidence", -6.0);
  if (positive(negative, "counterKindPublicApi")) add(out, "negative_graph_public_api_counter_evidence", -4.0);
  if (positive(negative, "counterKindRuntimePlugin")) add(out, "negative_graph_runtime_plugin_counter_evidence", -4.0);
  if (positive(negative, "counterKindVerificationBlocked")) add(out, "negative_graph_verification_blocked", -8.0);
  if (positive(negative, "reachabilityCapped")) add(out, "negative_graph_reachability_capped_review_required", -3.0);
  if (positive(negative, "onlyReferencedByTestDocs")) add(out, "negative_graph_test_docs_only_reference", -1.5);
}

// Weak static signals of the export's kind, name and path words.
void add_static_bucket_rules(std::vector<Adjustment>& out, const RuleInput& in) {
  const std::string_view path = in.path;
  // The two prefixes catch paths that begin at the repository root, where no slash precedes the
  // first directory; the "/app/" search catches nested ones.
  if (path.starts_with("public/app/") || path.starts_with("static/app/") || contains(path, "/app/")) {
    add(out, "weak_label_static_app_runtime_review_required", -120.0);
  }
  if (in.type_like) add(out, "weak_label_static_type_bucket_signal", 1.0);
  // Also the fallback for an absent or unknown export kind. Enum members are left out here and get
  // their own signal in add_member_rules.
  if (!in.type_like && !in.enum_member) add(out, "weak_label_static_export_bucket_signal", 1.0);
  if (contains(in.export_name, "plugin")) add(out, "weak_label_static_plugin_name_signal", 1.0);
  // These searches cover the whole path including the file name, and they accumulate. For
  // packages/ui/src/components/react-client.ts the component, react and client tests add -120.0,
  // -60.0 and 3.0, so -177.0 together.
  if (contains(path, "component")) add(out, "weak_label_static_component_path_review_required", -120.0);
  if (contains(path, "helpers")) add(out, "weak_label_static_helpers_path_review_required", -120.0);
  if (contains(path, "react")) add(out, "weak_label_static_react_path_review_required", -60.0);
  if (contains(path, "client")) add(out, "weak_label_static_client_path_signal", 3.0);
  if (contains(path, "transformations")) add(out, "weak_label_static_transformations_path_signal", 2.0);
}

// Runtime, framework, script and tooling surfaces that need a review.
void add_runtime_surface_rules(std::vector<Adjustment>& out, const RuleInput& in) {
  const std::string_view path = in.path;
  const std::string_view name = in.name;
  // Collapses all these patterns into one flag, so a path that matches several still gets a single
  // -24.0. The export names must match in full: transformSync qualifies after lower-casing,
  // transformer does not.
  const bool public_runtime =
      std::any_of(std::begin(kPublicRuntimeFragments), std::end(kPublicRuntimeFragments),
                  [&](std::string_view f) { return contains(path, f); }) ||
      path.starts_with("public/swagger/") || contains(path, "/runtime/utils/") || name == "_utils.ts" ||
      equals_any(in.export_name, {"transform", "transformsync", "transformfromast", "transformfromastsync"});
  if (public_runtime) add(out, "public_runtime_or_framework_surface_review_required", -24.0);
  // The prefix handles a scripts directory at the root and "/scripts/" a nested one. Several
  // matches still add only one adjustment, the largest penalty among these rules.
  if (path.starts_with("scripts/") ||
      contains_any(path, {"/scripts/", "/babel-helpers/src/helpers/", "/babel-standalone/src/plugin-utils-shim.",
                          "/babel-plugin-transform-typescript/src/global-types."}) ||
      contains(name, "generate-") || contains(path, "/script-stubs.")) {
    add(out, "script_or_generated_helper_surface_review_required", -160.0);
  }
  if (contains_any(path, {"/generator/", "/loadtest/", "/api-clients/"})) {
    add(out, "weak_label_static_generated_api_or_loadtest_review_required", -60.0);
  }
  if (contains_any(path, {"/client-awareness/", "/link/batch/", "/link/http/", "/remove-typename/", "/cache/core/",
                          "/utilities/internal/"})) {
    add(out, "weak_label_static_client_config_facade_review_required", -8.0);
  }
  // The same fragment also sets public_runtime above, so src/runtime/utils/x.ts collects -24.0 and
  // -8.0.
  if (contains(path, "/runtime/utils/")) add(out, "weak_label_static_runtime_utility_review_required", -8.0);
  // The prefix is tested on the lowercased name, so it has no word boundary: useQuery and userId
  // both match.
  if (contains_any(path, {"/app/composables/", "/app/components/", "/pages/"}) || in.export_name.starts_with("use")) {
    add(out, "framework_app_convention_surface_review_required", -3.5);
  }
}

// Stories, test support and the leaf utilities and types of a package.
void add_leaf_rules(std::vector<Adjustment>& out, const RuleInput& in) {
  const std::string_view path = in.path;
  const std::string& export_name = in.export_name;
  const bool story = path.ends_with(".story.ts") || path.ends_with(".story.tsx");
  if (story) add(out, "story_export_surface_review_required", -4.0);
  // A story file inside test-utils gets only the story penalty, not this positive signal as well.
  if (!story && contains(path, "/test-utils/")) add(out, "test_support_leaf_utility_signal", 1.0);
  // The signal is small enough that path penalties outweigh it: a file named helpers.ts gains 1.5
  // here but already lost 120.0 to the "helpers" path test.
  if (contains_any(path, {"/src/utils/", "/src/util."}) ||
      equals_any(in.name, {"util.ts", "perf.ts", "utils.ts", "helpers.ts", "definition.ts"})) {
    add(out, "package_internal_leaf_utility_signal", 1.5);
  }
  // Needs both the directory and the name suffix. An interface ButtonProps in
  // pkg/src/components/button.ts gets 3.0 here, 1.0 as a type and -120.0 for its component path,
  // so -116.0 in all.
  if (contains_any(path, {"/src/components/", "/src/types/"}) &&
      (export_name.ends_with("props") || export_name.ends_with("options") || export_name.ends_with("item") ||
       export_name.ends_with("kind"))) {
    add(out, "component_type_leaf_export_signal", 3.0);
  }
}

// Member-level exports (enum members).
void add_member_rules(std::vector<Adjustment>& out, const RuleInput& in) {
  if (!in.enum_member) return;
  const std::string_view path = in.path;
  add(out, "member_level_static_unused_signal", 2.0);
  if (contains(path, "/plugin") || contains(in.export_name, "plugin")) {
    add(out, "weak_label_static_member_plugin_surface_signal", 1.0);
  }
  // The path must mention an extension, and then either the parent's or the member's own name must
  // fit. A member Dashboard of PluginExtensionPoints in src/extensions/points.ts gets 2.0 and -4.0
  // from this function, so -2.0.
  if (contains(path, "extension") &&
      (contains_any(in.parent_export_name, {"extensionpoint", "exposedcomponent", "extensionpattern"}) ||
       contains(in.export_name, "extensionpoint"))) {
    add(out, "extension_contract_member_surface_review_required", -4.0);
  }
}

}  // namespace

// Expects the path and name already lowercased, since they are compared as given with lower-case
// patterns; only the export names are lowercased here.
std::vector<Adjustment> extra_runtime_safety_adjustments(const RuntimeCandidate& candidate, std::string_view path,
                                                         std::string_view name) {
  RuleInput in{path, name};
  in.export_name = support::ascii_lower(evidence_text(candidate.evidence, "exportName"));
  in.parent_export_name = support::ascii_lower(evidence_text(candidate.evidence, "parentExportName"));
  const std::string export_kind = evidence_text(candidate.evidence, "exportKind");
  // The kind is compared exactly as stored, without lower-casing.
  in.type_like = export_kind == "type" || export_kind == "interface";
  in.enum_member = export_kind == "enum_member";

  std::vector<Adjustment> out;
  // Every group runs whatever the earlier ones added, and each only appends. Reordering these
  // calls leaves the set of adjustments the same but changes the reported order.
  add_counter_evidence_rules(out, candidate.negative_graph_features);
  add_static_bucket_rules(out, in);
  add_runtime_surface_rules(out, in);
  add_leaf_rules(out, in);
  add_member_rules(out, in);
  return out;
}

}  // namespace maintenance_candidates::connection_ranker_safety
