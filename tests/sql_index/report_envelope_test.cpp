#include "sql_index/report_envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_support.h"

namespace {

namespace json = support::json;
using json::Value;

Value parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}

TEST(ReportEnvelope, FreshnessFromFreshnessReceiptOrFlatKeys) {
  struct Case {
    const char* report;
    sql_index::FreshnessReceipt expected;
  };
  const Case cases[] = {
      {R"({"freshness":{"sourceEpochHash":"e","indexFreshness":"fresh"}})", {"e", "fresh"}},
      {R"({"receipt":{"indexFreshness":"stale"}})", {std::nullopt, "stale"}},
      {R"({"op":"status","sourceEpochHash":"e","indexFreshness":"fresh"})", {"e", "fresh"}},
      {R"({"op":"x"})", {std::nullopt, "unknown"}},
      // An invalid `freshness` falls back to the flat keys, not to `receipt`.
      {R"({"freshness":{"sourceEpochHash":"f"},"receipt":{"indexFreshness":"fresh"},"indexFreshness":7})",
       {std::nullopt, "unknown"}},
      {"[1]", {std::nullopt, "unknown"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_index::envelope_freshness(parse(c.report)), c.expected) << c.report;
}

TEST(ReportEnvelope, ArtifactHashesFromReportOrDisk) {
  test_support::TempDir dir;
  test_support::write_file(dir / "summary.json", "abc");
  EXPECT_EQ(sql_index::envelope_artifact_hashes(parse(R"({"artifactHashes":{}})"), dir.path),
            sql_index::ArtifactHashes{});
  EXPECT_EQ(sql_index::envelope_artifact_hashes(parse(R"({"artifactHashes":{"sqlite":"q"}})"), dir.path),
            (sql_index::ArtifactHashes{std::nullopt, std::nullopt, "q"}));
  auto from_disk = sql_index::envelope_artifact_hashes(parse(R"({"artifactHashes":{"sqlite":1}})"), dir.path);
  EXPECT_EQ(from_disk.summary, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(from_disk.sqlite.has_value());
}

TEST(ReportEnvelope, WarningsKeepOnlyTexts) {
  EXPECT_EQ(sql_index::envelope_warnings(parse(R"({"warnings":["a:1",2,null,"b:2"]})")),
            (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_TRUE(sql_index::envelope_warnings(parse(R"({"warnings":"a"})")).empty());
  EXPECT_TRUE(sql_index::envelope_warnings(parse("{}")).empty());
}

TEST(ReportEnvelope, ValueTreeSortsKeysAndKeepsNulls) {
  Value report = Value::object();
  report.set("op", "status");
  report.set("warnings", Value::array());
  report.set("reindexDurationMs", nullptr);
  report.set("artifactHashes", Value::object());
  report.set("min", std::numeric_limits<std::int64_t>::min());
  report.set("max", std::numeric_limits<std::uint64_t>::max());
  auto tree = sql_index::report_value(report);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(json::to_compact(*tree),
            R"({"artifactHashes":{},"max":18446744073709551615,"min":-9223372036854775808,"op":"status",)"
            R"("reindexDurationMs":null,"warnings":[]})");
  Value nested = Value::object();
  nested.set("list", Value::array({Value(json::u128(std::numeric_limits<std::uint64_t>::max()) + 1)}));
  EXPECT_FALSE(sql_index::report_value(nested).ok());
}

}  // namespace
