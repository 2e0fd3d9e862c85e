// The Unix-socket daemon: one repository served line by line over a
// Unix-domain socket until a client asks it to stop. All clients are read
// at once; their lines are handled one at a time in arrival order; each
// line is one `DaemonRequest`, answered by one compact `DaemonResponse`
// line, in order, through the request router with one long-lived state.
// Around the router: the already-running probe and stale-socket removal,
// the optional auto-update watcher thread, activity events and residency
// passes for the residency model, and truncation of the write-ahead log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include "service/protocol.h"
#include "service/sql_service.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"
#include "residency/residency.h"

namespace service {

// What the watcher hands each auto-update pass.
struct WatchSettings {
  std::uint64_t interval_ms = 1000;  // the sleep (at least 100 ms) and the pass's poll interval
  std::uint64_t max_changes = 32;
  bool reindex_on_surface_change = false;
};

// One auto-update pass of the repository into the artifact root; true when
// it wrote the index.
using WatchPass = std::function<support::Result<bool>(const std::filesystem::path& repo,
                                                      const std::filesystem::path& artifact_root,
                                                      const WatchSettings& settings)>;

// The watcher's pass: auto-update with at most 50000 files.
support::Result<bool> auto_update_watch_pass(const std::filesystem::path& repo,
                                             const std::filesystem::path& artifact_root,
                                             const WatchSettings& settings);

// Limits of the serving loop. The command line keeps the defaults; tests
// shorten them.
struct DaemonTuning {
  // A client whose pending answers make no progress for this long is
  // dropped; 0: no limit.
  std::chrono::milliseconds send_timeout{30000};
  // A longer request line is answered "invalid_request:line too long".
  std::size_t max_line_bytes = std::size_t{16} * 1024 * 1024;
  // Where the diagnostic lines go.
  std::FILE* diagnostics = stderr;
  // The watcher's pass; empty means `auto_update_watch_pass`.
  WatchPass watch_pass;
  // Called on the serving thread before each request is routed; tests
  // slow requests down with it.
  std::function<void(const DaemonRequest&)> before_request;
};

struct DaemonSqlOptions {
  residency::SqlResidencyOptions residency;
  bool watch = false;
  std::uint64_t watch_interval_ms = 1000;
  std::uint64_t watch_max_changes = 32;
  bool watch_reindex_on_surface_change = false;
  DaemonTuning tuning;
};

// Serves until a "shutdown" request that passed the router's checks, and
// returns its response as a value tree with sorted keys; or returns
// {"ok":true,"op":"daemon_sql","socket":...,"status":"already_running"}
// when a daemon answers on the socket; or fails at start-up: the kill
// switch (before the socket path is touched), a socket path too long for
// the platform, a path that exists and is no socket, a probe error other
// than a refused connection, parent-directory creation, removal of a stale
// socket, bind. The socket is created with owner-only permissions.
// Ignores SIGPIPE for the whole process.
support::Result<support::json::Value> run_daemon_sql_with_options(const std::filesystem::path& repo,
                                                                  const std::filesystem::path& artifact_root,
                                                                  const std::filesystem::path& socket,
                                                                  const DaemonSqlOptions& options);

// ---- parts of the daemon, exposed for its tests -------------------------------

// Shared by the main thread and the watcher.
struct DaemonSignals {
  std::atomic<bool> shutdown{false};
  std::binary_semaphore wake{0};
};

// Starts the watcher: until the shutdown flag is set, sleep
// max(interval, 100) ms or until woken, run the pass, and add 1 to the
// update generation after a pass that wrote the index. Errors are dropped.
// Fails when the thread cannot be started.
support::Result<std::thread> spawn_auto_update_watcher(const std::filesystem::path& repo,
                                                       const std::filesystem::path& artifact_root,
                                                       std::shared_ptr<DaemonSignals> signals,
                                                       std::shared_ptr<std::atomic<std::uint64_t>> update_generation,
                                                       const WatchSettings& settings, WatchPass pass);

// The stop sequence: set the flag, wake and join the watcher, drop the
// cached query runtime, truncate the write-ahead log (a failure is printed
// on `diagnostics`), remove the socket file (errors ignored).
void shutdown_daemon_sql(const std::filesystem::path& artifact_root, const std::filesystem::path& socket,
                         DaemonSignals& signals, std::optional<std::thread>& watcher, SqlDaemonState& state,
                         std::FILE* diagnostics);

// Checkpoints and truncates the write-ahead log of code-index.sqlite in the
// artifact root; nothing when the database is missing. Fails with
// `sqlite_io_error`.
support::Status truncate_sqlite_wal(const std::filesystem::path& artifact_root);

// The compact response line and "\n"; a broken pipe comes back as an error.
support::Status write_daemon_response(int fd, const DaemonResponse& response);

// "SELECT repo_id FROM repo_residency ORDER BY repo_id ASC LIMIT 1".
support::Result<std::optional<std::int64_t>> default_repo_id(sql_index::Connection& connection);

// Kind other, "sqlite:{e}" with SQLite's own message.
support::Error sqlite_io_error(const support::Error& e);

// The WAL check interval from QUOR_SQL_DAEMON_WAL_TRUNCATE_INTERVAL_MS's
// text: an unsigned decimal with an optional "+", else 300000; 0 disables.
std::uint64_t wal_truncate_interval_ms(const std::optional<std::string>& text);

// The residency event of an answered request, for the graph and search ops.
struct DaemonActivity {
  std::string request_id;
  std::string op;
  std::optional<std::string> seed_stable_key;
  std::string_view event_kind;
  std::string_view source_tool;
  double weight = 0.0;
};
std::optional<DaemonActivity> daemon_activity(const DaemonRequest& request);

// Records the activity event in code-index.sqlite of the artifact root:
// node, file and repository from the seed's row when it exists, else the
// lowest repository id. Nothing when the database or its `activity_events`
// table is missing; false on any failure (never reported).
bool record_daemon_activity(const std::filesystem::path& artifact_root, const DaemonActivity& activity);

// The timers run after each answered request.
inline constexpr std::uint64_t kWalTruncateBytes = 67108864;  // 64 MiB
struct DaemonTimers {
  std::uint64_t last_residency_ms = 0;
  std::uint64_t last_wal_ms = 0;
  std::uint64_t wal_interval_ms = 300000;
};
// The WAL timer at `now_ms`: once the interval has elapsed, a log of at
// least 64 MiB drops the runtime's connection, is truncated and restarts
// the timer; a smaller or missing log leaves the timer as it is. Returns
// whether a truncation was attempted.
bool run_wal_timer(DaemonTimers& timers, std::uint64_t now_ms, const std::filesystem::path& artifact_root,
                   SqlDaemonState& state, std::FILE* diagnostics);

}  // namespace service
