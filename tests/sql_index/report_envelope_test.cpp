/*
 * Reads the common parts back out of report JSON: freshness, artifact hashes and warnings, and
 * turns a report into a tree with sorted keys. The tests parse a literal text into a Value and
 * hand it to one reader at a time. The freshness and hash readers take a nested object whole or
 * not at all; when it does not read, they turn to another source, the flat keys for freshness and
 * the files in a directory for hashes. The warnings reader instead drops single entries that do
 * not fit.
 */
#include "sql_index/report_envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_support.h"

namespace {

namespace json = support::json;
using json::Value;

// Prints the offending text when a literal is not valid JSON. ASSERT_TRUE would not compile here,
// as it returns without a value.
Value parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}

// The sources are tried in order: `freshness`, then `receipt` if there is no `freshness`, then the
// flat keys. A missing epoch stays absent, while a missing indexFreshness becomes "unknown".
TEST(ReportEnvelope, FreshnessFromFreshnessReceiptOrFlatKeys) {
  struct Case {
    const char* report;
    sql_index::FreshnessReceipt expected;
  };
  // A receipt without an epoch still reads, but one without indexFreshness does not. In the fifth
  // case the epoch "f" is therefore dropped along with its object, and the flat 7 is no text,
  // which leaves "unknown". A report that is not an object gives the same defaults.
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
  // The three fields are summary, snapshot and sqlite, in that order.
  EXPECT_EQ(sql_index::envelope_artifact_hashes(parse(R"({"artifactHashes":{"sqlite":"q"}})"), dir.path),
            (sql_index::ArtifactHashes{std::nullopt, std::nullopt, "q"}));
  // The number 1 is not a valid hash and spoils the whole object, so the files are hashed instead.
  // The expected summary is the SHA-256 of the bytes "abc" written above.
  auto from_disk = sql_index::envelope_artifact_hashes(parse(R"({"artifactHashes":{"sqlite":1}})"), dir.path);
  EXPECT_EQ(from_disk.summary, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(from_disk.sqlite.has_value());
}

// Entries that are not texts are skipped and the rest keep their order. A value that is not an
// array counts as no warnings.
TEST(ReportEnvelope, WarningsKeepOnlyTexts) {
  EXPECT_EQ(sql_index::envelope_warnings(parse(R"({"warnings":["a:1",2,null,"b:2"]})")),
            (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_TRUE(sql_index::envelope_warnings(parse(R"({"warnings":"a"})")).empty());
  EXPECT_TRUE(sql_index::envelope_warnings(parse("{}")).empty());
}

// The keys are set out of order and must come back sorted, with the null kept. The two limits
// check that the full signed and unsigned 64-bit ranges pass without loss.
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
  // One number out of range deep inside a list fails the whole conversion. The widening to u128
  // comes before the + 1; in 64 bits the sum would wrap round to 0 instead of giving
  // 18446744073709551616.
  Value nested = Value::object();
  nested.set("list", Value::array({Value(json::u128(std::numeric_limits<std::uint64_t>::max()) + 1)}));
  EXPECT_FALSE(sql_index::report_value(nested).ok());
}

// Covers values of the wrong type, nulls and repeated keys, where the choice between falling back
// and reading on is easiest to break.
TEST(ReportEnvelope, ReadBackOfOddEnvelopes) {
  struct Case {
    const char* report;
    sql_index::FreshnessReceipt freshness;
  };
  const Case cases[] = {
      // `freshness` given as null is there but does not read: flat keys, not `receipt`.
      {R"({"freshness":null,"receipt":{"indexFreshness":"fresh"},"indexFreshness":"stale"})",
       {std::nullopt, "stale"}},
      {R"({"freshness":"fresh","sourceEpochHash":"e","indexFreshness":"fresh"})", {"e", "fresh"}},
      // An invalid `receipt` (no `freshness`) also falls back to the flat keys.
      {R"({"receipt":{"sourceEpochHash":"r","indexFreshness":null},"sourceEpochHash":"e"})", {"e", "unknown"}},
      // A valid `receipt` wins over flat keys; its null epoch is absent, extra keys ignored.
      {R"({"receipt":{"sourceEpochHash":null,"indexFreshness":"stale","x":1},"sourceEpochHash":"e",)"
       R"("indexFreshness":"fresh"})",
       {std::nullopt, "stale"}},
      // `freshness` wins over `receipt`.
      {R"({"receipt":{"indexFreshness":"stale"},"freshness":{"indexFreshness":"fresh"}})", {std::nullopt, "fresh"}},
      // Flat keys that are not texts.
      {R"({"sourceEpochHash":5,"indexFreshness":"fresh"})", {std::nullopt, "fresh"}},
      {R"({"sourceEpochHash":"e","indexFreshness":["fresh"]})", {"e", "unknown"}},
      // A repeated key makes the receipt invalid.
      {R"({"freshness":{"indexFreshness":"fresh","indexFreshness":"stale"},"indexFreshness":"stale"})",
       {std::nullopt, "stale"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_index::envelope_freshness(parse(c.report)), c.freshness) << c.report;

  test_support::TempDir dir;
  test_support::write_file(dir / "summary.json", "abc");
  test_support::write_file(dir / "snapshot.json", "");
  // What hashing the directory must give. Only the summary and snapshot files were written, so the
  // sqlite hash stays absent.
  const sql_index::ArtifactHashes on_disk{
      "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", std::nullopt};
  struct HashCase {
    const char* report;
    sql_index::ArtifactHashes hashes;
  };
  // The first four reports hold no readable object, the fourth because its key is repeated, and so
  // take the hashes from disk. The last one reads: its null summary means absent and is not filled
  // in from summary.json, and the unknown key x is ignored whatever its type.
  const HashCase hash_cases[] = {
      {"{}", on_disk},
      {R"({"artifactHashes":null})", on_disk},
      {R"({"artifactHashes":[]})", on_disk},
      {R"({"artifactHashes":{"summary":"s","summary":"t"}})", on_disk},
      {R"({"artifactHashes":{"summary":null,"snapshot":"not-written","sqlite":"deferred","x":[1]}})",
       {std::nullopt, "not-written", "deferred"}},
  };
  for (const auto& c : hash_cases)
    EXPECT_EQ(sql_index::envelope_artifact_hashes(parse(c.report), dir.path), c.hashes) << c.report;

  // Only texts directly in the array count; the "a:1" inside the nested array is not lifted out.
  EXPECT_EQ(sql_index::envelope_warnings(parse(R"({"warnings":[["a:1"],{"b":"c"},"d:e",true,"f:"]})")),
            (std::vector<std::string>{"d:e", "f:"}));
  EXPECT_TRUE(sql_index::envelope_warnings(parse(R"({"warnings":null})")).empty());
}

// Sorting reaches the nested objects too: summary, given first in artifactHashes, ends up last.
TEST(ReportEnvelope, StatusReportValueTreeOrder) {
  // Declared order of a status report; the tree lists its keys by bytes.
  Value report = parse(
      R"({"op":"status","readinessStatus":"ready","indexFreshness":"fresh","sourceEpochHash":"e",)"
      R"("artifactHashes":{"summary":"s","snapshot":"not-written","sqlite":"deferred"},)"
      R"("counts":{"files":1,"nodes":2,"edges":0,"symbols":0,"edgesByKind":{}},"sourceWrites":false,)"
      R"("warnings":["rankless_graph_ready:edge_ranks_deferred"]})");
  auto tree = sql_index::report_value(report);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(json::to_compact(*tree),
            R"({"artifactHashes":{"snapshot":"not-written","sqlite":"deferred","summary":"s"},)"
            R"("counts":{"edges":0,"edgesByKind":{},"files":1,"nodes":2,"symbols":0},"indexFreshness":"fresh",)"
            R"("op":"status","readinessStatus":"ready","sourceEpochHash":"e","sourceWrites":false,)"
            R"("warnings":["rankless_graph_ready:edge_ranks_deferred"]})");
  // The sorted tree is itself a report that can be read back, here through its flat keys.
  EXPECT_EQ(sql_index::envelope_freshness(*tree), (sql_index::FreshnessReceipt{"e", "fresh"}));
}

}  // namespace
