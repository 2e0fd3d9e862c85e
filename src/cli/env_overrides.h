// The environment overrides that the command line itself reads, with their
// precedence over the options. Results are plain values (booleans, accepted
// value-list texts); each handler's conversion turns them into its record.
// The residency and memory-guard variables are read by their own
// subsystems' `from_env_for_cli` readers, not here.
#pragma once

#include <string>

#include "cli/command.h"
#include "support/env.h"

namespace cli {

using support::env_bool;

// Each variable stands beside its option in the option table (command.h),
// which also gives the precedence by the option's type (option_table.h).

// `index-sql` switches; first match wins for each:
//   write_snapshot: --no-write-snapshot false; --write-snapshot true; else
//     true only when the flag's variable reads true.
//   bulk_load_indexes_after_insert: the flag true; else false only when its
//     variable reads false.
//   defer_edge_ranks: --eager-edge-ranks false; --defer-edge-ranks true;
//     else false only when the variable of --defer-edge-ranks reads false.
//   defer_symbol_terms: likewise with the symbol-terms flags.
struct IndexSqlSwitches {
  bool write_snapshot = false;
  bool bulk_load_indexes_after_insert = true;
  bool defer_edge_ranks = true;
  bool defer_symbol_terms = true;
};
IndexSqlSwitches index_sql_switches(const IndexSql& s);

// The variable of --derived-report-scope when set, UTF-8 and one of the
// accepted texts; otherwise the option.
std::string index_sql_derived_report_scope(const IndexSql& s);

// The variable of --sqlite-hash-policy, or its fallback variable only when
// the first is unset or not UTF-8; the text obtained wins when it is one of
// the accepted texts, otherwise the option.
std::string index_sql_sqlite_hash_policy(const IndexSql& s);

// `auto-update-sql`: --no-reindex-on-surface-change false;
// --reindex-on-surface-change true; else false only when that flag's
// variable reads false.
bool auto_update_reindex_on_surface_change(const AutoUpdateSql& s);

// `daemon-sql`: --watch, else its variable read true.
bool daemon_watch(const DaemonSql& s);

// `mcp-http`: --auth-token when given (even empty), else its variable when
// set and UTF-8, else "".
std::string mcp_http_token(const McpHttp& s);

}  // namespace cli
