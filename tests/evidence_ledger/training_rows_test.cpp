/*
 * Runs ledger commands by name against a test database and compares their JSON answers, row order
 * and error texts. Rows enter through record_trial_event and come back through
 * get_trial_training_rows, while direct SQL updates between the two plant stored values that
 * reading has to cope with. The SQL builder and the limit reader are also called directly, without
 * a database. The scope policy tests first register a policy, then record trials that carry its
 * hash, since the summary counts trials by that hash.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evidence_ledger/store.h"
#include "ledger_fixture.h"

namespace {

namespace json = support::json;
namespace store = evidence_ledger::store;
using ledger_test::item_event;
using ledger_test::LedgerTest;

class TrainingRowsTest : public LedgerTest {
 protected:
  void item(const std::string& extra) { ok("record_trial_event", item_event(extra)); }
  // Keeps the ids in the order the command gave them, so callers can check sorting as well as
  // membership. A failed call is recorded as a test failure and yields an empty list, so the rows
  // are not read from an error result.
  std::vector<std::string> ids(const std::string& payload) {
    auto r = run("get_trial_training_rows", payload);
    EXPECT_TRUE(r.ok()) << payload << ": " << (r.ok() ? "" : r.error().message);
    std::vector<std::string> out;
    if (r.ok()) {
      for (const auto& row : r->find("rows")->items()) out.push_back(row.find("id")->as_string());
    }
    return out;
  }
};

TEST_F(TrainingRowsTest, TheRowAndItsTypes) {
  // Sends a few members and leaves the rest out, so the expected row also shows the defaults:
  // unset flags read false, and filePath and staleAtEpoch read null. The integer score 3 comes
  // back as 3.0, and the keys of featureJson come back sorted.
  item(R"("id":"i1","stableKey":"k","symbolId":"s","wasRead":true,"merged":true,"score":3,"rank":4,)"
       R"("usefulnessFeedback":"good","featureJson":{"b":[1],"a":true},"createdAt":77,"schemaVersion":2)");
  EXPECT_EQ(
      ok("get_trial_training_rows", "null"),
      R"({"rows":[{"authority":"trial_receipt","contradictedByLaterTrial":false,"createdAt":77,"dismissed":false,)"
      R"("featureJson":{"a":true,"b":[1]},"filePath":null,"id":"i1","merged":true,"patchAccepted":false,"rank":4,)"
      R"("receiptId":"r1","repoEpochHash":"E","reusedLater":false,"schemaVersion":2,"scopePolicyHash":"S",)"
      R"("score":3.0,"stableKey":"k","staleAtEpoch":null,"symbolId":"s","trialId":"t1",)"
      R"("usefulnessFeedback":"good","wasCited":false,"wasEdited":false,"wasRead":true,)"
      R"("wasRecommended":false,"wasValidated":false}]})");
}

TEST_F(TrainingRowsTest, StoredFlagsAndFeatureTexts) {
  item(R"("id":"a","createdAt":1)");
  item(R"("id":"b","createdAt":2)");
  item(R"("id":"c","createdAt":3)");
  // Text that does not parse falls back to an empty object, while valid JSON of another shape,
  // here an empty array, is kept as stored. The flag value 2 checks that a nonzero number other
  // than 1 reads as true.
  ASSERT_TRUE(db().exec("UPDATE context_pack_items SET was_cited = 2, feature_json = 'not json' WHERE id = 'a';"
                        "UPDATE context_pack_items SET feature_json = '[]' WHERE id = 'b'")
                  .ok());
  auto r = run("get_trial_training_rows", "{}");
  ASSERT_TRUE(r.ok());
  // This reference points into r, so r has to stay alive while the rows are checked. The createdAt
  // values 1, 2 and 3 fix the order as a, b, c.
  const auto& rows = r->find("rows")->items();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].find("wasCited")->as_bool());
  EXPECT_EQ(json::to_compact(*rows[0].find("featureJson")), "{}");
  EXPECT_EQ(json::to_compact(*rows[1].find("featureJson")), "[]");
  EXPECT_EQ(json::to_compact(*rows[2].find("featureJson")), "[]");  // absent when recorded

  // A blob is a wrong column type rather than bad text, so there is no fallback: one such row
  // makes the whole call fail, and the message names the column.
  ASSERT_TRUE(db().exec("UPDATE context_pack_items SET feature_json = x'00' WHERE id = 'c'").ok());
  EXPECT_EQ(err("get_trial_training_rows", "{}"),
            "read training row failed: Invalid column type Blob at index: 9, name: feature_json");
}

TEST_F(TrainingRowsTest, FiltersOrderAndLimits) {
  // b is recorded before a with the same createdAt, so getting a first proves that ties are broken
  // by id and not by insertion order.
  item(R"("id":"b","createdAt":5)");
  item(R"("id":"a","createdAt":5)");
  item(R"("id":"old","createdAt":1)");
  item(R"("id":"x","createdAt":9,"scopePolicyHash":"other")");
  item(R"("id":"y","createdAt":9,"repoEpochHash":"other")");
  EXPECT_THAT(ids("{}"), ::testing::ElementsAre("old", "a", "b", "x", "y"));
  // The bound since is inclusive, so the rows at 5 stay and old at 1 goes. The number 7 is not a
  // string, so the epoch filter is skipped and y stays despite its other epoch; x goes because of
  // its scope hash.
  EXPECT_THAT(ids(R"({"since":5,"scopePolicyHash":"S","repoEpochHash":7})"), ::testing::ElementsAre("a", "b", "y"));
  EXPECT_THAT(ids(R"({"since":5,"scopePolicyHash":"S","repoEpochHash":"E"})"), ::testing::ElementsAre("a", "b"));
  EXPECT_THAT(ids(R"({"since":5.0,"repoEpochHash":"other"})"), ::testing::ElementsAre("y"));
  // The limit cuts after sorting in ascending order, so it keeps the oldest rows, not the newest.
  EXPECT_THAT(ids(R"({"limit":2})"), ::testing::ElementsAre("old", "a"));
}

// Placeholders are numbered by the filters present, in the order scope, epoch, since. The since
// filter is therefore ?1 alone, ?2 after scope and ?3 after both, and values must be bound in that
// same order.
TEST(TrainingRows, FilterNumberingAndLimits) {
  const std::string head = "SELECT id, schema_version";
  struct Case {
    bool scope, epoch, since;
    const char* tail;
  } cases[] = {
      {false, false, false, "FROM context_pack_items ORDER BY created_at ASC, id ASC LIMIT 500"},
      {false, false, true, "FROM context_pack_items WHERE created_at >= ?1 ORDER BY created_at ASC, id ASC LIMIT 500"},
      {true, false, true,
       "FROM context_pack_items WHERE scope_policy_hash = ?1 AND created_at >= ?2 ORDER BY created_at ASC, id ASC "
       "LIMIT 500"},
      {true, true, true,
       "FROM context_pack_items WHERE scope_policy_hash = ?1 AND repo_epoch_hash = ?2 AND created_at >= ?3"
       " ORDER BY created_at ASC, id ASC LIMIT 500"},
      {false, true, false,
       "FROM context_pack_items WHERE repo_epoch_hash = ?1 ORDER BY created_at ASC, id ASC LIMIT 500"},
  };
  for (const Case& c : cases) {
    std::string sql = store::training_rows_sql(c.scope, c.epoch, c.since, 500);
    EXPECT_THAT(sql, ::testing::StartsWith(head));
    EXPECT_THAT(sql, ::testing::EndsWith(c.tail));
  }
  // Fractions, strings, zero, negatives and a missing limit fall back to 500, and values above
  // 5000 are cut to 5000. The case -1 matters because SQLite takes a negative LIMIT as no limit at
  // all.
  struct Limit {
    const char* payload;
    std::int64_t limit;
  } limits[] = {{"{}", 500},
                {R"({"limit":10000})", 5000},
                {R"({"limit":-1})", 500},
                {R"({"limit":2.5})", 500},
                {R"({"limit":0})", 500},
                {R"({"limit":7})", 7},
                {R"({"limit":5000})", 5000},
                {R"({"limit":"9"})", 500},
                {"null", 500}};
  for (const Limit& l : limits)
    EXPECT_EQ(store::training_rows_limit(ledger_test::parse(l.payload)), l.limit) << l.payload;
}

using ScopePolicySummaryTest = LedgerTest;

TEST_F(ScopePolicySummaryTest, RegistersAndCountsTrials) {
  // Hash of a policy whose members all have their default values. It is spelled out because stored
  // trials refer to policies by it, so a change in the canonical form would show up here.
  const std::string empty_hash = "ba6aaf62ed0bd37dc03f125725efaa88212915223b32e5e5d59262fc3ae81424";
  EXPECT_EQ(ok("summarize_scope_policy", R"({"policy":{}})"),
            R"({"scopePolicyHash":")" + empty_hash + R"(","trialCount":0})");
  // The canonical text writes out each default and puts schemaVersion first, with the other keys
  // in alphabetical order. An empty policy thus still has a full, repeatable text.
  EXPECT_EQ(*text("SELECT canonical_json FROM scope_policies"),
            R"({"schemaVersion":1,"caseSensitive":false,"excludedFiles":[],"excludedPaths":[],"excludedRepos":[],)"
            R"("extensions":[],"gitMode":"","ignoredFilesScanned":false,"includedPaths":[],"includedRepos":[],)"
            R"("indexNestedRepos":false,"maxFiles":null,"nonGitMode":"","respectGitIgnore":false,"symlinkPolicy":""})");

  // Three trials are stored, but one carries the full hash, so the later count has to be 1. The
  // hash doubles as the trial id, which keeps the ids distinct.
  for (const char* hash : {empty_hash.c_str(), "sha256:x", "BA6AAF"}) {
    ok("record_trial_event", std::string(R"({"kind":"agent_trial","event":{"trialId":")") + hash +
                                 R"(","hypothesis":"h","decision":"d","repoEpoch":"E","scopePolicyHash":")" + hash +
                                 "\"}}");
  }
  // Plants an old creation time and a wrong mode, so the next call shows which columns registering
  // again rewrites.
  ASSERT_TRUE(db().exec("UPDATE scope_policies SET created_at = 5, git_mode = 'stale'").ok());
  // The unknown member foo does not enter the hash, so this policy meets the row that is already
  // registered.
  EXPECT_EQ(ok("summarize_scope_policy", R"({"policy":{"foo":1}})"),
            R"({"scopePolicyHash":")" + empty_hash + R"(","trialCount":1})");
  // The creation time 5 survives while git_mode is reset to the empty text. typeof is used because
  // joining a NULL max_files with || would turn the whole result into NULL.
  EXPECT_EQ(*text("SELECT created_at || '|' || git_mode || '|' || typeof(max_files) FROM scope_policies"), "5||null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM scope_policies"), 1);
}

TEST_F(ScopePolicySummaryTest, StoresTheParsedMembers) {
  ok("summarize_scope_policy", R"({"policy":{"schemaVersion":4,"caseSensitive":true,"gitMode":"g","nonGitMode":"n",)"
                               R"("respectGitIgnore":true,"ignoredFilesScanned":false,"indexNestedRepos":true,)"
                               R"("symlinkPolicy":"s","maxFiles":12,"extensions":["b","a"]}})");
  // The joined text reads in column order: 4, 1, g, n, 1, 0, 1, s, 12. Booleans are stored as 1
  // and 0.
  EXPECT_EQ(*text("SELECT schema_version || case_sensitive || git_mode || non_git_mode || respect_git_ignore ||"
                  " ignored_files_scanned || index_nested_repos || symlink_policy || max_files FROM scope_policies"),
            "41gn101s12");
  // The extensions were sent as b, a and are sorted in the canonical text, so their order in the
  // request does not matter there.
  EXPECT_THAT(*text("SELECT canonical_json FROM scope_policies"), ::testing::HasSubstr(R"("extensions":["a","b"])"));
}

TEST_F(ScopePolicySummaryTest, Refusals) {
  // An absent policy and a policy of the wrong type have different messages. An explicit null
  // counts as present, so it gets the second one.
  EXPECT_EQ(err("summarize_scope_policy", "{}"), "summarize_scope_policy requires a `policy` object");
  EXPECT_EQ(err("summarize_scope_policy", "[]"), "summarize_scope_policy requires a `policy` object");
  EXPECT_EQ(err("summarize_scope_policy", R"({"policy":null})"), "scope policy must be a JSON object");
  EXPECT_EQ(err("summarize_scope_policy", R"({"policy":["a"]})"), "scope policy must be a JSON object");
  // A refused request leaves no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scope_policies"), 0);
}

}  // namespace
