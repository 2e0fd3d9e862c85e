// Definition lookup: the exact stage with its lower scores, then the
// qualified-name stage.
#include "query/definition.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "query/query_fixture.h"
#include "query/symbol_rows.h"
#include "query/runtime.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using query::SqlQuerySymbolsReport;
using query_fixture::IndexFixture;
using query_fixture::Row;
using query_fixture::Rows;
using query_fixture::rows;

namespace {

// Each test gets its own directory, index and runtime, so every cache starts out empty. The member
// order matters: root is built from dir and fx from root, and the runtime, declared last, is
// destroyed before the other members.
struct DefineTest : ::testing::Test {
  test_support::TempDir dir;
  fs::path root = dir.path / "art";
  IndexFixture fx{root};
  query::SqlQueryRuntime runtime;

  void SetUp() override {
    query_fixture::build_small_repo(fx);
    // A row whose qualified name differs from its name (an index built from
    // source stores the name again).
    fx.symbol({.stable_key = "symbol:src/worker.ts:run",
               .name = "run",
               .path = "src/worker.ts",
               .qualified_name = "Worker.Run"});
    fx.symbol({.stable_key = "symbol:lib/worker.ts:run",
               .name = "run",
               .path = "lib/worker.ts",
               .qualified_name = "Worker.Run"});
    // The name is written as the UTF-8 bytes of its first letter, and the escape ends at "n"
    // because that is not a hex digit. An escape followed by a letter from a to f would swallow
    // it.
    fx.symbol({.stable_key = "symbol:src/a.ts:start",
               .name = "start",
               .path = "src/a.ts",
               .qualified_name = "\xc3\x9cnit.start"});  // Ünit.start
    fx.symbol({.stable_key = "symbol:convex-tests/evals/reports/r.md:noise",
               .name = "noise",
               .path = "convex-tests/evals/reports/r.md",
               .qualified_name = "Noise.Report"});
    // This row has a null qualified name and the next an empty one, so the punctuation and empty
    // queries below each have a row they could wrongly match.
    fx.symbol({.stable_key = "symbol:j.js:$", .name = "$", .path = "j.js", .null_qualified_name = true});
    fx.symbol({.stable_key = "symbol:j.js:empty", .name = "empty", .path = "j.js", .qualified_name = ""});
    // Its qualified name is another symbol's normalized name.
    fx.symbol({.stable_key = "symbol:q.ts:q", .name = "q", .path = "q.ts", .qualified_name = "getuser"});
    fx.write_summary();
  }

  // A failed lookup marks the test as failed and yields an empty report, so the caller's later
  // expectations never read a value that isn't there. The message is only evaluated on failure,
  // when error() is valid.
  SqlQuerySymbolsReport define(std::string_view query, std::uint64_t limit = 10) {
    auto report = query::define_sql_with_runtime(root, query, limit, runtime);
    EXPECT_TRUE(report.ok()) << report.error().message;
    return report.ok() ? *report : SqlQuerySymbolsReport{};
  }
};

TEST_F(DefineTest, NameInAnotherCase) {
  auto report = define("GetUser");
  EXPECT_EQ(rows(report), (Rows{{"exact_symbol", 100.0, "symbol:src/user_service.ts:getUser"}}));
  EXPECT_EQ(report.op, "define");
  EXPECT_TRUE(report.statement_cache.exact_fast_path);
  EXPECT_FALSE(report.statement_cache.prefix_range_fast_path);
  json::Value timings = query::to_json(report.timings_ms);
  // The timings of later stages are absent from the JSON, not zero, because the exact stage
  // answered and no later stage ran.
  EXPECT_EQ(timings.find("prefixLookupMs"), nullptr);
  EXPECT_EQ(timings.find("tokenLookupMs"), nullptr);
}

TEST_F(DefineTest, StableKey) {
  EXPECT_EQ(rows(define("symbol:lib/util.py:parse_config")),
            (Rows{{"exact_stable_key", 120.0, "symbol:lib/util.py:parse_config"}}));
}

TEST_F(DefineTest, QualifiedNameInAnotherAsciiCase) {
  auto report = define("worker.run");
  // Both rows score 95, and lib/ is expected ahead of src/ although it was inserted second. With a
  // limit of 1 below, the same order decides that the lib row is the one kept.
  EXPECT_EQ(rows(report), (Rows{{"exact_qualified_symbol", 95.0, "symbol:lib/worker.ts:run"},
                                {"exact_qualified_symbol", 95.0, "symbol:src/worker.ts:run"}}));
  EXPECT_FALSE(report.statement_cache.exact_fast_path);
  // The contrast with NameInAnotherCase: once the exact stage finds nothing, the prefix timing is
  // present.
  EXPECT_NE(query::to_json(report.timings_ms).find("prefixLookupMs"), nullptr);
  EXPECT_EQ(rows(define("WORKER.RUN", 1)), (Rows{{"exact_qualified_symbol", 95.0, "symbol:lib/worker.ts:run"}}));
}

TEST_F(DefineTest, ExactStageWinsOverQualifiedNames) {
  // "getuser" is also the qualified name of symbol:q.ts:q, which would score 95. One exact hit
  // ends the search, so that row is not appended although the limit leaves room for it.
  EXPECT_EQ(rows(define("getuser")), (Rows{{"exact_symbol", 100.0, "symbol:src/user_service.ts:getUser"}}));
}

TEST_F(DefineTest, NonAsciiCaseIsNotFolded) {
  // The query starts with the bytes c3 bc and the stored name with c3 9c, and folding only ASCII
  // letters never makes them equal. The next query keeps c3 9c and changes only ASCII letters, so
  // it matches.
  EXPECT_EQ(define("\xc3\xbcnit.start").result_count, 0u);  // ünit.start
  EXPECT_EQ(define("\xc3\x9cNIT.START").result_count, 1u);
}

TEST_F(DefineTest, QualifiedStageHasNoNoiseFilter) {
  // A symbol with the name "noise" exists, but the exact stage drops it for its report path. The
  // same row is returned once the query matches its qualified name.
  EXPECT_EQ(define("noise").result_count, 0u);
  EXPECT_EQ(rows(define("noise.report")),
            (Rows{{"exact_qualified_symbol", 95.0, "symbol:convex-tests/evals/reports/r.md:noise"}}));
}

TEST_F(DefineTest, EmptyAndPunctuationQueriesFindNothing) {
  for (const char* q : {"", "+++", "$"}) {
    auto report = define(q);
    EXPECT_EQ(report.result_count, 0u) << "'" << q << "'";
    EXPECT_EQ(report.query, q);
  }
  // The "$" symbol is in the index and can be reached, but only by its stable key.
  EXPECT_EQ(rows(define("symbol:j.js:$")), (Rows{{"exact_stable_key", 120.0, "symbol:j.js:$"}}));
}

TEST_F(DefineTest, Limits) {
  EXPECT_EQ(define("GetUser", 0).result_count, 0u);
  EXPECT_EQ(define("worker.run", 0).result_count, 0u);
  // The first limit is one more than the largest signed 64-bit integer, the type SQLite binds, and
  // the second is the largest unsigned one. Neither may turn into a negative or zero limit on the
  // way, so all matches must come back.
  for (std::uint64_t limit : {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(define("worker.run", limit).result_count, 2u);
    EXPECT_EQ(define("getUser", limit).result_count, 1u);
  }
}

TEST_F(DefineTest, HostileQueriesAreBound) {
  // "%" and "_" would match stored names if the query were used as a LIKE pattern. The last entry
  // passes its length, 6 + 1 + 4 = 11, because a string built from the bare literal would stop at
  // the NUL and hold just "Worker".
  for (const std::string& q : std::vector<std::string>{"' OR 1=1 --", "%", "_", "Worker.Run'", std::string(100 * 1024, 'W'),
                              std::string("Worker\0.Run", 11)}) {
    auto report = query::define_sql_with_runtime(root, q, 10, runtime);
    // This has to be ASSERT, as the next line dereferences the report. The message there prints
    // only 20 characters because one query is 102,400 bytes long.
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->result_count, 0u) << q.substr(0, 20);
  }
}

TEST_F(DefineTest, OneRuntimeAcrossCalls) {
  auto first = define("GetUser");
  EXPECT_FALSE(first.statement_cache.summary_cache_hit);
  EXPECT_FALSE(first.statement_cache.connection_reused);
  auto second = define("worker.run");
  EXPECT_TRUE(second.statement_cache.summary_cache_hit);
  EXPECT_TRUE(second.statement_cache.connection_reused);
  EXPECT_TRUE(second.statement_cache.artifact_hashes_cache_hit);
  // Rewriting the summary with another epoch digest must invalidate the cached summary, the
  // connection and the artifact hashes together. Keeping one of them would mix two states of the
  // index in a single answer.
  fx.write_summary({.source_epoch_hash = query_fixture::digest('7')});
  auto third = define("worker.run");
  EXPECT_FALSE(third.statement_cache.summary_cache_hit);
  EXPECT_FALSE(third.statement_cache.connection_reused);
  EXPECT_FALSE(third.statement_cache.artifact_hashes_cache_hit);
  EXPECT_EQ(third.basis.freshness.source_epoch_hash, query_fixture::digest('7'));
}

// The qualified-name stage finds its rows through an index: a name found
// there, or nowhere, steps through no table in full.
TEST_F(DefineTest, QualifiedStageReadsNoTableInFull) {
  // One query that hits and one that misses run first, so the counters read below cover both
  // outcomes.
  for (const char* q : {"WORKER.run", "Nowhere.AtAll"}) {
    auto report = define(q);
    EXPECT_FALSE(report.statement_cache.exact_fast_path) << q;
  }
  EXPECT_EQ(define("worker.RUN").result_count, 2u);
  query::SqlQueryTimingsReceipt timings;
  // The lease comes from the runtime that ran the queries, so its connection still holds their
  // prepared statements. A connection opened separately would have none of them to inspect.
  auto lease = runtime.connection(root, timings);
  ASSERT_TRUE(lease.ok());
  int qualified_statements = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(lease->connection->db.raw(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(lease->connection->db.raw(), stmt)) {
    if (std::string_view(sqlite3_sql(stmt)).find("exact_qualified_symbol") == std::string_view::npos) continue;
    ++qualified_statements;
    // The counter adds up over the runs of a prepared statement, and the final 0 reads it without
    // resetting it. Zero therefore means that none of the counted runs stepped through a table in
    // full.
    EXPECT_EQ(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 0);
  }
  // Without this count the loop could match no statement and pass without having checked anything.
  EXPECT_EQ(qualified_statements, 1);
}

}  // namespace
