// Review references of an impact report: one entry per source location on
// the impact evidence paths, with a risk level, risk reasons and supporting
// evidence (test and documentation neighbours, package imports, fact-graph
// freshness, index freshness, walk caps, warnings). Advisory only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/impact_hits.h"
#include "query/walk.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace query {

inline constexpr std::size_t kMaxImpactReviewRefs = 240;

struct SqlCodeReviewRiskEnrichment {
  std::string contract_version = "code_review_risk_enrichment_vrel.v1";
  std::string risk_level;  // "low", "medium", "high"
  std::vector<std::string> risk_reasons;
  std::vector<std::string> affected_paths;
  // The five lists below are left out of the JSON when empty.
  std::vector<std::string> test_neighbors;
  std::vector<std::string> doc_neighbors;
  std::vector<std::string> package_boundary_evidence;
  std::vector<std::string> edit_readiness_evidence;
  std::vector<std::string> missing_proof_evidence;
  bool advisory_only = true;
  bool no_authority = true;
  bool operator==(const SqlCodeReviewRiskEnrichment&) const = default;
};

struct SqlImpactReviewRef {
  std::string ref_id;  // "{path}:{start}" or "{path}:{start}-{end}"
  std::string path;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::string stable_key;
  std::string display_name;
  std::string kind;
  std::string reason;
  std::uint64_t depth = 0;
  double risk_score = 0.0;
  std::optional<SqlCodeReviewRiskEnrichment> risk_enrichment;
  bool operator==(const SqlImpactReviewRef&) const = default;
};

struct ImpactReviewRefs {
  std::vector<SqlImpactReviewRef> refs;  // at most kMaxImpactReviewRefs
  std::uint64_t omitted = 0;             // distinct candidates not kept
};

// Below 0.36 "low", below 0.72 "medium", otherwise "high".
std::string_view impact_risk_level(double risk_score);

// Builds the references of the final impacted hits, reading the fact-graph
// and package tables on `connection` when they exist; of the report's caps
// only `truncatedBy` and `edgeRanksUsedForQuery` are read. Never fails: a
// lookup that fails leaves its evidence empty.
ImpactReviewRefs impact_review_refs(sql_index::Connection& connection, const std::vector<SqlImpactHit>& hits,
                                    const TraversalCapsReceipt& caps, std::string_view index_freshness,
                                    const std::vector<std::string>& warnings);

support::json::Value to_json(const SqlCodeReviewRiskEnrichment& enrichment);
support::json::Value to_json(const SqlImpactReviewRef& ref);

}  // namespace query
