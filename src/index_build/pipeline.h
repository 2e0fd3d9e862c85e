// One index build from scratch: scan, parse, source epoch, graph projection,
// indexes, derived reports, snapshot and summary, with early stops by mode
// and memory checkpoints between the steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "graph/candidate_scan.h"
#include "index_build/derived_reports.h"
#include "index_build/options.h"
#include "sql_index/types.h"
#include "support/result.h"

namespace index_build {

// The reason a build that fails after committing its graph marks the
// summary stale with ("auto_update_reindex_required:{reason}").
inline constexpr std::string_view kFailedAfterGraphCommit = "index_build_failed_after_graph_commit";

// The build; returns the summary written to summary.json. `materializers`
// are the derived reports the composition root provides; an empty entry is
// a report that is not built (warned, left "deferred").
support::Result<sql_index::SqlSummary> index_sql_with_options(const std::filesystem::path& repo_path,
                                                              const std::filesystem::path& artifact_root,
                                                              std::uint64_t max_files, const SqlIndexOptions& options,
                                                              const DerivedReportMaterializers& materializers = {});

// The build into a new database file, copied into the existing one when it
// is done: for an index found damaged. With `corrupt` a copy of the damaged
// file is kept first ("code-index.sqlite.corrupt") and the summary carries
// "sqlite_recovered_corrupt_database".
support::Result<sql_index::SqlSummary> rebuild_damaged_sql(const std::filesystem::path& repo_path,
                                                           const std::filesystem::path& artifact_root,
                                                           std::uint64_t max_files, const SqlIndexOptions& options,
                                                           const DerivedReportMaterializers& materializers,
                                                           bool corrupt);

// True for the 24 document and configuration extensions that become
// "path_only" candidates (lower-cased extension without the dot).
bool is_path_only_document_extension(std::string_view extension);

// Appends the qualifying manifest entries as "path_only" candidates until
// there are `max_files` candidates.
void append_path_only_candidates(const graph::FileCandidateScan& scan, const std::filesystem::path& repo_root,
                                 std::uint64_t max_files, std::vector<graph::FileCandidate>& candidates);

// Drops the artifact root's own files when it lies inside the repository
// (an `--artifact-root` under `--repo`): the whole folder when it is below
// the root, the summary and snapshot when it is the root itself. Otherwise
// each build would index the summary the one before it wrote, and no
// auto-update pass would ever find nothing to do.
void drop_artifact_root_candidates(const std::filesystem::path& repo_root, const std::filesystem::path& artifact_root,
                                   std::vector<graph::FileCandidate>& candidates);

// Sorts candidates by path, component by component (bytes), stably.
void sort_candidates_by_path(std::vector<graph::FileCandidate>& candidates);

}  // namespace index_build
