/*
 * Drives the SQL kill switch through the process environment and checks both ways of asking: the
 * plain yes or no of sql_enabled and the status of require_sql_enabled. Each case puts the
 * variable in place with an EnvGuard and must ask while that guard is alive. Many values are tried
 * in one process, so the tests depend on the variable being read again at each call. The last test
 * is separate from the switch and checks how a SQLite error is turned into the store's own error.
 */
#include "sql_index/kill_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears the switch for one test and restores it afterwards.
struct EnvGuard {
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may not survive a setenv. No value means the variable is removed, which is a different
  // state from being set to some text.
  explicit EnvGuard(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(sql_index::kSqlDisabledEnv)) saved = old;
    if (value) ::setenv(sql_index::kSqlDisabledEnv, value->c_str(), 1);
    else ::unsetenv(sql_index::kSqlDisabledEnv);
  }
  ~EnvGuard() {
    if (saved) ::setenv(sql_index::kSqlDisabledEnv, saved->c_str(), 1);
    else ::unsetenv(sql_index::kSqlDisabledEnv);
  }
  // Stays empty when the variable was not set before, which tells the destructor to unset it
  // again.
  std::optional<std::string> saved;
};

// The whole value has to match one of 1, on, true or disabled, with ASCII case ignored. Nothing is
// trimmed, so " 1" and "true\n" leave SQL enabled.
TEST(KillSwitch, OnlyTheFourWordsInAnyCaseDisable) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"", true},       {"1", false},     {"ON", false},       {"on", false},
      {"true", false},      {"True", false},  {"Disabled", false}, {"DISABLED", false}, {" 1", true},
      {"1 ", true},         {"true\n", true}, {"yes", true},    {"0", true},         {"off", true},
      {"false", true},      {"disable", true}, {"\xff", true},  {"2", true},
      {"tRuE", false},      {"oN", false},    {"dIsAbLeD", false},
      // Only ASCII letters fold: full-width or dotted capitals do not.
      {"\xef\xbc\xaf\xef\xbc\xae", true}, {"D\xc4\xb0SABLED", true}, {"\xef\xbc\x91", true},
      {"1\t", true},       {"on\r", true},   {"disabled.", true}, {"truee", true},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so the earlier environment is back before the next case is
    // set.
    EnvGuard guard(c.value);
    EXPECT_EQ(sql_index::sql_enabled(), c.enabled) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

// The inner block ends the first guard before the second one saves the variable, so the two
// settings never overlap.
TEST(KillSwitch, GateFailsWithPermissionDenied) {
  {
    EnvGuard guard(std::string("1"));
    auto status = sql_index::require_sql_enabled();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, support::ErrorKind::permission_denied);
    EXPECT_EQ(status.error().message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  }
  EnvGuard guard(std::nullopt);
  EXPECT_TRUE(sql_index::require_sql_enabled().ok());
}

// The numeric code 1 does not show up in the message; only the text follows the prefix.
TEST(StoreErrors, SqlErrorIsInvalidDataWithFixedPrefix) {
  auto e = sql_index::artifacts::sql_error({1, "no such table: files"});
  EXPECT_EQ(e.kind, support::ErrorKind::invalid_data);
  EXPECT_EQ(e.message, "sqlite error: no such table: files");
}

}  // namespace
