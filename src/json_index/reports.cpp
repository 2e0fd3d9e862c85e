#include "json_index/reports.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <iterator>

#include "json_index/cache_file.h"

namespace json_index {

namespace json = support::json;
using json::Value;

void IndexTotals::add(graph::ParsedFile&& f, bool keep_graph) {
  add(f, false);
  if (keep_graph) {
    nodes.insert(nodes.end(), std::make_move_iterator(f.nodes.begin()), std::make_move_iterator(f.nodes.end()));
    edges.insert(edges.end(), std::make_move_iterator(f.edges.begin()), std::make_move_iterator(f.edges.end()));
  }
}

void IndexTotals::add(const graph::ParsedFile& f, bool keep_graph) {
  ++file_count;
  graph::increment_count(language_counts, f.language);
  const graph::EdgeQualityStats& q = f.edge_quality;
  graph::merge_counts(edge_quality.edge_kind_counts, q.edge_kind_counts);
  graph::merge_counts(edge_quality.edge_source_counts, q.edge_source_counts);
  graph::merge_counts(edge_quality.resolution_status_counts, q.resolution_status_counts);
  graph::merge_counts(edge_quality.precision_class_counts, q.precision_class_counts);
  graph::merge_counts(edge_quality.source_node_type_counts, q.source_node_type_counts);
  graph::merge_counts(edge_quality.source_node_type_to_edge_kind_counts, q.source_node_type_to_edge_kind_counts);
  edge_quality.self_edge_count += q.self_edge_count;
  edge_quality.duplicate_edge_count += q.duplicate_edge_count;
  if (f.parser_engine == "tree_sitter") ++parser_engine_counts.tree_sitter;
  if (f.parser_engine == "regex") ++parser_engine_counts.regex;
  node_count += f.node_count;
  edge_count += f.edge_count;
  import_edge_count += f.import_edge_count;
  call_edge_count += f.call_edge_count;
  if (keep_graph) {
    nodes.insert(nodes.end(), f.nodes.begin(), f.nodes.end());
    edges.insert(edges.end(), f.edges.begin(), f.edges.end());
  }
}

graph::u128 elapsed_ms(Clock::time_point started) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  return ms < 0 ? 0 : static_cast<graph::u128>(ms);
}

namespace {

// The JSON forms of many records, built in parallel.
template <class T>
Value array_in_parallel(const std::vector<T>& items) {
  Value out = Value::array();
  out.items().resize(items.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 256), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) out.items()[i] = graph::to_json(items[i]);
  });
  return out;
}

IndexReport base_report(const std::filesystem::path& repo_root) {
  IndexReport r;
  r.producer = std::string(kProducer);
  r.repo_path = root_text(repo_root);
  return r;
}

}  // namespace

IndexReport report_from_totals(const std::filesystem::path& repo_root, Clock::time_point started, IndexTotals t) {
  IndexReport r = base_report(repo_root);
  r.file_count = t.file_count;
  r.parsed_file_count = t.file_count;
  r.node_count = t.node_count;
  r.edge_count = t.edge_count;
  r.import_edge_count = t.import_edge_count;
  r.call_edge_count = t.call_edge_count;
  r.language_counts = std::move(t.language_counts);
  r.parser_engine_counts = t.parser_engine_counts;
  r.edge_quality = std::move(t.edge_quality);
  r.nodes = std::move(t.nodes);
  r.edges = std::move(t.edges);
  r.duration_ms = elapsed_ms(started);
  return r;
}

IndexReport invalid_cache_report(const std::filesystem::path& repo_root, Clock::time_point started, CacheReport cache,
                                 std::vector<std::string> warnings, std::string readiness_status,
                                 std::string index_freshness) {
  IndexReport r = base_report(repo_root);
  r.duration_ms = elapsed_ms(started);
  r.cache = std::move(cache);
  r.readiness_status = std::move(readiness_status);
  r.index_freshness = std::move(index_freshness);
  r.warnings = std::move(warnings);
  return r;
}

Value to_json(const CacheReport& c) {
  Value v = Value::object();
  v.append("enabled", c.enabled);
  v.append("path", Value(c.path));
  v.append("mode", c.mode);
  v.append("trusted", c.trusted);
  v.append("artifactHit", c.artifact_hit);
  v.append("summaryHit", c.summary_hit);
  v.append("summarySource", Value(c.summary_source));
  v.append("writeRequested", c.write_requested);
  v.append("hitCount", c.hit_count);
  v.append("missCount", c.miss_count);
  v.append("staleCount", c.stale_count);
  v.append("written", c.written);
  v.append("artifactWrites", c.artifact_writes);
  v.append("validationStatus", c.validation_status);
  v.append("validationReason", Value(c.validation_reason));
  v.append("sidecarValidationStatus", c.sidecar_validation_status);
  v.append("sidecarValidationReason", Value(c.sidecar_validation_reason));
  v.append("sourceProbe", c.source_probe);
  v.append("trustBasis", Value(c.trust_basis));
  v.append("cacheDigest", Value(c.cache_digest));
  v.append("sidecarDigest", Value(c.sidecar_digest));
  v.append("complete", c.complete);
  return v;
}

Value to_json(const IndexReport& r) {
  Value v = Value::object();
  v.append("kind", r.kind);
  v.append("schemaVersion", r.schema_version);
  v.append("producer", r.producer);
  v.append("repoPath", r.repo_path);
  v.append("durationMs", r.duration_ms);
  v.append("fileCount", r.file_count);
  v.append("parsedFileCount", r.parsed_file_count);
  v.append("skippedFileCount", r.skipped_file_count);
  v.append("nodeCount", r.node_count);
  v.append("edgeCount", r.edge_count);
  v.append("importEdgeCount", r.import_edge_count);
  v.append("callEdgeCount", r.call_edge_count);
  v.append("languageCounts", json::count_map_value(r.language_counts));
  v.append("parserEngineCounts", graph::to_json(r.parser_engine_counts));
  v.append("edgeQuality", graph::to_json(r.edge_quality));
  v.append("coverage", graph::to_json(r.coverage));
  v.append("cache", to_json(r.cache));
  v.append("readinessStatus", r.readiness_status);
  v.append("indexFreshness", r.index_freshness);
  v.append("sourceWrites", r.source_writes);
  if (!r.nodes.empty()) v.append("nodes", array_in_parallel(r.nodes));
  if (!r.edges.empty()) v.append("edges", array_in_parallel(r.edges));
  v.append("warnings", json::array_of(r.warnings));
  return v;
}

}  // namespace json_index
