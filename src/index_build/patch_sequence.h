// Patches of several files in one go, as the auto-update pass applies them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index_build/patch.h"

namespace index_build {

struct PatchFailure {
  std::string path;
  support::Error error;
};

struct PatchSequence {
  std::vector<SqlPatchReport> reports;
  std::optional<PatchFailure> failure;
};

// The files patched in order, as patch_file_sql one after another would
// patch them, each report with the hash of the database its own summary
// write describes; stops after a failure or after a report that requires a
// full resolve. The hash of one patch runs beside the next patch's work up
// to that patch's commit. `after_each` sees each report as soon as its
// summary is written.
PatchSequence patch_files_sql(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                              const std::vector<std::string>& paths, std::uint64_t max_files,
                              const DerivedReportMaterializers& materializers = {},
                              const std::function<void(const SqlPatchReport&)>& after_each = {});

}  // namespace index_build
