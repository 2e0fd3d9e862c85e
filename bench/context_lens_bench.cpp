// The context lens on a real index, beside the three analyses it runs
// (impact, edit readiness, connected-surface coverage) each called alone
// with the same input in the same run. Target: the lens costs at most 1.2x
// the sum of the three.
//
// Usage: bench_context_lens [REPO (/usr/lib/python3.11)] [RUNS (7)]
// The index is built once per corpus into a scratch artifact root with
// `index-sql --derived-report-scope fact-graph`. The changed path is the
// most imported file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "change_planning/connected_surface.h"
#include "change_planning/context_lens.h"
#include "bench_clock.h"
#include "child_process.h"
#include "indexed_once.h"
#include "fact_graph/edit_readiness.h"
#include "query/impact.h"
#include "query/runtime.h"

namespace {

namespace fs = std::filesystem;

using bench::now_ms;
using bench::upper_median;

template <class F>
bool timed(std::vector<double>& times, const char* what, F&& call) {
  double t0 = now_ms();
  auto result = call();
  times.push_back(now_ms() - t0);
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path repo = argc > 1 ? argv[1] : "/usr/lib/python3.11";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  // One scratch index per corpus.
  const fs::path art =
      fs::temp_directory_path() /
      ("quor-bench-context-lens-" + std::to_string(std::hash<std::string>{}(fs::absolute(repo).string())));
  if (!bench::index_with_fact_graph_once(QUOR_BINARY, repo, art)) return 1;
  std::vector<std::string> paths;
  long long files = 0;
  {
    auto db = query::open_read_only_index(art);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message.c_str());
      return 1;
    }
    auto stmt = db->prepare(
        "SELECT f.path FROM import_refs ir JOIN files f ON f.file_id = ir.resolved_file_id "
        "GROUP BY ir.resolved_file_id ORDER BY COUNT(*) DESC, f.path LIMIT 1");
    while (stmt && *stmt->step()) paths.push_back(stmt->column_text(0));
    auto count = db->query_int64("SELECT COUNT(*) FROM files");
    files = count ? *count : 0;
  }
  if (paths.empty()) {
    std::fprintf(stderr, "no imported file in the index\n");
    return 1;
  }
  std::printf("index: %lld files; changed path %s; %d runs (medians)\n", files, paths[0].c_str(), runs);

  for (std::uint64_t limit : {std::uint64_t{500}, std::uint64_t{50}}) {
    change_planning::ContextLensSqlInput lens_input;
    lens_input.changed_paths = paths;
    lens_input.limit = limit;
    change_planning::ConnectedSurfaceCoverageSqlInput coverage_input;
    coverage_input.changed_paths = paths;
    coverage_input.limit = limit;
    const std::uint64_t max_results = std::min<std::uint64_t>(limit, 80);

    std::vector<double> lens_ms, impact_ms, readiness_ms, coverage_ms;
    std::size_t rows = 0;
    for (int i = 0; i <= runs; ++i) {  // the first round warms the caches and is not counted
      std::vector<double> l, im, rd, cv;
      bool ok = timed(l, "context_lens", [&] {
        auto r = change_planning::context_lens::context_lens_sql(art, lens_input);
        if (r.ok()) rows = r->candidates.size();
        return r;
      });
      ok = ok && timed(im, "impact", [&] { return query::impact_sql(art, paths, {}, 3, 50, 1000, max_results); });
      ok = ok && timed(rd, "edit_readiness",
                       [&] { return fact_graph::edit_readiness::edit_readiness_sql(art, paths, std::nullopt); });
      ok = ok && timed(cv, "connected_surface_coverage",
                       [&] { return change_planning::connected_surface_coverage_sql(art, coverage_input); });
      if (!ok) return 1;
      if (i == 0) continue;
      lens_ms.push_back(l[0]);
      impact_ms.push_back(im[0]);
      readiness_ms.push_back(rd[0]);
      coverage_ms.push_back(cv[0]);
    }
    const double lens = upper_median(lens_ms), impact = upper_median(impact_ms), readiness = upper_median(readiness_ms),
                 coverage = upper_median(coverage_ms);
    const double sum = impact + readiness + coverage;
    std::printf(
        "limit %-4llu: context_lens %.1f ms (%zu rows) | impact %.1f + edit_readiness %.1f + "
        "connected_surface_coverage %.1f = %.1f ms | ratio %.2f (target <= 1.2)\n",
        static_cast<unsigned long long>(limit), lens, rows, impact, readiness, coverage, sum,
        sum > 0 ? lens / sum : 0.0);
  }
  return 0;
}
