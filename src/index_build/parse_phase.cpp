// The parse phase. Settings are read from the environment once per build.
// A parallel run maps the candidates onto a oneTBB arena (the calling
// thread's, or a dedicated one of QUOR_SQL_PARSE_THREADS threads), writing
// each projection into its candidate's slot, so the order needs no sort and
// the result does not depend on the thread count. Each worker thread keeps
// its own counters; they are merged on the calling thread afterwards. The
// per-file values are integers merged by sums and maxima, so the totals are
// the same as merging file by file.
#include "index_build/parse_phase.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "graph/utilities.h"
#include "sql_index/kill_switch.h"
#include "support/env.h"

namespace index_build {

namespace {

std::uint64_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::uint64_t>(CPU_COUNT(&set));
  return 0;
}

std::optional<std::uint64_t> env_number(std::string_view name) { return support::env_unsigned(name); }

// One warning per reason that occurred: its count and its first path.
void append_candidate_warnings(const std::filesystem::path& repo_root, std::span<const graph::FileCandidate> candidates,
                               const std::vector<CandidateOutcome>& outcomes, std::vector<std::string>& warnings) {
  struct Reason {
    const char* code;
    bool (*matches)(const CandidateOutcome&);
  };
  static const Reason kReasons[] = {
      {"skipped_invalid_utf8", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::invalid_utf8; }},
      {"skipped_unreadable", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::unreadable; }},
      {"skipped_vanished", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::vanished; }},
      {"parse_budget_fallback", [](const CandidateOutcome& o) { return o.parse_budget_fallback; }},
  };
  for (const Reason& reason : kReasons) {
    std::size_t count = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (!reason.matches(outcomes[i])) continue;
      if (count++ == 0) first = i;
    }
    if (count == 0) continue;
    warnings.push_back(std::string(reason.code) + ":" + std::to_string(count) + ":" +
                       graph::relative_path_text(candidates[first].path, repo_root));
  }
}

}  // namespace

ParseSkipOptions parse_skip_options_from_env() {
  ParseSkipOptions options;
  auto policy = support::env_text("QUOR_SQL_SKIP_POLICY");
  if (policy && *policy == "tamsel_v1") {
    options.skip_policy = true;
  } else if (policy && *policy == "legacy") {
    options.skip_policy = false;
  } else {
    options.skip_policy = sql_index::sql_enabled();
  }
  options.max_file_bytes = env_number("QUOR_SQL_MAX_FILE_BYTES").value_or(kDefaultMaxFileBytes);
  options.binary_probe_bytes =
      std::min(env_number("QUOR_SQL_BINARY_PROBE_BYTES").value_or(kDefaultBinaryProbeBytes), kMaxBinaryProbeBytes);
  return options;
}

std::optional<std::uint64_t> parse_threads_from_env() {
  auto n = env_number("QUOR_SQL_PARSE_THREADS");
  if (!n || *n <= 1) return std::nullopt;
  return std::min(*n, kMaxParseThreads);
}

bool parallel_parse_enabled() {
  if (auto v = support::env_text("QUOR_SQL_PARALLEL_PARSE"); v && *v == "0") return false;
  if (auto v = support::env_text("QUOR_SQL_PARSE_THREADS"); v && *v == "1") return false;
  return sql_index::sql_enabled();
}

std::pair<std::vector<std::pair<std::uint64_t, std::optional<FileProjection>>>, SqlWorkCounters>
parse_candidates_parallel(const std::filesystem::path& repo_root, std::span<const graph::FileCandidate> candidates,
                          const ParseSkipOptions& options, const workspace::SqlResidencyOptions& residency,
                          std::vector<CandidateOutcome>* outcomes) {
  std::vector<std::pair<std::uint64_t, std::optional<FileProjection>>> slots(candidates.size());
  tbb::enumerable_thread_specific<SqlWorkCounters> per_thread;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 1), [&](const auto& range) {
    SqlWorkCounters& counters = per_thread.local();
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      slots[i].first = i;
      slots[i].second = projection_for_candidate_with_counters(repo_root, candidates[i], options, counters, residency,
                                                               outcomes != nullptr ? &(*outcomes)[i] : nullptr);
    }
  });
  SqlWorkCounters merged;
  for (SqlWorkCounters& counters : per_thread) merged.extend(std::move(counters));
  return {std::move(slots), std::move(merged)};
}

std::vector<FileProjection> parse_candidates_with_options(const std::filesystem::path& repo_root,
                                                          std::span<const graph::FileCandidate> candidates,
                                                          SqlWorkCounters& counters,
                                                          const workspace::SqlResidencyOptions& residency,
                                                          std::vector<std::string>* warnings) {
  ParseSkipOptions options = parse_skip_options_from_env();
  std::vector<CandidateOutcome> outcomes(warnings != nullptr ? candidates.size() : 0);
  std::vector<CandidateOutcome>* outcome_slots = warnings != nullptr ? &outcomes : nullptr;
  auto name_outcomes = [&] {
    if (warnings != nullptr) append_candidate_warnings(repo_root, candidates, outcomes, *warnings);
  };
  std::optional<std::uint64_t> threads = parse_threads_from_env();
  counters.available_parallelism = available_parallelism();
  counters.parse_pool_threads = static_cast<std::uint64_t>(std::max(tbb::this_task_arena::max_concurrency(), 0));
  counters.parse_threads_configured = threads.value_or(0);
  bool many = candidates.size() >= 2;
  if (parallel_parse_enabled()) {
    counters.parse_parallel_enabled = many ? 1 : 0;
    counters.parse_threads_effective = many ? std::max<std::uint64_t>(threads.value_or(counters.parse_pool_threads), 1) : 1;
  } else {
    counters.parse_parallel_enabled = 0;
    counters.parse_threads_effective = 1;
  }

  std::vector<FileProjection> out;
  if (!(parallel_parse_enabled() && many)) {
    out.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (auto p = projection_for_candidate_with_counters(repo_root, candidates[i], options, counters, residency,
                                                          outcome_slots != nullptr ? &outcomes[i] : nullptr)) {
        out.push_back(std::move(*p));
      }
    }
    name_outcomes();
    return out;
  }

  std::pair<std::vector<std::pair<std::uint64_t, std::optional<FileProjection>>>, SqlWorkCounters> result;
  auto run = [&] { result = parse_candidates_parallel(repo_root, candidates, options, residency, outcome_slots); };
  std::optional<tbb::task_arena> arena;
  if (threads) {
    try {
      arena.emplace(static_cast<int>(*threads));
      arena->initialize();
    } catch (const std::exception&) {
      arena.reset();  // falls back to the calling thread's pool
    }
  }
  if (arena) {
    arena->execute(run);
  } else {
    run();
  }
  counters.extend(std::move(result.second));
  out.reserve(result.first.size());
  for (auto& [index, projection] : result.first) {
    if (projection) out.push_back(std::move(*projection));
  }
  name_outcomes();
  return out;
}

support::Result<std::uint64_t> file_bytes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return std::uint64_t{0};
    return support::Error::from_errno(err);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace index_build
