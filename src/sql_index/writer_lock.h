// The writer lock of an artifact root: the build, the patch and the
// auto-update pass hold it from their first write to the summary that
// describes it, so summaries are written in the order of the commits they
// describe and the last summary is the last commit's.
//
// The lock is an flock(2) on the artifact root directory itself (no file is
// added beside the index). It is released when its holder ends, killed or
// not. A thread that already holds the lock of a root takes it again at no
// cost (the auto-update pass calls the patch and the build); other threads
// and processes wait. Queries take no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace sql_index {

// How long a writer waits for another writer's lock, as for its transaction.
inline constexpr std::chrono::milliseconds kWriterWait{kWriterBusyTimeoutMs};

// Held until destroyed, on the thread that took it. Move-only.
struct WriterLock {
  WriterLock() = default;
  WriterLock(WriterLock&& other) noexcept;
  WriterLock& operator=(WriterLock&& other) noexcept;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock();

  int fd = -1;  // the locked directory; -1 for a nested hold, which releases nothing
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Takes the writer lock of `artifact_root` (created when missing), waiting
// up to `wait` for another holder. A holder past the wait gives the error
// "sqlite error: database is locked (another writer of {root} ...)". A file
// system without directory locks (some network file systems) runs the
// writer unlocked, and says so on standard error once per root and process:
// "warning: {root}: ... writers of this index are not serialised here".
support::Result<WriterLock> lock_writer(const std::filesystem::path& artifact_root,
                                        std::chrono::milliseconds wait = kWriterWait);

// The flock(2) that lock_writer calls; tests put a failing one in its place.
extern int (*writer_flock)(int fd, int operation);

}  // namespace sql_index
