// A ledger in a temporary artifact root, ops run through the entry point on
// payloads written as JSON text, and a second connection to look at rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "evidence_ledger/evidence_ledger.h"
#include "evidence_ledger/store.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace ledger_test {

namespace json = support::json;

inline json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) ADD_FAILURE() << "bad test JSON: " << text << ": " << v.error().message;
  return v.ok() ? std::move(v).value() : json::Value();
}

class LedgerTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return tmp_.path / "art"; }
  std::filesystem::path ledger() const { return evidence_ledger::store::ledger_path(root()); }

  evidence_ledger::store::OpResult run(const std::string& op, const std::string& payload) {
    return evidence_ledger::handle_evidence_command(root(), op, parse(payload));
  }
  // The compact answer of an op that must succeed.
  std::string ok(const std::string& op, const std::string& payload) {
    auto r = run(op, payload);
    EXPECT_TRUE(r.ok()) << op << " " << payload << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? json::to_compact(*r) : std::string();
  }
  // The error text of an op that must fail.
  std::string err(const std::string& op, const std::string& payload) {
    auto r = run(op, payload);
    EXPECT_FALSE(r.ok()) << op << " " << payload << ": " << (r.ok() ? json::to_compact(*r) : "");
    if (r.ok()) return "";
    EXPECT_EQ(r.error().kind, support::ErrorKind::invalid_input);
    return r.error().message;
  }

  sql_index::Connection& db() {
    if (!db_) {
      auto c = sql_index::Connection::open(ledger(), sql_index::OpenMode::read_write);
      EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message);
      db_.emplace(std::move(c).value());
    }
    return *db_;
  }
  std::int64_t count(const std::string& sql) {
    auto n = db().query_int64(sql);
    EXPECT_TRUE(n.ok()) << sql << ": " << (n.ok() ? "" : n.error().message);
    return n.ok() ? *n : -1;
  }
  std::optional<std::string> text(const std::string& sql) {
    auto t = db().query_optional_text(sql);
    EXPECT_TRUE(t.ok()) << sql << ": " << (t.ok() ? "" : t.error().message);
    return t.ok() ? *t : std::nullopt;
  }

  test_support::TempDir tmp_;
  std::optional<sql_index::Connection> db_;
};

// A context-pack item event with every flag false unless set in `extra`
// (members written "\"key\":value,..." that replace the defaults).
inline std::string item_event(const std::string& extra) {
  json::Value e = parse(R"({"trialId":"t1","receiptId":"r1","repoEpochHash":"E","scopePolicyHash":"S",)"
                        R"("authority":"trial_receipt","wasRecommended":false,"wasRead":false,"wasEdited":false,)"
                        R"("wasCited":false,"patchAccepted":false,"merged":false,"reusedLater":false,)"
                        R"("wasValidated":false,"dismissed":false,"contradictedByLaterTrial":false})");
  if (!extra.empty()) {
    json::Value x = parse("{" + extra + "}");
    for (auto& m : x.members()) e.set(m.first, m.second);
  }
  return R"({"kind":"context_pack_item","event":)" + json::to_compact(e) + "}";
}

}  // namespace ledger_test
