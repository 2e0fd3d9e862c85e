// The edit readiness receipt: before an edit, whether the stored index can
// support a change to a set of paths (freshness of the summary and of the
// files, fact-graph coverage, derived tables, an optional edit contract and
// impact over the paths). Report-only: opens the database read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fact_graph/semantic_validation.h"
#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace fact_graph::edit_readiness {

struct SqlEditReadinessReceipt {
  std::string op = "edit_readiness";
  std::string readiness_status;  // "ready", "partial", "stale", "failed"
  std::optional<std::string> source_epoch_hash;
  std::string index_freshness = "unknown";
  std::vector<std::string> changed_paths;
  std::optional<SqlSemanticValidationReport> semantic_contract;
  bool impact_ready = false;
  bool fact_graph_ready = false;
  bool edge_ranks_materialized = false;
  bool symbol_terms_materialized = false;
  std::uint64_t unsupported_contract_rule_count = 0;
  std::vector<std::string> readiness_reason_codes;  // left out when empty
  sql_index::ReportBasis basis;
  bool local_artifact_writes = false;
  bool no_authority = true;
  std::vector<std::string> warnings;
};

support::json::Value to_json(const SqlEditReadinessReceipt& receipt);

// Distinct capability names of "missing_capability:{name}[:...]" among the
// report's warnings and failures, "code_structure_fact_graph" left out.
std::uint64_t count_unsupported_contract_rules(const SqlSemanticValidationReport& report);

// The receipt for `changed_paths` and an optional contract. A missing
// summary or database is a receipt, not an error; a failing probe of the
// derived tables is "sqlite error: {e}".
support::Result<SqlEditReadinessReceipt> edit_readiness_sql(const std::filesystem::path& artifact_root,
                                                            const std::vector<std::string>& changed_paths,
                                                            const std::optional<support::json::Value>& contract);

}  // namespace fact_graph::edit_readiness
