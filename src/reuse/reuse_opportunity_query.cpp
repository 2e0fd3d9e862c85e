/*
 * Answers a reuse-opportunity query from the artifact database. The public entry opens the query
 * context, has the candidates materialized, checks the filters, reads the matching rows, maps each
 * into a full candidate, then sorts, re-ranks and cuts the list. Rows are copied out of the main
 * statement before mapping, because mapping runs further statements on the same connection. A
 * mapped candidate combines stored columns with values computed at query time: ranker score,
 * ledger recall, memory and evidence envelope.
 */
#include "reuse/reuse_opportunity_query.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "evidence_ledger/ledger_recall.h"
#include "maintenance_candidates/candidate_query.h"
#include "maintenance_candidates/connection_ranker.h"
#include "reuse/reuse.h"
#include "reuse/reuse_candidate_memory.h"

namespace reuse::reuse_opportunity_query {

namespace fs = std::filesystem;
namespace json = support::json;
namespace cq = maintenance_candidates;
using json::Value;
using support::Result;

// The parameters are ?1 kind, ?2 subtype, ?3 path and ?4 its LIKE pattern, ?5 the external-corpus
// switch and ?6 the row limit. A NULL in ?2 or ?3 turns that test off, but a NULL kind still
// restricts the result to rows without a compatibility kind. With ?5 set, a single external
// reference is enough to drop a candidate. The select list is read by position in read_reuse_rows,
// so the two must change together.
const std::string& reuse_opportunity_candidate_sql() {
  static const std::string sql = R"sql(
SELECT candidate_id, candidate_kind, reuse_subtype, reuse_opportunity_id, compatibility_kind,
       compatibility_candidate_ids_json, family_id, shared_shape_name, group_token,
       repeated_behavior_count, file_count, symbol_count, confidence, severity,
       review_priority_score, reuse_fit_score, actionability_score, similarity_score,
       naming_similarity, token_overlap, graph_surface_closeness, boundary_pressure,
       missing_shared_home, reason_json, evidence_json, negative_evidence_json,
       verification_plan_json, resolution_status, source_epoch_hash, scope_policy_hash
FROM reuse_opportunity_candidates
WHERE ((?1 IS NULL AND compatibility_kind IS NULL) OR (?1 IS NOT NULL AND candidate_kind = ?1))
  AND (?2 IS NULL OR reuse_subtype = ?2)
  AND (?3 IS NULL OR EXISTS (
    SELECT 1
    FROM reuse_opportunity_candidate_refs rr
    JOIN files rf ON rf.file_id = rr.file_id
    WHERE rr.candidate_id = reuse_opportunity_candidates.candidate_id
      AND (rf.path = ?3 OR rf.path LIKE ?4)
  ))
  AND (?5 = 0 OR NOT EXISTS (
    SELECT 1
    FROM reuse_opportunity_candidate_refs rr_external
    JOIN files rf_external ON rf_external.file_id = rr_external.file_id
    WHERE rr_external.candidate_id = reuse_opportunity_candidates.candidate_id
      AND (
        rf_external.path LIKE 'external-repos/%'
        OR rf_external.path LIKE 'external-folders/%'
      )
  ))
ORDER BY review_priority_score DESC, confidence DESC, candidate_id ASC
LIMIT ?6
)sql";
  return sql;
}

namespace {

// The order matters beyond display: the first row's path becomes the candidate's path in the
// ranker. A missing start line sorts as 0, ahead of the known positive lines of the same file.
constexpr std::string_view kRefsSql = R"sql(
SELECT f.path, n.stable_key, n.display_name, n.start_line, r.role, r.evidence_json
FROM reuse_opportunity_candidate_refs r
JOIN files f ON f.file_id = r.file_id
JOIN nodes n ON n.node_id = r.node_id
WHERE r.candidate_id = ?1
ORDER BY CASE r.role WHEN 'representative' THEN 0 ELSE 1 END ASC,
         f.path ASC, COALESCE(n.start_line, 0) ASC, n.display_name ASC
)sql";

// One statement row, read whole before any row is mapped (the mapping runs
// further statements on the same connection).
struct ReuseRow {
  std::string candidate_id;
  std::string candidate_kind;
  std::string reuse_subtype;
  std::string reuse_opportunity_id;
  // Kept optional so that a NULL column stays distinct from an empty string.
  std::optional<std::string> compatibility_kind;
  std::string compatibility_candidate_ids_json;
  std::string family_id;
  std::string shared_shape_name;
  std::string group_token;
  std::int64_t counts[3] = {};  // repeated behaviour, files, symbols
  double confidence = 0.0;
  std::string severity;
  double scores[8] = {};  // review priority .. boundary pressure, columns 14 to 21
  std::int64_t missing_shared_home = 0;
  std::string reason_json;
  std::string evidence_json;
  std::string negative_evidence_json;
  std::string verification_plan_json;
  std::string resolution_status;
  std::string source_epoch_hash;
  std::string scope_policy_hash;
};

// Clamps before the cast, since casting -1 directly would give the largest 64-bit value.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Returns owned copies of the rows, so the cached statement is no longer needed once mapping
// begins.
Result<std::vector<ReuseRow>> read_reuse_rows(sql_index::Connection& connection, const ReuseCandidateFilter& filter) {
  QUOR_TRY(sql_index::Statement * statement, connection.prepare_cached(reuse_opportunity_candidate_sql()));
  // Derived from the same prefix that is bound as ?3, so the statement can accept the exact path
  // as well as paths matched by the pattern.
  const std::optional<std::string> like = cq::path_prefix_like_pattern(filter.path_prefix);
  // The order of the arguments is the numbering ?1 to ?6 in the statement.
  QUOR_TRY_STATUS(statement->bind_all(filter.candidate_kind, filter.reuse_subtype, filter.path_prefix, like,
                                      static_cast<std::int64_t>(filter.exclude_external_corpus ? 1 : 0),
                                      cq::sql_row_limit(filter.sql_limit)));
  return cq::read_all_rows<ReuseRow>(*statement, [](const sql_index::Statement& s) {
    ReuseRow row;
    // One call covers all 30 columns: the counts array takes columns 9 to 11 and the scores array
    // 14 to 21. Inserting a column in the select shifts everything after it.
    s.read_columns(0, row.candidate_id, row.candidate_kind, row.reuse_subtype, row.reuse_opportunity_id,
                   row.compatibility_kind, row.compatibility_candidate_ids_json, row.family_id, row.shared_shape_name,
                   row.group_token, row.counts, row.confidence, row.severity, row.scores, row.missing_shared_home,
                   row.reason_json, row.evidence_json, row.negative_evidence_json, row.verification_plan_json,
                   row.resolution_status, row.source_epoch_hash, row.scope_policy_hash);
    return row;
  });
}

// The ledger recall of a row: the cached score of its epoch and scope, else
// one scored from the ledger now.
Result<evidence_ledger::LedgerRecallScore> reuse_row_recall(
    sql_index::Connection& connection, sql_index::Connection* ledger, const ReuseRow& row,
    const std::vector<sql_index::SqlReuseOpportunityCandidateRef>& refs) {
  // The lookup includes the epoch and scope hashes, so a score stored for another epoch or scope
  // is not taken for this row.
  QUOR_TRY(std::optional<evidence_ledger::LedgerRecallScore> cached,
           evidence_ledger::cached_ledger_recall_score(connection, "reuse", row.candidate_id, row.source_epoch_hash,
                                                       row.scope_policy_hash));
  if (cached) return std::move(*cached);
  std::vector<evidence_ledger::ReuseRecallRef> recall_refs;
  recall_refs.reserve(refs.size());
  // The live scorer needs only the path and stable key of each reference.
  for (const auto& ref : refs) recall_refs.push_back({ref.path, ref.stable_key});
  return evidence_ledger::score_reuse_candidate_from_ledger(ledger, row.scope_policy_hash, row.source_epoch_hash,
                                                            recall_refs);
}

// The candidate's stored columns, taken from the row.
sql_index::SqlReuseOpportunityCandidate stored_reuse_candidate(ReuseRow& row) {
  // Empties most of the row's strings by moving them, so it must run after every other use of the
  // row. The resolution status is left in place for the caller.
  sql_index::SqlReuseOpportunityCandidate c;
  // Copied, not moved, because the same string is moved into the stable key just below.
  c.candidate_id = row.candidate_id;
  c.candidate_kind = std::move(row.candidate_kind);
  c.stable_key = std::move(row.candidate_id);
  c.repo_epoch_hash = std::move(row.source_epoch_hash);
  c.scope_policy_hash = std::move(row.scope_policy_hash);
  c.reuse_subtype = std::move(row.reuse_subtype);
  c.reuse_opportunity_id = std::move(row.reuse_opportunity_id);
  c.compatibility_kind = std::move(row.compatibility_kind);
  // Text that doesn't parse is handled with the given reason name instead of failing the whole
  // query, as for the row's other JSON columns.
  c.compatibility_candidate_ids =
      cq::parse_json_or_reason(row.compatibility_candidate_ids_json, "invalid_compatibility_candidate_ids_json");
  c.family_id = std::move(row.family_id);
  c.shared_shape_name = std::move(row.shared_shape_name);
  c.group_token = std::move(row.group_token);
  c.repeated_behavior_count = non_negative(row.counts[0]);
  c.file_count = non_negative(row.counts[1]);
  c.symbol_count = non_negative(row.counts[2]);
  c.confidence = row.confidence;
  c.severity = std::move(row.severity);
  c.review_priority_score = row.scores[0];
  c.reuse_fit_score = row.scores[1];
  c.actionability_score = row.scores[2];
  c.similarity_score = row.scores[3];
  c.naming_similarity = row.scores[4];
  c.token_overlap = row.scores[5];
  c.graph_surface_closeness = row.scores[6];
  c.boundary_pressure = row.scores[7];
  // Only a stored 1 counts as true; any other integer reads as false.
  c.missing_shared_home = row.missing_shared_home == 1;
  return c;
}

// The row as the connection ranker scores it: its scores (review priority,
// reuse fit, actionability, similarity) and counts (repeats, files, symbols).
maintenance_candidates::connection_ranker::RuntimeCandidate reuse_runtime_candidate(
    const ReuseRow& row, const std::vector<sql_index::SqlReuseOpportunityCandidateRef>& refs) {
  // The ranker's input fields are general, so reuse measures are placed in them by position: for
  // instance the lens score carries review priority and the source vote count carries the repeat
  // count. The field names therefore don't describe the values here.
  maintenance_candidates::connection_ranker::RuntimeCandidate candidate;
  candidate.candidate_kind = row.candidate_kind;
  // References arrive with representatives first, so this is the representative's path when there
  // is one. Without references the path keeps its default.
  if (!refs.empty()) candidate.path = refs.front().path;
  candidate.base_score = row.confidence;
  candidate.lens_score = row.scores[0];
  candidate.usefulness_score = row.scores[1];
  candidate.work_plan_ref_score = row.scores[2];
  candidate.first_commit_path_overlap = row.scores[3];
  candidate.source_vote_count = non_negative(row.counts[0]);
  candidate.visible_changed_ref_count = non_negative(row.counts[1]);
  candidate.intent_reason_count = non_negative(row.counts[2]);
  return candidate;
}

// Gathers everything computed at query time and only then takes the row apart. The candidate id
// serves both as the key of the memory row and as the stable key in the envelope. A failure in the
// reference, recall or memory lookup ends the mapping with that error.
Result<sql_index::SqlReuseOpportunityCandidate> map_reuse_row(sql_index::Connection& connection,
                                                              sql_index::Connection* ledger, ReuseRow& row) {
  QUOR_TRY(std::vector<sql_index::SqlReuseOpportunityCandidateRef> refs,
           reuse_candidate_refs_conn(connection, row.candidate_id));
  Value reasons = cq::parse_json_or_reason(row.reason_json, "invalid_reason_json");
  Value evidence = cq::parse_json_or_reason(row.evidence_json, "invalid_evidence_json");
  Value negative = cq::parse_json_or_reason(row.negative_evidence_json, "invalid_negative_evidence_json");
  Value plan = cq::parse_json_or_reason(row.verification_plan_json, "invalid_verification_plan_json");
  auto runtime_candidate = reuse_runtime_candidate(row, refs);
  // The parsed reasons and evidence are used again below for the envelope and the result, so they
  // have to stay valid after ranking.
  auto [rank_policy, runtime_score] = cq::rank_with_lent_evidence(runtime_candidate, reasons, evidence);

  QUOR_TRY(evidence_ledger::LedgerRecallScore recall, reuse_row_recall(connection, ledger, row, refs));
  QUOR_TRY(reuse::ReuseCandidateMemory memory, reuse::memory_for_reuse_candidate(connection, row.candidate_id));
  // Memory and recall are written into the policy JSON, which lets a reader of the report see what
  // went into the ranking besides the runtime score.
  cq::note_memory_and_recall(rank_policy, "reuseCandidateMemory", memory.as_feature_json(), recall, runtime_score);
  Value prior = cq::ledger_prior_from_recall(recall);
  // Built while evidence, negative evidence and prior are still whole; they are moved into the
  // candidate further down.
  Value envelope = cq::maintenance_candidate_evidence_envelope(
      "reuse", row.candidate_id, row.candidate_kind, row.candidate_id, row.source_epoch_hash,
      std::optional<std::string>(row.scope_policy_hash), evidence, negative, prior, row.resolution_status);

  // From here on the row's strings are mostly moved-from, apart from the resolution status taken
  // below.
  sql_index::SqlReuseOpportunityCandidate c = stored_reuse_candidate(row);
  c.reason_codes = std::move(reasons);
  c.evidence = std::move(evidence);
  c.negative_evidence = std::move(negative);
  c.ledger_prior = std::move(prior);
  c.evidence_envelope = std::move(envelope);
  c.verification_plan = std::move(plan);
  c.resolution_status = std::move(row.resolution_status);
  c.refs = std::move(refs);
  // The ledger shifts the runtime score by addition: a score of 0.70 with an adjustment of 0.05
  // ranks at 0.75.
  c.rank_score = runtime_score + recall.adjustment;
  c.rank_policy = std::move(rank_policy);
  return c;
}

// Each later key decides only when the earlier ones tie: with equal rank scores, a review priority
// of 61.2 goes before 58.0. The id comes last and gives tied candidates a fixed order, so equal
// scores don't make the report vary between runs.
bool reuse_before(const sql_index::SqlReuseOpportunityCandidate& a,
                  const sql_index::SqlReuseOpportunityCandidate& b) {
  if (int c = cq::compare_descending(a.rank_score, b.rank_score)) return c < 0;
  if (int c = cq::compare_descending(a.review_priority_score, b.review_priority_score)) return c < 0;
  if (int c = cq::compare_descending(a.confidence, b.confidence)) return c < 0;
  return a.candidate_id < b.candidate_id;
}

}  // namespace

Result<std::vector<sql_index::SqlReuseOpportunityCandidateRef>> reuse_candidate_refs_conn(
    sql_index::Connection& connection, std::string_view candidate_id) {
  QUOR_TRY(sql_index::Statement * statement, connection.prepare_cached(kRefsSql));
  QUOR_TRY_STATUS(statement->bind_all(candidate_id));
  return cq::read_all_rows<sql_index::SqlReuseOpportunityCandidateRef>(*statement, [](const sql_index::Statement& s) {
    sql_index::SqlReuseOpportunityCandidateRef ref;
    ref.path = s.column_text(0);
    ref.stable_key = s.column_text(1);
    ref.display_name = s.column_text(2);
    // A NULL line leaves the start line unset instead of turning it into 0.
    if (auto line = s.column_optional_int64(3)) ref.start_line = non_negative(*line);
    ref.role = s.column_text(4);
    ref.evidence = cq::parse_json_or_reason(s.column_text(5), "invalid_ref_evidence_json");
    return ref;
  });
}

Result<std::vector<sql_index::SqlReuseOpportunityCandidate>> reuse_opportunity_candidates_conn(
    sql_index::Connection& connection, sql_index::Connection* ledger, const ReuseCandidateFilter& filter) {
  // Held in a local vector that outlives the mapping; the rows are passed as non-const because
  // mapping moves their strings out.
  QUOR_TRY(std::vector<ReuseRow> rows, read_reuse_rows(connection, filter));
  return cq::map_all_rows<sql_index::SqlReuseOpportunityCandidate>(
      rows, [&](ReuseRow& row) { return map_reuse_row(connection, ledger, row); });
}

void rank_reuse_opportunity_candidates(std::vector<sql_index::SqlReuseOpportunityCandidate>& candidates,
                                       std::uint64_t effective_limit) {
  // The cut comes after the re-rank, so a candidate just below the limit can still move up into
  // the result if the window reaches that far.
  cq::sort_and_rerank_top_window(candidates, reuse_before);
  // Only shortens: 30 candidates with a limit of 20 become 20, while 12 stay 12.
  if (candidates.size() > effective_limit) candidates.resize(effective_limit);
}

Result<sql_index::SqlReuseOpportunityCandidatesReport> reuse_opportunity_candidates_sql_with_runtime(
    const fs::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& reuse_subtype, const std::optional<std::string>& path_prefix,
    bool exclude_external_corpus, std::uint64_t limit, query::SqlQueryRuntime& runtime) {
  // The callback materializes the candidates for the built epoch handed to it, on the context's
  // own connection. The filter probes and the main statement below read the table it fills, so
  // this step has to come first.
  QUOR_TRY(cq::OpenedCandidateQuery opened,
           cq::open_materialized_candidate_query(
               artifact_root, runtime, reuse::kReuseCandidatesEpochKey, [](cq::CandidateQueryContext& c, std::string_view built) {
                 return reuse::ensure_reuse_opportunity_candidates_materialized(c.connection, built,
                                                                                c.created_at_ms);
               }));
  cq::CandidateQueryContext& context = opened.context;

  // Takes both the list of known kinds and a probe for a stored row of that kind. A rejected
  // filter ends the query with an error here, before any candidate is read.
  QUOR_TRY_STATUS(cq::require_known_filter(
      context.connection, "candidate kind", candidate_kind, reuse::kReuseCandidateKinds,
      R"sql(SELECT 1 FROM reuse_opportunity_candidates WHERE candidate_kind = ?1 LIMIT 1)sql"));
  QUOR_TRY_STATUS(cq::require_known_filter(
      context.connection, "reuse subtype", reuse_subtype, reuse::kReuseSubtypes,
      R"sql(SELECT 1 FROM reuse_opportunity_candidates WHERE reuse_subtype = ?1 LIMIT 1)sql"));
  // The requested limit is bounded by kReuseLimitCap, and this bounded value governs both the SQL
  // row count and the final cut.
  const std::uint64_t effective = cq::effective_candidate_limit(limit, kReuseLimitCap);
  ReuseCandidateFilter filter;
  filter.candidate_kind = candidate_kind;
  filter.reuse_subtype = reuse_subtype;
  // The statement compares this text directly with stored paths, so it needs the normalized form.
  filter.path_prefix = cq::normalize_sql_path_prefix(path_prefix);
  filter.exclude_external_corpus = exclude_external_corpus;
  // The row count is worked out separately from the result limit, because the rows read are still
  // to be re-ranked before the cut.
  filter.sql_limit = cq::candidate_sql_limit(effective);
  // The ledger is passed as a pointer into the optional held by opened, or null when there is
  // none, so opened must stay alive throughout this call.
  QUOR_TRY(std::vector<sql_index::SqlReuseOpportunityCandidate> candidates,
           reuse_opportunity_candidates_conn(context.connection,
                                             opened.recall.ledger ? &*opened.recall.ledger : nullptr, filter));
  rank_reuse_opportunity_candidates(candidates, effective);
  return cq::candidate_report<sql_index::SqlReuseOpportunityCandidatesReport>(std::move(candidates), opened);
}

Result<sql_index::SqlReuseOpportunityCandidatesReport> reuse_opportunity_candidates_sql_scoped(
    const fs::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& reuse_subtype, const std::optional<std::string>& path_prefix,
    bool exclude_external_corpus, std::uint64_t limit) {
  // The runtime lives only for this call, so nothing held in it carries over to the next one.
  query::SqlQueryRuntime runtime;
  return reuse_opportunity_candidates_sql_with_runtime(artifact_root, candidate_kind, reuse_subtype, path_prefix,
                                                       exclude_external_corpus, limit, runtime);
}

}  // namespace reuse::reuse_opportunity_query
