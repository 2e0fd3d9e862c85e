// The settings `daemon-sql` hands to the daemon.
#pragma once

#include "cli/command.h"
#include "service/daemon.h"

namespace cli {

// Residency from the environment, then the options: the mode, the external
// default tier and the target (MiB times 1024, saturating) replaced when
// given, the interval always (at least 100 ms). Watch from --watch or
// QUOR_SQL_AUTO_UPDATE_WATCHER; the other watch settings as given.
service::DaemonSqlOptions daemon_sql_options(const DaemonSql& s);

}  // namespace cli
