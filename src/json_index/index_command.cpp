// The scan flow runs one oneTBB task per candidate on the default arena;
// each writes its own slot, so results are in candidate order whatever
// thread finished first. A hit is a pointer into the cache read at the
// start: its content is neither read nor copied until the totals, which
// (like the writes) run on the calling thread after every task is done.
// The trust and verify flows read the artifacts and never write.
#include "json_index/index_command.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/candidate_scan.h"
#include "graph/parse_driver.h"
#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "json_index/cache_validation.h"
#include "json_index/file_manifest.h"
#include "json_index/lookup_index.h"
#include "json_index/query_file.h"
#include "json_index/summary_file.h"
#include "json_index/verified_summary.h"
#include "support/text.h"

namespace json_index {

namespace fs = std::filesystem;
using support::Error;
using support::ErrorKind;
using support::Result;

namespace {

// What every flow shares: the start, the root, the options, the warnings
// so far and the cache-report fields the flags fix.
struct RunState {
  Clock::time_point started;
  fs::path root;
  std::uint64_t max_files = 0;
  bool summary_only = false;
  // Without a path no cache is looked up and nothing is written, even when write_cache is set; the
  // scan flow then only warns.
  std::optional<fs::path> cache_path;
  bool write_cache = false;
  // Each flow moves the warnings and the cache report into the report it returns, so the state is
  // spent once that report is built.
  std::vector<std::string> warnings;
  CacheReport cache;
};

// Totals over the cache entries a run of this kind relies on.
IndexTotals entry_totals(const IndexCacheFile& cache, bool summary_only) {
  IndexTotals totals;
  for (const auto& [key, entry] : cache.entries) {
    // A full run cannot rely on an entry that holds only summary facts, so it is passed over; a
    // summary-only run takes both kinds. With 5 entries of which 2 lack full facts, a full run
    // adds 3 and a summary-only run 5.
    if (!summary_only && !is_full_facts(entry)) continue;
    totals.add(entry.parsed, !summary_only);
  }
  return totals;
}

// Zero files outranks completeness: n = 0 gives degraded even for a complete snapshot, while n = 4
// gives ready when complete and truncated when not.
void accepted_readiness(IndexReport& r, std::uint64_t n, bool complete) {
  r.readiness_status = n == 0 ? "degraded" : complete ? "ready" : "truncated";
}

IndexReport trusted_summary_report(RunState& s, const IndexCacheSummaryFile& summary) {
  // This count drives the warnings, the hit fields, readiness and freshness alike, so an empty
  // summary still passes validation but reports a missing index instead of a trusted snapshot.
  const std::uint64_t p = summary.totals.parsed_file_count;
  if (p == 0) {
    s.warnings.push_back("cache_trust_requested_but_cache_empty");
  } else {
    s.warnings.push_back("cache_trusted_without_filesystem_probe");
    s.warnings.push_back("cache_summary_sidecar_hit");
  }
  IndexReport r = report_from_summary_totals(s.root, s.started, summary);
  // Moving the state's cache report over keeps what start_run and run_index set, such as the path
  // and the mode; the lines below add the outcome and must follow it.
  r.cache = std::move(s.cache);
  r.cache.artifact_hit = true;
  r.cache.summary_hit = p > 0;
  r.cache.summary_source = "summary_sidecar";
  r.cache.hit_count = p;
  r.cache.validation_status = "passed";
  r.cache.sidecar_validation_status = "passed";
  r.cache.cache_digest = summary.header.cache_digest;
  r.cache.sidecar_digest = std::nullopt;
  r.cache.complete = summary.header.complete;
  accepted_readiness(r, p, summary.header.complete);
  r.index_freshness = p == 0 ? "missing" : "trusted_snapshot";
  r.warnings = std::move(s.warnings);
  return r;
}

// True when the summary sidecar can be trusted; why not goes to the
// warnings (a missing sidecar says nothing).
bool summary_trusted(RunState& s, const Result<ReadSummaryResult>& summary) {
  if (!summary) {
    if (summary.error().kind != ErrorKind::not_found) {
      s.warnings.push_back("cache_summary_read_error:" + summary.error().message);
    }
    return false;
  }
  // The record is touched only after the error branch has returned. A refusal here is not final,
  // as trust_flow goes on to the full cache.
  if (auto reason = validate_index_cache_summary(summary->summary, s.root, s.max_files, s.summary_only)) {
    s.warnings.push_back("cache_summary_validation_failed:" + *reason);
    return false;
  }
  return true;
}

// Ends a trusted run whose cache failed validation. The digest is still reported when the cache
// could be read, so the refused file can be identified; freshness is unknown because no source
// file was looked at.
IndexReport untrusted_cache_report(RunState& s, const std::string& reason, std::optional<std::string> digest) {
  s.warnings.push_back("cache_validation_failed:" + reason);
  CacheReport c = std::move(s.cache);
  c.validation_status = "failed";
  c.validation_reason = reason;
  c.cache_digest = std::move(digest);
  c.sidecar_digest = std::nullopt;
  c.sidecar_validation_status = "not_checked";
  c.complete = false;
  return invalid_cache_report(s.root, s.started, std::move(c), std::move(s.warnings), "invalid", "unknown");
}

IndexReport trusted_full_cache_report(RunState& s, const IndexCacheFile& cache, std::optional<std::string> digest) {
  IndexTotals totals = entry_totals(cache, s.summary_only);
  const std::uint64_t u = totals.counts.file_count;
  // A cache that does not say whether it is complete counts as incomplete, which makes the report
  // truncated unless it is empty.
  const bool complete = cache.complete.value_or(false);
  s.warnings.push_back(u == 0 ? "cache_trust_requested_but_cache_empty" : "cache_trusted_without_filesystem_probe");
  IndexReport r = report_from_totals(s.root, s.started, std::move(totals));
  // No scan ran, so the coverage is filled from the cache and the run's limit instead of from
  // files found on disk.
  r.totals.coverage.supported_file_count = u;
  r.totals.coverage.max_files = s.max_files;
  r.totals.coverage.truncated = !complete;
  r.cache = std::move(s.cache);
  r.cache.artifact_hit = true;
  r.cache.summary_hit = u > 0;
  r.cache.summary_source = "full_cache";
  r.cache.hit_count = u;
  r.cache.validation_status = "passed";
  r.cache.sidecar_validation_status = "not_checked";
  r.cache.cache_digest = std::move(digest);
  r.cache.complete = complete;
  accepted_readiness(r, u, complete);
  r.index_freshness = u == 0 ? "missing" : "trusted_snapshot";
  r.warnings = std::move(s.warnings);
  return r;
}

// A trusted run: the summary sidecar when it validates, else the full
// cache (empty when unreadable), reported without probing the files.
IndexReport trust_flow(RunState& s) {
  // Stays empty when there is no cache path or the read fails, so those cases go through the same
  // validation as a cache that was read.
  IndexCacheFile cache = empty_index_cache();
  std::optional<std::string> digest;
  if (s.cache_path) {
    auto summary = read_index_cache_summary_with_digest(summary_path_for_cache(*s.cache_path));
    // Warnings from a refused summary remain in the state and appear in whichever report follows.
    if (summary_trusted(s, summary)) return trusted_summary_report(s, summary->summary);
    if (auto read = read_index_cache_with_digest(*s.cache_path)) {
      cache = std::move(read->cache);
      digest = std::move(read->digest);
    } else {
      s.warnings.push_back("cache_read_error:" + read.error().message);
    }
  }
  if (auto reason = validate_index_cache(cache, s.root, s.max_files, s.summary_only)) {
    return untrusted_cache_report(s, *reason, std::move(digest));
  }
  return trusted_full_cache_report(s, cache, std::move(digest));
}

// Files skipped for reasons other than an unsupported language. The counts are unsigned, so the
// comparison keeps the difference from wrapping: 7 skipped with 3 unsupported gives 4, while 2
// with 3 gives 0.
std::uint64_t parse_skipped(std::uint64_t skipped, const graph::CoverageReport& coverage) {
  return skipped > coverage.unsupported_language_file_count ? skipped - coverage.unsupported_language_file_count : 0;
}

// The summary beside the cache, when it carries file signatures, answers
// from metadata alone; otherwise its digest is kept and the full cache read.
std::optional<IndexReport> verify_from_summary(RunState& s, const graph::FileCandidateScan& scan, CacheReport& c,
                                               std::optional<std::string>& summary_digest) {
  // Dereferences the cache path, so the caller must have checked that there is one, as verify_flow
  // does.
  auto summary = read_index_cache_summary_with_digest(summary_path_for_cache(*s.cache_path));
  if (!summary) {
    s.warnings.push_back(summary.error().kind == ErrorKind::not_found
                             ? "cache_summary_missing_for_metadata_verification"
                             : "cache_summary_read_error:" + summary.error().message);
    return std::nullopt;
  }
  // Both digests are kept even if the summary is then refused: verify_flow reports the summary's
  // own digest, and the cache digest named here stands unless the full cache is read and replaces
  // it.
  summary_digest = summary->digest;
  c.cache_digest = summary->summary.header.cache_digest;
  if (auto reason = validate_index_cache_summary(summary->summary, s.root, s.max_files, s.summary_only)) {
    s.warnings.push_back("cache_summary_validation_failed:" + *reason);
  } else if (!summary->summary.file_signatures.empty()) {
    // The status is left open because the stored signatures have yet to be compared with the
    // candidates. The call below is given c and the warnings by move, so nothing may use them
    // after it; on the other paths both remain intact for the full-cache check.
    c.validation_status = "not_checked";
    c.sidecar_digest = summary_digest;
    c.complete = true;
    return index_report_from_metadata_verified_summary(s.root, s.started, s.max_files, s.summary_only, summary->summary,
                                                       scan.candidates, scan.non_candidate_file_count, scan.truncated,
                                                       scan.coverage, std::move(c), std::move(s.warnings));
  } else {
    s.warnings.push_back("cache_summary_missing_file_signatures");
  }
  return std::nullopt;
}

// The first check the full cache fails, as the report that rejects it.
std::optional<IndexReport> reject_unverified_cache(RunState& s, const graph::FileCandidateScan& scan,
                                                   const IndexCacheFile& cache, CacheReport& c) {
  // Moves c and the warnings out, so it may run only once per call; each check therefore returns
  // its result at once. When no check fails, neither is moved and the caller goes on using both.
  auto reject = [&](std::string reason, std::string warning, std::string readiness) {
    s.warnings.push_back(std::move(warning));
    c.validation_status = "failed";
    c.validation_reason = std::move(reason);
    c.complete = false;
    return invalid_cache_report(s.root, s.started, std::move(c), std::move(s.warnings), std::move(readiness), "stale");
  };
  if (auto reason = validate_index_cache(cache, s.root, s.max_files, s.summary_only)) {
    return reject(*reason, "cache_validation_failed:" + *reason, "invalid");
  }
  // The flag is optional, and this comparison refuses an absent value as well as false.
  if (cache.complete != true) {
    return reject("incomplete_snapshot", "cache_validation_failed:incomplete_snapshot", "truncated");
  }
  // A scan cut short lacks some files, so their entries could pass for orphans; the comparison
  // below needs the full candidate list.
  if (scan.truncated) {
    return reject("metadata_scan_truncated", "cache_metadata_validation_failed:metadata_scan_truncated", "truncated");
  }
  // Reached only with a complete cache and an untruncated scan, so a difference in either
  // direction, a candidate without an entry or an entry without a candidate, is not just the
  // effect of a file limit.
  if (auto reason = validate_cache_against_file_candidates(cache, s.root, s.summary_only, scan.candidates)) {
    return reject(*reason, "cache_metadata_validation_failed:" + *reason, "invalid");
  }
  return std::nullopt;
}

// The report of a full cache that passed every check.
IndexReport verified_cache_report(RunState& s, const graph::FileCandidateScan& scan, const IndexCacheFile& cache,
                                  CacheReport c) {
  IndexTotals totals = entry_totals(cache, s.summary_only);
  const std::uint64_t u = totals.counts.file_count;
  IndexReport r = report_from_totals(s.root, s.started, std::move(totals));
  r.totals.skipped_file_count = scan.non_candidate_file_count;
  // The scan's coverage replaces the one from the totals as a whole, so the two counts below have
  // to be set after it.
  r.totals.coverage = scan.coverage;
  r.totals.coverage.supported_file_count = u;
  r.totals.coverage.parse_skipped_file_count = parse_skipped(scan.non_candidate_file_count, scan.coverage);
  r.cache = std::move(c);
  r.cache.artifact_hit = true;
  r.cache.summary_hit = !cache.entries.empty();
  r.cache.summary_source = "full_cache";
  r.cache.hit_count = u;
  r.cache.validation_status = "passed";
  r.cache.complete = true;
  // Completeness is a given here, because reject_unverified_cache has already refused incomplete
  // caches and truncated scans.
  accepted_readiness(r, u, true);
  r.index_freshness = u == 0 ? "missing" : "fresh";
  r.warnings = std::move(s.warnings);
  return r;
}

IndexReport verify_flow(RunState& s, const graph::FileCandidateScan& scan) {
  IndexCacheFile cache = empty_index_cache();
  // The cache report lives in c from here on; s.cache has been moved from and must not be relied
  // on again in this flow.
  CacheReport c = std::move(s.cache);
  std::optional<std::string> summary_digest;
  if (s.cache_path) {
    // An empty optional means the summary could not settle the matter and c is still whole; a
    // report means c and the warnings have gone into it.
    if (auto report = verify_from_summary(s, scan, c, summary_digest)) return std::move(*report);
    if (auto read = read_index_cache_with_digest(*s.cache_path)) {
      cache = std::move(read->cache);
      c.cache_digest = std::move(read->digest);
    } else {
      s.warnings.push_back("cache_read_error:" + read.error().message);
    }
  }
  // Empty when the summary could not be read, but set even when the summary was read and refused.
  c.sidecar_digest = summary_digest;
  c.sidecar_validation_status = "not_applicable";
  if (auto rejected = reject_unverified_cache(s, scan, cache, c)) return std::move(*rejected);
  s.warnings.push_back("cache_metadata_verified_with_filesystem_probe");
  return verified_cache_report(s, scan, cache, std::move(c));
}

// One candidate's result: nothing, a reused cache entry, or a parse.
struct Slot {
  // Remains not_checked when there is no cache path or the file gives no fingerprint.
  graph::CacheEntryStatus status = graph::CacheEntryStatus::not_checked;
  // Points at an entry inside the scan's cache map, which must therefore outlive the slots. It is
  // not const because gather_slots may move the entry out.
  graph::CachedParsedFile* hit = nullptr;
  // Set only by a parse, so never together with hit. A slot with neither stands for a skipped
  // file.
  std::optional<graph::FileOutcome> outcome;
};

// Decides on metadata alone, without the content. A summary-only run takes either kind of entry, a
// full run only one with full facts. Size and time must match exactly: an entry of 120 bytes does
// not fit a file that now has 121, whatever its time.
bool entry_fits(const graph::CachedParsedFile& e, const graph::FileCandidate& c, const graph::FileFingerprint& fp,
                bool summary_only) {
  return e.language == c.language && (summary_only || is_full_facts(e)) && e.size_bytes == fp.size_bytes &&
         e.modified_nanos == fp.modified_nanos;
}

// Runs at the same time for different candidates, so it only searches the shared map and never
// inserts or changes an entry.
Slot process_candidate(const RunState& s, IndexCacheFile& cache, const graph::FileCandidate& candidate) {
  Slot slot;
  // Taken before the content is read and handed to the parser with it, so a file altered in
  // between is parsed under its earlier size and time.
  auto fp = graph::file_fingerprint(candidate.path);
  if (!fp) return slot;
  if (s.cache_path) {
    auto it = cache.entries.find(graph::relative_path_text(candidate.path, s.root));
    if (it == cache.entries.end()) {
      slot.status = graph::CacheEntryStatus::miss;
    } else if (entry_fits(it->second, candidate, *fp, s.summary_only)) {
      slot.status = graph::CacheEntryStatus::hit;
      slot.hit = &it->second;
      return slot;
    } else {
      slot.status = graph::CacheEntryStatus::stale;
    }
  }
  auto content = graph::read_source_file_bytes(candidate.path);
  // The slot may already say miss or stale here, but with no hit and no outcome gather_slots
  // counts the file as skipped and ignores that status.
  if (!content || !support::is_valid_utf8(*content)) return slot;
  slot.outcome = graph::parse_file_candidate_from_content(s.root, candidate, *fp, *content, s.summary_only, slot.status);
  return slot;
}

// What the candidates gave: the totals, the cache entries to write and the
// count of files skipped.
struct Gathered {
  IndexTotals totals;
  // Keyed by each entry's own file_path, and left empty unless the run is to write the cache.
  std::map<std::string, graph::CachedParsedFile> entries;
  // Starts at the scan's non-candidates and grows by one for each slot without a file.
  std::uint64_t skipped = 0;
};

// Room for the nodes and edges of every slot that holds a file.
void reserve_graph(IndexTotals& totals, const std::vector<Slot>& slots) {
  // Adding up the sizes first avoids repeated regrowing while the files are added one by one.
  // Empty slots contribute nothing.
  std::size_t nodes = 0, edges = 0;
  for (const Slot& slot : slots) {
    const graph::ParsedFile* parsed = slot.hit ? &slot.hit->parsed : slot.outcome ? &slot.outcome->parsed : nullptr;
    if (!parsed) continue;
    nodes += parsed->nodes.size();
    edges += parsed->edges.size();
  }
  totals.nodes.reserve(nodes);
  totals.edges.reserve(edges);
}

// A status of not_checked raises no counter, so a run without a cache path reports zero hits,
// misses and stale entries.
void count_entry_status(CacheReport& cache, graph::CacheEntryStatus status) {
  switch (status) {
    case graph::CacheEntryStatus::hit: ++cache.hit_count; break;
    case graph::CacheEntryStatus::miss: ++cache.miss_count; break;
    case graph::CacheEntryStatus::stale: ++cache.stale_count; break;
    case graph::CacheEntryStatus::not_checked: break;
  }
}

// Counts every slot into the totals and the run's cache report and, when the
// cache is written, takes its entry (a reused one out of the cache read).
Gathered gather_slots(RunState& s, std::vector<Slot>& slots, std::uint64_t non_candidate_file_count) {
  Gathered g;
  g.skipped = non_candidate_file_count;
  // A cache entry reused by two candidates (their names differ only in
  // bytes that are not UTF-8) is copied for the first and moved for the last.
  std::unordered_map<const graph::CachedParsedFile*, std::size_t> uses;
  for (const Slot& slot : slots) {
    // The uses must be fully counted before the main loop starts, since that loop counts them down
    // to know which use is the last.
    if (slot.hit) ++uses[slot.hit];
  }
  const bool keep_graph = !s.summary_only;
  if (keep_graph) reserve_graph(g.totals, slots);
  for (Slot& slot : slots) {
    if (slot.hit) {
      // Must come before the entry is taken below: on the last use the entry is moved from, and
      // its parsed facts go with it.
      g.totals.add(slot.hit->parsed, keep_graph);
      if (s.write_cache) {
        // With two slots on one entry the count goes from 2 to 1, which copies, then to 0, which
        // moves. Moving the first time would leave the second slot with an emptied entry.
        graph::CachedParsedFile entry = --uses[slot.hit] == 0 ? std::move(*slot.hit) : *slot.hit;
        std::string key = entry.file_path;
        // Of two entries with the same path the later one stays. Slots follow the sorted
        // candidates, so which one that is does not depend on thread timing.
        g.entries.insert_or_assign(std::move(key), std::move(entry));
      }
    } else if (slot.outcome) {
      // The parsed facts and the entry are separate members, so moving one into the totals leaves
      // the other whole for the cache.
      g.totals.add(std::move(slot.outcome->parsed), keep_graph);
      if (s.write_cache) {
        std::string key = slot.outcome->entry.file_path;
        g.entries.insert_or_assign(std::move(key), std::move(slot.outcome->entry));
      }
      // Releases each outcome as soon as it has been taken in, instead of holding them until the
      // slots are cleared.
      slot.outcome.reset();
    } else {
      ++g.skipped;
      continue;
    }
    count_entry_status(s.cache, slot.status);
  }
  return g;
}

// The lookup index (the query file's symbols, then the path hits) in its
// shards and lookup file, then the query file; returns the shard count and
// the query file's digest.
struct QueryWrites {
  std::uint64_t shard_writes = 0;
  std::string query_digest;
};

support::Result<QueryWrites> write_query_artifacts(const RunState& s, bool complete, const std::string& cache_digest,
                                                   const std::string& manifest_digest, const IndexCacheFile& written,
                                                   std::vector<graph::CodeQueryHit> path_hits) {
  const fs::path& cache_path = *s.cache_path;
  IndexQueryFile query = build_index_query_file(s.root, s.max_files, s.summary_only, complete, cache_digest, written);
  // Symbols go in ahead of the path hits, and both the shards and the lookup file are built from
  // this one sequence.
  std::vector<graph::CodeQueryHit> lookup_hits = std::move(query.symbols);
  lookup_hits.insert(lookup_hits.end(), std::make_move_iterator(path_hits.begin()),
                     std::make_move_iterator(path_hits.end()));
  auto shards = build_index_query_lookup_shards(cache_path, s.root, s.max_files, s.summary_only, complete,
                                                cache_digest, lookup_hits);
  // The lookup file below is built with these refs, so the shards have to be written first.
  QUOR_TRY(std::vector<QueryLookupShardRef> refs, write_index_query_lookup_shards(cache_path, shards));
  shards.clear();
  QueryWrites writes;
  writes.shard_writes = refs.size();
  QUOR_TRY(std::string lookup_digest,
           write_index_query_lookup(query_lookup_path_for_cache(cache_path),
                                    build_index_query_lookup_file(s.root, s.max_files, s.summary_only, complete,
                                                                  cache_digest, manifest_digest, lookup_hits,
                                                                  std::move(refs))));
  // The query file carries the lookup file's digest, which forces the order: shards, lookup file,
  // query file.
  query.lookup_digest = std::move(lookup_digest);
  // The symbols were handed over to the lookup hits, so the query file is written with an empty
  // list.
  query.symbols.clear();
  QUOR_TRY(writes.query_digest, write_index_query(query_path_for_cache(cache_path), query));
  return writes;
}

support::Status write_cache_summary(const RunState& s, bool complete, const std::string& cache_digest,
                                    const Gathered& g, const graph::CoverageReport& coverage,
                                    const IndexCacheFile& written, const std::string& manifest_digest,
                                    const fs::path& manifest_path) {
  IndexCacheSummaryFile summary;
  summary.header.repo_root_real_path = root_text(s.root);
  summary.header.max_files = s.max_files;
  summary.header.summary_only = s.summary_only;
  summary.header.complete = complete;
  summary.header.cache_digest = cache_digest;
  // Reads the gathered totals, so it has to happen before scan_flow moves them into its report.
  // The two assignments after it put in the run's final skipped count and coverage.
  summary.totals = run_totals(g.totals);
  summary.totals.skipped_file_count = g.skipped;
  summary.totals.coverage = coverage;
  // These signatures let a later metadata check be answered from the summary; verify_from_summary
  // turns to the full cache when there are none.
  summary.file_signatures = file_signatures_from_cache(written, s.summary_only);
  summary.file_manifest_digest = manifest_digest;
  summary.file_manifest_path = support::utf8_lossy(manifest_path.native());
  QUOR_TRY(std::string summary_digest, write_index_cache_summary(summary_path_for_cache(*s.cache_path), summary));
  (void)summary_digest;
  return {};
}

// The temporaries that runs killed before their renames left beside the
// cache, its sidecars and its lookup shards. A live writer's are kept.
void remove_dead_runs_temporaries(const fs::path& cache_path) {
  const fs::path names[] = {cache_path,
                            summary_path_for_cache(cache_path),
                            file_manifest_path_for_cache(cache_path),
                            query_path_for_cache(cache_path),
                            query_lookup_path_for_cache(cache_path)};
  // A bare file name such as index.json has an empty parent path, so the current folder is used
  // instead.
  const fs::path folder = cache_path.has_parent_path() ? cache_path.parent_path() : fs::path(".");
  // The callback accepts only the five exact file names, as the cache may share its folder with
  // unrelated files.
  graph::remove_dead_writers_temporaries(folder, [&](std::string_view name) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](const fs::path& p) { return p.filename().native() == name; });
  });
  // Shards are recognised by their suffix, because their number is not fixed and no list of names
  // is at hand.
  graph::remove_dead_writers_temporaries(query_lookup_shard_dir_for_cache(cache_path),
                                         [](std::string_view name) { return name.ends_with(".json.zst"); });
}

// Writes the cache, the file manifest, the lookup shards, the lookup file,
// the query file and the summary, and records them in the run's cache
// report; the coverage gets the manifest's digest and entry count.
support::Status write_cache_artifacts(RunState& s, graph::FileCandidateScan& scan, bool complete, Gathered& g,
                                      graph::CoverageReport& coverage) {
  const fs::path& cache_path = *s.cache_path;
  remove_dead_runs_temporaries(cache_path);
  // The header written is always the fixed one, never the one read.
  IndexCacheFile written = empty_index_cache();
  written.repo_root_real_path = root_text(s.root);
  written.max_files = s.max_files;
  written.summary_only = s.summary_only;
  written.complete = complete;
  // Reused and new entries together become the cache; entries of files that are no longer
  // candidates are not carried over.
  written.entries = std::move(g.entries);
  // Written first because its digest goes into the manifest, the lookup files, the query file and
  // the summary, tying each of them to this cache.
  QUOR_TRY(std::string cache_digest_written, write_index_cache(cache_path, written));

  // The count and the path hits are taken now, since the scan's entries are moved into the
  // manifest below.
  const std::uint64_t manifest_entry_count = scan.manifest_entries.size();
  std::vector<graph::CodeQueryHit> path_hits = manifest_path_hits(scan.manifest_entries);
  const fs::path manifest_path = file_manifest_path_for_cache(cache_path);
  QUOR_TRY(std::string manifest_digest,
           write_common_file_manifest(manifest_path,
                                      build_common_file_manifest_file(s.root, s.max_files, complete,
                                                                      cache_digest_written,
                                                                      std::move(scan.manifest_entries))));
  // Set before write_cache_summary runs, so that the summary's coverage carries them as well as
  // the report's.
  coverage.manifest_digest = manifest_digest;
  coverage.manifest_entry_count = manifest_entry_count;

  QUOR_TRY(QueryWrites query, write_query_artifacts(s, complete, cache_digest_written, manifest_digest, written,
                                                    std::move(path_hits)));
  // Comes last, so the new summary appears only after the artifacts it describes have been
  // written.
  QUOR_TRY_STATUS(
      write_cache_summary(s, complete, cache_digest_written, g, coverage, written, manifest_digest, manifest_path));

  // The cache report is updated only once the writes are through, so a failure part way never
  // marks the cache as written.
  s.cache.cache_digest = cache_digest_written;
  s.cache.written = true;
  // Five fixed files, namely the cache, manifest, lookup file, query file and summary, plus the
  // shards: 3 shards make 8 writes.
  s.cache.artifact_writes = 5 + query.shard_writes;
  s.cache.sidecar_digest = std::move(query.query_digest);
  s.cache.complete = complete;
  return {};
}

// The cache is held by value because the slots point into it until the gathering is done.
Result<IndexReport> scan_flow(RunState& s, IndexCacheFile cache, std::optional<std::string> cache_digest,
                              graph::FileCandidateScan scan) {
  // Full size from the start: the tasks assign to existing elements, and the vector does not grow
  // while they run.
  std::vector<Slot> slots(scan.candidates.size());
  // A grain size of 1 with simple_partitioner splits the range down to single indexes, so 10
  // candidates make 10 chunks and a slow file does not hold back others in its chunk. The call
  // returns only when the whole range is done.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, slots.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) slots[i] = process_candidate(s, cache, scan.candidates[i]);
      },
      tbb::simple_partitioner());

  Gathered g = gather_slots(s, slots, scan.non_candidate_file_count);
  // The slots go before the cache entries their hit pointers refer to, and both are released
  // before the artifacts are built.
  slots.clear();
  cache.entries.clear();

  const std::uint64_t file_count = g.totals.counts.file_count;
  graph::CoverageReport coverage = scan.coverage;
  coverage.supported_file_count = file_count;
  // Uses the final skipped count, which also includes candidates that could not be read or are not
  // valid UTF-8, not just the scan's non-candidates.
  coverage.parse_skipped_file_count = parse_skipped(g.skipped, scan.coverage);
  const bool complete = !scan.truncated;
  s.cache.artifact_hit = s.cache.hit_count > 0;
  // The digest of the cache that was read, if there was one; a successful write replaces it with
  // that of the new cache.
  s.cache.cache_digest = std::move(cache_digest);

  // Asking for a write without a path is no error: the run still returns its report, with this
  // warning.
  if (s.write_cache && !s.cache_path) s.warnings.push_back("cache_write_requested_without_cache_path");
  if (s.write_cache && s.cache_path) QUOR_TRY_STATUS(write_cache_artifacts(s, scan, complete, g, coverage));

  // Only now may the totals be moved, as the summary written above reads them.
  IndexReport r = report_from_totals(s.root, s.started, std::move(g.totals));
  r.totals.skipped_file_count = g.skipped;
  r.totals.coverage = std::move(coverage);
  r.cache = std::move(s.cache);
  r.readiness_status = file_count == 0 ? "degraded" : scan.truncated ? "truncated" : "ready";
  r.index_freshness = "fresh";
  r.warnings = std::move(s.warnings);
  return r;
}

// The run's settings and its cache report before any cache is read.
Result<RunState> start_run(const fs::path& repo_path, std::uint64_t max_files, bool summary_only,
                           const std::optional<fs::path>& cache_path, bool write_cache, bool trust_cache) {
  RunState s;
  // Taken before the root is resolved, so that work falls within the measured run too.
  s.started = Clock::now();
  std::error_code ec;
  QUOR_TRY(s.root, graph::canonical_repo_folder(repo_path));
  s.max_files = max_files;
  s.summary_only = summary_only;
  s.cache_path = cache_path;
  s.write_cache = write_cache;

  CacheReport& c = s.cache;
  c.enabled = cache_path.has_value();
  // Text for the report only. File access goes through s.cache_path, which keeps bytes that are
  // not UTF-8 and would be lost here.
  if (cache_path) c.path = support::utf8_lossy(cache_path->native());
  c.trusted = trust_cache;
  c.write_requested = write_cache;
  return s;
}

// The cache a previous run left, with its digest; the empty cache when none
// is read. A cache that does not read is a warning, or refuses the run when
// the run would write over it.
struct PreviousCache {
  IndexCacheFile cache;
  std::optional<std::string> digest;
};

Result<PreviousCache> read_previous_cache(RunState& s, bool verify_cache_metadata) {
  PreviousCache previous{empty_index_cache(), std::nullopt};
  // A verifying run gets the empty cache here because verify_flow reads the cache itself, and only
  // if the summary does not settle the matter.
  if (!s.cache_path || verify_cache_metadata) return previous;
  if (auto read = read_index_cache_with_digest(*s.cache_path)) {
    previous.cache = std::move(read->cache);
    previous.digest = std::move(read->digest);
  } else if (s.write_cache) {
    // Whatever lies there is no index cache: it is never replaced.
    return Error::invalid_input("refusing to write the index cache over " +
                                support::utf8_lossy(s.cache_path->native()) +
                                ", which is not a readable index cache: " + read.error().message);
  } else {
    s.warnings.push_back("cache_read_error:" + read.error().message);
  }
  return previous;
}

}  // namespace

Result<IndexReport> run_index(const fs::path& repo_path, std::uint64_t max_files, bool summary_only,
                              const std::optional<fs::path>& cache_path, bool write_cache, bool trust_cache,
                              bool verify_cache_metadata) {
  QUOR_TRY(RunState s, start_run(repo_path, max_files, summary_only, cache_path, write_cache, trust_cache));
  CacheReport& c = s.cache;
  // Tested first and returned from before any scan, so trust wins when verify_cache_metadata is
  // set as well.
  if (trust_cache) {
    c.mode = "trusted_artifact";
    c.source_probe = "none";
    c.trust_basis = "explicit_cli_flag";
    c.validation_status = "not_checked";
    c.sidecar_validation_status = "not_checked";
    return trust_flow(s);
  }
  if (verify_cache_metadata) {
    c.mode = "metadata_verified";
    c.source_probe = "metadata_scan";
    c.validation_status = "not_checked";
  }

  QUOR_TRY(PreviousCache previous, read_previous_cache(s, verify_cache_metadata));
  graph::FileCandidateScan scan = graph::collect_file_candidates(s.root, max_files, s.warnings);
  // Slots follow this order, so sorting by path makes the order of the totals, and the choice
  // between entries with the same key, independent of the order in which the scan found the files.
  std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                   [](const graph::FileCandidate& a, const graph::FileCandidate& b) { return a.path < b.path; });
  // The previous cache is still the empty one on this path and is simply dropped.
  if (verify_cache_metadata) return verify_flow(s, scan);
  return scan_flow(s, std::move(previous.cache), std::move(previous.digest), std::move(scan));
}

}  // namespace json_index
