// The canonical scope-policy hash: a caller's scope policy read into fifteen
// members, its path and name lists normalised, sorted and de-duplicated,
// written as one compact JSON text in a fixed member order, and hashed with
// SHA-256 (64 lower-case hex digits, no prefix). Two policies that differ
// only in form hash alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace evidence_ledger::scope_hash {

// A member that is absent or of the wrong JSON type takes its default; other
// keys are ignored; a repeated key counts by its last value.
struct ScopePolicyInput {
  std::int64_t schema_version = 1;
  bool case_sensitive = false;
  std::vector<std::string> excluded_files;
  std::vector<std::string> excluded_paths;
  std::vector<std::string> excluded_repos;
  std::vector<std::string> extensions;
  std::string git_mode;
  bool ignored_files_scanned = false;
  std::vector<std::string> included_paths;
  std::vector<std::string> included_repos;
  bool index_nested_repos = false;
  std::optional<std::int64_t> max_files;
  std::string non_git_mode;
  bool respect_git_ignore = false;
  std::string symlink_policy;

  // Fails with "scope policy must be a JSON object" for any other value.
  static support::Result<ScopePolicyInput> from_value(const support::json::Value& value);
};

// The policy after canonicalization (same members).
struct CanonicalScopePolicy {
  ScopePolicyInput members;
};

// Backslashes to '/', runs of '/' collapsed, one leading "./" dropped, a
// trailing '/' dropped unless the text is "/".
std::string normalize_scope_path(std::string_view path);

// Each element (normalised when asked), sorted by bytes, duplicates removed.
std::vector<std::string> canon_array(const std::vector<std::string>& items, bool normalize_paths);

CanonicalScopePolicy canonicalize_scope_policy(const ScopePolicyInput& policy);

// The canonical text: members in the fixed order, schemaVersion first.
std::string serialize_canonical_scope_policy(const CanonicalScopePolicy& policy);

// SHA-256 hex of the canonical text of the canonicalized policy.
std::string scope_policy_hash(const ScopePolicyInput& policy);

// Building blocks of the text: one quoted and escaped text, one integer,
// one "key":value member (with a leading comma unless it is the first).
void json_scalar(std::string& out, std::string_view text);
void json_scalar(std::string& out, std::int64_t number);
void push_kv(std::string& out, std::string_view key, std::string_view raw_value);

}  // namespace evidence_ledger::scope_hash
