// Whole-process time of `callers-sql` and `neighbors-sql --depth 3` for the
// best-connected symbols of an index, beside `sqlite3` running the callers
// statement alone as a process (the floor of a one-shot answer), all in
// the same run. Also the same two queries inside one process, and
// `impact-sql --depth 3` for the most-imported files.
//
// Usage: bench_graph_walk ARTIFACT_ROOT [SYMBOLS (10)] [RUNS (7)]
// The binary is the one built beside this benchmark (QUOR_BENCH_BINARY
// overrides it). Each figure is the median over the runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "child_process.h"
#include "query/direct_calls.h"
#include "query/impact.h"
#include "query/neighbors.h"
#include "query/runtime.h"
#include "sql_index/sqlite.h"

namespace {

namespace fs = std::filesystem;

using bench::now_ms;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs a process with its output sent to /dev/null; the wall time in ms,
// or a negative value when it failed.
double timed_process(const std::vector<std::string>& args) {
  double start = now_ms();
  int status = bench::run_process(args);
  double elapsed = now_ms() - start;
  return status == 0 ? elapsed : -1;
}

template <class F>
double median_of(int runs, F f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double t = f();
    if (t < 0) return -1;
    times.push_back(t);
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_graph_walk ARTIFACT_ROOT [SYMBOLS] [RUNS]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int symbols = argc > 2 ? std::atoi(argv[2]) : 10;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  const char* binary_env = std::getenv("QUOR_BENCH_BINARY");
  const std::string binary = binary_env ? binary_env : QUOR_BINARY;
  const std::string db_path = (root / "code-index.sqlite").string();

  auto db = query::open_read_only_index(root);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  // The indexed repository, which the query commands check against the
  // artifacts.
  std::string repo = ".";
  if (auto stored = db->query_optional_text(
          "SELECT repo_root_real_path FROM source_epochs ORDER BY indexed_at_ms DESC LIMIT 1");
      stored && *stored) {
    repo = **stored;
  }
  struct Sample {
    std::string key;
    std::int64_t node_id = 0;
    std::int64_t callers = 0;
  };
  std::vector<Sample> sample;
  {
    auto stmt = db->prepare(
        "SELECT n.stable_key, n.node_id, COUNT(*) AS c FROM edges e INDEXED BY edges_to_kind_from "
        "JOIN nodes n ON n.node_id = e.to_node_id WHERE e.kind = 'calls' GROUP BY e.to_node_id "
        "ORDER BY c DESC, n.stable_key LIMIT ?1");
    if (!stmt || !stmt->bind(1, symbols)) return 1;
    while (*stmt->step()) sample.push_back({stmt->column_text(0), stmt->column_int64(1), stmt->column_int64(2)});
  }
  auto edges = db->query_int64("SELECT COUNT(*) FROM edges");
  std::printf("index %s: %lld edges; %zu symbols with the most callers; median of %d runs (ms)\n",
              root.c_str(), static_cast<long long>(edges.ok() ? *edges : -1), sample.size(), runs);
  std::printf("%-48s %8s %10s %12s %10s %12s %12s\n", "symbol", "callers", "sqlite3", "callers-sql",
              "neighbors", "in-proc call", "in-proc nbr");

  std::vector<double> callers_all, neighbors_all, floor_all;
  for (const auto& s : sample) {
    const std::string floor_sql = query::direct_calls_edge_sql(false, 1);
    // sqlite3 cannot bind: the seed and the row limit are written in.
    std::string inlined = floor_sql;
    inlined.replace(inlined.find("IN (?)"), 6, "IN (" + std::to_string(s.node_id) + ")");
    inlined.replace(inlined.rfind("LIMIT ?"), 7, "LIMIT 501");
    double floor = median_of(runs, [&] { return timed_process({"sqlite3", "-readonly", db_path, inlined}); });
    double callers = median_of(runs, [&] {
      return timed_process({binary, "callers-sql", "--repo", repo, "--artifact-root", root.string(), "--stable-key", s.key});
    });
    double neighbors = median_of(runs, [&] {
      return timed_process({binary, "neighbors-sql", "--repo", repo, "--artifact-root", root.string(), "--stable-key",
                          s.key, "--depth", "3"});
    });
    double in_callers = median_of(runs, [&] {
      double t = now_ms();
      auto r = query::direct_calls_sql(root, "callers", std::nullopt, s.key, false, 500);
      return r.ok() ? now_ms() - t : -1;
    });
    double in_neighbors = median_of(runs, [&] {
      double t = now_ms();
      auto r = query::neighbors_sql_with_options(root, s.key, 3, "both", {}, 50, 1000, 80, 2,
                                                 query::SqlTraversalScope::include_cold);
      return r.ok() ? now_ms() - t : -1;
    });
    std::printf("%-48.48s %8lld %10.1f %12.1f %10.1f %12.2f %12.2f\n", s.key.c_str(),
                static_cast<long long>(s.callers), floor, callers, neighbors, in_callers, in_neighbors);
    floor_all.push_back(floor);
    callers_all.push_back(callers);
    neighbors_all.push_back(neighbors);
  }
  std::printf("median per process: sqlite3 %.1f ms, callers-sql %.1f ms (%.2fx sqlite3, target: at most 1.5x), "
              "neighbors-sql --depth 3 %.1f ms (target: under 50 ms)\n",
              median(floor_all), median(callers_all),
              median(floor_all) > 0 ? median(callers_all) / median(floor_all) : 0.0, median(neighbors_all));

  // Impact of a change to each of the most-imported files.
  std::vector<std::pair<std::string, std::int64_t>> files;
  {
    auto stmt = db->prepare(
        "SELECT f.path, COUNT(*) AS c FROM edges e JOIN nodes n ON n.node_id = e.to_node_id "
        "JOIN files f ON f.file_id = n.file_id WHERE e.kind = 'imports' GROUP BY f.file_id "
        "ORDER BY c DESC, f.path LIMIT ?1");
    if (!stmt || !stmt->bind(1, symbols)) return 1;
    while (*stmt->step()) files.emplace_back(stmt->column_text(0), stmt->column_int64(1));
  }
  std::printf("\n%-60s %8s %10s %14s %12s\n", "most-imported file", "imports", "sqlite3", "impact-sql d3",
              "in-proc");
  std::vector<double> impact_all;
  for (const auto& [path, imports] : files) {
    const std::string floor_sql =
        "SELECT COUNT(*) FROM edges WHERE kind = 'imports' AND to_node_id IN "
        "(SELECT node_id FROM nodes WHERE file_id = (SELECT file_id FROM files WHERE path = '" +
        path + "'))";
    double floor = median_of(runs, [&] { return timed_process({"sqlite3", "-readonly", db_path, floor_sql}); });
    double impact = median_of(runs, [&] {
      return timed_process({binary, "impact-sql", "--repo", repo, "--artifact-root", root.string(), "--changed-path",
                            path, "--depth", "3"});
    });
    double in_impact = median_of(runs, [&] {
      double t = now_ms();
      // impact-sql's own defaults: fanout 50, max paths 1000, max results 500.
      auto r = query::impact_sql(root, {path}, {}, 3, 50, 1000, 500);
      return r.ok() ? now_ms() - t : -1;
    });
    std::printf("%-60.60s %8lld %10.1f %14.1f %12.1f\n", path.c_str(), static_cast<long long>(imports), floor, impact,
                in_impact);
    impact_all.push_back(impact);
  }
  std::printf("median per process: impact-sql --depth 3 %.1f ms (target: under 100 ms)\n", median(impact_all));
  return 0;
}
