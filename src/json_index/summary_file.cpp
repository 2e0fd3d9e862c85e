/*
 * Turns the entries of an index cache into a summary record and carries that record to and from
 * its JSON file. One field table per record serves both writing and reading, so the two directions
 * share their keys. A read returns the digest of the file's text together with the parsed record.
 * Parsing does not decide whether the summary fits the run: a caller has to pass the record
 * through validate_index_cache_summary for that.
 */
#include "json_index/summary_file.h"

#include <algorithm>

#include "graph/utilities.h"
#include "json_index/record_fields_p.h"
#include "support/record.h"
#include "support/text.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using support::Result;

std::vector<CachedFileSignature> file_signatures_from_cache(const IndexCacheFile& cache, bool summary_only) {
  std::vector<CachedFileSignature> out;
  for (const auto& [key, e] : cache.entries) {
    if (!summary_only && !is_full_facts(e)) continue;
    out.push_back({e.file_path, e.language, e.facts_level, e.summary_only, e.size_bytes, e.modified_nanos});
  }
  // Stable, so signatures that share a path keep the order the cache lists them in.
  // stored_metadata_mismatch lets the later one win and so depends on that order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.file_path < b.file_path; });
  return out;
}

namespace {

using json::field;

constexpr auto signature_fields = json::fields(
    field("filePath", &CachedFileSignature::file_path),
    field("language", &CachedFileSignature::language),
    field("factsLevel", &CachedFileSignature::facts_level).decode(graph::read_opt_facts_level),
    field("summaryOnly", &CachedFileSignature::summary_only),
    field("sizeBytes", &CachedFileSignature::size_bytes),
    field("modifiedNanos", &CachedFileSignature::modified_nanos));

CachedFileSignature read_signature(const Value& v) {
  return json::read_record<CachedFileSignature>(json::Fields(v), signature_fields);
}

// The header and the totals are inlined: their keys stand beside fileSignatures in the one object,
// not in objects of their own. A missing fileSignatures key leaves the list empty and does not
// fail the read.
constexpr auto summary_fields = json::fields(
    json::inlined(&IndexCacheSummaryFile::header, sidecar_header_fields()),
    json::inlined(&IndexCacheSummaryFile::totals, totals_fields()),
    field("fileSignatures", &IndexCacheSummaryFile::file_signatures)
        .keep_if_missing()
        .encode(json::records_by(signature_fields))
        .decode(json::list_of(read_signature)),
    field("fileManifestDigest", &IndexCacheSummaryFile::file_manifest_digest).if_set(),
    field("fileManifestPath", &IndexCacheSummaryFile::file_manifest_path).if_set());

IndexCacheSummaryFile read_summary(const Value& v) {
  return json::read_record<IndexCacheSummaryFile>(json::Fields(v), summary_fields);
}

}  // namespace

Value to_json(const IndexCacheSummaryFile& s) { return json::write_record(s, summary_fields); }

Result<IndexCacheSummaryFile> parse_index_cache_summary(std::string_view text) {
  return json::read_json(text, read_summary);
}

Result<std::string> write_index_cache_summary(const fs::path& path, const IndexCacheSummaryFile& summary) {
  return graph::write_bytes_atomically_with_durability(path, json::to_compact(to_json(summary)), true);
}

Result<ReadSummaryResult> read_index_cache_summary_with_digest(const fs::path& path) {
  QUOR_TRY(std::string text, read_utf8_file(path));
  // Hashed from the text as read, before parsing, so that a change of spacing or an unknown key
  // also changes the digest.
  std::string digest = graph::content_hash(text);
  auto summary = parse_index_cache_summary(text);
  if (!summary) {
    return support::Error::invalid_data("invalid cache summary json at " + support::utf8_lossy(path.native()) + ": " +
                               summary.error().message);
  }
  return ReadSummaryResult{std::move(summary).value(), std::move(digest)};
}

std::optional<std::string> validate_index_cache_summary(const IndexCacheSummaryFile& s, const fs::path& repo_root,
                                                        std::uint64_t max_files, bool summary_only) {
  if (auto reason = sidecar_header_reason(s.header, kSummaryKind, "summary_", repo_root, max_files)) return reason;
  // The check goes one way: a summary of full facts also serves a summary-only run, while a
  // summary-only one is refused to a run that needs full facts.
  if (!summary_only && s.header.summary_only) return "summary_facts_level_insufficient";
  return std::nullopt;
}

}  // namespace json_index
