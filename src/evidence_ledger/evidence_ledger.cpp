/*
 * Runs a ledger operation chosen by name: it opens the database under the artifact root, finds the
 * handler in a table and passes it the JSON payload. Errors from opening and from handlers both go
 * through name_damaged_ledger, which adds recovery advice when the failure means damage. A report
 * is the exception, as it can be answered without opening a database.
 */
#include "evidence_ledger/evidence_ledger.h"

#include <sys/stat.h>

#include <string>

#include "evidence_ledger/report.h"
#include "evidence_ledger/team_sync.h"
#include "sql_index/index_check.h"
#include "support/text.h"

namespace evidence_ledger {

namespace json = support::json;

namespace {

using Op = store::OpResult (*)(sql_index::Connection&, const json::Value&);

struct OpEntry {
  std::string_view name;
  Op op;
};

// Names are matched exactly, and an operation can be reached only through an entry here.
constexpr OpEntry kOps[] = {
    {"record_trial_event", store::record_trial_event},
    {"summarize_scope_policy", store::summarize_scope_policy},
    {"rank_context_candidates", store::rank_context_candidates},
    {"get_trial_training_rows", store::get_trial_training_rows},
    {"prune_evidence_ledger_telemetry", store::prune_evidence_ledger_telemetry},
    {"evidence_ledger_report", report::evidence_ledger_report},
    {"append_team_sync_outbox", team_sync::append_team_sync_outbox},
    {"list_team_sync_outbox", team_sync::list_team_sync_outbox},
    {"mark_team_sync_outbox", team_sync::mark_team_sync_outbox},
};

// A damaged ledger cannot be rebuilt from the sources as the code index
// can: the error names the file and what lets recording go on.
support::Error name_damaged_ledger(const std::filesystem::path& artifact_root, support::Error error) {
  // Other failures pass through unchanged, so the advice to move the file aside appears only for
  // damage.
  if (!sql_index::index_check::is_damage_error(error)) return error;
  // A native path need not be valid UTF-8, so it is converted before it joins the message.
  error.message += " (damaged ledger at " + support::utf8_lossy(store::ledger_path(artifact_root).native()) +
                   ": move it aside and the next write starts a new ledger)";
  return error;
}

}  // namespace

store::OpResult handle_evidence_command(const std::filesystem::path& artifact_root, std::string_view op,
                                        const json::Value& payload) {
  if (op == "evidence_ledger_report") {
    struct stat st {};
    // When stat fails the report is built from the payload alone, and the database is not opened.
    if (::stat(store::ledger_path(artifact_root).c_str(), &st) != 0) {
      return report::empty_evidence_ledger_report(payload);
    }
  }
  // Opening comes before the name lookup, so an unknown operation on a ledger that cannot be
  // opened reports the open failure.
  auto db = store::open_evidence_db(artifact_root);
  if (!db.ok()) {
    return name_damaged_ledger(artifact_root,
                               store::op_error("open evidence ledger db failed: " + store::db_error_text(db.error())));
  }
  for (const OpEntry& entry : kOps) {
    if (entry.name != op) continue;
    auto result = entry.op(*db, payload);
    if (!result.ok()) return name_damaged_ledger(artifact_root, std::move(result).error());
    return result;
  }
  return store::op_error("unsupported evidence ledger op: " + std::string(op));
}

}  // namespace evidence_ledger
