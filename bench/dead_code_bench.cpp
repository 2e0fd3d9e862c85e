// The dead-code rebuild on a generated index of 10,000 files with about
// 150,000 import and call edges (the reachability closure runs), beside the
// same index with one file more (over the file budget: the closure is
// skipped), timed in the same run. Target: the first at most twice the
// second.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dead_code/cleanup.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool check(const support::Status& s, const char* what) {
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
  return s.ok();
}

// Two shapes of 100 folders of 100 files, each file with its file node and
// three exported functions, 5 imports (file node to file node, each with a
// resolved import ref) and 10 calls (to functions of the imported files):
// "layered", where src/main.ts imports the first file of every folder and
// each file imports two files of its folder as a tree (folder depth about 7)
// and three files anywhere; and "random", where every file imports five
// files anywhere. Either way every file is reached within 12 hops; in the
// random shape at many depths each (the closure's worst case).
bool generate(sql_index::Connection& db, int files, bool layered) {
  const std::string n = std::to_string(files);
  // The k-th import target (k = 1..5) of file f (f = 1..n), an integer in 1..n.
  const std::string target =
      layered ? "CASE WHEN k.v <= 2 THEN MIN((f.file_id / 100) * 100 + 2 * (f.file_id % 100) + k.v, " + n + ") "
                "ELSE ((f.file_id * 7 + k.v * 1931) % " + n + ") + 1 END"
              : "((f.file_id * 7 + k.v * 1931) % " + n + ") + 1";
  const std::string sql =
      "BEGIN;"
      "INSERT INTO source_epochs VALUES (1, 'generated', '/g', 'm', 0, 'p', 'v', 0, 1, " + n + ", " + n + ");"
      "WITH RECURSIVE i(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM i WHERE v < " + n + ") "
      "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, "
      "updated_at_ms, source_epoch_id) SELECT v, CASE WHEN v = 1 THEN 'src/main.ts' ELSE 'src/m' || (v / 100) || "
      "'/f' || v || '.ts' END, 'h', 0, '0', 'typescript', 'parsed', 0, 1 FROM i;"
      "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language) "
      "SELECT file_id, 'file:' || path, 'file', file_id, path, 'typescript' FROM files;"
      "WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < 3) "
      "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language, symbol_kind, start_line) "
      "SELECT 1000000 * k.v + f.file_id, 'symbol:' || f.path || ':fn' || k.v, 'symbol', f.file_id, "
      "'fn' || k.v || '_' || f.file_id, 'typescript', 'function', k.v FROM files f, k;"
      "INSERT INTO export_symbols(file_id, node_id, export_name, export_kind, is_default, is_public, source_line) "
      "SELECT file_id, node_id, display_name, 'function', 0, 1, start_line FROM nodes WHERE kind = 'symbol';"
      "WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < 5) "
      "INSERT OR IGNORE INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id, "
      "created_at_ms) SELECT 'i:' || f.file_id || ':' || k.v, f.file_id, " + target + ", 'imports', 1.0, 's', "
      "f.file_id, 0 FROM files f, k;" +
      std::string(layered ? "WITH RECURSIVE p(v) AS (SELECT 100 UNION ALL SELECT v + 100 FROM p WHERE v + 100 <= " + n +
                                ") INSERT INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, "
                                "source, source_file_id, created_at_ms) SELECT 'r:' || v, 1, v, 'imports', 1.0, 's', "
                                "1, 0 FROM p;"
                          : "") +
      "INSERT INTO import_refs(file_id, source_node_id, module_specifier, imported_name, local_name, is_type_only, "
      "resolved_file_id, resolved_node_id, source_line) SELECT e.source_file_id, e.from_node_id, './x', 'fn1', "
      "'fn1', 0, e.to_node_id, 1000000 + e.to_node_id, 1 FROM edges e WHERE e.kind = 'imports';"
      "WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < 10) "
      "INSERT INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id, "
      "created_at_ms) SELECT 'c:' || e.source_file_id || ':' || e.to_node_id || ':' || k.v, "
      "1000000 + e.source_file_id, 1000000 * (1 + k.v % 3) + e.to_node_id, 'calls', 1.0, 's', e.source_file_id, 0 "
      "FROM edges e, k WHERE e.kind = 'imports' AND e.stable_key LIKE 'i:%' AND k.v IN (2 * CAST(substr(e.stable_key, "
      "instr(substr(e.stable_key, 3), ':') + 3) AS INTEGER) - 1, 2 * CAST(substr(e.stable_key, "
      "instr(substr(e.stable_key, 3), ':') + 3) AS INTEGER));"
      "COMMIT;";
  return check(db.exec(sql), "generate");
}

struct Measured {
  double best_ms = 0;
  long long edges = 0;
  long long cache_rows = 0;
  long long candidates = 0;
};

bool measure(const fs::path& path, int files, bool layered, int rounds, Measured& out) {
  fs::remove(path);
  auto conn = sql_index::Connection::open(path, sql_index::OpenMode::create);
  if (!conn.ok()) return false;
  auto& db = *conn;
  if (!check(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -200000"),
             "pragmas") ||
      !check(sql_index::schema::apply_schema_with_mode(db, false), "schema") || !generate(db, files, layered)) {
    return false;
  }
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    if (!check(db.exec("BEGIN"), "begin")) return false;
    const auto start = Clock::now();
    if (!check(dead_code::cleanup::materialize_dead_code_candidates(db, "generated", 1), "rebuild")) return false;
    if (!check(db.exec("COMMIT"), "commit")) return false;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  out.best_ms = *std::min_element(times.begin(), times.end());
  out.edges = db.query_int64("SELECT COUNT(*) FROM edges WHERE kind IN ('imports', 'calls')").value();
  out.cache_rows = db.query_int64("SELECT COUNT(*) FROM cleanup_reachability_cache").value();
  out.candidates = db.query_int64("SELECT COUNT(*) FROM dead_code_candidates").value();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = fs::temp_directory_path() / "quor-dead-code-bench";
  fs::create_directories(dir);
  std::printf("dead-code rebuild (materialize_dead_code_candidates), best of %d:\n", rounds);
  const char* only = std::getenv("QUOR_BENCH_SHAPE");  // "layered" or "random": that shape alone
  for (bool layered : {true, false}) {
    if (only && std::string(only) != (layered ? "layered" : "random")) continue;
    Measured closure, skipped;
    if (!measure(dir / "closure.sqlite", 10000, layered, rounds, closure) ||
        !measure(dir / "skipped.sqlite", 10001, layered, rounds, skipped)) {
      return 1;
    }
    const char* shape = layered ? "layered" : "random";
    std::printf("  %s, 10000 files, %lld import/call edges, closure run:    %8.1f ms  (%lld reachability rows, "
                "%lld candidates)\n",
                shape, closure.edges, closure.best_ms, closure.cache_rows, closure.candidates);
    std::printf("  %s, 10001 files, %lld import/call edges, closure skipped: %8.1f ms  (%lld reachability rows, "
                "%lld candidates)\n",
                shape, skipped.edges, skipped.best_ms, skipped.cache_rows, skipped.candidates);
    const double ratio = closure.best_ms / skipped.best_ms;
    std::printf("  %s: ratio %.2fx (target: at most 2x) %s\n", shape, ratio, ratio <= 2.0 ? "met" : "MISSED");
  }
  if (!std::getenv("QUOR_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
