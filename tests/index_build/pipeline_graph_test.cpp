// The whole build over a small repository: the stored graph, the modes, the
// bookkeeping, and what a failed build leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graph_fixture.h"
#include "index_build/artifact_metadata.h"
#include "index_build/pipeline.h"
#include "index_build/warmup.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using index_build::SqlDerivedReportScope;
using index_build::SqlIndexMode;
using index_build::SqlIndexOptions;
using Rows = std::vector<std::string>;

// Gives each test its own source tree and an artifact directory beside it, both inside one
// temporary directory, so what a build writes never lands in the tree it indexes. The initialisers
// of root and art read dir, so dir must stay declared first. Repeated build() calls on one Repo
// reuse the same art, which is how tests set up a rebuild over an existing database; a fresh Repo
// means a first build.
struct Repo {
  test_support::TempDir dir;
  fs::path root = dir / "repo";
  fs::path art = dir / "art";
  Repo() {
    auto w = [&](const char* rel, const char* text) { test_support::write_file(root / rel, text); };
    // The calls in main() each exercise a different resolution case: helper is local but also
    // exported by other.ts, parse comes through an import, remote exists only in a file that is
    // not imported, dup is defined twice here, and loop calls itself. The imports mix a .js
    // specifier for a .ts file, a package subpath, a scoped package, a default import and a bare
    // side-effect import.
    w("src/app/main.ts",
      "import { parse } from \"./util.js\";\n"
      "import map from \"lodash/fp\";\n"
      "import thing from \"@a/b/c\";\n"
      "import utilDefault from \"./util\";\n"
      "import \"./side\";\n"
      "export function main() {\n  helper();\n  parse();\n  remote();\n  dup();\n  loop();\n}\n"
      "function helper() {\n  return 1;\n}\n"
      "function dup() {\n  return 1;\n}\n"
      "function dup() {\n  return 2;\n}\n"
      "function loop() {\n  loop();\n}\n");
    w("src/app/util.ts", "export function parse() {\n  return 1;\n}\n");
    w("src/app/side.ts", "window.x = 1;\n");
    // Offers helper, remote and dup under the names main.ts calls. Because main.ts does not import
    // this file, a resolver that matched on name alone would produce edges into it.
    w("src/other.ts",
      "export function helper() {\n  return 2;\n}\nexport function remote() {\n  return 3;\n}\n"
      "export function dup() {\n  return 3;\n}\n");
    w("src/parser.ts", "export function parser() {\n  return 0;\n}\n");
    // The call stands at file level, outside any function, so the resulting edge has to start at
    // the file node.
    w("src/parser.test.ts", "import { parser } from \"./parser\";\nparser();\n");
    // Two files could answer to "mod lexer", src/lexer.rs and the root lexer.rs added below; both
    // are needed for the precedence check to mean anything.
    w("src/main.rs", "mod lexer;\nfn main() {}\n");
    w("src/lexer.rs", "pub fn lex() {}\n");
    w("lexer.rs", "pub fn lex_root() {}\n");
    // The leading dot makes this a relative import, so it must resolve to pkg/models.py next to it
    // and add no row to the package imports.
    w("pkg/views.py", "from .models import Model\n\ndef view():\n    return Model()\n");
    w("pkg/models.py", "class Model:\n    pass\n");
    w("README.md", "# fixture\n");
  }
  // Opens a new connection on each call and unwraps the result unchecked, so call it only once a
  // build has left a database in art. Tests that expect no database check for the file instead.
  sql_index::Connection db() {
    return sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_write).value();
  }
  // Hands back the Result unopened so that tests can look at failures too. With the default m no
  // report callback is set: a build whose scope asks for a report then warns
  // derived_report_not_built instead of running it.
  support::Result<sql_index::SqlSummary> build(const SqlIndexOptions& options = {},
                                               const index_build::DerivedReportMaterializers& m = {}) {
    return index_build::index_sql_with_options(root, art, 50000, options, m);
  }
};

using graph_fixture::rows;

// Turns a missing key into "<absent>", which keeps it distinct from a key stored with an empty
// value; the reuseCandidatesEpoch check relies on that difference. A failing query is not turned
// into text, as the outer value() expects success.
std::string meta(sql_index::Connection& db, const char* key) {
  auto v = index_build::artifact_metadata_value(db, key).value();
  return v ? *v : "<absent>";
}

// Compares whole rows, so an expected edge string has to spell out the confidence and the source
// as well as the two ends.
bool has(const Rows& rs, const std::string& r) { return std::find(rs.begin(), rs.end(), r) != rs.end(); }

// Yields rows of the form "kind|from path:name|to path:name|confidence|source". A file node's
// display name is its own path, which is why file ends read "src/app/util.ts:src/app/util.ts". The
// inner joins drop an edge if either end has no node or no file row.
const char* kEdges =
    "SELECT e.kind, fp.path || ':' || f.display_name, tp.path || ':' || t.display_name, e.confidence, e.source "
    "FROM edges e JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id "
    "JOIN files fp ON fp.file_id = f.file_id JOIN files tp ON tp.file_id = t.file_id ORDER BY 1, 2, 3";

TEST(PipelineGraph, DefaultBuildStoresTheResolvedGraph) {
  Repo repo;
  auto summary = repo.build();
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  auto db = repo.db();
  Rows edges = rows(db, kEdges);
  // The local definition wins over the helper exported by other.ts, and the intra-file source
  // carries the higher confidence of 0.95.
  EXPECT_TRUE(has(edges, "calls|src/app/main.ts:main|src/app/main.ts:helper|0.95|intra_file_resolver"));
  // main.ts never imports other.ts: a bare call does not cross into it.
  EXPECT_FALSE(has(edges, "calls|src/app/main.ts:main|src/other.ts:remote|0.75|deterministic_name_resolver"));
  // The specifier says "./util.js" while the file on disk is util.ts, so the import has to be
  // mapped to the TypeScript source. The edge joins the two file nodes, not the parse symbol.
  EXPECT_TRUE(has(edges, "imports|src/app/main.ts:src/app/main.ts|src/app/util.ts:src/app/util.ts|0.85|import_resolver"));
  EXPECT_TRUE(has(edges, "tests|src/parser.test.ts:src/parser.test.ts|src/parser.ts:parser|0.45|test_heuristic"));
  EXPECT_TRUE(has(edges, "imports|pkg/views.py:pkg/views.py|pkg/models.py:pkg/models.py|0.85|import_resolver"));
  // The searches work on the joined row text. ":dup|" matches dup at either end of a call, since a
  // name is followed by a separator in both columns; the loop pattern spans both columns and so
  // matches only a call from loop to itself.
  for (const auto& e : edges) {
    if (!e.starts_with("calls|")) continue;
    EXPECT_EQ(e.find(":dup|"), std::string::npos) << e;  // defined twice in main.ts: unresolved
    EXPECT_EQ(e.find("main.ts:loop|src/app/main.ts:loop"), std::string::npos) << e;  // recursion
  }
  // The Rust module rule: "mod lexer" in src/main.rs names src/lexer.rs before lexer.rs.
  EXPECT_TRUE(has(edges, "imports|src/main.rs:src/main.rs|src/lexer.rs:src/lexer.rs|0.85|import_resolver"));
  // One import_refs row per binding; a default import resolves to the file node.
  EXPECT_EQ(rows(db, "SELECT r.module_specifier, COALESCE(r.imported_name, '-'), COALESCE(n.kind, '-') "
                     "FROM import_refs r JOIN files f ON f.file_id = r.file_id LEFT JOIN nodes n ON n.node_id = "
                     "r.resolved_node_id WHERE f.path = 'src/app/main.ts' ORDER BY r.source_line"),
            (Rows{"./util.js|parse|symbol", "lodash/fp|default|-", "@a/b/c|default|-", "./util|default|file",
                  "./side|-|file"}));
  // Counts the violations: a structural edge must carry exactly confidence 1.0 and source
  // "parser", so a single one with other values makes this nonzero.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM edges WHERE kind IN ('contains', 'defines') AND (confidence <> 1.0 OR "
                     "source <> 'parser')"),
            (Rows{"0"}));
  // Subpaths are cut to the package: "@a/b/c" keeps scope and name as "@a/b", and "lodash/fp"
  // becomes "lodash". "lexer" comes from the Rust mod line, and relative specifiers give no row.
  EXPECT_EQ(rows(db, "SELECT DISTINCT package_name FROM package_import_refs ORDER BY 1"), (Rows{"@a/b", "lexer", "lodash"}));  // the rule ignores the language
  // Metadata values are stored as text, so flags compare with "0" and "1". A default build leaves
  // ranks, symbol terms and derived reports out, and the keys below record that.
  EXPECT_EQ(meta(db, "edgeRanksMaterialized"), "0");
  EXPECT_EQ(meta(db, "symbolTermsMaterialized"), "0");
  EXPECT_EQ(meta(db, "derivedReportsScope"), "none");
  EXPECT_EQ(meta(db, "derivedReportsPolicy"), "lazy_or_explicit");
  EXPECT_EQ(meta(db, "buildMode"), "cold_fast");
  EXPECT_EQ(meta(db, "indexMode"), "base-graph");
  EXPECT_EQ(meta(db, "secondaryIndexesMaterialized"), "1");
  // An underscore is a wildcard in LIKE, so it is escaped to match literally. The expected list is
  // exact: adding, renaming or dropping an index on edges has to be reflected here.
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'edges\\_%' ESCAPE '\\' "
                     "ORDER BY name"),
            (Rows{"edges_from_kind_to", "edges_source_file", "edges_stable_key", "edges_to_kind_from"}));
  // WAL mode is stored in the database file, so this new connection reports the mode the finished
  // build left behind.
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), (Rows{"wal"}));
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(summary->warnings.empty()) << summary->warnings.front();
}

TEST(PipelineGraph, RebuildOfAnUnchangedRepositoryIsIdentical) {
  Repo repo;
  ASSERT_TRUE(repo.build().ok());
  // The source_epochs query must stay first, because the comparison loop treats index 0 specially.
  // The other queries are ordered, since rows are compared by position and SQLite promises no
  // order without ORDER BY. files and edges name their columns, so a column added to either is not
  // compared until it is listed here.
  const char* dumps[] = {
      "SELECT * FROM source_epochs",
      "SELECT file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, source_epoch_id, "
      "file_role, member_role, review_family, surface_bucket, service_surface_hints_json, "
      "classification_policy_version, classification_reason_codes_json FROM files ORDER BY 1",
      "SELECT * FROM nodes ORDER BY 1",
      "SELECT * FROM symbols ORDER BY 1",
      "SELECT edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id FROM edges "
      "ORDER BY 1",
      "SELECT * FROM edge_properties ORDER BY 1, 2",
      "SELECT * FROM import_refs ORDER BY 1",
      "SELECT * FROM package_import_refs ORDER BY 1",
      "SELECT * FROM export_symbols ORDER BY 1",
  };
  std::vector<Rows> first;
  {
    // The inner scope ends this connection before the second build opens the same database.
    auto db = repo.db();
    for (const char* sql : dumps) first.push_back(rows(db, sql));
  }
  auto summary = repo.build();
  ASSERT_TRUE(summary.ok());
  auto db = repo.db();
  for (std::size_t i = 0; i < std::size(dumps); ++i) {
    Rows now = rows(db, dumps[i]);
    // Compares only the text before the first "|/", that is the columns ahead of the one holding
    // an absolute path. The time stamp comes after that point and may differ between the builds;
    // the values before it may not.
    if (i == 0) {  // indexed_at_ms is the build's time stamp
      ASSERT_EQ(now.size(), 1u);
      EXPECT_EQ(now[0].substr(0, now[0].find("|/")), first[0][0].substr(0, first[0][0].find("|/")));
      continue;
    }
    EXPECT_EQ(now, first[i]) << dumps[i];
  }
}

// Runs two stop modes one after the other on the same Repo, so the second build also has to
// replace what the first one left: its empty edges table and its indexMode.
TEST(PipelineGraph, StopModesKeepTheirTables) {
  Repo repo;
  SqlIndexOptions options;
  options.mode = SqlIndexMode::files_nodes_only;
  auto summary = repo.build(options);
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  // The exact list fixes the order as well: first what the mode skips, then the point where it
  // stopped.
  EXPECT_EQ(summary->warnings, (Rows{"diagnostic_mode_files_nodes_only_skipped_edges_derived_reports_ranks",
                                     "mode_files_nodes_only_stopped_before_indexes_snapshot"}));
  {
    auto db = repo.db();
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM edges"), (Rows{"0"}));
    // The stop comes before the secondary indexes are created, so even the index on file paths
    // must be missing.
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'files_path'"), (Rows{"0"}));
    EXPECT_EQ(meta(db, "indexMode"), "files-nodes-only");
  }
  options.mode = SqlIndexMode::edges_no_derived;
  summary = repo.build(options);
  ASSERT_TRUE(summary.ok());
  // Only the last warning is checked, as the stop message is the one that closes the list.
  EXPECT_EQ(summary->warnings.back(), "mode_edges_no_derived_stopped_before_indexes_snapshot");
  auto db = repo.db();
  // Edges are there now, while the ranks derived from them are still empty. Together the two
  // counts place the stop between edge insertion and the derived tables.
  EXPECT_NE(rows(db, "SELECT COUNT(*) FROM edges"), (Rows{"0"}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM edge_ranks"), (Rows{"0"}));
  EXPECT_EQ(meta(db, "edgeRanksMaterialized"), "0");
  EXPECT_EQ(meta(db, "indexMode"), "edges-no-derived");
}

// Runs the same options twice: first with no earlier build, where there is no epoch to report on,
// then after a base build has stored one.
TEST(PipelineGraph, ReportsOnlyNeedsAStoredEpoch) {
  Repo repo;
  SqlIndexOptions options;
  options.mode = SqlIndexMode::reports_only;
  auto failed = repo.build(options);
  ASSERT_FALSE(failed.ok());
  // The message is that of a query expecting one row, here for an epoch that was never stored. The
  // failed run must not leave a summary.json either.
  EXPECT_EQ(failed.error().message, "sqlite error: Query returned no rows");
  EXPECT_FALSE(fs::exists(repo.art / "summary.json"));

  auto base = repo.build();
  ASSERT_TRUE(base.ok());
  int calls = 0;
  index_build::DerivedReportMaterializers m;
  // The callback writes the epoch key itself, and the check on deadCodeCandidatesEpoch further
  // down reads it back. It captures base and calls by reference, so both must outlive the build
  // that invokes it.
  m.dead_code_candidates_for_epoch = [&](sql_index::Connection& c, std::int64_t, std::int64_t, std::vector<std::string>&) {
    ++calls;
    return index_build::set_artifact_metadata(c, "deadCodeCandidatesEpoch", base->source_epoch_hash);
  };
  auto reports = repo.build(options, m);
  ASSERT_TRUE(reports.ok()) << reports.error().message;
  EXPECT_EQ(calls, 1);
  // Reporting keeps the epoch of the base build; a different hash would mean the stored graph was
  // no longer the one being reported on.
  EXPECT_EQ(reports->source_epoch_hash, base->source_epoch_hash);
  // Each of the three reports without a callback gives one warning, and the dead code report,
  // which has one, gives none. One report done out of four is also why the status below is
  // "partial".
  EXPECT_EQ(reports->warnings, (Rows{"derived_report_not_built:fact_graph", "derived_report_not_built:reuse_candidates",
                                     "derived_report_not_built:ledger_recall_cache"}));
  auto db = repo.db();
  EXPECT_EQ(meta(db, "indexMode"), "reports-only");
  EXPECT_EQ(meta(db, "derivedReportsPolicy"), "explicit");
  EXPECT_EQ(meta(db, "derivedReportsStatus"), "partial");
  EXPECT_EQ(meta(db, "deadCodeReportStatus"), "complete");
  EXPECT_EQ(meta(db, "deadCodeCandidatesEpoch"), base->source_epoch_hash);
  EXPECT_EQ(meta(db, "reuseReportStatus"), "deferred");
  // An empty value, not "<absent>": the key exists for a deferred report but names no epoch.
  EXPECT_EQ(meta(db, "reuseCandidatesEpoch"), "");
}

// The scope a build resolves from its mode, the reports it runs for it and
// the bookkeeping it leaves.
TEST(PipelineGraph, DerivedReportsByModeAndScope) {
  // One row of the table: the mode and requested scope going in, then the number of callbacks run
  // and the three metadata values expected out.
  struct Case {
    SqlIndexMode mode;
    SqlDerivedReportScope scope;
    int calls;  // dead code + reuse + fact graph + ledger
    const char* stored_scope;
    const char* policy;
    const char* status;
  };
  // An explicit scope overrides the mode in both directions: full with none runs nothing, and
  // base_graph with all runs all four. mode_default leaves it to the mode, giving none for
  // base_graph and all for full. The status follows the number of reports run: 0 is "deferred", 4
  // is "complete", and 1 or 3 is "partial".
  const Case cases[] = {
      {SqlIndexMode::full, SqlDerivedReportScope::none, 0, "none", "lazy_or_explicit", "deferred"},
      {SqlIndexMode::base_graph, SqlDerivedReportScope::mode_default, 0, "none", "lazy_or_explicit", "deferred"},
      {SqlIndexMode::base_graph, SqlDerivedReportScope::all, 4, "all", "eager", "complete"},
      {SqlIndexMode::full, SqlDerivedReportScope::mode_default, 4, "all", "eager", "complete"},
      {SqlIndexMode::full, SqlDerivedReportScope::lightweight, 3, "lightweight", "eager", "partial"},
      {SqlIndexMode::full, SqlDerivedReportScope::fact_graph, 1, "fact-graph", "eager", "partial"},
  };
  for (const Case& c : cases) {
    Repo repo;
    int calls = 0;
    index_build::DerivedReportMaterializers m;
    m.dead_code_candidates_for_epoch = [&](sql_index::Connection&, std::int64_t, std::int64_t, std::vector<std::string>&) {
      ++calls;
      return support::Status();
    };
    // Both reports take the same signature, so they can share one callback; it adds to the same
    // counter, and the test checks the total rather than which report ran.
    m.reuse_candidates_for_epoch = m.dead_code_candidates_for_epoch;
    m.fact_graph_for_epoch = [&](sql_index::Connection&, std::string_view, std::int64_t, std::vector<std::string>&) {
      ++calls;
      return support::Status();
    };
    m.ledger_recall_cache = [&](sql_index::Connection&, const fs::path&, std::string_view, std::vector<std::string>&) {
      ++calls;
      return support::Status();
    };
    SqlIndexOptions options;
    options.mode = c.mode;
    options.derived_report_scope = c.scope;
    auto summary = repo.build(options, m);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(calls, c.calls) << c.stored_scope;
    // All four callbacks are set, so a derived_report_not_built warning cannot arise for any scope
    // in the table.
    EXPECT_TRUE(summary->warnings.empty()) << testing::PrintToString(summary->warnings);
    auto db = repo.db();
    EXPECT_EQ(meta(db, "derivedReportsScope"), c.stored_scope);
    EXPECT_EQ(meta(db, "derivedReportsPolicy"), c.policy) << c.stored_scope;
    EXPECT_EQ(meta(db, "derivedReportsStatus"), c.status) << c.stored_scope;
    EXPECT_EQ(meta(db, "indexMode"), c.mode == SqlIndexMode::full ? "full" : "base-graph");
    const auto& t = summary->timings_ms;
    // The edge stage is timed as the sum of its insert and report parts, and
    // projectEdgesAndDerivedMs must carry the same figure. at() throws on a missing key, so the
    // keys themselves are checked too.
    EXPECT_EQ(t.at("projectEdgesMs"), t.at("projectEdgeInsertMs") + t.at("projectDerivedReportsMs"));
    EXPECT_EQ(t.at("projectEdgesAndDerivedMs"), t.at("projectEdgesMs"));
  }
}

// Soft pressure at every checkpoint (soft threshold 1% of a 1000 MB budget,
// hard and fatal at the whole budget): the stage checkpoints only warn, the
// indexes switch to the low-memory profile, the report scope steps down once.
TEST(PipelineGraph, SoftPressureReactionsByCheckpoint) {
  struct Case {
    SqlIndexMode mode;
    bool evict;
    Rows expected;  // in order, among the warnings
  };
  // evict decides which family of messages appears, downgrade or eviction. The reports_only case
  // has no before_indexes entry because that mode goes from the start checkpoint to the reports.
  // The ending "all:fact-graph" gives the scope before and after the step down. The target of
  // 665600 KB is 0.65 of the 1024000 KB budget set in the loop.
  const Case cases[] = {
      {SqlIndexMode::full, false,
       {"memory_pressure_downgrade:rss_soft_threshold_at_start",
        "memory_pressure_low_memory_pragmas_before_indexes:rss_soft_threshold_at_before_indexes",
        "memory_pressure_downgraded_reports_scope:rss_soft_threshold_at_before_reports:all:fact-graph"}},
      {SqlIndexMode::full, true,
       {"memory_pressure_eviction:rss_soft_threshold_at_start:target_kb:665600",
        "memory_pressure_eviction_before_indexes:rss_soft_threshold_at_before_indexes:target_kb:665600",
        "memory_pressure_eviction_before_eager_reports:rss_soft_threshold_at_before_reports:target_kb:665600:all:"
        "fact-graph"}},
      {SqlIndexMode::reports_only, true,
       {"memory_pressure_eviction:rss_soft_threshold_at_start:target_kb:665600",
        "memory_pressure_eviction_before_reports:rss_soft_threshold_at_before_reports:target_kb:665600:all:"
        "fact-graph"}},
  };
  index_build::DerivedReportMaterializers m;
  // Only the fact graph needs a callback, since that is the one report left after the scope steps
  // down; it must succeed for factGraphStatus to read "complete".
  m.fact_graph_for_epoch = [](sql_index::Connection&, std::string_view, std::int64_t, std::vector<std::string>&) { return support::Status(); };
  // 32 MB of touched memory keeps the process above the 10 MB soft threshold
  // from the start checkpoint on, whatever the test binary's own size.
  std::vector<char> ballast(32u << 20, 1);
  for (const Case& c : cases) {
    Repo repo;
    // reports_only fails without a stored epoch, so this case first gets a plain build with no
    // memory limits of its own.
    if (c.mode == SqlIndexMode::reports_only) ASSERT_TRUE(repo.build().ok());
    SqlIndexOptions options;
    options.mode = c.mode;
    // With soft_pct 1 the soft threshold is 1024000 / 100 = 10240 KB, and the ballast alone is
    // 32768 KB, so soft pressure holds throughout. Hard and fatal sit at the full 1024000 KB, and
    // the process has to stay below that for only the soft reactions to show.
    options.memory.budget_kb = 1024000;
    options.memory.min_headroom_kb = 0;
    options.memory.soft_pct = 1;
    options.memory.hard_pct = 100;
    options.memory.fatal_pct = 100;
    options.memory.evict_on_soft = c.evict;
    auto summary = repo.build(options, m);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    Rows seen;
    for (const std::string& w : summary->warnings) {
      // Keeps only the expected messages and folds direct repeats, since several checkpoints may
      // give the same warning: A A B becomes A B. A message that returns after another one, as in
      // A B A, is kept and fails the comparison.
      if (std::find(c.expected.begin(), c.expected.end(), w) != c.expected.end() &&
          (seen.empty() || seen.back() != w)) {
        seen.push_back(w);
      }
    }
    EXPECT_EQ(seen, c.expected) << testing::PrintToString(summary->warnings);
    ASSERT_TRUE(summary->memory_pressure.has_value());
    EXPECT_TRUE(summary->memory_pressure->downgraded);
    EXPECT_TRUE(summary->memory_pressure->low_memory_pragmas_active);
    // The reason stays that of the first checkpoint that saw pressure, although later checkpoints
    // reacted as well.
    EXPECT_EQ(summary->memory_pressure->downgrade_reason, "rss_soft_threshold_at_start");
    auto db = repo.db();
    EXPECT_EQ(meta(db, "derivedReportsScope"), "fact-graph");
    EXPECT_EQ(meta(db, "derivedReportsStatus"), "partial");
    EXPECT_EQ(meta(db, "factGraphStatus"), "complete");
    EXPECT_EQ(meta(db, "derivedReportsPolicy"), c.mode == SqlIndexMode::reports_only ? "explicit" : "eager");
  }
  // Reading the buffer after the loop keeps it in use until the last build is done.
  EXPECT_EQ(ballast.back(), 1);
}

TEST(PipelineGraph, FullModeWithMissingReportsAndASnapshot) {
  Repo repo;
  ASSERT_TRUE(repo.build().ok());  // the database exists: the WAL profile
  SqlIndexOptions options;
  options.mode = SqlIndexMode::full;
  options.write_snapshot = true;
  // The next two options undo the deferral seen in the default build, so the ranks and symbol
  // terms have to be filled during this run.
  options.defer_edge_ranks = false;
  options.defer_symbol_terms = false;
  options.bulk_load_indexes_after_insert = false;
  auto summary = repo.build(options);
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  // Full mode resolves to all four reports, and no callbacks are passed. That is not an error:
  // each one is reported as not built, in this order, and the build still succeeds.
  EXPECT_EQ(summary->warnings,
            (Rows{"derived_report_not_built:fact_graph", "derived_report_not_built:dead_code_candidates",
                  "derived_report_not_built:reuse_candidates", "derived_report_not_built:ledger_recall_cache"}));
  EXPECT_TRUE(fs::exists(repo.art / "snapshot.json"));
  auto db = repo.db();
  EXPECT_EQ(meta(db, "buildMode"), "snapshot_full");
  EXPECT_EQ(meta(db, "derivedReportsScope"), "all");
  // The scope records what was asked for and the status what was done: with "all" requested and
  // nothing run, the status is "deferred", not "partial".
  EXPECT_EQ(meta(db, "derivedReportsStatus"), "deferred");
  EXPECT_EQ(meta(db, "factGraphStatus"), "deferred");
  EXPECT_EQ(meta(db, "snapshotWritten"), "1");
  EXPECT_EQ(meta(db, "edgeRanksMaterialized"), "1");
  EXPECT_EQ(meta(db, "edgeRanksEpoch"), summary->source_epoch_hash);
  // The comparison of the two counts is itself the selected value, so "1" means there are as many
  // rank rows as edges.
  EXPECT_EQ(rows(db, "SELECT (SELECT COUNT(*) FROM edges) = (SELECT COUNT(*) FROM edge_ranks)"), (Rows{"1"}));
  EXPECT_NE(rows(db, "SELECT COUNT(*) FROM symbol_terms"), (Rows{"0"}));
}

TEST(PipelineGraph, AFailedReportAfterTheCommitMarksTheSummaryStale) {
  Repo repo;
  ASSERT_TRUE(repo.build().ok());
  // The new file tells the two graphs apart: only the second build can have stored a row for it.
  test_support::write_file(repo.root / "src/new.ts", "export function fresh() {}\n");
  index_build::DerivedReportMaterializers m;
  m.dead_code_candidates_for_epoch = [](sql_index::Connection&, std::int64_t, std::int64_t, std::vector<std::string>&) -> support::Status {
    return support::Error::invalid_data("sqlite error: dead code failed");
  };
  SqlIndexOptions options;
  options.mode = SqlIndexMode::full;
  auto failed = repo.build(options, m);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "sqlite error: dead code failed");
  // Read from disk, because the failed build returned no summary. A summary must still be there,
  // marked stale, so that readers do not take it for a description of the current database.
  auto summary = sql_index::artifacts::read_summary(repo.art).value();
  EXPECT_EQ(summary.index_freshness, "stale");
  auto db = repo.db();
  // The new graph was committed before the report ran, so the report's failure does not roll it
  // back.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM files WHERE path = 'src/new.ts'"), (Rows{"1"}));
}

// The counterpart of the previous test: here no earlier database exists, so a failing report takes
// the whole build with it and nothing half-finished stays in art.
TEST(PipelineGraph, AFailedFirstColdFastBuildLeavesNoDatabase) {
  Repo repo;
  index_build::DerivedReportMaterializers m;
  m.fact_graph_for_epoch = [](sql_index::Connection&, std::string_view, std::int64_t, std::vector<std::string>&) -> support::Status {
    return support::Error::invalid_data("sqlite error: facts failed");
  };
  SqlIndexOptions options;
  // The default mode runs no reports by itself, so without this scope the failing callback would
  // never be called and the build would succeed.
  options.derived_report_scope = SqlDerivedReportScope::fact_graph;
  auto failed = repo.build(options, m);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(fs::exists(repo.art / "code-index.sqlite"));
  EXPECT_FALSE(fs::exists(repo.art / "summary.json"));
  // The next run starts over and succeeds.
  ASSERT_TRUE(repo.build().ok());
}

}  // namespace

namespace {

TEST(PipelineGraph, AReaderDuringARebuildSeesAWholeGraph) {
  Repo repo;
  ASSERT_TRUE(repo.build().ok());
  // A reader holds a read transaction on the previous graph while the
  // rebuild (WAL profile) runs; both end with a valid index.
  auto reader = sql_index::Connection::open(repo.art / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  // A plain BEGIN in SQLite is deferred: the snapshot is taken by the first read, so the count on
  // the next line is what pins the old graph. Without that read the transaction would see whatever
  // was committed later.
  ASSERT_TRUE(reader.exec("BEGIN").ok());
  const std::int64_t before = reader.query_int64("SELECT COUNT(*) FROM files").value();
  test_support::write_file(repo.root / "src/extra.ts", "export function extra() {}\n");
  auto summary = repo.build();
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  // Same open transaction, so the count must still be the old one although the rebuild has
  // finished.
  EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM files").value(), before);
  ASSERT_TRUE(reader.exec("COMMIT").ok());
  // After the COMMIT the query runs on a new snapshot and sees the rebuilt graph, which has
  // exactly one more file, src/extra.ts.
  EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM files").value(), before + 1);
  EXPECT_EQ(reader.query_optional_text("PRAGMA integrity_check").value(), std::optional<std::string>("ok"));
}

}  // namespace

// A mocha layout: test/ at the root, a test file that requires a library
// file and calls into it inside `it(...)` callbacks. The test file tests
// what its calls reach outside test files; a helper under test/ is no
// target, and a library file never tests anything.
TEST(PipelineGraph, ATestFileTestsWhatItsCallsReach) {
  // Builds its own tree instead of using Repo, because the exact list of tests edges at the end
  // would also pick up the edge of Repo's parser test.
  test_support::TempDir dir;
  fs::path root = dir / "repo";
  auto w = [&](const char* rel, const char* text) { test_support::write_file(root / rel, text); };
  // etag is exported next to setCharset but called by nobody, so requiring the file must not be
  // enough to make it a target.
  w("lib/utils.js",
    "exports.setCharset = function setCharset(type, charset) {\n  return type + charset;\n};\n"
    "exports.etag = function etag(body) {\n  return body;\n};\n");
  // Calls setCharset in the same way the test does, yet must produce no tests edge, since the
  // caller is a library file.
  w("lib/express.js",
    "var utils = require('./utils');\nfunction createApplication() {\n  return utils.setCharset('a', 'b');\n}\n"
    "module.exports = createApplication;\n");
  w("test/support/helpers.js", "exports.shouldHaveBody = function shouldHaveBody(body) {\n  return body;\n};\n");
  // The calls sit in anonymous callbacks inside describe and it, so the edge is expected to start
  // at the file node of test/utils.js rather than at a function.
  w("test/utils.js",
    "var assert = require('assert');\nvar utils = require('../lib/utils');\n"
    "var helpers = require('./support/helpers');\n"
    "describe('utils.setCharset()', function () {\n"
    "  it('should set charset', function () {\n"
    "    assert.strictEqual(utils.setCharset('text/html', 'utf-8'), 'x');\n"
    "    helpers.shouldHaveBody('x');\n"
    "  });\n"
    "});\n");
  auto summary = index_build::index_sql_with_options(root, dir / "art", 50000, SqlIndexOptions{}, {});
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  auto db = sql_index::Connection::open(dir / "art" / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  Rows tests;
  for (const std::string& e : rows(db, kEdges)) {
    if (e.starts_with("tests|")) tests.push_back(e);
  }
  // The full list is compared, so an extra edge to etag or shouldHaveBody, or one from
  // lib/express.js, fails the test as surely as a missing one.
  EXPECT_EQ(tests, (Rows{"tests|test/utils.js:test/utils.js|lib/utils.js:setCharset|0.45|test_heuristic"}));
}

// Test files by path role in the layouts of the common runners (node:test
// and tape under test/, vitest beside the source, jest under __tests__)
// test what their calls reach in the production file they require or
// import, and nothing in another test file.
TEST(PipelineGraph, TestFilesOfEachRunnerLayoutTestWhatTheyCall) {
  struct Case {
    const char* name;
    const char* path;
    const char* text;
    Rows tested;  // "test file|target file:name"
  };
  // Each case adds a single test file to the shared tree written in the loop. The expected rows
  // must be in SQLite's byte order, as the query sorts them: "Box" comes before "open", and
  // "format" before "formatTime".
  const Case cases[] = {
      {"node:test", "test/util.test.js",
       "const test = require('node:test');\nconst util = require('../lib/util');\n"
       "test('charset', (t) => {\n  t.assert.equal(util.setCharset('a', 'b'), 'ab');\n});\n",
       {"test/util.test.js|lib/util.js:setCharset"}},
      {"tape", "test/to-array.js",
       "var test = require('tape');\nvar toArray = require('../lib/util').toArray;\n"
       "test('toArray', function (t) {\n  t.deepEqual(toArray('x'), ['x']);\n  t.end();\n});\n",
       {"test/to-array.js|lib/util.js:toArray"}},
      {"vitest beside the source", "src/sum.test.ts",
       "import { describe, it, expect } from 'vitest';\nimport { sum } from './sum';\n"
       "describe('sum', () => {\n  it('adds', () => {\n    expect(sum(1, 2)).toBe(3);\n  });\n});\n",
       {"src/sum.test.ts|src/sum.ts:sum"}},
      {"jest under __tests__", "__tests__/box.spec.ts",
       "import * as m from '../src/sum';\ntest('opens', () => {\n  const b = new m.Box();\n"
       "  expect(b.open()).toBe(1);\n});\n",
       {"__tests__/box.spec.ts|src/sum.ts:Box", "__tests__/box.spec.ts|src/sum.ts:open"}},
      // Its path terms name `format` in the file beside it, not the
      // benchmark's `time` and `format`.
      {"node:test beside the source, named by two words", "lib/format-time.test.js",
       "const test = require('node:test');\nconst formatTime = require('./format-time');\n"
       "test('formats', (t) => {\n  t.assert.equal(formatTime(1), '1');\n});\n",
       {"lib/format-time.test.js|lib/format-time.js:format", "lib/format-time.test.js|lib/format-time.js:formatTime"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    auto w = [&](const char* rel, const char* text) { test_support::write_file(dir / "repo" / rel, text); };
    // Covers two ways of exporting: a named function assigned straight to exports, and a plain
    // function attached to exports afterwards.
    w("lib/util.js",
      "exports.toArray = function toArray(s) {\n  return [s];\n};\n"
      "function setCharset(t, c) {\n  return t + c;\n}\nexports.setCharset = setCharset;\n");
    w("src/sum.ts",
      "export function sum(a: number, b: number): number {\n  return a + b;\n}\n"
      "export class Box {\n  open(): number {\n    return 1;\n  }\n}\n");
    // Exports a second sum from under test/. The cases calling sum must reach the one in
    // src/sum.ts and never this one.
    w("test/helpers.js", "exports.sum = function sum(a, b) {\n  return a + b;\n};\n");
    w("lib/format-time.js",
      "function format(t) {\n  return String(t);\n}\nmodule.exports = function formatTime(t) {\n"
      "  return format(t);\n};\n");
    // Its format and time match words of the format-time test's path, but that test does not
    // require this file, so it must not become a target.
    w("benchmark.js", "function time(f) {\n  return f();\n}\nfunction format(x) {\n  return x;\n}\n");
    w(c.path, c.text);
    auto summary = index_build::index_sql_with_options(dir / "repo", dir / "art", 50000, SqlIndexOptions{}, {});
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    auto db = sql_index::Connection::open(dir / "art" / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    // Selects all tests edges of the repository, not just those of the case's own file, so a stray
    // edge from any other file also shows up. Confidence and source are left out to keep the
    // expected rows short.
    Rows tests = rows(db,
                      "SELECT f.path || '|' || tf.path || ':' || t.display_name FROM edges e JOIN nodes n ON "
                      "n.node_id = e.from_node_id JOIN files f ON f.file_id = n.file_id JOIN nodes t ON t.node_id = "
                      "e.to_node_id JOIN files tf ON tf.file_id = t.file_id WHERE e.kind = 'tests' ORDER BY 1");
    EXPECT_EQ(tests, c.tested);
  }
}

// A test that requires its package's directory (`require('../')`) loads
// what Node loads: the package.json `main`, else the directory's index. A
// name the main file re-exports from a module it requires (`parse:
// parse` of `var parse = require('./parse')`) reaches that module's own
// function, and the test tests it. Nothing outside the repository is named.
TEST(PipelineGraph, ATestRequiringItsPackageDirectoryTestsWhatTheMainReExports) {
  // The exported function has no name, so its node goes by "exports" in the expected rows; a named
  // one, as in the async case, appears under its own name. helper is called only inside this file
  // and must not be listed as tested.
  const char* kParse =
      "var helper = function (x) { return x; };\n"
      "module.exports = function (str) {\n  return helper(str);\n};\n";
  // Requires "./parse" relative to itself, so the same text works in lib/, at the root and in
  // packages/q/src, as long as parse.js is written next to it.
  const char* kIndex = "var parse = require('./parse');\nmodule.exports = {\n  parse: parse\n};\n";
  const char* kTest = "var qs = require('../');\nit('parses', function () {\n  qs.parse('a=b');\n});\n";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    Rows imports;  // "importer|target" rows of the test file
    Rows tests;
  };
  const Case cases[] = {
      {"main names the entry file",
       {{"package.json", R"({"name":"q","main":"lib/index.js"})"}, {"lib/index.js", kIndex},
        {"lib/parse.js", kParse}, {"test/parse.js", kTest}},
       {"test/parse.js|lib/index.js"},
       {"test/parse.js|lib/parse.js:exports"}},
      {"main names a folder and no extension",
       {{"package.json", R"({"name":"q","main":"./lib"})"}, {"lib/index.js", kIndex}, {"lib/parse.js", kParse},
        {"test/parse.js", "var qs = require('..');\nit('parses', function () {\n  qs.parse('a=b');\n});\n"}},
       {"test/parse.js|lib/index.js"},
       {"test/parse.js|lib/parse.js:exports"}},
      {"no main: the root index",
       {{"package.json", R"({"name":"q"})"}, {"index.js", kIndex}, {"parse.js", kParse}, {"test/parse.js", kTest}},
       {"test/parse.js|index.js"},
       {"test/parse.js|parse.js:exports"}},
      {"a package in a folder of its own, and a bare call of the module",
       {{"packages/q/package.json", R"({"main":"src/main.js"})"}, {"packages/q/src/main.js", kIndex},
        {"packages/q/src/parse.js", kParse}, {"packages/q/index.js", "exports.other = 1;\n"},
        {"test/q.js",
         "var q = require('../packages/q');\nvar parse = require('../packages/q/src/parse');\n"
         "it('parses', function () {\n  q.parse('a');\n  parse('b');\n});\n"}},
       {"test/q.js|packages/q/src/main.js", "test/q.js|packages/q/src/parse.js"},
       {"test/q.js|packages/q/src/parse.js:exports"}},
      {"the main exports a module it requires as itself",
       {{"package.json", R"({"name":"r","main":"index.js"})"},
        {"index.js", "var async = require('./lib/async');\nasync.sync = 1;\nmodule.exports = async;\n"},
        {"lib/async.js", "module.exports = function resolve(x) {\n  return x;\n};\n"},
        {"test/resolver/main.js", "var resolve = require('../../');\nit('runs', function () {\n  resolve('a');\n});\n"}},
       {"test/resolver/main.js|index.js"},
       {"test/resolver/main.js|lib/async.js:resolve"}},
      {"the main holds a module on a file-level name for its exports",
       {{"package.json", R"({"name":"h","main":"lib/hash.js"})"},
        {"lib/hash.js", "var hash = exports;\nhash.hmac = require('./hash/hmac');\n"},
        {"lib/hash/hmac.js", "function Hmac(key) {\n  this.key = key;\n}\nmodule.exports = Hmac;\n"},
        {"test/hmac-test.js",
         "var hash = require('../');\ndescribe('Hmac', function () {\n  it('signs', function () {\n"
         "    hash.hmac('k');\n  });\n});\n"}},
       {"test/hmac-test.js|lib/hash.js"},
       {"test/hmac-test.js|lib/hash/hmac.js:Hmac"}},
      {"a file beside the folder comes first",
       {{"lib/package.json", R"({"main":"main.js"})"}, {"lib/main.js", kIndex}, {"lib/parse.js", kParse},
        {"lib.js", "module.exports = function lib() {};\n"},
        {"test/lib.js", "var lib = require('../lib');\nit('runs', function () {\n  lib();\n});\n"}},
       {"test/lib.js|lib.js"},
       {"test/lib.js|lib.js:lib"}},
      {"a directory above the repository names nothing",
       {{"package.json", R"({"name":"q","main":"index.js"})"}, {"index.js", kIndex}, {"parse.js", kParse},
        {"test/parse.js", "var qs = require('../../');\nit('parses', function () {\n  qs.parse('a=b');\n});\n"}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    for (const auto& [rel, text] : c.files) test_support::write_file(dir / "repo" / rel, text);
    auto summary = index_build::index_sql_with_options(dir / "repo", dir / "art", 50000, SqlIndexOptions{}, {});
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    auto db = sql_index::Connection::open(dir / "art" / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    // The inner join on resolved_file_id leaves out imports that resolved to nothing, and the path
    // filter leaves out the library's own requires. An empty result therefore means that no import
    // of the test file was resolved.
    Rows imports = rows(db,
                        "SELECT f.path || '|' || t.path FROM import_refs i JOIN files f ON f.file_id = i.file_id "
                        "JOIN files t ON t.file_id = i.resolved_file_id WHERE f.path LIKE 'test/%' ORDER BY 1");
    EXPECT_EQ(imports, c.imports);
    Rows tests;
    for (const std::string& e : rows(db, kEdges)) {
      if (!e.starts_with("tests|")) continue;
      // "tests|from path:from name|to path:to name|..." as "from path|to path:to name".
      const std::size_t a = e.find('|') + 1;
      // Example: in "tests|test/parse.js:test/parse.js|lib/parse.js:exports|0.45|test_heuristic" a
      // is 6, b is 33 and c2 is 54. The from path runs up to the first colon after a, and the
      // target is the 20 characters from 34, which gives "test/parse.js|lib/parse.js:exports".
      const std::size_t b = e.find('|', a);
      const std::size_t c2 = e.find('|', b + 1);
      tests.push_back(e.substr(a, e.find(':', a) - a) + "|" + e.substr(b + 1, c2 - b - 1));
    }
    EXPECT_EQ(tests, c.tests);
  }
}
