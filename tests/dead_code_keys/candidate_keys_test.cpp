// The dead-code family's scope-policy hash and stable candidate keys.
#include <gtest/gtest.h>

#include "dead_code_keys/candidate_keys.h"
#include "graph/utilities.h"
#include "support/json.h"

namespace {

namespace json = support::json;
using dead_code_keys::stable_cleanup_candidate_key;

// A parse failure is recorded as a test failure and a default value is returned, so the calling
// test carries on without reading an error result.
json::Value parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// The digest is pinned because ledger recall matches items by scope policy hash, so items recorded
// under one hash are not found under another.
TEST(CleanupKeys, ScopePolicyHashKnownAnswer) {
  EXPECT_EQ(dead_code_keys::cleanup_scope_policy_hash(),
            "sha256:de69cbdaa73f83f984d98e7f36a362eaeac2c995cb0cf14904260e4e251f3938");
}

TEST(CleanupKeys, StableKeyHashesFourLines) {
  const json::Value evidence =
      parse(R"({"manifestPath":"package.json","packageName":"left-pad","dependencyKind":"dev","confidence":0.4})");
  // The pieces come out in a fixed order, not the order of the evidence: manifestPath is written
  // first here but hashed last. The absent node leaves an empty third line.
  EXPECT_EQ(stable_cleanup_candidate_key("unused_dependency", "package.json", std::nullopt, evidence),
            "cleanup_candidate:" + graph::sha256_hex("unused_dependency\npackage.json\n\n"
                                                     "packageName=left-pad|dependencyKind=dev|manifestPath=package.json"));
  // Non-string members add nothing; a non-object evidence has no pieces.
  const json::Value odd = parse(R"({"exportName":7,"exportKind":null,"memberName":["m"],"path":"p"})");
  EXPECT_EQ(stable_cleanup_candidate_key("k", std::nullopt, "node:1", odd),
            "cleanup_candidate:" + graph::sha256_hex("k\n\nnode:1\npath=p"));
  // An array that holds a member name is still not an object, so the path, node and evidence lines
  // are all empty.
  EXPECT_EQ(stable_cleanup_candidate_key("k", std::nullopt, std::nullopt, parse("[\"exportName\"]")),
            "cleanup_candidate:" + graph::sha256_hex("k\n\n\n"));
  // Only the identifying members count.
  EXPECT_EQ(stable_cleanup_candidate_key("k", "a", "n", parse(R"({"exportName":"x","severity":"high"})")),
            stable_cleanup_candidate_key("k", "a", "n", parse(R"({"exportName":"x"})")));
}

}  // namespace
