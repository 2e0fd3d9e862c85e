// Keeping an index current without naming files: one auto-update pass
// (compare the stored file records with the disk, patch what changed, or
// rebuild / mark the summary stale when patching is not enough) and the
// full reindex with fixed options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "index_build/derived_reports.h"
#include "index_build/patch.h"
#include "sql_index/receipts.h"
#include "sql_index/types.h"
#include "support/json.h"
#include "support/result.h"

namespace index_build {

struct SqlAutoUpdateOptions {
  std::uint64_t max_files = 50000;
  std::uint64_t max_changes = 32;
  std::uint64_t poll_interval_ms = 1000;  // echoed only
  bool reindex_on_surface_change = true;
};

struct SqlAutoUpdateReport {
  std::string op = "auto_update";
  std::string mode;  // "reindex", "stale", "patch", "noop"
  std::uint64_t poll_interval_ms = 0;
  std::uint64_t scanned_file_count = 0;
  std::vector<std::string> stale_paths;
  std::vector<std::string> new_paths;      // left out when empty
  std::vector<std::string> deleted_paths;  // left out when empty
  std::vector<std::string> patched_paths;
  std::vector<std::string> failed_paths;
  std::uint64_t patch_count = 0;
  std::uint64_t max_changes = 0;
  bool reindex_triggered = false;
  std::optional<std::string> reindex_reason;
  std::optional<support::json::u128> reindex_duration_ms;
  sql_index::ReportBasis basis;
  bool local_artifact_writes = false;
  std::vector<SqlPatchReport> patches;  // left out when empty
  sql_index::TimingMap timings_ms;      // left out when empty
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlAutoUpdateReport& report);

// The full build with the reindex options (no snapshot, full hashing, mode
// full, deferred ranks and terms); its summary or error unchanged.
support::Result<sql_index::SqlSummary> reindex_sql(const std::filesystem::path& repo_root,
                                                   const std::filesystem::path& artifact_root,
                                                   std::uint64_t max_files,
                                                   const DerivedReportMaterializers& materializers = {});

// One pass. Per-file problems go to the report; errors are the kill switch,
// an unusable root or database, and a failed rebuild.
support::Result<SqlAutoUpdateReport> auto_update_sql(const std::filesystem::path& repo_root,
                                                     const std::filesystem::path& artifact_root,
                                                     const SqlAutoUpdateOptions& options,
                                                     const DerivedReportMaterializers& materializers = {});

// Repository-relative paths the build would take as candidates (source
// files and the documents it stores by path), at most `max_files`; walk
// errors and the cap become "auto_update_"-prefixed warnings.
std::set<std::string> supported_repo_paths(const std::filesystem::path& repo_root, std::uint64_t max_files,
                                           std::vector<std::string>& warnings);

}  // namespace index_build
