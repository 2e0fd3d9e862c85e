// `audit-paths`: classify a list of repository paths and print the audit.
#include "cli/handlers.h"
#include "path_classification/path_audit.h"

namespace cli {

support::Result<support::json::Value> handle_audit_paths(const Invocation& inv) {
  namespace audit = path_classification::path_audit;
  QUOR_TRY(auto report, audit::audit_paths_tsv(args<AuditPaths>(inv)));
  return audit::report_value(report);
}

}  // namespace cli
