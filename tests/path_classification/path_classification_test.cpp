/*
 * Pins the exact results of a path classifier: text is normalized, split into terms, then turned
 * into flags, roles, a score, hints and ordered reason codes. Tests feed literal paths through
 * classify_path_str or the lower-level calls and compare whole vectors and exact doubles, so a
 * change in order or rounding fails as surely as a wrong value. Two large tables cover the
 * combinations of rules, and later tests check shared predicates, JSON text and hint sorting. The
 * cases share no mutable state and can run in any order.
 */
#include "path_classification/path_classification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "path_classification/path_classification_rules.h"
#include "support/json.h"

namespace pc = path_classification;

namespace {

// Keeps the order in which the classifier stored the hints, so comparing the result with a literal
// list also checks ordering. Sorting here would hide an ordering change.
std::vector<std::string> hint_names(const pc::DeterministicPathClassificationV1& c) {
  std::vector<std::string> out;
  for (auto h : c.service_surface_hints) out.emplace_back(pc::name(h));
  return out;
}

// Copies the views into owning strings so that a label list can be compared with a vector of
// std::string and printed by gtest on failure.
std::vector<std::string> strs(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

// Empty and "." components disappear, backslashes count as separators, and ".." stays because
// nothing is resolved. Lowering touches ASCII letters alone: "Ä/B.rs" keeps its first letter but
// becomes "Ä/b.rs". Empty input stays empty and does not turn into ".".
TEST(NormalizePath, JoinsComponentsAndLowersAsciiOnly) {
  EXPECT_EQ(pc::normalize_path("./Src//Lib/./Main.RS"), "src/lib/main.rs");
  EXPECT_EQ(pc::normalize_path("Ä/B.rs"), "Ä/b.rs");
  EXPECT_EQ(pc::normalize_path("../Up/X.ts"), "../up/x.ts");
  EXPECT_EQ(pc::normalize_path("a\\B/c.ts"), "a/b/c.ts");
  EXPECT_EQ(pc::normalize_path(""), "");
}

// This entry point works on the text and not on components, so an inner "//" survives where
// normalize_path would drop it. Backslashes, ASCII case and repeated leading "./" are still
// handled, as "./././x/y.py" shows.
TEST(ClassifyPathStr, NormalizesTextWithoutSplittingComponents) {
  EXPECT_EQ(pc::classify_path_str(".\\Src\\Main.RS", std::nullopt).normalized_path, "src/main.rs");
  auto doubled = pc::classify_path_str("Src//Main.rs", std::nullopt);
  EXPECT_EQ(doubled.normalized_path, "src//main.rs");
  // Segments are still src and main.rs: not a top-level file.
  EXPECT_EQ(pc::path_terms(doubled.normalized_path).segments.size(), 2u);
  EXPECT_EQ(pc::classify_path_str("./././x/y.py", std::nullopt).normalized_path, "x/y.py");
}

// The stem ends at the first dot while the extension starts after the last one, so ".env.local"
// has an empty stem and the extension "local". A trailing dot gives a present but empty extension,
// which callers must tell apart from the missing one of "makefile". With no segments to choose
// from, "///" serves as its own file name.
TEST(PathTerms, StemExtensionAndFileName) {
  auto t = pc::path_terms(".env.local");
  EXPECT_EQ(t.stem, "");
  ASSERT_TRUE(t.extension);
  EXPECT_EQ(*t.extension, "local");
  auto dot = pc::path_terms("a/name.");
  ASSERT_TRUE(dot.extension);
  EXPECT_EQ(*dot.extension, "");
  EXPECT_FALSE(pc::path_terms("makefile").extension);
  EXPECT_EQ(pc::path_terms("///").file_name, "///");
}

// An empty path counts as an entry point although it is not implementation-like. That is why its
// member role is runtime_entrypoint while the file role stays unknown and the score stays 0.0.
TEST(Classify, EmptyPath) {
  auto c = pc::classify_normalized_path("", std::nullopt);
  EXPECT_FALSE(c.is_implementation_like || c.is_test || c.is_docs || c.is_config || c.is_generated_or_vendor ||
               c.is_fixture || c.is_readme_or_index || c.is_planning_or_report);
  EXPECT_TRUE(c.is_entrypoint_or_framework_convention);
  EXPECT_EQ(c.review_family, pc::ReviewFamily::code);
  EXPECT_EQ(c.surface_bucket, pc::SurfaceBucket::unknown);
  EXPECT_TRUE(c.service_surface_hints.empty());
  EXPECT_EQ(c.file_role, pc::FileRole::unknown);
  EXPECT_EQ(c.member_role, pc::MemberRole::runtime_entrypoint);
  EXPECT_EQ(c.role_score, 0.0);
  // The codes have a fixed layout: two constant codes, file role, member role, implementation-like
  // or its negation, then flags that are set, then labels. The check on index 2 below relies on
  // the file role being third.
  EXPECT_EQ(c.reason_codes,
            (std::vector<std::string>{"path_classification_v1:deterministic", "path_classification_v1:report_only",
                                      "file_role_unknown", "path_member_role_runtime_entrypoint",
                                      "path_role_not_implementation_like",
                                      "path_role_entrypoint_or_framework_convention"}));
  EXPECT_EQ(c.policy_version, "deterministic_path_classification_v1");
  EXPECT_EQ(c.policy_source, "zero-rirudoraruvu-vrel;calibrated-with-20260608-path-audits");

  // A language fills in the file role when the path itself says nothing, turning unknown into
  // source even for an empty path.
  auto with_lang = pc::classify_normalized_path("", "rust");
  EXPECT_EQ(with_lang.file_role, pc::FileRole::source);
  EXPECT_EQ(with_lang.reason_codes[2], "file_role_source");
}

// With a single segment this path carries both the config and the entry-point flag. Config is
// tested earlier when the member role is chosen, so the result is config_policy and not
// runtime_entrypoint as for the empty path. The entry-point flag still shows up in the reason
// codes.
TEST(Classify, EnvLocalIsConfig) {
  auto c = pc::classify_path_str(".env.local", std::nullopt);
  EXPECT_TRUE(c.is_config);
  EXPECT_EQ(c.file_role, pc::FileRole::config);
  EXPECT_EQ(c.member_role, pc::MemberRole::config_policy);
  EXPECT_EQ(c.review_family, pc::ReviewFamily::config);
  EXPECT_EQ(hint_names(c), (std::vector<std::string>{"config"}));
  EXPECT_EQ(c.role_score, 0.0);
  EXPECT_EQ(c.primary_evidence_role, "config");
  EXPECT_EQ(c.reason_codes,
            (std::vector<std::string>{"path_classification_v1:deterministic", "path_classification_v1:report_only",
                                      "file_role_config", "path_member_role_config_policy",
                                      "path_role_not_implementation_like", "path_role_config",
                                      "path_role_entrypoint_or_framework_convention", "evidence_label:role:config"}));
}

// One expected classification. The enum results are held as their printed names, so the table also
// pins the spelling that pc::name gives.
struct Row {
  std::string path;
  std::optional<std::string> language;
  std::string file_role;
  std::string member_role;
  std::string family;
  std::string bucket;
  std::vector<std::string> hints;
  // Compared with EXPECT_EQ and no tolerance, so the literal must be the very double that the
  // score arithmetic yields, such as 0.3999999999999999 and not 0.4.
  double score;
};

TEST(Classify, ExampleTable) {
  // Several rows matter as groups. The three "src/foo.xyz" rows show that "path_only" equals no
  // language, while "rust" changes the two roles but neither bucket nor score. "docs/authors.md"
  // gets authProvider, so a hint can come from part of a word. "vendor/docs/tests/x.md" is
  // generated by file role, external by family and tests by bucket: these results are decided
  // separately and need not agree.
  const std::vector<Row> rows = {
      // A top-level source file is an entry point by its segment count.
      {"build.rs", std::nullopt, "source", "runtimeEntrypoint", "runtime", "code", {}, 0.85},
      {"src/lib/parser.rs", std::nullopt, "source", "primaryCode", "indexing", "code", {}, 1.0},
      {"src/lib/parser.rs", "rust", "source", "primaryCode", "indexing", "code", {}, 1.0},
      {"src/foo.xyz", std::nullopt, "unknown", "unknown", "code", "unknown", {}, 0.0},
      {"src/foo.xyz", "path_only", "unknown", "unknown", "code", "unknown", {}, 0.0},
      {"src/foo.xyz", "rust", "source", "primaryCode", "code", "unknown", {}, 0.0},
      {"src/foo.rs", std::nullopt, "source", "primaryCode", "runtime", "code", {}, 1.0},
      {".github/workflows/ci.yml", std::nullopt, "config", "opsDeploy", "ops", "ops",
       {"config", "deploymentRuntime"}, 0.0},
      {".github/dependabot.yml", std::nullopt, "config", "configPolicy", "security", "security",
       {"config", "secret"}, 0.0},
      {".github/codeowners", std::nullopt, "config", "configPolicy", "config", "config", {"config"}, 0.0},
      {"src/db/schema.sql", std::nullopt, "source", "serviceContract", "contracts", "code", {"datastore"}, 0.0},
      {"src/services/payments/stripe_webhook.ts", std::nullopt, "source", "serviceContract", "runtime", "code",
       {"api", "paymentProvider"}, 1.0},
      {"docs/guide.md", std::nullopt, "docs", "userDocs", "docs", "docs", {}, 0.0},
      {"readme.md", std::nullopt, "docs", "userDocs", "docs", "docs", {}, 0.0},
      {"build/x.ts", std::nullopt, "generated", "generatedArtifact", "config", "config", {"config"}, 0.7},
      {"src/components/button.tsx", std::nullopt, "source", "uiSurface", "ui", "ui", {}, 1.0},
      {"packages/x/package.json", std::nullopt, "config", "configPolicy", "package", "package", {"config"}, 0.0},
      {"vendor/docs/tests/x.md", std::nullopt, "generated", "generatedArtifact", "external", "tests", {}, 0.0},
      {"docs/api/routes.md", std::nullopt, "docs", "userDocs", "docs", "docs", {}, 0.0},
      {"data/routes/seed.sql", std::nullopt, "source", "dataModel", "data", "data", {"datastore"}, 0.0},
      {"src/uses.ts", std::nullopt, "source", "serviceContract", "runtime", "code", {"emailProvider"}, 1.0},
      {"docs/authors.md", std::nullopt, "docs", "userDocs", "docs", "docs", {"authProvider"}, 0.0},
      {"test_foo.py", std::nullopt, "test", "targetedTest", "runtime", "code", {}, 0.7},
      {"test_foo.pyi", std::nullopt, "unknown", "runtimeEntrypoint", "code", "unknown", {}, 0.0},
      // Test, config, generated and index flags on a source file.
      {"tests/build/index.ts", std::nullopt, "generated", "generatedArtifact", "test", "tests", {"config"}, 0.3999999999999999},
      {"tests/build/page.ts", std::nullopt, "generated", "generatedArtifact", "test", "tests", {"config"}, 0.3999999999999999},
      {"docs/plans/build/index.ts", std::nullopt, "generated", "generatedArtifact", "docs", "docs", {"config"},
       0.24999999999999992},
      {"docs/plans/build/tests/index.ts", std::nullopt, "generated", "generatedArtifact", "docs", "tests",
       {"config"}, 0.09999999999999992},
      {"docs/plans/build/index.md", std::nullopt, "generated", "generatedArtifact", "docs", "docs", {"config"}, 0.0},
      {"src/runtime/api/x.ts", std::nullopt, "source", "runtimeEntrypoint", "runtime", "code", {"runtime"}, 1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path + (row.language ? " with " + *row.language : std::string()));
    // The view borrows from row.language, which outlives the call. Leaving it empty when the row
    // has no language keeps "not given" distinct from a given text.
    std::optional<std::string_view> lang;
    if (row.language) lang = *row.language;
    auto c = pc::classify_path_str(row.path, lang);
    EXPECT_EQ(pc::name(c.file_role), row.file_role);
    EXPECT_EQ(pc::name(c.member_role), row.member_role);
    EXPECT_EQ(pc::name(c.review_family), row.family);
    EXPECT_EQ(pc::name(c.surface_bucket), row.bucket);
    EXPECT_EQ(hint_names(c), row.hints);
    EXPECT_EQ(c.role_score, row.score);
  }
}

// An implementation-like path starts at 1.0 and loses 0.15 for each counted flag, one subtraction
// at a time: 0.85, 0.7, 0.5499999999999999, 0.3999999999999999, 0.24999999999999992,
// 0.09999999999999992. Computing 1 - 4 * 0.15 in one go gives 0.4 instead, so the steps must not
// be folded into a multiplication. Checking the formatted text as well pins what a reader of the
// JSON sees.
TEST(Classify, RoleScoreSteps) {
  // The score text is what repeated float additions give.
  EXPECT_EQ(support::json::format_double(pc::classify_path_str("tests/build/index.ts", std::nullopt).role_score),
            "0.3999999999999999");
  EXPECT_EQ(support::json::format_double(pc::classify_path_str("build/x.ts", std::nullopt).role_score), "0.7");
  // Implementation plus test, config and generated: three steps.
  EXPECT_EQ(support::json::format_double(pc::classify_path_str("tests/build/x.ts", std::nullopt).role_score),
            "0.5499999999999999");
  EXPECT_EQ(support::json::format_double(pc::classify_path_str("docs/plans/build/index.ts", std::nullopt).role_score),
            "0.24999999999999992");
  EXPECT_EQ(
      support::json::format_double(pc::classify_path_str("docs/plans/build/tests/index.ts", std::nullopt).role_score),
      "0.09999999999999992");
}

TEST(Classify, LabelsAndEvidenceRoles) {
  auto rt = pc::classify_path_str("src/runtime/api/x.ts", std::nullopt);
  EXPECT_EQ(strs(rt.critical_surfaces), (std::vector<std::string>{"api"}));
  EXPECT_EQ(strs(rt.evidence_roles), (std::vector<std::string>{"runner"}));
  EXPECT_EQ(strs(rt.team_focus_lenses), (std::vector<std::string>{"operator"}));

  // The same document is classified with and without a language. With one, "source_linked" is
  // recorded and becomes the primary role; without one, the list is empty and the primary role
  // falls back to "doc". An empty evidence_roles therefore does not mean an empty primary role.
  auto docs = pc::classify_path_str("docs/guide.md", "markdown");
  EXPECT_EQ(docs.file_role, pc::FileRole::docs);
  EXPECT_EQ(strs(docs.evidence_roles), (std::vector<std::string>{"source_linked"}));
  EXPECT_EQ(docs.primary_evidence_role, "source_linked");
  auto docs_plain = pc::classify_path_str("docs/guide.md", std::nullopt);
  EXPECT_TRUE(docs_plain.evidence_roles.empty());
  EXPECT_EQ(docs_plain.primary_evidence_role, "doc");

  auto readme = pc::classify_path_str("README.md", std::nullopt);
  EXPECT_TRUE(readme.is_docs && readme.is_readme_or_index && readme.is_entrypoint_or_framework_convention);

  // "qa" is added once for a test under testdata that is also a fixture.
  auto qa = pc::classify_path_str("tests/testdata/fixtures/e2e_case.snapshot.json", std::nullopt);
  EXPECT_EQ(strs(qa.team_focus_lenses), (std::vector<std::string>{"qa"}));
  EXPECT_EQ(strs(qa.test_kinds), (std::vector<std::string>{"e2e", "snapshot", "testdata", "fixture"}));
  EXPECT_EQ(qa.primary_evidence_role, "testdata");

  // Both flags stay set, but file_role can hold one value, and generated is preferred to config.
  auto build = pc::classify_path_str("build/out.ts", std::nullopt);
  EXPECT_TRUE(build.is_config && build.is_generated_or_vendor);
  EXPECT_EQ(build.file_role, pc::FileRole::generated);
}

// Labels follow the flags in the order team focus, critical surface, evidence role. Flags that are
// false leave no code here, apart from implementation-like, which has a negative form in the tests
// above.
TEST(Classify, ReasonCodesFollowFlagAndLabelOrder) {
  auto c = pc::classify_path_str("src/runtime/api/x.ts", std::nullopt);
  EXPECT_EQ(c.reason_codes,
            (std::vector<std::string>{"path_classification_v1:deterministic", "path_classification_v1:report_only",
                                      "file_role_source", "path_member_role_runtime_entrypoint",
                                      "path_role_implementation_like", "team_focus_lens:operator:evidence",
                                      "evidence_label:critical_surface:api", "evidence_label:role:runner"}));
}

// A trailing slash or "/." adds no component, and "a/.." is kept as written. The lone byte FF is
// not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, after which the rest of the path
// is lowered as usual.
TEST(NormalizePath, ComponentsAndInvalidUtf8) {
  EXPECT_EQ(pc::normalize_path("src/Lib/"), "src/lib");
  EXPECT_EQ(pc::normalize_path("a/."), "a");
  EXPECT_EQ(pc::normalize_path("./././A.ts"), "a.ts");
  EXPECT_EQ(pc::normalize_path("a/../B.ts"), "a/../b.ts");
  EXPECT_EQ(pc::normalize_path(std::string("d\xFF/X.ts")), "d\xEF\xBF\xBD/x.ts");
}

struct MemberRow {
  const char* path;
  const char* member_role;
};

// The member role comes from an ordered list of tests where the first match wins, and the number
// after each row names the step meant to decide it. Moving a step changes results for paths that
// match several: "notice" is a single top-level segment, yet it is userDocs because step 4 comes
// before the entry-point steps 7 and 8.
TEST(Classify, MemberRoleSteps) {
  const MemberRow rows[] = {
      {"tests/x.ts", "targetedTest"},          // 1 file role test
      {"dist/x.js", "generatedArtifact"},      // 2 file role generated
      {"examples/x.rs", "targetedTest"},       // 3 fixture, before docs
      {"src/proof.rs", "targetedTest"},        // 3 family proof
      {"src/benchmark.rs", "targetedTest"},    // 3 family eval
      {"notice", "userDocs"},                  // 4 family docs
      {"infra/x.rs", "opsDeploy"},             // 5
      {"src/settings.toml", "configPolicy"},   // 6
      {"src/main.rs", "runtimeEntrypoint"},    // 7 entry-point stem
      {"src/jobs/x.rs", "runtimeEntrypoint"},  // 8 runtime location
      {"src/+page.svelte", "runtimeEntrypoint"},  // 8 route, not implementation-like
      {"src/components/x.rs", "uiSurface"},    // 9
      {"src/locales/en.rs", "dataModel"},      // 10
      {"src/telemetry.rs", "observability"},   // 11
      {"scripts/x.rs", "opsDeploy"},           // 12
      {"src/manifest.rs", "packageExport"},    // 13
      {"src/types/x.rs", "serviceContract"},   // 14
      {"src/endpoint.rs", "serviceContract"},  // 15 api-like path
      {"src/kafka.rs", "serviceContract"},     // 16 topic hint
      {"src/alert.rs", "primaryCode"},         // 16 observabilitySink is no contract hint
      {"src/prisma.rs", "dataModel"},          // 17 data-like path
      {"src/permission.rs", "configPolicy"},   // 18
      {"src/foo.xyz", "unknown"},              // 19
      {"src/foo.rs", "primaryCode"},           // 20
  };
  for (const auto& row : rows)
    EXPECT_EQ(pc::name(pc::classify_path_str(row.path, std::nullopt).member_role), row.member_role) << row.path;
}

// Two rules are checked over a mixed set of paths. "path_only" must behave exactly as no language,
// and a real language may not move a flag, score, family, bucket, hint or label that depends on
// the path alone. File role, member role, evidence roles and reason codes are left out of the
// "rust" comparison because they may differ.
TEST(Classify, LanguageChangesOnlyContentKindResults) {
  const char* paths[] = {"",           "src/foo.xyz",      "docs/guide.md", "tests/x.ts",       "examples/a.json",
                         "src/x.cfg",  "a/b/c.txt",        "src/foo.rs",    "build/x",          ".env.local",
                         "readme.md",  "src/db/schema.sql", "x/testdata/y", "src/runtime/api/x", "pkg/a_test.go",
                         "lib/test_x.py", "src/a.spec.ts"};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    auto none = pc::classify_path_str(p, std::nullopt);
    auto path_only = pc::classify_path_str(p, "path_only");
    EXPECT_EQ(path_only.reason_codes, none.reason_codes);
    EXPECT_EQ(path_only.file_role, none.file_role);
    EXPECT_EQ(path_only.member_role, none.member_role);
    EXPECT_EQ(path_only.primary_evidence_role, none.primary_evidence_role);
    EXPECT_EQ(path_only.evidence_roles, none.evidence_roles);

    auto lang = pc::classify_path_str(p, "rust");
    EXPECT_EQ(lang.is_implementation_like, none.is_implementation_like);
    EXPECT_EQ(lang.is_test, none.is_test);
    // Ties the standalone test predicate to the flag of the full classification. It takes an
    // already normalized path, so the result of the earlier call is passed and not the raw text.
    EXPECT_EQ(pc::is_test_normalized_path(none.normalized_path), none.is_test);
    EXPECT_EQ(lang.is_docs, none.is_docs);
    EXPECT_EQ(lang.is_config, none.is_config);
    EXPECT_EQ(lang.is_generated_or_vendor, none.is_generated_or_vendor);
    EXPECT_EQ(lang.is_fixture, none.is_fixture);
    EXPECT_EQ(lang.is_readme_or_index, none.is_readme_or_index);
    EXPECT_EQ(lang.is_planning_or_report, none.is_planning_or_report);
    EXPECT_EQ(lang.is_entrypoint_or_framework_convention, none.is_entrypoint_or_framework_convention);
    EXPECT_EQ(lang.role_score, none.role_score);
    EXPECT_EQ(lang.review_family, none.review_family);
    EXPECT_EQ(lang.surface_bucket, none.surface_bucket);
    EXPECT_EQ(lang.service_surface_hints, none.service_surface_hints);
    EXPECT_EQ(lang.team_focus_lenses, none.team_focus_lenses);
    EXPECT_EQ(lang.critical_surfaces, none.critical_surfaces);
    EXPECT_EQ(lang.test_kinds, none.test_kinds);
  }
  // A test path with a language gains "source_linked", which leads.
  auto t = pc::classify_path_str("tests/x.json", "json");
  // The primary role is chosen by rank and not by position: "source_linked" stands second in the
  // list and still wins over "config".
  EXPECT_EQ(strs(t.evidence_roles), (std::vector<std::string>{"config", "source_linked"}));
  EXPECT_EQ(t.primary_evidence_role, "source_linked");
}

// Paths that match two roles show the ranking: "goal_receipt" gives goal_lifecycle over receipt,
// "receipt_report" gives receipt, and a report below "test-data" gives testdata. When nothing
// matches, the answer is "other" and not an empty text, even for a plain source file.
TEST(Classify, PrimaryEvidenceRole) {
  struct R {
    const char* path;
    const char* primary;
  };
  const R rows[] = {
      {"src/foo.xyz", "other"},
      {"src/foo.rs", "other"},
      {"x/test-data/report.md", "testdata"},
      {"src/workflow_report.xyz", "workflow_plan"},
      {"src/goal_receipt.xyz", "goal_lifecycle"},
      {"src/receipt_report.xyz", "receipt"},
      {"examples/x.xyz", "fixture"},
      {"src/corpus_x/a.xyz", "fixture"},
      {"src/a.test.xyz", "test"},
      {"src/a.adoc", "doc"},
      {"src/a.cfg", "config"},
      {"src/a.schema.xyz", "schema"},
      {"src/runner.xyz", "runner"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(pc::classify_path_str(row.path, std::nullopt).primary_evidence_role, row.primary) << row.path;
}

// Word tests compare whole words, with "-" as a separator as well as "/": "my-cli" contains "cli",
// but "clients" does not. The route and entry-point predicates take the file name, and for routes
// the stem, as separate arguments that the caller must derive from the same path. The extension
// counts too: "main.go" is an entry point here and "main.tsx" is not.
TEST(Predicates, SharedWordTests) {
  EXPECT_TRUE(pc::has_path_word("src/my-cli/x.ts", "cli"));
  EXPECT_FALSE(pc::has_path_word("src/clients/x.ts", "cli"));
  EXPECT_TRUE(pc::has_path_word("a//b", ""));  // empty words count
  EXPECT_TRUE(pc::framework_route_like_path("src/__layout.svelte", "__layout.svelte", "__layout"));
  EXPECT_TRUE(pc::framework_route_like_path("apps/web/app/x.ts", "x.ts", "x"));
  EXPECT_TRUE(pc::runtime_entrypoint_like_path("src/main.go", "main.go"));
  EXPECT_FALSE(pc::runtime_entrypoint_like_path("src/main.tsx", "main.tsx"));
  EXPECT_TRUE(pc::rules::is_package_path("x/brewfile", "brewfile"));
  EXPECT_FALSE(pc::is_source_extension(std::nullopt));
  std::vector<std::string> reasons;
  pc::push_reason(reasons, "a");
  pc::push_reason(reasons, "a");
  EXPECT_EQ(reasons.size(), 1u);
}

TEST(StoredForms, HintsColumnText) {
  EXPECT_EQ(pc::hints_json({}), "[]");
  auto c = pc::classify_path_str("src/services/payments/stripe_webhook.ts", std::nullopt);
  EXPECT_EQ(pc::hints_json(c.service_surface_hints), "[\"api\",\"paymentProvider\"]");
  EXPECT_EQ(pc::string_list_json({"a:b", "c"}), "[\"a:b\",\"c\"]");
  EXPECT_EQ(pc::string_list_json({"q\"b\\\n"}), "[\"q\\\"b\\\\\\u000a\"]");
}

TEST(StoredForms, HintOrderIsByName) {
  std::vector<pc::ServiceSurface> all;
  // Relies on the enumerators being numbered 0 to 21 without gaps. A new surface needs both this
  // bound and the expected list extended, or it goes unchecked.
  for (int i = 0; i < 22; ++i) all.push_back(static_cast<pc::ServiceSurface>(i));
  pc::sort_hints(all);
  std::vector<std::string> names;
  for (auto h : all) names.emplace_back(pc::name(h));
  // Sorting follows the printed name and not the enum value, so "unknown" falls between "topic"
  // and "vectorStore". Renaming a surface can therefore move it in stored output.
  EXPECT_EQ(names, (std::vector<std::string>{"aiProvider", "api", "authProvider", "cache", "config", "datastore",
                                             "deploymentRuntime", "emailProvider", "externalService", "featureFlag",
                                             "httpClient", "objectStore", "observabilitySink", "paymentProvider",
                                             "queue", "runtime", "searchIndex", "secret", "stream", "topic",
                                             "unknown", "vectorStore"}));
}

// Trimming works on whole characters: the no-break space C2 A0 and the ideographic space E3 80 80
// go, the inner space stays, and text made of one em space becomes empty. The last case guards
// against cutting a multi-byte letter such as "ä" apart.
TEST(Text, TrimUnicodeSpace) {
  EXPECT_EQ(pc::trim_unicode(" \t\r\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(pc::trim_unicode("\xE2\x80\x83"), "");
  EXPECT_EQ(pc::trim_unicode("\xC3\xA4"), "\xC3\xA4");
}

}  // namespace
