// A scratch repository built and updated through the index build's own
// functions, for the tests that link the build.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "index_build/auto_update.h"
#include "index_build/pipeline.h"
#include "test_support.h"

namespace test_support {

// The files (relative path, text) under `dir/repo`, whose real path is
// `root`; the artifacts under `dir/out`.
struct BuildRepo {
  explicit BuildRepo(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) write_file(dir / "repo" / path, text);
    root = std::filesystem::canonical(dir / "repo");
  }
  TempDir dir;
  std::filesystem::path root;
  std::filesystem::path artifacts = dir / "out";

  void build(const index_build::SqlIndexOptions& options = {}) {
    auto summary = index_build::index_sql_with_options(root, artifacts, 50000, options);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }
  index_build::SqlAutoUpdateReport pass(const index_build::SqlAutoUpdateOptions& options = {}) {
    auto report = index_build::auto_update_sql(root, artifacts, options);
    EXPECT_TRUE(report.ok()) << report.error().message;
    return report.ok() ? *report : index_build::SqlAutoUpdateReport{};
  }
};

}  // namespace test_support
