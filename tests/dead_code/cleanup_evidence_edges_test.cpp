// Negative and counter evidence edges and the reachability cache.
#include <gtest/gtest.h>

#include <map>

#include "dead_code/cleanup_negative_evidence_edges.h"
#include "dead_code_fixture.h"

namespace {

using namespace dead_code::cleanup_negative_evidence_edges;
using dead_code_test::Db;
using Rows = std::vector<std::vector<std::string>>;

// The exact evidence text of the edges and of normal cache rows, compared byte for byte, so member
// order and the lack of spaces matter. It is also pasted between single quotes into SQL further
// down, which works because it contains no single quote.
constexpr const char* kPolicy =
    "{\"policyVersion\":\"deterministic_cleanup_negative_evidence_edges_v1\",\"candidateOnly\":true,"
    "\"destructiveActionAllowed\":false,\"verificationRequired\":true,\"mlGeneratedCandidate\":false,"
    "\"externalToolIsAuthority\":false}";

// NULL candidate ids are shown as "-", which marks edges that come from a file or symbol instead
// of a candidate. The sort leaves out candidate_id, so two edges with the same kind and target but
// different candidates would have no fixed order.
Rows counter_edges(Db& db) {
  return db.rows("SELECT COALESCE(candidate_id, '-'), target_kind, target_id, counter_kind, strength, source "
                 "FROM cleanup_positive_counter_evidence_edges ORDER BY counter_kind, target_kind, target_id");
}

// Nine candidates go in and six edges come out. The export without a node and the orphan without a
// file have no target, and the one from "epoch-old" does not belong to the epoch being built.
TEST(EvidenceEdges, NegativeEdgePerCandidate) {
  Db db;
  const std::int64_t a = db.file("src/a.ts");
  const std::int64_t b = db.file("src/b.ts");
  db.role(a, true);
  db.role(b, true);
  const std::int64_t node = db.export_symbol(a, "x", "function", false);
  // The dependency's number is taken from the end of the candidate id: target 17 is expected
  // below, although the row also points at file a.
  db.candidate("dead_code_candidate:unused_dependency:17", "unused_dependency", a, std::nullopt);
  db.candidate("u", "unused_export", a, node);
  db.candidate("u-no-node", "unused_export", a, std::nullopt);
  db.candidate("o", "orphan_file", a, std::nullopt);
  db.candidate("r", "orphan_file_review", b, std::nullopt);
  // This candidate has a node as well, but an unreachable file is judged as a file, so the
  // expected target is the file id.
  db.candidate("q", "unreachable_file_review", b, Db::file_node(b));
  db.candidate("z", "something_else", b, std::nullopt);
  db.candidate("no-file", "orphan_file", std::nullopt, std::nullopt);
  db.candidate("old", "orphan_file", a, std::nullopt, "{}", "verification_required", "epoch-old");
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "epoch-a", 5).ok());
  // Columns 0 to 5 differ per candidate, 6 to 8 are constant text, and 9 to 13 are the flags, time
  // and epoch. The slices below depend on this order. The filter leaves out edges made for a file
  // without any candidate.
  auto rows = db.rows(
      "SELECT candidate_id, candidate_kind, target_kind, target_id, evidence_kind, evidence_strength, source, reason, "
      "evidence_json, candidate_only, destructive_action_allowed, verification_required, created_at_ms, "
      "source_epoch_hash FROM cleanup_negative_evidence_edges WHERE candidate_id IS NOT NULL ORDER BY candidate_id");
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  // Rows are sorted by candidate id as text. Strength is "medium" for orphan_file and
  // unused_export and "weak" for the review kinds, the dependency and the unknown kind. That last
  // one still gets an edge, with the generic evidence kind.
  const Rows expected = {
      {"dead_code_candidate:unused_dependency:17", "unused_dependency", "dependency", "17",
       "manifest_dependency_not_observed", "weak"},
      {"o", "orphan_file", "file", sa, "no_observed_inbound_references", "medium"},
      {"q", "unreachable_file_review", "file", sb, "not_reachable_from_known_roots", "weak"},
      {"r", "orphan_file_review", "file", sb, "no_observed_inbound_references", "weak"},
      {"u", "unused_export", "node", std::to_string(node), "exported_symbol_not_imported", "medium"},
      {"z", "something_else", "file", sb, "deterministic_cleanup_candidate", "weak"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::vector<std::string>(rows[i].begin(), rows[i].begin() + 6), expected[i]) << i;
    EXPECT_EQ(rows[i][6], "quor_sql");
    EXPECT_EQ(rows[i][7], "Derived from deterministic cleanup candidate row; report-only and verification-gated.");
    EXPECT_EQ(rows[i][8], kPolicy);
    // In order: candidate only, no destructive action, verification required, the time passed in,
    // and the epoch.
    EXPECT_EQ((std::vector<std::string>(rows[i].begin() + 9, rows[i].end())),
              (std::vector<std::string>{"1", "0", "1", "5", "epoch-a"}));
  }
  // A second run leaves one set of rows.
  const auto before = db.count("SELECT COUNT(*) FROM cleanup_negative_evidence_edges") +
                      db.count("SELECT COUNT(*) FROM cleanup_positive_counter_evidence_edges") +
                      db.count("SELECT COUNT(*) FROM cleanup_reachability_cache");
  // The epoch is the same and the time is new. Equal totals show that rows do not pile up.
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "epoch-a", 6).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_negative_evidence_edges") +
                db.count("SELECT COUNT(*) FROM cleanup_positive_counter_evidence_edges") +
                db.count("SELECT COUNT(*) FROM cleanup_reachability_cache"),
            before);
  // No row may still carry time 5. This tells replacing the old rows from merely skipping those
  // already there, which would also keep the totals equal.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_negative_evidence_edges WHERE created_at_ms != 6"), 0);
}

// A file is marked for manual review when it has inbound edges from other files and their sources
// are test, docs, generated or planning files. One ordinary caller is enough to prevent it, and so
// is having no counted edge at all, as with app.
TEST(EvidenceEdges, ManualReviewWhenOnlyTestsOrDocsReferToAFile) {
  Db db;
  const std::int64_t lib = db.file("src/lib.ts");
  const std::int64_t doc_only = db.file("src/doc_only.ts");
  const std::int64_t mixed = db.file("src/mixed.ts");
  const std::int64_t app = db.file("src/app.ts");
  const std::int64_t test = db.file("src/lib.test.ts");
  const std::int64_t doc = db.file("docs/guide.md", "markdown");
  const std::int64_t unroled = db.file("src/unroled.ts");
  const std::int64_t plain = db.file("src/plain.ts");
  for (auto f : {lib, doc_only, mixed, app}) db.role(f, true);
  db.role(test, false, true);
  db.role(doc, false, false, true);
  // Two edges from the same test must still lead to a single row for lib.
  db.edge(test, lib, "tests");
  db.edge(test, lib, "imports");
  db.edge(doc, doc_only, "documents");
  db.edge(test, mixed, "imports");
  // The call from app, an implementation file, outweighs the import by the test, so mixed gets no
  // row.
  db.edge(app, mixed, "calls");
  db.edge(lib, lib, "calls");           // the same file counts not
  db.edge(unroled, plain, "imports");   // a source without a role counts neither way
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "epoch-a", 0).ok());
  // No candidates are stored in this test, so the table holds just the edges derived from file
  // references and needs no filter.
  auto rows = db.rows(
      "SELECT target_id, candidate_kind, evidence_kind, evidence_strength, reason, evidence_json "
      "FROM cleanup_negative_evidence_edges ORDER BY target_id");
  ASSERT_EQ(rows.size(), 2u);
  // lib is created before doc_only and so has the lower id, which fixes the order of the two rows.
  EXPECT_EQ(rows[0][0], std::to_string(lib));
  EXPECT_EQ(rows[1][0], std::to_string(doc_only));
  // The empty candidate kind is replaced by "manual_review_surface", since no candidate stands
  // behind this edge. The second row is checked by its target alone.
  EXPECT_EQ((std::vector<std::string>(rows[0].begin() + 1, rows[0].end())),
            (std::vector<std::string>{"manual_review_surface", "only_referenced_by_test_docs_generated_or_planning",
                                      "weak",
                                      "All observed inbound structural edges are from test, docs, generated, or "
                                      "planning surfaces.",
                                      kPolicy}));
}

// Counter evidence comes from several sources at once: path and name markers, framework hints,
// path roles, manifest entries, exported symbols, candidates and verification statuses. The files
// are chosen so that each rule meets a match, and some also test a near miss.
TEST(EvidenceEdges, CounterEdges) {
  Db db;
  // The capitals check that the build script name is matched without regard to case.
  const std::int64_t build = db.file("Build.RS", "rust");
  // The name holds three markers, but the expected list has just the macro edge for this file. The
  // surface rules are thus tried in order and the first match wins, with macro ahead of feature
  // and plugin.
  const std::int64_t macro = db.file("src/macro_feature_plugin.ts");
  const std::int64_t feature = db.file("src/Feature.ts");
  // The path says nothing about a feature flag; the hint alone must give the edge, and in
  // capitals.
  const std::int64_t flagged = db.file("src/flags.ts", "typescript", "[\"FEATUREFLAG\"]");
  const std::int64_t config = db.file("config/app.ts");
  const std::int64_t vendor = db.file("vendor/x.ts");
  const std::int64_t entry = db.file("src/main.ts");
  const std::int64_t plugin = db.file("src/plugins/p.ts");
  const std::int64_t runtime = db.file("lib/runtime/r.ts");
  const std::int64_t hinted = db.file("src/h.ts", "typescript", "[\"route\"]");
  // An empty hint list must not count as a hint. This file appears below through its manifest
  // entries and not as a runtime surface.
  const std::int64_t empty_hints = db.file("src/e.ts", "typescript", "[]");
  db.file("src/no_role_plugin.ts");  // no path role: no surface edge
  // Capitals in both the directory and the file name test that an index file is recognised in any
  // letter case. Its symbol is not marked public, yet it is expected as public API because of
  // where it lives.
  const std::int64_t index = db.file("pkg/SRC/Index.TS");
  const std::int64_t manifest = db.file("package.json", "json");
  for (auto f : {build, macro, feature, flagged, plugin, runtime, hinted, empty_hints, index}) db.role(f, true);
  // After the file the positional flags used here are implementation, test, docs, config,
  // generated or vendor, and entrypoint. A miscounted false silently gives a file another role.
  db.role(config, false, false, false, true);
  db.role(vendor, false, false, false, false, true);
  db.role(entry, false, false, false, false, false, true);
  db.role(manifest, false, false, false, true);
  db.manifest_entry(manifest, "SRC/E.TS");
  // Both spellings resolve to the same file, and each entry gives its own edge. That is why the
  // expected list has two identical package_manifest_entrypoint rows.
  db.manifest_entry(manifest, "src/e.ts");
  const std::int64_t pub = db.export_symbol(hinted, "pub", "function", true);
  // A symbol that is not public, in a file that is no index, must give no edge. It is the
  // counterpart of fromIndex below.
  db.export_symbol(hinted, "priv", "function", false);
  const std::int64_t in_index = db.export_symbol(index, "fromIndex", "function", false);
  // Candidates: a review kind, a candidate on a config file, a dependency
  // judged by its manifest's role, an implementation file (no edge), and
  // verification statuses.
  db.candidate("c-review", "orphan_file_review", plugin, std::nullopt);
  db.candidate("c-config", "orphan_file", config, std::nullopt);
  // Here the edge targets the manifest file and not the dependency: the number 3 in the id plays
  // no part, unlike in the negative edges.
  db.candidate("dead_code_candidate:unused_dependency:3", "unused_dependency", manifest, std::nullopt);
  db.candidate("c-impl", "orphan_file", feature, std::nullopt);
  // "verification_failed" and "verification_blocked" lead to the same counter kind. The target is
  // the node when there is one, otherwise the file. The candidate with neither gets no edge, and
  // "verification_required" is no counter evidence.
  db.candidate("v-node", "unused_export", hinted, pub, "{}", "verification_failed");
  db.candidate("v-file", "orphan_file", feature, std::nullopt, "{}", "verification_blocked");
  db.candidate("v-none", "orphan_file", std::nullopt, std::nullopt, "{}", "verification_blocked");
  db.candidate("v-req", "orphan_file", feature, std::nullopt, "{}", "verification_required");
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "epoch-a", 0).ok());
  auto s = [](std::int64_t v) { return std::to_string(v); };
  // The list must follow the query's sort: counter kind by name, then "file" before "node", then
  // target id. Within a kind the ids rise in the order in which the files were created above, so
  // config comes before manifest.
  const Rows expected = {
      {"-", "file", s(config), "config_surface", "blocking", "quor_sql"},
      {"-", "file", s(manifest), "config_surface", "blocking", "quor_sql"},
      {"-", "file", s(feature), "feature_flag_surface", "blocking", "quor_sql"},
      {"-", "file", s(flagged), "feature_flag_surface", "blocking", "quor_sql"},
      {"-", "file", s(vendor), "generated_or_vendor_surface", "blocking", "quor_sql"},
      {"-", "file", s(macro), "macro_or_reflection_surface", "blocking", "quor_sql"},
      {"-", "file", s(empty_hints), "package_manifest_entrypoint", "blocking", "quor_sql"},
      {"-", "file", s(empty_hints), "package_manifest_entrypoint", "blocking", "quor_sql"},
      {"c-config", "file", s(config), "path_role_requires_manual_review", "blocking", "quor_sql"},
      {"c-review", "file", s(plugin), "path_role_requires_manual_review", "blocking", "quor_sql"},
      {"dead_code_candidate:unused_dependency:3", "file", s(manifest), "path_role_requires_manual_review",
       "blocking", "quor_sql"},
      {"-", "node", s(pub), "public_api_surface", "blocking", "quor_sql"},
      {"-", "node", s(in_index), "public_api_surface", "blocking", "quor_sql"},
      {"-", "file", s(entry), "runtime_entrypoint_surface", "blocking", "quor_sql"},
      {"-", "file", s(plugin), "runtime_plugin_or_service_surface", "blocking", "quor_sql"},
      {"-", "file", s(runtime), "runtime_plugin_or_service_surface", "blocking", "quor_sql"},
      {"-", "file", s(hinted), "runtime_plugin_or_service_surface", "blocking", "quor_sql"},
      {"-", "file", s(build), "rust_build_script_surface", "blocking", "quor_sql"},
      {"v-file", "file", s(feature), "verification_blocked", "blocking", "verification"},
      {"v-node", "node", s(pub), "verification_blocked", "blocking", "verification"},
  };
  EXPECT_EQ(counter_edges(db), expected);
  // Counts the rows that differ from the policy, so zero means that the whole table carries this
  // text.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_positive_counter_evidence_edges WHERE evidence_json != '" +
                     std::string(kPolicy) + "'"),
            0);
}

TEST(EvidenceEdges, ReachabilityClosure) {
  Db db;
  // main -> a -> b -> c and main -> d -> e -> g -> k -> b (b at depths 2
  // and 5); x through an import ref only; y a manifest entry named in
  // another letter case, in a cycle with w; z unreachable; h only tested.
  const std::int64_t main = db.file("src/main.ts");
  std::map<std::string, std::int64_t> f;
  for (const char* n : {"a", "b", "c", "d", "e", "g", "h", "k", "w", "x", "y", "z"}) {
    f[n] = db.file(std::string("src/") + n + ".ts");
  }
  const std::int64_t manifest = db.file("package.json", "json");
  // The entrypoint role makes main a root at depth 0; the other files have to be reached from it
  // or from the manifest.
  db.role(main, false, false, false, false, false, true);
  for (auto& [n, id] : f) db.role(id, true);
  db.edge(main, f["a"]);
  db.edge(f["a"], f["b"], "calls");
  db.edge(f["b"], f["c"]);
  db.edge(main, f["d"]);
  db.edge(f["d"], f["e"]);
  db.edge(f["e"], f["g"]);
  db.edge(f["g"], f["k"]);
  db.edge(f["k"], f["b"]);
  // An edge of kind "tests" does not make its target reachable, so h must be missing from the
  // cache.
  db.edge(f["a"], f["h"], "tests");
  // x has no structural edge, so its row proves that resolved import refs are followed too.
  db.import_ref(f["c"], f["x"]);
  // Names y as a root although nothing links to it from main. w then becomes reachable through y.
  db.manifest_entry(manifest, "SRC/Y.TS");
  db.edge(f["y"], f["w"]);
  db.edge(f["w"], f["y"]);
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "epoch-a", 9).ok());
  auto rows = db.rows("SELECT target_id, min_depth, path_count, capped FROM cleanup_reachability_cache "
                      "WHERE root_kind = 'cleanup_roots' AND root_id = 0 AND target_kind = 'file' ORDER BY target_id");
  std::map<std::int64_t, std::vector<std::string>> by_file;
  for (auto& r : rows) by_file[std::stoll(r[0])] = {r[1], r[2], r[3]};
  using V = std::vector<std::string>;
  EXPECT_EQ(by_file[main], (V{"0", "1", "0"}));
  EXPECT_EQ(by_file[f["a"]], (V{"1", "1", "0"}));
  // b is met at depth 2 through a and at depth 5 through d, e, g and k. The minimum is 2 and the
  // path count 2. c and x follow behind b and inherit both ways, with minimum depths 3 and 4.
  EXPECT_EQ(by_file[f["b"]], (V{"2", "2", "0"}));
  EXPECT_EQ(by_file[f["c"]], (V{"3", "2", "0"}));
  EXPECT_EQ(by_file[f["x"]], (V{"4", "2", "0"}));
  EXPECT_EQ(by_file[f["y"]], (V{"0", "7", "1"}));  // 0, 2, ..., 12 around the cycle
  // w is met at the odd depths 1, 3, ..., 11, which makes six. It stays below the limit of 12, so
  // it is not capped, while y in the same cycle is.
  EXPECT_EQ(by_file[f["w"]], (V{"1", "6", "0"}));
  // Uses count because operator[] would insert an empty entry for a missing file.
  EXPECT_EQ(by_file.count(f["z"]), 0u);
  EXPECT_EQ(by_file.count(f["h"]), 0u);
  // Thirteen source files less z and h leave 11. The manifest itself gets no row.
  EXPECT_EQ(rows.size(), 11u);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_reachability_cache WHERE policy_version != "
                     "'deterministic_cleanup_reachability_cache_v1' OR evidence_json != '" + std::string(kPolicy) +
                     "' OR source_epoch_hash != 'epoch-a' OR created_at_ms != 9"),
            0);
}

// A chain of 15 files has depths 0 to 14. The walk stops at 12, which leaves 13 rows and none for
// the last two files. Without such a limit the cycle in the test above would not end.
TEST(EvidenceEdges, ReachabilityStopsAtDepthTwelve) {
  Db db;
  std::vector<std::int64_t> chain;
  for (int i = 0; i <= 14; ++i) chain.push_back(db.file("src/n" + std::to_string(i) + ".ts"));
  db.role(chain[0], false, false, false, false, false, true);
  for (int i = 0; i < 14; ++i) db.edge(chain[i], chain[i + 1]);
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "e", 0).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cleanup_reachability_cache"), 13);
  // The file at depth 12 is flagged because the walk may have been cut off there. The one at depth
  // 11 was followed further, so its flag is 0.
  EXPECT_EQ(db.count("SELECT capped FROM cleanup_reachability_cache WHERE target_id = " + std::to_string(chain[12])),
            1);
  EXPECT_EQ(db.count("SELECT capped FROM cleanup_reachability_cache WHERE target_id = " + std::to_string(chain[11])),
            0);
}

// A graph above the budget is not walked. A single marker row is stored instead, so a reader can
// tell "skipped" from "nothing is reachable".
TEST(EvidenceEdges, OverBudgetStoresOneCappedRow) {
  Db db;
  // One recursive statement inserts the 10001 files, enough to exceed the budget, without a
  // separate insert per file.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
          "INSERT INTO files(path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, "
          "source_epoch_id) SELECT 'f' || i || '.ts', 'h', 0, '0', 'typescript', 'parsed', 0, 1 FROM n");
  // Gives the first file an entrypoint role, so there is a root. A normal walk would store a row
  // for that file, and the result below can therefore come from the budget check alone.
  db.exec("INSERT INTO cleanup_path_roles(file_id, path, is_implementation_like, is_test, is_docs, is_config, "
          "is_generated_or_vendor, is_readme_or_index, is_planning_or_report, is_entrypoint_or_framework_convention, "
          "role_score, reason_json, policy_version, policy_source) VALUES (1, 'f1.ts', 0, 0, 0, 0, 0, 0, 0, 1, 0, "
          "'[]', 'v', 's')");
  ASSERT_TRUE(materialize_cleanup_evidence_edges(db.conn, "epoch-a", 3).ok());
  auto rows = db.rows("SELECT source_epoch_hash, root_kind, root_id, target_kind, target_id, min_depth, path_count, "
                      "capped, policy_version, evidence_json, created_at_ms FROM cleanup_reachability_cache");
  ASSERT_EQ(rows.size(), 1u);
  // The target is the repository with id 0, with depth and path count 0 and capped set to 1. The
  // evidence differs from the usual text: it names the cache's own policy version and adds the
  // skip flag with its reason.
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "epoch-a", "cleanup_roots", "0", "repo", "0", "0", "0", "1",
                         "deterministic_cleanup_reachability_cache_v1",
                         "{\"policyVersion\":\"deterministic_cleanup_reachability_cache_v1\",\"candidateOnly\":true,"
                         "\"destructiveActionAllowed\":false,\"verificationRequired\":true,"
                         "\"mlGeneratedCandidate\":false,\"externalToolIsAuthority\":false,"
                         "\"reachabilitySkipped\":true,\"reasonCode\":\"graph_exceeds_reachability_cache_budget\"}",
                         "3"}));
}

TEST(EvidenceEdges, SchemaBatchCreatesTablesAndIndexes) {
  Db db;
  // SQLite drops a table's indexes along with the table, so the indexes counted below must come
  // from the schema batch.
  db.exec("DROP TABLE cleanup_negative_evidence_edges; DROP TABLE cleanup_positive_counter_evidence_edges; "
          "DROP TABLE cleanup_reachability_cache");
  ASSERT_TRUE(db.conn.exec(kEvidenceEdgeSchema).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ("
                     "'cleanup_counter_evidence_candidate', 'cleanup_counter_evidence_target_seek', "
                     "'cleanup_negative_evidence_candidate', 'cleanup_negative_evidence_target_seek', "
                     "'cleanup_reachability_cache_target_seek')"),
            5);
  // Runs against the tables just made. Success on an otherwise empty database shows that their
  // columns fit the statements that fill them.
  EXPECT_TRUE(materialize_cleanup_evidence_edges(db.conn, "e", 0).ok());
}

}  // namespace
