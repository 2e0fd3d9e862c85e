// The dead-code candidate query.
//
// One call: the summary and hashes from the caller's runtime, its own
// read-write connection, the candidates of the current epoch made sure of
// (the rebuild runs inside BEGIN IMMEDIATE and re-reads the marker there,
// so concurrent queries never interleave rebuilds or read a half-built
// table), the ledger recall cache, then one statement with ten correlated
// summaries per candidate. Rows are read to the end before any row is
// mapped, because mapping writes candidate memory and a write must not
// upgrade the statement's read snapshot. Each row is enriched with ledger
// recall, candidate memory and the runtime ranker; the list is sorted, its
// top 64 re-ranked, the first entries spread over different files, and the
// list cut to the caller's limit.
#include "dead_code/candidate_queries.h"

#include <limits>
#include <map>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_candidate_memory.h"
#include "dead_code/cleanup_negative_evidence_edges.h"
#include "maintenance_candidates/connection_ranker.h"
#include "support/text.h"

namespace dead_code::candidate_queries {

using namespace maintenance_candidates;

namespace fs = std::filesystem;
using support::Result;
using support::json::Value;

namespace {

// Reads stored dead-code candidates with one statement and turns them into a ranked, shortened
// report. dead_code_candidates_conn reads the rows and maps each into a candidate carrying its
// score, evidence and envelope; rank_dead_code_candidates then orders, spreads and cuts the list
// without touching the database. dead_code_candidates_sql_with_runtime puts materialization,
// filter building, reading, ranking and reporting in that order, and the scoped variant only
// supplies a runtime of its own. The column order of the statement, the row structure and the
// counter keys form one contract and have to change together.
constexpr std::uint64_t kDeadCodeLimitCap = 100000;
constexpr std::uint64_t kPathDiversityWindow = 20;
constexpr const char* kDeadCodeEpochKey = "deadCodeCandidatesEpoch";

// The candidate, its file and its node.
constexpr std::string_view kCandidateColumns = R"sql(
SELECT c.candidate_id, c.candidate_kind, c.confidence, c.severity,
       c.verification_status, c.reason_json, c.evidence_json,
       c.source_epoch_hash, c.scope_policy_hash,
       f.path, n.stable_key, n.display_name, n.start_line,
)sql";

// Positive counter-evidence: blocking edges, then public API, manifest entrypoint, runtime or plugin surfaces and
// blocked verification.
constexpr std::string_view kCounterEvidenceColumns = R"sql(       (
         SELECT COUNT(*)
         FROM cleanup_positive_counter_evidence_edges ce
         WHERE ce.strength = 'blocking'
           AND (
             ce.candidate_id = c.candidate_id
             OR (ce.target_kind = 'file' AND ce.target_id = c.file_id)
             OR (ce.target_kind = 'node' AND ce.target_id = c.node_id)
           )
       ) AS counter_blocking_count,
       EXISTS(
         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce
         WHERE ce.counter_kind = 'public_api_surface'
           AND (ce.candidate_id = c.candidate_id OR (ce.target_kind = 'node' AND ce.target_id = c.node_id))
       ) AS counter_public_api,
       EXISTS(
         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce
         WHERE ce.counter_kind = 'package_manifest_entrypoint'
           AND (ce.candidate_id = c.candidate_id OR (ce.target_kind = 'file' AND ce.target_id = c.file_id))
       ) AS counter_manifest_entrypoint,
       EXISTS(
         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce
         WHERE ce.counter_kind IN (
           'runtime_entrypoint_surface',
           'runtime_plugin_or_service_surface',
           'config_surface',
           'macro_or_reflection_surface',
           'feature_flag_surface',
           'rust_build_script_surface'
         )
           AND (ce.candidate_id = c.candidate_id OR (ce.target_kind = 'file' AND ce.target_id = c.file_id))
       ) AS counter_runtime_plugin,
       EXISTS(
         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce
         WHERE ce.counter_kind = 'verification_blocked'
           AND ce.candidate_id = c.candidate_id
       ) AS counter_verification_blocked,
)sql";

// Reachability from the cache: the least depth, the paths and whether a walk was capped.
constexpr std::string_view kReachabilityColumns = R"sql(       COALESCE((
         SELECT MIN(rc.min_depth)
         FROM cleanup_reachability_cache rc
         WHERE rc.target_kind = 'file' AND rc.target_id = c.file_id
       ), -1) AS reachability_min_depth,
       COALESCE((
         SELECT SUM(rc.path_count)
         FROM cleanup_reachability_cache rc
         WHERE rc.target_kind = 'file' AND rc.target_id = c.file_id
       ), 0) AS reachability_path_count,
       EXISTS(
         SELECT 1
         FROM cleanup_reachability_cache rc
         WHERE rc.capped != 0
           AND (
             (rc.target_kind = 'file' AND rc.target_id = c.file_id)
             OR rc.target_kind = 'repo'
           )
       ) AS reachability_capped,
)sql";

// Negative evidence: the strongest tier, and whether only tests, docs, generated files or plans refer to the file.
constexpr std::string_view kNegativeEvidenceColumns = R"sql(       COALESCE((
         SELECT MAX(CASE ne.evidence_strength WHEN 'strong' THEN 3 WHEN 'medium' THEN 2 WHEN 'weak' THEN 1 ELSE 0 END)
         FROM cleanup_negative_evidence_edges ne
         WHERE ne.candidate_id = c.candidate_id
            OR (ne.target_kind = 'file' AND ne.target_id = c.file_id)
            OR (ne.target_kind = 'node' AND ne.target_id = c.node_id)
       ), 0) AS evidence_strength_tier,
       EXISTS(
         SELECT 1
         FROM cleanup_negative_evidence_edges ne
         WHERE ne.evidence_kind = 'only_referenced_by_test_docs_generated_or_planning'
           AND ne.target_kind = 'file'
           AND ne.target_id = c.file_id
       ) AS only_referenced_by_test_docs
)sql";

// The filters (?1 kind, ?2/?3 path prefix, ?4 external corpus excluded), order and limit (?5).
constexpr std::string_view kCandidateFilter = R"sql(FROM dead_code_candidates c
LEFT JOIN files f ON f.file_id = c.file_id
LEFT JOIN nodes n ON n.node_id = c.node_id
WHERE (?1 IS NULL OR c.candidate_kind = ?1)
  AND (?2 IS NULL OR f.path = ?2 OR f.path LIKE ?3)
  AND (?4 = 0 OR (
    f.path NOT LIKE 'external-repos/%'
    AND f.path NOT LIKE 'external-folders/%'
  ))
ORDER BY c.confidence DESC, c.candidate_id ASC
LIMIT ?5
)sql";

}  // namespace

// The candidate statement: the pieces above in order.
const std::string& dead_code_candidate_sql() {
  // Built once, on the first call, and returned by reference afterwards. The pieces are not
  // interchangeable: each column piece before the last ends in a comma, and the negative evidence
  // piece has none because FROM follows it. Moving or adding a column also moves the positions
  // that read_dead_code_rows reads.
  static const std::string sql = std::string(kCandidateColumns) + std::string(kCounterEvidenceColumns) +
                                 std::string(kReachabilityColumns) + std::string(kNegativeEvidenceColumns) +
                                 std::string(kCandidateFilter);
  return sql;
}

namespace {

// One statement row, read before any row is mapped.
struct DeadCodeRow {
  std::string candidate_id;
  std::string candidate_kind;
  double confidence = 0.0;
  std::string severity;
  std::string verification_status;
  std::string reason_json;
  std::string evidence_json;
  std::string source_epoch_hash;
  std::string scope_policy_hash;
  // The path comes from files and the next three fields from nodes, both through LEFT JOIN, so a
  // candidate without a matching file or node still yields a row, with these fields empty.
  std::optional<std::string> path;
  std::optional<std::string> node_stable_key;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> start_line;
  // The ten summaries in select order. The EXISTS columns are 0 or 1, the evidence tier runs from
  // 0 to 3, and the least depth is -1 when the cache has no row for the file, which keeps "not in
  // the cache" apart from a depth of 0.
  std::int64_t counters[10] = {};
};

// Entry i names counters[i], so this order has to follow the summary columns of the statement: 0
// is the blocking count, 5 the least depth, 9 the tests-and-docs flag. All ten are integers, so a
// swapped pair would raise no error and only put numbers under the wrong key.
constexpr const char* kCounterKeys[10] = {
    "counterEvidenceBlockingCount", "counterKindPublicApi", "counterKindManifestEntrypoint",
    "counterKindRuntimePlugin",     "counterKindVerificationBlocked", "reachabilityMinDepth",
    "reachabilityPathCount",        "reachabilityCapped",  "evidenceStrengthTier",
    "onlyReferencedByTestDocs"};

// Binds the filter, then copies the result into rows that own their strings. The rows therefore
// stay valid once the statement is finished and mapping begins to write.
Result<std::vector<DeadCodeRow>> read_dead_code_rows(sql_index::Connection& connection,
                                                     const DeadCodeCandidateFilter& filter) {
  QUOR_TRY(sql_index::Statement * statement, connection.prepare_cached(dead_code_candidate_sql()));
  // A prefix is tested twice, as an exact path (?2) and as a pattern (?3), so a filter that names
  // a single file matches that file too.
  const std::optional<std::string> like = path_prefix_like_pattern(filter.path_prefix);
  // Values are bound in the order ?1 to ?5. A candidate without a file has a NULL path, and
  // comparisons with NULL are not true in SQL, so setting either the prefix or the external corpus
  // flag also leaves such candidates out.
  QUOR_TRY_STATUS(statement->bind_all(filter.candidate_kind, filter.path_prefix, like,
                                      static_cast<std::int64_t>(filter.exclude_external_corpus ? 1 : 0),
                                      sql_row_limit(filter.sql_limit)));
  return read_all_rows<DeadCodeRow>(*statement, [](const sql_index::Statement& s) {
    DeadCodeRow row;
    // Reads from column 0: thirteen single fields take columns 0 to 12, and the counter array
    // takes the ten summaries in columns 13 to 22.
    s.read_columns(0, row.candidate_id, row.candidate_kind, row.confidence, row.severity, row.verification_status,
                   row.reason_json, row.evidence_json, row.source_epoch_hash, row.scope_policy_hash, row.path,
                   row.node_stable_key, row.display_name, row.start_line, row.counters);
    return row;
  });
}

// The cached recall of the candidate in this epoch, else a live one.
Result<evidence_ledger::LedgerRecallScore> dead_code_recall(sql_index::Connection& connection,
                                                           sql_index::Connection* ledger, const DeadCodeRow& row,
                                                           const std::string& stable_key) {
  // The lookup uses the epoch and policy hashes stored in the row as well as the candidate's id,
  // so a score cached for another epoch or policy is not taken for this one.
  QUOR_TRY(std::optional<evidence_ledger::LedgerRecallScore> cached,
           evidence_ledger::cached_ledger_recall_score(connection, "dead_code", row.candidate_id,
                                                       row.source_epoch_hash, row.scope_policy_hash));
  if (cached) return std::move(*cached);
  // The live score is looked up by the stable key and path rather than by candidate id, and under
  // the current cleanup policy hash rather than the row's. The ledger pointer may be null here,
  // when the query was opened without a ledger.
  return evidence_ledger::score_cleanup_candidate_from_ledger(ledger, cleanup::cleanup_scope_policy_hash(), stable_key,
                                                              row.path);
}

// The stored counters followed by what the candidate's memory remembers.
Value dead_code_counter_evidence(const DeadCodeRow& row,
                                 const cleanup_candidate_memory::CleanupCandidateMemory& memory) {
  // The result has fifteen keys, ten from the statement and five from memory. The same object
  // serves as ranker features, as part of the envelope and as the counter evidence of the returned
  // candidate.
  Value counter = Value::object();
  for (int i = 0; i < 10; ++i) counter.set(kCounterKeys[i], row.counters[i]);
  counter.set("candidateAge", memory.candidate_age);
  counter.set("consecutiveSurvival", memory.consecutive_survival);
  counter.set("verificationPassStreak", memory.verification_pass_streak);
  counter.set("reviewerRejectionCount", memory.reviewer_rejection_count);
  counter.set("weakLabelAgreement", memory.weak_label_agreement);
  return counter;
}

// Maps one row in dependent steps: parse the JSON, derive the stable key, fetch recall, update and
// read memory, rank, build the envelope, then fill the result. The row is spent afterwards,
// because its strings are moved into the candidate.
Result<sql_index::SqlDeadCodeCandidate> map_dead_code_row(sql_index::Connection& connection,
                                                          sql_index::Connection* ledger, DeadCodeRow& row) {
  Value reasons = parse_json_or_reason(row.reason_json, "invalid_reason_json");
  Value evidence = parse_json_or_reason(row.evidence_json, "invalid_evidence_json");
  // The key is derived from kind, path, node key and evidence, not from the candidate id, so the
  // evidence has to be parsed first. Recall, memory and envelope all use this key.
  const std::string stable_key = cleanup_candidate_memory::stable_cleanup_candidate_key(
      row.candidate_kind, row.path, row.node_stable_key, evidence);

  QUOR_TRY(evidence_ledger::LedgerRecallScore recall, dead_code_recall(connection, ledger, row, stable_key));
  // Must come before memory_for_candidate: the memory read next then includes what this recall has
  // just contributed. In the other order the counters and the ranker would work with the state
  // from before this query.
  QUOR_TRY_STATUS(cleanup_candidate_memory::sync_memory_from_ledger_score(connection, stable_key, recall));
  QUOR_TRY(cleanup_candidate_memory::CleanupCandidateMemory memory,
           cleanup_candidate_memory::memory_for_candidate(connection, stable_key));
  Value counter = dead_code_counter_evidence(row, memory);

  maintenance_candidates::connection_ranker::RuntimeCandidate runtime_candidate;
  runtime_candidate.candidate_kind = row.candidate_kind;
  runtime_candidate.path = row.path;
  runtime_candidate.base_score = row.confidence;
  runtime_candidate.negative_graph_features = counter;
  // The stored confidence is the base score and the counters are the features. Reasons and
  // evidence are needed again after this call, for the envelope and the returned candidate, so
  // they have to hold their full content when it returns.
  auto [rank_policy, runtime_score] = rank_with_lent_evidence(runtime_candidate, reasons, evidence);
  note_memory_and_recall(rank_policy, "cleanupCandidateMemory", memory.as_feature_json(), recall, runtime_score);

  Value prior = ledger_prior_from_recall(recall);
  std::optional<std::string> scope = row.scope_policy_hash;
  // Built while the row is still whole. The assignments below move its strings away, so an
  // envelope built after them would read emptied fields.
  Value envelope = maintenance_candidate_evidence_envelope("dead_code", row.candidate_id, row.candidate_kind,
                                                           stable_key, row.source_epoch_hash, scope, evidence,
                                                           counter, prior, row.verification_status);

  sql_index::SqlDeadCodeCandidate c;
  c.candidate_id = std::move(row.candidate_id);
  c.candidate_kind = std::move(row.candidate_kind);
  c.stable_candidate_key = stable_key;
  c.repo_epoch_hash = std::move(row.source_epoch_hash);
  c.scope_policy_hash = std::move(scope);
  c.confidence = row.confidence;
  c.severity = std::move(row.severity);
  c.verification_status = std::move(row.verification_status);
  c.reason_codes = std::move(reasons);
  c.evidence = std::move(evidence);
  c.counter_evidence = std::move(counter);
  c.ledger_prior = std::move(prior);
  c.evidence_envelope = std::move(envelope);
  c.path = std::move(row.path);
  // The candidate's key is stored under two names, here and in stable_candidate_key. The node's
  // own key goes to symbol_stable_key, so stable_key never means the symbol.
  c.stable_key = stable_key;
  c.symbol_stable_key = std::move(row.node_stable_key);
  c.display_name = std::move(row.display_name);
  // Clamped before the conversion to unsigned: a stored -1 becomes 0 instead of
  // 18446744073709551615. Without a node line the field keeps its default.
  if (row.start_line) c.start_line = static_cast<std::uint64_t>(std::max<std::int64_t>(*row.start_line, 0));
  // The ledger shifts only the rank, not the confidence: a runtime score of 0.70 with an
  // adjustment of -0.10 ranks at 0.60, while confidence stays as stored and still breaks ties.
  c.rank_score = runtime_score + recall.adjustment;
  c.rank_policy = std::move(rank_policy);
  return c;
}

// Higher rank score first, then higher confidence, then the smaller candidate id. The id makes the
// order of equal scores repeatable between runs, whatever order the rows arrived in.
bool dead_code_before(const sql_index::SqlDeadCodeCandidate& a, const sql_index::SqlDeadCodeCandidate& b) {
  if (int c = compare_descending(a.rank_score, b.rank_score)) return c < 0;
  if (int c = compare_descending(a.confidence, b.confidence)) return c < 0;
  return a.candidate_id < b.candidate_id;
}

Value path_diversity_object(std::uint64_t window, std::uint64_t max_per_path) {
  Value v = Value::object();
  // Fixed at false because the spreading step only reorders the list; it neither adds nor drops a
  // candidate.
  v.set("candidateGenerationChanged", false);
  v.set("maxPerPath", max_per_path);
  v.set("policyVersion", "dead_code_top_window_path_diversity_v1");
  v.set("window", window);
  return v;
}

// Greedy pass over the sorted list: a candidate enters the front window while its path is under
// the quota and the window has room, and otherwise waits behind it. Both groups keep their
// relative order. With limit 4 and paths A A A A B the quota is 1, so the result is A B A A A, and
// B, fifth before, survives the later cut to four.
void diversify_paths(std::vector<sql_index::SqlDeadCodeCandidate>& candidates, std::uint64_t effective_limit) {
  // The window cannot exceed what will be returned or what exists. With fewer than two entries
  // there is nothing to spread.
  const std::uint64_t m = std::min<std::uint64_t>(effective_limit, candidates.size());
  if (m < 2) return;
  const std::uint64_t k = std::min(m, kPathDiversityWindow);
  // A quarter of the window, rounded up: a window of 20 allows 5 per path, 10 allows 3, and 4 or
  // fewer allow 1.
  const std::uint64_t max_per_path = std::max<std::uint64_t>((k + 3) / 4, 1);
  std::map<std::string, std::uint64_t> taken_per_path;
  std::vector<sql_index::SqlDeadCodeCandidate> taken;
  std::vector<sql_index::SqlDeadCodeCandidate> deferred;
  taken.reserve(k);
  deferred.reserve(candidates.size());
  for (auto& c : candidates) {
    // A candidate without a path is counted under its own id, so pathless candidates do not use up
    // one shared quota.
    std::uint64_t& count = taken_per_path[c.path ? *c.path : c.candidate_id];
    if (count < max_per_path && taken.size() < k) {
      ++count;
      taken.push_back(std::move(c));
    } else {
      deferred.push_back(std::move(c));
    }
  }
  // Deferred entries follow the taken ones, and when too few distinct paths exist they fill the
  // rest of the window. The quota is thus a preference, not a guarantee: a list from a single file
  // keeps its order and its length.
  candidates = std::move(taken);
  for (auto& c : deferred) candidates.push_back(std::move(c));
  // Marks all k leading entries, including those that came from the deferred list. The list still
  // has its full size, which is at least k, so the index stays in range.
  for (std::uint64_t i = 0; i < k; ++i) {
    if (candidates[i].rank_policy.is_object()) {
      candidates[i].rank_policy.set("pathDiversity", path_diversity_object(k, max_per_path));
    }
  }
}

}  // namespace

Result<std::vector<sql_index::SqlDeadCodeCandidate>> dead_code_candidates_conn(sql_index::Connection& connection,
                                                                                sql_index::Connection* ledger,
                                                                                const DeadCodeCandidateFilter& filter) {
  QUOR_TRY(std::vector<DeadCodeRow> rows, read_dead_code_rows(connection, filter));
  // The row is passed by mutable reference because mapping moves its strings out. The returned
  // list is not yet ranked or cut to the caller's limit.
  return map_all_rows<sql_index::SqlDeadCodeCandidate>(
      rows, [&](DeadCodeRow& row) { return map_dead_code_row(connection, ledger, row); });
}

void rank_dead_code_candidates(std::vector<sql_index::SqlDeadCodeCandidate>& candidates,
                               std::uint64_t effective_limit) {
  // Sorting comes first because the spreading pass takes from the front and relies on the best
  // candidates being there. The cut comes last, so a candidate from beyond the limit can still be
  // lifted into the window.
  sort_and_rerank_top_window(candidates, dead_code_before);
  diversify_paths(candidates, effective_limit);
  if (candidates.size() > effective_limit) candidates.resize(effective_limit);
}

Result<sql_index::SqlDeadCodeCandidatesReport> dead_code_candidates_sql_with_runtime(
    const fs::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& path_prefix, bool exclude_external_corpus, std::uint64_t limit,
    query::SqlQueryRuntime& runtime) {
  // Materialization runs as part of opening, so the candidates of the current epoch are in place
  // before the kind check and the main statement read the table.
  QUOR_TRY(OpenedCandidateQuery opened,
           open_materialized_candidate_query(artifact_root, runtime, kDeadCodeEpochKey, [](CandidateQueryContext& c, std::string_view built) {
             return cleanup::ensure_dead_code_candidates_materialized(c.connection, built, c.created_at_ms);
           }));
  // A reference into opened, which also holds the ledger. It has to stay alive until the report is
  // built from it.
  CandidateQueryContext& context = opened.context;

  // The lookup reads dead_code_candidates itself, so it has to follow materialization; run
  // earlier, it could miss a kind that only the new rows contain.
  QUOR_TRY_STATUS(require_known_filter(context.connection, "candidate kind", candidate_kind, kDeadCodeCandidateKinds,
                                       R"sql(SELECT 1 FROM dead_code_candidates WHERE candidate_kind = ?1 LIMIT 1)sql"));
  // Two limits are in play: this one cuts the final list, while sql_limit, derived from it, bounds
  // the rows read. They are kept apart because ranking reorders the rows between the read and the
  // cut.
  const std::uint64_t effective = effective_candidate_limit(limit, kDeadCodeLimitCap);
  DeadCodeCandidateFilter filter;
  filter.candidate_kind = candidate_kind;
  filter.path_prefix = normalize_sql_path_prefix(path_prefix);
  filter.exclude_external_corpus = exclude_external_corpus;
  filter.sql_limit = candidate_sql_limit(effective);
  QUOR_TRY(std::vector<sql_index::SqlDeadCodeCandidate> candidates,
           dead_code_candidates_conn(context.connection, opened.recall.ledger ? &*opened.recall.ledger : nullptr,
                                     filter));
  rank_dead_code_candidates(candidates, effective);
  return candidate_report<sql_index::SqlDeadCodeCandidatesReport>(std::move(candidates), opened);
}

// For a single query: the runtime lives only for this call, so nothing held in it carries over to
// the next. A caller with several queries can pass its own runtime to the function above.
Result<sql_index::SqlDeadCodeCandidatesReport> dead_code_candidates_sql_scoped(
    const fs::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& path_prefix, bool exclude_external_corpus, std::uint64_t limit) {
  query::SqlQueryRuntime runtime;
  return dead_code_candidates_sql_with_runtime(artifact_root, candidate_kind, path_prefix, exclude_external_corpus,
                                               limit, runtime);
}

}  // namespace dead_code::candidate_queries
