// The Unix-socket daemon.
//
// Start-up refuses before it touches the socket path when SQL code
// intelligence is switched off, then checks that the path fits a Unix socket
// address (never truncated). A file already at the path is probed only when
// lstat says it is a socket: a daemon that answers makes this start return
// "already_running"; only a refused connection marks the socket stale and
// lets it be replaced. Anything else at the path (a regular file, a
// directory, a symlink) and any other probe error (another user's socket)
// fails the start and is left alone. The socket is bound under an
// owner-only umask, so it is never reachable by others, since any process
// that can connect may run the write ops.
//
// Serving is one poll loop on the main thread over the listener and every
// client. Each client has its own input buffer (lines up to 16 MiB; a
// longer line is answered and skipped) and output buffer; complete lines of
// all clients go into one queue in arrival order and are routed one at a
// time with the one long-lived router state; each answer goes back on its
// own connection, in order, without blocking the loop. A silent or slow
// client therefore delays no other; one whose pending answers make no
// progress for the send limit is dropped. Reading from a client pauses while
// it has many lines waiting or a large unsent output, so memory stays
// bounded. Writes never raise SIGPIPE.
//
// After each answered request, and only then, come the residency work
// (activity event, pass on its interval; both only when the residency mode
// is not off) and the WAL check. The watcher thread runs auto-update on its
// own interval and bumps the update generation the router follows; it
// shares only that counter and the shutdown flag with the main thread.
#include "service/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "index_build/auto_update.h"
#include "service/derived_reports.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "support/env.h"
#include "support/text.h"
#include "residency/residency_activity.h"

namespace service {

namespace fs = std::filesystem;
namespace json = support::json;
using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kPrefix = "quor-zero-rirudoraruvu daemon ";
constexpr std::uint64_t kDefaultWalIntervalMs = 300000;
constexpr std::size_t kReadChunk = 65536;

std::uint64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// now - since as a signed difference, saturating.
std::int64_t elapsed_ms(std::uint64_t now, std::uint64_t since) {
  if (now >= since) {
    std::uint64_t d = now - since;
    return d > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(d);
  }
  std::uint64_t d = since - now;
  return d > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<std::int64_t>(d);
}

void diagnostic(std::FILE* out, std::string_view text) {
  if (out == nullptr) return;
  std::string line(kPrefix);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

// A file descriptor closed on scope exit.
struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Result<UniqueFd> unix_stream_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd.fd < 0) return Error::from_errno(errno);
  set_cloexec(fd.fd);
#ifdef SO_NOSIGPIPE
  int one = 1;
  (void)::setsockopt(fd.fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

// The socket path as an address; a path that does not fit is refused
// rather than truncated.
Result<sockaddr_un> socket_address(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.empty()) return Error::invalid_input("socket path is empty");
  if (text.size() >= sizeof addr.sun_path) {
    return Error::invalid_input("socket path is too long for a Unix socket (" + std::to_string(text.size()) +
                                " bytes, at most " + std::to_string(sizeof addr.sun_path - 1) + "): " + text);
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

json::Value already_running(const fs::path& socket) {
  json::Value v = json::Value::object();
  v.set("ok", true);
  v.set("op", "daemon_sql");
  v.set("socket", support::utf8_lossy(socket.native()));
  v.set("status", "already_running");
  return v;
}

// Deals with whatever is at the socket path: nothing, a live daemon (its
// already-running answer), a stale socket (removed), or anything else
// (an error, left in place).
Result<std::optional<json::Value>> probe_existing_socket(const fs::path& socket, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<json::Value>();
    return Error::from_errno(errno, "cannot inspect socket path " + socket.native());
  }
  if (!S_ISSOCK(st.st_mode)) {
    return Error::invalid_input("socket path exists and is not a socket, refusing to replace it: " + socket.native());
  }
  QUOR_TRY(UniqueFd probe, unix_stream_socket());
  int flags = ::fcntl(probe.fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(probe.fd, F_SETFL, flags | O_NONBLOCK);
  int rc;
  do {
    rc = ::connect(probe.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  int err = rc == 0 ? 0 : errno;
  // EAGAIN: a listener whose backlog is full, so a live daemon busy with a
  // client.
  if (rc == 0 || err == EINPROGRESS || err == EAGAIN) return std::optional<json::Value>(already_running(socket));
  if (err == ENOENT) return std::optional<json::Value>();  // gone meanwhile
  if (err != ECONNREFUSED) {
    return Error::from_errno(err, "cannot probe socket " + socket.native() + ", leaving it in place");
  }
  if (::unlink(socket.c_str()) != 0 && errno != ENOENT) {
    return Error::from_errno(errno, "cannot remove stale socket " + socket.native());
  }
  return std::optional<json::Value>();
}

Result<UniqueFd> bind_listener(const fs::path& socket, const sockaddr_un& addr) {
  QUOR_TRY(UniqueFd fd, unix_stream_socket());
  // Owner-only from the moment the file exists.
  mode_t old_mask = ::umask(0177);
  int rc = ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::umask(old_mask);
  if (rc != 0) return Error::from_errno(err, "cannot bind socket " + socket.native());
  if (::chmod(socket.c_str(), 0600) != 0 || ::listen(fd.fd, SOMAXCONN) != 0) {
    err = errno;
    ::unlink(socket.c_str());
    return Error::from_errno(err, "cannot listen on socket " + socket.native());
  }
  return fd;
}

bool quiet_kind(int err) { return err == ECONNRESET || err == ECONNABORTED || err == EPIPE; }

// Sends all of `bytes`; 0, or the errno of the failure (EAGAIN: the send
// timeout expired).
int send_all(int fd, std::string_view bytes) {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;
#endif
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, kFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

Error send_error(int err) {
  if (err == EAGAIN) return Error::other("send timed out: the client reads no answers");
  return Error::from_errno(err);
}

// ---- connections ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Reading from a connection pauses while it has this many lines waiting or
// this much unsent output, so a client that does not read its answers
// cannot make the daemon buffer without bound.
constexpr std::size_t kMaxQueuedLines = 64;
constexpr std::size_t kMaxPendingOutput = std::size_t{1} << 20;
// Connections accepted per turn of the loop, so that a burst of connects
// does not hold up the requests already read.
constexpr int kAcceptsPerTurn = 256;
// Reads of one client per turn of the loop (16 x 64 KiB).
constexpr int kReadsPerTurn = 16;

// One client: what it sent that is not yet a line, and the answers it has
// not yet taken.
struct Connection {
  UniqueFd fd;
  std::string in;
  std::size_t scanned = 0;   // prefix of `in` known to hold no "\n"
  bool discarding = false;   // inside a line that was too long
  bool read_closed = false;  // end of stream or a read error seen
  std::size_t queued = 0;    // items of this connection in the request queue
  std::string out;           // answer bytes not yet sent
  std::size_t out_sent = 0;
  Clock::time_point out_progress;  // when `out` last moved
  bool dropped = false;

  bool output_pending() const { return out_sent < out.size(); }
};

enum class ItemKind { line, too_long, read_failed };

// One entry of the request queue, in arrival order over all connections.
struct Item {
  std::uint64_t connection = 0;
  ItemKind kind = ItemKind::line;
  std::string line;  // without "\n" and the "\r" before it
  int err = 0;       // read_failed
};

// Moves the complete lines of `c.in` to the queue; a line longer than
// `max_line` becomes a too_long item (as soon as the buffer passes the
// limit) and the rest of it is discarded up to its "\n".
void split_lines(Connection& c, std::uint64_t id, std::deque<Item>& queue, std::size_t max_line) {
  std::size_t pos = 0;
  auto push = [&](ItemKind kind, std::string line) {
    queue.push_back(Item{id, kind, std::move(line), 0});
    ++c.queued;
  };
  while (true) {
    std::size_t nl = c.in.find('\n', std::max(pos, c.scanned));
    if (nl == std::string::npos) break;
    if (c.discarding) {
      c.discarding = false;
    } else if (nl - pos > max_line) {
      push(ItemKind::too_long, {});
    } else {
      std::size_t len = nl - pos;
      if (len > 0 && c.in[nl - 1] == '\r') --len;
      push(ItemKind::line, c.in.substr(pos, len));
    }
    pos = nl + 1;
    c.scanned = pos;
  }
  c.in.erase(0, pos);
  c.scanned = c.in.size();
  if (c.discarding) {
    c.in.clear();
    c.scanned = 0;
  } else if (c.in.size() > max_line) {
    c.in.clear();
    c.scanned = 0;
    c.discarding = true;
    push(ItemKind::too_long, {});
  }
}

// End of stream: a last line without "\n" counts.
void end_of_stream(Connection& c, std::uint64_t id, std::deque<Item>& queue) {
  c.read_closed = true;
  if (!c.discarding && !c.in.empty()) {
    std::string line = std::move(c.in);
    if (line.back() == '\r') line.pop_back();
    queue.push_back(Item{id, ItemKind::line, std::move(line), 0});
    ++c.queued;
  }
  c.in.clear();
  c.scanned = 0;
}

// Every connected client and the queue of their lines.
struct ClientTable {
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t next_id = 1;
  std::deque<Item> queue;
  Clock::time_point listener_paused_until{};
};

// ---- serving ---------------------------------------------------------------------

struct Daemon {
  const fs::path& repo;
  const fs::path& artifact_root;
  const fs::path& socket;
  const DaemonSqlOptions& options;
  int listener = -1;
  std::shared_ptr<DaemonSignals> signals;
  SqlDaemonState state;
  std::optional<std::thread> watcher;
  DaemonTimers timers;
  ClientTable clients;

  std::FILE* diagnostics() const { return options.tuning.diagnostics; }
  bool residency_on() const { return options.residency.mode != residency::SqlResidencyMode::off; }
};

// The answer to a line that is no request. A line that is a JSON object
// with a string requestId keeps that id, so the client can match the answer.
DaemonResponse invalid_request(const fs::path& artifact_root, const std::string& message, std::string_view line = {}) {
  DaemonRequest unknown;
  unknown.request_id = "unknown";
  unknown.op = "unknown";
  if (auto value = json::parse(line); value.ok() && value->is_object()) {
    const json::Value* id = value->find("requestId");
    if (id && id->is_string()) unknown.request_id = id->as_string();
  }
  return error_response(unknown, artifact_root, "invalid_request:" + message);
}

void after_request(Daemon& d, const std::optional<DaemonActivity>& activity, bool ok) {
  if (d.residency_on() && ok && activity) (void)record_daemon_activity(d.artifact_root, *activity);
  std::uint64_t now = wall_ms();
  // No passes at all while the residency mode is off.
  if (d.residency_on() &&
      elapsed_ms(now, d.timers.last_residency_ms) >=
          static_cast<std::int64_t>(std::min<std::uint64_t>(d.options.residency.maintenance_interval_ms, INT64_MAX))) {
    (void)residency::residency_sql(d.artifact_root, d.options.residency, residency::SqlResidencyTrigger::after_request);
    d.timers.last_residency_ms = wall_ms();
  }
  (void)run_wal_timer(d.timers, now, d.artifact_root, d.state, d.diagnostics());
}

void drop_for_write(Daemon& d, Connection& c, int err) {
  if (!quiet_kind(err)) diagnostic(d.diagnostics(), "client write failed: " + send_error(err).message);
  c.dropped = true;
}

// Sends what the socket takes now; false after a write error (the
// connection is then dropped).
bool flush_output(Daemon& d, Connection& c) {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
  constexpr int kFlags = MSG_DONTWAIT;
#endif
  while (c.output_pending()) {
    ssize_t n = ::send(c.fd.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, kFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      drop_for_write(d, c, errno);
      return false;
    }
    c.out_sent += static_cast<std::size_t>(n);
    c.out_progress = Clock::now();
    // A reader that never quite catches up must not keep what it took.
    if (c.out_sent >= kReadChunk && c.out_sent * 2 >= c.out.size()) {
      c.out.erase(0, c.out_sent);
      c.out_sent = 0;
    }
  }
  c.out.clear();
  c.out_sent = 0;
  return true;
}

// Queues one answer on its connection and sends what can go at once;
// false when the connection failed.
bool answer(Daemon& d, Connection& c, const DaemonResponse& response) {
  if (!c.output_pending()) c.out_progress = Clock::now();
  c.out += response_line(response);
  return flush_output(d, c);
}

// Waits until the connection's answers are all sent, each wait bounded by
// the send limit; false when they could not be.
bool flush_fully(Daemon& d, Connection& c) {
  auto limit = d.options.tuning.send_timeout;
  while (c.output_pending()) {
    if (!flush_output(d, c)) return false;
    if (!c.output_pending()) break;
    int wait = -1;
    if (limit.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.out_progress + limit - Clock::now());
      if (left.count() <= 0) {
        drop_for_write(d, c, EAGAIN);
        return false;
      }
      wait = static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX));
    }
    pollfd p{c.fd.fd, POLLOUT, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) {
      drop_for_write(d, c, errno);
      return false;
    }
  }
  return true;
}

// Handles one queued item; returns the daemon's value once a shutdown has
// been answered.
std::optional<json::Value> handle_item(Daemon& d, Connection& c, Item& item) {
  switch (item.kind) {
    case ItemKind::read_failed:
      if (!quiet_kind(item.err)) {
        diagnostic(d.diagnostics(), "client read failed: " + Error::from_errno(item.err).message);
      }
      c.dropped = true;
      return std::nullopt;
    case ItemKind::too_long:
      (void)answer(d, c, invalid_request(d.artifact_root, "line too long"));
      return std::nullopt;
    case ItemKind::line:
      break;
  }
  if (!support::is_valid_utf8(item.line)) {
    diagnostic(d.diagnostics(), "client read failed: stream did not contain valid UTF-8");
    c.dropped = true;
    return std::nullopt;
  }
  if (support::trim_unicode(item.line).empty()) return std::nullopt;
  auto request = read_daemon_request(item.line);
  if (!request.ok()) {
    (void)answer(d, c, invalid_request(d.artifact_root, request.error().message, item.line));
    return std::nullopt;
  }
  if (d.options.tuning.before_request) d.options.tuning.before_request(*request);
  std::optional<DaemonActivity> activity = daemon_activity(*request);
  bool is_shutdown = request->op == "shutdown";
  DaemonResponse response = handle_sql_request_with_state(d.repo, d.artifact_root, std::move(request).value(), d.state);
  if (!answer(d, c, response)) return std::nullopt;
  // A refused shutdown (wrong schema version or repository) is answered
  // and the daemon keeps serving. An accepted one stops only once its
  // answer has gone out.
  if (is_shutdown && response.ok) {
    if (!flush_fully(d, c)) return std::nullopt;
    shutdown_daemon_sql(d.artifact_root, d.socket, *d.signals, d.watcher, d.state, d.diagnostics());
    return response_value(std::move(response));
  }
  after_request(d, activity, response.ok);
  return std::nullopt;
}

void configure_client(int fd) {
  set_cloexec(fd);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

void accept_clients(Daemon& d) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    int client = ::accept(d.listener, nullptr, nullptr);
    if (client < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      diagnostic(d.diagnostics(), "accept failed: " + Error::from_errno(err).message);
      // Out of descriptors or memory: leave the listener alone for a
      // moment instead of spinning on it.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        d.clients.listener_paused_until = Clock::now() + std::chrono::milliseconds(50);
      }
      return;
    }
    configure_client(client);
    Connection c;
    c.fd = UniqueFd(client);
    d.clients.connections.emplace(d.clients.next_id++, std::move(c));
  }
}

// Reads what the client has sent, up to kReadsPerTurn chunks: a long line
// then costs a few turns of the loop, not one turn per chunk (on a loaded
// machine each turn may wait for the scheduler).
void read_client(Daemon& d, std::uint64_t id, Connection& c) {
  char chunk[kReadChunk];
  for (int i = 0; i < kReadsPerTurn; ++i) {
    ssize_t n = ::recv(c.fd.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
      // After the lines read before it.
      c.read_closed = true;
      d.clients.queue.push_back(Item{id, ItemKind::read_failed, {}, errno});
      ++c.queued;
      return;
    }
    if (n == 0) {
      end_of_stream(c, id, d.clients.queue);
      return;
    }
    c.in.append(chunk, static_cast<std::size_t>(n));
    split_lines(c, id, d.clients.queue, d.options.tuning.max_line_bytes);
    if (c.queued >= kMaxQueuedLines) return;
  }
}

// The descriptors to wait on (the listener unless paused, each client that
// may read or has output pending) and the poll timeout: none while
// requests are queued, else until the nearest pause end or send deadline.
int poll_set(Daemon& d, std::vector<pollfd>& fds, std::vector<std::uint64_t>& ids, Clock::time_point now,
             bool listen) {
  auto limit = d.options.tuning.send_timeout;
  std::optional<Clock::time_point> deadline;
  auto sooner = [&](Clock::time_point t) {
    if (!deadline || t < *deadline) deadline = t;
  };
  fds.clear();
  ids.clear();
  if (listen) {
    fds.push_back({d.listener, POLLIN, 0});
  } else {
    sooner(d.clients.listener_paused_until);
  }
  for (auto& [id, c] : d.clients.connections) {
    short events = 0;
    if (!c.read_closed && c.queued < kMaxQueuedLines && c.out.size() - c.out_sent < kMaxPendingOutput) events |= POLLIN;
    if (c.output_pending()) {
      events |= POLLOUT;
      if (limit.count() > 0) sooner(c.out_progress + limit);
    }
    if (events == 0) continue;
    fds.push_back({c.fd.fd, events, 0});
    ids.push_back(id);
  }
  if (!d.clients.queue.empty()) return 0;
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

// Accepts, writes and reads what the poll found ready.
void serve_ready(Daemon& d, const std::vector<pollfd>& fds, const std::vector<std::uint64_t>& ids, bool listen) {
  std::size_t first = listen ? 1 : 0;
  if (listen && fds[0].revents != 0) accept_clients(d);
  for (std::size_t i = first; i < fds.size(); ++i) {
    short revents = fds[i].revents;
    if (revents == 0) continue;
    auto it = d.clients.connections.find(ids[i - first]);
    if (it == d.clients.connections.end()) continue;
    Connection& c = it->second;
    if ((revents & POLLOUT) && c.output_pending()) (void)flush_output(d, c);
    if (c.dropped) continue;
    if ((fds[i].events & POLLIN) && (revents & (POLLIN | POLLHUP | POLLERR))) read_client(d, it->first, c);
  }
}

// The send limit: no progress on pending answers for that long.
void drop_stalled_clients(Daemon& d) {
  auto limit = d.options.tuning.send_timeout;
  if (limit.count() <= 0) return;
  Clock::time_point now = Clock::now();
  for (auto& [id, c] : d.clients.connections) {
    if (!c.dropped && c.output_pending() && now - c.out_progress >= limit) drop_for_write(d, c, EAGAIN);
  }
}

// Handles the next queued request of a live client; blank lines cost
// nothing, so the next item follows them in the same turn.
std::optional<json::Value> handle_next_item(Daemon& d) {
  std::optional<json::Value> result;
  while (!d.clients.queue.empty()) {
    Item item = std::move(d.clients.queue.front());
    d.clients.queue.pop_front();
    auto it = d.clients.connections.find(item.connection);
    if (it == d.clients.connections.end()) continue;
    Connection& c = it->second;
    --c.queued;
    if (c.dropped) continue;
    bool blank = item.kind == ItemKind::line && support::is_valid_utf8(item.line) &&
                 support::trim_unicode(item.line).empty();
    result = handle_item(d, c, item);
    if (result || !blank) break;
  }
  return result;
}

// Closes what has ended: dropped, or read to its end and fully answered.
void close_finished_clients(Daemon& d) {
  for (auto it = d.clients.connections.begin(); it != d.clients.connections.end();) {
    Connection& c = it->second;
    if (c.dropped || (c.read_closed && c.queued == 0 && !c.output_pending())) {
      it = d.clients.connections.erase(it);
    } else {
      ++it;
    }
  }
}

// One turn: wait for readiness (not at all while requests are queued),
// accept, read and write what is ready, drop clients past their send
// limit, then handle at most one request.
std::optional<json::Value> turn(Daemon& d, std::vector<pollfd>& fds, std::vector<std::uint64_t>& ids) {
  Clock::time_point now = Clock::now();
  bool listen = now >= d.clients.listener_paused_until;
  int timeout = poll_set(d, fds, ids, now, listen);
  int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) {
    diagnostic(d.diagnostics(), "poll failed: " + Error::from_errno(errno).message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ready > 0) serve_ready(d, fds, ids, listen);
  drop_stalled_clients(d);
  std::optional<json::Value> result = handle_next_item(d);
  close_finished_clients(d);
  return result;
}

json::Value serve(Daemon& d) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  while (true) {
    if (auto result = turn(d, fds, ids)) return std::move(*result);
  }
}

}  // namespace

// ---- parts ---------------------------------------------------------------------

Result<bool> auto_update_watch_pass(const fs::path& repo, const fs::path& artifact_root,
                                    const WatchSettings& settings) {
  index_build::SqlAutoUpdateOptions options;
  options.max_files = 50000;
  options.max_changes = settings.max_changes;
  options.poll_interval_ms = settings.interval_ms;
  options.reindex_on_surface_change = settings.reindex_on_surface_change;
  QUOR_TRY(index_build::SqlAutoUpdateReport report, index_build::auto_update_sql(repo, artifact_root, options,
                                                                                   derived_report_materializers()));
  return report.local_artifact_writes;
}

Result<std::thread> spawn_auto_update_watcher(const fs::path& repo, const fs::path& artifact_root,
                                              std::shared_ptr<DaemonSignals> signals,
                                              std::shared_ptr<std::atomic<std::uint64_t>> update_generation,
                                              const WatchSettings& settings, WatchPass pass) {
  if (!pass) pass = auto_update_watch_pass;
  auto body = [repo, artifact_root, signals, update_generation, settings, pass = std::move(pass)] {
    auto sleep = std::chrono::milliseconds(std::max<std::uint64_t>(settings.interval_ms, 100));
    while (!signals->shutdown.load(std::memory_order_relaxed)) {
      (void)signals->wake.try_acquire_for(sleep);
      if (signals->shutdown.load(std::memory_order_relaxed)) break;
      Result<bool> wrote = Error::other("");
      try {
        wrote = pass(repo, artifact_root, settings);
      } catch (const std::exception&) {
        // Dropped like any failed pass.
      }
      if (wrote.ok() && *wrote) update_generation->fetch_add(1, std::memory_order_relaxed);
    }
  };
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Error::other(std::string("cannot start the watcher thread: ") + e.what());
  }
}

void shutdown_daemon_sql(const fs::path& artifact_root, const fs::path& socket, DaemonSignals& signals,
                         std::optional<std::thread>& watcher, SqlDaemonState& state, std::FILE* diagnostics) {
  signals.shutdown.store(true, std::memory_order_relaxed);
  if (watcher) {
    signals.wake.release();
    if (watcher->joinable()) watcher->join();
    watcher.reset();
  }
  state.runtime.invalidate();
  if (Status truncated = truncate_sqlite_wal(artifact_root); !truncated.ok()) {
    diagnostic(diagnostics, "shutdown WAL checkpoint failed: " + truncated.error().message);
  }
  (void)::unlink(socket.c_str());
}

Error sqlite_io_error(const Error& e) {
  std::string_view m = e.message;
  constexpr std::string_view kStore = "sqlite error: ";
  if (m.starts_with(kStore)) m.remove_prefix(kStore.size());
  return Error::other("sqlite:" + std::string(m));
}

Status truncate_sqlite_wal(const fs::path& artifact_root) {
  fs::path db = artifact_root / sql_index::artifacts::kSqliteFile;
  struct stat st {};
  if (::stat(db.c_str(), &st) != 0) return {};
  auto connection = sql_index::Connection::open(db, sql_index::OpenMode::create);
  if (!connection.ok()) return sqlite_io_error(connection.error());
  (void)connection->set_busy_timeout(5000);
  if (Status s = connection->exec(R"sql(PRAGMA wal_checkpoint(TRUNCATE); PRAGMA shrink_memory;)sql"); !s.ok()) {
    return sqlite_io_error(s.error());
  }
  return {};
}

Status write_daemon_response(int fd, const DaemonResponse& response) {
  int err = send_all(fd, response_line(response));
  if (err != 0) return send_error(err);
  return {};
}

Result<std::optional<std::int64_t>> default_repo_id(sql_index::Connection& connection) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT repo_id FROM repo_residency ORDER BY repo_id ASC LIMIT 1)sql"));
  QUOR_TRY(bool row, stmt.step());
  if (!row) return std::optional<std::int64_t>();
  return stmt.column_optional_int64(0);
}

std::uint64_t wal_truncate_interval_ms(const std::optional<std::string>& text) {
  if (!text) return kDefaultWalIntervalMs;
  return support::parse_unsigned_decimal(*text).value_or(kDefaultWalIntervalMs);
}

std::optional<DaemonActivity> daemon_activity(const DaemonRequest& request) {
  struct Row {
    std::string_view op, event_kind, source_tool;
    double weight;
  };
  static constexpr Row kRows[] = {
      {"define", "define_lookup", "define", 10.0},
      {"impact", "graph_seed", "impact", 8.0},
      {"callers", "graph_seed", "callers", 10.0},
      {"callees", "graph_seed", "callees", 10.0},
      {"neighbors", "graph_seed", "neighbors", 10.0},
      {"query_symbols", "search_hit", "query_symbols", 0.5},
      {"dead_code_candidates", "dead_code_candidate_inspected", "dead_code", 4.0},
      {"reuse_opportunity_candidates", "reuse_candidate_inspected", "reuse", 5.0},
  };
  for (const Row& row : kRows) {
    if (request.op != row.op) continue;
    return DaemonActivity{request.request_id, request.op,      request.seed_stable_key,
                          row.event_kind,     row.source_tool, row.weight};
  }
  return std::nullopt;
}

bool record_daemon_activity(const fs::path& artifact_root, const DaemonActivity& activity) {
  // An absent database is not created just to find no table in it.
  auto connection =
      sql_index::Connection::open(artifact_root / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_write);
  if (!connection.ok()) return false;
  sql_index::Connection& db = *connection;
  (void)db.set_busy_timeout(5000);
  auto table = db.query_optional_text(R"sql(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1)sql",
                                      std::string_view("activity_events"));
  if (!table.ok() || !*table) return false;

  residency::SqlActivityEventInput event;
  event.actor_kind = "agent";
  event.task_id = activity.request_id;
  event.event_kind = std::string(activity.event_kind);
  event.weight = activity.weight;
  event.source_tool = std::string(activity.source_tool);
  event.success = true;
  event.metadata_json = "{\"op\":\"" + activity.op + "\"}";

  bool seed_found = false;
  if (activity.seed_stable_key) {
    auto stmt = db.prepare(R"sql(SELECT n.node_id, n.file_id, fr.repo_id FROM nodes n LEFT JOIN file_residency fr ON fr.file_id = n.file_id
WHERE n.stable_key = ?1 LIMIT 1)sql");
    if (!stmt.ok() || !stmt->bind_text(1, *activity.seed_stable_key).ok()) return false;
    auto row = stmt->step();
    if (!row.ok()) return false;
    if (*row) {
      seed_found = true;
      event.node_id = stmt->column_optional_int64(0);
      event.file_id = stmt->column_optional_int64(1);
      event.repo_id = stmt->column_optional_int64(2);
    }
  }
  auto fallback_repo = default_repo_id(db);
  if (!fallback_repo.ok()) return false;
  if (!seed_found) event.repo_id = *fallback_repo;

  // The event and its mirror commit together.
  auto transaction = sql_index::Transaction::begin(db, sql_index::TransactionKind::immediate);
  if (!transaction.ok()) return false;
  if (!residency::record_activity_event(db, event).ok()) return false;
  return transaction->commit().ok();
}

bool run_wal_timer(DaemonTimers& timers, std::uint64_t now_ms, const fs::path& artifact_root, SqlDaemonState& state,
                   std::FILE* diagnostics) {
  if (timers.wal_interval_ms == 0) return false;
  if (elapsed_ms(now_ms, timers.last_wal_ms) <
      static_cast<std::int64_t>(std::min<std::uint64_t>(timers.wal_interval_ms, INT64_MAX))) {
    return false;
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(artifact_root / (std::string(sql_index::artifacts::kSqliteFile) + "-wal"), ec);
  if (ec || size < kWalTruncateBytes) return false;
  state.runtime.invalidate();
  if (Status truncated = truncate_sqlite_wal(artifact_root); !truncated.ok()) {
    diagnostic(diagnostics, "WAL checkpoint failed: " + truncated.error().message);
  }
  timers.last_wal_ms = now_ms;
  return true;
}

// ---- the daemon ------------------------------------------------------------------

namespace {

Status create_socket_directory(const fs::path& socket) {
  if (fs::path parent = socket.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error::from_errno(ec.value(), "cannot create socket directory " + parent.native());
  }
  return {};
}

// The loop accepts until the listener has no more waiting clients, and a
// client that goes away must come back as an error on write, not end the
// process.
void prepare_listener(int fd) {
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);
}

// Starts the auto-update watcher, whose passes the daemon's state then
// follows; a watcher that does not start removes the socket.
Status start_watcher(Daemon& d) {
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  WatchSettings settings{d.options.watch_interval_ms, d.options.watch_max_changes,
                         d.options.watch_reindex_on_surface_change};
  auto thread =
      spawn_auto_update_watcher(d.repo, d.artifact_root, d.signals, generation, settings, d.options.tuning.watch_pass);
  if (!thread.ok()) {
    (void)::unlink(d.socket.c_str());
    return std::move(thread).error();
  }
  d.watcher = std::move(thread).value();
  d.state = SqlDaemonState::with_external_update_generation(generation);
  return {};
}

void start_timers(DaemonTimers& timers) {
  std::uint64_t start = wall_ms();
  timers.last_residency_ms = start;
  timers.last_wal_ms = start;
  timers.wal_interval_ms = wal_truncate_interval_ms(support::env_text("QUOR_SQL_DAEMON_WAL_TRUNCATE_INTERVAL_MS"));
}

}  // namespace

Result<json::Value> run_daemon_sql_with_options(const fs::path& repo, const fs::path& artifact_root,
                                                const fs::path& socket, const DaemonSqlOptions& options) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY_STATUS(require_repo_folder(repo));
  QUOR_TRY(sockaddr_un addr, socket_address(socket));
  QUOR_TRY_STATUS(create_socket_directory(socket));
  QUOR_TRY(std::optional<json::Value> running, probe_existing_socket(socket, addr));
  if (running) return std::move(*running);
  QUOR_TRY(UniqueFd listener, bind_listener(socket, addr));
  prepare_listener(listener.fd);

  auto signals = std::make_shared<DaemonSignals>();
  Daemon d{repo, artifact_root, socket, options, listener.fd, signals, SqlDaemonState::fresh(), std::nullopt, {}, {}};
  if (options.watch) QUOR_TRY_STATUS(start_watcher(d));
  // Should serving end by an exception, the watcher still ends first.
  struct WatcherStop {
    Daemon& d;
    ~WatcherStop() {
      if (!d.watcher) return;
      d.signals->shutdown.store(true, std::memory_order_relaxed);
      d.signals->wake.release();
      if (d.watcher->joinable()) d.watcher->join();
    }
  } watcher_stop{d};
  start_timers(d.timers);
  if (d.residency_on()) {
    (void)residency::residency_sql(artifact_root, options.residency, residency::SqlResidencyTrigger::startup);
  }
  return serve(d);
}

}  // namespace service
