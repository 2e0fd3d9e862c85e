/*
 * Checks that a scope policy always reduces to one canonical JSON text and that its hash is the
 * SHA-256 of that text. A policy is parsed, read into a ScopePolicyInput, canonicalized,
 * serialized and hashed; the helpers canonical() and hash() run that path and stop at the text or
 * the digest. Policies that mean the same must give the same bytes, so most cases deal with
 * defaults, ordering, duplicates and path spelling.
 */
#include "evidence_ledger/scope_hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/utilities.h"
#include "ledger_fixture.h"

namespace {

namespace json = support::json;
using namespace evidence_ledger::scope_hash;
using ledger_test::parse;

// The member order is part of the format: schemaVersion first, the rest alphabetical. Moving a
// member or changing a default changes every hash.
constexpr const char* kEmptyCanonical =
    R"({"schemaVersion":1,"caseSensitive":false,"excludedFiles":[],"excludedPaths":[],"excludedRepos":[],)"
    R"("extensions":[],"gitMode":"","ignoredFilesScanned":false,"includedPaths":[],"includedRepos":[],)"
    R"("indexNestedRepos":false,"maxFiles":null,"nonGitMode":"","respectGitIgnore":false,"symlinkPolicy":""})";
constexpr const char* kEmptyHash = "ba6aaf62ed0bd37dc03f125725efaa88212915223b32e5e5d59262fc3ae81424";

std::string canonical(const std::string& policy) {
  auto input = ScopePolicyInput::from_value(parse(policy));
  EXPECT_TRUE(input.ok()) << policy;
  return input.ok() ? serialize_canonical_scope_policy(canonicalize_scope_policy(*input)) : "";
}

// Returns "" for a refused policy without failing the test, so comparing two hashes means
// something only if both policies are objects.
std::string hash(const std::string& policy) {
  auto input = ScopePolicyInput::from_value(parse(policy));
  return input.ok() ? scope_policy_hash(*input) : "";
}

TEST(ScopeHash, EmptyPolicy) {
  EXPECT_EQ(canonical("{}"), kEmptyCanonical);
  EXPECT_EQ(graph::sha256_hex(kEmptyCanonical), kEmptyHash);
  EXPECT_EQ(hash("{}"), kEmptyHash);
  // Unknown members are ignored, and member names are case-sensitive, so "GitMode" is not gitMode.
  // In the next case, values of the wrong type fall back to their defaults.
  EXPECT_EQ(hash(R"({"foo":1,"GitMode":"x"})"), kEmptyHash);
  EXPECT_EQ(hash(R"({"schemaVersion":2.0,"maxFiles":1.5,"caseSensitive":"true","gitMode":7,"extensions":"a"})"),
            kEmptyHash);
}

// Backslashes become slashes, runs of slashes collapse, then one leading "./" and one trailing
// slash are removed. Collapsing comes first: ".//x//y/" turns into "./x/y/" and then "x/y". Only
// one "./" goes, so "././a" keeps "./a"; inner "." parts, "..", spaces and case stay, and "/"
// itself survives.
TEST(ScopeHash, NormalizeScopePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"./", ""},
      {"/", "/"},
      {"a/", "a"},
      {".//x//y/", "x/y"},
      {"\\\\server\\share\\", "/server/share"},
      {".", "."},
      {"././a", "./a"},
      {"./src//a\\b/", "src/a/b"},
      {"", ""},
      {"//", "/"},
      {" a /", " a "},
      {"../x/", "../x"},
      {"A/B", "A/B"},
      {"x/./y", "x/./y"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_scope_path(c.in), c.out) << c.in;
}

// Lists are sorted by byte value and freed of duplicates, and entries that are not strings are
// dropped. Paths and files are normalized first, so "./x" and "x/" merge into one. Repos and
// extensions are compared as written: "a" and "a/" both stay, as do ".TS" and ".ts".
TEST(ScopeHash, ListsAreCanonical) {
  struct Case {
    const char* policy;
    const char* member;
  } cases[] = {
      {R"({"excludedPaths":["./src//a\\b/","src/a/b","node_modules"]})",
       R"("excludedPaths":["node_modules","src/a/b"])"},
      {R"({"extensions":[".ts",".TS",".ts"]})", R"("extensions":[".TS",".ts"])"},
      {R"({"excludedRepos":["a/","a"]})", R"("excludedRepos":["a","a/"])"},
      {R"({"includedPaths":["b","a",1,null,{"x":1}]})", R"("includedPaths":["a","b"])"},
      {R"({"excludedFiles":["./x","x/"],"includedRepos":["./r"]})", R"("excludedFiles":["x"])"},
      {R"({"includedRepos":["./r","r"]})", R"("includedRepos":["./r","r"])"},
  };
  for (const Case& c : cases) EXPECT_THAT(canonical(c.policy), ::testing::HasSubstr(c.member)) << c.policy;
  EXPECT_EQ(hash(R"({"includedPaths":["b","a","a"]})"), hash(R"({"includedPaths":["a","./b/"]})"));
}

TEST(ScopeHash, ScalarsAndEscaping) {
  // The repeated schemaVersion ends as the string "2", so the default 1 applies, not the earlier
  // -3. Control characters are escaped, while the slash, é and 0x7f are written as they are.
  EXPECT_EQ(
      canonical(R"({"schemaVersion":-3,"caseSensitive":true,"maxFiles":0,"gitMode":"Tracked",)"
                R"("nonGitMode":"a\"b\\c\td\u001fe\u0000\b\f\n\r/é\u007f","respectGitIgnore":true,)"
                R"("ignoredFilesScanned":true,"indexNestedRepos":true,"symlinkPolicy":"follow","schemaVersion":"2"})"),
      R"({"schemaVersion":1,"caseSensitive":true,"excludedFiles":[],"excludedPaths":[],"excludedRepos":[],)"
      R"("extensions":[],"gitMode":"Tracked","ignoredFilesScanned":true,"includedPaths":[],"includedRepos":[],)"
      R"("indexNestedRepos":true,"maxFiles":0,"nonGitMode":"a\"b\\c\td\u001fe\u0000\b\f\n\r/é)"
      "\x7f"
      R"(","respectGitIgnore":true,"symlinkPolicy":"follow"})");
  // Negative versions are kept, and maxFiles goes up to the largest signed 64-bit value; one more
  // becomes null.
  EXPECT_THAT(canonical(R"({"schemaVersion":-3,"maxFiles":9223372036854775807})"),
              ::testing::AllOf(::testing::StartsWith(R"({"schemaVersion":-3,)"),
                               ::testing::HasSubstr(R"("maxFiles":9223372036854775807,)")));
  EXPECT_THAT(canonical(R"({"maxFiles":9223372036854775808})"), ::testing::HasSubstr(R"("maxFiles":null,)"));
}

TEST(ScopeHash, OnlyObjectsArePolicies) {
  for (const char* v : {"[]", "\"s\"", "null", "1", "true"}) {
    auto input = ScopePolicyInput::from_value(parse(v));
    ASSERT_FALSE(input.ok()) << v;
    EXPECT_EQ(input.error().message, "scope policy must be a JSON object");
  }
}

}  // namespace
