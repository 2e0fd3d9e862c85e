// Every grammar must load into a parser: an ABI or link mistake would
// otherwise send every file of that language silently to the regex fallback.
// The check runs at start-up of this test binary, before any test, so every
// test of the binary fails when a grammar does not load.
#include <gtest/gtest.h>

#include <string>

#include "graph/parser_tree_sitter.h"

namespace {

// Empty when every grammar loads, else one line per failing language.
std::string grammar_problems() {
  std::string problems;
  for (std::string_view language : graph::tree_sitter_languages()) {
    const TSLanguage* grammar = graph::tree_sitter_grammar(language);
    if (!grammar) {
      problems += std::string(language) + ": no grammar\n";
      continue;
    }
    uint32_t abi = ts_language_abi_version(grammar);
    TSParser* parser = ts_parser_new();
    bool loaded = ts_parser_set_language(parser, grammar);
    ts_parser_delete(parser);
    if (!loaded) {
      problems += std::string(language) + ": ts_parser_set_language failed (grammar ABI " + std::to_string(abi) +
                  ", runtime " + std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + ".." +
                  std::to_string(TREE_SITTER_LANGUAGE_VERSION) + ")\n";
    }
  }
  return problems;
}

struct GrammarCheck : ::testing::Environment {
  void SetUp() override {
    std::string problems = grammar_problems();
    ASSERT_TRUE(problems.empty()) << problems;
  }
};

[[maybe_unused]] ::testing::Environment* const grammar_check =
    ::testing::AddGlobalTestEnvironment(new GrammarCheck);

TEST(GrammarLoading, EveryLanguageHasALoadableGrammar) {
  EXPECT_EQ(graph::tree_sitter_languages().size(), 15u);
  EXPECT_EQ(grammar_problems(), "");
  // c has its own grammar (a .h file is read as C++ first).
  EXPECT_NE(graph::tree_sitter_grammar("c"), graph::tree_sitter_grammar("cpp"));
  EXPECT_NE(graph::tree_sitter_grammar("typescript"), graph::tree_sitter_grammar("tsx"));
  EXPECT_EQ(graph::tree_sitter_grammar("markdown"), nullptr);
}

}  // namespace
