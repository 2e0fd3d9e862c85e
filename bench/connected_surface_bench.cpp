// The connected-surface coverage op on a real index, beside the sqlite3
// shell reading the same capped `files` rows (the floor: the op reads that
// list and scores it in memory), in the same run.
//
// Usage: bench_connected_surface [REPO (/usr/lib/python3.11)] [RUNS (7)]
// The index is built once into a scratch artifact root with
// `index-sql --derived-report-scope fact-graph`. Seeds are the 10 most
// imported files; the intent carries 100 symbol names (100 search terms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "change_planning/connected_surface.h"
#include "bench_clock.h"
#include "child_process.h"
#include "indexed_once.h"
#include "query/runtime.h"
#include "sql_index/sqlite.h"

namespace {

namespace fs = std::filesystem;

using bench::now_ms;
using bench::upper_median;

}  // namespace

int main(int argc, char** argv) {
  const fs::path repo = argc > 1 ? argv[1] : "/usr/lib/python3.11";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const fs::path art = fs::temp_directory_path() / "quor-bench-connected-surface";
  if (!bench::index_with_fact_graph_once(QUOR_BINARY, repo, art)) return 1;
  auto db = query::open_read_only_index(art);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  std::vector<std::string> seeds;
  {
    auto stmt = db->prepare(
        "SELECT f.path FROM import_refs ir JOIN files f ON f.file_id = ir.resolved_file_id "
        "GROUP BY ir.resolved_file_id ORDER BY COUNT(*) DESC, f.path LIMIT 10");
    while (stmt && *stmt->step()) seeds.push_back(stmt->column_text(0));
  }
  std::string intent;
  {
    auto stmt = db->prepare(
        "SELECT DISTINCT name FROM symbols WHERE length(name) >= 5 ORDER BY name LIMIT 100");
    while (stmt && *stmt->step()) intent += stmt->column_text(0) + " ";
  }
  auto count = db->query_int64("SELECT COUNT(*) FROM files");
  std::int64_t files = count ? *count : 0;
  std::printf("index: %lld files; %zu seeds; intent of 100 names\n", static_cast<long long>(files), seeds.size());

  for (std::uint64_t limit : {std::uint64_t{500}, std::uint64_t{100000}}) {
    std::uint64_t cap = std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 5000), 50000);
    change_planning::ConnectedSurfaceCoverageSqlInput input;
    input.changed_paths = seeds;
    input.query = intent;
    input.limit = limit;
    std::vector<double> op_times, shell_times;
    std::size_t evidence = 0;
    for (int i = 0; i < runs; ++i) {
      double t0 = now_ms();
      auto report = change_planning::connected_surface_coverage_sql(art, input);
      op_times.push_back(now_ms() - t0);
      if (!report) {
        std::fprintf(stderr, "%s\n", report.error().message.c_str());
        return 1;
      }
      evidence = report->evidence.size();
      double t1 = now_ms();
      int rc = bench::run_process({"sqlite3", "-readonly", (art / "code-index.sqlite").string(),
                                   "SELECT path, language FROM files ORDER BY path LIMIT " + std::to_string(cap)});
      shell_times.push_back(rc == 0 ? now_ms() - t1 : -1);
    }
    double op = upper_median(op_times), shell = upper_median(shell_times);
    std::printf("limit %-6llu (cap %llu): coverage op %.1f ms (evidence %zu) | sqlite3 shell read %.1f ms | "
                "ratio %.2f (target <= 5)\n",
                static_cast<unsigned long long>(limit), static_cast<unsigned long long>(cap), op, evidence, shell,
                shell > 0 ? op / shell : 0.0);
  }
  return 0;
}
