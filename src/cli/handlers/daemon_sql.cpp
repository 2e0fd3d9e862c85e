// `daemon-sql`: serve the repository over a Unix socket until a client
// stops the daemon, then print the value it returns. Residency settings
// start from the environment; the options replace the mode, the external
// default tier and the target when given, and always the interval (at
// least 100 ms).
#include "cli/handlers/daemon_sql.h"

#include <algorithm>

#include "cli/env_overrides.h"
#include "cli/handlers.h"
#include "cli/handlers/residency_options.h"

namespace cli {

namespace {

constexpr std::string_view kName = "daemon-sql";

}  // namespace

service::DaemonSqlOptions daemon_sql_options(const DaemonSql& s) {
  service::DaemonSqlOptions o;
  o.residency = residency_options_for_cli(kName, s.sql_residency, s.sql_external_default_tier, std::nullopt,
                                          s.sql_resident_target_rss_mb);
  o.residency.maintenance_interval_ms = std::max<std::uint64_t>(s.sql_residency_interval_ms, 100);
  o.watch = daemon_watch(s);
  o.watch_interval_ms = s.watch_interval_ms;
  o.watch_max_changes = s.watch_max_changes;
  o.watch_reindex_on_surface_change = s.watch_reindex_on_surface_change;
  return o;
}

support::Result<support::json::Value> handle_daemon_sql(const Invocation& inv) {
  const auto& a = args<DaemonSql>(inv);
  return service::run_daemon_sql_with_options(a.repo, *inv.artifact_root, a.socket, daemon_sql_options(a));
}

}  // namespace cli
