// Damaged, foreign and gutted indexes, kills at random moments, readers
// that keep their connection and writers started together, through the
// real binary. A damaged index is
// never answered as "fresh": the first query names the database and the
// repair, or auto-update notices and rebuilds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "query/runtime.h"
#include "query/symbol_search.h"
#include "service/router_requests.h"
#include "service/sql_service.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::write_file;

namespace {

std::string graph_rows(const fs::path& database);

const char* kBeta = "export function beta() { return 1; }\n";

// A repository whose index spans a few hundred pages, so that damage in
// the middle of the file lands on rows a rebuild must replace.
struct Repo : test_support::ScratchRepo {
  explicit Repo(const std::string& name = "repo") : ScratchRepo({}) {
    root = dir / name;
    artifacts = root / ".quor/zero-rirudoraruvu";
    for (int f = 0; f < 12; ++f) {
      std::string text;
      for (int i = 0; i < 120; ++i) {
        text += "export function f" + std::to_string(f) + "_" + std::to_string(i) + "(x: number) { return f" +
                std::to_string((f + 1) % 12) + "_" + std::to_string(i) + "(x) + " + std::to_string(i) + "; }\n";
      }
      write_file(root / ("src/m" + std::to_string(f) + ".ts"), text);
    }
    write_file(root / "src/a.ts", "export function alpha() { return beta(); }\n");
    write_file(root / "src/b.ts", kBeta);
  }
  fs::path db() const { return artifacts / "code-index.sqlite"; }
};

// A Repo indexed once, whose index each case gets back as it was: the
// index names the folder it was built in, so the folder stays and its
// artifacts are put back from a copy, instead of a build per case.
struct IndexedRepo {
  Repo repo;
  fs::path saved = repo.dir / "saved";
  std::string rows;
  IndexedRepo() {
    repo.index();
    fs::copy(repo.artifacts, saved, fs::copy_options::recursive);
    rows = graph_rows(repo.db());
  }
  // The repository as `index-sql` left it.
  const Repo& restored() {
    fs::remove_all(repo.artifacts);
    fs::copy(saved, repo.artifacts, fs::copy_options::recursive);
    if (test_support::read_file(repo.root / "src/b.ts") != kBeta) write_file(repo.root / "src/b.ts", kBeta);
    return repo;
  }
};

// Another indexed repository, whose files stand in for a foreign index.
void index_other(Repo& other) {
  write_file(other.root / "src/z.ts", "export function zeta() { return 0; }\n");
  other.index();
}

struct Damage {
  std::string name;
  void (*apply)(const Repo& repo, const Repo& other);
};

json::Value parsed(const std::string& out) {
  auto v = json::parse(out);
  EXPECT_TRUE(v.ok()) << out;
  return v.ok() ? *v : json::Value();
}

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* found = v.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

std::string freshness_of(const test_support::RunResult& r) {
  if (r.exit_code != 0) return "error";
  const json::Value v = parsed(r.out);
  if (const json::Value* f = v.find("freshness")) return text_of(*f, "indexFreshness");
  return text_of(v, "indexFreshness");
}

// Every graph row of the database, in a fixed order.
std::string graph_rows(const fs::path& database) {
  auto db = sql_index::Connection::open(database, sql_index::OpenMode::read_only);
  if (!db.ok()) return "unopenable:" + db.error().message;
  std::string all;
  for (const char* sql : {"SELECT stable_key FROM nodes ORDER BY stable_key",
                          "SELECT stable_key FROM edges ORDER BY stable_key",
                          "SELECT name || ':' || kind FROM symbols ORDER BY 1",
                          "SELECT path || ':' || content_hash FROM files ORDER BY path"}) {
    auto stmt = db->prepare(sql);
    if (!stmt.ok()) return "unreadable:" + stmt.error().message;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return "unreadable:" + row.error().message;
      if (!*row) break;
      all += stmt->column_text(0) + "\n";
    }
  }
  return all;
}

void overwrite(const fs::path& file, std::uintmax_t offset, std::size_t bytes) {
  std::mt19937 random(7);
  std::string garbage(bytes, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

void sql(const fs::path& database, const std::string& statement) {
  auto db = sql_index::Connection::open(database, sql_index::OpenMode::read_write);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto ran = db->exec(statement);
  ASSERT_TRUE(ran.ok()) << ran.error().message;
}

struct Finished {
  std::string command;
  int status = 0;
  std::string err;
};

// Starts every command at once (each child waits on one pipe, closed when
// all are forked) and waits for all of them.
std::vector<Finished> run_together(const fs::path& repo, const fs::path& logs,
                                   const std::vector<std::vector<std::string>>& commands) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  const std::string bin = test_support::binary_path().string();
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::vector<std::string> args{bin, commands[i][0], "--repo", repo.string()};
    args.insert(args.end(), commands[i].begin() + 1, commands[i].end());
    const std::string out = (logs / ("out." + std::to_string(i))).string();
    const std::string err = (logs / ("err." + std::to_string(i))).string();
    pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char byte = 0;
      (void)::read(gate[0], &byte, 1);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      _exit(127);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<Finished> finished;
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ::waitpid(children[i], &status, 0);
    finished.push_back({commands[i][0], status, test_support::read_file(logs / ("err." + std::to_string(i)))});
  }
  return finished;
}

}  // namespace

TEST(IndexDamage, EveryDamageIsNoticedAndRepairedByAutoUpdate) {
  Repo other("other");
  index_other(other);

  struct Case {
    std::string name;
    // Whether the damage is in pages a lookup may never read: the first
    // query may answer, but only with the rows of the undamaged index.
    bool query_may_answer;
    void (*damage)(const Repo& repo, const Repo& other);
  };
  const Case cases[] = {
      {"pages garbled in the middle", true,
       [](const Repo& r, const Repo&) { overwrite(r.db(), fs::file_size(r.db()) / 2, 64 * 1024); }},
      {"one page garbled", true,
       [](const Repo& r, const Repo&) { overwrite(r.db(), fs::file_size(r.db()) * 3 / 4 / 4096 * 4096, 4096); }},
      {"truncated file", false, [](const Repo& r, const Repo&) { fs::resize_file(r.db(), fs::file_size(r.db()) / 2); }},
      {"another repository's database", false,
       [](const Repo& r, const Repo& o) { fs::copy_file(o.db(), r.db(), fs::copy_options::overwrite_existing); }},
      {"dropped table edges", false, [](const Repo& r, const Repo&) { sql(r.db(), "DROP TABLE edges;"); }},
      {"emptied table nodes", false, [](const Repo& r, const Repo&) { sql(r.db(), "DELETE FROM nodes;"); }},
      {"deleted database", false, [](const Repo& r, const Repo&) { fs::remove(r.db()); }},
      {"deleted summary", false, [](const Repo& r, const Repo&) { fs::remove(r.artifacts / "summary.json"); }},
      {"another repository's summary", false,
       [](const Repo& r, const Repo& o) {
         fs::copy_file(o.artifacts / "summary.json", r.artifacts / "summary.json",
                       fs::copy_options::overwrite_existing);
       }},
  };
  IndexedRepo indexed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Repo& repo = indexed.restored();
    const std::string& expected = indexed.rows;
    auto before = repo.run("query-symbols-sql", {"--query", "alpha"});
    ASSERT_EQ(before.exit_code, 0) << before.err;
    c.damage(repo, other);

    auto first = repo.run("query-symbols-sql", {"--query", "alpha"});
    if (first.exit_code == 0) {
      EXPECT_TRUE(c.query_may_answer) << first.out;
      EXPECT_EQ(json::to_compact(*parsed(first.out).find("results")), json::to_compact(*parsed(before.out).find("results")));
    } else if (c.name == "deleted database") {
      EXPECT_NE(first.err.find("unable to open database file"), std::string::npos) << first.err;
    } else if (c.name.find("summary") == std::string::npos) {
      EXPECT_NE(first.err.find("damaged index at " + repo.db().string()), std::string::npos) << first.err;
      EXPECT_NE(first.err.find("auto-update-sql --repo"), std::string::npos) << first.err;
    }
    if (c.name.find("summary") == std::string::npos) {
      auto verified = repo.run("status-sql", {"--verify-sqlite"});
      EXPECT_NE(freshness_of(verified), "fresh") << verified.out;
    }

    auto pass = repo.run("auto-update-sql");
    ASSERT_EQ(pass.exit_code, 0) << pass.err;
    const json::Value report = parsed(pass.out);
    EXPECT_EQ(text_of(report, "mode"), "reindex") << pass.out;
    EXPECT_EQ(graph_rows(repo.db()), expected);
    EXPECT_EQ(freshness_of(repo.run("status-sql", {"--verify-sqlite"})), "fresh");
    auto after = repo.run("query-symbols-sql", {"--query", "alpha"});
    EXPECT_EQ(freshness_of(after), "fresh") << after.err;
    // Repaired means settled: the next pass finds nothing to do.
    EXPECT_EQ(text_of(parsed(repo.run("auto-update-sql").out), "mode"), "noop");
  }
}

// A patch of a damaged index writes nothing: it would otherwise stamp a
// fresh summary on a gutted graph that queries then answer from.
TEST(IndexDamage, APatchRefusesADamagedIndexAndLeavesItForTheRepair) {
  Repo other("other");
  index_other(other);
  const Damage damages[] = {
      {"emptied table nodes", [](const Repo& r, const Repo&) { sql(r.db(), "DELETE FROM nodes;"); }},
      {"dropped table edges", [](const Repo& r, const Repo&) { sql(r.db(), "DROP TABLE edges;"); }},
      {"truncated file", [](const Repo& r, const Repo&) { fs::resize_file(r.db(), fs::file_size(r.db()) - 8192); }},
      {"another repository's database",
       [](const Repo& r, const Repo& o) { fs::copy_file(o.db(), r.db(), fs::copy_options::overwrite_existing); }},
      {"deleted database", [](const Repo& r, const Repo&) { fs::remove(r.db()); }},
  };
  IndexedRepo indexed;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const Repo& repo = indexed.restored();
    const std::string& expected = indexed.rows;
    const std::string summary = test_support::read_file(repo.artifacts / "summary.json");
    d.apply(repo, other);
    const bool database_there = fs::exists(repo.db());
    write_file(repo.root / "src/b.ts", "export function beta() { return 2; }\n");

    auto patched = repo.run("patch-file-sql", {"--path", "src/b.ts"});
    EXPECT_NE(patched.exit_code, 0) << patched.out;
    EXPECT_EQ(fs::exists(repo.db()), database_there);
    EXPECT_NE(patched.err.find("damaged index at " + repo.db().string() + ": "), std::string::npos) << patched.err;
    EXPECT_NE(patched.err.find("run auto-update-sql --repo "), std::string::npos) << patched.err;
    EXPECT_EQ(test_support::read_file(repo.artifacts / "summary.json"), summary);
    auto query = repo.run("query-symbols-sql", {"--query", "alpha"});
    EXPECT_NE(query.exit_code, 0) << query.out;

    auto pass = repo.run("auto-update-sql");
    ASSERT_EQ(pass.exit_code, 0) << pass.err;
    EXPECT_EQ(freshness_of(repo.run("status-sql", {"--verify-sqlite"})), "fresh");
    EXPECT_NE(graph_rows(repo.db()), expected);  // b.ts as it is now
    EXPECT_EQ(freshness_of(repo.run("query-symbols-sql", {"--query", "alpha"})), "fresh");
  }
}

// A tree copied or moved with its index: the index describes the folder it
// was built in, so queries refuse it, and a patch must not write this
// folder's file into it and vouch for the rest.
TEST(IndexDamage, APatchRefusesTheIndexOfACopiedTree) {
  Repo repo;
  repo.index();
  Repo copy("copy");
  fs::remove_all(copy.root);
  fs::copy(repo.root, copy.root, fs::copy_options::recursive);
  write_file(copy.root / "src/b.ts", "export function beta() { return 2; }\nexport function gamma() { return 3; }\n");
  const std::string summary = test_support::read_file(copy.artifacts / "summary.json");
  const std::string rows = graph_rows(copy.db());

  auto patched = copy.run("patch-file-sql", {"--path", "src/b.ts"});
  EXPECT_NE(patched.exit_code, 0) << patched.out;
  EXPECT_NE(patched.err.find("artifacts_belong_to_other_repo:" + fs::canonical(repo.root).string()), std::string::npos)
      << patched.err;
  EXPECT_NE(patched.err.find("run index-sql --repo " + fs::canonical(copy.root).string()), std::string::npos)
      << patched.err;
  EXPECT_EQ(test_support::read_file(copy.artifacts / "summary.json"), summary);
  EXPECT_EQ(graph_rows(copy.db()), rows);
  EXPECT_NE(copy.run("query-symbols-sql", {"--query", "gamma"}).exit_code, 0);

  copy.index();
  auto again = copy.run("patch-file-sql", {"--path", "src/b.ts"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  auto found = copy.run("query-symbols-sql", {"--query", "gamma"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(freshness_of(found), "fresh");
}

TEST(IndexDamage, VerifiedStatusReportsTheFilesOwnDigest) {
  Repo repo;
  ASSERT_EQ(repo.run("reindex-sql").exit_code, 0);  // records the full digest
  auto clean = repo.run("status-sql", {"--verify-sqlite"});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const json::Value v = parsed(clean.out);
  EXPECT_EQ(text_of(v, "indexFreshness"), "fresh");
  const std::string digest = text_of(*v.find("artifactHashes"), "sqlite");
  EXPECT_TRUE(digest.starts_with("sha256:")) << clean.out;

  sql(repo.db(), "UPDATE files SET size_bytes = size_bytes + 1;");
  auto changed = repo.run("status-sql", {"--verify-sqlite"});
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  const json::Value w = parsed(changed.out);
  EXPECT_EQ(text_of(w, "indexFreshness"), "stale");
  EXPECT_NE(text_of(*w.find("artifactHashes"), "sqlite"), digest);
  EXPECT_NE(changed.out.find("sqlite_hash_mismatch:" + digest), std::string::npos) << changed.out;
}

// Every query, on the command line and through the router that the daemon
// and the MCP tools share, refuses a gutted or foreign index with an error
// that names the database and the repair.
TEST(IndexDamage, EveryQueryRefusesAGuttedOrForeignIndex) {
  Repo other("other");
  index_other(other);
  const Damage damages[] = {
      {"emptied table nodes", [](const Repo& r, const Repo&) { sql(r.db(), "DELETE FROM nodes;"); }},
      {"another repository's database",
       [](const Repo& r, const Repo& o) { fs::copy_file(o.db(), r.db(), fs::copy_options::overwrite_existing); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Repo repo;
    repo.index();
    const json::Value found = parsed(repo.run("query-symbols-sql", {"--query", "alpha"}).out);
    ASSERT_NE(found.find("results"), nullptr);
    ASSERT_FALSE(found.find("results")->items().empty());
    const std::string key = text_of(found.find("results")->items()[0], "stableKey");
    d.apply(repo, other);

    const std::vector<std::vector<std::string>> commands = {
        {"query-symbols-sql", "--query", "alpha"}, {"define-sql", "--query", "alpha"},
        {"callers-sql", "--query", "beta"},       {"callees-sql", "--query", "alpha"},
        {"neighbors-sql", "--stable-key", key},   {"impact-sql", "--changed-path", "src/a.ts"},
        {"dead-code-candidates-sql"},             {"reuse-opportunity-candidates-sql"},
    };
    for (const auto& command : commands) {
      auto r = repo.run(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
      EXPECT_NE(r.exit_code, 0) << command[0] << ": " << r.out;
      EXPECT_NE(r.err.find("damaged index at " + repo.db().string() + ": "), std::string::npos) << command[0] << ": " << r.err;
      EXPECT_NE(r.err.find("run auto-update-sql --repo "), std::string::npos) << command[0] << ": " << r.err;
    }
    const std::vector<std::pair<std::string, std::string>> ops = {
        {"query_symbols", R"("query":"alpha")"},      {"define", R"("query":"alpha")"},
        {"callers", R"("query":"beta")"},             {"neighbors", R"("seedStableKey":")" + key + "\""},
        {"impact", R"("changedPaths":["src/a.ts"])"},
    };
    const fs::path served = fs::canonical(repo.root);
    for (const auto& [op, extra] : ops) {
      service::DaemonResponse response = service::handle_sql_request(
          served, repo.artifacts, router_requests::parse_request(router_requests::request_text(served, op, extra)));
      EXPECT_FALSE(response.ok) << op;
      EXPECT_NE(response.error.value_or("").find("damaged index at " + repo.db().string() + ": "), std::string::npos)
          << op << ": " << response.error.value_or("");
    }
  }
}

// The last leaf page of a table's b-tree: the quick check reads the first.
std::uint32_t last_leaf_page(const fs::path& database, const std::string& table) {
  std::int64_t page = 0;
  {
    auto db = sql_index::Connection::open(database, sql_index::OpenMode::read_only);
    if (!db.ok()) return 0;
    auto root = db->query_int64("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
    if (!root.ok()) return 0;
    page = *root;
  }
  const std::string bytes = test_support::read_file(database);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  std::size_t page_size = (byte(16) << 8) | byte(17);
  if (page_size == 1) page_size = 65536;
  for (int depth = 0; depth < 8 && page > 0; ++depth) {
    const std::size_t header = (page - 1) * page_size + (page == 1 ? 100 : 0);
    if (byte(header) == 0x0d) return static_cast<std::uint32_t>(page);  // a table leaf
    if (byte(header) != 0x05) return 0;
    page = (byte(header + 8) << 24) | (byte(header + 9) << 16) | (byte(header + 10) << 8) | byte(header + 11);
  }
  return 0;
}

// Damage a query meets only in the rows it reads (a leaf page past the
// ones the quick check reads): the candidate queries, which rebuild their
// reports from every node, name the database and the repair too.
TEST(IndexDamage, DamageMetInTheRowsOfALazyReportIsNamed) {
  Repo repo;
  repo.index();
  const std::uint32_t leaf = last_leaf_page(repo.db(), "nodes");
  ASSERT_GT(leaf, 1u);
  overwrite(repo.db(), (leaf - 1) * std::uintmax_t{4096}, 4096);
  for (const char* command : {"dead-code-candidates-sql", "reuse-opportunity-candidates-sql"}) {
    auto r = repo.run(command);
    EXPECT_NE(r.exit_code, 0) << command << ": " << r.out;
    EXPECT_TRUE(r.err.starts_with("damaged index at " + repo.db().string() + ": ")) << command << ": " << r.err;
    EXPECT_NE(r.err.find("run auto-update-sql --repo "), std::string::npos) << command << ": " << r.err;
  }
  const fs::path served = fs::canonical(repo.root);
  for (const char* op : {"dead_code_candidates", "reuse_opportunity_candidates"}) {
    service::DaemonResponse response = service::handle_sql_request(
        served, repo.artifacts, router_requests::parse_request(router_requests::request_text(served, op)));
    EXPECT_FALSE(response.ok) << op;
    EXPECT_TRUE(response.error.value_or("").starts_with("damaged index at " + repo.db().string() + ": "))
        << op << ": " << response.error.value_or("");
  }
}

// A summary whose database is gone: every query fails, and none leaves a
// database behind (the candidate queries open to write, which would create
// an empty one); those that would create it name the repair.
TEST(IndexDamage, ADeletedDatabaseIsNeverCreatedByAQuery) {
  Repo repo;
  repo.index();
  fs::remove(repo.db());
  const std::vector<std::vector<std::string>> commands = {
      {"query-symbols-sql", "--query", "alpha"}, {"callers-sql", "--query", "beta"},
      {"status-sql", "--verify-sqlite"},        {"dead-code-candidates-sql"},
      {"reuse-opportunity-candidates-sql"},
  };
  for (const auto& command : commands) {
    auto r = repo.run(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    EXPECT_NE(r.exit_code, 0) << command[0] << ": " << r.out;
    EXPECT_FALSE(fs::exists(repo.db())) << command[0];
    if (command[0].find("candidates") != std::string::npos) {
      EXPECT_NE(r.err.find("damaged index at " + repo.db().string() + ": sqlite_missing (run auto-update-sql --repo "),
                std::string::npos)
          << command[0] << ": " << r.err;
    }
  }
}

// Kills at random moments of every writer. After the kill, whatever reads
// "fresh" is a whole graph of the old or the new content; after the next
// auto-update the graph equals a fresh build's. QUOR_KILL_TRIALS raises the
// number of trials (scripts/kill-trials runs 50).
TEST(IndexDamage, KillsAtRandomMomentsAreRepairedByTheNextCommand) {
  int trials = 12;
  if (const char* n = std::getenv("QUOR_KILL_TRIALS")) trials = std::max(1, std::atoi(n));
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  Repo reference;
  const fs::path old_root = reference.dir / "old";
  const fs::path new_root = reference.dir / "new";
  const std::string changed = "export function beta() { return 2; }\nexport function gamma() { return beta(); }\n";
  ASSERT_EQ(reference.run("index-sql", {"--artifact-root", old_root.string()}).exit_code, 0);
  write_file(reference.root / "src/b.ts", changed);
  ASSERT_EQ(reference.run("index-sql", {"--artifact-root", new_root.string()}).exit_code, 0);
  const std::string old_rows = graph_rows(old_root / "code-index.sqlite");
  const std::string new_rows = graph_rows(new_root / "code-index.sqlite");
  ASSERT_NE(old_rows, new_rows);

  const std::vector<std::vector<std::string>> writers = {
      {"index-sql"}, {"index-sql"}, {"reindex-sql"}, {"patch-file-sql", "--path", "src/b.ts"}, {"auto-update-sql"}};
  int killed = 0;
  for (int t = 0; t < trials; ++t) {
    const std::vector<std::string>& writer = writers[t % writers.size()];
    const bool first_build = t % writers.size() == 0;
    SCOPED_TRACE("trial " + std::to_string(t) + " " + writer[0] + (first_build ? " (first build)" : ""));
    // The repository is the reference's, reset to the old content.
    write_file(reference.root / "src/b.ts", "export function beta() { return 1; }\n");
    fs::remove_all(reference.artifacts);
    if (!first_build) reference.index();
    write_file(reference.root / "src/b.ts", changed);

    std::vector<std::string> args{writer[0], "--repo", reference.root.string()};
    args.insert(args.end(), writer.begin() + 1, writer.end());
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      std::vector<char*> argv;
      const std::string bin = test_support::binary_path().string();
      argv.push_back(const_cast<char*>(bin.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++killed;
    (void)start;

    // What reads "fresh" now is a whole graph.
    auto status_now = reference.run("status-sql");
    if (freshness_of(status_now) == "fresh") {
      const std::string rows = graph_rows(reference.db());
      EXPECT_TRUE(rows == old_rows || rows == new_rows) << status_now.out;
      auto query = reference.run("query-symbols-sql", {"--query", "beta"});
      EXPECT_EQ(query.exit_code, 0) << query.err;
    }
    auto next = reference.run("auto-update-sql");
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(graph_rows(reference.db()), new_rows) << next.out;
    EXPECT_EQ(freshness_of(reference.run("status-sql")), "fresh");
  }
  // Most trials end in a kill (a few writers finish first).
  EXPECT_GT(killed, 0);
}

// An outside reader and the engine's own query runtime keep their
// connections through rebuilds, reindexes and a rebuild of a gutted index
// that runs while they read; neither ever sees an error.
TEST(IndexDamage, AReaderKeepsItsConnectionThroughRebuilds) {
  Repo repo;
  repo.index();
  auto outside = sql_index::Connection::open(repo.db(), sql_index::OpenMode::read_only);
  ASSERT_TRUE(outside.ok());
  ASSERT_TRUE(outside->set_busy_timeout(5000).ok());
  query::SqlQueryRuntime runtime;

  std::vector<std::string> errors;
  // While the index is gutted the runtime rightly refuses it; the outside
  // reader reads on.
  auto read_both = [&](bool gutted) {
    auto count = outside->query_int64("SELECT COUNT(*) FROM nodes WHERE display_name LIKE 'f%'");
    if (!count.ok()) errors.push_back("outside: " + count.error().message);
    if (gutted) return;
    auto found = query::query_symbols_sql_with_runtime(repo.artifacts, "alpha", 5, runtime);
    if (!found.ok()) errors.push_back("runtime: " + found.error().message);
  };
  for (int round = 0; round < 20; ++round) {
    const bool gutted = round % 4 == 3;
    const std::string writer = gutted ? "auto-update-sql" : round % 2 == 0 ? "index-sql" : "reindex-sql";
    if (gutted) sql(repo.db(), "DELETE FROM symbols;");  // rebuilt into a new file, copied into place
    write_file(repo.root / "src/a.ts",
               "export function alpha() { return beta(); }\nexport function r" + std::to_string(round) + "() {}\n");
    pid_t child = fork();
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      const std::string bin = test_support::binary_path().string();
      const std::string root = repo.root.string();
      ::execl(bin.c_str(), bin.c_str(), writer.c_str(), "--repo", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) read_both(gutted);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << writer;
    read_both(false);
  }
  EXPECT_EQ(errors, std::vector<std::string>{});
  auto last = query::query_symbols_sql_with_runtime(repo.artifacts, "r19", 5, runtime);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->result_count, 1u);
}

// Writers started together (builds, rebuilds, patches, auto-updates,
// warm-ups and the lazy rebuild of the candidate reports) wait for each
// other instead of failing with "database is locked", and what they leave
// is the graph a fresh build writes.
TEST(IndexDamage, WritersStartedTogetherAllSucceedAndLeaveAFreshBuildsGraph) {
  struct Case {
    std::string name;
    bool indexed_before;  // an index of the old content exists when they start
    std::vector<std::vector<std::string>> writers;
  };
  const std::vector<Case> cases = {
      {"first builds", false, {{"index-sql"}, {"index-sql"}, {"auto-update-sql"}, {"index-sql"}}},
      {"rebuilds and patches",
       true,
       {{"index-sql"}, {"reindex-sql"}, {"patch-file-sql", "--path", "src/b.ts"}, {"auto-update-sql"}}},
      {"patches and auto-updates",
       true,
       {{"patch-file-sql", "--path", "src/b.ts"},
        {"auto-update-sql"},
        {"patch-file-sql", "--path", "src/b.ts"},
        {"auto-update-sql"}}},
      {"warm-ups and lazy reports",
       true,
       {{"reindex-sql"}, {"warmup-sql"}, {"dead-code-candidates-sql"}, {"reuse-opportunity-candidates-sql"}}},
  };
  const std::string changed = "export function beta() { return 2; }\nexport function gamma() { return beta(); }\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    if (c.indexed_before) repo.index();
    write_file(repo.root / "src/b.ts", changed);

    for (const Finished& f : run_together(repo.root, repo.dir.path, c.writers)) {
      EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << f.command << ": " << f.err;
    }
    // The graph is the new content's.
    const fs::path fresh = repo.dir / "fresh";
    auto reference = repo.run("index-sql", {"--artifact-root", fresh.string()});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::string rows = graph_rows(repo.db());
    EXPECT_EQ(rows, graph_rows(fresh / "code-index.sqlite"));
    EXPECT_NE(rows.find("gamma"), std::string::npos);
    // Every writer summarizes under the writer lock, so the last summary
    // describes the last commit: fresh at once, with no pass to settle it.
    auto status = repo.run("status-sql");
    EXPECT_EQ(freshness_of(status), "fresh") << status.out;
  }
}
