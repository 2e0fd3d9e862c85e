// Symbol lookup speed on a real tree: the whole-process time of
// `query-symbols-sql` and `define-sql` for a set of names beside `readtags`
// on a `ctags -R` tags file and `global -x` on a `gtags` database (label
// new-ctags) of the same tree, and the per-lookup time inside one query
// runtime (as the daemon holds it), all in the same run.
//
// Usage: bench_query [--corpus DIR] [--artifact-root DIR] [--names N]
// The corpus defaults to the Python standard library. The index is the one
// in --artifact-root when given, else `index-sql` builds one in a temporary
// directory.
// Names are every k-th distinct tag name. Figures are medians.
// QUOR_BENCH_REFERENCE names an earlier build, timed in the same rounds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "query/runtime.h"
#include "query/symbol_search.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

using bench::run_process;

struct Tag {
  std::string name;
  std::string path;  // relative to the corpus
  std::int64_t line = 1;
  std::string kind;
};

std::vector<Tag> read_tags(const fs::path& tags, const fs::path& corpus) {
  std::vector<Tag> out;
  std::ifstream in(tags);
  std::string line;
  std::string prefix = corpus.string() + "/";
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '!') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    if (fields.size() < 4) continue;
    Tag tag;
    tag.name = fields[0];
    tag.path = fields[1].rfind(prefix, 0) == 0 ? fields[1].substr(prefix.size()) : fields[1];
    for (std::size_t i = 3; i < fields.size(); ++i) {
      if (fields[i].rfind("line:", 0) == 0) tag.line = std::atoll(fields[i].c_str() + 5);
      if (fields[i].size() == 1 || fields[i].rfind("kind:", 0) == 0) tag.kind = fields[i];
    }
    out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = "/usr/lib/python3.11";
  std::optional<fs::path> artifact_root;
  std::size_t name_count = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--corpus") corpus = argv[i + 1];
    if (flag == "--artifact-root") artifact_root = fs::path(argv[i + 1]);
    if (flag == "--names") name_count = static_cast<std::size_t>(std::atoll(argv[i + 1]));
  }
  corpus = fs::canonical(corpus);
  fs::path work = fs::temp_directory_path() / ("quor-bench-query-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path tags_file = work / "tags";

  auto start = std::chrono::steady_clock::now();
  if (run_process({"ctags", "-R", "--fields=+nK", "-f", tags_file.string(), corpus.string()}) != 0) {
    std::fprintf(stderr, "ctags -R failed\n");
    return 1;
  }
  double ctags_s = seconds_since(start);
  // GNU Global's database of the same tree; `global` finds it through
  // GTAGSROOT and GTAGSDBPATH, set for every child from here on.
  fs::path gtags_dir = work / "gtags";
  fs::create_directories(gtags_dir);
  start = std::chrono::steady_clock::now();
  bool gtags_ok = run_process({"sh", "-c", "cd \"$0\" && GTAGSLABEL=new-ctags exec gtags \"$1\"", corpus.string(),
                               gtags_dir.string()}) == 0;
  double gtags_s = seconds_since(start);
  setenv("GTAGSROOT", corpus.c_str(), 1);
  setenv("GTAGSDBPATH", gtags_dir.c_str(), 1);
  std::vector<Tag> tags = read_tags(tags_file, corpus);

  const std::string binary = QUOR_BINARY;
  std::string index_source = "given";
  if (!artifact_root) {
    artifact_root = work / "index";
    start = std::chrono::steady_clock::now();
    int rc = run_process({binary, "index-sql", "--repo", corpus.string(), "--artifact-root", artifact_root->string()});
    if (rc != 0) {
      std::fprintf(stderr, "index-sql failed on %s\n", corpus.c_str());
      return 1;
    }
    index_source = "index-sql (" + std::to_string(seconds_since(start)) + " s)";
  }

  std::set<std::string> distinct;
  for (const auto& t : tags) {
    if (t.name.size() >= 3) distinct.insert(t.name);
  }
  std::vector<std::string> names;
  std::size_t step = std::max<std::size_t>(1, distinct.size() / std::max<std::size_t>(1, name_count));
  std::size_t i = 0;
  for (const auto& n : distinct) {
    if (i++ % step == 0 && names.size() < name_count) names.push_back(n);
  }

  // Whole processes, alternating so that both see the same cache state.
  std::vector<double> quor_ms;
  std::vector<double> define_ms;
  std::vector<double> readtags_ms;
  std::vector<double> global_ms;
  const char* reference = std::getenv("QUOR_BENCH_REFERENCE");
  std::vector<double> ref_query_ms;
  std::vector<double> ref_define_ms;
  int failures = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& name : names) {
      auto t0 = std::chrono::steady_clock::now();
      if (run_process({binary, "query-symbols-sql", "--repo", corpus.string(), "--artifact-root", artifact_root->string(),
               "--query", name}) != 0) {
        ++failures;
      }
      quor_ms.push_back(seconds_since(t0) * 1000.0);
      t0 = std::chrono::steady_clock::now();
      if (run_process({binary, "define-sql", "--repo", corpus.string(), "--artifact-root", artifact_root->string(),
                       "--query", name}) != 0) {
        ++failures;
      }
      define_ms.push_back(seconds_since(t0) * 1000.0);
      if (reference != nullptr) {
        t0 = std::chrono::steady_clock::now();
        run_process({reference, "query-symbols-sql", "--repo", corpus.string(), "--artifact-root",
                     artifact_root->string(), "--query", name});
        ref_query_ms.push_back(seconds_since(t0) * 1000.0);
        t0 = std::chrono::steady_clock::now();
        run_process({reference, "define-sql", "--repo", corpus.string(), "--artifact-root", artifact_root->string(),
                     "--query", name});
        ref_define_ms.push_back(seconds_since(t0) * 1000.0);
      }
      t0 = std::chrono::steady_clock::now();
      run_process({"readtags", "-t", tags_file.string(), name});
      readtags_ms.push_back(seconds_since(t0) * 1000.0);
      if (gtags_ok) {
        t0 = std::chrono::steady_clock::now();
        run_process({"global", "-x", name});
        global_ms.push_back(seconds_since(t0) * 1000.0);
      }
    }
  }

  // The whole grammar's help beside a process that does nothing.
  std::vector<double> help_ms;
  std::vector<double> ref_help_ms;
  std::vector<double> true_ms;
  for (int round = 0; round < 40; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    run_process({binary, "--help"});
    help_ms.push_back(seconds_since(t0) * 1000.0);
    if (reference != nullptr) {
      t0 = std::chrono::steady_clock::now();
      run_process({reference, "--help"});
      ref_help_ms.push_back(seconds_since(t0) * 1000.0);
    }
    t0 = std::chrono::steady_clock::now();
    run_process({"/bin/true"});
    true_ms.push_back(seconds_since(t0) * 1000.0);
  }

  // Inside one runtime, as the daemon holds it, after one warming call.
  query::SqlQueryRuntime runtime;
  std::vector<double> exact_ms;
  std::vector<double> other_ms;
  std::size_t exact = 0;
  std::size_t hits = 0;
  (void)query::query_symbols_sql_with_runtime(*artifact_root, names.front(), 10, runtime);
  for (int round = 0; round < 20; ++round) {
    for (const auto& name : names) {
      auto t0 = std::chrono::steady_clock::now();
      auto report = query::query_symbols_sql_with_runtime(*artifact_root, name, 10, runtime);
      double ms = seconds_since(t0) * 1000.0;
      bool fast = report.ok() && report->statement_cache.exact_fast_path;
      (fast ? exact_ms : other_ms).push_back(ms);
      if (round == 0 && report.ok()) {
        hits += report->result_count;
        if (fast) ++exact;
      }
    }
  }

  double q = median(quor_ms);
  double d = median(define_ms);
  double r = median(readtags_ms);
  double g = median(global_ms);
  std::printf("corpus: %s (%zu tags, ctags -R %.2f s, gtags %.2f s%s)\n", corpus.c_str(), tags.size(), ctags_s,
              gtags_s, gtags_ok ? "" : ", failed");
  std::printf("index: %s\n", index_source.c_str());
  std::printf("names: %zu (%zu answered by the exact stage, %zu hits)\n", names.size(), exact, hits);
  std::printf("query-symbols-sql per process: median %.2f ms (%d failures of both commands)\n", q, failures);
  std::printf("define-sql per process:        median %.2f ms\n", d);
  if (reference != nullptr) {
    std::printf("reference %s: query-symbols-sql median %.2f ms, define-sql median %.2f ms\n", reference,
                median(ref_query_ms), median(ref_define_ms));
  }
  std::printf("readtags per process:          median %.2f ms\n", r);
  std::printf("global -x per process:         median %.2f ms\n", g);
  std::printf("query-symbols-sql: %.2fx readtags (target: at most 2x), %.2fx global -x (target: at most 1.5x)\n",
              r > 0 ? q / r : 0.0, g > 0 ? q / g : 0.0);
  std::printf("define-sql:        %.2fx readtags (target: at most 2x), %.2fx global -x (target: at most 1.5x)\n",
              r > 0 ? d / r : 0.0, g > 0 ? d / g : 0.0);
  std::printf("--help per process: median %.2f ms, /bin/true %.2f ms: %.2fx (target: at most 2x)\n", median(help_ms),
              median(true_ms), median(true_ms) > 0 ? median(help_ms) / median(true_ms) : 0.0);
  if (reference != nullptr) std::printf("reference --help per process: median %.2f ms\n", median(ref_help_ms));
  std::printf("inside one runtime: median %.3f ms per exact lookup (target: under 1 ms), %.3f ms per other query\n",
              median(exact_ms), median(other_ms));
  if (std::getenv("QUOR_BENCH_KEEP") == nullptr) fs::remove_all(work);
  else std::printf("kept: %s\n", work.c_str());
  return failures == 0 ? 0 : 1;
}
