// An index the in-process benchmarks build once and then reuse across
// runs. Header-only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "child_process.h"

namespace bench {

// `binary index-sql` of `repo` into `art` with the fact-graph reports,
// unless `art` holds a summary already: false (after a message) when the
// build fails.
inline bool index_with_fact_graph_once(const std::string& binary, const std::filesystem::path& repo,
                                       const std::filesystem::path& art) {
  if (std::filesystem::exists(art / "summary.json")) return true;
  std::printf("indexing %s into %s (fact graph scope) ...\n", repo.c_str(), art.c_str());
  int rc = run_process({binary, "index-sql", "--repo", repo.string(), "--artifact-root", art.string(),
                        "--derived-report-scope", "fact-graph"});
  if (rc != 0) std::fprintf(stderr, "index-sql failed (%d)\n", rc);
  return rc == 0;
}

}  // namespace bench
