// Member ingest, federated search and the rerank on small real shards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "test_support.h"
#include "workspace/index_sets.h"
#include "workspace/workspace.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using workspace_test::member_input;
using Scope = SqlWorkspaceQueryScope;

// Exercises ingest of registered members into their shards, the search that merges hits from those
// shards, and the reranking of the hits by a policy file. Workspace wraps the calls for the index
// set "s": a test writes a repository, adds it as a member, ingests it, and only then can search
// find anything in it. SearchWorkspace does all of this up front for four members with different
// roles and tiers. Outcomes for one member are read through receipt, which looks them up by member
// key. The later tests skip the search and hand hits or signals straight to the ranking and
// feature functions.
void write_repo(const fs::path& root, const std::string& prefix, int functions = 2) {
  std::string a = "import { helper } from './b';\n";
  for (int i = 0; i < functions; ++i) a += "export function " + prefix + "Widget" + std::to_string(i) + "(x: number): number { return helper(x); }\n";
  write_file(root / "src/a.ts", a);
  write_file(root / "src/b.ts", "export function helper(x: number): number { return x + 1; }\n");
}

struct Workspace {
  TempDir dir;
  fs::path art = dir / "home";

  void add(const std::string& key, residency::SqlRepoRole role, residency::SqlResidencyTier tier,
           residency::SqlMemberProjection projection = residency::SqlMemberProjection::full, std::optional<std::string> shard = {}) {
    // The member's root is dir / key, so a repository has to be written under the same name as its
    // key.
    auto m = member_input("s", key, (dir / key).string(), role, tier);
    m.projection = projection;
    m.shard_root = shard;
    auto r = index_set_add_sql(art, m);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // A failed call is recorded as a test failure and gives an empty report, so a later receipt
  // lookup returns null instead of reading a missing value.
  SqlWorkspaceIngestReport ingest(bool refresh = false, std::optional<std::string> member = {}) {
    auto r = workspace_ingest_member_sql(art, std::string("s"), member, refresh, 1000);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SqlWorkspaceIngestReport{};
  }
  SqlWorkspaceSearchReport search(std::string_view q, std::uint64_t limit = 20, std::optional<Scope> scope = {},
                                  std::optional<SqlWorkspaceRerankOptions> rerank = {}) {
    auto r = workspace_search_sql_with_options(art, std::string("s"), q, limit, scope, rerank);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SqlWorkspaceSearchReport{};
  }
};

// The pointer refers into the report. Calls such as receipt(w.ingest(), "app")->action work
// because the temporary lives to the end of the full expression; a pointer stored beyond that
// would dangle.
const SqlWorkspaceIngestMemberReceipt* receipt(const SqlWorkspaceIngestReport& r, const std::string& key) {
  for (const auto& m : r.members)
    if (m.member_key == key) return &m;
  return nullptr;
}
const SqlWorkspaceMemberReceipt* receipt(const SqlWorkspaceSearchReport& r, const std::string& key) {
  for (const auto& m : r.members)
    if (m.member_key == key) return &m;
  return nullptr;
}

TEST(WorkspaceIngest, EmptyCatalog) {
  TempDir dir;
  fs::create_directories(dir / "home");
  // The second round runs on whatever the first one left in the home directory and must give the
  // same answers.
  for (int i = 0; i < 2; ++i) {
    auto r = workspace_ingest_member_sql(dir / "home", std::nullopt, std::nullopt, false, 10);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->member_count, 0u);
    EXPECT_TRUE(r->members.empty());
    EXPECT_EQ(r->warnings, std::vector<std::string>{"no_index_set_members_registered_use_index_set_add"});
    auto s = workspace_search_sql_with_options(dir / "home", std::nullopt, "x", 5, std::nullopt, std::nullopt);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->warnings, std::vector<std::string>{"no_index_set_members_registered_use_index_set_add"});
    EXPECT_FALSE(s->local_artifact_writes);
    EXPECT_FALSE(s->rerank);
  }
}

TEST(WorkspaceIngest, OutcomesFreshnessRefreshAndShardRoot) {
  Workspace w;
  write_repo(w.dir / "app", "app");
  write_repo(w.dir / "shd", "shd");
  write_file(w.dir / "file", "not a directory");
  w.add("app", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  w.add("gen", residency::SqlRepoRole::generated_build, residency::SqlResidencyTier::hot);  // root missing
  w.add("file", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  w.add("shd", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot, residency::SqlMemberProjection::full,
        (w.dir / "shards/shd").string());

  auto first = w.ingest();
  EXPECT_EQ(first.member_count, 4u);
  // "app" and "shd" are indexed, "gen" is skipped and "file" fails, which adds up to the four
  // members.
  EXPECT_EQ(first.indexed_count, 2u);
  EXPECT_EQ(first.skipped_count, 1u);
  EXPECT_EQ(first.failed_count, 1u);
  EXPECT_TRUE(first.local_artifact_writes);
  ASSERT_TRUE(receipt(first, "app") && receipt(first, "gen") && receipt(first, "file"));
  EXPECT_EQ(receipt(first, "app")->action, "indexed");
  ASSERT_TRUE(receipt(first, "app")->source_epoch_hash);
  EXPECT_EQ(receipt(first, "app")->warning, std::nullopt);
  // "gen" has no directory either, but the role is decisive: the outcome is a skip, not a missing
  // root.
  EXPECT_EQ(receipt(first, "gen")->action, "skipped_role");
  EXPECT_EQ(receipt(first, "file")->action, "failed");
  // The path exists but is a plain file, and a root that is not a directory is reported as
  // missing.
  EXPECT_EQ(receipt(first, "file")->warning, "member_root_missing");
  // With a shard root of its own, the member's index is written there and its source folder gets
  // no .quor directory.
  EXPECT_TRUE(fs::exists(w.dir / "shards/shd/code-index.sqlite"));
  EXPECT_FALSE(fs::exists(w.dir / "shd/.quor"));

  auto catalog = load_workspace_catalog(w.art, std::string("s"));
  ASSERT_TRUE(catalog.ok());
  // Only members that were really indexed get a timestamp; the skipped and the failed one stay
  // without.
  for (const auto& m : catalog->members) EXPECT_EQ(m.last_indexed_ms.has_value(), m.member_key == "app" || m.member_key == "shd") << m.member_key;

  auto second = w.ingest();
  EXPECT_EQ(receipt(second, "app")->action, "skipped_fresh");
  EXPECT_FALSE(receipt(second, "app")->source_epoch_hash);
  // A shard without its summary was left by a build that did not finish.
  fs::remove(w.dir / "app/.quor/zero-rirudoraruvu/summary.json");
  EXPECT_EQ(receipt(w.ingest(), "app")->action, "indexed");
  // The shard was rebuilt one step earlier and is fresh, so only the refresh flag can cause this
  // build.
  auto refreshed = w.ingest(true);
  EXPECT_EQ(receipt(refreshed, "app")->action, "indexed");
  EXPECT_TRUE(receipt(refreshed, "app")->source_epoch_hash);

  auto unknown = w.ingest(false, std::string("zz"));
  EXPECT_TRUE(unknown.members.empty());
  // The count still covers all four registered members, although the unknown key selects none of
  // them.
  EXPECT_EQ(unknown.member_count, 4u);
  EXPECT_EQ(unknown.warnings, std::vector<std::string>{"unknown_member:zz"});
  auto one = w.ingest(true, std::string("shd"));
  ASSERT_EQ(one.members.size(), 1u);
  EXPECT_EQ(one.members[0].action, "indexed");
}

// A finished shard that is damaged, of another schema version or of
// another folder is never skipped as fresh: it is built again, and the
// receipt says why; the rebuilt shard is fresh on the next ingest.
TEST(WorkspaceIngest, AFinishedShardThatCannotServeIsBuiltAgain) {
  Workspace w;
  write_repo(w.dir / "app", "app");
  w.add("app", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  ASSERT_EQ(receipt(w.ingest(), "app")->action, "indexed");
  const fs::path shard = w.dir / "app/.quor/zero-rirudoraruvu";
  auto replace = [](const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = test_support::read_file(file);
    const auto at = text.find(from);
    // Without this check a changed summary format would leave the shard undamaged, and the case
    // would fail later for an unclear reason.
    ASSERT_NE(at, std::string::npos) << from;
    write_file(file, text.replace(at, from.size(), to));
  };
  // The warnings are compared by their start, as some carry further detail after the last colon.
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string warning_start;
  } cases[] = {
      {"truncated", [&] { fs::resize_file(shard / "code-index.sqlite", fs::file_size(shard / "code-index.sqlite") / 3); },
       "member_shard_rebuilt:sqlite_truncated:"},
      {"not a database", [&] { write_file(shard / "code-index.sqlite", std::string(8192, 'x')); },
       "member_shard_rebuilt:sqlite_not_a_database"},
      {"older version",
       [&] { replace(shard / "summary.json", R"("sqliteSchemaVersion":6)", R"("sqliteSchemaVersion":5)"); },
       "member_shard_rebuilt:schema_version:5"},
      // The member's folder moved with its shard and was registered again.
      {"moved",
       [&] {
         // This case has to stay last: it registers "app" again with the root "moved", and from
         // then on the shard path used by the other cases no longer belongs to the member. The
         // copied shard still names the old folder, which is what the warning reports.
         fs::copy(w.dir / "app", w.dir / "moved", fs::copy_options::recursive);
         auto m = member_input("s", "app", (w.dir / "moved").string(), residency::SqlRepoRole::product,
                               residency::SqlResidencyTier::hot);
         m.projection = residency::SqlMemberProjection::full;
         ASSERT_TRUE(index_set_add_sql(w.art, m).ok());
       },
       "member_shard_rebuilt:other_repo:" + fs::canonical(w.dir / "app").string()},
  };
  for (const auto& c : cases) {
    c.damage();
    auto rebuilt = w.ingest();
    ASSERT_TRUE(receipt(rebuilt, "app")) << c.name;
    EXPECT_EQ(receipt(rebuilt, "app")->action, "indexed") << c.name;
    EXPECT_TRUE(receipt(rebuilt, "app")->warning.value_or("").starts_with(c.warning_start))
        << c.name << ": " << receipt(rebuilt, "app")->warning.value_or("");
    // This second ingest proves that the rebuild repaired the shard, and it confirms a good
    // starting state for the next case, since all cases run on the same workspace.
    EXPECT_EQ(receipt(w.ingest(), "app")->action, "skipped_fresh") << c.name;
  }
}

TEST(WorkspaceIngest, ProjectionChoosesTheBuildAndAVanishedRootFails) {
  Workspace w;
  write_repo(w.dir / "sym", "sym");
  write_repo(w.dir / "odd", "odd");
  w.add("sym", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot, residency::SqlMemberProjection::symbols_only);
  w.add("odd", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  {
    auto db = residency::open_home_index(w.art);
    ASSERT_TRUE(db.ok());
    // Stored by hand past the column's check.
    ASSERT_TRUE(db->exec("PRAGMA ignore_check_constraints = ON; UPDATE repo_members SET projection = 'bogus' WHERE "
                         "member_key = 'odd'").ok());
  }
  auto r = w.ingest();
  // The receipt repeats the stored text unchanged, while the build treats the unknown value like
  // symbols_only, as the loop below shows.
  EXPECT_EQ(receipt(r, "odd")->projection, "bogus");
  for (const char* key : {"sym", "odd"}) {
    ASSERT_EQ(receipt(r, key)->action, "indexed") << key;
    // files-nodes-only: files and nodes, no edges.
    auto db = sql_index::Connection::open(w.dir / key / ".quor/zero-rirudoraruvu/code-index.sqlite",
                                          sql_index::OpenMode::read_only);
    ASSERT_TRUE(db.ok());
    auto files = db->query_int64("SELECT COUNT(*) FROM files");
    auto edges = db->query_int64("SELECT COUNT(*) FROM edges");
    ASSERT_TRUE(files.ok()) << files.error().message;
    ASSERT_TRUE(edges.ok()) << edges.error().message;
    EXPECT_GT(*files, 0);
    // The sources contain an import and calls to helper, so a count of zero is not due to empty
    // input.
    EXPECT_EQ(*edges, 0) << key;
  }
  // A root that vanished since registration is a member outcome.
  fs::remove_all(w.dir / "sym");
  // Even with refresh on, the missing root ends up in the member's receipt and the call as a whole
  // succeeds.
  auto again = w.ingest(true);
  EXPECT_EQ(receipt(again, "sym")->action, "failed");
  EXPECT_EQ(receipt(again, "sym")->warning, "member_root_missing");
}

// Holds four ingested members: a hot and a warm product, a hot archive and a cold internal
// dependency. The shards exist once the constructor returns, so a test can search or damage them
// at once.
struct SearchWorkspace : Workspace {
  SearchWorkspace() {
    write_repo(dir / "hot", "hot");
    write_repo(dir / "warm", "warm");
    write_repo(dir / "arc", "arc");
    write_repo(dir / "cold", "cold");
    add("hot", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
    add("warm", residency::SqlRepoRole::product, residency::SqlResidencyTier::warm);
    add("arc", residency::SqlRepoRole::archive, residency::SqlResidencyTier::hot);
    add("cold", residency::SqlRepoRole::internal_dependency, residency::SqlResidencyTier::cold);
    ingest();
  }
};

TEST(WorkspaceSearch, WeightsScopesSignaturesAndOrder) {
  SearchWorkspace w;
  auto r = w.search("helper", 20, Scope::include_cold);
  EXPECT_EQ(r.scope, "include_cold");
  EXPECT_EQ(r.queried_member_count, 4u);
  ASSERT_GE(r.results.size(), 4u);
  // Weights in the order of keys. "warm" differs from "hot" only by tier (0.85) and "arc" only by
  // role (0.5); "cold" differs in both, so two factors multiply to 0.6 * 0.9 = 0.54.
  double expected_weight[] = {1.0, 0.85, 0.5, 0.6 * 0.9};
  const char* keys[] = {"hot", "warm", "arc", "cold"};
  for (int i = 0; i < 4; ++i) {
    const SqlWorkspaceSymbolHit* hit = nullptr;
    // Filtering by kind leaves out file entries, so the comparison is made on the function itself.
    // The pointer refers into r.results, which is not changed here.
    for (const auto& h : r.results)
      if (h.repo_id == keys[i] && h.display_name == "helper" && h.kind != "file") hit = &h;
    ASSERT_TRUE(hit) << keys[i];
    EXPECT_DOUBLE_EQ(hit->score, hit->member_score * expected_weight[i]) << keys[i];
    EXPECT_TRUE(hit->path.starts_with(std::string(keys[i]) + ":")) << hit->path;
    // A cold hit carries the hydrate note in place of a signature; hits from the other members
    // have a signature and no note.
    bool cold = std::string(keys[i]) == "cold";
    EXPECT_EQ(hit->hydrate.has_value(), cold);
    if (cold) {
      EXPECT_EQ(*hit->hydrate, kColdHydrateNote);
    }
    EXPECT_EQ(hit->signature.has_value(), !cold) << keys[i];
    EXPECT_FALSE(hit->ranker_score);
  }
  // Weighting happens per member, so this checks that the merged list is sorted by the weighted
  // score.
  for (std::size_t i = 1; i < r.results.size(); ++i) EXPECT_GE(r.results[i - 1].score, r.results[i].score);
  EXPECT_TRUE(r.local_artifact_writes);

  // The warm member is left out in both narrower scopes, but differently: hot_only skips it
  // without a warning, while hot_plus_boundary lists it as locator_only and names the scope that
  // would search it.
  auto hot_only = w.search("helper", 20, Scope::hot_only);
  EXPECT_EQ(receipt(hot_only, "warm")->participation, "skipped");
  EXPECT_EQ(receipt(hot_only, "warm")->warning, std::nullopt);
  EXPECT_EQ(receipt(hot_only, "hot")->participation, "queried");
  auto boundary = w.search("helper", 20, Scope::hot_plus_boundary);
  EXPECT_EQ(receipt(boundary, "warm")->participation, "locator_only");
  EXPECT_EQ(receipt(boundary, "warm")->warning, "not_searched_at_scope_hot_plus_boundary_pass_scope_include_warm");
  EXPECT_EQ(receipt(boundary, "warm")->result_count, 0u);
}

TEST(WorkspaceSearch, MissingStaleAndBrokenShardsAreMemberOutcomes) {
  SearchWorkspace w;
  // Three members are broken in three ways and "hot" stays intact, so its hits show that one bad
  // shard does not stop the search of the others.
  fs::remove_all(w.dir / "warm/.quor");
  write_file(w.dir / "arc/.quor/zero-rirudoraruvu/summary.json", "{not json");
  // A shard that is not a database at all.
  write_file(w.dir / "cold/.quor/zero-rirudoraruvu/code-index.sqlite", std::string(8192, 'x'));
  auto r = w.search("helper", 20, Scope::include_cold);
  EXPECT_EQ(receipt(r, "warm")->participation, "missing_index");
  EXPECT_EQ(receipt(r, "warm")->warning, "member_shard_missing_run_workspace_ingest_sql");
  EXPECT_EQ(receipt(r, "arc")->participation, "stale_index");
  EXPECT_EQ(receipt(r, "arc")->warning, "member_schema_stale: rebuild via workspace-ingest-sql --member arc --refresh");
  // Either outcome is accepted, because what matters here is that the damaged shard is not counted
  // as queried.
  EXPECT_TRUE(receipt(r, "cold")->participation == "error" || receipt(r, "cold")->participation == "stale_index")
      << receipt(r, "cold")->participation;
  EXPECT_EQ(receipt(r, "hot")->participation, "queried");
  EXPECT_EQ(r.queried_member_count, 1u);
  EXPECT_FALSE(r.results.empty());
  for (const auto& h : r.results) EXPECT_EQ(h.repo_id, "hot");
}

// Reads the events through a separate read-only connection, in the order of their ids, so the
// vector has one entry per recorded event, oldest first.
std::vector<std::int64_t> search_event_success(const fs::path& art) {
  auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_only);
  EXPECT_TRUE(db.ok());
  auto stmt = db->prepare("SELECT success FROM activity_events WHERE event_kind = 'workspace_search' ORDER BY event_id");
  std::vector<std::int64_t> out;
  while (*stmt->step()) out.push_back(stmt->column_int64(0));
  return out;
}

TEST(WorkspaceSearch, LimitsAndActivity) {
  SearchWorkspace w;
  auto zero = w.search("helper", 0, Scope::include_cold);
  // A limit of 0 acts as 1.
  EXPECT_EQ(zero.results.size(), 1u);
  // There is one event per queried member. All four count as successes although the merged list
  // keeps a single hit, so success does not depend on surviving the final cut.
  EXPECT_EQ(search_event_success(w.art), (std::vector<std::int64_t>{1, 1, 1, 1}));
  auto none = w.search("zzzqqq_absent", 20, Scope::include_cold);
  EXPECT_EQ(none.result_count, 0u);
  // A search without hits still records its events, now with success 0, so it counts as a write.
  EXPECT_TRUE(none.local_artifact_writes);
  EXPECT_EQ(search_event_success(w.art), (std::vector<std::int64_t>{1, 1, 1, 1, 0, 0, 0, 0}));
  // The replay's switch leaves no event behind.
  auto quiet = workspace_search_sql_with_options(w.art, std::string("s"), "helper", 5, Scope::include_cold,
                                                 std::nullopt, false);
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(quiet->local_artifact_writes);
  // Still the eight events of the two searches before.
  EXPECT_EQ(search_event_success(w.art).size(), 8u);
  // A 100 KB query is an ordinary search.
  auto big = w.search(std::string(100 * 1024, 'a') + " helper", 20, Scope::include_cold);
  EXPECT_EQ(big.members.size(), 4u);
}

// ---- rerank ----------------------------------------------------------------

std::string policy_text(const std::string& features, const std::string& trees, const std::string& kind = "workspace_static_ranker_policy") {
  // Features and trees are inserted as raw JSON, so callers pass complete arrays. The baseline
  // 0.25 has an exact binary form, which lets the tests compare scores with EXPECT_EQ.
  return "{\"kind\":\"" + kind + "\",\"policyId\":\"pol\",\"form\":\"tree\",\"policy\":{\"features\":" + features +
         ",\"baselinePrediction\":0.25,\"trees\":" + trees + "}}";
}

TEST(WorkspaceRerank, GatesAndPolicyFailuresLeaveTheHits) {
  SearchWorkspace w;
  // The reference for every case below: a policy that cannot be used must leave both order and
  // scores as they are here.
  auto plain = w.search("helper", 20, Scope::include_cold);
  // Differs from the accepted kind only in its capital W, so the comparison has to respect case.
  write_file(w.dir / "wrong_kind.json", policy_text("[]", "[]", "Workspace_static_ranker_policy"));
  // Brackets nested 100000 deep have to end as a parse error and not exhaust the stack.
  write_file(w.dir / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // A lone byte 0xE9 is not valid UTF-8. The expected warning is a read failure, so the text is
  // rejected before it is parsed as JSON.
  write_file(w.dir / "latin1.json", "{\"kind\":\"\xe9\"}");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((w.dir / "fifo").c_str(), 0600), 0);
  {
    // 100 MB, sparse.
    std::FILE* f = std::fopen((w.dir / "huge.json").c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(fileno(f), 100LL * 1024 * 1024), 0);
    std::fclose(f);
  }
  struct Case {
    SqlWorkspaceRerankOptions options;
    std::string warning;  // whole text, or a prefix ending in ":" or ": "
  };
  // The flag in the options opens the gate. The first case points to a file of the wrong kind with
  // the gate closed, and the gate warning shows that the gate is decided before the policy's kind
  // is judged.
  const std::vector<Case> cases = {
      {{w.dir / "wrong_kind.json", false}, "workspace_rerank_inactive_gate_closed"},
      {{std::nullopt, true}, "workspace_rerank_policy_missing"},
      {{w.dir / "absent.json", true}, "workspace_rerank_policy_read_failed:No such file or directory"},
      {{w.dir.path, true}, "workspace_rerank_policy_read_failed:"},
      {{w.dir / "fifo", true}, "workspace_rerank_policy_read_failed:"},
      {{"/dev/zero", true}, "workspace_rerank_policy_read_failed:"},
      {{w.dir / "huge.json", true}, "workspace_rerank_policy_read_failed:"},
      {{w.dir / "latin1.json", true}, "workspace_rerank_policy_read_failed:"},
      {{w.dir / "deep.json", true}, "workspace_static_ranker: invalid json: "},
      {{w.dir / "wrong_kind.json", true},
       "workspace_static_ranker: unexpected kind \"Workspace_static_ranker_policy\" (want "
       "workspace_static_ranker_policy)"},
  };
  for (const Case& c : cases) {
    auto r = w.search("helper", 20, Scope::include_cold, c.options);
    ASSERT_TRUE(r.rerank);
    const auto& rr = *r.rerank;
    EXPECT_TRUE(rr.requested);
    EXPECT_FALSE(rr.active);
    EXPECT_FALSE(rr.policy_id);
    EXPECT_EQ(rr.feature_count, 0u);
    EXPECT_EQ(rr.reranked_count, 0u);
    EXPECT_TRUE(rr.missing_features.empty());
    // The candidates are counted even though none of them is reranked.
    EXPECT_EQ(rr.candidate_count, plain.result_count);
    ASSERT_TRUE(rr.warning);
    if (c.warning.ends_with(":") || c.warning.ends_with(": ")) {
      EXPECT_TRUE(rr.warning->starts_with(c.warning)) << *rr.warning;
      // Where only a prefix is given, some detail has to follow it.
      EXPECT_GT(rr.warning->size(), c.warning.size()) << *rr.warning;
    } else {
      EXPECT_TRUE(rr.warning->starts_with(c.warning)) << *rr.warning;
    }
    ASSERT_EQ(r.results.size(), plain.results.size());
    for (std::size_t i = 0; i < r.results.size(); ++i) {
      EXPECT_EQ(r.results[i].stable_key, plain.results[i].stable_key);
      EXPECT_EQ(r.results[i].score, plain.results[i].score);
    }
  }
}

TEST(WorkspaceRerank, ActivePoliciesScoreEveryHitBeforeTheCut) {
  SearchWorkspace w;
  // Baseline only: every hit gets the baseline, the order stays.
  write_file(w.dir / "base.json", policy_text("[]", "[]"));
  auto plain = w.search("helper", 20, Scope::include_cold);
  auto base = w.search("helper", 20, Scope::include_cold, SqlWorkspaceRerankOptions{w.dir / "base.json", true});
  ASSERT_TRUE(base.rerank && base.rerank->active);
  EXPECT_EQ(base.rerank->policy_id, "pol");
  EXPECT_EQ(base.rerank->warning, std::nullopt);
  ASSERT_EQ(base.results.size(), plain.results.size());
  for (std::size_t i = 0; i < base.results.size(); ++i) {
    EXPECT_EQ(base.results[i].stable_key, plain.results[i].stable_key);
    // The ranker's result replaces score and is repeated in ranker_score, while member_score keeps
    // the value from the shard.
    EXPECT_EQ(base.results[i].score, 0.25);
    EXPECT_EQ(base.results[i].ranker_score, 0.25);
    EXPECT_EQ(base.results[i].member_score, plain.results[i].member_score);
    EXPECT_EQ(base.results[i].score_source, "workspace_static_ranker:pol");
  }
  // Tier decides: cold hits (tier feature 0.0) go left to a high leaf.
  write_file(w.dir / "tier.json",
             policy_text("[\"f_ws_residency_tier\",\"f_workspace_score\",\"f_unknown\",\"f_unknown\"]",
                         "[[{\"leaf\":false,\"value\":0,\"feature\":0,\"threshold\":0.1,\"left\":1,\"right\":2},"
                         "{\"leaf\":true,\"value\":5,\"feature\":0,\"threshold\":0,\"left\":0,\"right\":0},"
                         "{\"leaf\":true,\"value\":1,\"feature\":0,\"threshold\":0,\"left\":0,\"right\":0}]]"));
  // For a cold hit feature 0 is 0.0, below the threshold 0.1, so it reaches the left leaf and
  // scores 0.25 + 5 = 5.25. Warm and hot hits go right and score 0.25 + 1 = 1.25.
  auto tier = w.search("helper", 2, Scope::include_cold, SqlWorkspaceRerankOptions{w.dir / "tier.json", true});
  ASSERT_TRUE(tier.rerank && tier.rerank->active);
  // The count includes the repeated name, while the list of missing features names it once.
  EXPECT_EQ(tier.rerank->feature_count, 4u);
  EXPECT_EQ(tier.rerank->missing_features, std::vector<std::string>{"f_unknown"});
  EXPECT_EQ(tier.rerank->warning, "workspace_rerank_missing_features_zero_filled");
  // Each member returns at most 2, all of them ranked, 2 returned.
  EXPECT_GT(tier.rerank->candidate_count, 2u);
  EXPECT_EQ(tier.rerank->reranked_count, tier.rerank->candidate_count);
  ASSERT_EQ(tier.results.size(), 2u);
  // The cold member's one hit moves to the top from below the cut.
  EXPECT_EQ(tier.results[0].repo_id, "cold");
  EXPECT_EQ(tier.results[0].score, 5.25);
  EXPECT_EQ(tier.results[1].score, 1.25);
  // Without the policy another member leads, so the cold hit on top is the policy's doing.
  EXPECT_NE(plain.results[0].repo_id, "cold");
}

TEST(WorkspaceRerank, TwelveHitsRankedFiveKept) {
  SqlWorkspaceSearchReport report;
  std::vector<SqlWorkspaceSymbolHit> hits(12);
  for (int i = 0; i < 12; ++i) {
    hits[i].path = "m:src/f.ts";  // one file, twelve symbols
    hits[i].stable_key = "k" + std::to_string(i);
    // "k0" has score 12 and "k11" has score 1, so the input is already in descending order.
    hits[i].score = 12 - i;
    hits[i].tier = "hot";
  }
  TempDir dir;
  write_file(dir / "p.json",
             policy_text("[\"f_workspace_score\"]",
                         "[[{\"leaf\":false,\"value\":0,\"feature\":0,\"threshold\":6.5,\"left\":1,\"right\":2},"
                         "{\"leaf\":true,\"value\":1,\"feature\":0,\"threshold\":0,\"left\":0,\"right\":0},"
                         "{\"leaf\":true,\"value\":0,\"feature\":0,\"threshold\":0,\"left\":0,\"right\":0}]]"));
  // Works in place: it reorders hits and fills report.rerank. The list is not shortened, so all 12
  // hits are still there and any cut is left to the caller. The test creates no home directory and
  // passes no members, so ranking must cope without signals.
  apply_workspace_rerank(dir / "home", {}, "q", hits, {dir / "p.json", true}, report);
  ASSERT_TRUE(report.rerank);
  EXPECT_EQ(report.rerank->reranked_count, 12u);
  ASSERT_EQ(hits.size(), 12u);
  // Scores 6..1 go left (1.25) and keep their order ahead of 12..7 (0.25).
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hits[i].stable_key, "k" + std::to_string(i + 6));
  // Hits with equal ranker scores keep their input order: "k6" to "k11" come first, then "k0" to
  // "k5".
  for (int i = 6; i < 12; ++i) EXPECT_EQ(hits[i].stable_key, "k" + std::to_string(i - 6));
  EXPECT_EQ(hits[0].ranker_score, 1.25);
  EXPECT_EQ(hits[11].ranker_score, 0.25);
  // Zero hits with a valid policy.
  std::vector<SqlWorkspaceSymbolHit> none;
  apply_workspace_rerank(dir / "home", {}, "q", none, {dir / "p.json", true}, report);
  EXPECT_TRUE(report.rerank->active);
  // The same report is passed again, so its earlier rerank result with 12 candidates has to be
  // replaced.
  EXPECT_EQ(report.rerank->candidate_count, 0u);
  EXPECT_TRUE(report.rerank->missing_features.empty());
}

// ---- signals and features ----------------------------------------------------

TEST(WorkspaceRerankSignals, ActivityMemoryAndImports) {
  SearchWorkspace w;
  // A fixed time is passed to the gathering function, so the age of each event, and with it the
  // recency, does not depend on the clock.
  const std::int64_t now = 1'000'000'000'000;
  const std::int64_t day = 86'400'000;
  {
    auto db = residency::open_home_index(w.art);
    ASSERT_TRUE(db.ok());
    // Repository 900 is known to the home index as "m1" but is not a member of the set, so it gets
    // activity signals and no import signals.
    ASSERT_TRUE(db->exec("INSERT INTO repo_residency(repo_id, repo_key, path_prefix) VALUES (900, 'm1', 'm1/')").ok());
    struct Event {
      std::optional<std::int64_t> repo;
      const char* metadata;
      double weight;
      std::int64_t at;
      std::optional<int> success;
    };
    // Two paths should survive. For src/a.ts the weights 10 and 20 count, and an unset success
    // does not exclude an event. The last four rows for src/a.ts or unreadable metadata are
    // dropped, and their weight of 100 would distort the frequencies if one slipped through.
    const Event events[] = {
        {900, R"({"path":"src/a.ts"})", 10, now - 30 * day, 1},
        {900, R"({"path":"src/a.ts"})", 20, now - 60 * day, std::nullopt},
        {900, R"({"path":"src/a.ts"})", -5, now - 90 * day, 1},
        {900, R"({"path":"src/a.ts"})", 100, now, 0},         // failed: ignored
        {std::nullopt, R"({"path":"src/a.ts"})", 100, now, 1},  // no repository
        {900, R"({"path":7})", 100, now, 1},
        {900, "not json", 100, now, 1},
        {900, R"({"path":"src/new.ts"})", 50, now + 30 * day, 1},
    };
    for (const Event& e : events) {
      auto r = db->execute(
          "INSERT INTO activity_events(actor_kind, repo_id, event_kind, weight, success, metadata_json, at_ms) "
          "VALUES ('agent', ?1, 'x', ?2, ?3, ?4, ?5)",
          e.repo, e.weight, e.success ? std::optional<std::int64_t>(*e.success) : std::nullopt,
          std::string(e.metadata), e.at);
      ASSERT_TRUE(r.ok()) << r.error().message;
    }
    // Decay is 0 in each row, so a row's strength is its score times its confidence. The first two
    // rows share a subject and fall on opposite sides; the third has kind "symbol" and must not
    // show up among the file paths.
    const char* memory =
        "INSERT INTO memory_objects(subject_key, subject_kind, intent, features_json, score, decay, confidence, "
        "evidence_refs_json, status, belief) VALUES "
        "('src/a.ts', 'file', 'i1', '{}', -0.8, 0, 0.5, '[]', 'candidate', 'local'),"
        "('src/a.ts', 'file', 'i2', '{\"cochangeScore\":2}', 0.9, 0, 1.0, '[]', 'candidate', 'local'),"
        "('src/b.ts', 'symbol', 'i1', '{}', 0.9, 0, 1.0, '[]', 'candidate', 'local')";
    ASSERT_TRUE(db->exec(memory).ok());
  }
  auto catalog = load_workspace_catalog(w.art, std::string("s"));
  ASSERT_TRUE(catalog.ok());
  auto members = catalog->members;
  // A copy of a real member under another key, pointing to a folder that does not exist, checks
  // that gathering passes over a member without a shard.
  members.push_back(members[0]);
  members.back().member_key = "gone";
  members.back().root = (w.dir / "nowhere").string();
  auto s = gather_workspace_rerank_signals(w.art, members, now);

  ASSERT_EQ(s.activity.size(), 2u);
  // Recency halves every 30 days and the newest event decides: 30 days old gives 0.5. The event 30
  // days in the future gives 2.0, so the value is not capped at 1.
  EXPECT_DOUBLE_EQ(s.activity.at("m1:src/a.ts").recency, 0.5);
  // Frequency is relative to the busiest path: (10 + 20) / 50 = 0.6. The weight of -5 adds
  // nothing; subtracting it would give 0.5.
  EXPECT_DOUBLE_EQ(s.activity.at("m1:src/a.ts").frequency, 0.6);
  EXPECT_DOUBLE_EQ(s.activity.at("m1:src/new.ts").recency, 2.0);
  EXPECT_DOUBLE_EQ(s.activity.at("m1:src/new.ts").frequency, 1.0);
  ASSERT_EQ(s.memory.size(), 1u);
  // From score -0.8 and confidence 0.5 comes 0.4 on the negative side, and from 0.9 and 1.0 comes
  // 0.9 on the positive side. The cochange score of 2 is capped at 1.0. These keys have no member
  // prefix, unlike those for activity and imports.
  EXPECT_DOUBLE_EQ(s.memory.at("src/a.ts").negative, 0.4);
  EXPECT_DOUBLE_EQ(s.memory.at("src/a.ts").positive, 0.9);
  EXPECT_DOUBLE_EQ(s.memory.at("src/a.ts").cochange, 1.0);
  // a.ts imports b.ts, and both ends of the import are marked.
  EXPECT_TRUE(s.import_adjacent.count("hot:src/a.ts"));
  EXPECT_TRUE(s.import_adjacent.count("hot:src/b.ts"));
  for (const auto& key : s.import_adjacent) EXPECT_FALSE(key.starts_with("gone:")) << key;

  SqlWorkspaceSymbolHit hit;
  hit.path = "m1:src/a.ts";
  // Upper case on purpose: the tier is matched without regard to case and still gives 1.0.
  hit.tier = "HOT";
  auto f = workspace_rerank_features(hit, "", s);
  EXPECT_EQ(f.size(), 36u);
  EXPECT_DOUBLE_EQ(f.at("f_ws_activity_recency"), 0.5);
  EXPECT_DOUBLE_EQ(f.at("f_ws_history_covered"), 1.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_anti_context"), 0.4);
  EXPECT_DOUBLE_EQ(f.at("f_ws_cochange_pmi_max"), 1.0);
  // The directory features take the highest values found in src. Here they come from new.ts, 2.0
  // and 1.0, not from the hit's own file with 0.5 and 0.6.
  EXPECT_DOUBLE_EQ(f.at("f_ws_dir_activity_recency"), 2.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_dir_hit_frequency"), 1.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_residency_tier"), 1.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_import_adjacent"), 0.0);
  // Now a file with imports but no recorded activity, so the adjacency and history features swap
  // their values. An empty tier gives 0.0.
  hit.path = "hot:src/b.ts";
  hit.tier = "";
  f = workspace_rerank_features(hit, "", s);
  EXPECT_DOUBLE_EQ(f.at("f_ws_import_adjacent"), 1.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_residency_tier"), 0.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_history_covered"), 0.0);
}

TEST(WorkspaceRerankFeatures, TokensOverlapAndTheLexerExample) {
  // Tokens are lower-case runs of ASCII letters with at least three characters, so "ui" is
  // dropped. In the next lines the accented letters split words, leaving "na" and "ve" too short,
  // and camel case is not split.
  EXPECT_EQ(text_tokens("src/ui/Button.tsx"), (std::set<std::string>{"button", "src", "tsx"}));
  EXPECT_EQ(text_tokens("naïve café"), (std::set<std::string>{"caf"}));
  EXPECT_EQ(text_tokens("fetchUserProfile_42"), (std::set<std::string>{"fetchuserprofile"}));
  // An empty set gives 0. Otherwise the score is shared tokens over the union: one of "abc", "def"
  // and "ghi" is shared, hence 1/3.
  EXPECT_EQ(token_overlap_score({}, {"abc"}), 0.0);
  EXPECT_DOUBLE_EQ(token_overlap_score({"abc", "def"}, {"def", "ghi"}), 1.0 / 3.0);

  SqlWorkspaceSymbolHit hit;
  hit.path = "core:src/parser/lexer.rs";
  hit.score = 0.7;
  hit.member_score = 0.9;
  hit.tier = "warm";
  auto f = workspace_rerank_features(hit, "lexer tokens", WorkspaceRerankSignals{});
  // The number of features is the same with empty signals as with full ones.
  EXPECT_EQ(f.size(), 36u);
  // The two names are easily mixed up: f_score is the member's own score, and f_workspace_score is
  // the weighted one.
  EXPECT_DOUBLE_EQ(f.at("f_score"), 0.9);
  EXPECT_DOUBLE_EQ(f.at("f_workspace_score"), 0.7);
  EXPECT_DOUBLE_EQ(f.at("f_ws_residency_tier"), 0.5);
  // The query has the tokens "lexer" and "tokens", and one of the two occurs in the path: 0.5.
  // Against the four path tokens "core", "src", "parser" and "lexer" that is 1/4 = 0.25, and
  // against the union of five it is 1/5 = 0.2.
  EXPECT_DOUBLE_EQ(f.at("f_query_path_token_overlap"), 0.5);
  EXPECT_DOUBLE_EQ(f.at("f_query_path_token_recall"), 0.25);
  EXPECT_DOUBLE_EQ(f.at("f_query_basename_token_overlap"), 0.5);
  EXPECT_DOUBLE_EQ(f.at("f_query_directory_token_overlap"), 0.0);
  EXPECT_DOUBLE_EQ(f.at("f_ws_subject_path_overlap"), 0.2);
  EXPECT_DOUBLE_EQ(f.at("f_query_path_idf_overlap"), 0.2);
  EXPECT_DOUBLE_EQ(f.at("f_query_exact_basename_hit"), 1.0);
  // The path below the member prefix has three segments, src, parser and lexer.rs.
  EXPECT_DOUBLE_EQ(f.at("f_query_path_depth_inv"), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(f.at("f_query_present"), 1.0);
  for (const char* zero : {"f_ws_dir_cochange_max", "f_ws_cochange_partner_coverage", "f_ws_same_dir",
                           "f_ws_sibling_pair", "f_ws_author_affinity", "f_ws_activity_recency",
                           "f_ws_dir_activity_recency", "f_query_test_intent_match"}) {
    // The lookup with at would throw for an absent name, so these features have to be present with
    // the value 0, not left out.
    EXPECT_EQ(f.at(zero), 0.0) << zero;
  }
  // Short query words give an empty Q; intents still match through the path.
  hit.path = "m:tests/api/db.ts";
  f = workspace_rerank_features(hit, "ab é", WorkspaceRerankSignals{});
  EXPECT_EQ(f.at("f_query_present"), 0.0);
  EXPECT_EQ(f.at("f_query_path_token_overlap"), 0.0);
  EXPECT_EQ(f.at("f_query_test_intent_match"), 1.0);
  EXPECT_EQ(f.at("f_query_api_intent_match"), 1.0);
  // The file is called db.ts, but a two-letter word does not survive as a token, so this intent
  // does not match.
  EXPECT_EQ(f.at("f_query_db_intent_match"), 0.0);
}

}  // namespace
}  // namespace workspace
