// What a walk's residency scope means for the neighbours it may return: the
// SQL filter of the neighbour statements and the cold test of the walk.
// The scope itself and its text forms belong to the residency settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "residency/residency.h"

namespace query {

using residency::SqlTraversalScope;

// Files of outside repositories lie under this prefix.
inline constexpr std::string_view kColdPathPrefix = "external-repos/";

// The condition appended to a neighbour statement's WHERE clause (with its
// leading " AND "): resident leaves out neighbours whose file lies under
// "external-repos/"; the other scopes filter nothing (empty text).
std::string_view scope_sql_filter(SqlTraversalScope scope);

// A neighbour is cold when its file path is present and starts with
// "external-repos/" (byte-wise).
bool is_cold_path(const std::optional<std::string>& file_path);

}  // namespace query
