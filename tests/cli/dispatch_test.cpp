/*
 * Checks the table that maps subcommands to handlers and the runner that prints their results. The
 * first group reads table rows and derives artifact roots from option structs. The second passes
 * hand-made entries with stub handlers to run_command, so printing and exit status are tested
 * apart from the real handlers. There the output goes to temporary streams that are read back
 * after the call, except in the failed-write case, which needs a child process because run_command
 * ends it.
 */
#include <gtest/gtest.h>

#include "cli/command_dispatch.h"
#include "cli/handlers.h"
#include "test_support.h"

namespace cli {
namespace {

template <std::size_t... I>
void expect_root_matches_repo_option(std::index_sequence<I...>) {
  // The root subcommands are exactly those with `--repo` and an optional
  // `--artifact-root`; there are 20 of them.
  std::size_t roots = 0;
  (
      [&] {
        using T = std::variant_alternative_t<I, Command>;
        // T depends on I, so a missing member makes this false instead of stopping the build. A
        // struct whose artifact_root is not optional lacks has_value() and gives false as well.
        constexpr bool has_repo = requires(T t) {
          t.repo;
          t.artifact_root.has_value();
        };
        EXPECT_EQ(dispatch_table()[I].root, has_repo) << kSubcommandNames[I];
        // The check per row still passes if both sides turn false together, as after a field
        // rename. The total catches that.
        roots += dispatch_table()[I].root ? 1 : 0;
      }(),
      ...);
  EXPECT_EQ(roots, 20u);
}

TEST(Dispatch, RootSubcommands) {
  expect_root_matches_repo_option(std::make_index_sequence<kSubcommandCount>{});
  // Positions are fixed: 0 and 1 are index and query, 32 and 33 the two MCP servers. A subcommand
  // inserted before them shifts these.
  EXPECT_EQ(dispatch_table()[0].output, OutputForm::indented_unless_json);
  EXPECT_EQ(dispatch_table()[1].output, OutputForm::indented_unless_json);
  EXPECT_EQ(dispatch_table()[32].output, OutputForm::none);
  EXPECT_EQ(dispatch_table()[33].output, OutputForm::none);
}

TEST(Dispatch, DefaultArtifactRootIsPlainJoinOfRepo) {
  StatusSql s;
  s.repo = "R";
  EXPECT_EQ(default_artifact_root(Command{s}), Path("R/.quor/zero-rirudoraruvu"));
  // No canonicalisation: ".." and missing directories stay as written.
  IndexSql idx;
  idx.repo = "../some/where";
  EXPECT_EQ(default_artifact_root(Command{idx}), Path("../some/where/.quor/zero-rirudoraruvu"));
  McpHttp http;
  http.repo = "/abs/repo/";
  EXPECT_EQ(make_invocation(Command{http}).artifact_root, Path("/abs/repo/.quor/zero-rirudoraruvu"));
}

TEST(Dispatch, ExplicitArtifactRootWinsEvenInsideAnotherRepository) {
  test_support::TempDir dir;
  test_support::write_file(dir / "repo/.quor/zero-rirudoraruvu/summary.json", "{}");
  // The explicit root lies under another directory with its own .git, while the repo already has a
  // summary.json. Neither may redirect the result.
  test_support::write_file(dir / "other/.git/HEAD", "ref: refs/heads/main\n");
  Path inside_other = dir / "other/.quor/zero-rirudoraruvu";
  ResidencySql s;
  s.repo = dir / "repo";
  s.artifact_root = inside_other;
  EXPECT_EQ(default_artifact_root(Command{s}), inside_other);
  MemoryExtractSql m;
  m.repo = dir / "repo";
  EXPECT_EQ(default_artifact_root(Command{m}), dir / "repo" / ".quor/zero-rirudoraruvu");
}

TEST(Dispatch, NonRootSubcommandsKeepTheirOwnPaths) {
  IndexSetAdd add;
  add.artifact_root = "catalog";
  auto inv = make_invocation(Command{add});
  // The catalog path stays in the subcommand's own struct. The invocation's root is filled only
  // for root subcommands.
  EXPECT_FALSE(inv.artifact_root);
  EXPECT_EQ(args<IndexSetAdd>(inv).artifact_root, Path("catalog"));
  Index index;
  index.repo_path = "R";
  EXPECT_FALSE(default_artifact_root(Command{index}));
  EXPECT_FALSE(default_artifact_root(Command{AuditPaths{}}));
  EXPECT_FALSE(default_artifact_root(Command{WorkspaceSearchSql{}}));
}

TEST(Dispatch, SubcommandNames) {
  EXPECT_EQ(subcommand_name(Command{ReuseOpportunityCandidatesSql{}}), "reuse-opportunity-candidates-sql");
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

namespace json = support::json;

// Leaves the stream open for the caller to close. A stream used for both writing and reading needs
// a flush or a reposition between the two.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

struct Run {
  int status;
  std::string out, err;
};

// Takes the entry as an argument instead of looking it up, so a test can pair any command with any
// handler and output form.
Run run(Command command, DispatchEntry entry) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = run_command(std::move(command), entry, out, err);
  Run r{status, contents(out), contents(err)};
  std::fclose(out);
  std::fclose(err);
  return r;
}

// Keys are set out of order, files before edges and kind before counts, so sorted output must come
// from the printing side. The root key appears only when the invocation has a root.
support::Result<json::Value> report_handler(const Invocation& inv) {
  json::Value counts = json::Value::object();
  counts.set("files", 2);
  counts.set("edges", 1);
  json::Value v = json::Value::object();
  v.set("kind", "k");
  v.set("counts", std::move(counts));
  if (inv.artifact_root) v.set("root", inv.artifact_root->string());
  return v;
}

support::Result<json::Value> failing_handler(const Invocation&) {
  return support::Error::invalid_data("sqlite error: database is locked");
}

TEST(RunCommand, CompactReportWithSortedKeys) {
  StatusSql s;
  s.repo = "R";
  auto r = run(Command{s}, {report_handler, true, OutputForm::compact});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"counts\":{\"edges\":1,\"files\":2},\"kind\":\"k\",\"root\":\"R/.quor/zero-rirudoraruvu\"}\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunCommand, IndexIsIndentedUnlessJson) {
  Index index;
  index.repo_path = "R";
  auto pretty = run(Command{index}, {report_handler, false, OutputForm::indented_unless_json});
  EXPECT_EQ(pretty.out, "{\n  \"counts\": {\n    \"edges\": 1,\n    \"files\": 2\n  },\n  \"kind\": \"k\"\n}\n");
  index.json = true;
  auto compact = run(Command{index}, {report_handler, false, OutputForm::indented_unless_json});
  EXPECT_EQ(compact.out, "{\"counts\":{\"edges\":1,\"files\":2},\"kind\":\"k\"}\n");
}

TEST(RunCommand, HandlerErrorGoesToStandardErrorOnly) {
  auto r = run(Command{StatusSql{}}, {failing_handler, true, OutputForm::compact});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sqlite error: database is locked\n");
}

TEST(RunCommand, ServersPrintNothing) {
  auto r = run(Command{McpSql{}}, {report_handler, true, OutputForm::none});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(RunCommand, BindRefusalComesBeforeTheHandler) {
  McpHttp h;
  h.bind = *parse_socket_address("0.0.0.0:8765");
  // This handler would succeed and print nothing, so status 1 and the message can only come from
  // the bind check.
  auto r = run(Command{h}, {report_handler, true, OutputForm::none});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mcp-http refuses non-loopback bind 0.0.0.0:8765; pass --allow-non-loopback deliberately\n");
}

// Opening /dev/full works but writing to it fails. Reaching the final _Exit(0) would mean
// run_command returned, so the expected 101 has to come from inside it.
TEST(RunCommandDeathTest, FailedWriteIsInternalError) {
  EXPECT_EXIT(
      {
        std::FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) std::_Exit(101);
        run_command(Command{StatusSql{}}, {report_handler, true, OutputForm::compact}, full, stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "^write newline: ");
}

}  // namespace
}  // namespace cli
