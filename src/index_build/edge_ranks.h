// Edge ranks: each edge's place among the outgoing edges of its from node
// (out_rank) and the incoming edges of its to node (in_rank), by kind
// priority, then confidence, then the other endpoint's id. Built in full
// (eagerly in the build or by the warm-up) or refreshed per touched node.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace index_build {

// A node's edges rank by kind first, in this order; any other kind ranks
// kOtherEdgeKindRank.
struct EdgeKindRank {
  std::string_view kind;
  std::uint32_t rank;
};
inline constexpr std::array<EdgeKindRank, 7> kEdgeKindRanks{{
    {"calls", 0},
    {"imports", 1},
    {"tests", 2},
    {"documents", 3},
    {"contains", 4},
    {"defines", 5},
    {"references", 6},
}};
inline constexpr std::uint32_t kOtherEdgeKindRank = 99;

// The kind order as an ascending SQL sort key: "CASE {column}\n", one WHEN
// line per kind and the ELSE line indented two past `indent`, then
// "{indent}END ASC,\n".
std::string edge_kind_rank_case(std::string_view column, std::string_view indent);

// "DELETE FROM edge_ranks;" then the INSERT ... SELECT with both windows.
std::string_view full_edge_rank_batch();

struct EdgeRanksWarmupReceipt {
  bool materialized_before = false;
  bool materialized_after = false;
  std::optional<std::string> metadata_before;
  std::optional<std::string> metadata_after;
  std::uint64_t edge_count = 0;
  std::uint64_t rank_rows_before = 0;
  std::uint64_t rank_rows_after = 0;
  std::uint64_t rows_inserted = 0;
  std::uint64_t duration_ms = 0;
  double rows_per_second = 0.0;
  std::string materialization_mode = "none";  // "none", "legacy_adopted", "full"

  bool operator==(const EdgeRanksWarmupReceipt&) const = default;
};
support::json::Value to_json(const EdgeRanksWarmupReceipt& receipt);

// Rebuilds the ranks unless they are marked "1" and complete; adopts a
// complete unmarked table.
support::Result<EdgeRanksWarmupReceipt> warm_edge_ranks_with_receipt(sql_index::Connection& connection);
// The same figures without writing anything (mode "none").
support::Result<EdgeRanksWarmupReceipt> edge_ranks_status_receipt(sql_index::Connection& connection);
// Reads the metadata once more and completes the receipt.
support::Result<EdgeRanksWarmupReceipt> edge_ranks_receipt(sql_index::Connection& connection,
                                                           std::optional<std::string> metadata_before,
                                                           std::uint64_t edge_count, std::uint64_t rank_rows_before,
                                                           std::uint64_t rank_rows_after, std::uint64_t rows_inserted,
                                                           std::uint64_t duration_ms, std::string_view mode,
                                                           bool materialized_after);

// From and to nodes whose ranks must be recomputed.
struct EdgeRankPartitions {
  std::set<std::int64_t> from_nodes;
  std::set<std::int64_t> to_nodes;
  void extend(const EdgeRankPartitions& other);
  bool operator==(const EdgeRankPartitions&) const = default;
};

// An edge by the columns its ranks depend on.
struct RankedEdge {
  std::int64_t edge_id = 0;
  std::int64_t from_node_id = 0;
  std::int64_t to_node_id = 0;
  std::string kind;
  double confidence = 0.0;
  bool operator==(const RankedEdge&) const = default;
};

// The edges written by the file `file_id`, by edge id.
support::Result<std::vector<RankedEdge>> source_file_ranked_edges(sql_index::Connection& connection,
                                                                  std::int64_t file_id);

// The partitions whose ranks two states of a file's edges (each by edge id)
// can disagree on: the endpoints of every edge that is not in both states
// with the same columns. An edge kept as it was leaves its partitions alone.
EdgeRankPartitions changed_edge_rank_partitions(const std::vector<RankedEdge>& before,
                                                const std::vector<RankedEdge>& after);

// Deletes the rank rows of the given edges.
support::Status delete_edge_ranks(sql_index::Connection& connection, const std::vector<std::int64_t>& edge_ids);

// Renumbers every edge of the given nodes; nothing for empty partitions.
support::Status refresh_edge_rank_partitions(sql_index::Connection& connection,
                                             const EdgeRankPartitions& partitions);

}  // namespace index_build
