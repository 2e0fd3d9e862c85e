// Memory objects from activity and the evidence ledger.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "support/json.h"
#include "test_support.h"
#include "residency/residency.h"
#include "workspace/workspace_learning.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::TempDir;

// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;

// A slug ties an intent to free text, so the cases pin its folding exactly.
TEST(IntentSlug, FoldsTextIntoASlug) {
  struct Case {
    std::string text;
    std::string slug;
  };
  // Letters become lower case, a run of other characters becomes one underscore, and none is kept
  // at the ends; an empty outcome becomes "*". The limit counts input characters, not bytes: after
  // 60 x and two accented letters, y and z are numbers 63 and 64 and w is cut. The last literal is
  // split because the b would otherwise be read as part of the hexadecimal escape.
  const Case cases[] = {
      {"Add the Login form!", "add_the_login_form"},
      {"  --", "*"},
      {"", "*"},
      {"\xC3\x84rger mit X", "rger_mit_x"},
      {"fix  bug #42", "fix_bug_42"},
      {std::string(70, 'a'), std::string(64, 'a')},
      // Characters that produce nothing still count toward the 64.
      {std::string(63, '-') + "ab", "a"},
      {std::string(60, 'x') + "\xC3\xA9\xC3\xA9" + "yzw", std::string(60, 'x') + "_yz"},
      {"bad\xFF"
       "byte",
       "bad_byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(intent_slug(c.text), c.slug) << c.text;
}

// A home index with three files, edges giving src/a.ts degree 4 and
// src/b.ts degree 2.
struct Home {
  TempDir tmp;
  fs::path art = tmp / "art";
  // Declared after the directory, so the connection is opened once the path exists and closed
  // before the directory is removed.
  sql_index::Connection db = workspace_test::home_index(art);
  Home() {
    workspace_test::add_files(db, {{1, "src/a.ts"}, {2, "src/b.ts"}, {3, "src/c.ts"}});
    // Foreign keys are off so that these rows can go in without every parent row. Edge 1 has both
    // ends in src/a.ts, edges 2 and 3 have one end there and one in src/b.ts, which makes 4 and 2;
    // src/c.ts has none.
    run("PRAGMA foreign_keys = OFF;"
        "INSERT INTO nodes(node_id, stable_key, kind, display_name, file_id) VALUES (1, 'a1', 'symbol', 'a1', 1),"
        " (2, 'a2', 'symbol', 'a2', 1), (3, 'b1', 'symbol', 'b1', 2);"
        "INSERT INTO edges(edge_id, stable_key, kind, from_node_id, to_node_id, confidence, source, created_at_ms) "
        "VALUES (1, 'e1', 'calls', 1, 2, 1, 's', 0),"
        " (2, 'e2', 'calls', 1, 3, 1, 's', 0), (3, 'e3', 'calls', 2, 3, 1, 's', 0);"
        "PRAGMA foreign_keys = ON");
  }
  // A failed assertion returns from this helper only, not from the test that called it.
  void run(const std::string& sql) {
    auto r = db.exec(sql);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // An empty last hit is stored as NULL, which extraction treats differently from an old one.
  void residency(std::int64_t file_id, double score, std::int64_t hits, std::optional<std::int64_t> last_hit) {
    auto r = db.execute(
        "INSERT INTO file_residency(file_id, tier, materialization, activity_score, hit_count, last_hit_ms) "
        "VALUES (?1, 'hot', 'full', ?2, ?3, ?4)",
        file_id, score, hits, last_hit);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Returns -1 on failure, which no row count can equal.
  std::int64_t count(const std::string& sql) {
    auto n = db.query_int64(sql);
    EXPECT_TRUE(n.ok()) << n.error().message;
    return n.ok() ? *n : -1;
  }
  // Works from the artifact path and not through db, so rows must be committed before the call.
  // The default limit exceeds the number of files in any test here.
  SqlMemoryExtractReport extract(std::uint64_t limit = 500) {
    auto r = memory_extract_sql(art, limit);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SqlMemoryExtractReport{};
  }
  json::Value file() {
    auto v = json::parse(test_support::read_file(art / "memory-objects.json"));
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : json::Value();
  }
};

// Gives -1 for a missing or non-numeric feature, a value outside the range of 0 to 1 that the
// tests expect.
double feature(const SqlMemoryObjectRow& o, const std::string& key) {
  auto it = o.features.find(key);
  EXPECT_NE(it, o.features.end()) << key;
  return it == o.features.end() ? -1.0 : it->second.to_f64().value_or(-1.0);
}

TEST(MemoryExtract, PositiveObjectsFromResidency) {
  Home h;
  // Extraction reads the clock again a little later, which is why the values derived from this
  // time are compared with a tolerance.
  std::int64_t now = residency::current_ms_i64();
  h.residency(1, 0.8, 10, now - 30 * kDayMs);
  h.residency(2, 0.4, 60, std::nullopt);
  h.residency(3, 0.2, 1, now + 5 * kDayMs);  // a last hit after now
  SqlMemoryExtractReport r = h.extract();
  // A missing ledger costs only the negative objects and is reported as a warning.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"evidence_ledger_missing_no_anti_context"});
  EXPECT_FALSE(fs::exists(h.art / "evidence-ledger.sqlite"));  // never created
  ASSERT_EQ(r.objects.size(), 3u);
  EXPECT_EQ(r.positive_count, 3u);
  EXPECT_EQ(r.anti_context_count, 0u);

  const SqlMemoryObjectRow& a = r.objects[0];
  EXPECT_EQ(a.subject_key, "src/a.ts");
  EXPECT_EQ(a.intent, "*");
  EXPECT_DOUBLE_EQ(a.score, 0.8);  // all scores at or below 1.0: divided by 1.0
  // The expected values fit hits / 50 for the query match and hits / 20 for the confidence, both
  // capped at 1: 10 hits give 0.2 and 0.5, and 60 hits reach the cap in both.
  EXPECT_DOUBLE_EQ(feature(a, "queryMatch"), 0.2);
  EXPECT_DOUBLE_EQ(a.confidence, 0.5);
  // A last hit 30 days ago gives one half, for the freshness and the decay alike.
  EXPECT_NEAR(feature(a, "sourceFreshness"), 0.5, 1e-6);
  EXPECT_NEAR(a.decay, 0.5, 1e-6);
  // The degree relative to the largest one: 4 / 4 here, 2 / 4 for src/b.ts and 0 / 4 for src/c.ts.
  EXPECT_DOUBLE_EQ(feature(a, "graphCentrality"), 1.0);
  EXPECT_EQ(a.evidence_refs, std::vector<std::string>{"activity_events"});
  EXPECT_EQ(a.features.size(), 9u);
  // The feature is present with a null value, which feature() would report as -1, so it is looked
  // up directly.
  EXPECT_TRUE(a.features.at("teamAgreement").is_null());

  const SqlMemoryObjectRow& b = r.objects[1];
  EXPECT_DOUBLE_EQ(feature(b, "queryMatch"), 1.0);
  EXPECT_DOUBLE_EQ(b.confidence, 1.0);
  // Without a last hit the freshness is 0, yet the decay stays at one half.
  EXPECT_DOUBLE_EQ(feature(b, "sourceFreshness"), 0.0);
  EXPECT_DOUBLE_EQ(b.decay, 0.5);
  EXPECT_DOUBLE_EQ(feature(b, "graphCentrality"), 0.5);

  // A future last hit is capped at 1.0, so the table accepts every object.
  const SqlMemoryObjectRow& c = r.objects[2];
  EXPECT_DOUBLE_EQ(feature(c, "sourceFreshness"), 1.0);
  EXPECT_DOUBLE_EQ(c.decay, 1.0);
  EXPECT_DOUBLE_EQ(feature(c, "graphCentrality"), 0.0);
  EXPECT_TRUE(r.table_backed);
  EXPECT_EQ(r.table_row_count, 3u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM memory_objects"), 3);
}

TEST(MemoryExtract, ScoresAreRelativeToTheLargestActivity) {
  Home h;
  h.residency(1, 4.0, 1, std::nullopt);
  h.residency(2, 1.0, 1, std::nullopt);
  SqlMemoryExtractReport r = h.extract();
  ASSERT_EQ(r.objects.size(), 2u);
  // The largest score is above 1.0 and becomes the divisor: 4.0 / 4.0 and 1.0 / 4.0. Smaller
  // maxima are divided by 1.0, as in the test above.
  EXPECT_DOUBLE_EQ(r.objects[0].score, 1.0);
  EXPECT_DOUBLE_EQ(r.objects[1].score, 0.25);
}

TEST(MemoryExtract, FallsBackToTheActivityLogThenToEventMetadata) {
  {
    Home h;
    // There are no residency rows, so the log is summed per file: src/b.ts gets 2.0 + 1.0 and
    // comes before src/a.ts with 0.5.
    h.run(
        "INSERT INTO activity_events(file_id, event_kind, weight, at_ms) VALUES (2, 'opened', 2.0, 5), "
        "(2, 'opened', 1.0, 6), (1, 'opened', 0.5, 7)");
    SqlMemoryExtractReport r = h.extract();
    ASSERT_EQ(r.objects.size(), 2u);
    // Looked up by position because the missing ledger adds a warning of its own.
    EXPECT_EQ(r.warnings[0], "positive_memory_from_activity_events_fallback");
    EXPECT_EQ(r.objects[0].subject_key, "src/b.ts");
    EXPECT_DOUBLE_EQ(r.objects[0].confidence, 0.1);  // two events
    EXPECT_EQ(r.objects[0].evidence_refs, std::vector<std::string>{"positive_memory_from_activity_events_fallback"});
  }
  {
    // Events for paths outside `files`; metadata that is not JSON is passed over.
    Home h;
    // Without a file id these events can be placed only by the path in their metadata. The three
    // unusable ones weigh 3.0 each, more than both good ones together, so counting any of them
    // would change the result visibly.
    h.run(
        "INSERT INTO activity_events(event_kind, weight, at_ms, metadata_json) VALUES "
        "('opened', 1.0, 5, '{\"path\":\"docs/x.md\"}'), ('opened', 1.0, 6, '{\"path\":\"docs/x.md\"}'), "
        "('opened', 3.0, 7, '{\"path\":\"\"}'), ('opened', 3.0, 8, 'not json'), ('opened', 3.0, 9, '{}')");
    SqlMemoryExtractReport r = h.extract();
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(r.warnings[0], "positive_memory_from_activity_event_metadata_fallback");
    EXPECT_EQ(r.objects[0].subject_key, "docs/x.md");
    // A path that is not in the files table has no edges.
    EXPECT_DOUBLE_EQ(feature(r.objects[0], "graphCentrality"), 0.0);
    EXPECT_EQ(r.objects[0].evidence_refs,
              std::vector<std::string>{"positive_memory_from_activity_event_metadata_fallback"});
  }
}

TEST(MemoryExtract, AntiContextFromTheLedger) {
  Home h;
  {
    // The block destroys the ledger object, and with it the connection, before extraction reads
    // the file.
    workspace_test::Ledger ledger(h.art);
    ledger.agent_trial("t1", "Add the Login form!");
    ledger.context_item("t1", "r1", "src/login.ts", true, true, 30);
    ledger.context_item("t1", "r2", "src/form.ts", true, false, 20);
    ledger.context_item("t1", "r3", "src/kept.ts", false, false, 40);  // neither: not read
    ledger.context_item("missing", "r4", "src/orphan.ts", true, false, 10);
  }
  SqlMemoryExtractReport r = h.extract();
  // No trial called missing exists, so there is no hypothesis to take an intent from. The item is
  // skipped with a warning, since the table refuses a negative score under "*".
  EXPECT_EQ(r.warnings, std::vector<std::string>{"anti_context_skipped_no_intent:src/orphan.ts"});
  ASSERT_EQ(r.objects.size(), 2u);
  EXPECT_EQ(r.anti_context_count, 2u);
  const SqlMemoryObjectRow& login = r.objects[0];
  EXPECT_EQ(login.subject_key, "src/login.ts");
  EXPECT_EQ(login.intent, "add_the_login_form");
  // Dismissed and contradicted together give -0.9; dismissed alone gives -0.6, as for src/form.ts.
  EXPECT_DOUBLE_EQ(login.score, -0.9);
  EXPECT_DOUBLE_EQ(login.confidence, 0.9);
  EXPECT_DOUBLE_EQ(login.decay, 1.0);
  EXPECT_EQ(login.evidence_refs, std::vector<std::string>{"context_pack_item:r1"});
  // Negative objects carry a single feature, positive ones nine.
  EXPECT_EQ(login.features.size(), 1u);
  EXPECT_DOUBLE_EQ(r.objects[1].score, -0.6);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM memory_objects WHERE score < 0"), 2);
}

TEST(MemoryExtract, AnUnreadableLedgerFailsBeforeAnyWrite) {
  Home h;
  // Gives extraction something it could write, so the empty table below means that it stopped
  // early.
  h.residency(1, 0.5, 1, std::nullopt);
  test_support::write_file(h.art / "evidence-ledger.sqlite", "this is not a database, just some bytes......");
  auto r = memory_extract_sql(h.art, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("sqlite error: ")) << r.error().message;
  // Neither the file nor the table was touched, so the ledger is read before both writes.
  EXPECT_FALSE(fs::exists(h.art / "memory-objects.json"));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM memory_objects"), 0);
}

TEST(MemoryExtract, FileHoldsEveryObjectAndTheReportTheFirst200) {
  Home h;
  h.run("PRAGMA foreign_keys = OFF; BEGIN");
  // 250 lies above the 200 objects a report carries and below the default limit of 500, so only
  // the report is shortened.
  for (int i = 0; i < 250; ++i) {
    auto r = h.db.execute(
        "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, "
        "updated_at_ms, source_epoch_id) VALUES (?1, ?2, 'h', 1, '1', 'typescript', 'parsed', 0, 0)",
        100 + i, "gen/f" + std::to_string(i) + ".ts");
    ASSERT_TRUE(r.ok());
    // Scores rise with i from 0.001 to 0.25, so the file inserted last ranks first.
    h.residency(100 + i, 0.001 * (i + 1), 1, std::nullopt);
  }
  h.run("COMMIT; PRAGMA foreign_keys = ON");
  // An older file that the new one replaces whole.
  test_support::write_file(h.art / "memory-objects.json", std::string(100000, ' '));
  SqlMemoryExtractReport r = h.extract();
  EXPECT_EQ(r.objects.size(), 200u);
  // The counts cover all objects, not just those kept in the report.
  EXPECT_EQ(r.positive_count, 250u);
  EXPECT_EQ(r.warnings.back(), "objects_truncated_in_report_full_set_in_artifact");
  EXPECT_EQ(r.table_row_count, 250u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM memory_objects"), 250);
  EXPECT_EQ(r.artifact_path, (h.art / "memory-objects.json").string());

  std::string text = test_support::read_file(h.art / "memory-objects.json");
  // The file is indented and its keys are sorted, which keeps its text stable for the same
  // content.
  EXPECT_TRUE(text.starts_with("{\n  \"antiContextCount\": 0,\n  \"extractedAtMs\": ")) << text.substr(0, 80);
  json::Value file = h.file();
  EXPECT_EQ(file.find("kind")->as_string(), "QuorMemoryObjectsV1");
  EXPECT_EQ(file.find("positiveCount")->to_u64(), 250u);
  ASSERT_EQ(file.find("objects")->size(), 250u);
  const json::Value& first = file.find("objects")->items()[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"belief", "confidence", "decay", "evidenceRefs", "features", "intent",
                                            "score", "status", "subjectKey", "subjectKind"}));
  EXPECT_EQ(first.find("subjectKey")->as_string(), "gen/f249.ts");
  // No temporary file is left beside it.
  int entries = 0;
  // Matches any name containing the stem, so a leftover with an added prefix or suffix would be
  // counted too.
  for (const auto& e : fs::directory_iterator(h.art))
    if (e.path().filename().string().find("memory-objects") != std::string::npos) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(MemoryExtract, NothingToExtract) {
  Home h;
  // A limit of 0 is valid: the table step still counts as done and the file is written with an
  // empty list.
  SqlMemoryExtractReport r = h.extract(0);
  EXPECT_TRUE(r.objects.empty());
  EXPECT_TRUE(r.table_backed);
  EXPECT_EQ(r.table_row_count, 0u);
  EXPECT_EQ(h.file().find("objects")->size(), 0u);
}

SqlMemoryObjectRow object(std::string key, std::string intent, double score) {
  SqlMemoryObjectRow o;
  o.subject_key = std::move(key);
  o.intent = std::move(intent);
  o.score = score;
  o.decay = 1.0;
  o.confidence = 0.5;
  // Given out of alphabetical order and with a null, to show that the stored JSON is sorted and
  // keeps the null.
  o.features = {{"teamAgreement", nullptr}, {"churn", 0.0}};
  o.evidence_refs = {"x"};
  return o;
}

TEST(PersistMemoryObjects, UpsertsAndWritesAllOrNothing) {
  Home h;
  // A negative score is accepted here because its intent is not "*".
  auto first = persist_memory_objects(h.db, {object("a.ts", "*", 0.5), object("b.ts", "fix", -0.6)}, 100);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, 2u);
  // The same key and intent again: the score and the update time change, while the creation time
  // stays at 100.
  auto second = persist_memory_objects(h.db, {object("a.ts", "*", 0.7)}, 200);
  ASSERT_TRUE(second.ok());
  auto row = h.db.query_optional_text(
      "SELECT score || ' ' || created_at_ms || ' ' || updated_at_ms || ' ' || features_json || ' ' || source "
      "FROM memory_objects WHERE subject_key = 'a.ts'");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->value_or(""), "0.7 100 200 {\"churn\":0.0,\"teamAgreement\":null} memory_extract_sql");

  // A negative score under "*" breaks the table's check: nothing of the call lands.
  auto failed = persist_memory_objects(h.db, {object("c.ts", "*", 0.1), object("d.ts", "*", -0.5)}, 300);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message.starts_with("sqlite error: ")) << failed.error().message;
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM memory_objects"), 2);
  // No transaction is left open on the caller's connection, where later writes would otherwise
  // join it.
  EXPECT_TRUE(h.db.is_autocommit());
}

TEST(MemoryExtract, KillSwitch) {
  TempDir tmp;
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  // All three entry points run before the variable is removed, and no assertion stands between, so
  // the switch can't leak into other tests.
  auto r = memory_extract_sql(tmp.path, 1);
  auto replay = replay_search_trials_sql_scoped(tmp.path, std::nullopt, std::nullopt, 1);
  auto impact = workspace_impact_sql(tmp.path, std::nullopt, {"a"}, 1, 1);
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  // Each entry point must give the same kind and text, so callers can recognise the switch
  // whichever they used.
  for (const support::Error* e : {&r.error(), &replay.error(), &impact.error()}) {
    EXPECT_EQ(e->kind, support::ErrorKind::permission_denied);
    EXPECT_EQ(e->message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  }
  // The refusal comes before any database or output file is created.
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

}  // namespace
}  // namespace workspace
