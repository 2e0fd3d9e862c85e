// Reuse discovery: (1) a generated index where 20,000 symbols share one
// term, 19,999 in one file and one in another, rebuilt in-process (target:
// under a second); (2) for each corpus directory, the reuse step of
// `index-sql --derived-report-scope lightweight` (the summary's
// timingsMs.projectReuseMs) beside jscpd over the same files in the same run
// (target: no slower than jscpd). jscpd is taken from $JSCPD, the setup's
// node_modules or PATH.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "reuse/reuse.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Prints a failed status to stderr under the given label and returns whether it was ok, so
// database steps can be chained with || and stop at the first failure.
bool check(const support::Status& s, const char* what) {
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
  return s.ok();
}

// Returns 1 as soon as a database step fails. A missed time target only changes the printed word,
// so a slow run still returns 0.
int generated_case(const fs::path& dir) {
  auto conn = sql_index::Connection::open(dir / "generated.sqlite", sql_index::OpenMode::create);
  if (!conn.ok()) return 1;
  auto& db = *conn;
  // The pragmas of a build's write connection.
  if (!check(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536"),
             "pragmas") ||
      !check(sql_index::schema::apply_schema_with_mode(db, false), "schema")) {
    return 1;
  }
  // This BEGIN stays open across both insert loops until the COMMIT after them, so the 39,999 node
  // and edge rows are written in one transaction instead of one commit each. The epoch row's id 1
  // and name 'generated' are the same values later passed to the rebuild.
  if (!check(db.exec("BEGIN;"
                     "INSERT INTO source_epochs VALUES (1, 'generated', '/g', 'm', 0, 'p', 'v', 0, 1, 2, 2);"
                     "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                     "parse_status, updated_at_ms, source_epoch_id, file_role, member_role, surface_bucket) VALUES "
                     "(1, 'src/big.ts', 'h', 0, '0', 'typescript', 'parsed', 0, 1, 'source', 'primaryCode', 'code'),"
                     "(2, 'lib2/other.ts', 'h', 0, '0', 'typescript', 'parsed', 0, 1, 'source', 'primaryCode', "
                     "'code');"),
             "files")) {
    return 1;
  }
  auto node = db.prepare(
      "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language, symbol_kind, start_line) "
      "VALUES (?1, ?2, 'symbol', ?3, 'profile', 'typescript', 'function', ?1)");
  auto edge = db.prepare(
      "INSERT INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, source, created_at_ms) "
      "VALUES (?1, ?2, 20000, 'calls', 1.0, 's', 0)");
  if (!node.ok() || !edge.ok()) return 1;
  // Ids 1 to 19999 go to file 1 and only id 20000 goes to file 2, giving the lopsided split.
  for (std::int64_t id = 1; id <= 20000; ++id) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the bind.
    node->reset();
    if (!check(node->bind_all(id, "symbol:" + std::to_string(id), id == 20000 ? 2 : 1), "bind") ||
        !check(node->run(), "node")) {
      return 1;
    }
  }
  // Stops at 19999 because every edge points at node 20000; one more pass would make that node
  // call itself.
  for (std::int64_t id = 1; id < 20000; ++id) {
    edge->reset();
    if (!check(edge->bind_all("e" + std::to_string(id), id), "bind") || !check(edge->run(), "edge")) return 1;
  }
  if (!check(db.exec("COMMIT"), "commit")) return 1;

  // The second round rebuilds over the rows the first one committed, so both a first build and a
  // repeat are timed.
  for (int round = 0; round < 2; ++round) {
    if (!check(db.exec("BEGIN"), "begin")) return 1;
    // The clock covers only the rebuild call: BEGIN comes before it, and COMMIT and the row count
    // come after.
    auto start = Clock::now();
    if (!check(reuse::materialize_reuse_opportunity_candidates(db, "generated", 1), "reuse")) return 1;
    const double ms = ms_since(start);
    if (!check(db.exec("COMMIT"), "commit")) return 1;
    // A failed count is printed as -1 rows and does not end the run.
    auto rows = db.query_int64("SELECT COUNT(*) FROM reuse_opportunity_candidates");
    std::printf("generated: 20,000 symbols sharing one term (19,999 in one file): rebuild %.1f ms, %lld rows "
                "(target < 1000 ms: %s)\n",
                ms, rows.ok() ? static_cast<long long>(*rows) : -1LL, ms < 1000 ? "met" : "MISSED");
  }
  return 0;
}

// An environment setting wins over the local install, and the bare name is the last resort.
std::string jscpd_command(const fs::path& source_root) {
  if (const char* env = std::getenv("JSCPD")) return env;
  fs::path local = source_root / "third_party/node_modules/.bin/jscpd";
  if (fs::exists(local)) return local.string();
  return "jscpd";
}

// Failures here are only printed; nothing is returned, so they cannot change the exit code.
void corpus_case(const fs::path& corpus, const fs::path& dir) {
  // Named by the last path component only, so /a/src and /b/src both use art-src. Clearing it
  // first keeps the second from starting on the first one's index.
  const fs::path art = dir / ("art-" + corpus.filename().string());
  fs::remove_all(art);
  auto start = Clock::now();
  int rc = bench::run_process({QUOR_BINARY, "index-sql", "--repo", corpus.string(), "--artifact-root", art.string(),
                               "--derived-report-scope", "lightweight"});
  const double index_ms = ms_since(start);
  std::ifstream in(art / "summary.json");
  std::stringstream text;
  text << in.rdbuf();
  auto summary = support::json::parse(text.str());
  // Stays -1 unless the summary parses and holds both keys.
  double reuse_ms = -1;
  if (summary.ok()) {
    if (auto* timings = summary->find("timingsMs")) {
      if (auto* v = timings->find("projectReuseMs")) reuse_ms = v->to_f64().value_or(-1);
    }
  }
  const fs::path jscpd_out = dir / ("jscpd-" + corpus.filename().string());
  start = Clock::now();
  int jrc = bench::run_process({jscpd_command(SOURCE_ROOT), "--silent", "--reporters", "json", "--output",
                                jscpd_out.string(), "--ignore", "**/node_modules/**,**/.quor/**", corpus.string()});
  // This is the whole jscpd process, startup included, while the reuse figure is one step reported
  // by the indexer itself.
  const double jscpd_ms = ms_since(start);
  std::printf("%s: index-sql rc=%d in %.0f ms; reuse step (projectReuseMs) %.0f ms | jscpd rc=%d %.0f ms", 
              corpus.string().c_str(), rc, index_ms, reuse_ms, jrc, jscpd_ms);
  // 127 is the shell convention for a command that was not found. Other positive jscpd exit codes
  // still count as a run and are compared.
  if (rc == 0 && jrc >= 0 && jrc != 127) {
    std::printf(" (target reuse <= jscpd: %s)\n", reuse_ms <= jscpd_ms ? "met" : "MISSED");
  } else {
    std::printf(" (jscpd unavailable or failed)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps benchmarks running at the same time in separate directories.
  const fs::path dir = fs::temp_directory_path() / ("quor-reuse-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // This result alone becomes the exit code, and the corpus cases run even when it is 1.
  int rc = generated_case(dir);
  for (int i = 1; i < argc; ++i) corpus_case(argv[i], dir);
  fs::remove_all(dir);
  return rc;
}
