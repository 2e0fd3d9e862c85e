// The source epoch names one stored state of a repository. Its text is a
// fixed header and one NUL-separated line per file (path, content hash,
// size, modification nanoseconds, language), sorted by bytes; SHA-256 runs
// once over the whole text. The projection variant (a full build) puts
// newlines between lines, the database variant (after a patch) after every
// line, so the two never compare equal except for an empty index.
#include "index_build/source_epoch.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "graph/utilities.h"
#include "index_build/stable_ids.h"
#include "sql_index/artifacts.h"
#include "sql_index/types.h"

namespace index_build {

namespace {

void append_line(std::string& out, std::string_view path, std::string_view hash, std::string_view size,
                 std::string_view nanos, std::string_view language) {
  out.append(path).push_back('\0');
  out.append(hash).push_back('\0');
  out.append(size).push_back('\0');
  out.append(nanos).push_back('\0');
  out.append(language);
}

}  // namespace

std::string source_epoch_line(const FileProjection& p) {
  std::string line;
  append_line(line, p.path, p.content_hash, std::to_string(p.size_bytes), p.modified_nanos,
              p.language ? std::string_view(*p.language) : std::string_view());
  return line;
}

std::string source_epoch_hash_from_lines(std::vector<std::string> lines) {
  std::size_t total = kSourceEpochHeader.size();
  for (const std::string& line : lines) total += line.size() + 1;
  if (lines.size() >= 2) std::stable_sort(lines.begin(), lines.end());
  std::string text;
  text.reserve(total);
  text.append(kSourceEpochHeader);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(lines[i]);
  }
  return graph::content_hash(text);
}

std::string source_epoch_hash_from_projections(std::span<const FileProjection> projections) {
  std::vector<std::string> lines;
  lines.reserve(projections.size());
  for (const FileProjection& p : projections) lines.push_back(source_epoch_line(p));
  return source_epoch_hash_from_lines(std::move(lines));
}

namespace {

// The first missing value in path order, as the error of the hash.
support::Status first_null_in_path_order(sql_index::Connection& connection) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT path, content_hash, size_bytes, modified_nanos, COALESCE(language, '')
         FROM files ORDER BY path ASC)sql"));
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    for (int column : {0, 1, 3, 4}) {
      if (stmt.column_is_null(column)) {
        return sql_index::artifacts::sql_error({0, "Invalid column type Null at index: " + std::to_string(column)});
      }
    }
  }
  return {};
}

// A row's line; nothing when a value the line needs is missing.
std::optional<std::string> db_line(const sql_index::Statement& stmt) {
  for (int column : {0, 1, 3, 4}) {
    if (stmt.column_is_null(column)) return std::nullopt;
  }
  std::string line;
  append_line(line, stmt.column_text(0), stmt.column_text(1), std::to_string(stmt.column_int64(2)),
              stmt.column_text(3), stmt.column_text(4));
  return line;
}

// The header and the sorted lines, "\n" after every line.
std::string hash_of_db_lines(const std::vector<std::string>& lines, std::size_t total) {
  std::string text;
  text.reserve(total);
  text.append(kSourceEpochHeader);
  for (const std::string& line : lines) text.append(line).push_back('\n');
  return graph::content_hash(text);
}

}  // namespace

// The rows are read in table order and sorted here: walking the path index
// would seek the table once per file. A line starts with its path and a
// NUL, and paths are unique, so lines sorted by bytes are in path order.
support::Result<std::string> source_epoch_hash_from_db(sql_index::Connection& connection) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT path, content_hash, size_bytes, modified_nanos, COALESCE(language, '')
         FROM files)sql"));
  std::vector<std::string> lines;
  std::size_t total = kSourceEpochHeader.size();
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    for (int column : {0, 1, 3, 4}) {
      if (stmt.column_is_null(column)) {
        QUOR_TRY_STATUS(first_null_in_path_order(connection));
        return sql_index::artifacts::sql_error({0, "Invalid column type Null at index: " + std::to_string(column)});
      }
    }
    std::string line;
    append_line(line, stmt.column_text(0), stmt.column_text(1), std::to_string(stmt.column_int64(2)),
                stmt.column_text(3), stmt.column_text(4));
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return hash_of_db_lines(lines, total);
}

support::Result<std::optional<SourceEpochRest>> source_epoch_rest_from_db(sql_index::Connection& connection,
                                                                          std::string_view path) {
  QUOR_TRY(sql_index::Statement stmt,
           connection.prepare(R"sql(SELECT path, content_hash, size_bytes, modified_nanos, COALESCE(language, '')
         FROM files)sql"));
  std::vector<std::string> lines;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    std::optional<std::string> line = db_line(stmt);
    if (!line) return std::optional<SourceEpochRest>();
    if (stmt.column_text(0) == path) continue;
    lines.push_back(std::move(*line));
  }
  std::sort(lines.begin(), lines.end());
  // A line starts with its path and a NUL, so the file's line goes where
  // its path and a NUL would.
  std::string key(path);
  key.push_back('\0');
  const auto at = std::lower_bound(lines.begin(), lines.end(), key);
  SourceEpochRest rest;
  rest.path = path;
  rest.rows = lines.size();
  rest.before.add(kSourceEpochHeader);
  std::string text;
  for (auto it = lines.begin(); it != at; ++it) text.append(*it).push_back('\n');
  rest.before.add(text);
  for (auto it = at; it != lines.end(); ++it) rest.after.append(*it).push_back('\n');
  return std::optional<SourceEpochRest>(std::move(rest));
}

support::Result<std::optional<std::string>> source_epoch_hash_with_rest(sql_index::Connection& connection,
                                                                        const SourceEpochRest& rest) {
  QUOR_TRY(sql_index::Statement * stmt,
           connection.prepare_cached(R"sql(SELECT path, content_hash, size_bytes, modified_nanos,
COALESCE(language, ''), (SELECT COUNT(*) FROM files) FROM files WHERE path = ?1)sql"));
  QUOR_TRY_STATUS(stmt->reset());
  QUOR_TRY_STATUS(stmt->bind_all(rest.path));
  std::optional<std::string> own;
  std::int64_t rows = -1;
  QUOR_TRY(bool found, stmt->step());
  if (found) {
    own = db_line(*stmt);
    rows = stmt->column_int64(5);
  }
  QUOR_TRY_STATUS(stmt->reset());
  // The table must hold the other rows as read and the file's own row.
  if (!own || rows != static_cast<std::int64_t>(rest.rows + 1)) return std::optional<std::string>();
  graph::ContentHasher hasher = rest.before;
  own->push_back('\n');
  hasher.add(*own);
  hasher.add(rest.after);
  return std::optional<std::string>(hasher.digest());
}

std::int64_t source_epoch_id(std::string_view source_epoch_hash) { return stable_id("source_epoch", source_epoch_hash); }

std::string manifest_digest(std::string_view source_epoch_hash) { return graph::content_hash(source_epoch_hash); }

std::int64_t current_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

support::Result<std::string> refresh_source_epoch_with_hash(sql_index::Connection& connection,
                                                            std::string_view repo_root_real_path,
                                                            std::string_view source_epoch_hash,
                                                            std::int64_t max_files, std::int64_t complete) {
  std::string digest = manifest_digest(source_epoch_hash);
  QUOR_TRY(std::int64_t file_count, connection.query_int64(R"sql(SELECT COUNT(*) FROM files)sql"));
  QUOR_TRY(std::int64_t parsed_count,
           connection.query_int64(R"sql(SELECT COUNT(*) FROM files WHERE parse_status = 'parsed')sql"));
  std::int64_t epoch_id = source_epoch_id(source_epoch_hash);
  std::string root = support::utf8_lossy(repo_root_real_path);
  QUOR_TRY(std::int64_t inserted,
           connection.execute(R"sql(INSERT OR REPLACE INTO source_epochs(epoch_id, source_epoch_hash, repo_root_real_path, manifest_digest, indexed_at_ms, producer, producer_version, max_files, complete, file_count, parsed_file_count)
         VALUES (?1, ?2, ?3, ?4, max(?5, COALESCE((SELECT MAX(indexed_at_ms) + 1 FROM source_epochs), ?5)), ?6, ?7, ?8,
         ?9, ?10, ?11))sql",
                              epoch_id, source_epoch_hash, root, digest, current_unix_ms(),
                              std::string_view(sql_index::kProducer), kProducerVersion, max_files, complete,
                              file_count, parsed_count));
  (void)inserted;
  QUOR_TRY(std::int64_t updated, connection.execute(R"sql(UPDATE files SET source_epoch_id = ?1)sql", epoch_id));
  (void)updated;
  return std::string(source_epoch_hash);
}

support::Result<SourceEpochRow> latest_source_epoch(sql_index::Connection& connection) {
  QUOR_TRY(std::optional<sql_index::artifacts::StoredSourceEpoch> newest,
           sql_index::artifacts::newest_source_epoch(connection));
  if (!newest) return sql_index::artifacts::sql_error({0, "Query returned no rows"});
  if (!newest->hash) return sql_index::artifacts::sql_error({0, "Invalid column type Null at index: 1"});
  return SourceEpochRow{newest->epoch_id, std::move(*newest->hash)};
}

}  // namespace index_build
