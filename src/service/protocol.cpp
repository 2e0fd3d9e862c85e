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
#include <tuple>
#include <utility>

#include "support/record.h"

namespace service {

namespace json = support::json;

namespace {

using json::field;

constexpr auto daemon_request_fields = std::tuple_cat(
    json::fields(field("schemaVersion", &DaemonRequest::schema_version),
                 field("requestId", &DaemonRequest::request_id), field("repoPath", &DaemonRequest::repo_path),
                 field("readOnly", &DaemonRequest::read_only).or_default(false), field("op", &DaemonRequest::op)),
    query_argument_fields(),
    json::fields(field("setKey", &DaemonRequest::set_key), field("scope", &DaemonRequest::scope),
                 field("writePatterns", &DaemonRequest::write_patterns),
                 field("patternKind", &DaemonRequest::pattern_kind),
                 field("evidence", &DaemonRequest::evidence).decode(any_value)));

// The converted form's keys; the direct form writes the same ones in this
// order.
constexpr auto daemon_response_fields = json::fields(
    field("schemaVersion", &DaemonResponse::schema_version), field("requestId", &DaemonResponse::request_id),
    field("op", &DaemonResponse::op), field("ok", &DaemonResponse::ok),
    field("sourceWrites", &DaemonResponse::source_writes), field("freshness", &DaemonResponse::freshness),
    field("artifactHashes", &DaemonResponse::artifact_hashes), field("warnings", &DaemonResponse::warnings),
    field("payload", &DaemonResponse::payload).if_set(), field("error", &DaemonResponse::error).if_set());

DaemonRequest read_request_fields(const json::Value& v) {
  return json::read_record<DaemonRequest>(json::Fields(v), daemon_request_fields);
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

std::optional<json::Value> any_value(const json::Fields& f, std::string_view key) {
  const json::Value* v = f.get(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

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
  return json::sorted_keys(json::write_record(std::move(r), daemon_response_fields));
}

}  // namespace service
