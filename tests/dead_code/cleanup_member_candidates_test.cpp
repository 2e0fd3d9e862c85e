// Enum-member candidates: the block parser, the dotted-token scan, the
// language gate and the stored rows.
#include <gtest/gtest.h>

#include "dead_code/cleanup_member_candidates.h"
#include "dead_code_fixture.h"
#include "graph/utilities.h"
#include "support/json.h"

namespace {

using namespace dead_code::cleanup_member_candidates;
using dead_code_test::Db;

// Pins how enum members turn into unused-export candidates, first rule by rule and then over a
// database the test fills. Block text comes from a fact's payload or name, the parser turns it
// into members with line numbers, and dotted tokens found in facts stand for references. The later
// tests store files, exports and facts, run insert_member_level_unused_export_candidates once or
// twice, and read back dead_code_candidates. Flattening members to strings such as "Mode.A@11"
// lets one comparison cover parent, name, line and order.
std::vector<std::string> names_and_lines(const std::vector<EnumMember>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.parent_name + "." + m.member_name + "@" + std::to_string(m.line));
  return out;
}

// The line argument belongs to the first line of the block, and members count on from there: with
// 10 for the header, A is on 11, 'b-c' on 12 without its quotes and "D" on 13.
TEST(EnumMembers, ParserTable) {
  struct Case {
    const char* block;
    std::int64_t line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Comments, quoted keys, trailing commas; the closing brace is no member.
      {"export enum Mode {\n  A = 1, // first\n  'b-c' = 2,\n  \"D\"\n}", 10, {"Mode.A@11", "Mode.b-c@12", "Mode.D@13"}},
      {"enum Color{\r\n  Red,\r\n  Green\r\n}\r\n", 1, {"Color.Red@2", "Color.Green@3"}},
      {"export   enum  Flags {\n  X: 1,\n}", 5, {"Flags.X@6"}},
      {"const enum Mode {\n  A,\n}", 1, {}},
      {"declare enum Mode {\n  A,\n}", 1, {}},
      {"export const enum Mode {\n  A,\n}", 1, {}},
      // "$"- and digit-led lines, comment-only lines, block comments.
      {"enum E {\n  $x,\n  9y,\n  // only a comment\n  /* block */\n  _ok,\n}", 1, {"E._ok@6"}},
      // Parsing goes on past the closing brace.
      {"enum E {\n  A,\n}\nB,", 1, {"E.A@2", "E.B@4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_and_lines(parse_enum_members(c.block, c.line)), c.expected) << c.block;
  }
}

// The last name of an unclosed block is kept only if something after it proves it ended. "Gre"
// runs into the end of the text and is dropped, since reporting it would name a member that may
// not exist.
TEST(EnumMembers, CutBlockDropsItsTruncatedLastMember) {
  // The stored declaration text has a length limit: a block without its
  // closing brace may end inside a name.
  EXPECT_EQ(names_and_lines(parse_enum_members("export enum Color {\n  Red,\n  Gre", 1)),
            std::vector<std::string>({"Color.Red@2"}));
  // A separator after the last name shows it is whole.
  EXPECT_EQ(names_and_lines(parse_enum_members("export enum Color {\n  Red,\n  Green,", 1)),
            std::vector<std::string>({"Color.Red@2", "Color.Green@3"}));
  // The start of a value proves the name is whole, even though the value itself may be cut.
  EXPECT_EQ(names_and_lines(parse_enum_members("export enum Color {\n  Red,\n  Green = 1", 1)),
            std::vector<std::string>({"Color.Red@2", "Color.Green@3"}));
  // A line break after the name is proof enough, without a comma.
  EXPECT_EQ(names_and_lines(parse_enum_members("export enum Color {\n  Red,\n  Green\n", 1)),
            std::vector<std::string>({"Color.Red@2", "Color.Green@3"}));
  // A whole block keeps every member, a bare last line included.
  EXPECT_EQ(names_and_lines(parse_enum_members("export enum Color {\n  Red,\n  Green }", 1)),
            std::vector<std::string>({"Color.Red@2", "Color.Green@3"}));
}

TEST(EnumMembers, DotTokensTakeOneDotEach) {
  std::set<std::string> tokens;
  collect_dot_tokens("a.b.c this.Color.Red x = Mode.A; 1.5 $v.w_1 end.", tokens);
  EXPECT_EQ(tokens, (std::set<std::string>{"$v.w_1", "Mode.A", "a.b", "this.Color"}));
  tokens.clear();
  // A name needs a second identifier after the dot, so neither a trailing dot nor a bare name adds
  // a token.
  collect_dot_tokens("Color.", tokens);
  collect_dot_tokens("Color", tokens);
  EXPECT_TRUE(tokens.empty());
}

// The payload's moduleSpecifier wins over the fact name only when it is a string. A number, broken
// JSON or a payload that is not an object falls back to the name, which may itself be empty.
TEST(EnumMembers, BlockTextFromPayloadOrName) {
  EXPECT_EQ(enum_block_text("name", R"({"moduleSpecifier":"enum A {\n B\n}"})"), "enum A {\n B\n}");
  EXPECT_EQ(enum_block_text("name", R"({"moduleSpecifier":7})"), "name");
  EXPECT_EQ(enum_block_text("name", "{not json"), "name");
  EXPECT_EQ(enum_block_text("", "[]"), "");
}

TEST(EnumMembers, LanguageGateAndExclusions) {
  struct Case {
    const char* path;
    std::optional<std::string> language;
    bool qualifies;
  };
  // A stored language decides ahead of the extension, so a .txt file marked TSX qualifies; without
  // one the extension is used, and letter case matters in neither. Declaration files, stories,
  // __tests__ folders and the .ts and .tsx test or spec names are turned away, while the .js test
  // name still passes.
  const Case cases[] = {
      {"src/a.ts", "typescript", true},     {"src/a.txt", "TSX", true},
      {"src/a.MJS", std::nullopt, true},    {"src/a.py", "python", false},
      {"src/a.d.ts", "typescript", false},  {"src/a.test.tsx", "tsx", false},
      {"src/a.Stories.ts", "typescript", false}, {"src/__tests__/a.ts", "typescript", false},
      {"src/a.test.js", "javascript", true}, {"src/a.spec.ts", "typescript", false},
      {"Makefile", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(enum_fact_qualifies(c.path, c.language), c.qualifies) << c.path;
}

// Wraps a block the way enum_block_text reads it; building it through the JSON library takes care
// of escaping the line breaks in the block.
std::string enum_payload(const std::string& block) {
  support::json::Value v = support::json::Value::object();
  v.set("moduleSpecifier", block);
  return support::json::compact_json(v);
}

TEST(EnumMembers, StoresUnreferencedMembersOfPublicEnums) {
  Db db;
  // The order of these calls matters: mode.ts must be the second file, because the expected hash
  // further down spells its id as the literal 2.
  const std::int64_t palette = db.file("src/palette.ts");
  const std::int64_t types = db.file("app/src/types/mode.ts");
  const std::int64_t hidden = db.file("src/hidden.ts");
  const std::int64_t py = db.file("src/enum.py", "python");
  const std::int64_t color = db.export_symbol(palette, "Color");
  db.export_symbol(types, "Mode");
  // The false argument makes this export non-public, so Hidden.X must yield no row even though
  // nothing refers to it.
  db.export_symbol(hidden, "Hidden", "enum", false);
  db.export_symbol(py, "Py");
  const std::string block = "export enum Color {\n  Red,\n  Green,\n  Blue,\n}";
  db.fact(palette, "f1", "imports", block, 3, enum_payload(block));
  // This fact has no name, so its block can come only from the payload. The hidden and python
  // facts below do the reverse and carry the block in the name.
  db.fact(types, "f2", "imports", std::nullopt, 1, enum_payload("enum Mode {\n  On,\n}"));
  db.fact(hidden, "f3", "imports", "enum Hidden {\n  X,\n}", 1, "{}");
  db.fact(py, "f4", "imports", "enum Py {\n  X,\n}", 1, "{}");
  // References: Color.Red directly, Color.Blue only behind a namespace or in
  // another letter case (neither counts).
  db.fact(palette, "f5", "callSites", "Color.Red", 7, "{}");
  // The reference text sits in the payload here and in the name for f5, so both places are
  // scanned. "Ns.Color.Blue" yields just Ns.Color, and color.Blue differs in case, which leaves
  // Color.Blue unreferenced.
  db.fact(palette, "f6", "symbols", "favourite", 8, R"({"text":"Ns.Color.Blue color.Blue"})");

  ASSERT_TRUE(insert_member_level_unused_export_candidates(db.conn, "epoch-a", "sha256:p", 42).ok());
  auto rows = db.rows(
      "SELECT candidate_id, candidate_kind, file_id, node_id, confidence, severity, reason_json, evidence_json, "
      "verification_status, source_epoch_hash, scope_policy_hash, created_at_ms FROM dead_code_candidates "
      "ORDER BY json_extract(evidence_json, '$.path'), json_extract(evidence_json, '$.sourceLine')");
  // Three rows remain: Mode.On, Color.Green and Color.Blue. Sorting by path puts app/ before src/,
  // and sourceLine then puts Green on 5 ahead of Blue on 6, since the Color block starts on 3.
  ASSERT_EQ(rows.size(), 3u);
  // The id hashes file id, parent and member joined by colons. The line is not part of it, so
  // moving an enum within its file keeps the id.
  EXPECT_EQ(rows[0][0], "dead_code_candidate:unused_export_member:" + graph::sha256_hex("2:Mode:On"));
  // The member under a types folder scores 0.74, against 0.62 for the one in plain source below.
  EXPECT_EQ(rows[0][4], "0.74");
  EXPECT_EQ(rows[1][0],
            "dead_code_candidate:unused_export_member:" + graph::sha256_hex(std::to_string(palette) + ":Color:Green"));
  EXPECT_EQ(rows[1][1], "unused_export");
  EXPECT_EQ(rows[1][2], std::to_string(palette));
  EXPECT_EQ(rows[1][3], std::to_string(color));
  EXPECT_EQ(rows[1][4], "0.62");
  EXPECT_EQ(rows[1][5], "low");
  EXPECT_EQ(rows[1][6],
            R"(["exported_parent_symbol_indexed","member_level_cleanup_candidate","member_path_role_type_surface",)"
            R"("enum_block_fact_observed","no_static_member_reference_in_facts","candidate_only_negative_evidence",)"
            R"("verification_required_before_removal","member_usage_resolution_not_authoritative"])");
  // The text is compared whole, so key order and spacing count as well as values. Adding an
  // evidence field means updating this string at its alphabetical place.
  EXPECT_EQ(rows[1][7],
            R"({"candidateOnly":true,"confidenceCalibration":{"candidateKind":"unused_export",)"
            R"("effectiveLanguage":"typescript","languageFamily":"ts_js",)"
            R"("policyVersion":"deterministic_cleanup_member_level_calibration_v1",)"
            R"("reasonCode":"member_level_static_reference_absent_source_surface","sourceConfidence":0.62},)"
            R"("destructiveActionAllowed":false,"exportKind":"enum_member","exportName":"Green",)"
            R"("language":"typescript","memberKind":"enum_member","memberName":"Green",)"
            R"("parentExportKind":"enum","parentExportName":"Color","path":"src/palette.ts","sourceLine":5,)"
            R"("suggestedVerification":["search for parent.member references","run typecheck",)"
            R"("run relevant tests before any enum member removal"],"verificationRequired":true,)"
            R"("verificationSteps":["search for parent.member references","run typecheck",)"
            R"("run relevant tests before any enum member removal"]})");
  EXPECT_EQ(rows[1][8], "verification_required");
  EXPECT_EQ(rows[1][9], "epoch-a");
  EXPECT_EQ(rows[1][10], "sha256:p");
  EXPECT_EQ(rows[1][11], "42");
  EXPECT_NE(rows[2][7].find("\"memberName\":\"Blue\""), std::string::npos);
}

TEST(EnumMembers, RepeatedFactsAndParentsPickTheSameRowsEveryRun) {
  Db db;
  const std::int64_t f = db.file("src/a.ts");
  db.export_symbol(f, "E", "enum");
  // A second export of the same name in the same file gives E two possible parents; the row must
  // take node id and kind from this later one.
  const std::int64_t later = db.export_symbol(f, "E", "const");
  // Two facts of the same enum, stored in reverse line order: the one read
  // last (the later line) wins the shared candidate id.
  db.fact(f, "z-late", "imports", "enum E {\n  A,\n}", 20, "{}");
  db.fact(f, "a-early", "imports", "enum E {\n  A,\n}", 2, "{}");
  ASSERT_TRUE(insert_member_level_unused_export_candidates(db.conn, "e", "p", 0).ok());
  auto rows = db.rows("SELECT node_id, json_extract(evidence_json, '$.sourceLine'), "
                      "json_extract(evidence_json, '$.parentExportKind') FROM dead_code_candidates");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{std::to_string(later), "21", "const"}));
}

TEST(EnumMembers, BadFactsAndAMissingTable) {
  Db db;
  const std::int64_t f = db.file("src/a.ts");
  db.export_symbol(f, "E");
  // Invalid JSON payload: the name is the block; an unclosed block keeps its
  // whole members; a 1 MB payload is scanned without trouble.
  db.fact(f, "f1", "imports", "export enum E {\n  A,\n  Bee", 1, "{oops");
  // The space before E.A keeps it apart from the run of q characters, which would otherwise join
  // the identifier and hide the reference.
  db.fact(f, "f2", "symbols", "big", 1, "{\"x\":\"" + std::string(1 << 20, 'q') + " E.A\"}");
  ASSERT_TRUE(insert_member_level_unused_export_candidates(db.conn, "e", "p", 0).ok());
  // Zero depends on two rules at once: Bee is dropped as possibly cut, and A is referenced at the
  // end of the large payload.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dead_code_candidates"), 0);

  db.exec("DROP TABLE code_structure_facts");
  // A missing facts table counts as nothing to do and not as an error, so the call must still
  // succeed.
  EXPECT_TRUE(insert_member_level_unused_export_candidates(db.conn, "e", "p", 0).ok());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM dead_code_candidates"), 0);
}

}  // namespace
