// MCP over standard input/output and over streamable HTTP (cpp-httplib).
//
// Standard input/output is a plain loop on the calling thread: read a line,
// answer it, in order. HTTP keeps a table of sessions (each with its own
// `ToolServer` and protocol state) behind one mutex; a condition variable
// wakes the event streams when a session ends or the service stops. All
// checks that need no body run in cpp-httplib's pre-routing handler, before
// the body is read: the bearer token on every path, then the route, the
// Host allow-list, the method and a declared body size. The POST handler
// reads the body itself through a content reader, so that the size limit
// also holds for chunked and compressed bodies. The behaviour choices are
// listed in the header.
#include "service/mcp_transport.h"

#include <errno.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "graph/utilities.h"
#include "service/mcp_server.h"
#include "sql_index/kill_switch.h"
#include "support/text.h"

namespace service {

namespace json = support::json;
using json::Value;
using support::Error;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxStdioLine = 16 * 1024 * 1024;

// ---- standard input/output ------------------------------------------------------

struct LineReader {
  int fd = -1;
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no '\n'
  bool eof = false;

  enum class Kind { line, too_long, end, error };
  struct Next {
    Kind kind;
    std::string text;
    int err = 0;
  };

  Next next() {
    bool skipping = false;  // discarding the rest of a line that is too long
    for (;;) {
      std::size_t nl = buffer.find('\n', scanned);
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        scanned = 0;
        if (skipping || line.size() > kMaxStdioLine) return {Kind::too_long, {}};
        return {Kind::line, std::move(line)};
      }
      if (buffer.size() > kMaxStdioLine) {
        buffer.clear();
        skipping = true;
      }
      scanned = buffer.size();
      if (eof) {
        if (skipping) return {Kind::too_long, {}};
        if (buffer.empty()) return {Kind::end, {}};
        std::string line = std::move(buffer);
        buffer.clear();
        scanned = 0;
        return {Kind::line, std::move(line)};
      }
      char chunk[65536];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        eof = true;
      } else if (errno != EINTR) {
        return {Kind::error, {}, errno};
      }
    }
  }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

Error start_error(std::string_view why) { return Error::other("MCP server failed to start: " + std::string(why)); }

}  // namespace

support::Status serve_mcp_stdio(const mcp::ToolServer& server, int in_fd, int out_fd) {
  mcp::Session session;
  LineReader reader;
  reader.fd = in_fd;
  auto send = [&](const Value& message) { return write_all(out_fd, mcp::message_text(message) + "\n"); };
  for (;;) {
    LineReader::Next next = reader.next();
    if (next.kind == LineReader::Kind::end) {
      if (!session.initialized) return start_error("input closed before initialization");
      return {};
    }
    if (next.kind == LineReader::Kind::error) {
      Error os = Error::from_errno(next.err);
      if (!session.initialized) return start_error(os.message);
      return Error::other("waiting for the MCP server failed: " + os.message);
    }
    if (next.kind == LineReader::Kind::too_long) {
      if (!session.initialized) return start_error("first message too large");
      if (!send(mcp::error_response(Value(), mcp::kParseError, "Parse error: message larger than 16 MiB"))) return {};
      continue;
    }
    std::string_view line = next.text;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (blank(line)) continue;
    mcp::ParsedMessage parsed = mcp::parse_message(line);
    if (!session.initialized && (!parsed.message || !mcp::is_initialize_request(*parsed.message)))
      return start_error("the first message must be an initialize request");
    if (parsed.error_response) {
      if (!send(*parsed.error_response)) return {};
      continue;
    }
    std::optional<Value> reply = mcp::handle_message(server, session, *parsed.message);
    if (reply && !send(*reply)) return {};
    if (!session.initialized) {
      const Value* error = reply ? reply->find("error") : nullptr;
      const Value* text = error ? error->find("message") : nullptr;
      return start_error(text && text->is_string() ? text->as_string() : "initialize failed");
    }
  }
}

support::Status run_mcp_sql(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                            bool read_only) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  auto server = std::make_shared<const McpSqlServer>(repo_root, artifact_root, read_only);
  return serve_mcp_stdio(mcp_tool_server(server), STDIN_FILENO, STDOUT_FILENO);
}

// ---- HTTP helpers ------------------------------------------------------------------

std::string to_string(const BindAddress& bind) {
  bool v6 = bind.ip.find(':') != std::string::npos;
  return (v6 ? "[" + bind.ip + "]" : bind.ip) + ":" + std::to_string(bind.port);
}

support::Result<std::string> normalize_mcp_http_path(std::string_view path) {
  const Error root_error = Error::invalid_input("mcp-http --path must be a non-root path like /mcp");
  std::string_view trimmed = support::trim_unicode(path);
  if (trimmed.empty() || trimmed == "/") return root_error;
  std::string out = trimmed.starts_with('/') ? std::string(trimmed) : "/" + std::string(trimmed);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) return root_error;
  return out;
}

std::vector<std::string> allowed_hosts_for_bind(const BindAddress& bind) {
  std::string port = std::to_string(bind.port);
  std::vector<std::string> out{"localhost", "localhost:" + port, "127.0.0.1", "127.0.0.1:" + port,
                               "::1",       "[::1]:" + port,     bind.ip,     bind.ip + ":" + port};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

struct HostPort {
  std::string host;  // lower case, no brackets
  std::optional<unsigned> port;
};

std::optional<unsigned> read_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

bool reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// A Host header value: host, [v6] or either with ":port".
std::optional<HostPort> read_host(std::string_view v) {
  HostPort out;
  std::string_view host;
  std::string_view rest;
  if (v.starts_with('[')) {
    std::size_t close = v.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = v.substr(1, close - 1);
    rest = v.substr(close + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), ipv6_char)) return std::nullopt;
  } else {
    std::size_t colon = v.find(':');
    if (colon != std::string_view::npos && v.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    host = v.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), reg_name_char)) return std::nullopt;
  }
  if (!rest.empty()) {
    if (rest[0] != ':') return std::nullopt;
    out.port = read_port(rest.substr(1));
    if (!out.port) return std::nullopt;
  }
  out.host = support::ascii_lower(host);
  return out;
}

// An allow-list entry: "[v6]:port", "name:port", or a host alone (also an
// unbracketed IPv6 address).
HostPort read_entry(std::string_view e) {
  if (e.starts_with('[')) {
    if (auto hp = read_host(e)) return *hp;
  } else if (std::count(e.begin(), e.end(), ':') == 1) {
    std::size_t colon = e.find(':');
    if (auto port = read_port(e.substr(colon + 1))) return {support::ascii_lower(e.substr(0, colon)), port};
  }
  return {support::ascii_lower(e), std::nullopt};
}

}  // namespace

std::optional<std::pair<int, std::string>> check_host(const std::vector<std::string>& allowed,
                                                      const std::vector<std::string>& host_headers) {
  if (host_headers.empty()) return std::pair{400, std::string("Bad Request: missing Host header")};
  if (host_headers.size() > 1) return std::pair{400, std::string("Bad Request: Invalid Host header")};
  const std::string& value = host_headers.front();
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::pair{400, std::string("Bad Request: Invalid Host header encoding")};
  auto host = read_host(value);
  if (!host) return std::pair{400, std::string("Bad Request: Invalid Host header")};
  for (const auto& entry : allowed) {
    HostPort e = read_entry(entry);
    if (e.host == host->host && (!e.port || e.port == host->port)) return std::nullopt;
  }
  return std::pair{403, std::string("Forbidden: Host header is not allowed")};
}

bool require_bearer(const HttpAuth& auth, const std::string* first_authorization) {
  if (!first_authorization || !auth.token) return false;
  for (unsigned char c : *first_authorization)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  // Digests of equal size, compared in constant time: neither the token's
  // content nor its length shows in the time taken.
  std::string expected = graph::sha256_hex("Bearer " + *auth.token);
  std::string given = graph::sha256_hex(*first_authorization);
  bool same_length = first_authorization->size() == auth.token->size() + 7;
  return (CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0) & same_length;
}

// ---- HTTP service ---------------------------------------------------------------------

namespace {

// The versions the official TypeScript SDK supports.
constexpr std::string_view kSupportedVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                   "2024-10-07"};
constexpr std::string_view kSupportedVersionList = "2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05, 2024-10-07";

struct HttpSession {
  std::string id;
  mcp::ToolServer tools;
  mcp::Session protocol;
  // Guarded by the service's mutex.
  Clock::time_point last_used;
  bool stream_open = false;
  bool closed = false;
};

std::vector<std::string> header_values(const httplib::Request& req, const char* name) {
  std::vector<std::string> out;
  auto [first, last] = req.headers.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

void json_error(httplib::Response& res, int status, int code, std::string message) {
  res.status = status;
  res.set_content(mcp::message_text(mcp::error_response(Value(), code, std::move(message))), "application/json");
}

void plain_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

bool accepts(const httplib::Request& req, std::string_view type) {
  for (const auto& v : header_values(req, "Accept"))
    if (v.find(type) != std::string::npos) return true;
  return false;
}

bool json_content_type(const httplib::Request& req) {
  std::string v = req.get_header_value("Content-Type");
  std::string_view media = std::string_view(v).substr(0, v.find(';'));
  return support::ascii_lower(support::trim_unicode(media)) == "application/json";
}

// The endpoint path itself, or it followed by "/" and at least one more
// character.
bool on_endpoint(std::string_view request_path, std::string_view endpoint) {
  if (!request_path.starts_with(endpoint)) return false;
  std::string_view rest = request_path.substr(endpoint.size());
  return rest.empty() || (rest.size() > 1 && rest[0] == '/');
}

std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> new_session_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string sse_event(const Value& message) { return "event: message\ndata: " + mcp::message_text(message) + "\n\n"; }

}  // namespace

struct McpHttpService {
  McpHttpSettings settings;  // path normalized, token trimmed
  HttpAuth auth;
  std::vector<std::string> allowed_hosts;
  ToolServerFactory factory;
  httplib::Server server;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<HttpSession>> sessions;  // guarded
  bool stopping = false;                                           // guarded
  std::atomic<bool> serving{false};
  std::atomic<bool> served{false};

  // Under the lock: ends sessions idle for longer than the idle limit.
  void sweep_locked(Clock::time_point now) {
    bool any = false;
    for (auto it = sessions.begin(); it != sessions.end();) {
      HttpSession& s = *it->second;
      if (!s.stream_open && now - s.last_used > settings.session_idle) {
        s.closed = true;
        it = sessions.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    if (any) changed.notify_all();
  }

  // The session a request names, or the error answer already set on `res`.
  std::shared_ptr<HttpSession> lookup(const httplib::Request& req, httplib::Response& res) {
    auto ids = header_values(req, "Mcp-Session-Id");
    if (ids.empty()) {
      json_error(res, 400, -32000, "Bad Request: Mcp-Session-Id header is required");
      return nullptr;
    }
    if (ids.size() > 1) {
      json_error(res, 400, -32000, "Bad Request: Mcp-Session-Id header must appear once");
      return nullptr;
    }
    std::lock_guard lock(mutex);
    Clock::time_point now = Clock::now();
    sweep_locked(now);
    auto it = sessions.find(ids.front());
    if (it == sessions.end()) {
      json_error(res, 404, -32001, "Session not found");
      return nullptr;
    }
    it->second->last_used = now;
    return it->second;
  }

  // False (with the 400 answer set) for an unsupported or repeated
  // MCP-Protocol-Version header.
  static bool protocol_version_ok(const httplib::Request& req, httplib::Response& res) {
    auto values = header_values(req, "MCP-Protocol-Version");
    if (values.empty()) return true;  // read as 2025-03-26
    if (values.size() == 1 && std::find(std::begin(kSupportedVersions), std::end(kSupportedVersions),
                                        values.front()) != std::end(kSupportedVersions))
      return true;
    std::string shown = values.size() == 1 ? values.front() : "(repeated header)";
    json_error(res, 400, -32000,
               "Bad Request: Unsupported protocol version: " + shown + " (supported versions: " +
                   std::string(kSupportedVersionList) + ")");
    return false;
  }

  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    auto auth_headers = header_values(req, "Authorization");
    if (!require_bearer(auth, auth_headers.empty() ? nullptr : &auth_headers.front())) {
      res.status = 401;
      return R::Handled;
    }
    if (req.path == "/healthz") {
      if (req.method == "GET" || req.method == "HEAD") return R::Unhandled;
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      return R::Handled;
    }
    if (!on_endpoint(req.path, settings.path)) {
      res.status = 404;
      return R::Handled;
    }
    if (auto refused = check_host(allowed_hosts, header_values(req, "Host"))) {
      plain_text(res, refused->first, refused->second);
      return R::Handled;
    }
    if (req.method != "GET" && req.method != "POST" && req.method != "DELETE") {
      json_error(res, 405, -32000, "Method not allowed.");
      res.set_header("Allow", "GET, POST, DELETE");
      return R::Handled;
    }
    auto lengths = header_values(req, "Content-Length");
    for (const auto& length : lengths) {
      bool digits = !length.empty() && length.size() <= 19 &&
                    std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) {
        json_error(res, 400, -32000, "Bad Request: invalid Content-Length");
        return R::Handled;
      }
      if (std::stoull(length) > settings.max_body_bytes) {
        json_error(res, 413, -32000, too_large_message());
        return R::Handled;
      }
    }
    return R::Unhandled;
  }

  std::string too_large_message() const {
    return "Payload Too Large: Request body must not exceed " + std::to_string(settings.max_body_bytes) + " bytes";
  }

  void handle_post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    if (!accepts(req, "application/json") || !accepts(req, "text/event-stream"))
      return json_error(res, 406, -32000, "Not Acceptable: Client must accept both application/json and text/event-stream");
    if (!json_content_type(req))
      return json_error(res, 415, -32000, "Unsupported Media Type: Content-Type must be application/json");
    std::string body;
    bool too_large = false;
    bool read = reader([&](const char* data, std::size_t n) {
      if (body.size() + n > settings.max_body_bytes) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (too_large) return json_error(res, 413, -32000, too_large_message());
    if (!read) return json_error(res, 400, -32000, "Bad Request: the body could not be read");

    mcp::ParsedMessage parsed = mcp::parse_message(body);
    if (parsed.error_response) {
      res.status = 400;
      res.set_content(mcp::message_text(*parsed.error_response), "application/json");
      return;
    }
    const mcp::Message& message = *parsed.message;
    if (mcp::is_initialize_request(message)) return initialize(req, res, message);

    std::shared_ptr<HttpSession> session = lookup(req, res);
    if (!session || !protocol_version_ok(req, res)) return;
    std::optional<Value> reply = mcp::handle_message(session->tools, session->protocol, message);
    if (!reply) {
      res.status = 202;
      return;
    }
    reply_stream(res, *reply, session->id);
  }

  void initialize(const httplib::Request& req, httplib::Response& res, const mcp::Message& message) {
    if (req.has_header("Mcp-Session-Id")) {
      std::shared_ptr<HttpSession> existing = lookup(req, res);
      if (existing) json_error(res, 400, mcp::kInvalidRequest, "Invalid Request: Server already initialized");
      return;
    }
    auto session = std::make_shared<HttpSession>();
    session->tools = factory();
    Value reply = *mcp::handle_message(session->tools, session->protocol, message);
    if (!session->protocol.initialized) return reply_stream(res, reply, {});
    auto id = new_session_id();
    if (!id) return json_error(res, 500, mcp::kInternalError, "Internal error: no random source for a session id");
    session->id = *id;
    {
      std::lock_guard lock(mutex);
      Clock::time_point now = Clock::now();
      sweep_locked(now);
      if (sessions.size() >= settings.max_sessions)
        return json_error(res, 503, -32000, "Service Unavailable: too many open sessions");
      session->last_used = now;
      sessions.emplace(session->id, session);
    }
    reply_stream(res, reply, session->id);
  }

  static void reply_stream(httplib::Response& res, const Value& reply, const std::string& session_id) {
    res.status = 200;
    res.set_header("Cache-Control", "no-cache, no-transform");
    if (!session_id.empty()) res.set_header("Mcp-Session-Id", session_id);
    res.set_content(sse_event(reply), "text/event-stream");
  }

  void handle_get(const httplib::Request& req, httplib::Response& res) {
    if (!accepts(req, "text/event-stream"))
      return json_error(res, 406, -32000, "Not Acceptable: Client must accept text/event-stream");
    std::shared_ptr<HttpSession> session = lookup(req, res);
    if (!session || !protocol_version_ok(req, res)) return;
    {
      std::lock_guard lock(mutex);
      if (session->stream_open)
        return json_error(res, 409, -32000, "Conflict: Only one SSE stream is allowed per session");
      session->stream_open = true;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-cache, no-transform");
    res.set_header("Mcp-Session-Id", session->id);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, session](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(mutex);
          bool ended = changed.wait_for(lock, settings.keep_alive, [&] { return session->closed || stopping; });
          if (!ended) session->last_used = Clock::now();
          lock.unlock();
          if (ended) {
            sink.done();
            return true;
          }
          return sink.write(": keepalive\n\n", 13);
        },
        [this, session](bool) {
          std::lock_guard lock(mutex);
          session->stream_open = false;
          session->last_used = Clock::now();
        });
  }

  void handle_delete(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<HttpSession> session = lookup(req, res);
    if (!session || !protocol_version_ok(req, res)) return;
    {
      std::lock_guard lock(mutex);
      sessions.erase(session->id);
      session->closed = true;
    }
    changed.notify_all();
    res.status = 200;
  }
};

support::Result<RunningMcpHttp> bind_mcp_http(const McpHttpSettings& given, ToolServerFactory factory,
                                              std::FILE* log) {
  QUOR_TRY(std::string path, normalize_mcp_http_path(given.path));
  // The health route holds this one path.
  if (path == "/healthz") return Error::invalid_input("mcp-http --path must be a non-root path like /mcp");
  std::string token(support::trim_unicode(given.token));
  if (token.empty()) return Error::invalid_input("mcp-http requires --auth-token or QUOR_MCP_HTTP_TOKEN");

  auto svc = std::make_shared<McpHttpService>();
  svc->settings = given;
  svc->settings.path = path;
  svc->settings.token = token;
  svc->auth.token = std::make_shared<const std::string>(token);
  svc->allowed_hosts = allowed_hosts_for_bind(given.bind);
  svc->factory = std::move(factory);

  httplib::Server& server = svc->server;
  std::size_t workers = given.max_sessions + 16;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(given.max_body_bytes);
  server.set_socket_options([](socket_t sock) {
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  McpHttpService* s = svc.get();
  server.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) { return s->pre_route(req, res); });
  server.Get("/healthz", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  std::string pattern = regex_escape(path) + "(/.+)?";
  server.Get(pattern, [s](const httplib::Request& req, httplib::Response& res) { s->handle_get(req, res); });
  server.Post(pattern, [s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    s->handle_post(req, res, reader);
  });
  // The content-reader form leaves a DELETE body unread instead of buffering it.
  server.Delete(pattern, [s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
    s->handle_delete(req, res);
  });

  errno = 0;
  int port = given.bind.port == 0 ? server.bind_to_any_port(given.bind.ip)
                                  : (server.bind_to_port(given.bind.ip, given.bind.port) ? given.bind.port : -1);
  if (port < 0) {
    int err = errno;
    if (err == 0) return Error::other("cannot listen on " + to_string(given.bind));
    return Error::from_errno(err);
  }
  RunningMcpHttp running;
  running.port = static_cast<std::uint16_t>(port);
  running.path = path;
  running.service = std::move(svc);
  if (log) {
    std::string line = "quor-zero-rirudoraruvu mcp-http listening on http://" +
                       to_string(BindAddress{given.bind.ip, running.port}) + path + "\n";
    std::fputs(line.c_str(), log);
    std::fflush(log);
  }
  return running;
}

support::Status serve_mcp_http(const RunningMcpHttp& running) {
  McpHttpService& s = *running.service;
  s.serving = true;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) {
      s.served = true;
      return {};
    }
  }
  bool ok = s.server.listen_after_bind();
  s.served = true;
  if (!ok) return Error::other("mcp-http failed: the listener stopped accepting connections");
  return {};
}

void stop_mcp_http(const RunningMcpHttp& running) {
  McpHttpService& s = *running.service;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.changed.notify_all();
  // A serve call under way is stopped once it listens.
  while (s.serving && !s.served && !s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.server.stop();
}

support::Status run_mcp_http(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                             bool read_only, const BindAddress& bind, const std::string& token,
                             const std::string& path) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  McpHttpSettings settings;
  settings.bind = bind;
  settings.token = token;
  settings.path = path;
  ToolServerFactory factory = [repo_root, artifact_root, read_only] {
    return mcp_tool_server(std::make_shared<const McpSqlServer>(repo_root, artifact_root, read_only));
  };
  QUOR_TRY(RunningMcpHttp running, bind_mcp_http(settings, std::move(factory), stderr));
  return serve_mcp_http(running);
}

}  // namespace service
