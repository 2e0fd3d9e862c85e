// Direct callers and callees: one hop over the stored "calls" edges from a
// node named by stable key or found by a free-text query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "query/neighbors.h"
#include "query/runtime.h"
#include "sql_index/receipts.h"
#include "sql_index/types.h"
#include "support/result.h"

namespace query {

// Reads summary.json and its artifact hashes, opens code-index.sqlite
// read-only for the call ("sqlite error: {e}" when it cannot) and runs the
// core. `direction` is "callers" or "callees" (the report's op); `callees`
// picks the statement.
support::Result<SqlNeighborsReport> direct_calls_sql(const std::filesystem::path& artifact_root,
                                                     std::string_view direction,
                                                     const std::optional<std::string>& query,
                                                     const std::optional<std::string>& stable_key, bool callees,
                                                     std::uint64_t limit);

// The same through a runtime lent for the call (summary, hashes and the
// connection with its statements stay cached in it).
support::Result<SqlNeighborsReport> direct_calls_sql_with_runtime(const std::filesystem::path& artifact_root,
                                                                  std::string_view direction,
                                                                  const std::optional<std::string>& query,
                                                                  const std::optional<std::string>& stable_key,
                                                                  bool callees, std::uint64_t limit,
                                                                  SqlQueryRuntime& runtime);

// The shared core. The limit is clamped to 1..1000. Seeds: the stable key
// when it names a node, else the first query stage with a row (exact
// stable key, normalized symbol name, qualified name in any ASCII case).
// Each neighbour is listed once (its first row: highest confidence, then
// file path, then start line); "maxResults" is reported only when more
// distinct neighbours existed than the limit. The freshness is the
// summary's; the callers name the epoch the rows come from.
support::Result<SqlNeighborsReport> direct_calls_sql_conn(CachedConnection& connection, std::string_view direction,
                                                          const std::optional<std::string>& query,
                                                          const std::optional<std::string>& stable_key,
                                                          bool callees, std::uint64_t limit,
                                                          const sql_index::SqlSummary& summary,
                                                          const sql_index::ArtifactHashes& artifact_hashes);

// The edge statement for `seed_count` seeds (for tests and the plan check).
std::string direct_calls_edge_sql(bool callees, std::size_t seed_count);

}  // namespace query
