/*
 * Checks how a source epoch hash is computed from file rows and how the resulting epoch is stored
 * and found again. The tests write the expected text by hand, a header line followed by one
 * NUL-joined line per file in byte order of path, and compare its content hash with the result.
 * The in-memory variant puts no newline after the last file line while the database variant does,
 * so the two hashes differ for the same files. Later tests hash one rewritten row together with
 * the remaining rows read earlier, and check which epoch counts as the newest.
 */
#include "index_build/source_epoch.h"

#include <gtest/gtest.h>

#include "graph/utilities.h"
#include "index_build/freshness.h"
#include "index_build/stable_ids.h"
#include "sql_index/artifacts.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"

namespace index_build {
namespace {

FileProjection projection(std::string path, std::string hash, std::uint64_t size, std::string nanos,
                          std::optional<std::string> language) {
  FileProjection p;
  p.path = std::move(path);
  p.content_hash = std::move(hash);
  p.size_bytes = size;
  p.modified_nanos = std::move(nanos);
  p.language = std::move(language);
  return p;
}

// Puts a NUL between fields, none before the first or after the last. An empty last field still
// leaves its separator, so a file without a language gives a line that ends in NUL.
std::string nul_line(std::initializer_list<std::string_view> fields) {
  std::string line;
  bool first = true;
  for (auto f : fields) {
    // A flag is used instead of testing for an empty line, because an empty first field must still
    // be followed by a separator.
    if (!first) line.push_back('\0');
    line.append(f);
    first = false;
  }
  return line;
}

TEST(SourceEpoch, EmptyHashesTheHeaderAlone) {
  // The length counts the newline: 20 characters of text plus one.
  EXPECT_EQ(kSourceEpochHeader.size(), 21u);
  EXPECT_EQ(source_epoch_hash_from_projections({}), graph::content_hash("quor-source-epoch-v1\n"));
}

TEST(SourceEpoch, LinesSortedByBytesJoinedWithoutTrailingNewline) {
  // The input starts in the wrong order on purpose: "a" is a prefix of "a/b" and has to come
  // first. Its missing language becomes an empty field.
  std::vector<FileProjection> ps{projection("a/b", "sha256:2", 5, "7", "rust"),
                                 projection("a", "sha256:1", 3, "9", std::nullopt)};
  std::string text = "quor-source-epoch-v1\n" + nul_line({"a", "sha256:1", "3", "9", ""}) + "\n" +
                     nul_line({"a/b", "sha256:2", "5", "7", "rust"});
  EXPECT_EQ(source_epoch_hash_from_projections(ps), graph::content_hash(text));
  // The same files in the opposite order must give the same hash, so callers need not sort.
  std::reverse(ps.begin(), ps.end());
  EXPECT_EQ(source_epoch_hash_from_projections(ps), graph::content_hash(text));
}

// Uses EXPECT because the fatal ASSERT macros can only be used in functions returning void. The
// in-memory database lives as long as its connection, so the connection is moved out to the
// caller.
sql_index::Connection schema_db() {
  auto c = sql_index::Connection::open(":memory:", sql_index::OpenMode::create);
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*c, false).ok());
  return std::move(c).value();
}

TEST(SourceEpoch, DatabaseVariantEndsEveryLineAndRefreshWritesTheRow) {
  auto db = schema_db();
  EXPECT_EQ(*source_epoch_hash_from_db(db), graph::content_hash("quor-source-epoch-v1\n"));
  auto latest = latest_source_epoch(db);
  ASSERT_FALSE(latest.ok());
  EXPECT_EQ(latest.error().message, "sqlite error: Query returned no rows");

  // The file rows below name epoch 0 before any epoch row exists, so foreign key enforcement is
  // switched off first.
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF").ok());
  ASSERT_TRUE(db.execute("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                         "parse_status, updated_at_ms, source_epoch_id) VALUES (1, 'b.py', 'sha256:b', 4, '10', "
                         "'python', 'parsed', 0, 0), (2, 'a.md', 'sha256:a', 2, '11', NULL, 'skipped', 0, 0)")
                  .ok());
  // Row 2 comes before row 1 here because "a.md" sorts before "b.py", and its NULL language is
  // hashed as an empty field.
  std::string text = "quor-source-epoch-v1\n" + nul_line({"a.md", "sha256:a", "2", "11", ""}) + "\n" +
                     nul_line({"b.py", "sha256:b", "4", "10", "python"}) + "\n";
  auto hash = source_epoch_hash_from_db(db);
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(*hash, graph::content_hash(text));

  auto refreshed = refresh_source_epoch_with_hash(db, "/repo", *hash, 50000, 1);
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(*refreshed, *hash);
  auto row = latest_source_epoch(db);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->epoch_id, stable_id("source_epoch", *hash));
  EXPECT_EQ(row->source_epoch_hash, *hash);
  // The digest is a hash of the hash string itself, not of the file lines.
  EXPECT_EQ(*db.query_optional_text("SELECT manifest_digest FROM source_epochs"), graph::content_hash(*hash));
  // Packs two counts into one number: 2 files times 10 plus 1 parsed file is 21, as the skipped
  // file counts only in the total.
  EXPECT_EQ(*db.query_int64("SELECT file_count * 10 + parsed_file_count FROM source_epochs"), 21);
  EXPECT_EQ(*db.query_optional_text("SELECT producer || ' ' || producer_version FROM source_epochs"),
            "quor-zero-rirudoraruvu-vrel 0.1.0");
  // Both files were inserted under epoch 0, so finding them here proves that the refresh moved
  // them to the new epoch.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM files WHERE source_epoch_id = ?1", row->epoch_id), 2);
  // Replacing the same hash keeps one row.
  ASSERT_TRUE(refresh_source_epoch_with_hash(db, "/repo", *hash, 50000, 1).ok());
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM source_epochs"), 1);
}

// Rows stored in another order than their paths' (ids, a prefix, bytes
// above ASCII, upper case before lower) hash as the lines sorted by path.
TEST(SourceEpoch, DatabaseVariantFollowsPathOrderWhateverTheStoredOrder) {
  auto db = schema_db();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF").ok());
  // In byte order these become B.py, a, a-b, a.b, a/b, then the two paths with non-ASCII bytes,
  // since '-', '.' and '/' are adjacent codes in that order.
  const std::vector<std::string> paths = {"b/\xc3\xa9.py", "a", "B.py", "a/b", "a-b", "a.b", "\xe2\x82\xac"};
  std::int64_t id = 100;
  for (const std::string& path : paths) {
    // The id is decremented before use, so the paths get 99 down to 93 and a scan by id meets them
    // in reverse list order. The same number is bound as the size.
    ASSERT_TRUE(db.execute("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                           "parse_status, updated_at_ms, source_epoch_id) VALUES (?1, ?2, 'sha256:' || ?2, ?1, '5', "
                           "NULL, 'parsed', 0, 0)",
                           --id, path)
                    .ok());
  }
  std::vector<std::string> sorted = paths;
  // std::string compares chars as unsigned bytes, so bytes above ASCII sort after the letters.
  std::sort(sorted.begin(), sorted.end());
  std::string text = "quor-source-epoch-v1\n";
  for (const std::string& path : sorted) {
    // Recovers the size stored for a path from its place in the unsorted list: "a" is at index 1,
    // so its size is 98.
    const std::int64_t size = 99 - (std::find(paths.begin(), paths.end(), path) - paths.begin());
    text += nul_line({path, "sha256:" + path, std::to_string(size), "5", ""}) + "\n";
  }
  EXPECT_EQ(source_epoch_hash_from_db(db).value(), graph::content_hash(text));
}

// The id doubles as the size, so writing a file again under another id changes its size as well as
// its hash. A failed ASSERT leaves only this helper, not the calling test.
void insert_file(sql_index::Connection& db, std::int64_t id, const std::string& path, const std::string& hash) {
  ASSERT_TRUE(db.execute("INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, "
                         "parse_status, updated_at_ms, source_epoch_id) VALUES (?1, ?2, ?3, ?1, '5', 'c', 'parsed', "
                         "0, 0)",
                         id, path, hash)
                  .ok());
}

// One file's row written again after the others were read: the hash from
// the other lines and that row equals the whole table's, wherever the
// path sorts among paths it prefixes or extends, and for a path new to
// the table.
TEST(SourceEpoch, OtherRowsReadBeforeAndTheFileRowAfterHashAsTheWholeTable) {
  const std::vector<std::string> stored = {"b/\xc3\xa9.py", "a", "B.py", "a/b", "a-b", "a.b", "\xe2\x82\xac"};
  std::vector<std::string> patched = stored;
  patched.push_back("a/a");   // new, between "a" and "a/b"
  patched.push_back("0");     // new, first
  patched.push_back("\xff");  // new, last
  // Each path gets a fresh database, so one replacement cannot affect the next case.
  for (const std::string& path : patched) {
    auto db = schema_db();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF").ok());
    std::int64_t id = 0;
    for (const std::string& p : stored) insert_file(db, ++id, p, "sha256:old");
    // The other rows must be read before the file's row is replaced. The result wraps an optional,
    // so success and presence are checked separately and the value needs two dereferences.
    auto rest = source_epoch_rest_from_db(db, path);
    ASSERT_TRUE(rest.ok());
    ASSERT_TRUE(rest->has_value());
    // For the three new paths this deletes nothing and still succeeds, so stored and new paths
    // take the same steps.
    ASSERT_TRUE(db.execute("DELETE FROM files WHERE path = ?1", path).ok());
    insert_file(db, 1000, path, "sha256:new");
    auto hash = source_epoch_hash_with_rest(db, **rest);
    ASSERT_TRUE(hash.ok());
    ASSERT_TRUE(hash->has_value()) << path;
    // The full read of the same table is the reference, so this case needs no hand-written text.
    EXPECT_EQ(**hash, source_epoch_hash_from_db(db).value()) << path;
  }
}

// A table that no longer holds the other rows as read, or not one row of
// the file, gives nothing: the caller then reads the whole table.
TEST(SourceEpoch, RestGivesNothingWhenTheRowCountsDisagree) {
  const std::vector<std::string> changes = {
      "DELETE FROM files WHERE path = 'a'",
      "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, "
      "updated_at_ms, source_epoch_id) VALUES (9, 'z', 'sha256:z', 1, '5', NULL, 'parsed', 0, 0)",
      "DELETE FROM files WHERE path = 'm'",
  };
  // When the rest is read there is one other row, "a", besides the file's own "m". The changes
  // leave zero other rows, two other rows, or no row for "m".
  for (const std::string& change : changes) {
    auto db = schema_db();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF").ok());
    insert_file(db, 1, "a", "sha256:a");
    insert_file(db, 2, "m", "sha256:m");
    auto rest = source_epoch_rest_from_db(db, "m");
    ASSERT_TRUE(rest.ok() && rest->has_value());
    ASSERT_TRUE(db.exec(change).ok());
    auto hash = source_epoch_hash_with_rest(db, **rest);
    // A mismatch is not an error: the call succeeds with an empty optional.
    ASSERT_TRUE(hash.ok());
    EXPECT_FALSE(hash->has_value()) << change;
  }
}


// A stored epoch stamped at or after the clock's now (a clock set back, two
// patches in one millisecond): the epoch written next is still the newest,
// the one every reader names.
TEST(SourceEpoch, TheEpochWrittenLastIsTheNewestForEveryReader) {
  // Covers a stored stamp a full minute ahead and one just a millisecond ahead of the clock.
  for (const std::int64_t ahead_ms : {std::int64_t{60000}, std::int64_t{1}}) {
    SCOPED_TRACE(ahead_ms);
    auto db = schema_db();
    // The old row has the largest possible id as well as a later stamp, so neither a tie broken by
    // id nor the plain clock time would put the new epoch first.
    ASSERT_TRUE(db.execute("INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, "
                           "manifest_digest, indexed_at_ms, producer, producer_version, max_files, complete, "
                           "file_count, parsed_file_count) VALUES (?1, 'sha256:old', '/old', 'd', ?2, 'p', 'v', 1, 1, "
                           "0, 0)",
                           INT64_MAX, current_unix_ms() + ahead_ms)
                    .ok());
    ASSERT_TRUE(refresh_source_epoch_with_hash(db, "/repo", "sha256:new", 50000, 1).ok());
    // Four lookups are asked separately, because they would disagree about the current epoch if
    // one of them ordered the rows differently.
    EXPECT_EQ(sql_index::artifacts::stored_source_epoch(db).value(), "sha256:new");
    EXPECT_EQ(latest_source_epoch(db).value().source_epoch_hash, "sha256:new");
    EXPECT_EQ(latest_source_epoch_id(db, "/repo", 50000).value(), stable_id("source_epoch", "sha256:new"));
    EXPECT_EQ(sql_index::artifacts::newest_source_epoch(db).value()->repo_root_real_path, "/repo");
  }
}

}  // namespace
}  // namespace index_build
