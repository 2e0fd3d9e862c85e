// Shared helpers of the code-graph subsystem: digests, path text, file
// fingerprints, the clock and durable atomic writes of artifact files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "graph/model.h"
#include "support/json.h"
#include "support/result.h"
#include "support/text.h"

namespace graph {

// SHA-256 of the bytes as 64 lower-case hex digits, no prefix.
std::string sha256_hex(std::string_view bytes);
// "sha256:" + sha256_hex(bytes).
std::string content_hash(std::string_view bytes);

// content_hash of bytes given in parts. A copy carries on from where the
// original stands, so a common beginning is hashed once.
struct ContentHasher {
  ContentHasher();
  void add(std::string_view bytes);
  // content_hash of everything added so far; more may be added afterwards.
  std::string digest() const;
  alignas(16) unsigned char state[112];  // the SHA-256 context
};

// Text form of a (repository-relative) path: components joined by "/",
// repeated separators, a trailing separator and inner "." dropped, a leading
// "." and every ".." kept, an absolute path with one leading "/", invalid
// UTF-8 replaced.
std::string normalize_path(const std::filesystem::path& path);

// `walked` relative to `root` (compared by whole components) in
// normalize_path form; the whole of `walked` when it does not begin with
// `root`. How every stored path is made from a path as walked.
std::string relative_path_text(const std::filesystem::path& walked, const std::filesystem::path& root);

// Replaces each invalid UTF-8 sequence with U+FFFD.
using support::utf8_lossy;

// The whole content of a file; OS errors pass through unchanged.
support::Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The same for a source file: anything but a regular file (a pipe, which
// would block the read, a socket, a device) fails "not a regular file".
support::Result<std::string> read_source_file_bytes(const std::filesystem::path& path);

// content_hash of a file's bytes, read in blocks (a database can be far
// larger than memory allows); an OS error keeps its kind, its text after
// the path: "{path}: {system text}".
support::Result<std::string> file_content_hash(const std::filesystem::path& path);

// Modification time (nanoseconds since the epoch; 0 when unknown or before
// it) and size, following symbolic links. OS errors pass through.
support::Result<FileFingerprint> file_fingerprint(const std::filesystem::path& path);

// Wall clock in nanoseconds since the UNIX epoch; 0 before the epoch.
u128 current_unix_nanos();

// Opens the directory and syncs its data (an empty path means ".").
support::Status sync_parent_dir(const std::filesystem::path& dir);

// Writes through a temporary sibling ".{name}.tmp.{pid}.{nanos}" and renames
// it over the target; with `durable`, syncs the file before the rename and
// the directory after it. Returns "sha256:" + hex of the bytes written.
// Errors: invalid input "artifact path has no parent: {}" / "artifact path
// has no file name: {}"; OS errors after the path they concern. A failed
// write leaves the target unchanged.
support::Result<std::string> write_bytes_atomically_with_durability(const std::filesystem::path& target,
                                                                    std::string_view bytes, bool durable);

// Removes from `directory` the temporaries of the atomic write above whose
// writer died before its rename: ".{name}.tmp.{pid}.{nanos}" where `ours`
// accepts the name and no process `pid` exists. Nothing else is touched;
// a directory or file that cannot be read or removed is left as it is.
void remove_dead_writers_temporaries(const std::filesystem::path& directory,
                                     const std::function<bool(std::string_view name)>& ours);

// Whether a process with this id exists (one of another user counts).
bool process_alive(long pid);

// The value written as compact JSON (declared key order, no final newline).
support::Result<std::string> write_json_atomically_with_durability(const std::filesystem::path& target,
                                                                   const support::json::Value& value,
                                                                   bool durable);

// The repository folder's canonical path. Errors name the folder: not found
// "repository folder does not exist: {path}"; a file "repository path is
// not a folder: {path}"; others "cannot read repository folder {path}:
// {system text}".
support::Result<std::filesystem::path> canonical_repo_folder(const std::filesystem::path& repo);

}  // namespace graph
