// The workspace catalog every workspace operation starts from: the members
// registered in the home code index, where each member's shard lives, how a
// query scope decides which members take part, the per-member receipt of
// the reports, and the activity events an operation leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "residency/residency.h"

namespace workspace {

// How far a workspace operation reaches into the set, each further than the
// one before.
enum class SqlWorkspaceQueryScope : std::uint8_t { hot_only, hot_plus_boundary, include_warm, include_cold };

// Lower-cased, every "-" read as "_": "hot"/"hot_only",
// "boundary"/"hot_plus_boundary", "warm"/"include_warm",
// "cold"/"include_cold"/"activate_cold"/"all".
std::optional<SqlWorkspaceQueryScope> workspace_query_scope_from_value(std::string_view text);
// The same of a text that may be absent (nothing then).
std::optional<SqlWorkspaceQueryScope> workspace_query_scope_from_option(const std::optional<std::string>& text);
std::string_view workspace_query_scope_name(SqlWorkspaceQueryScope scope);

// One `repo_members` row with its set; texts exactly as stored.
struct SqlWorkspaceMember {
  std::string set_key;
  std::string member_key;  // also the member's repository key
  std::string root;
  std::string role;
  std::string tier;
  std::string projection;
  std::string source_policy;
  std::string bfs_scope;
  double active_score = 0.0;
  std::optional<std::int64_t> last_indexed_ms;
  std::optional<std::string> shard_root;
};

// The member's code index: its shard root when present and not empty,
// else "{root}/.quor/zero-rirudoraruvu", joined with "code-index.sqlite".
std::filesystem::path shard_db_path(const SqlWorkspaceMember& member);

struct SqlWorkspaceCatalog {
  std::vector<SqlWorkspaceMember> members;  // by tier text, role text, member key
  std::optional<std::string> set_key;
  SqlWorkspaceQueryScope default_scope = SqlWorkspaceQueryScope::hot_plus_boundary;
  // "workspace_member_key_conflict:{key}" per member key that names two
  // roots across sets.
  std::vector<std::string> warnings;
};

// An artifact root that is no folder holds no catalog: the error names it
// and the command that registers the first member there.
support::Status require_catalog_folder(const std::filesystem::path& artifact_root);

// Reads the catalog of one set, or of all sets without a key. Without a key
// each member key is kept once: the member of the hotter tier (an unknown
// tier counts as cold), then of the byte-smaller set key. Fails with the
// kill-switch error first; opens (creating the file) and migrates the home
// database.
support::Result<SqlWorkspaceCatalog> load_workspace_catalog(const std::filesystem::path& artifact_root,
                                                            const std::optional<std::string>& set_key);

// How a member takes part at a scope: "queried", "locator_only" (listed
// with a note naming the scope that would search it) or "skipped".
struct SqlMemberParticipation {
  std::string_view participation;
  std::optional<std::string> note;
};
SqlMemberParticipation member_participation(const SqlWorkspaceMember& member, SqlWorkspaceQueryScope scope);

// One member's line in a search or mining report.
struct SqlWorkspaceMemberReceipt {
  std::string member_key;
  std::string root;
  std::string role;
  std::string tier;
  std::string participation;
  std::uint64_t result_count = 0;
  double duration_ms = 0.0;
  std::optional<std::string> warning;  // omitted when absent
};
support::json::Value to_json(const SqlWorkspaceMemberReceipt& receipt);

// Records one agent event per member (under its repository id when the
// member key has a `repo_residency` row) on the home database, without
// consulting the kill switch or migrating. Never fails: true when at least
// one event was recorded, else false with "activity_events_not_recorded"
// (or "activity_events_not_recorded_catalog_open_failed") appended.
bool record_workspace_activity(const std::filesystem::path& artifact_root,
                               const std::vector<SqlWorkspaceMember>& members, std::string_view event_kind,
                               std::string_view source_tool, bool success, std::vector<std::string>& warnings);

// The whole content of a small regular file: at most `max_bytes`, and
// neither a FIFO, a device nor a directory (each is an error, so reading
// never blocks or exhausts memory). Errors carry the system's text.
inline constexpr std::uint64_t kMaxWorkspaceInputFileBytes = 16ull * 1024 * 1024;
support::Result<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes = kMaxWorkspaceInputFileBytes);

// ---- member ingest -----------------------------------------------------------

struct SqlWorkspaceIngestMemberReceipt {
  std::string member_key;
  std::string root;
  std::string projection;  // as stored
  std::string action;      // "indexed", "skipped_role", "skipped_fresh", "failed"
  double duration_ms = 0.0;
  std::optional<std::string> source_epoch_hash;  // only for "indexed"
  std::optional<std::string> warning;
};

struct SqlWorkspaceIngestReport {
  std::string op = "workspace_ingest";
  std::optional<std::string> set_key;
  std::uint64_t member_count = 0;
  std::uint64_t indexed_count = 0;
  std::uint64_t skipped_count = 0;
  std::uint64_t failed_count = 0;
  std::vector<SqlWorkspaceIngestMemberReceipt> members;
  bool source_writes = false;
  bool local_artifact_writes = true;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlWorkspaceIngestMemberReceipt& receipt);
support::json::Value to_json(const SqlWorkspaceIngestReport& report);

// Builds each member's shard (one after the other) and records when it was
// last indexed. A member is fresh, and skipped without `refresh`, when its
// shard database and the summary.json beside it both exist. Only the kill
// switch, the catalog and the home database fail the call.
support::Result<SqlWorkspaceIngestReport> workspace_ingest_member_sql(const std::filesystem::path& artifact_root,
                                                                      const std::optional<std::string>& set_key,
                                                                      const std::optional<std::string>& member_key,
                                                                      bool refresh, std::uint64_t max_files);

// ---- federated search and rerank ---------------------------------------------

struct SqlWorkspaceSymbolHit {
  std::string repo_id;
  std::string path;  // "{memberKey}:{path}", or the member key alone
  std::string tier;
  std::string role;
  std::string stable_key;
  std::string kind;
  std::string display_name;
  std::optional<std::string> language;
  std::optional<std::string> symbol_kind;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  double score = 0.0;
  double member_score = 0.0;
  std::string score_source;
  std::optional<double> ranker_score;
  std::optional<std::string> signature;
  std::optional<std::string> hydrate;
};
support::json::Value to_json(const SqlWorkspaceSymbolHit& hit);

struct SqlWorkspaceRerankOptions {
  std::optional<std::filesystem::path> policy_path;
  bool rerank = false;  // --workspace-rerank-beta
};

struct SqlWorkspaceRerankReceipt {
  bool requested = true;
  bool active = false;
  std::optional<std::string> policy_id;
  std::uint64_t candidate_count = 0;
  std::uint64_t feature_count = 0;
  std::uint64_t reranked_count = 0;
  std::vector<std::string> missing_features;  // omitted when empty
  std::optional<std::string> warning;
};
support::json::Value to_json(const SqlWorkspaceRerankReceipt& receipt);

struct SqlWorkspaceSearchReport {
  std::string op = "workspace_search";
  std::optional<std::string> set_key;
  std::string query;
  std::string scope;
  std::uint64_t member_count = 0;
  std::uint64_t queried_member_count = 0;
  std::uint64_t result_count = 0;
  std::vector<SqlWorkspaceSymbolHit> results;
  std::vector<SqlWorkspaceMemberReceipt> members;
  std::optional<SqlWorkspaceRerankReceipt> rerank;
  bool source_writes = false;
  bool local_artifact_writes = false;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlWorkspaceSearchReport& report);

inline constexpr std::string_view kColdHydrateNote = "cold_member_payload_is_locator_only_read_file_or_promote_tier";

// Symbol search over the members taking part at the scope (the catalog's
// default when none), hits weighted by tier and role and stably ordered,
// reranked when options are given, cut to the limit (0 reads as 1, at most
// 1000). Records one activity event per member unless `record_activity` is
// false (a replay that must leave no trace).
support::Result<SqlWorkspaceSearchReport> workspace_search_sql_with_options(
    const std::filesystem::path& artifact_root, const std::optional<std::string>& set_key, std::string_view query,
    std::uint64_t limit, std::optional<SqlWorkspaceQueryScope> scope,
    const std::optional<SqlWorkspaceRerankOptions>& rerank, bool record_activity = true);

// The workspace signals a rerank reads once per search.
struct WorkspaceActivitySignal {
  double recency = 0.0;
  double frequency = 0.0;
};
struct WorkspaceMemorySignal {
  double positive = 0.0;
  double negative = 0.0;
  double cochange = 0.0;
};
struct WorkspaceRerankSignals {
  std::unordered_map<std::string, WorkspaceActivitySignal> activity;  // "{repo_key}:{path}"
  std::unordered_map<std::string, WorkspaceMemorySignal> memory;      // memory subject key
  std::set<std::string> import_adjacent;                              // "{member_key}:{path}"
};

// Successful activity events of the home index by "{repo_key}:{path}"
// (recency halves every 30 days from `now_ms`, frequency = weight sum / 50),
// file memory objects, and the resolved imports of every member's shard.
// A source that cannot be read contributes nothing.
WorkspaceRerankSignals gather_workspace_rerank_signals(const std::filesystem::path& artifact_root,
                                                       const std::vector<SqlWorkspaceMember>& members,
                                                       std::int64_t now_ms);

// Distinct runs of ASCII letters (lower-cased) and digits of 3 characters
// or more, in byte order.
std::set<std::string> text_tokens(std::string_view text);
// Jaccard similarity; 0.0 when either set is empty.
double token_overlap_score(const std::set<std::string>& a, const std::set<std::string>& b);
// The 36 named features of one hit.
std::unordered_map<std::string, double> workspace_rerank_features(const SqlWorkspaceSymbolHit& hit,
                                                                  std::string_view query,
                                                                  const WorkspaceRerankSignals& signals);

// Loads the policy, scores every hit and reorders them; the receipt goes to
// `report.rerank`. Never fails: problems end as the receipt's one warning
// with the hits left as they were.
void apply_workspace_rerank(const std::filesystem::path& artifact_root, const std::vector<SqlWorkspaceMember>& members,
                            std::string_view query, std::vector<SqlWorkspaceSymbolHit>& hits,
                            const SqlWorkspaceRerankOptions& options, SqlWorkspaceSearchReport& report);

}  // namespace workspace
