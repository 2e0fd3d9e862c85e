// `run_query` end to end: its sources in order, its early exits, the
// verification before a query, and the guards that keep two runs apart.
#include "json_index/query_command.h"

#include <gtest/gtest.h>

#include "json_index/index_command.h"
#include "json_index/lookup_index.h"
#include "json_index/query_file.h"
#include "repo_fixture.h"

namespace fs = std::filesystem;
namespace json = support::json;
using namespace json_index;
using json_index_test::Repo;
using test_support::read_file;
using test_support::write_file;
using Strings = std::vector<std::string>;

namespace {

// Defaults for the options of a query. Tests override single fields with designated initializers,
// which must follow the declaration order here. The file maximum equals the default of the index
// helper, because a query with another maximum than the index fails validation.
struct Q {
  std::uint64_t max_files = 20000;
  bool trust = false;
  bool verify = false;
  std::uint64_t limit = 8;
};

// A failed run is recorded as a test failure and yields an empty report, so the caller can go on
// comparing fields without touching a missing value. Tests that expect an error call run_query
// directly.
CodeQueryReport query(const Repo& repo, std::string_view text, Q q = {}) {
  auto r = run_query(repo.root, text, q.max_files, repo.cache, q.trust, q.verify, q.limit);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? std::move(r).value() : CodeQueryReport{};
}

// A failed ASSERT leaves only this helper, not the test that called it, so later expectations
// still run and may fail as a consequence.
void index(const Repo& repo, std::uint64_t max_files = 20000) {
  auto r = run_index(repo.root, max_files, false, repo.cache, true, false, false);
  ASSERT_TRUE(r.ok()) << r.error().message;
}

// Four functions in three files. The mixed-case names give several terms each, and "Zeta" is the
// only one starting with a capital, which makes byte order visible in the results.
void sources(Repo& repo) {
  repo.write("a.py", "def parseJSONValue(x):\n    return x\n\ndef fooBar():\n    return 1\n");
  repo.write("b.py", "def runner():\n    pass\n");
  repo.write("c.py", "def Zeta():\n    pass\n");
}

Strings names(const CodeQueryReport& r) {
  Strings out;
  for (const auto& h : r.results) out.push_back(h.name);
  return out;
}

// Replaces the lookup file and points the query sidecar at it.
void rewrite_lookup(const Repo& repo, const std::function<void(IndexQueryLookupFile&)>& edit) {
  auto lookup = parse_index_query_lookup(read_file(query_lookup_path_for_cache(repo.cache)));
  ASSERT_TRUE(lookup.ok());
  edit(*lookup);
  // Writing returns the digest of the new lookup file. It has to go into the query sidecar as
  // well, or each edit would stop at the digest comparison and never reach the check the test is
  // after.
  auto digest = write_index_query_lookup(query_lookup_path_for_cache(repo.cache), *lookup);
  ASSERT_TRUE(digest.ok());
  auto q = parse_index_query(read_file(query_path_for_cache(repo.cache)));
  ASSERT_TRUE(q.ok());
  q->lookup_digest = *digest;
  ASSERT_TRUE(write_index_query(query_path_for_cache(repo.cache), *q).ok());
}

}  // namespace

TEST(QueryCommand, NeverIndexedRepository) {
  Repo repo;
  sources(repo);
  // With no files written yet, the failed read of the query sidecar comes first and the cache is
  // tried next. An empty cache stands in for the absent one, and its root cannot match, hence the
  // mismatch instead of a read error.
  CodeQueryReport r = query(repo, "foo");
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_TRUE(r.warnings[0].starts_with("query_sidecar_read_error:")) << r.warnings[0];
  EXPECT_EQ(r.warnings[1], "cache_validation_failed:repo_root_mismatch");
  EXPECT_EQ(r.readiness_status, "invalid");
  EXPECT_EQ(r.index_freshness, "unknown");
  EXPECT_EQ(r.cache.validation_reason, "repo_root_mismatch");
  EXPECT_EQ(r.cache.sidecar_validation_reason, "query_sidecar_missing_and_cache_invalid");
  EXPECT_EQ(r.cache.summary_source, std::nullopt);
  EXPECT_FALSE(r.cache.artifact_hit);
  // The digest is that of a serialized empty cache, which shows what was validated.
  EXPECT_EQ(r.cache.cache_digest, graph::content_hash(serialize_index_cache(empty_index_cache())));

  // Verification comes before the sidecar is opened, so a failure there leaves the sidecar
  // "not_checked" and without a reason, and freshness becomes "stale" instead of "unknown".
  CodeQueryReport v = query(repo, "foo", {.verify = true});
  EXPECT_EQ(v.warnings,
            (Strings{"cache_summary_missing_for_metadata_verification", "cache_validation_failed:repo_root_mismatch"}));
  EXPECT_EQ(v.readiness_status, "invalid");
  EXPECT_EQ(v.index_freshness, "stale");
  EXPECT_EQ(v.cache.validation_status, "failed");
  EXPECT_EQ(v.cache.sidecar_validation_status, "not_checked");
  EXPECT_EQ(v.cache.sidecar_validation_reason, std::nullopt);
  EXPECT_EQ(v.cache.mode, "metadata_verified");
  EXPECT_EQ(v.cache.source_probe, "metadata_scan");
  EXPECT_FALSE(v.cache.complete);
}

TEST(QueryCommand, LookupHitAndEmptyAnswers) {
  Repo repo;
  sources(repo);
  index(repo);
  // The query is lower-cased like the stored terms, so "PARSE" finds the "parse" of parseJSONValue
  // through its shard.
  CodeQueryReport r = query(repo, "PARSE");
  EXPECT_EQ(names(r), (Strings{"parseJSONValue"}));
  EXPECT_EQ(r.warnings, (Strings{"query_lookup_shard_hit"}));
  EXPECT_EQ(r.cache.summary_source, "query_sidecar");
  EXPECT_EQ(r.readiness_status, "ready");
  EXPECT_EQ(r.index_freshness, "unknown");
  EXPECT_EQ(r.result_facts_level_counts, (std::map<std::string, std::uint64_t>{{"full", 1}}));
  EXPECT_EQ(r.cache.validation_status, "passed");
  EXPECT_EQ(r.cache.sidecar_validation_status, "passed");
  EXPECT_EQ(r.cache.sidecar_digest, graph::content_hash(read_file(query_path_for_cache(repo.cache))));
  EXPECT_TRUE(r.cache.artifact_hit && r.cache.summary_hit && r.cache.complete);
  EXPECT_EQ(r.cache.mode, "cache_query");

  // Empty text, a limit of zero and text made only of separators all answer without results. The
  // lookup still counts as hit, so no fallback to the cache starts, and readiness is "degraded",
  // not "invalid".
  for (auto [text, limit] : {std::pair<std::string, std::uint64_t>{"", 8}, {"parse", 0}, {" ./", 8}}) {
    CodeQueryReport e = query(repo, text, {.limit = limit});
    EXPECT_TRUE(e.results.empty()) << text;
    EXPECT_EQ(e.readiness_status, "degraded") << text;
    EXPECT_EQ(e.warnings, (Strings{"query_lookup_shard_hit"})) << text;
  }
  EXPECT_EQ(query(repo, "PARSE", {.trust = true}).index_freshness, "trusted_snapshot");
  // With both flags set, trust decides the mode and the source probe, while verification decides
  // the freshness: "fresh" replaces "trusted_snapshot".
  CodeQueryReport both = query(repo, "PARSE", {.trust = true, .verify = true});
  EXPECT_EQ(both.index_freshness, "fresh");
  EXPECT_EQ(both.cache.mode, "trusted_artifact");
  EXPECT_EQ(both.cache.source_probe, "none");
  EXPECT_EQ(both.cache.trust_basis, "explicit_cli_flag");
}

TEST(QueryCommand, SubstringThroughTheCacheAfterALookupMiss) {
  Repo repo;
  sources(repo);
  index(repo);
  // The shards match whole terms. "SONVal" becomes "sonval", which is only a part of the stored
  // "jsonvalue", so the lookup misses and a substring search over the cache finds the name.
  CodeQueryReport r = query(repo, "SONVal");
  EXPECT_EQ(names(r), (Strings{"parseJSONValue"}));
  EXPECT_EQ(r.warnings, (Strings{"query_lookup_shard_miss_legacy_fallback", "query_legacy_cache_fallback"}));
  EXPECT_EQ(r.cache.cache_digest, std::nullopt);  // reading for the fallback does not set it
  // A one-letter query has no term: a miss, answered in the cache's
  // search order (byte order of names, upper case first).
  CodeQueryReport all = query(repo, "y", {.limit = 100});
  // None of these names contains a "y", so the search must look at more than names. "Zeta" leads
  // because "Z" sorts before lower-case letters in byte order.
  EXPECT_EQ(names(all), (Strings{"Zeta", "fooBar", "parseJSONValue", "runner"}));
}

TEST(QueryCommand, LegacyCacheFallbackOnlyFromTheQueryFilesCache) {
  Repo repo;
  sources(repo);
  index(repo);
  // Same header, other bytes: another cache than the query file names.
  write_file(repo.cache, read_file(repo.cache) + "\n");
  // The added newline leaves the content parseable but changes the digest, so the fallback refuses
  // the cache. The query sidecar had already passed, which is why the artifact still counts as hit
  // and the sidecar remains the summary source.
  CodeQueryReport r = query(repo, "SONVal");
  EXPECT_TRUE(r.results.empty());
  EXPECT_EQ(r.warnings, (Strings{"query_lookup_shard_miss_legacy_fallback",
                                 "cache_validation_failed:query_cache_digest_mismatch"}));
  EXPECT_EQ(r.readiness_status, "invalid");
  EXPECT_EQ(r.cache.validation_reason, "query_cache_digest_mismatch");
  EXPECT_EQ(r.cache.sidecar_validation_reason, "legacy_query_cache_invalid");
  EXPECT_TRUE(r.cache.artifact_hit);
  EXPECT_EQ(r.cache.summary_source, "query_sidecar");

  // Q7: a cache whose header no longer fits.
  std::string text = read_file(repo.cache);
  // The root must occur in the cache text exactly as root_text gives it, otherwise the replace
  // throws.
  std::string root = root_text(repo.root);
  text.replace(text.find(root), root.size(), root + "x");
  write_file(repo.cache, text);
  CodeQueryReport q7 = query(repo, "SONVal");
  // The digest no longer fits either, so this reason shows that the header is checked before the
  // digest.
  EXPECT_EQ(q7.warnings.back(), "cache_validation_failed:repo_root_mismatch");
  EXPECT_EQ(q7.cache.validation_reason, "repo_root_mismatch");
  EXPECT_EQ(q7.cache.sidecar_validation_reason, "legacy_query_cache_invalid");
  EXPECT_EQ(q7.cache.validation_status, "failed");
  EXPECT_EQ(q7.cache.sidecar_validation_status, "failed");
}

TEST(QueryCommand, QuerySidecarMissingFallsBackToTheCache) {
  Repo repo;
  sources(repo);
  index(repo);
  fs::remove(query_path_for_cache(repo.cache));
  // Without a query sidecar there is no recorded digest to compare with, so the cache is judged by
  // its header alone. Here the cache is the main source and its digest is reported, unlike in the
  // fallback after a lookup miss.
  CodeQueryReport r = query(repo, "SONVal");
  EXPECT_EQ(names(r), (Strings{"parseJSONValue"}));
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_TRUE(r.warnings[0].starts_with("query_sidecar_read_error:"));
  EXPECT_EQ(r.warnings[1], "query_legacy_sidecar_fallback");
  EXPECT_EQ(r.cache.summary_source, "cache_fallback");
  EXPECT_EQ(r.cache.sidecar_validation_reason, "query_sidecar_missing");
  EXPECT_EQ(r.cache.cache_digest, graph::content_hash(read_file(repo.cache)));
  // Another maximum: the cache's header fails (Q1).
  CodeQueryReport q1 = query(repo, "x", {.max_files = 50000});
  EXPECT_EQ(q1.warnings.back(), "cache_validation_failed:max_files_mismatch");
}

TEST(QueryCommand, QueryFileAndLookupChecks) {
  Repo repo;
  sources(repo);
  index(repo);
  // The header of the query sidecar is checked before the lookup file is opened. A failure there
  // leaves no summary source and no artifact hit.
  CodeQueryReport q2 = query(repo, "foo", {.max_files = 50000});
  EXPECT_EQ(q2.warnings, (Strings{"query_validation_failed:query_max_files_mismatch"}));
  EXPECT_EQ(q2.cache.sidecar_validation_reason, "query_max_files_mismatch");
  EXPECT_EQ(q2.cache.summary_source, std::nullopt);
  EXPECT_FALSE(q2.cache.artifact_hit);

  // Q4, the cross-run guard: the query sidecar of an earlier run.
  const std::string old_query = read_file(query_path_for_cache(repo.cache));
  // The new function changes the lookup file, so the saved query sidecar now names the digest of a
  // lookup that has been replaced. Mixing files of two runs must end in an error state, not in an
  // answer.
  repo.write("d.py", "def delta():\n    pass\n");
  index(repo);
  write_file(query_path_for_cache(repo.cache), old_query);
  CodeQueryReport q4 = query(repo, "foo");
  EXPECT_EQ(q4.warnings, (Strings{"query_lookup_validation_failed:query_lookup_digest_mismatch"}));
  EXPECT_EQ(q4.cache.validation_reason, "query_lookup_digest_mismatch");
  EXPECT_TRUE(q4.cache.artifact_hit);
  EXPECT_EQ(q4.readiness_status, "invalid");
  // Indexing again restores a matching set of files, so the next case fails only for its own
  // change. The same step follows the later edits.
  index(repo);

  // Q5: a lookup file that does not fit.
  rewrite_lookup(repo, [](IndexQueryLookupFile& l) { l.stats.shard_count = 63; });
  // The count in the statistics must agree with the shards, of which there are 64.
  EXPECT_EQ(query(repo, "foo").cache.validation_reason, "query_lookup_shard_count_mismatch");
  index(repo);
  rewrite_lookup(repo, [](IndexQueryLookupFile& l) { l.shard_count = 0; });
  EXPECT_EQ(query(repo, "foo").warnings.back(), "query_lookup_validation_failed:query_lookup_shards_missing");
  index(repo);
  rewrite_lookup(repo, [](IndexQueryLookupFile& l) { l.cache_digest = "sha256:other"; });
  EXPECT_EQ(query(repo, "foo").cache.validation_reason, "query_lookup_cache_digest_mismatch");
  index(repo);

  // Q6: a shard whose bytes changed.
  const fs::path shard = repo.cache.parent_path() / "index-cache.lookup-shards/28.json.zst";
  write_file(shard, read_file(shard) + "x");
  // "foobar" falls into shard 28, whose digest no longer fits after one added byte. Shards are
  // checked when a query needs them, so damage to one does not affect queries for terms held
  // elsewhere.
  CodeQueryReport q6 = query(repo, "fooBar");
  EXPECT_EQ(q6.warnings, (Strings{"query_lookup_validation_failed:query_shard_digest_mismatch"}));
  EXPECT_EQ(q6.readiness_status, "invalid");
  // Only queries whose term falls into that shard fail.
  EXPECT_EQ(names(query(repo, "runner")), (Strings{"runner"}));

  // Q3: the lookup file is gone.
  fs::remove(query_lookup_path_for_cache(repo.cache));
  // The query sidecar itself is intact and was read, so it stays the summary source although the
  // lookup fails.
  CodeQueryReport q3 = query(repo, "foo");
  EXPECT_EQ(q3.warnings, (Strings{"query_lookup_validation_failed:query_lookup_missing"}));
  EXPECT_EQ(q3.cache.sidecar_validation_reason, "query_lookup_missing");
  EXPECT_EQ(q3.cache.summary_source, "query_sidecar");
}

TEST(QueryCommand, MalformedSidecarsEndWithAnError) {
  Repo repo;
  sources(repo);
  index(repo);
  write_file(query_lookup_path_for_cache(repo.cache), "{\"kind\":");
  // A missing sidecar leads to a report with warnings, but one that exists and cannot be parsed
  // makes the whole run return an error.
  auto lookup = run_query(repo.root, "foo", 20000, repo.cache, false, false, 8);
  ASSERT_FALSE(lookup.ok());
  EXPECT_TRUE(lookup.error().message.starts_with("invalid query lookup json at ")) << lookup.error().message;
  write_file(query_path_for_cache(repo.cache), "[]");
  // Both files are malformed now. The error names the query sidecar because it is read first.
  auto sidecar = run_query(repo.root, "foo", 20000, repo.cache, false, false, 8);
  ASSERT_FALSE(sidecar.ok());
  EXPECT_TRUE(sidecar.error().message.starts_with("invalid query sidecar json at ")) << sidecar.error().message;
  EXPECT_FALSE(run_query(repo.root / "missing", "foo", 20000, repo.cache, false, false, 8).ok());
}

TEST(QueryCommand, TruncatedIndex) {
  Repo repo;
  sources(repo);
  // Only one of the three sources fits. The queries below pass the same maximum, so that the
  // incomplete snapshot is what they report and not a mismatch of the maximum.
  index(repo, 1);
  CodeQueryReport r = query(repo, "", {.max_files = 1});
  EXPECT_EQ(r.readiness_status, "truncated");
  // The summary is present and fits the maximum, but it records an incomplete snapshot. That ends
  // the run before any scan, with both digests already known.
  CodeQueryReport v1 = query(repo, "x", {.max_files = 1, .verify = true});
  EXPECT_EQ(v1.warnings, (Strings{"cache_summary_validation_failed:incomplete_snapshot"}));
  EXPECT_EQ(v1.readiness_status, "truncated");
  EXPECT_EQ(v1.cache.validation_reason, "incomplete_snapshot");
  EXPECT_EQ(v1.cache.cache_digest, graph::content_hash(read_file(repo.cache)));
  EXPECT_EQ(v1.cache.sidecar_digest, graph::content_hash(read_file(summary_path_for_cache(repo.cache))));

  // V4: no summary and a scan cut short; neither digest.
  fs::remove(summary_path_for_cache(repo.cache));
  // With the summary gone, the files are scanned instead, and three sources exceed the maximum of
  // one. The run stops before the cache is read, so no digest is set.
  CodeQueryReport v4 = query(repo, "x", {.max_files = 1, .verify = true});
  EXPECT_EQ(v4.warnings.back(), "cache_metadata_validation_failed:metadata_scan_truncated");
  EXPECT_EQ(v4.readiness_status, "truncated");
  EXPECT_EQ(v4.cache.cache_digest, std::nullopt);
  EXPECT_EQ(v4.cache.sidecar_digest, std::nullopt);

  // V6: the scan fits now, the cache is still incomplete.
  for (const auto& e : repo.candidates()) {
    // Leaving one source lets the scan finish within the maximum, so the run gets as far as the
    // cache and its incomplete flag.
    if (e.path.filename() != "a.py") fs::remove(e.path);
  }
  CodeQueryReport v6 = query(repo, "x", {.max_files = 1, .verify = true});
  EXPECT_EQ(v6.warnings, (Strings{"cache_summary_missing_for_metadata_verification",
                                  "cache_validation_failed:incomplete_snapshot"}));
  EXPECT_EQ(v6.readiness_status, "truncated");
  EXPECT_EQ(v6.cache.cache_digest, graph::content_hash(read_file(repo.cache)));
}

TEST(QueryCommand, VerificationBeforeAQuery) {
  Repo repo;
  sources(repo);
  // Set aside by the scan, so never signed; passed over by the probe.
  repo.write("web/built_assets/app.js", "function bundled() {}\n");
  repo.write("bad.py", std::string("x = '\xff\xfe'\n"));
  index(repo);
  // The bundled script and the source with invalid UTF-8 must not show up as differences between
  // the disk and the index, or an unchanged repository would never verify.
  CodeQueryReport ok = query(repo, "runner", {.verify = true});
  EXPECT_EQ(ok.warnings, (Strings{"cache_metadata_verified_with_summary_sidecar", "query_lookup_shard_hit"}));
  EXPECT_EQ(ok.index_freshness, "fresh");
  EXPECT_EQ(ok.cache.cache_digest, graph::content_hash(read_file(repo.cache)));
  EXPECT_EQ(names(ok), (Strings{"runner"}));

  // V2: another maximum fails the summary's header, the probe still runs
  // and meets more files than that.
  CodeQueryReport v2 = query(repo, "runner", {.max_files = 2, .verify = true});
  // A summary that fails is only a warning here, since the scan can still answer. The truncated
  // scan then decides the outcome, so readiness is "truncated" and not "invalid".
  EXPECT_EQ(v2.warnings, (Strings{"cache_summary_validation_failed:summary_max_files_mismatch", "max_files_reached:2",
                                  "cache_metadata_validation_failed:metadata_scan_truncated"}));
  EXPECT_EQ(v2.readiness_status, "truncated");

  // V3: a new source.
  repo.write("e.py", "def epsilon():\n    pass\n");
  CodeQueryReport v3 = query(repo, "runner", {.verify = true});
  // "Missing" means on disk but absent from the index; the reason gives the three counts, then
  // example paths.
  EXPECT_EQ(v3.cache.validation_reason, "metadata_mismatch:missing:1,stale:0,orphan:0,examples:missing:e.py");
  EXPECT_EQ(v3.readiness_status, "invalid");
  EXPECT_EQ(v3.index_freshness, "stale");

  // Without a summary the filesystem probe answers, and its cache is reused.
  index(repo);
  fs::remove(summary_path_for_cache(repo.cache));
  fs::remove(query_path_for_cache(repo.cache));
  // "epsil" is only part of a term, but with the query sidecar removed the cache is searched
  // directly, and that search accepts substrings.
  CodeQueryReport fsp = query(repo, "epsil", {.verify = true});
  EXPECT_EQ(names(fsp), (Strings{"epsilon"}));
  // Verification warnings come before those of the query. The entry at index 2 is counted but its
  // text is not compared.
  ASSERT_EQ(fsp.warnings.size(), 4u);
  EXPECT_EQ(fsp.warnings[0], "cache_summary_missing_for_metadata_verification");
  EXPECT_EQ(fsp.warnings[1], "cache_metadata_verified_with_filesystem_probe");
  EXPECT_EQ(fsp.warnings[3], "query_legacy_sidecar_fallback");
  EXPECT_EQ(fsp.cache.summary_source, "cache_fallback");
}
