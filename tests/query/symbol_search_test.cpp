// Symbol search over a small index: the stages, their scores and order,
// the noise filter, the receipts and hostile queries.
#include "query/symbol_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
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
using query::SqlSymbolHit;
using query_fixture::digest;
using query_fixture::IndexFixture;
using query_fixture::Row;
using query_fixture::Rows;
using query_fixture::rows;

namespace {

// Runs symbol queries on a small temporary index and compares the hits as (source, score, key)
// rows, in which the order matters too. A query that equals a stable key or a whole name is
// answered by the exact stage; others go on to a prefix stage and a token stage, whose hits are
// merged, sorted and cut at the limit. Further tests add files or symbols, damage the index, or
// send hostile text. The last ones call single steps directly: the exact stage on an open
// connection, term splitting, sorting, and the suppression of redundant file hits.
const std::string kUser = "src/user_service.ts";
// A symbol's stable key is built from its path and name; a file's key, as used below, is "file:"
// before the path.
const std::string kClass = "symbol:src/user_service.ts:UserService";
const std::string kGet = "symbol:src/user_service.ts:getUser";
const std::string kGetById = "symbol:src/user_service.ts:getUserById";
const std::string kSave = "symbol:src/user_service.ts:saveUser";
const std::string kHandle = "symbol:src/api/handler.ts:handleRequest";

struct SearchTest : ::testing::Test {
  test_support::TempDir dir;
  fs::path root = dir.path / "art";
  IndexFixture fx{root};

  void SetUp() override { query_fixture::build_small_repo(fx); }

  // A failed query is recorded and gives an empty report, so the test goes on without reading a
  // value that is not there. Tests that expect an error call query_symbols_sql themselves.
  SqlQuerySymbolsReport search(std::string_view query, std::uint64_t limit = 10) {
    auto report = query::query_symbols_sql(root, query, limit);
    EXPECT_TRUE(report.ok()) << report.error().message;
    return report.ok() ? *report : SqlQuerySymbolsReport{};
  }
};

TEST_F(SearchTest, StableKeyIsTheExactFastPath) {
  auto report = search(kGet);
  // Only one row comes back although getUserById begins with the same text: the exact hit ends the
  // search before the prefix stage.
  EXPECT_EQ(rows(report), (Rows{{"exact_stable_key", 1200.0, kGet}}));
  EXPECT_TRUE(report.statement_cache.exact_fast_path);
  EXPECT_FALSE(report.statement_cache.prefix_range_fast_path);
  json::Value timings = query::to_json(report.timings_ms);
  EXPECT_NE(timings.find("exactLookupMs"), nullptr);
  // A stage that did not run is left out of the JSON, not given as zero, so its absence shows that
  // the stage was skipped.
  EXPECT_EQ(timings.find("prefixLookupMs"), nullptr);
  EXPECT_EQ(timings.find("tokenLookupMs"), nullptr);
  const SqlSymbolHit& hit = report.results[0];
  EXPECT_EQ(hit.path, kUser);
  EXPECT_EQ(hit.language, "typescript");
  EXPECT_EQ(hit.symbol_kind, "method");
  EXPECT_EQ(hit.start_line, 5u);
  EXPECT_EQ(hit.end_line, 9u);
}

TEST_F(SearchTest, ReportShape) {
  // The warning is placed in the summary to show that the search passes it on with the freshness
  // and the hashes.
  fx.write_summary({.warnings = {"summary_warning"}});
  auto report = search("getuser");
  EXPECT_EQ(report.op, "query_symbols");
  EXPECT_EQ(report.query, "getuser");
  EXPECT_EQ(report.result_count, 1u);
  EXPECT_EQ(report.basis.freshness.source_epoch_hash, digest('e'));
  EXPECT_EQ(report.basis.freshness.index_freshness, "fresh");
  EXPECT_EQ(report.basis.artifact_hashes.sqlite, digest('d'));
  EXPECT_EQ(report.warnings, std::vector<std::string>{"summary_warning"});
  json::Value v = query::to_json(report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.members()) keys.push_back(key);
  // The keys are compared as a list, so their order in the JSON is fixed as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "query", "resultCount", "results", "freshness", "artifactHashes",
                                            "timingsMs", "statementCache", "sourceWrites", "warnings"}));
  // The score is a double and prints as 1100.0; a change to an integer type would show here.
  EXPECT_EQ(json::to_compact(*v.find("results")),
            R"([{"stableKey":")" + kGet + R"(","kind":"symbol","displayName":"getUser","path":")" + kUser +
                R"(","language":"typescript","symbolKind":"method","startLine":5,"startColumn":1,"endLine":9,)"
                R"("endColumn":1,"score":1100.0,"scoreSource":"exact_symbol"}])");
}

TEST_F(SearchTest, NameInAnotherCaseIsAnExactSymbol) {
  EXPECT_EQ(rows(search("GETUSER")), (Rows{{"exact_symbol", 1100.0, kGet}}));
  // Names are compared in a normalized form that drops the dot and folds the case, so get.User
  // becomes getuser.
  EXPECT_EQ(rows(search("get.User")), (Rows{{"exact_symbol", 1100.0, kGet}}));
}

TEST_F(SearchTest, NamePrefixRunsThePrefixStage) {
  auto report = search("getUs");
  // Both names begin with getus and tie at 700, so the score alone does not decide their order;
  // the tie rules of sort_dedupe_symbol_hits do.
  EXPECT_EQ(rows(report), (Rows{{"prefix_symbol", 700.0, kGet}, {"prefix_symbol", 700.0, kGetById}}));
  EXPECT_FALSE(report.statement_cache.exact_fast_path);
  EXPECT_TRUE(report.statement_cache.prefix_range_fast_path);
  json::Value timings = query::to_json(report.timings_ms);
  EXPECT_NE(timings.find("prefixLookupMs"), nullptr);
  // The token stage ran too, although both rows keep the prefix stage's source and score.
  EXPECT_NE(timings.find("tokenLookupMs"), nullptr);
}

TEST_F(SearchTest, PathQuery) {
  auto file_key = "file:" + kUser;
  // The query equals the file's name without its extension, which puts the file first. The symbols
  // in it follow through the token stage with equal scores.
  EXPECT_EQ(rows(search("user_service")), (Rows{{"exact_path_file", 1050.0, file_key},
                                                 {"multi_token_symbol", 100.0, kClass},
                                                 {"multi_token_symbol", 100.0, kGet},
                                                 {"multi_token_symbol", 100.0, kGetById},
                                                 {"multi_token_symbol", 100.0, kSave}}));
}

TEST_F(SearchTest, MultiWordQuery) {
  // The four symbols tie at 100 although only saveUser has "save" in its name: here the score does
  // not grow with the number of words a name holds.
  EXPECT_EQ(rows(search("save user service")), (Rows{{"multi_token_symbol", 100.0, kClass},
                                                      {"multi_token_symbol", 100.0, kGet},
                                                      {"multi_token_symbol", 100.0, kGetById},
                                                      {"multi_token_symbol", 100.0, kSave},
                                                      {"multi_token_path_file", 30.0, "file:" + kUser}}));
}

// The query src/user_service.ts: terms service, src, ts, user and
// user_service (specific), and the dotted token src/user_service.ts.
TEST_F(SearchTest, DottedPathQuery) {
  // A full path with its extension is scored term by term and does not reach the 1050 of a
  // file-name match. The handler rows are there because they share src and ts with the query,
  // which is enough to be listed but leaves them last.
  EXPECT_EQ(rows(search(kUser, 20)), (Rows{{"multi_token_path_file", 660.0, "file:" + kUser},
                                           {"multi_token_symbol", 200.0, kClass},
                                           {"multi_token_symbol", 200.0, kGet},
                                           {"multi_token_symbol", 200.0, kGetById},
                                           {"multi_token_symbol", 200.0, kSave},
                                           {"multi_token_symbol", 100.0, kHandle},
                                           {"multi_token_path_file", 40.0, "file:src/api/handler.ts"}}));
}

// Paths match in any ASCII letter case, and only in ASCII: the dotted
// capital I of the second file is no "i".
TEST_F(SearchTest, PathRulesFoldAsciiLettersOnly) {
  fx.file("Lib/Billing/INVOICE.py", "python");
  fx.file("src/\u0130NVOICE.py", "python");
  fx.write_summary();
  const std::string key = "file:Lib/Billing/INVOICE.py";
  // A single row is expected, so the second file must be absent as well as the first present.
  EXPECT_EQ(rows(search("invoice", 20)), (Rows{{"exact_path_file", 1050.0, key}}));
  // 30 + 30 + 180 for "/invoice." less 30 for each of the two "/".
  EXPECT_EQ(rows(search("billing invoice", 20)), (Rows{{"multi_token_path_file", 180.0, key}}));
}

TEST_F(SearchTest, SpecificTermSuppressesTheFileMatchedByName) {
  // Both files match the normalized query "user-servicex1" by name; only
  // the first holds a symbol matched exactly by the specific term x1.
  fx.symbol({.stable_key = "symbol:src/user-servicex1.ts:x1", .name = "x1", .path = "src/user-servicex1.ts"});
  fx.file("lib/user-servicex1.py", "python");
  fx.write_summary();
  // The limit is far above the number of matches, so a missing file was suppressed and not cut
  // off.
  auto got = rows(search("user-service x1", 50));
  std::set<std::string> keys;
  for (const auto& r : got) keys.insert(std::get<2>(r));
  // The symbol x1 already leads to this file, so a separate file hit would add nothing.
  EXPECT_FALSE(keys.count("file:src/user-servicex1.ts"));
  ASSERT_GE(got.size(), 2u);
  // The file under lib holds no such symbol and keeps its hit, which stays ahead of the symbol by
  // 1050 to 1000.
  EXPECT_EQ(got[0], (Row{"exact_path_file", 1050.0, "file:lib/user-servicex1.py"}));
  EXPECT_EQ(got[1], (Row{"exact_query_token_symbol", 1000.0, "symbol:src/user-servicex1.ts:x1"}));
}

TEST_F(SearchTest, PrefixHitIsKeptOverALaterTokenHit) {
  fx.file("src/x-user-y.ts");
  fx.write_summary();
  // The prefix stage's path_file hit (20.0) is met again by the token stage
  // with a higher score (30 + 180 - 30 = 180.0); the first one stays.
  auto report = search("user", 20);
  // Without this flag the loop would also pass if the file were not among the hits.
  bool found = false;
  for (const auto& h : report.results) {
    if (h.stable_key == "file:src/x-user-y.ts") {
      found = true;
      EXPECT_EQ(h.score_source, "path_file");
      EXPECT_EQ(h.score, 20.0);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(SearchTest, NoiseFilesAreNeverReturned) {
  // The queries reach the noise file by symbol name, full stable key, name prefix and file name,
  // so each way in has to apply the filter. The .JSON in capitals checks that letter case does not
  // get around it.
  for (const char* q : {"reportNoise", "symbol:convex-tests/evals/reports/run.JSON:reportNoise", "reportno", "run"}) {
    for (const auto& h : search(q, 50).results) {
      // A hit without a path counts as an empty string here and passes.
      EXPECT_NE(h.path.value_or("").rfind("convex-tests/", 0), 0u) << q << " gave " << h.stable_key;
    }
  }
  // This node belongs to no file. In SQL a test on a NULL path is not true, so a filter that
  // ignored that case would drop the node along with the noise.
  fx.node({.stable_key = "module:no-file", .kind = "module", .display_name = "floating"});
  fx.write_summary();
  auto report = search("module:no-file");
  ASSERT_EQ(report.result_count, 1u);
  EXPECT_FALSE(report.results[0].path.has_value());
  EXPECT_FALSE(report.results[0].start_line.has_value());
}

TEST_F(SearchTest, NodeFoundByBothExactRulesIsListedOnce) {
  // This symbol matches twice, by its key and by its normalized name. It must appear once, with
  // the higher score of 1200, while the other getUser keeps its 1100.
  fx.symbol({.stable_key = "getuser", .name = "GetUser", .path = "z.ts"});
  fx.write_summary();
  EXPECT_EQ(rows(search("getuser")),
            (Rows{{"exact_stable_key", 1200.0, "getuser"}, {"exact_symbol", 1100.0, kGet}}));
}

TEST_F(SearchTest, PunctuationOnlyQueryFindsNothing) {
  // A lone "$" normalizes to nothing, like the query.
  fx.symbol({.stable_key = "symbol:j.js:$", .name = "$", .path = "j.js", .language = "javascript"});
  fx.write_summary();
  // Once normalized, these queries are empty. An exact lookup of the empty name would return the
  // "$" symbol, and an empty prefix would match every name, so neither stage may run.
  for (const char* q : {"+++", "", "$", "€€", "..."}) {
    auto report = search(q);
    EXPECT_EQ(report.result_count, 0u) << q;
    EXPECT_FALSE(report.statement_cache.exact_fast_path);
    EXPECT_FALSE(report.statement_cache.prefix_range_fast_path);
  }
  // Its stable key still finds it.
  EXPECT_EQ(rows(search("symbol:j.js:$")), (Rows{{"exact_stable_key", 1200.0, "symbol:j.js:$"}}));
}

TEST_F(SearchTest, StopWordsOnlyRunThePrefixStage) {
  // These words yield no search terms, so only the text as a whole is tried as a prefix, and no
  // name here begins with it.
  auto report = search("find the code");
  EXPECT_TRUE(report.statement_cache.prefix_range_fast_path);
  EXPECT_EQ(report.result_count, 0u);
}

TEST_F(SearchTest, Limits) {
  auto zero = search("user", 0);
  EXPECT_EQ(zero.result_count, 0u);
  EXPECT_TRUE(zero.results.empty());
  // A limit of 0 holds on the exact path too, where the search would otherwise return its hit at
  // once.
  EXPECT_EQ(search(kGet, 0).result_count, 0u);
  // The first two values do not fit the signed 64-bit integers SQLite uses, and the third is the
  // largest that does. All three must act as a limit larger than the result, without wrapping to a
  // small one.
  for (std::uint64_t limit : {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max(),
                              std::uint64_t{std::numeric_limits<std::int64_t>::max()}}) {
    EXPECT_EQ(search("getUser", limit).result_count, 1u) << limit;
    // The five are the class, the three methods and their file.
    EXPECT_GE(search("user", limit).result_count, 5u) << limit;
  }
  EXPECT_EQ(search("user", 2).result_count, 2u);
}

TEST_F(SearchTest, SameQueryTwiceIsIdenticalButForTimings) {
  auto strip = [](SqlQuerySymbolsReport r) {
    // Timings differ from run to run, so they are reset before the two reports are compared as
    // text.
    r.timings_ms = {};
    return json::to_compact(query::to_json(r));
  };
  for (const char* q : {"user", kUser.c_str(), "getUser", "save user service"}) {
    EXPECT_EQ(strip(search(q)), strip(search(q))) << q;
  }
}

// Hostile input: an answer or a clear error, never an injected statement.
TEST_F(SearchTest, HostileQueries) {
  // The length is given because a C string would end at the zero byte; the eight characters
  // include it.
  const std::string nul("get\0User", 8);
  const std::vector<std::string> queries = {
      "'",
      "\"",
      "x'; DROP TABLE nodes; --",
      "a.ts' OR '1'='1",
      "%",
      "%user%",
      "_",
      "\\",
      "user\\service.ts",
      nul,
      std::string(100 * 1024, 'a'),
      std::string(100 * 1024, '.'),
      [] {
        // This gives thousands of different dotted words, whereas the two strings above are one
        // character repeated. The query's size and its number of terms are thus tested apart.
        std::string words;
        for (int i = 0; words.size() < 100 * 1024; ++i) words += "word" + std::to_string(i) + ".ts ";
        return words;
      }(),
      "find the code with type and function",
  };
  for (const auto& q : queries) {
    auto report = query::query_symbols_sql(root, q, 10);
    ASSERT_TRUE(report.ok()) << q.substr(0, 40) << ": " << report.error().message;
    for (const auto& h : report->results) {
      // None of these texts is a stable key, so such a hit would mean that part of the query had
      // been run as SQL, as with OR '1'='1.
      EXPECT_NE(h.score_source, "exact_stable_key") << q.substr(0, 40);
    }
  }
  // As a LIKE wildcard, % would match every name; it has to be taken as plain text, which
  // normalizes to nothing.
  EXPECT_EQ(search("%").result_count, 0u);
  // The zero byte is dropped like other punctuation, which leaves getuser. A query cut at that
  // byte would have searched for get.
  EXPECT_EQ(rows(search(nul)), (Rows{{"exact_symbol", 1100.0, kGet}}));
  auto count = fx.db().query_int64("SELECT COUNT(*) FROM nodes");
  ASSERT_TRUE(count.ok());
  // The small repository still has its 11 nodes, so the DROP TABLE text was never executed.
  EXPECT_EQ(*count, 11);
}

TEST_F(SearchTest, ErrorsOfTheRuntimePassThrough) {
  // The database goes first and the summary second, so each error is seen in turn: a SQLite
  // message, then not_found.
  fs::remove(root / "code-index.sqlite");
  auto no_db = query::query_symbols_sql(root, "x", 10);
  ASSERT_FALSE(no_db.ok());
  EXPECT_EQ(no_db.error().message, "sqlite error: unable to open database file");
  fs::remove(root / "summary.json");
  auto no_summary = query::query_symbols_sql(root, "x", 10);
  ASSERT_FALSE(no_summary.ok());
  EXPECT_EQ(no_summary.error().kind, support::ErrorKind::not_found);
}

TEST_F(SearchTest, NotADatabaseIsAClearError) {
  // SQLite opens a file without reading it, so bad content shows only at the first statement. The
  // search turns that failure into a message with the path and the command that rebuilds the
  // index.
  test_support::write_file(root / "code-index.sqlite", std::string(4096, 'x'));
  auto report = query::query_symbols_sql(root, "getUser", 10);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "damaged index at " + (root / "code-index.sqlite").string() +
                                        ": sqlite_not_a_database (run auto-update-sql --repo /repo --artifact-root " +
                                        root.string() + " to rebuild it)");
}

TEST_F(SearchTest, WrongStorageTypeInARowIsAnError) {
  // SQLite keeps text that is not a number even in an integer column, so the update succeeds and
  // the wrong type is met only on reading.
  fx.exec("UPDATE nodes SET start_line = 'five' WHERE stable_key = '" + kGet + "'");
  // The stable-key rule reads the symbols row, which is still fine...
  EXPECT_EQ(search(kGet).result_count, 1u);
  // ...the prefix rules read the node's own columns.
  auto report = query::query_symbols_sql(root, "user", 10);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message, "sqlite error: Invalid column type Text at index: 6, name: start_line");
}

// A name in many files (inserted against path order, two on one line in
// some, some under noise paths) beside a rare one: whichever way the exact
// stage reads them, its rows are the matches in (path, start line, symbol
// id) order, cut at the limit.
TEST(ExactStage, CommonNameGivesTheRowsOfAnyOtherName) {
  test_support::TempDir dir;
  IndexFixture fx(dir.path / "art");
  for (int i = 39; i >= 0; --i) {
    // Every seventh file, from i = 3 on, is noise. For i = 38 the path is
    // convex-tests/evals/reports/r12/f38.json, and for i = 39 it is src/m0/f39.py, so insertion
    // order and path order disagree.
    const std::string path = (i % 7 == 3 ? "convex-tests/evals/reports/r" : "src/m") + std::to_string(i % 13) +
                             "/f" + std::to_string(i) + (i % 7 == 3 ? ".json" : ".py");
    fx.symbol({.stable_key = "run:" + std::to_string(i) + ":b", .name = "run", .path = path, .start_line = 5});
    const std::string key = "run:" + std::to_string(i);
    if (i % 3 == 0) fx.symbol({.stable_key = key + ":a", .name = "Run", .path = path, .start_line = 5});
    if (i % 4 == 0) fx.symbol({.stable_key = key + ":c", .name = "run", .path = path, .start_line = 2});
    if (i % 10 == 0) fx.symbol({.stable_key = "rare:" + std::to_string(i), .name = "rare", .path = path});
  }
  // The expected rows come from one plain statement that joins, filters and sorts everything. It
  // does not depend on how the tested stage chooses its statement.
  auto expected = [&](const std::string& name, std::int64_t limit) {
    auto stmt = fx.db().prepare(
        "SELECT n.stable_key FROM symbols s JOIN files f ON f.file_id = s.file_id "
        "JOIN nodes n ON n.node_id = s.node_id "
        "WHERE s.name_norm = ?1 AND NOT lower(f.path) GLOB 'convex-tests/evals/reports/*.json' "
        "ORDER BY f.path, s.start_line, s.symbol_id LIMIT ?2");
    EXPECT_TRUE(stmt.ok());
    (void)stmt->bind_all(name, limit);
    std::vector<std::string> keys;
    while (*stmt->step()) keys.push_back(stmt->column_text(0));
    return keys;
  };
  auto db = query::open_read_only_index(fx.root());
  ASSERT_TRUE(db.ok());
  query::CachedConnection connection{std::move(*db)};
  for (std::string name : {"run", "rare"}) {
    // After the noise filter there are 55 rows for run and 3 for rare. The small limits therefore
    // cut inside the result, and 100 is above both.
    for (std::uint64_t limit : {1, 2, 3, 7, 10, 100}) {
      // 40 files as the summary counts them, and counts that pick the
      // other statement for every name.
      for (std::uint64_t files : {40, 0, 1000000}) {
        // No stable key here is just run or rare, so the key rule adds nothing and the rows come
        // from the name rule. The file count may change which statement runs, but not what it
        // returns.
        auto hits = query::exact_symbol_hits_conn(connection, name, name, limit, 1200.0, 1100.0, files);
        ASSERT_TRUE(hits.ok()) << hits.error().message;
        std::vector<std::string> keys;
        for (const auto& h : *hits) keys.push_back(h.stable_key);
        EXPECT_EQ(keys, expected(name, static_cast<std::int64_t>(limit))) << name << " " << limit << " " << files;
      }
    }
  }
  // The common-name statement walks the files in path order and sorts only
  // within a file; neither statement scans the symbols.
  auto plan = [&](bool common) {
    // EXPLAIN QUERY PLAN describes the statement without running it, so its parameters can stay
    // unbound. The text of each step is in column 3.
    auto stmt = fx.db().prepare("EXPLAIN QUERY PLAN " + query::exact_statement_sql(common));
    EXPECT_TRUE(stmt.ok());
    std::string details;
    while (*stmt->step()) details += stmt->column_text(3) + "\n";
    return details;
  };
  const std::string common = plan(true);
  // This is SQLite's own wording for a sort of the later ORDER BY terms only. The wording can
  // change between SQLite releases, and this line would then have to follow.
  EXPECT_NE(common.find("USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"), std::string::npos) << common;
  // The search is for a substring, so it also catches a scan of any other table or alias that
  // begins with s.
  EXPECT_EQ(common.find("SCAN s"), std::string::npos) << common;
  EXPECT_EQ(plan(false).find("SCAN s"), std::string::npos) << plan(false);
}

TEST(QueryTerms, PushSplitsAtUnderscoreAndDash) {
  std::set<std::string> terms;
  std::string buffer = "user_service-x";
  query::push_query_term(terms, buffer);
  EXPECT_TRUE(buffer.empty());
  // The whole term stays beside its parts, so a path or name written with the underscore can still
  // match as one. The part "x" is left out because it is a single letter.
  EXPECT_EQ(terms, (std::set<std::string>{"service", "user", "user_service-x"}));
  buffer = "a";
  query::push_query_term(terms, buffer);
  // The buffer is emptied even when its term is too short to keep; otherwise the letter would run
  // into the next term.
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(terms.size(), 3u);
}

// Builds a hit without a database. The defaults suit the sorting test, where kind and source are
// the same throughout; the suppression test sets both.
SqlSymbolHit hit(std::string key, double score, std::optional<std::string> path, std::optional<std::uint64_t> line,
                 std::string kind = "symbol", std::string source = "prefix_symbol") {
  SqlSymbolHit h;
  h.stable_key = std::move(key);
  h.kind = std::move(kind);
  h.score = score;
  h.path = std::move(path);
  h.start_line = line;
  h.score_source = std::move(source);
  return h;
}

std::vector<std::string> keys(const std::vector<SqlSymbolHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.stable_key);
  return out;
}

TEST(SortDedupe, ComparatorRulesInOrder) {
  const double nan = std::nan("");
  std::vector<SqlSymbolHit> hits = {
      hit("dup", 1.0, "a", 1),        hit("dup", 999.0, "a", 1),   hit("nopath", 50.0, std::nullopt, 1),
      hit("longer", 50.0, "bb", 1),   hit("b-path", 50.0, "b", 1), hit("a-line9", 50.0, "a", 9),
      hit("a-noline", 50.0, "a", {}), hit("z-key", 50.0, "a", 2),  hit("y-key", 50.0, "a", 2),
      hit("top", 60.0, "zzzz", 1),
  };
  query::sort_dedupe_symbol_hits(hits, 100);
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"top", "a-noline", "y-key", "z-key", "a-line9", "b-path", "longer",
                                                  "nopath", "dup"}));
  // NaN compares false with everything, which could break the consistent order that a sort
  // requires. The two scores must count as equal so that the key decides, and the limit of 1 shows
  // that m came first.
  std::vector<SqlSymbolHit> with_nan = {hit("n", nan, "a", 1), hit("m", nan, "a", 1)};
  query::sort_dedupe_symbol_hits(with_nan, 1);
  EXPECT_EQ(keys(with_nan), std::vector<std::string>{"m"});
  query::sort_dedupe_symbol_hits(hits, 0);
  EXPECT_TRUE(hits.empty());
}

TEST(SuppressRedundant, DropsFileHitsOnlyWhereAnExactSymbolIs) {
  // Only a.ts meets both conditions, a file hit from exact_path_file and an exact symbol in the
  // same file. b.ts has only a prefix symbol, and the hit for c.ts comes from the weaker path_file
  // rule, so both stay.
  std::vector<SqlSymbolHit> hits = {
      hit("file:a.ts", 1050.0, "a.ts", {}, "file", "exact_path_file"),
      hit("file:b.ts", 1050.0, "b.ts", {}, "file", "exact_path_file"),
      hit("file:c.ts", 20.0, "c.ts", {}, "file", "path_file"),
      hit("s:a", 1000.0, "a.ts", 1, "symbol", "exact_query_token_symbol"),
      hit("s:c", 1000.0, "c.ts", 1, "symbol", "exact_query_token_symbol"),
      hit("s:b", 700.0, "b.ts", 1, "symbol", "prefix_symbol"),
  };
  // The file hits stand before the symbols here, so the whole list has to be searched for exact
  // symbols before a file is dropped. The remaining hits keep their order.
  query::suppress_redundant_exact_file_hits(hits);
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"file:b.ts", "file:c.ts", "s:a", "s:c", "s:b"}));
}

}  // namespace
