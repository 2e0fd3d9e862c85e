// Crash safety of the artifact root. Temporary names carry the writer's
// process id, so a later writer can tell a leftover of a dead process from
// the file of a live one.
#include "index_build/crash_safety.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "graph/utilities.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "support/text.h"

namespace index_build {

namespace fs = std::filesystem;

namespace {

// This leading part is all that marks a file as a temporary database. The path builder and the
// cleanup both use it, so a change here makes leftovers under the old name unrecognizable.
constexpr std::string_view kTemporaryDatabasePrefix = ".code-index.sqlite.build-";

// The decimal process id at the start of `rest`, if any.
std::optional<long> leading_pid(std::string_view rest) {
  long pid = 0;
  std::size_t digits = 0;
  // Ten digits at most keep the value within a 64-bit long. Reading stops at the first other
  // character, so "4312-journal" yields 4312 and a database's side files are traced to the same
  // writer.
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') {
    pid = pid * 10 + (rest[digits] - '0');
    ++digits;
  }
  // With no digits or a zero id there is no owner, and the cleanup leaves such a file alone.
  if (digits == 0 || pid <= 0) return std::nullopt;
  return pid;
}

// The writer of a temporary artifact file, or nothing for other files.
std::optional<long> temporary_owner(std::string_view name) {
  if (name.starts_with(kTemporaryDatabasePrefix)) return leading_pid(name.substr(kTemporaryDatabasePrefix.size()));
  for (std::string_view file : {sql_index::artifacts::kSummaryFile, sql_index::artifacts::kSnapshotFile}) {
    const std::string prefix = "." + std::string(file) + ".tmp.";
    if (name.starts_with(prefix)) return leading_pid(name.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace

void fault_point([[maybe_unused]] std::string_view name) {
#ifdef QUOR_FAULT_INJECTION
  static const char* const at = std::getenv("QUOR_TEST_FAULT_AT");
  static std::atomic<bool> fired{false};
  // The order of the tests matters: `fired` is set only once the name matches, so passing other
  // points does not use up the single shot.
  if (at == nullptr || name != at || fired.exchange(true)) return;
  const char* which = std::getenv("QUOR_TEST_FAULT_SIGNAL");
  const std::string_view sig = which != nullptr ? which : "";
  ::raise(sig == "INT" ? SIGINT : sig == "STOP" ? SIGSTOP : SIGKILL);
#endif
}

fs::path temporary_database_path(const fs::path& artifact_root) {
  return artifact_root / (std::string(kTemporaryDatabasePrefix) + std::to_string(::getpid()));
}

void remove_database_files(const fs::path& database) {
  std::error_code ec;
  // Side files go with the database because SQLite could apply a leftover journal to a new file of
  // the same name. Failures, a missing file among them, are ignored.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(database.native() + suffix, ec);
}

void remove_stale_temporaries(const fs::path& artifact_root) {
  std::error_code ec;
  fs::directory_iterator it(artifact_root, ec);
  // A root that cannot be opened, for instance before the first build, just means nothing to
  // clean.
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    std::optional<long> owner = temporary_owner(name);
    if (!owner || graph::process_alive(*owner)) continue;
    std::error_code removed;
    fs::remove(entry.path(), removed);
  }
}

bool is_corruption_error(const support::Error& error) { return sql_index::index_check::is_damage_error(error); }

support::Status quarantine_corrupt_database(const fs::path& database) {
  for (const char* suffix : {"", "-wal"}) {
    const fs::path from = database.native() + suffix;
    const fs::path to = database.native() + suffix + ".corrupt";
    std::error_code ec;
    if (!fs::exists(from, ec)) {
      // Without a source file the older copy is dropped, so a "-wal.corrupt" from an earlier
      // quarantine never sits beside a newer database copy.
      fs::remove(to, ec);
      continue;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    // The first failed copy ends the quarantine, and the error names the destination path.
    if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(to.native()));
  }
  return {};
}

}  // namespace index_build
