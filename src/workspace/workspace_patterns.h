// Code patterns the workspace has learned (rows of `code_patterns` with
// their activity) and, for a few well-known concerns, example symbols found
// across the members by a small search per template term.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "workspace/workspace.h"

namespace workspace {

struct SqlWorkspacePatternRow {
  std::string pattern_key;
  std::string pattern_kind;
  std::optional<std::string> description;
  support::json::Value example_refs;  // an empty array when absent or not JSON
  double confidence = 0.0;
  std::int64_t hit_count = 0;
  std::int64_t success_count = 0;
  double activity_score = 0.0;
  std::string memory_status = "candidate";
  std::string belief = "local";
};
support::json::Value to_json(const SqlWorkspacePatternRow& row);

struct SqlWorkspacePatternsReport {
  std::string op = "workspace_patterns";
  std::optional<std::string> set_key;
  std::string scope;
  std::uint64_t pattern_count = 0;
  std::vector<SqlWorkspacePatternRow> patterns;
  std::optional<std::string> template_name;  // key "template"
  std::vector<std::string> template_terms;
  std::uint64_t seed_count = 0;
  std::vector<SqlWorkspaceSymbolHit> seeds;
  bool source_writes = false;
  std::vector<std::string> warnings;
};
support::json::Value to_json(const SqlWorkspacePatternsReport& report);

struct SqlPatternTemplate {
  std::string_view name;
  std::vector<std::string_view> terms;  // eight, in search order
};

// "auth", "data_flow" or "component", matched after lower-casing ASCII
// letters and reading "-" as "_"; nothing for any other name.
std::optional<SqlPatternTemplate> pattern_template(std::string_view name);

// The LIKE pattern of a text filter: "%" + the text with ASCII letters
// lower-cased and "\", "%", "_" escaped by "\" + "%".
std::string pattern_text_filter(std::string_view query);

// Stored patterns (by confidence, then key; filtered by kind and, unless
// the query names a template, by text), and for a template the best
// distinct hits of searching its first six terms. Records the event
// "pattern_candidate_seen".
support::Result<SqlWorkspacePatternsReport> patterns_sql(const std::filesystem::path& artifact_root,
                                                         const std::optional<std::string>& set_key,
                                                         const std::optional<std::string>& pattern_kind,
                                                         const std::optional<std::string>& query,
                                                         std::uint64_t limit,
                                                         std::optional<SqlWorkspaceQueryScope> scope);

}  // namespace workspace
