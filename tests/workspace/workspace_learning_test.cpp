/*
 * Follows one recorded activity from its path to the residency scores. The path is split into a
 * member key and the rest, the event step stores the event and updates the residency of a file it
 * finds, and the full command then refreshes the scores from the stored events.
 * `record_activity_on` runs the event step alone on an open connection, while
 * `record_activity_sql` takes the directory and does both. The same event can therefore leave
 * different scores: a weight of -2.0 gives 0.0 after the step and -2.0 after the command. `Home`
 * supplies the index and the queries that read it back.
 */
#include "workspace/workspace_learning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;

TEST(RecordActivity, SplitsNamespacedPaths) {
  struct Case {
    const char* path;
    const char* effective;
    std::optional<std::string> key;
  };
  // A key is split off at the first colon, provided at least two characters stand before it and no
  // slash follows. So "web:a:b" gives "web" and "a:b", and ":x" stays whole. A key with nothing
  // after it, as in "ab:", still counts as a key.
  const Case cases[] = {
      {"web:src/app.ts", "src/app.ts", "web"},
      {"C:/dir/file.ts", "C:/dir/file.ts", std::nullopt},  // colon at index 1
      {"ab:/x", "ab:/x", std::nullopt},                    // slash after the colon
      {"ab:", "", "ab"},
      {"src/app.ts", "src/app.ts", std::nullopt},
      {":x", ":x", std::nullopt},
      {"web:a:b", "a:b", "web"},
  };
  for (const Case& c : cases) {
    SqlActivityPath p = split_activity_path(c.path);
    EXPECT_EQ(p.path, c.effective) << c.path;
    EXPECT_EQ(p.namespace_key, c.key) << c.path;
  }
}

// A home index with src/app.ts cold and path_only under the workspace
// repository, and a second repository "web".
struct Home {
  // The order of these members matters: each is built from the one before. On destruction the
  // connection closes first, before the temporary directory goes.
  test_support::TempDir tmp;
  fs::path art = tmp / "art";
  sql_index::Connection db = workspace_test::home_index(art);
  Home() {
    workspace_test::add_files(db, {{10, "src/app.ts"}, {11, "src/other.ts"}});
    // Only file 10 gets a residency row. File 11 has none, so the tests can reach both the update
    // of a row and the insertion of a new one.
    EXPECT_TRUE(db.exec("INSERT INTO repo_residency(repo_id, repo_key, path_prefix, corpus_role, tier) VALUES "
                        "(1, 'workspace', '', 'workspace', 'hot'), (2, 'web', '/src/web', 'workspace', 'cold');"
                        "INSERT INTO file_residency(file_id, repo_id, tier, materialization) VALUES "
                        "(10, 1, 'cold', 'path_only')")
                    .ok());
  }
  // Values are compared as text. SQLite writes a real number with its decimal point, hence "0.0"
  // and not "0" for a score.
  std::string text(const std::string& sql) {
    auto v = db.query_optional_text(sql);
    EXPECT_TRUE(v.ok()) << v.error().message;
    return v.ok() ? v->value_or("NULL") : "";
  }
  std::string last_event() {
    return text(
        "SELECT IFNULL(repo_id, '-') || ' ' || IFNULL(file_id, '-') || ' ' || IFNULL(metadata_json, '-') "
        "FROM activity_events ORDER BY event_id DESC LIMIT 1");
  }
  std::string app_residency() {
    return text(
        "SELECT IFNULL(repo_id, '-') || ' ' || tier || ' ' || materialization || ' ' || activity_score || ' ' "
        "|| hit_count FROM file_residency WHERE file_id = 10");
  }
};

SqlRecordActivityInput activity(std::optional<std::string> path, std::optional<std::string> repo_key = std::nullopt,
                                double weight = 1.0) {
  SqlRecordActivityInput in;
  in.event_kind = "opened";
  in.path = std::move(path);
  in.repo_key = std::move(repo_key);
  in.weight = weight;
  return in;
}

TEST(RecordActivity, EventStepCases) {
  struct Case {
    const char* name;
    SqlRecordActivityInput input;
    std::string event;      // repo id, file id, metadata
    std::string residency;  // of src/app.ts afterwards
  };
  const std::string untouched = "1 cold path_only 0.0 0";
  // The home index has a src/app.ts of its own, and "web:src/app.ts" must not be taken for it, so
  // the event names repository 2 and no file. A given repository key wins over the prefix: "api:"
  // with the key "web" also gives 2. An unknown key leaves the repository empty.
  const Case cases[] = {
      // Another repository's file: its id, the path only; the home file untouched.
      {"namespaced", activity("web:src/app.ts"), "2 - {\"path\":\"src/app.ts\"}", untouched},
      {"namespaced, unknown repository", activity("api:src/app.ts"), "- - {\"path\":\"src/app.ts\"}", untouched},
      {"namespaced with a key", activity("api:src/app.ts", "web"), "2 - {\"path\":\"src/app.ts\"}", untouched},
      {"drive letter", activity("C:/dir/file.ts"), "- - {\"path\":\"C:/dir/file.ts\"}", untouched},
      {"slash after the colon", activity("ab:/x"), "- - {\"path\":\"ab:/x\"}", untouched},
      {"empty namespaced path", activity("ab:"), "- - {\"path\":\"\"}", untouched},
      {"not in files", activity("src/gone.ts", "newrepo"), "- - {\"path\":\"src/gone.ts\"}", untouched},
      {"nothing", activity(std::nullopt), "- - -", untouched},
      {"quotes in the path", activity("a\"b.ts"), "- - {\"path\":\"a\\\"b.ts\"}", untouched},
      // A found file with a known repository: promoted, re-owned, the score clamped at 0.
      {"found with key", activity("src/app.ts", "web", -2.0), "2 10 {\"path\":\"src/app.ts\"}",
       "2 warm symbols_only 0.0 0"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh index, since the last event and the row counts would otherwise carry
    // over.
    Home h;
    SqlRecordActivityReport report;
    ASSERT_TRUE(record_activity_on(h.db, c.input, report).ok()) << c.name;
    EXPECT_TRUE(report.recorded) << c.name;
    EXPECT_TRUE(report.warnings.empty()) << c.name;
    EXPECT_EQ(h.last_event(), c.event) << c.name;
    EXPECT_EQ(h.app_residency(), c.residency) << c.name;
    // No case here adds a repository, not even the unknown "newrepo". That happens only for a
    // found file without a key, as the next test shows.
    EXPECT_EQ(h.text("SELECT COUNT(*) FROM repo_residency"), "2") << c.name;
    EXPECT_EQ(h.text("SELECT COUNT(*) FROM file_residency"), "1") << c.name;
  }
}

TEST(RecordActivity, FoundFileWithoutRepositoryCreatesLocalOnce) {
  Home h;
  SqlRecordActivityReport report;
  // The file is known but no repository is named, so the step creates "local", takes id 3 after
  // the two existing rows, and moves the file to it.
  ASSERT_TRUE(record_activity_on(h.db, activity("src/app.ts", std::nullopt, -2.0), report).ok());
  EXPECT_EQ(h.text("SELECT repo_id || ' ' || path_prefix || ' ' || corpus_role || ' ' || tier || ' ' || "
                   "activity_score || ' ' || (last_hit_ms > 0) FROM repo_residency WHERE repo_key = 'local'"),
            "3 local workspace hot 0.0 1");
  // The event step alone: warm and symbols_only, with residency score 0.0.
  EXPECT_EQ(h.app_residency(), "3 warm symbols_only 0.0 0");
  // The event keeps its weight as given. Only the score is held at 0 or above.
  EXPECT_EQ(h.text("SELECT weight FROM activity_events"), "-2.0");

  ASSERT_TRUE(record_activity_on(h.db, activity("src/other.ts", std::nullopt, 4.0), report).ok());
  // The second event reuses the row. Its score is 4.0 because the first one was clamped: 0 + 4,
  // not -2 + 4.
  EXPECT_EQ(h.text("SELECT COUNT(*) || ' ' || activity_score FROM repo_residency WHERE repo_key = 'local'"), "1 4.0");
  // A new residency row is hot and full.
  EXPECT_EQ(h.text("SELECT repo_id || ' ' || tier || ' ' || materialization || ' ' || activity_score || ' ' || "
                   "hit_count FROM file_residency WHERE file_id = 11"),
            "3 hot full 4.0 0");
}

TEST(RecordActivity, CommandRefreshesScoresAfterTheEvent) {
  Home h;
  SqlRecordActivityInput in = activity("src/app.ts", std::nullopt, -2.0);
  // The command works on the directory, and the fixture's connection then reads what it stored.
  auto report = record_activity_sql(h.art, in);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_TRUE(report->recorded);
  EXPECT_EQ(report->materialized_score_rows, 2u);  // the file and "local"
  EXPECT_EQ(report->materialized_residency_rows, 2u);
  // The refresh computes the score from the stored event without the clamp, so 0.0 becomes -2.0.
  // It also counts the hit and raises the tier from warm to hot, but leaves the materialization as
  // it was.
  EXPECT_EQ(h.app_residency(), "3 hot symbols_only -2.0 1");
  EXPECT_EQ(h.text("SELECT tier || ' ' || activity_score FROM repo_residency WHERE repo_key = 'local'"), "hot -2.0");
  auto v = to_json(*report);
  // A repository key that was not given is left out of the output, not written as null.
  EXPECT_EQ(v.find("repoKey"), nullptr);
  EXPECT_EQ(v.find("path")->as_string(), "src/app.ts");
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.members()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"op", "eventKind", "recorded", "path", "sourceWrites", "localArtifactWrites",
                                      "materializedScoreRows", "materializedResidencyRows", "warnings"}));
}

TEST(RecordActivity, HugeAndBadInputsStayWithinTheColumns) {
  Home h;
  // Two events of 1e308 on one file: the summed score is not finite.
  SqlRecordActivityInput big = activity("src/app.ts", "web", 1e308);
  ASSERT_TRUE(record_activity_sql(h.art, big).ok());
  // The largest double is about 1.8e308, so the sum of 2e308 overflows to infinity. The stored
  // score falls back to 1.0, and the command gives no warning.
  auto again = record_activity_sql(h.art, big);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_TRUE(again->warnings.empty()) << again->warnings[0];
  EXPECT_EQ(h.text("SELECT activity_score FROM file_residency WHERE file_id = 10"), "1.0");

  // An infinite weight is stored as given; scores treat it as 1.0.
  auto inf = record_activity_sql(h.art, activity("src/other.ts", "web", std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(inf->warnings.empty());
  EXPECT_EQ(h.text("SELECT activity_score FROM file_residency WHERE file_id = 11"), "1.0");

  // NaN cannot be stored: the event fails softly and nothing is refreshed.
  auto nan = record_activity_sql(h.art, activity("src/app.ts", "web", std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan.ok());
  EXPECT_FALSE(nan->recorded);
  // SQLite stores a bound NaN as NULL, which the column refuses. The command itself still succeeds
  // and passes the database's message on as a warning.
  EXPECT_EQ(nan->warnings,
            std::vector<std::string>{"record_failed: NOT NULL constraint failed: activity_events.weight"});
  EXPECT_EQ(nan->materialized_score_rows, 0u);

  SqlRecordActivityInput long_kind = activity(std::nullopt);
  long_kind.event_kind = std::string(1 << 20, 'k');
  auto kind = record_activity_sql(h.art, long_kind);
  ASSERT_TRUE(kind.ok());
  EXPECT_TRUE(kind->recorded);
  // The text is 1 << 20 = 1048576 characters long and has to be stored without being cut.
  EXPECT_EQ(h.text("SELECT length(event_kind) FROM activity_events ORDER BY event_id DESC LIMIT 1"), "1048576");
}

TEST(RecordActivity, FailuresOfTheCommand) {
  test_support::TempDir tmp;
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "disabled", 1);
  // The switch also works with the word "disabled" as its value. It is cleared before the first
  // ASSERT, so a failure here cannot turn off later tests.
  auto off = record_activity_sql(tmp / "art", activity("src/app.ts"));
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().kind, support::ErrorKind::permission_denied);
  EXPECT_FALSE(fs::exists(tmp / "art"));

  // A file filled with 'x' lacks the header SQLite looks for. This ends the command with an error,
  // whereas a refused event is only a warning.
  test_support::write_file(tmp / "bad/code-index.sqlite", std::string(4096, 'x'));
  auto bad = record_activity_sql(tmp / "bad", activity("src/app.ts"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "sqlite error: file is not a database");
}

}  // namespace
}  // namespace workspace
