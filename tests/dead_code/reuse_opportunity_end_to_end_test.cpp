// The reuse-opportunity query through the built executable: the
// subcommand, the daemon's op, the MCP tool and `warmup-sql --candidates`,
// on an index built by a default `index-sql` (which leaves the reuse
// candidates to the first query).
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "end_to_end.h"
#include "sql_index/sqlite.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using end_to_end::object;
using json::Value;

// The second segment is the kind name that `--candidate-kind` takes, so a test can ask for one
// kind and compare against the matching id.
const std::string kAbstraction = "reuse_opportunity_candidate:abstraction_reuse_opportunity:ui_component:user";
const std::string kComponent = "reuse_opportunity_candidate:component_reuse_opportunity:ui_component:user";
// Expected as the last entry of `warnings`, since the test repository has no ledger database.
const std::string kLedgerMissing = "evidence_ledger_recall_unavailable:ledger_db_missing";

// Two components in separate trees, the second importing the first. The paths matter to the tests:
// a prefix of `apps/web` must select a candidate and `docs` must select none.
const std::vector<std::pair<std::string, std::string>> kUserFiles = {
    {"packages/ui/components/UserList.tsx",
     "export function UserList(props: { names: string[] }) {\n  return props.names.join(\",\");\n}\n"},
    {"apps/web/components/UserCard.tsx",
     "import { UserList } from \"../../../packages/ui/components/UserList\";\n"
     "export function UserCard(props: { names: string[] }) {\n  return UserList(props);\n}\n"},
};

// Looks up a member and falls back to one shared default value, so a missing key shows up as a
// failed comparison instead of a null dereference. The fallback is static because a reference to
// it is returned. A found member is a reference into `v`, so `v` must outlive its use.
const Value& at(const Value& v, std::string_view key) {
  static const Value missing;
  const Value* m = v.find(key);
  return m != nullptr ? *m : missing;
}

// Keeps the report's order, so comparisons with an expected vector check order and duplicates as
// well as membership.
std::vector<std::string> candidate_ids(const Value& report) {
  std::vector<std::string> out;
  for (const Value& c : at(report, "candidates").items()) out.push_back(at(c, "candidateId").as_string());
  return out;
}

class ReuseEndToEnd : public ::testing::Test {
 protected:
  fs::path art() const { return repo_ / ".quor/zero-rirudoraruvu"; }

  std::string marker() const {
    auto db = sql_index::Connection::open(art() / "code-index.sqlite", sql_index::OpenMode::read_only);
    if (!db.ok()) return "<no db>";
    auto v = db->query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'reuseCandidatesEpoch'");
    return v.ok() && *v ? **v : "<none>";
  }
  // The epoch of the index itself. The candidates are current when marker() equals this value.
  std::string epoch() const {
    auto summary = json::parse(test_support::read_file(art() / "summary.json"));
    return summary.ok() ? at(*summary, "sourceEpochHash").as_string() : "<no summary>";
  }

  // The subcommand's printed report.
  Value command(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"reuse-opportunity-candidates-sql", "--repo", repo_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // EXPECT, not ASSERT: a fatal gtest assertion needs a function returning void, and this one
    // returns the report.
    auto r = test_support::run_binary(args, "", end_to_end::kEnv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return end_to_end::parse(r.out);
  }

  // Must stay declared before `repo_`, whose initializer uses it; members are initialized in
  // declaration order.
  test_support::TempDir tmp_;
  fs::path repo_ = tmp_ / "repo";
};

TEST_F(ReuseEndToEnd, SubcommandDaemonAndMcpGiveTheSameReport) {
  end_to_end::index_repo(repo_, kUserFiles);
  // Has to run before the first query: indexing leaves the marker behind the epoch, and command()
  // is what brings it level.
  EXPECT_NE(marker(), epoch());
  Value report = command();
  EXPECT_EQ(marker(), epoch());

  EXPECT_EQ(at(report, "op"), Value("reuse_opportunity_candidates"));
  EXPECT_EQ(json::to_compact(at(report, "safetyLanguage")),
            R"(["no automatic refactor","report_only","candidate_only","requires_human_verification_before_refactor"])");
  for (const char* key : {"sourceWrites", "destructiveActionAllowed", "autoRefactorAllowed"})
    EXPECT_EQ(at(report, key), Value(false)) << key;
  // Fatal, because back() on an empty list below would be undefined.
  ASSERT_FALSE(at(report, "warnings").items().empty());
  EXPECT_EQ(at(report, "warnings").items().back(), Value(kLedgerMissing));
  // Without a kind the component row is not read.
  EXPECT_EQ(candidate_ids(report), std::vector<std::string>{kAbstraction});
  for (const Value& c : at(report, "candidates").items()) {
    EXPECT_EQ(at(c, "candidateOnly"), Value(true));
    EXPECT_EQ(at(c, "reviewOnly"), Value(true));
    ASSERT_FALSE(at(c, "refs").items().empty());
    EXPECT_EQ(at(at(c, "refs").items()[0], "role"), Value("representative"));
    EXPECT_NE(at(c, "rankPolicy").find("reuseCandidateMemory"), nullptr);
  }

  EXPECT_EQ(candidate_ids(command({"--candidate-kind", "component_reuse_opportunity"})),
            std::vector<std::string>{kComponent});
  // A misspelt kind or subtype is an error on stderr, never an empty report.
  for (const auto& [flag, value, what] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"--reuse-subtype", "no_such_subtype", "reuse subtype"},
           {"--candidate-kind", "abstraction-reuse-opportunity", "candidate kind"}}) {
    // Runs the binary directly because command() expects exit code 0.
    auto r = test_support::run_binary({"reuse-opportunity-candidates-sql", "--repo", repo_.string(), flag, value}, "",
                                      end_to_end::kEnv);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "");
    // For the first case the text must contain: unknown reuse subtype "no_such_subtype"; known: .
    // The second case has hyphens where the real kind has underscores, so near misses are rejected
    // too.
    EXPECT_NE(r.err.find("unknown " + what + " \"" + value + "\"; known: "), std::string::npos) << r.err;
  }
  // A leading "./" and a trailing slash still match. A prefix that matches nothing is a success
  // with an empty list, unlike an unknown kind, since command() also checks the exit code.
  EXPECT_EQ(candidate_ids(command({"--path-prefix", "./apps/web/"})), std::vector<std::string>{kAbstraction});
  EXPECT_EQ(candidate_ids(command({"--path-prefix", "docs"})), std::vector<std::string>{});
  EXPECT_EQ(candidate_ids(command({"--exclude-external-corpus"})), std::vector<std::string>{kAbstraction});
  // Out-of-range limits are accepted rather than refused, and only the upper bound is checked: 0
  // may yield at most one candidate, 5000 at most 1000.
  EXPECT_LE(at(command({"--limit", "0"}), "candidates").size(), 1u);
  EXPECT_LE(at(command({"--limit", "5000"}), "candidates").size(), 1000u);

  // Sent to both the daemon and the MCP tool, so index i means the same request in both result
  // lists.
  const std::vector<Value> requests = {
      Value::object(),
      object({{"candidateKind", "component_reuse_opportunity"}}),
      // The kind comes from `query` when `candidateKind` is absent.
      object({{"query", "component_reuse_opportunity"}}),
  };
  std::vector<Value> daemon_payloads;
  {
    end_to_end::Daemon daemon(repo_);
    for (const Value& fields : requests) {
      Value response = daemon.ask("reuse_opportunity_candidates", fields);
      EXPECT_EQ(at(response, "ok"), Value(true)) << json::to_compact(response);
      daemon_payloads.push_back(at(response, "payload"));
    }
  }
  // The first request has no fields, just as `report` was made with no flags. The printed side has
  // its keys sorted first, so only content and candidate order count.
  EXPECT_EQ(at(daemon_payloads[0], "candidates"), json::sorted_keys(at(report, "candidates")));
  EXPECT_EQ(candidate_ids(daemon_payloads[1]), std::vector<std::string>{kComponent});
  EXPECT_EQ(candidate_ids(daemon_payloads[2]), std::vector<std::string>{kComponent});
  {
    // An unknown kind answers ok false with the known ones.
    end_to_end::Daemon daemon(repo_);
    // The 10000-character kind must be echoed as its first 80 characters plus "...", which keeps
    // the error short. The kind is the field reported, although the subtype is unknown as well.
    // Quotes and the LIKE wildcards in the other fields must not disturb the answer.
    Value response = daemon.ask("reuse_opportunity_candidates",
                                object({{"candidateKind", std::string(10000, '\'')},
                                        {"reuseSubtype", "\"x\""},
                                        {"pathPrefix", "%_"}}));
    EXPECT_EQ(at(response, "ok"), Value(false)) << json::to_compact(response);
    EXPECT_EQ(at(response, "error").as_string(), "unknown candidate kind \"" + std::string(80, '\'') +
                                                     "...\"; known: abstraction_reuse_opportunity, "
                                                     "component_reuse_opportunity");
  }

  std::vector<Value> mcp = end_to_end::mcp_calls(repo_, "quor_sql_reuse_opportunity_candidates", requests);
  // Fatal, since the loop indexes `daemon_payloads` by position.
  ASSERT_EQ(mcp.size(), requests.size());
  for (std::size_t i = 0; i < mcp.size(); ++i) {
    EXPECT_EQ(at(mcp[i], "op"), Value("reuse_opportunity_candidates"));
    EXPECT_EQ(at(mcp[i], "payload"), daemon_payloads[i]) << i;
  }
}

TEST_F(ReuseEndToEnd, WarmupWithCandidatesBuildsThemAndPrintsOnlyTheReceipt) {
  end_to_end::index_repo(repo_, kUserFiles);
  auto r = test_support::run_binary({"warmup-sql", "--repo", repo_.string(), "--candidates"}, "", end_to_end::kEnv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Value receipt = end_to_end::parse(r.out);
  // The report's own keys must be absent, while the marker check below shows that the candidates
  // were built all the same.
  EXPECT_EQ(receipt.find("candidates"), nullptr) << r.out;
  EXPECT_EQ(receipt.find("safetyLanguage"), nullptr) << r.out;
  EXPECT_EQ(marker(), epoch());
}

TEST_F(ReuseEndToEnd, SimultaneousQueriesOnAStaleIndexAllAnswerTheFullSet) {
  end_to_end::index_repo(repo_, kUserFiles);
  for (int round = 0; round < 3; ++round) {
    {
      // Emptying the marker makes the candidates stale without indexing again. The inner scope
      // closes this connection before the processes start.
      auto db = sql_index::Connection::open(art() / "code-index.sqlite", sql_index::OpenMode::read_write);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->exec("UPDATE artifact_metadata SET value = '' WHERE key = 'reuseCandidatesEpoch'").ok());
    }
    std::vector<std::future<test_support::RunResult>> runs;
    // Kinds alternate, so even positions expect the abstraction id and odd ones the component id.
    for (const char* kind : {"abstraction_reuse_opportunity", "component_reuse_opportunity",
                             "abstraction_reuse_opportunity", "component_reuse_opportunity"}) {
      // The async policy gives every run its own thread; the default could defer them to get() and
      // run them one by one. `kind` is copied because the loop variable changes. If an ASSERT
      // returns early, the futures' destructors still wait, so `repo_` outlives the runs.
      runs.push_back(std::async(std::launch::async, [&, kind] {
        return test_support::run_binary(
            {"reuse-opportunity-candidates-sql", "--repo", repo_.string(), "--candidate-kind", kind}, "",
            end_to_end::kEnv);
      }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      test_support::RunResult r = runs[i].get();
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(candidate_ids(end_to_end::parse(r.out)),
                std::vector<std::string>{i % 2 == 0 ? kAbstraction : kComponent})
          << "round " << round;
    }
    // Whichever process did the building, the marker must end up current, and the next round
    // empties it again.
    EXPECT_EQ(marker(), epoch());
  }
}

}  // namespace
