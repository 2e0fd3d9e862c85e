// The parse phase: every candidate of a build through the file projection,
// sequentially or on a work-stealing pool, with the results put back in
// candidate order and the per-file counters merged once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graph/model.h"
#include "index_build/file_projection.h"
#include "index_build/work_counters.h"
#include "support/result.h"
#include "support/text.h"
#include "workspace/residency.h"

namespace index_build {

inline constexpr std::uint64_t kDefaultMaxFileBytes = 524288;
inline constexpr std::uint64_t kDefaultBinaryProbeBytes = 512;
// Caps on environment sizes, so a stray value cannot exhaust memory or threads.
inline constexpr std::uint64_t kMaxBinaryProbeBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxParseThreads = 256;

using support::parse_unsigned_decimal;

// The build's settings from QUOR_SQL_SKIP_POLICY, QUOR_SQL_MAX_FILE_BYTES and
// QUOR_SQL_BINARY_PROBE_BYTES (the probe capped at 1 MiB).
ParseSkipOptions parse_skip_options_from_env();
// QUOR_SQL_PARSE_THREADS when a valid number greater than 1 (capped at 256).
std::optional<std::uint64_t> parse_threads_from_env();
// False for QUOR_SQL_PARALLEL_PARSE "0", else for QUOR_SQL_PARSE_THREADS "1",
// else the kill-switch state. Read at every call.
bool parallel_parse_enabled();

// The projections of the candidates not skipped, in candidate order. Never
// fails. With `warnings`, the dropped files and the parses that ran out of
// their budget are named by reason, each with its count and first path in
// candidate order: "skipped_invalid_utf8:{n}:{path}",
// "skipped_unreadable:{n}:{path}", "skipped_vanished:{n}:{path}",
// "parse_budget_fallback:{n}:{path}".
std::vector<FileProjection> parse_candidates_with_options(const std::filesystem::path& repo_root,
                                                          std::span<const graph::FileCandidate> candidates,
                                                          SqlWorkCounters& counters,
                                                          const workspace::SqlResidencyOptions& residency,
                                                          std::vector<std::string>* warnings = nullptr);

// The parallel body on the current pool: one entry per candidate in
// candidate order, and the merged counters; each candidate's outcome goes
// to its slot of `outcomes` when given (sized like the candidates).
std::pair<std::vector<std::pair<std::uint64_t, std::optional<FileProjection>>>, SqlWorkCounters>
parse_candidates_parallel(const std::filesystem::path& repo_root, std::span<const graph::FileCandidate> candidates,
                          const ParseSkipOptions& options, const workspace::SqlResidencyOptions& residency,
                          std::vector<CandidateOutcome>* outcomes = nullptr);

// Size from the file's metadata (links followed); 0 for a missing path.
support::Result<std::uint64_t> file_bytes(const std::filesystem::path& path);

}  // namespace index_build
