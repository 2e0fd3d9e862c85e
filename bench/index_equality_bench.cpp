// Stored rows of the benchmark corpora against a reference build: each tree
// is indexed by a reference binary (an earlier build of this system) and by
// the binary built beside this benchmark, with the same options, and every
// table's rows are compared (sorted, time stamps and the root path masked).
// Exits 1 on any difference.
//
// Usage: bench_index_equality REFERENCE_BINARY DIR [DIR ...]
// Extra index-sql options may follow "--", e.g. -- --mode full.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "graph/utilities.h"

namespace {

namespace fs = std::filesystem;

// A masked column still takes its place in the SELECT, but as a constant, so a column named
// updated_at_ms can't make two digests differ while a missing or extra column still can.
bool masked(const std::string& column) { return column.ends_with("_at_ms") || column == "repo_root_real_path"; }

// Table name -> (row count, digest of the sorted rows); empty on failure.
std::map<std::string, std::pair<long long, std::string>> table_digests(const fs::path& db_path) {
  std::map<std::string, std::pair<long long, std::string>> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, so it is closed here too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return out;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  // The names are collected first because stmt is reused for the queries on each table.
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                     &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  for (const std::string& table : tables) {
    std::vector<std::string> columns;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    std::string select, order;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // quote() writes each value as an SQL literal, which keeps integer 1, text '1' and NULL
      // apart. For columns id and seen_at_ms this builds "quote(id), '*'", with "1, 2" as the
      // order.
      select += (i ? ", " : "") + (masked(columns[i]) ? std::string("'*'") : "quote(" + columns[i] + ")");
      // Sorting by every output position makes the text independent of insertion order, since rows
      // that tie are identical.
      order += (i ? ", " : "") + std::to_string(i + 1);
    }
    std::string text;
    long long rows = 0;
    if (sqlite3_prepare_v2(db, ("SELECT " + select + " FROM " + table + " ORDER BY " + order).c_str(), -1, &stmt,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        for (std::size_t i = 0; i < columns.size(); ++i) {
          const unsigned char* v = sqlite3_column_text(stmt, static_cast<int>(i));
          text += v ? reinterpret_cast<const char*>(v) : "NULL";
          // Tabs part the values and a newline ends the row, so id 7 with name a adds 7, a tab,
          // 'a' and a newline.
          text += i + 1 < columns.size() ? '\t' : '\n';
        }
      }
    }
    sqlite3_finalize(stmt);
    out[table] = {rows, graph::sha256_hex(text)};
  }
  sqlite3_close(db);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_index_equality REFERENCE_BINARY DIR [DIR ...] [-- INDEX-SQL OPTIONS]\n");
    return 2;
  }
  const std::string reference = argv[1];
  // QUOR_BENCH_BINARY replaces the binary path compiled in as QUOR_BINARY.
  const char* binary_env = std::getenv("QUOR_BENCH_BINARY");
  const std::string current = binary_env ? binary_env : QUOR_BINARY;
  std::vector<std::string> dirs, extra;
  bool options = false;
  for (int i = 2; i < argc; ++i) {
    // With "REF a b -- --mode full", dirs gets a and b, and extra gets --mode and full.
    if (std::string(argv[i]) == "--") {
      options = true;
    } else {
      (options ? extra : dirs).emplace_back(argv[i]);
    }
  }
  const fs::path scratch = fs::temp_directory_path() / ("quor-index-equality-" + std::to_string(getpid()));
  int differences = 0;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    std::map<std::string, std::pair<long long, std::string>> digests[2];
    const std::string binaries[2] = {reference, current};
    bool ok = true;
    for (int b = 0; b < 2; ++b) {
      // Each tree and binary has its own artifact root, such as 0/0 and 0/1 for the first tree, so
      // neither build starts from the other's database.
      const fs::path art = scratch / std::to_string(d) / std::to_string(b);
      std::vector<std::string> args = {binaries[b], "index-sql", "--repo", dirs[d], "--artifact-root", art.string()};
      args.insert(args.end(), extra.begin(), extra.end());
      if (bench::run_process(args) != 0) {
        std::printf("%s: %s index-sql failed\n", dirs[d].c_str(), b == 0 ? "reference" : "current");
        ok = false;
        // When the reference fails, the current binary is not run on this tree.
        break;
      }
      digests[b] = table_digests(art / "code-index.sqlite");
    }
    if (!ok) {
      // A failed build counts as one difference, which makes the exit status 1, and the remaining
      // trees are still compared.
      ++differences;
      continue;
    }
    long long rows = 0;
    int tables_differing = 0;
    for (const auto& [table, ref] : digests[0]) {
      auto it = digests[1].find(table);
      rows += ref.first;
      // The test for a missing table comes first because the iterator can't be dereferenced at the
      // end. The message then shows -1 as the current row count.
      if (it == digests[1].end() || it->second != ref) {
        ++tables_differing;
        std::printf("%s: table %s differs (%lld rows reference, %lld current)\n", dirs[d].c_str(), table.c_str(),
                    ref.first, it == digests[1].end() ? -1LL : it->second.first);
      }
    }
    // The loop above walks the reference's tables only, so tables that just the current build has
    // need this second pass.
    for (const auto& [table, cur] : digests[1]) {
      if (!digests[0].contains(table)) {
        ++tables_differing;
        std::printf("%s: table %s only in the current build\n", dirs[d].c_str(), table.c_str());
      }
    }
    std::printf("%-40s %zu tables, %lld rows: %s\n", dirs[d].c_str(), digests[0].size(), rows,
                tables_differing == 0 ? "every table equal" : "DIFFERENT");
    differences += tables_differing;
  }
  fs::remove_all(scratch);
  return differences == 0 ? 0 : 1;
}
