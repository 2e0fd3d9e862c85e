// The status query. Without verification it is a pure function of
// summary.json and its digest, so it answers even when the database is
// missing or locked by a build. With verification it opens its own
// read-only connection (no runtime: status is asked rarely) and reports a
// wrong stored schema version or a missing `edges` table as warnings, while
// any failing statement ends the query with "sqlite error: {e}".
#include "query/status.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "query/runtime.h"
#include "sql_index/artifacts.h"
#include "sql_index/index_check.h"
#include "sql_index/schema.h"
#include "support/record.h"

namespace query {

namespace json = support::json;

namespace {

constexpr auto status_report_fields = json::fields(
    json::field("op", &SqlStatusReport::op), json::field("readinessStatus", &SqlStatusReport::readiness_status),
    json::field("indexFreshness", &SqlStatusReport::index_freshness),
    json::field("sourceEpochHash", &SqlStatusReport::source_epoch_hash),
    json::field("artifactHashes", &SqlStatusReport::artifact_hashes), json::field("counts", &SqlStatusReport::counts),
    json::field("sourceWrites", &SqlStatusReport::source_writes), json::field("warnings", &SqlStatusReport::warnings));

}  // namespace

json::Value to_json(const SqlStatusReport& r) { return json::write_record(r, status_report_fields); }

namespace {

// An unsigned 32-bit decimal: digits only, one leading "+" allowed.
std::optional<std::uint32_t> parse_schema_version(const std::string& text) {
  std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

support::Error sqlite_failure(std::string message) {
  return sql_index::artifacts::sql_error(sql_index::SqliteError{SQLITE_ERROR, std::move(message)});
}

// The stored schema version text; an error when the row is missing or the
// value is not text.
support::Result<std::string> stored_schema_version(sql_index::Connection& db) {
  QUOR_TRY(sql_index::Statement stmt,
           db.prepare(R"sql(SELECT value FROM artifact_metadata WHERE key = 'sqliteSchemaVersion')sql"));
  QUOR_TRY(bool row, stmt.step());
  if (!row) return sqlite_failure("Query returned no rows");
  if (sqlite3_column_type(stmt.raw(), 0) != SQLITE_TEXT) return invalid_column_type(stmt, 0);
  return stmt.column_text(0);
}

support::Result<bool> has_edges_table(sql_index::Connection& db) {
  QUOR_TRY(sql_index::Statement stmt, db.prepare(R"sql(SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name ASC)sql"));
  bool found = false;
  while (true) {
    QUOR_TRY(bool row, stmt.step());
    if (!row) break;
    if (stmt.column_text(0) == "edges") found = true;  // exact, letter case included
  }
  return found;
}

// The database as it is on disk: its stored schema version, tables and
// counts, its digest, and its pages and rows against the summary. What
// the summary cannot vouch for makes the report "stale".
support::Status verify_database(const std::filesystem::path& artifact_root, sql_index::SqlSummary& summary,
                                SqlStatusReport& report) {
  // Hashed before the connection opens: closing a second handle on the
  // file would drop the connection's locks.
  const std::filesystem::path database = artifact_root / sql_index::artifacts::kSqliteFile;
  auto digest = sql_index::artifacts::hash_file(database);
  QUOR_TRY(sql_index::Connection db, open_read_only_index(artifact_root));
  QUOR_TRY(std::string stored, stored_schema_version(db));
  if (parse_schema_version(stored) != std::optional<std::uint32_t>(sql_index::schema::kSqliteSchemaVersion)) {
    report.warnings.push_back("sqlite_schema_mismatch");
  }
  QUOR_TRY(bool edges, has_edges_table(db));
  if (!edges) report.warnings.push_back("sqlite_required_tables_missing");
  QUOR_TRY(report.counts, sql_index::artifacts::count_receipt(db));
  // The counts are the stored graph's: so is the epoch named beside them.
  if (auto rows = sql_index::artifacts::freshness_of_rows(db, summary); rows.source_epoch_hash) {
    summary.source_epoch_hash = std::move(*rows.source_epoch_hash);
  }
  report.artifact_hashes.sqlite = digest.ok() ? std::optional<std::string>(*digest) : std::nullopt;
  bool vouched = true;
  if (summary.artifacts.sqlite_hash_policy == "full" && summary.artifacts.sqlite_hash_status == "complete" &&
      report.artifact_hashes.sqlite != summary.artifacts.sqlite_hash) {
    report.warnings.push_back("sqlite_hash_mismatch:" + summary.artifacts.sqlite_hash);
    vouched = false;
  }
  QUOR_TRY(std::optional<std::string> damage, sql_index::index_check::deep_damage(db, database, summary));
  if (damage) {
    report.warnings.push_back("sqlite_damaged:" + *damage);
    vouched = false;
  }
  if (!vouched) {
    summary.readiness_status = "stale";
    report.index_freshness = "stale";
  }
  return {};
}

}  // namespace

support::Status require_artifacts_of_repo(const std::filesystem::path& artifact_root,
                                          const std::filesystem::path& repo_root) {
  auto summary = sql_index::artifacts::read_summary(artifact_root);
  if (!summary.ok()) return {};
  return sql_index::artifacts::require_summary_of_repo(*summary, artifact_root, repo_root);
}

support::Status require_index_of_repo(const std::filesystem::path& artifact_root,
                                      const std::filesystem::path& repo_root) {
  // Never indexed: say so and how, rather than the database's open error.
  auto summary = sql_index::artifacts::read_summary(artifact_root);
  if (!summary.ok()) {
    if (summary.error().kind == support::ErrorKind::not_found) return std::move(summary).error();
    return {};
  }
  return sql_index::artifacts::require_summary_of_repo(*summary, artifact_root, repo_root);
}

support::Status require_index_of_repo(SqlQueryRuntime& runtime, const std::filesystem::path& artifact_root,
                                      const std::filesystem::path& repo_root) {
  auto summary = runtime.read_summary_ahead(artifact_root);
  if (!summary.ok()) {
    if (summary.error().kind != support::ErrorKind::not_found) return {};
    // Said the way `read_summary` says it.
    return require_index_of_repo(artifact_root, repo_root);
  }
  return sql_index::artifacts::require_summary_of_repo(**summary, artifact_root, repo_root);
}

support::Result<SqlStatusReport> status_sql(const std::filesystem::path& artifact_root, bool verify_sqlite,
                                            const std::optional<std::filesystem::path>& repo_root) {
  QUOR_TRY(sql_index::SqlSummary summary, sql_index::artifacts::read_summary(artifact_root));
  SqlStatusReport report;
  report.artifact_hashes = sql_index::artifacts::artifact_hashes_from_summary(artifact_root, summary);
  report.counts = summary.counts;
  report.warnings = summary.warnings;
  report.index_freshness = summary.sqlite_schema_version == sql_index::schema::kSqliteSchemaVersion
                               ? summary.index_freshness
                               : std::string("needs_reindex");
  if (verify_sqlite) {
    if (auto verified = verify_database(artifact_root, summary, report); !verified.ok()) {
      return sql_index::index_check::as_damaged_index(artifact_root, &summary, std::move(verified).error());
    }
  }
  if (repo_root) {
    if (auto mismatch = sql_index::artifacts::other_repo_mismatch(summary, *repo_root)) {
      summary.readiness_status = "stale";
      report.index_freshness = "stale";
      report.warnings.push_back(std::move(*mismatch));
    }
  }
  report.readiness_status = std::move(summary.readiness_status);
  report.source_epoch_hash = std::move(summary.source_epoch_hash);
  return report;
}

}  // namespace query
