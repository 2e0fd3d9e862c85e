// Review proof gaps: for a set of proposed changes, what the index knows
// about each changed path (indexed or not; indexed test, doc and config
// neighbours; fact-graph status) and the proof still missing before merge:
// missing tests, proof gaps, regression risks and one list of findings.
// Read-only and report-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reuse/interface_sprawl.h"
#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

struct ReviewProofGapsSqlInput {
  std::vector<std::string> changed_paths;
  std::optional<std::string> query;
  std::optional<std::string> path;
  std::optional<std::string> changed_path;
  support::json::Value evidence;
  std::uint64_t limit = 500;
};

struct ReviewChange {
  std::string change_id;
  std::string path;
  std::string change_kind;
  std::vector<std::string> proof_refs;
  std::vector<std::string> tests;
  std::vector<std::string> validation_commands;
  std::string risk_level;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};

struct ReviewGraphProof {
  std::string change_id;
  std::string path;
  bool changed_path_indexed = false;
  bool fact_graph_available = false;
  std::vector<std::string> indexed_test_refs;
  std::vector<std::string> indexed_doc_refs;
  std::vector<std::string> indexed_config_refs;
  std::vector<std::string> related_refs;
  std::vector<std::string> fact_graph_evidence;
  std::vector<std::string> proof_refs;
  std::vector<std::string> reason_codes;
};

struct ReviewMissingTest {
  std::string missing_test_id;
  std::string change_id;
  std::string path;
  std::string suggested_test_scope;
  std::string reason;
  std::vector<std::string> evidence_refs;
  bool report_only = true;
  bool no_authority = true;
};

struct ReviewProofGap {
  std::string gap_id;
  std::string change_id;
  std::string path;
  std::vector<std::string> missing;
  std::vector<std::string> required_before_merge;
  std::vector<std::string> graph_backed_evidence_refs;
  bool report_only = true;
  bool no_authority = true;
};

struct ReviewRegressionRisk {
  std::string risk_id;
  std::string change_id;
  std::string path;
  std::string severity;
  std::vector<std::string> reason_codes;
  std::vector<std::string> suggested_regression_checks;
  std::vector<std::string> graph_backed_evidence_refs;
  bool report_only = true;
  bool no_authority = true;
};

struct ReviewFinding {
  std::string finding_id;
  std::string category;
  std::string severity;
  std::string title;
  std::string detail;
  std::string path;
  std::vector<std::string> evidence_refs;
  std::vector<std::string> affected_change_ids;
  std::string required_action;
  bool report_only = true;
  bool no_authority = true;
};

struct ReviewProofGapMetrics {
  bool every_finding_report_only = true;
  bool every_finding_has_action = true;
  std::uint64_t changes_with_indexed_tests = 0;
  std::uint64_t changes_missing_tests = 0;
  std::uint64_t proof_gap_count = 0;
  std::uint64_t regression_risk_count = 0;
};

struct ReviewProofGapsSqlReport {
  std::string op = "review_proof_gaps";
  std::uint32_t schema_version = 1;
  std::string kind = "review_proof_gaps";
  std::string report_kind = "review_proof_gaps";
  std::uint64_t change_count = 0;
  std::vector<ReviewMissingTest> missing_tests;
  std::vector<ReviewProofGap> proof_gaps;
  std::vector<ReviewRegressionRisk> regression_risks;
  std::vector<ReviewFinding> findings;
  std::vector<ReviewGraphProof> graph_proofs;
  ReviewProofGapMetrics metrics;
  reuse::InterfaceSprawlNoLiveInvariants no_live_invariants;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
  sql_index::ReportBasis basis;
  std::vector<std::string> warnings;
};

namespace review_proof_gaps {

// At most this many changes are processed; more add a warning.
inline constexpr std::size_t kMaxChanges = 10000;

// Errors: the summary reader's, or "sqlite error: {e}".
support::Result<ReviewProofGapsSqlReport> review_proof_gaps_sql(const std::filesystem::path& artifact_root,
                                                                ReviewProofGapsSqlInput input);

// Trimmed; every "\" turned into "/"; then leading "./" and "/" removed
// until the path starts with neither.
std::string normalize_path(std::string_view path);
bool is_doc_path(std::string_view path);
bool is_test_path(std::string_view path);
bool is_config_path(std::string_view path);
std::optional<std::string> package_root(std::string_view path);
std::string suggest_test_scope(std::string_view path);
std::string required_proof_action(std::string_view missing, const ReviewChange& change,
                                  const ReviewGraphProof& proof);
void push_cap(std::vector<std::string>& list, std::string text);
std::set<std::string> path_tokens(std::string_view path);
// The changes of a context packet, before de-duplication.
std::vector<ReviewChange> packet_changes(const support::json::Value& packet);
// "%08x" of h = h * 31 + b over the bytes.
std::string path_hash(std::string_view text);

}  // namespace review_proof_gaps

support::json::Value to_json(const ReviewGraphProof& proof);
support::json::Value to_json(const ReviewMissingTest& missing);
support::json::Value to_json(const ReviewProofGap& gap);
support::json::Value to_json(const ReviewRegressionRisk& risk);
support::json::Value to_json(const ReviewFinding& finding);
support::json::Value to_json(const ReviewProofGapMetrics& metrics);
support::json::Value to_json(const ReviewProofGapsSqlReport& report);

}  // namespace change_planning
