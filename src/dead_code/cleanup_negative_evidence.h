// Absence claims: the negative evidence behind each kind of dead-code
// candidate, stated with the scope searched, its coverage, the positive
// signals seen anyway and those the search cannot see. Pure.
#pragma once

#include <cstdint>

#include "support/json.h"

namespace dead_code::cleanup_negative_evidence {

inline constexpr const char* kNegativeEvidencePolicyVersion = "deterministic_cleanup_negative_evidence_v1";

// Each returns a JSON array holding one claim object.
support::json::Value orphan_file_absence_claims(bool review);
support::json::Value unused_export_absence_claims(std::int64_t import_ref_count, bool has_same_file_call);
support::json::Value unreachable_file_absence_claims(bool review);
support::json::Value unused_dependency_absence_claims();

}  // namespace dead_code::cleanup_negative_evidence
