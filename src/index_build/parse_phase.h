// The parse phase: every candidate of a build through the file projection,
// on one thread or on a pool, each result handed to the build's writer
// through its write queue (which puts them back in candidate order), and
// the per-thread counters merged once.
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
#include "index_build/write_queue.h"
#include "support/result.h"
#include "support/text.h"
#include "residency/residency.h"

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

// How one build parses: the skip settings and the parse threads.
struct ParsePlan {
  ParseSkipOptions options;
  // A dedicated pool of this many threads (QUOR_SQL_PARSE_THREADS); else
  // the pool of the thread that parses.
  std::optional<std::uint64_t> pool_threads;
  // Parse threads at once; 1 parses on the calling thread in candidate order.
  std::uint64_t threads = 1;
  // What the parse threads derive for the writer beside each projection.
  bool epoch_lines = false;
  bool edge_inputs = false;
  bool node_rows_plans = false;
};

// Reads the settings for a parse of `candidates` files and records its
// parallelism counters (available, pool, configured and effective threads).
ParsePlan plan_parse(std::size_t candidates, SqlWorkCounters& counters);

// Parses every candidate the queue hands out and delivers its projection
// (none when skipped or dropped) with what the plan derives from it, until
// the queue has no more claims. The
// parse threads' counters are merged into `counters` at the end; each
// candidate's outcome goes to its slot of `outcomes` when given (sized like
// the candidates). An exception of a parse thread stops the queue with it
// (fail_parse) and is not rethrown here.
void parse_into_queue(const ParsePlan& plan, const std::filesystem::path& repo_root,
                      std::span<const graph::FileCandidate> candidates,
                      const residency::SqlResidencyOptions& residency, WriteQueue& queue, SqlWorkCounters& counters,
                      std::vector<CandidateOutcome>* outcomes = nullptr);

// The skipped files by reason, each named with the reason's count in
// candidate order (the first 100, then "+{rest} more"):
// "skipped_invalid_utf8:{n}:{path}", "skipped_unreadable:{n}:{path}",
// "skipped_vanished:{n}:{path}", "skipped_binary:{n}:{path}" (NUL bytes in
// the probe), "skipped_too_large:{n}:{path}"; then the parses that ran out
// of their budget, counted with the first path:
// "parse_budget_fallback:{n}:{path}".
void append_candidate_warnings(const std::filesystem::path& repo_root, std::span<const graph::FileCandidate> candidates,
                               const std::vector<CandidateOutcome>& outcomes, std::vector<std::string>& warnings);

// The projections of the candidates not skipped, in candidate order, all
// held at once. Never fails (a parse thread's exception is rethrown). With
// `warnings`, the candidate warnings above.
std::vector<FileProjection> parse_candidates_with_options(const std::filesystem::path& repo_root,
                                                          std::span<const graph::FileCandidate> candidates,
                                                          SqlWorkCounters& counters,
                                                          const residency::SqlResidencyOptions& residency,
                                                          std::vector<std::string>* warnings = nullptr);

// Size from the file's metadata (links followed); 0 for a missing path.
support::Result<std::uint64_t> file_bytes(const std::filesystem::path& path);

}  // namespace index_build
