// The whole index build (`index-sql` defaults: base graph, core indexes
// after the load, ranks and terms deferred) on real trees with every core,
// on a new database (cold-fast) and as a rebuild over the existing one,
// beside Universal Ctags (definitions) and GNU Global's gtags (definitions
// and references, GTAGSLABEL=new-ctags, and native-pygments: references in
// every language) run over the same files in the same run. The new-database
// build, ctags and gtags run in alternating rounds, so a change of the
// machine's load reaches all three; each row gives the wall time and the
// user+sys CPU of its best round, and the build's row the CPU shares of its
// edge pass (reference resolution with the edge rows' writes), of its
// core indexes and of reference resolution alone (the thread CPU of its
// indexes and of each file's resolution, over the process's CPU). The write phase
// is printed beside a floor: the same rows loaded into a new database with
// the build's cold-fast settings, one prepared INSERT per row in key order,
// then the same core indexes. Every build and tool runs in a child process,
// so each peak resident size is its own. Usage: bench_index_full DIR [DIR ...]
// (QUOR_BENCH_ROUNDS sets the rounds, 3 by default; QUOR_BENCH_PYGMENTS=0
// leaves out the native-pygments run.)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "index_build/pipeline.h"
#include "index_build/projection_run.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"

namespace {

namespace fs = std::filesystem;

int rounds() {
  const char* text = std::getenv("QUOR_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 3;
  return n > 0 ? n : 3;
}
const int kRuns = rounds();

bool runs_pygments() {
  const char* text = std::getenv("QUOR_BENCH_PYGMENTS");
  return !text || std::string_view(text) != "0";
}

struct Figures {
  double wall_s = 0;
  double parse_s = 0;
  double write_s = 0;  // graph projection transaction + core indexes
  double cpu_s = 0;    // user + sys of the whole process
  double edges_cpu_s = 0;    // the edge pass: resolution and edge rows
  double indexes_cpu_s = 0;  // core indexes and the finalize batch
  double resolution_cpu_s = 0;  // reference resolution, thread CPU summed
  std::uint64_t files = 0;
  long peak_rss_kb = 0;
  bool ok = false;
};

double cpu_seconds(const rusage& usage) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Runs `body` in a child that reports its `Result` through a pipe: the
// child's memory, and what it leaves behind in the heap, is its own. The
// child's resource usage goes to `usage` when given.
template <class Result, class Body>
Result value_in_child(Body body, rusage* usage = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Result r = body();
    ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  Result r;
  ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  rusage own{};
  wait4(child, &status, 0, usage ? usage : &own);
  return n == static_cast<ssize_t>(sizeof r) ? r : Result{};
}

// Runs `body` in a child; its `Figures` with the child's peak RSS and CPU.
template <class Body>
Figures in_child(Body body) {
  rusage usage{};
  Figures f = value_in_child<Figures>(body, &usage);
  if (!f.ok) return {};
  f.peak_rss_kb = usage.ru_maxrss;
  f.cpu_s = cpu_seconds(usage);
  return f;
}

double ms_to_s(const sql_index::SqlSummary& s, const char* key) {
  auto it = s.timings_ms.find(key);
  return it == s.timings_ms.end() ? 0.0 : static_cast<double>(it->second) / 1000.0;
}

Figures build(const fs::path& repo, const fs::path& artifacts) {
  return in_child([&] {
    unsetenv("QUOR_SQL_PARSE_THREADS");
    unsetenv("QUOR_SQL_PARALLEL_PARSE");
    auto start = std::chrono::steady_clock::now();
    auto summary = index_build::index_sql_with_options(repo, artifacts, 1000000, index_build::SqlIndexOptions{});
    Figures f;
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!summary.ok()) {
      std::fprintf(stderr, "%s\n", summary.error().message.c_str());
      return f;
    }
    f.ok = true;
    f.parse_s = ms_to_s(*summary, "parseMs");
    f.write_s = ms_to_s(*summary, "projectSqlMs") + ms_to_s(*summary, "queryIndexesMs");
    // CPU figures are kept in microseconds: ms_to_s of them gives ms.
    f.edges_cpu_s = ms_to_s(*summary, "projectEdgeInsertCpuUs") / 1000.0;
    f.indexes_cpu_s = ms_to_s(*summary, "queryIndexesCpuUs") / 1000.0;
    f.resolution_cpu_s = static_cast<double>(index_build::resolution_cpu_us_in_process()) / 1e6;
    f.files = summary->counts.files;
    return f;
  });
}

// A tool run in `dir` with extra environment; the wall time and peak RSS.
Figures tool(const fs::path& dir, const std::vector<std::string>& argv, const char* env = nullptr) {
  auto start = std::chrono::steady_clock::now();
  Figures f;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (env) putenv(const_cast<char*>(env));
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  f.peak_rss_kb = usage.ru_maxrss;
  f.cpu_s = cpu_seconds(usage);
  return f;
}

// Keeps the quicker of `best` and `f`.
void keep_best(Figures& best, const Figures& f) {
  if (f.ok && (!best.ok || f.wall_s < best.wall_s)) best = f;
}

template <class Run>
Figures best_of(Run run, int runs = kRuns) {
  Figures best;
  for (int i = 0; i < runs; ++i) keep_best(best, run());
  return best;
}

// The repository-relative paths the index stored, one a line.
std::uint64_t write_file_list(const fs::path& db_path, const fs::path& list) {
  sqlite3* db = nullptr;
  std::uint64_t n = 0;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    std::ofstream out(list);
    if (sqlite3_prepare_v2(db, "SELECT path FROM files WHERE parse_status = 'parsed' ORDER BY path", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        out << reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) << '\n';
        ++n;
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return n;
}

// The graph tables a build writes, loaded from `built` into a new database
// with the cold-fast settings in one transaction: rows in key order, one
// prepared INSERT per row, then the core indexes. Seconds for rows and for
// indexes.
struct Floor {
  double rows_s = 0;
  double indexes_s = 0;
  bool ok = false;
};

Floor floor_load(const fs::path& built, const fs::path& target) {
  static const char* kTables[] = {"source_epochs", "files", "nodes", "symbols", "export_symbols",
                                  "package_dependencies", "package_manifest_entrypoints", "edges",
                                  "edge_properties", "import_refs", "package_import_refs"};
  Floor f;
  fs::remove(target);
  auto db = sql_index::Connection::open(target, sql_index::OpenMode::create);
  if (!db.ok()) return f;
  if (!sql_index::schema::apply_schema_with_mode(*db, true).ok()) return f;
  if (!db->exec("PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 268435456; PRAGMA cache_size = -65536; "
                "PRAGMA foreign_keys = OFF;")
           .ok()) {
    return f;
  }
  sqlite3* src = nullptr;
  if (sqlite3_open_v2(built.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return f;
  // Rows read up front, so the timed part only inserts.
  struct Table {
    std::string insert;
    std::vector<std::vector<std::string>> rows;  // "" NULL, "i"/"r"/"t" + value
  };
  std::vector<Table> tables;
  for (const char* name : kTables) {
    Table t;
    sqlite3_stmt* read = nullptr;
    const std::string select = std::string("SELECT * FROM ") + name + " ORDER BY 1";
    if (sqlite3_prepare_v2(src, select.c_str(), -1, &read, nullptr) != SQLITE_OK) continue;
    const int n = sqlite3_column_count(read);
    std::string columns, params;
    for (int c = 0; c < n; ++c) {
      columns += std::string(c ? ", " : "") + sqlite3_column_name(read, c);
      params += std::string(c ? ", " : "") + "?" + std::to_string(c + 1);
    }
    t.insert = std::string("INSERT INTO ") + name + "(" + columns + ") VALUES (" + params + ")";
    while (sqlite3_step(read) == SQLITE_ROW) {
      std::vector<std::string> values;
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(read, c)) {
          case SQLITE_NULL: values.emplace_back(); break;
          case SQLITE_INTEGER: values.push_back("i" + std::to_string(sqlite3_column_int64(read, c))); break;
          case SQLITE_FLOAT: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "r%.17g", sqlite3_column_double(read, c));
            values.emplace_back(buf);
            break;
          }
          default:
            values.push_back("t" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(read, c)),
                                               static_cast<std::size_t>(sqlite3_column_bytes(read, c))));
        }
      }
      t.rows.push_back(std::move(values));
    }
    sqlite3_finalize(read);
    tables.push_back(std::move(t));
  }
  sqlite3_close(src);
  const auto start = std::chrono::steady_clock::now();
  if (!db->exec("BEGIN").ok()) return f;
  for (const Table& t : tables) {
    auto stmt = db->prepare(t.insert);
    if (!stmt.ok()) return f;
    for (const auto& values : t.rows) {
      (void)stmt->reset();
      for (std::size_t c = 0; c < values.size(); ++c) {
        const std::string& v = values[c];
        const int at = static_cast<int>(c + 1);
        if (v.empty()) {
          (void)stmt->bind_null(at);
        } else if (v[0] == 'i') {
          (void)stmt->bind_int64(at, std::stoll(v.substr(1)));
        } else if (v[0] == 'r') {
          (void)stmt->bind_double(at, std::stod(v.substr(1)));
        } else {
          (void)stmt->bind_text(at, std::string_view(v).substr(1));
        }
      }
      if (!stmt->run().ok()) return f;
    }
  }
  const auto rows_done = std::chrono::steady_clock::now();
  if (!sql_index::schema::create_core_indexes(*db).ok()) return f;
  if (!db->exec("COMMIT").ok()) return f;
  const auto end = std::chrono::steady_clock::now();
  f.rows_s = std::chrono::duration<double>(rows_done - start).count();
  f.indexes_s = std::chrono::duration<double>(end - rows_done).count();
  f.ok = true;
  return f;
}

void row(const char* tree, const char* what, const Figures& f, std::uint64_t files, double db_mb) {
  if (!f.ok) {
    std::printf("%-28s %-22s failed\n", tree, what);
    return;
  }
  std::printf("%-28s %-22s %7llu %8.2f %8.2f %9.0f %8.1f", tree, what, static_cast<unsigned long long>(files),
              f.wall_s, f.cpu_s, static_cast<double>(files) / f.wall_s, static_cast<double>(f.peak_rss_kb) / 1024.0);
  if (db_mb >= 0) std::printf(" %8.1f", db_mb);
  if (f.parse_s > 0 || f.write_s > 0) std::printf("   parse %.2f s, write %.2f s", f.parse_s, f.write_s);
  if (f.cpu_s > 0 && (f.edges_cpu_s > 0 || f.indexes_cpu_s > 0)) {
    std::printf("; CPU: edge pass %.1f%%, core indexes %.1f%%", 100.0 * f.edges_cpu_s / f.cpu_s,
                100.0 * f.indexes_cpu_s / f.cpu_s);
  }
  if (f.cpu_s > 0 && f.resolution_cpu_s > 0) {
    std::printf("; reference resolution %.2f s = %.1f%% of build CPU (target <= 10%%)", f.resolution_cpu_s,
                100.0 * f.resolution_cpu_s / f.cpu_s);
  }
  std::printf("\n");
}

double file_mb(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0.0 : static_cast<double>(n) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_index_full DIR [DIR ...]\n");
    return 2;
  }
  auto scratch = fs::temp_directory_path() / ("quor-index-full-bench-" + std::to_string(getpid()));
  std::printf("%-28s %-22s %7s %8s %8s %9s %8s %8s\n", "tree", "run", "files", "wall s", "cpu s", "files/s", "peak MB",
              "db MB");
  for (int i = 1; i < argc; ++i) {
    const fs::path repo = fs::canonical(argv[i]);
    const fs::path work = scratch / std::to_string(i);
    const fs::path artifacts = work / "index";
    const fs::path db = artifacts / "code-index.sqlite";
    fs::create_directories(work);

    const fs::path list = work / "files.txt";
    const fs::path tags = work / "tags";
    const fs::path gtags_dir = work / "gtags";
    auto gtags_files_mb = [&] {
      return file_mb(gtags_dir / "GTAGS") + file_mb(gtags_dir / "GRTAGS") + file_mb(gtags_dir / "GPATH");
    };
    // Rounds alternate the new-database build with the two tools, which
    // read the files the first build stored.
    Figures cold, ctags, gtags;
    double cold_db_mb = 0, tags_mb = 0, gtags_mb = 0;
    std::uint64_t listed = 0;
    for (int r = 0; r < kRuns; ++r) {
      fs::remove_all(artifacts);
      keep_best(cold, build(repo, artifacts));
      cold_db_mb = file_mb(db);
      if (r == 0) listed = write_file_list(db, list);
      keep_best(ctags, tool(repo, {"ctags", "-L", list.string(), "-f", tags.string()}));
      tags_mb = file_mb(tags);
      fs::remove_all(gtags_dir);
      fs::create_directories(gtags_dir);
      keep_best(gtags, tool(repo, {"gtags", "-f", list.string(), gtags_dir.string()}, "GTAGSLABEL=new-ctags"));
      gtags_mb = gtags_files_mb();
    }
    row(argv[i], "index-sql, new db", cold, cold.files, cold_db_mb);
    Figures rebuild = best_of([&] { return build(repo, artifacts); });
    row(argv[i], "index-sql, rebuild", rebuild, rebuild.files, file_mb(db));
    row(argv[i], "ctags (definitions)", ctags, listed, tags_mb);
    row(argv[i], "gtags (defs + refs)", gtags, listed, gtags_mb);
    // Minutes on large trees: one run.
    Figures pygments;
    if (runs_pygments()) pygments = best_of(
        [&] {
          fs::remove_all(gtags_dir);
          fs::create_directories(gtags_dir);
          return tool(repo, {"gtags", "--gtagslabel=native-pygments", "-f", list.string(), gtags_dir.string()});
        },
        1);
    if (runs_pygments()) row(argv[i], "gtags native-pygments", pygments, listed, gtags_files_mb());
    Floor floor;
    for (int r = 0; r < kRuns; ++r) {
      // In a child: the rows it reads would otherwise stay in this process's
      // heap and count in the peak of every child forked after it.
      Floor f = value_in_child<Floor>([&] { return floor_load(db, work / "floor.sqlite"); });
      if (f.ok && (!floor.ok || f.rows_s + f.indexes_s < floor.rows_s + floor.indexes_s)) floor = f;
    }
    if (floor.ok) {
      std::printf("%-28s %-22s rows %.2f s + indexes %.2f s = %.2f s; build write %.2f s = %.2fx the floor\n", "",
                  "floor load (same rows)", floor.rows_s, floor.indexes_s, floor.rows_s + floor.indexes_s,
                  cold.write_s, cold.write_s / (floor.rows_s + floor.indexes_s));
    }
    if (cold.ok && ctags.ok) {
      std::printf("%-28s index-sql new db / ctags = %.2fx (CPU %.2fx), rebuild / ctags = %.2fx, gtags / ctags = "
                  "%.2fx; write / parse = %.2f\n",
                  "", cold.wall_s / ctags.wall_s, cold.cpu_s / ctags.cpu_s,
                  rebuild.ok ? rebuild.wall_s / ctags.wall_s : 0.0, gtags.ok ? gtags.wall_s / ctags.wall_s : 0.0,
                  cold.parse_s > 0 ? cold.write_s / cold.parse_s : 0.0);
      if (gtags.ok) {
        std::printf("%-28s index-sql new db / gtags = %.2fx (CPU %.2fx)", "", cold.wall_s / gtags.wall_s,
                    cold.cpu_s / gtags.cpu_s);
        if (pygments.ok) std::printf(", / gtags native-pygments = %.2fx", cold.wall_s / pygments.wall_s);
        std::printf("\n");
      }
    }
  }
  fs::remove_all(scratch);
  std::printf("(best of %d alternating rounds each, native-pygments one run; every core; ctags and gtags read the "
              "files the index parsed, in the tree's directory; cpu s: user + sys; db MB: the database, tags file or "
              "GTAGS+GRTAGS+GPATH)\n",
              kRuns);
  return 0;
}
