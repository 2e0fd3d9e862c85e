// Opening the ledger and reading payload fields.
//
// The ledger is opened per call and its whole schema is applied on every
// open: the batches are idempotent ("IF NOT EXISTS", "INSERT OR IGNORE"),
// so there is no version test and an existing file only gains what it
// lacks. The eight tables of `002_evidence_ledger` are the same text the
// code index runs (sql_index::schema); the outbox batch is the ledger's own.
#include "evidence_ledger/store.h"

#include <sqlite3.h>

#include <system_error>

#include "graph/utilities.h"
#include "sql_index/schema.h"

namespace evidence_ledger::store {

namespace fs = std::filesystem;
namespace json = support::json;

namespace {

// WAL mode is recorded in the database file, but the synchronous level and the checkpoint interval
// belong to the connection, so they have to be set on each open.
constexpr const char* kPragmas = R"sql(PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA wal_autocheckpoint = 256;
)sql";

// Created ahead of the batches because kBatch003 ends by inserting its own row into this table.
constexpr const char* kSchemaMigrations = R"sql(CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at_ms INTEGER NOT NULL
);
)sql";

// The UNIQUE idempotency_key is what the ON CONFLICT clause of append_team_sync_outbox relies on.
// The status list and the payload_mode/consent_tier CHECK repeat rules that team_sync.cpp also
// tests in code, so both places must change together. Because of IF NOT EXISTS, a table that is
// already there keeps its old CHECKs when this text is edited. The migration row keeps its first
// applied_at_ms, which has whole-second precision.
constexpr const char* kBatch003 = R"sql(-- Durable team-sync outbox, drained by an outside sender.
CREATE TABLE IF NOT EXISTS team_sync_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  schema_version INTEGER NOT NULL,
  envelope_id TEXT NOT NULL,
  idempotency_key TEXT NOT NULL UNIQUE,
  payload_json TEXT NOT NULL,
  payload_mode TEXT NOT NULL CHECK (payload_mode IN ('metadata', 'selected_context', 'full')),
  consent_tier TEXT NOT NULL CHECK (consent_tier IN ('proof_metadata', 'selected_context', 'cloud_workspace')),
  project_id TEXT NOT NULL,
  repo_id TEXT NOT NULL,
  team_id TEXT,
  org_id TEXT,
  local_event_kind TEXT NOT NULL,
  local_row_id TEXT,
  trail_hash TEXT,
  subject_hint_json TEXT NOT NULL,
  subject_key TEXT,
  scope_policy_hash TEXT,
  repo_epoch_hash TEXT,
  machine_id_hash TEXT NOT NULL,
  authority TEXT NOT NULL,
  confidence REAL,
  outcome_label TEXT,
  conclusion_kind TEXT,
  evidence_refs_json TEXT NOT NULL DEFAULT '[]',
  observed_at INTEGER NOT NULL,
  envelope_created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'in_flight', 'acked', 'failed', 'dead_letter')),
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  lease_owner TEXT,
  leased_at INTEGER,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  acked_at INTEGER,
  CHECK (
    (payload_mode = 'metadata' AND consent_tier = 'proof_metadata')
    OR (payload_mode = 'selected_context' AND consent_tier IN ('selected_context', 'cloud_workspace'))
    OR (payload_mode = 'full' AND consent_tier = 'cloud_workspace')
  )
);
CREATE INDEX IF NOT EXISTS team_sync_outbox_status_next_attempt
  ON team_sync_outbox(status, next_attempt_at, created_at, id);
CREATE INDEX IF NOT EXISTS team_sync_outbox_in_flight_lease
  ON team_sync_outbox(status, leased_at, updated_at, id);
CREATE INDEX IF NOT EXISTS team_sync_outbox_project_repo
  ON team_sync_outbox(project_id, repo_id, created_at, id);
CREATE INDEX IF NOT EXISTS team_sync_outbox_machine
  ON team_sync_outbox(machine_id_hash, created_at, id);
CREATE INDEX IF NOT EXISTS team_sync_outbox_subject_key
  ON team_sync_outbox(subject_key, created_at, id)
  WHERE subject_key IS NOT NULL;
CREATE TABLE IF NOT EXISTS team_sync_state (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO schema_migrations(version, name, applied_at_ms)
  VALUES (3, '003_team_sync_outbox', CAST(strftime('%s','now') AS INTEGER) * 1000);
)sql";

}  // namespace

fs::path ledger_path(const fs::path& artifact_root) { return artifact_root / kLedgerFile; }

support::Error op_error(std::string text) { return support::Error::invalid_input(std::move(text)); }

// Removes the prefix only at the very start; a message without it comes back whole. Ops put their
// own "... failed: " text in front of the result.
std::string db_error_text(const support::Error& error) {
  constexpr std::string_view prefix = "sqlite error: ";
  std::string_view m = error.message;
  if (m.substr(0, prefix.size()) == prefix) m.remove_prefix(prefix.size());
  return std::string(m);
}

support::Result<sql_index::Connection> open_evidence_db(const fs::path& artifact_root) {
  const fs::path path = ledger_path(artifact_root);
  // With an empty artifact root the path is just the file name, so there is no directory to
  // create.
  if (path.has_parent_path()) {
    std::error_code ignored;  // the open below reports what follows from it
    fs::create_directories(path.parent_path(), ignored);
  }
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // connection at the same time. The URI flag makes SQLite read a name that begins with "file:" as
  // a URI.
  QUOR_TRY(sql_index::Connection db,
           sql_index::Connection::open_with_flags(
               path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  // SQLite keeps foreign key enforcement per connection, not in the file, so it has to be switched
  // on at each open.
  QUOR_TRY_STATUS(db.exec(R"sql(PRAGMA foreign_keys = ON)sql"));
  // Set before the WAL switch and the schema batches, since these may meet a lock held by another
  // process. They then wait up to five seconds instead of failing at once.
  QUOR_TRY_STATUS(db.set_busy_timeout(5000));
  QUOR_TRY_STATUS(db.exec(kPragmas));
  QUOR_TRY_STATUS(db.exec(kSchemaMigrations));
  QUOR_TRY_STATUS(db.exec(sql_index::schema::evidence_ledger_batch()));
  QUOR_TRY_STATUS(db.exec(kBatch003));
  return db;
}

// ---- payload fields -----------------------------------------------------------

const json::Value* payload_field(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto& members = value.members();
  // Walking backwards makes the last occurrence win: {"a":1,"a":2} gives 2. The pointer refers
  // into the value passed in and must not outlive it.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

std::optional<std::int64_t> int_field(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  // Two ways lead to nothing: a value that is no integer stops here, and an integer outside the
  // signed range is left to to_i64.
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return v->to_i64();
}

// Accepts integers and fractions alike. Integers beyond 2^53 may lose precision in a double, so
// row ids and times go through int_field instead.
std::optional<double> number_field(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_f64();
}

support::Result<std::string_view> str_field(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  // An empty string counts as present and passes; only absence or another type is an error.
  if (v == nullptr || !v->is_string()) return op_error("event missing string field `" + std::string(key) + "`");
  return std::string_view(v->as_string());
}

std::optional<std::string_view> opt_str_field(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

support::Result<bool> bool_field(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  if (v == nullptr || !v->is_bool()) return op_error("event missing boolean field `" + std::string(key) + "`");
  return v->as_bool();
}

// The type is not checked: an object or a number is stored as its own text, and only a missing key
// becomes the empty array.
std::string json_field(const json::Value& value, std::string_view key) {
  const json::Value* v = payload_field(value, key);
  if (v == nullptr) return "[]";
  return json::compact_json(*v);
}

// A null, fractional or textual createdAt is not an error; it falls back to the clock.
std::int64_t created_at_of(const json::Value& value) {
  if (auto at = int_field(value, "createdAt")) return *at;
  return current_time_ms();
}

// The division truncates, so 1,500,999,999 ns is 1500 ms.
std::int64_t current_time_ms() { return static_cast<std::int64_t>(graph::current_unix_nanos() / 1000000); }

}  // namespace evidence_ledger::store
