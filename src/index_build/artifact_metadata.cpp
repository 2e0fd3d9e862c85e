// Bookkeeping rows of `artifact_metadata` and the warm-up's measurements.
#include "index_build/artifact_metadata.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "support/text.h"

namespace index_build {

// Keeps build state as key/value rows in one table and gives the counts and byte sizes used for
// measurements. Everything on reports passes through the single-row write and read below. Marking
// reports stale or built first writes the individual statuses, then recomputes the combined status
// by reading them back, so that order must hold. The count and size helpers at the end share no
// state with these rows.
support::Status set_artifact_metadata(sql_index::Connection& connection, std::string_view key,
                                      std::string_view value) {
  QUOR_TRY(sql_index::Statement* stmt,
           connection.prepare_cached(R"sql(INSERT OR REPLACE INTO artifact_metadata(key, value) VALUES (?1, ?2))sql"));
  QUOR_TRY_STATUS(stmt->bind_all(key, value));
  // The result is held back so that the cached statement is reset whether the run succeeded or
  // failed.
  support::Status status = stmt->run();
  (void)stmt->reset();
  return status;
}

support::Result<std::optional<std::string>> artifact_metadata_value(sql_index::Connection& connection,
                                                                    std::string_view key) {
  QUOR_TRY(sql_index::Statement* stmt,
           connection.prepare_cached(R"sql(SELECT value FROM artifact_metadata WHERE key = ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(key));
  QUOR_TRY(bool row, stmt->step());
  if (!row) {
    (void)stmt->reset();
    return std::optional<std::string>();
  }
  // The type is read before the text because fetching a column as text may convert it, after which
  // SQLite no longer defines the reported type. Both reads come before the reset, which gives up
  // the row.
  const int type = sqlite3_column_type(stmt->raw(), 0);
  std::string value = stmt->column_text(0);
  (void)stmt->reset();
  if (type != SQLITE_TEXT) {
    return sql_index::artifacts::sql_error(
        {SQLITE_MISMATCH, "Invalid column type at index: 0, name: value"});
  }
  return std::optional<std::string>(std::move(value));
}

namespace {

// The length of this list is tied to the literal 3 in the function below; a key added here needs
// that number changed too.
constexpr const char* kReportStatusKeys[] = {"deadCodeReportStatus", "reuseReportStatus", "factGraphStatus"};

// "complete" when the three reports are, "partial" when some are, else
// "deferred" (the values a build writes for its scope).
support::Status refresh_derived_reports_status(sql_index::Connection& connection) {
  int complete = 0;
  for (const char* key : kReportStatusKeys) {
    QUOR_TRY(std::optional<std::string> value, artifact_metadata_value(connection, key));
    // A missing row compares unequal to the text, so it counts as not complete.
    if (value == "complete") ++complete;
  }
  const char* status = complete == 3 ? "complete" : (complete > 0 ? "partial" : "deferred");
  return set_artifact_metadata(connection, "derivedReportsStatus", status);
}

}  // namespace

support::Status mark_candidate_reports_stale(sql_index::Connection& connection) {
  static const std::pair<const char*, const char*> kStale[] = {
      {"deadCodeReportStatus", "deferred"}, {"deadCodeCandidatesEpoch", ""},
      {"reuseReportStatus", "deferred"},    {"reuseCandidatesEpoch", ""},
      {"derivedReportsPolicy", "lazy_or_explicit"},
  };
  for (const auto& [key, value] : kStale) QUOR_TRY_STATUS(set_artifact_metadata(connection, key, value));
  // Both candidate statuses are deferred by now, so at most factGraphStatus still counts: the
  // result is "partial" when it is complete, otherwise "deferred".
  return refresh_derived_reports_status(connection);
}

support::Status record_candidate_report_built(sql_index::Connection& connection, std::string_view epoch_key) {
  const char* status_key = epoch_key == "deadCodeCandidatesEpoch" ? "deadCodeReportStatus"
                           : epoch_key == "reuseCandidatesEpoch"   ? "reuseReportStatus"
                                                                   : nullptr;
  // An unknown epoch key succeeds without writing anything.
  if (!status_key) return {};
  QUOR_TRY_STATUS(set_artifact_metadata(connection, status_key, "complete"));
  return refresh_derived_reports_status(connection);
}

support::Result<std::uint64_t> scalar_count(sql_index::Connection& connection, std::string_view sql) {
  QUOR_TRY(std::int64_t value, connection.query_int64(sql));
  // Without the clamp, -1 would turn into 18446744073709551615.
  return value < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(value);
}

support::Result<std::uint64_t> directory_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) {
    // Covers a dangling link too, and an entry deleted while its directory is being walked: each
    // adds 0 rather than ending the walk.
    if (status.type() == std::filesystem::file_type::not_found) return std::uint64_t{0};
    return support::Error::from_errno(ec.value(), support::utf8_lossy(path.native()));
  }
  if (std::filesystem::is_regular_file(status)) {
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(path.native()));
    return static_cast<std::uint64_t>(size);
  }
  // Sockets, pipes and devices count as 0.
  if (!std::filesystem::is_directory(status)) return std::uint64_t{0};
  std::uint64_t total = 0;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(path.native()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    QUOR_TRY(std::uint64_t bytes, directory_bytes(it->path()));
    total += bytes;
  }
  // A failed increment makes the iterator equal to the end, so the loop stops as if finished; only
  // this check tells the two apart.
  if (ec) return support::Error::from_errno(ec.value(), support::utf8_lossy(path.native()));
  return total;
}

}  // namespace index_build
