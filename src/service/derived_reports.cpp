/*
 * Supplies the builders that fill the derived reports, gathered in one constant record of
 * callables. The dead-code and reuse entries are thin lambdas that pass the epoch id on, while the
 * fact-graph entries are the local functions below, which run a builder for an epoch, one path or
 * a list of file ids. Those functions pass a BuildStats through the builder and then turn it into
 * collision warnings on the caller's list. A failing status returns at once, so no warning is
 * added after a failed build.
 */
#include "service/derived_reports.h"

#include "dead_code/cleanup.h"
#include "evidence_ledger/ledger_recall.h"
#include "fact_graph/fact_graph.h"
#include "reuse/reuse.h"

namespace service {

namespace {

using Warnings = index_build::DerivedReportMaterializers::Warnings;

support::Status fact_graph_for_epoch(sql_index::Connection& connection, std::string_view hash,
                                     std::int64_t created_at_ms, Warnings& warnings) {
  fact_graph::BuildStats stats;
  QUOR_TRY_STATUS(fact_graph::materialize_code_structure_fact_graph_for_epoch(connection, hash, created_at_ms, stats));
  fact_graph::append_collision_warning(stats, warnings);
  return {};
}

// The patched file, named by path: no files row writes nothing.
support::Status fact_graph_for_file(sql_index::Connection& connection, std::string_view path, std::string_view hash,
                                    std::int64_t created_at_ms, Warnings& warnings) {
  QUOR_TRY(sql_index::Statement * stmt, connection.prepare_cached(R"sql(SELECT file_id FROM files WHERE path = ?1)sql"));
  QUOR_TRY_STATUS(stmt->bind_all(path));
  QUOR_TRY(bool row, stmt->step());
  // The 0 is only a filler: the function returns before using it when there was no row.
  const std::int64_t file_id = row ? stmt->column_int64(0) : 0;
  // The id is read out before this reset because a column is readable only while the statement
  // stands on its row. Resetting before the build also leaves the cached statement free for its
  // next use.
  QUOR_TRY_STATUS(stmt->reset());
  if (!row) return {};
  fact_graph::BuildStats stats;
  QUOR_TRY_STATUS(
      fact_graph::materialize_code_structure_fact_graph_for_file(connection, file_id, hash, created_at_ms, stats));
  fact_graph::append_collision_warning(stats, warnings);
  return {};
}

support::Status fact_graph_for_file_ids(sql_index::Connection& connection, std::span<const std::int64_t> ids,
                                        std::string_view hash, std::int64_t created_at_ms, Warnings& warnings) {
  // One stats object goes through the whole list and is read once after the loop, so the warning
  // step runs per list and not per file. If an id fails, the later ids are not built.
  fact_graph::BuildStats stats;
  for (std::int64_t id : ids) {
    QUOR_TRY_STATUS(
        fact_graph::materialize_code_structure_fact_graph_for_file(connection, id, hash, created_at_ms, stats));
  }
  fact_graph::append_collision_warning(stats, warnings);
  return {};
}

}  // namespace

const index_build::DerivedReportMaterializers& derived_report_materializers() {
  // Built on the first call, once even with several threads, and then shared by reference for the
  // rest of the program.
  static const index_build::DerivedReportMaterializers record = [] {
    index_build::DerivedReportMaterializers m;
    // This builder takes no warnings, so the lambda accepts the parameter unnamed just to fit the
    // record's signature.
    m.dead_code_candidates_for_epoch = [](sql_index::Connection& connection, std::int64_t epoch_id,
                                          std::int64_t created_at_ms, Warnings&) {
      return dead_code::cleanup::materialize_dead_code_candidates_for_epoch(connection, epoch_id, created_at_ms);
    };
    m.reuse_candidates_for_epoch = [](sql_index::Connection& connection, std::int64_t epoch_id,
                                      std::int64_t created_at_ms, Warnings&) {
      return reuse::materialize_reuse_opportunity_candidates_for_epoch(connection, epoch_id, created_at_ms);
    };
    m.fact_graph_for_epoch = fact_graph_for_epoch;
    m.fact_graph_for_file = fact_graph_for_file;
    m.fact_graph_for_file_ids = fact_graph_for_file_ids;
    m.ledger_recall_cache = evidence_ledger::ensure_maintenance_ledger_recall_cache_materialized;
    return m;
  }();
  return record;
}

}  // namespace service
