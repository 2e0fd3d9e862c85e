// Symbol lookup speed on a real tree: the whole-process time of
// `query-symbols-sql` and `define-sql` for a set of names beside `readtags`
// on a `ctags -R` tags file and `global -x` on a `gtags` database (label
// new-ctags) of the same tree, and the per-lookup time inside one query
// runtime (as the daemon holds it), all in the same run.
//
// Usage: bench_query [--corpus DIR] [--artifact-root DIR] [--names N] [--rounds N]
// The corpus defaults to the Python standard library. The index is the one
// in --artifact-root when given, else `index-sql` builds one in a temporary
// directory.
// Names are every k-th distinct tag name; each also gives a name that is
// no tag, for the misses. Figures are medians of wall time, CPU time and
// page faults per process; `--help` runs 40 times per round.
// QUOR_BENCH_REFERENCE names an earlier build, timed in the same rounds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// One child process measured three ways: wall time, CPU time (user and
// system) and minor page faults, the last two from its own resource usage
// and so less disturbed by other load on the machine.
struct Costs {
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;
  std::vector<double> faults;
};

int measure(Costs& costs, const std::vector<std::string>& args) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = bench::spawn_process(args);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return -1;
  costs.wall_ms.push_back(seconds_since(t0) * 1000.0);
  costs.cpu_ms.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
  costs.faults.push_back(static_cast<double>(usage.ru_minflt));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "median 4.10 ms wall, 1.20 ms CPU, 190 page faults"
std::string shown(const Costs& c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "median %.2f ms wall, %.2f ms CPU, %.0f page faults", median(c.wall_ms),
                median(c.cpu_ms), median(c.faults));
  return buf;
}

// "2.10x wall, 1.90x CPU" of `a` against `b`.
std::string ratio(const Costs& a, const Costs& b) {
  auto r = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2fx wall, %.2fx CPU", r(median(a.wall_ms), median(b.wall_ms)),
                r(median(a.cpu_ms), median(b.cpu_ms)));
  return buf;
}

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
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--corpus") corpus = argv[i + 1];
    if (flag == "--artifact-root") artifact_root = fs::path(argv[i + 1]);
    if (flag == "--names") name_count = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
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

  // A log or shared-memory file beside the database (left by a daemon or by
  // this benchmark's last part in an earlier run) sends every one-shot
  // lookup through the shared open: say so beside the figures.
  bool side_files = false;
  for (const char* suffix : {"-wal", "-shm"}) {
    side_files = side_files || fs::exists(fs::path((*artifact_root / "code-index.sqlite").string() + suffix));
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

  // Names that are no tag: a define-sql miss runs the qualified-name stage
  // after the exact one, a readtags miss ends its binary search.
  std::vector<std::string> missing;
  for (const auto& n : names) {
    std::string m = n + "Qzx";
    while (distinct.count(m) != 0) m += "q";
    missing.push_back(m);
  }

  // Whole processes, alternating so that all see the same cache state.
  Costs query_costs, define_costs, readtags_costs, global_costs, ref_query_costs, ref_define_costs;
  Costs define_miss_costs, readtags_miss_costs, ref_define_miss_costs;
  const char* reference = std::getenv("QUOR_BENCH_REFERENCE");
  int failures = 0;
  const std::vector<std::string> index_args{"--repo", corpus.string(), "--artifact-root", artifact_root->string()};
  auto lookup = [&](const std::string& program, const char* subcommand, const std::string& name) {
    std::vector<std::string> args{program, subcommand};
    args.insert(args.end(), index_args.begin(), index_args.end());
    args.insert(args.end(), {"--query", name});
    return args;
  };
  // The order of the programs turns by one each round, so that none always
  // runs first after another program's process (cold caches) or second
  // after its own (warm ones).
  auto in_turn = [](std::vector<std::function<void()>> steps, int round) {
    if (!steps.empty()) std::rotate(steps.begin(), steps.begin() + round % steps.size(), steps.end());
    for (auto& step : steps) step();
  };
  for (int round = 0; round < rounds; ++round) {
    for (const auto& name : names) {
      std::vector<std::function<void()>> steps{
          [&] { failures += measure(query_costs, lookup(binary, "query-symbols-sql", name)) != 0; },
          [&] { failures += measure(define_costs, lookup(binary, "define-sql", name)) != 0; },
          [&] { measure(readtags_costs, {"readtags", "-t", tags_file.string(), name}); }};
      if (reference != nullptr) {
        steps.push_back([&] { measure(ref_query_costs, lookup(reference, "query-symbols-sql", name)); });
        steps.push_back([&] { measure(ref_define_costs, lookup(reference, "define-sql", name)); });
      }
      if (gtags_ok) steps.push_back([&] { measure(global_costs, {"global", "-x", name}); });
      in_turn(std::move(steps), round);
    }
    for (const auto& name : missing) {
      std::vector<std::function<void()>> steps{
          [&] { failures += measure(define_miss_costs, lookup(binary, "define-sql", name)) != 0; },
          [&] { measure(readtags_miss_costs, {"readtags", "-t", tags_file.string(), name}); }};
      if (reference != nullptr) {
        steps.push_back([&] { measure(ref_define_miss_costs, lookup(reference, "define-sql", name)); });
      }
      in_turn(std::move(steps), round);
    }
  }

  // The whole grammar's help beside a process that does nothing.
  Costs help_costs, ref_help_costs, true_costs;
  for (int round = 0; round < 40 * rounds; ++round) {
    measure(help_costs, {binary, "--help"});
    if (reference != nullptr) measure(ref_help_costs, {reference, "--help"});
    measure(true_costs, {"/bin/true"});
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

  std::printf("corpus: %s (%zu tags, ctags -R %.2f s, gtags %.2f s%s)\n", corpus.c_str(), tags.size(), ctags_s,
              gtags_s, gtags_ok ? "" : ", failed");
  std::printf("index: %s%s\n", index_source.c_str(),
              side_files ? " (with -wal/-shm beside it: lookups read it through the shared open)" : "");
  std::printf("names: %zu (%zu answered by the exact stage, %zu hits), %d rounds\n", names.size(), exact, hits,
              rounds);
  std::printf("query-symbols-sql per process: %s (%d failures of both commands)\n", shown(query_costs).c_str(),
              failures);
  std::printf("define-sql per process:        %s\n", shown(define_costs).c_str());
  std::printf("define-sql miss per process:   %s\n", shown(define_miss_costs).c_str());
  if (reference != nullptr) {
    std::printf("reference %s:\n  query-symbols-sql %s\n  define-sql        %s\n  define-sql miss   %s\n", reference,
                shown(ref_query_costs).c_str(), shown(ref_define_costs).c_str(),
                shown(ref_define_miss_costs).c_str());
  }
  std::printf("readtags per process:          %s\n", shown(readtags_costs).c_str());
  std::printf("readtags miss per process:     %s\n", shown(readtags_miss_costs).c_str());
  std::printf("global -x per process:         %s\n", shown(global_costs).c_str());
  std::printf("query-symbols-sql: %s readtags (target: at most 2x); %s global -x (target: at most 1.5x)\n",
              ratio(query_costs, readtags_costs).c_str(), ratio(query_costs, global_costs).c_str());
  std::printf("define-sql:        %s readtags (target: at most 2x); %s global -x (target: at most 1.5x)\n",
              ratio(define_costs, readtags_costs).c_str(), ratio(define_costs, global_costs).c_str());
  std::printf("define-sql miss:   %s readtags miss (target: at most 2x)\n",
              ratio(define_miss_costs, readtags_miss_costs).c_str());
  std::printf("--help per process: %s\n/bin/true per process: %s\n--help: %s /bin/true (target: at most 2x)\n",
              shown(help_costs).c_str(), shown(true_costs).c_str(), ratio(help_costs, true_costs).c_str());
  if (reference != nullptr) std::printf("reference --help per process: %s\n", shown(ref_help_costs).c_str());
  std::printf("inside one runtime: median %.3f ms per exact lookup (target: under 1 ms), %.3f ms per other query\n",
              median(exact_ms), median(other_ms));
  if (std::getenv("QUOR_BENCH_KEEP") == nullptr) fs::remove_all(work);
  else std::printf("kept: %s\n", work.c_str());
  return failures == 0 ? 0 : 1;
}
