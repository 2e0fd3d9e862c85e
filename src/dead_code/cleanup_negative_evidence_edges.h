// Negative evidence edges (why a candidate looks unused), positive counter
// evidence edges (why removing it could be wrong) and the reachability cache
// from the cleanup roots, rebuilt after every candidate generator has run.
#pragma once

#include <cstdint>
#include <string_view>

#include "maintenance_candidates/candidate_query.h"
#include "sql_index/sqlite.h"
#include "support/result.h"

namespace dead_code::cleanup_negative_evidence_edges {

// The three tables and their eleven indexes, IF NOT EXISTS; every candidate
// query runs it before the query.
using maintenance_candidates::kEvidenceEdgeSchema;
// Stored verbatim in every edge row and uncapped reachability row.
extern const std::string_view kEdgePolicyJson;
// Stored in the one reachability row of an over-budget graph.
extern const std::string_view kCappedReachabilityJson;
inline constexpr std::string_view kReachabilityPolicyVersion = "deterministic_cleanup_reachability_cache_v1";
// The reachability closure is skipped above these counts.
inline constexpr std::int64_t kReachabilityFileBudget = 10000;
inline constexpr std::int64_t kReachabilityEdgeBudget = 200000;

// Wipes the three tables (every epoch) and writes this epoch's rows.
support::Status materialize_cleanup_evidence_edges(sql_index::Connection& connection,
                                                   std::string_view source_epoch_hash, std::int64_t created_at_ms);

// The six edge statements, each one INSERT ... SELECT bound to the epoch,
// the edge-policy text and the creation time.
support::Status insert_non_runtime_only_reference_edges(sql_index::Connection& connection,
                                                        std::string_view source_epoch_hash,
                                                        std::int64_t created_at_ms);
support::Status insert_candidate_path_counter_edges(sql_index::Connection& connection,
                                                    std::string_view source_epoch_hash, std::int64_t created_at_ms);
support::Status insert_public_api_counter_edges(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                                std::int64_t created_at_ms);
support::Status insert_manifest_entrypoint_counter_edges(sql_index::Connection& connection,
                                                         std::string_view source_epoch_hash,
                                                         std::int64_t created_at_ms);
support::Status insert_surface_counter_edges(sql_index::Connection& connection, std::string_view source_epoch_hash,
                                             std::int64_t created_at_ms);
support::Status insert_verification_counter_edges(sql_index::Connection& connection,
                                                  std::string_view source_epoch_hash, std::int64_t created_at_ms);

}  // namespace dead_code::cleanup_negative_evidence_edges
