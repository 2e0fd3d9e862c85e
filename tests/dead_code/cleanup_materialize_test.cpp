// The dead-code rebuild on small hand-built databases: the path roles, the
// unused dependencies, the epoch marker and the lazy rebuild, and the
// generators' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dead_code/cleanup.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "epoch_db.h"
#include "test_support.h"

namespace {

using namespace dead_code::cleanup;
using sql_index::Connection;
using Rows = std::vector<std::vector<std::string>>;

// This is the same text that Db hands to EpochDb, so it is also the hash stored for epoch 1.
// Rebuilds that pass kHash and rebuilds that look up epoch 1 therefore have to end with the same
// marker.
constexpr const char* kHash = "sha256:aaaa";

// The helpers insert rows directly with SQL, so a test decides exactly what the rebuild sees.
// Build bottom up: a file first, then its symbols, then the edges, exports and imports that use
// the returned ids. Call build() last, because candidates are a snapshot of the rows present at
// that moment.
struct Db : test_support::EpochDb {
  // Files and symbols draw their node ids from this one counter, so ids do not collide within a
  // database. Ids in the other tables come from SQLite through last_insert_rowid().
  std::int64_t next_node = 1;

  Db() : EpochDb("sha256:aaaa") {}
  // A file with its file node; returns (file id, file node id).
  std::pair<std::int64_t, std::int64_t> file(const std::string& path, std::optional<std::string> language = "typescript",
                                             const char* status = "parsed") {
    // The trailing 1 is the source epoch id, the same epoch that ForEpochAndEnsure rebuilds by
    // number. Content hash, size and times are fixed fillers.
    run("INSERT INTO files(path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, "
        "source_epoch_id) VALUES (?1, 'h', 0, '0', ?2, ?3, 0, 1)",
        path, language, status);
    // Read the rowid before the node is inserted: that second insert would replace it, and the
    // node and the returned pair would then carry the wrong file id.
    const std::int64_t file_id = conn.last_insert_rowid();
    const std::int64_t node = next_node++;
    run("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language) VALUES (?1, ?2, 'file', ?3, ?4, ?5)",
        node, "file:" + path, file_id, path, language);
    return {file_id, node};
  }
  // The node id is part of the stable key, so two symbols with the same name in one file get
  // different keys, for example symbol:5:dup and symbol:6:dup.
  std::int64_t symbol(std::int64_t file_id, const std::string& name) {
    const std::int64_t node = next_node++;
    run("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, symbol_kind, start_line) "
        "VALUES (?1, ?2, 'symbol', ?3, ?4, 'function', 1)",
        node, "symbol:" + std::to_string(node) + ":" + name, file_id, name);
    return node;
  }
  // The key joins both ends and the kind, as in e1>2imports, so the same pair of nodes can be
  // linked again under another kind. A missing source_file stores an edge whose origin file is
  // unknown.
  void edge(std::int64_t from, std::int64_t to, const std::string& kind, std::optional<std::int64_t> source_file) {
    run("INSERT INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id, "
        "created_at_ms) VALUES (?1, ?2, ?3, ?4, 1.0, 's', ?5, 0)",
        "e" + std::to_string(from) + ">" + std::to_string(to) + kind, from, to, kind, source_file);
  }
  // Returns the export id, which is the number at the end of an unused_export candidate id.
  // is_public is stored as 0 here, whatever the caller passes for the rest.
  std::int64_t export_symbol(std::int64_t file_id, std::int64_t node_id, const std::string& name, bool is_default = false,
                             int line = 3) {
    run("INSERT INTO export_symbols(file_id, node_id, export_name, export_kind, is_default, is_public, source_line) "
        "VALUES (?1, ?2, ?3, 'function', ?4, 0, ?5)",
        file_id, node_id, name, is_default, line);
    return conn.last_insert_rowid();
  }
  // The target can be given as a file plus an imported name, as a node, or as both. The tests use
  // these forms separately to see which of them clears an export.
  void import_ref(std::int64_t from_file, std::optional<std::int64_t> file, std::optional<std::int64_t> node,
                  std::optional<std::string> name, bool type_only = false) {
    run("INSERT INTO import_refs(file_id, module_specifier, imported_name, is_type_only, resolved_file_id, "
        "resolved_node_id, source_line) VALUES (?1, './m', ?2, ?3, ?4, ?5, 1)",
        from_file, name, type_only, file, node);
  }
  // Returns the dependency id, from which a test can work out the candidate id of this
  // declaration.
  std::int64_t dependency(std::int64_t manifest, const std::string& manifest_path, const std::string& name,
                          const std::string& kind) {
    run("INSERT INTO package_dependencies(manifest_file_id, manifest_path, package_name, dependency_kind, "
        "version_spec) VALUES (?1, ?2, ?3, ?4, '^1.0.0')",
        manifest, manifest_path, name, kind);
    return conn.last_insert_rowid();
  }
  // The import row has to come first: last_insert_rowid() is evaluated as an argument, before the
  // second insert runs, and so links the package name to that import.
  void package_import(std::int64_t from_file, const std::string& name) {
    import_ref(from_file, std::nullopt, std::nullopt, std::nullopt);
    run("INSERT INTO package_import_refs(import_id, package_name) VALUES (?1, ?2)", conn.last_insert_rowid(), name);
  }
  // Reads each value as text, so numbers are compared in printed form, such as "0.55". A step that
  // fails ends the loop just as the last row does, so it shows up as missing rows.
  Rows rows(const std::string& sql) {
    Rows out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      std::vector<std::string> r;
      for (int c = 0; c < stmt->column_count(); ++c) {
        // NULL gets a visible marker, which keeps it apart from an empty string in the expected
        // rows.
        r.push_back(stmt->column_is_null(c) ? "<null>" : stmt->column_text(c));
      }
      out.push_back(std::move(r));
    }
    return out;
  }
  // Keeps the first column of each row. A caller that takes element [0] of the result relies on
  // the query finding at least one row.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& r : rows(sql)) out.push_back(r[0]);
    return out;
  }
  std::string marker() {
    auto v = conn.query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'deadCodeCandidatesEpoch'");
    return v.ok() && *v ? **v : "<none>";
  }
  // ASSERT_TRUE returns from this helper alone, so after a failed rebuild the calling test still
  // goes on to its own checks. The time 1000 is what the expected created_at_ms values refer to.
  void build() {
    auto st = materialize_dead_code_candidates(conn, kHash, 1000);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  // If the candidate is missing, the expectation fails with its id and the text "null" is parsed
  // instead, so the parser still gets valid JSON.
  support::json::Value evidence(const std::string& id) {
    auto text = conn.query_optional_text("SELECT evidence_json FROM dead_code_candidates WHERE candidate_id = ?1", id);
    EXPECT_TRUE(text.ok() && *text) << id;
    return support::json::parse(text.ok() && *text ? **text : "null").value();
  }
};

// The marker is what the lazy rebuild looks at. Writing it even when there are no rows lets an
// empty index count as built, rather than being rebuilt on each request.
TEST(DeadCodeRebuild, EmptyIndexStillWritesTheMarker) {
  Db db;
  db.build();
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM cleanup_path_roles"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM dead_code_candidates"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(db.marker(), kHash);
}

// A file gets its role row whatever its language or parse status: the third one has neither a
// language nor a parsed status. Its path, with a quote, a percent sign and non-ASCII letters, has
// to come back unchanged.
TEST(DeadCodeRebuild, PathRolesOneRowPerFileWithNullLanguages) {
  Db db;
  db.file("src/alpha.ts");
  db.file("README.md", std::nullopt);
  db.file("docs/Ünïcode 'q'%.md", std::nullopt, "skipped");
  db.build();
  // The checks below go by position: 1 is the path, 2 implementation-like, 4 readme or index, 5
  // the reasons, 6 and 7 the policy fields. Adding a column in the middle shifts them.
  const Rows roles = db.rows(
      "SELECT file_id, path, is_implementation_like, is_docs, is_readme_or_index, reason_json, policy_version, "
      "policy_source FROM cleanup_path_roles ORDER BY file_id");
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles[0][1], "src/alpha.ts");
  EXPECT_EQ(roles[0][2], "1");
  EXPECT_EQ(roles[1][4], "1");
  EXPECT_EQ(roles[2][1], "docs/Ünïcode 'q'%.md");
  for (const auto& r : roles) {
    EXPECT_EQ(r[5].front(), '[');
    EXPECT_EQ(r[6], "deterministic_path_classification_v1");
    EXPECT_EQ(r[7], "zero-rirudoraruvu-vrel;calibrated-with-20260608-path-audits");
  }
  // The expected reasons come from calling the classifier with the same path and language, so this
  // checks that the rebuild stores its answer, without fixing the reason codes here.
  const auto c = path_classification::classify_path_str("src/alpha.ts", "typescript");
  EXPECT_EQ(roles[0][5], path_classification::string_list_json(c.reason_codes));
}

// A dependency becomes a candidate when no import names its package. The match ignores which
// manifest declares it: the import of react in src/main.ts clears both react rows, while left-pad,
// declared in two manifests, gives two candidates. A dev dependency gets confidence 0.55, the
// other kinds 0.6.
TEST(DeadCodeRebuild, UnusedDependencies) {
  Db db;
  auto [root, root_node] = db.file("package.json", "json");
  auto [web, web_node] = db.file("web/package.json", "json");
  auto [src, src_node] = db.file("src/main.ts");
  const std::int64_t dev = db.dependency(root, "package.json", "left-pad", "dev");
  const std::int64_t runtime = db.dependency(root, "package.json", "it's \"quoted\"%", "runtime");
  const std::int64_t peer = db.dependency(root, "package.json", "@scope/peer", "peer");
  const std::int64_t optional = db.dependency(root, "package.json", "ñoño", "optional");
  const std::int64_t twice = db.dependency(web, "web/package.json", "left-pad", "runtime");
  db.dependency(root, "package.json", "react", "runtime");
  db.dependency(web, "web/package.json", "react", "dev");
  db.package_import(src, "react");
  db.package_import(src, "React");  // exact text only
  db.build();
  auto id = [](std::int64_t d) { return "dead_code_candidate:unused_dependency:" + std::to_string(d); };
  // The candidate id is sorted as text. That agrees with the insertion order here because the five
  // ids are single digits; with ten or more dependencies, 10 would sort before 2 and the expected
  // rows would need another order.
  EXPECT_EQ(db.rows("SELECT candidate_id, file_id, node_id, confidence, severity, verification_status, "
                    "source_epoch_hash, created_at_ms FROM dead_code_candidates WHERE candidate_kind = "
                    "'unused_dependency' ORDER BY candidate_id"),
            (Rows{{id(dev), std::to_string(root), "<null>", "0.55", "low", "verification_required", kHash, "1000"},
                  {id(runtime), std::to_string(root), "<null>", "0.6", "low", "verification_required", kHash, "1000"},
                  {id(peer), std::to_string(root), "<null>", "0.6", "low", "verification_required", kHash, "1000"},
                  {id(optional), std::to_string(root), "<null>", "0.6", "low", "verification_required", kHash, "1000"},
                  {id(twice), std::to_string(web), "<null>", "0.6", "low", "verification_required", kHash, "1000"}}));
  // DISTINCT must leave a single row, so the reasons have to be the same for dev, runtime, peer
  // and optional dependencies.
  EXPECT_EQ(db.column("SELECT DISTINCT reason_json FROM dead_code_candidates WHERE candidate_kind = 'unused_dependency'"),
            (std::vector<std::string>{R"(["package_dependency_declared","no_static_package_import_ref",)"
                                      R"("candidate_only_negative_evidence",)"
                                      R"("dependency_candidates_ignore_path_role_until_manifest_verification"])"}));
  // There is no filter on the kind here, so the rows for the unreferenced files must carry the
  // same policy hash as the dependency rows.
  EXPECT_EQ(db.column("SELECT DISTINCT scope_policy_hash FROM dead_code_candidates"),
            (std::vector<std::string>{cleanup_scope_policy_hash()}));
  // The same list is expected twice in the evidence, under suggestedVerification and under
  // verificationSteps.
  const std::string steps = R"(["check scripts and tooling config","run package-manager why/list command",)"
                            R"("run typecheck and tests before any manifest change"])";
  // The evidence is compared as exact text, so key order and spacing matter: keys are sorted by
  // name inside each object. A new field has to be put in its sorted place, and the quotes in the
  // package name must come out escaped.
  EXPECT_EQ(db.column("SELECT evidence_json FROM dead_code_candidates WHERE candidate_id = '" + id(runtime) + "'")[0],
            R"({"absenceClaims":[{"claimKind":"declared_dependency_has_no_static_package_import_refs",)"
            R"("closedWorld":false,"confidence":"low","coveragePolicy":"parsed_source_imports_and_package_manifests",)"
            R"("excludedPositiveSignals":["package_scripts","tooling_config","runtime_plugins"],)"
            R"("observedPositiveCount":0,"policyVersion":"deterministic_cleanup_negative_evidence_v1",)"
            R"("reasonCode":"no_static_package_import_ref","scopeKind":"sql_index.package_import_refs",)"
            R"("verificationRequired":true}],"candidateOnly":true,"dependencyKind":"runtime",)"
            R"("destructiveActionAllowed":false,"manifestPath":"package.json","packageName":"it's \"quoted\"%",)"
            R"("suggestedVerification":)" + steps + R"(,"verificationRequired":true,"verificationSteps":)" + steps +
                R"(,"versionSpec":"^1.0.0"})");
  EXPECT_EQ(db.evidence(id(optional)).find("packageName")->as_string(), "ñoño");
}

TEST(DeadCodeRebuild, SecondRunIsIdenticalApartFromTheTime) {
  Db db;
  auto [m, mn] = db.file("package.json", "json");
  db.dependency(m, "package.json", "left-pad", "dev");
  auto [a, an] = db.file("src/alpha.ts");
  db.export_symbol(a, db.symbol(a, "alpha"), "alpha");
  // created_at_ms is left out, since it is the one column expected to differ between the two runs.
  // The order by candidate id makes the two results comparable row by row.
  const std::string sql =
      "SELECT candidate_id, candidate_kind, file_id, node_id, confidence, severity, reason_json, evidence_json, "
      "verification_status, source_epoch_hash, scope_policy_hash FROM dead_code_candidates ORDER BY candidate_id";
  db.build();
  const Rows first = db.rows(sql);
  // The rebuild is called directly because build() passes a fixed time of 1000. With 2000 here,
  // the last check can tell that the rows were written anew and not just left in place.
  ASSERT_TRUE(materialize_dead_code_candidates(db.conn, kHash, 2000).ok());
  EXPECT_EQ(db.rows(sql), first);
  EXPECT_EQ(first.size(), 4u);  // dependency, export, orphan file, the manifest to review
  EXPECT_EQ(db.column("SELECT DISTINCT created_at_ms FROM dead_code_candidates"), (std::vector<std::string>{"2000"}));
}

// The planted row carries a different epoch hash from the one being built. It still has to go, so
// the rebuild clears the table as a whole and not just the rows of its own epoch.
TEST(DeadCodeRebuild, StaleRowsOfEveryEpochGo) {
  Db db;
  // The values are given without column names, so they depend on the column order of
  // dead_code_candidates. A change to that table has to be carried over here.
  db.run("INSERT INTO dead_code_candidates VALUES ('old', 'orphan_file', NULL, NULL, 0.5, 'low', '[]', '{}', "
         "'verification_required', 'sha256:old', 'x', 1)");
  db.build();
  EXPECT_TRUE(db.column("SELECT candidate_id FROM dead_code_candidates").empty());
}

TEST(DeadCodeRebuild, ForEpochAndEnsure) {
  Db db;
  auto [m, mn] = db.file("package.json", "json");
  db.dependency(m, "package.json", "left-pad", "dev");
  // Epoch 99 has no row, so the hash lookup fails and its error is passed on. The missing marker
  // afterwards shows that the failure left nothing that looks like a finished build.
  auto missing = materialize_dead_code_candidates_for_epoch(db.conn, 99, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "sqlite error: Query returned no rows");
  EXPECT_EQ(db.marker(), "<none>");

  // Just the epoch number is passed; the marker and the rows must then hold the hash that belongs
  // to epoch 1.
  ASSERT_TRUE(materialize_dead_code_candidates_for_epoch(db.conn, 1, 5).ok());
  EXPECT_EQ(db.marker(), kHash);
  EXPECT_EQ(db.column("SELECT DISTINCT source_epoch_hash FROM dead_code_candidates"), (std::vector<std::string>{kHash}));

  // The marker already names the epoch: nothing changes, even after a wipe.
  db.exec("DELETE FROM dead_code_candidates");
  ASSERT_TRUE(ensure_dead_code_candidates_materialized(db.conn, kHash, 6).ok());
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM dead_code_candidates"), (std::vector<std::string>{"0"}));

  // An empty marker, no marker, or another epoch rebuilds.
  for (const char* setup : {"UPDATE artifact_metadata SET value = '' WHERE key = 'deadCodeCandidatesEpoch'",
                            "DELETE FROM artifact_metadata WHERE key = 'deadCodeCandidatesEpoch'",
                            "UPDATE artifact_metadata SET value = 'sha256:AAAA' WHERE key = 'deadCodeCandidatesEpoch'"}) {
    // The wipe matters because each round uses the same time, 7. Without it, rows left by the
    // round before would satisfy the check even if nothing had been rebuilt.
    db.exec("DELETE FROM dead_code_candidates");
    db.exec(setup);
    ASSERT_TRUE(ensure_dead_code_candidates_materialized(db.conn, kHash, 7).ok()) << setup;
    EXPECT_EQ(db.column("SELECT DISTINCT created_at_ms FROM dead_code_candidates"), (std::vector<std::string>{"7"})) << setup;
    EXPECT_EQ(db.marker(), kHash);
  }
}

// The marker may move only once the rebuild has succeeded. After a failure it still names another
// epoch, so the next ensure call sees a mismatch and builds again, which the second half of the
// test checks.
TEST(DeadCodeRebuild, AFailingStepKeepsTheEarlierMarker) {
  Db db;
  db.build();
  // build() has just written kHash, the value a successful run would write too. A different marker
  // is needed here to tell a kept marker from a rewritten one.
  ASSERT_TRUE(set_artifact_metadata(db.conn, "sha256:earlier").ok());
  auto [m, mn] = db.file("package.json", "json");
  db.dependency(m, "package.json", "left-pad", "dev");
  // The trigger fires when a candidate row is inserted, so the dependency above is needed: with no
  // candidate to write, the rebuild would not reach it.
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON dead_code_candidates BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = materialize_dead_code_candidates(db.conn, kHash, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "sqlite error: refused");
  EXPECT_EQ(db.marker(), "sha256:earlier");
  db.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(ensure_dead_code_candidates_materialized(db.conn, kHash, 2).ok());
  EXPECT_EQ(db.marker(), kHash);
  // The single manifest gives two rows: one for its unused dependency, and one for the file
  // itself, which no edge reaches and which is listed for review.
  EXPECT_EQ(db.column("SELECT candidate_kind FROM dead_code_candidates ORDER BY candidate_kind"),
            (std::vector<std::string>{"orphan_file_review", "unused_dependency"}));
}

TEST(DeadCodeRebuild, ANullWhereAValueIsRequiredFailsTheRead) {
  Db db;
  auto [m, mn] = db.file("package.json", "json");
  // A column of the wrong type reaches the reader through a view over
  // package_dependencies.
  db.exec("ALTER TABLE package_dependencies RENAME TO package_dependencies_real;"
          "CREATE VIEW package_dependencies AS SELECT dependency_id, manifest_file_id, manifest_path, "
          "NULL AS package_name, dependency_kind, version_spec FROM package_dependencies_real");
  // The row goes into the renamed table, because SQLite does not accept inserts into a plain view.
  // The dependency() helper names the view and so cannot be used here.
  db.run("INSERT INTO package_dependencies_real(manifest_file_id, manifest_path, package_name, dependency_kind, "
         "version_spec) VALUES (?1, 'package.json', 'x', 'dev', '1')",
         m);
  auto failed = materialize_dead_code_candidates(db.conn, kHash, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "sqlite error: Invalid column type Null at index: 2, name: package_name");
  EXPECT_EQ(db.marker(), "<none>");
}

// The join turns file ids into paths, so the expectations do not depend on id numbers. A candidate
// without a file would drop out of the list.
std::vector<std::string> orphan_paths(Db& db, const std::string& kind = "orphan_file") {
  return db.column("SELECT f.path FROM dead_code_candidates c JOIN files f USING(file_id) WHERE c.candidate_kind = '" +
                   kind + "' ORDER BY f.path");
}

// A file is protected by an incoming edge of kind imports, calls, tests or documents that comes
// from another file. src/from.ts has outgoing edges alone, so it is itself expected as an orphan.
TEST(OrphanFiles, WhichEdgesProtectAFile) {
  Db db;
  auto [from, from_node] = db.file("src/from.ts");
  std::vector<std::string> protected_paths;
  for (const char* kind : {"imports", "calls", "tests", "documents"}) {
    auto [f, node] = db.file("src/by_" + std::string(kind) + ".ts");
    // The edge ends at a symbol and not at the file node: reaching a node inside the file is
    // enough to protect the whole file.
    db.edge(from_node, db.symbol(f, "target"), kind, from);
    protected_paths.push_back("src/by_" + std::string(kind) + ".ts");
  }
  auto [self, self_node] = db.file("src/self.ts");
  db.edge(db.symbol(self, "a"), db.symbol(self, "b"), "calls", self);  // same file
  auto [other, other_node] = db.file("src/other_kind.ts");
  db.edge(from_node, other_node, "references", from);  // another kind
  db.edge(from_node, other_node, "contains", from);
  auto [nowhere, nowhere_node] = db.file("src/no_source.ts");
  db.edge(from_node, nowhere_node, "imports", std::nullopt);  // no source file: from elsewhere
  db.file("src/skipped.ts", "typescript", "skipped");
  // Inserted by hand because file() also creates a node. A parsed file without a file node gives
  // no candidate, and neither does the skipped file above.
  db.run("INSERT INTO files(path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, "
         "source_epoch_id) VALUES ('src/no_node.ts', 'h', 0, '0', 'typescript', 'parsed', 0, 1)");
  db.build();
  EXPECT_EQ(orphan_paths(db), (std::vector<std::string>{"src/from.ts", "src/other_kind.ts", "src/self.ts"}));
}

TEST(OrphanFiles, CandidateRowsAndReviewKinds) {
  Db db;
  auto [plain, plain_node] = db.file("src/plain.ts");
  auto [nolang, nolang_node] = db.file("src/nolang.ts", std::nullopt);
  auto [test_file, test_node] = db.file("src/plain.test.ts");
  auto [readme, readme_node] = db.file("README.md", "markdown");
  db.build();
  // The test file is loaded by its runner: no candidate of any kind.
  EXPECT_EQ(db.rows("SELECT candidate_id, node_id, confidence, severity FROM dead_code_candidates "
                    "WHERE file_id IN (" + std::to_string(plain) + ", " + std::to_string(nolang) + ", " +
                    std::to_string(test_file) + ", " + std::to_string(readme) + ") ORDER BY candidate_id"),
            (Rows{{"dead_code_candidate:orphan_file:" + std::to_string(plain), std::to_string(plain_node), "0.54", "low"},
                  {"dead_code_candidate:orphan_file:" + std::to_string(nolang), std::to_string(nolang_node), "0.42", "low"},
                  {"dead_code_candidate:orphan_file_review:" + std::to_string(readme), std::to_string(readme_node),
                   "0.18", "low"}}));
  EXPECT_EQ(orphan_paths(db, "orphan_file_review"), (std::vector<std::string>{"README.md"}));
  auto nolang_evidence = db.evidence("dead_code_candidate:orphan_file:" + std::to_string(nolang));
  EXPECT_TRUE(nolang_evidence.find("language")->is_null());
  EXPECT_EQ(nolang_evidence.find("confidenceCalibration")->find("languageFamily")->as_string(), "unknown");
  // A file whose path role calls for a manual look is not dropped. It moves to the review kind
  // with a lower confidence, 0.18 here, and the evidence records the path role as the reason.
  auto review = db.evidence("dead_code_candidate:orphan_file_review:" + std::to_string(readme));
  EXPECT_TRUE(review.find("blockedByPathRole")->as_bool());
  EXPECT_EQ(support::json::compact_json(*review.find("absenceClaims")->items()[0].find("excludedPositiveSignals")),
            R"(["runtime_or_manual_review_path_role"])");
  const auto reasons = support::json::parse(db.column("SELECT reason_json FROM dead_code_candidates WHERE file_id = " +
                                                      std::to_string(readme))[0])
                           .value();
  // The first six reasons, positions 0 to 5, belong to the candidate kind, and the classifier's
  // own codes for the path follow. A new fixed reason changes both this position and the 6 in the
  // size check below.
  EXPECT_EQ(reasons.items()[5].as_string(), "path_role_requires_manual_review");
  const auto classification = path_classification::classify_path_str("README.md", "markdown");
  EXPECT_EQ(reasons.size(), 6 + classification.reason_codes.size());
  EXPECT_EQ(reasons.items().back().as_string(), classification.reason_codes.back());
}

// Path and name are read out of the evidence JSON and not from the export tables, so a candidate
// whose evidence lacks either one would not match the expected text.
std::vector<std::string> unused_export_names(Db& db) {
  return db.column("SELECT json_extract(evidence_json, '$.path') || ':' || json_extract(evidence_json, '$.exportName') "
                   "FROM dead_code_candidates WHERE candidate_kind = 'unused_export' ORDER BY 1");
}

TEST(UnusedExports, ImportsThatCountAsUses) {
  Db db;
  auto [user, user_node] = db.file("src/user.ts");
  auto [star, star_node] = db.file("src/star.ts");
  db.export_symbol(star, db.symbol(star, "s1"), "s1");
  db.export_symbol(star, db.symbol(star, "s2"), "s2");
  // A star import uses the whole file, so neither s1 nor s2 may appear in the result.
  db.import_ref(user, star, std::nullopt, "*");
  auto [def, def_node] = db.file("src/def.ts");
  db.export_symbol(def, db.symbol(def, "main"), "main", true);
  db.export_symbol(def, db.symbol(def, "side"), "side");
  // A default import clears the export marked as default, here main. The named export side in the
  // same file stays a candidate.
  db.import_ref(user, def, std::nullopt, "default");
  auto [named, named_node] = db.file("src/named.ts");
  db.export_symbol(named, db.symbol(named, "byName"), "byName");
  db.export_symbol(named, db.symbol(named, "byNameOther"), "byNameOther");
  // The imported name has to equal the export name in full: byName is cleared, byNameOther is not.
  db.import_ref(user, named, std::nullopt, "byName");
  auto [node_file, node_file_node] = db.file("src/node.ts");
  const std::int64_t by_node = db.symbol(node_file, "renamed");
  db.export_symbol(node_file, by_node, "renamed");
  // This import has neither a file nor a name, just the resolved node, and that must be enough to
  // clear the export.
  db.import_ref(user, std::nullopt, by_node, std::nullopt);
  // Type-only from tests and stories (any case) does not count; from other files it does.
  auto [typed, typed_node] = db.file("src/typed.ts");
  const std::int64_t t1 = db.symbol(typed, "FromTest");
  const std::int64_t t2 = db.symbol(typed, "FromStory");
  const std::int64_t t3 = db.symbol(typed, "FromSource");
  const std::int64_t t4 = db.symbol(typed, "FromTestsDir");
  db.export_symbol(typed, t1, "FromTest");
  db.export_symbol(typed, t2, "FromStory");
  db.export_symbol(typed, t3, "FromSource");
  db.export_symbol(typed, t4, "FromTestsDir");
  // The upper-case SPEC.TS checks that test files are recognised whatever the case of the name.
  // pkg/tests/helper.ts has no test suffix and is recognised by its folder.
  auto [spec, spec_node] = db.file("src/typed.SPEC.TS");
  auto [story, story_node] = db.file("src/button.stories.tsx");
  auto [tests_dir, tests_dir_node] = db.file("pkg/tests/helper.ts");
  db.import_ref(spec, typed, t1, "FromTest", true);
  db.import_ref(story, typed, t2, "FromStory", true);
  db.import_ref(user, typed, t3, "FromSource", true);
  db.import_ref(tests_dir, typed, t4, "FromTestsDir", true);
  // A package index over its components does not count; over another folder it does.
  auto [index, index_node] = db.file("packages/ui/src/index.ts");
  auto [component, component_node] = db.file("packages/kit/src/components/card.tsx");
  auto [lib, lib_node] = db.file("packages/ui/src/lib/util.ts");
  const std::int64_t card = db.symbol(component, "Card");
  const std::int64_t util = db.symbol(lib, "util");
  db.export_symbol(component, card, "Card");
  db.export_symbol(lib, util, "util");
  // The component lies in packages/kit and the index in packages/ui, so an import by an index is
  // set aside even across packages. Card stays a candidate, while util, imported by the same
  // index, is cleared.
  db.import_ref(index, component, card, "Card");
  db.import_ref(index, lib, util, "util");
  db.build();
  EXPECT_EQ(unused_export_names(db),
            (std::vector<std::string>{"packages/kit/src/components/card.tsx:Card", "src/def.ts:side",
                                      "src/named.ts:byNameOther", "src/typed.ts:FromStory",
                                      "src/typed.ts:FromTest", "src/typed.ts:FromTestsDir"}));
  auto from_test = db.evidence("dead_code_candidate:unused_export:" +
                               db.column("SELECT export_id FROM export_symbols WHERE export_name = 'FromTest'")[0]);
  // The type-only import from the test file does not clear the export, but it is still counted in
  // the evidence, so a reader can see that a reference was found.
  EXPECT_EQ(from_test.find("absenceClaims")->items()[0].find("observedPositiveCount")->to_i64(), 1);
}

TEST(UnusedExports, SkipTestsInOrder) {
  // A case is one file with a single export. candidate says whether that export must be reported,
  // and same_file_call adds a call to it from another symbol of the same file.
  struct Case {
    std::string path;
    std::optional<std::string> target;  // a manifest entry target
    bool candidate;
    bool same_file_call = false;
  };
  // Names are matched as whole parts: plugin-sdk exempts a file but plugin-sdk-extra does not, and
  // __init__.py does but my__init__.py does not. The .d.ts suffix is matched without regard to
  // case. A call from the same file clears an export under scripts/, yet not under tools/.
  const std::vector<Case> cases = {
      {"src/widget.ts", std::nullopt, true},
      {"src/widget.d.ts", std::nullopt, false},
      {"src/Types.D.TS", std::nullopt, false},
      {"src/plugin-sdk/hook.ts", std::nullopt, false},
      {"lib/public-sdk/x/hook.ts", std::nullopt, false},
      {"src/plugin-sdk-extra/hook.ts", std::nullopt, true},
      {"pkg/__init__.py", std::nullopt, false},
      {"pkg/__main__.py", std::nullopt, false},
      {"pkg/my__init__.py", std::nullopt, true},
      {"scripts/build.ts", std::nullopt, false, true},
      {"scripts/build.ts", std::nullopt, true, false},
      {"tools/build.ts", std::nullopt, true, true},
      {"src/widget.ts", "src/widget.ts", false},
      {"SRC/Widget.TS", "src/widget.ts", false},
      {"src/widget.ts", "dist/widget.js", false},
      {"src/widget.mjs", "dist/widget.d.ts", false},
      {"src/widget.ts", "dist/other.js", true},
      // Other source and output folders, and a nested package's output.
      {"lib/widget.ts", "dist/widget.js", false},
      {"src/widget.ts", "lib/widget.js", false},
      {"src/widget.ts", "dist/esm/widget.mjs", false},
      {"packages/ui/src/widget.tsx", "packages/ui/dist/widget.js", false},
      {"packages/lib/src/widget.ts", "packages/lib/dist/widget.js", false},
      {"packages/ui/src/widget.ts", "packages/ux/dist/widget.js", true},
      {"lib/widget.ts", "dist/other.js", true},
      {"tools/widget.ts", "dist/widget.js", true},
      // A declaration file's module beside it.
      {"compat/src/index.js", "compat/src/index.d.ts", false},
      {"src/widget.mjs", "src/widget.d.mts", false},
      {"src/widget.ts", "src/other.d.ts", true},
      {"src/widget.json.js", "src/widget.d.ts", true},
      {"src/widget.ts", "src/widget", false},
      {"src/widget.mjs", "src/widget", false},
      {"src/widget/index.tsx", "src/widget", false},
      {"src/widget.json.ts", "src/widget", true},
      {"src/widgets.ts", "src/widget", true},
  };
  for (const Case& c : cases) {
    // A fresh database per case keeps files and manifests apart, which is also what allows the
    // same path to appear in several cases.
    Db db;
    auto [f, node] = db.file(c.path);
    const std::int64_t symbol = db.symbol(f, "exported");
    db.export_symbol(f, symbol, "exported");
    if (c.same_file_call) db.edge(db.symbol(f, "caller"), symbol, "calls", f);
    // A target protects its file directly, or the source it stands for: dist/widget.js covers
    // src/widget.ts, and src/widget covers src/widget/index.tsx. The package folder must agree, so
    // packages/ux/dist/widget.js does not cover packages/ui/src/widget.ts. The full stem must
    // agree too: widget.json.ts is not widget.
    if (c.target) {
      auto [m, mn] = db.file("package.json", "json");
      db.run("INSERT INTO package_manifest_entrypoints(manifest_file_id, manifest_path, entrypoint_kind, "
             "target_specifier, target_path) VALUES (?1, 'package.json', 'main', ?2, ?2)",
             m, *c.target);
    }
    db.build();
    // The file has one export and the manifest none, so the result has zero or one entries and its
    // size is enough to decide the case.
    EXPECT_EQ(unused_export_names(db).size(), c.candidate ? 1u : 0u)
        << c.path << " " << c.target.value_or("") << " " << c.same_file_call;
  }
}

TEST(UnusedExports, PackageEntryFiles) {
  Db db;
  // No entry targets are stored here: the presence of a package.json makes its folder a package.
  // Apps/Web against apps/web checks that the folder is compared without regard to case.
  for (const char* manifest : {"packages/ui/package.json", "Apps/Web/package.json"}) db.file(manifest, "json");
  // The flag says whether the export is expected as a candidate. Entry names count beside the
  // manifest or directly in its src folder, so src/lib/button.ts is reported. packages/uikit must
  // not pass as part of packages/ui, and client.py shows that the extension matters, since file()
  // stores it as typescript too.
  const std::vector<std::pair<std::string, bool>> files = {
      {"packages/ui/api.ts", false},         {"packages/ui/src/client.tsx", false},
      {"packages/ui/src/lib/button.ts", true}, {"packages/ui/src/widgets.ts", true},
      {"packages/ui/src/index.d.ts", false},   {"apps/web/src/main.ts", false},
      {"packages/uikit/api.ts", true},         {"packages/ui/client.py", true},
  };
  for (const auto& [path, expected] : files) {
    auto [f, node] = db.file(path);
    db.export_symbol(f, db.symbol(f, "thing"), "thing");
  }
  db.build();
  std::vector<std::string> expected;
  for (const auto& [path, candidate] : files) {
    if (candidate) expected.push_back(path + ":thing");
  }
  // The table above is not in path order, while the query returns sorted text, so the expected
  // names need the same order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(unused_export_names(db), expected);
}

TEST(UnusedExports, CandidateRow) {
  Db db;
  auto [f, node] = db.file("src/widget.kt", "kotlin");
  const std::int64_t symbol = db.symbol(f, "render");
  // This sibling's name contains render, which is what turns on
  // sameFileSymbolNameContainsExportName further down.
  db.symbol(f, "renderAll");
  const std::int64_t id = db.export_symbol(f, symbol, "render", false, 12);
  // Outside scripts/, a call from the same file does not clear the export. It is noted in the
  // evidence as an excluded signal instead.
  db.edge(db.symbol(f, "caller"), symbol, "calls", f);
  db.build();
  const std::string cid = "dead_code_candidate:unused_export:" + std::to_string(id);
  EXPECT_EQ(db.rows("SELECT file_id, node_id, confidence, severity, verification_status FROM dead_code_candidates "
                    "WHERE candidate_id = '" + cid + "'"),
            (Rows{{std::to_string(f), std::to_string(symbol), "0.52", "low", "verification_required"}}));
  auto evidence = db.evidence(cid);
  EXPECT_EQ(evidence.find("sourceLine")->to_i64(), 12);
  EXPECT_EQ(evidence.find("exportKind")->as_string(), "function");
  EXPECT_TRUE(evidence.find("sameFileSymbolNameContainsExportName")->as_bool());
  EXPECT_EQ(support::json::compact_json(*evidence.find("absenceClaims")->items()[0].find("excludedPositiveSignals")),
            R"(["same_file_call"])");
  const auto reasons =
      support::json::parse(db.column("SELECT reason_json FROM dead_code_candidates WHERE candidate_id = '" + cid + "'")[0])
          .value();
  EXPECT_EQ(reasons.items()[0].as_string(), "export_symbol_indexed");
  // The fifth reason depends on the language of the file, kotlin in this test.
  EXPECT_EQ(reasons.items()[4].as_string(), "language_calibration_review_inventory_early_maturity");
}

// The flag says whether another node of the file has a name containing the
// export name, ignoring ASCII case: the same answer as SQLite's
// instr(lower(name), lower(export_name)) > 0 over the file's other nodes.
TEST(UnusedExports, SameFileNameContainmentMatchesSqlite) {
  Db db;
  auto [f, file_node] = db.file("src/Render.ts");
  auto [g, g_node] = db.file("src/other.ts");
  db.symbol(g, "renderEverything");  // another file does not count
  // The list holds substrings (ba in abab), names that differ in case, two equal names, and r%_,
  // which must be taken literally and not as a LIKE pattern. Non-ASCII letters differ by case
  // without matching, since just ASCII is folded.
  const std::vector<std::string> names = {"render", "RenderAll", "ünïcode", "ÜNÏ", "abab", "ba", "x", "", "solo",
                                          "dup", "dup", "r%_", "renderer"};
  for (const std::string& name : names) {
    const std::int64_t node = db.symbol(f, name);
    db.export_symbol(f, node, name);
  }
  db.build();
  // The second column is the flag from the evidence and the third is SQLite's own answer. A JSON
  // boolean is extracted as 1 or 0, the same text that EXISTS gives. Siblings are excluded by node
  // id, so each dup finds the other.
  const Rows got = db.rows(
      "SELECT e.export_id, json_extract(c.evidence_json, '$.sameFileSymbolNameContainsExportName'), "
      "EXISTS(SELECT 1 FROM nodes sibling WHERE sibling.file_id = e.file_id AND sibling.node_id != e.node_id "
      "AND instr(lower(sibling.display_name), lower(e.export_name)) > 0) "
      "FROM export_symbols e JOIN dead_code_candidates c ON c.candidate_id = "
      "'dead_code_candidate:unused_export:' || e.export_id ORDER BY e.export_id");
  // The inner join drops exports that have no candidate. Equal sizes make sure that each name in
  // the list was really compared.
  ASSERT_EQ(got.size(), names.size());
  int contained = 0;
  for (const auto& row : got) {
    EXPECT_EQ(row[1], row[2]) << "export " << row[0];
    contained += row[2] == "1";
  }
  // Guards against a flag that is constant. render, ba and both dup are contained in another name,
  // which already makes four, while solo is not, so the count must lie between the two bounds.
  EXPECT_GT(contained, 3);
  EXPECT_LT(contained, static_cast<int>(names.size()));
}

}  // namespace
