// Targeted freshness, path normalization against the repository root and
// the latest source epoch lookup.
#include "index_build/freshness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "graph/utilities.h"
#include "index_build/source_epoch.h"
#include "sql_index/schema.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
using index_build::FileFreshnessState;
using test_support::TempDir;
using test_support::write_file;

namespace {

// A database and a repository directory for one case. dir is declared before db because the
// initializer of db needs its path, and destruction in reverse order closes the connection before
// the directory object goes. The database lies beside repo, not in it, so it is never a file of
// the tested root.
struct Store {
  TempDir dir;
  fs::path root;
  sql_index::Connection db = sql_index::Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::create).value();

  Store() {
    fs::create_directories(dir / "repo");
    // Resolved only after the directory has been created, since fs::canonical fails on a path that
    // does not exist.
    root = fs::canonical(dir / "repo");
    EXPECT_TRUE(db.exec("PRAGMA synchronous = OFF").ok());
    EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(db, false).ok());
    // Epoch 1 is the one each files row names in source_epoch_id, so it goes in before the first
    // call of row().
    EXPECT_TRUE(db.exec("INSERT INTO source_epochs VALUES (1, 'sha256:e', '/r', 'd', 1, 'p', 'v', 10, 1, 0, 0)").ok());
  }

  // A files row that describes the file on disk as it is now.
  void record(const std::string& path, std::optional<std::string> language) {
    // Hash, size and time are read back from disk, so the file must be written first. A change
    // made after this call leaves the row describing the old state, which is how the stale cases
    // are built.
    auto fp = graph::file_fingerprint(root / path).value();
    std::string content = test_support::read_file(root / path);
    row(path, graph::content_hash(content), static_cast<std::int64_t>(fp.size_bytes),
        support::json::u128_to_string(fp.modified_nanos), std::move(language));
  }
  // Takes the values as given and never looks at the disk, so a case can describe a file that is
  // absent or store a size that no file has.
  void row(const std::string& path, const std::string& hash, std::int64_t size, const std::string& nanos,
           std::optional<std::string> language) {
    // OR REPLACE lets a case record one path again. The id is the hash of the path shifted right
    // by two: a 64-bit hash then stays below 2^62 and fits the signed column without turning
    // negative.
    auto n = db.execute(
        "INSERT OR REPLACE INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
        "parse_status, updated_at_ms, source_epoch_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'parsed', 0, 1)",
        static_cast<std::int64_t>(std::hash<std::string>{}(path) >> 2), path, hash, size, nanos, language);
    // A failed ASSERT returns from this helper only; the calling test records the failure and goes
    // on.
    ASSERT_TRUE(n.ok()) << n.error().message;
  }
};

// Counts from the file's own time, not from the clock, so the new time differs from the recorded
// one by whole seconds even where the file system keeps coarse timestamps.
void touch_later(const fs::path& p) {
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
}

}  // namespace

TEST(TargetedFileFreshness, StatesByCase) {
  // setup runs on a new Store and leaves the files and rows there; path is then asked about
  // relative to the store's root.
  struct Case {
    const char* name;
    std::function<void(Store&)> setup;
    const char* path;
    std::optional<FileFreshnessState> expected;  // none: an error
  };
  const Case cases[] = {
      {"unchanged", [](Store& s) { write_file(s.root / "a.rs", "fn a() {}\n"); s.record("a.rs", "rust"); }, "a.rs",
       FileFreshnessState::fresh},
      {"touched but unchanged",
       [](Store& s) {
         write_file(s.root / "a.rs", "fn a() {}\n");
         // Recorded before the touch, so hash and size still match the file and only the time
         // differs. That alone is enough for stale: unchanged content does not bring the state
         // back to fresh.
         s.record("a.rs", "rust");
         touch_later(s.root / "a.rs");
       },
       "a.rs", FileFreshnessState::stale},
      {"content changed, same size and time",
       [](Store& s) {
         // Both versions are 10 bytes long, and the time is put back after the second write. Size
         // and time therefore agree with the row, and only comparing the content hash can tell the
         // two apart.
         write_file(s.root / "a.rs", "fn a() {}\n");
         // Has to be read before the second write, which would otherwise replace the time that the
         // row holds.
         auto t = fs::last_write_time(s.root / "a.rs");
         s.record("a.rs", "rust");
         write_file(s.root / "a.rs", "fn b() {}\n");
         fs::last_write_time(s.root / "a.rs", t);
       },
       "a.rs", FileFreshnessState::stale},
      {"row without file", [](Store& s) { s.row("gone.rs", "sha256:x", 1, "1", "rust"); }, "gone.rs",
       FileFreshnessState::stale},
      {"file without row", [](Store& s) { write_file(s.root / "new.rs", "fn n() {}\n"); }, "new.rs",
       FileFreshnessState::stale},
      {"invalid UTF-8", [](Store& s) { write_file(s.root / "bad.rs", "fn \xff\xfe() {}\n"); s.record("bad.rs", "rust"); },
       "bad.rs", std::nullopt},
      {"NULL language, recognised extension",
       [](Store& s) { write_file(s.root / "a.py", "x = 1\n"); s.record("a.py", std::nullopt); }, "a.py",
       FileFreshnessState::stale},
      {"NULL language, unrecognised extension",
       [](Store& s) { write_file(s.root / "notes.xyz", "n\n"); s.record("notes.xyz", std::nullopt); }, "notes.xyz",
       FileFreshnessState::fresh},
      {"document stored as path_only",
       [](Store& s) { write_file(s.root / "README.md", "# r\n"); s.record("README.md", "path_only"); }, "README.md",
       FileFreshnessState::fresh},
      {"language differs",
       [](Store& s) { write_file(s.root / "a.ts", "let a = 1;\n"); s.record("a.ts", "javascript"); }, "a.ts",
       FileFreshnessState::stale},
      {"negative stored size reads as 0",
       [](Store& s) {
         // The file has zero bytes, and its hash and time match the row. The stored size of -5 is
         // the one value that differs, so the result is fresh only if it is taken as 0.
         write_file(s.root / "empty.go", "");
         auto fp = graph::file_fingerprint(s.root / "empty.go").value();
         s.row("empty.go", graph::content_hash(""), -5, support::json::u128_to_string(fp.modified_nanos), "go");
       },
       "empty.go", FileFreshnessState::fresh},
      {"directory in place of the file",
       [](Store& s) { fs::create_directories(s.root / "dir.rs"); s.row("dir.rs", "sha256:x", 1, "1", "rust"); },
       "dir.rs", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new store for each case: several use a.rs, and a row or file left by one would change the
    // result of the next.
    Store s;
    c.setup(s);
    auto state = index_build::targeted_file_freshness(s.db, s.root, c.path);
    if (c.expected) {
      ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().message;
      EXPECT_EQ(*state, *c.expected) << c.name;
    } else {
      // Covers the invalid UTF-8 and directory cases. They must fail rather than report stale;
      // which kind of error they give is not checked.
      EXPECT_FALSE(state.ok()) << c.name;
    }
  }
}

TEST(TargetedFileFreshness, SqliteErrorsAreReportedAsSuch) {
  Store s;
  write_file(s.root / "a.rs", "fn a() {}\n");
  // The file itself is there and readable, so the missing table is what makes the call fail.
  ASSERT_TRUE(s.db.exec("DROP TABLE files").ok());
  auto fresh = index_build::targeted_file_freshness(s.db, s.root, "a.rs");
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().kind, support::ErrorKind::invalid_data);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of SQLite's text open.
  EXPECT_EQ(fresh.error().message.rfind("sqlite error: ", 0), 0u) << fresh.error().message;
}

// No case in the table above expects missing or needs_reindex; even a row without a file is stale
// there. Here their names are checked without reaching those states.
TEST(TargetedFileFreshness, StateNames) {
  EXPECT_EQ(index_build::freshness_state_name(FileFreshnessState::fresh), "fresh");
  EXPECT_EQ(index_build::freshness_state_name(FileFreshnessState::missing), "missing");
  EXPECT_EQ(index_build::freshness_state_name(FileFreshnessState::needs_reindex), "needs_reindex");
}

TEST(NormalizeRelativeRepoPath, InsideOutsideAndMissing) {
  TempDir dir;
  write_file(dir / "repo/src/a.rs", "fn a() {}\n");
  write_file(dir / "outside.rs", "fn o() {}\n");
  // The link's own name lies inside the repository while its target does not. A check on the
  // spelling alone would accept it, so this case requires links to be followed.
  fs::create_symlink(dir / "outside.rs", dir / "repo/link.rs");
  const fs::path root = fs::canonical(dir / "repo");

  EXPECT_EQ(index_build::normalize_relative_repo_path(root, "src/../src/./a.rs").value(), "src/a.rs");
  // An absolute path is accepted when it lies under the root, and comes back relative to it.
  EXPECT_EQ(index_build::normalize_relative_repo_path(root, root / "src/a.rs").value(), "src/a.rs");
  // A root written with a trailing separator skips no component of the path.
  EXPECT_EQ(index_build::normalize_relative_repo_path(root / "", "src/a.rs").value(), "src/a.rs");

  // text is the path as the error message must show it: as the caller gave it, so link.rs appears
  // under its own name and not as the file it points to.
  struct Refused {
    fs::path path;
    std::string text;
  };
  for (const Refused& r : {Refused{"../outside.rs", "../outside.rs"},
                           Refused{fs::canonical(dir / "outside.rs"), fs::canonical(dir / "outside.rs").string()},
                           Refused{"link.rs", "link.rs"}}) {
    auto result = index_build::normalize_relative_repo_path(root, r.path);
    ASSERT_FALSE(result.ok()) << r.text;
    EXPECT_EQ(result.error().kind, support::ErrorKind::permission_denied);
    EXPECT_EQ(result.error().message, "path outside repo root: " + r.text);
  }

  // A NUL byte would cut the name short at the file system: src/a.rs.
  auto nul = index_build::normalize_relative_repo_path(root, fs::path(std::string("src/a.rs\0.rs", 12)));
  // The literal was passed with its length, 8 bytes for src/a.rs, one NUL and 3 for .rs, making
  // 12; without it the string would have ended at the NUL. The error must come even though
  // src/a.rs exists.
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, support::ErrorKind::invalid_input);
  EXPECT_EQ(nul.error().message, "path contains a NUL byte");

  // Inside the root but absent: the path has to exist, and the error kind sets this apart from a
  // path that is refused for lying outside.
  auto missing = index_build::normalize_relative_repo_path(root, "src/missing.rs");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);

  // A sibling whose name begins with the root's is still outside.
  write_file(dir / "repo2/b.rs", "fn b() {}\n");
  // The file was created first, so the refusal cannot be put down to a missing path.
  auto sibling = index_build::normalize_relative_repo_path(root, "../repo2/b.rs");
  ASSERT_FALSE(sibling.ok());
  EXPECT_EQ(sibling.error().kind, support::ErrorKind::permission_denied);
}

TEST(LatestSourceEpochId, EmptyTableCreatesOneCompleteRow) {
  TempDir dir;
  auto db = sql_index::Connection::open(dir / "db.sqlite", sql_index::OpenMode::create).value();
  ASSERT_TRUE(db.exec("PRAGMA synchronous = OFF").ok());
  ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(db, false).ok());
  auto id = index_build::latest_source_epoch_id(db, "/repo", 7);
  ASSERT_TRUE(id.ok()) << id.error().message;
  // The hash is computed from the database after the call, and the returned id must be the one
  // derived from it.
  const std::string hash = index_build::source_epoch_hash_from_db(db).value();
  EXPECT_EQ(*id, index_build::source_epoch_id(hash));
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM source_epochs").value(), 1);
  EXPECT_EQ(db.query_int64("SELECT complete FROM source_epochs").value(), 1);
  EXPECT_EQ(db.query_int64("SELECT max_files FROM source_epochs").value(), 7);
  // The second call finds the row that the first one made and returns its id, so the count stays
  // at 1.
  EXPECT_EQ(index_build::latest_source_epoch_id(db, "/repo", 7).value(), *id);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM source_epochs").value(), 1);
}

TEST(LatestSourceEpochId, NewestWinsAndTiesBreakByRowid) {
  TempDir dir;
  auto db = sql_index::Connection::open(dir / "db.sqlite", sql_index::OpenMode::create).value();
  ASSERT_TRUE(db.exec("PRAGMA synchronous = OFF").ok());
  ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(db, false).ok());
  // The older epoch, at time 100, has the larger id 50, and the newer, at 200, has id 10. Picking
  // the largest id would give 50, so the expected 10 shows that time is compared first.
  ASSERT_TRUE(db.exec("INSERT INTO source_epochs VALUES (50, 'sha256:a', '/r', 'd', 100, 'p', 'v', 1, 1, 0, 0);"
                      "INSERT INTO source_epochs VALUES (10, 'sha256:b', '/r', 'd', 200, 'p', 'v', 1, 1, 0, 0);")
                  .ok());
  EXPECT_EQ(index_build::latest_source_epoch_id(db, "/r", 1).value(), 10);
  // Same millisecond, inserted in either order: the larger rowid wins.
  ASSERT_TRUE(db.exec("INSERT INTO source_epochs VALUES (30, 'sha256:c', '/r', 'd', 200, 'p', 'v', 1, 1, 0, 0);"
                      "INSERT INTO source_epochs VALUES (20, 'sha256:d', '/r', 'd', 200, 'p', 'v', 1, 1, 0, 0);")
                  .ok());
  // Now 10, 30 and 20 share time 200. Row 20 was inserted last, yet 30 is expected, so insertion
  // order does not decide; 50 is larger still but loses on time.
  EXPECT_EQ(index_build::latest_source_epoch_id(db, "/r", 1).value(), 30);
}
