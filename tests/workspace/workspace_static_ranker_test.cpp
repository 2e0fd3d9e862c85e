/*
 * Builds small JSON artifacts as text, parses them and checks either the resulting policy or the
 * error message, then scores candidates with the policies that parse. A score is the baseline
 * prediction plus the leaf value reached in the tree, so expected numbers here are 0.5 plus a leaf
 * unless a test changes the baseline. Two helpers write the JSON by plain concatenation, which
 * lets a test inject malformed pieces. Reranking is checked last, since it relies on the same
 * scores.
 */
#include "workspace/workspace_static_ranker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace workspace {
namespace {

// The feature index is passed as text and pasted in unquoted, so a test can supply values an
// integer parameter could not carry, such as 1.0.
std::string node(bool leaf, double value, const std::string& feature, double threshold, int left, int right) {
  return std::string("{\"leaf\":") + (leaf ? "true" : "false") + ",\"value\":" + std::to_string(value) +
         ",\"feature\":" + feature + ",\"threshold\":" + std::to_string(threshold) + ",\"left\":" +
         std::to_string(left) + ",\"right\":" + std::to_string(right) + "}";
}

// Strings are inserted without escaping, so callers pass text that is already JSON-escaped. The
// unknown key "extra" sits in every artifact built here, so each successful parse also shows that
// unknown keys are accepted.
std::string artifact(const std::string& trees, const std::string& kind = "workspace_static_ranker_policy",
                     const std::string& form = "tree", const std::string& features = "[\"a\",\"b\"]") {
  return "{\"kind\":\"" + kind + "\",\"policyId\":\"p1\",\"form\":\"" + form + "\",\"extra\":1,\"policy\":{\"features\":" +
         features + ",\"baselinePrediction\":0.5,\"trees\":" + trees + "}}";
}

// Node 0 splits on feature 1 (b) at 0.3; node 1 leaf 1.0, node 2 leaf -1.0.
std::string three_node_tree(const std::string& feature = "1") {
  return "[[" + node(false, 0, feature, 0.3, 1, 2) + "," + node(true, 1.0, "0", 0, 0, 0) + "," +
         node(true, -1.0, "0", 0, 0, 0) + "]]";
}

TEST(WorkspaceStaticRanker, ThreeNodeTreeScores) {
  auto a = parse_workspace_static_ranker_artifact(artifact(three_node_tree()));
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->policy_id, "p1");
  struct Case {
    std::unordered_map<std::string, double> features;
    double score;
  };
  // With b at 0.3 the split goes left, 0.5 + 1.0 = 1.5, so the threshold itself belongs to the
  // left side; 0.4 goes right, 0.5 - 1.0 = -0.5. A candidate without b scores like a low value and
  // goes left, while NaN goes right.
  const Case cases[] = {{{{"b", 0.3}}, 1.5}, {{{"b", 0.4}}, -0.5}, {{{"a", 9.0}}, 1.5}, {{{"b", std::nan("")}}, -0.5}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(score_workspace_candidate_raw(a->policy, {"x", c.features}), c.score);
}

TEST(WorkspaceStaticRanker, ParseErrors) {
  const std::string prefix = "workspace_static_ranker: ";
  struct Case {
    std::string text;
    std::string message;  // whole text, or a prefix when it ends with ": "
  };
  std::string no_baseline = artifact("[]");
  // The 25 characters are the whole baseline member with its trailing comma, so the text stays
  // valid JSON and only the required field is gone.
  no_baseline.replace(no_baseline.find("\"baselinePrediction\":0.5,"), 25, "");
  // Kind is checked before form: the case with both wrong reports only the kind. Repeated keys and
  // text after the closing brace count as invalid JSON. Tree errors carry the zero-based tree
  // index, so a good first tree followed by one with child 5 among two nodes reports tree 1. The
  // other rejected trees are an empty one, one using feature 2 when only 0 and 1 exist, one where
  // node 1 points back to node 0, and one where node 0 is its own child.
  const Case cases[] = {
      {artifact(three_node_tree("1.0")), prefix + "invalid json: "},
      {artifact(three_node_tree("-1")), prefix + "invalid json: "},
      {no_baseline, prefix + "invalid json: "},
      {artifact("[]") + "x", prefix + "invalid json: "},
      {"{\"kind\":\"a\",\"kind\":\"b\"}", prefix + "invalid json: "},
      {artifact("[]").replace(1, 0, "\"policyId\":\"q\","), prefix + "invalid json: "},
      {"NaN", prefix + "invalid json: "},
      {artifact("[[{\"leaf\":false,\"value\":0,\"feature\":0,\"threshold\":NaN,\"left\":0,\"right\":0}]]"),
       prefix + "invalid json: "},
      {artifact("[]", "Workspace_static_ranker_policy"),
       prefix + "unexpected kind \"Workspace_static_ranker_policy\" (want workspace_static_ranker_policy)"},
      {artifact("[]", "a\\\"b\\\\c"), prefix + "unexpected kind \"a\\\"b\\\\c\" (want workspace_static_ranker_policy)"},
      {artifact("[]", "bad", "Tree"), prefix + "unexpected kind \"bad\" (want workspace_static_ranker_policy)"},
      {artifact("[]", "workspace_static_ranker_policy", "Tree"),
       prefix + "policy \"p1\" has unsupported form \"Tree\" (only tree is wired)"},
      // The policy's lists.
      {artifact("[]", "workspace_static_ranker_policy", "tree", "3"),
       prefix + "invalid json: invalid type: integer `3`, expected a sequence for field `features`"},
      {artifact("[]", "workspace_static_ranker_policy", "tree", "[\"a\",2]"),
       prefix + "invalid json: invalid type: integer `2`, expected a string"},
      {artifact("{}"), prefix + "invalid json: invalid type: map, expected a sequence for field `trees`"},
      {artifact("[{}]"), prefix + "invalid json: invalid type: map, expected a sequence of nodes"},
      // Structural limits.
      {artifact("[[]]"), prefix + "invalid tree 0: "},
      {artifact("[[" + node(false, 0, "2", 0, 0, 0) + "]]"), prefix + "invalid tree 0: "},
      {artifact("[[" + node(true, 1, "0", 0, 0, 0) + "],[" + node(false, 0, "0", 0, 1, 5) + "," +
                node(true, 0, "0", 0, 0, 0) + "]]"),
       prefix + "invalid tree 1: "},
      {artifact("[[" + node(false, 0, "0", 0, 1, 1) + "," + node(false, 0, "1", 0, 2, 0) + "," +
                node(true, 0, "0", 0, 0, 0) + "]]"),
       prefix + "invalid tree 0: "},
      {artifact("[[" + node(false, 0, "0", 0, 0, 0) + "]]"), prefix + "invalid tree 0: "},
  };
  for (const Case& c : cases) {
    auto a = parse_workspace_static_ranker_artifact(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(a.error().message.starts_with(c.message)) << a.error().message;
      // The message must be longer than the prefix, so an error that drops its detail fails even
      // though the wording of that detail is left open.
      EXPECT_GT(a.error().message.size(), c.message.size()) << c.text;
    } else {
      EXPECT_EQ(a.error().message, c.message);
    }
  }
}

TEST(WorkspaceStaticRanker, LeafFieldsRequiredAndIntegersAcceptedAsFloats) {
  // A leaf never follows its children, yet leaving out "right" still fails the parse.
  std::string leaf_without_right = "[[{\"leaf\":true,\"value\":1,\"feature\":0,\"threshold\":0,\"left\":0}]]";
  EXPECT_FALSE(parse_workspace_static_ranker_artifact(artifact(leaf_without_right)).ok());
  // The offset comes from a different artifact, which works because the baseline precedes the
  // trees and so sits at the same position in both. Children 7 and 9 don't exist in this one-node
  // tree; they are accepted because the node is a leaf. The score is 1 + 2 = 3.
  auto a = parse_workspace_static_ranker_artifact(artifact("[[" + node(true, 2, "0", 0, 7, 9) + "]]").replace(
      artifact("[]").find("0.5"), 3, "1"));
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_DOUBLE_EQ(a->policy.baseline_prediction, 1.0);
  EXPECT_DOUBLE_EQ(score_workspace_candidate_raw(a->policy, {"x", {}}), 3.0);
}

TEST(WorkspaceStaticRanker, DeepAndDiamondTreesParse) {
  // A chain of 20000 splits whose children share the next node: no cycle.
  std::string nodes;
  const int n = 20000;
  // Both children name the same next node, so there are 2^20000 paths to the leaf. Validation has
  // to tell a node reached twice from a real cycle without walking each path, and must cope with
  // this depth.
  for (int i = 0; i < n; ++i) nodes += node(false, 0, "0", 0.5, i + 1, i + 1) + ",";
  nodes += node(true, 4.0, "0", 0, 0, 0);
  auto a = parse_workspace_static_ranker_artifact(artifact("[[" + nodes + "]]"));
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_DOUBLE_EQ(score_workspace_candidate_raw(a->policy, {"x", {}}), 4.5);
}

TEST(WorkspaceStaticRanker, RerankIsStableAndKeepsEveryCandidate) {
  auto a = parse_workspace_static_ranker_artifact(artifact(three_node_tree()));
  ASSERT_TRUE(a.ok());
  // The scores are -0.5, 1.5, 1.5 and -0.5. Higher scores come first and ties keep their input
  // order, which gives positions 1, 2, 0, 3; index refers to the place in the input, not in the
  // ranking.
  std::vector<WorkspaceRerankCandidate> candidates = {
      {"low", {{"b", 1.0}}}, {"first", {}}, {"second", {{"b", 0.1}}}, {"low2", {{"b", 2.0}}}};
  auto ranked = rerank_workspace_candidates(a->policy, candidates);
  ASSERT_EQ(ranked.size(), 4u);
  const char* order[] = {"first", "second", "low", "low2"};
  const std::size_t index[] = {1, 2, 0, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ranked[i].label, order[i]);
    EXPECT_EQ(ranked[i].index, index[i]);
  }
  // Without trees each candidate gets just the baseline, so a full tie must leave the input order
  // untouched.
  auto empty = parse_workspace_static_ranker_artifact(artifact("[]"));
  ASSERT_TRUE(empty.ok());
  auto same = rerank_workspace_candidates(empty->policy, candidates);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(same[i].label, candidates[i].label);
    EXPECT_DOUBLE_EQ(same[i].score, 0.5);
  }
}

}  // namespace
}  // namespace workspace
