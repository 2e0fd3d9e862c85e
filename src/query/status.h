// The index status query: readiness, freshness, source epoch, artifact
// hashes and row counts of the index in an artifact root, from summary.json
// alone or, on request, checked against code-index.sqlite.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace query {

class SqlQueryRuntime;

struct SqlStatusReport {
  std::string op = "status";
  std::string readiness_status;
  std::string index_freshness;  // the summary's, or "needs_reindex" for another schema version
  std::string source_epoch_hash;
  sql_index::ArtifactHashes artifact_hashes;
  sql_index::CountReceipt counts;
  bool source_writes = false;
  std::vector<std::string> warnings;
};

support::json::Value to_json(const SqlStatusReport& report);

// Reads summary.json; with `verify_sqlite` also opens code-index.sqlite
// read-only to check the stored schema version ("sqlite_schema_mismatch"),
// the `edges` table ("sqlite_required_tables_missing") and to read the row
// counts. With `repo_root`, artifacts written for another repository are
// "stale" with the warning "artifacts_belong_to_other_repo:{path}". Never
// consults the kill switch and never writes.
support::Result<SqlStatusReport> status_sql(const std::filesystem::path& artifact_root, bool verify_sqlite,
                                            const std::optional<std::filesystem::path>& repo_root = std::nullopt);

// A query over another repository's artifacts fails with
// "artifacts_belong_to_other_repo:{path}" and the command that rebuilds it;
// a summary that cannot be read passes (the query reports that itself).
support::Status require_artifacts_of_repo(const std::filesystem::path& artifact_root,
                                          const std::filesystem::path& repo_root);

// The same for a query that needs the index: a missing summary fails with
// "no index at {artifact root} (run index-sql): {e}".
support::Status require_index_of_repo(const std::filesystem::path& artifact_root,
                                      const std::filesystem::path& repo_root);

// The same check on the runtime's read of summary.json, which the runtime
// keeps for the query's first `cached_summary`: a one-shot owner reads the
// file once.
support::Status require_index_of_repo(SqlQueryRuntime& runtime, const std::filesystem::path& artifact_root,
                                      const std::filesystem::path& repo_root);

}  // namespace query
