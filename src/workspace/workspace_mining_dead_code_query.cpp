// A member's own dead-code candidates, from the single-repository candidate
// query on the member's artifact root; that query builds the member's
// derived dead-code tables when they are missing for its source epoch.
#include "dead_code/candidate_queries.h"
#include "query/runtime.h"
#include "sql_index/types.h"
#include "workspace/workspace_mining_p.h"

namespace workspace::mining_detail {

support::Result<std::vector<WorkspaceMemberDeadCodeCandidate>> member_dead_code_candidates(
    const std::filesystem::path& member_artifact_root, const std::optional<std::string>& candidate_kind,
    std::uint64_t limit) {
  std::vector<WorkspaceMemberDeadCodeCandidate> out;
  {
    query::SqlQueryRuntime runtime;
    QUOR_TRY(sql_index::SqlDeadCodeCandidatesReport report,
             dead_code::candidate_queries::dead_code_candidates_sql_with_runtime(
                 member_artifact_root, candidate_kind, std::nullopt, false, limit, runtime));
    out.reserve(report.candidates.size());
    for (const sql_index::SqlDeadCodeCandidate& c : report.candidates) {
      out.push_back({c.candidate_kind, c.confidence, c.path, c.display_name, sql_index::to_json(c)});
    }
  }
  return out;
}

}  // namespace workspace::mining_detail
