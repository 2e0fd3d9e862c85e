// Warm candidate queries through the daemon beside their SQL floor: for each
// corpus directory, `index-sql --derived-report-scope lightweight` builds an
// index, `daemon-sql` serves it, one reuse query builds the candidates, and
// then the median over N requests of op "interface_sprawl" (limit 25000)
// and op "reuse_opportunity_candidates" (limit 1000) is printed beside the
// median over N runs of the sqlite3 shell executing the plain SELECT each
// one reads (the export rows; the 30-column candidate statement), on the
// same database in the same run. Target: each within 3x of its floor. For
// reading the reuse figure it also prints the statement followed by the
// per-candidate reference statements, run the same way.
//
// Usage: bench_reuse_query [--requests N] [DIR ...]
// (default: the Go 1.19 sources and the Python standard library).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "socket_client.h"
#include "reuse/reuse_opportunity_query.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace fs = std::filesystem;
namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using Client = bench::SocketClient;

// The candidate statement with its parameters filled in: no kind, subtype
// or prefix, no exclusion, `limit` rows.
std::string plain_reuse_select(std::uint64_t limit) {
  std::string sql = reuse::reuse_opportunity_query::reuse_opportunity_candidate_sql();
  auto replace = [&](const std::string& from, const std::string& to) {
    for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  };
  replace("?1", "NULL");
  replace("?2", "NULL");
  replace("?3", "NULL");
  replace("?4", "NULL");
  replace("?5", "0");
  replace("?6", std::to_string(limit));
  return sql + ";";
}

// The candidate statement followed by the reference statement of every
// candidate it returns: all the SQL one query runs, as one sqlite3 script.
std::string reuse_select_with_refs(const fs::path& db, std::uint64_t limit) {
  std::string script = plain_reuse_select(limit) + "\n";
  auto conn = sql_index::Connection::open(db, sql_index::OpenMode::read_only);
  if (!conn.ok()) return script;
  auto ids = conn->prepare("SELECT candidate_id FROM reuse_opportunity_candidates WHERE compatibility_kind IS NULL "
                           "ORDER BY review_priority_score DESC, confidence DESC, candidate_id ASC LIMIT " +
                           std::to_string(limit));
  while (ids.ok()) {
    auto row = ids->step();
    if (!row.ok() || !*row) break;
    std::string id;
    for (char ch : ids->column_text(0)) {
      if (ch == '\'') id += '\'';
      id += ch;
    }
    script += "SELECT f.path, n.stable_key, n.display_name, n.start_line, r.role, r.evidence_json FROM "
              "reuse_opportunity_candidate_refs r JOIN files f ON f.file_id = r.file_id JOIN nodes n ON n.node_id = "
              "r.node_id WHERE r.candidate_id = '" + id + "' ORDER BY CASE r.role WHEN 'representative' THEN 0 ELSE "
              "1 END ASC, f.path ASC, COALESCE(n.start_line, 0) ASC, n.display_name ASC;\n";
  }
  return script;
}

const char* kExportSelect =
    "SELECT f.path, e.export_name, e.export_kind, n.stable_key, s.kind, e.source_line FROM export_symbols e JOIN "
    "files f ON f.file_id = e.file_id LEFT JOIN nodes n ON n.node_id = e.node_id LEFT JOIN symbols s ON s.node_id = "
    "e.node_id WHERE e.is_public = 1 ORDER BY f.path, e.export_name LIMIT 25000;";

std::string request(const fs::path& repo, const std::string& op, std::uint64_t limit, std::size_t i) {
  json::Value v = json::Value::object();
  v.set("schemaVersion", 1);
  v.set("requestId", "bench-" + std::to_string(i));
  v.set("repoPath", repo.string());
  v.set("op", op);
  v.set("limit", limit);
  return json::to_compact(v) + "\n";
}

// Median time of the request over `n` runs on one connection, and the
// payload's candidate count of the last answer; -1 when an answer failed.
std::pair<double, long> time_op(const fs::path& socket, const fs::path& repo, const std::string& op,
                                std::uint64_t limit, std::size_t n, std::size_t* bytes) {
  Client c(socket);
  std::vector<double> samples;
  long count = -1;
  for (std::size_t i = 0; i < n; ++i) {
    auto t = Clock::now();
    c.send(request(repo, op, limit, i));
    auto answer = c.line();
    samples.push_back(ms_since(t));
    if (!answer || answer->find("\"ok\":true") == std::string::npos) {
      std::fprintf(stderr, "%s failed: %s\n", op.c_str(), answer ? answer->substr(0, 300).c_str() : "(no answer)");
      return {median(samples), -1};
    }
    if (i + 1 == n) {
      *bytes = answer->size();
      auto parsed = json::parse(*answer);
      if (parsed.ok()) {
        const json::Value* payload = parsed->find("payload");
        const json::Value* cc = payload ? payload->find("candidateCount") : nullptr;
        count = cc ? static_cast<long>(cc->to_u64().value_or(0)) : -1;
      }
    }
  }
  return {median(samples), count};
}

// Median whole-process time of the sqlite3 shell running `sql` on `db`.
double time_sqlite(const fs::path& db, const std::string& sql, std::size_t n) {
  std::vector<double> samples;
  for (std::size_t i = 0; i < n; ++i) {
    auto t = Clock::now();
    if (bench::run_process({"sqlite3", "-readonly", db.string(), sql}) != 0) {
      std::fprintf(stderr, "sqlite3 failed on %s\n", db.c_str());
      return -1;
    }
    samples.push_back(ms_since(t));
  }
  return median(samples);
}

// The same for a script fed on standard input.
double time_sqlite_script(const fs::path& db, const std::string& script, std::size_t n) {
  const fs::path file = db.parent_path() / "bench-script.sql";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return -1;
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
  }
  std::vector<double> samples;
  for (std::size_t i = 0; i < n; ++i) {
    auto t = Clock::now();
    if (bench::run_process({"sqlite3", "-readonly", db.string(), ".read " + file.string()}) != 0) return -1;
    samples.push_back(ms_since(t));
  }
  return median(samples);
}

int bench_corpus(const fs::path& corpus, const fs::path& work, std::size_t n) {
  const std::string binary = QUOR_BINARY;
  const fs::path art = work / "art";
  auto start = Clock::now();
  if (bench::run_process({binary, "index-sql", "--repo", corpus.string(), "--artifact-root", art.string(),
                          "--derived-report-scope", "lightweight"}) != 0) {
    std::fprintf(stderr, "index-sql failed on %s\n", corpus.c_str());
    return 1;
  }
  std::printf("== %s: index-sql --derived-report-scope lightweight %.1f s\n", corpus.c_str(), ms_since(start) / 1000);

  const fs::path socket = work / "d.sock";
  pid_t daemon = bench::spawn_process({binary, "daemon-sql", "--repo", corpus.string(), "--artifact-root",
                                       art.string(), "--socket", socket.string()});
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = Client(socket).fd >= 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!up) {
    std::fprintf(stderr, "daemon did not start\n");
    return 1;
  }
  int status = 0;
  {
    // Warm: the first reuse query builds the candidates when the build left
    // them stale; one sprawl request opens everything it reads.
    std::size_t bytes = 0;
    auto first = time_op(socket, corpus, "reuse_opportunity_candidates", 1000, 1, &bytes);
    (void)time_op(socket, corpus, "interface_sprawl", 25000, 1, &bytes);
    std::printf("first reuse query (builds when stale): %.1f ms\n", first.first);

    const fs::path db = art / "code-index.sqlite";
    struct Case {
      const char* op;
      std::uint64_t limit;
      std::string sql;
    } cases[] = {{"interface_sprawl", 25000, kExportSelect},
                 {"reuse_opportunity_candidates", 1000, plain_reuse_select(1000)}};
    for (const Case& c : cases) {
      std::size_t bytes = 0;
      auto [ms, count] = time_op(socket, corpus, c.op, c.limit, n, &bytes);
      const double floor = time_sqlite(db, c.sql, n);
      if (count < 0 || floor < 0) status = 1;
      std::printf("%-30s limit %-6llu daemon median %8.2f ms (%ld candidates, %zu bytes) | sqlite3 plain SELECT "
                  "median %8.2f ms | ratio %.2fx (target <= 3x)\n",
                  c.op, static_cast<unsigned long long>(c.limit), ms, count, bytes, floor,
                  floor > 0 ? ms / floor : 0.0);
    }
    // For reading the reuse figure: the statement plus one reference
    // statement per candidate, which the query also runs.
    const double with_refs = time_sqlite_script(db, reuse_select_with_refs(db, 1000), n);
    std::printf("%-30s sqlite3 statement + reference statements median %8.2f ms\n", "", with_refs);
  }
  {
    Client c(socket);
    c.send(request(corpus, "shutdown", 0, 0));
    c.line();
  }
  bench::wait_process(daemon);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 20;
  std::vector<fs::path> corpora;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--requests" && i + 1 < argc) {
      n = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      corpora.push_back(fs::absolute(arg));
    }
  }
  if (corpora.empty()) corpora = {"/usr/share/go-1.19/src", "/usr/lib/python3.11"};
  int status = 0;
  for (std::size_t i = 0; i < corpora.size(); ++i) {
    fs::path work = fs::temp_directory_path() / ("quor-bench-reuse-query-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(i));
    fs::create_directories(work);
    status |= bench_corpus(corpora[i], work, n);
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return status;
}
