// The team-sync outbox through the router: append, list and mark on a
// ledger in a temporary artifact root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "service/router_requests.h"
#include "service/sql_service.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using ::testing::HasSubstr;

// A valid flat envelope; `extra` members ("\"k\":v,...") replace its own.
std::string envelope(const std::string& key, const std::string& extra = "") {
  // The JSON is joined from plain strings, so `key` must be text that needs no escaping. It goes
  // into both `envelopeId` (behind `e-`) and `idempotencyKey`, so envelopes made with different
  // keys are stored as separate rows.
  auto v = json::parse(R"({"schemaVersion":1,"envelopeId":"e-)" + key + R"(","idempotencyKey":")" + key +
                       R"(","payload":{"mode":"metadata","n":1},"subjectHint":{"path":"a.ts"},)"
                       R"("payloadMode":"metadata","consentTier":"proof_metadata","projectId":"p","repoId":"r",)"
                       R"("localEventKind":"trial","machineIdHash":"m","authority":"local","observedAt":10,)"
                       R"("createdAt":20})");
  EXPECT_TRUE(v.ok());
  if (!extra.empty()) {
    auto x = json::parse("{" + extra + "}");
    EXPECT_TRUE(x.ok()) << extra;
    // Members are set one after another, so when `extra` names one twice the later value stands:
    // `"confidence":"0.5"` followed by `"confidence":0` leaves 0. Queue controls such as `status`
    // and `now` come in the same way and then sit beside the envelope's own fields.
    for (auto& m : x->members()) v->set(m.first, m.second);
  }
  return json::to_compact(*v);
}

// A fresh temporary directory per test means a fresh ledger, so row ids start at 1 and the tests
// can name rows by number. Requests travel as JSON text through the router's parser in `run`;
// `ok`, `err`, `updated` and `listed` wrap it for the outcome a test expects, while `column` looks
// into the ledger itself to see what was stored.
class TeamSyncOpsTest : public ::testing::Test {
 protected:
  TeamSyncOpsTest() : repo_(tmp_.path / "repo"), root_(tmp_.path / "art") { fs::create_directories(repo_); }

  // `evidence` is raw JSON spliced into the request, so a test can pass an object, an array or
  // `null`. An empty string leaves the member out, which is a different request from one that
  // carries `null`.
  service::DaemonResponse run(const std::string& op, const std::string& evidence) {
    std::string extra = evidence.empty() ? "" : "\"evidence\":" + evidence;
    return service::handle_sql_request(
        repo_, root_, router_requests::parse_request(router_requests::request_text(repo_, op, extra)));
  }
  // A failed expectation here does not end the test, so the message names the op and the evidence
  // to tell apart the many calls made in loops. A response without a payload comes back as a
  // default JSON value.
  json::Value ok(const std::string& op, const std::string& evidence) {
    service::DaemonResponse r = run(op, evidence);
    EXPECT_TRUE(r.ok) << op << " " << evidence << ": " << r.error.value_or("");
    return r.payload.value_or(json::Value());
  }
  // A response that carries no error text yields an empty string, so the caller's comparison with
  // the expected message fails too.
  std::string err(const std::string& op, const std::string& evidence) {
    service::DaemonResponse r = run(op, evidence);
    EXPECT_FALSE(r.ok) << op << " " << evidence;
    return r.error.value_or("");
  }
  // The number is that of rows changed, not of rows named: a mark that the row's present status
  // rules out counts as 0 and is not an error.
  std::int64_t updated(const std::string& evidence) {
    return *ok("mark_team_sync_outbox", evidence).find("updated")->to_i64();
  }
  // Reads one value over a separate read-only connection, past the service. "NULL" is returned for
  // a query without a value and after a failed one. In SQLite `||` with a NULL operand is itself
  // NULL, so queries that join a possibly empty column wrap it in COALESCE.
  std::string column(const std::string& sql) {
    auto db = sql_index::Connection::open(root_ / "evidence-ledger.sqlite", sql_index::OpenMode::read_only);
    EXPECT_TRUE(db.ok());
    auto t = db->query_optional_text(sql);
    EXPECT_TRUE(t.ok()) << sql;
    return t.ok() && *t ? **t : "NULL";
  }
  std::size_t listed(const std::string& evidence) { return ok("list_team_sync_outbox", evidence).find("rows")->items().size(); }

  // `tmp_` has to stay declared before the two paths: members are initialised in declaration
  // order, and the constructor derives both from `tmp_.path`.
  test_support::TempDir tmp_;
  fs::path repo_, root_;
};

TEST_F(TeamSyncOpsTest, FlatAndNestedPayloadsStoreTheSameRow) {
  // In the flat form the queue controls and the envelope fields share one object; the service has
  // to pull `status`, `now` and `nextAttemptAt` out of it.
  json::Value flat = ok("append_team_sync_outbox", envelope("k1", R"("status":"failed","now":1000,"nextAttemptAt":5000)"));
  // Nested: the queue controls come from the top level; a status inside the envelope is ignored.
  json::Value nested = ok("append_team_sync_outbox", R"({"status":"failed","now":1000,"nextAttemptAt":5000,"envelope":)" +
                                                         envelope("k2", R"("status":"acked")") + "}");
  // With no controls at the top level the defaults apply, even though the envelope holds some:
  // status is `pending`, and the creation time is the clock's and not the inner 7.
  json::Value inner = ok("append_team_sync_outbox", R"({"envelope":)" + envelope("k3", R"("status":"acked","now":7)") + "}");
  EXPECT_EQ(inner.find("status")->as_string(), "pending");
  EXPECT_NE(*inner.find("createdAt")->to_i64(), 7);

  EXPECT_EQ(*flat.find("createdAt")->to_i64(), 1000);
  EXPECT_EQ(*flat.find("updatedAt")->to_i64(), 1000);
  EXPECT_EQ(*flat.find("nextAttemptAt")->to_i64(), 5000);
  EXPECT_EQ(flat.find("status")->as_string(), "failed");
  // Equal but for the row id and the two keys that name the envelope.
  auto normalized = [](json::Value v) {
    auto drop = [](json::Value& o) {
      std::erase_if(o.members(), [](const json::Value::Member& m) {
        return m.first == "rowId" || m.first == "envelopeId" || m.first == "idempotencyKey";
      });
    };
    drop(v);
    // The two naming keys occur in the row and again in the envelope inside it, so both levels are
    // stripped before the texts are compared.
    drop(*v.find("envelope"));
    return json::to_compact(v);
  };
  EXPECT_EQ(normalized(flat), normalized(nested));
  // Shows the stored form byte for byte: keys sorted, `evidenceRefs` filled in as an empty list,
  // and the queue controls gone. The envelope keeps its own `createdAt` of 20 while the row's is
  // 1000, taken from `now`.
  EXPECT_EQ(json::to_compact(*flat.find("envelope")),
            R"({"authority":"local","consentTier":"proof_metadata","createdAt":20,"envelopeId":"e-k1",)"
            R"("evidenceRefs":[],"idempotencyKey":"k1","localEventKind":"trial","machineIdHash":"m","observedAt":10,)"
            R"("payload":{"mode":"metadata","n":1},"payloadMode":"metadata","projectId":"p","repoId":"r",)"
            R"("schemaVersion":1,"subjectHint":{"path":"a.ts"}})");
  EXPECT_THAT(json::to_compact(flat), HasSubstr(R"("idempotencyKey":"k1","inserted":true,"lastError":null,)"));
  EXPECT_THAT(json::to_compact(flat), HasSubstr(R"("subjectKey":null,"updatedAt":1000})"));
}

TEST_F(TeamSyncOpsTest, RepeatedKeyReturnsTheFirstRow) {
  json::Value first = ok("append_team_sync_outbox", envelope("k", R"("now":100)"));
  // Both the time and the authority differ from the first call, so a row that was overwritten or
  // inserted anew would show up in the comparison below.
  json::Value again = ok("append_team_sync_outbox", envelope("k", R"("now":200,"authority":"other")"));
  EXPECT_TRUE(first.find("inserted")->as_bool());
  EXPECT_FALSE(again.find("inserted")->as_bool());
  // `inserted` is the one member that may differ, so it is levelled before the texts are compared;
  // the rest must be the first row, with its time of 100.
  again.set("inserted", true);
  EXPECT_EQ(json::to_compact(again), json::to_compact(first));
  // The second envelope is still validated.
  EXPECT_EQ(err("append_team_sync_outbox", envelope("k", R"("consentTier":"cloud_workspace")")),
            "unsupported team sync payloadMode/consentTier combination: metadata/cloud_workspace");
  // Without `now` the three times agree.
  json::Value fresh = ok("append_team_sync_outbox", envelope("k2"));
  EXPECT_EQ(*fresh.find("createdAt")->to_i64(), *fresh.find("updatedAt")->to_i64());
  EXPECT_EQ(*fresh.find("createdAt")->to_i64(), *fresh.find("nextAttemptAt")->to_i64());
}

TEST_F(TeamSyncOpsTest, AppendValidation) {
  struct Case {
    std::string evidence;
    std::string error;
  };
  // The cases also pin the order of the checks. A JSON `null` for `payload` counts as present, so
  // the error moves on to `subjectHint`. 1.0 is not taken as an integer, nor is
  // 18446744073709551616 (2 to the 64th), which is too wide. With `full` in both mode fields the
  // mismatch check passes and the mode and tier combination is refused instead.
  const Case cases[] = {
      {"null", "event missing integer field `schemaVersion`"},
      {"[1]", "event missing integer field `schemaVersion`"},
      {R"({"envelope":"x"})", "event missing integer field `schemaVersion`"},
      {envelope("k", R"("schemaVersion":1.0)"), "event missing integer field `schemaVersion`"},
      {envelope("k", R"("schemaVersion":18446744073709551616)"), "event missing integer field `schemaVersion`"},
      {envelope("k", R"("envelopeId":3)"), "event missing string field `envelopeId`"},
      {R"({"schemaVersion":1,"envelopeId":"e","idempotencyKey":"k"})", "event missing JSON field `payload`"},
      {R"({"schemaVersion":1,"envelopeId":"e","idempotencyKey":"k","payload":null})",
       "event missing JSON field `subjectHint`"},
      {envelope("k", R"("status":"Pending")"), "unsupported team sync outbox status: Pending"},
      {envelope("k", R"("payload":[])"), "team sync envelope payload.mode is required"},
      {envelope("k", R"("payload":{"mode":"full"})"),
       "team sync envelope payload mode mismatch: payloadMode=metadata payload.mode=full"},
      {envelope("k", R"("payloadMode":"full","payload":{"mode":"full"},"consentTier":"selected_context")"),
       "unsupported team sync payloadMode/consentTier combination: full/selected_context"},
      {envelope("k", R"("confidence":1.0000001)"), "team sync envelope confidence must be between 0 and 1"},
      {envelope("k", R"("confidence":-0.1)"), "team sync envelope confidence must be between 0 and 1"},
      {envelope("k", R"("observedAt":"10")"), "event missing integer field `observedAt`"},
      {envelope("k", R"("machineIdHash":null)"), "event missing string field `machineIdHash`"},
  };
  for (const Case& c : cases) EXPECT_EQ(err("append_team_sync_outbox", c.evidence), c.error) << c.evidence;
  // The refused appends leave a ledger whose table can be queried but holds no row, so validation
  // failures store nothing.
  EXPECT_EQ(column("SELECT COUNT(*) FROM team_sync_outbox"), "0");
  // A 10 MB envelope is stored and read back whole.
  const std::string big(10 << 20, 'x');
  json::Value row = ok("append_team_sync_outbox", envelope("big", R"("payload":{"mode":"metadata","blob":")" + big + "\"}"));
  EXPECT_EQ(row.find("envelope")->find("payload")->find("blob")->as_string().size(), big.size());
}

TEST_F(TeamSyncOpsTest, OptionalEnvelopeFields) {
  json::Value accepted = ok("append_team_sync_outbox",
                            envelope("a", R"("payloadMode":"selected_context","consentTier":"cloud_workspace",)"
                                          R"("payload":{"mode":"selected_context"},"confidence":1,"localRowId":42,)"
                                          R"("evidenceRefs":null,"teamId":"t","subjectKey":"s","orgId":7)"));
  const json::Value& env = *accepted.find("envelope");
  // The integer 1, the upper bound of the range, is accepted and written back as a floating-point
  // number.
  EXPECT_THAT(json::to_compact(env), HasSubstr(R"("confidence":1.0,)"));
  EXPECT_EQ(env.find("localRowId")->as_string(), "42");
  // An explicit `null` is kept as `null`, unlike a field left out, which becomes an empty list.
  EXPECT_TRUE(env.find("evidenceRefs")->is_null());
  EXPECT_EQ(env.find("teamId")->as_string(), "t");
  // A number where text is expected drops this optional field without an error, while a required
  // field of the wrong type fails the append.
  EXPECT_EQ(env.find("orgId"), nullptr);
  // `subjectKey` belongs to the row and not to the envelope: it is absent here and found on the
  // row below.
  EXPECT_EQ(env.find("subjectKey"), nullptr);
  EXPECT_EQ(env.find("status"), nullptr);
  EXPECT_EQ(accepted.find("subjectKey")->as_string(), "s");

  json::Value loose = ok("append_team_sync_outbox", envelope("b", R"("confidence":"0.5","localRowId":true,"confidence":0)"));
  EXPECT_EQ(json::to_compact(*loose.find("envelope")->find("confidence")), "0.0");
  EXPECT_EQ(loose.find("envelope")->find("localRowId"), nullptr);
  json::Value text_conf = ok("append_team_sync_outbox", envelope("c", R"("confidence":"0.5")"));
  EXPECT_EQ(text_conf.find("envelope")->find("confidence"), nullptr);
  // The lower-case text is the JSON literal stored in the column; an SQL NULL would come back from
  // `column` as "NULL".
  EXPECT_EQ(column("SELECT evidence_refs_json FROM team_sync_outbox WHERE idempotency_key = 'a'"), "null");
  for (const char* status : {"pending", "in_flight", "acked", "failed", "dead_letter"}) {
    // The key has to change with the status, since a repeated key would return the first row and
    // its status.
    json::Value r = ok("append_team_sync_outbox", envelope(std::string("s-") + status, std::string("\"status\":\"") + status + "\""));
    EXPECT_EQ(r.find("status")->as_string(), status);
  }
}

TEST_F(TeamSyncOpsTest, LeaseAckAndMarks) {
  // In the new ledger `a` becomes row 1 and `b` row 2; the ids used below rest on this order.
  ok("append_team_sync_outbox", envelope("a", R"("now":100)"));
  ok("append_team_sync_outbox", envelope("b", R"("now":100)"));
  // Leasing raises `attempts` from 0 to 1 and records the owner, with `now` as the lease time.
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[1],"now":200,"leaseOwner":"w"})"), 1);
  EXPECT_EQ(column("SELECT attempts || '|' || lease_owner || '|' || leased_at FROM team_sync_outbox WHERE id = 1"),
            "1|w|200");
  // A lease of an in-flight row changes nothing.
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[1]})"), 0);
  EXPECT_EQ(updated(R"({"status":"acked","rowIds":[1],"now":300})"), 1);
  EXPECT_EQ(updated(R"({"status":"acked","rowIds":[1],"now":400})"), 0);
  // The second ack at 400 matched no row, so the first time of 300 stays.
  EXPECT_EQ(column("SELECT acked_at || '|' || status FROM team_sync_outbox WHERE id = 1"), "300|acked");
  // "acked" survives a later failure mark and a lease.
  EXPECT_EQ(updated(R"({"status":"failed","rowIds":[1],"lastError":"x"})"), 0);
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[1]})"), 0);
  // One row named by id and by key is updated once; unknown keys are skipped.
  EXPECT_EQ(updated(R"({"status":"failed","rowIds":[2,2],"idempotencyKeys":["b","nope"],"lastError":"boom"})"), 1);
  EXPECT_EQ(column("SELECT last_error FROM team_sync_outbox WHERE id = 2"), "boom");
  EXPECT_EQ(updated(R"({"status":"in_flight","idempotencyKeys":["b"]})"), 1);  // a failed row may be leased
  // One attempt, from the single lease of this row; the failure mark before it did not count as
  // one.
  EXPECT_EQ(column("SELECT attempts FROM team_sync_outbox WHERE id = 2"), "1");
  EXPECT_EQ(updated(R"({"status":"dead_letter","rowIds":[2],"lastError":"gone"})"), 1);
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[2]})"), 0);
  // A dead letter cannot be leased, but it can be put back to `pending`. As this mark names no
  // `lastError`, the earlier "gone" is cleared to NULL.
  EXPECT_EQ(updated(R"({"status":"pending","rowIds":[2],"nextAttemptAt":900})"), 1);
  EXPECT_EQ(column("SELECT COALESCE(last_error, 'NULL') || '|' || next_attempt_at FROM team_sync_outbox WHERE id = 2"),
            "NULL|900");
  // Row 99 does not exist; it is passed over and does not fail the request.
  EXPECT_EQ(updated(R"({"status":"failed","rowIds":[2,99]})"), 1);
  EXPECT_EQ(column("SELECT COALESCE(last_error, 'NULL') FROM team_sync_outbox WHERE id = 2"), "NULL");

  struct Case {
    std::string evidence;
    std::string error;
  };
  // A cutoff of 1.5 is no integer, so the request is not taken as a stale reset and falls through
  // to the `status` check. 9223372036854775808 is one more than a signed 64-bit id can hold. An
  // empty list and a plain 7 both count as naming no rows.
  const Case cases[] = {
      {"null", "mark_team_sync_outbox requires `status`"},
      {R"({"staleInFlightOlderThan":1.5})", "mark_team_sync_outbox requires `status`"},
      {R"({"status":"done","rowIds":[1]})", "unsupported team sync outbox status: done"},
      {R"({"status":"failed","rowIds":[1,"2"]})", "rowIds must be an array of integers"},
      {R"({"status":"failed","rowIds":[9223372036854775808]})", "rowIds must be an array of integers"},
      {R"({"status":"failed","rowIds":[1.0]})", "rowIds must be an array of integers"},
      {R"({"status":"failed","idempotencyKeys":[1]})", "idempotencyKeys must be an array of strings"},
      {R"({"status":"failed","rowIds":[]})",
       "mark_team_sync_outbox requires rowIds or idempotencyKeys when not resetting stale rows"},
      {R"({"status":"failed","rowIds":7})",
       "mark_team_sync_outbox requires rowIds or idempotencyKeys when not resetting stale rows"},
  };
  for (const Case& c : cases) EXPECT_EQ(err("mark_team_sync_outbox", c.evidence), c.error) << c.evidence;
}

TEST_F(TeamSyncOpsTest, StaleResetTakesTheOldestLeasesFirst) {
  for (const char* key : {"a", "b", "c", "d"}) ok("append_team_sync_outbox", envelope(key, R"("now":1)"));
  // The leases are out of id order on purpose: row 3 at 50, rows 1 and 2 at 60, row 4 at 100. A
  // reset that went by id alone would take rows 1 and 2.
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[3],"now":50})"), 1);
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[1,2],"now":60})"), 2);
  EXPECT_EQ(updated(R"({"status":"in_flight","rowIds":[4],"now":100})"), 1);
  // The limit of 2 takes row 3 (leased at 50) and then row 1, which ties with row 2 at 60 and has
  // the lower id. Row 2 stays leased although it is stale.
  json::Value reset = ok("mark_team_sync_outbox", R"({"staleInFlightOlderThan":100,"now":500,"limit":2})");
  EXPECT_EQ(json::to_compact(reset), R"({"staleInFlightOlderThan":100,"status":"pending","updated":2})");
  // The ordered inner query fixes the order in which the rows are joined into one text.
  EXPECT_EQ(column("SELECT group_concat(id || ':' || status, ',') FROM (SELECT * FROM team_sync_outbox ORDER BY id)"),
            "1:pending,2:in_flight,3:pending,4:in_flight");
  // Without a `lastError` the reset writes its own reason, and the row is due again at the
  // request's `now`.
  EXPECT_EQ(column("SELECT last_error || '|' || next_attempt_at FROM team_sync_outbox WHERE id = 1"),
            "stale_in_flight_reset|500");
  // Row 2, left over from the limited reset, is the one updated. Row 4 was leased at exactly 100,
  // and the cutoff takes leases strictly older than that.
  EXPECT_EQ(updated(R"({"staleInFlightOlderThan":100,"lastError":"lost"})"), 1);  // row 4 sits at the cutoff
  EXPECT_EQ(column("SELECT last_error FROM team_sync_outbox WHERE id = 2"), "lost");
}

TEST_F(TeamSyncOpsTest, ListingFiltersAndLimits) {
  // 503 rows lie above both the default and the largest list size. Times fall as the index rises,
  // from 1000 for `k0` to 498 for `k502`, so delivery order is the reverse of insertion order.
  for (int i = 0; i < 503; ++i) {
    ok("append_team_sync_outbox", envelope("k" + std::to_string(i), "\"now\":" + std::to_string(1000 - i)));
  }
  // Zero, negative, fractional and text limits are not errors; they give the default of 100, while
  // a limit that is too large is cut to 500.
  for (const char* limit : {"0", "-1", "2.5", "\"7\""}) {
    EXPECT_EQ(listed(std::string(R"({"limit":)") + limit + "}"), 100u) << limit;
  }
  EXPECT_EQ(listed("null"), 100u);
  EXPECT_EQ(listed(R"({"limit":1000})"), 500u);
  EXPECT_EQ(listed(R"({"limit":3,"repoId":"r","projectId":"p"})"), 3u);
  EXPECT_EQ(listed(R"({"repoId":"other"})"), 0u);
  // Delivery order: the earliest next_attempt_at first.
  json::Value first = ok("list_team_sync_outbox", R"({"limit":1})");
  EXPECT_EQ(first.find("rows")->items()[0].find("idempotencyKey")->as_string(), "k502");
  // dueBefore is inclusive; 1.5 adds no clause.
  EXPECT_EQ(listed(R"({"dueBefore":498,"limit":500})"), 1u);
  EXPECT_EQ(listed(R"({"dueBefore":1.5})"), 100u);
  EXPECT_EQ(updated(R"({"status":"failed","idempotencyKeys":["k0","k1"]})"), 2);
  // A status named twice does not list its rows twice.
  EXPECT_EQ(listed(R"({"statuses":["failed","failed"]})"), 2u);
  // A plain string in `statuses` raises no error when `status` is given beside it, and the two
  // failed rows are listed. A list with an element that is not a string is refused further down.
  EXPECT_EQ(listed(R"({"statuses":"failed","status":"failed"})"), 2u);
  // An empty list filters nothing, so the count is the limit of 500 and not 0.
  EXPECT_EQ(listed(R"({"statuses":[],"limit":500})"), 500u);
  EXPECT_EQ(err("list_team_sync_outbox", R"({"statuses":["pending",3]})"), "statuses must be an array of strings");
  EXPECT_EQ(err("list_team_sync_outbox", R"({"status":"PENDING"})"), "unsupported team sync outbox status: PENDING");
  // The request's own `limit` is unsigned: list limits sit inside `evidence`.
  EXPECT_EQ(listed(R"({"limit":2})"), 2u);
}

}  // namespace
