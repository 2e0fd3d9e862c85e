// Ledger-recall materialization: the dead-code cache of one epoch for
// 10,000 synthetic candidates against a 100,000-item ledger, beside the
// floor measured in the same run: the same per-candidate statement with the
// same parameters, run through the plain SQLite API on a read-only
// connection, rows stepped and their columns read.
//
// Usage: bench_recall [--items N] [--candidates M] [--runs R]
// Figures are the best of R runs (default 1) of each side.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dead_code_keys/candidate_keys.h"
#include "evidence_ledger/ledger_recall.h"
#include "evidence_ledger/store.h"
#include "ledger_setup.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

using bench::seconds_since;

// One candidate feeds three places: its key goes into ledger items, its id, path and node_key into
// the code index, and its key and path into the floor statement. The vector is not changed after
// it is filled, so the floor can bind these strings without copying them.
struct Candidate {
  std::string id, kind, path, node_key, key;
};

// The reading loop goes by column position: 0 is the id, 1 the score, 2 to 10 the integer flags,
// 11 the outcome. An item that matches by key and by path still comes back once, because the tests
// are joined by OR. The LEFT JOIN keeps items whose trial has no outcome, with an empty text for
// it.
constexpr const char* kFloorSql =
    "SELECT c.id, c.score, c.was_read, c.was_edited, c.was_cited, c.patch_accepted, c.merged, c.reused_later,"
    " c.was_validated, c.dismissed, c.contradicted_by_later_trial, COALESCE(o.outcome, '') AS outcome"
    " FROM context_pack_items c LEFT JOIN trial_outcomes o ON o.trial_id = c.trial_id"
    " WHERE c.scope_policy_hash = ?1 AND (c.stable_key = ?2 OR c.symbol_id = ?2 OR c.file_path = ?3)";

}  // namespace

int main(int argc, char** argv) {
  const bench::LedgerArgs args = bench::ledger_args(argc, argv, 10000);
  const long items = args.items, candidate_count = args.candidates, runs = args.runs;
  const std::optional<fs::path> scratch = bench::make_scratch_dir("quor-recall-bench");
  if (!scratch) return 1;
  const fs::path root = *scratch;
  // The same scope string marks most ledger items and each candidate row, and is the floor's ?1.
  // If one of the three differed, the two sides would no longer look at the same items.
  const std::string scope = dead_code_keys::cleanup_scope_policy_hash();
  // The fixed seed makes repeated runs of one build work on the same ledger. An added or removed
  // draw shifts every value drawn after it.
  std::mt19937_64 rng(42);

  // Candidates over 2,000 files, each with a node key, the stable key as
  // the dead-code materialization computes it.
  std::vector<Candidate> candidates;
  for (long i = 0; i < candidate_count; ++i) {
    Candidate c;
    c.id = "cand-" + std::to_string(i);
    // Indexes 0, 3, 6 become files, the others exports. Paths repeat after 2,000, so candidates 5
    // and 2005 both sit in src/file5.ts, and 10,000 candidates put five on each file.
    c.kind = i % 3 == 0 ? "unused_file" : "unused_export";
    c.path = "src/file" + std::to_string(i % 2000) + ".ts";
    c.node_key = "node:" + std::to_string(i);
    json::Value evidence = json::Value::object();
    // The code index below builds the same evidence again from the same i. Change both together,
    // or the stored row no longer describes the candidate whose key is in the ledger.
    if (c.kind == "unused_export") evidence.set("exportName", "e" + std::to_string(i));
    c.key = dead_code_keys::stable_cleanup_candidate_key(c.kind, c.path, c.node_key, evidence);
    candidates.push_back(std::move(c));
  }

  // The ledger: one in ten items names a candidate's stable key, the rest
  // spread over symbols and files; most under the dead-code scope.
  {
    // The block ends the lifetime of the writing connection, its transaction and its statements
    // before anything is timed.
    auto db = bench::open_ledger(root);
    if (!db.ok()) return 1;
    auto tx = sql_index::Transaction::begin(*db);
    auto insert = db->prepare(
        "INSERT INTO context_pack_items (id, schema_version, trial_id, repo_epoch_hash, scope_policy_hash, stable_key,"
        " file_path, symbol_id, authority, feature_json, score, rank, was_recommended, was_read, was_edited,"
        " was_cited, patch_accepted, merged, reused_later, was_validated, dismissed, usefulness_feedback,"
        " contradicted_by_later_trial, stale_at_epoch, receipt_id, created_at) VALUES (?1, 1, ?2, 'E', ?3, ?4, ?5,"
        " ?6, 'trial_receipt', '{}', ?7, 1, 1, ?8, ?9, ?10, 0, ?11, 0, 0, ?12, NULL, 0, NULL, ?13, ?14)");
    auto outcome = db->prepare(
        "INSERT OR IGNORE INTO trial_outcomes (trial_id, schema_version, outcome, receipts_json, created_at)"
        " VALUES (?1, 1, ?2, '[]', 0)");
    if (!tx.ok() || !insert.ok() || !outcome.ok()) return 1;
    const char* outcomes[] = {"merged", "failed", "success", "rejected", "neutral"};
    for (long i = 0; i < items; ++i) {
      // Gives 1 about once in one_in draws, else 0: bit(4) sets a flag on roughly a quarter of the
      // items.
      auto bit = [&](int one_in) { return std::int64_t{rng() % one_in == 0}; };
      std::optional<std::string> stable_key, symbol_id;
      // Needs at least one candidate, since the draw is taken modulo their number. With 100,000
      // items and 10,000 candidates this makes 10,000 draws, so a candidate's key appears once on
      // average, some keys several times and some not at all.
      if (i % 10 == 0) stable_key = candidates[rng() % candidates.size()].key;
      else stable_key = "other:" + std::to_string(rng() % 50000);
      if (i % 3 == 0) symbol_id = "sym:" + std::to_string(rng() % 10000);
      // Twenty items in a row share a trial: items 40 to 59 belong to trial-2. Their files are
      // drawn from 20,000 names, of which candidates use the first 2,000, so about one item in ten
      // matches a candidate by path.
      const std::string trial = "trial-" + std::to_string(i / 20);
      (void)insert->bind_all("item-" + std::to_string(i), trial, rng() % 10 == 0 ? std::string("S2") : scope,
                             stable_key, "src/file" + std::to_string(rng() % 20000) + ".ts", symbol_id,
                             static_cast<double>(rng() % 1000) / 100.0, bit(2), bit(4), bit(4), bit(8), bit(12),
                             "receipt-" + std::to_string(i / 20), static_cast<std::int64_t>(1'700'000'000'000 + i));
      // SQLite takes new bindings only after a reset, so the reset is checked along with the run.
      if (!insert->run().ok() || !insert->reset().ok()) return 1;
      // True for the first item of each trial, so a trial gets a single outcome and the join
      // cannot multiply its items.
      if (i % 20 == 0) {
        (void)outcome->bind_all(trial, outcomes[rng() % 5]);
        if (!outcome->run().ok() || !outcome->reset().ok()) return 1;
      }
    }
    // The commit has to come first, as SQLite cannot checkpoint inside an open write transaction.
    // The checkpoint then moves the log into the database file, so the timed reads do not start
    // with a long log.
    if (!tx->commit().ok()) return 1;
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  // The code index: the tables the materialization reads.
  const fs::path code_path = root / "code.sqlite";
  auto code = sql_index::Connection::open(code_path, sql_index::OpenMode::create);
  if (!code.ok()) return 1;
  {
    (void)code->exec(
        "CREATE TABLE artifact_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE files (file_id INTEGER PRIMARY KEY, path TEXT NOT NULL);"
        "CREATE TABLE nodes (node_id INTEGER PRIMARY KEY, stable_key TEXT NOT NULL, display_name TEXT NOT NULL,"
        " start_line INTEGER);"
        "CREATE TABLE dead_code_candidates (candidate_id TEXT PRIMARY KEY, candidate_kind TEXT NOT NULL,"
        " file_id INTEGER, node_id INTEGER, evidence_json TEXT NOT NULL, source_epoch_hash TEXT NOT NULL,"
        " scope_policy_hash TEXT);"
        "CREATE TABLE reuse_opportunity_candidates (candidate_id TEXT PRIMARY KEY, source_epoch_hash TEXT NOT NULL,"
        " scope_policy_hash TEXT NOT NULL);"
        "CREATE TABLE reuse_opportunity_candidate_refs (candidate_id TEXT NOT NULL, node_id INTEGER NOT NULL,"
        " file_id INTEGER NOT NULL, role TEXT NOT NULL, evidence_json TEXT NOT NULL);");
    auto tx = sql_index::Transaction::begin(*code);
    if (!tx.ok()) return 1;
    // File ids are one above the number in the path. Candidate 2005 gets file_id 2005 % 2000 + 1 =
    // 6, which is src/file5.ts, the path its key was made from.
    for (long f = 0; f < 2000; ++f) {
      (void)code->execute("INSERT INTO files VALUES (?1, ?2)", std::int64_t{f + 1},
                          "src/file" + std::to_string(f) + ".ts");
    }
    for (long i = 0; i < candidate_count; ++i) {
      const Candidate& c = candidates[i];
      (void)code->execute("INSERT INTO nodes VALUES (?1, ?2, 'n', 1)", std::int64_t{i + 1}, c.node_key);
      json::Value evidence = json::Value::object();
      if (c.kind == "unused_export") evidence.set("exportName", "e" + std::to_string(i));
      (void)code->execute("INSERT INTO dead_code_candidates VALUES (?1, ?2, ?3, ?4, ?5, 'EPOCH', ?6)", c.id, c.kind,
                          std::int64_t{i % 2000 + 1}, std::int64_t{i + 1}, json::compact_json(evidence), scope);
    }
    if (!tx->commit().ok()) return 1;
  }

  const fs::path ledger = evidence_ledger::store::ledger_path(root);
  double best_recall = 1e9, best_floor = 1e9;
  std::int64_t floor_rows = 0;
  // Metadata left by the previous run is cleared before the clock starts, so a later run does not
  // find it.
  for (long r = 0; r < runs; ++r) {
    (void)code->exec("DELETE FROM artifact_metadata");
    std::vector<std::string> warnings;
    // In one transaction, as the index build runs it.
    auto start = std::chrono::steady_clock::now();
    auto tx = sql_index::Transaction::begin(*code);
    if (!tx.ok()) return 1;
    // The epoch must equal the 'EPOCH' written into the candidate rows above.
    auto done = evidence_ledger::ensure_maintenance_ledger_recall_cache_materialized(*code, root, "EPOCH", warnings);
    // The commit counts towards the time and runs only after success; its result replaces done, so
    // one check below covers both steps.
    if (done.ok()) done = tx->commit();
    best_recall = std::min(best_recall, seconds_since(start));
    // A warning also stops the benchmark, so a time is printed only for runs that finished without
    // one. warnings[0] is read only when done is ok, and then the list cannot be empty.
    if (!done.ok() || !warnings.empty()) {
      std::fprintf(stderr, "materialization failed: %s\n", done.ok() ? warnings[0].c_str() : done.error().message.c_str());
      return 1;
    }

    start = std::chrono::steady_clock::now();
    // Opening, preparing and closing all fall inside the floor's time, and each run starts with a
    // new connection.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kFloorSql, -1, &stmt, nullptr) != SQLITE_OK) return 1;
    // Reset per run, so the printed count is that of one pass over the candidates and not a sum
    // over runs.
    floor_rows = 0;
    double sink = 0;
    for (const Candidate& c : candidates) {
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy; scope and candidates both
      // outlive the statement.
      sqlite3_bind_text(stmt, 1, scope.data(), static_cast<int>(scope.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, c.key.data(), static_cast<int>(c.key.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 3, c.path.data(), static_cast<int>(c.path.size()), SQLITE_STATIC);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++floor_rows;
        sink += sqlite3_column_double(stmt, 1);
        for (int col = 2; col < 11; ++col) sink += static_cast<double>(sqlite3_column_int64(stmt, col));
        sink += static_cast<double>(sqlite3_column_bytes(stmt, 0) + sqlite3_column_bytes(stmt, 11));
      }
      // Without the reset, the binds for the next candidate would be refused.
      sqlite3_reset(stmt);
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while one
    // is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    best_floor = std::min(best_floor, seconds_since(start));
    if (sink < 0) std::puts("");
  }
  // These count what the last run left in the cache; a failed query is printed as -1.
  auto rows = code->query_int64("SELECT COUNT(*) FROM maintenance_ledger_recall_cache");
  auto signals = code->query_int64(
      "SELECT COUNT(*) FROM maintenance_ledger_recall_cache WHERE json_extract(evidence_json, '$.priorObservations') > 0");
  std::printf("candidates %ld, ledger items %ld, runs %ld\n", candidate_count, items, runs);
  std::printf("recall materialization: %.3f s (%lld cache rows, %lld with a signal)\n", best_recall,
              static_cast<long long>(rows.ok() ? *rows : -1), static_cast<long long>(signals.ok() ? *signals : -1));
  std::printf("floor, plain SQLite API: %.3f s (%lld matched rows)\n", best_floor, static_cast<long long>(floor_rows));
  // Each side's best may come from a different run: 0.30 s against 0.25 s prints 1.20x. The target
  // is only printed, and a miss does not change the exit status.
  std::printf("ratio: %.2fx (target: within 1.5x)\n", best_recall / best_floor);
  // With an error code the removal does not throw, so a failed cleanup leaves the result as it is.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
