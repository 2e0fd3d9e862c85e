// Text forms of the build's mode, derived-report scope and hash policy, the
// scope resolution and step-down, and the option values of the reindex and
// the workspace member ingest.
#include "index_build/options.h"

namespace index_build {

// An alias is lost on the way in: "graph-project-only" parses to edges_no_derived, which as_str
// writes back as "edges-no-derived". Each text as_str writes is accepted here, so a renamed mode
// has to change in both places. Unmatched text, the empty string included, gives nullopt and
// leaves the error to the caller.
std::optional<SqlIndexMode> index_mode_from_cli_value(std::string_view t) {
  if (t == "base-graph" || t == "index-only") return SqlIndexMode::base_graph;
  if (t == "full") return SqlIndexMode::full;
  if (t == "parse-only") return SqlIndexMode::parse_only;
  if (t == "facts-only") return SqlIndexMode::facts_only;
  if (t == "files-nodes-only") return SqlIndexMode::files_nodes_only;
  if (t == "edges-no-derived" || t == "graph-project-only") return SqlIndexMode::edges_no_derived;
  if (t == "reports-only") return SqlIndexMode::reports_only;
  return std::nullopt;
}

// "none" and "default" are different answers: none is an explicit choice that
// resolve_derived_report_scope keeps, while mode_default is still open until the mode settles it.
std::optional<SqlDerivedReportScope> derived_report_scope_from_cli_value(std::string_view t) {
  if (t == "mode-default" || t == "default") return SqlDerivedReportScope::mode_default;
  if (t == "none") return SqlDerivedReportScope::none;
  if (t == "lightweight") return SqlDerivedReportScope::lightweight;
  if (t == "fact-graph" || t == "fact_graph") return SqlDerivedReportScope::fact_graph;
  if (t == "all") return SqlDerivedReportScope::all;
  return std::nullopt;
}

std::optional<SqliteHashPolicy> sqlite_hash_policy_from_cli_value(std::string_view t) {
  if (t == "full" || t == "full-sqlite" || t == "full_sqlite") return SqliteHashPolicy::full;
  if (t == "source-epoch-summary" || t == "cheap" || t == "summary" || t == "source_epoch_summary") {
    return SqliteHashPolicy::source_epoch_summary;
  }
  // Here "none" selects deferred, unlike the derived-report scope, where the same word is a value
  // of its own.
  if (t == "deferred" || t == "defer" || t == "none") return SqliteHashPolicy::deferred;
  return std::nullopt;
}

std::string_view as_str(SqlIndexMode mode) {
  switch (mode) {
    case SqlIndexMode::base_graph: return "base-graph";
    case SqlIndexMode::full: return "full";
    case SqlIndexMode::parse_only: return "parse-only";
    case SqlIndexMode::facts_only: return "facts-only";
    case SqlIndexMode::files_nodes_only: return "files-nodes-only";
    case SqlIndexMode::edges_no_derived: return "edges-no-derived";
    case SqlIndexMode::reports_only: return "reports-only";
  }
  // Reached only by a value outside the enumerators, such as one cast from a stray integer.
  // Without a default label, compilers can warn when a new mode has no case.
  return "base-graph";
}

std::string_view as_str(SqlDerivedReportScope scope) {
  switch (scope) {
    case SqlDerivedReportScope::mode_default: return "mode-default";
    case SqlDerivedReportScope::none: return "none";
    case SqlDerivedReportScope::lightweight: return "lightweight";
    case SqlDerivedReportScope::fact_graph: return "fact-graph";
    case SqlDerivedReportScope::all: return "all";
  }
  return "mode-default";
}

std::string_view as_str(SqliteHashPolicy policy) {
  switch (policy) {
    case SqliteHashPolicy::full: return "full";
    case SqliteHashPolicy::source_epoch_summary: return "source-epoch-summary";
    case SqliteHashPolicy::deferred: return "deferred";
  }
  return "full";
}

SqlDerivedReportScope resolve_derived_report_scope(SqlIndexMode mode, SqlDerivedReportScope scope) {
  // An explicit scope wins even over a mode that would default to none: parse_only with all stays
  // all.
  if (scope != SqlDerivedReportScope::mode_default) return scope;
  return mode == SqlIndexMode::full || mode == SqlIndexMode::reports_only ? SqlDerivedReportScope::all
                                                                          : SqlDerivedReportScope::none;
}

SqlDerivedReportScope step_down(SqlDerivedReportScope scope) {
  switch (scope) {
    case SqlDerivedReportScope::all: return SqlDerivedReportScope::fact_graph;
    case SqlDerivedReportScope::fact_graph: return SqlDerivedReportScope::lightweight;
    // Takes in lightweight, none and mode_default. Resolve the scope first: an unresolved
    // mode_default in full mode would fall straight to none, while its resolved value, all, falls
    // to fact_graph. Since none maps to itself, repeated steps end there.
    default: return SqlDerivedReportScope::none;
  }
}

SqlIndexOptions reindex_options() {
  SqlIndexOptions o;
  o.memory = SqlMemoryPressureOptions::from_env_for_cli();
  o.write_snapshot = false;
  o.bulk_load_indexes_after_insert = true;
  o.defer_edge_ranks = true;
  o.defer_symbol_terms = true;
  o.no_cold_fast = false;
  // Differs from the record's own default, source_epoch_summary.
  o.sqlite_hash_policy = SqliteHashPolicy::full;
  // With mode full this resolves to all.
  o.derived_report_scope = SqlDerivedReportScope::mode_default;
  o.mode = SqlIndexMode::full;
  return o;
}

// Memory, residency, snapshot and scope keep the record's defaults, so the environment's memory
// settings are not read here. The scope stays mode_default, which resolves to none for both modes
// chosen below.
SqlIndexOptions workspace_member_options(std::string_view projection) {
  SqlIndexOptions o;
  o.bulk_load_indexes_after_insert = false;
  o.defer_edge_ranks = false;
  o.defer_symbol_terms = projection == "structure_only";
  o.no_cold_fast = true;
  o.sqlite_hash_policy = SqliteHashPolicy::source_epoch_summary;
  // Unknown text is not rejected: like "symbols_only" and "path_only", it ends in
  // files_nodes_only.
  bool graph = projection == "full" || projection == "full_no_source" || projection == "structure_only";
  o.mode = graph ? SqlIndexMode::base_graph : SqlIndexMode::files_nodes_only;
  return o;
}

}  // namespace index_build
