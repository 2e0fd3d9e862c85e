#include "cli/env_overrides.h"

#include "cli/value_lists.h"
#include "support/env.h"

namespace cli {

IndexSqlSwitches index_sql_switches(const IndexSql& s) {
  IndexSqlSwitches out;
  if (s.no_write_snapshot) {
    out.write_snapshot = false;
  } else if (s.write_snapshot) {
    out.write_snapshot = true;
  } else {
    out.write_snapshot = support::env_bool("QUOR_SQL_INDEX_WRITE_SNAPSHOT") == true;
  }
  if (s.bulk_load_indexes_after_insert) {
    out.bulk_load_indexes_after_insert = true;
  } else {
    out.bulk_load_indexes_after_insert = support::env_bool("QUOR_SQL_INDEX_BULK_LOAD_INDEXES_AFTER_INSERT") != false;
  }
  if (s.eager_edge_ranks) {
    out.defer_edge_ranks = false;
  } else if (s.defer_edge_ranks) {
    out.defer_edge_ranks = true;
  } else {
    out.defer_edge_ranks = support::env_bool("QUOR_SQL_INDEX_DEFER_EDGE_RANKS") != false;
  }
  if (s.eager_symbol_terms) {
    out.defer_symbol_terms = false;
  } else if (s.defer_symbol_terms) {
    out.defer_symbol_terms = true;
  } else {
    out.defer_symbol_terms = support::env_bool("QUOR_SQL_INDEX_DEFER_SYMBOL_TERMS") != false;
  }
  return out;
}

std::string index_sql_derived_report_scope(const IndexSql& s) {
  auto env = support::env_text("QUOR_SQL_DERIVED_REPORT_SCOPE");
  if (env && values::contains(values::kDerivedReportScopes, *env)) return *env;
  return s.derived_report_scope;
}

std::string index_sql_sqlite_hash_policy(const IndexSql& s) {
  auto env = support::env_text("QUOR_SQL_INDEX_SQLITE_HASH_POLICY");
  if (!env) env = support::env_text("QUOR_SQLITE_HASH_POLICY");
  if (env && values::contains(values::kSqliteHashPolicies, *env)) return *env;
  return s.sqlite_hash_policy;
}

bool auto_update_reindex_on_surface_change(const AutoUpdateSql& s) {
  if (s.no_reindex_on_surface_change) return false;
  if (s.reindex_on_surface_change) return true;
  return support::env_bool("QUOR_SQL_AUTO_UPDATE_REINDEX") != false;
}

bool daemon_watch(const DaemonSql& s) {
  if (s.watch) return true;
  return support::env_bool("QUOR_SQL_AUTO_UPDATE_WATCHER") == true;
}

std::string mcp_http_token(const McpHttp& s) {
  if (s.auth_token) return *s.auth_token;
  return support::env_text("QUOR_MCP_HTTP_TOKEN").value_or("");
}

}  // namespace cli
