/*
 * Answers an index run from the summary sidecar when the scanned files' metadata agrees with it.
 * summary_rejection applies its checks in a fixed order and the first failure decides the reason,
 * the warning and the readiness. The cache report and the warnings come in by value, are completed
 * on the way and move into the one report returned. A failed check is not an error here but a
 * report of its own, marked stale.
 */
#include "json_index/verified_summary.h"

#include <map>

#include "json_index/metadata_proof.h"

namespace json_index {

IndexReport report_from_summary_totals(const std::filesystem::path& repo_root, Clock::time_point started,
                                       const IndexCacheSummaryFile& summary) {
  // The empty totals only serve to get the report's other members filled; the next line replaces
  // r.totals whole. Readiness and freshness therefore do not reflect the summary yet, and
  // verified_report sets both afterwards.
  IndexReport r = report_from_totals(repo_root, started, IndexTotals{});
  r.totals = summary.totals;
  return r;
}

namespace {

// Why a summary is not trusted: the reason, the warning and the readiness
// of the report that says so.
struct Rejection {
  std::string reason;
  std::string warning;
  std::string readiness;
};

// The stored signatures against the scanned candidates; a later signature
// of a path wins.
std::optional<std::string> stored_metadata_mismatch(const std::filesystem::path& repo_root, bool summary_only,
                                                    const IndexCacheSummaryFile& summary,
                                                    std::span<const graph::FileCandidate> candidates) {
  std::vector<StoredFileFacts> stored;
  stored.reserve(summary.file_signatures.size());
  // The keys are views into the summary's own strings, which outlive this map, and the values are
  // indexes into `stored`. Signatures for a, b, a leave a at 2 and b at 1, while `stored` keeps
  // all three.
  std::map<std::string_view, std::size_t, std::less<>> by_path;
  for (const CachedFileSignature& s : summary.file_signatures) {
    by_path[s.file_path] = stored.size();
    stored.push_back({s.file_path, s.language, is_full_facts(s), s.size_bytes, s.modified_nanos});
  }
  // Hands out pointers into `stored`, so nothing may be added to that vector once the lookup is in
  // use.
  StoredFileLookup lookup = [&](const std::string& key) -> const StoredFileFacts* {
    auto it = by_path.find(key);
    return it == by_path.end() ? nullptr : &stored[it->second];
  };
  return metadata_mismatch(repo_root, summary_only, candidates, lookup, stored);
}

// The first check the summary fails, in order: its own validation, its
// completeness, the scan's, and the files' metadata.
std::optional<Rejection> summary_rejection(const std::filesystem::path& repo_root, std::uint64_t max_files,
                                           bool summary_only, const IndexCacheSummaryFile& summary,
                                           std::span<const graph::FileCandidate> candidates, bool scan_truncated) {
  // The bare reason goes to the cache report and the prefixed one to the warnings:
  // summary_facts_level_insufficient also appears as
  // cache_summary_validation_failed:summary_facts_level_insufficient.
  if (auto reason = validate_index_cache_summary(summary, repo_root, max_files, summary_only)) {
    return Rejection{*reason, "cache_summary_validation_failed:" + *reason, "invalid"};
  }
  if (!summary.header.complete) {
    return Rejection{"incomplete_snapshot", "cache_summary_validation_failed:incomplete_snapshot", "truncated"};
  }
  // A scan that stopped early cannot show that no file was added or removed, so it is refused
  // before any candidate is compared.
  if (scan_truncated) {
    return Rejection{"metadata_scan_truncated", "cache_metadata_validation_failed:metadata_scan_truncated",
                     "truncated"};
  }
  if (auto reason = stored_metadata_mismatch(repo_root, summary_only, summary, candidates)) {
    return Rejection{*reason, "cache_metadata_validation_failed:" + *reason, "invalid"};
  }
  return std::nullopt;
}

// The report of a summary whose metadata was verified: its totals, a
// cache hit per parsed file.
IndexReport verified_report(const std::filesystem::path& repo_root, Clock::time_point started,
                            const IndexCacheSummaryFile& summary, std::uint64_t skipped_file_count,
                            graph::CoverageReport coverage, CacheReport cache, std::vector<std::string> warnings) {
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
  // With no parsed files the checks still count as passed and artifact_hit stays true, but the
  // report says degraded and missing, and summary_hit is false.
  r.readiness_status = p == 0 ? "degraded" : "ready";
  r.index_freshness = p == 0 ? "missing" : "fresh";
  r.warnings = std::move(warnings);
  // Has to follow report_from_summary_totals, which filled these members from the summary. The
  // skipped files and the coverage are those the caller passed in, except for the supported and
  // parse-skipped counts, which the summary supplies.
  r.totals.skipped_file_count = skipped_file_count;
  coverage.supported_file_count = p;
  coverage.parse_skipped_file_count = summary.totals.coverage.parse_skipped_file_count;
  r.totals.coverage = std::move(coverage);
  return r;
}

}  // namespace

IndexReport index_report_from_metadata_verified_summary(
    const std::filesystem::path& repo_root, Clock::time_point started, std::uint64_t max_files, bool summary_only,
    const IndexCacheSummaryFile& summary, std::span<const graph::FileCandidate> candidates,
    std::uint64_t skipped_file_count, bool scan_truncated, graph::CoverageReport coverage, CacheReport cache,
    std::vector<std::string> warnings) {
  if (auto rejected = summary_rejection(repo_root, max_files, summary_only, summary, candidates, scan_truncated)) {
    cache.validation_status = "failed";
    cache.validation_reason = std::move(rejected->reason);
    cache.complete = false;
    warnings.push_back(std::move(rejected->warning));
    return invalid_cache_report(repo_root, started, std::move(cache), std::move(warnings),
                                std::move(rejected->readiness), "stale");
  }
  return verified_report(repo_root, started, summary, skipped_file_count, std::move(coverage), std::move(cache),
                         std::move(warnings));
}

}  // namespace json_index
