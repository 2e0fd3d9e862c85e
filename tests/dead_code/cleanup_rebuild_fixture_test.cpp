// Evidence edges, the reachability cache, unreachable files and candidate
// memory of small repositories indexed by the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_binary;
using test_support::write_file;
using Rows = std::vector<std::vector<std::string>>;

// Runs the real index-sql command on small source trees and checks the cleanup tables it leaves in
// the SQLite file. A test writes files through Repo, calls index() and then queries with rows() or
// one(); each query opens its own read-only connection, so it sees the latest build. write_chain
// supplies the shared tree, with two routes to one file, an unimported island and a file used by
// its test alone. Re-indexing after an edit shows whether rows are replaced and whether candidate
// memory moves on. The path members are built from one another, so their declaration order must
// stay.
struct Repo {
  test_support::TempDir dir;
  fs::path root = dir / "repo";
  fs::path art = root / ".quor/zero-rirudoraruvu";

  void write(const std::string& rel, const std::string& text) { write_file(root / rel, text); }
  // A fatal assertion leaves only the function it is in, so after a failed run the test itself
  // goes on, and its queries then report further failures.
  void index() {
    auto r = run_binary({"index-sql", "--repo", root.string(), "--derived-report-scope", "lightweight"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  Rows rows(const std::string& sql) {
    auto c = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
    EXPECT_TRUE(c.ok());
    Rows out;
    if (!c.ok()) return out;
    auto stmt = c->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    // The loop ends through the break, on the last row or on a failed step; in the second case the
    // rows read so far are returned.
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      std::vector<std::string> r;
      for (int i = 0; i < stmt->column_count(); ++i) r.push_back(stmt->column_text(i));
      out.push_back(std::move(r));
    }
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    // The marker keeps a query without rows apart from a real value such as "0" or an empty
    // string.
    return r.empty() ? "<none>" : r[0][0];
  }
};

// src/main.ts -> a -> b -> c and main -> d -> e -> f -> g -> b; island
// imports lonely_dep and nothing imports island; only_tested is imported
// by its test only; Build.RS sits at the root.
void write_chain(Repo& repo) {
  // Builds a module with one function that calls the named import: fn("a", "b", "b") imports b
  // from "./b" and returns b(). An empty callee gives a leaf without imports that returns 1.
  auto fn = [](const std::string& name, const std::string& callee, const std::string& from) {
    std::string text;
    if (!callee.empty()) text += "import { " + callee + " } from \"./" + from + "\";\n";
    text += "export function " + name + "() { return " + (callee.empty() ? "1" : callee + "()") + "; }\n";
    return text;
  };
  // Written out because it needs two imports, the start of the two routes that meet again in b.
  repo.write("src/main.ts", "import { a } from \"./a\";\nimport { d } from \"./d\";\n"
                            "export function main() { return a() + d(); }\n");
  repo.write("src/a.ts", fn("a", "b", "b"));
  repo.write("src/b.ts", fn("b", "c", "c"));
  repo.write("src/c.ts", fn("c", "", ""));
  repo.write("src/d.ts", fn("d", "e", "e"));
  repo.write("src/e.ts", fn("e", "f", "f"));
  repo.write("src/f.ts", fn("f", "g", "g"));
  repo.write("src/g.ts", fn("g", "b", "b"));
  repo.write("src/island.ts", fn("island", "dep", "lonely_dep"));
  repo.write("src/lonely_dep.ts", fn("dep", "", ""));
  repo.write("src/only_tested.ts", fn("tested", "", ""));
  // The sole importer of only_tested is this test, which is what should earn that file a
  // manual-review edge.
  repo.write("src/only_tested.test.ts", fn("t", "tested", "only_tested"));
  repo.write("Build.RS", "fn main() {}\n");
}

TEST(CleanupEvidenceFixture, ReachabilityEdgesAndUnreachableFiles) {
  Repo repo;
  write_chain(repo);
  repo.index();
  std::map<std::string, std::vector<std::string>> cache;
  for (auto& r : repo.rows("SELECT f.path, c.min_depth, c.path_count, c.capped FROM cleanup_reachability_cache c "
                           "JOIN files f ON f.file_id = c.target_id WHERE c.target_kind = 'file'")) {
    // Keyed by path, with the shortest depth, the number of paths and the capped flag as text. A
    // file missing from the cache shows up below as an empty entry, which fails the comparison.
    cache[r[0]] = {r[1], r[2], r[3]};
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(cache["src/a.ts"], (V{"1", "1", "0"}));
  EXPECT_EQ(cache["src/b.ts"], (V{"2", "2", "0"}));  // depths 2 and 5
  // c inherits both routes through b, at depths 3 and 6, so the minimum is 3 and the path count is
  // 2.
  EXPECT_EQ(cache["src/c.ts"], (V{"3", "2", "0"}));
  EXPECT_EQ(cache.count("src/lonely_dep.ts"), 0u);

  // lonely_dep is imported only by an unreachable (orphan) file.
  auto unreachable = repo.rows(
      "SELECT f.path, c.confidence, c.severity, json_extract(c.evidence_json, '$.confidenceCalibration.policyVersion') "
      "FROM dead_code_candidates c JOIN files f USING (file_id) WHERE c.candidate_kind = 'unreachable_file_review' "
      "ORDER BY f.path");
  // Stops the test before the first row is indexed, which would be undefined on an empty result.
  ASSERT_FALSE(unreachable.empty());
  // Being first in path order also shows that neither Build.RS nor src/island.ts is in the list,
  // since both would sort ahead of it.
  EXPECT_EQ(unreachable[0],
            (V{"src/lonely_dep.ts", "0.26", "low", "deterministic_cleanup_reachability_calibration_v1"}));
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM dead_code_candidates c JOIN files f USING (file_id) "
                     "WHERE f.path = 'src/island.ts' AND c.candidate_kind = 'unreachable_file_review'"),
            "0");  // an orphan is never also unreachable

  // One negative edge per candidate with a target, kind and strength by
  // candidate kind.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM dead_code_candidates c WHERE NOT EXISTS (SELECT 1 FROM "
                     "cleanup_negative_evidence_edges e WHERE e.candidate_id = c.candidate_id)"),
            "0");
  // The check above gives each candidate at least one edge; equal totals then leave room for no
  // second one. Edges without a candidate id are not counted.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM cleanup_negative_evidence_edges WHERE candidate_id IS NOT NULL"),
            repo.one("SELECT COUNT(*) FROM dead_code_candidates"));
  // Counts the edges that break the pairing of candidate kind with evidence kind and strength. A
  // candidate kind not listed here counts as a break too, so a new kind needs its own clause.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM cleanup_negative_evidence_edges e JOIN dead_code_candidates c USING "
                     "(candidate_id) WHERE NOT ((c.candidate_kind = 'orphan_file' AND e.evidence_strength = 'medium' "
                     "AND e.evidence_kind = 'no_observed_inbound_references') OR (c.candidate_kind = "
                     "'orphan_file_review' AND e.evidence_strength = 'weak') OR (c.candidate_kind = 'unused_export' "
                     "AND e.target_kind = 'node' AND e.target_id = c.node_id AND e.evidence_strength = 'medium') OR "
                     "(c.candidate_kind = 'unreachable_file_review' AND e.evidence_kind = "
                     "'not_reachable_from_known_roots' AND e.evidence_strength = 'weak'))"),
            "0");
  // A file imported only by a test gets a manual-review edge; Build.RS its
  // build-script counter edge.
  EXPECT_EQ(repo.rows("SELECT f.path FROM cleanup_negative_evidence_edges e JOIN files f ON f.file_id = e.target_id "
                      "WHERE e.candidate_kind = 'manual_review_surface'"),
            (Rows{{"src/only_tested.ts"}}));
  // The edge hangs on the file itself and not on a candidate, hence the null id. The odd spelling
  // of the name checks that build scripts are recognised whatever the letter case.
  EXPECT_EQ(repo.one("SELECT e.counter_kind FROM cleanup_positive_counter_evidence_edges e JOIN files f ON "
                     "f.file_id = e.target_id WHERE e.target_kind = 'file' AND f.path = 'Build.RS' AND "
                     "e.candidate_id IS NULL"),
            "rust_build_script_surface");
  // Every export is stored public: one public-api edge per export.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM cleanup_positive_counter_evidence_edges WHERE counter_kind = "
                     "'public_api_surface'"),
            repo.one("SELECT COUNT(*) FROM export_symbols"));

  // A second build leaves one set of rows.
  const auto counts = [&] {
    return repo.rows("SELECT (SELECT COUNT(*) FROM cleanup_negative_evidence_edges), (SELECT COUNT(*) FROM "
                     "cleanup_positive_counter_evidence_edges), (SELECT COUNT(*) FROM cleanup_reachability_cache)");
  };
  const Rows first = counts();
  // Only the returned number changes. Exports and imports stay the same, so a rebuild that
  // replaces its rows must end with equal counts, while one that appends would raise them.
  repo.write("src/c.ts", "export function c() { return 2; }\n");
  repo.index();
  EXPECT_EQ(counts(), first);
}

TEST(CleanupEvidenceFixture, NoRootsNoUnreachableFiles) {
  Repo repo;
  // No top-level file: every top-level file would be an entry root.
  repo.write("lib/a.ts", "import { b } from \"./b\";\nexport function a() { return b(); }\n");
  repo.write("lib/b.ts", "export function b() { return 1; }\n");
  repo.index();
  // Confirms the premise first: the zeros below mean something only if the tree really has no
  // entry point.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM cleanup_path_roles WHERE is_entrypoint_or_framework_convention != 0"),
            "0");
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM dead_code_candidates WHERE candidate_kind = 'unreachable_file_review'"),
            "0");
  // The walk starts at roots, so without one the cache stays empty as well.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM cleanup_reachability_cache"), "0");
}

TEST(CleanupEvidenceFixture, MemoryCountsEpochs) {
  Repo repo;
  write_chain(repo);
  repo.index();
  // The epoch comes last so that the four counters can be compared with fixed numbers; its own
  // value is not known beforehand and is only compared between runs.
  const std::string island = "SELECT candidate_age, consecutive_survival, observation_count, "
                             "reviewer_rejection_count, last_seen_epoch FROM cleanup_candidate_memory WHERE "
                             "candidate_kind = 'orphan_file' AND path = 'src/island.ts'";
  auto first = repo.rows(island);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ((std::vector<std::string>(first[0].begin(), first[0].begin() + 4)),
            (std::vector<std::string>{"1", "1", "1", "0"}));
  // Memory holds one row for each candidate after the first build.
  EXPECT_EQ(repo.one("SELECT COUNT(*) FROM cleanup_candidate_memory"),
            repo.one("SELECT COUNT(*) FROM dead_code_candidates"));
  // The same sources again: the same epoch, no counter moves.
  repo.index();
  // Compares all five columns, so the stored epoch must stay the same along with the counters.
  EXPECT_EQ(repo.rows(island), first);
  // An edit elsewhere makes a new epoch.
  repo.write("src/c.ts", "export function c() { return 3; }\n");
  // This is the third run but only the second epoch, so the counters stand at 2 and not 3. The
  // island did not change and is still an orphan, which is why its survival count goes up as well.
  repo.index();
  auto second = repo.rows(island);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ((std::vector<std::string>(second[0].begin(), second[0].begin() + 4)),
            (std::vector<std::string>{"2", "2", "2", "0"}));
  // Proves that the edit to c.ts really produced a new epoch, and that the memory row records the
  // latest one.
  EXPECT_NE(second[0][4], first[0][4]);
}

}  // namespace
