// The context lens on indexes built by the index build: rows and their
// order, readiness and coverage, the summary-less report, the kill switch
// and hostile input, and that nothing is ever written.
#include "change_planning/context_lens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "fact_graph/fact_graph.h"
#include "index_build/pipeline.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace cp = change_planning;
namespace lens = change_planning::context_lens;
namespace fs = std::filesystem;
namespace json = support::json;
using Strings = std::vector<std::string>;

namespace {

// Whole-string match: a prefix or a substring of a warning does not count, so callers spell out
// the full code.
bool has(const Strings& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Keeps the report's order, so comparing two of these lists checks which rows came out and also
// where they stand.
Strings ids(const cp::SqlContextLensReport& r) {
  Strings out;
  for (const auto& row : r.candidates) out.push_back(row.candidate_id);
  return out;
}

// Every file of the artifact root but SQLite's journal files, by content.
std::map<std::string, std::string> artifact_files(const fs::path& art) {
  // Keyed by full path with the file's bytes as the value, so two snapshots are equal only if no
  // file was added, removed or changed between them.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(art)) {
    const std::string name = e.path().filename().string();
    // SQLite may create or touch these two files when a WAL database is merely read. Counting them
    // would make a pure read look like a write.
    if (!e.is_regular_file() || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    out[e.path().string()] = test_support::read_file(e.path());
  }
  return out;
}

// Switches for index(). The defaults give a fact graph and leave edge_ranks and symbol_terms
// deferred. It stays an aggregate so that a case table can write {true, false}, in the order of
// the fields.
struct Build {
  bool fact_graph = true;
  bool eager_derived = false;
};

// src/a.ts is imported by src/b.ts and its test; src/c.ts imports src/b.ts.
class ContextLensTest : public ::testing::Test {
 protected:
  // Must be declared before repo and art: members are initialised in declaration order, and both
  // of their initialisers read dir.path.
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = dir.path / "art";

  // Writes the four sources and builds their index into art. It can be called again in one test,
  // since it rewrites the same sources. A failed ASSERT in here returns from this helper only, and
  // the calling test runs on.
  void index(Build b = {}) {
    test_support::write_file(repo / "src/a.ts",
                             "export function alpha(x: number) { return x; }\n"
                             "export function alpha2() { return alpha(2); }\n");
    test_support::write_file(repo / "src/b.ts",
                             "import { alpha } from \"./a\";\nexport function beta() { return alpha(1); }\n");
    test_support::write_file(repo / "src/c.ts",
                             "import { beta } from \"./b\";\nexport function gamma() { return beta(); }\n");
    test_support::write_file(repo / "src/a.test.ts",
                             "import { alpha } from \"./a\";\nexport function testAlpha() { return alpha(3); }\n");
    index_build::SqlIndexOptions options;
    index_build::DerivedReportMaterializers m;
    // Both the scope and the callback are set here. Left out, the index has no fact graph for
    // src/a.ts and the lens reports fact_graph_partial.
    if (b.fact_graph) {
      options.derived_report_scope = index_build::SqlDerivedReportScope::fact_graph;
      m.fact_graph_for_epoch = [](sql_index::Connection& c, std::string_view hash, std::int64_t at,
                                  std::vector<std::string>&) {
        // The call needs somewhere to put its statistics, but no test reads them. Success or
        // failure travels back through the returned result.
        fact_graph::BuildStats stats;
        return fact_graph::materialize_code_structure_fact_graph_for_epoch(c, hash, at, stats);
      };
    }
    // Both tables are built during this run instead of deferred. The "strong" coverage case needs
    // the two together, as one missing table already lowers coverage to "useful".
    if (b.eager_derived) {
      options.defer_edge_ranks = false;
      options.defer_symbol_terms = false;
    }
    auto summary = index_build::index_sql_with_options(repo, art, 50000, options, m);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }

  // Turns an error result into an exception, so tests can use the report directly and GoogleTest
  // fails the test that throws. Tests that expect an error call context_lens_sql themselves.
  cp::SqlContextLensReport run(cp::ContextLensSqlInput input) {
    auto report = lens::context_lens_sql(art, input);
    if (!report.ok()) throw std::runtime_error(report.error().message);
    return std::move(report).value();
  }
  // The default of 500 is also the ceiling to which the lens clamps a larger limit, so a test that
  // passes no limit gets as many rows as the lens will give.
  cp::SqlContextLensReport run_paths(Strings paths, std::uint64_t limit = 500) {
    cp::ContextLensSqlInput input;
    input.changed_paths = std::move(paths);
    input.limit = limit;
    return run(std::move(input));
  }
};

}  // namespace

TEST_F(ContextLensTest, RowsOfOneChangedPathInFamilyOrder) {
  index();
  const auto r = run_paths({"src/a.ts"});
  EXPECT_EQ(r.changed_paths, (Strings{"src/a.ts"}));
  EXPECT_EQ(r.candidate_count, r.candidates.size());
  const Strings order = ids(r);
  // Has to be fatal: the iterator range up to begin() + 4 and the fixed indexes further down are
  // undefined on a shorter list.
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(Strings(order.begin(), order.begin() + 4),
            (Strings{"context-lens:readiness:index", "context-lens:derived-table:edge_ranks",
                     "context-lens:derived-table:symbol_terms", "context-lens:connected-surface:current_workspace"}));
  // Then the surface rules, then the graph rows: impact rows, then facts.
  std::size_t rules = 0, facts = 0, impacts = 0;
  std::string last_family;
  // The counters double as order checks. A surface rule that follows any graph row fails on facts
  // + impacts, and an impact row that follows a fact fails on facts.
  for (std::size_t i = 4; i < order.size(); ++i) {
    const auto& row = r.candidates[i];
    if (order[i].starts_with("context-lens:surface-rule:current_workspace:")) {
      EXPECT_EQ(facts + impacts, 0u);
      EXPECT_EQ(row.lens_kind, "summary");
      ++rules;
    } else if (order[i].starts_with("context-lens:fact:")) {
      EXPECT_EQ(row.target.path, "src/a.ts");
      EXPECT_EQ(row.quality.graph_role, "seed");  // a fact of the changed path
      EXPECT_EQ(row.quality.graph_depth, 0u);
      EXPECT_EQ(row.confidence, 0.72);
      ++facts;
    } else {
      // Last prefix allowed after the fixed four rows; another kind of row ends the test and
      // prints its id.
      ASSERT_TRUE(order[i].starts_with("context-lens:impact:")) << order[i];
      EXPECT_EQ(facts, 0u);
      EXPECT_EQ(row.source.label, "Velisto impact");
      EXPECT_EQ(row.subtitle, "Velisto impact candidate feature row");
      EXPECT_TRUE(row.quality.graph_role.has_value());
      EXPECT_TRUE(row.quality.severity.has_value());
      ++impacts;
    }
    // Ids are compared only between neighbours of one kind. "context-lens:" is 13 characters, so
    // 16 take in three letters of the kind, such as "imp" or "fac". Without that, the step from
    // the last impact row to the first fact would fail, because "fact" sorts before "impact". The
    // strict comparison also rules out repeated ids.
    if (i > 4 && r.candidates[i - 1].source.family == row.source.family &&
        order[i - 1].substr(0, 16) == order[i].substr(0, 16)) {
      EXPECT_LT(order[i - 1], order[i]);
    }
  }
  // Without these three the loop would also pass on a report that lacks one of the kinds.
  EXPECT_GT(rules, 0u);
  EXPECT_GT(facts, 0u);
  EXPECT_GT(impacts, 0u);

  // A default build defers both derived tables; the fact graph covers the path.
  EXPECT_EQ(r.readiness.index_freshness, "fresh");
  EXPECT_TRUE(r.readiness.fact_graph_ready);
  EXPECT_TRUE(r.readiness.impact_ready);
  // Facts and impact are ready, but the deferred tables keep this from being "strong".
  EXPECT_EQ(r.readiness.lens_coverage, "useful");
  EXPECT_EQ(r.readiness.reason_codes, (Strings{"edge_ranks_missing", "symbol_terms_missing"}));
  // Fatal, because both optionals are dereferenced for the expected titles below.
  ASSERT_TRUE(r.readiness.edit_readiness_status.has_value());
  ASSERT_TRUE(r.readiness.connected_surface_readiness.has_value());
  EXPECT_EQ(r.candidates[0].title, "Context readiness: " + *r.readiness.edit_readiness_status);
  EXPECT_EQ(r.candidates[1].title, "Derived table edge_ranks: partial");
  EXPECT_EQ(r.candidates[1].confidence, 0.45);
  EXPECT_EQ(r.candidates[3].title, "Connected surface: " + *r.readiness.connected_surface_readiness);
  // The parts' warnings keep their prefixes.
  EXPECT_TRUE(has(r.warnings, "edit_readiness:derived_table_deferred:edge_ranks"))
      << json::to_compact(json::array_of(r.warnings));
  EXPECT_TRUE(has(r.warnings, "impact:rankless_graph_ready:edge_ranks_deferred"))
      << json::to_compact(json::array_of(r.warnings));
  EXPECT_EQ(r.basis.freshness, sql_index::artifacts::freshness_from_summary(*sql_index::artifacts::read_summary(art)));

  // A limit cuts from the end of that order.
  EXPECT_EQ(ids(run_paths({"src/a.ts"}, 3)), Strings(order.begin(), order.begin() + 3));
  // Zero is raised to one, so the readiness row still comes out.
  EXPECT_EQ(ids(run_paths({"src/a.ts"}, 0)), (Strings{"context-lens:readiness:index"}));
  // A limit that ends before the facts keeps the rows about the dependents.
  const auto first_fact = std::find_if(order.begin(), order.end(),
                                       [](const std::string& id) { return id.starts_with("context-lens:fact:"); });
  // The index of the first fact equals the number of rows before it. If the first fact stands at
  // index 9, the limit is 9 and rows 0 to 8 remain.
  const auto cut = run_paths({"src/a.ts"}, static_cast<std::uint64_t>(first_fact - order.begin()));
  bool other_file = false;
  for (const auto& row : cut.candidates) {
    EXPECT_FALSE(row.candidate_id.starts_with("context-lens:fact:")) << row.candidate_id;
    // An impact target need not have a path, so its presence is tested before it is dereferenced.
    if (row.candidate_id.starts_with("context-lens:impact:") && row.target.path && *row.target.path != "src/a.ts") {
      other_file = true;
    }
  }
  EXPECT_TRUE(other_file);
}

// With no changed path there is nothing to compute impact or edit readiness for: impact counts as
// ready, and neither part adds warnings or rows. The facts then come from the whole graph, which
// the test reads again with its own SQL for comparison.
TEST_F(ContextLensTest, NoChangedPathsReadsTheWholeFactGraph) {
  index();
  const auto r = run_paths({});
  EXPECT_TRUE(r.changed_paths.empty());
  EXPECT_TRUE(r.readiness.impact_ready);
  EXPECT_FALSE(has(r.readiness.reason_codes, "impact_partial"));
  EXPECT_FALSE(r.readiness.edit_readiness_status.has_value());  // not run
  EXPECT_TRUE(r.readiness.connected_surface_readiness.has_value());
  Strings facts;
  for (const auto& row : r.candidates) {
    EXPECT_FALSE(row.candidate_id.starts_with("context-lens:impact:"));
    // The stable key of a fact row is its fact_ref. A missing key becomes an empty string, which
    // shows up as a mismatch below rather than being skipped.
    if (row.candidate_id.starts_with("context-lens:fact:")) facts.push_back(row.target.stable_key.value_or(""));
  }
  for (const auto& w : r.warnings) {
    EXPECT_FALSE(w.starts_with("impact")) << w;
    EXPECT_FALSE(w.starts_with("edit_readiness")) << w;
  }
  // The first facts of the whole graph by path, line and ref.
  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  ASSERT_TRUE(db.ok());
  // There is no LIMIT here, so the equality below holds only while the facts of the fixture fit
  // under the report's 500 rows together with the rows before them.
  auto stmt = db->prepare(
      "SELECT f.fact_ref FROM code_structure_facts f JOIN code_structure_fact_graph_files g ON g.file_id = f.file_id "
      "WHERE f.fact_kind IN ('symbols', 'imports', 'callSites') ORDER BY g.path, f.line, f.fact_ref");
  ASSERT_TRUE(stmt.ok());
  Strings expected;
  while (*stmt->step()) expected.push_back(stmt->column_text(0));
  ASSERT_GT(expected.size(), 4u);
  std::sort(expected.begin(), expected.end());  // rows come out by id
  EXPECT_EQ(facts, expected);
  EXPECT_EQ(r.candidates.back().candidate_id.rfind("context-lens:fact:", 0), 0u);
}

TEST_F(ContextLensTest, LensPathsAreNormalisedBeforeTheProbes) {
  index();
  // Three spellings of one file and a blank entry shrink to a single path. If the probe saw the
  // raw text, ".\src\a.ts" would match no indexed path and the graph would count as partial.
  const auto r = run_paths({".\\src\\a.ts", "/src/a.ts", "  ", "./src/a.ts"});
  EXPECT_EQ(r.changed_paths, (Strings{"src/a.ts"}));
  EXPECT_TRUE(r.readiness.fact_graph_ready);
  EXPECT_FALSE(has(r.readiness.reason_codes, "fact_graph_partial"));

  // A path outside the fact graph: not ready, its own reason code.
  const auto missing = run_paths({"src/a.ts", "src/none.ts"});
  // One unknown path is enough to make the answer false, although src/a.ts is in the graph.
  EXPECT_FALSE(missing.readiness.fact_graph_ready);
  EXPECT_TRUE(has(missing.readiness.reason_codes, "fact_graph_partial"));
}

TEST_F(ContextLensTest, LensCoverageByIndex) {
  struct Case {
    std::string name;
    Build build;
    std::uint64_t limit;
    std::string coverage;
    Strings reasons;
  };
  const std::vector<Case> cases = {
      {"strong", {true, true}, 500, "strong", {}},
      {"useful", {true, false}, 500, "useful", {"edge_ranks_missing", "symbol_terms_missing"}},
      // No fact graph, and one impact result for several impacted files.
      {"partial",
       {false, false},
       1,
       "partial",
       {"fact_graph_partial", "impact_partial", "edge_ranks_missing", "symbol_terms_missing"}},
  };
  for (const Case& c : cases) {
    // Starts from an empty artifact root, so tables built for the previous case cannot raise the
    // coverage of this one.
    fs::remove_all(art);
    index(c.build);
    const auto r = run_paths({"src/a.ts"}, c.limit);
    EXPECT_EQ(r.readiness.lens_coverage, c.coverage) << c.name;
    // Compares the whole list, so the order of the reason codes is fixed too: fact graph, impact,
    // then the derived tables.
    EXPECT_EQ(r.readiness.reason_codes, c.reasons) << c.name;
    EXPECT_EQ(r.candidates[0].readiness.lens_coverage, c.coverage) << c.name;
  }

  // A stale summary: every row says so.
  ASSERT_TRUE(sql_index::artifacts::mark_summary_stale(art, "test").ok());
  // Works on the index left by the last case, which has no fact graph, so further reason codes may
  // follow and just the first is checked.
  const auto stale = run_paths({"src/a.ts"});
  EXPECT_EQ(stale.readiness.lens_coverage, "stale");
  EXPECT_EQ(stale.readiness.reason_codes.front(), "index_not_fresh");
  for (const auto& row : stale.candidates) {
    EXPECT_EQ(row.quality.stale_status, "stale") << row.candidate_id;
    EXPECT_EQ(row.quality.stale_penalty, 0.25) << row.candidate_id;
  }
}

TEST_F(ContextLensTest, SummaryUnavailableGivesTheBaseReport) {
  index();
  fs::remove(art / sql_index::artifacts::kSummaryFile);
  cp::ContextLensSqlInput input;
  input.changed_paths = {"src/a.ts"};
  input.query = "why";
  auto r = run(input);
  // Asks the reader for its message on the same missing file, so the text is not repeated here.
  auto expected_error = sql_index::artifacts::read_summary(art).error().message;
  EXPECT_EQ(r.warnings, (Strings{"summary_unavailable:" + expected_error}));
  EXPECT_EQ(r.query, "why");
  EXPECT_EQ(r.changed_paths, (Strings{"src/a.ts"}));
  EXPECT_EQ(r.candidate_count, 0u);
  // Sorting the keys makes the literal independent of insertion order. The connected-surface
  // status is absent from it because that optional was not filled.
  EXPECT_EQ(json::to_compact(json::sorted_keys(cp::to_json(r.readiness))),
            R"({"edgeRanksMaterialized":false,"editReadinessStatus":"stale","factGraphReady":false,)"
            R"("impactReady":false,"indexFreshness":"unknown","lensCoverage":"stale",)"
            R"("reasonCodes":["summary_unavailable"],"symbolTermsMaterialized":false})");
  EXPECT_EQ(json::to_compact(sql_index::to_json(r.basis.freshness)), R"({"indexFreshness":"unknown"})");
  EXPECT_EQ(r.basis.artifact_hashes, sql_index::artifacts::artifact_hashes(art));

  test_support::write_file(art / sql_index::artifacts::kSummaryFile, "{not json");
  // Now the file exists but does not parse. The outcome is again a report with one warning, not an
  // error result, and only the start of the message is fixed.
  auto bad = run(input);
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_EQ(bad.warnings[0].rfind("summary_unavailable:invalid sql summary json at ", 0), 0u) << bad.warnings[0];
}

TEST_F(ContextLensTest, KillSwitchRefuses) {
  index();
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "true", 1);
  // The variable belongs to the whole process, so the result is stored and checked after the
  // unset. A fatal assertion in between would leave the switch on for later tests.
  auto r = lens::context_lens_sql(art, {});
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::permission_denied);
  EXPECT_EQ(r.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
}

TEST_F(ContextLensTest, HostileInputNeverCrashesNorWrites) {
  index();
  const auto before = artifact_files(art);

  Strings many;
  for (int i = 0; i < 3000; ++i) many.push_back("src/gen/f" + std::to_string(i) + ".ts");
  many.push_back("src/a.ts");
  const auto big = run_paths(many);
  // The row limit does not shorten the list of paths: all 3001 distinct entries are kept although
  // at most 500 rows come out.
  EXPECT_EQ(big.changed_paths.size(), 3001u);
  EXPECT_FALSE(big.readiness.fact_graph_ready);

  // Four of the six entries normalise to nothing: blanks, "\", "./" and "\.\". A lone "." stays,
  // and "..\.." becomes "../.." without being resolved.
  const auto odd = run_paths({"   ", "\\", "./", ".", "\\.\\", "..\\.."});
  EXPECT_EQ(odd.changed_paths, (Strings{".", "../.."}));

  cp::ContextLensSqlInput packet;
  packet.evidence = *json::parse(R"({"paths":[1,null,{"x":[]}],"caseId":7})");
  packet.candidate_kind = "anything";
  // run() throws on an error result, so this covers refused evidence as well as a real exception.
  EXPECT_NO_THROW(run(packet));
  EXPECT_EQ(artifact_files(art), before);

  // Without the fact-graph and derived tables: false probes, no fact rows.
  {
    // The inner scope closes this connection before the next snapshot. In WAL mode, closing the
    // last connection can move journal pages into the main file, which would look like a write by
    // the lens.
    auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    for (const char* t : {"code_structure_relationship_facts", "code_structure_facts",
                          "code_structure_fact_graph_files", "edge_ranks", "symbol_terms"}) {
      ASSERT_TRUE(db->exec(std::string("DROP TABLE IF EXISTS ") + t).ok()) << t;
    }
  }
  // A new baseline is needed, since dropping the tables changed the database itself.
  const auto bare_before = artifact_files(art);
  const auto bare = run_paths({"src/a.ts"});
  EXPECT_FALSE(bare.readiness.fact_graph_ready);
  EXPECT_FALSE(bare.readiness.edge_ranks_materialized);
  EXPECT_FALSE(bare.readiness.symbol_terms_materialized);
  for (const auto& id : ids(bare)) EXPECT_FALSE(id.starts_with("context-lens:fact:")) << id;
  EXPECT_EQ(artifact_files(art), bare_before);

  // No database at all: a clear SQLite error.
  fs::remove(art / sql_index::artifacts::kSqliteFile);
  auto gone = lens::context_lens_sql(art, {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message.rfind("sqlite error: ", 0), 0u) << gone.error().message;
  // Opening must not leave a new empty database behind, which SQLite does when allowed to create
  // the file.
  EXPECT_FALSE(fs::exists(art / sql_index::artifacts::kSqliteFile));
}
