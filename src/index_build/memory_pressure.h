// The memory-pressure guard of one index build: resident memory measured at
// named checkpoints against thresholds derived from a budget, answered with
// continue, downgrade, evict or abort. Without a budget it only tracks
// memory. The guard belongs to the build thread and is never shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "support/result.h"
#include "residency/residency.h"

namespace index_build {

using sql_index::SqlMemoryPressureEvent;
using sql_index::SqlMemoryPressureLevel;
using sql_index::SqlMemoryPressureReport;

enum class SqlMemoryPressureMode : std::uint8_t { auto_ = 0, on = 1, off = 2 };

struct SqlMemoryPressureOptions {
  std::optional<std::uint64_t> budget_kb;
  std::uint64_t min_headroom_kb = 262144;
  std::uint64_t check_interval_files = 128;  // at least 1
  bool evict_on_soft = false;
  bool evict_on_hard = false;
  SqlMemoryPressureMode low_memory_pragmas = SqlMemoryPressureMode::auto_;
  SqlMemoryPressureMode adaptive_downgrade = SqlMemoryPressureMode::auto_;
  std::uint8_t soft_pct = 75;          // 1..100
  std::uint8_t hard_pct = 90;          // soft_pct..100
  std::uint8_t fatal_pct = 97;         // hard_pct..100
  std::uint8_t evict_target_pct = 65;  // 1..100
  // Measures in place of current_rss_kb (tests): called with the
  // checkpoint's phase, or "" for the guard's first measurement.
  std::optional<std::uint64_t> (*rss_probe)(std::string_view phase) = nullptr;

  // The QUOR_SQL_INDEX_MEMORY_* / QUOR_SQL_MEMORY_* pairs and the two
  // QUOR_SQL_MEMORY_EVICT_* switches; unreadable values give the defaults.
  static SqlMemoryPressureOptions from_env_for_cli();

  // Thresholds in KB (none without a budget); multiplications saturate.
  std::optional<std::uint64_t> soft_threshold_kb() const;
  std::optional<std::uint64_t> hard_threshold_kb() const;
  std::optional<std::uint64_t> fatal_threshold_kb() const;
  std::optional<std::uint64_t> evict_target_kb() const;
  bool adaptive_downgrade_active() const;

  bool operator==(const SqlMemoryPressureOptions&) const = default;
};

// Normalisation shared by the environment reader and the command line:
// soft 0 -> 1, at most 100; hard clamped to soft..100; fatal to hard..100;
// evict target 0 -> 1, at most 100; interval at least 1.
void normalize_memory_pressure_options(SqlMemoryPressureOptions& options);
// MB -> KB, saturating.
std::uint64_t mb_to_kb(std::uint64_t mb);

// "Disabled", "Ok", "Soft", "Hard", "Fatal".
std::string_view memory_pressure_level_display(SqlMemoryPressureLevel level);

namespace decision {
struct Continue {};
struct Downgrade {
  std::string reason;
};
struct Evict {
  std::uint64_t target_kb = 0;
  std::string reason;
};
struct Abort {
  SqlMemoryPressureLevel level = SqlMemoryPressureLevel::fatal;
  std::string message;
};
}  // namespace decision
using SqlMemoryPressureDecision =
    std::variant<decision::Continue, decision::Downgrade, decision::Evict, decision::Abort>;

// Resident memory of this process in KB: /proc/self/statm where it exists,
// else `ps -o rss= -p <pid>`; none when neither works.
std::optional<std::uint64_t> current_rss_kb();

struct SqlMemoryPressureGuard {
  SqlMemoryPressureOptions options;
  std::vector<SqlMemoryPressureEvent> events;
  std::optional<std::string> downgrade_reason;
  std::uint64_t rss_start_kb = 0;
  std::uint64_t rss_last_kb = 0;
  std::uint64_t rss_peak_kb = 0;
  bool low_memory_pragmas_active = false;
  bool downgraded = false;
  SqlMemoryPressureLevel level = SqlMemoryPressureLevel::disabled;

  // Takes the first measurement (0 when it fails); level ok with a budget,
  // else disabled.
  static SqlMemoryPressureGuard create(SqlMemoryPressureOptions options);
  // The same with a given first measurement (tests, callers that measured).
  static SqlMemoryPressureGuard create_with_rss(SqlMemoryPressureOptions options, std::optional<std::uint64_t> rss_kb);

  // Whether the build starts in the low-memory profile: on, or auto with a
  // budget and a start measurement at or above the soft threshold.
  bool wants_low_memory_start() const;

  SqlMemoryPressureDecision checkpoint(std::string_view phase);
  // The same decision for a given measurement (none: a failed one).
  SqlMemoryPressureDecision checkpoint_with_rss(std::string_view phase, std::optional<std::uint64_t> rss_kb);
  void push_event(std::string_view phase, std::uint64_t rss_kb, std::optional<std::uint64_t> budget_kb,
                  SqlMemoryPressureLevel level, std::string_view action);
  // Marks a downgrade: `downgraded`, and the reason when none is set yet.
  void mark_downgraded(std::string_view reason);
  SqlMemoryPressureReport report() const;
};

// Other-kind error "memory_pressure_abort:{Level}:{message}".
support::Error memory_pressure_io_error(SqlMemoryPressureLevel level, std::string_view message);

// The stage checkpoints ("start", "after_scan", ...): downgrade and evict
// decisions only mark and warn, an abort fails with memory_pressure_io_error.
support::Status checkpoint_required_memory(SqlMemoryPressureGuard& guard, std::string_view phase,
                                           std::vector<std::string>& warnings);

// Per-file checkpoint inside the graph projection: taken when `file_index`
// is a multiple of the check interval; an abort fails with
// "sqlite error: memory_pressure_abort:...".
support::Status checkpoint_projection_memory(SqlMemoryPressureGuard& guard, std::uint64_t file_index,
                                             std::string_view phase, std::vector<std::string>& warnings);

// One residency pass with trigger memory_pressure; nothing when the mode is
// off. Appends "memory_pressure_residency_maintenance:cold_files:{}:rows_backfilled:{}".
support::Status run_residency_memory_eviction(sql_index::Connection& connection, const std::filesystem::path& repo_root,
                                              const residency::SqlResidencyOptions& residency,
                                              std::vector<std::string>& warnings);

}  // namespace index_build
