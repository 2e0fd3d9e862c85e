// Inputs that once made the parser hang, blow up or slow down faster than
// they grow, and the seed replay of the fuzz targets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "graph/parser_tree_sitter.h"

namespace graph {
namespace {

namespace fs = std::filesystem;

const fs::path kSeeds = fs::path(QUOR_SOURCE_DIR) / "tests" / "graph" / "fuzz" / "seeds";

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A parse-driver seed: the first byte picks the language (as the fuzz
// target does), the rest is the file.
struct Seed {
  std::string_view language;
  std::string content;
};

Seed read_seed(const std::string& name) {
  std::string bytes = read_bytes(kSeeds / "parse_driver" / name);
  auto languages = tree_sitter_languages();
  return {languages[static_cast<unsigned char>(bytes.at(0)) % languages.size()], bytes.substr(1)};
}

TEST(FuzzSeeds, EverySeedReplaysThroughTheFuzzEntryPoints) {
  std::size_t parse_seeds = 0, json_seeds = 0;
  for (const auto& file : files_in(kSeeds / "parse_driver")) {
    SCOPED_TRACE(file.filename().string());
    std::string bytes = read_bytes(file);
    fuzz::parse_driver_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++parse_seeds;
  }
  for (const auto& file : files_in(kSeeds / "json_reader")) {
    SCOPED_TRACE(file.filename().string());
    std::string bytes = read_bytes(file);
    fuzz::json_reader_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++json_seeds;
  }
  EXPECT_GE(parse_seeds, 7u);
  EXPECT_GE(json_seeds, 1u);
  // The valid cache entry seed reads back.
  std::string entry = read_bytes(kSeeds / "json_reader" / "cache_entry.json");
  EXPECT_TRUE(static_cast<bool>(support::json::read_json(entry, read_cached_parsed_file)));
}

struct HostileCase {
  std::string seed;
  std::string_view engine;
  std::size_t definitions;
  std::vector<std::string> imports;
  std::size_t calls;
};

// Each hostile file ends (within its time budget: a parse past it falls
// back), with sensible results or none.
TEST(HostileInputs, EachEndsWithSensibleResults) {
  const HostileCase cases[] = {
      // The kotlin scanner's end-of-input loop ends in a recovered tree, its
      // runaway error recovery in the fallback (out of budget).
      {"kotlin_eof_at_hang", "tree_sitter", 0, {}, 0},
      {"kotlin_error_recovery", "regex", 4, {}, 11},
      // Anonymous functions in long sibling lists: no name, no definition.
      {"js_arrow_array_10kb", "tree_sitter", 0, {}, 0},
      // Each anonymous struct takes its typedef's name.
      {"c_typedef_structs_10kb", "tree_sitter", 400, {}, 0},
      // `a(1)(1)(1)…`: one call of a; the calls after it have no callee.
      {"dart_call_chain_10kb", "tree_sitter", 1, {}, 1},
      // Runs that stress the fallback's patterns: recovered trees now.
      {"regex_js_dollar_10kb", "tree_sitter", 0, {}, 0},
      {"regex_rb_bang_10kb", "tree_sitter", 0, {}, 1},
      // require inside require, 2000 deep on one line: the same require
      // statement on one line is one import.
      {"js_nested_requires", "tree_sitter", 0, {"x"}, 0},
      // Targets over 512 bytes are dropped.
      {"python_long_import_line", "tree_sitter", 0, {}, 0},
      // Odd Unicode aliases name no module; a group gives one import per leaf.
      {"rust_unicode_alias", "tree_sitter", 0, {"a::b as \u00f1\u0303x", "c::d as \u00e9\u0301", "c::e"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    Seed seed = read_seed(c.seed);
    auto x = parse_symbols_and_edges("src/h", seed.content, seed.language, "src/h::module::src/h");
    EXPECT_EQ(x.parser_engine, c.engine);
    EXPECT_EQ(x.symbols.size(), c.definitions);
    std::vector<std::string> imports;
    std::size_t calls = 0;
    for (const auto& e : x.edges) {
      if (e.edge_type == "imports") {
        imports.push_back(e.target_ref);
      } else {
        ++calls;
      }
    }
    EXPECT_THAT(imports, ::testing::ElementsAreArray(c.imports));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(HostileInputs, ParseBudgetGrowsWithTheFile) {
  EXPECT_EQ(parse_progress_budget(0), 20000u);
  EXPECT_EQ(parse_progress_budget(1'000'000), 520'000u);
}

}  // namespace
}  // namespace graph
