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
#include "support/record.h"
#include "support/text.h"

namespace index_build {

namespace {

// Runs the requested materializations on an existing index and returns a receipt with before and
// after values. Checks come first, then the sizes, then the writer connection, and that one
// connection serves both tables, edge ranks before symbol terms. A table that was not requested is
// still inspected, so its part of the receipt is filled either way. Two field lists turn the
// receipts into JSON. Paths pass through a lossy UTF-8 conversion, so a receipt path is for
// reading and may differ from the real one when the name is not valid UTF-8.
std::string lossy_path(const std::filesystem::path& path) { return support::utf8_lossy(path.native()); }

// A missing marker and a marker with another value both count as not materialized.
support::Result<bool> symbol_terms_marked(sql_index::Connection& connection) {
  QUOR_TRY(std::optional<std::string> marker, artifact_metadata_value(connection, "symbolTermsMaterialized"));
  return marker && *marker == "1";
}

}  // namespace

namespace json = support::json;

// Binds each JSON key to its member. A member added to the struct stays out of the JSON until it
// gets an entry here, and renaming a key changes the output format.
constexpr auto symbol_terms_receipt_fields = json::fields(
    json::field("materializedBefore", &SymbolTermsWarmupReceipt::materialized_before),
    json::field("materializedAfter", &SymbolTermsWarmupReceipt::materialized_after),
    json::field("symbolTermsRowsBefore", &SymbolTermsWarmupReceipt::symbol_terms_rows_before),
    json::field("symbolTermsRowsAfter", &SymbolTermsWarmupReceipt::symbol_terms_rows_after),
    json::field("skipped", &SymbolTermsWarmupReceipt::skipped));

// Has one entry for each of the struct's 18 members; keep the two in step.
constexpr auto derived_warmup_receipt_fields = json::fields(
    json::field("kind", &DerivedWarmupReceipt::kind),
    json::field("schemaVersion", &DerivedWarmupReceipt::schema_version),
    json::field("repoPath", &DerivedWarmupReceipt::repo_path),
    json::field("artifactRoot", &DerivedWarmupReceipt::artifact_root),
    json::field("sqlitePath", &DerivedWarmupReceipt::sqlite_path),
    json::field("requestedDerivedTables", &DerivedWarmupReceipt::requested_derived_tables),
    json::field("edgeRanks", &DerivedWarmupReceipt::edge_ranks),
    json::field("symbolTerms", &DerivedWarmupReceipt::symbol_terms),
    json::field("artifactBytesBefore", &DerivedWarmupReceipt::artifact_bytes_before),
    json::field("artifactBytesAfter", &DerivedWarmupReceipt::artifact_bytes_after),
    json::field("sqliteBytesBefore", &DerivedWarmupReceipt::sqlite_bytes_before),
    json::field("sqliteBytesAfter", &DerivedWarmupReceipt::sqlite_bytes_after),
    json::field("walBytesBefore", &DerivedWarmupReceipt::wal_bytes_before),
    json::field("walBytesAfter", &DerivedWarmupReceipt::wal_bytes_after),
    json::field("sourceWrites", &DerivedWarmupReceipt::source_writes),
    json::field("reportOnly", &DerivedWarmupReceipt::report_only),
    json::field("advisoryOnly", &DerivedWarmupReceipt::advisory_only),
    json::field("noAuthority", &DerivedWarmupReceipt::no_authority));

support::json::Value to_json(const SymbolTermsWarmupReceipt& r) {
  return json::write_record(r, symbol_terms_receipt_fields);
}

support::json::Value to_json(const DerivedWarmupReceipt& r) {
  return json::write_record(r, derived_warmup_receipt_fields);
}

support::Result<DerivedWarmupReceipt> warm_sql_derived(const std::filesystem::path& repo_root,
                                                       const std::filesystem::path& artifact_root, bool edge_ranks,
                                                       bool symbol_terms) {
  // The switch is checked before any path is touched, so a disabled index fails here whatever the
  // arguments are.
  QUOR_TRY_STATUS(sql_index::require_sql_enabled());
  // The canonical path is used for the receipt alone; the database is located through the artifact
  // root.
  QUOR_TRY(const std::filesystem::path canonical, graph::canonical_repo_folder(repo_root));
  // Opening a missing database would leave an empty one behind.
  QUOR_TRY_STATUS(sql_index::artifacts::require_index_database(artifact_root));
  const std::filesystem::path sqlite_path = artifact_root / sql_index::artifacts::kSqliteFile;
  // SQLite names the write-ahead log after the database file with "-wal" added, so the suffix
  // joins the full name and does not replace the extension.
  const std::filesystem::path wal_path = sqlite_path.native() + "-wal";

  DerivedWarmupReceipt receipt;
  receipt.repo_path = lossy_path(canonical);
  receipt.artifact_root = lossy_path(artifact_root);
  receipt.sqlite_path = lossy_path(sqlite_path);
  // Sizes are taken before the connection opens, so growth caused by opening it counts in the
  // after values.
  QUOR_TRY(receipt.artifact_bytes_before, directory_bytes(artifact_root));
  QUOR_TRY(receipt.sqlite_bytes_before, file_bytes(sqlite_path));
  QUOR_TRY(receipt.wal_bytes_before, file_bytes(wal_path));

  QUOR_TRY(sql_index::Connection connection, sql_index::open_writer(sqlite_path));
  // The list holds what was asked for, in this fixed order, even if a table turns out to need no
  // work. With both flags false it is empty and the call only reports status.
  if (edge_ranks) receipt.requested_derived_tables.emplace_back("edge_ranks");
  if (symbol_terms) receipt.requested_derived_tables.emplace_back("symbol_terms");

  if (edge_ranks) {
    QUOR_TRY(receipt.edge_ranks, warm_edge_ranks_with_receipt(connection));
  } else {
    // Without a request the ranks are only queried for their status, so the receipt still
    // describes them.
    QUOR_TRY(receipt.edge_ranks, edge_ranks_status_receipt(connection));
  }

  SymbolTermsWarmupReceipt& terms = receipt.symbol_terms;
  // Rows and marker are read separately because they can disagree: a filled table without a marker
  // shows a positive count and false, and the warm-up then only adds the marker.
  QUOR_TRY(terms.symbol_terms_rows_before, scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbol_terms)sql"));
  QUOR_TRY(terms.materialized_before, symbol_terms_marked(connection));
  if (symbol_terms) QUOR_TRY_STATUS(ensure_symbol_terms_materialized(connection));
  // Read again even when nothing was requested; for a table built from empty the count goes from 0
  // to the new total and the marker from false to true.
  QUOR_TRY(terms.symbol_terms_rows_after, scalar_count(connection, R"sql(SELECT COUNT(*) FROM symbol_terms)sql"));
  QUOR_TRY(terms.materialized_after, symbol_terms_marked(connection));
  // Means not requested. A requested table that was already complete still gives false.
  terms.skipped = !symbol_terms;

  // Any failure above returns early without a receipt, though tables committed by then stay
  // materialized.
  QUOR_TRY(receipt.artifact_bytes_after, directory_bytes(artifact_root));
  QUOR_TRY(receipt.sqlite_bytes_after, file_bytes(sqlite_path));
  QUOR_TRY(receipt.wal_bytes_after, file_bytes(wal_path));
  return receipt;
}

}  // namespace index_build
