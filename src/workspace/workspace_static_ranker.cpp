// The static ranker policy: strict reading, structural checks, scoring.
#include "workspace/workspace_static_ranker.h"

#include <algorithm>
#include <utility>

#include "support/json.h"
#include "support/record.h"

namespace workspace {

namespace json = support::json;
using support::Error;

namespace {

constexpr std::string_view kPrefix = "workspace_static_ranker: ";

// The text as a double-quoted literal with backslash escapes.
std::string quoted(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// Leaves and splits share one record; `leaf` decides which of the other fields are used, as
// `tree_fault` and the scorer both test it first.
constexpr auto tree_node_fields = json::fields(json::field("leaf", &WorkspaceStaticRankerTreeNode::leaf),
                                               json::field("value", &WorkspaceStaticRankerTreeNode::value),
                                               json::field("feature", &WorkspaceStaticRankerTreeNode::feature),
                                               json::field("threshold", &WorkspaceStaticRankerTreeNode::threshold),
                                               json::field("left", &WorkspaceStaticRankerTreeNode::left),
                                               json::field("right", &WorkspaceStaticRankerTreeNode::right));

WorkspaceStaticRankerTreeNode read_node(const json::Value& v) {
  return json::read_record<WorkspaceStaticRankerTreeNode>(json::Fields(v), tree_node_fields);
}

std::vector<WorkspaceStaticRankerTreeNode> read_tree(const json::Value& tree) {
  // Checked before `items()` is used, so a tree given as an object or a number is reported by its
  // type name instead of being read as a list.
  if (!tree.is_array()) json::fail("invalid type: " + json::type_name(tree) + ", expected a sequence of nodes");
  std::vector<WorkspaceStaticRankerTreeNode> nodes;
  nodes.reserve(tree.items().size());
  for (const json::Value& node : tree.items()) nodes.push_back(read_node(node));
  return nodes;
}

// `trees` is an array of arrays: the outer list holds the trees, and `read_tree` turns each inner
// array into nodes whose positions are the indices that `left` and `right` refer to.
constexpr auto policy_fields =
    json::fields(json::field("features", &WorkspaceStaticRankerTreePolicy::features),
                 json::field("baselinePrediction", &WorkspaceStaticRankerTreePolicy::baseline_prediction),
                 json::field("trees", &WorkspaceStaticRankerTreePolicy::trees).decode(json::list_of(read_tree)));

constexpr auto artifact_fields = json::fields(
    json::field("kind", &WorkspaceStaticRankerArtifact::kind),
    json::field("policyId", &WorkspaceStaticRankerArtifact::policy_id),
    json::field("form", &WorkspaceStaticRankerArtifact::form),
    json::field("policy", &WorkspaceStaticRankerArtifact::policy).decode(json::nested([](const json::Fields& f) {
      return json::read_record<WorkspaceStaticRankerTreePolicy>(f, policy_fields);
    })));

WorkspaceStaticRankerArtifact read_artifact(const json::Value& v) {
  return json::read_record<WorkspaceStaticRankerArtifact>(json::Fields(v), artifact_fields);
}

// Empty when the tree is usable: not empty, every split's feature and
// children in range, and no cycle among the nodes reachable from the root.
std::string tree_fault(const std::vector<WorkspaceStaticRankerTreeNode>& nodes, std::size_t feature_count) {
  // This must come first, since the search below marks node 0 without a check of its own.
  if (nodes.empty()) return "no nodes";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    // A leaf's feature and child indices are not checked, because neither the search below nor the
    // scorer reads them.
    if (n.leaf) continue;
    // With an empty feature list any split fails here, so such a policy can hold nothing but
    // leaves.
    if (n.feature >= feature_count) {
      return "node " + std::to_string(i) + " feature " + std::to_string(n.feature) + " out of range";
    }
    // The indices are unsigned, so one upper bound is enough. The whole tree is checked before the
    // search starts, which lets the search index nodes and states directly.
    if (n.left >= nodes.size() || n.right >= nodes.size()) {
      return "node " + std::to_string(i) + " child out of range";
    }
  }
  // Iterative depth-first search: 0 unseen, 1 on the path, 2 done.
  std::vector<std::uint8_t> state(nodes.size(), 0);
  // Each entry holds a node and how many of its children have been taken: 0 means left is next, 1
  // means right, 2 means both are done.
  std::vector<std::pair<std::size_t, int>> stack{{0, 0}};
  state[0] = 1;
  while (!stack.empty()) {
    auto& [at, next] = stack.back();
    const auto& n = nodes[at];
    if (n.leaf || next == 2) {
      state[at] = 2;
      stack.pop_back();
      continue;
    }
    std::size_t child = next == 0 ? n.left : n.right;
    // `at` and `next` are references into the stack, and `emplace_back` below may move its
    // storage. The count must therefore be raised before the push, and neither reference used
    // after it.
    ++next;
    // A child still on the current path closes a loop: if node 0 goes to node 1 and node 1 back to
    // node 0, this reports node 0. A child in state 2 is passed over, so two splits may share a
    // subtree.
    if (state[child] == 1) return "cycle through node " + std::to_string(child);
    if (state[child] == 0) {
      state[child] = 1;
      stack.emplace_back(child, 0);
    }
  }
  return {};
}

}  // namespace

support::Result<WorkspaceStaticRankerArtifact> parse_workspace_static_ranker_artifact(std::string_view text) {
  auto value = json::parse(text);
  if (!value.ok()) return Error::invalid_data(std::string(kPrefix) + "invalid json: " + value.error().message);
  WorkspaceStaticRankerArtifact artifact;
  // The record readers signal bad fields by exception, while this function promises a `Result`;
  // the catch turns one into the other, so a malformed artifact does not throw at the caller.
  try {
    artifact = read_artifact(*value);
  } catch (const json::ReadError& e) {
    return Error::invalid_data(std::string(kPrefix) + "invalid json: " + e.what());
  }
  if (artifact.kind != kWorkspaceStaticRankerKind) {
    return Error::invalid_data(std::string(kPrefix) + "unexpected kind " + quoted(artifact.kind) + " (want " +
                               std::string(kWorkspaceStaticRankerKind) + ")");
  }
  if (artifact.form != "tree") {
    return Error::invalid_data(std::string(kPrefix) + "policy " + quoted(artifact.policy_id) +
                               " has unsupported form " + quoted(artifact.form) + " (only tree is wired)");
  }
  // The first faulty tree ends the check and is named by its index from 0. An empty list of trees
  // passes, and such a policy gives every candidate the baseline.
  for (std::size_t t = 0; t < artifact.policy.trees.size(); ++t) {
    std::string fault = tree_fault(artifact.policy.trees[t], artifact.policy.features.size());
    if (!fault.empty()) {
      return Error::invalid_data(std::string(kPrefix) + "invalid tree " + std::to_string(t) + ": " + fault);
    }
  }
  return artifact;
}

double score_workspace_candidate_raw(const WorkspaceStaticRankerTreePolicy& policy,
                                     const WorkspaceRerankCandidate& candidate) {
  // The names are looked up once and laid out in policy order, so a split's `feature` number
  // indexes this vector directly. Reordering the policy's `features` changes what the splits
  // compare.
  std::vector<double> vector;
  vector.reserve(policy.features.size());
  for (const std::string& name : policy.features) {
    auto found = candidate.features.find(name);
    vector.push_back(found == candidate.features.end() ? 0.0 : found->second);
  }
  // With a baseline of 0.5 and one tree that splits at threshold 3 into leaves 0.2 (left) and -0.1
  // (right), a value of 3 goes left and gives 0.7, and a value of 4 goes right and gives 0.4.
  double score = policy.baseline_prediction;
  for (const auto& nodes : policy.trees) {
    // A checked policy ends within nodes.size() steps; the bound and the
    // index checks keep an unchecked one from looping or reading outside.
    std::size_t at = 0;
    for (std::size_t steps = 0; at < nodes.size() && !nodes[at].leaf && steps <= nodes.size(); ++steps) {
      const auto& n = nodes[at];
      double x = n.feature < vector.size() ? vector[n.feature] : 0.0;
      at = x <= n.threshold ? n.left : n.right;
    }
    // A walk that left the node list or ran out of steps on a split adds nothing; the other trees
    // still count.
    if (at < nodes.size() && nodes[at].leaf) score += nodes[at].value;
  }
  return score;
}

std::vector<WorkspaceRankedCandidate> rerank_workspace_candidates(const WorkspaceStaticRankerTreePolicy& policy,
                                                                  std::vector<WorkspaceRerankCandidate> candidates) {
  std::vector<WorkspaceRankedCandidate> ranked;
  ranked.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    double score = score_workspace_candidate_raw(policy, candidates[i]);
    // The label is moved out of the input, so `index` is what leads the caller back to the
    // original candidate after sorting.
    ranked.push_back({std::move(candidates[i].label), score, i});
  }
  // Equal scores keep the input order: scores 1, 2, 2 for inputs 0, 1, 2 come out as inputs 1, 2,
  // 0.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const WorkspaceRankedCandidate& a, const WorkspaceRankedCandidate& b) { return a.score > b.score; });
  return ranked;
}

}  // namespace workspace
