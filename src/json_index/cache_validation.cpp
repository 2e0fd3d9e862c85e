/*
 * Flattens the cache's entries into two parallel vectors, the sorted keys and the facts stored for
 * each, then leaves the comparison with the scanned candidates to metadata_mismatch, which reaches
 * the entries through a lookup callback.
 */
#include "json_index/cache_validation.h"

#include <algorithm>
#include <vector>

#include "json_index/metadata_proof.h"

namespace json_index {

std::optional<std::string> validate_cache_against_file_candidates(const IndexCacheFile& cache,
                                                                  const std::filesystem::path& repo_root,
                                                                  bool summary_only,
                                                                  std::span<const graph::FileCandidate> candidates) {
  // Looked up by map key; orphans are judged by each entry's own path.
  std::vector<std::string_view> keys;
  std::vector<StoredFileFacts> stored;
  keys.reserve(cache.entries.size());
  stored.reserve(cache.entries.size());
  for (const auto& [key, e] : cache.entries) {
    keys.push_back(key);
    stored.push_back({e.file_path, e.language, is_full_facts(e), e.size_bytes, e.modified_nanos});
  }
  StoredFileLookup lookup = [&](const std::string& key) -> const StoredFileFacts* {
    // The binary search relies on the map handing out its keys in ascending order. Position i in
    // keys is position i in stored, so an index found in one serves the other.
    auto it = std::lower_bound(keys.begin(), keys.end(), std::string_view(key));
    if (it == keys.end() || *it != key) return nullptr;
    return &stored[static_cast<std::size_t>(it - keys.begin())];
  };
  return metadata_mismatch(repo_root, summary_only, candidates, lookup, stored);
}

}  // namespace json_index
