// Reuse-opportunity discovery: the members read from the graph, their terms
// and families, the (family, term) groups, the group scorer with its pair
// evidence, and the rebuild that stores the best groups of one source epoch
// as report-only candidate rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace reuse {

using TermSet = std::set<std::string>;

inline constexpr std::string_view kReuseCandidatesEpochKey = "reuseCandidatesEpoch";
inline constexpr std::string_view kReusePolicyVersion = "deterministic_vrel_reuse_discovery_v1";
// The candidate kinds and reuse subtypes (families) the rebuild stores, in
// byte order.
inline constexpr std::string_view kReuseCandidateKinds[] = {"abstraction_reuse_opportunity",
                                                            "component_reuse_opportunity"};
inline constexpr std::string_view kReuseSubtypes[] = {
    "agent_handoff_summary", "backend_policy",           "contract",
    "hook",                  "runtime_observability_policy", "safety_monitoring_policy",
    "style_token",           "telemetry_contract",       "ui_component"};
inline constexpr std::size_t kMaxReuseGroups = 250;
inline constexpr std::uint64_t kMaxComparedPairs = 20000;
inline constexpr double kMinReviewPriority = 42.0;

// One symbol or file node that may take part in a group.
struct ReuseMember {
  std::int64_t node_id = 0;
  std::int64_t file_id = 0;
  std::string path;
  std::string stable_key;
  std::string display_name;
  std::optional<std::string> symbol_kind;
  std::optional<std::string> language;
  std::optional<std::int64_t> start_line;
  std::optional<std::string> file_role;
  std::optional<std::string> member_role;
  std::optional<std::string> review_family;
  std::optional<std::string> surface_bucket;
  TermSet terms;       // name terms united with path terms
  TermSet name_terms;  // terms of the display name
  TermSet service_surface_hints;
  std::uint64_t in_edge_count = 0;
  std::uint64_t out_edge_count = 0;
};

struct NodePairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept {
    return std::hash<std::int64_t>()(p.first) * 1000003u ^ std::hash<std::int64_t>()(p.second);
  }
};

// The edges of the run: neighbours in either direction (sorted, distinct)
// and the edge kinds between two nodes keyed by (smaller id, larger id).
struct ReuseGraphContext {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> neighbors;
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::string>, NodePairHash> edge_kinds;

  void add_edge(std::int64_t from, std::int64_t to, std::string kind);
  // Sorts and deduplicates; call once after the last add_edge.
  void finish();
};

struct ReusePairSignal {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::vector<std::string> direct_edge_kinds;
  std::vector<std::string> category_matches;
  std::vector<std::string> service_hint_overlap;
  std::uint64_t shared_graph_neighbor_count = 0;
  double lexical_score = 0;
  double semantic_score = 0;
  double graph_score = 0;
  double category_score = 0;
  double combined_score = 0;
};

struct ReuseSignalEvidence {
  std::vector<ReusePairSignal> pairs;
  std::uint64_t pair_count = 0;
  std::uint64_t supported_pair_count = 0;
  double average_pair_score = 0;
  std::uint64_t supported_file_count = 0;
};

struct ReuseGroup {
  std::string_view family;
  std::string term;
  std::vector<ReuseMember> members;
  ReuseSignalEvidence signals;
  std::vector<std::string_view> reason_codes;
  std::vector<support::json::Value> negative_evidence;
  support::json::Value verification_plan;
  double naming_similarity = 0;
  double token_overlap = 0;
  double graph_surface_closeness = 0;
  double boundary_pressure = 0;
  double reuse_fit_score = 0;
  double review_priority_score = 0;
  double actionability_score = 0;
  double confidence = 0;
  bool missing_shared_home = true;
};

// ---- terms, paths and families ---------------------------------------------

TermSet terms_for(std::string_view text);
// Sets a member's name terms and terms. A symbol's terms are those of its
// name and of its path; a file's (display name = path) only those of its
// file name without the extension, so the folder a file sits in is no term.
void set_member_terms(ReuseMember& member, bool is_file);
// The camel-case split of terms_for before the words are cut.
std::string normalize_terms_text(std::string_view text);
std::string slug(std::string_view text);
bool is_noise_path(std::string_view path);
bool is_ui_component_path(std::string_view path);
std::string owner_surface(std::string_view path);
bool is_hook_name(std::string_view name);
bool is_ui_member(const ReuseMember& member);
// The families of a member in table order (static texts).
std::vector<std::string_view> families_for(const ReuseMember& member);
// The terms a member groups by: name terms (else all terms) of at least 4
// bytes with an ASCII letter, sorted.
std::vector<std::string> group_terms(const ReuseMember& member);
// "sha256:" + digest of the reuse scope-policy text.
std::string reuse_scope_policy_hash();

// ---- scoring ---------------------------------------------------------------

double jaccard(const TermSet& a, const TermSet& b);
support::json::Value negative(std::string_view reason, std::string_view note);
// 1000 x rounded half away from zero, divided by 10.
double percent(double x);
// The spread cap for a run of `total_files` files; none below 100 files.
std::optional<std::uint64_t> spread_cap(std::uint64_t total_files);
// The member pairs (i < j) the token overlap of n members averages: all of
// them when n(n-1) <= 40,001, else the 20,000 sampled ones.
std::vector<std::pair<std::size_t, std::size_t>> token_overlap_pairs(std::size_t n);

ReuseSignalEvidence multi_signal_evidence(const std::vector<ReuseMember>& members, const ReuseGraphContext& graph);

// The scores of a group from its counts (steps of the scorer after the
// evidence): A paths, B owner surfaces, D edge sum, C connected members, n.
struct ReuseScores {
  double boundary_pressure = 0;
  double graph_surface_closeness = 0;
  double token_overlap = 0;
  double naming_similarity = 0;
  double fit_base = 0;
  double signal_strength = 0;
  double review_priority_score = 0;
  double actionability_score = 0;
  double reuse_fit_score = 0;
  double confidence = 0;
};
ReuseScores reuse_scores(std::string_view family, std::uint64_t a, std::uint64_t b, std::uint64_t d, std::uint64_t c,
                         std::uint64_t n, double j, bool missing_shared_home, const ReuseSignalEvidence& signals);

std::optional<ReuseGroup> score_reuse_group(std::string_view family, std::string term,
                                            std::vector<ReuseMember> members, std::uint64_t total_file_count,
                                            const ReuseGraphContext& graph);

// ---- the rebuild -----------------------------------------------------------

support::Status materialize_reuse_opportunity_candidates(sql_index::Connection& connection,
                                                         std::string_view source_epoch_hash,
                                                         std::int64_t created_at_ms);
support::Status materialize_reuse_opportunity_candidates_for_epoch(sql_index::Connection& connection,
                                                                   std::int64_t epoch_id, std::int64_t created_at_ms);
support::Status ensure_reuse_opportunity_candidates_materialized(sql_index::Connection& connection,
                                                                 std::string_view source_epoch_hash,
                                                                 std::int64_t created_at_ms);
support::Status set_artifact_metadata(sql_index::Connection& connection, std::string_view value);

}  // namespace reuse
