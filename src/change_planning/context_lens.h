// The context lens: for a planned change, the index evidence an agent could
// put into its context (index readiness, derived-table receipts, connected
// surface coverage and its rules, impact rows, fact-graph rows) as unranked
// candidate feature rows. The records of the report and the lens itself;
// the probes and row builders live in context_lens_support. Report-only:
// the database is opened read-only and nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_planning/connected_surface.h"
#include "query/impact.h"
#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

// The lens reads the request fields of the coverage analysis, which it
// runs on a copy of its input.
using ContextLensSqlInput = ConnectedSurfaceCoverageSqlInput;

// Optional members and empty lists marked so are left out of the JSON.
struct SqlContextLensSourceFeatures {
  std::string family;
  std::string kind;
  std::string label;
  std::optional<std::string> source_id;
  std::optional<double> confidence;
  std::vector<std::string> evidence_refs;  // left out when empty
};

struct SqlContextLensTargetFeatures {
  std::optional<std::string> path;
  std::optional<std::string> stable_key;
  std::optional<std::string> receipt_id;
  std::optional<std::string> relationship;
  support::json::Value metadata;  // left out when null
};

struct SqlContextLensQualityFeatures {
  std::string source_family;
  std::vector<std::string> source_families;  // left out when empty
  std::optional<std::string> canonical_target_key;
  std::optional<std::uint64_t> graph_depth;
  std::optional<std::string> graph_role;
  std::vector<std::string> relationship_types;  // left out when empty
  std::vector<std::string> intent_tags;         // left out when empty
  std::optional<std::string> severity;
  std::optional<std::string> verification_status;
  std::optional<double> evidence_bundle_score;
  std::optional<std::string> support_role;
  std::optional<double> support_strength;
  std::optional<std::string> index_readiness_status;
  std::optional<std::string> stale_status;
  std::optional<double> stale_penalty;
  std::string lens_score_authority = "none_report_only";
};

struct SqlContextLensCandidateReadinessFeatures {
  std::string index_freshness;
  std::string lens_coverage;
  bool source_family_available = false;
  bool fact_graph_ready = false;
  bool impact_ready = false;
  bool derived_table_ready = false;
  std::optional<std::string> readiness_status;
  std::vector<std::string> warnings;  // left out when empty
};

struct SqlContextLensCandidateRow {
  std::string contract_version = "context_lens_sql_candidate_features.v1";
  std::string candidate_id;
  std::string candidate_kind = "object";
  std::string lens_kind;  // "receipt", "summary", "code_node", "code_edge"
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> description;
  SqlContextLensTargetFeatures target;
  SqlContextLensSourceFeatures source;
  SqlContextLensQualityFeatures quality;
  SqlContextLensCandidateReadinessFeatures readiness;
  double confidence = 0;
  std::vector<std::string> reason_codes;
  bool report_only = true;
  bool no_authority = true;
  bool source_writes = false;
  std::string action_governance = "none_report_only_no_actions";
};

// The report-level readiness every row's quality and readiness come from.
struct SqlContextLensReadinessFeatures {
  std::string index_freshness = "unknown";
  std::string lens_coverage;  // "strong", "useful", "partial", "stale"
  std::optional<std::string> source_epoch_hash;
  bool fact_graph_ready = false;
  bool impact_ready = false;
  bool edge_ranks_materialized = false;
  bool symbol_terms_materialized = false;
  std::optional<std::string> edit_readiness_status;
  std::optional<std::string> connected_surface_readiness;
  std::vector<std::string> reason_codes;  // left out when empty
};

struct SqlContextLensReport {
  std::string op = "context_lens";
  std::string report_kind = "context_lens_sql_report";
  std::uint32_t version = 1;
  std::optional<std::string> query;
  std::vector<std::string> changed_paths;
  std::uint64_t candidate_count = 0;
  std::vector<SqlContextLensCandidateRow> candidates;
  SqlContextLensReadinessFeatures readiness;
  sql_index::ReportBasis basis;
  bool local_artifact_writes = false;
  bool report_only = true;
  bool no_authority = true;
  std::vector<std::string> safety_language;
  std::vector<std::string> warnings;
};

support::json::Value to_json(const SqlContextLensSourceFeatures& source);
support::json::Value to_json(const SqlContextLensTargetFeatures& target);
support::json::Value to_json(const SqlContextLensQualityFeatures& quality);
support::json::Value to_json(const SqlContextLensCandidateReadinessFeatures& readiness);
support::json::Value to_json(const SqlContextLensCandidateRow& row);
support::json::Value to_json(const SqlContextLensReadinessFeatures& readiness);
support::json::Value to_json(const SqlContextLensReport& report);

namespace context_lens_support {
struct FactGraphLensRow;
}  // namespace context_lens_support

namespace context_lens {

// The kill switch's refusal; a summary that cannot be read gives the base
// report with "summary_unavailable:{e}"; a database that cannot be opened,
// a failing probe or fact-row read gives "sqlite error: {e}". Failures of
// impact, edit readiness and connected-surface coverage are warnings.
support::Result<SqlContextLensReport> context_lens_sql(const std::filesystem::path& artifact_root,
                                                       const ContextLensSqlInput& input);

// Trimmed; every "\" turned into "/"; then leading "./" and "/" removed
// until the path starts with neither.
std::string normalize_path(std::string_view path);
// `changedPaths`, `changedPath`, `path`, normalised; empty results and
// repeats dropped (first occurrence kept).
std::vector<std::string> lens_paths(const ContextLensSqlInput& input);
// 1 for 0, else at most 500.
std::uint64_t effective_limit(std::uint64_t limit);
// Fresh, and truncated only by cycles (or not at all).
bool impact_ready(const query::SqlImpactReport& report);
std::string lens_coverage(std::string_view index_freshness, bool fact_graph_ready, bool impact_ready,
                          bool derived_tables_ready);

SqlContextLensCandidateRow readiness_candidate(const SqlContextLensReadinessFeatures& readiness,
                                               const std::vector<std::string>& edit_readiness_reason_codes);
SqlContextLensCandidateRow derived_table_candidate(const SqlContextLensReadinessFeatures& readiness,
                                                   const std::string& table, bool ready);
SqlContextLensCandidateRow connected_surface_candidate(const SqlContextLensReadinessFeatures& readiness,
                                                       const ConnectedSurfaceCoverageSqlReport& coverage);
SqlContextLensCandidateRow surface_rule_candidate(const SqlContextLensReadinessFeatures& readiness,
                                                  const std::string& case_id, const SurfaceRuleResult& rule);
SqlContextLensCandidateRow impact_candidate(const SqlContextLensReadinessFeatures& readiness,
                                            const query::SqlImpactCandidateFeatureRow& feature);
// `seed`: the fact's path is one of the lens paths.
SqlContextLensCandidateRow fact_candidate(const SqlContextLensReadinessFeatures& readiness,
                                          const context_lens_support::FactGraphLensRow& fact, bool seed);

// Stable sort by family rank ("readiness", "receipt", "connected_work",
// "graph", any other last), then candidate id bytewise; a row repeating the
// id before it is dropped; then the first `limit` rows are kept.
void order_rows(std::vector<SqlContextLensCandidateRow>& rows, std::uint64_t limit);

SqlContextLensReport base_report(std::optional<std::string> query, std::vector<std::string> changed_paths,
                                 std::vector<SqlContextLensCandidateRow> rows,
                                 SqlContextLensReadinessFeatures readiness, sql_index::FreshnessReceipt freshness,
                                 sql_index::ArtifactHashes artifact_hashes, std::vector<std::string> warnings);

}  // namespace context_lens

}  // namespace change_planning
