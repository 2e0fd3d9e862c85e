/*
 * Reads cells of the current SQLite row as typed values or as JSON members, checking the storage
 * class before any value is fetched. The plain readers fail on a mismatch, and the optional ones
 * turn NULL into an empty optional first. append_cell builds on them: cell_member picks the reader
 * for the cell's kind, a small wrapper turns its result into an optional JSON value, and that
 * value is appended under the key. In that last step an empty optional means no member at all,
 * while a JSON null inside it is written out.
 */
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

// Must be asked before the value is read: once SQLite has converted a column, the type it reports
// is undefined.
int type_of(const sql_index::Statement& row, int column) { return sqlite3_column_type(row.raw(), column); }

support::Error wrong_type(const sql_index::Statement& row, int column) {
  // SQLite can return a null name when memory runs out, and appending a null pointer to a string
  // is undefined, hence the check below.
  const char* name = sqlite3_column_name(row.raw(), column);
  // An integer read of a NULL in column 2, named "score", gives "Invalid column type Null at
  // index: 2, name: score".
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
  // A whole number may be stored as an integer, so 3 is accepted and read as 3.0; text and NULL
  // are still refused.
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return wrong_type(row, column);
  return row.column_double(column);
}

support::Result<support::json::Value> nullable_text_value(const sql_index::Statement& row, int column) {
  QUOR_TRY(std::optional<std::string> text, optional_text_column(row, column));
  return support::json::Value(text);
}

namespace {

namespace json = support::json;

// Only a parse failure selects the fallback. Valid JSON of another kind is kept, so the text "5"
// in an array cell gives the number 5, not [].
json::Value parse_json_value(const std::string& text, json::Value fallback) {
  auto v = json::parse(text);
  return v.ok() ? std::move(v).value() : std::move(fallback);
}

support::Result<std::optional<std::int64_t>> optional_integer_column(const sql_index::Statement& row, int column) {
  // NULL has to be caught first, because integer_column reports it as a wrong type.
  if (row.column_is_null(column)) return std::optional<std::int64_t>();
  QUOR_TRY(std::int64_t n, integer_column(row, column));
  return std::optional<std::int64_t>(n);
}

support::Result<std::optional<double>> optional_real_column(const sql_index::Statement& row, int column) {
  if (row.column_is_null(column)) return std::optional<double>();
  QUOR_TRY(double d, real_column(row, column));
  return std::optional<double>(d);
}

// A column's read as a member's value; an empty optional stays null.
template <class T>
support::Result<std::optional<json::Value>> member(support::Result<T> read) {
  if (!read) return std::move(read).error();
  return std::optional<json::Value>(json::Value(std::move(read).value()));
}

// An optional column's read as a member's value; an empty one is no member.
template <class T>
support::Result<std::optional<json::Value>> member_if_set(support::Result<std::optional<T>> read) {
  // Failure is tested before emptiness, so a column of the wrong type surfaces as an error and is
  // not mistaken for an absent member.
  if (!read) return std::move(read).error();
  if (!read.value()) return std::optional<json::Value>();
  return std::optional<json::Value>(json::Value(std::move(*read.value())));
}

// A JSON text's column as a member's value: `fallback` when it does not parse.
support::Result<std::optional<json::Value>> parsed_member(support::Result<std::string> read, json::Value fallback) {
  if (!read) return std::move(read).error();
  return std::optional<json::Value>(parse_json_value(read.value(), std::move(fallback)));
}

// The member a cell gives; nothing for an absent one.
support::Result<std::optional<json::Value>> cell_member(const sql_index::Statement& row, const CellKey& k) {
  switch (k.cell) {
    case Cell::text: return member(text_column(row, k.column));
    case Cell::text_or_absent: return member_if_set(optional_text_column(row, k.column));
    case Cell::text_or_null: return member(optional_text_column(row, k.column));
    case Cell::real: return member(real_column(row, k.column));
    case Cell::real_or_absent: return member_if_set(optional_real_column(row, k.column));
    case Cell::integer: return member(integer_column(row, k.column));
    case Cell::integer_or_null: return member(optional_integer_column(row, k.column));
    case Cell::flag: {
      // NULL fails here like any other non-integer; 0 gives false, while 1, 2 and -1 all give
      // true.
      QUOR_TRY(std::int64_t n, integer_column(row, k.column));
      return std::optional<json::Value>(json::Value(n != 0));
    }
    case Cell::array: return parsed_member(text_column(row, k.column), json::Value::array());
    case Cell::object: return parsed_member(text_column(row, k.column), json::Value::object());
  }
  // Every enumerator returns above, so this is reached only by a value outside the enum, which
  // adds no member.
  return std::optional<json::Value>();
}

}  // namespace

support::Status append_cell(json::Value& out, const sql_index::Statement& row, const CellKey& k) {
  QUOR_TRY(std::optional<json::Value> value, cell_member(row, k));
  // A failed read returns before this point, so its key is not added, but members appended by
  // earlier calls stay in the output.
  if (value) out.append(k.key, std::move(*value));
  return {};
}

}  // namespace evidence_ledger::detail
