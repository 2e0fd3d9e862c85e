#include "query/impact_hits.h"

namespace query {

namespace json = support::json;
using json::Value;

namespace {

template <class T>
void set_present(Value& v, const char* key, const std::optional<T>& value) {
  if (value) v.append(key, Value(*value));
}

}  // namespace

Value to_json(const SqlImpactPathNode& node) {
  Value v = Value::object();
  v.members().reserve(6);
  v.append("stableKey", node.stable_key);
  v.append("kind", node.kind);
  v.append("displayName", node.display_name);
  set_present(v, "path", node.path);
  set_present(v, "startLine", node.start_line);
  set_present(v, "endLine", node.end_line);
  return v;
}

Value to_json(const SqlImpactPathEdge& edge) {
  Value v = Value::object();
  v.members().reserve(9);
  v.append("fromStableKey", edge.from_stable_key);
  v.append("toStableKey", edge.to_stable_key);
  v.append("direction", edge.direction);
  v.append("edgeKind", edge.edge_kind);
  v.append("confidence", edge.confidence);
  set_present(v, "source", edge.source);
  set_present(v, "edgeFilePath", edge.edge_file_path);
  set_present(v, "edgeStartLine", edge.edge_start_line);
  set_present(v, "edgeEndLine", edge.edge_end_line);
  return v;
}

Value to_json(const SqlImpactEvidence& evidence) {
  Value v = Value::object();
  v.members().reserve(10);
  v.append("seedStableKey", evidence.seed_stable_key);
  v.append("reason", evidence.reason);
  v.append("depth", evidence.depth);
  v.append("direction", evidence.direction);
  set_present(v, "edgeKind", evidence.edge_kind);
  v.append("confidence", evidence.confidence);
  v.append("riskScore", evidence.risk_score);
  v.append("stableKeyPath", json::array_of(evidence.stable_key_path));
  if (!evidence.node_path.empty()) v.append("nodePath", json::array_of(evidence.node_path));
  if (!evidence.edge_path.empty()) v.append("edgePath", json::array_of(evidence.edge_path));
  return v;
}

Value to_json(const SqlImpactHit& hit) {
  Value v = Value::object();
  v.members().reserve(7);
  v.append("stableKey", hit.stable_key);
  set_present(v, "path", hit.path);
  v.append("kind", hit.kind);
  v.append("nearestDepth", hit.nearest_depth);
  v.append("riskScore", hit.risk_score);
  v.append("reasons", json::array_of(hit.reasons));
  if (!hit.evidence.empty()) v.append("evidence", json::array_of(hit.evidence));
  return v;
}

}  // namespace query
