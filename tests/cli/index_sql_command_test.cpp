// `index-sql` through the real binary: the kill switch, early-stop modes,
// memory aborts and the options-against-environment rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::parse_json_output;
using test_support::run_binary;

namespace {

// Runs the built binary on a small throwaway repository and compares exit codes, output, the
// stored summary and database metadata with fixed expectations. The fixture points its artifact
// directory at out, but that path takes effect only where a test passes it as --artifact-root; the
// other successful builds write below .quor inside the repository. Exit code 1 stands for a
// refused or aborted run, 2 for a rejected command line.
struct Repo : test_support::ScratchRepo {
  Repo() : ScratchRepo({{"src/lib.rs", "pub fn lib() {}\n"}, {"README.md", "# r\n"}}) { artifacts = dir / "out"; }
};


// The absent .quor directory shows that the switch is checked before the default artifact root is
// created.
TEST(IndexSqlCommand, KillSwitchRefusesBeforeTheArtifactRootExists) {
  Repo repo;
  auto r = run_binary({"index-sql", "--repo", repo.root.string(), "--mode", "facts-only"}, "",
                      {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=true"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n");
  EXPECT_FALSE(fs::exists(repo.root / ".quor"));
}

// A budget of 0 is a valid option value, so the exit code is 1 and not the 2 of a usage error. The
// memory check at start then ends the run before a summary is written.
TEST(IndexSqlCommand, ZeroBudgetAbortsAtStart) {
  Repo repo;
  auto r = run_binary({"index-sql", "--repo", repo.root.string(), "--artifact-root", repo.artifacts.string(), "--mode",
                       "parse-only", "--sql-memory-budget-mb", "0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "memory_pressure_abort:Fatal:rss_Fatal_threshold_at_start\n");
  EXPECT_FALSE(fs::exists(repo.artifacts / "summary.json"));
}

TEST(IndexSqlCommand, GraphModesBuildAndStoreTheirModeName) {
  // One repository serves all three cases, so the later builds run over the database of the
  // earlier ones. The last case therefore also checks that a stored "full" is overwritten with
  // "base-graph".
  Repo repo;
  struct Case {
    std::vector<std::string> extra;
    std::string stored;
  } cases[] = {{{}, "base-graph"}, {{"--mode", "full"}, "full"}, {{"--mode", "index-only"}, "base-graph"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"index-sql", "--repo", repo.root.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto db = sql_index::Connection::open(repo.root / ".quor/zero-rirudoraruvu/code-index.sqlite",
                                          sql_index::OpenMode::read_only);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db->query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'indexMode'").value(),
              std::optional<std::string>(c.stored));
  }
}

TEST(IndexSqlCommand, FactsOnlyPrintsTheSummaryAndSummaryOnlyReplacesWarnings) {
  Repo repo;
  auto r = run_binary({"index-sql", "--repo", repo.root.string(), "--mode", "facts-only", "--summary-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json::Value v = parse_json_output(r);
  // Sorting the parsed output and printing it compactly must give back the same bytes, which pins
  // key order, spacing and the single final newline.
  EXPECT_EQ(json::to_compact(json::sorted_keys(v)) + "\n", r.out);
  ASSERT_EQ(v.find("warnings")->size(), 1u);
  EXPECT_EQ(v.find("warnings")->items()[0].as_string(), "summary_only_ignored_for_sql_full_projection");
  auto stored = json::parse(test_support::read_file(repo.root / ".quor/zero-rirudoraruvu/summary.json"));
  ASSERT_TRUE(stored.ok());
  // The replacement touches the printed copy alone: the stored summary keeps the warning that
  // tells why the build stopped early.
  EXPECT_EQ(stored->find("warnings")->items()[0].as_string(), "mode_facts_only_stopped_before_sql_projection");
  EXPECT_EQ(stored->find("sourceEpochHash")->as_string(), "not-computed");
  EXPECT_EQ(stored->find("artifacts")->find("snapshotHash")->as_string(), "not-written");
}

// For the hash policy, a valid environment value beats the option: full wins over deferred. A
// bogus value in QUOR_SQL_INDEX_SQLITE_HASH_POLICY falls back to the option, and full in
// QUOR_SQLITE_HASH_POLICY is then not consulted. Values are case-sensitive, so FULL does not count
// as full, and none is reported as deferred.
TEST(IndexSqlCommand, OptionsAgainstTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string policy;
    // Rows that leave these out expect no thresholds and run without the budget arguments.
    std::optional<std::uint64_t> soft_kb, hard_kb, fatal_kb;
  };
  // Budget 100000 MB = 102400000 KB; headroom 0, so the fatal threshold is its percentage.
  const std::vector<std::string> budget{"--sql-memory-budget-mb", "100000", "--sql-memory-min-headroom-mb", "0"};
  // The default percentages are 75, 90 and 97, giving 76800000, 92160000 and 99328000 KB. Soft 0
  // is raised to 1 percent, 1024000 KB, while 120 and 250 are cut to 100 percent. Hard 50 is
  // lifted to the soft 75, but soft 95 leaves hard at 90, so soft may end up above hard.
  const Case cases[] = {
      {{}, {}, "source-epoch-summary", std::nullopt, std::nullopt, std::nullopt},
      {{}, {"QUOR_SQLITE_HASH_POLICY=cheap", "QUOR_SQL_INDEX_SQLITE_HASH_POLICY"}, "source-epoch-summary"},
      {{"--sqlite-hash-policy", "deferred"}, {"QUOR_SQL_INDEX_SQLITE_HASH_POLICY=full"}, "full"},
      {{"--sqlite-hash-policy", "deferred"},
       {"QUOR_SQL_INDEX_SQLITE_HASH_POLICY=bogus", "QUOR_SQLITE_HASH_POLICY=full"},
       "deferred"},
      {{"--sqlite-hash-policy", "none"}, {"QUOR_SQLITE_HASH_POLICY=FULL"}, "deferred"},
      {{"--sql-memory-soft-pct", "0"}, {}, "source-epoch-summary", 1024000, 92160000, 99328000},
      // Percentages from the environment are not clamped again by the soft option.
      {{"--sql-memory-soft-pct", "120"}, {}, "source-epoch-summary", 102400000, 92160000, 99328000},
      {{"--sql-memory-hard-pct", "50"}, {}, "source-epoch-summary", 76800000, 76800000, 99328000},
      {{"--sql-memory-fatal-pct", "250"}, {}, "source-epoch-summary", 76800000, 92160000, 102400000},
      {{"--sql-memory-soft-pct", "95"}, {}, "source-epoch-summary", 97280000, 92160000, 99328000},
      {{}, {"QUOR_SQL_INDEX_MEMORY_SOFT_PCT=60"}, "source-epoch-summary", 61440000, 92160000, 99328000},
  };
  for (const Case& c : cases) {
    Repo repo;
    std::vector<std::string> args{"index-sql", "--repo", repo.root.string(), "--mode", "parse-only"};
    if (c.soft_kb) args.insert(args.end(), budget.begin(), budget.end());
    // The case's own arguments go last, so args.back() in a failure message names the value under
    // test when there is one.
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = c.env;
    for (const char* v : {"QUOR_SQL_INDEX_SQLITE_HASH_POLICY", "QUOR_SQLITE_HASH_POLICY",
                          "QUOR_SQL_INDEX_MEMORY_SOFT_PCT", "QUOR_SQL_INDEX_MEMORY_BUDGET_MB"}) {
      bool given = false;
      // The equals sign is part of the match, so a bare name in a case does not count as a given
      // value.
      for (const auto& e : c.env) given |= e.starts_with(std::string(v) + "=");
      if (!given) env.push_back(v);
    }
    auto r = run_binary(args, "", env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json::Value v = parse_json_output(r);
    EXPECT_EQ(v.find("artifacts")->find("sqliteHashPolicy")->as_string(), c.policy) << args.back();
    const json::Value* memory = v.find("memoryPressure");
    // The lookup result is dereferenced, so the three keys must be present in the report even when
    // no budget is set.
    auto threshold = [&](const char* key) { return memory->find(key)->to_u64(); };
    EXPECT_EQ(threshold("softThresholdKb"), c.soft_kb) << args.back();
    EXPECT_EQ(threshold("hardThresholdKb"), c.hard_kb) << args.back();
    EXPECT_EQ(threshold("fatalThresholdKb"), c.fatal_kb) << args.back();
  }
}

TEST(IndexSqlCommand, UsageErrorsExitTwo) {
  // The first entry spells out its type because the loop deduces the element type from it. Mode
  // names are case-sensitive, and 300 is refused as a percentage although 250 is accepted and cut
  // to 100.
  for (std::vector<std::string> args : {std::vector<std::string>{"index-sql", "--repo", "r", "--mode", "Full"},
                                        {"index-sql", "--repo", "r", "--sql-memory-soft-pct", "300"},
                                        {"index-sql"}}) {
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 2) << args.back();
  }
}

}  // namespace
