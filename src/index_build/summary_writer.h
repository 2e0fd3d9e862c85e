// The build's last step: counts, derived-report state, the database hash by
// policy, the final memory and CPU readings and the guard's outcome, handed
// to the summary assembly that writes summary.json durably.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "index_build/memory_pressure.h"
#include "index_build/options.h"
#include "index_build/work_counters.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

inline constexpr const char* kNotComputed = "not-computed";
inline constexpr const char* kNotWritten = "not-written";

// Inserts the 38 default timing keys with 0 where missing.
void ensure_default_timings(TimingMap& timings);

// Consumes warnings, timings and counters. Nothing is written on failure.
support::Result<sql_index::artifacts::SqlSummaryWriteReceipt> write_sql_index_summary(
    sql_index::Connection& connection, const std::filesystem::path& artifact_root,
    const std::filesystem::path& repo_root, std::string source_epoch_hash, bool complete,
    std::vector<std::string> warnings, TimingMap timings, SqlWorkCounters counters, std::string snapshot_digest,
    SqliteHashPolicy policy, SqlMemoryPressureGuard& guard);

}  // namespace index_build
