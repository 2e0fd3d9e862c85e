// `index-set-build`: materialize the activity scores, then report the set.
// The batch rows pass unchanged (the operation raises 0 to 1).
#include "cli/handlers.h"
#include "workspace/index_sets.h"

namespace cli {

support::Result<support::json::Value> handle_index_set_build(const Invocation& inv) {
  const auto& a = args<IndexSetBuild>(inv);
  QUOR_TRY(auto report, workspace::index_set_build_sql(a.artifact_root, a.set, a.batch_rows));
  return workspace::to_json(report);
}

}  // namespace cli
