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

const char* const kTables[] = {"files", "nodes", "symbols", "edges", "symbol_terms"};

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

// A TypeScript file with some of the shared names defined and called.
std::string random_source(std::mt19937& rng, int file) {
  static const char* const kNames[] = {"alpha", "beta", "gamma", "delta", "parse", "render"};
  std::string text;
  if (rng() % 2) text += "import { alpha } from \"./f" + std::to_string((file + 1) % 4) + "\";\n";
  if (rng() % 3 == 0) text += "import \"lodash/fp\";\n";
  const int defs = static_cast<int>(rng() % 4);
  for (int d = 0; d < defs; ++d) {
    const std::string name = kNames[rng() % 6];
    text += (rng() % 2 ? "export " : "") + std::string("function ") + name + "() {\n";
    const int calls = static_cast<int>(rng() % 3);
    for (int c = 0; c < calls; ++c) text += "  " + std::string(kNames[rng() % 6]) + "();\n";
    text += "}\n";
  }
  return text;
}

TEST(PatchCounts, ReportedAndSummaryCountsMatchCountsAfterRandomPatches) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
  for (const bool eager : {false, true}) {
    test_support::TempDir dir;
    const fs::path root = dir / "repo";
    const fs::path art = dir / "art";
    std::mt19937 rng(eager ? 7 : 3);
    for (int f = 0; f < 4; ++f) test_support::write_file(root / ("src/f" + std::to_string(f) + ".ts"), random_source(rng, f));
    test_support::write_file(root / "README.md", "# r\n");
    index_build::SqlIndexOptions options;
    options.defer_symbol_terms = !eager;
    options.defer_edge_ranks = !eager;
    ASSERT_TRUE(index_build::index_sql_with_options(root, art, 50000, options, {}).ok());

    for (int step = 0; step < 14; ++step) {
      const int f = static_cast<int>(rng() % 6);  // f4 and f5 start absent
      const std::string path = "src/f" + std::to_string(f) + ".ts";
      if (rng() % 4 == 0 && fs::exists(root / path)) {
        fs::remove(root / path);
      } else {
        test_support::write_file(root / path, random_source(rng, f));
      }
      const auto before = counted(art);
      auto report = index_build::patch_file_sql(root, art, path, 50000);
      ASSERT_TRUE(report.ok()) << report.error().message;
      const auto after = counted(art);
      const std::string where = (eager ? "eager step " : "step ") + std::to_string(step) + " " + path;
      for (const char* table : kTables) {
        ASSERT_TRUE(report->changed_counts.contains(table)) << where;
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
      EXPECT_EQ(kinds, stored) << where;
    }
  }
}

}  // namespace
