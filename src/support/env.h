// Environment variables as the rest of the system reads them.
//
// `env_bool` is the one reader of boolean switches: "1", "on", "yes",
// "true" are true and "0", "no", "off", "false", "disabled" are false,
// compared whole after lower-casing ASCII letters only (nothing is trimmed);
// any other text, an empty value, a value that is not UTF-8 or an unset
// variable gives nothing, and each caller says what nothing means for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The boolean a switch's text stands for, or nothing.
std::optional<bool> parse_env_bool(std::string_view text);

// `parse_env_bool` of the variable `name`; nothing when it is unset, empty
// or not valid UTF-8.
std::optional<bool> env_bool(std::string_view name);

// The value of the variable `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(std::string_view name);

// `parse_unsigned_decimal` of the variable `name`; nothing when it is unset
// or not such a number.
std::optional<std::uint64_t> env_unsigned(std::string_view name);

}  // namespace support
