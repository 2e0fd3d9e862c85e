// `index-set-report`: one index set, or all sets without --set.
#include "cli/handlers.h"
#include "workspace/index_sets.h"

namespace cli {

support::Result<support::json::Value> handle_index_set_report(const Invocation& inv) {
  const auto& a = args<IndexSetReport>(inv);
  QUOR_TRY(auto report, workspace::index_set_report_sql(a.artifact_root, a.set));
  return workspace::to_json(report);
}

}  // namespace cli
