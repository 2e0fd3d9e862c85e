// A realistic summary shared by the record and artifact tests: its record
// and its exact file and value-tree texts.
#pragma once

#include <cstdint>
#include <string>

#include "sql_index/types.h"

namespace fixture {

namespace json = support::json;
using sql_index::SqlSummary;


// "ab" 32 times gives 64 hex digits, the length of a SHA-256 digest. The lambda is called on the
// spot, and `inline` lets several test programs' sources include the header and share one object.
inline const std::string kE = "sha256:" + [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "ab";
  return s;
}();
// Differs from kE so that a record which mixed up its two digests would fail the comparison.
inline const std::string kS = "sha256:" + [] {
  std::string s;
  for (int i = 0; i < 32; ++i) s += "cd";
  return s;
}();

// An interrupted build under memory pressure: timings up to the 64-bit
// limit, role counters with odd names, a warning with a quote.
inline SqlSummary pressured_summary() {
  using sql_index::SqlMemoryPressureLevel;
  // Several members below are filled by position, so their values must follow the declaration
  // order in types.h. A reordered field of the same type would still compile and show up only in
  // the JSON texts.
  SqlSummary s;
  // \xc3\xab is the UTF-8 form of ë. The escape ends at "p" because that is not a hex digit. The
  // expected texts hold the letter itself, so the writer must not escape it.
  s.repo_root_real_path = "/srv/r\xc3\xabpo";
  s.artifact_root = s.repo_root_real_path + "/.quor/zero-rirudoraruvu";
  s.source_epoch_hash = kE;
  s.readiness_status = "truncated";
  s.index_freshness = "fresh";
  s.complete = false;
  // Files, nodes, edges and symbols, then the edges by kind: 2 + 4 + 1 gives the 7 edges. The
  // kinds are listed out of order here, and both expected texts have them sorted.
  s.counts = {3, 11, 7, 8, {{"imports", 2}, {"calls", 4}, {"Contains", 1}}};
  // Fourteen flags in the order of the file form; the two false ones are embeddings and
  // semanticSearch.
  s.capabilities = {true, true, true, true, true, true, true, true, true, true, true, true, false, false};
  // The two paths, the snapshot hash, the database hash, and then the policy and status of the
  // database hash.
  s.artifacts = {s.artifact_root + "/snapshot.json", s.artifact_root + "/code-index.sqlite", "not-written", kS,
                 "source-epoch-summary", "complete"};
  // Status, policy and scope, then the states of the dead code, reuse and fact graph reports, and
  // then two epochs. The finished dead code report has an epoch; the deferred reuse report has an
  // empty one.
  s.derived_reports = {"partial", "lazy_or_explicit", "lightweight", "complete", "deferred", "complete", kE, ""};
  // The largest 64-bit value is also the largest that the value tree takes, so this summary can be
  // written in both forms. A larger one would break the tree comparisons.
  s.timings_ms = {{"scanMs", 12}, {"parseMs", 340}, {"projectEdgeInsertCpuUs", json::u128(UINT64_MAX)}};
  s.phase_timings_ms = s.timings_ms;
  // The first three prefixes line up with the category counts below; walkedEntries belongs to none
  // of them.
  s.work_counters = {{"walkedEntries", 40},
                     {"fileRoleSource", 5},
                     {"fileRoleTest", 2},
                     {"fileRoleDocs", 0},
                     {"fileRoleHTTPServer", 1},
                     {"pathSurfaceObservability", 1},
                     {"pathSurfaceApi_Gateway", 2},
                     {"serviceSurfaceHttpClient", 3},
                     {"serviceSurfaceDeploymentRuntime", 1}};
  // These names are the counter names without their prefix, split before each capital and put in
  // lower case. HTTPServer therefore becomes "h t t p server". fileRoleDocs is 0 and has no entry.
  s.category_counts.file_roles = {{"source", 5}, {"test", 2}, {"h t t p server", 1}};
  // Api_Gateway gets two spaces, one for the underscore and one for the capital G.
  s.category_counts.path_surfaces = {{"observability", 1}, {"api  gateway", 2}};
  s.category_counts.service_surfaces = {{"http client", 3}, {"deployment runtime", 1}};
  sql_index::SqlMemoryPressureReport mp;
  // The three thresholds are 70, 85 and 95 percent of the budget, rounded down: 1048576 * 0.70 =
  // 734003.2 gives 734003.
  mp.budget_kb = 1048576;
  mp.soft_threshold_kb = 734003;
  mp.hard_threshold_kb = 891289;
  mp.fatal_threshold_kb = 996147;
  mp.rss_start_kb = 102400;
  // Both the last and the peak value lie between the soft threshold, 734003, and the hard one,
  // 891289, which agrees with the soft level set below.
  mp.rss_last_kb = 800000;
  mp.rss_peak_kb = 812345;
  mp.level = SqlMemoryPressureLevel::soft;
  mp.low_memory_pragmas_active = true;
  mp.downgraded = true;
  mp.downgrade_reason = "rss_over_soft_threshold";
  // Phase, memory, budget, level, action and time. The second event has no budget and a negative
  // time, to cover a null and a signed number.
  mp.events = {{"parse", 760000, 1048576, SqlMemoryPressureLevel::soft, "downgrade", 1532},
               {"project", 812345, std::nullopt, SqlMemoryPressureLevel::soft, "warn", -3}};
  s.memory_pressure = mp;
  // The quotes within the second warning must come out escaped in the JSON.
  s.warnings = {"max_files_reached:3", "parse_error:src/a \"q\".rs"};
  return s;
}

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at each position and the loop
// would not end. Neither digest contains a "$", so the order of the two calls in expand does not
// matter.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// $E and $S stand for the epoch and database digests.
inline std::string expand(const std::string& text) { return replace_all(replace_all(text, "$E", kE), "$S", kS); }

// The file form of pressured_summary: record keys in their declared order, map keys sorted by
// byte, so "Contains" precedes "calls". Kind, versions, producer, limits and the unset flags come
// from the record's own defaults. The reading tests also parse this text and search it for
// fragments, so an edit here can affect them too.
inline const char* const kPressuredFile =
    R"({"kind":"quor_code_intelligence_sql_summary","schemaVersion":1,"producer":"quor-zero-rirudoraruvu-vrel",)"
    R"("repoRootRealPath":"/srv/rëpo","artifactRoot":"/srv/rëpo/.quor/zero-rirudoraruvu","sourceEpochHash":"$E",)"
    R"("sqliteSchemaVersion":6,"readinessStatus":"truncated","indexFreshness":"fresh","complete":false,)"
    R"("sourceWrites":false,"counts":{"files":3,"nodes":11,"edges":7,"symbols":8,)"
    R"("edgesByKind":{"Contains":1,"calls":4,"imports":2}},"capabilities":{"status":true,"querySymbols":true,)"
    R"("neighbors":true,"impact":true,"patchFile":true,"autoUpdate":true,"reindex":true,)"
    R"("deadCodeCandidates":true,"reuseOpportunityCandidates":true,"graphTraversal":true,"callers":true,)"
    R"("callees":true,"embeddings":false,"semanticSearch":false},)"
    R"("artifacts":{"snapshotPath":"/srv/rëpo/.quor/zero-rirudoraruvu/snapshot.json",)"
    R"("sqlitePath":"/srv/rëpo/.quor/zero-rirudoraruvu/code-index.sqlite","snapshotHash":"not-written",)"
    R"("sqliteHash":"$S","sqliteHashPolicy":"source-epoch-summary","sqliteHashStatus":"complete"},)"
    R"("derivedReports":{"status":"partial","policy":"lazy_or_explicit","scope":"lightweight",)"
    R"("deadCodeStatus":"complete","reuseStatus":"deferred","factGraphStatus":"complete",)"
    R"("deadCodeCandidatesEpoch":"$E","reuseCandidatesEpoch":""},)"
    R"("limits":{"maxDepth":5,"defaultMaxPaths":1000,"defaultFanout":50},)"
    R"("timingsMs":{"parseMs":340,"projectEdgeInsertCpuUs":18446744073709551615,"scanMs":12},)"
    R"("phaseTimingsMs":{"parseMs":340,"projectEdgeInsertCpuUs":18446744073709551615,"scanMs":12},)"
    R"("workCounters":{"fileRoleDocs":0,"fileRoleHTTPServer":1,"fileRoleSource":5,"fileRoleTest":2,)"
    R"("pathSurfaceApi_Gateway":2,"pathSurfaceObservability":1,"serviceSurfaceDeploymentRuntime":1,)"
    R"("serviceSurfaceHttpClient":3,"walkedEntries":40},)"
    R"("categoryCounts":{"fileRoles":{"h t t p server":1,"source":5,"test":2},)"
    R"("pathSurfaces":{"api  gateway":2,"observability":1},)"
    R"("serviceSurfaces":{"deployment runtime":1,"http client":3}},)"
    R"("memoryPressure":{"kind":"SqlMemoryPressureReportV1","schemaVersion":1,"budgetKb":1048576,)"
    R"("softThresholdKb":734003,"hardThresholdKb":891289,"fatalThresholdKb":996147,"rssStartKb":102400,)"
    R"("rssLastKb":800000,"rssPeakKb":812345,"level":"soft","lowMemoryPragmasActive":true,)"
    R"("adaptiveDowngradeActive":false,"downgraded":true,"downgradeReason":"rss_over_soft_threshold",)"
    R"("events":[{"phase":"parse","rssKb":760000,"budgetKb":1048576,"level":"soft","action":"downgrade",)"
    R"("atMs":1532},{"phase":"project","rssKb":812345,"budgetKb":null,"level":"soft","action":"warn",)"
    R"("atMs":-3}]},"warnings":["max_files_reached:3","parse_error:src/a \"q\".rs"]})";

// The same data as a value tree: the keys of each object are sorted, while arrays keep their
// order, so the "parse" event still precedes "project". A change to pressured_summary has to be
// carried into both texts.
inline const char* const kPressuredTree =
    R"({"artifactRoot":"/srv/rëpo/.quor/zero-rirudoraruvu","artifacts":{"snapshotHash":"not-written",)"
    R"("snapshotPath":"/srv/rëpo/.quor/zero-rirudoraruvu/snapshot.json","sqliteHash":"$S",)"
    R"("sqliteHashPolicy":"source-epoch-summary","sqliteHashStatus":"complete",)"
    R"("sqlitePath":"/srv/rëpo/.quor/zero-rirudoraruvu/code-index.sqlite"},)"
    R"("capabilities":{"autoUpdate":true,"callees":true,"callers":true,"deadCodeCandidates":true,)"
    R"("embeddings":false,"graphTraversal":true,"impact":true,"neighbors":true,"patchFile":true,)"
    R"("querySymbols":true,"reindex":true,"reuseOpportunityCandidates":true,"semanticSearch":false,)"
    R"("status":true},"categoryCounts":{"fileRoles":{"h t t p server":1,"source":5,"test":2},)"
    R"("pathSurfaces":{"api  gateway":2,"observability":1},)"
    R"("serviceSurfaces":{"deployment runtime":1,"http client":3}},"complete":false,)"
    R"("counts":{"edges":7,"edgesByKind":{"Contains":1,"calls":4,"imports":2},"files":3,"nodes":11,)"
    R"("symbols":8},"derivedReports":{"deadCodeCandidatesEpoch":"$E","deadCodeStatus":"complete",)"
    R"("factGraphStatus":"complete","policy":"lazy_or_explicit","reuseCandidatesEpoch":"",)"
    R"("reuseStatus":"deferred","scope":"lightweight","status":"partial"},"indexFreshness":"fresh",)"
    R"("kind":"quor_code_intelligence_sql_summary","limits":{"defaultFanout":50,"defaultMaxPaths":1000,)"
    R"("maxDepth":5},"memoryPressure":{"adaptiveDowngradeActive":false,"budgetKb":1048576,)"
    R"("downgradeReason":"rss_over_soft_threshold","downgraded":true,"events":[{"action":"downgrade",)"
    R"("atMs":1532,"budgetKb":1048576,"level":"soft","phase":"parse","rssKb":760000},{"action":"warn",)"
    R"("atMs":-3,"budgetKb":null,"level":"soft","phase":"project","rssKb":812345}],)"
    R"("fatalThresholdKb":996147,"hardThresholdKb":891289,"kind":"SqlMemoryPressureReportV1",)"
    R"("level":"soft","lowMemoryPragmasActive":true,"rssLastKb":800000,"rssPeakKb":812345,)"
    R"("rssStartKb":102400,"schemaVersion":1,"softThresholdKb":734003},)"
    R"("phaseTimingsMs":{"parseMs":340,"projectEdgeInsertCpuUs":18446744073709551615,"scanMs":12},)"
    R"("producer":"quor-zero-rirudoraruvu-vrel","readinessStatus":"truncated",)"
    R"("repoRootRealPath":"/srv/rëpo","schemaVersion":1,"sourceEpochHash":"$E","sourceWrites":false,)"
    R"("sqliteSchemaVersion":6,)"
    R"("timingsMs":{"parseMs":340,"projectEdgeInsertCpuUs":18446744073709551615,"scanMs":12},)"
    R"("warnings":["max_files_reached:3","parse_error:src/a \"q\".rs"],)"
    R"("workCounters":{"fileRoleDocs":0,"fileRoleHTTPServer":1,"fileRoleSource":5,"fileRoleTest":2,)"
    R"("pathSurfaceApi_Gateway":2,"pathSurfaceObservability":1,"serviceSurfaceDeploymentRuntime":1,)"
    R"("serviceSurfaceHttpClient":3,"walkedEntries":40}})";

// A complete build without budget, timings or counters.
inline SqlSummary quiet_summary() {
  // Counts and derived reports are left at their defaults, which are written as zeros and
  // "unknown", not left out.
  SqlSummary s;
  s.repo_root_real_path = "/r";
  s.artifact_root = "/a";
  // A plain word in place of a digest: the epoch is text to the reader, with no check of its form.
  s.source_epoch_hash = "not-computed";
  s.readiness_status = "ready";
  s.index_freshness = "fresh";
  s.complete = true;
  s.capabilities = {true, true, true, true, true, true, true, true, true, true, true, true, false, false};
  s.artifacts = {"/a/snapshot.json", "/a/code-index.sqlite", "not-written", "deferred", "deferred", "deferred"};
  return s;
}

}  // namespace fixture
