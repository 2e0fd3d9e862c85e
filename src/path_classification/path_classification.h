// Deterministic classification of repository paths.
//
// A path (and optionally its language) maps to role flags, a role score,
// file and member roles, a review family, a surface bucket, service-surface
// hints, evidence labels and the reason codes that explain them. The result
// is a pure function of the text: no file, clock, environment or database is
// read, so any number of threads may classify at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace path_classification {

enum class FileRole : std::uint8_t { source, test, docs, config, generated, fixture, unknown };

enum class MemberRole : std::uint8_t {
  primary_code,
  targeted_test,
  user_docs,
  config_policy,
  package_export,
  ui_surface,
  runtime_entrypoint,
  service_contract,
  data_model,
  observability,
  ops_deploy,
  generated_artifact,
  unknown,
};

enum class ReviewFamily : std::uint8_t {
  mcp,
  ai,
  agent,
  context,
  impact,
  graph,
  indexing,
  review,
  proof,
  test,
  eval,
  program,
  growth,
  runtime,
  sync,
  memory,
  contracts,
  interface,
  api,
  data,
  config,
  cli_tools,
  ui,
  design,
  docs,
  ops,
  security,
  observability,
  generated,
  external,
  package,
  code,
};

enum class SurfaceBucket : std::uint8_t {
  code,
  tests,
  docs,
  config,
  ui,
  data,
  ops,
  external,
  generated,
  package,
  security,
  observability,
  unknown,
};

enum class ServiceSurface : std::uint8_t {
  api,
  http_client,
  queue,
  topic,
  stream,
  datastore,
  cache,
  object_store,
  search_index,
  vector_store,
  observability_sink,
  config,
  secret,
  feature_flag,
  runtime,
  deployment_runtime,
  auth_provider,
  payment_provider,
  email_provider,
  ai_provider,
  external_service,
  unknown,
};

// Stored names ("source", "primaryCode", "cliTools", "code", "httpClient").
std::string_view name(FileRole r);
std::string_view name(MemberRole r);
std::string_view name(ReviewFamily f);
std::string_view name(SurfaceBucket b);
std::string_view name(ServiceSurface s);
// Reason codes of the two role lists ("file_role_source",
// "path_member_role_primary_code").
std::string_view reason_code(FileRole r);
std::string_view reason_code(MemberRole r);

// Sorts hints by stored name and removes duplicates.
void sort_hints(std::vector<ServiceSurface>& hints);
// Compact JSON array of the hint names, "[]" when empty.
std::string hints_json(const std::vector<ServiceSurface>& hints);
// Compact JSON array of texts (reason codes column).
std::string string_list_json(const std::vector<std::string>& items);

inline constexpr std::string_view kPolicyVersion = "deterministic_path_classification_v1";
inline constexpr std::string_view kPolicySource = "zero-rirudoraruvu-vrel;calibrated-with-20260608-path-audits";

struct DeterministicPathClassificationV1 {
  std::string normalized_path;
  bool is_implementation_like = false;
  bool is_test = false;
  bool is_docs = false;
  bool is_config = false;
  bool is_generated_or_vendor = false;
  bool is_fixture = false;
  bool is_readme_or_index = false;
  bool is_planning_or_report = false;
  bool is_entrypoint_or_framework_convention = false;
  double role_score = 0.0;
  FileRole file_role = FileRole::unknown;
  MemberRole member_role = MemberRole::unknown;
  ReviewFamily review_family = ReviewFamily::code;
  SurfaceBucket surface_bucket = SurfaceBucket::unknown;
  std::vector<ServiceSurface> service_surface_hints;
  std::vector<std::string_view> team_focus_lenses;
  std::vector<std::string_view> test_kinds;
  std::vector<std::string_view> critical_surfaces;
  std::vector<std::string_view> evidence_roles;
  std::string_view primary_evidence_role = "other";
  std::vector<std::string> reason_codes;
  std::string_view policy_version = kPolicyVersion;
  std::string_view policy_source = kPolicySource;
};

// Repository-relative path to classifier text: components joined by "/"
// (repeated separators and inner "." dropped), backslashes turned into "/",
// leading "./" stripped, ASCII letters lower-cased.
std::string normalize_path(const std::filesystem::path& path);

// Classifies an already normalized path. A language other than "path_only"
// marks the content as source; it changes nothing else.
DeterministicPathClassificationV1 classify_normalized_path(std::string_view normalized_path,
                                                           std::optional<std::string_view> language);
// The test role alone: classify_normalized_path(normalized_path, any).is_test,
// without the rest of the classification.
bool is_test_normalized_path(std::string_view normalized_path);

// Light normalization of a stored path text (backslashes, leading "./",
// ASCII case; no component splitting), then classify_normalized_path.
DeterministicPathClassificationV1 classify_path_str(std::string_view path,
                                                    std::optional<std::string_view> language);

// ---- shared terms and predicates -------------------------------------------

struct PathTerms {
  std::string_view path;
  std::vector<std::string_view> segments;
  std::string_view file_name;
  std::string_view stem;
  std::optional<std::string_view> extension;
};
// Views into `path`, which must outlive the result.
PathTerms path_terms(std::string_view path);

bool has_segment(const std::vector<std::string_view>& segments, std::initializer_list<std::string_view> words);
bool has_path_word(std::string_view path, std::string_view word);
std::optional<std::string_view> extension(std::string_view file_name);
bool is_source_extension(std::optional<std::string_view> ext);
bool api_like_path(std::string_view path, std::string_view file_name);
bool data_like_path(std::string_view path, std::string_view file_name);
bool framework_route_like_path(std::string_view path, std::string_view file_name, std::string_view stem);
bool runtime_entrypoint_like_path(std::string_view path, std::string_view file_name);
bool is_config_path(const std::vector<std::string_view>& segments, std::string_view file_name,
                    std::optional<std::string_view> ext);
void push_reason(std::vector<std::string>& reasons, std::string_view code);

// Small text helpers shared by the classifier and the audit.
bool contains(std::string_view text, std::string_view word);
bool contains_any_of(std::string_view text, std::initializer_list<std::string_view> words);
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words);
using support::ascii_lower;
using support::trim_unicode;

}  // namespace path_classification
