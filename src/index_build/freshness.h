// One file of the indexed repository against its stored row: the
// repository-relative path a caller's path names, whether the stored row
// still describes the file on disk, and the source epoch a patched file's
// rows belong to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

enum class FileFreshnessState : std::uint8_t { fresh = 0, missing = 1, stale = 2, needs_index = 3, needs_reindex = 4 };

// "fresh", "missing", "stale", "needs_index", "needs_reindex".
std::string_view freshness_state_name(FileFreshnessState state);

// The language the build stores for a file: the detected language, or
// "path_only" for the document extensions the build indexes by path; none
// for anything else. Judged from the path alone.
std::optional<std::string> indexed_language(const std::filesystem::path& path);

// `path` (relative to the canonical `repo_root`, or absolute) canonicalized
// and stripped of the root, "/"-joined. Canonicalization errors pass
// through (not found for a missing file); a path that does not lie inside
// the root is permission denied "path outside repo root: {path}"; a path
// holding a NUL byte is invalid input "path contains a NUL byte".
support::Result<std::string> normalize_relative_repo_path(const std::filesystem::path& repo_root,
                                                          const std::filesystem::path& path);

// The newest source_epochs row (ties on indexed_at_ms broken by the larger
// rowid). An empty table gets one complete row for the database-variant
// hash of the files rows, whose id is returned.
support::Result<std::int64_t> latest_source_epoch_id(sql_index::Connection& connection,
                                                     std::string_view repo_root_real_path, std::int64_t max_files);

// Fresh when the stored row of `path` (repository-relative, as stored)
// matches the file's content hash, size, modification time and language;
// stale otherwise, also for a missing file or row. Other metadata errors,
// read errors (invalid UTF-8 included) and SQLite errors are returned.
// Writes nothing.
support::Result<FileFreshnessState> targeted_file_freshness(sql_index::Connection& connection,
                                                            const std::filesystem::path& repo_root,
                                                            std::string_view path);

}  // namespace index_build
