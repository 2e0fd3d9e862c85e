// The sharded lookup index: lookup hits filed under their terms into 64
// shards by FNV-1a of the term, each shard a hit dictionary with postings,
// written zstd-compressed with its digests; and the lookup file that lists
// the shards with capabilities and statistics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/model.h"
#include "json_index/cache_file.h"
#include "support/result.h"

namespace json_index {

inline constexpr std::string_view kLookupShardKind = "quor_code_intelligence_vrel_index_query_lookup_shard";
inline constexpr std::string_view kLookupKind = "quor_code_intelligence_vrel_index_query_lookup";
inline constexpr std::string_view kLookupContract = "VrelCodeGraphQueryIndexV1";

enum class QueryLookupShardLayout { legacy_terms, hit_dictionary_postings_v1 };
enum class QueryLookupShardEncoding { json, zstd_json_v1 };

struct IndexQueryLookupShardFile {
  SidecarHeader header = sidecar_header(kLookupShardKind);
  std::uint64_t term_limit = 0;
  std::string shard_id;
  QueryLookupShardLayout layout = QueryLookupShardLayout::legacy_terms;
  std::map<std::string, std::vector<graph::CodeQueryHit>> terms;
  std::vector<graph::CodeQueryHit> hits;
  std::map<std::string, std::vector<std::uint32_t>> postings;
};

// What a shard's term keys, postings and hits take, as a shard's reference
// and the index's stats count it.
struct HitByteCounts {
  std::uint64_t term_key_bytes = 0;
  std::uint64_t postings_json_bytes = 0;
  std::uint64_t hit_json_bytes = 0;
  std::uint64_t hit_file_path_bytes = 0;
  std::uint64_t hit_language_bytes = 0;
  std::uint64_t hit_node_type_bytes = 0;
  std::uint64_t hit_name_bytes = 0;
  std::uint64_t hit_signature_bytes = 0;
  std::uint64_t hit_signature_null_count = 0;
};

HitByteCounts& operator+=(HitByteCounts& into, const HitByteCounts& other);

struct QueryLookupShardRef {
  std::string shard_id;
  std::string relative_path;
  std::string digest;
  std::uint64_t term_count = 0;
  std::uint64_t size_bytes = 0;
  std::uint64_t hit_count = 0;
  std::uint64_t posting_count = 0;
  std::uint64_t legacy_repeated_hit_count = 0;
  std::uint64_t raw_size_bytes = 0;
  std::uint64_t compressed_size_bytes = 0;
  QueryLookupShardEncoding encoding = QueryLookupShardEncoding::json;
  std::optional<std::string> uncompressed_digest;
  HitByteCounts byte_counts;
};

struct QueryIndexCapabilities {
  bool symbol_lookup = false;
  bool file_path_lookup = false;
  bool substring_lookup = false;
  bool digest_validated_shards = false;
  bool graph_traversal = false;
  bool callers = false;
  bool callees = false;
  bool impact = false;
};

struct QueryIndexStats {
  std::uint64_t term_count = 0;
  std::uint64_t shard_count = 0;
  std::uint64_t shard_bytes = 0;
  std::uint64_t hit_count = 0;
  std::uint64_t posting_count = 0;
  std::uint64_t legacy_repeated_hit_count = 0;
  std::uint64_t compacted_shard_bytes = 0;
  std::uint64_t raw_shard_bytes = 0;
  std::uint64_t compressed_shard_bytes = 0;
  std::uint64_t global_unique_hit_count = 0;
  std::uint64_t local_hit_dictionary_entry_count = 0;
  std::uint64_t path_only_hit_count = 0;
  std::uint64_t parsed_hit_count = 0;
  HitByteCounts byte_counts;
};

struct IndexQueryLookupFile {
  std::string kind = std::string(kLookupKind);
  std::uint32_t schema_version = kSchemaVersion;
  std::string producer = std::string(kProducer);
  std::string contract;
  std::string repo_root_real_path;
  std::string generation_id;
  std::uint64_t max_files = 0;
  bool summary_only = false;
  bool complete = false;
  std::string cache_digest;
  std::optional<std::string> file_manifest_digest;  // left out when absent
  std::uint64_t term_limit = 0;
  std::uint64_t shard_count = 0;
  QueryIndexCapabilities capabilities;
  QueryIndexStats stats;
  std::vector<QueryLookupShardRef> shards;
};

// The path hits of the manifest: one per file in no supported language.
std::vector<graph::CodeQueryHit> manifest_path_hits(const std::vector<graph::CommonFileManifestEntry>& entries);

// "<stem>.lookup-shards/<id>.json.zst".
std::string shard_relative_path(const std::filesystem::path& cache_path, std::string_view shard_id);

// 64 (relative path, shard) pairs in shard order. Never fails.
std::vector<std::pair<std::string, IndexQueryLookupShardFile>> build_index_query_lookup_shards(
    const std::filesystem::path& cache_path, const std::filesystem::path& repo_root, std::uint64_t max_files,
    bool summary_only, bool complete, const std::string& cache_digest,
    const std::vector<graph::CodeQueryHit>& lookup_hits);

support::json::Value to_json(const IndexQueryLookupShardFile& shard);
support::Result<IndexQueryLookupShardFile> parse_index_query_lookup_shard(std::string_view text);

// Writes every shard (compact JSON, zstd level 3, durable) beside the cache
// and describes each; the first error ends the writer.
support::Result<std::vector<QueryLookupShardRef>> write_index_query_lookup_shards(
    const std::filesystem::path& cache_path,
    const std::vector<std::pair<std::string, IndexQueryLookupShardFile>>& shards);

IndexQueryLookupFile build_index_query_lookup_file(const std::filesystem::path& repo_root, std::uint64_t max_files,
                                                   bool summary_only, bool complete, const std::string& cache_digest,
                                                   std::optional<std::string> file_manifest_digest,
                                                   const std::vector<graph::CodeQueryHit>& lookup_hits,
                                                   std::vector<QueryLookupShardRef> shards);

support::json::Value to_json(const IndexQueryLookupFile& lookup);
support::Result<IndexQueryLookupFile> parse_index_query_lookup(std::string_view text);
support::Result<std::string> write_index_query_lookup(const std::filesystem::path& path,
                                                      const IndexQueryLookupFile& lookup);

// zstd at level 3 as one stream; the decoder takes every frame of the
// buffer and fails past `max_output` bytes.
support::Result<std::string> zstd_compress(std::string_view bytes);
support::Result<std::string> zstd_decompress(std::string_view bytes, std::size_t max_output);

}  // namespace json_index
