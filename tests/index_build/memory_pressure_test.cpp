/*
 * Checks how a memory budget turns resident-size measurements into decisions for an index build.
 * Options, set directly or read from the environment, yield soft, hard and fatal thresholds; a
 * guard made from them compares each measurement with these and answers continue, downgrade, evict
 * or abort. The guard also remembers its level, events, peak and downgrade flags, so the order of
 * checkpoints on one guard matters. Most tests pass the measurement in to get exact results, while
 * the checkpoint helpers measure the running process and turn an abort into an error status.
 */
#include "index_build/memory_pressure.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>

#include "scoped_env.h"
#include "sql_index/sqlite.h"

namespace index_build {
namespace {

using index_build_test::ScopedEnv;
using Level = SqlMemoryPressureLevel;

// The thresholds are computed in kilobytes, so 1000 MB is stored as 1,024,000. A budget of 0 is
// still a budget, unlike an unset one, which switches the checks off.
SqlMemoryPressureOptions with_budget_mb(std::uint64_t mb) {
  SqlMemoryPressureOptions o;
  o.budget_kb = mb * 1024;
  return o;
}

TEST(MemoryPressure, WorkedExampleThresholdsAndFatalBelowSoft) {
  auto o = with_budget_mb(1000);
  // Of 1,024,000 KB, soft is 75 percent and hard is 90 percent. Fatal is the lower of 97 percent
  // (993,280) and the budget less the 262,144 KB headroom (761,856), so with the default headroom
  // it lies below soft here.
  EXPECT_EQ(o.soft_threshold_kb(), 768000u);
  EXPECT_EQ(o.hard_threshold_kb(), 921600u);
  EXPECT_EQ(o.fatal_threshold_kb(), 761856u);
  auto guard = SqlMemoryPressureGuard::create_with_rss(o, 1000);
  EXPECT_EQ(guard.level, Level::ok);
  // 765,000 is under the soft threshold but over the fatal one. The fatal test has to come first,
  // or this measurement would pass as ok.
  auto d = guard.checkpoint_with_rss("after_parse", 765000);
  auto* abort = std::get_if<decision::Abort>(&d);
  ASSERT_NE(abort, nullptr);
  EXPECT_EQ(abort->level, Level::fatal);
  EXPECT_EQ(abort->message, "rss_Fatal_threshold_at_after_parse");
  EXPECT_EQ(memory_pressure_io_error(abort->level, abort->message).message,
            "memory_pressure_abort:Fatal:rss_Fatal_threshold_at_after_parse");
  ASSERT_EQ(guard.events.size(), 1u);
  EXPECT_EQ(guard.events[0].action, "abort");
  EXPECT_EQ(guard.events[0].budget_kb, 1024000u);
}

TEST(MemoryPressure, BudgetZeroOrBelowHeadroomAbortsAtStart) {
  // Both budgets are smaller than the 256 MB headroom. The subtraction must stop at 0: an unsigned
  // wrap would give a huge limit, and the 97 percent rule would then set fatal for 200 MB at
  // 198,656 KB instead of 0.
  for (std::uint64_t mb : {0, 200}) {
    auto guard = SqlMemoryPressureGuard::create_with_rss(with_budget_mb(mb), 5000);
    EXPECT_EQ(guard.options.fatal_threshold_kb(), 0u);
    std::vector<std::string> warnings;
    // A real measurement: any resident size is at or above 0.
    auto status = checkpoint_required_memory(guard, "start", warnings);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, support::ErrorKind::other);
    EXPECT_EQ(status.error().message, "memory_pressure_abort:Fatal:rss_Fatal_threshold_at_start");
  }
}

TEST(MemoryPressure, DecisionsByLevelAndSwitches) {
  auto o = with_budget_mb(1000);
  // Without headroom the bands fall in their usual order: soft from 768,000, hard from 921,600 and
  // fatal from 993,280. The measurements below, 800,000 and 930,000, land in the soft and the hard
  // band.
  o.min_headroom_kb = 0;  // fatal at 97%
  {
    // Hard pressure stops the build unless eviction on hard pressure is switched on.
    auto g = SqlMemoryPressureGuard::create_with_rss(o, 0);
    auto d = g.checkpoint_with_rss("after_scan", 930000);
    auto* a = std::get_if<decision::Abort>(&d);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->level, Level::hard);
    EXPECT_EQ(a->message, "rss_Hard_threshold_at_after_scan");
  }
  {
    auto evicting = o;
    evicting.evict_on_hard = true;
    auto g = SqlMemoryPressureGuard::create_with_rss(evicting, 0);
    auto d = g.checkpoint_with_rss("before_indexes", 930000);
    auto* e = std::get_if<decision::Evict>(&d);
    ASSERT_NE(e, nullptr);
    // The target is 65 percent of the budget: 1,024,000 * 65 / 100 = 665,600. The reason text
    // writes the level in lower case, whereas an abort message writes `Hard`.
    EXPECT_EQ(e->target_kb, 665600u);
    EXPECT_EQ(e->reason, "rss_hard_threshold_at_before_indexes");
  }
  {
    auto g = SqlMemoryPressureGuard::create_with_rss(o, 0);
    auto first = g.checkpoint_with_rss("after_scan", 800000);
    auto second = g.checkpoint_with_rss("after_parse", 800000);
    EXPECT_EQ(std::get<decision::Downgrade>(first).reason, "rss_soft_threshold_at_after_scan");
    EXPECT_EQ(std::get<decision::Downgrade>(second).reason, "rss_soft_threshold_at_after_parse");
    // Each checkpoint returns its own reason, but the guard keeps the first one, which tells where
    // the downgrade began. Both checkpoints still add an event.
    EXPECT_EQ(g.downgrade_reason, "rss_soft_threshold_at_after_scan");
    EXPECT_TRUE(g.low_memory_pragmas_active);
    EXPECT_TRUE(g.downgraded);
    EXPECT_EQ(g.events.size(), 2u);
    // Memory falls again: level ok, flags stay.
    EXPECT_TRUE(std::holds_alternative<decision::Continue>(g.checkpoint_with_rss("after_source_epoch_hash", 100)));
    EXPECT_EQ(g.level, Level::ok);
    EXPECT_TRUE(g.downgraded);
  }
  {
    auto warn_only = o;
    // With the downgrade switched off, soft pressure leaves a `warn` event and the build continues
    // with its settings unchanged.
    warn_only.adaptive_downgrade = SqlMemoryPressureMode::off;
    auto g = SqlMemoryPressureGuard::create_with_rss(warn_only, 0);
    EXPECT_TRUE(std::holds_alternative<decision::Continue>(g.checkpoint_with_rss("after_scan", 800000)));
    EXPECT_EQ(g.events.at(0).action, "warn");
    EXPECT_FALSE(g.downgraded);
    EXPECT_FALSE(g.low_memory_pragmas_active);
    EXPECT_FALSE(g.report().adaptive_downgrade_active);
  }
}

TEST(MemoryPressure, NoBudgetTracksOnlyAndFailedMeasurementKeepsLast) {
  // Default options hold no budget, so the level stays `disabled` and no event is recorded, yet
  // the sizes are still tracked for the report.
  auto g = SqlMemoryPressureGuard::create_with_rss(SqlMemoryPressureOptions{}, 100);
  EXPECT_TRUE(std::holds_alternative<decision::Continue>(g.checkpoint_with_rss("a", 500)));
  // A failed measurement must not overwrite the last size with 0 or stop the build, so the report
  // still shows 500.
  EXPECT_TRUE(std::holds_alternative<decision::Continue>(g.checkpoint_with_rss("b", std::nullopt)));
  auto r = g.report();
  EXPECT_EQ(r.level, Level::disabled);
  EXPECT_FALSE(r.budget_kb || r.soft_threshold_kb || r.hard_threshold_kb || r.fatal_threshold_kb);
  EXPECT_EQ(r.rss_start_kb, 100u);
  EXPECT_EQ(r.rss_last_kb, 500u);
  EXPECT_EQ(r.rss_peak_kb, 500u);
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.adaptive_downgrade_active);
}

TEST(MemoryPressure, StartProfileChoice) {
  auto o = with_budget_mb(1000);
  // The threshold itself counts as pressure: 768,000 starts with the low-memory profile and
  // 767,999 does not.
  EXPECT_TRUE(SqlMemoryPressureGuard::create_with_rss(o, 768000).wants_low_memory_start());
  EXPECT_FALSE(SqlMemoryPressureGuard::create_with_rss(o, 767999).wants_low_memory_start());
  SqlMemoryPressureOptions forced;
  forced.low_memory_pragmas = SqlMemoryPressureMode::on;
  auto g = SqlMemoryPressureGuard::create_with_rss(forced, 0);
  EXPECT_TRUE(g.wants_low_memory_start());
  EXPECT_TRUE(g.low_memory_pragmas_active);
  o.low_memory_pragmas = SqlMemoryPressureMode::off;
  EXPECT_FALSE(SqlMemoryPressureGuard::create_with_rss(o, 900000).wants_low_memory_start());
}

TEST(MemoryPressure, PerFileCheckpointsEveryIntervalWithDatabaseErrorText) {
  // With a budget of 0 the fatal threshold is 0, so whichever call really measures must abort.
  // That shows which file counts trigger a check.
  auto o = with_budget_mb(0);
  o.check_interval_files = 3;
  auto g = SqlMemoryPressureGuard::create_with_rss(o, 0);
  std::vector<std::string> warnings;
  EXPECT_TRUE(checkpoint_projection_memory(g, 1, "project_files_nodes", warnings).ok());
  // File 1 is not at the interval of 3, so nothing was measured and no event exists. File 3 is,
  // and it fails.
  EXPECT_TRUE(g.events.empty());
  auto status = checkpoint_projection_memory(g, 3, "project_files_nodes", warnings);
  ASSERT_FALSE(status.ok());
  // This helper's error carries the `sqlite error: ` prefix, which the error from
  // `checkpoint_required_memory` does not have.
  EXPECT_EQ(status.error().message,
            "sqlite error: memory_pressure_abort:Fatal:rss_Fatal_threshold_at_project_files_nodes");
}

TEST(MemoryPressure, SoftPressureDowngradesOrEvicts) {
  auto o = with_budget_mb(1);  // 1024 KB: any process is above every threshold
  o.min_headroom_kb = 0;
  o.fatal_pct = 100;
  o.hard_pct = 100;
  o.soft_pct = 1;
  // Fatal = 1024 KB: take decisions with given measurements below it.
  auto g = SqlMemoryPressureGuard::create_with_rss(o, 0);
  auto d = g.checkpoint_with_rss("after_scan", 500);
  ASSERT_TRUE(std::holds_alternative<decision::Downgrade>(d));
  // Eviction on soft pressure takes the place of the downgrade when both are possible.
  o.evict_on_soft = true;
  auto e = SqlMemoryPressureGuard::create_with_rss(o, 0);
  auto ed = e.checkpoint_with_rss("after_scan", 500);
  ASSERT_TRUE(std::holds_alternative<decision::Evict>(ed));
  // 65 percent of 1024 is 665.6, and integer division drops the fraction.
  EXPECT_EQ(std::get<decision::Evict>(ed).target_kb, 665u);
}

TEST(MemoryPressure, EnvironmentPairsAndClamps) {
  // Every variable the options are read from has to be unset first, or a setting in the shell that
  // runs the tests would change the defaults compared below. A new variable belongs in this list
  // too.
  const char* kVars[] = {"QUOR_SQL_INDEX_MEMORY_BUDGET_MB", "QUOR_SQL_MEMORY_LIMIT_MB", "QUOR_SQL_INDEX_MEMORY_SOFT_PCT",
                         "QUOR_SQL_MEMORY_SOFT_PCT", "QUOR_SQL_INDEX_MEMORY_HARD_PCT", "QUOR_SQL_MEMORY_HARD_PCT",
                         "QUOR_SQL_INDEX_MEMORY_FATAL_PCT", "QUOR_SQL_MEMORY_FATAL_PCT",
                         "QUOR_SQL_INDEX_MEMORY_MIN_HEADROOM_MB", "QUOR_SQL_MEMORY_MIN_HEADROOM_MB",
                         "QUOR_SQL_INDEX_MEMORY_CHECK_INTERVAL_FILES", "QUOR_SQL_MEMORY_CHECK_EVERY_FILES",
                         "QUOR_SQL_INDEX_LOW_MEMORY_PRAGMAS", "QUOR_SQL_MEMORY_LOW_PRAGMAS",
                         "QUOR_SQL_INDEX_ADAPTIVE_DOWNGRADE", "QUOR_SQL_MEMORY_ADAPTIVE_DOWNGRADE",
                         "QUOR_SQL_MEMORY_EVICT_ON_SOFT", "QUOR_SQL_MEMORY_EVICT_ON_HARD",
                         "QUOR_SQL_MEMORY_EVICT_TARGET_PCT"};
  ScopedEnv clean;
  for (const char* v : kVars) clean.set(v, std::nullopt);
  EXPECT_EQ(SqlMemoryPressureOptions::from_env_for_cli(), SqlMemoryPressureOptions{});

  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Vars vars;
    std::function<void(const SqlMemoryPressureOptions&)> check;
  };
  const Case cases[] = {
      {{{"QUOR_SQL_MEMORY_LIMIT_MB", " +2 "}}, [](auto& o) { EXPECT_EQ(o.budget_kb, 2048u); }},
      {{{"QUOR_SQL_INDEX_MEMORY_BUDGET_MB", "3"}, {"QUOR_SQL_MEMORY_LIMIT_MB", "5"}},
       [](auto& o) { EXPECT_EQ(o.budget_kb, 3072u); }},
      {{{"QUOR_SQL_INDEX_MEMORY_BUDGET_MB", "x"}}, [](auto& o) { EXPECT_FALSE(o.budget_kb); }},
      {{{"QUOR_SQL_INDEX_MEMORY_BUDGET_MB", "18014398509481984"}},
       [](auto& o) { EXPECT_EQ(o.budget_kb, UINT64_MAX); }},
      {{{"QUOR_SQL_INDEX_MEMORY_SOFT_PCT", "  "}, {"QUOR_SQL_MEMORY_SOFT_PCT", "50"}},
       [](auto& o) { EXPECT_EQ(o.soft_pct, 75); }},
      {{{"QUOR_SQL_MEMORY_SOFT_PCT", "50"}}, [](auto& o) { EXPECT_EQ(o.soft_pct, 50); }},
      {{{"QUOR_SQL_MEMORY_SOFT_PCT", "0"}}, [](auto& o) { EXPECT_EQ(o.soft_pct, 1); }},
      {{{"QUOR_SQL_MEMORY_SOFT_PCT", "200"}}, [](auto& o) { EXPECT_EQ(o.soft_pct, 100); }},
      {{{"QUOR_SQL_MEMORY_SOFT_PCT", "80"}, {"QUOR_SQL_MEMORY_HARD_PCT", "50"}},
       [](auto& o) { EXPECT_EQ(o.hard_pct, 80); }},
      {{{"QUOR_SQL_MEMORY_FATAL_PCT", "300"}}, [](auto& o) { EXPECT_EQ(o.fatal_pct, 97); }},
      {{{"QUOR_SQL_MEMORY_HARD_PCT", "99"}, {"QUOR_SQL_MEMORY_FATAL_PCT", "95"}},
       [](auto& o) { EXPECT_EQ(o.fatal_pct, 99); }},
      {{{"QUOR_SQL_MEMORY_MIN_HEADROOM_MB", "1"}}, [](auto& o) { EXPECT_EQ(o.min_headroom_kb, 1024u); }},
      {{{"QUOR_SQL_MEMORY_CHECK_EVERY_FILES", "0"}}, [](auto& o) { EXPECT_EQ(o.check_interval_files, 1u); }},
      {{{"QUOR_SQL_MEMORY_LOW_PRAGMAS", "Never"}},
       [](auto& o) { EXPECT_EQ(o.low_memory_pragmas, SqlMemoryPressureMode::off); }},
      {{{"QUOR_SQL_INDEX_LOW_MEMORY_PRAGMAS", "always"}},
       [](auto& o) { EXPECT_EQ(o.low_memory_pragmas, SqlMemoryPressureMode::on); }},
      {{{"QUOR_SQL_INDEX_ADAPTIVE_DOWNGRADE", "never"}},
       [](auto& o) { EXPECT_EQ(o.adaptive_downgrade, SqlMemoryPressureMode::auto_); }},
      {{{"QUOR_SQL_MEMORY_ADAPTIVE_DOWNGRADE", "OFF"}},
       [](auto& o) { EXPECT_EQ(o.adaptive_downgrade, SqlMemoryPressureMode::off); }},
      {{{"QUOR_SQL_MEMORY_EVICT_ON_SOFT", "yes"}, {"QUOR_SQL_MEMORY_EVICT_ON_HARD", " 1"}},
       [](auto& o) {
         EXPECT_TRUE(o.evict_on_soft);
         // The switch is compared without trimming, so ` 1` does not turn it on, although the
         // budget accepts ` +2 `.
         EXPECT_FALSE(o.evict_on_hard);
       }},
      {{{"QUOR_SQL_MEMORY_EVICT_TARGET_PCT", "0"}}, [](auto& o) { EXPECT_EQ(o.evict_target_pct, 1); }},
  };
  for (const Case& c : cases) {
    // Made anew on each pass, so that one case's variables do not reach the next.
    ScopedEnv env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    c.check(SqlMemoryPressureOptions::from_env_for_cli());
  }
}

TEST(MemoryPressure, ResidentMemoryIsMeasuredWithoutAChildProcess) {
  auto rss = current_rss_kb();
  ASSERT_TRUE(rss.has_value());
  EXPECT_GT(*rss, 0u);
  // Resident memory grows when pages are touched.
  std::vector<char> block(64 << 20, 1);
  // Filling 64 MB with ones writes to every page, which makes the pages resident. Asking for half
  // of that growth leaves room for memory released in the meantime, and naming an element in the
  // message keeps the block in use past the measurement.
  auto after = current_rss_kb();
  EXPECT_GT(*after, *rss + 32 * 1024) << static_cast<int>(block[12345]);
  // The same figure `ps -o rss=` prints for this process.
  std::string cmd = "ps -o rss= -p " + std::to_string(getpid());
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  unsigned long long ps_kb = 0;
  int read = std::fscanf(pipe, "%llu", &ps_kb);
  ::pclose(pipe);
  // The memory guard falls back to `ps` (Debian's procps): it must be here.
  ASSERT_EQ(read, 1) << "`" << cmd << "` printed no number: is procps installed (scripts/setup)?";
  // Measured again because the first figures predate the block and the pipe. The two readings are
  // taken at different moments, hence the 5 percent tolerance.
  auto now = current_rss_kb();
  EXPECT_NEAR(static_cast<double>(*now), static_cast<double>(ps_kb), 0.05 * static_cast<double>(ps_kb));
}

TEST(MemoryPressure, EvictionDoesNothingWithResidencyOff) {
  // A default-constructed `SqlResidencyOptions` leaves residency off. Eviction must then succeed
  // without a warning, since a build under pressure can ask for it whatever the residency setting.
  auto db = sql_index::Connection::open(":memory:", sql_index::OpenMode::create);
  std::vector<std::string> warnings;
  EXPECT_TRUE(run_residency_memory_eviction(*db, "/repo", residency::SqlResidencyOptions{}, warnings).ok());
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace index_build
