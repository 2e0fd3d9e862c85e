// The pieces drift facts are built from: the drift records, the stable
// finding id, the reference makers and their de-duplication, the metrics,
// the path-reference harvest of a context packet, the existence checks
// against the index, the expectation readers and the reuse row readers.
// Read-only: nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "change_planning/connected_surface.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "support/result.h"

namespace change_planning {

struct DriftEvidenceRef {
  std::string kind;
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> path;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> line_start;
  std::optional<std::string> source;
};

struct DriftRepairHint {
  std::string summary;
  std::vector<std::string> suggested_path_patterns;
  std::vector<std::string> review_questions;
};

struct DriftActionCandidate {
  std::string action_kind;
  std::string label;
  std::string description;
  std::vector<DriftEvidenceRef> target_refs;
  bool report_only = true;
  bool advisory_only = true;
  bool auto_apply = false;
  bool destructive = false;
  bool canon_mutation = false;
};

struct DriftConnectedSurfaceFinding {
  std::vector<std::string> missing_surface_kinds;
  std::vector<std::string> over_included_surface_kinds;
  std::vector<std::string> matched_paths;
  std::vector<std::string> suggested_path_patterns;
};

struct DriftArchitectureReuseFinding {
  std::string pattern_id;
  std::string duplicate_signature;
  std::uint64_t duplicate_count = 0;
  std::vector<DriftEvidenceRef> duplicate_refs;
  std::vector<DriftEvidenceRef> expected_shared_refs;
  std::vector<std::string> connected_surface_kinds;
};

struct DriftFinding {
  std::string finding_id;
  std::string fingerprint;
  std::string kind;
  std::string mode;
  std::string severity;
  double confidence = 0;
  std::string title;
  std::string summary;
  std::string explanation;
  std::vector<DriftEvidenceRef> evidence_refs;
  std::vector<DriftEvidenceRef> source_refs;
  std::vector<DriftEvidenceRef> receipt_refs;
  std::optional<DriftConnectedSurfaceFinding> connected_surface;
  std::optional<DriftArchitectureReuseFinding> architecture_reuse;
  DriftRepairHint repair_hint;
  std::vector<DriftActionCandidate> action_candidates;
  bool report_only = true;
  bool advisory_only = true;
  bool auto_apply_prohibited = true;
  bool destructive_action_prohibited = true;
  bool canon_mutation_prohibited = true;
};

struct DriftMetrics {
  std::uint64_t stale_reference_count = 0;
  std::uint64_t connected_surface_missing_count = 0;
  std::uint64_t connected_surface_overincluded_count = 0;
  std::uint64_t architecture_reuse_drift_count = 0;
  std::uint64_t contract_mismatch_count = 0;
  bool every_finding_has_evidence = true;
  bool every_finding_report_only = true;
};

struct ReuseDriftRow {
  std::string candidate_id;
  std::string reuse_subtype;
  std::string family_id;
  std::string shared_shape_name;
  std::string group_token;
  std::uint64_t repeated_behavior_count = 0;
  double confidence = 0;
  std::string severity;
  bool missing_shared_home = false;
  std::vector<DriftEvidenceRef> refs;
};

support::json::Value to_json(const DriftEvidenceRef& ref);
support::json::Value to_json(const DriftRepairHint& hint);
support::json::Value to_json(const DriftActionCandidate& action);
support::json::Value to_json(const DriftConnectedSurfaceFinding& part);
support::json::Value to_json(const DriftArchitectureReuseFinding& part);
support::json::Value to_json(const DriftFinding& finding);
support::json::Value to_json(const DriftMetrics& metrics);

namespace drift_facts_support {

// "drv_" and the first 12 hex digits of SHA-256 of "{prefix}|{a}|{b}|{c}".
std::string stable_id(std::string_view prefix, std::string_view a, std::string_view b, std::string_view c);

DriftFinding make_finding(const std::string& case_id, const std::string& mode, const std::string& kind,
                          const std::string& severity, double confidence, const std::string& key,
                          const std::string& title, const std::string& summary, const std::string& explanation,
                          const std::vector<DriftEvidenceRef>& evidence_refs,
                          const std::vector<DriftEvidenceRef>& source_refs,
                          std::optional<DriftConnectedSurfaceFinding> connected_surface,
                          std::optional<DriftArchitectureReuseFinding> architecture_reuse, DriftRepairHint repair_hint,
                          std::vector<DriftActionCandidate> actions);

DriftEvidenceRef context_packet_ref(const std::string& packet_id);
std::vector<DriftEvidenceRef> source_refs(const std::string& case_id, const std::string& packet_id);
DriftEvidenceRef path_ref(const std::string& path, const std::string& source);
// Keyed by "{kind}:{id}:{path}:{symbol}"; a later duplicate replaces an
// earlier one; ordered by the key text.
std::vector<DriftEvidenceRef> unique_refs(const std::vector<DriftEvidenceRef>& refs);
DriftActionCandidate action(const std::string& action_kind, const std::string& label, const std::string& description,
                            const std::vector<DriftEvidenceRef>& targets);
DriftRepairHint repair(const std::string& summary, std::vector<std::string> patterns,
                       std::vector<std::string> questions);
DriftMetrics drift_metrics(const std::vector<DriftFinding>& findings);

// "sqlite error: {e}" on failure.
support::Result<bool> table_exists(sql_index::Connection& db, std::string_view table);
support::Result<std::set<std::string>> existing_paths(sql_index::Connection& db, const std::set<std::string>& paths);

std::vector<std::string> paths_for_surface(const std::vector<EvidenceItem>& items, std::string_view kind);
double min_surface_precision(const support::json::Value& packet);
std::set<std::string> expected_surface_kinds(const support::json::Value& packet,
                                             const ConnectedSurfaceCoverageSqlReport& report);
// Adds the packet's path-bearing strings to `out`. Nesting is bounded by
// the request reader.
void collect_path_refs_inner(const support::json::Value& value, const std::optional<std::string>& key,
                             std::set<std::string>& out);

// A "symbol" reference of a reuse ref row (path, stable key, display name,
// start line).
DriftEvidenceRef reuse_ref(std::string path, std::string stable_key, std::string display_name,
                           std::optional<std::int64_t> start_line);
// The references that name a package surface (index.ts, mod.rs,
// package.json), in list order.
std::vector<DriftEvidenceRef> package_surface_refs(const std::vector<DriftEvidenceRef>& refs);

}  // namespace drift_facts_support

}  // namespace change_planning
