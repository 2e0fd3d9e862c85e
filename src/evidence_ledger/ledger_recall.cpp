/*
 * Turns the fate of earlier context-pack items into a score for a maintenance candidate, and keeps
 * those scores in a table of the code index. Each matching ledger row becomes a PriorSignals, the
 * signals are added up, and the sum becomes a clamped adjustment plus a JSON evidence object. The
 * scorers can run live for one candidate or from the fill pass, which walks the dead-code
 * candidates of an epoch and then its reuse candidates. The fill runs when the stored epoch or
 * ledger signature differs from the current one. Ledger and code index are separate connections,
 * and the writes go to the code index.
 */
#include "evidence_ledger/ledger_recall.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "dead_code_keys/candidate_keys.h"
#include "evidence_ledger/columns_p.h"
#include "evidence_ledger/store.h"
#include "index_build/artifact_metadata.h"
#include "support/record.h"

namespace evidence_ledger {

namespace json = support::json;

namespace {

// The two keys describe the last completed pass as a whole. One epoch and one signature are
// remembered, so alternating between two epochs rebuilds at each switch.
constexpr const char* kEpochKey = "maintenanceLedgerRecallCacheEpoch";
constexpr const char* kSignatureKey = "maintenanceLedgerRecallCacheSignature";

// The primary key leaves out the stable key and the signature, so a candidate has one row per
// epoch and scope policy, and a recall under a newer signature replaces the older one.
constexpr const char* kCacheDdl =
    R"sql(CREATE TABLE IF NOT EXISTS maintenance_ledger_recall_cache ( candidate_family TEXT NOT NULL, candidate_id TEXT NOT NULL, stable_candidate_key TEXT NOT NULL, source_epoch_hash TEXT NOT NULL, scope_policy_hash TEXT NOT NULL, path TEXT, ledger_signature TEXT NOT NULL, adjustment REAL NOT NULL, evidence_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL, PRIMARY KEY(candidate_family, candidate_id, source_epoch_hash, scope_policy_hash));)sql";

// The column order is a contract with read_prior_row, which reads by position: id 0, score 1, nine
// flags 2 to 10, outcome 11. The LEFT JOIN keeps items whose trial has no outcome yet.
constexpr const char* kPriorColumns =
    R"sql(SELECT c.id, c.score, c.was_read, c.was_edited, c.was_cited, c.patch_accepted, c.merged, c.reused_later, c.was_validated, c.dismissed, c.contradicted_by_later_trial, COALESCE(o.outcome, '') AS outcome FROM context_pack_items c LEFT JOIN trial_outcomes o ON o.trial_id = c.trial_id)sql";

// ?2 is compared with both the stable key and the symbol id. The item's epoch is not tested, so
// observations made in earlier epochs still count for a cleanup candidate.
const std::string kCleanupSql = std::string(kPriorColumns) +
                                R"sql( WHERE c.scope_policy_hash = ?1 AND (c.stable_key = ?2 OR c.symbol_id = ?2 OR c.file_path = ?3))sql";
// Here the item's repo epoch must match as well, which moves the key to ?3 and the path to ?4.
const std::string kReuseSql = std::string(kPriorColumns) +
                              R"sql( WHERE c.scope_policy_hash = ?1 AND c.repo_epoch_hash = ?2 AND (c.stable_key = ?3 OR c.symbol_id = ?3 OR c.file_path = ?4))sql";

using Count = std::int64_t PriorSignals::*;

// The flags of a prior row, in the scorer statements' column order.
constexpr Count kFlagCounts[] = {&PriorSignals::read_count,         &PriorSignals::edited_count,
                                 &PriorSignals::cited_count,        &PriorSignals::patch_accepted_count,
                                 &PriorSignals::merged_count,       &PriorSignals::reused_count,
                                 &PriorSignals::validated_count,    &PriorSignals::dismissed_count,
                                 &PriorSignals::contradicted_count};

// The id travels with the signals so that the reuse scorer can recognise an item it has already
// met; the cleanup scorer ignores it.
struct PriorRow {
  std::string id;
  PriorSignals signals;
};

// One row of a scorer statement; a column of the wrong type fails.
support::Result<PriorRow> read_prior_row(const sql_index::Statement& row) {
  PriorRow out;
  QUOR_TRY(out.id, detail::text_column(row, 0));
  QUOR_TRY(out.signals.score_sum, detail::real_column(row, 1));
  // The flags start at column 2 and the loop ends at 10, just before the outcome. A new flag has
  // to be added to the SELECT and to kFlagCounts at the same position, and the fixed 11 below has
  // to move with it.
  int column = 2;
  for (Count flag : kFlagCounts) {
    QUOR_TRY(std::int64_t v, detail::integer_column(row, column++));
    // Any nonzero value counts as one, so a stored 5 weighs no more than a stored 1.
    out.signals.*flag = v != 0 ? 1 : 0;
  }
  QUOR_TRY(std::string outcome, detail::text_column(row, 11));
  // An outcome found in neither list, such as the empty text of an item without one, leaves both
  // counts at 0.
  out.signals.accepted_outcome_count = accepted_outcome(outcome) ? 1 : 0;
  out.signals.rejected_outcome_count = rejected_outcome(outcome) ? 1 : 0;
  // A row is one observation even when no flag is set, which makes the summed count the divisor
  // for the average score.
  out.signals.prior_observations = 1;
  return out;
}

// Runs a bound scorer statement to its end, handing each prior row to `take`.
template <class Take>
support::Status each_prior_row(sql_index::Statement& stmt, Take take) {
  for (;;) {
    auto row = stmt.step();
    // The statement comes from the connection's cache and will be bound again, so each way out of
    // this loop resets it first.
    if (!row.ok()) {
      (void)stmt.reset();
      return std::move(row).error();
    }
    if (!*row) break;
    auto prior = read_prior_row(stmt);
    if (!prior.ok()) {
      (void)stmt.reset();
      return std::move(prior).error();
    }
    // Rows are handed over before it is known whether a later step fails. On an error the caller
    // has to discard what it has collected.
    take(std::move(prior).value());
  }
  return stmt.reset();
}

// The first error wins. The fill pass also uses a non-empty text as its sign that a ledger read
// failed, while a null pointer means the caller does not want the text.
void note_error(std::string* read_error, const support::Error& e) {
  if (read_error != nullptr && read_error->empty()) *read_error = store::db_error_text(e);
}

// Size and modification time stand in for the content. A file of 4096 bytes modified 2 s and 5 ns
// after the epoch gives "len:4096:mtime_nanos:2000000005"; a failed stat gives an empty string.
std::string file_signature(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return {};
  std::int64_t nanos = 0;
  // A modification time before 1970 is written as 0.
  if (st.st_mtim.tv_sec >= 0) {
    nanos = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return "len:" + std::to_string(static_cast<std::uint64_t>(st.st_size)) + ":mtime_nanos:" + std::to_string(nanos);
}

support::Result<std::optional<std::string>> optional_text(const sql_index::Statement& row, int column) {
  return detail::optional_text_column(row, column);
}

// Absent and malformed text both become JSON null, so one damaged evidence text does not fail a
// cache lookup or a whole fill pass.
json::Value parse_or_null(const std::optional<std::string>& text) {
  if (!text) return json::Value();
  auto v = json::parse(*text);
  return v.ok() ? std::move(v).value() : json::Value();
}

}  // namespace

// A recall that ran but matched no row has an evidence object with priorObservations 0, so it
// answers false just like a recall without a ledger.
bool LedgerRecallScore::has_signal() const {
  if (!evidence.is_object()) return false;
  const json::Value* n = evidence.find("priorObservations");
  if (n == nullptr || !n->is_integer()) return false;
  auto v = n->to_i64();
  return v && *v > 0;
}

// Score sums and observation counts are added separately and divided only in to_score, so the
// average is taken over rows rather than over averages.
void PriorSignals::add(const PriorSignals& o) {
  prior_observations += o.prior_observations;
  for (Count flag : kFlagCounts) this->*flag += o.*flag;
  accepted_outcome_count += o.accepted_outcome_count;
  rejected_outcome_count += o.rejected_outcome_count;
  score_sum += o.score_sum;
}

namespace {

// The evidence of one recall: the signals, the weighted sum and the
// adjustment it was clamped to.
struct RecallEvidence {
  PriorSignals signals;
  double avg_prior_score = 0.0;
  double raw_score = 0.0;
  double score_adjustment = 0.0;
  // These three flags start true and to_score leaves them alone, so each evidence object it writes
  // declares the score advisory.
  bool advisory_only = true;
  bool no_authority = true;
  bool report_only = true;
  std::string kind = "evidence_ledger_recall";
  std::string scorer = "deterministic_trial_outcome_recall_v1";
};

// A count of the signals, written as is.
constexpr auto signal(std::string_view key, std::int64_t PriorSignals::*count) {
  // The field points at the whole signals member and the encoder picks one count from it, which
  // lets the nested counts appear as top-level keys.
  return support::json::field(key, &RecallEvidence::signals).encode([count](const PriorSignals& s) {
    return support::json::Value(s.*count);
  });
}

using support::json::field;
// The keys are listed in alphabetical order. has_signal looks up priorObservations by name, so
// renaming it here without changing that method would make every new score look empty.
constexpr auto recall_evidence_fields = support::json::fields(
    signal("acceptedOutcomeCount", &PriorSignals::accepted_outcome_count),
    field("advisoryOnly", &RecallEvidence::advisory_only),
    field("avgPriorScore", &RecallEvidence::avg_prior_score),
    signal("citedCount", &PriorSignals::cited_count),
    signal("contradictedCount", &PriorSignals::contradicted_count),
    signal("dismissedCount", &PriorSignals::dismissed_count),
    signal("editedCount", &PriorSignals::edited_count),
    field("kind", &RecallEvidence::kind),
    signal("mergedCount", &PriorSignals::merged_count),
    field("noAuthority", &RecallEvidence::no_authority),
    signal("patchAcceptedCount", &PriorSignals::patch_accepted_count),
    signal("priorObservations", &PriorSignals::prior_observations),
    field("rawScore", &RecallEvidence::raw_score),
    signal("readCount", &PriorSignals::read_count),
    signal("rejectedOutcomeCount", &PriorSignals::rejected_outcome_count),
    field("reportOnly", &RecallEvidence::report_only),
    signal("reusedCount", &PriorSignals::reused_count),
    field("scoreAdjustment", &RecallEvidence::score_adjustment),
    field("scorer", &RecallEvidence::scorer),
    signal("validatedCount", &PriorSignals::validated_count));

}  // namespace

// One item with score 0.4 that was read and cited and whose outcome is "success" gives 0.8 + 3.0 +
// 2.0 + 1.5 * 0.4 = 6.4. Three such items give 2.4 + 9.0 + 6.0 + 0.6 = 18.0, clamped to 12: counts
// grow with the rows, the average does not. Without rows the average is 0, which avoids a division
// by zero.
LedgerRecallScore PriorSignals::to_score() const {
  const double avg = prior_observations != 0 ? score_sum / static_cast<double>(prior_observations) : 0.0;
  auto d = [](std::int64_t n) { return static_cast<double>(n); };
  const double raw = 3.0 * d(cited_count) + 3.0 * d(merged_count) + 2.5 * d(reused_count) +
                     2.0 * d(patch_accepted_count) + 2.0 * d(validated_count) + 2.0 * d(accepted_outcome_count) +
                     1.5 * d(edited_count) + 0.8 * d(read_count) + 1.5 * avg -
                     (2.5 * d(dismissed_count) + 3.0 * d(contradicted_count) + 2.0 * d(rejected_outcome_count));
  double adjustment = raw;
  if (adjustment < -12.0) adjustment = -12.0;
  if (adjustment > 12.0) adjustment = 12.0;
  RecallEvidence evidence;
  evidence.signals = *this;
  evidence.avg_prior_score = avg;
  // The evidence keeps the sum from before the clamp, so a reader can tell a score that just
  // reached the bound from one far beyond it.
  evidence.raw_score = raw;
  evidence.score_adjustment = adjustment;
  return LedgerRecallScore{support::json::write_record(evidence, recall_evidence_fields), adjustment};
}

// The outcome is weighed apart from the flags: an item with its merged flag set and the outcome
// "merged" earns 3.0 + 2.0.
bool accepted_outcome(std::string_view o) {
  return o == "merged" || o == "success" || o == "accepted" || o == "improved";
}

// Likewise a dismissed flag together with the outcome "dismissed" costs 2.5 + 2.0.
bool rejected_outcome(std::string_view o) {
  return o == "failed" || o == "rejected" || o == "regressed" || o == "dismissed";
}

// A missing file, a failed open and a failed timeout setting all give the same empty result, and
// no error text reaches the caller.
std::optional<sql_index::Connection> open_ledger_recall_db(const std::filesystem::path& artifact_dir) {
  const std::filesystem::path path = store::ledger_path(artifact_dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto db = sql_index::Connection::open(path, sql_index::OpenMode::read_only);
  if (!db.ok()) return std::nullopt;
  if (!db->set_busy_timeout(kLedgerRecallBusyTimeoutMs).ok()) return std::nullopt;
  return std::move(db).value();
}

// In write-ahead mode SQLite can commit to the log and leave the main file untouched until a
// checkpoint, so the main file alone would hide new rows. An empty log is treated like an absent
// one.
std::string ledger_signature(const std::filesystem::path& artifact_dir) {
  const std::filesystem::path path = store::ledger_path(artifact_dir);
  std::string signature = file_signature(path.c_str());
  if (signature.empty()) signature = "missing";
  // SQLite names the log by appending to the full file name, so the suffix is joined to the string
  // and not added as a path component.
  const std::string wal = path.native() + "-wal";
  struct stat st {};
  if (::stat(wal.c_str(), &st) == 0 && st.st_size > 0) signature += "|wal:" + file_signature(wal.c_str());
  return signature;
}

LedgerRecallScore score_cleanup_candidate_from_ledger(sql_index::Connection* ledger, std::string_view scope_policy_hash,
                                                      std::string_view stable_key,
                                                      const std::optional<std::string>& path,
                                                      std::string* read_error) {
  if (ledger == nullptr) return {};
  auto stmt = ledger->prepare_cached(kCleanupSql);
  if (!stmt.ok()) {
    note_error(read_error, stmt.error());
    return {};
  }
  // A missing path is bound as an empty string because a comparison with NULL is never true in
  // SQL.
  if (auto bound = (*stmt)->bind_all(scope_policy_hash, stable_key, std::string_view(path ? *path : std::string()));
      !bound.ok()) {
    (void)(*stmt)->reset();
    note_error(read_error, bound.error());
    return {};
  }
  PriorSignals sum;
  // A read that breaks off midway gives the empty score, not the partial sum.
  if (auto ran = each_prior_row(**stmt, [&](PriorRow row) { sum.add(row.signals); }); !ran.ok()) {
    note_error(read_error, ran.error());
    return {};
  }
  // With no matching row this still returns a full evidence object, with zero counts and
  // adjustment 0.
  return sum.to_score();
}

LedgerRecallScore score_reuse_candidate_from_ledger(sql_index::Connection* ledger, std::string_view scope_policy_hash,
                                                    std::string_view repo_epoch_hash,
                                                    const std::vector<ReuseRecallRef>& refs, std::string* read_error) {
  if (ledger == nullptr) return {};
  // Keyed by item id across all refs. If two refs both match one cited item, it adds 3.0 for the
  // citation and not 6.0.
  std::map<std::string, PriorSignals> items;
  for (const ReuseRecallRef& ref : refs) {
    auto stmt = ledger->prepare_cached(kReuseSql);
    if (!stmt.ok()) {
      note_error(read_error, stmt.error());
      continue;
    }
    if (auto bound = (*stmt)->bind_all(scope_policy_hash, repo_epoch_hash, ref.node_stable_key, ref.path);
        !bound.ok()) {
      (void)(*stmt)->reset();
      note_error(read_error, bound.error());
      continue;
    }
    // The rows of a ref are held back until its read has ended, so a ref that fails after two rows
    // leaves none of them in `items`.
    std::vector<PriorRow> rows;
    if (auto ran = each_prior_row(**stmt, [&](PriorRow row) { rows.push_back(std::move(row)); }); !ran.ok()) {
      note_error(read_error, ran.error());
      continue;
    }
    for (PriorRow& row : rows) items.try_emplace(std::move(row.id), row.signals);
  }
  PriorSignals sum;
  // The map yields ids in sorted order, so the floating-point score sum does not depend on the
  // order of the refs.
  for (const auto& [id, signals] : items) sum.add(signals);
  return sum.to_score();
}

support::Status ensure_ledger_recall_cache_table(sql_index::Connection& connection) {
  return connection.exec(kCacheDdl);
}

// The row's ledger signature is not compared here. A caller that needs current scores has to bring
// the cache up to date first.
support::Result<std::optional<LedgerRecallScore>> cached_ledger_recall_score(sql_index::Connection& connection,
                                                                             std::string_view family,
                                                                             std::string_view candidate_id,
                                                                             std::string_view source_epoch_hash,
                                                                             std::string_view scope_policy_hash) {
  // SQLite cannot prepare a SELECT on a missing table, so even a lookup may create it, and the
  // connection must then be writable.
  QUOR_TRY_STATUS(ensure_ledger_recall_cache_table(connection));
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT adjustment, evidence_json FROM maintenance_ledger_recall_cache WHERE candidate_family = ?1 AND candidate_id = ?2 AND source_epoch_hash = ?3 AND scope_policy_hash = ?4)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(family, candidate_id, source_epoch_hash, scope_policy_hash));
  auto row = stmt->step();
  if (!row.ok()) {
    (void)stmt->reset();
    return std::move(row).error();
  }
  std::optional<LedgerRecallScore> out;
  if (*row) {
    auto adjustment = detail::real_column(*stmt, 0);
    auto evidence = detail::text_column(*stmt, 1);
    if (!adjustment.ok() || !evidence.ok()) {
      (void)stmt->reset();
      return adjustment.ok() ? std::move(evidence).error() : std::move(adjustment).error();
    }
    // A hit with unreadable evidence keeps its adjustment and gets null evidence; only a missing
    // row gives an empty optional.
    out = LedgerRecallScore{parse_or_null(*evidence), *adjustment};
  }
  QUOR_TRY_STATUS(stmt->reset());
  return out;
}

support::Status insert_cached_ledger_recall(sql_index::Connection& connection, std::string_view family,
                                            std::string_view candidate_id, std::string_view stable_candidate_key,
                                            std::string_view source_epoch_hash, std::string_view scope_policy_hash,
                                            const std::optional<std::string>& path, std::string_view signature,
                                            const LedgerRecallScore& score) {
  // The table must already exist, since nothing is created here.
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(
               R"sql(INSERT OR REPLACE INTO maintenance_ledger_recall_cache (candidate_family, candidate_id, stable_candidate_key, source_epoch_hash, scope_policy_hash, path, ledger_signature, adjustment, evidence_json, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))sql"));
  QUOR_TRY_STATUS(stmt->bind_all(family, candidate_id, stable_candidate_key, source_epoch_hash, scope_policy_hash,
                                 path, signature, score.adjustment, json::compact_json(score.evidence),
                                 store::current_time_ms()));
  support::Status ran = stmt->run();
  if (!ran.ok()) (void)stmt->reset();
  return ran;
}

namespace {

// The dead-code candidates' rows of the epoch; a failed ledger read lands
// in `read_error` and ends the pass.
support::Status fill_dead_code_rows(sql_index::Connection& connection, sql_index::Connection& ledger,
                                    std::string_view epoch, const std::string& signature, std::string& read_error) {
  // The LEFT JOINs keep candidates without a file or a node. ?1 is the scope policy for candidates
  // that store none. The inserts in the loop go to a table this query does not read, so they do
  // not disturb its rows.
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT c.candidate_id, c.candidate_kind, c.evidence_json, COALESCE(c.scope_policy_hash, ?1), f.path, n.stable_key FROM dead_code_candidates c LEFT JOIN files f ON f.file_id = c.file_id LEFT JOIN nodes n ON n.node_id = c.node_id WHERE c.source_epoch_hash = ?2 ORDER BY c.candidate_id ASC)sql"));
  QUOR_TRY_STATUS(stmt.bind_all(dead_code_keys::cleanup_scope_policy_hash(), epoch));
  for (;;) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    QUOR_TRY(std::string id, detail::text_column(stmt, 0));
    QUOR_TRY(std::string kind, detail::text_column(stmt, 1));
    QUOR_TRY(std::optional<std::string> evidence_text, optional_text(stmt, 2));
    QUOR_TRY(std::string scope, detail::text_column(stmt, 3));
    QUOR_TRY(std::optional<std::string> path, optional_text(stmt, 4));
    QUOR_TRY(std::optional<std::string> node_key, optional_text(stmt, 5));
    // The same key is matched against the ledger and stored in the cache row, with a missing node
    // or path passed on as absent.
    const std::string key = dead_code_keys::stable_cleanup_candidate_key(
        kind, path, node_key, parse_or_null(evidence_text));
    LedgerRecallScore score = score_cleanup_candidate_from_ledger(&ledger, scope, key, path, &read_error);
    // Leaves before the empty score of the failed read is stored. The status is still a success,
    // so the caller must look at `read_error`.
    if (!read_error.empty()) return {};
    QUOR_TRY_STATUS(insert_cached_ledger_recall(connection, "dead_code", id, key, epoch, scope, path, signature,
                                                score));
  }
  return {};
}

// A reuse candidate's refs, the representative first, then by path, line
// and name.
support::Result<std::vector<ReuseRecallRef>> reuse_refs(sql_index::Statement& refs_stmt, const std::string& id) {
  // One statement serves all candidates, and SQLite rejects new bindings until a stepped statement
  // has been reset.
  QUOR_TRY_STATUS(refs_stmt.reset());
  QUOR_TRY_STATUS(refs_stmt.bind_all(id));
  std::vector<ReuseRecallRef> refs;
  for (;;) {
    QUOR_TRY(bool ref_row, refs_stmt.step());
    if (!ref_row) break;
    QUOR_TRY(std::string path, detail::text_column(refs_stmt, 0));
    QUOR_TRY(std::string stable_key, detail::text_column(refs_stmt, 1));
    refs.push_back(ReuseRecallRef{std::move(path), std::move(stable_key)});
  }
  return refs;
}

// The reuse candidates' rows of the epoch, likewise.
support::Status fill_reuse_rows(sql_index::Connection& connection, sql_index::Connection& ledger,
                                std::string_view epoch, const std::string& signature, std::string& read_error) {
  QUOR_TRY(sql_index::Statement candidates,
           connection.prepare(R"sql(SELECT candidate_id, scope_policy_hash FROM reuse_opportunity_candidates WHERE source_epoch_hash = ?1 ORDER BY candidate_id ASC)sql"));
  // The inner joins drop refs whose file or node row is gone, so a candidate may end up with no
  // refs.
  QUOR_TRY(sql_index::Statement refs_stmt,
           connection.prepare(R"sql(SELECT f.path, n.stable_key, n.display_name, n.start_line, r.role, r.evidence_json FROM reuse_opportunity_candidate_refs r JOIN files f ON f.file_id = r.file_id JOIN nodes n ON n.node_id = r.node_id WHERE r.candidate_id = ?1 ORDER BY CASE r.role WHEN 'representative' THEN 0 ELSE 1 END ASC, f.path ASC, COALESCE(n.start_line, 0) ASC, n.display_name ASC)sql"));
  QUOR_TRY_STATUS(candidates.bind_all(epoch));
  for (;;) {
    QUOR_TRY(bool row, candidates.step());
    if (!row) break;
    QUOR_TRY(std::string id, detail::text_column(candidates, 0));
    QUOR_TRY(std::string scope, detail::text_column(candidates, 1));
    QUOR_TRY(std::vector<ReuseRecallRef> refs, reuse_refs(refs_stmt, id));
    // The source epoch is passed as the repo epoch, so only items recorded under that same epoch
    // can match.
    LedgerRecallScore score = score_reuse_candidate_from_ledger(&ledger, scope, epoch, refs, &read_error);
    if (!read_error.empty()) return {};
    // The sort order puts the representative first, so its path is the one stored; without refs
    // the path stays absent.
    const std::optional<std::string> first_path =
        refs.empty() ? std::nullopt : std::optional<std::string>(refs.front().path);
    // The candidate id is passed twice because it also serves as the stable key of a reuse
    // candidate.
    QUOR_TRY_STATUS(insert_cached_ledger_recall(connection, "reuse", id, id, epoch, scope, first_path, signature,
                                                score));
  }
  return {};
}

// Fills the epoch's rows, the dead-code candidates' first; a failed ledger
// read lands in `read_error` and ends the pass, store errors of the code
// index are returned.
support::Status fill_cache(sql_index::Connection& connection, sql_index::Connection& ledger,
                           std::string_view epoch, const std::string& signature, std::string& read_error) {
  QUOR_TRY_STATUS(fill_dead_code_rows(connection, ledger, epoch, signature, read_error));
  // A success status does not rule out a failed ledger read, so the text is tested before the
  // second half starts.
  if (!read_error.empty()) return {};
  return fill_reuse_rows(connection, ledger, epoch, signature, read_error);
}

}  // namespace

support::Status ensure_maintenance_ledger_recall_cache_materialized(sql_index::Connection& connection,
                                                                    const std::filesystem::path& artifact_dir,
                                                                    std::string_view source_epoch_hash,
                                                                    std::vector<std::string>& warnings) {
  QUOR_TRY_STATUS(ensure_ledger_recall_cache_table(connection));
  // The signature is taken before the ledger is read. If the ledger changes during the pass, the
  // stored signature is the older one and the next call rebuilds; taken afterwards, it could mark
  // outdated rows as current.
  const std::string signature = ledger_signature(artifact_dir);
  QUOR_TRY(std::optional<std::string> cached_epoch, index_build::artifact_metadata_value(connection, kEpochKey));
  QUOR_TRY(std::optional<std::string> cached_signature, index_build::artifact_metadata_value(connection, kSignatureKey));
  // A key that was never stored equals nothing, so the first call always goes on to fill the
  // cache.
  if (cached_epoch == source_epoch_hash && cached_signature == signature) return {};

  std::optional<sql_index::Connection> ledger = open_ledger_recall_db(artifact_dir);
  constexpr const char* kDeleteEpoch = R"sql(DELETE FROM maintenance_ledger_recall_cache WHERE source_epoch_hash = ?1)sql";
  // Deleting first also removes candidates that have left the epoch, which replacing rows one by
  // one would keep. Rows of other epochs stay.
  QUOR_TRY(std::int64_t deleted, connection.execute(kDeleteEpoch, source_epoch_hash));
  (void)deleted;
  // Without a ledger the epoch is left with no rows and the keys are still written, so the work is
  // not repeated until the epoch or the signature changes.
  if (ledger) {
    std::string read_error;
    QUOR_TRY_STATUS(fill_cache(connection, *ledger, source_epoch_hash, signature, read_error));
    if (!read_error.empty()) {
      QUOR_TRY(std::int64_t dropped, connection.execute(kDeleteEpoch, source_epoch_hash));
      (void)dropped;
      const std::string warning = "ledger_recall:read_failed:" + read_error;
      // The same warning text is added once, however often the caller passes in the same list.
      if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
      return {};
    }
  }
  QUOR_TRY_STATUS(index_build::set_artifact_metadata(connection, kEpochKey, source_epoch_hash));
  return index_build::set_artifact_metadata(connection, kSignatureKey, signature);
}

}  // namespace evidence_ledger
