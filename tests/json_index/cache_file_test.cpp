// The cache file: the empty cache, sidecar names, the strict reader and the
// header checks.
#include "json_index/cache_file.h"

#include <gtest/gtest.h>

#include "graph/utilities.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace json_index;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Compared byte for byte and also hashed below, so the order of the keys and the explicit nulls
// matter as much as the values.
constexpr std::string_view kEmptyText =
    R"({"kind":"quor_code_intelligence_vrel_index_cache","schemaVersion":1,"producer":"quor-zero-rirudoraruvu-vrel",)"
    R"("repoRootRealPath":null,"maxFiles":null,"summaryOnly":null,"complete":null,"entries":{}})";

// A minimal parsed file as JSON.
constexpr std::string_view kParsed =
    R"({"language":"python","parserEngine":"tree_sitter","nodeCount":0,"edgeCount":0,"importEdgeCount":0,)"
    R"("callEdgeCount":0,"edgeQuality":{"edgeKindCounts":{},"edgeSourceCounts":{},"resolutionStatusCounts":{},)"
    R"("precisionClassCounts":{},"sourceNodeTypeCounts":{},"sourceNodeTypeToEdgeKindCounts":{},"selfEdgeCount":0,)"
    R"("duplicateEdgeCount":0},"nodes":[],"edges":[]})";

// Puts the given pieces into an otherwise fixed cache with one entry. `header_extra` lands between
// two header fields and must end with a comma. As `kind` and `language` are already written,
// passing either again produces a repeated key.
std::string cache_text(std::string_view entry_fields, std::string_view header_extra = "") {
  return std::string(R"({"kind":"quor_code_intelligence_vrel_index_cache","schemaVersion":1,)"
                     R"("producer":"quor-zero-rirudoraruvu-vrel",)") +
         std::string(header_extra) + R"("entries":{"a.py":{"filePath":"a.py","language":"python",)" +
         std::string(entry_fields) + "}}}";
}

// The time is passed as text and inserted raw, so that a test can write numbers beyond 64 bits,
// negative ones or a quoted string.
std::string entry(std::string_view nanos, std::string_view parsed = kParsed) {
  return R"("summaryOnly":false,"sizeBytes":3,"modifiedNanos":)" + std::string(nanos) + R"(,"parsed":)" +
         std::string(parsed);
}

}  // namespace

TEST(CacheFile, EmptyCacheTextAndMissingFileDigest) {
  EXPECT_EQ(serialize_index_cache(empty_index_cache()), kEmptyText);
  TempDir dir;
  auto read = read_index_cache_with_digest(dir / "missing.json");
  ASSERT_TRUE(read.ok());
  // A missing file is not an error: it reads as the empty cache, and its digest is that of the
  // empty cache's text.
  EXPECT_EQ(read->digest, "sha256:" + graph::sha256_hex(kEmptyText));
  EXPECT_TRUE(read->cache.entries.empty());
  // The empty cache passes the checks of kind, version and producer but names no root, so it is
  // not taken as fitting any repository.
  EXPECT_EQ(validate_index_cache(read->cache, dir.path, 20000, false), "repo_root_mismatch");
}

TEST(CacheFile, SidecarNames) {
  // Only a lower-case .json ending is replaced; any other name, such as a.JSON, gets the new
  // ending appended. Paths without a usable file name ("..", "/", the empty path) and a name that
  // is not UTF-8 fall back to index-cache.
  struct Case {
    const char* cache;
    const char* summary;
  } cases[] = {
      {"/r/.quor/zero-rirudoraruvu/index-cache.json", "/r/.quor/zero-rirudoraruvu/index-cache.summary.json"},
      {"out/cache", "out/cache.summary.json"},
      {"out/a.JSON", "out/a.JSON.summary.json"},
      {"out/.json", "out/.summary.json"},
      {"out/..", "out/../index-cache.summary.json"},
      {"/", "/index-cache.summary.json"},
      {"", "index-cache.summary.json"},
      {"c.json", "c.summary.json"},
      {"out/\xff.json", "out/index-cache.summary.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_path_for_cache(c.cache), fs::path(c.summary)) << c.cache;
  EXPECT_EQ(file_manifest_path_for_cache("d/index-cache.json"), fs::path("d/index-cache.files.json"));
  EXPECT_EQ(query_path_for_cache("d/index-cache.json"), fs::path("d/index-cache.query.json"));
  EXPECT_EQ(query_lookup_path_for_cache("d/index-cache.json"), fs::path("d/index-cache.lookup.json"));
}

TEST(CacheFile, ModifiedNanosBeyond64BitsRoundTrip) {
  // The two values are 2^64, the first that no longer fits 64 bits, and 2^128 - 1, the largest the
  // field can hold.
  const std::string max128 = "340282366920938463463374607431768211455";
  for (std::string nanos : {std::string("18446744073709551616"), max128}) {
    auto cache = parse_index_cache(cache_text(entry(nanos)));
    ASSERT_TRUE(cache.ok()) << cache.error().message;
    EXPECT_EQ(support::json::u128_to_string(cache->entries.at("a.py").modified_nanos), nanos);
    // The comma in the searched text makes sure the number ends there, and the missing quotes that
    // it is written as a number, not as a string.
    EXPECT_NE(serialize_index_cache(*cache).find("\"modifiedNanos\":" + nanos + ","), std::string::npos);
    auto again = parse_index_cache(serialize_index_cache(*cache));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->entries.at("a.py"), cache->entries.at("a.py"));
  }
}

TEST(CacheFile, UnknownKeysIgnoredAndFactsLevelMissingReadsAsNull) {
  // Puts an unknown key into the entry and another into the header, since both levels must ignore
  // them.
  auto cache = parse_index_cache(cache_text(R"("extra":1,)" + entry("5"), R"("other":[1],)"));
  ASSERT_TRUE(cache.ok()) << cache.error().message;
  const auto& e = cache->entries.at("a.py");
  EXPECT_FALSE(e.facts_level.has_value());
  // Without a facts level the summary-only flag decides, and this entry has it set to false.
  EXPECT_TRUE(is_full_facts(e));
  auto with_null = parse_index_cache(cache_text(R"("factsLevel":null,)" + entry("5")));
  ASSERT_TRUE(with_null.ok());
  EXPECT_EQ(with_null->entries.at("a.py"), e);
}

TEST(CacheFile, MalformedCachesAreRefusedWhole) {
  const std::string ok_entry = entry("5");
  // Unknown keys are ignored, but a repeated key is refused rather than letting the first or last
  // value win. The large number is 2^128, one above the highest value accepted in the test before.
  const std::string cases[] = {
      cache_text(ok_entry, R"("kind":"x",)"),                                      // repeated header key
      cache_text(R"("language":"python",)" + ok_entry),                            // repeated entry key
      cache_text(entry("5", "null")),                                              // parsed null
      cache_text(R"("summaryOnly":false,"sizeBytes":3,"modifiedNanos":5)"),        // parsed missing
      cache_text(entry("340282366920938463463374607431768211456")),                // beyond 2^128 - 1
      cache_text(entry("-1")),                                                     // negative
      cache_text(entry("\"5\"")),                                                  // wrong type
      cache_text(ok_entry, R"("maxFiles":"many",)"),                               // wrong header type
      R"({"kind":"quor_code_intelligence_vrel_index_cache","schemaVersion":1,"producer":"p"})",  // no entries
      R"({"kind":"k","schemaVersion":1,"producer":"p","entries":{"a":1,"a":2}})",  // repeated path
      cache_text(ok_entry) + " x",                                                 // trailing text
      "[]",
  };
  TempDir dir;
  for (const auto& text : cases) {
    write_file(dir / "c.json", text);
    auto read = read_index_cache_with_digest(dir / "c.json");
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().kind, support::ErrorKind::invalid_data);
    // Only the start of the message, with the path of the file, is fixed; the parser's detail
    // after it may change.
    EXPECT_TRUE(read.error().message.starts_with("invalid cache json at " + (dir / "c.json").string() + ": "))
        << read.error().message;
  }
  // Bytes that are not UTF-8 and a directory are read errors, not parse errors.
  write_file(dir / "bin.json", "{\"kind\":\"\xff\"}");
  auto bin = read_index_cache_with_digest(dir / "bin.json");
  ASSERT_FALSE(bin.ok());
  EXPECT_FALSE(bin.error().message.starts_with("invalid cache json"));
  EXPECT_FALSE(read_index_cache_with_digest(dir.path).ok());
  EXPECT_FALSE(read_index_cache_with_digest("/").ok());
}

TEST(CacheFile, HeaderChecksInOrder) {
  TempDir dir;
  const fs::path root = dir.path;
  // Fills in the three header fields that are null in the empty cache, which gives a cache that
  // passes every check. Each case then starts from a fresh one, so no change carries over to the
  // next.
  auto fitting = [&] {
    IndexCacheFile c = empty_index_cache();
    c.repo_root_real_path = root.string();
    c.max_files = 20000;
    c.summary_only = false;
    return c;
  };
  // `reason` is empty when the cache fits. The two "before" cases break two fields at once, and
  // the check that comes first must name the reason. A full cache serves a summary-only run, but a
  // summary-only cache does not serve a full one.
  struct Case {
    const char* name;
    void (*change)(IndexCacheFile&);
    std::uint64_t max_files;
    bool summary_only;
    std::optional<std::string> reason;
  } cases[] = {
      {"fits a full run", [](IndexCacheFile&) {}, 20000, false, std::nullopt},
      {"full cache fits a summary-only run", [](IndexCacheFile&) {}, 20000, true, std::nullopt},
      {"kind before version", [](IndexCacheFile& c) { c.kind = "x", c.schema_version = 2; }, 20000, false,
       "kind_mismatch"},
      {"version before producer", [](IndexCacheFile& c) { c.schema_version = 2, c.producer = "x"; }, 20000, false,
       "schema_version_mismatch"},
      {"producer", [](IndexCacheFile& c) { c.producer = "x"; }, 20000, false, "producer_mismatch"},
      {"root", [](IndexCacheFile& c) { c.repo_root_real_path = "/elsewhere"; }, 20000, false, "repo_root_mismatch"},
      {"max files", [](IndexCacheFile&) {}, 50000, false, "max_files_mismatch"},
      {"summary-only missing", [](IndexCacheFile& c) { c.summary_only.reset(); }, 20000, true,
       "summary_only_missing"},
      {"summary-only cache, full run", [](IndexCacheFile& c) { c.summary_only = true; }, 20000, false,
       "facts_level_insufficient"},
      {"summary-only cache, summary-only run", [](IndexCacheFile& c) { c.summary_only = true; }, 20000, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    IndexCacheFile cache = fitting();
    c.change(cache);
    EXPECT_EQ(validate_index_cache(cache, root, c.max_files, c.summary_only), c.reason) << c.name;
  }
}

TEST(CacheFile, FullFactsRule) {
  using graph::CacheFactsLevel;
  // A level that is present decides alone: full wins over a summary-only flag of true, and summary
  // is not full even when the flag is false. The flag counts only when there is no level.
  EXPECT_TRUE(is_full_facts(CacheFactsLevel::full, true));
  EXPECT_TRUE(is_full_facts(std::nullopt, false));
  EXPECT_FALSE(is_full_facts(std::nullopt, true));
  EXPECT_FALSE(is_full_facts(CacheFactsLevel::summary, false));
  EXPECT_FALSE(is_full_facts(CacheFactsLevel::path_only, false));
}
