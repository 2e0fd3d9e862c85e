// The source epoch: a digest naming one stored state of a repository, over
// the list of indexed files (path, content hash, size, modification time,
// language), and its source_epochs row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/utilities.h"
#include "index_build/file_projection.h"
#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

inline constexpr std::string_view kSourceEpochHeader = "quor-source-epoch-v1\n";
inline constexpr std::string_view kProducerVersion = "0.1.0";

// Over a full build's projections: lines sorted by bytes, "\n" between
// them and none after the last. Cannot fail.
std::string source_epoch_hash_from_projections(std::span<const FileProjection> projections);
// The same over the projections' lines, taken one by one as the build
// hands its files over (any order).
std::string source_epoch_line(const FileProjection& projection);
std::string source_epoch_hash_from_lines(std::vector<std::string> lines);

// Over the `files` table now: rows by path, "\n" after every line.
support::Result<std::string> source_epoch_hash_from_db(sql_index::Connection& connection);

// source_epoch_hash_from_db taken in two steps around a write of one
// file's row: first every other row (hashed up to where the file's line
// goes, the rest kept as text), then the file's row alone.
struct SourceEpochRest {
  std::string path;
  std::size_t rows = 0;         // the other rows
  graph::ContentHasher before;  // the header and the lines before the file's
  std::string after;            // the lines after it, each ending in "\n"
};
// Nothing when a row lacks a value of its line (the whole read then
// reports it).
support::Result<std::optional<SourceEpochRest>> source_epoch_rest_from_db(sql_index::Connection& connection,
                                                                          std::string_view path);
// source_epoch_hash_from_db now, from `rest` and the path's row; nothing
// unless the table holds one row of the path beside as many rows as
// `rest` read (the caller knows that no other row changed meanwhile).
support::Result<std::optional<std::string>> source_epoch_hash_with_rest(sql_index::Connection& connection,
                                                                        const SourceEpochRest& rest);

// stable_id("source_epoch", hash).
std::int64_t source_epoch_id(std::string_view source_epoch_hash);
// "sha256:" + hex SHA-256 of the hash text itself.
std::string manifest_digest(std::string_view source_epoch_hash);
// Milliseconds since the UNIX epoch now (0 before it).
std::int64_t current_unix_ms();

// Writes (or replaces) the row of the hash, points every files row at it,
// returns the hash.
support::Result<std::string> refresh_source_epoch_with_hash(sql_index::Connection& connection,
                                                            std::string_view repo_root_real_path,
                                                            std::string_view source_epoch_hash,
                                                            std::int64_t max_files, std::int64_t complete);

struct SourceEpochRow {
  std::int64_t epoch_id = 0;
  std::string source_epoch_hash;
};
// The newest row by indexed_at_ms; an empty table fails ("Query returned no rows").
support::Result<SourceEpochRow> latest_source_epoch(sql_index::Connection& connection);

}  // namespace index_build
