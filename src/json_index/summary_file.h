// The summary sidecar: the cache header again, the cache digest, the run's
// totals and one metadata signature per cached file that matters, so that a
// later run can prove from file metadata alone that nothing changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/model.h"
#include "json_index/cache_file.h"
#include "json_index/reports.h"
#include "support/result.h"

namespace json_index {

inline constexpr std::string_view kSummaryKind = "quor_code_intelligence_vrel_index_summary";

// A cache entry's metadata without its parse result.
struct CachedFileSignature {
  std::string file_path;
  std::string language;
  std::optional<graph::CacheFactsLevel> facts_level;
  bool summary_only = false;
  std::uint64_t size_bytes = 0;
  graph::u128 modified_nanos = 0;
  bool operator==(const CachedFileSignature&) const = default;
};

struct IndexCacheSummaryFile {
  SidecarHeader header = sidecar_header(kSummaryKind);
  RunTotals totals;
  std::vector<CachedFileSignature> file_signatures;
  std::optional<std::string> file_manifest_digest;  // key left out when absent
  std::optional<std::string> file_manifest_path;
};

inline bool is_full_facts(const CachedFileSignature& s) { return is_full_facts(s.facts_level, s.summary_only); }

// Signatures of the entries a run of this kind relies on (every entry when
// summary-only, else the full-facts ones), sorted by path bytes.
std::vector<CachedFileSignature> file_signatures_from_cache(const IndexCacheFile& cache, bool summary_only);

support::json::Value to_json(const IndexCacheSummaryFile& summary);
support::Result<IndexCacheSummaryFile> parse_index_cache_summary(std::string_view text);

// Durable atomic write; the digest text of the bytes written.
support::Result<std::string> write_index_cache_summary(const std::filesystem::path& path,
                                                       const IndexCacheSummaryFile& summary);

struct ReadSummaryResult {
  IndexCacheSummaryFile summary;
  std::string digest;
};
// Every read failure passes through (a missing file is not-found); a
// malformed file gives "invalid cache summary json at {path}: {e}".
support::Result<ReadSummaryResult> read_index_cache_summary_with_digest(const std::filesystem::path& path);

// The first failing header check as a reason code, or nothing.
std::optional<std::string> validate_index_cache_summary(const IndexCacheSummaryFile& summary,
                                                        const std::filesystem::path& repo_root,
                                                        std::uint64_t max_files, bool summary_only);

}  // namespace json_index
