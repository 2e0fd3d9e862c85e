// Code patterns: templates, the escaped text filter and the warnings, on a
// home index with stored patterns written by hand.
#include "workspace/workspace_patterns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Checks template lookup and the text filter as plain functions, then runs the stored pattern
// query against a temporary home index. The constructor of PatternsHome fills that index, its run
// helper passes query, kind and limit to patterns_sql, and keys reduces the report to its ordered
// keys, so order, filtering and escaping can be compared in one expectation. Each test builds its
// own fixture, so no rows are shared between tests. The expected lists rest on the exact keys and
// confidences inserted there, so changing one row affects several expectations.
TEST(PatternTemplates, NamesAndFilter) {
  ASSERT_TRUE(pattern_template("Data-Flow"));
  EXPECT_EQ(pattern_template("Data-Flow")->name, "data_flow");
  EXPECT_EQ(pattern_template("data_flow")->terms.front(), "store");
  EXPECT_EQ(pattern_template("AUTH")->terms.back(), "guard");
  EXPECT_EQ(pattern_template("component")->terms.size(), 8u);
  // Case is folded and "-" counts as "_", but a separator is not optional, so "dataflow" finds
  // nothing.
  EXPECT_FALSE(pattern_template("dataflow"));
  EXPECT_FALSE(pattern_template("retry"));

  EXPECT_EQ(pattern_text_filter("Retry"), "%retry%");
  EXPECT_EQ(pattern_text_filter("50%_A\\"), "%50\\%\\_a\\\\%");
}

struct PatternsHome {
  TempDir dir;
  // Built from dir, so dir has to be declared first.
  fs::path art = dir / "home";
  PatternsHome() {
    auto db = workspace_test::home_index(art);
    struct Row {
      const char* key;
      const char* kind;
      const char* description;
      const char* examples;
      double confidence;
    };
    // The keys come in pairs that only escaping keeps apart: an unescaped "a_b" would also match
    // "axb", and an unescaped "100%" would also match "1000".
    for (const Row& r : std::vector<Row>{
             {"a_b", "reuse", nullptr, "[1]", 0.5},
             {"axb", "reuse", "plain", "not json", 0.5},
             {"100%", "cleanup", "rate", nullptr, 0.9},
             {"1000", "cleanup", "Retry loop", "[]", 0.2},
         }) {
      // A null description is stored as '' through COALESCE, while null examples stay NULL in the
      // column.
      auto done = db.execute(
          "INSERT INTO code_patterns(pattern_key, pattern_kind, description, example_node_ids_json, confidence) "
          "VALUES (?1, ?2, COALESCE(?3, ''), ?4, ?5)",
          r.key, r.kind, r.description ? std::optional<std::string>(r.description) : std::nullopt,
          r.examples ? std::optional<std::string>(r.examples) : std::nullopt, r.confidence);
      EXPECT_TRUE(done.ok()) << done.error().message;
    }
    // Only "axb" gets an activity row, so the other patterns show what the report gives without
    // one.
    EXPECT_TRUE(db.exec("INSERT INTO pattern_activity(pattern_id, hit_count, success_count, activity_score) SELECT "
                        "pattern_id, 10, 4, 2.5 FROM code_patterns WHERE pattern_key = 'axb'")
                    .ok());
  }
  SqlWorkspacePatternsReport run(std::optional<std::string> query, std::optional<std::string> kind = {},
                                 std::uint64_t limit = 30) {
    auto r = patterns_sql(art, std::nullopt, kind, query, limit, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SqlWorkspacePatternsReport{};
  }
};

std::vector<std::string> keys(const SqlWorkspacePatternsReport& r) {
  std::vector<std::string> out;
  for (const auto& p : r.patterns) out.push_back(p.pattern_key);
  return out;
}

TEST(Patterns, StoredRowsOrderFilterAndEscapes) {
  PatternsHome home;
  auto all = home.run(std::nullopt);
  EXPECT_EQ(keys(all), (std::vector<std::string>{"100%", "a_b", "axb", "1000"}));  // confidence, then key
  EXPECT_EQ(all.scope, "include_warm");
  EXPECT_EQ(all.pattern_count, 4u);
  // The indexes used from here on rest on the order checked above: 1 is "a_b" and 2 is "axb".
  EXPECT_EQ(all.patterns[1].example_refs, support::json::parse("[1]").value());
  EXPECT_EQ(all.patterns[2].example_refs.size(), 0u);  // not JSON
  EXPECT_TRUE(all.patterns[2].example_refs.is_array());
  EXPECT_EQ(all.patterns[2].hit_count, 10);
  EXPECT_EQ(all.patterns[2].success_count, 4);
  EXPECT_DOUBLE_EQ(all.patterns[2].activity_score, 2.5);
  EXPECT_EQ(all.patterns[0].hit_count, 0);
  EXPECT_EQ(all.patterns[0].memory_status, "candidate");
  EXPECT_EQ(all.patterns[0].belief, "local");
  // No members: the activity event has nowhere to go.
  EXPECT_EQ(all.warnings, std::vector<std::string>{"activity_events_not_recorded"});

  struct Case {
    std::optional<std::string> query;
    std::optional<std::string> kind;
    std::vector<std::string> keys;
  };
  for (const Case& c : std::vector<Case>{
           {"A_B", std::nullopt, {"a_b"}},  // "_" is no wildcard
           {"100%", std::nullopt, {"100%"}},
           {"RETRY", std::nullopt, {"1000"}},  // by description, any case
           {"retry", "reuse", {}},
           {"0", "cleanup", {"100%", "1000"}},
       }) {
    EXPECT_EQ(keys(home.run(c.query, c.kind)), c.keys) << c.query.value_or("");
  }
  // A limit of 0 acts as 1 and leaves the row with the highest confidence.
  EXPECT_EQ(keys(home.run(std::nullopt, std::nullopt, 0)), std::vector<std::string>{"100%"});
}

TEST(Patterns, WarningsInOrder) {
  PatternsHome home;
  auto nothing = home.run(std::string("nomatch"));
  EXPECT_EQ(nothing.warnings,
            (std::vector<std::string>{"no_template_or_stored_pattern_matched; templates: auth,data_flow,component",
                                      "no_stored_patterns_run_workspace_reuse_sql_with_write_patterns",
                                      "activity_events_not_recorded"}));
  EXPECT_FALSE(nothing.template_name);
  EXPECT_TRUE(nothing.template_terms.empty());

  // No stored row has kind "bugfix", but the query names a template, so neither of the two
  // warnings about missing matches appears.
  auto tmpl = home.run(std::string("auth"), std::string("bugfix"));
  EXPECT_EQ(tmpl.template_name, "auth");
  EXPECT_EQ(tmpl.template_terms.size(), 8u);
  EXPECT_EQ(tmpl.warnings, (std::vector<std::string>{"template_seeds_need_index_set_members",
                                                     "activity_events_not_recorded"}));

  TempDir empty;
  fs::create_directories(empty / "home");
  // The home directory exists but holds no index, and the call must still succeed.
  auto fresh = patterns_sql(empty / "home", std::nullopt, std::nullopt, std::nullopt, 30, std::nullopt);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(fresh->warnings.front(), "no_stored_patterns_run_workspace_reuse_sql_with_write_patterns");
}

}  // namespace
}  // namespace workspace
