// Shards are built from ordered maps and sets only, so the same lookup hits
// and header always give byte-identical shard files and digests.
#include "json_index/lookup_index.h"

#include <zstd.h>

#include <array>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "graph/utilities.h"
#include "json_index/lookup_terms.h"
#include "json_index/record_fields_p.h"
#include "support/record.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using support::Error;
using support::Result;

namespace {

// The names written here must stay the ones `read_layout` accepts, or a written shard could not be
// read back. The conditional sends every value but `hit_dictionary_postings_v1` to "legacy_terms",
// so a new enumerator needs its own case here and there.
std::string_view layout_name(QueryLookupShardLayout l) {
  return l == QueryLookupShardLayout::hit_dictionary_postings_v1 ? "hit_dictionary_postings_v1" : "legacy_terms";
}
std::string_view encoding_name(QueryLookupShardEncoding e) {
  return e == QueryLookupShardEncoding::zstd_json_v1 ? "zstd_json_v1" : "json";
}

// An unknown name fails the read instead of falling back to a layout, so a shard in a form this
// code does not know is refused as a whole.
QueryLookupShardLayout read_layout(const Value& v) {
  std::string s = json::read_string(v);
  if (s == "legacy_terms") return QueryLookupShardLayout::legacy_terms;
  if (s == "hit_dictionary_postings_v1") return QueryLookupShardLayout::hit_dictionary_postings_v1;
  json::fail("unknown variant `" + s + "`, expected `legacy_terms` or `hit_dictionary_postings_v1`");
}
QueryLookupShardEncoding read_encoding(const Value& v) {
  std::string s = json::read_string(v);
  if (s == "json") return QueryLookupShardEncoding::json;
  if (s == "zstd_json_v1") return QueryLookupShardEncoding::zstd_json_v1;
  json::fail("unknown variant `" + s + "`, expected `json` or `zstd_json_v1`");
}

// A JSON object read as an ordered map; a repeated key fails.
template <class F>
auto read_object_map(const Value& v, std::string_view key, F f) {
  using T = std::decay_t<decltype(f(v))>;
  if (!v.is_object()) json::fail("invalid type: " + json::type_name(v) + ", expected a map at `" + std::string(key) + "`");
  std::map<std::string, T> out;
  for (const auto& [k, item] : v.members()) {
    // `emplace` leaves an existing entry alone and reports false, which is how a repeated key is
    // noticed. The item is read before that, so a bad value under a repeated key fails with the
    // value's own error.
    if (!out.emplace(k, f(item)).second) json::fail("duplicate field `" + k + "`");
  }
  return out;
}

std::vector<graph::CodeQueryHit> read_hit_list(const Value& v) {
  if (!v.is_array()) json::fail("invalid type: " + json::type_name(v) + ", expected a sequence");
  std::vector<graph::CodeQueryHit> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) out.push_back(graph::read_code_query_hit(item));
  return out;
}

std::vector<std::uint32_t> read_index_list(const Value& v) {
  if (!v.is_array()) json::fail("invalid type: " + json::type_name(v) + ", expected a sequence");
  std::vector<std::uint32_t> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) out.push_back(json::read_u32(item));
  return out;
}

// Serves both the shard's "postings" member and the size measured in `count_hit_bytes`, so both
// see the same JSON. Terms come out in the map's sorted order.
Value postings_value(const std::map<std::string, std::vector<std::uint32_t>>& postings) {
  Value v = Value::object();
  for (const auto& [term, list] : postings) v.append(term, json::array_of(list));
  return v;
}

Value terms_value(const std::map<std::string, std::vector<graph::CodeQueryHit>>& terms) {
  Value v = Value::object();
  for (const auto& [term, hits] : terms) v.append(term, json::array_of(hits));
  return v;
}

// A key that may be missing (the member keeps its start value) read by
// `reader(Value)`; null fails in the reader.
template <class F>
constexpr auto present_as(F reader) {
  // The result of `get` is dereferenced without a test, so a field decoded this way also needs
  // `keep_if_missing`, which keeps the decoder from running when the key is absent.
  return [reader](const json::Fields& f, std::string_view key) { return reader(*f.get(key)); };
}

// The term maps are keyed by the terms themselves; the three layout parts
// are written only when they hold something and read only when present.
constexpr auto shard_fields = json::fields(
    json::inlined(&IndexQueryLookupShardFile::header, sidecar_header_fields()),
    json::field("termLimit", &IndexQueryLookupShardFile::term_limit),
    json::field("shardId", &IndexQueryLookupShardFile::shard_id),
    json::field("layout", &IndexQueryLookupShardFile::layout)
        .encode(layout_name)
        .decode(present_as(read_layout))
        .keep_if_missing(),
    json::field("terms", &IndexQueryLookupShardFile::terms)
        .if_any()
        .encode(terms_value)
        .decode([](const json::Fields& f, std::string_view key) {
          return read_object_map(*f.get(key), "terms", read_hit_list);
        })
        .keep_if_missing(),
    json::field("hits", &IndexQueryLookupShardFile::hits).if_any().decode(present_as(read_hit_list)).keep_if_missing(),
    json::field("postings", &IndexQueryLookupShardFile::postings)
        .if_any()
        .encode(postings_value)
        .decode([](const json::Fields& f, std::string_view key) {
          return read_object_map(*f.get(key), "postings", read_index_list);
        })
        .keep_if_missing());

// A shard without a "layout" key keeps the struct's start value and so reads as `legacy_terms`. In
// the same way absent "terms", "hits" or "postings" leave their containers empty.
IndexQueryLookupShardFile read_shard(const Value& v) {
  return json::read_record<IndexQueryLookupShardFile>(json::Fields(v), shard_fields);
}

QueryLookupShardEncoding read_encoding_field(const json::Fields& f, std::string_view key) {
  return read_encoding(*f.get(key));
}

using json::field;

// The byte counters a shard's reference and the index's stats end with.
constexpr auto hit_byte_fields() {
  using R = HitByteCounts;
  // One list serves both `ref_fields` and `stats_fields`, so the two objects use the same keys in
  // the same order. A new counter has to be added to the struct, to this list and to `operator+=`.
  // The default of 0 keeps older files readable.
  return json::fields(
      field("termKeyBytes", &R::term_key_bytes).or_default(0),
      field("postingsJsonBytes", &R::postings_json_bytes).or_default(0),
      field("hitJsonBytes", &R::hit_json_bytes).or_default(0),
      field("hitFilePathBytes", &R::hit_file_path_bytes).or_default(0),
      field("hitLanguageBytes", &R::hit_language_bytes).or_default(0),
      field("hitNodeTypeBytes", &R::hit_node_type_bytes).or_default(0),
      field("hitNameBytes", &R::hit_name_bytes).or_default(0),
      field("hitSignatureBytes", &R::hit_signature_bytes).or_default(0),
      field("hitSignatureNullCount", &R::hit_signature_null_count).or_default(0));
}

// Counters added after the first shards read as 0 when missing, the
// encoding as "json".
constexpr auto ref_fields = json::fields(
    field("shardId", &QueryLookupShardRef::shard_id),
    field("relativePath", &QueryLookupShardRef::relative_path),
    field("digest", &QueryLookupShardRef::digest),
    field("termCount", &QueryLookupShardRef::term_count),
    field("sizeBytes", &QueryLookupShardRef::size_bytes),
    field("hitCount", &QueryLookupShardRef::hit_count).or_default(0),
    field("postingCount", &QueryLookupShardRef::posting_count).or_default(0),
    field("legacyRepeatedHitCount", &QueryLookupShardRef::legacy_repeated_hit_count).or_default(0),
    field("rawSizeBytes", &QueryLookupShardRef::raw_size_bytes).or_default(0),
    field("compressedSizeBytes", &QueryLookupShardRef::compressed_size_bytes).or_default(0),
    field("encoding", &QueryLookupShardRef::encoding)
        .encode(encoding_name)
        .decode(read_encoding_field)
        .or_default(QueryLookupShardEncoding::json),
    field("uncompressedDigest", &QueryLookupShardRef::uncompressed_digest).if_set(),
    json::inlined(&QueryLookupShardRef::byte_counts, hit_byte_fields()));

// No flag has a default here, unlike the later counters. The object as a whole may be missing from
// a lookup file, and then the struct's start values leave every flag false.
constexpr auto capabilities_fields = json::fields(
    field("symbolLookup", &QueryIndexCapabilities::symbol_lookup),
    field("filePathLookup", &QueryIndexCapabilities::file_path_lookup),
    field("substringLookup", &QueryIndexCapabilities::substring_lookup),
    field("digestValidatedShards", &QueryIndexCapabilities::digest_validated_shards),
    field("graphTraversal", &QueryIndexCapabilities::graph_traversal),
    field("callers", &QueryIndexCapabilities::callers),
    field("callees", &QueryIndexCapabilities::callees),
    field("impact", &QueryIndexCapabilities::impact));

QueryLookupShardRef read_ref(const Value& v) { return json::read_record<QueryLookupShardRef>(json::Fields(v), ref_fields); }
Value capabilities_value(const QueryIndexCapabilities& c) { return json::write_record(c, capabilities_fields); }
QueryIndexCapabilities read_capabilities(const Value& v) {
  return json::read_record<QueryIndexCapabilities>(json::Fields(v), capabilities_fields);
}

// The 22 counters in their written order; those added after the first
// lookups read as 0 when missing.
constexpr auto stats_fields = json::fields(
    field("termCount", &QueryIndexStats::term_count),
    field("shardCount", &QueryIndexStats::shard_count),
    field("shardBytes", &QueryIndexStats::shard_bytes),
    field("hitCount", &QueryIndexStats::hit_count).or_default(0),
    field("postingCount", &QueryIndexStats::posting_count).or_default(0),
    field("legacyRepeatedHitCount", &QueryIndexStats::legacy_repeated_hit_count).or_default(0),
    field("compactedShardBytes", &QueryIndexStats::compacted_shard_bytes).or_default(0),
    field("rawShardBytes", &QueryIndexStats::raw_shard_bytes).or_default(0),
    field("compressedShardBytes", &QueryIndexStats::compressed_shard_bytes).or_default(0),
    field("globalUniqueHitCount", &QueryIndexStats::global_unique_hit_count).or_default(0),
    field("localHitDictionaryEntryCount", &QueryIndexStats::local_hit_dictionary_entry_count).or_default(0),
    field("pathOnlyHitCount", &QueryIndexStats::path_only_hit_count).or_default(0),
    field("parsedHitCount", &QueryIndexStats::parsed_hit_count).or_default(0),
    json::inlined(&QueryIndexStats::byte_counts, hit_byte_fields()));

QueryIndexStats read_stats(const json::Fields& f, std::string_view key) {
  return json::read_record<QueryIndexStats>(json::Fields(*f.get(key)), stats_fields);
}

QueryIndexCapabilities read_capabilities_field(const json::Fields& f, std::string_view key) {
  return read_capabilities(*f.get(key));
}

// The file holds two shard counts: "shardCount" here is the fixed number that terms are spread
// over, while the one inside "stats" counts the references listed.
constexpr auto lookup_fields = json::fields(
    field("kind", &IndexQueryLookupFile::kind),
    field("schemaVersion", &IndexQueryLookupFile::schema_version),
    field("producer", &IndexQueryLookupFile::producer),
    field("contract", &IndexQueryLookupFile::contract).or_default(""),
    field("repoRootRealPath", &IndexQueryLookupFile::repo_root_real_path),
    field("generationId", &IndexQueryLookupFile::generation_id).or_default(""),
    field("maxFiles", &IndexQueryLookupFile::max_files),
    field("summaryOnly", &IndexQueryLookupFile::summary_only),
    field("complete", &IndexQueryLookupFile::complete),
    field("cacheDigest", &IndexQueryLookupFile::cache_digest),
    field("fileManifestDigest", &IndexQueryLookupFile::file_manifest_digest).if_set(),
    field("termLimit", &IndexQueryLookupFile::term_limit),
    field("shardCount", &IndexQueryLookupFile::shard_count),
    field("capabilities", &IndexQueryLookupFile::capabilities)
        .keep_if_missing()
        .encode(capabilities_value)
        .decode(read_capabilities_field),
    field("stats", &IndexQueryLookupFile::stats)
        .keep_if_missing()
        .encode([](const QueryIndexStats& s) { return json::write_record(s, stats_fields); })
        .decode(read_stats),
    field("shards", &IndexQueryLookupFile::shards).encode(json::records_by(ref_fields)).decode(json::list_of(read_ref)));

IndexQueryLookupFile read_lookup(const Value& v) {
  return json::read_record<IndexQueryLookupFile>(json::Fields(v), lookup_fields);
}

}  // namespace

std::vector<graph::CodeQueryHit> manifest_path_hits(const std::vector<graph::CommonFileManifestEntry>& entries) {
  std::vector<graph::CodeQueryHit> out;
  for (const auto& e : entries) {
    // Files in a supported language are left out, as are entries that are not files; the remaining
    // ones have no parsed symbols and can be found by path alone.
    if (e.entry_type != "file" || e.coverage_kind != "unsupported_language") continue;
    graph::CodeQueryHit h;
    h.file_path = e.file_path;
    h.language = e.language.value_or("unsupported");
    h.node_type = "file";
    h.name = e.file_path;
    h.start_line = 1;
    h.end_line = 1;
    // `build_index_query_lookup_file` counts hits by this level: a `path_only` hit goes into
    // `path_only_hit_count`, any other into `parsed_hit_count`.
    h.facts_level = graph::CacheFactsLevel::path_only;
    h.coverage_kind = e.coverage_kind;
    h.score_source = "manifest_path";
    out.push_back(std::move(h));
  }
  return out;
}

std::string shard_relative_path(const fs::path& cache_path, std::string_view shard_id) {
  // Only the last component of the shard directory is kept, so the result is relative to the
  // folder that holds the cache, which `write_index_query_lookup_shards` joins it to. The
  // separator is a plain "/" on every platform, so the stored text does not vary.
  std::string dir = support::utf8_lossy(query_lookup_shard_dir_for_cache(cache_path).filename().native());
  return dir + "/" + std::string(shard_id) + ".json.zst";
}

namespace {

// Per shard, each term's hits as indexes into the lookup hits.
using ShardBuckets = std::array<std::map<std::string, std::vector<std::size_t>>, kShardCount>;

// A term keeps its first 64 distinct hits.
ShardBuckets bucket_lookup_terms(const std::vector<graph::CodeQueryHit>& lookup_hits) {
  ShardBuckets buckets;
  for (std::size_t i = 0; i < lookup_hits.size(); ++i) {
    const graph::CodeQueryHit& hit = lookup_hits[i];
    for (const std::string& term : lookup_terms_of_hit(hit)) {
      // The mask equals a remainder only while the shard count is a power of two. With 64 shards
      // it keeps the low six bits: a hash ending in 0xc5 (197) goes to shard 5, as 197 - 192 = 5.
      // Another hash or shard count would move terms to other shards than those in files already
      // written.
      auto& list = buckets[fnv1a_64(term) & (kShardCount - 1)][term];
      // Once a list is full, later hits are dropped for this term only and may still be filed
      // under others. The order of `lookup_hits` therefore decides which hits a common term keeps.
      // The limit also bounds the scan below to fewer than 64 comparisons.
      if (list.size() >= kTermLimit) continue;
      bool seen = false;
      // Comparing indexes would not be enough, since equal hits may stand at different places in
      // `lookup_hits`; `same_hit` compares the hits themselves, and the earliest one stays.
      for (std::size_t j : list) {
        if (same_hit(lookup_hits[j], hit)) {
          seen = true;
          break;
        }
      }
      if (!seen) list.push_back(i);
    }
  }
  return buckets;
}

// The shard's hit dictionary (each hit once, in first use) and each term's
// postings into it.
void add_postings(IndexQueryLookupShardFile& s, const std::map<std::string, std::vector<std::size_t>>& bucket,
                  const std::vector<graph::CodeQueryHit>& lookup_hits) {
  // Shared by all terms of the shard, so a hit filed under several terms is stored once. Suppose
  // term "a" has hits 3 and 7, and "b" has 1 and 7. The dictionary becomes hits 3, 7, 1 at
  // positions 0, 1, 2, and the postings are a: [0, 1] and b: [1, 2].
  std::unordered_map<std::string, std::uint32_t> index_of_key;
  for (const auto& [term, list] : bucket) {
    // The set puts the positions in ascending order, whatever order the hits entered the
    // dictionary, and holds a position once even if two listed hits share a key.
    std::set<std::uint32_t> indexes;
    for (std::size_t j : list) {
      // The dictionary's size is taken before the hit is appended, so it is the position the
      // `push_back` below fills. Nothing else may append to `s.hits` between the two, or the
      // postings would point at the wrong hit.
      auto [it, fresh] = index_of_key.try_emplace(lookup_hit_key(lookup_hits[j]), static_cast<std::uint32_t>(s.hits.size()));
      if (fresh) s.hits.push_back(lookup_hits[j]);
      indexes.insert(it->second);
    }
    s.postings.emplace(term, std::vector<std::uint32_t>(indexes.begin(), indexes.end()));
  }
}

}  // namespace

// Works in memory only; `write_index_query_lookup_shards` puts the result on disk. A shard that
// gets no terms is still built, so every shard number a term can hash to has its file.
std::vector<std::pair<std::string, IndexQueryLookupShardFile>> build_index_query_lookup_shards(
    const fs::path& cache_path, const fs::path& repo_root, std::uint64_t max_files, bool summary_only, bool complete,
    const std::string& cache_digest, const std::vector<graph::CodeQueryHit>& lookup_hits) {
  const ShardBuckets buckets = bucket_lookup_terms(lookup_hits);
  const std::string root = root_text(repo_root);
  std::vector<std::pair<std::string, IndexQueryLookupShardFile>> out;
  out.reserve(kShardCount);
  for (std::uint64_t n = 0; n < kShardCount; ++n) {
    IndexQueryLookupShardFile s;
    s.header.repo_root_real_path = root;
    s.header.max_files = max_files;
    s.header.summary_only = summary_only;
    s.header.complete = complete;
    // The digest is part of each shard's content, so a changed cache changes the bytes of all
    // shards, even those whose terms and hits stayed the same.
    s.header.cache_digest = cache_digest;
    s.term_limit = kTermLimit;
    s.shard_id = shard_id_text(n);
    // Must be set, because the struct starts as `legacy_terms` and the file would otherwise
    // announce a form that does not match its "hits" and "postings".
    s.layout = QueryLookupShardLayout::hit_dictionary_postings_v1;
    add_postings(s, buckets[n], lookup_hits);
    // The path is made before the `std::move` below, since it needs `s.shard_id`.
    std::string rel = shard_relative_path(cache_path, s.shard_id);
    out.emplace_back(std::move(rel), std::move(s));
  }
  return out;
}

Value to_json(const IndexQueryLookupShardFile& s) { return json::write_record(s, shard_fields); }

Result<IndexQueryLookupShardFile> parse_index_query_lookup_shard(std::string_view text) {
  return json::read_json(text, read_shard);
}

Result<std::string> zstd_compress(std::string_view bytes) {
  // `ZSTD_compressBound` gives the largest size the output can take, so the buffer cannot be too
  // small; it is cut to the real length after the call.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) return Error::other(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

Result<std::string> zstd_decompress(std::string_view bytes, std::size_t max_output) {
  if (bytes.empty()) return Error::invalid_data("empty input");
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return Error::other("cannot create a zstd decoder");
  std::string out;
  // A declared size is trusted only as a capacity hint within the bound.
  unsigned long long declared = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return Error::invalid_data("not a zstd frame");
  // Refuses an oversized frame before any memory is set aside for it. The header read here
  // describes the first frame only and may leave the size unknown, so this test alone does not
  // enforce the limit.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > max_output) {
    return Error::invalid_data("declared decompressed size " + std::to_string(declared) + " exceeds the limit of " +
                               std::to_string(max_output) + " bytes");
  }
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) out.reserve(static_cast<std::size_t>(declared));
  // `in.pos` moves forward across calls, so each round resumes where the last one stopped, also at
  // the start of a following frame.
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  while (true) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    std::size_t ret = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(ret)) return Error::invalid_data(ZSTD_getErrorName(ret));
    // Tested before the append, so `out` never grows past the limit. With a limit of 100 and two
    // frames of 60 bytes, the first passes the declared size test and is kept; the second fails
    // here, as 60 + 60 exceeds 100.
    if (out.size() + o.pos > max_output) {
      return Error::invalid_data("decompressed size exceeds the limit of " + std::to_string(max_output) + " bytes");
    }
    out.append(chunk.data(), o.pos);
    // All input taken and the output not full: the decoder holds nothing
    // more; an unfinished frame means the stream was cut short.
    if (in.pos == in.size && o.pos < o.size) {
      if (ret != 0) return Error::invalid_data("truncated zstd stream");
      break;
    }
  }
  return out;
}

namespace {

// Terms, postings and their key bytes. A shard of the older form lists its
// hits under each term: they count once per hit key.
void count_terms(QueryLookupShardRef& r, const IndexQueryLookupShardFile& shard) {
  // The form is told by the content, not by the `layout` member. A shard with no postings takes
  // the other branch, and an empty one gets a term count of 0 there.
  if (!shard.postings.empty()) {
    r.term_count = shard.postings.size();
    for (const auto& [term, list] : shard.postings) {
      // Counts the bare bytes of the term, without the quotes or escapes it gets in JSON.
      r.byte_counts.term_key_bytes += term.size();
      r.posting_count += list.size();
    }
  } else {
    r.term_count = shard.terms.size();
    for (const auto& [term, list] : shard.terms) r.byte_counts.term_key_bytes += term.size();
  }
  std::unordered_set<std::string> legacy_keys;
  for (const auto& [term, list] : shard.terms) {
    // Adds each listing, repeats included. If "a" lists hits X and Y and "b" lists X, this gives 3
    // while `hit_count` becomes 2. Shards built by this file have no `terms`, so they leave it at
    // 0.
    r.legacy_repeated_hit_count += list.size();
    if (shard.hits.empty()) {
      for (const auto& h : list) legacy_keys.insert(lookup_hit_key(h));
    }
  }
  // Replaces the dictionary size the caller has already stored, and only when there is no
  // dictionary to count.
  if (shard.hits.empty()) r.hit_count = legacy_keys.size();
}

// The JSON bytes of the postings and hits, and the hits' bytes per field.
void count_hit_bytes(QueryLookupShardRef& r, const IndexQueryLookupShardFile& shard) {
  // Both sizes cover the bare JSON value, without its member name. An empty shard still counts 2
  // bytes for "{}" and 2 for "[]", although its file leaves both members out.
  r.byte_counts.postings_json_bytes = json::to_compact(postings_value(shard.postings)).size();
  r.byte_counts.hit_json_bytes = json::to_compact(json::array_of(shard.hits)).size();
  for (const auto& h : shard.hits) {
    r.byte_counts.hit_file_path_bytes += h.file_path.size();
    r.byte_counts.hit_language_bytes += h.language.size();
    r.byte_counts.hit_node_type_bytes += h.node_type.size();
    r.byte_counts.hit_name_bytes += h.name.size();
    // A missing signature is counted apart from an empty one, which would add 0 bytes and no null.
    if (h.signature) {
      r.byte_counts.hit_signature_bytes += h.signature->size();
    } else {
      ++r.byte_counts.hit_signature_null_count;
    }
  }
}

}  // namespace

Result<std::vector<QueryLookupShardRef>> write_index_query_lookup_shards(
    const fs::path& cache_path, const std::vector<std::pair<std::string, IndexQueryLookupShardFile>>& shards) {
  const fs::path base = cache_path.parent_path();
  std::vector<QueryLookupShardRef> refs;
  refs.reserve(shards.size());
  // Files are written one by one, and an error leaves those already written in place while no
  // references are returned.
  for (const auto& [rel, shard] : shards) {
    const fs::path location = base / rel;
    std::string text;
    text.reserve(128);
    json::write_compact(text, to_json(shard));
    // Taken from the JSON text before compression, so it stays the same if the compression level
    // changes, while the compressed bytes may not.
    std::string uncompressed_digest = graph::content_hash(text);
    QUOR_TRY(std::string compressed, zstd_compress(text));
    QUOR_TRY(std::string digest, graph::write_bytes_atomically_with_durability(location, compressed, true));

    QueryLookupShardRef r;
    r.shard_id = shard.shard_id;
    r.relative_path = rel;
    r.digest = std::move(digest);
    // Has to come before `count_terms`, which overwrites it for a shard without a dictionary; the
    // other way round, that count would be reset to 0.
    r.hit_count = shard.hits.size();
    count_terms(r, shard);
    // The size on disk, hence equal to the compressed size here; `raw_size_bytes` is the length of
    // the JSON text.
    r.size_bytes = compressed.size();
    r.compressed_size_bytes = compressed.size();
    r.raw_size_bytes = text.size();
    r.encoding = QueryLookupShardEncoding::zstd_json_v1;
    r.uncompressed_digest = std::move(uncompressed_digest);
    count_hit_bytes(r, shard);
    refs.push_back(std::move(r));
  }
  return refs;
}

// The index's totals are summed through this operator, so a counter missing from it would stay 0
// in the stats although the shard references carry it.
HitByteCounts& operator+=(HitByteCounts& into, const HitByteCounts& o) {
  into.term_key_bytes += o.term_key_bytes;
  into.postings_json_bytes += o.postings_json_bytes;
  into.hit_json_bytes += o.hit_json_bytes;
  into.hit_file_path_bytes += o.hit_file_path_bytes;
  into.hit_language_bytes += o.hit_language_bytes;
  into.hit_node_type_bytes += o.hit_node_type_bytes;
  into.hit_name_bytes += o.hit_name_bytes;
  into.hit_signature_bytes += o.hit_signature_bytes;
  into.hit_signature_null_count += o.hit_signature_null_count;
  return into;
}

IndexQueryLookupFile build_index_query_lookup_file(const fs::path& repo_root, std::uint64_t max_files,
                                                   bool summary_only, bool complete, const std::string& cache_digest,
                                                   std::optional<std::string> file_manifest_digest,
                                                   const std::vector<graph::CodeQueryHit>& lookup_hits,
                                                   std::vector<QueryLookupShardRef> shards) {
  IndexQueryLookupFile l;
  l.contract = std::string(kLookupContract);
  l.repo_root_real_path = root_text(repo_root);
  // The generation is named by the cache digest, so equal caches share a generation id.
  l.generation_id = cache_digest;
  l.max_files = max_files;
  l.summary_only = summary_only;
  l.complete = complete;
  l.cache_digest = cache_digest;
  l.file_manifest_digest = std::move(file_manifest_digest);
  l.term_limit = kTermLimit;
  l.shard_count = kShardCount;
  // The values follow the member order of `QueryIndexCapabilities`: the three lookups and the
  // validated shards are on; graph traversal, callers, callees and impact are off. Reordering the
  // struct's members would silently shift them.
  l.capabilities = {true, true, true, true, false, false, false, false};
  QueryIndexStats& s = l.stats;
  // A term hashes to one shard, so summing `term_count` counts no term twice. Hits differ: one
  // filed in three shards adds 3 to `hit_count`, but 1 to `global_unique_hit_count` below.
  for (const auto& r : shards) {
    s.term_count += r.term_count;
    s.shard_bytes += r.size_bytes;
    s.hit_count += r.hit_count;
    s.posting_count += r.posting_count;
    s.legacy_repeated_hit_count += r.legacy_repeated_hit_count;
    s.raw_shard_bytes += r.raw_size_bytes;
    s.compressed_shard_bytes += r.compressed_size_bytes;
    s.byte_counts += r.byte_counts;
  }
  s.shard_count = shards.size();
  // These two are copies of totals and must come after the loop that sums them.
  s.compacted_shard_bytes = s.shard_bytes;
  s.local_hit_dictionary_entry_count = s.hit_count;
  // Goes over the full input, including hits the term limit may have kept out of the shards. The
  // path-only and parsed counts add up to the size of `lookup_hits`, duplicates included, while
  // the key set counts equal keys once.
  std::unordered_set<std::string> keys;
  for (const auto& h : lookup_hits) {
    keys.insert(lookup_hit_key(h));
    if (h.facts_level == graph::CacheFactsLevel::path_only) {
      ++s.path_only_hit_count;
    } else {
      ++s.parsed_hit_count;
    }
  }
  s.global_unique_hit_count = keys.size();
  // The move comes last because the sums and the size above still read `shards`.
  l.shards = std::move(shards);
  return l;
}

Value to_json(const IndexQueryLookupFile& l) { return json::write_record(l, lookup_fields); }

Result<IndexQueryLookupFile> parse_index_query_lookup(std::string_view text) { return json::read_json(text, read_lookup); }

// Belongs after the shards have been written: the lookup carries their digests and sizes, and
// written earlier it would point at files not yet in place.
Result<std::string> write_index_query_lookup(const fs::path& path, const IndexQueryLookupFile& lookup) {
  return graph::write_json_atomically_with_durability(path, to_json(lookup), true);
}

}  // namespace json_index
