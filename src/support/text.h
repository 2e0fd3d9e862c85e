// Byte-level text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Replaces each maximal invalid UTF-8 subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte that starts no valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view bytes);
// Length of the valid UTF-8 sequence at bytes[i], or 0 when invalid.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// Removes Unicode white space (White_Space: tabs, blanks, line ends,
// no-break and wide spaces) from both ends; invalid bytes are no space.
std::string_view trim_unicode(std::string_view text);
// Byte length of the white-space character that starts at text[i], or 0.
std::size_t white_space_at(std::string_view text, std::size_t i);
// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The folder and the last name of a '/'-separated path: "a/b/c.py" gives
// "a/b" and "c.py"; a path without '/' lies in "" and is its own name.
std::string_view path_folder(std::string_view path);
std::string_view path_file_name(std::string_view path);

// An unsigned decimal as counts and sizes are written in options and the
// environment: an optional "+", then ASCII digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace support
