/*
 * Converts socket addresses between text and bytes, and tells whether one is loopback. IPv4 fills
 * the first four bytes and leaves the rest zero, IPv6 fills all sixteen, and the `ipv6` flag
 * decides how the other functions read them.
 */
#include "cli/socket_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Decimal digits only; leading zeros are allowed.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `value` never exceeds 655359 and cannot wrap, however long the
    // text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress addr;
  addr.bytes.fill(0);
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The bracket must be followed by ":"; the size test comes first so that `text[close + 1]`
    // stays in range.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    addr.ipv6 = true;
    if (inet_pton(AF_INET6, host.c_str(), addr.bytes.data()) != 1) return std::nullopt;
  } else {
    // An IPv6 address without brackets fails here: "::1:80" gives the host "::1", which
    // `inet_pton` rejects as IPv4.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    // inet_pton accepts exactly four decimal octets without leading zeros.
    if (inet_pton(AF_INET, host.c_str(), addr.bytes.data()) != 1) return std::nullopt;
  }
  auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  addr.port = *port;
  return addr;
}

std::string to_string(const SocketAddress& addr) {
  const auto& b = addr.bytes;
  auto ipv4 = [&](std::size_t at) {
    return std::to_string(b[at]) + "." + std::to_string(b[at + 1]) + "." + std::to_string(b[at + 2]) + "." +
           std::to_string(b[at + 3]);
  };
  if (!addr.ipv6) return ipv4(0) + ":" + std::to_string(addr.port);
  std::string host;
  bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff &&
                b[11] == 0xff;
  if (mapped) {
    host = "::ffff:" + ipv4(12);
  } else {
    // Compressed form: the first longest run of two or more zero words
    // becomes "::"; words in lower-case hex without leading zeros.
    unsigned words[8];
    for (int i = 0; i < 8; ++i) words[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
      if (words[i] != 0) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 8 && words[j] == 0) ++j;
      // Strictly longer, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 keeps the run at
      // word 2 and prints as 2001:db8::1:0:0:1.
      if (j - i > best_len) {
        best = i;
        best_len = j - i;
      }
      i = j;
    }
    // A lone zero word is printed as "0"; with `best` at -1 no index below matches.
    if (best_len < 2) best = -1;
    char hex[8];
    for (int i = 0; i < 8; ++i) {
      if (i == best) {
        host += "::";
        // One less than the run, because the loop's own increment skips the last word.
        i += best_len - 1;
        continue;
      }
      // After "::" no further colon is added.
      if (!host.empty() && host.back() != ':') host += ":";
      std::snprintf(hex, sizeof hex, "%x", words[i]);
      host += hex;
    }
  }
  return "[" + host + "]:" + std::to_string(addr.port);
}

bool is_loopback(const SocketAddress& addr) {
  // For IPv4 the whole 127.x.x.x range counts, for IPv6 only ::1.
  if (!addr.ipv6) return addr.bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return addr.bytes == kLoopback6;
}

}  // namespace cli
