// One-file patch against a default build of a real tree, with GNU Global's
// one-file update of the same file measured in the same run. The corpora are
// copied side by side into a scratch tree first (the patch edits files).
// Prints, each beside its reference: the patch less the whole-database hash
// beside `gtags --single-update`, the whole patch as a share of the full
// build, the database size after 10 patches beside a fresh build's, the
// first and second dead-code and reuse queries after a patch, and one
// auto-update pass over 10 changed files beside one patch and beside the
// same files patched one by one; the same patch of a source file of median
// size among those the build parses with a grammar, and of the given file through the one-shot command, with
// the floor no patch of it goes below (its parse, the required database
// hash and the start and exit of the command's process); then the full
// build and the patch again with the process held to two cores
// (`taskset -c 0,1`), as on a small CI machine.
// Usage: bench_patch [--corpus DIR]... [--file REL] [--runs N] [--build-and-patch-only]
// (the flag without a value last)
// (REL is relative to the scratch tree, whose top directories are the
// corpora's base names; defaults: the Python standard library,
// python3.11/json/decoder.py, 5 runs).
#include <sys/resource.h>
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

#include "dead_code/candidate_queries.h"
#include "graph/parser_tree_sitter.h"
#include "graph/utilities.h"
#include "reuse/reuse_opportunity_query.h"
#include "index_build/auto_update.h"
#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "service/derived_reports.h"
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

// Wall time of a shell command; -1 when it fails.
double timed_command(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  return rc == 0 ? ms_since(start) : -1;
}

// Minor page faults of the process so far.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A comment line in the file's own syntax: a body edit, the surface kept.
void append_comment(const fs::path& file, int i) {
  const std::string ext = file.extension().string();
  std::ofstream out(file, std::ios::app);
  out << (ext == ".py" ? "# " : "// ") << "bench edit " << i << "\n";
}

// The languages the build parses with a grammar, as an SQL list of texts.
std::string grammar_languages_sql() {
  std::string list;
  for (std::string_view language : graph::tree_sitter_languages()) {
    if (!list.empty()) list += ", ";
    list += "'" + std::string(language) + "'";
  }
  return list;
}

// Lines of a text file (a last line without its newline counts).
std::size_t line_count(const fs::path& file) {
  auto read = graph::read_file_bytes(file);
  const std::string bytes = read.ok() ? std::move(*read) : std::string();
  const auto newlines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return newlines + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
}

double database_mb(const fs::path& artifacts) {
  std::uintmax_t bytes = 0;
  for (const char* name : {"code-index.sqlite", "code-index.sqlite-wal"}) {
    std::error_code ec;
    const auto n = fs::file_size(artifacts / name, ec);
    if (!ec) bytes += n;
  }
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Files of the same language as `file` in the tree, other than it, in path
// order: the auto-update pass edits the first ten.
std::vector<std::string> namesakes_by_language(const fs::path& repo, const std::string& file, std::size_t n) {
  const std::string ext = fs::path(file).extension().string();
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    if (!entry.is_regular_file() || entry.path().extension() != ext) continue;
    const std::string rel = entry.path().lexically_relative(repo).generic_string();
    if (rel != file) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> corpora;
  std::string file;
  int runs = 5;
  bool build_and_patch_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--build-and-patch-only") build_and_patch_only = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--corpus") corpora.emplace_back(argv[i + 1]);
    if (flag == "--file") file = argv[i + 1];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (corpora.empty()) corpora.emplace_back("/usr/lib/python3.11");
  if (file.empty()) file = "python3.11/json/decoder.py";
  const fs::path scratch = fs::temp_directory_path() / ("quor-patch-bench-" + std::to_string(getpid()));
  const fs::path repo = scratch / "repo";
  const fs::path artifacts = scratch / "out";
  const fs::path fresh_artifacts = scratch / "fresh";
  fs::create_directories(repo);
  for (const fs::path& corpus : corpora) {
    fs::copy(corpus, repo / corpus.filename(), fs::copy_options::recursive | fs::copy_options::skip_symlinks);
  }
  if (!fs::exists(repo / file)) {
    std::fprintf(stderr, "no file %s in the tree\n", file.c_str());
    return 1;
  }
  const auto& materializers = service::derived_report_materializers();
  const index_build::SqlIndexOptions options;  // the default build: derived reports deferred

  auto build = [&](const fs::path& where) -> double {
    fs::remove_all(where);
    const auto start = Clock::now();
    auto summary = index_build::index_sql_with_options(repo, where, 50000, options, materializers);
    if (!summary.ok()) {
      std::fprintf(stderr, "index-sql failed: %s\n", summary.error().message.c_str());
      std::exit(1);
    }
    return ms_since(start);
  };
  std::vector<double> patch_faults;
  auto patch = [&](const std::string& rel, std::map<std::string, std::vector<double>>* timings) -> double {
    const long faults_before = minor_faults();
    const auto start = Clock::now();
    auto report = index_build::patch_file_sql(repo, artifacts, rel, 50000, materializers);
    const double ms = ms_since(start);
    if (timings) patch_faults.push_back(static_cast<double>(minor_faults() - faults_before));
    if (!report.ok()) {
      std::fprintf(stderr, "patch failed: %s\n", report.error().message.c_str());
      std::exit(1);
    }
    if (timings) {
      for (const auto& [key, value] : report->timings_ms) (*timings)[key].push_back(static_cast<double>(value));
      for (const auto& [key, value] : report->projection_steps) {
        (*timings)["projectOneMs/" + key].push_back(static_cast<double>(value));
      }
    }
    return ms;
  };

  const double full_ms = build(artifacts);
  if (!build_and_patch_only) {
    auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    std::printf("tree %s: %lld files, %lld nodes, %lld edges; database %.1f MB\n", repo.c_str(),
                static_cast<long long>(db.query_int64("SELECT COUNT(*) FROM files").value()),
                static_cast<long long>(db.query_int64("SELECT COUNT(*) FROM nodes").value()),
                static_cast<long long>(db.query_int64("SELECT COUNT(*) FROM edges").value()), database_mb(artifacts));
  }

  const std::size_t file_lines = line_count(repo / file);
  // Patches of a body edit (the surface kept), each after its own edit.
  std::map<std::string, std::vector<double>> timings;
  std::vector<double> wall;
  int patches = 0;
  for (int i = 0; i < runs; ++i, ++patches) {
    append_comment(repo / file, i);
    wall.push_back(patch(file, &timings));
  }
  const double patch_ms = median(wall);
  const double hash_ms = median(timings["sqliteHashMs"]);
  const double less_hash = patch_ms - hash_ms;
  if (build_and_patch_only) {
    std::printf("full index-sql %.0f ms; patch-file-sql %s median of %d: %.1f ms = %.2f%% of the full build "
                "(hash %.0f ms, parse %.0f ms)\n",
                full_ms, file.c_str(), runs, patch_ms, 100.0 * patch_ms / full_ms, hash_ms,
                median(timings["normalizeAndParseMs"]));
    std::printf("  projection steps (median ms; rows for keys ending in Rows):");
    for (const auto& [key, values] : timings) {
      if (key.starts_with("projectOneMs")) std::printf(" %s=%.0f", key.c_str(), median(values));
    }
    std::printf("\n");
    fs::remove_all(scratch);
    return 0;
  }

  // A file of median size among the source files the build parsed with a
  // grammar (not the build files, documents and data it indexes by path),
  // patched the same way: the figure of a typical file beside that of the
  // given one; and the files around it (it among them), each patched `runs`
  // times below: one file's figure can sit on either side of a line by its
  // own quirks.
  std::string median_file;
  std::int64_t median_bytes = 0;
  std::vector<std::pair<std::string, double>> middle;
  {
    auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    const std::string sources_sql = "FROM files WHERE parse_status = 'parsed' AND language IN (" +
                                    grammar_languages_sql() + ")";
    const std::int64_t sources = db.query_int64("SELECT COUNT(*) " + sources_sql).value();
    const std::int64_t first = std::max<std::int64_t>(0, sources / 2 - 3);
    auto stmt = db.prepare("SELECT path, size_bytes " + sources_sql + " ORDER BY size_bytes, path LIMIT 7 OFFSET ?1")
                    .value();
    (void)stmt.bind_all(first);
    for (std::int64_t at = first; stmt.step().value(); ++at) {
      middle.emplace_back(stmt.column_text(0), 0.0);
      if (at == sources / 2) {
        median_file = stmt.column_text(0);
        median_bytes = stmt.column_int64(1);
      }
    }
  }
  const std::size_t median_lines = median_file.empty() ? 0 : line_count(repo / median_file);
  std::map<std::string, std::vector<double>> median_timings;
  std::vector<double> median_wall;
  if (!median_file.empty()) {
    const std::size_t faults_counted = patch_faults.size();
    for (int i = 0; i < runs; ++i, ++patches) {
      append_comment(repo / median_file, i);
      median_wall.push_back(patch(median_file, &median_timings));
    }
    patch_faults.resize(faults_counted);  // the given file's alone
  }
  for (auto& [rel, ms] : middle) {
    std::vector<double> wall_of_file;
    for (int i = 0; i < runs; ++i, ++patches) {
      append_comment(repo / rel, 200 + i);
      wall_of_file.push_back(patch(rel, nullptr));
    }
    ms = median(wall_of_file);
  }

  // The one-shot command beside this program's build folder: the given
  // file's patch as a user runs it, and the start and exit of its process
  // alone (a patch of a file no language claims fails before any work).
  std::vector<double> command_wall, command_start;
  {
    std::error_code ec;
    const fs::path cli = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "quor-zero-rirudoraruvu";
    if (!ec && fs::exists(cli)) {
      const std::string base = "'" + cli.string() + "' patch-file-sql --repo '" + repo.string() +
                               "' --artifact-root '" + artifacts.string() + "' --path ";
      std::ofstream(repo / "quor-bench-no-language.unclaimed") << "x\n";
      for (int i = 0; i < runs; ++i, ++patches) {
        append_comment(repo / file, 500 + i);
        command_wall.push_back(timed_command(base + "'" + file + "' >/dev/null 2>&1"));
        const auto start = Clock::now();
        (void)std::system((base + "quor-bench-no-language.unclaimed >/dev/null 2>&1").c_str());
        command_start.push_back(ms_since(start));
      }
      fs::remove(repo / "quor-bench-no-language.unclaimed");
    }
  }

  // The database hash alone (the file in the page cache, as after a
  // commit) beside SHA-256 of the same bytes already in memory: the rate
  // the hash could reach at best.
  double hash_alone_ms = 0, sha_in_memory_ms = 0, db_mb = 0;
  {
    const fs::path db = artifacts / "code-index.sqlite";
    db_mb = static_cast<double>(fs::file_size(db)) / (1024.0 * 1024.0);
    std::vector<double> alone, in_memory;
    const std::string bytes = graph::read_file_bytes(db).value();
    for (int i = 0; i < 5; ++i) {
      auto start = Clock::now();
      (void)sql_index::artifacts::hash_file(db);
      alone.push_back(ms_since(start));
      start = Clock::now();
      (void)graph::content_hash(bytes);
      in_memory.push_back(ms_since(start));
    }
    hash_alone_ms = median(alone);
    sha_in_memory_ms = median(in_memory);
  }

  // One auto-update pass over ten changed files.
  const std::vector<std::string> changed = namesakes_by_language(repo, file, 10);
  for (const std::string& rel : changed) append_comment(repo / rel, 7);
  index_build::SqlAutoUpdateOptions auto_options;
  const auto auto_start = Clock::now();
  auto pass = index_build::auto_update_sql(repo, artifacts, auto_options, materializers);
  const double auto_ms = ms_since(auto_start);
  if (!pass.ok()) {
    std::fprintf(stderr, "auto-update failed: %s\n", pass.error().message.c_str());
    return 1;
  }
  patches += static_cast<int>(pass->patch_count);
  // The same ten files edited again and patched one by one, each paying
  // its hash in turn: what the pass would cost without the overlap.
  for (const std::string& rel : changed) append_comment(repo / rel, 8);
  const auto one_by_one_start = Clock::now();
  for (const std::string& rel : changed) (void)patch(rel, nullptr);
  const double one_by_one_ms = ms_since(one_by_one_start);
  patches += static_cast<int>(changed.size());

  // A patch that adds a definition (the surface changes).
  {
    const std::string ext = fs::path(file).extension().string();
    std::ofstream out(repo / file, std::ios::app);
    out << (ext == ".py" ? "\ndef quor_bench_added():\n    return 1\n"
                         : (ext == ".java" ? "\nclass QuorBenchAdded { int added() { return 1; } }\n"
                                           : "\nstatic int quor_bench_added() { return 1; }\n"));
  }
  const double surface_ms = patch(file, nullptr);
  ++patches;
  while (patches < 10) {
    append_comment(repo / file, 100 + patches);
    patch(file, nullptr);
    ++patches;
  }
  const double patched_mb = database_mb(artifacts);
  const double fresh_ms = build(fresh_artifacts);
  const double fresh_mb = database_mb(fresh_artifacts);

  // The first and second candidate queries after a patch: the first
  // rebuilds the stale report once, the second reads it.
  auto dead_code = [&](const fs::path& artifacts) {
    const auto start = Clock::now();
    auto r = dead_code::candidate_queries::dead_code_candidates_sql_scoped(artifacts, std::nullopt, std::nullopt,
                                                                           false, 50);
    if (!r.ok()) std::fprintf(stderr, "dead-code query failed: %s\n", r.error().message.c_str());
    return ms_since(start);
  };
  auto reuse = [&](const fs::path& artifacts) {
    const auto start = Clock::now();
    auto r = reuse::reuse_opportunity_query::reuse_opportunity_candidates_sql_scoped(
        artifacts, std::nullopt, std::nullopt, std::nullopt, false, 50);
    if (!r.ok()) std::fprintf(stderr, "reuse query failed: %s\n", r.error().message.c_str());
    return ms_since(start);
  };
  const double dead_first = dead_code(artifacts);
  const double dead_second = dead_code(artifacts);
  const double reuse_first = reuse(artifacts);
  const double reuse_second = reuse(artifacts);
  // The same queries on the fresh build, to compare sizes with both reports.
  (void)dead_code(fresh_artifacts);
  (void)reuse(fresh_artifacts);
  const double patched_queried_mb = database_mb(artifacts);
  const double fresh_queried_mb = database_mb(fresh_artifacts);

  // GNU Global with its universal-ctags parser, same tree, same file.
  const std::string in_repo = "cd '" + repo.string() + "' && GTAGSLABEL=new-ctags ";
  const double gtags_full = timed_command(in_repo + "gtags >/dev/null 2>&1");
  std::vector<double> gtags_single;
  if (gtags_full >= 0) {
    for (int i = 0; i < runs; ++i) {
      append_comment(repo / file, 1000 + i);
      gtags_single.push_back(timed_command(in_repo + "gtags --single-update '" + file + "' >/dev/null 2>&1"));
    }
  }
  const double single = median(gtags_single);

  std::printf("full index-sql (default: reports deferred): %.0f ms; fresh build after the patches: %.0f ms\n",
              full_ms, fresh_ms);
  std::printf("patch-file-sql %s (%zu lines; body edit), median of %d: %.1f ms = %.2f%% of the full build\n",
              file.c_str(), file_lines, runs, patch_ms, 100.0 * patch_ms / full_ms);
  std::printf("  minor page faults per patch (median): %.0f\n", median(patch_faults));
  if (!median_file.empty()) {
    const double m_ms = median(median_wall);
    const double m_hash = median(median_timings["sqliteHashMs"]);
    std::printf("source file of median size %s (%zu lines, %lld bytes), median of %d: %.1f ms = %.2f%% of the full "
                "build; less the hash (%.0f ms) %.1f ms; parse %.0f ms\n",
                median_file.c_str(), median_lines, static_cast<long long>(median_bytes), runs, m_ms,
                100.0 * m_ms / full_ms, m_hash, m_ms - m_hash, median(median_timings["normalizeAndParseMs"]));
  }
  if (!middle.empty()) {
    std::vector<double> each;
    std::printf("files around the median size, median of %d each:", runs);
    for (const auto& [rel, ms] : middle) {
      std::printf(" %s %.1f ms;", rel.c_str(), ms);
      each.push_back(ms);
    }
    std::printf(" their median %.1f ms = %.2f%% of the full build\n", median(each), 100.0 * median(each) / full_ms);
  }
  if (!command_wall.empty()) {
    const double start_ms = median(command_start);
    const double parse_ms = median(timings["normalizeAndParseMs"]);
    const double floor_ms = parse_ms + hash_ms + start_ms;
    std::printf("one-shot command patch-file-sql %s, median of %d: %.1f ms = %.2f%% of the full build; its process "
                "start and exit alone %.1f ms\n",
                file.c_str(), runs, median(command_wall), 100.0 * median(command_wall) / full_ms, start_ms);
    std::printf("floor of this file's patch: parse %.0f + database hash %.0f + process start and exit %.1f = %.1f ms = "
                "%.2f%% of the full build (5%%: %.0f ms)\n",
                parse_ms, hash_ms, start_ms, floor_ms, 100.0 * floor_ms / full_ms, 0.05 * full_ms);
  }
  std::printf("  its steps (median ms; rows for keys ending in Rows):");
  for (const auto& [key, values] : timings) {
    if (median(values) >= 1) std::printf(" %s=%.0f", key.c_str(), median(values));
  }
  std::printf("\n");
  if (gtags_full >= 0) {
    std::printf("patch less the database hash (%.0f ms): %.1f ms beside gtags --single-update %.1f ms: %.2fx\n",
                hash_ms, less_hash, single, less_hash / single);
    std::printf("whole patch %.1f ms beside gtags --single-update: %.2fx; gtags full build %.0f ms\n", patch_ms,
                patch_ms / single, gtags_full);
  } else {
    std::printf("patch less the database hash (%.0f ms): %.1f ms; gtags not available\n", hash_ms, less_hash);
  }
  std::printf("database hash alone: %.1f ms for %.1f MB = %.2f GB/s beside SHA-256 of the same bytes in memory "
              "%.1f ms = %.2f GB/s: %.2fx\n",
              hash_alone_ms, db_mb, db_mb / 1024.0 / (hash_alone_ms / 1000.0), sha_in_memory_ms,
              db_mb / 1024.0 / (sha_in_memory_ms / 1000.0), hash_alone_ms / sha_in_memory_ms);
  std::printf("patch adding a definition (surface changed): %.1f ms = %.2f%% of the full build\n", surface_ms,
              100.0 * surface_ms / full_ms);
  std::printf("database after %d patches: %.1f MB beside a fresh build's %.1f MB: %+.2f%%\n", patches, patched_mb,
              fresh_mb, 100.0 * (patched_mb - fresh_mb) / fresh_mb);
  std::printf("database after the first queries: %.1f MB beside the fresh build's after the same queries %.1f MB: "
              "%+.2f%%\n",
              patched_queried_mb, fresh_queried_mb, 100.0 * (patched_queried_mb - fresh_queried_mb) / fresh_queried_mb);
  std::printf("dead-code query after a patch: first %.0f ms (rebuilds the report), second %.0f ms; patch %.0f ms\n",
              dead_first, dead_second, patch_ms);
  std::printf("reuse query after a patch: first %.0f ms (rebuilds the report), second %.0f ms; patch %.0f ms\n",
              reuse_first, reuse_second, patch_ms);
  std::printf("auto-update-sql over %zu changed files (mode %s, %llu patches): %.0f ms = %.2fx one patch\n",
              changed.size(), pass->mode.c_str(), static_cast<unsigned long long>(pass->patch_count), auto_ms,
              auto_ms / patch_ms);
  std::printf("  the pass's steps (ms):");
  for (const auto& [key, value] : pass->timings_ms) std::printf(" %s=%llu", key.c_str(), static_cast<unsigned long long>(value));
  std::printf("\n");
  std::printf("the same %zu files patched one by one: %.0f ms = %.2fx one patch; the pass takes %.2f of that\n",
              changed.size(), one_by_one_ms, one_by_one_ms / patch_ms, auto_ms / one_by_one_ms);
  fs::remove_all(scratch);

  // The full build and the patch again on two cores, in a process of its
  // own (the build's thread pool takes its size from the cores it may use).
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::string again = "taskset -c 0,1 '" + self.string() + "' --file '" + file + "' --runs " + std::to_string(runs);
  for (const fs::path& corpus : corpora) again += " --corpus '" + corpus.string() + "'";
  again += " --build-and-patch-only";
  std::printf("on 2 cores (taskset -c 0,1): ");
  std::fflush(stdout);
  if (std::system(again.c_str()) != 0) std::printf("not run (taskset failed)\n");
  return 0;
}
