// A small repository on disk for the cache and index tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "test_support.h"

namespace json_index_test {

namespace fs = std::filesystem;

struct Repo {
  test_support::TempDir dir;
  fs::path root;
  fs::path cache = dir / "out/index-cache.json";
  Repo() {
    fs::create_directories(dir / "repo");
    root = fs::canonical(dir / "repo");
  }
  void write(const std::string& rel, const std::string& content) { test_support::write_file(root / rel, content); }
  // The scan's candidates, sorted as the index sorts them.
  std::vector<graph::FileCandidate> candidates() const {
    std::vector<std::string> warnings;
    auto scan = graph::collect_file_candidates(root, 20000, warnings);
    std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    return scan.candidates;
  }
  // A cache entry that fits the file as it is now.
  graph::CachedParsedFile entry_for(const std::string& rel, const std::string& language) const {
    graph::CachedParsedFile e;
    e.file_path = rel;
    e.language = language;
    e.facts_level = graph::CacheFactsLevel::full;
    auto fp = graph::file_fingerprint(root / rel);
    e.size_bytes = fp->size_bytes;
    e.modified_nanos = fp->modified_nanos;
    e.parsed.language = language;
    return e;
  }
};

}  // namespace json_index_test
