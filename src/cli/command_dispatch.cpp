// Start-up order: parse (help and usage errors end here), the bind check of
// `mcp-http`, the artifact root of the root subcommands, exactly one
// handler, then the report on standard output or the error on standard
// error. Reports are printed with every object's keys in ascending byte
// order, compact except `index` and `query` without `--json`.
#include "cli/command_dispatch.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/grammar.h"
#include "cli/handlers.h"
#include "cli/heap.h"
#include "cli/output.h"

namespace cli {

namespace json = support::json;

const std::array<DispatchEntry, kSubcommandCount>& dispatch_table() {
  using O = OutputForm;
  constexpr bool root = true;
  static const std::array<DispatchEntry, kSubcommandCount> table{{
      /* index */ {handle_index, !root, O::indented_unless_json},
      /* query */ {handle_query, !root, O::indented_unless_json},
      /* index-sql */ {handle_index_sql, root, O::compact},
      /* audit-paths */ {handle_audit_paths, !root, O::compact},
      /* status-sql */ {handle_status_sql, root, O::compact},
      /* warmup-sql */ {handle_warmup_sql, root, O::compact},
      /* query-symbols-sql */ kQuerySymbolsSqlEntry,
      /* define-sql */ kDefineSqlEntry,
      /* callers-sql */ {handle_callers_sql, root, O::compact},
      /* callees-sql */ {handle_callees_sql, root, O::compact},
      /* neighbors-sql */ {handle_neighbors_sql, root, O::compact},
      /* impact-sql */ {handle_impact_sql, root, O::compact},
      /* dead-code-candidates-sql */ {handle_dead_code_candidates_sql, root, O::compact},
      /* reuse-opportunity-candidates-sql */ {handle_reuse_opportunity_candidates_sql, root, O::compact},
      /* patch-file-sql */ {handle_patch_file_sql, root, O::compact},
      /* auto-update-sql */ {handle_auto_update_sql, root, O::compact},
      /* reindex-sql */ {handle_reindex_sql, root, O::compact},
      /* daemon-sql */ {handle_daemon_sql, root, O::compact},
      /* residency-sql */ {handle_residency_sql, root, O::compact},
      /* index-set-add */ {handle_index_set_add, !root, O::compact},
      /* index-set-report */ {handle_index_set_report, !root, O::compact},
      /* index-set-build */ {handle_index_set_build, !root, O::compact},
      /* workspace-ingest-sql */ {handle_workspace_ingest_sql, !root, O::compact},
      /* workspace-search-sql */ {handle_workspace_search_sql, !root, O::compact},
      /* workspace-reuse-sql */ {handle_workspace_reuse_sql, !root, O::compact},
      /* workspace-dead-code-sql */ {handle_workspace_dead_code_sql, !root, O::compact},
      /* similar-code-sql */ {handle_similar_code_sql, !root, O::compact},
      /* record-activity-sql */ {handle_record_activity_sql, !root, O::compact},
      /* replay-search-trials-sql */ {handle_replay_search_trials_sql, root, O::compact},
      /* memory-extract-sql */ {handle_memory_extract_sql, root, O::compact},
      /* workspace-impact-sql */ {handle_workspace_impact_sql, !root, O::compact},
      /* patterns-sql */ {handle_patterns_sql, !root, O::compact},
      /* mcp-sql */ {handle_mcp_sql, root, O::none},
      /* mcp-http */ {handle_mcp_http, root, O::none},
  }};
  return table;
}

std::optional<Path> default_artifact_root(const Command& command) {
  if (!dispatch_table()[command.index()].root) return std::nullopt;
  return repo_artifact_root(command);
}

Invocation make_invocation(Command command) {
  auto root = default_artifact_root(command);
  return Invocation{std::move(command), std::move(root)};
}

int run_command(Command command) {
  const DispatchEntry& entry = dispatch_table()[command.index()];
  // A one-file patch has committed, closed its database, written its
  // summary and let go of the writer lock before its report is printed:
  // after that nothing is left to free.
  const bool end = ends_after_answer(command) || std::holds_alternative<PatchFileSql>(command);
  return run_command(std::move(command), entry, stdout, stderr, end);
}

int run_main(int argc, char** argv) {
  ParseOutcome parsed = parse_process_arguments(argc, argv);
  if (!parsed.command) return parsed.exit_status;
  if (ends_after_answer(*parsed.command)) heap_on_huge_pages();
  // A one-file patch is as short a process: its parse and its database
  // work (on a thread of its own) share the one heap.
  if (std::holds_alternative<PatchFileSql>(*parsed.command)) {
    heap_on_huge_pages();
    heap_shared_by_threads();
  }
  return run_command(std::move(*parsed.command));
}

}  // namespace cli
