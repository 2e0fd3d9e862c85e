// Handlers of the dispatch table. Each converts its subcommand's options
// (and the environment overrides that subcommand knows) into the input of
// one operation, calls it and returns the report's JSON value.
//
// Wiring a subcommand: declare its handler below, define it in
// src/cli/handlers/<subcommand>.cpp, and name it in the subcommand's entry
// of `dispatch_table()`. Value-list texts that fail to convert call
// `internal_error` (status 101).
#pragma once

#include <functional>

#include "cli/command_dispatch.h"

namespace query {
class SqlQueryRuntime;
}

namespace cli {

support::Result<support::json::Value> handle_audit_paths(const Invocation& inv);
support::Result<support::json::Value> handle_mcp_sql(const Invocation& inv);
support::Result<support::json::Value> handle_daemon_sql(const Invocation& inv);
support::Result<support::json::Value> handle_mcp_http(const Invocation& inv);
support::Result<support::json::Value> handle_callers_sql(const Invocation& inv);
support::Result<support::json::Value> handle_callees_sql(const Invocation& inv);
support::Result<support::json::Value> handle_neighbors_sql(const Invocation& inv);
support::Result<support::json::Value> handle_index_sql(const Invocation& inv);
support::Result<support::json::Value> handle_warmup_sql(const Invocation& inv);
support::Result<support::json::Value> handle_impact_sql(const Invocation& inv);
support::Result<support::json::Value> handle_status_sql(const Invocation& inv);
support::Result<support::json::Value> handle_query_symbols_sql(const Invocation& inv);
support::Result<support::json::Value> handle_dead_code_candidates_sql(const Invocation& inv);
support::Result<support::json::Value> handle_reuse_opportunity_candidates_sql(const Invocation& inv);
support::Result<support::json::Value> handle_define_sql(const Invocation& inv);
support::Result<support::json::Value> handle_patch_file_sql(const Invocation& inv);
support::Result<support::json::Value> handle_auto_update_sql(const Invocation& inv);
support::Result<support::json::Value> handle_reindex_sql(const Invocation& inv);
support::Result<support::json::Value> handle_index(const Invocation& inv);
support::Result<support::json::Value> handle_residency_sql(const Invocation& inv);
support::Result<support::json::Value> handle_index_set_add(const Invocation& inv);
support::Result<support::json::Value> handle_index_set_report(const Invocation& inv);
support::Result<support::json::Value> handle_index_set_build(const Invocation& inv);
support::Result<support::json::Value> handle_record_activity_sql(const Invocation& inv);
support::Result<support::json::Value> handle_query(const Invocation& inv);
support::Result<support::json::Value> handle_workspace_ingest_sql(const Invocation& inv);
support::Result<support::json::Value> handle_workspace_search_sql(const Invocation& inv);
support::Result<support::json::Value> handle_memory_extract_sql(const Invocation& inv);
support::Result<support::json::Value> handle_replay_search_trials_sql(const Invocation& inv);
support::Result<support::json::Value> handle_workspace_impact_sql(const Invocation& inv);
support::Result<support::json::Value> handle_similar_code_sql(const Invocation& inv);
support::Result<support::json::Value> handle_workspace_reuse_sql(const Invocation& inv);
support::Result<support::json::Value> handle_workspace_dead_code_sql(const Invocation& inv);
support::Result<support::json::Value> handle_patterns_sql(const Invocation& inv);

// The entries of the symbol lookups, which the front answers itself.
inline constexpr DispatchEntry kQuerySymbolsSqlEntry{handle_query_symbols_sql, true, OutputForm::compact};
inline constexpr DispatchEntry kDefineSqlEntry{handle_define_sql, true, OutputForm::compact};

// A read-only symbol query of a process that answers once: `answer` runs on
// a runtime that reads summary.json once (checked first to be of `repo`)
// and reads the database without creating its log files where it can; it
// runs once more on a plain runtime when that read may have seen the file
// change.
support::Result<support::json::Value> answer_once(
    const Invocation& inv, const Path& repo,
    const std::function<support::Result<support::json::Value>(query::SqlQueryRuntime&)>& answer);

}  // namespace cli
