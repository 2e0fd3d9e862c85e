// The query side of the lookup index: the match rule every answer goes
// through, the check of a lookup file against the run, and the lookup of a
// query's term in its one shard, verified by digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model.h"
#include "json_index/lookup_index.h"
#include "support/result.h"

namespace json_index {

// The most bytes a shard file may hold, stored or decompressed.
inline constexpr std::size_t kMaxShardBytes = std::size_t{256} << 20;

// The query, ASCII-lower-cased, inside the name, the path or the signature
// (a missing signature reads as the empty text); the empty query matches.
bool query_hit_matches(const graph::CodeQueryHit& hit, std::string_view query);

// Copies of the first `limit` matching hits, in list order.
std::vector<graph::CodeQueryHit> filter_query_hits(std::span<const graph::CodeQueryHit> hits, std::string_view query,
                                                   std::uint64_t limit);

// The first failing check of the lookup file against the run, or nothing.
std::optional<std::string> validate_index_query_lookup(const IndexQueryLookupFile& lookup,
                                                       const std::filesystem::path& repo_root,
                                                       std::uint64_t max_files, std::string_view cache_digest);

// Hits (possibly none) when the term's shard answers; nothing on a miss
// (shard not listed, or no entry for the term); an invalid-data or OS
// error when the shard cannot be read or fails a check.
support::Result<std::optional<std::vector<graph::CodeQueryHit>>> query_lookup_terms_from_shard(
    const std::filesystem::path& cache_path, const IndexQueryLookupFile& lookup, std::string_view query,
    std::uint64_t limit, const std::filesystem::path& repo_root, std::uint64_t max_files,
    std::string_view cache_digest);

}  // namespace json_index
