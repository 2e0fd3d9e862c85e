// The `index` command with its JSON cache (`index TREE --cache-path C
// --write-cache`, printed as the command prints it) on real trees: cold (no
// cache: everything parsed) and warm (every file a cache hit, nothing
// parsed), on one core (taskset -c 0) and on every core, beside `ctags -R`
// over the same tree in the same run. Each run is a child process, so each
// peak resident size is its own. The parse share is the scan plus the
// parallel parse alone (in a child, same candidates) over the cold run.
// Then `query` for 50 names taken from the tags file, one process each
// (median), beside `readtags -t tags NAME` on the same names; the binary's
// own start-up (a query that fails at once) apart; and, in this process,
// the mean time of each read step of a query and its share.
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
#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "json_index/lookup_index.h"
#include "json_index/lookup_terms.h"
#include "json_index/query_file.h"
#include "json_index/shard_lookup.h"
#include "json_index/summary_file.h"

namespace {

namespace fs = std::filesystem;

// Measures commands and in-process read steps for each tree, printing a row per run and then ratio
// lines. main drives it: run_tool forks one child per command and returns its Figures, row prints
// them, and median_process_ms repeats run_tool once per name. The order in main matters, because
// the files on disk decide whether a run is cold or warm: remove_cache comes before a cold run,
// the next run finds the cache just written, and the queries and time_read_steps read what the
// one-core runs left. The tags file written by ctags supplies the names to query.
struct Figures {
  double wall_s = 0;
  long peak_rss_kb = 0;
  // Filled in by parse_alone only; for the other rows main passes row a count read from the cache
  // summary.
  std::uint64_t files = 0;
  // Stays false unless the child exited normally with status 0, so a default Figures prints as
  // failed.
  bool ok = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `args` in `dir` with standard output to /dev/null.
Figures run_tool(const std::vector<std::string>& args, const fs::path& dir) {
  // The clock starts before the fork, so the wall time includes process creation and exec as well
  // as the tool's own work.
  auto start = std::chrono::steady_clock::now();
  // Text still buffered here would be copied into the child and written a second time when its
  // freopen flushes the stream.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    // Relative paths in the arguments, and a relative program path, are resolved from `dir`
    // because this comes before the exec. A failure leaves through _exit, so the child never
    // returns into the benchmark's own code.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null pointer after the last argument. The pointers refer to strings in
    // `args`, which stay alive until the exec replaces the process.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails, for example when the tool is not installed; the nonzero
    // status makes the parent report ok as false.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child;
  // getrusage would merge all the children waited for so far.
  wait4(child, &status, 0, &usage);
  Figures f;
  f.wall_s = seconds_since(start);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  f.peak_rss_kb = usage.ru_maxrss;
  return f;
}

// The scan and the parallel parse alone, in a child; files parsed.
Figures parse_alone(const fs::path& repo) {
  // The child's memory is not shared with the parent, so the count of parsed files comes back
  // through this pipe.
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::vector<std::string> warnings;
    auto scan = graph::collect_file_candidates(repo, 20000000, warnings);
    // One byte per candidate lets threads write different elements without a race;
    // std::vector<bool> packs several elements into one byte and would not allow that.
    std::vector<char> parsed(scan.candidates.size(), 0);
    // A grain size of 1 lets TBB split the work down to single files, so one slow file need not
    // hold back a batch of others.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, scan.candidates.size(), 1), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const auto& c = scan.candidates[i];
        auto fp = graph::file_fingerprint(c.path);
        auto content = graph::read_file_bytes(c.path);
        // A file that cannot be fingerprinted or read keeps its 0 and is left out of the count.
        if (!fp || !content) continue;
        parsed[i] = graph::parse_file_candidate_from_content(repo, c, *fp, *content, false, std::nullopt) ? 1 : 0;
      }
    });
    std::uint64_t n = 0;
    for (char p : parsed) n += static_cast<std::uint64_t>(p);
    // _exit skips the exit handlers and stream buffers inherited from the parent. A short write
    // gives status 1, which the parent turns into a failed row.
    _exit(write(fds[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? 0 : 1);
  }
  // The parent must drop its own write end, or the read below would wait forever if the child died
  // without writing. With it closed, such a child yields end of file and `got` is 0.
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
  // Decimal megabytes: 2,500,000 bytes give 2.5. A missing file gives 0 instead of an exception.
  return ec ? 0.0 : static_cast<double>(n) / 1e6;
}

std::uint64_t summary_file_count(const fs::path& cache) {
  // Reads the summary stored beside the cache, so it must run after an index run has written it;
  // an unreadable summary gives 0.
  auto s = json_index::read_index_cache_summary_with_digest(json_index::summary_path_for_cache(cache));
  return s.ok() ? s->summary.totals.file_count : 0;
}

void remove_cache(const fs::path& cache) {
  // All the files derived from the cache go, along with the shard directory, since a leftover
  // could let the next run be something other than cold.
  for (const auto& p : {cache, json_index::summary_path_for_cache(cache), json_index::file_manifest_path_for_cache(cache),
                        json_index::query_path_for_cache(cache), json_index::query_lookup_path_for_cache(cache),
                        json_index::query_lookup_shard_dir_for_cache(cache)}) {
    // The error is dropped on purpose: the first call for a tree normally finds nothing to remove.
    std::error_code ec;
    fs::remove_all(p, ec);
  }
}

// 50 names spread over the tags file: identifiers of 4 or more bytes.
std::vector<std::string> names_from_tags(const fs::path& tags) {
  std::ifstream in(tags);
  std::vector<std::string> all;
  std::string line;
  while (std::getline(in, line)) {
    // Lines starting with !_ are the header entries of a tags file, not symbols.
    if (line.starts_with("!_")) continue;
    std::string name = line.substr(0, line.find('\t'));
    if (name.size() < 4 || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; })) continue;
    // Drops only neighbouring duplicates, which is enough when the tags file is sorted, as ctags
    // writes it by default.
    if (all.empty() || all.back() != name) all.push_back(name);
  }
  std::vector<std::string> picked;
  // Spaces 50 picks evenly from the first name to the last: with 99 names, i = 1 gives 98 * 1 / 49
  // = 2 and i = 49 gives 98. With fewer than 50 names some are picked more than once, and with
  // none the list stays empty.
  for (std::size_t i = 0; i < 50 && !all.empty(); ++i) picked.push_back(all[(all.size() - 1) * i / 49]);
  return picked;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values, so 50 times give the 26th
  // smallest. The vector is taken by value, so sorting leaves the caller's order alone.
  return v[v.size() / 2];
}

// Median wall time of one process per name; `make` builds its arguments.
template <class F>
double median_process_ms(const std::vector<std::string>& names, const fs::path& dir, F make, bool* ok) {
  std::vector<double> times;
  for (const auto& name : names) {
    Figures f = run_tool(make(name), dir);
    // The flag is only ever cleared, so the caller must set it to true first. The time of a failed
    // run still counts, which the start-up measurement relies on.
    if (!f.ok) *ok = false;
    times.push_back(f.wall_s * 1000.0);
  }
  return median(times);
}

// The read path of a query, step by step, in this process (microseconds,
// summed over the names).
struct ReadSteps {
  double sidecar = 0, lookup = 0, shard_read = 0, stored_hash = 0, decode = 0, decoded_hash = 0, shard_parse = 0,
         match = 0;
  std::size_t found = 0;  // names whose term has postings in its shard
  std::vector<std::string> found_names;
  // A step added to the struct must be added here too, or the printed shares no longer sum to
  // 100%.
  double total() const { return sidecar + lookup + shard_read + stored_hash + decode + decoded_hash + shard_parse + match; }
};

ReadSteps time_read_steps(const fs::path& cache, const std::vector<std::string>& names) {
  using C = std::chrono::steady_clock;
  auto us = [](C::time_point a, C::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
  ReadSteps s;
  for (const auto& name : names) {
    auto t0 = C::now();
    auto qtext = json_index::read_utf8_file(json_index::query_path_for_cache(cache));
    // Leaving the loop early drops the name from all the sums, because the times are added only at
    // the end of a full pass.
    if (!qtext) continue;
    // Hashing is part of what the step costs; the digests in this function are computed for their
    // time and not compared with anything.
    std::string qdigest = graph::content_hash(*qtext);
    auto q = json_index::parse_index_query(*qtext);
    auto t1 = C::now();
    auto ltext = json_index::read_utf8_file(json_index::query_lookup_path_for_cache(cache));
    if (!ltext || !q) continue;
    std::string ldigest = graph::content_hash(*ltext);
    auto l = json_index::parse_index_query_lookup(*ltext);
    if (!l) continue;
    auto t2 = C::now();
    const std::string term = json_index::term_normal_form(name);
    // The hash of the normalised term picks the one shard to read: a hash of 1003 with 16 shards
    // gives shard 11. The same term is the key for the postings below, so both must come from
    // term_normal_form.
    const auto& ref = l->shards[json_index::fnv1a_64(term) % l->shard_count];
    // Shard paths are stored relative to the directory that holds the cache file.
    auto stored = graph::read_file_bytes(cache.parent_path() / ref.relative_path);
    if (!stored) continue;
    auto t3 = C::now();
    std::string sdigest = graph::content_hash(*stored);
    auto t4 = C::now();
    // kMaxShardBytes is passed along with the stored bytes to limit the decoded size.
    auto decoded = json_index::zstd_decompress(*stored, json_index::kMaxShardBytes);
    if (!decoded) continue;
    auto t5 = C::now();
    std::string udigest = graph::content_hash(*decoded);
    auto t6 = C::now();
    auto shard = json_index::parse_index_query_lookup_shard(*decoded);
    auto t7 = C::now();
    std::size_t kept = 0;
    if (shard) {
      if (auto it = shard->postings.find(term); it != shard->postings.end()) {
        ++s.found;
        s.found_names.push_back(name);
        // Postings are indexes into the shard's hits. Each hit is checked against the name as
        // given, not against its normal form.
        for (auto i : it->second) kept += json_index::query_hit_matches(shard->hits[i], name) ? 1 : 0;
      }
    }
    auto t8 = C::now();
    s.sidecar += us(t0, t1);
    s.lookup += us(t1, t2);
    s.shard_read += us(t2, t3);
    s.stored_hash += us(t3, t4);
    s.decode += us(t4, t5);
    s.decoded_hash += us(t5, t6);
    s.shard_parse += us(t6, t7);
    s.match += us(t7, t8);
    (void)kept;
  }
  return s;
}

void row(const std::string& tree, const char* what, const Figures& f, std::uint64_t files, double cache_mb) {
  if (!f.ok) {
    std::printf("%-28s %-34s failed\n", tree.c_str(), what);
    return;
  }
  // The rate is files over wall time, so 5,000 files in 2.5 s print as 2000. Dividing by 1024
  // turns the kilobytes of ru_maxrss on Linux into MB.
  std::printf("%-28s %-34s %7llu %8.2f %9.0f %8.1f", tree.c_str(), what, static_cast<unsigned long long>(files),
              f.wall_s, static_cast<double>(files) / f.wall_s, static_cast<double>(f.peak_rss_kb) / 1024.0);
  // A negative size means the run has no output file, and the column is left out.
  if (cache_mb >= 0) std::printf(" %9.1f", cache_mb);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_json_index DIR [DIR ...]\n");
    return 2;
  }
  // Children change directory before the exec, so a relative path in this macro would be looked up
  // from the work directory.
  const std::string binary = QUOR_BINARY;
  // The process id keeps benchmarks running at the same time out of each other's files.
  const fs::path scratch = fs::temp_directory_path() / ("quor-json-index-bench-" + std::to_string(getpid()));
  std::printf("%-28s %-34s %7s %8s %9s %8s %9s\n", "tree", "run", "files", "wall s", "files/s", "peak MB", "out MB");
  for (int i = 1; i < argc; ++i) {
    // An absolute path is needed because the index and query children run in `work`. canonical
    // throws when the directory does not exist.
    const fs::path repo = fs::canonical(argv[i]);
    const std::string tree = argv[i];
    const fs::path work = scratch / std::to_string(i);
    fs::create_directories(work);
    const fs::path cache = work / "index-cache.json";
    const std::vector<std::string> index = {binary, "index", repo.string(), "--cache-path", cache.string(),
                                            "--write-cache"};
    std::vector<std::string> one_core = {"taskset", "-c", "0"};
    // taskset pins itself to core 0 and then execs the index command, so the usage collected is
    // that of the index process.
    one_core.insert(one_core.end(), index.begin(), index.end());

    remove_cache(cache);
    Figures cold = run_tool(index, work);
    // Read while the cold run's summary is on disk; the same count then serves the warm, one-core,
    // summary-only and ctags rows.
    const std::uint64_t files = summary_file_count(cache);
    row(tree, "index cold, all cores", cold, files, file_mb(cache));
    Figures warm = run_tool(index, work);
    row(tree, "index warm (all hits), all cores", warm, files, file_mb(cache));
    remove_cache(cache);
    Figures cold1 = run_tool(one_core, work);
    row(tree, "index cold, 1 core", cold1, files, file_mb(cache));
    Figures warm1 = run_tool(one_core, work);
    row(tree, "index warm (all hits), 1 core", warm1, files, file_mb(cache));
    const fs::path tags = work / "tags";
    // ctags runs inside the tree, but -f puts its output in the work directory, so the tree being
    // measured gains no file.
    Figures ctags = run_tool({"ctags", "-R", "-f", tags.string(), "."}, repo);
    row(tree, "ctags -R (same tree)", ctags, files, file_mb(tags));

    // Queries: the whole process, beside readtags, with start-up apart.
    const std::vector<std::string> names = names_from_tags(tags);
    // The queries need the cache left by the one-core warm run and the names from the tags file,
    // so a failure of either skips this block.
    if (warm1.ok && ctags.ok && !names.empty()) {
      bool query_ok = true, readtags_ok = true, start_ok = true;
      double query_ms = median_process_ms(names, work, [&](const std::string& n) {
        return std::vector<std::string>{binary, "query", repo.string(), n, "--cache-path", cache.string()};
      }, &query_ok);
      double readtags_ms = median_process_ms(names, work, [&](const std::string& n) {
        return std::vector<std::string>{"readtags", "-t", tags.string(), n};
      }, &readtags_ok);
      // A query whose repository does not exist ends before any read.
      double start_ms = median_process_ms(names, work, [&](const std::string& n) {
        return std::vector<std::string>{binary, "query", (work / "no-such-repo").string(), n, "--cache-path",
                                        cache.string()};
      }, &start_ok);
      std::printf("%-28s query, median of %zu processes: %.1f ms (%s); readtags -t tags NAME: %.1f ms (%s); "
                  "ratio %.2fx (target <= 3x)\n",
                  tree.c_str(), names.size(), query_ms, query_ok ? "ok" : "some failed", readtags_ms,
                  readtags_ok ? "ok" : "some not found", readtags_ms > 0 ? query_ms / readtags_ms : 0.0);
      std::printf("%-28s binary start-up alone (query that fails at once): %.1f ms; query less start-up: %.1f ms\n",
                  "", start_ms, query_ms - start_ms);
      ReadSteps st = time_read_steps(cache, names);
      // Using 1 in place of a zero total makes the shares print as 0% instead of dividing by zero.
      const double t = st.total() > 0 ? st.total() : 1;
      const double n = static_cast<double>(names.size());
      std::printf("%-28s read steps in process, mean per query: %.0f us = sidecar read+hash+parse %.0f%%, lookup "
                  "read+hash+parse %.0f%%, shard read %.0f%%, sha256 stored %.0f%%, zstd decode %.0f%%, sha256 "
                  "decoded %.0f%%, shard JSON parse %.0f%%, match %.0f%%\n",
                  "", st.total() / n, 100 * st.sidecar / t, 100 * st.lookup / t, 100 * st.shard_read / t,
                  100 * st.stored_hash / t, 100 * st.decode / t, 100 * st.decoded_hash / t, 100 * st.shard_parse / t,
                  100 * st.match / t);
      bool hit_ok = true;
      // Repeats the query for just the names found in a shard; with no such name the median is 0.
      double hit_ms = median_process_ms(st.found_names, work, [&](const std::string& n) {
        return std::vector<std::string>{binary, "query", repo.string(), n, "--cache-path", cache.string()};
      }, &hit_ok);
      std::printf("%-28s %zu of %zu names found in their shard (median query over those: %.1f ms, %.2fx readtags); "
                  "the others miss and fall back to the whole cache\n",
                  "", st.found, names.size(), hit_ms, readtags_ms > 0 ? hit_ms / readtags_ms : 0.0);
    }
    // The queries are done with the cache by now, and the summary-only run must start cold.
    remove_cache(cache);
    std::vector<std::string> summary_only = index;
    summary_only.push_back("--summary-only");
    Figures lean = run_tool(summary_only, work);
    row(tree, "index cold --summary-only, all", lean, files, file_mb(cache));
    Figures parse = parse_alone(repo);
    row(tree, "scan + parse alone, all cores", parse, parse.files, -1);
    remove_cache(cache);
    // Ratios are printed only when the runs they divide by succeeded. With cold at 3.0 s, ctags at
    // 2.0 s and the parse at 1.8 s, the line shows 1.50x and a parse share of 60%. A failed
    // summary-only run shows as 0.00x.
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
