// The dead-code family's scope policy.
#pragma once

#include <string>

namespace dead_code::cleanup {

// "sha256:" and the SHA-256 hex of the fixed cleanup scope-policy text; the
// value stored with every dead-code candidate.
const std::string& cleanup_scope_policy_hash();

}  // namespace dead_code::cleanup
