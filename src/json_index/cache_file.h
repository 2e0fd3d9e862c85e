// The JSON index cache: one file holding the parse result of every indexed
// source file with the metadata that decides whether it may be reused, and
// the names of the sidecar files derived from its path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "graph/model.h"
#include "graph/parse_driver.h"
#include "support/json.h"
#include "support/result.h"

namespace json_index {

inline constexpr std::string_view kProducer = "quor-zero-rirudoraruvu-vrel";
inline constexpr std::string_view kCacheKind = "quor_code_intelligence_vrel_index_cache";
inline constexpr std::uint32_t kSchemaVersion = 1;

struct IndexCacheFile {
  std::string kind = std::string(kCacheKind);
  std::uint32_t schema_version = kSchemaVersion;
  std::string producer = std::string(kProducer);
  std::optional<std::string> repo_root_real_path;
  std::optional<std::uint64_t> max_files;
  std::optional<bool> summary_only;
  std::optional<bool> complete;
  // Keyed by path; written in ascending byte order of the keys.
  std::map<std::string, graph::CachedParsedFile> entries;
};

// The header every sidecar of the cache starts with: the cache's own keys
// and the digest of the cache it was made from. `kind` names the sidecar.
struct SidecarHeader {
  std::string kind;
  std::uint32_t schema_version = kSchemaVersion;
  std::string producer = std::string(kProducer);
  std::string repo_root_real_path;
  std::uint64_t max_files = 0;
  bool summary_only = false;
  bool complete = false;
  std::string cache_digest;
};

inline SidecarHeader sidecar_header(std::string_view kind) {
  SidecarHeader h;
  h.kind = kind;
  return h;
}

struct ReadCacheResult {
  IndexCacheFile cache;
  std::string digest;  // "sha256:..." of the bytes read
};

// The fixed header, every optional key null, no entries.
IndexCacheFile empty_index_cache();

// Full facts: factsLevel "full", or no factsLevel and not summary-only.
bool is_full_facts(const std::optional<graph::CacheFactsLevel>& facts_level, bool summary_only);
inline bool is_full_facts(const graph::CachedParsedFile& e) { return is_full_facts(e.facts_level, e.summary_only); }

// The canonical root as stored in every artifact (invalid UTF-8 replaced).
std::string root_text(const std::filesystem::path& root);

// Sidecar paths beside the cache: the cache's file name less a trailing
// ".json" ("index-cache.json" when the name is missing or not UTF-8), then
// the suffix. Never touch the file system.
std::filesystem::path summary_path_for_cache(const std::filesystem::path& cache_path);
std::filesystem::path file_manifest_path_for_cache(const std::filesystem::path& cache_path);
std::filesystem::path query_path_for_cache(const std::filesystem::path& cache_path);
std::filesystem::path query_lookup_path_for_cache(const std::filesystem::path& cache_path);
std::filesystem::path query_lookup_shard_dir_for_cache(const std::filesystem::path& cache_path);

// Compact JSON, keys in declared order.
std::string serialize_index_cache(const IndexCacheFile& cache);
// Strict reader: unknown keys ignored; a repeated, missing or mistyped key
// fails (invalid data).
support::Result<IndexCacheFile> parse_index_cache(std::string_view text);

// A missing file reads as the empty cache with the digest of its compact
// text; other read errors pass through; a malformed file gives invalid data
// "invalid cache json at {path}: {e}".
support::Result<ReadCacheResult> read_index_cache_with_digest(const std::filesystem::path& cache_path);

// The first of a sidecar's kind, schema version, producer, root and file
// limit checks that fails, as "{prefix}kind_mismatch",
// "{prefix}schema_version_mismatch", "{prefix}producer_mismatch",
// "{prefix}repo_root_mismatch" or "{prefix}max_files_mismatch".
std::optional<std::string> sidecar_header_reason(const SidecarHeader& header, std::string_view kind,
                                                 std::string_view prefix, const std::filesystem::path& repo_root,
                                                 std::uint64_t max_files);

// The first failing header check as a reason code, or nothing when the
// header fits the run.
std::optional<std::string> validate_index_cache(const IndexCacheFile& cache, const std::filesystem::path& repo_root,
                                                std::uint64_t max_files, bool summary_only);

// Durable atomic write of the serialized cache; returns its digest text.
support::Result<std::string> write_index_cache(const std::filesystem::path& cache_path, const IndexCacheFile& cache);

// The whole file as UTF-8 text (invalid data when it is not); OS errors
// pass through unchanged.
support::Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace json_index
