#include "json_index/verified_summary.h"

#include <map>

#include "json_index/metadata_proof.h"

namespace json_index {

IndexReport report_from_summary_totals(const std::filesystem::path& repo_root, Clock::time_point started,
                                       const IndexCacheSummaryFile& summary) {
  IndexReport r = report_from_totals(repo_root, started, IndexTotals{});
  r.totals = summary.totals;
  return r;
}

IndexReport index_report_from_metadata_verified_summary(
    const std::filesystem::path& repo_root, Clock::time_point started, std::uint64_t max_files, bool summary_only,
    const IndexCacheSummaryFile& summary, std::span<const graph::FileCandidate> candidates,
    std::uint64_t skipped_file_count, bool scan_truncated, graph::CoverageReport coverage, CacheReport cache,
    std::vector<std::string> warnings) {
  auto reject = [&](std::string reason, std::string warning, std::string readiness) {
    cache.validation_status = "failed";
    cache.validation_reason = std::move(reason);
    cache.complete = false;
    warnings.push_back(std::move(warning));
    return invalid_cache_report(repo_root, started, std::move(cache), std::move(warnings), std::move(readiness),
                                "stale");
  };
  if (auto reason = validate_index_cache_summary(summary, repo_root, max_files, summary_only)) {
    return reject(*reason, "cache_summary_validation_failed:" + *reason, "invalid");
  }
  if (!summary.header.complete) {
    return reject("incomplete_snapshot", "cache_summary_validation_failed:incomplete_snapshot", "truncated");
  }
  if (scan_truncated) {
    return reject("metadata_scan_truncated", "cache_metadata_validation_failed:metadata_scan_truncated", "truncated");
  }

  std::vector<StoredFileFacts> stored;
  stored.reserve(summary.file_signatures.size());
  std::map<std::string_view, std::size_t, std::less<>> by_path;  // a later signature of a path wins
  for (const CachedFileSignature& s : summary.file_signatures) {
    by_path[s.file_path] = stored.size();
    stored.push_back({s.file_path, s.language, is_full_facts(s), s.size_bytes, s.modified_nanos});
  }
  StoredFileLookup lookup = [&](const std::string& key) -> const StoredFileFacts* {
    auto it = by_path.find(key);
    return it == by_path.end() ? nullptr : &stored[it->second];
  };
  if (auto reason = metadata_mismatch(repo_root, summary_only, candidates, lookup, stored)) {
    return reject(*reason, "cache_metadata_validation_failed:" + *reason, "invalid");
  }

  const std::uint64_t p = summary.totals.parsed_file_count;
  cache.validation_status = "passed";
  cache.sidecar_validation_status = "passed";
  cache.complete = true;
  cache.artifact_hit = true;
  cache.summary_source = "summary_sidecar";
  cache.hit_count = p;
  cache.summary_hit = p > 0;
  warnings.push_back("cache_metadata_verified_with_summary_sidecar");

  IndexReport r = report_from_summary_totals(repo_root, started, summary);
  r.cache = std::move(cache);
  r.readiness_status = p == 0 ? "degraded" : "ready";
  r.index_freshness = p == 0 ? "missing" : "fresh";
  r.warnings = std::move(warnings);
  r.totals.skipped_file_count = skipped_file_count;
  coverage.supported_file_count = p;
  coverage.parse_skipped_file_count = summary.totals.coverage.parse_skipped_file_count;
  r.totals.coverage = std::move(coverage);
  return r;
}

}  // namespace json_index
