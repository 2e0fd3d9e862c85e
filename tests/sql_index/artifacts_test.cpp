/*
 * Checks the artifacts that an index build leaves behind, `summary.json`, `snapshot.json` and
 * `code-index.sqlite`, and the digests that describe them. Tests write an artifact into a
 * temporary root, then compare its bytes, its parsed form and the values the writer returned. For
 * facts read from a store, the seed helpers insert fixed rows after `open_store` has applied the
 * schema, and the expected counts are worked out from those rows. Several digests are fixed
 * literals, so a change to the digested text or to its order shows as a failure. Failing input is
 * checked twice over: for the error, and for what is left on disk.
 */
#include "sql_index/artifacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "graph/utilities.h"
#include "sql_index/schema.h"
#include "summary_fixture.h"
#include "test_support.h"

namespace {

namespace artifacts = sql_index::artifacts;
namespace fs = std::filesystem;
namespace json = support::json;
using sql_index::Connection;

// The fixed epoch digest below was computed with these 64 letters, so another value here would
// invalidate it.
const std::string kEpoch = "sha256:" + std::string(64, 'a');

// A complete build without a digest of the snapshot or the database: both hash fields hold a word
// instead. Tests that need another case change a copy of this input.
artifacts::SummaryWriteInput sample_input() {
  artifacts::SummaryWriteInput in;
  in.repo_root_real_path = "/repo";
  in.source_epoch_hash = kEpoch;
  in.complete = true;
  in.warnings = {"max_files_reached:10"};
  in.timings = {{"scanMs", 3}, {"totalMs", 9}};
  // One counter is zero and `walkedEntries` belongs to no category, so the category maps can be
  // checked for leaving both out.
  in.work_counters = {{"fileRoleTest", 3},
                      {"fileRoleDocs", 0},
                      {"serviceSurfaceObjectStore", 2},
                      {"serviceSurfaceHttpClient", 1},
                      {"pathSurfaceObservability", 4},
                      {"walkedEntries", 9}};
  // The order is files, nodes, edges, symbols, then edges by kind: 2 files, 5 nodes, 3 edges and 4
  // symbols, with the 3 edges split into 2 calls and 1 import.
  in.counts = {2, 5, 3, 4, {{"calls", 2}, {"imports", 1}}};
  in.snapshot_hash = "not-written";
  in.sqlite_hash = "deferred";
  in.sqlite_hash_policy = "deferred";
  in.sqlite_hash_status = "deferred";
  return in;
}

// Creates the database file under the name the artifact functions look for and applies the schema.
// The connection is moved out to the caller, who owns it from then on.
Connection open_store(const fs::path& root) {
  auto c = Connection::open(root / artifacts::kSqliteFile, sql_index::OpenMode::create);
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(sql_index::schema::apply_schema_with_mode(*c, false).ok());
  return std::move(c).value();
}

TEST(Summary, WrittenSummaryReadsBackEqual) {
  test_support::TempDir dir;
  auto written = artifacts::write_summary_with_counts_and_hashes_inner(dir.path, sample_input());
  ASSERT_TRUE(written.ok()) << written.error().message;
  const auto& s = written->summary;
  EXPECT_EQ(s.readiness_status, "ready");
  EXPECT_EQ(s.index_freshness, "fresh");
  EXPECT_EQ(s.artifact_root, dir.path.string());
  EXPECT_EQ(s.artifacts.snapshot_path, (dir.path / "snapshot.json").string());
  // The input has one set of timings, and the summary carries it under two names.
  EXPECT_EQ(s.timings_ms, s.phase_timings_ms);
  // The zero count of `fileRoleDocs` is left out of the map.
  EXPECT_EQ(s.category_counts.file_roles, (json::CountMap{{"test", 3}}));
  EXPECT_EQ(s.category_counts.service_surfaces, (json::CountMap{{"object store", 2}, {"http client", 1}}));
  EXPECT_EQ(s.category_counts.path_surfaces, (json::CountMap{{"observability", 4}}));
  EXPECT_TRUE(s.capabilities.callees);
  EXPECT_FALSE(s.capabilities.semantic_search);

  std::string text = test_support::read_file(dir / "summary.json");
  // The text ends with the closing brace and no newline. The file is hashed byte for byte, so an
  // added newline would change its digest.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\"kind\":\"quor_code_intelligence_sql_summary\",\"schemaVersion\":1,", 0), 0u);
  // Only the first digest is taken from a file on disk; the other two are copies of the input,
  // even when they are words.
  EXPECT_EQ(written->artifact_hashes,
            (sql_index::ArtifactHashes{artifacts::hash_file(dir / "summary.json").value(), "not-written", "deferred"}));

  auto back = artifacts::read_summary(dir.path);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  // The summary holds no digest of its own file, so this one is computed from disk again and must
  // match what the writer returned.
  EXPECT_EQ(artifacts::artifact_hashes_from_summary(dir.path, *back), written->artifact_hashes);
  EXPECT_EQ(artifacts::freshness_from_summary(*back), (sql_index::FreshnessReceipt{kEpoch, "fresh"}));
}

TEST(Summary, IncompleteBuildIsTruncatedAndEmptyMapsAreLeftOut) {
  test_support::TempDir dir;
  auto in = sample_input();
  // Clearing this flag is enough to turn the readiness from `ready` to `truncated`.
  in.complete = false;
  in.timings.clear();
  in.work_counters.clear();
  auto written = artifacts::write_summary_with_counts_and_hashes_inner(dir.path, in);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->summary.readiness_status, "truncated");
  std::string text = test_support::read_file(dir / "summary.json");
  // `categoryCounts` goes too, as it is derived from the work counters cleared above.
  // `memoryPressure` was not set in the input.
  for (const char* key : {"timingsMs", "phaseTimingsMs", "workCounters", "categoryCounts", "memoryPressure"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
}

TEST(Summary, MarkingStaleAddsTheWarningOnce) {
  test_support::TempDir dir;
  ASSERT_TRUE(artifacts::write_summary_with_counts_and_hashes_inner(dir.path, sample_input()).ok());
  ASSERT_TRUE(artifacts::mark_summary_stale(dir.path, "too_many_changes").ok());
  // The repeated reason must not add a second warning, while the different one after it must; the
  // list below shows both, in the order they were given.
  auto twice = artifacts::mark_summary_stale(dir.path, "too_many_changes");
  ASSERT_TRUE(twice.ok());
  ASSERT_TRUE(artifacts::mark_summary_stale(dir.path, "head_moved").ok());
  auto s = artifacts::read_summary(dir.path);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->readiness_status, "stale");
  EXPECT_EQ(s->index_freshness, "stale");
  EXPECT_EQ(s->warnings, (std::vector<std::string>{"max_files_reached:10",
                                                   "auto_update_reindex_required:too_many_changes",
                                                   "auto_update_reindex_required:head_moved"}));
  // Marking rewrites the file from what was read, so fields it does not concern have to come
  // through unchanged.
  EXPECT_EQ(s->artifacts.sqlite_hash, "deferred");
}

TEST(Summary, MarkingStaleWithoutSummaryCreatesNothing) {
  test_support::TempDir dir;
  auto r = artifacts::mark_summary_stale(dir.path, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::not_found);
  // Nothing may be created on this path, neither a new summary nor a temporary file.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Summary, BadSummaryFilesFailWithThePath) {
  test_support::TempDir dir;
  std::string good = json::to_compact(sql_index::to_json(
      artifacts::write_summary_with_counts_and_hashes_inner(dir.path, sample_input())->summary));
  // Syntax and field errors start with this text; the reader's own message follows it.
  std::string prefix = "invalid sql summary json at " + (dir / "summary.json").string() + ": ";
  struct Case {
    std::string text;
    std::string reader_message;  // empty: any message
  };
  // "-" marks the one text that must be read without an error, and an empty message leaves the
  // wording open. The case with a second `kind` is made by putting a member in front of the good
  // text without its opening brace.
  const Case cases[] = {
      {"{}", "missing field `kind`"},
      {good.substr(0, good.size() / 2), ""},
      {"not json", ""},
      {"{\"kind\":\"x\"," + good.substr(1), "duplicate field `kind`"},
      {good + "\n\n", "-"},  // trailing whitespace is fine
      {good + "x", ""},
  };
  for (const auto& c : cases) {
    test_support::write_file(dir / "summary.json", c.text);
    auto r = artifacts::read_summary(dir.path);
    if (c.reader_message == "-") {
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_data);
    // A `rfind` from position 0 that returns 0 means the message starts with the prefix.
    EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
    if (!c.reader_message.empty()) {
      EXPECT_EQ(r.error().message, prefix + c.reader_message);
    }
  }
  // Bytes after a NUL are still trailing garbage.
  test_support::write_file(dir / "summary.json", good + std::string("\0x", 2));
  auto nul = artifacts::read_summary(dir.path);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message.rfind(prefix, 0), 0u) << nul.error().message;
  // Text that is not UTF-8 and a file that does not read: named by path.
  test_support::write_file(dir / "summary.json", "{\"kind\":\"\xff\"}");
  // The byte 0xff cannot occur in UTF-8. This check comes before the JSON is parsed, so the
  // message has the path but not the prefix used above.
  auto not_utf8 = artifacts::read_summary(dir.path);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind, support::ErrorKind::invalid_data);
  EXPECT_EQ(not_utf8.error().message, (dir / "summary.json").string() + ": stream did not contain valid UTF-8");
  fs::remove(dir / "summary.json");
  // A directory under the file's name exists but cannot be read as a file, so the error must not
  // be `not_found`, which stands for an absent summary.
  fs::create_directory(dir / "summary.json");
  auto unreadable = artifacts::read_summary(dir.path);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().kind, support::ErrorKind::not_found);
  EXPECT_EQ(unreadable.error().message.rfind((dir / "summary.json").string() + ": ", 0), 0u)
      << unreadable.error().message;
  fs::remove(dir / "summary.json");
  auto missing = artifacts::read_summary(dir.path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
}

// The queries' reading leaves out the build's timings and work counters:
// every other field, and every error, is the full reading's.
TEST(Summary, QueriesReadEveryOtherFieldAndFailAlike) {
  test_support::TempDir dir;
  const std::string good = json::to_compact(sql_index::to_json(
      artifacts::write_summary_with_counts_and_hashes_inner(dir.path, sample_input())->summary));
  // `good` with `text` put right after the opening brace of `key`'s value.
  auto inside = [&](const std::string& key, const std::string& text) {
    std::string out = good;
    // The position is that of the key's opening quote. The value's content begins after the name
    // and four more characters: two quotes, the colon and the brace. For `timingsMs` that is 9 + 4
    // = 13 characters on.
    const std::size_t at = out.find("\"" + key + "\":{");
    EXPECT_NE(at, std::string::npos) << key;
    return out.insert(at + key.size() + 4, text);
  };
  // Most of these change only the parts the lighter reading leaves out, so a reader that skipped
  // them unchecked would accept texts the full one refuses. 1180591620717411303424 is 2 to the
  // 70th. The list does not say which texts are valid; the two readers just have to agree.
  const std::string texts[] = {
      good,
      inside("timingsMs", "\"aMs\":1180591620717411303424,"),  // wider than 64 bits: a timing may be
      inside("workCounters", "\"big\":1180591620717411303424,"),
      inside("timingsMs", "\"aMs\":1.5,"),
      inside("phaseTimingsMs", "\"aMs\":-1,"),
      inside("workCounters", "\"walkedEntries\":1,"),  // a repeated name
      inside("workCounters", "\"a\":{},"),
      inside("timingsMs", "\"a\":\"1\","),
      inside("timingsMs", "\"a\":1,,"),
      "{\"timingsMs\":{}," + good.substr(1),
      "{\"workCounters\":null," + good.substr(1),
      "{\"timingsMs\":[]," + good.substr(1),
      good.substr(0, good.size() - 40),
      good + std::string("\0x", 2),
      "{\"kind\":\"\xff\"}",
  };
  const fs::path file = dir / "summary.json";
  for (const std::string& text : texts) {
    auto full = artifacts::parse_summary(file, text);
    auto light = artifacts::parse_summary_for_queries(file, text);
    // When the two disagree, the message printed is that of the reader that failed.
    ASSERT_EQ(full.ok(), light.ok()) << text << "\n" << (full.ok() ? light : full).error().message;
    if (!full.ok()) {
      EXPECT_EQ(light.error().message, full.error().message);
      EXPECT_EQ(light.error().kind, full.error().kind);
      continue;
    }
    sql_index::SqlSummary expected = *full;
    // Makes sure the full reading did keep the counters, so that clearing them below has an
    // effect.
    EXPECT_FALSE(expected.work_counters.empty());
    expected.timings_ms.clear();
    expected.phase_timings_ms.clear();
    expected.work_counters.clear();
    // The same fields are cleared on both sides, which limits the comparison to what the queries
    // use. That the lighter reading really drops the counters is checked separately after the
    // loop.
    sql_index::SqlSummary got = *light;
    got.timings_ms.clear();
    got.phase_timings_ms.clear();
    got.work_counters.clear();
    EXPECT_EQ(got, expected) << text;
  }
  auto light = artifacts::parse_summary_for_queries(file, good);
  ASSERT_TRUE(light.ok());
  EXPECT_TRUE(light->work_counters.empty());  // what the queries never read is left out
}

TEST(Summary, FailedWriteLeavesThePreviousSummary) {
  test_support::TempDir dir;
  ASSERT_TRUE(artifacts::write_summary_with_counts_and_hashes_inner(dir.path, sample_input()).ok());
  std::string before = test_support::read_file(dir / "summary.json");
  auto in = sample_input();
  in.source_epoch_hash = "sha256:other";
  // Root is not held back by permission bits, so the write would succeed and this part is skipped
  // for it.
  if (::geteuid() != 0) {
    // Without write permission on the directory no file can be created in it, while reading still
    // works.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = artifacts::write_summary_with_counts_and_hashes_inner(dir.path, in);
    // Restored before the first assertion: a failed one returns at once and would leave a
    // directory that cannot be emptied.
    fs::permissions(dir.path, fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, support::ErrorKind::permission_denied);
    EXPECT_EQ(test_support::read_file(dir / "summary.json"), before);
  }
  // An artifact root that is a file cannot hold a summary.
  test_support::write_file(dir / "plain", "x");
  // The root named here is a regular file, so no path below it can exist. This part does not
  // depend on permissions and runs for root as well.
  auto r = artifacts::write_summary_with_counts_and_hashes_inner(dir / "plain", in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(test_support::read_file(dir / "plain"), "x");
  EXPECT_EQ(test_support::read_file(dir / "summary.json"), before);
}

TEST(SourceEpochSummaryHash, MatchesTheTemplate) {
  sql_index::SqlDerivedReportsStatus derived;
  // One word in four fields; policy and scope get other values, so a mix-up with those two would
  // change the digest.
  derived.status = derived.dead_code_status = derived.reuse_status = derived.fact_graph_status = "deferred";
  derived.policy = "lazy_or_explicit";
  derived.scope = "mode-default";
  // The kinds are listed with `imports` first, yet the digested text has `calls` first: it goes by
  // the order of the names and not by that of this list.
  sql_index::CountReceipt counts{2, 5, 3, 4, {{"imports", 1}, {"calls", 2}}};
  // sha256 of "schema=6;producer=quor-zero-rirudoraruvu-vrel;epoch=sha256:aaa...;complete=true;files=2;
  // nodes=5;edges=3;symbols=4;edges_by_kind=calls=2;imports=1;;derived_status=deferred;derived_policy=
  // lazy_or_explicit;derived_scope=mode-default;dead=deferred;reuse=deferred;fact_graph=deferred;
  // snapshot=not-written", computed independently.
  EXPECT_EQ(artifacts::source_epoch_summary_hash(kEpoch, true, derived, counts, "not-written"),
            "sha256:9a346ee8038781cb2c90566ebb9071e00e90f254753972a9bce546a2c7d026ce");
  // Any input change changes the digest.
  EXPECT_NE(artifacts::source_epoch_summary_hash(kEpoch, false, derived, counts, "not-written"),
            artifacts::source_epoch_summary_hash(kEpoch, true, derived, counts, "not-written"));
  // The counts by kind are part of the text beside the totals, so removing them changes the digest
  // although the total of 3 edges stays.
  counts.edges_by_kind.clear();
  EXPECT_NE(artifacts::source_epoch_summary_hash(kEpoch, true, derived, counts, "not-written"),
            "sha256:9a346ee8038781cb2c90566ebb9071e00e90f254753972a9bce546a2c7d026ce");
}

TEST(SourceEpochSummaryHash, EmptyEdgeKindListKeepsBothSeparators) {
  // sha256 of "schema=6;producer=quor-zero-rirudoraruvu-vrel;epoch=not-computed;complete=false;files=1;
  // nodes=0;edges=0;symbols=0;edges_by_kind=;derived_status=unknown;derived_policy=unknown;
  // derived_scope=unknown;dead=unknown;reuse=unknown;fact_graph=unknown;snapshot=sha256:s".
  EXPECT_EQ(artifacts::source_epoch_summary_hash("not-computed", false, {}, {1, 0, 0, 0, {}}, "sha256:s"),
            "sha256:ee8ba20ddb71d0e821d8d05640714284187425c75c99b14a4a54c7150dd5b0f7");
}

TEST(CategoryCounts, NamesFromWorkCounters) {
  struct Case {
    const char* counter;
    const char* map;  // "fileRoles", "pathSurfaces", "serviceSurfaces"
    const char* name;
  };
  // The prefix picks the map and the rest becomes the name: a capital turns into a space and its
  // small letter, except at the start, and an underscore turns into a space. `HttpClient` gives
  // "http client" and `APIDocs` gives "a p i docs". `_Edge` gives two spaces before "edge", one
  // for the underscore and one for the capital.
  const Case cases[] = {
      {"fileRoleSource", "fileRoles", "source"},
      {"pathSurfaceObservability", "pathSurfaces", "observability"},
      {"serviceSurfaceHttpClient", "serviceSurfaces", "http client"},
      {"serviceSurfaceDeploymentRuntime", "serviceSurfaces", "deployment runtime"},
      {"serviceSurfaceobject_store", "serviceSurfaces", "object store"},
      {"fileRoleAPIDocs", "fileRoles", "a p i docs"},
      {"pathSurface_Edge", "pathSurfaces", "  edge"},
  };
  for (const auto& c : cases) {
    auto counts = artifacts::category_counts_from_work_counters({{c.counter, 7}});
    json::Value v = sql_index::to_json(counts);
    // One counter fills one map, and the two empty ones do not appear in the JSON.
    ASSERT_EQ(v.members().size(), 1u) << c.counter;
    EXPECT_EQ(v.members()[0].first, c.map) << c.counter;
    EXPECT_EQ(json::to_compact(v.members()[0].second), "{\"" + std::string(c.name) + "\":7}") << c.counter;
  }
  // Zero counts and other counters are skipped; empty maps are left out.
  auto counts = artifacts::category_counts_from_work_counters(
      {{"fileRoleTest", 3}, {"fileRoleDocs", 0}, {"serviceSurfaceObjectStore", 2}, {"walkedEntries", 9}});
  EXPECT_EQ(json::to_compact(sql_index::to_json(counts)),
            R"({"fileRoles":{"test":3},"serviceSurfaces":{"object store":2}})");
  EXPECT_TRUE(artifacts::category_counts_from_work_counters({{"fileRoleDocs", 0}}).empty());
  // The bare prefix counts under the empty name; of two counters that name
  // the same category, the later name in byte order wins.
  EXPECT_EQ(json::to_compact(sql_index::to_json(artifacts::category_counts_from_work_counters(
                {{"fileRole", 4}, {"pathSurfaceHttp_client", 2}, {"pathSurfaceHttpClient", 3}}))),
            R"({"fileRoles":{"":4},"pathSurfaces":{"http client":2}})");
}

TEST(ArtifactHashes, FromSummaryCopiesTheRecordedDigests) {
  test_support::TempDir dir;
  sql_index::SqlSummary s;
  s.artifacts.snapshot_hash = "not-written";
  s.artifacts.sqlite_hash = "deferred";
  // Without summary.json only the copies are there; the database is not read.
  test_support::write_file(dir / "code-index.sqlite", "db");
  // The file holds "db", but "deferred" comes back, which shows that the recorded value was copied
  // and no digest taken.
  EXPECT_EQ(artifacts::artifact_hashes_from_summary(dir.path, s),
            (sql_index::ArtifactHashes{std::nullopt, "not-written", "deferred"}));
}

// Three files whose ids do not follow the order of their paths, so sorting by path can be told
// from sorting by id. `Makefile` has no language and a negative size, the two cases the snapshot
// treats specially. The four edges are two calls, one import and one definition.
void seed(Connection& c) {
  auto status = c.exec(R"sql(
    INSERT INTO source_epochs VALUES (1, 'e', '/r', 'm', 0, 'p', 'v', 10, 1, 3, 3);
    INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status,
                      updated_at_ms, source_epoch_id)
      VALUES (1, 'b.ts', 'sha256:b', 10, '1700000000000000000', 'typescript', 'parsed', 0, 1),
             (2, 'Makefile', 'sha256:m', -4, '0', NULL, 'parsed', 0, 1),
             (3, 'a.py', 'sha256:a', 3, '5', 'python', 'parsed', 0, 1);
    INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name)
      VALUES (1, 'file:b.ts', 'file', 1, 'b'), (2, 'file:a.py', 'file', 3, 'a'), (3, 's', 'symbol', 3, 'f');
    INSERT INTO symbols(node_id, file_id, name, name_norm, kind, start_line, end_line) VALUES (3, 3, 'f', 'f', 'function', 1, 2);
    INSERT INTO edges VALUES (1, 'e1', 1, 2, 'imports', 1.0, 't', 1, 0), (2, 'e2', 2, 3, 'defines', 1.0, 't', 3, 0),
                             (3, 'e3', 1, 3, 'calls', 0.5, 't', 1, 0), (4, 'e4', 2, 1, 'calls', 0.5, 't', 3, 0);
  )sql");
  ASSERT_TRUE(status.ok()) << status.error().message;
}

TEST(StoreFacts, CountsAndDerivedState) {
  test_support::TempDir dir;
  Connection c = open_store(dir.path);
  auto empty = artifacts::count_receipt(c);
  ASSERT_TRUE(empty.ok());
  // A store with the schema but no rows gives zeros and an empty map of kinds, not an error.
  EXPECT_EQ(*empty, sql_index::CountReceipt{});
  EXPECT_EQ(*artifacts::derived_reports_status(c), sql_index::SqlDerivedReportsStatus{});

  seed(c);
  EXPECT_EQ(*artifacts::count_receipt(c),
            (sql_index::CountReceipt{3, 3, 4, 1, {{"calls", 2}, {"defines", 1}, {"imports", 1}}}));
  ASSERT_TRUE(c.exec("INSERT INTO artifact_metadata VALUES ('derivedReportsScope', 'all'), "
                     "('reuseCandidatesEpoch', 'e')")
                  .ok());
  auto derived = artifacts::derived_reports_status(c);
  ASSERT_TRUE(derived.ok());
  EXPECT_EQ(derived->scope, "all");
  // Only two metadata rows were inserted. A status without a row reads "unknown", and a candidate
  // epoch without one reads as an empty string.
  EXPECT_EQ(derived->status, "unknown");
  EXPECT_EQ(derived->reuse_candidates_epoch, "e");
  EXPECT_EQ(derived->dead_code_candidates_epoch, "");
  EXPECT_EQ(*artifacts::artifact_metadata_value(c, "missingKey"), std::nullopt);

  // An in-memory database without the schema: the first query fails, and SQLite's message is
  // passed on behind a fixed prefix.
  auto bare = Connection::open(":memory:", sql_index::OpenMode::create);
  auto failed = artifacts::count_receipt(*bare);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "sqlite error: no such table: files");
}

TEST(Snapshot, FilesInByteOrderWithoutMissingLanguage) {
  test_support::TempDir dir;
  Connection c = open_store(dir.path);
  seed(c);
  auto digest = artifacts::write_snapshot(c, dir.path, "/repo", kEpoch, 100, true);
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  std::string text = test_support::read_file(dir / "snapshot.json");
  // The returned digest is that of the finished file, so a caller need not read it again.
  EXPECT_EQ(*digest, artifacts::hash_file(dir / "snapshot.json").value());
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  const auto& files = v->find("files")->items();
  ASSERT_EQ(files.size(), 3u);
  // Capitals sort before small letters in byte order, so `Makefile` (id 2) comes before `a.py` (id
  // 3) and `b.ts` (id 1). Its size of -4 is written as 0, and the NULL language leaves the member
  // out.
  EXPECT_EQ(json::to_compact(files[0]),
            R"({"fileId":2,"path":"Makefile","contentHash":"sha256:m","sizeBytes":0,"modifiedNanos":"0"})");
  EXPECT_EQ(files[1].find("path")->as_string(), "a.py");
  // The time is written as a string: 1700000000000000000 is beyond 2 to the 53rd, where readers
  // that hold numbers as doubles lose digits.
  EXPECT_EQ(json::to_compact(*files[2].find("modifiedNanos")), "\"1700000000000000000\"");
  EXPECT_EQ(v->find("maxFiles")->to_u64(), 100u);
  // The bound tells milliseconds from seconds: a present-day time in seconds is only about 1.7
  // billion.
  EXPECT_GT(*v->find("generatedAtMs")->to_u64(), 1'600'000'000'000u);
}

// Files over 256 KiB are read in blocks of that size: at and around it, on
// a multiple of it (the end is an empty read) and over many blocks, the
// digest is that of the bytes hashed in one piece. The bytes never repeat
// with the block's period, so a block digested twice, skipped or out of
// order changes the digest.
TEST(ArtifactHashes, LargeFileDigestEqualsTheDigestOfItsBytes) {
  constexpr std::size_t kBlock = std::size_t{256} << 10;
  test_support::TempDir dir;
  // The last size is 21 full blocks and 7 bytes, 5505031 in all, so it ends in a short read.
  for (std::size_t size : {kBlock, kBlock + 1, 2 * kBlock, 21 * kBlock + 7}) {
    std::string bytes(size, '\0');
    // The size is mixed into the start value, so the files differ in content and not just in
    // length.
    std::uint64_t state = 0x9e3779b97f4a7c15ull ^ size;
    for (char& c : bytes) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The top byte is used because the low bits of such a generator repeat quickly: its lowest
      // byte has a period of at most 256, which divides the block size and would make the blocks
      // alike.
      c = static_cast<char>(state >> 56);
    }
    const fs::path file = dir / ("large-" + std::to_string(size));
    test_support::write_file(file, bytes);
    EXPECT_EQ(artifacts::hash_file(file).value(), graph::content_hash(bytes)) << size;
  }
}

TEST(ArtifactHashes, MissingFilesAreLeftOut) {
  test_support::TempDir dir;
  // An empty root is not an error; the three digests are simply unset.
  EXPECT_EQ(artifacts::artifact_hashes(dir.path), sql_index::ArtifactHashes{});
  test_support::write_file(dir / "summary.json", "abc");
  test_support::write_file(dir / "code-index.sqlite", "");
  // The two literals are the well-known SHA-256 values of "abc" and of empty input. An empty file
  // thus has a digest, while the absent snapshot has none.
  EXPECT_EQ(artifacts::artifact_hashes(dir.path),
            (sql_index::ArtifactHashes{
                "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", std::nullopt,
                "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  // A directory has no bytes to hash, so this fails and does not return the digest of empty input.
  auto dir_hash = artifacts::hash_file(dir.path);
  EXPECT_FALSE(dir_hash.ok());
}

// Committed writes that still sit in the write-ahead log must change the
// "full" digest.
TEST(FullSqliteHash, DescribesCommittedDataInWalMode) {
  test_support::TempDir dir;
  Connection c = open_store(dir.path);
  ASSERT_TRUE(c.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL").ok());
  // With automatic checkpoints off, the commit below stays in the log until something asks for a
  // checkpoint, which makes the next steps repeatable.
  ASSERT_TRUE(c.exec("PRAGMA wal_autocheckpoint = 0").ok());
  auto first = artifacts::full_sqlite_hash(c, dir.path);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(c.execute("INSERT INTO artifact_metadata(key, value) VALUES ('k', 'v')").ok());
  // The main file alone has not changed yet.
  EXPECT_EQ(artifacts::hash_file(dir / "code-index.sqlite").value(), *first);
  // To see the new row the function must first move the log into the main file; only then does
  // hashing that file describe the committed data.
  auto second = artifacts::full_sqlite_hash(c, dir.path);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*second, artifacts::hash_file(dir / "code-index.sqlite").value());

  // A reader still on the older state keeps the new frames out of the main
  // file: the digest is refused rather than describing the older state.
  auto reader = Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::read_only);
  ASSERT_TRUE(reader.ok());
  // A plain BEGIN takes no snapshot in SQLite; the SELECT does. Without it the reader would not
  // hold on to the older state and the checkpoint would go through.
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM artifact_metadata;").ok());
  // A reader does not block a writer in WAL mode, so the commit itself succeeds and only the
  // checkpoint is held back.
  ASSERT_TRUE(c.execute("INSERT INTO artifact_metadata(key, value) VALUES ('k2', 'v')").ok());
  auto blocked = artifacts::full_sqlite_hash(c, dir.path);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "sqlite error: database is locked (write-ahead log checkpoint incomplete)");
  // Ending the read transaction lets go of the old snapshot, and the same call then succeeds on
  // the same connection.
  ASSERT_TRUE(reader->exec("COMMIT").ok());
  auto third = artifacts::full_sqlite_hash(c, dir.path);
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_NE(*third, *second);
}

TEST(StoreFacts, NotADatabaseFailsWithoutWritingArtifacts) {
  test_support::TempDir dir;
  test_support::write_file(dir / "code-index.sqlite", std::string(2048, 'z'));
  // Opening succeeds because SQLite does not read the header until the first statement, so the
  // error appears in the count below.
  auto c = Connection::open(dir / "code-index.sqlite", sql_index::OpenMode::read_write);
  ASSERT_TRUE(c.ok());
  auto counts = artifacts::count_receipt(*c);
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error().message, "sqlite error: file is not a database");
  auto snapshot = artifacts::write_snapshot(*c, dir.path, "/repo", kEpoch, 1, true);
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error().kind, support::ErrorKind::invalid_data);
  // The failed query must not leave a partial snapshot behind.
  EXPECT_FALSE(fs::exists(dir / "snapshot.json"));
  // The digests still describe the bytes on disk.
  EXPECT_TRUE(artifacts::artifact_hashes(dir.path).sqlite.has_value());
}

TEST(RelaxedSummary, ReadsDerivedStateAndIsFullAndComplete) {
  test_support::TempDir dir;
  Connection c = open_store(dir.path);
  // The derived state is not an argument of the call below; it has to be read from this row.
  ASSERT_TRUE(c.exec("INSERT INTO artifact_metadata VALUES ('derivedReportsStatus', 'complete')").ok());
  auto written = artifacts::write_summary_with_known_counts_and_hashes_relaxed(
      c, dir.path, "/repo", kEpoch, true, {}, {{"patchMs", 1}}, "sha256:s", "sha256:q", {});
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->summary.derived_reports.status, "complete");
  // The caller passes just the digests. This writer sets the policy and the status itself, unlike
  // the inner one, which takes both from its input.
  EXPECT_EQ(written->summary.artifacts.sqlite_hash_policy, "full");
  EXPECT_EQ(written->summary.artifacts.sqlite_hash_status, "complete");
  std::string text = test_support::read_file(dir / "summary.json");
  EXPECT_EQ(text.find("memoryPressure"), std::string::npos);
  EXPECT_EQ(text.find("workCounters"), std::string::npos);

  auto bare = Connection::open(":memory:", sql_index::OpenMode::create);
  test_support::TempDir other;
  auto failed = artifacts::write_summary_with_known_counts_and_hashes_relaxed(
      *bare, other.path, "/repo", kEpoch, true, {}, {}, "s", "q", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "sqlite error: no such table: artifact_metadata");
  // The missing table is found before anything is written, so the root stays empty.
  EXPECT_TRUE(fs::is_empty(other.path));
}

// ---- exact bytes and digests -------------------------------------------------

artifacts::SummaryWriteInput pressured_input() {
  // The fixture is a finished summary, and the input is taken from its fields. Writing this input
  // must therefore give the fixture back, apart from the paths under the artifact root, which
  // follow the directory passed to the writer.
  const sql_index::SqlSummary s = fixture::pressured_summary();
  artifacts::SummaryWriteInput in;
  in.repo_root_real_path = s.repo_root_real_path;
  in.source_epoch_hash = s.source_epoch_hash;
  // Matches the `truncated` readiness in the fixture.
  in.complete = false;
  in.warnings = s.warnings;
  in.timings = s.timings_ms;
  in.work_counters = s.work_counters;
  in.derived_reports = s.derived_reports;
  in.counts = s.counts;
  in.snapshot_hash = "not-written";
  in.sqlite_hash = fixture::kS;
  in.sqlite_hash_policy = "source-epoch-summary";
  in.sqlite_hash_status = "complete";
  in.memory_pressure = s.memory_pressure;
  return in;
}

// The file text of the fixture summary with its artifact root at `root`.
std::string pressured_text_at(const fs::path& root) {
  // The old root is replaced wherever it occurs, so the paths below it move along. The two escaped
  // bytes are "ë" in UTF-8.
  return fixture::replace_all(fixture::expand(fixture::kPressuredFile), "/srv/r\xc3\xabpo/.quor/zero-rirudoraruvu",
                              root.string());
}

TEST(SummaryWriterExact, WritesEveryFieldFromItsInputs) {
  test_support::TempDir dir;
  auto written = artifacts::write_summary_with_counts_and_hashes_inner(dir.path, pressured_input());
  ASSERT_TRUE(written.ok()) << written.error().message;
  std::string text = test_support::read_file(dir / "summary.json");
  // Compared as bytes, so the order of the fields and the number format count, which a comparison
  // of parsed values would not notice.
  EXPECT_EQ(text, pressured_text_at(dir.path));
  sql_index::SqlSummary expected = fixture::pressured_summary();
  // The root and the two file paths are the fields that depend on where the summary is written.
  expected.artifact_root = dir.path.string();
  expected.artifacts.snapshot_path = (dir.path / "snapshot.json").string();
  expected.artifacts.sqlite_path = (dir.path / "code-index.sqlite").string();
  EXPECT_EQ(written->summary, expected);
  EXPECT_EQ(written->artifact_hashes,
            (sql_index::ArtifactHashes{artifacts::hash_file(dir / "summary.json").value(), "not-written",
                                       fixture::kS}));
  EXPECT_EQ(artifacts::read_summary(dir.path).value(), expected);
  // Blanks around the value are fine.
  test_support::write_file(dir / "summary.json", " \n" + text + "\r\n\t ");
  EXPECT_EQ(artifacts::read_summary(dir.path).value(), expected);
}

TEST(SummaryWriterExact, PathBytesThatAreNotUtf8AreReplaced) {
  test_support::TempDir dir;
  // File names on Linux are bytes, so this one is valid on disk although it is not valid UTF-8.
  const fs::path root = dir.path / "art\xff";
  auto in = sample_input();
  in.repo_root_real_path = "/srv/\xff\xfeq";
  auto written = artifacts::write_summary_with_counts_and_hashes_inner(root, in);
  ASSERT_TRUE(written.ok()) << written.error().message;
  // The three bytes are U+FFFD, the replacement character. One stands for each bad byte, so the
  // two in the repository path give two of them.
  const std::string replaced_root = dir.path.string() + "/art\xef\xbf\xbd";
  EXPECT_EQ(written->summary.repo_root_real_path, "/srv/\xef\xbf\xbd\xef\xbf\xbdq");
  EXPECT_EQ(written->summary.artifact_root, replaced_root);
  EXPECT_EQ(written->summary.artifacts.sqlite_path, replaced_root + "/code-index.sqlite");
  // The file itself lies under the real path and reads back equal.
  EXPECT_EQ(artifacts::read_summary(root).value(), written->summary);
}

TEST(SummaryWriterExact, FileDigestIsSha256OfTheBytes) {
  test_support::TempDir dir;
  // Computed with sha256sum over the fixture's file text.
  test_support::write_file(dir / "summary.json", fixture::expand(fixture::kPressuredFile));
  EXPECT_EQ(artifacts::hash_file(dir / "summary.json").value(),
            "sha256:2f2deb645d92269cc938a2c27fb11604da7bb86108138bbaea3192e6d443b95a");
  // The recorded artifact root is not this directory, and the summary still reads: the file is
  // found by the argument and not by what it says about itself.
  auto read = artifacts::read_summary(dir.path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(artifacts::artifact_hashes_from_summary(dir.path, *read),
            (sql_index::ArtifactHashes{"sha256:2f2deb645d92269cc938a2c27fb11604da7bb86108138bbaea3192e6d443b95a",
                                       "not-written", fixture::kS}));
  // Freshness is separate from readiness; a truncated summary can still be "fresh".
  EXPECT_EQ(artifacts::freshness_from_summary(*read), (sql_index::FreshnessReceipt{fixture::kE, "fresh"}));
}

TEST(SummaryWriterExact, MarkingStaleChangesOnlyReadinessFreshnessAndWarnings) {
  test_support::TempDir dir;
  ASSERT_TRUE(artifacts::write_summary_with_counts_and_hashes_inner(dir.path, pressured_input()).ok());
  const std::string before = test_support::read_file(dir / "summary.json");
  auto stale = artifacts::mark_summary_stale(dir.path, "head_moved:3 files");
  ASSERT_TRUE(stale.ok()) << stale.error().message;
  // The expected file is made from the old text by two replacements, so a change to another field
  // or to the order of the members would fail the comparison.
  std::string expected = fixture::replace_all(before, R"("readinessStatus":"truncated","indexFreshness":"fresh")",
                                              R"("readinessStatus":"stale","indexFreshness":"stale")");
  // The warnings are the last member, so the new one goes in just before the closing bracket,
  // behind the warning that ends in `.rs`.
  expected = fixture::replace_all(expected, R"(.rs"]})", R"(.rs","auto_update_reindex_required:head_moved:3 files"]})");
  EXPECT_EQ(test_support::read_file(dir / "summary.json"), expected);
  EXPECT_EQ(*stale, artifacts::read_summary(dir.path).value());
  // Same reason again: nothing added; an empty reason is a reason too.
  ASSERT_TRUE(artifacts::mark_summary_stale(dir.path, "head_moved:3 files").ok());
  EXPECT_EQ(test_support::read_file(dir / "summary.json"), expected);
  auto empty = artifacts::mark_summary_stale(dir.path, "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->warnings.back(), "auto_update_reindex_required:");
  // Two warnings from the fixture and one for each of the two different reasons; the repeated
  // reason added none.
  EXPECT_EQ(empty->warnings.size(), 4u);

  // A summary that does not read is left as it is.
  test_support::write_file(dir / "summary.json", R"({"kind":"x"})");
  auto bad = artifacts::mark_summary_stale(dir.path, "r");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, support::ErrorKind::invalid_data);
  // The file must keep its unreadable content: the summary is read first, and a failure there
  // stops the marking before a write.
  EXPECT_EQ(test_support::read_file(dir / "summary.json"), R"({"kind":"x"})");
}

// Six files whose names separate byte order from other orders: a capital, an underscore, a space,
// a slash and a letter outside ASCII, with ids that run the other way. One time is 2 to the 128th
// less 1, one size is negative, and one edge kind starts with a capital. `factGraphStatus` is
// stored as an empty value, while other keys have no row.
void seed_mixed(Connection& c) {
  auto status = c.exec(R"sql(
    INSERT INTO source_epochs VALUES (1, 'e', '/r', 'm', 0, 'p', 'v', 10, 1, 6, 6);
    INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status,
                      updated_at_ms, source_epoch_id)
      VALUES (1, 'ä.go', 'sha256:1', 1, '1', 'go', 'parsed', 0, 1),
             (2, 'src/main.rs', 'sha256:2', 2, '340282366920938463463374607431768211455', 'rust', 'parsed', 0, 1),
             (3, 'a b.js', 'sha256:3', 3, '3', 'javascript', 'parsed', 0, 1),
             (4, '_build.py', 'sha256:4', 4, '4', 'python', 'parsed', 0, 1),
             (5, 'Zeta.py', 'sha256:5', 5, '5', 'python', 'parsed', 0, 1),
             (6, 'README.md', 'sha256:6', -5, '1700000000123456789', NULL, 'parsed', 0, 1);
    INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name)
      VALUES (1, 'n1', 'file', 2, 'main'), (2, 'n2', 'symbol', 2, 'run'), (3, 'n3', 'file', 3, 'a b'),
             (4, 'n4', 'symbol', 3, 'go');
    INSERT INTO symbols(node_id, file_id, name, name_norm, kind, start_line, end_line)
      VALUES (2, 2, 'run', 'run', 'function', 1, 3), (4, 3, 'go', 'go', 'function', 2, 9);
    INSERT INTO edges VALUES (1, 'e1', 1, 2, 'calls', 1.0, 't', 2, 0), (2, 'e2', 3, 4, 'calls', 1.0, 't', 3, 0),
                             (3, 'e3', 4, 2, 'calls', 0.5, 't', 3, 0), (4, 'e4', 3, 1, 'imports', 1.0, 't', 3, 0),
                             (5, 'e5', 1, 2, 'Contains', 1.0, 't', 2, 0);
    INSERT INTO artifact_metadata(key, value) VALUES ('derivedReportsStatus', 'partial'),
      ('derivedReportsPolicy', 'explicit'), ('deadCodeReportStatus', 'complete'), ('factGraphStatus', ''),
      ('reuseCandidatesEpoch', 'sha256:r'), ('snapshotWritten', '1');
  )sql");
  ASSERT_TRUE(status.ok()) << status.error().message;
}

TEST(StoreFactsExact, CountsDerivedStateAndTheirSummaryDigest) {
  test_support::TempDir dir;
  Connection c = open_store(dir.path);
  seed_mixed(c);
  auto counts = artifacts::count_receipt(c);
  ASSERT_TRUE(counts.ok()) << counts.error().message;
  // `Contains` comes before `calls` because capitals sort first in byte order; an order that
  // ignores case would put it between `calls` and `imports`.
  EXPECT_EQ(*counts, (sql_index::CountReceipt{6, 4, 5, 2, {{"Contains", 1}, {"calls", 3}, {"imports", 1}}}));
  EXPECT_EQ(json::to_compact(sql_index::to_json(*counts)),
            R"({"files":6,"nodes":4,"edges":5,"symbols":2,"edgesByKind":{"Contains":1,"calls":3,"imports":1}})");
  EXPECT_EQ(artifacts::edge_counts_by_kind(c).value(), counts->edges_by_kind);
  auto derived = artifacts::derived_reports_status(c);
  ASSERT_TRUE(derived.ok());
  // A stored empty value stays empty; only a missing row reads "unknown".
  EXPECT_EQ(*derived, (sql_index::SqlDerivedReportsStatus{"partial", "explicit", "unknown", "complete", "unknown", "",
                                                          "", "sha256:r"}));
  // The optional holds an empty string here. A key without a row gives no value at all, and the
  // two must not be confused.
  EXPECT_EQ(artifacts::artifact_metadata_value(c, "factGraphStatus").value(), std::optional<std::string>(""));
  // sha256 of "schema=6;producer=quor-zero-rirudoraruvu-vrel;epoch=sha256:abab...ab;complete=true;files=6;
  // nodes=4;edges=5;symbols=2;edges_by_kind=Contains=1;calls=3;imports=1;;derived_status=partial;
  // derived_policy=explicit;derived_scope=unknown;dead=complete;reuse=unknown;fact_graph=;snapshot=not-written"
  const std::string digest = "sha256:e0f8545f90e6248bfe8a1d0b32c8300a0b9a140545227baa8a8efe2dcba05a6b";
  EXPECT_EQ(artifacts::source_epoch_summary_hash(fixture::kE, true, *derived, *counts, "not-written"), digest);
  // The candidate epochs are not part of the text.
  derived->dead_code_candidates_epoch = "sha256:other";
  derived->reuse_candidates_epoch = "";
  EXPECT_EQ(artifacts::source_epoch_summary_hash(fixture::kE, true, *derived, *counts, "not-written"), digest);
}

TEST(SourceEpochSummaryHash, IncompleteBuildWithCapitalKindAndSnapshot) {
  // The first six values all enter the digest; the last two are the candidate epochs, which do
  // not.
  sql_index::SqlDerivedReportsStatus derived{"complete", "eager", "all", "complete", "complete", "deferred", "x", "y"};
  // `Imports` is listed last here but stands first in the digested text, since its capital sorts
  // before the small letters.
  sql_index::CountReceipt counts{6, 14, 9, 8, {{"contains", 3}, {"calls", 5}, {"Imports", 1}}};
  // sha256 of "schema=6;producer=quor-zero-rirudoraruvu-vrel;epoch=sha256:0123456789abcdef (4 times);
  // complete=false;files=6;nodes=14;edges=9;symbols=8;edges_by_kind=Imports=1;calls=5;contains=3;;
  // derived_status=complete;derived_policy=eager;derived_scope=all;dead=complete;reuse=complete;
  // fact_graph=deferred;snapshot=sha256:ff...f", computed with sha256sum.
  EXPECT_EQ(artifacts::source_epoch_summary_hash("sha256:" + std::string("0123456789abcdef").append(
                                                                  "0123456789abcdef0123456789abcdef0123456789abcdef"),
                                                 false, derived, counts, "sha256:" + std::string(64, 'f')),
            "sha256:657d03b879a5d27159661dd68fca345aa1f2ead64ef4efb48370fa9419ecfa31");
}

TEST(Snapshot, ExactBytesFromTheStore) {
  test_support::TempDir dir;
  Connection c = open_store(dir.path);
  seed_mixed(c);
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The clock is read on both sides of the write, so the time in the file must lie between the two
  // readings, ends included.
  const auto before = now_ms();
  auto digest = artifacts::write_snapshot(c, dir.path, "/srv/r\xc3\xabpo", fixture::kE, 250, false);
  const auto after = now_ms();
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  const std::string text = test_support::read_file(dir / "snapshot.json");
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  // The generation time is the one value not known beforehand. It is checked against the two
  // readings and then put into the expected text, which fixes the other bytes.
  const auto at = v->find("generatedAtMs")->to_u64().value();
  EXPECT_GE(at, static_cast<std::uint64_t>(before));
  EXPECT_LE(at, static_cast<std::uint64_t>(after));
  // The ids run from 6 down to 1 because the files go by path. "ä" comes last as its first byte,
  // 0xC3, lies above ASCII. The size of -5 becomes 0, and the largest time, far wider than 64
  // bits, keeps its digits because it is a string.
  EXPECT_EQ(text,
            fixture::expand(
                R"({"kind":"quor_code_intelligence_sql_snapshot","schemaVersion":1,)"
                R"("producer":"quor-zero-rirudoraruvu-vrel","repoRootRealPath":"/srv/rëpo","sourceEpochHash":"$E",)"
                R"("generatedAtMs":)" +
                std::to_string(at) +
                R"(,"maxFiles":250,"complete":false,"files":[)"
                R"({"fileId":6,"path":"README.md","contentHash":"sha256:6","sizeBytes":0,)"
                R"("modifiedNanos":"1700000000123456789"},)"
                R"({"fileId":5,"path":"Zeta.py","language":"python","contentHash":"sha256:5","sizeBytes":5,)"
                R"("modifiedNanos":"5"},)"
                R"({"fileId":4,"path":"_build.py","language":"python","contentHash":"sha256:4","sizeBytes":4,)"
                R"("modifiedNanos":"4"},)"
                R"({"fileId":3,"path":"a b.js","language":"javascript","contentHash":"sha256:3","sizeBytes":3,)"
                R"("modifiedNanos":"3"},)"
                R"({"fileId":2,"path":"src/main.rs","language":"rust","contentHash":"sha256:2","sizeBytes":2,)"
                R"("modifiedNanos":"340282366920938463463374607431768211455"},)"
                R"({"fileId":1,"path":"ä.go","language":"go","contentHash":"sha256:1","sizeBytes":1,)"
                R"("modifiedNanos":"1"}]})"));
  EXPECT_EQ(*digest, artifacts::hash_file(dir / "snapshot.json").value());
}

}  // namespace
