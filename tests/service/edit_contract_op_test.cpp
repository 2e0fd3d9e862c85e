// Edit contracts and the edit readiness receipt through the router, on a
// small repository indexed with and without the fact graph.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "index_build/options.h"
#include "index_build/pipeline.h"
#include "index_build/warmup.h"
#include "service/derived_reports.h"
#include "service/in_process_daemon.h"
#include "service/router_requests.h"
#include "service/sql_service.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using service::DaemonResponse;
using test_support::write_file;

// A null list gives an empty vector, so a field absent from the answer reads as one with no
// entries, and a following has() check fails instead of dereferencing null.
std::vector<std::string> texts(const json::Value* list) {
  std::vector<std::string> out;
  if (list) {
    for (const auto& item : list->items()) out.push_back(item.as_string());
  }
  return out;
}

// Compares whole strings: a code with a longer tail does not match, so a caller that knows only
// the beginning of a warning has to test the prefix itself.
bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Compact JSON lets a whole array or number be compared as one string, which pins element order
// and number format too: "1.0" is not "1". The marker for a null pointer is not valid JSON, so a
// missing field cannot equal an expected value by accident.
std::string text_of(const json::Value* v) { return v ? json::to_compact(*v) : "<absent>"; }

// a.ts and b.ts define foo, src/a.ts bar; c.ts imports both and calls bar
// from render().
class EditContractOpTest : public ::testing::Test {
 protected:
  // Indexes the same four sources for both fixtures. The ASSERT returns from this function alone,
  // but as SetUp() does nothing after it, GoogleTest sees the fatal failure and skips the test
  // body.
  void build(bool fact_graph) {
    write_file(tmp_ / "repo/a.ts", "export function foo() { return 1; }\n");
    write_file(tmp_ / "repo/b.ts", "export function foo() { return 2; }\n");
    write_file(tmp_ / "repo/c.ts",
               "import { foo } from \"./a\";\nimport { bar } from \"./src/a\";\n"
               "export function render() { return bar(); }\n");
    write_file(tmp_ / "repo/src/a.ts", "export function bar() { return 3; }\n");
    // fs::canonical throws on a path that does not exist, so the sources must be written first.
    repo_ = fs::canonical(tmp_ / "repo");
    index_build::SqlIndexOptions options;
    // This is the one difference between the two fixtures; without it the options keep their
    // defaults.
    if (fact_graph) options.derived_report_scope = index_build::SqlDerivedReportScope::fact_graph;
    auto summary =
        index_build::index_sql_with_options(repo_, art_, 50000, options, service::derived_report_materializers());
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }

  // Sends the request as text through the parser, so JSON escapes and types are handled as for a
  // real request. The extra argument is raw JSON members without surrounding braces, such as
  // "changedPath":"a.ts". Success is not checked, which makes this the call for tests that expect
  // a refusal.
  DaemonResponse run(const std::string& op, const std::string& extra = "") {
    return service::handle_sql_request(repo_, art_,
                                       router_requests::parse_request(router_requests::request_text(repo_, op, extra)));
  }
  // The payload of an answer that must succeed.
  json::Value payload(const std::string& op, const std::string& extra = "") {
    // A fatal ASSERT is not possible in a function that returns a value. A failed answer is
    // therefore recorded as a failure and replaced by an empty object, on which text_of() gives
    // its absent marker and texts() an empty list.
    DaemonResponse r = run(op, extra);
    EXPECT_TRUE(r.ok) << op << " " << extra << ": " << r.error.value_or("");
    return r.ok && r.payload ? *r.payload : json::Value::object();
  }
  // The evidence is spliced in as raw JSON, so it may be of the wrong type but must be well
  // formed. Further request members in the second argument have to begin with a comma.
  json::Value score(const std::string& evidence, const std::string& more = "") {
    return payload("score_edit_contract", "\"evidence\":" + evidence + more);
  }

  // Alters the index behind the router's back. The connection is local to this call, so it is gone
  // before the next request opens the database. One string may hold several statements.
  void exec(const std::string& sql) {
    auto db = sql_index::Connection::open(art_ / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_write);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(sql).ok()) << sql;
  }

  // Members are initialised in declaration order and art_ is built from tmp_, so tmp_ must stay
  // above it.
  test_support::TempDir tmp_;
  fs::path repo_;
  fs::path art_ = tmp_ / "art";
};

// The index holds symbols, imports, calls and exports as facts, so contract rules about them can
// be decided.
class FactGraphContractTest : public EditContractOpTest {
 protected:
  void SetUp() override { build(true); }
};
// The index is built with default options, so rules that need the fact graph cannot be decided and
// edge ranks are not yet materialised.
class DefaultIndexContractTest : public EditContractOpTest {
 protected:
  void SetUp() override { build(false); }
};

// Separates three cases that are easy to confuse: no contract at all passes, an empty object
// passes as a contract without rules, and a value that is not an object fails.
TEST_F(FactGraphContractTest, AbsentAndMalformedContracts) {
  const json::Value none = payload("score_edit_contract");
  EXPECT_EQ(*none.find("passed"), json::Value(true));
  EXPECT_EQ(text_of(none.find("score")), "1.0");
  EXPECT_EQ(none.find("intentClass")->as_string(), "contract_patch");
  // The two drift lists differ when there is nothing to report: allowedDrift is left out, while
  // forbiddenDrift is present as an empty array.
  EXPECT_EQ(none.find("allowedDrift"), nullptr);
  EXPECT_EQ(text_of(none.find("forbiddenDrift")), "[]");
  EXPECT_EQ(text_of(none.find("postEditContractFailures")), "[]");
  EXPECT_EQ(text_of(none.find("warnings")), "[]");
  EXPECT_EQ(none.find("kind")->as_string(), "quor_semantic_validation_result");

  // An array in place of the contract object scores 0.0, and the same code appears among both the
  // failures and the warnings.
  const json::Value list = score("[]");
  EXPECT_EQ(*list.find("passed"), json::Value(false));
  EXPECT_EQ(text_of(list.find("score")), "0.0");
  EXPECT_EQ(text_of(list.find("postEditContractFailures")), R"(["invalid_contract"])");
  EXPECT_EQ(text_of(list.find("warnings")), R"(["invalid_contract"])");

  // The query is matched without trimming: with a leading space it is not recognised and the mode
  // falls back to current_workspace.
  EXPECT_EQ(payload("semantic_edit_contract", R"("query":" surface_coverage")").find("evaluationMode")->as_string(),
            "current_workspace");
  EXPECT_EQ(payload("semantic_edit_contract", R"("query":"surface_coverage")").find("evaluationMode")->as_string(),
            "surface_coverage");
  EXPECT_EQ(*score("{}").find("passed"), json::Value(true));
}

TEST_F(FactGraphContractTest, RequiredSymbolsAndInvalidRules) {
  // The path "./a.ts" is matched as a.ts. Of the two rules foo is found and bar is not, as bar
  // lives in src/a.ts, so the score is 1 / 2 = 0.5.
  const json::Value p = score(R"({"requiredSymbols":[{"path":"./a.ts","name":"foo"},{"path":"a.ts","name":"bar"}]})");
  EXPECT_EQ(text_of(p.find("score")), "0.5");
  EXPECT_EQ(*p.find("passed"), json::Value(false));
  EXPECT_EQ(text_of(p.find("missingSymbols")), R"([{"name":"bar","path":"a.ts"}])");
  EXPECT_EQ(text_of(p.find("postEditContractFailures")), R"(["missing_symbol:bar"])");

  // The failure names the expected type after the rule, while the warning stops at the rule name.
  const json::Value bad = score(R"({"requiredSymbols":{}})");
  EXPECT_EQ(text_of(bad.find("postEditContractFailures")), R"(["invalid_contract_rule:requiredSymbols:array"])");
  EXPECT_EQ(text_of(bad.find("warnings")), R"(["invalid_contract_rule:requiredSymbols"])");

  // A bad element is reported with its zero-based index: the symbol at 0 lacks a name, and the
  // string "x" at 2 is not an object. A malformed rule is not also listed as a missing symbol,
  // hence the empty missingSymbols below.
  const json::Value element = score(R"({"requiredSymbols":[{"path":"a.ts"}],"requiredImports":[1,2,"x"]})");
  const auto failures = texts(element.find("postEditContractFailures"));
  EXPECT_TRUE(has(failures, "invalid_contract_rule:requiredSymbols:0:name"));
  EXPECT_TRUE(has(failures, "invalid_contract_rule:requiredImports:2:object"));
  EXPECT_EQ(text_of(element.find("missingSymbols")), "[]");
}

TEST_F(FactGraphContractTest, AllowedRenamePassesOnlyItsOwnPath) {
  // Both files define foo and both rules forbid it, but the rename covers a.ts alone. The drift
  // there moves to allowedDrift with the rename that excused it, and the one in b.ts remains an
  // error. The "./" in the second rule is dropped in the report.
  const json::Value p = score(R"({"forbiddenDrift":[{"kind":"forbid_symbol","path":"a.ts","name":"foo"},
                                                     {"kind":"forbid_symbol","path":"./b.ts","name":"foo"}],
      "allowedDesignFreedom":{"allowedSymbolRenames":[{"path":"a.ts","from":"foo","to":"foo2"}]}})");
  EXPECT_EQ(text_of(p.find("allowedDrift")), R"([{"allowedBy":"allowedSymbolRenames:foo->foo2","label":"foo","path":"a.ts"}])");
  EXPECT_EQ(text_of(p.find("forbiddenDrift")),
            R"([{"label":"foo","path":"b.ts","ruleKind":"forbid_symbol","severity":"error"}])");
  EXPECT_EQ(text_of(p.find("postEditContractFailures")), R"(["forbidden_drift:foo"])");
  EXPECT_EQ(text_of(p.find("score")), "0.3333333333333333");
  EXPECT_EQ(*p.find("designDriftCount"), json::Value(1));

  // Renamed on the only path where it exists: the contract passes.
  const json::Value one = score(R"({"forbiddenDrift":[{"kind":"forbid_symbol","path":"a.ts","name":"foo"}],
      "allowedDesignFreedom":{"allowedSymbolRenames":[{"path":"./a.ts","to":"foo"}]}})");
  // The rename here gives foo as its "to" name and has no "from", and its path is spelled
  // "./a.ts"; it still excuses the forbidden symbol.
  EXPECT_EQ(*one.find("passed"), json::Value(true));
  EXPECT_EQ(text_of(one.find("score")), "1.0");
}

TEST_F(FactGraphContractTest, ImportCallSiteExportAndPreserveRules) {
  // The import and the call exist in c.ts, so the one failure comes from the symbol gone, which
  // a.ts does not define. A list of imported names need not describe anything but the names
  // themselves.
  const json::Value found = score(R"({
      "requiredImports":[{"path":"c.ts","moduleSpecifier":"./a","importedNames":["foo"]}],
      "requiredCallSites":[{"path":"c.ts","callee":"bar","enclosingFunction":"render"}],
      "preserveSymbols":[{"path":"a.ts","name":"foo"},{"path":"a.ts","name":"gone"}]})");
  EXPECT_EQ(text_of(found.find("postEditContractFailures")), R"(["preserve_symbol:gone"])");
  // The total counts the preserve rules and the count those that held: foo held and gone did not,
  // giving 1 of 2.
  EXPECT_EQ(*found.find("preservedPublicApiCount"), json::Value(1));
  EXPECT_EQ(*found.find("preservedPublicApiTotal"), json::Value(2));

  // Mixes rules that are decided and not met with rules that ask for something the index cannot
  // tell, such as a side-effect import, a call receiver or an unchanged signature. The second kind
  // must surface as a missing capability and not pass silently.
  const json::Value missing = score(R"({
      "requiredImports":[{"path":"c.ts","moduleSpecifier":"./a","importedNames":["nope"]},
                         {"path":"c.ts","moduleSpecifier":"./a","sideEffectOnly":true}],
      "requiredCallSites":[{"path":"c.ts","callee":"bar","enclosingFunction":"other"},
                           {"path":"c.ts","callee":"bar","receiver":"this"}],
      "preserveSymbols":[{"path":"a.ts","name":"foo","preserveSignature":true}]})");
  const auto failures = texts(missing.find("postEditContractFailures"));
  // A call site is labelled with its enclosing function when the rule gives one, as in other.bar,
  // and with the bare callee otherwise.
  for (const char* f : {"missing_import:./a", "missing_call_site:other.bar", "missing_call_site:bar",
                        "missing_capability:imports.default_namespace_or_side_effect:./a",
                        "missing_capability:callSites.receiver_or_arguments:bar",
                        "missing_capability:preserveSymbols.preserveSignature:foo"}) {
    EXPECT_TRUE(has(failures, f)) << f;
  }
  // Each list has two entries because a rule that cannot be decided is listed as missing beside
  // the one that was looked up and not found.
  EXPECT_EQ(missing.find("missingImports")->items().size(), 2u);
  EXPECT_EQ(missing.find("missingCallSites")->items().size(), 2u);
  // The symbol foo still counts as preserved, since it exists; the signature check that could not
  // be made is reported separately as a failure.
  EXPECT_EQ(*missing.find("preservedPublicApiCount"), json::Value(1));

  // The object is left open on purpose, so that each use below can close it at once or add another
  // member first.
  const std::string exports = R"({"forbiddenDrift":[{"kind":"forbid_unexpected_exported_symbols","path":"c.ts"}])";
  // c.ts exports render and the rule lists no allowed names. The report carries two failures for
  // it, the rule kind itself and the drifting name.
  const json::Value unexpected = score(exports + "}");
  EXPECT_EQ(text_of(unexpected.find("postEditContractFailures")),
            R"(["forbid_unexpected_exported_symbols","forbidden_drift:render"])");
  // A general permission makes the contract pass, yet the export is still recorded in allowedDrift
  // with the permission that covered it.
  const json::Value allowed = score(exports + R"(,"allowedDesignFreedom":{"allowUnexpectedExportedSymbols":true}})");
  EXPECT_EQ(*allowed.find("passed"), json::Value(true));
  EXPECT_EQ(text_of(allowed.find("allowedDrift")),
            R"([{"allowedBy":"allowUnexpectedExportedSymbols","label":"render","path":"c.ts"}])");
  // Naming the export in the rule itself is the narrower way to accept it, and needs no design
  // freedom.
  const json::Value named = score(
      R"({"forbiddenDrift":[{"kind":"forbid_unexpected_exported_symbols","path":"c.ts","allowedNames":["render"]}]})");
  EXPECT_EQ(*named.find("passed"), json::Value(true));
}

// A forbid rule on a path the fact graph does not hold is never a pass.
TEST_F(DefaultIndexContractTest, ForbidRulesWithoutFactGraphAreMissingCapabilities) {
  // With the graph, foo in a.ts and render in c.ts would be reported as drift. Here neither can be
  // looked up, so each rule fails as a missing capability, and the symbol rule keeps the name it
  // was about.
  const json::Value p = score(R"({"forbiddenDrift":[{"kind":"forbid_symbol","path":"a.ts","name":"foo"},
                                                     {"kind":"forbid_unexpected_exported_symbols","path":"c.ts"}]})");
  EXPECT_EQ(*p.find("passed"), json::Value(false));
  EXPECT_EQ(text_of(p.find("score")), "0.0");
  EXPECT_EQ(text_of(p.find("postEditContractFailures")),
            R"(["missing_capability:code_structure_fact_graph:forbid_symbol:foo",)"
            R"("missing_capability:code_structure_fact_graph:forbid_unexpected_exported_symbols"])");
  // One warning names the path that has no facts and another the capability as a whole.
  const auto warnings = texts(p.find("warnings"));
  EXPECT_TRUE(has(warnings, "missing_fact_graph:a.ts"));
  EXPECT_TRUE(has(warnings, "missing_capability:code_structure_fact_graph"));
}

TEST_F(DefaultIndexContractTest, ReadinessOnADefaultIndex) {
  // A "./" prefix, a backslash separator and a leading slash are three spellings of one path. They
  // are normalised before duplicates are removed, so a single src/a.ts remains.
  const json::Value p = payload("edit_readiness", R"("changedPaths":["./src/a.ts","src\\a.ts","/src/a.ts"])");
  EXPECT_EQ(text_of(p.find("changedPaths")), R"(["src/a.ts"])");
  // Edge ranks that were never computed show up three times: as this flag, as a warning that they
  // are deferred, and as a reason code. The answer itself still succeeds.
  EXPECT_EQ(*p.find("edgeRanksMaterialized"), json::Value(false));
  EXPECT_TRUE(has(texts(p.find("warnings")), "derived_table_deferred:edge_ranks"));
  EXPECT_TRUE(has(texts(p.find("readinessReasonCodes")), "edge_ranks_missing"));
  EXPECT_TRUE(has(texts(p.find("readinessReasonCodes")), "fact_graph_missing"));
  EXPECT_NE(p.find("readinessStatus")->as_string(), "ready");
  EXPECT_EQ(p.find("op")->as_string(), "edit_readiness");
  EXPECT_EQ(*p.find("localArtifactWrites"), json::Value(false));

  // Without a changed path the receipt has no scope to judge. It is answered as partial, with the
  // same code among warnings and reasons, and not refused.
  const json::Value empty = payload("edit_readiness");
  EXPECT_TRUE(has(texts(empty.find("warnings")), "missing_edit_scope"));
  EXPECT_TRUE(has(texts(empty.find("readinessReasonCodes")), "missing_edit_scope"));
  EXPECT_EQ(empty.find("readinessStatus")->as_string(), "partial");
}

// Follows one index through three states: ready after the warm-up, partial with a contract it
// cannot decide, and stale once the source changes. The edit comes last because nothing reindexes
// the file afterwards.
TEST_F(FactGraphContractTest, ReadyAfterWarmUpThenStaleAfterAnEdit) {
  ASSERT_TRUE(index_build::warm_sql_derived(repo_, art_, true, true).ok());
  const json::Value ready = payload("edit_readiness", R"("changedPath":"a.ts")");
  EXPECT_EQ(ready.find("readinessStatus")->as_string(), "ready") << text_of(&ready);
  // A ready receipt leaves the reason codes out instead of sending an empty array, and has no
  // semanticContract when the request carried no evidence.
  EXPECT_EQ(ready.find("readinessReasonCodes"), nullptr);
  EXPECT_EQ(ready.find("semanticContract"), nullptr);
  EXPECT_EQ(*ready.find("impactReady"), json::Value(true));

  // A contract: its warnings are carried, unsupported rules counted.
  const json::Value with_contract = payload(
      "edit_readiness",
      R"("changedPath":"a.ts","evidence":{"requiredTypeFields":[{"path":"a.ts","typeName":"T","fields":["x","y"]}]})");
  EXPECT_EQ(with_contract.find("readinessStatus")->as_string(), "partial");
  // Warnings of the contract are carried into the receipt under the prefix semantic_contract:,
  // which keeps them apart from its own.
  EXPECT_TRUE(has(texts(with_contract.find("warnings")), "semantic_contract:missing_capability:requiredTypeFields"));
  const auto codes = texts(with_contract.find("readinessReasonCodes"));
  EXPECT_TRUE(has(codes, "unsupported_contract_rules"));
  EXPECT_TRUE(has(codes, "semantic_contract_failed"));
  // Rules are counted here and fields below: the one requiredTypeFields rule names x and y, so one
  // unsupported rule gives two missing fields.
  EXPECT_EQ(*with_contract.find("unsupportedContractRuleCount"), json::Value(1));
  ASSERT_NE(with_contract.find("semanticContract"), nullptr);
  EXPECT_EQ(with_contract.find("semanticContract")->find("missingTypeFields")->items().size(), 2u);

  // Changes the source and leaves the index as it was, so the facts about a.ts no longer describe
  // the file on disk.
  write_file(repo_ / "a.ts", "export function foo() { return 42; }\n");
  const json::Value stale = payload("edit_readiness", R"("changedPath":"a.ts")");
  EXPECT_EQ(stale.find("readinessStatus")->as_string(), "stale");
  EXPECT_TRUE(has(texts(stale.find("readinessReasonCodes")), "targeted_freshness_stale"));
  EXPECT_TRUE(has(texts(stale.find("warnings")), "targeted_freshness_stale:a.ts:stale"));
}

// The warm-up first brings the index to the state that the previous test finds ready, so the
// failed status can be put down to the dropped table.
TEST_F(FactGraphContractTest, ImpactFailureFailsTheReceipt) {
  ASSERT_TRUE(index_build::warm_sql_derived(repo_, art_, true, true).ok());
  exec("DROP TABLE nodes");
  const json::Value p = payload("edit_readiness", R"("changedPath":"a.ts")");
  EXPECT_EQ(p.find("readinessStatus")->as_string(), "failed") << text_of(&p);
  EXPECT_TRUE(has(texts(p.find("readinessReasonCodes")), "impact_unready"));
  bool impact_warning = false;
  // The text after the prefix is not pinned, so the warnings are searched by their beginning and
  // has() cannot be used.
  for (const std::string& w : texts(p.find("warnings"))) impact_warning |= w.starts_with("impact_unavailable:");
  EXPECT_TRUE(impact_warning);
}

TEST_F(FactGraphContractTest, DatabaseWithoutFactGraphTables) {
  // Removes the tables themselves, unlike a default index, where the warning names a single path.
  // Even the empty contract, which passes on an intact index, now fails.
  exec("DROP TABLE code_structure_facts; DROP TABLE code_structure_relationship_facts; "
       "DROP TABLE code_structure_fact_graph_files");
  const json::Value p = score("{}");
  EXPECT_EQ(*p.find("passed"), json::Value(false));
  EXPECT_EQ(text_of(p.find("score")), "0.0");
  EXPECT_EQ(text_of(p.find("postEditContractFailures")),
            R"(["missing_capability:code_structure_fact_graph:fact_graph_tables"])");
  // The symbol foo does exist in a.ts. The capability prefix tells that it could not be looked up,
  // as opposed to a plain missing_symbol failure.
  const json::Value symbols = score(R"({"requiredSymbols":[{"path":"a.ts","name":"foo"}]})");
  EXPECT_TRUE(has(texts(symbols.find("postEditContractFailures")),
                  "missing_capability:code_structure_fact_graph:missing_symbol:foo"));

  // The evidence is an empty contract: the lost capability is still carried over as a warning, but
  // with no rules there are none to count as unsupported.
  const json::Value r = payload("edit_readiness", R"("changedPath":"a.ts","evidence":{})");
  EXPECT_TRUE(has(texts(r.find("warnings")), "missing_fact_graph:tables"));
  EXPECT_TRUE(has(texts(r.find("warnings")), "semantic_contract:missing_capability:code_structure_fact_graph"));
  EXPECT_EQ(*r.find("factGraphReady"), json::Value(false));
  EXPECT_EQ(*r.find("unsupportedContractRuleCount"), json::Value(0));

  // A missing derived table is an error of the whole receipt.
  exec("DROP TABLE edge_ranks");
  // Calls run() because payload() would record the expected refusal as a test failure.
  DaemonResponse gone = run("edit_readiness", R"("changedPath":"a.ts")");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, "sqlite error: no such table: edge_ranks");
}

TEST_F(FactGraphContractTest, KillSwitchRefusesBoth) {
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  // The variable belongs to the whole process, so both answers are collected while it is set and
  // checked after it is removed; later tests must not see it.
  DaemonResponse a = run("score_edit_contract");
  DaemonResponse b = run("edit_readiness", R"("changedPath":"a.ts")");
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  for (const DaemonResponse& r : {a, b}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  }
}

}  // namespace

namespace {

// Size and content hash of every file in the artifact root, by name; the
// SQLite side files a read-only reader may create are left out.
std::map<std::string, std::string> artifact_files(const fs::path& root) {
  // The hashes are compared only within one process, so std::hash is enough, and the ordered map
  // makes two snapshots comparable with a plain equality. Subdirectories are not entered.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    const std::string content = test_support::read_file(entry.path());
    out[name] = std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
  }
  return out;
}

// Gives balanced empty arrays, for example [[]] for a depth of 2. The depth must not be negative,
// as it is converted to an unsigned length.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Takes a snapshot of the artifacts, sends every kind of odd contract below, and compares at the
// end, so one check covers all the requests in between.
TEST_F(FactGraphContractTest, HostileContractsNeverCrashNorWrite) {
  const auto before = artifact_files(art_);

  // The deepest contract the request reader accepts, and one it refuses.
  int deepest = 0;
  // Searches downwards, so the first depth accepted is the deepest. It is found by trial because
  // the enclosing request object, evidence object and rule array use up nesting levels too.
  for (int depth = 520; depth > 0; --depth) {
    const std::string text = router_requests::request_text(
        repo_, "score_edit_contract", R"("evidence":{"requiredObjectConstructions":[)" + nested(depth) + "]}");
    if (service::read_daemon_request(text).ok()) {
      deepest = depth;
      break;
    }
  }
  // The value stays 0 when no depth was accepted, and the deep requests below would then prove
  // nothing.
  ASSERT_GT(deepest, 500);
  const std::string deep_extra = R"("evidence":{"requiredObjectConstructions":[)" + nested(deepest) + "]}";
  // The nested arrays form one element of the rule list, however deep they are, so one missing
  // construction is expected here and one unsupported rule in the receipt.
  const json::Value deep = score(R"({"requiredObjectConstructions":[)" + nested(deepest) + "]}");
  EXPECT_EQ(deep.find("missingObjectConstructions")->items().size(), 1u);
  EXPECT_TRUE(has(texts(deep.find("postEditContractFailures")),
                  "missing_capability:missing_object_construction:objectConstruction"));
  EXPECT_EQ(payload("edit_readiness", deep_extra).find("unsupportedContractRuleCount")->to_u64(), 1u);
  // Far past the limit, the reader must return an error before a router sees the request.
  auto refused = service::read_daemon_request(
      router_requests::request_text(repo_, "score_edit_contract", R"("evidence":)" + nested(10000)));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("recursion limit exceeded"), std::string::npos);

  // 100,000 rules.
  std::string many = R"({"requiredSymbols":[)";
  // Builds names n0 to n99999, none of which a.ts defines, so all the rules end up in
  // missingSymbols and the score is 0.0.
  for (int i = 0; i < 100000; ++i) many += (i ? "," : "") + std::string(R"({"path":"a.ts","name":"n)") + std::to_string(i) + "\"}";
  many += "]}";
  const json::Value big = score(many);
  EXPECT_EQ(big.find("missingSymbols")->items().size(), 100000u);
  EXPECT_EQ(text_of(big.find("score")), "0.0");
  // The rules name a.ts a hundred thousand times, yet changedPaths stays empty: paths inside
  // symbol rules do not widen the scope of the receipt.
  EXPECT_EQ(payload("edit_readiness", "\"evidence\":" + many).find("changedPaths")->items().size(), 0u);

  // Every field of every rule array as every wrong JSON type.
  const std::vector<std::string> wrong = {"1", "true", "null", "[]", "{}", "[1]", R"({"a":1})", R"("  ")", "-0.5"};
  std::string typed = "{";
  const std::vector<std::string> keys = {
      "requiredSymbols",     "preserveSymbols", "requiredTypeFields", "requiredFunctionSignatures",
      "requiredAssignments", "requiredStringFragments", "requiredImports", "requiredCallSites",
      "requiredObjectConstructions", "preserveImports", "preserveCallSites", "preserveObjectConstructions",
      "forbiddenDrift"};
  const std::vector<std::string> fields = {
      "path", "name", "kind", "typeName", "fields", "functionName", "includes", "target", "valueIncludes",
      "moduleSpecifier", "importedNames", "defaultName", "namespaceName", "sideEffectOnly", "callee", "receiver",
      "argumentIncludes", "enclosingFunction", "preserveSignature", "preserveTypeFields", "preserveFieldTypes",
      "symbolKind", "reason", "allowedNames", "field"};
  // For each of the nine values an array gets an object with that value in all fields, followed by
  // the bare value as an element, which makes 18 elements per rule array. For the value 1 they are
  // {"path":1,"name":1,...} and 1.
  for (const std::string& key : keys) {
    typed += "\"" + key + "\":[";
    for (std::size_t w = 0; w < wrong.size(); ++w) {
      typed += (w ? ",{" : "{");
      for (std::size_t f = 0; f < fields.size(); ++f) typed += (f ? "," : "") + ("\"" + fields[f] + "\":" + wrong[w]);
      typed += "}," + wrong[w];
    }
    // The comma can stay after the last array because more members are appended below.
    typed += "],";
  }
  // Closes the object with wrong types for the members that are not rule arrays and with one
  // member name outside the list of keys.
  typed += R"("intentClass":[],"paths":{},"allowedDesignFreedom":[1],"forbiddenDrift2":1})";
  const json::Value typed_report = score(typed);
  EXPECT_EQ(*typed_report.find("passed"), json::Value(false));
  for (const std::string& key : keys) {
    EXPECT_TRUE(has(texts(typed_report.find("warnings")), "invalid_contract_rule:" + key)) << key;
  }
  // Here the value replaces the rule array and the design freedom as a whole. The contract may
  // fail, but the request must still be answered.
  for (const std::string& w : wrong) {
    for (const char* op : {"score_edit_contract", "edit_readiness"}) {
      EXPECT_TRUE(run(op, R"("evidence":{"requiredSymbols":)" + w + R"(,"allowedDesignFreedom":)" + w + "}").ok) << w;
    }
  }

  // Paths with NUL, quotes and percent signs.
  const std::string odd = R"(["a\u0000.ts","\"q\".ts","100%.ts","%s%n","'; DROP TABLE files; --"])";
  // The raw string holds a JSON escape, which only becomes a NUL character when the request is
  // parsed. The rules reuse some of the odd paths, so they are looked up as well as normalised.
  const json::Value odd_report = payload(
      "score_edit_contract",
      R"("changedPaths":)" + odd + R"(,"evidence":{"requiredSymbols":[{"path":"a\u0000.ts","name":"foo"},)"
          R"({"path":"%","name":"%"}],"forbiddenDrift":[{"kind":"forbid_symbol","path":"\"q\".ts","name":"foo"}]})");
  EXPECT_EQ(text_of(odd_report.find("score")), "0.0");
  const json::Value odd_receipt =
      payload("edit_readiness", R"("changedPaths":)" + odd + R"(,"evidence":{"paths":)" + odd + "}");
  // The five paths remain distinct, so none was cut at the NUL or merged with another.
  EXPECT_EQ(odd_receipt.find("changedPaths")->items().size(), 5u);
  // None of these files exists in the repository; either reason is accepted, as both keep the
  // receipt from claiming fresh sources.
  EXPECT_TRUE(has(texts(odd_receipt.find("readinessReasonCodes")), "targeted_freshness_error") ||
              has(texts(odd_receipt.find("readinessReasonCodes")), "targeted_freshness_stale"));

  EXPECT_EQ(artifact_files(art_), before);
}

}  // namespace

namespace {

// Repeats a contract and a receipt checked above over the daemon's socket, to show that the
// answers do not depend on calling the router directly.
TEST_F(FactGraphContractTest, ThroughTheDaemon) {
  daemon_test::InProcessDaemon daemon(repo_, art_, tmp_ / "d.sock");
  auto ask = [&](const std::string& op, const std::string& extra) { return daemon.ask(op, extra); };
  const json::Value contract =
      ask("semantic_edit_contract",
          R"("evidence":{"requiredSymbols":[{"path":"./a.ts","name":"foo"},{"path":"a.ts","name":"bar"}]})");
  EXPECT_EQ(text_of(contract.find("score")), "0.5");
  EXPECT_EQ(text_of(contract.find("missingSymbols")), R"([{"name":"bar","path":"a.ts"}])");
  const json::Value receipt = ask("edit_readiness", R"("changedPaths":["./src/a.ts","src\\a.ts","/src/a.ts"])");
  EXPECT_EQ(text_of(receipt.find("changedPaths")), R"(["src/a.ts"])");
  EXPECT_EQ(*receipt.find("factGraphReady"), json::Value(true));
}

}  // namespace

namespace {

// Takes the artifacts away one after another, database first and summary second, and expects an
// answered receipt at each stage. The order matters: each removal stays in force for the requests
// after it.
TEST_F(DefaultIndexContractTest, MissingArtifactsGiveReceiptsNotErrors) {
  // A string as evidence is not a contract; it fails the contract part alone, and the changed path
  // is still reported.
  const json::Value text_contract = payload("edit_readiness", R"("changedPath":"a.ts","evidence":"x")");
  EXPECT_EQ(text_of(text_contract.find("changedPaths")), R"(["a.ts"])");
  EXPECT_TRUE(has(texts(text_contract.find("readinessReasonCodes")), "semantic_contract_failed"));
  EXPECT_TRUE(has(texts(text_contract.find("warnings")), "semantic_contract:invalid_contract"));

  fs::remove(art_ / sql_index::artifacts::kSqliteFile);
  // With the summary still in place, the missing database is the one reason given.
  const json::Value no_db = payload("edit_readiness", R"("changedPath":"a.ts")");
  EXPECT_EQ(no_db.find("readinessStatus")->as_string(), "failed");
  EXPECT_EQ(text_of(no_db.find("readinessReasonCodes")), R"(["sqlite_unavailable"])");

  fs::remove(art_ / sql_index::artifacts::kSummaryFile);
  // The database is still missing too, but the missing summary decides: the status is stale and
  // not failed, and the database is not mentioned.
  const json::Value no_summary = payload("edit_readiness", R"("changedPath":"a.ts")");
  EXPECT_EQ(no_summary.find("readinessStatus")->as_string(), "stale");
  EXPECT_EQ(no_summary.find("indexFreshness")->as_string(), "unknown");
  EXPECT_EQ(no_summary.find("sourceEpochHash"), nullptr);
  EXPECT_EQ(text_of(no_summary.find("readinessReasonCodes")), R"(["summary_unavailable"])");
  // A summary that exists but cannot be parsed is treated as worse than none: failed, where a
  // missing one gave stale.
  write_file(art_ / sql_index::artifacts::kSummaryFile, "{not json");
  EXPECT_EQ(payload("edit_readiness").find("readinessStatus")->as_string(), "failed");
}

TEST_F(FactGraphContractTest, ArchitectureGuardrail) {
  // migrationCompleteness stands at the top level here, outside allowedDesignFreedom, and does not
  // satisfy the guardrail even though a reason is given.
  const json::Value misplaced = score(R"({"intentClass":"architecture_improvement","paths":["./b.ts"],
      "migrationCompleteness":{"required":true},
      "allowedDesignFreedom":{"reason":"split","allowTypeShapeChanges":true}})");
  EXPECT_EQ(text_of(misplaced.find("postEditContractFailures")),
            R"(["architecture_improvement_requires_migration_contract",)"
            R"("forbidden_drift:architecture_improvement_requires_migration_contract"])");
  // The drift takes its path from the contract's own paths, with the "./" removed.
  EXPECT_EQ(misplaced.find("forbiddenDrift")->items()[0].find("path")->as_string(), "b.ts");
  // The same intent passes once migrationCompleteness is inside allowedDesignFreedom, next to a
  // reason and a concrete rename.
  const json::Value complete = score(R"({"intentClass":"architecture_improvement",
      "allowedDesignFreedom":{"reason":"split","migrationCompleteness":{"required":true},
                              "allowedSymbolRenames":[{"path":"a.ts","from":"foo","to":"bar"}]}})");
  EXPECT_EQ(*complete.find("passed"), json::Value(true));
}

}  // namespace
