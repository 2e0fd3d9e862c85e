// The file-metadata proof shared by the cache check against a scan and the
// verified-summary report: every candidate must have a record whose
// language, facts depth, size and modification time still fit, and no
// record that matters may lack a candidate. Never parses, never hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model.h"

namespace json_index {

// What the proof compares of a stored record.
struct StoredFileFacts {
  std::string_view file_path;
  std::string_view language;
  bool full_facts = false;
  std::uint64_t size_bytes = 0;
  graph::u128 modified_nanos = 0;
};

// Looks a normalized repository-relative path up among the records.
using StoredFileLookup = std::function<const StoredFileFacts*(const std::string& key)>;

// Nothing when everything fits, else
// "metadata_mismatch:missing:{m},stale:{s},orphan:{o},examples:{e}" with at
// most three examples: candidate problems in candidate order, then orphans
// in the order of `stored`. An uncached candidate that cannot be parsed
// anyway (generated or minified text, bytes that are not UTF-8) is passed
// over; one that cannot be read counts as missing.
std::optional<std::string> metadata_mismatch(const std::filesystem::path& repo_root, bool summary_only,
                                             std::span<const graph::FileCandidate> candidates,
                                             const StoredFileLookup& lookup,
                                             std::span<const StoredFileFacts> stored);

}  // namespace json_index
