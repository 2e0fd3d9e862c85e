/*
 * Turns the entries of a scan into a manifest record with counts and a digest, then into compact
 * JSON and an atomic file write. The builder fills the whole record, to_json maps it through the
 * constexpr field tables, and the writer sends that text to disk. The nested stats have a table of
 * their own, which the outer table reaches through an encode hook.
 */
#include "json_index/file_manifest.h"

#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "support/record.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;

CommonFileManifestFile build_common_file_manifest_file(const fs::path& repo_root, std::uint64_t max_files,
                                                       bool complete, std::optional<std::string> cache_digest,
                                                       std::vector<graph::CommonFileManifestEntry> entries) {
  CommonFileManifestFile m;
  m.producer = std::string(kProducer);
  // Entries are only read here, since they are moved into the record at the end. A kind outside
  // the four named ones raises no named counter but still shows up in by_kind, and an entry
  // without an extension is left out of by_extension.
  for (const auto& e : entries) {
    if (e.coverage_kind == "supported_source") ++m.stats.supported_source_file_count;
    if (e.coverage_kind == "unsupported_language") ++m.stats.unsupported_language_file_count;
    if (e.coverage_kind == "parse_skipped") ++m.stats.parse_skipped_file_count;
    if (e.coverage_kind == "excluded_entry") ++m.stats.excluded_entry_count;
    if (e.extension) graph::increment_count(m.stats.by_extension, *e.extension);
    graph::increment_count(m.stats.by_kind, e.coverage_kind);
  }
  // Taken from the compact JSON of the entries array alone, so the digest depends on their order
  // but not on the root or the file limit. It must come before the move of entries below.
  m.entries_digest = graph::content_hash(json::to_compact(json::array_of(entries)));
  m.repo_root_real_path = root_text(repo_root);
  m.max_files = max_files;
  m.complete = complete;
  m.cache_digest = std::move(cache_digest);
  m.entries = std::move(entries);
  return m;
}

namespace {

constexpr auto stats_fields = json::fields(
    json::field("supportedSourceFileCount", &CommonFileManifestStats::supported_source_file_count),
    json::field("unsupportedLanguageFileCount", &CommonFileManifestStats::unsupported_language_file_count),
    json::field("parseSkippedFileCount", &CommonFileManifestStats::parse_skipped_file_count),
    json::field("excludedEntryCount", &CommonFileManifestStats::excluded_entry_count),
    json::field("byExtension", &CommonFileManifestStats::by_extension),
    json::field("byKind", &CommonFileManifestStats::by_kind));

Value stats_value(const CommonFileManifestStats& stats) { return json::write_record(stats, stats_fields); }

constexpr auto manifest_fields = json::fields(
    json::field("kind", &CommonFileManifestFile::kind),
    json::field("schemaVersion", &CommonFileManifestFile::schema_version),
    json::field("producer", &CommonFileManifestFile::producer),
    json::field("contract", &CommonFileManifestFile::contract),
    json::field("repoRootRealPath", &CommonFileManifestFile::repo_root_real_path),
    json::field("maxFiles", &CommonFileManifestFile::max_files),
    json::field("complete", &CommonFileManifestFile::complete),
    json::field("cacheDigest", &CommonFileManifestFile::cache_digest),
    json::field("entriesDigest", &CommonFileManifestFile::entries_digest),
    json::field("stats", &CommonFileManifestFile::stats).encode(stats_value),
    json::field("entries", &CommonFileManifestFile::entries));

}  // namespace

Value to_json(const CommonFileManifestFile& m) { return json::write_record(m, manifest_fields); }

support::Result<std::string> write_common_file_manifest(const fs::path& path, const CommonFileManifestFile& manifest) {
  return graph::write_bytes_atomically_with_durability(path, json::to_compact(to_json(manifest)), true);
}

}  // namespace json_index
