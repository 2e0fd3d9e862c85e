// The neighbours query: one bounded walk from one node, as a report. The
// same report record carries the direct callers and callees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "query/walk.h"
#include "sql_index/receipts.h"
#include "sql_index/types.h"
#include "support/json.h"
#include "support/result.h"

namespace query {

struct SqlNeighborsReport {
  std::string op;  // "neighbors", "callers", "callees"
  std::string seed_stable_key;
  std::vector<SqlNeighborHit> results;
  TraversalCapsReceipt caps;
  sql_index::ReportBasis basis;
  std::vector<std::string> warnings;
};

support::json::Value to_json(const SqlNeighborsReport& report);

// Appended when a walk ran without ready edge ranks.
inline constexpr std::string_view kRanklessWarning = "rankless_graph_ready:edge_ranks_deferred";

// The summary's warnings, then the rankless warning when the receipt's
// cycleGuard contains "rankless".
std::vector<std::string> walk_warnings(const sql_index::SqlSummary& summary, const TraversalCapsReceipt& caps);

// Reads summary.json (its error unchanged), opens code-index.sqlite
// read-only ("sqlite error: {e}" when it cannot), walks once with the
// options unchanged (the walk clamps them; QUOR_SQL_RANKLESS_PER_KIND picks
// per-kind rankless fetches) and closes the connection. Writes nothing and
// does not consult the kill switch.
support::Result<SqlNeighborsReport> neighbors_sql_with_options(
    const std::filesystem::path& artifact_root, std::string_view seed_stable_key, std::uint64_t depth,
    std::string_view direction, const std::vector<std::string>& edge_kinds, std::uint64_t fanout,
    std::uint64_t max_paths, std::uint64_t max_results, std::uint64_t cold_boundary_fanout,
    SqlTraversalScope scope);

}  // namespace query
