// MCP transports: standard input/output and streamable HTTP.
//
// Standard input/output: one JSON-RPC message per line in each direction
// ("\r\n" accepted, blank lines skipped), answered in order on the calling
// thread. The first message must be an initialize request; the handshake is
// complete once it is answered (a client may send its initialized
// notification or go straight on). End of input before that, or any other
// first message, fails the start (exit status 1); end of input afterwards,
// or a reader that has gone away, ends the service normally. Nothing else
// is ever written to standard output. A line above 16 MiB is skipped and
// answered with -32700.
//
// Streamable HTTP on Boost.Beast, following the MCP transport of protocol
// revision 2025-11-25 as the official TypeScript SDK serves it:
// - Every request first passes the bearer check (before its body is read);
//   then "/healthz" answers GET with "ok", the endpoint path (matched
//   literally, also with "/..." after it; "/healthz" itself is refused at
//   start) is the MCP service, and every other path is 404 with an empty
//   body. Other methods get 405 at both routes.
// - The endpoint checks the Host header against the allow-list first (400
//   "Bad Request: missing Host header" / "Bad Request: Invalid Host header
//   encoding" / "Bad Request: Invalid Host header", 403 "Forbidden: Host
//   header is not allowed", as plain text), then an Origin header when there
//   is one: only http://127.0.0.1:{port}, http://localhost:{port},
//   http://[::1]:{port} and the bind address with the bound port are
//   admitted, else 403 "Forbidden: Origin header is not allowed".
// - POST takes one JSON-RPC message (Accept must name application/json and
//   text/event-stream, else 406; Content-Type application/json, else 415; a
//   Content-Encoding other than identity, 415; bodies above 16 MiB get 413,
//   also when sent chunked). Not JSON: 400 with -32700; a batch array: 400
//   with -32600 and id null; any other value that is no JSON-RPC 2.0
//   message: 400 with -32600 (id null unless readable). An initialize
//   request without Mcp-Session-Id opens a session (the id is 32 hex digits
//   from OpenSSL's RAND_bytes) and its answer carries the Mcp-Session-Id
//   header. At 64 open sessions the least recently used one without an open
//   event stream is ended to make room (its id then gets 404); only when
//   every session holds a stream does initialize get 503.
//   Other messages need the header (missing: 400; unknown, deleted or
//   expired: 404). Notifications and responses get 202 with no body;
//   a request gets 200 with an event stream holding one "message" event with
//   the response, then the stream ends.
// - GET opens the session's event stream (Accept must name
//   text/event-stream, else 406; one per session, a second gets 409 unless
//   the first one's client has gone); it carries ": keepalive" comments
//   every 15 s, since this server never sends notifications of its own, and
//   ends when the session ends. A stream whose client closes is noticed at
//   once; one whose keep-alive cannot be written within 1 s is ended.
// - DELETE ends a session (200) and closes its stream.
// - MCP-Protocol-Version on requests after initialize must be one the
//   TypeScript SDK supports (2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05,
//   2024-10-07), else 400; a missing header means 2025-03-26.
// - Sessions idle for 30 minutes expire (a session whose event stream is
//   open is not idle). JSON error bodies are {"jsonrpc":"2.0","error":
//   {"code","message"},"id":null}; a repeated Mcp-Session-Id or
//   MCP-Protocol-Version header is 400.
// - One request per connection: a refused request's unread body can never
//   be read as a next request. A connection's header block must arrive
//   within 10 s of its first byte (and the first byte within 10 s), a body
//   at a minimum rate after that, else the connection is closed; headers
//   above 64 KiB get 431. Of the connections that have not yet shown the
//   token, at most 64 are kept: a new one closes the oldest. The listen
//   backlog is the system maximum; the listener does not share its port
//   (no SO_REUSEPORT), so a port in use fails the start.
// There is no asynchronous runtime of the system's own: stdio runs on the
// calling thread, HTTP on one event loop with a small pool of worker
// threads for the handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/mcp_protocol.h"
#include "support/result.h"

namespace service {

// ---- standard input/output ----------------------------------------------------

// Serves one session over two file descriptors until input ends.
support::Status serve_mcp_stdio(const mcp::ToolServer& server, int in_fd, int out_fd);

// `mcp-sql`: the kill switch, then one `McpSqlServer` over standard input
// and standard output.
support::Status run_mcp_sql(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                            bool read_only);

// ---- streamable HTTP -----------------------------------------------------------

// A numeric bind address: IPv4 dotted or IPv6 text without brackets.
struct BindAddress {
  std::string ip = "127.0.0.1";
  std::uint16_t port = 8765;
};

// "ip:port", an IPv6 address in brackets.
std::string to_string(const BindAddress& bind);

// Trims Unicode white space, adds a leading "/", drops trailing "/"s; the
// empty path, "/" and only slashes fail with invalid input "mcp-http --path
// must be a non-root path like /mcp".
support::Result<std::string> normalize_mcp_http_path(std::string_view path);

// localhost, 127.0.0.1, ::1 and the bind address, each alone and with the
// bind port, sorted and without repeats.
std::vector<std::string> allowed_hosts_for_bind(const BindAddress& bind);

// The Host check of the MCP endpoint over the values of every Host header:
// nothing when admitted, else the status and plain-text message. A loopback
// host (localhost, 127.0.0.0/8, [::1]) is admitted with any port or none.
std::optional<std::pair<int, std::string>> check_host(const std::vector<std::string>& allowed,
                                                      const std::vector<std::string>& host_headers);

// The origins a browser page may send: loopback names and the bind address,
// each with the bound port, as "http://host:port".
std::vector<std::string> allowed_origins_for_bind(const BindAddress& bind);

// The Origin check of the MCP endpoint: nothing when every Origin header
// (there may be none) is admitted, else 403 and the plain-text message. An
// http(s) origin on a loopback host is admitted with any port or none.
std::optional<std::pair<int, std::string>> check_origin(const std::vector<std::string>& allowed,
                                                        const std::vector<std::string>& origin_headers);

// The bearer layer's state: the trimmed token, shared read-only.
struct HttpAuth {
  std::shared_ptr<const std::string> token;
};

// True when the first Authorization header is exactly "Bearer " + token
// (compared in constant time) and holds only visible ASCII and tabs.
bool require_bearer(const HttpAuth& auth, const std::string* first_authorization);

// Settings of one HTTP service; the limits are fixed in production.
struct McpHttpSettings {
  BindAddress bind;
  std::string token;  // as given; trimmed by the start
  std::string path;   // as given; normalized by the start
  std::size_t max_sessions = 64;
  std::chrono::milliseconds session_idle = std::chrono::minutes(30);
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // The header block's deadline from its first byte, and the grace before
  // the minimum body rate applies.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  std::uint64_t min_body_bytes_per_second = 64 * 1024;
  std::size_t max_unauthenticated = 64;
};

// Makes the server of a new session.
using ToolServerFactory = std::function<mcp::ToolServer()>;

struct McpHttpService;  // the running server (opaque)

struct RunningMcpHttp {
  std::uint16_t port = 0;
  std::string path;  // normalized
  std::shared_ptr<McpHttpService> service;
};

// Checks path and token, binds the listener and writes the listening line
// on `log` (when given); serving starts with `serve_mcp_http`. The path
// "/healthz", which the health route holds, fails like a root path.
support::Result<RunningMcpHttp> bind_mcp_http(const McpHttpSettings& settings, ToolServerFactory factory,
                                              std::FILE* log);
// Serves until `stop_mcp_http` (from another thread) or a listener failure.
support::Status serve_mcp_http(const RunningMcpHttp& running);
// Ends every event stream and stops serving; safe to call more than once.
void stop_mcp_http(const RunningMcpHttp& running);

// `mcp-http`: the kill switch, then the service at the bind address until
// the process ends.
support::Status run_mcp_http(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                             bool read_only, const BindAddress& bind, const std::string& token,
                             const std::string& path);

}  // namespace service
