// Seed expansion of an impact analysis over a small index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/impact_seeds.h"
#include "query/query_fixture.h"
#include "query/runtime.h"
#include "test_support.h"

using query_fixture::IndexFixture;
using Seeds = std::vector<std::string>;

namespace {

// Turns changed paths and given keys into the ordered seed list of an impact analysis and compares
// it with exact expected lists. Each fixture test starts from the same two indexed files, b.ts and
// twelve.ts, and expand opens a new read-only connection for each call. Order, duplicates and the
// per-path limit are checked together, since a repeated seed can use up a place without adding to
// the list. The last test uses an empty schema to show when the database is queried at all.
struct SeedsTest : ::testing::Test {
  test_support::TempDir dir;
  IndexFixture fx{dir.path / "art"};

  void SetUp() override {
    // b.ts: three symbols, one module and its file node.
    fx.symbol({.stable_key = "sym:b:late", .name = "late", .path = "b.ts", .start_line = 30, .end_line = 31});
    // Rows go in out of line order, so the expected order by start line cannot come from the order
    // of insertion.
    fx.symbol({.stable_key = "sym:b:early", .name = "early", .path = "b.ts", .start_line = 2, .end_line = 3});
    fx.symbol({.stable_key = "sym:b:mid", .name = "mid", .path = "b.ts", .start_line = 10, .end_line = 12});
    fx.node({.stable_key = "module:b", .kind = "module", .display_name = "b", .path = "b.ts", .start_line = 1});
    // twelve.ts: twelve symbols, two on line 5.
    for (int i = 0; i < 12; ++i) {
      fx.symbol({.stable_key = "sym:t:" + std::string(1, static_cast<char>('l' - i)),
                 .name = "s" + std::to_string(i),
                 .path = "twelve.ts",
                 .start_line = i < 2 ? 5 : 20 - i,
                 .end_line = 40});
    }
    fx.write_summary();
  }

  Seeds expand(const Seeds& paths, const Seeds& keys, std::uint64_t limit = 8) {
    auto db = query::open_read_only_index(fx.root());
    EXPECT_TRUE(db.ok());
    auto seeds = query::expand_path_to_symbol_seeds(*db, paths, keys, limit);
    EXPECT_TRUE(seeds.ok()) << seeds.error().message;
    return seeds.ok() ? *seeds : Seeds{};
  }
};

// The comparison covers the order too, so moving a kind within the list fails here just like
// adding one.
TEST_F(SeedsTest, EdgeKindsAreTheSevenInPriorityOrder) {
  EXPECT_EQ(query::impact_edge_kinds(),
            (Seeds{"calls", "imports", "tests", "documents", "contains", "defines", "references"}));
}

TEST_F(SeedsTest, KeysAndPaths) {
  struct Case {
    const char* name;
    Seeds paths;
    Seeds keys;
    std::uint64_t limit;
    Seeds expected;
  };
  const std::vector<Case> cases = {
      {"both empty", {}, {}, 8, {}},
      {"keys sorted, repeats dropped", {}, {"b", "a", "b"}, 8, {"a", "b"}},
      {"unindexed path", {"no/such.ts"}, {}, 8, {"file:no/such.ts"}},
      {"symbols, then module; file node once", {"b.ts"}, {}, 8,
       {"file:b.ts", "sym:b:early", "sym:b:mid", "sym:b:late", "module:b"}},
      {"limit 0 acts as 1", {"b.ts"}, {}, 0, {"file:b.ts", "sym:b:early"}},
      {"same path twice", {"b.ts", "b.ts"}, {}, 2, {"file:b.ts", "sym:b:early", "sym:b:mid"}},
      {"key equal to a file seed keeps its sorted place", {"b.ts"}, {"zz", "file:b.ts"}, 1,
       {"file:b.ts", "zz", "sym:b:early"}},
      {"twelve symbols, limit 8: lowest lines, ties by key", {"twelve.ts"}, {}, 8,
       {"file:twelve.ts", "sym:t:k", "sym:t:l", "sym:t:a", "sym:t:b", "sym:t:c", "sym:t:d", "sym:t:e", "sym:t:f"}},
  };
  // The limit applies to the nodes found for a path and not to its file seed: a limit of 2 gives
  // the file and two symbols.
  for (const auto& c : cases) EXPECT_EQ(expand(c.paths, c.keys, c.limit), c.expected) << c.name;
}

TEST_F(SeedsTest, DuplicateCountsAgainstThePerPathLimit) {
  // The fifth node of b.ts is its file node, already the file seed: a
  // limit of 5 adds nothing over 4.
  const Seeds four = {"file:b.ts", "sym:b:early", "sym:b:mid", "sym:b:late", "module:b"};
  EXPECT_EQ(expand({"b.ts"}, {}, 4), four);
  EXPECT_EQ(expand({"b.ts"}, {}, 5), four);
  EXPECT_EQ(expand({"b.ts"}, {}, 3), (Seeds{"file:b.ts", "sym:b:early", "sym:b:mid", "sym:b:late"}));
}

TEST_F(SeedsTest, HostilePathsAreLookedUpAsPlainText) {
  std::string long_key(10 * 1024, 'k');
  // The first three paths resemble b.ts but match no row, so each gives just its file seed. No
  // path is normalised, and the quote in the third does not end the SQL text. The long key is kept
  // whole.
  auto seeds = expand({"../b.ts", "/abs/b.ts", "b.ts' OR 1=1 --", "b.ts"}, {long_key});
  EXPECT_EQ(seeds, (Seeds{long_key, "file:../b.ts", "file:/abs/b.ts", "file:b.ts' OR 1=1 --", "file:b.ts",
                          "sym:b:early", "sym:b:mid", "sym:b:late", "module:b"}));
}

TEST(SeedsErrors, MissingTablesFailWithTheSqliteError) {
  test_support::TempDir dir;
  auto db = sql_index::Connection::open(dir.path / "empty.sqlite", sql_index::OpenMode::create);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("CREATE TABLE t(x)").ok());
  auto none = query::expand_path_to_symbol_seeds(*db, {}, {"a"}, 8);
  ASSERT_TRUE(none.ok());  // no path: no query
  auto seeds = query::expand_path_to_symbol_seeds(*db, {"a.ts"}, {}, 8);
  ASSERT_FALSE(seeds.ok());
  EXPECT_EQ(seeds.error().message.rfind("sqlite error: ", 0), 0u) << seeds.error().message;
  // The message has to name the missing table, so that the failure can be traced to the schema.
  EXPECT_NE(seeds.error().message.find("nodes"), std::string::npos) << seeds.error().message;
}

}  // namespace
