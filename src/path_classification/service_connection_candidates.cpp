// Typed service-connection candidates and their graph: one logical-service
// node and one endpoint node per distinct id, one edge per candidate, and a
// summary per miss bucket. Pure computation over data already in memory.
#include "path_classification/service_connection_candidates.h"

#include <algorithm>
#include <array>
#include <set>

#include "graph/utilities.h"
#include "path_classification/path_classification.h"
#include "support/record.h"

namespace path_classification::service_connection_candidates {

using support::json::Value;

namespace {

// Looked up by the enumerator's numeric value, so the order must match CandidateKind in the
// header. A surplus entry fails to compile, but a shortfall compiles and leaves empty names at the
// end. The texts also go into the hash behind target ids, so rewording one changes ids as well as
// JSON.
constexpr std::array<std::string_view, 13> kKindNames = {
    "http_api",    "database", "auth_provider", "provider_client", "object_store", "queue_topic", "cache",
    "secret_config", "observability_sink", "runtime_owner", "test_proof", "doc_proof", "unknown_service_surface"};

// Same order rule as above, against Direction. These texts are hashed into target ids too.
constexpr std::array<std::string_view, 14> kDirectionNames = {
    "inbound_api",     "outbound_provider", "reads_secret", "writes_datastore", "reads_datastore",
    "publishes_queue", "consumes_queue",    "reads_cache",  "writes_cache",     "emits_telemetry",
    "owns_runtime",    "proves_with_test",  "documents",    "unknown"};

// Display text parallel to kDirectionNames and indexed by Direction, not by kind: an object store,
// whose direction is writes_datastore, is therefore labelled "writes datastore".
constexpr std::array<std::string_view, 14> kEdgeLabels = {
    "serves inbound HTTP API", "calls outbound provider", "reads secret/config", "writes datastore",
    "reads datastore",         "publishes queue/topic",   "consumes queue/topic", "reads cache",
    "writes cache",            "emits telemetry",         "owns runtime",         "has test proof",
    "has documentation proof", "unknown service connection"};

// Parallel to EvidenceTier. evidence_tier() below yields just path_only, import_backed,
// test_backed and mixed_backed.
constexpr std::array<std::string_view, 8> kTierNames = {"path_only",     "import_backed", "call_backed",
                                                        "env_backed",    "schema_backed", "test_backed",
                                                        "doc_backed",    "mixed_backed"};

// Parallel to MissBucket. The enumerator order matters beyond this lookup: the sets and maps keyed
// by MissBucket sort by it, so it fixes the order of buckets in candidates, edges and summaries.
constexpr std::array<std::string_view, 12> kMissBucketNames = {
    "service_like_path_without_candidate", "candidate_without_runtime_owner",
    "secret_without_consumer",             "datastore_without_tests",
    "route_without_handler",               "route_without_client",
    "provider_client_without_secret",      "queue_without_producer_or_consumer",
    "cache_without_consumer",              "observability_sink_without_emitter",
    "candidate_without_docs_or_tests",     "path_only_candidate_needs_review"};

// Limits the example paths in a bucket summary, not its count.
constexpr std::size_t kMaxBucketExamples = 12;

// Takes a copy, so the caller's token or id keeps its underscores and only the label changes.
std::string replace_underscores(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// Encoder for the missBuckets fields. It keeps the vector's order, and an empty vector gives an
// empty array.
Value bucket_names(const std::vector<MissBucket>& buckets) {
  Value arr = Value::array();
  for (auto b : buckets) arr.push(Value(name(b)));
  return arr;
}

// The views point at string literals, so a returned form stays valid for the whole run.
struct EndpointForm {
  std::string_view endpoint_kind;
  std::string_view sensitivity;
  std::string_view suffix;  // the label is the token with this suffix
};

// The fixed part of a target endpoint, chosen by kind alone. An empty suffix leaves the token as
// the full label. There is no default case, so a compiler can warn when a new kind is not handled;
// the return after the switch covers values outside the enumeration.
EndpointForm endpoint_form(CandidateKind k) {
  switch (k) {
    case CandidateKind::http_api: return {"resource", "internal", " HTTP API"};
    case CandidateKind::database: return {"datastore", "sensitive", " datastore"};
    case CandidateKind::auth_provider: return {"provider", "sensitive", ""};
    case CandidateKind::provider_client: return {"provider", "internal", ""};
    case CandidateKind::object_store: return {"resource", "internal", ""};
    case CandidateKind::queue_topic: return {"resource", "internal", " queue/topic"};
    case CandidateKind::cache: return {"resource", "internal", " cache"};
    case CandidateKind::secret_config: return {"resource", "secret", " secret/config"};
    case CandidateKind::observability_sink: return {"resource", "internal", " observability sink"};
    case CandidateKind::runtime_owner: return {"resource", "internal", ""};
    case CandidateKind::test_proof: return {"evidence", "internal", ""};
    case CandidateKind::doc_proof: return {"evidence", "internal", ""};
    case CandidateKind::unknown_service_surface: return {"resource", "internal", ""};
  }
  return {"resource", "internal", ""};
}

// Finds the first container directory whose following component is usable and names the service
// after that component; the token is only a fallback, and the repo the last resort.
// "services/billing/api/client.ts" gives "service:billing". In "src/integrations/stripe.ts" the
// component after "src" is skipped and no other container follows, so token "stripe" gives
// "service:stripe".
std::string logical_service_id(const std::string& source_path, const std::string& token, const std::string& repo) {
  // The components are views into source_path, which outlives them here. A path without a slash
  // yields one component.
  std::vector<std::string_view> components;
  std::string_view rest(source_path);
  while (true) {
    auto slash = rest.find('/');
    components.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The bound i + 1 guarantees a following component, so a container name in last place is never
  // used. The following component may be the file itself: "src/server.ts" gives
  // "service:server_ts".
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (!is_one_of(components[i], {"src", "apps", "convex", "services", "packages"})) continue;
    std::string next = normalize_token(components[i + 1]);
    // These are grouping folders, not services. The scan goes on, so a container deeper in the
    // path can still supply the name.
    if (next.empty() || next == "integrations" || next == "providers") continue;
    return "service:" + next;
  }
  std::string t = normalize_token(token);
  // A token this generic would merge unrelated code into one service, so the repo stands in. The
  // "repo:" prefix keeps such an id apart from a service of the same name.
  if (t.empty() || t == "config" || t == "api") return "repo:" + normalize_token(repo);
  return "service:" + t;
}

}  // namespace

// The four name() overloads and edge_label() index without a bounds check, so the argument must be
// a declared enumerator, not an integer cast from outside data.
std::string_view name(CandidateKind k) { return kKindNames[static_cast<std::size_t>(k)]; }
std::string_view name(Direction d) { return kDirectionNames[static_cast<std::size_t>(d)]; }
std::string_view name(EvidenceTier t) { return kTierNames[static_cast<std::size_t>(t)]; }
std::string_view name(MissBucket b) { return kMissBucketNames[static_cast<std::size_t>(b)]; }
std::string_view edge_label(Direction d) { return kEdgeLabels[static_cast<std::size_t>(d)]; }

// Starting point for the confidence in candidate_from_legacy. The default covers path_only and the
// tiers with no value of their own.
double base_confidence(EvidenceTier t) {
  switch (t) {
    case EvidenceTier::import_backed: return 0.4;
    // Kept as a sum because its double differs from the literal 0.3 in the last digit; writing 0.3
    // would change the resulting number.
    case EvidenceTier::test_backed: return 0.2 + 0.1;  // 0.30000000000000004
    case EvidenceTier::mixed_backed: return 0.5;
    default: return 0.2;
  }
}

// Built on the first call, with initialization that is thread-safe by the language, and returned
// by reference; build_graph copies it into the report.
const std::vector<std::string>& graph_warnings() {
  static const std::vector<std::string> warnings = {
      "Static graph is report-only. It does not prove live runtime traffic.",
      "Path-only candidates are review prompts, not dependency facts.",
      "Convex/UI persistence is disabled in this phase.",
  };
  return warnings;
}

// Keeps 64 bits of the digest. The result depends on the text alone, so equal inputs get equal ids
// in every run, and a changed prefix, separator or part order in a caller changes the ids it
// produces.
std::string stable_id(std::string_view text) { return graph::sha256_hex(text).substr(0, 16); }

// "Stripe-API v2" becomes "stripe_api_v2". Inner runs are not collapsed, so "a--b" becomes "a__b".
// Text with no ASCII letter or digit becomes the empty string, which logical_service_id tests for.
std::string normalize_token(std::string_view text) {
  text = trim_unicode(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // the ASCII test.
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      char c = static_cast<char>(b);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      out.push_back(alnum ? c : '_');
      ++i;
      continue;
    }
    // One "_" per non-ASCII character, whatever its encoded length.
    out.push_back('_');
    // Steps over the lead byte, then over the continuation bytes (10xxxxxx) after it. A two-byte
    // "é" thus yields one "_". The index advances even on a stray continuation byte, so malformed
    // UTF-8 cannot stall the loop.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  auto first = out.find_first_not_of('_');
  // Needed before the substr below, since nothing is left once the outer underscores go.
  if (first == std::string::npos) return "";
  auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

namespace {

// The candidate's kind from the legacy service surface, and the direction
// of its edge (read off the source path where the surface leaves it open).
void set_kind_and_direction(ServiceConnectionCandidateV1& v, const std::string& s, MemberRole member_role) {
  // The caller must have set source_path already, because the queue branch reads it. Surface names
  // are compared exactly, including case; an unmatched one ends in the last branch as unknown.
  const std::string& src = v.source_path;
  if (s == "api" || s == "httpClient") {
    v.kind = CandidateKind::http_api;
    v.direction = Direction::inbound_api;
  } else if (s == "queue" || s == "topic" || s == "stream") {
    v.kind = CandidateKind::queue_topic;
    // The consumer words are tested first, so a path holding both "consumer" and "publish" counts
    // as consuming. With none of the four words the direction stays unknown, which later makes
    // miss_buckets add queue_without_producer_or_consumer.
    if (contains(src, "consumer") || contains(src, "subscribe"))
      v.direction = Direction::consumes_queue;
    else if (contains(src, "producer") || contains(src, "publish"))
      v.direction = Direction::publishes_queue;
    else
      v.direction = Direction::unknown;
  } else if (s == "cache") {
    v.kind = CandidateKind::cache;
    v.direction = Direction::reads_cache;
  } else if (s == "config" || s == "secret" || s == "featureFlag") {
    v.kind = CandidateKind::secret_config;
    v.direction = Direction::reads_secret;
  } else if (s == "runtime" || s == "deploymentRuntime") {
    v.kind = CandidateKind::runtime_owner;
    v.direction = Direction::owns_runtime;
  } else if (s == "datastore" || s == "searchIndex" || s == "vectorStore") {
    v.kind = CandidateKind::database;
    // The surface does not tell reads from writes, so the file's role decides: a data model counts
    // as writing, any other role as reading.
    v.direction = member_role == MemberRole::data_model ? Direction::writes_datastore : Direction::reads_datastore;
  } else if (s == "objectStore") {
    v.kind = CandidateKind::object_store;
    v.direction = Direction::writes_datastore;
  } else if (s == "authProvider") {
    v.kind = CandidateKind::auth_provider;
    v.direction = Direction::outbound_provider;
  } else if (s == "emailProvider" || s == "paymentProvider" || s == "externalService" || s == "aiProvider") {
    v.kind = CandidateKind::provider_client;
    v.direction = Direction::outbound_provider;
  } else if (s == "observabilitySink") {
    v.kind = CandidateKind::observability_sink;
    v.direction = Direction::emits_telemetry;
  } else {
    v.kind = CandidateKind::unknown_service_surface;
    v.direction = Direction::unknown;
  }
}

// Only the kinds "test_graph" and "import_graph" raise the tier. A candidate whose graph evidence
// is all of other kinds stays path_only, though it may still earn the small bonus in
// candidate_from_legacy.
EvidenceTier evidence_tier(const path_audit::ServiceConnectionCandidate& c) {
  bool test = false, import = false;
  for (const auto& e : c.graph_evidence) {
    if (e.evidence_kind == "test_graph") test = true;
    if (e.evidence_kind == "import_graph") import = true;
  }
  return test && import ? EvidenceTier::mixed_backed
         : test         ? EvidenceTier::test_backed
         : import       ? EvidenceTier::import_backed
                        : EvidenceTier::path_only;
}

// Needs kind, direction and evidence_tier already set on v. The set removes duplicates and sorts
// by enumerator, giving the ascending order the header promises. A path-only queue with unknown
// direction gets codes 1, 7, 10 and 11: no runtime owner, no producer or consumer, no docs or
// tests, needs review.
std::vector<MissBucket> miss_buckets(const ServiceConnectionCandidateV1& v, bool path_only) {
  std::set<MissBucket> buckets{MissBucket::candidate_without_runtime_owner};
  if (path_only) {
    buckets.insert(MissBucket::path_only_candidate_needs_review);
    buckets.insert(MissBucket::candidate_without_docs_or_tests);
  }
  switch (v.kind) {
    // Added on the kind alone: the buckets are prompts to look for a handler and a client, not the
    // result of a search for them.
    case CandidateKind::http_api:
      buckets.insert(MissBucket::route_without_handler);
      buckets.insert(MissBucket::route_without_client);
      break;
    case CandidateKind::database:
      // Either tier means test evidence was seen, so the database is not listed as untested.
      if (v.evidence_tier != EvidenceTier::test_backed && v.evidence_tier != EvidenceTier::mixed_backed)
        buckets.insert(MissBucket::datastore_without_tests);
      break;
    case CandidateKind::auth_provider:
    case CandidateKind::provider_client:
      buckets.insert(MissBucket::provider_client_without_secret);
      break;
    case CandidateKind::queue_topic:
      if (v.direction == Direction::unknown) buckets.insert(MissBucket::queue_without_producer_or_consumer);
      break;
    case CandidateKind::cache: buckets.insert(MissBucket::cache_without_consumer); break;
    case CandidateKind::secret_config: buckets.insert(MissBucket::secret_without_consumer); break;
    case CandidateKind::observability_sink: buckets.insert(MissBucket::observability_sink_without_emitter); break;
    // The remaining kinds have no bucket of their own and keep just the general ones added above.
    default: break;
  }
  return {buckets.begin(), buckets.end()};
}

// A path-hint atom, then one atom per graph edge of the legacy candidate.
void add_evidence_atoms(ServiceConnectionCandidateV1& v, const path_audit::ServiceConnectionCandidate& c) {
  // The initializer is positional, so its order must follow the struct's fields; the nullopt is
  // the symbol. This atom is added for every candidate, which means evidence is never empty.
  v.evidence.push_back(ServiceConnectionEvidenceAtomV1{
      "path_hint", v.source_path, std::nullopt, stable_id("path_hint:" + v.source_path), c.service_surface,
      "Path hint only; not proof of a runtime dependency.", 0.2});
  for (const auto& e : c.graph_evidence) {
    // A graph kind other than import or test is reported as "proximity".
    std::string kind = e.evidence_kind == "import_graph" ? "import"
                       : e.evidence_kind == "test_graph" ? "test"
                                                         : "proximity";
    // The delta is for display: candidate_from_legacy computes confidence from the tier and never
    // sums these values.
    double delta = kind == "test" ? 0.1 : 0.2;
    // The key hashes the original evidence_kind, not the mapped name, so two different kinds both
    // shown as "proximity" still get different keys for the same paths and detail.
    v.evidence.push_back(ServiceConnectionEvidenceAtomV1{
        kind, e.source_path, std::nullopt,
        stable_id(e.evidence_kind + ":" + e.source_path + ":" + e.target_path + ":" + e.detail), e.target_path,
        e.detail, delta});
  }
}

}  // namespace

// Fills the record in dependency order: source path, kind and direction, tier, miss buckets, then
// the ids and labels derived from them. Reordering the steps would let a helper read default
// values.
std::optional<ServiceConnectionCandidateV1> candidate_from_legacy(const path_audit::ServiceConnectionCandidate& c) {
  if (c.evidence_paths.empty()) return std::nullopt;
  ServiceConnectionCandidateV1 v;
  // Only the first evidence path is used for classification, naming and the path hint; later ones
  // have no effect here.
  v.source_path = c.evidence_paths.front();
  const auto cls = classify_path_str(v.source_path, std::nullopt);

  set_kind_and_direction(v, c.service_surface, cls.member_role);
  v.evidence_tier = evidence_tier(c);
  const bool path_only = v.evidence_tier == EvidenceTier::path_only;
  v.miss_buckets = miss_buckets(v, path_only);

  // Confidence, by double additions in this order.
  double confidence = base_confidence(v.evidence_tier);
  // Rewards graph evidence too weak to raise the tier: 0.2 becomes 0.35.
  if (path_only && c.graph_evidence_count != 0) confidence += 0.15;
  // "client" says little about what is being connected to, so it costs confidence: an
  // import-backed candidate drops from 0.4 to 0.3.
  if (c.service_token == "client") confidence += -0.1;
  // With the present numbers the sums reach at most 0.35 for path-only and 0.5 otherwise, so the
  // caps take effect only if a base or bonus is raised.
  v.confidence = std::min(confidence, path_only ? 0.45 : 0.95);

  v.lifecycle_state = path_only ? "hint" : "candidate";
  v.observation_status = "unknown";

  // Target endpoint.
  const auto form = endpoint_form(v.kind);
  v.target_ref.endpoint_kind = std::string(form.endpoint_kind);
  v.target_ref.sensitivity = std::string(form.sensitivity);
  // Neither repo nor path goes into the hash, so candidates that agree on kind, direction and
  // token share one endpoint node in the graph. Reading and writing the same datastore give two
  // different ids, and so two nodes with the same label.
  v.target_ref.id = stable_id("target:" + std::string(name(v.kind)) + ":" + std::string(name(v.direction)) + ":" +
                              c.service_token);
  // Token "user_accounts" of kind database is labelled "user accounts datastore".
  v.target_ref.label = replace_underscores(c.service_token) + std::string(form.suffix);
  v.target_ref.normalized_name = c.service_token;

  // Logical service.
  v.logical_service_id = logical_service_id(v.source_path, c.service_token, c.repo_id);
  // Drops the "service:" or "repo:" prefix, so "service:order_api" is shown as "order api".
  v.logical_service_label = replace_underscores(v.logical_service_id.substr(v.logical_service_id.find(':') + 1));

  add_evidence_atoms(v, c);

  v.schema_version = 1;
  v.candidate_id = "service_connection_candidate_v1:" + c.candidate_id;
  v.repo_id = c.repo_id;
  // These name() calls take enumerations from the classification and are found through their
  // argument types, as the overloads of this namespace hide outer ones.
  v.source_file_role = std::string(name(cls.file_role));
  v.source_member_role = std::string(name(cls.member_role));
  v.source_surface_bucket = std::string(name(cls.surface_bucket));
  v.edge_label = std::string(edge_label(v.direction));
  v.advisory_only = true;
  v.no_authority = true;
  return v;
}

// The first caller fixes a node's kind and label; later calls with the same id add only their
// candidate id, and a differing label is ignored.
void upsert_node(std::map<std::string, ServiceGraphNodeV1>& nodes, const std::string& node_id,
                 std::string_view node_kind, std::string_view label, const std::string& candidate_id) {
  auto it = nodes.find(node_id);
  if (it != nodes.end()) {
    auto& ids = it->second.candidate_ids;
    // Keeps candidate ids distinct and in order of first arrival, even when the same candidate is
    // passed twice.
    if (std::find(ids.begin(), ids.end(), candidate_id) == ids.end()) ids.push_back(candidate_id);
    return;
  }
  nodes.emplace(node_id, ServiceGraphNodeV1{node_id, std::string(node_kind), std::string(label), {candidate_id}});
}

// One pass fills the node and bucket maps and appends the edges; the maps are then emptied into
// the report, which gives sorted nodes and buckets while edges keep input order. Empty input still
// yields a report with the warnings.
ServiceConnectionGraphReportV1 build_graph(const std::vector<ServiceConnectionCandidateV1>& candidates) {
  std::map<std::string, ServiceGraphNodeV1> nodes;
  std::map<MissBucket, std::vector<std::string>> bucket_paths;
  ServiceConnectionGraphReportV1 report;
  for (const auto& c : candidates) {
    // These two strings serve as map keys, node ids and edge ends alike, so an edge always refers
    // to a node that exists. A service id "service:billing" becomes
    // "logical_service:service:billing".
    const std::string logical = "logical_service:" + c.logical_service_id;
    const std::string target = c.target_ref.endpoint_kind + ":" + c.target_ref.id;
    upsert_node(nodes, logical, "logical_service", c.logical_service_label, c.candidate_id);
    upsert_node(nodes, target, c.target_ref.endpoint_kind, c.target_ref.label, c.candidate_id);
    // Adds one path per candidate, so a file behind three candidates appears three times and the
    // count is of candidates, not distinct files.
    for (auto b : c.miss_buckets) bucket_paths[b].push_back(c.source_path);
    ServiceGraphEdgeV1 e;
    // Built from the candidate and both ends, so passing the same candidate twice gives two edges
    // with one id; edges are not merged as nodes are.
    e.edge_id = stable_id("edge:" + c.candidate_id + ":" + logical + ":" + target);
    e.source_node_id = logical;
    e.target_node_id = target;
    e.candidate_id = c.candidate_id;
    e.kind = c.kind;
    e.direction = c.direction;
    e.edge_label = c.edge_label;
    e.confidence = c.confidence;
    e.evidence_tier = c.evidence_tier;
    e.miss_buckets = c.miss_buckets;
    report.edges.push_back(std::move(e));
  }
  // Moves the nodes out, which is fine only because the map is not read again.
  for (auto& [id, node] : nodes) report.nodes.push_back(std::move(node));
  for (auto& [bucket, paths] : bucket_paths) {
    ServiceGraphMissBucketSummaryV1 s;
    s.bucket = bucket;
    // Must come before the resize: with 30 paths the count is 30 and 12 examples remain. The min
    // below makes the resize shrink only, never pad with empty strings.
    s.count = paths.size();
    paths.resize(std::min(paths.size(), kMaxBucketExamples));
    s.examples = std::move(paths);
    report.miss_buckets.push_back(std::move(s));
  }
  report.warnings = graph_warnings();
  return report;
}

// ---- JSON forms (keys in declared order) --------------------------------------

using support::json::field;

// The enumerations are written by their names.
constexpr auto by_name = [](auto value) { return name(value); };

// Pairs each JSON key with its struct member, and the listed order is the output order. A member
// added to the struct stays out of the JSON until it is listed here; the same holds for the tables
// below.
constexpr auto service_endpoint_candidate_ref_v1_fields = support::json::fields(
    field("endpointKind", &ServiceEndpointCandidateRefV1::endpoint_kind),
    field("id", &ServiceEndpointCandidateRefV1::id),
    field("label", &ServiceEndpointCandidateRefV1::label),
    field("sensitivity", &ServiceEndpointCandidateRefV1::sensitivity),
    field("normalizedName", &ServiceEndpointCandidateRefV1::normalized_name));
Value to_json(const ServiceEndpointCandidateRefV1& r) {
  return support::json::write_record(r, service_endpoint_candidate_ref_v1_fields);
}

// The confidenceDelta written here describes one atom and need not add up to the candidate's
// confidence.
constexpr auto service_connection_evidence_atom_v1_fields = support::json::fields(
    field("kind", &ServiceConnectionEvidenceAtomV1::kind),
    field("path", &ServiceConnectionEvidenceAtomV1::path),
    field("symbol", &ServiceConnectionEvidenceAtomV1::symbol),
    field("stableKey", &ServiceConnectionEvidenceAtomV1::stable_key),
    field("valueLabel", &ServiceConnectionEvidenceAtomV1::value_label),
    field("detail", &ServiceConnectionEvidenceAtomV1::detail),
    field("confidenceDelta", &ServiceConnectionEvidenceAtomV1::confidence_delta));
Value to_json(const ServiceConnectionEvidenceAtomV1& a) {
  return support::json::write_record(a, service_connection_evidence_atom_v1_fields);
}

// Enumerations carry an explicit encoder, by_name for a single value and bucket_names for the
// list, so their numeric codes do not reach the JSON.
constexpr auto service_connection_candidate_v1_fields = support::json::fields(
    field("schemaVersion", &ServiceConnectionCandidateV1::schema_version),
    field("candidateId", &ServiceConnectionCandidateV1::candidate_id),
    field("repoId", &ServiceConnectionCandidateV1::repo_id),
    field("logicalServiceId", &ServiceConnectionCandidateV1::logical_service_id),
    field("logicalServiceLabel", &ServiceConnectionCandidateV1::logical_service_label),
    field("sourcePath", &ServiceConnectionCandidateV1::source_path),
    field("sourceFileRole", &ServiceConnectionCandidateV1::source_file_role),
    field("sourceMemberRole", &ServiceConnectionCandidateV1::source_member_role),
    field("sourceSurfaceBucket", &ServiceConnectionCandidateV1::source_surface_bucket),
    field("kind", &ServiceConnectionCandidateV1::kind).encode(by_name),
    field("direction", &ServiceConnectionCandidateV1::direction).encode(by_name),
    field("edgeLabel", &ServiceConnectionCandidateV1::edge_label),
    field("targetRef", &ServiceConnectionCandidateV1::target_ref),
    field("confidence", &ServiceConnectionCandidateV1::confidence),
    field("evidenceTier", &ServiceConnectionCandidateV1::evidence_tier).encode(by_name),
    field("evidence", &ServiceConnectionCandidateV1::evidence),
    field("missBuckets", &ServiceConnectionCandidateV1::miss_buckets).encode(bucket_names),
    field("lifecycleState", &ServiceConnectionCandidateV1::lifecycle_state),
    field("observationStatus", &ServiceConnectionCandidateV1::observation_status),
    field("advisoryOnly", &ServiceConnectionCandidateV1::advisory_only),
    field("noAuthority", &ServiceConnectionCandidateV1::no_authority));
Value to_json(const ServiceConnectionCandidateV1& c) {
  return support::json::write_record(c, service_connection_candidate_v1_fields);
}

constexpr auto service_graph_node_v1_fields = support::json::fields(
    field("nodeId", &ServiceGraphNodeV1::node_id),
    field("nodeKind", &ServiceGraphNodeV1::node_kind),
    field("label", &ServiceGraphNodeV1::label),
    field("candidateIds", &ServiceGraphNodeV1::candidate_ids));
Value to_json(const ServiceGraphNodeV1& n) { return support::json::write_record(n, service_graph_node_v1_fields); }

// Repeats kind, direction, label, confidence, tier and buckets from the candidate, so an edge can
// be read without looking the candidate up. The two advisory flags are not copied by build_graph
// and come from the struct's defaults.
constexpr auto service_graph_edge_v1_fields = support::json::fields(
    field("edgeId", &ServiceGraphEdgeV1::edge_id),
    field("sourceNodeId", &ServiceGraphEdgeV1::source_node_id),
    field("targetNodeId", &ServiceGraphEdgeV1::target_node_id),
    field("candidateId", &ServiceGraphEdgeV1::candidate_id),
    field("kind", &ServiceGraphEdgeV1::kind).encode(by_name),
    field("direction", &ServiceGraphEdgeV1::direction).encode(by_name),
    field("edgeLabel", &ServiceGraphEdgeV1::edge_label),
    field("confidence", &ServiceGraphEdgeV1::confidence),
    field("evidenceTier", &ServiceGraphEdgeV1::evidence_tier).encode(by_name),
    field("missBuckets", &ServiceGraphEdgeV1::miss_buckets).encode(bucket_names),
    field("advisoryOnly", &ServiceGraphEdgeV1::advisory_only),
    field("noAuthority", &ServiceGraphEdgeV1::no_authority));
Value to_json(const ServiceGraphEdgeV1& e) { return support::json::write_record(e, service_graph_edge_v1_fields); }

// count may exceed the length of examples, which is cut to kMaxBucketExamples.
constexpr auto service_graph_miss_bucket_summary_v1_fields = support::json::fields(
    field("bucket", &ServiceGraphMissBucketSummaryV1::bucket).encode(by_name),
    field("count", &ServiceGraphMissBucketSummaryV1::count),
    field("examples", &ServiceGraphMissBucketSummaryV1::examples));
Value to_json(const ServiceGraphMissBucketSummaryV1& s) {
  return support::json::write_record(s, service_graph_miss_bucket_summary_v1_fields);
}

// schemaVersion and reportKind come from the struct's defaults; build_graph sets only the four
// lists.
constexpr auto service_connection_graph_report_v1_fields = support::json::fields(
    field("schemaVersion", &ServiceConnectionGraphReportV1::schema_version),
    field("reportKind", &ServiceConnectionGraphReportV1::report_kind),
    field("nodes", &ServiceConnectionGraphReportV1::nodes),
    field("edges", &ServiceConnectionGraphReportV1::edges),
    field("missBuckets", &ServiceConnectionGraphReportV1::miss_buckets),
    field("warnings", &ServiceConnectionGraphReportV1::warnings));
Value to_json(const ServiceConnectionGraphReportV1& g) {
  return support::json::write_record(g, service_connection_graph_report_v1_fields);
}

// Plain declarations about the report taken from the struct's values; writing them out enforces
// nothing.
constexpr auto service_graph_guardrails_v1_fields = support::json::fields(
    field("reportOnly", &ServiceGraphGuardrailsV1::report_only),
    field("advisoryOnly", &ServiceGraphGuardrailsV1::advisory_only),
    field("noAuthority", &ServiceGraphGuardrailsV1::no_authority),
    field("noLive", &ServiceGraphGuardrailsV1::no_live),
    field("noProductionWrites", &ServiceGraphGuardrailsV1::no_production_writes),
    field("noConvexWrites", &ServiceGraphGuardrailsV1::no_convex_writes),
    field("noProviderCalls", &ServiceGraphGuardrailsV1::no_provider_calls),
    field("source", &ServiceGraphGuardrailsV1::source));
Value to_json(const ServiceGraphGuardrailsV1& g) {
  return support::json::write_record(g, service_graph_guardrails_v1_fields);
}

}  // namespace path_classification::service_connection_candidates
