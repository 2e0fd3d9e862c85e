// The ledger ops through the daemon on a repository without an index, with
// the ledger file checked by the sqlite3 shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "service/daemon.h"
#include "service/router_requests.h"
#include "service/socket_client.h"
#include "service/sql_service.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;

// The sqlite3 shell's output for one statement on a file.
std::string sqlite3_shell(const fs::path& db, const std::string& sql) {
  // The path stands in single quotes and the SQL in double quotes, so neither may contain its own
  // quote, and the SQL no dollar sign or backtick. Error output is merged in, so a failing
  // statement shows up in the comparison. Columns are separated by a bar and each row ends with a
  // newline.
  std::string command = "sqlite3 -batch '" + db.native() + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Owns a daemon on its own thread and one client connection. A test that uses ask(), payload() or
// error() has to call start() first; without it the destructor finds no thread to stop.
class EvidenceOpsTest : public ::testing::Test {
 protected:
  // Only the repository directory is created. The artifact root is left to the code under test,
  // and the paths rely on tmp_ being declared before them.
  EvidenceOpsTest() : repo_(tmp_ / "repo"), root_(tmp_ / "art"), socket_(tmp_ / "d.sock") {
    fs::create_directories(repo_);
    diag_ = std::tmpfile();
  }
  ~EvidenceOpsTest() override {
    // Destroying a joinable std::thread ends the process, so the daemon is asked to shut down and
    // then joined. The renewed connect() covers a start() that gave up before the daemon was
    // listening.
    if (thread_.joinable()) {
      connect();
      if (client_) {
        client_->send(line("shutdown"));
        client_->line();
      }
      thread_.join();
    }
    // The daemon holds this stream as its diagnostics output, so it may be closed only after the
    // join.
    std::fclose(diag_);
  }

  void start() {
    service::DaemonSqlOptions options;
    options.tuning.diagnostics = diag_;
    // The options are copied because start() returns while the daemon runs on; the members reached
    // through this stay alive until the destructor has joined.
    thread_ = std::thread([this, options] {
      auto stopped = service::run_daemon_sql_with_options(repo_, root_, socket_, options);
      EXPECT_TRUE(stopped.ok()) << stopped.error().message;
    });
    // The socket cannot be connected to until the daemon listens on it, so this retries for up to
    // 500 * 10 ms, about five seconds.
    for (int i = 0; i < 500 && !client_; ++i) {
      if (!connect()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(client_) << "daemon did not start";
  }

  // Keeps a connection that already exists, so it can be called repeatedly.
  bool connect() {
    if (!client_) {
      if (auto c = daemon_test::SocketClient::connect(socket_)) client_.emplace(std::move(*c));
    }
    return client_.has_value();
  }

  // The newline ends the request; the client sends one request per line.
  std::string line(const std::string& op, const std::string& extra = "") {
    return router_requests::request_text(repo_, op, extra) + "\n";
  }
  // One request and its response.
  json::Value ask(const std::string& op, const std::string& extra = "") {
    EXPECT_TRUE(client_->send(line(op, extra)));
    return client_->response();
  }
  // The payload of a successful response, compact.
  std::string payload(const std::string& op, const std::string& evidence) {
    // Takes the bare evidence value and wraps it, whereas error() takes raw request members, so
    // that it can also leave the evidence out.
    json::Value r = ask(op, "\"evidence\":" + evidence);
    EXPECT_TRUE(daemon_test::ok_of(r)) << op << ": " << daemon_test::text_of(r, "error");
    const json::Value* p = r.find("payload");
    return p != nullptr ? json::to_compact(*p) : std::string();
  }
  std::string error(const std::string& op, const std::string& extra) {
    json::Value r = ask(op, extra);
    EXPECT_FALSE(daemon_test::ok_of(r));
    // A refusal must not carry a payload beside its error text.
    EXPECT_EQ(r.find("payload"), nullptr);
    return daemon_test::text_of(r, "error");
  }
  fs::path ledger() const { return root_ / "evidence-ledger.sqlite"; }

  test_support::TempDir tmp_;
  fs::path repo_, root_, socket_;
  std::FILE* diag_ = nullptr;
  std::thread thread_;
  std::optional<daemon_test::SocketClient> client_;
};

constexpr const char* kTrial =
    R"({"kind":"agent_trial","event":{"trialId":"t1","hypothesis":"first","decision":"keep",)"
    R"("scopePolicyHash":"S","repoEpoch":"E"}})";

TEST_F(EvidenceOpsTest, DaemonTranscript) {
  start();
  // Before anything creates the ledger: the report answers without it, and
  // an op outside the table is refused by the router.
  std::string report = payload("evidence_ledger_report", "null");
  EXPECT_THAT(report, ::testing::HasSubstr(R"("receipts":["evidence_ledger:db_missing"])"));
  EXPECT_THAT(report, ::testing::HasSubstr(R"("limit":50,)"));
  EXPECT_THAT(report, ::testing::HasSubstr(R"("status":"empty")"));
  EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("resultCount")));
  EXPECT_EQ(error("nope", R"("evidence":{})"), "unsupported op: nope");
  // Neither the report nor the refused op may create the ledger as a side effect.
  EXPECT_FALSE(fs::exists(ledger()));

  EXPECT_EQ(payload("record_trial_event", kTrial), R"({"inserted":true,"rowId":"t1"})");
  std::string second = kTrial;
  // The trial id stays t1 and only the hypothesis changes, so the second event is a duplicate: it
  // is answered as not inserted, and the stored row keeps "first".
  second.replace(second.find("first"), 5, "second");
  EXPECT_EQ(payload("record_trial_event", second), R"({"inserted":false,"rowId":"t1"})");
  // The event names no changed files, which are stored as an empty JSON array and not as null.
  EXPECT_EQ(sqlite3_shell(ledger(), "SELECT hypothesis, changed_files_json FROM agent_trials"), "first|[]\n");
  // The time itself varies, but it is stored in milliseconds from whole seconds, so its remainder
  // by 1000 is 0.
  EXPECT_EQ(
      sqlite3_shell(ledger(), "SELECT version, name, applied_at_ms % 1000 FROM schema_migrations ORDER BY version"),
      "2|002_evidence_ledger|0\n3|003_team_sync_outbox|0\n");
  EXPECT_EQ(sqlite3_shell(ledger(), "PRAGMA journal_mode"), "wal\n");

  EXPECT_EQ(error("record_trial_event", R"("evidence":{"kind":"agent_trial"})"),
            "record_trial_event requires an `event` object");
  // The missing event is reported before the unknown kind, so both requests get the same message.
  EXPECT_EQ(error("record_trial_event", R"("evidence":{"kind":"other"})"),
            "record_trial_event requires an `event` object");
  EXPECT_EQ(error("record_trial_event", ""), "record_trial_event requires a string `kind`");

  // Both policies below give this hash, because the unknown member foo is dropped before hashing.
  const std::string empty_hash = "ba6aaf62ed0bd37dc03f125725efaa88212915223b32e5e5d59262fc3ae81424";
  EXPECT_EQ(payload("summarize_scope_policy", R"({"policy":{}})"),
            R"({"scopePolicyHash":")" + empty_hash + R"(","trialCount":0})");
  EXPECT_EQ(payload("summarize_scope_policy", R"({"policy":{"foo":1}})"),
            R"({"scopePolicyHash":")" + empty_hash + R"(","trialCount":0})");
  // Two calls left a single row, as equal canonical text means the same policy. Members that were
  // not given are written out with their defaults.
  EXPECT_EQ(sqlite3_shell(ledger(), "SELECT canonical_json FROM scope_policies"),
            R"({"schemaVersion":1,"caseSensitive":false,"excludedFiles":[],"excludedPaths":[],"excludedRepos":[],)"
            R"("extensions":[],"gitMode":"","ignoredFilesScanned":false,"includedPaths":[],"includedRepos":[],)"
            R"("indexNestedRepos":false,"maxFiles":null,"nonGitMode":"","respectGitIgnore":false,"symlinkPolicy":""})"
            "\n");

  payload("record_trial_event",
          R"({"kind":"context_pack_item","event":{"trialId":"t1","receiptId":"r1","repoEpochHash":"E",)"
          R"("scopePolicyHash":"S","stableKey":"k","authority":"a","score":4,"wasRecommended":false,"wasRead":false,)"
          R"("wasEdited":false,"wasCited":true,"patchAccepted":false,"merged":true,"reusedLater":false,)"
          R"("wasValidated":false,"dismissed":false,"contradictedByLaterTrial":false}})");
  // The candidate k matches the item recorded above and takes over its prior score of 4. The empty
  // candidate is not refused: it ranks last with 0.0 and null fields.
  std::string ranked = payload("rank_context_candidates",
                               R"({"scopePolicyHash":"S","repoEpochHash":"E","candidates":[{"stableKey":"k"},{}]})");
  EXPECT_THAT(ranked, ::testing::HasSubstr(R"("avgPriorScore":4.0,"citedCount":1,)"));
  EXPECT_THAT(ranked, ::testing::HasSubstr(R"("mergedCount":1,)"));
  EXPECT_THAT(ranked,
              ::testing::HasSubstr(R"("filePath":null,"rank":1,"score":14.0,"stableKey":"k","symbolId":null})"));
  EXPECT_THAT(ranked,
              ::testing::HasSubstr(
                  R"("filePath":null,"rank":2,"score":0.0,"stableKey":null,"symbolId":null}],"repoEpochHash":"E")"));
  EXPECT_THAT(ranked, ::testing::HasSubstr(R"({"authority":"trial_receipt","featureJson")"));

  // One day is 86400000 ms, so the cutoff is 100000000000 - 86400000 = 99913600000. A dry run
  // reports matches but deletes nothing.
  EXPECT_EQ(payload("prune_evidence_ledger_telemetry", R"({"now":100000000000,"retentionDays":1,"dryRun":true})"),
            R"({"cutoffCreatedAt":99913600000,"deleted":{"contextPackItems":0,"searchTrials":0},"dryRun":true,)"
            R"("matched":{"contextPackItems":0,"searchTrials":0},"now":100000000000,"retentionDays":1,)"
            R"("tables":["search_trials","context_pack_items"],"vacuumed":false})");

  // A negative limit inside the evidence is accepted and still returns rows, unlike the limit of
  // the request itself, tested below.
  std::string rows = payload("get_trial_training_rows", R"({"limit":-1})");
  EXPECT_THAT(rows, ::testing::StartsWith(R"({"rows":[{"authority":"a",)"));

  report = payload("evidence_ledger_report", "{}");
  EXPECT_THAT(report, ::testing::HasSubstr(R"("receipts":["evidence_ledger:sqlite_report"])"));
  EXPECT_THAT(report, ::testing::HasSubstr(R"("resultCount":2,)"));

  // The request's own `limit` is unsigned: the reader refuses these before the router.
  for (const char* limit : {"-1", "2.5"}) {
    json::Value r = ask("rank_context_candidates", std::string("\"limit\":") + limit);
    // The requests that follow use the same connection, so a refused request must not close it.
    EXPECT_THAT(daemon_test::text_of(r, "error"), ::testing::StartsWith("invalid_request:")) << limit;
  }
  // The outbox ops answer through the same entry point.
  EXPECT_EQ(error("append_team_sync_outbox", R"("evidence":{})"), "event missing integer field `schemaVersion`");
  // The list is empty, so the refused append above stored nothing.
  EXPECT_EQ(payload("list_team_sync_outbox", "null"), R"({"rows":[]})");
}

TEST_F(EvidenceOpsTest, RouterPassesErrorsAsInvalidInputAndIgnoresReadOnly) {
  auto request = [&](const std::string& op, const std::string& extra) {
    return router_requests::parse_request(router_requests::request_text(repo_, op, extra));
  };
  // Goes straight to the router without a daemon. The event is recorded despite readOnly, and
  // source_writes stays false because the ledger lies outside the repository.
  service::DaemonResponse r = service::handle_sql_request(
      repo_, root_, request("record_trial_event", R"("readOnly":true,"evidence":)" + std::string(kTrial)));
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_FALSE(r.source_writes);
  service::DaemonResponse refused = service::handle_sql_request(
      repo_, root_, request("rank_context_candidates", R"("evidence":{"scopePolicyHash":1})"));
  // A number in scopePolicyHash is refused in the same words as a required field, and not
  // converted to text.
  EXPECT_EQ(refused.error, "rank_context_candidates requires `scopePolicyHash`");
}

}  // namespace
