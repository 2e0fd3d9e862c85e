// `neighbors-sql`, `callers-sql` and `callees-sql` through the real binary,
// against a small index written with plain SQL: A and B call each other,
// C calls D1, D2 and D3, X lies in an outside repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql_index/artifacts.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;

namespace {

// Checks the graph walk subcommands from outside: exit code, error text and the JSON report of the
// binary. `build_index` writes a database of seven nodes and six edges together with its summary,
// the fixture places it where the binary looks by default, and its `run` starts the binary and
// parses what it prints. The index has to exist before the first `run`, which `SetUp` takes care
// of. `run` also leaves the raw text in `last_out` for byte comparisons until the next call
// replaces it. Two tests do without the fixture: one indexes real source first, the other has no
// index at all.
void check(const support::Status& status) {
  if (!status) throw std::runtime_error(status.error().message);
}

// Edge ranks are left out (deferred) unless `ranked`.
// The summary names `repo`, the repository the queries are run for.
void build_index(const fs::path& root, bool ranked, const fs::path& repo) {
  // SQLite creates a missing database file but not the directories above it.
  fs::create_directories(root);
  auto db = sql_index::Connection::open(root / "code-index.sqlite", sql_index::OpenMode::create);
  if (!db) throw std::runtime_error(db.error().message);
  check(sql_index::schema::apply_schema_with_mode(*db, false));
  const std::string epoch = "sha256:" + std::string(64, 'e');
  // Resolved once and used for both the epoch row and the summary, so the two name the same
  // repository even if the temporary directory is reached through a symbolic link.
  const std::string repo_root = fs::weakly_canonical(repo).string();
  // The epoch the summary below names, as a build stores it.
  auto epoch_row = db->execute(
      "INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, manifest_digest, indexed_at_ms, "
      "producer, producer_version, max_files, complete, file_count, parsed_file_count) "
      "VALUES (1, ?1, ?2, 'm', 0, 'test', '0', 10, 1, 3, 3)",
      epoch, repo_root);
  if (!epoch_row) throw std::runtime_error(epoch_row.error().message);
  // Rows refer to ids inserted before them: files to epoch 1, nodes to files, edges to nodes. The
  // tests lean on a few values: `e4` has confidence 0.9, so D2 sorts behind D1 and D3; `e6` is the
  // one `imports` edge and leads to X; `name_norm` is lower case, so a query for `b` can find B.
  check(db->exec(R"sql(
INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms,
                  source_epoch_id)
VALUES (1, 'src/a.ts', 'h', 1, '0', 'typescript', 'parsed', 0, 1),
       (2, 'src/c.ts', 'h', 1, '0', 'typescript', 'parsed', 0, 1),
       (3, 'external-repos/lib/x.ts', 'h', 1, '0', 'typescript', 'parsed', 0, 1);
INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, start_line, end_line)
VALUES (1, 'fn:A', 'function', 1, 'A', 1, 3), (2, 'fn:B', 'function', 1, 'B', 5, 7),
       (3, 'fn:C', 'function', 2, 'C', 1, 9), (4, 'fn:D1', 'function', 2, 'D1', 11, 12),
       (5, 'fn:D2', 'function', 2, 'D2', 13, 14), (6, 'fn:D3', 'function', 2, 'D3', 15, 16),
       (7, 'fn:X', 'function', 3, 'X', 1, 2);
INSERT INTO symbols(node_id, file_id, name, name_norm, qualified_name, kind, start_line, end_line)
SELECT node_id, file_id, display_name, lower(display_name), display_name, 'function', start_line, end_line FROM nodes;
INSERT INTO edges(edge_id, stable_key, from_node_id, to_node_id, kind, confidence, source, source_file_id,
                  created_at_ms)
VALUES (1, 'e1', 1, 2, 'calls', 1.0, 'tree-sitter', 1, 0), (2, 'e2', 2, 1, 'calls', 1.0, 'tree-sitter', 1, 0),
       (3, 'e3', 3, 4, 'calls', 1.0, 'tree-sitter', 2, 0), (4, 'e4', 3, 5, 'calls', 0.9, 'tree-sitter', 2, 0),
       (5, 'e5', 3, 6, 'calls', 1.0, 'tree-sitter', 2, 0), (6, 'e6', 1, 7, 'imports', 0.8, 'tree-sitter', 1, 0);
INSERT INTO edge_properties(edge_id, key, value) VALUES (3, 'sourceLine', '4');
)sql"));
  if (ranked) {
    // Ranks each node's edges with calls first (`kind <> 'calls'` is 0 for them), then by falling
    // confidence, then by node id. For C that gives D1 rank 1, D3 rank 2 and D2, with 0.9, rank 3.
    // The order must agree with the one the binary uses without ranks, because a test compares
    // both results.
    check(db->exec("INSERT INTO edge_ranks(edge_id, out_rank, in_rank) SELECT edge_id, "
                   "ROW_NUMBER() OVER (PARTITION BY from_node_id ORDER BY kind <> 'calls', confidence DESC, to_node_id), "
                   "ROW_NUMBER() OVER (PARTITION BY to_node_id ORDER BY kind <> 'calls', confidence DESC, from_node_id) "
                   "FROM edges"));
  }
  sql_index::artifacts::SummaryWriteInput input;
  input.repo_root_real_path = repo_root;
  // The same hash as in the epoch row above; change them together.
  input.source_epoch_hash = epoch;
  input.complete = true;
  // Comes back as the first warning in the reports, which shows that stored warnings are carried
  // over ahead of those a query adds.
  input.warnings = {"stored_warning:1"};
  input.snapshot_hash = "not-written";
  input.sqlite_hash = "sha256:" + std::string(64, 'd');
  input.durable = false;
  // Counted after the last insert, ranks included, so that the summary describes the finished
  // database.
  auto counts = sql_index::artifacts::count_receipt(*db);
  if (!counts) throw std::runtime_error(counts.error().message);
  input.counts = *counts;
  auto written = sql_index::artifacts::write_summary_with_counts_and_hashes_inner(root, std::move(input));
  if (!written) throw std::runtime_error(written.error().message);
}

// GoogleTest makes a new fixture object for each test, so each one has its own directory and index
// and may add to it freely.
class GraphWalkCommands : public ::testing::Test {
 protected:
  // Starts without edge ranks; the test that needs them builds a second index elsewhere.
  void SetUp() override { build_index(root(), /*ranked=*/false, dir.path / "repo"); }
  fs::path root() const { return dir.path / "repo/.quor/zero-rirudoraruvu"; }

  // Runs a subcommand against the repository (default artifact root) and
  // returns the parsed report.
  json::Value run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    // Inserted right behind the subcommand name, so `args` must hold at least that name. Tests
    // leave `--repo` out, since giving it twice is a usage error.
    args.insert(args.begin() + 1, {"--repo", (dir.path / "repo").string()});
    auto r = run_binary(args, "", env);
    // Stored before the checks, so the raw text is there even if parsing fails below.
    last_out = r.out;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A successful query must be silent on the error stream; its warnings belong in the report.
    EXPECT_EQ(r.err, "");
    auto parsed = json::parse(r.out);
    // Thrown rather than expected, because there is no value to return without a parsed report.
    if (!parsed) throw std::runtime_error("not JSON: " + r.out);
    return *parsed;
  }

  // A null pointer, as from a missing key, gives an empty list. The comparison then fails with a
  // readable difference instead of a crash.
  static std::vector<std::string> texts(const json::Value* v) {
    std::vector<std::string> out;
    if (v)
      for (const auto& item : v->items()) out.push_back(item.as_string());
    return out;
  }
  // Keeps the order of the report, so the tests check ranking as well as membership. The report
  // must have `results`.
  static std::vector<std::string> result_keys(const json::Value& report) {
    std::vector<std::string> out;
    for (const auto& hit : report.find("results")->items()) out.push_back(hit.find("stableKey")->as_string());
    return out;
  }

  TempDir dir;
  std::string last_out;
};

using Texts = std::vector<std::string>;

TEST_F(GraphWalkCommands, DepthZeroIsTheSeedAlone) {
  auto r = run({"neighbors-sql", "--stable-key", "fn:A", "--depth", "0"});
  EXPECT_EQ(r.find("op")->as_string(), "neighbors");
  // Has to stop the test on a mismatch, since the next line takes element 0.
  ASSERT_EQ(r.find("results")->size(), 1u);
  const auto& seed = r.find("results")->items()[0];
  // The seed was not reached over an edge, so it carries the markers `seed` and `parser_seed` and
  // full confidence instead of an edge's values.
  EXPECT_EQ(seed.find("direction")->as_string(), "seed");
  EXPECT_EQ(*seed.find("confidence")->to_f64(), 1.0);
  EXPECT_EQ(seed.find("source")->as_string(), "parser_seed");
  EXPECT_EQ(r.find("caps")->find("cycleGuard")->as_string(), "depth_zero_seed");
  EXPECT_EQ(texts(r.find("warnings")), (Texts{"stored_warning:1"}));
  // Printed with sorted keys, compact, one line.
  EXPECT_EQ(json::to_compact(json::sorted_keys(r)) + "\n", last_out);
}

TEST_F(GraphWalkCommands, ClampsAndCaps) {
  // Depth 9 is lowered to 5 and fanout 500 to 200. C has three edges and its callees lead no
  // further, so neither limit can cut anything here: the two reasons checked below come from
  // lowering the request.
  auto clamped = run({"neighbors-sql", "--stable-key", "fn:C", "--depth", "9", "--fanout", "500"});
  const auto* caps = clamped.find("caps");
  EXPECT_EQ(*caps->find("requestedDepth")->to_u64(), 9u);
  EXPECT_EQ(*caps->find("appliedDepth")->to_u64(), 5u);
  EXPECT_EQ(*caps->find("fanout")->to_u64(), 200u);
  auto reasons = texts(caps->find("truncatedBy"));
  // Searched for one by one, so their order and further reasons don't matter.
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "depth"), reasons.end());
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "fanout"), reasons.end());
  EXPECT_EQ(*caps->find("maxResults")->to_u64(), 80u);  // the command line's default

  auto paths = run({"neighbors-sql", "--stable-key", "fn:C", "--max-paths", "1"});
  // C has three callees, yet a budget of one path leaves none of them. The `maxPaths` reason is
  // what tells this apart from a node without neighbours.
  EXPECT_EQ(paths.find("results")->size(), 0u);
  EXPECT_EQ(texts(paths.find("caps")->find("truncatedBy")), (Texts{"maxPaths"}));
}

TEST_F(GraphWalkCommands, CycleAndUnknownDirection) {
  auto both = run({"neighbors-sql", "--stable-key", "fn:A", "--direction", "both", "--depth", "2",
                   "--edge-kinds", "calls"});
  // Copied because the next `run` overwrites `last_out`.
  const std::string both_out = last_out;
  // A and B are joined by two edges, `e1` out and `e2` in, yet B is listed once. The second step
  // would lead back to A, which is reported as `cycle` instead of a result.
  EXPECT_EQ(result_keys(both), (Texts{"fn:B"}));
  EXPECT_EQ(texts(both.find("caps")->find("truncatedBy")), (Texts{"cycle"}));
  run({"neighbors-sql", "--stable-key", "fn:A", "--direction", "sideways", "--depth", "2", "--edge-kinds", "calls"});
  // The parser lets an unknown direction through, and the walk treats it as `both`, down to the
  // same bytes.
  EXPECT_EQ(last_out, both_out);
}

TEST_F(GraphWalkCommands, RanklessWarningAndRepeatableOutput) {
  auto r = run({"neighbors-sql", "--stable-key", "fn:C", "--depth", "3"});
  EXPECT_EQ(r.find("caps")->find("rankingMode")->as_string(), "rankless_deterministic");
  // The order is fixed: the stored warning first, then the one added for the missing ranks.
  EXPECT_EQ(texts(r.find("warnings")), (Texts{"stored_warning:1", "rankless_graph_ready:edge_ranks_deferred"}));
  const std::string first = last_out;
  run({"neighbors-sql", "--stable-key", "fn:C", "--depth", "3"});
  // The order must not depend on how SQLite happens to return rows; equal calls give equal bytes.
  EXPECT_EQ(last_out, first);
  auto per_kind = run({"neighbors-sql", "--stable-key", "fn:C", "--depth", "3"}, {"QUOR_SQL_RANKLESS_PER_KIND=1"});
  // The environment variable may change how the edges are fetched, but not which results come out
  // or their order.
  EXPECT_EQ(json::to_compact(*per_kind.find("results")), json::to_compact(*r.find("results")));

  // Written outside the repository, so it leaves the rankless index in place. The summary still
  // names the same repository, and `--artifact-root` selects the index.
  build_index(dir.path / "ranked", /*ranked=*/true, dir.path / "repo");
  auto ranked = run({"neighbors-sql", "--artifact-root", (dir.path / "ranked").string(), "--stable-key", "fn:C",
                     "--depth", "3"});
  EXPECT_EQ(ranked.find("caps")->find("rankingMode")->as_string(), "edge_ranks");
  EXPECT_EQ(texts(ranked.find("warnings")), (Texts{"stored_warning:1"}));
  // Compares just the results, since mode and warnings differ on purpose. Ranks may speed up a
  // walk but must not reorder it.
  EXPECT_EQ(json::to_compact(*ranked.find("results")), json::to_compact(*r.find("results")));
}

TEST_F(GraphWalkCommands, TraversalScopesAndKindLists) {
  auto include = run({"neighbors-sql", "--stable-key", "fn:A", "--depth", "1", "--direction", "out"});
  // X lies under `external-repos/`, which makes it cold. The default scope `include-cold` still
  // returns it, behind B because calls come before imports.
  EXPECT_EQ(result_keys(include), (Texts{"fn:B", "fn:X"}));
  auto resident =
      run({"neighbors-sql", "--stable-key", "fn:A", "--depth", "1", "--direction", "out", "--traversal-scope",
           "resident"});
  EXPECT_EQ(result_keys(resident), (Texts{"fn:B"}));
  EXPECT_EQ(resident.find("caps")->find("traversalScope")->as_string(), "resident");
  auto boundary = run({"neighbors-sql", "--stable-key", "fn:A", "--depth", "2", "--direction", "out",
                       "--traversal-scope", "boundary", "--cold-boundary-fanout", "0"});
  // With a cold fanout of 0 the walk doesn't enter X, but counts it as skipped, so the reader can
  // see that something was left out.
  EXPECT_EQ(result_keys(boundary), (Texts{"fn:B"}));
  EXPECT_EQ(*boundary.find("caps")->find("coldNodesSkipped")->to_u64(), 1u);
  auto kinds = run({"neighbors-sql", "--stable-key", "fn:A", "--depth", "1", "--edge-kinds", "tests,imports",
                    "--edge-kinds", "documents"});
  // Values from both occurrences are passed on in order, including kinds that have no edge in this
  // index.
  EXPECT_EQ(texts(kinds.find("caps")->find("edgeKinds")), (Texts{"tests", "imports", "documents"}));
  // The direction is left at `both`, yet `e6` is the single edge of these kinds, so X is the one
  // hit.
  EXPECT_EQ(result_keys(kinds), (Texts{"fn:X"}));
}

TEST_F(GraphWalkCommands, CallersAndCallees) {
  // No seed: a usage error before any handler runs.
  auto none = run_binary({"callers-sql", "--repo", (dir.path / "repo").string()});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("--query or --stable-key is required")) << none.err;
  auto unknown = run({"callers-sql", "--query", "nothing_named_so"});
  // A name that matches nothing is a valid question: the exit code stays 0, the report repeats the
  // query as its seed, and a warning tells of the miss.
  EXPECT_EQ(unknown.find("seedStableKey")->as_string(), "query:nothing_named_so");
  EXPECT_EQ(texts(unknown.find("warnings")), (Texts{"stored_warning:1", "callers_seed_not_found"}));

  auto one = run({"callees-sql", "--stable-key", "fn:C", "--limit", "0"});
  EXPECT_EQ(one.find("op")->as_string(), "callees");
  // A limit of 0 is raised to 1. C has three callees, so the cut is reported as `maxResults`.
  EXPECT_EQ(one.find("results")->size(), 1u);
  EXPECT_EQ(texts(one.find("caps")->find("truncatedBy")), (Texts{"maxResults"}));
  auto big = run({"callees-sql", "--stable-key", "fn:C", "--limit", "5000"});
  EXPECT_EQ(*big.find("caps")->find("maxResults")->to_u64(), 1000u);
  // D3 comes before D2 although its id is higher: confidence 1.0 goes before 0.9, and the id
  // decides just between equals such as D1 and D3.
  EXPECT_EQ(result_keys(big), (Texts{"fn:D1", "fn:D3", "fn:D2"}));

  auto by_name = run({"callers-sql", "--query", "b"});
  EXPECT_EQ(by_name.find("seedStableKey")->as_string(), "query:b");
  // Lower case `b` finds B, and `e1` from A is the one call into it.
  EXPECT_EQ(result_keys(by_name), (Texts{"fn:A"}));
  EXPECT_EQ(by_name.find("results")->items()[0].find("direction")->as_string(), "in");
}

// The largest counts clamp; a negative count is a usage error.
TEST_F(GraphWalkCommands, HugeAndNegativeCounts) {
  // The largest unsigned 64-bit number. Adding 1 to it wraps to 0, so a limit has to be clamped
  // before it is used in a sum.
  const std::string max = "18446744073709551615";
  auto walk = run({"neighbors-sql", "--stable-key", "fn:C", "--depth", max, "--fanout", max, "--max-paths", max,
                   "--max-results", max, "--cold-boundary-fanout", max});
  const auto* caps = walk.find("caps");
  // The request is repeated unchanged, even at this size, while `appliedDepth` shows the limit in
  // force.
  EXPECT_EQ(caps->find("requestedDepth")->to_u64(), std::optional<std::uint64_t>(UINT64_MAX));
  EXPECT_EQ(*caps->find("appliedDepth")->to_u64(), 5u);
  EXPECT_EQ(*caps->find("maxPaths")->to_u64(), 5000u);
  EXPECT_EQ(*caps->find("maxResults")->to_u64(), 1000u);
  // C has no callers, so its three callees are the whole result and the huge limits add nothing.
  EXPECT_EQ(walk.find("results")->size(), 3u);
  auto calls = run({"callers-sql", "--stable-key", "fn:A", "--limit", max});
  // For callers the limit also sets the fanout, here clamped to 1000 instead of the 200 that
  // `neighbors-sql` allows.
  EXPECT_EQ(*calls.find("caps")->find("fanout")->to_u64(), 1000u);
  for (std::vector<std::string> args : {std::vector<std::string>{"neighbors-sql", "--stable-key", "k", "--depth", "-1"},
                                        std::vector<std::string>{"callees-sql", "--limit", "-5"}}) {
    // No index lies directly in this directory, which would end with status 1. Status 2 therefore
    // shows that the count was refused before the index was looked for.
    args.insert(args.end(), {"--repo", dir.path.string()});
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "");
  }
}

// The whole road on a repository indexed by `index-sql` with deferred edge
// ranks, then warmed up: rankless first, ranked after, the same results.
TEST(GraphWalkCommandsOnBuiltIndex, DeferredRanksThenWarmup) {
  TempDir dir;
  const fs::path repo = dir.path / "repo";
  // Alpha and beta call each other, which gives a cycle, and gamma calls three functions, so that
  // a limit can cut its list.
  test_support::write_file(repo / "src/a.ts",
                           "export function alpha() { return beta(); }\n"
                           "export function beta() { return alpha(); }\n"
                           "export function gamma() { one(); two(); three(); }\n"
                           "export function one() { return 1; }\n"
                           "export function two() { return 2; }\n"
                           "export function three() { return 3; }\n");
  auto built = run_binary({"index-sql", "--repo", repo.string(), "--defer-edge-ranks"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  // Counterpart of the fixture's `run` for this test. `args` must again start with the subcommand,
  // as `--repo` goes in behind it.
  auto report = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--repo", repo.string()});
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto parsed = json::parse(r.out);
    if (!parsed) throw std::runtime_error("not JSON: " + r.out);
    return *parsed;
  };
  auto keys = [](const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& hit : v.find("results")->items()) out.push_back(hit.find("stableKey")->as_string());
    return out;
  };
  // The key is built from language, path, name and kind, so renaming the file or the function
  // above changes it.
  const std::string alpha = "symbol:typescript:src/a.ts:alpha:function";
  auto rankless = report({"neighbors-sql", "--stable-key", alpha, "--depth", "2"});
  EXPECT_EQ(rankless.find("caps")->find("rankingMode")->as_string(), "rankless_deterministic");
  // A reference into `rankless`, which therefore has to stay alive and unchanged while the
  // warnings are read.
  const auto& warnings = rankless.find("warnings")->items();
  // Calling `back()` on an empty list is undefined, so the test must stop here.
  ASSERT_FALSE(warnings.empty());
  // Looks at the last warning alone, since indexing may have stored others ahead of it.
  EXPECT_EQ(warnings.back().as_string(), "rankless_graph_ready:edge_ranks_deferred");
  EXPECT_EQ(keys(rankless).front(), "symbol:typescript:src/a.ts:beta:function");

  // Fills in the ranks in the same index, so the repeated query below differs from the first one
  // in nothing but their presence.
  auto warm = run_binary({"warmup-sql", "--repo", repo.string(), "--edge-ranks"});
  ASSERT_EQ(warm.exit_code, 0) << warm.err;
  auto ranked = report({"neighbors-sql", "--stable-key", alpha, "--depth", "2"});
  EXPECT_EQ(ranked.find("caps")->find("rankingMode")->as_string(), "edge_ranks");
  for (const auto& w : ranked.find("warnings")->items())
    EXPECT_NE(w.as_string(), "rankless_graph_ready:edge_ranks_deferred");
  EXPECT_EQ(json::to_compact(*ranked.find("results")), json::to_compact(*rankless.find("results")));

  auto callees = report({"callees-sql", "--query", "gamma", "--limit", "0"});
  // Gamma has three callees; the limit of 0 counts as 1 and leaves one of them.
  EXPECT_EQ(callees.find("results")->size(), 1u);
  EXPECT_EQ(callees.find("caps")->find("truncatedBy")->items().at(0).as_string(), "maxResults");
  auto callers = report({"callers-sql", "--query", "beta"});
  EXPECT_EQ(keys(callers), std::vector<std::string>{alpha});
}

// The arguments are well formed, so this is a failure at run time with status 1, not a usage error
// with status 2.
TEST(GraphWalkCommandErrors, MissingIndexExitsOneWithTheMessage) {
  TempDir dir;
  for (std::vector<std::string> args : {std::vector<std::string>{"neighbors-sql", "--stable-key", "k"},
                                        std::vector<std::string>{"callers-sql", "--query", "q"},
                                        std::vector<std::string>{"callees-sql", "--stable-key", "k"}}) {
    args.insert(args.end(), {"--repo", dir.path.string()});
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    // The message names the default artifact root under `--repo` and the command that creates the
    // index, so both are part of what callers may rely on.
    EXPECT_TRUE(r.err.starts_with("no index at " + (dir.path / ".quor/zero-rirudoraruvu").string() + " (run index-sql)"))
        << r.err;
  }
}

}  // namespace
