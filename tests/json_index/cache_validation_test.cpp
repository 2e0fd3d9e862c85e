// The cache's entries against a scan, by metadata only.
#include "json_index/cache_validation.h"

#include <gtest/gtest.h>

#include "repo_fixture.h"

using namespace json_index;
using json_index_test::Repo;

namespace {

IndexCacheFile cache_of(const Repo& repo, const std::vector<std::string>& python_files) {
  IndexCacheFile cache = empty_index_cache();
  for (const auto& f : python_files) cache.entries.emplace(f, repo.entry_for(f, "python"));
  return cache;
}

}  // namespace

TEST(CacheValidation, MatchingCacheFits) {
  Repo repo;
  repo.write("a.py", "x = 1\n");
  repo.write("b/c.py", "y = 2\n");
  IndexCacheFile cache = cache_of(repo, {"a.py", "b/c.py"});
  EXPECT_EQ(validate_cache_against_file_candidates(cache, repo.root, false, repo.candidates()), std::nullopt);
}

TEST(CacheValidation, StaleMissingAndOrphanCounts) {
  struct Case {
    const char* name;
    void (*change)(Repo&, IndexCacheFile&);
    bool summary_only;
    std::string reason;
  } cases[] = {
      {"orphan only", [](Repo&, IndexCacheFile&) {}, false,
       "metadata_mismatch:missing:0,stale:0,orphan:1,examples:orphan:gone.py"},
      {"size grew", [](Repo& r, IndexCacheFile&) { r.write("a.py", "x = 11\n"); }, false,
       "metadata_mismatch:missing:0,stale:1,orphan:1,examples:stale:a.py|orphan:gone.py"},
      {"language differs", [](Repo&, IndexCacheFile& c) { c.entries.at("b.py").language = "ruby"; }, false,
       "metadata_mismatch:missing:0,stale:1,orphan:1,examples:stale:b.py|orphan:gone.py"},
      {"summary entry in a full run is stale, never an orphan",
       [](Repo&, IndexCacheFile& c) {
         c.entries.at("a.py").facts_level = graph::CacheFactsLevel::summary;
         c.entries.at("gone.py").facts_level = graph::CacheFactsLevel::summary;
       },
       false, "metadata_mismatch:missing:0,stale:1,orphan:0,examples:stale:a.py"},
      {"summary entries in a summary-only run",
       [](Repo&, IndexCacheFile& c) { c.entries.at("gone.py").facts_level = graph::CacheFactsLevel::summary; }, true,
       "metadata_mismatch:missing:0,stale:0,orphan:1,examples:orphan:gone.py"},
      {"new file, then orphan", [](Repo& r, IndexCacheFile&) { r.write("n.py", "z = 3\n"); }, false,
       "metadata_mismatch:missing:1,stale:0,orphan:1,examples:missing:n.py|orphan:gone.py"},
      {"generated and non-UTF-8 new files are passed over",
       [](Repo& r, IndexCacheFile&) {
         r.write("g.py", "# @generated\nz = 3\n");
         r.write("bin.py", "z = '\xff'\n");
       },
       false, "metadata_mismatch:missing:0,stale:0,orphan:1,examples:orphan:gone.py"},
  };
  for (const auto& c : cases) {
    Repo r;
    r.write("a.py", "x = 1\n");
    r.write("b.py", "x = 1\n");
    IndexCacheFile cc = cache_of(r, {"a.py", "b.py"});
    auto gone = r.entry_for("a.py", "python");
    gone.file_path = "gone.py";
    cc.entries.emplace("gone.py", gone);
    c.change(r, cc);
    EXPECT_EQ(validate_cache_against_file_candidates(cc, r.root, c.summary_only, r.candidates()), c.reason) << c.name;
  }
}

TEST(CacheValidation, AtMostThreeExamplesCandidatesFirst) {
  Repo repo;
  std::vector<std::string> files = {"a.py", "b.py", "c.py", "d.py", "e.py"};
  for (const auto& f : files) repo.write(f, "x = 1\n");
  IndexCacheFile cache = cache_of(repo, files);
  for (auto& [key, e] : cache.entries) e.size_bytes += 1;
  for (std::string gone : {"x.py", "y.py"}) {
    auto e = repo.entry_for("a.py", "python");
    e.file_path = gone;
    cache.entries.emplace(gone, e);
  }
  EXPECT_EQ(validate_cache_against_file_candidates(cache, repo.root, false, repo.candidates()),
            "metadata_mismatch:missing:0,stale:5,orphan:2,examples:stale:a.py|stale:b.py|stale:c.py");
  // No candidates at all: every eligible entry is an orphan.
  EXPECT_EQ(validate_cache_against_file_candidates(cache, repo.root, false, {}),
            "metadata_mismatch:missing:0,stale:0,orphan:7,examples:orphan:a.py|orphan:b.py|orphan:c.py");
}

TEST(CacheValidation, VanishedCachedFileIsUnreadable) {
  Repo repo;
  repo.write("a.py", "x = 1\n");
  IndexCacheFile cache = cache_of(repo, {"a.py"});
  auto candidates = repo.candidates();
  std::filesystem::remove(repo.root / "a.py");
  EXPECT_EQ(validate_cache_against_file_candidates(cache, repo.root, false, candidates),
            "metadata_mismatch:missing:0,stale:1,orphan:0,examples:unreadable:a.py");
}
