/*
 * Runs sample paths through the path classification rules and compares the answers with tables of
 * expected results. In the table-driven cases each path is first split by pc::path_terms, its
 * parts go to one rule function, and the enum that comes back is turned into text by pc::name, so
 * the expected values are the public names rather than enumerators. Only the review family is
 * worked out from the path alone; the bucket and hint checks take a family written into the row,
 * which keeps them independent of the family rules. The tests share no mutable state and can run
 * in any order.
 */
#include "path_classification/path_classification_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_classification/path_classification.h"

namespace pc = path_classification;
using RF = pc::ReviewFamily;

namespace {

// Chains the split, the family rule and the name lookup, so a family row needs just a path and a
// word. A wrong split therefore shows up here as a wrong family.
std::string family_of(const std::string& path) {
  auto t = pc::path_terms(path);
  return std::string(pc::name(pc::rules::review_family_for_path(t.path, t.segments, t.file_name, t.extension)));
}

// The family is kept as text, so renaming what pc::name returns breaks these rows even if the rule
// still picks the same enumerator.
struct FamilyRow {
  const char* path;
  const char* family;
};

// Many rows match more than one rule on purpose, and the expected family shows which one is tried
// first. For example, docs/vendor/x.md is external, not docs, and tests/mcp/x.ts is test, not mcp.
// Reordering the rules can break rows whose own rule was not edited.
TEST(ReviewFamily, FirstMatchingRuleWins) {
  // The numbers in the group comments follow the rule order. Some near-identical paths differ by
  // design: src/tokens/x.ts is design through its directory while src/tokens.ts is security, and
  // src/swagger.json is config while src/swagger.ts is api. src/catalog.ts must stay runtime
  // although it contains "log", and the empty path must fall through to code.
  const FamilyRow rows[] = {
      // 1 external, before docs and tests.
      {"lib/node_modules/x/index.js", "external"},
      {"vendor/docs/tests/x.md", "external"},
      {"docs/vendor/x.md", "external"},
      {"tests/third_party/x.ts", "external"},
      {"fixtures/external/a.rs", "external"},
      // 2 generated.
      {"src/__generated__/a.ts", "generated"},
      {"lib/foo.gen.go", "generated"},
      {"lib/x.o", "generated"},
      // 3 .github.
      {".github/workflows/ci.yml", "ops"},
      {".github/actions/setup/action.yml", "ops"},
      {".github/release-workflow.yml", "ops"},
      {".github/dependabot.yml", "security"},
      {".github/codeql.yml", "security"},
      {".github/codeowners", "config"},
      // 4 docs.
      {"docs/api/routes.md", "docs"},
      {"docs/tests/x.ts", "docs"},
      {"src/x/notice", "docs"},
      {"guide/intro.rd", "docs"},
      {"docs/reports/x.md", "docs"},
      // 5 .. 7
      {"src/shared-pattern/x.ts", "growth"},
      {"src/evaluator.ts", "eval"},
      {"out/reports/x.json", "eval"},
      {"src/verdict.ts", "proof"},
      // 8 test.
      {"src/e2e/x.ts", "test"},
      {"src/a.spec.ts", "test"},
      {"src/testfixtures-x/a.go", "test"},
      {"tests/mcp/x.ts", "test"},
      // 9 .. 13
      {"src/mcp_server.ts", "mcp"},
      {"src/llm/x.ts", "ai"},
      {"src/providers.ts", "ai"},
      {"src/handoff.ts", "agent"},
      {"src/lens.ts", "context"},
      {"src/affected.ts", "impact"},
      // 14 graph.
      {"src/graph/x.ts", "graph"},
      {"src/nodes/x.ts", "graph"},
      {"src/graphql/x.ts", "api"},
      // 15 .. 19
      {"src/parser.ts", "indexing"},
      {"src/review-queue.ts", "review"},
      {"src/reviewer.ts", "review"},
      {"src/pr/x.ts", "review"},
      {"src/diff/x.ts", "review"},
      {"src/workstream.ts", "program"},
      {"src/candidates.ts", "memory"},
      {"src/github_api.ts", "sync"},
      // 20 design.
      {"src/tokens/x.ts", "design"},
      {"src/logo.ts", "design"},
      {"x/a.png", "design"},
      // 21 .. 23
      {"src/tokens.ts", "security"},
      {"src/permission.ts", "security"},
      {"src/log/x.ts", "observability"},
      {"src/catalog.ts", "runtime"},
      {"infra/main.tf", "ops"},
      {"src/compose.ts", "ops"},
      // 24 package, before config.
      {"yarn.lock", "package"},
      {"src/manifest.ts", "package"},
      {"packages/x/package.json", "package"},
      // 25 contracts, 26 data, 27 config.
      {"src/types/x.ts", "contracts"},
      {"src/x.d.ts", "contracts"},
      {"src/db/schema.sql", "contracts"},
      {"src/locales/en.json", "data"},
      {"src/storage.ts", "data"},
      {"x/table.parquet", "data"},
      {"src/settings.toml", "config"},
      {"src/swagger.json", "config"},
      // 28 api.
      {"src/swagger.ts", "api"},
      {"src/request_handler.ts", "api"},
      {"src/x.graphql", "api"},
      // 29 cliTools.
      {"scripts/x.py", "cliTools"},
      {"src/cli/x.ts", "cliTools"},
      {"x/run.sh", "cliTools"},
      // 30 runtime.
      {"src/services/x.ts", "runtime"},
      {"src/session.rs", "runtime"},
      {"src/services/payments/stripe_webhook.ts", "runtime"},
      // 31 ui.
      {"src/web/x.ts", "ui"},
      {"src/x.css", "ui"},
      {"src/x.stories.ts", "ui"},
      {"src/components/button.tsx", "ui"},
      // 32 interface.
      {"src/index.ts", "interface"},
      {"src/api/x.ts", "interface"},
      {"src/x.h", "interface"},
      // 33 .. 35
      {"src/x.proto", "contracts"},
      {"src/foo.rs", "runtime"},
      {"src/foo.xyz", "code"},
      {"", "code"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row. The path is streamed
  // because all rows fail on the same source line.
  for (const auto& row : rows) EXPECT_EQ(family_of(row.path), row.family) << row.path;
}

// The family is an input here, not a result, and need not be the one the family rule would give
// for that path.
struct BucketRow {
  const char* path;
  RF family;
  const char* bucket;
};

// Shows how path and family compete for one bucket. Test cues in the path beat the given family:
// src/tests/x.md with docs gives tests. The same src/x.ts lands in tests, ui, security or
// observability depending on the family alone.
TEST(SurfaceBucket, FirstMatchWins) {
  // The fallback depends on both inputs: src/x.xyz with family code is unknown, because neither
  // the extension nor the family says more, but with contracts it is code.
  const BucketRow rows[] = {
      {"src/x.ts", RF::test, "tests"},
      {"src/tests/x.md", RF::docs, "tests"},
      {"src/a.test.md", RF::docs, "tests"},
      {"src/integration/x.ts", RF::config, "tests"},
      {"src/x.toml", RF::config, "config"},
      {"src/x.ts", RF::ui, "ui"},
      {"src/x.md", RF::docs, "docs"},
      {"src/agent/x.tsx", RF::agent, "ui"},
      {"src/x.svelte", RF::data, "ui"},
      {"src/x.csv", RF::data, "data"},
      {"src/x.tf", RF::ops, "ops"},
      {"src/x.ts", RF::security, "security"},
      {"src/x.ts", RF::observability, "observability"},
      {"src/x.o", RF::generated, "generated"},
      {"vendor/x.ts", RF::external, "external"},
      {"yarn.lock", RF::package, "package"},
      {"src/x.rs", RF::code, "code"},
      {"src/x.xyz", RF::code, "unknown"},
      {"src/x", RF::code, "unknown"},
      {"src/agent.ts", RF::agent, "code"},
      {"src/x.xyz", RF::contracts, "code"},
  };
  for (const auto& row : rows) {
    auto t = pc::path_terms(row.path);
    // EXPECT_EQ compares two plain char pointers by address, so this check relies on pc::name
    // returning a string type. The family is added to the message because one path appears in
    // several rows.
    EXPECT_EQ(pc::name(pc::rules::surface_bucket_for_path(t.path, t.file_name, row.family)), row.bucket)
        << row.path << " / " << pc::name(row.family);
  }
}

// Holds a list because a path can earn no hint, one or several; an empty list asserts that there
// are none.
struct HintRow {
  const char* path;
  RF family;
  std::vector<std::string> hints;
};

// Unlike the family and bucket rules, hints add up instead of stopping at the first match.
// src/worker/stripe_email.ts with runtime collects four of them.
TEST(ServiceSurfaceHints, EachRuleIndependently) {
  // Some hints need the right family as well as the path: src/client/x.ts gives httpClient with
  // api but nothing with runtime. Others depend on the file name's extension, as src/server.tsx
  // gives runtime and src/server.rb gives none.
  const HintRow rows[] = {
      {"src/webhook.ts", RF::runtime, {"api"}},
      {"src/routes/x.ts", RF::data, {}},
      {"src/http-client.ts", RF::runtime, {"httpClient"}},
      {"src/client/x.ts", RF::api, {"httpClient"}},
      {"src/client/x.ts", RF::runtime, {}},
      {"src/adapter/rest.ts", RF::runtime, {"httpClient"}},
      {"src/job.ts", RF::runtime, {"queue"}},
      {"src/kafka.ts", RF::runtime, {"topic"}},
      {"src/events.ts", RF::runtime, {"stream"}},
      {"src/sqlite.ts", RF::runtime, {"datastore"}},
      {"x/a.sql", RF::data, {"datastore"}},
      {"src/db/schema.sql", RF::contracts, {"datastore"}},
      {"src/kv/x.ts", RF::runtime, {"cache"}},
      {"src/s3.ts", RF::runtime, {"objectStore"}},
      {"src/search.ts", RF::runtime, {"searchIndex"}},
      {"src/qdrant.ts", RF::runtime, {"vectorStore"}},
      {"src/x.ts", RF::observability, {"observabilitySink"}},
      {"src/alert.ts", RF::runtime, {"observabilitySink"}},
      {"src/x.ts", RF::config, {"config"}},
      {"src/x.ts", RF::security, {"secret"}},
      {"src/password.ts", RF::runtime, {"secret"}},
      {"src/split.ts", RF::runtime, {"featureFlag"}},
      {"src/main.go", RF::runtime, {"runtime"}},
      {"src/server.tsx", RF::ui, {"runtime"}},
      {"src/server.rb", RF::runtime, {}},
      {"src/x.ts", RF::ops, {"deploymentRuntime"}},
      {"src/vercel.ts", RF::runtime, {"deploymentRuntime"}},
      {"src/jwt.ts", RF::runtime, {"authProvider"}},
      {"docs/authors.md", RF::docs, {"authProvider"}},
      {"src/invoice.ts", RF::runtime, {"paymentProvider"}},
      {"src/mailer.ts", RF::runtime, {"emailProvider"}},
      {"src/uses.ts", RF::runtime, {"emailProvider"}},
      {"src/rag/x.ts", RF::runtime, {"aiProvider"}},
      {"src/storage.ts", RF::data, {}},
      {"src/saas.ts", RF::runtime, {"externalService"}},
      {"src/foo.ts", RF::code, {}},
      // Sorted by name, each hint once.
      {"src/worker/stripe_email.ts", RF::runtime, {"emailProvider", "paymentProvider", "queue", "runtime"}},
      {"src/services/payments/stripe_webhook.ts", RF::runtime, {"api", "paymentProvider"}},
  };
  for (const auto& row : rows) {
    auto t = pc::path_terms(row.path);
    std::vector<std::string> got;
    // Hints are converted to strings so that a failure prints readable names instead of enum
    // values.
    for (auto h : pc::rules::service_surface_hints_for_path(t.path, t.file_name, row.family))
      got.emplace_back(pc::name(h));
    // Vector equality checks order and count too, so an unsorted or repeated hint fails even when
    // the right set was found.
    EXPECT_EQ(got, row.hints) << row.path << " / " << pc::name(row.family);
  }
}

// Calls the predicate directly with hand-split arguments; the second must be the last component of
// the first, as path_terms is not used here.
TEST(PackagePath, WordsAndFileNames) {
  EXPECT_TRUE(pc::rules::is_package_path("a/pnpm-lock.yaml", "pnpm-lock.yaml"));
  // Here manifest counts as a word between dots, with no need for the whole file name to match.
  EXPECT_TRUE(pc::rules::is_package_path("a/app.manifest.json", "app.manifest.json"));
  // The plural directory name manifests must not count as the word manifest.
  EXPECT_FALSE(pc::rules::is_package_path("a/manifests/x.json", "x.json"));
  // A known file name has to match in full, so a prefix such as "my-" in front of package.json
  // rules it out.
  EXPECT_FALSE(pc::rules::is_package_path("a/my-package.json", "my-package.json"));
}

}  // namespace
