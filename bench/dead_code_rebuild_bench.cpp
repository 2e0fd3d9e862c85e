// Dead-code candidates on real corpora: for each directory, the default
// `index-sql` and `index-sql --derived-report-scope lightweight` in the same
// run, each into its own artifact root, printing the lightweight summary's
// timingsMs.projectDeadCodeMs beside the default build's wall time (target:
// under a third of it) and the candidate counts by kind.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Run {
  int rc = -1;
  double wall_ms = 0;
};

Run index(const fs::path& corpus, const fs::path& art, const std::vector<std::string>& extra) {
  fs::remove_all(art);
  std::vector<std::string> args = {QUOR_BINARY, "index-sql", "--repo", corpus.string(), "--artifact-root", art.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto start = Clock::now();
  Run run;
  run.rc = bench::run_process(args);
  run.wall_ms = ms_since(start);
  return run;
}

double summary_timing(const fs::path& art, const char* key) {
  std::ifstream in(art / "summary.json");
  std::stringstream text;
  text << in.rdbuf();
  auto summary = support::json::parse(text.str());
  if (!summary.ok()) return -1;
  const auto* timings = summary->find("timingsMs");
  const auto* value = timings ? timings->find(key) : nullptr;
  return value ? value->to_f64().value_or(-1) : -1;
}

std::string candidate_counts(const fs::path& art) {
  auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_only);
  if (!db.ok()) return "no database";
  auto stmt = db->prepare("SELECT candidate_kind, COUNT(*) FROM dead_code_candidates GROUP BY 1 ORDER BY 1");
  if (!stmt.ok()) return "no candidates";
  std::string out;
  while (true) {
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    if (!out.empty()) out += ", ";
    out += stmt->column_text(0) + " " + stmt->column_text(1);
  }
  return out.empty() ? "none" : out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / ("quor-dead-code-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path corpus = argv[i];
    const std::string name = corpus.filename().string();
    const Run plain = index(corpus, dir / ("default-" + name), {});
    const fs::path light_art = dir / ("lightweight-" + name);
    const Run light = index(corpus, light_art, {"--derived-report-scope", "lightweight"});
    const double dead_code_ms = summary_timing(light_art, "projectDeadCodeMs");
    const bool met = plain.rc == 0 && light.rc == 0 && dead_code_ms >= 0 && dead_code_ms < plain.wall_ms / 3;
    std::printf("%s: default index-sql rc=%d %.0f ms | lightweight index-sql rc=%d %.0f ms, projectDeadCodeMs %.0f "
                "(target < default/3 = %.0f ms: %s)\n  candidates: %s\n",
                corpus.string().c_str(), plain.rc, plain.wall_ms, light.rc, light.wall_ms, dead_code_ms,
                plain.wall_ms / 3, met ? "met" : "MISSED",
                candidate_counts(light_art).c_str());
    std::fflush(stdout);
    if (plain.rc != 0 || light.rc != 0) status = 1;
  }
  fs::remove_all(dir);
  return status;
}
