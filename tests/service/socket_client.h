// A Unix-socket client for the daemon's tests: raw bytes out, lines in,
// with a receive timeout so that no test waits without bound.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/json.h"

namespace daemon_test {

inline sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.native().size(), sizeof addr.sun_path - 1));
  return addr;
}

struct SocketClient {
  int fd = -1;
  std::string pending;

  // Nothing when nobody accepts on the socket.
  static std::optional<SocketClient> connect(const std::filesystem::path& socket) {
    SocketClient c;
    c.fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(socket);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    timeval tv{10, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return c;
  }
  SocketClient() = default;
  SocketClient(SocketClient&& o) noexcept : fd(std::exchange(o.fd, -1)), pending(std::move(o.pending)) {}
  SocketClient& operator=(SocketClient&&) = delete;
  ~SocketClient() { close(); }

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The next line, or nothing at the end of the stream (or the timeout).
  std::optional<std::string> line() {
    while (true) {
      auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string out = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return out;
      }
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The next line as JSON; a failure when there is none.
  support::json::Value response() {
    auto l = line();
    if (!l) {
      ADD_FAILURE() << "no response";
      return support::json::Value();
    }
    auto v = support::json::parse(*l);
    if (!v.ok()) ADD_FAILURE() << v.error().message << " in " << *l;
    return v.ok() ? std::move(v).value() : support::json::Value();
  }
};

// Connects, retrying every 10 ms for up to 5 s while a daemon starts.
inline std::optional<SocketClient> connect_when_up(const std::filesystem::path& socket) {
  for (int i = 0; i < 500; ++i) {
    if (auto c = SocketClient::connect(socket)) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

inline std::string text_of(const support::json::Value& v, std::string_view key) {
  const support::json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string("<absent>");
}
inline bool ok_of(const support::json::Value& v) {
  const support::json::Value* m = v.find("ok");
  return m != nullptr && m->is_bool() && m->as_bool();
}

}  // namespace daemon_test
