// The evidence ledger report: a read-only summary of what the ledger holds
// (row counts of the six event tables, the newest capture time, the most
// recent edit provenance and git lifecycle events, counts by source and by
// lifecycle kind), with the report-only authority flags. Writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "evidence_ledger/store.h"
#include "sql_index/sqlite.h"
#include "support/json.h"

namespace evidence_ledger::report {

// min(`limit`, 500) for a positive integer `limit`, else 50.
std::int64_t report_limit(const support::json::Value& payload);

store::OpResult evidence_ledger_report(sql_index::Connection& db, const support::json::Value& payload);

// The answer when there is no ledger file: status "empty", receipts
// ["evidence_ledger:db_missing"], all counts 0, no resultCount.
support::json::Value empty_evidence_ledger_report(const support::json::Value& payload);

// Building blocks; table and column names are fixed schema names.
store::OpResult table_count(sql_index::Connection& db, std::string_view table);
support::Result<std::optional<std::int64_t>> max_created_at(sql_index::Connection& db);
store::OpResult count_by_string_column(sql_index::Connection& db, std::string_view table, std::string_view column);
// The text parsed as JSON, or [] when it is not valid JSON.
support::json::Value parse_json_column(std::string_view text);

}  // namespace evidence_ledger::report
