// JSON forms of the code-graph records. Writers follow the declared field
// order; readers apply the shared strict rules plus each record's defaults.
#include "graph/model.h"

namespace graph {

namespace json = support::json;

std::string_view facts_level_name(CacheFactsLevel level) {
  switch (level) {
    case CacheFactsLevel::path_only: return "path_only";
    case CacheFactsLevel::summary: return "summary";
    case CacheFactsLevel::full: return "full";
  }
  return "path_only";
}

std::optional<CacheFactsLevel> facts_level_from_name(std::string_view name) {
  if (name == "path_only") return CacheFactsLevel::path_only;
  if (name == "summary") return CacheFactsLevel::summary;
  if (name == "full") return CacheFactsLevel::full;
  return std::nullopt;
}

Value to_json(const ImportBinding& b) {
  Value v = Value::object();
  v.append("importedName", b.imported_name);
  v.append("localName", b.local_name);
  return v;
}

Value to_json(const CodeNode& n) {
  Value v = Value::object();
  v.append("nodeKey", n.node_key);
  v.append("nodeHash", n.node_hash);
  v.append("filePath", n.file_path);
  v.append("nodeType", n.node_type);
  v.append("name", n.name);
  v.append("startLine", n.start_line);
  v.append("endLine", n.end_line);
  v.append("language", n.language);
  v.append("signature", n.signature);  // null when absent
  if (!n.impl_type.empty()) v.append("implType", n.impl_type);
  if (!n.head.empty()) v.append("head", n.head);
  return v;
}

Value to_json(const CodeEdge& e) {
  Value v = Value::object();
  v.append("sourceNodeKey", e.source_node_key);
  v.append("targetRef", e.target_ref);
  v.append("edgeType", e.edge_type);
  v.append("edgeSource", e.edge_source);
  v.append("resolutionStatus", e.resolution_status);
  v.append("precisionClass", e.precision_class);
  v.append("sourceNodeType", e.source_node_type);
  v.append("importBindings", json::array_of(e.import_bindings));
  v.append("isTypeOnly", e.is_type_only);
  v.append("filePath", e.file_path);
  v.append("line", e.line);
  if (!e.receiver_type.empty()) {
    v.append("receiverType", e.receiver_type);
    v.append("receiverTypeDeclared", e.receiver_type_declared);
  }
  if (e.callee_is_local) v.append("calleeIsLocal", true);
  if (e.receiver_origin != ReceiverOrigin::unknown) {
    v.append("receiverOrigin", e.receiver_origin == ReceiverOrigin::local ? "local" : "package");
  }
  return v;
}

Value to_json(CacheFactsLevel level) { return Value(facts_level_name(level)); }

Value to_json(const CodeQueryHit& h) {
  Value v = Value::object();
  v.append("filePath", h.file_path);
  v.append("language", h.language);
  v.append("nodeType", h.node_type);
  v.append("name", h.name);
  v.append("startLine", h.start_line);
  v.append("endLine", h.end_line);
  // The four optional fields are left out when absent.
  if (h.signature) v.append("signature", *h.signature);
  if (h.facts_level) v.append("factsLevel", to_json(*h.facts_level));
  if (h.coverage_kind) v.append("coverageKind", *h.coverage_kind);
  if (h.score_source) v.append("scoreSource", *h.score_source);
  return v;
}

Value to_json(const EdgeQualityStats& s) {
  Value v = Value::object();
  v.append("edgeKindCounts", json::count_map_value(s.edge_kind_counts));
  v.append("edgeSourceCounts", json::count_map_value(s.edge_source_counts));
  v.append("resolutionStatusCounts", json::count_map_value(s.resolution_status_counts));
  v.append("precisionClassCounts", json::count_map_value(s.precision_class_counts));
  v.append("sourceNodeTypeCounts", json::count_map_value(s.source_node_type_counts));
  v.append("sourceNodeTypeToEdgeKindCounts", json::count_map_value(s.source_node_type_to_edge_kind_counts));
  v.append("selfEdgeCount", s.self_edge_count);
  v.append("duplicateEdgeCount", s.duplicate_edge_count);
  return v;
}

Value to_json(const ParserEngineCounts& c) {
  Value v = Value::object();
  v.append("treeSitter", c.tree_sitter);
  v.append("regex", c.regex);
  return v;
}

Value to_json(const ParsedFile& f) {
  Value v = Value::object();
  v.append("language", f.language);
  v.append("parserEngine", f.parser_engine);
  v.append("nodeCount", f.node_count);
  v.append("edgeCount", f.edge_count);
  v.append("importEdgeCount", f.import_edge_count);
  v.append("callEdgeCount", f.call_edge_count);
  v.append("edgeQuality", to_json(f.edge_quality));
  v.append("querySymbols", json::array_of(f.query_symbols));
  v.append("nodes", json::array_of(f.nodes));
  v.append("edges", json::array_of(f.edges));
  return v;
}

ImportBinding read_import_binding(const Value& v) {
  json::Fields f(v);
  return {f.str("importedName"), f.str("localName")};
}

CodeNode read_code_node(const Value& v) {
  json::Fields f(v);
  CodeNode n;
  n.node_key = f.str("nodeKey");
  n.node_hash = f.str("nodeHash");
  n.file_path = f.str("filePath");
  n.node_type = f.str("nodeType");
  n.name = f.str("name");
  n.start_line = f.u64("startLine");
  n.end_line = f.u64("endLine");
  n.language = f.str("language");
  n.signature = f.opt_str("signature");
  n.impl_type = f.str_or("implType", "");
  n.head = f.str_or("head", "");
  return n;
}

CodeEdge read_code_edge(const Value& v) {
  json::Fields f(v);
  CodeEdge e;
  e.source_node_key = f.str("sourceNodeKey");
  e.target_ref = f.str("targetRef");
  e.edge_type = f.str("edgeType");
  e.edge_source = f.str_or("edgeSource", "unknown");
  e.resolution_status = f.str_or("resolutionStatus", "unresolved_text_ref");
  e.precision_class = f.str_or("precisionClass", "unknown");
  e.source_node_type = f.str_or("sourceNodeType", "");
  e.import_bindings = f.list_or_empty("importBindings", read_import_binding);
  e.is_type_only = f.bool_or("isTypeOnly", false);
  e.file_path = f.str("filePath");
  e.line = f.u64("line");
  e.receiver_type = f.str_or("receiverType", "");
  e.receiver_type_declared = f.bool_or("receiverTypeDeclared", false);
  e.callee_is_local = f.bool_or("calleeIsLocal", false);
  const std::string origin = f.str_or("receiverOrigin", "");
  e.receiver_origin = origin == "local"     ? ReceiverOrigin::local
                      : origin == "package" ? ReceiverOrigin::package
                                            : ReceiverOrigin::unknown;
  return e;
}

CacheFactsLevel read_facts_level(const Value& v) {
  auto name = json::read_string(v);
  auto level = facts_level_from_name(name);
  if (!level) json::fail("unknown variant `" + name + "`, expected one of `path_only`, `summary`, `full`");
  return *level;
}

CodeQueryHit read_code_query_hit(const Value& v) {
  json::Fields f(v);
  CodeQueryHit h;
  h.file_path = f.str("filePath");
  h.language = f.str("language");
  h.node_type = f.str("nodeType");
  h.name = f.str("name");
  h.start_line = f.u64("startLine");
  h.end_line = f.u64("endLine");
  h.signature = f.opt_str("signature");
  if (const Value* level = f.get("factsLevel"); level && !level->is_null()) h.facts_level = read_facts_level(*level);
  h.coverage_kind = f.opt_str("coverageKind");
  h.score_source = f.opt_str("scoreSource");
  return h;
}

EdgeQualityStats read_edge_quality_stats(const Value& v) {
  json::Fields f(v);
  EdgeQualityStats s;
  s.edge_kind_counts = f.count_map("edgeKindCounts");
  s.edge_source_counts = f.count_map("edgeSourceCounts");
  s.resolution_status_counts = f.count_map("resolutionStatusCounts");
  s.precision_class_counts = f.count_map("precisionClassCounts");
  s.source_node_type_counts = f.count_map("sourceNodeTypeCounts");
  s.source_node_type_to_edge_kind_counts = f.count_map("sourceNodeTypeToEdgeKindCounts");
  s.self_edge_count = f.u64("selfEdgeCount");
  s.duplicate_edge_count = f.u64("duplicateEdgeCount");
  return s;
}

ParserEngineCounts read_parser_engine_counts(const Value& v) {
  json::Fields f(v);
  return {f.u64("treeSitter"), f.u64("regex")};
}

ParsedFile read_parsed_file(const Value& v) {
  json::Fields f(v);
  ParsedFile p;
  p.language = f.str("language");
  p.parser_engine = f.str("parserEngine");
  p.node_count = f.u64("nodeCount");
  p.edge_count = f.u64("edgeCount");
  p.import_edge_count = f.u64("importEdgeCount");
  p.call_edge_count = f.u64("callEdgeCount");
  p.edge_quality = read_edge_quality_stats(f.required("edgeQuality"));
  p.query_symbols = f.list_or_empty("querySymbols", read_code_query_hit);
  p.nodes = f.list("nodes", read_code_node);
  p.edges = f.list("edges", read_code_edge);
  return p;
}

void increment_count(CountMap& counts, std::string_view key) {
  auto it = counts.find(std::string(key));
  if (it == counts.end()) {
    counts.emplace(std::string(key), 1);
  } else {
    ++it->second;
  }
}

void merge_counts(CountMap& into, const CountMap& from) {
  for (const auto& [key, count] : from) into[key] += count;
}

}  // namespace graph
