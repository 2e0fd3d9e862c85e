/*
 * Checks which rows a projection run writes, and what remains in the database when a run stops
 * early, fails or replaces an earlier graph. The tests work in two ways: they project again on the
 * same Index to see what survives, or they run the same files by two routes and compare the
 * results. Keys in artifact_metadata record which derived data belongs to the current graph, so
 * much of the checking is about when those markers are set, cleared or rolled back. The last test
 * leaves the database aside and compares the in-memory context built inline with the one built by
 * ContextRecorder.
 */
#include "index_build/projection_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "graph_fixture.h"
#include "index_build/artifact_metadata.h"
#include "index_build/pragma_profiles.h"
#include "index_build/reference_resolution.h"
#include "scoped_env.h"

namespace {

using graph_fixture::Index;
using graph_fixture::projection;
using index_build::SqlDerivedReportScope;
using index_build::SqlIndexMode;
using Rows = std::vector<std::string>;

// Tells a key that was not stored from one stored empty. The tests need both: a cleared marker
// reads as an empty string, one whose write was rolled back reads as <absent>.
std::string meta(Index& index, const char* key) {
  auto v = index_build::artifact_metadata_value(index.db, key).value();
  return v ? *v : "<absent>";
}

// Expected rows in the metadata tests are matched to these keys by position, so a change of order
// here has to be made there too.
const char* kDerivedKeys[] = {"derivedReportsStatus", "derivedReportsPolicy",   "derivedReportsScope",
                              "deadCodeReportStatus", "deadCodeCandidatesEpoch", "reuseReportStatus",
                              "reuseCandidatesEpoch", "factGraphStatus"};

Rows derived(Index& index) {
  Rows out;
  for (const char* key : kDerivedKeys) out.push_back(meta(index, key));
  return out;
}

// The first projection fills the tables so that the empty one has something to remove. Projecting
// no files is a valid run: it clears the graph and still records its epoch.
TEST(ProjectionRun, ZeroProjectionsEmptyEveryTableAndWriteTheEpoch) {
  Index index;
  ASSERT_TRUE(index.project({projection("a.ts", "typescript", {{"function", "f", 1, 2}})}).ok());
  // artifact_metadata is not emptied by a run, so a key the run does not know keeps its value.
  ASSERT_TRUE(index_build::set_artifact_metadata(index.db, "keep", "me").ok());
  auto stats = index.project({}, graph_fixture::eager_options(), "sha256:second").value();
  EXPECT_EQ(stats.file_rows + stats.node_rows + stats.edge_rows + stats.rank_rows, 0u);
  // A single row comes back, so the new epoch has replaced the first one rather than joined it.
  EXPECT_EQ(index.rows("SELECT source_epoch_hash, producer, file_count FROM source_epochs"),
            (Rows{"sha256:second|quor-zero-rirudoraruvu-vrel|0"}));
  EXPECT_EQ(meta(index, "keep"), "me");
  // Pins the size of the list, so adding or removing a wiped table needs a deliberate change here.
  EXPECT_EQ(index_build::projection_wiped_tables().size(), 23u);
  for (std::string_view table : index_build::projection_wiped_tables()) {
    // The run writes its own epoch row after the wipe, so this table cannot be empty.
    if (table == "source_epochs") continue;
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }
}

TEST(ProjectionRun, StatsCountRowsAndEagerRanks) {
  Index index;
  auto a = projection("src/a.ts", "typescript", {{"function", "f", 1, 2}, {"function", "g", 3, 4}},
                      {{"calls", "f", "g", 1}});
  auto stats = index.project({a}).value();
  EXPECT_EQ(stats.file_rows, 1u);
  EXPECT_EQ(stats.node_rows, 4u);   // file, module, f, g
  EXPECT_EQ(stats.edge_rows, 7u);   // 3 contains, 3 defines, 1 calls
  // With eager options the rank rows match the edge rows in number.
  EXPECT_EQ(stats.rank_rows, 7u);
}

// A call written twice is one edge row: the repeat is ignored and not
// counted, whether the edges are held and written merged or, with
// collision checks, inserted one by one.
TEST(ProjectionRun, StatsCountARepeatedEdgeOnce) {
  // 0 takes the merged route and 1 the row-by-row route, and both must give the same numbers.
  for (const char* checks : {"0", "1"}) {
    index_build_test::ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string(checks)}};
    Index index;
    // The two calls differ in their source line alone, which does not make them separate edges.
    auto a = projection("src/a.ts", "typescript", {{"function", "f", 1, 2}, {"function", "g", 3, 4}},
                        {{"calls", "f", "g", 1}, {"calls", "f", "g", 2}});
    auto b = projection("src/b.ts", "typescript", {{"function", "h", 1, 2}, {"function", "k", 3, 4}},
                        {{"calls", "h", "k", 1}});
    auto stats = index.project({a, b});
    ASSERT_TRUE(stats.ok()) << stats.error().message;
    // Seven edges for each file, as in the single-file test above; counting the repeat would give
    // 15.
    EXPECT_EQ(stats->edge_rows, 14u) << checks;  // 6 contains, 6 defines, 2 calls
    // Compares the reported number with the table itself, since a statistic could count an insert
    // that SQLite ignored.
    EXPECT_EQ(static_cast<std::int64_t>(stats->edge_rows), index.count("SELECT COUNT(*) FROM edges")) << checks;
  }
}

TEST(ProjectionRun, StopModesWarnSkipAndClearMarkers) {
  Index index;
  auto a = projection("src/a.ts", "typescript", {{"function", "f", 1, 2}, {"function", "g", 3, 4}},
                      {{"calls", "f", "g", 1}});
  ASSERT_TRUE(index.project({a}).ok());
  // Leaves the markers as a completed build would, so that the shortened runs below have something
  // to clear.
  ASSERT_TRUE(index_build::store_build_metadata(index.db, graph_fixture::eager_options(), SqlDerivedReportScope::all,
                                                "sha256:epoch", index_build::kProfileWal)
                  .ok());
  ASSERT_TRUE(index_build::set_artifact_metadata(index.db, "deadCodeCandidatesEpoch", "sha256:epoch").ok());

  auto options = graph_fixture::eager_options();
  options.mode = SqlIndexMode::files_nodes_only;
  // Warnings collect in the Index across runs, so they are emptied before each exact comparison.
  index.warnings.clear();
  auto stats = index.project({a}, options).value();
  EXPECT_EQ(index.warnings, (Rows{"diagnostic_mode_files_nodes_only_skipped_edges_derived_reports_ranks"}));
  EXPECT_EQ(stats.edge_rows, 0u);
  EXPECT_EQ(stats.rank_rows, 0u);
  // The old graph is gone, so a marker that kept its epoch would vouch for ranks, terms or reports
  // that no longer belong to the stored nodes. Clearing stores an empty value and does not delete
  // the key.
  for (const char* key : {"edgeRanksEpoch", "symbolTermsEpoch", "deadCodeCandidatesEpoch", "reuseCandidatesEpoch"}) {
    EXPECT_EQ(meta(index, key), "") << key;
  }
  EXPECT_EQ(meta(index, "edgeRanksMaterialized"), "0");
  EXPECT_EQ(meta(index, "symbolTermsMaterialized"), "0");
  EXPECT_EQ(meta(index, "factGraphStatus"), "deferred");

  // This mode goes one step further: the seven edges of a complete run are written, but no ranks.
  options.mode = SqlIndexMode::edges_no_derived;
  index.warnings.clear();
  stats = index.project({a}, options).value();
  EXPECT_EQ(index.warnings, (Rows{"diagnostic_mode_edges_no_derived_skipped_derived_reports_ranks"}));
  EXPECT_EQ(stats.edge_rows, 7u);
  EXPECT_EQ(stats.rank_rows, 0u);
}

// A failed rebuild must leave the database as it was, with both the old files and the old epoch.
TEST(ProjectionRun, FailureRollsBackToThePreviousGraph) {
  Index index;
  ASSERT_TRUE(index.project({projection("src/a.ts", "typescript", {{"function", "f", 1, 2}})}).ok());
  // The trigger refuses the row for src/b.ts, which makes the run fail inside its transaction
  // while it writes the new graph.
  ASSERT_TRUE(index.db.exec("CREATE TRIGGER no_b BEFORE INSERT ON files WHEN NEW.path = 'src/b.ts' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  auto result = index.project({projection("src/b.ts", "typescript", {})}, graph_fixture::eager_options(),
                              "sha256:other");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "sqlite error: refused");
  // Autocommit being on means the transaction was closed; one left open would get in the way of
  // the next run on this connection.
  EXPECT_TRUE(index.db.is_autocommit());
  EXPECT_EQ(index.rows("SELECT path FROM files"), (Rows{"src/a.ts"}));
  EXPECT_EQ(index.rows("SELECT source_epoch_hash FROM source_epochs"), (Rows{"sha256:epoch"}));
}

// Twelve files in a ring, each importing from and calling into the next, so resolution has work
// that crosses files. Every file also imports a package and a path that does not exist, which
// brings in package imports and unresolved ones.
std::vector<index_build::FileProjection> importing_files() {
  std::vector<index_build::FileProjection> files;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // The remainder closes the ring: file 11 gives (11 + 1) % 12 = 0, so g11 calls f0 and m11
    // imports m0.
    const std::string next = std::to_string((i + 1) % 12);
    files.push_back(projection(
        "src/m" + n + ".ts", "typescript", {{"function", "f" + n, 1, 2}, {"function", "g" + n, 3, 4}},
        {{"calls", "f" + n, "g" + n, 5},
         {"calls", "g" + n, "f" + next, 6},
         {"imports", "", "./m" + next, 1, {{"f" + next, "f" + next}, {"default", "m"}}},
         {"imports", "", "@scope/pkg/deep", 2},
         {"imports", "", "./missing" + n, 3}}));
  }
  return files;
}

// The tables whose rows must not depend on whether other work ran beside the resolution.
const char* kEdgePassTables[] = {"edges", "edge_properties", "import_refs", "package_import_refs"};

// Work given to run beside the resolution has the connection before any
// edge row is written, while every node row is there; the import rows the
// resolution produces meanwhile wait for it, and the rows come out as
// without it.
TEST(ProjectionRun, WorkBesideResolutionSeesNoEdgeAndChangesNoRow) {
  // Edges are held back and written merged only while collision checks are off, and the zero edge
  // count below relies on that.
  index_build_test::ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string("0")}};
  const auto files = importing_files();
  // The reference: the same files projected without any work beside the resolution.
  Index plain;
  ASSERT_TRUE(plain.project(files).ok());

  Index index;
  // The transaction is called directly here so that the extra work can be handed to it, which
  // means the epoch record has to be filled in by hand.
  index_build::SourceEpochRecord epoch;
  epoch.source_epoch_hash = "sha256:epoch";
  epoch.repo_root_real_path = "/repo";
  epoch.indexed_at_ms = 1000;
  epoch.max_files = 50000;
  epoch.file_count = static_cast<std::int64_t>(files.size());
  int runs = 0;
  // A count cannot be -1, so a callback that did not run would show in the checks below.
  std::int64_t edges_seen = -1, nodes_seen = -1;
  // The callback reads through the connection the run itself uses, so it sees rows that are not
  // committed yet. That is how it can find the nodes in place and the edges still missing.
  auto stats = index_build::run_projection_transaction(
      index.db, epoch, files, index.warnings, graph_fixture::eager_options(), index.guard, {}, [&] {
        ++runs;
        // Import rows may go in whenever the connection is free (before this
        // work takes it, on a slow start); edge rows wait for the end.
        edges_seen = index.count("SELECT COUNT(*) FROM edges");
        nodes_seen = index.count("SELECT COUNT(*) FROM nodes");
        // Long enough for the resolution to finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return support::Status{};
      });
  ASSERT_TRUE(stats.ok()) << stats.error().message;
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(edges_seen, 0);
  // Equal to the finished reference, so the last node row was in place before this work got the
  // connection.
  EXPECT_EQ(nodes_seen, plain.count("SELECT COUNT(*) FROM nodes"));
  for (const char* table : kEdgePassTables) {
    const std::string all = std::string("SELECT * FROM ") + table + " ORDER BY 1";
    // Two empty tables would compare equal and prove nothing, so the reference must have rows in
    // each.
    EXPECT_GT(plain.rows(all).size(), 0u) << table;
    // Every column is compared, row ids included, so the order in which rows are numbered has to
    // agree as well.
    EXPECT_EQ(index.rows(all), plain.rows(all)) << table;
  }
  EXPECT_EQ(stats->edge_rows, static_cast<std::uint64_t>(plain.count("SELECT COUNT(*) FROM edges")));
}

// Its failure fails the run, which rolls back to the previous graph.
TEST(ProjectionRun, FailureBesideResolutionRollsBack) {
  index_build_test::ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string("0")}};
  Index index;
  ASSERT_TRUE(index.project({projection("src/a.ts", "typescript", {{"function", "f", 1, 2}})}).ok());
  index_build::SourceEpochRecord epoch;
  epoch.source_epoch_hash = "sha256:other";
  epoch.repo_root_real_path = "/repo";
  epoch.indexed_at_ms = 2000;
  const auto files = importing_files();
  // The callback's error reaches the caller with its message unchanged. By then node rows of the
  // twelve new files have been written, and the checks below show that they went with the
  // rollback.
  auto result = index_build::run_projection_transaction(
      index.db, epoch, files, index.warnings, graph_fixture::eager_options(), index.guard, {},
      [] { return support::Status(support::Error::invalid_data("index refused")); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "index refused");
  EXPECT_TRUE(index.db.is_autocommit());
  EXPECT_EQ(index.rows("SELECT path FROM files"), (Rows{"src/a.ts"}));
  EXPECT_EQ(index.rows("SELECT source_epoch_hash FROM source_epochs"), (Rows{"sha256:epoch"}));
}

// A rebuild empties the graph without foreign-key enforcement, yet the kept
// tables lose exactly the rows that enforcement would have removed or unlinked.
TEST(ProjectionRun, RebuildRemovesTheKeptRowsThatReferToTheOldGraph) {
  Index index;
  ASSERT_TRUE(index.project({projection("src/a.ts", "typescript", {{"function", "f", 1, 2}})}).ok());
  // Enforced, as on a rebuild's connection after the schema is applied.
  ASSERT_TRUE(index.db.exec("PRAGMA foreign_keys = ON;"
                            "INSERT INTO repo_residency(repo_id, repo_key, path_prefix) VALUES (5, 'r', '/r');"
                            "INSERT INTO file_residency(file_id, repo_id, tier) SELECT file_id, 5, 'warm' FROM files;"
                            "INSERT INTO residency_events(subject_type, subject_id, event_kind, file_id, at_ms) "
                            "SELECT 'file', file_id, 'hit', file_id, 1 FROM files;"
                            "INSERT INTO residency_events(subject_type, subject_id, event_kind, repo_id, at_ms) "
                            "VALUES ('repo', 5, 'hit', 5, 2);"
                            "INSERT INTO activity_events(node_id, event_kind, at_ms) "
                            "SELECT node_id, 'query', 3 FROM nodes WHERE display_name = 'f';"
                            "INSERT INTO activity_events(repo_id, event_kind, at_ms) VALUES (5, 'query', 4);")
                  .ok());
  // Projects the very same file again, so the path and the symbol return, but as new rows.
  ASSERT_TRUE(index.project({projection("src/a.ts", "typescript", {{"function", "f", 1, 2}})},
                            graph_fixture::eager_options(), "sha256:second")
                  .ok());
  // A row left behind could silently attach to a new file that received the same id, even though
  // it speaks of the old one.
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM file_residency"), 0);
  // The event at time 1 named the old file and is gone. The one at time 2 names just repository 5,
  // which a rebuild keeps.
  EXPECT_EQ(index.rows("SELECT at_ms FROM residency_events ORDER BY at_ms"), (Rows{"2"}));
  // The same split holds here: time 3 pointed at the old node for f, while time 4 points at the
  // repository.
  EXPECT_EQ(index.rows("SELECT at_ms FROM activity_events ORDER BY at_ms"), (Rows{"4"}));
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM repo_residency"), 1);
  EXPECT_EQ(index.count("SELECT COUNT(*) FROM nodes WHERE display_name = 'f'"), 1);
}

// A report covered by the scope is marked complete and keeps its epoch marker; one outside it is
// marked deferred and its marker is cleared. The overall status is complete for the scope all
// alone, and partial when some reports are left out.
TEST(DerivedReportMetadata, ByScope) {
  Index index;
  // Expected values follow the order of kDerivedKeys.
  struct Case {
    SqlDerivedReportScope scope;
    Rows expected;
  } cases[] = {
      {SqlDerivedReportScope::none, {"deferred", "p", "none", "deferred", "", "deferred", "", "deferred"}},
      {SqlDerivedReportScope::lightweight,
       {"partial", "p", "lightweight", "complete", "E", "complete", "E", "deferred"}},
      {SqlDerivedReportScope::fact_graph, {"partial", "p", "fact-graph", "deferred", "", "deferred", "", "complete"}},
      {SqlDerivedReportScope::all, {"complete", "p", "all", "complete", "E", "complete", "E", "complete"}},
  };
  for (const auto& c : cases) {
    // Both markers are set again before each case, because the scopes none and fact_graph clear
    // them.
    ASSERT_TRUE(index_build::set_artifact_metadata(index.db, "deadCodeCandidatesEpoch", "E").ok());
    ASSERT_TRUE(index_build::set_artifact_metadata(index.db, "reuseCandidatesEpoch", "E").ok());
    ASSERT_TRUE(index_build::set_derived_report_metadata(index.db, c.scope, "p").ok());
    EXPECT_EQ(derived(index), c.expected) << index_build::as_str(c.scope);
  }
}

TEST(DerivedReports, MissingMaterializersWarnAndStayDeferred) {
  Index index;
  // A marker from an earlier graph, there to show that it does not outlive a build that could not
  // renew it.
  ASSERT_TRUE(index_build::set_artifact_metadata(index.db, "deadCodeCandidatesEpoch", "old").ok());
  std::vector<std::string> warnings;
  index_build::DerivedReportOutcome outcome;
  // The empty braces supply no materializers. A report that is asked for but has none produces a
  // warning and not an error, and the warnings follow the order in which the reports would run.
  auto timings = index_build::materialize_projection_reports_for_epoch_with_scope(
      index.db, index.dir.path, 1, "sha256:epoch", 1000, SqlDerivedReportScope::all, {}, warnings, &outcome);
  ASSERT_TRUE(timings.ok());
  EXPECT_EQ(warnings, (Rows{"derived_report_not_built:fact_graph", "derived_report_not_built:dead_code_candidates",
                            "derived_report_not_built:reuse_candidates", "derived_report_not_built:ledger_recall_cache"}));
  // The outcome overrules the scope: all is still recorded as the scope asked for, but since
  // nothing was built the statuses say deferred and the old marker is emptied.
  // set_derived_report_metadata, which gets no outcome, would have marked them complete.
  ASSERT_TRUE(
      index_build::set_derived_report_metadata_with_outcome(index.db, SqlDerivedReportScope::all, "eager", outcome).ok());
  EXPECT_EQ(derived(index), (Rows{"deferred", "eager", "all", "deferred", "", "deferred", "", "deferred"}));

  // Scope none asks for nothing and warns about nothing.
  warnings.clear();
  // The outcome argument is optional and left out here.
  ASSERT_TRUE(index_build::materialize_projection_reports_for_epoch_with_scope(
                  index.db, index.dir.path, 1, "h", 1000, SqlDerivedReportScope::none, {}, warnings)
                  .ok());
  EXPECT_TRUE(warnings.empty());
}

// A report that fails undoes its own writes but not those of the reports before it. The callbacks
// log their calls, so both the order and the transaction state can be compared afterwards.
TEST(DerivedReports, EachMaterializerRunsInItsOwnTransaction) {
  Index index;
  std::vector<std::string> calls;
  index_build::DerivedReportMaterializers m;
  // Succeeds, so its marker must still be there after the next report has failed.
  m.dead_code_candidates_for_epoch = [&](sql_index::Connection& c, std::int64_t epoch, std::int64_t, std::vector<std::string>&) {
    calls.push_back("dead:" + std::to_string(epoch) + (c.is_autocommit() ? ":auto" : ":tx"));
    return index_build::set_artifact_metadata(c, "deadCodeCandidatesEpoch", "sha256:epoch");
  };
  // Writes a marker and then fails, to show that the write is undone. The return type is spelled
  // out because the last statement returns an Error, which has to become a Status.
  m.reuse_candidates_for_epoch = [&](sql_index::Connection& c, std::int64_t, std::int64_t, std::vector<std::string>&) -> support::Status {
    calls.push_back(std::string("reuse") + (c.is_autocommit() ? ":auto" : ":tx"));
    QUOR_TRY_STATUS(index_build::set_artifact_metadata(c, "reuseCandidatesEpoch", "half-written"));
    return support::Error::invalid_data("sqlite error: reuse failed");
  };
  m.fact_graph_for_epoch = [&](sql_index::Connection&, std::string_view, std::int64_t, std::vector<std::string>&) {
    calls.push_back("facts");
    return support::Status();
  };
  std::vector<std::string> warnings;
  // The 7 passed here is the epoch id that comes back in the entry dead:7:tx, and tx shows that a
  // transaction was already open when the callback ran.
  auto result = index_build::materialize_projection_reports_for_epoch_with_scope(
      index.db, index.dir.path, 7, "sha256:epoch", 1000, SqlDerivedReportScope::all, m, warnings);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "sqlite error: reuse failed");
  // The fact graph goes first (enum members read it); later steps do not run.
  EXPECT_EQ(calls, (Rows{"facts", "dead:7:tx", "reuse:tx"}));
  EXPECT_EQ(meta(index, "deadCodeCandidatesEpoch"), "sha256:epoch");
  EXPECT_EQ(meta(index, "reuseCandidatesEpoch"), "<absent>");  // rolled back
  // The failing report's transaction was closed too, so the connection can be used again.
  EXPECT_TRUE(index.db.is_autocommit());
}

TEST(BuildMetadata, KeysAndBuildMode) {
  Index index;
  index_build::SqlIndexOptions defaults;
  // Even with scope none on a new database the keys are written out, with 0 or an empty value for
  // what was not built. A reader can then tell not built from not recorded.
  ASSERT_TRUE(index_build::store_build_metadata(index.db, defaults, SqlDerivedReportScope::none, "sha256:e",
                                                index_build::kProfileColdFast)
                  .ok());
  EXPECT_EQ(index.rows("SELECT key || '=' || value FROM artifact_metadata WHERE key IN ('secondaryIndexesMaterialized',"
                       "'edgeRanksMaterialized','edgeRanksEpoch','symbolTermsMaterialized','symbolTermsEpoch',"
                       "'snapshotWritten','indexMode','buildMode','derivedReportsPolicy','derivedReportsScope') "
                       "ORDER BY key"),
            (Rows{"buildMode=cold_fast", "derivedReportsPolicy=lazy_or_explicit", "derivedReportsScope=none",
                  "edgeRanksEpoch=", "edgeRanksMaterialized=0", "indexMode=base-graph", "secondaryIndexesMaterialized=1",
                  "snapshotWritten=0", "symbolTermsEpoch=", "symbolTermsMaterialized=0"}));

  // The starting point for three checks: under the WAL profile these options are named
  // snapshot_full.
  index_build::SqlIndexOptions snapshot = graph_fixture::eager_options();
  snapshot.write_snapshot = true;
  snapshot.bulk_load_indexes_after_insert = false;
  EXPECT_EQ(index_build::build_mode_name(snapshot, index_build::kProfileWal), "snapshot_full");
  // The cold-fast profile alone decides the name, even though a snapshot is still asked for.
  EXPECT_EQ(index_build::build_mode_name(snapshot, index_build::kProfileColdFast), "cold_fast");
  snapshot.defer_symbol_terms = true;
  // Back on the WAL profile, putting off the symbol terms is enough to lose the name
  // snapshot_full.
  EXPECT_EQ(index_build::build_mode_name(snapshot, index_build::kProfileWal), "cold_fast");
}

// Files whose entries the recorder's thread reads after the caller has
// moved each projection on: short names sit inside their strings, so a view
// of a moved string would read freed or reused bytes. Script files with
// exported values and aliases, a repeated key and a file without a parse
// reach the context's other maps.
std::vector<index_build::FileProjection> recorder_files() {
  std::vector<index_build::FileProjection> files;
  for (int i = 0; i < 300; ++i) {
    // Seven name endings over 300 files, so B0 to B6 and f0 to f6 recur in more than forty files
    // each. The lists kept by name then hold many nodes, and files recorded out of order would
    // change them.
    const std::string n = std::to_string(i % 7);
    files.push_back(projection("p" + std::to_string(i) + ".py", "python",
                               {{"class", "B" + n, 1, 9, "class B" + n + "(A" + n + "):"},
                                {"function", "m", 2, 3, "def m(self):"},
                                {"function", "f" + n, 10, 11, "def f" + n + "():"}}));
  }
  // dup is declared twice, which gives two symbols with one name in one file.
  files.push_back(projection("web/a.js", "javascript",
                             {{"function", "run", 1, 3, "module.exports = function run() {"},
                              {"function", "dup", 4, 5, "function dup() {"},
                              {"function", "dup", 6, 7, "function dup() {"},
                              {"class", "Shape", 8, 9, "export default class Shape {"}}));
  // An alias: dup is exported under the name copy.
  files.back().exports.push_back({.name = "dup", .export_name = "copy", .source_line = 4});
  // An exported value that has a declaration but no symbol among the file's nodes.
  files.back().exports.push_back(
      {.name = "limit", .export_name = "limit", .source_line = 10, .value_binding = true, .declaration = "const limit = new Limit(3)"});
  // The last argument leaves this file without a parse, so it adds a path but no symbols.
  files.push_back(projection("docs/guide.md", "markdown", {}, {}, false));
  // Repeats the path of the first file at the end of the list, so entries keyed by path are
  // written a second time.
  files.push_back(projection("p0.py", "python", {{"function", "g", 1, 2, "def g():"}}));
  return files;
}

// Two runs over the same files, each in its own database and with equal options, root and time, so
// that node ids can be compared directly. The first lets project_file fill the context itself; the
// second collects an input for each file and leaves the context to the recorder.
TEST(ContextRecorder, RecordsInFileOrderWhatTheInlineFilesPassRecordsAndHandsEachFileBack) {
  const index_build::SqlIndexOptions options = graph_fixture::eager_options();
  Index inline_index;
  index_build::ProjectionRun inline_run;
  ASSERT_TRUE(index_build::begin_projection_run(inline_run, inline_index.db, options, "/repo", 1000).ok());
  for (const auto& file : recorder_files()) {
    ASSERT_TRUE(index_build::project_file(inline_run, file, inline_index.warnings, options, inline_index.guard).ok());
  }
  const index_build::ProjectionContext& expected = inline_run.context;

  Index index;
  index_build::ProjectionRun run;
  ASSERT_TRUE(index_build::begin_projection_run(run, index.db, options, "/repo", 1000).ok());
  // Each file comes back whole, with the nodes its entries viewed.
  using Handed = std::pair<std::string, std::size_t>;
  // Reduces a file to its path and node count. It is applied before the file is moved away and
  // again when it comes back, so a file that lost its nodes on the way would differ.
  auto handed = [](const index_build::FileProjection& f) {
    return Handed{f.path, f.parsed ? f.parsed->nodes.size() : 0};
  };
  std::vector<Handed> handed_back;
  std::vector<Handed> paths;
  {
    // The recorder works on run.context and calls back into handed_back, so both are declared
    // outside this block and outlive it.
    index_build::ContextRecorder recorder(run.context,
                                          [&](index_build::FileProjection&& done) { handed_back.push_back(handed(done)); });
    std::vector<index_build::FileProjection> files = recorder_files();
    for (auto& file : files) {
      paths.push_back(handed(file));
      // A new input for each file, since the previous one has been moved into the recorder.
      index_build::FileContextInput input;
      ASSERT_TRUE(index_build::project_file(run, file, index.warnings, options, index.guard, std::nullopt, nullptr,
                                            &input)
                      .ok());
      // File and input travel together, because the entries of the input view strings that belong
      // to the file.
      recorder.add(std::move(file), std::move(input));
      // Overwrites the slot that was moved from, so an entry still viewing it would not find its
      // text by luck.
      file = index_build::FileProjection();
    }
    // The context may be read only after this, when the recorder has worked through what was
    // added.
    recorder.finish();
  }
  const index_build::ProjectionContext& context = run.context;

  // All 303 files come back in the order they were added, including the one without a parse and
  // both versions of p0.py.
  EXPECT_EQ(handed_back, paths);
  EXPECT_EQ(context.node_id_by_node_key, expected.node_id_by_node_key);
  EXPECT_EQ(context.file_node_by_path, expected.file_node_by_path);
  EXPECT_EQ(context.module_node_by_path, expected.module_node_by_path);
  EXPECT_EQ(context.file_id_by_path, expected.file_id_by_path);
  EXPECT_EQ(context.stable_key_by_node_id, expected.stable_key_by_node_id);
  EXPECT_EQ(context.symbol_nodes_by_name, expected.symbol_nodes_by_name);
  EXPECT_EQ(context.symbol_nodes_by_path_and_name, expected.symbol_nodes_by_path_and_name);
  EXPECT_EQ(context.parsed_node_ids_by_path, expected.parsed_node_ids_by_path);
  EXPECT_EQ(context.script_export_aliases_by_path, expected.script_export_aliases_by_path);
  EXPECT_EQ(context.script_module_value_by_path, expected.script_module_value_by_path);
  EXPECT_EQ(context.script_constant_types_by_path, expected.script_constant_types_by_path);
  // Equal sizes, together with the lookup of every expected id below, rule out extra entries as
  // well as missing ones.
  ASSERT_EQ(context.file_of_node.size(), expected.file_of_node.size());
  for (const auto& [id, file] : expected.file_of_node) {
    // node_path returns a pointer, and the two contexts hold separate strings, so the text behind
    // it is compared.
    EXPECT_EQ(*index_build::node_path(context, id), *index_build::node_path(expected, id)) << id;
    EXPECT_EQ(index_build::node_file_id(context, id), index_build::node_file_id(expected, id)) << id;
  }
  EXPECT_EQ(context.name_by_node_id, expected.name_by_node_id);
  EXPECT_EQ(context.symbol_nodes_by_exact_name, expected.symbol_nodes_by_exact_name);
  EXPECT_EQ(context.type_nodes_by_exact_name, expected.type_nodes_by_exact_name);
  EXPECT_EQ(context.symbol_nodes_by_path_and_exact_name, expected.symbol_nodes_by_path_and_exact_name);
  EXPECT_EQ(context.bases_by_type_node, expected.bases_by_type_node);
  EXPECT_EQ(context.python_return_type_by_node_id, expected.python_return_type_by_node_id);
  EXPECT_EQ(context.scope_generation, expected.scope_generation);
  ASSERT_EQ(context.scope_by_node_id.size(), expected.scope_by_node_id.size());
  // Compared member by member, with the node id in the message to show which symbol differs.
  for (const auto& [id, scope] : expected.scope_by_node_id) {
    const index_build::SymbolScope& got = context.scope_by_node_id.at(id);
    EXPECT_EQ(got.member_of, scope.member_of) << id;
    EXPECT_EQ(got.inside_type, scope.inside_type) << id;
    EXPECT_EQ(got.is_type, scope.is_type) << id;
    EXPECT_EQ(got.is_method, scope.is_method) << id;
  }
  // Each file's method `m` is a member of that file's class, whose bases
  // are read from its first line.
  const std::int64_t cls = context.node_id_by_node_key.at(graph_fixture::node_key("p1.py", "class", "B1"));
  const std::int64_t method = context.node_id_by_node_key.at(graph_fixture::node_key("p1.py", "function", "m"));
  EXPECT_EQ(context.scope_by_node_id.at(method).member_of, cls);
  EXPECT_TRUE(context.scope_by_node_id.at(method).is_method);
  // For file 1 the remainder is 1 % 7 = 1, so its first line reads class B1(A1): and the base is
  // A1.
  EXPECT_EQ(context.bases_by_type_node.at(cls), (std::vector<std::string>{"A1"}));
  // The repeated file p0.py keeps the later file's nodes only in its lists.
  EXPECT_EQ(context.parsed_node_ids_by_path.at("p0.py").size(), 2u);
  EXPECT_EQ(context.script_export_aliases_by_path.count("web/a.js"), 1u);
}

}  // namespace
