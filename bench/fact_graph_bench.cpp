// The fact graph's cost on real trees, each beside the same work without it
// in the same run: a whole build without and with the fact-graph step, a
// one-file patch of an index without and with it, an export of 1000 files,
// and the ref collisions the build met beside the n^2/2^33 a 32-bit hash
// predicts. Targets: the step adds at most 50% to the build, 20% to a patch.
// Usage: bench_fact_graph [--runs N] DIR... (default: the corpora of the
// index benchmark).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fact_graph/fact_graph_export.h"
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

struct Build {
  double ms = 0;
  double step_ms = 0;
  std::uint64_t files = 0;
  std::uint64_t collisions = 0;
};

bool build(const fs::path& repo, const fs::path& art, bool facts, Build& out) {
  fs::remove_all(art);
  index_build::SqlIndexOptions options;
  index_build::DerivedReportMaterializers none;
  if (facts) options.derived_report_scope = index_build::SqlDerivedReportScope::fact_graph;
  const auto start = Clock::now();
  auto summary = index_build::index_sql_with_options(repo, art, 50000, options,
                                                     facts ? service::derived_report_materializers() : none);
  out.ms = ms_since(start);
  if (!summary.ok()) {
    std::fprintf(stderr, "index-sql failed: %s\n", summary.error().message.c_str());
    return false;
  }
  out.files = summary->counts.files;
  if (auto t = summary->timings_ms.find("projectFactGraphMs"); t != summary->timings_ms.end()) {
    out.step_ms = static_cast<double>(t->second);
  }
  for (const std::string& w : summary->warnings) {
    constexpr std::string_view kPrefix = "fact_graph:ref_collisions:";
    if (std::string_view(w).starts_with(kPrefix)) out.collisions = std::strtoull(w.c_str() + kPrefix.size(), nullptr, 10);
  }
  return true;
}

// A parsed file from the middle of the path order.
std::string middle_file(const fs::path& art) {
  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  if (!db.ok()) return "";
  auto path = db->query_optional_text(
      "SELECT path FROM files WHERE parse_status = 'parsed' ORDER BY path LIMIT 1 OFFSET "
      "(SELECT COUNT(*) / 2 FROM files WHERE parse_status = 'parsed')");
  return path.ok() && *path ? **path : "";
}

struct Patch {
  double ms = -1;
  double derived_ms = 0;  // the derived-report transaction (the fact graph's step)
  double hash_ms = 0;     // the database digest, which grows with the database
};

Patch patch_median(const fs::path& repo, const fs::path& art, const std::string& file, bool facts, int runs) {
  index_build::DerivedReportMaterializers none;
  std::vector<double> wall, derived, hash;
  for (int i = 0; i < runs; ++i) {
    std::ofstream(repo / file, std::ios::app) << "\n";
    const auto start = Clock::now();
    auto report =
        index_build::patch_file_sql(repo, art, file, 50000, facts ? service::derived_report_materializers() : none);
    wall.push_back(ms_since(start));
    if (!report.ok()) {
      std::fprintf(stderr, "patch failed: %s\n", report.error().message.c_str());
      return {};
    }
    auto timing = [&](const char* key) {
      auto t = report->timings_ms.find(key);
      return t == report->timings_ms.end() ? 0.0 : static_cast<double>(t->second);
    };
    derived.push_back(timing("refreshEpochMs"));
    hash.push_back(timing("sqliteHashMs"));
  }
  return {median(wall), median(derived), median(hash)};
}

// Derived facts and relationships, before equal refs merge.
std::pair<double, double> derived_rows(const fs::path& art) {
  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  if (!db.ok()) return {0, 0};
  auto facts = db->query_optional_text(
      "SELECT SUM(json_extract(fact_counts_json, '$.factsTotal')) FROM code_structure_fact_graph_files");
  auto rels = db->query_optional_text(
      "SELECT SUM(json_extract(fact_counts_json, '$.relationshipsTotal')) FROM code_structure_fact_graph_files");
  auto number = [](auto& r) { return r.ok() && *r ? std::atof((*r)->c_str()) : 0.0; };
  return {number(facts), number(rels)};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<fs::path> corpora;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      corpora.push_back(arg);
    }
  }
  if (corpora.empty()) corpora = {"/usr/share/go-1.19/src", "/usr/lib/python3.11", "/usr/include"};

  bool met = true;
  for (const fs::path& corpus : corpora) {
    if (!fs::is_directory(corpus)) {
      std::printf("== %s: not a directory, skipped\n", corpus.c_str());
      continue;
    }
    const fs::path scratch = fs::temp_directory_path() / ("quor-fact-graph-bench-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    const fs::path repo = scratch / "repo";
    fs::create_directories(scratch);
    fs::copy(corpus, repo, fs::copy_options::recursive | fs::copy_options::skip_symlinks);
    const fs::path base_art = scratch / "base";
    const fs::path facts_art = scratch / "facts";

    std::vector<double> base_ms, facts_ms, step_ms;
    Build b, f;
    for (int i = 0; i < runs; ++i) {
      if (!build(repo, base_art, false, b) || !build(repo, facts_art, true, f)) return 1;
      base_ms.push_back(b.ms);
      facts_ms.push_back(f.ms);
      step_ms.push_back(f.step_ms);
    }
    const double base = median(base_ms), with = median(facts_ms), step = median(step_ms);
    std::printf("== %s: %llu files\n", corpus.c_str(), static_cast<unsigned long long>(f.files));
    std::printf("index-sql: %.0f ms; with --derived-report-scope fact-graph: %.0f ms (fact-graph step %.0f ms, "
                "+%.1f%% of the base build; target <= 50%%)\n",
                base, with, step, 100.0 * step / base);
    met = met && step <= 0.5 * base;

    const std::string file = middle_file(base_art);
    const int patch_runs = std::max(5, runs);
    const Patch p_base = patch_median(repo, base_art, file, false, patch_runs);
    const Patch p_facts = patch_median(repo, facts_art, file, true, patch_runs);
    if (p_base.ms < 0 || p_facts.ms < 0) return 1;
    std::printf("patch-file-sql %s, median of %d: %.1f ms; with the fact graph: %.1f ms (+%.1f%%; target <= 20%%)\n",
                file.c_str(), patch_runs, p_base.ms, p_facts.ms, 100.0 * (p_facts.ms - p_base.ms) / p_base.ms);
    std::printf("  of which the derived-report step %.0f -> %.0f ms, the database digest %.0f -> %.0f ms\n",
                p_base.derived_ms, p_facts.derived_ms, p_base.hash_ms, p_facts.hash_ms);
    met = met && p_facts.ms <= 1.2 * p_base.ms;

    std::vector<double> export_ms;
    std::size_t exported = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      auto report = fact_graph::code_structure_fact_graph_sql(facts_art, std::nullopt, 1000);
      export_ms.push_back(ms_since(start));
      if (!report.ok()) {
        std::fprintf(stderr, "export failed: %s\n", report.error().message.c_str());
        return 1;
      }
      exported = report->find("graph")->find("files")->size();
    }
    std::printf("export of %zu files, median of %d: %.0f ms (%.2f ms per file)\n", exported, runs, median(export_ms),
                median(export_ms) / std::max<std::size_t>(exported, 1));

    const auto [facts, rels] = derived_rows(facts_art);
    const double expected = (facts * facts + rels * rels) / std::pow(2.0, 33);
    std::printf("ref collisions between files: %llu; n^2/2^33 over %.0f facts and %.0f relationships: %.1f\n",
                static_cast<unsigned long long>(f.collisions), facts, rels, expected);
    fs::remove_all(scratch);
  }
  std::printf("targets %s\n", met ? "met" : "missed");
  return 0;
}
