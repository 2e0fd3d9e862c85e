// `auto-update-sql`: one auto-update pass. The options pass unchanged; the
// rebuild switch comes from the two flags, else QUOR_SQL_AUTO_UPDATE_REINDEX.
#include "cli/env_overrides.h"
#include "cli/handlers.h"
#include "index_build/auto_update.h"
#include "service/derived_reports.h"

namespace cli {

support::Result<support::json::Value> handle_auto_update_sql(const Invocation& inv) {
  const auto& a = args<AutoUpdateSql>(inv);
  index_build::SqlAutoUpdateOptions options;
  options.max_files = a.max_files;
  options.max_changes = a.max_changes;
  options.poll_interval_ms = a.poll_interval_ms;
  options.reindex_on_surface_change = auto_update_reindex_on_surface_change(a);
  QUOR_TRY(auto report, index_build::auto_update_sql(a.repo, *inv.artifact_root, options,
                                                           service::derived_report_materializers()));
  return index_build::to_json(report);
}

}  // namespace cli
