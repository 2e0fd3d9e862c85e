// The team-sync outbox: a durable, lease-based queue of envelopes that an
// outside sender drains. Append stores an envelope once per idempotency key;
// list selects due rows in delivery order; mark takes leases, acknowledges,
// records failures and returns stale leases to the queue. Nothing here sends
// anything. Errors are invalid-input errors carrying the op's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "evidence_ledger/store.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace evidence_ledger::team_sync {

// The 35 columns every outbox read selects, in this order.
extern const char* const kOutboxColumns;

store::OpResult append_team_sync_outbox(sql_index::Connection& db, const support::json::Value& payload);
store::OpResult list_team_sync_outbox(sql_index::Connection& db, const support::json::Value& payload);
store::OpResult mark_team_sync_outbox(sql_index::Connection& db, const support::json::Value& payload);

// The row of `key`, or nothing; "load team_sync_outbox row failed: {e}".
support::Result<std::optional<support::json::Value>> team_sync_outbox_row_by_idempotency(sql_index::Connection& db,
                                                                                         std::string_view key);

// One row of the outbox column list as the row JSON: queue fields on top,
// the rebuilt envelope under `envelope`. A value of the wrong type fails
// with the store's row error.
support::Result<support::json::Value> outbox_row_to_json(const sql_index::Statement& row);

// One of "pending", "in_flight", "acked", "failed", "dead_letter".
support::Status validate_outbox_status(std::string_view status);

// Rules a to d: payload.mode present and equal to `payload_mode`, an
// accepted mode/consent pair, a numeric confidence within [0, 1].
support::Status validate_team_sync_envelope_contract(const support::json::Value& envelope,
                                                     const support::json::Value& payload,
                                                     std::string_view payload_mode, std::string_view consent_tier);

// A string unchanged, a number as its JSON text, else nothing.
std::optional<std::string> opt_scalar_as_string(const support::json::Value& value, std::string_view key);

}  // namespace evidence_ledger::team_sync
