// Boolean switches and the environment overrides the command line reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "cli/env_overrides.h"
#include "support/env.h"

namespace cli {
namespace {

// Sets (or, with nullptr, unsets) one variable for the scope.
struct ScopedEnv {
  std::string name;
  // Empty means the variable was not set before, which differs from being set to an empty string.
  // The destructor needs this to choose between restoring and unsetting.
  std::optional<std::string> saved;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer
    // hold it afterwards.
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Locals are destroyed in reverse order, so nested scopes on one variable unwind correctly: the
  // inner one restores the outer one's value first.
  ~ScopedEnv() {
    if (saved) {
      ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

constexpr const char* kVar = "QUOR_TEST_ENV_BOOL";

TEST(EnvBool, Table) {
  struct Case {
    const char* value;
    std::optional<bool> expected;
  };
  // There are three outcomes: true, false and not recognised. Case is ignored but spaces are not
  // trimmed, so "ON" is true while "on " is nothing. The words are not symmetric either:
  // "Disabled" counts as false, yet "enabled" is not recognised.
  const Case cases[] = {
      {"TRUE", true},     {"Yes", true},    {"ON", true},      {"1", true},     {"true", true},
      {"Disabled", false}, {"0", false},    {"no", false},     {"OFF", false},  {"False", false},
      {" 1", std::nullopt}, {"2", std::nullopt}, {"", std::nullopt}, {"on ", std::nullopt},
      {"enabled", std::nullopt}, {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env(kVar, c.value);
    EXPECT_EQ(support::env_bool(kVar), c.expected) << "'" << c.value << "'";
  }
  ScopedEnv unset(kVar, nullptr);
  EXPECT_EQ(support::env_bool(kVar), std::nullopt);
  // Only ASCII letters are folded: a dotless capital I is not "i".
  EXPECT_EQ(support::parse_env_bool("D\xC4\xB0SABLED"), std::nullopt);
}

TEST(EnvText, RequiresValidUtf8) {
  {
    ScopedEnv env(kVar, "caf\xc3\xa9");
    EXPECT_EQ(support::env_text(kVar), "caf\xc3\xa9");
  }
  {
    // The byte C3 opens a two-byte sequence that never ends, so the text is invalid and reads just
    // like an unset variable.
    ScopedEnv env(kVar, "bad\xc3");
    EXPECT_EQ(support::env_text(kVar), std::nullopt);
  }
  ScopedEnv unset(kVar, nullptr);
  EXPECT_EQ(support::env_text(kVar), std::nullopt);
}

TEST(EnvOverrides, IndexSqlSwitches) {
  // All four are cleared for the whole test, so the developer's own environment cannot change the
  // defaults. Inner scopes set them again and then return to this cleared state.
  ScopedEnv a("QUOR_SQL_INDEX_WRITE_SNAPSHOT", nullptr), b("QUOR_SQL_INDEX_BULK_LOAD_INDEXES_AFTER_INSERT", nullptr),
      c("QUOR_SQL_INDEX_DEFER_EDGE_RANKS", nullptr), d("QUOR_SQL_INDEX_DEFER_SYMBOL_TERMS", nullptr);
  IndexSql s;
  auto sw = index_sql_switches(s);
  // With no flag and no variable, snapshots are off and the other three switches are on.
  EXPECT_FALSE(sw.write_snapshot);
  EXPECT_TRUE(sw.bulk_load_indexes_after_insert);
  EXPECT_TRUE(sw.defer_edge_ranks);
  EXPECT_TRUE(sw.defer_symbol_terms);

  // When both flags of a pair are given, the one that turns the behaviour off wins:
  // no_write_snapshot and the two eager flags.
  s.write_snapshot = s.no_write_snapshot = true;
  s.eager_edge_ranks = s.defer_edge_ranks = true;
  s.eager_symbol_terms = s.defer_symbol_terms = true;
  sw = index_sql_switches(s);
  EXPECT_FALSE(sw.write_snapshot);
  EXPECT_FALSE(sw.defer_edge_ranks);
  EXPECT_FALSE(sw.defer_symbol_terms);

  IndexSql plain;
  {
    ScopedEnv w("QUOR_SQL_INDEX_WRITE_SNAPSHOT", "yes"), e("QUOR_SQL_INDEX_DEFER_EDGE_RANKS", "0"),
        t("QUOR_SQL_INDEX_DEFER_SYMBOL_TERMS", "nope"), bl("QUOR_SQL_INDEX_BULK_LOAD_INDEXES_AFTER_INSERT", "off");
    sw = index_sql_switches(plain);
    EXPECT_TRUE(sw.write_snapshot);
    EXPECT_FALSE(sw.defer_edge_ranks);
    EXPECT_TRUE(sw.defer_symbol_terms);  // unrecognised: deferred
    EXPECT_FALSE(sw.bulk_load_indexes_after_insert);
    // A given flag beats the variable: bulk loading is on here although the environment says
    // "off".
    IndexSql flagged;
    flagged.bulk_load_indexes_after_insert = true;
    EXPECT_TRUE(index_sql_switches(flagged).bulk_load_indexes_after_insert);
  }
  {
    // A value that is not recognised leaves each switch at its own default, not at false. So
    // "maybe" keeps snapshots off, while the empty string keeps edge ranks deferred.
    ScopedEnv w("QUOR_SQL_INDEX_WRITE_SNAPSHOT", "maybe"), e("QUOR_SQL_INDEX_DEFER_EDGE_RANKS", "");
    sw = index_sql_switches(plain);
    EXPECT_FALSE(sw.write_snapshot);
    EXPECT_TRUE(sw.defer_edge_ranks);
  }
}

TEST(EnvOverrides, IndexSqlTextChoices) {
  IndexSql s;
  s.derived_report_scope = "none";
  {
    // For text choices a recognised variable replaces the option's value, the reverse of the
    // switches, where a given flag wins.
    ScopedEnv e("QUOR_SQL_DERIVED_REPORT_SCOPE", "all");
    EXPECT_EQ(index_sql_derived_report_scope(s), "all");
  }
  {
    // Unlike the booleans, the choice is matched with its case, so "ALL" is ignored and the
    // option's "none" stands.
    ScopedEnv e("QUOR_SQL_DERIVED_REPORT_SCOPE", "ALL");
    EXPECT_EQ(index_sql_derived_report_scope(s), "none");
  }
  {
    // The second variable is consulted only when the first counts as unset. The accepted spelling
    // is returned as written, not converted.
    ScopedEnv first("QUOR_SQL_INDEX_SQLITE_HASH_POLICY", nullptr), second("QUOR_SQLITE_HASH_POLICY", "cheap");
    EXPECT_EQ(index_sql_sqlite_hash_policy(s), "cheap");  // converts to source-epoch-summary
  }
  {
    // A first variable that is set but not recognised still blocks the second, so the result falls
    // back to the option.
    ScopedEnv first("QUOR_SQL_INDEX_SQLITE_HASH_POLICY", "bogus"), second("QUOR_SQLITE_HASH_POLICY", "full");
    EXPECT_EQ(index_sql_sqlite_hash_policy(s), "source-epoch-summary");  // the option's value, not full
  }
  {
    ScopedEnv first("QUOR_SQL_INDEX_SQLITE_HASH_POLICY", "bad\xc3"), second("QUOR_SQLITE_HASH_POLICY", "full");
    EXPECT_EQ(index_sql_sqlite_hash_policy(s), "full");  // not UTF-8 counts as unset
  }
}

TEST(EnvOverrides, AutoUpdateDaemonAndToken) {
  AutoUpdateSql a;
  {
    ScopedEnv e("QUOR_SQL_AUTO_UPDATE_REINDEX", nullptr);
    EXPECT_TRUE(auto_update_reindex_on_surface_change(a));
  }
  {
    ScopedEnv e("QUOR_SQL_AUTO_UPDATE_REINDEX", "off");
    EXPECT_FALSE(auto_update_reindex_on_surface_change(a));
    // The struct keeps its flags from step to step. First the positive flag beats "off" in the
    // environment, then the negative flag beats both.
    a.reindex_on_surface_change = true;
    EXPECT_TRUE(auto_update_reindex_on_surface_change(a));
    a.no_reindex_on_surface_change = true;
    EXPECT_FALSE(auto_update_reindex_on_surface_change(a));
  }

  DaemonSql d;
  // Watching is off by default, so an unknown word such as "sure" gives the same result as no
  // variable. The nullptr entry makes ScopedEnv unset it.
  for (auto [value, expected] : std::vector<std::pair<const char*, bool>>{
           {"ON", true}, {"1", true}, {"off", false}, {"sure", false}, {nullptr, false}}) {
    ScopedEnv e("QUOR_SQL_AUTO_UPDATE_WATCHER", value);
    EXPECT_EQ(daemon_watch(d), expected) << (value ? value : "unset");
  }
  {
    ScopedEnv e("QUOR_SQL_AUTO_UPDATE_WATCHER", "off");
    d.watch = true;
    EXPECT_TRUE(daemon_watch(d));
  }

  McpHttp h;
  {
    ScopedEnv e("QUOR_MCP_HTTP_TOKEN", "secret");
    EXPECT_EQ(mcp_http_token(h), "secret");
    h.auth_token = "";
    EXPECT_EQ(mcp_http_token(h), "");  // given, even empty
  }
  // Reset makes the option absent again, which is not the same as the empty string given above.
  // With no variable either, the token is empty.
  h.auth_token.reset();
  ScopedEnv e("QUOR_MCP_HTTP_TOKEN", nullptr);
  EXPECT_EQ(mcp_http_token(h), "");
}

// Every option line of the 34 tables that names a variable: only these, the
// ones the conversions above read. A variable put on another line would be
// read by nothing.
TEST(EnvOverrides, TheTablesNameTheseVariablesOnly) {
  // The defaulted comparison covers all four strings, so a changed fallback name fails just as a
  // changed option does.
  struct Row {
    std::string subcommand, option, variable, fallback;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  // Wrapping each index in an integral_constant passes it as a type, so N can be used as a
  // template argument inside the inner lambda.
  auto collect = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      using Record = std::variant_alternative_t<N, Command>;
      // Apply unpacks the option lines, which may differ in type, and the fold visits them in
      // table order. Lines without a variable add no row, so rows come out by subcommand and then
      // by option.
      std::apply(
          [&](const auto&... line) {
            ((line.env_override.name.empty()
                  ? void()
                  : rows.push_back({std::string(kSubcommandNames[N]), line.name,
                                    std::string(line.env_override.name), std::string(line.env_override.fallback)})),
             ...);
          },
          option_table_of<Record>());
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  };
  collect(std::make_index_sequence<kSubcommandCount>{});
  const std::vector<Row> expected{
      {"index-sql", "--write-snapshot", "QUOR_SQL_INDEX_WRITE_SNAPSHOT", ""},
      {"index-sql", "--bulk-load-indexes-after-insert", "QUOR_SQL_INDEX_BULK_LOAD_INDEXES_AFTER_INSERT", ""},
      {"index-sql", "--defer-edge-ranks", "QUOR_SQL_INDEX_DEFER_EDGE_RANKS", ""},
      {"index-sql", "--defer-symbol-terms", "QUOR_SQL_INDEX_DEFER_SYMBOL_TERMS", ""},
      {"index-sql", "--derived-report-scope", "QUOR_SQL_DERIVED_REPORT_SCOPE", ""},
      {"index-sql", "--sqlite-hash-policy", "QUOR_SQL_INDEX_SQLITE_HASH_POLICY", "QUOR_SQLITE_HASH_POLICY"},
      {"auto-update-sql", "--reindex-on-surface-change", "QUOR_SQL_AUTO_UPDATE_REINDEX", ""},
      {"daemon-sql", "--watch", "QUOR_SQL_AUTO_UPDATE_WATCHER", ""},
      {"mcp-http", "--auth-token", "QUOR_MCP_HTTP_TOKEN", ""},
  };
  // The sizes must match before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << rows[i].subcommand << " " << rows[i].option << " " << rows[i].variable;
  }
}

}  // namespace
}  // namespace cli
