// Request and response records of the service.
//
// The request reader runs the shared strict field reader over the parsed
// object: that gives the repeated-key, missing-key, null and integer rules
// (an integer literal must be a plain non-negative number in range) with
// messages naming the field; only the literal -0, which the parser reads as
// 0, is caught by a scan of the text. The parser itself bounds nesting, so
// a deeply nested request is a clean error, not a deep recursion.
//
// The direct response form is written piece by piece so that a large
// payload is serialised once, straight into the output text, without being
// copied into an envelope value first.
#include "service/protocol.h"

#include <optional>
#include <utility>

#include "support/record.h"

namespace service {

namespace json = support::json;

namespace {

using json::field;

constexpr auto no_texts = [] { return std::vector<std::string>{}; };

constexpr auto query_argument_fields = json::fields(
    field("seedStableKey", &QueryArguments::seed_stable_key),
    field("query", &QueryArguments::query),
    field("candidateKind", &QueryArguments::candidate_kind),
    field("reuseSubtype", &QueryArguments::reuse_subtype),
    field("pathPrefix", &QueryArguments::path_prefix),
    field("excludeExternalCorpus", &QueryArguments::exclude_external_corpus).or_default(false),
    field("limit", &QueryArguments::limit),
    field("depth", &QueryArguments::depth),
    field("direction", &QueryArguments::direction),
    field("edgeKinds", &QueryArguments::edge_kinds).or_default(no_texts),
    field("fanout", &QueryArguments::fanout),
    field("maxPaths", &QueryArguments::max_paths),
    field("maxResults", &QueryArguments::max_results),
    field("maxFiles", &QueryArguments::max_files),
    field("maxChanges", &QueryArguments::max_changes),
    field("pollIntervalMs", &QueryArguments::poll_interval_ms),
    field("reindexOnSurfaceChange", &QueryArguments::reindex_on_surface_change),
    field("changedPath", &QueryArguments::changed_path),
    field("changedPaths", &QueryArguments::changed_paths).or_default(no_texts),
    field("changedStableKeys", &QueryArguments::changed_stable_keys).or_default(no_texts),
    field("path", &QueryArguments::path));

}  // namespace

void read_shared_query_fields(const json::Fields& f, QueryArguments& r) {
  r = json::read_record<QueryArguments>(f, query_argument_fields);
}

namespace {

DaemonRequest read_request_fields(const json::Value& v) {
  json::Fields f(v);
  DaemonRequest r;
  r.schema_version = f.u32("schemaVersion");
  r.request_id = f.str("requestId");
  r.repo_path = f.str("repoPath");
  r.read_only = f.bool_or("readOnly", false);
  r.op = f.str("op");
  read_shared_query_fields(f, r);
  r.set_key = f.opt_str("setKey");
  r.scope = f.opt_str("scope");
  r.write_patterns = f.opt_bool("writePatterns");
  r.pattern_kind = f.opt_str("patternKind");
  if (const json::Value* evidence = f.get("evidence"); evidence != nullptr && !evidence->is_null()) {
    r.evidence = *evidence;
  }
  return r;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The parser reads the literal -0 as the integer 0, losing its sign. A
// request whose integer field is written -0 still carries a minus sign, so
// the text (already known to be valid JSON) is scanned for one at the top
// level: a string followed by ':' at depth 1 is a key, and a '-' outside
// strings at depth 1 starts that key's value.
std::optional<std::string> negative_zero_integer_field(std::string_view text) {
  if (text.find("-0") == std::string_view::npos) return std::nullopt;
  static constexpr std::string_view kIntegerFields[] = {"schemaVersion", "limit",    "depth",
                                                        "fanout",        "maxPaths", "maxResults",
                                                        "maxFiles",      "maxChanges", "pollIntervalMs"};
  int depth = 0;
  std::string_view key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      std::size_t next = text.find_first_not_of(" \t\r\n", end + 1);
      if (depth == 1 && next != std::string_view::npos && text[next] == ':') key = text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '-' && depth == 1 && i + 1 < text.size() && text[i + 1] == '0' &&
               (i + 2 == text.size() || (!digit(text[i + 2]) && text[i + 2] != '.' && text[i + 2] != 'e' &&
                                         text[i + 2] != 'E'))) {
      for (auto field : kIntegerFields)
        if (key == field) return std::string(field);
    }
  }
  return std::nullopt;
}

void write_key(std::string& out, std::string_view key) {
  json::write_string(out, key);
  out.push_back(':');
}

}  // namespace

support::Result<DaemonRequest> read_daemon_request_value(const json::Value& value) {
  return json::read_value(value, read_request_fields);
}

support::Result<DaemonRequest> read_daemon_request(std::string_view text) {
  auto request = json::read_json(text, read_request_fields);
  if (request.ok()) {
    if (auto field = negative_zero_integer_field(text)) {
      return support::Error::invalid_data("invalid value: integer `-0`, expected an integer without sign for field `" +
                                          *field + "`");
    }
  }
  return request;
}

std::string response_text(const DaemonResponse& r) {
  std::string out;
  out += "{\"schemaVersion\":";
  out += std::to_string(r.schema_version);
  out += ",\"requestId\":";
  json::write_string(out, r.request_id);
  out += ",\"op\":";
  json::write_string(out, r.op);
  out += r.ok ? ",\"ok\":true" : ",\"ok\":false";
  out += r.source_writes ? ",\"sourceWrites\":true," : ",\"sourceWrites\":false,";
  write_key(out, "freshness");
  json::write_compact(out, sql_index::to_json(r.freshness));
  out.push_back(',');
  write_key(out, "artifactHashes");
  json::write_compact(out, sql_index::to_json(r.artifact_hashes));
  out.push_back(',');
  write_key(out, "warnings");
  json::write_compact(out, json::array_of(r.warnings));
  if (r.payload) {
    out.push_back(',');
    write_key(out, "payload");
    json::write_compact(out, *r.payload);
  }
  if (r.error) {
    out.push_back(',');
    write_key(out, "error");
    json::write_string(out, *r.error);
  }
  out.push_back('}');
  return out;
}

std::string response_line(const DaemonResponse& response) {
  std::string line = response_text(response);
  line.push_back('\n');
  return line;
}

json::Value response_value(DaemonResponse r) {
  json::Value v = json::Value::object();
  v.set("schemaVersion", r.schema_version);
  v.set("requestId", std::move(r.request_id));
  v.set("op", std::move(r.op));
  v.set("ok", r.ok);
  v.set("sourceWrites", r.source_writes);
  v.set("freshness", sql_index::to_json(r.freshness));
  v.set("artifactHashes", sql_index::to_json(r.artifact_hashes));
  v.set("warnings", json::array_of(r.warnings));
  if (r.payload) v.set("payload", std::move(*r.payload));
  if (r.error) v.set("error", std::move(*r.error));
  return json::sorted_keys(std::move(v));
}

}  // namespace service
