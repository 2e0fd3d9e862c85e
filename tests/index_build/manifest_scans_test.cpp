/*
 * Feeds small manifests and source texts to the scanners and compares the drafts they return, so
 * the expected values here define what the index records. Package manifests yield entry points,
 * dependencies and tool words; JavaScript, TypeScript and Python sources yield export drafts.
 * Input goes in as a path and a string, and the path matters twice: its folder is joined to entry
 * point targets, and its extension picks the language rule. Nothing is read from disk, and no
 * state passes from one test to the next.
 */
#include "index_build/manifest_scans.h"

#include <gtest/gtest.h>

namespace index_build {
namespace {

using Entry = PackageManifestEntrypointDraft;

// An entry keeps the specifier as written and beside it a path made for lookup. The path is joined
// to the manifest's folder, loses `./` and a `?raw` suffix, and is lower-cased, so
// `./src/Main.TS?raw` becomes `src/main.ts`. A manifest without `name` gives no package name
// rather than an empty one.
TEST(ManifestScan, MainEntriesAndDirectory) {
  auto bare = scan_package_manifest("package.json", R"({"main":"dist/index.js"})");
  ASSERT_EQ(bare.entrypoints.size(), 1u);
  EXPECT_EQ(bare.entrypoints[0], (Entry{"main", "dist/index.js", "dist/index.js", std::nullopt, std::nullopt}));
  auto facts = scan_package_manifest("packages/ui/package.json", R"({"name":"ui","main":"./dist/index.js"})");
  ASSERT_EQ(facts.entrypoints.size(), 1u);
  EXPECT_EQ(facts.entrypoints[0], (Entry{"main", "./dist/index.js", "packages/ui/dist/index.js", "ui", std::nullopt}));
  auto query = scan_package_manifest("package.json", R"({"types":"./src/Main.TS?raw"})");
  ASSERT_EQ(query.entrypoints.size(), 1u);
  EXPECT_EQ(query.entrypoints[0].target_path, "src/main.ts");
  EXPECT_EQ(query.entrypoints[0].target_specifier, "./src/Main.TS?raw");
  EXPECT_EQ(query.entrypoints[0].package_name, std::nullopt);
}

TEST(ManifestScan, ExportsSubpathsAndWildcards) {
  auto facts = scan_package_manifest(
      "package.json",
      R"({"exports":{"./utils":{"import":"./dist/utils.mjs"},".":"./src/index.ts","./*":"./src/*.ts"}})");
  ASSERT_EQ(facts.entrypoints.size(), 2u);
  EXPECT_EQ(facts.entrypoints[0], (Entry{"exports", "./src/index.ts", "src/index.ts", std::nullopt, "."}));
  EXPECT_EQ(facts.entrypoints[1], (Entry{"exports", "./dist/utils.mjs", "dist/utils.mjs", std::nullopt, "./utils"}));
}

TEST(ManifestScan, ScriptsDependenciesAndInvalidJson) {
  // A script gives an entry when one of its words is a script file, so `eslint src` gives none.
  // For `z` the quotes and the semicolon stay in the specifier but are stripped from the path.
  auto facts = scan_package_manifest("web/package.json", R"({
    "scripts": {"build": "node ./scripts/build.mjs --watch", "lint": "eslint src", "z": "tsx 'tools/run.ts';"},
    "dependencies": {"b": "2", "a": "1", "c": {"x": 1}},
    "devDependencies": {"d": "3"}, "peerDependencies": {}, "optionalDependencies": {"e": "4"}})");
  ASSERT_EQ(facts.entrypoints.size(), 2u);
  EXPECT_EQ(facts.entrypoints[0],
            (Entry{"scripts", "./scripts/build.mjs", "web/scripts/build.mjs", std::nullopt, "build"}));
  EXPECT_EQ(facts.entrypoints[1], (Entry{"scripts", "'tools/run.ts';", "web/tools/run.ts", std::nullopt, "z"}));
  // Dependencies are sorted by name within a kind, `b` and `a` coming back as `a` and `b`. The
  // entry `c` is dropped because its version is an object, not a string.
  std::vector<PackageDependencyDraft> deps{{"a", "runtime", "1"}, {"b", "runtime", "2"}, {"d", "dev", "3"},
                                           {"e", "optional", "4"}};
  EXPECT_EQ(facts.dependencies, deps);
  // Text that breaks off in mid-object yields an empty result, even for the `main` that was
  // complete before the break.
  auto invalid = scan_package_manifest("package.json", R"({"main": "./a.js",)");
  EXPECT_TRUE(invalid.dependencies.empty() && invalid.entrypoints.empty());
}

TEST(ExportScan, JavaScriptRule) {
  auto exports = scan_exports("src/App.TSX",
                              "export default function App() {}\n"
                              "export const enum Mode { A }\n"
                              "export { a, b };\n"
                              "  export declare class Thing {}\r\n"
                              "export default 42;\n"
                              "export * from './x';\n"
                              "export async function load() {}\n");
  ASSERT_EQ(exports.size(), 4u);
  EXPECT_EQ(exports[0], (ExportSymbolDraft{"App", "default", 1, true}));
  EXPECT_EQ(exports[1], (ExportSymbolDraft{"Mode", "Mode", 2, false}));
  EXPECT_EQ(exports[2], (ExportSymbolDraft{"Thing", "Thing", 4, false}));
  EXPECT_EQ(exports[3], (ExportSymbolDraft{"load", "load", 7, false}));
  EXPECT_EQ(scan_exports("types/a.d.ts", "export interface A {}\n").size(), 1u);
  EXPECT_TRUE(scan_exports("a.rs", "export function x() {}\n").empty());
}

// Python has no export keyword, so an unindented `class` or `def` counts unless its name starts
// with an underscore. A `def` without a name is still recorded, with empty names and its line
// number.
TEST(ExportScan, PythonRule) {
  auto exports = scan_exports("pkg/mod.py",
                              "class Public:\n"
                              "    def method(self):\n"
                              "        pass\n"
                              "def _private():\n"
                              "async def fetch():\n"
                              "def (x):\n");
  ASSERT_EQ(exports.size(), 3u);
  EXPECT_EQ(exports[0].name, "Public");
  EXPECT_EQ(exports[1].name, "fetch");
  EXPECT_EQ(exports[2], (ExportSymbolDraft{"", "", 6, false}));
}

// Only module-level declarations export: what a block, a namespace, a
// string, a comment or a regular expression holds does not.
TEST(ExportScan, ModuleLevelOnly) {
  struct Case {
    const char* path;
    const char* content;
    std::vector<std::string> names;
  };
  // The traps are braces that open no block. The template string in `src/t.ts` ends in a lone `{`,
  // and `src/r.js` has one in a regular expression, a string and two comments; counting any of
  // them would leave the next export looking nested. `src/u.ts` starts with two stray closing
  // braces, so the depth must not fall below zero, or `four` would be lost.
  const Case cases[] = {
      {"pkg/mod.py", "class A:\n    def method(self): pass\n  def nested(): pass\ndef top(): pass\nasync def run(): pass\n",
       {"A", "top", "run"}},
      {"pkg/mod.py", "if X:\n    class Inner: pass\n\tdef tabbed(): pass\n", {}},
      {"src/ns.ts", "export namespace Ns {\n  export const Inner = 1;\n  export function g() {}\n}\nexport const X = 1;\n",
       {"X"}},
      {"src/d.ts", "declare module 'm' {\n  export function h(): void;\n}\nexport function after() {}\n", {"after"}},
      {"src/t.ts", "const s = `${ {a: 1}.a } {`;\nexport function one() {}\n", {"one"}},
      {"src/r.js", "const re = /[{]/g; const t = '{';\n// {\n/* { */\nexport function two() {}\n", {"two"}},
      {"src/q.js", "const q = a / b; const r = (c) / 2;\nexport function three() {}\n", {"three"}},
      {"src/u.ts", "}\n}\nexport function four() {}\n", {"four"}},
      {"src/c.ts", "class K {\n  export = 1;\n}\nexport class L {}\n", {"L"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const ExportSymbolDraft& d : scan_exports(c.path, c.content)) names.push_back(d.name);
    EXPECT_EQ(names, c.names) << c.content;
  }
}

// CommonJS assignments export as `export` lines do; a later
// `module.exports =` replaces what was exported before it.
TEST(ExportScan, CommonJsAndValues) {
  struct Case {
    const char* content;
    std::vector<ExportSymbolDraft> drafts;
  };
  // The fields are the local name, the exported name, the line, whether it is the default export,
  // and whether it is a value. `exports.c = helper` therefore gives `helper` under the name `c`.
  // Members of an object literal all carry the line where `module.exports` starts, and `'three':
  // 3` has no local name to use, so its key serves as both. A spread adds nothing, and `===` or
  // `==` is a comparison, not an assignment.
  const Case cases[] = {
      {"exports.a = function a() {};\nmodule.exports.b = 1;\nexports.c = helper;\n",
       {{"a", "a", 1, false, true}, {"b", "b", 2, false, true}, {"helper", "c", 3, false, true}}},
      {"module.exports = {\n  one,\n  two: impl,\n  'three': 3,\n  four() {},\n  ...rest,\n};\n",
       {{"one", "one", 1, false, true}, {"impl", "two", 1, false, true}, {"three", "three", 1, false, true},
        {"four", "four", 1, false, true}}},
      {"module.exports = Router;\n", {{"Router", "default", 1, true, true}}},
      {"module.exports = class Store {};\n", {{"Store", "default", 1, true, false}}},
      {"module.exports = function handle() {};\n", {{"handle", "default", 1, true, false}}},
      {"module.exports = require('./x');\nmodule.exports = function () {};\n", {}},
      {"exports.gone = 1;\nmodule.exports = { a };\nmodule.exports = { b };\n", {{"b", "b", 3, false, true}}},
      {"if (x) {\n  exports.inner = 1;\n}\nexports.outer = 2;\n", {{"outer", "outer", 4, false, true}}},
      {"export const X = 5;\nexport let y = 1;\nexport const f = () => 1;\n",
       {{"X", "X", 1, false, true}, {"y", "y", 2, false, true}, {"f", "f", 3, false, true}}},
      {"module.exports === x;\nexports.a == 1;\n", {}},
      // A constant made by `new` keeps its line; a `let` does not.
      {"export const store = new Store(1); \nexport let other = new Store();\n",
       {{"store", "store", 1, false, true, "export const store = new Store(1);"}, {"other", "other", 2, false, true}}},
      // An export list without `from` gives the file's own definitions
      // other names, over lines and around comments; one with `from`
      // passes on another module's.
      {"function a() {}\nexport { a, b as c,\n  // d as e\n  b as default };\nexport { z as x } from './z';\n"
       "export {\n  y as w\n}\n  from './y';\n",
       {{"b", "c", 2, false, false}, {"b", "default", 2, true, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_exports("lib/m.js", c.content), c.drafts) << c.content;
}

TEST(ExportScan, ManyExportsStayLinear) {
  std::string content;
  // If each of the 1,000 replacements walked all 100,000 earlier drafts, that would be 100 million
  // visits.
  for (int i = 0; i < 100000; ++i) content += "export const c" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 1000; ++i) content += "module.exports = { a" + std::to_string(i) + " };\n";
  const auto drafts = scan_exports("big.js", content);
  // The 100,000 `export const` drafts survive, because `module.exports =` replaces only CommonJS
  // drafts here. Of the 1,000 object exports just the last remains, which makes 100,001.
  ASSERT_EQ(drafts.size(), 100001u);
  EXPECT_EQ(drafts.back().name, "a999");
}

TEST(ManifestScan, EntryPointPaths) {
  struct Case {
    const char* path;
    const char* manifest;
    std::vector<std::pair<std::string, std::string>> targets;  // kind, target path
  };
  // Dot segments are resolved against the manifest's folder: `web` with `../shared/x.js` gives
  // `shared/x.js`. A target that climbs out of the root, an absolute path and a value that is not
  // a string give no entry. `main` may omit the leading `./`, but an `exports` target must have
  // it, so `dist/x.js` is dropped there while `a.js` is kept.
  const Case cases[] = {
      {"package.json", R"({"main":"lib/A.js"})", {{"main", "lib/a.js"}}},
      {"web/package.json", R"({"main":"../shared/x.js","types":"./types/../index.d.ts"})",
       {{"main", "shared/x.js"}, {"types", "web/index.d.ts"}}},
      {"package.json", R"({"main":"../outside.js"})", {}},
      {"package.json", R"({"main":"/abs/x.js"})", {}},
      {"package.json", R"({"main":7})", {}},
      {"package.json", R"({"main":"lib"})", {{"main", "lib"}}},
      {"pkg/package.json", R"({"bin":{"tool":"bin/tool.js"},"browser":{"./a.js":false}})", {{"bin", "pkg/bin/tool.js"}}},
      {"package.json", R"({"main":"a.js","exports":{".":"dist/x.js","./y":"./dist/y.js"}})",
       {{"main", "a.js"}, {"exports", "dist/y.js"}}},
      {"package.json", R"({"main":"a.js","scripts":{"b":"node ./scripts/../tools/x.js","c":"node ../../up.js"}})",
       {{"main", "a.js"}, {"scripts", "tools/x.js"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> targets;
    for (const Entry& e : scan_package_manifest(c.path, c.manifest).entrypoints) {
      targets.emplace_back(e.entrypoint_kind, e.target_path);
    }
    EXPECT_EQ(targets, c.targets) << c.manifest;
  }
}

TEST(ManifestScan, ToolWords) {
  struct Case {
    const char* manifest;
    std::vector<std::string> words;
  };
  // The expected words follow their order in the manifest. A new command starts after `&&`, `|` or
  // `;`, and a leading assignment such as `NODE_ENV=test` is passed over. Wrappers like `npx`,
  // `nyc` and `cross-env` are kept together with the tool they run. A plugin given to `-r`, `-g`
  // or `-p` counts, with its opening bracket removed, but local paths and globs do not.
  // Configuration keys such as `eslintConfig` count as words themselves, followed by the names
  // they list.
  const Case cases[] = {
      {R"({"scripts":{"t":"NODE_ENV=test nyc mocha -r ts-node/register 'test/**'","l":"eslint . && prettier -c ."}})",
       {"nyc", "mocha", "ts-node/register", "eslint", "prettier"}},
      {R"({"scripts":{"b":"npx tsc -p . | tee log; cross-env X=1 jest --ci"}})", {"npx", "tsc", "tee", "cross-env", "jest"}},
      {R"({"eslintConfig":{"extends":["standard","plugin:import/errors"]},"dependencies":{"lodash":"1"}})",
       {"eslintConfig", "standard", "plugin:import/errors"}},
      {R"({"name":"q","pre-commit":["test","lint"],"nyc":{"all":true}})", {"pre-commit", "test", "lint", "nyc"}},
      {R"({"scripts":{"d":"browserify -g [@scope/uglifyify --mangle] -p common-shakeify -p collapser/plugin -t ./local.js lib/index.js"}})",
       {"browserify", "@scope/uglifyify", "common-shakeify", "collapser/plugin"}},
      {R"({"scripts":"not an object","name":"x"})", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest_tool_words(c.manifest), c.words) << c.manifest;
}

// No value and an empty name mean different things: `class` with nothing after it gives no value,
// while `class {` gives an empty name. Leading blanks are skipped, and the keyword is compared as
// a plain prefix, so `constructor()` with `const` leaves `ructor`.
TEST(ExportScan, SymbolNameAfterKeyword) {
  EXPECT_EQ(symbol_name_after_keyword("  const x = 1", "const"), "x");
  EXPECT_EQ(symbol_name_after_keyword("constructor()", "const"), "ructor");
  EXPECT_EQ(symbol_name_after_keyword("class", "class"), std::nullopt);
  EXPECT_EQ(symbol_name_after_keyword("class {", "class"), "");
  EXPECT_EQ(symbol_name_after_keyword("def f", "class"), std::nullopt);
}

}  // namespace
}  // namespace index_build
