/*
 * Checks, repairs, trims and parses text held as raw bytes. The UTF-8 helpers rest on
 * utf8_sequence_length: validation walks the text with it, repair replaces what it rejects, and
 * the white-space helpers call it before they decode a character. Decimal parsing and path
 * splitting stand apart and look at single ASCII bytes. No state is kept between calls.
 */
#include "support/text.h"

#include <cstdint>
#include <cstring>

namespace support {

// Needs i < s.size(), as the first byte is read unchecked. A sequence cut off by the end of the
// text gives 0, the same as a malformed one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char c1 = b(i + 1);
    if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char c1 = b(i + 1);
    if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one from 0x90 up would
    // pass U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

namespace {
// Bytes of the maximal prefix of a valid sequence starting at s[i] (at least 1).
std::size_t maximal_invalid_subpart(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t need;
  // These bounds hold for the first continuation byte only, and must match the limits in
  // utf8_sequence_length.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t len = 1;
  // For E2 82 41 the byte 82 fits and 41 does not, so the length is 2: one replacement is written
  // and the "A" survives.
  for (std::size_t k = 0; k < need && i + len < s.size(); ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + len]);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (d < l || d > h) break;
    ++len;
  }
  return len;
}
}  // namespace

std::size_t first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII eight bytes at a time.
    std::uint64_t word = 0;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      // A set high bit marks a non-ASCII byte in the word; the step below then moves on by one
      // sequence.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += sizeof word;
    }
    // The word loop can stop exactly at the end, where there is no byte left to examine.
    if (i == s.size()) break;
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

std::string utf8_lossy(std::string_view s) {
  std::size_t first_bad = first_invalid_utf8(s);
  if (first_bad == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, first_bad));
  // One bad byte grows to three, so two extra bytes cover a single such replacement.
  out.reserve(s.size() + 2);
  for (std::size_t i = first_bad; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal_invalid_subpart(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the valid sequence of `len` bytes at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t j) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + j])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Byte length of the white-space character ending just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Needs end > 0. Steps back over continuation bytes, to four bytes at most, to find where the
  // last character starts.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t len = utf8_sequence_length(s, start);
  // The sequence must end exactly at `end`: for 20 80 the walk reaches the blank, whose length 1
  // is not 2, so the stray byte counts as no space.
  if (len != end - start) return 0;
  return is_white_space(decode(s, start, len)) ? len : 0;
}

}  // namespace

// Byte length of the white-space character starting at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  std::size_t len = utf8_sequence_length(s, i);
  return (len != 0 && is_white_space(decode(s, i, len))) ? len : 0;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // One sign is dropped: "+7" gives 7, while "+" and "++7" give nothing.
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
    // still fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "/a" gives "" just as "a" does.
std::string_view path_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view path_file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace support
