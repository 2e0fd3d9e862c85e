/*
 * Checks how exported symbols are grouped into interface families and when a family is reported as
 * sprawl. An ExportRow yields family tokens from family_tokens and a reference from ref_from_row,
 * which adds the surface and shape derived from path and kind. interface_sprawl_candidate takes a
 * token with its references, drops duplicates, counts paths, surfaces, apps, packages and shapes,
 * and turns the counts into score, severity, reason codes and id, or returns nothing. Scores are
 * compared exactly, so the order of the floating-point additions is part of the tested behaviour,
 * as is the order of the JSON keys.
 */
#include "reuse/interface_sprawl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace reuse;
using namespace reuse::interface_sprawl;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a row that has a stable key and a source line; tests that need them absent reset them
// afterwards.
ExportRow row(std::string path, std::string name, std::string export_kind = "function",
              std::optional<std::string> kind = std::nullopt) {
  ExportRow r;
  r.path = std::move(path);
  r.export_name = std::move(name);
  r.export_kind = std::move(export_kind);
  // Reads the fields of r because the parameters have already been moved from. For "src/a.ts" and
  // "A" the key is "symbol:src/a.ts#A".
  r.stable_key = "symbol:" + r.path + "#" + r.export_name;
  r.kind = std::move(kind);
  r.source_line = 3;
  return r;
}

TEST(InterfaceSprawlPaths, NormalizePath) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks are trimmed first, including tab, newline and the no-break space (bytes C2 A0).
  // Repeated "./" and outer slashes then go, and backslashes become slashes. A path made of
  // nothing else ends up empty.
  for (const auto& c : std::vector<Case>{{"  ./apps/web/ ", "apps/web"},
                                         {"././a", "a"},
                                         {"//a//", "a"},
                                         {"./", ""},
                                         {"/", ""},
                                         {"a\\b\\c", "a/b/c"},
                                         {"\t\xC2\xA0packages/ui\n", "packages/ui"}}) {
    EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
  }
}

TEST(InterfaceSprawlPaths, NamedRoot) {
  EXPECT_EQ(named_root("packages/core/src/a.ts", "packages"), "core");
  // The root folder may stand at any depth.
  EXPECT_EQ(named_root("x/apps/web/a.ts", "apps"), "web");
  // As the last segment, the root has nothing after it to name.
  EXPECT_EQ(named_root("packages", "packages"), std::nullopt);
  EXPECT_EQ(named_root("src/a.ts", "packages"), std::nullopt);
  EXPECT_EQ(named_root("packages//a.ts", "packages"), "");  // empty segments are kept
  // The first occurrence of the root decides; the later "packages/b" is ignored.
  EXPECT_EQ(named_root("packages/a/packages/b", "packages"), "a");
}

TEST(InterfaceSprawlWords, SplitCamel) {
  // Every capital starts a new word, so an acronym falls apart into single letters.
  EXPECT_THAT(split_camel("FooBarXML"), ElementsAre("Foo", "Bar", "X", "M", "L"));
  // A digit stays with the word before it.
  EXPECT_THAT(split_camel("fooBar2Baz"), ElementsAre("foo", "Bar2", "Baz"));
  EXPECT_THAT(split_camel(""), IsEmpty());
  // The two bytes of the accented first letter stay together in the word; only the capital X
  // splits it.
  EXPECT_THAT(split_camel("\xC3\xA9tatX"), ElementsAre("\xC3\xA9tat", "X"));
}

TEST(InterfaceSprawlWords, GenericTokens) {
  // A sample of the generic words. The match is exact and case-sensitive, as the checks after the
  // loop show: "Client" and the singular "package" are not generic, so text has to be in lower
  // case before it is tested.
  for (const char* w : {"src", "type", "test", "core", "index", "types", "tests", "utils", "state", "helper", "export",
                        "client", "function", "contract", "component", "packages", "apps"}) {
    EXPECT_TRUE(generic_token(w)) << w;
  }
  EXPECT_FALSE(generic_token("billing"));
  EXPECT_FALSE(generic_token("Client"));
  EXPECT_FALSE(generic_token("package"));
}

TEST(InterfaceSprawlWords, FamilyTokens) {
  // One input serves all the steps below, and its query carries over from one to the next, so
  // their order matters.
  InterfaceSprawlSqlInput input;
  // Short words, generic words and camel runs of capitals drop out.
  EXPECT_THAT(family_tokens(row("apps/web/billing.ts", "BillingInvoiceClient"), input),
              ElementsAre("billing", "invoice"));
  EXPECT_THAT(family_tokens(row("packages/core/billing.ts", "BillingPlan"), input),
              ElementsAre("billing", "plan"));
  EXPECT_THAT(family_tokens(row("src/x.ts", "HTTPServer"), input), ElementsAre("server"));
  // A query narrows a row that carries one of its words to those words.
  input.query = "invoice sprawl review";
  EXPECT_THAT(family_tokens(row("apps/web/billing.ts", "BillingInvoiceClient"), input), ElementsAre("invoice"));
  // This row has none of the query's words, so the same query leaves its tokens as they were
  // instead of emptying them.
  EXPECT_THAT(family_tokens(row("packages/core/billing.ts", "BillingPlan"), input),
              ElementsAre("billing", "plan"));
  // A query of only noise and generic words narrows nothing.
  input.query = "interface sprawl candidates client";
  EXPECT_THAT(family_tokens(row("apps/web/billing.ts", "BillingInvoiceClient"), input),
              ElementsAre("billing", "invoice"));
  // Monorepo folder words never make a family of their own.
  input.query.reset();
  EXPECT_THAT(family_tokens(row("packages/apps/x.ts", "Apps"), input), IsEmpty());
}

TEST(InterfaceSprawlPaths, Surface) {
  struct Case {
    const char* path;
    const char* surface;
  };
  // The rows pin down which rule wins. Documentation beats the package folder for
  // packages/core/README.md, and "convex-tests" counts as test, not convex. Test folders and
  // document extensions match in any case, but "Apps" does not match "apps" and falls through to
  // "package", the surface of a path that no other rule claims.
  for (const auto& c : std::vector<Case>{{"packages/core/README.md", "docs"},
                                         {"Apps/web/x.ts", "package"},
                                         {"apps/web/x.ts", "app"},
                                         {"src/foo.test.ts", "test"},
                                         {"convex/schema.ts", "convex"},
                                         {"convex-tests/a.ts", "test"},
                                         {"x/TESTS/a.ts", "test"},
                                         {"docs/a.ts", "docs"},
                                         {"guide.MDX", "docs"},
                                         {"packages/ui/a.ts", "package"},
                                         {"lib/a_test.rs", "test"}}) {
    EXPECT_EQ(surface_of_path(c.path), c.surface) << c.path;
  }
}

TEST(InterfaceSprawlPaths, SharedHome) {
  EXPECT_TRUE(shared_home("packages/shared/billing.ts"));
  EXPECT_TRUE(shared_home("x/Contracts/a.ts"));
  EXPECT_TRUE(shared_home("x/types/a.ts"));
  EXPECT_TRUE(shared_home("x/interfaces/a.ts"));
  EXPECT_TRUE(shared_home("packages/ui/index.ts"));
  EXPECT_TRUE(shared_home("src/mod.rs"));
  // The marker folder or file needs a slash before it, so a name at the very start of the path
  // does not count: "x/types/a.ts" is a shared home, "shared/a.ts" is not.
  EXPECT_FALSE(shared_home("shared/a.ts"));
  EXPECT_FALSE(shared_home("index.ts"));
}

TEST(InterfaceSprawlRefs, RefShapeIsCaseSensitive) {
  // The kind, when set, is used in place of the export kind, so "interface" outweighs "function".
  EXPECT_EQ(ref_shape(row("a.ts", "A", "function", "interface")), "type_export");
  EXPECT_EQ(ref_shape(row("a.ts", "A", "TypeAlias")), "function_export");
  EXPECT_EQ(ref_shape(row("a.ts", "A", "interface")), "type_export");
  // A kind that is not recognised does not fall back to the export kind: "Type" with a capital
  // gives function_export although the export kind is "interface".
  EXPECT_EQ(ref_shape(row("a.ts", "A", "interface", "Type")), "function_export");
}

TEST(InterfaceSprawlRefs, RefJsonWritesEveryKey) {
  ExportRow r = row("src/a.ts", "A");
  // With these two removed, absent values must appear as null and not be left out, so a reader
  // finds the same keys in each reference.
  r.stable_key.reset();
  r.source_line.reset();
  EXPECT_EQ(support::json::to_compact(to_json(ref_from_row(r))),
            R"({"path":"src/a.ts","symbol":"A","stableKey":null,"surface":"package","packageName":null,)"
            R"("appName":null,"refShape":"function_export","line":null})");
}

TEST(InterfaceSprawlCandidate, BillingFamily) {
  std::vector<InterfaceSprawlRef> refs = {ref_from_row(row("apps/web/billing.ts", "BillingInvoiceClient")),
                                          ref_from_row(row("packages/core/billing.ts", "BillingPlan"))};
  auto c = interface_sprawl_candidate("billing", refs);
  ASSERT_TRUE(c.has_value());
  // ((0.36 + 0.12) + 0.10) + 0.12 + 0.08 in doubles.
  EXPECT_EQ(support::json::format_double(c->coordination_cost.score), "0.7799999999999999");
  // 0.78 is high here and 0.76 is high in a later test, while about 0.74 is medium, so the limit
  // lies between those last two.
  EXPECT_EQ(c->severity, "high");
  EXPECT_EQ(c->confidence, 0.88);
  EXPECT_EQ(c->distinct_path_count, 2u);
  EXPECT_EQ(c->distinct_surface_count, 2u);
  EXPECT_EQ(c->title, "Interface family spans 2 surfaces");
  EXPECT_EQ(c->impact_summary, "The billing family crosses 2 paths and 2 surfaces without a clear shared home.");
  EXPECT_THAT(c->reason_codes, ElementsAre("app_package_boundary_count_high", "missing_shared_home",
                                           "multi_surface_contract_drift_risk", "specific_family_token_grouped"));
  EXPECT_THAT(c->routing_reason_codes,
              ElementsAre("blocked_no_authority", "blocked_no_live_mode", "blocked_provider_disabled",
                          "graph_shallow_surface_count", "route_context_packet_auto_sliced"));
  // h = h * 31 + byte over "apps/web/billing.ts|packages/core/billing.ts".
  std::uint32_t h = 0;
  for (unsigned char b : std::string("apps/web/billing.ts|packages/core/billing.ts")) h = h * 31u + b;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  EXPECT_EQ(c->candidate_id, std::string("interface_sprawl:billing:") + hex);

  // The id hash of "abc" is 00017862.
  std::uint32_t abc = 0;
  // Step by step: 97, then 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354, which is 0x17862.
  for (unsigned char b : std::string("abc")) abc = abc * 31u + b;
  EXPECT_EQ(abc, 0x17862u);

  // A shared home anywhere in the family removes it.
  refs.push_back(ref_from_row(row("packages/shared/billing.ts", "BillingShared")));
  EXPECT_FALSE(interface_sprawl_candidate("billing", refs).has_value());
}

TEST(InterfaceSprawlCandidate, ScoreSumsInFixedOrder) {
  // 2 surfaces, 0 packages, 1 app, 2 paths, 2 shapes: summed as the analysis
  // does, (((0.36 + 0) + 0.1) + 0.12) + 0.16, which is not 0.74 exactly.
  std::vector<InterfaceSprawlRef> refs = {ref_from_row(row("apps/web/a.ts", "PayX", "type")),
                                          ref_from_row(row("src/b.ts", "PayY"))};
  auto c = interface_sprawl_candidate("pay", refs);
  ASSERT_TRUE(c.has_value());
  // src/b.ts has the surface "package" by default but lies under no packages folder, hence 2
  // surfaces with 0 packages. The sum is built one statement at a time because the comparison is
  // exact and a different grouping could round differently.
  double expected = 0.18 * 2 + 0.12 * 0;
  expected = expected + 0.10 * 1;
  expected = expected + 0.06 * 2;
  expected = expected + 0.08 * 2;
  EXPECT_EQ(c->coordination_cost.score, expected);
  EXPECT_EQ(c->severity, "medium");
  EXPECT_EQ(c->coordination_cost.ref_shape_count, 2u);
}

TEST(InterfaceSprawlCandidate, SurfacesFirstOrderGivesExactSum) {
  // 2 paths, 2 surfaces (app, docs), 2 apps, 1 shape: summed surfaces first
  // the score is 0.76; summed paths first it would be 0.7599999999999999.
  auto c = interface_sprawl_candidate("ledger", {ref_from_row(row("apps/web/ledger.ts", "LedgerA")),
                                                 ref_from_row(row("apps/admin/docs/ledger.md", "LedgerB"))});
  ASSERT_TRUE(c.has_value());
  // The path apps/admin/docs/ledger.md has the surface docs but still counts as app "admin". The
  // terms are 0.36 + 0 + 0.20 + 0.12 + 0.08.
  EXPECT_EQ(c->coordination_cost.app_count, 2u);
  EXPECT_EQ(support::json::format_double(c->coordination_cost.score), "0.76");
  EXPECT_EQ(c->severity, "high");
}

TEST(InterfaceSprawlCandidate, NoCandidateOnOnePathOrOneSurface) {
  // Two symbols on one path are not a spread.
  EXPECT_FALSE(interface_sprawl_candidate("x", {ref_from_row(row("apps/a.ts", "X1")),
                                                ref_from_row(row("apps/a.ts", "X2"))}));
  // Two paths are not enough either when both have the same surface, here "package".
  EXPECT_FALSE(interface_sprawl_candidate("x", {ref_from_row(row("src/a.ts", "X1")),
                                                ref_from_row(row("src/b.ts", "X2"))}));
}

TEST(InterfaceSprawlCandidate, DuplicatesCollapseAndRefsAreCut) {
  std::vector<InterfaceSprawlRef> refs;
  for (int i = 0; i < 30; ++i) refs.push_back(ref_from_row(row("src/f" + std::to_string(i) + ".ts", "Widget")));
  refs.push_back(ref_from_row(row("apps/web/w.ts", "Widget")));
  refs.push_back(ref_from_row(row("apps/web/w.ts", "Widget")));  // same path and symbol
  // Removing the key from the second copy shows which copy survives: the confidence below stays at
  // 0.88, while ManySurfacesRouteBalanced, where a kept reference has no key, expects 0.78.
  refs.back().stable_key.reset();  // the first of a key wins
  auto c = interface_sprawl_candidate("widget", refs);
  ASSERT_TRUE(c.has_value());
  // 32 references go in and one is a duplicate. The export counts are taken before the list is cut
  // to 24, so they can exceed the number of refs.
  EXPECT_EQ(c->export_count, 31u);
  EXPECT_EQ(c->coordination_cost.export_count, 31u);
  EXPECT_EQ(c->refs.size(), 24u);
  // Counts distinct names, and all the exports are called "Widget".
  EXPECT_EQ(c->symbol_count, 1u);
  EXPECT_EQ(c->confidence, 0.88);
  // The score is capped at 1: the 31 paths alone would add 31 * 0.06 = 1.86.
  EXPECT_EQ(c->coordination_cost.score, 1.0);
  // Refs in "{path}#{symbol}" order.
  EXPECT_EQ(c->refs[0].path, "apps/web/w.ts");
  EXPECT_EQ(c->refs[1].path, "src/f0.ts");
  EXPECT_EQ(c->refs[2].path, "src/f1.ts");
  // Text order, not number order: f10 follows f1 directly, because "." sorts before "0", and f2
  // comes later.
  EXPECT_EQ(c->refs[3].path, "src/f10.ts");
}

TEST(InterfaceSprawlCandidate, ManySurfacesRouteBalanced) {
  std::vector<InterfaceSprawlRef> refs = {
      ref_from_row(row("apps/web/a.ts", "Pay")),   ref_from_row(row("packages/p/a.ts", "Pay")),
      ref_from_row(row("docs/a.md", "Pay")),       ref_from_row(row("tests/a.ts", "Pay")),
      ref_from_row(row("convex/a.ts", "Pay")),     ref_from_row(row("packages/q/a.ts", "Pay"))};
  // One kept reference without a stable key; the confidence expected here is 0.78 instead of the
  // 0.88 of the billing family.
  refs[0].stable_key.reset();
  auto c = interface_sprawl_candidate("pay", refs);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->confidence, 0.78);
  // Six paths give five surfaces because packages/p and packages/q share one. Five surfaces move
  // the graph code from shallow to medium and the route from auto_sliced to balanced; the three
  // blocked codes stay the same.
  EXPECT_EQ(c->distinct_surface_count, 5u);
  EXPECT_THAT(c->routing_reason_codes,
              ElementsAre("blocked_no_authority", "blocked_no_live_mode", "blocked_provider_disabled",
                          "graph_medium_surface_count", "route_context_packet_balanced"));
  // Two packages bring in this code; the billing family, with one package, does not have it.
  EXPECT_THAT(c->reason_codes, ::testing::Contains("package_export_surface_count_high"));
}

TEST(InterfaceSprawlCandidate, JsonKeyOrder) {
  auto c = interface_sprawl_candidate("billing", {ref_from_row(row("apps/web/billing.ts", "BillingA")),
                                                  ref_from_row(row("packages/core/billing.ts", "BillingB"))});
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> keys;
  support::json::Value v = to_json(*c);
  for (const auto& m : v.members()) keys.push_back(m.first);
  // ElementsAre checks the order as well as the names, so a new field must be listed at the place
  // where to_json writes it.
  EXPECT_THAT(keys, ElementsAre("candidateId", "kind", "groupId", "interfaceFamily", "title", "severity", "impactArea",
                                "impactSummary", "confidence", "distinctPathCount", "distinctSurfaceCount",
                                "exportCount", "symbolCount", "coordinationCost", "refs", "reasonCodes",
                                "routingReasonCodes", "suggestedAction", "negativeEvidence", "missingSharedHome",
                                "reportOnly", "advisoryOnly", "noAuthority", "destructiveActionProhibited"));
}

}  // namespace
