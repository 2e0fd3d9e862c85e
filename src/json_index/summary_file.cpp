#include "json_index/summary_file.h"

#include <algorithm>

#include "graph/utilities.h"
#include "support/text.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using support::Error;
using support::Result;

std::vector<CachedFileSignature> file_signatures_from_cache(const IndexCacheFile& cache, bool summary_only) {
  std::vector<CachedFileSignature> out;
  for (const auto& [key, e] : cache.entries) {
    if (!summary_only && !is_full_facts(e)) continue;
    out.push_back({e.file_path, e.language, e.facts_level, e.summary_only, e.size_bytes, e.modified_nanos});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.file_path < b.file_path; });
  return out;
}

namespace {

Value signature_value(const CachedFileSignature& s) {
  Value v = Value::object();
  v.append("filePath", s.file_path);
  v.append("language", s.language);
  v.append("factsLevel", s.facts_level ? graph::to_json(*s.facts_level) : Value());
  v.append("summaryOnly", s.summary_only);
  v.append("sizeBytes", s.size_bytes);
  v.append("modifiedNanos", s.modified_nanos);
  return v;
}

CachedFileSignature read_signature(const Value& v) {
  json::Fields f(v);
  CachedFileSignature s;
  s.file_path = f.str("filePath");
  s.language = f.str("language");
  if (const Value* level = f.get("factsLevel"); level && !level->is_null()) s.facts_level = graph::read_facts_level(*level);
  s.summary_only = f.boolean("summaryOnly");
  s.size_bytes = f.u64("sizeBytes");
  s.modified_nanos = f.u128_("modifiedNanos");
  return s;
}

IndexCacheSummaryFile read_summary(const Value& v) {
  json::Fields f(v);
  IndexCacheSummaryFile s;
  s.kind = f.str("kind");
  s.schema_version = f.u32("schemaVersion");
  s.producer = f.str("producer");
  s.repo_root_real_path = f.str("repoRootRealPath");
  s.max_files = f.u64("maxFiles");
  s.summary_only = f.boolean("summaryOnly");
  s.complete = f.boolean("complete");
  s.cache_digest = f.str("cacheDigest");
  s.file_count = f.u64("fileCount");
  s.parsed_file_count = f.u64("parsedFileCount");
  s.skipped_file_count = f.u64("skippedFileCount");
  s.node_count = f.u64("nodeCount");
  s.edge_count = f.u64("edgeCount");
  s.import_edge_count = f.u64("importEdgeCount");
  s.call_edge_count = f.u64("callEdgeCount");
  s.language_counts = f.count_map("languageCounts");
  s.parser_engine_counts = graph::read_parser_engine_counts(f.required("parserEngineCounts"));
  s.edge_quality = graph::read_edge_quality_stats(f.required("edgeQuality"));
  if (const Value* coverage = f.get("coverage")) s.coverage = graph::read_coverage_report(*coverage);
  s.file_signatures = f.list_or_empty("fileSignatures", read_signature);
  s.file_manifest_digest = f.opt_str("fileManifestDigest");
  s.file_manifest_path = f.opt_str("fileManifestPath");
  return s;
}

}  // namespace

Value to_json(const IndexCacheSummaryFile& s) {
  Value v = Value::object();
  v.append("kind", s.kind);
  v.append("schemaVersion", s.schema_version);
  v.append("producer", s.producer);
  v.append("repoRootRealPath", s.repo_root_real_path);
  v.append("maxFiles", s.max_files);
  v.append("summaryOnly", s.summary_only);
  v.append("complete", s.complete);
  v.append("cacheDigest", s.cache_digest);
  v.append("fileCount", s.file_count);
  v.append("parsedFileCount", s.parsed_file_count);
  v.append("skippedFileCount", s.skipped_file_count);
  v.append("nodeCount", s.node_count);
  v.append("edgeCount", s.edge_count);
  v.append("importEdgeCount", s.import_edge_count);
  v.append("callEdgeCount", s.call_edge_count);
  v.append("languageCounts", json::count_map_value(s.language_counts));
  v.append("parserEngineCounts", graph::to_json(s.parser_engine_counts));
  v.append("edgeQuality", graph::to_json(s.edge_quality));
  v.append("coverage", graph::to_json(s.coverage));
  Value signatures = Value::array();
  signatures.items().reserve(s.file_signatures.size());
  for (const auto& sig : s.file_signatures) signatures.push(signature_value(sig));
  v.append("fileSignatures", std::move(signatures));
  if (s.file_manifest_digest) v.append("fileManifestDigest", *s.file_manifest_digest);
  if (s.file_manifest_path) v.append("fileManifestPath", *s.file_manifest_path);
  return v;
}

Result<IndexCacheSummaryFile> parse_index_cache_summary(std::string_view text) {
  return json::read_json(text, read_summary);
}

Result<std::string> write_index_cache_summary(const fs::path& path, const IndexCacheSummaryFile& summary) {
  return graph::write_bytes_atomically_with_durability(path, json::to_compact(to_json(summary)), true);
}

Result<ReadSummaryResult> read_index_cache_summary_with_digest(const fs::path& path) {
  QUOR_TRY(std::string text, read_utf8_file(path));
  std::string digest = graph::content_hash(text);
  auto summary = parse_index_cache_summary(text);
  if (!summary) {
    return Error::invalid_data("invalid cache summary json at " + support::utf8_lossy(path.native()) + ": " +
                               summary.error().message);
  }
  return ReadSummaryResult{std::move(summary).value(), std::move(digest)};
}

std::optional<std::string> validate_index_cache_summary(const IndexCacheSummaryFile& s, const fs::path& repo_root,
                                                        std::uint64_t max_files, bool summary_only) {
  if (s.kind != kSummaryKind) return "summary_kind_mismatch";
  if (s.schema_version != kSchemaVersion) return "summary_schema_version_mismatch";
  if (s.producer != kProducer) return "summary_producer_mismatch";
  if (s.repo_root_real_path != root_text(repo_root)) return "summary_repo_root_mismatch";
  if (s.max_files != max_files) return "summary_max_files_mismatch";
  if (!summary_only && s.summary_only) return "summary_facts_level_insufficient";
  return std::nullopt;
}

}  // namespace json_index
