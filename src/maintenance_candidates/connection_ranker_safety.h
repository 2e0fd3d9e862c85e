// The runtime ranker's safety half: counter-evidence, reachability and
// candidate-memory numbers turned into named features, and the adjustment
// rules that follow the ranker's own surface rules. Neither can fail.
#pragma once

#include <string_view>
#include <vector>

#include "maintenance_candidates/connection_ranker.h"

namespace maintenance_candidates::connection_ranker_safety {

using maintenance_candidates::connection_ranker::Adjustment;
using maintenance_candidates::connection_ranker::Feature;
using maintenance_candidates::connection_ranker::RuntimeCandidate;

// One feature per non-zero number among the fifteen negative graph keys,
// in their fixed order; nothing for a null or non-object value.
std::vector<Feature> negative_graph_feature_values(const RuntimeCandidate& candidate);

// The 28 extra rules in order, for the lowercased path and its file name.
std::vector<Adjustment> extra_runtime_safety_adjustments(const RuntimeCandidate& candidate,
                                                         std::string_view lowered_path, std::string_view file_name);

}  // namespace maintenance_candidates::connection_ranker_safety
