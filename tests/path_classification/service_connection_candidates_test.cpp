/*
 * Checks how older service candidates, found by path and optional graph evidence, become typed
 * candidates and then a report graph. The helper legacy builds an input, candidate_from_legacy
 * derives kind, direction, owner, confidence and gaps, and build_graph merges typed candidates
 * into nodes, edges and counted buckets. Expected ids are often recomputed with stable_id from
 * their source text, which pins the text format that is hashed. The JSON tests fix key order and
 * layout down to the byte.
 */
#include "path_classification/service_connection_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace scc = path_classification::service_connection_candidates;
namespace pa = path_classification::path_audit;

namespace {

// Builds a minimal candidate with one evidence path, which is what lets the tests dereference the
// conversion result without checking it. Each name in evidence_kinds adds one graph record with
// the same endpoints, so records differ by kind alone.
pa::ServiceConnectionCandidate legacy(std::string surface, std::string token, std::string path,
                                      std::vector<std::string> evidence_kinds = {}) {
  pa::ServiceConnectionCandidate c;
  c.candidate_id = "service_candidate_0123456789abcdef";
  // Mixed case and a hyphen are deliberate input for the owner fallback, which turns this into
  // "repo:repo_one".
  c.repo_id = "Repo-One";
  c.service_surface = std::move(surface);
  c.service_token = std::move(token);
  c.evidence_paths = {std::move(path)};
  c.path_count = 1;
  for (const auto& k : evidence_kinds)
    c.graph_evidence.push_back({k, "a/src.ts", "b/dst.ts", "calls", {"sql_graph_edge", k}});
  // Taken from the vector after the loop so that the stored count and the records agree.
  c.graph_evidence_count = c.graph_evidence.size();
  return c;
}

// Keeps bucket order, because the tests compare the full sequence and not just membership.
std::vector<std::string> buckets(const scc::ServiceConnectionCandidateV1& v) {
  std::vector<std::string> out;
  for (auto b : v.miss_buckets) out.emplace_back(scc::name(b));
  return out;
}

// stable_id is the first 16 hex digits of SHA-256, here the well-known digest of "abc".
// normalize_token lowers the text, turns each other character into "_" and strips underscores at
// the ends, without merging inner runs: "--a--b--" becomes "a__b". It counts characters and not
// bytes, so the two-byte "é" in "aéb" leaves one underscore. A token without ASCII letters or
// digits ends up empty.
TEST(ServiceCandidates, StableIdAndNormalizeToken) {
  EXPECT_EQ(scc::stable_id("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(scc::normalize_token("  Billing-API \t"), "billing_api");
  EXPECT_EQ(scc::normalize_token("--a--b--"), "a__b");
  EXPECT_EQ(scc::normalize_token(" ?! "), "");
  EXPECT_EQ(scc::normalize_token("é"), "");
  EXPECT_EQ(scc::normalize_token("aéb"), "a_b");
}

// Without a path there is nothing to classify as the source, so the result is an empty optional.
// Callers have to test it before use.
TEST(ServiceCandidates, NoEvidencePathsGivesNothing) {
  auto c = legacy("api", "api", "x");
  c.evidence_paths.clear();
  EXPECT_FALSE(scc::candidate_from_legacy(c));
}

TEST(ServiceCandidates, KindDirectionAndBuckets) {
  // The surface decides the kind, and for HTTP the direction is inbound even though the surface is
  // named httpClient and the file is client.ts. With no graph records the lifecycle state is
  // "hint"; a candidate with graph evidence reaches "candidate" in a later test.
  auto http = *scc::candidate_from_legacy(legacy("httpClient", "api", "src/http/client.ts"));
  EXPECT_EQ(scc::name(http.kind), "http_api");
  EXPECT_EQ(scc::name(http.direction), "inbound_api");
  EXPECT_EQ(buckets(http),
            (std::vector<std::string>{"candidate_without_runtime_owner", "route_without_handler", "route_without_client",
                                      "candidate_without_docs_or_tests", "path_only_candidate_needs_review"}));
  EXPECT_EQ(http.edge_label, "serves inbound HTTP API");
  EXPECT_EQ(http.lifecycle_state, "hint");

  // Case-sensitive word tests on the source path.
  auto queue = *scc::candidate_from_legacy(legacy("queue", "queue", "src/Consumer/q.ts"));
  EXPECT_EQ(scc::name(queue.direction), "unknown");
  // A queue candidate whose direction stays unknown is reported as lacking a producer or consumer.
  // Looking the bucket up, instead of comparing the whole list, keeps this check independent of
  // the other gaps.
  EXPECT_NE(std::find(queue.miss_buckets.begin(), queue.miss_buckets.end(),
                      scc::MissBucket::queue_without_producer_or_consumer),
            queue.miss_buckets.end());
  EXPECT_EQ(scc::name(scc::candidate_from_legacy(legacy("topic", "kafka", "src/consumer/q.ts"))->direction),
            "consumes_queue");

  // A data-model source path writes; anything else reads.
  auto writes = *scc::candidate_from_legacy(legacy("datastore", "my_db", "src/models/user.rs"));
  EXPECT_EQ(writes.source_member_role, "dataModel");
  EXPECT_EQ(scc::name(writes.direction), "writes_datastore");
  EXPECT_EQ(writes.target_ref.label, "my db datastore");
  EXPECT_EQ(writes.target_ref.endpoint_kind, "datastore");
  EXPECT_EQ(writes.target_ref.sensitivity, "sensitive");
  // The id hashes "target:", kind, direction and token joined by colons. Since direction is part
  // of it, reading and writing the same store give two different targets. The label is for display
  // and replaces the underscore, while the hash uses "my_db" as given.
  EXPECT_EQ(writes.target_ref.id, scc::stable_id("target:database:writes_datastore:my_db"));
  auto reads = *scc::candidate_from_legacy(legacy("datastore", "postgres", "src/routes/users.ts"));
  EXPECT_EQ(scc::name(reads.direction), "reads_datastore");

  // Surface names are matched exactly. An unfamiliar one still yields a candidate with unknown
  // kind and direction instead of being dropped.
  auto odd = *scc::candidate_from_legacy(legacy("Unknown", "x", "a.ts"));
  EXPECT_EQ(scc::name(odd.kind), "unknown_service_surface");
  EXPECT_EQ(scc::name(odd.direction), "unknown");
}

// Confidence starts at 0.2 for the path. An import adds 0.2, a test 0.1, other graph proximity
// 0.15, and the generic token "client" takes 0.1 off at the end. For service_neighbor_graph that
// is 0.2 + 0.15 - 0.1 = 0.24999999999999997, and the exact comparison pins the order of
// operations. The tier depends on import and test records: both give mixed_backed in either order,
// and proximity alone stays path_only. "Client" with a capital gets no deduction.
TEST(ServiceCandidates, TierConfidenceAndAtoms) {
  struct Case {
    std::vector<std::string> kinds;
    std::string token;
    std::string tier;
    double confidence;
  };
  const std::vector<Case> cases = {
      {{}, "stripe", "path_only", 0.2},
      {{"code_graph"}, "stripe", "path_only", 0.35},
      {{}, "client", "path_only", 0.1},
      {{"service_neighbor_graph"}, "client", "path_only", 0.24999999999999997},
      {{"import_graph"}, "stripe", "import_backed", 0.4},
      {{"import_graph"}, "client", "import_backed", 0.30000000000000004},
      {{"test_graph"}, "stripe", "test_backed", 0.30000000000000004},
      {{"test_graph"}, "client", "test_backed", 0.20000000000000004},
      {{"import_graph", "test_graph"}, "stripe", "mixed_backed", 0.5},
      {{"test_graph", "import_graph"}, "client", "mixed_backed", 0.4},
      {{}, "Client", "path_only", 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tier + " " + c.token);
    auto v = *scc::candidate_from_legacy(legacy("datastore", c.token, "src/db/x.ts", c.kinds));
    EXPECT_EQ(scc::name(v.evidence_tier), c.tier);
    EXPECT_EQ(v.confidence, c.confidence);
    const bool tested = c.tier == "test_backed" || c.tier == "mixed_backed";
    // Compares "bucket is absent" with "has test evidence", so it fails both when the gap is
    // reported in spite of a test and when it is left out without one.
    EXPECT_EQ(std::find(v.miss_buckets.begin(), v.miss_buckets.end(), scc::MissBucket::datastore_without_tests) ==
                  v.miss_buckets.end(),
              tested);
  }

  // The evidence list starts with the path hint and then follows the graph records in input order.
  // Kinds are renamed on the way, code_graph to proximity and test_graph to test, but the hashed
  // key still uses the original name, followed by source path, target path and relation. Renaming
  // the output kind therefore need not change stored keys.
  auto v = *scc::candidate_from_legacy(legacy("datastore", "stripe", "src/db/x.ts", {"code_graph", "test_graph"}));
  ASSERT_EQ(v.evidence.size(), 3u);
  EXPECT_EQ(v.evidence[0].kind, "path_hint");
  EXPECT_EQ(*v.evidence[0].stable_key, scc::stable_id("path_hint:src/db/x.ts"));
  EXPECT_EQ(*v.evidence[0].value_label, "datastore");
  EXPECT_EQ(v.evidence[1].kind, "proximity");
  EXPECT_EQ(v.evidence[2].kind, "test");
  EXPECT_EQ(v.evidence[2].confidence_delta, 0.1);
  EXPECT_EQ(*v.evidence[2].stable_key, scc::stable_id("test_graph:a/src.ts:b/dst.ts:calls"));
  EXPECT_EQ(*v.evidence[2].value_label, "b/dst.ts");
  EXPECT_EQ(v.lifecycle_state, "candidate");
}

// The owner is the piece after a root word such as "apps", normalized. If no usable piece exists
// the token is tried, and a missing or generic token falls back to the repository. "billing-api"
// gives the id "service:billing_api", while the label shows spaces.
TEST(ServiceCandidates, LogicalServiceIds) {
  auto apps = *scc::candidate_from_legacy(legacy("api", "api", "apps/billing-api/src/handlers/charge.ts"));
  EXPECT_EQ(apps.logical_service_id, "service:billing_api");
  EXPECT_EQ(apps.logical_service_label, "billing api");
  auto integ = *scc::candidate_from_legacy(legacy("paymentProvider", "stripe", "src/integrations/stripe/client.ts"));
  EXPECT_EQ(integ.logical_service_id, "service:stripe");
  auto repo = *scc::candidate_from_legacy(legacy("config", "config", "config/app.yml"));
  EXPECT_EQ(repo.logical_service_id, "repo:repo_one");
  EXPECT_EQ(repo.logical_service_label, "repo one");
  // The root word test is case-sensitive.
  auto upper = *scc::candidate_from_legacy(legacy("api", "api", "Src/billing/x.ts"));
  EXPECT_EQ(upper.logical_service_id, "repo:repo_one");
}

// Thirty candidates share one owner and one target but differ in path and id. Nodes are merged by
// id, so two remain, each built from many candidates, while every candidate keeps its own edge.
TEST(ServiceCandidates, GraphNodesEdgesAndBuckets) {
  std::vector<scc::ServiceConnectionCandidateV1> typed;
  for (int i = 0; i < 30; ++i) {
    auto c = legacy("cache", "redis", "src/billing/cache" + std::to_string(i) + ".ts");
    // The helper gives a constant id, and edge ids hash the candidate id, so distinct values are
    // needed here to keep the thirty edges distinguishable.
    c.candidate_id = "service_candidate_" + std::to_string(i);
    typed.push_back(*scc::candidate_from_legacy(c));
  }
  auto g = scc::build_graph(typed);
  ASSERT_EQ(g.nodes.size(), 2u);
  // Ascending node id: "logical_service:..." sorts before "resource:...".
  EXPECT_EQ(g.nodes[0].node_id, "logical_service:service:billing");
  EXPECT_EQ(g.nodes[0].candidate_ids.size(), 30u);
  EXPECT_EQ(g.nodes[0].candidate_ids[0], "service_connection_candidate_v1:service_candidate_0");
  EXPECT_EQ(g.nodes[1].node_id, "resource:" + scc::stable_id("target:cache:reads_cache:redis"));
  EXPECT_EQ(g.nodes[1].label, "redis cache");
  ASSERT_EQ(g.edges.size(), 30u);
  // An edge id covers the candidate and both node ids. A change to the target hash, for example
  // through a new direction, therefore changes the edge id as well.
  EXPECT_EQ(g.edges[0].edge_id, scc::stable_id("edge:" + typed[0].candidate_id + ":" + g.nodes[0].node_id + ":" +
                                               g.nodes[1].node_id));
  ASSERT_EQ(g.miss_buckets.size(), 4u);
  EXPECT_EQ(scc::name(g.miss_buckets[0].bucket), "candidate_without_runtime_owner");
  EXPECT_EQ(g.miss_buckets[0].count, 30u);
  // The example list stops at 12 paths while count still reports 30, so the number of examples
  // must not be used as a total.
  EXPECT_EQ(g.miss_buckets[0].examples.size(), 12u);
  EXPECT_EQ(scc::name(g.miss_buckets[1].bucket), "cache_without_consumer");

  // An empty graph still has its full shape: version, report kind, empty arrays and the three
  // warnings. Readers can rely on the keys being present.
  auto empty = scc::build_graph({});
  EXPECT_EQ(support::json::to_compact(scc::to_json(empty)),
            "{\"schemaVersion\":1,\"reportKind\":\"service_connection_candidate_graph\",\"nodes\":[],\"edges\":[],"
            "\"missBuckets\":[],\"warnings\":[\"Static graph is report-only. It does not prove live runtime "
            "traffic.\",\"Path-only candidates are review prompts, not dependency facts.\",\"Convex/UI persistence "
            "is disabled in this phase.\"]}");
}

// The graph file form: declared key order, two-space indentation.
TEST(ServiceCandidates, GraphPrettyLayout) {
  auto v = *scc::candidate_from_legacy(legacy("cache", "redis", "src/billing/cache.ts"));
  const std::string cid = "service_connection_candidate_v1:service_candidate_0123456789abcdef";
  const std::string target = "resource:" + scc::stable_id("target:cache:reads_cache:redis");
  const std::string edge = scc::stable_id("edge:" + cid + ":logical_service:service:billing:" + target);
  // The hashed ids are spliced in from variables, and the rest is written out literally. This
  // fixes indentation, key order, the number text 0.2 and the missing newline at the end. A
  // one-path candidate reaches four buckets, and each repeats its source path as the example.
  const std::string expected =
      "{\n  \"schemaVersion\": 1,\n  \"reportKind\": \"service_connection_candidate_graph\",\n  \"nodes\": [\n"
      "    {\n      \"nodeId\": \"logical_service:service:billing\",\n      \"nodeKind\": \"logical_service\",\n"
      "      \"label\": \"billing\",\n      \"candidateIds\": [\n        \"" + cid + "\"\n      ]\n    },\n"
      "    {\n      \"nodeId\": \"" + target + "\",\n      \"nodeKind\": \"resource\",\n"
      "      \"label\": \"redis cache\",\n      \"candidateIds\": [\n        \"" + cid + "\"\n      ]\n    }\n  ],\n"
      "  \"edges\": [\n    {\n      \"edgeId\": \"" + edge + "\",\n"
      "      \"sourceNodeId\": \"logical_service:service:billing\",\n      \"targetNodeId\": \"" + target + "\",\n"
      "      \"candidateId\": \"" + cid + "\",\n      \"kind\": \"cache\",\n      \"direction\": \"reads_cache\",\n"
      "      \"edgeLabel\": \"reads cache\",\n      \"confidence\": 0.2,\n      \"evidenceTier\": \"path_only\",\n"
      "      \"missBuckets\": [\n        \"candidate_without_runtime_owner\",\n        \"cache_without_consumer\",\n"
      "        \"candidate_without_docs_or_tests\",\n        \"path_only_candidate_needs_review\"\n      ],\n"
      "      \"advisoryOnly\": true,\n      \"noAuthority\": true\n    }\n  ],\n"
      "  \"missBuckets\": [\n"
      "    {\n      \"bucket\": \"candidate_without_runtime_owner\",\n      \"count\": 1,\n"
      "      \"examples\": [\n        \"src/billing/cache.ts\"\n      ]\n    },\n"
      "    {\n      \"bucket\": \"cache_without_consumer\",\n      \"count\": 1,\n"
      "      \"examples\": [\n        \"src/billing/cache.ts\"\n      ]\n    },\n"
      "    {\n      \"bucket\": \"candidate_without_docs_or_tests\",\n      \"count\": 1,\n"
      "      \"examples\": [\n        \"src/billing/cache.ts\"\n      ]\n    },\n"
      "    {\n      \"bucket\": \"path_only_candidate_needs_review\",\n      \"count\": 1,\n"
      "      \"examples\": [\n        \"src/billing/cache.ts\"\n      ]\n    }\n  ],\n"
      "  \"warnings\": [\n"
      "    \"Static graph is report-only. It does not prove live runtime traffic.\",\n"
      "    \"Path-only candidates are review prompts, not dependency facts.\",\n"
      "    \"Convex/UI persistence is disabled in this phase.\"\n  ]\n}";
  EXPECT_EQ(support::json::to_pretty(scc::to_json(scc::build_graph({v}))), expected);
}

TEST(ServiceCandidates, JsonKeyOrder) {
  auto v = *scc::candidate_from_legacy(legacy("api", "api", "src/routes/a.ts"));
  auto json = scc::to_json(v);
  std::vector<std::string> keys;
  // Members are read in stored order, so this catches a reordered key that a lookup by name would
  // not notice.
  for (const auto& [k, _] : json.members()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "candidateId", "repoId", "logicalServiceId",
                                            "logicalServiceLabel", "sourcePath", "sourceFileRole", "sourceMemberRole",
                                            "sourceSurfaceBucket", "kind", "direction", "edgeLabel", "targetRef",
                                            "confidence", "evidenceTier", "evidence", "missBuckets", "lifecycleState",
                                            "observationStatus", "advisoryOnly", "noAuthority"}));
  // An absent symbol is written as null and not left out, which keeps the set of keys the same for
  // evidence with and without one.
  EXPECT_EQ(support::json::to_compact(scc::to_json(v.evidence[0])),
            "{\"kind\":\"path_hint\",\"path\":\"src/routes/a.ts\",\"symbol\":null,\"stableKey\":\"" +
                scc::stable_id("path_hint:src/routes/a.ts") +
                "\",\"valueLabel\":\"api\",\"detail\":\"Path hint only; not proof of a runtime "
                "dependency.\",\"confidenceDelta\":0.2}");
  // Vocabulary values that no rule produces still have names.
  EXPECT_EQ(scc::name(scc::CandidateKind::doc_proof), "doc_proof");
  EXPECT_EQ(scc::name(scc::EvidenceTier::schema_backed), "schema_backed");
  EXPECT_EQ(scc::edge_label(scc::Direction::documents), "has documentation proof");
}


// Each row follows one input through owner, kind, direction and target. The owner search skips
// generic pieces: in "packages/providers/src/Billing Core/x.ts" the word after "packages" is
// passed over and the one after "src" gives "billing_core". In "src/apps/billing/x.ts" the earlier
// root "src" decides, so the owner is "apps". "Config " normalizes to a generic token and "--" to
// nothing, so both end at the repository.
TEST(ServiceCandidates, LogicalServiceAndEndpointTable) {
  struct Case {
    const char* surface;
    const char* token;
    const char* path;
    const char* logical;
    const char* kind;
    const char* direction;
    const char* endpoint_kind;
    const char* label;
    const char* sensitivity;
  };
  // Direction words are found inside file names too. "subscribe_publisher.ts" contains both sides
  // and comes out as consuming, so the consumer test has priority over the producer test. Surface
  // spelling matters as well: "Api" yields an unknown kind where "api" yields http_api.
  const std::vector<Case> cases = {
      // The piece after a root word may be the file name itself.
      {"api", "x", "src/stripe.ts", "service:stripe_ts", "http_api", "inbound_api", "resource", "x HTTP API",
       "internal"},
      // An empty piece after a root word is passed over; the token decides.
      {"queue", "Queue Name", "apps//x/y.ts", "service:queue_name", "queue_topic", "unknown", "resource",
       "Queue Name queue/topic", "internal"},
      // A root word as the last piece has no next piece.
      {"api", "API", "x/src", "repo:repo_one", "http_api", "inbound_api", "resource", "API HTTP API", "internal"},
      {"paymentProvider", "stripe", "services/integrations/providers/x.ts", "service:stripe", "provider_client",
       "outbound_provider", "provider", "stripe", "internal"},
      {"authProvider", "t", "packages/providers/src/Billing Core/x.ts", "service:billing_core", "auth_provider",
       "outbound_provider", "provider", "t", "sensitive"},
      {"cache", "my_redis", "src/apps/billing/x.ts", "service:apps", "cache", "reads_cache", "resource",
       "my redis cache", "internal"},
      {"secret", "vault_key", "convex/_generated/api.ts", "service:generated", "secret_config", "reads_secret",
       "resource", "vault key secret/config", "secret"},
      {"config", "--", "src/__/x.ts", "repo:repo_one", "secret_config", "reads_secret", "resource",
       "-- secret/config", "secret"},
      {"featureFlag", "Config ", "lib/flags.ts", "repo:repo_one", "secret_config", "reads_secret", "resource",
       "Config  secret/config", "secret"},
      {"objectStore", "my_bucket", "lib/blob.ts", "service:my_bucket", "object_store", "writes_datastore", "resource",
       "my bucket", "internal"},
      {"observabilitySink", "otel", "lib/tracing.ts", "service:otel", "observability_sink", "emits_telemetry",
       "resource", "otel observability sink", "internal"},
      {"deploymentRuntime", "fly", "deploy/fly.toml", "service:fly", "runtime_owner", "owns_runtime", "resource", "fly",
       "internal"},
      {"Api", "x", "lib/x.ts", "service:x", "unknown_service_surface", "unknown", "resource", "x", "internal"},
      // "search" gives the path a service hint, which makes it a service
      // contract before the data-model test is reached: reads, not writes.
      {"searchIndex", "search", "src/models/search.ts", "service:models", "database", "reads_datastore", "datastore",
       "search datastore", "sensitive"},
      {"datastore", "accounts", "src/models/account.ts", "service:models", "database", "writes_datastore",
       "datastore", "accounts datastore", "sensitive"},
      {"stream", "s", "lib/subscribe_publisher.ts", "service:s", "queue_topic", "consumes_queue", "resource",
       "s queue/topic", "internal"},
      {"topic", "t", "lib/event_producer.ts", "service:t", "queue_topic", "publishes_queue", "resource",
       "t queue/topic", "internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.surface) + " " + c.path);
    auto v = *scc::candidate_from_legacy(legacy(c.surface, c.token, c.path));
    EXPECT_EQ(v.logical_service_id, c.logical);
    EXPECT_EQ(scc::name(v.kind), c.kind);
    EXPECT_EQ(scc::name(v.direction), c.direction);
    EXPECT_EQ(v.target_ref.endpoint_kind, c.endpoint_kind);
    // The label replaces underscores with spaces and otherwise keeps the token, including case and
    // outer spaces. "Config " therefore yields two spaces before "secret/config". Provider kinds
    // show the bare token without a suffix.
    EXPECT_EQ(v.target_ref.label, c.label);
    EXPECT_EQ(v.target_ref.sensitivity, c.sensitivity);
    // The raw token goes into the hash, so "Queue Name" and "queue_name" would give different
    // target ids although they normalize to the same owner.
    EXPECT_EQ(v.target_ref.id, scc::stable_id(std::string("target:") + c.kind + ":" + c.direction + ":" + c.token));
    // Expects the token exactly as supplied, with capitals, spaces and "--" intact. The normalized
    // spelling appears in the logical service id instead.
    EXPECT_EQ(v.target_ref.normalized_name, std::optional<std::string>(c.token));
  }
}
}  // namespace
