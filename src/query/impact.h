// Impact analysis: what else a change to files or graph nodes can touch.
// Walks the stored graph from every seed in both directions, merges what it
// reaches into one ranked list with risk scores, reasons and path evidence,
// and adds a blast summary, review references and candidate feature rows.
// Read-only and advisory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "query/impact_blast.h"
#include "query/impact_features.h"
#include "query/impact_hits.h"
#include "query/impact_review_refs.h"
#include "query/walk.h"
#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace query {

struct SqlImpactReport {
  std::string op = "impact";
  std::vector<std::string> seeds;
  std::vector<SqlImpactHit> impacted;
  SqlImpactBlastSummary blast_summary;
  std::vector<SqlImpactReviewRef> review_refs;
  std::uint64_t omitted_review_ref_count = 0;
  TraversalCapsReceipt caps;
  sql_index::FreshnessReceipt receipt;
  sql_index::ArtifactHashes artifact_hashes;
  std::optional<SqlVelistoBlastReceipt> velisto_blast_receipt;  // left out when absent
  std::vector<SqlImpactCandidateFeatureRow> candidate_feature_rows;  // left out when empty
  bool source_writes = false;
  std::vector<std::string> warnings;
};

// The impact of changing `changed_paths` (repository-relative) and
// `changed_stable_keys`, from summary.json and code-index.sqlite of the
// artifact root. Limits: depth at most 5; fanout 1..200; max paths
// 1..5000; max results 1..1000 (0 counts as 1). The whole computation reads
// one snapshot of the database. A summary that cannot be read gives its own
// error; every database failure gives "sqlite error: {message}".
support::Result<SqlImpactReport> impact_sql(const std::filesystem::path& artifact_root,
                                            const std::vector<std::string>& changed_paths,
                                            const std::vector<std::string>& changed_stable_keys,
                                            std::uint64_t depth, std::uint64_t fanout, std::uint64_t max_paths,
                                            std::uint64_t max_results);

support::json::Value to_json(const SqlImpactReport& report);

}  // namespace query
