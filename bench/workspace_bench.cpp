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

std::vector<std::string> names_from(const fs::path& shard, std::size_t count) {
  return bench::names_from(shard, count, 4);
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = QUOR_BINARY;
  std::optional<fs::path> scratch_arg;
  std::size_t name_count = 20;
  std::vector<fs::path> roots;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scratch" && i + 1 < argc) {
      scratch_arg = argv[++i];
    } else if (a == "--names" && i + 1 < argc) {
      name_count = std::strtoull(argv[++i], nullptr, 10);
    } else {
      roots.emplace_back(a);
    }
  }
  if (roots.empty()) roots = {"/usr/share/go-1.19/src", "/usr/lib/python3.11", "/usr/include"};
  if (roots.size() != 3) {
    std::fprintf(stderr, "bench_workspace: three roots wanted\n");
    return 2;
  }
  fs::path scratch = scratch_arg ? *scratch_arg : fs::temp_directory_path() / ("quor-bench-workspace-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "home");
  const std::string home = (scratch / "home").string();
  std::vector<fs::path> shards;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    fs::path shard_root = scratch / ("shard" + std::to_string(i));
    shards.push_back(shard_root);
    if (bench::run_process({binary, "index-set-add", "--artifact-root", home, "--set", "bench", "--repo-id",
                            "m" + std::to_string(i), "--root", roots[i].string(), "--role", "product", "--tier", "hot",
                            "--projection", "full", "--shard-root", shard_root.string()}) != 0) {
      std::fprintf(stderr, "bench_workspace: index-set-add failed for %s\n", roots[i].c_str());
      return 1;
    }
  }
  auto ingest_start = std::chrono::steady_clock::now();
  if (bench::run_process({binary, "workspace-ingest-sql", "--artifact-root", home, "--set", "bench"}) != 0) {
    std::fprintf(stderr, "bench_workspace: workspace-ingest-sql failed\n");
    return 1;
  }
  std::printf("ingest of %zu members: %.1f s\n", roots.size(), seconds_since(ingest_start));

  std::vector<std::string> names;
  for (std::size_t i = 0; i < shards.size(); ++i) {
    std::size_t share = name_count / shards.size() + (i < name_count % shards.size() ? 1 : 0);
    auto some = names_from(shards[i] / "code-index.sqlite", share);
    names.insert(names.end(), some.begin(), some.end());
  }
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
