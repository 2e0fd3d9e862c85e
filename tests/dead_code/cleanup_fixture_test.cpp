// Dead-code candidates of small TypeScript repositories indexed by the
// command line, read back with SQLite: what each generator stores, what
// removes a candidate, and that every road that rebuilds the index leaves
// the epoch marker on the summary's epoch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dead_code/cleanup.h"
#include "service/sql_service.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::read_file;
using test_support::run_binary;
using test_support::write_file;
using Rows = std::vector<std::vector<std::string>>;

// A repository on disk together with its index. Members are initialised in the order they are
// declared: root is built from dir and art from root, so that order must stay. Call write() for
// the sources and index() once before using anything that reads the database or summary.json. A
// test that wants no shared state makes another Repo.
struct Repo {
  test_support::TempDir dir;
  fs::path root = dir / "repo";
  // db() and summary() open files below this folder directly, without asking the binary where it
  // put them, so the path has to match the one the binary writes to under the repository root.
  fs::path art = root / ".quor/zero-rirudoraruvu";

  // rel is relative to root and text is the whole new content. Tests call this again with a path
  // they wrote before to stand for an edit; the index knows nothing of it until a command or
  // daemon op runs.
  void write(const std::string& rel, const std::string& text) { write_file(root / rel, text); }
  // args[0] has to be the subcommand, because the repository option goes in right behind it:
  // {"reindex-sql"} becomes {"reindex-sql", "--repo", root}. An empty args is not allowed, as
  // begin() + 1 would then point past the end.
  test_support::RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.begin() + 1, {"--repo", root.string()});
    return run_binary(all);
  }
  // The first build that every other reader here depends on. The lightweight scope stores the
  // dead-code candidates during the build itself, so tests read them without running a query
  // first. It returns void because ASSERT_EQ needs that, and a failed assertion leaves this
  // method, not the calling test.
  void index() {
    auto r = run({"index-sql", "--derived-report-scope", "lightweight"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Read and parsed again on each call. Commands and daemon ops move the epoch, so a Value kept
  // from before one of them could be compared with a newer marker.
  json::Value summary() { return json::parse(read_file(art / "summary.json")).value(); }
  // Opens a new connection for each call and hands its ownership to the caller. The mode is
  // read_write because tests also use it to create and drop a trigger and to hold a write
  // transaction, besides reading rows.
  sql_index::Connection db() {
    auto c = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_write);
    EXPECT_TRUE(c.ok());
    // The connection is moved out of the result object, so c holds nothing useful afterwards and
    // the caller's copy decides when the database is closed.
    return std::move(*c);
  }
  // Runs one query and returns each cell as text, which lets a test compare whole tables with one
  // EXPECT_EQ. Numbers arrive as their text form too, so a confidence is compared with "0.55" and
  // not with a double.
  Rows rows(const std::string& sql) {
    auto c = db();
    Rows out;
    // stmt is declared after c, so it is destroyed first, while the connection it was prepared on
    // is still open. Swapping the two declarations would reverse that.
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    // stmt.ok() does not change inside the loop: it only keeps the body from running when the
    // prepare failed. The loop ends through the break, either on a step that failed or on one that
    // reports no further row.
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      std::vector<std::string> r;
      // SQL NULL becomes the text "<null>" so that a comparison can tell it from a stored empty
      // string. That difference matters for values such as the epoch marker, where the empty
      // string has its own meaning.
      for (int i = 0; i < stmt->column_count(); ++i) r.push_back(stmt->column_is_null(i) ? "<null>" : stmt->column_text(i));
      out.push_back(std::move(r));
    }
    return out;
  }
  // Keeps the first cell of each row, so the query should select the wanted value first. No rows
  // gives an empty vector; a caller that writes [0] after it relies on the row being there.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& r : rows(sql)) out.push_back(r[0]);
    return out;
  }
  std::string marker() {
    auto r = column("SELECT value FROM artifact_metadata WHERE key = 'deadCodeCandidatesEpoch'");
    return r.empty() ? "<none>" : r[0];
  }
  // The marker names the summary's epoch and the summary does not warn.
  void expect_current(const std::string& step) {
    // One parsed copy serves both checks, so the warnings and the epoch come from the same state
    // of the file. step is only a label, needed because one test calls this after many different
    // commands.
    json::Value s = summary();
    // Only this one warning text is refused. Other warnings may be in the list, so a build that
    // warns about something else still passes.
    for (const auto& w : s.find("warnings")->items()) {
      EXPECT_NE(w.as_string(), "derived_report_not_built:dead_code_candidates") << step;
    }
    // Comparing with the summary, and not with a fixed hash, keeps the check valid after any edit.
    // A road that moves the summary to a new epoch without rebuilding the candidates leaves the
    // old hash or an empty marker here and fails.
    EXPECT_EQ(marker(), s.find("sourceEpochHash")->as_string()) << step;
  }
  std::string status() {
    auto r = column("SELECT value FROM artifact_metadata WHERE key = 'deadCodeReportStatus'");
    return r.empty() ? "<none>" : r[0];
  }
  // A patch leaves the report stale; the next query rebuilds it for the
  // summary's epoch and calls it complete.
  void expect_rebuilt_on_query(const std::string& step) {
    // These two checks have to come before the query below, because the query itself fills the
    // marker and changes the status. After it, nothing would show that the patch had left the
    // report stale.
    EXPECT_EQ(marker(), "") << step;
    EXPECT_EQ(status(), "deferred") << step;
    // The query command does the rebuild as a side effect of being asked. Tests that look at
    // candidates after a patch must call this helper first, or they would read the rows from
    // before the edit.
    auto r = run({"dead-code-candidates-sql"});
    ASSERT_EQ(r.exit_code, 0) << step << ": " << r.err;
    expect_current(step);
    EXPECT_EQ(status(), "complete") << step;
  }
  // where is pasted into the SQL as it stands and has to pick out exactly one candidate, for
  // example by its exportName. The result is the evidence of that row, parsed.
  json::Value evidence(const std::string& where) {
    auto r = column("SELECT evidence_json FROM dead_code_candidates WHERE " + where);
    EXPECT_EQ(r.size(), 1u) << where;
    // With no matching row the text "null" is parsed in place of r[0], so the failed count above
    // is reported without reading past the end of an empty vector.
    return json::parse(r.empty() ? "null" : r[0]).value();
  }
  // what can be any SQL expression over c (the candidate) and f (its file). The default gives
  // paths; unused exports and dependencies are usually asked for by a name taken out of
  // evidence_json, since a path alone cannot tell two exports of one file apart.
  std::vector<std::string> candidates(const std::string& kind, const std::string& what = "f.path") {
    // The LEFT JOIN keeps a candidate whose file_id matches no file, which an inner join would
    // drop. ORDER BY 1 sorts on the selected expression, so tests can compare the whole list and
    // not just look for single entries.
    return column("SELECT " + what + " FROM dead_code_candidates c LEFT JOIN files f ON f.file_id = c.file_id "
                  "WHERE c.candidate_kind = '" + kind + "' ORDER BY 1");
  }
};

// Whole strings are compared, so "src/alpha.ts" is not found through a longer path or key that
// contains it.
bool has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Turns a JSON array of strings into a vector, so that an EXPECT_EQ checks content, count and
// order at once and prints both lists when they differ.
std::vector<std::string> strings(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.items()) out.push_back(item.as_string());
  return out;
}

// The common starting point of three tests. Nothing imports alpha.ts or uses.ts, so both are
// orphans; the exports alpha and gamma have no use while beta has one; and neither declared
// package is imported. Adding a file or an import here changes what those tests expect.
void write_basic(Repo& repo) {
  // One runtime and one development dependency, because the two kinds get different confidences:
  // 0.6 for lodash and 0.55 for left-pad.
  repo.write("package.json",
             R"({"name":"fx","version":"1.0.0","dependencies":{"lodash":"4.0.0"},"devDependencies":{"left-pad":"1.0.0"}})");
  repo.write("src/alpha.ts", "export function alpha() {\n  return 1;\n}\n");
  // beta is used and gamma is not, within one file. That shows exports are judged one by one, and
  // that a file which is imported can still hold an unused export.
  repo.write("src/beta.ts", "export function beta() {\n  return 2;\n}\nexport function gamma() {\n  return 3;\n}\n");
  // The only import in the fixture. It gives beta its use and keeps beta.ts from being an orphan,
  // while uses.ts itself stays one because nothing imports it.
  repo.write("src/uses.ts", "import { beta } from \"./beta\";\nexport const used = beta();\n");
}

// Pins what is stored for each kind of candidate: the id, confidence, severity, reasons and
// evidence. It then builds a second time to show that the rows depend on the sources and not on
// the run.
TEST(DeadCodeFixture, CandidatesOfALightweightBuild) {
  Repo repo;
  write_basic(repo);
  repo.index();
  repo.expect_current("index-sql");

  // Unused dependencies.
  const Rows deps = repo.rows(
      "SELECT candidate_id, confidence, severity, reason_json, evidence_json FROM dead_code_candidates "
      "WHERE candidate_kind = 'unused_dependency' ORDER BY confidence");
  // The order by confidence fixes the indexes used below: deps[0] is left-pad with 0.55 and
  // deps[1] is lodash with 0.6. The count has to be asserted first, since those indexes need both
  // rows.
  ASSERT_EQ(deps.size(), 2u);
  // The candidate id ends in the id of the dependency row, not in the package name, so that id is
  // looked up and not written into the test.
  const std::string left_pad_id = repo.column(
      "SELECT dependency_id FROM package_dependencies WHERE package_name = 'left-pad'")[0];
  EXPECT_EQ(deps[0][0], "dead_code_candidate:unused_dependency:" + left_pad_id);
  EXPECT_EQ(deps[0][1], "0.55");
  EXPECT_EQ(deps[0][2], "low");
  // The reasons are compared as the stored text, not as parsed JSON, so their order and the lack
  // of spaces are part of what is checked.
  EXPECT_EQ(deps[0][3],
            R"(["package_dependency_declared","no_static_package_import_ref","candidate_only_negative_evidence",)"
            R"("dependency_candidates_ignore_path_role_until_manifest_verification"])");
  json::Value pad = json::parse(deps[0][4]).value();
  const json::Value& claim = pad.find("absenceClaims")->items()[0];
  EXPECT_EQ(claim.find("claimKind")->as_string(), "declared_dependency_has_no_static_package_import_refs");
  // The claim is stored as not closed-world: having no static import does not prove that the
  // package is unused. The list checked next names the signals left out of the claim, such as
  // package scripts and runtime plugins.
  EXPECT_FALSE(claim.find("closedWorld")->as_bool());
  EXPECT_EQ(strings(*claim.find("excludedPositiveSignals")),
            (std::vector<std::string>{"package_scripts", "tooling_config", "runtime_plugins"}));
  EXPECT_EQ(pad.find("packageName")->as_string(), "left-pad");
  EXPECT_EQ(pad.find("dependencyKind")->as_string(), "dev");
  EXPECT_EQ(deps[1][1], "0.6");
  EXPECT_EQ(json::parse(deps[1][4]).value().find("packageName")->as_string(), "lodash");

  // The orphan file.
  const Rows alpha = repo.rows(
      "SELECT c.candidate_id, c.confidence, c.severity, c.reason_json, c.evidence_json, f.file_id "
      "FROM dead_code_candidates c JOIN files f ON f.file_id = c.file_id "
      "WHERE c.candidate_kind = 'orphan_file' AND f.path = 'src/alpha.ts'");
  // The query also selects file_id as its last column, so alpha[0][5] can be used to rebuild the
  // expected candidate id from the fixed prefix.
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0][0], "dead_code_candidate:orphan_file:" + alpha[0][5]);
  EXPECT_EQ(alpha[0][1], "0.54");
  std::vector<std::string> reasons = strings(json::parse(alpha[0][3]).value());
  // Only the first six reasons are pinned, and later ones may be added without breaking the test.
  // If fewer than six were stored, resize would fill up with empty strings and the comparison
  // below would fail, so a short list is still caught.
  reasons.resize(6);
  EXPECT_EQ(reasons, (std::vector<std::string>{"file_indexed", "no_inbound_structural_edges",
                                               "candidate_only_negative_evidence",
                                               "cleanup_confidence_calibrated_per_language",
                                               "language_calibration_ts_js_knip_benchmark",
                                               "corpus_path_role_allows_orphan_file_candidate"}));
  json::Value alpha_evidence = json::parse(alpha[0][4]).value();
  // The claim holds a confidence in words beside the number in the row: "medium" here and 0.54 in
  // the column. Both are checked because they are stored separately.
  EXPECT_EQ(alpha_evidence.find("absenceClaims")->items()[0].find("confidence")->as_string(), "medium");
  EXPECT_FALSE(alpha_evidence.find("blockedByPathRole")->as_bool());
  EXPECT_EQ(alpha_evidence.find("language")->as_string(), "typescript");
  // beta.ts is imported; uses.ts nothing imports.
  EXPECT_FALSE(has(repo.candidates("orphan_file"), "src/beta.ts"));
  EXPECT_TRUE(has(repo.candidates("orphan_file"), "src/uses.ts"));

  // Unused exports: gamma and alpha, not beta.
  const Rows gamma = repo.rows(
      "SELECT confidence, severity, evidence_json FROM dead_code_candidates c JOIN export_symbols e "
      "ON c.candidate_id = 'dead_code_candidate:unused_export:' || e.export_id WHERE e.export_name = 'gamma'");
  // The join rebuilds the candidate id from the fixed prefix and the export's own id. Getting one
  // row therefore confirms the form of the id as well as the candidate itself.
  ASSERT_EQ(gamma.size(), 1u);
  EXPECT_EQ(gamma[0][0], "0.7");
  EXPECT_EQ(gamma[0][1], "medium");
  json::Value g = json::parse(gamma[0][2]).value();
  EXPECT_EQ(g.find("exportName")->as_string(), "gamma");
  EXPECT_EQ(g.find("sourceLine")->to_i64(), 4);
  EXPECT_EQ(g.find("path")->as_string(), "src/beta.ts");
  // The names come from the evidence, because alpha, beta and gamma have to be told apart by
  // export and not by file: beta and gamma share the path src/beta.ts.
  const auto exported = repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')");
  EXPECT_TRUE(has(exported, "alpha"));
  EXPECT_FALSE(has(exported, "beta"));

  // One path-role row per file with the two policy texts.
  EXPECT_EQ(repo.column("SELECT COUNT(*) FROM files"), repo.column("SELECT COUNT(*) FROM cleanup_path_roles"));
  // DISTINCT leaves a single row only when every path-role row carries the same two texts, so one
  // comparison covers the whole table.
  EXPECT_EQ(repo.rows("SELECT DISTINCT policy_version, policy_source FROM cleanup_path_roles"),
            (Rows{{"deterministic_path_classification_v1",
                   "zero-rirudoraruvu-vrel;calibrated-with-20260608-path-audits"}}));
  // The path is stored both here and in files. Counting the rows where the two differ, and
  // expecting 0, checks that the copies agree for every file.
  EXPECT_EQ(repo.column("SELECT COUNT(*) FROM cleanup_path_roles r JOIN files f USING(file_id) WHERE r.path != f.path"),
            (std::vector<std::string>{"0"}));

  // A second build of the unchanged fixture stores the same rows.
  const std::string all =
      "SELECT candidate_id, candidate_kind, file_id, node_id, confidence, severity, reason_json, evidence_json, "
      "verification_status, source_epoch_hash, scope_policy_hash FROM dead_code_candidates ORDER BY candidate_id";
  // The column list leaves out created_at_ms, which can differ between two builds of the same
  // sources. Everything that is selected, the ids and the source epoch hash included, has to come
  // out the same again.
  const Rows first = repo.rows(all);
  // Full mode is asked for so that the second run builds the index again although no source has
  // changed since the first one.
  auto again = repo.run({"index-sql", "--derived-report-scope", "lightweight", "--mode", "full"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(repo.rows(all), first);
  repo.expect_current("second index-sql");
}

// One repository goes through every road in turn: two commands that patch or reindex, a
// reports-only build, an auto-update and three daemon ops. Each step edits the sources the step
// before left behind, so steps cannot be reordered or taken out alone. The two patch roads defer
// the report; the others must return with it current.
TEST(DeadCodeFixture, UsesRemoveCandidatesOnEveryRoad) {
  Repo repo;
  write_basic(repo);
  repo.index();

  // A patch: importing alpha by name, and the runtime dependency.
  repo.write("src/uses.ts",
             "import { beta } from \"./beta\";\nimport { alpha } from \"./alpha\";\nimport _ from \"lodash\";\n"
             "export const used = beta() + alpha() + _.size([]);\n");
  // Only the named file is patched, yet the edit changes candidates that belong to other files:
  // alpha.ts is no longer an orphan, its export is used, and lodash from package.json is imported.
  auto r = repo.run({"patch-file-sql", "--path", "src/uses.ts"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // This also runs the query that rebuilds the candidates, so it has to stand before the checks
  // below; they would otherwise see the rows from before the patch.
  repo.expect_rebuilt_on_query("patch-file-sql");
  EXPECT_FALSE(has(repo.candidates("orphan_file"), "src/alpha.ts"));
  EXPECT_FALSE(has(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')"), "alpha"));
  // The whole list is compared: lodash has to be gone and left-pad, still imported nowhere, has to
  // remain. A rebuild that lost all dependency candidates would fail here.
  EXPECT_EQ(repo.candidates("unused_dependency", "json_extract(c.evidence_json, '$.packageName')"),
            (std::vector<std::string>{"left-pad"}));

  // A reindex: gamma imported by name.
  repo.write("src/uses.ts",
             "import { beta, gamma } from \"./beta\";\nimport { alpha } from \"./alpha\";\nimport _ from \"lodash\";\n"
             "import pad from \"left-pad\";\nexport const used = beta() + gamma() + alpha() + _.size([]) + pad;\n");
  // No derived-report scope is passed, and still no query is needed afterwards: the reindex itself
  // has to bring the candidates to the new epoch.
  r = repo.run({"reindex-sql"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  repo.expect_current("reindex-sql");
  EXPECT_FALSE(has(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')"), "gamma"));
  // Both declared packages are imported by uses.ts now, so no dependency candidate may be left
  // over from the earlier builds.
  EXPECT_TRUE(repo.candidates("unused_dependency").empty());

  // The sources are the same as at the reindex above. Only the reports are built again, and the
  // marker has to stay on the summary's epoch.
  r = repo.run({"index-sql", "--mode", "reports-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  repo.expect_current("reports-only");

  // The daemon's patch_file op.
  repo.write("src/alpha.ts", "export function alpha() {\n  return 10;\n}\nexport function delta() {\n  return 4;\n}\n");
  // This request object is used for three ops in a row. Only op is changed later; the id, the
  // repository and the path keep the values set here.
  service::DaemonRequest request;
  request.request_id = "t";
  // A temporary folder can lie behind a symbolic link. canonical() resolves it, so that the path
  // in the request and the root passed to the handler are spelled the same way.
  request.repo_path = fs::canonical(repo.root).string();
  request.op = "patch_file";
  request.path = "src/alpha.ts";
  // The handler is called inside the test process, not through the binary, so this covers the
  // daemon's own way to a patch. As with the command, the report is stale afterwards until a query
  // is run.
  service::DaemonResponse response = service::handle_sql_request(fs::canonical(repo.root), repo.art, request);
  ASSERT_TRUE(response.ok) << response.error.value_or("");
  repo.expect_rebuilt_on_query("patch_file op");
  // delta was added by this edit and nothing imports it, so finding it shows that the rebuilt rows
  // come from the patched text and not from the older index.
  EXPECT_TRUE(has(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')"), "delta"));

  // An auto-update pass after an edit.
  repo.write("src/beta.ts", "export function beta() {\n  return 2;\n}\nexport function gamma() {\n  return 3;\n}\n"
                            "export function epsilon() {\n  return 5;\n}\n");
  // The command is given no path, so the pass has to find the edited beta.ts by itself. The new
  // export epsilon, looked for below, is the proof that it did.
  r = repo.run({"auto-update-sql"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  repo.expect_current("auto-update-sql");
  EXPECT_TRUE(has(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')"), "epsilon"));

  // The router's auto_update and reindex ops.
  repo.write("src/beta.ts", "export function beta() {\n  return 2;\n}\nexport function zeta() {\n  return 6;\n}\n");
  // The edit before this replaced gamma with zeta although uses.ts still imports gamma, so the
  // index now holds an import of a missing name. request.path still says src/alpha.ts; finding
  // zeta, which is in src/beta.ts, shows that the op picks up changes beyond that path.
  request.op = "auto_update";
  response = service::handle_sql_request(fs::canonical(repo.root), repo.art, request);
  ASSERT_TRUE(response.ok) << response.error.value_or("");
  repo.expect_current("auto_update op");
  EXPECT_TRUE(has(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')"), "zeta"));
  // Nothing was edited since the last op. The reindex still has to leave the marker equal to the
  // summary's epoch.
  request.op = "reindex";
  response = service::handle_sql_request(fs::canonical(repo.root), repo.art, request);
  ASSERT_TRUE(response.ok) << response.error.value_or("");
  repo.expect_current("reindex op");
}

// Builds one repository with exports in places that other code reaches without an import in the
// repository, next to similar exports in ordinary places. The complete list of unused exports is
// compared, so a file added to this fixture may need an entry there too.
TEST(DeadCodeFixture, PublicSurfacesAreNotUnusedExports) {
  Repo repo;
  // The main entry points into dist/, which the fixture does not contain. src/widget-core.ts has
  // to be recognised as its source, while lib/exported.mjs is named directly by the exports map.
  repo.write("package.json",
             R"({"name":"root","version":"1.0.0","main":"./dist/widget-core.js","exports":{"./x":"./lib/exported.mjs"}})");
  repo.write("src/widget-core.ts", "export function widgetCore() { return 1; }\n");  // built into dist/
  repo.write("lib/exported.mjs", "export function exported() { return 1; }\n");
  repo.write("src/types.d.ts", "export type Declared = number;\n");
  // The same kind of file with its ending in capitals: it has to be treated as a declaration file
  // too, so the ending is matched without regard to case.
  repo.write("src/Types.D.TS", "export type Declared2 = number;\n");
  repo.write("src/plugin-sdk/hook.ts", "export function hook() { return 1; }\n");
  repo.write("src/public-sdk/pub.ts", "export function pub() { return 1; }\n");
  repo.write("pkg/__init__.py", "def init_fn():\n    return 1\n");
  repo.write("pkg/__main__.py", "def main_fn():\n    return 1\n");
  repo.write("pkg/helpers.py", "def helper_fn():\n    return 1\n");
  // A nested package without an entry point in its manifest. Its api.ts and src/client.tsx count
  // as public, while src/widgets.ts and src/lib/button.ts in the same package do not.
  repo.write("packages/ui/package.json", R"({"name":"ui","version":"1.0.0"})");
  repo.write("packages/ui/api.ts", "export function uiApi() { return 1; }\n");
  repo.write("packages/ui/src/client.tsx", "export function uiClient() { return 1; }\n");
  repo.write("packages/ui/src/lib/button.ts", "export function libButton() { return 1; }\n");
  repo.write("packages/ui/src/widgets.ts", "export function widgets() { return 1; }\n");
  repo.write("scripts/build.ts", "export function build() { return 1; }\nbuild();\n");
  // The same text as scripts/build.ts, so only the folder differs. The call to build() in its own
  // file does not count as a use here: this copy is reported, and the one under scripts/ is not.
  repo.write("tools/build.ts", "export function build() { return 1; }\nbuild();\n");
  // Uses that do not count: a package index over its components, and a
  // type-only import from a test.
  repo.write("packages/ui/src/components/button.tsx", "export function Button() { return 1; }\n");
  // The index uses Button only to gather it into a list, and Button is expected to be reported all
  // the same. The list's own name, all, does not appear among the expected candidates.
  repo.write("packages/ui/src/index.ts", "import { Button } from \"./components/button\";\nexport const all = [Button];\n");
  repo.write("src/typed.ts", "export interface Shape { a: number }\nexport function plain() { return 1; }\n");
  repo.write("src/typed.test.ts", "import type { Shape } from \"./typed\";\nexport const s: Shape = { a: 1 };\n");
  repo.index();
  // Path and name are joined with a colon, because build exists in two files and a bare name could
  // not say which one was reported. The rows are sorted by that joined text, so the expected list
  // has to keep the same order.
  EXPECT_EQ(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.path') || ':' || "
                                             "json_extract(c.evidence_json, '$.exportName')"),
            (std::vector<std::string>{"packages/ui/src/components/button.tsx:Button",
                                      "packages/ui/src/lib/button.ts:libButton", "packages/ui/src/widgets.ts:widgets",
                                      "pkg/helpers.py:helper_fn", "src/typed.ts:Shape", "src/typed.ts:plain",
                                      "tools/build.ts:build"}));
  // Every skipped export is there to be skipped, from a plain file.
  for (const char* path : {"src/widget-core.ts", "lib/exported.mjs", "src/types.d.ts", "src/Types.D.TS",
                           "src/plugin-sdk/hook.ts", "src/public-sdk/pub.ts", "pkg/__init__.py", "pkg/__main__.py",
                           "packages/ui/api.ts", "packages/ui/src/client.tsx", "scripts/build.ts"}) {
    // An export that was never indexed would also be missing from the unused list. Requiring
    // exactly one export row for the file rules that out.
    EXPECT_EQ(repo.column("SELECT COUNT(*) FROM export_symbols e JOIN files f USING(file_id) WHERE f.path = '" +
                          std::string(path) + "'"),
              (std::vector<std::string>{"1"}))
        << path;
    // What a manifest names is referenced; a declaration file is at most
    // an orphan to review; `python -m pkg` runs pkg/__main__.py, which
    // loads pkg/__init__.py.
    const std::string p(path);
    // The three flags explain why a file in the list is not a plain orphan. For
    // src/plugin-sdk/hook.ts all three are false: its export is not reported as unused, yet the
    // file is still expected as an orphan_file.
    const bool named = p == "src/widget-core.ts" || p == "lib/exported.mjs";
    const bool declaration = p == "src/types.d.ts" || p == "src/Types.D.TS";
    const bool program = p == "pkg/__main__.py" || p == "pkg/__init__.py";
    // Comparing two booleans checks both directions: a wrong candidate fails and so does a missing
    // one. src/types.d.ts, for instance, must be absent here and present in the orphan_file_review
    // check below.
    EXPECT_EQ(has(repo.candidates("orphan_file"), path), !named && !declaration && !program) << path;
    EXPECT_EQ(has(repo.candidates("orphan_file_review"), path), declaration) << path;
  }
  // The test's type-only import is counted though it does not block.
  json::Value shape = repo.evidence("json_extract(evidence_json, '$.exportName') = 'Shape'");
  EXPECT_EQ(shape.find("absenceClaims")->items()[0].find("observedPositiveCount")->to_i64(), 1);
  // The calibration depends on the language. This export is judged as typescript, and the Python
  // helper below carries its own confidence of 0.57.
  EXPECT_EQ(shape.find("confidenceCalibration")->find("effectiveLanguage")->as_string(), "typescript");
  json::Value helper = repo.evidence("json_extract(evidence_json, '$.exportName') = 'helper_fn'");
  // The doubles are compared exactly, so the number in the evidence has to read back as the same
  // value as the literal 0.57.
  EXPECT_EQ(helper.find("confidenceCalibration")->find("confidence")->to_f64(), 0.57);
  // A test file nothing references is loaded by its runner: no candidate.
  EXPECT_EQ(repo.column("SELECT COUNT(*) FROM dead_code_candidates "
                        "WHERE json_extract(evidence_json, '$.path') = 'src/typed.test.ts'"),
            (std::vector<std::string>{"0"}));
}

// A trigger makes each insert of a candidate fail, and two kinds of failure are compared. A failed
// query rebuild has to leave the old rows in place; a failed full build leaves the tables empty.
// In both cases the marker stays empty, so that a later rebuild is not skipped.
TEST(DeadCodeFixture, AFailingStepRollsBack) {
  Repo repo;
  write_basic(repo);
  repo.index();
  // Only inserts are refused, while deletes still work, so a rebuild that clears the table first
  // gets partway before it fails. The trigger is stored in the database file, which is why the
  // binary meets it on its own connection. The text 'refused' is looked for in its error output.
  const std::string refuse =
      "CREATE TRIGGER refuse BEFORE INSERT ON dead_code_candidates BEGIN SELECT RAISE(ABORT, 'refused'); END";

  // A patch writes no candidate: it succeeds and leaves the report stale.
  // The query's rebuild fails midway and rolls back: the rows, the empty
  // marker and the "deferred" status stay, so the next query rebuilds.
  ASSERT_TRUE(repo.db().exec(refuse).ok());
  repo.write("src/alpha.ts", "export function alpha() {\n  return 11;\n}\n");
  auto r = repo.run({"patch-file-sql", "--path", "src/alpha.ts"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // created_at_ms is selected on purpose, unlike in the test of two equal builds. Rows deleted and
  // written again with the same content would normally show a new time, so equality means that the
  // old rows were kept.
  const std::string all = "SELECT candidate_id, evidence_json, created_at_ms FROM dead_code_candidates ORDER BY 1";
  // Taken after the patch and before the query, because the state the failed rebuild has to return
  // to is the one the patch left.
  const Rows before = repo.rows(all);
  EXPECT_EQ(repo.marker(), "");
  EXPECT_EQ(repo.status(), "deferred");
  r = repo.run({"dead-code-candidates-sql"});
  // The exit code alone could come from some other error. The text from the trigger, checked next,
  // ties the failure to the refused insert.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  // The rows, the marker and the status have to go back together. If the marker were filled in
  // spite of the failure, the old rows would pass as current for the new epoch.
  EXPECT_EQ(repo.rows(all), before);
  EXPECT_EQ(repo.marker(), "");
  EXPECT_EQ(repo.status(), "deferred");

  // After a build: the projection emptied the tables and the marker.
  r = repo.run({"index-sql", "--derived-report-scope", "lightweight", "--mode", "full"});
  EXPECT_NE(r.exit_code, 0);
  // Here the old rows are gone, unlike after the failed query. Emptying the tables belongs to an
  // earlier step of the build, which stays in force when the later step that fills them fails.
  EXPECT_EQ(repo.column("SELECT COUNT(*) FROM dead_code_candidates"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(repo.marker(), "");

  // So the lazy path rebuilds once the fault is gone.
  auto db = repo.db();
  // The trigger has to be dropped before the next call, which inserts candidates through this same
  // connection.
  ASSERT_TRUE(db.exec("DROP TRIGGER refuse").ok());
  // The epoch is read from the database itself, as the failed build left it, and is then passed in
  // as the one the candidates have to be built for.
  const std::string epoch = repo.column("SELECT source_epoch_hash FROM source_epochs")[0];
  // The function is called directly, without the command line. The marker is empty at this point,
  // so the call has to build; afterwards the marker equals the epoch passed in and the orphan
  // alpha.ts is back.
  ASSERT_TRUE(dead_code::cleanup::ensure_dead_code_candidates_materialized(db, epoch, 5).ok());
  EXPECT_EQ(repo.marker(), epoch);
  EXPECT_TRUE(has(repo.candidates("orphan_file"), "src/alpha.ts"));
}

// Odd and large input first: quotes and non-ASCII letters in names, thousands of dependencies, a
// manifest cut short and a file without a language. None of it may make the build fail. The second
// half checks a rebuild that meets a locked database.
TEST(DeadCodeFixture, BadInput) {
  Repo repo;
  // The first name holds a single quote, double quotes and a percent sign, which would show if a
  // name were pasted into SQL or JSON without being escaped. The second one is not ASCII.
  std::string deps = R"({"name":"big","dependencies":{"it's \"q\"%":"1","ñandú":"2")";
  // Adds pkg-0 to pkg-9999. With the two names above that makes 10000 + 2 = 10002 dependencies,
  // and as nothing imports them, the same number of candidates is expected below.
  for (int i = 0; i < 10000; ++i) deps += ",\"pkg-" + std::to_string(i) + "\":\"^1.0.0\"";
  deps += "}}";
  repo.write("package.json", deps);
  // This JSON ends in the middle of an object. The build has to go on without it, and it may add
  // nothing to the 10002 dependency candidates.
  repo.write("broken/package.json", R"({"name": "broken", "dependencies": {)");
  repo.write("src/ünï/naïve file.ts", "export function naive() { return 1; }\n");
  // A file whose language is not known. It still needs a row in cleanup_path_roles, which the
  // comparison of the two counts below would show to be missing.
  repo.write("notes/TODO", "no language here\n");
  repo.index();
  repo.expect_current("index-sql");
  EXPECT_EQ(repo.column("SELECT COUNT(*) FROM dead_code_candidates WHERE candidate_kind = 'unused_dependency'"),
            (std::vector<std::string>{"10002"}));
  // The list is sorted by name and "i" comes before "p" and before the first byte of "ñ", so the
  // name with the quotes is the front element. It has to come back exactly as it was written in
  // the manifest.
  EXPECT_EQ(repo.candidates("unused_dependency", "json_extract(c.evidence_json, '$.packageName')").front(),
            "it's \"q\"%");
  EXPECT_TRUE(has(repo.candidates("orphan_file"), "src/ünï/naïve file.ts"));
  EXPECT_TRUE(has(repo.candidates("unused_export", "json_extract(c.evidence_json, '$.exportName')"), "naive"));
  EXPECT_EQ(repo.column("SELECT COUNT(*) FROM files"), repo.column("SELECT COUNT(*) FROM cleanup_path_roles"));

  // Another writer holds the database: the rebuild fails and leaves the
  // candidates and the marker as they were.
  const std::string all = "SELECT candidate_id, evidence_json, created_at_ms FROM dead_code_candidates ORDER BY 1";
  // As in the rollback test, the creation time is part of the rows, so that rows written a second
  // time would not go unnoticed.
  const Rows before = repo.rows(all);
  const std::string marker = repo.marker();
  // This connection has to stay open until the ROLLBACK below. BEGIN IMMEDIATE takes the write
  // lock at once, without any change being made, so no other connection can write meanwhile.
  auto writer = repo.db();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE").ok());
  {
    // A second connection is needed, because the lock does not keep out the connection that holds
    // it. The inner block closes this one before the lock is given up and the tables are read
    // again.
    auto db = repo.db();
    // With a timeout of 0 SQLite reports the lock at once. Waiting would be pointless, since the
    // lock is held by this same thread and cannot be released while the call is running.
    ASSERT_TRUE(db.set_busy_timeout(0).ok());
    // The epoch passed in is not the one of the last build. If the failed call changed the marker,
    // the comparison with the saved value at the end would show it.
    auto failed = dead_code::cleanup::materialize_dead_code_candidates(db, "sha256:next", 9);
    ASSERT_FALSE(failed.ok());
    // The exact text makes sure that the call failed because of the lock and not for some other
    // reason.
    EXPECT_EQ(failed.error().message, "sqlite error: database is locked");
  }
  // Ends the transaction that held the lock. The two checks after it then compare the rows and the
  // marker with the copies taken before the attempt.
  ASSERT_TRUE(writer.exec("ROLLBACK").ok());
  EXPECT_EQ(repo.rows(all), before);
  EXPECT_EQ(repo.marker(), marker);
}

}  // namespace

// Every candidate of the repository as "kind path" ("kind path:name" for an
// export, "kind name" for a dependency).
std::vector<std::string> candidate_keys(Repo& repo) {
  // The ELSE branch serves the file kinds, giving keys such as "orphan_file lib/x.js", while an
  // export reads "unused_export lib/x.js:dead". The dependency branch does not use f, so together
  // with the LEFT JOIN it yields a key even when the candidate has no file.
  return repo.column(
      "SELECT c.candidate_kind || ' ' || CASE c.candidate_kind "
      "WHEN 'unused_export' THEN f.path || ':' || json_extract(c.evidence_json, '$.exportName') "
      "WHEN 'unused_dependency' THEN json_extract(c.evidence_json, '$.packageName') ELSE f.path END "
      "FROM dead_code_candidates c LEFT JOIN files f ON f.file_id = c.file_id ORDER BY 1");
}

// One small repository: its files, the candidates it must hold and those
// it must not.
struct Case {
  // Printed in front of each failure message, so it should say which rule the case is about.
  const char* name;
  // Pairs of a path below the repository root and the full text of that file, written in this
  // order before the index is built.
  std::vector<std::pair<std::string, std::string>> files;
  // Keys in the form that candidate_keys returns, kind first. The list does not have to be
  // complete: a candidate named neither here nor in absent is accepted without a failure.
  std::vector<std::string> present;
  // A misspelled key would pass here without being noticed, because it is never found. Entries
  // have to follow the key form exactly, down to the colon before an export's name.
  std::vector<std::string> absent;
};

// Builds and indexes each case on its own and compares the keys with both lists. The checks are
// EXPECT and not ASSERT, so one wrong key does not hide the others or stop the cases after it.
void expect_candidates(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Made inside the loop so that each case starts with an empty repository. Many cases use the
    // same paths, such as package.json or pkg/__init__.py, and would mix if they shared one.
    Repo repo;
    for (const auto& [path, text] : c.files) repo.write(path, text);
    repo.index();
    const std::vector<std::string> keys = candidate_keys(repo);
    // Collects every key found, one to a line, and is added to each message. A failure then shows
    // what was reported in place of the expected candidate.
    std::string all;
    for (const std::string& k : keys) all += "\n  " + k;
    for (const std::string& k : c.present) EXPECT_TRUE(has(keys, k)) << c.name << ": missing " << k << all;
    for (const std::string& k : c.absent) EXPECT_FALSE(has(keys, k)) << c.name << ": unexpected " << k << all;
  }
}

// What real packages need to be judged right, one small repository each.
TEST(DeadCodeFixture, ModuleLevelExportsEntryPointsAndTools) {
  // Most cases set a used item beside a similar one that is not, in the same files. In
  // pkg/util.py, for example, run is imported and idle is not, so idle belongs in present and run
  // in absent. A rule that is too generous loses the first, and one that is too strict reports the
  // second. When a rule changes, both sides of its case need to hold.
  const std::vector<Case> cases = {
      {"python: only column-0 definitions export",
       {{"pkg/sessions.py", "class Session:\n    def get(self):\n        def inner():\n            pass\n        return inner\n"
                       "def unused_top():\n    return 1\n"}},
       {"unused_export pkg/sessions.py:Session", "unused_export pkg/sessions.py:unused_top"},
       {"unused_export pkg/sessions.py:get", "unused_export pkg/sessions.py:inner"}},
      {"python: a name its own module calls or references is used",
       {{"pkg/a.py", "def helper():\n    return 1\n\ndef cb():\n    pass\n\nHANDLERS = [cb]\n\n"
                     "class Base:\n    pass\n\nclass Child(Base):\n    def run(self):\n        return helper()\n\n"
                     "def lonely():\n    # helper lonely\n    return 'lonely'\n"}},
       {"unused_export pkg/a.py:Child", "unused_export pkg/a.py:lonely"},
       {"unused_export pkg/a.py:helper", "unused_export pkg/a.py:cb", "unused_export pkg/a.py:Base"}},
      {"python: a name another module imports is used",
       {{"pkg/__init__.py", ""},
        {"pkg/util.py", "def run():\n    return 1\n\ndef idle():\n    return 2\n"},
        {"pkg/main.py", "from pkg.util import run\n\nrun()\n"}},
       {"unused_export pkg/util.py:idle"},
       {"unused_export pkg/util.py:run"}},
      {"python: a submodule imported from its package, and a program",
       {{"pkg/__init__.py", ""},
        {"pkg/util.py", "def run():\n    return 1\n\ndef idle():\n    return 2\n"},
        {"pkg/app.py", "from . import util\n\ndef start():\n    return util.run()\n"},
        {"pkg/tool.py", "def main():\n    return 0\n\nif __name__ == \"__main__\":\n    main()\n"}},
       {"unused_export pkg/util.py:idle"},
       {"unused_export pkg/util.py:run", "orphan_file pkg/util.py", "unreachable_file_review pkg/util.py",
        "orphan_file pkg/tool.py", "unreachable_file_review pkg/tool.py"}},
      {"python: a module imported under another name uses only what is called through it",
       {{"pkg/__init__.py", ""},
        {"pkg/util.py", "def run():\n    return 1\n\ndef idle():\n    return 2\n"},
        {"pkg/app.py", "import pkg.util as u\n\ndef start():\n    return u.run()\n"}},
       {"unused_export pkg/util.py:idle"},
       {"unused_export pkg/util.py:run", "orphan_file pkg/util.py"}},
      {"commonjs: a required module's names, and a module exported again",
       {{"package.json", R"({"name":"r","main":"lib/index.js"})"},
        {"lib/index.js", "module.exports = require('./core');\n"},
        {"lib/core.js", "const u = require('./util');\nexports.a = function a() { return u.used(); };\n"},
        {"lib/util.js", "exports.used = function used() {};\nexports.spare = function spare() {};\n"}},
       {"unused_export lib/util.js:spare"},
       {"unused_export lib/util.js:used", "unused_export lib/core.js:a"}},
      {"commonjs: a module object handed on whole passes every name on",
       {{"package.json", R"({"name":"q","main":"lib/index.js"})"},
        {"lib/index.js", "var formats = require('./formats');\nvar parse = require('./parse');\n"
                         "module.exports = { formats: formats, parse: parse };\n"},
        {"lib/formats.js", "exports.RFC1738 = function RFC1738() {};\nexports.RFC3986 = function RFC3986() {};\n"},
        {"lib/parse.js", "var utils = require('./utils');\nvar extra = require('./extra');\n"
                         "/**\n * @param {utils} s\n */\n"
                         "module.exports = function parse(s) { return utils.decode(s, { ...extra }); }; // utils\n"},
        {"lib/extra.js", "exports.spread = function spread() {};\n"},
        {"lib/utils.js", "exports.decode = function decode(s) { return s; };\n"
                         "exports.spare = function spare() {};\n// utils.other\n"}},
       {"unused_export lib/utils.js:spare"},
       {"unused_export lib/formats.js:RFC3986", "unused_export lib/formats.js:RFC1738",
        "unused_export lib/extra.js:spread", "unused_export lib/utils.js:decode"}},
      {"go: names shared by the files of one package",
       {{"svc/a.go", "package svc\n\nfunc Used() {}\n\nfunc Unused() {}\n\ntype Shape struct{}\n\n"
                     "func (s Shape) Method() {}\n"},
        {"svc/b.go", "package svc\n\nfunc use() {\n\tUsed()\n\tvar s Shape\n\ts.Method()\n}\n"}},
       {"unused_export svc/a.go:Unused"},
       {"unused_export svc/a.go:Used", "unused_export svc/a.go:Shape", "unused_export svc/a.go:Method"}},
      {"commonjs: assignments export",
       {{"package.json", R"({"name":"cj","main":"lib/index.js"})"},
        {"lib/index.js", "exports.entry = function entry() {};\n"},
        {"lib/x.js", "exports.dead = function dead() {};\nexports.LIMIT = 5;\n"},
        {"lib/y.js", "function a() {}\nfunction b() {}\nmodule.exports = { a, bee: b };\n"}},
       {"unused_export lib/x.js:dead", "unused_export lib/x.js:LIMIT", "unused_export lib/y.js:a",
        "unused_export lib/y.js:bee", "orphan_file lib/x.js"},
       {"orphan_file lib/index.js", "unused_export lib/index.js:entry", "unreachable_file_review lib/index.js"}},
      {"commonjs: npm's default main, tests and script tools",
       {{"package.json", R"({"name":"d","scripts":{"test":"nyc mocha","lint":"eslint ."},)"
                         R"("eslintConfig":{"extends":"standard"},)"
                         R"("devDependencies":{"mocha":"1","nyc":"1","eslint":"1","eslint-config-standard":"1","sinon":"1"}})"},
        {"index.js", "module.exports = require('./lib/app');\n"},
        {"lib/app.js", "module.exports = function app() {};\n"},
        {"lib/helper.js", "exports.help = function help() {};\n"},
        {"test/app.test.js", "const helper = require('../lib/helper');\nhelper.help();\n"},
        {"History.md", "# 1.0\n"}},
       {"unused_dependency sinon", "orphan_file_review History.md"},
       {"orphan_file index.js", "unreachable_file_review index.js", "orphan_file_review test/app.test.js",
        "unreachable_file_review test/app.test.js", "unreachable_file_review lib/helper.js",
        "unused_dependency mocha", "unused_dependency nyc", "unused_dependency eslint",
        "unused_dependency eslint-config-standard", "orphan_file History.md"}},
      {"typescript: namespaces, values, re-exports and declarations",
       {{"package.json", R"({"name":"t","main":"dist/index.js","types":"dist/index.d.ts"})"},
        {"src/index.ts", "export * from './a';\nexport { b1 } from './b';\n"},
        {"src/a.ts", "export const A = 1;\n"},
        {"src/b.ts", "export function b1() {}\n"},
        {"src/ns.ts", "export namespace Ns {\n  export const Inner = 1;\n}\nexport const LIMIT = 5;\n"
                      "export function f(a: number): number;\nexport function f(a: any) { return a; }\n"},
        {"types/extra.d.ts", "export type Extra = number;\n"}},
       {"unused_export src/ns.ts:LIMIT", "unused_export src/ns.ts:f", "orphan_file src/ns.ts",
        "orphan_file_review types/extra.d.ts"},
       {"unused_export src/ns.ts:Inner", "unreachable_file_review src/a.ts", "unreachable_file_review src/b.ts",
        "orphan_file src/a.ts", "orphan_file src/index.ts", "unused_export src/a.ts:A", "unused_export src/b.ts:b1",
        "orphan_file types/extra.d.ts"}},
      {"typescript: a namespace import uses the names it mentions; `export * as` passes all on",
       {{"package.json", R"({"name":"n","main":"dist/index.js"})"},
        {"src/index.ts", "import * as m from './m';\nexport * as all from './all';\nexport const run = () => m.used();\n"},
        {"src/m.ts", "export function used() {}\nexport function spare() {}\n"},
        {"src/all.ts", "export function passed() {}\n"}},
       {"unused_export src/m.ts:spare"},
       {"unused_export src/m.ts:used", "unused_export src/all.ts:passed"}},
      {"python: a package's __init__.py runs with any of its modules",
       {{"pkg/__init__.py", "VERSION = 1\n"},
        {"pkg/sub/__init__.py", "LEVEL = 2\n"},
        {"pkg/sub/util.py", "def run():\n    return 1\n"},
        {"tests/test_util.py", "from pkg.sub.util import run\n\nrun()\n"},
        {"dead/__init__.py", "NAME = 3\n"},
        {"dead/x.py", "def x():\n    return 1\n"}},
       {"orphan_file dead/x.py", "orphan_file dead/__init__.py"},
       {"orphan_file pkg/__init__.py", "unreachable_file_review pkg/__init__.py", "orphan_file pkg/sub/__init__.py",
        "unreachable_file_review pkg/sub/__init__.py", "orphan_file pkg/sub/util.py"}},
      {"python: `python -m` runs __main__.py; a program loads its packages",
       {{"pkg/__init__.py", ""},
        {"pkg/__main__.py", "from pkg.cli import main\n\nmain()\n"},
        {"pkg/cli.py", "def main():\n    return 0\n"},
        {"bench/__init__.py", "\"\"\"Benchmarks.\"\"\"\n"},
        {"bench/run.py", "import pkg.cli\n\nif __name__ == \"__main__\":\n    pkg.cli.main()\n"},
        {"spare/__init__.py", ""},
        {"spare/x.py", "def x():\n    return 1\n"}},
       {"orphan_file spare/x.py", "orphan_file spare/__init__.py"},
       {"orphan_file pkg/__main__.py", "unreachable_file_review pkg/__main__.py", "orphan_file bench/__init__.py",
        "unreachable_file_review bench/__init__.py", "orphan_file bench/run.py", "unreachable_file_review bench/run.py",
        "orphan_file pkg/cli.py"}},
      {"rust: a `#[path]` attribute names a module's file",
       {{"Cargo.toml", "[package]\nname = \"c\"\nversion = \"0.1.0\"\n"},
        {"src/lib.rs", "mod filter;\n#[cfg_attr(feature = \"x\", path = \"imp_x.rs\")]\n"
                       "#[cfg_attr(not(feature = \"x\"), path = \"imp_y.rs\")]\nmod imp;\n"
                       "pub fn run() { filter::run(); imp::go(); }\n"},
        {"src/filter/mod.rs", "#[cfg(feature = \"regex\")]\n#[path = \"regex.rs\"]\nmod inner;\n"
                              "#[cfg(not(feature = \"regex\"))]\n#[path = \"string.rs\"]\npub(crate) mod inner;\n"
                              "pub fn run() {}\n"},
        {"src/filter/regex.rs", "pub struct Filter;\n"},
        {"src/filter/string.rs", "pub struct Filter;\n"},
        {"src/imp_x.rs", "pub fn go() {}\n"},
        {"src/imp_y.rs", "pub fn go() {}\n"},
        {"src/spare.rs", "pub fn spare() {}\n"}},
       {"orphan_file src/spare.rs"},
       {"orphan_file src/filter/regex.rs", "orphan_file src/filter/string.rs", "orphan_file src/imp_x.rs",
        "orphan_file src/imp_y.rs", "unreachable_file_review src/filter/regex.rs",
        "unreachable_file_review src/filter/string.rs", "unreachable_file_review src/imp_y.rs"}},
      {"python: a package's star import passes its module's names on",
       {{"pkg/__init__.py", "from .recipes import *\n"},
        {"pkg/recipes.py", "def countby(key, seq):\n    return key\n\ndef partitionby(f, seq):\n    return f\n"},
        {"pkg/other.py", "def spare():\n    return 1\n"},
        {"tests/test_recipes.py", "from pkg import countby\nimport pkg.other\n\ncountby(1, 2)\n"}},
       {"unused_export pkg/other.py:spare"},
       {"unused_export pkg/recipes.py:countby", "unused_export pkg/recipes.py:partitionby"}},
      {"python: names read off an imported module object",
       {{"pkg/__init__.py", ""},
        {"pkg/scripts/__init__.py", ""},
        {"pkg/scripts/pkg.py", "def main():\n    return 0\n"},
        {"pkg/messages.py", "class IfTuple:\n    pass\n\nclass Dotted:\n    pass\n\nclass Spare:\n    pass\n"},
        {"pkg/checker.py", "from pkg import (\n    messages,\n)\n\ndef report(r):\n    r(messages.IfTuple)\n"},
        {"pkg/other.py", "import pkg.messages\n\nKINDS = [pkg.messages.Dotted]\n"}},
       {"unused_export pkg/messages.py:Spare"},
       {"unused_export pkg/messages.py:IfTuple", "unused_export pkg/messages.py:Dotted"}},
      {"go: a package is imported whole; a main package runs",
       {{"go.mod", "module example.com/m\n\ngo 1.19\n"},
        {"lib/a.go", "package lib\n\nfunc Used() int { return 1 }\n\ntype Options struct{}\n\nfunc Spare() int { return 2 }\n"},
        {"lib/doc.go", "// Package lib is a fixture.\npackage lib\n"},
        {"lib/x_windows.go", "//go:build windows\n\npackage lib\n\nfunc init() {}\n"},
        {"lib/gcc_util.c", "int lib_util(void) { return 1; }\n"},
        {"tool/run.go", "package main\n\nimport alias \"example.com/m/lib\"\n\nvar opts = alias.Options{}\n\n"
                        "func main() { alias.Used() }\n"},
        {"dead/d.go", "package dead\n\nfunc D() int { return 1 }\n"}},
       {"orphan_file dead/d.go", "unused_export lib/a.go:Spare"},
       {"unused_export lib/a.go:Options", "orphan_file lib/doc.go", "orphan_file lib/gcc_util.c", "orphan_file lib/x_windows.go", "orphan_file tool/run.go",
        "unreachable_file_review lib/doc.go", "unreachable_file_review lib/a.go", "unreachable_file_review tool/run.go"}},
      {"rust: cargo builds its targets on its own",
       {{"Cargo.toml", "[package]\nname = \"c\"\nversion = \"0.1.0\"\n"},
        {"src/lib.rs", "mod util;\nmod err;\n\npub use crate::err::{Closed, Full as IsFull};\n"},
        {"src/err.rs", "pub struct Closed;\n\npub struct Full;\n\npub struct Lost;\n"},
        {"src/util.rs", "pub fn helper() -> u32 {\n    1\n}\n\npub struct Probe;\n\nimpl Probe {\n"
                        "    pub fn method(&self) -> u32 {\n        2\n    }\n}\n"},
        {"benches/speed.rs", "fn main() {}\n"},
        {"examples/demo.rs", "fn main() {}\n"},
        {"src/bin/tool.rs", "fn main() {}\n"},
        {"src/stray.rs", "pub fn stray() {}\n"}},
       {"orphan_file src/stray.rs", "unused_export src/util.rs:helper", "unused_export src/err.rs:Lost"},
       {"unused_export src/util.rs:method", "unused_export src/err.rs:Closed", "unused_export src/err.rs:Full", "orphan_file benches/speed.rs", "orphan_file examples/demo.rs", "orphan_file src/bin/tool.rs",
        "orphan_file_review src/lib.rs", "orphan_file src/lib.rs", "unreachable_file_review benches/speed.rs",
        "unreachable_file_review src/util.rs", "unreachable_file_review src/lib.rs"}},
      {"typescript: a path alias imports its file",
       {{"package.json", "{ \"name\": \"app\", \"main\": \"src/index.ts\" }\n"},
        {"tsconfig.json", "{ \"compilerOptions\": { \"baseUrl\": \".\", \"paths\": { \"@/*\": [\"src/*\"] } } }\n"},
        {"src/index.ts", "import { helper } from \"@/utils/helper\";\nexport function start() { return helper(); }\n"},
        {"src/utils/helper.ts", "export function helper() { return 1; }\nexport function spareHelper() { return 2; }\n"}},
       {"unused_export src/utils/helper.ts:spareHelper"},
       {"orphan_file src/utils/helper.ts", "unused_export src/utils/helper.ts:helper"}},
      {"python: packaging entry points load their modules",
       {{"pyproject.toml", "[project]\nname = \"tool\"\n\n[project.scripts]\ntool = \"tool.console:run\"\n"
                           "\n[project.entry-points.\"tool.plugins\"]\nextra = \"tool.plugin:Plugin [fast]\"\n"},
        {"tool/__init__.py", ""},
        {"tool/console.py", "from tool.core import compute\n\ndef run():\n    print(compute(2))\n"},
        {"tool/plugin.py", "class Plugin:\n    pass\n\ndef spare_plugin():\n    return 1\n"},
        {"tool/core.py", "def compute(x):\n    return x\n\ndef spare_core(y):\n    return y\n"},
        {"lib/setup.cfg", "[metadata]\nname = lib\n\n[options.entry_points]\nconsole_scripts =\n"
                          "    libtool = lib.main_cli:entry\n"},
        {"lib/src/lib/__init__.py", ""},
        {"lib/src/lib/main_cli.py", "def entry():\n    return 0\n"},
        {"old/setup.py", "from setuptools import setup\n\nsetup(entry_points={'console_scripts': "
                         "['oldtool = oldpkg.util:launch']})\n"},
        {"old/oldpkg/__init__.py", ""},
        {"old/oldpkg/util.py", "def launch():\n    return 0\n"}},
       {"unused_export tool/core.py:spare_core", "unused_export tool/plugin.py:spare_plugin"},
       {"orphan_file tool/console.py", "unused_export tool/console.py:run", "orphan_file tool/plugin.py",
        "unused_export tool/plugin.py:Plugin", "orphan_file lib/src/lib/main_cli.py",
        "unused_export lib/src/lib/main_cli.py:entry", "orphan_file old/oldpkg/util.py",
        "unused_export old/oldpkg/util.py:launch"}},
      {"rust: a library's public modules and glob re-exports are its API",
       {{"Cargo.toml", "[package]\nname = \"c\"\nversion = \"0.1.0\"\n"},
        {"src/lib.rs", "pub mod api;\nmod inner;\npub(crate) mod internal;\nmod kinds;\nmod engine;\npub mod run;\nmod sync;\n\npub use inner::*;\n"
                       "use crate::kinds::Kind::*;\n\npub fn first() -> u8 { let _ = A; 0 }\n"},
        {"src/kinds.rs", "pub enum Kind { A, B }\n\npub fn unused_kind_helper() {}\n"},
        {"src/engine.rs", "pub struct Fsm;\n\npub fn step() {}\n\npub fn unused_engine() {}\n"},
        {"src/run.rs", "use crate::engine as eng;\n\npub fn go() { eng::step(); let _ = eng::Fsm; }\n"},
        {"src/sync/mod.rs", "mod mpsc;\npub use mpsc::PollSender;\n"},
        {"src/sync/mpsc.rs", "pub struct PollSender;\n\npub struct Spare;\n"},
        {"src/api/mod.rs", "pub mod shapes;\nmod hidden;\n"},
        {"src/api/shapes.rs", "pub struct Circle;\n"},
        {"src/api/hidden.rs", "pub fn unused_hidden() {}\n"},
        {"src/inner.rs", "pub fn globbed() {}\n"},
        {"src/internal.rs", "// pub mod internal;\npub fn crate_only() {}\n"},
        {"src/main.rs", "pub mod cmd;\n\nfn main() {}\n"},
        {"src/cmd.rs", "pub fn unused_cmd() {}\n"}},
       {"unused_export src/api/hidden.rs:unused_hidden", "unused_export src/internal.rs:crate_only",
        "unused_export src/cmd.rs:unused_cmd", "unused_export src/kinds.rs:unused_kind_helper",
        "unused_export src/engine.rs:unused_engine", "unused_export src/sync/mpsc.rs:Spare"},
       {"unused_export src/api/shapes.rs:Circle", "unused_export src/inner.rs:globbed", "unused_export src/kinds.rs:Kind",
        "unused_export src/engine.rs:Fsm", "unused_export src/engine.rs:step",
        "unused_export src/sync/mpsc.rs:PollSender"}},
      {"javascript: scripts in an examples folder are programs run by hand",
       {{"package.json", R"({"name":"ex","main":"lib/index.js"})"},
        {"lib/index.js", "exports.run = function run() {};\n"},
        {"lib/stray.js", "exports.stray = function stray() {};\n"},
        {"examples/basic.js", "const lib = require('../lib');\nlib.run();\n"},
        {"examples/plugin.js", "module.exports = function plugin() {};\n"},
        {"examples/use-plugin.mjs", "import plugin from './plugin.js';\nplugin();\n"}},
       {"orphan_file lib/stray.js"},
       {"orphan_file examples/basic.js", "orphan_file examples/use-plugin.mjs", "unreachable_file_review examples/plugin.js",
        "unreachable_file_review examples/basic.js"}},
      {"markdown: a document's relative links reach the files they name",
       {{"README.md", "# R\n\nSee the [guide](docs/guide.md).\n"},
        {"docs/guide.md", "See [the API](./api.md#top), [site](https://x.org/a.md) and [the tool][tool].\n\n"
                          "[tool]: <../tools/run.js>\n"},
        {"docs/api.md", "# API\n"},
        {"docs/lonely.md", "# Lonely\n"},
        {"tools/run.js", "console.log(1);\n"}},
       {"orphan_file_review docs/lonely.md"},
       {"orphan_file_review docs/guide.md", "orphan_file_review docs/api.md", "orphan_file tools/run.js",
        "unreachable_file_review docs/guide.md", "unreachable_file_review docs/api.md"}},
      {"npm: the declaration file beside a module the manifest names types it",
       {{"package.json", R"({"name":"d","main":"./index.js","exports":{".":{"import":"./esm/index.js",)"
                         R"("require":"./index.js"},"./handler.js":{"import":"./esm/handler.mjs","require":"./handler.cjs"}}})"},
        {"index.js", "module.exports = require('./handler.cjs');\n"},
        {"handler.cjs", "module.exports = function handler() {};\n"},
        {"handler.d.cts", "export declare function handler(): void;\n"},
        {"esm/index.js", "export { handler } from './handler.mjs';\n"},
        {"esm/index.d.ts", "export { handler } from './handler.mjs';\n"},
        {"esm/handler.mjs", "export function handler() {}\n"},
        {"esm/handler.d.mts", "export declare function handler(): void;\n"},
        {"esm/stray.d.ts", "export declare function stray(): void;\n"}},
       {"orphan_file_review esm/stray.d.ts"},
       {"orphan_file_review esm/index.d.ts", "orphan_file_review esm/handler.d.mts",
        "orphan_file_review handler.d.cts", "unreachable_file_review esm/index.d.ts"}},
      {"javascript: a path resolved to load at run time (a worker, a reporter, a file beside the module) is used; "
       "an unresolved one is not",
       {{"package.json", R"({"name":"w","main":"lib/pool.js"})"},
        {"lib/pool.js", "const WORKER = require.resolve('./worker.js');\n"
                        "const REPORTER = require.resolve(\n  '../reporters/buffered'\n);\n"
                        "const HELP = fs.readFileSync(`${__dirname}/../help/usage.txt`);\n"
                        "const PAGE = require(path.join(__dirname, '..', 'templates', 'page.js'));\n"
                        "const ANY = require(path.join(__dirname, '..', 'templates', name));\n"
                        "module.exports = function start() { return [WORKER, REPORTER]; };\n"},
        {"help/usage.txt", "Usage: w\n"},
        {"templates/page.js", "module.exports = function page() {};\n"},
        {"templates/other.js", "module.exports = function other() {};\n"},
        {"lib/worker.js", "module.exports.run = function run() {};\n"},
        {"reporters/buffered.js", "const format = require('./format');\n"
                                  "module.exports = function Buffered() { return format(); };\n"},
        {"reporters/format.js", "module.exports = function format() {};\n"},
        {"src/main.mjs", "export const url = new URL('./thread.js', import.meta.url);\n"
                         "export const page = new URL('./stray.js', 'https://x.org/');\n"},
        {"src/thread.ts", "export function onMessage(): void {}\n"},
        {"src/stray.js", "export function stray() {}\n"}},
       {"orphan_file src/stray.js", "unused_export src/stray.js:stray", "orphan_file templates/other.js"},
       {"orphan_file lib/worker.js", "orphan_file_review lib/worker.js", "unused_export lib/worker.js:run",
        "orphan_file_review help/usage.txt", "orphan_file templates/page.js", "unused_export templates/page.js:default",
        "orphan_file reporters/buffered.js", "unused_export reporters/buffered.js:default",
        "unreachable_file_review reporters/format.js", "orphan_file src/thread.ts",
        "unused_export src/thread.ts:onMessage", "unreachable_file_review src/thread.ts"}},
      {"vitest, jest: a test that mocks a module loads the manual mock beside it",
       {{"package.json", R"({"name":"m","main":"src/index.ts"})"},
        {"src/index.ts", "export { useClient } from './useClient'\n"},
        {"src/useClient.ts", "export function useClient() { return 1 }\n"},
        {"src/__mocks__/useClient.ts", "export const useClient = () => 2\n"},
        {"src/__mocks__/stray.ts", "export const stray = 3\n"},
        {"src/__tests__/useClient.test.ts", "import { vi } from 'vitest'\nimport { useClient } from '../useClient'\n"
                                            "vi.mock('../useClient')\nmy.vi.mock('./stray')\n"
                                            "test('x', () => useClient())\n"},
        {"lib/b.js", "module.exports = function b() {};\n"},
        {"lib/__mocks__/b.js", "module.exports = function b() { return 2; };\n"},
        {"test/b.test.js", "jest.mock(\n  '../lib/b'\n);\nconst b = require('../lib/b');\nit('b', () => b());\n"}},
       {"orphan_file src/__mocks__/stray.ts"},
       {"orphan_file src/__mocks__/useClient.ts", "unreachable_file_review src/__mocks__/useClient.ts",
        "unused_export src/__mocks__/useClient.ts:useClient", "orphan_file lib/__mocks__/b.js",
        "unreachable_file_review lib/__mocks__/b.js", "unused_export lib/__mocks__/b.js:default"}},
      {"typescript: a relative import without a source file names the declaration file",
       {{"package.json", R"({"name":"dt","types":"index.d.ts"})"},
        {"index.d.ts", "import { Options } from './types/options'\nexport declare function run(o: Options): void\n"},
        {"types/options.d.ts", "import { Level } from './level.js'\nexport interface Options { level: Level }\n"},
        {"types/level.d.ts", "export type Level = number\n"},
        {"types/stray.d.ts", "export type Stray = 1\n"}},
       {"orphan_file_review types/stray.d.ts"},
       {"orphan_file_review types/options.d.ts", "orphan_file_review types/level.d.ts",
        "unreachable_file_review types/options.d.ts", "unreachable_file_review types/level.d.ts"}},
      {"commonjs: a required module kept as a value or a property passes every name on; a bare require only runs it",
       {{"package.json", R"({"name":"h","main":"index.js"})"},
        {"index.js", "module.exports = { rules: require('./lib/rules') };\n"
                     "module.exports.helpers = require('./lib/helpers');\n"},
        {"lib/helpers.js", "exports.one = function one() {};\n"},
        {"lib/rules/index.js", "require('../side');\nmodule.exports = {\n  'no-x': require('./no-x'),\n};\n"},
        {"lib/rules/no-x.js", "const used = require('../util').used;\nmodule.exports = {\n  meta: {},\n"
                              "  create(context) { return used(context); },\n};\n"},
        {"lib/util.js", "function used() {}\nfunction spare() {}\nmodule.exports = { used, spare };\n"},
        {"lib/side.js", "exports.sideSpare = function sideSpare() {};\n"}},
       {"unused_export lib/util.js:spare", "unused_export lib/side.js:sideSpare"},
       {"unused_export lib/rules/no-x.js:create", "unused_export lib/rules/no-x.js:meta",
        "unused_export lib/util.js:used", "unused_export lib/helpers.js:one"}},
      {"javascript: comments inside an import's braces name nothing",
       {{"package.json", R"({"name":"c","main":"src/a.js","type":"module"})"},
        {"src/a.js", "import { // keep the order\n  used, /* why */ other,\n} from './u.js';\n"
                     "export function start() { used(); other(); }\n"},
        {"src/u.js", "export function used() {}\nexport function other() {}\nexport function spare() {}\n"}},
       {"unused_export src/u.js:spare"},
       {"unused_export src/u.js:used", "unused_export src/u.js:other"}},
      {"commonjs: Object.assign onto module.exports exports; comments in an exported object name nothing",
       {{"package.json", R"({"name":"a","main":"lib/main.js"})"},
        {"lib/main.js", "const x = require('./x');\nconst y = require('./y');\nexports.go = function go() { x.a(); y.run(); };\n"},
        {"lib/x.js", "function a() {}\nfunction b() {}\nObject.assign(module.exports, { a, b });\n"},
        {"lib/y.js", "module.exports = {\n  // the rule's name, don't change\n  run() {},\n  // it's the last\n  label: 'y',\n};\n"}},
       {"unused_export lib/x.js:b", "unused_export lib/y.js:label"},
       {"unused_export lib/x.js:a", "unused_export lib/y.js:run"}},
      {"npm: an @types package is used by imports of the package it types",
       {{"package.json", R"({"name":"t","main":"lib/main.js","devDependencies":{"@types/node":"1","@types/debug":"1",)"
                         R"("@types/left-pad":"1","@types/babel__core":"1"}})"},
        {"lib/main.js", "const fs = require('node:fs');\nconst debug = require('debug');\n"
                        "const core = require('@babel/core');\nmodule.exports = { fs, debug, core };\n"}},
       {"unused_dependency @types/left-pad"},
       {"unused_dependency @types/node", "unused_dependency @types/debug", "unused_dependency @types/babel__core"}},
      {"npm: tool config files beside and below the manifest load their plugins, parsers and presets",
       {{"package.json", R"({"name":"tc","main":"index.js","devDependencies":{"@typescript-eslint/parser":"1",)"
                         R"("@typescript-eslint/eslint-plugin":"1","eslint-config-standard":"1","@babel/plugin-x":"1",)"
                         R"("left-pad":"1","@ljharb/eslint-config":"1","@acme/eslint-config-strict":"1",)"
                         R"("@acme/eslint-plugin":"1","@other/eslint-config":"1"}})"},
        {"index.js", "module.exports = 1;\n"},
        {"types/.eslintrc.json", "{\n  \"parser\": \"@typescript-eslint/parser\",\n"
                                 "  \"extends\": [\"plugin:@typescript-eslint/recommended\", \"standard\", \"@acme/strict\"]"
                                 " // house style\n}\n"},
        {".eslintrc", "{\n  \"root\": true,\n  \"extends\": \"@ljharb\",\n  \"plugins\": [\"@acme\"]\n}\n"},
        {".babelrc", "{ \"plugins\": [\"@babel/plugin-x\"] }\n"}},
       {"unused_dependency left-pad", "unused_dependency @other/eslint-config"},
       {"unused_dependency @typescript-eslint/parser", "unused_dependency @typescript-eslint/eslint-plugin",
        "unused_dependency eslint-config-standard", "unused_dependency @babel/plugin-x",
        "unused_dependency @ljharb/eslint-config", "unused_dependency @acme/eslint-config-strict",
        "unused_dependency @acme/eslint-plugin"}},
      {"npm: the files an \"exports\" subpath pattern names are public",
       {{"package.json", R"({"name":"p","exports":{".":"./index.js","./feature/*":"./lib/features/*.js",)"
                         R"("./util/*":{"import":"./dist/util/*.mjs"}}})"},
        {"index.js", "module.exports = require('./lib/core');\n"},
        {"lib/core.js", "exports.core = function core() {};\n"},
        {"lib/features/alpha.js", "exports.alpha = function alpha() {};\n"},
        {"src/util/fmt.ts", "export function fmt() {}\n"},
        {"lib/stray.js", "exports.stray = function stray() {};\n"}},
       {"orphan_file lib/stray.js", "unused_export lib/stray.js:stray"},
       {"orphan_file lib/features/alpha.js", "unused_export lib/features/alpha.js:alpha",
        "unreachable_file_review lib/features/alpha.js", "orphan_file src/util/fmt.ts", "unused_export src/util/fmt.ts:fmt",
        "unreachable_file_review src/util/fmt.ts"}},
      {"python: pytest loads conftest.py and hook plugins by name, and calls hooks and fixtures",
       {{"pkg/__init__.py", ""},
        {"pkg/plugin.py", "import pytest\nfrom pluggy import HookimplMarker\n\nhookimpl = HookimplMarker('tool')\n\n"
                          "def pytest_addoption(parser):\n    parser.addoption('--x')\n\n"
                          "@pytest.fixture(\n    scope='session',\n)\ndef shared_thing():\n    return 1\n\n"
                          "@hookimpl(tryfirst=True)\ndef tool_configure(config):\n    return config\n\n"
                          "@functools.lru_cache()\ndef cached_spare():\n    return 3\n\n"
                          "def spare_plugin_helper():\n    return 2\n"},
        {"pkg/conftest.py", "import pytest\n\n@pytest.fixture\ndef local_thing():\n    return 1\n"},
        {"pkg/stray.py", "def stray():\n    return 1\n"}},
       {"unused_export pkg/plugin.py:spare_plugin_helper", "unused_export pkg/plugin.py:cached_spare",
        "orphan_file pkg/stray.py"},
       {"orphan_file pkg/plugin.py", "unreachable_file_review pkg/plugin.py", "orphan_file pkg/conftest.py",
        "unreachable_file_review pkg/conftest.py", "unused_export pkg/plugin.py:pytest_addoption",
        "unused_export pkg/plugin.py:shared_thing", "unused_export pkg/plugin.py:tool_configure",
        "unused_export pkg/conftest.py:local_thing"}},
      {"go: mage runs the exported functions of a magefile",
       {{"go.mod", "module example.com/m\n\ngo 1.19\n"},
        {"ci/magefile.go", "//go:build mage\n\npackage main\n\nfunc Build() error { return nil }\n\n"
                           "func Lint() error { return nil }\n"},
        {"ci/mage.go", "// +build ignore\n\npackage main\n\nfunc main() {}\n"},
        {"tool/run.go", "package main\n\nfunc Spare() int { return 1 }\n\nfunc main() {}\n"}},
       {"unused_export tool/run.go:Spare"},
       {"unused_export ci/magefile.go:Build", "unused_export ci/magefile.go:Lint", "orphan_file ci/magefile.go"}},
      {"npm: each fallback of an \"exports\" array is a target",
       {{"package.json", R"({"name":"y","main":"./index.cjs","exports":{".":[{"import":"./index.mjs",)"
                         R"("require":"./index.cjs"},"./index.cjs"],"./extra":[{"import":"./extra.mjs"},"./extra.cjs"]}})"},
        {"index.cjs", "module.exports = 1;\n"},
        {"index.mjs", "export default 1;\n"},
        {"extra.mjs", "export function extra() {}\n"},
        {"extra.cjs", "exports.extra = function extra() {};\n"},
        {"lib/stray.cjs", "exports.stray = function stray() {};\n"}},
       {"orphan_file lib/stray.cjs"},
       {"orphan_file extra.mjs", "orphan_file_review extra.mjs", "unreachable_file_review extra.mjs",
        "orphan_file extra.cjs", "orphan_file_review extra.cjs", "unreachable_file_review extra.cjs",
        "unused_export extra.mjs:extra", "unused_export extra.cjs:extra"}},
      {"npm: a script running `tsc` uses typescript",
       {{"package.json", R"({"name":"c","main":"index.js","scripts":{"build":"tsc && tsc -p tsconfig.esm.json"},)"
                         R"("devDependencies":{"typescript":"5","left-pad":"1"}})"},
        {"index.js", "module.exports = 1;\n"}},
       {"unused_dependency left-pad"},
       {"unused_dependency typescript"}},
      {"npm: a script's `node dir/file` runs dir/file.js",
       {{"package.json", R"({"name":"b","main":"lib/index.js","scripts":{"bench":"node --expose-gc )"
                         R"(benchmarks/utils/runbench all","other":"tool lib/spare"}})"},
        {"lib/index.js", "module.exports = 1;\n"},
        {"benchmarks/utils/runbench.js", "console.log(process.argv[2]);\n"},
        {"lib/spare.js", "console.log(1);\n"}},
       {"orphan_file lib/spare.js"},
       {"orphan_file benchmarks/utils/runbench.js", "orphan_file_review benchmarks/utils/runbench.js",
        "unreachable_file_review benchmarks/utils/runbench.js"}},
      {"npm: a `bin` program without an extension loads what it requires",
       {{"package.json", R"({"name":"tool","bin":{"tool":"./bin/tool"},"dependencies":{"minimist":"1","left-pad":"1"}})"},
        {"bin/tool", "#!/usr/bin/env node\n'use strict';\nconst parse = require('minimist');\n"
                     "const run = require('./run-file');\nrun(parse(process.argv.slice(2)), run.mode);\n"},
        {"bin/run-file.js", "module.exports = function runFile(args) {\n  return args;\n};\n"
                            "module.exports.mode = 'fast';\nmodule.exports.spare = function spare() {};\n"},
        {"lib/stray.js", "exports.stray = function stray() {};\n"}},
       {"unused_dependency left-pad", "orphan_file lib/stray.js", "unused_export bin/run-file.js:spare"},
       {"unused_dependency minimist", "orphan_file bin/run-file.js", "orphan_file_review bin/run-file.js",
        "unreachable_file_review bin/run-file.js", "unused_export bin/run-file.js:default",
        "unused_export bin/run-file.js:mode"}},
  };
  // Each case is a complete build with the binary. As an example, the case of the namespace import
  // has index.ts call m.used(): the key for used must be missing and the one for spare in the same
  // file must be found, so importing the module as an object does not make all its names used.
  expect_candidates(cases);
  // One export, one row: the overloads of f share the row of the definition.
  Repo repo;
  repo.write("src/o.ts", "export function f(a: number): number;\nexport function f(a: any) { return a; }\n");
  repo.index();
  EXPECT_EQ(repo.rows("SELECT export_name, source_line FROM export_symbols"), (Rows{{"f", "2"}}));
}

// Files and names that a module system, a manifest or a build loads
// without an import the graph resolves.
TEST(DeadCodeFixture, LoadsBeyondResolvedImports) {
  // Here the use lies in a script, a manifest field, a path in a macro or a name put together at
  // run time. In the case of computed names, md.load('md.ext.toc') keeps toc.py and its
  // makeExtension from being reported, since load() reads that attribute, while spare_toc stays
  // unused. other/toc.py defines the same function but lies outside what is loaded, so it is still
  // reported.
  const std::vector<Case> cases = {
      {"npm: `@types/x` types the runner a script runs",
       {{"package.json", R"({"name":"j","main":"index.js","scripts":{"test":"jest --coverage"},)"
                         R"("devDependencies":{"jest":"1","@types/jest":"1","@types/mocha":"1"}})"},
        {"index.js", "module.exports = 1;\n"}},
       {"unused_dependency @types/mocha"},
       {"unused_dependency @types/jest", "unused_dependency jest"}},
      {"npm: a tool's own manifest section, TypeScript's index.d.ts",
       {{"package.json", R"({"name":"f","main":"queue.js","pre-commit":["test"],)"
                         R"("devDependencies":{"pre-commit":"1","left-pad":"1"}})"},
        {"queue.js", "module.exports = function queue() {};\n"},
        {"index.d.ts", "export declare function queue(): void;\n"},
        {"sub/package.json", R"({"name":"s","main":"lib.js","types":"types.d.ts"})"},
        {"sub/lib.js", "module.exports = 1;\n"},
        {"sub/types.d.ts", "export declare const s: number;\n"},
        {"sub/index.d.ts", "export declare const t: number;\n"}},
       {"unused_dependency left-pad", "orphan_file_review sub/index.d.ts"},
       {"unused_dependency pre-commit", "orphan_file_review index.d.ts", "orphan_file_review sub/types.d.ts"}},
      {"go: a dot import uses only the names its importer mentions",
       {{"go.mod", "module example.com/m\n\ngo 1.19\n"},
        {"lib/a.go", "package lib\n\nfunc Used() int { return 1 }\n\nfunc Spare() int { return 2 }\n"},
        {"lib/b.go", "package lib\n\nfunc Other() int { return 3 }\n\nfunc Idle() int { return 4 }\n"},
        {"tool/run.go", "package main\n\nimport . \"example.com/m/lib\"\n\nfunc main() { Used(); Other() }\n"}},
       {"unused_export lib/a.go:Spare", "unused_export lib/b.go:Idle"},
       {"unused_export lib/a.go:Used", "unused_export lib/b.go:Other"}},
      {"rust: files a crate includes by path are used",
       {{"Cargo.toml", "[package]\nname = \"c\"\nversion = \"0.1.0\"\n"},
        {"src/lib.rs", "#![doc = include_str!(\"../README.md\")]\n"
                       "include!(\"tables.rs\");\n"
                       "/// let s = include_str!(\"../data/example.csv\");\n"
                       "pub fn run() -> usize { TABLE.len() }\n"},
        {"src/tables.rs", "const TABLE: &[u8] = include_bytes!(\"../data/table.bin.csv\");\n"},
        {"tests/read.rs", "static DATA: &str = include_str! ( \"../data/sample.csv\" );\n"},
        {"README.md", "# c\n"},
        {"data/sample.csv", "a,b\n"},
        {"data/table.bin.csv", "1,2\n"},
        {"data/example.csv", "x\n"},
        {"data/spare.csv", "y\n"}},
       {"orphan_file_review data/spare.csv", "orphan_file_review data/example.csv"},
       {"orphan_file_review README.md", "orphan_file_review data/sample.csv", "orphan_file src/tables.rs",
        "orphan_file_review data/table.bin.csv", "unreachable_file_review src/tables.rs"}},
      {"python: modules imported by a computed name",
       {{"md/__init__.py", "from .core import load\n"},
        {"md/core.py", "import importlib\n\ndef load(name):\n    module = importlib.import_module(name)\n"
                       "    return module.makeExtension()\n\n"
                       "def plugin(name):\n    return __import__(f\"md.plugins.{name}\", fromlist=['x'])\n\n"
                       "def hook(name):\n    return importlib.import_module('.hooks.' + name, __package__).setup()\n"},
        {"md/ext/__init__.py", ""},
        {"md/ext/toc.py", "def makeExtension():\n    return 1\n\ndef spare_toc():\n    return 2\n"},
        {"md/ext/stray.py", "def stray():\n    return 3\n"},
        {"md/plugins/__init__.py", ""},
        {"md/plugins/cache.py", "def enable():\n    return 4\n"},
        {"md/hooks/__init__.py", ""},
        {"md/hooks/web.py", "def setup():\n    return 5\n\ndef spare_web():\n    return 6\n"},
        {"other/__init__.py", ""},
        {"other/toc.py", "def makeExtension():\n    return 7\n"},
        {"run.py", "import md\n\nif __name__ == \"__main__\":\n    md.load('md.ext.toc')\n"}},
       {"orphan_file md/ext/stray.py", "unused_export md/ext/toc.py:spare_toc", "unused_export md/hooks/web.py:spare_web",
        "orphan_file other/toc.py", "unused_export other/toc.py:makeExtension"},
       {"orphan_file md/ext/toc.py", "unused_export md/ext/toc.py:makeExtension", "orphan_file md/plugins/cache.py",
        "unreachable_file_review md/ext/toc.py", "orphan_file md/hooks/web.py", "unused_export md/hooks/web.py:setup"}},
      {"rust and python: what a manifest names as the package's own",
       {{"Cargo.toml", "[package]\nname = \"c\"\nversion = \"0.1.0\"\nreadme = \"README.md\"\n"
                       "build = \"tools/gen.rs\"\n\n[[bin]]\nname = \"c\"\npath = \"cli/main.rs\"\n"},
        {"src/lib.rs", "pub fn run() {}\n"},
        {"tools/gen.rs", "fn main() {}\n"},
        {"cli/main.rs", "fn main() {}\n"},
        {"cli/stray.rs", "pub fn stray() {}\n"},
        {"README.md", "# c\n"},
        {"NOTES.md", "notes\n"},
        {"py/pyproject.toml", "[project]\nname = \"p\"\nreadme = { file = \"docs/README.rst\", content-type = \"text/x-rst\" }\n"},
        {"py/docs/README.rst", "p\n=\n"}},
       {"orphan_file cli/stray.rs", "orphan_file_review NOTES.md"},
       {"orphan_file_review README.md", "orphan_file tools/gen.rs", "orphan_file cli/main.rs",
        "orphan_file_review py/docs/README.rst", "unreachable_file_review cli/main.rs"}},
      {"python: a wildcard import takes the names of a literal `__all__`",
       {{"pkg/__init__.py", "from pkg.listed import *\nfrom pkg.open import *\nfrom pkg.built import *\n"},
        {"pkg/listed.py", "__all__ = [\n    \"shown\",  # the API\n    'Other',\n]\n__all__ += (\"late\",)\n\n"
                          "def shown():\n    return 1\n\nclass Other:\n    pass\n\ndef late():\n    return 2\n\n"
                          "def hidden():\n    return 3\n"},
        {"pkg/open.py", "def free():\n    return 4\n"},
        {"pkg/built.py", "__all__ = [n for n in ('made',)]\n\ndef made():\n    return 5\n\ndef extra():\n    return 6\n"},
        {"run.py", "import pkg\n\nif __name__ == \"__main__\":\n    pkg.shown()\n"}},
       {"unused_export pkg/listed.py:hidden"},
       {"unused_export pkg/listed.py:shown", "unused_export pkg/listed.py:Other", "unused_export pkg/listed.py:late",
        "unused_export pkg/open.py:free", "unused_export pkg/built.py:made", "unused_export pkg/built.py:extra"}},
      {"python: a name read through its package's attributes",
       {{"pkg/__init__.py", "from pkg import sub\n"},
        {"pkg/sub/__init__.py", "from pkg.sub import filters\n"},
        {"pkg/sub/filters.py", "def hide():\n    return 1\n\ndef spare():\n    return 2\n\ndef loose():\n    return 3\n"},
        {"pkg/sub/views.py", "def hide():\n    return 4\n"},
        {"tests/test_filters.py", "import pkg as p\n\nclass TestHide:\n    hide = staticmethod(p.sub.filters.hide)\n"},
        {"tools/other.py", "import json\n\ndef run(x):\n    return x.filters.spare()\n"}},
       {"unused_export pkg/sub/filters.py:spare", "unused_export pkg/sub/filters.py:loose",
        "unused_export pkg/sub/views.py:hide"},
       {"unused_export pkg/sub/filters.py:hide"}},
  };
  // As in the test before, a case fails both when a loaded file is reported and when its unused
  // neighbour is not. The case of literal `__all__` lists shows the limit: hidden is left out of a
  // plain list and is reported, but in built.py the list is computed, so both made and extra count
  // as used.
  expect_candidates(cases);
}

// Calls the manifest reader directly, without building an index, so that the exact module and name
// pairs can be checked. The fixture cases above only show their effect on candidates.
TEST(DeadCodeFixture, PythonEntryPointReferencesOfEachManifest) {
  // A local type that hides the Case used by expect_candidates, for this test only.
  struct Case {
    // The file name is passed along with the text because the three manifest formats keep their
    // entry points in different places and are read differently.
    const char* manifest;
    const char* text;
    // Pairs of a module and the name taken from it, in the order in which they stand in the text.
    // An empty list means that nothing may be found.
    std::vector<std::pair<std::string, std::string>> refs;
  };
  // "x.gui:App.start" gives (x.gui, App), because only the first part after the colon is a name of
  // the module, and the "[extra]" after P is dropped. Values of the same form outside the entry
  // point sections are left out: "a:b" under dependencies, tool.other, a commented line and the
  // url. In the last case "..x:main" has no usable module and "x.cli" has no colon, so neither
  // gives a pair.
  const std::vector<Case> cases = {
      {"pyproject.toml",
       "[project]\nname = \"x\"\ndependencies = [\"a:b\"]\n\n[project.scripts]\nx = \"x.cli:main\"\n"
       "[project.gui-scripts]\nxg = 'x.gui:App.start'\n[project.entry-points.\"x.plugins\"]\np = \"x.p:P [extra]\"\n"
       "[tool.poetry.scripts]\nq = \"q.run:go\"\n[tool.other]\nz = \"not.this:one\"\n",
       {{"x.cli", "main"}, {"x.gui", "App"}, {"x.p", "P"}, {"q.run", "go"}}},
      {"setup.cfg",
       "[metadata]\nname = x\n[options.entry_points]\nconsole_scripts =\n    x = x.cli:main\n    y=y.z:run\n"
       "# c = commented.out:no\n[options]\nzip_safe = a:b\n",
       {{"x.cli", "main"}, {"y.z", "run"}}},
      {"setup.py",
       "setup(entry_points={'console_scripts': ['x = x.cli:main', \"y = y.z:run\"]}, url='http://a:b')\n",
       {{"x.cli", "main"}, {"y.z", "run"}}},
      {"pyproject.toml", "[project.scripts]\nbad = \"..x:main\"\nnone = \"x.cli\"\n", {}},
  };
  for (const Case& c : cases) {
    // Vectors are compared, so order and repeats count as well as content. The message prints the
    // manifest text, since two cases share the name pyproject.toml.
    EXPECT_EQ(dead_code::cleanup::python_entry_point_refs(c.manifest, c.text), c.refs) << c.manifest << "\n" << c.text;
  }
}

// Checks three readers of Go source text on the same input: the package name, whether it is a
// program, and whether it is a magefile. The last two are independent, as a magefile need not be
// in package main.
TEST(DeadCodeFixture, GoPackageClauseAndTheLinesBeforeIt) {
  struct Case {
    // The beginning of a Go file as text. It is passed unchanged to all three functions and
    // printed when one of them gives a wrong answer.
    const char* head;
    // The expected package name. It is empty when the text has no package clause.
    const char* package;
    bool main;
    // True only when a mage build constraint stands before the package clause, whatever the
    // package is called.
    bool magefile;
  };
  // Tabs, a trailing comment, a semicolon and a carriage return must not become part of the name,
  // and "mainly" must not pass for main. A clause inside a block comment is skipped, so that text
  // yields util. Of the constraints, "mage,!windows" counts, while "!mage", "magefile" and a line
  // after the clause do not.
  const std::vector<Case> cases = {
      {"// Copyright\n\npackage main\n\nfunc main() {}\n", "main", true, false},
      {"package main // the command\n", "main", true, false},
      {"package main;\n", "main", true, false},
      {"\tpackage\tmain\r\n", "main", true, false},
      {"package mainly\n", "mainly", false, false},
      {"/* package main */\npackage util\n", "util", false, false},
      {"//go:build mage\n\npackage main\n", "main", true, true},
      {"// +build mage,!windows\n\npackage tools\n", "tools", false, true},
      {"//go:build !mage\n\npackage main\n", "main", true, false},
      {"//go:build magefile\n\npackage main\n", "main", true, false},
      {"package main\n//go:build mage\n", "main", true, false},
      {"// no clause at all\n", "", false, false},
  };
  for (const Case& c : cases) {
    // The three results are checked separately for each text, so a mistake in one reader shows
    // beside the others. For "// +build mage,!windows" with package tools they have to be "tools",
    // false and true.
    EXPECT_EQ(dead_code::cleanup::go_package_clause(c.head), c.package) << c.head;
    EXPECT_EQ(dead_code::cleanup::go_main_package(c.head), c.main) << c.head;
    EXPECT_EQ(dead_code::cleanup::go_magefile(c.head), c.magefile) << c.head;
  }
}
