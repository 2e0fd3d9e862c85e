// The warm-up of deferred derived tables (edge ranks, symbol terms) on an
// existing index, with a receipt of what it did and how the artifact
// directory, the database and its write-ahead log grew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "index_build/edge_ranks.h"
#include "support/json.h"
#include "support/result.h"

namespace index_build {

struct SymbolTermsWarmupReceipt {
  bool materialized_before = false;
  bool materialized_after = false;
  std::uint64_t symbol_terms_rows_before = 0;
  std::uint64_t symbol_terms_rows_after = 0;
  bool skipped = true;
  bool operator==(const SymbolTermsWarmupReceipt&) const = default;
};
support::json::Value to_json(const SymbolTermsWarmupReceipt& receipt);

struct DerivedWarmupReceipt {
  std::string kind = "quor_sql_derived_warmup";
  std::uint32_t schema_version = 1;
  std::string repo_path;
  std::string artifact_root;
  std::string sqlite_path;
  std::vector<std::string> requested_derived_tables;
  EdgeRanksWarmupReceipt edge_ranks;
  SymbolTermsWarmupReceipt symbol_terms;
  std::uint64_t artifact_bytes_before = 0;
  std::uint64_t artifact_bytes_after = 0;
  std::uint64_t sqlite_bytes_before = 0;
  std::uint64_t sqlite_bytes_after = 0;
  std::uint64_t wal_bytes_before = 0;
  std::uint64_t wal_bytes_after = 0;
  bool source_writes = false;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
};
support::json::Value to_json(const DerivedWarmupReceipt& receipt);

// Materializes the requested tables on code-index.sqlite of the artifact
// root (the schema is not applied). Never rewrites summary.json. An
// artifact root without an index fails as `require_index_database` and is
// left as it was.
support::Result<DerivedWarmupReceipt> warm_sql_derived(const std::filesystem::path& repo_root,
                                                       const std::filesystem::path& artifact_root, bool edge_ranks,
                                                       bool symbol_terms);

}  // namespace index_build
