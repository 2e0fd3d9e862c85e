// Unreachable-file review candidates over SQL-built graphs.
#include <gtest/gtest.h>

#include "dead_code/cleanup_reachability_candidates.h"
#include "dead_code_fixture.h"
#include "support/json.h"

namespace {

using dead_code::cleanup_reachability_candidates::insert_unreachable_file_review_candidates;
using dead_code_test::Db;

// Checks which indexed files are reported as unreachable, using graphs the tests build row by row.
// Roots come from path roles or package manifest entries, the closure follows imports, import
// references and calls from them, and parsed files outside it become review candidates unless they
// are already orphans. Each test fills the database, calls
// insert_unreachable_file_review_candidates and reads the rows back. Sorting by rowid here shows
// the order of insertion, so callers can check that the rows were written in path order.
std::vector<std::string> candidate_paths(Db& db) {
  std::vector<std::string> out;
  for (auto& r : db.rows("SELECT f.path FROM dead_code_candidates c JOIN files f ON f.file_id = c.file_id "
                         "WHERE c.candidate_kind = 'unreachable_file_review' ORDER BY c.rowid")) {
    out.push_back(r[0]);
  }
  return out;
}

TEST(UnreachableFiles, OutsideTheClosureInPathOrder) {
  Db db;
  const std::int64_t main = db.file("src/main.ts");
  const std::int64_t a = db.file("src/a.ts");
  const std::int64_t via_ref = db.file("src/via_ref.ts");
  const std::int64_t manifest_root = db.file("lib/Entry.ts");
  const std::int64_t manifest = db.file("package.json", "json");
  // The .ts file with no language must still be reported, as must the json manifest: being the
  // source of an entry point does not make a file reachable.
  const std::int64_t island = db.file("src/zz_island.ts");
  const std::int64_t island_dep = db.file("src/island_dep.ts", "TSX");
  const std::int64_t orphan = db.file("src/orphan.ts");
  db.file("src/no_lang.ts", std::nullopt);
  db.file("tests/helper.test.ts");
  db.file("src/unparsed.ts");
  // A file that failed to parse is left out of the result, because its missing edges would say
  // nothing about its use.
  db.exec("UPDATE files SET parse_status = 'failed' WHERE path = 'src/unparsed.ts'");
  // The last flag marks main.ts as a root; the closure then runs from main over an edge to a, and
  // from a over an import reference to via_ref.
  db.role(main, false, false, false, false, false, true);
  db.edge(main, a);
  db.import_ref(a, via_ref);
  // The entry differs from lib/Entry.ts in letter case and must still match it, which makes that
  // file a second root and keeps it out of the list.
  db.manifest_entry(manifest, "LIB/entry.ts");
  // An inbound edge does not save island_dep, because its importer is itself outside the closure.
  db.edge(island, island_dep);
  // With an orphan_file candidate already stored, orphan.ts must not be reported a second time as
  // unreachable. These rows therefore have to exist before the call.
  db.candidate("dead_code_candidate:orphan_file:" + std::to_string(orphan), "orphan_file", orphan, std::nullopt);
  (void)manifest_root;
  ASSERT_TRUE(insert_unreachable_file_review_candidates(db.conn, "epoch-a", "sha256:p", 7).ok());
  // zz_island was stored before island_dep yet comes after it, so the order follows the path and
  // not the file id.
  EXPECT_EQ(candidate_paths(db), (std::vector<std::string>{"package.json", "src/island_dep.ts", "src/no_lang.ts",
                                                            "src/zz_island.ts", "tests/helper.test.ts"}));
  auto rows = db.rows(
      "SELECT candidate_id, node_id, confidence, severity, reason_json, evidence_json, verification_status, "
      "source_epoch_hash, scope_policy_hash, created_at_ms FROM dead_code_candidates "
      "WHERE candidate_kind = 'unreachable_file_review' AND file_id = " + std::to_string(island_dep));
  ASSERT_EQ(rows.size(), 1u);
  // One candidate per file is enough here, so the id ends in the plain file id instead of a hash.
  EXPECT_EQ(rows[0][0], "dead_code_candidate:unreachable_file_review:" + std::to_string(island_dep));
  EXPECT_EQ(rows[0][1], std::to_string(Db::file_node(island_dep)));
  EXPECT_EQ(rows[0][2], "0.26");
  EXPECT_EQ(rows[0][3], "low");
  // Only the start of the list is fixed; further reasons may follow, as the test path below shows.
  EXPECT_TRUE(rows[0][4].starts_with(
      "[\"file_indexed\",\"not_reachable_from_cleanup_roots\",\"reachable_closure_sql_graph_imports_calls\","
      "\"candidate_only_negative_evidence\",\"cleanup_confidence_calibrated_per_language\","
      "\"language_calibration_ts_js_knip_benchmark\",\"corpus_path_role_allows_reachability_review_candidate\""))
      << rows[0][4];
  auto evidence = support::json::parse(rows[0][5]).value();
  // TSX is calibrated as typescript in the ts_js family and gets 0.26, while the evidence field
  // "language" keeps the stored spelling.
  EXPECT_EQ(support::json::compact_json(*evidence.find("confidenceCalibration")),
            "{\"candidateKind\":\"unreachable_file_review\",\"confidence\":0.26,"
            "\"deterministicRole\":\"candidate_score_calibration_only\",\"effectiveLanguage\":\"typescript\","
            "\"languageFamily\":\"ts_js\",\"mlBoundary\":\"rerank_existing_candidates_only\","
            "\"policyVersion\":\"deterministic_cleanup_reachability_calibration_v1\",\"severity\":\"low\"}");
  EXPECT_EQ(evidence.find("language")->as_string(), "TSX");
  EXPECT_EQ(evidence.find("blockedByPathRole")->as_bool(), false);
  EXPECT_EQ(support::json::compact_json(*evidence.find("reachabilityTraversalEdges")),
            "[\"import_refs\",\"imports\",\"calls\"]");
  EXPECT_EQ(evidence.find("reachabilityRootPolicy")->as_string(),
            "package_manifest_entrypoints_or_framework_entrypoints");
  EXPECT_EQ(support::json::compact_json(*evidence.find("verificationSteps")),
            "[\"inspect inbound references from other unreachable files\",\"check runtime registration and route "
            "conventions\",\"run typecheck and tests before any removal\"]");
  // The same list is stored under two keys, and the two must stay equal.
  EXPECT_EQ(*evidence.find("verificationSteps"), *evidence.find("suggestedVerification"));
  EXPECT_TRUE(evidence.find("absenceClaims")->is_array());
  // Columns 6 to 9 are the status, the epoch, the policy hash and the creation time, the last
  // three being passed straight through from the call.
  EXPECT_EQ((std::vector<std::string>(rows[0].begin() + 6, rows[0].end())),
            (std::vector<std::string>{"verification_required", "epoch-a", "sha256:p", "7"}));

  // No language: "unknown", 0.18, language null. A test path is blocked.
  auto no_lang = support::json::parse(db.rows("SELECT evidence_json, confidence FROM dead_code_candidates c JOIN "
                                               "files f USING (file_id) WHERE f.path = 'src/no_lang.ts'")[0][0])
                     .value();
  EXPECT_TRUE(no_lang.find("language")->is_null());
  EXPECT_EQ(no_lang.find("confidenceCalibration")->find("languageFamily")->as_string(), "unknown");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dead_code_candidates c JOIN files f USING (file_id) "
                     "WHERE f.path = 'src/no_lang.ts' AND c.confidence = 0.18"),
            1);
  auto test_row = db.rows("SELECT reason_json, evidence_json FROM dead_code_candidates c JOIN files f "
                          "USING (file_id) WHERE f.path = 'tests/helper.test.ts'");
  ASSERT_EQ(test_row.size(), 1u);
  // A blocked path still gets its row; the block shows as an extra reason and as blockedByPathRole
  // in the evidence.
  EXPECT_NE(test_row[0][0].find("\"path_role_requires_manual_review\""), std::string::npos);
  EXPECT_TRUE(support::json::parse(test_row[0][1]).value().find("blockedByPathRole")->as_bool());
}

TEST(UnreachableFiles, DepthLimitAndFamilies) {
  Db db;
  std::vector<std::int64_t> chain;
  // Starting at 100 keeps every name at three digits, so path order is the same as chain order.
  for (int i = 0; i <= 13; ++i) chain.push_back(db.file("src/n" + std::to_string(100 + i) + ".ts"));
  db.role(chain[0], false, false, false, false, false, true);
  // Fourteen files make thirteen hops. Alternating the kinds proves that imports and calls are
  // followed in one walk: n112 is reached at depth 12, and n113 at depth 13 is left over.
  for (int i = 0; i < 13; ++i) db.edge(chain[i], chain[i + 1], i % 2 ? "calls" : "imports");
  // These four have no edges and no role, so each is reported with the confidence of its own
  // language.
  db.file("src/a.rs", "rust");
  db.file("src/a.go", "go");
  db.file("src/a.swift", "swift");
  db.file("src/a.kt", "kotlin");
  ASSERT_TRUE(insert_unreachable_file_review_candidates(db.conn, "e", "p", 0).ok());
  auto rows = db.rows("SELECT f.path, c.confidence FROM dead_code_candidates c JOIN files f USING (file_id) "
                      "ORDER BY c.rowid");
  // 12 hops are reached, the 13th is not.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"src/a.go", "0.22"},
                                                         {"src/a.kt", "0.2"},
                                                         {"src/a.rs", "0.23"},
                                                         {"src/a.swift", "0.21"},
                                                         {"src/n113.ts", "0.26"}}));
}

TEST(UnreachableFiles, NothingWithoutRootsOrOverBudget) {
  Db db;
  const std::int64_t a = db.file("src/a.ts");
  const std::int64_t b = db.file("src/b.ts");
  db.edge(a, b);
  const std::int64_t manifest = db.file("package.json", "json");
  // An entry that matches no file creates no root. With no root at all, every file would look
  // unreachable, so nothing may be written.
  db.manifest_entry(manifest, "src/missing.ts");  // names no indexed file
  ASSERT_TRUE(insert_unreachable_file_review_candidates(db.conn, "e", "p", 0).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dead_code_candidates"), 0);

  // A root, but 10001 files: skipped, and the closure table is not made.
  db.role(a, false, false, false, false, false, true);
  // The first call may have left its temporary table on this connection; dropping it makes the
  // later check speak for the second call alone.
  db.exec("DROP TABLE IF EXISTS temp.quor_cleanup_reachable_files");
  // The three files above plus 9998 generated ones make 10001, one more than the limit.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9998) "
          "INSERT INTO files(path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, "
          "source_epoch_id) SELECT 'gen/f' || i || '.ts', 'h', 0, '0', 'typescript', 'parsed', 0, 1 FROM n");
  // The bulk insert goes round db.file, so the file nodes are added by hand under the same ids and
  // paths.
  db.exec("INSERT INTO nodes(stable_key, kind, file_id, display_name) "
          "SELECT 'file:' || path, 'file', file_id, path FROM files WHERE path LIKE 'gen/%'");
  ASSERT_TRUE(insert_unreachable_file_review_candidates(db.conn, "e", "p", 0).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dead_code_candidates"), 0);
  // No table means the size check comes before the closure is built, not after the work is done.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'quor_cleanup_reachable_files'"), 0);
  // 10000 files are analysed.
  db.exec("DELETE FROM files WHERE path = 'gen/f9998.ts'");
  ASSERT_TRUE(insert_unreachable_file_review_candidates(db.conn, "e", "p", 0).ok());
  // Of the 10000 files left, a is the root and b is reached from it, which leaves 9997 generated
  // files and package.json.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dead_code_candidates"), 9997 + 1);  // the gen files and the manifest
}

}  // namespace
