/*
 * Runs index_sql_with_options on small throwaway repositories and checks the returned result, the
 * artifacts directory and the warnings that name skipped input. Seven of the nine tests use the
 * modes that stop early, parse_only and facts_only, so counters and warnings can be read without
 * projecting a graph. Repo supplies the same files to each run, while seed_graph and table_dump
 * bracket a run to show that a stored graph did not change. The last test calls the candidate
 * helpers directly with made-up paths and needs no files on disk.
 */
#include "index_build/pipeline.h"

#include <gtest/gtest.h>

#include "graph/utilities.h"
#include "index_build/source_epoch.h"
#include "index_build/summary_writer.h"
#include "scoped_env.h"
#include "sql_index/artifacts.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace index_build {
namespace {

namespace fs = std::filesystem;
using index_build_test::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// The other options keep their defaults, so the tests that use this differ in nothing but where
// the build stops.
SqlIndexOptions mode(SqlIndexMode m) {
  SqlIndexOptions o;
  o.mode = m;
  return o;
}

// Six files of which five become candidates: three sources and two documents, with logo.png there
// to be left out. NOTES.MD has an upper-case extension on purpose of the counts, which include it.
// The artifacts path is named but not created, so a refused run can be checked for having made
// nothing. dir must stay the first member, because root and artifacts are initialised from it.
struct Repo {
  TempDir dir;
  fs::path root = dir / "repo";
  fs::path artifacts = dir / "artifacts";
  Repo() {
    write_file(root / "src/lib.rs", "pub fn lib() { helper(); }\n");
    write_file(root / "src/app.py", "def app():\n    return 1\n");
    write_file(root / "web/index.ts", "export function index() {}\n");
    write_file(root / "README.md", "# readme\n");
    write_file(root / "NOTES.MD", "notes\n");
    write_file(root / "logo.png", "png");
  }
};

bool has(const std::vector<std::string>& warnings, std::string_view w) {
  return std::find(warnings.begin(), warnings.end(), w) != warnings.end();
}

// A stored graph of one file and its epoch, as an earlier build leaves it.
void seed_graph(const fs::path& artifacts) {
  // SQLite creates a database file but not its parent directory.
  fs::create_directories(artifacts);
  auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::create);
  // A failed ASSERT returns from this helper alone, and the macro needs a function returning void.
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;").ok());
  ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(*db, false).ok());
  // The file row below names epoch 7, so the epoch goes in first. One stored file against the five
  // candidates in Repo lets a test tell stored values from scanned ones.
  ASSERT_TRUE(db->execute("INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, "
                          "manifest_digest, indexed_at_ms, producer, producer_version, max_files, complete, "
                          "file_count, parsed_file_count) VALUES (7, 'sha256:old', '/r', 'm', 1, 'p', 'v', 5, 1, 1, 1)")
                  .ok());
  ASSERT_TRUE(db->execute("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                          "parse_status, updated_at_ms, source_epoch_id) VALUES (1, 'old.py', 'sha256:x', 1, '1', "
                          "'python', 'parsed', 0, 7)")
                  .ok());
}

// Condenses the stored graph into one string, so that two states compare with a single EXPECT_EQ.
// For the seeded database it begins 7:sha256:old:1|1:old.py:7| and ends with the node count.
std::string table_dump(const fs::path& artifacts) {
  auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_only);
  std::string out;
  for (const char* sql : {"SELECT group_concat(epoch_id || ':' || source_epoch_hash || ':' || file_count) FROM "
                          "source_epochs",
                          "SELECT group_concat(file_id || ':' || path || ':' || source_epoch_id) FROM files",
                          "SELECT COUNT(*) FROM nodes"}) {
    // group_concat over an empty table yields NULL, which becomes an empty field here; the
    // separator keeps the fields apart.
    out += db->query_optional_text(sql)->value_or("") + "|";
  }
  return out;
}

// Free pages left by earlier contents (here a dropped table of about 8 MB)
// do not outlive a full build; a small free list is left alone.
TEST(IndexPipeline, AFullBuildLeavesNoDeadSpace) {
  Repo repo;
  ASSERT_TRUE(index_sql_with_options(repo.root, repo.artifacts, 100, SqlIndexOptions{}).ok());
  const fs::path db_path = repo.artifacts / "code-index.sqlite";
  // Opens a new read-only connection for each reading and closes it on return, so no handle of the
  // test is open while the next build runs.
  auto pages = [&](const char* pragma) {
    auto db = sql_index::Connection::open(db_path, sql_index::OpenMode::read_only).value();
    return db.query_int64(std::string("PRAGMA ") + pragma).value();
  };
  {
    // The block ends this connection before pages are counted and the build is repeated.
    auto db = sql_index::Connection::open(db_path, sql_index::OpenMode::read_write).value();
    // 2000 blobs of 4000 bytes make the 8 MB. Dropping the table moves its pages to the free list,
    // and the checkpoint carries the result from the write-ahead log into the main file.
    ASSERT_TRUE(db.exec("CREATE TABLE junk(x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 2000) INSERT INTO junk SELECT randomblob(4000) FROM n; DROP TABLE junk;"
                        "PRAGMA wal_checkpoint(TRUNCATE);")
                    .ok());
  }
  // Without a large free list at this point the checks after the second build would pass without
  // showing anything.
  ASSERT_GT(pages("freelist_count"), 1024);
  ASSERT_TRUE(index_sql_with_options(repo.root, repo.artifacts, 100, SqlIndexOptions{}).ok());
  // At most one page in fifty may be free: 10 free pages need a file of at least 500. Multiplying
  // avoids the rounding of an integer division.
  EXPECT_LE(pages("freelist_count") * 50, pages("page_count"));
  // The limit is 4 MiB, about half of what the dropped table took, so the file itself has to have
  // shrunk.
  EXPECT_LT(fs::file_size(db_path), 4u << 20);
}

// Both refusals have to come before the artifacts directory is created. The two halves share one
// artifacts path, so the second check also depends on the first call having left nothing.
TEST(IndexPipeline, KillSwitchAndMissingRepoTouchNothing) {
  Repo repo;
  {
    // The switch is set for this block alone; otherwise the missing repository below would be
    // refused with permission_denied instead of not_found.
    ScopedEnv env{{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1"}};
    auto r = index_sql_with_options(repo.root, repo.artifacts, 50000, mode(SqlIndexMode::facts_only));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, support::ErrorKind::permission_denied);
    EXPECT_EQ(r.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
    EXPECT_FALSE(fs::exists(repo.artifacts));
  }
  auto missing = index_sql_with_options(repo.dir / "nope", repo.artifacts, 50000, mode(SqlIndexMode::parse_only));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  EXPECT_FALSE(fs::exists(repo.artifacts));
}

// An early stop is a success that leaves the old graph in place, so the epoch hash and the counts
// it reports describe the stored graph and not the files just scanned. The second case runs on the
// artifacts left by the first, without seeding again.
TEST(IndexPipeline, EarlyStopsLeaveTheStoredGraphAndNameItsEpoch) {
  Repo repo;
  seed_graph(repo.artifacts);
  std::string before = table_dump(repo.artifacts);
  struct Case {
    SqlIndexMode mode;
    std::string_view warning;
  };
  for (Case c : {Case{SqlIndexMode::parse_only, "mode_parse_only_stopped_before_source_epoch_hash"},
                 Case{SqlIndexMode::facts_only, "mode_facts_only_stopped_before_sql_projection"}}) {
    auto r = index_sql_with_options(repo.root, repo.artifacts, 50000, mode(c.mode));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(table_dump(repo.artifacts), before);
    EXPECT_EQ(r->source_epoch_hash, "sha256:old");
    EXPECT_TRUE(has(r->warnings, c.warning));
    // This placeholder goes with the absence of snapshot.json checked next.
    EXPECT_EQ(r->artifacts.snapshot_hash, "not-written");
    EXPECT_FALSE(fs::exists(repo.artifacts / "snapshot.json"));
    EXPECT_TRUE(r->complete);
    // This is the one seeded file; the scan itself found five candidates, as the work counters
    // below show.
    EXPECT_EQ(r->counts.files, 1u);
    // The summary on disk is compared with the returned result as a whole, so a later reader of
    // the directory finds what the caller was told.
    auto stored = sql_index::artifacts::read_summary(repo.artifacts);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, *r);
    EXPECT_EQ(r->work_counters.at("candidateFiles"), 5u);  // three sources and two documents
    // Six files were written, so logo.png is missing from this count as well.
    EXPECT_EQ(r->work_counters.at("walkedEntries"), 5u);
    EXPECT_EQ(r->timings_ms.count("totalMs"), 1u);
    EXPECT_EQ(r->timings_ms.count("openSchemaMs"), 1u);
    EXPECT_EQ(r->artifacts.sqlite_hash_policy, "source-epoch-summary");
    // facts_only gets as far as hashing the new files, but gives that hash in a warning because
    // the stored epoch still stands. parse_only stops before the hash, so the flag must stay false
    // there.
    bool computed = false;
    for (const auto& w : r->warnings) computed |= w.starts_with("mode_facts_only_computed_source_epoch_hash:sha256:");
    EXPECT_EQ(computed, c.mode == SqlIndexMode::facts_only);
  }
}

TEST(IndexPipeline, FactsOnlyComputesTheEpochOfTheProjectedFiles) {
  Repo repo;
  auto r = index_sql_with_options(repo.root, repo.artifacts, 50000, mode(SqlIndexMode::facts_only));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->source_epoch_hash, "not-computed");  // nothing stored yet
  std::string computed;
  for (const auto& w : r->warnings) {
    // Cuts at the first colon, so the hash keeps its own prefix: a warning ending in
    // hash:sha256:ab gives sha256:ab.
    if (w.starts_with("mode_facts_only_computed_source_epoch_hash:")) computed = w.substr(w.find(':') + 1);
  }
  // The same files projected directly, in path order.
  std::vector<FileProjection> projections;
  // Where the temporary directory is reached through a link, this differs from repo.root; root and
  // candidate paths must share one form.
  fs::path root = fs::canonical(repo.root);
  // Upper-case letters sort before lower-case ones, which puts the two documents ahead of src and
  // web. They take part in the hash although their language is path_only.
  for (auto [rel, language] : std::initializer_list<std::pair<const char*, std::string_view>>{
           {"NOTES.MD", "path_only"}, {"README.md", "path_only"}, {"src/app.py", "python"},
           {"src/lib.rs", "rust"}, {"web/index.ts", "typescript"}}) {
    projections.push_back(*projection_for_candidate(root, graph::FileCandidate{root / rel, language}));
  }
  EXPECT_EQ(computed, source_epoch_hash_from_projections(projections));
  // Documents count as parse attempts too: three sources and two documents.
  EXPECT_EQ(r->work_counters.at("parseAttemptedFiles"), 5u);
  EXPECT_EQ(r->category_counts.file_roles.at("docs"), 2u);
}

TEST(IndexPipeline, FileCapEmptyRepoAndMemoryAbort) {
  Repo repo;
  // A limit of 2 against five candidates still returns a result, so a caller has to look at
  // complete or readiness_status to learn that files are missing.
  auto capped = index_sql_with_options(repo.root, repo.artifacts, 2, mode(SqlIndexMode::parse_only));
  ASSERT_TRUE(capped.ok());
  EXPECT_FALSE(capped->complete);
  EXPECT_EQ(capped->readiness_status, "truncated");
  EXPECT_TRUE(has(capped->warnings, "max_files_reached:2"));
  EXPECT_EQ(capped->work_counters.at("candidateFiles"), 2u);

  TempDir empty;
  // The empty repository must exist, since a missing one is refused as not_found.
  fs::create_directories(empty / "repo");
  auto e = index_sql_with_options(empty / "repo", empty / "out", 50000, mode(SqlIndexMode::facts_only));
  ASSERT_TRUE(e.ok());
  // With no files the hashed text is the header line alone, so a change to that line shows up
  // here.
  EXPECT_TRUE(has(e->warnings, "mode_facts_only_computed_source_epoch_hash:" +
                                   graph::content_hash("quor-source-epoch-v1\n")));
  EXPECT_EQ(e->work_counters.at("rssSupported"), 1u);

  SqlIndexOptions budget = mode(SqlIndexMode::facts_only);
  // Any running process uses more than 0 KB, so the check at the start trips without the test
  // having to allocate memory.
  budget.memory.budget_kb = 0;
  // A fresh directory, because the capped run above already used repo.artifacts and the last check
  // wants no summary.json.
  TempDir other;
  auto aborted = index_sql_with_options(repo.root, other / "out", 50000, budget);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().message, "memory_pressure_abort:Fatal:rss_Fatal_threshold_at_start");
  EXPECT_FALSE(fs::exists(other / "out/summary.json"));
}

TEST(IndexPipeline, BadInputIsCountedNotFatal) {
  Repo repo;
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte (80 to BF), so the
  // text is invalid.
  write_file(repo.root / "bad.py", std::string("x = '\xc3\x28'\n"));
  fs::create_directories(repo.root / "loop");
  // The link points at its own parent, so a walk that followed it blindly would go on through
  // loop/self/self and deeper.
  fs::create_directory_symlink(repo.root / "loop", repo.root / "loop/self");
  fs::create_symlink(repo.root / "missing.py", repo.root / "dangling.py");
  auto r = index_sql_with_options(repo.root, repo.artifacts, 50000, mode(SqlIndexMode::facts_only));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // An attempted file ends as either a success or a failure; one that was lost or counted twice
  // would break the sum.
  EXPECT_EQ(r->work_counters.at("parseSucceededFiles") + r->work_counters.at("parseFailedFiles"),
            r->work_counters.at("parseAttemptedFiles"));
  // The fields are the reason, the number of files skipped for that reason, and the path.
  EXPECT_TRUE(has(r->warnings, "skipped_invalid_utf8:1:bad.py"));
}

TEST(IndexPipeline, EverySkippedFileIsNamed) {
  Repo repo;
  // These lie beside the repository in the same temporary directory, so links to them lead out of
  // its root.
  write_file(repo.dir / "outside.py", "def outside():\n    return 1\n");
  write_file(repo.dir / "outside_dir/x.py", "def x():\n    return 1\n");
  // The number in an expected warning is the total for its reason: the two Latin-1 files both say
  // 2, and so do the two outside links, one to a file and one to a directory. nul.py passes an
  // explicit length of 8, since a plain literal would end at its NUL byte.
  struct Case {
    std::string name;
    std::string content;  // empty: a link to `target`
    std::string target;
    std::string warning;  // empty: indexed, never named
  } cases[] = {
      {"nul.py", std::string("x = 1\0\n", 8), "", "skipped_binary:1:nul.py"},
      {"latin1.py", "name = 'caf\xe9'\n", "", "skipped_invalid_utf8:2:latin1.py"},
      {"lib/latin2.py", "name = 'na\xefve'\n", "", "skipped_invalid_utf8:2:lib/latin2.py"},
      {"big.py", "x = '" + std::string(600, 'a') + "'\n", "", "skipped_too_large:1:big.py"},
      {"ext.py", "", (repo.dir / "outside.py").string(), "skipped_symlink_outside_repo:2:ext.py"},
      {"vendored", "", (repo.dir / "outside_dir").string(), "skipped_symlink_outside_repo:2:vendored"},
      {"inside.py", "", (repo.root / "src/app.py").string(), ""},
      {"plain.py", "def plain():\n    return 1\n", "", ""},
  };
  for (const auto& c : cases) {
    if (c.content.empty()) {
      fs::create_directories((repo.root / c.name).parent_path());
      fs::create_symlink(c.target, repo.root / c.name);
    } else {
      write_file(repo.root / c.name, c.content);
    }
  }
  // big.py is 5 + 600 + 2 = 607 bytes and exceeds this limit, while the other files stay well
  // below it.
  ScopedEnv env{{"QUOR_SQL_MAX_FILE_BYTES", "500"}};
  auto r = index_sql_with_options(repo.root, repo.artifacts, 50000, mode(SqlIndexMode::facts_only));
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::string all;
  for (const auto& w : r->warnings) all += w + "\n";
  for (const auto& c : cases) {
    if (!c.warning.empty()) {
      EXPECT_TRUE(has(r->warnings, c.warning)) << c.name << "\n" << all;
      continue;
    }
    // Indexed files must not appear under any skip reason. Matching from the colon on keeps a
    // longer path that ends in the same letters from counting.
    for (const auto& w : r->warnings) EXPECT_FALSE(w.starts_with("skipped_") && w.ends_with(":" + c.name)) << w;
  }
}

TEST(IndexPipeline, SkippedFilesPastTheFirstHundredAreCounted) {
  Repo repo;
  // Names run from f1000 to f1102, so name order equals number order; without the 1000, f10 would
  // sort before f2. The explicit length 1 keeps the NUL byte, which a plain literal would lose.
  for (int i = 0; i < 103; ++i) write_file(repo.root / ("bin/f" + std::to_string(1000 + i) + ".py"), std::string("\0", 1));
  auto r = index_sql_with_options(repo.root, repo.artifacts, 50000, mode(SqlIndexMode::facts_only));
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<std::string> named;
  for (const auto& w : r->warnings)
    if (w.starts_with("skipped_binary:")) named.push_back(w);
  // One hundred named files and one closing entry for the rest.
  ASSERT_EQ(named.size(), 101u);
  // Candidate order: sorted by path, so the first hundred files by name.
  EXPECT_EQ(named.front(), "skipped_binary:103:bin/f1000.py");
  EXPECT_EQ(named[99], "skipped_binary:103:bin/f1099.py");
  // The entry carries the same total of 103, and 103 - 100 leaves 3 files without a name.
  EXPECT_EQ(named.back(), "skipped_binary:103:+3 more");
}

TEST(IndexPipeline, CandidatesSortByComponentsAndDocumentsJoin) {
  std::vector<graph::FileCandidate> c{{"/r/a-b/c.rs", "rust"}, {"/r/a/b.rs", "rust"}, {"/r/a.rs", "rust"}};
  // Paths compare component by component: a, then a-b, then a.rs. As plain strings the order would
  // be a-b/c.rs, a.rs, a/b.rs, because the characters - and . both sort before the slash.
  sort_candidates_by_path(c);
  EXPECT_EQ(c[0].path, "/r/a/b.rs");
  EXPECT_EQ(c[1].path, "/r/a-b/c.rs");
  EXPECT_EQ(c[2].path, "/r/a.rs");

  graph::FileCandidateScan scan;
  auto entry = [](std::string path, std::optional<std::string> ext, std::string kind) {
    graph::CommonFileManifestEntry e;
    e.file_path = std::move(path);
    e.entry_type = "file";
    e.extension = std::move(ext);
    e.coverage_kind = std::move(kind);
    return e;
  };
  scan.manifest_entries = {entry("README.md", "md", "unsupported_language"), entry("logo.png", "png", "unsupported_language"),
                           entry("Makefile", std::nullopt, "unsupported_language"),
                           entry("a.json", "json", "unsupported_language"), entry("b.yaml", "yaml", "unsupported_language"),
                           entry("src/a.rs", "rs", "supported")};
  std::vector<graph::FileCandidate> candidates{{"/r/src/a.rs", "rust"}};
  // The limit of 3 counts the candidate already in the list. README.md and a.json take the two
  // places left, logo.png and the extensionless Makefile are passed over, and b.yaml comes too
  // late. The supported src/a.rs is not added a second time.
  append_path_only_candidates(scan, "/r", 3, candidates);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[1].path, "/r/README.md");
  EXPECT_EQ(candidates[1].language, "path_only");
  EXPECT_EQ(candidates[2].path, "/r/a.json");
  for (std::string_view ext : {"md", "markdown", "jsonc", "sh", "env"}) EXPECT_TRUE(is_path_only_document_extension(ext));
  // The test is case-sensitive, so an extension such as MD has to be lower-cased before it is
  // asked about.
  for (std::string_view ext : {"MD", "png", "", "rs"}) EXPECT_FALSE(is_path_only_document_extension(ext));
}

}  // namespace
}  // namespace index_build
