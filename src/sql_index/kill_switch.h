// The kill switch of SQL code intelligence and the one error form of
// database failures on the SQL side.
#pragma once

#include <string>

#include "support/result.h"

namespace sql_index {

// The environment variable that switches SQL code intelligence off.
inline constexpr const char* kSqlDisabledEnv = "QUOR_SQL_CODE_INTELLIGENCE_DISABLED";

// False when QUOR_SQL_CODE_INTELLIGENCE_DISABLED, ASCII-lower-cased and not
// trimmed, is exactly "1", "on", "true" or "disabled"; true otherwise (unset,
// empty, not UTF-8, anything else). Reads the environment on every call.
bool sql_enabled();

// Permission denied: "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code
// intelligence".
support::Error sql_disabled_error();

// The gate that every gated operation runs first, before it touches a path.
support::Status require_sql_enabled();

// A failure reported by SQLite: its primary result code and its own message
// ("no such table: files", "file is not a database").
struct SqliteError {
  int code = 0;
  std::string message;
};

namespace artifacts {
// Invalid data: "sqlite error: {message}".
support::Error sql_error(SqliteError error);
}  // namespace artifacts

}  // namespace sql_index
