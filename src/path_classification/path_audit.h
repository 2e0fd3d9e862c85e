// The `audit-paths` command: classifies a list of repository paths (lines of
// repo, tab, path), counts roles, families, surfaces and extensions, finds
// paths whose names look like service code without a matching class, gathers
// service-connection candidates, optionally backs them with graph evidence
// from an existing code index, and builds the typed candidate graph. Output
// files are written only when an output directory is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path_classification/path_audit_candidates.h"
#include "path_classification/service_connection_candidates.h"
#include "support/json.h"
#include "support/result.h"

namespace path_classification::path_audit {

struct AuditPathsCommand {
  std::optional<std::filesystem::path> input;        // absent: standard input
  std::optional<std::filesystem::path> out_dir;      // absent: no file written
  std::optional<std::filesystem::path> sqlite_path;  // code index for graph evidence
  std::string label = "vrel-path-audit";
};

using NameCounts = std::map<std::string, std::uint64_t>;

struct PathAuditCounts {
  NameCounts file_roles;
  NameCounts extensions;
  NameCounts member_roles;
  NameCounts review_families;
  NameCounts path_surfaces;
  NameCounts service_surfaces;
};

struct MissBucket {
  std::uint64_t count = 0;
  std::vector<std::string> examples;  // "{repo}:{path}", first 20
};

struct RepoMissSummary {
  std::string repo_id;
  std::uint64_t miss_count = 0;
};

struct PathAuditReport {
  std::string kind = "quor_vrel_path_surface_audit_v1";
  std::uint32_t schema_version = 1;
  std::string label;
  std::string policy_version;
  std::string policy_source;
  std::uint64_t repo_count = 0;
  std::uint64_t path_count = 0;
  std::uint64_t service_signal_path_count = 0;
  std::uint64_t service_no_signal_path_count = 0;
  std::uint64_t service_candidate_count = 0;
  std::uint64_t graph_backed_service_candidate_count = 0;
  std::uint64_t test_graph_backed_service_candidate_count = 0;
  PathAuditCounts counts;
  std::map<std::string, MissBucket> miss_buckets;
  std::vector<ServiceConnectionCandidate> service_candidates;
  std::vector<service_connection_candidates::ServiceConnectionCandidateV1> service_connection_candidates;
  NameCounts service_candidate_kind_counts;
  NameCounts service_candidate_direction_counts;
  NameCounts service_candidate_evidence_tier_counts;
  NameCounts service_candidate_miss_bucket_counts;
  service_connection_candidates::ServiceConnectionGraphReportV1 service_connection_graph;
  service_connection_candidates::ServiceGraphGuardrailsV1 service_graph_guardrails;
  std::vector<std::string> warnings;
  std::vector<RepoMissSummary> top_repos_by_miss_count;
  bool report_only = true;
  bool advisory_only = true;
  bool no_authority = true;
};

inline constexpr std::size_t kMaxMissExamples = 20;
inline constexpr std::size_t kMaxTypedCandidates = 500;
inline constexpr std::size_t kMaxMarkdownRows = 200;
inline constexpr std::size_t kMaxMarkdownGraphEvidence = 6;

inline constexpr std::string_view kReportFileName = "family-role-service-path-audit.json";
inline constexpr std::string_view kGraphFileName = "service_connection_candidate_graph.json";
inline constexpr std::string_view kMarkdownFileName = "family-role-service-path-audit.md";

// Runs the audit. Without `input`, the lines are read from `standard_input`
// (the overload without it reads std::cin). Fails, writing nothing, on
// unreadable or non-UTF-8 input and on a code index that cannot be read;
// fails on the first output file that cannot be written.
support::Result<PathAuditReport> audit_paths_tsv(AuditPathsCommand command, std::istream& standard_input);
support::Result<PathAuditReport> audit_paths_tsv(AuditPathsCommand command);

// The report with keys in declared order (the file form).
support::json::Value to_json(const PathAuditReport& report);
// The report as a value tree with every object's keys sorted (what the
// command line prints, compact).
support::json::Value report_value(const PathAuditReport& report);

// The Markdown document, ending with exactly one "\n".
std::string path_audit_markdown(const PathAuditReport& report);

// Path predicates of the audit (word tests on the ASCII-lowercased path).
bool contains_any(std::string_view path, std::initializer_list<std::string_view> words);
std::string extension_label(std::string_view path);
bool asset_like_path(std::string_view path);
bool service_like_path(std::string_view path);
// "service_candidate_" + first 16 hex digits of SHA-256 of the key.
std::string stable_candidate_id(std::string_view candidate_key);

}  // namespace path_classification::path_audit
