// One-file patch against a full build on a real tree, with GNU Global's
// one-file update of the same file measured in the same run. The tree is
// copied to a scratch directory first (the patch edits a file). Prints the
// median of each patch timing, the whole-index steps timed on their own,
// and the ratios. Usage: bench_patch [--corpus DIR] [--file REL] [--runs N]
// (defaults: the Python standard library, json/decoder.py, 7 runs).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "index_build/source_epoch.h"
#include "sql_index/artifacts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a shell command in `dir` with the environment given; -1 when it fails.
double timed_command(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  return rc == 0 ? ms_since(start) : -1;
}

void append_line(const fs::path& file, int i) {
  std::ofstream out(file, std::ios::app);
  out << "# bench edit " << i << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = "/usr/lib/python3.11";
  std::string file = "json/decoder.py";
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--corpus") corpus = argv[i + 1];
    if (flag == "--file") file = argv[i + 1];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path scratch = fs::temp_directory_path() / ("quor-patch-bench-" + std::to_string(getpid()));
  const fs::path repo = scratch / "repo";
  const fs::path artifacts = scratch / "out";
  fs::create_directories(scratch);
  fs::copy(corpus, repo, fs::copy_options::recursive);

  index_build::SqlIndexOptions options;
  options.defer_edge_ranks = false;
  options.defer_symbol_terms = false;
  std::vector<double> full;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(artifacts);
    const auto start = Clock::now();
    auto summary = index_build::index_sql_with_options(repo, artifacts, 50000, options);
    if (!summary.ok()) {
      std::fprintf(stderr, "index-sql failed: %s\n", summary.error().message.c_str());
      return 1;
    }
    full.push_back(ms_since(start));
    if (i == 0) {
      std::printf("corpus %s: %llu files, %llu nodes, %llu edges\n", corpus.c_str(),
                  static_cast<unsigned long long>(summary->counts.files),
                  static_cast<unsigned long long>(summary->counts.nodes),
                  static_cast<unsigned long long>(summary->counts.edges));
    }
  }
  const double full_ms = median(full);

  std::map<std::string, std::vector<double>> timings;
  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    append_line(repo / file, i);
    const auto start = Clock::now();
    auto report = index_build::patch_file_sql(repo, artifacts, file, 50000);
    wall.push_back(ms_since(start));
    if (!report.ok() || report->patch_status != "ready") {
      std::fprintf(stderr, "patch failed: %s\n", report.ok() ? "not ready" : report.error().message.c_str());
      return 1;
    }
    for (const auto& [key, ms] : report->timings_ms) timings[key].push_back(static_cast<double>(ms));
  }
  const double patch_ms = median(wall);

  // The whole-index steps, each on its own on a warm connection.
  auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_write).value();
  std::map<std::string, std::vector<double>> whole;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    (void)index_build::source_epoch_hash_from_db(db);
    whole["sourceEpochHashFromDb"].push_back(ms_since(t));
    t = Clock::now();
    (void)index_build::table_counts(db);
    whole["tableCounts"].push_back(ms_since(t));
    t = Clock::now();
    (void)sql_index::artifacts::edge_counts_by_kind(db);
    whole["edgeCountsByKind"].push_back(ms_since(t));
    t = Clock::now();
    (void)sql_index::artifacts::full_sqlite_hash(db, artifacts);
    whole["sqliteHash"].push_back(ms_since(t));
  }

  // GNU Global with its universal-ctags parser, same tree, same file.
  const std::string in_repo = "cd '" + repo.string() + "' && GTAGSLABEL=new-ctags ";
  const double gtags_full = timed_command(in_repo + "gtags >/dev/null 2>&1");
  std::vector<double> gtags_single;
  if (gtags_full >= 0) {
    for (int i = 0; i < runs; ++i) {
      append_line(repo / file, 1000 + i);
      gtags_single.push_back(timed_command(in_repo + "gtags --single-update '" + file + "' >/dev/null 2>&1"));
    }
  }

  std::printf("full index-sql (eager ranks and terms), median of 3: %.0f ms\n", full_ms);
  std::printf("patch-file-sql %s, median of %d: %.1f ms (%.2f%% of the full build)\n", file.c_str(), runs, patch_ms,
              100.0 * patch_ms / full_ms);
  std::printf("patch timings (median ms):\n");
  for (const auto& [key, values] : timings) std::printf("  %-26s %6.0f\n", key.c_str(), median(values));
  const double per_file = median(timings["deleteProjectionMs"]) + median(timings["normalizeAndParseMs"]) +
                          median(timings["projectOneMs"]) + median(timings["restoreIncomingMs"]) +
                          median(timings["refreshRankPartitionsMs"]);
  std::printf("per-file steps (delete, parse, projection, restore, ranks): %.0f ms (%.2f%% of the full build)\n",
              per_file, 100.0 * per_file / full_ms);
  const double less_hash = patch_ms - median(timings["sqliteHashMs"]);
  std::printf("patch less the database hash: %.1f ms (%.2f%% of the full build)\n", less_hash,
              100.0 * less_hash / full_ms);
  std::printf("whole-index steps on their own (median ms):\n");
  for (const auto& [key, values] : whole) std::printf("  %-26s %8.2f\n", key.c_str(), median(values));
  if (gtags_full >= 0) {
    const double single = median(gtags_single);
    std::printf("gtags full build: %.0f ms; gtags --single-update: %.1f ms\n", gtags_full, single);
    std::printf("ratio patch / gtags single update: %.1f; full index-sql / gtags full: %.2f\n", patch_ms / single,
                full_ms / gtags_full);
  } else {
    std::printf("gtags not available (install the Debian package global and universal-ctags)\n");
  }
  fs::remove_all(scratch);
  return 0;
}
