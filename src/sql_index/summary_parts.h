// The steps of the single-file patch's summary write and database hash,
// taken one at a time by a caller that runs them apart (the hash of one
// patch beside the next patch's work).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/artifacts.h"

namespace sql_index::artifacts {

// The summary that write_summary_with_counts_and_hashes_inner puts on disk,
// unwritten.
SqlSummary summary_from_input(const std::filesystem::path& artifact_root, SummaryWriteInput input);

// What write_summary_with_known_counts_and_hashes_relaxed is given, its
// derived-report state read from the connection now.
support::Result<SummaryWriteInput> relaxed_summary_input(Connection& connection,
                                                         const std::filesystem::path& repo_root_real_path,
                                                         std::string source_epoch_hash, bool complete,
                                                         std::vector<std::string> warnings, TimingMap timings,
                                                         std::string snapshot_hash, std::string sqlite_hash,
                                                         CountReceipt counts,
                                                         std::optional<std::string> stale_reason = std::nullopt);

// The checkpoint of full_sqlite_hash alone: after it, and until the next
// commit, the main file holds the committed data.
support::Status checkpoint_for_hash(Connection& connection);

}  // namespace sql_index::artifacts
