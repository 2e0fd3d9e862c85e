// `memory-extract-sql`: memory objects from activity and the evidence ledger.
#include "cli/handlers.h"
#include "workspace/workspace_learning.h"

namespace cli {

support::Result<support::json::Value> handle_memory_extract_sql(const Invocation& inv) {
  const auto& a = args<MemoryExtractSql>(inv);
  QUOR_TRY(auto report, workspace::memory_extract_sql(*inv.artifact_root, a.limit));
  return workspace::to_json(report);
}

}  // namespace cli
