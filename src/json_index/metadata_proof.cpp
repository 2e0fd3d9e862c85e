#include "json_index/metadata_proof.h"

#include <set>

#include "graph/parse_driver.h"
#include "graph/utilities.h"
#include "support/text.h"

namespace json_index {

std::optional<std::string> metadata_mismatch(const std::filesystem::path& repo_root, bool summary_only,
                                             std::span<const graph::FileCandidate> candidates,
                                             const StoredFileLookup& lookup,
                                             std::span<const StoredFileFacts> stored) {
  std::set<std::string, std::less<>> seen;
  std::uint64_t missing = 0, stale = 0, orphan = 0;
  std::vector<std::string> examples;
  auto example = [&](std::string_view tag, std::string_view key) {
    if (examples.size() < 3) examples.push_back(std::string(tag) + std::string(key));
  };

  for (const graph::FileCandidate& candidate : candidates) {
    std::string key = graph::relative_path_text(candidate.path, repo_root);
    if (const StoredFileFacts* facts = lookup(key)) {
      seen.insert(key);
      auto fp = graph::file_fingerprint(candidate.path);
      if (!fp) {
        ++stale;
        example("unreadable:", key);
        continue;
      }
      bool fresh = facts->language == candidate.language && (summary_only || facts->full_facts) &&
                   facts->size_bytes == fp->size_bytes && facts->modified_nanos == fp->modified_nanos;
      if (!fresh) {
        ++stale;
        example("stale:", key);
      }
      continue;
    }
    // The index itself passes such files over, so they never get a record.
    if (auto bytes = graph::read_file_bytes(candidate.path);
        bytes && (!support::is_valid_utf8(*bytes) || graph::is_probably_generated_or_minified(*bytes))) {
      continue;
    }
    seen.insert(key);
    ++missing;
    example("missing:", key);
  }

  auto orphaned = [&](const StoredFileFacts& s) {
    return (summary_only || s.full_facts) && !seen.contains(s.file_path);
  };
  for (const StoredFileFacts& s : stored) {
    if (orphaned(s)) ++orphan;
  }
  if (missing == 0 && stale == 0 && orphan == 0) return std::nullopt;
  for (const StoredFileFacts& s : stored) {
    if (examples.size() >= 3) break;
    if (orphaned(s)) example("orphan:", s.file_path);
  }
  std::string joined;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i) joined.push_back('|');
    joined += examples[i];
  }
  return "metadata_mismatch:missing:" + std::to_string(missing) + ",stale:" + std::to_string(stale) +
         ",orphan:" + std::to_string(orphan) + ",examples:" + joined;
}

}  // namespace json_index
