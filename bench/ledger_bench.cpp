// Context-candidate ranking on a large ledger: `rank_context_candidates`
// for 1,000 candidates over 100,000 context-pack items, through the ledger's
// entry point (opening included), beside the floor measured in the same run:
// the sqlite3 shell running the same 1,000 aggregate statements (the same
// text, with the same values bound as parameters) on the same file.
//
// Usage: bench_ledger [--items N] [--candidates M] [--runs R]
// Figures are the best of R runs (default 1: each side scans the table
// twice per candidate, tens of seconds) of each side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "evidence_ledger/evidence_ledger.h"
#include "evidence_ledger/store.h"
#include "ledger_setup.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

using bench::seconds_since;

struct Candidate {
  std::string stable_key, file_path, symbol_id;  // empty: absent
};

// Single-quoted SQL literal.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const bench::LedgerArgs args = bench::ledger_args(argc, argv, 1000);
  const long items = args.items, candidate_count = args.candidates, runs = args.runs;
  const std::optional<fs::path> scratch = bench::make_scratch_dir("quor-ledger-bench");
  if (!scratch) return 1;
  const fs::path root = *scratch;

  // The ledger: items spread over 20,000 stable keys, 2,000 files and
  // 10,000 symbols, nine in ten under the ranked scope and epoch.
  std::mt19937_64 rng(42);
  {
    auto db = bench::open_ledger(root);
    if (!db.ok()) return 1;
    auto tx = sql_index::Transaction::begin(*db);
    auto insert = db->prepare(
        "INSERT INTO context_pack_items (id, schema_version, trial_id, repo_epoch_hash, scope_policy_hash, stable_key,"
        " file_path, symbol_id, authority, feature_json, score, rank, was_recommended, was_read, was_edited,"
        " was_cited, patch_accepted, merged, reused_later, was_validated, dismissed, usefulness_feedback,"
        " contradicted_by_later_trial, stale_at_epoch, receipt_id, created_at) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6,"
        " ?7, ?8, '{}', ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, NULL, ?20, NULL, ?21, ?22)");
    if (!tx.ok() || !insert.ok()) return 1;
    const char* authorities[] = {"trial_receipt", "agent_citation", "review"};
    for (long i = 0; i < items; ++i) {
      auto bit = [&](int one_in) { return std::int64_t{rng() % one_in == 0}; };
      std::optional<std::string> stable_key, symbol_id;
      if (i % 7 != 0) stable_key = "key:" + std::to_string(rng() % 20000);
      if (i % 3 != 0) symbol_id = "sym:" + std::to_string(rng() % 10000);
      (void)insert->bind_all("item-" + std::to_string(i), "trial-" + std::to_string(i / 20),
                             rng() % 10 == 0 ? "E2" : "E", rng() % 10 == 0 ? "S2" : "S", stable_key,
                             "src/file" + std::to_string(rng() % 2000) + ".ts", symbol_id, authorities[rng() % 3],
                             static_cast<double>(rng() % 1000) / 100.0, static_cast<std::int64_t>(rng() % 50), bit(2),
                             bit(2), bit(4), bit(4), bit(8), bit(8), bit(10), bit(6), bit(12), bit(20),
                             "receipt-" + std::to_string(i / 20), static_cast<std::int64_t>(1'700'000'000'000 + i));
      if (!insert->run().ok() || !insert->reset().ok()) return 1;
    }
    if (!tx->commit().ok()) return 1;
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  // The candidates: mostly stable keys, some with a file or a symbol beside.
  std::vector<Candidate> candidates;
  json::Value list = json::Value::array();
  for (long i = 0; i < candidate_count; ++i) {
    Candidate c;
    int shape = static_cast<int>(i % 20);
    if (shape < 14) c.stable_key = "key:" + std::to_string(rng() % 20000);
    if (shape >= 10 && shape < 17) c.file_path = "src/file" + std::to_string(rng() % 2000) + ".ts";
    if (shape >= 15 && shape < 19) c.symbol_id = "sym:" + std::to_string(rng() % 10000);
    json::Value v = json::Value::object();
    if (!c.stable_key.empty()) v.set("stableKey", c.stable_key);
    if (!c.file_path.empty()) v.set("filePath", c.file_path);
    if (!c.symbol_id.empty()) v.set("symbolId", c.symbol_id);
    list.push(std::move(v));
    candidates.push_back(std::move(c));
  }
  json::Value payload = json::Value::object();
  payload.set("scopePolicyHash", "S");
  payload.set("repoEpochHash", "E");
  payload.set("candidates", std::move(list));

  // The shell's script: per candidate its parameters, then the statement.
  const fs::path script = root / "aggregates.sql";
  {
    std::ofstream out(script);
    for (const Candidate& c : candidates) {
      out << ".parameter clear\n.parameter set ?1 'S'\n.parameter set ?2 'E'\n";
      int n = 2;
      for (const std::string* key : {&c.stable_key, &c.file_path, &c.symbol_id}) {
        if (!key->empty()) out << ".parameter set ?" << ++n << " " << quoted(*key) << "\n";
      }
      out << evidence_ledger::store::aggregate_candidate_sql(!c.stable_key.empty(), !c.file_path.empty(),
                                                             !c.symbol_id.empty())
          << ";\n";
    }
  }
  const fs::path ledger = evidence_ledger::store::ledger_path(root);
  const fs::path shell_out = root / "shell.out";

  double best_op = 1e9, best_shell = 1e9;
  std::size_t ranked = 0;
  for (long r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto answer = evidence_ledger::handle_evidence_command(root, "rank_context_candidates", payload);
    best_op = std::min(best_op, seconds_since(start));
    if (!answer.ok()) {
      std::fprintf(stderr, "rank_context_candidates: %s\n", answer.error().message.c_str());
      return 1;
    }
    ranked = answer->find("ranked")->size();

    start = std::chrono::steady_clock::now();
    int status =
        bench::run_process({"sqlite3", "-batch", ledger.native(), ".read " + script.native()}, shell_out.c_str());
    best_shell = std::min(best_shell, seconds_since(start));
    if (status != 0) {
      std::fprintf(stderr, "sqlite3 shell failed (status %d)\n", status);
      return 1;
    }
  }
  std::size_t shell_rows = 0;
  {
    std::ifstream in(shell_out);
    std::string line;
    while (std::getline(in, line)) ++shell_rows;
  }

  std::printf("ledger: %ld context-pack items, %ld candidates, best of %ld runs\n", items, candidate_count, runs);
  std::printf("  rank_context_candidates            %8.3f s  (%zu ranked)\n", best_op, ranked);
  std::printf("  sqlite3 shell, same %ld statements %8.3f s  (%zu rows)   floor\n", candidate_count, best_shell,
              shell_rows);
  std::printf("  ratio %.2fx (target: within 1.5x of the floor)\n", best_op / best_shell);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
