// The reuse candidates a command-line build writes, read back with SQLite:
// `index-sql` with the lightweight scope, then a patch (with the query that
// rebuilds what it left stale), a reindex and a reports-only run, each
// leaving the candidates of the summary's epoch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sql_index/artifacts.h"
#include "sql_index/sqlite.h"
#include "support/json.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_binary;
using test_support::write_file;

namespace {

// The two candidates belong to the same family, `ui_component:user`, and differ in kind. The test
// checks that each one refers to the other.
const std::string kAbstraction = "reuse_opportunity_candidate:abstraction_reuse_opportunity:ui_component:user";
const std::string kComponent = "reuse_opportunity_candidate:component_reuse_opportunity:ui_component:user";

std::string text(sql_index::Connection& db, const std::string& sql) {
  auto v = db.query_optional_text(sql);
  return v.ok() && *v ? **v : "<none>";
}

// The marker names the summary's epoch and the summary does not warn.
void expect_current(const fs::path& art, const std::string& step) {
  // A failed ASSERT leaves only this helper, and the test goes on with its next step. The step
  // name in each message tells which command was at fault.
  auto summary = support::json::parse(read_file(art / "summary.json"));
  ASSERT_TRUE(summary.ok()) << step;
  for (const auto& w : summary->find("warnings")->items()) {
    EXPECT_NE(w.as_string(), "derived_report_not_built:reuse_candidates") << step;
  }
  // Opened anew on each call, so every step reads what the command before it left on disk.
  auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(text(*db, "SELECT value FROM artifact_metadata WHERE key = 'reuseCandidatesEpoch'"),
            summary->find("sourceEpochHash")->as_string())
      << step;
  // The two rows are the abstraction and the component candidate. The count must stay at 2 after
  // each rebuild, so old rows may not pile up beside new ones.
  EXPECT_EQ(text(*db, "SELECT COUNT(*) FROM reuse_opportunity_candidates WHERE family_id = 'ui_component:user'"), "2")
      << step;
}

}  // namespace

// A component under apps/web calls one under packages/ui, and both have `User` in their names.
// That gives the pair of candidates, which then has to survive a patch, a reindex and a
// reports-only run.
TEST(ReuseCandidateCommands, UserCardCallsUserList) {
  test_support::TempDir dir;
  const fs::path repo = dir / "repo";
  write_file(repo / "packages/ui/components/UserList.tsx",
             "export function UserList(props: { names: string[] }) {\n  return props.names.join(\",\");\n}\n");
  write_file(repo / "apps/web/components/UserCard.tsx",
             "import { UserList } from \"../../../packages/ui/components/UserList\";\n"
             "export function UserCard(props: { names: string[] }) {\n  return UserList(props);\n}\n");
  const fs::path art = repo / ".quor/zero-rirudoraruvu";
  auto r = run_binary({"index-sql", "--repo", repo.string(), "--derived-report-scope", "lightweight"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_current(art, "index-sql");
  {
    // The connection lives only inside this block, so it is gone before the patch command writes
    // to the database.
    auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
    ASSERT_TRUE(db.ok());
    // The component row points at the abstraction row by id, and each row lists the other as a
    // JSON array of one id.
    EXPECT_EQ(text(*db, "SELECT reuse_opportunity_id FROM reuse_opportunity_candidates WHERE candidate_id = '" +
                            kComponent + "'"),
              kAbstraction);
    EXPECT_EQ(text(*db, "SELECT compatibility_kind FROM reuse_opportunity_candidates WHERE candidate_id = '" +
                            kComponent + "'"),
              "abstraction_reuse_opportunity");
    EXPECT_EQ(text(*db, "SELECT compatibility_candidate_ids_json FROM reuse_opportunity_candidates WHERE "
                        "candidate_id = '" + kComponent + "'"),
              "[\"" + kAbstraction + "\"]");
    EXPECT_EQ(text(*db, "SELECT compatibility_candidate_ids_json FROM reuse_opportunity_candidates WHERE "
                        "candidate_id = '" + kAbstraction + "'"),
              "[\"" + kComponent + "\"]");
    auto evidence = support::json::parse(text(
        *db, "SELECT evidence_json FROM reuse_opportunity_candidates WHERE candidate_id = '" + kAbstraction + "'"));
    ASSERT_TRUE(evidence.ok());
    // The proposed home lies in the package of `UserList`, the component being called, and not in
    // the application that calls it.
    EXPECT_EQ(evidence->find("proposedSharedAbstraction")->find("suggestedHome")->as_string(), "packages/ui/src/user");
  }

  // Only the separator in the body changes, from a comma to a semicolon. The signature and the
  // call stay the same, so the same two candidates are expected after the rebuild.
  write_file(repo / "packages/ui/components/UserList.tsx",
             "export function UserList(props: { names: string[] }) {\n  return props.names.join(\";\");\n}\n");
  r = run_binary({"patch-file-sql", "--repo", repo.string(), "--path", "packages/ui/components/UserList.tsx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  {
    // Stale after the patch; the next reuse query rebuilds the candidates.
    auto db = sql_index::Connection::open(art / sql_index::artifacts::kSqliteFile, sql_index::OpenMode::read_only);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(text(*db, "SELECT value FROM artifact_metadata WHERE key = 'reuseCandidatesEpoch'"), "");
    EXPECT_EQ(text(*db, "SELECT value FROM artifact_metadata WHERE key = 'reuseReportStatus'"), "deferred");
  }
  // The printed answer is not looked at. The command is run because it rebuilds the stale
  // candidates, which the next line reads from the database.
  r = run_binary({"reuse-opportunity-candidates-sql", "--repo", repo.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_current(art, "patch-file-sql");

  // This time the calling file changes, and the reindex has to bring the candidates up to date
  // without a reuse query in between.
  write_file(repo / "apps/web/components/UserCard.tsx",
             "import { UserList } from \"../../../packages/ui/components/UserList\";\n"
             "export function UserCard(props: { names: string[] }) {\n  return UserList(props) + \"!\";\n}\n");
  r = run_binary({"reindex-sql", "--repo", repo.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_current(art, "reindex-sql");

  // No source file has changed since the reindex, so this run shows that the reports alone can be
  // rebuilt and still match the summary's epoch.
  r = run_binary({"index-sql", "--repo", repo.string(), "--mode", "reports-only"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_current(art, "reports-only");
}
