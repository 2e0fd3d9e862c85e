// The fixed tables of the connected-surface analysis and the rules that turn
// its working values into report records: surface pairs and repair texts,
// the change-shape pick, evidence items, pair coverage, the gate's repair
// searches and reason codes, and product-surface confidences. Pure
// computation: nothing here reads a file or fails.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "change_planning/connected_surface.h"

namespace change_planning {

struct SurfacePairDefinition {
  std::string pair_id;
  std::string left;
  std::string right;
  std::string repair_hint;
  std::vector<std::string> suggested_path_patterns;
};

// The seven change shapes in classifier order (the order decides ties).
inline constexpr std::array<std::string_view, 7> kChangeShapes = {
    "provider_integration", "execution_safety",   "agent_handoff",    "ui_reuse_or_design_system",
    "ui_behavior",          "shared_abstraction", "docs_or_migration"};

// The six surface pairs, in their fixed order.
std::vector<SurfacePairDefinition> pair_definitions();

// The repair hint and suggested path patterns of a surface kind (exact,
// case-sensitive); any other text gets "Add evidence for this surface." and
// no patterns.
std::pair<std::string, std::vector<std::string>> repair_for_surface(std::string_view surface_kind);

// The shape with the highest score, ties going to the later shape in
// classifier order; a shape missing from the map scores 0.
std::string pick_change_shape(const std::map<std::string, std::int64_t>& scores);

// The report's evidence list: one item per accumulator, in path order.
std::vector<EvidenceItem> evidence_items(const EvidenceMap& map);

// One coverage record per pair definition, from the rule results.
std::vector<SurfacePairCoverage> surface_pair_coverage(const std::vector<SurfacePairDefinition>& pairs,
                                                       const std::vector<SurfaceRuleResult>& results);

// The repair searches of the failed required rules, in result order.
std::vector<RepairSearch> gate_repair_searches(const std::vector<SurfaceRuleResult>& results);

// The gate's reason codes: readiness, gate status, one per missing kind, and
// "authority:report_only" last.
std::vector<std::string> gate_reason_codes(const std::string& readiness, const std::string& status,
                                           const std::vector<std::string>& missing_kinds);

// Accumulated product-surface scores and signals, by surface name.
struct ProductSurfaceScore {
  std::int64_t score = 0;
  std::set<std::string> signals;
};

// Predictions of the accumulated surfaces, in name order (unsorted by
// confidence); a surface whose confidence is not above 0 is dropped.
std::vector<ProductSurfacePrediction> product_surface_predictions(
    const std::map<std::string, ProductSurfaceScore>& scores);

}  // namespace change_planning
