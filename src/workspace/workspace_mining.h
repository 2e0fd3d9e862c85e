// Workspace mining over the member shards of an index set: where else code
// like a given symbol lives, shapes several members define each on their
// own (reuse families), and dead-code candidates weighed against the other
// members' imports. Every report is advisory; shards are read, never edited.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "workspace/workspace.h"

namespace workspace {

// ---- shared term functions ----------------------------------------------------

// Runs of ASCII letters, digits and "_" (lower-cased) of at least 2 bytes;
// every other character, non-ASCII ones included, ends a run.
// "fn parse(A: &str) -> Vec" gives fn, parse, str, vec.
std::set<std::string> signature_tokens(std::string_view text);

// |a ∩ b| / |a ∪ b|; 0 when both are empty.
double jaccard(const std::set<std::string>& a, const std::set<std::string>& b);

// The three fixed safety texts of the reuse and dead-code reports.
std::vector<std::string> report_only_safety_language();

// ---- similar code ----------------------------------------------------------------

struct SqlSimilarTarget {
  std::string repo_id;
  std::string stable_key;
  std::string display_name;
  std::optional<std::string> path;
  std::uint64_t term_count = 0;
  std::string term_source;  // "symbol_terms", "name_signature_fallback" or ""
};
support::json::Value to_json(const SqlSimilarTarget& target);

struct SqlSimilarHit {
  std::string repo_id;
  std::string path;
  std::string tier;
  std::string stable_key;
  std::string display_name;
  std::optional<std::string> symbol_kind;
  std::optional<std::uint64_t> start_line;
  double similarity = 0.0;
  std::uint64_t shared_terms = 0;
  std::optional<std::string> signature;
};
support::json::Value to_json(const SqlSimilarHit& hit);

struct SqlSimilarCodeReport {
  std::string op = "similar_code";
  std::optional<std::string> set_key;
  std::string scope;
  std::optional<SqlSimilarTarget> target;
  std::uint64_t result_count = 0;
  std::vector<SqlSimilarHit> results;
  std::vector<SqlWorkspaceMemberReceipt> members;
  bool source_writes = false;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlSimilarCodeReport& report);

// The target by stable key (wins) or by normalised name in the first
// queryable member that has it; then every queryable member's symbols
// ranked by shared terms. With an empty catalog the home index is searched
// as member "repo".
support::Result<SqlSimilarCodeReport> similar_code_sql(const std::filesystem::path& artifact_root,
                                                       const std::optional<std::string>& set_key,
                                                       const std::optional<std::string>& stable_key,
                                                       const std::optional<std::string>& query, std::uint64_t limit,
                                                       std::optional<SqlWorkspaceQueryScope> scope);

// ---- reuse families --------------------------------------------------------------

// True for the names never counted as a shape ("init", "main", "tostring", ...).
bool is_generic_stem(std::string_view name_norm);

struct SqlWorkspaceReuseFamilyRef {
  std::string repo_id;
  std::string path;
  std::string stable_key;
  std::string display_name;
  std::optional<std::uint64_t> start_line;
  std::optional<std::string> signature;
};
support::json::Value to_json(const SqlWorkspaceReuseFamilyRef& ref);

struct SqlWorkspaceReuseFamily {
  std::string shape_key;
  std::string display_name;
  std::string symbol_kind;
  std::uint64_t repo_spread = 0;
  std::uint64_t symbol_count = 0;
  double signature_similarity = 0.0;
  double score = 0.0;
  std::vector<SqlWorkspaceReuseFamilyRef> refs;
  std::string memory_status = "candidate";
  std::string belief = "local";
};
support::json::Value to_json(const SqlWorkspaceReuseFamily& family);

struct SqlWorkspaceReuseReport {
  std::string op = "workspace_reuse";
  std::optional<std::string> set_key;
  std::string scope;
  std::uint64_t member_count = 0;
  std::uint64_t queried_member_count = 0;
  std::uint64_t family_count = 0;
  std::vector<SqlWorkspaceReuseFamily> families;
  std::uint64_t patterns_written = 0;
  std::vector<SqlWorkspaceMemberReceipt> members;
  bool source_writes = false;
  bool local_artifact_writes = false;
  std::vector<std::string> safety_language;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlWorkspaceReuseReport& report);

// Mean pairwise Jaccard of the first 8 non-empty signature token sets of
// the references; 0 with fewer than two.
double reuse_signature_similarity(const std::vector<SqlWorkspaceReuseFamilyRef>& refs);
// 10 x spread + 5 x similarity + min(count, 10).
double reuse_family_score(std::uint64_t repo_spread, double signature_similarity, std::uint64_t symbol_count);

// Shapes (kind, normalised name) counted in at least two queried members,
// best 2 x limit examined, families ordered by score; with `write_patterns`
// each family is upserted into `code_patterns` as "reuse:{shapeKey}".
support::Result<SqlWorkspaceReuseReport> workspace_reuse_sql(const std::filesystem::path& artifact_root,
                                                             const std::optional<std::string>& set_key,
                                                             std::uint64_t limit,
                                                             std::optional<SqlWorkspaceQueryScope> scope,
                                                             bool write_patterns);

// ---- dead code ---------------------------------------------------------------------

// One candidate of a member's own dead-code query, with the fields the
// cross-repository check reads and the whole record as reported.
struct WorkspaceMemberDeadCodeCandidate {
  std::string candidate_kind;
  double confidence = 0.0;
  std::optional<std::string> path;
  std::optional<std::string> display_name;
  support::json::Value candidate;
};

struct SqlWorkspaceDeadCodeCandidate {
  std::string repo_id;
  std::optional<std::string> path;  // "{memberKey}:{path}"
  std::optional<std::string> display_name;
  std::string candidate_kind;
  double confidence = 0.0;
  double adjusted_confidence = 0.0;
  std::vector<std::string> cross_repo_imported_by;
  bool cross_repo_unreferenced = false;
  std::string memory_status = "candidate";
  std::string belief = "local";
  support::json::Value candidate;
};
support::json::Value to_json(const SqlWorkspaceDeadCodeCandidate& candidate);

struct SqlWorkspaceDeadCodeReport {
  std::string op = "workspace_dead_code";
  std::optional<std::string> set_key;
  std::string scope;
  std::uint64_t member_count = 0;
  std::uint64_t decision_member_count = 0;
  std::uint64_t evidence_member_count = 0;
  std::uint64_t candidate_count = 0;
  std::uint64_t demoted_by_cross_repo_import = 0;
  std::uint64_t corroborated_unreferenced = 0;
  std::vector<SqlWorkspaceDeadCodeCandidate> candidates;
  std::vector<SqlWorkspaceMemberReceipt> members;
  bool source_writes = false;
  bool destructive_action_allowed = false;
  std::vector<std::string> safety_language;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlWorkspaceDeadCodeReport& report);

// What the other members say about the candidates' names.
struct WorkspaceImportEvidence {
  // imported name -> (member key, module specifier) in the order read
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> imports;
  // member key -> package names of its manifests
  std::map<std::string, std::set<std::string>, std::less<>> packages;
  // False while a member's imports could not be read: then no candidate
  // is corroborated, since the missing shard may import it.
  bool complete = true;
};

// True when `specifier` names the member `member_key` (or one of its
// packages): a package name exactly or followed by "/", else the member
// key exactly, followed by "/", or between two slashes.
bool specifier_names_member(std::string_view specifier, std::string_view member_key,
                            const std::set<std::string>& packages);

// The cross-repository check of one member's candidate: demoted (x0.25)
// when another member imports its name by a specifier naming this member,
// corroborated (x1.15, at most 0.99) when no other member imports it.
SqlWorkspaceDeadCodeCandidate weigh_dead_code_candidate(const std::string& member_key,
                                                        const WorkspaceMemberDeadCodeCandidate& candidate,
                                                        const WorkspaceImportEvidence& evidence);

// Orders one member's records by adjusted confidence (descending), then
// path (absent first); stable.
void order_member_dead_code_candidates(std::vector<SqlWorkspaceDeadCodeCandidate>& records);

// First of each list, then the second of each, ..., at most `limit`.
std::vector<SqlWorkspaceDeadCodeCandidate> merge_round_robin(
    std::vector<std::vector<SqlWorkspaceDeadCodeCandidate>> lists, std::uint64_t limit);

// Each decision member's dead-code candidates, weighed against the imports
// and package names of every member shard, merged round-robin. Never
// destructive: `destructiveActionAllowed` is always false.
support::Result<SqlWorkspaceDeadCodeReport> workspace_dead_code_sql(const std::filesystem::path& artifact_root,
                                                                    const std::optional<std::string>& set_key,
                                                                    const std::optional<std::string>& candidate_kind,
                                                                    std::uint64_t limit,
                                                                    std::optional<SqlWorkspaceQueryScope> scope);

}  // namespace workspace
