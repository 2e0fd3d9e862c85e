/*
 * Derives a policy hash from two fixed strings, so an edit to either, even to a version suffix,
 * gives a new value; it is computed once, on first call.
 */
#include "dead_code/cleanup.h"

#include "graph/utilities.h"

namespace dead_code::cleanup {

namespace {

constexpr const char* kScopePolicyPrefix = "quor-cleanup-candidates-v2:report-only:verify-before-delete:no-auto-delete:";
constexpr const char* kPathClassificationPolicyVersion = "deterministic_path_classification_v1";

}  // namespace

const std::string& cleanup_scope_policy_hash() {
  static const std::string hash =
      "sha256:" + graph::sha256_hex(std::string(kScopePolicyPrefix) + kPathClassificationPolicyVersion);
  return hash;
}

}  // namespace dead_code::cleanup
