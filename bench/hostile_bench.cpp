// Bounded parse work on hostile inputs: each file of a directory (default:
// the shared hostile fixtures) parsed through the parse driver at 1x, 2x and
// 4x its size (the content repeated), with the tree-sitter work budget of a
// parse of that size (progress checks) printed beside it. Files named regex_* are parsed with the
// PCRE2 JIT switched off (the fallback interpreter's worst case).
// Usage: bench_hostile [DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "graph/language.h"
#include "graph/parse_driver.h"
#include "graph/parser_tree_sitter.h"
#include "graph/regex_fallback.h"
#include "graph/utilities.h"

namespace {

double best_ms(const std::filesystem::path& path, std::string_view language, const std::string& content) {
  graph::FileCandidate candidate;
  candidate.path = path;
  candidate.language = language;
  graph::FileFingerprint fingerprint;
  fingerprint.size_bytes = content.size();
  double best = std::numeric_limits<double>::max();
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto outcome = graph::parse_file_candidate_from_content(path.parent_path(), candidate, fingerprint, content,
                                                            false, std::nullopt);
    (void)outcome;
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : QUOR_HOSTILE_DIR;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::printf("%-28s %-10s %10s %10s %10s %12s\n", "file", "language", "1x ms", "2x ms", "4x ms", "budget@4x chk");
  for (const auto& path : files) {
    auto language = graph::detect_language(path);
    auto bytes = graph::read_file_bytes(path);
    if (!language || !bytes) continue;
    const std::string& once = *bytes;
    bool regex = path.filename().string().rfind("regex_", 0) == 0;
    graph::set_regex_jit_enabled(!regex);
    double ms[3];
    std::size_t size4 = 0;
    for (int i = 0, times = 1; i < 3; ++i, times *= 2) {
      std::string content;
      for (int k = 0; k < times; ++k) content += once;
      ms[i] = best_ms(path, *language, content);
      size4 = content.size();
    }
    double budget = static_cast<double>(graph::parse_progress_budget(size4));
    std::printf("%-28s %-10s %10.1f %10.1f %10.1f %12.0f%s\n", path.filename().c_str(), std::string(*language).c_str(), ms[0],
                ms[1], ms[2], budget, regex ? "  (PCRE2 JIT off)" : "");
  }
  graph::set_regex_jit_enabled(true);
  return 0;
}
