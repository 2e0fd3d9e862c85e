// The pieces the dead-code and reuse-opportunity candidate queries share,
// and a rebuild under concurrent callers.
#include "maintenance_candidates/candidate_query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "index_build/artifact_metadata.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace cq = maintenance_candidates;

// A parse error is recorded and a default value returned, so the test goes on and reports its
// other checks too.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

TEST(CandidateQueryPieces, PathPrefixAndLimits) {
  const std::string long_prefix(10 * 1024, 'x');
  // Outer spaces, repeated leading "./" and slashes at both ends are removed: " ./src/app/ "
  // becomes "src/app". If nothing is left, there is no prefix. Quotes and the LIKE wildcards pass
  // through unchanged, and a long prefix is not cut.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> prefixes = {
      {" ./src/app/ ", "src/app"}, {"././lib", "lib"},     {"/", std::nullopt},
      {"./", std::nullopt},        {"  ", std::nullopt},   {std::nullopt, std::nullopt},
      {"//a//", "a"},            {"a_%'\"b", "a_%'\"b"}, {long_prefix, long_prefix},
  };
  for (const auto& [in, out] : prefixes) EXPECT_EQ(cq::normalize_sql_path_prefix(in), out) << in.value_or("<none>");
  // The slash before the wildcard limits the match to what lies below the directory, so a path
  // such as "src2/a" does not match.
  EXPECT_EQ(cq::path_prefix_like_pattern(std::string("src")), "src/%");
  EXPECT_EQ(cq::path_prefix_like_pattern(std::nullopt), std::nullopt);

  // The limit is held between 1 and the given maximum: 0 becomes 1 and the largest integer becomes
  // 100000. The SQL limit has a floor of 64, so a request for 5 fetches up to 64 rows, while 500
  // stays 500.
  EXPECT_EQ(cq::effective_candidate_limit(0, 100000), 1u);
  EXPECT_EQ(cq::effective_candidate_limit(5, 100000), 5u);
  EXPECT_EQ(cq::effective_candidate_limit(std::numeric_limits<std::uint64_t>::max(), 100000), 100000u);
  EXPECT_EQ(cq::candidate_sql_limit(5), 64u);
  EXPECT_EQ(cq::candidate_sql_limit(500), 500u);
}

TEST(CandidateQueryPieces, ParseJsonOrReason) {
  EXPECT_EQ(json::to_compact(cq::parse_json_or_reason(R"(["a"])", "invalid_reason_json")), R"(["a"])");
  // Text that does not parse gives an object naming the reason instead of an error, so a result
  // can still be built from the row. Empty text is treated the same way.
  EXPECT_EQ(json::to_compact(cq::parse_json_or_reason("{not", "invalid_reason_json")),
            R"({"parseError":"invalid_reason_json"})");
  EXPECT_EQ(json::to_compact(cq::parse_json_or_reason("", "invalid_evidence_json")),
            R"({"parseError":"invalid_evidence_json"})");
}

TEST(CandidateQueryPieces, LedgerPriorSumsSaturate) {
  evidence_ledger::LedgerRecallScore recall;
  recall.adjustment = -1.5;
  // The positive sum sticks at the largest signed 64-bit value, and the -2 then brings it to
  // ...805. The negative sum sticks at the smallest value when -1 is added. A count too large for
  // the signed type and a count given as a string are both reported as 0.
  recall.evidence = parse(R"({"priorObservations":3,"patchAcceptedCount":9223372036854775807,"mergedCount":5,)"
                          R"("reusedCount":1.0,"validatedCount":18446744073709551615,"acceptedOutcomeCount":-2,)"
                          R"("dismissedCount":-9223372036854775808,"contradictedCount":-1,"rejectedOutcomeCount":"7"})");
  json::Value prior = cq::ledger_prior_from_recall(recall);
  EXPECT_EQ(json::compact_json(prior),
            R"({"acceptedOutcomeCount":-2,"contradictedCount":-1,"dismissedCount":-9223372036854775808,)"
            R"("negativeOutcomeCount":-9223372036854775808,"positiveOutcomeCount":9223372036854775805,)"
            R"("priorObservations":3,"rejectedOutcomeCount":0,"scoreAdjustment":-1.5,"validatedCount":0})");
  // Saturation holds in the middle of the sum, then later terms count again.
  recall.evidence = parse(R"({"patchAcceptedCount":9223372036854775807,"mergedCount":1,"reusedCount":-1})");
  // Largest value plus 1 stays at the largest, then -1 gives ...806. Adding in a wider type and
  // clamping at the end would give ...807, so this tells the two ways apart.
  prior = cq::ledger_prior_from_recall(recall);
  EXPECT_EQ(prior.find("positiveOutcomeCount")->to_i64(), 9223372036854775806);
  // A null evidence gives zero counts.
  EXPECT_EQ(cq::ledger_prior_from_recall({}).find("priorObservations")->to_i64(), 0);
}

TEST(CandidateQueryPieces, EvidenceEnvelope) {
  // The stored text must match exactly: "Verified" with a capital falls back to unverified, as do
  // unknown and empty values.
  const std::vector<std::pair<const char*, const char*>> statuses = {
      {"blocked", "blocked"},
      {"verification_blocked", "blocked"},
      {"verified", "verified"},
      {"verification_passed", "verified"},
      {"rejected", "rejected"},
      {"needs_verification", "needs_verification"},
      {"requires_human_verification", "needs_verification"},
      {"Verified", "unverified"},
      {"verification_required", "unverified"},
      {"", "unverified"},
  };
  for (const auto& [stored, status] : statuses) EXPECT_EQ(cq::envelope_verification_status(stored), status) << stored;

  // The stable id joins the envelope kind, family, stable key and epoch with colons. The absent
  // policy hash is written as null, and the expected text has its keys in alphabetical order.
  json::Value e = cq::maintenance_candidate_evidence_envelope("reuse", "c1", "kind", "key", "E", std::nullopt,
                                                              parse(R"({"a":1})"), parse("{}"), parse("{}"), "verified");
  EXPECT_EQ(json::compact_json(e),
            R"({"advisoryOnly":true,"candidateFamily":"reuse","candidateId":"c1","candidateKind":"kind",)"
            R"("candidateOnly":true,"counterEvidence":{},"evidence":{"a":1},"kind":"maintenance_candidate_evidence",)"
            R"("ledgerPrior":{},"noAuthority":true,"repoEpochHash":"E","reportOnly":true,"schemaVersion":1,)"
            R"("scopePolicyHash":null,"stableId":"maintenance_candidate_evidence:reuse:key:E","stableKey":"key",)"
            R"("verificationState":{"blockerRefs":[],"planRefs":[],"proofRefs":[],"status":"verified"}})");
}

TEST(CandidateQueryPieces, TotalOrderDescending) {
  // Plain comparison is false for NaN on both sides and treats the two zeros as equal, which gives
  // a sort no reliable order. Here NaN ranks above infinity, negative NaN below negative infinity,
  // and 0.0 above -0.0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(cq::total_order_greater(0.0, -0.0));
  EXPECT_FALSE(cq::total_order_greater(-0.0, 0.0));
  EXPECT_TRUE(cq::total_order_greater(nan, std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(cq::total_order_greater(-std::numeric_limits<double>::infinity(), -nan));
  EXPECT_TRUE(cq::total_order_greater(-1.0, -2.0));
  EXPECT_EQ(cq::compare_descending(2.5, 2.5), 0);
  // A negative result puts the first argument first, so 3.0 comes before 2.5.
  EXPECT_EQ(cq::compare_descending(3.0, 2.5), -1);
}

// ---- rebuilds under concurrency ------------------------------------------------

TEST(DeadCodeMaterialization, ConcurrentCallersRebuildOnce) {
  test_support::TempDir tmp;
  const fs::path db = tmp / "code.sqlite";
  {
    // The inner block closes the setup connection before the threads start. The database is a file
    // because each thread opens a connection of its own.
    auto c = sql_index::Connection::open(db, sql_index::OpenMode::create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec("PRAGMA journal_mode=WAL; CREATE TABLE artifact_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                        " CREATE TABLE rows (n INTEGER)")
                    .ok());
  }
  // The workers share these counters, hence the atomics. Failures are counted in the threads and
  // checked after the join.
  std::atomic<int> rebuilds{0};
  std::atomic<int> failures{0};
  auto worker = [&] {
    auto c = sql_index::Connection::open(db, sql_index::OpenMode::read_write);
    // With a busy timeout a caller waits for the lock held by the one that rebuilds; without it
    // SQLite would report busy at once.
    if (!c.ok() || !c->set_busy_timeout(cq::kQueryBusyTimeoutMs).ok()) {
      ++failures;
      return;
    }
    auto ensure = [&](std::string_view) -> support::Status {
      // The marker is read again inside the callback. A caller that had to wait finds "E" there
      // and returns without inserting rows a second time.
      QUOR_TRY(auto marker, index_build::artifact_metadata_value(*c, "marker"));
      if (marker == std::optional<std::string>("E")) return {};
      ++rebuilds;
      // A rebuild that takes a while and writes several rows.
      for (int i = 0; i < 20; ++i) {
        QUOR_TRY(std::int64_t n, c->execute("INSERT INTO rows VALUES (?1)", i));
        (void)n;
        // Twenty pauses of 5 ms stretch the rebuild to at least 100 ms, which gives the other
        // callers time to arrive in the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The marker is written after the last row, so its presence means that the rows are
      // complete.
      return index_build::set_artifact_metadata(*c, "marker", "E");
    };
    if (!cq::materialize_exclusively(*c, "marker", "E", ensure).ok()) ++failures;
    // Checked in each worker once its call has returned: fewer than 20 rows would mean that it saw
    // an unfinished rebuild, and 40 that two had run.
    auto count = c->query_int64("SELECT COUNT(*) FROM rows");
    if (!count.ok() || *count != 20) ++failures;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rebuilds.load(), 1);
}

}  // namespace
