// The dead-code candidate query and the pieces the reuse-opportunity query
// shares with it.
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

#include <bit>
#include <chrono>
#include <limits>
#include <map>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_candidate_memory.h"
#include "dead_code/cleanup_connection_ranker.h"
#include "dead_code/cleanup_negative_evidence_edges.h"
#include "index_build/artifact_metadata.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "support/text.h"

namespace dead_code::candidate_queries {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using support::Result;
using support::Status;

namespace {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
constexpr int kCandidateQueryOpenFlags = 0x8046;
constexpr const char* kCandidateQueryPragmas =
    "PRAGMA cache_size = -65536; PRAGMA mmap_size = 268435456; PRAGMA temp_store = MEMORY;";
constexpr std::uint64_t kDeadCodeLimitCap = 100000;
constexpr std::uint64_t kPathDiversityWindow = 20;
constexpr const char* kDeadCodeEpochKey = "deadCodeCandidatesEpoch";

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// An evidence count: an integer within the signed 64-bit range, else 0.
std::int64_t evidence_count(const Value& evidence, std::string_view key) {
  const Value* v = evidence.find(key);
  if (v == nullptr || !v->is_integer()) return 0;
  return v->to_i64().value_or(0);
}

}  // namespace

// ---- shared pieces -------------------------------------------------------------

Value parse_json_or_reason(std::string_view text, std::string_view reason) {
  auto parsed = json::parse(text);
  if (parsed.ok()) return std::move(parsed).value();
  Value error = Value::object();
  error.set("parseError", std::string(reason));
  return error;
}

std::optional<std::string> normalize_sql_path_prefix(const std::optional<std::string>& prefix) {
  if (!prefix) return std::nullopt;
  std::string_view text = support::trim_unicode(*prefix);
  while (text.starts_with("./")) text.remove_prefix(2);
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> path_prefix_like_pattern(const std::optional<std::string>& normalized_prefix) {
  if (!normalized_prefix) return std::nullopt;
  return *normalized_prefix + "/%";
}

std::uint64_t effective_candidate_limit(std::uint64_t limit, std::uint64_t cap) {
  return limit == 0 ? 1 : std::min(limit, cap);
}

std::uint64_t candidate_sql_limit(std::uint64_t effective_limit) {
  return std::max<std::uint64_t>(effective_limit, kRerankWindow);
}

Value ledger_prior_from_recall(const evidence_ledger::LedgerRecallScore& recall) {
  const Value& e = recall.evidence;
  Value prior = Value::object();
  prior.set("acceptedOutcomeCount", evidence_count(e, "acceptedOutcomeCount"));
  prior.set("contradictedCount", evidence_count(e, "contradictedCount"));
  prior.set("dismissedCount", evidence_count(e, "dismissedCount"));
  using cleanup_candidate_memory::saturating_sum;
  prior.set("negativeOutcomeCount",
            saturating_sum({evidence_count(e, "dismissedCount"), evidence_count(e, "contradictedCount"),
                            evidence_count(e, "rejectedOutcomeCount")}));
  prior.set("positiveOutcomeCount",
            saturating_sum({evidence_count(e, "patchAcceptedCount"), evidence_count(e, "mergedCount"),
                            evidence_count(e, "reusedCount"), evidence_count(e, "validatedCount"),
                            evidence_count(e, "acceptedOutcomeCount")}));
  prior.set("priorObservations", evidence_count(e, "priorObservations"));
  prior.set("rejectedOutcomeCount", evidence_count(e, "rejectedOutcomeCount"));
  prior.set("scoreAdjustment", recall.adjustment);
  prior.set("validatedCount", evidence_count(e, "validatedCount"));
  return prior;
}

std::string_view envelope_verification_status(std::string_view stored) {
  if (stored == "blocked" || stored == "verification_blocked") return "blocked";
  if (stored == "verified" || stored == "verification_passed") return "verified";
  if (stored == "rejected") return "rejected";
  if (stored == "needs_verification" || stored == "requires_human_verification") return "needs_verification";
  return "unverified";
}

Value maintenance_candidate_evidence_envelope(std::string_view family, std::string_view candidate_id,
                                              std::string_view candidate_kind, std::string_view stable_key,
                                              std::string_view repo_epoch_hash,
                                              const std::optional<std::string>& scope_policy_hash,
                                              const Value& evidence, const Value& counter_evidence,
                                              const Value& ledger_prior, std::string_view verification_status) {
  Value state = Value::object();
  state.set("blockerRefs", Value::array());
  state.set("planRefs", Value::array());
  state.set("proofRefs", Value::array());
  state.set("status", envelope_verification_status(verification_status));

  std::string stable_id = "maintenance_candidate_evidence:";
  stable_id.append(family).append(":").append(stable_key).append(":").append(repo_epoch_hash);

  Value envelope = Value::object();
  envelope.set("advisoryOnly", true);
  envelope.set("candidateFamily", family);
  envelope.set("candidateId", candidate_id);
  envelope.set("candidateKind", candidate_kind);
  envelope.set("candidateOnly", true);
  envelope.set("counterEvidence", counter_evidence);
  envelope.set("evidence", evidence);
  envelope.set("kind", "maintenance_candidate_evidence");
  envelope.set("ledgerPrior", ledger_prior);
  envelope.set("noAuthority", true);
  envelope.set("repoEpochHash", repo_epoch_hash);
  envelope.set("reportOnly", true);
  envelope.set("schemaVersion", 1);
  envelope.set("scopePolicyHash", Value(scope_policy_hash));
  envelope.set("stableId", std::move(stable_id));
  envelope.set("stableKey", stable_key);
  envelope.set("verificationState", std::move(state));
  return envelope;
}

Result<CandidateQueryContext> open_candidate_query(const fs::path& artifact_root, query::SqlQueryRuntime& runtime) {
  query::SqlQueryTimingsReceipt timings;
  QUOR_TRY(query::SummaryLookup lookup, runtime.cached_summary(artifact_root, timings));
  sql_index::ArtifactHashes hashes = runtime.cached_artifact_hashes(artifact_root, *lookup.summary, timings).hashes;
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open_with_flags(artifact_root / sql_index::artifacts::kSqliteFile,
                                                  kCandidateQueryOpenFlags));
  QUOR_TRY_STATUS(connection.set_busy_timeout(kQueryBusyTimeoutMs));
  QUOR_TRY_STATUS(sql_index::index_check::refuse_damaged(connection, artifact_root, *lookup.summary));
  // A rebuild and the statement's correlated summaries revisit the same
  // pages many times: a larger page cache, memory-mapped reads and
  // in-memory work tables keep them off the read path. Best effort.
  (void)connection.exec(kCandidateQueryPragmas);
  CandidateQueryContext context{std::move(lookup.summary), std::move(hashes), std::move(connection), now_ms()};
  // The evidence tables may be missing in an older store; a read-only or
  // locked database does not stop the query here.
  (void)context.connection.exec(cleanup_negative_evidence_edges::kEvidenceEdgeSchema);
  return context;
}

Status materialize_exclusively(sql_index::Connection& connection, std::string_view marker_key,
                               std::string_view source_epoch_hash, const std::function<Status()>& ensure) {
  auto marker = index_build::artifact_metadata_value(connection, marker_key);
  if (marker.ok() && *marker == std::optional<std::string>(std::string(source_epoch_hash))) return {};
  QUOR_TRY(sql_index::Transaction transaction,
           sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
  QUOR_TRY_STATUS(ensure());
  // The report's status says what its marker says, in the same commit.
  QUOR_TRY(std::optional<std::string> built, index_build::artifact_metadata_value(connection, marker_key));
  if (built == source_epoch_hash) QUOR_TRY_STATUS(index_build::record_candidate_report_built(connection, marker_key));
  return transaction.commit();
}

Result<LedgerRecallSetup> prepare_ledger_recall(CandidateQueryContext& context, const fs::path& artifact_root) {
  LedgerRecallSetup setup;
  setup.warnings = context.summary->warnings;
  QUOR_TRY_STATUS(evidence_ledger::ensure_maintenance_ledger_recall_cache_materialized(
      context.connection, artifact_root, context.summary->source_epoch_hash, setup.warnings));
  setup.ledger = evidence_ledger::open_ledger_recall_db(artifact_root);
  if (!setup.ledger) setup.warnings.emplace_back(kLedgerMissingWarning);
  return setup;
}

double connected_window_adjustment(const Value& rank_policy) {
  const Value* w = rank_policy.find("connectedWindowAdjustment");
  if (w == nullptr || !w->is_number()) return 0.0;
  return w->to_f64().value_or(0.0);
}

namespace {
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  // Negative values: flip every bit but the sign, so that signed integer
  // order is IEEE 754 total order.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
}  // namespace

bool total_order_greater(double a, double b) { return total_order_key(a) > total_order_key(b); }

int compare_descending(double a, double b) {
  const std::int64_t ka = total_order_key(a);
  const std::int64_t kb = total_order_key(b);
  return ka > kb ? -1 : (ka < kb ? 1 : 0);
}

// ---- the dead-code query -------------------------------------------------------

const std::string& dead_code_candidate_sql() {
  static const std::string sql =
      "\nSELECT c.candidate_id, c.candidate_kind, c.confidence, c.severity,\n       c.verification_status, c.reason_json, c.evidence_json,\n       c.source_epoch_hash, c.scope_policy_hash,\n       f.path, n.stable_key, n.display_name, n.start_line,"
      "\n       (\n         SELECT COUNT(*)\n         FROM cleanup_positive_counter_evidence_edges ce\n         WHERE ce.strength = 'blocking'\n           AND (\n             ce.candidate_id = c.candidate_id\n             OR (ce.target_kind = 'file' AND ce.target_id = c.file_id)\n             OR (ce.target_kind = 'node' AND ce.target_id = c.node_id)\n           )\n       ) AS counter_blocking_count,\n"
      "       EXISTS(\n         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce\n         WHERE ce.counter_kind = 'public_api_surface'\n           AND (ce.candidate_id = c.candidate_id OR (ce.target_kind = 'node' AND ce.target_id = c.node_id))\n       ) AS counter_public_api,\n"
      "       EXISTS(\n         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce\n         WHERE ce.counter_kind = 'package_manifest_entrypoint'\n           AND (ce.candidate_id = c.candidate_id OR (ce.target_kind = 'file' AND ce.target_id = c.file_id))\n       ) AS counter_manifest_entrypoint,\n"
      "       EXISTS(\n         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce\n         WHERE ce.counter_kind IN (\n           'runtime_entrypoint_surface',\n           'runtime_plugin_or_service_surface',\n           'config_surface',\n           'macro_or_reflection_surface',\n           'feature_flag_surface',\n           'rust_build_script_surface'\n         )\n           AND (ce.candidate_id = c.candidate_id OR (ce.target_kind = 'file' AND ce.target_id = c.file_id))\n       ) AS counter_runtime_plugin,\n"
      "       EXISTS(\n         SELECT 1 FROM cleanup_positive_counter_evidence_edges ce\n         WHERE ce.counter_kind = 'verification_blocked'\n           AND ce.candidate_id = c.candidate_id\n       ) AS counter_verification_blocked,\n"
      "       COALESCE((\n         SELECT MIN(rc.min_depth)\n         FROM cleanup_reachability_cache rc\n         WHERE rc.target_kind = 'file' AND rc.target_id = c.file_id\n       ), -1) AS reachability_min_depth,\n"
      "       COALESCE((\n         SELECT SUM(rc.path_count)\n         FROM cleanup_reachability_cache rc\n         WHERE rc.target_kind = 'file' AND rc.target_id = c.file_id\n       ), 0) AS reachability_path_count,\n"
      "       EXISTS(\n         SELECT 1\n         FROM cleanup_reachability_cache rc\n         WHERE rc.capped != 0\n           AND (\n             (rc.target_kind = 'file' AND rc.target_id = c.file_id)\n             OR rc.target_kind = 'repo'\n           )\n       ) AS reachability_capped,\n"
      "       COALESCE((\n         SELECT MAX(CASE ne.evidence_strength WHEN 'strong' THEN 3 WHEN 'medium' THEN 2 WHEN 'weak' THEN 1 ELSE 0 END)\n         FROM cleanup_negative_evidence_edges ne\n         WHERE ne.candidate_id = c.candidate_id\n            OR (ne.target_kind = 'file' AND ne.target_id = c.file_id)\n            OR (ne.target_kind = 'node' AND ne.target_id = c.node_id)\n       ), 0) AS evidence_strength_tier,\n"
      "       EXISTS(\n         SELECT 1\n         FROM cleanup_negative_evidence_edges ne\n         WHERE ne.evidence_kind = 'only_referenced_by_test_docs_generated_or_planning'\n           AND ne.target_kind = 'file'\n           AND ne.target_id = c.file_id\n       ) AS only_referenced_by_test_docs\n"
      "FROM dead_code_candidates c\nLEFT JOIN files f ON f.file_id = c.file_id\nLEFT JOIN nodes n ON n.node_id = c.node_id\nWHERE (?1 IS NULL OR c.candidate_kind = ?1)\n  AND (?2 IS NULL OR f.path = ?2 OR f.path LIKE ?3)\n  AND (?4 = 0 OR (\n    f.path NOT LIKE 'external-repos/%'\n    AND f.path NOT LIKE 'external-folders/%'\n  ))\nORDER BY c.confidence DESC, c.candidate_id ASC\nLIMIT ?5\n";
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
  std::optional<std::string> path;
  std::optional<std::string> node_stable_key;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> start_line;
  std::int64_t counters[10] = {};
};

constexpr const char* kCounterKeys[10] = {
    "counterEvidenceBlockingCount", "counterKindPublicApi", "counterKindManifestEntrypoint",
    "counterKindRuntimePlugin",     "counterKindVerificationBlocked", "reachabilityMinDepth",
    "reachabilityPathCount",        "reachabilityCapped",  "evidenceStrengthTier",
    "onlyReferencedByTestDocs"};

Result<std::vector<DeadCodeRow>> read_dead_code_rows(sql_index::Connection& connection,
                                                     const DeadCodeCandidateFilter& filter) {
  QUOR_TRY(sql_index::Statement * statement, connection.prepare_cached(dead_code_candidate_sql()));
  const std::optional<std::string> like = path_prefix_like_pattern(filter.path_prefix);
  const auto sql_limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(filter.sql_limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  QUOR_TRY_STATUS(statement->bind_all(filter.candidate_kind, filter.path_prefix, like,
                                      static_cast<std::int64_t>(filter.exclude_external_corpus ? 1 : 0), sql_limit));
  std::vector<DeadCodeRow> rows;
  while (true) {
    auto step = statement->step();
    if (!step.ok()) {
      (void)statement->reset();
      return std::move(step).error();
    }
    if (!*step) break;
    const sql_index::Statement& s = *statement;
    DeadCodeRow row;
    row.candidate_id = s.column_text(0);
    row.candidate_kind = s.column_text(1);
    row.confidence = s.column_double(2);
    row.severity = s.column_text(3);
    row.verification_status = s.column_text(4);
    row.reason_json = s.column_text(5);
    row.evidence_json = s.column_text(6);
    row.source_epoch_hash = s.column_text(7);
    row.scope_policy_hash = s.column_text(8);
    row.path = s.column_optional_text(9);
    row.node_stable_key = s.column_optional_text(10);
    row.display_name = s.column_optional_text(11);
    row.start_line = s.column_optional_int64(12);
    for (int i = 0; i < 10; ++i) row.counters[i] = s.column_int64(13 + i);
    rows.push_back(std::move(row));
  }
  QUOR_TRY_STATUS(statement->reset());
  return rows;
}

Result<sql_index::SqlDeadCodeCandidate> map_dead_code_row(sql_index::Connection& connection,
                                                          sql_index::Connection* ledger, DeadCodeRow& row) {
  Value reasons = parse_json_or_reason(row.reason_json, "invalid_reason_json");
  Value evidence = parse_json_or_reason(row.evidence_json, "invalid_evidence_json");
  const std::string stable_key = cleanup_candidate_memory::stable_cleanup_candidate_key(
      row.candidate_kind, row.path, row.node_stable_key, evidence);

  QUOR_TRY(std::optional<evidence_ledger::LedgerRecallScore> cached,
           evidence_ledger::cached_ledger_recall_score(connection, "dead_code", row.candidate_id,
                                                       row.source_epoch_hash, row.scope_policy_hash));
  evidence_ledger::LedgerRecallScore recall =
      cached ? std::move(*cached)
             : evidence_ledger::score_cleanup_candidate_from_ledger(ledger, cleanup::cleanup_scope_policy_hash(),
                                                                    stable_key, row.path);

  QUOR_TRY_STATUS(cleanup_candidate_memory::sync_memory_from_ledger_score(connection, stable_key, recall));
  QUOR_TRY(cleanup_candidate_memory::CleanupCandidateMemory memory,
           cleanup_candidate_memory::memory_for_candidate(connection, stable_key));

  Value counter = Value::object();
  for (int i = 0; i < 10; ++i) counter.set(kCounterKeys[i], row.counters[i]);
  counter.set("candidateAge", memory.candidate_age);
  counter.set("consecutiveSurvival", memory.consecutive_survival);
  counter.set("verificationPassStreak", memory.verification_pass_streak);
  counter.set("reviewerRejectionCount", memory.reviewer_rejection_count);
  counter.set("weakLabelAgreement", memory.weak_label_agreement);

  cleanup_connection_ranker::RuntimeCandidate runtime_candidate;
  runtime_candidate.candidate_kind = row.candidate_kind;
  runtime_candidate.path = row.path;
  runtime_candidate.base_score = row.confidence;
  runtime_candidate.reason_codes = std::move(reasons);
  runtime_candidate.evidence = std::move(evidence);
  runtime_candidate.negative_graph_features = counter;
  auto [rank_policy, runtime_score] = cleanup_connection_ranker::score_runtime_candidate(runtime_candidate);
  reasons = std::move(runtime_candidate.reason_codes);
  evidence = std::move(runtime_candidate.evidence);
  if (rank_policy.is_object()) {
    rank_policy.set("cleanupCandidateMemory", memory.as_feature_json());
    if (recall.has_signal()) {
      rank_policy.set("ledgerRecall", recall.evidence);
      rank_policy.set("scoreBeforeLedgerRecall", runtime_score);
    }
  }

  Value prior = ledger_prior_from_recall(recall);
  std::optional<std::string> scope = row.scope_policy_hash;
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
  c.stable_key = stable_key;
  c.symbol_stable_key = std::move(row.node_stable_key);
  c.display_name = std::move(row.display_name);
  if (row.start_line) c.start_line = static_cast<std::uint64_t>(std::max<std::int64_t>(*row.start_line, 0));
  c.rank_score = runtime_score + recall.adjustment;
  c.rank_policy = std::move(rank_policy);
  return c;
}

bool dead_code_before(const sql_index::SqlDeadCodeCandidate& a, const sql_index::SqlDeadCodeCandidate& b) {
  if (int c = compare_descending(a.rank_score, b.rank_score)) return c < 0;
  if (int c = compare_descending(a.confidence, b.confidence)) return c < 0;
  return a.candidate_id < b.candidate_id;
}

Value path_diversity_object(std::uint64_t window, std::uint64_t max_per_path) {
  Value v = Value::object();
  v.set("candidateGenerationChanged", false);
  v.set("maxPerPath", max_per_path);
  v.set("policyVersion", "dead_code_top_window_path_diversity_v1");
  v.set("window", window);
  return v;
}

void diversify_paths(std::vector<sql_index::SqlDeadCodeCandidate>& candidates, std::uint64_t effective_limit) {
  const std::uint64_t m = std::min<std::uint64_t>(effective_limit, candidates.size());
  if (m < 2) return;
  const std::uint64_t k = std::min(m, kPathDiversityWindow);
  const std::uint64_t max_per_path = std::max<std::uint64_t>((k + 3) / 4, 1);
  std::map<std::string, std::uint64_t> taken_per_path;
  std::vector<sql_index::SqlDeadCodeCandidate> taken;
  std::vector<sql_index::SqlDeadCodeCandidate> deferred;
  taken.reserve(k);
  deferred.reserve(candidates.size());
  for (auto& c : candidates) {
    std::uint64_t& count = taken_per_path[c.path ? *c.path : c.candidate_id];
    if (count < max_per_path && taken.size() < k) {
      ++count;
      taken.push_back(std::move(c));
    } else {
      deferred.push_back(std::move(c));
    }
  }
  candidates = std::move(taken);
  for (auto& c : deferred) candidates.push_back(std::move(c));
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
  std::vector<sql_index::SqlDeadCodeCandidate> candidates;
  candidates.reserve(rows.size());
  for (auto& row : rows) {
    QUOR_TRY(sql_index::SqlDeadCodeCandidate candidate, map_dead_code_row(connection, ledger, row));
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

void rank_dead_code_candidates(std::vector<sql_index::SqlDeadCodeCandidate>& candidates,
                               std::uint64_t effective_limit) {
  sort_and_rerank_top_window(candidates, dead_code_before);
  diversify_paths(candidates, effective_limit);
  if (candidates.size() > effective_limit) candidates.resize(effective_limit);
}

support::Status require_known_filter(sql_index::Connection& connection, std::string_view what,
                                     const std::optional<std::string>& value, std::span<const std::string_view> known,
                                     const char* stored_sql) {
  if (!value || std::find(known.begin(), known.end(), *value) != known.end()) return {};
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(stored_sql));
  QUOR_TRY_STATUS(stmt->bind_all(*value));
  QUOR_TRY(bool stored, stmt->step());
  QUOR_TRY_STATUS(stmt->reset());
  if (stored) return {};
  constexpr std::size_t kEcho = 80;
  std::string shown = value->substr(0, kEcho);
  if (value->size() > kEcho) {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "...";
  }
  std::string message = "unknown " + std::string(what) + " \"" + shown + "\"; known: ";
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (i > 0) message += ", ";
    message += known[i];
  }
  return support::Error::invalid_input(std::move(message));
}

Result<sql_index::SqlDeadCodeCandidatesReport> dead_code_candidates_sql_with_runtime(
    const fs::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& path_prefix, bool exclude_external_corpus, std::uint64_t limit,
    query::SqlQueryRuntime& runtime) {
  QUOR_TRY(CandidateQueryContext context, open_candidate_query(artifact_root, runtime));
  const std::string& epoch = context.summary->source_epoch_hash;
  QUOR_TRY_STATUS(materialize_exclusively(context.connection, kDeadCodeEpochKey, epoch, [&] {
    return cleanup::ensure_dead_code_candidates_materialized(context.connection, epoch, context.created_at_ms);
  }));
  QUOR_TRY(LedgerRecallSetup recall, prepare_ledger_recall(context, artifact_root));

  QUOR_TRY_STATUS(require_known_filter(context.connection, "candidate kind", candidate_kind, kDeadCodeCandidateKinds,
                                       "SELECT 1 FROM dead_code_candidates WHERE candidate_kind = ?1 LIMIT 1"));
  const std::uint64_t effective = effective_candidate_limit(limit, kDeadCodeLimitCap);
  DeadCodeCandidateFilter filter;
  filter.candidate_kind = candidate_kind;
  filter.path_prefix = normalize_sql_path_prefix(path_prefix);
  filter.exclude_external_corpus = exclude_external_corpus;
  filter.sql_limit = candidate_sql_limit(effective);
  QUOR_TRY(std::vector<sql_index::SqlDeadCodeCandidate> candidates,
           dead_code_candidates_conn(context.connection, recall.ledger ? &*recall.ledger : nullptr, filter));
  rank_dead_code_candidates(candidates, effective);

  sql_index::SqlDeadCodeCandidatesReport report;
  report.candidate_count = candidates.size();
  report.candidates = std::move(candidates);
  report.freshness.source_epoch_hash = epoch;
  report.freshness.index_freshness = context.summary->index_freshness;
  report.artifact_hashes = std::move(context.artifact_hashes);
  report.warnings = std::move(recall.warnings);
  return report;
}

Result<sql_index::SqlDeadCodeCandidatesReport> dead_code_candidates_sql_scoped(
    const fs::path& artifact_root, const std::optional<std::string>& candidate_kind,
    const std::optional<std::string>& path_prefix, bool exclude_external_corpus, std::uint64_t limit) {
  query::SqlQueryRuntime runtime;
  return dead_code_candidates_sql_with_runtime(artifact_root, candidate_kind, path_prefix, exclude_external_corpus,
                                               limit, runtime);
}

}  // namespace dead_code::candidate_queries
