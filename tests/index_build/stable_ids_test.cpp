/*
 * Checks the ids derived from a namespace and a key, and the lookup that moves a key to another id
 * when its own is held by a different key. Collisions are forced by planting rows at ids computed
 * with stable_id itself. The lookup tries the plain id, then alternates in rising order, and adds
 * one warning for each id it finds taken. Environment variables decide whether it looks at the
 * table at all, so the tests pin them with ScopedEnv before calling.
 */
#include "index_build/stable_ids.h"

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "sql_index/sqlite.h"

namespace index_build {
namespace {

using index_build_test::ScopedEnv;

TEST(StableId, MatchesTheWorkedExampleAndIsNeverNegative) {
  // A fixed value catches a change to the formula, which comparing two calls with each other would
  // not.
  EXPECT_EQ(stable_id("file", "src/lib.rs"), 3130722100363956700LL);
  for (int i = 0; i < 2000; ++i) EXPECT_GE(stable_id("node", "k" + std::to_string(i)), 0);
  EXPECT_EQ(stable_id("source_epoch", "sha256:ab"), stable_id("source_epoch", "sha256:ab"));
  EXPECT_NE(stable_id("file", "a"), stable_id("node", "a"));
  // Namespace and key are separated by one ':' and nothing else.
  EXPECT_EQ(stable_id("a:b", "c"), stable_id("a", "b:c"));
}

sql_index::Connection table_with_rows(const std::vector<std::pair<std::int64_t, std::string>>& rows) {
  auto c = sql_index::Connection::open(":memory:", sql_index::OpenMode::create);
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c->exec("CREATE TABLE nodes(node_id INTEGER PRIMARY KEY, stable_key TEXT)").ok());
  for (const auto& [id, key] : rows) {
    EXPECT_TRUE(c->execute("INSERT INTO nodes(node_id, stable_key) VALUES (?1, ?2)", id, key).ok());
  }
  return std::move(c).value();
}

// Repeats the suffix rule for alternates, so tests can occupy a chosen one: key "k" with 1 hashes
// "k:collision:1".
std::int64_t alternate(std::string_view key, int i) {
  return stable_id("node", std::string(key) + ":collision:" + std::to_string(i));
}

TEST(CollisionSafeId, SameKeyIsQuietAndOtherKeyMovesToAnAlternate) {
  ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", "1"}};
  // The first key already sits at its own id. The second finds its plain id and alternate 1 held
  // by other keys, so alternate 2 is the first free one.
  auto db = table_with_rows({{stable_id("node", "a::function::f"), "a::function::f"},
                             {stable_id("node", "b::function::g"), "someone-else"},
                             {alternate("b::function::g", 1), "another"}});
  std::vector<std::string> warnings;
  auto same = collision_safe_id(db, "nodes", "node_id", "a::function::f", "node", warnings);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, stable_id("node", "a::function::f"));
  EXPECT_TRUE(warnings.empty());

  auto moved = collision_safe_id(db, "nodes", "node_id", "b::function::g", "node", warnings);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, alternate("b::function::g", 2));
  // The last number is the attempt: 0 for the plain id, 1 for the first alternate.
  EXPECT_EQ(warnings, (std::vector<std::string>{"hash_collision:nodes:b::function::g:0",
                                                "hash_collision:nodes:b::function::g:1"}));
}

TEST(CollisionSafeId, AlternateHoldingTheUnsuffixedKeyIsFoundAgain) {
  ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", "1"}};
  // The row at alternate 1 stores the plain key "k", not the suffixed text, and that is what the
  // lookup must match. Otherwise a second run would give the same key a new id.
  auto db = table_with_rows({{stable_id("node", "k"), "other"}, {alternate("k", 1), "k"}});
  std::vector<std::string> warnings;
  auto id = collision_safe_id(db, "nodes", "node_id", "k", "node", warnings);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, alternate("k", 1));
  EXPECT_EQ(warnings, std::vector<std::string>{"hash_collision:nodes:k:0"});
}

TEST(CollisionSafeId, AllAlternatesTakenFailsAndKeepsWarnings) {
  ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", "1"}};
  std::vector<std::pair<std::int64_t, std::string>> rows{{stable_id("node", "k"), "x"}};
  // With the plain id, 99 alternates make 100 occupied ids, numbered 0 to 99 in the warnings.
  for (int i = 1; i <= 99; ++i) rows.emplace_back(alternate("k", i), "x" + std::to_string(i));
  auto db = table_with_rows(rows);
  std::vector<std::string> warnings;
  auto id = collision_safe_id(db, "nodes", "node_id", "k", "node", warnings);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message, "sqlite error: Query is not read-only");
  EXPECT_EQ(warnings.size(), 100u);
  EXPECT_EQ(warnings.back(), "hash_collision:nodes:k:99");
}

TEST(CollisionSafeId, NonTextStoredKeyIsAnError) {
  ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", "1"}};
  auto db = table_with_rows({});
  // A NULL key can be neither equal nor different as text, so the lookup reports an error and does
  // not treat the id as free or taken.
  ASSERT_TRUE(db.execute("INSERT INTO nodes(node_id, stable_key) VALUES (?1, NULL)", stable_id("node", "k")).ok());
  std::vector<std::string> warnings;
  EXPECT_FALSE(collision_safe_id(db, "nodes", "node_id", "k", "node", warnings).ok());
}

TEST(CollisionChecks, OnlyExactZeroAndOneOverrideTheBulkDefault) {
  struct Case {
    std::optional<std::string> checks;
    std::optional<std::string> bulk;
    bool expected;
  };
  // "00", "true" and " 1" are not exact matches, so the bulk variable decides: "0" turns checks on
  // and unset leaves them off. An exact "1" wins even when bulk is "1".
  const Case cases[] = {
      {"0", std::nullopt, false}, {"1", "1", true},       {std::nullopt, "0", true},
      {std::nullopt, std::nullopt, false}, {"00", "0", true}, {"true", std::nullopt, false},
      {" 1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The third variable is cleared so that the surrounding environment cannot sway the result.
    // The object dies at the end of each pass, before the next case is set.
    ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", c.checks},
                  {"QUOR_SQL_BULK_PROJECTION", c.bulk},
                  {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", std::nullopt}};
    EXPECT_EQ(collision_checks_enabled(), c.expected) << c.checks.value_or("<unset>");
  }
  // Off: no lookup at all, even against a taken id.
  ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", "0"}};
  auto db = table_with_rows({{stable_id("node", "k"), "other"}});
  std::vector<std::string> warnings;
  EXPECT_EQ(*collision_safe_id(db, "nodes", "node_id", "k", "node", warnings), stable_id("node", "k"));
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace index_build
