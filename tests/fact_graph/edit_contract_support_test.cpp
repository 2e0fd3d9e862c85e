// Contract reading, the design allowances, the score and the report's JSON
// form, without a database.
#include "fact_graph/edit_contract_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fact_graph/edit_contract.h"
#include "fact_graph/edit_readiness.h"
#include "fact_graph/semantic_validation.h"
#include "support/json.h"

namespace {

namespace json = support::json;
namespace ecs = fact_graph::edit_contract_support;

// EXPECT does not stop the test, so bad input text is reported and a null value is handed on in
// place of the missing result.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

TEST(EditContractSupportTest, NormalizePathText) {
  // Backslashes turn into slashes first, then a single leading ./ goes, then all leading slashes.
  // Hence .//src/x becomes src/x, while ././a keeps its second ./ and /./x ends as ./x. Spaces
  // stay, and the last case has its length given so that the embedded NUL is part of the string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\b.ts", "a/b.ts"}, {".//src/x", "src/x"}, {"/./x", "./x"},       {"./", ""},
      {"\\src\\a.ts", "src/a.ts"}, {"././a", "./a"}, {"///a", "a"},        {" a.ts", " a.ts"},
      {"src/a.ts", "src/a.ts"},    {"", ""},        {std::string("a\0b", 3), std::string("a\0b", 3)}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ecs::normalize_path_text(in), out) << in;
}

TEST(EditContractSupportTest, IntentClassAndEvaluationMode) {
  // string_field trims the value before the class is looked up, so refactor with spaces around it
  // is accepted. The lookup itself is case sensitive, and unknown or non-string values become
  // contract_patch.
  for (const auto& [contract, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"intentClass":" refactor "})", "refactor"},
           {R"({"intentClass":"Refactor"})", "contract_patch"},
           {R"({"intentClass":7})", "contract_patch"},
           {R"({"intentClass":"architecture_improvement"})", "architecture_improvement"},
           {R"({})", "contract_patch"}}) {
    EXPECT_EQ(ecs::normalize_intent_class(ecs::string_field(parsed(contract), "intentClass")), expected) << contract;
  }
  // The mode is not trimmed here, so a leading space is enough to make it unknown and select
  // current_workspace.
  EXPECT_EQ(ecs::normalize_evaluation_mode(" surface_coverage"), "current_workspace");
  EXPECT_EQ(ecs::normalize_evaluation_mode("surface_coverage"), "surface_coverage");
  EXPECT_EQ(ecs::normalize_evaluation_mode(""), "current_workspace");
}

TEST(EditContractSupportTest, FieldReaders) {
  // The readers do not convert types. A blank or non-string member counts as absent, a list drops
  // its blank and non-string entries, and a switch needs the boolean true, so the text "true"
  // leaves it off.
  const json::Value rule = parsed(R"({"a":"  x ","b":"   ","c":5,"l":[" p ",1,"",null,"q"],"t":"true","s":true})");
  EXPECT_EQ(ecs::string_field(rule, "a"), "x");
  EXPECT_EQ(ecs::string_field(rule, "b"), std::nullopt);
  EXPECT_EQ(ecs::string_field(rule, "c"), std::nullopt);
  EXPECT_EQ(ecs::string_list_field(rule, "l"), (std::vector<std::string>{"p", "q"}));
  EXPECT_TRUE(ecs::string_list_field(rule, "a").empty());
  EXPECT_FALSE(ecs::switch_on(rule, "t"));
  EXPECT_TRUE(ecs::switch_on(rule, "s"));
  // records keeps the two objects, the empty one included, while values keeps all four entries.
  EXPECT_EQ(ecs::records(parsed(R"({"r":[1,{},"x",{"a":1}]})"), "r").size(), 2u);
  EXPECT_EQ(ecs::values(parsed(R"({"r":[1,{},"x",{"a":1}]})"), "r").size(), 4u);
}

TEST(EditContractSupportTest, ContractPaths) {
  const json::Value contract = parsed(
      R"({"paths":["./a.ts","b.ts"],"requiredSymbols":[{"path":"b.ts","name":"x"}],
          "forbiddenDrift":[{"kind":"forbid_symbol","path":"\\c.ts"}],"preserveImports":[{"path":" /d.ts "}, 3]})");
  // The caller's paths come first, then those of the contract, each listed once after trimming and
  // normalizing. d.ts comes before c.ts although forbiddenDrift is written first in the JSON, so
  // the order follows the reader's own sequence of lists. The entry 3 is not an object and is
  // skipped.
  EXPECT_EQ(ecs::contract_paths(contract, {"a.ts"}), (std::vector<std::string>{"a.ts", "b.ts", "d.ts", "c.ts"}));
  // Repeats within the caller's own list are dropped too.
  EXPECT_EQ(ecs::contract_paths(parsed("{}"), {"x", "x"}), (std::vector<std::string>{"x"}));
}

TEST(EditContractSupportTest, AllowedSymbolRenameAndDesignAllowance) {
  const json::Value freedom = parsed(
      R"({"allowedSymbolRenames":[{"path":"./a.ts","from":"old","to":"new"},{"path":"b.ts","to":"new"}]})");
  // A rename covers both of its names, so the query may use the old or the new one, but the path
  // has to match after normalizing. The answer is the text that later names the rule which allowed
  // a drift.
  EXPECT_EQ(ecs::allowed_symbol_rename(freedom, "a.ts", "new"), "allowedSymbolRenames:old->new");
  EXPECT_EQ(ecs::allowed_symbol_rename(freedom, "a.ts", "old"), "allowedSymbolRenames:old->new");
  // This rule has no from, so its place in the label stays empty, and asking for old on the same
  // path finds nothing.
  EXPECT_EQ(ecs::allowed_symbol_rename(freedom, "b.ts", "new"), "allowedSymbolRenames:->new");
  EXPECT_EQ(ecs::allowed_symbol_rename(freedom, "b.ts", "old"), std::nullopt);
  EXPECT_EQ(ecs::allowed_symbol_rename(freedom, "c.ts", "new"), std::nullopt);
  EXPECT_TRUE(ecs::has_explicit_design_allowance(freedom));
  // A list counts as an allowance when it holds a usable record, so a plain string in it gives
  // none. Switches follow the same rule as switch_on: the boolean true counts and the text "true"
  // does not.
  EXPECT_FALSE(ecs::has_explicit_design_allowance(parsed(R"({"allowedSymbolRenames":["x"]})")));
  EXPECT_FALSE(ecs::has_explicit_design_allowance(parsed(R"({"allowPublicApiRenames":"true"})")));
  EXPECT_TRUE(ecs::has_explicit_design_allowance(parsed(R"({"allowAssignmentSemanticsChange":true})")));
}

TEST(EditContractSupportTest, Expectations) {
  // An explicit false for sideEffectOnly is kept as false, which is different from leaving the
  // member out. A blank defaultName becomes absent.
  auto imp = ecs::import_expectation(parsed(R"({"path":"./a.ts","moduleSpecifier":" ./b ","sideEffectOnly":false,
                                                "defaultName":"  "})"));
  ASSERT_TRUE(imp);
  EXPECT_EQ(imp->path, "a.ts");
  EXPECT_EQ(imp->module_specifier, "./b");
  EXPECT_EQ(imp->side_effect_only, false);
  EXPECT_EQ(imp->default_name, std::nullopt);
  // Without a module specifier there is nothing to look for, so no expectation is made.
  EXPECT_FALSE(ecs::import_expectation(parsed(R"({"path":"a.ts"})")));
  auto call = ecs::call_site_expectation(parsed(R"({"path":"a.ts","callee":"fetchData","enclosingFunction":"render"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(ecs::call_site_label("missing_call_site", *call), "missing_call_site:render.fetchData");
  // Without an enclosing function the label drops the prefix and its dot.
  call->enclosing_function.reset();
  EXPECT_EQ(ecs::call_site_label("preserve_call_site", *call), "preserve_call_site:fetchData");
}

TEST(EditContractSupportTest, CountUnsupportedContractRules) {
  struct Case {
    std::vector<std::string> warnings;
    std::vector<std::string> failures;
    std::uint64_t count;
  };
  // Repeats of one capability count once: in the second case requiredTypeFields appears in a
  // warning and in two failures that add a field after a further colon, and the result is 1. The
  // code_structure_fact_graph entry adds nothing. The last case shows that the prefix must stand
  // at the start of the text and include its colon.
  const std::vector<Case> cases = {
      {{}, {}, 0},
      {{"missing_capability:requiredTypeFields", "missing_capability:code_structure_fact_graph"},
       {"missing_capability:requiredTypeFields:T.a", "missing_capability:requiredTypeFields:T.b"},
       1},
      {{"missing_capability:", "invalid_contract_rule:x"}, {"missing_capability:a:b:c", "missing_symbol:x"}, 2},
      {{"missing_capability"}, {"xmissing_capability:a"}, 0},
  };
  for (const Case& c : cases) {
    fact_graph::SqlSemanticValidationReport report;
    report.warnings = c.warnings;
    report.post_edit_contract_failures = c.failures;
    EXPECT_EQ(fact_graph::edit_readiness::count_unsupported_contract_rules(report), c.count);
  }
}

TEST(EditContractSupportTest, ScoreCountsRemainingDriftAsFailed) {
  fact_graph::edit_contract::ContractEvaluator e;
  // Checks 0 to 2 fail, and 3 and 4 pass. They have no path, so they are not tied to a file.
  for (int i = 0; i < 5; ++i) e.checks.push_back({"check:" + std::to_string(i), i >= 3, std::nullopt});
  // This drift has no matching check of its own. finish still counts it as one failed check, which
  // makes the score 2 of 6 rather than 2 of 5.
  e.lists.forbidden_drift.push_back({"a.ts", "preserve_field_type", "T.f", std::nullopt, "error"});
  const auto report = fact_graph::edit_contract::finish(std::move(e), parsed("{}"));
  // Exact comparison works because the expected value is the same double division, so a rounded
  // score would fail here.
  EXPECT_EQ(report.score, 2.0 / 6.0);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.post_edit_contract_failures,
            (std::vector<std::string>{"check:0", "check:1", "check:2", "forbidden_drift:T.f"}));
  EXPECT_EQ(report.design_drift_count, 1u);
  EXPECT_EQ(json::to_compact(json::Value(report.score)), "0.3333333333333333");
}

// An allowed rename passes only the check of its own path.
TEST(EditContractSupportTest, AllowedRenamePassesOnlyItsOwnPath) {
  fact_graph::edit_contract::ContractEvaluator e;
  // Both checks have the same label, so the path is the one thing that tells them apart.
  e.checks.push_back({"forbidden_drift:foo", false, "a.ts"});
  e.checks.push_back({"forbidden_drift:foo", false, "b.ts"});
  e.lists.forbidden_drift.push_back({"a.ts", "forbid_symbol", "foo", std::nullopt, "error"});
  e.lists.forbidden_drift.push_back({"b.ts", "forbid_symbol", "foo", std::nullopt, "error"});
  // The rename allows foo in a.ts. That check turns into a pass, the one for b.ts stays failed,
  // and the drift left in b.ts adds another failed check, giving 1 of 3. Matching by label alone
  // would wrongly pass both.
  const auto report = fact_graph::edit_contract::finish(
      std::move(e), parsed(R"({"allowedDesignFreedom":{"allowedSymbolRenames":[{"path":"a.ts","from":"foo"}]}})"));
  ASSERT_EQ(report.allowed_drift.size(), 1u);
  EXPECT_EQ(report.allowed_drift[0].path, "a.ts");
  EXPECT_EQ(report.allowed_drift[0].allowed_by, "allowedSymbolRenames:foo->");
  ASSERT_EQ(report.forbidden_drift.size(), 1u);
  EXPECT_EQ(report.forbidden_drift[0].path, "b.ts");
  EXPECT_EQ(report.score, 1.0 / 3.0);
  // The failed check and the remaining drift produce the same label, and it is listed once.
  EXPECT_EQ(report.post_edit_contract_failures, (std::vector<std::string>{"forbidden_drift:foo"}));
}

TEST(EditContractSupportTest, ReportJsonOmissions) {
  // Members that are empty or unset get no key in the JSON, instead of appearing as null or as an
  // empty list.
  fact_graph::SqlSemanticImportExpectation imp{"a.ts", "./b", {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::compact_json(to_json(imp)), R"({"moduleSpecifier":"./b","path":"a.ts"})");
  fact_graph::SqlSemanticCallSiteExpectation call{"a.ts", "f", std::nullopt, {}, "g"};
  EXPECT_EQ(json::compact_json(to_json(call)), R"({"callee":"f","enclosingFunction":"g","path":"a.ts"})");
  fact_graph::SqlSemanticForbiddenDrift drift{"a.ts", "forbid_symbol", "x", std::nullopt, "error"};
  EXPECT_EQ(json::compact_json(to_json(drift)), R"({"label":"x","path":"a.ts","ruleKind":"forbid_symbol","severity":"error"})");
  // A report without checks has the full score of 1.0. An empty allowedDrift is left out, but an
  // empty forbiddenDrift is still written as a list, so readers can rely on that key. The leading
  // space makes the mode unknown, as in the mode test above.
  const auto empty = fact_graph::empty_report(" surface_coverage", {}, {});
  const json::Value v = to_json(empty);
  EXPECT_EQ(v.find("allowedDrift"), nullptr);
  EXPECT_EQ(json::to_compact(*v.find("forbiddenDrift")), "[]");
  EXPECT_EQ(json::to_compact(*v.find("score")), "1.0");
  EXPECT_EQ(v.find("evaluationMode")->as_string(), "current_workspace");
  // The score is written with enough digits to read back as the same double, not rounded for
  // display.
  fact_graph::SqlSemanticValidationReport two_of_three;
  two_of_three.score = 2.0 / 3.0;
  EXPECT_EQ(json::to_compact(*to_json(two_of_three).find("score")), "0.6666666666666666");
}

}  // namespace
