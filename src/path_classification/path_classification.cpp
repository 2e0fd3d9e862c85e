// Path classifier.
//
// Runs once per indexed file on every index build, so it is a fixed sequence
// of byte comparisons and substring searches over views of the input, with
// no regular expressions; the only allocations are the output record's
// strings and lists. Word lists are lower case and the input is expected to
// be lower-cased already (normalize_path / classify_path_str do that).
#include "path_classification/path_classification.h"

#include <algorithm>
#include <array>

#include "graph/candidate_scan.h"
#include "graph/utilities.h"
#include "path_classification/path_classification_rules.h"

namespace path_classification {

namespace {

// name(FileRole) indexes this array with the enumerator's numeric value, so the entries must stay
// in enumerator order. A new role needs an entry here and in the reason array below, at the same
// position.
constexpr std::array<std::string_view, 7> kFileRoleNames = {"source", "test",      "docs",   "config",
                                                            "generated", "fixture", "unknown"};
constexpr std::array<std::string_view, 7> kFileRoleReasons = {
    "file_role_source",    "file_role_test",    "file_role_docs",   "file_role_config",
    "file_role_generated", "file_role_fixture", "file_role_unknown"};

// Uses the same position-by-value rule as the file roles, paired with kMemberRoleReasons. The
// spellings differ between the two arrays (camel case here, snake case there), so one cannot be
// built from the other by adding a prefix.
constexpr std::array<std::string_view, 13> kMemberRoleNames = {
    "primaryCode",       "targetedTest",    "userDocs",      "configPolicy", "packageExport",
    "uiSurface",         "runtimeEntrypoint", "serviceContract", "dataModel",    "observability",
    "opsDeploy",         "generatedArtifact", "unknown"};
constexpr std::array<std::string_view, 13> kMemberRoleReasons = {
    "path_member_role_primary_code",       "path_member_role_targeted_test",
    "path_member_role_user_docs",          "path_member_role_config_policy",
    "path_member_role_package_export",     "path_member_role_ui_surface",
    "path_member_role_runtime_entrypoint", "path_member_role_service_contract",
    "path_member_role_data_model",         "path_member_role_observability",
    "path_member_role_ops_deploy",         "path_member_role_generated_artifact",
    "path_member_role_unknown"};

// The position is the ReviewFamily value. Inserting a family in the middle of the enum without
// inserting it here shifts the name of each later family.
constexpr std::array<std::string_view, 32> kReviewFamilyNames = {
    "mcp",       "ai",       "agent",     "context",  "impact", "graph",  "indexing",      "review",
    "proof",     "test",     "eval",      "program",  "growth", "runtime", "sync",         "memory",
    "contracts", "interface", "api",      "data",     "config", "cliTools", "ui",          "design",
    "docs",      "ops",      "security",  "observability", "generated", "external", "package", "code"};

constexpr std::array<std::string_view, 13> kSurfaceBucketNames = {
    "code",     "tests",   "docs",     "config",   "ui",       "data",         "ops",
    "external", "generated", "package", "security", "observability", "unknown"};

// Besides being output text, these names are the sort key in sort_hints, so renaming a surface can
// change the order of hint lists.
constexpr std::array<std::string_view, 22> kServiceSurfaceNames = {
    "api",           "httpClient",        "queue",          "topic",           "stream",
    "datastore",     "cache",             "objectStore",    "searchIndex",     "vectorStore",
    "observabilitySink", "config",        "secret",         "featureFlag",     "runtime",
    "deploymentRuntime", "authProvider",  "paymentProvider", "emailProvider",  "aiProvider",
    "externalService", "unknown"};

// substr clamps the length, so a string shorter than the prefix compares unequal and needs no size
// check.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size check has to come first: with a longer suffix the unsigned subtraction would wrap, and
// substr would throw on the huge start position.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// What the file holds, kept apart from FileRole, which also depends on where the file lives. A C++
// file under tests has source content but the test role, and the source_linked label relies on
// seeing both.
enum class ContentKind { source, doc, config, unknown };

// Appends only a label that is not there yet, so lists keep first-seen order and callers can push
// the same label from several rules. The linear scan suits the handful of labels a path collects.
template <class T>
void push_label(std::vector<T>& list, T label) {
  if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
}

// Backslashes must be turned first, so that ".\src" becomes "./src" and loses its prefix. Repeated
// prefixes go too: "././Src/A.ts" gives "src/a.ts". A leading "/" or "../" stays.
std::string light_normalize(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  // start moves by two only after a two-character match, so it never passes the end of the string,
  // where compare would throw.
  std::size_t start = 0;
  while (out.compare(start, 2, "./") == 0) start += 2;
  out.erase(0, start);
  // Lowers ASCII letters only, without the locale, so the bytes of multi-byte UTF-8 characters
  // pass through unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// No bounds check is made here or in the overloads below, so the argument must be a real
// enumerator. The returned view points at a string literal and stays valid for the whole run.
std::string_view name(FileRole r) { return kFileRoleNames[static_cast<std::size_t>(r)]; }
std::string_view name(MemberRole r) { return kMemberRoleNames[static_cast<std::size_t>(r)]; }
std::string_view name(ReviewFamily f) { return kReviewFamilyNames[static_cast<std::size_t>(f)]; }
std::string_view name(SurfaceBucket b) { return kSurfaceBucketNames[static_cast<std::size_t>(b)]; }
std::string_view name(ServiceSurface s) { return kServiceSurfaceNames[static_cast<std::size_t>(s)]; }
std::string_view reason_code(FileRole r) { return kFileRoleReasons[static_cast<std::size_t>(r)]; }
std::string_view reason_code(MemberRole r) { return kMemberRoleReasons[static_cast<std::size_t>(r)]; }

// Orders by printed name rather than enum value, so the output order does not depend on how the
// enum is laid out. Sorting first puts equal hints side by side, which std::unique needs: queue,
// api, queue becomes api, queue.
void sort_hints(std::vector<ServiceSurface>& hints) {
  std::sort(hints.begin(), hints.end(), [](ServiceSurface a, ServiceSurface b) { return name(a) < name(b); });
  hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
}

std::string string_list_json(const std::vector<std::string>& items) {
  // Codes and names are plain ASCII words; anything else is still escaped
  // so the text stays valid JSON.
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    for (char c : items[i]) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        // The cast in the next test matters: where char is signed, a UTF-8 byte is negative and
        // would otherwise pass as a control character.
        out.push_back(c);
      } else if (static_cast<unsigned char>(c) < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out.push_back(kHex[(c >> 4) & 0xF]);
        out.push_back(kHex[c & 0xF]);
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

// Keeps the order it is given, so a caller that wants the name order must have run sort_hints
// before.
std::string hints_json(const std::vector<ServiceSurface>& hints) {
  std::vector<std::string> names;
  names.reserve(hints.size());
  for (auto h : hints) names.emplace_back(name(h));
  return string_list_json(names);
}

// ---- text helpers ------------------------------------------------------------

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Plain substring tests, with no word boundaries: "schema" also matches inside "myschemas".
// Callers add slashes or dots to a word when they need a boundary. An empty word list gives false.
bool contains_any_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (contains(text, w)) return true;
  return false;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text == w) return true;
  return false;
}


// ---- terms and predicates ----------------------------------------------------

std::optional<std::string_view> extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return file_name.substr(dot + 1);
}

// Splits the path into views of the caller's text without copying, so that text must outlive the
// result. For "src//a.test.ts" the segments are "src" and "a.test.ts", the stem is "a" and the
// extension is "ts".
PathTerms path_terms(std::string_view path) {
  PathTerms t;
  t.path = path;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    auto end = slash == std::string_view::npos ? path.size() : slash;
    // Empty pieces from a leading, doubled or trailing slash are dropped, so the segment count,
    // which later decides whether a file sits at the top level, counts real names only.
    if (end > pos) t.segments.push_back(path.substr(pos, end - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // The last segment is the file name and also stays in the segment list, so segment tests can
  // match a file name without extension, such as a file called "test". An empty path has no
  // segments and falls back to the empty path itself.
  t.file_name = t.segments.empty() ? path : t.segments.back();
  // The stem ends at the first dot while the extension starts after the last one, so "index.d.ts"
  // has the stem "index". A dot file such as ".env" has an empty stem.
  auto dot = t.file_name.find('.');
  t.stem = dot == std::string_view::npos ? t.file_name : t.file_name.substr(0, dot);
  t.extension = extension(t.file_name);
  return t;
}

// Compares whole segments: "tests" matches the directory in "tests/a.cc" but not the file
// "tests.cc".
bool has_segment(const std::vector<std::string_view>& segments, std::initializer_list<std::string_view> words) {
  for (auto s : segments)
    if (is_one_of(s, words)) return true;
  return false;
}

// Matches a whole word between the separators "-", ".", "/" and "_". "tools/my-cli.ts" contains
// the word "cli", while "src/client.ts" does not.
bool has_path_word(std::string_view path, std::string_view word) {
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final word, which has no separator
  // after it, is compared as well.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '-' || path[i] == '.' || path[i] == '/' || path[i] == '_') {
      if (path.substr(start, i - start) == word) return true;
      start = i + 1;
    }
  }
  return false;
}

// Decides is_implementation_like and so the starting role score. Shell and SQL are left out:
// assign_file_role still gives them the source role, but they score 0.
bool is_source_extension(std::optional<std::string_view> ext) {
  if (!ext) return false;
  return is_one_of(*ext, {"c",   "h",   "r",   "ts",  "js",  "py",  "go",   "rs",   "kt",    "cc",
                          "cs",  "rb",  "ex",  "tsx", "jsx", "mjs", "cjs",  "kts",  "cpp",   "cxx",
                          "hpp", "php", "exs", "lua", "java", "dart", "scala", "swift", "groovy"});
}

// Directory words carry a slash on both sides, so they match only a directory that has something
// before it. The bare words match anywhere in the path, including the middle of a name.
bool api_like_path(std::string_view path, std::string_view file_name) {
  return contains_any_of(path, {"/routes/", "/controllers/", "/controller/", "/webhook/", "/webhooks/",
                                "endpoint", "openapi", "graphql"}) ||
         contains_any_of(file_name, {"route.", "routes.", "webhook.", "controller."});
}

bool data_like_path(std::string_view path, std::string_view file_name) {
  return contains_any_of(path, {"/schema/", "/schemas/", "/models/", "/model/", "/migrations/", "/migration/",
                                "/database/", "/datastore/", "/db/", "schema", "migration", "prisma"}) ||
         contains_any_of(file_name, {"schema.", "model.", "migration."});
}

// Accepts names starting with "+", the stems app, page and layout after leading underscores are
// removed, so "_app.tsx" counts, and anything below an "app" directory inside a top-level "apps".
bool framework_route_like_path(std::string_view path, std::string_view file_name, std::string_view stem) {
  if (starts_with(file_name, "+")) return true;
  auto trimmed = stem;
  while (!trimmed.empty() && trimmed.front() == '_') trimmed.remove_prefix(1);
  if (is_one_of(trimmed, {"app", "page", "layout"})) return true;
  return starts_with(path, "apps/") && contains(path, "/app/");
}

namespace {
bool entry_file_name(std::string_view file_name) {
  for (auto base : {"main", "cron", "server", "worker"}) {
    std::string_view b(base);
    // What follows the base name must be exactly one listed extension: "main.rs" passes, while
    // "main.test.ts" leaves ".test.ts" and fails.
    if (starts_with(file_name, b) &&
        is_one_of(file_name.substr(b.size()), {".rs", ".go", ".py", ".ts", ".js", ".kt", ".cs", ".java"}))
      return true;
  }
  return false;
}
}  // namespace

bool runtime_entrypoint_like_path(std::string_view path, std::string_view file_name) {
  return contains_any_of(path, {"/worker/", "/workers/", "/jobs/", "/job/", "/cron/", "/scheduler/",
                                "/schedulers/", "/runtime/", "/lambda/", "/functions/"}) ||
         entry_file_name(file_name);
}

// Any one of four signs is enough: exact name, name pattern, directory or extension. The result
// may overlap other flags: a path with a "build" segment is both config and generated, and
// assign_file_role settles that by its order.
bool is_config_path(const std::vector<std::string_view>& segments, std::string_view file_name,
                    std::optional<std::string_view> ext) {
  if (is_one_of(file_name, {"go.mod", "go.sum", "owners", ".nvmrc", "makefile", "cargo.toml", "dockerfile",
                            "info.plist", "codeowners", ".gitignore", "compose.yml", "package.json",
                            "compose.yaml", "build.gradle", ".dockerignore", ".editorconfig", "pyproject.toml",
                            "cmakelists.txt", ".gitattributes", "settings.gradle", "requirements.txt",
                            "gradle.properties", "docker-compose.yml", "docker-compose.yaml",
                            "androidmanifest.xml"}))
    return true;
  // These patterns ignore the extension, so "vite.config.ts" is config even though its extension
  // is a source one. It then keeps is_implementation_like but takes the config deduction from its
  // score.
  if (starts_with(file_name, "tsconfig") || starts_with(file_name, "jsconfig") || starts_with(file_name, ".env") ||
      contains(file_name, ".config."))
    return true;
  if (has_segment(segments, {"conf", "build", "cmake", "bazel", ".husky", "config", "gradle", ".github", ".config",
                             ".cursor", "configs", "buildsrc"}))
    return true;
  return ext && is_one_of(*ext, {"yml", "ini", "cfg", "xml", "json", "yaml", "toml", "conf", "lock", "diff",
                                 "jsonc", "patch", "npmrc", "gradle", "properties"});
}

// Comparing before building the string means a repeated code costs no allocation. The order of
// first insertion is the order in the output.
void push_reason(std::vector<std::string>& reasons, std::string_view code) {
  if (std::find(reasons.begin(), reasons.end(), code) == reasons.end()) reasons.emplace_back(code);
}

// ---- entry points ------------------------------------------------------------

std::string normalize_path(const std::filesystem::path& path) {
  return light_normalize(graph::normalize_path(path));
}

// The lower-cased text is a local that dies on return. The record may outlive it because it copies
// the path and its labels are string literals, not pieces of the path; a new label must not be a
// view into the path.
DeterministicPathClassificationV1 classify_path_str(std::string_view path, std::optional<std::string_view> language) {
  std::string normalized = light_normalize(path);
  return classify_normalized_path(normalized, language);
}

namespace {

// What the extension (or the parser's language) says the file holds.
ContentKind content_kind(std::optional<std::string_view> language, std::optional<std::string_view> ext) {
  // The lambda first checks that there is an extension, so a file without one matches no list.
  auto ext_is = [&](std::initializer_list<std::string_view> words) { return ext && is_one_of(*ext, words); };
  ContentKind content = ContentKind::unknown;
  // A language from the parser outranks the extension, so even an .md file counts as source when
  // one is given. The value "path_only" means the extension decides, as when no language is
  // passed.
  if (language && *language != "path_only") {
    content = ContentKind::source;
  } else if (is_source_extension(ext)) {
    content = ContentKind::source;
  } else if (!ext) {
    content = ContentKind::unknown;
  } else if (ext_is({"md", "mdx", "rst", "txt", "adoc", "markdown"})) {
    content = ContentKind::doc;
  } else if (ext_is({"yml", "ini", "cfg", "json", "toml", "yaml", "conf"})) {
    content = ContentKind::config;
  }
  return content;
}

// ---- path roles: each flag from the segments, the file name and the extension

bool path_is_test(std::string_view path, const PathTerms& t) {
  const auto fname = t.file_name;
  const auto ext = t.extension;
  // Directory names match as whole segments, while markers such as ".test." match inside the file
  // name. The "test_" prefix counts only for Python: "test_load.py" passes by it, "test_load.cc"
  // does not.
  return has_segment(t.segments, {"e2e", "test", "spec", "tests", "specs", "testing", "testdata", "__tests__",
                                  "test-data", "integration", "convex-tests", "testfixtures", "integration-tests",
                                  "integration_tests"}) ||
         contains_any_of(fname, {".test.", ".spec.", ".e2e.", ".stories."}) || contains(path, "testfixtures") ||
         ends_with(fname, "_test.go") || ends_with(fname, "_test.py") || ends_with(fname, "_test.rs") ||
         ends_with(fname, "-test.ts") || (starts_with(fname, "test_") && ext && *ext == "py");
}

bool path_is_fixture(std::string_view path, const PathTerms& t) {
  return has_segment(t.segments, {"demo", "demos", "sample", "samples", "corpus", "fixture", "fixtures", "example",
                                  "examples", "__fixtures__"}) ||
         contains(path, "verifiedpathpack");
}

bool path_is_docs(const PathTerms& t) {
  const auto ext = t.extension;
  // An extension alone is enough, so a .txt or .md file in a source directory is docs. In the
  // other direction, an image under "docs" is docs because of its directory.
  return has_segment(t.segments, {"doc", "docs", "adr", "adrs", "rfc", "rfcs", "plan", "plans", "report", "reports",
                                  "roadmap", "planning", "proposal", "proposals", "architecture", "documentation"}) ||
         (ext && is_one_of(*ext, {"md", "rd", "mdx", "rst", "txt", "adoc", "markdown"})) ||
         is_one_of(t.file_name, {"readme", "readme.md", "license", "license.md", "changelog", "changelog.md"});
}

bool path_is_generated_or_vendor(std::string_view path, const PathTerms& t) {
  // The bare word "generated" matches anywhere in the path, even inside a longer name, whereas
  // names such as "target" or "dist" must be a whole segment.
  return graph::is_generated_source_artifact_path(path) ||
         has_segment(t.segments, {"gen", "dist", "build", "vendor", "target", "coverage", "snapshot", "snapshots",
                                  "generated", "_generated", "third_party", "node_modules", "__generated__"}) ||
         contains_any_of(path, {"external-repos/", "external-folders/", "fixtures/external/", "generated"}) ||
         contains_any_of(t.file_name, {".gen.", ".generated.", ".snapshot."});
}

bool path_is_readme_or_index(const PathTerms& t) {
  return is_one_of(t.file_name, {"readme.md", "readme.mdx", "readme.rst", "readme.txt", "readme.htm", "readme.html"}) ||
         t.stem == "index";
}

bool path_is_planning_or_report(const PathTerms& t) {
  const auto fname = t.file_name;
  // Each segment listed here is also in the docs list, and the name endings are all .md, so a
  // planning path is also flagged as docs and loses 0.15 from its score twice.
  return has_segment(t.segments, {"rfc", "rfcs", "plan", "plans", "report", "reports", "roadmap", "planning",
                                  "proposal", "proposals", "architecture"}) ||
         ends_with(fname, "plan.md") || ends_with(fname, "proposal.md") || ends_with(fname, "roadmap.md") ||
         ends_with(fname, "architecture.md") || ends_with(fname, "design-doc.md") || ends_with(fname, "report.md");
}

bool path_is_entrypoint_or_convention(std::string_view path, const PathTerms& t, bool implementation_like) {
  const auto fname = t.file_name;
  const auto stem = t.stem;
  // Fewer than two segments means a file at the top level, which counts whatever its name. The
  // implementation gate keeps assets out of the framework rule: "apps/web/app/nav.tsx" qualifies
  // by it, "apps/web/app/logo.png" does not.
  return t.segments.size() < 2 || (implementation_like && framework_route_like_path(path, fname, stem)) ||
         is_one_of(stem, {"lib", "mod", "cli", "main", "cron", "page", "route", "server", "worker", "layout",
                          "middleware", "application", "appdelegate", "mainactivity", "scenedelegate",
                          "instrumentation"}) ||
         is_one_of(fname, {"info.plist", "androidmanifest.xml"});
}

// The path role flags.
void classify_path_roles(DeterministicPathClassificationV1& r, std::string_view path, const PathTerms& t) {
  // The flags are independent and several can be true at once; choosing a single role is left to
  // assign_file_role. The labels, roles and score computed later all read these flags.
  r.is_test = path_is_test(path, t);
  r.is_fixture = path_is_fixture(path, t);
  r.is_docs = path_is_docs(t);
  r.is_config = is_config_path(t.segments, t.file_name, t.extension);
  r.is_generated_or_vendor = path_is_generated_or_vendor(path, t);
  r.is_readme_or_index = path_is_readme_or_index(t);
  r.is_planning_or_report = path_is_planning_or_report(t);
  // Must be set before the next statement, which passes it on as the gate for framework routes.
  r.is_implementation_like = is_source_extension(t.extension);
  r.is_entrypoint_or_framework_convention = path_is_entrypoint_or_convention(path, t, r.is_implementation_like);
}

// The review family, surface bucket and service-surface hints from the rule
// tables; a config file always hints at the config surface.
void apply_rule_tables(DeterministicPathClassificationV1& r, std::string_view path, const PathTerms& t) {
  const auto& segs = t.segments;
  const auto fname = t.file_name;
  const auto ext = t.extension;
  // The family comes first because both the surface bucket and the hints take it as input.
  r.review_family = rules::review_family_for_path(path, segs, fname, ext);
  r.surface_bucket = rules::surface_bucket_for_path(path, fname, r.review_family);
  r.service_surface_hints = rules::service_surface_hints_for_path(path, fname, r.review_family);

  if (r.is_config) {
    auto& h = r.service_surface_hints;
    // Unknown has no place beside a known surface, so a list holding just unknown becomes just
    // config. Appending at the end breaks the name order, hence the sort afterwards.
    h.erase(std::remove(h.begin(), h.end(), ServiceSurface::unknown), h.end());
    if (std::find(h.begin(), h.end(), ServiceSurface::config) == h.end()) h.push_back(ServiceSurface::config);
    sort_hints(h);
  }
}

// Tests, test data and fixtures: the qa lens, their test kinds.
void add_qa_labels(DeterministicPathClassificationV1& r, std::string_view path) {
  auto& lenses = r.team_focus_lenses;
  auto& kinds = r.test_kinds;
  using sv = std::string_view;
  if (r.is_test) {
    push_label(lenses, sv("qa"));
    // The first matching word wins, so a test path gets one of e2e, integration, smoke or unit,
    // with unit as the default. Snapshot is tested separately and can be added:
    // "tests/e2e/snapshot.ts" gets e2e and snapshot.
    if (contains(path, "e2e"))
      push_label(kinds, sv("e2e"));
    else if (contains(path, "integration"))
      push_label(kinds, sv("integration"));
    else if (contains(path, "smoke"))
      push_label(kinds, sv("smoke"));
    else
      push_label(kinds, sv("unit"));
    if (contains(path, "snapshot")) push_label(kinds, sv("snapshot"));
  }
  // Stands outside the is_test branch because a substring is enough here: "src/testdata.json" has
  // no test segment but still gets the qa lens and the testdata kind.
  if (contains(path, "testdata") || contains(path, "test-data")) {
    push_label(lenses, sv("qa"));
    push_label(kinds, sv("testdata"));
  }
  if (r.is_fixture) {
    push_label(lenses, sv("qa"));
    push_label(kinds, sv("fixture"));
    push_label(r.evidence_roles, sv("fixture"));
  }
}

// Docs, runtime and api code, evals: their lenses and critical surfaces.
void add_surface_labels(DeterministicPathClassificationV1& r, std::string_view path, ContentKind content) {
  auto& lenses = r.team_focus_lenses;
  auto& surfaces = r.critical_surfaces;
  using sv = std::string_view;
  if (r.is_docs || content == ContentKind::doc) {
    push_label(lenses, sv("maintainer"));
    push_label(surfaces, sv("docs"));
  }
  if (contains_any_of(path, {"runtime", "/server/", "/api/"})) {
    // Adds one surface at most, and api wins: "src/runtime/api/a.ts" is labelled api and not
    // runtime.
    push_label(surfaces, contains(path, "/api/") ? sv("api") : sv("runtime"));
    push_label(lenses, sv("operator"));
  }
  if (starts_with(path, "convex-tests/evals/") || contains(path, "/evals/") || contains(path, "benchmark"))
    push_label(surfaces, sv("evals"));
}

// A path word that names both a critical surface and an evidence role.
struct SurfaceRoleWord {
  // Searched as a substring, so "program" also matches "programs". One path can match several rows
  // and collect the labels of each.
  std::string_view word;
  std::string_view surface;
  std::string_view role;
};
// Row order sets only the order in which labels are listed. Which role becomes the primary one is
// decided by the list in assign_primary_evidence_role, so a new role has to be added there too.
constexpr SurfaceRoleWord kSurfaceRoleWords[] = {
    {"workflow", "workflow", "workflow_plan"},
    {"growth", "growth_diagnostics", "growth_diagnostic"},
    {"program", "program_plan", "program_plan"},
    {"goal", "goal_lifecycle", "goal_lifecycle"},
};

// Evidence roles from path words, the config flag and runner scripts.
void add_evidence_role_labels(DeterministicPathClassificationV1& r, std::string_view path, ContentKind content,
                              std::optional<std::string_view> ext) {
  auto ext_is = [&](std::initializer_list<std::string_view> words) { return ext && is_one_of(*ext, words); };
  auto& roles = r.evidence_roles;
  using sv = std::string_view;
  // The label is the searched word itself, so singular and plural forms such as "reports" give the
  // same role.
  for (sv word : {sv("report"), sv("receipt"), sv("diagnostic")}) {
    if (contains(path, word)) push_label(roles, word);
  }
  for (const SurfaceRoleWord& w : kSurfaceRoleWords) {
    if (!contains(path, w.word)) continue;
    push_label(r.critical_surfaces, w.surface);
    push_label(roles, w.role);
  }
  if (contains(path, "schema")) push_label(roles, sv("schema"));
  if (r.is_config) push_label(roles, sv("config"));
  // "cli" needs the whole-word test because as a substring it would match "client". "/run" is
  // deliberately open at the end as written here: it matches any name starting with "run", such as
  // "/runtime/".
  if (contains(path, "runner") || contains(path, "/run") || has_path_word(path, "cli") ||
      ext_is({"sh", "bash", "fish", "zsh", "ps1", "bat", "cmd"}))
    push_label(roles, sv("runner"));
  // Reads flags set by classify_path_roles, so the labels must be added after it. This role stands
  // first in the primary-role list and therefore outranks fixture, report and the rest.
  if (content == ContentKind::source && (r.is_fixture || r.is_test || r.is_docs)) push_label(roles, sv("source_linked"));
}

// Team-focus lenses, test kinds, critical surfaces and evidence roles.
void add_labels(DeterministicPathClassificationV1& r, std::string_view path, ContentKind content,
                std::optional<std::string_view> ext) {
  // The call order fixes the order of labels in each list, and through it the order of the reason
  // codes built from them.
  add_qa_labels(r, path);
  add_surface_labels(r, path, content);
  add_evidence_role_labels(r, path, content, ext);
}

void assign_file_role(DeterministicPathClassificationV1& r, ContentKind content, std::optional<std::string_view> ext) {
  auto ext_is = [&](std::initializer_list<std::string_view> words) { return ext && is_one_of(*ext, words); };
  // The first true flag wins, so a test inside a vendor directory is generated and a YAML file
  // under "docs" is docs, not config. Source comes last: code in a test or fixture directory never
  // gets the source role.
  if (r.is_generated_or_vendor)
    r.file_role = FileRole::generated;
  else if (r.is_test)
    r.file_role = FileRole::test;
  else if (r.is_fixture)
    r.file_role = FileRole::fixture;
  else if (r.is_docs)
    r.file_role = FileRole::docs;
  else if (r.is_config)
    r.file_role = FileRole::config;
  else if (content == ContentKind::source || ext_is({"sh", "zsh", "sql", "bash"}))
    r.file_role = FileRole::source;
  else
    r.file_role = FileRole::unknown;
}

// The first evidence role in priority order, else one from the role flags.
void assign_primary_evidence_role(DeterministicPathClassificationV1& r, std::string_view path, ContentKind content) {
  using sv = std::string_view;
  // Needs the labels from add_labels and the flags. Only one role is chosen here; the full list
  // stays in the record.
  const auto& roles = r.evidence_roles;
  auto has_role = [&](sv role) { return std::find(roles.begin(), roles.end(), role) != roles.end(); };
  r.primary_evidence_role = "other";
  // Test data overrides the whole priority list, even source_linked.
  if (contains(path, "testdata") || contains(path, "test-data")) {
    r.primary_evidence_role = "testdata";
  } else {
    bool found = false;
    // The order of this list is the priority, not the order in which labels were added. A Python
    // test in "tests" is source_linked, because that role comes before the others.
    for (sv role : {"source_linked", "workflow_plan", "growth_diagnostic", "program_plan", "goal_lifecycle",
                    "diagnostic", "receipt", "report", "fixture", "schema", "config", "runner"}) {
      if (has_role(role)) {
        r.primary_evidence_role = role;
        found = true;
        break;
      }
    }
    // Reached when no listed role was added. "tests/logo.png" has no source content and no label
    // word, so it ends up as "test"; a path that fits none of the branches keeps "other".
    if (!found) {
      if (r.is_fixture || contains(path, "/corpus"))
        r.primary_evidence_role = "fixture";
      else if (r.is_test)
        r.primary_evidence_role = "test";
      else if (r.is_docs || content == ContentKind::doc)
        r.primary_evidence_role = "doc";
      else if (r.is_config || content == ContentKind::config)
        r.primary_evidence_role = "config";
    }
  }
}

// A hint that names a service contract: an API, a client, a queue, a store
// or an outside provider.
bool has_contract_hint(const DeterministicPathClassificationV1& r) {
  // One matching hint is enough. Surfaces such as config and unknown fall to the default branch;
  // so would a new enumerator, without a compiler warning, so a new contract surface must be added
  // to the cases by hand.
  for (auto h : r.service_surface_hints) {
    switch (h) {
      case ServiceSurface::api:
      case ServiceSurface::http_client:
      case ServiceSurface::queue:
      case ServiceSurface::topic:
      case ServiceSurface::stream:
      case ServiceSurface::datastore:
      case ServiceSurface::cache:
      case ServiceSurface::object_store:
      case ServiceSurface::search_index:
      case ServiceSurface::vector_store:
      case ServiceSurface::auth_provider:
      case ServiceSurface::payment_provider:
      case ServiceSurface::email_provider:
      case ServiceSurface::ai_provider:
      case ServiceSurface::external_service:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Depends on the file role, family, bucket and hints, so it must run after the rule tables and
// assign_file_role.
void assign_member_role(DeterministicPathClassificationV1& r, std::string_view path, const PathTerms& t) {
  const auto fname = t.file_name;
  const auto stem = t.stem;
  const auto fam = r.review_family;
  const auto bucket = r.surface_bucket;
  const auto role = r.file_role;
  using RF = ReviewFamily;
  using SB = SurfaceBucket;
  using MR = MemberRole;
  // The first match wins, so moving a branch changes results. File roles and the docs, ops and
  // config families come before the entrypoint test, which in turn comes before ui and data. The
  // framework test is repeated without the implementation gate, so "apps/web/app/logo.png" can
  // still become an entrypoint. Unknown needs a non-source file of the code family outside the
  // code bucket; whatever is left is primary code.
  if (role == FileRole::test)
    r.member_role = MR::targeted_test;
  else if (role == FileRole::generated)
    r.member_role = MR::generated_artifact;
  else if (role == FileRole::fixture || fam == RF::proof || fam == RF::test || fam == RF::eval)
    r.member_role = MR::targeted_test;
  else if (fam == RF::docs || role == FileRole::docs)
    r.member_role = MR::user_docs;
  else if (fam == RF::ops || bucket == SB::ops)
    r.member_role = MR::ops_deploy;
  else if (fam == RF::config || role == FileRole::config || bucket == SB::config)
    r.member_role = MR::config_policy;
  else if (r.is_entrypoint_or_framework_convention)
    r.member_role = MR::runtime_entrypoint;
  else if (framework_route_like_path(path, fname, stem) || runtime_entrypoint_like_path(path, fname))
    r.member_role = MR::runtime_entrypoint;
  else if (fam == RF::ui || fam == RF::design || bucket == SB::ui)
    r.member_role = MR::ui_surface;
  else if (fam == RF::data || bucket == SB::data)
    r.member_role = MR::data_model;
  else if (fam == RF::observability || bucket == SB::observability)
    r.member_role = MR::observability;
  else if (fam == RF::cli_tools)
    r.member_role = MR::ops_deploy;
  else if (fam == RF::package || bucket == SB::package)
    r.member_role = MR::package_export;
  else if (fam == RF::contracts || fam == RF::interface || fam == RF::api)
    r.member_role = MR::service_contract;
  else if (api_like_path(path, fname))
    r.member_role = MR::service_contract;
  else if (has_contract_hint(r))
    r.member_role = MR::service_contract;
  else if (data_like_path(path, fname))
    r.member_role = MR::data_model;
  else if (fam == RF::security || bucket == SB::security)
    r.member_role = MR::config_policy;
  else if (role != FileRole::source && bucket != SB::code && fam == RF::code)
    r.member_role = MR::unknown;
  else
    r.member_role = MR::primary_code;
}

// Reason codes for the roles, flags and labels, and the role score.
void add_reason_codes_and_score(DeterministicPathClassificationV1& r) {
  using sv = std::string_view;
  const auto& lenses = r.team_focus_lenses;
  const auto& surfaces = r.critical_surfaces;
  const auto& roles = r.evidence_roles;
  auto& rc = r.reason_codes;
  // The codes come out in a fixed order: two constants, file role, member role, implementation,
  // flags, then labels.
  push_reason(rc, "path_classification_v1:deterministic");
  push_reason(rc, "path_classification_v1:report_only");
  push_reason(rc, reason_code(r.file_role));
  push_reason(rc, reason_code(r.member_role));
  push_reason(rc, r.is_implementation_like ? "path_role_implementation_like" : "path_role_not_implementation_like");
  // This table feeds both the reason codes and the score, so adding a row also lowers the score of
  // each path with that flag.
  const std::pair<bool, sv> flag_codes[] = {
      {r.is_test, "path_role_test"},
      {r.is_docs, "path_role_docs"},
      {r.is_config, "path_role_config"},
      {r.is_generated_or_vendor, "path_role_generated_or_vendor"},
      {r.is_fixture, "path_role_fixture"},
      {r.is_readme_or_index, "path_role_readme_or_index"},
      {r.is_planning_or_report, "path_role_planning_or_report"},
      {r.is_entrypoint_or_framework_convention, "path_role_entrypoint_or_framework_convention"},
  };
  for (const auto& [on, code] : flag_codes)
    if (on) push_reason(rc, code);
  // The concatenated text is a temporary; push_reason copies it into the list before it is
  // destroyed.
  for (auto l : lenses) push_reason(rc, "team_focus_lens:" + std::string(l) + ":evidence");
  for (auto s : surfaces) push_reason(rc, "evidence_label:critical_surface:" + std::string(s));
  for (auto e : roles) push_reason(rc, "evidence_label:role:" + std::string(e));

  // Role score: repeated additions, so the last digits match the sequence
  // 1.0, 0.85, 0.7, 0.5499999999999999, ...
  double score = r.is_implementation_like ? 1.0 : 0.0;
  // Each flag costs the same. A source file flagged as test and fixture goes 1.0, 0.85, 0.7.
  for (const auto& [on, code] : flag_codes)
    if (on) score += -0.15;
  // A file that is not implementation-like starts at 0, so a single flag already takes it below
  // zero; the clamp keeps the score between 0 and 1.
  r.role_score = score < 0.0 ? 0.0 : score;
}

}  // namespace

DeterministicPathClassificationV1 classify_normalized_path(std::string_view path,
                                                           std::optional<std::string_view> language) {
  // Takes a path already lower-cased and with forward slashes; "Tests/a.ts" would miss the rule
  // for "tests". The terms are views into that argument and are used only during this call.
  const PathTerms t = path_terms(path);
  DeterministicPathClassificationV1 r;
  r.normalized_path = std::string(path);
  // The steps below build on each other: flags feed the rule tables and labels, labels feed the
  // primary evidence role, and the file role with the hints feeds the member role. The reason
  // codes come last since they record all of these.
  const ContentKind content = content_kind(language, t.extension);
  classify_path_roles(r, path, t);
  apply_rule_tables(r, path, t);
  add_labels(r, path, content, t.extension);
  assign_file_role(r, content, t.extension);
  assign_primary_evidence_role(r, path, content);
  assign_member_role(r, path, t);
  add_reason_codes_and_score(r);
  return r;
}

// Gives the same answer as is_test in the full record without running the rule tables or building
// labels. It expects the same normalized form.
bool is_test_normalized_path(std::string_view path) { return path_is_test(path, path_terms(path)); }

}  // namespace path_classification
