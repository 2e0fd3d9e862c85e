// The text is built by hand in one buffer: the member order is fixed (it
// does not follow the keys' byte order) and only the JSON escapes the
// format requires are used, so the hash does not depend on any writer's
// choices beyond those.
#include "evidence_ledger/scope_hash.h"

#include <algorithm>

#include "evidence_ledger/store.h"
#include "graph/utilities.h"

namespace evidence_ledger::scope_hash {

namespace json = support::json;
using store::payload_field;

namespace {

// Anything unusable is dropped without an error: a missing key or a non-array gives an empty list,
// and ["a", 1, "b"] reads as a and b. Order and duplicates are kept here because canon_array
// settles both later.
std::vector<std::string> string_items(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = payload_field(object, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& item : v->items()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

// The checks run left to right, so as_bool is reached only for a JSON boolean. The text "true" or
// the number 1 reads as false, just like an absent member.
bool bool_member(const json::Value& object, std::string_view key) {
  const json::Value* v = payload_field(object, key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// An absent member, a null and an empty text all become the empty string, so the three give the
// same hash.
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = payload_field(object, key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Writes the items in the order given, so the list must already have been through canon_array. An
// empty list gives [] rather than leaving the member out.
std::string array_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    json_scalar(out, items[i]);
  }
  out.push_back(']');
  return out;
}

std::string text_value(std::string_view text) {
  std::string out;
  json_scalar(out, text);
  return out;
}

std::string integer_value(std::int64_t n) {
  std::string out;
  json_scalar(out, n);
  return out;
}

// Returns JSON literals with static storage, so the view that push_kv takes of them cannot dangle.
const char* bool_value(bool b) { return b ? "true" : "false"; }

}  // namespace

support::Result<ScopePolicyInput> ScopePolicyInput::from_value(const json::Value& value) {
  if (!value.is_object()) return support::Error::invalid_input("scope policy must be a JSON object");
  ScopePolicyInput p;
  // A version that int_field refuses, such as a text, reads as 1 and so hashes like an absent one.
  p.schema_version = store::int_field(value, "schemaVersion").value_or(1);
  p.case_sensitive = bool_member(value, "caseSensitive");
  p.excluded_files = string_items(value, "excludedFiles");
  p.excluded_paths = string_items(value, "excludedPaths");
  p.excluded_repos = string_items(value, "excludedRepos");
  p.extensions = string_items(value, "extensions");
  p.git_mode = text_member(value, "gitMode");
  p.ignored_files_scanned = bool_member(value, "ignoredFilesScanned");
  p.included_paths = string_items(value, "includedPaths");
  p.included_repos = string_items(value, "includedRepos");
  p.index_nested_repos = bool_member(value, "indexNestedRepos");
  // Stays empty when there is no usable integer and is then written as null, so "no cap" and a cap
  // of 0 hash differently.
  p.max_files = store::int_field(value, "maxFiles");
  p.non_git_mode = text_member(value, "nonGitMode");
  p.respect_git_ignore = bool_member(value, "respectGitIgnore");
  p.symlink_policy = text_member(value, "symlinkPolicy");
  return p;
}

std::string normalize_scope_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // The backslash is converted before the test for a repeated slash, so a mixed run such as \/
    // also collapses to one.
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  // Runs once, after the loop, so ".//a" is already "./a" and becomes "a", while "././a" keeps one
  // "./". A bare "./" becomes the empty text.
  if (out.size() >= 2 && out.compare(0, 2, "./") == 0) out.erase(0, 2);
  if (out.size() >= 2 && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string> canon_array(const std::vector<std::string>& items, bool normalize_paths) {
  std::vector<std::string> out;
  out.reserve(items.size());
  // Normalising has to come before the sort: "./a" and "a" become equal only here, and std::unique
  // removes only neighbours that are equal.
  for (const auto& item : items) out.push_back(normalize_paths ? normalize_scope_path(item) : item);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

CanonicalScopePolicy canonicalize_scope_policy(const ScopePolicyInput& policy) {
  // Copies the whole policy first, so the scalar members pass through unchanged and only the six
  // lists are replaced. Repositories and extensions are sorted and de-duplicated but not treated
  // as paths.
  CanonicalScopePolicy c{policy};
  c.members.excluded_files = canon_array(policy.excluded_files, true);
  c.members.excluded_paths = canon_array(policy.excluded_paths, true);
  c.members.included_paths = canon_array(policy.included_paths, true);
  c.members.excluded_repos = canon_array(policy.excluded_repos, false);
  c.members.extensions = canon_array(policy.extensions, false);
  c.members.included_repos = canon_array(policy.included_repos, false);
  return c;
}

void json_scalar(std::string& out, std::string_view text) { json::write_string(out, text); }

void json_scalar(std::string& out, std::int64_t number) { out += std::to_string(number); }

// The raw value goes in unescaped and must already be finished JSON text. The last character of
// the buffer decides about the comma: '{' means that no member has been written yet. This holds
// because no value passed here ends in '{'; a text value always ends in its closing quote.
void push_kv(std::string& out, std::string_view key, std::string_view raw_value) {
  if (!out.empty() && out.back() != '{') out.push_back(',');
  json_scalar(out, key);
  out.push_back(':');
  out += raw_value;
}

std::string serialize_canonical_scope_policy(const CanonicalScopePolicy& policy) {
  const ScopePolicyInput& p = policy.members;
  // The order and spelling of these members are part of the hash. Moving, renaming or adding one
  // changes the hash of every policy, which then no longer matches the hashes already stored.
  std::string out = "{";
  push_kv(out, "schemaVersion", integer_value(p.schema_version));
  push_kv(out, "caseSensitive", bool_value(p.case_sensitive));
  push_kv(out, "excludedFiles", array_text(p.excluded_files));
  push_kv(out, "excludedPaths", array_text(p.excluded_paths));
  push_kv(out, "excludedRepos", array_text(p.excluded_repos));
  push_kv(out, "extensions", array_text(p.extensions));
  push_kv(out, "gitMode", text_value(p.git_mode));
  push_kv(out, "ignoredFilesScanned", bool_value(p.ignored_files_scanned));
  push_kv(out, "includedPaths", array_text(p.included_paths));
  push_kv(out, "includedRepos", array_text(p.included_repos));
  push_kv(out, "indexNestedRepos", bool_value(p.index_nested_repos));
  push_kv(out, "maxFiles", p.max_files ? integer_value(*p.max_files) : "null");
  push_kv(out, "nonGitMode", text_value(p.non_git_mode));
  push_kv(out, "respectGitIgnore", bool_value(p.respect_git_ignore));
  push_kv(out, "symlinkPolicy", text_value(p.symlink_policy));
  out.push_back('}');
  return out;
}

// Canonicalizes by itself, so callers may pass a policy straight from from_value. Excluded paths
// ["b/", "a", "./a"] and ["a", "b"] both serialize as ["a","b"] and give one hash.
std::string scope_policy_hash(const ScopePolicyInput& policy) {
  return graph::sha256_hex(serialize_canonical_scope_policy(canonicalize_scope_policy(policy)));
}

}  // namespace evidence_ledger::scope_hash
