// Patching one file of an existing index: its rows deleted and written
// anew in one transaction, the rows of other files that pointed at it kept,
// ranks, source epoch and the file's facts refreshed, the whole-epoch
// reports marked stale, summary.json rewritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index_build/derived_reports.h"
#include "index_build/file_projection.h"
#include "sql_index/receipts.h"
#include "sql_index/sqlite.h"
#include "sql_index/types.h"
#include "sql_index/writer_lock.h"
#include "support/json.h"
#include "support/result.h"

namespace index_build {

struct SqlPatchReport {
  std::string op = "patch_file";
  std::string path;
  std::string patch_status;  // "ready", "partial"
  bool requires_full_resolve = false;
  std::optional<std::string> reason;  // "public_symbol_surface_changed"
  std::map<std::string, std::int64_t> changed_counts;
  sql_index::ReportBasis basis;
  bool local_artifact_writes = true;
  sql_index::TimingMap timings_ms;  // left out when empty
  std::vector<std::string> warnings;
  // The steps of `projectOneMs` (milliseconds; keys ending in "Rows" count
  // rows read), for benchmarks: never written out.
  sql_index::TimingMap projection_steps;
};
support::json::Value to_json(const SqlPatchReport& report);

struct IndexedFileRecord {
  std::string path;
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::string modified_nanos;
  std::optional<std::string> language;
  bool operator==(const IndexedFileRecord&) const = default;
};

// The files rows in path order, at most `limit`.
support::Result<std::vector<IndexedFileRecord>> indexed_file_records(sql_index::Connection& connection,
                                                                     std::uint64_t limit);

using TableCounts = std::map<std::string, std::int64_t>;
// Rows of files, nodes, symbols, edges and symbol_terms (one statement).
support::Result<TableCounts> table_counts(sql_index::Connection& connection);

// QUOR_SQL_PATCH_SYNCHRONOUS (unset: "off"), lower-cased: "off", "full" or
// "normal" set the connection's synchronous mode; anything else keeps it.
support::Status apply_patch_write_pragmas(sql_index::Connection& connection);

// Deletes every row derived from the file at `path` (nothing without a
// files row), except the rank rows of its edges when `keep_edge_ranks`.
// Foreign keys also cascade into other files' rows.
support::Status delete_file_projection(sql_index::Connection& connection, std::string_view path,
                                       bool keep_edge_ranks = false);

// Writes the projection's files, nodes, symbols (terms only when asked),
// edges and imports against the stored graph, and returns the
// database-variant source-epoch hash of the files rows. `steps`, when
// given, gets the time of each step and the rows its context read.
support::Result<std::string> project_one_existing(sql_index::Connection& connection, std::int64_t epoch_id,
                                                  const FileProjection& projection, std::vector<std::string>& warnings,
                                                  bool write_symbol_terms, sql_index::TimingMap* steps = nullptr);

// Files other than `path` with an edge into it or an import resolved to it,
// ascending.
support::Result<std::vector<std::int64_t>> code_structure_fact_graph_source_file_ids_targeting_path(
    sql_index::Connection& connection, std::string_view path);

// Rebuilds the fact graph of each file (ascending, distinct); a missing
// materializer appends "derived_report_not_built:fact_graph" once.
support::Status refresh_code_structure_fact_graph_for_files(sql_index::Connection& connection,
                                                            const std::vector<std::int64_t>& file_ids,
                                                            std::string_view source_epoch_hash,
                                                            const DerivedReportMaterializers& materializers,
                                                            std::vector<std::string>& warnings);

// Distinct symbol names of the file, ascending.
support::Result<std::vector<std::string>> public_symbol_names_for_path(sql_index::Connection& connection,
                                                                       std::string_view path);

// The patch of one file. `path` is relative to the repository or absolute.
// It holds the artifact root's writer lock from before it reads the summary
// until it has written the new one, waiting up to `writer_wait` for that
// lock and for other writers' transactions.
support::Result<SqlPatchReport> patch_file_sql(const std::filesystem::path& repo_root,
                                               const std::filesystem::path& artifact_root, std::string_view path,
                                               std::uint64_t max_files,
                                               const DerivedReportMaterializers& materializers = {},
                                               std::chrono::milliseconds writer_wait = sql_index::kWriterWait);

}  // namespace index_build
