// `reindex-sql`: the full rebuild with the fixed reindex options; prints
// its summary. No environment variable is read here.
#include "cli/handlers.h"
#include "index_build/auto_update.h"
#include "service/derived_reports.h"

namespace cli {

support::Result<support::json::Value> handle_reindex_sql(const Invocation& inv) {
  const auto& a = args<ReindexSql>(inv);
  QUOR_TRY(sql_index::SqlSummary summary, index_build::reindex_sql(a.repo, *inv.artifact_root, a.max_files,
                                                                     service::derived_report_materializers()));
  return sql_index::to_json(summary);
}

}  // namespace cli
