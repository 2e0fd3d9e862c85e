// Dead-code candidates on a real tree, each figure beside its reference in
// the same run:
//   (1) `index-sql` plus the first `dead-code-candidates-sql` (which builds
//       the candidates of the new epoch) beside `vulture` over the same
//       directory (target: no slower than vulture);
//   (2) a warm repeat of the dead_code_candidates op through `daemon-sql`
//       (limit 500, the op's default) beside the query's own candidate
//       statement run alone by the sqlite3 shell on the same database with
//       the same limit (the floor; target: within 2x of it). Medians of 5.
//
// Usage: bench_dead_code_query DIR...   (scripts/bench dead_code_query defaults to the
// Python standard library).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dead_code/candidate_queries.h"
#include "support/json.h"

namespace fs = std::filesystem;
namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepeats = 5;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Socket {
  int fd = -1;
  std::string pending;
  explicit Socket(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.native().size(), sizeof addr.sun_path - 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  bool send(const std::string& bytes) {
    for (std::size_t off = 0; off < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::optional<std::string> line() {
    for (std::size_t scanned = 0;;) {
      auto nl = pending.find('\n', scanned);
      if (nl != std::string::npos) {
        std::string out = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return out;
      }
      scanned = pending.size();
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// The candidate statement with its parameters written in: no kind, no
// prefix, no exclusion, the given row limit.
std::string literal_statement(std::uint64_t limit) {
  std::string sql = dead_code::candidate_queries::dead_code_candidate_sql();
  const std::pair<std::string, std::string> params[] = {
      {"?1", "NULL"}, {"?2", "NULL"}, {"?3", "NULL"}, {"?4", "0"}, {"?5", std::to_string(limit)}};
  for (const auto& [from, to] : params) {
    for (std::size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, from.size(), to);
  }
  return sql + ";\n";
}

void corpus_case(const fs::path& corpus, const fs::path& dir) {
  const std::string name = corpus.filename().string();
  const fs::path art = dir / ("art-" + name);
  fs::remove_all(art);

  auto start = Clock::now();
  int rc = bench::run_process({QUOR_BINARY, "index-sql", "--repo", corpus.string(), "--artifact-root", art.string()});
  const double index_ms = ms_since(start);
  const fs::path first_out = dir / ("first-" + name + ".json");
  start = Clock::now();
  int qrc = bench::run_process({QUOR_BINARY, "dead-code-candidates-sql", "--repo", corpus.string(), "--artifact-root",
                                art.string()},
                               first_out.c_str());
  const double first_ms = ms_since(start);
  std::uint64_t count = 0;
  if (auto report = json::parse(read_text(first_out)); report.ok()) {
    if (const auto* c = report->find("candidateCount")) count = c->to_u64().value_or(0);
  }
  start = Clock::now();
  int vrc = bench::run_process({"vulture", corpus.string()});
  const double vulture_ms = ms_since(start);
  const double ours = index_ms + first_ms;
  std::printf("%s: index-sql rc=%d %.0f ms + first dead-code-candidates-sql rc=%d %.0f ms (%llu candidates) = "
              "%.0f ms | vulture rc=%d %.0f ms",
              corpus.string().c_str(), rc, index_ms, qrc, first_ms, static_cast<unsigned long long>(count), ours, vrc,
              vulture_ms);
  if (vrc < 0 || vrc == 127) {
    std::printf(" (vulture unavailable)\n");
  } else {
    std::printf(" (target <= vulture: %s)\n", ours <= vulture_ms ? "met" : "MISSED");
  }
  if (rc != 0 || qrc != 0) return;

  // The warm daemon repeat.
  const fs::path socket = dir / ("d-" + name + ".sock");
  pid_t daemon = bench::spawn_process({QUOR_BINARY, "daemon-sql", "--repo", corpus.string(), "--artifact-root",
                                       art.string(), "--socket", socket.string()});
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = Socket(socket).fd >= 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!up) {
    std::printf("  daemon did not start\n");
    bench::wait_process(daemon);
    return;
  }
  json::Value head = json::Value::object();
  head.set("schemaVersion", 1);
  head.set("requestId", "bench");
  head.set("repoPath", corpus.string());
  head.set("op", "dead_code_candidates");
  const std::string request = json::to_compact(head) + "\n";
  std::vector<double> daemon_ms;
  bool all_ok = true;
  {
    Socket c(socket);
    for (int i = 0; i <= kRepeats; ++i) {
      auto t = Clock::now();
      c.send(request);
      auto line = c.line();
      const double ms = ms_since(t);
      all_ok = all_ok && line && line->find("\"ok\":true") != std::string::npos;
      if (i > 0) daemon_ms.push_back(ms);  // the first request warms the runtime
    }
    json::Value stop = head;
    stop.set("op", "shutdown");
    c.send(json::to_compact(stop) + "\n");
    c.line();
  }
  bench::wait_process(daemon);

  // The floor: the statement alone in the sqlite3 shell, same database and limit.
  const fs::path statement = dir / ("statement-" + name + ".sql");
  std::ofstream(statement) << literal_statement(500);
  std::vector<double> shell_ms;
  int src = 0;
  for (int i = 0; i <= kRepeats; ++i) {
    auto t = Clock::now();
    src = bench::run_process({"sqlite3", "-batch", (art / "code-index.sqlite").string(), ".read " + statement.string()});
    if (i > 0) shell_ms.push_back(ms_since(t));
  }
  const double ours_warm = median(daemon_ms);
  const double floor = median(shell_ms);
  std::printf("  warm daemon dead_code_candidates (limit 500) p50 %.1f ms%s | sqlite3 shell statement rc=%d p50 %.1f ms "
              "(target <= 2x: %s, ratio %.2f)\n",
              ours_warm, all_ok ? "" : " (some answers failed)", src, floor, ours_warm <= 2 * floor ? "met" : "MISSED",
              floor > 0 ? ours_warm / floor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / ("quor-dead-code-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int i = 1; i < argc; ++i) corpus_case(argv[i], dir);
  fs::remove_all(dir);
  return 0;
}
