// Typed column reads for the ledger's readers: a value of another storage
// class than the one asked for fails (a NULL included, except where the
// read is optional) instead of being converted, so a row that breaks the
// schema's types is reported, not misread.
#pragma once

#include <cstddef>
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

// How a column becomes a member of a JSON row: absent members are left
// out, null ones written as null, a flag is an integer that is not 0, and
// a JSON text that does not parse is an empty array or object.
enum class Cell : std::uint8_t {
  text,
  text_or_absent,
  text_or_null,
  real,
  real_or_absent,
  integer,
  integer_or_null,
  flag,
  array,
  object
};

// One member: its key, the column it reads and how.
struct CellKey {
  const char* key;
  int column;
  Cell cell;
};

// Appends the key's member; a column of another storage class fails.
support::Status append_cell(support::json::Value& out, const sql_index::Statement& row, const CellKey& k);

// The keys' members in order, stopping at the first failure.
template <std::size_t N>
support::Status append_cells(support::json::Value& out, const sql_index::Statement& row, const CellKey (&keys)[N]) {
  for (const CellKey& k : keys) QUOR_TRY_STATUS(append_cell(out, row, k));
  return {};
}

}  // namespace evidence_ledger::detail
