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
// Serving is single-threaded: accept one client, read its lines (8 KiB
// reads, lines up to 16 MiB; a longer line is answered and skipped), route
// each request with the one long-lived router state and write its line
// back before reading the next. poll() watches the client and the listening
// socket together, so a silent client is dropped only once it has been idle
// for the idle timeout while another client waits; a send timeout drops a
// client that does not read its answers. Writes never raise SIGPIPE.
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
#include <exception>
#include <system_error>
#include <utility>

#include "index_build/auto_update.h"
#include "service/derived_reports.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"
#include "support/env.h"
#include "support/text.h"
#include "workspace/residency_activity.h"

namespace service {

namespace fs = std::filesystem;
namespace json = support::json;
using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kPrefix = "quor-zero-rirudoraruvu daemon ";
constexpr std::uint64_t kDefaultWalIntervalMs = 300000;
constexpr std::size_t kReadChunk = 8192;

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
  if (::chmod(socket.c_str(), 0600) != 0 || ::listen(fd.fd, 128) != 0) {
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

// ---- reading lines ------------------------------------------------------------

enum class LineStatus { line, too_long, end, read_failed, idle_dropped };

struct LineRead {
  LineStatus status = LineStatus::end;
  std::string line;
  int err = 0;
};

// Buffered line reader over one client, watching the listening socket so
// that an idle client yields to a waiting one.
struct ClientReader {
  int fd = -1;
  int listener = -1;
  const DaemonTuning* tuning = nullptr;
  std::string buffer;       // bytes not yet returned
  std::size_t scanned = 0;  // prefix of `buffer` known to hold no "\n"
  bool discarding = false;  // inside a line that was too long
  bool eof = false;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();

  void progressed() { last_progress = std::chrono::steady_clock::now(); }

  // Waits until the client has something to read (true) or has been idle
  // too long while another client waits (false).
  bool wait_readable() {
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {listener, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return true;  // let recv report the problem
      }
      if (fds[0].revents != 0) return true;
      if ((fds[1].revents & POLLIN) == 0) {
        // The listener reports a condition but no client: wait on this one alone.
        pollfd one{fd, POLLIN, 0};
        while (::poll(&one, 1, -1) < 0 && errno == EINTR) {
        }
        return true;
      }
      // Another client waits: give this one what is left of its idle time.
      auto idle = std::chrono::steady_clock::now() - last_progress;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tuning->idle_timeout - idle);
      if (left.count() <= 0) return false;
      pollfd one{fd, POLLIN, 0};
      int m = ::poll(&one, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
      if (m < 0 && errno != EINTR) return true;
      if (m > 0) return true;
      if (m == 0 && std::chrono::steady_clock::now() - last_progress >= tuning->idle_timeout) return false;
    }
  }

  // The next line without its "\n" (and "\r" before it); a last line
  // without "\n" counts.
  LineRead next() {
    while (true) {
      std::size_t nl = buffer.find('\n', scanned);
      if (nl != std::string::npos) {
        if (discarding) {
          buffer.erase(0, nl + 1);
          scanned = 0;
          discarding = false;
          continue;
        }
        if (nl > tuning->max_line_bytes) {
          buffer.erase(0, nl + 1);
          scanned = 0;
          return {LineStatus::too_long, {}, 0};
        }
        LineRead out{LineStatus::line, buffer.substr(0, nl), 0};
        buffer.erase(0, nl + 1);
        scanned = 0;
        if (!out.line.empty() && out.line.back() == '\r') out.line.pop_back();
        return out;
      }
      scanned = buffer.size();
      if (discarding) {
        buffer.clear();
        scanned = 0;
      } else if (buffer.size() > tuning->max_line_bytes) {
        buffer.clear();
        scanned = 0;
        discarding = true;
        return {LineStatus::too_long, {}, 0};
      }
      if (eof) {
        if (buffer.empty()) return {LineStatus::end, {}, 0};
        LineRead out{LineStatus::line, std::move(buffer), 0};
        buffer.clear();
        scanned = 0;
        if (!out.line.empty() && out.line.back() == '\r') out.line.pop_back();
        return out;
      }
      if (!wait_readable()) return {LineStatus::idle_dropped, {}, 0};
      char chunk[kReadChunk];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {LineStatus::read_failed, {}, errno};
      }
      if (n == 0) {
        eof = true;
        continue;
      }
      progressed();
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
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

  std::FILE* diagnostics() const { return options.tuning.diagnostics; }
  bool residency_on() const { return options.residency.mode != workspace::SqlResidencyMode::off; }
};

// The answer to a line that is no request.
DaemonResponse invalid_request(const fs::path& artifact_root, const std::string& message) {
  DaemonRequest unknown;
  unknown.request_id = "unknown";
  unknown.op = "unknown";
  return error_response(unknown, artifact_root, "invalid_request:" + message);
}

void after_request(Daemon& d, const std::optional<DaemonActivity>& activity, bool ok) {
  if (d.residency_on() && ok && activity) (void)record_daemon_activity(d.artifact_root, *activity);
  std::uint64_t now = wall_ms();
  // No passes at all while the residency mode is off.
  if (d.residency_on() &&
      elapsed_ms(now, d.timers.last_residency_ms) >=
          static_cast<std::int64_t>(std::min<std::uint64_t>(d.options.residency.maintenance_interval_ms, INT64_MAX))) {
    (void)workspace::residency_sql(d.artifact_root, d.options.residency, workspace::SqlResidencyTrigger::after_request);
    d.timers.last_residency_ms = wall_ms();
  }
  (void)run_wal_timer(d.timers, now, d.artifact_root, d.state, d.diagnostics());
}

enum class ClientEnd { next_client, stop };

// Writes one answer; false ends the client.
bool answer(Daemon& d, int fd, const DaemonResponse& response) {
  int err = send_all(fd, response_line(response));
  if (err == 0) return true;
  if (!quiet_kind(err)) diagnostic(d.diagnostics(), "client write failed: " + send_error(err).message);
  return false;
}

ClientEnd serve_client(Daemon& d, int fd, std::optional<json::Value>& result) {
  ClientReader reader;
  reader.fd = fd;
  reader.listener = d.listener;
  reader.tuning = &d.options.tuning;
  while (true) {
    LineRead r = reader.next();
    switch (r.status) {
      case LineStatus::end:
      case LineStatus::idle_dropped:
        return ClientEnd::next_client;
      case LineStatus::read_failed:
        if (!quiet_kind(r.err)) diagnostic(d.diagnostics(), "client read failed: " + Error::from_errno(r.err).message);
        return ClientEnd::next_client;
      case LineStatus::too_long:
        if (!answer(d, fd, invalid_request(d.artifact_root, "line too long"))) return ClientEnd::next_client;
        reader.progressed();
        continue;
      case LineStatus::line:
        break;
    }
    if (!support::is_valid_utf8(r.line)) {
      diagnostic(d.diagnostics(), "client read failed: stream did not contain valid UTF-8");
      return ClientEnd::next_client;
    }
    if (support::trim_unicode(r.line).empty()) continue;
    auto request = read_daemon_request(r.line);
    if (!request.ok()) {
      if (!answer(d, fd, invalid_request(d.artifact_root, request.error().message))) return ClientEnd::next_client;
      reader.progressed();
      continue;
    }
    std::optional<DaemonActivity> activity = daemon_activity(*request);
    bool is_shutdown = request->op == "shutdown";
    DaemonResponse response =
        handle_sql_request_with_state(d.repo, d.artifact_root, std::move(request).value(), d.state);
    if (!answer(d, fd, response)) return ClientEnd::next_client;
    reader.progressed();
    // A refused shutdown (wrong schema version or repository) is answered
    // and the daemon keeps serving.
    if (is_shutdown && response.ok) {
      shutdown_daemon_sql(d.artifact_root, d.socket, *d.signals, d.watcher, d.state, d.diagnostics());
      result = response_value(std::move(response));
      return ClientEnd::stop;
    }
    after_request(d, activity, response.ok);
  }
}

void configure_client(int fd, const DaemonTuning& tuning) {
  set_cloexec(fd);
#ifdef SO_NOSIGPIPE
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  auto ms = tuning.send_timeout.count();
  if (ms > 0) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

json::Value serve(Daemon& d) {
  std::optional<json::Value> result;
  while (!result) {
    int client = ::accept(d.listener, nullptr, nullptr);
    if (client < 0) {
      int err = errno;
      if (err == EINTR) continue;
      diagnostic(d.diagnostics(), "accept failed: " + Error::from_errno(err).message);
      // Out of descriptors or memory: give the system a moment instead of spinning.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    UniqueFd fd(client);
    configure_client(fd.fd, d.options.tuning);
    if (serve_client(d, fd.fd, result) == ClientEnd::stop) break;
  }
  return std::move(*result);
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
  if (Status s = connection->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA shrink_memory;"); !s.ok()) {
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
           connection.prepare("SELECT repo_id FROM repo_residency ORDER BY repo_id ASC LIMIT 1"));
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
  auto table = db.query_optional_text("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1",
                                      std::string_view("activity_events"));
  if (!table.ok() || !*table) return false;

  workspace::SqlActivityEventInput event;
  event.actor_kind = "agent";
  event.task_id = activity.request_id;
  event.event_kind = std::string(activity.event_kind);
  event.weight = activity.weight;
  event.source_tool = std::string(activity.source_tool);
  event.success = true;
  event.metadata_json = "{\"op\":\"" + activity.op + "\"}";

  bool seed_found = false;
  if (activity.seed_stable_key) {
    auto stmt = db.prepare(
        "SELECT n.node_id, n.file_id, fr.repo_id FROM nodes n LEFT JOIN file_residency fr ON fr.file_id = n.file_id "
        "WHERE n.stable_key = ?1 LIMIT 1");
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
  if (!workspace::record_activity_event(db, event).ok()) return false;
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

Result<json::Value> run_daemon_sql_with_options(const fs::path& repo, const fs::path& artifact_root,
                                                const fs::path& socket, const DaemonSqlOptions& options) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  QUOR_TRY(sockaddr_un addr, socket_address(socket));
  if (fs::path parent = socket.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error::from_errno(ec.value(), "cannot create socket directory " + parent.native());
  }
  QUOR_TRY(std::optional<json::Value> running, probe_existing_socket(socket, addr));
  if (running) return std::move(*running);
  QUOR_TRY(UniqueFd listener, bind_listener(socket, addr));
  // A client that goes away must come back as an error on write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  auto signals = std::make_shared<DaemonSignals>();
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  Daemon d{repo, artifact_root, socket, options, listener.fd, signals, SqlDaemonState::fresh(), std::nullopt, {}};
  if (options.watch) {
    WatchSettings settings{options.watch_interval_ms, options.watch_max_changes,
                           options.watch_reindex_on_surface_change};
    auto thread =
        spawn_auto_update_watcher(repo, artifact_root, signals, generation, settings, options.tuning.watch_pass);
    if (!thread.ok()) {
      (void)::unlink(socket.c_str());
      return std::move(thread).error();
    }
    d.watcher = std::move(thread).value();
    d.state = SqlDaemonState::with_external_update_generation(generation);
  }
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
  std::uint64_t start = wall_ms();
  d.timers.last_residency_ms = start;
  d.timers.last_wal_ms = start;
  d.timers.wal_interval_ms = wal_truncate_interval_ms(support::env_text("QUOR_SQL_DAEMON_WAL_TRUNCATE_INTERVAL_MS"));
  if (d.residency_on()) {
    (void)workspace::residency_sql(artifact_root, options.residency, workspace::SqlResidencyTrigger::startup);
  }
  return serve(d);
}

}  // namespace service
