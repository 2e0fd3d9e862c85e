// Federated search speed: `workspace-search-sql` over three members beside
// three single `query-symbols-sql` runs on the same shards, whole-process
// times, for a fixed set of names taken from the shards' symbols.
//
// Usage: bench_workspace [--scratch DIR] [--names N] [ROOT ROOT ROOT]
// The roots default to the Go 1.19 sources, the Python 3.11 standard
// library and /usr/include. Each is registered as a hot product member
// with its shard under the scratch directory (a temporary one by default)
// and ingested once with `workspace-ingest-sql`. Figures are medians.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "shard_names.h"
#include "sql_index/sqlite.h"

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  std::string binary = QUOR_BINARY;
  const std::optional<bench::WorkspaceArgs> args = bench::workspace_args(argc, argv, 20, "bench_workspace");
  if (!args) return 2;
  const std::optional<fs::path>& scratch_arg = args->scratch_arg;
  const std::vector<fs::path>& roots = args->roots;
  fs::path scratch = scratch_arg ? *scratch_arg : fs::temp_directory_path() / ("quor-bench-workspace-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "home");
  const std::string home = (scratch / "home").string();
  const std::optional<std::vector<fs::path>> added = bench::add_members(binary, home, scratch, roots, "bench_workspace");
  if (!added) return 1;
  const std::vector<fs::path>& shards = *added;
  auto ingest_start = std::chrono::steady_clock::now();
  if (bench::run_process({binary, "workspace-ingest-sql", "--artifact-root", home, "--set", "bench"}) != 0) {
    std::fprintf(stderr, "bench_workspace: workspace-ingest-sql failed\n");
    return 1;
  }
  std::printf("ingest of %zu members: %.1f s\n", roots.size(), seconds_since(ingest_start));

  const std::vector<std::string> names = bench::names_across(shards, args->name_count, 4);
  std::printf("names: %zu\n", names.size());

  std::vector<double> workspace_times;
  std::vector<double> single_sums;
  for (const std::string& name : names) {
    auto start = std::chrono::steady_clock::now();
    bench::run_process({binary, "workspace-search-sql", "--artifact-root", home, "--set", "bench", "--query", name,
                        "--limit", "20"});
    workspace_times.push_back(seconds_since(start));
    double sum = 0.0;
    for (std::size_t i = 0; i < shards.size(); ++i) {
      auto one = std::chrono::steady_clock::now();
      bench::run_process({binary, "query-symbols-sql", "--repo", roots[i].string(), "--artifact-root",
                          shards[i].string(), "--query", name, "--limit", "20"});
      sum += seconds_since(one);
    }
    single_sums.push_back(sum);
  }
  double w = median(workspace_times) * 1000.0;
  double s = median(single_sums) * 1000.0;
  std::printf("workspace-search-sql, 3 members: median %.2f ms per search\n", w);
  std::printf("3 x query-symbols-sql, same shards: median %.2f ms per name (sum of the three)\n", s);
  std::printf("ratio %.2fx (target at most 1.5x)\n", s > 0 ? w / s : 0.0);
  if (!scratch_arg) fs::remove_all(scratch);
  return 0;
}
