/*
 * Warms the derived tables of a small index and checks the report of what was done. The fixture
 * projects two functions joined by a call; the two flags of each warmup then request edge ranks
 * and symbol terms, in that order. The report covers both tables, including one that was not
 * requested. The last test checks that a refused warmup creates nothing on disk.
 */
#include "index_build/warmup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "graph_fixture.h"

namespace {

using graph_fixture::Index;
using graph_fixture::projection;

// The repo directory lies inside the base class's temporary directory, which therefore exists
// before this member is set. It is created on disk because the warmup requires a real path.
struct Warm : Index {
  std::filesystem::path repo = dir / "repo";
  Warm() {
    std::filesystem::create_directories(repo);
    // Projecting with these options leaves the derived tables unfilled, so the first warmup has
    // work to do.
    index_build::SqlIndexOptions deferred;
    auto a = projection("src/a.ts", "typescript", {{"function", "alpha", 1, 2}, {"function", "beta", 3, 4}},
                        {{"calls", "alpha", "beta", 1}});
    EXPECT_TRUE(project({a}, deferred).ok());
  }
};

TEST(Warmup, EdgeRanksThenNothingLeft) {
  Warm w;
  // The number of edges is read from the index, not assumed, and a full pass must insert one rank
  // row for each.
  const std::int64_t edges = w.count("SELECT COUNT(*) FROM edges");
  auto first = index_build::warm_sql_derived(w.repo, w.dir.path, true, false).value();
  EXPECT_EQ(first.requested_derived_tables, (std::vector<std::string>{"edge_ranks"}));
  EXPECT_EQ(first.edge_ranks.materialization_mode, "full");
  EXPECT_EQ(first.edge_ranks.rows_inserted, static_cast<std::uint64_t>(edges));
  EXPECT_TRUE(first.symbol_terms.skipped);
  // Terms were not requested, so their row count is reported but must not move.
  EXPECT_EQ(first.symbol_terms.symbol_terms_rows_before, first.symbol_terms.symbol_terms_rows_after);
  EXPECT_EQ(first.sqlite_path, (w.dir.path / "code-index.sqlite").string());
  // The report holds the resolved path; a temporary directory may be reached through a symlink, so
  // the raw path could differ.
  EXPECT_EQ(first.repo_path, std::filesystem::canonical(w.repo).string());
  EXPECT_GT(first.artifact_bytes_after, 0u);
  auto second = index_build::warm_sql_derived(w.repo, w.dir.path, true, false).value();
  // The ranks are already in place, so a repeated request does no work.
  EXPECT_EQ(second.edge_ranks.materialization_mode, "none");

  const std::string json = support::json::to_compact(index_build::to_json(second));
  // Comparing the first 41 characters pins "kind" as the first key, and the closing brace in the
  // next check pins the four flags to the end of an object.
  EXPECT_EQ(json.substr(0, 41), R"({"kind":"quor_sql_derived_warmup","schema)");
  EXPECT_NE(json.find(R"("sourceWrites":false,"reportOnly":true,"advisoryOnly":true,"noAuthority":true})"),
            std::string::npos);
}

TEST(Warmup, NothingRequestedWritesNothing) {
  Warm w;
  auto r = index_build::warm_sql_derived(w.repo, w.dir.path, false, false).value();
  EXPECT_TRUE(r.requested_derived_tables.empty());
  EXPECT_EQ(r.edge_ranks.materialization_mode, "none");
  EXPECT_EQ(r.edge_ranks.duration_ms, 0u);
  EXPECT_EQ(r.edge_ranks.rank_rows_after, 0u);
  EXPECT_TRUE(r.symbol_terms.skipped);
  // Counts the table directly, so the check does not rest on the report alone.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM edge_ranks"), 0);
}

TEST(Warmup, SymbolTermsOnly) {
  Warm w;
  auto r = index_build::warm_sql_derived(w.repo, w.dir.path, false, true).value();
  EXPECT_EQ(r.requested_derived_tables, (std::vector<std::string>{"symbol_terms"}));
  EXPECT_FALSE(r.symbol_terms.skipped);
  EXPECT_FALSE(r.symbol_terms.materialized_before);
  EXPECT_TRUE(r.symbol_terms.materialized_after);
  EXPECT_EQ(r.symbol_terms.symbol_terms_rows_before, 0u);
  // Two symbols with three terms each make 6. The "a" of "src/a.ts" is a single character and
  // gives no term.
  EXPECT_EQ(r.symbol_terms.symbol_terms_rows_after, 6u);  // alpha|beta, src, ts
  EXPECT_EQ(r.edge_ranks.materialization_mode, "none");
}

TEST(Warmup, Errors) {
  test_support::TempDir dir;
  // No index: neither a missing database nor an empty one an earlier open
  // left is created or taken for a damaged index.
  test_support::write_file(dir / "leftover/code-index.sqlite", "");
  const struct {
    std::string root;
    std::string detail;
  } no_index[] = {{"art", "No such file or directory (os error 2)"}, {"leftover", "empty file"}};
  // Both cases must fail with the same kind and wording, and only the detail after the database
  // path differs.
  for (const auto& c : no_index) {
    const std::filesystem::path root = dir / c.root;
    auto missing = index_build::warm_sql_derived(dir.path, root, true, true);
    ASSERT_FALSE(missing.ok()) << c.root;
    EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
    EXPECT_EQ(missing.error().message, "no index at " + root.string() + " (run index-sql): " + root.string() +
                                           "/code-index.sqlite: " + c.detail);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "art"));
  // Opening the empty file as a database could have written a header to it or left a journal
  // beside it, so both its size and the number of entries in its directory are checked.
  EXPECT_EQ(std::filesystem::file_size(dir / "leftover/code-index.sqlite"), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "leftover"), {}), 1);

  // Neither the repo nor the artifact directory exists here, and the failed call must not create
  // the latter.
  auto no_repo = index_build::warm_sql_derived(dir / "nope", dir / "art2", true, false);
  ASSERT_FALSE(no_repo.ok());
  EXPECT_EQ(no_repo.error().kind, support::ErrorKind::not_found);
  EXPECT_FALSE(std::filesystem::exists(dir / "art2"));

  setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  auto disabled = index_build::warm_sql_derived(dir.path, dir / "art3", true, false);
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // switch on for later tests.
  unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  EXPECT_FALSE(std::filesystem::exists(dir / "art3"));
}

}  // namespace
