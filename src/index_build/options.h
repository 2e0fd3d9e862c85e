// The options of one index build: how far it goes (mode), which derived
// reports it materializes (scope), how the summary's database hash is
// obtained (hash policy), and the memory and residency settings. The caller
// fills the record; the build only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "index_build/memory_pressure.h"
#include "residency/residency.h"

namespace index_build {

enum class SqlIndexMode : std::uint8_t {
  base_graph = 0,
  full = 1,
  parse_only = 2,
  facts_only = 3,
  files_nodes_only = 4,
  edges_no_derived = 5,
  reports_only = 6,
};

enum class SqlDerivedReportScope : std::uint8_t {
  mode_default = 0,
  none = 1,
  lightweight = 2,
  fact_graph = 3,
  all = 4,
};

enum class SqliteHashPolicy : std::uint8_t {
  full = 0,
  source_epoch_summary = 1,
  deferred = 2,
};

// Byte-exact, case-sensitive against the text and its accepted aliases
// ("index-only" -> base-graph, "graph-project-only" -> edges-no-derived).
std::optional<SqlIndexMode> index_mode_from_cli_value(std::string_view text);
std::optional<SqlDerivedReportScope> derived_report_scope_from_cli_value(std::string_view text);
std::optional<SqliteHashPolicy> sqlite_hash_policy_from_cli_value(std::string_view text);

// "base-graph", "full", "parse-only", "facts-only", "files-nodes-only",
// "edges-no-derived", "reports-only".
std::string_view as_str(SqlIndexMode mode);
// "mode-default", "none", "lightweight", "fact-graph", "all".
std::string_view as_str(SqlDerivedReportScope scope);
// "full", "source-epoch-summary", "deferred".
std::string_view as_str(SqliteHashPolicy policy);

// mode-default resolved by the mode: all for full and reports-only, none
// otherwise; an explicit scope stays.
SqlDerivedReportScope resolve_derived_report_scope(SqlIndexMode mode, SqlDerivedReportScope scope);
// One step down under memory pressure: all -> fact-graph -> lightweight -> none.
SqlDerivedReportScope step_down(SqlDerivedReportScope scope);

struct SqlIndexOptions {
  SqlMemoryPressureOptions memory;
  residency::SqlResidencyOptions residency;
  bool write_snapshot = false;
  bool bulk_load_indexes_after_insert = true;
  bool defer_edge_ranks = true;
  bool defer_symbol_terms = true;
  bool no_cold_fast = false;
  SqliteHashPolicy sqlite_hash_policy = SqliteHashPolicy::source_epoch_summary;
  SqlDerivedReportScope derived_report_scope = SqlDerivedReportScope::mode_default;
  SqlIndexMode mode = SqlIndexMode::base_graph;

  bool operator==(const SqlIndexOptions&) const = default;
};

inline constexpr std::uint64_t kDefaultMaxFiles = 50000;

// What a reindex (and the auto-update rebuild) uses: environment memory
// settings, default residency, no snapshot, full hashing, mode full.
SqlIndexOptions reindex_options();
// What a workspace member ingest uses for a member projection text
// ("full", "full_no_source", "structure_only", "symbols_only", "path_only").
SqlIndexOptions workspace_member_options(std::string_view member_projection);

}  // namespace index_build
