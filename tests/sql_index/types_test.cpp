#include "sql_index/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql_index/report_envelope.h"

namespace {

namespace json = support::json;
using json::Value;
using sql_index::SqlSummary;

SqlSummary full_summary() {
  SqlSummary s;
  s.repo_root_real_path = "/repo";
  s.artifact_root = "/repo/.quor/zero-rirudoraruvu";
  s.source_epoch_hash = "sha256:" + std::string(64, 'a');
  s.readiness_status = "ready";
  s.index_freshness = "fresh";
  s.complete = true;
  s.counts = {2, 5, 3, 4, {{"calls", 2}, {"imports", 1}}};
  s.capabilities.status = s.capabilities.query_symbols = s.capabilities.callers = true;
  s.artifacts = {"/a/snapshot.json", "/a/code-index.sqlite", "not-written", "deferred", "deferred", "deferred"};
  s.derived_reports.status = "deferred";
  s.derived_reports.reuse_candidates_epoch = "sha256:e";
  s.timings_ms = {{"scanMs", 12}, {"totalMs", json::u128(1) << 70}};
  s.phase_timings_ms = s.timings_ms;
  s.work_counters = {{"walkedEntries", 9}, {"fileRoleTest", 3}};
  s.category_counts.file_roles = {{"test", 3}};
  sql_index::SqlMemoryPressureReport mp;
  mp.budget_kb = 1024;
  mp.rss_start_kb = 1;
  mp.rss_last_kb = 2;
  mp.rss_peak_kb = 3;
  mp.level = sql_index::SqlMemoryPressureLevel::soft;
  mp.downgrade_reason.emplace("soft");
  mp.events.push_back({"projectEdges", 900, 1024, sql_index::SqlMemoryPressureLevel::soft, "downgrade", 17});
  s.memory_pressure = mp;
  s.warnings = {"max_files_reached:10"};
  return s;
}

std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.members()) out.push_back(m.first);
  return out;
}

TEST(SummaryRecord, FileFormRoundTripsInDeclaredOrder) {
  SqlSummary s = full_summary();
  std::string text = json::to_compact(sql_index::to_json(s));
  auto back = json::read_json(text, sql_index::read_sql_summary);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  EXPECT_EQ(keys(*json::parse(text)),
            (std::vector<std::string>{"kind", "schemaVersion", "producer", "repoRootRealPath", "artifactRoot",
                                      "sourceEpochHash", "sqliteSchemaVersion", "readinessStatus", "indexFreshness",
                                      "complete", "sourceWrites", "counts", "capabilities", "artifacts",
                                      "derivedReports", "limits", "timingsMs", "phaseTimingsMs", "workCounters",
                                      "categoryCounts", "memoryPressure", "warnings"}));
  // The 128-bit duration is written exactly; the memory report keeps nulls.
  EXPECT_NE(text.find("\"totalMs\":1180591620717411303424"), std::string::npos);
  EXPECT_NE(text.find("\"softThresholdKb\":null"), std::string::npos);
}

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
  EXPECT_EQ(json::to_compact(*v.find("counts")), R"({"files":2,"nodes":5,"edges":3,"symbols":4,"edgesByKind":{}})");
  auto back = json::read_value(v, sql_index::read_sql_summary);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);

  sql_index::SqlCategoryCounts only_roles;
  only_roles.file_roles = {{"source", 1}};
  EXPECT_EQ(json::to_compact(sql_index::to_json(only_roles)), R"({"fileRoles":{"source":1}})");
}

TEST(SummaryRecord, ValueTreeIsSortedAtEveryDepth) {
  SqlSummary s = full_summary();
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
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (v->is_array())
      for (const auto& item : v->items()) stack.push_back(&item);
    if (!v->is_object()) continue;
    auto k = keys(*v);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    for (const auto& m : v->members()) stack.push_back(&m.second);
  }
  EXPECT_EQ(keys(tree->find("memoryPressure")->find("events")->items()[0]),
            (std::vector<std::string>{"action", "atMs", "budgetKb", "level", "phase", "rssKb"}));

  // A duration beyond 64 bits cannot enter the tree.
  auto too_big = sql_index::report_value(sql_index::to_json(full_summary()));
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().kind, support::ErrorKind::invalid_data);
  EXPECT_EQ(too_big.error().message, "serialize report value: number out of range");
}

// A minimal valid summary with `patch` applied to its JSON text.
std::string minimal(const std::string& extra_top = "", const std::string& capabilities_tail = ",\"reindex\":true",
                    const std::string& artifacts_tail = "") {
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
  EXPECT_EQ(s->derived_reports, sql_index::SqlDerivedReportsStatus{});
  EXPECT_EQ(s->derived_reports.policy, "unknown");
  EXPECT_EQ(s->artifacts.sqlite_hash_policy, "full");
  EXPECT_EQ(s->artifacts.sqlite_hash_status, "complete");
  EXPECT_TRUE(s->capabilities.auto_update && s->capabilities.dead_code_candidates &&
              s->capabilities.reuse_opportunity_candidates);
  EXPECT_TRUE(s->counts.edges_by_kind.empty());
  EXPECT_FALSE(s->memory_pressure.has_value());

  auto no_reindex = json::read_json(minimal("", ""), sql_index::read_sql_summary);
  ASSERT_TRUE(no_reindex.ok());
  EXPECT_TRUE(no_reindex->capabilities.reindex);

  auto partial = json::read_json(minimal(R"(,"derivedReports":{"status":"complete","policy":"eager"})"),
                                 sql_index::read_sql_summary);
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->derived_reports.status, "complete");
  EXPECT_EQ(partial->derived_reports.scope, "");

  auto null_mp = json::read_json(minimal(R"(,"memoryPressure":null,"unknownKey":[1,{"x":2}])"),
                                 sql_index::read_sql_summary);
  ASSERT_TRUE(null_mp.ok());
  EXPECT_FALSE(null_mp->memory_pressure.has_value());
}

TEST(SummaryRecord, ReadingRejects) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::string base = minimal();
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
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(MemoryPressureRecord, EveryKeyWrittenAndOptionalsRead) {
  sql_index::SqlMemoryPressureReport r;
  EXPECT_EQ(json::to_compact(sql_index::to_json(r)),
            R"({"kind":"SqlMemoryPressureReportV1","schemaVersion":1,"budgetKb":null,"softThresholdKb":null,)"
            R"("hardThresholdKb":null,"fatalThresholdKb":null,"rssStartKb":0,"rssLastKb":0,"rssPeakKb":0,)"
            R"("level":"disabled","lowMemoryPragmasActive":false,"adaptiveDowngradeActive":false,)"
            R"("downgraded":false,"downgradeReason":null,"events":[]})");
  auto sparse = json::read_json(
      R"({"kind":"K","schemaVersion":1,"rssStartKb":1,"rssLastKb":2,"rssPeakKb":3,"level":"hard",)"
      R"("lowMemoryPragmasActive":true,"adaptiveDowngradeActive":false,"downgraded":true,"events":[],"x":1})",
      sql_index::read_memory_pressure_report);
  ASSERT_TRUE(sparse.ok()) << sparse.error().message;
  EXPECT_EQ(sparse->level, sql_index::SqlMemoryPressureLevel::hard);
  EXPECT_FALSE(sparse->budget_kb.has_value());
  auto bad_level = json::read_json(
      R"({"kind":"K","schemaVersion":1,"rssStartKb":1,"rssLastKb":2,"rssPeakKb":3,"level":"severe",)"
      R"("lowMemoryPragmasActive":true,"adaptiveDowngradeActive":false,"downgraded":true,"events":[]})",
      sql_index::read_memory_pressure_report);
  EXPECT_FALSE(bad_level.ok());
}

TEST(SnapshotRecord, LanguageLeftOutAndNanosAsText) {
  sql_index::SqlSnapshot s;
  s.repo_root_real_path = "/r";
  s.source_epoch_hash = "e";
  s.generated_at_ms = 5;
  s.max_files = 10;
  s.files.push_back({3, "Makefile", std::nullopt, "sha256:h", 7, "123456789012345678901234"});
  EXPECT_EQ(json::to_compact(sql_index::to_json(s)),
            R"({"kind":"quor_code_intelligence_sql_snapshot","schemaVersion":1,)"
            R"("producer":"quor-zero-rirudoraruvu-vrel","repoRootRealPath":"/r","sourceEpochHash":"e",)"
            R"("generatedAtMs":5,"maxFiles":10,"complete":false,"files":[{"fileId":3,"path":"Makefile",)"
            R"("contentHash":"sha256:h","sizeBytes":7,"modifiedNanos":"123456789012345678901234"}]})");
}

TEST(Receipts, FileFormAndReading) {
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::ArtifactHashes{})), "{}");
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::ArtifactHashes{"s", std::nullopt, std::nullopt})),
            R"({"summary":"s"})");
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::FreshnessReceipt{})), R"({"indexFreshness":"unknown"})");
  EXPECT_EQ(json::to_compact(sql_index::to_json(sql_index::FreshnessReceipt{"e", "fresh"})),
            R"({"sourceEpochHash":"e","indexFreshness":"fresh"})");

  auto hashes = json::read_json(R"({"summary":null,"sqlite":"q","other":1})", sql_index::read_artifact_hashes);
  ASSERT_TRUE(hashes.ok());
  EXPECT_EQ(*hashes, (sql_index::ArtifactHashes{std::nullopt, std::nullopt, "q"}));
  auto receipt = json::read_json(R"({"sourceEpochHash":null,"indexFreshness":"stale"})",
                                 sql_index::read_freshness_receipt);
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(*receipt, (sql_index::FreshnessReceipt{std::nullopt, "stale"}));
  EXPECT_FALSE(json::read_json(R"({"sourceEpochHash":"e"})", sql_index::read_freshness_receipt).ok());
}

}  // namespace
