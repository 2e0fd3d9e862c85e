// The coverage analysis on indexes built by the index build.
#include <gtest/gtest.h>

#include "change_planning/connected_surface.h"
#include "index_build/pipeline.h"
#include "test_support.h"

namespace cp = change_planning;
namespace fs = std::filesystem;
namespace json = support::json;
using Strings = std::vector<std::string>;

namespace {

// Bad JSON throws, which GoogleTest reports as a failure of the running test with the parser's
// message.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) throw std::runtime_error(v.error().message);
  return std::move(v).value();
}

// The fixture is built anew for each test, so files and indexes do not carry over. `dir` must stay
// declared before `repo` and `art`, whose initializers read its path. A test writes its files,
// calls `index()`, and then `run()`, which reads the artifacts in `art`.
class CoverageTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = dir.path / "art";

  void write(const std::string& rel, const std::string& text) { test_support::write_file(repo / rel, text); }

  void index() {
    auto summary = index_build::index_sql_with_options(repo, art, 50000, index_build::SqlIndexOptions{});
    // `ASSERT_TRUE` returns from this helper but not from the test that called it, so after a
    // failed build the test body goes on and may report further failures.
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }

  cp::ConnectedSurfaceCoverageSqlReport run(cp::ConnectedSurfaceCoverageSqlInput input) {
    auto report = cp::connected_surface_coverage_sql(art, std::move(input));
    // The `ASSERT` macros need a function that returns void, so this helper throws to stop the
    // test on an error.
    if (!report.ok()) throw std::runtime_error(report.error().message);
    return std::move(report).value();
  }

  // Key sorting makes the text comparisons below independent of the order in which the report
  // writes its fields.
  static json::Value sorted(const cp::ConnectedSurfaceCoverageSqlReport& r) {
    return json::sorted_keys(cp::to_json(r));
  }
};

}  // namespace

TEST_F(CoverageTest, NoPacketNoPathsFallsBackToSharedAbstraction) {
  write("src/lib/alpha.ts", "export function alpha() { return 1; }\n");
  index();
  // The input is left at its defaults: no packet, path or query. The indexed file alone does not
  // become evidence, which is why `primary_code` is among the missing kinds although `alpha.ts`
  // exists.
  auto r = run({});
  EXPECT_EQ(r.case_id, "current_workspace");
  EXPECT_EQ(r.packet_id, "sql-index:current_workspace");
  EXPECT_EQ(r.change_shape.change_shape, "shared_abstraction");
  EXPECT_EQ(r.change_shape.confidence, "low");
  EXPECT_EQ(json::to_compact(json::array_of(r.change_shape.signals)),
            R"([{"changeShape":"shared_abstraction","source":"fallback","weight":1,)"
            R"("value":"no_signal_shared_abstraction"}])");
  EXPECT_EQ(r.readiness, "needs_broader_context");
  EXPECT_EQ(r.readiness_gate.status, "warn");
  EXPECT_EQ(r.readiness_gate.missing_surface_kinds, (Strings{"primary_code", "targeted_tests", "user_docs"}));
  // One repair search for each of the three missing kinds.
  EXPECT_EQ(r.readiness_gate.repair_searches.size(), 3u);
  EXPECT_EQ(r.readiness_gate.report_ref, "connected-surface:sql-index:current_workspace:current_workspace");
  EXPECT_EQ(r.readiness_gate.reason_codes.back(), "authority:report_only");
  EXPECT_TRUE(r.evidence.empty());

  json::Value v = sorted(r);
  const json::Value& m = *v.find("metrics");
  EXPECT_EQ(json::to_compact(m),
            R"({"inventedPathCount":0,"lowValueEvidenceCount":0,"missingCriticalCount":3,)"
            R"("optionalCoverage":0.0,"overIncludedSurfaceCount":0,"requiredCoverage":0.0})");
  // With sorted keys the first and last members are the alphabetical extremes, so this pins both
  // ends of the report without listing the keys between them.
  EXPECT_EQ(v.members().front().first, "artifactHashes");
  EXPECT_EQ(v.members().back().first, "warnings");
  EXPECT_EQ(v.find("op")->as_string(), "connected_surface_coverage");
  EXPECT_EQ(*v.find("sourceWrites"), json::Value(false));
  EXPECT_EQ(json::to_compact(*v.find("noLiveInvariants")),
            R"({"allSatisfied":true,"noConvexWrites":true,"noLiveSourceScans":true,"noMemgraph":true,)"
            R"("noNetwork":true,"noProductionWrites":true,"noProviderCalls":true,"noRepoPromptLiveCalls":true})");
  EXPECT_EQ(json::to_compact(*v.find("graph")),
            R"({"decision":{"networkAllowed":false,"noLiveMode":true,"providerCallsAllowed":false,)"
            R"("selectedMode":"memgraph_depth3"},"recommendedEscalation":"memgraph_depth3",)"
            R"("routingPolicy":{"changeShape":"shared_abstraction","connectedWorkAvailable":false,)"
            R"("connectedWorkStatus":"none_found","factGraphAvailable":true,"noLiveMode":true,)"
            R"("reportOnly":true},"selectedMode":"memgraph_depth3"})");
}

TEST_F(CoverageTest, ExplicitDocsShapeWithOnePath) {
  write("src/lib/alpha.ts", "export function alpha() { return 1; }\n");
  index();
  cp::ConnectedSurfaceCoverageSqlInput input;
  // `docs/Guide.MD` is not written to the repo, so it reaches the evidence through the packet
  // alone. Its upper-case extension also checks that document paths are recognized regardless of
  // case.
  input.evidence = parse(R"({"changeShape":"docs_or_migration","paths":["docs/Guide.MD"]})");
  auto r = run(input);
  EXPECT_EQ(r.change_shape.change_shape, "docs_or_migration");
  EXPECT_EQ(r.change_shape.confidence, "high");
  EXPECT_EQ(r.change_shape.scores["docs_or_migration"], 10);
  ASSERT_EQ(r.change_shape.signals.size(), 1u);
  EXPECT_EQ(r.change_shape.signals[0].source, "explicit");
  // Fatal on purpose: the loop below indexes the first two results.
  ASSERT_GE(r.surface_results.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(r.surface_results[i].passed);
    // The one path satisfies both rules, so a file is not used up by the first kind it matches.
    EXPECT_EQ(r.surface_results[i].matched_paths, Strings{"docs/Guide.MD"});
  }
  EXPECT_EQ(r.readiness, "ready_without_search");
  EXPECT_EQ(r.readiness_gate.status, "pass");
  EXPECT_EQ(r.readiness_gate.reason_codes,
            (Strings{"connected_surface:readiness_ready_without_search", "connected_surface:gate_pass",
                     "authority:report_only"}));
  EXPECT_EQ(r.metrics.over_included_surface_count, 1u);
  EXPECT_EQ(r.metrics.surface_precision, 1.0);
  EXPECT_EQ(r.metrics.optional_coverage, 0.0);
  EXPECT_FALSE(r.metrics.packet_confidence);
}

TEST_F(CoverageTest, IndexAddsAtMostEightTestsPerKind) {
  for (int i = 0; i < 20; ++i) {
    char name[64];
    // Two-digit padding makes path order agree with number order. Without it `widget_10` would
    // sort before `widget_2`, and the last path expected below would be a different one.
    std::snprintf(name, sizeof name, "tests/widget_%02d.test.ts", i);
    write(name, "export const x = 1;\n");
  }
  index();
  cp::ConnectedSurfaceCoverageSqlInput input;
  // No path or query is given, so the word `widget` in the case id is what the input has in common
  // with the file names.
  input.evidence = parse(R"({"caseId":"widget","changeShape":"shared_abstraction"})");
  auto r = run(input);
  Strings tests;
  for (const auto& item : r.evidence) {
    if (std::find(item.evidence_types.begin(), item.evidence_types.end(), "affected_test") !=
        item.evidence_types.end()) {
      tests.push_back(item.path);
      EXPECT_EQ(item.sources, Strings{"sql_index_surface"});
    }
  }
  // Twenty files qualify and eight are kept, the first in path order: 00 to 07.
  ASSERT_EQ(tests.size(), 8u);
  EXPECT_EQ(tests.front(), "tests/widget_00.test.ts");
  EXPECT_EQ(tests.back(), "tests/widget_07.test.ts");
  EXPECT_EQ(r.packet_id, "sql-index:widget");
}

// The stored graph relates a seed to the files it calls and to the files
// that call it.
TEST_F(CoverageTest, RelatedFilesComeFromTheStoredGraph) {
  // The seed calls `helper`, and `use.ts` calls the seed, which gives one neighbour in each
  // direction of the graph. `zed.ts` has no link to any of them and must stay out.
  write("src/app/main.ts", "import { helper } from '../util/helper';\nexport function run() { return helper(); }\n");
  write("src/util/helper.ts", "export function helper() { return 2; }\n");
  write("src/caller/use.ts", "import { run } from '../app/main';\nexport function use() { return run(); }\n");
  write("src/unrelated/zed.ts", "export function zed() { return 3; }\n");
  index();
  cp::ConnectedSurfaceCoverageSqlInput input;
  input.changed_paths = {"src/app/main.ts"};
  auto r = run(input);
  // Returns a pointer into `r.evidence`, which stays valid because `r` is not changed afterwards;
  // null means the path is absent.
  auto find = [&](const std::string& path) -> const cp::EvidenceItem* {
    for (const auto& item : r.evidence)
      if (item.path == path) return &item;
    return nullptr;
  };
  for (const char* path : {"src/util/helper.ts", "src/caller/use.ts"}) {
    const cp::EvidenceItem* item = find(path);
    ASSERT_TRUE(item) << path;
    EXPECT_EQ(item->sources, Strings{"sql_index_surface"});
  }
  EXPECT_FALSE(find("src/unrelated/zed.ts"));
  json::Value v = sorted(r);
  EXPECT_EQ(v.find("graph")->find("routingPolicy")->find("connectedWorkStatus")->as_string(), "available");
}

TEST_F(CoverageTest, ManySeedsStayWithinTheVariableLimit) {
  write("src/a.ts", "export function a() { return 1; }\n");
  index();
  cp::ConnectedSurfaceCoverageSqlInput input;
  // 40,000 paths are more than the 32,766 bound variables SQLite allows per statement by default,
  // so a query with one variable per seed would fail.
  for (int i = 0; i < 40000; ++i) input.changed_paths.push_back("src/gen/f" + std::to_string(i) + ".ts");
  input.changed_paths.push_back("src/a.ts");
  auto r = run(input);
  // The generated paths do not exist in the repo, yet paths named by the caller as changed do not
  // count as invented.
  EXPECT_EQ(r.metrics.invented_path_count, 0u);
  // 40,000 generated paths plus `src/a.ts`.
  EXPECT_GE(r.evidence.size(), 40001u);
}

// The steps build on one another: first there are no artifacts, then an index with one table
// dropped, then a summary without its database. Their order cannot be changed.
TEST_F(CoverageTest, ErrorsAndMissingFactGraphTables) {
  auto missing = cp::connected_surface_coverage_sql(art, {});
  ASSERT_FALSE(missing.ok());  // no summary: the reader's error
  write("src/a.ts", "export function a() { return 1; }\n");
  index();
  {
    // The inner block ends the connection's lifetime before the analysis opens the database and
    // before the file is removed further down.
    auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("DROP TABLE code_structure_relationship_facts").ok());
  }
  cp::ConnectedSurfaceCoverageSqlInput input;
  input.changed_paths = {"src/a.ts"};
  auto r = run(input);
  // Losing this table costs the related files but not the report: the run still succeeds and says
  // so in its last warning and in the routing status.
  EXPECT_EQ(r.warnings.back(), "connected_surface:fact_graph_unavailable");
  json::Value v = sorted(r);
  EXPECT_EQ(v.find("graph")->find("routingPolicy")->find("connectedWorkStatus")->as_string(),
            "fact_graph_unavailable");
  // The rest of the artifact directory stays in place, so this failure comes from SQLite and not
  // from the missing summary tested at the start.
  fs::remove(art / "code-index.sqlite");
  auto no_db = cp::connected_surface_coverage_sql(art, {});
  ASSERT_FALSE(no_db.ok());
  // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(no_db.error().message.rfind("sqlite error: ", 0), 0u) << no_db.error().message;
}
