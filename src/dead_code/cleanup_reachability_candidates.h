// Unreachable-file review candidates: parsed files that no chain of imports,
// calls or resolved import references reaches from the cleanup roots, and
// that are not already orphan-file candidates.
#pragma once

#include <cstdint>
#include <string_view>

#include "sql_index/sqlite.h"
#include "support/result.h"

namespace dead_code::cleanup_reachability_candidates {

inline constexpr std::string_view kReachabilityCalibrationPolicyVersion =
    "deterministic_cleanup_reachability_calibration_v1";

// The confidence of this kind for a language family ("ts_js", "rust", ...).
double unreachable_file_confidence(std::string_view language_family);

// Adds the candidates of the epoch; nothing over the file or edge budget or
// when the closure from the roots is empty.
support::Status insert_unreachable_file_review_candidates(sql_index::Connection& connection,
                                                          std::string_view source_epoch_hash,
                                                          std::string_view scope_policy_hash,
                                                          std::int64_t created_at_ms);

}  // namespace dead_code::cleanup_reachability_candidates
