#include "fact_graph/semantic_validation.h"

#include "fact_graph/edit_contract_support.h"
#include "support/record.h"

namespace fact_graph {

namespace json = support::json;

namespace {
void set_optional(json::Value& out, const char* key, const std::optional<std::string>& v) {
  if (v) out.set(key, *v);
}
}  // namespace

SqlSemanticValidationReport empty_report(std::string_view evaluation_mode, sql_index::FreshnessReceipt freshness,
                                         sql_index::ArtifactHashes artifact_hashes) {
  SqlSemanticValidationReport report;
  report.evaluation_mode = edit_contract_support::normalize_evaluation_mode(evaluation_mode);
  report.basis.freshness = std::move(freshness);
  report.basis.artifact_hashes = std::move(artifact_hashes);
  return report;
}

json::Value to_json(const SqlSemanticSymbolExpectation& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("name", v.name);
  set_optional(out, "kind", v.kind);
  return out;
}

using support::json::field;

constexpr auto sql_semantic_type_field_expectation_fields = support::json::fields(
    field("path", &SqlSemanticTypeFieldExpectation::path),
    field("typeName", &SqlSemanticTypeFieldExpectation::type_name),
    field("field", &SqlSemanticTypeFieldExpectation::field));
json::Value to_json(const SqlSemanticTypeFieldExpectation& v) {
  return support::json::write_record(v, sql_semantic_type_field_expectation_fields);
}

json::Value to_json(const SqlSemanticSignatureMismatch& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("functionName", v.function_name);
  out.set("expectedIncludes", json::array_of(v.expected_includes));
  set_optional(out, "actualSignature", v.actual_signature);
  out.set("category", v.category);
  return out;
}

constexpr auto sql_semantic_assignment_mismatch_fields = support::json::fields(
    field("path", &SqlSemanticAssignmentMismatch::path),
    field("target", &SqlSemanticAssignmentMismatch::target),
    field("expectedValueIncludes", &SqlSemanticAssignmentMismatch::expected_value_includes),
    field("actualValues", &SqlSemanticAssignmentMismatch::actual_values),
    field("category", &SqlSemanticAssignmentMismatch::category));
json::Value to_json(const SqlSemanticAssignmentMismatch& v) {
  return support::json::write_record(v, sql_semantic_assignment_mismatch_fields);
}

json::Value to_json(const SqlSemanticImportExpectation& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("moduleSpecifier", v.module_specifier);
  if (!v.imported_names.empty()) out.set("importedNames", json::array_of(v.imported_names));
  set_optional(out, "defaultName", v.default_name);
  set_optional(out, "namespaceName", v.namespace_name);
  if (v.side_effect_only) out.set("sideEffectOnly", *v.side_effect_only);
  return out;
}

json::Value to_json(const SqlSemanticCallSiteExpectation& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("callee", v.callee);
  set_optional(out, "receiver", v.receiver);
  if (!v.argument_includes.empty()) out.set("argumentIncludes", json::array_of(v.argument_includes));
  set_optional(out, "enclosingFunction", v.enclosing_function);
  return out;
}

json::Value to_json(const SqlSemanticForbiddenDrift& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("ruleKind", v.rule_kind);
  out.set("label", v.label);
  set_optional(out, "reason", v.reason);
  out.set("severity", v.severity);
  return out;
}

constexpr auto sql_semantic_allowed_drift_fields = support::json::fields(
    field("path", &SqlSemanticAllowedDrift::path),
    field("label", &SqlSemanticAllowedDrift::label),
    field("allowedBy", &SqlSemanticAllowedDrift::allowed_by));
json::Value to_json(const SqlSemanticAllowedDrift& v) {
  return support::json::write_record(v, sql_semantic_allowed_drift_fields);
}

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
