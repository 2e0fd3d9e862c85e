// `index-sql`: fill the build's options from the command line and the
// environment, run the build and print its summary. The environment decides
// the scope and hash policy over the options when its text converts; memory
// and residency settings start from the environment and the options replace
// single fields.
#include "cli/env_overrides.h"
#include "cli/handlers.h"
#include "cli/handlers/residency_options.h"
#include "index_build/pipeline.h"
#include "service/derived_reports.h"

namespace cli {

namespace {

constexpr std::string_view kName = "index-sql";

// Collects every setting before the build starts, so a text that does not convert ends in
// `internal_error` before `index_sql_with_options` is called.
index_build::SqlIndexOptions index_sql_options(const IndexSql& s) {
  using namespace index_build;
  SqlIndexOptions o;
  auto mode = index_mode_from_cli_value(s.mode);
  if (!mode) internal_error(kName, "--mode value does not convert: " + s.mode);
  o.mode = *mode;
  // The helper may take the text from the environment, so the error message quotes the resolved
  // text and not the option's.
  std::string scope_text = index_sql_derived_report_scope(s);
  auto scope = derived_report_scope_from_cli_value(scope_text);
  if (!scope) internal_error(kName, "--derived-report-scope value does not convert: " + scope_text);
  o.derived_report_scope = *scope;
  std::string policy_text = index_sql_sqlite_hash_policy(s);
  auto policy = sqlite_hash_policy_from_cli_value(policy_text);
  if (!policy) internal_error(kName, "--sqlite-hash-policy value does not convert: " + policy_text);
  o.sqlite_hash_policy = *policy;

  SqlMemoryPressureOptions& m = o.memory;
  // The environment's settings must be loaded first: this assigns the whole struct and would wipe
  // out option values stored earlier. `m` refers into `o`, so the writes below need no copy back.
  m = SqlMemoryPressureOptions::from_env_for_cli();
  if (s.sql_memory_budget_mb) m.budget_kb = mb_to_kb(*s.sql_memory_budget_mb);
  // The order soft, hard, fatal matters, as each given option is clamped to no less than the level
  // before it. With soft 80, hard 70 and fatal 60, hard becomes 80 and then fatal becomes 80 as
  // well. `std::clamp` needs a lower bound no greater than 100 here.
  if (s.sql_memory_soft_pct) m.soft_pct = std::clamp<std::uint8_t>(*s.sql_memory_soft_pct, 1, 100);
  if (s.sql_memory_hard_pct) m.hard_pct = std::clamp<std::uint8_t>(*s.sql_memory_hard_pct, m.soft_pct, 100);
  if (s.sql_memory_fatal_pct) m.fatal_pct = std::clamp<std::uint8_t>(*s.sql_memory_fatal_pct, m.hard_pct, 100);
  if (s.sql_memory_min_headroom_mb) m.min_headroom_kb = mb_to_kb(*s.sql_memory_min_headroom_mb);
  // An interval of 0 is stored as 1.
  if (s.sql_memory_check_interval_files) m.check_interval_files = std::max<std::uint64_t>(*s.sql_memory_check_interval_files, 1);
  // A text other than "always" and "never" selects `auto_` without an error; leaving the option
  // out keeps the environment's mode instead.
  if (s.sql_low_memory_pragmas) {
    const std::string& t = *s.sql_low_memory_pragmas;
    m.low_memory_pragmas = t == "always" ? SqlMemoryPressureMode::on
                           : t == "never" ? SqlMemoryPressureMode::off
                                          : SqlMemoryPressureMode::auto_;
  }
  // This switch has its own words: "on" or "1" and "off" or "0". "always" would end up as `auto_`
  // here.
  if (s.sql_adaptive_downgrade) {
    const std::string& t = *s.sql_adaptive_downgrade;
    m.adaptive_downgrade = (t == "on" || t == "1")    ? SqlMemoryPressureMode::on
                           : (t == "off" || t == "0") ? SqlMemoryPressureMode::off
                                                      : SqlMemoryPressureMode::auto_;
  }

  o.residency = residency_options_for_cli(kName, s.sql_residency, s.sql_external_default_tier, s.sql_cold_projection,
                                          s.sql_resident_target_rss_mb);

  IndexSqlSwitches switches = index_sql_switches(s);
  o.write_snapshot = switches.write_snapshot;
  o.bulk_load_indexes_after_insert = switches.bulk_load_indexes_after_insert;
  o.defer_edge_ranks = switches.defer_edge_ranks;
  o.defer_symbol_terms = switches.defer_symbol_terms;
  o.no_cold_fast = false;
  return o;
}

}  // namespace

support::Result<support::json::Value> handle_index_sql(const Invocation& inv) {
  const IndexSql& s = args<IndexSql>(inv);
  index_build::SqlIndexOptions options = index_sql_options(s);
  QUOR_TRY(sql_index::SqlSummary summary,
           index_build::index_sql_with_options(s.repo, *inv.artifact_root, s.max_files, options,
                                               service::derived_report_materializers()));
  // `summary_only` does not change the build or shorten the report. It replaces the whole warning
  // list with this single entry, so warnings already in the summary are not printed.
  if (s.summary_only) summary.warnings = {"summary_only_ignored_for_sql_full_projection"};
  return sql_index::to_json(summary);
}

}  // namespace cli
