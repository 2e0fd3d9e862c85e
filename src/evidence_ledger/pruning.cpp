// Retention for the two telemetry tables. Counts come first, from the state
// before any deletion; the deletions run one by one without a transaction,
// and VACUUM runs only when asked and when a deletion removed rows.
#include <limits>

#include "evidence_ledger/store.h"

namespace evidence_ledger::store {

namespace json = support::json;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// Table names cannot be bound as SQL parameters, so these constants are joined into the statement
// text. Request text must not take their place.
constexpr std::string_view kContextPackItems = "context_pack_items";
constexpr std::string_view kSearchTrials = "search_trials";

// Only the JSON value true counts. A missing key, 1 or "true" reads as false, so a dry run needs
// the boolean itself.
bool flag_true(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload_field(payload, key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

json::Value per_table(std::int64_t context_pack_items, std::int64_t search_trials) {
  json::Value v = json::Value::object();
  v.append("contextPackItems", context_pack_items);
  v.append("searchTrials", search_trials);
  return v;
}

}  // namespace

// With now 10,000,000,000 and 90 days the window is 7,776,000,000 ms and the cutoff 2,224,000,000.
// Results outside the 64-bit range stop at its ends instead of wrapping.
std::int64_t retention_cutoff(std::int64_t now, std::int64_t retention_days) {
  std::int64_t window = 0;
  if (__builtin_mul_overflow(retention_days, kDayMs, &window)) {
    window = retention_days < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now, window, &cutoff)) {
    // A cutoff held at the minimum matches no row, because no created_at is smaller, so an
    // oversized window keeps everything.
    cutoff = window > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return cutoff;
}

support::Result<std::int64_t> count_evidence_rows_before(sql_index::Connection& db, std::string_view table,
                                                         std::int64_t cutoff) {
  // The comparison is strict here and in the deletion: a row created exactly at the cutoff stays.
  return db.query_int64(R"sql(SELECT COUNT(*) FROM )sql" + std::string(table) + " WHERE created_at < ?1", cutoff);
}

support::Result<std::int64_t> delete_evidence_rows_before(sql_index::Connection& db, std::string_view table,
                                                          std::int64_t cutoff) {
  return db.execute(R"sql(DELETE FROM )sql" + std::string(table) + " WHERE created_at < ?1", cutoff);
}

namespace {

// Index 0 is the items table and 1 the trials table in `matched` and `deleted`, the same order as
// the arguments of per_table.
const std::string_view kTables[2] = {kContextPackItems, kSearchTrials};

// The cutoff the payload gives, or the one its retention window (90 days by
// default) gives; the window is kept when it decided.
struct Cutoff {
  std::int64_t created_at = 0;
  std::optional<std::int64_t> retention_days;
};

support::Result<Cutoff> cutoff_of(const json::Value& payload, std::int64_t now) {
  Cutoff cutoff;
  // An explicit cutoff wins, and retentionDays is then neither read nor checked.
  if (auto explicit_cutoff = int_field(payload, "cutoffCreatedAt")) {
    cutoff.created_at = *explicit_cutoff;
  } else {
    std::int64_t days = int_field(payload, "retentionDays").value_or(90);
    // Both ends are allowed, so 1 and 3650 pass while 0 and 3651 are refused before any query
    // runs.
    if (days < 1 || days > 3650) return op_error("retentionDays must be between 1 and 3650");
    cutoff.retention_days = days;
    cutoff.created_at = retention_cutoff(now, days);
  }
  return cutoff;
}

// The rows of each table older than the cutoff: counted, or deleted.
support::Status count_each(sql_index::Connection& db, std::int64_t cutoff, std::int64_t (&matched)[2]) {
  for (int i = 0; i < 2; ++i) {
    auto n = count_evidence_rows_before(db, kTables[i], cutoff);
    if (!n.ok())
      return op_error("count " + std::string(kTables[i]) + " retention rows failed: " + db_error_text(n.error()));
    matched[i] = *n;
  }
  return {};
}

// If the second table fails, the rows of the first are already deleted, and the caller gets the
// error without that count.
support::Status delete_each(sql_index::Connection& db, std::int64_t cutoff, std::int64_t (&deleted)[2]) {
  for (int i = 0; i < 2; ++i) {
    auto n = delete_evidence_rows_before(db, kTables[i], cutoff);
    if (!n.ok()) {
      return op_error("delete " + std::string(kTables[i]) + " retention rows failed: " + db_error_text(n.error()));
    }
    deleted[i] = *n;
  }
  return {};
}

}  // namespace

OpResult prune_evidence_ledger_telemetry(sql_index::Connection& db, const json::Value& payload) {
  // With an explicit cutoff this value is only echoed in the answer.
  const std::int64_t now = int_field(payload, "now").value_or(current_time_ms());
  const bool dry_run = flag_true(payload, "dryRun");
  const bool vacuum = flag_true(payload, "vacuum");
  QUOR_TRY(Cutoff cutoff, cutoff_of(payload, now));

  std::int64_t matched[2] = {0, 0};
  std::int64_t deleted[2] = {0, 0};
  // A dry run counts too, so it reports real matches beside zero deletions.
  QUOR_TRY_STATUS(count_each(db, cutoff.created_at, matched));
  bool vacuumed = false;
  if (!dry_run) {
    QUOR_TRY_STATUS(delete_each(db, cutoff.created_at, deleted));
    if (vacuum && (deleted[0] > 0 || deleted[1] > 0)) {
      // SQLite refuses VACUUM inside an open transaction, so the caller must not hold one on `db`.
      // A failure here does not bring the deleted rows back.
      auto ran = db.exec(R"sql(VACUUM;)sql");
      if (!ran.ok()) return op_error("vacuum evidence telemetry failed: " + db_error_text(ran.error()));
      vacuumed = true;
    }
  }

  json::Value out = json::Value::object();
  out.append("cutoffCreatedAt", cutoff.created_at);
  out.append("deleted", per_table(deleted[0], deleted[1]));
  out.append("dryRun", dry_run);
  out.append("matched", per_table(matched[0], matched[1]));
  out.append("now", now);
  // Stays empty when the payload gave the cutoff itself, which shows the reader which rule
  // applied.
  out.append("retentionDays", cutoff.retention_days);
  json::Value tables_out = json::Value::array();
  tables_out.push(std::string(kSearchTrials));
  tables_out.push(std::string(kContextPackItems));
  out.append("tables", std::move(tables_out));
  out.append("vacuumed", vacuumed);
  return out;
}

}  // namespace evidence_ledger::store
