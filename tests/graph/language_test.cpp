/*
 * Checks how a path is mapped to a language name and to a lower-cased extension. A table of paths
 * drives detect_language, a second group varies what follows the last name in the path, and
 * lowercase_extension is called directly with plain, missing and non-ASCII extensions. The tests
 * share no state, so their order does not matter.
 */
#include "graph/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using graph::detect_language;
using graph::lowercase_extension;

struct LanguageCase {
  std::string path;
  std::optional<std::string> language;
};

TEST(DetectLanguage, ExtensionTable) {
  // A name's leading dot starts no extension: ".ts" has no language, while "..ts" has one because
  // a dot stands before the last dot.
  const LanguageCase cases[] = {
      {"a.ts", "typescript"},    {"a.tsx", "tsx"},        {"a.js", "javascript"},   {"a.jsx", "javascript"},
      {"a.mjs", "javascript"},   {"a.cjs", "javascript"}, {"a.py", "python"},       {"a.rs", "rust"},
      {"a.go", "go"},            {"a.java", "java"},      {"a.kt", "kotlin"},       {"a.kts", "kotlin"},
      {"a.dart", "dart"},        {"a.swift", "swift"},    {"a.c", "c"},             {"util.h", "c"},
      {"a.cc", "cpp"},           {"a.cpp", "cpp"},        {"a.cxx", "cpp"},         {"a.hpp", "cpp"},
      {"a.hxx", "cpp"},          {"a.cs", "csharp"},      {"a.rb", "ruby"},         {"tasks/build.rake", "ruby"},
      {"app.gemspec", "ruby"},   {"a.php", "php"},        {"a.php3", "php"},        {"a.php4", "php"},
      {"a.php5", "php"},         {"a.phtml", "php"},
      // Case and multiple dots.
      {"src/App.TSX", "tsx"},    {"lib/Index.JS", "javascript"}, {"types/index.d.ts", "typescript"},
      {"..ts", "typescript"},    {"dir.d/x.Py", "python"},
      // No language.
      {"main.rs.bak", std::nullopt}, {"archive.tar.gz", std::nullopt}, {"Rakefile", std::nullopt},
      {"Gemfile", std::nullopt},     {"Makefile", std::nullopt},       {".ts", std::nullopt},
      {"src/.ts", std::nullopt},     {"notes.", std::nullopt},         {"util.hh", std::nullopt},
      {"stubs.pyi", std::nullopt},   {"view.vue", std::nullopt},       {"..", std::nullopt},
      {"src.ts/..", std::nullopt},   {"", std::nullopt},               {"a.TS\xC3\x28", std::nullopt},
      {std::string("a.t\xFFs"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = detect_language(c.path);
    std::optional<std::string> got_text;
    // got_text stays unset when got is, so a missing language equals nullopt and never passes for
    // an empty name.
    if (got) got_text = std::string(*got);
    EXPECT_EQ(got_text, c.language) << c.path;
  }
}

TEST(DetectLanguage, FinalComponentIgnoresTrailingSeparatorsAndDots) {
  // A closing "/" or "/." is skipped, leaving a.ts as the last name; in "a.ts/b" the last name is
  // b, which has no extension.
  EXPECT_EQ(detect_language("src/a.ts/"), std::optional<std::string_view>("typescript"));
  EXPECT_EQ(detect_language("src/a.ts/."), std::optional<std::string_view>("typescript"));
  EXPECT_EQ(detect_language("a.ts/b"), std::nullopt);
}

TEST(LowercaseExtension, LowerCasesAsciiAndReplacesInvalidBytes) {
  EXPECT_EQ(lowercase_extension("Image.PNG"), "png");
  EXPECT_EQ(lowercase_extension("README"), std::nullopt);
  EXPECT_EQ(lowercase_extension("notes."), std::nullopt);
  EXPECT_EQ(lowercase_extension(".eslintrc"), std::nullopt);
  EXPECT_EQ(lowercase_extension("x.\xC3\x89T"), "\xC3\x89t");  // only A-Z folded
  // 0xFF cannot occur in UTF-8, so it comes back as the three bytes of U+FFFD.
  EXPECT_EQ(lowercase_extension("x.a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
