// Derived-table warm-up: edge ranks and symbol terms materialized on an
// existing index, on a connection of its own (the schema is not applied),
// with sizes of the artifact directory, the database and its write-ahead
// log measured before and after (after while the connection is still open,
// so pages still in the log count).
#include "index_build/warmup.h"

#include <system_error>

#include "graph/utilities.h"
#include "index_build/artifact_metadata.h"
#include "index_build/parse_phase.h"
#include "index_build/symbol_terms.h"
#include "sql_index/artifacts.h"
#include "sql_index/kill_switch.h"

namespace index_build {

namespace {

std::string lossy_path(const std::filesystem::path& path) { return support::utf8_lossy(path.native()); }

support::Result<bool> symbol_terms_marked(sql_index::Connection& connection) {
  QUOR_TRY(std::optional<std::string> marker, artifact_metadata_value(connection, "symbolTermsMaterialized"));
  return marker && *marker == "1";
}

}  // namespace

support::json::Value to_json(const SymbolTermsWarmupReceipt& r) {
  support::json::Value v = support::json::Value::object();
  v.set("materializedBefore", r.materialized_before);
  v.set("materializedAfter", r.materialized_after);
  v.set("symbolTermsRowsBefore", r.symbol_terms_rows_before);
  v.set("symbolTermsRowsAfter", r.symbol_terms_rows_after);
  v.set("skipped", r.skipped);
  return v;
}

support::json::Value to_json(const DerivedWarmupReceipt& r) {
  support::json::Value v = support::json::Value::object();
  v.set("kind", r.kind);
  v.set("schemaVersion", r.schema_version);
  v.set("repoPath", r.repo_path);
  v.set("artifactRoot", r.artifact_root);
  v.set("sqlitePath", r.sqlite_path);
  v.set("requestedDerivedTables", support::json::array_of(r.requested_derived_tables));
  v.set("edgeRanks", to_json(r.edge_ranks));
  v.set("symbolTerms", to_json(r.symbol_terms));
  v.set("artifactBytesBefore", r.artifact_bytes_before);
  v.set("artifactBytesAfter", r.artifact_bytes_after);
  v.set("sqliteBytesBefore", r.sqlite_bytes_before);
  v.set("sqliteBytesAfter", r.sqlite_bytes_after);
  v.set("walBytesBefore", r.wal_bytes_before);
  v.set("walBytesAfter", r.wal_bytes_after);
  v.set("sourceWrites", r.source_writes);
  v.set("reportOnly", r.report_only);
  v.set("advisoryOnly", r.advisory_only);
  v.set("noAuthority", r.no_authority);
  return v;
}

support::Result<DerivedWarmupReceipt> warm_sql_derived(const std::filesystem::path& repo_root,
                                                       const std::filesystem::path& artifact_root, bool edge_ranks,
                                                       bool symbol_terms) {
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(repo_root, ec);
  if (ec) return support::Error::from_errno(ec.value());
  std::filesystem::create_directories(artifact_root, ec);
  if (ec) return support::Error::from_errno(ec.value());
  const std::filesystem::path sqlite_path = artifact_root / sql_index::artifacts::kSqliteFile;
  const std::filesystem::path wal_path = sqlite_path.native() + "-wal";

  DerivedWarmupReceipt receipt;
  receipt.repo_path = lossy_path(canonical);
  receipt.artifact_root = lossy_path(artifact_root);
  receipt.sqlite_path = lossy_path(sqlite_path);
  QUOR_TRY(receipt.artifact_bytes_before, directory_bytes(artifact_root));
  QUOR_TRY(receipt.sqlite_bytes_before, file_bytes(sqlite_path));
  QUOR_TRY(receipt.wal_bytes_before, file_bytes(wal_path));

  QUOR_TRY(sql_index::Connection connection, sql_index::open_writer(sqlite_path));
  if (edge_ranks) receipt.requested_derived_tables.emplace_back("edge_ranks");
  if (symbol_terms) receipt.requested_derived_tables.emplace_back("symbol_terms");

  if (edge_ranks) {
    QUOR_TRY(receipt.edge_ranks, warm_edge_ranks_with_receipt(connection));
  } else {
    QUOR_TRY(receipt.edge_ranks, edge_ranks_status_receipt(connection));
  }

  SymbolTermsWarmupReceipt& terms = receipt.symbol_terms;
  QUOR_TRY(terms.symbol_terms_rows_before, scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbol_terms)sql"));
  QUOR_TRY(terms.materialized_before, symbol_terms_marked(connection));
  if (symbol_terms) QUOR_TRY_STATUS(ensure_symbol_terms_materialized(connection));
  QUOR_TRY(terms.symbol_terms_rows_after, scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbol_terms)sql"));
  QUOR_TRY(terms.materialized_after, symbol_terms_marked(connection));
  terms.skipped = !symbol_terms;

  QUOR_TRY(receipt.artifact_bytes_after, directory_bytes(artifact_root));
  QUOR_TRY(receipt.sqlite_bytes_after, file_bytes(sqlite_path));
  QUOR_TRY(receipt.wal_bytes_after, file_bytes(wal_path));
  return receipt;
}

}  // namespace index_build
