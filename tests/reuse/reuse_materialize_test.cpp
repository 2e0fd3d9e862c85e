/*
 * Builds small graphs of files, symbols and edges in a test database, runs the reuse materializers
 * over them and reads the result tables back as text with plain SQL. A test fills the Db first and
 * materializes afterwards; the run turns linked nodes into candidate, reference and memory rows
 * and records its epoch under the metadata key reuseCandidatesEpoch. The ensure call goes by that
 * marker when it decides whether to rebuild. Times are passed in as plain numbers, so
 * created_at_ms tells which run wrote a row. The memory test needs no graph: it writes candidate
 * rows by hand and steps through epochs A to D.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "reuse/candidate_materialization.h"
#include "reuse/reuse.h"
#include "reuse/reuse_candidate_memory.h"
#include "sql_index/schema.h"
#include "epoch_db.h"
#include "test_support.h"

namespace {

using namespace reuse;
using sql_index::Connection;

// Test database with insert helpers for the graph tables. A failing insert is recorded as a test
// failure but does not stop the test, so later failures may just be consequences of the first one.
struct Db : test_support::EpochDb {
  // Node ids are handed out here instead of by SQLite. Symbol nodes and file nodes draw from this
  // one counter, so the two kinds cannot collide.
  std::int64_t next_node = 1;

  Db() : EpochDb("epoch-a") {}
  // A nullptr becomes an absent value, while "" stays a present, empty string.
  static std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }
  std::int64_t file(const std::string& path, const char* language, const char* role, const char* member_role,
                    const char* family, const char* bucket, const char* hints = nullptr) {
    // The source epoch id is the literal 1, the same id the first test passes when it materializes
    // by epoch id. Hash, size and times are constants, so files differ just in path and
    // classification.
    auto r = conn.execute(
        "INSERT INTO files(path, content_hash, size_bytes, modified_nanos, language, parse_status, updated_at_ms, "
        "source_epoch_id, file_role, member_role, review_family, surface_bucket, service_surface_hints_json) "
        "VALUES (?1, 'h', 0, '0', ?2, 'parsed', 0, 1, ?3, ?4, ?5, ?6, ?7)",
        path, opt(language), opt(role), opt(member_role), opt(family), opt(bucket), opt(hints));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return conn.last_insert_rowid();
  }
  std::int64_t symbol(std::int64_t file_id, const std::string& name, const char* kind = "function", int line = 1) {
    // The id is part of the stable key, so symbols with the same name stay distinct: two nodes
    // named Wqaa become symbol:1:Wqaa and symbol:2:Wqaa.
    std::int64_t id = next_node++;
    auto r = conn.execute(
        "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language, symbol_kind, start_line) "
        "VALUES (?1, ?2, 'symbol', ?3, ?4, 'typescript', ?5, ?6)",
        id, "symbol:" + std::to_string(id) + ":" + name, file_id, name, kind, line);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return id;
  }
  // The file node of a file: named by its path, no symbol kind.
  std::int64_t file_node(std::int64_t file_id, const std::string& path) {
    std::int64_t id = next_node++;
    // Parameter 2 is bound once and used twice, which makes the path both the stable key and the
    // display name.
    auto r = conn.execute(
        "INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name, language, start_line) "
        "VALUES (?1, ?2, 'file', ?3, ?2, 'typescript', 1)",
        id, path, file_id);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return id;
  }
  void edge(std::int64_t from, std::int64_t to, const char* kind = "calls") {
    // The key joins both ends and the kind, as in e:1>2calls. The same pair can therefore be
    // linked again under another kind, but a second edge of the same kind would repeat the key.
    auto r = conn.execute(
        "INSERT INTO edges(stable_key, from_node_id, to_node_id, kind, confidence, source, created_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, 1.0, 's', 0)",
        "e:" + std::to_string(from) + ">" + std::to_string(to) + kind, from, to, kind);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  }
  // Collects a whole result as text, row by row. The end of the data and a failing step both leave
  // the loop, and the rows read up to then are returned.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (true) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      std::vector<std::string> r;
      for (int c = 0; c < stmt->column_count(); ++c) r.push_back(stmt->column_text(c));
      out.push_back(std::move(r));
    }
    return out;
  }
  std::string marker() {
    auto v = conn.query_optional_text("SELECT value FROM artifact_metadata WHERE key = 'reuseCandidatesEpoch'");
    return v.ok() && *v ? **v : "<none>";
  }
};

// A function of apps/web/components/UserCard.tsx calls the function of
// packages/ui/components/UserList.tsx.
void user_card_fixture(Db& db) {
  auto card = db.file("apps/web/components/UserCard.tsx", "tsx", "source", "uiSurface", "ui", "ui");
  auto list = db.file("packages/ui/components/UserList.tsx", "tsx", "source", "uiSurface", "ui", "ui");
  // C++ leaves the order of the two symbol calls open, so either node may get id 1. The edge still
  // runs from UserCard to UserList, and the checks rely on names instead of node ids.
  db.edge(db.symbol(card, "UserCard"), db.symbol(list, "UserList"));
}

TEST(ReuseMaterialize, UserCardCallsUserList) {
  Db db;
  user_card_fixture(db);
  // Takes the epoch by row id. That id 1 stands for epoch-a shows in the source_epoch_hash and
  // marker checks below.
  ASSERT_TRUE(materialize_reuse_opportunity_candidates_for_epoch(db.conn, 1, 1000).ok());
  auto rows = db.rows(
      "SELECT candidate_id, candidate_kind, reuse_opportunity_id, compatibility_kind, "
      "compatibility_candidate_ids_json, group_token, resolution_status, scope_policy_hash, source_epoch_hash "
      "FROM reuse_opportunity_candidates WHERE family_id = 'ui_component:user' ORDER BY candidate_id");
  // One UI group gives two rows. Sorting by candidate_id puts the abstraction at index 0 and the
  // component at index 1, since the ids first differ at "a" against "c".
  ASSERT_EQ(rows.size(), 2u);
  const std::string abstraction = "reuse_opportunity_candidate:abstraction_reuse_opportunity:ui_component:user";
  const std::string component = "reuse_opportunity_candidate:component_reuse_opportunity:ui_component:user";
  EXPECT_EQ(rows[0][0], abstraction);
  EXPECT_EQ(rows[1][0], component);
  // Both rows carry the abstraction's id as their opportunity id, and each lists the other as its
  // compatible candidate. Of the two, just the component names a compatibility kind, which points
  // back to the abstraction.
  EXPECT_EQ(rows[0][2], abstraction);
  EXPECT_EQ(rows[1][2], abstraction);
  EXPECT_EQ(rows[0][3], "");
  EXPECT_EQ(rows[1][3], "abstraction_reuse_opportunity");
  EXPECT_EQ(rows[0][4], "[\"" + component + "\"]");
  EXPECT_EQ(rows[1][4], "[\"" + abstraction + "\"]");
  EXPECT_EQ(rows[0][6], "not_enough_evidence");
  EXPECT_EQ(rows[0][7], reuse_scope_policy_hash());
  EXPECT_EQ(rows[0][8], "epoch-a");
  EXPECT_EQ(db.marker(), "epoch-a");

  auto evidence = support::json::parse(db.rows("SELECT evidence_json FROM reuse_opportunity_candidates WHERE "
                                               "candidate_id = '" + abstraction + "'")[0][0]);
  ASSERT_TRUE(evidence.ok());
  EXPECT_EQ(json_string(*evidence), support::json::to_compact(*evidence));  // keys already sorted
  const auto& doc = *evidence;
  // The proposed home lies in packages/ui, where UserList.tsx already lives, and not in apps/web;
  // its last part is the group word "user".
  EXPECT_EQ(doc.find("proposedSharedAbstraction")->find("suggestedHome")->as_string(), "packages/ui/src/user");
  EXPECT_FALSE(doc.find("autoRefactorAllowed")->as_bool());
  EXPECT_FALSE(doc.find("destructiveActionAllowed")->as_bool());
  EXPECT_TRUE(doc.find("candidateOnly")->as_bool());
  EXPECT_TRUE(doc.find("reviewOnly")->as_bool());
  EXPECT_EQ(doc.find("paths")->size(), 2u);
  // Two symbols joined by one edge make exactly one supported pair.
  EXPECT_EQ(doc.find("multiSignalEvidence")->find("supportedPairCount")->to_u64(), 1u);
  EXPECT_EQ(doc.find("plannerBridge")->find("targetKind")->as_string(), "abstraction_reuse_opportunity");

  // Descending order puts "representative" before "evidence", so the two index checks do not
  // depend on the order of insertion.
  auto refs = db.rows("SELECT role FROM reuse_opportunity_candidate_refs WHERE candidate_id = '" + component +
                      "' ORDER BY role DESC");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0][0], "representative");
  EXPECT_EQ(refs[1][0], "evidence");
  // No ORDER BY here, so either of the two rows may answer. The first 40 characters are compared,
  // enough to recognise the note about UI code.
  EXPECT_EQ(db.rows("SELECT negative_evidence_json FROM reuse_opportunity_candidates LIMIT 1")[0][0].substr(0, 40),
            "[{\"note\":\"Web, native, and app-local UI ");
  // Materializing the candidates also fills the memory table, one row for each of the two
  // candidates.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM reuse_candidate_memory")[0][0], "2");
}

TEST(ReuseMaterialize, RebuildIsDeterministicAndEnsureSkipsSameEpoch) {
  Db db;
  user_card_fixture(db);
  const std::string all =
      "SELECT * FROM reuse_opportunity_candidates ORDER BY candidate_id";
  // Two full rebuilds of the same graph with different clock values. The second has to replace the
  // first one's rows, not add to them, which the size comparison shows.
  ASSERT_TRUE(materialize_reuse_opportunity_candidates(db.conn, "epoch-a", 1000).ok());
  auto first = db.rows(all);
  auto first_refs = db.rows("SELECT * FROM reuse_opportunity_candidate_refs ORDER BY candidate_id, node_id");
  ASSERT_TRUE(materialize_reuse_opportunity_candidates(db.conn, "epoch-a", 2000).ok());
  auto second = db.rows(all);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t r = 0; r < first.size(); ++r) {
    // Relies on created_at_ms being the last column of the table; a column added after it would be
    // dropped instead, and the differing times would then fail the comparison.
    first[r].pop_back();  // created_at_ms
    second[r].pop_back();
    EXPECT_EQ(first[r], second[r]);
  }
  EXPECT_EQ(first_refs, db.rows("SELECT * FROM reuse_opportunity_candidate_refs ORDER BY candidate_id, node_id"));

  // SQLite counts the rows inserted, updated or deleted since the connection was opened. An
  // unchanged total proves that ensure wrote nothing while the marker matched, which a comparison
  // of table contents could miss.
  const int before = sqlite3_total_changes(db.conn.raw());
  ASSERT_TRUE(ensure_reuse_opportunity_candidates_materialized(db.conn, "epoch-a", 3000).ok());
  EXPECT_EQ(sqlite3_total_changes(db.conn.raw()), before);
  // An empty epoch stands in for an outdated marker, so the same ensure call now rebuilds. The
  // proof is the creation time, which moves from 2000 to 3000.
  ASSERT_TRUE(set_artifact_metadata(db.conn, "").ok());
  ASSERT_TRUE(ensure_reuse_opportunity_candidates_materialized(db.conn, "epoch-a", 3000).ok());
  EXPECT_EQ(db.marker(), "epoch-a");
  EXPECT_EQ(db.rows("SELECT MAX(created_at_ms) FROM reuse_opportunity_candidates")[0][0], "3000");

  // No epoch has row id 42. The lookup's own SQLite message reaches the caller unchanged, and
  // nothing is built for an unknown epoch.
  auto missing = materialize_reuse_opportunity_candidates_for_epoch(db.conn, 42, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "sqlite error: Query returned no rows");
}

TEST(ReuseMaterialize, FilesOfOneFolderAreNoFamilyOfTheFolder) {
  Db db;
  // Four unrelated files of one folder, each file node linked to the next;
  // two of them share the word "invoice" in their file names.
  std::vector<std::int64_t> nodes;
  for (const char* path : {"billing/widgets/invoice_table.ts", "billing/widgets/invoice_total.ts",
                           "billing/widgets/colors.ts", "billing/widgets/spacing.ts"}) {
    nodes.push_back(db.file_node(db.file(path, "typescript", "source", "primaryCode", nullptr, "code"), path));
  }
  // Three edges chain the four files. The links give the materializer connected nodes whose one
  // common trait is the folder, which must not be enough to make a group of it.
  for (std::size_t i = 1; i < nodes.size(); ++i) db.edge(nodes[i - 1], nodes[i], "imports");
  ASSERT_TRUE(materialize_reuse_opportunity_candidates(db.conn, "epoch-a", 1).ok());
  const auto tokens = db.rows("SELECT DISTINCT group_token FROM reuse_opportunity_candidates ORDER BY 1");
  // This loop would also pass on an empty result, so it proves something just together with the
  // non-empty check after it.
  for (const auto& row : tokens) {
    EXPECT_NE(row[0], "widgets");
    EXPECT_NE(row[0], "billing");
  }
  EXPECT_FALSE(tokens.empty());  // the shared file-name word still groups
}

TEST(ReuseMaterialize, NoiseOnlyRepositorySetsMarker) {
  Db db;
  // The names share "User" and are linked as in a real family, but the paths rule them out: a test
  // file, a page under docs and output under dist.
  auto a = db.file("web/UserCard.test.ts", "typescript", "source", "uiSurface", "ui", "ui");
  auto b = db.file("docs/UserList.md", "typescript", "source", "uiSurface", "ui", "ui");
  auto c = db.file("web/dist/UserGrid.tsx", "tsx", "source", "uiSurface", "ui", "ui");
  auto x = db.symbol(a, "UserCard"), y = db.symbol(b, "UserList"), z = db.symbol(c, "UserGrid");
  db.edge(x, y);
  db.edge(y, z);
  ASSERT_TRUE(materialize_reuse_opportunity_candidates(db.conn, "epoch-a", 1).ok());
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM reuse_opportunity_candidates")[0][0], "0");
  // The marker is set even with no candidates. Otherwise an ensure call would find no matching
  // epoch and rebuild such a repository again and again.
  EXPECT_EQ(db.marker(), "epoch-a");
}

TEST(ReuseMaterialize, BadInputIsNoError) {
  Db db;
  // Invalid hints JSON, a 10 KB non-ASCII name, edges to missing nodes.
  auto a = db.file("x/alpha.ts", "typescript", "source", "primaryCode", nullptr, "code", "{not json");
  // Well-formed JSON this time, but it mixes a number with a string.
  auto b = db.file("y/beta.ts", "typescript", "source", "primaryCode", nullptr, "code", "[1, \"x\"]");
  std::string huge;
  // The literal is split because a hex escape takes in as many hex digits as follow: unsplit, "a"
  // and "b" would become part of it. Each round adds four bytes, so 2500 rounds give 10,000.
  for (int i = 0; i < 2500; ++i) huge += "\xC3\xA9" "ab";
  auto n1 = db.symbol(a, huge);
  auto n2 = db.symbol(b, huge);
  db.edge(n1, n2);
  // With foreign keys enforced, the edge to node 99999 could be refused at insertion and the
  // materializer would not get to see it.
  db.exec("PRAGMA foreign_keys = OFF");
  db.edge(n1, 99999);
  ASSERT_TRUE(materialize_reuse_opportunity_candidates(db.conn, "epoch-a", 1).ok());
  EXPECT_EQ(db.marker(), "epoch-a");
}

// Three-letter-plus words that differ per index: "wqaa", "wqab", ...
std::string word(int k) {
  std::string w = "wq";
  // The slower letter comes first, so alphabetical order follows k: 25 gives "wqaz", 26 gives
  // "wqba", 299 gives "wqln". The expected list below depends on that, and words repeat only from
  // k = 676 on.
  w += static_cast<char>('a' + k / 26 % 26);
  w += static_cast<char>('a' + k % 26);
  return w;
}

TEST(ReuseMaterialize, KeepsTwoHundredFiftyGroupsByPriorityThenTerm) {
  Db db;
  auto a = db.file("left/one.ts", "typescript", "source", "primaryCode", nullptr, "code");
  auto b = db.file("right/two.ts", "typescript", "source", "primaryCode", nullptr, "code");
  auto c = db.file("third/six.ts", "typescript", "source", "primaryCode", nullptr, "code");
  // One transaction spans the 920 inserts of the loop: two symbols and an edge for 300 terms, plus
  // another symbol and edge for the last ten.
  db.exec("BEGIN");
  for (int k = 0; k < 300; ++k) {
    std::string name = word(k);
    // Symbols are stored as "Wqaa" while the expected group token is "wqaa", so the test also
    // covers lowercasing of the term.
    name[0] = 'W';
    auto left = db.symbol(a, name, "function", k + 1);
    db.edge(left, db.symbol(b, name, "function", k + 1));
    // The last ten terms spread over a third file and so rank higher.
    if (k >= 290) db.edge(left, db.symbol(c, name, "function", k + 1));
  }
  db.exec("COMMIT");
  ASSERT_TRUE(materialize_reuse_opportunity_candidates(db.conn, "epoch-a", 1).ok());
  auto tokens = db.rows("SELECT group_token FROM reuse_opportunity_candidates ORDER BY group_token");
  // Of 300 groups 250 are kept. The ten spread over three files come first by priority, leaving
  // 240 places for the 290 tied ones, filled alphabetically with k = 0 to 239. Terms 240 to 289
  // drop out.
  std::vector<std::vector<std::string>> expected;
  for (int k = 0; k < 240; ++k) expected.push_back({word(k)});  // equal scores: ties go by term
  for (int k = 290; k < 300; ++k) expected.push_back({word(k)});
  EXPECT_EQ(tokens, expected);
  auto top = db.rows("SELECT file_count FROM reuse_opportunity_candidates ORDER BY review_priority_score DESC LIMIT 1");
  EXPECT_EQ(top[0][0], "3");
}

TEST(ReuseCandidateMemoryTest, CountersFollowEpochChanges) {
  Db db;
  // Writes a candidate row directly, so its confidence can be set exactly. The id doubles as
  // opportunity id, and OR REPLACE permits writing the same id again.
  auto insert = [&](const std::string& id, double confidence) {
    auto r = db.conn.execute(
        "INSERT OR REPLACE INTO reuse_opportunity_candidates(candidate_id, candidate_kind, reuse_subtype, "
        "reuse_opportunity_id, compatibility_candidate_ids_json, family_id, shared_shape_name, group_token, "
        "repeated_behavior_count, file_count, symbol_count, confidence, severity, review_priority_score, "
        "reuse_fit_score, actionability_score, similarity_score, naming_similarity, token_overlap, "
        "graph_surface_closeness, boundary_pressure, missing_shared_home, reason_json, evidence_json, "
        "negative_evidence_json, verification_plan_json, resolution_status, source_epoch_hash, scope_policy_hash, "
        "created_at_ms) VALUES (?1, 'abstraction_reuse_opportunity', 'contract', ?1, '[]', 'f', 's', 't', 2, 2, 2, "
        "?2, 'low', 50, 50, 50, 0.5, 0.5, 0.5, 0.5, 0.5, 1, '[]', '{}', '[]', '{}', 'x', 'e', 'p', 0)",
        id, confidence);
    ASSERT_TRUE(r.ok()) << r.error().message;
  };
  insert("high", 0.75);
  // Just under the bound: 0.75 counts as weak label agreement, 0.7499 does not. The last counter
  // below is therefore 1 for "high" and 0 for "low".
  insert("low", 0.7499);
  auto mem = [&](const char* key) {
    auto m = memory_for_reuse_candidate(db.conn, key);
    EXPECT_TRUE(m.ok());
    return std::vector<std::int64_t>{m->candidate_age, m->consecutive_survival, m->observation_count,
                                     m->weak_label_agreement};
  };
  ASSERT_TRUE(materialize_reuse_candidate_memory(db.conn, "A", 10).ok());
  EXPECT_EQ(mem("high"), (std::vector<std::int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(mem("low"), (std::vector<std::int64_t>{1, 1, 1, 0}));
  // Same epoch again: the counters stay put, so repeated runs do not inflate them, but the
  // last-seen time still advances from 10 to 20.
  ASSERT_TRUE(materialize_reuse_candidate_memory(db.conn, "A", 20).ok());
  EXPECT_EQ(mem("high"), (std::vector<std::int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(db.rows("SELECT last_seen_at_ms FROM reuse_candidate_memory WHERE stable_candidate_key = 'high'")[0][0],
            "20");
  ASSERT_TRUE(materialize_reuse_candidate_memory(db.conn, "B", 30).ok());
  EXPECT_EQ(mem("high"), (std::vector<std::int64_t>{2, 2, 2, 2}));
  EXPECT_EQ(mem("low"), (std::vector<std::int64_t>{2, 2, 2, 0}));
  // "low" is absent during epoch C and returns in D with a higher confidence.
  db.exec("DELETE FROM reuse_opportunity_candidates WHERE candidate_id = 'low'");
  ASSERT_TRUE(materialize_reuse_candidate_memory(db.conn, "C", 40).ok());
  insert("low", 0.9);
  ASSERT_TRUE(materialize_reuse_candidate_memory(db.conn, "D", 50).ok());
  // The gap neither counts nor resets: A, B and D make 3, and survival continues from 2 instead of
  // restarting at 1. Agreement rises from 0 to 1 because 0.9 is above the bound.
  EXPECT_EQ(mem("low"), (std::vector<std::int64_t>{3, 3, 3, 1}));
  // The first sighting stays at epoch A and time 10 despite the gap, while feature_json follows
  // the latest run, hence epoch D and an agreement of 1.
  EXPECT_EQ(db.rows("SELECT first_seen_epoch, first_seen_at_ms, feature_json FROM reuse_candidate_memory "
                    "WHERE stable_candidate_key = 'low'")[0],
            (std::vector<std::string>{
                "A", "10",
                "{\"candidateKind\":\"abstraction_reuse_opportunity\",\"policyVersion\":\"deterministic_reuse_"
                "candidate_memory_v1\",\"reuseSubtype\":\"contract\",\"sourceEpochHash\":\"D\","
                "\"stableCandidateKey\":\"low\",\"weakLabelAgreement\":1}"}));

  // An unknown key is a success with zero counters, not an error, so callers can ask about a
  // candidate that has not been observed yet.
  auto zero = memory_for_reuse_candidate(db.conn, "missing");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(mem("missing"), (std::vector<std::int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(json_string(zero->as_feature_json()),
            "{\"advisoryOnly\":true,\"candidateAge\":0,\"consecutiveSurvival\":0,\"noAuthority\":true,"
            "\"observationCount\":0,\"policyVersion\":\"deterministic_reuse_candidate_memory_v1\",\"reportOnly\":true,"
            "\"stableCandidateKey\":\"missing\",\"weakLabelAgreement\":0}");
}

}  // namespace
