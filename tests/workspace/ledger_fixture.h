// An evidence ledger for the workspace learning tests, recorded through the
// ledger's own store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "evidence_ledger/store.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace workspace_test {

// Each recording method starts from a JSON literal with the fields the tests don't vary, sets the
// remaining ones, and hands the event to the store, so rows pass through the store's own insert
// functions.
struct Ledger {
  sql_index::Connection db;

  // A home index comes without a ledger, and extraction does not create one, so constructing this
  // is what puts the database in place.
  explicit Ledger(const std::filesystem::path& artifact_root)
      : db(std::move(evidence_ledger::store::open_evidence_db(artifact_root)).value()) {}

  // Text that does not parse is recorded as a failure and replaced by an empty value, so the
  // caller can carry on.
  static support::json::Value event(const std::string& json_text) {
    auto v = support::json::parse(json_text);
    EXPECT_TRUE(v.ok()) << json_text;
    return v.ok() ? *v : support::json::Value();
  }
  // The hypothesis is the text from which memory extraction derives the intent of the trial's
  // context items.
  void agent_trial(const std::string& trial_id, const std::string& hypothesis) {
    support::json::Value e = event(
        R"({"hypothesis":"","changedFiles":[],"result":{},"decision":"kept","receipts":[],"scopePolicyHash":"p",)"
        R"("repoEpoch":"e","createdAt":1})");
    e.set("trialId", trial_id);
    e.set("hypothesis", hypothesis);
    check(evidence_ledger::store::insert_agent_trial(db, e));
  }
  // The trial id need not belong to a recorded trial; a test uses an unknown one on purpose.
  // Extraction acts on dismissed and contradicted, while the other outcome flags stay false.
  void context_item(const std::string& trial_id, const std::string& receipt_id, const std::string& file_path,
                    bool dismissed, bool contradicted, std::int64_t created_at) {
    support::json::Value e = event(
        R"({"rank":1,"repoEpochHash":"e","scopePolicyHash":"p","authority":"a","featureJson":{},"score":0.5,)"
        R"("wasRecommended":true,"wasRead":false,"wasEdited":false,"wasCited":false,"patchAccepted":false,)"
        R"("merged":false,"reusedLater":false,"wasValidated":false})");
    e.set("trialId", trial_id);
    e.set("receiptId", receipt_id);
    e.set("filePath", file_path);
    e.set("dismissed", dismissed);
    e.set("contradictedByLaterTrial", contradicted);
    e.set("createdAt", created_at);
    check(evidence_ledger::store::insert_context_pack_item(db, e));
  }
  // `chosen_refs` is JSON text.
  void search_trial(const std::string& receipt_id, const std::string& query, const std::string& chosen_refs,
                    std::int64_t created_at) {
    support::json::Value e =
        event(R"({"tool":"t","mode":"m","hits":[],"misses":[],"omitted":[],"scopePolicyHash":"p"})");
    e.set("receiptId", receipt_id);
    e.set("query", query);
    // Parsed first, so the references are stored as JSON and not as a quoted string.
    e.set("chosenRefs", event(chosen_refs));
    e.set("createdAt", created_at);
    check(evidence_ledger::store::insert_search_trial(db, e));
  }
  // An accepted call that inserted nothing also counts as a failure. The assertions leave only
  // this function, so the calling test continues.
  static void check(const evidence_ledger::store::OpResult& r) {
    ASSERT_TRUE(r.ok()) << r.error().message;
    const support::json::Value* inserted = r->find("inserted");
    ASSERT_TRUE(inserted && inserted->as_bool());
  }
};

}  // namespace workspace_test
