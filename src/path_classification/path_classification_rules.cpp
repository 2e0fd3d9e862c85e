// Review family, surface bucket and service-surface hint tables. The order
// of the review-family rules is part of the result: the first match wins.
#include "path_classification/path_classification_rules.h"

namespace path_classification::rules {

namespace {

bool ext_is(std::optional<std::string_view> ext, std::initializer_list<std::string_view> words) {
  return ext && is_one_of(*ext, words);
}

bool entry_file_name(std::string_view file_name, bool allow_server_jsx) {
  for (std::string_view base : {"main", "cron", "server", "worker"}) {
    if (file_name.substr(0, base.size()) == base &&
        is_one_of(file_name.substr(base.size()), {".rs", ".go", ".py", ".ts", ".js", ".kt", ".cs", ".java"}))
      return true;
  }
  return allow_server_jsx && is_one_of(file_name, {"server.tsx", "server.jsx"});
}

}  // namespace

bool is_package_path(std::string_view path, std::string_view file_name) {
  return has_path_word(path, "manifest") || has_path_word(path, "brewfile") ||
         is_one_of(file_name, {"pom.xml", "gemfile", "go.mod", "go.sum", "bun.lock", "yarn.lock", "cargo.toml",
                               "package.json", "gemfile.lock", "pnpm-lock.yaml", "pyproject.toml", "requirements.txt",
                               "package-lock.json"});
}

ReviewFamily review_family_for_path(std::string_view path, const std::vector<std::string_view>& segs,
                                    std::string_view fname, std::optional<std::string_view> ext) {
  using RF = ReviewFamily;
  // 1
  if (has_segment(segs, {"vendor", "third_party", "node_modules"}) ||
      contains_any_of(path, {"external-repos/", "external-folders/", "fixtures/external/"}))
    return RF::external;
  // 2
  if (has_segment(segs, {"generated", "_generated", "__generated__"}) ||
      contains_any_of(path, {".generated.", ".gen."}) ||
      ext_is(ext, {"a", "o", "so", "dll", "class", "dylib", "beam"}))
    return RF::generated;
  // 3
  if (has_segment(segs, {".github"})) {
    if (has_segment(segs, {"workflows", "actions"}) || contains(fname, "workflow")) return RF::ops;
    if (contains_any_of(fname, {"dependabot", "codeql", "security"})) return RF::security;
    return RF::config;
  }
  // 4
  if (has_segment(segs, {"docs", "doc", "documentation", "examples", "example", "samples", "sample", "demo",
                         "demos"}) ||
      ext_is(ext, {"adoc", "mdx", "rst", "txt", "md", "rd"}) ||
      is_one_of(fname, {"readme", "notice", "license", "authors", "changelog", "contributing"}))
    return RF::docs;
  // 5
  if (contains_any_of(path, {"growthdiagnostic", "growth-diagnostic", "reuseopportunity", "shared-pattern",
                             "codebase-optimization"}))
    return RF::growth;
  // 6
  if (contains_any_of(path, {"/eval", "benchmark", "scorecard", "replay", "ranker", "/reports/"})) return RF::eval;
  // 7
  if (contains_any_of(path, {"proof", "receipt", "verdict"})) return RF::proof;
  // 8
  if (has_segment(segs, {"__tests__", "test", "tests", "testing", "testdata", "spec", "specs", "integration",
                         "integration-tests", "integration_tests", "testfixtures", "e2e"}) ||
      contains_any_of(fname, {".test.", ".spec."}) || contains(path, "testfixtures"))
    return RF::test;
  // 9
  if (contains_any_of(path, {"mcp", "modelcontextprotocol"})) return RF::mcp;
  // 10
  if (has_segment(segs, {"ai", "llm", "prompts", "prompt", "embeddings", "embedding", "providers"}) ||
      contains_any_of(path, {"ai-sdk", "openai", "anthropic", "modelpricing", "model-pricing", "provider", "prompt",
                             "embedding", "llm"}))
    return RF::ai;
  // 11
  if (contains_any_of(path, {"agent", "handoff", "workbrief", "vennary"})) return RF::agent;
  // 12
  if (contains_any_of(path, {"context", "packet", "lens", "retrieval", "evidencepack", "evidence-pack"}))
    return RF::context;
  // 13
  if (contains_any_of(path, {"impact", "blast", "velisto", "affected"})) return RF::impact;
  // 14
  if (contains_any_of(path, {"memgraph", "graphiti", "traversal"}) || has_path_word(path, "graph") ||
      has_segment(segs, {"edges", "nodes"}))
    return RF::graph;
  // 15
  if (contains_any_of(path, {"indexing", "indexer", "parser", "parse", "tree-sitter", "readiness"}))
    return RF::indexing;
  // 16
  if (has_path_word(path, "review") || fname.substr(0, 6) == "review" || has_path_word(path, "diff") ||
      contains_any_of(path, {"pullrequest", "pull-request"}) || has_segment(segs, {"pr", "prs"}))
    return RF::review;
  // 17
  if (contains_any_of(path, {"programplan", "program-plan", "program_plan", "migrationplan", "migration-plan",
                             "workstream", "workflowplan"}))
    return RF::program;
  // 18
  if (contains_any_of(path, {"memory", "observation", "truth", "candidate", "remember"})) return RF::memory;
  // 19
  if (contains_any_of(path, {"sync", "github", "snapshot", "drift", "reconciliation", "serviceconnection",
                             "service-connection"}))
    return RF::sync;
  // 20
  if (has_segment(segs, {"design", "design-system", "theme", "themes", "tokens", "assets", "asset", "icons", "icon",
                         "images", "image", "img", "mipmap"}) ||
      contains_any_of(path, {"appicon", "launcher", "logo", "colors", "radii", "typography"}) ||
      ext_is(ext, {"svg", "png", "jpg", "gif", "ico", "ttf", "otf", "eot", "jpeg", "webp", "woff", "woff2"}))
    return RF::design;
  // 21
  if (contains_any_of(path, {"auth", "permission", "access", "secret", "token", "security", "consent"}))
    return RF::security;
  // 22
  if (contains_any_of(path, {"telemetry", "metric", "observability", "trace", "diagnostic"}) ||
      has_path_word(path, "log") || has_path_word(path, "logs"))
    return RF::observability;
  // 23
  if (has_segment(segs, {"ops", "infra", "deploy", "deployment", "deployments", "docker", "helm", "k8s",
                         "kubernetes", "terraform", ".circleci", ".buildkite", ".devcontainer"}) ||
      contains_any_of(path, {"dockerfile", "compose", "cloudflare", "hetzner", "caddy", "ci-actions"}))
    return RF::ops;
  // 24
  if (is_package_path(path, fname)) return RF::package;
  // 25
  if (contains_any_of(path, {"/types/", "contract", "protocol", "types", "schema"}) || fname == "types.ts" ||
      (fname.size() >= 5 && fname.substr(fname.size() - 5) == ".d.ts"))
    return RF::contracts;
  // 26
  if (has_segment(segs, {"data", "db", "fixtures", "fixture", "datasets", "dataset", "seeds", "seed", "migrations",
                         "locale", "locales", "i18n", "l10n", "resources"}) ||
      contains_any_of(path, {"storage", "migration", "messages"}) ||
      ext_is(ext, {"sql", "csv", "tsv", "orc", "ofx", "arrow", "parquet"}))
    return RF::data;
  // 27
  if (is_config_path(segs, fname, ext)) return RF::config;
  // 28
  if (contains_any_of(path, {"/routes/", "/controllers/", "/controller/", "/webhook/", "/webhooks/", "/http/",
                             "/endpoint/", "/endpoints/", "openapi", "swagger", "graphql"}) ||
      has_path_word(path, "handler"))
    return RF::api;
  // 29
  if (has_segment(segs, {"scripts", "script", "tooling", "tools", "bin", "cmd", "commands", "command"}) ||
      has_path_word(path, "cli") || ext_is(ext, {"sh", "bash", "fish", "zsh", "ps1", "bat", "cmd"}))
    return RF::cli_tools;
  // 30
  if (has_segment(segs, {"services", "service", "backend", "server", "workers", "worker", "controllers",
                         "controller"}) ||
      contains_any_of(path, {"server", "runtime", "worker", "session", "execution", "lifecycle"}))
    return RF::runtime;
  // 31
  if (has_segment(segs, {"components", "component", "surfaces", "surface", "screens", "screen", "pages", "views",
                         "frontend", "browser", "editor", "shell", "spotlight", "hooks", "stores", "web", "app",
                         "apps"}) ||
      ext_is(ext, {"tsx", "jsx", "css", "vue", "html", "scss", "sass", "less", "svelte"}) ||
      contains(path, ".stories."))
    return RF::ui;
  // 32
  if (is_one_of(fname, {"index.ts", "index.tsx"}) || contains_any_of(path, {"/api/", "/routes/"}) ||
      ext_is(ext, {"h", "hh", "hpp", "hxx", "pxd"}))
    return RF::interface;
  // 33
  if (ext_is(ext, {"gql", "fbs", "avsc", "proto", "thrift", "graphql"})) return RF::contracts;
  // 34
  if (is_source_extension(ext)) return RF::runtime;
  // 35
  return RF::code;
}

SurfaceBucket surface_bucket_for_path(std::string_view path, std::string_view fname, ReviewFamily family) {
  using RF = ReviewFamily;
  using SB = SurfaceBucket;
  if (family == RF::test) return SB::tests;
  if (contains_any_of(path, {"/__tests__/", "/tests/", "/test/", "/specs/", "/e2e/", "/integration/"}) ||
      contains_any_of(fname, {".test.", ".spec."}))
    return SB::tests;
  if (family == RF::config) return SB::config;
  if (family == RF::ui) return SB::ui;
  if (family == RF::docs) return SB::docs;
  const auto ext = extension(fname);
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
    default: return SB::code;
  }
}

std::vector<ServiceSurface> service_surface_hints_for_path(std::string_view path, std::string_view fname,
                                                           ReviewFamily family) {
  using RF = ReviewFamily;
  using SS = ServiceSurface;
  std::vector<SS> hints;
  auto add_if = [&](bool cond, SS hint) {
    if (cond) hints.push_back(hint);
  };
  add_if(family != RF::data &&
             contains_any_of(path, {"/routes/", "/controllers/", "/controller/", "/webhook/", "/webhooks/", "/http/",
                                    "/endpoint/", "/endpoints/", "webhook", "graphql", "openapi", "swagger"}),
         SS::api);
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
  add_if(family == RF::observability ||
             contains_any_of(path, {"observability", "metric", "metrics", "trace", "tracing", "logs", "alert"}),
         SS::observability_sink);
  add_if(family == RF::config, SS::config);
  add_if(family == RF::security ||
             contains_any_of(path, {"secret", "credential", "token", "password", "api_key", "apikey", "private_key"}),
         SS::secret);
  add_if(contains_any_of(path, {"feature_flag", "feature-flag", "launchdarkly", "split"}), SS::feature_flag);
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
  add_if(contains_any_of(path, {"openai", "anthropic", "gemini", "ollama", "chat-completion", "chat_completion",
                                "completion", "prompt"}) ||
             has_path_word(path, "llm") || has_path_word(path, "rag"),
         SS::ai_provider);
  add_if(contains_any_of(path, {"external-service", "external_service", "third-party", "third_party", "saas"}),
         SS::external_service);
  sort_hints(hints);
  return hints;
}

}  // namespace path_classification::rules
