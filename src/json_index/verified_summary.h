// The `index` report answered from the summary sidecar alone, once file
// metadata proves that every signed file is unchanged and none was added or
// removed. Never falls back to the cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "graph/candidate_scan.h"
#include "json_index/reports.h"
#include "json_index/summary_file.h"

namespace json_index {

// A report whose counters, count maps and edge statistics are the
// summary's (files as `fileCount` and `parsedFileCount`; skipped files and
// coverage as the summary recorded them).
IndexReport report_from_summary_totals(const std::filesystem::path& repo_root, Clock::time_point started,
                                       const IndexCacheSummaryFile& summary);

// The summary's header has been found fitting and it has signatures;
// `candidates` are in candidate order. Returns the verified report or a
// rejection; never fails.
IndexReport index_report_from_metadata_verified_summary(
    const std::filesystem::path& repo_root, Clock::time_point started, std::uint64_t max_files, bool summary_only,
    const IndexCacheSummaryFile& summary, std::span<const graph::FileCandidate> candidates,
    std::uint64_t skipped_file_count, bool scan_truncated, graph::CoverageReport coverage, CacheReport cache_report,
    std::vector<std::string> warnings);

}  // namespace json_index
