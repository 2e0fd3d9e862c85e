// The match rule and the lookup of a term in its shard, against shards and
// references that were tampered with.
#include "json_index/shard_lookup.h"

#include <gtest/gtest.h>

#include "json_index/index_command.h"
#include "json_index/lookup_terms.h"
#include "json_index/query_file.h"
#include "repo_fixture.h"

namespace fs = std::filesystem;
namespace json = support::json;
using namespace json_index;
using json_index_test::Repo;
using test_support::read_file;
using test_support::write_file;
using Strings = std::vector<std::string>;

namespace {

// The hit starts without a signature; a test that needs one sets it afterwards, as AsciiCaseOnly
// does. The one line number fills both line fields, so a hit built here spans a single line.
graph::CodeQueryHit hit(std::string path, std::string name, std::uint64_t line = 1) {
  return {std::move(path), "python", "function", std::move(name), line, line, std::nullopt,
          graph::CacheFactsLevel::full, "supported_source", "symbol"};
}

// An indexed repository, its lookup file in memory and the place of its shards.
struct Indexed {
  Repo repo;
  IndexQueryLookupFile lookup;
  std::string digest;
  // A real index run writes the cache, the lookup file and the shards, so tests start from files
  // that fit together and then spoil one thing. EXPECT is used because the ASSERT macros return
  // from the function and cannot stand in a constructor. The digest is copied out, so a test may
  // edit the lookup's own digest without changing the one that is expected.
  Indexed() {
    repo.write("a.py", "def fooBar():\n    pass\n");
    EXPECT_TRUE(run_index(repo.root, 20000, false, repo.cache, true, false, false).ok());
    lookup = parse_index_query_lookup(read_file(query_lookup_path_for_cache(repo.cache))).value();
    digest = lookup.cache_digest;
  }
  // The mask keeps the low six bits of the hash, which equals a remainder by 64, and the result is
  // used as a position in the list. This holds while the list has its 64 shards in id order; after
  // a test erases one, the position may name another shard or lie past the end.
  QueryLookupShardRef& ref(const std::string& term) { return lookup.shards[fnv1a_64(term) & 63]; }
  fs::path shard_dir() const { return repo.cache.parent_path() / "index-cache.lookup-shards"; }
  // Replaces the term's shard with `shard`, stored as `encoding`.
  void put(const std::string& term, const IndexQueryLookupShardFile& shard, bool zstd = true) {
    // The JSON text is kept apart from the stored bytes because two digests are taken: one of what
    // lies on disk, one of what comes out of decoding. Both are renewed with the encoding, so the
    // edit made by the test is what the lookup trips over, not a stale digest. The reference
    // changes in memory; the lookup file on disk stays as it was.
    std::string text = json::to_compact(to_json(shard));
    std::string stored = zstd ? zstd_compress(text).value() : text;
    QueryLookupShardRef& r = ref(term);
    write_file(repo.cache.parent_path() / r.relative_path, stored);
    r.digest = graph::content_hash(stored);
    r.uncompressed_digest = graph::content_hash(text);
    r.encoding = zstd ? QueryLookupShardEncoding::zstd_json_v1 : QueryLookupShardEncoding::json;
  }
  // Stores raw bytes as the term's shard, with a matching stored digest.
  void put_bytes(const std::string& term, const std::string& bytes) {
    // Only the stored digest is renewed. The uncompressed digest and the encoding keep their
    // earlier values, so the bytes pass the first check and then fail in the decoder or at the
    // second digest.
    QueryLookupShardRef& r = ref(term);
    write_file(repo.cache.parent_path() / r.relative_path, bytes);
    r.digest = graph::content_hash(bytes);
  }
  // Returns a parsed copy that a test can edit and hand back to put(). It assumes a zstd file of
  // at most 1 MiB of JSON, so it no longer works for a term once put() has stored that shard as
  // plain JSON.
  IndexQueryLookupShardFile shard(const std::string& term) {
    return parse_index_query_lookup_shard(
               zstd_decompress(read_file(repo.cache.parent_path() / ref(term).relative_path), 1 << 20).value())
        .value();
  }
  support::Result<std::optional<std::vector<graph::CodeQueryHit>>> look(std::string_view query,
                                                                       std::uint64_t limit = 8) {
    // The limit of 20000 files and the root repeat what the constructor gave run_index, since the
    // shard header is compared with them. The answer has three forms: an error, a success without
    // a value for a miss, and a success with a list that may be empty.
    return query_lookup_terms_from_shard(repo.cache, lookup, query, limit, repo.root, 20000, digest);
  }
  // When the lookup succeeds against expectation, the failure is recorded and an empty string
  // comes back, so the caller's comparison fails too instead of reading an error that does not
  // exist.
  std::string error(std::string_view query) {
    auto r = look(query);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error().message;
  }
};

}  // namespace

TEST(QueryHitMatches, AsciiCaseOnly) {
  // The escapes are the two UTF-8 bytes of a small i with diaeresis. A hex escape runs on as long
  // as hex digits follow, and it ends here because v is not one; a following letter from a to f
  // would be swallowed.
  graph::CodeQueryHit h = hit("src/Na\xc3\xafve.py", "na\xc3\xafveName");
  EXPECT_TRUE(query_hit_matches(h, ""));
  // The ASCII letters fold while the two bytes of the accented letter are compared as they are, so
  // they have to be equal in the query and in the hit.
  EXPECT_TRUE(query_hit_matches(h, "NA\xc3\xafVE"));
  EXPECT_FALSE(query_hit_matches(h, "NA\xc3\x8fVE"));  // capital I with diaeresis
  EXPECT_TRUE(query_hit_matches(h, "SRC/"));
  EXPECT_FALSE(query_hit_matches(h, "sig"));
  // The same query failed one step earlier, so the match that follows comes from the signature.
  h.signature = "def Sig()";
  EXPECT_TRUE(query_hit_matches(h, "sig("));
  // The explicit length keeps the NUL in the query. Cut off at the NUL it would be "na", which
  // does occur in the hit, so the expected failure shows that the whole length is compared.
  EXPECT_FALSE(query_hit_matches(h, std::string("na\0", 3)));
  graph::CodeQueryHit nul = hit(std::string("a\0b.py", 6), "x");
  EXPECT_TRUE(query_hit_matches(nul, std::string("A\0B", 3)));
  EXPECT_FALSE(query_hit_matches(h, std::string(100 * 1024, 'n')));
  std::vector<graph::CodeQueryHit> hits = {hit("a", "run"), hit("b", "x"), hit("c", "runner"), hit("d", "rerun")};
  // Three names contain "run": run, runner and rerun. A limit of 2 cuts the list after runner, a
  // limit of 8 keeps rerun at the end in input order, and a limit of 0 gives an empty list.
  EXPECT_EQ(filter_query_hits(hits, "RUN", 2).size(), 2u);
  EXPECT_EQ(filter_query_hits(hits, "RUN", 8).back().name, "rerun");
  EXPECT_TRUE(filter_query_hits(hits, "RUN", 0).empty());
}

TEST(ShardLookup, TermsAndMisses) {
  Indexed x;
  auto found = x.look("Foo.Bar");  // term foobar; the text itself must match
  // The second operand is the optional inside the result, so this asks for a value being present.
  // An empty list counts as present: the term was found, but no hit contains the text as typed,
  // dot included.
  ASSERT_TRUE(found.ok() && *found);
  EXPECT_TRUE((*found)->empty());
  found = x.look("FOOBAR");
  ASSERT_TRUE(found.ok() && *found);
  ASSERT_EQ((*found)->size(), 1u);
  EXPECT_EQ((*found)->front().name, "fooBar");
  // No term: hits, none; a term nobody has: a miss.
  EXPECT_TRUE(x.look(" . / ")->value().empty());
  EXPECT_TRUE(x.look(std::string("\0\0", 2))->value().empty());
  EXPECT_FALSE(x.look("zzzz").value().has_value());
  EXPECT_FALSE(x.look(std::string(100 * 1024, 'q')).value().has_value());
  // A shard id not listed: a miss.
  x.lookup.shards.erase(x.lookup.shards.begin() + static_cast<long>(fnv1a_64("foobar") & 63));
  EXPECT_FALSE(x.look("foobar").value().has_value());
}

TEST(ShardLookup, OrderLimitAndDuplicates) {
  Indexed x;
  IndexQueryLookupShardFile s = x.shard("foobar");
  // Indexes 0 to 4; the hit at index 4 equals the one at index 0, so a repeated hit can be told
  // from a repeated index.
  s.hits = {hit("a.py", "fooBar1"), hit("b.py", "fooBar2"), hit("c.py", "fooBar3"), hit("d.py", "fooBar4"),
            hit("a.py", "fooBar1")};
  // With a limit of 3 the walk takes 3 (fooBar4) and 0 (fooBar1), drops the second 0 and the equal
  // hit at 4, takes 1 (fooBar2) and stops before 2. Posting order decides the result, not the
  // order of the hits, and duplicates do not use up the limit.
  s.postings["foobar"] = {3, 0, 0, 4, 1, 2};
  s.terms["foobar"] = {hit("z.py", "fooBarLegacy")};  // postings win
  x.put("foobar", s);
  auto r = x.look("foobar", 3);
  ASSERT_TRUE(r.ok()) << r.error().message;
  Strings names;
  for (const auto& h : **r) names.push_back(h.name);
  EXPECT_EQ(names, (Strings{"fooBar4", "fooBar1", "fooBar2"}));
  EXPECT_TRUE(x.look("foobar", 0)->value().empty());

  // A legacy shard: no layout, hits under `terms`; plain JSON without an
  // uncompressed digest.
  IndexQueryLookupShardFile legacy = x.shard("foobar");
  legacy.layout = QueryLookupShardLayout::legacy_terms;
  legacy.hits.clear();
  legacy.postings.clear();
  legacy.terms["foobar"] = {hit("z.py", "fooBarLegacy")};
  x.put("foobar", legacy, false);
  // put() has just recorded an uncompressed digest, so it has to be cleared after that call, not
  // before.
  x.ref("foobar").uncompressed_digest.reset();
  auto l = x.look("foobar");
  ASSERT_TRUE(l.ok()) << l.error().message;
  EXPECT_EQ((*l)->front().name, "fooBarLegacy");
}

TEST(ShardLookup, HeaderChecks) {
  struct Case {
    std::function<void(IndexQueryLookupShardFile&)> edit;
    std::string error;
  };
  // In the last row, n hits allow the indexes 0 to n - 1, so n is the first one out of range. The
  // query asks for foobar, yet the bad posting under another term is still reported, which shows
  // that the check covers more than the postings of the term asked for.
  const std::vector<Case> cases = {
      {[](auto& s) { s.header.kind = "other"; }, "query_shard_kind_mismatch"},
      {[](auto& s) { s.header.schema_version = 2; }, "query_shard_schema_version_mismatch"},
      {[](auto& s) { s.header.producer = "other"; }, "query_shard_producer_mismatch"},
      {[](auto& s) { s.header.repo_root_real_path = "/elsewhere"; }, "query_shard_repo_root_mismatch"},
      {[](auto& s) { s.header.max_files = 1; }, "query_shard_max_files_mismatch"},
      {[](auto& s) { s.header.cache_digest = "sha256:other"; }, "query_shard_cache_digest_mismatch"},
      {[](auto& s) { s.shard_id = "00"; }, "query_shard_id_mismatch"},
      // An index equal to the hit count, under another term.
      {[](auto& s) { s.postings["zz-other"] = {static_cast<std::uint32_t>(s.hits.size())}; },
       "query_shard_posting_out_of_range"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row keeps one edit from leaking into the next. put() renews the
    // digests, so the lookup gets as far as the field that was changed.
    Indexed x;
    IndexQueryLookupShardFile s = x.shard("foobar");
    c.edit(s);
    x.put("foobar", s);
    EXPECT_EQ(x.error("foobar"), c.error);
  }
}

TEST(ShardLookup, DamagedShardFiles) {
  Indexed x;
  const fs::path file = x.repo.cache.parent_path() / x.ref("foobar").relative_path;
  const std::string good = read_file(file);
  const std::string good_digest = x.ref("foobar").digest;

  write_file(file, good + "x");
  EXPECT_EQ(x.error("foobar"), "query_shard_digest_mismatch");

  // Half of a valid file with a matching digest gets past the digest check, so the error has to
  // come from the decoder.
  x.put_bytes("foobar", good.substr(0, good.size() / 2));
  EXPECT_TRUE(x.error("foobar").starts_with("decode query lookup shard zstd at ")) << x.error("foobar");
  x.put_bytes("foobar", "{\"kind\":\"not zstd\"}");
  EXPECT_TRUE(x.error("foobar").starts_with("decode query lookup shard zstd at "));
  // A frame that declares 1 TiB of content.
  std::string huge("\x28\xb5\x2f\xfd\xe0", 5);
  // The size is written with its lowest byte first, so a 1 in byte 5 means 2 to the power of 40.
  // The few bytes stored cannot hold that much, and the error must come from the declared size.
  for (int i = 0; i < 8; ++i) huge.push_back(i == 5 ? '\x01' : '\0');
  huge += std::string("\x01\x00\x00", 3);
  x.put_bytes("foobar", huge);
  EXPECT_NE(x.error("foobar").find("exceeds"), std::string::npos) << x.error("foobar");

  // Decoded bytes that differ from the recorded uncompressed digest.
  x.put_bytes("foobar", zstd_compress("{}").value());
  EXPECT_EQ(x.error("foobar"), "query_shard_uncompressed_digest_mismatch");
  // Without a recorded digest that comparison is skipped, and the same bytes reach the parser,
  // which rejects an object without the shard's fields.
  x.ref("foobar").uncompressed_digest.reset();
  EXPECT_TRUE(x.error("foobar").starts_with("invalid query lookup shard json at ")) << x.error("foobar");

  // A listed shard whose file is gone: the system's error.
  fs::remove(file);
  // A shard that is listed but cannot be read is an error, unlike an unlisted shard, which is a
  // miss.
  EXPECT_NE(x.error("foobar").find("No such file"), std::string::npos);
  (void)good_digest;
}

TEST(ShardLookup, RelativePathsStayInTheShardDirectory) {
  Indexed x;
  // The target exists, and both paths with dots in the table lead to it, so a refusal is due to
  // the path and not to an absent file.
  write_file(x.repo.cache.parent_path().parent_path() / "outside.json", "{}");
  fs::create_directories(x.shard_dir() / "dir.json.zst");
  // Both names lie inside the shard directory and pass the path check, so the file type has to
  // stop them. Reading /dev/zero would not come to an end.
  fs::create_symlink("/dev/zero", x.shard_dir() / "zero.json.zst");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc/passwd", "query_shard_path_invalid"},
      {"../outside.json", "query_shard_path_invalid"},
      {"index-cache.lookup-shards/../../outside.json", "query_shard_path_invalid"},
      {"", "query_shard_path_invalid"},
      {"index-cache.lookup-shards/dir.json.zst", "is not a regular file"},
      {"index-cache.lookup-shards/zero.json.zst", "is not a regular file"},
  };
  for (const auto& [rel, error] : cases) {
    // One fixture serves the whole table because each row overwrites the same field.
    x.ref("foobar").relative_path = rel;
    EXPECT_NE(x.error("foobar").find(error), std::string::npos) << rel << ": " << x.error("foobar");
  }
}

TEST(ShardLookup, LookupFileChecks) {
  Indexed x;
  const fs::path root = x.repo.root;
  // No value means that the lookup file fits. Checking the untouched file first ties the reasons
  // in the table below to their edits.
  EXPECT_EQ(validate_index_query_lookup(x.lookup, root, 20000, x.digest), std::nullopt);
  struct Case {
    std::function<void(IndexQueryLookupFile&)> edit;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {[](auto& l) { l.kind = "x"; }, "query_lookup_kind_mismatch"},
      {[](auto& l) { l.schema_version = 0; }, "query_lookup_schema_version_mismatch"},
      {[](auto& l) { l.producer = "x"; }, "query_lookup_producer_mismatch"},
      {[](auto& l) { l.contract = ""; }, "query_lookup_contract_mismatch"},
      {[](auto& l) { l.repo_root_real_path = "/x"; }, "query_lookup_repo_root_mismatch"},
      {[](auto& l) { l.max_files = 1; }, "query_lookup_max_files_mismatch"},
      {[](auto& l) { l.term_limit = 0; }, "query_lookup_term_limit_invalid"},
      {[](auto& l) { l.shard_count = 0; }, "query_lookup_shards_missing"},
      {[](auto& l) { l.shards.clear(); }, "query_lookup_shards_missing"},
      {[](auto& l) { l.stats.shard_count = 63; }, "query_lookup_shard_count_mismatch"},
      {[](auto& l) { l.capabilities.digest_validated_shards = false; }, "query_lookup_capability_mismatch"},
      {[](auto& l) { l.cache_digest = "sha256:x"; }, "query_lookup_cache_digest_mismatch"},
  };
  for (const auto& c : cases) {
    // The edit goes to a copy, so the rows do not add up and the fixture's lookup stays intact for
    // the checks after the loop.
    IndexQueryLookupFile l = x.lookup;
    c.edit(l);
    EXPECT_EQ(validate_index_query_lookup(l, root, 20000, x.digest), c.reason);
  }
  // A shard count of 0 never divides: the lookup is a miss, not a crash.
  x.lookup.shard_count = 0;
  EXPECT_FALSE(x.look("foobar").value().has_value());
  // Another modulus picks another shard id, which is not listed.
  x.lookup.shard_count = 1000;
  auto other = x.look("foobar");
  ASSERT_TRUE(other.ok());
}
