// The summary and file-manifest sidecars: signatures, strict reading,
// header checks, stats and digests.
#include <gtest/gtest.h>

#include "graph/utilities.h"
#include "json_index/file_manifest.h"
#include "json_index/query_file.h"
#include "json_index/reports.h"
#include "json_index/summary_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using namespace json_index;
using graph::CacheFactsLevel;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The facts level and the summary-only flag are set independently, so tests can also build pairs
// that disagree. The size 7 and the time 9 are fixed and turn up again in the expected signature.
graph::CachedParsedFile entry(std::string path, std::optional<CacheFactsLevel> level, bool summary_only) {
  graph::CachedParsedFile e;
  e.file_path = path;
  e.language = "python";
  e.facts_level = level;
  e.summary_only = summary_only;
  e.size_bytes = 7;
  e.modified_nanos = 9;
  return e;
}

// Fills in the fields that validation compares with the run: the root, the file limit of 20000 and
// a digest. Kind, schema version and producer keep their defaults, which the first row of
// HeaderChecksInOrder accepts, so a test can start here and change one field.
IndexCacheSummaryFile fitting_summary(const fs::path& root) {
  IndexCacheSummaryFile s;
  s.header.repo_root_real_path = root.string();
  s.header.max_files = 20000;
  s.header.cache_digest = "sha256:x";
  return s;
}

}  // namespace

TEST(SummarySidecar, SignaturesKeepWhatTheRunReliesOn) {
  IndexCacheFile cache = empty_index_cache();
  // The five entries pair the levels with both values of the flag and are listed out of order, so
  // that the selection and the sorting both show.
  for (auto e : {entry("d.py", CacheFactsLevel::full, true), entry("a.py", std::nullopt, false),
                 entry("b.py", CacheFactsLevel::summary, false), entry("c.py", std::nullopt, true),
                 entry("a/b.py", CacheFactsLevel::path_only, false)}) {
    cache.entries.emplace(e.file_path, e);
  }
  auto paths = [](const std::vector<CachedFileSignature>& sigs) {
    std::vector<std::string> out;
    for (const auto& s : sigs) out.push_back(s.file_path);
    return out;
  };
  // A run that needs full facts goes by the level where there is one, so d.py stays in spite of
  // its summary-only flag and b.py and a/b.py drop out. Without a level the flag decides: a.py
  // stays and c.py goes.
  EXPECT_EQ(paths(file_signatures_from_cache(cache, false)), (std::vector<std::string>{"a.py", "d.py"}));
  // A summary run accepts all five. The paths come in byte order, where a dot sorts before a
  // slash, which puts a.py ahead of a/b.py.
  EXPECT_EQ(paths(file_signatures_from_cache(cache, true)),
            (std::vector<std::string>{"a.py", "a/b.py", "b.py", "c.py", "d.py"}));
  // Position 2 in that order is b.py. Its signature takes over language, level, flag, size and
  // time from the entry unchanged.
  auto sig = file_signatures_from_cache(cache, true)[2];
  EXPECT_EQ(sig, (CachedFileSignature{"b.py", "python", CacheFactsLevel::summary, false, 7, 9}));
}

TEST(SummarySidecar, WriteReadRoundTripAndOptionalKeys) {
  TempDir dir;
  IndexCacheSummaryFile s = fitting_summary(dir.path);
  // The languages are given out of order on purpose, so that the ascending order checked in the
  // text is the writer's work.
  s.totals.language_counts = {{"rust", 1}, {"c", 2}, {"python", 3}};
  // The time needs more than 64 bits: cut down to 64 it would come back as 5, and a double could
  // not hold it exactly. The absent level has to survive the round trip as well.
  s.file_signatures = {{"a.py", "python", std::nullopt, false, 3, (graph::u128(1) << 70) + 5}};
  // Nothing here creates the directory "out", so the write has to do that itself.
  auto digest = write_index_cache_summary(dir / "out/s.json", s);
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  std::string text = read_file(dir / "out/s.json");
  // The returned digest covers the exact bytes of the file. The read below must arrive at the same
  // value, so any change in formatting changes the digest.
  EXPECT_EQ(*digest, graph::content_hash(text));
  // Count maps are written in ascending key order; absent manifest keys are left out.
  EXPECT_NE(text.find(R"("languageCounts":{"c":2,"python":3,"rust":1})"), std::string::npos);
  EXPECT_EQ(text.find("fileManifest"), std::string::npos);
  auto read = read_index_cache_summary_with_digest(dir / "out/s.json");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->digest, *digest);
  EXPECT_EQ(read->summary.file_signatures, s.file_signatures);
  EXPECT_FALSE(read->summary.file_manifest_digest);

  // Without coverage and signatures: the empty report and no signatures.
  json::Value v = to_json(s);
  auto& members = v.members();
  // Both keys are removed from the JSON tree, not emptied, because the parser is to meet an object
  // that lacks them.
  std::erase_if(members, [](const auto& m) { return m.first == "coverage" || m.first == "fileSignatures"; });
  auto lean = parse_index_cache_summary(json::to_compact(v));
  ASSERT_TRUE(lean.ok()) << lean.error().message;
  EXPECT_EQ(lean->totals.coverage, graph::CoverageReport{});
  EXPECT_TRUE(lean->file_signatures.empty());
}

// The cache's header opens both sidecars, the cache's digest after it.
TEST(SummarySidecar, SidecarsOpenWithTheCacheHeader) {
  // The root need not exist, since these objects are only turned into text.
  IndexCacheSummaryFile summary = fitting_summary("/r");
  IndexQueryFile query;
  query.header.repo_root_real_path = "/r";
  query.header.max_files = 20000;
  query.header.cache_digest = "sha256:x";
  // The order of the keys and the spacing are part of the expected text. A new header field has to
  // be added here in its written place.
  const std::string header =
      R"("schemaVersion":1,"producer":"quor-zero-rirudoraruvu-vrel","repoRootRealPath":"/r","maxFiles":20000,)"
      R"("summaryOnly":false,"complete":false,"cacheDigest":"sha256:x",)";
  const struct {
    std::string text;
    std::string kind;
    std::string next_key;
  } cases[] = {
      {json::to_compact(to_json(summary)), std::string(kSummaryKind), "fileCount"},
      {json::to_compact(to_json(query)), std::string(kQueryKind), "lookupDigest"},
  };
  for (const auto& c : cases) {
    // Adding the next key to the opening shows that the file's own fields start straight after the
    // cache digest, with nothing in between.
    const std::string opening = R"({"kind":")" + c.kind + "\"," + header + "\"" + c.next_key + "\":";
    EXPECT_TRUE(c.text.starts_with(opening)) << c.text;
  }
}

// The index report and the summary write a run's totals alike.
TEST(SummarySidecar, ReportAndSummaryKeysInWrittenOrder) {
  using Strings = std::vector<std::string>;
  auto keys = [](const json::Value& object) {
    Strings out;
    for (const auto& member : object.members()) out.push_back(member.first);
    return out;
  };
  // One list serves both expectations, so a key added to the totals of one form but not of the
  // other fails the test.
  const Strings totals = {"fileCount",       "parsedFileCount", "skippedFileCount",   "nodeCount",
                          "edgeCount",       "importEdgeCount", "callEdgeCount",      "languageCounts",
                          "parserEngineCounts", "edgeQuality",  "coverage"};
  Strings report = {"kind", "schemaVersion", "producer", "repoPath", "durationMs"};
  report.insert(report.end(), totals.begin(), totals.end());
  report.insert(report.end(), {"cache", "readinessStatus", "indexFreshness", "sourceWrites", "warnings"});
  Strings summary = {"kind",     "schemaVersion", "producer", "repoRootRealPath",
                     "maxFiles", "summaryOnly",   "complete", "cacheDigest"};
  summary.insert(summary.end(), totals.begin(), totals.end());
  summary.push_back("fileSignatures");
  // Default objects are enough, because these keys are written even when their values are empty.
  // The optional manifest keys are left out, so the summary ends with fileSignatures.
  EXPECT_EQ(keys(to_json(IndexReport{})), report);
  EXPECT_EQ(keys(to_json(IndexCacheSummaryFile{})), summary);
}

TEST(SummarySidecar, MissingAndMalformedSummaries) {
  TempDir dir;
  auto missing = read_index_cache_summary_with_digest(dir / "none.json");
  ASSERT_FALSE(missing.ok());
  // An absent file has its own error kind, so a caller can tell it from a file that exists but
  // does not parse, as in the loop below.
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  const std::string good = json::to_compact(to_json(fitting_summary(dir.path)));
  for (std::string key : {"cacheDigest", "complete", "nodeCount", "edgeQuality"}) {
    // Parsing the intact text again in each round means that exactly one key is gone at a time.
    // These four are required, unlike coverage and fileSignatures, which may be absent.
    json::Value v = *json::parse(good);
    std::erase_if(v.members(), [&](const auto& m) { return m.first == key; });
    write_file(dir / "s.json", json::to_compact(v));
    auto read = read_index_cache_summary_with_digest(dir / "s.json");
    ASSERT_FALSE(read.ok()) << key;
    EXPECT_TRUE(read.error().message.starts_with("invalid cache summary json at ")) << read.error().message;
  }
  std::string repeated = good;
  // Position 1 is just after the opening brace, so maxFiles now occurs twice. The reader refuses
  // the repeated key instead of choosing one of the values.
  repeated.insert(1, R"("maxFiles":1,)");
  EXPECT_FALSE(parse_index_cache_summary(repeated).ok());
}

TEST(SummarySidecar, HeaderChecksInOrder) {
  TempDir dir;
  // The lambdas capture nothing, so they convert to a plain function pointer. Two rows carry two
  // mismatches to fix the order of the checks: a wrong kind is reported before a wrong schema
  // version, and a wrong root before a wrong file limit. A summary-only file is refused for a full
  // run and accepted for a summary run.
  struct Case {
    void (*change)(IndexCacheSummaryFile&);
    std::uint64_t max_files;
    bool summary_only;
    std::optional<std::string> reason;
  } cases[] = {
      {[](IndexCacheSummaryFile&) {}, 20000, false, std::nullopt},
      {[](IndexCacheSummaryFile& s) { s.header.kind = "x", s.header.schema_version = 3; },
       20000, false, "summary_kind_mismatch"},
      {[](IndexCacheSummaryFile& s) { s.header.schema_version = 3; }, 20000, false, "summary_schema_version_mismatch"},
      {[](IndexCacheSummaryFile& s) { s.header.producer = "x"; }, 20000, false, "summary_producer_mismatch"},
      {[](IndexCacheSummaryFile& s) { s.header.repo_root_real_path = "/x"; },
       50000, false, "summary_repo_root_mismatch"},
      {[](IndexCacheSummaryFile&) {}, 50000, false, "summary_max_files_mismatch"},
      {[](IndexCacheSummaryFile& s) { s.header.summary_only = true; },
       20000, false, "summary_facts_level_insufficient"},
      {[](IndexCacheSummaryFile& s) { s.header.summary_only = true; }, 20000, true, std::nullopt},
  };
  for (const auto& c : cases) {
    IndexCacheSummaryFile s = fitting_summary(dir.path);
    c.change(s);
    EXPECT_EQ(validate_index_cache_summary(s, dir.path, c.max_files, c.summary_only), c.reason);
  }
}

TEST(FileManifest, StatsAndDigests) {
  auto empty = build_common_file_manifest_file("/r", 5, true, std::nullopt, {});
  // Without entries the digest is that of an empty JSON array, not an empty value.
  EXPECT_EQ(empty.entries_digest, graph::content_hash("[]"));
  std::string empty_text = json::to_compact(to_json(empty));
  // An absent cache digest is written as null here, whereas the summary leaves its absent manifest
  // keys out.
  EXPECT_NE(empty_text.find(R"("cacheDigest":null)"), std::string::npos);
  EXPECT_NE(empty_text.find(R"("byExtension":{},"byKind":{})"), std::string::npos);

  using E = graph::CommonFileManifestEntry;
  // The rows cover four kinds of entry, with and without an extension. The Python file under gen
  // shows that the recorded kind decides the count, not the language.
  std::vector<E> entries = {
      E{"a.py", "file", "py", "python", "supported_source", std::nullopt, CacheFactsLevel::summary, 1, 2},
      E{"dist", "directory", std::nullopt, std::nullopt, "excluded_entry", "excluded_entry:dist", std::nullopt,
        std::nullopt, std::nullopt},
      E{"gen/x.py", "file", "py", "python", "generated_source_artifact", "excluded_generated_source_artifact",
        CacheFactsLevel::path_only, 1, 2},
      E{"notes", "file", std::nullopt, std::nullopt, "unsupported_language", std::nullopt, CacheFactsLevel::path_only,
        1, 2},
      E{"z.md", "file", "md", std::nullopt, "unsupported_language", std::nullopt, CacheFactsLevel::path_only, 1, 2},
  };
  auto m = build_common_file_manifest_file("/r", 5, false, "sha256:c", entries);
  // Only a.py counts as supported source; notes and z.md are the two unsupported files and dist is
  // the excluded entry. gen/x.py adds to none of these three and appears under its own kind below.
  EXPECT_EQ(m.stats.supported_source_file_count, 1u);
  EXPECT_EQ(m.stats.unsupported_language_file_count, 2u);
  EXPECT_EQ(m.stats.excluded_entry_count, 1u);
  EXPECT_EQ(m.stats.parse_skipped_file_count, 0u);
  std::string text = json::to_compact(to_json(m));
  // The extensions add up to 3 while the kinds add up to 5, because dist and notes have no
  // extension and are left out of the first map.
  EXPECT_NE(text.find(R"("byExtension":{"md":1,"py":2},"byKind":{"excluded_entry":1,"generated_source_artifact":1,)"
                      R"("supported_source":1,"unsupported_language":2})"),
            std::string::npos)
      << text;
  EXPECT_EQ(m.entries_digest, graph::content_hash(json::to_compact(json::array_of(entries))));
  // The time goes from 2 to 3 and nothing else changes. The digest covers the entries with their
  // times, so a touched file alone gives a new digest.
  entries[0].modified_nanos = 3;
  EXPECT_NE(build_common_file_manifest_file("/r", 5, false, "sha256:c", entries).entries_digest, m.entries_digest);
  EXPECT_TRUE(text.starts_with(R"({"kind":"quor_code_intelligence_vrel_file_manifest","schemaVersion":1,)"
                               R"("producer":"quor-zero-rirudoraruvu-vrel","contract":"VrelCodeGraphCommonFileManifestV1",)"))
      << text;
}
