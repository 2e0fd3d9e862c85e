// The keys of a dead-code candidate that ledger recall reads below the
// dead-code analysis: the scope-policy hash stored with every candidate and
// the stable candidate key that outlives source epochs. Pure functions over
// their inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace dead_code_keys {

// "sha256:" and the SHA-256 hex of the fixed cleanup scope-policy text; the
// value stored with every dead-code candidate.
const std::string& cleanup_scope_policy_hash();

// "cleanup_candidate:" and the SHA-256 hex of four lines: the kind, the path
// (or ""), the node stable key (or "") and the "|"-joined "{name}={value}"
// pieces of the evidence's string members among exportName, exportKind,
// memberName, memberKind, parentExportName, packageName, dependencyKind,
// manifestPath and path, in that order (the last of a repeated key).
std::string stable_cleanup_candidate_key(std::string_view candidate_kind, const std::optional<std::string>& path,
                                         const std::optional<std::string>& node_stable_key,
                                         const support::json::Value& evidence);

}  // namespace dead_code_keys
