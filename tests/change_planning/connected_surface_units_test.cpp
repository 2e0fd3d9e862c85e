// The pure stages of the connected-surface analysis: path kinds, packet
// intake, shape classification, rules, pairs, gate and product surfaces.
#include <gtest/gtest.h>

#include <random>

#include "change_planning/connected_surface.h"
#include "change_planning/connected_surface_path.h"
#include "change_planning/connected_surface_policy.h"
#include "change_planning/connected_surface_support.h"

// Records are written with designated initializers naming what a test needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace cp = change_planning;
namespace json = support::json;
using Strings = std::vector<std::string>;

namespace {

json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) throw std::runtime_error(v.error().message);
  return std::move(v).value();
}

}  // namespace

TEST(SurfaceKinds, PathsAndHints) {
  struct Case {
    std::string path;
    Strings hints;
    Strings kinds;
  };
  // The kinds are compared as ordered lists, so their sequence matters as well. `notes.txt` has no
  // kind of its own, so its second row shows the hint's kind standing alone. The rows for `x` show
  // that a hint may differ in case and may carry a prefix. `ts` against `a.ts` shows that an
  // extension needs its dot.
  const std::vector<Case> cases = {
      {"src/lib/parser.rs", {}, {"primary_code"}},
      {"README.md", {}, {"user_docs", "migration_notes"}},
      {"docs/Guide.MD", {}, {"user_docs", "ui_surface", "migration_notes"}},
      {"packages/ui/src/Button.tsx", {}, {"primary_code", "ui_surface", "design_system_or_shared_component"}},
      {"src/auth/login_test.go", {}, {"primary_code", "targeted_tests", "runtime_enforcement", "eval_report"}},
      {"apps/web/src/config/env.ts", {}, {"config_policy", "ui_surface"}},
      {"Cargo.toml", {}, {"config_policy"}},
      {"src/index.ts", {}, {"primary_code", "package_exports"}},
      {"db/schema.sql", {}, {"schema_persistence"}},
      {"notes.txt", {}, {}},
      {"notes.txt", {"surface:agent_handoff"}, {"agent_handoff"}},
      {"x", {"PRIMARY_CODE"}, {"primary_code"}},
      {"x", {"connected_surface:ui_surface"}, {"ui_surface"}},
      {"a.ts", {}, {"primary_code"}},
      {"ts", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::surface_kinds_for_path(c.path, c.hints), c.kinds) << c.path;
}

TEST(SurfaceKinds, EvidenceTypeAndRoleShortcutsAreExact) {
  // `notes.txt` matches no kind by path, as the table above shows, so a match here can come only
  // from the role or the evidence type.
  cp::EvidenceItem item{.path = "notes.txt"};
  item.role = "Edit";
  // Roles are compared with their case, unlike the surface hints, so `Edit` does not count as
  // `edit`.
  EXPECT_FALSE(cp::path_matches_surface_kind(item, "primary_code"));
  item.role = "edit";
  EXPECT_TRUE(cp::path_matches_surface_kind(item, "primary_code"));
  item.role.reset();
  item.evidence_types = {"receipt_ref"};
  EXPECT_TRUE(cp::path_matches_surface_kind(item, "receipt_audit"));
  // An unknown kind is simply not matched; it is no error.
  EXPECT_FALSE(cp::path_matches_surface_kind(item, "no_such_kind"));
  EXPECT_FALSE(cp::has_code_extension("ts"));
  EXPECT_TRUE(cp::has_code_extension("a.kt"));
}

TEST(PacketIntake, EntriesRolesConfidencesAndNesting) {
  cp::EvidenceMap map;
  std::set<std::string> known;
  Strings seeds;
  // `src/a.ts` is listed three times and `src/c.ts` twice, to show how entries for one path merge.
  // The blank strings and the numeric `path` test bad entries, and the inner `packet` objects test
  // nesting.
  json::Value packet = parse(R"({
    "contextSlices": ["src/a.ts", "src/c.ts"],
    "primaryEditFiles": [{"path": "src/a.ts", "role": "owner", "confidence": 0.8},
                         {"filePath": "src/a.ts", "confidence": 1}],
    "affectedTests": ["src/c.ts"],
    "sourceRefs": ["   "], "paths": [""],
    "evidenceRefs": [{"path": 5, "ref": "docs/x.md"}],
    "packet": {"packet": {"affectedDocs": ["README.md"]}}
  })");
  cp::extract_evidence_value(packet, map, known, seeds);
  // Both entries of `primaryEditFiles` become seeds, under either spelling of the path key, and
  // the duplicate is kept. The context, test and document lists add no seeds.
  EXPECT_EQ(seeds, (Strings{"src/a.ts", "src/a.ts"}));
  auto items = cp::evidence_items(map);
  // Four paths remain after merging: the blank entries are dropped, and the items come sorted by
  // path, with the capital of `README.md` before the lower-case names.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].path, "README.md");
  EXPECT_EQ(items[0].role, "doc");
  EXPECT_EQ(items[0].evidence_types, Strings{"affected_doc"});
  // The `path` of this entry is a number, so its `ref` is used instead.
  EXPECT_EQ(items[1].path, "docs/x.md");
  EXPECT_FALSE(items[1].role);
  EXPECT_EQ(items[1].sources, Strings{"request_ref"});
  EXPECT_EQ(items[2].path, "src/a.ts");
  EXPECT_EQ(items[2].evidence_types, (Strings{"context_slice", "primary_edit_file"}));
  EXPECT_EQ(items[2].sources, (Strings{"context", "edit"}));
  // The role stated in the packet is kept although the same path is also a context slice.
  EXPECT_EQ(items[2].role, "owner");
  // The mean of the two stated confidences: (0.8 + 1) / 2. The context slice states none and does
  // not pull the mean down.
  EXPECT_EQ(items[2].confidence, 0.9);
  EXPECT_EQ(items[3].role, "context");  // contextSlices is read before affectedTests
  EXPECT_TRUE(known.empty());           // described lists do not enter the known set
}

TEST(PacketIntake, ArraysScalarsAndDeepPackets) {
  cp::EvidenceMap map;
  std::set<std::string> known;
  Strings seeds;
  // An array may mix plain strings and objects; the 7 is skipped without an error, which leaves
  // two paths.
  cp::extract_evidence_value(parse(R"(["src/a.ts", {"path": "src/b.ts"}, 7])"), map, known, seeds);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["src/b.ts"].sources, std::set<std::string>{"request_evidence_array"});
  // A scalar packet gives no evidence, not even a string that would be a valid path inside an
  // array.
  for (const char* scalar : {"null", "3", "\"src/a.ts\""}) {
    cp::EvidenceMap m;
    cp::extract_evidence_value(parse(scalar), m, known, seeds);
    EXPECT_TRUE(m.empty());
  }
  // A packet far deeper than any request can carry is read without
  // recursion.
  json::Value deep = parse(R"({"affectedDocs": ["deep.md"]})");
  // Each round wraps the previous value in one more `packet` object. The moves matter: copying the
  // growing value each time would make the setup quadratic in the depth.
  for (int i = 0; i < 10000; ++i) {
    json::Value outer = json::Value::object();
    outer.set("packet", std::move(deep));
    deep = std::move(outer);
  }
  cp::EvidenceMap m;
  cp::extract_evidence_value(deep, m, known, seeds);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(m.contains("deep.md"));
}

TEST(PacketIntake, ExplicitSeedsAndConfidenceRounding) {
  cp::ConnectedSurfaceCoverageSqlInput input;
  // The single path comes first, trimmed of its spaces. The same path in `changed_paths` is then a
  // duplicate and the blank entry is dropped, leaving two seeds.
  input.path = "  src/a.ts  ";
  input.changed_paths = {"src/b.ts", "src/a.ts", " "};
  EXPECT_EQ(cp::explicit_seed_paths(input), (Strings{"src/a.ts", "src/b.ts"}));
  cp::EvidenceMap map;
  map["p"].path = "p";
  // The mean is rounded to three places: 2.45 / 3 = 0.81666 gives 0.817. For `q` below, 0.6667 / 2
  // = 0.33335 gives 0.333.
  map["p"].confidences = {0.9, 0.8, 0.75};
  map["q"].path = "q";
  map["q"].confidences = {0.3333, 0.3334};
  auto items = cp::evidence_items(map);
  EXPECT_EQ(items[0].confidence, 0.817);
  EXPECT_EQ(items[1].confidence, 0.333);
}

TEST(ChangeShape, ExplicitScoredTiesAndFallback) {
  cp::EvidenceMap none;
  cp::ConnectedSurfaceCoverageSqlInput input;
  input.evidence = parse(R"({"changeShape":"docs_or_migration"})");
  // The query and the `.tsx` seed point to other shapes, but an explicit shape in the packet wins
  // outright and leaves a single signal.
  auto c = cp::classify_change_shape(input, "x", "provider", {"a.tsx"}, none);
  EXPECT_EQ(c.change_shape, "docs_or_migration");
  EXPECT_EQ(c.confidence, "high");
  ASSERT_EQ(c.signals.size(), 1u);
  EXPECT_EQ(c.signals[0].value, "request_change_shape");
  // All seven shapes have an entry, including those that scored nothing.
  EXPECT_EQ(c.scores.size(), 7u);

  // Wrong case: not explicit, and candidateKind is not consulted either.
  input.evidence = parse(R"({"changeShape":"Docs_Or_Migration"})");
  input.candidate_kind = "agent_handoff";
  c = cp::classify_change_shape(input, "current_workspace", "", {}, none);
  EXPECT_EQ(c.change_shape, "shared_abstraction");
  EXPECT_EQ(c.confidence, "low");
  ASSERT_EQ(c.signals.size(), 1u);
  EXPECT_EQ(c.signals[0].source, "fallback");

  // No packet shape: candidateKind, then query.
  input.evidence = json::Value();
  c = cp::classify_change_shape(input, "current_workspace", "", {}, none);
  EXPECT_EQ(c.change_shape, "agent_handoff");

  // Cleared so that the query is what decides next; a set `candidateKind` would take precedence.
  input.candidate_kind.reset();
  // The words for documents and for providers earn 3 points each, and the tie goes to
  // `docs_or_migration`, as in the `PickFold` test.
  c = cp::classify_change_shape(input, "x", "Update the docs for the provider gateway", {}, none);
  EXPECT_EQ(c.scores["provider_integration"], 3);
  EXPECT_EQ(c.scores["docs_or_migration"], 3);
  EXPECT_EQ(c.change_shape, "docs_or_migration");

  // The case id is classified like other text: the word `handoff` in it is enough for a
  // high-confidence result with no query or paths.
  c = cp::classify_change_shape(input, "the handoff case", "", {}, none);
  EXPECT_EQ(c.change_shape, "agent_handoff");
  EXPECT_EQ(c.confidence, "high");

  cp::EvidenceMap map;
  cp::add_evidence(map, "scripts/build.sh", "primary_edit_file", "request_changed_path");
  c = cp::classify_change_shape(input, "x", "", {"scripts/build.sh"}, map);
  EXPECT_EQ(c.scores["ui_behavior"], 4);  // "ui" in "build", as seed and as evidence path
}

TEST(ChangeShape, PickFold) {
  EXPECT_EQ(cp::pick_change_shape({{"ui_behavior", 3}, {"docs_or_migration", 3}}), "docs_or_migration");
  // An empty map also gives `docs_or_migration`. The `shared_abstraction` fallback tested above is
  // therefore not a result of this function on an empty map.
  EXPECT_EQ(cp::pick_change_shape({}), "docs_or_migration");
  // A lead of one point is enough, even over six shapes that tie behind it, `docs_or_migration`
  // among them.
  EXPECT_EQ(cp::pick_change_shape({{"provider_integration", 5}, {"execution_safety", 4}, {"agent_handoff", 4},
                                   {"ui_reuse_or_design_system", 4}, {"ui_behavior", 4},
                                   {"shared_abstraction", 4}, {"docs_or_migration", 4}}),
            "provider_integration");
}

TEST(SurfaceRules, SupportingTypesAndRepairs) {
  const cp::ShapeProfile& profile = cp::profile_for_shape("shared_abstraction");
  // Fatal because the rules are picked by position below; a reordered profile would make those
  // lines test other rules.
  ASSERT_EQ(profile.rules.size(), 6u);
  // The path looks like a test, but its evidence type is that of an edited file. The supporting
  // type decides for the test rule, so it fails here, while the rule for primary code accepts the
  // same item.
  std::vector<cp::EvidenceItem> evidence = {
      {.path = "src/a.test.ts", .evidence_types = {"primary_edit_file"}}};
  auto tests_rule = cp::score_rule(profile.rules[1], evidence);  // targeted_tests, supporting
  EXPECT_FALSE(tests_rule.passed);
  EXPECT_EQ(tests_rule.repair_hint, "Add targeted regression tests for this surface.");
  auto primary = cp::score_rule(profile.rules[0], evidence);
  EXPECT_TRUE(primary.passed);
  // A rule that passes carries neither a hint nor path patterns, so their presence alone marks a
  // gap.
  EXPECT_FALSE(primary.repair_hint);
  EXPECT_FALSE(primary.suggested_path_patterns);

  EXPECT_EQ(cp::repair_for_surface("migration_notes").second.size(), 2u);
  // Kinds are looked up with their case, so the upper-case name is unknown and gets the general
  // hint with no patterns. The empty name below does the same.
  EXPECT_EQ(cp::repair_for_surface("PRIMARY_CODE"),
            (std::pair<std::string, Strings>{"Add evidence for this surface.", {}}));
  EXPECT_EQ(cp::repair_for_surface("").first, "Add evidence for this surface.");

  // The total over all profiles catches a rule that is lost or added by accident; an intended
  // change to the policy has to change this number as well.
  int rules = 0;
  for (const auto& p : cp::shape_profiles()) rules += static_cast<int>(p.rules.size());
  EXPECT_EQ(rules, 48);
  auto summary = cp::policy_summary(cp::profile_for_shape("docs_or_migration"));
  EXPECT_EQ(summary.required_surface_kinds, (Strings{"user_docs", "migration_notes"}));
  // An unknown shape falls back to the `shared_abstraction` profile, so callers get a usable
  // profile for any text.
  EXPECT_EQ(cp::profile_for_shape("nope").change_shape, "shared_abstraction");
}

TEST(SurfacePairs, CoverageFromFirstResultPerKind) {
  // `runtime_enforcement` appears twice with different paths. The first entry decides, so `z` must
  // not show up in the pair below.
  std::vector<cp::SurfaceRuleResult> results = {
      {.surface_kind = "runtime_enforcement", .level = "required", .matched_paths = {"b", "a"}, .passed = true},
      {.surface_kind = "targeted_tests", .level = "required", .matched_paths = {"t"}, .passed = false},
      {.surface_kind = "runtime_enforcement", .level = "optional", .matched_paths = {"z"}, .passed = true},
      {.surface_kind = "primary_code", .level = "required", .matched_paths = {"p"}, .passed = true},
  };
  auto pairs = cp::surface_pair_coverage(cp::pair_definitions(), results);
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_TRUE(pairs[0].left_covered);
  EXPECT_FALSE(pairs[0].right_covered);
  EXPECT_FALSE(pairs[0].covered);
  // Paths of both sides are merged and sorted, and `t` is included although the test rule did not
  // pass: a path can be listed without covering its side.
  EXPECT_EQ(pairs[0].matched_paths, (Strings{"a", "b", "t"}));
  EXPECT_EQ(pairs[0].suggested_path_patterns->front(), "**/*test.ts");
  // provider_gateway has no rule: only the right kind's paths, never covered.
  EXPECT_EQ(pairs[1].matched_paths, Strings{"p"});
  EXPECT_FALSE(pairs[1].covered);
  EXPECT_TRUE(pairs[3].matched_paths.empty());
  EXPECT_FALSE(pairs[3].left_covered || pairs[3].right_covered);
  // Changing this one flag completes the pair, which shows that coverage depends on `passed` and
  // not on the paths, which were there before.
  results[1].passed = true;
  pairs = cp::surface_pair_coverage(cp::pair_definitions(), results);
  EXPECT_TRUE(pairs[0].covered);
  EXPECT_FALSE(pairs[0].repair_hint);
  // An unset hint is left out of the JSON altogether rather than written as null.
  EXPECT_EQ(json::to_compact(cp::to_json(pairs[0])).find("repairHint"), std::string::npos);
}

TEST(ReadinessGate, RepairSearchesAndReasonCodesEndWithAuthority) {
  // One required rule passes and two fail; the failing optional rule must not appear among the
  // missing kinds.
  std::vector<cp::SurfaceRuleResult> results = {
      {.surface_kind = "primary_code", .level = "required", .passed = true},
      {.surface_kind = "user_docs", .level = "required", .passed = false},
      {.surface_kind = "odd", .level = "required", .passed = false},
      {.surface_kind = "eval_report", .level = "optional", .passed = false},
  };
  // `user_docs` gets its own hint and `odd` gets none, so the second repair search has to build a
  // sentence from the kind's name.
  results[1].repair_hint = "h";
  results[1].suggested_path_patterns = Strings{"p"};
  auto gate = cp::readiness_gate("pk", "case", "needs_targeted_surface_repair", results);
  EXPECT_EQ(gate.status, "block");
  EXPECT_EQ(gate.missing_surface_kinds, (Strings{"user_docs", "odd"}));
  ASSERT_EQ(gate.repair_searches.size(), 2u);
  EXPECT_EQ(gate.repair_searches[1].repair_hint, "Add evidence for odd.");
  EXPECT_EQ(gate.report_ref, "connected-surface:pk:case");
  // The fixed order is readiness, gate, one code per missing kind in rule order, then the
  // authority code, which stays last.
  EXPECT_EQ(gate.reason_codes,
            (Strings{"connected_surface:readiness_needs_targeted_surface_repair", "connected_surface:gate_block",
                     "connected_surface:missing_user_docs", "connected_surface:missing_odd",
                     "authority:report_only"}));
  EXPECT_EQ(cp::readiness_gate("p", "c", "ready_with_caveats", {}).status, "warn");
  // With no rules there are no missing kinds, so three codes remain: readiness, gate and
  // authority.
  EXPECT_EQ(cp::readiness_gate("p", "c", "ready_without_search", {}).reason_codes.size(), 3u);
}

TEST(ProductSurfaces, ScoresSignalsAndOrder) {
  std::vector<cp::EvidenceItem> evidence;
  // Six paths and the query mention `auth`, which makes seven texts at 2 points each. `canvas.ts`
  // adds a second surface with a single text.
  for (const char* p : {"a/auth1", "a/auth2", "a/auth3", "a/auth4", "a/auth5", "a/auth6"})
    evidence.push_back({.path = p});
  evidence.push_back({.path = "canvas.ts"});
  auto out = cp::product_surfaces("Fix the chat message panel, auth redirect", evidence);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].surface, "auth");  // 7 texts: 14 points
  // Confidence is a tenth of the score and stops at 1.0, so 14 points give 1.0 and the 2 points of
  // the next surface give 0.2.
  EXPECT_EQ(out[0].confidence, 1.0);
  // Seven texts matched but six signals are kept, with the query first, so the last path is the
  // one left out.
  EXPECT_EQ(out[0].signals.size(), 6u);
  EXPECT_EQ(out[0].signals[0], "Fix the chat message panel, auth redirect");
  EXPECT_EQ(out[1].surface, "agent_chat");  // once per text: 0.2
  EXPECT_EQ(out[1].confidence, 0.2);
  EXPECT_EQ(out[2].surface, "canvas");  // ties by name
  std::map<std::string, cp::ProductSurfaceScore> scores;
  scores["x"].score = 7;
  // A surface without points is dropped rather than reported with a confidence of 0.
  scores["y"].score = 0;
  auto p = cp::product_surface_predictions(scores);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].confidence, 0.7);
}

TEST(IndexedEvidence, SeedTermsPackagesAndPerKindCap) {
  // Terms are lower-cased and split at punctuation, so `current_workspace` gives two. `packages`,
  // `src` and `ui` yield no term, and neither does `UI` in the query.
  EXPECT_EQ(cp::seed_terms({"packages/ui/src/Button.tsx"}, "current_workspace", "Fix UI glitch"),
            (std::set<std::string>{"button", "current", "fix", "glitch", "tsx", "workspace"}));

  const cp::ShapeProfile& profile = cp::profile_for_shape("shared_abstraction");
  std::vector<cp::IndexedFile> files;
  for (int i = 0; i < 20; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "tests/widget_%02d.test.ts", i);
    files.push_back({name, "typescript"});
  }
  cp::EvidenceMap map;
  // The seed is the last file in path order, far beyond the cap of eight, so it can appear only if
  // seeds are exempt from the cap.
  cp::add_indexed_evidence(map, files, {"tests/widget_19.test.ts"}, {"widget"}, {}, profile);
  std::vector<std::string> tests;
  for (const auto& [path, acc] : map)
    if (acc.evidence_types.contains("affected_test")) tests.push_back(path);
  // Eight non-seeds in path order, and the seed after the eighth.
  ASSERT_EQ(tests.size(), 9u);
  EXPECT_EQ(tests[7], "tests/widget_07.test.ts");
  EXPECT_EQ(tests[8], "tests/widget_19.test.ts");
  EXPECT_EQ(map["tests/widget_00.test.ts"].sources, std::set<std::string>{"sql_index_surface"});

  // Package score: 3 per seed entry in the same package; two segments are no
  // package.
  cp::EvidenceMap pkg;
  // The seed lies in package `ui`. `Card.tsx` shares that package and is added; the file in `core`
  // belongs to another package, and the bare `packages/ui` has too few segments to name one.
  cp::add_indexed_evidence(pkg,
                           {{"packages/core/src/x.ts", {}}, {"packages/ui", {}}, {"packages/ui/src/Card.tsx", {}}},
                           {"packages/ui/src/Button.tsx"}, {}, {}, profile);
  EXPECT_EQ(pkg.size(), 1u);
  EXPECT_TRUE(pkg.contains("packages/ui/src/Card.tsx"));
  // Related files score 8.
  cp::EvidenceMap rel;
  // The file shares no term or package with the seed, so the list of related files is its one way
  // in.
  cp::add_indexed_evidence(rel, {{"src/other.ts", {}}}, {"src/a.ts"}, {}, {"src/other.ts"}, profile);
  EXPECT_EQ(rel["src/other.ts"].evidence_types, std::set<std::string>{"source_ref"});
}

TEST(IndexedEvidence, TermMatcherCountsLikeANaiveScan) {
  // The fixed seed makes each run use the same cases, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::set<std::string> terms;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      std::string t;
      int len = 1 + static_cast<int>(rng() % 4);
      // Three letters and lengths of one to four make terms that overlap or lie inside one
      // another, such as `a`, `ab` and `cab`. These are the cases a matcher that scans once for
      // all terms can miss.
      for (int k = 0; k < len; ++k) t.push_back(static_cast<char>('a' + rng() % 3));
      terms.insert(t);
    }
    cp::TermMatcher matcher(terms);
    for (int j = 0; j < 10; ++j) {
      // The length may be 0, so the empty text is covered too; it contains no term and must count
      // 0.
      std::string text;
      int len = static_cast<int>(rng() % 20);
      for (int k = 0; k < len; ++k) text.push_back(static_cast<char>('a' + rng() % 3));
      std::uint64_t naive = 0;
      // The comparison adds 0 or 1 for each term, so a term found several times in the text still
      // counts once, as `count_distinct` must do.
      for (const auto& t : terms) naive += text.find(t) != std::string::npos;
      EXPECT_EQ(matcher.count_distinct(text), naive) << text;
    }
  }
}
