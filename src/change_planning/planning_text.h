// Small text helpers shared by the change-planning analyses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace change_planning {

// The parts joined by `sep`.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Split at every "/" (empty segments kept).
std::vector<std::string_view> split_slash(std::string_view path);
// Trimmed of surrounding white space.
std::string trimmed(std::string_view text);
// Trimmed; every "\" turned into "/"; then leading "./" and "/" removed
// until the path starts with neither. Trailing slashes stay.
std::string normalize_planning_path(std::string_view path);
// A JSON array of texts.
support::json::Value json_strings(const std::vector<std::string>& list);

}  // namespace change_planning
