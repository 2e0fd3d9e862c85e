// Drift facts: where a caller's context packet has drifted from the code
// index and from the connected-surface analysis of the same request (stale
// path references, a different change shape, missing or over-included
// surfaces, over-breadth, repeated behaviour flagged by the stored reuse
// candidates). Read-only and report-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "change_planning/connected_surface.h"
#include "change_planning/drift_facts_support.h"
#include "sql_index/receipts.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

// The drift facts read the request fields of the coverage analysis, which
// they run on a copy of their input.
using DriftFactsSqlInput = ConnectedSurfaceCoverageSqlInput;

struct DriftConnectedSurfaceSummary {
  std::string report_kind;
  std::string change_shape;
  std::optional<std::string> expected_change_shape;
  double required_coverage = 0;
  std::uint64_t missing_critical_count = 0;
  std::uint64_t over_included_surface_count = 0;
  std::optional<double> surface_precision;
};

// The report's fixed "noLiveInvariants" object
// (`drift_facts::drift_no_live_invariants()`).
struct DriftNoLiveInvariants {};

struct DriftFactsSqlReport {
  std::string op = "drift_evaluation_facts";
  std::string report_kind = "drift_evaluation_facts";
  std::uint32_t version = 1;
  std::string case_id;
  std::string mode;
  std::uint64_t finding_count = 0;
  std::vector<DriftFinding> findings;
  DriftConnectedSurfaceSummary connected_surface;
  DriftMetrics metrics;
  DriftNoLiveInvariants no_live_invariants;
  sql_index::ReportBasis basis;
  std::vector<std::string> warnings;
};

namespace drift_facts {

// Errors: the connected-surface analysis's, the summary reader's, or
// "sqlite error: {e}". Reuse-table failures are warnings.
support::Result<DriftFactsSqlReport> drift_facts_sql(const std::filesystem::path& artifact_root,
                                                     DriftFactsSqlInput input);

// The candidate's references as "symbol" refs, in path, line, name order.
support::Result<std::vector<DriftEvidenceRef>> reuse_refs(sql_index::Connection& db, const std::string& candidate_id);

support::json::Value drift_no_live_invariants();

}  // namespace drift_facts

support::json::Value to_json(const DriftConnectedSurfaceSummary& summary);
support::json::Value to_json(const DriftNoLiveInvariants& invariants);
support::json::Value to_json(const DriftFactsSqlReport& report);

}  // namespace change_planning
