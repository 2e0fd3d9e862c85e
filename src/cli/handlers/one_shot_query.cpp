// A read-only query for a process that answers once and ends: the summary
// is read once and the database read as an immutable snapshot when nothing
// else has it open, so that no log or shared-memory file is left behind.
// When the file may have changed during that read, the answer is computed
// again through the shared open.
#include <memory>

#include "cli/handlers.h"
#include "query/runtime.h"
#include "query/status.h"

namespace cli {

support::Result<support::json::Value> answer_once(
    const Invocation& inv, const Path& repo,
    const std::function<support::Result<support::json::Value>(query::SqlQueryRuntime&)>& answer) {
  {
    auto runtime = std::make_unique<query::SqlQueryRuntime>();
    runtime->set_open_mode(query::ConnectionMode::snapshot);
    QUOR_TRY_STATUS(query::require_index_of_repo(*runtime, *inv.artifact_root, repo));
    auto report = answer(*runtime);
    if (runtime->snapshot_intact()) {
      // Closing the connection frees the parsed schema object by object:
      // a process about to end leaves that to the exit.
      static std::unique_ptr<query::SqlQueryRuntime> kept_until_exit;
      if (inv.ends_process) kept_until_exit = std::move(runtime);
      return report;
    }
  }
  query::SqlQueryRuntime runtime;
  QUOR_TRY_STATUS(query::require_index_of_repo(runtime, *inv.artifact_root, repo));
  return answer(runtime);
}

}  // namespace cli
