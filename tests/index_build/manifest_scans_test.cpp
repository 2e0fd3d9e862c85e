#include "index_build/manifest_scans.h"

#include <gtest/gtest.h>

namespace index_build {
namespace {

using Entry = PackageManifestEntrypointDraft;

TEST(ManifestScan, MainEntriesAndDirectory) {
  EXPECT_TRUE(scan_package_manifest("package.json", R"({"main":"dist/index.js"})").entrypoints.empty());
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
  auto facts = scan_package_manifest("web/package.json", R"({
    "scripts": {"build": "node ./scripts/build.mjs --watch", "lint": "eslint src", "z": "tsx 'tools/run.ts';"},
    "dependencies": {"b": "2", "a": "1", "c": {"x": 1}},
    "devDependencies": {"d": "3"}, "peerDependencies": {}, "optionalDependencies": {"e": "4"}})");
  ASSERT_EQ(facts.entrypoints.size(), 2u);
  EXPECT_EQ(facts.entrypoints[0],
            (Entry{"scripts", "./scripts/build.mjs", "web/scripts/build.mjs", std::nullopt, "build"}));
  EXPECT_EQ(facts.entrypoints[1], (Entry{"scripts", "'tools/run.ts';", "web/tools/run.ts", std::nullopt, "z"}));
  std::vector<PackageDependencyDraft> deps{{"a", "runtime", "1"}, {"b", "runtime", "2"}, {"d", "dev", "3"},
                                           {"e", "optional", "4"}};
  EXPECT_EQ(facts.dependencies, deps);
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
  EXPECT_EQ(exports[1], (ExportSymbolDraft{"enum", "enum", 2, false}));
  EXPECT_EQ(exports[2], (ExportSymbolDraft{"Thing", "Thing", 4, false}));
  EXPECT_EQ(exports[3], (ExportSymbolDraft{"load", "load", 7, false}));
  EXPECT_EQ(scan_exports("types/a.d.ts", "export interface A {}\n").size(), 1u);
  EXPECT_TRUE(scan_exports("a.rs", "export function x() {}\n").empty());
}

TEST(ExportScan, PythonRule) {
  auto exports = scan_exports("pkg/mod.py",
                              "class Public:\n"
                              "    def method(self):\n"
                              "        pass\n"
                              "def _private():\n"
                              "async def fetch():\n"
                              "def (x):\n");
  ASSERT_EQ(exports.size(), 4u);
  EXPECT_EQ(exports[0].name, "Public");
  EXPECT_EQ(exports[1], (ExportSymbolDraft{"method", "method", 2, false}));
  EXPECT_EQ(exports[2].name, "fetch");
  EXPECT_EQ(exports[3], (ExportSymbolDraft{"", "", 6, false}));
}

TEST(ExportScan, SymbolNameAfterKeyword) {
  EXPECT_EQ(symbol_name_after_keyword("  const x = 1", "const"), "x");
  EXPECT_EQ(symbol_name_after_keyword("constructor()", "const"), "ructor");
  EXPECT_EQ(symbol_name_after_keyword("class", "class"), std::nullopt);
  EXPECT_EQ(symbol_name_after_keyword("class {", "class"), "");
  EXPECT_EQ(symbol_name_after_keyword("def f", "class"), std::nullopt);
}

}  // namespace
}  // namespace index_build
