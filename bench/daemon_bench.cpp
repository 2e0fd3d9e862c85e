// Daemon load on a real tree: requests per second and p50/p99 latency of a
// mix of status, query_symbols (exact names) and callers (by stable key)
// served by `daemon-sql` over its Unix socket: from one client sending
// sequentially; from 8 clients taking turns (each connects, sends a batch,
// reads its answers and leaves); from 8 clients at once, each on its own
// connection; and from those 8 beside 50 slow clients that trickle bytes and
// never read, whose p99 should stay within 2x of the run without them.
// Beside it, in the same run, the whole-process time of the same queries
// through the one-shot subcommands, which is what the daemon saves. Then the
// median time of "edit_readiness" for one path beside "impact" for the same
// path, both through the daemon, which needs an index with the fact graph.
//
// Usage: bench_daemon [--corpus DIR] [--artifact-root DIR] [--requests N]
//                     [--derived-report-scope SCOPE]
// The corpus defaults to the Python standard library; the index is the one in
// --artifact-root when given, else `index-sql` builds one in a temporary
// directory with the given derived-report scope (default "fact-graph"). Everything runs on loopback (a socket in a temporary
// directory) and every loop is bounded by the request count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "socket_client.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace fs = std::filesystem;
namespace json = support::json;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

using Connection = bench::SocketClient;

struct Request {
  int kind = 0;  // 0 status, 1 query_symbols, 2 callers
  std::string line;
};

constexpr const char* kKinds[] = {"status", "query_symbols", "callers"};

struct Sample {
  int kind;
  double ms;
  bool ok;
};

// Prints the figures; returns the p99 over all requests.
double report(const char* title, const std::vector<Sample>& samples, double wall_ms) {
  std::vector<double> all;
  for (const Sample& s : samples) all.push_back(s.ms);
  std::printf("%s: %zu requests in %.0f ms, %.0f requests/s, p50 %.3f ms, p99 %.3f ms\n", title, samples.size(),
              wall_ms, static_cast<double>(samples.size()) / (wall_ms / 1000.0), percentile(all, 0.50),
              percentile(all, 0.99));
  for (int k = 0; k < 3; ++k) {
    std::vector<double> v;
    std::size_t failed = 0;
    for (const Sample& s : samples) {
      if (s.kind != k) continue;
      v.push_back(s.ms);
      failed += s.ok ? 0 : 1;
    }
    std::printf("  %-14s n=%-6zu p50 %.3f ms  p99 %.3f ms  (ok false: %zu)\n", kKinds[k], v.size(),
                percentile(v, 0.50), percentile(v, 0.99), failed);
  }
  return percentile(all, 0.99);
}

bool answered_ok(const std::string& line) { return line.find("\"ok\":true") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = "/usr/lib/python3.11";
  std::optional<fs::path> artifact_root;
  std::size_t total = 10000;
  std::string scope = "fact-graph";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--corpus") corpus = argv[i + 1];
    if (flag == "--artifact-root") artifact_root = fs::path(argv[i + 1]);
    if (flag == "--derived-report-scope") scope = argv[i + 1];
    if (flag == "--requests") total = static_cast<std::size_t>(std::atoll(argv[i + 1]));
  }
  corpus = fs::absolute(corpus);
  const std::string binary = QUOR_BINARY;
  fs::path work = fs::temp_directory_path() / ("quor-bench-daemon-" + std::to_string(::getpid()));
  fs::create_directories(work);
  if (!artifact_root) {
    artifact_root = work / "art";
    auto start = Clock::now();
    if (bench::run_process({binary, "index-sql", "--repo", corpus.string(), "--artifact-root", artifact_root->string(),
                           "--derived-report-scope", scope}) != 0) {
      std::fprintf(stderr, "index-sql failed on %s\n", corpus.c_str());
      return 1;
    }
    std::printf("index-sql of %s (derived-report scope %s): %.1f s\n", corpus.c_str(), scope.c_str(),
                ms_since(start) / 1000.0);
  }

  // Names and seeds: symbols that have callers, every k-th of them.
  std::vector<std::pair<std::string, std::string>> symbols;  // display name, stable key
  std::vector<std::string> changed_paths;  // files defining a called symbol, every k-th
  std::int64_t fact_graph_files = 0;
  {
    auto db = sql_index::Connection::open(*artifact_root / "code-index.sqlite", sql_index::OpenMode::read_only);
    if (!db.ok()) {
      std::fprintf(stderr, "%s\n", db.error().message.c_str());
      return 1;
    }
    auto stmt = db->prepare(
        "SELECT n.display_name, n.stable_key FROM nodes n JOIN symbols s ON s.node_id = n.node_id WHERE EXISTS "
        "(SELECT 1 FROM edges e WHERE e.to_node_id = n.node_id AND e.kind = 'calls') ORDER BY n.node_id");
    while (stmt.ok() && *stmt->step()) symbols.emplace_back(stmt->column_text(0), stmt->column_text(1));
    auto paths = db->prepare(
        "SELECT DISTINCT f.path FROM files f JOIN symbols s ON s.file_id = f.file_id WHERE EXISTS "
        "(SELECT 1 FROM edges e WHERE e.to_node_id = s.node_id AND e.kind = 'calls') ORDER BY f.path");
    std::vector<std::string> all_paths;
    while (paths.ok() && *paths->step()) all_paths.push_back(paths->column_text(0));
    const std::size_t path_step = std::max<std::size_t>(1, all_paths.size() / 20);
    for (std::size_t i = 0; i < all_paths.size(); i += path_step) changed_paths.push_back(all_paths[i]);
    auto counted = db->query_int64("SELECT COUNT(*) FROM code_structure_fact_graph_files");
    fact_graph_files = counted.ok() ? *counted : 0;
  }
  if (symbols.empty()) {
    std::fprintf(stderr, "no called symbols in the index\n");
    return 1;
  }
  std::size_t step = std::max<std::size_t>(1, symbols.size() / 500);
  std::vector<std::pair<std::string, std::string>> picked;
  for (std::size_t i = 0; i < symbols.size(); i += step) picked.push_back(symbols[i]);
  std::printf("corpus %s: %zu called symbols, %zu used\n", corpus.c_str(), symbols.size(), picked.size());

  auto request = [&](std::size_t i) {
    Request r;
    r.kind = static_cast<int>(i % 3);
    const auto& [name, key] = picked[(i / 3) % picked.size()];
    json::Value v = json::Value::object();
    v.set("schemaVersion", 1);
    v.set("requestId", "bench-" + std::to_string(i));
    v.set("repoPath", corpus.string());
    v.set("op", kKinds[r.kind]);
    if (r.kind == 1) v.set("query", name);
    if (r.kind == 2) v.set("seedStableKey", key);
    r.line = json::to_compact(v) + "\n";
    return r;
  };

  fs::path socket = work / "d.sock";
  pid_t daemon = bench::spawn_process({binary, "daemon-sql", "--repo", corpus.string(), "--artifact-root",
                        artifact_root->string(), "--socket", socket.string()});
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = Connection(socket).fd >= 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!up) {
    std::fprintf(stderr, "daemon did not start\n");
    return 1;
  }

  // Warm-up: the first request of each kind opens the cached connection.
  {
    Connection c(socket);
    for (std::size_t i = 0; i < 30; ++i) {
      c.send(request(i).line);
      c.line();
    }
  }

  // One client, sequential.
  {
    std::vector<Sample> samples;
    samples.reserve(total);
    Connection c(socket);
    auto wall = Clock::now();
    for (std::size_t i = 0; i < total; ++i) {
      Request r = request(i);
      auto t = Clock::now();
      c.send(r.line);
      auto line = c.line();
      samples.push_back({r.kind, ms_since(t), line && answered_ok(*line)});
      if (!line) break;
    }
    (void)report("1 client, sequential", samples, ms_since(wall));
  }

  // 8 clients taking turns: each turn connects, sends one batch of 10 and
  // reads its answers; a latency runs from a request's send to its answer,
  // so it includes the wait for the turn.
  {
    constexpr int kClients = 8;
    constexpr std::size_t kBatch = 10;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<Sample> samples;
    samples.reserve(total);
    auto wall = Clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&] {
        std::vector<Sample> mine;
        while (true) {
          std::size_t first = next.fetch_add(kBatch);
          if (first >= total) break;
          std::size_t last = std::min(first + kBatch, total);
          Connection c(socket);
          if (c.fd < 0) break;
          std::vector<Request> batch;
          for (std::size_t i = first; i < last; ++i) batch.push_back(request(i));
          for (const Request& r : batch) {
            auto t0 = Clock::now();
            c.send(r.line);
            auto line = c.line();
            mine.push_back({r.kind, ms_since(t0), line && answered_ok(*line)});
          }
        }
        std::lock_guard lock(mu);
        samples.insert(samples.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : clients) t.join();
    (void)report("8 clients taking turns", samples, ms_since(wall));
  }

  // 8 well-behaved clients at once, each on its own connection sending its
  // next request when the last is answered; then the same beside 50 slow
  // clients that trickle their requests a byte at a time and never read
  // their answers.
  auto at_once = [&](int slow_clients) {
    constexpr int kClients = 8;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> done{false};
    std::mutex mu;
    std::vector<Sample> samples;
    samples.reserve(total);
    std::thread slow([&] {
      std::vector<std::unique_ptr<Connection>> conns;
      for (int i = 0; i < slow_clients; ++i) {
        conns.push_back(std::make_unique<Connection>(socket));
        int flags = ::fcntl(conns.back()->fd, F_GETFL);
        ::fcntl(conns.back()->fd, F_SETFL, flags | O_NONBLOCK);
      }
      std::string line = request(0).line;
      for (std::size_t k = 0; !done.load() && !conns.empty(); ++k) {
        for (auto& c : conns) (void)::send(c->fd, line.data() + k % line.size(), 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the slow ones are in
    auto wall = Clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&] {
        std::vector<Sample> mine;
        Connection c(socket);
        while (c.fd >= 0) {
          std::size_t i = next.fetch_add(1);
          if (i >= total) break;
          Request r = request(i);
          auto t0 = Clock::now();
          c.send(r.line);
          auto line = c.line();
          mine.push_back({r.kind, ms_since(t0), line && answered_ok(*line)});
          if (!line) break;
        }
        std::lock_guard lock(mu);
        samples.insert(samples.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : clients) t.join();
    double wall_ms = ms_since(wall);
    done = true;
    slow.join();
    std::string title = slow_clients == 0 ? "8 clients at once"
                                          : "8 clients at once beside " + std::to_string(slow_clients) + " slow ones";
    return report(title.c_str(), samples, wall_ms);
  };
  double p99_alone = at_once(0);
  double p99_beside = at_once(50);
  std::printf("p99 beside 50 slow clients / p99 without: %.2f (target: at most 2)\n",
              p99_alone > 0 ? p99_beside / p99_alone : 0.0);

  // edit_readiness beside impact for the same path, alternating, 3 rounds.
  {
    Connection c(socket);
    std::vector<double> impact_ms, readiness_ms;
    std::size_t failed = 0;
    std::string last_status;
    auto timed = [&](const char* op, const std::string& path, std::vector<double>& into) {
      json::Value v = json::Value::object();
      v.set("schemaVersion", 1);
      v.set("requestId", std::string("bench-") + op);
      v.set("repoPath", corpus.string());
      v.set("op", op);
      v.set("changedPath", path);
      auto t = Clock::now();
      c.send(json::to_compact(v) + "\n");
      auto line = c.line();
      into.push_back(ms_since(t));
      if (!line || !answered_ok(*line)) ++failed;
      if (line && std::string(op) == "edit_readiness") {
        auto parsed = json::parse(*line);
        const json::Value* payload = parsed.ok() ? parsed->find("payload") : nullptr;
        const json::Value* status = payload ? payload->find("readinessStatus") : nullptr;
        if (status) last_status = status->as_string();
      }
    };
    for (int round = 0; round < 3; ++round) {
      for (const std::string& path : changed_paths) {
        timed("impact", path, impact_ms);
        timed("edit_readiness", path, readiness_ms);
      }
    }
    const double impact_p50 = percentile(impact_ms, 0.5);
    const double readiness_p50 = percentile(readiness_ms, 0.5);
    std::printf("edit_readiness beside impact, one path each (%zu paths x 3, fact-graph files %lld): impact p50 %.3f ms, "
                "edit_readiness p50 %.3f ms, ratio %.2f (target <= 2), last status %s, ok false: %zu\n",
                changed_paths.size(), static_cast<long long>(fact_graph_files), impact_p50, readiness_p50,
                impact_p50 > 0 ? readiness_p50 / impact_p50 : 0.0, last_status.c_str(), failed);
  }

  {
    Connection c(socket);
    json::Value v = json::Value::object();
    v.set("schemaVersion", 1);
    v.set("requestId", "bench-stop");
    v.set("repoPath", corpus.string());
    v.set("op", "shutdown");
    c.send(json::to_compact(v) + "\n");
    c.line();
  }
  bench::wait_process(daemon);

  // Reference: the same queries as one process each.
  {
    std::vector<double> status, symbols_ms, callers;
    for (std::size_t i = 0; i < 20; ++i) {
      const auto& [name, key] = picked[i % picked.size()];
      std::string art = artifact_root->string();
      auto t = Clock::now();
      bench::run_process({binary, "status-sql", "--repo", corpus.string(), "--artifact-root", art});
      status.push_back(ms_since(t));
      t = Clock::now();
      bench::run_process({binary, "query-symbols-sql", "--repo", corpus.string(), "--artifact-root", art, "--query", name});
      symbols_ms.push_back(ms_since(t));
      t = Clock::now();
      bench::run_process({binary, "callers-sql", "--repo", corpus.string(), "--artifact-root", art, "--stable-key", key});
      callers.push_back(ms_since(t));
    }
    std::printf("reference, one process per query (20 each): status-sql p50 %.2f ms, query-symbols-sql p50 %.2f ms, "
                "callers-sql p50 %.2f ms\n",
                percentile(status, 0.5), percentile(symbols_ms, 0.5), percentile(callers, 0.5));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
