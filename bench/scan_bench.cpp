// Repository scan throughput on a large real tree, beside `find` on the
// same tree in the same run. Usage: bench_scan [DIR ...] (default: the
// system C headers and the Python standard library).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `runs` timings of `find DIR -type f`, and the file count it saw.
std::pair<double, long> time_find(const std::string& dir, int runs) {
  double best = 1e9;
  long count = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string cmd = "find '" + dir + "' -type f 2>/dev/null | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {0, 0};
    if (std::fscanf(p, "%ld", &count) != 1) count = 0;
    pclose(p);
    best = std::min(best, seconds_since(start));
  }
  return {best, count};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) dirs.push_back(argv[i]);
  if (dirs.empty()) {
    for (const char* d : {"/usr/include", "/usr/lib/python3.11", "/root/.pyenv/versions/3.11.7/lib/python3.11"})
      if (std::filesystem::is_directory(d)) dirs.push_back(d);
  }
  const int runs = 5;
  std::printf("%-48s %10s %10s %12s %12s %10s\n", "tree", "entries", "cands", "scan files/s", "find files/s",
              "scan/find");
  for (const auto& dir : dirs) {
    double best = 1e9;
    graph::FileCandidateScan scan;
    for (int i = 0; i < runs; ++i) {
      std::vector<std::string> warnings;
      auto start = std::chrono::steady_clock::now();
      scan = graph::collect_file_candidates(dir, 10'000'000, warnings);
      best = std::min(best, seconds_since(start));
    }
    auto [find_s, find_files] = time_find(dir, runs);
    double entries = static_cast<double>(scan.manifest_entries.size());
    double scan_rate = entries / best;
    double find_rate = static_cast<double>(find_files) / find_s;
    std::printf("%-48s %10zu %10zu %12.0f %12.0f %10.2f\n", dir.c_str(), scan.manifest_entries.size(),
                scan.candidates.size(), scan_rate, find_rate, scan_rate / find_rate);
  }
  std::printf("(best of %d runs each; scan files/s counts manifest entries, which include each file's metadata read)\n",
              runs);
  return 0;
}
