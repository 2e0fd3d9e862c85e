// The index build on real trees in facts-only mode (scan, parse phase,
// source epoch, summary; no graph written), once on one thread and once on
// every core. Each build runs in a child process, so its peak resident
// memory is its own. Usage: bench_index DIR [DIR ...]; the figures to set
// beside it are the parse floor of bench_parse on the same trees.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "index_build/pipeline.h"

namespace {

// Each tree and thread setting is built this many times and the fastest run is reported, which
// damps noise from other load.
constexpr int kRuns = 3;

// Crosses the pipe from child to parent as raw bytes, so it must stay trivially copyable: a string
// or pointer member would mean nothing in the parent. `ok` starts false, so a default-made value
// reads as a failed build.
struct Figures {
  double wall_s = 0;
  double parse_s = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t candidates = 0;
  long peak_rss_kb = 0;
  bool ok = false;
};

// One build in a child process; `threads` 1 runs the parse sequentially.
Figures run_build(const std::filesystem::path& repo, const std::filesystem::path& artifacts, int threads) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The environment is changed after the fork, so the setting ends with this child and does not
    // carry over to the next build.
    if (threads == 1) {
      setenv("QUOR_SQL_PARSE_THREADS", "1", 1);
    } else {
      unsetenv("QUOR_SQL_PARSE_THREADS");
    }
    unsetenv("QUOR_SQL_PARALLEL_PARSE");
    index_build::SqlIndexOptions options;
    options.mode = index_build::SqlIndexMode::facts_only;
    // The clock starts inside the child, which leaves the cost of the fork out of the wall time.
    auto start = std::chrono::steady_clock::now();
    auto summary = index_build::index_sql_with_options(repo, artifacts, 1000000, options);
    Figures f;
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (summary.ok()) {
      f.ok = true;
      f.parse_s = static_cast<double>(summary->timings_ms.at("parseMs")) / 1000.0;
      f.files = summary->work_counters.at("parseSucceededFiles") + summary->work_counters.at("parseFailedFiles");
      f.bytes = summary->work_counters.at("inputBytesRead");
      f.candidates = summary->work_counters.at("candidateFiles");
    } else {
      std::fprintf(stderr, "%s\n", summary.error().message.c_str());
    }
    ssize_t n = write(fds[1], &f, sizeof f);
    // `_exit` skips the flush of stdio buffers copied by the fork; with `exit`, table rows still
    // buffered in the parent could be printed twice when stdout is a file or pipe.
    _exit(n == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }
  // The parent must drop its own write end before reading; otherwise a child that dies without
  // writing would leave `read` blocked instead of returning 0.
  close(fds[1]);
  Figures f;
  ssize_t n = read(fds[0], &f, sizeof f);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // `wait4` gives the usage of this one child, where RUSAGE_CHILDREN would give the largest over
  // all children so far. It comes before the short-read return, so a failed child is reaped too.
  wait4(child, &status, 0, &usage);
  if (n != static_cast<ssize_t>(sizeof f)) return {};
  f.peak_rss_kb = usage.ru_maxrss;
  return f;
}

// Keeps the whole record of the run with the least wall time, so parse time and peak memory belong
// to that run and are not separate minima. If all runs fail, `ok` stays false and `wall_s` is the
// huge start value, so check `ok` first.
Figures best_of(const std::filesystem::path& repo, const std::filesystem::path& artifacts, int threads) {
  Figures best;
  best.wall_s = std::numeric_limits<double>::max();
  for (int i = 0; i < kRuns; ++i) {
    Figures f = run_build(repo, artifacts, threads);
    if (f.ok && f.wall_s < best.wall_s) best = f;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_index DIR [DIR ...]\n");
    return 2;
  }
  const int cores = tbb::info::default_concurrency();
  auto scratch = std::filesystem::temp_directory_path() / ("quor-index-bench-" + std::to_string(getpid()));
  std::printf("%-36s %7s %7s %3s %8s %8s %8s %8s %8s %9s\n", "tree", "files", "MB", "thr", "wall s", "files/s",
              "MB/s", "parse s", "parse MB/s", "peak MB");
  double total_parse1 = 0, total_parsen = 0;
  std::uint64_t total_files = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path repo(argv[i]);
    auto artifacts = scratch / std::to_string(i);
    for (int threads : {1, cores}) {
      Figures f = best_of(repo, artifacts, threads);
      if (!f.ok) {
        std::printf("%-36s build failed\n", argv[i]);
        continue;
      }
      double mb = static_cast<double>(f.bytes) / 1e6;
      std::printf("%-36s %7llu %7.1f %3d %8.2f %8.0f %8.2f %8.2f %10.2f %9.1f\n", argv[i],
                  static_cast<unsigned long long>(f.files), mb, threads, f.wall_s,
                  static_cast<double>(f.files) / f.wall_s, mb / f.wall_s, f.parse_s, mb / f.parse_s,
                  static_cast<double>(f.peak_rss_kb) / 1024.0);
      // Files are added in the one-thread pass only, or each tree would count twice.
      if (threads == 1) {
        total_parse1 += f.parse_s;
        total_files += f.files;
      } else {
        total_parsen += f.parse_s;
      }
    }
  }
  std::filesystem::remove_all(scratch);
  // For example, 40 s on one thread against 8 s on 16 cores prints 5.00 and 0.31 per core.
  double speedup = total_parsen > 0 ? total_parse1 / total_parsen : 0;
  std::printf("all trees: %llu files; parse phase x%d/x1 = %.2f, %.2f per core (cores: %d)\n",
              static_cast<unsigned long long>(total_files), cores, speedup, speedup / cores, cores);
  std::printf("(facts-only builds, best of %d each, each in its own process; parse: the parse phase of the "
              "build, reading and projection included)\n",
              kRuns);
  return 0;
}
