// The result of evaluating a semantic edit contract and its part records.
// Records keep declaration order; their JSON goes through sorted_keys
// before it leaves the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"

namespace fact_graph {

// This and the other records are plain aggregates whose neighbouring members often share a type.
// Swapping path and name would still compile where a caller initialises by position, but would put
// each text under the wrong key.
struct SqlSemanticSymbolExpectation {
  std::string path;
  std::string name;
  std::optional<std::string> kind;
};

struct SqlSemanticTypeFieldExpectation {
  std::string path;
  std::string type_name;
  std::string field;
};

struct SqlSemanticSignatureMismatch {
  std::string path;
  std::string function_name;
  std::vector<std::string> expected_includes;
  // Unset differs from an empty signature: only the unset one loses its key in the JSON.
  std::optional<std::string> actual_signature;
  // Stands unless the code that records the mismatch assigns another category, so forgetting to
  // set it reports a missing capability.
  std::string category = "missing_capability";
};

struct SqlSemanticAssignmentMismatch {
  std::string path;
  std::string target;
  std::vector<std::string> expected_value_includes;
  std::vector<std::string> actual_values;
  std::string category = "missing_capability";
};

struct SqlSemanticImportExpectation {
  std::string path;
  std::string module_specifier;
  std::vector<std::string> imported_names;
  std::optional<std::string> default_name;
  std::optional<std::string> namespace_name;
  // Has three states: unset says nothing about side effects, while false is an explicit statement.
  std::optional<bool> side_effect_only;
};

struct SqlSemanticCallSiteExpectation {
  std::string path;
  std::string callee;
  std::optional<std::string> receiver;
  std::vector<std::string> argument_includes;
  std::optional<std::string> enclosing_function;
};

struct SqlSemanticForbiddenDrift {
  std::string path;
  std::string rule_kind;
  std::string label;
  std::optional<std::string> reason;
  // A drift recorded without a severity counts as an error; a milder one has to be set explicitly.
  std::string severity = "error";
};

struct SqlSemanticAllowedDrift {
  std::string path;
  std::string label;
  std::string allowed_by;
};

// The defaults describe a pass with nothing found. No member is derived from another, so code that
// adds a finding must also set passed, score and the counts itself; appending to forbidden_drift
// alone leaves passed true and design_drift_count at 0.
struct SqlSemanticValidationReport {
  std::string kind = "quor_semantic_validation_result";
  std::uint32_t schema_version = 1;
  bool passed = true;
  double score = 1.0;
  std::string intent_class = "contract_patch";
  std::string evaluation_mode = "current_workspace";
  std::vector<SqlSemanticSymbolExpectation> missing_symbols;
  std::vector<SqlSemanticTypeFieldExpectation> missing_type_fields;
  std::vector<SqlSemanticSignatureMismatch> signature_mismatches;
  std::vector<SqlSemanticAssignmentMismatch> assignment_mismatches;
  std::vector<SqlSemanticImportExpectation> missing_imports;
  std::vector<SqlSemanticCallSiteExpectation> missing_call_sites;
  // Held as ready JSON and not as a record type, so the shape of these items is fixed by whoever
  // adds them.
  std::vector<support::json::Value> missing_object_constructions;
  std::vector<SqlSemanticForbiddenDrift> forbidden_drift;
  std::vector<SqlSemanticAllowedDrift> allowed_drift;  // left out when empty
  std::uint64_t preserved_public_api_count = 0;
  // Stays 0 in a report without rules, so code that forms a ratio from the two counts must handle
  // a zero total.
  std::uint64_t preserved_public_api_total = 0;
  std::uint64_t design_drift_count = 0;
  std::vector<std::string> post_edit_contract_failures;
  // Its fields appear at the top level of the report's JSON, not under a "basis" key.
  sql_index::ReportBasis basis;
  bool no_authority = true;
  std::vector<std::string> warnings;
};

// The passing report of a contract without rules.
SqlSemanticValidationReport empty_report(std::string_view evaluation_mode, sql_index::FreshnessReceipt freshness,
                                         sql_index::ArtifactHashes artifact_hashes);

// A new part record needs its own overload here and a field table in the source file, and its list
// needs an entry in the report's table to be written at all.
support::json::Value to_json(const SqlSemanticSymbolExpectation& v);
support::json::Value to_json(const SqlSemanticTypeFieldExpectation& v);
support::json::Value to_json(const SqlSemanticSignatureMismatch& v);
support::json::Value to_json(const SqlSemanticAssignmentMismatch& v);
support::json::Value to_json(const SqlSemanticImportExpectation& v);
support::json::Value to_json(const SqlSemanticCallSiteExpectation& v);
support::json::Value to_json(const SqlSemanticForbiddenDrift& v);
support::json::Value to_json(const SqlSemanticAllowedDrift& v);
support::json::Value to_json(const SqlSemanticValidationReport& v);

}  // namespace fact_graph
