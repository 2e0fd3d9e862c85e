/*
 * Checks how a TypeScript enum is reduced to a block of member names, and how uses of those
 * members are found in other source text. Both sides work on line numbers: a block keeps one
 * output line per source line, and a use is reported at the line where it first occurs. Both also
 * have size limits, which are tested with generated input. The header test is separate and looks
 * at the signature text alone.
 */
#include "fact_graph/enum_source.h"

#include <gtest/gtest.h>

#include "fact_graph/fact_graph.h"

namespace {

namespace es = fact_graph::enum_source;

TEST(EnumSource, BlocksKeepEachMemberOnItsLine) {
  struct Case {
    const char* name;
    std::string source;
    std::int64_t start, end;
    std::optional<std::string> text;  // none: no block
  };
  const std::vector<Case> cases = {
      {"plain members, comments, values",
       "// head\nexport enum Color {\n  Red = 1, // warm\n  Green,\n  /** doc, with a comma */\n  Blue = \"b\",\n}\n",
       2, 7, "export enum Color {\nRed\nGreen\n\nBlue\n}"},
      {"a multi-line initializer gives no members",
       "enum Size {\n  S = f(\n    a,\n    b,\n  ),\n  M = [1,\n 2].length,\n  L\n}\n", 1, 9,
       "enum Size {\nS\n\n\n\nM\n\nL\n}"},
      {"quoted keys keep their quotes", "export enum K {\n  'b-c' = 2,\n  \"D\",\n}\n", 1, 4,
       "export enum K {\n\"b-c\"\n\"D\"\n}"},
      {"brace on the next line", "export enum Late\n{\n  A,\n}\n", 1, 4, "export enum Late\n\nA\n}"},
      {"one-line enum: nothing to place", "export enum Mode { A, B }\n", 1, 1, "export enum Mode {"},
      {"second member on a line is left out", "enum P {\n  A, B,\n  C\n}\n", 1, 4, "enum P {\nA\nC\n}"},
      {"const enum keeps its header", "export const enum Q {\n  A\n}\n", 1, 3, "export const enum Q {\nA\n}"},
      {"not an enum header", "export class Color {\n  a = 1\n}\n", 1, 3, std::nullopt},
      {"unterminated body", "export enum Open {\n  A,\n  B\n", 1, 3, std::nullopt},
      {"start past the end of the file", "enum E { A }\n", 5, 6, std::nullopt},
      {"end before start", "enum E {\n A\n}\n", 3, 1, std::nullopt},
      {"braces inside strings and templates", "enum S {\n  A = \"}\",\n  B = `${1}}`,\n  C\n}\n", 1, 5,
       "enum S {\nA\nB\nC\n}"},
  };
  for (const Case& c : cases) {
    auto block = es::enum_block(c.source, c.start, c.end);
    ASSERT_EQ(block.has_value(), c.text.has_value()) << c.name;
    if (block) EXPECT_EQ(block->text, *c.text) << c.name;
  }
}

TEST(EnumSource, HugeDeclarationsAreBounded) {
  std::string source = "enum Big {\n";
  for (std::size_t i = 0; i < es::kMaxEnumLines + 5; ++i) source += "  M" + std::to_string(i) + ",\n";
  source += "}\n";
  // Header, members and closing brace make kMaxEnumLines + 7 lines, so the range covers the whole
  // enum. It is refused outright instead of being cut short.
  EXPECT_FALSE(es::enum_block(source, 1, static_cast<std::int64_t>(es::kMaxEnumLines) + 7).has_value());
  std::string uses;
  // Each member name is different, so the uses do not merge and the result size shows the cap
  // itself.
  for (std::size_t i = 0; i < es::kMaxTokensPerFile + 50; ++i) uses += "Big.M" + std::to_string(i) + ";\n";
  EXPECT_EQ(es::member_uses(uses, {"Big"}, {}).size(), es::kMaxTokensPerFile);
}

TEST(EnumSource, MemberUses) {
  const std::set<std::string, std::less<>> heads = {"Color", "Mode"};
  const std::map<std::string, std::string, std::less<>> aliases = {{"C", "Color"}};
  struct Case {
    const char* source;
    std::map<std::string, std::int64_t> uses;
  };
  // Keys use the enum's real name, so C.Green is stored as Color.Green, and a repeated use keeps
  // its first line. Names have to match whole and by case, and a member on the line after its enum
  // is not picked up. An unclosed quoted key gives no entry.
  const std::vector<Case> cases = {
      {"if (c === Color.Red) {}\nx = Color.Red;\n", {{"Color.Red", 1}}},
      {"a(Mode.A, Mode?.B)\n", {{"Mode.A", 1}, {"Mode.B", 1}}},
      {"const m = C.Green;\n", {{"Color.Green", 1}}},
      {"ns.Color.Blue;\n", {{"Color.Blue", 1}}},
      {"x = Color[\"b-c\"] + Color['Teal'];\n", {{"Color.Teal", 1}, {"Color.b-c", 1}}},
      {"myColor.Red; Colors.Red; color.Red; 1.5e3; obj.Color\n.Red\n", {}},
      {"\n\nC.Red C.Red\n", {{"Color.Red", 3}}},
      {"Color[\"open\n]", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(es::member_uses(c.source, heads, aliases), c.uses) << c.source;
  EXPECT_TRUE(es::member_uses("Color.Red", {}, {}).empty());
}

TEST(EnumSource, EnumSignatures) {
  for (const char* yes : {"enum Color {", "const enum Q {", "export enum A", "declare const enum B {"}) {
    EXPECT_TRUE(fact_graph::is_enum_signature(yes)) << yes;
  }
  // The word enum has to stand alone and may follow modifiers such as export, const or declare,
  // but not another declaration keyword.
  for (const char* no : {"class Color {", "enumerate() {", "interface enum {", ""}) {
    EXPECT_FALSE(fact_graph::is_enum_signature(no)) << no;
  }
}

}  // namespace
