// Workspace mining: the term functions, the cross-repository dead-code
// weighing and merge as tables, similar code on a hand-built home index,
// and similar code and reuse families on small real member shards.
#include "workspace/workspace_mining.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "sql_index/sqlite.h"
#include "test_support.h"
#include "workspace/index_sets.h"
#include "workspace/workspace_patterns.h"
#include "workspace_fixture.h"

namespace workspace {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using test_support::TempDir;
using test_support::write_file;
using Terms = std::set<std::string>;

// ---- term functions ----------------------------------------------------------------

TEST(WorkspaceMiningTerms, SignatureTokensAndJaccard) {
  // Each row pairs a signature text with the exact token set expected. Comparing whole sets means
  // that one extra or missing token fails the row.
  struct Case {
    std::string text;
    Terms tokens;
  };
  // Tokens come out lowercased, may contain underscores and digits, and need at least two bytes:
  // "A" and "b" vanish while "a1" and "x_" stay. Bytes outside ASCII act as separators, so the
  // second row keeps "ber_name". Its literal is split in two because a hex escape takes as many
  // hex digits as follow, and "b" and "e" are hex digits.
  for (const Case& c : std::vector<Case>{
           {"fn parse(A: &str) -> Vec", {"fn", "parse", "str", "vec"}},
           {"\xC3\x9C" "ber_Name a1 b", {"ber_name", "a1"}},
           {"", {}},
           {"x_ Y", {"x_"}},
           {"(a, b, cc)", {"cc"}},
       }) {
    EXPECT_EQ(signature_tokens(c.text), c.tokens) << c.text;
  }
  struct Pair {
    Terms a, b;
    double expected;
  };
  // Two empty sets score 0.0, not 1.0, so symbols without terms never look alike, and the division
  // by an empty union is avoided. In the third row one element is shared out of a union of three,
  // hence 1/3.
  for (const Pair& p : std::vector<Pair>{
           {{}, {}, 0.0},
           {{"a"}, {}, 0.0},
           {{"a", "b"}, {"b", "c"}, 1.0 / 3.0},
           {{"a", "b"}, {"a", "b"}, 1.0},
       }) {
    EXPECT_DOUBLE_EQ(jaccard(p.a, p.b), p.expected);
  }
}

TEST(WorkspaceMiningTerms, ReuseScoreStemsAndSignatureSimilarity) {
  for (const char* stem : {"init", "main", "test", "tostring", "constructor", "index", "handle"}) {
    EXPECT_TRUE(is_generic_stem(stem)) << stem;
  }
  // The match is exact and case-sensitive: "Init" is not generic although "init" is, and a longer
  // word such as "tostrings" does not match by prefix. Callers have to pass the lowercased name.
  for (const char* name : {"parseconfig", "Init", "tostrings"}) EXPECT_FALSE(is_generic_stem(name)) << name;

  // The score is 10 per member, 5 times the signature similarity, and the symbol count: 10 * 2 + 5
  // * 0.0 + 2 = 22.
  EXPECT_DOUBLE_EQ(reuse_family_score(2, 0.0, 2), 22.0);
  // 10 * 3 + 5 * 0.5 + 10 = 42.5, where the last 10 stands for a count of 40. Without the cap, one
  // member with many same-named functions would outrank a family spread over more members.
  EXPECT_DOUBLE_EQ(reuse_family_score(3, 0.5, 40), 42.5);  // the count counts at most 10

  // Builds a family reference that has nothing but a signature, leaving the other fields at their
  // defaults, so the similarity results below depend on the signatures alone.
  auto ref = [](std::optional<std::string> signature) {
    SqlWorkspaceReuseFamilyRef r;
    r.signature = std::move(signature);
    return r;
  };
  EXPECT_DOUBLE_EQ(reuse_signature_similarity({ref(std::nullopt), ref(std::nullopt)}), 0.0);
  // "x" is a one-byte token and is dropped, so its set is empty like that of a missing signature.
  // One usable set is left, which makes no pair, and the result is 0.0 instead of a division by
  // zero pairs.
  EXPECT_DOUBLE_EQ(reuse_signature_similarity({ref("fn a(bb)"), ref("x"), ref(std::nullopt)}), 0.0);
  // Pairs: {fn,bb}-{fn,bb} 1, {fn,bb}-{fn,cc} 1/3, {fn,bb}-{fn,cc} 1/3.
  EXPECT_DOUBLE_EQ(reuse_signature_similarity({ref("fn(bb)"), ref("fn(bb)"), ref("fn(cc)")}), (1.0 + 2.0 / 3.0) / 3.0);
  // Only the first 8 non-empty sets enter: a ninth different one changes nothing.
  std::vector<SqlWorkspaceReuseFamilyRef> same(8, ref("fn(bb)"));
  // The ninth signature shares no token with the others. If it entered, 8 of 36 pairs would score
  // 0 and the average would fall to 28/36, about 0.78, so an exact 1.0 proves that it was cut off.
  auto with_ninth = same;
  with_ninth.push_back(ref("zz(yy)"));
  EXPECT_DOUBLE_EQ(reuse_signature_similarity(with_ninth), 1.0);
}

// ---- dead-code weighing ---------------------------------------------------------------

WorkspaceMemberDeadCodeCandidate candidate(std::optional<std::string> name, double confidence,
                                           std::optional<std::string> path = std::nullopt) {
  // Fills in the fields the weighing tests look at. The path is given without a member prefix,
  // since adding the prefix is part of what the tests check.
  WorkspaceMemberDeadCodeCandidate c;
  c.candidate_kind = "unused_export";
  c.confidence = confidence;
  c.display_name = std::move(name);
  c.path = std::move(path);
  // The JSON object stands for the member's own record. The weighing has to carry it through
  // unchanged, which the tests check by comparing it and by reading candidateKind back out of the
  // final JSON.
  c.candidate = json::Value::object();
  c.candidate.set("candidateKind", c.candidate_kind);
  return c;
}

TEST(WorkspaceDeadCodeWeighing, SpecifierNamesMember) {
  // Member "a" can be named in two ways: by one of these package names, or by its key "a" as a
  // path segment. The table below covers both.
  const std::set<std::string> packages = {"@acme/core"};
  struct Case {
    const char* specifier;
    bool names;
  };
  // A package name matches when it is the whole specifier or is followed by a slash, which is why
  // "@acme/corex" fails. The key must be the whole specifier, its first segment, or a segment with
  // a slash on both sides, so "ab/x" does not match "a".
  for (const Case& c : std::vector<Case>{
           {"@acme/core", true},
           {"@acme/core/x", true},
           {"@acme/corex", false},
           {"a", true},
           {"a/util", true},
           {"../../a/src/util", true},  // the key between two slashes
           {"lib/a", false},            // the key at the end does not count
           {"./util", false},
           {"", false},
           {"ab/x", false},
       }) {
    EXPECT_EQ(specifier_names_member(c.specifier, "a", packages), c.names) << c.specifier;
  }
}

TEST(WorkspaceDeadCodeWeighing, DemotedCorroboratedOrNeither) {
  // imports maps an imported name to pairs of importing member and specifier. The four entries
  // cover an import that names member "a", one made by "a" itself, one with a relative specifier
  // from another member, and one with an empty specifier.
  WorkspaceImportEvidence evidence;
  evidence.packages["a"] = {"@acme/core"};
  // Member "b" imports the name twice through different specifiers, yet the expected importer list
  // is {"b", "c"}: importers are distinct members, not import statements.
  evidence.imports["parseConfig"] = {{"b", "@acme/core/x"}, {"b", "@acme/core/y"}, {"c", "@acme/core"}};
  evidence.imports["ownOnly"] = {{"a", "./own"}};
  evidence.imports["relative"] = {{"b", "./relative"}};
  evidence.imports["blank"] = {{"b", ""}};

  struct Case {
    WorkspaceMemberDeadCodeCandidate in;
    double adjusted;
    std::vector<std::string> importers;
    bool unreferenced;
  };
  // An import from another member that names "a" cuts the confidence to a quarter: 0.8 becomes
  // 0.2. With no import from another member it grows by a factor of 1.15: 0.5 becomes 0.575, while
  // 0.9 would reach 1.035 and stops at 0.99. An import whose specifier does not name "a" leaves
  // the value alone, because it neither proves nor rules out a use.
  for (const Case& c : std::vector<Case>{
           {candidate("parseConfig", 0.8), 0.2, {"b", "c"}, false},
           {candidate("ownOnly", 0.9), 0.99, {}, true},
           {candidate("ownOnly", 0.5), 0.575, {}, true},
           {candidate("neverImported", 0.5), 0.575, {}, true},
           {candidate("relative", 0.6), 0.6, {}, false},
           {candidate("blank", 0.6), 0.6, {}, false},
           {candidate(std::nullopt, 0.6), 0.6, {}, false},
           {candidate("x", 0.6), 0.6, {}, false},  // under two bytes: never looked up
       }) {
    SqlWorkspaceDeadCodeCandidate out = weigh_dead_code_candidate("a", c.in, evidence);
    std::string name = c.in.display_name.value_or("(none)");
    // The adjusted value is a product of decimal fractions that binary floating point cannot hold
    // exactly, so it gets a tolerance. The original confidence is compared exactly because it must
    // be handed on untouched beside the adjusted one.
    EXPECT_NEAR(out.adjusted_confidence, c.adjusted, 1e-12) << name;
    EXPECT_EQ(out.confidence, c.in.confidence) << name;
    EXPECT_EQ(out.cross_repo_imported_by, c.importers) << name;
    EXPECT_EQ(out.cross_repo_unreferenced, c.unreferenced) << name;
    EXPECT_EQ(out.repo_id, "a");
    EXPECT_EQ(out.candidate, c.in.candidate);
  }
  // The path is member-qualified; the record's JSON carries the fixed words.
  json::Value v = to_json(weigh_dead_code_candidate("a", candidate("ownOnly", 0.5, "src/own.ts"), evidence));
  // Paths from different members can be equal, so the weighing puts the member key and a colon in
  // front: "src/own.ts" becomes "a:src/own.ts".
  EXPECT_EQ(v.find("path")->as_string(), "a:src/own.ts");
  EXPECT_EQ(v.find("memoryStatus")->as_string(), "candidate");
  EXPECT_EQ(v.find("belief")->as_string(), "local");
  EXPECT_EQ(v.find("candidate")->find("candidateKind")->as_string(), "unused_export");
}

TEST(WorkspaceDeadCodeWeighing, MissingEvidenceNeverCorroboratesButImportsStillDemote) {
  WorkspaceImportEvidence evidence;
  evidence.complete = false;  // a member's shard was missing or stale
  evidence.imports["shared"] = {{"b", "a/shared"}};
  // No import of "lonely" is known, but with a shard unread that absence proves nothing. The
  // confidence therefore stays at 0.5 instead of rising to 0.575.
  auto unreferenced = weigh_dead_code_candidate("a", candidate("lonely", 0.5), evidence);
  EXPECT_FALSE(unreferenced.cross_repo_unreferenced);
  EXPECT_DOUBLE_EQ(unreferenced.adjusted_confidence, 0.5);
  // An import that was found remains valid whatever else is missing, so the cut to a quarter still
  // applies. The specifier "a/shared" names the member through its key as the first segment.
  auto imported = weigh_dead_code_candidate("a", candidate("shared", 0.8), evidence);
  EXPECT_DOUBLE_EQ(imported.adjusted_confidence, 0.2);
  EXPECT_EQ(imported.cross_repo_imported_by, std::vector<std::string>{"b"});
}

// Makes n records named key1 to keyN, so that the order of a merged list can be read from the
// names alone.
std::vector<SqlWorkspaceDeadCodeCandidate> records(const std::string& key, int n) {
  std::vector<SqlWorkspaceDeadCodeCandidate> out;
  for (int i = 1; i <= n; ++i) {
    SqlWorkspaceDeadCodeCandidate r;
    r.repo_id = key;
    r.display_name = key + std::to_string(i);
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> names(const std::vector<SqlWorkspaceDeadCodeCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.display_name.value_or(""));
  return out;
}

TEST(WorkspaceDeadCodeWeighing, RoundRobinMergeAndMemberOrder) {
  // Each round takes one record from every list that still has some: a1 and b1, then a2 because b
  // is used up, then a3, where the limit of 4 stops the merge with a4 and a5 left out.
  EXPECT_EQ(names(merge_round_robin({records("a", 5), records("b", 1)}, 4)),
            (std::vector<std::string>{"a1", "b1", "a2", "a3"}));
  // A limit above the total of five returns everything. After two rounds "a" is empty and b3
  // follows on its own.
  EXPECT_EQ(names(merge_round_robin({records("a", 2), records("b", 3)}, 100)),
            (std::vector<std::string>{"a1", "b1", "a2", "b2", "b3"}));
  EXPECT_TRUE(merge_round_robin({}, 4).empty());

  // The sort goes by adjusted confidence, highest first, then by path. a2 leads with 0.9; the
  // other three tie at 0.5, where a3 has no path, a4 has "a:a.ts" and a1 has "a:z.ts".
  auto list = records("a", 4);
  list[0].adjusted_confidence = 0.5;
  list[0].path = "a:z.ts";
  list[1].adjusted_confidence = 0.9;
  list[1].path = "a:b.ts";
  list[2].adjusted_confidence = 0.5;  // no path: before the ones with a path
  list[3].adjusted_confidence = 0.5;
  list[3].path = "a:a.ts";
  order_member_dead_code_candidates(list);
  EXPECT_EQ(names(list), (std::vector<std::string>{"a2", "a3", "a4", "a1"}));
}

// ---- similar code on a hand-built home index ------------------------------------------

struct Sym {
  // The id doubles as the start and end line of the symbol, so it must be positive and unique
  // within one index. An empty terms list writes no term rows, which makes the search fall back to
  // name and signature.
  std::int64_t id;
  std::string name;
  std::optional<std::string> signature;
  std::vector<std::string> terms;
};

// The empty catalog searches the home index as member "repo".
void add_symbols(sql_index::Connection& db, const std::vector<Sym>& symbols) {
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF; BEGIN").ok());
  for (const Sym& s : symbols) {
    // The stable key is "k:" plus the name, and the tests pass it back as the search key. Names
    // must therefore differ within one index.
    ASSERT_TRUE(db.execute("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (?1, ?2, "
                           "'symbol', 1, ?3)",
                           s.id, "k:" + s.name, s.name)
                    .ok());
    // ?1 is used three times, as node id, start line and end line. name_norm is filled with
    // lower() here because no ingest runs over these rows.
    ASSERT_TRUE(db.execute("INSERT INTO symbols(node_id, file_id, name, name_norm, kind, start_line, end_line, "
                           "signature) VALUES (?1, 1, ?2, lower(?2), 'function', ?1, ?1, ?3)",
                           s.id, s.name, s.signature)
                    .ok());
    for (const std::string& t : s.terms) {
      ASSERT_TRUE(db.execute("INSERT INTO symbol_terms(term, node_id, file_id, term_kind, weight) VALUES (?1, ?2, 1, "
                             "'name', 1.0)",
                             t, s.id)
                      .ok());
    }
  }
  ASSERT_TRUE(db.exec("COMMIT").ok());
}

struct HomeIndex {
  TempDir dir;
  // art is initialized from dir, and members are initialized in declaration order, so dir must
  // stay declared first. The expected member key "repo" appears in this fixture solely as a
  // component of this path.
  fs::path art = dir / "repo/.quor/zero-rirudoraruvu";
  HomeIndex(const std::vector<Sym>& symbols) {
    // The connection lives for the length of the constructor; the searches later open the index
    // again through its path.
    auto db = workspace_test::home_index(art);
    workspace_test::add_files(db, {{1, "src/a.ts"}});
    add_symbols(db, symbols);
  }
  SqlSimilarCodeReport similar(std::optional<std::string> key, std::optional<std::string> query = {},
                               std::uint64_t limit = 20) {
    auto r = similar_code_sql(art, std::nullopt, key, query, limit, std::nullopt);
    // A failed search is recorded as a test failure, and the empty report returned after it lets
    // the test go on without reading a value that is not there.
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : SqlSimilarCodeReport{};
  }
};

// Returns the first result with this display name, or nullptr. The pointer leads into the report's
// own list, so the report has to be kept in a variable for as long as the pointer is used.
const SqlSimilarHit* hit(const SqlSimilarCodeReport& r, const std::string& name) {
  for (const auto& h : r.results)
    if (h.display_name == name) return &h;
  return nullptr;
}

TEST(SimilarCode, SharedTermMinimumSignatureBonusAndFallback) {
  // Symbols 1 to 4 overlap in graded steps, so the needed number of shared terms can be tested
  // from a target with three terms and from one with four. Symbols 5 and 6 have no term rows: one
  // has a signature to fall back on, the other has nothing usable.
  HomeIndex home({
      {1, "three", std::nullopt, {"alpha", "beta", "gamma"}},
      {2, "four", std::nullopt, {"alpha", "beta", "gamma", "delta"}},
      {3, "oneShared", "fn alpha(beta)", {"alpha", "zeta"}},
      {4, "twoShared", std::nullopt, {"alpha", "beta", "zeta"}},
      {5, "parseConfig", "fn parse(A: &str) -> Vec", {}},
      {6, "x", std::nullopt, {}},
      {7, "parser", std::nullopt, {"parse", "vec"}},
  });

  auto three = home.similar(std::string("k:three"), std::string("four"));  // the key wins over the query
  EXPECT_EQ(three.warnings, std::vector<std::string>{"no_index_set_members_single_shard_mode"});
  ASSERT_TRUE(three.target);
  EXPECT_EQ(three.target->repo_id, "repo");
  EXPECT_EQ(three.target->display_name, "three");
  EXPECT_EQ(three.target->path, "repo:src/a.ts");
  EXPECT_EQ(three.target->term_source, "symbol_terms");
  EXPECT_EQ(three.target->term_count, 3u);
  ASSERT_EQ(three.members.size(), 1u);
  EXPECT_EQ(three.members[0].member_key, "repo");
  EXPECT_EQ(three.members[0].participation, "queried");
  EXPECT_EQ(hit(three, "three"), nullptr);  // never the target itself
  const SqlSimilarHit* one = hit(three, "oneShared");
  ASSERT_NE(one, nullptr);  // three terms: one shared term is enough
  EXPECT_EQ(one->shared_terms, 1u);
  // jaccard({alpha,beta,gamma},{alpha,zeta}) + 0.1 x jaccard(target, {fn,alpha,beta})
  EXPECT_DOUBLE_EQ(one->similarity, 0.25 + 0.1 * 0.5);
  EXPECT_EQ(one->signature, "fn alpha(beta)");  // hot member
  EXPECT_EQ(one->path, "repo:src/a.ts");
  EXPECT_EQ(one->tier, "hot");
  // Stops the test before results[0] is read from a list that might be empty.
  ASSERT_GE(three.results.size(), 2u);
  // "four" leads with 0.75, ahead of "twoShared" with 2/4 = 0.5 and "oneShared" with 0.30, so the
  // results are ordered by falling similarity.
  EXPECT_EQ(three.results[0].display_name, "four");  // 3/4

  auto four = home.similar(std::string("k:four"));
  // The signature of "oneShared" contains both alpha and beta, yet the symbol is left out. The
  // minimum counts shared term rows; signature tokens add to the similarity but do not help a
  // symbol to qualify.
  EXPECT_EQ(hit(four, "oneShared"), nullptr);  // four terms: two shared needed
  ASSERT_NE(hit(four, "twoShared"), nullptr);
  EXPECT_EQ(hit(four, "twoShared")->shared_terms, 2u);

  auto limited = home.similar(std::string("k:four"), std::nullopt, 0);  // 0 reads as 1
  EXPECT_EQ(limited.results.size(), 1u);
  // Both "three" and "twoShared" qualify for this target, so result_count gives the number of rows
  // returned after the limit, not the number of matches.
  EXPECT_EQ(limited.result_count, 1u);

  // The query differs from "parseConfig" in case and has a dot in it, yet it finds the symbol.
  // Since that symbol has no term rows, its terms are made from the signature tokens plus the
  // lowercased name.
  auto fallback = home.similar(std::nullopt, std::string("Parse.Config"));
  ASSERT_TRUE(fallback.target);
  EXPECT_EQ(fallback.target->stable_key, "k:parseConfig");
  EXPECT_EQ(fallback.target->term_source, "name_signature_fallback");
  EXPECT_EQ(fallback.target->term_count, 5u);  // fn, parse, str, vec, parseconfig
  // "parser" has the terms parse and vec. With five target terms two shared ones are needed, and
  // it has exactly two.
  ASSERT_NE(hit(fallback, "parser"), nullptr);

  // "x" has no term rows and no signature, and its one-byte name gives no token. The target is
  // still reported, but with no terms to look for no member is searched, hence the empty member
  // list.
  auto bare = home.similar(std::string("k:x"));
  ASSERT_TRUE(bare.target);
  EXPECT_EQ(bare.target->term_count, 0u);
  EXPECT_EQ(bare.target->term_source, "");
  EXPECT_TRUE(bare.members.empty());
  EXPECT_EQ(bare.warnings.back(), "target_has_no_terms_or_signature");

  // With neither a key nor a query the call still succeeds: it returns a report without a target,
  // and the reason is its last warning.
  auto none = home.similar(std::nullopt);
  EXPECT_FALSE(none.target);
  EXPECT_EQ(none.warnings.back(), "target_not_found_in_any_queryable_member");
}

TEST(SimilarCode, TermListBeyondTheVariableLimitGivesTheSameRows) {
  // More signature tokens than the library lets one statement bind.
  int max_variables = 0;
  {
    // The limit belongs to a connection, so it is read from a throwaway database opened through
    // the same wrapper that the search code uses.
    TempDir probe;
    auto db = sql_index::Connection::open(probe / "p.sqlite", sql_index::OpenMode::create);
    ASSERT_TRUE(db.ok());
    // Passing -1 reads the limit and leaves it as it is.
    max_variables = sqlite3_limit(db->raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  }
  std::string signature;
  // Tokens t0, t1 and so on are all distinct and at least two bytes long, so none is dropped or
  // merged, and the target ends up with at least ten terms more than one statement can bind.
  for (int i = 0; i < max_variables + 10; ++i) signature += "t" + std::to_string(i) + " ";
  HomeIndex home({
      {1, "huge", signature, {}},
      {2, "near", std::nullopt, {"t5", "t77", "other"}},
      {3, "far", std::nullopt, {"t5"}},
  });
  auto r = home.similar(std::string("k:huge"));
  ASSERT_TRUE(r.target);
  EXPECT_GT(r.target->term_count, static_cast<std::uint64_t>(max_variables));
  ASSERT_EQ(r.members.size(), 1u);
  // A member whose query failed would carry a warning here. Its absence shows that the long term
  // list was handled, and the result below shows that no matching term was lost.
  EXPECT_EQ(r.members[0].warning, std::nullopt);
  ASSERT_EQ(r.results.size(), 1u);  // "far" shares one term, two are needed
  EXPECT_EQ(r.results[0].display_name, "near");
  EXPECT_EQ(r.results[0].shared_terms, 2u);
}

// ---- real member shards ----------------------------------------------------------------

struct MiningWorkspace {
  // Holds the home directory with the catalog next to the roots of the members, all under one
  // temporary directory. dir has to come before art, which is built from it.
  TempDir dir;
  fs::path art = dir / "home";

  // Enters a member in the set "s" without building its shard; that happens in the ingest before a
  // mining call. The root may therefore be missing, which some tests use on purpose. With
  // own_shard_root the shard goes to shards/<key> instead of the default place.
  void add(const std::string& key, residency::SqlRepoRole role, residency::SqlResidencyTier tier, bool own_shard_root = false) {
    auto m = workspace_test::member_input("s", key, (dir / key).string(), role, tier);
    m.projection = residency::SqlMemberProjection::full;
    if (own_shard_root) m.shard_root = (dir / "shards" / key).string();
    auto r = index_set_add_sql(art, m);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
};

void write_member(const fs::path& root, const std::string& unique) {
  write_file(root / "src/config.ts",
             "export function parseConfig(text: string): Config { return JSON.parse(text); }\n"
             "export function init(): void {}\n"
             "export function store(): void {}\n"
             "export function stream(): void {}\n");  // the seventh data-flow term, never searched
  // The names in config.ts are the same in all members written this way, whereas this function
  // exists in one member alone. Callers pass names ending in "Only", which the reuse test looks
  // for to make sure that such a symbol forms no family.
  write_file(root / ("src/" + unique + ".ts"), "export function " + unique + "(): number { return 1; }\n");
}

// Returns nullptr when the member has no receipt, which is itself an outcome that tests check.
// Where the result is dereferenced directly, the member must be known to be in the report.
const SqlWorkspaceMemberReceipt* receipt(const std::vector<SqlWorkspaceMemberReceipt>& members,
                                         const std::string& key) {
  for (const auto& m : members)
    if (m.member_key == key) return &m;
  return nullptr;
}

TEST(WorkspaceMining, EmptyCatalogReports) {
  TempDir dir;
  fs::path art = dir / "home";
  fs::create_directories(art);
  // The last argument asks for the families to be stored. With no member in the catalog there is
  // nothing to store, so local_artifact_writes has to stay false in spite of it.
  auto reuse = workspace_reuse_sql(art, std::nullopt, 50, std::nullopt, true);
  ASSERT_TRUE(reuse.ok()) << reuse.error().message;
  EXPECT_EQ(reuse->warnings, std::vector<std::string>{"no_index_set_members_registered_use_index_set_add"});
  EXPECT_EQ(reuse->safety_language, (std::vector<std::string>{"report_only_no_destructive_actions",
                                                               "candidates_require_verification_before_any_removal",
                                                               "cross_repo_evidence_is_local_belief_not_team_truth"}));
  EXPECT_EQ(reuse->member_count, 0u);
  EXPECT_FALSE(reuse->local_artifact_writes);
  auto dead = workspace_dead_code_sql(art, std::nullopt, std::nullopt, 100, std::nullopt);
  ASSERT_TRUE(dead.ok()) << dead.error().message;
  EXPECT_EQ(dead->warnings, std::vector<std::string>{"no_index_set_members_registered_use_index_set_add"});
  EXPECT_FALSE(dead->destructive_action_allowed);
  // The flag is checked in the JSON as well as in the struct, since readers of the output see just
  // the JSON.
  EXPECT_EQ(to_json(*dead).find("destructiveActionAllowed")->as_bool(), false);
  EXPECT_EQ(dead->safety_language, report_only_safety_language());
}

TEST(WorkspaceMining, KillSwitchFailsEveryOperation) {
  TempDir dir;
  fs::create_directories(dir / "home");
  ::setenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED", "1", 1);
  // All four operations run while the variable is set, and it is removed before the first check.
  // The environment belongs to the whole process, so a variable left behind would make later tests
  // fail too.
  auto reuse = workspace_reuse_sql(dir / "home", std::nullopt, 5, std::nullopt, false);
  auto similar = similar_code_sql(dir / "home", std::nullopt, std::nullopt, std::string("x"), 5, std::nullopt);
  auto dead = workspace_dead_code_sql(dir / "home", std::nullopt, std::nullopt, 5, std::nullopt);
  auto patterns = patterns_sql(dir / "home", std::nullopt, std::nullopt, std::nullopt, 5, std::nullopt);
  ::unsetenv("QUOR_SQL_CODE_INTELLIGENCE_DISABLED");
  for (const support::Error* e : {&reuse.error(), &similar.error(), &dead.error(), &patterns.error()}) {
    EXPECT_EQ(e->kind, support::ErrorKind::permission_denied);
    EXPECT_EQ(e->message, "QUOR_SQL_CODE_INTELLIGENCE_DISABLED disables SQL code intelligence");
  }
  // The refusal has to come before the home index is opened, as opening it could leave a new
  // database file behind.
  EXPECT_FALSE(fs::exists(dir / "home/code-index.sqlite"));
}

TEST(WorkspaceMining, SimilarCodeAndReuseAcrossTwoHotMembers) {
  MiningWorkspace w;
  // The sources are written before the mining call, because the ingest inside that call builds the
  // shards from them.
  write_member(w.dir / "api", "apiOnly");
  write_member(w.dir / "web", "webOnly");
  w.add("api", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  w.add("web", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot, true);
  // Outcomes of members that cannot be read.
  fs::create_directories(w.dir / "bad" / "code-index.sqlite");  // exists, does not open
  // With a summary in place the ingest takes the shard as built and leaves it alone, so the
  // directory standing where the database should be survives until the mining tries to open it.
  write_file(w.dir / "bad/summary.json", "{}");
  // Its root is gone, so the ingest before the mining cannot build it again.
  write_file(w.dir / "shards/stale/code-index.sqlite", "not a database, but long enough to be read as a header");
  // SQLite reads a file's header at the first access, not when opening it. This shard therefore
  // opens and fails afterwards, which gives it a different warning from "bad", whose open call
  // already fails.
  write_file(w.dir / "shards/stale/summary.json", "{}");
  w.add("stale", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot, true);
  {
    // add() cannot be used here, because the root and the shard of this member need names that do
    // not follow from its key.
    auto m = workspace_test::member_input("s", "bad", (w.dir / "badroot").string(), residency::SqlRepoRole::product,
                                          residency::SqlResidencyTier::hot);
    fs::create_directories(w.dir / "badroot");
    m.shard_root = (w.dir / "bad").string();
    ASSERT_TRUE(index_set_add_sql(w.art, m).ok());
  }
  w.add("gone", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);  // root missing: never built
  w.add("gen", residency::SqlRepoRole::generated_build, residency::SqlResidencyTier::hot);

  // Similar code: found in the first member ("api"), never itself.
  auto similar = similar_code_sql(w.art, std::string("s"), std::nullopt, std::string("parseConfig"), 20, std::nullopt);
  ASSERT_TRUE(similar.ok()) << similar.error().message;
  ASSERT_TRUE(similar->target);
  EXPECT_EQ(similar->target->repo_id, "api");
  EXPECT_EQ(similar->target->term_source, "symbol_terms");
  bool found_web = false;
  for (const auto& h : similar->results) {
    // Both the member and the stable key are compared, since equal sources in two members give
    // equal stable keys, as the "store" seeds further down show. Excluding by stable key alone
    // would hide the copy in "web".
    EXPECT_FALSE(h.repo_id == "api" && h.stable_key == similar->target->stable_key) << h.path;
    if (h.repo_id == "web" && h.display_name == "parseConfig") found_web = true;
  }
  EXPECT_TRUE(found_web);
  ASSERT_NE(receipt(similar->members, "stale"), nullptr);
  // The similar-code search and the reuse mining word the same unreadable shard differently; the
  // reuse receipt for "stale" below says member_schema_stale.
  EXPECT_EQ(receipt(similar->members, "stale")->warning, "symbol_terms_not_materialized_or_schema_stale");
  EXPECT_EQ(receipt(similar->members, "gone"), nullptr);  // no database: not queryable

  // Reuse families.
  auto reuse = workspace_reuse_sql(w.art, std::string("s"), 50, std::nullopt, true);
  ASSERT_TRUE(reuse.ok()) << reuse.error().message;
  EXPECT_EQ(reuse->member_count, 6u);
  // All six catalog members get a receipt, but just "api" and "web" have a shard that can be read.
  // The other four must not make the whole operation fail.
  EXPECT_EQ(reuse->queried_member_count, 2u);
  ASSERT_EQ(reuse->members.size(), 6u);
  struct Outcome {
    const char* key;
    const char* participation;
    std::optional<std::string> warning;
  };
  for (const Outcome& o : std::vector<Outcome>{
           {"api", "queried", std::nullopt},
           {"web", "queried", std::nullopt},
           {"bad", "error", "member_shard_open_failed"},
           {"stale", "error", "member_schema_stale"},
           {"gone", "missing_index", "member_shard_missing_run_workspace_ingest_sql"},
           {"gen", "skipped", std::nullopt},
       }) {
    const SqlWorkspaceMemberReceipt* m = receipt(reuse->members, o.key);
    ASSERT_NE(m, nullptr) << o.key;
    EXPECT_EQ(m->participation, o.participation) << o.key;
    EXPECT_EQ(m->warning, o.warning) << o.key;
  }
  EXPECT_GT(receipt(reuse->members, "api")->result_count, 0u);
  // The pointer leads into the families held by reuse. The second mining run further down discards
  // its report instead of assigning it to reuse, so the pointer stays valid to the end of the
  // test.
  const SqlWorkspaceReuseFamily* family = nullptr;
  for (const auto& f : reuse->families) {
    EXPECT_EQ(f.shape_key.find(":init"), std::string::npos) << f.shape_key;  // generic stem
    EXPECT_EQ(f.shape_key.find("only"), std::string::npos) << f.shape_key;   // one member only
    // A shape key is the symbol kind, a colon and the lowercased name. Matching the end of it
    // keeps the test independent of the kind the indexer assigns.
    if (f.shape_key.ends_with(":parseconfig")) family = &f;
  }
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->repo_spread, 2u);
  EXPECT_EQ(family->symbol_count, 2u);
  // Two members and two symbols give 10 * 2 + 2 = 22 before signatures count. Similarity can add
  // up to 5, and the next check works out the exact value from the similarity the report gives.
  EXPECT_GE(family->score, 22.0);
  EXPECT_DOUBLE_EQ(family->score, reuse_family_score(2, family->signature_similarity, 2));
  ASSERT_EQ(family->refs.size(), 2u);
  EXPECT_EQ(family->refs[0].path, "api:src/config.ts");
  EXPECT_EQ(family->refs[1].path, "web:src/config.ts");
  EXPECT_EQ(family->display_name, "parseConfig");
  // Storing was requested, so each reported family must have been written as one pattern.
  EXPECT_EQ(reuse->patterns_written, reuse->family_count);
  EXPECT_TRUE(reuse->local_artifact_writes);
  EXPECT_TRUE(reuse->warnings.empty()) << reuse->warnings.front();

  // The stored pattern, and a second run that keeps its creation time.
  const std::string key = "reuse:" + family->shape_key;
  {
    auto home = residency::open_home_index(w.art);
    ASSERT_TRUE(home.ok());
    // The small timestamps serve as markers: after the second run, a creation time still at 5
    // shows that the row was updated in place, and a later update time shows that the run did
    // touch it.
    ASSERT_TRUE(home->execute("UPDATE code_patterns SET created_at_ms = 5, updated_at_ms = 5 WHERE pattern_key = ?1",
                              key)
                    .ok());
  }
  ASSERT_TRUE(workspace_reuse_sql(w.art, std::string("s"), 50, std::nullopt, true).ok());
  {
    auto home = residency::open_home_index(w.art);
    ASSERT_TRUE(home.ok());
    auto stmt = home->prepare(
        "SELECT pattern_kind, description, example_node_ids_json, created_at_ms, updated_at_ms, confidence FROM "
        "code_patterns WHERE pattern_key = ?1");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind(1, key).ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_text(0), "reuse");
    EXPECT_EQ(stmt->column_text(1), "Cross-repo reuse family 'parseConfig' (" + family->symbol_kind + ") across 2 repos");
    // The examples are stored in the order of the family's references. Paths carry the member
    // prefix, without which the two entries would read the same.
    EXPECT_EQ(stmt->column_text(2), "[{\"path\":\"api:src/config.ts\",\"stableKey\":\"" + family->refs[0].stable_key +
                                        "\"},{\"path\":\"web:src/config.ts\",\"stableKey\":\"" +
                                        family->refs[1].stable_key + "\"}]");
    EXPECT_EQ(stmt->column_int64(3), 5);
    EXPECT_GT(stmt->column_int64(4), 5);
    // The stored confidence is the score divided by 40 and capped at 0.99. A family with the
    // lowest score for two members, 22, is stored with 0.55.
    EXPECT_DOUBLE_EQ(stmt->column_double(5), std::min(family->score / 40.0, 0.99));
    // Two runs have stored the same family by now, so a count of 1 shows that the pattern key
    // identifies the row and that no duplicate was added.
    auto count = home->query_int64("SELECT COUNT(*) FROM code_patterns WHERE pattern_key = ?1", key);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1);
  }

  // Patterns: the stored row by kind and by text; the template seeds.
  auto listed = patterns_sql(w.art, std::string("s"), std::string("reuse"), std::string("PARSECONFIG"), 30,
                             std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  // The upper-case text finds the row, so the text filter ignores case.
  ASSERT_EQ(listed->patterns.size(), 1u);
  EXPECT_EQ(listed->patterns[0].pattern_key, key);
  EXPECT_EQ(listed->patterns[0].hit_count, 0);
  EXPECT_EQ(listed->patterns[0].example_refs.size(), 2u);
  EXPECT_FALSE(listed->template_name);
  EXPECT_TRUE(listed->warnings.empty());
  // The text matches the stored row but the kind does not. The empty result shows that both
  // filters must hold together.
  auto other_kind = patterns_sql(w.art, std::string("s"), std::string("cleanup"), std::string("parseconfig"), 30,
                                 std::nullopt);
  ASSERT_TRUE(other_kind.ok());
  EXPECT_TRUE(other_kind->patterns.empty());

  // "Data-Flow" is recognized as the template data_flow despite its capitals and hyphen, so the
  // text selects a template here instead of filtering the patterns.
  auto seeds = patterns_sql(w.art, std::string("s"), std::nullopt, std::string("Data-Flow"), 100, std::nullopt);
  ASSERT_TRUE(seeds.ok()) << seeds.error().message;
  EXPECT_EQ(seeds->template_name, "data_flow");
  // The report lists all eight terms of the template, although not all of them are searched:
  // "stream" is one of them, and the loop below checks that it gives no seed.
  EXPECT_EQ(seeds->template_terms.size(), 8u);
  EXPECT_EQ(seeds->patterns.size(), reuse->family_count);  // a template lists stored patterns unfiltered
  // The call allows 100 results, yet the seeds stop at 30, so they have a cap of their own.
  EXPECT_LE(seeds->seeds.size(), 30u);
  EXPECT_EQ(seeds->seed_count, seeds->seeds.size());
  std::map<std::string, std::string> store_keys;  // member -> stable key
  std::set<std::pair<std::string, std::string>> distinct;
  for (const auto& s : seeds->seeds) {
    // Several template terms can hit the same symbol, so a symbol may appear once per member at
    // most. emplace reports false for a pair that has been seen already.
    EXPECT_TRUE(distinct.emplace(s.repo_id, s.stable_key).second) << s.path;
    EXPECT_NE(s.display_name, "stream");
    if (s.display_name == "store") store_keys[s.repo_id] = s.stable_key;
  }
  // One stable key in two members stays two seeds.
  ASSERT_EQ(store_keys.size(), 2u);
  // operator[] would insert an empty key for a missing member, and two empty keys would compare
  // equal. The size check before this line rules that out.
  EXPECT_EQ(store_keys["api"], store_keys["web"]);
}


// ---- reuse on hand-built shards ------------------------------------------------------

// A member whose shard is written by hand (with a summary, so the ingest
// leaves it alone): `count` functions per name, each with the signature.
void add_built_member(MiningWorkspace& w, const std::string& key,
                      const std::vector<std::tuple<std::string, int, std::optional<std::string>>>& shapes) {
  // The root exists but holds no sources; everything the mining sees comes from the shard written
  // below.
  fs::create_directories(w.dir / key);
  fs::path shard = w.dir / "shards" / key;
  {
    auto db = workspace_test::home_index(shard);
    workspace_test::add_files(db, {{1, "src/a.ts"}});
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF; BEGIN").ok());
    // The id runs on across all shapes instead of restarting for each name. It is part of the
    // stable key, so functions that share a name still get distinct keys, and it also serves as
    // the line number.
    int id = 0;
    for (const auto& [name, count, signature] : shapes) {
      for (int i = 0; i < count; ++i) {
        ++id;
        ASSERT_TRUE(db.execute("INSERT INTO nodes(node_id, stable_key, kind, file_id, display_name) VALUES (?1, ?2, "
                               "'symbol', 1, ?3)",
                               id, key + ":" + std::to_string(id), name)
                        .ok());
        ASSERT_TRUE(db.execute("INSERT INTO symbols(node_id, file_id, name, name_norm, kind, start_line, end_line, "
                               "signature) VALUES (?1, 1, ?2, lower(?2), 'function', ?1, ?1, ?3)",
                               id, name, signature)
                        .ok());
      }
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
  }
  // Written after the block above has closed its scope and before the member is added, so the
  // shard is complete by the time a mining call can see it.
  write_file(shard / "summary.json", "{}");
  w.add(key, residency::SqlRepoRole::product, residency::SqlResidencyTier::hot, true);
}

TEST(WorkspaceReuse, OnlyTwiceTheLimitShapesAreExaminedAndThreeRefsPerMember) {
  MiningWorkspace w;
  // By spread and count: pppp (12), qqqq (11), rrrr (10, alike signatures:
  // the best score), then ssss (2).
  add_built_member(w, "a", {{"Pppp", 11, std::nullopt}, {"Qqqq", 10, std::nullopt}, {"Rrrr", 9, "fn(a: Thing)"},
                            {"Ssss", 1, std::nullopt}, {"Init", 3, std::nullopt}, {"Lone", 4, std::nullopt}});
  add_built_member(w, "b", {{"Pppp", 1, std::nullopt}, {"Qqqq", 1, std::nullopt}, {"Rrrr", 1, "fn(b: Thing)"},
                            {"Ssss", 1, std::nullopt}, {"init", 1, std::nullopt}});
  auto shape_keys = [](const SqlWorkspaceReuseReport& r) {
    std::vector<std::string> out;
    for (const auto& f : r.families) out.push_back(f.shape_key);
    return out;
  };
  // A limit of 1 examines two shapes, pppp and qqqq. Both score 10 * 2 + 10 = 30, as their counts
  // of 12 and 11 are capped at 10, and pppp comes first. rrrr would score 35 but ranks third by
  // count.
  auto one = workspace_reuse_sql(w.art, std::string("s"), 1, std::nullopt, false);
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(shape_keys(*one), std::vector<std::string>{"function:pppp"});  // rrrr was never examined
  // Storing was turned off in this call, yet the flag is true, so it covers more than stored
  // patterns.
  EXPECT_TRUE(one->local_artifact_writes);  // the activity events

  // A limit of 2 examines all four shared shapes: rrrr with 35, pppp and qqqq with 30 each, and
  // ssss with 22. The best two are returned.
  auto two = workspace_reuse_sql(w.art, std::string("s"), 2, std::nullopt, false);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(shape_keys(*two), (std::vector<std::string>{"function:rrrr", "function:pppp"}));
  const SqlWorkspaceReuseFamily& r = two->families[0];
  // The parameter names "a" and "b" are one byte long and drop out, so both signatures reduce to
  // the same two tokens.
  EXPECT_DOUBLE_EQ(r.signature_similarity, 1.0);  // fn, thing in both
  EXPECT_DOUBLE_EQ(r.score, 10 * 2 + 5 * 1.0 + 10);
  const SqlWorkspaceReuseFamily& p = two->families[1];
  // symbol_count covers all twelve functions, although the reference list below is cut to four.
  EXPECT_EQ(p.symbol_count, 12u);
  EXPECT_DOUBLE_EQ(p.score, 30.0);
  ASSERT_EQ(p.refs.size(), 4u);  // three of a's eleven, then b's one
  EXPECT_EQ(p.refs[0].repo_id, "a");
  EXPECT_EQ(p.refs[2].repo_id, "a");
  EXPECT_EQ(p.refs[3].repo_id, "b");
  EXPECT_EQ(p.refs[0].path, "a:src/a.ts");
  EXPECT_EQ(p.refs[0].start_line, 1u);
  EXPECT_FALSE(p.refs[0].signature);
  EXPECT_EQ(two->queried_member_count, 2u);
  // Six shapes were written to "a" and one is dropped as generic. "Lone" still counts although no
  // other member has it, so result_count tells what a member contributed before the families are
  // formed.
  EXPECT_EQ(receipt(two->members, "a")->result_count, 5u);  // init is a generic stem
}

TEST(SimilarCode, ColdMembersGiveNoSignatureAndTheTargetIdElsewhereCounts) {
  MiningWorkspace w;
  // Builds a member from Sym rows, which carry terms and so can be searched for similar code. The
  // inner block ends the connection's scope before the summary is written and the member is added.
  auto shard = [&](const std::string& key, residency::SqlResidencyTier tier, const std::vector<Sym>& symbols) {
    fs::create_directories(w.dir / key);
    {
      auto db = workspace_test::home_index(w.dir / "shards" / key);
      workspace_test::add_files(db, {{1, "src/a.ts"}});
      add_symbols(db, symbols);
    }
    write_file(w.dir / "shards" / key / "summary.json", "{}");
    w.add(key, residency::SqlRepoRole::product, tier, true);
  };
  // "peer" and the symbol in the cold member have the same terms and the same signature, so any
  // difference between the two hits comes from their members.
  shard("hotm", residency::SqlResidencyTier::hot,
        {{1, "target", std::nullopt, {"alpha", "beta"}}, {2, "peer", "fn alpha()", {"alpha", "beta"}}});
  // Node id 1 again, in another member: not the target.
  shard("coldm", residency::SqlResidencyTier::cold, {{1, "other", "fn alpha()", {"alpha", "beta"}}});

  auto all = similar_code_sql(w.art, std::string("s"), std::string("k:target"), std::nullopt, 20,
                              SqlWorkspaceQueryScope::include_cold);
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_TRUE(all->target);
  EXPECT_EQ(all->target->repo_id, "hotm");
  ASSERT_EQ(all->results.size(), 2u);
  for (const auto& h : all->results) {
    EXPECT_EQ(h.signature.has_value(), h.repo_id == "hotm") << h.repo_id;
    // Both terms match, giving 1.0. The signature tokens {fn, alpha} share one of three with
    // {alpha, beta}, which adds 0.1 / 3. The sum goes above 1.0, so a similarity is not bounded by
    // 1.
    EXPECT_DOUBLE_EQ(h.similarity, 1.0 + 0.1 / 3.0) << h.repo_id;  // the bonus counts before the signature is dropped
  }
  EXPECT_EQ(all->results[0].repo_id, "coldm");  // full tie: by path, "coldm:" first
  EXPECT_EQ(all->members.size(), 2u);

  auto near = similar_code_sql(w.art, std::string("s"), std::string("k:target"), std::nullopt, 20,
                               SqlWorkspaceQueryScope::hot_plus_boundary);
  ASSERT_TRUE(near.ok());
  // A cold member outside the scope gets no receipt at all, not one marked as skipped. "peer" is
  // then the single hit.
  ASSERT_EQ(near->members.size(), 1u);
  EXPECT_EQ(near->members[0].member_key, "hotm");
  EXPECT_EQ(near->results.size(), 1u);
}

// ---- dead code on real member shards ----------------------------------------------------

const SqlWorkspaceDeadCodeCandidate* dead(const SqlWorkspaceDeadCodeReport& r, const std::string& repo,
                                          const std::string& name) {
  // Returns the first candidate with this member and name, or nullptr. The pointer leads into the
  // report, which has to outlive it.
  for (const auto& c : r.candidates)
    if (c.repo_id == repo && c.display_name == name) return &c;
  return nullptr;
}

TEST(WorkspaceDeadCode, WeighedAgainstEveryReadableShard) {
  MiningWorkspace w;
  write_file(w.dir / "lib/src/config.ts",
             "export function parseConfig(text: string): string { return text.trim(); }\n"
             "export function lonelyHelper(): number { return 1; }\n");
  // No package manifest is written in this test, so the specifier names "lib" through the member
  // key between two slashes, not through a declared package name.
  write_file(w.dir / "app/src/main.ts", "import { parseConfig } from '@acme/lib/config';\nparseConfig('x');\n");
  // Here the key is the first segment of the specifier, the other way in which a key can match.
  write_file(w.dir / "arc/src/old.ts", "import { lonelyHelper } from 'lib/config';\nlonelyHelper();\n");
  w.add("lib", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  w.add("app", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);
  w.add("arc", residency::SqlRepoRole::archive, residency::SqlResidencyTier::hot);
  w.add("gen", residency::SqlRepoRole::generated_build, residency::SqlResidencyTier::hot);  // never built: blocks nothing

  auto r = workspace_dead_code_sql(w.art, std::string("s"), std::nullopt, 100, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->member_count, 4u);
  // "lib" and "app" supply candidates. "arc" adds its imports as evidence but no candidates of its
  // own, which makes three evidence members. "gen" was never built and counts in neither number.
  EXPECT_EQ(r->decision_member_count, 2u);
  EXPECT_EQ(r->evidence_member_count, 3u);
  EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
  EXPECT_FALSE(r->destructive_action_allowed);
  // "gen" has no shard and still reads as evidence_only without a warning, unlike the missing
  // product member further down.
  for (const char* key : {"arc", "gen"}) EXPECT_EQ(receipt(r->members, key)->participation, "evidence_only");
  EXPECT_EQ(receipt(r->members, "lib")->participation, "queried");
  EXPECT_GT(receipt(r->members, "lib")->result_count, 0u);

  const SqlWorkspaceDeadCodeCandidate* parse = dead(*r, "lib", "parseConfig");
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->cross_repo_imported_by, std::vector<std::string>{"app"});
  // One importing member is enough for the full cut to a quarter.
  EXPECT_DOUBLE_EQ(parse->adjusted_confidence, parse->confidence * 0.25);
  EXPECT_EQ(parse->path, "lib:src/config.ts");
  EXPECT_EQ(parse->candidate.find("displayName")->as_string(), "parseConfig");
  const SqlWorkspaceDeadCodeCandidate* lonely = dead(*r, "lib", "lonelyHelper");
  ASSERT_NE(lonely, nullptr);  // an archive's import still demotes
  EXPECT_EQ(lonely->cross_repo_imported_by, std::vector<std::string>{"arc"});
  EXPECT_GE(r->demoted_by_cross_repo_import, 2u);
  EXPECT_GT(r->corroborated_unreferenced, 0u);
  ASSERT_GE(r->candidates.size(), 2u);
  // "lib" was added before "app", so the catalog order is not the order of adding. A caller that
  // relies on positions has to go by the catalog.
  EXPECT_EQ(r->candidates[0].repo_id, "app");  // round-robin in catalog order
  EXPECT_EQ(r->candidates[1].repo_id, "lib");
  EXPECT_EQ(r->candidate_count, r->candidates.size());

  // A limit of 0 is read as 1, as in the similar-code search.
  auto one = workspace_dead_code_sql(w.art, std::string("s"), std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->candidates.size(), 1u);

  // A member whose shard is missing: nothing is corroborated any more, but
  // imports read from the shards that opened still demote.
  w.add("gone", residency::SqlRepoRole::product, residency::SqlResidencyTier::hot);  // root missing
  auto blind = workspace_dead_code_sql(w.art, std::string("s"), std::nullopt, 100, std::nullopt);
  ASSERT_TRUE(blind.ok());
  // "gone" has a role that needs a shard, so its absence is reported as missing evidence. "gen" is
  // just as absent but adds no warning.
  EXPECT_EQ(blind->warnings, std::vector<std::string>{"member_evidence_missing:gone"});
  EXPECT_EQ(receipt(blind->members, "gone")->participation, "missing_index");
  EXPECT_EQ(receipt(blind->members, "gone")->warning, "member_shard_missing_run_workspace_ingest_sql");
  EXPECT_EQ(blind->decision_member_count, 2u);
  // The same sources gave a count above zero before "gone" was added. One unread member is enough
  // to take the corroboration away from all candidates.
  EXPECT_EQ(blind->corroborated_unreferenced, 0u);
  for (const auto& c : blind->candidates) {
    EXPECT_FALSE(c.cross_repo_unreferenced) << c.display_name.value_or("");
    // Without an importer and without complete evidence nothing may change the value, so the two
    // numbers are compared exactly.
    if (c.cross_repo_imported_by.empty()) {
      EXPECT_EQ(c.adjusted_confidence, c.confidence);
    }
  }
  ASSERT_NE(dead(*blind, "lib", "parseConfig"), nullptr);
  EXPECT_EQ(dead(*blind, "lib", "parseConfig")->cross_repo_imported_by, std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace workspace
