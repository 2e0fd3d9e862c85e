// `residency-sql`: one manual residency pass. Settings start from the
// environment; --mode always sets the mode, --batch-rows (at least 1) the
// batch, and --sql-resident-target-rss-mb the target when given.
#include <algorithm>

#include "cli/handlers.h"
#include "cli/handlers/residency_options.h"
#include "residency/residency_activity.h"

namespace cli {

support::Result<support::json::Value> handle_residency_sql(const Invocation& inv) {
  constexpr std::string_view kName = "residency-sql";
  const auto& a = args<ResidencySql>(inv);
  if (!residency::residency_mode_from_value(a.mode)) {
    internal_error(kName, "--mode value does not convert: " + a.mode);
  }
  residency::SqlResidencyOptions options =
      residency_options_for_cli(kName, a.mode, std::nullopt, std::nullopt, a.sql_resident_target_rss_mb);
  options.maintenance_batch_rows = std::max<std::uint64_t>(a.batch_rows, 1);
  QUOR_TRY(auto report, residency::residency_sql(*inv.artifact_root, options, residency::SqlResidencyTrigger::manual));
  return residency::to_json(report);
}

}  // namespace cli
