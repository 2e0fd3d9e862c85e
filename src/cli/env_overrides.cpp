/*
 * Settles the final value of options that an environment variable can also set. Switches let the
 * command line win and consult the variable only when no flag decided; value lists work the other
 * way round, so an accepted variable text beats even an option given explicitly. The exported
 * functions take a parsed record and pair it with table lines looked up at compile time, which
 * supply both the member to read and the variable's name. The token follows its own rule, option
 * first.
 */
#include "cli/env_overrides.h"

#include <algorithm>

#include "support/env.h"

namespace cli {

namespace {

// The table lines that name a variable; each must name one.
constexpr auto kWriteSnapshot = option_line_of(&IndexSql::write_snapshot);
constexpr auto kBulkLoad = option_line_of(&IndexSql::bulk_load_indexes_after_insert);
constexpr auto kDeferEdgeRanks = option_line_of(&IndexSql::defer_edge_ranks);
constexpr auto kDeferSymbolTerms = option_line_of(&IndexSql::defer_symbol_terms);
constexpr auto kDerivedReportScope = option_line_of(&IndexSql::derived_report_scope);
constexpr auto kSqliteHashPolicy = option_line_of(&IndexSql::sqlite_hash_policy);
constexpr auto kReindex = option_line_of(&AutoUpdateSql::reindex_on_surface_change);
constexpr auto kWatch = option_line_of(&DaemonSql::watch);
constexpr auto kAuthToken = option_line_of(&McpHttp::auth_token);

constexpr bool names_variable(const auto& line) { return !line.env_override.name.empty(); }
// Removing a variable from one of these table lines stops the build here.
static_assert(names_variable(kWriteSnapshot) && names_variable(kBulkLoad) && names_variable(kDeferEdgeRanks) &&
              names_variable(kDeferSymbolTerms) && names_variable(kDerivedReportScope) &&
              names_variable(kSqliteHashPolicy) && names_variable(kReindex) && names_variable(kWatch) &&
              names_variable(kAuthToken));

// A flag's value: the "--no-" partner false, the flag true, else the
// line's variable read as a truth value, else `fallback`.
template <class R>
bool switch_value(const R& s, const Opt<R, bool>& line, bool off, bool fallback) {
  if (off) return false;
  // A false member only means the flag was not given, so it cannot decide and the variable is
  // asked next.
  if (s.*(line.member)) return true;
  return support::env_bool(line.env_override.name).value_or(fallback);
}

// A value-list option's text: its variable's (or the fallback variable's)
// when that is one of the list's texts, else the option's.
template <class R>
std::string choice_value(const R& s, const Opt<R, std::string>& line) {
  auto env = support::env_text(line.env_override.name);
  if (!env && !line.env_override.fallback.empty()) env = support::env_text(line.env_override.fallback);
  // A first variable holding an unlisted text still keeps the fallback variable from being read;
  // the option then decides.
  if (env && std::find(line.values.begin(), line.values.end(), *env) != line.values.end()) return *env;
  return s.*(line.member);
}

}  // namespace

IndexSqlSwitches index_sql_switches(const IndexSql& s) {
  IndexSqlSwitches out;
  // The last argument is the member's own initializer, so the defaults live in IndexSqlSwitches
  // alone.
  out.write_snapshot = switch_value(s, kWriteSnapshot, s.no_write_snapshot, out.write_snapshot);
  // No flag turns this off, hence the constant false; only the variable can.
  out.bulk_load_indexes_after_insert = switch_value(s, kBulkLoad, false, out.bulk_load_indexes_after_insert);
  out.defer_edge_ranks = switch_value(s, kDeferEdgeRanks, s.eager_edge_ranks, out.defer_edge_ranks);
  out.defer_symbol_terms = switch_value(s, kDeferSymbolTerms, s.eager_symbol_terms, out.defer_symbol_terms);
  return out;
}

std::string index_sql_derived_report_scope(const IndexSql& s) { return choice_value(s, kDerivedReportScope); }

std::string index_sql_sqlite_hash_policy(const IndexSql& s) { return choice_value(s, kSqliteHashPolicy); }

bool auto_update_reindex_on_surface_change(const AutoUpdateSql& s) {
  return switch_value(s, kReindex, s.no_reindex_on_surface_change, true);
}

bool daemon_watch(const DaemonSql& s) { return switch_value(s, kWatch, false, false); }

std::string mcp_http_token(const McpHttp& s) {
  if (s.auth_token) return *s.auth_token;
  // An unset variable gives the same empty text as an empty --auth-token, so callers cannot tell
  // them apart.
  return support::env_text(kAuthToken.env_override.name).value_or("");
}

}  // namespace cli
