// Context-candidate ranking.
//
// One aggregate statement per candidate over `context_pack_items` (which has
// no index but its primary key, so each is a scan), under the payload's
// scope policy and repository epoch. The candidate's keys are alternatives
// (OR) numbered consecutively from ?3, so only eight statement texts exist;
// each is prepared once per call and reused. The score is evaluated in one
// fixed order so that equal inputs give bit-identical doubles, and the sort
// is stable with a tie key that prefers `stableKey`, then `symbolId`, then
// `filePath`.
#include <algorithm>
#include <optional>
#include <vector>

#include "evidence_ledger/store.h"
#include "support/record.h"

namespace evidence_ledger::store {

namespace json = support::json;

namespace {

// The candidate's aggregate over its past context-pack items.
struct RankedFeatures {
  // A candidate whose query matches no rows is scored on these zeros, which makes weighted_score
  // return 0.0.
  double avg_score = 0.0;
  std::int64_t cited_count = 0;
  std::int64_t contradicted_count = 0;
  std::int64_t dismissed_count = 0;
  std::int64_t edited_count = 0;
  std::int64_t merged_count = 0;
  std::int64_t prior_observations = 0;
  std::int64_t read_count = 0;
  std::int64_t reused_count = 0;
  // No query fills this. It is a fixed label that goes out beside the numbers to say which formula
  // produced the score, so it belongs with the weights in weighted_score.
  std::string scorer = "p2_deterministic_weighted_sum_v1";
  std::int64_t validated_count = 0;
};

// Filled in stages: the three optional keys come from the payload, features and authority from the
// query, score from the features, and rank after sorting.
struct RankedCandidate {
  std::string authority;
  RankedFeatures features;
  std::optional<std::string> file_path;
  std::int64_t rank = 0;  // 1-based, set once sorted
  double score = 0.0;
  std::optional<std::string> stable_key;
  std::optional<std::string> symbol_id;

  // Returns a reference so that comparisons during the sort copy no strings; the static empty
  // string covers a candidate with no key and outlives the call. The tests ask for presence, not
  // content, so a key that is present but empty still wins over the later ones.
  const std::string& tie_key() const {
    static const std::string empty;
    if (stable_key) return *stable_key;
    if (symbol_id) return *symbol_id;
    if (file_path) return *file_path;
    return empty;
  }
};

using json::field;

// Binds each JSON key to a member, with the keys in alphabetical order. A new feature needs a
// member, an entry here, and a matching column in both the SELECT and
// aggregate_candidate_features.
constexpr auto ranked_features_fields = json::fields(
    field("avgPriorScore", &RankedFeatures::avg_score), field("citedCount", &RankedFeatures::cited_count),
    field("contradictedCount", &RankedFeatures::contradicted_count),
    field("dismissedCount", &RankedFeatures::dismissed_count), field("editedCount", &RankedFeatures::edited_count),
    field("mergedCount", &RankedFeatures::merged_count),
    field("priorObservations", &RankedFeatures::prior_observations), field("readCount", &RankedFeatures::read_count),
    field("reusedCount", &RankedFeatures::reused_count), field("scorer", &RankedFeatures::scorer),
    field("validatedCount", &RankedFeatures::validated_count));

json::Value features_value(const RankedFeatures& f) { return json::write_record(f, ranked_features_fields); }

// The features go out as a nested record under `featureJson`, built by features_value from the
// table above.
constexpr auto ranked_candidate_fields = json::fields(
    field("authority", &RankedCandidate::authority),
    field("featureJson", &RankedCandidate::features).encode(features_value),
    field("filePath", &RankedCandidate::file_path), field("rank", &RankedCandidate::rank),
    field("score", &RankedCandidate::score), field("stableKey", &RankedCandidate::stable_key),
    field("symbolId", &RankedCandidate::symbol_id));

// Example: merged 1, cited 2, reused 1, validated 1, edited 2, read 4 and average 0.5 give 9, then
// 11.5, 13.5, 16.5, 20.5 and 21.5. One contradiction and one dismissal cost 3 + 2 = 5, so the
// score is 16.5. The number of prior observations is reported but carries no weight.
double weighted_score(const RankedFeatures& c) {
  auto d = [](std::int64_t n) { return static_cast<double>(n); };
  // Floating-point addition is not associative: regrouping these steps could change the last bit
  // of a score and so turn a tie into a difference, or the reverse.
  double s = 3.0 * d(c.merged_count) + 3.0 * d(c.cited_count);
  s = 2.5 * d(c.reused_count) + s;
  s = 2.0 * d(c.validated_count) + s;
  s = 1.5 * d(c.edited_count) + s;
  s = s + d(c.read_count);
  s = 2.0 * c.avg_score + s;
  double penalty = 3.0 * d(c.contradicted_count) + 2.0 * d(c.dismissed_count);
  return s - penalty;
}

// Fills the candidate's aggregate; the store's error on failure.
support::Status aggregate_candidate_features(sql_index::Connection& db, const std::string& scope_policy_hash,
                                             const std::string& repo_epoch_hash, RankedCandidate& c) {
  // The three presence flags select the statement text, and the binding loop below must skip
  // exactly the keys that are absent here.
  QUOR_TRY(sql_index::Statement * stmt,
           db.prepare_cached(
               aggregate_candidate_sql(c.stable_key.has_value(), c.file_path.has_value(), c.symbol_id.has_value())));
  QUOR_TRY_STATUS(stmt->bind_text(1, scope_policy_hash));
  QUOR_TRY_STATUS(stmt->bind_text(2, repo_epoch_hash));
  int n = 2;
  // This order must match the order of the add() calls in aggregate_candidate_sql. With only
  // filePath and symbolId present, filePath binds to ?3 and symbolId to ?4.
  for (const auto* key : {&c.stable_key, &c.file_path, &c.symbol_id}) {
    if (*key) QUOR_TRY_STATUS(stmt->bind_text(++n, **key));
  }
  QUOR_TRY(bool row, stmt->step());
  if (row) {
    RankedFeatures& f = c.features;
    // Column indexes follow the SELECT list in aggregate_candidate_sql, so the two must change
    // together.
    f.prior_observations = stmt->column_int64(0);
    f.read_count = stmt->column_int64(1);
    f.edited_count = stmt->column_int64(2);
    f.cited_count = stmt->column_int64(3);
    f.merged_count = stmt->column_int64(4);
    f.reused_count = stmt->column_int64(5);
    f.validated_count = stmt->column_int64(6);
    f.dismissed_count = stmt->column_int64(7);
    f.contradicted_count = stmt->column_int64(8);
    f.avg_score = stmt->column_double(9);
    // The authority subquery yields NULL when no past item matches, and the default then applies.
    c.authority = stmt->column_optional_text(10).value_or("trial_receipt");
  }
  // The cached statement is used again by the next candidate with the same set of keys, so it is
  // reset here, and a reset error counts as a failure of this candidate.
  return stmt->reset();
}

}  // namespace

std::string aggregate_candidate_sql(bool stable_key, bool file_path, bool symbol_id) {
  std::string keys;
  int n = 2;
  // Continues the numbering after ?1 and ?2, which the scope policy and epoch take.
  auto add = [&](const char* test) {
    if (!keys.empty()) keys += R"sql( OR )sql";
    keys += test;
    keys += std::to_string(++n);
  };
  if (stable_key) add(R"sql(stable_key = ?)sql");
  if (file_path) add(R"sql(file_path = ?)sql");
  if (symbol_id) add(R"sql(symbol_id = ?)sql");
  // The parentheses matter because AND binds tighter than OR; without them the second and third
  // keys would match rows from other scopes and epochs. With no keys the filter is false for every
  // row, so the counts are 0 and the authority is NULL.
  std::string filter = R"sql(scope_policy_hash = ?1 AND repo_epoch_hash = ?2 AND )sql" +
                       (keys.empty() ? R"sql(0 = 1)sql" : "(" + keys + ")");
  // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns the
  // NULL of an empty SUM or AVG into zero. The filter appears twice, but its numbered parameters
  // are shared, so each value is bound once. The authority comes from the newest matching item,
  // with the higher id deciding between equal times.
  return R"sql(SELECT COUNT(*) AS n, COALESCE(SUM(was_read), 0) AS read_count, COALESCE(SUM(was_edited), 0) AS edited_count,
COALESCE(SUM(was_cited), 0) AS cited_count, COALESCE(SUM(merged), 0) AS merged_count,
COALESCE(SUM(reused_later), 0) AS reused_count, COALESCE(SUM(was_validated), 0) AS validated_count,
COALESCE(SUM(dismissed), 0) AS dismissed_count,
COALESCE(SUM(contradicted_by_later_trial), 0) AS contradicted_count,
COALESCE(AVG(score), 0.0) AS avg_score,
(SELECT authority FROM context_pack_items WHERE )sql" +
         filter +
         R"sql( ORDER BY created_at DESC, id DESC LIMIT 1) AS top_authority
FROM context_pack_items WHERE )sql" +
         filter;
}

OpResult rank_context_candidates(sql_index::Connection& db, const json::Value& payload) {
  const json::Value* scope = payload_field(payload, "scopePolicyHash");
  if (scope == nullptr || !scope->is_string()) return op_error("rank_context_candidates requires `scopePolicyHash`");
  const json::Value* epoch = payload_field(payload, "repoEpochHash");
  if (epoch == nullptr || !epoch->is_string()) return op_error("rank_context_candidates requires `repoEpochHash`");
  const json::Value* candidates = payload_field(payload, "candidates");
  if (candidates == nullptr || !candidates->is_array()) {
    return op_error("rank_context_candidates requires `candidates` array");
  }
  std::optional<std::int64_t> limit = int_field(payload, "limit");

  std::vector<RankedCandidate> ranked;
  ranked.reserve(candidates->items().size());
  for (const json::Value& candidate : candidates->items()) {
    RankedCandidate c;
    // Copies the text, so the candidate holds its own strings; an absent key stays empty and drops
    // out of the SQL.
    auto owned = [&](std::string_view key) -> std::optional<std::string> {
      if (auto text = opt_str_field(candidate, key)) return std::string(*text);
      return std::nullopt;
    };
    c.stable_key = owned("stableKey");
    c.file_path = owned("filePath");
    c.symbol_id = owned("symbolId");
    c.authority = "trial_receipt";
    auto aggregated = aggregate_candidate_features(db, scope->as_string(), epoch->as_string(), c);
    // One failed aggregate ends the whole call, so no partial ranking is returned.
    if (!aggregated.ok()) return op_error("aggregate candidate features failed: " + db_error_text(aggregated.error()));
    c.score = weighted_score(c.features);
    ranked.push_back(std::move(c));
  }

  // Higher scores come first, and equal scores are ordered by ascending tie key. Candidates equal
  // in both keep their payload order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedCandidate& a, const RankedCandidate& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return a.tie_key() < b.tie_key();
  });

  std::size_t count = ranked.size();
  // A missing, zero or negative limit keeps the full list. The sign test comes first, because a
  // negative value cast to unsigned would become huge. With 5 candidates, limit 2 keeps 2, while 0
  // and 10 both keep 5.
  if (limit && *limit > 0 && static_cast<std::uint64_t>(*limit) < count) count = static_cast<std::size_t>(*limit);
  json::Value entries = json::Value::array();
  entries.items().reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Ranks are assigned after sorting and only to the entries that are returned.
    ranked[i].rank = static_cast<std::int64_t>(i + 1);
    entries.push(json::write_record(ranked[i], ranked_candidate_fields));
  }

  json::Value out = json::Value::object();
  out.append("ranked", std::move(entries));
  out.append("repoEpochHash", epoch->as_string());
  out.append("scopePolicyHash", scope->as_string());
  return out;
}

}  // namespace evidence_ledger::store
