// The pieces the dead-code and reuse-opportunity candidate queries share.
#include "maintenance_candidates/candidate_query.h"

#include <bit>
#include <chrono>
#include <limits>

#include "graph/utilities.h"
#include "index_build/artifact_metadata.h"
#include "index_build/crash_safety.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "support/text.h"

namespace maintenance_candidates {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using support::Result;
using support::Status;

namespace {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX.
constexpr int kCandidateQueryOpenFlags = 0x8046;
// SQLite reads a negative cache_size as KiB and not as pages, so -65536 is 64 MiB. The mmap_size
// is in bytes: 268435456 is 256 MiB.
constexpr const char* kCandidateQueryPragmas =
    R"sql(PRAGMA cache_size = -65536; PRAGMA mmap_size = 268435456; PRAGMA temp_store = MEMORY;)sql";

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which becomes 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// An evidence count: an integer within the signed 64-bit range, else 0.
std::int64_t evidence_count(const Value& evidence, std::string_view key) {
  const Value* v = evidence.find(key);
  // An absent count and one of the wrong type read alike, so a prior built from an empty evidence
  // object holds zeros and does not fail.
  if (v == nullptr || !v->is_integer()) return 0;
  return v->to_i64().value_or(0);
}

}  // namespace

// Every statement says IF NOT EXISTS, so the batch can run on each open without touching existing
// rows. For the same reason a changed column list here does not reach a table that already exists.
const std::string_view kEvidenceEdgeSchema = R"sql(CREATE TABLE IF NOT EXISTS cleanup_negative_evidence_edges (negative_edge_id INTEGER PRIMARY KEY, source_epoch_hash TEXT NOT NULL, candidate_id TEXT, candidate_kind TEXT NOT NULL, target_kind TEXT NOT NULL, target_id INTEGER NOT NULL, evidence_kind TEXT NOT NULL, evidence_strength TEXT NOT NULL, source TEXT NOT NULL, reason TEXT NOT NULL, evidence_json TEXT NOT NULL, candidate_only INTEGER NOT NULL DEFAULT 1, destructive_action_allowed INTEGER NOT NULL DEFAULT 0, verification_required INTEGER NOT NULL DEFAULT 1, created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cleanup_positive_counter_evidence_edges (counter_edge_id INTEGER PRIMARY KEY, source_epoch_hash TEXT NOT NULL, candidate_id TEXT, target_kind TEXT NOT NULL, target_id INTEGER NOT NULL, counter_kind TEXT NOT NULL, strength TEXT NOT NULL, source TEXT NOT NULL, reason TEXT NOT NULL, evidence_json TEXT NOT NULL, created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cleanup_reachability_cache (source_epoch_hash TEXT NOT NULL, root_kind TEXT NOT NULL, root_id INTEGER NOT NULL, target_kind TEXT NOT NULL, target_id INTEGER NOT NULL, min_depth INTEGER NOT NULL, path_count INTEGER NOT NULL, capped INTEGER NOT NULL DEFAULT 0, policy_version TEXT NOT NULL, evidence_json TEXT NOT NULL, created_at_ms INTEGER NOT NULL, PRIMARY KEY (source_epoch_hash, root_kind, root_id, target_kind, target_id));
CREATE INDEX IF NOT EXISTS cleanup_counter_evidence_candidate ON cleanup_positive_counter_evidence_edges(candidate_id);
CREATE INDEX IF NOT EXISTS cleanup_counter_evidence_target_seek ON cleanup_positive_counter_evidence_edges(target_kind, target_id);
CREATE INDEX IF NOT EXISTS cleanup_negative_evidence_candidate ON cleanup_negative_evidence_edges(candidate_id);
CREATE INDEX IF NOT EXISTS cleanup_negative_evidence_target_seek ON cleanup_negative_evidence_edges(target_kind, target_id);
CREATE INDEX IF NOT EXISTS cleanup_reachability_cache_target_seek ON cleanup_reachability_cache(target_kind, target_id);)sql";

// Has no failure path: text that does not parse becomes an object whose one member, parseError,
// holds the caller's reason and not the parser's message.
Value parse_json_or_reason(std::string_view text, std::string_view reason) {
  auto parsed = json::parse(text);
  if (parsed.ok()) return std::move(parsed).value();
  Value error = Value::object();
  error.set("parseError", std::string(reason));
  return error;
}

std::optional<std::string> normalize_sql_path_prefix(const std::optional<std::string>& prefix) {
  if (!prefix) return std::nullopt;
  // The "./" loop runs before the slash loop, so ".//src/" loses "./", then "/", then the trailing
  // slash, and ends as "src".
  std::string_view text = support::trim_unicode(*prefix);
  while (text.starts_with("./")) text.remove_prefix(2);
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  // "/" and "./" both end up empty. They then mean no filter, since an empty prefix would make
  // path_prefix_like_pattern return "/%".
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> path_prefix_like_pattern(const std::optional<std::string>& normalized_prefix) {
  if (!normalized_prefix) return std::nullopt;
  // The slash holds the match to whole path components: "src/json" gives "src/json/%", which does
  // not match "src/json_index/a.cpp". The pattern does not match the prefix itself either.
  return *normalized_prefix + "/%";
}

std::int64_t sql_row_limit(std::uint64_t rows) {
  // SQLite integers are signed. A plain cast of a count above 2^63 - 1 would turn negative, and
  // SQLite takes a negative LIMIT as no limit at all.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(rows, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t effective_candidate_limit(std::uint64_t limit, std::uint64_t cap) {
  // Zero is raised to one and does not mean unlimited: with a cap of 50, the limits 0, 7 and 200
  // give 1, 7 and 50.
  return limit == 0 ? 1 : std::min(limit, cap);
}

std::uint64_t candidate_sql_limit(std::uint64_t effective_limit) {
  // Asks for at least kRerankWindow rows, so that a row placed low by the SQL order can still rise
  // in a rerank. The statement may thus return more rows than the effective limit.
  return std::max<std::uint64_t>(effective_limit, kRerankWindow);
}

std::int64_t saturating_sum(std::initializer_list<std::int64_t> values) {
  std::int64_t total = 0;
  for (std::int64_t v : values) {
    std::int64_t next = 0;
    // An addition can overflow only when both operands have the same sign, so the sign of v tells
    // which end to clamp to. The clamp applies at each step and not to the final sum: {max, 1, -1}
    // gives max, max, then max - 1.
    if (__builtin_add_overflow(total, v, &next)) {
      next = v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    total = next;
  }
  return total;
}

Value ledger_prior_from_recall(const evidence_ledger::LedgerRecallScore& recall) {
  const Value& e = recall.evidence;
  Value prior = Value::object();
  prior.set("acceptedOutcomeCount", evidence_count(e, "acceptedOutcomeCount"));
  prior.set("contradictedCount", evidence_count(e, "contradictedCount"));
  prior.set("dismissedCount", evidence_count(e, "dismissedCount"));
  // Derived here, not read: 2 dismissed, 1 contradicted and 3 rejected give 6, and the three parts
  // also keep their own keys.
  prior.set("negativeOutcomeCount",
            saturating_sum({evidence_count(e, "dismissedCount"), evidence_count(e, "contradictedCount"),
                            evidence_count(e, "rejectedOutcomeCount")}));
  // The patch-accepted, merged and reused counts show up only inside this sum; the validated and
  // accepted ones also have keys of their own.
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
  // A status not listed above, the empty one included, reads as unverified, so a new stored value
  // cannot pass as verified until it is added here.
  return "unverified";
}

Value maintenance_candidate_evidence_envelope(std::string_view family, std::string_view candidate_id,
                                              std::string_view candidate_kind, std::string_view stable_key,
                                              std::string_view repo_epoch_hash,
                                              const std::optional<std::string>& scope_policy_hash,
                                              const Value& evidence, const Value& counter_evidence,
                                              const Value& ledger_prior, std::string_view verification_status) {
  // The three reference lists start out empty; only the status is derived from the arguments.
  Value state = Value::object();
  state.set("blockerRefs", Value::array());
  state.set("planRefs", Value::array());
  state.set("proofRefs", Value::array());
  state.set("status", envelope_verification_status(verification_status));

  // Family f, stable key k and epoch e give "maintenance_candidate_evidence:f:k:e". The epoch is
  // part of the id, so the same candidate has another stableId in the next epoch, while its
  // stableKey remains. The candidate id takes no part.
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

// Opens the artifact's database for one query. The order matters: the hashes need the summary, the
// missing-file check must come before the open, and the damage check needs the open connection.
// The steps whose status is dropped are the ones a query can do without.
Result<CandidateQueryContext> open_candidate_query(const fs::path& artifact_root, query::SqlQueryRuntime& runtime) {
  query::SqlQueryTimingsReceipt timings;
  QUOR_TRY(query::SummaryLookup lookup, runtime.cached_summary(artifact_root, timings));
  sql_index::ArtifactHashes hashes = runtime.cached_artifact_hashes(artifact_root, *lookup.summary, timings).hashes;
  // The open creates a file that is not there: a summary without its
  // database is refused first.
  QUOR_TRY_STATUS(sql_index::index_check::refuse_missing(artifact_root, lookup.summary.get()));
  QUOR_TRY(sql_index::Connection connection,
           sql_index::Connection::open_with_flags(artifact_root / sql_index::artifacts::kSqliteFile,
                                                  kCandidateQueryOpenFlags));
  // Set before any statement runs on the connection, so that a lock held for a moment is waited
  // out and does not fail the query at once.
  QUOR_TRY_STATUS(connection.set_busy_timeout(kQueryBusyTimeoutMs));
  QUOR_TRY_STATUS(sql_index::index_check::refuse_damaged(connection, artifact_root, *lookup.summary));
  // A rebuild and the statement's correlated summaries revisit the same
  // pages many times: a larger page cache, memory-mapped reads and
  // in-memory work tables keep them off the read path. Best effort.
  (void)connection.exec(kCandidateQueryPragmas);
  // The clock is read once, so that all users of the context's time see the same instant for the
  // whole query.
  CandidateQueryContext context{std::move(lookup.summary), std::move(hashes), std::move(connection), now_ms()};
  // The evidence tables may be missing in an older store; a read-only or
  // locked database does not stop the query here.
  (void)context.connection.exec(kEvidenceEdgeSchema);
  return context;
}

namespace {

// Whether this query may bring `summary` up to date: it is one of
// `source_epoch_hash` whose writer, if it marked one, is gone (a live
// writer's own summary follows its commit).
bool summary_to_update(const sql_index::SqlSummary& summary, std::string_view source_epoch_hash) {
  if (summary.source_epoch_hash != source_epoch_hash) return false;
  std::optional<long> writer = sql_index::artifacts::write_in_progress_pid(summary);
  // No recorded pid and the pid of a dead process both allow the update; only a live one blocks
  // it.
  return !(writer && graph::process_alive(*writer));
}

// summary.json as it is now, when this query may bring it up to date.
std::optional<sql_index::SqlSummary> summary_of_epoch(const fs::path& artifact_root,
                                                      std::string_view source_epoch_hash) {
  auto read = sql_index::artifacts::read_summary(artifact_root);
  // A summary that cannot be read counts as one not to update, so the query goes on and leaves the
  // file alone.
  if (!read.ok() || !summary_to_update(*read, source_epoch_hash)) return std::nullopt;
  return std::move(read).value();
}

// Whether `summary` (summary.json as the query read it), when this query
// may bring it up to date, says other than the database about the reports
// (a writer killed before its commit left them deferred there).
bool summary_behind(sql_index::Connection& connection, const sql_index::SqlSummary& summary,
                    std::string_view source_epoch_hash) {
  if (!summary_to_update(summary, source_epoch_hash)) return false;
  auto derived = sql_index::artifacts::derived_reports_status(connection);
  // A report status that cannot be read does not count as behind, so that failure alone sends no
  // query into the write transaction.
  return derived.ok() && !(*derived == summary.derived_reports);
}

// The summary of `source_epoch_hash` with the derived-report state the
// connection holds; nothing when the summary names another epoch or a
// live writer's commit is still unsummarized (its own write follows).
// Returns the summary as it was, to put back.
Result<std::optional<sql_index::SqlSummary>> write_summary_report_state(sql_index::Connection& connection,
                                                                       const fs::path& artifact_root,
                                                                       std::string_view source_epoch_hash) {
  namespace artifacts = sql_index::artifacts;
  // Read again although the caller may hold a copy: this runs under the caller's write lock, and
  // the file may have changed while the lock was awaited.
  std::optional<sql_index::SqlSummary> read = summary_of_epoch(artifact_root, source_epoch_hash);
  if (!read) return std::optional<sql_index::SqlSummary>();
  QUOR_TRY(sql_index::SqlDerivedReportsStatus derived, artifacts::derived_reports_status(connection));
  // When the states agree the file is not rewritten, and the empty result tells the caller that
  // there is nothing to put back.
  if (derived == read->derived_reports) return std::optional<sql_index::SqlSummary>();
  // Only the report state changes in the copy. The summary as read stays intact, because it is the
  // return value a failed commit needs.
  sql_index::SqlSummary updated = *read;
  updated.derived_reports = std::move(derived);
  QUOR_TRY_STATUS(artifacts::restore_summary(artifact_root, updated));
  return std::optional<sql_index::SqlSummary>(std::move(read).value());
}

}  // namespace

// Sees to it that the report behind marker_key is built, with one builder at a time. If the marker
// names the epoch and the summary file is not behind, it returns without taking the write lock.
// Otherwise it builds, records the status and writes the summary inside one transaction. `ensure`
// runs within that transaction, so it must not begin its own, and it must build for the epoch it
// is handed, which may differ from source_epoch_hash.
Status materialize_exclusively(sql_index::Connection& connection, std::string_view marker_key,
                               std::string_view source_epoch_hash, const std::function<Status(std::string_view)>& ensure,
                               const fs::path* artifact_root, bool* summary_written, std::string* rows_epoch,
                               const sql_index::SqlSummary* summary_read) {
  // Without an artifact root there is no summary file to bring up to date, so the answer is no. A
  // summary the caller has already read saves reading the file again.
  auto behind = [&] {
    if (!artifact_root) return false;
    if (summary_read) return summary_behind(connection, *summary_read, source_epoch_hash);
    std::optional<sql_index::SqlSummary> now = summary_of_epoch(*artifact_root, source_epoch_hash);
    return now && summary_behind(connection, *now, source_epoch_hash);
  };
  auto marker = index_build::artifact_metadata_value(connection, marker_key);
  // Both conditions are needed. If the marker matches but the summary lags, the transaction still
  // runs and calls `ensure` again, so `ensure` must cope with a report that is already built. A
  // marker that cannot be read also leads there and does not end the query.
  if (marker.ok() && *marker == std::optional<std::string>(std::string(source_epoch_hash)) && !behind()) {
    if (rows_epoch) *rows_epoch = source_epoch_hash;
    return {};
  }
  // An immediate transaction takes the write lock at its start. A deferred one would begin as a
  // reader and could fail on its first write if another connection had committed meanwhile.
  // Queries that want the same report queue up here.
  QUOR_TRY(sql_index::Transaction transaction,
           sql_index::Transaction::begin(connection, sql_index::TransactionKind::immediate));
  // A writer that committed a newer epoch and has not yet summarized it (or
  // died before): the report is built for the stored graph and named after
  // it, never after the summary's older epoch.
  std::string epoch(source_epoch_hash);
  // If no epoch is stored, or it is empty or cannot be read, the requested one stands.
  if (auto stored = sql_index::artifacts::stored_source_epoch(connection);
      stored.ok() && *stored && !(*stored)->empty()) {
    epoch = std::move(**stored);
  }
  QUOR_TRY_STATUS(ensure(epoch));
  // The report's status says what its marker says, in the same commit.
  QUOR_TRY(std::optional<std::string> built, index_build::artifact_metadata_value(connection, marker_key));
  // The marker is read back and not taken for granted: if `ensure` returned without naming this
  // epoch in it, the report is not recorded as built.
  if (built == epoch) QUOR_TRY_STATUS(index_build::record_candidate_report_built(connection, marker_key));
  // The summary is written while this transaction still holds the write
  // lock, so no patch can commit a newer epoch in between.
  std::optional<sql_index::SqlSummary> summary_before;
  if (artifact_root) {
    QUOR_TRY(summary_before, write_summary_report_state(connection, *artifact_root, epoch));
  }
  index_build::fault_point("before_lazy_report_commit");
  // The file and the database cannot be committed as one. The summary is already written at this
  // point, so a failed commit puts the former one back. If that restore fails too, its status is
  // dropped and the commit's error is still the one returned.
  if (auto committed = transaction.commit(); !committed.ok()) {
    if (summary_before) (void)sql_index::artifacts::restore_summary(*artifact_root, *summary_before);
    return committed;
  }
  // The out parameters are set only once the commit has succeeded; every error return leaves them
  // untouched.
  if (summary_written) *summary_written = summary_before.has_value();
  // The marker says which epoch the rows belong to. When it is absent or empty, the epoch handed
  // to `ensure` is reported instead.
  if (rows_epoch) *rows_epoch = built && !built->empty() ? std::move(*built) : std::move(epoch);
  return {};
}

void rehash_summary(const fs::path& artifact_root, sql_index::ArtifactHashes& hashes) {
  auto digest = sql_index::artifacts::hash_file(artifact_root / sql_index::artifacts::kSummaryFile);
  // A file that cannot be read clears the hash, since the old value would describe contents that
  // have been replaced.
  hashes.summary = digest.ok() ? std::optional<std::string>(std::move(digest).value()) : std::nullopt;
}

Result<LedgerRecallSetup> prepare_ledger_recall(CandidateQueryContext& context, const fs::path& artifact_root,
                                                std::string_view epoch) {
  LedgerRecallSetup setup;
  setup.warnings = context.summary->warnings;
  // An empty epoch stands for the summary's own. The warnings must hold the summary's list before
  // this call, because the same list is passed on to it.
  QUOR_TRY_STATUS(evidence_ledger::ensure_maintenance_ledger_recall_cache_materialized(
      context.connection, artifact_root, epoch.empty() ? std::string_view(context.summary->source_epoch_hash) : epoch,
      setup.warnings));
  setup.ledger = evidence_ledger::open_ledger_recall_db(artifact_root);
  // A ledger that does not open is not an error: the query continues with a warning, and users of
  // the setup must test `ledger` before reading from it.
  if (!setup.ledger) setup.warnings.emplace_back(kLedgerMissingWarning);
  return setup;
}

// The common start of a candidate query: open, bring the report up to date, refresh the summary's
// hash if the file was rewritten, then prepare the ledger recall. Recall comes last because it
// needs the epoch of the rows, which is known only after the report step.
Result<OpenedCandidateQuery> open_materialized_candidate_query(
    const fs::path& artifact_root, query::SqlQueryRuntime& runtime, std::string_view marker_key,
    const std::function<Status(CandidateQueryContext&, std::string_view)>& ensure) {
  QUOR_TRY(CandidateQueryContext context, open_candidate_query(artifact_root, runtime));
  // A rebuild of the report is a writer: it waits for other writers as they wait.
  QUOR_TRY_STATUS(context.connection.set_busy_timeout(sql_index::kWriterBusyTimeoutMs));
  const std::string& epoch = context.summary->source_epoch_hash;
  bool summary_written = false;
  std::string rows_epoch;
  // Passes the summary the context already holds, so a report that is up to date costs no second
  // read of the file. The lambda borrows `context`, which stays in place until the return below.
  QUOR_TRY_STATUS(materialize_exclusively(
      context.connection, marker_key, epoch, [&](std::string_view built) { return ensure(context, built); },
      &artifact_root, &summary_written, &rows_epoch, context.summary.get()));
  // The summary the hashes describe was rewritten with the report's state.
  if (summary_written) rehash_summary(artifact_root, context.artifact_hashes);
  // Uses rows_epoch and not `epoch`: if a newer commit was found under the lock, the rows belong
  // to that one, and the recall must be prepared for the same epoch.
  QUOR_TRY(LedgerRecallSetup recall, prepare_ledger_recall(context, artifact_root, rows_epoch));
  return OpenedCandidateQuery{std::move(context), std::move(recall), std::move(rows_epoch)};
}

double connected_window_adjustment(const Value& rank_policy) {
  const Value* w = rank_policy.find("connectedWindowAdjustment");
  // A policy without the adjustment, or with one that is not a number, gives 0.0 and no error.
  if (w == nullptr || !w->is_number()) return 0.0;
  return w->to_f64().value_or(0.0);
}

namespace {
std::int64_t total_order_key(double d) {
  // For a positive value the mask is zero and the bits stand. For -0.0 the bits are
  // 0x8000000000000000, the arithmetic shift gives all ones, the unsigned shift makes
  // 0x7FFFFFFFFFFFFFFF, and the xor yields -1. As +0.0 yields 0, it ranks just above -0.0.
  auto bits = std::bit_cast<std::int64_t>(d);
  // Negative values: flip every bit but the sign, so that signed integer
  // order is IEEE 754 total order.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
}  // namespace

// Gives NaN a fixed place too, a positive one above infinity. A sort by this order therefore stays
// consistent, where a plain > on doubles would break the ordering std::sort requires.
bool total_order_greater(double a, double b) { return total_order_key(a) > total_order_key(b); }

int compare_descending(double a, double b) {
  const std::int64_t ka = total_order_key(a);
  const std::int64_t kb = total_order_key(b);
  // The keys are compared and not subtracted, since their difference could overflow. A score of
  // 0.9 against 0.5 gives -1, which puts the higher one first; 0 means identical bits.
  return ka > kb ? -1 : (ka < kb ? 1 : 0);
}

// Lets a filter through when it is unset, in the known list or found by stored_sql, and otherwise
// returns an error that lists the known values. The database is asked only about values outside
// the list, so a kind that exists only in stored rows can still be filtered by.
support::Status require_known_filter(sql_index::Connection& connection, std::string_view what,
                                     const std::optional<std::string>& value, std::span<const std::string_view> known,
                                     const char* stored_sql) {
  if (!value || std::find(known.begin(), known.end(), *value) != known.end()) return {};
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(stored_sql));
  QUOR_TRY_STATUS(stmt->bind_all(*value));
  QUOR_TRY(bool stored, stmt->step());
  // Reset before the answer is used: the statement stays in the connection's cache, and one left
  // after a row would keep its read open.
  QUOR_TRY_STATUS(stmt->reset());
  if (stored) return {};
  constexpr std::size_t kEcho = 80;
  std::string shown = value->substr(0, kEcho);
  // Cuts the echoed value at 80 bytes without leaving part of a UTF-8 character. If the cut ends
  // in the bytes E2 82 of a three-byte character, the loop drops 82 and the line after it drops
  // E2. A complete multibyte character at the very end goes as well, while an ASCII one stays.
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

// Moves the reasons and the evidence into the candidate for the scoring and back out afterwards,
// which saves copying two JSON trees. On return the caller's values are filled again and the
// candidate's two members are moved from, so they must not be read without being set anew.
connection_ranker::RankerResult rank_with_lent_evidence(connection_ranker::RuntimeCandidate& candidate,
                                                       json::Value& reasons, json::Value& evidence) {
  candidate.reason_codes = std::move(reasons);
  candidate.evidence = std::move(evidence);
  connection_ranker::RankerResult ranked = connection_ranker::score_runtime_candidate(candidate);
  reasons = std::move(candidate.reason_codes);
  evidence = std::move(candidate.evidence);
  return ranked;
}

void note_memory_and_recall(json::Value& rank_policy, std::string_view memory_key, json::Value memory_features,
                            const evidence_ledger::LedgerRecallScore& recall, double runtime_score) {
  // Only an object can take the keys; for any other policy value nothing is noted.
  if (!rank_policy.is_object()) return;
  rank_policy.set(std::string(memory_key), std::move(memory_features));
  // The two ledger keys appear together or not at all, so a score recorded as before the recall
  // always has the recall's evidence beside it.
  if (recall.has_signal()) {
    rank_policy.set("ledgerRecall", recall.evidence);
    rank_policy.set("scoreBeforeLedgerRecall", runtime_score);
  }
}

}  // namespace maintenance_candidates
