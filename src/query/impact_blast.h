// The blast summary of an impact report (per-file roll-up, reason and depth
// histograms), its velisto blast receipt, and the run-wide readiness values
// the candidate feature rows carry. Pure computation; nothing is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/impact_hits.h"
#include "support/json.h"

namespace query {

struct SqlImpactPathSummary {
  std::string path;  // "<unknown>" for nodes without a file
  std::uint64_t impacted_count = 0;
  double max_risk_score = 0.0;
  std::uint64_t min_depth = 0;
  std::vector<std::string> reasons;      // sorted
  std::vector<std::string> stable_keys;  // sorted
  bool operator==(const SqlImpactPathSummary&) const = default;
};

struct SqlImpactBlastSummary {
  std::uint64_t impacted_symbol_count = 0;
  std::uint64_t impacted_path_count = 0;
  std::vector<SqlImpactPathSummary> paths;  // ranked
  std::map<std::string, std::uint64_t> reason_counts;
  std::map<std::uint64_t, std::uint64_t> depth_counts;
  bool operator==(const SqlImpactBlastSummary&) const = default;
};

struct SqlVelistoBlastReceipt {
  std::string contract_version = "velisto_blast_vrel.v1";
  std::string generator = "vrel_sql_index";
  std::optional<std::string> source_epoch_hash;
  std::optional<std::string> ranking_mode;
  std::optional<bool> edge_ranks_used_for_query;
  std::uint64_t candidate_count = 0;
  std::uint64_t review_ref_count = 0;
  std::uint64_t omitted_review_ref_count = 0;
  bool source_writes = false;
  bool no_authority = true;
  bool operator==(const SqlVelistoBlastReceipt&) const = default;
};

// Not serialized: what every feature row of one report carries.
struct ImpactReadiness {
  std::string readiness_mode = "lite";  // "full" or "lite"
  bool full_impact_ready = false;
  std::uint64_t stale_warning_count = 0;
};

// The roll-up of the ranked, truncated impacted list.
SqlImpactBlastSummary impact_blast_summary(const std::vector<SqlImpactHit>& impacted);

// The receipt: ranking mode and edge-ranks flag as the report's caps hold
// them (absent when no seed was walked).
SqlVelistoBlastReceipt velisto_blast_receipt(const std::optional<std::string>& source_epoch_hash,
                                             const std::optional<std::string>& ranking_mode,
                                             std::optional<bool> edge_ranks_used_for_query,
                                             std::uint64_t candidate_count, std::uint64_t review_ref_count,
                                             std::uint64_t omitted_review_ref_count);

// Full when the index is exactly "fresh" and every truncation reason is
// "cycle"; stale warnings are those whose ASCII-lower-cased text contains
// "stale".
ImpactReadiness impact_readiness(std::string_view index_freshness, const std::vector<std::string>& truncated_by,
                                 const std::vector<std::string>& warnings);

// Only "cycle" entries (or none).
bool truncated_only_by_cycle(const std::vector<std::string>& truncated_by);

support::json::Value to_json(const SqlImpactPathSummary& summary);
support::json::Value to_json(const SqlImpactBlastSummary& summary);
support::json::Value to_json(const SqlVelistoBlastReceipt& receipt);

}  // namespace query
