// `run_index`, the body of the `index` subcommand: scan, reuse unchanged
// files from the JSON index cache, parse the rest in parallel, total, and on
// request write the cache with its manifest, lookup index, query and summary
// sidecars. With trust cache or verify cache metadata it answers from those
// artifacts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "json_index/reports.h"
#include "support/result.h"

namespace json_index {

// Fails only when the repository path cannot be canonicalized, when
// writing an artifact fails, or when `write_cache` would replace a file at
// `cache_path` that is not a readable index cache.
support::Result<IndexReport> run_index(const std::filesystem::path& repo_path, std::uint64_t max_files,
                                       bool summary_only, const std::optional<std::filesystem::path>& cache_path,
                                       bool write_cache, bool trust_cache, bool verify_cache_metadata);

}  // namespace json_index
