// A raw HTTP/1.1 client for the transport's tests: requests written byte by
// byte, so that headers can be missing, repeated or malformed, and replies
// read until the server closes the connection (or a receive timeout).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace http_test {

struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

inline void send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Reads until the peer closes (the server serves one request per
// connection), or until `stop_at` appears.
inline std::string read_all(int fd, std::string_view stop_at = {}) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
    if (!stop_at.empty() && out.find(stop_at) != std::string::npos) break;
  }
  return out;
}

inline HttpReply parse_reply(const std::string& raw) {
  HttpReply r;
  std::size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    std::size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    std::size_t colon = line.find(':');
    r.headers.emplace(support::ascii_lower(line.substr(0, colon)), std::string(support::trim_unicode(line.substr(colon + 1))));
    pos = eol + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

// One raw request: `head` holds the request line's method and path, then
// header lines; the body gets its Content-Length.
inline HttpReply raw_request(std::uint16_t port, const std::string& method, const std::string& path,
                      const std::vector<std::string>& headers, const std::string& body = "",
                      bool content_length = true) {
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (content_length && (!body.empty() || method == "POST")) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  int fd = connect_to(port);
  send_all(fd, req);
  HttpReply reply = parse_reply(read_all(fd));
  ::close(fd);
  return reply;
}

}  // namespace http_test
