/*
 * Checks the interface-sprawl report against an index whose rows are inserted directly by SQL, so
 * each test controls exactly which exports exist. The fixture adds a symbol node and an export
 * row, and its report helper writes the summary before the first read, because the op fails
 * without one. Most tests call the service function directly, and one goes through the router to
 * check the envelope and the JSON. The checks follow the data through its stages: rows scanned
 * after scope and limit, groups formed from them, and candidates kept.
 */
#include "service/interface_sprawl_op.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "query/query_fixture.h"
#include "service/sql_service.h"
#include "sql_index/artifacts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using reuse::InterfaceSprawlSqlInput;
using reuse::InterfaceSprawlSqlReport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds one index per test. Exports are added first, then the report is read as often as the test
// likes with different inputs.
class InterfaceSprawlOpTest : public ::testing::Test {
 protected:
  InterfaceSprawlOpTest() : fx_(tmp_ / "art") { fx_.exec("PRAGMA synchronous=OFF"); }  // test speed only

  // One public export with its symbol node; `line` may be any SQL literal.
  void add_export(const std::string& path, const std::string& name, const std::string& export_kind = "function",
                  const std::string& symbol_kind = "function", const std::string& line = "7", int is_public = 1) {
    // The counter keeps stable keys distinct even when path and name repeat. The first billing
    // export gets symbol:apps/web/billing.ts:BillingInvoiceClient:0.
    std::string key = "symbol:" + path + ":" + name + ":" + std::to_string(next_++);
    query_fixture::Symbol symbol;
    symbol.stable_key = key;
    symbol.name = name;
    symbol.path = path;
    symbol.kind = symbol_kind;
    // The symbol must be stored before the insert below, which looks up the node id by this key.
    fx_.symbol(symbol);
    // The path's file id and the key's node id tie the export to its rows. `name` and
    // `export_kind` are placed between quotes as they are, so they must not contain a single
    // quote. `line` stays unquoted, which lets a test store -4 or 2.5 as a number.
    fx_.exec("INSERT INTO export_symbols(file_id, node_id, export_name, export_kind, is_default, is_public, "
             "source_line) VALUES (" +
             std::to_string(fx_.file(path)) + ", " + std::to_string(fx_.node_id(key)) + ", '" + name + "', '" +
             export_kind + "', 0, " + std::to_string(is_public) + ", " + line + ")");
  }

  // The one warning is there to be traced: tests expect it unchanged in the report and in the
  // router's envelope.
  void write_summary() {
    query_fixture::SummaryOptions options;
    options.warnings = {"max_files_reached:2"};
    fx_.write_summary(options);
  }

  // The smallest family that yields a candidate: two names sharing the word "billing", one under
  // apps/ and one under packages/, which makes two surfaces.
  void billing_family() {
    add_export("apps/web/billing.ts", "BillingInvoiceClient");
    add_export("packages/core/billing.ts", "BillingPlan");
  }

  // Writes the summary on the first call only, so later calls in a test read the same one. A
  // failed report is recorded as a test failure and replaced by an empty report, so the caller's
  // checks can go on.
  InterfaceSprawlSqlReport sprawl(const InterfaceSprawlSqlInput& input = {}) {
    if (!summary_written_) {
      write_summary();
      summary_written_ = true;
    }
    auto report = service::interface_sprawl_sql(fx_.root(), input);
    if (!report.ok()) ADD_FAILURE() << report.error().message;
    return report.ok() ? std::move(report).value() : InterfaceSprawlSqlReport{};
  }

  // Must stay declared before fx_, which is built from a path inside it; members are destroyed in
  // reverse order, so the fixture goes before its directory.
  test_support::TempDir tmp_;
  query_fixture::IndexFixture fx_;
  int next_ = 0;
  bool summary_written_ = false;
};

// Recomputes the expected id independently of the op: a 32-bit hash over the family's paths,
// sorted and joined by "|". Each byte is added to 31 times the running value, wrapping on
// overflow; "a" gives 97, then "p" gives 97 * 31 + 112 = 3119. The buffer holds eight hex digits
// and the terminator. Symbol names play no part, so a further path in the family would change the
// id.
std::string billing_id() {
  std::uint32_t h = 0;
  for (unsigned char b : std::string("apps/web/billing.ts|packages/core/billing.ts")) h = h * 31u + b;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return std::string("interface_sprawl:billing:") + hex;
}

TEST_F(InterfaceSprawlOpTest, OneFamilyOverAppsAndPackages) {
  billing_family();
  add_export("src/private.ts", "Hidden", "function", "function", "1", 0);  // not public
  InterfaceSprawlSqlReport r = sprawl();
  // Stops the test before the indexed access below if the family is missing or split.
  ASSERT_EQ(r.candidates.size(), 1u);
  const auto& c = r.candidates[0];
  EXPECT_EQ(c.candidate_id, billing_id());
  // Compared as printed text, which pins the exact double, including the rounding that keeps it
  // just under 0.78.
  EXPECT_EQ(json::format_double(c.coordination_cost.score), "0.7799999999999999");
  EXPECT_EQ(c.severity, "high");
  EXPECT_EQ(c.distinct_surface_count, 2u);
  EXPECT_EQ(c.coordination_cost.package_count, 1u);
  EXPECT_EQ(c.coordination_cost.app_count, 1u);
  ASSERT_EQ(c.refs.size(), 2u);
  EXPECT_EQ(c.refs[0].surface, "app");
  EXPECT_EQ(c.refs[0].app_name, "web");
  EXPECT_EQ(c.refs[0].line, 7u);
  EXPECT_EQ(c.refs[1].surface, "package");
  EXPECT_EQ(c.refs[1].package_name, "core");
  // Two rows, not three: the private export is left out before rows are counted.
  EXPECT_EQ(r.metrics.export_rows_scanned, 2u);
  EXPECT_EQ(r.metrics.groups_considered, 1u);
  EXPECT_EQ(r.metrics.candidate_count, 1u);
  EXPECT_EQ(r.metrics.missing_shared_home_candidates, 1u);
  EXPECT_EQ(r.candidate_count, 1u);
  EXPECT_EQ(r.basis.freshness.index_freshness, "fresh");
  EXPECT_EQ(r.basis.freshness.source_epoch_hash, query_fixture::digest('e'));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"max_files_reached:2"}));
  EXPECT_EQ(r.basis.artifact_hashes.sqlite, query_fixture::digest('d'));
  // The summary's expected hash is computed from the file on disk, so it follows whatever the
  // fixture wrote.
  EXPECT_EQ(r.basis.artifact_hashes.summary, *sql_index::artifacts::hash_file(fx_.root() / "summary.json"));
}

TEST_F(InterfaceSprawlOpTest, ThroughTheRouter) {
  billing_family();
  // This test bypasses the report helper, so it has to write the summary itself.
  write_summary();
  // Three names for one report: the envelope repeats the name that was asked for, while the
  // payload's own op and kind fields stay "interface_sprawl".
  for (const char* op : {"interface_sprawl", "growth_interface_sprawl", "interface_sprawl_candidates"}) {
    service::DaemonRequest request;
    request.request_id = "r";
    request.repo_path = "/repo";
    request.op = op;
    service::DaemonResponse r = service::handle_sql_request("/repo", fx_.root(), request);
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(r.op, op);
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"max_files_reached:2"}));
    EXPECT_EQ(r.freshness.index_freshness, "fresh");
    EXPECT_EQ(r.artifact_hashes.sqlite, query_fixture::digest('d'));
    const json::Value& p = *r.payload;
    for (const char* key : {"op", "kind", "reportKind"})
      EXPECT_EQ(json::to_compact(*p.find(key)), "\"interface_sprawl\"") << key;
    EXPECT_EQ(json::to_compact(*p.find("candidates")->items()[0].find("candidateId")), "\"" + billing_id() + "\"");
    // The whole object is compared, so an added, dropped or renamed field fails here too.
    EXPECT_EQ(json::to_compact(*p.find("candidates")->items()[0].find("coordinationCost")),
              R"({"appCount":1,"exportCount":2,"packageCount":1,"refShapeCount":1,"score":0.7799999999999999,)"
              R"("surfaceCount":2})");
    EXPECT_EQ(json::to_compact(*p.find("noLiveInvariants")),
              R"({"advisoryOnly":true,"allSatisfied":true,"filesystemSourceScan":false,"networkCalls":false,)"
              R"("noAuthority":true,"providerCalls":false,"reportOnly":true,"sourceWrites":false})");
  }
}

TEST_F(InterfaceSprawlOpTest, LimitsCutRowsAndCandidates) {
  billing_family();
  InterfaceSprawlSqlInput input;
  input.limit = 0;  // reads one row
  InterfaceSprawlSqlReport r = sprawl(input);
  EXPECT_EQ(r.metrics.export_rows_scanned, 1u);
  // One row cannot form a family. The two "every candidate" flags below must still be true, as
  // they are for any empty list.
  EXPECT_EQ(r.candidates.size(), 0u);
  EXPECT_TRUE(r.metrics.every_candidate_has_evidence);
  EXPECT_TRUE(r.metrics.every_candidate_report_only);

  // As signed 64-bit integers, this value is -1 and the next one, 2^63, is the lowest possible.
  // Both must read all rows here, not none.
  input.limit = std::numeric_limits<std::uint64_t>::max();  // negative as a SQLite integer
  EXPECT_EQ(sprawl(input).metrics.export_rows_scanned, 2u);
  input.limit = 9223372036854775808ull;
  EXPECT_EQ(sprawl(input).metrics.export_rows_scanned, 2u);
}

// Ten rows above the cap. Integer division by 2 gives neighbours i and i + 1 the same name, for
// even i, and the three letters count in base 26: i = 54 and 55 both give "Itembba", one in
// apps/web and one in packages/core. The padded number in the path makes text order match number
// order within each folder. File ids start at 1000 and node ids at 100000, and the three inserts
// must use the same offsets to link up.
TEST_F(InterfaceSprawlOpTest, AtMost25000RowsAnd80Candidates) {
  // 25010 exports, two per family (one under apps/, one under packages/).
  fx_.exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 25009)
INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms,
                  source_epoch_id)
SELECT 1000 + i, printf('%s/f%05d.ts', CASE i % 2 WHEN 0 THEN 'apps/web' ELSE 'packages/core' END, i), 'h', 1, '0',
       'typescript', 'parsed', 0, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 25009)
INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) SELECT 100000 + i, 'k' || i, 'symbol', 1000 + i,
       'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 25009)
INSERT INTO export_symbols(file_id, node_id, export_name, export_kind, is_default, is_public, source_line)
SELECT 1000 + i, 100000 + i,
       'Item' || char(97 + (i / 2) % 26) || char(97 + (i / 52) % 26) || char(97 + (i / 1352) % 26),
       'function', 0, 1, 1 FROM n;
)sql");
  InterfaceSprawlSqlInput input;
  // Above both the cap and the number of rows, so the cap of 25000 is what stops the read.
  input.limit = 30000;
  InterfaceSprawlSqlReport r = sprawl(input);
  EXPECT_EQ(r.metrics.export_rows_scanned, 25000u);
  EXPECT_EQ(r.candidates.size(), 80u);
  // Shows that more groups than 80 existed, so the candidate list really was cut.
  EXPECT_GT(r.metrics.groups_considered, 80u);
  // Equal scores, surfaces and path counts: group ids ascend.
  for (std::size_t i = 1; i < r.candidates.size(); ++i) {
    const auto& a = r.candidates[i - 1];
    const auto& b = r.candidates[i];
    // Neighbours equal in all three values must have strictly ascending group ids, which also
    // rules out a repeated group among them. For other neighbours only the score is checked, and
    // it may not rise.
    if (a.coordination_cost.score == b.coordination_cost.score &&
        a.distinct_surface_count == b.distinct_surface_count && a.distinct_path_count == b.distinct_path_count) {
      EXPECT_LT(a.group_id, b.group_id);
    } else {
      EXPECT_GE(a.coordination_cost.score, b.coordination_cost.score);
    }
  }
  input.limit = 500;  // the default reads 500 rows, keeps 80
  r = sprawl(input);
  EXPECT_EQ(r.metrics.export_rows_scanned, 500u);
  EXPECT_LE(r.candidates.size(), 80u);
}

// The paths are chosen to catch SQL pattern matching. In LIKE, "_" stands for one character and
// "%" for any run, so an unescaped pkg_a would also take pkgXa, and pkg% would also take pkgZZ.
TEST_F(InterfaceSprawlOpTest, ScopeIsALiteralPrefixOfWholeSegments) {
  // A path equal to the scope itself must count, as well as the paths below it.
  add_export("packages/ui", "UiRoot");
  add_export("packages/ui/button.ts", "UiButton");
  // Shares the text "packages/ui" but not the folder, so a plain prefix test would wrongly include
  // it.
  add_export("packages/uikit/kit.ts", "UiKit");
  add_export("pkg_a/x.ts", "Under");
  add_export("pkgXa/x.ts", "Wild");
  add_export("pkg%/x.ts", "Percent");
  add_export("pkgZZ/x.ts", "PercentWild");
  struct Case {
    std::optional<std::string> path;
    std::vector<std::string> changed;
    std::uint64_t rows;
  };
  // Scopes are cleaned before matching: a leading "./", a trailing slash, outer spaces and
  // backslashes make no difference. Several changed paths add up, one row each in the ninth case.
  // A scope that matches nothing gives 0 rows, unlike one that normalizes to nothing, which gives
  // all 7.
  const std::vector<Case> cases = {
      {"packages/ui", {}, 2},
      {"./packages/ui/", {}, 2},
      {" packages\\ui ", {}, 2},
      {"pkg_a", {}, 1},
      {"pkg%", {}, 1},
      {"./", {}, 7},  // normalizes to nothing: no scope
      {"/", {"  "}, 7},
      {std::nullopt, {"pkg_a/x.ts", "packages/uikit"}, 2},
      {"nowhere", {}, 0},
  };
  for (const auto& c : cases) {
    InterfaceSprawlSqlInput input;
    input.path = c.path;
    input.changed_paths = c.changed;
    EXPECT_EQ(sprawl(input).metrics.export_rows_scanned, c.rows) << c.path.value_or("-");
  }
}

TEST_F(InterfaceSprawlOpTest, ScopeAppliesBeforeTheLimit) {
  // These twenty paths sort ahead of packages/zz. With a limit of 2 applied first, they could use
  // up both rows and leave nothing in scope.
  for (int i = 0; i < 20; ++i) add_export("apps/aaa/f" + std::to_string(i) + ".ts", "Early" + std::to_string(i));
  add_export("packages/zz/a.ts", "LateWidget");
  add_export("packages/zz/b.ts", "LateWidget");
  InterfaceSprawlSqlInput input;
  input.limit = 2;
  input.path = "packages/zz";
  InterfaceSprawlSqlReport r = sprawl(input);
  EXPECT_EQ(r.metrics.export_rows_scanned, 2u);
  EXPECT_EQ(r.metrics.groups_considered, 2u);  // late, widget ("packages" is a folder word)
}

// SQLite bounds the number of parameters and the length of a statement, so a scope this long has
// to be matched outside it. The result must not depend on which way is taken.
TEST_F(InterfaceSprawlOpTest, ManyScopeEntriesFilterInMemory) {
  billing_family();
  add_export("packages/other/x.ts", "BillingOther");
  add_export("pkg_a/y.ts", "Under");
  add_export("pkgXa/y.ts", "Wild");
  InterfaceSprawlSqlInput input;
  for (int i = 0; i < 100000; ++i) input.changed_paths.push_back("missing/dir" + std::to_string(i) + "/file.ts");
  input.changed_paths.push_back("apps/web/billing.ts");
  input.changed_paths.push_back("packages/core");
  input.changed_paths.push_back("pkg_a");
  InterfaceSprawlSqlReport many = sprawl(input);
  // In scope are the two billing files and pkg_a/y.ts. packages/other is outside, and pkgXa would
  // only match if "_" acted as a wildcard.
  EXPECT_EQ(many.metrics.export_rows_scanned, 3u);
  ASSERT_EQ(many.candidates.size(), 1u);
  // The id is hashed from the family's paths, so it also proves that packages/other/x.ts did not
  // join.
  EXPECT_EQ(many.candidates[0].candidate_id, billing_id());

  // The same scope without the filler goes through the statement.
  InterfaceSprawlSqlInput few;
  few.changed_paths = {"apps/web/billing.ts", "packages/core", "pkg_a"};
  EXPECT_EQ(json::to_compact(to_json(sprawl(few))), json::to_compact(to_json(many)));
  // And the row limit still counts rows in scope.
  input.limit = 1;
  EXPECT_EQ(sprawl(input).metrics.export_rows_scanned, 1u);
}

// Scope can also come from the evidence object, under several keys. apps/webapp is there to show
// that apps/web matches whole folders here too.
TEST_F(InterfaceSprawlOpTest, EvidenceScopes) {
  billing_family();
  add_export("apps/webapp/x.ts", "BillingWeb");
  struct Case {
    const char* evidence;
    std::uint64_t rows;
  };
  // Numbers and blank strings in a list are skipped, and lists under different keys add up, as in
  // the third case with 1 + 1 rows. The fourth names two folders that each hold a row yet expects
  // 1, so not both strings count. Evidence that is a bare string or array sets no scope, which
  // leaves all 3 rows.
  for (const auto& c : std::vector<Case>{{R"({"scopes":["apps/web",7,"  "]})", 1},
                                         {R"({"allowedPaths":["./apps/web/"]})", 1},
                                         {R"({"paths":["packages/core"],"changed_paths":["apps/webapp"]})", 2},
                                         {R"({"changedPaths":"apps/web","path":"apps/webapp","scope":1})", 1},
                                         {R"({"scope":"packages"})", 1},
                                         {R"("apps/web")", 3},
                                         {R"(["apps/web"])", 3}}) {
    InterfaceSprawlSqlInput input;
    input.evidence = *json::parse(c.evidence);
    EXPECT_EQ(sprawl(input).metrics.export_rows_scanned, c.rows) << c.evidence;
  }
}

TEST_F(InterfaceSprawlOpTest, CandidateKindGate) {
  billing_family();
  for (const char* kind : {"interface_sprawl", "growth_diagnostics", "codebase_growth_diagnostics"}) {
    InterfaceSprawlSqlInput input;
    input.candidate_kind = kind;
    EXPECT_EQ(sprawl(input).candidates.size(), 1u) << kind;
  }
  InterfaceSprawlSqlInput input;
  // A kind that this report does not serve still has its rows read, so the scan count stays 2, but
  // no groups are formed. The answer is an empty report, not an error.
  input.candidate_kind = "dead_code";
  InterfaceSprawlSqlReport r = sprawl(input);
  EXPECT_EQ(r.metrics.export_rows_scanned, 2u);
  EXPECT_EQ(r.metrics.groups_considered, 0u);
  EXPECT_EQ(r.candidate_count, 0u);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_TRUE(r.metrics.every_candidate_has_evidence);
  EXPECT_TRUE(r.metrics.every_candidate_report_only);
}

TEST_F(InterfaceSprawlOpTest, RowsReadAsStored) {
  // Export kind and symbol kind disagree on purpose: the export says function, the symbol says
  // interface, and the expected type_export shows that the symbol's kind decides.
  add_export("apps/web/a.ts", "ShapeAlpha", "function", "interface", "-4");
  add_export("packages/p/a.ts", "ShapeBeta", "TypeAlias", "x", "2.5");
  // Removes the symbol row but leaves the export. The reference must still be reported, now with
  // only the export kind to go by; "TypeAlias" in capitals is not recognized and falls back to
  // function_export.
  fx_.exec("DELETE FROM symbols WHERE name = 'ShapeBeta'");
  InterfaceSprawlSqlReport r = sprawl();
  ASSERT_EQ(r.candidates.size(), 1u);
  const auto& refs = r.candidates[0].refs;
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].ref_shape, "type_export");
  EXPECT_EQ(refs[0].line, 0u);  // negative reads as 0
  EXPECT_EQ(refs[1].ref_shape, "function_export");  // case-sensitive
  EXPECT_EQ(refs[1].line, std::nullopt);            // not an integer
}

TEST_F(InterfaceSprawlOpTest, QueryNarrowsFamilies) {
  // This name belongs to two families, billing and invoice, and each has a second member below.
  // Without a query both could be reported.
  add_export("apps/web/billing.ts", "BillingInvoiceClient");
  add_export("packages/core/invoice.ts", "InvoicePlan");
  add_export("packages/core/billing.ts", "BillingPlan");
  InterfaceSprawlSqlInput input;
  // Only "invoice" selects a family. "sprawl" occurs in none of the names or paths, and it must
  // not empty the result.
  input.query = "invoice sprawl";
  std::vector<std::string> groups;
  for (const auto& c : sprawl(input).candidates) groups.push_back(c.group_id);
  EXPECT_THAT(groups, ElementsAre("invoice"));
}

// The steps build on each other, so their order matters: no summary yet, then a summary but no
// export table, then no database file. The service is called directly because the report helper
// would write the summary and count an error as a test failure.
TEST_F(InterfaceSprawlOpTest, Failures) {
  auto missing = service::interface_sprawl_sql(fx_.root(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, support::ErrorKind::not_found);
  fx_.write_summary();
  fx_.exec("DROP TABLE export_symbols");
  auto no_table = service::interface_sprawl_sql(fx_.root(), {});
  ASSERT_FALSE(no_table.ok());
  EXPECT_THAT(no_table.error().message, HasSubstr("sqlite error: no such table: export_symbols"));
  fs::remove(fx_.db_path());
  auto no_db = service::interface_sprawl_sql(fx_.root(), {});
  ASSERT_FALSE(no_db.ok());
  // Only the prefix is checked, leaving SQLite's own wording for a missing file open.
  EXPECT_THAT(no_db.error().message, HasSubstr("sqlite error:"));
}

}  // namespace
