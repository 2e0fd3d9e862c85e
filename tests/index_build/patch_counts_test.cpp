// The counts a patch reports and writes into summary.json come from its own
// inserts and deletes: after every patch of a random sequence (edits, new
// files, deleted files, repeated definitions) they must equal COUNT(*).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "scoped_env.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// These names serve as SQL table names and also as the keys looked up in the report's
// changed_counts.
const char* const kTables[] = {"files", "nodes", "symbols", "edges", "symbol_terms"};

// Reads the true counts straight from the database. Edge kinds go in the same map under a "kind:"
// prefix, which keeps them apart from the table names. GROUP BY returns no row for a kind without
// edges, so such a kind has no entry.
std::map<std::string, std::int64_t> counted(const fs::path& art) {
  auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  std::map<std::string, std::int64_t> counts;
  for (const char* table : kTables) {
    counts[table] = db.query_int64(std::string("SELECT COUNT(*) FROM ") + table).value();
  }
  auto kinds = db.prepare("SELECT kind, COUNT(*) FROM edges GROUP BY kind").value();
  while (kinds.step().value()) counts["kind:" + kinds.column_text(0)] = kinds.column_int64(1);
  return counts;
}

// Edges written by files other than `path`.
std::int64_t other_edges(const fs::path& art, const std::string& path) {
  auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  return db.query_int64("SELECT COUNT(*) FROM edges e JOIN files f ON f.file_id = e.source_file_id WHERE f.path <> ?1",
                        path).value();
}

// A TypeScript or Python file with some of the shared names defined and
// called, calling into its neighbour through an import, so that a patch of
// one file drops or adds edges of another.
std::string random_source(std::mt19937& rng, int file, bool python) {
  // The pool is small on purpose of collision: with six names shared by up to six files, the same
  // name is often defined in several of them.
  static const char* const kNames[] = {"alpha", "beta", "gamma", "delta", "parse", "render"};
  // Files 0 to 3 import in a ring, 3 leading back to 0. Files 4 and 5 point at f1 and f2, and
  // nothing imports them.
  const std::string next = "f" + std::to_string((file + 1) % 4);
  std::string text;
  if (rng() % 2) text += python ? "from " + next + " import alpha\n" : "import { alpha } from \"./" + next + "\";\n";
  if (rng() % 3 == 0) text += python ? "import lodash.fp\n" : "import \"lodash/fp\";\n";
  const int defs = static_cast<int>(rng() % 4);
  for (int d = 0; d < defs; ++d) {
    // Names are drawn with replacement, so one file can define the same function twice.
    const std::string name = kNames[rng() % 6];
    text += python ? "def " + name + "():\n" : (rng() % 2 ? "export " : "") + std::string("function ") + name + "() {\n";
    // This call also gives a Python function a body when no further calls are drawn.
    text += python ? "  alpha()\n" : "  alpha();\n";
    const int calls = static_cast<int>(rng() % 3);
    for (int c = 0; c < calls; ++c) text += "  " + std::string(kNames[rng() % 6]) + "()" + (python ? "\n" : ";\n");
    if (!python) text += "}\n";
  }
  return text;
}

TEST(PatchCounts, ReportedAndSummaryCountsMatchCountsAfterRandomPatches) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
  std::map<bool, int> other_edges_dropped;  // by language: python or not
  for (const auto& [eager, python] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                                      std::pair{true, true}}) {
    test_support::TempDir dir;
    const fs::path root = dir / "repo";
    const fs::path art = dir / "art";
    const std::string ext = python ? ".py" : ".ts";
    // Fixed seeds, 3, 7, 13 and 17 for the four combinations, make a failing step repeatable.
    std::mt19937 rng((eager ? 7 : 3) + (python ? 10 : 0));
    for (int f = 0; f < 4; ++f) {
      test_support::write_file(root / ("src/f" + std::to_string(f) + ext), random_source(rng, f, python));
    }
    test_support::write_file(root / "README.md", "# r\n");
    index_build::SqlIndexOptions options;
    options.defer_symbol_terms = !eager;
    options.defer_edge_ranks = !eager;
    ASSERT_TRUE(index_build::index_sql_with_options(root, art, 50000, options, {}).ok());

    for (int step = 0; step < 14; ++step) {
      const int f = static_cast<int>(rng() % 6);  // f4 and f5 start absent
      const std::string path = "src/f" + std::to_string(f) + ext;
      // The draw comes first and is used up whether or not the file exists. If the file is absent,
      // the step falls through to writing it, so a step always has a file to delete, edit or add.
      if (rng() % 4 == 0 && fs::exists(root / path)) {
        fs::remove(root / path);
      } else {
        test_support::write_file(root / path, random_source(rng, f, python));
      }
      // Taken after the file on disk changed but before the patch, so the index still describes
      // the old content.
      const auto before = counted(art);
      const std::int64_t others_before = other_edges(art, path);
      auto report = index_build::patch_file_sql(root, art, path, 50000);
      ASSERT_TRUE(report.ok()) << report.error().message;
      const auto after = counted(art);
      const std::string where = (eager ? "eager step " : "step ") + std::to_string(step) + " " + path;
      // Sees a net loss only: if other files lose and gain equally many edges in one step, it is
      // not counted.
      if (other_edges(art, path) < others_before) ++other_edges_dropped[python];
      for (const char* table : kTables) {
        ASSERT_TRUE(report->changed_counts.contains(table)) << where;
        // The report holds signed differences, so deleting an indexed file should give -1 for
        // "files". The summary checked below holds totals instead.
        EXPECT_EQ(report->changed_counts.at(table), after.at(table) - before.at(table)) << where << " " << table;
      }
      auto summary = sql_index::artifacts::read_summary(art);
      ASSERT_TRUE(summary.ok()) << where;
      EXPECT_EQ(static_cast<std::int64_t>(summary->counts.files), after.at("files")) << where;
      EXPECT_EQ(static_cast<std::int64_t>(summary->counts.nodes), after.at("nodes")) << where;
      EXPECT_EQ(static_cast<std::int64_t>(summary->counts.symbols), after.at("symbols")) << where;
      EXPECT_EQ(static_cast<std::int64_t>(summary->counts.edges), after.at("edges")) << where;
      std::map<std::string, std::int64_t> kinds;
      for (const auto& [kind, n] : summary->counts.edges_by_kind) kinds["kind:" + kind] = static_cast<std::int64_t>(n);
      std::map<std::string, std::int64_t> stored;
      for (const auto& [key, n] : after) {
        if (key.starts_with("kind:")) stored[key] = n;
      }
      // Comparing whole maps also catches a kind left in the summary at zero, because the stored
      // side has no entry for it.
      EXPECT_EQ(kinds, stored) << where;
    }
  }
  // The sequences drop edges of files other than the one patched.
  EXPECT_GT(other_edges_dropped[false], 0);
  // Without these two checks the test could pass on sequences that never touch another file's
  // edges. A language with no such step reads as 0 here and fails.
  EXPECT_GT(other_edges_dropped[true], 0);
}

}  // namespace
