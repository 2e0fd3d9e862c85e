/*
 * Builds the JSON that explains why a file, export or dependency was judged unused. Every public
 * function only picks fixed texts, plus a count in the export case, and hands them to one shared
 * builder, so all claims have the same keys and differ in scope, signals and confidence. Nothing
 * is looked up here: the caller must already have run the search whose result the claim states.
 */
#include "dead_code/cleanup_negative_evidence.h"

#include <initializer_list>
#include <string_view>

namespace dead_code::cleanup_negative_evidence {

namespace {

using support::json::Value;

// Keys are set in sorted order, so a new key belongs at its alphabetical place. An empty excluded
// list still writes excludedPositiveSignals, as an empty array, so readers find the key in every
// claim.
Value claims(std::string_view claim_kind, std::string_view scope_kind, std::string_view coverage_policy,
             std::int64_t observed_positive_count, std::initializer_list<std::string_view> excluded,
             std::string_view confidence, std::string_view reason_code) {
  Value excluded_signals = Value::array();
  for (std::string_view signal : excluded) excluded_signals.push(Value(signal));
  Value claim = Value::object();
  claim.set("claimKind", Value(claim_kind));
  // Finding no reference in the index does not prove that none exists, so closedWorld stays false
  // and verificationRequired true whatever the confidence.
  claim.set("closedWorld", Value(false));
  claim.set("confidence", Value(confidence));
  claim.set("coveragePolicy", Value(coverage_policy));
  claim.set("excludedPositiveSignals", std::move(excluded_signals));
  claim.set("observedPositiveCount", Value(observed_positive_count));
  claim.set("policyVersion", Value(kNegativeEvidencePolicyVersion));
  claim.set("reasonCode", Value(reason_code));
  claim.set("scopeKind", Value(scope_kind));
  claim.set("verificationRequired", Value(true));
  Value out = Value::array();
  out.push(std::move(claim));
  return out;
}

constexpr std::string_view kRuntimeOrManualReview = "runtime_or_manual_review_path_role";

}  // namespace

// The count is fixed at 0, so call this only for files with no inbound edges. With review set,
// confidence drops from medium to low and the path role is listed as a signal.
Value orphan_file_absence_claims(bool review) {
  if (review) {
    return claims("file_has_no_observed_inbound_structural_edges", "sql_index.edges",
                  "parsed_sql_graph_edges_imports_calls_tests_documents", 0, {kRuntimeOrManualReview}, "low",
                  "no_inbound_structural_edges");
  }
  return claims("file_has_no_observed_inbound_structural_edges", "sql_index.edges",
                "parsed_sql_graph_edges_imports_calls_tests_documents", 0, {}, "medium",
                "no_inbound_structural_edges");
}

// Unlike its siblings this reports the caller's count unchanged. A same-file call adds a signal
// but leaves confidence at medium.
Value unused_export_absence_claims(std::int64_t import_ref_count, bool has_same_file_call) {
  if (has_same_file_call) {
    return claims("exported_symbol_has_no_resolved_import_refs", "sql_index.import_refs",
                  "parsed_files_with_resolved_import_refs", import_ref_count, {"same_file_call"}, "medium",
                  "no_import_ref_resolved_to_export");
  }
  return claims("exported_symbol_has_no_resolved_import_refs", "sql_index.import_refs",
                "parsed_files_with_resolved_import_refs", import_ref_count, {}, "medium",
                "no_import_ref_resolved_to_export");
}

// Confidence is low on both branches; review only adds the path-role signal.
Value unreachable_file_absence_claims(bool review) {
  constexpr std::string_view kCoverage =
      "package_manifest_entrypoints_framework_entrypoints_import_refs_imports_calls";
  if (review) {
    return claims("file_not_reachable_from_known_cleanup_roots", "sql_index.reachable_file_closure", kCoverage, 0,
                  {kRuntimeOrManualReview}, "low", "not_reachable_from_cleanup_roots");
  }
  return claims("file_not_reachable_from_known_cleanup_roots", "sql_index.reachable_file_closure", kCoverage, 0, {},
                "low", "not_reachable_from_cleanup_roots");
}

Value unused_dependency_absence_claims() {
  return claims("declared_dependency_has_no_static_package_import_refs", "sql_index.package_import_refs",
                "parsed_source_imports_and_package_manifests", 0,
                {"package_scripts", "tooling_config", "runtime_plugins"}, "low", "no_static_package_import_ref");
}

}  // namespace dead_code::cleanup_negative_evidence
