// The group scorer: pair evidence, kept members, the scores, and the reason
// codes, negative evidence and verification plan of a review card.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "reuse/reuse.h"
#include "support/text.h"

namespace reuse {
namespace {

using support::json::Value;

// The comparisons are ordered so that a NaN comes out as NaN; callers therefore have to keep their
// divisors above zero.
double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

// Two missing or two empty labels don't count as agreement; otherwise unlabelled members would
// look related.
bool present_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && !a->empty() && *a == *b;
}

// |a ∩ b| by merging two sorted ranges of distinct items.
template <class Range>
std::size_t intersection_size(const Range& a, const Range& b) {
  std::size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

// Counts the neighbours two nodes have in common; a node without an entry gives 0. Both neighbour
// lists must be in ascending order, as the merge and the binary search each rely on it.
std::size_t shared_neighbors(const ReuseGraphContext& graph, std::int64_t a, std::int64_t b) {
  auto ia = graph.neighbors.find(a);
  auto ib = graph.neighbors.find(b);
  if (ia == graph.neighbors.end() || ib == graph.neighbors.end()) return 0;
  const auto& x = ia->second.size() <= ib->second.size() ? ia->second : ib->second;
  const auto& y = ia->second.size() <= ib->second.size() ? ib->second : ia->second;
  // With x the shorter list, sizes 10 and 100 are merged (160 is at least 100), while sizes 3 and
  // 100 use three binary searches (48 is below 100). Both ways give the same count.
  if (x.size() * 16 >= y.size()) return intersection_size(x, y);
  // A hub beside a leaf: look the few up instead of walking the many.
  std::size_t n = 0;
  for (std::int64_t id : x) n += std::binary_search(y.begin(), y.end(), id) ? 1 : 0;
  return n;
}

// The weight is added to the base fit in reuse_scores. Through the 0.64 factor on that fit, the
// 0.08 of a hook is worth about 5.1 points of review priority, as long as nothing is clamped. An
// unlisted family gets nothing extra.
double family_weight(std::string_view family) {
  if (family == "backend_policy" || family == "safety_monitoring_policy") return 0.10;
  if (family == "hook" || family == "contract" || family == "ui_component") return 0.08;
  if (family == "style_token" || family == "agent_handoff_summary") return 0.06;
  if (family == "runtime_observability_policy" || family == "telemetry_contract") return 0.04;
  return 0.0;
}

// These codes are appended after the common ones in describe_group. The returned views point at
// string literals, so they stay valid after the call.
std::vector<std::string_view> family_reason_codes(std::string_view family) {
  if (family == "hook") return {"repeated_hook_behavior"};
  if (family == "contract") return {"repeated_contract_shape"};
  if (family == "style_token") return {"repeated_style_token"};
  if (family == "ui_component") return {"duplicated_ui_behavior", "shared_primitive_missing"};
  if (family == "backend_policy") return {"repeated_backend_policy"};
  if (family == "runtime_observability_policy" || family == "telemetry_contract") {
    return {"repeated_observability_contract"};
  }
  if (family == "agent_handoff_summary") return {"repeated_agent_handoff_summary"};
  if (family == "safety_monitoring_policy") return {"repeated_safety_monitoring_policy"};
  return {};
}

// Per family, the review notes that argue against sharing, in order.
struct FamilyNegatives {
  std::vector<std::string_view> families;
  std::vector<std::pair<std::string_view, std::string_view>> notes;  // reason, note
};

// Built once and returned by reference. An entry may serve several families, and the lookup stops
// at the first entry that names the family, so a family should stand in just one entry.
const std::vector<FamilyNegatives>& family_negatives() {
  static const std::vector<FamilyNegatives> table = {
      {{"hook"},
       {{"different_ownership", "Hook call sites can encode app-specific lifecycle and ownership assumptions."},
        {"different_performance_constraints",
         "Shared hooks must preserve render frequency, memoization, and async behavior."}}},
      {{"contract"},
       {{"public_api_stability_risk", "Contract reuse must preserve exported type and runtime compatibility."},
        {"different_release_cadence", "Contract consumers may ship on different cadences."}}},
      {{"style_token"},
       {{"different_accessibility_needs", "Shared tokens can affect contrast, density, and responsive behavior."},
        {"different_ownership", "Theme and app surfaces may have separate visual ownership."}}},
      {{"ui_component"},
       {{"platform_specific_behavior", "Web, native, and app-local UI behavior may intentionally differ."},
        {"different_accessibility_needs", "Repeated components can have different accessibility requirements."},
        {"different_performance_constraints", "Masking, layout, and rendering costs can differ by platform."},
        {"different_ownership", "App surfaces and shared packages may have different owners."}}},
      {{"backend_policy"},
       {{"public_api_stability_risk", "Provider, retry, error, and routing behavior must preserve public contracts."},
        {"safety_critical_boundary", "Fallback and routing policy can sit on request-safety boundaries."},
        {"different_ownership", "Registry, gateway, docs, and tests may be owned separately."}}},
      {{"runtime_observability_policy", "telemetry_contract"},
       {{"telemetry_cardinality_dashboard_compatibility",
         "Cardinality, dashboards, and alerts must be reviewed before sharing a contract."},
        {"operational_release_cadence", "Runtime observability policy can require operational coordination."}}},
      {{"safety_monitoring_policy"},
       {{"public_api_stability_risk", "Public safety and module-health behavior must be preserved."},
        {"safety_critical_boundary", "Safety monitoring boundaries require explicit owner and governance review."},
        {"operational_release_cadence",
         "Safety monitoring policy may ship on a different operational release cadence."}}},
      {{"agent_handoff_summary"},
       {{"different_ownership", "Repeated surfaces may have separate owners or release cadence."}}},
  };
  return table;
}

// Turns the notes of the matching entry into JSON values in table order; an unlisted family yields
// an empty list.
std::vector<Value> family_negative_evidence(std::string_view family) {
  for (const FamilyNegatives& entry : family_negatives()) {
    if (std::find(entry.families.begin(), entry.families.end(), family) == entry.families.end()) continue;
    std::vector<Value> out;
    for (const auto& [reason, note] : entry.notes) out.push_back(negative(reason, note));
    return out;
  }
  return {};
}

std::string_view family_check(std::string_view family) {
  if (family == "hook") {
    return "Verify lifecycle, dependency, memoization, async, and caller behavior before sharing a hook.";
  }
  if (family == "contract") return "Verify exported type, schema, and runtime compatibility across every consumer.";
  if (family == "style_token") {
    return "Verify contrast, density, platform, and responsive behavior before sharing tokens.";
  }
  if (family == "ui_component") return "Verify accessibility, responsive layout, and rendering/performance constraints.";
  if (family == "backend_policy") {
    return "Verify error, retry, fallback, streaming/generate, and provider compatibility behavior.";
  }
  if (family == "runtime_observability_policy" || family == "telemetry_contract") {
    return "Verify metric/cardinality/dashboard compatibility and operational rollout expectations.";
  }
  if (family == "agent_handoff_summary") {
    return "Verify handoff content contract and downstream app presentation expectations.";
  }
  if (family == "safety_monitoring_policy") {
    return "Verify safety boundary ownership, alert compatibility, and operational rollout expectations.";
  }
  return "";
}

// Everything except the third step is the same for every family. The flags mark the plan as
// report-only, in line with the listed prohibitions.
Value verification_plan(std::string_view family) {
  Value plan = Value::object();
  plan.set("mustNotDo", support::json::array_of(std::vector<std::string_view>{
                            "Do not auto-refactor.", "Do not delete or move code from this report alone.",
                            "Do not change public API, accessibility, performance, telemetry, or provider behavior "
                            "without targeted tests."}));
  plan.set("noAuthority", true);
  plan.set("reportOnly", true);
  plan.set("route", "context_packet_auto_sliced");
  plan.set("steps", support::json::array_of(std::vector<std::string_view>{
                        "Open each evidence ref and confirm behavior is actually repeated.",
                        "Check owner boundaries and product/runtime expectations.", family_check(family),
                        "Only then propose a shared primitive, token, hook, helper, contract, or documented "
                        "intentional split."}));
  return plan;
}

// Labels so common in source code that sharing them says little. They still raise the category
// score, but supported_pair doesn't accept them as the independent, non-graph evidence. The texts
// must match those built by category_matches.
bool is_generic_category(std::string_view match) {
  return match == "memberRole:primaryCode" || match == "surfaceBucket:code" || match == "fileRole:source";
}

std::size_t distinct_paths(const std::vector<ReuseMember>& members) {
  // Holds views into the members' own strings, which is fine because the set doesn't outlive the
  // call.
  std::set<std::string_view> paths;
  for (const auto& m : members) paths.insert(m.path);
  return paths.size();
}

}  // namespace

// Shared items divided by the size of the union: sets of 3 and 4 terms with 2 in common give 2 /
// (3 + 4 - 2) = 0.4. Two empty sets give 0, which avoids 0 / 0 and keeps missing terms from
// counting as a perfect match.
double jaccard(const TermSet& a, const TermSet& b) {
  if (a.empty() && b.empty()) return 0.0;
  std::size_t shared = intersection_size(a, b);
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

Value negative(std::string_view reason, std::string_view note) {
  Value v = Value::object();
  v.set("note", note);
  v.set("reason", reason);
  v.set("reviewOnly", true);
  return v;
}

// Turns a 0 to 1 score into a percentage with one decimal: 0.6234 becomes 623 after rounding, then
// 62.3.
double percent(double x) { return std::round(1000.0 * x) / 10.0; }

// The largest number of files a group may span before it counts as too widespread. Below 100 files
// there is no cap.
std::optional<std::uint64_t> spread_cap(std::uint64_t total_files) {
  if (total_files < 100) return std::nullopt;
  // ceil(0.015 x N) in exact integer arithmetic.
  std::uint64_t scaled = (15 * total_files + 999) / 1000;
  // The scaled value is held between 24 and 64: 1000 files give 15 and so a cap of 24, 2000 files
  // give 30, and 10000 files give 150 and so 64.
  return std::min<std::uint64_t>(std::max<std::uint64_t>(scaled, 24), 64);
}

// Lists the index pairs whose overlap is averaged in group_scores. Small groups get every pair;
// larger ones get an evenly spaced sample of kMaxComparedPairs, which bounds the work. The choice
// depends only on n, so the same group always gets the same pairs.
std::vector<std::pair<std::size_t, std::size_t>> token_overlap_pairs(std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (n < 2) return pairs;
  const std::uint64_t nn = n;
  // The product is twice the pair count. 200 members give 39800 and are listed in full (19900
  // pairs); 201 give 40200 and are sampled.
  if (nn * (nn - 1) <= 40001) {
    pairs.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
    }
    return pairs;
  }
  // 128 bits keep the product with k further down from overflowing when n is large.
  const unsigned __int128 total = static_cast<unsigned __int128>(nn) * (nn - 1) / 2;
  pairs.reserve(kMaxComparedPairs);
  // Row i holds pair numbers [row_start, row_start + n - 1 - i).
  std::size_t i = 0;
  unsigned __int128 row_start = 0;
  for (std::uint64_t k = 0; k < kMaxComparedPairs; ++k) {
    // Since k stays below kMaxComparedPairs, the number stays below total and always falls in an
    // existing row.
    unsigned __int128 number = static_cast<unsigned __int128>(k) * total / kMaxComparedPairs;
    // Pair numbers never decrease, so the row index only moves forward and the whole walk passes
    // each row at most once.
    while (number >= row_start + (n - 1 - i)) {
      row_start += n - 1 - i;
      ++i;
    }
    // The offset within the row gives the second index. With n = 5, row 0 holds numbers 0 to 3 and
    // row 1 holds 4 to 6, so number 5 is the pair (1, 3).
    pairs.emplace_back(i, i + 1 + static_cast<std::size_t>(number - row_start));
  }
  return pairs;
}

namespace {

// End of each run of equal paths, so that same-file pairs are skipped in
// one step instead of one pair at a time.
std::vector<std::size_t> same_path_run_ends(const std::vector<ReuseMember>& members) {
  // Equal paths must be adjacent, which the sort in score_reuse_group provides. Paths x, x, y give
  // the ends 2, 2, 3.
  const std::size_t n = members.size();
  std::vector<std::size_t> run_end(n);
  // Walks from the back so that each entry can copy its successor's end; testing before the
  // decrement keeps the unsigned index from wrapping below 0.
  for (std::size_t k = n; k-- > 0;) {
    run_end[k] = (k + 1 < n && members[k + 1].path == members[k].path) ? run_end[k + 1] : k + 1;
  }
  return run_end;
}

// The category labels both members carry with the same value.
std::vector<std::string> category_matches(const ReuseMember& a, const ReuseMember& b) {
  // Yields at most four labels, the number pair_signal divides by; a fifth label needs that
  // divisor changed too. The prefixes are also compared in is_generic_category.
  std::vector<std::string> out;
  if (present_equal(a.file_role, b.file_role)) out.push_back("fileRole:" + *a.file_role);
  if (present_equal(a.member_role, b.member_role)) out.push_back("memberRole:" + *a.member_role);
  if (present_equal(a.review_family, b.review_family)) out.push_back("reviewFamily:" + *a.review_family);
  if (present_equal(a.surface_bucket, b.surface_bucket)) out.push_back("surfaceBucket:" + *a.surface_bucket);
  return out;
}

// The signals and scores of members `i` and `j`.
ReusePairSignal pair_signal(const std::vector<ReuseMember>& members, std::size_t i, std::size_t j,
                            const ReuseGraphContext& graph) {
  const ReuseMember& a = members[i];
  const ReuseMember& b = members[j];
  ReusePairSignal p;
  p.left = i;
  p.right = j;
  p.lexical_score = jaccard(a.terms, b.terms);
  p.semantic_score = jaccard(a.name_terms, b.name_terms);
  p.category_matches = category_matches(a, b);
  // Relies on both hint sets being sorted; the overlap itself is kept as evidence, whereas the
  // score uses the Jaccard value below.
  std::set_intersection(a.service_surface_hints.begin(), a.service_surface_hints.end(),
                        b.service_surface_hints.begin(), b.service_surface_hints.end(),
                        std::back_inserter(p.service_hint_overlap));
  const double hints = jaccard(a.service_surface_hints, b.service_surface_hints);
  // Edges are looked up under (smaller id, larger id), so the order of the two members doesn't
  // matter. The edge map has to be filled with the same key order.
  if (auto it = graph.edge_kinds.find({std::min(a.node_id, b.node_id), std::max(a.node_id, b.node_id)});
      it != graph.edge_kinds.end()) {
    p.direct_edge_kinds = it->second;
  }
  p.shared_graph_neighbor_count = shared_neighbors(graph, a.node_id, b.node_id);
  const double s = static_cast<double>(p.shared_graph_neighbor_count);
  // A direct edge alone scores 0.68 and two shared neighbours alone about 0.35. Neighbours beyond
  // the third add nothing, and an edge with three neighbours reaches 1.20, cut to 1.
  p.graph_score = std::min((p.direct_edge_kinds.empty() ? 0.0 : 0.68) + (std::min(s, 3.0) / 3.0) * 0.52, 1.0);
  // Two matching labels without shared hints give 0.36; all four with identical hints give 1.
  p.category_score = std::min(0.28 * hints + 0.72 * (static_cast<double>(p.category_matches.size()) / 4.0), 1.0);
  // The weights sum to 1, with the graph weighing most. Semantic 0.5, category 0.36, graph 0.68
  // and lexical 0.2 give 0.13 + 0.0792 + 0.2856 + 0.02, about 0.515.
  p.combined_score =
      clamp01(0.26 * p.semantic_score + (0.22 * p.category_score + 0.42 * p.graph_score) + 0.10 * p.lexical_score);
  return p;
}

// A pair is kept when the graph relates it, something besides the graph
// agrees, and its combined score reaches 0.34.
bool supported_pair(const ReusePairSignal& p) {
  // Without a direct edge, one common neighbour isn't enough; two already give a graph score of
  // about 0.35, above the 0.15 asked for.
  const bool graph_relation =
      !p.direct_edge_kinds.empty() || (p.shared_graph_neighbor_count >= 2 && p.graph_score >= 0.15);
  const bool non_graph = p.lexical_score >= 0.2 || p.semantic_score >= 0.2 || !p.service_hint_overlap.empty() ||
                         std::any_of(p.category_matches.begin(), p.category_matches.end(),
                                     [](const std::string& m) { return !is_generic_category(m); });
  // The threshold also bites on related pairs: a bare direct edge contributes only 0.42 x 0.68 =
  // 0.2856, so the other signals must add at least about 0.054.
  return graph_relation && non_graph && p.combined_score >= 0.34;
}

// Best first; the pairs' order and the counts and average of the kept ones.
void summarize_supported_pairs(ReuseSignalEvidence& out, const std::vector<ReuseMember>& members) {
  // Ties fall back to the member indices, so the order, and with it the floating-point sum below,
  // is reproducible.
  std::stable_sort(out.pairs.begin(), out.pairs.end(), [](const ReusePairSignal& x, const ReusePairSignal& y) {
    if (x.combined_score != y.combined_score) return x.combined_score > y.combined_score;
    if (x.left != y.left) return x.left < y.left;
    return x.right < y.right;
  });
  out.supported_pair_count = out.pairs.size();
  // Files are counted over both sides of the kept pairs, each path once. With no pairs the average
  // is 0 instead of 0 / 0.
  std::set<std::string_view> paths;
  double sum = 0;
  for (const auto& p : out.pairs) {
    sum += p.combined_score;
    paths.insert(members[p.left].path);
    paths.insert(members[p.right].path);
  }
  out.average_pair_score = out.pairs.empty() ? 0.0 : sum / static_cast<double>(out.pairs.size());
  out.supported_file_count = paths.size();
}

}  // namespace

// Compares members across files and keeps the supported pairs. The members must be sorted by path,
// or the jump over same-file runs would skip unrelated members. The left and right indices in the
// result refer to exactly this vector, so they lose their meaning once it is filtered or
// reordered.
ReuseSignalEvidence multi_signal_evidence(const std::vector<ReuseMember>& members, const ReuseGraphContext& graph) {
  ReuseSignalEvidence out;
  const std::size_t n = members.size();
  const std::vector<std::size_t> run_end = same_path_run_ends(members);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n;) {
      if (members[i].path == members[j].path) {
        // Jumps past the rest of the file's run; these same-file pairs don't count toward
        // pair_count.
        j = run_end[j];
        continue;
      }
      ++out.pair_count;
      ReusePairSignal p = pair_signal(members, i, j, graph);
      if (supported_pair(p)) out.pairs.push_back(std::move(p));
      // The bound is on pairs compared, not pairs kept. When it is reached, later pairs go
      // unexamined and the summary covers what was found so far.
      if (out.pair_count >= kMaxComparedPairs) {
        summarize_supported_pairs(out, members);
        return out;
      }
      ++j;
    }
  }
  summarize_supported_pairs(out, members);
  return out;
}

// Computes the scores from plain numbers. As group_scores calls it, a is the number of files, b of
// owner surfaces, d the edge total, c the members with an edge, n the members and j their mean
// token overlap. Order matters: the base fit feeds both percentages and the confidence.
ReuseScores reuse_scores(std::string_view family, std::uint64_t a, std::uint64_t b, std::uint64_t d, std::uint64_t c,
                         std::uint64_t n, double j, bool missing_shared_home, const ReuseSignalEvidence& signals) {
  ReuseScores r;
  const double A = static_cast<double>(a);
  // Three files under two owner surfaces give 0.39 + 0.32 = 0.71.
  r.boundary_pressure = std::min(0.13 * A + 0.16 * static_cast<double>(b), 1.0);
  // Starts from a floor of 0.42; edges add up to 0.30, reached at 20, and the share of connected
  // members up to 0.28. Ten edges with 2 of 4 members connected give 0.15 + 0.14 + 0.42 = 0.71.
  // The max keeps an empty group from dividing by zero.
  r.graph_surface_closeness =
      std::min(0.015 * static_cast<double>(std::min<std::uint64_t>(d, 20)) +
                   ((static_cast<double>(c) / static_cast<double>(std::max<std::uint64_t>(n, 1))) * 0.28 + 0.42),
               1.0);
  r.token_overlap = clamp01(j);
  // Derived from the token overlap, not measured from names: an overlap of 0.4 gives 0.61.
  r.naming_similarity = clamp01(0.65 * j + 0.35);
  // A missing shared home raises the case for sharing, and it counts twice in review priority:
  // directly and through the base fit.
  const double h = missing_shared_home ? 0.82 : 0.28;
  // For a hook with no shared home, pressure 0.71, overlap 0.4, naming 0.61 and closeness 0.71,
  // the sum is 0.1476 + 0.4372 + 0.08, about 0.665.
  r.fit_base = clamp01(0.18 * h +
                       (0.16 * r.boundary_pressure +
                        ((0.22 * r.token_overlap + 0.20 * r.naming_similarity) + 0.16 * r.graph_surface_closeness)) +
                       family_weight(family));
  // Pairs and files each reach full weight at four, the average at 0.72. Two pairs over three
  // files averaging 0.54 give 0.17 + 0.225 + 0.27 = 0.665.
  r.signal_strength =
      clamp01((0.34 * std::min(0.25 * static_cast<double>(signals.supported_pair_count), 1.0) +
               0.30 * std::min(0.25 * static_cast<double>(signals.supported_file_count), 1.0)) +
              0.36 * clamp01(signals.average_pair_score / 0.72));
  // Continuing the hook example: 0.1312 + 0.142 + 0.4255 is about 0.699, reported as 69.9.
  r.review_priority_score = percent(clamp01(0.16 * h + (0.20 * r.boundary_pressure + 0.64 * r.fit_base)));
  r.actionability_score =
      percent(clamp01(0.20 * r.token_overlap + (0.24 * r.graph_surface_closeness + 0.48 * r.fit_base)));
  r.reuse_fit_score = percent(r.fit_base);
  // Stays on the 0 to 1 scale and unrounded, unlike the three percentages. Files count up to the
  // fifth, and this is the only score that uses the signal strength.
  r.confidence = clamp01(0.02 * std::min(A, 5.0) + ((0.30 * r.fit_base + 0.34) + 0.28 * r.signal_strength));
  return r;
}

namespace {

// Members by path, name and node, each node once.
void sort_unique_members(std::vector<ReuseMember>& members) {
  // The path comes first because the later pair walk needs equal paths side by side; the node id
  // settles ties between members of the same name.
  std::stable_sort(members.begin(), members.end(), [](const ReuseMember& x, const ReuseMember& y) {
    if (x.path != y.path) return x.path < y.path;
    if (x.display_name != y.display_name) return x.display_name < y.display_name;
    return x.node_id < y.node_id;
  });
  // Only neighbours are compared, so duplicates are dropped when the copies of a node share path
  // and name and thus sort together.
  members.erase(std::unique(members.begin(), members.end(),
                            [](const ReuseMember& x, const ReuseMember& y) { return x.node_id == y.node_id; }),
                members.end());
}

// The members that stand in at least one supported pair.
std::vector<ReuseMember> members_in_pairs(std::vector<ReuseMember> members, const ReuseSignalEvidence& evidence) {
  // The evidence must come from this same vector in this same order, since its pairs are applied
  // as indices. Kept members retain their relative order and so stay sorted by path.
  std::vector<bool> in_pair(members.size(), false);
  for (const auto& p : evidence.pairs) in_pair[p.left] = in_pair[p.right] = true;
  std::vector<ReuseMember> kept;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (in_pair[i]) kept.push_back(std::move(members[i]));
  }
  return kept;
}

// Whether a member whose path names the term already sits in a shared home
// (a shared, UI package, contracts or policies folder, or an index module).
bool has_shared_home(const std::vector<ReuseMember>& kept, const std::string& term) {
  // The path is lowered but the term is used as given, so it has to arrive in lower case to match.
  // With the term "button", the path app/shared/Button.tsx counts as a shared home.
  for (const auto& m : kept) {
    const std::string lower = support::ascii_lower(m.path);
    if (lower.find(term) == std::string::npos) continue;
    // The size test must come first: for a path shorter than the suffix the subtraction would wrap
    // and compare would throw.
    auto ends = [&](std::string_view s) { return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0; };
    if (lower.find("/shared/") != std::string::npos || lower.find("/packages/ui/") != std::string::npos ||
        lower.find("/contracts/") != std::string::npos || lower.find("/policies/") != std::string::npos ||
        ends("/index.ts") || ends("/mod.rs")) {
      return true;
    }
  }
  return false;
}

// The group's scores from its spread over paths and owners, its edges and
// the mean token overlap of its member pairs.
ReuseScores group_scores(std::string_view family, const std::vector<ReuseMember>& kept, const ReuseGroup& group) {
  // Counts only kept members, so those without a supported pair don't widen the spread. The
  // group's signals and missing_shared_home must already be set, because both are passed on below.
  const std::uint64_t a = distinct_paths(kept);
  std::set<std::string> owners;
  std::uint64_t d = 0;
  std::uint64_t c = 0;
  for (const auto& m : kept) {
    owners.insert(owner_surface(m.path));
    // Incoming and outgoing edges are added per member, so an edge between two members can count
    // at both ends.
    d += m.in_edge_count + m.out_edge_count;
    if (m.in_edge_count + m.out_edge_count > 0) ++c;
  }
  double sum = 0;
  // Unlike the pair evidence, this mean also includes members of the same file and pairs that
  // weren't supported.
  auto pairs = token_overlap_pairs(kept.size());
  for (const auto& [i, j] : pairs) sum += jaccard(kept[i].terms, kept[j].terms);
  const double overlap = pairs.empty() ? 0.0 : sum / static_cast<double>(pairs.size());
  return reuse_scores(family, a, owners.size(), d, c, kept.size(), overlap, group.missing_shared_home, group.signals);
}

// The base fit and signal strength aren't copied; they are only intermediate values of the other
// scores.
void apply_scores(ReuseGroup& group, const ReuseScores& scores) {
  group.boundary_pressure = scores.boundary_pressure;
  group.graph_surface_closeness = scores.graph_surface_closeness;
  group.token_overlap = scores.token_overlap;
  group.naming_similarity = scores.naming_similarity;
  group.review_priority_score = scores.review_priority_score;
  group.actionability_score = scores.actionability_score;
  group.reuse_fit_score = scores.reuse_fit_score;
  group.confidence = scores.confidence;
}

// The reason codes, negative evidence and verification plan of the family.
void describe_group(ReuseGroup& group, std::string_view family) {
  // The common codes come first, then the shared-home code, then those of the family. The
  // shared-home flag must therefore be set before this runs.
  group.reason_codes = {"deterministic_vrel_reuse_discovery", "repeated_behavior_count", "naming_similarity",
                        "token_overlap", "graph_surface_closeness", "boundary_pressure",
                        "candidate_only_negative_evidence"};
  if (group.missing_shared_home) group.reason_codes.push_back("missing_shared_home");
  for (std::string_view code : family_reason_codes(family)) group.reason_codes.push_back(code);
  group.negative_evidence = family_negative_evidence(family);
  group.verification_plan = verification_plan(family);
}

}  // namespace

// Runs a group through successive gates and returns nothing at the first it fails: file spread,
// supported pairs, the extra rule for UI components and the minimum review priority. The cheap
// spread tests come before the pair comparison, so groups that are too narrow or too wide don't
// pay for it.
std::optional<ReuseGroup> score_reuse_group(std::string_view family, std::string term,
                                            std::vector<ReuseMember> members, std::uint64_t total_file_count,
                                            const ReuseGraphContext& graph) {
  // Must precede the evidence pass, which needs path order, and it keeps a node listed twice from
  // being compared as two members.
  sort_unique_members(members);
  const std::size_t spread = distinct_paths(members);
  if (spread < 2) return std::nullopt;
  // Reaching the cap is allowed, passing it isn't: among 2000 files a group over 30 files goes on
  // and one over 31 is dropped.
  if (auto cap = spread_cap(total_file_count); cap && spread > *cap) return std::nullopt;

  ReuseSignalEvidence first = multi_signal_evidence(members, graph);
  if (first.supported_pair_count == 0) return std::nullopt;
  // The first evidence indexes the sorted members, so it is applied before anything else touches
  // them; the vector is consumed here.
  std::vector<ReuseMember> kept = members_in_pairs(std::move(members), first);
  if (distinct_paths(kept) < 2) return std::nullopt;
  // Matching terms alone don't make a UI component; at least two kept members must lie on UI
  // component paths.
  if (family == "ui_component" &&
      std::count_if(kept.begin(), kept.end(), [](const ReuseMember& m) { return is_ui_component_path(m.path); }) < 2) {
    return std::nullopt;
  }

  ReuseGroup group;
  group.family = family;
  // Computed again because the indices of the first pass refer to the unfiltered vector. These
  // pairs index the kept members, which become group.members unchanged.
  group.signals = multi_signal_evidence(kept, graph);
  group.missing_shared_home = !has_shared_home(kept, term);
  ReuseScores scores = group_scores(family, kept, group);
  // The threshold is compared with the percentage, not the 0 to 1 value.
  if (scores.review_priority_score < kMinReviewPriority) return std::nullopt;
  apply_scores(group, scores);
  describe_group(group, family);
  // Moved only now, since the shared-home test above still needed the term.
  group.term = std::move(term);
  group.members = std::move(kept);
  return group;
}

}  // namespace reuse
