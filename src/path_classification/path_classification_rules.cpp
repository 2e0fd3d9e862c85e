// Review family, surface bucket and service-surface hint tables. The order
// of the review-family rules is part of the result: the first match wins.
#include "path_classification/path_classification_rules.h"

namespace path_classification::rules {

namespace {

// A path without an extension matches no list. The words carry no leading dot and are lower-case,
// so the extension must come in that same form.
bool ext_is(std::optional<std::string_view> ext, std::initializer_list<std::string_view> words) {
  return ext && is_one_of(*ext, words);
}

// The whole name has to be a base plus one listed extension: server.ts leaves ".ts" and holds,
// while server.test.ts leaves ".test.ts" and mainframe.py leaves "frame.py", so both fail.
bool entry_file_name(std::string_view file_name, bool allow_server_jsx) {
  for (std::string_view base : {"main", "cron", "server", "worker"}) {
    // The prefix test must stay in front. The first substr only clamps on a short name, but the
    // second throws when its start lies past the end, and an equal prefix rules that out.
    if (file_name.substr(0, base.size()) == base &&
        is_one_of(file_name.substr(base.size()), {".rs", ".go", ".py", ".ts", ".js", ".kt", ".cs", ".java"}))
      return true;
  }
  // The two JSX forms exist for the server base alone, so main.tsx fails whatever the flag says.
  return allow_server_jsx && is_one_of(file_name, {"server.tsx", "server.jsx"});
}

}  // namespace

// File names are compared whole and in lower case, so Cargo.toml is found only after
// normalization. The two path words can hold for a directory as well as for the file.
bool is_package_path(std::string_view path, std::string_view file_name) {
  return has_path_word(path, "manifest") || has_path_word(path, "brewfile") ||
         is_one_of(file_name, {"pom.xml", "gemfile", "go.mod", "go.sum", "bun.lock", "yarn.lock", "cargo.toml",
                               "package.json", "gemfile.lock", "pnpm-lock.yaml", "pyproject.toml", "requirements.txt",
                               "package-lock.json"});
}

namespace {

// The parts of a path the review-family rules test.
struct PathParts {
  std::string_view path;
  // A reference, not a copy: the caller's segment vector has to live as long as this struct, which
  // is built for one lookup and then dropped.
  const std::vector<std::string_view>& segs;
  std::string_view fname;
  std::optional<std::string_view> ext;
};

// One family may own several rows at different ranks, as ops, security, config, contracts and
// runtime do: an early narrow row and a later broad one, or the reverse.
struct FamilyRule {
  ReviewFamily family;
  // A plain function pointer, so each lambda must stay free of captures; that also lets the whole
  // table be constexpr.
  bool (*holds)(const PathParts& p);
};

using RF = ReviewFamily;

// In order: the first rule that holds names the family (a .github path is
// ops, security or config before any later rule is asked).
constexpr FamilyRule kFamilyRules[] = {
    {RF::external,
     [](const PathParts& p) {
       // Ranked first so that third-party trees never reach the topic rules:
       // vendor/lib/docs/readme.md is external, not docs.
       return has_segment(p.segs, {"vendor", "third_party", "node_modules"}) ||
              contains_any_of(p.path, {"external-repos/", "external-folders/", "fixtures/external/"});
     }},
    {RF::generated,
     [](const PathParts& p) {
       // Ahead of docs and every topic, so docs/generated/api.md is generated. The dotted forms
       // catch names such as api.gen.go outside any generated directory, and the extensions catch
       // build products.
       return has_segment(p.segs, {"generated", "_generated", "__generated__"}) ||
              contains_any_of(p.path, {".generated.", ".gen."}) ||
              ext_is(p.ext, {"a", "o", "so", "dll", "class", "dylib", "beam"});
     }},
    {RF::ops,
     [](const PathParts& p) {
       return has_segment(p.segs, {".github"}) &&
              (has_segment(p.segs, {"workflows", "actions"}) || contains(p.fname, "workflow"));
     }},
    {RF::security,
     [](const PathParts& p) {
       return has_segment(p.segs, {".github"}) && contains_any_of(p.fname, {"dependabot", "codeql", "security"});
     }},
    {RF::config, [](const PathParts& p) { return has_segment(p.segs, {".github"}); }},
    {RF::docs,
     [](const PathParts& p) {
       // Directory names count for any file type, so examples/server.go is docs. The bare names at
       // the end serve files without an extension, such as LICENSE after lower-casing.
       return has_segment(p.segs, {"docs", "doc", "documentation", "examples", "example", "samples", "sample", "demo",
                                   "demos"}) ||
              ext_is(p.ext, {"adoc", "mdx", "rst", "txt", "md", "rd"}) ||
              is_one_of(p.fname, {"readme", "notice", "license", "authors", "changelog", "contributing"});
     }},
    {RF::growth,
     [](const PathParts& p) {
       // Has to precede the observability rule, whose "diagnostic" would otherwise take
       // growth-diagnostic paths.
       return contains_any_of(p.path, {"growthdiagnostic", "growth-diagnostic", "reuseopportunity", "shared-pattern",
                                       "codebase-optimization"});
     }},
    {RF::eval,
     [](const PathParts& p) {
       // The slash ties "eval" to the start of a path component: src/evaluator.ts holds, while
       // src/retrieval.ts does not and goes on to the context rule.
       return contains_any_of(p.path, {"/eval", "benchmark", "scorecard", "replay", "ranker", "/reports/"});
     }},
    {RF::proof,
     [](const PathParts& p) {
       // Asked before the test rule, so src/tests/receipt.ts has the proof family;
       // surface_bucket_for_path still puts it in tests because it looks at the path itself.
       return contains_any_of(p.path, {"proof", "receipt", "verdict"});
     }},
    {RF::test,
     [](const PathParts& p) {
       // Placed before the product topics so that tests/agent/run.ts counts as test, not agent.
       // The infixes need a dot on both sides: login.test.ts holds, latest.ts does not.
       return has_segment(p.segs, {"__tests__", "test", "tests", "testing", "testdata", "spec", "specs", "integration",
                                   "integration-tests", "integration_tests", "testfixtures", "e2e"}) ||
              contains_any_of(p.fname, {".test.", ".spec."}) || contains(p.path, "testfixtures");
     }},
    {RF::mcp,
     [](const PathParts& p) {
       return contains_any_of(p.path, {"mcp", "modelcontextprotocol"});
     }},
    {RF::ai,
     [](const PathParts& p) {
       // The short word "ai" is compared as a whole segment only, since as free text it would also
       // hit main or email. The longer words are distinctive enough to be searched anywhere.
       return has_segment(p.segs, {"ai", "llm", "prompts", "prompt", "embeddings", "embedding", "providers"}) ||
              contains_any_of(p.path, {"ai-sdk", "openai", "anthropic", "modelpricing", "model-pricing", "provider",
                                       "prompt", "embedding", "llm"});
     }},
    {RF::agent,
     [](const PathParts& p) {
       return contains_any_of(p.path, {"agent", "handoff", "workbrief", "vennary"});
     }},
    {RF::context,
     [](const PathParts& p) {
       // Topic words outrank file type: src/contextmenu.tsx gets this family, not ui, and its UI
       // nature shows only in the surface bucket.
       return contains_any_of(p.path, {"context", "packet", "lens", "retrieval", "evidencepack", "evidence-pack"});
     }},
    {RF::impact,
     [](const PathParts& p) {
       return contains_any_of(p.path, {"impact", "blast", "velisto", "affected"});
     }},
    {RF::graph,
     [](const PathParts& p) {
       // "graph" goes through the word test because a plain substring search would also hold for
       // graphql, which the api rule further down looks for.
       return contains_any_of(p.path, {"memgraph", "graphiti", "traversal"}) || has_path_word(p.path, "graph") ||
              has_segment(p.segs, {"edges", "nodes"});
     }},
    {RF::indexing,
     [](const PathParts& p) {
       return contains_any_of(p.path, {"indexing", "indexer", "parser", "parse", "tree-sitter", "readiness"});
     }},
    {RF::review,
     [](const PathParts& p) {
       // The prefix test adds names that merely begin with the word, such as reviewer.ts. "pr" is
       // matched as a segment because as free text it would hit words like process.
       return has_path_word(p.path, "review") || p.fname.substr(0, 6) == "review" || has_path_word(p.path, "diff") ||
              contains_any_of(p.path, {"pullrequest", "pull-request"}) || has_segment(p.segs, {"pr", "prs"});
     }},
    {RF::program,
     [](const PathParts& p) {
       // Must stay above the data rule, which searches for "migration" and would otherwise claim
       // migration-plan.ts.
       return contains_any_of(p.path, {"programplan", "program-plan", "program_plan", "migrationplan", "migration-plan",
                                       "workstream", "workflowplan"});
     }},
    {RF::memory,
     [](const PathParts& p) {
       return contains_any_of(p.path, {"memory", "observation", "truth", "candidate", "remember"});
     }},
    {RF::sync,
     [](const PathParts& p) {
       // "github" here concerns ordinary directories such as src/github/client.ts; paths with a
       // .github segment were settled by the earlier rows.
       return contains_any_of(p.path, {"sync", "github", "snapshot", "drift", "reconciliation", "serviceconnection",
                                       "service-connection"});
     }},
    {RF::design,
     [](const PathParts& p) {
       // Design tokens are told apart from credentials by rank and by whole segments:
       // src/tokens/colors.ts stops here, while src/token_store.ts goes on to the security rule.
       return has_segment(p.segs, {"design", "design-system", "theme", "themes", "tokens", "assets", "asset", "icons",
                                   "icon", "images", "image", "img", "mipmap"}) ||
              contains_any_of(p.path, {"appicon", "launcher", "logo", "colors", "radii", "typography"}) ||
              ext_is(p.ext, {"svg", "png", "jpg", "gif", "ico", "ttf", "otf", "eot", "jpeg", "webp", "woff", "woff2"});
     }},
    {RF::security,
     [](const PathParts& p) {
       return contains_any_of(p.path, {"auth", "permission", "access", "secret", "token", "security", "consent"});
     }},
    {RF::observability,
     [](const PathParts& p) {
       // "log" and "logs" use the word test, since a substring search would also hold for dialog
       // or catalog.
       return contains_any_of(p.path, {"telemetry", "metric", "observability", "trace", "diagnostic"}) ||
              has_path_word(p.path, "log") || has_path_word(p.path, "logs");
     }},
    {RF::ops,
     [](const PathParts& p) {
       return has_segment(p.segs, {"ops", "infra", "deploy", "deployment", "deployments", "docker", "helm", "k8s",
                                   "kubernetes", "terraform", ".circleci", ".buildkite", ".devcontainer"}) ||
              contains_any_of(p.path, {"dockerfile", "compose", "cloudflare", "hetzner", "caddy", "ci-actions"});
     }},
    {RF::package, [](const PathParts& p) { return is_package_path(p.path, p.fname); }},
    {RF::contracts,
     [](const PathParts& p) {
       // The length check guards the unsigned subtraction, which would wrap on a shorter name and
       // make substr throw. For env.d.ts, 8 - 5 = 3 and the tail from there is ".d.ts".
       return contains_any_of(p.path, {"/types/", "contract", "protocol", "types", "schema"}) ||
              p.fname == "types.ts" || (p.fname.size() >= 5 && p.fname.substr(p.fname.size() - 5) == ".d.ts");
     }},
    {RF::data,
     [](const PathParts& p) {
       // Reached after contracts, so db/schema.sql is a contract by its name, yet it still gets
       // the datastore hint from its extension.
       return has_segment(p.segs, {"data", "db", "fixtures", "fixture", "datasets", "dataset", "seeds", "seed",
                                   "migrations", "locale", "locales", "i18n", "l10n", "resources"}) ||
              contains_any_of(p.path, {"storage", "migration", "messages"}) ||
              ext_is(p.ext, {"sql", "csv", "tsv", "orc", "ofx", "arrow", "parquet"});
     }},
    {RF::config, [](const PathParts& p) { return is_config_path(p.segs, p.fname, p.ext); }},
    {RF::api,
     [](const PathParts& p) {
       // The slashed words stand for directories: src/routes/user.ts holds, src/routes.ts does
       // not.
       return contains_any_of(p.path, {"/routes/", "/controllers/", "/controller/", "/webhook/", "/webhooks/", "/http/",
                                       "/endpoint/", "/endpoints/", "openapi", "swagger", "graphql"}) ||
              has_path_word(p.path, "handler");
     }},
    {RF::cli_tools,
     [](const PathParts& p) {
       // cmd/server/main.go satisfies both this rule and the runtime rule below; the order makes
       // it a command-line tool.
       return has_segment(p.segs, {"scripts", "script", "tooling", "tools", "bin", "cmd", "commands", "command"}) ||
              has_path_word(p.path, "cli") || ext_is(p.ext, {"sh", "bash", "fish", "zsh", "ps1", "bat", "cmd"});
     }},
    {RF::runtime,
     [](const PathParts& p) {
       return has_segment(p.segs, {"services", "service", "backend", "server", "workers", "worker", "controllers",
                                   "controller"}) ||
              contains_any_of(p.path, {"server", "runtime", "worker", "session", "execution", "lifecycle"});
     }},
    {RF::ui,
     [](const PathParts& p) {
       // The segments apply to any language, so a source file under app/ can become ui without a
       // UI extension.
       return has_segment(p.segs, {"components", "component", "surfaces", "surface", "screens", "screen", "pages",
                                   "views", "frontend", "browser", "editor", "shell", "spotlight", "hooks", "stores",
                                   "web", "app", "apps"}) ||
              ext_is(p.ext, {"tsx", "jsx", "css", "vue", "html", "scss", "sass", "less", "svelte"}) ||
              contains(p.path, ".stories.");
     }},
    {RF::interface,
     [](const PathParts& p) {
       // Comes after ui, so app/api/user.ts is ui by its app segment before the "/api/" text is
       // looked at. Header files that no topic claimed also end here.
       return is_one_of(p.fname, {"index.ts", "index.tsx"}) || contains_any_of(p.path, {"/api/", "/routes/"}) ||
              ext_is(p.ext, {"h", "hh", "hpp", "hxx", "pxd"});
     }},
    {RF::contracts,
     [](const PathParts& p) {
       return ext_is(p.ext, {"gql", "fbs", "avsc", "proto", "thrift", "graphql"});
     }},
    {RF::runtime, [](const PathParts& p) { return is_source_extension(p.ext); }},
};

}  // namespace

// The segments, file name and extension must all derive from this same normalized path, as
// path_terms yields them; nothing here checks that they agree.
ReviewFamily review_family_for_path(std::string_view path, const std::vector<std::string_view>& segs,
                                    std::string_view fname, std::optional<std::string_view> ext) {
  const PathParts parts{path, segs, fname, ext};
  for (const FamilyRule& rule : kFamilyRules) {
    // Later rows are not evaluated, so moving or inserting a row can change the family of paths it
    // never mentions.
    if (rule.holds(parts)) return rule.family;
  }
  // The last row accepts every source extension, so this fallback is reached only with a missing
  // or non-source one. The surface bucket then becomes unknown, provided the extension was taken
  // from the same file name.
  return RF::code;
}

// The family decides the bucket only after stronger evidence is checked: test location first, then
// config, ui and docs families, then a UI extension. Changing that order changes results.
SurfaceBucket surface_bucket_for_path(std::string_view path, std::string_view fname, ReviewFamily family) {
  using RF = ReviewFamily;
  using SB = SurfaceBucket;
  if (family == RF::test) return SB::tests;
  // Catches tests whose family was taken by an earlier rule, for example vendor/lib/tests/a.c,
  // which is external by family and tests by bucket.
  if (contains_any_of(path, {"/__tests__/", "/tests/", "/test/", "/specs/", "/e2e/", "/integration/"}) ||
      contains_any_of(fname, {".test.", ".spec."}))
    return SB::tests;
  if (family == RF::config) return SB::config;
  if (family == RF::ui) return SB::ui;
  // Returns before the extension check, so docs/index.html stays docs instead of becoming ui.
  if (family == RF::docs) return SB::docs;
  const auto ext = extension(fname);
  // Overrides every family still open at this point: src/auth/login.tsx has the security family
  // but lands in ui.
  if (ext_is(ext, {"tsx", "jsx", "vue", "css", "scss", "sass", "less", "html", "svelte"})) return SB::ui;
  switch (family) {
    case RF::data: return SB::data;
    case RF::ops: return SB::ops;
    case RF::security: return SB::security;
    case RF::observability: return SB::observability;
    case RF::generated: return SB::generated;
    case RF::external: return SB::external;
    case RF::package: return SB::package;
    case RF::code: return is_source_extension(ext) ? SB::code : SB::unknown;
    // Families without a bucket of their own, such as mcp, ai or runtime, count as code whatever
    // the extension, so src/mcp/tools.json is code too.
    default: return SB::code;
  }
}

// Unlike the family rules, the checks are independent and several can hold:
// src/workers/email_job.ts yields at least queue, runtime and email_provider. No match gives an
// empty list, never the unknown value.
std::vector<ServiceSurface> service_surface_hints_for_path(std::string_view path, std::string_view fname,
                                                           ReviewFamily family) {
  using RF = ReviewFamily;
  using SS = ServiceSurface;
  std::vector<SS> hints;
  auto add_if = [&](bool cond, SS hint) {
    if (cond) hints.push_back(hint);
  };
  // The data family suppresses this hint even when the path contains one of the route or webhook
  // words.
  add_if(family != RF::data &&
             contains_any_of(path, {"/routes/", "/controllers/", "/controller/", "/webhook/", "/webhooks/", "/http/",
                                    "/endpoint/", "/endpoints/", "webhook", "graphql", "openapi", "swagger"}),
         SS::api);
  // Either the name says client outright, or a generic word such as adapter needs HTTP evidence
  // from the path or the api family. src/graphql/client.ts passes the second way.
  add_if(contains_any_of(path, {"http-client", "http_client", "api-client", "api_client", "rest-client",
                                "rest_client", "graphql-client", "graphql_client", "webhook-client"}) ||
             ((has_path_word(path, "client") || has_path_word(path, "connector") ||
               has_path_word(path, "integration") || has_path_word(path, "adapter")) &&
              (contains_any_of(path, {"/http/", "rest", "graphql", "webhook"}) || family == RF::api)),
         SS::http_client);
  add_if(contains_any_of(path, {"queue", "sqs", "worker", "job"}), SS::queue);
  add_if(contains_any_of(path, {"topic", "pubsub", "kafka", "nats"}), SS::topic);
  add_if(contains_any_of(path, {"stream", "event", "events", "kinesis"}), SS::stream);
  add_if(contains_any_of(path, {"/db/", "/schema/", "/schemas/", "/migration/", "/migrations/", "database",
                                "datastore", "postgres", "mysql", "sqlite", "convex", "neo4j", "memgraph"}) ||
             ext_is(extension(fname), {"sql"}),
         SS::datastore);
  add_if(contains_any_of(path, {"cache", "redis"}) || has_path_word(path, "kv"), SS::cache);
  add_if(contains_any_of(path, {"bucket", "blob", "s3", "r2", "object_store"}), SS::object_store);
  add_if(contains_any_of(path, {"search", "indexer", "elasticsearch", "opensearch", "meilisearch", "algolia",
                                "typesense", "tantivy"}),
         SS::search_index);
  add_if(contains_any_of(path, {"vector", "embedding", "embeddings", "qdrant", "pinecone", "weaviate", "milvus",
                                "chroma", "pgvector"}),
         SS::vector_store);
  // The family alone is enough: src/log/writer.ts contains none of these words but is
  // observability through the word "log".
  add_if(family == RF::observability ||
             contains_any_of(path, {"observability", "metric", "metrics", "trace", "tracing", "logs", "alert"}),
         SS::observability_sink);
  // Depends on the family only, so a settings file claimed by an earlier family rule gets no
  // config hint.
  add_if(family == RF::config, SS::config);
  add_if(family == RF::security ||
             contains_any_of(path, {"secret", "credential", "token", "password", "api_key", "apikey", "private_key"}),
         SS::secret);
  add_if(contains_any_of(path, {"feature_flag", "feature-flag", "launchdarkly", "split"}), SS::feature_flag);
  // The file name test covers entry points whose path has no runtime word, such as
  // cmd/app/main.go.
  add_if(contains_any_of(path, {"/runtime/", "/scheduler/", "/schedulers/", "/cron/", "/worker/", "/workers/",
                                "/functions/", "/lambda/", "runtime", "scheduler", "schedule", "cron", "worker",
                                "lambda"}) ||
             entry_file_name(fname, true),
         SS::runtime);
  add_if(family == RF::ops ||
             contains_any_of(path, {"docker", "dockerfile", "compose", "kubernetes", "k8s", "helm", "terraform",
                                    "pulumi", "systemd", "service.yaml", "deployment.yaml", "deploy", "vercel",
                                    "netlify", "fly.toml", "railway", "render.yaml"}),
         SS::deployment_runtime);
  add_if(contains_any_of(path, {"auth", "oauth", "openid", "oidc", "jwt", "session", "sso", "saml", "clerk",
                                "firebase-auth", "supabase-auth", "nextauth"}),
         SS::auth_provider);
  add_if(contains_any_of(path, {"stripe", "paypal", "adyen", "checkout", "payment", "payments", "billing", "invoice",
                                "subscription"}),
         SS::payment_provider);
  add_if(contains_any_of(path, {"email", "mailer", "mailgun", "sendgrid", "postmark", "ses", "smtp", "notification",
                                "notifications"}),
         SS::email_provider);
  // "rag" needs the word test because as a substring it would also hold for storage or fragment.
  add_if(contains_any_of(path, {"openai", "anthropic", "gemini", "ollama", "chat-completion", "chat_completion",
                                "completion", "prompt"}) ||
             has_path_word(path, "llm") || has_path_word(path, "rag"),
         SS::ai_provider);
  add_if(contains_any_of(path, {"external-service", "external_service", "third-party", "third_party", "saas"}),
         SS::external_service);
  // Ordering by stored name makes the output independent of the sequence of checks above, so a new
  // check can be added at any position.
  sort_hints(hints);
  return hints;
}

}  // namespace path_classification::rules
