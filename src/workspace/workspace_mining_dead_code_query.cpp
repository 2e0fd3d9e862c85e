// TEMPORARY stub until the single-repository candidate query is merged.
#include "workspace/workspace_mining_p.h"

namespace workspace::mining_detail {

support::Result<std::vector<WorkspaceMemberDeadCodeCandidate>> member_dead_code_candidates(
    const std::filesystem::path&, const std::optional<std::string>&, std::uint64_t) {
  return support::Error::other("dead-code candidate query not available");
}

}  // namespace workspace::mining_detail
