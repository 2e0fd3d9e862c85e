/*
 * Turns the result records of a semantic contract check into JSON and builds the report that a
 * contract without rules gets. Each record has a constexpr table pairing JSON keys with member
 * pointers, and its to_json hands the record and that table to write_record, so the table decides
 * which members appear and under which key. The report's table takes in the lists of part records
 * and merges the fields of its basis into its own level. Nothing here keeps state between calls.
 */
#include "fact_graph/semantic_validation.h"

#include "fact_graph/edit_contract_support.h"
#include "support/record.h"

namespace fact_graph {

namespace json = support::json;

// Fills in only the mode and the basis. The pass, the score of 1.0, the zero counts and the empty
// lists come from the member defaults in the header, so changing a default there changes this
// result too.
SqlSemanticValidationReport empty_report(std::string_view evaluation_mode, sql_index::FreshnessReceipt freshness,
                                         sql_index::ArtifactHashes artifact_hashes) {
  SqlSemanticValidationReport report;
  // Replaces the default "current_workspace" with the normalized form of the caller's text, so the
  // report may not repeat that text exactly.
  report.evaluation_mode = edit_contract_support::normalize_evaluation_mode(evaluation_mode);
  // Both parameters were taken by value, so they can be moved on instead of copied; neither may be
  // read after this point.
  report.basis.freshness = std::move(freshness);
  report.basis.artifact_hashes = std::move(artifact_hashes);
  return report;
}

using support::json::field;

// A member added to the struct stays out of the JSON until it gets an entry here. An unset kind
// drops its key: path "a.ts" and name "run" alone give an object with just those two keys.
constexpr auto sql_semantic_symbol_expectation_fields = support::json::fields(
    field("path", &SqlSemanticSymbolExpectation::path), field("name", &SqlSemanticSymbolExpectation::name),
    field("kind", &SqlSemanticSymbolExpectation::kind).if_set());
json::Value to_json(const SqlSemanticSymbolExpectation& v) {
  return support::json::write_record(v, sql_semantic_symbol_expectation_fields);
}

// Keys are spelled out by hand, so renaming type_name in the struct leaves "typeName" in the JSON
// as it is.
constexpr auto sql_semantic_type_field_expectation_fields = support::json::fields(
    field("path", &SqlSemanticTypeFieldExpectation::path),
    field("typeName", &SqlSemanticTypeFieldExpectation::type_name),
    field("field", &SqlSemanticTypeFieldExpectation::field));
json::Value to_json(const SqlSemanticTypeFieldExpectation& v) {
  return support::json::write_record(v, sql_semantic_type_field_expectation_fields);
}

// The expected pieces are written even when the list is empty, but an unset actual signature drops
// its key, so a reader must allow for its absence.
constexpr auto sql_semantic_signature_mismatch_fields = support::json::fields(
    field("path", &SqlSemanticSignatureMismatch::path),
    field("functionName", &SqlSemanticSignatureMismatch::function_name),
    field("expectedIncludes", &SqlSemanticSignatureMismatch::expected_includes),
    field("actualSignature", &SqlSemanticSignatureMismatch::actual_signature).if_set(),
    field("category", &SqlSemanticSignatureMismatch::category));
json::Value to_json(const SqlSemanticSignatureMismatch& v) {
  return support::json::write_record(v, sql_semantic_signature_mismatch_fields);
}

// Neither list is conditional here: when no actual values were recorded, the key stays and holds
// an empty array.
constexpr auto sql_semantic_assignment_mismatch_fields = support::json::fields(
    field("path", &SqlSemanticAssignmentMismatch::path),
    field("target", &SqlSemanticAssignmentMismatch::target),
    field("expectedValueIncludes", &SqlSemanticAssignmentMismatch::expected_value_includes),
    field("actualValues", &SqlSemanticAssignmentMismatch::actual_values),
    field("category", &SqlSemanticAssignmentMismatch::category));
json::Value to_json(const SqlSemanticAssignmentMismatch& v) {
  return support::json::write_record(v, sql_semantic_assignment_mismatch_fields);
}

// Only the path and the module specifier are sure to appear. sideEffectOnly depends on being set,
// not on being true, so an explicit false is still written.
constexpr auto sql_semantic_import_expectation_fields = support::json::fields(
    field("path", &SqlSemanticImportExpectation::path),
    field("moduleSpecifier", &SqlSemanticImportExpectation::module_specifier),
    field("importedNames", &SqlSemanticImportExpectation::imported_names).if_any(),
    field("defaultName", &SqlSemanticImportExpectation::default_name).if_set(),
    field("namespaceName", &SqlSemanticImportExpectation::namespace_name).if_set(),
    field("sideEffectOnly", &SqlSemanticImportExpectation::side_effect_only).if_set());
json::Value to_json(const SqlSemanticImportExpectation& v) {
  return support::json::write_record(v, sql_semantic_import_expectation_fields);
}

// An empty argument list is dropped like an unset receiver, so the JSON shows only the conditions
// that were really given.
constexpr auto sql_semantic_call_site_expectation_fields = support::json::fields(
    field("path", &SqlSemanticCallSiteExpectation::path), field("callee", &SqlSemanticCallSiteExpectation::callee),
    field("receiver", &SqlSemanticCallSiteExpectation::receiver).if_set(),
    field("argumentIncludes", &SqlSemanticCallSiteExpectation::argument_includes).if_any(),
    field("enclosingFunction", &SqlSemanticCallSiteExpectation::enclosing_function).if_set());
json::Value to_json(const SqlSemanticCallSiteExpectation& v) {
  return support::json::write_record(v, sql_semantic_call_site_expectation_fields);
}

constexpr auto sql_semantic_forbidden_drift_fields = support::json::fields(
    field("path", &SqlSemanticForbiddenDrift::path), field("ruleKind", &SqlSemanticForbiddenDrift::rule_kind),
    field("label", &SqlSemanticForbiddenDrift::label), field("reason", &SqlSemanticForbiddenDrift::reason).if_set(),
    field("severity", &SqlSemanticForbiddenDrift::severity));
json::Value to_json(const SqlSemanticForbiddenDrift& v) {
  return support::json::write_record(v, sql_semantic_forbidden_drift_fields);
}

constexpr auto sql_semantic_allowed_drift_fields = support::json::fields(
    field("path", &SqlSemanticAllowedDrift::path),
    field("label", &SqlSemanticAllowedDrift::label),
    field("allowedBy", &SqlSemanticAllowedDrift::allowed_by));
json::Value to_json(const SqlSemanticAllowedDrift& v) {
  return support::json::write_record(v, sql_semantic_allowed_drift_fields);
}

// The basis gets no key of its own: its fields stand beside the report's, so a new key here must
// not clash with one of them. Because the table is constexpr, report_basis_fields() must stay
// usable at compile time. allowedDrift is the one list that vanishes when empty; a report without
// findings still shows forbiddenDrift as an empty array.
constexpr auto sql_semantic_validation_report_fields = support::json::fields(
    field("kind", &SqlSemanticValidationReport::kind),
    field("schemaVersion", &SqlSemanticValidationReport::schema_version),
    field("passed", &SqlSemanticValidationReport::passed),
    field("score", &SqlSemanticValidationReport::score),
    field("intentClass", &SqlSemanticValidationReport::intent_class),
    field("evaluationMode", &SqlSemanticValidationReport::evaluation_mode),
    field("missingSymbols", &SqlSemanticValidationReport::missing_symbols),
    field("missingTypeFields", &SqlSemanticValidationReport::missing_type_fields),
    field("signatureMismatches", &SqlSemanticValidationReport::signature_mismatches),
    field("assignmentMismatches", &SqlSemanticValidationReport::assignment_mismatches),
    field("missingImports", &SqlSemanticValidationReport::missing_imports),
    field("missingCallSites", &SqlSemanticValidationReport::missing_call_sites),
    field("missingObjectConstructions", &SqlSemanticValidationReport::missing_object_constructions),
    field("forbiddenDrift", &SqlSemanticValidationReport::forbidden_drift),
    field("allowedDrift", &SqlSemanticValidationReport::allowed_drift).if_any(),
    field("preservedPublicApiCount", &SqlSemanticValidationReport::preserved_public_api_count),
    field("preservedPublicApiTotal", &SqlSemanticValidationReport::preserved_public_api_total),
    field("designDriftCount", &SqlSemanticValidationReport::design_drift_count),
    field("postEditContractFailures", &SqlSemanticValidationReport::post_edit_contract_failures),
    support::json::inlined(&SqlSemanticValidationReport::basis, sql_index::report_basis_fields()),
    field("noAuthority", &SqlSemanticValidationReport::no_authority),
    field("warnings", &SqlSemanticValidationReport::warnings));
json::Value to_json(const SqlSemanticValidationReport& v) {
  return support::json::write_record(v, sql_semantic_validation_report_fields);
}

}  // namespace fact_graph
