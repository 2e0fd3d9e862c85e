// The graph projection run: one transaction that empties every graph and
// derived table, writes the files and nodes of each projection as it is
// handed over, then the source_epochs row, then their edges, then (unless
// deferred) the edge ranks. Also
// the artifact_metadata bookkeeping of a build and the derived reports by
// scope, each report in a transaction of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index_build/derived_reports.h"
#include "index_build/edge_inputs.h"
#include "index_build/file_projection.h"
#include "index_build/files_nodes_writer.h"
#include "index_build/memory_pressure.h"
#include "index_build/options.h"
#include "sql_index/sqlite.h"
#include "support/result.h"

namespace index_build {

// The 23 tables a full projection empties, in deletion order.
const std::vector<std::string_view>& projection_wiped_tables();

struct ProjectionRunStats {
  std::uint64_t file_rows = 0;
  std::uint64_t node_rows = 0;
  std::uint64_t edge_rows = 0;
  std::uint64_t rank_rows = 0;
  std::uint64_t files_nodes_ms = 0;
  std::uint64_t files_nodes_cpu_us = 0;
  std::uint64_t edges_ms = 0;
  std::uint64_t edges_cpu_us = 0;
  std::uint64_t ranks_ms = 0;
  std::uint64_t ranks_cpu_us = 0;
  // Thread CPU of the edge pass's reference resolution: its indexes and
  // each file's resolution, summed over the threads that ran them.
  std::uint64_t resolution_cpu_us = 0;
};

// The resolution CPU (ProjectionRunStats::resolution_cpu_us) of every build
// this process ran, summed; for measurements.
std::uint64_t resolution_cpu_us_in_process();

// The source_epochs row of a full build.
struct SourceEpochRecord {
  std::string source_epoch_hash;
  std::string repo_root_real_path;
  std::int64_t indexed_at_ms = 0;
  std::int64_t max_files = 0;
  bool complete = true;
  std::int64_t file_count = 0;
  std::int64_t parsed_file_count = 0;
};

// One graph projection fed file by file, on the build's connection: its
// transaction, statements and lookup context, and for every file written
// what its edges need (freed once they are written). Members are
// released in reverse order, so a run dropped before its commit finalizes
// its statements and then rolls back.
struct ProjectionRun {
  sql_index::Connection* connection = nullptr;
  std::optional<sql_index::Transaction> transaction;
  std::optional<ProjectionStatements> statements;
  ProjectionContext context;
  std::vector<PackedEdgeInput> edge_inputs;
  std::int64_t provisional_epoch_id = 0;
  std::int64_t created_at_ms = 0;
  std::uint64_t files_written = 0;
  std::uint64_t files_nodes_us = 0;
  std::uint64_t files_nodes_cpu_us = 0;
};

// The hash text of the source_epochs row that holds the place of the
// build's epoch until its hash is known.
inline constexpr std::string_view kProvisionalEpochHash = "provisional";

// Whether a graph projection of this mode writes edges.
bool projection_writes_edges(SqlIndexMode mode);

// BEGIN DEFERRED, the 23 deletes (after dropping the core indexes when they
// are built after the load), the cleared derived-table markers, the
// provisional source_epochs row the files rows point at, and the
// statements. `created_at_ms` stamps every row of the run.
support::Status begin_projection_run(ProjectionRun& run, sql_index::Connection& connection,
                                     const SqlIndexOptions& options, std::string_view repo_root_real_path,
                                     std::int64_t created_at_ms);

// The files and nodes rows of the next file in the build's order, after
// its per-file memory checkpoint; keeps what its edges need (`edge_input`
// when already packed). `rows_plan`, when given, is plan_node_rows of the
// projection; `deferred`, when given, takes the file's entries in the
// context for the caller to record (insert_file_and_nodes).
support::Status project_file(ProjectionRun& run, const FileProjection& projection,
                             std::vector<std::string>& warnings, const SqlIndexOptions& options,
                             SqlMemoryPressureGuard& guard, std::optional<PackedEdgeInput> edge_input = std::nullopt,
                             NodeRowsPlan* rows_plan = nullptr, FileContextInput* deferred = nullptr);

// Records files' entries in `context` (record_file_context) on a thread of
// its own, in the order they are handed over, while the caller writes the
// next files' rows; no map it fills is read or written by the files pass.
// Each file's projection, whose texts its entries view, goes to `done` once
// they are recorded (on that thread). finish() waits for every file handed
// over and raises again what escaped the recording; the destructor waits
// too. Without a thread, add() records in place.
class ContextRecorder {
 public:
  ContextRecorder(ProjectionContext& context, std::function<void(FileProjection&&)> done);
  ContextRecorder(const ContextRecorder&) = delete;
  ContextRecorder& operator=(const ContextRecorder&) = delete;
  ~ContextRecorder();
  void add(FileProjection projection, FileContextInput input);
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The row of `epoch` in place of the provisional one (every files row
// pointed at it), the edges of every file written, the eager ranks,
// `before_commit` (when given: what must commit together with the graph,
// such as its indexes), COMMIT. `beside_resolution`, when given, runs on
// the calling thread with the connection while the edges are resolved on
// the pool, before any edge row is written (it is skipped under memory
// pressure and where edges are written file by file). On failure the run
// still holds the open transaction: dropping it rolls back.
support::Result<ProjectionRunStats> finish_projection_run(
    ProjectionRun& run, const SourceEpochRecord& epoch, std::vector<std::string>& warnings,
    const SqlIndexOptions& options, SqlMemoryPressureGuard& guard,
    const std::function<support::Status()>& before_commit = {},
    const std::function<support::Status()>& beside_resolution = {});

// The three steps above over projections held at once; any failure rolls
// back and is returned.
support::Result<ProjectionRunStats> run_projection_transaction(
    sql_index::Connection& connection, const SourceEpochRecord& epoch, std::span<const FileProjection> projections,
    std::vector<std::string>& warnings, const SqlIndexOptions& options, SqlMemoryPressureGuard& guard,
    const std::function<support::Status()>& before_commit = {},
    const std::function<support::Status()>& beside_resolution = {});

// Wall (ms) and CPU (us) time of each timed report step; 0 when not run.
struct DerivedReportTimings {
  std::uint64_t dead_code_ms = 0;
  std::uint64_t dead_code_cpu_us = 0;
  std::uint64_t reuse_ms = 0;
  std::uint64_t reuse_cpu_us = 0;
  std::uint64_t fact_graph_ms = 0;
  std::uint64_t fact_graph_cpu_us = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t total_cpu_us = 0;
};

// What a scope asked for and what actually ran (a missing materializer
// does not run).
struct DerivedReportOutcome {
  bool dead_code = false;
  bool reuse = false;
  bool fact_graph = false;
};

// "derivedReportsStatus", ..., "factGraphStatus" for the scope, with the
// reports that did not run left "deferred" and their epoch markers empty.
support::Status set_derived_report_metadata(sql_index::Connection& connection, SqlDerivedReportScope scope,
                                            std::string_view policy);
support::Status set_derived_report_metadata_with_outcome(sql_index::Connection& connection,
                                                         SqlDerivedReportScope scope, std::string_view policy,
                                                         const DerivedReportOutcome& outcome);

// The reports of the scope for the epoch, each in its own transaction. A
// missing materializer appends "derived_report_not_built:{name}" and is
// skipped; the first error of a materializer is returned.
support::Result<DerivedReportTimings> materialize_projection_reports_for_epoch_with_scope(
    sql_index::Connection& connection, const std::filesystem::path& artifact_root, std::int64_t epoch_id,
    std::string_view source_epoch_hash, std::int64_t created_at_ms, SqlDerivedReportScope scope,
    const DerivedReportMaterializers& materializers, std::vector<std::string>& warnings,
    DerivedReportOutcome* outcome = nullptr);

// The bookkeeping after the core indexes of a base-graph or full build, in
// order: secondaryIndexesMaterialized ... indexMode, the derived-report
// keys (policy "lazy_or_explicit" for scope none, else "eager"), buildMode.
support::Status store_build_metadata(sql_index::Connection& connection, const SqlIndexOptions& options,
                                     SqlDerivedReportScope resolved_scope, std::string_view source_epoch_hash,
                                     std::uint8_t start_profile);

// "snapshot_full" for the WAL start profile with a snapshot, eager ranks and
// terms and indexes kept during the insert; "cold_fast" otherwise.
std::string_view build_mode_name(const SqlIndexOptions& options, std::uint8_t start_profile);

// The stop modes wipe the derived tables: their markers are cleared so a
// later reader rebuilds them instead of trusting empty tables.
support::Status clear_derived_table_markers(sql_index::Connection& connection);

}  // namespace index_build
