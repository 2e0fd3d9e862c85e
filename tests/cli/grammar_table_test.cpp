// The whole grammar as its help shows it: for every subcommand, in order,
// each option with its value name, value list and default, and whether it
// is required. Guards names, order and defaults of all 34 at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli/grammar.h"

namespace cli {
namespace {

// "  --mode MODE:{a,b}=x   help text" -> "--mode MODE:{a,b}=x"; a trailing
// " REQUIRED" is kept. Positionals show as "NAME REQUIRED".
std::vector<std::string> option_rows(const std::string& help) {
  std::vector<std::string> rows;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    // With position 0, rfind is a prefix test. Lines that do not start with two spaces, such as
    // unindented headings, are skipped. Deeper indented lines pass as well, so a description
    // wrapped onto its own line would turn into a false row.
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    // Splitting on white space drops the column padding, so realigning the help text does not
    // disturb the comparison.
    for (std::string x; words >> x;) w.push_back(x);
    // The empty test must come first, since a line of spaces alone has no first word to look at.
    // The help option itself is left out of the expected table, so its line is skipped here.
    if (w.empty() || w[0].rfind("-h,", 0) == 0) continue;
    std::string row = w[0];
    // A value name is recognised by its capital first letter. For "--limit LIMIT=8 text" the row
    // is "--limit LIMIT=8", while "--json text" gives just "--json". A flag's description must
    // therefore not begin with a capital, or its first word would be taken for a value name.
    // REQUIRED is excluded because the next step adds it, which keeps "QUERY REQUIRED" from
    // getting it twice. The cast is needed because isupper is undefined for negative char values.
    if (w.size() > 1 && std::isupper(static_cast<unsigned char>(w[1][0])) && w[1] != "REQUIRED") row += " " + w[1];
    // The marker may follow a description, so every word is searched. It must match as a whole
    // word in capitals, and a description containing that exact word would mark the option as
    // required too.
    if (std::find(w.begin(), w.end(), "REQUIRED") != w.end()) row += " REQUIRED";
    rows.push_back(row);
  }
  return rows;
}

// One subcommand and its complete list of rows, in the order the help prints them. Descriptions
// are not part of a row, so rewording them leaves the table valid unless the new wording trips the
// parsing above.
struct Expected {
  // Serves twice: it is compared with the dispatch name at the same index and passed to the parser
  // as the first argument.
  std::string subcommand;
  std::vector<std::string> rows;
};

// Goes through the real argument parser and its printed help instead of reading the option tables,
// so it sees what a user sees. Adding, moving or renaming an option means editing the matching row
// at the same place.
TEST(GrammarTable, EverySubcommandInOrderWithItsOptions) {
  // Braces hold the accepted values and the text after the equals sign is the default. "--mode
  // MODE:{report,enforce}=report" takes two values and starts as report, while "--artifact-root
  // ARTIFACT_ROOT" is optional with no default shown. Defaults belong to the subcommand, not to
  // the option name: --max-files is 20000 for index but 50000 for index-sql. Where --repo is
  // listed, it is required and an optional --artifact-root follows it. Subcommands without --repo
  // that take --artifact-root require it.
  const std::vector<Expected> table{
      // clang-format off
      {"index", {
        "REPO_PATH REQUIRED",
        "--max-files MAX_FILES=20000",
        "--json",
        "--summary-only",
        "--cache-path CACHE_PATH",
        "--write-cache",
        "--trust-cache",
        "--verify-cache-metadata",
      }},
      {"query", {
        "REPO_PATH REQUIRED",
        "QUERY REQUIRED",
        "--max-files MAX_FILES=20000",
        "--json",
        "--cache-path CACHE_PATH REQUIRED",
        "--trust-cache",
        "--verify-cache-metadata",
        "--limit LIMIT=8",
      }},
      {"index-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--max-files MAX_FILES=50000",
        "--summary-only",
        "--write-snapshot",
        "--no-write-snapshot",
        "--bulk-load-indexes-after-insert",
        "--defer-edge-ranks",
        "--eager-edge-ranks",
        "--defer-symbol-terms",
        "--eager-symbol-terms",
        "--mode MODE:{base-graph,index-only,full,parse-only,facts-only,files-nodes-only,edges-no-derived,graph-project-only,reports-only}=base-graph",
        "--derived-report-scope DERIVED_REPORT_SCOPE:{mode-default,default,none,lightweight,fact-graph,fact_graph,all}=mode-default",
        "--sqlite-hash-policy SQLITE_HASH_POLICY:{full,full-sqlite,full_sqlite,source-epoch-summary,source_epoch_summary,summary,cheap,deferred,defer,none}=source-epoch-summary",
        "--sql-memory-budget-mb SQL_MEMORY_BUDGET_MB",
        "--sql-memory-soft-pct SQL_MEMORY_SOFT_PCT",
        "--sql-memory-hard-pct SQL_MEMORY_HARD_PCT",
        "--sql-memory-fatal-pct SQL_MEMORY_FATAL_PCT",
        "--sql-memory-min-headroom-mb SQL_MEMORY_MIN_HEADROOM_MB",
        "--sql-memory-check-interval-files SQL_MEMORY_CHECK_INTERVAL_FILES",
        "--sql-low-memory-pragmas SQL_LOW_MEMORY_PRAGMAS:{auto,always,never}",
        "--sql-adaptive-downgrade SQL_ADAPTIVE_DOWNGRADE:{auto,on,off,1,0}",
        "--sql-residency SQL_RESIDENCY:{off,report,enforce}",
        "--sql-external-default-tier SQL_EXTERNAL_DEFAULT_TIER:{hot,warm,cold}",
        "--sql-cold-projection SQL_COLD_PROJECTION:{full,full-no-source,structure-only,path-only}",
        "--sql-resident-target-rss-mb SQL_RESIDENT_TARGET_RSS_MB",
      }},
      {"audit-paths", {
        "--input INPUT",
        "--out-dir OUT_DIR",
        "--sqlite-path SQLITE_PATH",
        "--label LABEL=vrel-path-audit",
      }},
      {"status-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--verify-sqlite",
      }},
      {"warmup-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--edge-ranks",
        "--symbol-terms",
        "--candidates",
        "--json",
      }},
      {"query-symbols-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--query QUERY REQUIRED",
        "--limit LIMIT=10",
      }},
      {"define-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--query QUERY REQUIRED",
        "--limit LIMIT=10",
      }},
      {"callers-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--query QUERY",
        "--stable-key STABLE_KEY",
        "--limit LIMIT=500",
      }},
      {"callees-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--query QUERY",
        "--stable-key STABLE_KEY",
        "--limit LIMIT=500",
      }},
      {"neighbors-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--stable-key STABLE_KEY REQUIRED",
        "--depth DEPTH=2",
        "--direction DIRECTION=both",
        "--edge-kinds EDGE_KINDS",
        "--fanout FANOUT=50",
        "--max-paths MAX_PATHS=1000",
        "--max-results MAX_RESULTS=80",
        "--traversal-scope TRAVERSAL_SCOPE:{resident,boundary,include-cold,activate-cold}=include-cold",
        "--cold-boundary-fanout COLD_BOUNDARY_FANOUT=2",
      }},
      {"impact-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--changed-path CHANGED_PATH",
        "--stable-key STABLE_KEY",
        "--depth DEPTH=3",
        "--fanout FANOUT=50",
        "--max-paths MAX_PATHS=1000",
        "--max-results MAX_RESULTS=500",
      }},
      {"dead-code-candidates-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--candidate-kind CANDIDATE_KIND",
        "--path-prefix PATH_PREFIX",
        "--exclude-external-corpus",
        "--limit LIMIT=500",
      }},
      {"reuse-opportunity-candidates-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--candidate-kind CANDIDATE_KIND",
        "--reuse-subtype REUSE_SUBTYPE",
        "--path-prefix PATH_PREFIX",
        "--exclude-external-corpus",
        "--limit LIMIT=500",
      }},
      {"patch-file-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--path PATH REQUIRED",
        "--max-files MAX_FILES=50000",
      }},
      {"auto-update-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--max-files MAX_FILES=50000",
        "--max-changes MAX_CHANGES=32",
        "--poll-interval-ms POLL_INTERVAL_MS=1000",
        "--reindex-on-surface-change",
        "--no-reindex-on-surface-change",
      }},
      {"reindex-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--max-files MAX_FILES=50000",
      }},
      {"daemon-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--socket SOCKET REQUIRED",
        "--watch",
        "--watch-interval-ms WATCH_INTERVAL_MS=1000",
        "--watch-max-changes WATCH_MAX_CHANGES=32",
        "--watch-reindex-on-surface-change",
        "--sql-residency SQL_RESIDENCY:{off,report,enforce}",
        "--sql-residency-interval-ms SQL_RESIDENCY_INTERVAL_MS=60000",
        "--sql-resident-target-rss-mb SQL_RESIDENT_TARGET_RSS_MB",
        "--sql-external-default-tier SQL_EXTERNAL_DEFAULT_TIER:{hot,warm,cold}",
      }},
      {"residency-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--mode MODE:{report,enforce}=report",
        "--batch-rows BATCH_ROWS=10000",
        "--sql-resident-target-rss-mb SQL_RESIDENT_TARGET_RSS_MB",
      }},
      {"index-set-add", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET REQUIRED",
        "--repo-id REPO_ID REQUIRED",
        "--root ROOT REQUIRED",
        "--role ROLE:{product,workspace,internal-dependency,external-reference,archive,generated-build} REQUIRED",
        "--tier TIER:{hot,warm,cold}=cold",
        "--projection PROJECTION:{full,full-no-source,structure-only,symbols-only,path-only}=structure-only",
        "--source-policy SOURCE_POLICY:{inline,defer,none}=defer",
        "--bfs-scope BFS_SCOPE:{active,boundary,off}=boundary",
        "--shard-root SHARD_ROOT",
      }},
      {"index-set-report", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
      }},
      {"index-set-build", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--batch-rows BATCH_ROWS=10000",
      }},
      {"workspace-ingest-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--member MEMBER",
        "--refresh",
        "--max-files MAX_FILES=50000",
      }},
      {"workspace-search-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--query QUERY REQUIRED",
        "--limit LIMIT=20",
        "--scope SCOPE:{hot-only,hot-plus-boundary,include-warm,include-cold}",
        "--workspace-rerank-beta",
        "--workspace-rerank-policy WORKSPACE_RERANK_POLICY",
      }},
      {"workspace-reuse-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--limit LIMIT=50",
        "--scope SCOPE:{hot-only,hot-plus-boundary,include-warm,include-cold}",
        "--write-patterns",
      }},
      {"workspace-dead-code-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--candidate-kind CANDIDATE_KIND",
        "--limit LIMIT=100",
        "--scope SCOPE:{hot-only,hot-plus-boundary,include-warm,include-cold}",
      }},
      {"similar-code-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--stable-key STABLE_KEY",
        "--query QUERY",
        "--limit LIMIT=20",
        "--scope SCOPE:{hot-only,hot-plus-boundary,include-warm,include-cold}",
      }},
      {"record-activity-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--event-kind EVENT_KIND REQUIRED",
        "--source-tool SOURCE_TOOL=mcp",
        "--repo-key REPO_KEY",
        "--path PATH",
        "--success SUCCESS:{true,false}",
        "--weight WEIGHT=1",
      }},
      {"replay-search-trials-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--set SET",
        "--boost-json BOOST_JSON",
        "--limit LIMIT=200",
      }},
      {"memory-extract-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--limit LIMIT=500",
      }},
      {"workspace-impact-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--changed-path CHANGED_PATH",
        "--depth DEPTH=3",
        "--max-results MAX_RESULTS=80",
      }},
      {"patterns-sql", {
        "--artifact-root ARTIFACT_ROOT REQUIRED",
        "--set SET",
        "--pattern-kind PATTERN_KIND",
        "--query QUERY",
        "--limit LIMIT=30",
        "--scope SCOPE:{hot-only,hot-plus-boundary,include-warm,include-cold}",
      }},
      {"mcp-sql", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--read-only",
      }},
      {"mcp-http", {
        "--repo REPO REQUIRED",
        "--artifact-root ARTIFACT_ROOT",
        "--read-only",
        "--bind BIND=127.0.0.1:8765",
        "--auth-token AUTH_TOKEN",
        "--path PATH=/mcp",
        "--allow-non-loopback",
      }},
      // clang-format on
  };
  // The loop below indexes the name list by the table's size. A longer table would read past the
  // end of that list, and a shorter one would leave the last subcommands unchecked.
  ASSERT_EQ(table.size(), kSubcommandCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].subcommand, kSubcommandNames[i]);
    // New streams for each subcommand, since leftover text from the previous help would add its
    // rows to this one.
    std::ostringstream out, err;
    // The argument list starts with the subcommand, without a program name. Required options are
    // left out on purpose: help must be answered with status 0 before they are missed, as for
    // query, which needs two positionals and a cache path.
    auto outcome = parse_arguments({table[i].subcommand, "--help"}, out, err);
    // Stops the test on failure, because comparing rows from something that is not help would only
    // add noise.
    ASSERT_EQ(outcome.exit_status, 0) << table[i].subcommand;
    // Comparing whole vectors catches a missing, extra or moved option as well as a changed
    // default or value list.
    EXPECT_EQ(option_rows(out.str()), table[i].rows) << table[i].subcommand;
  }
  // The top-level help lists the subcommands in dispatch order.
  std::ostringstream out, err;
  ASSERT_EQ(parse_arguments({"--help"}, out, err).exit_status, 0);
  std::string help = out.str();
  // A result of 0 means the help starts with this text. Finding it further down would not be
  // enough.
  EXPECT_EQ(help.rfind("Quor native Vrel zero-rirudoraruvu producer", 0), 0u);
  // If the heading is absent, the position is npos, and a search starting from npos finds nothing,
  // so the first name below reports the failure.
  std::size_t at = help.find("Subcommands:");
  for (auto name : kSubcommandNames) {
    // Each search starts at the previous hit, so a name listed too early is not found and the
    // order is checked along with presence. The line break and two spaces before the name tie it
    // to the start of an entry, and the character after it keeps "index" from matching "index-sql"
    // or "index-set-add". The one exception is the name that is followed directly by a line break
    // instead of a space.
    at = help.find("\n  " + std::string(name) + (name == "reuse-opportunity-candidates-sql" ? "\n" : " "), at);
    // Must stop here, because carrying npos into the next search would make every later name fail
    // too.
    ASSERT_NE(at, std::string::npos) << name;
  }
}

}  // namespace
}  // namespace cli
