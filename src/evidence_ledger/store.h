// The evidence ledger's store: `evidence-ledger.sqlite` in the artifact root,
// its schema, the readers of payload fields, and the ledger ops that work on
// the event tables (recording, ranking, pruning, training rows and the
// scope-policy summary).
//
// Every op takes an open ledger connection and the payload (any JSON value;
// one that is no object has no fields) and answers with a JSON value whose
// objects have their keys in ascending byte order, or with an invalid-input
// error whose message is the op's error text. A store failure reads
// "{step} failed: {e}" with SQLite's own message as {e}. Payload objects
// that repeat a key are read by the key's last value. Ops run their
// statements one by one without a transaction; each writes at most one row
// per statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace evidence_ledger::store {

inline constexpr const char* kLedgerFile = "evidence-ledger.sqlite";

// The artifact root joined with "evidence-ledger.sqlite".
std::filesystem::path ledger_path(const std::filesystem::path& artifact_root);

// An op's answer, or its error text as an invalid-input error.
using OpResult = support::Result<support::json::Value>;
support::Error op_error(std::string text);

// SQLite's own text of a store error (the store's "sqlite error: " prefix
// dropped).
std::string db_error_text(const support::Error& error);

// Opens (creating when missing, with its parent directories) the ledger:
// foreign keys on, busy timeout 5000 ms, WAL, synchronous NORMAL, automatic
// checkpoint every 256 pages, then the `schema_migrations` table and the
// `002_evidence_ledger` and `003_team_sync_outbox` batches, which are
// idempotent and run on every open. The first failure closes the
// connection and is returned.
support::Result<sql_index::Connection> open_evidence_db(const std::filesystem::path& artifact_root);

// ---- payload fields -----------------------------------------------------------

// The value of `key` (its last occurrence when repeated); nothing when
// `value` is no object or lacks the key. A JSON null counts as present.
const support::json::Value* payload_field(const support::json::Value& value, std::string_view key);

// The integer rule: a JSON integer within the signed 64-bit range; nothing
// for anything else (absent, null, 1.0, a larger unsigned integer, a text).
std::optional<std::int64_t> int_field(const support::json::Value& value, std::string_view key);
// Any JSON number as a double.
std::optional<double> number_field(const support::json::Value& value, std::string_view key);

// A JSON string (a view into `value`), else "event missing string field
// `{key}`".
support::Result<std::string_view> str_field(const support::json::Value& value, std::string_view key);
// A JSON string (a view into `value`), else nothing.
std::optional<std::string_view> opt_str_field(const support::json::Value& value, std::string_view key);
// A JSON boolean, else "event missing boolean field `{key}`".
support::Result<bool> bool_field(const support::json::Value& value, std::string_view key);
// "[]" when absent, else the value's compact_json text ("null" for null).
std::string json_field(const support::json::Value& value, std::string_view key);
// `createdAt` by the integer rule, else the current time.
std::int64_t created_at_of(const support::json::Value& value);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t current_time_ms();

// ---- recording ----------------------------------------------------------------

// Stores `event` in the table of `kind` with INSERT OR IGNORE:
// {"inserted": a row was added, "rowId": its primary key}.
OpResult record_trial_event(sql_index::Connection& db, const support::json::Value& payload);

// One insert per table kind, taking the `event` value.
OpResult insert_agent_trial(sql_index::Connection& db, const support::json::Value& event);
OpResult insert_search_trial(sql_index::Connection& db, const support::json::Value& event);
OpResult insert_trial_outcome(sql_index::Connection& db, const support::json::Value& event);
OpResult insert_edit_provenance(sql_index::Connection& db, const support::json::Value& event);
OpResult insert_context_pack_item(sql_index::Connection& db, const support::json::Value& event);

// The id of a context-pack item: `id` when it is a text, else
// "{trialId}::{receiptId}::{key}" with key the first text of `stableKey`,
// `symbolId`, `filePath`, else "rank-{rank}".
std::string context_pack_item_id(const support::json::Value& event, std::string_view trial_id,
                                 std::string_view receipt_id, std::int64_t rank);

// ---- ranking ------------------------------------------------------------------

// Re-ranks the payload's `candidates` by their recorded context-pack items
// under its `scopePolicyHash` and `repoEpochHash`: one aggregate statement
// per candidate, a fixed weighted sum, a stable sort by score and tie key.
OpResult rank_context_candidates(sql_index::Connection& db, const support::json::Value& payload);

// The aggregate statement of a candidate with these keys: ?1 the scope
// policy, ?2 the epoch, then the present keys from ?3 in this order, joined
// with OR ("0 = 1" when there is none).
std::string aggregate_candidate_sql(bool stable_key, bool file_path, bool symbol_id);

// ---- pruning ------------------------------------------------------------------

// Deletes (or with `dryRun` only counts) `context_pack_items` and
// `search_trials` rows older than the cutoff; VACUUM only after a deletion
// that removed rows and only when asked.
OpResult prune_evidence_ledger_telemetry(sql_index::Connection& db, const support::json::Value& payload);

// Rows of `table` (a fixed name, inserted into the text) with created_at
// below `cutoff`; the store's error on failure.
support::Result<std::int64_t> count_evidence_rows_before(sql_index::Connection& db, std::string_view table,
                                                         std::int64_t cutoff);
support::Result<std::int64_t> delete_evidence_rows_before(sql_index::Connection& db, std::string_view table,
                                                          std::int64_t cutoff);

// cutoff = now - days * 86,400,000, saturating at the 64-bit limits.
std::int64_t retention_cutoff(std::int64_t now, std::int64_t retention_days);

// ---- training rows and scope policies -------------------------------------------

// Context-pack items as training rows, filtered by `scopePolicyHash`,
// `repoEpochHash` and `since`, oldest first, at most `limit` (500 by
// default, 5000 at most): {"rows": [...]}.
OpResult get_trial_training_rows(sql_index::Connection& db, const support::json::Value& payload);

// The training query's text for the present filters, numbered from ?1.
std::string training_rows_sql(bool scope_policy_hash, bool repo_epoch_hash, bool since, std::int64_t limit);
// The effective training-row cap of a payload.
std::int64_t training_rows_limit(const support::json::Value& payload);

// One row of the training query (its 26 columns in table order) as a
// training row; a column of an unexpected type fails with the store's error.
support::Result<support::json::Value> context_pack_item_to_json(const sql_index::Statement& row);

// Registers the payload's `policy` in `scope_policies` (keeping the first
// `created_at`) and counts the agent trials recorded under its hash:
// {"scopePolicyHash", "trialCount"}.
OpResult summarize_scope_policy(sql_index::Connection& db, const support::json::Value& payload);

}  // namespace evidence_ledger::store
