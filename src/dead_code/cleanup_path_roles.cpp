// Path-role objects, per-language calibration of candidate confidence, and
// the source-extension and package entry-file name tests.
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "dead_code/cleanup.h"
#include "query/neighbor_queries.h"
#include "support/text.h"

namespace dead_code::cleanup {

namespace {

using support::json::Value;

// JSON has no way to write NaN or infinity, so such a score is stored as null.
Value finite_or_null(double value) { return std::isfinite(value) ? Value(value) : Value(); }

// One calibration row: a language family, the reason code stored with its candidates, and a
// confidence for each of the three candidate kinds that source_cleanup_calibration knows by name.
struct FamilyRow {
  std::string_view family;
  std::string_view reason_code;
  double orphan_file;
  double orphan_file_review;
  double unused_export;
};

constexpr std::string_view kReviewInventory = "language_calibration_review_inventory_early_maturity";

// The "unknown" row must stay last, because source_cleanup_calibration falls back to the final
// element. Within each row the review score is the lowest and the unused-export score the highest,
// so a file held back by its path role scores below a plain orphan of the same language.
constexpr std::array<FamilyRow, 10> kFamilies = {{
    {"ts_js", "language_calibration_ts_js_knip_benchmark", 0.54, 0.24, 0.7},
    {"rust", "language_calibration_rust_source_graph_medium_maturity", 0.50, 0.23, 0.58},
    {"python", "language_calibration_python_source_graph_medium_maturity", 0.49, 0.22, 0.57},
    {"go", "language_calibration_go_source_graph_medium_maturity", 0.48, 0.22, 0.56},
    {"swift", "language_calibration_swift_source_graph_early_maturity", 0.44, 0.20, 0.52},
    {"jvm", kReviewInventory, 0.44, 0.20, 0.52},
    {"dotnet", kReviewInventory, 0.44, 0.20, 0.52},
    {"php", kReviewInventory, 0.44, 0.20, 0.52},
    {"ruby", kReviewInventory, 0.44, 0.20, 0.52},
    {"unknown", "language_calibration_unknown_or_path_only", 0.42, 0.18, 0.50},
}};

// Expects a name already normalized by cleanup_effective_language; an alias such as "ts" would end
// up as "unknown" here. "path_only" also falls through to "unknown". The names returned must match
// the family column of kFamilies.
std::string_view family_of(std::string_view effective_language) {
  if (effective_language == "typescript" || effective_language == "javascript") return "ts_js";
  if (effective_language == "java" || effective_language == "kotlin") return "jvm";
  if (effective_language == "csharp") return "dotnet";
  if (effective_language == "go" || effective_language == "python" || effective_language == "rust" ||
      effective_language == "swift" || effective_language == "php" || effective_language == "ruby") {
    return effective_language;
  }
  return "unknown";
}

}  // namespace

// Writes the calibration as it stands, with the kind supplied by the caller, so pass the kind it
// was computed for. The reason code is not part of this object; orphan_file_reasons puts it in the
// reasons list instead.
Value CleanupConfidenceCalibration::evidence(std::string_view candidate_kind) const {
  Value out = Value::object();
  out.set("candidateKind", Value(candidate_kind));
  out.set("confidence", finite_or_null(confidence));
  out.set("deterministicRole", Value("candidate_score_calibration_only"));
  out.set("effectiveLanguage", Value(effective_language));
  out.set("languageFamily", Value(language_family));
  out.set("mlBoundary", Value("rerank_existing_candidates_only"));
  out.set("policyVersion", Value(kCalibrationPolicyVersion));
  out.set("severity", Value(severity));
  return out;
}

Value path_role_evidence(const path_classification::DeterministicPathClassificationV1& c) {
  Value out = Value::object();
  out.set("isConfig", Value(c.is_config));
  out.set("isDocs", Value(c.is_docs));
  out.set("isEntrypointOrFrameworkConvention", Value(c.is_entrypoint_or_framework_convention));
  out.set("isGeneratedOrVendor", Value(c.is_generated_or_vendor));
  out.set("isImplementationLike", Value(c.is_implementation_like));
  out.set("isPlanningOrReport", Value(c.is_planning_or_report));
  out.set("isReadmeOrIndex", Value(c.is_readme_or_index));
  out.set("isTest", Value(c.is_test));
  out.set("policySource", Value(path_classification::kPolicySource));
  out.set("policyVersion", Value(path_classification::kPolicyVersion));
  out.set("reasonCodes", support::json::array_of(c.reason_codes));
  out.set("roleScore", finite_or_null(c.role_score));
  return out;
}

// Missing, empty and unlisted languages all give "unknown". The returned views point at string
// literals, so a calibration can keep them after the caller's language text is gone.
std::string_view cleanup_effective_language(const std::optional<std::string_view>& language) {
  if (!language || language->empty()) return "unknown";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTable = {{
      {"typescript", "typescript"}, {"ts", "typescript"},     {"tsx", "typescript"}, {"javascript", "javascript"},
      {"js", "javascript"},         {"jsx", "javascript"},    {"mjs", "javascript"}, {"cjs", "javascript"},
      {"go", "go"},                 {"golang", "go"},         {"python", "python"},  {"py", "python"},
      {"swift", "swift"},           {"kotlin", "kotlin"},     {"kt", "kotlin"},      {"csharp", "csharp"},
      {"cs", "csharp"},             {"c#", "csharp"},         {"php", "php"},        {"phtml", "php"},
      {"rust", "rust"},             {"rs", "rust"},           {"java", "java"},      {"ruby", "ruby"},
      {"rb", "ruby"},               {"rake", "ruby"},         {"gemspec", "ruby"},   {"path_only", "path_only"},
  }};
  // The table holds lower-case keys only, so "TSX" is lowered to "tsx" before it can match
  // "typescript".
  const std::string lower = support::ascii_lower(*language);
  for (const auto& [input, effective] : kTable) {
    if (lower == input) return effective;
  }
  return "unknown";
}

// Goes from language to effective language to family to table row. A "tsx" file as "orphan_file"
// passes through "typescript" and "ts_js" and gets confidence 0.54 with severity "low"; as
// "unused_export" it gets 0.7 and "medium".
CleanupConfidenceCalibration source_cleanup_calibration(std::string_view candidate_kind,
                                                        const std::optional<std::string_view>& language) {
  CleanupConfidenceCalibration out;
  out.effective_language = cleanup_effective_language(language);
  out.language_family = family_of(out.effective_language);
  // Starting from the last row means the pointer is valid even if family_of returns a name the
  // table lacks.
  const FamilyRow* row = &kFamilies.back();
  for (const FamilyRow& r : kFamilies) {
    if (r.family == out.language_family) row = &r;
  }
  // Takes the name from the chosen row, so family, reason code and confidence agree even after a
  // fallback.
  out.language_family = row->family;
  out.reason_code = row->reason_code;
  out.severity = "low";
  if (candidate_kind == "orphan_file") {
    out.confidence = row->orphan_file;
  } else if (candidate_kind == "orphan_file_review") {
    out.confidence = row->orphan_file_review;
  } else if (candidate_kind == "unused_export") {
    out.confidence = row->unused_export;
    if (row->family == "ts_js") out.severity = "medium";
  } else {
    // A kind not listed above gets this fixed score whatever its language, with severity left at
    // "low".
    out.confidence = 0.42;
  }
  return out;
}

// The declaration extension is tried first: src/a.d.ts must become src/a, while the plain ".ts"
// rule would leave src/a.d. The comparison is case-sensitive. A path with another extension gives
// nullopt, which differs from the empty string returned when the path is only an extension.
std::optional<std::string> strip_known_source_extension(std::string_view path) {
  if (path.size() > 4 && path.ends_with(".d.ts")) return std::string(path.substr(0, path.size() - 5));
  if (path.size() >= 4) {
    for (std::string_view ext : {".tsx", ".ts", ".jsx", ".js", ".mjs", ".cjs"}) {
      if (path.ends_with(ext)) return std::string(path.substr(0, path.size() - ext.size()));
    }
  }
  // These two paths have three characters and so miss the length check above; they give an empty
  // stem, as ".tsx" does in the loop.
  if (path == ".ts" || path == ".js") return std::string();
  return std::nullopt;
}

// Takes a bare file name, since a folder in front would become part of the stem. The stem ends at
// the first dot, so index.test.ts counts as "index"; a name without a dot is compared whole. Case
// matters.
bool package_export_surface_filename(std::string_view file_name) {
  const std::string_view stem = file_name.substr(0, file_name.find('.'));
  for (std::string_view name : {"api", "main", "node", "index", "public", "client", "browser", "package"}) {
    if (stem == name) return true;
  }
  return false;
}

// Expects a lower-case path. Declaration endings are tested on their own because the text after
// the last dot would be just "ts", "cts" or "mts", which the data list does not hold.
bool is_declaration_or_non_source_file(std::string_view lower_path) {
  for (std::string_view declaration : {".d.ts", ".d.cts", ".d.mts"}) {
    if (lower_path.ends_with(declaration)) return true;
  }
  const std::size_t slash = lower_path.rfind('/');
  // Cuts off the folders first, so a dot in a folder name is not taken for an extension:
  // conf.json/run has no extension and returns false.
  const std::string_view name = slash == std::string_view::npos ? lower_path : lower_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view data : {"md", "markdown", "mdx", "rst", "txt", "adoc", "yaml", "yml", "json", "jsonc",
                                "json5", "toml", "ini", "cfg", "conf", "lock", "xml", "csv", "properties", "mod",
                                "sum"}) {
    if (ext == data) return true;
  }
  return false;
}

// Both arguments must already be lower case. The rules run from exact match through added
// extensions and neighbouring declaration files to guessing the source of a build output, and the
// first hit wins. A true result keeps the file from being an orphan candidate.
bool names_manifest_target(std::string_view lower_path, std::string_view target) {
  if (lower_path == target) return true;
  if (lower_path.starts_with(target)) {
    const std::string_view tail = lower_path.substr(target.size());
    for (std::string_view suffix : {".js", ".ts", ".mjs", ".cjs", ".jsx", ".tsx", "/index.js", "/index.ts",
                                    "/index.mjs", "/index.cjs", "/index.jsx", "/index.tsx"}) {
      if (tail == suffix) return true;
    }
  }
  // A declaration file names the module it declares beside it: x.d.ts <- x.js.
  for (std::string_view declaration : {".d.ts", ".d.mts", ".d.cts"}) {
    if (!target.ends_with(declaration)) continue;
    const std::string_view stem = target.substr(0, target.size() - declaration.size());
    if (!lower_path.starts_with(stem)) break;
    const std::string_view tail = lower_path.substr(stem.size());
    for (std::string_view suffix : {".js", ".ts", ".mjs", ".cjs", ".mts", ".cts", ".jsx", ".tsx"}) {
      if (tail == suffix) return true;
    }
    break;
  }
  // A module names the declaration file beside it, which types it for
  // TypeScript: x.js -> x.d.ts.
  for (auto [module, declaration] : {std::pair<std::string_view, std::string_view>{".js", ".d.ts"},
                                     {".mjs", ".d.mts"}, {".cjs", ".d.cts"}}) {
    if (!target.ends_with(module)) continue;
    const std::string_view stem = target.substr(0, target.size() - module.size());
    // The exact length is needed as well as both ends: with target x.js, the path xy.d.ts starts
    // with "x" and ends with ".d.ts" but is one character too long.
    if (lower_path.size() == stem.size() + declaration.size() && lower_path.starts_with(stem) &&
        lower_path.ends_with(declaration)) {
      return true;
    }
    break;
  }
  // A build output names the source it is built from: dist/x.js <- src/x.ts
  // or lib/x.ts, lib/x.js <- src/x.ts.
  std::size_t cut = std::string_view::npos;
  std::size_t built_at = 0;
  // The first folder name in this list that occurs in the target wins, not the one that comes
  // first in the path. For packages/a/dist/esm/x.js, "/dist/" is found at 10, so cut is 11 and
  // built_at is 16, leaving esm/x.js as the built part.
  for (std::string_view output : {"dist/", "lib/", "build/", "out/"}) {
    const std::size_t at = target.starts_with(output) ? 0 : target.find("/" + std::string(output));
    if (at == std::string_view::npos) continue;
    cut = at == 0 ? 0 : at + 1;
    built_at = cut + output.size();
    break;
  }
  if (cut == std::string_view::npos) return false;
  std::string_view built = target.substr(built_at);
  // A format folder of the build (dist/cjs/x.js, dist/esm/x.js) is not in the sources.
  for (std::string_view format : {"cjs/", "esm/", "esm5/", "es2015/", "mjs/", "types/", "umd/", "commonjs/",
                                  "module/", "lib/"}) {
    // At most one format folder is removed, so esm/x.js becomes x.js while a deeper folder of the
    // same name stays in the path.
    if (built.starts_with(format)) {
      built.remove_prefix(format.size());
      break;
    }
  }
  // The emitted extension goes because the source usually has another one: x.js becomes x, to
  // which the source suffixes are added below.
  for (std::string_view build : {".d.ts", ".d.mts", ".d.cts", ".js", ".mjs", ".cjs"}) {
    if (built.ends_with(build)) {
      built.remove_suffix(build.size());
      break;
    }
  }
  for (std::string_view sources : {"src/", "lib/"}) {
    // Puts a source folder where the output folder stood and keeps what came before it, so a
    // target only matches sources of its own package. packages/a/dist/esm/x.js gives
    // packages/a/src/x, which accepts packages/a/src/x.ts and packages/a/src/x/index.ts.
    const std::string source = std::string(target.substr(0, cut)) + std::string(sources) + std::string(built);
    if (!lower_path.starts_with(source)) continue;
    const std::string_view tail = lower_path.substr(source.size());
    for (std::string_view suffix : {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs", "/index.ts",
                                    "/index.tsx", "/index.js"}) {
      if (tail == suffix) return true;
    }
  }
  return false;
}

// Reads only the first column of the query, in the order SQLite returns the rows. An error on one
// row is returned in place of the texts read so far.
support::Result<std::vector<std::string>> read_text_column(sql_index::Connection& connection, std::string_view sql) {
  std::vector<std::string> texts;
  QUOR_TRY(sql_index::Statement read, connection.prepare(sql));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::string text, query::columns::required_text(read, 0));
    texts.push_back(std::move(text));
  }
  return texts;
}

// The query must select the file id first and the path second, as the columns are read by
// position.
support::Result<std::vector<std::pair<std::int64_t, std::string>>> read_file_paths(sql_index::Connection& connection,
                                                                                  std::string_view sql) {
  std::vector<std::pair<std::int64_t, std::string>> files;
  QUOR_TRY(sql_index::Statement read, connection.prepare(sql));
  while (true) {
    QUOR_TRY(bool more, read.step());
    if (!more) break;
    QUOR_TRY(std::int64_t file_id, query::columns::required_integer(read, 0));
    QUOR_TRY(std::string path, query::columns::required_text(read, 1));
    files.emplace_back(file_id, std::move(path));
  }
  return files;
}

namespace {

// A target of an "exports" subpath pattern (`"./features/*": "./lib/*.js"`)
// below the manifest's folder: the text before and after its one "*", lower
// case. The star stands for any text, "/" included.
struct ExportPattern {
  std::string prefix;
  std::string suffix;
  bool any_extension = false;  // the sources a build emits it from: no extension of its own
};

// Walks nested conditions and fallback arrays and collects the string targets at their ends.
// Object keys are ignored, because only the target side names files. The depth limit bounds the
// recursion on deeply nested manifests.
void collect_export_patterns(const support::json::Value& value, const std::string& folder,
                             std::vector<ExportPattern>& out, int depth) {
  if (depth > 32) return;
  if (value.is_array()) {
    for (const support::json::Value& item : value.items()) collect_export_patterns(item, folder, out, depth + 1);
    return;
  }
  if (value.is_object()) {
    for (const auto& [key, item] : value.members()) collect_export_patterns(item, folder, out, depth + 1);
    return;
  }
  if (!value.is_string()) return;
  const std::string target = support::ascii_lower(value.as_string());
  const std::size_t star = target.find('*');
  // Requires a path relative to the package with exactly one star and no parent steps. The leading
  // "./" also guarantees that the star is at index 2 or later, so the length star - 2 used below
  // can't wrap around.
  if (!target.starts_with("./") || star == std::string::npos || target.find('*', star + 1) != std::string::npos ||
      target.find("..") != std::string::npos) {
    return;
  }
  // A manifest at the repository root has an empty folder; adding "/" there would give a prefix
  // that no repository path starts with.
  const std::string base = folder.empty() ? std::string() : folder + "/";
  ExportPattern pattern{base + target.substr(2, star - 2), target.substr(star + 1), false};
  out.push_back(pattern);
  // dist/x.js is built from src/x.ts.
  std::string_view built = std::string_view(target).substr(2, star - 2);
  // Only a dist folder directly below the manifest yields a second, source-side pattern. The first
  // pattern is already stored by then, so returning here loses nothing.
  if (!built.starts_with("dist/")) return;
  built.remove_prefix(5);
  std::string_view suffix = pattern.suffix;
  for (std::string_view emitted : {".d.ts", ".d.mts", ".d.cts", ".js", ".mjs", ".cjs"}) {
    if (suffix.ends_with(emitted)) {
      suffix.remove_suffix(emitted.size());
      break;
    }
  }
  out.push_back({base + "src/" + std::string(built), std::string(suffix), true});
}

// Expects a lower-case path, like the pattern's own text. The rest must be longer than the suffix,
// so the star has to stand for at least one character.
bool matches_export_pattern(std::string_view lower, const ExportPattern& pattern) {
  if (!lower.starts_with(pattern.prefix)) return false;
  std::string_view rest = lower.substr(pattern.prefix.size());
  if (pattern.any_extension) {
    const std::size_t dot = rest.rfind('.');
    // A slash after the last dot means the dot belongs to a folder name, so the file itself has no
    // extension to remove and can't be a built source.
    if (dot == std::string_view::npos || rest.find('/', dot) != std::string_view::npos) return false;
    rest = rest.substr(0, dot);
  }
  return rest.size() > pattern.suffix.size() && rest.ends_with(pattern.suffix);
}

}  // namespace

support::Result<std::set<std::int64_t>> manifest_pattern_file_ids(sql_index::Connection& connection,
                                                                  const std::optional<std::string>& root) {
  std::set<std::int64_t> ids;
  // Export patterns are read from the manifests on disk, so without a repository root there is
  // nothing to match and the result is empty, not an error.
  if (!root) return ids;
  QUOR_TRY(std::vector<std::string> manifests,
           read_text_column(connection, R"sql(SELECT path FROM files
WHERE path = 'package.json' OR path LIKE '%/package.json')sql"));
  std::vector<ExportPattern> patterns;
  for (const std::string& manifest : manifests) {
    // The file is opened with the path's stored case; only the folder used for matching is
    // lowered, since a case-sensitive file system would not find a lowered path.
    const std::optional<std::string> text = read_repository_file(*root, manifest);
    // A manifest without a star can't contain a pattern, so it is skipped before the cost of
    // parsing. One that can't be read or parsed is skipped too, and the others still count.
    if (!text || text->find('*') == std::string::npos) continue;
    auto parsed = support::json::parse(*text);
    if (!parsed.ok() || !parsed->is_object()) continue;
    if (const support::json::Value* exports = parsed->find("exports")) {
      collect_export_patterns(*exports, support::ascii_lower(support::path_folder(manifest)), patterns, 0);
    }
  }
  // Stops before loading the path of every file when no manifest has a usable pattern.
  if (patterns.empty()) return ids;
  QUOR_TRY(auto files, read_file_paths(connection));
  for (auto& [file_id, path] : files) {
    const std::string lower = support::ascii_lower(path);
    for (const ExportPattern& pattern : patterns) {
      if (matches_export_pattern(lower, pattern)) {
        ids.insert(file_id);
        break;
      }
    }
  }
  return ids;
}

// Gathers the recorded entrypoints and the implied defaults as lower-case targets, then tests the
// files against them with names_manifest_target.
support::Result<std::vector<std::int64_t>> manifest_target_file_ids(sql_index::Connection& connection) {
  QUOR_TRY(std::vector<std::string> targets,
           read_text_column(connection, R"sql(SELECT DISTINCT lower(target_path) FROM package_manifest_entrypoints)sql"));
  // Without "main", npm loads the index.js beside the manifest.
  QUOR_TRY(std::vector<std::string> manifests,
           read_text_column(connection, R"sql(SELECT lower(path) FROM files m WHERE (m.path = 'package.json' OR m.path LIKE
'%/package.json') AND NOT EXISTS (SELECT 1 FROM package_manifest_entrypoints e
WHERE e.manifest_path = m.path AND e.entrypoint_kind = 'main'))sql"));
  for (const std::string& manifest : manifests) {
    // Cutting off the file name keeps the folder and its slash: packages/a/package.json gives
    // packages/a/index.js, and a manifest at the root gives index.js. The query only returns paths
    // that end in package.json, so the subtraction can't go below zero.
    targets.push_back(manifest.substr(0, manifest.size() - std::string_view("package.json").size()) + "index.js");
  }
  // Without "types" or "typings", TypeScript takes the index.d.ts beside the
  // manifest (after the main file's own .d.ts).
  QUOR_TRY(std::vector<std::string> untyped,
           read_text_column(connection, R"sql(SELECT lower(path) FROM files m WHERE (m.path = 'package.json' OR m.path LIKE
'%/package.json') AND NOT EXISTS (SELECT 1 FROM package_manifest_entrypoints e
WHERE e.manifest_path = m.path AND e.entrypoint_kind IN ('types', 'typings')))sql"));
  for (const std::string& manifest : untyped) {
    // This target reaches further than its own name: the declaration rule in names_manifest_target
    // also accepts an index.ts or index.js in the same folder, so those count as named as well.
    targets.push_back(manifest.substr(0, manifest.size() - std::string_view("package.json").size()) + "index.d.ts");
  }
  std::vector<std::int64_t> ids;
  if (targets.empty()) return ids;
  QUOR_TRY(auto files, read_file_paths(connection));
  for (auto& [file_id, path] : files) {
    const std::string lower = support::ascii_lower(path);
    for (const std::string& target : targets) {
      if (names_manifest_target(lower, target)) {
        ids.push_back(file_id);
        // One matching target is enough; stopping here keeps a file from being listed again for
        // its other targets.
        break;
      }
    }
  }
  return ids;
}

// Looking like implementation is not enough: one further role, such as config or entrypoint, makes
// this false, and insert_orphan_file_candidates then files the candidate as "orphan_file_review"
// with the lower score.
bool is_plain_implementation(const path_classification::DeterministicPathClassificationV1& c) {
  return c.is_implementation_like && !c.is_test && !c.is_docs && !c.is_config && !c.is_generated_or_vendor &&
         !c.is_readme_or_index && !c.is_planning_or_report && !c.is_entrypoint_or_framework_convention;
}

}  // namespace dead_code::cleanup
