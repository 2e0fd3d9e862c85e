// Digests, path text, fingerprints, the clock and durable atomic writes.
//
// The atomic write is how every artifact file reaches the disk: a reader
// sees the old file or the complete new one. Durability (fdatasync of the
// file, then of the directory) is the caller's choice because the summary
// written by a single-file patch trades it for latency.
#include "graph/utilities.h"

#include <fcntl.h>
#include <signal.h>
// The low-level digest calls need no provider: nothing of OpenSSL's
// configuration is loaded, which would cost every short command its start.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "support/text.h"

namespace graph {

using support::Error;
using support::Result;
using support::Status;

namespace {

std::string hex_of(const unsigned char* digest, unsigned int len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Reads from `fd` on a second thread into a ring of blocks that the
// caller's thread hands to `consume` meanwhile, so that a large file costs
// about its digest alone rather than its read and its digest one after the
// other (the read, a copy out of the page cache, is a quarter to a third of
// the time of a database's digest). Four blocks of 1 MiB: smaller ones or
// fewer of them make the two threads wait on each other more often.
// `consume` must not throw. The read's error, if any, comes back once the
// blocks before it are consumed; nothing when no thread can be started
// (the file is then still unread).
template <class F>
std::optional<Status> read_overlapped(int fd, F consume) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  constexpr std::size_t kBlocks = 4;
  const auto ring = std::make_unique_for_overwrite<char[]>(kBlock * kBlocks);
  std::array<std::size_t, kBlocks> filled{};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t produced = 0;  // blocks read
  std::size_t consumed = 0;  // blocks handed on
  bool finished = false;     // the reader is done: end of file or an error
  int read_error = 0;
  auto read_ring = [&] {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return produced - consumed < kBlocks; });
      }
      char* block = ring.get() + (k % kBlocks) * kBlock;
      ssize_t n;
      do {
        n = ::read(fd, block, kBlock);
      } while (n < 0 && errno == EINTR);
      const int err = n < 0 ? errno : 0;
      {
        std::lock_guard lock(mutex);
        if (n > 0) {
          filled[k % kBlocks] = static_cast<std::size_t>(n);
          ++produced;
        } else {
          read_error = err;
          finished = true;
        }
      }
      changed.notify_all();
      if (n <= 0) return;
    }
  };
  std::thread reader;
  try {
    reader = std::thread(read_ring);
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: nothing is read yet
  }
  for (std::size_t k = 0;; ++k) {
    std::size_t n = 0;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return produced > k || finished; });
      if (produced <= k) break;
      n = filled[k % kBlocks];
    }
    consume(std::string_view(ring.get() + (k % kBlocks) * kBlock, n));
    {
      std::lock_guard lock(mutex);
      ++consumed;
    }
    changed.notify_all();
  }
  reader.join();
  if (read_error != 0) return Status(Error::from_errno(read_error));
  return Status{};
}

// Reads a file in blocks, handing each to `consume`. A file larger than
// one small block (a database, say) is read in blocks of 256 KiB with a
// sequential read-ahead hint: a quarter of the calls, about 5% of the
// digest time of a 440 MB file. With `overlap`, a file of 4 MiB or more is
// read on a second thread while `consume` runs (read_overlapped); a
// smaller one is not worth a thread, and where no thread can be started
// the file is read on this one.
template <class F>
Status read_blocks(const std::filesystem::path& path, F consume, bool overlap = false, bool regular_only = false) {
  constexpr std::size_t kSmallBlock = std::size_t{1} << 16;
  constexpr std::size_t kLargeBlock = std::size_t{256} << 10;
  constexpr std::uint64_t kOverlapFrom = std::uint64_t{4} << 20;
  // Without O_NONBLOCK the open of a pipe waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) return Error::from_errno(errno);
  char small[kSmallBlock];
  std::unique_ptr<char[]> large;
  std::span<char> buffer(small, kSmallBlock);
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (regular_only && (!stated || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return Error::invalid_input("not a regular file");
  }
  if (stated && static_cast<std::uint64_t>(st.st_size) > kLargeBlock) {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (overlap && static_cast<std::uint64_t>(st.st_size) >= kOverlapFrom) {
      if (std::optional<Status> status = read_overlapped(fd, consume)) {
        ::close(fd);
        return *status;
      }
    }
    large = std::make_unique_for_overwrite<char[]>(kLargeBlock);
    buffer = std::span<char>(large.get(), kLargeBlock);
  }
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error::from_errno(err);
    }
    if (n == 0) break;
    consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

}  // namespace

// The low-level calls, as file_content_hash uses: the one-shot SHA256()
// goes through a provider fetch that loads the configuration and leaves
// per-thread error state behind in each parse thread.
std::string sha256_hex(std::string_view bytes) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &ctx);
  return hex_of(digest, SHA256_DIGEST_LENGTH);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec) bytes.reserve(static_cast<std::size_t>(size));
  QUOR_TRY_STATUS(read_blocks(path, [&](std::string_view block) { bytes.append(block); }));
  return bytes;
}

Result<std::string> read_source_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec) bytes.reserve(static_cast<std::size_t>(size));
  QUOR_TRY_STATUS(read_blocks(path, [&](std::string_view block) { bytes.append(block); }, false, true));
  return bytes;
}

Result<std::string> file_content_hash(const std::filesystem::path& path) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  Status read = read_blocks(
      path, [&](std::string_view block) noexcept { SHA256_Update(&ctx, block.data(), block.size()); }, true);
  if (!read.ok()) {
    // Which file could not be read: a database, a summary or a snapshot.
    Error error = std::move(read).error();
    error.message = utf8_lossy(path.native()) + ": " + error.message;
    return error;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &ctx);
  return "sha256:" + hex_of(digest, SHA256_DIGEST_LENGTH);
}

std::string content_hash(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

static_assert(sizeof(SHA256_CTX) <= sizeof(ContentHasher::state) && alignof(SHA256_CTX) <= 16);

ContentHasher::ContentHasher() { SHA256_Init(reinterpret_cast<SHA256_CTX*>(state)); }

void ContentHasher::add(std::string_view bytes) {
  SHA256_Update(reinterpret_cast<SHA256_CTX*>(state), bytes.data(), bytes.size());
}

std::string ContentHasher::digest() const {
  ContentHasher copy = *this;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, reinterpret_cast<SHA256_CTX*>(copy.state));
  return "sha256:" + hex_of(digest, SHA256_DIGEST_LENGTH);
}

namespace {

// A path split the way the platform's component iterator does: an optional
// root ("/"), an optional leading "." and the remaining non-empty, non-"."
// components. ".." is kept.
struct Components {
  bool root = false;
  bool leading_dot = false;
  std::vector<std::string_view> parts;
};

Components split_components(std::string_view s) {
  Components c;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    c.root = true;
    while (i < s.size() && s[i] == '/') ++i;
  } else if (s == "." || s.starts_with("./")) {
    c.leading_dot = true;
    i = 1;
  }
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && part != ".") c.parts.push_back(part);
    i = j + 1;
  }
  return c;
}

std::string join_components(const Components& c, std::size_t count, bool lossy) {
  std::string out;
  bool first = true;
  auto add = [&](std::string_view text) {
    if (!first) out.push_back('/');
    out += text;
    first = false;
  };
  if (c.root) add("/");
  if (c.leading_dot) add(".");
  for (std::size_t k = 0; k < count; ++k) add(lossy ? support::utf8_lossy(c.parts[k]) : std::string(c.parts[k]));
  return out;
}

}  // namespace

std::string normalize_path(const std::filesystem::path& path) {
  Components c = split_components(path.native());
  std::string out = join_components(c, c.parts.size(), true);
  // An absolute path keeps a single leading slash ("/abs/x").
  if (c.root && !c.parts.empty()) out.erase(0, 1);
  return out;
}

std::string relative_path_text(const std::filesystem::path& walked, const std::filesystem::path& root) {
  // Components as the walker compares them: empty (trailing separator) and
  // non-leading "." components dropped.
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p) {
      if (c.empty() || (c == "." && !out.empty())) continue;
      out.push_back(c);
    }
    return out;
  };
  auto w = components(walked);
  auto r = components(root);
  if (r.size() > w.size() || !std::equal(r.begin(), r.end(), w.begin())) return normalize_path(walked);
  std::filesystem::path rest;
  for (std::size_t i = r.size(); i < w.size(); ++i) rest /= w[i];
  return normalize_path(rest);
}

Result<FileFingerprint> file_fingerprint(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::from_errno(errno);
  FileFingerprint fp;
  fp.size_bytes = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    fp.modified_nanos = static_cast<u128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<u128>(st.st_mtim.tv_nsec);
  }
  return fp;
}

u128 current_unix_nanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<u128>(ts.tv_sec) * 1'000'000'000u + static_cast<u128>(ts.tv_nsec);
}

Status sync_parent_dir(const std::filesystem::path& dir) {
  // A target given as a bare file name lives in the current directory.
  const char* name = dir.empty() ? "." : dir.c_str();
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno, name);
  int rc = ::fdatasync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Error::from_errno(err, name);
  return {};
}

namespace {

// Parent directory of a target as text, or nothing for the root and the
// empty path (a bare file name has the empty parent).
std::optional<std::filesystem::path> parent_of(const Components& c) {
  if (c.parts.empty()) {
    if (c.leading_dot) return std::filesystem::path();  // "." has the empty parent
    return std::nullopt;                                // "/" or ""
  }
  return std::filesystem::path(join_components(c, c.parts.size() - 1, false));
}

Status create_parent(const std::filesystem::path& parent) {
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error::from_errno(ec.value(), utf8_lossy(parent.native()));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::string> write_bytes_atomically_with_durability(const std::filesystem::path& target,
                                                           std::string_view bytes, bool durable) {
  Components c = split_components(target.native());
  auto parent = parent_of(c);
  if (!parent) return Error::invalid_input("artifact path has no parent: " + utf8_lossy(target.native()));
  QUOR_TRY_STATUS(create_parent(*parent));
  std::string digest = content_hash(bytes);
  std::string_view name = c.parts.empty() ? std::string_view("..") : c.parts.back();
  if (name == ".." || !support::is_valid_utf8(name))
    return Error::invalid_input("artifact path has no file name: " + utf8_lossy(target.native()));

  std::string tmp_name = "." + std::string(name) + ".tmp." + std::to_string(::getpid()) + "." +
                         support::json::u128_to_string(current_unix_nanos());
  std::filesystem::path tmp = parent->empty() ? std::filesystem::path(tmp_name) : *parent / tmp_name;
  // A failure after the temporary file was created removes it (a full disk
  // would otherwise keep a partial file beside the target); each error
  // names the file.
  const std::string tmp_text = utf8_lossy(tmp.native());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno, tmp_text);
  auto failed = [&](Error error) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return error;
  };
  Status written = write_all(fd, bytes);
  if (!written.ok()) return failed(Error{written.error().kind, tmp_text + ": " + written.error().message});
  if (durable && ::fdatasync(fd) != 0) return failed(Error::from_errno(errno, tmp_text));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed(Error::from_errno(errno, tmp_text));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(Error::from_errno(errno, utf8_lossy(target.native())));
  if (durable) QUOR_TRY_STATUS(sync_parent_dir(*parent));
  return digest;
}

namespace {

// The decimal number that makes up all of `text`, if any.
std::optional<long> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool process_alive(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void remove_dead_writers_temporaries(const std::filesystem::path& directory,
                                     const std::function<bool(std::string_view name)>& ours) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return;
  for (const std::filesystem::directory_entry& entry : it) {
    const std::string file = entry.path().filename().string();
    // ".{name}.tmp.{pid}.{nanos}"
    const std::size_t nanos_dot = file.rfind('.');
    if (file.size() < 2 || file[0] != '.' || nanos_dot == std::string::npos || nanos_dot == 0) continue;
    const std::size_t pid_dot = file.rfind('.', nanos_dot - 1);
    if (pid_dot == std::string::npos || pid_dot < 5) continue;
    const std::string_view view(file);
    if (view.substr(pid_dot - 4, 4) != ".tmp" || !whole_number(view.substr(nanos_dot + 1))) continue;
    std::optional<long> pid = whole_number(view.substr(pid_dot + 1, nanos_dot - pid_dot - 1));
    const std::string_view name = view.substr(1, pid_dot - 5);
    if (!pid || name.empty() || !ours(name) || process_alive(*pid)) continue;
    if (!entry.is_regular_file(ec) || ec) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

Result<std::string> write_json_atomically_with_durability(const std::filesystem::path& target,
                                                          const support::json::Value& value, bool durable) {
  Components c = split_components(target.native());
  auto parent = parent_of(c);
  if (!parent) return Error::invalid_input("artifact path has no parent: " + utf8_lossy(target.native()));
  QUOR_TRY_STATUS(create_parent(*parent));
  return write_bytes_atomically_with_durability(target, support::json::to_compact(value), durable);
}

Result<std::filesystem::path> canonical_repo_folder(const std::filesystem::path& repo) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(repo, ec);
  const std::string shown = utf8_lossy(repo.native());
  if (!ec) {
    if (!std::filesystem::is_directory(canonical, ec)) return Error::invalid_input("repository path is not a folder: " + shown);
    return canonical;
  }
  if (ec == std::errc::no_such_file_or_directory) return Error::not_found("repository folder does not exist: " + shown);
  return Error::from_errno(ec.value(), "cannot read repository folder " + shown);
}

}  // namespace graph
