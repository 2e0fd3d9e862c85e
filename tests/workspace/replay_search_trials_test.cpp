// Replaying the ledger's search trials, with and without path boosts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "support/json.h"
#include "test_support.h"
#include "workspace/index_sets.h"
#include "workspace/workspace.h"
#include "workspace/workspace_learning.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::TempDir;
using test_support::write_file;

// The text has to be a JSON array, so a bare string or broken text gives an empty list instead of
// an error. In an array, a string is cut at its first `#`: "a#b#c" gives "a", while "#L1" leaves
// nothing and is dropped. Numbers, nulls and nested arrays are passed over, and the references
// keep their order.
TEST(ReplayChosenReferences, ReadsStringsAndPathKeys) {
  struct Case {
    const char* json;
    std::vector<std::string> refs;
  };
  // An object may name its file by `path`, `filePath` or `file_path`, and one with both `path` and
  // `filePath` is read by `path` alone: p.ts wins over q.ts. There is no falling back once `path`
  // is present, which is why the row with 5 yields nothing.
  const Case cases[] = {
      {R"(["src/a.ts#L10", {"filePath": "src/b.ts"}, 3])", {"src/a.ts", "src/b.ts"}},
      {R"([{"path": 5, "filePath": "src/b.ts"}])", {}},  // the present `path` is no string
      {R"([{"file_path": "c.ts"}, {"path": "", "filePath": "x"}, "#L1", null, ["n"]])", {"c.ts"}},
      {R"([{"path": "p.ts", "filePath": "q.ts"}, "a#b#c"])", {"p.ts", "a"}},
      {R"("src/a.ts")", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen_references(c.json), c.refs) << c.json;
}

// Ranks count from 1, so index 2 is rank 3 and index 39 is rank 40. One of the two chosen files
// lies within the first 10, giving recall 1/2. The other lies past 30 as well, so the wider cutoff
// gains nothing. The reciprocal rank looks at the first hit only.
TEST(ReplayRankMetrics, RanksRecallAndReciprocalRank) {
  std::vector<std::string> ranked;
  for (int i = 1; i <= 40; ++i) ranked.push_back("f" + std::to_string(i) + ".ts");
  // This path is longer than the chosen "src/a.ts" and counts because it ends with it.
  ranked[2] = "packages/web/src/a.ts";  // rank 3
  ranked[39] = "lib/b.ts";               // rank 40
  SqlRankMetrics m = rank_metrics(ranked, {"src/a.ts", "lib/b.ts"});
  EXPECT_TRUE(m.matched);
  EXPECT_EQ(m.first_rank, 3u);
  EXPECT_DOUBLE_EQ(m.recall_at_10, 0.5);
  EXPECT_DOUBLE_EQ(m.recall_at_30, 0.5);
  EXPECT_DOUBLE_EQ(m.reciprocal_rank, 1.0 / 3.0);

  struct Case {
    std::vector<std::string> ranked;
    std::vector<std::string> chosen;
    // An empty value stands for no match at all, and `matched` has to agree with it.
    std::optional<std::uint64_t> first;
  };
  // The suffix test works both ways: a short ranked path may end the reference, or a longer ranked
  // path may end with it. "src/a.tsx" contains the reference but does not end with it, so it gets
  // no rank. An empty list on either side also gives none.
  const Case cases[] = {
      {{"x.ts", "a.ts"}, {"src/a.ts"}, 2},        // the reference ends with the path
      {{"mysrc/a.ts"}, {"src/a.ts"}, 1},          // plain suffix, no separator check
      {{"web:src/a.ts"}, {"src/a.ts"}, 1},        // member-qualified path
      {{"src/a.tsx"}, {"src/a.ts"}, std::nullopt},
      {{}, {"a.ts"}, std::nullopt},
      {{"a.ts"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SqlRankMetrics r = rank_metrics(c.ranked, c.chosen);
    EXPECT_EQ(r.first_rank, c.first);
    EXPECT_EQ(r.matched, c.first.has_value());
    if (!c.first) EXPECT_EQ(r.reciprocal_rank, 0.0);
  }
}

// A hot member "web" whose three files define config loaders: "load" finds
// them with equal scores, in path order.
struct ReplayWorkspace {
  // Members are initialised in the order they are declared, so `dir` has to stay ahead of the two
  // paths built from it.
  TempDir dir;
  fs::path art = dir / "home";
  // The member's own index directory below its root. Replaying with this as the root searches the
  // one member without the set.
  fs::path shard = dir / "web/.quor/zero-rirudoraruvu";
  ReplayWorkspace() {
    write_file(dir / "web/src/a.ts", "export function loadConfig(): number { return 1; }\n");
    write_file(dir / "web/src/b.ts", "export function loadConfigFromDisk(): number { return 2; }\n");
    write_file(dir / "web/src/c.ts", "export function loadConfigDefaults(): number { return 3; }\n");
    auto m = workspace_test::member_input("s", "web", (dir / "web").string(), residency::SqlRepoRole::product,
                                          residency::SqlResidencyTier::hot);
    m.projection = residency::SqlMemberProjection::full;
    // The member has to be in the set before the ingest, which indexes the members of "s".
    EXPECT_TRUE(index_set_add_sql(art, m).ok());
    auto ingested = workspace_ingest_member_sql(art, std::string("s"), std::nullopt, false, 100);
    // The `&&` stops at a failed result, so the report is not read from an error.
    EXPECT_TRUE(ingested.ok() && ingested->indexed_count == 1);
  }
  // Each call writes the same file name, so a returned path stands for the latest map. Use it
  // before asking for the next one.
  fs::path boosts(const std::string& json_text) {
    write_file(dir / "boosts.json", json_text);
    return dir / "boosts.json";
  }
  // Counts through a read-only connection, so that taking the count cannot itself change the
  // index. The value -1 marks an index that could not be opened or queried.
  static std::int64_t events(const fs::path& artifact_root) {
    auto db = sql_index::Connection::open(artifact_root / "code-index.sqlite", sql_index::OpenMode::read_only);
    if (!db) return -1;
    auto n = db->query_int64("SELECT COUNT(*) FROM activity_events");
    return n.ok() ? *n : -1;
  }
};

// A failed replay is reported here and then yields a default report, so the calling test can go on
// without reading a missing value. The error text is evaluated only when the check fails.
SqlReplayEvalReport replay(const fs::path& root, std::optional<std::string> set, std::optional<fs::path> boosts,
                           std::uint64_t limit = 200) {
  auto r = replay_search_trials_sql_scoped(root, set, boosts, limit);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : SqlReplayEvalReport{};
}

TEST(ReplaySearchTrials, SetModeBoostsByMemberRelativePathAndRecordsNothing) {
  ReplayWorkspace w;
  {
    // The inner scope ends the ledger object before the replay reads its file.
    workspace_test::Ledger ledger(w.art);
    ledger.search_trial("r1", "load", R"(["src/c.ts#L1"])", 50);
    ledger.search_trial("r2", "   ", R"(["src/a.ts"])", 40);        // blank query
    ledger.search_trial("r3", "loadConfig", R"("src/a.ts")", 30);   // not an array
    ledger.search_trial("r4", "loadConfig", R"([7])", 20);          // no usable reference
  }
  // Taken before the replay and compared afterwards, so a replayed search that left an activity
  // event would show.
  std::int64_t events_before = ReplayWorkspace::events(w.art);

  // The boost key is relative to the member and has no "web:" in front, yet it still applies to
  // results of the set.
  SqlReplayEvalReport r = replay(w.art, std::string("s"), w.boosts(R"({"src/c.ts": 10})"));
  EXPECT_EQ(r.op, "replay_search_trials_workspace");
  EXPECT_EQ(r.trial_count, 4u);
  EXPECT_EQ(r.evaluated_count, 1u);
  EXPECT_EQ(r.skipped_count, 3u);
  EXPECT_EQ(r.boost_path_count, 1u);
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.trials.size(), 1u);
  EXPECT_EQ(r.trials[0].receipt_id, "r1");
  EXPECT_EQ(r.trials[0].chosen_count, 1u);
  EXPECT_EQ(r.trials[0].baseline_first_rank, 3u);
  EXPECT_EQ(r.trials[0].boosted_first_rank, 1u);
  ASSERT_TRUE(r.boosted);
  EXPECT_DOUBLE_EQ(r.boosted->mrr, 1.0);
  // Skipped trials stay out of the average: it is 1/3 over one trial, not 1/12 over four.
  EXPECT_DOUBLE_EQ(r.baseline.mrr, 1.0 / 3.0);
  EXPECT_EQ(ReplayWorkspace::events(w.art), events_before);

  json::Value receipt = *json::parse(test_support::read_file(w.art / "replay-receipt.json"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : receipt.members()) keys.push_back(k);
  // The receipt holds the totals and no rows for single trials.
  EXPECT_EQ(keys, (std::vector<std::string>{"atMs", "baseline", "boostPathCount", "boosted", "evaluatedCount", "kind",
                                            "op", "setKey"}));
  EXPECT_EQ(receipt.find("kind")->as_string(), "QuorReplayReceiptV1");
  EXPECT_EQ(receipt.find("setKey")->as_string(), "s");
  EXPECT_EQ(receipt.find("boosted")->find("mrr")->to_f64(), 1.0);

  // The whole member-qualified path is looked up first.
  SqlReplayEvalReport both = replay(w.art, std::string("s"), w.boosts(R"({"web:src/b.ts": 20, "src/c.ts": 10})"));
  ASSERT_EQ(both.trials.size(), 1u);
  // With b.ts at 20 and c.ts at 10 the order becomes b, c, a, so the chosen c.ts is second. Had
  // the qualified key been ignored, c.ts would be first.
  EXPECT_EQ(both.trials[0].boosted_first_rank, 2u);

  // An empty boost map: no boosted ranking anywhere.
  SqlReplayEvalReport plain = replay(w.art, std::string("s"), w.boosts("{}"));
  EXPECT_FALSE(plain.boosted);
  EXPECT_EQ(plain.boost_path_count, 0u);
  ASSERT_EQ(plain.trials.size(), 1u);
  json::Value row = to_json(plain.trials[0]);
  // Without boosts the row leaves the key out, while the receipt keeps `boosted` as null. A
  // boosted run that finds nothing is different again: its row has the key, set to null.
  EXPECT_FALSE(row.find("boostedFirstRank"));
  EXPECT_TRUE(json::parse(test_support::read_file(w.art / "replay-receipt.json"))->find("boosted")->is_null());
}

TEST(ReplaySearchTrials, HomeIndexWithoutASet) {
  ReplayWorkspace w;
  {
    workspace_test::Ledger ledger(w.shard);
    ledger.search_trial("r1", "load", R"([{"filePath": "src/a.ts"}, {"path": "src/b.ts"}])", 50);
    ledger.search_trial("r2", "zzzNothingMatches", R"(["src/a.ts"])", 40);
  }
  // Both a.ts and b.ts are chosen references of r1, so the first rank stays 1 whichever of them
  // the boosts put on top.
  SqlReplayEvalReport r = replay(w.shard, std::nullopt, w.boosts(R"({"src/b.ts": 100, "web:src/a.ts": 1})"));
  EXPECT_EQ(r.op, "replay_search_trials");
  EXPECT_FALSE(r.set_key);
  EXPECT_EQ(r.evaluated_count, 2u);
  ASSERT_EQ(r.trials.size(), 2u);
  EXPECT_EQ(r.trials[0].baseline_first_rank, 1u);
  EXPECT_EQ(r.trials[0].boosted_first_rank, 1u);
  // A query without results is still evaluated, not skipped, and so weighs on the averages.
  EXPECT_EQ(r.trials[1].baseline_first_rank, std::nullopt);
  ASSERT_TRUE(r.boosted);
  // Averages over both trials: the second finds nothing.
  EXPECT_DOUBLE_EQ(r.baseline.mrr, 0.5);
  // The first trial finds both of its references within ten, recall 1.0, and the second none: (1.0
  // + 0) / 2 = 0.5.
  EXPECT_DOUBLE_EQ(r.baseline.recall_at_10, 0.5);
  json::Value row = to_json(r.trials[1]);
  EXPECT_TRUE(row.find("baselineFirstRank")->is_null());
  EXPECT_TRUE(row.find("boostedFirstRank")->is_null());

  // Limit 0 reads one trial, the newest.
  SqlReplayEvalReport one = replay(w.shard, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(one.trial_count, 1u);
  // r1 carries the time 50 against 40 for r2, which makes it the newer one.
  EXPECT_EQ(one.trials[0].receipt_id, "r1");
}

// An existing ledger without trials is a completed run: it warns, but still writes its receipt. A
// missing ledger, in the next test, writes none.
TEST(ReplaySearchTrials, NothingReplayable) {
  ReplayWorkspace w;
  { workspace_test::Ledger ledger(w.art); }
  SqlReplayEvalReport r = replay(w.art, std::string("s"), std::nullopt);
  EXPECT_EQ(r.trial_count, 0u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"no_replayable_trials_with_chosen_refs"});
  EXPECT_TRUE(fs::exists(w.art / "replay-receipt.json"));
}

TEST(ReplaySearchTrials, MissingLedgerWritesNoReceipt) {
  TempDir dir;
  write_file(dir / "boosts.json", R"({"a.ts": 1, "b.ts": -2.5})");
  SqlReplayEvalReport r = replay(dir.path, std::nullopt, dir / "boosts.json");
  EXPECT_EQ(r.warnings, std::vector<std::string>{"evidence_ledger_missing_no_trials_to_replay"});
  // The boost file is read even though there is nothing to replay, and a negative boost is
  // accepted.
  EXPECT_EQ(r.boost_path_count, 2u);
  EXPECT_EQ(r.trial_count, 0u);
  EXPECT_FALSE(r.boosted);
  EXPECT_FALSE(fs::exists(dir / "replay-receipt.json"));
  // Looking for the ledger must not create it, or the next run would take the empty file for a
  // real one.
  EXPECT_FALSE(fs::exists(dir / "evidence-ledger.sqlite"));
}

TEST(ReplaySearchTrials, BadBoostFilesAndLedgersFailWithoutWriting) {
  // With a ledger in place the runs cannot end early in the missing-ledger case, which is a
  // warning and not an error.
  TempDir dir;
  { workspace_test::Ledger ledger(dir.path); }
  // A boost file has to be an object whose values are numbers. "[1, 2]" and "7" parse but are no
  // objects, two texts hold a string or null as a value, and "{" does not parse.
  for (const char* text : {"[1, 2]", R"({"a.ts": "1"})", R"({"a.ts": null})", "{", "7"}) {
    write_file(dir / "boosts.json", text);
    auto r = replay_search_trials_sql_scoped(dir.path, std::nullopt, dir / "boosts.json", 10);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_data) << text;
    EXPECT_TRUE(r.error().message.starts_with("boost json: ")) << r.error().message;
  }
  auto missing = replay_search_trials_sql_scoped(dir.path, std::nullopt, dir / "none.json", 10);
  ASSERT_FALSE(missing.ok());
  // A file that cannot be read is kept apart from one with bad content by the missing prefix.
  EXPECT_FALSE(missing.error().message.starts_with("boost json: "));

  TempDir broken;
  // A ledger that exists but is no database is an error, unlike an absent one.
  write_file(broken / "evidence-ledger.sqlite", "not a database at all, only some text here....");
  auto r = replay_search_trials_sql_scoped(broken.path, std::nullopt, std::nullopt, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("sqlite error: ")) << r.error().message;
  EXPECT_FALSE(fs::exists(dir / "replay-receipt.json"));
  EXPECT_FALSE(fs::exists(broken / "replay-receipt.json"));
}

}  // namespace
}  // namespace workspace
