// The records of one indexed state: the content of summary.json (SqlSummary
// and its parts, with the index build's memory-pressure report) and of
// snapshot.json (SqlSnapshot); and the reports of the two maintenance
// candidate queries (written only).
//
// Each record has a file form (`to_json`: keys in declared order; what is
// left out when absent is fixed per record) and a strict reader (`read_*`:
// unknown keys ignored, a repeated key, a missing required key, a wrong type
// or an out-of-range integer fails; optional keys take their defaults). The
// readers throw json::ReadError; wrap them with json::read_value/read_json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"

namespace sql_index {

using support::json::u128;

// Named durations ("scanMs", "projectEdgeInsertCpuUs"), sorted by name.
using TimingMap = std::map<std::string, u128>;

inline constexpr const char* kSummaryKind = "quor_code_intelligence_sql_summary";
inline constexpr const char* kSnapshotKind = "quor_code_intelligence_sql_snapshot";
inline constexpr const char* kProducer = "quor-zero-rirudoraruvu-vrel";

// ---- memory pressure -----------------------------------------------------

enum class SqlMemoryPressureLevel { disabled, ok, soft, hard, fatal };

// "disabled", "ok", "soft", "hard", "fatal".
std::string_view memory_pressure_level_name(SqlMemoryPressureLevel level);
std::optional<SqlMemoryPressureLevel> parse_memory_pressure_level(std::string_view name);

struct SqlMemoryPressureEvent {
  std::string phase;
  std::uint64_t rss_kb = 0;
  std::optional<std::uint64_t> budget_kb;
  SqlMemoryPressureLevel level = SqlMemoryPressureLevel::ok;
  std::string action;  // "warn", "downgrade", "evict", "abort"
  std::int64_t at_ms = 0;
  bool operator==(const SqlMemoryPressureEvent&) const = default;
};

// The memory guard's report of one build ("SqlMemoryPressureReportV1").
// Every key is always written, absent values as null.
struct SqlMemoryPressureReport {
  std::string kind = "SqlMemoryPressureReportV1";
  std::uint32_t schema_version = 1;
  std::optional<std::uint64_t> budget_kb;
  std::optional<std::uint64_t> soft_threshold_kb;
  std::optional<std::uint64_t> hard_threshold_kb;
  std::optional<std::uint64_t> fatal_threshold_kb;
  std::uint64_t rss_start_kb = 0;
  std::uint64_t rss_last_kb = 0;
  std::uint64_t rss_peak_kb = 0;
  SqlMemoryPressureLevel level = SqlMemoryPressureLevel::disabled;
  bool low_memory_pragmas_active = false;
  bool adaptive_downgrade_active = false;
  bool downgraded = false;
  std::optional<std::string> downgrade_reason;
  std::vector<SqlMemoryPressureEvent> events;
  bool operator==(const SqlMemoryPressureReport&) const = default;
};

// ---- summary parts -------------------------------------------------------

struct SqlCapabilities {
  bool status = false;
  bool query_symbols = false;
  bool neighbors = false;
  bool impact = false;
  bool patch_file = false;
  bool auto_update = true;
  bool reindex = true;
  bool dead_code_candidates = true;
  bool reuse_opportunity_candidates = true;
  bool graph_traversal = false;
  bool callers = false;
  bool callees = false;
  bool embeddings = false;
  bool semantic_search = false;
  bool operator==(const SqlCapabilities&) const = default;
};

// "full".
std::string default_sqlite_hash_policy();
// "complete".
std::string default_sqlite_hash_status();

struct SqlArtifactPaths {
  std::string snapshot_path;
  std::string sqlite_path;
  std::string snapshot_hash;  // digest or "not-written"
  std::string sqlite_hash;    // digest or "deferred"
  std::string sqlite_hash_policy = default_sqlite_hash_policy();  // "full", "source-epoch-summary", "deferred"
  std::string sqlite_hash_status = default_sqlite_hash_status();  // "complete", "deferred"
  bool operator==(const SqlArtifactPaths&) const = default;
};

// The default (also what a summary without `derivedReports` reads as):
// "unknown" in the six status texts, empty epochs.
struct SqlDerivedReportsStatus {
  std::string status = "unknown";
  std::string policy = "unknown";
  std::string scope = "unknown";
  std::string dead_code_status = "unknown";
  std::string reuse_status = "unknown";
  std::string fact_graph_status = "unknown";
  std::string dead_code_candidates_epoch;
  std::string reuse_candidates_epoch;
  bool operator==(const SqlDerivedReportsStatus&) const = default;
};

struct SqlArtifactLimits {
  std::uint64_t max_depth = 5;
  std::uint64_t default_max_paths = 1000;
  std::uint64_t default_fanout = 50;
  bool operator==(const SqlArtifactLimits&) const = default;
};

// Files per path category; a category with no file is not listed.
struct SqlCategoryCounts {
  support::json::CountMap file_roles;
  support::json::CountMap path_surfaces;
  support::json::CountMap service_surfaces;
  bool empty() const { return file_roles.empty() && path_surfaces.empty() && service_surfaces.empty(); }
  bool operator==(const SqlCategoryCounts&) const = default;
};

// The whole of summary.json.
struct SqlSummary {
  std::string kind = kSummaryKind;
  std::uint32_t schema_version = 1;
  std::string producer = kProducer;
  std::string repo_root_real_path;
  std::string artifact_root;
  std::string source_epoch_hash;  // digest or "not-computed"
  std::uint32_t sqlite_schema_version = 6;
  std::string readiness_status;  // "ready", "truncated", "stale"
  std::string index_freshness;   // "fresh", "stale"
  bool complete = false;
  bool source_writes = false;
  CountReceipt counts;
  SqlCapabilities capabilities;
  SqlArtifactPaths artifacts;
  SqlDerivedReportsStatus derived_reports;
  SqlArtifactLimits limits;
  TimingMap timings_ms;        // left out when empty
  TimingMap phase_timings_ms;  // left out when empty
  support::json::CountMap work_counters;  // left out when empty
  SqlCategoryCounts category_counts;      // left out when all three maps are empty
  std::optional<SqlMemoryPressureReport> memory_pressure;  // left out when absent
  std::vector<std::string> warnings;
  bool operator==(const SqlSummary&) const = default;
};

// ---- snapshot ------------------------------------------------------------

struct SnapshotFileEntry {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<std::string> language;  // left out when absent
  std::string content_hash;
  std::uint64_t size_bytes = 0;
  std::string modified_nanos;  // decimal text
  bool operator==(const SnapshotFileEntry&) const = default;
};

// The whole of snapshot.json (only ever written).
struct SqlSnapshot {
  std::string kind = kSnapshotKind;
  std::uint32_t schema_version = 1;
  std::string producer = kProducer;
  std::string repo_root_real_path;
  std::string source_epoch_hash;
  u128 generated_at_ms = 0;
  std::uint64_t max_files = 0;
  bool complete = false;
  std::vector<SnapshotFileEntry> files;
  bool operator==(const SqlSnapshot&) const = default;
};

// ---- maintenance candidate reports ---------------------------------------
//
// The reported form of the dead-code and reuse-opportunity candidate
// queries. Optional fields are left out when absent, never written as null;
// every other field is always written. The JSON-valued fields hold what the
// queries built; the guard flags are fixed.

// One reported dead-code candidate.
struct SqlDeadCodeCandidate {
  std::string candidate_id;
  std::string candidate_kind;
  std::string stable_candidate_key;
  std::string repo_epoch_hash;
  std::optional<std::string> scope_policy_hash;
  double confidence = 0.0;
  std::string severity;
  std::string verification_status;
  support::json::Value reason_codes;
  support::json::Value evidence;
  support::json::Value counter_evidence;
  support::json::Value ledger_prior;
  support::json::Value evidence_envelope;
  std::optional<std::string> path;
  std::optional<std::string> stable_key;
  std::optional<std::string> symbol_stable_key;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> start_line;
  double rank_score = 0.0;
  support::json::Value rank_policy;
  bool candidate_only = true;
  bool destructive_action_allowed = false;
  bool operator==(const SqlDeadCodeCandidate&) const = default;
};

struct SqlDeadCodeCandidatesReport {
  std::string op = "dead_code_candidates";
  std::uint64_t candidate_count = 0;
  std::vector<SqlDeadCodeCandidate> candidates;
  ReportBasis basis;
  bool destructive_action_allowed = false;
  std::vector<std::string> safety_language = {"candidate, not proof", "report_only", "candidate_only",
                                              "requires_human_verification_before_delete"};
  std::vector<std::string> warnings;
  bool operator==(const SqlDeadCodeCandidatesReport&) const = default;
};

// One place that takes part in a reuse opportunity.
struct SqlReuseOpportunityCandidateRef {
  std::string path;
  std::string stable_key;
  std::string display_name;
  std::optional<std::uint64_t> start_line;
  std::string role;
  support::json::Value evidence;
  bool operator==(const SqlReuseOpportunityCandidateRef&) const = default;
};

// One reported reuse-opportunity candidate.
struct SqlReuseOpportunityCandidate {
  std::string candidate_id;
  std::string candidate_kind;
  std::string stable_key;
  std::string repo_epoch_hash;
  std::string scope_policy_hash;
  std::string reuse_subtype;
  std::string reuse_opportunity_id;
  std::optional<std::string> compatibility_kind;
  support::json::Value compatibility_candidate_ids;
  std::string family_id;
  std::string shared_shape_name;
  std::string group_token;
  std::uint64_t repeated_behavior_count = 0;
  std::uint64_t file_count = 0;
  std::uint64_t symbol_count = 0;
  double confidence = 0.0;
  std::string severity;
  double review_priority_score = 0.0;
  double reuse_fit_score = 0.0;
  double actionability_score = 0.0;
  double similarity_score = 0.0;
  double naming_similarity = 0.0;
  double token_overlap = 0.0;
  double graph_surface_closeness = 0.0;
  double boundary_pressure = 0.0;
  bool missing_shared_home = false;
  support::json::Value reason_codes;
  support::json::Value evidence;
  support::json::Value negative_evidence;
  support::json::Value ledger_prior;
  support::json::Value evidence_envelope;
  support::json::Value verification_plan;
  std::string resolution_status;
  std::vector<SqlReuseOpportunityCandidateRef> refs;
  double rank_score = 0.0;
  support::json::Value rank_policy;
  bool candidate_only = true;
  bool review_only = true;
  bool destructive_action_allowed = false;
  bool auto_refactor_allowed = false;
  bool operator==(const SqlReuseOpportunityCandidate&) const = default;
};

struct SqlReuseOpportunityCandidatesReport {
  std::string op = "reuse_opportunity_candidates";
  std::uint64_t candidate_count = 0;
  std::vector<SqlReuseOpportunityCandidate> candidates;
  ReportBasis basis;
  bool destructive_action_allowed = false;
  bool auto_refactor_allowed = false;
  std::vector<std::string> safety_language = {"no automatic refactor", "report_only", "candidate_only",
                                              "requires_human_verification_before_refactor"};
  std::vector<std::string> warnings;
  bool operator==(const SqlReuseOpportunityCandidatesReport&) const = default;
};

// ---- JSON forms ----------------------------------------------------------

support::json::Value to_json(const SqlMemoryPressureEvent& event);
support::json::Value to_json(const SqlMemoryPressureReport& report);
support::json::Value to_json(const SqlCapabilities& capabilities);
support::json::Value to_json(const SqlArtifactPaths& paths);
support::json::Value to_json(const SqlDerivedReportsStatus& status);
support::json::Value to_json(const SqlArtifactLimits& limits);
support::json::Value to_json(const SqlCategoryCounts& counts);
support::json::Value to_json(const SqlSummary& summary);
support::json::Value to_json(const SnapshotFileEntry& entry);
support::json::Value to_json(const SqlSnapshot& snapshot);
// Taken by value: a caller that moves the report in spares a copy of every
// candidate's JSON.
support::json::Value to_json(SqlDeadCodeCandidate candidate);
support::json::Value to_json(SqlDeadCodeCandidatesReport report);
support::json::Value to_json(const SqlReuseOpportunityCandidateRef& ref);
support::json::Value to_json(const SqlReuseOpportunityCandidate& candidate);
support::json::Value to_json(const SqlReuseOpportunityCandidatesReport& report);
support::json::Value timing_map_value(const TimingMap& timings);

SqlMemoryPressureEvent read_memory_pressure_event(const support::json::Value& v);
SqlMemoryPressureReport read_memory_pressure_report(const support::json::Value& v);
SqlSummary read_sql_summary(const support::json::Value& v);

}  // namespace sql_index
