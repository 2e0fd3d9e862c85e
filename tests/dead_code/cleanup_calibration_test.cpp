// Path-role objects, language calibration, extension and entry-name tests,
// and the absence claims.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "dead_code/cleanup.h"
#include "dead_code/cleanup_negative_evidence.h"
#include "support/json.h"

namespace {

using namespace dead_code::cleanup;
namespace neg = dead_code::cleanup_negative_evidence;
using support::json::Value;

// Turns a value into compact JSON so that a whole object or array can be checked as one string. A
// comparison through it also pins member order and number spelling, such as 0.52, which lookups by
// key would miss.
std::string text(const Value& v) { return support::json::compact_json(v); }

TEST(CleanupCalibration, EffectiveLanguage) {
  // The table covers aliases, letter case and the fallback. "TSX" and "Ts" both fold to
  // "typescript", while "typescript " with a trailing space gives "unknown", so input is matched
  // without trimming. "path_only" maps to itself rather than to "unknown", and an empty string and
  // an absent language end up the same.
  const std::vector<std::pair<std::optional<std::string_view>, std::string_view>> cases = {
      {"TSX", "typescript"},      {"typescript", "typescript"}, {"Ts", "typescript"},  {"MJS", "javascript"},
      {"jsx", "javascript"},      {"golang", "go"},              {"py", "python"},      {"kt", "kotlin"},
      {"C#", "csharp"},           {"phtml", "php"},              {"rs", "rust"},        {"gemspec", "ruby"},
      {"path_only", "path_only"}, {"Dart", "unknown"},           {"cpp", "unknown"},    {"", "unknown"},
      {std::nullopt, "unknown"},  {"typescript ", "unknown"},
  };
  for (const auto& [language, expected] : cases) {
    EXPECT_EQ(cleanup_effective_language(language), expected) << language.value_or("<none>");
  }
}

// Pins the four outputs of the calibration for pairs of candidate kind and language. The language
// reaches it raw, as in "tsx", "cs" or "rb", so alias folding is exercised here too.
TEST(CleanupCalibration, ConfidenceSeverityFamilyAndReason) {
  // The views point at string literals in the table below, which outlive the loop, so no copies
  // are needed.
  struct Case {
    std::string_view kind;
    std::optional<std::string_view> language;
    double confidence;
    std::string_view severity, family, reason;
  };
  // Confidence depends on kind and language together: for the ts_js family orphan_file gives 0.54
  // and its review form 0.24. Severity is "medium" in the 0.7 row and "low" in the rest, up to
  // 0.58. The reason code follows the language, and kotlin, cs, php and rb share one although
  // their families differ. The last two rows show that a kind outside the known spellings falls
  // back to 0.42, so "Unused_Export" is not read as "unused_export": kinds are case-sensitive
  // where languages are not.
  const std::vector<Case> cases = {
      {"orphan_file", "typescript", 0.54, "low", "ts_js", "language_calibration_ts_js_knip_benchmark"},
      {"orphan_file_review", "tsx", 0.24, "low", "ts_js", "language_calibration_ts_js_knip_benchmark"},
      {"unused_export", "javascript", 0.7, "medium", "ts_js", "language_calibration_ts_js_knip_benchmark"},
      {"unused_export", "kotlin", 0.52, "low", "jvm", "language_calibration_review_inventory_early_maturity"},
      {"unused_export", "rust", 0.58, "low", "rust", "language_calibration_rust_source_graph_medium_maturity"},
      {"orphan_file", "python", 0.49, "low", "python", "language_calibration_python_source_graph_medium_maturity"},
      {"orphan_file_review", "go", 0.22, "low", "go", "language_calibration_go_source_graph_medium_maturity"},
      {"orphan_file", "swift", 0.44, "low", "swift", "language_calibration_swift_source_graph_early_maturity"},
      {"orphan_file", "cs", 0.44, "low", "dotnet", "language_calibration_review_inventory_early_maturity"},
      {"unused_export", "php", 0.52, "low", "php", "language_calibration_review_inventory_early_maturity"},
      {"orphan_file_review", "rb", 0.20, "low", "ruby", "language_calibration_review_inventory_early_maturity"},
      {"orphan_file", "path_only", 0.42, "low", "unknown", "language_calibration_unknown_or_path_only"},
      {"orphan_file_review", std::nullopt, 0.18, "low", "unknown", "language_calibration_unknown_or_path_only"},
      {"unused_export", "dart", 0.50, "low", "unknown", "language_calibration_unknown_or_path_only"},
      {"unused_dependency", "typescript", 0.42, "low", "ts_js", "language_calibration_ts_js_knip_benchmark"},
      {"Unused_Export", "typescript", 0.42, "low", "ts_js", "language_calibration_ts_js_knip_benchmark"},
  };
  for (const Case& c : cases) {
    const CleanupConfidenceCalibration got = source_cleanup_calibration(c.kind, c.language);
    // Exact equality on doubles is deliberate here: the result must be the same double as the
    // literal. A calibration that reached 0.7 by adding or scaling could differ in the last bit
    // and fail.
    EXPECT_EQ(got.confidence, c.confidence) << c.kind << " " << c.language.value_or("<none>");
    EXPECT_EQ(got.severity, c.severity) << c.kind;
    EXPECT_EQ(got.language_family, c.family) << c.kind;
    EXPECT_EQ(got.reason_code, c.reason) << c.kind;
  }
}

TEST(CleanupCalibration, EvidenceObject) {
  // The capital K checks that the evidence carries the effective language "kotlin" and not the
  // spelling that was passed in.
  const CleanupConfidenceCalibration k = source_cleanup_calibration("unused_export", "Kotlin");
  // The kind is passed a second time because evidence() writes its own argument as candidateKind.
  // The full text fixes the set of members and their alphabetical order, so adding, renaming or
  // moving one breaks this test. The reason code is not among them.
  EXPECT_EQ(text(k.evidence("unused_export")),
            R"({"candidateKind":"unused_export","confidence":0.52,"deterministicRole":"candidate_score_calibration_only",)"
            R"("effectiveLanguage":"kotlin","languageFamily":"jvm","mlBoundary":"rerank_existing_candidates_only",)"
            R"("policyVersion":"deterministic_cleanup_language_calibration_v1","severity":"low"})");
  // Works on a copy, since confidence is a plain field that can be overwritten after calibration.
  CleanupConfidenceCalibration odd = k;
  odd.confidence = std::numeric_limits<double>::quiet_NaN();
  // JSON has no NaN, so a non-finite confidence has to become null. The result of find is
  // dereferenced, which needs the member to be present with a null value and not left out.
  EXPECT_TRUE(odd.evidence("x").find("confidence")->is_null());
}

// Checks the JSON form of a path classification: which members it has, that they agree with the
// source struct, and how it treats values that do not fit.
TEST(CleanupCalibration, PathRoleObject) {
  // Kept non-const because two fields are changed further down to see how the JSON reacts.
  auto c = path_classification::classify_path_str("src/alpha.ts", "typescript");
  Value v = path_role_evidence(c);
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.first);
  // Comparing the key list as a vector checks names, number and alphabetical order at once. A new
  // role flag in the JSON needs its key added here at its sorted place.
  EXPECT_EQ(keys, (std::vector<std::string>{"isConfig", "isDocs", "isEntrypointOrFrameworkConvention",
                                            "isGeneratedOrVendor", "isImplementationLike", "isPlanningOrReport",
                                            "isReadmeOrIndex", "isTest", "policySource", "policyVersion",
                                            "reasonCodes", "roleScore"}));
  EXPECT_TRUE(v.find("isImplementationLike")->as_bool());
  EXPECT_EQ(v.find("policyVersion")->as_string(), "deterministic_path_classification_v1");
  EXPECT_EQ(v.find("policySource")->as_string(), "zero-rirudoraruvu-vrel;calibrated-with-20260608-path-audits");
  // Compares the number of reason codes with the struct, not their text, so the codes for this
  // path can change without touching this test.
  EXPECT_EQ(v.find("reasonCodes")->size(), c.reason_codes.size());
  EXPECT_EQ(v.find("roleScore")->to_f64(), c.role_score);
  c.is_fixture = true;
  EXPECT_EQ(text(path_role_evidence(c)), text(v));  // the fixture flag is not part of it
  // Infinity takes the same route as NaN in the calibration evidence: the member stays and its
  // value is null.
  c.role_score = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(path_role_evidence(c).find("roleScore")->is_null());
}

// The result separates "nothing left" from "not a source file": ".ts" strips to an empty string,
// while "README.md" and "ts" give nullopt. Callers must therefore test for a value and not for
// emptiness.
TEST(CleanupCalibration, StripKnownSourceExtension) {
  // "types.d.ts" must give "types", so the ".d.ts" ending has to win over ".ts"; the other order
  // would leave "types.d". "a.TS" gives nullopt, as the match is case-sensitive, and "src/cli.ts"
  // keeps its directory.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"types.d.ts", "types"}, {"a.tsx", "a"},      {"x.mjs", "x"},           {"y.cjs", "y"},
      {"b.jsx", "b"},          {"c.js", "c"},       {"src/cli.ts", "src/cli"}, {".ts", ""},
      {".js", ""},             {".d.ts", ""},      {"README.md", std::nullopt}, {"a.TS", std::nullopt},
      {"ts", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(strip_known_source_extension(path), expected) << path;
}

TEST(CleanupCalibration, PackageEntryFileNames) {
  // The name before the extension must match as a whole: "index.ts" passes, "indexes.ts" and
  // ".index.ts" do not. Case counts, so "Index.ts" fails. A bare "api" passes without an
  // extension, and "package.json" is accepted although it is no script file.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"index.ts", true},  {"main.d.ts", true},   {"api", true},        {"browser.mjs", true},
      {"package.json", true}, {"client.tsx", true}, {"indexes.ts", false}, {"Index.ts", false},
      {"widgets.ts", false}, {"", false},          {".index.ts", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(package_export_surface_filename(name), expected) << name;
}

// Runs the four claim builders, three of them with their flag both ways, and checks that the
// results share one shape while kind, scope and confidence vary.
TEST(AbsenceClaims, EveryKind) {
  struct Case {
    Value claims;
    std::string claim_kind, scope, coverage, excluded, confidence, reason;
    std::int64_t observed;
  };
  // The flag acts differently per builder. For orphan files it adds an excluded signal and lowers
  // confidence from medium to low. For unused exports it adds "same_file_call" but confidence
  // stays medium. For unreachable files confidence is low either way. The count given to the
  // unused export builder comes back as the observed count, 3 and 0 here; the other builders
  // report 0.
  const std::vector<Case> cases = {
      {neg::orphan_file_absence_claims(false), "file_has_no_observed_inbound_structural_edges", "sql_index.edges",
       "parsed_sql_graph_edges_imports_calls_tests_documents", "[]", "medium", "no_inbound_structural_edges", 0},
      {neg::orphan_file_absence_claims(true), "file_has_no_observed_inbound_structural_edges", "sql_index.edges",
       "parsed_sql_graph_edges_imports_calls_tests_documents", R"(["runtime_or_manual_review_path_role"])", "low",
       "no_inbound_structural_edges", 0},
      {neg::unused_export_absence_claims(3, false), "exported_symbol_has_no_resolved_import_refs",
       "sql_index.import_refs", "parsed_files_with_resolved_import_refs", "[]", "medium",
       "no_import_ref_resolved_to_export", 3},
      {neg::unused_export_absence_claims(0, true), "exported_symbol_has_no_resolved_import_refs",
       "sql_index.import_refs", "parsed_files_with_resolved_import_refs", R"(["same_file_call"])", "medium",
       "no_import_ref_resolved_to_export", 0},
      {neg::unreachable_file_absence_claims(false), "file_not_reachable_from_known_cleanup_roots",
       "sql_index.reachable_file_closure",
       "package_manifest_entrypoints_framework_entrypoints_import_refs_imports_calls", "[]", "low",
       "not_reachable_from_cleanup_roots", 0},
      {neg::unreachable_file_absence_claims(true), "file_not_reachable_from_known_cleanup_roots",
       "sql_index.reachable_file_closure",
       "package_manifest_entrypoints_framework_entrypoints_import_refs_imports_calls",
       R"(["runtime_or_manual_review_path_role"])", "low", "not_reachable_from_cleanup_roots", 0},
      {neg::unused_dependency_absence_claims(), "declared_dependency_has_no_static_package_import_refs",
       "sql_index.package_import_refs", "parsed_source_imports_and_package_manifests",
       R"(["package_scripts","tooling_config","runtime_plugins"])", "low", "no_static_package_import_ref", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.claims.is_array());
    // These two checks must stop the test, since the next line takes the first item without a
    // further test.
    ASSERT_EQ(c.claims.size(), 1u);
    const Value& claim = c.claims.items()[0];
    // The ten members are the ten looked up below, so an extra member fails here even though no
    // other line would notice it.
    EXPECT_EQ(claim.members().size(), 10u);
    EXPECT_EQ(claim.find("claimKind")->as_string(), c.claim_kind);
    EXPECT_EQ(claim.find("scopeKind")->as_string(), c.scope);
    EXPECT_EQ(claim.find("coveragePolicy")->as_string(), c.coverage);
    // Compared as text, which also fixes the order of the signals inside the array.
    EXPECT_EQ(text(*claim.find("excludedPositiveSignals")), c.excluded) << c.claim_kind;
    EXPECT_EQ(claim.find("confidence")->as_string(), c.confidence) << c.claim_kind;
    EXPECT_EQ(claim.find("reasonCode")->as_string(), c.reason);
    EXPECT_EQ(claim.find("observedPositiveCount")->to_i64(), c.observed);
    EXPECT_FALSE(claim.find("closedWorld")->as_bool());
    // The type is checked in its own right, so that a null or a number cannot pass for false,
    // whatever as_bool gives for one.
    EXPECT_TRUE(claim.find("closedWorld")->is_bool());
    EXPECT_TRUE(claim.find("verificationRequired")->as_bool());
    EXPECT_EQ(claim.find("policyVersion")->as_string(), "deterministic_cleanup_negative_evidence_v1");
  }
}

}  // namespace
