// The recall cache a command-line build keeps: `index-sql` with the
// lightweight scope, without a ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::run_binary;
using test_support::write_file;

// Builds a one-file repository with the lightweight report scope and no evidence ledger, then
// checks that the recall cache is still accounted for. The output must carry no ledger warning,
// and the database metadata must tie the cache to the epoch in the stored summary.
TEST(LedgerRecallCommands, LightweightBuildWithoutALedger) {
  test_support::TempDir dir;
  const fs::path repo = dir / "repo";
  write_file(repo / "src/a.ts", "export function a() { return 1; }\n");
  const fs::path art = repo / ".quor/zero-rirudoraruvu";
  auto r = run_binary({"index-sql", "--repo", repo.string(), "--derived-report-scope", "lightweight"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("derived_report_not_built:ledger_recall_cache"), std::string::npos);
  EXPECT_EQ(r.out.find("ledger_recall:"), std::string::npos);
  // The build must not create a ledger just because it found none.
  EXPECT_FALSE(fs::exists(art / "evidence-ledger.sqlite"));

  std::ifstream in(art / sql_index::artifacts::kSummaryFile);
  std::stringstream text;
  text << in.rdbuf();
  auto summary = support::json::parse(text.str());
  ASSERT_TRUE(summary.ok());
  const support::json::Value* epoch = summary->find("sourceEpochHash");
  ASSERT_NE(epoch, nullptr);

  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  ASSERT_TRUE(db.ok());
  auto value = [&](const char* key) {
    return db->query_optional_text("SELECT value FROM artifact_metadata WHERE key = ?1", std::string(key))
        .value()
        .value_or("<none>");
  };
  EXPECT_EQ(value("maintenanceLedgerRecallCacheSignature"), "missing");
  // Both files must name the same source epoch.
  EXPECT_EQ(value("maintenanceLedgerRecallCacheEpoch"), epoch->as_string());
}
