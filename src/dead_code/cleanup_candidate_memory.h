// The identity of a dead-code candidate that outlives source epochs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace dead_code::cleanup_candidate_memory {

// "cleanup_candidate:" and the SHA-256 hex of four lines: the kind, the path
// (or ""), the node stable key (or "") and the "|"-joined "{name}={value}"
// pieces of the evidence's string members among exportName, exportKind,
// memberName, memberKind, parentExportName, packageName, dependencyKind,
// manifestPath and path, in that order. Pure.
std::string stable_cleanup_candidate_key(std::string_view candidate_kind, const std::optional<std::string>& path,
                                         const std::optional<std::string>& node_stable_key,
                                         const support::json::Value& evidence);

}  // namespace dead_code::cleanup_candidate_memory
