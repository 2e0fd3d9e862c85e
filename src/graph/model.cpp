// JSON forms of the code-graph records. Writers follow the declared field
// order; readers apply the shared strict rules plus each record's defaults.
#include "graph/model.h"

#include "support/record.h"

#include <algorithm>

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

namespace {

template <class T>
constexpr auto empty_list = [] { return std::vector<T>{}; };

constexpr auto import_binding_fields = json::fields(json::field("importedName", &ImportBinding::imported_name),
                                                    json::field("localName", &ImportBinding::local_name));

constexpr auto code_node_fields = json::fields(
    json::field("nodeKey", &CodeNode::node_key), json::field("nodeHash", &CodeNode::node_hash),
    json::field("filePath", &CodeNode::file_path), json::field("nodeType", &CodeNode::node_type),
    json::field("name", &CodeNode::name), json::field("startLine", &CodeNode::start_line),
    json::field("endLine", &CodeNode::end_line), json::field("language", &CodeNode::language),
    json::field("signature", &CodeNode::signature),  // null when absent
    json::field("implType", &CodeNode::impl_type).if_any().or_default(""),
    json::field("head", &CodeNode::head).if_any().or_default(""));

std::string_view receiver_origin_name(ReceiverOrigin origin) {
  switch (origin) {
    case ReceiverOrigin::local: return "local";
    case ReceiverOrigin::package: return "package";
    case ReceiverOrigin::callback: return "callback";
    case ReceiverOrigin::inherited: return "inherited";
    case ReceiverOrigin::this_alias: return "this";
    case ReceiverOrigin::parameter_field: return "parameterField";
    case ReceiverOrigin::unknown: break;
  }
  return "";
}

// A name this build does not know reads as unknown.
ReceiverOrigin read_receiver_origin(const json::Fields& f, std::string_view key) {
  const std::string name = f.str(key);
  for (ReceiverOrigin origin : {ReceiverOrigin::local, ReceiverOrigin::package, ReceiverOrigin::callback,
                                ReceiverOrigin::inherited, ReceiverOrigin::this_alias,
                                ReceiverOrigin::parameter_field}) {
    if (name == receiver_origin_name(origin)) return origin;
  }
  return ReceiverOrigin::unknown;
}

// A count from 32767 up reads as unknown (-1).
int read_argument_count(const json::Fields& f, std::string_view key) {
  const std::uint32_t count = f.u32(key);
  return count >= 32767 ? -1 : static_cast<int>(count);
}

// The members every edge writes, then the call-only ones, each left out
// where it says nothing; whether the receiver's type was declared is
// written only beside that type.
constexpr auto code_edge_fields = json::fields(
    json::field("sourceNodeKey", &CodeEdge::source_node_key), json::field("targetRef", &CodeEdge::target_ref),
    json::field("edgeType", &CodeEdge::edge_type),
    json::field("edgeSource", &CodeEdge::edge_source).or_default("unknown"),
    json::field("resolutionStatus", &CodeEdge::resolution_status).or_default("unresolved_text_ref"),
    json::field("precisionClass", &CodeEdge::precision_class).or_default("unknown"),
    json::field("sourceNodeType", &CodeEdge::source_node_type).or_default(""),
    json::field("importBindings", &CodeEdge::import_bindings)
        .decode(json::list_of(read_import_binding))
        .or_default(empty_list<ImportBinding>),
    json::field("isTypeOnly", &CodeEdge::is_type_only).or_default(false),
    json::field("filePath", &CodeEdge::file_path), json::field("line", &CodeEdge::line),
    json::field("receiverType", &CodeEdge::receiver_type).if_any().or_default(""),
    json::field("receiverTypeDeclared", &CodeEdge::receiver_type_declared)
        .when([](const CodeEdge& e) { return !e.receiver_type.empty(); })
        .or_default(false),
    json::field("calleeIsLocal", &CodeEdge::callee_is_local).if_nonzero().or_default(false),
    json::field("importScope", &CodeEdge::import_scope).if_any().or_default(""),
    json::field("rustMacro", &CodeEdge::rust_macro).if_any().or_default(""),
    json::field("argumentCount", &CodeEdge::argument_count)
        .when([](const CodeEdge& e) { return e.argument_count >= 0; })
        .encode([](int count) { return static_cast<std::uint64_t>(count); })
        .decode(read_argument_count)
        .or_default(-1),
    json::field("receiverOrigin", &CodeEdge::receiver_origin)
        .when([](const CodeEdge& e) { return e.receiver_origin != ReceiverOrigin::unknown; })
        .encode(receiver_origin_name)
        .decode(read_receiver_origin)
        .or_default(ReceiverOrigin::unknown));

constexpr auto code_query_hit_fields = json::fields(
    json::field("filePath", &CodeQueryHit::file_path), json::field("language", &CodeQueryHit::language),
    json::field("nodeType", &CodeQueryHit::node_type), json::field("name", &CodeQueryHit::name),
    json::field("startLine", &CodeQueryHit::start_line), json::field("endLine", &CodeQueryHit::end_line),
    // The four optional fields are left out when absent.
    json::field("signature", &CodeQueryHit::signature).if_set(),
    json::field("factsLevel", &CodeQueryHit::facts_level).if_set().decode(read_opt_facts_level),
    json::field("coverageKind", &CodeQueryHit::coverage_kind).if_set(),
    json::field("scoreSource", &CodeQueryHit::score_source).if_set());

constexpr auto edge_quality_stats_fields = json::fields(
    json::field("edgeKindCounts", &EdgeQualityStats::edge_kind_counts),
    json::field("edgeSourceCounts", &EdgeQualityStats::edge_source_counts),
    json::field("resolutionStatusCounts", &EdgeQualityStats::resolution_status_counts),
    json::field("precisionClassCounts", &EdgeQualityStats::precision_class_counts),
    json::field("sourceNodeTypeCounts", &EdgeQualityStats::source_node_type_counts),
    json::field("sourceNodeTypeToEdgeKindCounts", &EdgeQualityStats::source_node_type_to_edge_kind_counts),
    json::field("selfEdgeCount", &EdgeQualityStats::self_edge_count),
    json::field("duplicateEdgeCount", &EdgeQualityStats::duplicate_edge_count));

constexpr auto parser_engine_counts_fields = json::fields(json::field("treeSitter", &ParserEngineCounts::tree_sitter),
                                                          json::field("regex", &ParserEngineCounts::regex));

// Type aliases as [name, type, file scope] triples; a value other than a
// list reads as none.
json::Value type_alias_triples(const std::vector<TypeAlias>& aliases) {
  json::Value out = json::Value::array();
  for (const TypeAlias& alias : aliases) {
    json::Value triple = json::Value::array();
    triple.push(json::Value(alias.name));
    triple.push(json::Value(alias.aliased));
    triple.push(json::Value(alias.file_scope));
    out.push(std::move(triple));
  }
  return out;
}

std::vector<TypeAlias> read_type_alias_triples(const json::Fields& f, std::string_view key) {
  std::vector<TypeAlias> out;
  const json::Value* aliases = f.get(key);
  if (!aliases->is_array()) return out;
  for (const json::Value& triple : aliases->items()) {
    if (!triple.is_array() || triple.items().size() != 3 || !triple.items()[2].is_bool()) {
      json::fail("typeAliases: expected [name, type, file scope] triples");
    }
    out.push_back(TypeAlias{json::read_string(triple.items()[0]), json::read_string(triple.items()[1]),
                            triple.items()[2].as_bool()});
  }
  return out;
}

constexpr auto parsed_file_fields = json::fields(
    json::field("language", &ParsedFile::language), json::field("parserEngine", &ParsedFile::parser_engine),
    json::field("nodeCount", &ParsedFile::node_count), json::field("edgeCount", &ParsedFile::edge_count),
    json::field("importEdgeCount", &ParsedFile::import_edge_count),
    json::field("callEdgeCount", &ParsedFile::call_edge_count),
    json::field("edgeQuality", &ParsedFile::edge_quality)
        .decode([](const json::Fields& f, std::string_view key) { return read_edge_quality_stats(f.required(key)); }),
    json::field("querySymbols", &ParsedFile::query_symbols)
        .decode(json::list_of(read_code_query_hit))
        .or_default(empty_list<CodeQueryHit>),
    json::field("nodes", &ParsedFile::nodes).decode(json::list_of(read_code_node)),
    json::field("edges", &ParsedFile::edges).decode(json::list_of(read_code_edge)),
    json::field("typeAliases", &ParsedFile::type_aliases)
        .if_any()
        .encode(type_alias_triples)
        .decode(read_type_alias_triples)
        .keep_if_missing());

}  // namespace

Value to_json(const ImportBinding& b) { return json::write_record(b, import_binding_fields); }

Value to_json(const CodeNode& n) { return json::write_record(n, code_node_fields); }

Value to_json(const CodeEdge& e) { return json::write_record(e, code_edge_fields); }

Value to_json(CacheFactsLevel level) { return Value(facts_level_name(level)); }

Value to_json(const CodeQueryHit& h) { return json::write_record(h, code_query_hit_fields); }

Value to_json(const EdgeQualityStats& s) { return json::write_record(s, edge_quality_stats_fields); }

Value to_json(const ParserEngineCounts& c) { return json::write_record(c, parser_engine_counts_fields); }

Value to_json(const ParsedFile& f) { return json::write_record(f, parsed_file_fields); }

ImportBinding read_import_binding(const Value& v) {
  return json::read_record<ImportBinding>(json::Fields(v), import_binding_fields);
}

CodeNode read_code_node(const Value& v) { return json::read_record<CodeNode>(json::Fields(v), code_node_fields); }

CodeEdge read_code_edge(const Value& v) { return json::read_record<CodeEdge>(json::Fields(v), code_edge_fields); }

CacheFactsLevel read_facts_level(const Value& v) {
  auto name = json::read_string(v);
  auto level = facts_level_from_name(name);
  if (!level) json::fail("unknown variant `" + name + "`, expected one of `path_only`, `summary`, `full`");
  return *level;
}

std::optional<CacheFactsLevel> read_opt_facts_level(const json::Fields& f, std::string_view key) {
  const Value* level = f.get(key);
  if (!level || level->is_null()) return std::nullopt;
  return read_facts_level(*level);
}

CodeQueryHit read_code_query_hit(const Value& v) {
  return json::read_record<CodeQueryHit>(json::Fields(v), code_query_hit_fields);
}

EdgeQualityStats read_edge_quality_stats(const Value& v) {
  return json::read_record<EdgeQualityStats>(json::Fields(v), edge_quality_stats_fields);
}

ParserEngineCounts read_parser_engine_counts(const Value& v) {
  return json::read_record<ParserEngineCounts>(json::Fields(v), parser_engine_counts_fields);
}

ParsedFile read_parsed_file(const Value& v) {
  return json::read_record<ParsedFile>(json::Fields(v), parsed_file_fields);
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
