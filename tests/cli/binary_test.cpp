// The built executable: streams and exit statuses of help, usage errors,
// placeholder handlers and the mcp-http bind refusal.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "test_support.h"

namespace cli {
namespace {

using test_support::run_binary;

TEST(Binary, EverySubcommandHasHelp) {
  // The loop runs over the command table itself, so a name added to kSubcommandNames is tested
  // without a change here. No required option is passed, so --help has to win over the check for
  // missing ones.
  for (auto name : kSubcommandNames) {
    auto r = run_binary({std::string(name), "--help"});
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_NE(r.out.find("Usage: quor-zero-rirudoraruvu " + std::string(name)), std::string::npos) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

TEST(Binary, NoArgumentsPrintsHelpOnStandardError) {
  auto r = run_binary({});
  EXPECT_EQ(r.exit_code, 2);
  // Stdout stays empty, so a caller that reads the output does not take the help text for a
  // result.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Quor native Vrel zero-rirudoraruvu producer"), std::string::npos);
}

TEST(Binary, BadValueForEachValueListIsUsageError) {
  const std::vector<std::string> index_sql{"index-sql", "--repo", "r"};
  // This base already holds a --role. The row that tests --role spells out its own base without
  // one, so the option is not given twice.
  const std::vector<std::string> add{"index-set-add", "--artifact-root", "a", "--set", "s", "--repo-id", "i",
                                     "--root", "x", "--role", "archive"};
  struct Case {
    std::vector<std::string> base;
    std::string option, value;
  };
  // The bad values include capitals, as in `Full`, and an empty string. An option that several
  // subcommands take, such as --sql-residency, has a row for each of the subcommands tested with
  // it.
  const std::vector<Case> cases{
      {index_sql, "--mode", "Full"},
      {index_sql, "--derived-report-scope", "ALL"},
      {index_sql, "--sqlite-hash-policy", "sha"},
      {index_sql, "--sql-low-memory-pragmas", "sometimes"},
      {index_sql, "--sql-adaptive-downgrade", "2"},
      {index_sql, "--sql-residency", "Report"},
      {index_sql, "--sql-external-default-tier", "lukewarm"},
      {index_sql, "--sql-cold-projection", "symbols-only"},
      {{"neighbors-sql", "--repo", "r", "--stable-key", "k"}, "--traversal-scope", "include_cold"},
      {{"daemon-sql", "--repo", "r", "--socket", "s"}, "--sql-residency", "on"},
      {{"daemon-sql", "--repo", "r", "--socket", "s"}, "--sql-external-default-tier", "Cold"},
      {{"residency-sql", "--repo", "r"}, "--mode", "off"},
      {{"index-set-add", "--artifact-root", "a", "--set", "s", "--repo-id", "i", "--root", "x"}, "--role", "Product"},
      {add, "--tier", "frozen"},
      {add, "--projection", "structure_only"},
      {add, "--source-policy", "eager"},
      {add, "--bfs-scope", "all"},
      {{"workspace-search-sql", "--artifact-root", "a", "--query", "q"}, "--scope", "hot_only"},
      {{"workspace-reuse-sql", "--artifact-root", "a"}, "--scope", "cold"},
      {{"workspace-dead-code-sql", "--artifact-root", "a"}, "--scope", "Include-Cold"},
      {{"similar-code-sql", "--artifact-root", "a"}, "--scope", ""},
      {{"patterns-sql", "--artifact-root", "a"}, "--scope", "everything"},
      {{"record-activity-sql", "--artifact-root", "a", "--event-kind", "e"}, "--success", "yes"},
  };
  for (const auto& c : cases) {
    // Works on a copy, because the bad option is appended and the base has to stay unchanged for
    // the messages below.
    auto args = c.base;
    args.push_back(c.option);
    args.push_back(c.value);
    auto r = run_binary(args);
    // Status 2 marks a usage error, while a handler that fails returns 1. The status therefore
    // shows that the value was refused during parsing.
    EXPECT_EQ(r.exit_code, 2) << c.base[0] << " " << c.option << " " << c.value;
    EXPECT_EQ(r.out, "") << c.base[0] << " " << c.option;
    EXPECT_NE(r.err, "") << c.base[0] << " " << c.option;
  }
}

TEST(Binary, MissingHandlerFailsAfterParsing) {
  // The handler's own failure: the artifact root does not exist.
  auto r = run_binary({"patterns-sql", "--artifact-root", "/nonexistent/r"});
  // Status 1 means that parsing passed and the handler ran. Leaving out --artifact-root, as at the
  // end of this test, gives 2 instead.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "no workspace catalog at /nonexistent/r: no such folder (register a member with index-set-add "
            "--artifact-root /nonexistent/r)\n");
  // The grammar still runs first.
  EXPECT_EQ(run_binary({"patterns-sql"}).exit_code, 2);
}

TEST(Binary, McpHttpRefusesNonLoopbackBind) {
  // Refused before anything else: no token, kill switch set.
  const std::vector<std::string> env{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=1", "QUOR_MCP_HTTP_TOKEN"};
  // shown is the address as the message prints it, kept apart from the argument.
  struct Case {
    std::string bind;
    std::string shown;
  };
  for (const auto& c : std::vector<Case>{{"0.0.0.0:8765", "0.0.0.0:8765"},
                                         {"[::ffff:127.0.0.1]:8765", "[::ffff:127.0.0.1]:8765"},
                                         {"10.1.2.3:80", "10.1.2.3:80"},
                                         {"[::]:8765", "[::]:8765"}}) {
    auto r = run_binary({"mcp-http", "--repo", "r", "--bind", c.bind}, "", env);
    EXPECT_EQ(r.exit_code, 1) << c.bind;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mcp-http refuses non-loopback bind " + c.shown + "; pass --allow-non-loopback deliberately\n");
  }
  for (std::string bind : {"127.5.6.7:8765", "[::1]:8765", "127.0.0.1:0"}) {
    auto r = run_binary({"mcp-http", "--repo", "r", "--bind", bind}, "", env);
    EXPECT_EQ(r.err.find("refuses"), std::string::npos) << bind;
  }
  // The same address that was refused above gets past the check once the flag is given.
  auto allowed = run_binary({"mcp-http", "--repo", "r", "--bind", "0.0.0.0:8765", "--allow-non-loopback"}, "", env);
  EXPECT_EQ(allowed.err.find("refuses"), std::string::npos);
  // A host name is a usage error with status 2, not a refused bind with status 1, even when it is
  // localhost.
  EXPECT_EQ(run_binary({"mcp-http", "--repo", "r", "--bind", "localhost:8765"}).exit_code, 2);
}

}  // namespace
}  // namespace cli
