#include "json_index/file_manifest.h"

#include "graph/utilities.h"
#include "json_index/cache_file.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;

CommonFileManifestFile build_common_file_manifest_file(const fs::path& repo_root, std::uint64_t max_files,
                                                       bool complete, std::optional<std::string> cache_digest,
                                                       std::vector<graph::CommonFileManifestEntry> entries) {
  CommonFileManifestFile m;
  m.producer = std::string(kProducer);
  for (const auto& e : entries) {
    if (e.coverage_kind == "supported_source") ++m.stats.supported_source_file_count;
    if (e.coverage_kind == "unsupported_language") ++m.stats.unsupported_language_file_count;
    if (e.coverage_kind == "parse_skipped") ++m.stats.parse_skipped_file_count;
    if (e.coverage_kind == "excluded_entry") ++m.stats.excluded_entry_count;
    if (e.extension) graph::increment_count(m.stats.by_extension, *e.extension);
    graph::increment_count(m.stats.by_kind, e.coverage_kind);
  }
  m.entries_digest = graph::content_hash(json::to_compact(json::array_of(entries)));
  m.repo_root_real_path = root_text(repo_root);
  m.max_files = max_files;
  m.complete = complete;
  m.cache_digest = std::move(cache_digest);
  m.entries = std::move(entries);
  return m;
}

Value to_json(const CommonFileManifestFile& m) {
  Value stats = Value::object();
  stats.append("supportedSourceFileCount", m.stats.supported_source_file_count);
  stats.append("unsupportedLanguageFileCount", m.stats.unsupported_language_file_count);
  stats.append("parseSkippedFileCount", m.stats.parse_skipped_file_count);
  stats.append("excludedEntryCount", m.stats.excluded_entry_count);
  stats.append("byExtension", json::count_map_value(m.stats.by_extension));
  stats.append("byKind", json::count_map_value(m.stats.by_kind));
  Value v = Value::object();
  v.append("kind", m.kind);
  v.append("schemaVersion", m.schema_version);
  v.append("producer", m.producer);
  v.append("contract", m.contract);
  v.append("repoRootRealPath", m.repo_root_real_path);
  v.append("maxFiles", m.max_files);
  v.append("complete", m.complete);
  v.append("cacheDigest", Value(m.cache_digest));
  v.append("entriesDigest", m.entries_digest);
  v.append("stats", std::move(stats));
  v.append("entries", json::array_of(m.entries));
  return v;
}

support::Result<std::string> write_common_file_manifest(const fs::path& path, const CommonFileManifestFile& manifest) {
  return graph::write_bytes_atomically_with_durability(path, json::to_compact(to_json(manifest)), true);
}

}  // namespace json_index
