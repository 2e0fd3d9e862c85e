// Targeted freshness. A probe costs one stat, one read and one hash of the
// file and a single-row query by path; nothing else of the index is read,
// so callers can afford it for every path they care about. The language
// test uses the build's own rule (document files are stored as
// "path_only"), so a README the build indexed is not stale by language.
#include "index_build/freshness.h"

#include <system_error>

#include "graph/language.h"
#include "graph/utilities.h"
#include "index_build/pipeline.h"
#include "index_build/source_epoch.h"
#include "sql_index/artifacts.h"
#include "support/json.h"
#include "support/text.h"

namespace index_build {

namespace fs = std::filesystem;

std::string_view freshness_state_name(FileFreshnessState state) {
  switch (state) {
    case FileFreshnessState::fresh: return "fresh";
    case FileFreshnessState::missing: return "missing";
    case FileFreshnessState::stale: return "stale";
    case FileFreshnessState::needs_index: return "needs_index";
    case FileFreshnessState::needs_reindex: return "needs_reindex";
  }
  return "stale";
}

std::optional<std::string> indexed_language(const fs::path& path) {
  if (auto language = graph::detect_language(path)) return std::string(*language);
  auto extension = graph::lowercase_extension(path);
  if (extension && is_path_only_document_extension(*extension)) return std::string("path_only");
  return std::nullopt;
}

support::Result<std::string> normalize_relative_repo_path(const fs::path& repo_root, const fs::path& path) {
  // File-system calls end a name at a NUL byte, so "a.ts\0x" would name a.ts.
  if (path.native().find('\0') != std::string::npos) {
    return support::Error::invalid_input("path contains a NUL byte");
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(path.is_absolute() ? path : repo_root / path, ec);
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(path.native()));
  auto it = canonical.begin();
  for (const fs::path& part : repo_root) {
    if (part.empty()) continue;  // a trailing separator of the root
    if (it == canonical.end() || *it != part) {
      return support::Error::permission_denied("path outside repo root: " + support::utf8_lossy(path.native()));
    }
    ++it;
  }
  fs::path rest;
  for (; it != canonical.end(); ++it) rest /= *it;
  return graph::normalize_path(rest);
}

support::Result<std::int64_t> latest_source_epoch_id(sql_index::Connection& connection,
                                                     std::string_view repo_root_real_path, std::int64_t max_files) {
  QUOR_TRY(std::optional<sql_index::artifacts::StoredSourceEpoch> newest,
           sql_index::artifacts::newest_source_epoch(connection));
  if (newest) return newest->epoch_id;
  QUOR_TRY(std::string hash, source_epoch_hash_from_db(connection));
  QUOR_TRY(std::string written, refresh_source_epoch_with_hash(connection, repo_root_real_path, hash, max_files, 1));
  return connection.query_int64(R"sql(SELECT epoch_id FROM source_epochs WHERE source_epoch_hash = ?1)sql", written);
}

support::Result<FileFreshnessState> targeted_file_freshness(sql_index::Connection& connection,
                                                            const fs::path& repo_root, std::string_view path) {
  const fs::path joined = repo_root / fs::path(std::string(path));
  auto fingerprint = graph::file_fingerprint(joined);
  if (!fingerprint.ok()) {
    if (fingerprint.error().kind == support::ErrorKind::not_found) return FileFreshnessState::stale;
    return std::move(fingerprint).error();
  }
  QUOR_TRY(std::string content, graph::read_source_file_bytes(joined));
  if (!support::is_valid_utf8(content)) {
    return support::Error::invalid_data("stream did not contain valid UTF-8");
  }
  const std::string hash = graph::content_hash(content);
  const std::optional<std::string> language = indexed_language(joined);

  QUOR_TRY(sql_index::Statement * row,
           connection.prepare_cached(
               R"sql(SELECT content_hash, size_bytes, modified_nanos, language FROM files WHERE path = ?1)sql"));
  QUOR_TRY_STATUS(row->bind_all(path));
  QUOR_TRY(bool found, row->step());
  if (!found) return FileFreshnessState::stale;
  const std::int64_t size = row->column_int64(1);
  const bool fresh = row->column_text(0) == hash &&
                     static_cast<std::uint64_t>(size < 0 ? 0 : size) == fingerprint->size_bytes &&
                     row->column_text(2) == support::json::u128_to_string(fingerprint->modified_nanos) &&
                     row->column_optional_text(3) == language;
  QUOR_TRY_STATUS(row->reset());
  return fresh ? FileFreshnessState::fresh : FileFreshnessState::stale;
}

}  // namespace index_build
