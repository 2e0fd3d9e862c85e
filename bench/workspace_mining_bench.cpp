// Workspace mining speed: `workspace-reuse-sql`, `similar-code-sql` and
// `workspace-dead-code-sql` over three members, whole-process wall times
// beside the time of the member ingest that built their shards.
//
// Usage: bench_workspace_mining [--scratch DIR] [--names N] [ROOT ROOT ROOT]
// The roots default to the Go 1.19 sources, the Python 3.11 standard
// library and /usr/include. Each is registered as a hot product member with
// projection full (so symbol terms exist) and its shard under the scratch
// directory (a temporary one by default), then ingested once. Dead code is
// timed twice: the first call builds each member's derived dead-code
// tables, the second finds them. Similar code is the median over N target
// names taken from the shards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "shard_names.h"
#include "sql_index/sqlite.h"

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::seconds_since;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The number after `"key":` in a compact report, or -1.
long long count_of(const std::string& report, const std::string& key) {
  auto at = report.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::atoll(report.c_str() + at + key.size() + 3);
}

struct Timed {
  double seconds = 0.0;
  int status = 0;
  std::string out;
};

Timed timed(const std::vector<std::string>& args, const fs::path& out_file) {
  auto start = std::chrono::steady_clock::now();
  Timed t;
  t.status = bench::run_process(args, out_file.c_str());
  t.seconds = seconds_since(start);
  t.out = slurp(out_file);
  return t;
}

void line(const char* what, double seconds, double ingest, const std::string& detail) {
  double share = ingest > 0 ? 100.0 * seconds / ingest : 0.0;
  std::printf("%-34s %9.1f ms  %5.1f%% of ingest (target at most 10%%)  %s\n", what, seconds * 1000.0, share,
              detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = QUOR_BINARY;
  const std::optional<bench::WorkspaceArgs> args = bench::workspace_args(argc, argv, 9, "bench_workspace_mining");
  if (!args) return 2;
  const std::optional<fs::path>& scratch_arg = args->scratch_arg;
  const std::vector<fs::path>& roots = args->roots;
  fs::path scratch = scratch_arg ? *scratch_arg
                                 : fs::temp_directory_path() / ("quor-bench-mining-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "home");
  const std::string home = (scratch / "home").string();
  const fs::path out = scratch / "report.json";
  const std::optional<std::vector<fs::path>> added =
      bench::add_members(binary, home, scratch, roots, "bench_workspace_mining");
  if (!added) return 1;
  const std::vector<fs::path>& shards = *added;
  Timed ingest = timed({binary, "workspace-ingest-sql", "--artifact-root", home, "--set", "bench"}, out);
  if (ingest.status != 0) {
    std::fprintf(stderr, "bench_workspace_mining: workspace-ingest-sql failed\n");
    return 1;
  }
  std::printf("ingest of %zu members (reference): %.1f ms\n", roots.size(), ingest.seconds * 1000.0);

  Timed reuse = timed({binary, "workspace-reuse-sql", "--artifact-root", home, "--set", "bench"}, out);
  line("workspace-reuse-sql", reuse.seconds, ingest.seconds,
       "families " + std::to_string(count_of(reuse.out, "familyCount")) + (reuse.status ? " (failed)" : ""));

  const std::vector<std::string> names = bench::names_across(shards, args->name_count, 6);
  std::vector<double> similar;
  long long hits = 0;
  for (const std::string& name : names) {
    Timed t = timed({binary, "similar-code-sql", "--artifact-root", home, "--set", "bench", "--query", name}, out);
    similar.push_back(t.seconds);
    hits += std::max(0LL, count_of(t.out, "resultCount"));
  }
  line("similar-code-sql (median)", median(similar), ingest.seconds,
       std::to_string(names.size()) + " targets, " + std::to_string(hits) + " hits in all");

  for (const char* which : {"workspace-dead-code-sql (first)", "workspace-dead-code-sql (second)"}) {
    Timed dead = timed({binary, "workspace-dead-code-sql", "--artifact-root", home, "--set", "bench"}, out);
    line(which, dead.seconds, ingest.seconds,
         "candidates " + std::to_string(count_of(dead.out, "candidateCount")) + ", decision members " +
             std::to_string(count_of(dead.out, "decisionMemberCount")) + (dead.status ? " (failed)" : ""));
  }
  if (!scratch_arg) fs::remove_all(scratch);
  return 0;
}
