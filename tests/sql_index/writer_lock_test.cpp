/*
 * Checks that a folder's writer lock admits one holder at a time, across threads and across
 * processes. The tests take it with lock_writer, keep the result alive for as long as they want to
 * hold it, and probe from a fresh thread or a forked child. The last test swaps the flock call
 * behind the lock for a failing one and puts the real one back at the end.
 */
#include "sql_index/writer_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

// Whether a writer on another thread gets the lock within `wait`.
bool other_thread_gets(const fs::path& root, std::chrono::milliseconds wait, std::string* error = nullptr) {
  // The attempt needs its own thread, because the caller's thread would nest inside a hold it
  // already has. A lock taken here is dropped when the lambda returns, before join does.
  bool got = false;
  std::thread other([&] {
    auto lock = sql_index::lock_writer(root, wait);
    got = lock.ok();
    if (!got && error) *error = lock.error().message;
  });
  other.join();
  return got;
}

TEST(WriterLock, OneWriterAtATimeAcrossThreadsNestedOnItsOwnThread) {
  TempDir dir;
  const fs::path root = dir / "out/artifacts";  // created by the lock
  {
    auto held = sql_index::lock_writer(root, 0ms);
    ASSERT_TRUE(held.ok()) << held.error().message;
    EXPECT_TRUE(fs::is_directory(root));
    // The holder's own thread takes it again without waiting, and dropping
    // the nested hold keeps the outer one.
    { ASSERT_TRUE(sql_index::lock_writer(root, 0ms).ok()); }
    { ASSERT_TRUE(sql_index::lock_writer(dir / "out/./artifacts", 0ms).ok()); }
    std::string error;
    EXPECT_FALSE(other_thread_gets(root, 50ms, &error));
    EXPECT_EQ(error, "sqlite error: database is locked (another writer of " + root.string() +
                         " did not finish within 50 ms; run the command again)");
    // Another root is another lock.
    EXPECT_TRUE(other_thread_gets(dir / "elsewhere", 0ms));
  }
  EXPECT_TRUE(other_thread_gets(root, 0ms));
}

TEST(WriterLock, AWaitingWriterGetsTheLockWhenTheHolderReleasesIt) {
  TempDir dir;
  std::atomic<int> taken{0};  // 1 held, 2 failed
  std::atomic<bool> released{false};
  std::thread holder([&] {
    auto lock = sql_index::lock_writer(dir.path, 0ms);
    taken = lock.ok() ? 1 : 2;
    std::this_thread::sleep_for(100ms);
    // Set while the lock is still held, since the lock is dropped at the end of the lambda; a
    // waiter that gets in must therefore see true.
    released = true;
  });
  while (taken == 0) std::this_thread::yield();
  // The comma expression joins the holder before the failed assertion returns, since destroying a
  // joinable std::thread terminates the program.
  ASSERT_EQ(taken, 1) << (holder.join(), "the holder could not take the lock");
  auto waited = sql_index::lock_writer(dir.path, 30s);
  EXPECT_TRUE(waited.ok());
  EXPECT_TRUE(released);
  holder.join();
}

// A holder killed without cleaning up leaves no lock behind.
TEST(WriterLock, AKilledHolderReleasesIt) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto lock = sql_index::lock_writer(dir.path, 0ms);
    const char byte = lock.ok() ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried the lock, so the checks below do not race its start.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_FALSE(sql_index::lock_writer(dir.path, 20ms).ok());
  ::kill(child, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the next attempt can use a zero wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(sql_index::lock_writer(dir.path, 0ms).ok());
  ::close(ready[0]);
  ::close(ready[1]);
}

// A plain function captures nothing, so each case hands its errno to the stub through this global.
int flock_errno = 0;
int failing_flock(int, int) {
  errno = flock_errno;
  return -1;
}

// A file system that cannot lock folders runs the writer unlocked but says
// so, naming the folder, once per folder; any other failure is an error.
TEST(WriterLock, AFileSystemWithoutLocksIsNamedInAWarning) {
  struct Case {
    int err;
    bool runs_unlocked;
  };
  const Case cases[] = {{ENOLCK, true}, {EOPNOTSUPP, true}, {EIO, false}};
  sql_index::writer_flock = failing_flock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // A new folder per case, because the warning comes once per folder.
    TempDir dir;
    const fs::path root = dir / "artifacts";
    flock_errno = c.err;
    testing::internal::CaptureStderr();
    auto first = sql_index::lock_writer(root, 0ms);
    auto second = sql_index::lock_writer(root, 0ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.ok(), c.runs_unlocked);
    EXPECT_EQ(second.ok(), c.runs_unlocked);
    if (c.runs_unlocked) {
      EXPECT_EQ(err, "warning: " + root.string() + ": the file system cannot lock this folder (flock: " +
                         std::strerror(c.err) + "); writers of this index are not serialised here\n");
    } else {
      EXPECT_EQ(err, "");
      EXPECT_NE(first.error().message.find(root.string()), std::string::npos) << first.error().message;
    }
  }
  // Puts the real call back for tests that run later in this process.
  sql_index::writer_flock = ::flock;
}

}  // namespace
