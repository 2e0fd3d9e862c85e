// Evaluating one semantic edit contract against the stored fact graph:
// required and preserved facts, forbidden drift, design allowances and the
// architecture guardrail, scored into a validation report. Read-only: the
// database is opened read-only and nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fact_graph/semantic_validation.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace fact_graph::edit_contract {

// One evaluated check. `path` is the rule's path where the check belongs to
// one path (forbidden symbols); it is never written out.
struct Check {
  std::string label;
  bool passed = false;
  std::optional<std::string> path;
};

// The state of one evaluation.
struct ContractEvaluator {
  std::string intent_class = "contract_patch";
  std::string evaluation_mode = "current_workspace";
  std::vector<std::string> changed_paths;
  std::vector<Check> checks;
  SqlSemanticValidationReport lists;  // the eight result lists, filled in evaluation order
  std::vector<std::string> warnings;
  std::unordered_set<std::string> warning_set;
  sql_index::FreshnessReceipt freshness;
  sql_index::ArtifactHashes artifact_hashes;
  sql_index::Connection* connection = nullptr;
  std::uint64_t preserved_public_api_count = 0;
  std::uint64_t preserved_public_api_total = 0;
  bool fact_graph_available = true;
};

// Allowed drift, counts, failures and score: the report.
SqlSemanticValidationReport finish(ContractEvaluator evaluator, const support::json::Value& contract);

// Kill switch, summary, then the contract: null gives the empty passing
// report, any other non-object the "invalid_contract" report, both without
// opening the database. Any SQLite failure ends the call with
// "sqlite error: {e}".
support::Result<SqlSemanticValidationReport> score_edit_contract_sql(const std::filesystem::path& artifact_root,
                                                                      const support::json::Value& contract,
                                                                      const std::vector<std::string>& changed_paths,
                                                                      std::string_view evaluation_mode);

}  // namespace fact_graph::edit_contract
