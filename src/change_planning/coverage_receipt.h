// Coverage and absence receipt: what a search over the indexed metadata
// covered (terms, scopes, probed files, matches, truncation, index state),
// and absence claims that are proven only when nothing matched, files were
// searched and nothing was cut off. Read-only and report-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

struct CoverageReceiptSqlInput {
  std::vector<std::string> changed_paths;
  std::optional<std::string> query;
  std::optional<std::string> path;
  std::optional<std::string> changed_path;
  support::json::Value evidence;
  std::uint64_t limit = 4000;
};

struct CoverageQueryReceipt {
  std::string query;
  std::vector<std::string> searched_terms;
  std::vector<std::string> scope;
  std::uint64_t searched_files = 0;
  std::uint64_t matched_ref_count = 0;
  std::vector<std::string> matched_refs;
  bool proved_absent = false;
  std::optional<std::string> confidence;  // JSON null when absent
  std::vector<std::string> reason_codes;
};

struct CoverageAbsenceClaim {
  std::string claim;
  std::string query;
  std::vector<std::string> searched_terms;
  std::vector<std::string> scope;
  std::uint64_t searched_files = 0;
  std::vector<std::string> matched_refs;
  std::string confidence;
  std::vector<std::string> reason_codes;
};

struct CoverageProbeSummary {
  std::vector<std::string> queries;
  std::vector<std::string> searched_scopes;
  std::uint64_t scoped_file_count = 0;
  std::uint64_t probed_file_count = 0;
  std::uint64_t max_probe_files = 0;
  std::uint64_t omitted_count = 0;
};

struct LocalIndexCoverageStatus {
  bool enabled = true;
  std::string status;
  std::string source = "sql_index";
  bool effective_fresh = false;
  std::optional<std::string> invalidated_reason;  // JSON null when fresh
};

struct CoverageReceiptSqlReport {
  std::string op = "coverage_receipt";
  std::uint32_t schema_version = 1;
  std::string kind = "coverage_receipt";
  std::uint64_t searched_files = 0;
  std::uint64_t matched_files = 0;
  std::vector<std::string> searched_scopes;
  bool truncated = false;
  bool index_fresh = false;
  LocalIndexCoverageStatus local_index;
  std::uint64_t omitted_count = 0;
  std::vector<std::string> matched_refs;
  std::vector<std::string> recommended_exact_refs;
  std::vector<CoverageAbsenceClaim> absence_claims;
  std::vector<CoverageQueryReceipt> query_receipts;
  CoverageProbeSummary probe;
  std::vector<std::string> reason_codes;
  std::uint64_t generated_at = 0;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
  sql_index::ReportBasis basis;
  std::vector<std::string> warnings;
};

namespace coverage_receipt {

// Errors: the summary reader's, or "sqlite error: {e}".
support::Result<CoverageReceiptSqlReport> coverage_receipt_sql(const std::filesystem::path& artifact_root,
                                                               CoverageReceiptSqlInput input);

// Trimmed; every "\" turned into "/"; then leading "./" and "/" removed
// until the path starts with neither.
std::string normalize_path(std::string_view path);
bool absence_requested(const CoverageReceiptSqlInput& input);
// Runs of [A-Za-z0-9_$] of at least 8 characters, in order.
std::vector<std::string> identifier_tokens(std::string_view text);
// The search terms and the searched scopes of an input.
std::vector<std::string> search_terms(const CoverageReceiptSqlInput& input);
std::vector<std::string> searched_scopes(const CoverageReceiptSqlInput& input);
bool in_scope(const std::vector<std::string>& scopes, std::string_view path);

}  // namespace coverage_receipt

support::json::Value to_json(const CoverageQueryReceipt& receipt);
support::json::Value to_json(const CoverageAbsenceClaim& claim);
support::json::Value to_json(const CoverageProbeSummary& probe);
support::json::Value to_json(const LocalIndexCoverageStatus& status);
support::json::Value to_json(const CoverageReceiptSqlReport& report);

}  // namespace change_planning
