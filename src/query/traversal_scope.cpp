/*
 * Tests one path prefix in SQL text and in memory; the literal and kColdPathPrefix must change
 * together.
 */
#include "query/traversal_scope.h"

namespace query {

std::string_view scope_sql_filter(SqlTraversalScope scope) {
  // Without the NULL test, NOT GLOB would yield NULL and drop neighbours that have no file.
  if (scope == SqlTraversalScope::resident) return " AND (f.path IS NULL OR f.path NOT GLOB 'external-repos/*')";
  return {};
}

bool is_cold_path(const std::optional<std::string>& file_path) {
  return file_path && std::string_view(*file_path).starts_with(kColdPathPrefix);
}

}  // namespace query
