// MCP over standard input/output and over streamable HTTP (Boost.Beast on
// Boost.Asio).
//
// Standard input/output is a plain loop on the calling thread: read a line,
// answer it, in order. HTTP runs one event loop on the thread that calls
// `serve_mcp_http`: every connection, the session table (each session with
// its own `ToolServer` and protocol state) and the event streams live on it,
// so none of them needs a lock, and a slow connection holds no thread. The
// work that may take long (reading a message's JSON, initialize, tool
// calls) runs on a small fixed pool of worker threads and comes back to the
// loop with its answer. All checks that need no body run as soon as the
// header block is read, before any body byte is: the bearer token on every
// path, then the route, the Host allow-list, the Origin, the method and a
// declared body size. The behaviour choices are listed in the header.
#include "service/mcp_transport.h"

// Asio and Beast stay in this one file: they are heavy to compile.
#define BOOST_ASIO_NO_DEPRECATED
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <list>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

#include "graph/utilities.h"
#include "service/mcp_server.h"
#include "service/sql_service.h"
#include "sql_index/kill_switch.h"
#include "support/text.h"

namespace service {

namespace json = support::json;
using json::Value;
using support::Error;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the bytes before the '\n'. A line of exactly 16777216 bytes is still taken and one byte
// more is refused. The refusal text in `serve_mcp_stdio` names this limit as 16 MiB, so the two
// must change together.
constexpr std::size_t kMaxStdioLine = 16 * 1024 * 1024;

// ---- standard input/output ------------------------------------------------------

struct LineReader {
  // Borrowed from the caller, and not closed here.
  int fd = -1;
  // Bytes read but not yet handed out. One read may bring several lines, so later calls to `next`
  // can be served from here without touching the descriptor.
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no '\n'
  // Once set, no further read happens. Complete lines still in `buffer` come out first, then a
  // last line without '\n', then `end`.
  bool eof = false;

  enum class Kind { line, too_long, end, error };
  struct Next {
    Kind kind;
    std::string text;
    // The errno of the failed read, set with `Kind::error` alone.
    int err = 0;
  };

  // Looks for a newline in what is buffered, and reads up to 65536 more bytes when there is none,
  // until it has something to report. The newline search comes before the end-of-input test, so
  // lines that arrived together with the end are not lost.
  Next next() {
    bool skipping = false;  // discarding the rest of a line that is too long
    for (;;) {
      // Starting at `scanned` keeps a long line linear: after a first chunk of 65536 bytes without
      // '\n', the next search begins at offset 65536 instead of 0.
      std::size_t nl = buffer.find('\n', scanned);
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        scanned = 0;
        // While skipping, the text found here is just the tail of a dropped line, so it is refused
        // however short it is. The size test is needed as well, because one chunk can carry a line
        // past the limit and bring its '\n' too: 16777216 buffered bytes plus 10 bytes and '\n'
        // give a line of 16777226.
        if (skipping || line.size() > kMaxStdioLine) return {Kind::too_long, {}};
        return {Kind::line, std::move(line)};
      }
      // Dropping the start of an oversized line bounds memory to the limit plus one chunk.
      // `skipping` remembers that the bytes up to the next '\n' belong to the dropped line.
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
        // The loop goes round once more instead of returning, so that a last line without '\n' is
        // still handed out.
        eof = true;
      } else if (errno != EINTR) {
        // An interrupted read does not get here. It falls out of the chain and the loop reads
        // again.
        return {Kind::error, {}, errno};
      }
    }
  }
};

// Writes everything or reports failure. A short write continues with the rest: if 60 of 100 bytes
// go out, the next call gets the remaining 40. An interrupted call is repeated, and a result of 0
// counts as failure so that the loop cannot spin.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An empty line counts as blank too, since `all_of` is true for an empty range.
bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Wraps the failures that happen before the session is initialized, so the caller can tell them
// from later ones.
Error start_error(std::string_view why) { return Error::other("MCP server failed to start: " + std::string(why)); }

}  // namespace

// One session lasts for the whole loop, and each message is answered before the next is read.
// Until that session is initialized every way out is an error. Afterwards the end of input, or an
// output that no longer takes bytes, ends the loop with success, and a failed read is still an
// error.
support::Status serve_mcp_stdio(const mcp::ToolServer& server, int in_fd, int out_fd) {
  mcp::Session session;
  LineReader reader;
  reader.fd = in_fd;
  // Frames each message as one line. A false result means the output cannot be written, and each
  // caller below then ends the loop.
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
      // The text of the long line is gone, so there is no request id to answer with. Reading goes
      // on with the following line.
      if (!send(mcp::error_response(Value(), mcp::kParseError, "Parse error: message larger than 16 MiB"))) return {};
      continue;
    }
    std::string_view line = next.text;
    // Accepts lines that end in CRLF. `line` is a view into `next.text`, so `next` has to live as
    // long as it is used.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (blank(line)) continue;
    mcp::ParsedMessage parsed = mcp::parse_message(line);
    // Blank lines were skipped above and do not count as the first message. Anything else that
    // does not parse, or is not an initialize request, ends the server here, before a reply is
    // written.
    if (!session.initialized && (!parsed.message || !mcp::is_initialize_request(*parsed.message)))
      return start_error("the first message must be an initialize request");
    if (parsed.error_response) {
      if (!send(*parsed.error_response)) return {};
      continue;
    }
    // The dereference relies on `parse_message` filling `message` whenever it gives no
    // `error_response`. The reply is empty for messages that need no answer, and nothing is
    // written then.
    std::optional<Value> reply = mcp::handle_message(server, session, *parsed.message);
    if (reply && !send(*reply)) return {};
    // True when the initialize request was refused. Its reply has already been sent above, so the
    // client sees the error before the loop ends, and the same text goes into the returned status.
    if (!session.initialized) {
      const Value* error = reply ? reply->find("error") : nullptr;
      const Value* text = error ? error->find("message") : nullptr;
      return start_error(text && text->is_string() ? text->as_string() : "initialize failed");
    }
  }
}

// Both checks run before the server is built, so a disabled index or an unusable folder is
// reported without reading any input.
support::Status run_mcp_sql(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                            bool read_only) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY_STATUS(require_repo_folder(repo_root));
  auto server = std::make_shared<const McpSqlServer>(repo_root, artifact_root, read_only);
  return serve_mcp_stdio(mcp_tool_server(server), STDIN_FILENO, STDOUT_FILENO);
}

// ---- HTTP helpers ------------------------------------------------------------------

std::string to_string(const BindAddress& bind) {
  bool v6 = bind.ip.find(':') != std::string::npos;
  return (v6 ? "[" + bind.ip + "]" : bind.ip) + ":" + std::to_string(bind.port);
}

// Gives a path with a leading slash and no trailing one, the form `on_endpoint` relies on. "mcp/"
// becomes "/mcp" and " /a/b// " becomes "/a/b". "///" loses all its slashes and is refused as the
// root.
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
  // An entry without a port matches any port in `check_host`, so "localhost" alone also covers
  // "localhost:9000".
  std::vector<std::string> out{"localhost", "localhost:" + port, "127.0.0.1", "127.0.0.1:" + port,
                               "::1",       "[::1]:" + port,     bind.ip,     bind.ip + ":" + port};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

struct HostPort {
  std::string host;  // lower case, no brackets
  // Absent means that no port was written. In a request that is simply how the client spelled it;
  // in an allow-list entry it means any port.
  std::optional<unsigned> port;
};

std::optional<unsigned> read_port(std::string_view digits) {
  // The length limit keeps the sum below 100000, far from overflowing, before the range test.
  // "65535" passes, "65536" and "123456" do not, and leading zeros are accepted, so "08080" reads
  // as 8080.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// The characters a registered name may hold in a URI. A percent sign passes as it stands and
// escapes are not decoded, so a name is compared in its written form.
bool reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// A Host header value: host, [v6] or either with ":port".
std::optional<HostPort> read_host(std::string_view v) {
  // Splits the value into a host and a rest, which must be empty or ":port". "[::1]:80" gives host
  // "::1" and rest ":80"; "Example.com" gives host "example.com" and no port.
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
    // Two colons without brackets cannot be split into host and port for certain, so a bare "::1"
    // is refused here.
    if (colon != std::string_view::npos && v.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    // Without a colon this is `npos`, and `substr` then takes the whole value.
    host = v.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), reg_name_char)) return std::nullopt;
  }
  if (!rest.empty()) {
    // Refuses text straight after the bracket, as in "[::1]x". A colon with nothing behind it
    // fails in `read_port` just below.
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
  // Reading an entry cannot fail. One that does not fit a form with a port falls through to the
  // last line and is taken whole as a host.
  if (e.starts_with('[')) {
    if (auto hp = read_host(e)) return *hp;
  } else if (std::count(e.begin(), e.end(), ':') == 1) {
    std::size_t colon = e.find(':');
    if (auto port = read_port(e.substr(colon + 1))) return {support::ascii_lower(e.substr(0, colon)), port};
  }
  // "::1" ends here: it has no bracket and more than one colon, so its last group is not mistaken
  // for a port.
  return {support::ascii_lower(e), std::nullopt};
}

// localhost, 127.0.0.0/8 or ::1 (lower case, no brackets).
bool loopback_host(const std::string& host) {
  // `make_address` reads numeric addresses alone, so this name needs its own test.
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

// An empty result means accepted. A missing, repeated or malformed header gives 400, and a
// well-formed host that is not allowed gives 403.
std::optional<std::pair<int, std::string>> check_host(const std::vector<std::string>& allowed,
                                                      const std::vector<std::string>& host_headers) {
  if (host_headers.empty()) return std::pair{400, std::string("Bad Request: missing Host header")};
  if (host_headers.size() > 1) return std::pair{400, std::string("Bad Request: Invalid Host header")};
  const std::string& value = host_headers.front();
  // A tab passes this loop, but neither host character set holds it, so `read_host` refuses it
  // afterwards.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::pair{400, std::string("Bad Request: Invalid Host header encoding")};
  auto host = read_host(value);
  if (!host) return std::pair{400, std::string("Bad Request: Invalid Host header")};
  // Runs before the list is looked at, and ignores the port, so a loopback host passes whatever
  // `allowed` holds.
  if (loopback_host(host->host)) return std::nullopt;
  for (const auto& entry : allowed) {
    HostPort e = read_entry(entry);
    // An entry with a port needs the same port in the request: "a:90" matches neither "a" nor
    // "a:91", while the entry "a" matches all three.
    if (e.host == host->host && (!e.port || e.port == host->port)) return std::nullopt;
  }
  return std::pair{403, std::string("Forbidden: Host header is not allowed")};
}

// The whole header value has to match, so the scheme is case-sensitive and followed by exactly one
// space: "bearer x" fails for the token "x". Without a configured token every request is refused.
bool require_bearer(const HttpAuth& auth, const std::string* first_authorization) {
  if (!first_authorization || !auth.token) return false;
  for (unsigned char c : *first_authorization)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  // Digests of equal size, compared in constant time: neither the token's
  // content nor its length shows in the time taken.
  std::string expected = graph::sha256_hex("Bearer " + *auth.token);
  std::string given = graph::sha256_hex(*first_authorization);
  // 7 is the length of "Bearer " with its space.
  bool same_length = first_authorization->size() == auth.token->size() + 7;
  // The comparison covers `expected.size()` bytes of both strings, which stays in bounds because
  // the digests have the same length. The single `&` evaluates both sides, so no branch depends on
  // the first result.
  return (CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0) & same_length;
}

// ---- Origin check -------------------------------------------------------------------

std::vector<std::string> allowed_origins_for_bind(const BindAddress& bind) {
  std::string port = std::to_string(bind.port);
  // These are compared whole, with scheme and port, unlike the host entries. The port must
  // therefore be the one really bound, which is why `bind_mcp_http` builds this list after
  // binding.
  std::vector<std::string> out{"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port,
                               "http://" + to_string(bind)};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::pair<int, std::string>> check_origin(const std::vector<std::string>& allowed,
                                                        const std::vector<std::string>& origin_headers) {
  for (const auto& origin : origin_headers) {
    std::string lower = support::ascii_lower(origin);
    std::string_view rest = lower;
    bool web_scheme = rest.starts_with("http://") || rest.starts_with("https://");
    if (web_scheme) rest.remove_prefix(rest.find("://") + 3);
    auto host = web_scheme ? read_host(rest) : std::nullopt;
    if (host && loopback_host(host->host)) continue;
    if (std::find(allowed.begin(), allowed.end(), lower) == allowed.end())
      return std::pair{403, std::string("Forbidden: Origin header is not allowed")};
  }
  return std::nullopt;
}

// ---- HTTP service ---------------------------------------------------------------------

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Bytes of the whole header block. Going beyond it ends in `on_header_error`, which answers 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// A response that a client does not take within this time closes it.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// A keep-alive that cannot be written within this time ends the stream.
constexpr auto kKeepAliveWriteTimeout = std::chrono::seconds(1);
// After the answer, what the client still sends is read and dropped for at
// most this long, so that closing never resets an answer on its way.
constexpr auto kLinger = std::chrono::seconds(2);

std::string_view view(beast::string_view v) { return {v.data(), v.size()}; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && support::ascii_lower(a) == support::ascii_lower(b);
}

// Returns each occurrence of the field, in order, so that callers can tell a repeated header from
// a single one. The values are copies and stay valid after the request is moved from or freed.
std::vector<std::string> header_values(const Request& req, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& field : req)
    if (same_ignoring_case(view(field.name_string()), name)) out.emplace_back(view(field.value()));
  return out;
}

bool accepts(const Request& req, std::string_view type) {
  for (const auto& v : header_values(req, "Accept"))
    if (v.find(type) != std::string::npos) return true;
  return false;
}

bool json_content_type(const Request& req) {
  auto values = header_values(req, "Content-Type");
  std::string_view v = values.empty() ? std::string_view() : std::string_view(values.front());
  // Cuts off parameters, so "Application/JSON; charset=utf-8" is accepted. A missing header leaves
  // an empty type, which is refused.
  std::string_view media = v.substr(0, v.find(';'));
  return support::ascii_lower(support::trim_unicode(media)) == "application/json";
}

// The endpoint path itself, or it followed by "/" and at least one more
// character.
bool on_endpoint(std::string_view request_path, std::string_view endpoint) {
  // For the endpoint "/mcp", "/mcp" and "/mcp/x" match, while "/mcp/" and "/mcpx" do not. This
  // needs an endpoint without a trailing slash, as `normalize_mcp_http_path` makes it.
  if (!request_path.starts_with(endpoint)) return false;
  std::string_view rest = request_path.substr(endpoint.size());
  return rest.empty() || (rest.size() > 1 && rest[0] == '/');
}

// 16 random bytes become 32 hex digits. When the random source fails there is no id at all, rather
// than a predictable one, and `opened` answers 500.
std::optional<std::string> new_session_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xaf becomes "af".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The blank line at the end closes the event. The message text has to be a single line, because a
// line break inside it would end the data field early.
std::string sse_event(const Value& message) { return "event: message\ndata: " + mcp::message_text(message) + "\n\n"; }

// One piece of a chunked body.
std::string chunk(std::string_view data) {
  // Room for 16 hex digits, CR, LF and the closing zero, 19 bytes for a 64-bit size. The
  // keep-alive text of 13 bytes gets the size line "d". `data` must not be empty, since a chunk of
  // size zero ends the whole body.
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

Response empty_response(int status) {
  Response res;
  res.result(static_cast<unsigned>(status));
  return res;
}

// `status` is the HTTP status and `code` the JSON-RPC error code; they are chosen separately. The
// body carries no request id, so the client has to match it by the HTTP exchange.
Response json_error(int status, int code, std::string message) {
  Response res = empty_response(status);
  res.set(http::field::content_type, "application/json");
  res.body() = mcp::message_text(mcp::error_response(Value(), code, std::move(message)));
  return res;
}

Response plain_text(int status, std::string text) {
  Response res = empty_response(status);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  return res;
}

// The answer is an event stream of exactly one event, sent as an ordinary complete body. `opened`
// passes an empty id when initialize was refused, and the session header is then left out.
Response reply_stream(const Value& reply, const std::string& session_id) {
  Response res = empty_response(200);
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache, no-transform");
  if (!session_id.empty()) res.set("Mcp-Session-Id", session_id);
  res.body() = sse_event(reply);
  return res;
}

// False (with the 400 answer) for an unsupported or repeated
// MCP-Protocol-Version header.
std::optional<Response> protocol_version_refusal(const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;  // read as 2025-03-26
  if (values.size() == 1 && mcp::is_supported_protocol_version(values.front())) return std::nullopt;
  std::string shown = values.size() == 1 ? values.front() : "(repeated header)";
  return json_error(400, -32000,
                    "Bad Request: Unsupported protocol version: " + shown + " (supported versions: " +
                        std::string(mcp::kSupportedProtocolVersionList) + ")");
}

// The health probe answers GET and HEAD only.
Response health_response(http::verb method) {
  if (method == http::verb::get || method == http::verb::head) {
    Response ok = plain_text(200, "ok");
    // Replaces the value with a charset that `plain_text` has just set.
    ok.set(http::field::content_type, "text/plain");
    if (method == http::verb::head) ok.body().clear();
    return ok;
  }
  Response refused = empty_response(405);
  refused.set(http::field::allow, "GET, HEAD");
  return refused;
}

// The media checks of a POST: what the client accepts, the body's type and
// its encoding.
std::optional<Response> post_refusal(const Request& req) {
  if (!accepts(req, "application/json") || !accepts(req, "text/event-stream"))
    return json_error(406, -32000, "Not Acceptable: Client must accept both application/json and text/event-stream");
  if (!json_content_type(req))
    return json_error(415, -32000, "Unsupported Media Type: Content-Type must be application/json");
  // The body goes to the JSON reader as it arrives, without decoding, so any coding but identity
  // is refused. No header at all is fine.
  for (const auto& coding : header_values(req, "Content-Encoding")) {
    if (!same_ignoring_case(support::trim_unicode(coding), "identity"))
      return json_error(415, -32000, "Unsupported Media Type: Content-Encoding must be identity");
  }
  return std::nullopt;
}

// Declared ahead because a session points to its stream's connection and that connection points
// back to its session.
struct HttpConnection;

// Owned jointly by the session table, the connection that streams it and the jobs running on
// workers. Taking it out of the table therefore does not free it under a tool call still in
// progress.
struct HttpSession {
  std::string id;
  mcp::ToolServer tools;
  mcp::Session protocol;
  // On the loop thread only.
  Clock::time_point last_used;
  // Weak, because the connection holds the session strongly through `stream_session` and two
  // strong pointers would keep each other alive. Expired or empty means that no stream is open.
  std::weak_ptr<HttpConnection> stream;
  bool closed = false;
};

}  // namespace

struct McpHttpService {
  McpHttpSettings settings;  // path normalized, token trimmed
  HttpAuth auth;
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> allowed_origins;
  ToolServerFactory factory;

  // The hint 1 tells Asio that a single thread runs this loop.
  asio::io_context loop{1};
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer accept_retry{loop};
  // Created at the end of `bind_mcp_http`, so a failed bind starts no threads.
  std::optional<asio::thread_pool> workers;

  // Touched on the loop thread only.
  std::map<std::string, std::shared_ptr<HttpSession>> sessions;
  std::list<std::weak_ptr<HttpConnection>> connections;      // every open one, oldest first
  std::list<std::weak_ptr<HttpConnection>> unauthenticated;  // oldest first
  bool stopping = false;

  // Jobs on the pool use `this` and post to `loop`, so the threads must be gone before any member
  // is destroyed. `stop` drops jobs that have not begun and `join` waits for those that have.
  ~McpHttpService() {
    if (workers) {
      workers->stop();
      workers->join();
    }
  }

  // Runs `work` on a worker thread and `then` with its result on the loop.
  template <typename Work, typename Then>
  void offload(Work work, Then then) {
    // `work` must keep away from the sessions, connections and sockets, which belong to the loop;
    // whatever touches them goes into `then`. Once the loop has been stopped, a result may still
    // be posted but `then` no longer runs.
    asio::post(*workers, [this, work = std::move(work), then = std::move(then)]() mutable {
      auto result = std::make_shared<decltype(work())>(work());
      asio::post(loop, [then = std::move(then), result]() mutable { then(std::move(*result)); });
    });
  }

  void accept();
  void admit(const std::shared_ptr<HttpConnection>& connection);
  void shutdown();

  // Ends sessions idle for longer than the idle limit.
  void sweep(Clock::time_point now);
  // The session a request names, or the error answer.
  std::variant<std::shared_ptr<HttpSession>, Response> lookup(const std::vector<std::string>& ids);
  // Takes a new session in: at the bound, the least recently used session
  // without an open event stream makes room; false when every session
  // holds a stream.
  bool insert(const std::shared_ptr<HttpSession>& session);
  void end_session(std::shared_ptr<HttpSession> session);  // a copy: the table's own may go
};

namespace {

// One client connection, served on the loop thread: the header block under
// its deadline, the checks that need no body, the body under a minimum rate,
// the work on a worker thread, then one answer and a lingering close; or an
// event stream that lives until its session ends or the client goes away.
struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  // A plain reference, so the service has to outlive every connection.
  McpHttpService& svc;
  tcp::socket socket;
  asio::steady_timer deadline;
  asio::steady_timer tick;  // keep-alives of an event stream
  // May hold body bytes that arrived together with the headers. The body reads go on with the same
  // buffer, otherwise those bytes would be lost.
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  bool authenticated = false;
  // Set when the final answer or an event stream begins. A connection being refused with 401
  // thereby stops counting as unauthenticated in `admit`.
  bool answering = false;
  bool closed = false;
  Clock::time_point body_started;
  std::uint64_t body_received = 0;
  // Event stream.
  std::shared_ptr<HttpSession> stream_session;
  // True while an `async_write` of the stream is under way. A second write must not start then,
  // because the bytes of the two could mix.
  bool stream_writing = false;
  bool stream_ending = false;
  // Input that is read to be thrown away. `drain` and `watch_peer` share it without clashing: the
  // first runs after `respond`, the second on an event stream, and a connection does one or the
  // other.
  std::array<char, 4096> scratch{};

  HttpConnection(McpHttpService& s, tcp::socket sock)
      : svc(s), socket(std::move(sock)), deadline(svc.loop), tick(svc.loop) {}

  bool counts_as_unauthenticated() const { return !closed && !authenticated && !answering; }

  void start() {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    // The body limit is set once the headers have passed their checks.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The header deadline runs from the first byte; until then the same
    // time is given to the first byte itself.
    arm(svc.settings.header_timeout);
    // The service's lists hold weak pointers, so the pending handlers own the connection through
    // `shared_from_this`. It is freed when the last of them has finished.
    socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
      if (ec || self->closed) return self->terminate();
      self->arm(self->svc.settings.header_timeout);
      http::async_read_header(self->socket, self->buffer, *self->parser,
                              [self](ErrorCode e, std::size_t) { self->on_header(e); });
    });
  }

  void arm(Clock::duration d) {
    // Setting a new time cancels the wait already pending, whose handler then sees an error and
    // does nothing. Each call therefore replaces the earlier deadline.
    deadline.expires_after(d);
    deadline.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (!ec) self->terminate();
    });
  }

  void terminate() {
    // Closing the socket makes pending operations fail, and their handlers call this method again.
    // The test turns those later calls into no-ops.
    if (closed) return;
    closed = true;
    ErrorCode ignored;
    socket.close(ignored);
    deadline.cancel();
    tick.cancel();
    if (stream_session) {
      // Clears the pointer just when it still names this connection, so a stream that has since
      // taken its place is left alone.
      if (stream_session->stream.lock().get() == this) stream_session->stream.reset();
      // The idle time of the session starts when its stream ends, not at its last request.
      stream_session->last_used = Clock::now();
      stream_session.reset();
    }
  }

  // Whether the client has gone away, without waiting: an event stream's
  // socket read to its end or failed.
  bool peer_gone() {
    if (closed) return true;
    char c;
    // Peeking leaves the byte for the pending read, and `MSG_DONTWAIT` keeps the loop from
    // blocking. 0 is an orderly close by the client; EAGAIN means it is there but silent.
    ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  // One answer, then the connection closes.
  void respond(Response res) {
    if (closed) return;
    answering = true;
    res.version(11);
    res.keep_alive(false);
    // Fills in the body length header, so it has to come after the body is final.
    res.prepare_payload();
    // The write finishes after this method has returned, so the response lives on the heap and the
    // handler keeps it alive.
    auto owned = std::make_shared<Response>(std::move(res));
    arm(kWriteTimeout);
    http::async_write(socket, *owned, [self = shared_from_this(), owned](ErrorCode ec, std::size_t) {
      if (ec) return self->terminate();
      self->linger();
    });
  }

  void linger() {
    ErrorCode ignored;
    // Closes the sending side alone: the client sees the end of the answer while its own bytes can
    // still be read.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for the whole linger. `drain` does not renew it, so a client that keeps sending
    // cannot stretch it.
    arm(kLinger);
    drain();
  }

  // Reads and drops until the client closes (or the deadline closes it).
  void drain() {
    socket.async_read_some(asio::buffer(scratch), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (ec) return self->terminate();
      self->drain();
    });
  }

  void on_header(ErrorCode ec) {
    if (closed) return;
    if (ec) return on_header_error(ec);
    const Request& req = parser->get();
    // The token check looks at the first Authorization header; further ones have no effect.
    auto auth_headers = header_values(req, "Authorization");
    if (!require_bearer(svc.auth, auth_headers.empty() ? nullptr : &auth_headers.front())) {
      Response refused = empty_response(401);
      refused.set(http::field::www_authenticate, "Bearer");
      return respond(std::move(refused));
    }
    authenticated = true;
    deadline.cancel();
    std::string_view target = view(req.target());
    // Cuts off the query, so "/mcp?x=1" is routed as "/mcp". Both views point into the parser's
    // request, which stays in place during these checks.
    std::string_view path = target.substr(0, target.find('?'));
    http::verb method = req.method();
    // Sits after the token check but before the Host and Origin checks, so a probe needs the token
    // and nothing else.
    if (path == "/healthz") return respond(health_response(method));
    if (auto refused = request_refusal(req, path, method)) return respond(std::move(*refused));
    if (method == http::verb::get) return open_stream();
    if (method == http::verb::delete_) return delete_session();
    if (auto refused = post_refusal(req)) return respond(std::move(*refused));
    start_body(req);
  }

  // A header that could not be read: a client gone mid-header closes
  // quietly; an oversized or malformed one gets its status.
  void on_header_error(ErrorCode ec) {
    // The first is a close before any byte of a request, the second a close in the middle of the
    // headers. Nobody is left to answer in either case.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return terminate();
    if (ec == http::error::header_limit) return respond(empty_response(431));
    // Compares categories rather than one code, so each remaining HTTP parse error gets a 400.
    // Socket errors belong to another category and close without an answer.
    if (ec.category() == beast::http::make_error_code(http::error::bad_target).category())
      return respond(empty_response(400));
    terminate();
  }

  // The endpoint, Host, Origin, method and Content-Length checks, in that
  // order, for every method.
  std::optional<Response> request_refusal(const Request& req, std::string_view path, http::verb method) const {
    if (!on_endpoint(path, svc.settings.path)) return empty_response(404);
    if (auto refused = check_host(svc.allowed_hosts, header_values(req, "Host")))
      return plain_text(refused->first, refused->second);
    if (auto refused = check_origin(svc.allowed_origins, header_values(req, "Origin")))
      return plain_text(refused->first, refused->second);
    if (method != http::verb::get && method != http::verb::post && method != http::verb::delete_) {
      Response refused = json_error(405, -32000, "Method not allowed.");
      refused.set(http::field::allow, "GET, POST, DELETE");
      return refused;
    }
    // A chunked body has no such header and passes here; the parser's body limit catches it while
    // it is read.
    for (const auto& length : header_values(req, "Content-Length")) {
      // 19 digits are at most 9999999999999999999, which fits 64 unsigned bits, so `stoull` below
      // cannot overflow.
      bool digits = !length.empty() && length.size() <= 19 &&
                    std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) return json_error(400, -32000, "Bad Request: invalid Content-Length");
      if (std::stoull(length) > svc.settings.max_body_bytes) return json_error(413, -32000, too_large());
    }
    return std::nullopt;
  }

  // Reads the POST body, after a 100 Continue when the client waits for one.
  void start_body(const Request& req) {
    parser->body_limit(svc.settings.max_body_bytes);
    // Taken before a 100 Continue is written, so the time that takes counts against the client's
    // grace period.
    body_started = Clock::now();
    auto expect = header_values(req, "Expect");
    if (!expect.empty() && same_ignoring_case(expect.front(), "100-continue")) {
      // Held by the handler, because the write outlives this method.
      auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      arm(kWriteTimeout);
      asio::async_write(socket, asio::buffer(*interim), [self = shared_from_this(), interim](ErrorCode e, std::size_t) {
        if (e) return self->terminate();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // Shared by the two 413 answers: the one from the declared length and the one from counting the
  // body as it comes.
  std::string too_large() const {
    return "Payload Too Large: Request body must not exceed " + std::to_string(svc.settings.max_body_bytes) + " bytes";
  }

  // The body under its minimum rate: after a first grace period as long as
  // the header deadline, each second must bring the minimum number of bytes.
  void read_body() {
    if (closed) return;
    // Already true for an empty body, or when the parser has taken in everything, so no read waits
    // for bytes that will not come.
    if (parser->is_done()) return on_body();
    // The lower bound of 1 keeps a configured rate of 0 from dividing by zero.
    auto rate = std::max<std::uint64_t>(svc.settings.min_body_bytes_per_second, 1);
    // Counted from the start of the body, so bytes that came early give credit for later pauses.
    // With a header timeout of 10 s and a rate of 1000 bytes per second, 5000 received bytes put
    // the deadline 15 s after the start.
    auto due = body_started + svc.settings.header_timeout + std::chrono::milliseconds(body_received * 1000 / rate);
    deadline.expires_at(due);
    deadline.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (!ec) self->terminate();
    });
    http::async_read_some(socket, buffer, *parser, [self = shared_from_this()](ErrorCode ec, std::size_t n) {
      // After a timeout the read ends with an error on a connection that is already closed, and
      // there is nothing left to do.
      if (self->closed) return;
      if (ec == http::error::body_limit) return self->respond(json_error(413, -32000, self->too_large()));
      if (ec) return self->terminate();
      self->body_received += n;
      self->read_body();
    });
  }

  void on_body() {
    // No deadline runs while the workers have the message; `respond` sets the next one.
    deadline.cancel();
    Request& req = parser->get();
    auto ids = header_values(req, "Mcp-Session-Id");
    auto versions = header_values(req, "MCP-Protocol-Version");
    // The body is moved out of the request and the header values are passed along as copies, so
    // the worker does not touch the parser.
    svc.offload([body = std::move(req.body())] { return mcp::parse_message(body); },
                [self = shared_from_this(), ids = std::move(ids), versions = std::move(versions)](
                    mcp::ParsedMessage parsed) mutable { self->on_message(std::move(parsed), ids, versions); });
  }

  void on_message(mcp::ParsedMessage parsed, const std::vector<std::string>& ids,
                  const std::vector<std::string>& versions) {
    // The connection may have closed while the worker was busy, and the message is then dropped
    // before it has any effect.
    if (closed) return;
    if (parsed.error_response) {
      Response res = empty_response(400);
      res.set(http::field::content_type, "application/json");
      res.body() = mcp::message_text(*parsed.error_response);
      return respond(std::move(res));
    }
    auto message = std::make_shared<const mcp::Message>(std::move(*parsed.message));
    if (mcp::is_initialize_request(*message)) {
      // An initialize request that names a live session is refused as a repeat. One that names an
      // unknown session gets the 404 of `lookup`.
      if (!ids.empty()) {
        auto found = svc.lookup(ids);
        if (auto* refused = std::get_if<Response>(&found)) return respond(std::move(*refused));
        return respond(json_error(400, mcp::kInvalidRequest, "Invalid Request: Server already initialized"));
      }
      // The job captures copies of the factory and the shared message, not the connection. The new
      // session belongs to this job alone until `opened` puts it in the table on the loop.
      return svc.offload(
          [factory = svc.factory, message] {
            auto session = std::make_shared<HttpSession>();
            session->tools = factory();
            // The dereference needs `handle_message` to answer every initialize request.
            Value reply = *mcp::handle_message(session->tools, session->protocol, *message);
            return std::pair{session, std::move(reply)};
          },
          [self = shared_from_this()](std::pair<std::shared_ptr<HttpSession>, Value> done) {
            self->opened(done.first, done.second);
          });
    }
    auto found = svc.lookup(ids);
    if (auto* refused = std::get_if<Response>(&found)) return respond(std::move(*refused));
    if (auto refused = protocol_version_refusal(versions)) return respond(std::move(*refused));
    auto session = std::get<std::shared_ptr<HttpSession>>(found);
    // Capturing the session keeps it alive if it is ended or swept while the call runs, so the
    // answer can still be sent.
    svc.offload([session, message] { return mcp::handle_message(session->tools, session->protocol, *message); },
                [self = shared_from_this(), session](std::optional<Value> reply) {
                  // Messages without a reply, such as notifications, are acknowledged with 202 and
                  // no body.
                  if (!reply) return self->respond(empty_response(202));
                  self->respond(reply_stream(*reply, session->id));
                });
  }

  void opened(const std::shared_ptr<HttpSession>& session, const Value& reply) {
    // The client has gone and would never learn the id, so the session is dropped instead of
    // taking a place in the table.
    if (closed) return;
    // A refused initialize still sends its error reply, but without a session id, and the session
    // is not kept.
    if (!session->protocol.initialized) return respond(reply_stream(reply, {}));
    auto id = new_session_id();
    if (!id) return respond(json_error(500, mcp::kInternalError, "Internal error: no random source for a session id"));
    session->id = *id;
    if (!svc.insert(session)) return respond(json_error(503, -32000, "Service Unavailable: too many open sessions"));
    respond(reply_stream(reply, session->id));
  }

  void delete_session() {
    const Request& req = parser->get();
    auto found = svc.lookup(header_values(req, "Mcp-Session-Id"));
    if (auto* refused = std::get_if<Response>(&found)) return respond(std::move(*refused));
    if (auto refused = protocol_version_refusal(header_values(req, "MCP-Protocol-Version")))
      return respond(std::move(*refused));
    // An event stream of this session is another connection, and it is closed separately from this
    // answer.
    svc.end_session(std::get<std::shared_ptr<HttpSession>>(found));
    respond(empty_response(200));
  }

  // ---- event stream ----

  void open_stream() {
    const Request& req = parser->get();
    if (!accepts(req, "text/event-stream"))
      return respond(json_error(406, -32000, "Not Acceptable: Client must accept text/event-stream"));
    auto found = svc.lookup(header_values(req, "Mcp-Session-Id"));
    if (auto* refused = std::get_if<Response>(&found)) return respond(std::move(*refused));
    if (auto refused = protocol_version_refusal(header_values(req, "MCP-Protocol-Version")))
      return respond(std::move(*refused));
    auto session = std::get<std::shared_ptr<HttpSession>>(found);
    if (auto old = session->stream.lock()) {
      // A stream whose client has gone makes way at once.
      if (!old->peer_gone()) return respond(json_error(409, -32000, "Conflict: Only one SSE stream is allowed per session"));
      old->terminate();
    }
    // Takes the connection out of the unauthenticated count, although `respond` is not used for a
    // stream.
    answering = true;
    stream_session = session;
    session->stream = weak_from_this();
    // Written by hand because the body has no known length: it goes out in chunks for as long as
    // the session lives.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache, no-transform\r\n"
        "Mcp-Session-Id: " + session->id + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    stream_write(std::move(head), kWriteTimeout);
    // Runs beside the write, since one read and one write may be pending on a socket at the same
    // time.
    watch_peer();
  }

  // A pending read on the stream's socket reports the client's close at once.
  void watch_peer() {
    socket.async_read_some(asio::buffer(scratch), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (ec) return self->terminate();
      self->watch_peer();
    });
  }

  // Must be called when no other stream write is pending. That holds because the next keep-alive
  // is scheduled from the handler of the previous write.
  void stream_write(std::string bytes, Clock::duration limit) {
    if (closed) return;
    stream_writing = true;
    arm(limit);
    auto owned = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(socket, asio::buffer(*owned), [self = shared_from_this(), owned](ErrorCode ec, std::size_t) {
      self->stream_writing = false;
      if (ec || self->closed) return self->terminate();
      self->deadline.cancel();
      // The session ended during this write, and `end_stream` left the closing chunk to be sent
      // here.
      if (self->stream_ending) return self->finish_stream();
      self->schedule_keep_alive();
    });
  }

  // Measures the interval from the end of the last write, so a slow client does not pile up
  // keep-alives.
  void schedule_keep_alive() {
    tick.expires_after(svc.settings.keep_alive);
    tick.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (ec || self->closed || self->stream_ending) return;
      if (self->stream_session) self->stream_session->last_used = Clock::now();
      self->stream_write(chunk(": keepalive\n\n"), kKeepAliveWriteTimeout);
    });
  }

  // The session ended: the last chunk, then the connection closes.
  void end_stream() {
    // A second call would send the last chunk twice.
    if (closed || stream_ending) return;
    stream_ending = true;
    tick.cancel();
    // When a write is under way, its handler calls `finish_stream` instead.
    if (!stream_writing) finish_stream();
  }

  void finish_stream() {
    // A chunk of size zero, which marks the end of a chunked body.
    auto last = std::make_shared<std::string>("0\r\n\r\n");
    arm(kWriteTimeout);
    asio::async_write(socket, asio::buffer(*last), [self = shared_from_this(), last](ErrorCode ec, std::size_t) {
      if (ec || self->closed) return self->terminate();
      ErrorCode ignored;
      self->socket.shutdown(tcp::socket::shutdown_send, ignored);
      self->arm(kLinger);  // the pending read ends it at the client's close
    });
  }
};

}  // namespace

void McpHttpService::accept() {
  // One accept is pending at a time, and each successful one starts the next at its end. The loop
  // given here is the one the new socket runs on.
  acceptor->async_accept(loop, [this](ErrorCode ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors and the like: try again shortly.
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](ErrorCode e) {
        if (!e && !stopping) accept();
      });
      return;
    }
    auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
    // Room is made before the connection starts, so the newcomer itself is not the one to be
    // evicted.
    admit(connection);
    connection->start();
    accept();
  });
}

void McpHttpService::admit(const std::shared_ptr<HttpConnection>& connection) {
  // Closed and freed connections leave the lists here, when the next one arrives, not at the
  // moment they close.
  connections.remove_if([](const std::weak_ptr<HttpConnection>& w) {
    auto c = w.lock();
    return !c || c->closed;
  });
  unauthenticated.remove_if([](const std::weak_ptr<HttpConnection>& w) {
    auto c = w.lock();
    return !c || !c->counts_as_unauthenticated();
  });
  // Beyond the bound, the oldest connection that has not shown the token
  // makes way, so that clients that never finish their headers cannot
  // keep others out.
  while (unauthenticated.size() >= settings.max_unauthenticated && !unauthenticated.empty()) {
    // With a bound of 64 and 64 waiting, the oldest goes and the newcomer makes 64 again. With a
    // bound of 0 the list is emptied and the newcomer is still let in.
    if (auto oldest = unauthenticated.front().lock()) oldest->terminate();
    unauthenticated.pop_front();
  }
  connections.push_back(connection);
  unauthenticated.push_back(connection);
}

void McpHttpService::shutdown() {
  // Set first, so that an accept or retry that completes during the shutdown starts nothing new.
  stopping = true;
  ErrorCode ignored;
  if (acceptor) acceptor->close(ignored);
  accept_retry.cancel();
  for (auto& w : connections)
    if (auto c = w.lock()) c->terminate();
  connections.clear();
  unauthenticated.clear();
  for (auto& [id, session] : sessions) session->closed = true;
  sessions.clear();
  // Handlers still queued do not run any more, and `run` in `serve_mcp_http` returns.
  loop.stop();
}

// No timer calls this; `lookup` and `insert` do. An idle session therefore stays in memory until
// the next request that needs the table.
void McpHttpService::sweep(Clock::time_point now) {
  for (auto it = sessions.begin(); it != sessions.end();) {
    HttpSession& s = *it->second;
    if (s.stream.expired() && now - s.last_used > settings.session_idle) {
      s.closed = true;
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
}

std::variant<std::shared_ptr<HttpSession>, Response> McpHttpService::lookup(const std::vector<std::string>& ids) {
  if (ids.empty()) return json_error(400, -32000, "Bad Request: Mcp-Session-Id header is required");
  if (ids.size() > 1) return json_error(400, -32000, "Bad Request: Mcp-Session-Id header must appear once");
  Clock::time_point now = Clock::now();
  // Before the search, so a session that has been idle too long gives 404 even to the request that
  // names it.
  sweep(now);
  auto it = sessions.find(ids.front());
  if (it == sessions.end()) return json_error(404, -32001, "Session not found");
  it->second->last_used = now;
  return it->second;
}

bool McpHttpService::insert(const std::shared_ptr<HttpSession>& session) {
  Clock::time_point now = Clock::now();
  sweep(now);
  if (sessions.size() >= settings.max_sessions) {
    auto victim = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      auto stream = it->second->stream.lock();
      // A stream whose client has gone does not protect its session from being chosen.
      if (stream && !stream->peer_gone()) continue;
      if (victim == sessions.end() || it->second->last_used < victim->second->last_used) victim = it;
    }
    if (victim == sessions.end()) return false;
    // Ending the victim erases its table entry, so `victim` must not be used after this line.
    end_session(victim->second);
  }
  session->last_used = now;
  sessions.emplace(session->id, session);
  return true;
}

void McpHttpService::end_session(std::shared_ptr<HttpSession> session) {
  session->closed = true;
  // Done before the stream ends: new requests get 404 at once, while the last chunk may still be
  // on its way.
  sessions.erase(session->id);
  if (auto stream = session->stream.lock()) stream->end_stream();
}

// Checks the settings, binds and listens at once, so a port in use is reported here. Connections
// are accepted once `serve_mcp_http` runs the loop.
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

  ErrorCode ec;
  // Takes a numeric address; a host name such as "localhost" is refused.
  asio::ip::address address = asio::ip::make_address(given.bind.ip, ec);
  if (ec) return Error::invalid_input("mcp-http cannot read bind address " + given.bind.ip);
  tcp::endpoint endpoint(address, given.bind.port);
  tcp::acceptor& acceptor = svc->acceptor.emplace(svc->loop);
  auto os_error = [](const ErrorCode& e) { return Error::from_errno(e.value()); };
  if (acceptor.open(endpoint.protocol(), ec); ec) return os_error(ec);
  // Lets a restarted server bind again while old connections on the port are still timing out.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return os_error(ec);
  if (acceptor.bind(endpoint, ec); ec) return os_error(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return os_error(ec);
  // Asks the system for the real address: with port 0 it has picked a free port, and that one goes
  // into `running.port`, the origins and the log line.
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return os_error(ec);
  // Child processes that run another program do not inherit the listening socket.
  fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);

  RunningMcpHttp running;
  running.port = local.port();
  running.path = path;
  svc->allowed_origins = allowed_origins_for_bind(BindAddress{given.bind.ip, running.port});
  // `hardware_concurrency` may return 0 when it is unknown, which gives 2 threads; 16 cores give
  // 8.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  svc->workers.emplace(threads);
  running.service = std::move(svc);
  if (log) {
    std::string line = "quor-zero-rirudoraruvu mcp-http listening on http://" +
                       to_string(BindAddress{given.bind.ip, running.port}) + path + "\n";
    std::fputs(line.c_str(), log);
    // Flushed so that a process waiting for this line on a pipe sees it without delay.
    std::fflush(log);
  }
  return running;
}

support::Status serve_mcp_http(const RunningMcpHttp& running) {
  McpHttpService& s = *running.service;
  // Posted so that the first accept runs on the loop. If a stop was posted earlier, `shutdown` has
  // run first and `stopping` prevents the accept.
  asio::post(s.loop, [&s] {
    if (!s.stopping) s.accept();
  });
  try {
    // Blocks until `shutdown` stops the loop. An exception thrown by a handler comes out here and
    // is returned as an error.
    s.loop.run();
  } catch (const std::exception& e) {
    return Error::other(std::string("mcp-http failed: ") + e.what());
  }
  return {};
}

void stop_mcp_http(const RunningMcpHttp& running) {
  auto svc = running.service;
  // May be called from another thread, since the shutdown itself runs on the loop. It returns
  // without waiting, and the captured pointer keeps the service alive until then.
  asio::post(svc->loop, [svc] { svc->shutdown(); });
}

support::Status run_mcp_http(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                             bool read_only, const BindAddress& bind, const std::string& token,
                             const std::string& path) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY_STATUS(require_repo_folder(repo_root));
  McpHttpSettings settings;
  settings.bind = bind;
  settings.token = token;
  settings.path = path;
  // Called once for each initialize, so each session has its own `McpSqlServer`. The paths are
  // captured by value because the factory runs later, on worker threads.
  ToolServerFactory factory = [repo_root, artifact_root, read_only] {
    return mcp_tool_server(std::make_shared<const McpSqlServer>(repo_root, artifact_root, read_only));
  };
  QUOR_TRY(RunningMcpHttp running, bind_mcp_http(settings, std::move(factory), stderr));
  return serve_mcp_http(running);
}

}  // namespace service
