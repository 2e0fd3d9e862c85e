#include "json_index/metadata_proof.h"

#include <set>

#include "graph/parse_driver.h"
#include "graph/utilities.h"
#include "support/text.h"

namespace json_index {

namespace {

// The mismatches found so far and the first three of them as examples.
struct MismatchTally {
  std::set<std::string, std::less<>> seen;
  std::uint64_t missing = 0, stale = 0, orphan = 0;
  std::vector<std::string> examples;

  void example(std::string_view tag, std::string_view key) {
    if (examples.size() < 3) examples.push_back(std::string(tag) + std::string(key));
  }
};

// Each candidate against its stored facts: stale when unreadable or its
// language, facts level, size or time differ; missing when it has none.
void tally_candidates(MismatchTally& t, const std::filesystem::path& repo_root, bool summary_only,
                      std::span<const graph::FileCandidate> candidates, const StoredFileLookup& lookup) {
  for (const graph::FileCandidate& candidate : candidates) {
    std::string key = graph::relative_path_text(candidate.path, repo_root);
    if (const StoredFileFacts* facts = lookup(key)) {
      t.seen.insert(key);
      auto fp = graph::file_fingerprint(candidate.path);
      if (!fp) {
        ++t.stale;
        t.example("unreadable:", key);
        continue;
      }
      bool fresh = facts->language == candidate.language && (summary_only || facts->full_facts) &&
                   facts->size_bytes == fp->size_bytes && facts->modified_nanos == fp->modified_nanos;
      if (!fresh) {
        ++t.stale;
        t.example("stale:", key);
      }
      continue;
    }
    // The index itself passes such files over, so they never get a record.
    if (auto bytes = graph::read_file_bytes(candidate.path);
        bytes && (!support::is_valid_utf8(*bytes) || graph::is_probably_generated_or_minified(*bytes))) {
      continue;
    }
    t.seen.insert(key);
    ++t.missing;
    t.example("missing:", key);
  }
}

// Stored files no candidate matched; their examples follow the candidates'.
void tally_orphans(MismatchTally& t, bool summary_only, std::span<const StoredFileFacts> stored) {
  for (const StoredFileFacts& s : stored) {
    if ((summary_only || s.full_facts) && !t.seen.contains(s.file_path)) {
      ++t.orphan;
      t.example("orphan:", s.file_path);
    }
  }
}

}  // namespace

std::optional<std::string> metadata_mismatch(const std::filesystem::path& repo_root, bool summary_only,
                                             std::span<const graph::FileCandidate> candidates,
                                             const StoredFileLookup& lookup,
                                             std::span<const StoredFileFacts> stored) {
  MismatchTally t;
  tally_candidates(t, repo_root, summary_only, candidates, lookup);
  tally_orphans(t, summary_only, stored);
  if (t.missing == 0 && t.stale == 0 && t.orphan == 0) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < t.examples.size(); ++i) {
    if (i) joined.push_back('|');
    joined += t.examples[i];
  }
  return "metadata_mismatch:missing:" + std::to_string(t.missing) + ",stale:" + std::to_string(t.stale) +
         ",orphan:" + std::to_string(t.orphan) + ",examples:" + joined;
}

}  // namespace json_index
