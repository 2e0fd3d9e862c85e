// The `index` command with its JSON cache (`index TREE --cache-path C
// --write-cache`, printed as the command prints it) on real trees: cold (no
// cache: everything parsed) and warm (every file a cache hit, nothing
// parsed), on one core (taskset -c 0) and on every core, beside `ctags -R`
// over the same tree in the same run. Each run is a child process, so each
// peak resident size is its own. The parse share is the scan plus the
// parallel parse alone (in a child, same candidates) over the cold run.
// Usage: bench_json_index DIR [DIR ...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/parse_driver.h"
#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "json_index/summary_file.h"

namespace {

namespace fs = std::filesystem;

struct Figures {
  double wall_s = 0;
  long peak_rss_kb = 0;
  std::uint64_t files = 0;
  bool ok = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `args` in `dir` with standard output to /dev/null.
Figures run_tool(const std::vector<std::string>& args, const fs::path& dir) {
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Figures f;
  f.wall_s = seconds_since(start);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  f.peak_rss_kb = usage.ru_maxrss;
  return f;
}

// The scan and the parallel parse alone, in a child; files parsed.
Figures parse_alone(const fs::path& repo) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::vector<std::string> warnings;
    auto scan = graph::collect_file_candidates(repo, 20000000, warnings);
    std::vector<char> parsed(scan.candidates.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, scan.candidates.size(), 1), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const auto& c = scan.candidates[i];
        auto fp = graph::file_fingerprint(c.path);
        auto content = graph::read_file_bytes(c.path);
        if (!fp || !content) continue;
        parsed[i] = graph::parse_file_candidate_from_content(repo, c, *fp, *content, false, std::nullopt) ? 1 : 0;
      }
    });
    std::uint64_t n = 0;
    for (char p : parsed) n += static_cast<std::uint64_t>(p);
    _exit(write(fds[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? 0 : 1);
  }
  close(fds[1]);
  Figures f;
  ssize_t got = read(fds[0], &f.files, sizeof f.files);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  f.wall_s = seconds_since(start);
  f.peak_rss_kb = usage.ru_maxrss;
  f.ok = got == static_cast<ssize_t>(sizeof f.files) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

double file_mb(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0.0 : static_cast<double>(n) / 1e6;
}

std::uint64_t summary_file_count(const fs::path& cache) {
  auto s = json_index::read_index_cache_summary_with_digest(json_index::summary_path_for_cache(cache));
  return s.ok() ? s->summary.file_count : 0;
}

void remove_cache(const fs::path& cache) {
  for (const auto& p : {cache, json_index::summary_path_for_cache(cache), json_index::file_manifest_path_for_cache(cache)}) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

void row(const std::string& tree, const char* what, const Figures& f, std::uint64_t files, double cache_mb) {
  if (!f.ok) {
    std::printf("%-28s %-34s failed\n", tree.c_str(), what);
    return;
  }
  std::printf("%-28s %-34s %7llu %8.2f %9.0f %8.1f", tree.c_str(), what, static_cast<unsigned long long>(files),
              f.wall_s, static_cast<double>(files) / f.wall_s, static_cast<double>(f.peak_rss_kb) / 1024.0);
  if (cache_mb >= 0) std::printf(" %9.1f", cache_mb);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_json_index DIR [DIR ...]\n");
    return 2;
  }
  const std::string binary = QUOR_BINARY;
  const fs::path scratch = fs::temp_directory_path() / ("quor-json-index-bench-" + std::to_string(getpid()));
  std::printf("%-28s %-34s %7s %8s %9s %8s %9s\n", "tree", "run", "files", "wall s", "files/s", "peak MB", "out MB");
  for (int i = 1; i < argc; ++i) {
    const fs::path repo = fs::canonical(argv[i]);
    const std::string tree = argv[i];
    const fs::path work = scratch / std::to_string(i);
    fs::create_directories(work);
    const fs::path cache = work / "index-cache.json";
    const std::vector<std::string> index = {binary, "index", repo.string(), "--cache-path", cache.string(),
                                            "--write-cache"};
    std::vector<std::string> one_core = {"taskset", "-c", "0"};
    one_core.insert(one_core.end(), index.begin(), index.end());

    remove_cache(cache);
    Figures cold = run_tool(index, work);
    const std::uint64_t files = summary_file_count(cache);
    row(tree, "index cold, all cores", cold, files, file_mb(cache));
    Figures warm = run_tool(index, work);
    row(tree, "index warm (all hits), all cores", warm, files, file_mb(cache));
    remove_cache(cache);
    Figures cold1 = run_tool(one_core, work);
    row(tree, "index cold, 1 core", cold1, files, file_mb(cache));
    Figures warm1 = run_tool(one_core, work);
    row(tree, "index warm (all hits), 1 core", warm1, files, file_mb(cache));
    remove_cache(cache);
    std::vector<std::string> summary_only = index;
    summary_only.push_back("--summary-only");
    Figures lean = run_tool(summary_only, work);
    row(tree, "index cold --summary-only, all", lean, files, file_mb(cache));
    Figures parse = parse_alone(repo);
    row(tree, "scan + parse alone, all cores", parse, parse.files, -1);
    const fs::path tags = work / "tags";
    Figures ctags = run_tool({"ctags", "-R", "-f", tags.string(), "."}, repo);
    row(tree, "ctags -R (same tree)", ctags, files, file_mb(tags));
    remove_cache(cache);
    if (cold.ok && ctags.ok && warm.ok && parse.ok) {
      std::printf("%-28s cold/ctags = %.2fx (target <= 1.5x), warm/cold = %.2f (target < 1), "
                  "parse share of cold = %.0f%%, summary-only cold/ctags = %.2fx\n",
                  "", cold.wall_s / ctags.wall_s, warm.wall_s / cold.wall_s, 100.0 * parse.wall_s / cold.wall_s,
                  lean.ok ? lean.wall_s / ctags.wall_s : 0.0);
    }
  }
  fs::remove_all(scratch);
  std::printf("(one run each; the index runs print their report to /dev/null; out MB: the cache file or the tags "
              "file)\n");
  return 0;
}
