/*
 * Checks how the index records are written as JSON and which JSON the readers accept. A record
 * goes through to_json and from there either to compact text, the file form with keys in declared
 * order, or through report_value to a tree with sorted keys. The read functions turn both back
 * into a record, which is compared with the one at the start. The last tests take the shared
 * fixture text, change one key or one value at a time, and look at what the reader does with it.
 * The file form holds 128-bit integers, while the tree refuses those beyond 64 bits.
 */
#include "sql_index/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sql_index/report_envelope.h"
#include "summary_fixture.h"

namespace {

namespace json = support::json;
using json::Value;
using sql_index::SqlSummary;

// Fills the optional parts, so that one lost on the way would break the round trip. The three
// memory thresholds stay unset to show how nulls are written. One duration is too large for
// report_value, so a test that needs the tree must first replace the timings.
SqlSummary full_summary() {
  SqlSummary s;
  s.repo_root_real_path = "/repo";
  s.artifact_root = "/repo/.quor/zero-rirudoraruvu";
  s.source_epoch_hash = "sha256:" + std::string(64, 'a');
  s.readiness_status = "ready";
  s.index_freshness = "fresh";
  s.complete = true;
  s.counts = {2, 5, 3, 4, {{"calls", 2}, {"imports", 1}}};
  // The other flags keep their defaults; three are enough for the comparison with the record read
  // back.
  s.capabilities.status = s.capabilities.query_symbols = s.capabilities.callers = true;
  s.artifacts = {"/a/snapshot.json", "/a/code-index.sqlite", "not-written", "deferred", "deferred", "deferred"};
  s.derived_reports.status = "deferred";
  s.derived_reports.reuse_candidates_epoch = "sha256:e";
  // 2 to the power of 70 is 1180591620717411303424, beyond 64 bits. The 1 is widened before the
  // shift, since shifting a plain int that far is undefined.
  s.timings_ms = {{"scanMs", 12}, {"totalMs", json::u128(1) << 70}};
  s.phase_timings_ms = s.timings_ms;
  s.work_counters = {{"walkedEntries", 9}, {"fileRoleTest", 3}};
  // Agrees with the fileRoleTest counter of 3 above.
  s.category_counts.file_roles = {{"test", 3}};
  sql_index::SqlMemoryPressureReport mp;
  mp.budget_kb = 1024;
  mp.rss_start_kb = 1;
  mp.rss_last_kb = 2;
  mp.rss_peak_kb = 3;
  mp.level = sql_index::SqlMemoryPressureLevel::soft;
  mp.downgrade_reason.emplace("soft");
  // Phase, memory, budget, level, action and time, in the order in which the file form writes
  // them.
  mp.events.push_back({"projectEdges", 900, 1024, sql_index::SqlMemoryPressureLevel::soft, "downgrade", 17});
  s.memory_pressure = mp;
  s.warnings = {"max_files_reached:10"};
  return s;
}

// Gives the keys in their stored order, without sorting them or dropping repeats, so the result
// can be compared with an expected order. `v` is expected to be an object.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.members()) out.push_back(m.first);
  return out;
}

TEST(SummaryRecord, FileFormRoundTripsInDeclaredOrder) {
  SqlSummary s = full_summary();
  std::string text = json::to_compact(sql_index::to_json(s));
  // Reads from the text, not from the tree that to_json built, so writing, parsing and reading are
  // all part of the round trip.
  auto back = json::read_json(text, sql_index::read_sql_summary);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  // Parsing keeps the keys in the order of the text, so this list is the order in which they were
  // written.
  EXPECT_EQ(keys(*json::parse(text)),
            (std::vector<std::string>{"kind", "schemaVersion", "producer", "repoRootRealPath", "artifactRoot",
                                      "sourceEpochHash", "sqliteSchemaVersion", "readinessStatus", "indexFreshness",
                                      "complete", "sourceWrites", "counts", "capabilities", "artifacts",
                                      "derivedReports", "limits", "timingsMs", "phaseTimingsMs", "workCounters",
                                      "categoryCounts", "memoryPressure", "warnings"}));
  // The 128-bit duration is written exactly; the memory report keeps nulls.
  EXPECT_NE(text.find("\"totalMs\":1180591620717411303424"), std::string::npos);
  // An unset threshold stays as an explicit null, unlike the empty top-level parts in the next
  // test.
  EXPECT_NE(text.find("\"softThresholdKb\":null"), std::string::npos);
}

// Five top-level parts vanish when they are empty. Reading the result must give the same record,
// so for these parts a missing key and an empty value mean the same.
TEST(SummaryRecord, EmptyPartsAreLeftOut) {
  SqlSummary s = full_summary();
  s.timings_ms.clear();
  s.phase_timings_ms.clear();
  s.work_counters.clear();
  s.category_counts = {};
  s.memory_pressure.reset();
  s.counts.edges_by_kind.clear();
  Value v = sql_index::to_json(s);
  for (const char* key : {"timingsMs", "phaseTimingsMs", "workCounters", "categoryCounts", "memoryPressure"}) {
    EXPECT_EQ(v.find(key), nullptr) << key;
  }
  // The empty map within `counts` is written as {}, not left out; the rule for the top-level parts
  // does not reach it.
  EXPECT_EQ(json::to_compact(*v.find("counts")), R"({"files":2,"nodes":5,"edges":3,"symbols":4,"edgesByKind":{}})");
  // read_value applies the same reader directly to a tree, with no text in between.
  auto back = json::read_value(v, sql_index::read_sql_summary);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);

  // The rule also holds one level down: of the three category groups, just the one with entries is
  // written.
  sql_index::SqlCategoryCounts only_roles;
  only_roles.file_roles = {{"source", 1}};
  EXPECT_EQ(json::to_compact(sql_index::to_json(only_roles)), R"({"fileRoles":{"source":1}})");
}

TEST(SummaryRecord, ValueTreeIsSortedAtEveryDepth) {
  SqlSummary s = full_summary();
  // Replaces the 70-bit duration of full_summary in both maps; with it report_value would fail.
  s.timings_ms = s.phase_timings_ms = {{"scanMs", 12}};
  auto tree = sql_index::report_value(sql_index::to_json(s));
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  EXPECT_EQ(keys(*tree),
            (std::vector<std::string>{"artifactRoot", "artifacts", "capabilities", "categoryCounts", "complete",
                                      "counts", "derivedReports", "indexFreshness", "kind", "limits",
                                      "memoryPressure", "phaseTimingsMs", "producer", "readinessStatus",
                                      "repoRootRealPath", "schemaVersion", "sourceEpochHash", "sourceWrites",
                                      "sqliteSchemaVersion", "timingsMs", "warnings", "workCounters"}));
  // Every nested object is sorted too.
  std::vector<const Value*> stack{&*tree};
  // Walks the tree with a stack of pointers in place of recursion. The pointers stay valid because
  // the tree is not changed during the walk. The order of the visits does not matter, since each
  // object is checked by itself.
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    // Array items are followed too, so that the objects within `events` are reached.
    if (v->is_array())
      for (const auto& item : v->items()) stack.push_back(&item);
    if (!v->is_object()) continue;
    auto k = keys(*v);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    for (const auto& m : v->members()) stack.push_back(&m.second);
  }
  // The file form writes `phase` first in an event; here `action` leads, so sorting also reaches
  // objects within arrays.
  EXPECT_EQ(keys(tree->find("memoryPressure")->find("events")->items()[0]),
            (std::vector<std::string>{"action", "atMs", "budgetKb", "level", "phase", "rssKb"}));

  // A duration beyond 64 bits cannot enter the tree.
  auto too_big = sql_index::report_value(sql_index::to_json(full_summary()));
  // The untouched full_summary still has the 70-bit duration. The conversion must fail as a whole
  // and not cut or round the number.
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().kind, support::ErrorKind::invalid_data);
  EXPECT_EQ(too_big.error().message, "serialize report value: number out of range");
}

// A minimal valid summary with `patch` applied to its JSON text.
std::string minimal(const std::string& extra_top = "", const std::string& capabilities_tail = ",\"reindex\":true",
                    const std::string& artifacts_tail = "") {
  // The three arguments are pasted in before the closing braces of `capabilities`, `artifacts` and
  // the whole object, so each must be empty or start with a comma. Keys that have a default, such
  // as `autoUpdate`, `edgesByKind` and `derivedReports`, are left out on purpose. `reindex` is
  // there by default because it comes from an argument.
  return R"({"kind":"k","schemaVersion":1,"producer":"p","repoRootRealPath":"/r","artifactRoot":"/a",)"
         R"("sourceEpochHash":"e","sqliteSchemaVersion":6,"readinessStatus":"ready","indexFreshness":"fresh",)"
         R"("complete":true,"sourceWrites":false,"counts":{"files":1,"nodes":1,"edges":0,"symbols":0},)"
         R"("capabilities":{"status":true,"querySymbols":true,"neighbors":true,"impact":true,"patchFile":true,)"
         R"("graphTraversal":true,"callers":true,"callees":true,"embeddings":false,"semanticSearch":false)" +
         capabilities_tail + R"(},"artifacts":{"snapshotPath":"s","sqlitePath":"q","snapshotHash":"h",)" +
         R"("sqliteHash":"x")" + artifacts_tail + R"(},"limits":{"maxDepth":5,"defaultMaxPaths":1000,)" +
         R"("defaultFanout":50},"warnings":[])" + extra_top + "}";
}

TEST(SummaryRecord, ReadingDefaults) {
  auto s = json::read_json(minimal(), sql_index::read_sql_summary);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // With the whole `derivedReports` object missing, the record keeps its own defaults, whose texts
  // are "unknown".
  EXPECT_EQ(s->derived_reports, sql_index::SqlDerivedReportsStatus{});
  EXPECT_EQ(s->derived_reports.policy, "unknown");
  EXPECT_EQ(s->artifacts.sqlite_hash_policy, "full");
  EXPECT_EQ(s->artifacts.sqlite_hash_status, "complete");
  // A missing flag of these three reads as true, so a summary without the keys counts as having
  // the abilities.
  EXPECT_TRUE(s->capabilities.auto_update && s->capabilities.dead_code_candidates &&
              s->capabilities.reuse_opportunity_candidates);
  EXPECT_TRUE(s->counts.edges_by_kind.empty());
  EXPECT_FALSE(s->memory_pressure.has_value());

  // The empty second argument drops `reindex`, the fourth flag that reads as true when it is
  // missing.
  auto no_reindex = json::read_json(minimal("", ""), sql_index::read_sql_summary);
  ASSERT_TRUE(no_reindex.ok());
  EXPECT_TRUE(no_reindex->capabilities.reindex);

  // Once `derivedReports` is there, a key missing within it reads as empty text, not as the
  // "unknown" that stands for a missing object. The two defaults must stay apart.
  auto partial = json::read_json(minimal(R"(,"derivedReports":{"status":"complete","policy":"eager"})"),
                                 sql_index::read_sql_summary);
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->derived_reports.status, "complete");
  EXPECT_EQ(partial->derived_reports.scope, "");

  // A null report reads like a missing one. The unknown key holds an array with an object, so the
  // reader has to pass over a nested value and not just a single one.
  auto null_mp = json::read_json(minimal(R"(,"memoryPressure":null,"unknownKey":[1,{"x":2}])"),
                                 sql_index::read_sql_summary);
  ASSERT_TRUE(null_mp.ok());
  EXPECT_FALSE(null_mp->memory_pressure.has_value());
}

// Compares the full messages, because they name the field at fault.
TEST(SummaryRecord, ReadingRejects) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Two cases below cut or replace a piece of a copy of this text, by position and length.
  // `"callers":true,` is 15 characters long and `"schemaVersion":1` is 17, so a change to those
  // pieces in `minimal` needs new lengths.
  std::string base = minimal();
  // The empty object reports `kind`, the first key in declared order. A null hash policy fails
  // although a missing one is allowed. 4294967296 is one more than 32 bits can hold and must not
  // wrap to 0.
  const Case cases[] = {
      {"{}", "missing field `kind`"},
      {minimal(R"(,"kind":"again")"), "duplicate field `kind`"},
      {minimal(",\"reindex\":true,\"reindex\":false"), "duplicate field `reindex`"},
      {minimal("", ",\"reindex\":true", R"(,"sqliteHashPolicy":null)"),
       "invalid type: null, expected a value for field `sqliteHashPolicy`"},
      {std::string(base).replace(base.find("\"callers\":true,"), 15, ""), "missing field `callers`"},
      {std::string(base).replace(base.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":4294967296"),
       "invalid value: integer `4294967296`, expected u32 for field `schemaVersion`"},
      {minimal(R"(,"memoryPressure":{"kind":"SqlMemoryPressureReportV1"})"), "missing field `schemaVersion`"},
      {minimal(R"(,"timingsMs":{"a":-1})"), "invalid value: integer `-1`, expected u128 for field `timingsMs`"},
  };
  for (const auto& c : cases) {
    auto r = json::read_json(c.text, sql_index::read_sql_summary);
    // Stops at a text that was accepted, because error() has a meaning only for a failed result.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(MemoryPressureRecord, EveryKeyWrittenAndOptionalsRead) {
  // The default record writes its whole key set: unset numbers and the reason as null, the level
  // as "disabled", and the events as an empty array.
  sql_index::SqlMemoryPressureReport r;
  EXPECT_EQ(json::to_compact(sql_index::to_json(r)),
            R"({"kind":"SqlMemoryPressureReportV1","schemaVersion":1,"budgetKb":null,"softThresholdKb":null,)"
            R"("hardThresholdKb":null,"fatalThresholdKb":null,"rssStartKb":0,"rssLastKb":0,"rssPeakKb":0,)"
            R"("level":"disabled","lowMemoryPragmasActive":false,"adaptiveDowngradeActive":false,)"
            R"("downgraded":false,"downgradeReason":null,"events":[]})");
  // The budget, the three thresholds and the reason are missing and read as unset. The kind "K" is
  // accepted as it stands, and the unknown "x" is ignored.
  auto sparse = json::read_json(
      R"({"kind":"K","schemaVersion":1,"rssStartKb":1,"rssLastKb":2,"rssPeakKb":3,"level":"hard",)"
      R"("lowMemoryPragmasActive":true,"adaptiveDowngradeActive":false,"downgraded":true,"events":[],"x":1})",
      sql_index::read_memory_pressure_report);
  ASSERT_TRUE(sparse.ok()) << sparse.error().message;
  EXPECT_EQ(sparse->level, sql_index::SqlMemoryPressureLevel::hard);
  EXPECT_FALSE(sparse->budget_kb.has_value());
  // "severe" is not a known level. It has to fail the whole read and not fall back to "disabled".
  auto bad_level = json::read_json(
      R"({"kind":"K","schemaVersion":1,"rssStartKb":1,"rssLastKb":2,"rssPeakKb":3,"level":"severe",)"
      R"("lowMemoryPragmasActive":true,"adaptiveDowngradeActive":false,"downgraded":true,"events":[]})",
      sql_index::read_memory_pressure_report);
  EXPECT_FALSE(bad_level.ok());
}

// Covers two rules of the file entries: a missing language drops its key and is not written as
// null, and the modification time is a JSON string.
TEST(SnapshotRecord, LanguageLeftOutAndNanosAsText) {
  sql_index::SqlSnapshot s;
  s.repo_root_real_path = "/r";
  s.source_epoch_hash = "e";
  s.generated_at_ms = 5;
  s.max_files = 10;
  // Id, path, language, content hash, size and time. The time has 24 digits, more than a 64-bit
  // number can hold, and as text it keeps them all.
  s.files.push_back({3, "Makefile", std::nullopt, "sha256:h", 7, "123456789012345678901234"});
  EXPECT_EQ(json::to_compact(sql_index::to_json(s)),
            R"({"kind":"quor_code_intelligence_sql_snapshot","schemaVersion":1,)"
            R"("producer":"quor-zero-rirudoraruvu-vrel","repoRootRealPath":"/r","sourceEpochHash":"e",)"
            R"("generatedAtMs":5,"maxFiles":10,"complete":false,"files":[{"fileId":3,"path":"Makefile",)"
            R"("contentHash":"sha256:h","sizeBytes":7,"modifiedNanos":"123456789012345678901234"}]})");
}

// Both receipts leave out their unset optional texts. The freshness is written even at its
// default, "unknown".
TEST(Receipts, FileFormAndReading) {
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::ArtifactHashes{})), "{}");
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::ArtifactHashes{"s", std::nullopt, std::nullopt})),
            R"({"summary":"s"})");
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::FreshnessReceipt{})), R"({"indexFreshness":"unknown"})");
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::FreshnessReceipt{"e", "fresh"})),
            R"({"sourceEpochHash":"e","indexFreshness":"fresh"})");

  // Null and a missing key both read as unset here, and the unknown key is ignored.
  auto hashes = json::read_json(R"({"summary":null,"sqlite":"q","other":1})", sql_index::read_artifact_hashes);
  ASSERT_TRUE(hashes.ok());
  EXPECT_EQ(*hashes, (sql_index::ArtifactHashes{std::nullopt, std::nullopt, "q"}));
  auto receipt = json::read_json(R"({"sourceEpochHash":null,"indexFreshness":"stale"})",
                                 sql_index::read_freshness_receipt);
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(*receipt, (sql_index::FreshnessReceipt{std::nullopt, "stale"}));
  // `indexFreshness` is required when reading; the default of the record does not stand in for it.
  EXPECT_FALSE(json::read_json(R"({"sourceEpochHash":"e"})", sql_index::read_freshness_receipt).ok());
}

}  // namespace

// ---- exact bytes of a realistic summary and snapshot -------------------------


TEST(SummaryExactBytes, FileFormAndValueTreeWithMemoryPressure) {
  // This record holds the odd cases at once: a 64-bit maximum, names with capitals and double
  // spaces, a negative time, a null and escaped quotes.
  SqlSummary s = fixture::pressured_summary();
  EXPECT_EQ(json::to_compact(sql_index::to_json(s)), fixture::expand(fixture::kPressuredFile));
  // Sorting must change the order of the keys and nothing else, which the read-back at the end of
  // the test confirms.
  auto tree = sql_index::report_value(sql_index::to_json(s));
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  EXPECT_EQ(json::to_compact(*tree), fixture::expand(fixture::kPressuredTree));
  // Reads the fixed text and not the output of to_json, so a mistake shared by writer and reader
  // cannot hide behind a round trip.
  auto back = json::read_json(fixture::expand(fixture::kPressuredFile), sql_index::read_sql_summary);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  // The value tree reads back to the same record as the file form.
  auto from_tree = json::read_value(*tree, sql_index::read_sql_summary);
  ASSERT_TRUE(from_tree.ok()) << from_tree.error().message;
  EXPECT_EQ(*from_tree, s);
}

TEST(SummaryExactBytes, FileFormAndValueTreeWithoutBudget) {
  SqlSummary s = fixture::quiet_summary();
  // The common start of both expected texts. It ends after `limits` with a comma and an open
  // object, and each comparison adds its own tail.
  const std::string head =
      R"({"kind":"quor_code_intelligence_sql_summary","schemaVersion":1,"producer":"quor-zero-rirudoraruvu-vrel",)"
      R"("repoRootRealPath":"/r","artifactRoot":"/a","sourceEpochHash":"not-computed","sqliteSchemaVersion":6,)"
      R"("readinessStatus":"ready","indexFreshness":"fresh","complete":true,"sourceWrites":false,)"
      R"("counts":{"files":0,"nodes":0,"edges":0,"symbols":0,"edgesByKind":{}},)"
      R"("capabilities":{"status":true,"querySymbols":true,"neighbors":true,"impact":true,"patchFile":true,)"
      R"("autoUpdate":true,"reindex":true,"deadCodeCandidates":true,"reuseOpportunityCandidates":true,)"
      R"("graphTraversal":true,"callers":true,"callees":true,"embeddings":false,"semanticSearch":false},)"
      R"("artifacts":{"snapshotPath":"/a/snapshot.json","sqlitePath":"/a/code-index.sqlite",)"
      R"("snapshotHash":"not-written","sqliteHash":"deferred","sqliteHashPolicy":"deferred",)"
      R"("sqliteHashStatus":"deferred"},"derivedReports":{"status":"unknown","policy":"unknown",)"
      R"("scope":"unknown","deadCodeStatus":"unknown","reuseStatus":"unknown","factGraphStatus":"unknown",)"
      R"("deadCodeCandidatesEpoch":"","reuseCandidatesEpoch":""},)"
      R"("limits":{"maxDepth":5,"defaultMaxPaths":1000,"defaultFanout":50},)";
  // With no timings, counters or memory report, `warnings` follows `limits` directly, and it is
  // written even when empty.
  EXPECT_EQ(json::to_compact(sql_index::to_json(s)), head + R"("warnings":[]})");

  // A guard without budget: every threshold and the reason stay as null;
  // counters that count no file leave `categoryCounts` out.
  sql_index::SqlMemoryPressureReport mp;
  mp.rss_start_kb = mp.rss_last_kb = mp.rss_peak_kb = 4096;
  s.memory_pressure = mp;
  // The counter of 0 must still be written in `workCounters`; being zero does not drop a counter,
  // only an empty map is left out.
  s.work_counters = {{"fileRoleTest", 0}, {"walkedEntries", 2}};
  s.warnings = {"w:1"};
  // Kept apart because it sits between the counters and the warnings, in the place that the
  // declared order gives the memory report.
  const std::string mp_file =
      R"({"kind":"SqlMemoryPressureReportV1","schemaVersion":1,"budgetKb":null,"softThresholdKb":null,)"
      R"("hardThresholdKb":null,"fatalThresholdKb":null,"rssStartKb":4096,"rssLastKb":4096,"rssPeakKb":4096,)"
      R"("level":"disabled","lowMemoryPragmasActive":false,"adaptiveDowngradeActive":false,"downgraded":false,)"
      R"("downgradeReason":null,"events":[]})";
  EXPECT_EQ(json::to_compact(sql_index::to_json(s)),
            head + R"("workCounters":{"fileRoleTest":0,"walkedEntries":2},"memoryPressure":)" + mp_file +
                R"(,"warnings":["w:1"]})");
  auto tree = sql_index::report_value(sql_index::to_json(s));
  ASSERT_TRUE(tree.ok());
  // The nulls must survive the sorting: the tree keeps the keys of unset values.
  EXPECT_EQ(json::to_compact(*tree->find("memoryPressure")),
            R"({"adaptiveDowngradeActive":false,"budgetKb":null,"downgradeReason":null,"downgraded":false,)"
            R"("events":[],"fatalThresholdKb":null,"hardThresholdKb":null,"kind":"SqlMemoryPressureReportV1",)"
            R"("level":"disabled","lowMemoryPragmasActive":false,"rssLastKb":4096,"rssPeakKb":4096,)"
            R"("rssStartKb":4096,"schemaVersion":1,"softThresholdKb":null})");
  // The two timing maps and `categoryCounts` are absent, as in the file form.
  EXPECT_EQ(keys(*tree), (std::vector<std::string>{"artifactRoot", "artifacts", "capabilities", "complete", "counts",
                                                   "derivedReports", "indexFreshness", "kind", "limits",
                                                   "memoryPressure", "producer", "readinessStatus",
                                                   "repoRootRealPath", "schemaVersion", "sourceEpochHash",
                                                   "sourceWrites", "sqliteSchemaVersion", "warnings",
                                                   "workCounters"}));
  // The nulls read back as unset optionals, and the missing parts as empty ones, so the record is
  // equal again.
  auto back = json::read_value(sql_index::to_json(s), sql_index::read_sql_summary);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

// The snapshot has the same two forms as the summary: declared order in the file, sorted keys in
// the tree.
TEST(SnapshotExactBytes, FileFormAndValueTree) {
  sql_index::SqlSnapshot s;
  s.repo_root_real_path = "/srv/r\xc3\xabpo";
  s.source_epoch_hash = fixture::kE;
  s.generated_at_ms = 1765538000123;
  s.max_files = 20000;
  // The first file has no language, no bytes and a time of "0". The second has a language and the
  // largest unsigned 128-bit number as its time, which the tree takes because it is text.
  s.files = {{4, "README.md", std::nullopt, "sha256:1", 0, "0"},
             {9, "src/lib.rs", "rust", "sha256:2", 1234, "340282366920938463463374607431768211455"}};
  EXPECT_EQ(json::to_compact(sql_index::to_json(s)),
            fixture::expand(
                R"({"kind":"quor_code_intelligence_sql_snapshot","schemaVersion":1,)"
                R"("producer":"quor-zero-rirudoraruvu-vrel","repoRootRealPath":"/srv/rëpo","sourceEpochHash":"$E",)"
                R"("generatedAtMs":1765538000123,"maxFiles":20000,"complete":false,"files":[{"fileId":4,)"
                R"("path":"README.md","contentHash":"sha256:1","sizeBytes":0,"modifiedNanos":"0"},{"fileId":9,)"
                R"("path":"src/lib.rs","language":"rust","contentHash":"sha256:2","sizeBytes":1234,)"
                R"("modifiedNanos":"340282366920938463463374607431768211455"}]})"));
  // In the second file `language` now stands between `fileId` and `modifiedNanos`; the first file
  // still has no such key.
  auto tree = sql_index::report_value(sql_index::to_json(s));
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(json::to_compact(*tree),
            fixture::expand(
                R"({"complete":false,"files":[{"contentHash":"sha256:1","fileId":4,"modifiedNanos":"0",)"
                R"("path":"README.md","sizeBytes":0},{"contentHash":"sha256:2","fileId":9,"language":"rust",)"
                R"("modifiedNanos":"340282366920938463463374607431768211455","path":"src/lib.rs","sizeBytes":1234}],)"
                R"("generatedAtMs":1765538000123,"kind":"quor_code_intelligence_sql_snapshot","maxFiles":20000,)"
                R"("producer":"quor-zero-rirudoraruvu-vrel","repoRootRealPath":"/srv/rëpo","schemaVersion":1,)"
                R"("sourceEpochHash":"$E"})"));
  // A 39-digit clock is written in the file but cannot enter the tree.
  s.generated_at_ms = ~json::u128(0);
  // Inverting a 128-bit zero sets all its bits, giving 2 to the power of 128 minus 1. The text
  // searched for ends with a comma and has no quote, so the clock must be a plain number.
  EXPECT_NE(json::to_compact(sql_index::to_json(s)).find("\"generatedAtMs\":340282366920938463463374607431768211455,"),
            std::string::npos);
  // The same digits passed as a file's time in the tree above because they were text; here they
  // are a number and are refused.
  EXPECT_FALSE(sql_index::report_value(sql_index::to_json(s)).ok());
}

// ---- reading rules, key by key -------------------------------------------------

namespace rules {

// What mutate does at the last key of a path: remove it, set it to null, add it a second time, or
// add a key that was not there.
enum class Op { missing, null, repeated, extra };

// The object that holds the last key of `path` (an index into an array is
// written as its decimal text).
Value* parent_of(Value& root, const std::vector<std::string>& path) {
  // Returns a pointer into `root`, so it is valid as long as that tree lives and keeps its layout.
  Value* v = &root;
  // Stops one key before the end. For {"kind"} there is no step and the root itself is returned;
  // for {"memoryPressure", "events", "0", "phase"} it goes through the report and the array to the
  // first event.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (v->is_array()) v = &v->items()[std::stoul(path[i])];
    else v = v->find(path[i]);
    // A key that is not there ends the walk with null, which mutate reports as a failed check.
    if (!v) return nullptr;
  }
  return v;
}

// `root` is taken by value, so the change is made to a copy, and one base tree can serve all the
// cases. The path must have at least one key.
Value mutate(Value root, const std::vector<std::string>& path, Op op) {
  Value* parent = parent_of(root, path);
  EXPECT_NE(parent, nullptr);
  const std::string& key = path.back();
  auto& members = parent->members();
  // The key must exist for missing, null and repeated. For extra it should be a new name, or the
  // result would be a repeated key.
  auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  switch (op) {
    case Op::missing:
      EXPECT_NE(it, members.end()) << key;
      members.erase(it);
      break;
    case Op::null:
      it->second = Value();
      break;
    case Op::repeated:
      // The copy has the same value as the first, so the repetition is the sole reason for a
      // refusal.
      members.push_back(*it);
      break;
    case Op::extra:
      // The value is an object with an array in it, so ignoring the key means passing over a whole
      // nested value.
      parent->append(key, Value::object({{"nested", Value::array({Value(1), Value("x")})}}));
      break;
  }
  return root;
}

}  // namespace rules

TEST(SummaryReadingRules, EveryKeyMissingNullRepeatedOrExtra) {
  using rules::Op;
  using Path = std::vector<std::string>;
  // Parsed once; each case below changes its own copy. The unchanged tree reads as expected_base,
  // which the accepted cases start from.
  const Value base = *json::parse(fixture::expand(fixture::kPressuredFile));
  const SqlSummary expected_base = fixture::pressured_summary();

  // Keys whose absence fails, and whose null fails.
  const Path required[] = {
      {"kind"}, {"schemaVersion"}, {"producer"}, {"repoRootRealPath"}, {"artifactRoot"}, {"sourceEpochHash"},
      {"sqliteSchemaVersion"}, {"readinessStatus"}, {"indexFreshness"}, {"complete"}, {"sourceWrites"},
      {"counts"}, {"capabilities"}, {"artifacts"}, {"limits"}, {"warnings"},
      {"counts", "files"}, {"counts", "nodes"}, {"counts", "edges"}, {"counts", "symbols"},
      {"capabilities", "status"}, {"capabilities", "querySymbols"}, {"capabilities", "neighbors"},
      {"capabilities", "impact"}, {"capabilities", "patchFile"}, {"capabilities", "graphTraversal"},
      {"capabilities", "callers"}, {"capabilities", "callees"}, {"capabilities", "embeddings"},
      {"capabilities", "semanticSearch"},
      {"artifacts", "snapshotPath"}, {"artifacts", "sqlitePath"}, {"artifacts", "snapshotHash"},
      {"artifacts", "sqliteHash"},
      {"limits", "maxDepth"}, {"limits", "defaultMaxPaths"}, {"limits", "defaultFanout"},
      {"memoryPressure", "kind"}, {"memoryPressure", "schemaVersion"}, {"memoryPressure", "rssStartKb"},
      {"memoryPressure", "rssLastKb"}, {"memoryPressure", "rssPeakKb"}, {"memoryPressure", "level"},
      {"memoryPressure", "lowMemoryPragmasActive"}, {"memoryPressure", "adaptiveDowngradeActive"},
      {"memoryPressure", "downgraded"}, {"memoryPressure", "events"},
  };
  // Each path is tried twice. A required key that is null must fail just like one that is missing,
  // with no fallback to a default.
  for (const auto& path : required) {
    for (Op op : {Op::missing, Op::null}) {
      auto r = json::read_value(rules::mutate(base, path, op), sql_index::read_sql_summary);
      EXPECT_FALSE(r.ok()) << path.back() << (op == Op::null ? " null" : " missing");
      if (!r.ok() && op == Op::missing) {
        // Just the message for a missing key is checked for the key's name; for null, the failure
        // is enough.
        EXPECT_NE(r.error().message.find(path.back()), std::string::npos) << r.error().message;
      }
    }
  }

  // Keys whose absence reads as a default.
  struct Defaulted {
    Path path;
    // Turns the complete record into the one the reader should give when the key at `path` is
    // missing.
    std::function<void(SqlSummary&)> expect;
    bool null_is_absent;  // null reads like a missing key
  };
  // An empty function means that the default equals the fixture's value: the capability flags are
  // true and the hash status is "complete" either way. The hash policy differs, with "full" as its
  // default. Dropping all of `derivedReports` resets it to its "unknown" texts, while dropping one
  // key within it gives empty text.
  const Defaulted defaulted[] = {
      {{"derivedReports"}, [](SqlSummary& s) { s.derived_reports = {}; }, false},
      {{"timingsMs"}, [](SqlSummary& s) { s.timings_ms.clear(); }, false},
      {{"phaseTimingsMs"}, [](SqlSummary& s) { s.phase_timings_ms.clear(); }, false},
      {{"workCounters"}, [](SqlSummary& s) { s.work_counters.clear(); }, false},
      {{"categoryCounts"}, [](SqlSummary& s) { s.category_counts = {}; }, false},
      {{"memoryPressure"}, [](SqlSummary& s) { s.memory_pressure.reset(); }, true},
      {{"counts", "edgesByKind"}, [](SqlSummary& s) { s.counts.edges_by_kind.clear(); }, false},
      {{"capabilities", "autoUpdate"}, [](SqlSummary&) {}, false},
      {{"capabilities", "reindex"}, [](SqlSummary&) {}, false},
      {{"capabilities", "deadCodeCandidates"}, [](SqlSummary&) {}, false},
      {{"capabilities", "reuseOpportunityCandidates"}, [](SqlSummary&) {}, false},
      {{"artifacts", "sqliteHashPolicy"}, [](SqlSummary& s) { s.artifacts.sqlite_hash_policy = "full"; }, false},
      {{"artifacts", "sqliteHashStatus"}, [](SqlSummary&) {}, false},
      {{"derivedReports", "status"}, [](SqlSummary& s) { s.derived_reports.status = ""; }, false},
      {{"derivedReports", "scope"}, [](SqlSummary& s) { s.derived_reports.scope = ""; }, false},
      {{"derivedReports", "factGraphStatus"}, [](SqlSummary& s) { s.derived_reports.fact_graph_status = ""; },
       false},
      {{"derivedReports", "deadCodeCandidatesEpoch"},
       [](SqlSummary& s) { s.derived_reports.dead_code_candidates_epoch = ""; }, false},
      {{"categoryCounts", "pathSurfaces"}, [](SqlSummary& s) { s.category_counts.path_surfaces.clear(); }, false},
      {{"memoryPressure", "budgetKb"}, [](SqlSummary& s) { s.memory_pressure->budget_kb.reset(); }, true},
      {{"memoryPressure", "softThresholdKb"}, [](SqlSummary& s) { s.memory_pressure->soft_threshold_kb.reset(); },
       true},
      {{"memoryPressure", "hardThresholdKb"}, [](SqlSummary& s) { s.memory_pressure->hard_threshold_kb.reset(); },
       true},
      {{"memoryPressure", "fatalThresholdKb"},
       [](SqlSummary& s) { s.memory_pressure->fatal_threshold_kb.reset(); }, true},
      {{"memoryPressure", "downgradeReason"}, [](SqlSummary& s) { s.memory_pressure->downgrade_reason.reset(); },
       true},
  };
  for (const auto& d : defaulted) {
    SqlSummary expected = expected_base;
    d.expect(expected);
    std::vector<Op> ops{Op::missing};
    // Null is tried for the memory report and its optional fields, where it means the same as a
    // missing key.
    if (d.null_is_absent) ops.push_back(Op::null);
    for (Op op : ops) {
      auto r = json::read_value(rules::mutate(base, d.path, op), sql_index::read_sql_summary);
      ASSERT_TRUE(r.ok()) << d.path.back() << ": " << r.error().message;
      EXPECT_EQ(*r, expected) << d.path.back();
    }
  }

  // Any key of any object, records and maps alike, given twice fails.
  const Path everywhere[] = {
      {"kind"}, {"warnings"}, {"memoryPressure"}, {"counts", "files"}, {"counts", "edgesByKind", "calls"},
      {"capabilities", "callers"}, {"capabilities", "reindex"}, {"artifacts", "sqliteHash"},
      {"derivedReports", "scope"}, {"limits", "maxDepth"}, {"timingsMs", "scanMs"},
      {"workCounters", "walkedEntries"}, {"categoryCounts", "fileRoles"},
      {"categoryCounts", "fileRoles", "source"}, {"memoryPressure", "level"},
      {"memoryPressure", "events", "0", "phase"},
  };
  for (const auto& path : everywhere) {
    // The paths include entries of maps, such as an edge kind or a timing, and a key within an
    // array item. A later value must not silently replace the earlier one.
    auto repeated = json::read_value(rules::mutate(base, path, Op::repeated), sql_index::read_sql_summary);
    EXPECT_FALSE(repeated.ok()) << path.back() << " repeated";
  }
  // A key that a record does not list is ignored.
  const Path records[] = {{"zz"}, {"counts", "zz"}, {"capabilities", "zz"}, {"artifacts", "zz"},
                          {"derivedReports", "zz"}, {"limits", "zz"}, {"categoryCounts", "zz"},
                          {"memoryPressure", "zz"}, {"memoryPressure", "events", "1", "zz"}};
  for (const auto& path : records) {
    // The list holds records but no maps: in a map such as `timingsMs` a new key would be an
    // entry, and this object is not a number. Comparing with the base record shows that the extra
    // key changed nothing.
    auto r = json::read_value(rules::mutate(base, path, Op::extra), sql_index::read_sql_summary);
    ASSERT_TRUE(r.ok()) << path.front() << ": " << r.error().message;
    EXPECT_EQ(*r, expected_base);
  }
}

TEST(SummaryReadingRules, ValuesAreCheckedForFormOnly) {
  struct Case {
    // `from` must occur in the fixture text, and its first occurrence is replaced. Some fragments
    // therefore carry a neighbour: `"schemaVersion":1,"producer"` picks the top-level version and
    // not the one in the memory report.
    std::string from, to;
    bool ok;
  };
  // The number cases stand on both sides of a limit: 4294967295 passes as a version and 4294967296
  // fails, and the 64-bit counter and the 128-bit timing fail likewise at one above their maximum.
  // Kinds of value are not converted: 1.0 and "1" are no integers, and 0 is no boolean. The
  // smallest signed 64-bit number is a valid event time.
  const Case cases[] = {
      // Another kind, producer or version reads like any other.
      {R"("kind":"quor_code_intelligence_sql_summary")", R"("kind":"other")", true},
      {R"("schemaVersion":1,"producer")", R"("schemaVersion":4294967295,"producer")", true},
      {R"("sqliteSchemaVersion":6)", R"("sqliteSchemaVersion":5)", true},
      {R"("schemaVersion":1,"producer")", R"("schemaVersion":4294967296,"producer")", false},
      {R"("schemaVersion":1,"producer")", R"("schemaVersion":-1,"producer")", false},
      {R"("schemaVersion":1,"producer")", R"("schemaVersion":1.0,"producer")", false},
      {R"("schemaVersion":1,"producer")", R"("schemaVersion":"1","producer")", false},
      {R"("complete":false)", R"("complete":0)", false},
      {R"("scanMs":12},"phase)", R"("scanMs":340282366920938463463374607431768211455},"phase)", true},
      {R"("scanMs":12},"phase)", R"("scanMs":340282366920938463463374607431768211456},"phase)", false},
      {R"("walkedEntries":40)", R"("walkedEntries":18446744073709551615)", true},
      {R"("walkedEntries":40)", R"("walkedEntries":18446744073709551616)", false},
      {R"("walkedEntries":40)", R"("walkedEntries":-1)", false},
      {R"("warnings":["max_files_reached:3",)", R"("warnings":[3,)", false},
      {R"("level":"soft","lowMemory)", R"("level":"severe","lowMemory)", false},
      {R"("atMs":-3)", R"("atMs":-9223372036854775808)", true},
      {R"("edgesByKind":{"Contains":1,)", R"("edgesByKind":{"Contains":-1,)", false},
  };
  const std::string base = fixture::expand(fixture::kPressuredFile);
  for (const auto& c : cases) {
    auto at = base.find(c.from);
    // A fragment that is no longer in the fixture stops the test here; without this check the
    // replacement would have no valid position.
    ASSERT_NE(at, std::string::npos) << c.from;
    std::string text = base;
    text.replace(at, c.from.size(), c.to);
    auto r = json::read_json(text, sql_index::read_sql_summary);
    // Compares acceptance alone, and adds the reader's message when an accepted case was expected
    // but failed.
    EXPECT_EQ(r.ok(), c.ok) << c.to << (r.ok() ? "" : ": " + r.error().message);
  }
}
