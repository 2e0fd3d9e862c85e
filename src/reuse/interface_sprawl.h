// Interface sprawl: the records of the report, and the pure functions the
// analysis is made of (path normalisation, root segments, the words and
// family tokens of an export, the surface of a path, and the building and
// scoring of one candidate). Reading the exports and filling the report is
// the service's interface-sprawl op.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_index/receipts.h"
#include "support/json.h"

namespace reuse {

// The op's input, filled from the request fields of the same names.
struct InterfaceSprawlSqlInput {
  std::vector<std::string> changed_paths;
  std::optional<std::string> query;
  std::optional<std::string> candidate_kind;
  std::optional<std::string> path;
  std::optional<std::string> changed_path;
  support::json::Value evidence;  // null when the request has none
  std::uint64_t limit = 500;
};

// One public export as read from the index.
struct ExportRow {
  std::string path;
  std::string export_name;
  std::string export_kind;
  std::optional<std::string> stable_key;
  std::optional<std::string> kind;  // symbol kind
  std::optional<std::uint64_t> source_line;
};

struct InterfaceSprawlRef {
  std::string path;
  std::string symbol;
  std::optional<std::string> stable_key;
  std::string surface;
  std::optional<std::string> package_name;
  std::optional<std::string> app_name;
  std::string ref_shape;
  std::optional<std::uint64_t> line;
};

struct InterfaceSprawlCoordinationCost {
  std::uint64_t surface_count = 0;
  std::uint64_t package_count = 0;
  std::uint64_t app_count = 0;
  std::uint64_t ref_shape_count = 0;
  std::uint64_t export_count = 0;
  double score = 0;
};

struct InterfaceSprawlCandidate {
  std::string candidate_id;
  std::string kind = "interface_sprawl";
  std::string group_id;
  std::string interface_family;
  std::string title;
  std::string severity;
  std::string impact_area = "developer_velocity";
  std::string impact_summary;
  double confidence = 0;
  std::uint64_t distinct_path_count = 0;
  std::uint64_t distinct_surface_count = 0;
  std::uint64_t export_count = 0;
  std::uint64_t symbol_count = 0;
  InterfaceSprawlCoordinationCost coordination_cost;
  std::vector<InterfaceSprawlRef> refs;
  std::vector<std::string> reason_codes;
  std::vector<std::string> routing_reason_codes;
  std::string suggested_action;
  std::vector<std::string> negative_evidence;
  bool missing_shared_home = true;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
  bool destructive_action_prohibited = true;
};

struct InterfaceSprawlMetrics {
  std::uint64_t export_rows_scanned = 0;
  std::uint64_t groups_considered = 0;
  std::uint64_t candidate_count = 0;
  bool every_candidate_has_evidence = true;
  bool every_candidate_report_only = true;
  std::uint64_t missing_shared_home_candidates = 0;
};

struct InterfaceSprawlNoLiveInvariants {
  bool all_satisfied = true;
  bool source_writes = false;
  bool provider_calls = false;
  bool network_calls = false;
  bool filesystem_source_scan = false;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
};

struct InterfaceSprawlSqlReport {
  std::string op = "interface_sprawl";
  std::uint32_t schema_version = 1;
  std::string kind = "interface_sprawl";
  std::string report_kind = "interface_sprawl";
  std::uint64_t candidate_count = 0;
  std::vector<InterfaceSprawlCandidate> candidates;
  InterfaceSprawlMetrics metrics;
  InterfaceSprawlNoLiveInvariants no_live_invariants;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
  sql_index::ReportBasis basis;
  std::vector<std::string> warnings;
};

// JSON forms, keys in declared order; absent values of a ref written as null.
support::json::Value to_json(const InterfaceSprawlRef& ref);
support::json::Value to_json(const InterfaceSprawlCoordinationCost& cost);
support::json::Value to_json(const InterfaceSprawlCandidate& candidate);
support::json::Value to_json(const InterfaceSprawlMetrics& metrics);
support::json::Value to_json(const InterfaceSprawlNoLiveInvariants& invariants);
support::json::Value to_json(const InterfaceSprawlSqlReport& report);

namespace interface_sprawl {

// Trimmed; every leading "./" removed, then leading and trailing "/"; then
// "\" turned into "/". May be empty.
std::string normalize_path(std::string_view path);
// The segment after the first segment equal to `root` ("/"-split, empty
// segments kept); nothing when there is none or it is the last segment.
std::optional<std::string> named_root(std::string_view path, std::string_view root);
// A new piece before every ASCII capital that follows a non-empty piece;
// "FooBarXML" gives Foo, Bar, X, M, L.
std::vector<std::string> split_camel(std::string_view text);
// The fifteen words too common to name a family.
bool generic_token(std::string_view word);
// The row's family tokens, each once, in ascending order.
std::vector<std::string> family_tokens(const ExportRow& row, const InterfaceSprawlSqlInput& input);
// "test", "docs", "app", "convex" or "package".
std::string_view surface_of_path(std::string_view path);
// Under a shared, contracts, types or interfaces folder, or an index.ts /
// mod.rs.
bool shared_home(std::string_view path);
// "type_export" when the kind (the symbol kind, else the export kind)
// contains "type" or "interface", case-sensitive; else "function_export".
std::string_view ref_shape(const ExportRow& row);
InterfaceSprawlRef ref_from_row(const ExportRow& row);

}  // namespace interface_sprawl

// One family's candidate, or nothing when its exports span fewer than two
// paths or two surfaces, or any of its paths is a shared home.
std::optional<InterfaceSprawlCandidate> interface_sprawl_candidate(std::string_view token,
                                                                   const std::vector<InterfaceSprawlRef>& refs);

}  // namespace reuse
