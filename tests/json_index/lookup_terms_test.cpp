// The terms a hit is filed under, its identity key and the shard of a term.
#include "json_index/lookup_terms.h"

#include <gtest/gtest.h>

#include <vector>

using namespace json_index;
using Strings = std::vector<std::string>;

namespace {

// The set fixes both order and uniqueness, so an expected list must be sorted by bytes and hold no
// term twice.
Strings terms_of(std::string_view text) {
  TermSet set;
  add_lookup_terms(text, set);
  return Strings(set.begin(), set.end());
}

}  // namespace

TEST(LookupTerms, WordsAndWholeText) {
  struct Case {
    std::string text;
    Strings terms;  // in set (byte) order
  };
  // A word breaks before a capital that follows a lower-case letter or a digit, so a run of
  // capitals stays with what comes after it: "IOErrorCode" gives "ioerror" and "code". One-letter
  // pieces are dropped. The whole text is added too, lower-cased, keeping "_" and "-" but losing
  // "/", "." and bytes outside ASCII, which is why "a/b.c" leaves only "abc".
  const std::vector<Case> cases = {
      {"a", {}},
      {"ab", {"ab"}},
      {"fooBar", {"bar", "foo", "foobar"}},
      {"parseJSONValue", {"jsonvalue", "parse", "parsejsonvalue"}},
      {"IOErrorCode", {"code", "ioerror", "ioerrorcode"}},
      {"get2FA", {"fa", "get2", "get2fa"}},
      {"a1b2", {"a1b2"}},
      {"snake_case-name", {"case", "name", "snake", "snake_case-name"}},
      {"src/lib/foo_bar.ts", {"bar", "foo", "lib", "src", "srclibfoo_barts", "ts"}},
      {"a/b.c", {"abc"}},
      {"na\xc3\xafve", {"na", "nave", "ve"}},
      {"", {}},
      {std::string("ab\0cd", 5), {"ab", "abcd", "cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms_of(c.text), c.terms) << c.text;
}

TEST(LookupTerms, HitTermsJoinNameAndPath) {
  graph::CodeQueryHit hit;
  hit.name = "fooBar";
  hit.file_path = "src/foo_bar.ts";
  // "foo" and "bar" come from the name and again from the path; the set merges them.
  TermSet terms = lookup_terms_of_hit(hit);
  EXPECT_EQ(Strings(terms.begin(), terms.end()), (Strings{"bar", "foo", "foobar", "src", "srcfoo_barts", "ts"}));
}

TEST(LookupTerms, ShardOfTerm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foobar", "28"}, {"foo", "37"}, {"bar", "1a"}, {"ab", "2a"}, {"src", "09"}, {"ts", "30"}, {"run", "0a"},
  };
  // The low six bits of the hash pick one of 64 shards, written as hex: "28" is shard 40.
  for (const auto& [term, id] : cases) EXPECT_EQ(shard_id_text(fnv1a_64(term) & 63), id) << term;
  EXPECT_EQ(shard_id_text(0), "00");
  // Two digits are a minimum width, so a larger number is not cut.
  EXPECT_EQ(shard_id_text(300), "12c");
}

TEST(LookupTerms, HitKeyFields) {
  graph::CodeQueryHit hit{"src/a.ts", "typescript", "function", "run", 3, 9, std::nullopt,
                          graph::CacheFactsLevel::full, "supported_source", "symbol"};
  // The literal is split after some separators because a hex escape would swallow a following hex
  // digit, such as the "f" of "function" or the "3".
  EXPECT_EQ(lookup_hit_key(hit), "src/a.ts\x1ftypescript\x1f" "function\x1frun\x1f" "3\x1f" "9\x1f" "Full\x1fsupported_source");
  graph::CodeQueryHit bare = hit;
  bare.facts_level.reset();
  bare.coverage_kind.reset();
  // An absent optional leaves its field empty but keeps the separator, so later fields cannot
  // shift.
  EXPECT_TRUE(lookup_hit_key(bare).ends_with("9\x1f\x1f"));

  graph::CodeQueryHit other = hit;
  other.signature = "run()";
  other.score_source = "manifest_path";
  // Signature and score source stay out of the key, so hits differing only there count as the
  // same.
  EXPECT_EQ(lookup_hit_key(other), lookup_hit_key(hit));
  other = hit;
  other.language = "javascript";
  EXPECT_NE(lookup_hit_key(other), lookup_hit_key(hit));
  other = hit;
  other.coverage_kind = "unsupported_language";
  EXPECT_NE(lookup_hit_key(other), lookup_hit_key(hit));
  other = hit;
  other.facts_level = graph::CacheFactsLevel::path_only;
  EXPECT_TRUE(lookup_hit_key(other).ends_with("\x1fPathOnly\x1fsupported_source"));
}
