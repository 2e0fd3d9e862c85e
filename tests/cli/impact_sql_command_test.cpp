// `impact-sql` through the real binary: default artifact root, output form,
// seeds, clamps, determinism and errors.
#include <gtest/gtest.h>

#include <string>

#include "sql_index/artifacts.h"
#include "sql_index/schema.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;

namespace {

// A repository whose default artifact root holds an index with one file
// and its symbol X.
struct ImpactCommand : ::testing::Test {
  // Members initialise in declaration order: dir comes first because repo is built from it, and
  // root from repo.
  TempDir dir;
  std::filesystem::path repo = dir.path / "repo";
  std::filesystem::path root = repo / ".quor/zero-rirudoraruvu";

  // Fills the root from the parents down: schema, epoch, file, nodes, then the summary that names
  // the same epoch. A failed ASSERT here ends the setup, and gtest then skips the test body.
  void SetUp() override {
    std::filesystem::create_directories(root);
    auto db = sql_index::Connection::open(root / "code-index.sqlite", sql_index::OpenMode::create);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(sql_index::schema::apply_schema_with_mode(*db, false).ok());
    // One string goes into both the epoch row and the summary, so the two agree; changing only one
    // would make the fixture inconsistent.
    const std::string epoch = "sha256:" + std::string(64, 'e');
    // The epoch the summary below names, as a build stores it.
    auto epoch_row = db->execute(
        "INSERT INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, manifest_digest, "
        "indexed_at_ms, producer, producer_version, max_files, complete, file_count, parsed_file_count) "
        "VALUES (1, ?1, ?2, 'm', 0, 'p', '0', 1, 1, 1, 1)",
        epoch, repo.string());
    ASSERT_TRUE(epoch_row.ok()) << epoch_row.error().message;
    // The file row points at epoch 1 and both nodes point at file 1. Only X has a line range, 3 to
    // 4, which a later case expects back as the reference "src/x.ts:3-4".
    auto rows = db->exec(
        "INSERT INTO files(file_id, path, content_hash, size_bytes, modified_nanos, language, parse_status, "
        "updated_at_ms, source_epoch_id) VALUES (1, 'src/x.ts', 'h', 1, '0', 'typescript', 'parsed', 0, 1);"
        "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, start_line, end_line) "
        "VALUES (1, 'file:src/x.ts', 'file', 1, 'src/x.ts', NULL, NULL), (2, 'X', 'symbol', 1, 'X', 3, 4);");
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    sql_index::artifacts::SummaryWriteInput input;
    input.repo_root_real_path = repo;
    input.source_epoch_hash = epoch;
    input.complete = true;
    // The command must carry this through to its own warnings; the case without inputs expects it
    // there as the only entry.
    input.warnings = {"summary_warning:kept"};
    input.snapshot_hash = "not-written";
    input.sqlite_hash = "deferred";
    input.durable = false;
    ASSERT_TRUE(sql_index::artifacts::write_summary_with_counts_and_hashes_inner(root, std::move(input)).ok());
  }

  // Puts the subcommand and repository in front, so a case passes only its own options. It also
  // holds each successful run to one output form: nothing on standard error and a single line of
  // JSON.
  json::Value run_ok(std::vector<std::string> args) {
    args.insert(args.begin(), {"impact-sql", "--repo", repo.string()});
    auto r = run_binary(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
    // The first newline must be the last byte. With empty output both sides would be npos and this
    // would pass, which is why emptiness is checked separately above.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    auto v = json::parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    // EXPECT does not stop the function, so a failed parse has to leave here before the value is
    // dereferenced.
    if (!v.ok()) return json::Value();
    EXPECT_EQ(json::to_compact(json::sorted_keys(*v)) + "\n", r.out);  // keys sorted, compact
    return std::move(v).value();
  }
};

TEST_F(ImpactCommand, NoInputsGiveNoSeedsAndTheVelistoReceipt) {
  auto v = run_ok({});
  EXPECT_EQ(v.find("op")->as_string(), "impact");
  EXPECT_EQ(v.find("seeds")->size(), 0u);
  EXPECT_EQ(v.find("impacted")->size(), 0u);
  EXPECT_EQ(v.find("caps")->find("cycleGuard")->as_string(), "vrel_queue_visited_set");
  EXPECT_EQ(*v.find("caps")->find("maxResults")->to_u64(), 500u);  // the command line's default
  const auto* velisto = v.find("velistoBlastReceipt");
  ASSERT_NE(velisto, nullptr);
  EXPECT_EQ(velisto->find("contractVersion")->as_string(), "velisto_blast_vrel.v1");
  EXPECT_EQ(velisto->find("generator")->as_string(), "vrel_sql_index");
  // The key must be absent altogether, not present with an empty list.
  EXPECT_EQ(v.find("candidateFeatureRows"), nullptr);
  EXPECT_EQ(json::to_compact(*v.find("warnings")), R"(["summary_warning:kept"])");
}

// Both inputs become seeds, the path with a "file:" prefix, but no node exists for no/such.ts. At
// depth 0 nothing beyond the seeds is reached, so X is the only impacted entry.
TEST_F(ImpactCommand, StableKeyAndMissingPathAtDepthZero) {
  auto v = run_ok({"--stable-key", "X", "--changed-path", "no/such.ts", "--depth", "0"});
  EXPECT_EQ(json::to_compact(*v.find("seeds")), R"(["X","file:no/such.ts"])");
  ASSERT_EQ(v.find("impacted")->size(), 1u);
  const auto& x = v.find("impacted")->items()[0];
  EXPECT_EQ(x.find("stableKey")->as_string(), "X");
  EXPECT_EQ(*x.find("nearestDepth")->to_u64(), 0u);
  EXPECT_EQ(json::to_compact(*x.find("reasons")), R"(["graph_neighbor"])");
  EXPECT_DOUBLE_EQ(*x.find("riskScore")->to_f64(), 0.35);
  ASSERT_EQ(v.find("reviewRefs")->size(), 1u);
  EXPECT_EQ(v.find("reviewRefs")->items()[0].find("refId")->as_string(), "src/x.ts:3-4");
}

// The request is reported as given while the limits are clamped: depth 9 stays 9 in requestedDepth
// and becomes 5 in appliedDepth, and 0 results becomes 1.
TEST_F(ImpactCommand, ClampsDepthAndMaxResults) {
  auto v = run_ok({"--stable-key", "X", "--depth", "9", "--max-results", "0"});
  const auto* caps = v.find("caps");
  EXPECT_EQ(*caps->find("requestedDepth")->to_u64(), 9u);
  EXPECT_EQ(*caps->find("appliedDepth")->to_u64(), 5u);
  EXPECT_EQ(*caps->find("maxResults")->to_u64(), 1u);
  EXPECT_EQ(caps->find("command")->as_string(), "impact-sql");
}

TEST_F(ImpactCommand, SameOutputTwiceAndCommaPathsStayWhole) {
  std::vector<std::string> args = {"impact-sql", "--repo", repo.string(), "--changed-path", "src/x.ts,b.ts",
                                   "--changed-path", "src/x.ts"};
  auto a = run_binary(args);
  auto b = run_binary(args);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  auto v = json::parse(a.out);
  ASSERT_TRUE(v.ok());
  // Splitting at the comma would make the first seed "file:src/x.ts". Sorting would put that one
  // first too, so this also pins the order of the arguments.
  EXPECT_EQ(v->find("seeds")->items()[0].as_string(), "file:src/x.ts,b.ts");
}

TEST_F(ImpactCommand, MissingIndexIsAnErrorOnStandardError) {
  auto r = run_binary({"impact-sql", "--repo", repo.string(), "--artifact-root", (dir.path / "none").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  // Only the database goes; the summary stays, so this run fails on SQLite rather than on an empty
  // artifact root as above.
  std::filesystem::remove(root / "code-index.sqlite");
  auto no_db = run_binary({"impact-sql", "--repo", repo.string()});
  EXPECT_EQ(no_db.exit_code, 1);
  EXPECT_EQ(no_db.err.rfind("sqlite error: ", 0), 0u) << no_db.err;
}

}  // namespace
