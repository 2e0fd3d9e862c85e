// `run_index` end to end on small repositories: the scan flow with its
// writes, the trust and verify flows, and the rules of reuse.
#include "json_index/index_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json_index/summary_file.h"
#include "repo_fixture.h"

namespace fs = std::filesystem;
namespace json = support::json;
using namespace json_index;
using json_index_test::Repo;
using test_support::read_file;
using test_support::write_file;

namespace {

struct Flags {
  std::uint64_t max_files = 20000;
  bool summary_only = false;
  bool with_cache = true;
  bool write = false;
  bool trust = false;
  bool verify = false;
};

IndexReport run(const Repo& repo, Flags f) {
  std::optional<fs::path> cache;
  if (f.with_cache) cache = repo.cache;
  auto r = run_index(repo.root, f.max_files, f.summary_only, cache, f.write, f.trust, f.verify);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? std::move(r).value() : IndexReport{};
}

using Strings = std::vector<std::string>;

void three_sources(Repo& repo) {
  repo.write("a.py", "def a():\n    return b()\n");
  repo.write("lib/b.rs", "pub fn b() {}\n");
  repo.write("c.go", "package c\nfunc C() {}\n");
  repo.write("README.md", "# r\n");
}

// Keeps the size and modification time of a file while changing its bytes.
void replace_keeping_metadata(const fs::path& p, const std::string& content) {
  auto time = fs::last_write_time(p);
  write_file(p, content);
  fs::last_write_time(p, time);
}

}  // namespace

TEST(IndexCommand, NoCachePath) {
  Repo repo;
  three_sources(repo);
  repo.write("gen.py", "# @generated\nx = 1\n");  // a candidate the parser skips
  IndexReport r = run(repo, {.with_cache = false});
  EXPECT_EQ(r.totals.file_count, 3u);
  EXPECT_FALSE(r.cache.enabled);
  EXPECT_EQ(r.cache.path, std::nullopt);
  EXPECT_EQ(r.cache.cache_digest, std::nullopt);
  EXPECT_EQ(r.cache.trust_basis, std::nullopt);
  EXPECT_EQ(r.cache.hit_count + r.cache.miss_count + r.cache.stale_count + r.cache.artifact_writes, 0u);
  EXPECT_EQ(r.cache.mode, "scan");
  EXPECT_EQ(r.cache.source_probe, "full_scan");
  EXPECT_EQ(r.readiness_status, "ready");
  EXPECT_EQ(r.index_freshness, "fresh");
  EXPECT_TRUE(r.cache.complete);
  EXPECT_FALSE(r.nodes.empty());
  // Coverage: supported files as parsed, parse-skipped as skipped less unsupported.
  EXPECT_EQ(r.totals.coverage.supported_file_count, 3u);
  EXPECT_EQ(r.totals.coverage.unsupported_language_file_count, 1u);
  EXPECT_EQ(r.totals.skipped_file_count, 2u);
  EXPECT_EQ(r.totals.coverage.parse_skipped_file_count, 1u);
  EXPECT_FALSE(r.totals.coverage.manifest_digest);
  EXPECT_FALSE(r.totals.coverage.manifest_entry_count);
  // Component order: lib/b.rs comes after c.go; a.py first.
  EXPECT_EQ(r.nodes.front().file_path, "a.py");

  IndexReport summary_only = run(repo, {.summary_only = true, .with_cache = false});
  EXPECT_TRUE(summary_only.nodes.empty());
  EXPECT_TRUE(summary_only.edges.empty());
  EXPECT_EQ(summary_only.totals.node_count, r.totals.node_count);

  Flags write_only{.with_cache = false, .write = true};
  IndexReport w = run(repo, write_only);
  EXPECT_EQ(w.warnings, Strings{"cache_write_requested_without_cache_path"});
  EXPECT_FALSE(w.cache.written);
  EXPECT_TRUE(w.cache.complete);
}

TEST(IndexCommand, MissingCacheFileIsAllMisses) {
  Repo repo;
  three_sources(repo);
  IndexReport r = run(repo, {});
  EXPECT_EQ(r.cache.cache_digest, graph::content_hash(serialize_index_cache(empty_index_cache())));
  EXPECT_EQ(r.cache.miss_count, r.totals.file_count);
  EXPECT_FALSE(r.cache.written);
  EXPECT_TRUE(r.cache.complete);
  EXPECT_FALSE(fs::exists(repo.cache));
}

TEST(IndexCommand, WriteTwiceReusesEveryFileWithoutReadingIt) {
  Repo repo;
  three_sources(repo);
  IndexReport first = run(repo, {.write = true});
  ASSERT_TRUE(first.cache.written);
  EXPECT_EQ(first.cache.artifact_writes, 69u);
  EXPECT_EQ(first.cache.sidecar_digest, graph::content_hash(read_file(query_path_for_cache(repo.cache))));
  const std::string cache_text = read_file(repo.cache);
  EXPECT_EQ(first.cache.cache_digest, graph::content_hash(cache_text));

  // Same size and time, other bytes: a hit never looks at the content.
  replace_keeping_metadata(repo.root / "a.py", "def z():\n    return y()\n");
  IndexReport second = run(repo, {.write = true});
  EXPECT_EQ(second.cache.hit_count, second.totals.file_count);
  EXPECT_EQ(second.cache.miss_count + second.cache.stale_count, 0u);
  EXPECT_TRUE(second.cache.artifact_hit);
  EXPECT_EQ(second.nodes, first.nodes);
  EXPECT_EQ(read_file(repo.cache), cache_text);  // byte-identical rewrite

  auto summary = read_index_cache_summary_with_digest(summary_path_for_cache(repo.cache));
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->summary.header.cache_digest, graph::content_hash(cache_text));
  EXPECT_EQ(summary->summary.totals.file_count, 3u);
  EXPECT_EQ(summary->summary.file_signatures.size(), 3u);
  const fs::path manifest_path = file_manifest_path_for_cache(repo.cache);
  EXPECT_EQ(summary->summary.file_manifest_path, manifest_path.string());
  const std::string manifest_text = read_file(manifest_path);
  EXPECT_EQ(summary->summary.file_manifest_digest, graph::content_hash(manifest_text));
  EXPECT_EQ(second.totals.coverage.manifest_digest, graph::content_hash(manifest_text));
  EXPECT_EQ(second.totals.coverage.manifest_entry_count, 4u);
  EXPECT_EQ(summary->summary.totals.coverage.manifest_digest, second.totals.coverage.manifest_digest);

  auto manifest = json::parse(manifest_text);
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->find("contract")->as_string(), "VrelCodeGraphCommonFileManifestV1");
  EXPECT_EQ(manifest->find("cacheDigest")->as_string(), graph::content_hash(cache_text));
  EXPECT_EQ(manifest->find("entriesDigest")->as_string(),
            graph::content_hash(json::to_compact(*manifest->find("entries"))));
  EXPECT_EQ(json::to_compact(*manifest->find("stats")->find("byKind")),
            R"({"supported_source":3,"unsupported_language":1})");
  EXPECT_EQ(json::to_compact(*manifest->find("stats")->find("byExtension")), R"({"go":1,"md":1,"py":1,"rs":1})");
}

TEST(IndexCommand, AWriteRemovesWhatInterruptedWritersLeft) {
  Repo repo;
  three_sources(repo);
  // The id of a process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string live = std::to_string(::getpid());
  const fs::path out = repo.cache.parent_path();
  const fs::path shards = query_lookup_shard_dir_for_cache(repo.cache);
  const fs::path removed[] = {
      out / (".index-cache.json.tmp." + dead + ".17"),
      out / (".index-cache.summary.json.tmp." + dead + ".18"),
      out / (".index-cache.files.json.tmp." + dead + ".19"),
      out / (".index-cache.query.json.tmp." + dead + ".20"),
      out / (".index-cache.lookup.json.tmp." + dead + ".21"),
      shards / (".03.json.zst.tmp." + dead + ".22"),
  };
  const fs::path kept[] = {
      out / (".index-cache.json.tmp." + live + ".23"),    // a writer still running
      out / (".other.json.tmp." + dead + ".24"),          // not a file of this cache
      out / (".index-cache.json.tmp." + dead + ".x"),     // not a name the writer makes
      shards / (".03.json.zst.tmp." + live + ".25"),
  };
  for (const auto& p : removed) write_file(p, "partial");
  for (const auto& p : kept) write_file(p, "partial");

  // A run that only reads writes nothing and removes nothing.
  run(repo, {});
  for (const auto& p : removed) EXPECT_TRUE(fs::exists(p)) << p;

  IndexReport r = run(repo, {.write = true});
  ASSERT_TRUE(r.cache.written);
  for (const auto& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(IndexCommand, MaxFilesTruncatesAndMarksTheCacheIncomplete) {
  Repo repo;
  three_sources(repo);
  IndexReport r = run(repo, {.max_files = 1, .write = true});
  EXPECT_EQ(r.readiness_status, "truncated");
  EXPECT_EQ(r.warnings, Strings{"max_files_reached:1"});
  EXPECT_FALSE(r.cache.complete);
  auto cache = read_index_cache_with_digest(repo.cache);
  ASSERT_TRUE(cache.ok());
  EXPECT_EQ(cache->cache.complete, false);
  EXPECT_EQ(cache->cache.max_files, 1u);
}

TEST(IndexCommand, FullFactsRulesOfReuse) {
  Repo repo;
  three_sources(repo);
  run(repo, {.summary_only = true, .write = true});
  // A summary-only cache reused by a full run: every entry is stale.
  IndexReport full = run(repo, {.write = true});
  EXPECT_EQ(full.cache.stale_count, 3u);
  EXPECT_EQ(full.cache.hit_count, 0u);
  // A full cache reused by a summary-only run: hits that keep "full".
  IndexReport summary_only = run(repo, {.summary_only = true, .write = true});
  EXPECT_EQ(summary_only.cache.hit_count, 3u);
  auto cache = read_index_cache_with_digest(repo.cache);
  ASSERT_TRUE(cache.ok());
  EXPECT_EQ(cache->cache.summary_only, true);
  for (const auto& [key, e] : cache->cache.entries) {
    EXPECT_EQ(e.facts_level, graph::CacheFactsLevel::full) << key;
    EXPECT_FALSE(e.summary_only);
  }
}

TEST(IndexCommand, ChangedLanguageRemovedFilesAndForeignRoots) {
  Repo repo;
  three_sources(repo);
  run(repo, {.write = true});
  auto cache = read_index_cache_with_digest(repo.cache);
  ASSERT_TRUE(cache.ok());
  IndexCacheFile edited = cache->cache;
  edited.entries.at("c.go").language = "rust";
  edited.repo_root_real_path = "/somewhere/else";  // reuse is decided file by file
  edited.kind = "someone_elses_cache";
  ASSERT_TRUE(write_index_cache(repo.cache, edited).ok());
  fs::remove(repo.root / "a.py");

  IndexReport r = run(repo, {.write = true});
  EXPECT_EQ(r.cache.stale_count, 1u);
  EXPECT_EQ(r.cache.hit_count, 1u);
  auto rewritten = read_index_cache_with_digest(repo.cache);
  ASSERT_TRUE(rewritten.ok());
  EXPECT_FALSE(rewritten->cache.entries.contains("a.py"));
  EXPECT_EQ(rewritten->cache.entries.at("c.go").language, "go");
  // The header written is the fixed one, never the one read.
  EXPECT_EQ(rewritten->cache.kind, kCacheKind);
  EXPECT_EQ(validate_index_cache(rewritten->cache, repo.root, 20000, false), std::nullopt);
}

TEST(IndexCommand, WriteCacheNeverReplacesAFileThatIsNoCache) {
  Repo repo;
  three_sources(repo);
  repo.write("tsconfig.json", R"({"compilerOptions":{}})");
  fs::path foreign = repo.root / "tsconfig.json";
  auto r = run_index(repo.root, 20000, false, foreign, true, false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("not a readable index cache"), std::string::npos) << r.error().message;
  EXPECT_EQ(read_file(foreign), R"({"compilerOptions":{}})");
  EXPECT_FALSE(fs::exists(summary_path_for_cache(foreign)));
  EXPECT_FALSE(fs::exists(file_manifest_path_for_cache(foreign)));
  // A directory or the root as cache path: refused the same way.
  EXPECT_FALSE(run_index(repo.root, 20000, false, repo.dir.path, true, false, false).ok());
  EXPECT_FALSE(run_index(repo.root, 20000, false, fs::path("/"), true, false, false).ok());
  // Without --write-cache the same file is only a warning.
  IndexReport read_only = run_index(repo.root, 20000, false, foreign, false, false, false).value();
  ASSERT_EQ(read_only.warnings.size(), 1u);
  EXPECT_TRUE(read_only.warnings[0].starts_with("cache_read_error:invalid cache json at ")) << read_only.warnings[0];
  EXPECT_EQ(read_only.cache.cache_digest, std::nullopt);
  for (fs::path odd : {repo.dir.path, fs::path("/")}) {
    IndexReport warned = run_index(repo.root, 20000, false, odd, false, false, false).value();
    ASSERT_EQ(warned.warnings.size(), 1u);
    EXPECT_TRUE(warned.warnings[0].starts_with("cache_read_error:")) << warned.warnings[0];
    EXPECT_EQ(warned.cache.miss_count, 3u);
    IndexReport trusted = run_index(repo.root, 20000, false, odd, false, true, false).value();
    EXPECT_EQ(trusted.readiness_status, "invalid");
    EXPECT_EQ(trusted.warnings.back(), "cache_validation_failed:repo_root_mismatch");
  }
}

TEST(IndexCommand, UnreadableRepositoryIsTheOnlyStartError) {
  Repo repo;
  auto r = run_index(repo.root / "missing", 20000, false, std::nullopt, false, false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, support::ErrorKind::not_found);
}

TEST(IndexCommand, TrustFlow) {
  Repo repo;
  three_sources(repo);
  IndexReport no_path = run(repo, {.with_cache = false, .trust = true});
  EXPECT_EQ(no_path.warnings, Strings{"cache_validation_failed:repo_root_mismatch"});
  EXPECT_EQ(no_path.readiness_status, "invalid");
  EXPECT_EQ(no_path.index_freshness, "unknown");
  EXPECT_FALSE(no_path.cache.enabled);
  EXPECT_EQ(no_path.cache.mode, "trusted_artifact");
  EXPECT_EQ(no_path.cache.source_probe, "none");
  EXPECT_EQ(no_path.cache.trust_basis, "explicit_cli_flag");

  IndexReport empty = run(repo, {.trust = true});  // no summary, no cache file
  EXPECT_EQ(empty.warnings, Strings{"cache_validation_failed:repo_root_mismatch"});
  EXPECT_EQ(empty.cache.cache_digest, graph::content_hash(serialize_index_cache(empty_index_cache())));

  IndexReport written = run(repo, {.write = true});
  IndexReport trusted = run(repo, {.trust = true, .verify = true});
  EXPECT_EQ(trusted.warnings, (Strings{"cache_trusted_without_filesystem_probe", "cache_summary_sidecar_hit"}));
  EXPECT_EQ(trusted.readiness_status, "ready");
  EXPECT_EQ(trusted.index_freshness, "trusted_snapshot");
  EXPECT_EQ(trusted.cache.summary_source, "summary_sidecar");
  EXPECT_EQ(trusted.cache.cache_digest, written.cache.cache_digest);
  EXPECT_EQ(trusted.cache.hit_count, 3u);
  EXPECT_EQ(trusted.totals.node_count, written.totals.node_count);
  EXPECT_TRUE(trusted.nodes.empty());
  EXPECT_EQ(trusted.totals.coverage, written.totals.coverage);

  IndexReport other_max = run(repo, {.max_files = 50000, .trust = true});
  EXPECT_EQ(other_max.warnings, (Strings{"cache_summary_validation_failed:summary_max_files_mismatch",
                                         "cache_validation_failed:max_files_mismatch"}));
  EXPECT_EQ(other_max.cache.validation_reason, "max_files_mismatch");
  EXPECT_EQ(other_max.cache.sidecar_validation_status, "not_checked");

  // Summary gone: the cache itself is trusted; nodes come back in a full run.
  fs::remove(summary_path_for_cache(repo.cache));
  IndexReport from_cache = run(repo, {.trust = true});
  EXPECT_EQ(from_cache.warnings, Strings{"cache_trusted_without_filesystem_probe"});
  EXPECT_EQ(from_cache.cache.summary_source, "full_cache");
  EXPECT_EQ(from_cache.nodes, written.nodes);
  EXPECT_EQ(from_cache.totals.coverage.supported_file_count, 3u);
  EXPECT_FALSE(from_cache.totals.coverage.truncated);
}

TEST(IndexCommand, TrustOfEmptyAndTruncatedCaches) {
  Repo repo;
  run(repo, {.write = true});  // no sources at all
  IndexReport empty = run(repo, {.trust = true});
  EXPECT_EQ(empty.warnings, Strings{"cache_trust_requested_but_cache_empty"});
  EXPECT_EQ(empty.readiness_status, "degraded");
  EXPECT_EQ(empty.index_freshness, "missing");

  three_sources(repo);
  run(repo, {.max_files = 2, .write = true});
  fs::remove(summary_path_for_cache(repo.cache));
  IndexReport truncated = run(repo, {.max_files = 2, .trust = true});
  EXPECT_EQ(truncated.readiness_status, "truncated");
  EXPECT_EQ(truncated.index_freshness, "trusted_snapshot");
  EXPECT_FALSE(truncated.cache.complete);
  EXPECT_TRUE(truncated.totals.coverage.truncated);
}

TEST(IndexCommand, VerifyFlowThroughTheSummary) {
  Repo repo;
  three_sources(repo);
  IndexReport no_path = run(repo, {.with_cache = false, .verify = true});
  EXPECT_EQ(no_path.warnings, Strings{"cache_validation_failed:repo_root_mismatch"});
  EXPECT_EQ(no_path.index_freshness, "stale");

  IndexReport written = run(repo, {.write = true});
  IndexReport verified = run(repo, {.verify = true});
  EXPECT_EQ(verified.warnings, Strings{"cache_metadata_verified_with_summary_sidecar"});
  EXPECT_EQ(verified.readiness_status, "ready");
  EXPECT_EQ(verified.index_freshness, "fresh");
  EXPECT_EQ(verified.cache.validation_status, "passed");
  EXPECT_EQ(verified.cache.sidecar_validation_status, "passed");
  EXPECT_EQ(verified.cache.sidecar_digest, graph::content_hash(read_file(summary_path_for_cache(repo.cache))));
  EXPECT_EQ(verified.cache.cache_digest, written.cache.cache_digest);
  EXPECT_EQ(verified.totals.node_count, written.totals.node_count);
  EXPECT_TRUE(verified.nodes.empty());

  // A new plain source is missing; a new file that is not UTF-8 is passed over.
  repo.write("bin.py", "x = '\xff'\n");
  EXPECT_EQ(run(repo, {.verify = true}).warnings, Strings{"cache_metadata_verified_with_summary_sidecar"});
  repo.write("new.py", "x = 1\n");
  IndexReport missing = run(repo, {.verify = true});
  EXPECT_EQ(missing.warnings,
            Strings{"cache_metadata_validation_failed:metadata_mismatch:missing:1,stale:0,orphan:0,examples:missing:new.py"});
  EXPECT_EQ(missing.readiness_status, "invalid");
  EXPECT_EQ(missing.index_freshness, "stale");
  EXPECT_EQ(missing.totals.file_count, 0u);
  EXPECT_FALSE(missing.cache.complete);
}

TEST(IndexCommand, VerifyFlowThroughTheCache) {
  Repo repo;
  three_sources(repo);
  run(repo, {.write = true});
  fs::remove(summary_path_for_cache(repo.cache));
  IndexReport verified = run(repo, {.verify = true});
  EXPECT_EQ(verified.warnings, (Strings{"cache_summary_missing_for_metadata_verification",
                                        "cache_metadata_verified_with_filesystem_probe"}));
  EXPECT_EQ(verified.readiness_status, "ready");
  EXPECT_EQ(verified.index_freshness, "fresh");
  EXPECT_EQ(verified.cache.summary_source, "full_cache");
  EXPECT_EQ(verified.cache.sidecar_validation_status, "not_applicable");
  EXPECT_EQ(verified.cache.sidecar_digest, std::nullopt);
  EXPECT_EQ(verified.totals.coverage.supported_file_count, 3u);
  EXPECT_FALSE(verified.nodes.empty());

  repo.write("c.go", "package c\nfunc C() { C() }\n");
  IndexReport grown = run(repo, {.verify = true});
  EXPECT_EQ(grown.cache.validation_reason, "metadata_mismatch:missing:0,stale:1,orphan:0,examples:stale:c.go");
  EXPECT_EQ(grown.readiness_status, "invalid");
  EXPECT_EQ(grown.index_freshness, "stale");
  EXPECT_EQ(grown.totals.file_count + grown.totals.node_count + grown.cache.hit_count + grown.cache.artifact_writes,
            0u);
}

TEST(IndexCommand, VerifyRejectsIncompleteAndTruncated) {
  Repo repo;
  three_sources(repo);
  // An incomplete summary: rejected before any file is probed.
  run(repo, {.max_files = 2, .write = true});
  IndexReport incomplete = run(repo, {.max_files = 2, .verify = true});
  EXPECT_EQ(incomplete.warnings.back(), "cache_summary_validation_failed:incomplete_snapshot");
  EXPECT_EQ(incomplete.readiness_status, "truncated");
  EXPECT_EQ(incomplete.index_freshness, "stale");
  EXPECT_EQ(incomplete.cache.cache_digest, graph::content_hash(read_file(repo.cache)));
  EXPECT_EQ(incomplete.cache.sidecar_digest, graph::content_hash(read_file(summary_path_for_cache(repo.cache))));
  // The same through the cache.
  fs::remove(summary_path_for_cache(repo.cache));
  IndexReport cache_incomplete = run(repo, {.max_files = 2, .verify = true});
  EXPECT_EQ(cache_incomplete.warnings.back(), "cache_validation_failed:incomplete_snapshot");
  EXPECT_EQ(cache_incomplete.readiness_status, "truncated");

  // A complete cache, but this scan stops at the limit.
  Repo two;
  two.write("a.py", "x = 1\n");
  two.write("b.py", "x = 1\n");
  run(two, {.max_files = 2, .write = true});
  two.write("c.py", "x = 1\n");
  IndexReport scan_truncated = run(two, {.max_files = 2, .verify = true});
  EXPECT_EQ(scan_truncated.warnings.back(), "cache_metadata_validation_failed:metadata_scan_truncated");
  EXPECT_EQ(scan_truncated.readiness_status, "truncated");
  EXPECT_EQ(scan_truncated.index_freshness, "stale");
  fs::remove(summary_path_for_cache(two.cache));
  EXPECT_EQ(run(two, {.max_files = 2, .verify = true}).warnings.back(),
            "cache_metadata_validation_failed:metadata_scan_truncated");
}

TEST(IndexCommand, SummaryWithoutSignaturesFallsBackToTheCache) {
  Repo repo;
  run(repo, {.write = true});  // an empty repository writes no signatures
  IndexReport r = run(repo, {.verify = true});
  EXPECT_EQ(r.warnings, (Strings{"cache_summary_missing_file_signatures", "cache_metadata_verified_with_filesystem_probe"}));
  EXPECT_EQ(r.readiness_status, "degraded");
  EXPECT_EQ(r.index_freshness, "missing");
}

TEST(IndexCommand, FileNamesThatAreNotUtf8) {
  Repo repo;
  repo.write("ok.py", "x = 1\n");
  repo.write("b\xff.py", "y = 2\n");
  IndexReport first = run(repo, {.write = true});
  EXPECT_EQ(first.totals.file_count, 2u);
  IndexReport second = run(repo, {.write = true});
  EXPECT_EQ(second.cache.hit_count, 2u);
  EXPECT_EQ(run(repo, {.verify = true}).warnings, Strings{"cache_metadata_verified_with_summary_sidecar"});
}
