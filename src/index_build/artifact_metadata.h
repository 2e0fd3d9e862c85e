// The build's bookkeeping in `artifact_metadata` (one row per key) and two
// measurement helpers of the warm-up receipts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

// INSERT OR REPLACE of one key.
support::Status set_artifact_metadata(sql_index::Connection& connection, std::string_view key,
                                      std::string_view value);

// The value of `key`, or nothing when no row holds it. A database without the
// table, or a stored value that is not text, is an error.
support::Result<std::optional<std::string>> artifact_metadata_value(sql_index::Connection& connection,
                                                                    std::string_view key);

// The derived-report keys of a graph that changed under its whole-epoch
// reports (a patch): the dead-code and reuse candidates become stale (epoch
// markers empty, statuses "deferred", policy "lazy_or_explicit"), so the
// next query rebuilds each once; the fact graph keeps its status.
// "derivedReportsStatus" follows the three report statuses.
support::Status mark_candidate_reports_stale(sql_index::Connection& connection);

// After a lazy rebuild wrote the epoch marker `epoch_key`
// ("deadCodeCandidatesEpoch" or "reuseCandidatesEpoch"): that report's
// status becomes "complete" and "derivedReportsStatus" follows.
support::Status record_candidate_report_built(sql_index::Connection& connection, std::string_view epoch_key);

// Column 0 of the single row of `sql` as a count (negative reads as 0); a
// statement that returns no row is an error.
support::Result<std::uint64_t> scalar_count(sql_index::Connection& connection, std::string_view sql);

// Bytes under `path` (links followed): 0 when missing, a file's length, the
// sum over a directory's entries; the first I/O error ends the walk.
support::Result<std::uint64_t> directory_bytes(const std::filesystem::path& path);

}  // namespace index_build
