// The cache's entries against a fresh scan, by file metadata alone.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "graph/model.h"
#include "json_index/cache_file.h"

namespace json_index {

// Nothing when every candidate has a fitting entry and no entry that
// matters lacks a candidate; else the "metadata_mismatch:..." reason.
// Reads metadata, and content only of candidates without an entry.
std::optional<std::string> validate_cache_against_file_candidates(const IndexCacheFile& cache,
                                                                  const std::filesystem::path& repo_root,
                                                                  bool summary_only,
                                                                  std::span<const graph::FileCandidate> candidates);

}  // namespace json_index
