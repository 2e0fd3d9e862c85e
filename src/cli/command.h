// The parsed options of every subcommand, one plain record each, and
// `Command`, the union of the 34 in dispatch order.
//
// Fields are declared in option order; each long option is the field name
// with "_" replaced by "-". Member initializers are the command line's
// defaults (the grammar shows them in help). Value-list options keep the
// text the parser accepted; the handler's conversion turns it into its
// enumeration. Paths are kept as written: nothing is canonicalized here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/socket_address.h"
#include "path_classification/path_audit.h"

namespace cli {

using Path = std::filesystem::path;

// ---- JSON cache and path audit ---------------------------------------------

struct Index {
  Path repo_path;  // positional
  std::uint64_t max_files = 20000;
  bool json = false;
  bool summary_only = false;
  std::optional<Path> cache_path;
  bool write_cache = false;
  bool trust_cache = false;
  bool verify_cache_metadata = false;
};

struct Query {
  Path repo_path;     // positional 1
  std::string query;  // positional 2
  std::uint64_t max_files = 20000;
  bool json = false;
  Path cache_path;  // required
  bool trust_cache = false;
  bool verify_cache_metadata = false;
  std::uint64_t limit = 8;
};

// The options record of `audit-paths` is the path audit's own input.
using AuditPaths = path_classification::path_audit::AuditPathsCommand;

// ---- index build -------------------------------------------------------------

struct IndexSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t max_files = 50000;
  bool summary_only = false;
  bool write_snapshot = false;
  bool no_write_snapshot = false;
  bool bulk_load_indexes_after_insert = false;
  bool defer_edge_ranks = false;
  bool eager_edge_ranks = false;
  bool defer_symbol_terms = false;
  bool eager_symbol_terms = false;
  std::string mode = "base-graph";
  std::string derived_report_scope = "mode-default";
  std::string sqlite_hash_policy = "source-epoch-summary";
  std::optional<std::uint64_t> sql_memory_budget_mb;
  std::optional<std::uint8_t> sql_memory_soft_pct;
  std::optional<std::uint8_t> sql_memory_hard_pct;
  std::optional<std::uint8_t> sql_memory_fatal_pct;
  std::optional<std::uint64_t> sql_memory_min_headroom_mb;
  std::optional<std::uint64_t> sql_memory_check_interval_files;
  std::optional<std::string> sql_low_memory_pragmas;
  std::optional<std::string> sql_adaptive_downgrade;
  std::optional<std::string> sql_residency;
  std::optional<std::string> sql_external_default_tier;
  std::optional<std::string> sql_cold_projection;
  std::optional<std::uint64_t> sql_resident_target_rss_mb;
};

struct WarmupSql {
  Path repo;
  std::optional<Path> artifact_root;
  bool edge_ranks = false;
  bool symbol_terms = false;
  bool candidates = false;
  bool json = false;  // accepted; the output is compact either way
};

struct ReindexSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t max_files = 50000;
};

// ---- graph queries and candidates ------------------------------------------

struct StatusSql {
  Path repo;
  std::optional<Path> artifact_root;
  bool verify_sqlite = false;
};

struct QuerySymbolsSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string query;
  std::uint64_t limit = 10;
};

struct DefineSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string query;
  std::uint64_t limit = 10;
};

struct CallersSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> query;
  std::optional<std::string> stable_key;
  std::uint64_t limit = 500;
};

struct CalleesSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> query;
  std::optional<std::string> stable_key;
  std::uint64_t limit = 500;
};

struct NeighborsSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string stable_key;
  std::uint64_t depth = 2;
  std::string direction = "both";  // not validated here
  std::vector<std::string> edge_kinds;  // each occurrence also split at ","
  std::uint64_t fanout = 50;
  std::uint64_t max_paths = 1000;
  std::uint64_t max_results = 80;
  std::string traversal_scope = "include-cold";
  std::uint64_t cold_boundary_fanout = 2;
};

struct ImpactSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::vector<std::string> changed_path;  // repeatable, never split
  std::vector<std::string> stable_key;    // repeatable, never split
  std::uint64_t depth = 3;
  std::uint64_t fanout = 50;
  std::uint64_t max_paths = 1000;
  std::uint64_t max_results = 500;
};

struct DeadCodeCandidatesSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> path_prefix;
  bool exclude_external_corpus = false;
  std::uint64_t limit = 500;
};

struct ReuseOpportunityCandidatesSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> reuse_subtype;
  std::optional<std::string> path_prefix;
  bool exclude_external_corpus = false;
  std::uint64_t limit = 500;
};

// ---- maintenance ---------------------------------------------------------------

struct PatchFileSql {
  Path repo;
  std::optional<Path> artifact_root;
  Path path;
  std::uint64_t max_files = 50000;
};

struct AutoUpdateSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t max_files = 50000;
  std::uint64_t max_changes = 32;
  std::uint64_t poll_interval_ms = 1000;
  bool reindex_on_surface_change = false;
  bool no_reindex_on_surface_change = false;
};

// ---- services ------------------------------------------------------------------

struct DaemonSql {
  Path repo;
  std::optional<Path> artifact_root;
  Path socket;
  bool watch = false;
  std::uint64_t watch_interval_ms = 1000;
  std::uint64_t watch_max_changes = 32;
  bool watch_reindex_on_surface_change = false;
  std::optional<std::string> sql_residency;
  std::uint64_t sql_residency_interval_ms = 60000;
  std::optional<std::uint64_t> sql_resident_target_rss_mb;
  std::optional<std::string> sql_external_default_tier;
};

struct McpSql {
  Path repo;
  std::optional<Path> artifact_root;
  bool read_only = true;
};

struct McpHttp {
  Path repo;
  std::optional<Path> artifact_root;
  bool read_only = true;
  SocketAddress bind;  // 127.0.0.1:8765
  std::optional<std::string> auth_token;
  std::string path = "/mcp";
  bool allow_non_loopback = false;
};

// ---- residency and index sets ----------------------------------------------------

struct ResidencySql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string mode = "report";
  std::uint64_t batch_rows = 10000;
  std::optional<std::uint64_t> sql_resident_target_rss_mb;
};

struct IndexSetAdd {
  Path artifact_root;
  std::string set;
  std::string repo_id;
  Path root;
  std::string role;
  std::string tier = "cold";
  std::string projection = "structure-only";
  std::string source_policy = "defer";
  std::string bfs_scope = "boundary";
  std::optional<Path> shard_root;
};

struct IndexSetReport {
  Path artifact_root;
  std::optional<std::string> set;
};

struct IndexSetBuild {
  Path artifact_root;
  std::optional<std::string> set;
  std::uint64_t batch_rows = 10000;
};

struct WorkspaceIngestSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> member;
  bool refresh = false;
  std::uint64_t max_files = 50000;
};

// ---- workspace search, mining and learning ---------------------------------------

struct WorkspaceSearchSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::string query;
  std::uint64_t limit = 20;
  std::optional<std::string> scope;
  bool workspace_rerank_beta = false;
  std::optional<Path> workspace_rerank_policy;
};

struct WorkspaceReuseSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::uint64_t limit = 50;
  std::optional<std::string> scope;
  bool write_patterns = false;
};

struct WorkspaceDeadCodeSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> candidate_kind;
  std::uint64_t limit = 100;
  std::optional<std::string> scope;
};

struct SimilarCodeSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> stable_key;
  std::optional<std::string> query;
  std::uint64_t limit = 20;
  std::optional<std::string> scope;
};

struct RecordActivitySql {
  Path artifact_root;
  std::string event_kind;
  std::string source_tool = "mcp";
  std::optional<std::string> repo_key;
  std::optional<std::string> path;
  std::optional<bool> success;  // "true" or "false"
  double weight = 1.0;
};

struct ReplaySearchTrialsSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> set;
  std::optional<Path> boost_json;
  std::uint64_t limit = 200;
};

struct MemoryExtractSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t limit = 500;
};

struct WorkspaceImpactSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::vector<std::string> changed_path;
  std::uint64_t depth = 3;
  std::uint64_t max_results = 80;
};

struct PatternsSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> pattern_kind;
  std::optional<std::string> query;
  std::uint64_t limit = 30;
  std::optional<std::string> scope;
};

// In dispatch order; the index of an alternative is its place in the
// dispatch table.
using Command =
    std::variant<Index, Query, IndexSql, AuditPaths, StatusSql, WarmupSql, QuerySymbolsSql, DefineSql, CallersSql,
                 CalleesSql, NeighborsSql, ImpactSql, DeadCodeCandidatesSql, ReuseOpportunityCandidatesSql,
                 PatchFileSql, AutoUpdateSql, ReindexSql, DaemonSql, ResidencySql, IndexSetAdd, IndexSetReport,
                 IndexSetBuild, WorkspaceIngestSql, WorkspaceSearchSql, WorkspaceReuseSql, WorkspaceDeadCodeSql,
                 SimilarCodeSql, RecordActivitySql, ReplaySearchTrialsSql, MemoryExtractSql, WorkspaceImpactSql,
                 PatternsSql, McpSql, McpHttp>;

inline constexpr std::size_t kSubcommandCount = std::variant_size_v<Command>;

// The names as typed, in the order of `Command`.
inline constexpr std::string_view kSubcommandNames[] = {
    "index",
    "query",
    "index-sql",
    "audit-paths",
    "status-sql",
    "warmup-sql",
    "query-symbols-sql",
    "define-sql",
    "callers-sql",
    "callees-sql",
    "neighbors-sql",
    "impact-sql",
    "dead-code-candidates-sql",
    "reuse-opportunity-candidates-sql",
    "patch-file-sql",
    "auto-update-sql",
    "reindex-sql",
    "daemon-sql",
    "residency-sql",
    "index-set-add",
    "index-set-report",
    "index-set-build",
    "workspace-ingest-sql",
    "workspace-search-sql",
    "workspace-reuse-sql",
    "workspace-dead-code-sql",
    "similar-code-sql",
    "record-activity-sql",
    "replay-search-trials-sql",
    "memory-extract-sql",
    "workspace-impact-sql",
    "patterns-sql",
    "mcp-sql",
    "mcp-http",
};
static_assert(std::size(kSubcommandNames) == kSubcommandCount && kSubcommandCount == 34);

inline std::string_view subcommand_name(const Command& command) { return kSubcommandNames[command.index()]; }

}  // namespace cli
