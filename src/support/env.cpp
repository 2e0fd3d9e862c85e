/*
 * Reads environment variables into optionals: env_text fetches the value and checks its encoding,
 * and the boolean and number readers parse what it returns, so an unset variable and an
 * undecodable one look alike.
 */
#include "support/env.h"

#include <cstdlib>

#include "support/text.h"

namespace support {

std::optional<bool> parse_env_bool(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") return true;
  if (lower == "0" || lower == "no" || lower == "off" || lower == "false" || lower == "disabled") return false;
  return std::nullopt;
}

std::optional<std::string> env_text(std::string_view name) {
  // getenv needs a NUL-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<bool> env_bool(std::string_view name) {
  auto text = env_text(name);
  if (!text || text->empty()) return std::nullopt;
  return parse_env_bool(*text);
}

std::optional<std::uint64_t> env_unsigned(std::string_view name) {
  auto text = env_text(name);
  if (!text) return std::nullopt;
  return parse_unsigned_decimal(*text);
}

}  // namespace support
