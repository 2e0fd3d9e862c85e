// The dead-code candidate query, on the pieces it shares with the
// reuse-opportunity query (maintenance_candidates/candidate_query.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance_candidates/candidate_query.h"
#include "query/runtime.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/result.h"

namespace dead_code::candidate_queries {

// The candidate kinds the dead-code rebuild stores, in byte order.
inline constexpr std::string_view kDeadCodeCandidateKinds[] = {
    "orphan_file", "orphan_file_review", "unreachable_file_review", "unused_dependency", "unused_export"};

// The statement's filters and row count.
struct DeadCodeCandidateFilter {
  std::optional<std::string> candidate_kind;
  std::optional<std::string> path_prefix;  // normalized
  bool exclude_external_corpus = false;
  std::uint64_t sql_limit = maintenance_candidates::kRerankWindow;
};

// The 23-column candidate statement.
const std::string& dead_code_candidate_sql();

// Runs the statement on the open connection and maps every row (ledger
// recall from the cache or live from `ledger`, memory sync and read, the
// runtime ranker), in statement order.
support::Result<std::vector<sql_index::SqlDeadCodeCandidate>> dead_code_candidates_conn(
    sql_index::Connection& connection, sql_index::Connection* ledger, const DeadCodeCandidateFilter& filter);

// First sort, top-window re-rank, path diversity over the first entries and
// truncation to the effective limit.
void rank_dead_code_candidates(std::vector<sql_index::SqlDeadCodeCandidate>& candidates,
                               std::uint64_t effective_limit);

support::Result<sql_index::SqlDeadCodeCandidatesReport> dead_code_candidates_sql_with_runtime(
    const std::filesystem::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& path_prefix, bool exclude_external_corpus, std::uint64_t limit,
    query::SqlQueryRuntime& runtime);

// The same on a runtime made for the call.
support::Result<sql_index::SqlDeadCodeCandidatesReport> dead_code_candidates_sql_scoped(
    const std::filesystem::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& path_prefix, bool exclude_external_corpus, std::uint64_t limit);

}  // namespace dead_code::candidate_queries
