#include <sqlite3.h>

#include "evidence_ledger/columns_p.h"

namespace evidence_ledger::detail {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

int type_of(const sql_index::Statement& row, int column) { return sqlite3_column_type(row.raw(), column); }

support::Error wrong_type(const sql_index::Statement& row, int column) {
  const char* name = sqlite3_column_name(row.raw(), column);
  return support::Error::invalid_data(std::string("Invalid column type ") + storage_class_name(type_of(row, column)) +
                                      " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

}  // namespace

support::Result<std::string> text_column(const sql_index::Statement& row, int column) {
  if (type_of(row, column) != SQLITE_TEXT) return wrong_type(row, column);
  return row.column_text(column);
}

support::Result<std::optional<std::string>> optional_text_column(const sql_index::Statement& row, int column) {
  int type = type_of(row, column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return wrong_type(row, column);
  return std::optional<std::string>(row.column_text(column));
}

support::Result<std::int64_t> integer_column(const sql_index::Statement& row, int column) {
  if (type_of(row, column) != SQLITE_INTEGER) return wrong_type(row, column);
  return row.column_int64(column);
}

support::Result<double> real_column(const sql_index::Statement& row, int column) {
  int type = type_of(row, column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return wrong_type(row, column);
  return row.column_double(column);
}

support::Result<support::json::Value> nullable_text_value(const sql_index::Statement& row, int column) {
  QUOR_TRY(std::optional<std::string> text, optional_text_column(row, column));
  return support::json::Value(text);
}

}  // namespace evidence_ledger::detail
