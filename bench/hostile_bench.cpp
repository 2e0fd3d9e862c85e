// Bounded parse work on hostile inputs: each file of a directory (default:
// the shared hostile fixtures) parsed through the parse driver at 1x, 2x and
// 4x its size (the content repeated), with the tree-sitter work budget of a
// parse of that size (progress checks) printed beside it. Files named
// regex_* are parsed with the PCRE2 JIT switched off (the fallback
// interpreter's worst case). Then files made mostly of ERROR nodes,
// generated here at 16 KB, 32 KB and 64 KB: binary-like text, a truncated
// C++ file, unbalanced braces (10,000 at 1x) in C, JavaScript and Python.
// Usage: bench_hostile [DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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

  // ERROR-heavy texts: each doubles its size twice.
  auto binary_like = [](std::size_t size) {
    std::string s;
    std::uint32_t x = 12345;
    while (s.size() < size) {
      x = x * 1103515245u + 12345u;
      char c = static_cast<char>(1 + (x >> 16) % 255);  // no NUL: not skipped as generated
      s += c == '\n' && s.size() % 7 ? 'x' : c;
      if (s.size() % 97 == 0) s += '\n';
    }
    return s;
  };
  auto truncated = [](std::size_t size) {
    std::string unit = "namespace n {\nclass C : public B {\n public:\n  int run(int a) { return helper(a, [&] { "
                       "QUOR_TRY(auto x, f(a)); return g(x); }); }\n";
    std::string s;
    while (s.size() < size) s += unit;
    return s.substr(0, size / 3 * 2);  // cut mid-token, every scope left open
  };
  // One brace a line (one long line would be skipped as minified).
  auto braces = [](std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += "{\n";
    return s;
  };
  struct Generated {
    const char* name;
    const char* file;
    std::function<std::string(std::size_t)> make;
    std::size_t size;
  };
  const Generated generated[] = {
      {"binary_like_text", "bin.c", binary_like, 16 * 1024},
      {"truncated_cpp", "cut.cpp", truncated, 16 * 1024},
      {"unbalanced_braces_c", "b.c", braces, 10'000},
      {"unbalanced_braces_js", "b.js", braces, 10'000},
      {"unbalanced_braces_py", "b.py", braces, 10'000},
  };
  for (const auto& g : generated) {
    double ms[3];
    std::size_t size4 = 0;
    for (int i = 0, times = 1; i < 3; ++i, times *= 2) {
      std::string content = g.make(g.size * times);
      ms[i] = best_ms(g.file, *graph::detect_language(g.file), content);
      size4 = content.size();
    }
    double budget = static_cast<double>(graph::parse_progress_budget(size4));
    std::printf("%-28s %-10s %10.1f %10.1f %10.1f %12.0f  (generated)\n", g.name,
                std::string(*graph::detect_language(g.file)).c_str(), ms[0], ms[1], ms[2], budget);
  }
  return 0;
}
