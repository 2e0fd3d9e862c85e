// Writer lock: flock(2) on the artifact root directory. A lock belongs to an
// open file description, so every acquisition opens the directory anew: two
// threads of one process exclude each other as two processes do. A thread's
// own nested acquisitions are found by the directory's device and inode in
// a thread-local set and hold nothing themselves. The wait polls with a
// short sleep, so that it ends at its deadline (flock has no timeout).
#include "sql_index/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "support/text.h"

namespace sql_index {

namespace {

using Key = std::pair<std::uint64_t, std::uint64_t>;

thread_local std::set<Key> held_roots;

// The file system cannot lock directories: the writer runs unlocked, as
// SQLite's own locks still order its transactions, but two writers may
// then leave a summary that describes the earlier commit.
bool locks_unsupported(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == EBADF; }

void warn_unlocked(const std::filesystem::path& root, int err) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> warned;
  std::lock_guard guard(mutex);
  if (!warned.insert(root).second) return;
  const std::string line = "warning: " + support::utf8_lossy(root.native()) +
                           ": the file system cannot lock this folder (flock: " + std::strerror(err) +
                           "); writers of this index are not serialised here\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int (*writer_flock)(int fd, int operation) = ::flock;

WriterLock::WriterLock(WriterLock&& other) noexcept
    : fd(std::exchange(other.fd, -1)), device(other.device), inode(other.inode) {}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    WriterLock released = std::move(*this);
    fd = std::exchange(other.fd, -1);
    device = other.device;
    inode = other.inode;
  }
  return *this;
}

WriterLock::~WriterLock() {
  if (fd < 0) return;
  held_roots.erase({device, inode});
  ::close(fd);  // releases the lock
}

support::Result<WriterLock> lock_writer(const std::filesystem::path& artifact_root, std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(artifact_root, ec);
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(artifact_root.native()));
  const int fd = ::open(artifact_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return support::Error::from_errno(errno, support::utf8_lossy(artifact_root.native()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return support::Error::from_errno(err, support::utf8_lossy(artifact_root.native()));
  }
  WriterLock lock;
  lock.device = static_cast<std::uint64_t>(st.st_dev);
  lock.inode = static_cast<std::uint64_t>(st.st_ino);
  if (held_roots.count({lock.device, lock.inode})) {
    ::close(fd);
    return lock;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (writer_flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      if (locks_unsupported(err)) {
        warn_unlocked(artifact_root, err);
        return lock;
      }
      return support::Error::from_errno(err, support::utf8_lossy(artifact_root.native()));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return artifacts::sql_error(SqliteError{
          5, "database is locked (another writer of " + support::utf8_lossy(artifact_root.native()) +
                 " did not finish within " + std::to_string(wait.count()) + " ms; run the command again)"});
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  lock.fd = fd;
  held_roots.insert({lock.device, lock.inode});
  return lock;
}

}  // namespace sql_index
