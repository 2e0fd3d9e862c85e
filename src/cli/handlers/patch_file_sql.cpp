// `patch-file-sql`: re-project one file into the index and print the patch
// report. No environment variable is read here.
#include "cli/handlers.h"
#include "index_build/patch.h"
#include "service/derived_reports.h"

namespace cli {

support::Result<support::json::Value> handle_patch_file_sql(const Invocation& inv) {
  const auto& a = args<PatchFileSql>(inv);
  QUOR_TRY(auto report, index_build::patch_file_sql(a.repo, *inv.artifact_root, a.path.native(), a.max_files,
                                                          service::derived_report_materializers()));
  return index_build::to_json(report);
}

}  // namespace cli
