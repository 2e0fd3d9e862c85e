// The MCP tool server over the request router.
//
// Every tool is one router op; a call reads its arguments into
// `SqlToolInput`, builds a `DaemonRequest` whose schema version, repository
// and read-only flag come from the server (never from the caller), runs it
// through the stateless router and returns the response envelope twice: as
// the compact JSON text of the one text item and as structured content,
// both with sorted keys. A failing op is a normal result with `ok` false;
// only unreadable arguments and an unknown tool are protocol errors.
#include "service/mcp_server.h"

#include <algorithm>
#include <tuple>

#include "service/sql_service.h"
#include "support/text.h"

namespace service {

namespace json = support::json;
using json::Value;

const std::string_view kMcpInstructions =
    "Quor local SQL zero-rirudoraruvu MCP server over stdio or authenticated streamable HTTP, depending on the "
    "selected transport. Exposes read-only local structural SQL tools; no GitHub, Convex, provider, embedding, "
    "vector, or source-write path.";

namespace {

// Put only before the announced name: the op "define" is listed as "quor_sql_define", while the
// router still receives "define".
constexpr std::string_view kToolPrefix = "quor_sql_";

// Both views point at string literals, so they stay valid for the whole run; make_tool copies them
// into owned strings.
struct ToolText {
  std::string_view op;
  std::string_view description;
};

// Registration order.
constexpr ToolText kTools[] = {
    {"status", "Return local SQL zero-rirudoraruvu readiness, freshness, counts, and artifact hashes."},
    {"query_symbols", "Query local structural symbol rows from the read-only SQL index."},
    {"define", "Find definitions from the read-only SQL index."},
    {"callers", "Find callers from the read-only SQL index."},
    {"callees", "Find callees from the read-only SQL index."},
    {"neighbors", "Traverse neighboring structural graph rows from the read-only SQL index."},
    {"impact", "Estimate structural impact from changed paths or stable keys using the read-only SQL index."},
    {"dead_code_candidates",
     "Return report-only cleanup candidates from the local SQL graph. Findings are candidates, not proof, and "
     "require verification before any source change."},
    {"reuse_opportunity_candidates",
     "Return report-only reuse opportunity candidates from the local SQL graph. Findings are candidates, not "
     "proof; they recommend reviewing shared primitives, tokens, hooks, helpers, contracts, or documented splits, "
     "never auto-refactoring."},
    {"context_lens",
     "Return report-only Context Lens candidate/source/quality/readiness feature rows from existing local SQL "
     "evidence. No ranking authority, embeddings, LLM, memory, or UI action governance is applied."},
    {"connected_surface_coverage",
     "Return report-only connected surface coverage from persisted SQL evidence, including missing critical "
     "surfaces and readiness. No provider, network, or source-write authority."},
    {"drift_facts",
     "Return report-only drift evaluation facts from the local SQL graph, including stale references, "
     "connected-surface gaps, and architecture reuse drift candidates."},
    {"coverage_receipt",
     "Return focused coverage or absence receipts over persisted SQL paths. Absence claims are scoped and "
     "report-only; they never grant source-write or deletion authority."},
    {"review_proof_gaps",
     "Return report-only review proof gaps from SQL graph evidence, including missing tests, proof references, "
     "and regression-risk neighbors."},
    {"interface_sprawl",
     "Return report-only interface sprawl candidates from public SQL exports across package/app surfaces where "
     "no shared home is evident."},
    {"code_structure_fact_graph",
     "Export TS-compatible partial CodeStructureFactGraph data from persisted SQL fact graph tables. Read-only, "
     "report-only, no authority; use path and limit to scope output."},
    {"auto_update",
     "Patch changed files into the local SQL index or trigger first-class reindex when a safe patch is not "
     "enough. Requires the server to run with read_only=false."},
    {"reindex",
     "Rebuild the local SQL index with the cold-fast rankless graph profile. Requires the server to run with "
     "read_only=false."},
};
// Adding or removing an entry in the table stops the build until this count is changed with it.
static_assert(std::size(kTools) == 18);

// The base of the typed schema entries: a type, which may be one name or an array of names, and
// the default that stands for an argument left out.
Value property(Value type, Value default_value) {
  Value p = Value::object();
  p.set("type", std::move(type));
  p.set("default", std::move(default_value));
  return p;
}

// JSON Schema takes an array of types as alternatives, so "string" becomes ["string","null"] and
// an explicit null is as valid as leaving the argument out.
Value nullable(std::string_view type) { return Value::array({Value(type), Value("null")}); }

Value text_property() { return property(nullable("string"), Value()); }

// For "uint" this gives type ["integer","null"], default null, format "uint" and minimum 0. The
// format only tells the client the width; the minimum is what rules out negative numbers in the
// schema.
Value count_property(std::string_view format) {
  Value p = property(nullable("integer"), Value());
  p.set("format", format);
  p.set("minimum", 0);
  return p;
}

// Unlike the text and count entries, a list is not nullable here: its default is an empty array,
// so "none given" is written as [] and not as null.
Value list_property() {
  Value items = Value::object();
  items.set("type", "string");
  Value p = property("array", Value::array());
  p.set("items", std::move(items));
  return p;
}

// Builds the one input schema shared by the tools. It has no "required" list, so an empty object
// satisfies it. The property names must match the keys in tool_input_fields, since the schema is
// what clients see and the field table is what decodes their arguments.
Value build_schema() {
  Value any = Value::object();
  // Evidence has a default but no type, which in JSON Schema admits any value.
  any.set("default", Value());
  // Declaration order of the record; sorted below.
  Value props = Value::object();
  props.set("requestId", text_property());
  props.set("op", text_property());
  props.set("seedStableKey", text_property());
  props.set("query", text_property());
  props.set("candidateKind", text_property());
  props.set("reuseSubtype", text_property());
  props.set("pathPrefix", text_property());
  props.set("excludeExternalCorpus", property("boolean", false));
  props.set("limit", count_property("uint"));
  props.set("depth", count_property("uint"));
  props.set("direction", text_property());
  props.set("edgeKinds", list_property());
  props.set("fanout", count_property("uint"));
  props.set("maxPaths", count_property("uint"));
  props.set("maxResults", count_property("uint"));
  props.set("maxFiles", count_property("uint"));
  props.set("maxChanges", count_property("uint"));
  props.set("pollIntervalMs", count_property("uint64"));
  props.set("reindexOnSurfaceChange", property(nullable("boolean"), Value()));
  props.set("changedPath", text_property());
  props.set("changedPaths", list_property());
  props.set("changedStableKeys", list_property());
  props.set("path", text_property());
  props.set("evidence", std::move(any));
  Value schema = Value::object();
  schema.set("$schema", "https://json-schema.org/draft/2020-12/schema");
  schema.set("title", "SqlToolInput");
  schema.set("type", "object");
  schema.set("properties", std::move(props));
  // Sorting happens once here, so tool_definition can embed the schema in each tool without
  // sorting it again.
  return json::sorted_keys(std::move(schema));
}

McpTool make_tool(const ToolText& t) {
  return McpTool{std::string(kToolPrefix) + std::string(t.op), std::string(t.op), std::string(t.description)};
}

// The keys are set in ascending order by hand, as the protocol layer expects from tool objects.
// The schema is the same for each tool, whichever arguments its op makes use of.
Value tool_definition(const McpTool& tool) {
  Value def = Value::object();
  def.set("description", tool.description);
  def.set("inputSchema", sql_tool_input_schema());
  def.set("name", tool.name);
  return def;
}

// The schema above names the same keys.
constexpr auto tool_input_fields = std::tuple_cat(
    json::fields(json::field("requestId", &SqlToolInput::request_id), json::field("op", &SqlToolInput::op)),
    query_argument_fields(), json::fields(json::field("evidence", &SqlToolInput::evidence).decode(any_value)));

}  // namespace

// Built on first use and then constant, so concurrent tools/list calls can share it without a
// lock.
const Value& sql_tool_input_schema() {
  static const Value schema = build_schema();
  return schema;
}

// Decodes by the field table above, which joins the tool's own keys with the shared query
// arguments. A failure comes back as an error value, which call_tool turns into an invalid-params
// answer.
support::Result<SqlToolInput> read_sql_tool_input(const Value& arguments) {
  return json::read_value(arguments, [](const Value& v) {
    return json::read_record<SqlToolInput>(json::Fields(v), tool_input_fields);
  });
}

// The tool list is filled once here and only read by call_tool, so lookups need no rebuild of the
// table.
McpSqlServer::McpSqlServer(std::filesystem::path repo, std::filesystem::path artifacts, bool read_only_flag)
    : repo_root(std::move(repo)), artifact_root(std::move(artifacts)), read_only(read_only_flag),
      tools(tool_router()) {}

std::vector<McpTool> McpSqlServer::tool_router() {
  std::vector<McpTool> out;
  out.reserve(std::size(kTools));
  for (const auto& t : kTools) out.push_back(make_tool(t));
  return out;
}

// Takes the input by value because its parts are moved into the request. An "op" among the
// caller's arguments is not copied: the op of the request is the one belonging to the tool that
// was called.
DaemonRequest tool_request(const McpSqlServer& server, std::string_view op, SqlToolInput in) {
  DaemonRequest r;
  r.schema_version = 1;
  r.request_id = in.request_id ? std::move(*in.request_id) : std::string("mcp-sql");
  // A native path may hold bytes that are not UTF-8, so the text field gets a converted form. The
  // router call in request() also receives repo_root itself, unconverted.
  r.repo_path = support::utf8_lossy(server.repo_root.native());
  r.read_only = server.read_only;
  r.op = std::string(op);
  // Both records derive from QueryArguments, so this single base assignment carries all the shared
  // arguments, and a field added to that base needs no line here. It moves only the base part of
  // the input, which leaves evidence intact for the next statement.
  static_cast<QueryArguments&>(r) = std::move(static_cast<QueryArguments&>(in));
  r.evidence = std::move(in.evidence);
  return r;
}

// Runs one op and wraps its response as a tool result. An op that fails still fills the result
// half of the outcome, with isError true, so the client receives the full envelope and not a
// JSON-RPC error.
mcp::ToolCallOutcome McpSqlServer::request(std::string_view op, SqlToolInput input) const {
  input.op = std::string(op);
  DaemonResponse response = handle_sql_request(repo_root, artifact_root, tool_request(*this, op, std::move(input)));
  // The converted form cannot fail: the value tree holds every response.
  const bool failed = !response.ok;
  // The response is moved away here, which is why its ok flag was read beforehand.
  Value structured = response_value(std::move(response));
  Value text_item = Value::object();
  // The text must be written before the structured value is moved into the result below;
  // afterwards there would be nothing left to print.
  text_item.set("text", json::to_compact(structured));
  text_item.set("type", "text");
  Value result = Value::object();
  result.set("content", Value::array({std::move(text_item)}));
  result.set("isError", failed);
  result.set("structuredContent", std::move(structured));
  return {std::move(result), {}};
}

// Matches the full announced name, so "quor_sql_status" is found and "status" is not. Moving the
// tool out of the loop is fine because the router returns a fresh vector that is dropped on
// return.
std::optional<McpTool> find_tool(std::string_view name) {
  for (auto& tool : McpSqlServer::tool_router())
    if (tool.name == name) return std::move(tool);
  return std::nullopt;
}

Value list_tools_value() {
  std::vector<McpTool> tools = McpSqlServer::tool_router();
  // Clients see the tools by name, not in registration order: quor_sql_auto_update comes first
  // although the table starts with status.
  std::sort(tools.begin(), tools.end(), [](const McpTool& a, const McpTool& b) { return a.name < b.name; });
  Value out = Value::array();
  out.items().reserve(tools.size());
  for (const auto& tool : tools) out.push(tool_definition(tool));
  return out;
}

// The name is looked up before the arguments are read, so an unknown tool is reported as such even
// when its arguments are malformed too. Both cases answer with kInvalidParams, and no op runs.
mcp::ToolCallOutcome call_tool(const McpSqlServer& server, std::string_view name, const Value& arguments) {
  auto tool = std::find_if(server.tools.begin(), server.tools.end(), [&](const McpTool& t) { return t.name == name; });
  if (tool == server.tools.end()) return {std::nullopt, {mcp::kInvalidParams, "Tool " + std::string(name) + " not found"}};
  auto input = read_sql_tool_input(arguments);
  if (!input) return {std::nullopt, {mcp::kInvalidParams, "failed to deserialize parameters: " + input.error().message}};
  return server.request(tool->op, std::move(input).value());
}

// Adapts the server to the transport-independent layer.
mcp::ToolServer mcp_tool_server(std::shared_ptr<const McpSqlServer> server) {
  mcp::ToolServer out;
  // Listing needs no server state: the tools do not depend on read_only, so auto_update and
  // reindex are announced by a read-only server too.
  out.list_tools = [] { return list_tools_value(); };
  // The shared pointer is captured by value, so the server lives as long as any copy of this
  // callable.
  out.call_tool = [server](std::string_view name, const Value& arguments) { return call_tool(*server, name, arguments); };
  out.instructions = std::string(kMcpInstructions);
  return out;
}

}  // namespace service
