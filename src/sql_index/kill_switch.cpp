// The kill switch reads the environment afresh on every call: an operator
// turns SQL code intelligence off without touching any file. Its word list
// is its own and deliberately differs from the general boolean parser
// ("yes" and "off" leave it enabled).
#include "sql_index/kill_switch.h"

#include <cstdlib>
#include <string_view>

#include "support/text.h"

namespace sql_index {

bool sql_enabled() {
  const char* raw = std::getenv(kSqlDisabledEnv);
  if (raw == nullptr) return true;
  std::string_view value(raw);
  if (!support::is_valid_utf8(value)) return true;
  std::string lowered = support::ascii_lower(value);
  return !(lowered == "1" || lowered == "on" || lowered == "true" || lowered == "disabled");
}

support::Error sql_disabled_error() {
  return support::Error::permission_denied(std::string(kSqlDisabledEnv) + " disables SQL code intelligence");
}

support::Status require_sql_enabled() {
  if (!sql_enabled()) return sql_disabled_error();
  return {};
}

namespace artifacts {
support::Error sql_error(SqliteError error) {
  return support::Error::invalid_data("sqlite error: " + std::move(error.message));
}
}  // namespace artifacts

}  // namespace sql_index
