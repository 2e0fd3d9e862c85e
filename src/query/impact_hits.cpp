/*
 * Writes the impact records as JSON through four constexpr field tables, one per record type, each
 * entry pairing a JSON key with the member it reads. Each to_json overload passes its record and
 * the matching table to write_record, so a new member reaches the output only once it has an entry
 * here. The order of the entries is the order of the keys, and moving one changes the JSON.
 */
#include "query/impact_hits.h"

#include "support/record.h"

namespace query {

namespace json = support::json;
using json::Value;

namespace {

// A node without a known file or lines loses those keys altogether, so a reader must take a
// missing key as unknown.
constexpr auto path_node_fields = json::fields(
    json::field("stableKey", &SqlImpactPathNode::stable_key), json::field("kind", &SqlImpactPathNode::kind),
    json::field("displayName", &SqlImpactPathNode::display_name),
    json::field("path", &SqlImpactPathNode::path).if_set(),
    json::field("startLine", &SqlImpactPathNode::start_line).if_set(),
    json::field("endLine", &SqlImpactPathNode::end_line).if_set());

constexpr auto path_edge_fields = json::fields(
    json::field("fromStableKey", &SqlImpactPathEdge::from_stable_key),
    json::field("toStableKey", &SqlImpactPathEdge::to_stable_key),
    json::field("direction", &SqlImpactPathEdge::direction), json::field("edgeKind", &SqlImpactPathEdge::edge_kind),
    json::field("confidence", &SqlImpactPathEdge::confidence),
    json::field("source", &SqlImpactPathEdge::source).if_set(),
    json::field("edgeFilePath", &SqlImpactPathEdge::edge_file_path).if_set(),
    json::field("edgeStartLine", &SqlImpactPathEdge::edge_start_line).if_set(),
    json::field("edgeEndLine", &SqlImpactPathEdge::edge_end_line).if_set());

// stableKeyPath carries no condition and appears even as an empty list, while nodePath and
// edgePath vanish when empty.
constexpr auto evidence_fields = json::fields(
    json::field("seedStableKey", &SqlImpactEvidence::seed_stable_key),
    json::field("reason", &SqlImpactEvidence::reason), json::field("depth", &SqlImpactEvidence::depth),
    json::field("direction", &SqlImpactEvidence::direction),
    json::field("edgeKind", &SqlImpactEvidence::edge_kind).if_set(),
    json::field("confidence", &SqlImpactEvidence::confidence),
    json::field("riskScore", &SqlImpactEvidence::risk_score),
    json::field("stableKeyPath", &SqlImpactEvidence::stable_key_path),
    json::field("nodePath", &SqlImpactEvidence::node_path).if_any(),
    json::field("edgePath", &SqlImpactEvidence::edge_path).if_any());

// An empty reasons list is still written, but an empty evidence list drops its key.
constexpr auto hit_fields = json::fields(
    json::field("stableKey", &SqlImpactHit::stable_key), json::field("path", &SqlImpactHit::path).if_set(),
    json::field("kind", &SqlImpactHit::kind), json::field("nearestDepth", &SqlImpactHit::nearest_depth),
    json::field("riskScore", &SqlImpactHit::risk_score), json::field("reasons", &SqlImpactHit::reasons),
    json::field("evidence", &SqlImpactHit::evidence).if_any());

}  // namespace

Value to_json(const SqlImpactPathNode& node) { return json::write_record(node, path_node_fields); }

Value to_json(const SqlImpactPathEdge& edge) { return json::write_record(edge, path_edge_fields); }

Value to_json(const SqlImpactEvidence& evidence) { return json::write_record(evidence, evidence_fields); }

Value to_json(const SqlImpactHit& hit) { return json::write_record(hit, hit_fields); }

}  // namespace query
