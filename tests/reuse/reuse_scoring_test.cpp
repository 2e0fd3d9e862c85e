/*
 * Checks how reuse candidates are split into terms, sorted into families, scored and filtered,
 * using small inputs whose results can be worked by hand. Most cases build their inputs with
 * member(), which derives the terms from path and name, and some then overwrite single fields.
 * Cases that need a graph add edges, call finish() and pass graph and members to
 * multi_signal_evidence for pairs or to score_reuse_group for a whole group. Rounded scores are
 * compared exactly because the keep-or-drop limit is tested to a tenth of a point, while unrounded
 * sums get a small tolerance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reuse/reuse.h"

namespace {

using namespace reuse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a symbol member whose node and file ids are both `id`. Members meant to share a file
// therefore differ in file_id and match by path alone. Terms are computed here once, so a test
// that changes path or display_name later must call set_member_terms again.
ReuseMember member(std::int64_t id, std::string path, std::string name) {
  ReuseMember m;
  m.node_id = id;
  m.file_id = id;
  m.path = std::move(path);
  m.display_name = std::move(name);
  // Reads the fields of m, because path and name have already been moved from.
  m.stable_key = "symbol:" + m.path + "#" + m.display_name;
  // Has to follow the assignments above, since the terms are derived from them; false marks a
  // symbol, true a file.
  set_member_terms(m, false);
  return m;
}

TEST(ReuseTerms, FileMemberTermsComeFromTheFileName) {
  struct Case {
    const char* path;
    std::vector<std::string> terms;
  };
  for (const auto& c : std::vector<Case>{
           {"requests/adapters.py", {"adapters"}},
           {"src/components/billing/InvoiceTable.tsx", {"invoice", "table"}},
           {"lib/billing.test.ts", {"billing"}},
           {"pkg/handlers/.hidden", {"hidden"}},
           {"Makefile", {"makefile"}},
           {"deep/folder/names/io.go", {}},
       }) {
    ReuseMember m;
    m.path = c.path;
    // The display name is the whole path, yet no directory may show up in the terms:
    // "deep/folder/names/io.go" yields nothing, since "io" is dropped and the folders don't stand
    // in for it.
    m.display_name = c.path;
    set_member_terms(m, true);
    EXPECT_EQ(std::vector<std::string>(m.name_terms.begin(), m.name_terms.end()), c.terms) << c.path;
    EXPECT_EQ(m.terms, m.name_terms) << c.path;
  }
  // A symbol keeps its path terms beside its name terms.
  EXPECT_THAT(member(1, "requests/adapters.py", "send").terms, ElementsAre("adapters", "requests", "send"));
}

TEST(ReuseTerms, TermsAndGroupTerms) {
  // "By" and "Id" are dropped here; "get" survives as a term but is removed from the group terms
  // on the next line, so getters don't group by their verb.
  EXPECT_THAT(terms_for("getUserProfileById"), ElementsAre("get", "profile", "user"));
  EXPECT_THAT(group_terms(member(1, "src/a.ts", "getUserProfileById")), ElementsAre("profile", "user"));
  // A space goes in where a lower-case letter or digit meets a capital, not between capitals. So
  // "parseJSONValue" splits once, before the J, and "XMLParser" not at all, while "page2Title"
  // splits after the 2 but not before it.
  EXPECT_EQ(normalize_terms_text("parseJSONValue"), "parse jsonvalue");
  EXPECT_EQ(normalize_terms_text("XMLParser"), "xmlparser");
  EXPECT_EQ(normalize_terms_text("page2Title"), "page2 title");
  // The character after the escapes must not be a hex digit, or the compiler would read it as part
  // of \xA9.
  EXPECT_EQ(normalize_terms_text("a\xC3\xA9z"), "a z");  // one non-ASCII character, one space
  for (const char* name : {"Index", "main", "io"}) EXPECT_THAT(terms_for(name), IsEmpty()) << name;
  // Only stop words in the name: the member groups by its path terms.
  EXPECT_THAT(group_terms(member(1, "web/profile.ts", "main")), ElementsAre("profile"));
  // A digit-only name term keeps the path terms out and is no group term.
  EXPECT_THAT(terms_for("1234"), ElementsAre("1234"));
  EXPECT_THAT(group_terms(member(1, "web/profile.ts", "1234")), IsEmpty());
}

TEST(ReuseTerms, SlugOwnerSurfaceAndNoise) {
  // Runs of other characters become one hyphen and hyphens at the ends go, so "__" gives a single
  // "-" and "***" leaves an empty slug.
  EXPECT_EQ(slug("--User Profile__v2--"), "user-profile-v2");
  EXPECT_EQ(slug("***"), "");
  // Paths under apps/ and packages/ keep two segments, but only if a file follows: in "apps/web"
  // the last segment counts as the file name, leaving "apps". A leading slash makes the first
  // segment empty.
  EXPECT_EQ(owner_surface("apps/web/components/UserCard.tsx"), "apps/web");
  EXPECT_EQ(owner_surface("packages/ui/x.ts"), "packages/ui");
  EXPECT_EQ(owner_surface("apps/web"), "apps");
  EXPECT_EQ(owner_surface("/abs/x.ts"), "");
  EXPECT_EQ(owner_surface("src/a.ts"), "src");
  // A root-level dist/ doesn't count as noise; the directory needs a parent, as in the next line.
  // The hooks/ paths in the family test behave the same way.
  EXPECT_FALSE(is_noise_path("dist/bundle.js"));
  EXPECT_TRUE(is_noise_path("web/dist/bundle.js"));
  EXPECT_TRUE(is_noise_path("web/Card.Test.TS"));
  EXPECT_TRUE(is_noise_path("README.md"));
  EXPECT_TRUE(is_noise_path("a/x.generated.ts"));
  EXPECT_FALSE(is_noise_path("src/lib.ts"));
}

TEST(ReuseFamilies, HooksUiAndContracts) {
  // "use" must be followed by a capital, which rules out "useful" and the bare "use".
  EXPECT_TRUE(is_hook_name("useUserProfile"));
  for (const char* name : {"userProfile", "useful", "use"}) EXPECT_FALSE(is_hook_name(name)) << name;

  auto fams = [](const ReuseMember& m) { return families_for(m); };
  EXPECT_THAT(fams(member(1, "src/state.ts", "useUserProfile")), ElementsAre("hook"));
  // The .tsx file and capitalised name resemble Card below, but under app/hooks/ the result is
  // hook alone.
  EXPECT_THAT(fams(member(1, "app/hooks/Button.tsx", "Button")), ElementsAre("hook"));
  EXPECT_THAT(fams(member(1, "hooks/format.ts", "format")), IsEmpty());
  EXPECT_THAT(fams(member(1, "web/hooks/format.ts", "format")), ElementsAre("hook"));

  ReuseMember ui = member(2, "web/Card.tsx", "Card");
  ui.symbol_kind = "type";
  EXPECT_THAT(fams(ui), ElementsAre("ui_component"));  // a UI type is no contract

  ReuseMember obs = member(3, "src/metrics.ts", "Metric");
  obs.member_role = "dataModel";
  obs.review_family = "observability";
  EXPECT_THAT(fams(obs), ElementsAre("contract", "runtime_observability_policy", "telemetry_contract"));

  ReuseMember backend = member(4, "src/retry.ts", "retryPolicy");
  backend.file_role = "source";
  backend.surface_bucket = "code";
  EXPECT_THAT(fams(backend), ElementsAre("backend_policy"));
  // Setting the review family replaces backend_policy instead of adding a second family beside it.
  backend.review_family = "security";
  EXPECT_THAT(fams(backend), ElementsAre("safety_monitoring_policy"));

  ReuseMember agent = member(5, "src/handoff.rs", "Summary");
  agent.review_family = "agent";
  agent.member_role = "serviceContract";
  // ElementsAre checks order, and "contract" comes first here, so the result is not alphabetical
  // and a reordering of the family checks would fail this line.
  EXPECT_THAT(fams(agent), ElementsAre("contract", "agent_handoff_summary"));

  EXPECT_EQ(reuse_scope_policy_hash().substr(0, 7), "sha256:");
  // 7 characters of prefix plus 64 hex digits of SHA-256.
  EXPECT_EQ(reuse_scope_policy_hash().size(), 71u);
}

TEST(ReuseScoring, WorkedGroupExample) {
  ReuseSignalEvidence signals;
  signals.supported_pair_count = 1;
  signals.supported_file_count = 2;
  signals.average_pair_score = 0.6;
  ReuseScores s = reuse_scores("contract", 2, 2, 4, 2, 2, 0.5, true, signals);
  EXPECT_NEAR(s.boundary_pressure, 0.58, 1e-12);
  EXPECT_NEAR(s.graph_surface_closeness, 0.76, 1e-12);
  EXPECT_NEAR(s.naming_similarity, 0.675, 1e-12);
  EXPECT_NEAR(s.fit_base, 0.687, 1e-12);
  EXPECT_NEAR(s.signal_strength, 0.535, 1e-12);
  // The priority is fit_base as a percentage with one decimal: 0.687 gives 68.7. Being rounded, it
  // can be compared exactly.
  EXPECT_DOUBLE_EQ(s.review_priority_score, 68.7);
  EXPECT_DOUBLE_EQ(s.actionability_score, 61.2);
  EXPECT_DOUBLE_EQ(s.reuse_fit_score, 68.7);
  EXPECT_NEAR(s.confidence, 0.7359, 1e-12);
}

TEST(ReuseScoring, PercentAndJaccard) {
  EXPECT_DOUBLE_EQ(percent(0.4195), 42.0);  // 419.5 rounds away from zero
  EXPECT_DOUBLE_EQ(percent(0.41949), 41.9);
  EXPECT_DOUBLE_EQ(percent(-0.0005), -0.1);
  // Two empty sets have an empty union; the result is defined as 0 rather than 0/0.
  EXPECT_DOUBLE_EQ(jaccard({}, {}), 0.0);
  EXPECT_DOUBLE_EQ(jaccard({"a", "b"}, {"a", "b"}), 1.0);
  EXPECT_DOUBLE_EQ(jaccard({"a", "b"}, {"b", "c"}), 1.0 / 3.0);
}

TEST(ReuseScoring, PriorityThreshold) {
  // Two connected members, one of them in a shared home, one owner surface;
  // the token overlap and the edge sum put the priority at 42.0 or 41.9.
  auto group = [](int extra_terms, std::uint64_t edges_each) {
    ReuseMember a = member(1, "src/shared/user.ts", "user");
    ReuseMember b = member(2, "src/account.ts", "user");
    // Replaces the terms that member() took from the paths, so the overlap depends on extra_terms
    // alone: with 2, one shared term out of user, a0, a1, b0 and b1 gives 1/5.
    a.terms = {"user"};
    b.terms = {"user"};
    for (int k = 0; k < extra_terms; ++k) {
      a.terms.insert("a" + std::to_string(k));
      b.terms.insert("b" + std::to_string(k));
    }
    // The graph is the same in both calls, so the edge sum D varies through these counts: 1 + 1 =
    // 2, or 5 + 5 = 10.
    a.in_edge_count = b.out_edge_count = edges_each;
    ReuseGraphContext graph;
    graph.add_edge(2, 1, "calls");
    graph.finish();
    return score_reuse_group("contract", "user", {a, b}, 2, graph);
  };
  auto kept = group(2, 1);  // J = 1/5, D = 2
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->missing_shared_home);
  EXPECT_DOUBLE_EQ(kept->review_priority_score, 42.0);
  // More edges don't make up for the lower overlap, and 41.9 falls just short of the 42.0 that was
  // kept above. The direct reuse_scores call below shows the score that the empty result hides.
  EXPECT_FALSE(group(3, 5));  // J = 1/7, D = 10: 41.9
  ReuseSignalEvidence one;
  one.supported_pair_count = 1;
  one.supported_file_count = 2;
  EXPECT_DOUBLE_EQ(reuse_scores("contract", 2, 1, 10, 2, 2, 1.0 / 7.0, false, one).review_priority_score, 41.9);
}

TEST(ReuseScoring, SpreadCap) {
  // Runs under 100 files have no cap. From there it is 1.5% of the files, rounded up and held
  // between 24 and 64: 150 files give 2.25, raised to 24; 1601 give 24.015, so 25; 5000 give 75,
  // cut to 64.
  EXPECT_EQ(spread_cap(99), std::nullopt);
  EXPECT_EQ(spread_cap(100), 24u);
  EXPECT_EQ(spread_cap(150), 24u);
  EXPECT_EQ(spread_cap(1600), 24u);  // exactly 24, not a rounding artefact of 0.015
  EXPECT_EQ(spread_cap(1601), 25u);
  EXPECT_EQ(spread_cap(5000), 64u);
}

TEST(ReuseScoring, WorkedPairExample) {
  ReuseMember card = member(1, "web/components/UserCard.tsx", "UserCard");
  ReuseMember list = member(2, "app/components/UserList.tsx", "UserList");
  for (ReuseMember* m : {&card, &list}) {
    m->file_role = "source";
    m->member_role = "uiSurface";
    m->review_family = "ui";
    m->surface_bucket = "ui";
  }
  // A symbol's path terms include its directories and the extension "tsx", unlike the file members
  // above, whose extension is dropped.
  EXPECT_THAT(card.terms, ElementsAre("card", "components", "tsx", "user", "web"));
  ReuseGraphContext graph;
  graph.add_edge(1, 2, "imports");
  graph.finish();
  ReuseSignalEvidence e = multi_signal_evidence({card, list}, graph);
  ASSERT_EQ(e.pairs.size(), 1u);
  const ReusePairSignal& p = e.pairs[0];
  EXPECT_DOUBLE_EQ(p.lexical_score, 0.5);
  // Equals the overlap of the two names: "user" is shared out of card, list and user.
  EXPECT_DOUBLE_EQ(p.semantic_score, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(p.category_score, 0.72);
  EXPECT_DOUBLE_EQ(p.graph_score, 0.68);
  // The expected value is written to four decimals, hence the wider tolerance.
  EXPECT_NEAR(p.combined_score, 0.5807, 5e-5);
  EXPECT_THAT(p.category_matches,
              ElementsAre("fileRole:source", "memberRole:uiSurface", "reviewFamily:ui", "surfaceBucket:ui"));
  EXPECT_THAT(p.direct_edge_kinds, ElementsAre("imports"));
  EXPECT_EQ(e.pair_count, 1u);
  EXPECT_EQ(e.supported_file_count, 2u);
}

TEST(ReuseScoring, GenericCategoryAloneIsNoSignal) {
  ReuseMember a = member(1, "x/alpha.ts", "alphaThing");
  ReuseMember b = member(2, "y/beta.ts", "betaStuff");
  // The two agree on three categories and are joined by a direct edge, but their names have
  // nothing in common, and that must not be enough.
  for (ReuseMember* m : {&a, &b}) {
    m->file_role = "source";
    m->member_role = "primaryCode";
    m->surface_bucket = "code";
  }
  ReuseGraphContext graph;
  graph.add_edge(1, 2, "calls");
  graph.finish();
  EXPECT_EQ(multi_signal_evidence({a, b}, graph).supported_pair_count, 0u);
  // One shared neighbour and no edge never makes a pair, whatever the names.
  ReuseMember c = member(3, "x/user.ts", "userName");
  ReuseMember d = member(4, "y/user.ts", "userName");
  ReuseGraphContext one;
  // Node 9 is not a member itself, just the neighbour both have in common.
  one.add_edge(3, 9, "calls");
  one.add_edge(4, 9, "calls");
  one.finish();
  EXPECT_EQ(multi_signal_evidence({c, d}, one).supported_pair_count, 0u);
}

TEST(ReuseScoring, TokenOverlapSampling) {
  EXPECT_EQ(token_overlap_pairs(200).size(), 19900u);  // 39,800 <= 40,001: every pair
  auto sampled = token_overlap_pairs(201);               // 40,200: sampled
  // 201 members have 20,100 pairs, 100 more than the sample may hold.
  ASSERT_EQ(sampled.size(), 20000u);
  const std::uint64_t n = 201, total = n * (n - 1) / 2;
  for (std::uint64_t k = 0; k < 20000; ++k) {
    // Turns a running pair number back into (i, j), where row i holds the n - 1 - i pairs that
    // begin with i. For k = 200 the number is 200 * 20100 / 20000 = 201; row 0 covers 0 to 199, so
    // it lands in row 1 at offset 1, the pair (1, 3). Pair number 200 is skipped.
    std::uint64_t number = k * total / 20000, i = 0, start = 0;
    while (number >= start + (n - 1 - i)) start += n - 1 - i++;
    const std::pair<std::size_t, std::size_t> want(i, i + 1 + (number - start));
    ASSERT_EQ(sampled[k], want) << k;
  }
  EXPECT_THAT(token_overlap_pairs(1), IsEmpty());
}

TEST(ReuseScoring, PairWalkStopsAtTwentyThousand) {
  // 300 members, 60 files, five to a file; every compared pair is accepted
  // (two shared neighbours and the same name).
  std::vector<ReuseMember> members;
  ReuseGraphContext graph;
  for (int f = 0; f < 60; ++f) {
    for (int k = 0; k < 5; ++k) {
      std::int64_t id = f * 5 + k + 1;
      char path[32];
      // Zero padding makes path order match insertion order, since "f10" would otherwise sort
      // before "f2".
      std::snprintf(path, sizeof path, "f%02d/x.ts", f);
      members.push_back(member(id, path, "userName"));
      // The two shared neighbours have ids far above the member ids 1 to 300, so they can't be
      // mistaken for members.
      graph.add_edge(id, 100001, "calls");
      graph.add_edge(id, 100002, "calls");
    }
  }
  graph.finish();
  std::uint64_t comparable = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = i + 1; j < members.size(); ++j) {
      if (members[i].path == members[j].path) continue;
      ++comparable;
      // Expects the first 20,000 cross-file pairs in index order, so the walk must stop there, not
      // sample.
      if (expected.size() < 20000) expected.emplace_back(i, j);
    }
  }
  // 300 * 299 / 2 = 44,850 pairs, less 10 in each of 60 files.
  EXPECT_EQ(comparable, 44250u);
  ReuseSignalEvidence e = multi_signal_evidence(members, graph);
  EXPECT_EQ(e.pair_count, 20000u);
  ASSERT_EQ(e.supported_pair_count, 20000u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
  for (const auto& p : e.pairs) got.emplace_back(p.left, p.right);
  // Sorted first, so the test fixes which pairs are accepted but not the order they are returned
  // in.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(ReuseScoring, SameFilePairsAreSkippedInOneStep) {
  // 19,999 members in one file and one in another: only the pairs with the
  // lone member are compared.
  std::vector<ReuseMember> members;
  ReuseGraphContext graph;
  // These alone form 199,970,001 same-file pairs, too many to visit one by one. They also must not
  // count towards the 20,000 limit, or the walk would end before reaching most pairs with the lone
  // member.
  for (int k = 0; k < 19999; ++k) members.push_back(member(k + 1, "a/big.ts", "userName"));
  members.push_back(member(20000, "b/other.ts", "userName"));
  for (int k = 1; k <= 20000; ++k) {
    graph.add_edge(k, 900001, "calls");
    graph.add_edge(k, 900002, "calls");
  }
  graph.finish();
  ReuseSignalEvidence e = multi_signal_evidence(members, graph);
  EXPECT_EQ(e.pair_count, 19999u);
  EXPECT_EQ(e.supported_pair_count, 19999u);
  EXPECT_EQ(e.supported_file_count, 2u);
}

TEST(ReuseScoring, GroupRejections) {
  ReuseGraphContext graph;
  graph.add_edge(1, 2, "calls");
  graph.finish();
  // All members in one file.
  EXPECT_FALSE(score_reuse_group("contract", "user", {member(1, "a/user.ts", "userName"),
                                                      member(2, "a/user.ts", "userName")},
                                 1, graph));
  // A ui_component group needs two UI component paths among its kept members.
  EXPECT_FALSE(score_reuse_group("ui_component", "user",
                                 {member(1, "a/UserCard.tsx", "UserCard"), member(2, "b/user.ts", "userCard")}, 2,
                                 graph));
  // Spread over more files than the cap of a 150-file run.
  std::vector<ReuseMember> wide;
  // 25 files, one more than the 24 that spread_cap(150) allows.
  for (int k = 0; k < 25; ++k) wide.push_back(member(k + 1, "d" + std::to_string(k) + "/user.ts", "userName"));
  EXPECT_FALSE(score_reuse_group("contract", "user", wide, 150, graph));

  auto kept = score_reuse_group("contract", "user",
                                {member(2, "b/user.ts", "userName"), member(1, "a/user.ts", "userName"),
                                 member(1, "a/user.ts", "userName")},
                                2, graph);
  // Fatal on purpose: the lines below dereference the optional.
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->members.size(), 2u);  // sorted by path, duplicate node dropped
  EXPECT_EQ(kept->members[0].path, "a/user.ts");
  EXPECT_THAT(kept->reason_codes.back(), "repeated_contract_shape");
  EXPECT_EQ(kept->negative_evidence.size(), 2u);
}

}  // namespace

namespace {

TEST(ReuseScoring, SharedNeighboursOfAHubAndALeaf) {
  ReuseGraphContext graph;
  for (int k = 10; k < 110; ++k) graph.add_edge(1, k, "calls");
  graph.add_edge(2, 10, "calls");
  graph.add_edge(2, 11, "calls");
  // Node 500 is not a neighbour of the hub, so of the leaf's three neighbours just 10 and 11 are
  // shared. Two are enough to accept the pair without a direct edge.
  graph.add_edge(2, 500, "calls");
  graph.finish();
  auto e = multi_signal_evidence({member(1, "a/user.ts", "userName"), member(2, "b/user.ts", "userName")}, graph);
  ASSERT_EQ(e.pairs.size(), 1u);
  EXPECT_EQ(e.pairs[0].shared_graph_neighbor_count, 2u);
  EXPECT_TRUE(e.pairs[0].direct_edge_kinds.empty());
}

}  // namespace
