// One pass through the sources in their fixed order: verification, the
// query sidecar (or a query file built from the cache), the lookup file and
// one shard, the stored symbols, the cache's symbols. The cache is read at
// most once and shared by every step that needs it.
#include "json_index/query_command.h"

#include <unordered_map>

#include "graph/candidate_scan.h"
#include "graph/language.h"
#include "graph/parse_driver.h"
#include "graph/utilities.h"
#include "json_index/cache_file.h"
#include "json_index/cache_validation.h"
#include "json_index/lookup_index.h"
#include "json_index/query_file.h"
#include "json_index/shard_lookup.h"
#include "json_index/summary_file.h"
#include "support/record.h"
#include "support/text.h"

namespace json_index {

namespace fs = std::filesystem;
namespace json = support::json;
using json::Value;
using support::Error;
using support::ErrorKind;
using support::Result;

namespace {

// The state of one run, passed by reference from step to step. finish_early and answered_report
// move `query`, `cache` and `warnings` out of it, so a run is spent once a report exists and no
// further step may use it.
struct QueryRun {
  Clock::time_point started;
  fs::path root;
  std::string query;
  std::uint64_t max_files = 0;
  fs::path cache_path;
  bool verify = false;
  std::uint64_t limit = 0;
  std::vector<std::string> warnings;
  CacheReport cache;
  // Set when the metadata verification passes; query_file_reason then rejects a query file that
  // names a cache with another digest. While it is empty, that comparison is left out.
  std::optional<std::string> expected_digest;
  // Filled by the filesystem probe or by the first successful cache_once call. cache_once hands
  // out pointers into it, so it must stay in place while a step still uses one.
  std::optional<ReadCacheResult> cache_read;
};

CodeQueryReport finish_early(QueryRun& r, std::string readiness, std::string freshness) {
  r.cache.complete = false;
  return empty_query_report(r.root, elapsed_ms(r.started), std::move(r.query), std::move(r.cache),
                            std::move(readiness), std::move(freshness), std::move(r.warnings));
}

// An early report of the verification (V1 to V7).
CodeQueryReport verification_failed(QueryRun& r, std::string reason, std::string warning, std::string readiness) {
  // The digests in the cache report are left as they stand, so the report still names the
  // artifacts that were examined; a caller that examined none has to clear them first.
  r.warnings.push_back(std::move(warning));
  r.cache.validation_status = "failed";
  r.cache.validation_reason = std::move(reason);
  r.cache.sidecar_validation_status = "not_checked";
  r.cache.sidecar_validation_reason = std::nullopt;
  r.cache.summary_source = std::nullopt;
  r.cache.artifact_hit = false;
  r.cache.summary_hit = false;
  return finish_early(r, std::move(readiness), "stale");
}

// Every other early report (Q1 to Q7).
CodeQueryReport query_failed(QueryRun& r, std::string warning, std::string reason, std::string sidecar_reason,
                             bool artifact_hit, std::optional<std::string> summary_source) {
  r.warnings.push_back(std::move(warning));
  r.cache.validation_status = "failed";
  r.cache.validation_reason = std::move(reason);
  r.cache.sidecar_validation_status = "failed";
  r.cache.sidecar_validation_reason = std::move(sidecar_reason);
  r.cache.artifact_hit = artifact_hit;
  r.cache.summary_hit = artifact_hit;
  r.cache.summary_source = std::move(summary_source);
  // A run that was asked to verify says "stale" here even if its verification passed and a later
  // step failed; without verification nothing is known about the files, hence "unknown".
  return finish_early(r, "invalid", r.verify ? "stale" : "unknown");
}

std::string walk_error(const fs::path& path, const std::error_code& ec) {
  return "walk_error:" + support::utf8_lossy(path.native()) + ": " + ec.message();
}

// The next regular file of a depth-first walk, entries the scan never
// visits passed over; nothing at the end. Errors become warnings and the
// walk goes on.
std::optional<fs::directory_entry> next_regular_file(std::vector<fs::directory_iterator>& stack,
                                                     std::vector<std::string>& warnings) {
  std::error_code ec;
  // The stack holds one open iterator per directory level and belongs to the caller, so each call
  // resumes where the last one stopped. An exhausted iterator equals the default-constructed one;
  // popping it continues in the parent directory.
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // Copied before the increment, which changes what the iterator refers to. Advancing first also
    // means that once a child directory is pushed, the parent already stands on its next entry.
    // `it` must not be used past the push, since the vector may move its elements.
    fs::directory_entry entry = *it;
    it.increment(ec);
    // A failed increment ends this directory: its remaining entries are given up with one warning,
    // but the entry copied above is still handled below.
    if (ec) {
      warnings.push_back(walk_error(entry.path().parent_path(), ec));
      stack.pop_back();
      ec.clear();
    }
    if (!graph::should_visit_entry(entry)) continue;
    // symlink_status does not follow links, so a link is neither entered nor returned, and a link
    // to a parent directory cannot make the walk run in circles.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) {
      warnings.push_back(walk_error(entry.path(), ec));
      ec.clear();
      continue;
    }
    if (status.type() == fs::file_type::directory) {
      fs::directory_iterator child(entry.path(), ec);
      if (ec) {
        warnings.push_back(walk_error(entry.path(), ec));
        ec.clear();
      } else {
        stack.push_back(std::move(child));
      }
      continue;
    }
    if (status.type() == fs::file_type::regular) return entry;
  }
  return std::nullopt;
}

// The summary's signatures as the walk meets their files.
struct SignatureCheck {
  // The map's keys are views into the signatures' paths and `signatures` is a reference, so the
  // summary must outlive this object. If a path occurs twice, the later entry wins the map; the
  // earlier one stays unseen and counts as an orphan.
  explicit SignatureCheck(const std::vector<CachedFileSignature>& s) : signatures(s), seen(s.size(), 0) {
    index.reserve(signatures.size());
    for (std::size_t i = 0; i < signatures.size(); ++i) index[signatures[i].file_path] = i;
  }

  const std::vector<CachedFileSignature>& signatures;
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<char> seen;
  std::uint64_t missing = 0;
  std::uint64_t stale = 0;
  std::vector<std::string> examples;

  void example(std::string_view tag, std::string_view key) {
    if (examples.size() < 3) examples.push_back(std::string(tag) + std::string(key));
  }
};

// Checks one walked source file against its signature; a file without one
// counts as missing unless the index would have passed over it.
void check_file(SignatureCheck& check, const fs::path& path, const std::string& key, std::string_view language) {
  if (auto found = check.index.find(key); found != check.index.end()) {
    const CachedFileSignature& sig = check.signatures[found->second];
    // Marked before the fingerprint is taken, so a file that was found but cannot be read counts
    // once, as stale, and not again as an orphan.
    check.seen[found->second] = 1;
    auto fp = graph::file_fingerprint(path);
    if (!fp) {
      ++check.stale;
      check.example("unreadable:", key);
    } else if (sig.language != language || sig.size_bytes != fp->size_bytes ||
               sig.modified_nanos != fp->modified_nanos) {
      ++check.stale;
      check.example("stale:", key);
    }
    return;
  }
  // The index passes over generated or minified text and bytes that are
  // not UTF-8, so such files never get a signature.
  if (auto bytes = graph::read_file_bytes(path);
      bytes && (!support::is_valid_utf8(*bytes) || graph::is_probably_generated_or_minified(*bytes))) {
    return;
  }
  // A file whose bytes could not be read also ends up here, since the exemption above needs the
  // bytes to decide.
  ++check.missing;
  check.example("missing:", key);
}

// The mismatch reason after the walk; nothing when every signature matched
// a file and every file a signature.
std::optional<std::string> mismatch_reason(SignatureCheck& check) {
  std::uint64_t orphan = 0;
  for (char s : check.seen) orphan += s ? 0 : 1;
  if (check.missing == 0 && check.stale == 0 && orphan == 0) return std::nullopt;
  // Orphans get the example slots that missing and stale files left free, in signature order. With
  // three examples already taken none is named, though the count still includes them.
  for (std::size_t i = 0; i < check.signatures.size() && check.examples.size() < 3; ++i) {
    if (!check.seen[i]) check.example("orphan:", check.signatures[i].file_path);
  }
  std::string joined;
  for (std::size_t i = 0; i < check.examples.size(); ++i) {
    if (i) joined.push_back('|');
    joined += check.examples[i];
  }
  // With a new file a.cpp and a signature for a deleted b.cpp the text is
  // "metadata_mismatch:missing:1,stale:0,orphan:1,examples:missing:a.cpp|orphan:b.cpp".
  return "metadata_mismatch:missing:" + std::to_string(check.missing) + ",stale:" + std::to_string(check.stale) +
         ",orphan:" + std::to_string(orphan) + ",examples:" + joined;
}

// The summary's signatures against a walk of the repository. Nothing when
// it passes, else an early report.
std::optional<CodeQueryReport> summary_probe(QueryRun& r, const IndexCacheSummaryFile& summary) {
  SignatureCheck check(summary.file_signatures);
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  fs::directory_iterator top(r.root, ec);
  // An unreadable root leaves the stack empty, so the walk yields nothing and each signature turns
  // into an orphan. Signatures of files below a directory that fails to open end the same way: the
  // walk's warning does not fail the probe by itself, the orphans do.
  if (ec) {
    r.warnings.push_back(walk_error(r.root, ec));
  } else {
    stack.push_back(std::move(top));
  }
  std::uint64_t visited = 0;
  while (auto entry = next_regular_file(stack, r.warnings)) {
    auto language = graph::detect_language(entry->path());
    if (!language) continue;
    std::string key = graph::relative_path_text(entry->path(), r.root);
    // The scan sets these aside, so they never have a signature.
    if (graph::is_generated_source_artifact_path(key)) continue;
    // Tested after the filters and before the increment, so files of no known language and
    // generated artifacts use up none of the limit. With max_files 2, two source files pass and a
    // third ends the probe. A walk cut short cannot tell orphans from files it did not reach, so
    // no mismatch is computed.
    if (visited == r.max_files) {
      r.warnings.push_back("max_files_reached:" + std::to_string(r.max_files));
      return verification_failed(r, "metadata_scan_truncated",
                                 "cache_metadata_validation_failed:metadata_scan_truncated", "truncated");
    }
    ++visited;
    check_file(check, entry->path(), key, *language);
  }
  auto reason = mismatch_reason(check);
  if (!reason) return std::nullopt;
  return verification_failed(r, *reason, "cache_metadata_validation_failed:" + *reason, "invalid");
}

// The proof from the summary sidecar: validated, then its signatures
// probed against the files.
std::optional<CodeQueryReport> verify_with_summary(QueryRun& r, const IndexCacheSummaryFile& s,
                                                   const std::string& sidecar_digest) {
  r.cache.cache_digest = s.header.cache_digest;
  r.cache.sidecar_digest = sidecar_digest;
  bool probe = true;
  if (auto reason = validate_index_cache_summary(s, r.root, r.max_files, true)) {
    r.warnings.push_back("cache_summary_validation_failed:" + *reason);
  } else if (s.file_signatures.empty()) {
    r.warnings.push_back("cache_summary_missing_file_signatures");
  } else if (!s.header.complete) {
    probe = false;
  }
  if (!probe) {
    return verification_failed(r, "incomplete_snapshot", "cache_summary_validation_failed:incomplete_snapshot",
                               "truncated");
  }
  if (auto early = summary_probe(r, s)) return early;
  r.warnings.push_back("cache_metadata_verified_with_summary_sidecar");
  r.cache.validation_status = "passed";
  r.cache.sidecar_validation_status = "passed";
  // The digest is the one the summary's header names. The cache itself is not opened on this path,
  // so `cache_read` stays empty and a later fallback has to read it.
  r.expected_digest = s.header.cache_digest;
  return std::nullopt;
}

// The proof without a sidecar: the cache itself read and validated, then
// checked against a fresh scan of the files.
Result<std::optional<CodeQueryReport>> verify_with_filesystem_probe(QueryRun& r) {
  // The scan comes before the cache read, so a truncated scan ends the run without loading the
  // cache. No artifact has been read successfully by then, hence the two digests are cleared.
  graph::FileCandidateScan scan = graph::collect_file_candidates(r.root, r.max_files, r.warnings);
  if (scan.coverage.truncated) {
    r.cache.cache_digest = std::nullopt;
    r.cache.sidecar_digest = std::nullopt;
    return std::optional<CodeQueryReport>(verification_failed(
        r, "metadata_scan_truncated", "cache_metadata_validation_failed:metadata_scan_truncated", "truncated"));
  }
  QUOR_TRY(ReadCacheResult read, read_index_cache_with_digest(r.cache_path));
  r.cache.cache_digest = read.digest;
  if (auto reason = validate_index_cache(read.cache, r.root, r.max_files, true)) {
    return std::optional<CodeQueryReport>(
        verification_failed(r, *reason, "cache_validation_failed:" + *reason, "invalid"));
  }
  // `complete` is optional; a cache that leaves it out compares unequal to true and is treated
  // like one that says false.
  if (read.cache.complete != true) {
    return std::optional<CodeQueryReport>(verification_failed(
        r, "incomplete_snapshot", "cache_validation_failed:incomplete_snapshot", "truncated"));
  }
  if (auto reason = validate_cache_against_file_candidates(read.cache, r.root, true, scan.candidates)) {
    return std::optional<CodeQueryReport>(
        verification_failed(r, *reason, "cache_metadata_validation_failed:" + *reason, "invalid"));
  }
  r.warnings.push_back("cache_metadata_verified_with_filesystem_probe");
  r.cache.validation_status = "passed";
  // Copied before `read` is moved on the next line. Keeping the cache spares load_query_file and
  // legacy_hits a second read and makes them work on the very content that was checked.
  r.expected_digest = read.digest;
  r.cache_read = std::move(read);
  return std::optional<CodeQueryReport>();
}

// Proves the artifacts fit the repository. Nothing when it passed (the
// expected digest set), an early report, or the cache reader's error.
Result<std::optional<CodeQueryReport>> verify_metadata(QueryRun& r) {
  // A failed read of the summary, whatever its kind, leads to the filesystem probe; the warning
  // alone tells a missing sidecar from one that could not be read.
  auto summary = read_index_cache_summary_with_digest(summary_path_for_cache(r.cache_path));
  if (summary) return verify_with_summary(r, summary->summary, summary->digest);
  r.warnings.push_back(summary.error().kind == ErrorKind::not_found
                           ? "cache_summary_missing_for_metadata_verification"
                           : "cache_summary_read_error:" + summary.error().message);
  return verify_with_filesystem_probe(r);
}

// The cache as read once per run.
Result<const ReadCacheResult*> cache_once(QueryRun& r) {
  // The returned pointer leads into `r.cache_read`, so it is valid as long as the run is not moved
  // and that member is not replaced. A failed read stores nothing, and the error goes to the
  // caller.
  if (!r.cache_read) {
    QUOR_TRY(ReadCacheResult read, read_index_cache_with_digest(r.cache_path));
    r.cache_read = std::move(read);
  }
  return &*r.cache_read;
}

// Hits without a facts level are counted under "unknown", so the counts per level add up to the
// number of results.
std::string_view facts_level_key(const graph::CodeQueryHit& h) {
  return h.facts_level ? graph::facts_level_name(*h.facts_level) : std::string_view("unknown");
}

}  // namespace

CodeQueryReport empty_query_report(const fs::path& repo_root, graph::u128 duration_ms, std::string query,
                                   CacheReport cache, std::string readiness_status, std::string index_freshness,
                                   std::vector<std::string> warnings) {
  CodeQueryReport r;
  r.producer = std::string(kProducer);
  r.repo_path = root_text(repo_root);
  r.duration_ms = duration_ms;
  r.query = std::move(query);
  r.cache = std::move(cache);
  r.readiness_status = std::move(readiness_status);
  r.index_freshness = std::move(index_freshness);
  r.warnings = std::move(warnings);
  return r;
}

namespace {

using EarlyReport = std::optional<CodeQueryReport>;

// The run's settings and the cache report as it starts.
Result<QueryRun> start_query_run(const fs::path& repo_path, std::string_view query, std::uint64_t max_files,
                                 const fs::path& cache_path, bool trust_cache, bool verify_cache_metadata,
                                 std::uint64_t limit) {
  QueryRun r;
  r.started = Clock::now();
  std::error_code ec;
  QUOR_TRY(r.root, graph::canonical_repo_folder(repo_path));
  r.query = std::string(query);
  r.max_files = max_files;
  r.cache_path = cache_path;
  r.verify = verify_cache_metadata;
  r.limit = limit;

  CacheReport& c = r.cache;
  c.enabled = true;
  c.path = support::utf8_lossy(cache_path.native());
  c.mode = trust_cache ? "trusted_artifact" : verify_cache_metadata ? "metadata_verified" : "cache_query";
  c.trusted = trust_cache;
  c.source_probe = !trust_cache && verify_cache_metadata ? "metadata_scan" : "none";
  if (trust_cache) c.trust_basis = "explicit_cli_flag";
  c.validation_status = "not_checked";
  c.sidecar_validation_status = "not_checked";
  c.complete = false;
  return r;
}

// The query file: the sidecar, or one built from the cache when the sidecar
// is missing (`source` says which). Nothing when it was loaded, else an
// early report.
Result<EarlyReport> load_query_file(QueryRun& r, IndexQueryFile& qf, std::string& source) {
  CacheReport& c = r.cache;
  source = "query_sidecar";
  const fs::path query_path = query_path_for_cache(r.cache_path);
  auto text = read_utf8_file(query_path);
  if (!text) {
    // A missing sidecar is the one read error that leads to the cache; others end the run with an
    // error instead of a report.
    if (text.error().kind != ErrorKind::not_found) return std::move(text).error();
    r.warnings.push_back("query_sidecar_read_error:" + text.error().message);
    const bool had_cache = r.cache_read.has_value();
    QUOR_TRY(const ReadCacheResult* read, cache_once(r));
    // When the filesystem probe has read the cache, it has also stored this digest. Otherwise the
    // field is empty or holds the digest named by the summary, and the one actually read replaces
    // it.
    if (!had_cache) c.cache_digest = read->digest;
    if (auto reason = validate_index_cache(read->cache, r.root, r.max_files, true)) {
      return EarlyReport(query_failed(r, "cache_validation_failed:" + *reason, *reason,
                                      "query_sidecar_missing_and_cache_invalid", false, std::nullopt));
    }
    // A cache that does not say whether it is complete is handed on as incomplete.
    qf = build_index_query_file(r.root, r.max_files, true, read->cache.complete.value_or(false), read->digest,
                                read->cache);
    source = "cache_fallback";
    c.sidecar_validation_reason = "query_sidecar_missing";
  } else {
    // Hashed over the text as read, not over the parsed form. It replaces the summary's digest
    // that verify_with_summary may have stored in the same field.
    c.sidecar_digest = graph::content_hash(*text);
    auto parsed = parse_index_query(*text);
    if (!parsed) {
      return Error::invalid_data("invalid query sidecar json at " + support::utf8_lossy(query_path.native()) + ": " +
                                 parsed.error().message);
    }
    qf = std::move(parsed).value();
  }
  return EarlyReport();
}

// The first header check the query file fails, as a reason code.
std::optional<std::string> query_file_reason(const QueryRun& r, const IndexQueryFile& qf) {
  if (auto reason = sidecar_header_reason(qf.header, kQueryKind, "query_", r.root, r.max_files)) return reason;
  if (r.expected_digest && qf.header.cache_digest != *r.expected_digest) return "query_cache_digest_mismatch";
  return std::nullopt;
}

// The hits of the sharded lookup the query file names. `results` stays
// empty when the shard holds no answer; an early report when the lookup
// fails its checks.
Result<EarlyReport> lookup_hits(QueryRun& r, const IndexQueryFile& qf, const std::string& source,
                                std::optional<std::vector<graph::CodeQueryHit>>& results) {
  // By now the query file has passed its header checks, which is why the failure still reports an
  // artifact hit. The one reason code fills the warning, the validation reason and the sidecar
  // reason.
  auto lookup_failed = [&](const std::string& reason) {
    return EarlyReport(query_failed(r, "query_lookup_validation_failed:" + reason, reason, reason, true, source));
  };
  const fs::path lookup_path = query_lookup_path_for_cache(r.cache_path);
  auto lookup_text = read_utf8_file(lookup_path);
  if (!lookup_text) {
    if (lookup_text.error().kind != ErrorKind::not_found) return std::move(lookup_text).error();
    return lookup_failed("query_lookup_missing");
  }
  auto lookup = parse_index_query_lookup(*lookup_text);
  if (!lookup) {
    return Error::invalid_data("invalid query lookup json at " + support::utf8_lossy(lookup_path.native()) + ": " +
                               lookup.error().message);
  }
  // `lookup_digest` must be set; run_query calls this function just in that case. The comparison
  // ties the lookup file to this query file, so a leftover with other content is refused. It comes
  // after parsing, so malformed JSON gives an error, not a mismatch report.
  if (graph::content_hash(*lookup_text) != *qf.lookup_digest) return lookup_failed("query_lookup_digest_mismatch");
  if (auto reason = validate_index_query_lookup(*lookup, r.root, r.max_files, qf.header.cache_digest)) {
    return lookup_failed(*reason);
  }
  auto hits = query_lookup_terms_from_shard(r.cache_path, *lookup, r.query, r.limit, r.root, r.max_files,
                                            qf.header.cache_digest);
  // A shard lookup that fails gives an early report with its message as the reason, unlike an
  // absent answer, which leaves `results` unset and sends run_query on to legacy_hits.
  if (!hits) return lookup_failed(hits.error().message);
  if (*hits) {
    r.warnings.push_back("query_lookup_shard_hit");
    results = std::move(**hits);
  } else {
    r.warnings.push_back("query_lookup_shard_miss_legacy_fallback");
  }
  return EarlyReport();
}

// The hits of the query file's own symbols, or of the cache when it holds
// none; an early report when that cache does not fit the query file.
Result<EarlyReport> legacy_hits(QueryRun& r, const IndexQueryFile& qf, const std::string& source,
                                std::vector<graph::CodeQueryHit>& results) {
  if (!qf.symbols.empty()) {
    results = filter_query_hits(qf.symbols, r.query, r.limit);
    r.warnings.push_back("query_legacy_sidecar_fallback");
    return EarlyReport();
  }
  // This may be the first read of the cache in this run, so the checks below cannot rely on an
  // earlier validation.
  QUOR_TRY(const ReadCacheResult* read, cache_once(r));
  if (auto reason = validate_index_cache(read->cache, r.root, r.max_files, true)) {
    return EarlyReport(
        query_failed(r, "cache_validation_failed:" + *reason, *reason, "legacy_query_cache_invalid", true, source));
  }
  // Symbols of another cache than the query file's would mix two runs.
  if (read->digest != qf.header.cache_digest) {
    return EarlyReport(query_failed(r, "cache_validation_failed:query_cache_digest_mismatch",
                                    "query_cache_digest_mismatch", "legacy_query_cache_invalid", true, source));
  }
  IndexQueryFile built = build_index_query_file(r.root, r.max_files, true, read->cache.complete.value_or(false),
                                                read->digest, read->cache);
  results = filter_query_hits(built.symbols, r.query, r.limit);
  r.warnings.push_back("query_legacy_cache_fallback");
  return EarlyReport();
}

CodeQueryReport answered_report(QueryRun& r, const IndexQueryFile& qf, std::string source,
                                std::vector<graph::CodeQueryHit> results) {
  CacheReport& c = r.cache;
  CodeQueryReport report;
  report.producer = std::string(kProducer);
  report.repo_path = root_text(r.root);
  report.query = std::move(r.query);
  for (const auto& h : results) ++report.result_facts_level_counts[std::string(facts_level_key(h))];
  // An incomplete index outranks the number of hits: even a run that found some says "truncated".
  // A complete index without a hit says "degraded".
  report.readiness_status = !qf.header.complete ? "truncated" : results.empty() ? "degraded" : "ready";
  report.index_freshness = r.verify ? "fresh" : c.trusted ? "trusted_snapshot" : "unknown";
  c.artifact_hit = true;
  c.summary_hit = true;
  c.validation_status = "passed";
  c.sidecar_validation_status = "passed";
  // sidecar_validation_reason is not cleared along with this one, so "query_sidecar_missing" from
  // load_query_file stays visible next to a passed status.
  c.validation_reason = std::nullopt;
  c.summary_source = std::move(source);
  c.complete = qf.header.complete;
  // The count is read before the results are moved, and the cache report is moved after the last
  // write through `c`, which refers to it.
  report.result_count = results.size();
  report.results = std::move(results);
  report.cache = std::move(r.cache);
  report.warnings = std::move(r.warnings);
  report.duration_ms = elapsed_ms(r.started);
  return report;
}

}  // namespace

Result<CodeQueryReport> run_query(const fs::path& repo_path, std::string_view query, std::uint64_t max_files,
                                  const fs::path& cache_path, bool trust_cache, bool verify_cache_metadata,
                                  std::uint64_t limit) {
  QUOR_TRY(QueryRun r,
           start_query_run(repo_path, query, max_files, cache_path, trust_cache, verify_cache_metadata, limit));
  if (verify_cache_metadata) {
    QUOR_TRY(EarlyReport early, verify_metadata(r));
    if (early) return std::move(*early);
  }

  IndexQueryFile qf;
  std::string source;
  QUOR_TRY(EarlyReport load_failed, load_query_file(r, qf, source));
  if (load_failed) return std::move(*load_failed);
  // The check also runs on a query file just built from the cache. In that case the report names
  // "cache_fallback" as its source; for a rejected sidecar the source stays empty.
  if (auto reason = query_file_reason(r, qf)) {
    std::optional<std::string> summary_source;
    if (source == "cache_fallback") summary_source = source;
    return query_failed(r, "query_validation_failed:" + *reason, *reason, *reason, false, summary_source);
  }
  if (r.cache.validation_status == "not_checked") r.cache.validation_status = "passed";
  if (r.cache.sidecar_validation_status == "not_checked") r.cache.sidecar_validation_status = "passed";

  std::optional<std::vector<graph::CodeQueryHit>> answered;
  if (qf.lookup_digest) {
    QUOR_TRY(EarlyReport early, lookup_hits(r, qf, source, answered));
    if (early) return std::move(*early);
  }
  std::vector<graph::CodeQueryHit> results;
  // Being set is what counts: an empty list in `answered` is a final answer with no hits, while an
  // unset one sends the query on to legacy_hits.
  if (answered) {
    results = std::move(*answered);
  } else {
    QUOR_TRY(EarlyReport early, legacy_hits(r, qf, source, results));
    if (early) return std::move(*early);
  }
  return answered_report(r, qf, std::move(source), std::move(results));
}

namespace {

Value level_counts_value(const std::map<std::string, std::uint64_t>& counts) {
  Value v = Value::object();
  // std::map iterates in key order, so the levels are appended sorted by name, whatever order the
  // hits came in. Levels without a hit do not appear.
  for (const auto& [level, n] : counts) v.append(level, n);
  return v;
}

// The strings are the names that readers of the JSON see, so a member can be renamed without
// changing the output, but its string cannot. The level counts name level_counts_value as their
// encoder.
constexpr auto query_report_fields = json::fields(
    json::field("kind", &CodeQueryReport::kind), json::field("schemaVersion", &CodeQueryReport::schema_version),
    json::field("producer", &CodeQueryReport::producer), json::field("repoPath", &CodeQueryReport::repo_path),
    json::field("durationMs", &CodeQueryReport::duration_ms), json::field("query", &CodeQueryReport::query),
    json::field("resultCount", &CodeQueryReport::result_count), json::field("results", &CodeQueryReport::results),
    json::field("resultFactsLevelCounts", &CodeQueryReport::result_facts_level_counts).encode(level_counts_value),
    json::field("cache", &CodeQueryReport::cache), json::field("readinessStatus", &CodeQueryReport::readiness_status),
    json::field("indexFreshness", &CodeQueryReport::index_freshness),
    json::field("sourceWrites", &CodeQueryReport::source_writes), json::field("warnings", &CodeQueryReport::warnings));

}  // namespace

Value to_json(const CodeQueryReport& r) { return json::write_record(r, query_report_fields); }

}  // namespace json_index
