// Rows of the reuse-candidate tables: one candidate row per group and one
// reference row per member, written through two prepared statements that
// the caller reuses for every group. Each evidence column is a JSON text
// whose keys are sorted at every level (`json_string`), so the writers here
// may list keys in any order. Most of that evidence is fixed policy text set
// beside a few of the group's scores, computed where it is written; only the
// plain parts (a member's brief) are declared as field tables.
#include "reuse/candidate_materialization.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "support/record.h"

namespace reuse {
namespace {

using support::json::Value;

// An absent value keeps its key and is written as null, so a reader finds the same set of keys in
// each evidence object whether or not the data was known.
Value optional_text(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

// JSON has no spelling for NaN or infinity, so such a score is replaced by an empty Value and its
// key stays in place. Evidence scores go through here before they are set.
Value finite(double x) { return std::isfinite(x) ? Value(x) : Value(); }

// A member as a pair names it.
constexpr auto member_brief_fields =
    support::json::fields(support::json::field("displayName", &ReuseMember::display_name),
                          support::json::field("path", &ReuseMember::path),
                          support::json::field("stableKey", &ReuseMember::stable_key));

Value member_brief(const ReuseMember& m) { return support::json::write_record(m, member_brief_fields); }

// The pair holds its two sides as indexes, so `members` must be the same list, in the same order,
// that the pairs were scored against. A reordered list would attach the scores to the wrong
// members without any error.
Value pair_object(const ReusePairSignal& p, const std::vector<ReuseMember>& members) {
  Value v = Value::object();
  v.set("categoryMatches", support::json::array_of(p.category_matches));
  v.set("categoryScore", finite(p.category_score));
  v.set("combinedScore", finite(p.combined_score));
  v.set("directEdgeKinds", support::json::array_of(p.direct_edge_kinds));
  v.set("graphScore", finite(p.graph_score));
  // An index past the end gives an empty value here instead of reading outside the vector; the
  // right side follows the same rule.
  v.set("left", p.left < members.size() ? member_brief(members[p.left]) : Value());
  v.set("lexicalScore", finite(p.lexical_score));
  // One number goes out under two keys: `semantic_score` is also written as semanticScore below,
  // and semanticScoreMechanism states that it is a token comparison of display names. A change to
  // how that score is made has to be reflected in that text and in localSimilarityMechanism.
  v.set("nameTokenScore", finite(p.semantic_score));
  v.set("right", p.right < members.size() ? member_brief(members[p.right]) : Value());
  v.set("semanticScore", finite(p.semantic_score));
  v.set("semanticScoreMechanism", "display_name_token_jaccard");
  v.set("serviceHintOverlap", support::json::array_of(p.service_hint_overlap));
  v.set("sharedGraphNeighborCount", p.shared_graph_neighbor_count);
  return v;
}

// Puts the group's measured signals beside a description of the policy. The thresholds and weights
// are literals that this function only writes and does not compare or multiply with anything, so
// editing one changes the stored text and no decision made here.
Value multi_signal_object(const ReuseGroup& group) {
  const ReuseSignalEvidence& s = group.signals;
  Value policy = Value::object();
  policy.set("minGraphRelationshipScore", 0.15);
  policy.set("minNameOrTokenSignalScore", 0.2);
  policy.set("minPairScore", 0.34);
  policy.set("minSharedGraphNeighbors", 2);
  policy.set("requiresDeterministicNonGraphSignal", true);
  policy.set("requiresDirectEdgeOrMinSharedGraphNeighbors", true);
  policy.set("requiresGraphRelationship", true);
  policy.set("source", "local_sql_graph_and_file_category_labels");
  Value generation = Value::object();
  generation.set("authority", "candidate_generation_only");
  generation.set("seed", "shared_symbol_terms");
  Value embedding = Value::object();
  embedding.set("fallback", "display_name_term_similarity_only");
  embedding.set("status", "unavailable");
  embedding.set("usedForAcceptance", false);
  Value mechanism = Value::object();
  mechanism.set("embeddingScore", "unavailable");
  mechanism.set("nameTokenScore", "display_name_token_jaccard");
  mechanism.set("semanticScore", "display_name_token_jaccard");
  Value top = Value::array();
  // Takes the first 12 pairs in the order they already have; nothing is sorted here, so whoever
  // fills `pairs` decides which ones count as top. With 20 pairs, 12 are written and the other 8
  // are left out, which is why pairCount comes from its own field and not from the length of this
  // array.
  for (std::size_t i = 0; i < s.pairs.size() && i < 12; ++i) top.push(pair_object(s.pairs[i], group.members));
  Value weights = Value::object();
  // The four weights add up to 1 (0.22 + 0.42 + 0.10 + 0.26), and a change to one needs a matching
  // change in the others to keep that sum.
  weights.set("categoryCompatibility", 0.22);
  weights.set("graphRelationship", 0.42);
  weights.set("lexicalOverlap", 0.1);
  weights.set("semanticSimilarity", 0.26);

  Value v = Value::object();
  // The sub-objects are moved in, so each must be complete by this point; a key set on `policy` or
  // the others afterwards would not reach the result.
  v.set("acceptancePolicy", std::move(policy));
  v.set("averagePairScore", finite(s.average_pair_score));
  v.set("candidateGeneration", std::move(generation));
  v.set("embeddingSignal", std::move(embedding));
  v.set("localSimilarityMechanism", std::move(mechanism));
  v.set("pairCount", s.pair_count);
  v.set("supportedFileCount", s.supported_file_count);
  v.set("supportedPairCount", s.supported_pair_count);
  v.set("topPairs", std::move(top));
  v.set("weights", std::move(weights));
  return v;
}

// Going through a std::set both drops repeats and sorts by bytes, so the list does not depend on
// the order of the members. Its size serves as the file count, both in the evidence and in the
// candidate row.
std::vector<std::string> distinct_paths(const ReuseGroup& group) {
  std::set<std::string> set;
  for (const auto& m : group.members) set.insert(m.path);
  return {set.begin(), set.end()};
}

// Names are compared without their paths: members called useCart, useCart and useTotals give two
// names, so the symbol count can be lower than the member count.
std::vector<std::string> distinct_names(const ReuseGroup& group) {
  std::set<std::string> set;
  for (const auto& m : group.members) set.insert(m.display_name);
  return {set.begin(), set.end()};
}

// Fills only the first "{}" of the pattern. A pattern without braces comes back unchanged, which
// lets callers pass fixed phrases through the same call, and braces inside the inserted value are
// not expanded again.
std::string replace_braces(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

// The JSON columns bound in `insert_group` are all made here. Sorting before printing means that
// equal evidence gives equal text, so stored rows can be compared as plain strings.
std::string json_string(const Value& value) { return support::json::to_compact(support::json::sorted_keys(value)); }

// The families are matched by exact, case-sensitive name, and an unknown one falls through to the
// general advice at the end. The returned views point at string literals, so they stay valid for
// the life of the program.
std::string_view review_action_for(std::string_view family) {
  if (family == "hook") return "review shared hook or documented split";
  if (family == "ui_component") return "review shared primitive/token/hook/contract";
  if (family == "contract") return "review shared contract or schema boundary";
  if (family == "style_token") return "review shared style token or theme convention";
  if (family == "backend_policy") return "review shared backend policy helper/contract";
  // These two families share one action text, although `shared_shape_name` gives each its own
  // pattern.
  if (family == "telemetry_contract" || family == "runtime_observability_policy") {
    return "review shared observability or telemetry contract";
  }
  if (family == "agent_handoff_summary") return "review shared handoff summary contract";
  if (family == "safety_monitoring_policy") return "review shared safety monitoring policy";
  return "review shared abstraction or documented split";
}

// Builds the display name of a group from its family and term: family "hook" with term "session"
// gives "session hook family". The term is inserted as it stands, whereas `suggested_home` passes
// it through `slug` first.
std::string shared_shape_name(std::string_view family, std::string_view term) {
  // This default survives when no test below matches. The tests compare one string with different
  // literals, so at most one of them can replace it and their order does not matter.
  std::string_view pattern = "{} reuse family";
  if (family == "hook") pattern = "{} hook family";
  if (family == "ui_component") pattern = "{} UI behavior family";
  if (family == "contract") pattern = "{} contract family";
  if (family == "style_token") pattern = "{} style token family";
  if (family == "backend_policy") pattern = "{} backend policy family";
  if (family == "telemetry_contract") pattern = "{} telemetry contract family";
  if (family == "agent_handoff_summary") pattern = "{} handoff summary family";
  if (family == "safety_monitoring_policy") pattern = "{} safety monitoring family";
  if (family == "runtime_observability_policy") pattern = "{} observability policy family";
  return replace_braces(pattern, term);
}

// Chooses a phrase or path by family and puts the slug of the term where the pattern has braces.
// The result is advice for a reader; nothing here checks that such a module exists.
std::string suggested_home(const ReuseGroup& group) {
  const std::string_view family = group.family;
  // Without braces in this default, a group of an unknown family gets the same sentence whatever
  // its term is.
  std::string_view pattern = "nearest owner-approved shared module";
  if (family == "hook") pattern = "nearest shared hooks module for {}";
  if (family == "contract" || family == "telemetry_contract" || family == "runtime_observability_policy") {
    pattern = "nearest shared contract module for {}";
  }
  if (family == "style_token") pattern = "nearest shared theme/token module for {}";
  if (family == "backend_policy" || family == "safety_monitoring_policy") {
    pattern = "nearest shared backend policy module for {}";
  }
  if (family == "agent_handoff_summary") pattern = "nearest shared agent handoff contract for {}";
  if (family == "ui_component") {
    // One path whose owner surface begins with "apps/" is enough to choose the packages/ui
    // location, even when the other members lie elsewhere.
    bool apps = false;
    for (const std::string& path : distinct_paths(group)) {
      std::string owner = owner_surface(path);
      if (owner.size() >= 5 && owner.compare(0, 5, "apps/") == 0) apps = true;
    }
    // Only the first choice has a place for the term; the second is a fixed phrase and passes
    // through `replace_braces` untouched.
    pattern = apps ? "packages/ui/src/{}" : "nearest shared UI package or local components/shared directory";
  }
  return replace_braces(pattern, slug(group.term));
}

// Describes one member, both for the memberSet array of the candidate's evidence and for the
// member's own reference row. Since both come from this function with the same role, the two
// copies agree, and a key added here appears in both places.
Value member_ref_evidence(const ReuseMember& member, std::string_view role) {
  Value category = Value::object();
  category.set("fileRole", optional_text(member.file_role));
  category.set("memberRole", optional_text(member.member_role));
  category.set("reviewFamily", optional_text(member.review_family));
  category.set("serviceSurfaceHints", support::json::array_of(member.service_surface_hints));
  category.set("surfaceBucket", optional_text(member.surface_bucket));
  Value v = Value::object();
  v.set("category", std::move(category));
  v.set("displayName", member.display_name);
  // Zero states that the edge counts beside it belong to the member itself and were not gathered
  // by walking further through the graph.
  v.set("graphHops", 0);
  v.set("inEdgeCount", member.in_edge_count);
  v.set("language", optional_text(member.language));
  v.set("outEdgeCount", member.out_edge_count);
  v.set("path", member.path);
  v.set("role", role);
  v.set("stableKey", member.stable_key);
  v.set("startLine", member.start_line ? Value(*member.start_line) : Value());
  v.set("symbolKind", optional_text(member.symbol_kind));
  v.set("tokens", support::json::array_of(member.terms));
  return v;
}

namespace {

// The members' refs, the first one the representative.
Value member_set_evidence(const ReuseGroup& group) {
  // The whole group is written without a cap, so this array grows with the member count. The rule
  // that index 0 is the representative is repeated in `insert_group` for the role column, and the
  // two must change together.
  Value member_set = Value::array();
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    member_set.push(member_ref_evidence(group.members[i], i == 0 ? "representative" : "evidence"));
  }
  return member_set;
}

// The terms every member carries, the first 16 in order.
std::vector<std::string> shared_member_terms(const ReuseGroup& group) {
  std::vector<std::string> shared;
  // This return protects the `front()` call below, which is undefined on an empty vector.
  if (group.members.empty()) return shared;
  // Begins with a copy of the first member's terms and narrows it by each later member. For {cart,
  // price, total}, {price, total} and {price, tax} the set shrinks to {price, total} and then to
  // {price}. A group of one member shares all of its own terms.
  TermSet common = group.members.front().terms;
  for (std::size_t i = 1; i < group.members.size(); ++i) {
    TermSet next;
    // std::set_intersection needs both ranges sorted in the same order, so `TermSet` must stay an
    // ordered set. The result goes into a fresh set because the output may not overlap the inputs.
    std::set_intersection(common.begin(), common.end(), group.members[i].terms.begin(), group.members[i].terms.end(),
                          std::inserter(next, next.end()));
    common = std::move(next);
  }
  for (const auto& t : common) {
    // The limit applies after the last intersection, so it shortens the list without letting in a
    // term that some member lacks.
    if (shared.size() == 16) break;
    shared.push_back(t);
  }
  return shared;
}

// Sums the members' own edge counts. The totals are plain additions over members, with no attempt
// to recognise an edge that two members have in common.
Value direct_dependency_evidence(const ReuseGroup& group) {
  std::uint64_t in_total = 0;
  std::uint64_t out_total = 0;
  std::uint64_t with_edges = 0;
  for (const auto& m : group.members) {
    in_total += m.in_edge_count;
    out_total += m.out_edge_count;
    // Counts members, not edges: one with 2 edges in and 3 out adds 1 here and 5 to the two totals
    // together.
    if (m.in_edge_count + m.out_edge_count != 0) ++with_edges;
  }
  Value direct = Value::object();
  direct.set("basis", "same candidate member set with direct file/node dependency edge counts");
  direct.set("directEvidenceOnly", true);
  direct.set("graphHops", 0);
  direct.set("memberCount", static_cast<std::uint64_t>(group.members.size()));
  direct.set("membersWithDirectEdges", with_edges);
  direct.set("totalInEdgeCount", in_total);
  direct.set("totalOutEdgeCount", out_total);
  return direct;
}

// The path and name counts are handed in by `candidate_evidence`, which also writes the lists they
// were taken from, so counts and lists cannot disagree. memberCount is the raw number of members
// and may exceed both.
Value duplicate_evidence(const ReuseGroup& group, std::size_t path_count, std::size_t name_count) {
  Value duplicate = Value::object();
  duplicate.set("directEvidenceOnly", true);
  duplicate.set("fileCount", static_cast<std::uint64_t>(path_count));
  duplicate.set("graphHops", 0);
  duplicate.set("groupToken", group.term);
  duplicate.set("kind", "direct_member_token_family");
  duplicate.set("memberCount", static_cast<std::uint64_t>(group.members.size()));
  duplicate.set("reuseSubtype", group.family);
  duplicate.set("symbolCount", static_cast<std::uint64_t>(name_count));
  return duplicate;
}

// Tells a later planning step what may be done with the candidate. The canonical kind and the
// route are fixed, the target and compatibility kinds come from the caller, and mustNotDo lists
// the actions that this record does not permit.
Value planner_bridge(const ReuseGroup& group, std::string_view candidate_kind,
                     const std::optional<std::string>& compatibility_kind) {
  Value bridge = Value::object();
  bridge.set("action", review_action_for(group.family));
  bridge.set("canonicalKind", "abstraction_reuse_opportunity");
  bridge.set("compatibilityKind", optional_text(compatibility_kind));
  bridge.set("mustNotDo", support::json::array_of(std::vector<std::string_view>{
                              "auto-refactor", "delete code", "mutate source from this report alone"}));
  bridge.set("route", "reuse_opportunity_card");
  bridge.set("targetKind", candidate_kind);
  return bridge;
}

// The name comes from the same call that fills the shared_shape_name column, and the paths and
// names are the lists computed once in `candidate_evidence`, so the proposal matches the rest of
// the row.
Value proposed_shared_abstraction(const ReuseGroup& group, const std::vector<std::string>& paths,
                                  const std::vector<std::string>& names) {
  Value proposed = Value::object();
  proposed.set("candidatePaths", support::json::array_of(paths));
  proposed.set("candidateSymbols", support::json::array_of(names));
  proposed.set("groupToken", group.term);
  proposed.set("mustValidateBeforeExtraction", true);
  proposed.set("name", shared_shape_name(group.family, group.term));
  proposed.set("reuseSubtype", group.family);
  proposed.set("reviewAction", review_action_for(group.family));
  proposed.set("suggestedHome", suggested_home(group));
  return proposed;
}

// The same three scores are also bound as numeric columns of the row. Here they sit beside flags
// that mark them as advice, so a reader of the JSON alone still sees how far they may be relied
// on.
Value score_evidence(const ReuseGroup& group) {
  Value score = Value::object();
  score.set("actionabilityScore", finite(group.actionability_score));
  score.set("advisoryOnly", true);
  score.set("noAuthority", true);
  score.set("reportOnly", true);
  score.set("reuseFitScore", finite(group.reuse_fit_score));
  score.set("reviewPriorityScore", finite(group.review_priority_score));
  return score;
}

}  // namespace

// Assembles the full evidence document from the helpers above. It reads only the group and the two
// kinds and changes nothing, so calling it twice on the same group gives the same document.
Value candidate_evidence(const ReuseGroup& group, std::string_view candidate_kind,
                         const std::optional<std::string>& compatibility_kind) {
  const auto paths = distinct_paths(group);
  const auto names = distinct_names(group);
  // Members are counted, not files: three members in one file give a repeatedBehaviorCount of 3
  // beside a single path. `insert_group` binds the same size as repeated_behavior_count.
  const std::uint64_t member_count = group.members.size();

  Value v = Value::object();
  v.set("autoRefactorAllowed", false);
  v.set("boundaryPressure", finite(group.boundary_pressure));
  v.set("candidateOnly", true);
  v.set("destructiveActionAllowed", false);
  v.set("directDependencyEvidence", direct_dependency_evidence(group));
  v.set("duplicateEvidence", duplicate_evidence(group, paths.size(), names.size()));
  v.set("graphSurfaceCloseness", finite(group.graph_surface_closeness));
  v.set("memberSet", member_set_evidence(group));
  v.set("missingSharedHome", group.missing_shared_home);
  v.set("multiSignalEvidence", multi_signal_object(group));
  v.set("namingSimilarity", finite(group.naming_similarity));
  v.set("paths", support::json::array_of(paths));
  v.set("plannerBridge", planner_bridge(group, candidate_kind, compatibility_kind));
  v.set("policySource", "packages/zero-rirudoraruvu-vrel/src/sql_index/reuse");
  v.set("policyVersion", kReusePolicyVersion);
  v.set("proposedSharedAbstraction", proposed_shared_abstraction(group, paths, names));
  v.set("repeatedBehaviorCount", member_count);
  v.set("reuseSubtype", group.family);
  v.set("reviewOnly", true);
  v.set("score", score_evidence(group));
  v.set("sharedTokens", support::json::array_of(shared_member_terms(group)));
  v.set("symbols", support::json::array_of(names));
  v.set("tokenOverlap", finite(group.token_overlap));
  return v;
}

// The bounds are inclusive and on a scale of points, not of fractions: 75 is high, 74.9 and 55 are
// medium, 54.9 is low. A NaN fails both comparisons and ends as low.
std::string_view severity_for(double p) {
  if (p >= 75) return "high";
  if (p >= 55) return "medium";
  return "low";
}

// An existing shared home decides the status first, whatever the group's size. Without one, at
// least three members are needed for a new opportunity; a pair is reported as not enough evidence.
std::string_view resolution_status_for(const ReuseGroup& group) {
  if (!group.missing_shared_home) return "already_abstracted_needs_verification";
  return group.members.size() > 2 ? "new_opportunity" : "not_enough_evidence";
}

// Stores the candidate row first and then the references that carry its id, so no reference is
// written before its candidate. No transaction is opened here: a caller that needs all the rows of
// a group or none of them must put one around the call.
support::Status insert_group(sql_index::Statement& candidate_stmt, sql_index::Statement& ref_stmt,
                             const ReuseGroup& group, std::string_view candidate_id, std::string_view candidate_kind,
                             const std::vector<std::string>& compatibility_candidate_ids,
                             const std::optional<std::string>& compatibility_kind,
                             std::string_view reuse_opportunity_id, std::string_view family_id,
                             std::string_view source_epoch_hash, std::string_view scope_policy_hash,
                             std::int64_t created_at_ms) {
  const auto paths = distinct_paths(group);
  const auto names = distinct_names(group);
  // The plain mean of three scores, held within 0 and 1: 0.6, 0.3 and 0.9 give 1.8 / 3 = 0.6. It
  // exists only as a column and is not part of the evidence document.
  const double similarity = std::min(
      std::max((group.naming_similarity + group.token_overlap + group.graph_surface_closeness) / 3.0, 0.0), 1.0);
  // Starts as an array so that a group without negative evidence stores an empty list and not
  // null.
  Value negatives = Value::array();
  for (const auto& n : group.negative_evidence) negatives.push(n);

  // The statement may still be in its finished state from the previous group, and SQLite refuses
  // new bindings on a stepped statement until it has been reset.
  QUOR_TRY_STATUS(candidate_stmt.reset());
  // The 31 arguments are matched to ?1 through ?31 of `kCandidateInsertSql` by position alone.
  // Many neighbours have the same type, such as the run of scores, so swapping two of them would
  // compile and quietly fill the wrong columns.
  QUOR_TRY_STATUS(candidate_stmt.bind_all(
      candidate_id, candidate_kind, group.family, reuse_opportunity_id, compatibility_kind,
      json_string(support::json::array_of(compatibility_candidate_ids)), family_id,
      shared_shape_name(group.family, group.term), group.term, static_cast<std::int64_t>(group.members.size()),
      static_cast<std::int64_t>(paths.size()), static_cast<std::int64_t>(names.size()), group.confidence,
      severity_for(group.review_priority_score), group.review_priority_score, group.reuse_fit_score,
      group.actionability_score, similarity, group.naming_similarity, group.token_overlap,
      group.graph_surface_closeness, group.boundary_pressure, group.missing_shared_home,
      json_string(support::json::array_of(group.reason_codes)),
      json_string(candidate_evidence(group, candidate_kind, compatibility_kind)), json_string(negatives),
      json_string(group.verification_plan), resolution_status_for(group), source_epoch_hash, scope_policy_hash,
      created_at_ms));
  QUOR_TRY_STATUS(candidate_stmt.run());

  for (std::size_t i = 0; i < group.members.size(); ++i) {
    const ReuseMember& m = group.members[i];
    const std::string_view role = i == 0 ? "representative" : "evidence";
    // One statement serves all members, so the reset belongs inside the loop; the first pass needs
    // it too, because the previous group left the statement stepped.
    QUOR_TRY_STATUS(ref_stmt.reset());
    QUOR_TRY_STATUS(ref_stmt.bind_all(candidate_id, m.node_id, m.file_id, role, json_string(member_ref_evidence(m, role))));
    QUOR_TRY_STATUS(ref_stmt.run());
  }
  return {};
}

}  // namespace reuse
