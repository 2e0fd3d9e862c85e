// The two printed forms of a report and the error line.
#pragma once

#include <cstdio>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace cli {

// Writes `value` without whitespace straight into `out`, then "\n", holding
// the stream's lock throughout, and flushes. The error names the failed step:
// "serialize report: {e}" or "write newline: {e}".
support::Status write_compact_line(std::FILE* out, const support::json::Value& value);

// Renders `value` indented by two spaces per level, then prints it and "\n".
support::Status write_indented_line(std::FILE* out, const support::json::Value& value);

// "{message}\n" on `err`.
void write_error_line(std::FILE* err, std::string_view message);

}  // namespace cli
