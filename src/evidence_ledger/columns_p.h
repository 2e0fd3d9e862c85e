// Typed column reads for the ledger's readers: a value of another storage
// class than the one asked for fails (a NULL included, except where the
// read is optional) instead of being converted, so a row that breaks the
// schema's types is reported, not misread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace evidence_ledger::detail {

support::Result<std::string> text_column(const sql_index::Statement& row, int column);
support::Result<std::optional<std::string>> optional_text_column(const sql_index::Statement& row, int column);
support::Result<std::int64_t> integer_column(const sql_index::Statement& row, int column);
// INTEGER or REAL.
support::Result<double> real_column(const sql_index::Statement& row, int column);

// A text, or JSON null when the column is NULL.
support::Result<support::json::Value> nullable_text_value(const sql_index::Statement& row, int column);

}  // namespace evidence_ledger::detail
