/*
 * Drives the SQL request router in-process: a request text is built, parsed and handed to the
 * service, and the response is checked as a value or as compact JSON. Expected answers come from
 * three places: literal envelopes, the query functions called directly, and the JSON that the
 * matching subcommand of the binary prints. Members that change from call to call are stripped
 * before such comparisons. Tests of caching pass one `SqlDaemonState` through several calls and
 * move an atomic generation counter between them, so the order of their calls matters. Others edit
 * the artifact files between calls to see that the envelope follows.
 */
#include "service/sql_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "query/definition.h"
#include "query/direct_calls.h"
#include "query/impact.h"
#include "query/neighbors.h"
#include "query/query_fixture.h"
#include "query/status.h"
#include "query/symbol_search.h"
#include "service/router_requests.h"
#include "sql_index/artifacts.h"
#include "sql_index/report_envelope.h"
#include "test_support.h"
#include "workspace/index_sets.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using service::DaemonRequest;
using service::DaemonResponse;
using service::SqlDaemonState;
using ::testing::HasSubstr;

// Holds a repository directory and an index under one temporary directory. GoogleTest constructs a
// new fixture object for each test, so a test may rewrite or delete artifact files without
// affecting the next one. The directory for the repository lies beside the artifact root, not
// above it, and requests name the repository while the router is given both.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : repo_(tmp_ / "repo"), fx_(tmp_ / "art") {
    fs::create_directories(repo_);
    fx_.set_repo_root(repo_);
    fx_.exec("PRAGMA synchronous=OFF");  // test speed only
    query_fixture::build_small_repo(fx_);
  }

  // The artifact root, which holds `summary.json` and the index; it is not the repository that
  // requests carry in `repoPath`.
  const fs::path& root() const { return fx_.root(); }

  // `{required keys, extra}` with this fixture's repository.
  std::string text(const std::string& op, const std::string& extra = "") const {
    // `extra` is appended as raw JSON after the required members, so it can also repeat one of
    // them, which the duplicate field test uses.
    return router_requests::request_text(repo_, op, extra);
  }

  // A text that the reader rejects records a test failure here and yields a default request. Tests
  // that expect a rejection must therefore call `service::read_daemon_request` themselves.
  DaemonRequest parse(const std::string& request_text) const { return router_requests::parse_request(request_text); }

  // Uses the entry point without a state argument. Use `run_with` when a test depends on what an
  // earlier call left behind.
  DaemonResponse run(const std::string& op, const std::string& extra = "") {
    return service::handle_sql_request(repo_, root(), parse(text(op, extra)));
  }
  // `state` is taken by reference, so the cached runtime and the observed generation left by one
  // call are seen by the next.
  DaemonResponse run_with(SqlDaemonState& state, const std::string& op, const std::string& extra = "") {
    return service::handle_sql_request_with_state(repo_, root(), parse(text(op, extra)), state);
  }

  // The failure envelope as the Part fixes it, in the converted form.
  json::Value expected_failure(const std::string& op, const std::string& message) const {
    // The hashes are computed when this is called, so the artifact files must not change between
    // the request and this call.
    return router_requests::expected_failure(root(), op, message);
  }

  // Must stay declared before `repo_` and `fx_`: members are initialised in declaration order and
  // both are built from this path. Destruction runs in reverse, so the index fixture goes before
  // the directory it lives in.
  test_support::TempDir tmp_;
  fs::path repo_;
  query_fixture::IndexFixture fx_;
};

// Payload without the members that differ from call to call.
json::Value comparable(json::Value v) {
  // `v` is a copy, so the caller's payload stays whole. Only top-level members are removed; a
  // member with one of these names deeper in the payload still takes part in the comparison. An
  // array or scalar passes through unchanged.
  if (v.is_object()) {
    std::erase_if(v.members(), [](const json::Value::Member& m) {
      return m.first == "daemonRuntime" || m.first == "timingsMs" || m.first == "statementCache";
    });
  }
  return v;
}

// Turns a report from a direct query call into the same stripped JSON as a router payload.
// `to_json` is unqualified and depends on the template argument, so argument-dependent lookup
// finds the overload that belongs to the report type.
template <class Report>
json::Value payload_of(const support::Result<Report>& report) {
  EXPECT_TRUE(report.ok()) << report.error().message;
  auto v = sql_index::report_value(to_json(*report));
  EXPECT_TRUE(v.ok());
  return comparable(*v);
}

// Compares the complete envelope, so an additional or altered member fails the test as well as a
// wrong error text.
TEST_F(RouterTest, ValidationFailuresAreWholeResponses) {
  struct Case {
    std::string request;
    std::string op;
    std::string error;
  };
  // Spliced into the JSON below without escaping, which requires a temporary path free of quotes
  // and backslashes.
  std::string repo = repo_.native();
  // The first three requests are written out because `text` can only produce schema version 1 and
  // the fixture's own path. Together the rows show exact matching: a trailing slash or one missing
  // character is a path mismatch, and op names are neither trimmed nor case-folded, so "status "
  // and "Status" are both unsupported. For a read-only `reindex_sql`, the message says `reindex`
  // while the envelope keeps the op as sent.
  const std::vector<Case> cases = {
      {R"({"schemaVersion":2,"requestId":"req-1","repoPath":")" + repo + R"(","op":"status"})", "status",
       "schema_version_mismatch"},
      {R"({"schemaVersion":1,"requestId":"req-1","repoPath":")" + repo + R"(/","op":"status"})", "status",
       "repo_path_mismatch"},
      {R"({"schemaVersion":1,"requestId":"req-1","repoPath":")" + repo.substr(0, repo.size() - 1) +
           R"(","op":"status"})",
       "status", "repo_path_mismatch"},
      {text("Status"), "Status", "unsupported op: Status"},
      {text("status "), "status ", "unsupported op: status "},
      {text("statuss"), "statuss", "unsupported op: statuss"},
      {text(""), "", "unsupported op: "},
      {text("patch_file", R"("readOnly":true,"path":"src/a.ts")"), "patch_file", "patch_file requires readOnly=false"},
      {text("auto_update", R"("readOnly":true)"), "auto_update", "auto_update requires readOnly=false"},
      {text("reindex", R"("readOnly":true)"), "reindex", "reindex requires readOnly=false"},
      {text("reindex_sql", R"("readOnly":true)"), "reindex_sql", "reindex requires readOnly=false"},
  };
  for (const auto& c : cases) {
    DaemonResponse r = service::handle_sql_request(repo_, root(), parse(c.request));
    EXPECT_EQ(json::to_compact(service::response_value(r)), json::to_compact(expected_failure(c.op, c.error)))
        << c.request;
    // The direct form of the same answer: no payload key, empty warnings.
    std::string line = service::response_text(r);
    // A failure still states its freshness, as "unknown", and an empty warnings array, whereas the
    // payload key is left out rather than written as null.
    EXPECT_THAT(line, HasSubstr(R"("freshness":{"indexFreshness":"unknown"})"));
    EXPECT_THAT(line, HasSubstr(R"("warnings":[])"));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("\"payload\"")));
  }
}

// These requests fail while being read, so no `DaemonRequest` exists to route. The first repeats
// `op` through `extra`, even with the same value; the second gives a negative limit.
TEST_F(RouterTest, ReaderRejectsBeforeTheRouter) {
  // The daemon answers these "invalid_request:{e}" with op "unknown".
  auto duplicate = service::read_daemon_request(text("status", R"("op":"status")"));
  ASSERT_FALSE(duplicate.ok());
  EXPECT_THAT(duplicate.error().message, HasSubstr("duplicate field `op`"));
  auto negative = service::read_daemon_request(text("define", R"("limit":-1)"));
  ASSERT_FALSE(negative.ok());
  EXPECT_THAT(negative.error().message, HasSubstr("limit"));
}

// Checks how request members map to handler arguments, including the defaults for omitted ones, by
// calling the query functions directly with the values spelled out.
TEST_F(RouterTest, QueryOpsMatchTheirHandlers) {
  query::SqlQueryRuntime runtime;
  struct Case {
    std::string op;
    std::string extra;
    json::Value expected;
  };
  // The expected payloads are computed while this table is built, before any request runs. Rows
  // without a limit pin the defaults: 10 for `query_symbols` and `define`, 500 for `callers`. In
  // the first impact row, the single `changedPath` is appended after the `changedPaths` list,
  // giving `src/user_service.ts` and then `lib/util.py`, and the omitted fanout and path bounds
  // become 50 and 1000.
  const std::vector<Case> cases = {
      {"status", "", payload_of(query::status_sql(root(), false))},
      {"health", "", payload_of(query::status_sql(root(), false))},
      {"query_symbols", R"("query":"getUser","limit":5)",
       payload_of(query::query_symbols_sql_with_runtime(root(), "getUser", 5, runtime))},
      {"query_symbols", "", payload_of(query::query_symbols_sql_with_runtime(root(), "", 10, runtime))},
      {"define", R"("query":"UserService.getUser","limit":3)",
       payload_of(query::define_sql_with_runtime(root(), "UserService.getUser", 3, runtime))},
      {"define", R"("query":"getUser")", payload_of(query::define_sql_with_runtime(root(), "getUser", 10, runtime))},
      {"callers", R"("seedStableKey":"symbol:src/user_service.ts:getUser","limit":1)",
       payload_of(query::direct_calls_sql_with_runtime(root(), "callers", std::nullopt,
                                                       "symbol:src/user_service.ts:getUser", false, 1, runtime))},
      {"callers", R"("query":"getUser")",
       payload_of(query::direct_calls_sql_with_runtime(root(), "callers", "getUser", std::nullopt, false, 500,
                                                       runtime))},
      {"callees", R"("query":"handleRequest","seedStableKey":"nope","limit":3)",
       payload_of(query::direct_calls_sql_with_runtime(root(), "callees", "handleRequest", "nope", true, 3,
                                                       runtime))},
      {"neighbors",
       R"("seedStableKey":"symbol:src/user_service.ts:getUser","depth":1,"direction":"in","edgeKinds":["calls"],)"
       R"("fanout":5,"maxPaths":7,"maxResults":3)",
       payload_of(query::neighbors_sql_with_options(root(), "symbol:src/user_service.ts:getUser", 1, "in", {"calls"},
                                                    5, 7, 3, 2, residency::SqlTraversalScope::include_cold))},
      // Only the required fields: depth 2, both directions, 50 / 1000 / 500.
      {"neighbors", "",
       payload_of(query::neighbors_sql_with_options(root(), "", 2, "both", {}, 50, 1000, 500, 2,
                                                    residency::SqlTraversalScope::include_cold))},
      {"neighbors", R"("seedStableKey":"symbol:src/user_service.ts:getUser")",
       payload_of(query::neighbors_sql_with_options(root(), "symbol:src/user_service.ts:getUser", 2, "both", {}, 50,
                                                    1000, 500, 2, residency::SqlTraversalScope::include_cold))},
      {"impact", R"("changedPaths":["src/user_service.ts"],"changedPath":"lib/util.py","depth":2,"maxResults":4)",
       payload_of(query::impact_sql(root(), {"src/user_service.ts", "lib/util.py"}, {}, 2, 50, 1000, 4))},
      // Impact's own defaults: depth 3, fanout 50, 1000 paths, 80 results;
      // `path` is not a changed path.
      {"impact", R"("changedStableKeys":["symbol:src/user_service.ts:getUser"],"path":"lib/util.py")",
       payload_of(query::impact_sql(root(), {}, {"symbol:src/user_service.ts:getUser"}, 3, 50, 1000, 80))},
  };
  for (const auto& c : cases) {
    DaemonResponse r = run(c.op, c.extra);
    // Must be fatal: the payload is dereferenced on the next line, and a failure envelope has
    // none.
    ASSERT_TRUE(r.ok) << c.op << " " << r.error.value_or("");
    EXPECT_EQ(json::to_compact(comparable(*r.payload)), json::to_compact(c.expected)) << c.op << " " << c.extra;
    EXPECT_EQ(r.op, c.op);
    EXPECT_EQ(r.request_id, "req-1");
    EXPECT_FALSE(r.source_writes);
    EXPECT_FALSE(r.error.has_value());
    // The envelope repeats what the payload states.
    EXPECT_EQ(r.freshness, sql_index::envelope_freshness(*r.payload));
    EXPECT_EQ(r.warnings, sql_index::envelope_warnings(*r.payload));
    // The two comparisons above would also hold if payload and envelope were both "unknown". These
    // literal values make sure that the fixture's real freshness came through.
    EXPECT_EQ(r.freshness.index_freshness, "fresh") << c.op;
    EXPECT_EQ(r.freshness.source_epoch_hash, query_fixture::digest('e')) << c.op;
  }
}

// Runs the built binary and the router over the same artifact root, so the command line and the
// daemon cannot drift apart in their answers.
TEST_F(RouterTest, QueryOpsMatchTheirSubcommands) {
  struct Case {
    std::string op;
    std::string extra;
    std::vector<std::string> args;
  };
  const std::string key = "symbol:src/user_service.ts:getUser";
  // Some rows name on one side what the other leaves to its default. The impact request states
  // fanout 50 and 1000 paths, which its arguments omit, so the row also holds the subcommand to
  // those defaults; the `callers` and `callees` rows do the same with limit 500.
  const std::vector<Case> cases = {
      {"status", "", {"status-sql"}},
      {"query_symbols", R"("query":"getUser","limit":5)", {"query-symbols-sql", "--query", "getUser", "--limit", "5"}},
      {"define", R"("query":"UserService.getUser","limit":3)",
       {"define-sql", "--query", "UserService.getUser", "--limit", "3"}},
      {"callers", R"("seedStableKey":")" + key + R"(","limit":500)", {"callers-sql", "--stable-key", key}},
      {"callees", R"("query":"handleRequest","limit":500)", {"callees-sql", "--query", "handleRequest"}},
      {"neighbors",
       R"("seedStableKey":")" + key + R"(","depth":1,"direction":"in","edgeKinds":["calls"],"fanout":5,)"
       R"("maxPaths":7,"maxResults":3)",
       {"neighbors-sql", "--stable-key", key, "--depth", "1", "--direction", "in", "--edge-kinds", "calls", "--fanout",
        "5", "--max-paths", "7", "--max-results", "3"}},
      {"impact", R"("changedPaths":["src/user_service.ts"],"depth":2,"fanout":50,"maxPaths":1000,"maxResults":4)",
       {"impact-sql", "--changed-path", "src/user_service.ts", "--depth", "2", "--max-results", "4"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--repo", repo_.native(), "--artifact-root", root().native()});
    test_support::RunResult run_result = test_support::run_binary(args);
    ASSERT_EQ(run_result.exit_code, 0) << c.op << ": " << run_result.err;
    auto printed = json::parse(run_result.out);
    ASSERT_TRUE(printed.ok()) << run_result.out;
    DaemonResponse r = run(c.op, c.extra);
    ASSERT_TRUE(r.ok) << c.op << " " << r.error.value_or("");
    // Both sides are stripped, since the payloads come from different processes and separate runs.
    EXPECT_EQ(json::to_compact(comparable(*r.payload)), json::to_compact(comparable(*printed))) << c.op;
  }
}

// The fixture's own index serves as the home and as the one member's shard.
void add_fixture_member(const fs::path& repo, const fs::path& root) {
  workspace::SqlIndexSetMemberInput member;
  member.set_key = "s";
  member.member_key = "m";
  member.root = repo.native();
  member.tier = residency::SqlResidencyTier::hot;
  member.shard_root = root.native();
  // `ASSERT_TRUE` returns only from this helper, which is why it must return void. The calling
  // test carries on after a failure here and would then fail on its own checks.
  ASSERT_TRUE(workspace::index_set_add_sql(root, member).ok());
}

// Removes `durationMs` from each entry of the `members` array, as two runs do not take the same
// time. Unlike `comparable`, it leaves the top-level members alone, so those must match exactly
// between the router and the subcommand.
json::Value without_durations(json::Value v) {
  if (json::Value* members = v.find("members")) {
    for (json::Value& m : members->items()) {
      std::erase_if(m.members(), [](const json::Value::Member& f) { return f.first == "durationMs"; });
    }
  }
  return v;
}

TEST_F(RouterTest, WorkspaceSearchMatchesItsSubcommandWithoutRerank) {
  add_fixture_member(repo_, root());
  test_support::RunResult printed_run = test_support::run_binary(
      {"workspace-search-sql", "--artifact-root", root().native(), "--set", "s", "--query", "getUser", "--limit", "3",
       "--scope", "hot-only"});
  ASSERT_EQ(printed_run.exit_code, 0) << printed_run.err;
  auto printed = json::parse(printed_run.out);
  ASSERT_TRUE(printed.ok()) << printed_run.out;
  // The request spells the scope with an underscore, `hot_only`, while the command line takes
  // `hot-only`; the payload reports the underscore form.
  DaemonResponse r = run("workspace_search", R"("setKey":"s","query":"getUser","limit":3,"scope":"hot_only")");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.payload->find("rerank"), nullptr);
  EXPECT_EQ(r.payload->find("scope")->as_string(), "hot_only");
  // Guards the comparison below from passing on two empty results. `value_or(0)` makes a count
  // that is not an unsigned number fail too.
  EXPECT_GT(r.payload->find("resultCount")->to_u64().value_or(0), 0u);
  EXPECT_EQ(json::to_compact(without_durations(*r.payload)), json::to_compact(without_durations(*printed)));
  // An unknown scope passes none: the set's default.
  DaemonResponse d = run("workspace_search", R"("setKey":"s","query":"getUser","scope":"nowhere")");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.payload->find("scope")->as_string(), "hot_plus_boundary");
}

TEST_F(RouterTest, WorkspaceMiningOpsMatchTheirSubcommands) {
  add_fixture_member(repo_, root());
  struct Case {
    std::string op;
    std::string extra;
    std::vector<std::string> argv;
  };
  const std::string art = root().native();
  // The loop's range keeps the temporary vector alive until the loop ends, so `c` stays valid
  // throughout. Here too scopes differ in spelling: `include_cold` in the request, `include-cold`
  // as an argument.
  for (const Case& c : std::vector<Case>{
           {"similar_code", R"("setKey":"s","query":"getUser","limit":3)",
            {"similar-code-sql", "--artifact-root", art, "--set", "s", "--query", "getUser", "--limit", "3"}},
           {"workspace_reuse", R"("setKey":"s","scope":"include_cold")",
            {"workspace-reuse-sql", "--artifact-root", art, "--set", "s", "--scope", "include-cold"}},
           {"workspace_dead_code", R"("setKey":"s","limit":5)",
            {"workspace-dead-code-sql", "--artifact-root", art, "--set", "s", "--limit", "5"}},
           {"workspace_patterns", R"("setKey":"s","query":"retry","patternKind":"reuse")",
            {"patterns-sql", "--artifact-root", art, "--set", "s", "--query", "retry", "--pattern-kind", "reuse"}},
       }) {
    test_support::RunResult printed_run = test_support::run_binary(c.argv);
    ASSERT_EQ(printed_run.exit_code, 0) << printed_run.err;
    auto printed = json::parse(printed_run.out);
    ASSERT_TRUE(printed.ok()) << printed_run.out;
    DaemonResponse r = run(c.op, c.extra);
    ASSERT_TRUE(r.ok) << c.op << " " << r.error.value_or("");
    EXPECT_EQ(json::to_compact(without_durations(*r.payload)), json::to_compact(without_durations(*printed))) << c.op;
    // The payload names the request op, not the subcommand: `similar_code` even in what
    // `similar-code-sql` prints, since the two were just found equal.
    EXPECT_EQ(r.payload->find("op")->as_string(), c.op);
  }
  // The defaults: limit 20 for similar code, the set's scope when none is named.
  DaemonResponse d = run("similar_code", R"("setKey":"s","seedStableKey":"nowhere")");
  // A seed key that no member knows is a successful answer carrying a warning, not a failure
  // envelope.
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.payload->find("scope")->as_string(), "hot_plus_boundary");
  EXPECT_EQ(json::to_compact(*d.payload->find("warnings")), R"(["target_not_found_in_any_queryable_member"])");
}

TEST_F(RouterTest, StatusCarriesTheDaemonRuntimeBlock) {
  DaemonResponse stateless = run("status");
  ASSERT_TRUE(stateless.ok);
  // Points into `stateless.payload`, so that response must outlive each use of the pointer. The
  // same holds for `moved` once `block` is reassigned below.
  const json::Value* block = stateless.payload->find("daemonRuntime");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->find("observedUpdateGeneration")->to_u64(), 0u);
  EXPECT_TRUE(block->find("runtimeCacheEpoch")->is_null());
  // The handler runs inside the test process, so the reported pid is the test's own.
  EXPECT_EQ(block->find("pid")->to_u64(), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(json::to_compact(*block->find("kind")), "\"SqlDaemonRuntimeStatusV1\"");
  std::vector<std::string> keys;
  for (const auto& m : block->members()) keys.push_back(m.first);
  // `ElementsAre` checks order as well as content: the block's members must come out in exactly
  // this sequence, with none added.
  EXPECT_THAT(keys, ::testing::ElementsAre("advisoryOnly", "kind", "noAuthority", "observedUpdateGeneration", "pid",
                                           "reportOnly", "runtimeCacheEpoch", "schemaVersion", "sourceWrites",
                                           "startedAtMs"));

  // The test keeps its own handle on the counter so that it can move it behind the state's back.
  // The state adopts the current value, 7, when it is made; `define` then runs with no change seen
  // and fills the runtime, and storing 9 makes the next request notice the difference.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(7);
  SqlDaemonState state = SqlDaemonState::with_external_update_generation(counter);
  EXPECT_EQ(state.observed_generation, 7u);
  ASSERT_TRUE(run_with(state, "define", R"("query":"getUser")").ok);
  counter->store(9);
  DaemonResponse moved = run_with(state, "status");
  ASSERT_TRUE(moved.ok);
  block = moved.payload->find("daemonRuntime");
  EXPECT_EQ(block->find("observedUpdateGeneration")->to_u64(), 9u);
  // The counter moved, so the runtime the define op filled was dropped.
  EXPECT_TRUE(block->find("runtimeCacheEpoch")->is_null());
  // The counter still reads 9, so this refill survives into the next request and `health` reports
  // the epoch, which is the fixture's source epoch hash.
  ASSERT_TRUE(run_with(state, "define", R"("query":"getUser")").ok);
  DaemonResponse warm = run_with(state, "health");
  EXPECT_EQ(json::to_compact(*warm.payload->find("daemonRuntime")->find("runtimeCacheEpoch")),
            "\"" + query_fixture::digest('e') + "\"");
}

// Validation comes before the generation check. A request rejected for its schema version or path
// must leave both the cached runtime and the observed generation as they were, even when the
// counter has moved.
TEST_F(RouterTest, ValidationFailureNeverInvalidates) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(1);
  SqlDaemonState state = SqlDaemonState::with_external_update_generation(counter);
  ASSERT_TRUE(run_with(state, "query_symbols", R"("query":"getUser")").ok);
  ASSERT_TRUE(state.runtime.cache_epoch().has_value());
  // From here the counter reads 2 while the state has observed 1. Both rejected requests must
  // leave that gap open, so the later `nope` request is the one that closes it and drops the
  // cache.
  counter->store(2);
  // Parsed from a valid text and then altered, because `text` always writes matching values.
  DaemonRequest wrong_schema = parse(text("status"));
  wrong_schema.schema_version = 2;
  EXPECT_EQ(service::handle_sql_request_with_state(repo_, root(), wrong_schema, state).error,
            "schema_version_mismatch");
  DaemonRequest wrong_repo = parse(text("status"));
  wrong_repo.repo_path += "/";
  EXPECT_EQ(service::handle_sql_request_with_state(repo_, root(), wrong_repo, state).error, "repo_path_mismatch");
  EXPECT_TRUE(state.runtime.cache_epoch().has_value());
  EXPECT_EQ(state.observed_generation, 1u);
  // An unsupported op has passed validation: the counter is followed.
  EXPECT_FALSE(run_with(state, "nope").ok);
  EXPECT_FALSE(state.runtime.cache_epoch().has_value());
  EXPECT_EQ(state.observed_generation, 2u);
}

// The `readOnly` check comes before the invalidation: a refused write keeps the cache, while a
// permitted one drops it.
TEST_F(RouterTest, WriteOpsInvalidateOnlyWhenPermitted) {
  SqlDaemonState state = SqlDaemonState::fresh();
  ASSERT_TRUE(run_with(state, "define", R"("query":"getUser")").ok);
  ASSERT_TRUE(state.runtime.cache_epoch().has_value());
  EXPECT_EQ(run_with(state, "reindex_sql", R"("readOnly":true)").error, "reindex requires readOnly=false");
  EXPECT_TRUE(state.runtime.cache_epoch().has_value());
  // The cache is dropped even though the patch itself then fails, so an error from a write op does
  // not mean that the runtime was kept.
  DaemonResponse r = run_with(state, "patch_file");  // readOnly left out: allowed
  EXPECT_FALSE(state.runtime.cache_epoch().has_value());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "unsupported patch file language: ");  // the patch handler got an empty path
}

// Compares the whole response line. Members not set on `expected`, such as freshness, warnings and
// source writes, must therefore keep their default values in a shutdown answer.
TEST_F(RouterTest, Shutdown) {
  DaemonResponse r = run("shutdown");
  DaemonResponse expected;
  expected.request_id = "req-1";
  expected.op = "shutdown";
  expected.ok = true;
  expected.artifact_hashes = sql_index::artifacts::artifact_hashes(root());
  expected.payload = json::Value::object();
  expected.payload->set("shutdown", true);
  EXPECT_EQ(service::response_text(r), service::response_text(expected));
}

// Feeds hand-made payloads straight to `success_response`, which needs no supported op, hence the
// op `x`. It checks what the envelope takes from a payload and what it falls back to when a member
// is absent or has the wrong type.
TEST_F(RouterTest, SuccessEnvelopeLifting) {
  struct Case {
    const char* payload;
    const char* freshness;  // expected, compact
    std::vector<std::string> warnings;
    bool carried_hashes;
  };
  // Members of the wrong type are skipped, not reported. With `"freshness":"fresh"` and a numeric
  // `sourceEpochHash` of 7, neither can be read, and "unknown" is left. From the warnings
  // `["a:1",2,"b:2",null,{"c":3}]` only the strings survive, in order, and a warnings member that
  // is not an array gives none.
  const std::vector<Case> cases = {
      // "freshness" wins over "receipt" and the flat members.
      {R"({"freshness":{"indexFreshness":"fresh","sourceEpochHash":"a"},"receipt":{"indexFreshness":"r"},)"
       R"("indexFreshness":"flat"})",
       R"({"sourceEpochHash":"a","indexFreshness":"fresh"})", {}, false},
      // "receipt" only when "freshness" is absent.
      {R"({"receipt":{"indexFreshness":"stale","extra":1},"indexFreshness":"flat"})", R"({"indexFreshness":"stale"})",
       {}, false},
      // A "freshness" that does not read falls back to the flat members,
      // never to "receipt".
      {R"({"freshness":{"sourceEpochHash":"a"},"receipt":{"indexFreshness":"r"},"sourceEpochHash":"b",)"
       R"("indexFreshness":"flat"})",
       R"({"sourceEpochHash":"b","indexFreshness":"flat"})", {}, false},
      {R"({"freshness":"fresh","sourceEpochHash":7})", R"({"indexFreshness":"unknown"})", {}, false},
      {R"({"warnings":["a:1",2,"b:2",null,{"c":3}]})", R"({"indexFreshness":"unknown"})", {"a:1", "b:2"}, false},
      {R"({"warnings":"a:1"})", R"({"indexFreshness":"unknown"})", {}, false},
      {R"([1,2])", R"({"indexFreshness":"unknown"})", {}, false},
      {R"({"artifactHashes":{"summary":"sha256:x"}})", R"({"indexFreshness":"unknown"})", {}, true},
      {R"({"artifactHashes":{"summary":1}})", R"({"indexFreshness":"unknown"})", {}, false},
  };
  for (const auto& c : cases) {
    auto payload = json::parse(c.payload);
    ASSERT_TRUE(payload.ok());
    DaemonResponse r = service::success_response(parse(text("x")), root(), *payload);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(json::to_compact(sql_index::to_json(r.freshness)), c.freshness) << c.payload;
    EXPECT_EQ(r.warnings, c.warnings) << c.payload;
    if (c.carried_hashes) {
      // Hashes carried by the payload replace the computed ones as a whole: the two it does not
      // name stay empty instead of being filled in from the artifact root. The inner parentheses
      // keep the commas in the braces from splitting the macro's arguments.
      EXPECT_EQ(r.artifact_hashes, (sql_index::ArtifactHashes{"sha256:x", std::nullopt, std::nullopt}));
    } else {
      EXPECT_EQ(r.artifact_hashes, sql_index::artifacts::artifact_hashes(root())) << c.payload;
    }
    // The payload stays whole, lifted members included.
    EXPECT_EQ(json::to_compact(*r.payload), json::to_compact(*payload));
  }
}

// Failure envelopes carry artifact hashes too, and these must match the files as they are at each
// request, even after earlier requests saw other contents.
TEST_F(RouterTest, FailureHashesFollowFileChanges) {
  DaemonResponse first = run("nope");
  DaemonResponse second = run("nope");
  EXPECT_EQ(first.artifact_hashes, sql_index::artifacts::artifact_hashes(root()));
  EXPECT_EQ(second.artifact_hashes, first.artifact_hashes);
  // Same size, new bytes: the identity changes and the digest follows.
  std::string summary = test_support::read_file(root() / "summary.json");
  // Replaces one byte in place, so a check that looked at the file size alone would miss the
  // change. The summary must contain "fresh" for the index to be valid.
  summary[summary.find("fresh")] = 'F';
  test_support::write_file(root() / "summary.json", summary);
  fx_.exec("CREATE TABLE IF NOT EXISTS extra_rows(x)");
  DaemonResponse third = run("nope");
  EXPECT_EQ(third.artifact_hashes, sql_index::artifacts::artifact_hashes(root()));
  EXPECT_NE(third.artifact_hashes.summary, first.artifact_hashes.summary);
  EXPECT_NE(third.artifact_hashes.sqlite, first.artifact_hashes.sqlite);
  fs::remove(root() / "summary.json");
  // A missing artifact gives an absent hash, and the request still gets its envelope.
  EXPECT_FALSE(run("nope").artifact_hashes.summary.has_value());
}

// An error inside a handler, here a missing summary file, arrives as an ordinary failure envelope
// with the system's message in `error`, no payload and default freshness.
TEST_F(RouterTest, HandlerErrorsBecomeFailureEnvelopes) {
  fs::remove(root() / "summary.json");
  DaemonResponse r = run("define", R"("query":"getUser")");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.payload.has_value());
  EXPECT_EQ(r.freshness.index_freshness, "unknown");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_THAT(*r.error, HasSubstr("No such file"));
}

TEST_F(RouterTest, HugeLimitsAnswerCleanly) {
  // The largest signed 64-bit value, the one after it and the largest unsigned 64-bit value. The
  // last two do not fit a signed 64-bit integer, so a bound narrowed or added to without care
  // would turn negative or wrap. Only success is checked, not the results.
  for (const char* limit : {"9223372036854775807", "9223372036854775808", "18446744073709551615"}) {
    for (const char* op : {"define", "query_symbols", "interface_sprawl", "callers", "callees"}) {
      DaemonResponse r = run(op, std::string(R"("query":"getUser","limit":)") + limit);
      EXPECT_TRUE(r.ok) << op << " " << limit << " " << r.error.value_or("");
    }
    // All four bounds of the walk are huge at once, so none of them can hide an overflow in
    // another by stopping the walk early.
    std::string walk = std::string(R"("seedStableKey":"symbol:src/user_service.ts:getUser","depth":)") + limit +
                       R"(,"fanout":)" + limit + R"(,"maxPaths":)" + limit + R"(,"maxResults":)" + limit;
    DaemonResponse n = run("neighbors", walk);
    EXPECT_TRUE(n.ok) << limit << " " << n.error.value_or("");
    DaemonResponse i = run("impact", std::string(R"("changedPaths":["src/user_service.ts"],"depth":)") + limit +
                                         R"(,"fanout":)" + limit + R"(,"maxPaths":)" + limit +
                                         R"(,"maxResults":)" + limit);
    EXPECT_TRUE(i.ok) << limit << " " << i.error.value_or("");
  }
}

TEST_F(RouterTest, LargeEvidenceAndQueryAnswerCleanly) {
  // A long query text and a deeply nested evidence value pass through.
  std::string big(1u << 20, 'x');
  DaemonResponse r = run("query_symbols", "\"query\":\"" + big + "\"");
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  // Five hundred opening brackets and as many closing ones form valid JSON: arrays nested 500 deep
  // with an empty one in the middle. The reader has to accept this depth plus the objects around
  // it.
  std::string deep = std::string(500, '[') + std::string(500, ']');
  DaemonResponse e = run("interface_sprawl", "\"evidence\":{\"scopes\":" + deep + "}");
  EXPECT_TRUE(e.ok) << e.error.value_or("");
}

}  // namespace
