// The router's write ops (patch_file, auto_update, reindex, reindex_sql) on
// a small indexed repository: the payloads of the maintenance handlers, the
// read-only refusals, per-op parameters, and a runtime that answers from
// the rewritten index afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index_build/options.h"
#include "index_build/pipeline.h"
#include "service/mcp_server.h"
#include "service/router_requests.h"
#include "service/sql_service.h"
#include "sql_index/artifacts.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using service::DaemonResponse;
using service::SqlDaemonState;
using test_support::write_file;

// Gives each test a repository of three files and an index built from it. `run` hands the same
// `state_` to the router on every call, so a runtime filled by one request is still there for the
// next; the tests on refusals and on rewritten indexes depend on that.
class WriteOpsTest : public ::testing::Test {
 protected:
  WriteOpsTest() {
    write_file(tmp_ / "repo/src/util.ts",
               "export function helper(x: number) { return x + 1; }\n"
               "export function twice(x: number) { return helper(helper(x)); }\n");
    write_file(tmp_ / "repo/src/main.ts",
               "import { helper, twice } from \"./util\";\n"
               "export function main() { return twice(helper(1)); }\n");
    write_file(tmp_ / "repo/README.md", "# Sample\n\nSee helper.\n");
    // The path can be made canonical only once the directory exists, hence after the files are
    // written. The build then runs on the form with symlinks resolved.
    repo_ = fs::canonical(tmp_ / "repo");
    build(art_);
  }

  // Returns nothing because gtest's ASSERT macros need a void function. A failed assertion leaves
  // this helper, not the caller, and is recorded as a failure of the test.
  void build(const fs::path& artifact_root) {
    index_build::SqlIndexOptions options;
    // Neither the edge ranks nor the symbol terms are put off, so the index is complete before the
    // first query.
    options.defer_edge_ranks = false;
    options.defer_symbol_terms = false;
    auto summary = index_build::index_sql_with_options(repo_, artifact_root, 50000, options);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
  }

  DaemonResponse run(const std::string& op, const std::string& extra = "") {
    return service::handle_sql_request_with_state(
        repo_, art_, router_requests::parse_request(router_requests::request_text(repo_, op, extra)), state_);
  }

  // Gives the whole failure response as text, so a comparison covers its other members as well as
  // the message.
  std::string failure(const std::string& op, const std::string& message) const {
    return json::to_compact(router_requests::expected_failure(art_, op, message));
  }

  // Queries through the shared state, which fills the runtime as a side effect. The tests use this
  // to have something cached before a write. A failed query counts as 0 hits after its expectation
  // is reported.
  std::size_t symbol_hits(const std::string& query) {
    DaemonResponse r = run("query_symbols", R"("query":")" + query + "\"");
    EXPECT_TRUE(r.ok) << r.error.value_or("");
    return r.ok ? r.payload->find("results")->size() : 0;
  }

  test_support::TempDir tmp_;
  fs::path repo_;
  // Both `art_` and `state_` are set before the constructor body runs, which is what allows the
  // body to build into `art_`; `art_` in turn needs `tmp_` declared above it.
  fs::path art_ = tmp_ / "art";
  SqlDaemonState state_ = SqlDaemonState::fresh();
};

const json::Value& member(const DaemonResponse& r, const char* key) {
  // The static value gives the function something to refer to when the key is absent, so the
  // caller goes on after the reported failure. Otherwise the reference points into the payload,
  // and the response must outlive it.
  static const json::Value none;
  const json::Value* v = r.payload ? r.payload->find(key) : nullptr;
  EXPECT_NE(v, nullptr) << key;
  return v ? *v : none;
}

// The envelope carries what the payload says about itself.
void expect_lifted(const DaemonResponse& r) {
  ASSERT_TRUE(r.payload.has_value());
  // Payloads come in two shapes: with a `freshness` object, or with its two values as members at
  // the top level. Both must agree with the typed receipt of the response.
  const json::Value* freshness = r.payload->find("freshness");
  if (freshness != nullptr) {
    // The comparison is one of text, so the typed receipt has its keys sorted first to match the
    // order in the payload.
    EXPECT_EQ(json::to_compact(json::sorted_keys(sql_index::to_json(r.freshness))), json::to_compact(*freshness));
  } else {
    EXPECT_EQ(r.freshness.index_freshness, member(r, "indexFreshness").as_string());
    EXPECT_EQ(r.freshness.source_epoch_hash, member(r, "sourceEpochHash").as_string());
  }
  std::vector<std::string> warnings;
  for (const json::Value& w : member(r, "warnings").items()) warnings.push_back(w.as_string());
  EXPECT_EQ(r.warnings, warnings);
  // The write ops change the index artifacts, not the repository's sources.
  EXPECT_FALSE(r.source_writes);
}

// A report without the members that differ between two runs of one edit.
json::Value comparable(json::Value v) {
  std::erase_if(v.members(), [](const json::Value::Member& m) {
    return m.first == "timingsMs" || m.first == "artifactHashes";
  });
  return v;
}

TEST_F(WriteOpsTest, PatchFileGivesThePayloadOfTheSubcommand) {
  const fs::path cli_art = tmp_ / "cli-art";
  // The second index has to be built before the edit below. Both then hold the old text, and the
  // router and the subcommand each have the same change to patch.
  build(cli_art);
  write_file(repo_ / "src/util.ts",
             "export function helper(x: number) { return x + 2; }\n"
             "export function twice(x: number) { return helper(helper(x)); }\n");

  // The subcommand below gets no file limit, so equal payloads also show that `maxFiles` has no
  // effect on a patch.
  DaemonResponse r = run("patch_file", R"("path":"src/util.ts","maxFiles":1)");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  expect_lifted(r);
  EXPECT_EQ(json::to_compact(json::sorted_keys(sql_index::to_json(r.artifact_hashes))),
            json::to_compact(member(r, "artifactHashes")));
  EXPECT_EQ(member(r, "patchStatus").as_string(), "ready");

  auto cli = test_support::run_binary({"patch-file-sql", "--repo", repo_.string(), "--artifact-root",
                                       cli_art.string(), "--path", "src/util.ts"});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  auto printed = json::parse(cli.out);
  ASSERT_TRUE(printed.ok()) << cli.out;
  EXPECT_EQ(json::to_compact(comparable(*r.payload)), json::to_compact(comparable(*printed)));
}

TEST_F(WriteOpsTest, PatchFileFailuresAreTheHandlersErrors) {
  // The file exists, so its case fails because of the extension and not because it cannot be
  // found.
  write_file(repo_ / "notes.xyz", "n\n");
  struct Case {
    std::string extra;
    std::string error;
  };
  // `src/gone.ts` has a supported extension, so it passes the language check and fails on reading.
  const Case cases[] = {
      {"", "unsupported patch file language: "},  // no path: the handler gets an empty one
      {R"("path":null)", "unsupported patch file language: "},
      {R"("path":"notes.xyz")", "unsupported patch file language: notes.xyz"},
      {R"("path":"/")", "path outside repo root: /"},
      {R"("path":"src/gone.ts")", "src/gone.ts: No such file or directory (os error 2)"},
      {R"("path":"src/util.ts\u0000.ts")", "path contains a NUL byte"},  // never src/util.ts
  };
  for (const Case& c : cases) {
    DaemonResponse r = run("patch_file", c.extra);
    EXPECT_EQ(json::to_compact(service::response_value(r)), failure("patch_file", c.error)) << c.extra;
  }
}

TEST_F(WriteOpsTest, ReadOnlyRequestsAreRefusedAndWriteNothing) {
  // The source now differs from the index, so an op that ran in spite of the refusal would change
  // the hashes compared at the end.
  write_file(repo_ / "src/util.ts", "export function changed() { return 0; }\n");
  ASSERT_EQ(symbol_hits("helper"), 1u);  // fills the runtime
  ASSERT_TRUE(state_.runtime.cache_epoch().has_value());
  const auto before = sql_index::artifacts::artifact_hashes(art_);
  // Both reindex ops give the same message, which names `reindex`.
  const std::pair<const char*, const char*> cases[] = {
      {"patch_file", "patch_file requires readOnly=false"},
      {"auto_update", "auto_update requires readOnly=false"},
      {"reindex", "reindex requires readOnly=false"},
      {"reindex_sql", "reindex requires readOnly=false"},
  };
  for (const auto& [op, error] : cases) {
    DaemonResponse r = run(op, R"("readOnly":true,"path":"src/util.ts")");
    EXPECT_EQ(json::to_compact(service::response_value(r)), failure(op, error));
    // The runtime still has its epoch: the refusal comes before the step that empties the runtime
    // ahead of a write.
    EXPECT_TRUE(state_.runtime.cache_epoch().has_value()) << op;
  }
  EXPECT_EQ(sql_index::artifacts::artifact_hashes(art_), before);
}

TEST_F(WriteOpsTest, AutoUpdateModesAndParameters) {
  struct Case {
    std::string extra;
    std::string mode;
    std::uint64_t max_changes;
    std::uint64_t poll_interval_ms;
  };
  // The first case shows the defaults, 32 changes and 1000 ms; the second shows that given values
  // are echoed. Nothing changed since the build, so both are no-ops and write no artifacts.
  const Case noop[] = {
      {"", "noop", 32, 1000},
      {R"("maxChanges":5,"pollIntervalMs":7,"reindexOnSurfaceChange":false)", "noop", 5, 7},
  };
  for (const Case& c : noop) {
    DaemonResponse r = run("auto_update", c.extra);
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    expect_lifted(r);
    EXPECT_EQ(member(r, "mode").as_string(), c.mode);
    EXPECT_EQ(member(r, "maxChanges").to_u64(), c.max_changes);
    EXPECT_EQ(member(r, "pollIntervalMs").to_u64(), c.poll_interval_ms);
    EXPECT_FALSE(member(r, "localArtifactWrites").as_bool());
  }

  // A deleted file: marked stale when the request forbids the rebuild,
  // rebuilt by default.
  fs::remove(repo_ / "src/main.ts");
  // The call that forbids a rebuild has to come first: it leaves the deletion pending, so the next
  // call still finds it and rebuilds.
  DaemonResponse stale = run("auto_update", R"("reindexOnSurfaceChange":false)");
  ASSERT_TRUE(stale.ok) << stale.error.value_or("");
  EXPECT_EQ(member(stale, "mode").as_string(), "stale");
  DaemonResponse rebuilt = run("auto_update");
  ASSERT_TRUE(rebuilt.ok) << rebuilt.error.value_or("");
  EXPECT_EQ(member(rebuilt, "mode").as_string(), "reindex");
  EXPECT_TRUE(member(rebuilt, "localArtifactWrites").as_bool());
  expect_lifted(rebuilt);
}

TEST_F(WriteOpsTest, ReindexAnswersTheNewSummary) {
  const std::pair<const char*, std::string> cases[] = {
      {"reindex", ""},
      {"reindex_sql", ""},
      {"reindex", R"("maxFiles":1)"},
  };
  for (const auto& [op, extra] : cases) {
    DaemonResponse r = run(op, extra);
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    expect_lifted(r);
    EXPECT_EQ(member(r, "kind").as_string(), "quor_code_intelligence_sql_summary");
    EXPECT_EQ(r.freshness.index_freshness, "fresh");
    // The summary carries no hashes of its own: the router computes them.
    EXPECT_EQ(r.artifact_hashes, sql_index::artifacts::artifact_hashes(art_));
    // The fixture has three files, and the limit of 1 cuts the summary's count to 1.
    EXPECT_EQ(member(r, "counts").find("files")->to_u64(), extra.empty() ? 3u : 1u) << op << extra;
  }
}

TEST_F(WriteOpsTest, TheRuntimeAnswersFromTheRewrittenIndex) {
  struct Case {
    const char* op;
    std::string extra;
  };
  const Case cases[] = {
      {"patch_file", R"("path":"src/util.ts")"},
      {"auto_update", ""},
      {"reindex", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    // A new name per round makes sure that a hit comes from this round's write and not from an
    // earlier one.
    const std::string added = "addedFn" + std::to_string(++round);
    // This query also fills the runtime from the old index. Without it the emptied epoch below
    // would prove nothing.
    EXPECT_EQ(symbol_hits(added), 0u) << c.op;
    write_file(repo_ / "src/util.ts",
               "export function helper(x: number) { return x + 1; }\n"
               "export function twice(x: number) { return helper(helper(x)); }\n"
               "export function " + added + "() { return 1; }\n");
    DaemonResponse r = run(c.op, c.extra);
    ASSERT_TRUE(r.ok) << c.op << ": " << r.error.value_or("");
    EXPECT_FALSE(state_.runtime.cache_epoch().has_value()) << c.op;  // emptied before the write
    // The query after the write has to fill the runtime again, now from the new index, and so
    // finds the added function.
    EXPECT_EQ(symbol_hits(added), 1u) << c.op;
  }
}

// The write tools pass their arguments to the router's parameters.
TEST_F(WriteOpsTest, McpWriteToolsPassTheirArguments) {
  service::McpSqlServer server(repo_, art_, false);
  // Runs one tool, checks that both the tool call and the op inside it succeeded, and returns the
  // op's payload from the structured content.
  auto call = [&](const char* tool, const char* arguments) {
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed.ok());
    auto outcome = service::call_tool(server, tool, *parsed);
    EXPECT_TRUE(outcome.result.has_value()) << outcome.error.message;
    json::Value structured = outcome.result ? *outcome.result->find("structuredContent") : json::Value();
    EXPECT_EQ(*structured.find("ok"), json::Value(true)) << json::to_compact(structured);
    return structured.find("payload") ? *structured.find("payload") : json::Value();
  };
  // Nothing has changed since the fixture built the index, so the update is a no-op; what counts
  // is that both numbers arrive.
  json::Value update = call("quor_sql_auto_update", R"({"maxChanges":3,"pollIntervalMs":9})");
  EXPECT_EQ(update.find("mode")->as_string(), "noop");
  EXPECT_EQ(update.find("maxChanges")->to_u64(), 3u);
  EXPECT_EQ(update.find("pollIntervalMs")->to_u64(), 9u);
  fs::remove(repo_ / "src/main.ts");
  update = call("quor_sql_auto_update", R"({"reindexOnSurfaceChange":false})");
  EXPECT_EQ(update.find("mode")->as_string(), "stale");
  // Two files are left after the removal, so a count of 1 can come only from the `maxFiles`
  // argument.
  json::Value summary = call("quor_sql_reindex", R"({"maxFiles":1})");
  EXPECT_EQ(summary.find("counts")->find("files")->to_u64(), 1u);
}

}  // namespace
