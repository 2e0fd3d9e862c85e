// The memory-pressure guard. Thresholds are derived from the budget on
// demand (saturating multiplications, integer divisions); the fatal test
// comes first, so with a large headroom memory below the soft threshold can
// already abort. Resident memory is read from /proc/self/statm (resident
// pages times the page size), which is the figure `ps -o rss=` prints,
// without starting a process; where statm does not exist, `ps` is run.
#include "index_build/memory_pressure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "index_build/parse_phase.h"
#include "support/env.h"
#include "support/text.h"

// Environment settings become normalised options, the options and a first measurement become a
// guard, and checkpoints then compare resident memory with the thresholds and return a decision.
// The guard carries the last and peak readings, the level, the downgrade flags and the event log
// from one checkpoint to the next. The free checkpoint functions translate a decision for the
// build: an abort becomes an error, while a downgrade or evict becomes a mark on the guard and a
// warning. Evicting is a separate step, done by the residency pass at the end, which takes no
// guard.
extern char** environ;

namespace index_build {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Testing b against kMax / a detects the overflow before multiplying; the a != 0 test keeps that
// division from dividing by zero.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// The value of a variable pair: the first name unless it is unset or not
// Unicode. Trimmed; empty after trimming counts as unset (without falling
// through to the second name).
std::optional<std::string> pair_value(std::string_view first, std::string_view second, bool trim = true) {
  std::optional<std::string> raw = support::env_text(first);
  if (!raw && !second.empty()) raw = support::env_text(second);
  if (!raw) return std::nullopt;
  // Untrimmed text is returned even when empty, so an evict switch set to "" still reaches its
  // apply function, which reads it as off.
  if (!trim) return raw;
  std::string trimmed(support::trim_unicode(*raw));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A percentage written as a decimal up to 255; anything else leaves `pct`.
void set_pct(std::uint8_t& pct, std::string_view text) {
  auto n = parse_unsigned_decimal(text);
  // The range test comes before the narrowing cast: 300 is dropped instead of wrapping to 44. 150
  // passes here and is brought down to 100 by the later normalisation.
  if (n && *n <= 255) pct = static_cast<std::uint8_t>(*n);
}

// Unrecognised text gives auto_, which is also the default of both mode options. "yes" is not
// among the accepted words here, unlike in evict_switch_on.
SqlMemoryPressureMode mode_of(std::string_view text, bool with_always_never) {
  std::string lower = support::ascii_lower(text);
  if (lower == "1" || lower == "on" || lower == "true" || (with_always_never && lower == "always")) {
    return SqlMemoryPressureMode::on;
  }
  if (lower == "0" || lower == "off" || lower == "false" || (with_always_never && lower == "never")) {
    return SqlMemoryPressureMode::off;
  }
  return SqlMemoryPressureMode::auto_;
}

// Anything outside the four words means off, and since the two switches are read untrimmed, a
// surrounding space is enough to make "on" unrecognised.
bool evict_switch_on(std::string_view text) {
  std::string lower = support::ascii_lower(text);
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

// One variable of the guard: its name, the older name read when the first
// is unset or not Unicode, whether its text is trimmed (an empty one then
// counts as unset), and how the text lands in the options. A text the
// variable does not accept leaves the default.
struct GuardVariable {
  std::string_view name;
  std::string_view fallback;
  bool trimmed;
  // A plain function pointer is enough because the lambdas in the table capture nothing, and it
  // lets the table be constexpr.
  void (*apply)(SqlMemoryPressureOptions& o, std::string_view text);
};

// Each row writes a different option field, so the order of rows does not matter. Rules that tie
// fields together belong in normalize_memory_pressure_options, which runs after all rows are
// applied.
constexpr GuardVariable kGuardVariables[] = {
    {"QUOR_SQL_INDEX_MEMORY_BUDGET_MB", "QUOR_SQL_MEMORY_LIMIT_MB", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) {
       // A budget of 0 still counts as a budget: the thresholds are then all 0 and the first
       // checkpoint aborts. Having no budget means leaving budget_kb empty.
       if (auto mb = parse_unsigned_decimal(t)) o.budget_kb = mb_to_kb(*mb);
     }},
    {"QUOR_SQL_INDEX_MEMORY_SOFT_PCT", "QUOR_SQL_MEMORY_SOFT_PCT", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) { set_pct(o.soft_pct, t); }},
    {"QUOR_SQL_INDEX_MEMORY_HARD_PCT", "QUOR_SQL_MEMORY_HARD_PCT", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) { set_pct(o.hard_pct, t); }},
    {"QUOR_SQL_INDEX_MEMORY_FATAL_PCT", "QUOR_SQL_MEMORY_FATAL_PCT", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) { set_pct(o.fatal_pct, t); }},
    {"QUOR_SQL_INDEX_MEMORY_MIN_HEADROOM_MB", "QUOR_SQL_MEMORY_MIN_HEADROOM_MB", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) {
       if (auto mb = parse_unsigned_decimal(t)) o.min_headroom_kb = mb_to_kb(*mb);
     }},
    {"QUOR_SQL_INDEX_MEMORY_CHECK_INTERVAL_FILES", "QUOR_SQL_MEMORY_CHECK_EVERY_FILES", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) {
       // A 0 is stored as read and raised to 1 by the normalisation.
       if (auto n = parse_unsigned_decimal(t)) o.check_interval_files = *n;
     }},
    {"QUOR_SQL_INDEX_LOW_MEMORY_PRAGMAS", "QUOR_SQL_MEMORY_LOW_PRAGMAS", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) { o.low_memory_pragmas = mode_of(t, true); }},
    {"QUOR_SQL_INDEX_ADAPTIVE_DOWNGRADE", "QUOR_SQL_MEMORY_ADAPTIVE_DOWNGRADE", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) { o.adaptive_downgrade = mode_of(t, false); }},
    {"QUOR_SQL_MEMORY_EVICT_ON_SOFT", "", false,
     [](SqlMemoryPressureOptions& o, std::string_view t) { o.evict_on_soft = evict_switch_on(t); }},
    {"QUOR_SQL_MEMORY_EVICT_ON_HARD", "", false,
     [](SqlMemoryPressureOptions& o, std::string_view t) { o.evict_on_hard = evict_switch_on(t); }},
    {"QUOR_SQL_MEMORY_EVICT_TARGET_PCT", "", true,
     [](SqlMemoryPressureOptions& o, std::string_view t) { set_pct(o.evict_target_pct, t); }},
};

std::int64_t wall_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before the epoch yields 0, so event times are not negative.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::optional<std::uint64_t> rss_from_statm() {
  // The "e" flag opens the file close-on-exec, so a process started meanwhile does not inherit the
  // descriptor.
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  if (file == nullptr) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  // The resident page count is the second field; the total size before it is read only to get past
  // it.
  int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return std::nullopt;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  // Pages become bytes first and KB second: 25,600 pages of 4,096 bytes give 102,400 KB.
  return mul_sat(resident, static_cast<std::uint64_t>(page)) / 1024;
}

std::optional<std::uint64_t> rss_from_ps() {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the write end becomes standard output, then both original pipe descriptors are
  // closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string pid = std::to_string(getpid());
  // The array points into `pid`, which must stay alive until the spawn call has returned. The
  // casts only satisfy the argv type; the strings are not modified.
  std::array<char*, 6> argv = {const_cast<char*>("ps"), const_cast<char*>("-o"), const_cast<char*>("rss="),
                               const_cast<char*>("-p"), pid.data(), nullptr};
  pid_t child = 0;
  int rc = posix_spawnp(&child, "ps", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading. While it stays open, the read loop
  // would never see end of file, even after ps has exited.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[256];
  while (true) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // An interrupted read is retried; end of file and any other read error both end the loop.
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  // The child is reaped after its output has been drained, so it cannot block on a full pipe while
  // the parent waits. The wait is retried when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!support::is_valid_utf8(out)) return std::nullopt;
  // ps pads the number and ends it with a line break, so it is trimmed before parsing.
  return parse_unsigned_decimal(support::trim_unicode(out));
}

}  // namespace

std::uint64_t mb_to_kb(std::uint64_t mb) { return mul_sat(mb, 1024); }

// The order matters: soft is the lower bound for hard, and hard for fatal, and std::clamp needs a
// lower bound no greater than 100. For example, soft 80, hard 60 and fatal 70 become 80, 80 and
// 80.
void normalize_memory_pressure_options(SqlMemoryPressureOptions& o) {
  if (o.soft_pct == 0) o.soft_pct = 1;
  if (o.soft_pct > 100) o.soft_pct = 100;
  o.hard_pct = std::clamp<std::uint8_t>(o.hard_pct, o.soft_pct, 100);
  o.fatal_pct = std::clamp<std::uint8_t>(o.fatal_pct, o.hard_pct, 100);
  if (o.evict_target_pct == 0) o.evict_target_pct = 1;
  if (o.evict_target_pct > 100) o.evict_target_pct = 100;
  if (o.check_interval_files == 0) o.check_interval_files = 1;
}

SqlMemoryPressureOptions SqlMemoryPressureOptions::from_env_for_cli() {
  SqlMemoryPressureOptions o;
  for (const GuardVariable& v : kGuardVariables) {
    if (auto text = pair_value(v.name, v.fallback, v.trimmed)) v.apply(o, *text);
  }
  // Done once after the loop, because a hard or fatal percentage can only be judged when the final
  // soft value is known.
  normalize_memory_pressure_options(o);
  return o;
}

std::optional<std::uint64_t> SqlMemoryPressureOptions::soft_threshold_kb() const {
  if (!budget_kb) return std::nullopt;
  // Multiplying before dividing keeps precision: a budget of 1,024,000 KB at 75 percent gives
  // 768,000 KB.
  return mul_sat(*budget_kb, soft_pct) / 100;
}
std::optional<std::uint64_t> SqlMemoryPressureOptions::hard_threshold_kb() const {
  if (!budget_kb) return std::nullopt;
  return mul_sat(*budget_kb, hard_pct) / 100;
}
std::optional<std::uint64_t> SqlMemoryPressureOptions::fatal_threshold_kb() const {
  if (!budget_kb) return std::nullopt;
  // A budget no larger than the headroom gives 0 here instead of wrapping around, which puts the
  // fatal threshold at 0.
  std::uint64_t headroom = *budget_kb > min_headroom_kb ? *budget_kb - min_headroom_kb : 0;
  // The lower limit wins. With the defaults and a budget of 1,048,576 KB, the headroom leaves
  // 786,432 KB while 97 percent is 1,017,118 KB, so fatal is 786,432 KB. That equals the 75
  // percent soft threshold, so soft and hard are never reached at this budget.
  return std::min(headroom, mul_sat(*budget_kb, fatal_pct) / 100);
}
std::optional<std::uint64_t> SqlMemoryPressureOptions::evict_target_kb() const {
  if (!budget_kb) return std::nullopt;
  return mul_sat(*budget_kb, evict_target_pct) / 100;
}
// Feeds the report only. checkpoint_with_rss tests the mode itself, where auto behaves like on
// because a budget is already known to exist.
bool SqlMemoryPressureOptions::adaptive_downgrade_active() const {
  switch (adaptive_downgrade) {
    case SqlMemoryPressureMode::on: return true;
    case SqlMemoryPressureMode::off: return false;
    default: return budget_kb.has_value();
  }
}

std::string_view memory_pressure_level_display(SqlMemoryPressureLevel level) {
  switch (level) {
    case SqlMemoryPressureLevel::disabled: return "Disabled";
    case SqlMemoryPressureLevel::ok: return "Ok";
    case SqlMemoryPressureLevel::soft: return "Soft";
    case SqlMemoryPressureLevel::hard: return "Hard";
    case SqlMemoryPressureLevel::fatal: return "Fatal";
  }
  return "Disabled";
}

std::optional<std::uint64_t> current_rss_kb() {
  if (auto kb = rss_from_statm()) return kb;
  return rss_from_ps();
}

SqlMemoryPressureGuard SqlMemoryPressureGuard::create(SqlMemoryPressureOptions options) {
  // Measured before `options` is moved from, since the probe pointer is read out of it.
  const std::optional<std::uint64_t> rss = options.rss_probe ? options.rss_probe("") : current_rss_kb();
  return create_with_rss(std::move(options), rss);
}

SqlMemoryPressureGuard SqlMemoryPressureGuard::create_with_rss(SqlMemoryPressureOptions options,
                                                               std::optional<std::uint64_t> rss_kb) {
  SqlMemoryPressureGuard guard;
  guard.options = std::move(options);
  // A failed first measurement counts as 0, so in auto mode it does not trigger the low-memory
  // start unless the soft threshold is itself 0.
  std::uint64_t start = rss_kb.value_or(0);
  guard.rss_start_kb = guard.rss_last_kb = guard.rss_peak_kb = start;
  // The level starts at ok even if the first measurement is already above a threshold;
  // classification begins with the first checkpoint.
  guard.level = guard.options.budget_kb ? SqlMemoryPressureLevel::ok : SqlMemoryPressureLevel::disabled;
  // Must come after the options and rss_start_kb are stored, because wants_low_memory_start reads
  // both.
  if (guard.wants_low_memory_start()) guard.low_memory_pragmas_active = true;
  return guard;
}

bool SqlMemoryPressureGuard::wants_low_memory_start() const {
  if (options.low_memory_pragmas == SqlMemoryPressureMode::on) return true;
  if (options.low_memory_pragmas == SqlMemoryPressureMode::off) return false;
  auto soft = options.soft_threshold_kb();
  return soft && rss_start_kb >= *soft;
}

SqlMemoryPressureDecision SqlMemoryPressureGuard::checkpoint(std::string_view phase) {
  return checkpoint_with_rss(phase, options.rss_probe ? options.rss_probe(phase) : current_rss_kb());
}

// Tests run from fatal down to soft, and reaching a threshold exactly counts. With the defaults
// and a budget of 10,000,000 KB, soft is 7,500,000, hard 9,000,000 and fatal 9,700,000. A reading
// of 9,200,000 is therefore hard: it aborts, or with evict_on_hard asks for eviction down to
// 6,500,000.
SqlMemoryPressureDecision SqlMemoryPressureGuard::checkpoint_with_rss(std::string_view phase,
                                                                      std::optional<std::uint64_t> measured) {
  // A failed measurement keeps the previous reading, which is then classified again and can still
  // lead to an event or an abort.
  if (measured) rss_last_kb = *measured;
  std::uint64_t rss = rss_last_kb;
  rss_peak_kb = std::max(rss_peak_kb, rss);
  // Last and peak readings are already updated at this point, so they are tracked without a budget
  // too. Past this return every threshold has a value, which the dereferences below rely on.
  if (!options.budget_kb) {
    level = SqlMemoryPressureLevel::disabled;
    return decision::Continue{};
  }
  auto budget = options.budget_kb;
  // The level keeps its display spelling here, as in "rss_Hard_threshold_at_start", whereas
  // downgrade and evict reasons spell it in lower case.
  auto message_for = [&](SqlMemoryPressureLevel l) {
    std::string m = "rss_";
    m.append(memory_pressure_level_display(l)).append("_threshold_at_").append(phase);
    return m;
  };
  if (rss >= *options.fatal_threshold_kb()) {
    level = SqlMemoryPressureLevel::fatal;
    push_event(phase, rss, budget, level, "abort");
    return decision::Abort{level, message_for(level)};
  }
  if (rss >= *options.hard_threshold_kb()) {
    level = SqlMemoryPressureLevel::hard;
    // This path leaves the downgrade flags alone; a caller that goes through note_soft_decision
    // sets `downgraded` afterwards.
    if (options.evict_on_hard) {
      push_event(phase, rss, budget, level, "evict");
      return decision::Evict{*options.evict_target_kb(), "rss_hard_threshold_at_" + std::string(phase)};
    }
    push_event(phase, rss, budget, level, "abort");
    return decision::Abort{level, message_for(level)};
  }
  if (rss >= *options.soft_threshold_kb()) {
    level = SqlMemoryPressureLevel::soft;
    // Mode off also rules out eviction at the soft level, because evict_on_soft is only looked at
    // further down. The event and the soft level are still recorded.
    if (options.adaptive_downgrade == SqlMemoryPressureMode::off) {
      push_event(phase, rss, budget, level, "warn");
      return decision::Continue{};
    }
    // Both flags stick: a later checkpoint that falls back to ok changes the level but does not
    // clear them.
    low_memory_pragmas_active = true;
    downgraded = true;
    std::string reason = "rss_soft_threshold_at_" + std::string(phase);
    if (options.evict_on_soft) {
      push_event(phase, rss, budget, level, "evict");
      return decision::Evict{*options.evict_target_kb(), reason};
    }
    // The first reason is kept, so the report names the checkpoint where the downgrade began.
    if (!downgrade_reason) downgrade_reason = reason;
    push_event(phase, rss, budget, level, "downgrade");
    return decision::Downgrade{reason};
  }
  // An ok result adds no event, so the log grows only at checkpoints that reached a threshold.
  level = SqlMemoryPressureLevel::ok;
  return decision::Continue{};
}

void SqlMemoryPressureGuard::push_event(std::string_view phase, std::uint64_t rss_kb,
                                        std::optional<std::uint64_t> budget_kb, SqlMemoryPressureLevel event_level,
                                        std::string_view action) {
  // The phase and action are copied into strings, because the event outlives the views passed in.
  events.push_back({std::string(phase), rss_kb, budget_kb, event_level, std::string(action), wall_ms()});
}

void SqlMemoryPressureGuard::mark_downgraded(std::string_view reason) {
  downgraded = true;
  // After a Downgrade decision the checkpoint has already stored a reason and this changes
  // nothing; after an Evict decision this is where the reason is first recorded.
  if (!downgrade_reason) downgrade_reason = std::string(reason);
}

// Thresholds are computed again from the current options and the events are copied, so the guard
// can go on being used after a report.
SqlMemoryPressureReport SqlMemoryPressureGuard::report() const {
  SqlMemoryPressureReport r;
  r.budget_kb = options.budget_kb;
  r.soft_threshold_kb = options.soft_threshold_kb();
  r.hard_threshold_kb = options.hard_threshold_kb();
  r.fatal_threshold_kb = options.fatal_threshold_kb();
  r.rss_start_kb = rss_start_kb;
  r.rss_last_kb = rss_last_kb;
  r.rss_peak_kb = rss_peak_kb;
  r.level = level;
  r.low_memory_pragmas_active = low_memory_pragmas_active;
  r.adaptive_downgrade_active = options.adaptive_downgrade_active();
  r.downgraded = downgraded;
  r.downgrade_reason = downgrade_reason;
  r.events = events;
  return r;
}

support::Error memory_pressure_io_error(SqlMemoryPressureLevel level, std::string_view message) {
  std::string text = "memory_pressure_abort:";
  text.append(memory_pressure_level_display(level)).append(":").append(message);
  return support::Error::other(std::move(text));
}

namespace {

// Downgrade and evict at a stage or per-file checkpoint: mark and warn.
void note_soft_decision(SqlMemoryPressureGuard& guard, const SqlMemoryPressureDecision& d,
                        std::vector<std::string>& warnings) {
  // Continue matches neither branch. Abort does not either, so callers must handle it before
  // calling this.
  if (auto* down = std::get_if<decision::Downgrade>(&d)) {
    guard.mark_downgraded(down->reason);
    warnings.push_back("memory_pressure_downgrade:" + down->reason);
  } else if (auto* evict = std::get_if<decision::Evict>(&d)) {
    // Only the request is recorded, as in
    // "memory_pressure_eviction:rss_hard_threshold_at_start:target_kb:6500000"; nothing is evicted
    // here.
    guard.mark_downgraded(evict->reason);
    warnings.push_back("memory_pressure_eviction:" + evict->reason + ":target_kb:" + std::to_string(evict->target_kb));
  }
}

}  // namespace

support::Status checkpoint_required_memory(SqlMemoryPressureGuard& guard, std::string_view phase,
                                           std::vector<std::string>& warnings) {
  SqlMemoryPressureDecision d = guard.checkpoint(phase);
  // The checkpoint has already logged the abort event, so a report taken after this error still
  // shows it.
  if (auto* abort = std::get_if<decision::Abort>(&d)) return memory_pressure_io_error(abort->level, abort->message);
  note_soft_decision(guard, d, warnings);
  return {};
}

support::Status checkpoint_projection_memory(SqlMemoryPressureGuard& guard, std::uint64_t file_index,
                                             std::string_view phase, std::vector<std::string>& warnings) {
  // The floor of 1 prevents a modulo by zero when the options were filled in without
  // normalisation.
  std::uint64_t interval = std::max<std::uint64_t>(guard.options.check_interval_files, 1);
  // Index 0 always qualifies, so the first file is measured; with the default interval the next
  // ones are 128 and 256. Skipped files cost no measurement.
  if (file_index % interval != 0) return {};
  SqlMemoryPressureDecision d = guard.checkpoint(phase);
  if (auto* abort = std::get_if<decision::Abort>(&d)) {
    // Only the message text is carried over into the SQL error, so the level survives as part of
    // that text.
    return sql_index::artifacts::sql_error({0, memory_pressure_io_error(abort->level, abort->message).message});
  }
  note_soft_decision(guard, d, warnings);
  return {};
}

// The target of an Evict decision is not passed in, so the caller decides when to run this and the
// residency options are what it hands to the pass.
support::Status run_residency_memory_eviction(sql_index::Connection& connection, const std::filesystem::path& repo_root,
                                              const residency::SqlResidencyOptions& residency,
                                              std::vector<std::string>& warnings) {
  if (residency.mode == residency::SqlResidencyMode::off) return {};
  QUOR_TRY(residency::SqlResidencyReport report,
           residency::maintain_resident_set(connection, repo_root, residency,
                                            residency::SqlResidencyTrigger::memory_pressure));
  // The warning is added after a completed pass even when both counts are 0, which shows that the
  // pass ran.
  warnings.push_back("memory_pressure_residency_maintenance:cold_files:" + std::to_string(report.cold_files) +
                     ":rows_backfilled:" + std::to_string(report.rows_backfilled));
  return {};
}

}  // namespace index_build
