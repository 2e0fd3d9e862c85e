/*
 * Checks both directions of the daemon's JSON protocol. Request texts go through
 * read_daemon_request, which gives back either a filled DaemonRequest or an error with a message,
 * while DaemonResponse values are written out and compared as exact JSON text. Most reader tests
 * build their input with request(), which supplies the required keys, and cases that change a
 * required value spell out the whole object. The direct and the converted writer tests share
 * sample_response(), so the same data is seen in both key orders. The tests share no mutable state
 * and can run in any order.
 */
#include "service/protocol.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using service::DaemonRequest;
using service::DaemonResponse;
using service::read_daemon_request;
namespace json = support::json;
using ::testing::HasSubstr;

// Members without the surrounding braces, so that request() can append more of them before closing
// the object.
const std::string kRequired = R"("schemaVersion":1,"requestId":"r1","repoPath":"/repo","op":"status")";

// Takes raw JSON members without a leading comma. The comma is added here when there is something
// to join, because a trailing one would make the JSON invalid: "limit":5 ends the text as
// "op":"status","limit":5}.
std::string request(const std::string& extra) { return "{" + kRequired + (extra.empty() ? "" : "," + extra) + "}"; }

TEST(DaemonRequestReader, RequiredKeysOnly) {
  auto r = read_daemon_request(" \n" + request("") + "\t\n");
  // ASSERT rather than EXPECT, because the lines below reach through r-> and need a parsed
  // request.
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->schema_version, 1u);
  EXPECT_EQ(r->request_id, "r1");
  EXPECT_EQ(r->repo_path, "/repo");
  EXPECT_EQ(r->op, "status");
  EXPECT_FALSE(r->read_only);
  EXPECT_FALSE(r->exclude_external_corpus);
  EXPECT_TRUE(r->edge_kinds.empty());
  EXPECT_TRUE(r->changed_paths.empty());
  EXPECT_TRUE(r->changed_stable_keys.empty());
  // A single field that is set fails the whole chain.
  EXPECT_FALSE(r->limit || r->depth || r->query || r->path || r->evidence || r->reindex_on_surface_change ||
               r->write_patterns || r->seed_stable_key);
}

TEST(DaemonRequestReader, EveryField) {
  auto r = read_daemon_request(request(
      R"("readOnly":true,"seedStableKey":"k","query":"q","candidateKind":"ck","reuseSubtype":"rs",)"
      R"("pathPrefix":"pp","excludeExternalCorpus":true,"limit":18446744073709551615,"depth":2,"direction":"in",)"
      R"("edgeKinds":["calls","imports"],"fanout":3,"maxPaths":4,"maxResults":9223372036854775808,"maxFiles":6,)"
      R"("maxChanges":7,"pollIntervalMs":8,"reindexOnSurfaceChange":false,"changedPath":"c","changedPaths":["a","b"],)"
      R"("changedStableKeys":["s"],"path":"p","setKey":"sk","scope":"hot","writePatterns":true,"patternKind":"pk",)"
      R"("evidence":{"z":[1,{"b":2,"a":null}],"a":"x"})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->read_only);
  EXPECT_EQ(r->seed_stable_key, "k");
  EXPECT_EQ(r->reuse_subtype, "rs");
  EXPECT_EQ(r->path_prefix, "pp");
  EXPECT_TRUE(r->exclude_external_corpus);
  // The largest unsigned 64-bit value, 2^64 - 1. A double would round it to 2^64, so it must be
  // read as an integer.
  EXPECT_EQ(r->limit, 18446744073709551615ull);
  // 2^63, one more than a signed 64-bit integer can hold, so a detour through a signed type would
  // show here.
  EXPECT_EQ(r->max_results, 9223372036854775808ull);
  EXPECT_EQ(r->edge_kinds, (std::vector<std::string>{"calls", "imports"}));
  EXPECT_EQ(r->max_changes, 7u);
  EXPECT_EQ(r->poll_interval_ms, 8u);
  EXPECT_EQ(r->reindex_on_surface_change, false);
  EXPECT_EQ(r->changed_path, "c");
  EXPECT_EQ(r->changed_paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->changed_stable_keys, (std::vector<std::string>{"s"}));
  EXPECT_EQ(r->set_key, "sk");
  EXPECT_EQ(r->scope, "hot");
  EXPECT_EQ(r->write_patterns, true);
  EXPECT_EQ(r->pattern_kind, "pk");
  ASSERT_TRUE(r->evidence.has_value());
  // Kept unchanged: key order, nulls and nesting.
  EXPECT_EQ(json::to_compact(*r->evidence), R"({"z":[1,{"b":2,"a":null}],"a":"x"})");
}

TEST(DaemonRequestReader, NullMeansAbsentOnlyForOptionals) {
  auto with_nulls = read_daemon_request(request(R"("limit":null,"evidence":null,"query":null)"));
  ASSERT_TRUE(with_nulls.ok()) << with_nulls.error().message;
  EXPECT_FALSE(with_nulls->limit);
  EXPECT_FALSE(with_nulls->evidence);
  EXPECT_FALSE(with_nulls->query);
  // These fields have a plain default, false or an empty list, when the key is left out, yet an
  // explicit null is refused.
  for (const char* bad : {R"("readOnly":null)", R"("edgeKinds":null)", R"("excludeExternalCorpus":null)",
                          R"("changedPaths":null)"}) {
    EXPECT_FALSE(read_daemon_request(request(bad)).ok()) << bad;
  }
  // Written out in full, since request() already holds a requestId and a second one would fail as
  // a duplicate instead.
  auto null_required = read_daemon_request(R"({"schemaVersion":1,"requestId":null,"repoPath":"/r","op":"x"})");
  ASSERT_FALSE(null_required.ok());
  EXPECT_THAT(null_required.error().message, HasSubstr("requestId"));
}

TEST(DaemonRequestReader, UnknownKeysAreSkipped) {
  // Keys are matched by exact case, so "Op" is neither a duplicate of "op" nor a new value for it.
  // The limit comes last to show that reading resumes correctly after a nested value is skipped.
  auto r = read_daemon_request(request(R"("extra":{"deep":[1,2,{"x":null}]},"Op":"other","limit":5)"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->op, "status");
  EXPECT_EQ(r->limit, 5u);
}

TEST(DaemonRequestReader, Failures) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // The numeric cases sit on the edges: 1e2 equals 100 but is not written as an integer,
  // 18446744073709551616 is 2^64, one past the 64-bit range, and 4294967296 is 2^32, one past the
  // 32-bit range for schemaVersion. The array holds values by position, which is refused in favour
  // of a map. Further cases put text after a complete object or place the byte 0xff, which is not
  // valid UTF-8, inside a string.
  const std::vector<Case> cases = {
      {request(R"("op":"again")"), "duplicate field `op`"},
      {R"({"schemaVersion":1,"requestId":"r","repoPath":"/r"})", "missing field `op`"},
      {R"({"schemaVersion":1,"requestId":"r","op":"status"})", "missing field `repoPath`"},
      {request(R"("limit":-1)"), "limit"},
      {request(R"("limit":1.5)"), "limit"},
      {request(R"("limit":1e2)"), "limit"},
      {request(R"("limit":18446744073709551616)"), "limit"},
      {request(R"("limit":123456789012345678901234567890123456789012345)"), "limit"},
      {request(R"("depth":"2")"), "depth"},
      {request(R"("readOnly":"false")"), "readOnly"},
      {request(R"("edgeKinds":["calls",1])"), "expected a string"},
      {request(R"("edgeKinds":"calls")"), "edgeKinds"},
      {R"({"schemaVersion":4294967296,"requestId":"r","repoPath":"/r","op":"x"})", "schemaVersion"},
      {R"({"schemaVersion":-1,"requestId":"r","repoPath":"/r","op":"x"})", "schemaVersion"},
      {"[1,\"r\",\"/r\",false,\"status\"]", "expected a map"},
      {"\"status\"", "expected a map"},
      {request("") + " {}", ""},
      {request("") + "x", ""},
      {"", ""},
      {"{\"schemaVersion\":1,\"requestId\":\"r\xff\",\"repoPath\":\"/r\",\"op\":\"x\"}", ""},
  };
  for (const auto& c : cases) {
    auto r = read_daemon_request(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.message_part)) << c.text;
    // HasSubstr accepts any message when the wanted part is empty, so that a message exists needs
    // its own check.
    EXPECT_FALSE(r.error().message.empty()) << c.text;
  }
}

TEST(DaemonRequestReader, NegativeZeroIsASignedInteger) {
  for (const char* bad : {R"("limit":-0)", R"("depth" : -0 )", R"("maxResults":-0})"}) {
    std::string text = request(bad);
    // The third text brings its own closing brace and request() adds another, giving -0}}. One is
    // dropped so that -0 is the fault, not a stray brace.
    if (text.ends_with("}}")) text.pop_back();
    auto r = read_daemon_request(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_THAT(r.error().message, HasSubstr("-0")) << text;
  }
  auto schema = read_daemon_request(R"({"schemaVersion":-0,"requestId":"r","repoPath":"/r","op":"x"})");
  ASSERT_FALSE(schema.ok());
  EXPECT_THAT(schema.error().message, HasSubstr("schemaVersion"));
  // Elsewhere -0 is a plain value, and "-0" inside a text is no number.
  for (const char* fine : {R"("evidence":{"limit":-0,"x":[-0]})", R"("extra":-0)", R"("query":"2026-01-02")",
                           R"("limit":0,"li\"mit":"-0")"}) {
    // The date holds "-0" twice within a string, and the escaped quote in li\"mit must not be
    // taken for the end of the key.
    EXPECT_TRUE(read_daemon_request(request(fine)).ok()) << fine;
  }
}

TEST(DaemonRequestReader, DeepNestingIsACleanError) {
  // The brackets are balanced, so depth is the only thing wrong with this value.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = read_daemon_request(request("\"evidence\":" + deep));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr("recursion limit"));
  // Here the nesting starts at the outermost object. The required keys are absent too, so just the
  // failure is checked and not its message.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  EXPECT_FALSE(read_daemon_request(objects).ok());
}

TEST(DaemonRequestReader, HundredMegabyteRequest) {
  // Instrumented builds lex about five times slower.
  std::string big(test_support::sanitized_build() ? 16u << 20 : 100u << 20, 'a');
  auto r = read_daemon_request(request("\"query\":\"" + big + "\""));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Comparing sizes shows a cut-off value without printing megabytes of text on failure.
  EXPECT_EQ(r->query->size(), big.size());
  // The same size of garbage fails without reading further than it must.
  EXPECT_FALSE(read_daemon_request(std::string(100u << 20, '{')).ok());
}

// A successful response that leaves warnings and the source-writes flag at their defaults, which
// the expected texts show as [] and false.
DaemonResponse sample_response() {
  DaemonResponse r;
  r.request_id = "r1";
  r.op = "status";
  r.ok = true;
  r.freshness.source_epoch_hash = "e";
  r.freshness.index_freshness = "fresh";
  r.artifact_hashes.summary = "sha256:s";
  r.artifact_hashes.sqlite = "sha256:q";
  json::Value payload = json::Value::object();
  payload.set("a", 1);
  payload.set("m", json::Value::object());
  r.payload = json::sorted_keys(std::move(payload));
  return r;
}

TEST(DaemonResponseWriter, DirectFormKeepsDeclaredOrder) {
  EXPECT_EQ(service::response_text(sample_response()),
            R"({"schemaVersion":1,"requestId":"r1","op":"status","ok":true,"sourceWrites":false,)"
            R"("freshness":{"sourceEpochHash":"e","indexFreshness":"fresh"},)"
            R"("artifactHashes":{"summary":"sha256:s","sqlite":"sha256:q"},"warnings":[],"payload":{"a":1,"m":{}}})");
  // The line form is the same text plus exactly one newline.
  EXPECT_EQ(service::response_line(sample_response()), service::response_text(sample_response()) + "\n");
}

// Fields left alone show their defaults: ok is false, indexFreshness is "unknown", sourceEpochHash
// is left out and artifactHashes is an empty object. The error key stands where payload would be.
TEST(DaemonResponseWriter, FailureHasNoPayloadKey) {
  DaemonResponse r;
  r.request_id = "unknown";
  r.op = "unknown";
  r.warnings = {"w:1"};
  r.error = "invalid_request:missing field `op`";
  EXPECT_EQ(service::response_text(r),
            R"({"schemaVersion":1,"requestId":"unknown","op":"unknown","ok":false,"sourceWrites":false,)"
            R"("freshness":{"indexFreshness":"unknown"},"artifactHashes":{},"warnings":["w:1"],)"
            R"("error":"invalid_request:missing field `op`"})");
}

// Sorting reaches nested objects as well: sqlite now comes before summary, and indexFreshness
// before sourceEpochHash, the reverse of the direct form.
TEST(DaemonResponseWriter, ConvertedFormIsSorted) {
  json::Value v = service::response_value(sample_response());
  EXPECT_EQ(json::to_compact(v),
            R"({"artifactHashes":{"sqlite":"sha256:q","summary":"sha256:s"},)"
            R"("freshness":{"indexFreshness":"fresh","sourceEpochHash":"e"},"ok":true,"op":"status",)"
            R"("payload":{"a":1,"m":{}},"requestId":"r1","schemaVersion":1,"sourceWrites":false,"warnings":[]})");
}

}  // namespace
