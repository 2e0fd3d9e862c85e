#include "fact_graph/semantic_validation.h"

#include "fact_graph/edit_contract_support.h"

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
  report.freshness = std::move(freshness);
  report.artifact_hashes = std::move(artifact_hashes);
  return report;
}

json::Value to_json(const SqlSemanticSymbolExpectation& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("name", v.name);
  set_optional(out, "kind", v.kind);
  return out;
}

json::Value to_json(const SqlSemanticTypeFieldExpectation& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("typeName", v.type_name);
  out.set("field", v.field);
  return out;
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

json::Value to_json(const SqlSemanticAssignmentMismatch& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("target", v.target);
  out.set("expectedValueIncludes", json::array_of(v.expected_value_includes));
  out.set("actualValues", json::array_of(v.actual_values));
  out.set("category", v.category);
  return out;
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

json::Value to_json(const SqlSemanticAllowedDrift& v) {
  json::Value out = json::Value::object();
  out.set("path", v.path);
  out.set("label", v.label);
  out.set("allowedBy", v.allowed_by);
  return out;
}

json::Value to_json(const SqlSemanticValidationReport& v) {
  json::Value out = json::Value::object();
  out.set("kind", v.kind);
  out.set("schemaVersion", v.schema_version);
  out.set("passed", v.passed);
  out.set("score", v.score);
  out.set("intentClass", v.intent_class);
  out.set("evaluationMode", v.evaluation_mode);
  out.set("missingSymbols", json::array_of(v.missing_symbols));
  out.set("missingTypeFields", json::array_of(v.missing_type_fields));
  out.set("signatureMismatches", json::array_of(v.signature_mismatches));
  out.set("assignmentMismatches", json::array_of(v.assignment_mismatches));
  out.set("missingImports", json::array_of(v.missing_imports));
  out.set("missingCallSites", json::array_of(v.missing_call_sites));
  out.set("missingObjectConstructions", json::array_of(v.missing_object_constructions));
  out.set("forbiddenDrift", json::array_of(v.forbidden_drift));
  if (!v.allowed_drift.empty()) out.set("allowedDrift", json::array_of(v.allowed_drift));
  out.set("preservedPublicApiCount", v.preserved_public_api_count);
  out.set("preservedPublicApiTotal", v.preserved_public_api_total);
  out.set("designDriftCount", v.design_drift_count);
  out.set("postEditContractFailures", json::array_of(v.post_edit_contract_failures));
  out.set("freshness", sql_index::to_json(v.freshness));
  out.set("artifactHashes", sql_index::to_json(v.artifact_hashes));
  out.set("sourceWrites", v.source_writes);
  out.set("noAuthority", v.no_authority);
  out.set("warnings", json::array_of(v.warnings));
  return out;
}

}  // namespace fact_graph
