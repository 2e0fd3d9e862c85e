// Enum-member candidates on an index the built executable writes: the fact
// graph reads the enum declarations and member uses from the sources, and
// the dead-code query reports exactly the members nothing uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "end_to_end.h"
#include "fact_graph/fact_graph.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using support::json::Value;

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"package.json", R"({"name":"enums","version":"1.0.0","main":"src/index.ts"})"},
    {"src/color.ts",
     "export enum Color {\n"
     "  Red = 1, // warm\n"
     "  Green,\n"
     "  /** never used */\n"
     "  Blue = \"blue\",\n"
     "  Teal = mix(\n"
     "    1,\n"
     "    2,\n"
     "  ),\n"
     "}\n"
     "\n"
     "enum Local {\n"
     "  Hidden,\n"
     "}\n"
     "\n"
     "export function paint(c: Color): string {\n"
     "  if (c === Color.Red) return \"r\";\n"
     "  return String(Local.Hidden);\n"
     "}\n"
     "function mix(a: number, b: number) { return a + b; }\n"},
    {"src/index.ts",
     "import { Color as C, paint } from \"./color\";\n"
     "export function main(): string {\n"
     "  return paint(C.Green) + C[\"Teal\"];\n"
     "}\n"},
    {"src/color.test.ts", "import { Color } from \"./color\";\nexport const t = Color.Blue === Color.Blue;\n"},
};

// (path, member, line) of the enum-member candidates of a report.
std::vector<std::tuple<std::string, std::string, std::int64_t>> members(const Value& report) {
  std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
  for (const Value& c : report.find("candidates")->items()) {
    const Value& evidence = *c.find("evidence");
    const Value* kind = evidence.find("memberKind");
    if (kind == nullptr || kind->as_string() != "enum_member") continue;
    out.emplace_back(c.find("path")->as_string(), evidence.find("memberName")->as_string(),
                     evidence.find("sourceLine")->to_i64().value_or(-1));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Value query(const fs::path& repo) {
  auto r = test_support::run_binary(
      {"dead-code-candidates-sql", "--repo", repo.string(), "--candidate-kind", "unused_export"}, "",
      end_to_end::kEnv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return end_to_end::parse(r.out);
}

TEST(EnumMemberEndToEnd, OnlyTheUnusedMemberOfAnExportedEnumIsACandidate) {
  test_support::TempDir tmp;
  const fs::path repo = tmp.path / "repo";
  end_to_end::index_repo(repo, kFiles, {"--derived-report-scope", "all"});
  // Red is used in its own file, Green and Teal through an `as` name, Blue
  // only by a test file (a use like any other); Local is not exported.
  using Row = std::tuple<std::string, std::string, std::int64_t>;
  EXPECT_EQ(members(query(repo)), (std::vector<Row>{}));

  // Without the test file's use, Blue is the one candidate.
  test_support::write_file(repo / "src/color.test.ts", "export const t = 1;\n");
  end_to_end::index_repo(repo, {}, {"--derived-report-scope", "all"});
  EXPECT_EQ(members(query(repo)), (std::vector<Row>{{"src/color.ts", "Blue", 5}}));
}

TEST(EnumMemberEndToEnd, ASourceChangedSinceIndexingGivesNoMembers) {
  test_support::TempDir tmp;
  const fs::path repo = tmp.path / "repo";
  end_to_end::index_repo(repo, {kFiles[0], kFiles[1]}, {"--derived-report-scope", "all"});
  EXPECT_EQ(members(query(repo)).size(), 3u);  // Green, Blue, Teal
  // The fact graph of a later build never reads text the index does not hold:
  // a file edited after its parse gives no enum facts rather than guessed ones.
  auto db = sql_index::Connection::open(repo / ".quor/zero-rirudoraruvu/code-index.sqlite",
                                        sql_index::OpenMode::read_write);
  ASSERT_TRUE(db.ok());
  // A one-file build (a patch's path) reads the same declaration and uses.
  const std::int64_t color = *db->query_int64("SELECT file_id FROM files WHERE path = 'src/color.ts'");
  fact_graph::BuildStats one;
  ASSERT_TRUE(fact_graph::materialize_code_structure_fact_graph_for_file(*db, color, "epoch", 1, one).ok());
  EXPECT_EQ(*db->query_optional_text("SELECT json_extract(payload_json, '$.moduleSpecifier') FROM "
                                     "code_structure_facts WHERE name = 'export enum Color'"),
            std::optional<std::string>("export enum Color {\nRed\nGreen\n\nBlue\nTeal\n\n\n\n}"));
  EXPECT_EQ(*db->query_optional_text("SELECT target_name FROM code_structure_relationship_facts WHERE target_name "
                                     "LIKE 'Color.%'"),
            std::optional<std::string>("Color.Red"));
  ASSERT_TRUE(db->exec("UPDATE files SET content_hash = 'sha256:other' WHERE path = 'src/color.ts'").ok());
  fact_graph::BuildStats stats;
  ASSERT_TRUE(fact_graph::materialize_code_structure_fact_graph_for_epoch(*db, "epoch", 1, stats).ok());
  EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM code_structure_facts WHERE name LIKE 'export enum %'"), 0);
  EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM code_structure_relationship_facts WHERE target_name LIKE "
                             "'Color.%'"),
            0);
}

}  // namespace
