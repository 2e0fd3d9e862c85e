// `index-sql` in the graph-writing modes and `warmup-sql` through the real
// binary: printed reports, stored bookkeeping and the warm-up receipts.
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

// Builds a graph from two small TypeScript files and a Markdown page, then checks what the binary
// prints against what it leaves in summary.json and the SQLite database. The tests run the command
// without an artifact root option, so the fixture's artifact path has to match the command's
// default. Warm-up needs a database from an earlier index-sql run, and its tests follow the
// derived tables from empty to filled through row counts and metadata flags.
struct Repo : test_support::ScratchRepo {
  Repo()
      : ScratchRepo(
            {{"src/a.ts", "export function alpha() {\n  beta();\n}\nexport function beta() {\n  return 1;\n}\n"},
             {"src/b.ts", "import { alpha } from \"./a\";\nexport function gamma() {\n  alpha();\n}\n"},
             {"docs/alpha.md", "# alpha\n"}}) {}
  // Opens a new read-only connection for the call and drops it on return, so a count taken after a
  // run reads the current file and no handle stays open while the binary writes.
  std::int64_t count(const std::string& sql) {
    auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    return db.query_int64(sql).value();
  }
  std::string meta(const std::string& key) {
    auto db = sql_index::Connection::open(artifacts / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    // The fallback text keeps a key without a value apart from one stored as an empty string.
    return db.query_optional_text("SELECT value FROM artifact_metadata WHERE key = ?1", key).value().value_or("<absent>");
  }
};


// Keys of every object in ascending byte order, at every depth.
bool sorted_everywhere(const json::Value& v) {
  if (v.is_object()) {
    const auto& m = v.members();
    // The comparison is strict, so a repeated key fails too. Objects with no key or one key pass
    // without entering the loop.
    for (std::size_t i = 1; i < m.size(); ++i) {
      if (!(m[i - 1].first < m[i].first)) return false;
    }
    for (const auto& [k, child] : m) {
      if (!sorted_everywhere(child)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& child : v.items()) {
      if (!sorted_everywhere(child)) return false;
    }
  }
  // Scalars, empty objects and empty arrays end up here and count as sorted.
  return true;
}

TEST(IndexSqlFullCommand, DefaultBuildPrintsSortedSummaryAndStoresDeclaredOrder) {
  Repo repo;
  auto r = run_binary({"index-sql", "--repo", repo.root.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json::Value printed = parse_json_output(r);
  EXPECT_TRUE(sorted_everywhere(printed));
  auto stored = json::parse(test_support::read_file(repo.artifacts / "summary.json")).value();
  // The stored file must fail the sort check, which shows that its declared key order survives and
  // that sorting is applied just to the printed copy.
  EXPECT_FALSE(sorted_everywhere(stored));
  EXPECT_EQ(stored.members().front().first, "kind");
  // Once the stored summary is sorted, both texts must be equal, so key order is the sole
  // difference between them.
  EXPECT_EQ(json::to_compact(json::sorted_keys(stored)), json::to_compact(printed));
  EXPECT_EQ(repo.meta("edgeRanksMaterialized"), "0");
  EXPECT_EQ(repo.meta("symbolTermsMaterialized"), "0");
  EXPECT_EQ(repo.meta("derivedReportsScope"), "none");
  EXPECT_EQ(repo.meta("buildMode"), "cold_fast");
  // The two calls are alpha to beta inside a.ts and gamma to alpha, which crosses files through
  // the import in b.ts.
  EXPECT_EQ(repo.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 2);
}

TEST(IndexSqlFullCommand, SummaryOnlyReplacesPrintedWarnings) {
  Repo repo;
  auto r = run_binary({"index-sql", "--repo", repo.root.string(), "--mode", "full", "--summary-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json::Value printed = parse_json_output(r);
  ASSERT_EQ(printed.find("warnings")->size(), 1u);
  EXPECT_EQ(printed.find("warnings")->items()[0].as_string(), "summary_only_ignored_for_sql_full_projection");
  // The note about the ignored option belongs to the printed report and must not leak into the
  // stored warnings.
  auto stored = json::parse(test_support::read_file(repo.artifacts / "summary.json")).value();
  for (const auto& w : stored.find("warnings")->items()) {
    EXPECT_NE(w.as_string(), "summary_only_ignored_for_sql_full_projection");
  }
}

// On a repository that was never indexed, this mode has no stored epoch to read. The failed query
// is reported as it stands, with nothing on standard output and no summary left behind.
TEST(IndexSqlFullCommand, ReportsOnlyWithoutEpochFails) {
  Repo repo;
  auto r = run_binary({"index-sql", "--repo", repo.root.string(), "--mode", "reports-only"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sqlite error: Query returned no rows\n");
  EXPECT_FALSE(fs::exists(repo.artifacts / "summary.json"));
}

TEST(IndexSqlFullCommand, SnapshotFullOnAnExistingDatabase) {
  Repo repo;
  ASSERT_EQ(run_binary({"index-sql", "--repo", repo.root.string()}).exit_code, 0);
  // The first build leaves buildMode at cold_fast and edgeRanksMaterialized at 0, as the default
  // build test shows, so the values checked below must come from this second run.
  auto r = run_binary({"index-sql", "--repo", repo.root.string(), "--write-snapshot", "--eager-edge-ranks",
                       "--eager-symbol-terms"},
                      "", {"QUOR_SQL_INDEX_BULK_LOAD_INDEXES_AFTER_INSERT=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(repo.artifacts / "snapshot.json"));
  EXPECT_EQ(repo.meta("buildMode"), "snapshot_full");
  EXPECT_EQ(repo.meta("edgeRanksMaterialized"), "1");
  EXPECT_NE(parse_json_output(r).find("artifacts")->find("snapshotHash")->as_string(), "not-written");
}

TEST(WarmupSqlCommand, EdgeRanksThenNoneThenSymbolTerms) {
  Repo repo;
  ASSERT_EQ(run_binary({"index-sql", "--repo", repo.root.string()}).exit_code, 0);
  // Taken before the warm-up, because the first run is expected to insert one rank row for each
  // edge.
  const std::int64_t edges = repo.count("SELECT COUNT(*) FROM edges");

  auto first = run_binary({"warmup-sql", "--repo", repo.root.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  json::Value v = parse_json_output(first);
  EXPECT_TRUE(sorted_everywhere(v));
  EXPECT_EQ(v.find("kind")->as_string(), "quor_sql_derived_warmup");
  EXPECT_EQ(v.find("edgeRanks")->find("materializationMode")->as_string(), "full");
  EXPECT_EQ(v.find("edgeRanks")->find("rowsInserted")->to_i64(), edges);
  // Without a table option the request holds edge ranks alone, and symbol terms are reported as
  // skipped.
  EXPECT_EQ(v.find("requestedDerivedTables")->size(), 1u);
  EXPECT_TRUE(v.find("symbolTerms")->find("skipped")->as_bool());

  auto second = run_binary({"warmup-sql", "--repo", repo.root.string(), "--json"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The ranks are already in place from the first run, so the repeat reports "none" instead of
  // building them again.
  EXPECT_EQ(parse_json_output(second).find("edgeRanks")->find("materializationMode")->as_string(), "none");

  // Still empty after two default warm-ups; the table is filled when --symbol-terms asks for it.
  EXPECT_EQ(repo.count("SELECT COUNT(*) FROM symbol_terms"), 0);
  auto terms = run_binary({"warmup-sql", "--repo", repo.root.string(), "--symbol-terms"});
  ASSERT_EQ(terms.exit_code, 0) << terms.err;
  json::Value t = parse_json_output(terms);
  EXPECT_EQ(t.find("requestedDerivedTables")->items()[0].as_string(), "symbol_terms");
  EXPECT_TRUE(t.find("symbolTerms")->find("materializedAfter")->as_bool());
  EXPECT_GT(repo.count("SELECT COUNT(*) FROM symbol_terms"), 0);
  EXPECT_EQ(repo.meta("symbolTermsMaterialized"), "1");
}

TEST(WarmupSqlCommand, FailuresPrintTheErrorOnly) {
  Repo repo;
  auto r = run_binary({"warmup-sql", "--repo", repo.root.string(), "--candidates"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string root = repo.artifacts.string();
  // The message joins the artifact root, a hint to run index-sql and the operating system's error
  // for the database file.
  EXPECT_EQ(r.err, "no index at " + root + " (run index-sql): " + root +
                       "/code-index.sqlite: No such file or directory (os error 2)\n");
  // This repository still has no index, so getting the switch's message shows that the switch is
  // checked before the database is opened. The value "on" works here just as "true" does for
  // index-sql.
  auto disabled = run_binary({"warmup-sql", "--repo", repo.root.string()}, "", {"QUOR_SQL_CODE_INTELLIGENCE_DISABLED=on"});
  EXPECT_EQ(disabled.exit_code, 1);
  EXPECT_EQ(disabled.err, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence\n");
}

}  // namespace
