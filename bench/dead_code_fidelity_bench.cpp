// Dead-code candidates on real packages with dead code planted by hand:
// the share of the planted items that the dead-code query finds, and how
// many of its first 20 candidates are right, judged by reading each
// repository (the judgements are the lists below; a candidate not in them is
// printed as unjudged, for review). Read as: right when no other file of
// the copy uses the name (or runs, loads or imports the file or package);
// wrong when one does, or when the file is an entry point, a build input
// named by tooling config, or documentation.
//
// Usage: bench_dead_code_fidelity [WORK_DIR]
// QUOR_BENCH_BINARY names another build's executable to judge instead;
// QUOR_BENCH_PACKAGES (labels, comma-separated) runs only those packages.
// The packages come from Debian (python3-requests, python3-pyflakes,
// python3-pytest, golang-github-spf13-pflag-dev,
// golang-github-sirupsen-logrus-dev, librust-petgraph-dev,
// python3-h11, python3-markdown, python3-networkx,
// golang-github-cpuguy83-go-md2man-v2-dev,
// librust-csv-dev) and npm (express, rxjs: scripts/fidelity-corpora javascript
// typescript; fastify, eslint-plugin-react, tape, yargs, semver, ws, mocha,
// chokidar, pino-pretty and msw: unpacked by scripts/bench;
// pino-std-serializers and TanStack query-persist-client-core:
// scripts/fidelity-corpora javascript-fresh20 typescript-fresh21; TanStack
// vue-query and jake: scripts/fidelity-corpora typescript-fresh22
// javascript-fresh21).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

struct Plant {
  std::string path;
  std::string text;
  bool append = true;  // else a new file
};

struct Package {
  std::string label;
  fs::path source;
  std::vector<std::string> copied;  // sub-paths of the source; empty: all of it
  fs::path into;                     // where the copy goes inside the repository
  std::vector<Plant> plants;
  std::vector<std::string> planted;  // the candidates the plants should give
  std::vector<std::string> right;    // judged right on reading the repository
  std::vector<std::string> wrong;    // judged wrong
  std::string dependency;            // a dependency to plant in package.json
  // An "exports" map to plant in package.json: subpath, then condition and
  // target pairs.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> exports;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name == "__pycache__" || name == "node_modules") {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(target);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

// "kind path[:name]" for each candidate, in the query's order.
std::vector<std::string> candidate_keys(const nlohmann::json& answer) {
  std::vector<std::string> out;
  for (const auto& c : answer["candidates"]) {
    const std::string kind = c.value("candidateKind", "");
    const auto& e = c["evidence"];
    if (kind == "unused_export") {
      out.push_back(kind + " " + e.value("path", "") + ":" + e.value("exportName", ""));
    } else if (kind == "unused_dependency" || kind.ends_with("member")) {
      out.push_back(kind + " " + e.value("packageName", c.value("displayName", "")));
    } else {
      out.push_back(kind + " " + e.value("path", c.value("displayName", "")));
    }
  }
  return out;
}

// The binary under test: QUOR_BENCH_BINARY (another build, to compare
// with) or this build's.
const char* binary() {
  const char* other = std::getenv("QUOR_BENCH_BINARY");
  return other && *other ? other : QUOR_BINARY;
}

bool contains(const std::vector<std::string>& list, const std::string& key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

struct Outcome {
  std::size_t planted = 0, found = 0, top = 0, right = 0, unjudged = 0;
};

Outcome run_package(const Package& p, const fs::path& work) {
  Outcome out;
  const fs::path repo = work / p.label;
  fs::remove_all(repo);
  if (p.copied.empty()) {
    copy_tree(p.source, repo / p.into);
  } else {
    for (const std::string& sub : p.copied) {
      if (fs::is_directory(p.source / sub)) {
        copy_tree(p.source / sub, repo / p.into / sub);
      } else {
        fs::create_directories((repo / p.into / sub).parent_path());
        fs::copy_file(p.source / sub, repo / p.into / sub, fs::copy_options::overwrite_existing);
      }
    }
  }
  for (const Plant& plant : p.plants) {
    fs::create_directories((repo / plant.path).parent_path());
    std::ofstream file(repo / plant.path, plant.append ? std::ios::app : std::ios::trunc);
    file << plant.text;
  }
  if (!p.dependency.empty() || !p.exports.empty()) {
    const fs::path manifest = repo / "package.json";
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(read_text(manifest));
    if (!p.dependency.empty()) json["dependencies"][p.dependency] = "1.0.0";
    for (const auto& [subpath, targets] : p.exports) {
      for (const auto& [condition, target] : targets) json["exports"][subpath][condition] = target;
    }
    std::ofstream(manifest, std::ios::trunc) << json.dump(2);
  }
  const fs::path art = work / (p.label + "-art");
  fs::remove_all(art);
  if (bench::run_process({binary(), "index-sql", "--repo", repo.string(), "--artifact-root", art.string()}) != 0) {
    std::cout << p.label << ": index-sql failed\n";
    return out;
  }
  const fs::path answer_path = work / (p.label + "-answer.json");
  if (bench::run_process({binary(), "dead-code-candidates-sql", "--repo", repo.string(), "--artifact-root",
                          art.string(), "--limit", "5000"},
                         answer_path.c_str()) != 0) {
    std::cout << p.label << ": dead-code-candidates-sql failed\n";
    return out;
  }
  const std::vector<std::string> keys = candidate_keys(nlohmann::json::parse(read_text(answer_path)));
  out.planted = p.planted.size();
  std::cout << "== " << p.label << " (" << keys.size() << " candidates) ==\n";
  for (const std::string& key : p.planted) {
    const bool found = contains(keys, key);
    out.found += found;
    std::cout << "  planted " << (found ? "found   " : "MISSING ") << key << "\n";
  }
  out.top = std::min<std::size_t>(20, keys.size());
  for (std::size_t i = 0; i < out.top; ++i) {
    const std::string& key = keys[i];
    const char* verdict = "unjudged";
    if (contains(p.planted, key) || contains(p.right, key)) {
      verdict = "right";
      ++out.right;
    } else if (contains(p.wrong, key)) {
      verdict = "wrong";
    } else {
      ++out.unjudged;
    }
    std::printf("  top %2zu %-8s %s\n", i + 1, verdict, key.c_str());
  }
  std::printf("%s: planted found %zu/%zu (%.0f%%); top %zu right %zu (%.0f%%), unjudged %zu\n", p.label.c_str(),
              out.found, out.planted, out.planted ? 100.0 * out.found / out.planted : 0.0, out.top, out.right,
              out.top ? 100.0 * out.right / out.top : 0.0, out.unjudged);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quor-dead-code-fidelity";
  fs::create_directories(work);
  const std::string corpora = std::getenv("QUOR_CORPORA_DIR") ? std::getenv("QUOR_CORPORA_DIR") : "/work/corpora";
  std::vector<Package> packages;
  packages.push_back({
      "python-requests",
      "/usr/lib/python3/dist-packages/requests",
      {},
      "requests",
      {{"requests/utils.py", "\n\ndef planted_unused_helper(value):\n    return value\n"},
       {"requests/models.py", "\n\nclass PlantedUnusedModel:\n    pass\n"},
       {"requests/structures.py", "\n\ndef planted_unused_structure():\n    return {}\n"},
       {"requests/planted_orphan.py", "def planted_orphan_entry():\n    return 1\n", false}},
      {"unused_export requests/utils.py:planted_unused_helper",
       "unused_export requests/models.py:PlantedUnusedModel",
       "unused_export requests/structures.py:planted_unused_structure", "orphan_file requests/planted_orphan.py"},
      {"unused_export requests/utils.py:get_encodings_from_content",
       "unused_export requests/utils.py:dict_to_sequence",
       "unused_export requests/utils.py:add_dict_to_cookiejar",
       "unused_export requests/utils.py:get_unicode_from_response",
       "unused_export requests/planted_orphan.py:planted_orphan_entry",
       "unused_export requests/auth.py:HTTPProxyAuth",
       "unused_export requests/auth.py:HTTPDigestAuth",
       "unused_export requests/utils.py:parse_list_header",
       "unused_export requests/utils.py:dict_from_cookiejar",
       "unused_export requests/utils.py:from_key_val_list"},
      {},
      "",
  });
  packages.push_back({
      "javascript-express",
      corpora + "/npm/express-4.21.2/package",
      {},
      "",
      {{"lib/utils.js",
        "\nexports.plantedUnusedHelper = function plantedUnusedHelper() {\n  return 1;\n};\n"
        "\nexports.PLANTED_LIMIT = 10;\n"},
       {"lib/router/layer.js", "\nmodule.exports.plantedLayerProbe = function () {\n  return 2;\n};\n"},
       {"lib/planted-orphan.js", "exports.orphan = function orphan() {};\n", false}},
      {"unused_export lib/utils.js:plantedUnusedHelper", "unused_export lib/utils.js:PLANTED_LIMIT",
       "unused_export lib/router/layer.js:plantedLayerProbe", "orphan_file lib/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      {"unused_export lib/planted-orphan.js:orphan",
       "unused_export lib/utils.js:wetag",
       "unused_export lib/utils.js:etag",
       "unused_export lib/utils.js:flatten",
       "unused_export lib/utils.js:contentDisposition",
       "unused_dependency connect-redis",
       "unused_dependency hbs",
       "unused_dependency pbkdf2-password",
       "unused_dependency marked",
       "unused_dependency method-override",
       "unused_dependency cookie-session",
       "unused_dependency express-session",
       "unused_dependency ejs",
       "unused_dependency vhost",
       "unused_dependency cookie-parser",
       "unused_dependency supertest"},
      {"orphan_file_review History.md",
       "orphan_file_review Readme.md"},
      "planted-unused-dep",
  });
  packages.push_back({
      "typescript-rxjs",
      corpora + "/npm/rxjs-7.8.1/package",
      {"package.json", "tsconfig.json", "src"},
      "",
      {{"src/internal/util/isFunction.ts", "\nexport function plantedUnusedHelper(): number {\n  return 1;\n}\n"},
       {"src/internal/util/noop.ts", "\nexport const PLANTED_LIMIT = 10;\n"},
       {"src/internal/plantedOrphan.ts", "export function plantedOrphan(): void {}\n", false}},
      {"unused_export src/internal/util/isFunction.ts:plantedUnusedHelper",
       "unused_export src/internal/util/noop.ts:PLANTED_LIMIT", "orphan_file src/internal/plantedOrphan.ts",
       "unused_dependency planted-unused-dep"},
      {"orphan_file src/internal/util/workarounds.ts",
       "orphan_file src/internal/util/subscribeToArray.ts",
       "unused_export src/internal/util/Immediate.ts:TestTools",
       "unused_export src/internal/plantedOrphan.ts:plantedOrphan",
       "unused_export src/internal/firstValueFrom.ts:FirstValueFromConfig",
       "unused_export src/internal/operators/timeInterval.ts:TimeInterval",
       "unused_export src/internal/ajax/ajax.ts:fromAjax",
       "unused_export src/internal/observable/innerFrom.ts:fromReadableStreamLike",
       "unused_export src/internal/observable/innerFrom.ts:fromAsyncIterable",
       "unused_export src/internal/observable/innerFrom.ts:fromArrayLike",
       "unused_export src/internal/lastValueFrom.ts:LastValueFromConfig",
       "unused_export src/internal/observable/dom/WebSocketSubject.ts:WebSocketMessage",
       "unused_export src/internal/ajax/ajax.ts:AjaxCreationMethod",
       "unused_export src/internal/util/subscribeToArray.ts:subscribeToArray",
       "unused_export src/internal/observable/connectable.ts:ConnectableConfig",
       "unused_export src/internal/observable/generate.ts:GenerateOptions",
       "unused_export src/internal/ajax/errors.ts:AjaxTimeoutErrorCtor"},
      {"orphan_file src/Rx.global.js",
       "unreachable_file_review src/internal/umd.ts"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-fastify",
      corpora + "/npm/fastify-4.28.1/package",
      {},
      "",
      {{"lib/headRoute.js", "\nmodule.exports.plantedExported = function plantedExported () {\n  return 1\n}\n"},
       {"lib/reqIdGenFactory.js", "\nmodule.exports.PLANTED_LIMIT = 10\n"},
       {"lib/planted-orphan.js",
        "'use strict'\n\nfunction plantedOrphan () {\n  return 2\n}\n\nmodule.exports = { plantedOrphan }\n", false}},
      {"unused_export lib/headRoute.js:plantedExported", "unused_export lib/reqIdGenFactory.js:PLANTED_LIMIT",
       "orphan_file lib/planted-orphan.js", "unused_dependency planted-unused-dep"},
      {"unused_export lib/planted-orphan.js:plantedOrphan",
       "unused_export lib/hooks.js:hookIterator",
       "unused_export lib/pluginUtils.js:getDisplayName",
       // Named by no file of the package (eslint-config-standard's peers
       // and a git hook runner).
       "unused_dependency eslint-plugin-import",
       "unused_dependency eslint-plugin-n",
       "unused_dependency eslint-plugin-promise",
       "unused_dependency eslint-import-resolver-node",
       "unused_dependency @fastify/pre-commit"},
      // Example programs, documents, tool configuration and data the
      // scripts read; tools its config and scripts run under other names.
      {"orphan_file examples/hooks.js",
       "orphan_file examples/http2.js",
       "orphan_file examples/benchmark/hooks-benchmark-async-await.js",
       "orphan_file examples/simple.js",
       "orphan_file examples/asyncawait.js",
       "orphan_file examples/benchmark/hooks-benchmark.js",
       "orphan_file examples/typescript-server.ts",
       "orphan_file examples/https.js",
       "orphan_file examples/simple.mjs",
       "orphan_file examples/route-prefix.js",
       "orphan_file examples/parser.js",
       "orphan_file examples/shared-schema.js",
       "orphan_file_review docs/Guides/Detecting-When-Clients-Abort.md",
       "orphan_file_review docs/Reference/Logging.md",
       "orphan_file_review docs/Guides/Serverless.md",
       "orphan_file_review docs/Reference/Type-Providers.md",
       "orphan_file_review docs/Reference/Validation-and-Serialization.md",
       "orphan_file_review docs/Guides/Fluent-Schema.md",
       "orphan_file_review docs/Guides/Style-Guide.md",
       "orphan_file_review docs/Guides/Write-Type-Provider.md",
       "orphan_file_review docs/index.md",
       "orphan_file_review docs/Reference/Principles.md",
       "unreachable_file_review docs/Reference/Index.md",
       "unreachable_file_review docs/Reference/Warnings.md",
       "orphan_file_review docs/Guides/Database.md",
       "orphan_file_review SECURITY.md",
       "orphan_file_review PROJECT_CHARTER.md",
       "orphan_file_review examples/benchmark/body.json",
       "orphan_file_review types/.eslintrc.json",
       "orphan_file_review types/tsconfig.eslint.json",
       "orphan_file_review .markdownlint-cli2.yaml",
       "orphan_file_review .c8rc.json",
       "orphan_file_review package.json",
       "unused_dependency webpack-cli",
       "unused_dependency @typescript-eslint/eslint-plugin",
       "unused_dependency @typescript-eslint/parser",
       "unused_dependency typescript",
       "unused_dependency autocannon",
       "unused_dependency branch-comparer",
       "unused_dependency @types/node"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-eslint-plugin-react",
      corpora + "/npm/eslint-plugin-react-7.35.0/package",
      {},
      "",
      {{"lib/util/ast.js",
        "\nfunction plantedExported(node) {\n  return !!node;\n}\n\nObject.assign(module.exports, { plantedExported });\n"},
       {"lib/util/jsx.js", "\nmodule.exports.PLANTED_LIMIT = 10;\n"},
       {"lib/util/plantedOrphan.js",
        "'use strict';\n\nmodule.exports = function plantedOrphan(context) {\n  return context;\n};\n", false}},
      {"unused_export lib/util/ast.js:plantedExported", "unused_export lib/util/jsx.js:PLANTED_LIMIT",
       "orphan_file lib/util/plantedOrphan.js", "unused_dependency planted-unused-dep"},
      // Exports only the package's tests (not published) call, and tools
      // of those tests.
      {"unused_export lib/util/plantedOrphan.js:default",
       "unused_export lib/util/version.js:resetWarningFlag",
       "unused_export lib/util/version.js:resetDefaultVersion",
       "unused_export lib/util/version.js:resetDetectedVersion",
       "unused_export lib/util/propWrapper.js:getPropWrapperFunctions",
       "unused_export lib/util/variable.js:getVariable",
       "unused_export lib/util/variable.js:findVariable",
       "unused_export lib/util/componentUtil.js:isExplicitComponent",
       "unused_dependency eslint-plugin-import",
       "unused_dependency espree",
       "unused_dependency eslint-config-airbnb-base",
       "unused_dependency @babel/core",
       "unused_dependency typescript-eslint-parser"},
      // The rules' `meta` and `create` (lib/rules/index.js hands each rule
      // module to ESLint), global declarations, the legacy configs users
      // require by path, and the README.
      {"unused_export lib/rules/no-set-state.js:create",
       "unused_export lib/rules/jsx-pascal-case.js:create",
       "unused_export lib/rules/jsx-child-element-spacing.js:create",
       "unused_export lib/rules/jsx-sort-default-props.js:create",
       "unused_export lib/rules/style-prop-object.js:meta",
       "unused_export lib/rules/no-invalid-html-attribute.js:meta",
       "unused_export lib/rules/no-arrow-function-lifecycle.js:create",
       "unused_export lib/rules/sort-comp.js:create",
       "unused_export lib/rules/prefer-read-only-props.js:meta",
       "unused_export lib/rules/jsx-filename-extension.js:meta",
       "unused_export lib/rules/jsx-tag-spacing.js:create",
       "unused_export lib/rules/void-dom-elements-no-children.js:create",
       "unused_export lib/rules/jsx-no-bind.js:meta",
       "unused_export lib/rules/jsx-one-expression-per-line.js:meta",
       "unused_export lib/rules/jsx-key.js:meta",
       "unused_export lib/rules/self-closing-comp.js:meta",
       "unused_export lib/rules/prefer-exact-props.js:meta",
       "unused_export lib/rules/boolean-prop-naming.js:single",
       "orphan_file_review lib/types.d.ts",
       "orphan_file_review configs/recommended.js",
       "orphan_file_review configs/jsx-runtime.js",
       "orphan_file_review configs/all.js",
       "orphan_file_review README.md"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-tape",
      corpora + "/npm/tape-5.9.0/package",
      {},
      "",
      // lib/*.js are all "exports" subpaths: the export is planted in the
      // module the `bin` script requires.
      {{"bin/import-or-require.js",
        "\nmodule.exports.plantedUnusedHelper = function plantedUnusedHelper() {\n\treturn 1;\n};\n"},
       {"lib/planted-orphan.js", "'use strict';\n\nmodule.exports = function plantedOrphan() {\n\treturn 2;\n};\n",
        false}},
      {"unused_export bin/import-or-require.js:plantedUnusedHelper", "orphan_file lib/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      // Pins for transitive dependencies, named by no file.
      {"unused_export lib/planted-orphan.js:default",
       "unused_dependency encoding",
       "unused_dependency jackspeak"},
      // What bin/tape (no extension) requires; the browser example's page
      // and build script; documents and funding config.
      {"orphan_file bin/import-or-require.js",
       "unused_export bin/import-or-require.js:default",
       "unused_dependency glob",
       "unused_dependency resolve",
       "unused_dependency dotignore",
       "unused_dependency minimist",
       "orphan_file_review example/static/index.html",
       "orphan_file_review example/static/build.sh",
       "orphan_file_review CHANGELOG.md",
       "orphan_file_review .github/SECURITY.md",
       "orphan_file_review readme.markdown",
       "orphan_file_review .github/FUNDING.yml",
       "orphan_file_review package.json"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-yargs",
      corpora + "/npm/yargs-17.7.2/package",
      {},
      "",
      {{"lib/platform-shims/esm.mjs", "\nexport function plantedUnusedShim () {\n  return 1\n}\n"},
       {"lib/platform-shims/browser.mjs", "\nexport const PLANTED_LIMIT = 10\n"},
       {"lib/planted-orphan.js", "export function plantedOrphan () {\n  return 2\n}\n", false}},
      {"unused_export lib/platform-shims/esm.mjs:plantedUnusedShim",
       "unused_export lib/platform-shims/browser.mjs:PLANTED_LIMIT", "orphan_file lib/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      // Type packages of tools the tests (not published) use.
      {"unused_export lib/planted-orphan.js:plantedOrphan",
       "unused_dependency @types/chai",
       "unused_dependency @types/mocha"},
      // build/ (the CommonJS bundle, which the scan skips as a build
      // folder) requires these packages and loads the locales by folder;
      // "exports" names yargs.mjs; documents.
      {"unused_dependency get-caller-file",
       "unused_dependency string-width",
       "unused_dependency require-directory",
       "orphan_file_review yargs.mjs",
       "orphan_file_review README.md",
       "orphan_file_review locales/be.json",
       "orphan_file_review locales/cs.json",
       "orphan_file_review locales/de.json",
       "orphan_file_review locales/en.json",
       "orphan_file_review locales/es.json",
       "orphan_file_review locales/fi.json",
       "orphan_file_review locales/fr.json",
       "orphan_file_review locales/hi.json",
       "orphan_file_review locales/hu.json",
       "orphan_file_review locales/id.json",
       "orphan_file_review locales/it.json",
       "orphan_file_review locales/ja.json",
       "orphan_file_review locales/ko.json",
       "orphan_file_review locales/nb.json",
       "orphan_file_review locales/nl.json",
       "orphan_file_review locales/nn.json",
       "orphan_file_review locales/pirate.json",
       "orphan_file_review locales/pl.json",
       "orphan_file_review locales/pt.json",
       "orphan_file_review locales/pt_BR.json",
       "orphan_file_review locales/ru.json",
       "orphan_file_review locales/th.json",
       "orphan_file_review locales/tr.json",
       "orphan_file_review locales/uk_UA.json",
       "orphan_file_review locales/uz.json",
       "orphan_file_review locales/zh_CN.json",
       "orphan_file_review locales/zh_TW.json",
       "orphan_file_review helpers/package.json"},
      "planted-unused-dep",
  });
  packages.push_back({
      "go-pflag",
      "/usr/share/gocode/src/github.com/spf13/pflag",
      {},
      "pflag",
      {{"pflag/flag.go", "\n// PlantedUnusedHelper is planted.\nfunc PlantedUnusedHelper() int {\n\treturn 1\n}\n"},
       {"pflag/bool.go", "\n// PlantedBoolProbe is planted.\nfunc PlantedBoolProbe() bool {\n\treturn true\n}\n"},
       {"pflag/plantedorphan/orphan.go", "package plantedorphan\n\nfunc plantedOrphan() {}\n", false}},
      {"unused_export pflag/flag.go:PlantedUnusedHelper", "unused_export pflag/bool.go:PlantedBoolProbe",
       "orphan_file pflag/plantedorphan/orphan.go"},
      {// The package-level function; the test calls FlagSet's method.
       "unused_export pflag/flag.go:SetInterspersed",
       "unused_export pflag/flag.go:Lookup",
       "unused_export pflag/flag.go:ShorthandLookup",
       "unused_export pflag/flag.go:Parsed",
       "unused_export pflag/flag.go:ParseAll",
       "unused_export pflag/flag.go:ErrorHandling",
       "unused_export pflag/string_slice.go:StringSliceVar",
       "unused_export pflag/count.go:CountVar",
       "unused_export pflag/string_slice.go:StringSliceVarP",
       "unused_export pflag/count.go:CountP",
       "unused_export pflag/string_slice.go:StringSliceP",
       "unused_export pflag/count.go:CountVarP",
       "unused_export pflag/count.go:Count",
       "unused_export pflag/string_array.go:StringArrayP",
       "unused_export pflag/bytes.go:BytesHexVarP",
       "unused_export pflag/int32_slice.go:Int32SliceP",
       "unused_export pflag/int16.go:Int16P",
       "unused_export pflag/ip_slice.go:IPSliceVar",
       "unused_export pflag/ip.go:IPP",
       "unused_export pflag/uint8.go:Uint8",
       "unused_export pflag/bytes.go:BytesHex",
       "unused_export pflag/duration.go:DurationVar",
       "unused_export pflag/int64.go:Int64VarP",
       "unused_export pflag/int64.go:Int64P"},
      {"unused_export pflag/int16.go:Int16"},
      "",
  });
  packages.push_back({
      "python-pyflakes",
      "/usr/lib/python3/dist-packages/pyflakes",
      {},
      "pyflakes",
      {{"pyflakes/messages.py", "\n\nclass PlantedUnusedMessage(Message):\n    message = 'planted %r'\n"},
       {"pyflakes/checker.py", "\n\ndef planted_unused_check(tree):\n    return tree\n"},
       {"pyflakes/reporter.py", "\n\ndef planted_unused_report(value):\n    return value\n"},
       {"pyflakes/planted_orphan.py", "def planted_orphan_entry():\n    return 1\n", false}},
      {"unused_export pyflakes/messages.py:PlantedUnusedMessage", "unused_export pyflakes/checker.py:planted_unused_check",
       "unused_export pyflakes/reporter.py:planted_unused_report", "orphan_file pyflakes/planted_orphan.py"},
      {"unused_export pyflakes/planted_orphan.py:planted_orphan_entry"},
      {"orphan_file pyflakes/__init__.py",
       "unused_export pyflakes/messages.py:IfTuple",
       "unused_export pyflakes/messages.py:UndefinedName",
       "unused_export pyflakes/messages.py:RedefinedWhileUnused",
       "unused_export pyflakes/messages.py:ReturnOutsideFunction"},
      "",
  });
  packages.push_back({
      "rust-petgraph",
      "/usr/share/cargo/registry/petgraph-0.6.2",
      {"Cargo.toml", "src", "tests", "benches"},
      "",
      {{"src/util.rs", "\npub fn planted_unused_util(a: usize) -> usize {\n    a * 3\n}\n"},
       {"src/iter_utils.rs", "\npub fn planted_iter_probe() -> u32 {\n    1\n}\n"},
       {"src/planted_orphan.rs", "pub fn planted_orphan_fn(x: u32) -> u32 {\n    x + 1\n}\n", false}},
      {"unused_export src/util.rs:planted_unused_util", "unused_export src/iter_utils.rs:planted_iter_probe",
       "orphan_file src/planted_orphan.rs"},
      // Public items of private modules that no other file names: each
      // could lose its `pub`.
      {"unused_export src/planted_orphan.rs:planted_orphan_fn",
       "unused_export src/graph_impl/serialization.rs:SerGraph",
       "unused_export src/graph_impl/serialization.rs:DeserGraph",
       "unused_export src/graph_impl/stable_graph/serialization.rs:SerStableGraph",
       "unused_export src/graph_impl/stable_graph/serialization.rs:DeserStableGraph",
       "unused_export src/iter_format.rs:Format"},
      // The crate's API: public items of modules lib.rs reaches through
      // `pub mod` and glob re-exports, used by its tests.
      {"orphan_file_review Cargo.toml",
       "unused_export src/visit/traversal.rs:Topo",
       "unused_export src/visit/traversal.rs:Bfs",
       "unused_export src/matrix_graph.rs:MatrixGraph",
       "unused_export src/csr.rs:Csr"},
      "",
  });
  packages.push_back({
      "python-pytest",
      "/usr/lib/python3/dist-packages",
      {"_pytest", "pytest", "py.py"},
      "",
      {{"_pytest/pathlib.py", "\n\ndef planted_unused_path_helper(value):\n    return value\n"},
       {"_pytest/warning_types.py", "\n\nclass PlantedUnusedWarning(UserWarning):\n    pass\n"},
       {"_pytest/planted_orphan.py", "def planted_orphan_entry():\n    return 1\n", false}},
      {"unused_export _pytest/pathlib.py:planted_unused_path_helper",
       "unused_export _pytest/warning_types.py:PlantedUnusedWarning", "orphan_file _pytest/planted_orphan.py"},
      // Helpers only pytest's own tests (not shipped) call.
      {"unused_export _pytest/planted_orphan.py:planted_orphan_entry",
       "unused_export _pytest/pathlib.py:symlink_or_skip",
       "unused_export _pytest/pytester.py:get_public_names"},
      // Plugins pytest loads by name (its default plugin list), the hooks
      // pluggy calls by name and the fixtures pytest injects by name.
      {"orphan_file _pytest/threadexception.py",
       "orphan_file _pytest/junitxml.py",
       "orphan_file _pytest/pastebin.py",
       "orphan_file _pytest/nose.py",
       "orphan_file _pytest/skipping.py",
       "orphan_file _pytest/unraisableexception.py",
       "orphan_file _pytest/faulthandler.py",
       "orphan_file _pytest/python_path.py",
       "orphan_file _pytest/setupplan.py",
       "orphan_file _pytest/stepwise.py",
       "orphan_file _pytest/setuponly.py",
       "unused_export _pytest/skipping.py:pytest_runtest_call",
       "unused_export _pytest/setuponly.py:pytest_addoption",
       "unused_export _pytest/skipping.py:pytest_configure",
       "unused_export _pytest/pastebin.py:pytest_unconfigure",
       "unused_export _pytest/setuponly.py:pytest_fixture_setup",
       "unused_export _pytest/faulthandler.py:pytest_enter_pdb",
       "unused_export _pytest/python_path.py:pytest_unconfigure",
       "unused_export _pytest/junitxml.py:record_xml_attribute",
       "unused_export _pytest/logging.py:caplog",
       "unused_export _pytest/capture.py:capsys",
       "unused_export _pytest/monkeypatch.py:monkeypatch",
       "unused_export _pytest/tmpdir.py:tmp_path"},
      "",
  });
  packages.push_back({
      "go-logrus",
      "/usr/share/gocode/src/github.com/sirupsen/logrus",
      {},
      "logrus",
      {{"logrus/buffer_pool.go", "\n// PlantedUnusedHelper is planted.\nfunc PlantedUnusedHelper() int {\n\treturn 1\n}\n"},
       {"logrus/alt_exit.go", "\n// PlantedExitProbe is planted.\nfunc PlantedExitProbe() bool {\n\treturn true\n}\n"},
       {"logrus/plantedorphan/orphan.go", "package plantedorphan\n\nfunc plantedOrphan() {}\n", false}},
      {"unused_export logrus/buffer_pool.go:PlantedUnusedHelper",
       "unused_export logrus/alt_exit.go:PlantedExitProbe", "orphan_file logrus/plantedorphan/orphan.go"},
      // Exported types no other file names (as pflag's functions).
      {"unused_export logrus/logrus.go:StdLogger",
       "unused_export logrus/logger.go:MutexWrap"},
      // The targets mage runs from the magefile.
      {"unused_export logrus/ci/magefile.go:Test",
       "unused_export logrus/ci/magefile.go:CrossBuild",
       "unused_export logrus/ci/magefile.go:Lint"},
      "",
  });
  packages.push_back({
      "javascript-semver",
      corpora + "/npm/semver-7.6.3/package",
      {},
      "",
      {{"internal/identifiers.js",
        "\nmodule.exports.plantedUnusedCompare = function plantedUnusedCompare (a, b) {\n  return a === b\n}\n"},
       {"internal/constants.js", "\nmodule.exports.PLANTED_LIMIT = 10\n"},
       {"internal/planted-orphan.js",
        "'use strict'\n\nconst plantedOrphan = () => 2\n\nmodule.exports = { plantedOrphan }\n", false}},
      {"unused_export internal/identifiers.js:plantedUnusedCompare",
       "unused_export internal/constants.js:PLANTED_LIMIT", "orphan_file internal/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      // Tools of the repository's lint config and benchmarks (not
      // published), named by no file of the package.
      {"unused_export internal/planted-orphan.js:plantedOrphan",
       "unused_dependency @npmcli/eslint-config",
       "unused_dependency benchmark"},
      // A tool the scripts run by its `bin` names (template-oss-check,
      // template-oss-apply); the folder index and the preload module users
      // require by path (no "exports" map hides them); the README.
      {"unused_dependency @npmcli/template-oss",
       "orphan_file_review classes/index.js",
       "orphan_file_review preload.js",
       "orphan_file_review README.md"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-ws",
      corpora + "/npm/ws-8.18.0/package",
      {},
      "",
      {{"lib/buffer-util.js",
        "\nmodule.exports.plantedUnusedHelper = function plantedUnusedHelper() {\n  return 1;\n};\n"},
       {"lib/constants.js", "\nmodule.exports.PLANTED_LIMIT = 10;\n"},
       {"lib/planted-orphan.js", "'use strict';\n\nmodule.exports = function plantedOrphan() {\n  return 2;\n};\n",
        false}},
      {"unused_export lib/buffer-util.js:plantedUnusedHelper", "unused_export lib/constants.js:PLANTED_LIMIT",
       "orphan_file lib/planted-orphan.js", "unused_dependency planted-unused-dep"},
      // The event classes only event-target.js itself uses ("exports" keeps
      // lib/ private); tools of the repository's benchmarks and lint config
      // (not published).
      {"unused_export lib/planted-orphan.js:default",
       "unused_export lib/event-target.js:ErrorEvent",
       "unused_export lib/event-target.js:MessageEvent",
       "unused_export lib/event-target.js:CloseEvent",
       "unused_export lib/event-target.js:Event",
       "unused_dependency benchmark",
       "unused_dependency globals"},
      {"orphan_file_review README.md"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-mocha",
      corpora + "/npm/mocha-10.8.2/package",
      {},
      "",
      // lib/nodejs/ also holds the worker and the reporter that a worker
      // pool and a runner name by `require.resolve('./..')`.
      {{"lib/nodejs/serializer.js",
        "\nexports.plantedUnusedHelper = function plantedUnusedHelper(value) {\n  return value;\n};\n"},
       {"lib/nodejs/file-unloader.js", "\nexports.PLANTED_LIMIT = 10;\n"},
       {"lib/nodejs/planted-orphan.js",
        "'use strict';\n\nmodule.exports = function plantedOrphan() {\n  return 2;\n};\n", false}},
      {"unused_export lib/nodejs/serializer.js:plantedUnusedHelper",
       "unused_export lib/nodejs/file-unloader.js:PLANTED_LIMIT", "orphan_file lib/nodejs/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      // Names only their own module reads (tests, not published, stub
      // them), and tools of the repository's docs, bundle and browser tests
      // (their config files are not published).
      {"unused_export lib/nodejs/planted-orphan.js:default",
       "unused_export lib/nodejs/esm-utils.js:doImport",
       "unused_export lib/cli/config.js:CONFIG_FILES",
       "unused_dependency markdown-it-anchor",
       "unused_dependency rollup-plugin-polyfill-node",
       "unused_dependency @mocha/docdash",
       "unused_dependency karma-mocha",
       "unused_dependency unexpected",
       "unused_dependency remark-github",
       "unused_dependency unexpected-map",
       "unused_dependency karma-mocha-reporter",
       "unused_dependency fail-on-errors-webpack-plugin"},
      // The reporter and the worker named by `require.resolve`; the page
      // and style sheet `mocha init` copies; the CLI `webpack` runs; the
      // README.
      {"orphan_file lib/nodejs/reporters/parallel-buffered.js",
       "unused_export lib/nodejs/reporters/parallel-buffered.js:default",
       "orphan_file_review lib/nodejs/worker.js",
       "orphan_file_review lib/browser/template.html",
       "orphan_file_review mocha.css",
       "unused_dependency webpack-cli",
       "orphan_file_review README.md"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-chokidar",
      corpora + "/npm/chokidar-4.0.1/package",
      {},
      "",
      // index.js and handler.js are both "exports" targets: the unused
      // export goes in a module index.js requires (lib/ is planted).
      {{"index.js", "\nconst plantedUtil = require('./lib/planted-util.js');\nplantedUtil.used();\n"},
       {"lib/planted-util.js",
        "'use strict';\nexports.used = function used() {};\nexports.plantedUnused = function plantedUnused() {};\n",
        false},
       {"lib/planted-orphan.js", "'use strict';\nexports.plantedOrphan = function plantedOrphan() {};\n", false}},
      {"unused_export lib/planted-util.js:plantedUnused", "orphan_file lib/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      // Tools of the repository's tests and build (not published; upath is
      // named in a comment only).
      {"unused_export lib/planted-orphan.js:plantedOrphan",
       "unused_dependency upath",
       "unused_dependency sinon",
       "unused_dependency sinon-chai",
       "unused_dependency chai",
       "unused_dependency rimraf",
       "unused_dependency @paulmillr/jsbt"},
      // The declaration files beside the "exports" targets, the compiler the
      // build script runs (`tsc`), the `"type": "module"` marker Node reads
      // for esm/, the manifest and the README.
      {"orphan_file_review esm/index.d.ts",
       "orphan_file_review esm/handler.d.ts",
       "orphan_file_review handler.d.ts",
       "unused_dependency typescript",
       "orphan_file_review esm/package.json",
       "orphan_file_review package.json",
       "orphan_file_review README.md"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-pino-pretty",
      corpora + "/npm/pino-pretty-11.3.0/package",
      {},
      "",
      // CommonJS throughout: `module.exports = fn` per helper, gathered by
      // `module.exports = {..}` in lib/utils/index.js; tests beside each
      // helper; bin.js the `bin` entry.
      {{"lib/constants.js", "\nmodule.exports.PLANTED_LIMIT = 10\n"},
       {"lib/pretty.js", "\nconst plantedUtil = require('./planted-util.js')\nplantedUtil.used()\n"},
       {"lib/planted-util.js",
        "'use strict'\nexports.used = function used () {}\nexports.plantedUnused = function plantedUnused () {}\n", false},
       {"lib/planted-orphan.js", "'use strict'\nmodule.exports = function plantedOrphan () {}\n", false}},
      {"unused_export lib/constants.js:PLANTED_LIMIT", "unused_export lib/planted-util.js:plantedUnused",
       "orphan_file lib/planted-orphan.js", "unused_dependency planted-unused-dep"},
      // A benchmark script nothing runs or loads (`node benchmark.js` by
      // hand).
      {"unused_export lib/planted-orphan.js:default", "orphan_file_review benchmark.js"},
      // The help text bin.js reads by folder (`help-me`), the hook tool the
      // manifest's "precommit" runs, the checker a script runs (`attw`),
      // the coverage map .taprc.yaml names, CI and tooling config, docs.
      {"orphan_file_review docs/help.md",
       "orphan_file_review help/help.txt",
       "unused_dependency pre-commit",
       "unused_dependency @arethetypeswrong/cli",
       "orphan_file_review Readme.md",
       "orphan_file_review coverage-map.js",
       "orphan_file_review .github/dependabot.yml",
       "orphan_file_review .github/workflows/ci.yml",
       "orphan_file_review tsconfig.json",
       "orphan_file_review .taprc.yaml",
       "orphan_file_review package.json"},
      "planted-unused-dep",
  });
  packages.push_back({
      "typescript-msw",
      corpora + "/npm/msw-2.6.9/package",
      {},
      "",
      // src/ imports its core through the `~/core` alias of the
      // repository's tsconfig, which the package does not publish: the
      // copy gets it back. cli/ (the `bin` script) and config/ are CommonJS.
      {{"tsconfig.json",
        "{\n  \"compilerOptions\": {\n    \"paths\": {\n      \"~/core\": [\"./src/core\"],\n"
        "      \"~/core/*\": [\"./src/core/*\"]\n    }\n  }\n}\n",
        false},
       {"src/core/utils/internal/isObject.ts",
        "\nexport function plantedUnusedHelper(value: unknown): unknown {\n  return value\n}\n"},
       {"cli/invariant.js",
        "\nmodule.exports.plantedUnusedHelper = function plantedUnusedHelper(value) {\n  return value\n}\n"},
       {"src/core/utils/internal/plantedOrphan.ts", "export function plantedOrphan(): number {\n  return 2\n}\n",
        false}},
      {"unused_export src/core/utils/internal/isObject.ts:plantedUnusedHelper",
       "unused_export cli/invariant.js:plantedUnusedHelper", "orphan_file src/core/utils/internal/plantedOrphan.ts",
       "unused_dependency planted-unused-dep"},
      // Sources no module imports; in lib/ the compiled modules of
      // type-only sources (nothing runs them, declarations import their
      // .d.ts) and declarations no declaration reaches; a class only its
      // own module uses.
      {"unused_export src/core/utils/internal/plantedOrphan.ts:plantedOrphan",
       "orphan_file src/node/utils/isNodeExceptionLike.ts",
       "orphan_file src/core/utils/internal/requestHandlerUtils.ts",
       "orphan_file lib/core/ws/WebSocketClientStore.js",
       "orphan_file lib/core/ws/WebSocketClientStore.mjs",
       "orphan_file lib/core/utils/internal/requestHandlerUtils.js",
       "orphan_file lib/core/utils/internal/requestHandlerUtils.mjs",
       "orphan_file lib/core/handlers/common.js",
       "orphan_file lib/core/handlers/common.mjs",
       "orphan_file lib/core/typeUtils.js",
       "orphan_file lib/core/typeUtils.mjs",
       "orphan_file lib/core/sharedOptions.js",
       "orphan_file lib/core/sharedOptions.mjs",
       "unreachable_file_review lib/core/ws/WebSocketClientStore.d.ts",
       "unreachable_file_review lib/core/ws/WebSocketClientManager.d.ts",
       "orphan_file_review lib/core/ws/WebSocketMemoryClientStore.d.ts",
       "orphan_file_review lib/core/ws/WebSocketIndexedDBClientStore.d.ts",
       "unreachable_file_review lib/core/handlers/common.d.ts",
       "unreachable_file_review lib/core/utils/internal/tryCatch.js",
       "unused_export src/core/ws/WebSocketClientManager.ts:WebSocketRemoteClientConnection"},
      // The script the manifest's "postinstall" requires.
      {"orphan_file_review config/scripts/postinstall.js"},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-pino-std-serializers",
      corpora + "/npm/pino-std-serializers-7.0.0/package",
      {},
      "",
      // CommonJS gathered by `module.exports = {..}` in index.js (the
      // `main`), tests under test/ requiring lib/ files and the package
      // folder; the plants add an ESM wrapper as the "import" condition of
      // an "exports" map, which imports one of two ESM helpers.
      {{"index.js", "\nconst plantedUtil = require('./lib/planted-util')\nplantedUtil.used()\n"},
       {"lib/planted-util.js",
        "'use strict'\nexports.used = function used () {}\nexports.plantedUnused = function plantedUnused () {}\n", false},
       {"lib/err-proto.js", "\nmodule.exports.PLANTED_LIMIT = 10\n"},
       {"index.mjs",
        "import serializers from './index.js'\nimport { plantedEsmUsed } from './lib/planted-esm.mjs'\n\n"
        "export const err = serializers.err\nexport const plantedProbe = () => plantedEsmUsed(1)\n",
        false},
       {"lib/planted-esm.mjs",
        "export function plantedEsmUsed (value) {\n  return value\n}\n\n"
        "export function plantedEsmUnused (value) {\n  return value\n}\n",
        false},
       {"lib/planted-orphan.js", "'use strict'\nmodule.exports = function plantedOrphan () {}\n", false}},
      {"unused_export lib/planted-util.js:plantedUnused", "unused_export lib/err-proto.js:PLANTED_LIMIT",
       "unused_export lib/planted-esm.mjs:plantedEsmUnused", "orphan_file lib/planted-orphan.js",
       "unused_dependency planted-unused-dep"},
      // An export only its own module calls.
      {"unused_export lib/planted-orphan.js:default", "unused_export lib/err-helpers.js:getErrorCause"},
      // The hook tool the manifest's "precommit" runs, CI and tooling
      // config, the manifest and the README.
      {"unused_dependency pre-commit",
       "orphan_file_review Readme.md",
       "orphan_file_review .github/dependabot.yml",
       "orphan_file_review .github/workflows/ci.yml",
       "orphan_file_review tsconfig.json",
       "orphan_file_review package.json"},
      "planted-unused-dep",
      {{".", {{"import", "./index.mjs"}, {"require", "./index.js"}}}},
  });
  packages.push_back({
      "typescript-query-persist-client-core",
      corpora + "/npm/@tanstack/query-persist-client-core-5.59.0/package",
      {"src", "package.json"},
      "",
      // The sources as the repository holds them: vitest suites under
      // src/__tests__, the index re-exporting each module with `export *`
      // (so their exports are the package's), the manifest naming the
      // build output. The plants add a module one source imports by name.
      {{"src/persist.ts", "\nimport { plantedUsed } from './plantedUtils'\nexport const plantedProbe = () => plantedUsed(1)\n"},
       {"src/plantedUtils.ts",
        "export function plantedUsed(value: number): number {\n  return value\n}\n\n"
        "export function plantedUnusedHelper(value: unknown): unknown {\n  return value\n}\n",
        false},
       {"src/plantedOrphan.ts", "export function plantedOrphan(): number {\n  return 2\n}\n", false}},
      {"unused_export src/plantedUtils.ts:plantedUnusedHelper", "orphan_file src/plantedOrphan.ts",
       "unused_dependency planted-unused-dep"},
      {"unused_export src/plantedOrphan.ts:plantedOrphan"},
      // The index the manifest's build output is compiled from, and a
      // module only that index re-exports: the manifest names build/, which
      // the sources do not hold.
      {"unreachable_file_review src/retryStrategies.ts", "orphan_file_review src/index.ts"},
      "planted-unused-dep",
  });
  packages.push_back({
      "typescript-vue-query",
      corpora + "/npm/@tanstack/vue-query-5.59.0/package",
      {"src", "package.json"},
      "",
      // The sources as the repository holds them: vitest suites under
      // src/__tests__, mocks under src/__mocks__, the manifest's `main`,
      // `module` and "exports" conditions naming build/legacy/ and
      // build/modern/ output of src/index.ts. The plants: an unused export
      // and an unused local function in used modules, and an orphan.
      {{"src/utils.ts", "\nexport function plantedUnusedHelper(value: unknown): unknown {\n  return value\n}\n"},
       {"src/useQueryClient.ts", "\nfunction plantedUnusedLocal(): number {\n  return 1\n}\n"},
       {"src/plantedOrphan.ts", "export function plantedOrphan(): number {\n  return 2\n}\n", false}},
      {"unused_export src/utils.ts:plantedUnusedHelper", "orphan_file src/plantedOrphan.ts",
       "unused_dependency planted-unused-dep"},
      // Exports only their own module uses; a peer dependency and test
      // tooling no file of the copy names (it holds no vite, vitest or
      // eslint config).
      {"unused_export src/plantedOrphan.ts:plantedOrphan", "unused_export src/devtools/utils.ts:getQueryState",
       "unused_export src/types.ts:Equal", "unused_dependency @vue/composition-api",
       "unused_dependency @vitejs/plugin-vue", "unused_dependency eslint-plugin-vue", "unused_dependency vue2",
       "unused_dependency vue2.7"},
      {},
      "planted-unused-dep",
  });
  packages.push_back({
      "javascript-jake",
      corpora + "/npm/jake-10.9.2/package",
      {},
      "",
      // CommonJS with a `bin` script and a `main`, modules exported with
      // `exports.X =` and `module.exports = function`, mocha suites under
      // test/ that require lib/ through an environment variable. The plants
      // add an ESM wrapper as the "import" condition of an "exports" map
      // (importing one of two ESM helpers), a "./utils" subpath, an unused
      // CommonJS export and an unused local function in used modules, and
      // an orphan.
      {{"lib/rule.js", "\nexports.plantedUnusedRule = function plantedUnusedRule() {\n  return 1;\n};\n"},
       {"lib/utils/logger.js", "\nfunction plantedUnusedLocal() {\n  return 2;\n}\n"},
       {"lib/jake.mjs",
        "import jake from './jake.js';\nimport { plantedEsmUsed } from './planted-esm.mjs';\n\n"
        "export default jake;\nexport const plantedProbe = () => plantedEsmUsed(1);\n",
        false},
       {"lib/planted-esm.mjs",
        "export function plantedEsmUsed(value) {\n  return value;\n}\n\n"
        "export function plantedEsmUnused(value) {\n  return value;\n}\n",
        false},
       {"lib/planted-orphan.js", "'use strict';\nmodule.exports = function plantedOrphan() {};\n", false}},
      {"unused_export lib/rule.js:plantedUnusedRule", "unused_export lib/planted-esm.mjs:plantedEsmUnused",
       "orphan_file lib/planted-orphan.js", "unused_dependency planted-unused-dep"},
      // A dependency only another dependency (filelist) requires.
      {"unused_export lib/planted-orphan.js:default", "unused_dependency minimatch"},
      // The test runner jakefile.js spawns from node_modules/.bin, the
      // build file the `jake` program loads by name, the shell completion
      // users source, the manifest and the README.
      {"unused_dependency mocha", "orphan_file_review jakefile.js", "orphan_file_review bin/bash_completion.sh",
       "orphan_file_review README.md", "orphan_file_review package.json", "orphan_file_review usage.txt"},
      "planted-unused-dep",
      {{".", {{"import", "./lib/jake.mjs"}, {"require", "./lib/jake.js"}}},
       {"./utils", {{"require", "./lib/utils/index.js"}}}},
  });
  packages.push_back({
      "python-h11",
      "/usr/lib/python3/dist-packages/h11",
      {},
      "h11",
      {{"h11/_util.py", "\n\ndef planted_unused_helper(value):\n    return value\n"},
       {"h11/_headers.py", "\n\nclass PlantedUnusedHeader:\n    pass\n"},
       {"h11/_planted_orphan.py", "def planted_orphan_entry():\n    return 1\n", false}},
      {"unused_export h11/_util.py:planted_unused_helper", "unused_export h11/_headers.py:PlantedUnusedHeader",
       "orphan_file h11/_planted_orphan.py"},
      {"unused_export h11/_planted_orphan.py:planted_orphan_entry"},
      {},
      "",
  });
  packages.push_back({
      "python-markdown",
      "/usr/lib/python3/dist-packages/markdown",
      {},
      "markdown",
      {{"markdown/util.py", "\n\ndef planted_unused_helper(value):\n    return value\n"},
       {"markdown/blockprocessors.py", "\n\nclass PlantedUnusedProcessor:\n    pass\n"},
       {"markdown/planted_orphan.py", "def planted_orphan_entry():\n    return 1\n", false}},
      {"unused_export markdown/util.py:planted_unused_helper",
       "unused_export markdown/blockprocessors.py:PlantedUnusedProcessor", "orphan_file markdown/planted_orphan.py"},
      // Classes and helpers the package keeps for extensions written
      // elsewhere; no file of the package names them.
      {"unused_export markdown/planted_orphan.py:planted_orphan_entry",
       "unused_export markdown/inlinepatterns.py:DoubleTagPattern",
       "unused_export markdown/inlinepatterns.py:DoubleTagInlineProcessor",
       "unused_export markdown/inlinepatterns.py:SimpleTextPattern",
       "unused_export markdown/inlinepatterns.py:SubstituteTagPattern",
       "unused_export markdown/postprocessors.py:UnescapePostprocessor",
       "unused_export markdown/extensions/toc.py:slugify_unicode"},
      // Extensions core.py loads by name (`importlib.import_module`, then
      // `module.makeExtension`).
      {"orphan_file markdown/extensions/abbr.py",
       "orphan_file markdown/extensions/admonition.py",
       "orphan_file markdown/extensions/def_list.py",
       "orphan_file markdown/extensions/extra.py",
       "orphan_file markdown/extensions/fenced_code.py",
       "orphan_file markdown/extensions/footnotes.py",
       "orphan_file markdown/extensions/legacy_attrs.py",
       "orphan_file markdown/extensions/legacy_em.py",
       "orphan_file markdown/extensions/md_in_html.py",
       "orphan_file markdown/extensions/meta.py",
       "orphan_file markdown/extensions/nl2br.py",
       "orphan_file markdown/extensions/sane_lists.py",
       "orphan_file markdown/extensions/smarty.py",
       "orphan_file markdown/extensions/tables.py",
       "orphan_file markdown/extensions/toc.py",
       "orphan_file markdown/extensions/wikilinks.py",
       "unreachable_file_review markdown/extensions/attr_list.py",
       "unreachable_file_review markdown/extensions/codehilite.py",
       "unused_export markdown/extensions/abbr.py:makeExtension",
       "unused_export markdown/extensions/admonition.py:makeExtension",
       "unused_export markdown/extensions/attr_list.py:makeExtension",
       "unused_export markdown/extensions/codehilite.py:makeExtension",
       "unused_export markdown/extensions/def_list.py:makeExtension",
       "unused_export markdown/extensions/extra.py:makeExtension",
       "unused_export markdown/extensions/fenced_code.py:makeExtension",
       "unused_export markdown/extensions/footnotes.py:makeExtension",
       "unused_export markdown/extensions/legacy_attrs.py:makeExtension",
       "unused_export markdown/extensions/legacy_em.py:makeExtension",
       "unused_export markdown/extensions/md_in_html.py:makeExtension",
       "unused_export markdown/extensions/meta.py:makeExtension",
       "unused_export markdown/extensions/nl2br.py:makeExtension",
       "unused_export markdown/extensions/sane_lists.py:makeExtension",
       "unused_export markdown/extensions/smarty.py:makeExtension",
       "unused_export markdown/extensions/tables.py:makeExtension",
       "unused_export markdown/extensions/toc.py:makeExtension",
       "unused_export markdown/extensions/wikilinks.py:makeExtension"},
      "",
  });
  packages.push_back({
      "go-md2man",
      "/usr/share/gocode/src/github.com/cpuguy83/go-md2man/v2",
      {},
      "",
      {{"md2man/roff.go", "\n// PlantedUnusedRender is planted.\nfunc PlantedUnusedRender(doc []byte) []byte {\n\treturn doc\n}\n"},
       {"md2man/md2man.go", "\n// PlantedProbe is planted.\nfunc PlantedProbe() bool {\n\treturn true\n}\n"},
       {"internal/planted/planted.go", "package planted\n\n// Orphan is planted.\nfunc Orphan() int {\n\treturn 1\n}\n",
        false}},
      {"unused_export md2man/roff.go:PlantedUnusedRender", "unused_export md2man/md2man.go:PlantedProbe",
       "orphan_file internal/planted/planted.go"},
      {"unused_export internal/planted/planted.go:Orphan"},
      {},
      "",
  });
  packages.push_back({
      "rust-csv",
      "/usr/share/cargo/registry/csv-1.1.6",
      {"Cargo.toml", "src", "tests", "benches", "examples", "README.md", "rustfmt.toml"},
      "",
      {{"src/byte_record.rs", "\n/// Planted.\npub fn planted_unused_helper() -> usize {\n    1\n}\n"},
       {"src/string_record.rs", "\npub fn planted_record_probe() -> usize {\n    2\n}\n"},
       {"src/planted_orphan.rs", "pub fn planted_orphan() -> usize {\n    3\n}\n", false}},
      {"unused_export src/byte_record.rs:planted_unused_helper",
       "unused_export src/string_record.rs:planted_record_probe", "orphan_file src/planted_orphan.rs"},
      {"unused_export src/planted_orphan.rs:planted_orphan"},
      // Test and bench data the tests and benches include by path; the
      // manifest, README and rustfmt's config (review cards).
      {"orphan_file_review examples/data/strange.csv",
       "orphan_file_review examples/data/uspop.csv",
       "orphan_file_review examples/data/smallpop.csv",
       "orphan_file_review examples/data/uspop-null.csv",
       "orphan_file_review examples/data/smallpop-colon.csv",
       "orphan_file_review examples/data/smallpop-no-headers.csv",
       "orphan_file_review examples/data/bench/nfl.csv",
       "orphan_file_review README.md",
       "orphan_file_review Cargo.toml",
       "orphan_file_review rustfmt.toml"},
      "",
  });
  packages.push_back({
      "python-networkx",
      "/usr/lib/python3/dist-packages/networkx",
      {},
      "networkx",
      {{"networkx/utils/misc.py", "\n\ndef planted_unused_helper(G):\n    return G\n"},
       {"networkx/classes/coreviews.py", "\n\nclass PlantedUnusedView:\n    pass\n"},
       {"networkx/algorithms/planted_orphan.py", "def planted_orphan_entry():\n    return 1\n", false}},
      {"unused_export networkx/utils/misc.py:planted_unused_helper",
       "unused_export networkx/classes/coreviews.py:PlantedUnusedView",
       "orphan_file networkx/algorithms/planted_orphan.py"},
      // Deprecated or debugging helpers no file names but in comments and
      // deprecation messages.
      {"unused_export networkx/algorithms/planted_orphan.py:planted_orphan_entry",
       "unused_export networkx/drawing/nx_agraph.py:display_pygraphviz",
       "unused_export networkx/algorithms/threshold.py:spectral_projection",
       "unused_export networkx/algorithms/similarity.py:debug_print",
       "unused_export networkx/generators/small.py:make_small_undirected_graph",
       "unused_export networkx/generators/geometric.py:euclidean"},
      // Read by the tests through the package (`nx.nx_pydot.write_dot`,
      // `nx.filters.hide_edges`).
      {"unused_export networkx/drawing/nx_pydot.py:write_dot",
       "unused_export networkx/drawing/nx_pydot.py:graphviz_layout",
       "unused_export networkx/drawing/nx_pydot.py:read_dot",
       "unused_export networkx/drawing/nx_agraph.py:view_pygraphviz",
       "unused_export networkx/drawing/nx_agraph.py:read_dot",
       "unused_export networkx/drawing/nx_agraph.py:graphviz_layout",
       "unused_export networkx/algorithms/coloring/equitable_coloring.py:is_equitable",
       "unused_export networkx/classes/filters.py:hide_edges",
       "unused_export networkx/classes/filters.py:show_multiedges",
       "unused_export networkx/classes/filters.py:hide_multiedges",
       "unused_export networkx/classes/filters.py:show_multidiedges",
       "unused_export networkx/classes/filters.py:show_diedges",
       "unused_export networkx/classes/filters.py:hide_diedges",
       "unused_export networkx/classes/filters.py:show_edges",
       "unused_export networkx/classes/filters.py:hide_multidiedges"},
      "",
  });
  std::size_t planted = 0, found = 0;
  bool all_top = true;
  // QUOR_BENCH_PACKAGES: a comma-separated list of labels to run alone.
  const char* only = std::getenv("QUOR_BENCH_PACKAGES");
  const std::string chosen = only ? "," + std::string(only) + "," : "";
  for (const Package& p : packages) {
    if (!chosen.empty() && chosen.find("," + p.label + ",") == std::string::npos) continue;
    if (!fs::exists(p.source)) {
      std::cout << p.label << ": missing " << p.source << " (skipped)\n";
      continue;
    }
    const Outcome o = run_package(p, work);
    planted += o.planted;
    found += o.found;
    if (o.top == 0 || o.right * 10 < o.top * 8) all_top = false;
  }
  std::printf("all: planted found %zu/%zu (%.0f%%, target >= 90%%); top-20 right >= 80%% in every package: %s\n",
              found, planted, planted ? 100.0 * found / planted : 0.0, all_top ? "yes" : "no");
  return 0;
}
