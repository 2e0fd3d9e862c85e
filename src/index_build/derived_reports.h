// The derived reports a build asks the analyses above it to materialize for
// a new source epoch. The build cannot link those analyses, so it calls them
// through this record, which the composition root (command line, service)
// fills once and hands to every caller of the build. An empty entry is a
// materializer that does not exist yet: the build warns, leaves its report
// "deferred" and its epoch marker empty, so the lazy path builds it later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

// Every entry also takes the caller's warnings list, to which it appends
// what the build's summary or the patch's report should carry.
struct DerivedReportMaterializers {
  using Warnings = std::vector<std::string>;
  // Dead-code candidates of the epoch; sets deadCodeCandidatesEpoch.
  std::function<support::Status(sql_index::Connection&, std::int64_t epoch_id, std::int64_t created_at_ms,
                                Warnings& warnings)>
      dead_code_candidates_for_epoch;
  // Reuse-opportunity candidates of the epoch; sets reuseCandidatesEpoch.
  std::function<support::Status(sql_index::Connection&, std::int64_t epoch_id, std::int64_t created_at_ms,
                                Warnings& warnings)>
      reuse_candidates_for_epoch;
  // The code-structure fact graph of every file for the epoch.
  std::function<support::Status(sql_index::Connection&, std::string_view source_epoch_hash,
                                std::int64_t created_at_ms, Warnings& warnings)>
      fact_graph_for_epoch;
  // The ledger-recall cache of the epoch, from the ledger in the artifact root.
  std::function<support::Status(sql_index::Connection&, const std::filesystem::path& artifact_root,
                                std::string_view source_epoch_hash, Warnings& warnings)>
      ledger_recall_cache;
  // After a patch: the fact graph of the patched file (by path; a path with
  // no files row writes nothing), and of its dependents (ascending distinct
  // ids, one call).
  std::function<support::Status(sql_index::Connection&, std::string_view path, std::string_view source_epoch_hash,
                                std::int64_t created_at_ms, Warnings& warnings)>
      fact_graph_for_file;
  std::function<support::Status(sql_index::Connection&, std::span<const std::int64_t> file_ids,
                                std::string_view source_epoch_hash, std::int64_t created_at_ms, Warnings& warnings)>
      fact_graph_for_file_ids;
};

// Names used in the warning "derived_report_not_built:{name}".
inline constexpr std::string_view kDeadCodeReport = "dead_code_candidates";
inline constexpr std::string_view kReuseReport = "reuse_candidates";
inline constexpr std::string_view kFactGraphReport = "fact_graph";
inline constexpr std::string_view kLedgerRecallReport = "ledger_recall_cache";

}  // namespace index_build
