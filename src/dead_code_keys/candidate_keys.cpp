/*
 * Builds two SHA-256 identifiers, one from fixed policy text and one from a candidate's kind,
 * path, node key and evidence. Both hash an exact byte layout, so a change to a constant, the name
 * order or a separator changes the result, and it no longer matches values already stored.
 */
#include "dead_code_keys/candidate_keys.h"

#include "graph/utilities.h"

namespace dead_code_keys {

namespace {

constexpr const char* kScopePolicyPrefix = "quor-cleanup-candidates-v2:report-only:verify-before-delete:no-auto-delete:";
constexpr const char* kPathClassificationPolicyVersion = "deterministic_path_classification_v1";

// The last of a repeated key, as every reader of stored JSON sees it.
const support::json::Value* last_member(const support::json::Value& object, std::string_view name) {
  const support::json::Value* value = nullptr;
  for (const auto& m : object.members()) {
    if (m.first == name) value = &m.second;
  }
  return value;
}

}  // namespace

const std::string& cleanup_scope_policy_hash() {
  // Hashed on the first call only; the reference returned stays valid until static objects are
  // destroyed at exit.
  static const std::string hash =
      "sha256:" + graph::sha256_hex(std::string(kScopePolicyPrefix) + kPathClassificationPolicyVersion);
  return hash;
}

std::string stable_cleanup_candidate_key(std::string_view candidate_kind, const std::optional<std::string>& path,
                                         const std::optional<std::string>& node_stable_key,
                                         const support::json::Value& evidence) {
  constexpr std::string_view kNames[] = {"exportName",       "exportKind",  "memberName",
                                         "memberKind",       "parentExportName", "packageName",
                                         "dependencyKind",   "manifestPath", "path"};
  std::string parts;
  for (std::string_view name : kNames) {
    const support::json::Value* value = last_member(evidence, name);
    // A member that is missing or not a string drops out with its name:
    // {"exportName":"f","path":3} gives "exportName=f".
    if (value == nullptr || !value->is_string()) continue;
    if (!parts.empty()) parts.push_back('|');
    parts.append(name);
    parts.push_back('=');
    parts.append(value->as_string());
  }
  std::string text(candidate_kind);
  text.push_back('\n');
  // An absent path still leaves its line, so later fields keep their place; absent and empty hash
  // alike.
  text.append(path.value_or(""));
  text.push_back('\n');
  text.append(node_stable_key.value_or(""));
  text.push_back('\n');
  text.append(parts);
  return "cleanup_candidate:" + graph::sha256_hex(text);
}

}  // namespace dead_code_keys
