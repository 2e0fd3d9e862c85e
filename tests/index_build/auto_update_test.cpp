// One auto-update pass over a small repository: its modes, reasons, limits,
// the build's skip rules for new files, document files and the stale mark
// that later passes rely on.
#include "index_build/auto_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index_build/pipeline.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "build_repo.h"
#include "scoped_env.h"
#include "test_support.h"

namespace fs = std::filesystem;
using index_build::SqlAutoUpdateOptions;
using index_build::SqlAutoUpdateReport;
using index_build_test::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Three files with one link between them: a.ts calls b(), which b.ts defines. Changes to b.ts can
// therefore matter to a.ts, and this is what the tests about full resolving build on.
struct Repo : test_support::BuildRepo {
  Repo()
      : BuildRepo({{"src/a.ts", "export function a() { return b(); }\n"},
                   {"src/b.ts", "export function b() { return 1; }\n"},
                   {"README.md", "# r\n"}}) {}
};

// Without leave to rebuild, a pass that needs a rebuild ends in mode "stale" and gives its reason,
// so the tests can look at the state before a rebuild would clear it.
SqlAutoUpdateOptions no_reindex(std::uint64_t max_changes = 32) {
  SqlAutoUpdateOptions o;
  o.max_changes = max_changes;
  o.reindex_on_surface_change = false;
  return o;
}

// Keeps the order of the members, so comparing with a list pins the order of the JSON keys as well
// as their presence.
std::vector<std::string> member_keys(const support::json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [key, member] : v.members()) keys.push_back(key);
  return keys;
}

// Moves the time three seconds on from the file's own time, not from the clock, so it differs from
// the indexed one however coarse the file system's ticks are. Bytes and size stay the same.
void touch_later(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(3)); }

}  // namespace

TEST(AutoUpdateSql, NothingChangedIsANoop) {
  Repo repo;
  repo.build();
  SqlAutoUpdateOptions options;
  options.poll_interval_ms = 250;
  auto report = repo.pass(options);
  EXPECT_EQ(report.mode, "noop");
  EXPECT_EQ(report.scanned_file_count, 3u);
  EXPECT_FALSE(report.local_artifact_writes);
  EXPECT_EQ(report.basis.freshness.index_freshness, "fresh");
  auto v = index_build::to_json(report);
  for (const char* present : {"stalePaths", "patchedPaths", "failedPaths", "patchCount", "maxChanges",
                              "reindexTriggered", "freshness", "artifactHashes", "timingsMs", "warnings"}) {
    EXPECT_NE(v.find(present), nullptr) << present;
  }
  for (const char* absent : {"newPaths", "deletedPaths", "reindexReason", "reindexDurationMs", "patches"}) {
    EXPECT_EQ(v.find(absent), nullptr) << absent;
  }
  EXPECT_EQ(v.find("pollIntervalMs")->to_u64(), 250u);
  // The full list in order: a new report key has to be added here and in the list of the
  // NoDatabase test, which has reindexReason and reindexDurationMs besides.
  EXPECT_EQ(member_keys(v), (std::vector<std::string>{"op", "mode", "pollIntervalMs", "scannedFileCount", "stalePaths",
                                                      "patchedPaths", "failedPaths", "patchCount", "maxChanges",
                                                      "reindexTriggered", "freshness", "artifactHashes",
                                                      "sourceWrites", "localArtifactWrites", "timingsMs", "warnings"}));
}

// The passes build on one another: each starts from the index the one before has patched, so a
// change that was not recorded would show up again in the next list of paths.
TEST(AutoUpdateSql, EditsTouchesAndDocumentsArePatched) {
  Repo repo;
  repo.build();
  // Edits change the size: a rewrite within one clock tick keeps the time.
  write_file(repo.root / "src/b.ts", "export function b() { return 22; }\n");
  auto edited = repo.pass();
  EXPECT_EQ(edited.mode, "patch");
  EXPECT_EQ(edited.stale_paths, std::vector<std::string>{"src/b.ts"});
  EXPECT_EQ(edited.patched_paths, std::vector<std::string>{"src/b.ts"});
  EXPECT_EQ(edited.patch_count, 1u);
  EXPECT_TRUE(edited.local_artifact_writes);
  // The hashes name the files as the pass leaves them.
  EXPECT_EQ(edited.basis.artifact_hashes, sql_index::artifacts::artifact_hashes(repo.artifacts));
  EXPECT_TRUE(edited.basis.artifact_hashes.sqlite);

  touch_later(repo.root / "src/a.ts");
  auto touched = repo.pass();
  EXPECT_EQ(touched.mode, "patch");
  // A newer time is enough for a patch, even though the content is what the index already holds.
  EXPECT_EQ(touched.patched_paths, std::vector<std::string>{"src/a.ts"});
  EXPECT_EQ(touched.basis.artifact_hashes, sql_index::artifacts::artifact_hashes(repo.artifacts));

  // A document the build stores by path is compared and patched as such.
  write_file(repo.root / "README.md", "# readme changed\n");
  auto doc = repo.pass();
  EXPECT_EQ(doc.mode, "patch");
  EXPECT_FALSE(doc.reindex_reason);
  EXPECT_EQ(doc.patched_paths, std::vector<std::string>{"README.md"});
  // The closing noop shows that the patches stored the new state of all three files; otherwise
  // they would still count as changed.
  EXPECT_EQ(repo.pass().mode, "noop");
}

// An artifact root inside the repository holds no source: its summary,
// rewritten by every build and patch, would otherwise be indexed and
// patched again by every pass.
TEST(AutoUpdateSql, AnArtifactRootInsideTheRepositoryIsNotIndexedAndPassesSettle) {
  // "." makes the repository folder itself the artifact root, so sources and artifacts lie side by
  // side; "index/out" puts the artifacts in a folder of their own below it.
  for (const char* inside : {".", "index/out"}) {
    SCOPED_TRACE(inside);
    Repo repo;
    repo.artifacts = repo.root / inside;
    repo.build();
    repo.build();  // the second build sees the first one's files
    auto db = sql_index::Connection::open(repo.artifacts / "code-index.sqlite", sql_index::OpenMode::read_only);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto paths = db->prepare("SELECT path FROM files ORDER BY path");
    ASSERT_TRUE(paths.ok());
    std::vector<std::string> indexed;
    while (*paths->step()) indexed.push_back(paths->column_text(0));
    EXPECT_EQ(indexed, (std::vector<std::string>{"README.md", "src/a.ts", "src/b.ts"}));
    EXPECT_EQ(repo.pass().mode, "noop");
    write_file(repo.root / "src/b.ts", "export function b() { return 22; }\n");
    EXPECT_EQ(repo.pass().patched_paths, std::vector<std::string>{"src/b.ts"});
    EXPECT_EQ(repo.pass().mode, "noop");
  }
}

TEST(AutoUpdateSql, NoDatabase) {
  {
    Repo repo;
    auto report = repo.pass();
    EXPECT_EQ(report.mode, "reindex");
    EXPECT_EQ(report.reindex_reason, "sqlite_missing");
    EXPECT_TRUE(report.reindex_triggered);
    // The missing database decides the matter before a scan: no file is counted, and the timings
    // below hold just the rebuild and the total.
    EXPECT_EQ(report.scanned_file_count, 0u);
    EXPECT_TRUE(report.local_artifact_writes);
    std::vector<std::string> keys;
    for (const auto& [key, ms] : report.timings_ms) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"reindexMs", "totalMs"}));
    EXPECT_TRUE(report.reindex_duration_ms);
    EXPECT_TRUE(fs::exists(repo.artifacts / "code-index.sqlite"));
    EXPECT_EQ(member_keys(index_build::to_json(report)),
              (std::vector<std::string>{"op", "mode", "pollIntervalMs", "scannedFileCount", "stalePaths",
                                        "patchedPaths", "failedPaths", "patchCount", "maxChanges", "reindexTriggered",
                                        "reindexReason", "reindexDurationMs", "freshness", "artifactHashes",
                                        "sourceWrites", "localArtifactWrites", "timingsMs", "warnings"}));
  }
  {
    Repo repo;
    // Compared before and after, so the test holds whether or not the fixture creates the folder:
    // a pass that may not rebuild must not create it.
    const bool had_artifacts = fs::exists(repo.artifacts);
    auto report = repo.pass(no_reindex());
    EXPECT_EQ(fs::exists(repo.artifacts), had_artifacts);
    EXPECT_EQ(report.mode, "stale");
    EXPECT_EQ(report.reindex_reason, "sqlite_missing");
    // With nothing built there is nothing to put the stale mark on. The pass still succeeds and
    // reports "stale", and the failed marking becomes a warning.
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].rfind("auto_update_mark_stale_failed:", 0), 0u);
    EXPECT_EQ(report.basis.freshness.index_freshness, "stale");
    EXPECT_FALSE(report.basis.freshness.source_epoch_hash);
  }
}

TEST(AutoUpdateSql, ChangeLimits) {
  Repo repo;
  // 33 files are one more than the default limit of 32. The pass then lists all of them as stale
  // but patches none, rather than patching the first 32.
  for (int i = 0; i < 33; ++i) write_file(repo.root / ("many/f" + std::to_string(i) + ".ts"), "export const x = 1;\n");
  repo.build();
  for (int i = 0; i < 33; ++i) {
    write_file(repo.root / ("many/f" + std::to_string(i) + ".ts"), "export const x = 22;\n");
  }
  auto report = repo.pass(no_reindex());
  EXPECT_EQ(report.mode, "stale");
  EXPECT_EQ(report.stale_paths.size(), 33u);
  EXPECT_EQ(report.reindex_reason, "max_changes_exceeded:32");
  EXPECT_TRUE(report.patches.empty());

  Repo fresh;
  fresh.build();
  write_file(fresh.root / "src/c.ts", "export function c() { return 3; }\n");
  // Zero is a real limit and does not mean unlimited: the single new file already exceeds it,
  // which also shows that new files count as changes.
  auto zero = fresh.pass(no_reindex(0));
  EXPECT_EQ(zero.new_paths, std::vector<std::string>{"src/c.ts"});
  EXPECT_EQ(zero.reindex_reason, "max_changes_exceeded:0");
}

TEST(AutoUpdateSql, DeletedFileMarksStaleThenLaterPassesSeeTheMark) {
  Repo repo;
  repo.build();
  // The edit to a.ts could be patched by itself, but the deletion of b.ts calls for a rebuild, so
  // the pass makes no patches at all.
  write_file(repo.root / "src/a.ts", "export function a() { return 0; }\n");
  fs::remove(repo.root / "src/b.ts");
  auto first = repo.pass(no_reindex());
  EXPECT_EQ(first.mode, "stale");
  EXPECT_EQ(first.deleted_paths, std::vector<std::string>{"src/b.ts"});
  EXPECT_EQ(first.reindex_reason, "indexed_file_missing:src/b.ts");
  EXPECT_TRUE(first.patches.empty());
  EXPECT_EQ(first.basis.freshness.index_freshness, "stale");
  auto second = repo.pass(no_reindex());
  EXPECT_EQ(second.mode, "stale");
  // The mark left by the first pass now gives the reason, no longer the missing file. The count of
  // one below shows that the second pass did not add the warning again.
  EXPECT_EQ(second.reindex_reason, "summary_stale");
  auto summary = sql_index::artifacts::read_summary(repo.artifacts).value();
  EXPECT_EQ(std::count(summary.warnings.begin(), summary.warnings.end(),
                       "auto_update_reindex_required:indexed_file_missing:src/b.ts"),
            1);
  // With rebuilding allowed the mark is cleared by the rebuild.
  auto third = repo.pass();
  EXPECT_EQ(third.mode, "reindex");
  EXPECT_EQ(third.reindex_reason, "summary_stale");
  EXPECT_EQ(third.basis.freshness.index_freshness, "fresh");
  EXPECT_EQ(repo.pass().mode, "noop");
}

TEST(AutoUpdateSql, FilesTheBuildSkipsAreNeverNew) {
  Repo repo;
  // The limit must be in force for the build and the passes alike, as both decide by it which
  // files to skip. The three files below are left out for their size, a NUL byte and a byte that
  // is not valid UTF-8.
  ScopedEnv env{{"QUOR_SQL_MAX_FILE_BYTES", "64"}};
  write_file(repo.root / "src/big.ts", "export const big = \"" + std::string(100, 'x') + "\";\n");
  // The length is given because a string made from the bare literal would end at the NUL: 19
  // characters of code, the NUL and the newline make 21.
  write_file(repo.root / "src/nul.ts", std::string("export const n = 1;\0\n", 21));
  write_file(repo.root / "src/latin1.ts", "export const s = \"\xe9\";\n");
  repo.build();
  // The second round makes sure that the first pass did not itself leave something for the next
  // one to find.
  for (int i = 0; i < 2; ++i) {
    auto report = repo.pass();
    EXPECT_EQ(report.mode, "noop") << i;
    EXPECT_TRUE(report.new_paths.empty()) << i;
  }
}

// An indexed file that a build now leaves out (grown past the size limit)
// loses its rows, as a fresh build would not hold it, and the pass asks
// for a rebuild, as other files may have resolved to it.
TEST(AutoUpdateSql, AnIndexedFileTheBuildNowSkipsLeavesTheIndex) {
  Repo repo;
  // Set before the build, which the original b.ts passes at well under 64 bytes. The comment line
  // added later takes it over the limit while the function stays as it was.
  ScopedEnv env{{"QUOR_SQL_MAX_FILE_BYTES", "64"}};
  repo.build();
  write_file(repo.root / "src/b.ts", "export function b() { return 1; }\n// " + std::string(100, 'x') + "\n");
  auto report = repo.pass(no_reindex());
  EXPECT_EQ(report.mode, "stale");
  EXPECT_EQ(report.reindex_reason, "patch_requires_full_resolve:src/b.ts");
  // The mode is "stale", yet the patch was carried out: removing the rows and asking for a rebuild
  // go together here.
  ASSERT_EQ(report.patches.size(), 1u);
  EXPECT_EQ(report.patches[0].reason, "skipped_by_scan:too_large");
  auto db = sql_index::Connection::open(repo.artifacts / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM files WHERE path = 'src/b.ts'").value(), 0);
}

TEST(AutoUpdateSql, PartialPatchAndLanguageChange) {
  Repo repo;
  repo.build();
  // The name b that a.ts calls is gone. Patching b.ts renews its own rows but cannot settle the
  // call in the other file, so the path counts as patched and the index is still stale.
  write_file(repo.root / "src/b.ts", "export function renamed() { return 1; }\n");
  auto partial = repo.pass(no_reindex());
  EXPECT_EQ(partial.mode, "stale");
  EXPECT_EQ(partial.reindex_reason, "patch_requires_full_resolve:src/b.ts");
  EXPECT_EQ(partial.patched_paths, std::vector<std::string>{"src/b.ts"});
  EXPECT_TRUE(partial.local_artifact_writes);
  EXPECT_EQ(partial.basis.freshness.index_freshness, "stale");

  Repo other;
  other.build();
  {
    // Changes the stored language behind the index's back, so that it disagrees with the .ts file.
    // The inner block closes this connection before the pass opens the database.
    auto db = sql_index::Connection::open(other.artifacts / "code-index.sqlite", sql_index::OpenMode::read_write).value();
    ASSERT_TRUE(db.exec("UPDATE files SET language = 'javascript' WHERE path = 'src/a.ts'").ok());
  }
  touch_later(other.root / "src/a.ts");
  auto changed = other.pass(no_reindex());
  EXPECT_EQ(changed.reindex_reason, "language_changed:src/a.ts");
  // A language change is reported through the reason alone; the file is not listed among the stale
  // paths.
  EXPECT_TRUE(changed.stale_paths.empty());
}

TEST(AutoUpdateSql, KillSwitch) {
  Repo repo;
  ScopedEnv env{{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "on"}};
  // Calls the function directly to get at its error. No index was built, yet the answer is a
  // refusal and not "sqlite_missing", so the switch is checked before the database is looked for.
  auto report = index_build::auto_update_sql(repo.root, repo.artifacts, {});
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().kind, support::ErrorKind::permission_denied);
}

TEST(SupportedRepoPaths, BuildCandidatesAndTheCap) {
  Repo repo;
  write_file(repo.root / "node_modules/x/index.ts", "export const x = 1;\n");
  write_file(repo.root / "notes.xyz", "n\n");
  std::vector<std::string> warnings;
  auto paths = index_build::supported_repo_paths(repo.root, 50000, warnings);
  // The package below node_modules and the file with an unknown ending are left out, without a
  // warning for either.
  EXPECT_EQ(paths, (std::set<std::string>{"README.md", "src/a.ts", "src/b.ts"}));
  EXPECT_TRUE(warnings.empty());
  // At the cap the listing stops and keeps what it has, with a warning that names the limit. Which
  // path is kept is not fixed here.
  auto capped = index_build::supported_repo_paths(repo.root, 1, warnings);
  EXPECT_EQ(capped.size(), 1u);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "auto_update_max_files_reached:1");
}

TEST(AutoUpdateSql, AFileReplacedByADirectoryIsAFailedPath) {
  Repo repo;
  repo.build();
  fs::remove(repo.root / "src/b.ts");
  fs::create_directories(repo.root / "src/b.ts/inner");
  // The path still exists, so it does not count as deleted, but it cannot be read as a file. The
  // pass reports it as failed and writes nothing, so no stale mark is left either.
  auto report = repo.pass(no_reindex());
  EXPECT_EQ(report.failed_paths, std::vector<std::string>{"src/b.ts"});
  ASSERT_FALSE(report.warnings.empty());
  EXPECT_EQ(report.warnings[0].rfind("auto_update_read_failed:src/b.ts:", 0), 0u) << report.warnings[0];
  EXPECT_FALSE(report.local_artifact_writes);
}
