// The reuse-opportunity candidate query: the reading side of reuse
// discovery. It makes sure the reuse candidates of the current epoch exist,
// reads them in review-priority order with their references, scores every
// row with the runtime ranker, ledger recall and reuse candidate memory,
// re-ranks the top window and reports at most 1000 candidates. It shares
// its opening steps and the JSON, prefix, prior, envelope and re-rank pieces
// with the dead-code query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/runtime.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/result.h"

namespace reuse::reuse_opportunity_query {

inline constexpr std::uint64_t kReuseLimitCap = 1000;

// The statement's filters and row count.
struct ReuseCandidateFilter {
  std::optional<std::string> candidate_kind;
  std::optional<std::string> reuse_subtype;
  std::optional<std::string> path_prefix;  // normalized
  bool exclude_external_corpus = false;
  std::uint64_t sql_limit = 64;
};

// The 30-column candidate statement. Without a kind only candidates without
// a compatibility kind are read; the prefix and external-corpus tests look
// at the candidate's references.
const std::string& reuse_opportunity_candidate_sql();

// The references of one candidate, "representative" first, then by path,
// start line and name. References whose file or node is gone are left out.
support::Result<std::vector<sql_index::SqlReuseOpportunityCandidateRef>> reuse_candidate_refs_conn(
    sql_index::Connection& connection, std::string_view candidate_id);

// Runs the statement on the open connection and maps every row (references,
// runtime ranker, ledger recall from the cache or live from `ledger`, reuse
// memory, evidence envelope), in statement order.
support::Result<std::vector<sql_index::SqlReuseOpportunityCandidate>> reuse_opportunity_candidates_conn(
    sql_index::Connection& connection, sql_index::Connection* ledger, const ReuseCandidateFilter& filter);

// First sort (rank score, review priority, confidence, id), top-window
// re-rank and truncation to the effective limit; no path diversity.
void rank_reuse_opportunity_candidates(std::vector<sql_index::SqlReuseOpportunityCandidate>& candidates,
                                       std::uint64_t effective_limit);

support::Result<sql_index::SqlReuseOpportunityCandidatesReport> reuse_opportunity_candidates_sql_with_runtime(
    const std::filesystem::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& reuse_subtype, const std::optional<std::string>& path_prefix,
    bool exclude_external_corpus, std::uint64_t limit, query::SqlQueryRuntime& runtime);

// The same on a runtime made for the call.
support::Result<sql_index::SqlReuseOpportunityCandidatesReport> reuse_opportunity_candidates_sql_scoped(
    const std::filesystem::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& reuse_subtype, const std::optional<std::string>& path_prefix,
    bool exclude_external_corpus, std::uint64_t limit);

}  // namespace reuse::reuse_opportunity_query
