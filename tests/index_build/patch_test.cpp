// Patching one file against a fresh full build of the same files: the graph
// tables must come out equal after "ready" patches, incoming edges, import
// resolutions and residency history survive, the summary stays stale when
// it should, and failures leave the index as it was.
#include "index_build/patch.h"
#include "index_build/patch_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "index_build/artifact_metadata.h"
#include "index_build/auto_update.h"
#include "index_build/edge_ranks.h"
#include "index_build/pipeline.h"
#include "index_build/symbol_terms.h"
#include "sql_index/artifacts.h"
#include "sql_index/older_graph_schema.h"
#include "sql_index/schema.h"
#include "sql_index/writer_lock.h"
#include "scoped_env.h"
#include "test_support.h"

namespace fs = std::filesystem;
using index_build::SqlPatchReport;
using index_build_test::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Eager builds write edge ranks and symbol terms during the build; otherwise both are put off. A
// patched index and the fresh one it is compared with must be built with the same choice, or their
// rank and term rows differ for a reason that has nothing to do with the patch.
index_build::SqlIndexOptions build_options(bool eager) {
  index_build::SqlIndexOptions o;
  o.defer_edge_ranks = !eager;
  o.defer_symbol_terms = !eager;
  return o;
}

// Rows of the graph tables that a build and a patch must agree on (times
// and epoch ids left out: a patch's epoch is the database variant).
std::vector<std::string> graph_rows(const fs::path& artifact_root, const std::string& only_path = "") {
  auto db = sql_index::Connection::open(artifact_root / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  // The subquery turns the path into the id the tables store. A path the index does not hold gives
  // NULL, and a comparison with NULL keeps no row, so two indexes that both lack the file compare
  // equal. The path is pasted between single quotes and must hold none itself.
  const std::string file_filter =
      only_path.empty() ? "" : " WHERE file_id = (SELECT file_id FROM files WHERE path = '" + only_path + "')";
  // Ids are among the compared columns, so a patched row must come out with the very id a full
  // build gives it, whatever order the rows were written in. The sort on a key makes the order of
  // the output independent of storage. A column missing from the lists for files and nodes is not
  // compared at all: `end_column` of nodes is one, and a test that cares about it has to ask for
  // it by itself.
  std::vector<std::string> queries = {
      "SELECT file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, file_role, "
      "member_role, review_family, surface_bucket, service_surface_hints_json, classification_reason_codes_json "
      "FROM files" + file_filter + " ORDER BY file_id",
      "SELECT node_id, stable_key, kind, file_id, display_name, language, symbol_kind, signature, start_line, "
      "end_line, content_hash FROM nodes" + file_filter + " ORDER BY node_id",
      "SELECT * FROM symbols" + file_filter + " ORDER BY symbol_id",
      "SELECT * FROM symbol_terms" + file_filter + " ORDER BY term, node_id, term_kind",
      "SELECT * FROM export_symbols" + file_filter + " ORDER BY export_id",
      "SELECT * FROM import_refs" + file_filter + " ORDER BY import_id",
  };
  // Ranks, edge properties and package imports join the comparison only when the whole graph is
  // asked for. With a path given, the edges are those the file itself is the source of; edges
  // other files draw into it are left out, since after a partial patch those may still be the old
  // ones.
  if (only_path.empty()) {
    queries.push_back("SELECT edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, "
                      "source_file_id FROM edges ORDER BY edge_id");
    queries.push_back("SELECT * FROM edge_properties ORDER BY edge_id, key");
    queries.push_back("SELECT * FROM edge_ranks ORDER BY edge_id");
    queries.push_back("SELECT * FROM package_import_refs ORDER BY package_import_ref_id");
  } else {
    queries.push_back("SELECT edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source "
                      "FROM edges WHERE source_file_id = (SELECT file_id FROM files WHERE path = '" +
                      only_path + "') ORDER BY edge_id");
  }
  std::vector<std::string> out;
  for (const std::string& sql : queries) {
    auto stmt = db.prepare(sql).value();
    // A heading of the first 40 characters of the query parts the tables, for instance "-- SELECT
    // file_id, path, content_hash, size" for files. Without it a row lost from the end of one
    // table and gained at the start of the next could go unseen, and a failed comparison would not
    // show which table it is in.
    out.push_back("-- " + sql.substr(0, 40));
    while (stmt.step().value()) {
      std::string row;
      for (int c = 0; c < stmt.column_count(); ++c) {
        if (c) row += "|";
        // NULL gets a text of its own, so that a column left unset and one holding an empty string
        // count as different.
        row += stmt.column_is_null(c) ? "<null>" : stmt.column_text(c);
      }
      out.push_back(row);
    }
  }
  return out;
}

// Rows that point at a missing parent (the patch writes with foreign keys
// off and must leave none).
std::int64_t foreign_key_violations(const fs::path& artifact_root) {
  // A connection of its own, opened after the patch has finished, sees what was committed rather
  // than what some writer still has pending.
  auto db = sql_index::Connection::open(artifact_root / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  // SQLite runs this check over the stored rows whether or not the enforcement of foreign keys is
  // switched on, and gives one row for each broken reference. An empty result is therefore the
  // wanted one, and the count is what the tests compare with 0.
  auto stmt = db.prepare("PRAGMA foreign_key_check").value();
  std::int64_t n = 0;
  while (stmt.step().value()) ++n;
  return n;
}

// A small repository in a temporary directory, with the artifact root beside it rather than
// inside, so that index files are not among the files indexed. The constructor writes sources but
// builds nothing: a test first adds files of its own, then calls `build`, edits files below
// `root`, calls `patch`, and compares `graph_rows` of `artifacts` with `fresh_rows`.
struct Repo {
  TempDir dir;
  fs::path root;
  fs::path artifacts;

  // The six files share two names on purpose. `helper` is defined once and called from its own
  // file, from two other TypeScript files and from Python, and `twice` has a document named after
  // it, so a patch of src/util.ts has incoming calls, imports and heuristic edges to preserve.
  Repo() {
    write_file(dir / "repo/src/util.ts",
               "export function helper(x: number) { return x + 1; }\n"
               "export function twice(x: number) { return helper(helper(x)); }\n");
    write_file(dir / "repo/src/main.ts",
               "import { helper, twice } from \"./util\";\n"
               "export function main() { return twice(helper(1)); }\n");
    write_file(dir / "repo/docs/twice.md", "# twice\n");
    write_file(dir / "repo/src/helper.test.ts",
               "import { helper } from \"./util\";\n"
               "export function testHelper() { return helper(2); }\n");
    write_file(dir / "repo/app.py", "from src import util\n\ndef run():\n    return helper(3)\n");
    write_file(dir / "repo/README.md", "# Sample\n\nSee helper.\n");
    // `fs::canonical` needs a path that exists, hence its place after the writes. It also resolves
    // symbolic links above the temporary directory, so a test can put `root` in front of a
    // relative path and get an absolute one that truly lies below the root.
    root = fs::canonical(dir / "repo");
    artifacts = dir / "out";
  }

  // Building again into the same artifact root works on the database already there, which the
  // tests of older schemas use; a `where` of its own gives an index from nothing. The fatal
  // assertion returns from this helper alone, so a calling test goes on after a failed build and
  // reports what follows too.
  void build(bool eager = true, const fs::path& where = {}) {
    auto summary = index_build::index_sql_with_options(root, where.empty() ? artifacts : where, 50000,
                                                        build_options(eager));
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }
  // The result is handed back unchecked, because some tests want the error. No materializers are
  // passed, so the derived reports get no callbacks here; a test that needs callbacks or a shorter
  // wait for the lock calls `patch_file_sql` itself.
  support::Result<SqlPatchReport> patch(const std::string& path) {
    return index_build::patch_file_sql(root, artifacts, path, 50000);
  }
  // A fresh build of the same files into its own artifact root.
  std::vector<std::string> fresh_rows(bool eager = true, const std::string& only_path = "") {
    // Counting up before use gives fresh1, fresh2 and so on, so a later comparison does not build
    // over an earlier index and inherit something from it. The directory stays on disk after the
    // rows are read, and a test may open it again through `fresh_builds`.
    fs::path fresh = dir / ("fresh" + std::to_string(++fresh_builds));
    build(eager, fresh);
    return graph_rows(fresh, only_path);
  }
  // The connection is writable because tests alter rows behind the patch's back. Where a patch
  // follows, they mostly keep it in a block of its own, so that it is closed and has nothing open
  // on the database by then.
  sql_index::Connection db() {
    return sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_write).value();
  }
  // Besides numbering the directories this tells a test which one the last `fresh_rows` wrote.
  int fresh_builds = 0;
};

// Writes and patches each file in turn, each patch "ready"; the index must
// then equal a fresh build.
template <std::size_t N>
void patch_each_ready(Repo& repo, const char* const (&edits)[N][2]) {
  // The edits build on one another: the second patch works on the graph the first one left, with
  // both files changed on disk by then. The comparison follows the last edit, so a slip that lasts
  // shows up there whichever patch made it.
  for (const auto& [path, content] : edits) {
    write_file(repo.root / path, content);
    auto report = repo.patch(path);
    // A failed patch ends this helper before the comparison, since the index would then lag behind
    // the files on disk and differ for that reason alone.
    ASSERT_TRUE(report.ok()) << path << ": " << report.error().message;
    EXPECT_EQ(report->patch_status, "ready") << path;
  }
  // The left side is read before or after the fresh build without any difference, as that build
  // goes into another directory. Both describe the same files on disk, including their
  // modification times.
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
}

}  // namespace

// Besides the graph, this test fixes the outer shape of the report: the tables counted, the JSON
// keys and their order, and the names of the timings. Adding a phase or a key to the patch means
// extending the lists here.
TEST(PatchFileSql, BodyEditsGiveReadyAndTheGraphOfAFreshBuild) {
  Repo repo;
  repo.build();
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x * 3; }\n\n"
             "export function twice(x: number) { return helper(x) + helper(x); }\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "ready");
  EXPECT_FALSE(report->requires_full_resolve);
  EXPECT_FALSE(report->reason);
  // A ready patch has no reason, and the JSON then leaves the key out instead of writing a null,
  // which is why the lookup must find no member and the key list below has no "reason".
  auto value = index_build::to_json(*report);
  EXPECT_EQ(value.find("reason"), nullptr);
  std::vector<std::string> tables;
  // The order is compared along with the names: it is byte order, in which "symbol_terms" comes
  // before "symbols" because the underscore sorts before the letter s.
  for (const auto& [table, delta] : report->changed_counts) tables.push_back(table);
  EXPECT_EQ(tables, (std::vector<std::string>{"edges", "files", "nodes", "symbol_terms", "symbols"}));
  EXPECT_EQ(report->basis.freshness.index_freshness, "fresh");
  std::vector<std::string> keys;
  // The vector keeps the order in which the members are written, so a reordered key fails here
  // even if its value is right.
  for (const auto& [key, member] : value.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "path", "patchStatus", "requiresFullResolve", "changedCounts",
                                            "freshness", "artifactHashes", "sourceWrites", "localArtifactWrites",
                                            "timingsMs", "warnings"}));
  // A set is enough for the timings: their names are fixed, their order is not, and the measured
  // values are left unchecked since they change from run to run.
  std::set<std::string> timing_keys;
  for (const auto& [key, ms] : report->timings_ms) timing_keys.insert(key);
  EXPECT_EQ(timing_keys,
            (std::set<std::string>{"normalizeAndParseMs", "openSchemaMs", "freshnessMs", "oldSurfaceMs",
                                   "countBeforeMs", "oldRankPartitionsMs", "deleteProjectionMs", "epochIdMs",
                                   "projectOneMs", "newRankPartitionsMs", "refreshRankPartitionsMs", "newSurfaceMs",
                                   "refreshEpochMs", "countAfterMs", "commitMs", "snapshotMs", "sqliteHashMs",
                                   "edgeCountsByKindMs", "totalBeforeSummaryMs", "summaryMs", "totalMs"}));
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());

  // A second file, then a document, each patched in turn.
  write_file(repo.root / "src/main.ts",
             "import { helper, twice } from \"./util\";\n\nexport function main() { return helper(twice(1)); }\n");
  // An absolute path below the root is taken as the same file as its relative form. If it were
  // stored as another file, the comparison with a fresh build further down would show a second
  // row.
  ASSERT_EQ(repo.patch(repo.root.string() + "/src/main.ts")->patch_status, "ready");
  write_file(repo.root / "README.md", "# Sample\n\nNow about twice.\n");
  // The language of README.md is stored as "path_only", so it defines no public symbol whose
  // change could make the patch partial. What has to follow the edit is its file row.
  auto doc = repo.patch("README.md");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  EXPECT_EQ(doc->patch_status, "ready");
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);

  // After three patches the summary on disk must name the source epoch of the last one, so the
  // hash is compared with the document's report and not with the first.
  auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
  EXPECT_EQ(summary.index_freshness, "fresh");
  EXPECT_EQ(summary.source_epoch_hash, *doc->basis.freshness.source_epoch_hash);
}

// Other files' rows point at nodes of src/util.ts by node id. The patch rewrites that file's part
// of the graph, so those references last only if a definition that is still there keeps its id;
// the counts before and after show whether they did.
TEST(PatchFileSql, IncomingEdgesAndImportResolutionsSurviveAReadyPatch) {
  Repo repo;
  repo.build();
  // Edges whose source is another file but whose target lies in src/util.ts. The connection lives
  // for one call, so none is open when the patch runs. An edge without a source file is not
  // counted, because a comparison with NULL is not true.
  auto count_incoming = [&] {
    auto db = repo.db();
    return db.query_int64(
                 "SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id JOIN files f ON "
                 "f.file_id = t.file_id WHERE f.path = 'src/util.ts' AND e.source_file_id != f.file_id")
        .value();
  };
  // The import of both names in src/main.ts gives two such references and the one in
  // src/helper.test.ts a third, which is why more than two are demanded below.
  auto resolved_imports = [&] {
    auto db = repo.db();
    return db.query_int64("SELECT COUNT(*) FROM import_refs WHERE resolved_node_id IN (SELECT n.node_id FROM nodes n "
                          "JOIN files f ON f.file_id = n.file_id WHERE f.path = 'src/util.ts')")
        .value();
  };
  // Both counts are taken before the edit, and the lower bounds on them make sure that there is
  // something to lose: comparing 0 with 0 would pass without showing anything.
  const std::int64_t incoming = count_incoming();
  const std::int64_t imports = resolved_imports();
  ASSERT_GT(incoming, 4);
  {
    // The heuristic edges of a test file and a document count among them.
    auto db = repo.db();
    ASSERT_EQ(db.query_int64("SELECT COUNT(*) FROM edges WHERE kind IN ('tests', 'documents')").value(), 2);
  }
  ASSERT_GT(imports, 2);
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x - 1; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n");
  ASSERT_EQ(repo.patch("src/util.ts")->patch_status, "ready");
  EXPECT_EQ(count_incoming(), incoming);
  EXPECT_EQ(resolved_imports(), imports);
}

// A changed set of public definitions cannot be settled from the one file, because other files'
// calls may now bind differently. The patch then brings its own file up to date, says "partial"
// and leaves the summary stale until a full build has resolved the others.
TEST(PatchFileSql, SurfaceChangesArePartialAndTheFileItselfMatchesAFreshBuild) {
  struct Case {
    const char* name;
    const char* content;
  };
  // The three ways a surface can move: a name goes and another comes, a name is added beside the
  // old ones, and a name stays but changes its kind from function to class. The last shows that
  // comparing names alone would not be enough.
  const Case cases[] = {
      {"rename", "export function helper2(x: number) { return x; }\nexport function twice(x: number) { return x; }\n"},
      {"added", "export function helper(x: number) { return x; }\nexport function twice(x: number) { return x; }\n"
                "export function third() { return 3; }\n"},
      {"function becomes class", "export class helper { }\nexport function twice(x: number) { return x; }\n"},
  };
  for (const Case& c : cases) {
    // A new repository for each case, since a partial patch leaves a stale summary and a warning
    // behind that the next case would inherit.
    Repo repo;
    repo.build();
    write_file(repo.root / "src/util.ts", c.content);
    auto report = repo.patch("src/util.ts");
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->patch_status, "partial") << c.name;
    EXPECT_TRUE(report->requires_full_resolve) << c.name;
    EXPECT_EQ(report->reason, "public_symbol_surface_changed") << c.name;
    EXPECT_EQ(report->basis.freshness.index_freshness, "stale") << c.name;
    // Rows of src/util.ts alone are compared. The rest of the graph was resolved against the old
    // definitions and may differ from a fresh build, which is just what the partial status says.
    EXPECT_EQ(graph_rows(repo.artifacts, "src/util.ts"), repo.fresh_rows(true, "src/util.ts")) << c.name;
    EXPECT_EQ(foreign_key_violations(repo.artifacts), 0) << c.name;
    auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
    EXPECT_EQ(summary.index_freshness, "stale") << c.name;
    EXPECT_EQ(summary.readiness_status, "stale") << c.name;
    // The warning joins a fixed prefix, the cause and the path of the patched file. It must be the
    // last one, so it has been added after whatever the build had put there.
    EXPECT_EQ(summary.warnings.back(), "auto_update_reindex_required:patch_requires_full_resolve:src/util.ts");
    // Hashing summary.json now and finding the report's value shows that the summary was not
    // written again after the report took its hash.
    EXPECT_EQ(sql_index::artifacts::hash_file(repo.artifacts / "summary.json").value(),
              *report->basis.artifact_hashes.summary);
  }
}

// What other files' calls read of a definition beyond its name and kind (a
// class's bases, a method's return type, the class it sits in) is part of the
// surface: a ready patch must leave every file as a fresh build would.
TEST(PatchFileSql, HeadersOtherFilesReadAreSurfaceAndBodyEditsAreNot) {
  struct Case {
    const char* name;
    const char* path;
    const char* content;
    const char* status;
  };
  // The content replaces the whole file. In the first case `Foo` extends `B` instead of `A`, so
  // `f.m()` in User.java should move from `A.m` to `B.m` although no name in Foo.java changed. The
  // TypeScript cases put a brace inside the type parameters: the header does not end there, and
  // the base after it must still be read. The cases that end as "ready" change what stands inside
  // a one-line body, on the same line as the header.
  const Case cases[] = {
      {"java bases", "src/p/Foo.java", "package p;\npublic class Foo extends B { public Foo make() { return this; } }\n",
       "partial"},
      {"java return type", "src/p/Foo.java",
       "package p;\npublic class Foo extends A { public B make() { return new B(); } }\n", "partial"},
      {"python bases", "py/shapes.py",
       "class Base:\n    def area(self): return 0\nclass Other:\n    def area(self): return 1\n"
       "class Square(Other): pass\n",
       "partial"},
      {"method moved to another class", "py/shapes.py",
       "class Base:\n    pass\nclass Other:\n    def area(self): return 1\n    def extra(self): return 2\n"
       "class Square(Base): pass\n",
       "partial"},
      {"typescript bases past type parameters", "ts/shapes.ts",
       "export class Base { area() { return 0; } }\nexport class Other { area() { return 1; } }\n"
       "export class Square<T extends {x: number}> extends Other {}\n",
       "partial"},
      {"typescript one-line body", "ts/shapes.ts",
       "export class Base { area() { return 5; } }\nexport class Other { area() { return 1; } }\n"
       "export class Square<T extends {x: number}> extends Base {}\n",
       "ready"},
      {"java one-line body", "src/p/Foo.java",
       "package p;\npublic class Foo extends A { public Foo make() { return null; } }\n", "ready"},
      {"python one-line body", "py/shapes.py",
       "class Base:\n    def area(self): return 5\nclass Other:\n    def extra(self): return 2\n"
       "class Square(Base): pass\n",
       "ready"},
  };
  for (const Case& c : cases) {
    Repo repo;
    // `A` and `B` both have a method `m`, so the name alone does not say which one a call means.
    // It takes the bases of `Foo`, or the return type of its method, to decide.
    write_file(repo.root / "src/p/A.java", "package p;\npublic class A { public void m() {} }\n");
    write_file(repo.root / "src/p/B.java", "package p;\npublic class B { public void m() {} }\n");
    write_file(repo.root / "src/p/Foo.java",
               "package p;\npublic class Foo extends A { public Foo make() { return this; } }\n");
    // `run` depends on the bases of `Foo`, since `Foo` defines no `m` itself. `again` depends on
    // the return type of `make` as well. Neither can be read from this file.
    write_file(repo.root / "src/p/User.java",
               "package p;\npublic class User {\n  void run(Foo f) { f.m(); }\n  void again(Foo f) { f.make().m(); }\n}\n");
    // `area` sits in `Base` and `extra` in `Other`. The case that moves `area` to `Other` leaves
    // the names and kinds in the file as they are, and only the enclosing class tells the two
    // versions apart.
    write_file(repo.root / "py/shapes.py",
               "class Base:\n    def area(self): return 0\nclass Other:\n    def extra(self): return 2\n"
               "class Square(Base): pass\n");
    // `Square` has no `area` of its own, so the call is settled through the base class written in
    // the other file.
    write_file(repo.root / "py/use.py",
               "from shapes import Square\n\ndef total(s: Square):\n    return s.area()\n");
    write_file(repo.root / "ts/shapes.ts",
               "export class Base { area() { return 0; } }\nexport class Other { area() { return 1; } }\n"
               "export class Square<T extends {x: number}> extends Base {}\n");
    write_file(repo.root / "ts/use.ts",
               "import { Square } from './shapes';\nexport function total(s: Square<{x: number}>) { return s.area(); }\n");
    repo.build();
    write_file(repo.root / c.path, c.content);
    auto report = repo.patch(c.path);
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->patch_status, c.status) << c.name;
    // After a partial patch the callers still hold their old targets, so the whole graph can be
    // compared only where the patch claims to be ready.
    if (report->patch_status == "ready") EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows()) << c.name;
  }
}

// The status of a patch and the freshness of the index are separate things. A patch can be ready
// for its own file while an earlier cause, here a missing file, still keeps the index as a whole
// from being fresh.
TEST(PatchFileSql, AStaleSummaryStaysStaleWithItsWarnings) {
  Repo repo;
  repo.build();
  // The mark is set before the patch, so the patch meets a summary that is stale already. It must
  // carry that state over and not take its own success as a reason to clear it.
  ASSERT_TRUE(sql_index::artifacts::mark_summary_stale(repo.artifacts, "indexed_file_missing:x.ts").ok());
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x + 9; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->patch_status, "ready");
  EXPECT_EQ(report->basis.freshness.index_freshness, "stale");
  auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
  EXPECT_EQ(summary.index_freshness, "stale");
  // Exactly one: the warning has to survive the rewriting of the summary, and carrying it over
  // must not add a second copy.
  EXPECT_EQ(std::count(summary.warnings.begin(), summary.warnings.end(),
                       "auto_update_reindex_required:indexed_file_missing:x.ts"),
            1);
  // The candidate reports stay deferred with empty markers; the patch needs
  // no materializer for them.
  EXPECT_EQ(std::find(summary.warnings.begin(), summary.warnings.end(),
                      "derived_report_not_built:dead_code_candidates"),
            summary.warnings.end());
  EXPECT_EQ(summary.derived_reports.dead_code_status, "deferred");
  EXPECT_EQ(summary.derived_reports.dead_code_candidates_epoch, "");
}

// Residency and activity rows are history that no source file can give back. A rewrite of the
// file's rows must not take them along, and events of a definition that is gone must stay without
// pointing at a missing node.
TEST(PatchFileSql, ResidencyAndActivityHistoryOfThePatchedFileIsKept) {
  Repo repo;
  repo.build();
  {
    // The times 11, 12 and 13 serve as marks by which the rows are found again after the patch: 11
    // belongs to the file, 12 to `helper` and 13 to `twice`. The node ids are looked up by stable
    // key, because they are not known beforehand.
    auto db = repo.db();
    ASSERT_TRUE(db.exec("INSERT INTO file_residency(file_id, tier, hit_count, updated_at_ms) "
                        "SELECT file_id, 'warm', 7, 5 FROM files WHERE path = 'src/util.ts';"
                        "INSERT INTO residency_events(subject_type, subject_id, event_kind, file_id, at_ms) "
                        "SELECT 'file', file_id, 'hit', file_id, 11 FROM files WHERE path = 'src/util.ts';"
                        "INSERT INTO activity_events(file_id, node_id, event_kind, at_ms) SELECT n.file_id, n.node_id, "
                        "'query', 12 FROM nodes n WHERE n.stable_key LIKE 'symbol:%:src/util.ts:helper:%';"
                        "INSERT INTO activity_events(file_id, node_id, event_kind, at_ms) SELECT n.file_id, n.node_id, "
                        "'query', 13 FROM nodes n WHERE n.stable_key LIKE 'symbol:%:src/util.ts:twice:%';")
                    .ok());
  }
  // helper keeps its node; twice is renamed away.
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x; }\nexport function thrice(x: number) { return x; }\n");
  // Success is enough here. Renaming `twice` changes the surface, so the status is not looked at;
  // the history must be kept whether or not a full resolve is still due.
  ASSERT_TRUE(repo.patch("src/util.ts").ok());
  auto db = repo.db();
  // One row is all the table holds, so the query needs no condition. Had the file row been deleted
  // with its dependents, no row would be left to read.
  EXPECT_EQ(db.query_int64("SELECT hit_count FROM file_residency").value(), 7);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM residency_events WHERE at_ms = 11").value(), 1);
  // `helper` is still defined, so its event keeps a node id. The event of `twice` is kept too but
  // loses its node id, which is the third way between deleting the event and leaving a reference
  // to nothing.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM activity_events WHERE at_ms = 12 AND node_id IS NOT NULL").value(), 1);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM activity_events WHERE at_ms = 13 AND node_id IS NULL").value(), 1);
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
}

// Where an index has put off its ranks and terms, a patch must not begin filling them for a single
// file: the tables would then hold rows for one file and none for the others.
TEST(PatchFileSql, DeferredSymbolTermsAndRanksStayDeferred) {
  Repo repo;
  repo.build(/*eager=*/false);
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x + 5; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->patch_status, "ready");
  // The entry is still there with a change of 0; `at` would throw if the table were left out of
  // the counts.
  EXPECT_EQ(report->changed_counts.at("symbol_terms"), 0);
  // The comparison needs a build that defers as well. An eager one would hold rank and term rows
  // which the patched index rightly lacks.
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows(/*eager=*/false));
}

// The new file brings a public name, and unresolved calls elsewhere could have been waiting for
// it, so the patch is partial even though no existing definition changed.
TEST(PatchFileSql, NewFileAndDocumentOutsideTheLanguages) {
  Repo repo;
  repo.build();
  write_file(repo.root / "src/extra.ts", "export function extra() { return helper(1); }\n");
  auto report = repo.patch("src/extra.ts");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->patch_status, "partial");
  EXPECT_EQ(report->changed_counts.at("files"), 1);
  EXPECT_GT(report->changed_counts.at("nodes"), 0);
  // The call of `helper` has no import to lead it. That it is bound in the patch as in a build
  // shows in the edges whose source is this file.
  EXPECT_EQ(graph_rows(repo.artifacts, "src/extra.ts"), repo.fresh_rows(true, "src/extra.ts"));
}

TEST(PatchFileSql, CMacroFunctionsAndQuotedIncludesMatchAFreshBuild) {
  Repo repo;
  // The header lies one directory above its includer and none lies beside it, so the quoted
  // include falls to this one. The end of the test changes exactly that.
  write_file(repo.root / "c/local.h", "int root_local(void);\n");
  // The function is defined through a macro, and its body is preceded by a brace on a line of its
  // own. The other file calls it under the name `sys_close`, which is written nowhere in this
  // text.
  write_file(repo.root / "c/sub/a.c",
             "#include \"local.h\"\n"
             "SYSCALL_DEFINE1(close, int, fd)\n{\n\treturn root_local();\n}\n");
  // Macros without a semicolon around the test and an attribute macro before the return type must
  // not hide the definitions behind them, neither in the build nor when the file is read again for
  // the patch.
  write_file(repo.root / "c/sub/a_test.cc",
             "NS_BEGIN\n"
             "TEST(Close, Works) { sys_close(1); }\n"
             "NS_END\n"
             "static __printf(1, 2) int say(const char* f, ...) { return root_local(); }\n");
  repo.build();
  // Both edits stay inside a body and keep the line count, so a definition lost behind one of the
  // macros would be the only cause for a different graph or a partial status.
  const char* const edits[][2] = {
      {"c/sub/a.c", "#include \"local.h\"\nSYSCALL_DEFINE1(close, int, fd)\n{\n\treturn root_local() + 1;\n}\n"},
      {"c/sub/a_test.cc",
       "NS_BEGIN\n"
       "TEST(Close, Works) { sys_close(2); }\n"
       "NS_END\n"
       "static __printf(1, 2) int say(const char* f, ...) { return root_local() + 1; }\n"},
  };
  patch_each_ready(repo, edits);
  // A header beside the includer, even one without definitions, takes the
  // include over the one above it: the patch cannot call the index fresh.
  write_file(repo.root / "c/sub/local.h", "\n");
  // The new header holds a single newline, so there is no symbol that could change a surface. The
  // partial status must come from the path, which another file's include now names.
  auto report = repo.patch("c/sub/local.h");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "partial");
  EXPECT_EQ(graph_rows(repo.artifacts, "c/sub/local.h"), repo.fresh_rows(true, "c/sub/local.h"));
}

// Six kinds of path that cannot be patched, then a patch that is switched off by the environment.
// The graph and the summary are compared once at the end, so a write by one of the failed patches
// would show there.
TEST(PatchFileSql, FailuresLeaveTheIndexUnchanged) {
  Repo repo;
  repo.build();
  // Both snapshots are taken before the files are touched and are the state that must still be
  // found after seven failed patches.
  const auto before = graph_rows(repo.artifacts);
  const std::string summary_before = test_support::read_file(repo.artifacts / "summary.json");
  write_file(repo.root / "notes.xyz", "n\n");
  // The bytes FF and FE cannot occur in UTF-8, so the file can be read from disk but not parsed as
  // text.
  write_file(repo.root / "bad.ts", "let a = \"\xff\xfe\";\n");
  // The file exists, one directory above the root. Its error must therefore speak of the place and
  // not of a missing file.
  write_file(repo.dir / "elsewhere.ts", "export const e = 1;\n");
  fs::remove(repo.root / "src/main.ts");
  fs::remove(repo.root / "app.py");
  // The indexed path is now a directory. That must not be taken for a deleted file, whose patch
  // would succeed and remove the rows of app.py.
  fs::create_directories(repo.root / "app.py");
  struct Case {
    std::string path;
    support::ErrorKind kind;
    std::string message;
  };
  // src/gone.ts is neither on disk nor in the index, which is an error, whereas an indexed file
  // that has vanished is patched as deleted. The last path is built with its length of 15, that is
  // 11 characters, the NUL and 3 more; without the length the string would end at the NUL and name
  // src/util.ts, which can be patched.
  const Case cases[] = {
      {"notes.xyz", support::ErrorKind::invalid_input, "unsupported patch file language: notes.xyz"},
      {"../elsewhere.ts", support::ErrorKind::permission_denied, "path outside repo root: ../elsewhere.ts"},
      {"src/gone.ts", support::ErrorKind::not_found, "src/gone.ts: No such file or directory (os error 2)"},
      {"bad.ts", support::ErrorKind::invalid_data, "unable to parse patch file: bad.ts"},
      {"app.py", support::ErrorKind::invalid_data, "unable to parse patch file: app.py"},
      {std::string("src/util.ts\0.ts", 15), support::ErrorKind::invalid_input, "path contains a NUL byte"},
  };
  for (const Case& c : cases) {
    auto report = repo.patch(c.path);
    ASSERT_FALSE(report.ok()) << c.path;
    EXPECT_EQ(report.error().kind, c.kind) << c.path;
    EXPECT_EQ(report.error().message, c.message) << c.path;
  }
  {
    // The block ends the life of the variable, so that it is not still set for what follows.
    // src/util.ts could be patched otherwise, so the error can come from the variable alone.
    ScopedEnv env{{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1"}};
    auto report = repo.patch("src/util.ts");
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  }
  EXPECT_EQ(graph_rows(repo.artifacts), before);
  // The summary is compared as raw text: even a rewrite with the same content but another time in
  // it would count as a change.
  EXPECT_EQ(test_support::read_file(repo.artifacts / "summary.json"), summary_before);
}

// Another writer that does not finish within the patch's wait: its open
// transaction, or its hold of the artifact root's writer lock (taken by
// every build, patch and auto-update pass). The patch fails with the
// locked error and leaves graph and summary as they were.
TEST(PatchFileSql, ADatabaseLockedByAnotherWriterFailsCleanly) {
  using namespace std::chrono_literals;
  // The expected message is looked for within the error. The open transaction gives SQLite's own
  // text, while the writer lock adds which artifact root is busy, how long the patch waited and
  // what to do.
  struct Case {
    std::string name;
    bool holds_transaction;  // else the writer lock, from another thread
    std::string message;     // within the error
  };
  Repo repo;
  repo.build();
  const auto before = graph_rows(repo.artifacts);
  const std::string summary_before = test_support::read_file(repo.artifacts / "summary.json");
  // The edit comes before the cases, so each patch has a real change to write, and the last one
  // shows that it was the lock and not the edit that stood in the way.
  write_file(repo.root / "src/util.ts", "export function helper(x: number) { return 0; }\n"
                                         "export function twice(x: number) { return 0; }\n");
  // The figure of 300 ms in the second message is the wait passed to `patch_file_sql` below; the
  // two must be changed together.
  const std::vector<Case> cases = {
      {"open transaction", true, "sqlite error: database is locked"},
      {"writer lock", false,
       "sqlite error: database is locked (another writer of " + repo.artifacts.string() +
           " did not finish within 300 ms; run the command again)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = repo.db();
    // Two signals between the threads: `held` tells this one that the lock has been taken,
    // `release` tells the holder to let it go.
    std::promise<void> release;
    std::promise<bool> held;
    std::thread holder;
    if (c.holds_transaction) {
      // BEGIN IMMEDIATE takes SQLite's write lock at once and not with the first write. The
      // inserted row keeps the transaction from being an empty one and goes with the rollback.
      ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO artifact_metadata VALUES ('lock', '1');").ok());
    } else {
      // The lock belongs to the local variable in the thread and is held until the wait ends and
      // the thread's function returns. A wait of 0 ms for taking it makes the holder fail at once,
      // instead of hanging, if something else should have it.
      holder = std::thread([&, done = release.get_future()] {
        auto lock = sql_index::lock_writer(repo.artifacts, 0ms);
        held.set_value(lock.ok());
        done.wait();
      });
      // Without this wait the patch might start before the thread holds the lock, find nothing in
      // its way and succeed.
      ASSERT_TRUE(held.get_future().get());
    }
    auto report = index_build::patch_file_sql(repo.root, repo.artifacts, "src/util.ts", 50000, {}, 300ms);
    // Rollback, release and join come before the checks of the report. A fatal assertion returns
    // from the test, and a thread that is still joinable when it is destroyed ends the whole
    // program.
    if (c.holds_transaction) {
      ASSERT_TRUE(other.exec("ROLLBACK").ok());
    } else {
      release.set_value();
      holder.join();
    }
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().kind, support::ErrorKind::invalid_data);
    EXPECT_NE(report.error().message.find(c.message), std::string::npos) << report.error().message;
    // An unfinished insert into `artifact_metadata` is not among the compared tables, so what this
    // shows is that the patch itself has written nothing.
    EXPECT_EQ(graph_rows(repo.artifacts), before);
    EXPECT_EQ(test_support::read_file(repo.artifacts / "summary.json"), summary_before);
  }
  // Once the other writers are gone the same patch goes through, so the two failures left no lock
  // and no half-done state behind.
  ASSERT_TRUE(repo.patch("src/util.ts").ok());
}

// A write of the patch's transaction that fails, early (a new node of the
// file) or late (the source epoch row, after the summary is marked as
// being written): the patch returns the database's error, the transaction
// rolls back and summary.json is as it was, byte for byte.
TEST(PatchFileSql, AFailedWriteLeavesGraphAndSummaryAsTheyWere) {
  struct Case {
    const char* table;
  };
  // `nodes` is refused early in the patch and `source_epochs` late, so between them the cases
  // cover a rollback with little done and one with nearly the whole patch already written.
  for (const Case c : {Case{"nodes"}, Case{"source_epochs"}}) {
    SCOPED_TRACE(c.table);
    Repo repo;
    repo.build();
    // RAISE(ABORT) makes SQLite refuse the insert that fired the trigger and passes the text on as
    // the error message. Updates and deletes are untouched, so the patch runs normally up to its
    // first insert into the table.
    const std::string trigger = std::string("CREATE TRIGGER refuse_write BEFORE INSERT ON ") + c.table +
                                " BEGIN SELECT RAISE(ABORT, 'write refused'); END;";
    ASSERT_TRUE(repo.db().exec(trigger).ok());
    const auto before = graph_rows(repo.artifacts);
    const std::string summary_before = test_support::read_file(repo.artifacts / "summary.json");
    // The added function matters for the `nodes` case: rows that come out as they were are left in
    // place, and without a new definition there might be no insert for the trigger to refuse.
    write_file(repo.root / "src/util.ts", "export function helper(x: number) { return x + 1; }\n"
                                           "export function twice(x: number) { return helper(helper(x)); }\n"
                                           "export function thrice(x: number) { return helper(twice(x)); }\n");
    auto report = repo.patch("src/util.ts");
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().kind, support::ErrorKind::invalid_data);
    // The text chosen in the trigger comes back inside the message, which shows that the
    // database's own error reaches the caller and is not replaced by a general one.
    EXPECT_NE(report.error().message.find("write refused"), std::string::npos) << report.error().message;
    EXPECT_EQ(graph_rows(repo.artifacts), before);
    EXPECT_EQ(test_support::read_file(repo.artifacts / "summary.json"), summary_before);
    // With the trigger gone the same edit is patched, so the mark set on the summary while it was
    // being written does not keep a later patch from working.
    ASSERT_TRUE(repo.db().exec("DROP TRIGGER refuse_write").ok());
    ASSERT_TRUE(repo.patch("src/util.ts").ok());
  }
}

// The file's parse runs beside the database work; its failure is still the
// patch's error whatever the database meets meanwhile, and an artifact
// root without an index gets none.
TEST(PatchFileSql, AnUnparsableFileFailsAsSuchWhateverTheDatabaseSays) {
  using namespace std::chrono_literals;
  Repo repo;
  repo.build();
  write_file(repo.root / "bad.ts", "let a = \"\xff\xfe\";\n");
  // The state before both failures; it is compared after the first, where an index exists that
  // could have been changed.
  const auto before = graph_rows(repo.artifacts);
  const std::string summary_before = test_support::read_file(repo.artifacts / "summary.json");
  // Another writer holds the artifact root: the patch waits for it, then
  // reports the parse.
  {
    // The same pair of signals as in the test of the locked database: the patch must not start
    // before the other thread has the lock.
    std::promise<void> release;
    std::promise<bool> held;
    std::thread holder([&, done = release.get_future()] {
      auto lock = sql_index::lock_writer(repo.artifacts, 0ms);
      held.set_value(lock.ok());
      done.wait();
    });
    ASSERT_TRUE(held.get_future().get());
    // Two things go wrong here, a file that cannot be parsed and a lock that is not given up
    // within 300 ms. The parse error wins, because waiting longer or running the command again
    // would not help with it.
    auto report = index_build::patch_file_sql(repo.root, repo.artifacts, "bad.ts", 50000, {}, 300ms);
    // Released and joined before the first fatal check, so that a failed one cannot leave the test
    // with a running thread.
    release.set_value();
    holder.join();
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message, "unable to parse patch file: bad.ts");
  }
  EXPECT_EQ(graph_rows(repo.artifacts), before);
  EXPECT_EQ(test_support::read_file(repo.artifacts / "summary.json"), summary_before);
  // No index yet: nothing is created.
  const fs::path empty = repo.dir / "empty-out";
  // The patch is pointed at a directory that does not exist. It fails on the parse and must not
  // have made the directory, or a database in it, on the way there.
  auto report = index_build::patch_file_sql(repo.root, empty, "bad.ts", 50000);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "unable to parse patch file: bad.ts");
  EXPECT_FALSE(fs::exists(empty));
}

TEST(PatchFileSql, NoSummaryMeansNotWrittenAndComplete) {
  Repo repo;
  repo.build();
  // The file on disk is as the build read it, so this is also a patch without a change: it is
  // allowed and writes a new summary.
  fs::remove(repo.artifacts / "summary.json");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  // Where there is no snapshot the report holds this word in place of a hash, so a reader can tell
  // it from a snapshot whose hash could not be matched.
  EXPECT_EQ(report->basis.artifact_hashes.snapshot, "not-written");
  auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
  EXPECT_TRUE(summary.complete);
  // A patch writes no snapshot merely because the summary that would have named one is missing.
  EXPECT_FALSE(fs::exists(repo.artifacts / "snapshot.json"));
}

// The database hash runs beside the snapshot, the summary's reads and the
// close of the connection: the summary and the report still name the
// database and the snapshot the patch leaves on disk, and the log is gone.
TEST(PatchFileSql, TheSummaryNamesTheFilesLeftOnDisk) {
  namespace artifacts = sql_index::artifacts;
  // The snapshot is a choice made at the build, and later patches follow it: an index that has one
  // gets it renewed, an index without one gets none.
  for (const bool snapshot : {false, true}) {
    Repo repo;
    index_build::SqlIndexOptions options = build_options(true);
    options.write_snapshot = snapshot;
    ASSERT_TRUE(index_build::index_sql_with_options(repo.root, repo.artifacts, 50000, options).ok());
    // Two patches in a row, because the first starts from the summary a build wrote and the second
    // from one a patch wrote.
    for (const char* body : {"x + 2", "x + 3"}) {
      write_file(repo.root / "src/util.ts", std::string("export function helper(x: number) { return ") + body +
                                                "; }\nexport function twice(x: number) { return helper(helper(x)); }\n");
      auto report = repo.patch("src/util.ts");
      ASSERT_TRUE(report.ok()) << report.error().message;
      // The file is hashed after the patch has returned and closed its connection. A page written
      // later than the patch's own hash would make the two differ.
      const std::string db_hash = artifacts::hash_file(repo.artifacts / "code-index.sqlite").value();
      auto summary = artifacts::read_summary(repo.artifacts).value();
      EXPECT_EQ(summary.artifacts.sqlite_hash, db_hash) << snapshot;
      EXPECT_EQ(report->basis.artifact_hashes.sqlite, db_hash) << snapshot;
      // The hash of the summary can stand in the report alone, since a file cannot contain its own
      // hash.
      EXPECT_EQ(report->basis.artifact_hashes.summary, artifacts::hash_file(repo.artifacts / "summary.json").value());
      if (snapshot) {
        EXPECT_EQ(report->basis.artifact_hashes.snapshot, artifacts::hash_file(repo.artifacts / "snapshot.json").value());
        EXPECT_EQ(summary.artifacts.snapshot_hash, report->basis.artifact_hashes.snapshot);
      } else {
        EXPECT_EQ(report->basis.artifact_hashes.snapshot, "not-written");
      }
      // In write-ahead mode, committed pages may still sit in the -wal file, and a hash of the
      // main file would then not cover them. SQLite removes both files when the last connection
      // closes cleanly, so their absence shows that the hashed file holds everything.
      for (const char* leftover : {"code-index.sqlite-wal", "code-index.sqlite-shm"}) {
        EXPECT_FALSE(fs::exists(repo.artifacts / leftover)) << leftover;
      }
      for (const std::string& warning : summary.warnings) {
        EXPECT_FALSE(warning.starts_with("sqlite_hash_checkpoint_incomplete")) << warning;
      }
    }
  }
}

TEST(ApplyPatchWritePragmas, SynchronousByEnvironment) {
  struct Case {
    std::optional<std::string> value;
    int expected;  // PRAGMA synchronous after the call, starting from 1
  };
  // An unset variable switches synchronous writes off, which is 0. The known words are taken in
  // upper or lower case. Anything else leaves the setting alone: " full" with its leading space is
  // not trimmed and stays at 1 instead of becoming 2, and so does the empty string.
  const Case cases[] = {{std::nullopt, 0}, {"FULL", 2}, {"normal", 1}, {"off", 0}, {" full", 1}, {"", 1}};
  for (const Case& c : cases) {
    TempDir dir;
    auto db = sql_index::Connection::open(dir / "x.sqlite", sql_index::OpenMode::create).value();
    // The start has to be set by hand: a value that is not understood shows as the unchanged 1,
    // which differs from both the 0 of an unset variable and the 2 of FULL.
    ASSERT_TRUE(db.exec("PRAGMA synchronous = NORMAL").ok());
    ScopedEnv env{{"QUOR_SQL_PATCH_SYNCHRONOUS", c.value}};
    ASSERT_TRUE(index_build::apply_patch_write_pragmas(db).ok());
    // The setting belongs to the connection and is not stored in the file, so it must be read back
    // through the same `db`.
    EXPECT_EQ(db.query_int64("PRAGMA synchronous").value(), c.expected) << c.value.value_or("<unset>");
  }
}

// The lookups a patch uses to find stored files, public names and dependents, tried on their own
// against a plain build.
TEST(IndexedFileRecords, PathOrderAndLimit) {
  Repo repo;
  repo.build();
  auto db = repo.db();
  // The repository has six files, so a limit of 3 cuts the list, and which three come back depends
  // on the order.
  auto records = index_build::indexed_file_records(db, 3).value();
  ASSERT_EQ(records.size(), 3u);
  // Paths are ordered by bytes, in which capitals come before small letters: "README.md" therefore
  // stands before "app.py".
  EXPECT_EQ(records[0].path, "README.md");
  EXPECT_EQ(records[0].language, "path_only");
  EXPECT_EQ(records[1].path, "app.py");
  EXPECT_EQ(records[2].path, "docs/twice.md");
  EXPECT_EQ(index_build::public_symbol_names_for_path(db, "src/util.ts").value(),
            (std::vector<std::string>{"helper", "twice"}));
  // A path the index does not know gives an empty list and no error, so a new file can be treated
  // as one that had no public names before.
  EXPECT_TRUE(index_build::public_symbol_names_for_path(db, "none.ts").value().empty());
  // src/main.ts and src/helper.test.ts both reach into src/util.ts, hence at least two ids. The
  // lower bound leaves room for further files that are bound to it by name.
  auto dependents = index_build::code_structure_fact_graph_source_file_ids_targeting_path(db, "src/util.ts").value();
  EXPECT_GE(dependents.size(), 2u);
  EXPECT_TRUE(std::is_sorted(dependents.begin(), dependents.end()));
}

// The patch rebuilds no whole-epoch report: dead code and reuse are only
// marked stale in its transaction; the fact graph is refreshed (the file,
// and its dependents after a surface change) only where the index has one.
TEST(PatchFileSql, WholeEpochReportsGoStaleAndFactsFollowTheIndex) {
  // `calls` lists the callbacks expected, in order, with the state of the connection at the time.
  // `derived_status` is the overall status after the patch.
  struct Case {
    const char* fact_graph_status;
    bool surface_change;
    std::vector<std::string> calls;
    const char* derived_status;
  };
  // With the fact graph deferred no callback is expected, whatever the edit. With a complete one
  // the file comes first, and its dependents follow only after a surface change. The overall
  // status is then "partial", because the facts are kept up while dead code and reuse have gone
  // back to deferred.
  const Case cases[] = {
      {"deferred", false, {}, "deferred"},
      {"deferred", true, {}, "deferred"},
      {"complete", false, {"file:src/util.ts:tx"}, "partial"},
      {"complete", true, {"file:src/util.ts:tx", "dependents:tx"}, "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fact_graph_status) + (c.surface_change ? " surface" : " body"));
    Repo repo;
    repo.build();
    {
      // The metadata is set to that of an index whose reports are complete, with epochs that are
      // not empty. Otherwise the deferred state checked below would be there before the patch and
      // prove nothing about it.
      auto db = repo.db();
      for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
               {"factGraphStatus", c.fact_graph_status}, {"deadCodeReportStatus", "complete"},
               {"deadCodeCandidatesEpoch", "sha256:old"}, {"reuseReportStatus", "complete"},
               {"reuseCandidatesEpoch", "sha256:old"}, {"derivedReportsStatus", "complete"}}) {
        ASSERT_TRUE(index_build::set_artifact_metadata(db, key, value).ok());
      }
    }
    std::vector<std::string> calls;
    index_build::DerivedReportMaterializers m;
    // A connection is in autocommit mode exactly when no transaction is open, so ":tx" records
    // that the facts are written inside the patch's transaction and would be rolled back together
    // with the graph.
    m.fact_graph_for_file = [&](sql_index::Connection& db, std::string_view path, std::string_view, std::int64_t,
                                std::vector<std::string>&) {
      calls.push_back("file:" + std::string(path) + (db.is_autocommit() ? ":auto" : ":tx"));
      return support::Status();
    };
    m.fact_graph_for_file_ids = [&](sql_index::Connection& db, std::span<const std::int64_t> ids, std::string_view,
                                    std::int64_t, std::vector<std::string>&) {
      // The ids handed over are those of the files that depend on the patched one, and two other
      // files import from src/util.ts.
      EXPECT_GE(ids.size(), 2u);
      calls.push_back(std::string("dependents") + (db.is_autocommit() ? ":auto" : ":tx"));
      return support::Status();
    };
    // Neither "dead" nor "reuse" occurs in an expected list, so a single call of one of these two
    // callbacks makes the comparison of `calls` fail.
    m.dead_code_candidates_for_epoch = [&](sql_index::Connection&, std::int64_t, std::int64_t,
                                           std::vector<std::string>&) {
      calls.push_back("dead");
      return support::Status();
    };
    m.reuse_candidates_for_epoch = [&](sql_index::Connection&, std::int64_t, std::int64_t,
                                       std::vector<std::string>&) {
      calls.push_back("reuse");
      return support::Status();
    };
    // Appended text leaves the existing definitions and their lines alone. The added function
    // changes the surface, the comment changes only the content of the file.
    const std::string added = c.surface_change ? "export function added() { return 1; }\n" : "// note\n";
    write_file(repo.root / "src/util.ts", test_support::read_file(repo.root / "src/util.ts") + added);
    auto report = index_build::patch_file_sql(repo.root, repo.artifacts, "src/util.ts", 50000, m);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(calls, c.calls);
    auto db = repo.db();
    // A missing key and an empty value read the same here, so the checks on the epochs accept
    // either way of clearing them.
    auto value = [&](const char* key) { return index_build::artifact_metadata_value(db, key).value().value_or(""); };
    EXPECT_EQ(value("deadCodeCandidatesEpoch"), "");
    EXPECT_EQ(value("reuseCandidatesEpoch"), "");
    EXPECT_EQ(value("deadCodeReportStatus"), "deferred");
    EXPECT_EQ(value("reuseReportStatus"), "deferred");
    // The status of the fact graph must come out as it went in: a patch neither begins a deferred
    // graph nor gives up a complete one.
    EXPECT_EQ(value("factGraphStatus"), c.fact_graph_status);
    EXPECT_EQ(value("derivedReportsStatus"), c.derived_status);
    EXPECT_EQ(value("derivedReportsPolicy"), "lazy_or_explicit");
    // The rewritten summary tells the same story.
    auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
    EXPECT_EQ(summary.derived_reports.dead_code_status, "deferred");
    EXPECT_EQ(summary.derived_reports.dead_code_candidates_epoch, "");
    EXPECT_EQ(summary.derived_reports.reuse_status, "deferred");
    EXPECT_EQ(summary.derived_reports.reuse_candidates_epoch, "");
    EXPECT_EQ(summary.derived_reports.status, c.derived_status);
  }
}

TEST(PatchFileSql, SequencesOfReadyPatchesMatchAFreshBuildWithSharedNames) {
  // Six files define `handle`: the test file's heuristic edges reach the
  // first four by path order, so a patched file must keep its place. Two
  // same-named definitions in one file have line-keyed nodes.
  Repo repo;
  // By path the files stand as a, b, c, d, e, f, so the test file's edges reach a to d. Were b
  // taken to the end of the order by its patch, e would move up and get an edge that a fresh build
  // does not draw.
  for (const char* dir : {"a", "b", "c", "d", "e", "f"}) {
    write_file(repo.root / dir / "handle.ts",
               std::string("export function handle() { return \"") + dir + "\"; }\n");
  }
  write_file(repo.root / "src/handle.test.ts", "export function testHandle() { return handle(); }\n");
  write_file(repo.root / "src/over.ts",
             "function over(a: number) { return a; }\nfunction over(a: string) { return a; }\n"
             "export function useOver() { return over(1); }\n");
  repo.build();
  // The second edit patches the test file after one of its targets was patched, and the fourth
  // patches another target after that, so the heuristic edges are renewed from both ends.
  const char* edits[][2] = {
      {"b/handle.ts", "export function handle() { return \"b2\"; }\n"},
      {"src/handle.test.ts", "export function testHandle() { return handle() + 1; }\n"},
      {"src/over.ts", "function over(a: number) { return a + 1; }\nfunction over(a: string) { return a; }\n"
                      "export function useOver() { return over(2); }\n"},
      {"a/handle.ts", "export function handle() { return \"a2\"; }\n"},
      {"src/util.ts", "export function helper(x: number) { return x + 7; }\n"
                      "export function twice(x: number) { return helper(helper(x)); }\n"},
  };
  patch_each_ready(repo, edits);
}

TEST(PatchFileSql, ANewFileWithoutSymbolsIsPartialWhenAnotherFileImportsIt) {
  Repo repo;
  // The import names a file that does not exist yet and binds nothing from it. At the build its
  // reference is therefore stored without a target.
  write_file(repo.root / "src/uses_side.ts", "import \"./side\";\nexport function usesSide() { return 1; }\n");
  repo.build();
  // Nobody imports it: the patched graph is a fresh build's.
  write_file(repo.root / "src/lonely.ts", "console.log(2);\n");
  // A new file can be ready if it adds no public name and no stored import names its path: nothing
  // in the rest of the graph depends on it.
  auto lonely = repo.patch("src/lonely.ts");
  ASSERT_TRUE(lonely.ok()) << lonely.error().message;
  EXPECT_EQ(lonely->patch_status, "ready");
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  // Another file's import now resolves to it: a full resolve is needed.
  write_file(repo.root / "src/side.ts", "console.log(1);\n");
  auto side = repo.patch("src/side.ts");
  ASSERT_TRUE(side.ok()) << side.error().message;
  // No symbol was added, so the change of surface reported below lies in the path itself, which
  // the import in src/uses_side.ts can now reach.
  EXPECT_EQ(side->changed_counts.at("symbols"), 0);
  EXPECT_EQ(side->patch_status, "partial");
  EXPECT_EQ(side->reason, "public_symbol_surface_changed");
}

namespace {

// A module written in a file is a symbol but no call target, and the file's
// own module node stays the one its importers reach: a patch agrees with a
// fresh build on both.
TEST(PatchFileSql, NamedModulesMatchAFreshBuild) {
  Repo repo;
  // The module written here has the same name as the function `helper` in src/util.ts. The call in
  // src/use.rs must not take the module for a function.
  write_file(repo.root / "src/geo.rs", "pub mod helper {\n    pub fn x() {}\n}\n");
  write_file(repo.root / "src/use.rs", "mod geo;\nfn use_it() { helper(1); }\n");
  repo.build();
  // A blank line and a second call move and multiply the call, so the patch has to bind the name
  // again and cannot keep the old row as it was.
  write_file(repo.root / "src/use.rs", "mod geo;\n\nfn use_it() { helper(2); helper(3); }\n");
  auto report = repo.patch("src/use.rs");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
}

}  // namespace
TEST(PatchFileSql, QualifiedCallsAndModuleImportsMatchAFreshBuild) {
  // Calls through self, an import-bound module and a class name; a Go
  // package import; ready patches must leave a fresh build's rows.
  Repo repo;
  // Four ways of calling in one method: on `self`, through an imported module, through the class
  // name, and on a parameter of unknown type. The last can be bound only because `render` has a
  // single definition to offer.
  write_file(repo.root / "py/app/core.py",
             "from lib import tools\nclass Runner:\n    def helper(self):\n        return 1\n"
             "    def run(self, x):\n        self.helper()\n        tools.tool()\n        Runner.helper(x)\n"
             "        x.render()\n");
  write_file(repo.root / "py/lib/__init__.py", "");
  write_file(repo.root / "py/lib/tools.py", "def tool():\n    return 1\n");
  write_file(repo.root / "py/lib/view.py", "class View:\n    def render(self):\n        return 2\n");
  // The module path declared here is what turns the import "example.com/m/util" into the directory
  // go/util.
  write_file(repo.root / "go/go.mod", "module example.com/m\n");
  // A Go import names a package, which is a directory. `A` and `B` lie in two different files of
  // it, so binding the import to one file would lose one of the calls.
  write_file(repo.root / "go/main.go",
             "package main\n\nimport \"example.com/m/util\"\n\nfunc main() { util.B(); util.A() }\n");
  write_file(repo.root / "go/util/a.go", "package util\n\nfunc A() {}\n");
  write_file(repo.root / "go/util/b.go", "package util\n\nfunc B() {}\n");
  repo.build();
  // The last edit makes `B` call `A` in the neighbouring file, which needs no import in Go: files
  // of one package see each other's functions.
  const char* edits[][2] = {
      {"py/app/core.py", "from lib import tools\nclass Runner:\n    def helper(self):\n        return 3\n"
                         "    def run(self, x):\n        self.helper()\n        tools.tool()\n"
                         "        Runner.helper(x)\n        x.render()\n"},
      {"py/lib/view.py", "class View:\n    def render(self):\n        return 4\n"},
      {"go/main.go", "package main\n\nimport \"example.com/m/util\"\n\nfunc main() { util.A(); util.B() }\n"},
      {"go/util/b.go", "package util\n\nfunc B() { A() }\n"},
  };
  patch_each_ready(repo, edits);
}

// The patch finds every file's node and own module node by their keys: a
// path holding colons, and a module written in a file (not the file's
// own), must still give a fresh build's rows.
TEST(PatchFileSql, FileAndModuleNodesOfPathsWithColonsMatchAFreshBuild) {
  Repo repo;
  // Stable keys are parts joined by colons with the path among them. A key of this file cannot be
  // taken apart by counting colons, so a lookup has to build the whole key and compare it.
  write_file(repo.root / "src/v1:2/util.ts", "export function scale(x: number) { return x * 2; }\n");
  // The path has two colons of its own and ends in the same letter as it begins, so a piece cut
  // from the wrong end of a key could look right.
  write_file(repo.root / "src/a:b:a.ts", "export function same(x: number) { return x; }\n");
  write_file(repo.root / "src/uses.ts",
             "import { scale } from \"./v1:2/util\";\nimport { same } from \"./a:b:a\";\n"
             "export function run() { return scale(same(1)); }\n");
  // `shapes` is a module inside the file, while the file has a module node of its own. The `mod
  // geo;` in src/use.rs must reach the latter.
  write_file(repo.root / "src/geo.rs", "pub mod shapes {\n    pub fn area() {}\n}\n");
  write_file(repo.root / "src/use.rs", "mod geo;\nfn use_it() { area(); }\n");
  repo.build();
  // The importer is patched first and one of its targets after it, so nodes with colons in their
  // paths are looked up once as targets and once as the file being patched.
  const char* edits[][2] = {
      {"src/uses.ts", "import { scale } from \"./v1:2/util\";\nimport { same } from \"./a:b:a\";\n"
                      "export function run() { return same(scale(2)); }\n"},
      {"src/v1:2/util.ts", "export function scale(x: number) { return x * 3; }\n"},
      {"src/use.rs", "mod geo;\n\nfn use_it() { area(); area(); }\n"},
  };
  patch_each_ready(repo, edits);
}

TEST(PatchFileSql, AddingTheOnlyDefinitionAQualifiedCallWaitsForIsPartial) {
  Repo repo;
  // At the build `helpers.lone` is called but defined nowhere, so the call has no edge. Nothing in
  // the index but the name in this file says that it is waiting.
  write_file(repo.root / "py/app.py", "import helpers\n\ndef run():\n    return helpers.lone()\n");
  write_file(repo.root / "py/helpers.py", "def other():\n    return 1\n");
  repo.build();
  write_file(repo.root / "py/helpers.py", "def other():\n    return 1\n\ndef lone():\n    return 2\n");
  auto report = repo.patch("py/helpers.py");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "partial");
  EXPECT_EQ(report->reason, "public_symbol_surface_changed");
  // This also leaves a full build in the directory numbered by `fresh_builds`, which is opened
  // next without building again.
  EXPECT_EQ(graph_rows(repo.artifacts, "py/helpers.py"), repo.fresh_rows(true, "py/helpers.py"));
  // The waiting call resolves in a full build.
  auto fresh = sql_index::Connection::open(repo.dir / ("fresh" + std::to_string(repo.fresh_builds)) /
                                               "code-index.sqlite",
                                           sql_index::OpenMode::read_only)
                   .value();
  // The edge exists in the full build and starts in py/app.py, a file the patch did not touch. It
  // is the proof that "partial" was the right answer and not mere caution.
  EXPECT_EQ(fresh.query_int64("SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                              "WHERE e.kind = 'calls' AND t.display_name = 'lone'")
                .value(),
            1);
}

namespace {

// The same row format as in `graph_rows`, but read through a connection the caller already has.
// That makes it possible to see rows written in a transaction that is not committed.
std::vector<std::string> rows_of(sql_index::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql).value();
  std::vector<std::string> out;
  while (stmt.step().value()) {
    std::string row;
    for (int c = 0; c < stmt.column_count(); ++c) {
      if (c) row += "|";
      row += stmt.column_is_null(c) ? "<null>" : stmt.column_text(c);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// A TypeScript file defining and calling some of a few shared names.
std::string random_ts(std::mt19937& rng, int file) {
  // Five names for up to seven files, so most names end up with several definitions or none, and
  // edits keep turning unique names into ambiguous ones and back.
  static const char* const kNames[] = {"alpha", "beta", "gamma", "parse", "render"};
  std::string text;
  // The import points at the next file, counted modulo 5: file 4 imports from m0, file 5 from m1
  // and file 6 from m2. No file imports from itself, but the target may lack `alpha` or have been
  // deleted.
  if (rng() % 2) text += "import { alpha } from \"./m" + std::to_string((file + 1) % 5) + "\";\n";
  // One to three functions, about half of them exported. The names are drawn freely, so a file may
  // define the same one twice.
  const int defs = 1 + static_cast<int>(rng() % 3);
  for (int d = 0; d < defs; ++d) {
    text += std::string(rng() % 2 ? "export " : "") + "function " + kNames[rng() % 5] + "() {\n";
    // From none to three calls a function, to names that may be undefined, imported, local or the
    // function itself.
    for (int c = static_cast<int>(rng() % 4); c > 0; --c) text += "  " + std::string(kNames[rng() % 5]) + "();\n";
    text += "  return " + std::to_string(rng() % 100) + ";\n}\n";
  }
  return text;
}

}  // namespace

// Random edits, new files, deleted files and body-only changes: after every
// patch the ranks equal those a full rank pass gives the patched graph, the
// terms those of its symbols, and the summary's counts COUNT(*).
TEST(PatchFileSql, RandomPatchesKeepRanksAndTermsOfTheGraph) {
  // A fixed seed: a step that fails comes back on the next run of the same program and can be
  // followed in a debugger.
  std::mt19937 rng(11);
  Repo repo;
  // The text of each file now on disk, by number. A file that is deleted is taken out, so that a
  // later touch is not applied to text that is no longer there.
  std::map<int, std::string> sources;
  for (int f = 0; f < 5; ++f) {
    sources[f] = random_ts(rng, f);
    write_file(repo.root / ("src/m" + std::to_string(f) + ".ts"), sources[f]);
  }
  repo.build();
  const std::string ranks = "SELECT edge_id, out_rank, in_rank FROM edge_ranks ORDER BY edge_id";
  for (int step = 0; step < 24; ++step) {
    const int f = static_cast<int>(rng() % 7);  // m5 and m6 start absent
    const std::string path = "src/m" + std::to_string(f) + ".ts";
    // Of five outcomes 0 deletes and 1 touches, but only a file that exists. In the other cases
    // the file is written anew, so the path is on disk or was in the index, and the patch has
    // something to do. A path that is in neither would give a not-found error.
    const int action = static_cast<int>(rng() % 5);
    if (action == 0 && fs::exists(repo.root / path)) {
      fs::remove(repo.root / path);
      sources.erase(f);
    } else if (action == 1 && sources.contains(f)) {
      // The content hash changes but no edge does, which tries the path on which the ranks have
      // nothing to renew.
      sources[f] += "// touched " + std::to_string(step) + "\n";  // same edges
      write_file(repo.root / path, sources[f]);
    } else {
      sources[f] = random_ts(rng, f);
      write_file(repo.root / path, sources[f]);
    }
    auto report = repo.patch(path);
    // The status is left open, since random edits often change the surface. For the same reason
    // the graph is not compared with a fresh build here; ranks and terms are checked against the
    // patched graph itself.
    ASSERT_TRUE(report.ok()) << path << ": " << report.error().message;
    const std::string where = "step " + std::to_string(step) + " " + path;

    auto db = repo.db();
    // The ranks as the patch left them, read before the full pass below writes over them.
    const auto patched_ranks = rows_of(db, ranks);
    {
      // The full ranking runs in a transaction that is rolled back after the comparison. Were it
      // kept, the next patch would start from freshly computed ranks, and an error that builds up
      // over several patches would be wiped out at each step.
      auto tx = sql_index::Transaction::begin(db).value();
      ASSERT_TRUE(db.exec(index_build::full_edge_rank_batch()).ok());
      EXPECT_EQ(patched_ranks, rows_of(db, ranks)) << where;
      ASSERT_TRUE(tx.rollback().ok());
    }
    std::set<std::string> expected_terms;
    // The terms are worked out again from the symbols and the paths of their files, without
    // looking at the term table.
    for (const std::string& row : rows_of(db, "SELECT s.node_id, s.file_id, s.name, f.path FROM symbols s "
                                              "JOIN files f ON f.file_id = s.file_id")) {
      std::vector<std::string> parts;
      // Splits the row at its bars: "7|3|alpha|src/m0.ts" gives node id, file id, name and path.
      // After the last part `bar` is the size of the row, so `at` moves past it and the loop ends.
      // Neither the names nor the paths used here contain a bar.
      for (std::size_t at = 0, bar; at <= row.size(); at = bar + 1) {
        bar = std::min(row.find('|', at), row.size());
        parts.push_back(row.substr(at, bar - at));
      }
      // Part 2 is the name of the symbol and part 3 the path of its file; both are cut into terms
      // for the same node. A term that occurs in both is expected once, which the set takes care
      // of.
      for (const std::string& text : {parts[2], parts[3]}) {
        for (const std::string& term : index_build::terms_for(text)) {
          expected_terms.insert(term + "|" + parts[0] + "|" + parts[1] + "|name|1.0");
        }
      }
    }
    const auto terms = rows_of(db, "SELECT * FROM symbol_terms");
    EXPECT_EQ(std::set<std::string>(terms.begin(), terms.end()), expected_terms) << where;
    // Turning the rows into a set hides a row stored twice, so the plain number of rows is
    // compared as well.
    EXPECT_EQ(terms.size(), expected_terms.size()) << where;

    auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
    // The four counts in the summary are compared with counted rows after each step, so a count
    // that is carried on by adding differences cannot drift unseen.
    EXPECT_EQ(static_cast<std::int64_t>(summary.counts.files), db.query_int64("SELECT COUNT(*) FROM files").value());
    EXPECT_EQ(static_cast<std::int64_t>(summary.counts.nodes), db.query_int64("SELECT COUNT(*) FROM nodes").value());
    EXPECT_EQ(static_cast<std::int64_t>(summary.counts.edges), db.query_int64("SELECT COUNT(*) FROM edges").value());
    EXPECT_EQ(static_cast<std::int64_t>(summary.counts.symbols),
              db.query_int64("SELECT COUNT(*) FROM symbols").value());
  }
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
}

// A database an earlier build wrote (keys declared UNIQUE inline, plain core
// indexes) keeps its schema text through a rebuild and a patch, but for the
// retired and unused indexes the rebuild drops, and holds the rows a new
// database does.
TEST(PatchFileSql, AnOlderSchemaKeepsItsTextThroughRebuildAndPatch) {
  Repo repo;
  // Opening the database creates the file but the directory is made here first, since the build
  // that would usually come before has not run.
  fs::create_directories(repo.artifacts);
  {
    auto db = sql_index::Connection::open(repo.artifacts / "code-index.sqlite", sql_index::OpenMode::create).value();
    // Tables and indexes of the older kind are in place before the current schema is applied,
    // which then finds these tables existing and has the rest to add.
    ASSERT_TRUE(db.exec(sql_index_test::kOlderGraphTables).ok());
    ASSERT_TRUE(db.exec(sql_index_test::kOlderCoreIndexes).ok());
    ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(db, false).ok());
  }
  // Matching on `tbl_name` gives the tables and the indexes on them alike. The `sql` column is the
  // text as it was declared, so even a rebuilt table with the same columns would show if its
  // declaration reads differently.
  const std::string graph_master =
      "SELECT type, name, sql FROM sqlite_master WHERE tbl_name IN ('files', 'nodes', 'symbols', 'symbol_terms', "
      "'edges', 'edge_properties', 'edge_ranks') ORDER BY name";
  std::vector<std::string> before;
  {
    auto db = repo.db();
    before = rows_of(db, graph_master);
  }
  // Together 28 rows. The 6 key indexes are those SQLite makes by itself for keys declared inline,
  // and they go with the older form of the tables.
  ASSERT_EQ(before.size(), 7u + 15 + 6);  // tables, core indexes, key indexes of the declarations
  // The expected list is the old one without the indexes a rebuild drops. Each must be found
  // first: if one were missing from the start, its absence afterwards would say nothing.
  for (const std::string& retired : sql_index::schema::retired_core_index_names()) {
    // The bar after the name ends the match, so an index whose name merely begins with this one is
    // not taken for it.
    const auto found = std::find_if(before.begin(), before.end(),
                                    [&](const std::string& row) { return row.starts_with("index|" + retired + "|"); });
    ASSERT_NE(found, before.end()) << retired;
    before.erase(found);
  }
  for (const std::string& retired : {"edge_ranks_out", "edge_ranks_in"}) {
    const auto found = std::find_if(before.begin(), before.end(),
                                    [&](const std::string& row) { return row.starts_with("index|" + retired + "|"); });
    ASSERT_NE(found, before.end()) << retired;
    before.erase(found);
  }

  // A build into the artifact root that holds the older database, so the tables are filled again
  // and not made anew.
  repo.build();
  {
    auto db = repo.db();
    EXPECT_EQ(rows_of(db, graph_master), before);
  }
  // The fresh build has the current schema, so equal rows show that the older form of the tables
  // changes neither ids nor content.
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());

  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x - 1; }\n"
             "export function twice(x: number) { return helper(x) * 2; }\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "ready");
  {
    auto db = repo.db();
    // The patch opens the database for writing and may add what is missing, but it must not touch
    // the declarations of these seven tables.
    EXPECT_EQ(rows_of(db, graph_master), before);
  }
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
}

// A database holding the indexes that no statement uses takes a patch as
// before; the next full build drops every one of them, leaving the indexes
// of a new database.
TEST(PatchFileSql, UnusedIndexesOfAnOlderDatabaseServeUntilARebuildDropsThem) {
  Repo repo;
  repo.build();
  const std::string indexes = "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name";
  std::vector<std::string> fresh;
  {
    auto db = repo.db();
    // Two tables the analyses make when they first run.
    ASSERT_TRUE(db.exec("CREATE TABLE maintenance_ledger_recall_cache (stable_candidate_key TEXT, scope_policy_hash "
                        "TEXT); CREATE TABLE reuse_candidate_memory (candidate_kind TEXT, reuse_subtype TEXT, "
                        "consecutive_survival INTEGER)")
                    .ok());
    // The list is taken after the two tables are made and before the older indexes are added, so
    // it is the state the rebuild has to bring back.
    fresh = rows_of(db, indexes);
    const auto older = db.exec(sql_index_test::kOlderUnusedIndexes);
    ASSERT_TRUE(older.ok()) << older.error().message;
    // The difference in number shows that the script adds one index for each name in the list of
    // unused ones. If the two fell out of step, the check at the end would no longer cover them
    // all.
    EXPECT_EQ(rows_of(db, indexes).size(), fresh.size() + sql_index::schema::unused_index_names().size());
  }
  // Replacing `twice` by `thrice` removes rows as well as adding them, so the extra indexes have
  // to be kept up through both kinds of write.
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x + 2; }\n"
             "export function thrice(x: number) { return helper(helper(helper(x))); }\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);

  // Built into the same artifact root, since what is tested is the dropping of indexes from a
  // database that has them.
  repo.build();
  auto db = repo.db();
  EXPECT_EQ(rows_of(db, indexes), fresh);
}

TEST(PatchFileSql, CallsIntoNestedClassesMatchAFreshBuild) {
  // Methods of nested classes called on plain receivers (their classes
  // named nowhere in the caller), a same-named free function and method,
  // and qualifiers naming an inner class: a patched caller resolves each
  // call to the target of a full build, which needs the classes enclosing
  // each reached definition.
  Repo repo;
  // `area` occurs three times: in the inner class, in the outer one and as a free function.
  // Without the classes around a definition the three could not be told apart.
  const std::string shapes =
      "class Outer:\n    class Inner:\n        def area(self):\n            return 1\n"
      "        def grow(self):\n            return self.area()\n"
      "    def area(self):\n        return 2\n    def build(self):\n        return Outer.Inner()\n\n"
      "def area():\n    return 3\n\ndef spare():\n    return 4\n";
  write_file(repo.root / "py/shapes.py", shapes);
  // `area()` is imported by name, `shapes.spare()` goes through the module, and `x` has no known
  // type, so `grow` and `build` have to be found by name among the methods.
  write_file(repo.root / "py/use.py",
             "import shapes\nfrom shapes import area\n\ndef run(x):\n    area()\n    x.grow()\n"
             "    shapes.spare()\n    return x.build()\n");
  // `open` is in both classes, and the bare call in `shut` means the one in `Lid`. `pack` calls
  // into the nested class through its name.
  write_file(repo.root / "java/Box.java",
             "class Box {\n  static class Lid {\n    void open() {}\n    void shut() { open(); }\n  }\n"
             "  void open() {}\n  void pack() { Lid.shut(); }\n}\n");
  // `b` is declared as a `Box`. `pack` is a method of that class, while `shut` belongs to the
  // class nested in it.
  write_file(repo.root / "java/Use.java", "class Use {\n  void go(Box b) {\n    b.pack();\n    b.shut();\n  }\n}\n");
  repo.build();
  // The callers are patched before the file that defines the classes, so their calls are first
  // bound from stored nodes. The new call `Lid.open()` names a class that the caller's own file
  // does not contain.
  const char* edits[][2] = {
      {"py/use.py", "import shapes\nfrom shapes import area\n\ndef run(x):\n    area()\n    x.grow()\n"
                    "    shapes.spare()\n    return x.build() + 1\n"},
      {"java/Use.java", "class Use {\n  void go(Box b) {\n    b.shut();\n    b.pack();\n    Lid.open();\n  }\n}\n"},
      {"py/shapes.py", "class Outer:\n    class Inner:\n        def area(self):\n            return 5\n"
                       "        def grow(self):\n            return self.area() + 1\n"
                       "    def area(self):\n        return 2\n    def build(self):\n        return Outer.Inner()\n\n"
                       "def area():\n    return 3\n\ndef spare():\n    return 4\n"},
  };
  patch_each_ready(repo, edits);
  // Calls through the nested classes resolved at all; `b.shut()` on a Box
  // (the method of its nested Lid) is no call of Box's and stays unresolved.
  auto db = repo.db();
  // The four are `grow` and `build` called from py/use.py, `pack` called from java/Use.java, and
  // `shut` called from `pack` through `Lid`. A fifth would mean that `b.shut()` had been bound
  // after all.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                           "WHERE e.kind = 'calls' AND t.display_name IN ('grow', 'build', 'shut', 'pack')")
                .value(),
            4);
}

TEST(PatchFileSql, AModuleQualifierReachesItsFilesFunctionsAsInAFreshBuild) {
  // `util::run()` where the module util has no run: the free function run
  // of the file defining util, in a patch as in a full build.
  Repo repo;
  // `run` stands beside the module and not in it. The qualifier leads to the file that defines
  // `util`, and the function is then looked for in that file.
  write_file(repo.root / "src/geo.rs", "pub mod util {\n    pub fn other() {}\n}\n\npub fn run() {}\n");
  write_file(repo.root / "src/main.rs", "mod geo;\nfn main() { util::run(); }\n");
  repo.build();
  write_file(repo.root / "src/main.rs", "mod geo;\n\nfn main() { util::run(); }\n");
  auto report = repo.patch("src/main.rs");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "ready");
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  // Equal graphs would also result if both builds left the call unresolved, so the edge is counted
  // on its own.
  EXPECT_EQ(repo.db()
                .query_int64("SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                             "WHERE e.kind = 'calls' AND t.display_name = 'run'")
                .value(),
            1);
}

// A test file's `tests` edges follow its calls: editing the test, then the
// library it calls, leaves a fresh build's rows.
TEST(PatchFileSql, TestEdgesOfAMochaLayoutMatchAFreshBuild) {
  Repo repo;
  // The functions are named twice, as a property of `exports` and as a function expression. The
  // test reaches them through the property.
  write_file(repo.root / "lib/utils.js",
             "exports.setCharset = function setCharset(type) {\n  return type;\n};\n"
             "exports.etag = function etag(body) {\n  return body;\n};\n");
  // The call stands in an anonymous callback, so there is no named function of the test to hang
  // the edge on.
  write_file(repo.root / "test/utils.js",
             "var utils = require('../lib/utils');\n"
             "it('sets', function () {\n  utils.setCharset('text/html');\n});\n");
  repo.build();
  // The first edit adds a call of `etag`, and a `tests` edge with it. The second changes the
  // bodies of the library alone, and both of those edges have to outlast it.
  const char* edits[][2] = {
      {"test/utils.js", "var utils = require('../lib/utils');\n"
                        "it('sets', function () {\n  utils.setCharset('text/html');\n  utils.etag('x');\n});\n"},
      {"lib/utils.js", "exports.setCharset = function setCharset(type) {\n  return type + 1;\n};\n"
                       "exports.etag = function etag(body) {\n  return body + 1;\n};\n"},
  };
  patch_each_ready(repo, edits);
}

// A test requiring its package's directory reaches the `main` and, through
// it, the module the main re-exports: ready patches of the test, the main,
// the module and the manifest leave a fresh build's rows; a patch that moves
// what the directory or a re-exported name stands for needs a full resolve.
namespace {
// Several ways in which one module passes on another: a manifest whose `main` names the index, an
// object property holding a required module, a file that exports a required module as itself, and
// a barrel with a star and a renamed export. lib/other.js is not required by another file at
// first; the tests of moved targets point things at it.
void write_package(Repo& repo) {
  write_file(repo.root / "package.json", R"({"name":"q","main":"lib/index.js"})");
  write_file(repo.root / "lib/index.js", "var parse = require('./parse');\nmodule.exports = {\n  parse: parse\n};\n");
  write_file(repo.root / "lib/parse.js",
             "var helper = function (x) { return x; };\nmodule.exports = function (str) {\n  return helper(str);\n};\n");
  write_file(repo.root / "lib/other.js", "module.exports = function other() {};\n");
  write_file(repo.root / "lib/alias.js", "var parse = require('./parse');\nmodule.exports = parse;\n");
  // `require('../')` names the package directory. From there the way to the call's target goes
  // through the manifest to lib/index.js, through the property `parse` to lib/parse.js, and ends
  // at the function assigned to `module.exports`.
  write_file(repo.root / "test/parse.js", "var qs = require('../');\nit('parses', function () {\n  qs.parse('a');\n});\n");
  // Here the required value is called directly, so lib/alias.js has to be followed to the module
  // it passes on.
  write_file(repo.root / "test/alias.js", "var p = require('../lib/alias');\nit('parses', function () {\n  p('a');\n});\n");
  // `fmt` comes through the star and keeps its name, while `named` leaves under the name
  // `renamed`; the importer's name has to be translated back on the way.
  write_file(repo.root / "lib/barrel.js", "export * from './fmt';\nexport { named as renamed } from './named';\n");
  write_file(repo.root / "lib/fmt.js", "export function fmt(x) {\n  return x;\n}\n");
  write_file(repo.root / "lib/named.js", "export function named() {}\n");
  write_file(repo.root / "test/barrel.js",
             "import { fmt, renamed } from '../lib/barrel';\nit('formats', function () {\n  fmt('a');\n  renamed();\n});\n");
}
}  // namespace

TEST(PatchFileSql, APackageMainAndItsReExportsMatchAFreshBuild) {
  Repo repo;
  write_package(repo);
  repo.build();
  // The edits go through the chain from the test to the manifest. The one of package.json adds a
  // development dependency but leaves `name` and `main` as they were, so what the directory stands
  // for does not change and the patch stays ready.
  const char* edits[][2] = {
      {"test/parse.js", "var qs = require('../');\nit('parses', function () {\n  qs.parse('a');\n  qs.parse('b');\n});\n"},
      {"lib/parse.js", "var helper = function (x) { return x + 1; };\nmodule.exports = function (str) {\n"
                       "  return helper(str);\n};\n"},
      {"lib/index.js", "var parse = require('./parse');\n\nmodule.exports = {\n  parse: parse\n};\n"},
      {"package.json", R"({"name":"q","main":"lib/index.js","devDependencies":{"tape":"1"}})"},
      {"lib/alias.js", "var parse = require('./parse');\n\nmodule.exports = parse;\n"},
      {"test/alias.js", "var p = require('../lib/alias');\nit('parses', function () {\n  p('a');\n  p('b');\n});\n"},
      {"test/barrel.js", "import { fmt, renamed } from '../lib/barrel';\nit('formats', function () {\n  fmt('a');\n"
                         "  renamed();\n  fmt('b');\n});\n"},
      {"lib/fmt.js", "export function fmt(x) {\n  return x + 1;\n}\n"},
      {"lib/barrel.js", "export * from './fmt';\n\nexport { named as renamed } from './named';\n"},
  };
  patch_each_ready(repo, edits);
  auto db = repo.db();
  // One edge from test/parse.js, through the manifest and the index, and one from test/alias.js,
  // through the alias. Both end in lib/parse.js, which neither test names itself.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id JOIN files p "
                           "ON p.file_id = t.file_id JOIN nodes f ON f.node_id = e.from_node_id WHERE e.kind = "
                           "'tests' AND p.path = 'lib/parse.js' AND f.stable_key IN ('file:test/parse.js', "
                           "'file:test/alias.js')")
                .value(),
            2);
}

// Values a module exports without a definition of their own (`export const
// NONE = 0`): a patched importer binds them as a build does, and a
// re-export walk stops at a file that defines the name as a value.
TEST(PatchFileSql, ImportsOfExportedValuesMatchAFreshBuild) {
  Repo repo;
  // `NONE` and `DIRTY` have no function or class behind them. Imports of them still need a node to
  // resolve to.
  write_file(repo.root / "src/flags.ts",
             "export const NONE = 0\nexport const DIRTY = 16\nexport function make() {\n  return NONE\n}\n");
  write_file(repo.root / "src/run.ts", "export function run() {\n  return 1\n}\n");
  // The barrel has a value `run` of its own besides the star export of a file with a function
  // `run`. In JavaScript a module's own export takes precedence over one that comes through a
  // star, so the walk must stop here.
  write_file(repo.root / "src/barrel.ts", "export const run = 2\nexport * from './run'\n");
  write_file(repo.root / "src/use.ts",
             "import { DIRTY, NONE, make } from './flags'\nimport { run } from './barrel'\n\n"
             "export function use() {\n  make()\n  return NONE + DIRTY\n}\n");
  repo.build();
  // The edit adds a call of `run`, so the patched importer must reach the same conclusion about
  // the barrel as a build, and not go on to the function in src/run.ts.
  const char* edits[][2] = {
      {"src/use.ts", "import { DIRTY, NONE, make } from './flags'\nimport { run } from './barrel'\n\n"
                     "export function use() {\n  make()\n  run()\n  return DIRTY + NONE\n}\n"},
  };
  patch_each_ready(repo, edits);
  auto db = repo.db();
  // Both imports must resolve to a node, and to one of the kind "variable"; an import resolved to
  // the file alone would leave the count short.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM import_refs i JOIN nodes n ON n.node_id = i.resolved_node_id "
                           "WHERE i.imported_name IN ('NONE', 'DIRTY') AND n.symbol_kind = 'variable'")
                .value(),
            2);
}

TEST(PatchFileSql, MovingWhatAPackageDirectoryOrAReExportStandsForIsPartial) {
  struct Case {
    const char* name;
    const char* path;
    const char* content;
  };
  // In each case the patched file changes where someone else's import leads. With "another main",
  // `require('../')` in test/parse.js stands for lib/other.js, although the test itself was not
  // edited. In "the module value is another function" both function expressions are still in the
  // file, and only the one assigned to `module.exports` has changed.
  const Case cases[] = {
      {"another main", "package.json", R"({"name":"q","main":"lib/other.js"})"},
      {"another package name", "package.json", R"({"name":"r","main":"lib/index.js"})"},
      {"an exports field", "package.json", R"({"name":"q","main":"lib/index.js","exports":{".":"./lib/other.js"}})"},
      {"a re-exported name requires another module", "lib/index.js",
       "var parse = require('./other');\nmodule.exports = {\n  parse: parse\n};\n"},
      {"the module value is another function", "lib/parse.js",
       "var helper = function (x) { return x; };\nmodule.exports = helper;\n"
       "exports = function (str) {\n  return helper(str);\n};\n"},
      {"a new index file the root import now names", "index.js", "module.exports = function root() {};\n"},
      {"the module a file exports as itself is another", "lib/alias.js",
       "var parse = require('./other');\nmodule.exports = parse;\n"},
      {"an index re-exports another module", "lib/barrel.js",
       "export * from './named';\nexport { fmt as renamed } from './fmt';\n"},
  };
  for (const Case& c : cases) {
    // The cases start from an unpatched index each time, because a partial patch leaves the
    // summary stale.
    Repo repo;
    write_package(repo);
    // For this case the manifest loses its `main` before the build. With it the directory would go
    // on standing for lib/index.js, and a new index.js would change nothing.
    if (std::string_view(c.path) == "index.js") {
      write_file(repo.root / "package.json", R"({"name":"q"})");
    }
    repo.build();
    write_file(repo.root / c.path, c.content);
    auto report = repo.patch(c.path);
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->patch_status, "partial") << c.name;
    EXPECT_EQ(report->reason, "public_symbol_surface_changed") << c.name;
    // Just the patched file is compared. The tests that reach it still hold the targets they had
    // before, and that is what the full resolve is for.
    EXPECT_EQ(graph_rows(repo.artifacts, c.path), repo.fresh_rows(true, c.path)) << c.name;
    EXPECT_EQ(foreign_key_violations(repo.artifacts), 0) << c.name;
  }
}

// A TypeScript file read again with the escaped backticks of a template
// type blanked: its definitions after the template are called, and patches
// of it and of its caller leave a fresh build's rows.
TEST(PatchFileSql, TemplateTypesWithEscapedBackticksMatchAFreshBuild) {
  Repo repo;
  // The template holds escaped backticks and the words of a class declaration. Read wrongly, the
  // string would end early and the text behind it, including `helper`, would be lost or taken for
  // something else.
  write_file(repo.root / "src/tmpl.ts",
             "type M<U extends string> =\n  `use \\`class X extends ${U}<X>()({ ... })\\``\n"
             "export function helper(x: number) { return x }\n");
  write_file(repo.root / "src/use_tmpl.ts",
             "import { helper } from \"./tmpl\";\nexport function go() { return helper(2) }\n");
  repo.build();
  // The edge is checked before the first patch: if both builds missed the definition after the
  // template, the later comparison would agree on the wrong graph. The path is part of the
  // condition because src/util.ts defines a `helper` too.
  EXPECT_EQ(repo.db()
                .query_int64("SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                             "JOIN nodes f ON f.node_id = e.from_node_id JOIN files p ON p.file_id = t.file_id "
                             "WHERE e.kind = 'calls' AND f.display_name = 'go' AND t.display_name = 'helper' "
                             "AND p.path = 'src/tmpl.ts'")
                .value(),
            1);
  // The file with the template is patched first and its caller second, so the caller is bound to a
  // definition that the patch had to find behind the template.
  const char* edits[][2] = {
      {"src/tmpl.ts", "type M<U extends string> =\n  `use \\`class X extends ${U}<X>()({ ... })\\``\n"
                      "export function helper(x: number) { return x + 1 }\n"},
      {"src/use_tmpl.ts", "import { helper } from \"./tmpl\";\nexport function go() { return helper(3) }\n"},
  };
  patch_each_ready(repo, edits);
}

// Items inside Rust item macros, TypeScript namespaces, class expressions
// and declarations after separated call signatures: patches of the files
// and of their callers leave a fresh build's rows.
TEST(PatchFileSql, ItemMacrosNamespacesAndRepairedSignaturesMatchAFreshBuild) {
  Repo repo;
  write_file(repo.root / "src/rt.rs",
             "cfg_rt! {\n    impl Runtime {\n        pub fn start() -> u8 { spawn_inner() }\n    }\n}\n"
             "cfg_if::cfg_if! {\n    if #[cfg(unix)] {\n        fn spawn_inner() -> u8 { 1 }\n    } else {\n"
             "        fn spawn_inner() -> u8 { 2 }\n    }\n}\n");
  write_file(repo.root / "src/use_rt.rs", "fn boot() { start(); }\n");
  // The two call signatures are separated by line ends alone, and what follows them must still be
  // read: a namespace, a class without a name of its own inside it, and `helper`.
  write_file(repo.root / "src/pipe.ts",
             "export interface Pipe {\n  <A>(a: A): A\n  <A, B>(a: A, ab: (a: A) => B): B\n}\n"
             "export namespace Shapes {\n  export const Box = class {\n    area() { return helper(1) }\n  }\n}\n"
             "export function helper(x: number) { return x }\n");
  write_file(repo.root / "src/use_pipe.ts",
             "import { helper } from \"./pipe\";\nexport function go() { return helper(2) }\n");
  repo.build();
  // Each definition file is patched before its caller. If something inside a macro or the
  // namespace were lost on reading the file again, its surface would shrink and the status would
  // no longer be "ready".
  const char* edits[][2] = {
      {"src/rt.rs", "cfg_rt! {\n    impl Runtime {\n        pub fn start() -> u8 { spawn_inner() + 1 }\n    }\n}\n"
                    "cfg_if::cfg_if! {\n    if #[cfg(unix)] {\n        fn spawn_inner() -> u8 { 1 }\n    } else {\n"
                    "        fn spawn_inner() -> u8 { 2 }\n    }\n}\n"},
      {"src/use_rt.rs", "fn boot() { start(); start(); }\n"},
      {"src/pipe.ts", "export interface Pipe {\n  <A>(a: A): A\n  <A, B>(a: A, ab: (a: A) => B): B\n}\n"
                      "export namespace Shapes {\n  export const Box = class {\n    area() { return helper(3) }\n  }\n}\n"
                      "export function helper(x: number) { return x + 1 }\n"},
      {"src/use_pipe.ts", "import { helper } from \"./pipe\";\nexport function go() { return helper(4) }\n"},
  };
  patch_each_ready(repo, edits);
}

// A namespace import an index exports again: a patch of its caller leaves
// a fresh build's rows; pointing it at another module is a surface change.
TEST(PatchFileSql, ReExportedNamespaceImportsMatchAFreshBuild) {
  Repo repo;
  // `inner` is defined in two files, so the name alone is ambiguous and the call must be led by
  // the namespace import that index.ts passes on.
  write_file(repo.root / "src/ns.ts", "export function inner() { return 1 }\n");
  write_file(repo.root / "src/alt.ts", "export function inner() { return 2 }\n");
  write_file(repo.root / "src/index.ts", "import * as tools from './ns';\nexport { tools };\n");
  write_file(repo.root / "src/use_ns.ts",
             "import { tools } from './index';\nexport function go() { return tools.inner() }\n");
  repo.build();
  // The caller imports `tools` from the index and not from ./ns, so the patch has to look into the
  // stored imports of a file it is not patching.
  const char* edits[][2] = {
      {"src/use_ns.ts", "import { tools } from './index';\nexport function go() { return tools.inner() + 1 }\n"},
  };
  patch_each_ready(repo, edits);
  // The path in the condition is the point: an edge to the `inner` of src/alt.ts would be a wrong
  // binding that a count by name would accept.
  EXPECT_EQ(repo.db()
                .query_int64("SELECT COUNT(*) FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                             "JOIN nodes f ON f.node_id = e.from_node_id JOIN files p ON p.file_id = t.file_id "
                             "WHERE e.kind = 'calls' AND f.display_name = 'go' AND t.display_name = 'inner' "
                             "AND p.path = 'src/ns.ts'")
                .value(),
            1);
  // The exported name `tools` stays, and so does every name the file writes. What changes is the
  // module behind it, and with it the target of the call in src/use_ns.ts.
  write_file(repo.root / "src/index.ts", "import * as tools from './alt';\nexport { tools };\n");
  auto report = repo.patch("src/index.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "partial");
  EXPECT_EQ(report->reason, "public_symbol_surface_changed");
  EXPECT_EQ(graph_rows(repo.artifacts, "src/index.ts"), repo.fresh_rows(true, "src/index.ts"));
}

// Every delete a patch runs by file or node on a derived table seeks an
// index, in a new database and in one an earlier build made without the
// indexes (opening it for the patch adds them).
TEST(PatchFileSql, ByFileDeletesOfDerivedTablesSeekAnIndex) {
  // Pairs of a statement and the index that must serve it. The id in the statements does not
  // matter, since they are planned and not run.
  const std::pair<const char*, const char*> deletes[] = {
      {"DELETE FROM dead_code_candidates WHERE file_id = 1", "dead_code_candidates_file"},
      {"DELETE FROM dead_code_candidates WHERE node_id = 1", "dead_code_candidates_node"},
      {"DELETE FROM package_dependencies WHERE manifest_file_id = 1", "package_dependencies_manifest"},
      {"DELETE FROM reuse_opportunity_candidate_refs WHERE file_id = 1", "reuse_opportunity_candidate_refs_file"},
      {"DELETE FROM reuse_opportunity_candidate_refs WHERE node_id = 1", "reuse_opportunity_candidate_refs_node"},
      {"UPDATE import_refs SET source_node_id = NULL WHERE source_node_id = 1", "import_refs_source_node"},
      {"DELETE FROM package_manifest_entrypoints WHERE manifest_file_id = 1", "package_manifest_entrypoints_manifest"},
      {"DELETE FROM code_structure_facts WHERE file_id = 1", "code_structure_facts_file_kind"},
      {"DELETE FROM code_structure_relationship_facts WHERE file_id = 1",
       "code_structure_relationship_facts_file_kind"},
  };
  // EXPLAIN QUERY PLAN describes how SQLite would run the statement without changing a row; column
  // 3 of its output is the text that names the table and the index used.
  auto plan = [](sql_index::Connection& db, const std::string& sql) {
    auto stmt = db.prepare("EXPLAIN QUERY PLAN " + sql).value();
    std::string out;
    while (stmt.step().value()) out += stmt.column_text(3) + "\n";
    return out;
  };
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier build" : "new database");
    Repo repo;
    repo.build();
    if (earlier) {
      auto db = repo.db();
      // The indexes are dropped to give the database the state an earlier build would have left.
      // The patch below has to put them back.
      for (const auto& [sql, index] : deletes) {
        (void)sql;
        // These indexes were already there in earlier databases, so they are not dropped; the pass
        // still checks that they serve their statements.
        if (std::string_view(index).starts_with("code_structure") ||
            std::string_view(index).starts_with("package_manifest") ||
            std::string_view(index) == "reuse_opportunity_candidate_refs_file") {
          continue;  // older than the others
        }
        ASSERT_TRUE(db.exec(std::string("DROP INDEX ") + index).ok()) << index;
      }
    }
    // An added comment is enough of a change. What counts is that the patch opens the database for
    // writing, which is when missing indexes are added.
    write_file(repo.root / "src/util.ts", test_support::read_file(repo.root / "src/util.ts") + "// note\n");
    ASSERT_TRUE(repo.patch("src/util.ts").ok());
    auto db = repo.db();
    for (const auto& [sql, index] : deletes) {
      // A scan of the whole table would name no index in the plan, and its cost would grow with
      // the repository instead of with the patched file.
      EXPECT_NE(plan(db, sql).find(std::string("USING INDEX ") + index), std::string::npos) << sql;
    }
  }
}

// A patch leaves the file's edges that it writes again as they were (their
// rows are not rewritten), replaces one whose stored values differ, and
// drops one it no longer writes; the graph then equals a fresh build's.
TEST(PatchFileSql, EdgesWrittenAgainStayAndStaleOrAlteredOnesAreReplaced) {
  Repo repo;
  repo.build();
  // Ends in the middle of the condition; each use adds the comparison with the kind of edge it
  // wants.
  const std::string kFileEdges = "SELECT edge_id FROM edges WHERE source_file_id = "
                                 "(SELECT file_id FROM files WHERE path = 'src/util.ts') AND kind ";
  std::int64_t altered = 0;
  std::int64_t untouched = 0;
  {
    auto db = repo.db();
    // The file has one edge of this kind, from `twice` to `helper`: the two calls in its body
    // share it.
    altered = db.query_int64(kFileEdges + "= 'calls'").value();
    untouched = db.query_int64(kFileEdges + "<> 'calls' ORDER BY edge_id LIMIT 1").value();
    // The altered edge gets a confidence the build would not give, so the patch has to replace it.
    // The time 7 marks the old row: if it is still there afterwards, the row was not written
    // again.
    ASSERT_TRUE(db.execute("UPDATE edges SET confidence = 0.01, created_at_ms = 7 WHERE edge_id = ?1", altered).ok());
    // The other edge has nothing but its time changed. A time is not part of what decides whether
    // a row is up to date, so the 5 must survive.
    ASSERT_TRUE(db.execute("UPDATE edges SET created_at_ms = 5 WHERE edge_id = ?1", untouched).ok());
    // An edge with a key that no parse produces. It copies the ends of an existing one, so its
    // references are valid and it can be recognized as outdated by its key alone.
    ASSERT_TRUE(db.exec("INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, "
                        "source_file_id, created_at_ms) SELECT 42, 'edge:calls:stale', from_node_id, to_node_id, "
                        "kind, confidence, source, source_file_id, 5 FROM edges WHERE edge_id = " +
                        std::to_string(untouched))
                    .ok());
  }
  // The code is as before and a comment is added at the end. The file counts as changed, yet each
  // edge it gives is one that was there.
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x + 1; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n// edited\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "ready");
  // The net change is the loss of the edge with the invented key. Replacing the altered edge takes
  // one row away and puts one back.
  EXPECT_EQ(report->changed_counts.at("edges"), -1);
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
  auto db = repo.db();
  // Both edges are found under their old ids. The untouched one still has the time set above, so
  // its row was left alone; the altered one has another time, so it was written again.
  EXPECT_EQ(db.query_int64("SELECT created_at_ms FROM edges WHERE edge_id = " + std::to_string(untouched)).value(), 5);
  EXPECT_NE(db.query_int64("SELECT created_at_ms FROM edges WHERE edge_id = " + std::to_string(altered)).value(), 7);
}

// A file's edges and their lines settle as a fresh build stores them,
// whether collision checks are on (the writer then inserts into the edges
// table itself) or off: lines moved down, a callee now called on two
// lines (the edge keeps one line), a call added and one dropped.
TEST(PatchFileSql, MovedAddedAndDroppedCallsMatchAFreshBuildWithCollisionChecksOnOrOff) {
  for (const char* checks : {"0", "1"}) {
    SCOPED_TRACE(std::string("QUOR_SQL_COLLISION_CHECKS=") + checks);
    // The variable is set for the whole pass of the loop, so the build, both patches and the fresh
    // build run with the same setting.
    ScopedEnv env{{"QUOR_SQL_COLLISION_CHECKS", std::string(checks)}};
    Repo repo;
    repo.build();
    const char* const edits[][2] = {
        {"src/util.ts",
         "\n\nexport function helper(x: number) { return x + 1; }\n"
         "export function twice(x: number) {\n  const y = helper(x);\n  return helper(y) + Math.abs(y);\n}\n"},
        {"src/main.ts", "import { helper, twice } from \"./util\";\nexport function main() { return helper(1); }\n"},
    };
    patch_each_ready(repo, edits);
  }
}

// Node, symbol, export and edge property rows written again as they were
// stay; rows altered in a column an index holds or in one it does not are
// written again, and rows of the file the parse no longer gives go.
TEST(PatchFileSql, RowsWrittenAgainStayAndStaleOrAlteredOnesAreReplaced) {
  Repo repo;
  repo.build();
  const std::string kFile = "(SELECT file_id FROM files WHERE path = 'src/util.ts')";
  {
    auto db = repo.db();
    // The ids are read before the rows are altered, and the statements below then find their rows
    // by id, whatever happens to the names.
    const std::int64_t helper =
        db.query_int64("SELECT node_id FROM symbols WHERE name = 'helper' AND file_id = " + kFile).value();
    const std::int64_t twice =
        db.query_int64("SELECT node_id FROM symbols WHERE name = 'twice' AND file_id = " + kFile).value();
    // Any edge of the file that has a property will do. The order makes it the same one on each
    // run.
    const std::int64_t property_edge = db.query_int64("SELECT p.edge_id FROM edge_properties p JOIN edges e ON "
                                                      "e.edge_id = p.edge_id WHERE e.source_file_id = " +
                                                      kFile + " ORDER BY p.edge_id LIMIT 1")
                                           .value();
    // Rows of four tables are altered, some in a column an index holds and some in others, because
    // a check that looked at indexed columns alone would leave the rest as altered. The three
    // inserts add a property, a node and an export that the file does not give, with ids or keys
    // by which they can be found again.
    for (const std::string& sql : std::vector<std::string>{
             "UPDATE nodes SET signature = 'altered', end_column = 99 WHERE node_id = " + std::to_string(helper),
             "UPDATE nodes SET display_name = 'altered' WHERE node_id = " + std::to_string(twice),
             "UPDATE symbols SET head = 'altered', start_line = 40 WHERE node_id = " + std::to_string(helper),
             "UPDATE symbols SET name_norm = 'altered' WHERE node_id = " + std::to_string(twice),
             "UPDATE export_symbols SET source_line = 77 WHERE node_id = " + std::to_string(helper),
             "UPDATE edge_properties SET value = '77' WHERE edge_id = " + std::to_string(property_edge),
             "INSERT INTO edge_properties(edge_id, key, value) VALUES (" + std::to_string(property_edge) +
                 ", 'stale', 'x')",
             "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (4242, 'stale:node', "
             "'symbol', " + kFile + ", 'stale')",
             "INSERT INTO export_symbols(export_id, file_id, node_id, export_name, export_kind, is_default, "
             "is_public, source_line) VALUES (4243, " + kFile + ", " + std::to_string(helper) +
                 ", 'stale', 'named', 0, 1, 1)",
         }) {
      // A statement the database refuses would leave its table as it was, and the test would pass
      // there without having tried anything.
      ASSERT_TRUE(db.exec(sql).ok()) << sql;
    }
  }
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x + 1; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n// edited\n");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  // The comparison covers the restored values of nodes, symbols, exports and edge properties at
  // once, and the invented rows too, since an extra row makes the lists differ in length.
  EXPECT_EQ(graph_rows(repo.artifacts), repo.fresh_rows());
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
  auto db = repo.db();
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM nodes WHERE node_id = 4242").value(), 0);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM edge_properties WHERE key = 'stale'").value(), 0);
  // Asked for separately because `graph_rows` does not read `end_column`: a row with everything
  // else put right and this column still wrong would pass the comparison.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM nodes WHERE end_column = 99").value(), 0);
}

// Deleting a file another file imports: the importer's reference resolves
// to nothing, as a fresh build of the tree without the file stores it, and
// no row is left pointing at the file that is gone.
TEST(PatchFileSql, ADeletedFileLeavesNoImportPointingAtIt) {
  Repo repo;
  repo.build();
  // The file is gone from disk but is still in the index, so the patch takes it as deleted and
  // succeeds. A path that is unknown to both would be an error.
  fs::remove(repo.root / "src/util.ts");
  auto report = repo.patch("src/util.ts");
  ASSERT_TRUE(report.ok()) << report.error().message;
  // Targets are shown by path, with a 0 or 1 for whether a node is set. The left join keeps
  // references that have no target, which are the ones this test is about.
  const std::string imports =
      "SELECT f.path, ir.module_specifier, ir.imported_name, t.path, ir.resolved_node_id IS NULL "
      "FROM import_refs ir JOIN files f ON f.file_id = ir.file_id "
      "LEFT JOIN files t ON t.file_id = ir.resolved_file_id ORDER BY 1, 2, 3";
  auto patched = repo.db();
  // The query above cannot tell a cleared reference from one that points at a missing file, since
  // the left join gives NULL for both. This count tells them apart.
  EXPECT_EQ(patched.query_int64("SELECT COUNT(*) FROM import_refs WHERE resolved_file_id IS NOT NULL AND "
                                "resolved_file_id NOT IN (SELECT file_id FROM files)")
                .value(),
            0);
  EXPECT_EQ(foreign_key_violations(repo.artifacts), 0);
  const fs::path fresh = repo.dir / "fresh-without-util";
  // Built from the tree as it is now, so the fresh index has never known the file.
  repo.build(true, fresh);
  auto fresh_db = sql_index::Connection::open(fresh / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  EXPECT_EQ(rows_of(patched, imports), rows_of(fresh_db, imports));
}

namespace {

// The same modification times as in `from`: the stored files and the
// source epoch carry them.
void same_times(const fs::path& from, const fs::path& to) {
  // Goes through the files of `from` and sets the time on the file of the same relative path below
  // `to`. Directories and files missing on the other side are passed over, so the two trees need
  // not match exactly.
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    const fs::path other = to / entry.path().lexically_relative(from);
    if (fs::exists(other)) fs::last_write_time(other, fs::last_write_time(entry.path()));
  }
}

// One sequence and how it should end: `reports` is the number of patches that give a report,
// including one that stops the sequence as partial, and `failed` is the path whose patch gives an
// error instead.
struct SequenceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // written before the patches
  std::vector<std::string> paths;
  std::size_t reports;
  std::string failed;  // the path that fails, or empty
};

}  // namespace

TEST(PatchFilesSql, EachReportHashesTheDatabaseItsSummaryDescribesAndOneByOneAgrees) {
  // In the second case src/main.ts gains a public function: its patch is partial but still
  // reported, and app.py is not reached, which makes 2 reports. In the third the second path has
  // an unsupported language and gives no report, which leaves 1. In the last the first path does
  // not exist, so there is none at all.
  const SequenceCase cases[] = {
      {"body edits",
       {{"src/util.ts", "export function helper(x: number) { return x + 2; }\n"
                        "export function twice(x: number) { return helper(helper(x)); }\n"},
        {"src/main.ts", "import { helper, twice } from \"./util\";\n"
                        "export function main() { return twice(helper(5)); }\n"},
        {"app.py", "from src import util\n\ndef run():\n    return helper(4)\n"}},
       {"src/util.ts", "src/main.ts", "app.py"},
       3,
       ""},
      {"a surface change stops the sequence",
       {{"src/util.ts", "export function helper(x: number) { return x + 2; }\n"
                        "export function twice(x: number) { return helper(helper(x)); }\n"},
        {"src/main.ts", "import { helper, twice } from \"./util\";\n"
                        "export function main() { return twice(helper(1)); }\nexport function more() { return 2; }\n"},
        {"app.py", "from src import util\n\ndef run():\n    return helper(4)\n"}},
       {"src/util.ts", "src/main.ts", "app.py"},
       2,
       ""},
      {"a failure stops the sequence",
       {{"src/util.ts", "export function helper(x: number) { return x + 2; }\n"
                        "export function twice(x: number) { return helper(helper(x)); }\n"},
        {"notes.unknownlanguage", "text\n"}},
       {"src/util.ts", "notes.unknownlanguage", "app.py"},
       1,
       "notes.unknownlanguage"},
      {"the first patch fails", {}, {"missing.ts", "app.py"}, 0, "missing.ts"},
  };
  namespace artifacts = sql_index::artifacts;
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two repositories with the same files: one is patched as a sequence, the other by single
    // calls in the same order. What they store must agree.
    Repo together;
    Repo one_by_one;
    // The two sets of files were written at different moments. Their times are stored and enter
    // the source epoch, so they have to be made equal before the builds.
    same_times(together.root, one_by_one.root);
    together.build();
    one_by_one.build();
    for (const auto& [path, text] : c.edits) {
      write_file(together.root / path, text);
      write_file(one_by_one.root / path, text);
    }
    // The edits set new times on the files they wrote, so the times have to be made equal a second
    // time before the patches read them.
    same_times(together.root, one_by_one.root);
    // Each report, as soon as it is out: the database file and the summary
    // on disk are the ones its hashes name, while the next patch works.
    std::size_t seen = 0;
    // The callback runs once for each report, before the call as a whole returns, and checks the
    // files as a reader at that moment would find them.
    auto sequence = index_build::patch_files_sql(
        together.root, together.artifacts, c.paths, 50000, {}, [&](const SqlPatchReport& report) {
          ++seen;
          auto db_hash = artifacts::hash_file(together.artifacts / "code-index.sqlite");
          // A fatal assertion in here returns from the callback, and the sequence goes on.
          ASSERT_TRUE(db_hash.ok());
          // The next patch may be at work by now, but it must not have touched the database file
          // yet, or this hash would no longer be the reported one.
          EXPECT_EQ(report.basis.artifact_hashes.sqlite, *db_hash) << report.path;
          EXPECT_EQ(report.basis.artifact_hashes.summary, artifacts::hash_file(together.artifacts / "summary.json").value())
              << report.path;
          auto summary = artifacts::read_summary(together.artifacts);
          ASSERT_TRUE(summary.ok());
          EXPECT_EQ(summary->artifacts.sqlite_hash, *db_hash) << report.path;
          EXPECT_EQ(summary->source_epoch_hash, report.basis.freshness.source_epoch_hash) << report.path;
          // No other writer gets in between the patches of the sequence.
          std::thread other([&] {
            // The attempt is made from another thread and does not wait, so it fails at once if
            // the sequence holds the lock. Were the lock given up between two patches, another
            // writer could get in and the next patch would work on a graph it does not expect.
            EXPECT_FALSE(sql_index::lock_writer(together.artifacts, std::chrono::milliseconds(0)).ok())
                << report.path;
          });
          other.join();
        });
    // As many callbacks as reports: none is left out and none is given twice, also where the
    // sequence stops early.
    EXPECT_EQ(seen, sequence.reports.size());

    std::vector<SqlPatchReport> expected;
    std::string expected_failure;
    for (const std::string& path : c.paths) {
      // The rules by which a sequence ends, written out with single patches: an error ends it
      // without a report, and a patch that asks for a full resolve ends it after its report has
      // been added.
      auto report = one_by_one.patch(path);
      if (!report.ok()) {
        expected_failure = path;
        break;
      }
      expected.push_back(*report);
      if (report->requires_full_resolve) break;
    }
    // Both lengths are fixed before the loop below reads the two lists by the same index.
    ASSERT_EQ(sequence.reports.size(), c.reports);
    ASSERT_EQ(expected.size(), c.reports);
    EXPECT_EQ(expected_failure, c.failed);
    EXPECT_EQ(sequence.failure ? sequence.failure->path : "", c.failed);
    // Timings are left out because they vary, and the hashes because two databases may hold the
    // same rows in differently arranged bytes. The hashes are checked against the files in the
    // callback instead.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const SqlPatchReport& got = sequence.reports[i];
      EXPECT_EQ(got.path, expected[i].path);
      EXPECT_EQ(got.patch_status, expected[i].patch_status);
      EXPECT_EQ(got.reason, expected[i].reason);
      EXPECT_EQ(got.changed_counts, expected[i].changed_counts);
      EXPECT_EQ(got.basis.freshness.source_epoch_hash, expected[i].basis.freshness.source_epoch_hash);
      EXPECT_EQ(got.basis.freshness.index_freshness, expected[i].basis.freshness.index_freshness);
      EXPECT_EQ(got.warnings, expected[i].warnings);
    }
    // The sequence may prepare one patch while it finishes another; the graph must not show that.
    // Ids and modification times are compared too.
    EXPECT_EQ(graph_rows(together.artifacts), graph_rows(one_by_one.artifacts));
    auto got_summary = artifacts::read_summary(together.artifacts);
    auto want_summary = artifacts::read_summary(one_by_one.artifacts);
    ASSERT_TRUE(got_summary.ok() && want_summary.ok());
    EXPECT_EQ(got_summary->source_epoch_hash, want_summary->source_epoch_hash);
    EXPECT_EQ(got_summary->readiness_status, want_summary->readiness_status);
    EXPECT_EQ(got_summary->index_freshness, want_summary->index_freshness);
    EXPECT_EQ(got_summary->warnings, want_summary->warnings);
    EXPECT_EQ(got_summary->counts, want_summary->counts);
    // Nothing writes the database after the last summary.
    if (!sequence.reports.empty()) {
      // The check of the callback once more, now that the call has returned: closing the database
      // at the end must not have changed the file after its hash was written.
      EXPECT_EQ(got_summary->artifacts.sqlite_hash,
                artifacts::hash_file(together.artifacts / "code-index.sqlite").value());
    }
  }
}

// A sequence stopped after one patch's summary, while the next patch is
// still to commit (its files copied there, as a killed process leaves
// them): that summary hashes the stored database, so the next pass trusts
// it, patches the rest and ends with the graph the whole sequence gives.
TEST(PatchFilesSql, AStopBetweenPatchesLeavesASummaryTheNextPassTrustsAndFinishes) {
  namespace artifacts = sql_index::artifacts;
  // Both files are edited before the sequence starts, so a copy taken between the patches holds an
  // index that knows one edit beside a source tree that has both.
  Repo repo;
  repo.build();
  write_file(repo.root / "src/util.ts",
             "export function helper(x: number) { return x + 3; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n");
  write_file(repo.root / "src/main.ts",
             "import { helper, twice } from \"./util\";\nexport function main() { return twice(helper(5)); }\n");
  const fs::path stopped = repo.dir / "stopped";
  // The copy is taken when the first report is out and the second patch has not committed. Copying
  // the whole directory also takes along whatever lies beside the database at that moment.
  auto sequence = index_build::patch_files_sql(
      repo.root, repo.artifacts, {"src/main.ts", "src/util.ts"}, 50000, {}, [&](const SqlPatchReport& report) {
        if (report.path == "src/main.ts") fs::copy(repo.artifacts, stopped, fs::copy_options::recursive);
      });
  ASSERT_FALSE(sequence.failure);
  ASSERT_EQ(sequence.reports.size(), 2u);
  auto copied = artifacts::read_summary(stopped);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->artifacts.sqlite_hash_policy, "full");
  // The hash in the copied summary fits the copied database, so a later pass can rely on the
  // stored state and need not build again from nothing.
  EXPECT_EQ(copied->artifacts.sqlite_hash, artifacts::hash_file(stopped / "code-index.sqlite").value());
  // The copy calls itself fresh although src/util.ts has been edited since. It speaks of the state
  // its patch left; finding files that changed later is the work of the next pass.
  EXPECT_EQ(copied->index_freshness, "fresh");

  // The pass gets the same sources with the copied artifact root, as a new process would find them
  // after the stop.
  auto pass = index_build::auto_update_sql(repo.root, stopped, index_build::SqlAutoUpdateOptions{});
  ASSERT_TRUE(pass.ok()) << pass.error().message;
  // Mode "patch" with a single path shows that the first patch was recognized as done: neither a
  // full build nor a second patch of src/main.ts took place.
  EXPECT_EQ(pass->mode, "patch");
  EXPECT_EQ(pass->patched_paths, std::vector<std::string>{"src/util.ts"});
  auto finished = artifacts::read_summary(stopped);
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->artifacts.sqlite_hash_policy, "full");
  EXPECT_EQ(finished->artifacts.sqlite_hash, artifacts::hash_file(stopped / "code-index.sqlite").value());
  EXPECT_EQ(finished->index_freshness, "fresh");
  // Compared with the sequence that was not stopped and with a fresh build, so the way over the
  // stop must end in the same rows as both.
  EXPECT_EQ(graph_rows(stopped), graph_rows(repo.artifacts));
  EXPECT_EQ(graph_rows(stopped), repo.fresh_rows());
}
