// The parsed options of every subcommand, one plain record each with its
// option table beside it, and `Command`, the union of the 34 in dispatch
// order.
//
// Fields are declared in option order; each long option is the field name
// with "_" replaced by "-". Member initializers are the command line's
// defaults (the grammar shows them in help). The table gives each option's
// name, value list, help text and environment variable (option_table.h). Value-list options keep the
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

#include "cli/option_table.h"
#include "cli/socket_address.h"
#include "cli/value_lists.h"
#include "path_classification/path_audit.h"

namespace cli {

using Path = std::filesystem::path;

// ---- JSON cache and path audit ---------------------------------------------

struct Index {
  // Required and without leading dashes in the table, so it is given by place. This older JSON
  // pair, Index and Query, takes the repository positionally, while the SQL records further down
  // take it through with_repo_and_root.
  Path repo_path;  // positional
  // The JSON cache commands default to 20000 files and the SQL ones to 50000. Each record holds
  // its own initializer, so changing one default leaves the others as they are.
  std::uint64_t max_files = 20000;
  bool json = false;
  bool summary_only = false;
  // Optional here but a plain required Path in Query: indexing can be asked for without naming a
  // cache, querying cannot. Code that reads this field must handle the unset case.
  std::optional<Path> cache_path;
  // Independent of cache_path as far as this record goes: the flag can be set while the path is
  // unset, so the handler has to deal with that pair.
  bool write_cache = false;
  bool trust_cache = false;
  bool verify_cache_metadata = false;
};

// The parameter is only a tag that selects the overload for this record, so the table can be built
// at compile time without an Index object. Each entry binds an option to a member pointer; a field
// added to the struct without an entry here keeps its initializer whatever the user types.
constexpr auto option_table(OptionsOf<Index>) {
  return options(
      opt("REPO_PATH", &Index::repo_path).required(),
      opt("--max-files", &Index::max_files),
      opt("--json", &Index::json),
      opt("--summary-only", &Index::summary_only),
      opt("--cache-path", &Index::cache_path),
      opt("--write-cache", &Index::write_cache),
      opt("--trust-cache", &Index::trust_cache),
      opt("--verify-cache-metadata", &Index::verify_cache_metadata));
}

// Shares most of its cache flags with Index but has no write_cache or summary_only, and adds the
// search text and a result limit. The two records are separate types, so a shared option has to be
// changed in both.
struct Query {
  Path repo_path;     // positional 1
  std::string query;  // positional 2
  std::uint64_t max_files = 20000;
  bool json = false;
  // Has no initializer and would be an empty path by default; the required() mark in the table is
  // what makes the user supply it.
  Path cache_path;  // required
  bool trust_cache = false;
  bool verify_cache_metadata = false;
  // The smallest default limit in this header. Other records use 10 to 500 under the same field
  // name, so a limit must be read together with its command.
  std::uint64_t limit = 8;
};

// The two entries without leading dashes are the positionals. REPO_PATH has to stay ahead of
// QUERY, because their order is all that tells the two values apart on the command line.
constexpr auto option_table(OptionsOf<Query>) {
  return options(
      opt("REPO_PATH", &Query::repo_path).required(),
      opt("QUERY", &Query::query).required(),
      opt("--max-files", &Query::max_files),
      opt("--json", &Query::json),
      opt("--cache-path", &Query::cache_path).required(),
      opt("--trust-cache", &Query::trust_cache),
      opt("--verify-cache-metadata", &Query::verify_cache_metadata),
      opt("--limit", &Query::limit));
}

// The options record of `audit-paths` is the path audit's own input.
using AuditPaths = path_classification::path_audit::AuditPathsCommand;
// The fields and their defaults live in the path audit module, so renaming a member there breaks
// this table at compile time, and changing an initializer there changes this command's default. No
// entry is marked required.
constexpr auto option_table(OptionsOf<AuditPaths>) {
  return options(
      opt("--input", &AuditPaths::input),
      opt("--out-dir", &AuditPaths::out_dir),
      opt("--sqlite-path", &AuditPaths::sqlite_path),
      opt("--label", &AuditPaths::label));
}

// ---- index build -------------------------------------------------------------

struct IndexSql {
  // Bound by with_repo_and_root together with artifact_root, which is why neither has an entry in
  // the table below. A record passed to that helper must keep both member names.
  Path repo;
  // Unset means the user named no artifact root. The field stays empty instead of being filled
  // with a path here, so the code that uses it has to choose the location.
  std::optional<Path> artifact_root;
  std::uint64_t max_files = 50000;
  bool summary_only = false;
  // Can also be switched on through its environment variable. The opposite flag below has no
  // variable, so refusing a snapshot can only be said on the command line.
  bool write_snapshot = false;
  // A separate flag, not the negation of write_snapshot, so that "nothing said" stays visible:
  // both false means no choice was made. The table records the two independently, and a handler
  // must look at both before it decides.
  bool no_write_snapshot = false;
  bool bulk_load_indexes_after_insert = false;
  // The defer and eager flags form pairs for edge ranks and for symbol terms. For example,
  // --eager-edge-ranks alone gives defer false and eager true, while no flag gives false and
  // false, which a single bool could not tell from an explicit "no". Only the defer half of each
  // pair reads an environment variable.
  bool defer_edge_ranks = false;
  bool eager_edge_ranks = false;
  bool defer_symbol_terms = false;
  bool eager_symbol_terms = false;
  // Must be one of the spellings in values::kIndexModes, since the handler converts this text to
  // its enumeration. When a spelling in that list changes, this initializer has to change with it;
  // the same holds for the two defaults below.
  std::string mode = "base-graph";
  // The default is itself a listed word that leaves the scope to the mode, so a handler has to
  // resolve it against mode before it knows the real scope.
  std::string derived_report_scope = "mode-default";
  std::string sqlite_hash_policy = "source-epoch-summary";
  // From here to the end of the record the settings are optional: an empty value means the user
  // gave none, which is different from giving 0. Putting a number here as an initializer would
  // remove that difference for the code that reads it.
  std::optional<std::uint64_t> sql_memory_budget_mb;
  // The three percentages use an 8-bit type, unlike the megabyte and file counts around them.
  // Convert before doing arithmetic with a budget, or print through a wider type, because a stream
  // treats uint8_t as a character.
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

// The helper receives the shared entries' owner as a template argument and the command's own
// entries as arguments. Options with one_of accept only words from the named list. The hash policy
// is the one option in this header that names two environment variables, so both names must be
// kept for existing setups to work.
constexpr auto option_table(OptionsOf<IndexSql>) {
  return with_repo_and_root<IndexSql>(
      opt("--max-files", &IndexSql::max_files),
      opt("--summary-only", &IndexSql::summary_only),
      opt("--write-snapshot", &IndexSql::write_snapshot).env("QUOR_SQL_INDEX_WRITE_SNAPSHOT"),
      opt("--no-write-snapshot", &IndexSql::no_write_snapshot),
      opt("--bulk-load-indexes-after-insert", &IndexSql::bulk_load_indexes_after_insert)
          .env("QUOR_SQL_INDEX_BULK_LOAD_INDEXES_AFTER_INSERT"),
      opt("--defer-edge-ranks", &IndexSql::defer_edge_ranks).env("QUOR_SQL_INDEX_DEFER_EDGE_RANKS"),
      opt("--eager-edge-ranks", &IndexSql::eager_edge_ranks),
      opt("--defer-symbol-terms", &IndexSql::defer_symbol_terms).env("QUOR_SQL_INDEX_DEFER_SYMBOL_TERMS"),
      opt("--eager-symbol-terms", &IndexSql::eager_symbol_terms),
      opt("--mode", &IndexSql::mode).one_of(values::kIndexModes),
      opt("--derived-report-scope", &IndexSql::derived_report_scope).one_of(values::kDerivedReportScopes)
          .env("QUOR_SQL_DERIVED_REPORT_SCOPE"),
      opt("--sqlite-hash-policy", &IndexSql::sqlite_hash_policy).one_of(values::kSqliteHashPolicies)
          .env("QUOR_SQL_INDEX_SQLITE_HASH_POLICY", "QUOR_SQLITE_HASH_POLICY"),
      opt("--sql-memory-budget-mb", &IndexSql::sql_memory_budget_mb),
      opt("--sql-memory-soft-pct", &IndexSql::sql_memory_soft_pct),
      opt("--sql-memory-hard-pct", &IndexSql::sql_memory_hard_pct),
      opt("--sql-memory-fatal-pct", &IndexSql::sql_memory_fatal_pct),
      opt("--sql-memory-min-headroom-mb", &IndexSql::sql_memory_min_headroom_mb),
      opt("--sql-memory-check-interval-files", &IndexSql::sql_memory_check_interval_files),
      opt("--sql-low-memory-pragmas", &IndexSql::sql_low_memory_pragmas).one_of(values::kLowMemoryPragmas),
      opt("--sql-adaptive-downgrade", &IndexSql::sql_adaptive_downgrade).one_of(values::kAdaptiveDowngrade),
      opt("--sql-residency", &IndexSql::sql_residency).one_of(values::kResidencyModes),
      opt("--sql-external-default-tier", &IndexSql::sql_external_default_tier).one_of(values::kTiers),
      opt("--sql-cold-projection", &IndexSql::sql_cold_projection).one_of(values::kColdProjections),
      opt("--sql-resident-target-rss-mb", &IndexSql::sql_resident_target_rss_mb));
}

// The three work flags all start false, so a run without them asks for nothing by name; what that
// means is left to the handler.
struct WarmupSql {
  Path repo;
  std::optional<Path> artifact_root;
  bool edge_ranks = false;
  bool symbol_terms = false;
  bool candidates = false;
  bool json = false;  // accepted; the output is compact either way
};

// Keeps --json in the table although it changes nothing in the output: removing the entry would
// make command lines that pass it fail to parse.
constexpr auto option_table(OptionsOf<WarmupSql>) {
  return with_repo_and_root<WarmupSql>(
      opt("--edge-ranks", &WarmupSql::edge_ranks),
      opt("--symbol-terms", &WarmupSql::symbol_terms),
      opt("--candidates", &WarmupSql::candidates),
      opt("--json", &WarmupSql::json));
}

// Offers only the file limit out of the many IndexSql settings. Anything else that a reindex needs
// has to come from somewhere other than this record.
struct ReindexSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t max_files = 50000;
};

// Even with a single option of its own, the command goes through the shared helper, so a change to
// the repository options reaches it too.
constexpr auto option_table(OptionsOf<ReindexSql>) {
  return with_repo_and_root<ReindexSql>(
      opt("--max-files", &ReindexSql::max_files));
}

// ---- graph queries and candidates ------------------------------------------

struct StatusSql {
  // The repository has no initializer, so a StatusSql built by hand, for example in a test, starts
  // with an empty path and must have it filled in.
  Path repo;
  std::optional<Path> artifact_root;
  // Off by default, so verification of the database is something the caller has to ask for.
  bool verify_sqlite = false;
};

constexpr auto option_table(OptionsOf<StatusSql>) {
  return with_repo_and_root<StatusSql>(
      opt("--verify-sqlite", &StatusSql::verify_sqlite));
}

// Has the same members as DefineSql on purpose of type, not of content: the variant index and the
// option table are both chosen by type, so merging the two records into one alias would make the
// commands indistinguishable.
struct QuerySymbolsSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string query;
  std::uint64_t limit = 10;
};

// One table for records that have a required std::string query and a limit. Only the member names
// come from T; the default is read from the record itself, so two users of this template may have
// different limits. An option added here appears in each command that uses it.
template <class T>
constexpr auto symbol_query_options() {
  return with_repo_and_root<T>(
      opt("--query", &T::query).required(),
      opt("--limit", &T::limit));
}
constexpr auto option_table(OptionsOf<QuerySymbolsSql>) { return symbol_query_options<QuerySymbolsSql>(); }

// A distinct type with the members of QuerySymbolsSql. Its limit is a separate initializer, so the
// two defaults agree at 10 only as long as both are edited together.
struct DefineSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string query;
  std::uint64_t limit = 10;
};

// Uses the shared template, so --query is required here just as it is for query-symbols-sql.
constexpr auto option_table(OptionsOf<DefineSql>) { return symbol_query_options<DefineSql>(); }

// Both ways of naming the symbol are optional members, because either one is enough. Test which of
// them is set before reading a value; an empty string that was typed is still a set value.
struct CallersSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> query;
  std::optional<std::string> stable_key;
  std::uint64_t limit = 500;
};

// Either `--query` or `--stable-key` is required; the grammar checks it.
template <class T>
constexpr auto direct_calls_options() {
  // Neither entry carries required(), since that mark applies to one option alone and would reject
  // a call that gives only the other. The either-or rule therefore cannot be seen in this table
  // and has to be kept in step with the grammar when a command starts using this template.
  return with_repo_and_root<T>(
      opt("--query", &T::query),
      opt("--stable-key", &T::stable_key),
      opt("--limit", &T::limit));
}
constexpr auto option_table(OptionsOf<CallersSql>) { return direct_calls_options<CallersSql>(); }

// Repeats the members of CallersSql as its own type, so that the direction of the lookup is
// carried by which alternative the variant holds and needs no extra field.
struct CalleesSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> query;
  std::optional<std::string> stable_key;
  std::uint64_t limit = 500;
};

constexpr auto option_table(OptionsOf<CalleesSql>) { return direct_calls_options<CalleesSql>(); }

// Unlike callers and callees, which also accept a query, this walk starts only from a stable key,
// and the key is required. The remaining fields bound the walk separately: depth, fanout, paths
// and results each have their own limit.
struct NeighborsSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::string stable_key;
  std::uint64_t depth = 2;
  // The table has no one_of list for this option, so any text gets through parsing and the code
  // that uses it has to handle an unknown word.
  std::string direction = "both";  // not validated here
  // Occurrences add up: "--edge-kinds a,b --edge-kinds c" gives the three entries a, b and c. An
  // empty vector means that the option was not used.
  std::vector<std::string> edge_kinds;  // each occurrence also split at ","
  std::uint64_t fanout = 50;
  std::uint64_t max_paths = 1000;
  std::uint64_t max_results = 80;
  std::string traversal_scope = "include-cold";
  std::uint64_t cold_boundary_fanout = 2;
};

// split_commas() is attached to --edge-kinds alone. Repeatable options elsewhere lack it on
// purpose of their content, so do not copy it to options that hold paths.
constexpr auto option_table(OptionsOf<NeighborsSql>) {
  return with_repo_and_root<NeighborsSql>(
      opt("--stable-key", &NeighborsSql::stable_key).required(),
      opt("--depth", &NeighborsSql::depth),
      opt("--direction", &NeighborsSql::direction),
      opt("--edge-kinds", &NeighborsSql::edge_kinds).split_commas(),
      opt("--fanout", &NeighborsSql::fanout),
      opt("--max-paths", &NeighborsSql::max_paths),
      opt("--max-results", &NeighborsSql::max_results),
      opt("--traversal-scope", &NeighborsSql::traversal_scope).one_of(values::kTraversalScopes),
      opt("--cold-boundary-fanout", &NeighborsSql::cold_boundary_fanout));
}

// Takes two kinds of starting point, and both lists may be filled at once. Neither is marked
// required in the table, so both can also arrive empty as far as the table goes.
struct ImpactSql {
  Path repo;
  std::optional<Path> artifact_root;
  // A comma is legal in a file name, so "a,b.cc" must stay one path. Several paths are given by
  // repeating the option.
  std::vector<std::string> changed_path;  // repeatable, never split
  std::vector<std::string> stable_key;    // repeatable, never split
  std::uint64_t depth = 3;
  std::uint64_t fanout = 50;
  std::uint64_t max_paths = 1000;
  // Much higher than the 80 of neighbors-sql and workspace-impact-sql, although the field has the
  // same name; code shared between these commands should take the limit from the record and not
  // assume one value.
  std::uint64_t max_results = 500;
};

constexpr auto option_table(OptionsOf<ImpactSql>) {
  return with_repo_and_root<ImpactSql>(
      opt("--changed-path", &ImpactSql::changed_path),
      opt("--stable-key", &ImpactSql::stable_key),
      opt("--depth", &ImpactSql::depth),
      opt("--fanout", &ImpactSql::fanout),
      opt("--max-paths", &ImpactSql::max_paths),
      opt("--max-results", &ImpactSql::max_results));
}

// Both filters are optional strings, so "no filter" is the unset state and differs from a filter
// with empty text.
struct DeadCodeCandidatesSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> path_prefix;
  bool exclude_external_corpus = false;
  std::uint64_t limit = 500;
};

// The candidate kind has no value list, so a misspelled kind is not caught by this table and
// reaches the handler as typed.
constexpr auto option_table(OptionsOf<DeadCodeCandidatesSql>) {
  return with_repo_and_root<DeadCodeCandidatesSql>(
      opt("--candidate-kind", &DeadCodeCandidatesSql::candidate_kind),
      opt("--path-prefix", &DeadCodeCandidatesSql::path_prefix),
      opt("--exclude-external-corpus", &DeadCodeCandidatesSql::exclude_external_corpus),
      opt("--limit", &DeadCodeCandidatesSql::limit));
}

// Adds a subtype to the filters of DeadCodeCandidatesSql. The subtype can be set without a kind,
// since nothing in the record links the two.
struct ReuseOpportunityCandidatesSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> reuse_subtype;
  std::optional<std::string> path_prefix;
  bool exclude_external_corpus = false;
  std::uint64_t limit = 500;
};

constexpr auto option_table(OptionsOf<ReuseOpportunityCandidatesSql>) {
  return with_repo_and_root<ReuseOpportunityCandidatesSql>(
      opt("--candidate-kind", &ReuseOpportunityCandidatesSql::candidate_kind),
      opt("--reuse-subtype", &ReuseOpportunityCandidatesSql::reuse_subtype),
      opt("--path-prefix", &ReuseOpportunityCandidatesSql::path_prefix),
      opt("--exclude-external-corpus", &ReuseOpportunityCandidatesSql::exclude_external_corpus),
      opt("--limit", &ReuseOpportunityCandidatesSql::limit));
}

// ---- maintenance ---------------------------------------------------------------

struct PatchFileSql {
  Path repo;
  std::optional<Path> artifact_root;
  // The single file to patch, and not the repository, which is repo. It is kept as typed, so
  // whether it is relative or absolute has to be settled by the code that uses it.
  Path path;
  std::uint64_t max_files = 50000;
};

constexpr auto option_table(OptionsOf<PatchFileSql>) {
  return with_repo_and_root<PatchFileSql>(
      opt("--path", &PatchFileSql::path).required(),
      opt("--max-files", &PatchFileSql::max_files));
}

// The reindex choice is again a pair of flags, so that silence, yes and no stay three different
// answers. The environment variable is tied to the positive flag only.
struct AutoUpdateSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t max_files = 50000;
  std::uint64_t max_changes = 32;
  // In milliseconds, so the default is one second. The daemon has its own copy of this default and
  // of max_changes under the watch_ names; changing the values here does not change them there.
  std::uint64_t poll_interval_ms = 1000;
  bool reindex_on_surface_change = false;
  bool no_reindex_on_surface_change = false;
};

constexpr auto option_table(OptionsOf<AutoUpdateSql>) {
  return with_repo_and_root<AutoUpdateSql>(
      opt("--max-files", &AutoUpdateSql::max_files),
      opt("--max-changes", &AutoUpdateSql::max_changes),
      opt("--poll-interval-ms", &AutoUpdateSql::poll_interval_ms),
      opt("--reindex-on-surface-change", &AutoUpdateSql::reindex_on_surface_change).env("QUOR_SQL_AUTO_UPDATE_REINDEX"),
      opt("--no-reindex-on-surface-change", &AutoUpdateSql::no_reindex_on_surface_change));
}

// ---- services ------------------------------------------------------------------

struct DaemonSql {
  Path repo;
  std::optional<Path> artifact_root;
  // A plain Path marked required in the table: there is no default socket location to fall back
  // on.
  Path socket;
  // The fields with the watch_ prefix can be given even when this is false, so a handler has to
  // check this flag before it acts on them.
  bool watch = false;
  std::uint64_t watch_interval_ms = 1000;
  std::uint64_t watch_max_changes = 32;
  bool watch_reindex_on_surface_change = false;
  // Optional, so that "no residency mode given" can be told from each listed mode. ResidencySql,
  // by contrast, has a definite default and a different value list.
  std::optional<std::string> sql_residency;
  // 60000 ms is one minute, 60 times the default watch interval. The two timers are separate
  // settings.
  std::uint64_t sql_residency_interval_ms = 60000;
  std::optional<std::uint64_t> sql_resident_target_rss_mb;
  std::optional<std::string> sql_external_default_tier;
};

// Only --watch reads an environment variable here. The reindex flag has none, although the similar
// flag of auto-update-sql does, so that variable does not reach this record through its table.
constexpr auto option_table(OptionsOf<DaemonSql>) {
  return with_repo_and_root<DaemonSql>(
      opt("--socket", &DaemonSql::socket).required(),
      opt("--watch", &DaemonSql::watch).env("QUOR_SQL_AUTO_UPDATE_WATCHER"),
      opt("--watch-interval-ms", &DaemonSql::watch_interval_ms),
      opt("--watch-max-changes", &DaemonSql::watch_max_changes),
      opt("--watch-reindex-on-surface-change", &DaemonSql::watch_reindex_on_surface_change),
      opt("--sql-residency", &DaemonSql::sql_residency).one_of(values::kResidencyModes),
      opt("--sql-residency-interval-ms", &DaemonSql::sql_residency_interval_ms),
      opt("--sql-resident-target-rss-mb", &DaemonSql::sql_resident_target_rss_mb),
      opt("--sql-external-default-tier", &DaemonSql::sql_external_default_tier).one_of(values::kTiers));
}

// Has no address or token fields; those belong to McpHttp. The two servers are separate
// alternatives, so an option meant for both has to be added twice.
struct McpSql {
  Path repo;
  std::optional<Path> artifact_root;
  bool read_only = true;
};

constexpr auto option_table(OptionsOf<McpSql>) {
  return with_repo_and_root<McpSql>(
      opt("--read-only", &McpSql::read_only));
}

struct McpHttp {
  Path repo;
  std::optional<Path> artifact_root;
  bool read_only = true;
  SocketAddress bind;  // 127.0.0.1:8765
  // Unset means no token was supplied, which is not the same as an empty one. Reading it from the
  // environment variable keeps it off the command line, where process listings could show it.
  std::optional<std::string> auth_token;
  std::string path = "/mcp";
  // Starts false, which fits the loopback default of bind. A caller who binds elsewhere has two
  // options to set, as the record does not derive this one from the address.
  bool allow_non_loopback = false;
};

constexpr auto option_table(OptionsOf<McpHttp>) {
  return with_repo_and_root<McpHttp>(
      opt("--read-only", &McpHttp::read_only),
      opt("--bind", &McpHttp::bind),
      opt("--auth-token", &McpHttp::auth_token).env("QUOR_MCP_HTTP_TOKEN"),
      opt("--path", &McpHttp::path),
      opt("--allow-non-loopback", &McpHttp::allow_non_loopback));
}

// ---- residency and index sets ----------------------------------------------------

struct ResidencySql {
  Path repo;
  std::optional<Path> artifact_root;
  // Checked against kResidencyPassModes and not kResidencyModes, which serves the --sql-residency
  // options. The two lists are separate, so a word valid for one cannot be assumed valid for the
  // other.
  std::string mode = "report";
  std::uint64_t batch_rows = 10000;
  std::optional<std::uint64_t> sql_resident_target_rss_mb;
};

constexpr auto option_table(OptionsOf<ResidencySql>) {
  return with_repo_and_root<ResidencySql>(
      opt("--mode", &ResidencySql::mode).one_of(values::kResidencyPassModes),
      opt("--batch-rows", &ResidencySql::batch_rows),
      opt("--sql-resident-target-rss-mb", &ResidencySql::sql_resident_target_rss_mb));
}

// The first five fields are required and describe the member; the four text fields after them have
// defaults taken from their value lists, and shard_root may stay unset.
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

// Written out with options() instead of with_artifact_root_and_set, because the set is a required
// plain string here while the records using that helper hold it as an optional. The role has a
// value list but no default, so it needs both one_of and required().
constexpr auto option_table(OptionsOf<IndexSetAdd>) {
  return options(
      opt("--artifact-root", &IndexSetAdd::artifact_root).required(),
      opt("--set", &IndexSetAdd::set).required(),
      opt("--repo-id", &IndexSetAdd::repo_id).required(),
      opt("--root", &IndexSetAdd::root).required(),
      opt("--role", &IndexSetAdd::role).one_of(values::kRepoRoles).required(),
      opt("--tier", &IndexSetAdd::tier).one_of(values::kTiers),
      opt("--projection", &IndexSetAdd::projection).one_of(values::kMemberProjections),
      opt("--source-policy", &IndexSetAdd::source_policy).one_of(values::kSourcePolicies),
      opt("--bfs-scope", &IndexSetAdd::bfs_scope).one_of(values::kBfsScopes),
      opt("--shard-root", &IndexSetAdd::shard_root).help(
          "Out-of-tree shard root for team central indexing. Omit to keep the shard in-tree at "
          "`{root}/.quor/zero-rirudoraruvu`"));
}

struct IndexSetReport {
  // Required through the helper's records as the place to look, while the set may be left out; a
  // handler must therefore be able to work without a set name.
  Path artifact_root;
  std::optional<std::string> set;
};

// Passes no entries of its own, so the helper alone makes up the whole table.
constexpr auto option_table(OptionsOf<IndexSetReport>) {
  return with_artifact_root_and_set<IndexSetReport>();
}

struct IndexSetBuild {
  Path artifact_root;
  std::optional<std::string> set;
  // The same default as in ResidencySql but a separate initializer, so tune the two one by one.
  std::uint64_t batch_rows = 10000;
};

constexpr auto option_table(OptionsOf<IndexSetBuild>) {
  return with_artifact_root_and_set<IndexSetBuild>(
      opt("--batch-rows", &IndexSetBuild::batch_rows));
}

struct WorkspaceIngestSql {
  Path artifact_root;
  std::optional<std::string> set;
  // Optional and independent of set in this record: a member can be named without a set, and the
  // handler has to decide what that selects.
  std::optional<std::string> member;
  bool refresh = false;
  std::uint64_t max_files = 50000;
};

constexpr auto option_table(OptionsOf<WorkspaceIngestSql>) {
  return with_artifact_root_and_set<WorkspaceIngestSql>(
      opt("--member", &WorkspaceIngestSql::member),
      opt("--refresh", &WorkspaceIngestSql::refresh),
      opt("--max-files", &WorkspaceIngestSql::max_files));
}

// ---- workspace search, mining and learning ---------------------------------------

struct WorkspaceSearchSql {
  // As in the other workspace records, the repository is absent: these commands start from the
  // artifact root and may narrow it by set.
  Path artifact_root;
  std::optional<std::string> set;
  std::string query;
  std::uint64_t limit = 20;
  std::optional<std::string> scope;
  bool workspace_rerank_beta = false;
  // Can be given while workspace_rerank_beta is false. Nothing here makes the path switch the flag
  // on, so both must be looked at.
  std::optional<Path> workspace_rerank_policy;
};

constexpr auto option_table(OptionsOf<WorkspaceSearchSql>) {
  return with_artifact_root_and_set<WorkspaceSearchSql>(
      opt("--query", &WorkspaceSearchSql::query).required(),
      opt("--limit", &WorkspaceSearchSql::limit),
      opt("--scope", &WorkspaceSearchSql::scope).one_of(values::kWorkspaceScopes),
      opt("--workspace-rerank-beta", &WorkspaceSearchSql::workspace_rerank_beta),
      opt("--workspace-rerank-policy", &WorkspaceSearchSql::workspace_rerank_policy));
}

// Has no query, unlike the search record, so limit and scope are the only ways to narrow the
// result beyond the set.
struct WorkspaceReuseSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::uint64_t limit = 50;
  std::optional<std::string> scope;
  // Off by default, so storing patterns is an explicit request and a plain run does not ask for
  // it.
  bool write_patterns = false;
};

constexpr auto option_table(OptionsOf<WorkspaceReuseSql>) {
  return with_artifact_root_and_set<WorkspaceReuseSql>(
      opt("--limit", &WorkspaceReuseSql::limit),
      opt("--scope", &WorkspaceReuseSql::scope).one_of(values::kWorkspaceScopes),
      opt("--write-patterns", &WorkspaceReuseSql::write_patterns));
}

struct WorkspaceDeadCodeSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> candidate_kind;
  std::uint64_t limit = 100;
  // Held as an optional even though the table restricts its words: unset says that no scope was
  // chosen, and the handler picks what to do then.
  std::optional<std::string> scope;
};

constexpr auto option_table(OptionsOf<WorkspaceDeadCodeSql>) {
  return with_artifact_root_and_set<WorkspaceDeadCodeSql>(
      opt("--candidate-kind", &WorkspaceDeadCodeSql::candidate_kind),
      opt("--limit", &WorkspaceDeadCodeSql::limit),
      opt("--scope", &WorkspaceDeadCodeSql::scope).one_of(values::kWorkspaceScopes));
}

// The starting point may be a stable key or a query. Both are optional and the table cannot
// express a rule between them, so code must not read either without a check.
struct SimilarCodeSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> stable_key;
  std::optional<std::string> query;
  std::uint64_t limit = 20;
  std::optional<std::string> scope;
};

constexpr auto option_table(OptionsOf<SimilarCodeSql>) {
  return with_artifact_root_and_set<SimilarCodeSql>(
      opt("--stable-key", &SimilarCodeSql::stable_key),
      opt("--query", &SimilarCodeSql::query),
      opt("--limit", &SimilarCodeSql::limit),
      opt("--scope", &SimilarCodeSql::scope).one_of(values::kWorkspaceScopes));
}

struct RecordActivitySql {
  Path artifact_root;
  std::string event_kind;
  std::string source_tool = "mcp";
  std::optional<std::string> repo_key;
  std::optional<std::string> path;
  // Three states matter: unset means the outcome is unknown, and false means a known failure.
  // Testing the optional itself only tells whether a value was given, so read the contained bool
  // as well.
  std::optional<bool> success;  // "true" or "false"
  double weight = 1.0;
};

// Uses options() because this record has an artifact root but no set, and
// with_artifact_root_and_set needs both members.
constexpr auto option_table(OptionsOf<RecordActivitySql>) {
  return options(
      opt("--artifact-root", &RecordActivitySql::artifact_root).required(),
      opt("--event-kind", &RecordActivitySql::event_kind).required(),
      opt("--source-tool", &RecordActivitySql::source_tool),
      opt("--repo-key", &RecordActivitySql::repo_key),
      opt("--path", &RecordActivitySql::path),
      opt("--success", &RecordActivitySql::success),
      opt("--weight", &RecordActivitySql::weight));
}

// Mixes the two families: it is based on a repository but also accepts a set, so --set is listed
// as an entry of its own instead of coming from a helper.
struct ReplaySearchTrialsSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::optional<std::string> set;
  std::optional<Path> boost_json;
  std::uint64_t limit = 200;
};

constexpr auto option_table(OptionsOf<ReplaySearchTrialsSql>) {
  return with_repo_and_root<ReplaySearchTrialsSql>(
      opt("--set", &ReplaySearchTrialsSql::set),
      opt("--boost-json", &ReplaySearchTrialsSql::boost_json),
      opt("--limit", &ReplaySearchTrialsSql::limit));
}

// Takes nothing but a limit beyond the shared repository options.
struct MemoryExtractSql {
  Path repo;
  std::optional<Path> artifact_root;
  std::uint64_t limit = 500;
};

constexpr auto option_table(OptionsOf<MemoryExtractSql>) {
  return with_repo_and_root<MemoryExtractSql>(
      opt("--limit", &MemoryExtractSql::limit));
}

// A narrower form of ImpactSql: it has no stable keys, fanout or path limit, and its result limit
// is 80 instead of 500.
struct WorkspaceImpactSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::vector<std::string> changed_path;
  std::uint64_t depth = 3;
  std::uint64_t max_results = 80;
};

// --changed-path has no split_commas() here either, so a path with a comma stays whole and several
// paths need several occurrences.
constexpr auto option_table(OptionsOf<WorkspaceImpactSql>) {
  return with_artifact_root_and_set<WorkspaceImpactSql>(
      opt("--changed-path", &WorkspaceImpactSql::changed_path),
      opt("--depth", &WorkspaceImpactSql::depth),
      opt("--max-results", &WorkspaceImpactSql::max_results));
}

// Kind, query and scope are three optional filters. Of these only scope is held to a value list,
// so the kind arrives as free text.
struct PatternsSql {
  Path artifact_root;
  std::optional<std::string> set;
  std::optional<std::string> pattern_kind;
  std::optional<std::string> query;
  std::uint64_t limit = 30;
  std::optional<std::string> scope;
};

constexpr auto option_table(OptionsOf<PatternsSql>) {
  return with_artifact_root_and_set<PatternsSql>(
      opt("--pattern-kind", &PatternsSql::pattern_kind),
      opt("--query", &PatternsSql::query),
      opt("--limit", &PatternsSql::limit),
      opt("--scope", &PatternsSql::scope).one_of(values::kWorkspaceScopes));
}

// In dispatch order; the index of an alternative is its place in the
// dispatch table.
using Command =
    std::variant<Index, Query, IndexSql, AuditPaths, StatusSql, WarmupSql, QuerySymbolsSql, DefineSql, CallersSql,
                 CalleesSql, NeighborsSql, ImpactSql, DeadCodeCandidatesSql, ReuseOpportunityCandidatesSql,
                 PatchFileSql, AutoUpdateSql, ReindexSql, DaemonSql, ResidencySql, IndexSetAdd, IndexSetReport,
                 IndexSetBuild, WorkspaceIngestSql, WorkspaceSearchSql, WorkspaceReuseSql, WorkspaceDeadCodeSql,
                 SimilarCodeSql, RecordActivitySql, ReplaySearchTrialsSql, MemoryExtractSql, WorkspaceImpactSql,
                 PatternsSql, McpSql, McpHttp>;

// Derived from the variant, so adding an alternative changes it without an edit here; the
// assertion below then fails until the name list and the literal follow.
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
// Catches a command added to only one of the two lists, but not two names in the wrong order,
// since the count stays the same. Check the position by hand when inserting in the middle.
static_assert(std::size(kSubcommandNames) == kSubcommandCount && kSubcommandCount == 34);

// The variant index is used directly as the array index: a command holding IndexSql has index 2
// and gives "index-sql", and McpHttp at 33 gives "mcp-http". The command must hold a value,
// because a valueless variant reports variant_npos, which is outside the array. The returned view
// refers to a string literal and outlives the command.
inline std::string_view subcommand_name(const Command& command) { return kSubcommandNames[command.index()]; }

}  // namespace cli
