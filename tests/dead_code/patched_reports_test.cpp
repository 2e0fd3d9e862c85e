// The whole-epoch candidate reports around a patch: the patch leaves them
// stale, the first query of each rebuilds it once and the rows then equal a
// fresh build's of the same tree; a rebuild killed or blocked midway never
// leaves a report of an older epoch marked current, and the statuses always
// say what the epoch markers say.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "change_planning/coverage_receipt.h"
#include "change_planning/drift_facts.h"
#include "dead_code/candidate_queries.h"
#include "dead_code/cleanup.h"
#include "reuse/reuse_opportunity_query.h"
#include "index_build/artifact_metadata.h"
#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "query/definition.h"
#include "query/direct_calls.h"
#include "query/impact.h"
#include "query/neighbors.h"
#include "query/symbol_search.h"
#include "service/derived_reports.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_binary;
using test_support::write_file;
using Rows = std::vector<std::string>;

constexpr const char* kStatusKeys[] = {"derivedReportsStatus", "deadCodeReportStatus", "deadCodeCandidatesEpoch",
                                       "reuseReportStatus",    "reuseCandidatesEpoch", "factGraphStatus"};

void write_tree(const fs::path& root) {
  write_file(root / "package.json", R"({"name":"fx","version":"1.0.0","dependencies":{"lodash":"4.0.0"}})");
  write_file(root / "packages/ui/components/UserList.tsx",
             "export function UserList(props: { names: string[] }) {\n  return props.names.join(\",\");\n}\n");
  write_file(root / "apps/web/components/UserCard.tsx",
             "import { UserList } from \"../../../packages/ui/components/UserList\";\n"
             "export function UserCard(props: { names: string[] }) {\n  return UserList(props);\n}\n");
  write_file(root / "src/alpha.ts", "export function alpha() {\n  return 1;\n}\n");
  write_file(root / "src/beta.ts", "export function beta() {\n  return 2;\n}\nexport function gamma() {\n  return 3;\n}\n");
  write_file(root / "src/uses.ts", "import { beta } from \"./beta\";\nexport const used = beta();\n");
  write_file(root / "src/color.ts", "export enum Color { Red, Green }\nexport const red = Color.Red;\n");
}

struct Tree {
  test_support::TempDir dir;
  fs::path root = dir / "repo";
  fs::path art = dir / "out";
  index_build::SqlIndexOptions options;

  explicit Tree(index_build::SqlDerivedReportScope scope) {
    write_tree(root);
    root = fs::canonical(root);
    options.derived_report_scope = scope;
    options.mode = index_build::SqlIndexMode::full;
  }
  void build(const fs::path& where) {
    auto s = index_build::index_sql_with_options(root, where, 50000, options, service::derived_report_materializers());
    ASSERT_TRUE(s.ok()) << s.error().message;
  }
  support::Result<index_build::SqlPatchReport> patch(const std::string& path) {
    return index_build::patch_file_sql(root, art, path, 50000, service::derived_report_materializers());
  }
  sql_index::Connection db(const fs::path& where) {
    return sql_index::Connection::open(where / "code-index.sqlite", sql_index::OpenMode::read_write).value();
  }
  std::string meta(const std::string& key) {
    auto c = db(art);
    return index_build::artifact_metadata_value(c, key).value().value_or("<none>");
  }
  // Both candidate queries; each answer names the stored graph's epoch, the
  // one its rows come from, and is not fresh where the summary names another.
  void query_both() {
    auto dead = dead_code::candidate_queries::dead_code_candidates_sql_scoped(art, std::nullopt, std::nullopt, false, 50);
    ASSERT_TRUE(dead.ok()) << dead.error().message;
    expect_answer_epoch("dead code", dead->basis.freshness, dead->candidates);
    auto reuse = reuse::reuse_opportunity_query::reuse_opportunity_candidates_sql_scoped(
        art, std::nullopt, std::nullopt, std::nullopt, false, 50);
    ASSERT_TRUE(reuse.ok()) << reuse.error().message;
    expect_answer_epoch("reuse", reuse->basis.freshness, reuse->candidates);
  }
  // The graph queries, each through its own road (a runtime, a connection
  // of its own, one snapshot): each names the stored graph's epoch.
  void query_graph() {
    query::SqlQueryRuntime runtime;
    auto symbols = query::query_symbols_sql_with_runtime(art, "alpha", 5, runtime);
    ASSERT_TRUE(symbols.ok()) << symbols.error().message;
    ASSERT_FALSE(symbols->results.empty());
    expect_rows_epoch("query symbols", symbols->basis.freshness);
    // Twice on the same runtime: the second answer comes from its cache.
    auto again = query::define_sql_with_runtime(art, "alpha", 5, runtime);
    ASSERT_TRUE(again.ok()) << again.error().message;
    expect_rows_epoch("define", again->basis.freshness);
    auto callers = query::direct_calls_sql(art, "callers", std::string("beta"), std::nullopt, false, 10);
    ASSERT_TRUE(callers.ok()) << callers.error().message;
    expect_rows_epoch("callers", callers->basis.freshness);
    auto neighbors = query::neighbors_sql_with_options(art, symbols->results.front().stable_key, 2, "both", {}, 50,
                                                       1000, 500, 0, query::SqlTraversalScope::resident);
    ASSERT_TRUE(neighbors.ok()) << neighbors.error().message;
    expect_rows_epoch("neighbors", neighbors->basis.freshness);
    auto impact = query::impact_sql(art, {"src/beta.ts"}, {}, 3, 50, 1000, 100);
    ASSERT_TRUE(impact.ok()) << impact.error().message;
    expect_rows_epoch("impact", impact->receipt);
    auto coverage = change_planning::coverage_receipt::coverage_receipt_sql(art, {.query = "alpha"});
    ASSERT_TRUE(coverage.ok()) << coverage.error().message;
    expect_rows_epoch("coverage receipt", coverage->basis.freshness);
    auto drift = change_planning::drift_facts::drift_facts_sql(art, {});
    ASSERT_TRUE(drift.ok()) << drift.error().message;
    expect_rows_epoch("drift facts", drift->basis.freshness);
  }
  template <class Candidates>
  void expect_answer_epoch(const std::string& what, const sql_index::FreshnessReceipt& freshness,
                           const Candidates& candidates) {
    expect_rows_epoch(what, freshness);
    for (const auto& c : candidates) EXPECT_EQ(c.repo_epoch_hash, stored_epoch()) << what;
  }
  void expect_rows_epoch(const std::string& what, const sql_index::FreshnessReceipt& freshness) {
    const std::string epoch = stored_epoch();
    EXPECT_EQ(freshness.source_epoch_hash, epoch) << what;
    auto summary = sql_index::artifacts::read_summary(art);
    ASSERT_TRUE(summary.ok());
    if (summary->source_epoch_hash != epoch) EXPECT_NE(freshness.index_freshness, "fresh") << what;
  }
  // The newest epoch the database holds, or "".
  std::string stored_epoch() {
    auto c = db(art);
    return c
        .query_optional_text(
            "SELECT source_epoch_hash FROM source_epochs ORDER BY indexed_at_ms DESC, epoch_id DESC LIMIT 1")
        .value()
        .value_or("");
  }
  // The statuses agree with the markers: a report is "complete" exactly
  // when its marker names the stored epoch, else "deferred" with an empty
  // marker; the overall status follows the three.
  void expect_one_story(const std::string& step) {
    const std::string epoch = stored_epoch();
    int complete = 0;
    for (const auto& [status_key, epoch_key] :
         {std::pair{"deadCodeReportStatus", "deadCodeCandidatesEpoch"}, std::pair{"reuseReportStatus", "reuseCandidatesEpoch"}}) {
      const std::string status = meta(status_key);
      const std::string marker = meta(epoch_key);
      if (status == "complete") {
        ++complete;
        EXPECT_EQ(marker, epoch) << step << ": " << status_key;
      } else {
        EXPECT_EQ(status, "deferred") << step << ": " << status_key;
        EXPECT_EQ(marker, "") << step << ": " << epoch_key;
      }
    }
    if (meta("factGraphStatus") == "complete") ++complete;
    EXPECT_EQ(meta("derivedReportsStatus"), complete == 3 ? "complete" : complete > 0 ? "partial" : "deferred")
        << step;
    // The summary written last says the same as the database did then.
    auto summary = sql_index::artifacts::read_summary(art);
    ASSERT_TRUE(summary.ok());
    const auto& d = summary->derived_reports;
    EXPECT_EQ(d.dead_code_status == "complete", !d.dead_code_candidates_epoch.empty()) << step;
    EXPECT_EQ(d.reuse_status == "complete", !d.reuse_candidates_epoch.empty()) << step;
  }
  // After a lazy rebuild the summary holds exactly the database's statuses
  // and markers.
  void expect_summary_current(const std::string& step) {
    auto c = db(art);
    auto stored = sql_index::artifacts::derived_reports_status(c);
    ASSERT_TRUE(stored.ok());
    auto summary = sql_index::artifacts::read_summary(art);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(support::json::compact_json(sql_index::to_json(summary->derived_reports)),
              support::json::compact_json(sql_index::to_json(*stored)))
        << step;
  }
  // A report marked complete names the stored graph's epoch, in the
  // database and in the summary alike: never an older one.
  void expect_no_old_epoch_current(const std::string& step) {
    const std::string epoch = stored_epoch();
    for (const char* key : {"deadCodeCandidatesEpoch", "reuseCandidatesEpoch"}) {
      const std::string marker = meta(key);
      EXPECT_TRUE(marker.empty() || marker == epoch) << step << ": " << key << " " << marker << " vs " << epoch;
    }
    auto summary = sql_index::artifacts::read_summary(art);
    ASSERT_TRUE(summary.ok());
    const auto& d = summary->derived_reports;
    for (const auto& [status, marker] : {std::pair{d.dead_code_status, d.dead_code_candidates_epoch},
                                         std::pair{d.reuse_status, d.reuse_candidates_epoch}}) {
      EXPECT_TRUE(status == "complete" ? marker == epoch : marker.empty())
          << step << ": summary says " << status << " for " << marker << ", stored " << epoch;
    }
  }
  // The command line with the artifact root of this tree.
  std::vector<std::string> args(const std::string& subcommand, std::vector<std::string> extra = {}) {
    std::vector<std::string> out{subcommand, "--repo", root.string(), "--artifact-root", art.string()};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
};

// Candidate and fact rows, without the times and epoch hashes (a patched
// index's epoch is the database variant of the hash).
Rows report_rows(sql_index::Connection& db) {
  // Facts of the files a patch did not touch keep the hash of the build.
  static const std::regex epoch_hash("sha256:[0-9a-f]{64}");
  Rows out;
  for (const char* sql :
       {"SELECT candidate_id, candidate_kind, file_id, node_id, confidence, severity, reason_json, evidence_json, "
        "verification_status, scope_policy_hash FROM dead_code_candidates ORDER BY candidate_id",
        "SELECT candidate_id, candidate_kind, reuse_subtype, family_id, file_count, symbol_count, confidence, "
        "review_priority_score, reason_json, evidence_json FROM reuse_opportunity_candidates ORDER BY candidate_id",
        "SELECT candidate_id, node_id, file_id, role, evidence_json FROM reuse_opportunity_candidate_refs "
        "ORDER BY candidate_id, node_id",
        "SELECT fact_ref, file_id, fact_kind, name, symbol_kind, line, payload_json FROM code_structure_facts "
        "ORDER BY fact_ref",
        "SELECT relationship_ref, file_id, kind, source_ref, target_ref, line FROM code_structure_relationship_facts "
        "ORDER BY relationship_ref"}) {
    auto stmt = db.prepare(sql).value();
    out.push_back(std::string("-- ") + sql);
    while (stmt.step().value()) {
      std::string row;
      for (int c = 0; c < stmt.column_count(); ++c) {
        if (c) row += "|";
        row += stmt.column_is_null(c) ? "<null>" : stmt.column_text(c);
      }
      row = std::regex_replace(row, epoch_hash, "<epoch>");
      out.push_back(row);
    }
  }
  return out;
}

TEST(PatchedReports, AllScopeReportsGoStaleThenEqualAFreshBuild) {
  struct Case {
    const char* name;
    const char* path;
    const char* content;  // nullptr: the file is deleted
  };
  const Case cases[] = {
      {"body edit", "src/alpha.ts", "export function alpha() {\n  return 10;\n}\n"},
      {"new export", "src/beta.ts",
       "export function beta() {\n  return 2;\n}\nexport function gamma() {\n  return 3;\n}\n"
       "export function delta() {\n  return 4;\n}\n"},
      {"new import", "src/uses.ts",
       "import { beta } from \"./beta\";\nimport { alpha } from \"./alpha\";\nimport _ from \"lodash\";\n"
       "export const used = beta() + alpha() + _.size([]);\n"},
      {"reuse member edited", "packages/ui/components/UserList.tsx",
       "export function UserList(props: { names: string[] }) {\n  return props.names.join(\";\");\n}\n"},
      {"deleted file", "src/alpha.ts", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(index_build::SqlDerivedReportScope::all);
    tree.build(tree.art);
    EXPECT_EQ(tree.meta("derivedReportsStatus"), "complete");
    tree.expect_one_story("build");
    if (c.content) {
      write_file(tree.root / c.path, c.content);
    } else {
      fs::remove(tree.root / c.path);
    }
    auto report = tree.patch(c.path);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(tree.meta("deadCodeCandidatesEpoch"), "");
    EXPECT_EQ(tree.meta("reuseCandidatesEpoch"), "");
    EXPECT_EQ(tree.meta("deadCodeReportStatus"), "deferred");
    EXPECT_EQ(tree.meta("reuseReportStatus"), "deferred");
    EXPECT_EQ(tree.meta("factGraphStatus"), "complete");
    EXPECT_EQ(tree.meta("derivedReportsStatus"), "partial");
    tree.expect_one_story("patch");

    tree.query_both();
    EXPECT_EQ(tree.meta("derivedReportsStatus"), "complete");
    tree.expect_one_story("queries");
    tree.expect_summary_current("queries");
    const fs::path fresh = tree.dir / "fresh";
    tree.build(fresh);
    auto patched_db = tree.db(tree.art);
    auto fresh_db = tree.db(fresh);
    const Rows patched = report_rows(patched_db);
    const Rows expected = report_rows(fresh_db);
    EXPECT_EQ(patched.size(), expected.size());
    for (const std::string& row : patched) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), row), expected.end()) << "not in a fresh build: " << row;
    }
    for (const std::string& row : expected) {
      EXPECT_NE(std::find(patched.begin(), patched.end(), row), patched.end()) << "missing: " << row;
    }
  }
}

// A default index: the patch writes no fact graph and the statuses stay
// those of deferred reports; the queries then make them complete.
TEST(PatchedReports, ADeferredIndexStaysDeferredUntilQueried) {
  Tree tree(index_build::SqlDerivedReportScope::mode_default);
  tree.options.mode = index_build::SqlIndexMode::base_graph;
  tree.build(tree.art);
  EXPECT_EQ(tree.meta("derivedReportsStatus"), "deferred");
  write_file(tree.root / "src/beta.ts", "export function beta() {\n  return 2;\n}\n");
  ASSERT_TRUE(tree.patch("src/beta.ts").ok());
  tree.expect_one_story("patch");
  EXPECT_EQ(tree.meta("factGraphStatus"), "deferred");
  EXPECT_EQ(*tree.db(tree.art).query_int64("SELECT COUNT(*) FROM code_structure_facts"), 0);
  EXPECT_EQ(*tree.db(tree.art).query_int64("SELECT COUNT(*) FROM code_structure_fact_graph_files"), 0);
  tree.query_both();
  EXPECT_EQ(tree.meta("deadCodeReportStatus"), "complete");
  EXPECT_EQ(tree.meta("reuseReportStatus"), "complete");
  EXPECT_EQ(tree.meta("derivedReportsStatus"), "partial");
  tree.expect_one_story("queries");
  tree.expect_summary_current("queries");
  // A second query finds the report current and writes nothing.
  const std::string marker = tree.meta("deadCodeCandidatesEpoch");
  tree.query_both();
  EXPECT_EQ(tree.meta("deadCodeCandidatesEpoch"), marker);
  // The rebuilt candidates are those of a fresh build that makes every report.
  const fs::path fresh = tree.dir / "fresh";
  tree.options.derived_report_scope = index_build::SqlDerivedReportScope::all;
  tree.options.mode = index_build::SqlIndexMode::full;
  tree.build(fresh);
  auto patched_db = tree.db(tree.art);
  auto fresh_db = tree.db(fresh);
  // The candidate tables only: this index keeps no fact graph.
  auto candidates = [](Rows rows) {
    auto facts = std::find_if(rows.begin(), rows.end(),
                              [](const std::string& row) { return row.starts_with("-- SELECT fact_ref"); });
    rows.erase(facts, rows.end());
    return rows;
  };
  const Rows patched = candidates(report_rows(patched_db));
  EXPECT_GT(patched.size(), 3u);
  EXPECT_EQ(patched, candidates(report_rows(fresh_db)));
}

// A lazy rebuild killed after its writes, before its commit: the statuses
// and markers stay those of a stale report, and the next query repairs it.
TEST(PatchedReports, ALazyRebuildKilledMidwayIsRepairedByTheNextQuery) {
  Tree tree(index_build::SqlDerivedReportScope::lightweight);
  tree.build(tree.art);
  write_file(tree.root / "src/alpha.ts", "export function alpha() {\n  return 7;\n}\n");
  ASSERT_TRUE(tree.patch("src/alpha.ts").ok());
  const std::string epoch = sql_index::artifacts::read_summary(tree.art).value().source_epoch_hash;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = tree.db(tree.art);
    if (!c.exec("BEGIN IMMEDIATE").ok()) _exit(2);
    if (!dead_code::cleanup::ensure_dead_code_candidates_materialized(c, epoch, 1).ok()) _exit(3);
    ::raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(tree.meta("deadCodeCandidatesEpoch"), "");
  EXPECT_EQ(tree.meta("deadCodeReportStatus"), "deferred");
  tree.expect_one_story("killed rebuild");
  tree.query_both();
  EXPECT_EQ(tree.meta("deadCodeCandidatesEpoch"), epoch);
  EXPECT_EQ(tree.meta("deadCodeReportStatus"), "complete");
  tree.expect_one_story("repaired");
  tree.expect_summary_current("repaired");
}

// A query's lazy rebuild killed after it wrote the summary, before its
// commit: the summary runs ahead of an empty marker, and the next query
// rebuilds the report and leaves both telling the same story.
TEST(PatchedReports, AQueryKilledBeforeItsRebuildCommitsIsRepairedByTheNextQuery) {
  for (const char* subcommand : {"dead-code-candidates-sql", "reuse-opportunity-candidates-sql"}) {
    SCOPED_TRACE(subcommand);
    Tree tree(index_build::SqlDerivedReportScope::lightweight);
    tree.build(tree.art);
    write_file(tree.root / "src/alpha.ts", "export function alpha() {\n  return 7;\n}\n");
    ASSERT_TRUE(tree.patch("src/alpha.ts").ok());
    const std::string marker_key =
        std::string(subcommand).starts_with("dead") ? "deadCodeCandidatesEpoch" : "reuseCandidatesEpoch";
    auto killed = run_binary(tree.args(subcommand), "",
                             {"QUOR_TEST_FAULT_AT=before_lazy_report_commit", "QUOR_TEST_FAULT_SIGNAL=KILL"});
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    EXPECT_EQ(tree.meta(marker_key), "");
    tree.expect_no_old_epoch_current("killed");
    auto again = run_binary(tree.args(subcommand));
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(tree.meta(marker_key), sql_index::artifacts::read_summary(tree.art).value().source_epoch_hash);
    tree.expect_one_story("repaired");
    tree.expect_summary_current("repaired");
  }
}

// A patch killed at each of its stages and after a range of delays: no
// report is ever marked current for an older epoch; the next queries
// answer, and once the patch is run again the reports equal a fresh
// all-scope build's.
TEST(PatchedReports, APatchKilledAnywhereLeavesStatusesTheNextQueryRepairs) {
  struct Case {
    std::string fault;  // empty: killed after `delay_ms`
    int delay_ms = 0;
  };
  std::vector<Case> cases;
  for (const char* point : {"before_patch_commit", "after_patch_commit", "before_summary_write"}) {
    cases.push_back({point, 0});
  }
  for (int delay : {0, 3, 8, 15, 30, 60, 120}) cases.push_back({"", delay});
  const std::string content =
      "import { beta } from \"./beta\";\nimport { alpha } from \"./alpha\";\n"
      "export const used = beta() + alpha();\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.empty() ? "after " + std::to_string(c.delay_ms) + " ms" : c.fault);
    Tree tree(index_build::SqlDerivedReportScope::all);
    tree.build(tree.art);
    write_file(tree.root / "src/uses.ts", content);
    std::vector<std::string> args = tree.args("patch-file-sql", {"--path", "src/uses.ts"});
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    if (!c.fault.empty()) {
      env_text.push_back("QUOR_TEST_FAULT_AT=" + c.fault);
      env_text.push_back("QUOR_TEST_FAULT_SIGNAL=KILL");
    }
    const std::string binary = test_support::binary_path().string();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (c.fault.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!c.fault.empty()) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    tree.expect_no_old_epoch_current("killed");
    tree.query_graph();
    tree.query_both();
    tree.expect_no_old_epoch_current("queried");
    EXPECT_NE(tree.meta("deadCodeCandidatesEpoch"), "");
    EXPECT_NE(tree.meta("reuseCandidatesEpoch"), "");
    // A summary that still describes the stored graph is brought up to date.
    if (sql_index::artifacts::read_summary(tree.art)->source_epoch_hash == tree.stored_epoch()) {
      tree.expect_summary_current("queried");
    }

    ASSERT_TRUE(tree.patch("src/uses.ts").ok());
    tree.query_both();
    tree.expect_one_story("patched again");
    tree.expect_summary_current("patched again");
    const fs::path fresh = tree.dir / "fresh";
    tree.build(fresh);
    auto patched_db = tree.db(tree.art);
    auto fresh_db = tree.db(fresh);
    Rows patched = report_rows(patched_db);
    Rows expected = report_rows(fresh_db);
    std::sort(patched.begin(), patched.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(patched, expected);
  }
}

// A build killed after its commit, before its summary: the summary left
// behind vouches for no report of its own, older epoch, and the next
// queries rebuild the candidates of the stored graph.
TEST(PatchedReports, ABuildKilledAfterItsCommitLeavesNoOldReportVouchedFor) {
  Tree tree(index_build::SqlDerivedReportScope::all);
  tree.build(tree.art);
  write_file(tree.root / "src/alpha.ts", "export function alpha() {\n  return 9;\n}\n");
  auto killed = run_binary(tree.args("index-sql"), "",
                           {"QUOR_TEST_FAULT_AT=after_graph_commit", "QUOR_TEST_FAULT_SIGNAL=KILL"});
  ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
  auto summary = sql_index::artifacts::read_summary(tree.art);
  ASSERT_TRUE(summary.ok());
  ASSERT_NE(summary->source_epoch_hash, tree.stored_epoch());
  const auto& d = summary->derived_reports;
  for (const std::string* status : {&d.status, &d.dead_code_status, &d.reuse_status, &d.fact_graph_status}) {
    EXPECT_EQ(*status, "deferred");
  }
  tree.expect_no_old_epoch_current("killed");
  tree.query_graph();
  tree.query_both();
  tree.expect_no_old_epoch_current("queried");
  EXPECT_EQ(tree.meta("deadCodeCandidatesEpoch"), tree.stored_epoch());
}

// A patch while another connection runs a lazy rebuild: the patch waits
// for the rebuild's commit, then marks the report stale again, so the
// rebuilt rows are never served as current for the patched epoch.
TEST(PatchedReports, APatchDuringALazyRebuildWaitsForItThenMarksItStale) {
  Tree tree(index_build::SqlDerivedReportScope::lightweight);
  tree.build(tree.art);
  write_file(tree.root / "src/alpha.ts", "export function alpha() {\n  return 7;\n}\n");
  ASSERT_TRUE(tree.patch("src/alpha.ts").ok());
  const std::string epoch = sql_index::artifacts::read_summary(tree.art).value().source_epoch_hash;

  // The rebuild holds the write lock while the patch starts; the patch
  // waits for its commit instead of failing, then marks the report stale.
  auto rebuild = tree.db(tree.art);
  ASSERT_TRUE(rebuild.exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(dead_code::cleanup::ensure_dead_code_candidates_materialized(rebuild, epoch, 1).ok());
  write_file(tree.root / "src/alpha.ts", "export function alpha() {\n  return 8;\n}\n");
  bool rebuild_committed = false;
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rebuild_committed = index_build::record_candidate_report_built(rebuild, "deadCodeCandidatesEpoch").ok() &&
                        rebuild.exec("COMMIT").ok();
  });
  auto patched = tree.patch("src/alpha.ts");
  finisher.join();
  ASSERT_TRUE(rebuild_committed);
  ASSERT_TRUE(patched.ok()) << patched.error().message;
  EXPECT_NE(tree.stored_epoch(), epoch);
  EXPECT_EQ(tree.meta("deadCodeCandidatesEpoch"), "");
  EXPECT_EQ(tree.meta("deadCodeReportStatus"), "deferred");
  tree.expect_one_story("patched after the rebuild");
}

}  // namespace
