#include "support/env.h"

#include <cstdlib>

namespace support {

namespace {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  auto cont = [&](std::size_t j) { return j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
      n = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (cont(i + 1) && cont(i + 2)) {
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        bool overlong = c == 0xE0 && c1 < 0xA0;
        bool surrogate = c == 0xED && c1 >= 0xA0;
        n = (overlong || surrogate) ? 0 : 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        bool bad = (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90);
        n = bad ? 0 : 4;
      }
    }
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<bool> parse_env_bool(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") return true;
  if (lower == "0" || lower == "no" || lower == "off" || lower == "false" || lower == "disabled") return false;
  return std::nullopt;
}

std::optional<std::string> env_text(std::string_view name) {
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

}  // namespace support
