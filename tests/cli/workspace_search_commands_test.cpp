// `workspace-ingest-sql` and `workspace-search-sql` through the real binary:
// the rerank receipt appears only when a rerank option is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::run_binary;
using test_support::TempDir;

// Runs a command that must succeed and returns its report. A failure is recorded without stopping
// the caller, which then works on an empty Value.
json::Value run_ok(const std::vector<std::string>& args) {
  auto r = run_binary(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto v = json::parse(r.out);
  EXPECT_TRUE(v.ok()) << r.out;
  return v.ok() ? *v : json::Value();
}

TEST(WorkspaceSearchCommand, RerankReceiptOnlyWithARerankOption) {
  TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "repo");
  const std::string home = (dir / "home").string();
  // Registers the empty repo folder as member "m". The search reports below list this one member.
  run_ok({"index-set-add", "--artifact-root", home, "--set", "s", "--repo-id", "m", "--root", (dir / "repo").string(),
          "--role", "product", "--tier", "hot"});
  // An unknown member is a warning, not an error, and "m" is not ingested in its place: the list
  // is present but empty.
  auto unknown = run_ok({"workspace-ingest-sql", "--artifact-root", home, "--member", "zz"});
  EXPECT_EQ(json::to_compact(*unknown.find("warnings")), R"(["unknown_member:zz"])");
  ASSERT_NE(unknown.find("members"), nullptr);
  EXPECT_EQ(unknown.find("members")->size(), 0u);

  std::vector<std::string> search = {"workspace-search-sql", "--artifact-root", home, "--query", "x", "--scope",
                                     "include-cold"};
  // "m" was registered but has no index, so the search lists it as missing_index instead of
  // dropping it.
  auto plain = run_ok(search);
  EXPECT_EQ(plain.find("rerank"), nullptr);
  ASSERT_EQ(plain.find("members")->size(), 1u);
  EXPECT_EQ(plain.find("members")->items()[0].find("participation")->as_string(), "missing_index");

  // Works on a copy, since the flag-only case below needs the arguments without a policy. p.json
  // does not exist, but with the gate closed the warning names the gate, not the file.
  auto with_policy = search;
  with_policy.insert(with_policy.end(), {"--workspace-rerank-policy", (dir / "p.json").string()});
  auto gate = run_ok(with_policy);
  ASSERT_NE(gate.find("rerank"), nullptr);
  EXPECT_EQ(json::to_compact(*gate.find("rerank")),
            R"({"active":false,"candidateCount":0,"featureCount":0,"requested":true,)"
            R"("rerankedCount":0,"warning":"workspace_rerank_inactive_gate_closed"})");

  auto with_flag = search;
  with_flag.push_back("--workspace-rerank-beta");
  EXPECT_EQ(run_ok(with_flag).find("rerank")->find("warning")->as_string(), "workspace_rerank_policy_missing");
  // With both options the gate is open and the policy is read, so the missing file shows up at
  // last.
  with_policy.push_back("--workspace-rerank-beta");
  EXPECT_TRUE(run_ok(with_policy).find("rerank")->find("warning")->as_string().starts_with(
      "workspace_rerank_policy_read_failed:No such file or directory"));
}

}  // namespace
