// The parse phase. Settings are read from the environment once per build.
// A parallel run puts one parse loop on every thread of a oneTBB arena (the
// calling thread's, or a dedicated one of QUOR_SQL_PARSE_THREADS threads);
// the loops claim candidates from the write queue in candidate order and
// hand each projection back to it, which restores the order for the
// writer, so the result does not depend on the thread count. Each thread
// keeps its own counters; they are merged on the calling thread afterwards.
// The per-file values are integers merged by sums and maxima, so the totals
// are the same as merging file by file.
#include "index_build/parse_phase.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "index_build/edge_inputs.h"
#include "index_build/files_nodes_writer.h"
#include "index_build/source_epoch.h"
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

// Test builds can hold back some parse results, so that they arrive out
// of candidate order: QUOR_TEST_PARSE_DELAY="{text}:{ms}" delays the results
// of candidates whose path contains the text. Nothing in other builds.
struct ParseDelay {
  std::string text;
  std::chrono::milliseconds ms{0};
};

ParseDelay parse_delay_from_env() {
  ParseDelay delay;
#ifdef QUOR_FAULT_INJECTION
  if (auto value = support::env_text("QUOR_TEST_PARSE_DELAY")) {
    const std::size_t colon = value->rfind(':');
    if (colon != std::string::npos) {
      if (auto ms = parse_unsigned_decimal(std::string_view(*value).substr(colon + 1))) {
        delay.text = value->substr(0, colon);
        delay.ms = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 60000));
      }
    }
  }
#endif
  return delay;
}

void delay_parse_result(const ParseDelay& delay, const std::filesystem::path& path) {
  if (delay.ms.count() == 0 || path.native().find(delay.text) == std::string::npos) return;
  std::this_thread::sleep_for(delay.ms);
}

// Runs `run` in an arena of `pool_threads` threads when given, else (or
// when the arena cannot be started) in the calling thread's pool.
template <class F>
void run_in_pool(std::optional<std::uint64_t> pool_threads, F& run) {
  std::optional<tbb::task_arena> arena;
  if (pool_threads) {
    try {
      arena.emplace(static_cast<int>(*pool_threads));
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

void append_candidate_warnings(const std::filesystem::path& repo_root, std::span<const graph::FileCandidate> candidates,
                               const std::vector<CandidateOutcome>& outcomes, std::vector<std::string>& warnings) {
  struct Reason {
    const char* code;
    bool (*matches)(const CandidateOutcome&);
    bool name_each;  // a skipped file: every one is named
  };
  static const Reason kReasons[] = {
      {"skipped_invalid_utf8", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::invalid_utf8; },
       true},
      {"skipped_unreadable", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::unreadable; }, true},
      {"skipped_vanished", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::vanished; }, true},
      {"skipped_binary", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::binary; }, true},
      {"skipped_too_large", [](const CandidateOutcome& o) { return o.dropped == DroppedCandidate::too_large; }, true},
      {"parse_budget_fallback", [](const CandidateOutcome& o) { return o.parse_budget_fallback; }, false},
  };
  for (const Reason& reason : kReasons) {
    std::vector<std::string> paths;
    std::size_t count = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (!reason.matches(outcomes[i])) continue;
      if (count++ == 0 || (reason.name_each && paths.size() < graph::kMaxNamedSkips))
        paths.push_back(graph::relative_path_text(candidates[i].path, repo_root));
    }
    if (count == 0) continue;
    if (!reason.name_each) {
      warnings.push_back(std::string(reason.code) + ":" + std::to_string(count) + ":" + paths.front());
      continue;
    }
    graph::append_skipped_paths(warnings, reason.code, paths, count);
  }
}

ParsePlan plan_parse(std::size_t candidates, SqlWorkCounters& counters) {
  ParsePlan plan;
  plan.options = parse_skip_options_from_env();
  plan.pool_threads = parse_threads_from_env();
  counters.available_parallelism = available_parallelism();
  counters.parse_pool_threads = static_cast<std::uint64_t>(std::max(tbb::this_task_arena::max_concurrency(), 0));
  counters.parse_threads_configured = plan.pool_threads.value_or(0);
  const bool many = candidates >= 2;
  if (parallel_parse_enabled()) {
    counters.parse_parallel_enabled = many ? 1 : 0;
    counters.parse_threads_effective =
        many ? std::max<std::uint64_t>(plan.pool_threads.value_or(counters.parse_pool_threads), 1) : 1;
  } else {
    counters.parse_parallel_enabled = 0;
    counters.parse_threads_effective = 1;
  }
  plan.threads = counters.parse_threads_effective;
  if (plan.threads < 2) plan.pool_threads.reset();
  return plan;
}

void parse_into_queue(const ParsePlan& plan, const std::filesystem::path& repo_root,
                      std::span<const graph::FileCandidate> candidates,
                      const residency::SqlResidencyOptions& residency, WriteQueue& queue, SqlWorkCounters& counters,
                      std::vector<CandidateOutcome>* outcomes) {
  const ParseDelay delay = parse_delay_from_env();
  // One parse loop: claims, parses and hands over until no claim is left.
  auto loop = [&](SqlWorkCounters& local) {
    try {
      while (std::optional<std::size_t> i = claim_candidate(queue)) {
        CandidateOutcome* outcome = outcomes != nullptr ? &(*outcomes)[*i] : nullptr;
        ParsedCandidate parsed;
        parsed.projection =
            projection_for_candidate_with_counters(repo_root, candidates[*i], plan.options, local, residency, outcome);
        if (parsed.projection && plan.epoch_lines) parsed.epoch_line = source_epoch_line(*parsed.projection);
        if (parsed.projection && plan.edge_inputs) parsed.edge_input = pack_edge_input(*parsed.projection);
        if (parsed.projection && plan.node_rows_plans) parsed.rows_plan = plan_node_rows(*parsed.projection);
        delay_parse_result(delay, candidates[*i].path);
        deliver_candidate(queue, *i, std::move(parsed));
      }
    } catch (...) {
      fail_parse(queue, std::current_exception());
    }
  };
  if (plan.threads < 2) {
    loop(counters);
    return;
  }
  tbb::enumerable_thread_specific<SqlWorkCounters> per_thread;
  // One long-lived loop per thread of the pool; each waits for room in the
  // queue only before it claims, so the result the writer waits for is
  // always being parsed.
  auto run = [&] {
    const auto loops = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, loops, 1), [&](const auto&) { loop(per_thread.local()); },
        tbb::simple_partitioner());
  };
  run_in_pool(plan.pool_threads, run);
  for (SqlWorkCounters& local : per_thread) counters.extend(std::move(local));
}

std::vector<FileProjection> parse_candidates_with_options(const std::filesystem::path& repo_root,
                                                          std::span<const graph::FileCandidate> candidates,
                                                          SqlWorkCounters& counters,
                                                          const residency::SqlResidencyOptions& residency,
                                                          std::vector<std::string>* warnings) {
  const ParsePlan plan = plan_parse(candidates.size(), counters);
  std::vector<CandidateOutcome> outcomes(warnings != nullptr ? candidates.size() : 0);
  // Room for every candidate: the parse never waits for a reader.
  WriteQueue queue;
  open_write_queue(queue, candidates.size(), candidates.size());
  parse_into_queue(plan, repo_root, candidates, residency, queue, counters, warnings != nullptr ? &outcomes : nullptr);
  if (queue.failure) std::rethrow_exception(queue.failure);
  std::vector<FileProjection> out;
  out.reserve(candidates.size());
  while (std::optional<TakenCandidate> taken = take_candidate(queue)) {
    if (taken->result.projection) out.push_back(std::move(*taken->result.projection));
  }
  if (warnings != nullptr) append_candidate_warnings(repo_root, candidates, outcomes, *warnings);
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
