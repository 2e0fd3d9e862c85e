// The runtime ranker: feature counting, surface and safety rules in order,
// the score and the explanation object.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "maintenance_candidates/connection_ranker.h"
#include "maintenance_candidates/connection_ranker_safety.h"
#include "support/json.h"
#include "support/text.h"

namespace {

namespace json = support::json;
namespace ranker = maintenance_candidates::connection_ranker;
namespace safety = maintenance_candidates::connection_ranker_safety;
using ranker::Adjustment;
using ranker::RuntimeCandidate;

json::Value parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// The base score of 0.5 and the empty graph features are a neutral start, so a change in the score
// comes from the path, the kind, the evidence or the reasons that a test passes in. An absent path
// and an empty path are different inputs.
RuntimeCandidate candidate(std::optional<std::string> path, const char* evidence = "{}", const char* reasons = "[]",
                           std::string kind = "unused_export") {
  RuntimeCandidate c;
  c.candidate_kind = std::move(kind);
  c.path = std::move(path);
  c.base_score = 0.5;
  c.reason_codes = parse(reasons);
  c.evidence = parse(evidence);
  c.negative_graph_features = json::Value::object();
  return c;
}

// Drops the amounts, so that a table can state which rules fired and in what order without
// repeating their weights.
std::vector<std::string> reasons_of(const std::vector<Adjustment>& adjustments) {
  std::vector<std::string> out;
  for (const auto& [reason, amount] : adjustments) out.push_back(reason);
  return out;
}

std::vector<std::string> feature_names(const RuntimeCandidate& c) {
  std::vector<std::string> out;
  for (const auto& [name, value] : ranker::runtime_feature_vector(c)) out.push_back(name);
  return out;
}

// The feature vector is a list in which a name can occur more than once, so tests count names
// instead of looking for one.
std::size_t count_of(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// All adjustments of the ranker object, in order.
std::vector<Adjustment> reported_adjustments(const json::Value& ranker_object) {
  // Reads the adjustments back from the explanation object, so the test checks what is reported
  // and not just the score. An entry without a reason or a numeric adjustment would break the
  // dereferences here.
  std::vector<Adjustment> out;
  for (const auto& entry : ranker_object.find("runtimeSafetyAdjustments")->items()) {
    out.emplace_back(entry.find("reason")->as_string(), *entry.find("adjustment")->to_f64());
  }
  return out;
}

TEST(CleanupConnectionRanker, PathlessCandidateKeepsBaseScore) {
  // The evidence and the reason would matter to rules that look at them, but without a path no
  // adjustment is made and the score stays at 0.5.
  RuntimeCandidate c = candidate(std::nullopt, R"({"exportKind":"type"})", R"(["IMPORT_EDGE_MISSING"])");
  auto result = ranker::score_runtime_candidate(c);
  EXPECT_DOUBLE_EQ(result.score, 0.5);
  const json::Value& r = result.ranker;
  // The number of keys is fixed here, so adding a field to the explanation object means changing
  // this line.
  EXPECT_EQ(r.members().size(), 24u);
  EXPECT_EQ(*r.find("runtimeSafetyAdjustment")->to_f64(), 0.0);
  EXPECT_TRUE(r.find("runtimeSafetyAdjustments")->items().empty());
  // 8 fixed features plus one connection feature for "import".
  EXPECT_EQ(r.find("availableFeatureCount")->to_u64(), 9u);
  // The boost for connected evidence is reported but not added: the score above is still 0.5, not
  // 2.5. It belongs to the rerank window that is described further down in the same object.
  EXPECT_EQ(*r.find("connectedWindowAdjustment")->to_f64(), 2.0);
  EXPECT_EQ(*r.find("scoreBeforeRuntimeSafetyAdjustments")->to_f64(), 0.5);
  EXPECT_EQ(r.find("rankerId")->as_string(), "cleanup_connection_deterministic_static_heuristic_v1");
  const json::Value* window = r.find("listRerankWindow");
  EXPECT_EQ(json::to_compact(*window), R"({"connectedEvidenceBoost":2.0,"preserveTop":0,"rerankUntilExclusive":64})");
  EXPECT_EQ(r.find("negativeGraphFeatures")->type(), json::Value::Type::object);
  EXPECT_EQ(json::to_compact(*r.find("topContributions")), "[]");
  EXPECT_EQ(r.find("staticFeatureCount")->to_u64(), 0u);
}

TEST(CleanupConnectionRanker, ScoreAddsEveryAdjustmentInOrder) {
  // Rules 1 and 2 come first, then the safety module's bucket rule.
  auto result = ranker::score_runtime_candidate(candidate("extensions/foo/shared.ts"));
  auto adjustments = reported_adjustments(result.ranker);
  // This check comes before the indexing below, since reading past the end of a shorter list would
  // be undefined.
  ASSERT_GE(adjustments.size(), 3u);
  EXPECT_EQ(adjustments[0], Adjustment("extension_runtime_surface_review_required", -2.5));
  EXPECT_EQ(adjustments[1], Adjustment("extension_contract_or_runtime_api_surface", -4.0));
  EXPECT_EQ(adjustments[2], Adjustment("weak_label_static_export_bucket_signal", 1.0));
  EXPECT_EQ(adjustments.size(), 3u);
  // 0.5 - 2.5 - 4.0 + 1.0 gives -5.0, while the reported sum of the adjustments, without the base
  // score, is -5.5. A score may be negative; it is not cut off at zero.
  EXPECT_DOUBLE_EQ(result.score, 0.5 - 2.5 - 4.0 + 1.0);
  EXPECT_DOUBLE_EQ(*result.ranker.find("runtimeSafetyAdjustment")->to_f64(), -5.5);
  EXPECT_EQ(*result.ranker.find("connectedWindowAdjustment")->to_f64(), 0.0);
}

TEST(CleanupConnectionRanker, SurfaceRulesTable) {
  struct Case {
    const char* path;
    const char* evidence;
    std::vector<std::string> expected;
  };
  // The rows come in near pairs that mark the edge of a rule: the same file under src/plugins and
  // lib/plugins, a translator and its test, baseBatch.ts and other.ts. Where two rules apply, both
  // are expected, in rule order. The type override rule fires for other.ts but not for
  // preserveTypes.ts.
  const std::vector<Case> cases = {
      {"src/plugins/Gateway-Startup.ts", "{}", {"plugin_runtime_registration_surface"}},
      {"lib/plugins/gateway-startup.ts", "{}", {}},
      {"src/acp/translator.ts", "{}", {"protocol_translator_runtime_surface"}},
      {"src/acp/translator.test.ts", "{}", {}},
      {"pkg/entry.compile-cache.ts", "{}", {"entry_or_compile_cache_surface"}},
      {"src/link/batch-http/baseBatch.ts", "{}", {"ts_link_runtime_config_surface_review_required"}},
      {"src/link/batch-http/other.ts", "{}", {}},
      // Rules 14 to 20 need exportKind exactly "type" or "interface".
      {"src/types.ts", R"({"exportKind":"Type","sameFileSymbolNameContainsExportName":true})", {}},
      {"src/types.ts", R"({"exportKind":"class"})", {}},
      {"src/types.ts", R"({"exportName":"X"})", {}},
      {"src/types.ts",
       R"({"exportKind":"type","sameFileSymbolNameContainsExportName":true})",
       {"same_file_type_facade_reference_risk", "ts_type_facade_surface_review_required"}},
      {"src/preserveTypes.ts", R"({"exportKind":"interface","exportName":"TypeOverrides"})", {}},
      {"src/other.ts",
       R"({"exportKind":"interface","exportName":"TypeOverrides"})",
       {"ts_type_override_augmentation_surface_review_required"}},
      {"src/react/hooks/useQuery.ts",
       R"({"exportKind":"type","exportName":"DefaultOptions"})",
       {"ts_react_hook_api_surface_review_required", "ts_hook_helper_type_surface_review_required"}},
      {"src/core/QueryManager.ts",
       R"({"exportKind":"type","exportName":"Options"})",
       {"ts_namespace_runtime_type_surface_review_required"}},
      {"src/ApolloError.ts", R"({"exportKind":"type","exportName":"Options"})", {"ts_error_options_surface_review_required"}},
      {"src/api.ts",
       R"({"exportKind":"type","exportName":"ApiDocumentationModel"})",
       {"ts_documentation_type_surface_review_required"}},
  };
  for (const auto& tc : cases) {
    RuntimeCandidate c = candidate(tc.path, tc.evidence);
    // The rules receive the path in lower case, which is why Gateway-Startup.ts matches. The
    // export kind is not folded, so "Type" with a capital does not.
    const std::string path = support::ascii_lower(tc.path);
    // This calls the surface rules alone, so the bucket signals of the safety module do not show
    // up in the expected lists.
    EXPECT_EQ(reasons_of(ranker::surface_adjustments(c, path, ranker::path_file_name(path))), tc.expected)
        << tc.path << " " << tc.evidence;
  }
}

TEST(CleanupConnectionRanker, FeatureVectorTable) {
  auto doc = feature_names(candidate("packages/docs/readme.md"));
  EXPECT_EQ(count_of(doc, "f_candidate_is_doc"), 1u);

  // One path can set several flags at once: the folder makes it a test, the file name a config,
  // and the extension source-like.
  auto utils = feature_names(candidate("src/test-utils/config.ts"));
  EXPECT_EQ(count_of(utils, "f_candidate_is_test"), 1u);
  EXPECT_EQ(count_of(utils, "f_candidate_is_config"), 1u);
  EXPECT_EQ(count_of(utils, "f_candidate_is_source_like"), 1u);

  auto manifest = feature_names(candidate("packages/a/package.json", "{}", "[]", "unused_dependency"));
  // The same name is expected twice, so entries are not merged. Code that reads the vector must
  // not assume unique names.
  EXPECT_EQ(count_of(manifest, "f_candidate_is_config"), 2u);

  RuntimeCandidate reuse = candidate(std::nullopt, "{}", "[]", "component_reuse_opportunity");
  // The score of 80 appears in two scales: divided by 100 as 0.8 in two features, and unchanged as
  // 80.0 in the one between them.
  reuse.lens_score = 80.0;
  auto features = ranker::runtime_feature_vector(reuse);
  // Positions 8 to 10 come straight after the eight fixed features, and the length is checked
  // first because the lines below index into the vector.
  ASSERT_GE(features.size(), 11u);
  EXPECT_EQ(features[8], ranker::Feature("f_lens_score", 0.8));
  EXPECT_EQ(features[9], ranker::Feature("f_pulse_next_score", 80.0));
  EXPECT_EQ(features[10], ranker::Feature("f_work_plan_likely_affected_score", 0.8));
  EXPECT_EQ(features.back(), ranker::Feature("f_cw_relationship_depends_on", 1.0));

  // Depth counts non-empty segments of the path as given.
  auto depth = ranker::runtime_feature_vector(candidate("/a//b/c.PY"));
  EXPECT_NE(std::find(depth.begin(), depth.end(), ranker::Feature("f_candidate_path_depth", 3.0)), depth.end());
  EXPECT_NE(std::find(depth.begin(), depth.end(), ranker::Feature("f_candidate_is_source_like", 1.0)), depth.end());
  // An empty path still counts as a path: it adds a depth of 0 to the eight fixed features, which
  // makes nine entries.
  auto empty = ranker::runtime_feature_vector(candidate(std::string()));
  EXPECT_EQ(empty.size(), 9u);
  EXPECT_EQ(empty.back(), ranker::Feature("f_candidate_path_depth", 0.0));
}

TEST(CleanupConnectionRanker, StringSearchIgnoresKeysAndCase) {
  // Both the text and the word searched for are folded, since "CALL" finds "Calls_none" in the
  // next check. Strings are found at any depth shown here, in arrays and in nested objects.
  EXPECT_TRUE(ranker::reason_or_evidence_contains(parse(R"(["IMPORT_EDGE_MISSING"])"), parse("{}"), "import"));
  EXPECT_TRUE(ranker::reason_or_evidence_contains(parse("[]"), parse(R"({"reasonCodes":["Calls_none"]})"), "CALL"));
  EXPECT_TRUE(
      ranker::reason_or_evidence_contains(parse("[]"), parse(R"({"pathRole":{"reasonCodes":["docs_path"]}})"), "doc"));
  // The word stands here as a key, not as a value, so it does not count. Otherwise the mere name
  // of an evidence field would look like a connection.
  EXPECT_FALSE(ranker::reason_or_evidence_contains(parse("[]"), parse(R"({"import":1,"graph":"x"})"), "import"));
  EXPECT_FALSE(ranker::value_string_contains(parse(R"({"graph":["x",{"depends":2}]})"), "graph"));
  EXPECT_TRUE(ranker::value_string_contains(parse(R"({"a":[1,{"b":"Depends-On"}]})"), "depends"));
  // A number is not turned into text for the search, so the digit finds nothing.
  EXPECT_FALSE(ranker::value_string_contains(parse("[true,null,3]"), "3"));
}

TEST(CleanupConnectionRankerSafety, NegativeGraphFeaturesOnlyNonZeroNumbers) {
  RuntimeCandidate c = candidate("src/lib/a.ts");
  // The zero is dropped, which leaves two features. Their names get different prefixes: the
  // counter evidence goes under "negative" and the age under "memory".
  c.negative_graph_features = parse(R"({"counterEvidenceBlockingCount":2,"reachabilityCapped":0,"candidateAge":3})");
  auto features = safety::negative_graph_feature_values(c);
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0], ranker::Feature("f_cleanup_negative_counter_evidence_blocking_count", 2.0));
  EXPECT_EQ(features[1], ranker::Feature("f_cleanup_memory_candidate_age", 3.0));
  auto adjustments = safety::extra_runtime_safety_adjustments(c, "src/lib/a.ts", "a.ts");
  // The blocking counter evidence comes first, before the bucket signal that the path and the kind
  // give.
  EXPECT_EQ(adjustments.front(), Adjustment("negative_graph_blocking_counter_evidence", -6.0));
  EXPECT_EQ(reasons_of(adjustments),
            (std::vector<std::string>{"negative_graph_blocking_counter_evidence", "weak_label_static_export_bucket_signal"}));

  // The boolean and the string are not numbers and give no feature, even though they look like set
  // flags. The -1 is kept, because the test is for non-zero and not for positive.
  c.negative_graph_features = parse(R"({"reachabilityCapped":true,"counterKindPublicApi":-1,"weakLabelAgreement":"1"})");
  features = safety::negative_graph_feature_values(c);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0], ranker::Feature("f_cleanup_negative_counter_public_api", -1.0));
  // The negative count is listed as a feature but triggers no adjustment, so the usual bucket
  // signal stands alone.
  EXPECT_EQ(reasons_of(safety::extra_runtime_safety_adjustments(c, "src/lib/a.ts", "a.ts")),
            std::vector<std::string>{"weak_label_static_export_bucket_signal"});

  // A value that is not an object gives no features and no error.
  c.negative_graph_features = json::Value();
  EXPECT_TRUE(safety::negative_graph_feature_values(c).empty());
}

TEST(CleanupConnectionRankerSafety, ExtraRulesTable) {
  struct Case {
    const char* path;
    const char* evidence;
    std::vector<Adjustment> expected;
  };
  // The rows fix both the amounts and the order. For Button.tsx the three adjustments add up to 1
  // - 120 + 3 = -116. The folder name "scripts" has to be a whole segment, at the start or deeper
  // down, so myscripts does not match. In test-utils a story file gets the story penalty, while
  // render.ts gets the utility bonus.
  const std::vector<Case> cases = {
      {"src/lib/format.ts", R"({"exportName":"formatDate"})", {{"weak_label_static_export_bucket_signal", 1.0}}},
      {"src/plugins/extension/registry.ts",
       R"({"exportKind":"enum_member","exportName":"Added","parentExportName":"ExtensionPoints"})",
       {{"member_level_static_unused_signal", 2.0},
        {"weak_label_static_member_plugin_surface_signal", 1.0},
        {"extension_contract_member_surface_review_required", -4.0}}},
      {"web/src/components/Button.tsx",
       R"({"exportKind":"type","exportName":"ButtonProps"})",
       {{"weak_label_static_type_bucket_signal", 1.0},
        {"weak_label_static_component_path_review_required", -120.0},
        {"component_type_leaf_export_signal", 3.0}}},
      {"pkg/test-utils/button.story.tsx",
       R"({"exportKind":"interface"})",
       {{"weak_label_static_type_bucket_signal", 1.0}, {"story_export_surface_review_required", -4.0}}},
      {"pkg/test-utils/render.ts",
       R"({"exportKind":"interface"})",
       {{"weak_label_static_type_bucket_signal", 1.0}, {"test_support_leaf_utility_signal", 1.0}}},
      {"packages/core/scripts/build.ts",
       R"({"exportKind":"enum_member"})",
       {{"script_or_generated_helper_surface_review_required", -160.0}, {"member_level_static_unused_signal", 2.0}}},
      {"scripts/build.ts",
       R"({"exportKind":"enum_member"})",
       {{"script_or_generated_helper_surface_review_required", -160.0}, {"member_level_static_unused_signal", 2.0}}},
      {"myscripts/build.ts", R"({"exportKind":"enum_member"})", {{"member_level_static_unused_signal", 2.0}}},
      {"src/client/hub.ts", R"({"exportName":"useHub"})",
       {{"weak_label_static_export_bucket_signal", 1.0},
        {"weak_label_static_client_path_signal", 3.0},
        {"framework_app_convention_surface_review_required", -3.5}}},
      {"web/app/page.ts", R"({"exportName":"transformSync","exportKind":"enum_member"})",
       {{"weak_label_static_app_runtime_review_required", -120.0},
        {"public_runtime_or_framework_surface_review_required", -24.0},
        {"member_level_static_unused_signal", 2.0}}},
      {"x/src/utils/a.ts", R"({"exportKind":"type"})",
       {{"weak_label_static_type_bucket_signal", 1.0}, {"package_internal_leaf_utility_signal", 1.5}}},
  };
  for (const auto& tc : cases) {
    RuntimeCandidate c = candidate(tc.path, tc.evidence);
    const std::string path = support::ascii_lower(tc.path);
    // The amounts are compared exactly as doubles, so a changed weight has to be changed in the
    // table too.
    EXPECT_EQ(safety::extra_runtime_safety_adjustments(c, path, ranker::path_file_name(path)), tc.expected)
        << tc.path << " " << tc.evidence;
  }
}

TEST(CleanupConnectionRanker, NonFiniteScoresAreWrittenAsNull) {
  RuntimeCandidate c = candidate("src/a.ts");
  // Adding finite adjustments to infinity leaves it infinite, and JSON has no notation for that.
  // Writing null keeps the output valid JSON.
  c.base_score = std::numeric_limits<double>::infinity();
  auto result = ranker::score_runtime_candidate(c);
  const std::string text = json::compact_json(result.ranker);
  EXPECT_NE(text.find(R"("scoreBeforeRuntimeSafetyAdjustments":null)"), std::string::npos) << text;
}

}  // namespace
