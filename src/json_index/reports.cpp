/*
 * Adds up the counts of parsed files and turns them into index reports and their JSON. Files go
 * one by one through `add` into an `IndexTotals`, which `report_from_totals` then consumes; a
 * rejected cache skips that path and gets a report whose totals stay zero. Both kinds of report
 * start from `base_report`, so producer and repository path are set in one place. `add` takes no
 * lock, so threads must not share one `IndexTotals` without their own synchronization.
 */
#include "json_index/reports.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <iterator>

#include "json_index/cache_file.h"
#include "json_index/record_fields_p.h"
#include "support/record.h"

namespace json_index {

namespace json = support::json;
using json::Value;

// Counts through the const overload, which the named `f` selects, passing false so that the graph
// is not copied there. The nodes and edges are moved afterwards, leaving `f` with moved-from
// elements.
void IndexTotals::add(graph::ParsedFile&& f, bool keep_graph) {
  add(f, false);
  if (keep_graph) {
    nodes.insert(nodes.end(), std::make_move_iterator(f.nodes.begin()), std::make_move_iterator(f.nodes.end()));
    edges.insert(edges.end(), std::make_move_iterator(f.edges.begin()), std::make_move_iterator(f.edges.end()));
  }
}

// Leaves the parsed and skipped counts and the coverage untouched.
void IndexTotals::add(const graph::ParsedFile& f, bool keep_graph) {
  ++counts.file_count;
  graph::increment_count(counts.language_counts, f.language);
  const graph::EdgeQualityStats& q = f.edge_quality;
  graph::merge_counts(counts.edge_quality.edge_kind_counts, q.edge_kind_counts);
  graph::merge_counts(counts.edge_quality.edge_source_counts, q.edge_source_counts);
  graph::merge_counts(counts.edge_quality.resolution_status_counts, q.resolution_status_counts);
  graph::merge_counts(counts.edge_quality.precision_class_counts, q.precision_class_counts);
  graph::merge_counts(counts.edge_quality.source_node_type_counts, q.source_node_type_counts);
  graph::merge_counts(counts.edge_quality.source_node_type_to_edge_kind_counts, q.source_node_type_to_edge_kind_counts);
  counts.edge_quality.self_edge_count += q.self_edge_count;
  counts.edge_quality.duplicate_edge_count += q.duplicate_edge_count;
  // A file with any other engine name counts in neither field, so the two engine counts can add up
  // to less than the file count.
  if (f.parser_engine == "tree_sitter") ++counts.parser_engine_counts.tree_sitter;
  if (f.parser_engine == "regex") ++counts.parser_engine_counts.regex;
  // These come from the file's own counters, not from the list sizes, so they are the same whether
  // or not the graph is kept.
  counts.node_count += f.node_count;
  counts.edge_count += f.edge_count;
  counts.import_edge_count += f.import_edge_count;
  counts.call_edge_count += f.call_edge_count;
  if (keep_graph) {
    nodes.insert(nodes.end(), f.nodes.begin(), f.nodes.end());
    edges.insert(edges.end(), f.edges.begin(), f.edges.end());
  }
}

graph::u128 elapsed_ms(Clock::time_point started) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // A start time later than now gives 0, since a negative value cast to the unsigned type would
  // become huge. Fractions are dropped: 1.9 ms counts as 1.
  return ms < 0 ? 0 : static_cast<graph::u128>(ms);
}

namespace {

// The JSON forms of many records, built in parallel.
template <class T>
Value array_in_parallel(const std::vector<T>& items) {
  Value out = Value::array();
  // All slots must exist before the loop: each task then writes only its own indexes, with no
  // growth of the array under other tasks, and the output keeps the input order. Lists of up to
  // 256 items are not split.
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

// After three `add` calls both the file count and the parsed count are 3.
RunTotals run_totals(const IndexTotals& t) {
  RunTotals r = t.counts;
  r.parsed_file_count = r.file_count;
  return r;
}

// Takes the totals by value, so a caller that is done with them should move them in to avoid
// copying the whole graph. Cache, readiness, freshness and warnings stay at their defaults for the
// caller to fill.
IndexReport report_from_totals(const std::filesystem::path& repo_root, Clock::time_point started, IndexTotals t) {
  IndexReport r = base_report(repo_root);
  r.totals = run_totals(t);
  r.nodes = std::move(t.nodes);
  r.edges = std::move(t.edges);
  r.duration_ms = elapsed_ms(started);
  return r;
}

// The totals are never touched here, so even the parsed count stays 0, and the reasons for the
// rejection come wholly from the caller's arguments.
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

namespace {

// The order of this list is the order of the keys in the output.
constexpr auto cache_report_fields = json::fields(
    json::field("enabled", &CacheReport::enabled), json::field("path", &CacheReport::path),
    json::field("mode", &CacheReport::mode), json::field("trusted", &CacheReport::trusted),
    json::field("artifactHit", &CacheReport::artifact_hit), json::field("summaryHit", &CacheReport::summary_hit),
    json::field("summarySource", &CacheReport::summary_source),
    json::field("writeRequested", &CacheReport::write_requested), json::field("hitCount", &CacheReport::hit_count),
    json::field("missCount", &CacheReport::miss_count), json::field("staleCount", &CacheReport::stale_count),
    json::field("written", &CacheReport::written), json::field("artifactWrites", &CacheReport::artifact_writes),
    json::field("validationStatus", &CacheReport::validation_status),
    json::field("validationReason", &CacheReport::validation_reason),
    json::field("sidecarValidationStatus", &CacheReport::sidecar_validation_status),
    json::field("sidecarValidationReason", &CacheReport::sidecar_validation_reason),
    json::field("sourceProbe", &CacheReport::source_probe), json::field("trustBasis", &CacheReport::trust_basis),
    json::field("cacheDigest", &CacheReport::cache_digest), json::field("sidecarDigest", &CacheReport::sidecar_digest),
    json::field("complete", &CacheReport::complete));

// The totals are inlined, so their keys stand beside the report's own and not in a nested object.
// A run that did not keep its graph still shows its node and edge counts there, though both lists
// are left out.
constexpr auto index_report_fields = json::fields(
    json::field("kind", &IndexReport::kind), json::field("schemaVersion", &IndexReport::schema_version),
    json::field("producer", &IndexReport::producer), json::field("repoPath", &IndexReport::repo_path),
    json::field("durationMs", &IndexReport::duration_ms), json::inlined(&IndexReport::totals, totals_fields()),
    json::field("cache", &IndexReport::cache), json::field("readinessStatus", &IndexReport::readiness_status),
    json::field("indexFreshness", &IndexReport::index_freshness),
    json::field("sourceWrites", &IndexReport::source_writes),
    json::field("nodes", &IndexReport::nodes).if_any().encode(array_in_parallel<graph::CodeNode>),
    json::field("edges", &IndexReport::edges).if_any().encode(array_in_parallel<graph::CodeEdge>),
    json::field("warnings", &IndexReport::warnings));

}  // namespace

Value to_json(const CacheReport& c) { return json::write_record(c, cache_report_fields); }

Value to_json(const IndexReport& r) { return json::write_record(r, index_report_fields); }

}  // namespace json_index
