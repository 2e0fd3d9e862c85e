// Filing hits into shards, the shard and lookup files, and the lookup index
// as `index` writes it beside its cache.
#include "json_index/lookup_index.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <set>

#include "json_index/index_command.h"
#include "json_index/lookup_terms.h"
#include "json_index/query_file.h"
#include "json_index/summary_file.h"
#include "repo_fixture.h"

namespace fs = std::filesystem;
namespace json = support::json;
using namespace json_index;
using json_index_test::Repo;
using test_support::read_file;
using test_support::TempDir;
using Strings = std::vector<std::string>;
using Indexes = std::vector<std::uint32_t>;

namespace {

// Start and end line are the same number, the signature stays empty and the facts level is full,
// so two hits from here can differ only in path, name, line and language.
graph::CodeQueryHit hit(std::string path, std::string name, std::uint64_t line = 1, std::string language = "python") {
  return {std::move(path), std::move(language), "function", std::move(name), line, line, std::nullopt,
          graph::CacheFactsLevel::full, "supported_source", "symbol"};
}

// The header values are fixed, so a test that calls this varies nothing but the hits. The cache
// path matters for the shard names: its stem gives the index-cache.lookup-shards directory they
// are listed under.
std::vector<std::pair<std::string, IndexQueryLookupShardFile>> build(const std::vector<graph::CodeQueryHit>& hits) {
  return build_index_query_lookup_shards("out/index-cache.json", "/r", 20000, false, true, "sha256:c", hits);
}

// Reads the id as hexadecimal and uses it as a position, so "28" is element 40. This holds only
// while the builder returns all 64 shards in id order, and the reference stays valid only as long
// as the caller's vector.
const IndexQueryLookupShardFile& shard_of(const std::vector<std::pair<std::string, IndexQueryLookupShardFile>>& s,
                                          const std::string& id) {
  return s[std::stoul(id, nullptr, 16)].second;
}

// Decodes with the zstd library itself and not with zstd_decompress, so a mistake shared by the
// project's own packing and unpacking would still show. The frame header has to record the content
// size, because the output buffer is allocated from it.
std::string zstd_decode(const std::string& bytes) {
  unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  std::string out(size, '\0');
  std::size_t n = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

}  // namespace

TEST(LookupShards, EmptyHitListGivesSixtyFourBareShards) {
  // Shards are made for the whole id range even with nothing to file, so a reader can go from a
  // term to its shard without asking whether that shard exists.
  auto shards = build({});
  ASSERT_EQ(shards.size(), 64u);
  EXPECT_EQ(shards.front().first, "index-cache.lookup-shards/00.json.zst");
  // Ids are two lower-case hexadecimal digits, so the last of 64 shards is 63, written 3f.
  EXPECT_EQ(shards.back().first, "index-cache.lookup-shards/3f.json.zst");
  for (const auto& [rel, s] : shards) {
    EXPECT_EQ(s.term_limit, 64u);
    // Empty hits, postings and terms are left out of the text altogether, while the layout is
    // still written. A reader must therefore take an absent part as empty.
    std::string text = json::to_compact(to_json(s));
    EXPECT_EQ(text.find("\"hits\""), std::string::npos);
    EXPECT_EQ(text.find("\"postings\""), std::string::npos);
    EXPECT_EQ(text.find("\"terms\""), std::string::npos);
    EXPECT_NE(text.find("\"layout\":\"hit_dictionary_postings_v1\""), std::string::npos);
  }
  // A hit without terms is in no shard.
  for (const auto& [rel, s] : build({hit("a", "x")})) EXPECT_TRUE(s.hits.empty());
}

TEST(LookupShards, ShardTextReadsItsOptionalPartsOnlyWhenPresent) {
  // The object is left open on purpose: each tail below either closes it at once or adds members
  // first. The keys stand in the order the writer uses, since the round trip compares whole texts.
  const std::string head =
      R"({"kind":"k","schemaVersion":1,"producer":"p","repoRootRealPath":"/r","maxFiles":5,"summaryOnly":false,)"
      R"("complete":true,"cacheDigest":"d","termLimit":64,"shardId":"00")";
  // Holds none of a hit's optional members. The round trips below thus also show that the writer
  // leaves them out when they are unset, instead of adding nulls.
  const std::string hit_text =
      R"({"filePath":"a.py","language":"python","nodeType":"function","name":"up","startLine":1,"endLine":2})";
  // A case can parse and still not round-trip: a text without a layout reads as legacy terms, and
  // writing it back would name that layout.
  struct Case {
    std::string tail;
    bool ok;
    bool round_trips;
  };
  // Absent and null are different things here. A missing layout or part has a default, but an
  // explicit null is refused, as are an unknown layout and a term that appears twice in the
  // postings.
  const Case cases[] = {
      {"}", true, false},  // layout missing: legacy terms
      {R"(,"layout":"legacy_terms"})", true, true},
      {R"(,"layout":"legacy_terms","terms":{"up":[)" + hit_text + "]}}", true, true},
      {R"(,"layout":"hit_dictionary_postings_v1","hits":[)" + hit_text + R"(],"postings":{"up":[0]}})", true, true},
      {R"(,"layout":null})", false, false},
      {R"(,"layout":"other"})", false, false},
      {R"(,"layout":"legacy_terms","terms":null})", false, false},
      {R"(,"layout":"legacy_terms","hits":null})", false, false},
      {R"(,"layout":"legacy_terms","postings":{"up":[0],"up":[1]}})", false, false},
  };
  for (const Case& c : cases) {
    const std::string text = head + c.tail;
    auto s = parse_index_query_lookup_shard(text);
    ASSERT_EQ(s.ok(), c.ok) << text;
    // A refused text has no shard to write back, so the case ends here.
    if (!s.ok()) continue;
    if (c.round_trips) EXPECT_EQ(json::to_compact(to_json(*s)), text);
  }
  auto bare = parse_index_query_lookup_shard(head + "}");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->layout, QueryLookupShardLayout::legacy_terms);
  EXPECT_TRUE(bare->terms.empty() && bare->hits.empty() && bare->postings.empty());
  // Everything after schemaVersion is absent, not just the shard id. The error has to name
  // producer, the first of the missing keys in written order.
  auto no_shard_id = parse_index_query_lookup_shard(R"({"kind":"k","schemaVersion":1})");
  ASSERT_FALSE(no_shard_id.ok());
  EXPECT_NE(no_shard_id.error().message.find("producer"), std::string::npos);
}

// The limit of 64 applies to each term separately, not to a shard or to the whole list of hits.
// Here 71 hits share the name zz, while their paths give them further terms of their own.
TEST(LookupShards, TermLimitAndSameHitTest) {
  std::vector<graph::CodeQueryHit> hits;
  for (int i = 0; i < 70; ++i) hits.push_back(hit("m" + std::to_string(i) + ".py", "zz", i + 1));
  // Same path, node type, name and lines as the first, another language.
  hits.push_back(hit("m0.py", "zz", 1, "ruby"));
  auto shards = build(hits);
  // A term's shard is the low six bits of its FNV-1a hash, which gives 0 to 63. Writer and reader
  // must agree on this rule, or a lookup opens the wrong shard.
  const auto& zz = shard_of(shards, shard_id_text(fnv1a_64("zz") & 63));
  const Indexes& posting = zz.postings.at("zz");
  ASSERT_EQ(posting.size(), 64u);
  std::set<std::string> paths;
  // A posting holds positions in the hit list of its own shard. The same number means another hit
  // in another shard, so it must be resolved through zz.hits.
  for (std::uint32_t i : posting) paths.insert(zz.hits[i].file_path);
  // The first 64 hits in input order are kept, m0.py to m63.py. Sorting by path before cutting
  // would give another set: m6.py would come before m60.py, and m64.py would be the 62nd entry and
  // so be kept.
  EXPECT_TRUE(paths.contains("m63.py"));
  EXPECT_FALSE(paths.contains("m64.py"));
  for (std::uint32_t i : posting) EXPECT_EQ(zz.hits[i].language, "python");
  // Hits past the limit are still filed under their own terms.
  const auto& m69 = shard_of(shards, shard_id_text(fnv1a_64("m69") & 63));
  // The term m69 comes from the path m69.py. That hit was cut from the posting of zz, but its own
  // term has room, so it can still be found by file name.
  ASSERT_TRUE(m69.postings.contains("m69"));
  EXPECT_EQ(m69.hits[m69.postings.at("m69").front()].file_path, "m69.py");
}

TEST(LookupShards, DictionaryFollowsTermOrder) {
  // up, be and cr all fall into shard 00.
  for (const char* t : {"up", "be", "cr"}) ASSERT_EQ(fnv1a_64(t) & 63, 0u) << t;
  // The hits go in as up, then be, the reverse of term order, so a dictionary that merely kept the
  // input order would fail the checks below.
  auto shards = build({hit("cr", "up"), hit("cr", "be")});
  const auto& s = shards[0].second;
  ASSERT_EQ(s.hits.size(), 2u);
  EXPECT_EQ(s.hits[0].name, "be");
  EXPECT_EQ(s.hits[1].name, "up");
  EXPECT_EQ(s.postings.at("be"), (Indexes{0}));
  // Both hits have the path cr. In input order this posting would read 1, 0, because up is hit 1
  // and be is hit 0; postings are expected in ascending order instead.
  EXPECT_EQ(s.postings.at("cr"), (Indexes{0, 1}));
  EXPECT_EQ(s.postings.at("up"), (Indexes{1}));
  // fooBar in foo.py: foobar in 28, foo in 37, bar in 1a, each holding it once.
  auto spread = build({hit("foo.py", "fooBar")});
  for (const char* id : {"28", "37", "1a"}) EXPECT_EQ(shard_of(spread, id).hits.size(), 1u) << id;
}

TEST(LookupShards, ShardFilesAndLookupStats) {
  TempDir dir;
  const fs::path cache = dir / "index-cache.json";
  graph::CodeQueryHit path_hit{"notes.txt", "unsupported", "file", "notes.txt", 1, 1, std::nullopt,
                               graph::CacheFactsLevel::path_only, "unsupported_language", "manifest_path"};
  graph::CodeQueryHit twin = hit("a.py", "fooBar");
  twin.score_source = "other";  // same key as the next hit
  std::vector<graph::CodeQueryHit> hits = {hit("a.py", "fooBar"), twin, path_hit};
  auto shards = build_index_query_lookup_shards(cache, "/r", 20000, false, true, "sha256:c", hits);
  // Relative paths start from the cache file's directory, which is why the loop below joins them
  // to dir. The shard subdirectory is not made by the test, so the writer has to create it.
  auto refs = write_index_query_lookup_shards(cache, shards);
  ASSERT_TRUE(refs.ok()) << refs.error().message;
  ASSERT_EQ(refs->size(), 64u);
  for (const auto& r : *refs) {
    std::string stored = read_file(dir / r.relative_path);
    // digest and size_bytes describe the compressed bytes on disk, while raw_size_bytes and
    // uncompressed_digest describe the JSON text inside. Mixing up the two pairs would make a
    // reader reject good shards.
    EXPECT_EQ(r.digest, graph::content_hash(stored));
    EXPECT_EQ(r.size_bytes, stored.size());
    EXPECT_EQ(r.compressed_size_bytes, r.size_bytes);
    std::string text = zstd_decode(stored);
    EXPECT_EQ(r.raw_size_bytes, text.size());
    EXPECT_EQ(r.uncompressed_digest, graph::content_hash(text));
    EXPECT_NE(r.digest, *r.uncompressed_digest);
    // None of the three input hits has a signature, so the null count must equal the number of
    // hits in the shard.
    EXPECT_EQ(r.byte_counts.hit_signature_null_count, r.hit_count);
    if (r.term_count == 0) {
      // The shard's text omits empty postings and hits, but the counters still measure them as the
      // empty JSON values {} and [], two bytes each, four together.
      EXPECT_EQ(r.byte_counts.postings_json_bytes + r.byte_counts.hit_json_bytes, 4u);
      EXPECT_EQ(r.hit_count + r.posting_count + r.byte_counts.term_key_bytes + r.byte_counts.hit_name_bytes, 0u);
    }
  }
  IndexQueryLookupFile l =
      build_index_query_lookup_file("/r", 20000, false, true, "sha256:c", std::nullopt, hits, *refs);
  EXPECT_EQ(l.generation_id, l.cache_digest);
  EXPECT_EQ(l.stats.shard_count, 64u);
  // The two fooBar hits differ only in score_source, which is not part of a hit's identity, so
  // three inputs give two unique hits. The path-only and parsed counts are taken before duplicates
  // are dropped: 1 + 2 = 3.
  EXPECT_EQ(l.stats.global_unique_hit_count, 2u);
  EXPECT_EQ(l.stats.path_only_hit_count, 1u);
  EXPECT_EQ(l.stats.parsed_hit_count, 2u);
  EXPECT_EQ(l.stats.hit_count, l.stats.local_hit_dictionary_entry_count);
  EXPECT_EQ(l.stats.shard_bytes, l.stats.compressed_shard_bytes);
  EXPECT_EQ(l.stats.shard_bytes, l.stats.compacted_shard_bytes);
  // fooBar (terms over its name and a.py) and notes.txt spread over several shards.
  std::uint64_t foo_shards = 0;
  // The same hit is stored again in each shard that one of its terms falls into. The name alone
  // gives foobar, foo and bar in three different shards; the path may add more, hence a lower
  // bound and not an exact count.
  for (const auto& [rel, s] : shards) {
    for (const auto& h : s.hits) foo_shards += h.name == "fooBar";
  }
  EXPECT_GE(foo_shards, 3u);
  // The written form reads back unchanged; a missing capability key fails.
  std::string text = json::to_compact(to_json(l));
  auto back = parse_index_query_lookup(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(json::to_compact(to_json(*back)), text);
  std::string broken = text;
  // 14 is the length of "impact":false with its quotes. Renaming the key leaves valid JSON, so the
  // refusal comes from the check of the keys and not from a syntax error.
  broken.replace(broken.find("\"impact\":false"), 14, "\"x\":false");
  EXPECT_FALSE(parse_index_query_lookup(broken).ok());
  // The stats and every shard's reference end with the same byte counters.
  auto keys = [](const json::Value& object) {
    // Names are collected in the order the object holds them, so the comparisons below fix the
    // order of the keys as well as their presence.
    Strings out;
    for (const auto& member : object.members()) out.push_back(member.first);
    return out;
  };
  const Strings byte_keys = {"termKeyBytes",     "postingsJsonBytes", "hitJsonBytes",
                             "hitFilePathBytes", "hitLanguageBytes",  "hitNodeTypeBytes",
                             "hitNameBytes",     "hitSignatureBytes", "hitSignatureNullCount"};
  Strings stats_keys = {"termCount",           "shardCount",           "shardBytes",
                        "hitCount",            "postingCount",         "legacyRepeatedHitCount",
                        "compactedShardBytes", "rawShardBytes",        "compressedShardBytes",
                        "globalUniqueHitCount", "localHitDictionaryEntryCount", "pathOnlyHitCount",
                        "parsedHitCount"};
  Strings ref_keys = {"shardId",      "relativePath",           "digest",       "termCount",
                      "sizeBytes",    "hitCount",               "postingCount", "legacyRepeatedHitCount",
                      "rawSizeBytes", "compressedSizeBytes",    "encoding",     "uncompressedDigest"};
  // The shared counters go after the keys particular to each object. A new counter has to be added
  // to byte_keys and written last in both places.
  stats_keys.insert(stats_keys.end(), byte_keys.begin(), byte_keys.end());
  ref_keys.insert(ref_keys.end(), byte_keys.begin(), byte_keys.end());
  const json::Value written = to_json(l);
  EXPECT_EQ(keys(*written.find("stats")), stats_keys);
  EXPECT_EQ(keys(written.find("shards")->items().at(0)), ref_keys);
}

TEST(LookupShards, ZstdDecoderBounds) {
  auto packed = zstd_compress(std::string(1000, 'a'));
  ASSERT_TRUE(packed.ok());
  // The limit is inclusive: 1000 bytes fit a limit of 1000, and the next line shows that 999 is
  // refused outright instead of giving a shortened text.
  EXPECT_EQ(zstd_decompress(*packed, 1000).value(), std::string(1000, 'a'));
  EXPECT_FALSE(zstd_decompress(*packed, 999).ok());
  // The limit of 1048576 bytes is far above the real size, so this call and the two after it fail
  // because of their input: a cut frame, plain JSON, and no bytes at all. Empty input is an error,
  // not an empty text.
  EXPECT_FALSE(zstd_decompress(packed->substr(0, packed->size() - 3), 1 << 20).ok());
  EXPECT_FALSE(zstd_decompress("{\"kind\":1}", 1 << 20).ok());
  EXPECT_FALSE(zstd_decompress("", 1 << 20).ok());
  // Two frames decode as one text.
  EXPECT_EQ(zstd_decompress(*packed + *packed, 4000).value(), std::string(2000, 'a'));
}

// ---- as `index` writes them -------------------------------------------------

namespace {

// Runs with writing on and with the trust and verify flows off. A failed run is recorded as a test
// failure and yields an empty report, so the caller's own checks go on and fail as well.
IndexReport index(const Repo& repo, std::uint64_t max_files = 20000) {
  auto r = run_index(repo.root, max_files, false, repo.cache, true, false, false);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? std::move(r).value() : IndexReport{};
}

json::Value read_json(const fs::path& p) { return json::parse(read_file(p)).value(); }

}  // namespace

// The cache digest is stamped into the summary, the lookup file, the query file and the shards, so
// files left from different runs can be told apart. The query file also holds the digest of the
// lookup file, which in turn holds those of the shards and the manifest; the bytes of each must be
// final before the file that refers to it is written.
TEST(LookupIndexWrites, DigestsTieOneRunTogether) {
  Repo repo;
  repo.write("a.py", "def fooBar():\n    return 1\n");
  repo.write("notes.txt", "n\n");
  IndexReport r = index(repo);
  // 64 shards plus five single files: cache, summary, file manifest, query and lookup.
  EXPECT_EQ(r.cache.artifact_writes, 69u);
  const fs::path out = repo.cache.parent_path();
  Strings names;
  for (const auto& e : fs::directory_iterator(out / "index-cache.lookup-shards")) names.push_back(e.path().filename());
  // Directory iteration has no defined order. Two-digit lower-case hexadecimal names sort in
  // numeric order, so after sorting, position n must hold shard n. The exact count also shows that
  // no temporary file stayed behind.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 64u);
  for (std::uint64_t n = 0; n < 64; ++n) EXPECT_EQ(names[n], shard_id_text(n) + ".json.zst");

  // Taken from the bytes on disk and not from the report, so the report is checked against the
  // file as well.
  const std::string d = graph::content_hash(read_file(repo.cache));
  EXPECT_EQ(r.cache.cache_digest, d);
  json::Value summary = read_json(summary_path_for_cache(repo.cache));
  json::Value lookup = read_json(query_lookup_path_for_cache(repo.cache));
  const std::string query_text = read_file(query_path_for_cache(repo.cache));
  json::Value query = json::parse(query_text).value();
  EXPECT_EQ(summary.find("cacheDigest")->as_string(), d);
  EXPECT_EQ(lookup.find("cacheDigest")->as_string(), d);
  EXPECT_EQ(lookup.find("generationId")->as_string(), d);
  EXPECT_EQ(query.find("cacheDigest")->as_string(), d);
  EXPECT_EQ(query.find("lookupDigest")->as_string(),
            graph::content_hash(read_file(query_lookup_path_for_cache(repo.cache))));
  // The repository has a symbol, yet the query file lists none: symbols are reached through the
  // lookup shards, and lookupDigest ties the query file to them.
  EXPECT_EQ(query.find("symbols")->size(), 0u);
  EXPECT_EQ(r.cache.sidecar_digest, graph::content_hash(query_text));
  EXPECT_EQ(lookup.find("fileManifestDigest")->as_string(),
            graph::content_hash(read_file(file_manifest_path_for_cache(repo.cache))));
  for (const auto& s : lookup.find("shards")->items()) {
    std::string text = zstd_decode(read_file(out / s.find("relativePath")->as_string()));
    EXPECT_EQ(json::parse(text).value().find("cacheDigest")->as_string(), d);
  }

  // fooBar's whole-name term is in shard 28, which decodes to its digest.
  const json::Value& ref = lookup.find("shards")->items()[0x28];
  // References are listed in shard order, so position 0x28, which is 40, must be the shard with
  // the id 28.
  EXPECT_EQ(ref.find("shardId")->as_string(), "28");
  std::string text = zstd_decode(read_file(out / "index-cache.lookup-shards/28.json.zst"));
  EXPECT_EQ(graph::content_hash(text), ref.find("uncompressedDigest")->as_string());
  json::Value shard = json::parse(text).value();
  // Terms are keyed in lower case while the hit keeps its own spelling, so the posting is found
  // under foobar and leads to fooBar.
  const json::Value* postings = shard.find("postings")->find("foobar");
  ASSERT_NE(postings, nullptr);
  EXPECT_EQ(shard.find("hits")->items()[postings->items()[0].to_u64().value()].find("name")->as_string(), "fooBar");
  // The unsupported file is a path hit.
  const json::Value* stats = lookup.find("stats");
  EXPECT_EQ(stats->find("pathOnlyHitCount")->to_u64(), 1u);
  EXPECT_EQ(stats->find("parsedHitCount")->to_u64(), 1u);

  // A rerun over the same repository rewrites byte-identical shards.
  std::vector<std::string> before;
  // Each shard contains the cache digest, so equal shards after the second run also require that
  // the cache file was rewritten with the same bytes. A time or a process id in any of them would
  // break this.
  for (std::uint64_t n = 0; n < 64; ++n) before.push_back(read_file(out / ("index-cache.lookup-shards/" + shard_id_text(n) + ".json.zst")));
  index(repo);
  for (std::uint64_t n = 0; n < 64; ++n) {
    EXPECT_EQ(read_file(out / ("index-cache.lookup-shards/" + shard_id_text(n) + ".json.zst")), before[n]) << n;
  }
}

TEST(LookupIndexWrites, EmptyRepository) {
  Repo repo;
  index(repo);
  // The parsed document is a temporary that ends with this statement, so the stats are copied out;
  // a pointer from find would be left dangling.
  json::Value stats = *read_json(query_lookup_path_for_cache(repo.cache)).find("stats");
  // Two bytes for {} in each of 64 shards make 128, and the same holds for [] on the next line.
  EXPECT_EQ(stats.find("postingsJsonBytes")->to_u64(), 128u);
  EXPECT_EQ(stats.find("hitJsonBytes")->to_u64(), 128u);
  EXPECT_EQ(stats.find("termCount")->to_u64(), 0u);
  EXPECT_EQ(stats.find("globalUniqueHitCount")->to_u64(), 0u);
}

TEST(QueryFile, SearchOrderAndFactsLevels) {
  IndexCacheFile cache = empty_index_cache();
  auto entry = [](std::string path, std::optional<graph::CacheFactsLevel> level, bool summary_only,
                  std::vector<std::pair<std::string, std::uint64_t>> symbols) {
    graph::CachedParsedFile e;
    e.file_path = path;
    e.facts_level = level;
    e.summary_only = summary_only;
    for (auto& [name, line] : symbols) {
      graph::CodeQueryHit h = hit(path, name, line);
      h.signature = "sig";
      // With the level cleared on the hit, the query file has to derive it from the entry: the
      // entry's own level if set, otherwise summary or full according to summary_only.
      h.facts_level.reset();
      e.parsed.query_symbols.push_back(h);
    }
    return e;
  };
  cache.entries["b.py"] = entry("b.py", std::nullopt, true, {{"runner", 1}, {"run", 9}, {"run", 2}});
  cache.entries["a.py"] = entry("a.py", std::nullopt, false, {{"alpha", 1}, {"run", 5}});
  cache.entries["c.py"] = entry("c.py", graph::CacheFactsLevel::path_only, false, {{"Zeta", 1}});
  IndexQueryFile q = build_index_query_file("/r", 7, false, true, "sha256:c", cache);
  Strings order;
  for (const auto& s : q.symbols) order.push_back(s.name + "@" + s.file_path + ":" + std::to_string(s.start_line));
  EXPECT_EQ(order, (Strings{"Zeta@c.py:1", "alpha@a.py:1", "run@a.py:5", "run@b.py:2", "run@b.py:9", "runner@b.py:1"}));
  EXPECT_EQ(q.symbols[0].facts_level, graph::CacheFactsLevel::path_only);
  EXPECT_EQ(q.symbols[1].facts_level, graph::CacheFactsLevel::full);
  EXPECT_EQ(q.symbols[3].facts_level, graph::CacheFactsLevel::summary);
  for (const auto& s : q.symbols) {
    // The entries above do carry a signature, so this shows that building the query file drops it.
    EXPECT_FALSE(s.signature);
    EXPECT_EQ(s.coverage_kind, "supported_source");
    EXPECT_EQ(s.score_source, "symbol");
  }
  // An unset lookup digest is written as null and not left out, unlike the empty parts of a shard.
  // When reading, the key may also be absent, as the next text shows.
  EXPECT_NE(json::to_compact(to_json(q)).find("\"lookupDigest\":null"), std::string::npos);
  // Optional keys read as empty; a missing cache digest fails.
  auto bare = parse_index_query(
      R"({"kind":"k","schemaVersion":1,"producer":"p","repoRootRealPath":"/r","maxFiles":1,"summaryOnly":false,"complete":true,"cacheDigest":"d"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->lookup_digest);
  EXPECT_TRUE(bare->symbols.empty());
  // The same text without cacheDigest. That key has no default, since without it the file could
  // not be matched to a cache.
  EXPECT_FALSE(parse_index_query(
                   R"({"kind":"k","schemaVersion":1,"producer":"p","repoRootRealPath":"/r","maxFiles":1,"summaryOnly":false,"complete":true})")
                   .ok());
}
