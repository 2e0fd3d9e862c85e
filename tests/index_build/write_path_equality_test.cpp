// The stored rows of a build, every table, against a dump stored beside this
// test: any change of the write path (statement texts, insertion order,
// threads, index timing) must leave every row as it was. Time stamps and
// the temporary root are masked; file times are fixed. Run with
// QUOR_TEST_WRITE_PATH_DUMP_UPDATE=1 to rewrite the stored dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "index_build/pipeline.h"
#include "scoped_env.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using index_build::SqlIndexOptions;

const fs::path kDumpPath = fs::path(QUOR_SOURCE_DIR) / "tests/index_build/data/write_path_dump.txt";

// Both sections of the stored dump are built from this tree, so a change to any text here means
// rewriting the dump.
void write_repo(const fs::path& root) {
  auto w = [&](const char* rel, const char* text) { test_support::write_file(root / rel, text); };
  // Covers the ways a name can or cannot be resolved: a relative import written with .js for a .ts
  // file, a subpath of a declared package, a scoped package that package.json does not list, and
  // an import without names. `dup` is defined and called twice, `helper` also exists in other
  // files, and `remote` is called without being imported.
  w("src/app/main.ts",
    "import { parse } from \"./util.js\";\n"
    "import map from \"lodash/fp\";\n"
    "import thing from \"@a/b/c\";\n"
    "import \"./side\";\n"
    "export function main() {\n  helper();\n  parse();\n  remote();\n  dup();\n  dup();\n}\n"
    "function helper() {\n  return 1;\n}\n"
    "function dup() {\n  return 1;\n}\n"
    "function dup() {\n  return 2;\n}\n"
    "export default class Shape {\n  area() { return helper(); }\n}\n");
  w("src/app/util.ts", "export function parse() {\n  return 1;\n}\nexport const limit = 3;\n");
  w("src/app/side.ts", "window.x = 1;\n");
  w("src/other.ts", "export function helper() {\n  return 2;\n}\nexport function remote() {\n  return parse();\n}\n");
  w("src/parser.test.ts", "import { parse } from \"./app/util\";\nparse();\n");
  w("src/main.rs", "mod lexer;\nuse crate::lexer::lex;\nfn main() {\n    lex();\n}\n");
  w("src/lexer.rs", "pub fn lex() {}\npub struct Token { kind: u8 }\nimpl Token {\n    pub fn new() -> Self { lex(); Token { kind: 0 } }\n}\n");
  // An empty file, to cover a parse without any content.
  w("pkg/__init__.py", "");
  w("pkg/views.py", "from .models import Model\nimport os.path\n\ndef view():\n    return Model().save()\n");
  w("pkg/models.py", "class Model:\n    def save(self):\n        return helper()\n\ndef helper():\n    pass\n");
  // Two methods share the name `total` and differ only in their parameters, so their rows must
  // stay apart and keep a stable order.
  w("java/com/acme/Shop.java",
    "package com.acme;\nimport java.util.List;\npublic class Shop {\n  public int total(int a) { return a; }\n"
    "  public int total(int a, int b) { return total(a) + b; }\n  void open() { total(1); }\n}\n");
  w("go/server.go", "package server\n\nimport \"fmt\"\n\nfunc Serve() {\n\tfmt.Println(handle())\n}\n\nfunc handle() string {\n\treturn \"ok\"\n}\n");
  w("package.json",
    "{\"name\": \"acme\", \"main\": \"src/app/main.ts\", \"exports\": {\".\": \"./src/app/main.ts\", \"./util\": "
    "\"./src/app/util.ts\"},\n \"dependencies\": {\"lodash\": \"^4.17.0\"}, \"devDependencies\": {\"jest\": \"29\"}}\n");
  w("docs/guide.md", "# Guide\n\nSee `parse`.\n");
  w("README.md", "# acme\n");
  w("logo.png", "not really an image");
  // Fixed times, so that the stored modification times do not depend on
  // the checkout.
  const auto fixed = fs::file_time_type(std::chrono::seconds(1700000000));
  // Has to come after the last write, because writing a file sets its time anew.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), fixed);
  }
}

// A column whose value changes from run to run must match here, or the dump never compares equal.
// Masking hides the value only; the column still takes its place in each line.
bool masked_column(const std::string& column) {
  return column.ends_with("_at_ms") || column == "repo_root_real_path";
}

// Every table's rows, sorted, one line per row with typed values.
std::string dump_tables(const fs::path& database, const fs::path& repo_root) {
  auto db = sql_index::Connection::open(database, sql_index::OpenMode::read_only).value();
  std::vector<std::string> tables;
  {
    // Tables are read from the schema rather than listed, so a new table changes the dump and
    // fails the comparison until the dump is rewritten. SQLite's own tables are left out.
    auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name")
                    .value();
    while (stmt.step().value()) tables.push_back(stmt.column_text(0));
  }
  // Only this spelling of the root, with symbolic links resolved, is replaced by `<root>` below. A
  // path stored under another spelling would keep the temporary directory's name and differ in
  // each run.
  const std::string root_text = fs::weakly_canonical(repo_root).string();
  std::ostringstream out;
  for (const std::string& table : tables) {
    std::vector<std::string> columns;
    {
      auto info = db.prepare("PRAGMA table_info(" + table + ")").value();
      while (info.step().value()) columns.push_back(info.column_text(1));
    }
    std::string order;
    // Builds a list of column positions, such as "1, 2, 3" for three columns. Sorting by every
    // output column makes the result independent of insertion order, and since the positions refer
    // to the masked output, time stamps have no influence on the order either.
    for (std::size_t i = 1; i <= columns.size(); ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    std::string select;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) select += ", ";
      // quote() writes each value as an SQL literal, so the number 1 and the text '1' look
      // different and a change of a stored type is noticed.
      select += masked_column(columns[i]) ? "'*'" : "quote(" + columns[i] + ")";
    }
    auto stmt = db.prepare("SELECT " + select + " FROM " + table + " ORDER BY " + order).value();
    std::vector<std::string> lines;
    while (stmt.step().value()) {
      std::string line;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) line += '\t';
        std::string value = stmt.column_is_null(static_cast<int>(i)) ? "NULL" : stmt.column_text(static_cast<int>(i));
        // Replaces each occurrence, as one value may hold several paths. Searching from the start
        // again still ends, because the replacement does not contain the root.
        for (std::size_t at = value.find(root_text); at != std::string::npos; at = value.find(root_text)) {
          value.replace(at, root_text.size(), "<root>");
        }
        line += value;
      }
      lines.push_back(std::move(line));
    }
    // The header with its row count is written for empty tables too, so a table that loses all its
    // rows still shows in the dump.
    out << "== " << table << " (" << lines.size() << ")\n";
    for (const std::string& line : lines) out << line << '\n';
  }
  return out.str();
}

// Splits the stored file into sections by name, the reverse of the update step below. A missing
// file gives an empty map, which is why the tests check for two sections before they look one up.
std::map<std::string, std::string> stored_dumps() {
  std::map<std::string, std::string> dumps;
  std::ifstream in(kDumpPath);
  std::string line, name, body;
  while (std::getline(in, line)) {
    // The marker is five characters long with its space, so "#### default" gives the name
    // "default". Meeting a marker also closes the section before it.
    if (line.starts_with("#### ")) {
      if (!name.empty()) dumps[name] = body;
      name = line.substr(5);
      body.clear();
      continue;
    }
    body += line + '\n';
  }
  // No marker follows the last section, so it is stored here.
  if (!name.empty()) dumps[name] = body;
  return dumps;
}

// One repository with its own output directory. `dir` must stay declared first, since the
// initializers of `root` and `art` use it and members are initialized in the order of declaration.
struct Build {
  test_support::TempDir dir;
  fs::path root = dir / "repo";
  fs::path art = dir / "art";
  Build() { write_repo(root); }
  // Builds the same tree `times` times into one output directory, so from the second pass on the
  // build meets the database of the pass before. Only the state after the last pass is returned; a
  // failed pass is reported without ending the loop.
  std::string run(const SqlIndexOptions& options, int times = 1) {
    for (int i = 0; i < times; ++i) {
      auto built = index_build::index_sql_with_options(root, art, 50000, options, {});
      EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    }
    return dump_tables(art / "code-index.sqlite", root);
  }
};

// Switches off the options that put work off until later. These runs are compared with a dump
// section of their own, not with the default one.
SqlIndexOptions eager() {
  SqlIndexOptions options;
  options.defer_edge_ranks = false;
  options.defer_symbol_terms = false;
  options.bulk_load_indexes_after_insert = false;
  return options;
}

TEST(WritePathEquality, EveryTableMatchesTheStoredDump) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_PARSE_THREADS", std::nullopt},
                                  {"QUOR_SQL_PARALLEL_PARSE", std::nullopt},
                                  {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
  std::map<std::string, std::string> actual;
  // Each run uses a fresh Build, so the eager run cannot meet the database of the default run. The
  // dump is returned by value and outlives it.
  actual["default"] = Build().run({});
  actual["eager"] = Build().run(eager());

  // Only the presence of the variable counts, so even the value 0 rewrites the dump.
  if (std::getenv("QUOR_TEST_WRITE_PATH_DUMP_UPDATE")) {
    fs::create_directories(kDumpPath.parent_path());
    std::ofstream out(kDumpPath);
    for (const auto& [name, body] : actual) out << "#### " << name << '\n' << body;
    // Ends the test here, since comparing against a dump just written from the same rows would
    // prove nothing.
    GTEST_SKIP() << "stored dump rewritten";
  }
  const auto stored = stored_dumps();
  ASSERT_EQ(stored.size(), 2u) << kDumpPath;
  for (const auto& [name, body] : actual) {
    ASSERT_TRUE(stored.contains(name)) << name;
    EXPECT_EQ(stored.at(name), body) << name;
  }
}

// Thread counts, a rebuild over the stored graph, and the eager writers
// over an existing database give the same rows as the stored dump.
TEST(WritePathEquality, ThreadsAndRebuildsStoreTheSameRows) {
  const auto stored = stored_dumps();
  ASSERT_EQ(stored.size(), 2u) << kDumpPath;
  struct Case {
    const char* threads;
    const char* dump;
    SqlIndexOptions options;
    int times;
  };
  // 256 asks for far more threads than the tree has files (16). The cases with two passes check a
  // rebuild over an existing database, once with the default options and once with the eager ones.
  const Case cases[] = {
      {"1", "default", {}, 1},
      {"256", "default", {}, 1},
      {"3", "default", {}, 2},
      {"256", "eager", eager(), 2},
  };
  for (const Case& c : cases) {
    index_build_test::ScopedEnv env{{"QUOR_SQL_PARSE_THREADS", std::string(c.threads)},
                                    {"QUOR_SQL_PARALLEL_PARSE", std::nullopt},
                                    {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
    EXPECT_EQ(stored.at(c.dump), Build().run(c.options, c.times)) << c.threads << " " << c.dump << " x" << c.times;
  }
}

// A write that fails in the middle of the edge pass (a trigger of the
// stored database refuses an edge row) fails the build with that error and
// rolls back to the stored graph and summary, whatever the thread count.
TEST(WritePathEquality, AWriterErrorMidBuildRollsBackToTheStoredGraph) {
  const auto stored = stored_dumps();
  ASSERT_EQ(stored.size(), 2u) << kDumpPath;
  for (const char* threads : {"1", "256"}) {
    index_build_test::ScopedEnv env{{"QUOR_SQL_PARSE_THREADS", std::string(threads)},
                                    {"QUOR_SQL_PARALLEL_PARSE", std::nullopt},
                                    {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
    Build build;
    ASSERT_EQ(stored.at("default"), build.run({})) << threads;
    // Kept before the failing build, so that the file can be compared byte for byte afterwards.
    const std::string summary = test_support::read_file(build.art / "summary.json");
    {
      // The inner block ends the connection's lifetime before the next build opens the same
      // database.
      auto db = sql_index::Connection::open(build.art / "code-index.sqlite", sql_index::OpenMode::read_write).value();
      // The condition counts the rows already present: with 40 in the table the next insert is
      // refused, so rows go in before the failure and there is something to roll back. The trigger
      // does not appear in the later dump, which lists only tables.
      ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_edges BEFORE INSERT ON edges WHEN (SELECT COUNT(*) FROM edges) >= 40 "
                          "BEGIN SELECT RAISE(ABORT, 'edge row refused'); END;")
                      .ok());
    }
    // Gives the second build new rows to store. Without this file a build that was not rolled back
    // could leave the same rows as before, and the comparison would not notice. Its unfixed file
    // time does no harm, as no row of it may remain.
    test_support::write_file(build.root / "src/app/extra.ts", "export function extra() {\n  return parse();\n}\n");
    auto failed = index_build::index_sql_with_options(build.root, build.art, 50000, {}, {});
    ASSERT_FALSE(failed.ok()) << threads;
    EXPECT_NE(failed.error().message.find("edge row refused"), std::string::npos) << failed.error().message;
    std::string after = dump_tables(build.art / "code-index.sqlite", build.root);
    EXPECT_EQ(stored.at("default"), after) << threads;
    EXPECT_EQ(summary, test_support::read_file(build.art / "summary.json")) << threads;
  }
}

// Memory measurements for the tests below: soft pressure (or, from the
// fifth file on, fatal pressure) while files and nodes are written, a low
// value everywhere else.
std::atomic<int> files_measured{0};
// 600000 lies between the soft limit of 500000 and the fatal limit of 737856, so the build comes
// under pressure but must still finish.
std::optional<std::uint64_t> soft_while_writing_files(std::string_view phase) {
  return phase == "project_files_nodes" ? 600000 : 1000;
}
// Other phases return before the counter is touched, so only measurements during file writing are
// counted. Calls one to four give 1000, and the fifth and later ones give 990000, above the fatal
// limit.
std::optional<std::uint64_t> fatal_at_fifth_file(std::string_view phase) {
  if (phase != "project_files_nodes") return 1000;
  return ++files_measured >= 5 ? 990000 : 1000;
}

// The probe is a plain function pointer and cannot carry state, which is why the count of
// measurements is a global.
SqlIndexOptions measured_by(std::optional<std::uint64_t> (*probe)(std::string_view)) {
  SqlIndexOptions options;
  options.memory.budget_kb = 1000000;  // soft at 500000, fatal at 737856
  options.memory.soft_pct = 50;
  // A check at each file is what lets the probe's count of calls stand for a count of files.
  options.memory.check_interval_files = 1;
  options.memory.rss_probe = probe;
  return options;
}

// Parse results that arrive out of order (some files held back), a queue
// that is full most of the time, and soft memory pressure at every file
// written (the queue shrinks while parse threads wait on it) store the same
// rows as the stored dump, with one parse thread or many.
TEST(WritePathEquality, OutOfOrderResultsAndAFullQueueStoreTheSameRows) {
  const auto stored = stored_dumps();
  ASSERT_EQ(stored.size(), 2u) << kDumpPath;
  struct Case {
    const char* threads;
    std::optional<std::string> delay;
    std::optional<std::string> capacity;
    bool pressure;
  };
  // The first case holds back a single file, the others a whole directory with a queue of one or
  // two places. All are compared with the default dump, as neither timing, queue size nor pressure
  // may change a row.
  const Case cases[] = {
      {"256", "src/app/main.ts:150", std::nullopt, false},
      {"4", "/src/:40", "1", false},
      {"256", "/pkg/:40", "2", true},
      {"1", "/src/:10", "1", true},
  };
  for (const Case& c : cases) {
    index_build_test::ScopedEnv env{{"QUOR_SQL_PARSE_THREADS", std::string(c.threads)},
                                    {"QUOR_SQL_PARALLEL_PARSE", std::nullopt},
                                    {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt},
                                    {"QUOR_TEST_PARSE_DELAY", c.delay},
                                    {"QUOR_TEST_WRITE_QUEUE_CAPACITY", c.capacity}};
    Build build;
    const SqlIndexOptions options = c.pressure ? measured_by(soft_while_writing_files) : SqlIndexOptions{};
    auto built = index_build::index_sql_with_options(build.root, build.art, 50000, options, {});
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(stored.at("default"), dump_tables(build.art / "code-index.sqlite", build.root)) << c.threads;
    // The warning must appear in exactly the cases with pressure. Otherwise equal rows could
    // simply mean that the measurements never had any effect.
    const auto& w = built->warnings;
    const bool downgraded =
        std::find(w.begin(), w.end(), "memory_pressure_downgrade:rss_soft_threshold_at_project_files_nodes") != w.end();
    EXPECT_EQ(downgraded, c.pressure) << c.threads;
  }
}

// A write that fails while the parse still runs fails the build cleanly: a
// trigger of the stored database refusing a nodes row leaves the stored
// graph and summary; memory pressure aborting a first build leaves no
// database, temporary file or summary behind.
TEST(WritePathEquality, AWriterErrorDuringTheParseFailsCleanly) {
  const auto stored = stored_dumps();
  ASSERT_EQ(stored.size(), 2u) << kDumpPath;
  for (const char* threads : {"1", "256"}) {
    index_build_test::ScopedEnv env{{"QUOR_SQL_PARSE_THREADS", std::string(threads)},
                                    {"QUOR_SQL_PARALLEL_PARSE", std::nullopt},
                                    {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt},
                                    {"QUOR_TEST_PARSE_DELAY", "/src/:20"},
                                    {"QUOR_TEST_WRITE_QUEUE_CAPACITY", "2"}};
    {
      Build build;
      ASSERT_EQ(stored.at("default"), build.run({})) << threads;
      const std::string summary = test_support::read_file(build.art / "summary.json");
      {
        auto db =
            sql_index::Connection::open(build.art / "code-index.sqlite", sql_index::OpenMode::read_write).value();
        // Works like the edge trigger above, but refuses the seventh node row, so the error comes
        // while parsed files are still arriving.
        ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_nodes BEFORE INSERT ON nodes WHEN (SELECT COUNT(*) FROM nodes) >= 6 "
                            "BEGIN SELECT RAISE(ABORT, 'node row refused'); END;")
                        .ok());
      }
      auto failed = index_build::index_sql_with_options(build.root, build.art, 50000, {}, {});
      ASSERT_FALSE(failed.ok()) << threads;
      EXPECT_NE(failed.error().message.find("node row refused"), std::string::npos) << failed.error().message;
      EXPECT_EQ(stored.at("default"), dump_tables(build.art / "code-index.sqlite", build.root)) << threads;
      EXPECT_EQ(summary, test_support::read_file(build.art / "summary.json")) << threads;
    }
    {
      Build build;
      // The count outlives a build. Without the reset the pass with 256 threads would start at
      // five or more and fail at its first file instead of its fifth.
      files_measured = 0;
      auto failed = index_build::index_sql_with_options(build.root, build.art, 50000,
                                                        measured_by(fatal_at_fifth_file), {});
      ASSERT_FALSE(failed.ok()) << threads;
      EXPECT_NE(failed.error().message.find("memory_pressure_abort:Fatal"), std::string::npos)
          << failed.error().message;
      // Names are collected rather than counted, so a failure shows which files were left. An
      // output directory that was never created passes as well as an empty one.
      std::vector<std::string> left;
      if (fs::exists(build.art)) {
        for (const auto& entry : fs::directory_iterator(build.art)) left.push_back(entry.path().filename().string());
      }
      EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    }
  }
}

}  // namespace
