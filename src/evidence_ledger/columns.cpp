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

namespace {

namespace json = support::json;

json::Value parse_json_value(const std::string& text, json::Value fallback) {
  auto v = json::parse(text);
  return v.ok() ? std::move(v).value() : std::move(fallback);
}

support::Result<std::optional<std::int64_t>> optional_integer_column(const sql_index::Statement& row, int column) {
  if (row.column_is_null(column)) return std::optional<std::int64_t>();
  QUOR_TRY(std::int64_t n, integer_column(row, column));
  return std::optional<std::int64_t>(n);
}

support::Result<std::optional<double>> optional_real_column(const sql_index::Statement& row, int column) {
  if (row.column_is_null(column)) return std::optional<double>();
  QUOR_TRY(double d, real_column(row, column));
  return std::optional<double>(d);
}

json::Value nullable(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
json::Value nullable(std::optional<std::int64_t> n) { return n ? json::Value(*n) : json::Value(); }

}  // namespace

support::Status append_cell(json::Value& out, const sql_index::Statement& row, const CellKey& k) {
  switch (k.cell) {
    case Cell::text: {
      QUOR_TRY(std::string t, text_column(row, k.column));
      out.append(k.key, std::move(t));
      return {};
    }
    case Cell::text_or_absent: {
      QUOR_TRY(std::optional<std::string> t, optional_text_column(row, k.column));
      if (t) out.append(k.key, *t);
      return {};
    }
    case Cell::text_or_null: {
      QUOR_TRY(std::optional<std::string> t, optional_text_column(row, k.column));
      out.append(k.key, nullable(t));
      return {};
    }
    case Cell::real: {
      QUOR_TRY(double d, real_column(row, k.column));
      out.append(k.key, d);
      return {};
    }
    case Cell::real_or_absent: {
      QUOR_TRY(std::optional<double> d, optional_real_column(row, k.column));
      if (d) out.append(k.key, *d);
      return {};
    }
    case Cell::integer: {
      QUOR_TRY(std::int64_t n, integer_column(row, k.column));
      out.append(k.key, n);
      return {};
    }
    case Cell::integer_or_null: {
      QUOR_TRY(std::optional<std::int64_t> n, optional_integer_column(row, k.column));
      out.append(k.key, nullable(n));
      return {};
    }
    case Cell::flag: {
      QUOR_TRY(std::int64_t n, integer_column(row, k.column));
      out.append(k.key, n != 0);
      return {};
    }
    case Cell::array:
    case Cell::object: {
      QUOR_TRY(std::string t, text_column(row, k.column));
      out.append(k.key, parse_json_value(t, k.cell == Cell::array ? json::Value::array() : json::Value::object()));
      return {};
    }
  }
  return {};
}

}  // namespace evidence_ledger::detail
