// The neighbours query as a report: warnings, receipts, errors and
// repeatable output.
#include "query/neighbors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "query/query_fixture.h"
#include "test_support.h"
#include "traversal_fixture.h"

namespace {

using query::SqlNeighborsReport;
using query::SqlTraversalScope;
using query_fixture::IndexFixture;
using test_support::TempDir;
using namespace traversal_fixture;
namespace json = support::json;

// What a test varies in one query. An empty kinds list does not mean "no kinds": the first test
// below leaves it empty and still gets three neighbours.
struct Ask {
  std::string seed;
  std::uint64_t depth = 2;
  std::string direction = "both";
  std::vector<std::string> kinds;
};

// The remaining limits and the scope are fixed, so two answers differ only by the Ask, the index
// or the environment. The result is returned unopened for the tests that expect an error.
support::Result<SqlNeighborsReport> ask(const std::filesystem::path& root, const Ask& a) {
  return query::neighbors_sql_with_options(root, a.seed, a.depth, a.direction, a.kinds, 50, 1000, 80, 2,
                                           SqlTraversalScope::include_cold);
}

// Throws the error's message, so an unexpected failure ends the test with its cause.
SqlNeighborsReport must(support::Result<SqlNeighborsReport> r) {
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// The results alone. Caps and warnings differ between ranking modes, so whole reports could not be
// compared across them.
std::string results_json(const SqlNeighborsReport& r) {
  return json::to_compact(json::array_of(r.results));
}

TEST(NeighborsQuery, ReportCarriesSummaryStateAndWalk) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx);
  fx.write_summary({.warnings = {"first_warning:x", "second_warning:y"}});
  auto r = must(ask(fx.root(), {.seed = "fn:C", .depth = 1}));
  EXPECT_EQ(r.op, "neighbors");
  EXPECT_EQ(r.seed_stable_key, "fn:C");
  EXPECT_EQ(r.results.size(), 3u);
  EXPECT_EQ(r.caps.ranking_mode, "edge_ranks");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"first_warning:x", "second_warning:y"}));
  EXPECT_EQ(r.basis.freshness.source_epoch_hash, query_fixture::digest('e'));
  EXPECT_EQ(r.basis.freshness.index_freshness, "fresh");
  EXPECT_EQ(r.basis.artifact_hashes.sqlite, query_fixture::digest('d'));
  ASSERT_TRUE(r.basis.artifact_hashes.summary);
  EXPECT_FALSE(r.basis.source_writes);
  // The order of the keys is checked too, as the output is meant to be byte-stable. Freshness,
  // hashes and sourceWrites lie in `basis` in the struct but at the top level in the JSON.
  auto v = query::to_json(r);
  std::vector<std::string> top;
  for (const auto& [key, value] : v.members()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"op", "seedStableKey", "results", "caps", "freshness", "artifactHashes",
                                           "sourceWrites", "warnings"}));
}

// Deferred edge ranks: rankless mode and its warning after the summary's
// own; once the ranks exist: ranked mode, no warning, the same results.
TEST(NeighborsQuery, RanklessWarningUntilRanksAreBuilt) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx, /*deferred=*/true);
  fx.write_summary({.warnings = {"edge_ranks_deferred:5"}});
  auto rankless = must(ask(fx.root(), {.seed = "fn:A"}));
  EXPECT_EQ(rankless.caps.ranking_mode, "rankless_deterministic");
  EXPECT_EQ(rankless.warnings,
            (std::vector<std::string>{"edge_ranks_deferred:5", "rankless_graph_ready:edge_ranks_deferred"}));
  // Depth 0 never leaves the seed, so the rankless mode goes unused and its warning is not added.
  // The summary's own warning stays.
  auto seed_only = must(ask(fx.root(), {.seed = "fn:A", .depth = 0}));
  EXPECT_EQ(seed_only.warnings, (std::vector<std::string>{"edge_ranks_deferred:5"}));
  // An unknown seed is an answer and not an error: the key is echoed and the caps are still filled
  // in.
  auto missing = must(ask(fx.root(), {.seed = "fn:missing"}));
  EXPECT_EQ(missing.warnings, (std::vector<std::string>{"edge_ranks_deferred:5"}));
  EXPECT_EQ(missing.seed_stable_key, "fn:missing");
  EXPECT_EQ(missing.caps.cycle_guard, "vrel_queue_visited_set");

  // The summary is left as it was, so its deferred warning remains. The mode therefore follows the
  // ranks in the database, not the summary's text.
  fx.build_edge_ranks();
  auto ranked = must(ask(fx.root(), {.seed = "fn:A"}));
  EXPECT_EQ(ranked.caps.ranking_mode, "edge_ranks");
  EXPECT_EQ(ranked.warnings, (std::vector<std::string>{"edge_ranks_deferred:5"}));
  EXPECT_EQ(results_json(ranked), results_json(rankless));
}

// Byte-identical across runs, and the same results with per-kind fetches.
TEST(NeighborsQuery, RepeatableAndPerKindAgnostic) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx, /*deferred=*/true);
  // Adds two further edge kinds around A, so that per-kind fetches have several kinds to ask and
  // merge.
  fx.edge({.from = "file:src/a.ts", .to = "fn:A", .kind = "contains"});
  fx.edge({.from = "fn:C", .to = "fn:A", .kind = "references", .confidence = 0.3});
  auto first = json::to_compact(query::to_json(must(ask(fx.root(), {.seed = "fn:C", .depth = 4}))));
  auto second = json::to_compact(query::to_json(must(ask(fx.root(), {.seed = "fn:C", .depth = 4}))));
  EXPECT_EQ(first, second);
  ::setenv("QUOR_SQL_RANKLESS_PER_KIND", "1", 1);
  // The variable is set for this one call and removed again, so that the plain query below runs
  // without it.
  auto per_kind = must(ask(fx.root(), {.seed = "fn:C", .depth = 4}));
  ::unsetenv("QUOR_SQL_RANKLESS_PER_KIND");
  auto plain = must(ask(fx.root(), {.seed = "fn:C", .depth = 4}));
  EXPECT_EQ(results_json(per_kind), results_json(plain));
  // Shows that the switch took effect. Without a differing query count, equal results would prove
  // nothing.
  EXPECT_NE(per_kind.caps.adjacency_query_count, plain.caps.adjacency_query_count);
}

TEST(NeighborsQuery, MissingOrBrokenArtifactsAreErrors) {
  TempDir dir;
  auto no_summary = ask(dir.path, {.seed = "x"});
  ASSERT_FALSE(no_summary.ok());
  EXPECT_EQ(no_summary.error().kind, support::ErrorKind::not_found);

  IndexFixture fx(dir / "idx");
  build_call_graph(fx);
  // The summary stays in place, so the query gets past it and fails on opening the database. The
  // open must not create an empty file instead.
  std::filesystem::remove(fx.db_path());
  auto no_db = ask(fx.root(), {.seed = "fn:A"});
  ASSERT_FALSE(no_db.ok());
  EXPECT_EQ(no_db.error().message, "sqlite error: unable to open database file");

  test_support::write_file(fx.db_path(), std::string(8192, 'x'));
  auto garbage = ask(fx.root(), {.seed = "fn:A"});
  ASSERT_FALSE(garbage.ok());
  // rfind from position 0 tests for a prefix: the path is fixed, while SQLite's own wording after
  // it is left open.
  EXPECT_EQ(garbage.error().message.rfind("damaged index at " + fx.db_path().string() + ": ", 0), 0u)
      << garbage.error().message;
  EXPECT_EQ(garbage.error().kind, support::ErrorKind::invalid_data);
}

TEST(NeighborsQuery, OddSeedKeysAnswerEmpty) {
  TempDir dir;
  IndexFixture fx(dir.path);
  build_call_graph(fx);
  // Quotes must stay plain data. The second seed is six bytes with a NUL inside: cut at the NUL it
  // would become "fn:A", which exists, and the results would not be empty. The others are 100 KiB
  // long and empty.
  for (std::string seed : {std::string("' OR 1=1 --"), std::string("fn:A\0x", 6), std::string(100 * 1024, 'k'),
                           std::string("")}) {
    auto r = must(ask(fx.root(), {.seed = seed}));
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(r.seed_stable_key, seed);
  }
}

}  // namespace
