// `dead-code-candidates-sql`, `warmup-sql --candidates`, the daemon's
// dead_code_candidates op and the MCP tool, through the built binary on a
// small indexed repository.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dead_code_keys/candidate_keys.h"
#include "evidence_ledger/evidence_ledger.h"
#include "service/socket_client.h"
#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;
using test_support::run_binary;
using test_support::RunResult;

// The entry is a bare name without an equals sign or a value. Every binary run below gets this
// same list, so the command line, daemon and MCP outputs are produced under equal settings and can
// be compared.
const std::vector<std::string> kEnv{"QUOR_SQL_CODE_INTELLIGENCE_DISABLED"};

// Invalid text marks the test failed and prints the text, then the test goes on with a default
// value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// A value that is not a number becomes NaN, which equals nothing, not even itself. The equality
// and tolerance checks then fail, where a fallback of 0 could let them pass. The key must exist,
// because the result of find is dereferenced unchecked.
double number(const json::Value& v, std::string_view key) { return v.find(key)->to_f64().value_or(NAN); }

// Writes a small repository and drives the built binary over it. Indexing is a separate step, so a
// test can change the files first. Tests then query and watch the marker, a metadata row that is
// empty after a plain index and holds the index's epoch hash once the candidates are built.
class DeadCodeCandidatesCommand : public ::testing::Test {
 protected:
  // The layout is chosen to produce candidates: main.ts imports only alpha from a.ts, nothing
  // imports hub.ts or b.ts, and no file imports the left-pad dependency.
  DeadCodeCandidatesCommand() {
    using test_support::write_file;
    write_file(repo_ / "src/client/hub.ts",
               "export function connect() { return 1; }\nexport function disconnect() { return 2; }\n");
    write_file(repo_ / "src/lib/a.ts", "export function alpha() { return 1; }\nexport function beta() { return 2; }\n");
    write_file(repo_ / "src/lib/b.ts", "export function gamma() { return 3; }\n");
    write_file(repo_ / "src/main.ts", "import { alpha } from './lib/a';\nalpha();\n");
    write_file(repo_ / "package.json", R"({"name":"r","main":"src/main.ts","dependencies":{"left-pad":"1.0.0"}})");
  }

  // Returns void because the fatal check needs it. A failure leaves only this function, and the
  // calling test continues.
  void index() {
    RunResult r = run_binary({"index-sql", "--repo", repo_.native()}, "", kEnv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Leaves the exit code unchecked, so the refusal test can inspect it and the parallel test can
  // call it from other threads.
  RunResult query(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"dead-code-candidates-sql", "--repo", repo_.native()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_binary(args, "", kEnv);
  }

  // For queries that must succeed: stderr has to be empty as well, so a stray diagnostic fails the
  // test.
  json::Value ok_query(std::vector<std::string> extra = {}) const {
    RunResult r = query(std::move(extra));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return parse(r.out);
  }

  // Opens a new connection for each caller, which closes it at the end of its scope. It is
  // writable because clear_marker() updates a row through it.
  sql_index::Connection db() const {
    auto c = sql_index::Connection::open(art_ / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_write);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  std::string marker() const {
    auto c = db();
    auto v = c.query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'deadCodeCandidatesEpoch'");
    return v.ok() && *v ? **v : "<none>";
  }
  // Empties the value but keeps the row, which is the state a plain index leaves, so the next
  // query has to rebuild. Call it after index(): an UPDATE that matches no row still succeeds and
  // changes nothing.
  void clear_marker() const {
    auto c = db();
    ASSERT_TRUE(c.exec("UPDATE artifact_metadata SET value = '' WHERE key = 'deadCodeCandidatesEpoch'").ok());
  }
  // Read from the artifact summary, not from the marker's row, so comparing the two is a real
  // check.
  std::string epoch() const {
    return sql_index::artifacts::read_summary(art_).value().source_epoch_hash;
  }

  // Must come first: repo_ is built from it, and art_ from repo_.
  test_support::TempDir tmp_;
  fs::path repo_ = tmp_ / "repo";
  fs::path art_ = repo_ / ".quor/zero-rirudoraruvu";
};

// The report-level guards and the score bookkeeping of every candidate.
void expect_guarded_report(const json::Value& report) {
  EXPECT_EQ(json::to_compact(*report.find("safetyLanguage")),
            R"(["candidate, not proof","report_only","candidate_only","requires_human_verification_before_delete"])");
  EXPECT_EQ(*report.find("sourceWrites"), json::Value(false));
  EXPECT_EQ(*report.find("destructiveActionAllowed"), json::Value(false));
  EXPECT_EQ(report.find("candidateCount")->to_u64(), report.find("candidates")->size());
  const auto& warnings = report.find("warnings")->items();
  // Fatal, because back() on an empty list is undefined. It returns from this helper only.
  ASSERT_FALSE(warnings.empty());
  // Holds only while no evidence ledger exists, so the test that records a ledger event does not
  // use this helper.
  EXPECT_EQ(warnings.back().as_string(), "evidence_ledger_recall_unavailable:ledger_db_missing");
  for (const auto& c : report.find("candidates")->items()) {
    EXPECT_EQ(*c.find("candidateOnly"), json::Value(true));
    EXPECT_EQ(*c.find("destructiveActionAllowed"), json::Value(false));
    const json::Value& policy = *c.find("rankPolicy");
    EXPECT_EQ(number(policy, "scoreBeforeRuntimeSafetyAdjustments"), number(c, "confidence"));
    // The adjustments are added up again here, so the reported total must match its own parts.
    double sum = 0.0;
    for (const auto& a : policy.find("runtimeSafetyAdjustments")->items()) sum += number(a, "adjustment");
    EXPECT_NEAR(number(policy, "runtimeSafetyAdjustment"), sum, 1e-9);
    // Every candidate of this small repository is in the re-rank window.
    EXPECT_NEAR(number(c, "rankScore"),
                number(c, "confidence") + sum + number(*c.find("ledgerPrior"), "scoreAdjustment") +
                    number(policy, "connectedWindowAdjustment"),
                1e-9);
    EXPECT_EQ(json::to_compact(*policy.find("listRerankWindow")),
              R"({"connectedEvidenceBoost":2.0,"preserveTop":0,"rerankUntilExclusive":64})");
  }
}

// Follows the marker through a first build, a repeat and a forced rebuild, then tries the limit,
// prefix and kind options.
TEST_F(DeadCodeCandidatesCommand, FirstQueryRebuildsThenRepeatsAreIdentical) {
  index();
  EXPECT_EQ(marker(), "");  // the default build defers the candidates
  json::Value first = ok_query();
  EXPECT_EQ(marker(), epoch());
  expect_guarded_report(first);
  ASSERT_GE(first.find("candidateCount")->to_u64(), 5u);
  // Only the candidates are compared between runs, as compact text, so their order and each score
  // must match too.
  const std::string candidates = json::to_compact(*first.find("candidates"));

  EXPECT_EQ(json::to_compact(*ok_query().find("candidates")), candidates);
  // Forces a rebuild over existing candidates. It must give the same text, without duplicates, and
  // set the marker again.
  clear_marker();
  EXPECT_EQ(json::to_compact(*ok_query().find("candidates")), candidates);
  EXPECT_EQ(marker(), epoch());

  // A limit of 0 is raised to 1; it means neither no candidates nor no limit.
  EXPECT_EQ(ok_query({"--limit", "0"}).find("candidateCount")->to_u64(), 1u);
  // The largest 64-bit value: adding one to it would wrap to 0, yet the full list must come back.
  EXPECT_EQ(json::to_compact(*ok_query({"--limit", "18446744073709551615"}).find("candidates")), candidates);
  // Percent and underscore are LIKE wildcards, so src/_ib would match src/lib if it were used as a
  // pattern. The others hold SQL quote characters. Each query must succeed with a well-formed
  // report; the number of candidates is not checked.
  for (const char* prefix : {"%", "src/_ib", "'", "\"; DROP TABLE files; --"}) {
    json::Value r = ok_query({"--path-prefix", prefix, "--exclude-external-corpus"});
    expect_guarded_report(r);
  }
  // The leading ./ is dropped before matching, since the paths in the report start with src/lib/.
  json::Value lib = ok_query({"--path-prefix", "./src/lib/", "--candidate-kind", "unused_export"});
  // Without this the loop below would pass on an empty list.
  ASSERT_GE(lib.find("candidateCount")->to_u64(), 1u);
  for (const auto& c : lib.find("candidates")->items()) {
    EXPECT_TRUE(c.find("path")->as_string().starts_with("src/lib/"));
    EXPECT_EQ(c.find("candidateKind")->as_string(), "unused_export");
  }
}

TEST_F(DeadCodeCandidatesCommand, UnknownKindExitsOneAndListsTheKnownKinds) {
  index();
  // Near misses by hyphen, plural and case: the kind must match exactly, and a wrong one is an
  // error, not an empty report.
  for (const char* kind : {"unused-export", "unused_exports", "UNUSED_EXPORT"}) {
    RunResult r = query({"--candidate-kind", kind});
    EXPECT_EQ(r.exit_code, 1) << kind;
    EXPECT_EQ(r.out, "") << kind;
    EXPECT_NE(r.err.find(std::string("unknown candidate kind \"") + kind +
                         "\"; known: orphan_file, orphan_file_review, unreachable_file_review, unused_dependency, "
                         "unused_export"),
              std::string::npos)
        << r.err;
  }
  // A known kind without candidates is an empty report.
  EXPECT_EQ(ok_query({"--candidate-kind", "unreachable_file_review"}).find("candidateCount")->to_u64(), 0u);
}

TEST_F(DeadCodeCandidatesCommand, EmptyRepositoryGivesNoCandidates) {
  // Must happen before index(), because the artifact directory lies inside the repository and
  // would be deleted with it.
  fs::remove_all(repo_);
  fs::create_directories(repo_);
  index();
  json::Value report = ok_query();
  EXPECT_EQ(report.find("candidateCount")->to_u64(), 0u);
  EXPECT_EQ(json::to_compact(*report.find("candidates")), "[]");
  // With no candidates the helper's loop does nothing, but the report's own guards and its final
  // warning are still checked.
  expect_guarded_report(report);
}

TEST_F(DeadCodeCandidatesCommand, WarmupWithCandidatesSetsTheMarker) {
  index();
  // The control run: a warm-up without the flag leaves the marker empty, so the change below comes
  // from --candidates.
  RunResult plain = run_binary({"warmup-sql", "--repo", repo_.native()}, "", kEnv);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(marker(), "");
  RunResult warm = run_binary({"warmup-sql", "--repo", repo_.native(), "--candidates"}, "", kEnv);
  ASSERT_EQ(warm.exit_code, 0) << warm.err;
  EXPECT_EQ(marker(), epoch());
  // Only the warm-up receipt is printed.
  json::Value receipt = parse(warm.out);
  EXPECT_EQ(receipt.find("candidates"), nullptr);
  std::vector<std::string> plain_keys, warm_keys;
  // Kept in a named variable because members() is read in a range-for, where a temporary could be
  // destroyed before the loop runs.
  const json::Value plain_receipt = parse(plain.out);
  for (const auto& m : plain_receipt.members()) plain_keys.push_back(m.first);
  for (const auto& m : receipt.members()) warm_keys.push_back(m.first);
  // Compares the keys in order, so the flag may neither add, drop nor move a field of the receipt.
  EXPECT_EQ(warm_keys, plain_keys);
}

// Two processes query at once while the candidates need a rebuild. Each must print the full list,
// so neither may fail on the other's writes or read a half-built set.
TEST_F(DeadCodeCandidatesCommand, SimultaneousQueriesBothAnswerTheFullSet) {
  index();
  const std::string expected = json::to_compact(*ok_query().find("candidates"));
  for (int round = 0; round < 3; ++round) {
    // Without this only the first query of the test would rebuild, and the rounds would compare
    // plain reads.
    clear_marker();
    auto a = std::async(std::launch::async, [&] { return query(); });
    auto b = std::async(std::launch::async, [&] { return query(); });
    // Both results are taken before the fatal checks, so the two processes have ended before the
    // test can return early.
    RunResult ra = a.get();
    RunResult rb = b.get();
    ASSERT_EQ(ra.exit_code, 0) << ra.err;
    ASSERT_EQ(rb.exit_code, 0) << rb.err;
    EXPECT_EQ(json::to_compact(*parse(ra.out).find("candidates")), expected);
    EXPECT_EQ(json::to_compact(*parse(rb.out).find("candidates")), expected);
  }
}

// Records one ledger event for a known candidate and follows it into the report's score and into
// the stored candidate memory.
TEST_F(DeadCodeCandidatesCommand, LedgerItemReachesRecallAndMemory) {
  index();
  json::Value before = ok_query();
  std::string key;
  // Finds the key of the orphan file b.ts in a first report, so the test does not depend on how
  // keys are built.
  for (const auto& c : before.find("candidates")->items()) {
    if (c.find("candidateKind")->as_string() == "orphan_file" && c.find("path")->as_string() == "src/lib/b.ts") {
      key = c.find("stableCandidateKey")->as_string();
    }
  }
  ASSERT_FALSE(key.empty());
  json::Value event = parse(R"({"kind":"context_pack_item","event":{"id":"i1","trialId":"t1","receiptId":"r1",)"
                            R"("repoEpochHash":"E","filePath":"src/lib/b.ts","authority":"trial_receipt",)"
                            R"("wasRecommended":false,"wasRead":true,"wasEdited":false,"wasCited":true,)"
                            R"("patchAccepted":false,"merged":true,"reusedLater":false,"wasValidated":false,)"
                            R"("dismissed":false,"contradictedByLaterTrial":false}})");
  // Computed by the library instead of written into the JSON, so the event stays in the current
  // scope if the policy hash changes.
  event.find("event")->set("scopePolicyHash", dead_code_keys::cleanup_scope_policy_hash());
  auto recorded = evidence_ledger::handle_evidence_command(art_, "record_trial_event", event);
  ASSERT_TRUE(recorded.ok()) << recorded.error().message;

  json::Value after = ok_query();
  // A result of 0 would mean that the warning starts with the word ledger; text without it gives
  // npos and passes.
  for (const auto& w : after.find("warnings")->items()) EXPECT_NE(w.as_string().find("ledger"), 0u) << w.as_string();
  EXPECT_EQ(json::to_compact(*after.find("warnings")).find("evidence_ledger_recall_unavailable"), std::string::npos);
  bool seen = false;
  for (const auto& c : after.find("candidates")->items()) {
    // The other candidates are skipped, so seen has to prove that the wanted one was still in the
    // report.
    if (c.find("stableCandidateKey")->as_string() != key) continue;
    seen = true;
    const json::Value& policy = *c.find("rankPolicy");
    // Fatal, because the next line dereferences the same pointer.
    ASSERT_NE(policy.find("ledgerRecall"), nullptr);
    EXPECT_EQ(policy.find("ledgerRecall")->find("priorObservations")->to_i64(), 1);
    const double adjustment = number(*c.find("ledgerPrior"), "scoreAdjustment");
    EXPECT_NE(adjustment, 0.0);
    // The sum starts from the score before recall, which already includes the safety adjustments.
    EXPECT_NEAR(number(c, "rankScore"),
                number(policy, "scoreBeforeLedgerRecall") + adjustment + number(policy, "connectedWindowAdjustment"),
                1e-9);
    EXPECT_EQ(c.find("ledgerPrior")->find("positiveOutcomeCount")->to_i64(), 1);
  }
  EXPECT_TRUE(seen);
  auto c = db();
  // The count must also be stored in the database, not only printed. The key is bound as a
  // parameter, not pasted into the SQL.
  auto stored = c.query_int64("SELECT ledger_prior_observations FROM cleanup_candidate_memory"
                              " WHERE stable_candidate_key = ?1", key);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(*stored, 1);
}

// Takes the command line's report as the reference, then asks the daemon and the MCP server for
// the same data and compares the payloads as text.
TEST_F(DeadCodeCandidatesCommand, DaemonOpAndMcpToolGiveTheSamePayload) {
  index();
  RunResult cli = query();
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const json::Value expected = parse(cli.out);

  const fs::path socket = tmp_ / "d.sock";
  auto daemon = std::async(std::launch::async, [&] {
    return run_binary({"daemon-sql", "--repo", repo_.native(), "--socket", socket.native()}, "", kEnv);
  });
  // Each try opens a probe connection and drops it at once. After about ten seconds the loop gives
  // up, and the check on the real client below reports the failure.
  for (int i = 0; i < 1000 && !daemon_test::SocketClient::connect(socket); ++i) std::this_thread::sleep_for(10ms);
  std::optional<daemon_test::SocketClient> client = daemon_test::SocketClient::connect(socket);
  ASSERT_TRUE(client);
  // The extra text must begin with its own comma, as it is placed directly before the closing
  // brace.
  auto request = [&](const std::string& extra) {
    std::string line = R"({"schemaVersion":1,"requestId":"r","repoPath":")" + repo_.native() +
                       R"(","op":"dead_code_candidates")" + extra + "}\n";
    EXPECT_TRUE(client->send(line));
    return client->response();
  };
  json::Value response = request("");
  EXPECT_EQ(*response.find("ok"), json::Value(true)) << json::to_compact(response);
  // The whole payload is compared, so warnings and guards must match along with the candidates.
  EXPECT_EQ(json::to_compact(*response.find("payload")), json::to_compact(expected));
  // Warm repeat on the daemon's runtime: same candidates.
  EXPECT_EQ(json::to_compact(*request("").find("payload")->find("candidates")),
            json::to_compact(*expected.find("candidates")));

  // Here the plain query field selects the candidate kind. The payload is copied out before the
  // temporary response is destroyed.
  json::Value exports = *request(R"(,"query":"unused_export")").find("payload");
  ASSERT_GE(exports.find("candidateCount")->to_u64(), 1u);
  for (const auto& c : exports.find("candidates")->items()) {
    EXPECT_EQ(c.find("candidateKind")->as_string(), "unused_export");
  }
  // candidateKind wins over query.
  json::Value orphans = *request(R"(,"query":"unused_export","candidateKind":"orphan_file")").find("payload");
  for (const auto& c : orphans.find("candidates")->items()) {
    EXPECT_EQ(c.find("candidateKind")->as_string(), "orphan_file");
  }
  EXPECT_TRUE(client->send(R"({"schemaVersion":1,"requestId":"s","repoPath":")" + repo_.native() +
                           R"(","op":"shutdown"})" "\n"));
  client->response();
  // Bounded and fatal, so a daemon that ignores the shutdown is reported before get() would wait
  // on it without limit.
  ASSERT_EQ(daemon.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(daemon.get().exit_code, 0);

  // The MCP handshake as one message per line: initialize, the initialized notification, then the
  // tool call. The notification has no id, so it gets no reply under JSON-RPC, and the tool's
  // answer is the last line of output.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quor_sql_dead_code_candidates","arguments":{}}})" "\n";
  RunResult mcp = run_binary({"mcp-sql", "--repo", repo_.native()}, input, kEnv);
  ASSERT_EQ(mcp.exit_code, 0) << mcp.err;
  // Takes the last line. The search starts at size - 2 to step over the final newline: for
  // "a\nb\n" it starts at 2, finds the newline at 1 and keeps "b\n". With a single line rfind
  // gives npos, and npos + 1 is 0, so the whole output is kept.
  const std::string last = mcp.out.substr(mcp.out.rfind('\n', mcp.out.size() - 2) + 1);
  json::Value tool = *parse(last).find("result")->find("structuredContent");
  EXPECT_EQ(*tool.find("ok"), json::Value(true));
  EXPECT_EQ(json::to_compact(*tool.find("payload")), json::to_compact(expected));
}

}  // namespace
