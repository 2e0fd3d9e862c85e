// The coverage receipt with 8 terms over every indexed file (the probe cap
// raised to the corpus size), beside the sqlite3 shell running the same 8
// probe statements on the same database, in the same run.
//
// Usage: bench_coverage_receipt [REPO (/usr/lib/python3.11)] [RUNS (5)]
// The index is built once into a scratch artifact root.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "change_planning/coverage_receipt.h"
#include "bench_clock.h"
#include "child_process.h"
#include "query/runtime.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;

using bench::now_ms;
using bench::upper_median;

// Turns a string into an SQL literal by wrapping it in single quotes and doubling each quote
// inside, so it's becomes 'it''s'. The probe script is plain text for the shell, with no bound
// parameters, so the terms have to be quoted here.
std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path repo = argc > 1 ? argv[1] : "/usr/lib/python3.11";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path art = fs::temp_directory_path() / "quor-bench-coverage-receipt";
  // An existing summary.json skips the build, so later runs measure the same index again.
  if (!fs::exists(art / "summary.json")) {
    std::printf("indexing %s into %s ...\n", repo.c_str(), art.c_str());
    if (bench::run_process({QUOR_BINARY, "index-sql", "--repo", repo.string(), "--artifact-root", art.string()}) != 0) {
      std::fprintf(stderr, "index-sql failed\n");
      return 1;
    }
  }
  // This connection only counts the files and picks the terms; the timed op is given the artifact
  // root instead.
  auto db = query::open_read_only_index(art);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  auto files = db->query_int64("SELECT COUNT(*) FROM files");
  std::vector<std::string> terms;
  {
    // The most frequent names come first and ties are ordered by name, so the same index yields
    // the same terms on every run.
    auto stmt = db->prepare("SELECT name FROM symbols WHERE length(name) >= 8 GROUP BY name ORDER BY COUNT(*) DESC, "
                            "name LIMIT 8");
    while (stmt && *stmt->step()) terms.push_back(stmt->column_text(0));
  }
  std::printf("index: %lld files; terms:", static_cast<long long>(files ? *files : 0));
  for (const auto& t : terms) std::printf(" %s", t.c_str());
  std::printf("\n");

  change_planning::CoverageReceiptSqlInput input;
  support::json::Value packet = support::json::Value::object();
  support::json::Value queries = support::json::Value::array();
  for (const auto& t : terms) queries.push(t);
  packet.set("queries", std::move(queries));
  packet.set("maxProbeFiles", static_cast<std::int64_t>(files ? *files : 0));
  input.evidence = std::move(packet);

  // The same probes as one sqlite3 script.
  const fs::path script = art / "probes.sql";
  {
    std::ofstream out(script);
    for (const auto& t : terms) {
      std::string p1 = sql_text("%" + support::ascii_lower(t) + "%");
      std::string alnum;
      // The pattern for name_norm keeps only letters and digits, in lower case: read_file2 gives
      // '%readfile2%', while p1 keeps the underscore.
      for (char c : t)
        if (std::isalnum(static_cast<unsigned char>(c))) alnum += static_cast<char>(std::tolower(c));
      std::string p2 = sql_text("%" + alnum + "%");
      // Each term becomes one statement. UNION drops duplicates, so a file that matches by path,
      // symbol, import and export is listed once for that term.
      out << "SELECT path FROM files WHERE lower(path) LIKE " << p1
          << " UNION SELECT f.path FROM symbols s JOIN files f ON f.file_id = s.file_id WHERE lower(s.name) LIKE "
          << p1 << " OR lower(COALESCE(s.qualified_name, '')) LIKE " << p1
          << " OR lower(COALESCE(s.signature, '')) LIKE " << p1 << " OR s.name_norm LIKE " << p2
          << " UNION SELECT f.path FROM import_refs i JOIN files f ON f.file_id = i.file_id WHERE "
             "lower(i.module_specifier) LIKE "
          << p1 << " OR lower(COALESCE(i.imported_name, '')) LIKE " << p1
          << " OR lower(COALESCE(i.local_name, '')) LIKE " << p1
          << " UNION SELECT f.path FROM export_symbols e JOIN files f ON f.file_id = e.file_id WHERE "
             "lower(e.export_name) LIKE "
          << p1 << ";\n";
    }
  }
  std::vector<double> op_times, shell_times;
  std::uint64_t matched = 0;
  // Both sides run in every round, so a change in machine load falls on both.
  for (int i = 0; i < runs; ++i) {
    double t0 = now_ms();
    auto report = change_planning::coverage_receipt::coverage_receipt_sql(art, input);
    op_times.push_back(now_ms() - t0);
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().message.c_str());
      return 1;
    }
    matched = report->matched_files;
    double t1 = now_ms();
    // run_process redirects only output, so sh supplies the script as standard input. The measured
    // time therefore includes starting sh and sqlite3 as well as running the probes.
    int rc = bench::run_process({"sh", "-c", "sqlite3 -readonly '" + (art / "code-index.sqlite").string() + "' < '" +
                                                 script.string() + "'"});
    // A failed run counts as -1 and sorts first. With 5 runs the upper median is the element at
    // index 2, so three failures make it -1 and the ratio prints as 0.00.
    shell_times.push_back(rc == 0 ? now_ms() - t1 : -1);
  }
  double op = upper_median(op_times), shell = upper_median(shell_times);
  std::printf("coverage receipt, 8 terms over every file: %.1f ms (matched files %llu) | sqlite3 shell, same 8 probes: "
              "%.1f ms | ratio %.2f (target <= 1.5)\n",
              op, static_cast<unsigned long long>(matched), shell, shell > 0 ? op / shell : 0.0);
  return 0;
}
