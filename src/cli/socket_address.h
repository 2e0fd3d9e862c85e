// Numeric socket addresses as the command line accepts them: IPv4 as four
// decimal octets, a colon and the port ("127.0.0.1:8765"); IPv6 in square
// brackets, a colon and the port ("[::1]:8765"). Host names are refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct SocketAddress {
  bool ipv6 = false;
  // IPv4 uses the first four bytes.
  std::array<std::uint8_t, 16> bytes{127, 0, 0, 1};
  std::uint16_t port = 8765;

  bool operator==(const SocketAddress&) const = default;
};

std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Standard text form: "a.b.c.d:port" or "[v6]:port" (compressed IPv6, an
// IPv4-mapped address written "::ffff:a.b.c.d").
std::string to_string(const SocketAddress& addr);

// IPv4 127.0.0.0/8 or IPv6 ::1 exactly; an IPv4-mapped address is not.
bool is_loopback(const SocketAddress& addr);

}  // namespace cli
