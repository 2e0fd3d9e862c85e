// The pieces the dead-code and reuse-opportunity candidate queries share:
// opening steps, stored JSON and path-prefix handling, the ledger prior,
// the evidence envelope and the top-window re-rank.
//
// A query opens code-index.sqlite read-write for its call (it materializes
// the candidates of the current epoch, the ledger recall cache and candidate
// memory as side effects), borrows the caller's runtime only for the summary
// and the artifact hashes, and never touches source files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evidence_ledger/ledger_recall.h"
#include "maintenance_candidates/connection_ranker.h"
#include "query/runtime.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/json.h"
#include "support/result.h"

namespace maintenance_candidates {

inline constexpr std::size_t kRerankWindow = 64;
inline constexpr const char* kLedgerMissingWarning = "evidence_ledger_recall_unavailable:ledger_db_missing";
inline constexpr int kQueryBusyTimeoutMs = 5000;

// Success for an absent value, one of `known`, or a value some stored row
// carries (`stored_sql` selects a row by ?1); otherwise an invalid-input
// error naming the value (cut to 80 bytes) and listing the known ones, so
// that a misspelt filter never reads as an empty answer.
support::Status require_known_filter(sql_index::Connection& connection, std::string_view what,
                                     const std::optional<std::string>& value, std::span<const std::string_view> known,
                                     const char* stored_sql);

// The parsed text, or {"parseError": reason} when it is not valid JSON.
support::json::Value parse_json_or_reason(std::string_view text, std::string_view reason);

// Trimmed, every leading "./" and then every leading and trailing "/"
// removed; none when nothing is left.
std::optional<std::string> normalize_sql_path_prefix(const std::optional<std::string>& prefix);

// The LIKE pattern of a normalized prefix: the prefix and "/%".
std::optional<std::string> path_prefix_like_pattern(const std::optional<std::string>& normalized_prefix);

// The row count bound to a statement's LIMIT: the count capped at the
// largest signed 64-bit value.
std::int64_t sql_row_limit(std::uint64_t rows);

// 1 for 0, else the limit capped at `cap`.
std::uint64_t effective_candidate_limit(std::uint64_t limit, std::uint64_t cap);
// The rows a query reads: the effective limit raised to the re-rank window.
std::uint64_t candidate_sql_limit(std::uint64_t effective_limit);

// The sum of ledger counts read from stored JSON, stopping at the signed
// 64-bit bounds instead of overflowing.
std::int64_t saturating_sum(std::initializer_list<std::int64_t> values);

// The ledger prior object of a recall; the outcome sums saturate at the
// signed 64-bit bounds.
support::json::Value ledger_prior_from_recall(const evidence_ledger::LedgerRecallScore& recall);

// The ranker's explanation and score of `candidate`, which borrows the
// stored reasons and evidence (they can be large) and gives them back.
connection_ranker::RankerResult rank_with_lent_evidence(connection_ranker::RuntimeCandidate& candidate,
                                                       support::json::Value& reasons, support::json::Value& evidence);

// Adds the candidate memory's features under `memory_key` to an object
// explanation and, when recall has a signal, its evidence and the score
// before it.
void note_memory_and_recall(support::json::Value& rank_policy, std::string_view memory_key,
                            support::json::Value memory_features, const evidence_ledger::LedgerRecallScore& recall,
                            double runtime_score);

// The verification status an envelope reports for a stored status text.
std::string_view envelope_verification_status(std::string_view stored_status);

// The "maintenance_candidate_evidence" envelope of one candidate.
support::json::Value maintenance_candidate_evidence_envelope(
    std::string_view family, std::string_view candidate_id, std::string_view candidate_kind,
    std::string_view stable_key, std::string_view repo_epoch_hash, const std::optional<std::string>& scope_policy_hash,
    const support::json::Value& evidence, const support::json::Value& counter_evidence,
    const support::json::Value& ledger_prior, std::string_view verification_status);

// The dead-code evidence tables (negative evidence edges, positive counter
// evidence edges, the reachability cache) and their eleven indexes, IF NOT
// EXISTS; the opening steps run it before each query.
extern const std::string_view kEvidenceEdgeSchema;

// What the opening steps leave for the rest of a query: the summary and
// hashes from the runtime, the call's own read-write connection (busy
// timeout 5 s, the cleanup evidence schema applied with its error
// ignored) and the creation time.
struct CandidateQueryContext {
  std::shared_ptr<const sql_index::SqlSummary> summary;
  sql_index::ArtifactHashes artifact_hashes;
  sql_index::Connection connection;
  std::int64_t created_at_ms = 0;
};

// The opening steps. A summary error is returned unchanged.
support::Result<CandidateQueryContext> open_candidate_query(const std::filesystem::path& artifact_root,
                                                            query::SqlQueryRuntime& runtime);

// Runs `ensure` (a rebuild that re-reads `marker_key` and rebuilds only when
// it differs from the epoch it is given) inside BEGIN IMMEDIATE, unless the
// marker already holds the epoch. The epoch given is the stored graph's
// (the summary's may lag behind a writer's commit). A concurrent rebuild is
// waited for up to the connection's busy timeout; its result is then seen
// as current. With `artifact_root`, a summary.json of the same epoch gets
// the rebuilt report's status and marker, written atomically before the
// commit (and put back when the commit fails): a kill in between leaves a
// summary ahead of an empty marker, which the next query rebuilds.
// `summary_written` tells whether summary.json was rewritten; `rows_epoch`
// gets the epoch the report's rows now belong to. `summary_read` is
// summary.json as the caller just read it, which the check of a current
// report then takes instead of reading the file again.
support::Status materialize_exclusively(sql_index::Connection& connection, std::string_view marker_key,
                                        std::string_view source_epoch_hash,
                                        const std::function<support::Status(std::string_view)>& ensure,
                                        const std::filesystem::path* artifact_root = nullptr,
                                        bool* summary_written = nullptr, std::string* rows_epoch = nullptr,
                                        const sql_index::SqlSummary* summary_read = nullptr);

// The summary digest of `hashes` taken again (after a rebuild that may have
// rewritten summary.json); absent when the file cannot be read.
void rehash_summary(const std::filesystem::path& artifact_root, sql_index::ArtifactHashes& hashes);

// Ledger recall of a query: the cache brought up to date for the epoch,
// the ledger opened read-only (or none), and the report's warnings: the
// summary's, then the cache's own, then the missing-ledger warning.
struct LedgerRecallSetup {
  std::optional<sql_index::Connection> ledger;
  std::vector<std::string> warnings;
};
// The cache is made for `epoch` (the summary's when empty).
support::Result<LedgerRecallSetup> prepare_ledger_recall(CandidateQueryContext& context,
                                                         const std::filesystem::path& artifact_root,
                                                         std::string_view epoch = {});

// A query's opening, its family's candidates made sure of and its ledger
// recall, in that order: open_candidate_query, then materialize_exclusively
// with `ensure` (called with the context and the epoch to build) under
// `marker_key`, summary.json kept in step, then
// prepare_ledger_recall. `rows_epoch` is the epoch the candidates were
// built for: the stored graph's, which may be newer than the summary's.
struct OpenedCandidateQuery {
  CandidateQueryContext context;
  LedgerRecallSetup recall;
  std::string rows_epoch;
};
support::Result<OpenedCandidateQuery> open_materialized_candidate_query(
    const std::filesystem::path& artifact_root, query::SqlQueryRuntime& runtime, std::string_view marker_key,
    const std::function<support::Status(CandidateQueryContext&, std::string_view)>& ensure);

// Every row of a bound statement through `read` (a const statement to one
// row), then the statement reset. A step error resets the statement and is
// returned unchanged.
template <class Row, class Read>
support::Result<std::vector<Row>> read_all_rows(sql_index::Statement& statement, Read read) {
  std::vector<Row> rows;
  while (true) {
    auto step = statement.step();
    if (!step.ok()) {
      (void)statement.reset();
      return std::move(step).error();
    }
    if (!*step) break;
    rows.push_back(read(static_cast<const sql_index::Statement&>(statement)));
  }
  QUOR_TRY_STATUS(statement.reset());
  return rows;
}

// Each row mapped to its candidate in order; the first failure is returned.
template <class Candidate, class Row, class Map>
support::Result<std::vector<Candidate>> map_all_rows(std::vector<Row>& rows, Map map) {
  std::vector<Candidate> candidates;
  candidates.reserve(rows.size());
  for (auto& row : rows) {
    QUOR_TRY(Candidate candidate, map(row));
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// The report of a query: the ranked candidates, the epoch they were built
// for, the summary's freshness ("stale" where the summary describes another
// epoch), the artifact hashes and the ledger recall warnings.
template <class Report, class Candidate>
Report candidate_report(std::vector<Candidate> candidates, OpenedCandidateQuery& opened) {
  Report report;
  report.candidate_count = candidates.size();
  report.candidates = std::move(candidates);
  const sql_index::SqlSummary& summary = *opened.context.summary;
  report.basis.freshness.source_epoch_hash = opened.rows_epoch;
  report.basis.freshness.index_freshness =
      opened.rows_epoch == summary.source_epoch_hash || summary.index_freshness != "fresh" ? summary.index_freshness
                                                                                           : "stale";
  report.basis.artifact_hashes = std::move(opened.context.artifact_hashes);
  report.warnings = std::move(opened.recall.warnings);
  return report;
}

// The connected-window bonus of a rank policy: its `connectedWindowAdjustment`
// number, 0 when missing or not a number.
double connected_window_adjustment(const support::json::Value& rank_policy);

// a before b in descending IEEE 754 total order (+0 before -0, a positive
// NaN first, a negative NaN last).
bool total_order_greater(double a, double b);
// -1, 0 or 1 as a sorts before, with or after b in descending total order.
int compare_descending(double a, double b);

// The first sort and the top-window re-rank: a stable sort of all entries
// by `before`; then each of the first 64 gets its connected-window bonus
// added to its rank score and the window is sorted again by `before`.
// `before` orders by rank score first (an adjusted score in the window).
template <class Candidate, class Before>
void sort_and_rerank_top_window(std::vector<Candidate>& candidates, Before before) {
  std::stable_sort(candidates.begin(), candidates.end(), before);
  const std::size_t window = std::min(candidates.size(), kRerankWindow);
  for (std::size_t i = 0; i < window; ++i) {
    candidates[i].rank_score += connected_window_adjustment(candidates[i].rank_policy);
  }
  std::stable_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(window), before);
}

}  // namespace maintenance_candidates
