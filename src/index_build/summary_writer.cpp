// The summary step of a build. It reads the stored counts and derived-report
// state, hashes the database by policy, takes the last memory and CPU
// readings, copies the guard's outcome into the counters and hands it all
// to the summary assembly, which writes summary.json durably. "summaryMs"
// and "summaryCpuUs" are taken before the write, so they exclude it.
#include "index_build/summary_writer.h"

#include <chrono>

namespace index_build {

// Turns the state of a finished build into the input of one summary write. The entry function
// fills missing timings first, then loads counts and report state, because the hash policy may
// need both. The hash helper adds its own timings and returns a hash with a status, and the
// readings helper then brings the by-value counters up to date from the process and the guard.
// Strings and maps are moved into the input only after their last use, so a new step that reads
// them belongs before those moves. Emplacing the defaults leaves measured values alone: a "scanMs"
// of 12 stays 12.
void ensure_default_timings(TimingMap& timings) {
  for (auto& [key, value] : default_timings()) timings.emplace(key, value);
}

namespace {

struct SqliteHash {
  std::string hash;
  std::string status = "complete";
};

// The database's hash by policy, timed into "sqliteHashMs"/"sqliteHashCpuUs".
support::Result<SqliteHash> hash_sqlite_by_policy(const std::filesystem::path& artifact_root,
                                                  const std::string& source_epoch_hash, bool complete,
                                                  const sql_index::SqlDerivedReportsStatus& derived,
                                                  const sql_index::CountReceipt& counts,
                                                  const std::string& snapshot_digest, SqliteHashPolicy policy,
                                                  TimingMap& timings) {
  namespace artifacts = sql_index::artifacts;
  auto hash_start = std::chrono::steady_clock::now();
  std::optional<std::uint64_t> hash_cpu = current_cpu_total_us();
  SqliteHash out;
  switch (policy) {
    case SqliteHashPolicy::full: {
      QUOR_TRY(out.hash, artifacts::hash_file(artifact_root / artifacts::kSqliteFile));
      break;
    }
    // This hash comes from the epoch hash, the completeness flag, the report state, the counts and
    // the snapshot digest. The database file is not passed in.
    case SqliteHashPolicy::source_epoch_summary:
      out.hash = artifacts::source_epoch_summary_hash(source_epoch_hash, complete, derived, counts, snapshot_digest);
      break;
    // Here the word "deferred" stands in the hash field itself, so a reader must check the status
    // before comparing hashes.
    case SqliteHashPolicy::deferred:
      out.hash = "deferred";
      out.status = "deferred";
      break;
  }
  timings["sqliteHashMs"] = elapsed_ms(hash_start);
  timings["sqliteHashCpuUs"] = cpu_delta_us(hash_cpu);
  return out;
}

// The last readings and the memory guard's outcome, copied into the counters.
void record_final_readings(SqlWorkCounters& counters, SqlMemoryPressureGuard& guard) {
  // Without a reading both counters keep what they had; the peak can only rise.
  if (auto rss = current_rss_kb()) {
    counters.rss_after_summary_kb = *rss;
    counters.rss_peak_kb = std::max(counters.rss_peak_kb, *rss);
  }
  record_cpu_end(counters);

  (void)guard.checkpoint("after_summary");
  // The guard keeps a peak of its own, so the larger of the two wins: 900 here and 1200 there
  // gives 1200. Its fields are read after the checkpoint above, whose result is dropped so that it
  // cannot stop the summary.
  counters.rss_peak_kb = std::max(counters.rss_peak_kb, guard.rss_peak_kb);
  // A missing budget is written as 0.
  counters.memory_budget_kb = guard.options.budget_kb.value_or(0);
  counters.memory_pressure_level_code = static_cast<std::uint64_t>(guard.level);
  counters.memory_pressure_event_count = guard.events.size();
  counters.memory_downgrade_count = guard.downgraded ? 1 : 0;
  counters.low_memory_pragmas_active = guard.low_memory_pragmas_active ? 1 : 0;
  counters.adaptive_downgrade_active = guard.options.adaptive_downgrade_active() ? 1 : 0;
  // A 0 or 1 flag taken from the final level, not a tally of aborts.
  counters.memory_abort_count =
      guard.level == SqlMemoryPressureLevel::hard || guard.level == SqlMemoryPressureLevel::fatal ? 1 : 0;
}

}  // namespace

support::Result<sql_index::artifacts::SqlSummaryWriteReceipt> write_sql_index_summary(
    sql_index::Connection& connection, const std::filesystem::path& artifact_root,
    const std::filesystem::path& repo_root, std::string source_epoch_hash, bool complete,
    std::vector<std::string> warnings, TimingMap timings, SqlWorkCounters counters, std::string snapshot_digest,
    SqliteHashPolicy policy, SqlMemoryPressureGuard& guard) {
  namespace artifacts = sql_index::artifacts;
  ensure_default_timings(timings);
  // The clock starts before the hashing, so "summaryMs" contains "sqliteHashMs" and the two must
  // not be added together.
  auto summary_start = std::chrono::steady_clock::now();
  std::optional<std::uint64_t> summary_cpu = current_cpu_total_us();

  QUOR_TRY(sql_index::CountReceipt counts, artifacts::count_receipt(connection));
  QUOR_TRY(sql_index::SqlDerivedReportsStatus derived, artifacts::derived_reports_status(connection));
  QUOR_TRY(SqliteHash sqlite, hash_sqlite_by_policy(artifact_root, source_epoch_hash, complete, derived, counts,
                                                    snapshot_digest, policy, timings));
  counters.sqlite_hash_policy_code = static_cast<std::uint64_t>(policy);
  // Only the deferred policy gives 0 here.
  counters.sqlite_hash_status_code = sqlite.status == "complete" ? 1 : 0;
  record_final_readings(counters, guard);
  SqlMemoryPressureReport memory_report = guard.report();

  timings["summaryMs"] = elapsed_ms(summary_start);
  timings["summaryCpuUs"] = cpu_delta_us(summary_cpu);

  artifacts::SummaryWriteInput input;
  input.repo_root_real_path = repo_root;
  input.source_epoch_hash = std::move(source_epoch_hash);
  input.complete = complete;
  input.warnings = std::move(warnings);
  input.timings = std::move(timings);
  // The map is built after the hash codes and final readings are set; a counter changed later
  // would not reach the summary.
  for (auto& [key, value] : counters.to_map()) input.work_counters.emplace(key, value);
  input.derived_reports = std::move(derived);
  input.counts = std::move(counts);
  input.snapshot_hash = std::move(snapshot_digest);
  input.sqlite_hash = std::move(sqlite.hash);
  input.sqlite_hash_policy = std::string(as_str(policy));
  input.sqlite_hash_status = std::move(sqlite.status);
  input.memory_pressure = std::move(memory_report);
  input.durable = true;
  return artifacts::write_summary_with_counts_and_hashes_inner(artifact_root, std::move(input));
}

}  // namespace index_build
