// A patch of a Java, Kotlin, C, C++ or script file reads only the stored paths its
// imports can name. Each case has an import that one of several stored
// paths with the same tail makes ambiguous (or a path beside the importer
// decides), and the patched importer must resolve as a fresh build does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "built_repository.h"
#include "index_build/patch.h"

namespace patch_import_paths {

namespace fs = std::filesystem;
using built_repository::Built;
using built_repository::Rows;
using built_repository::SourceFile;

// "importer|specifier|resolved path|resolved node key", one per import ref,
// and "from|to" per import edge.
constexpr const char* kImportRefAndEdgeRows =
    "SELECT f.path || '|' || ir.module_specifier || '|' || COALESCE(rf.path, '') || '|' || "
    "COALESCE(n.stable_key, '') FROM import_refs ir JOIN files f ON f.file_id = ir.file_id "
    "LEFT JOIN files rf ON rf.file_id = ir.resolved_file_id LEFT JOIN nodes n ON n.node_id = ir.resolved_node_id "
    "UNION ALL SELECT a.stable_key || '|' || b.stable_key FROM edges e JOIN nodes a ON a.node_id = e.from_node_id "
    "JOIN nodes b ON b.node_id = e.to_node_id WHERE e.kind = 'imports' ORDER BY 1";

struct ImportCase {
  const char* name;
  std::vector<SourceFile> files;
  const char* importer;
  Rows present;  // rows of kImportRefAndEdgeRows
};

const std::vector<ImportCase>& import_cases() {
  static const std::vector<ImportCase> all = {
      // p/Foo.java under two roots: the import names neither; q/Bar.java is
      // unique and binds.
      {"java_tail_under_two_roots",
       {{"a/p/Foo.java", "package p;\npublic class Foo {}\n"},
        {"b/p/Foo.java", "package p;\npublic class Foo {}\n"},
        {"c/q/Bar.java", "package q;\npublic class Bar {}\n"},
        {"m/Main.java", "import p.Foo;\nimport q.Bar;\nclass Main {\n  void run() { new Bar(); }\n}\n"}},
       "m/Main.java",
       {"m/Main.java|p.Foo||", "m/Main.java|q.Bar|c/q/Bar.java|file:c/q/Bar.java"}},
      // A static member import: the class is the specifier less its last
      // segment, found through its tail.
      {"java_static_member_import",
       {{"src/r/Util.java", "package r;\npublic class Util {\n  public static void go() {}\n}\n"},
        {"m/Main.java", "import static r.Util.go;\nclass Main {\n  void run() { go(); }\n}\n"}},
       "m/Main.java",
       {"m/Main.java|static r.Util.go|src/r/Util.java|file:src/r/Util.java"}},
      // util/x.h under two roots: the angle include names neither; the
      // quoted include finds the header beside the includer first.
      {"cpp_include_tail_under_two_roots_and_beside",
       {{"one/util/x.h", "int x1();\n"},
        {"two/util/x.h", "int x2();\n"},
        {"app/local.h", "int local();\n"},
        {"lib/local.h", "int other_local();\n"},
        {"app/main.cpp", "#include <util/x.h>\n#include \"local.h\"\nint main() { return local(); }\n"}},
       "app/main.cpp",
       {"app/main.cpp|<util/x.h>||", "app/main.cpp|local.h|app/local.h|file:app/local.h"}},
      // A relative include reaches a file named like no part of the
      // specifier but for its stem.
      {"c_relative_include_up_one_directory",
       {{"inc/conf.h", "int conf();\n"}, {"inc/sub/use.c", "#include \"../conf.h\"\nint use() { return conf(); }\n"}},
       "inc/sub/use.c",
       {"inc/sub/use.c|../conf.h|inc/conf.h|file:inc/conf.h"}},
      // A require of a path under a run-time root: the one file whose path
      // ends there; a tail two files end in names neither.
      {"script_path_under_a_run_time_root",
       {{"lib/utils/file.js", "exports.rmRf = function (p) {\n  return p;\n};\n"},
        {"a/util.js", "exports.u = 1;\n"},
        {"b/util.js", "exports.u = 2;\n"},
        {"test/file.js",
         "let file = require(`${ROOT}/lib/utils/file`);\nlet util = require(`${ROOT}/util`);\n"
         "function run() {\n  file.rmRf('x');\n}\n"}},
       "test/file.js",
       {"test/file.js|${ROOT}/lib/utils/file|lib/utils/file.js|file:lib/utils/file.js", "test/file.js|${ROOT}/util||"}},
  };
  return all;
}

TEST(PatchImportPaths, ThePatchedImporterResolvesAsAFreshBuild) {
  for (const ImportCase& c : import_cases()) {
    SCOPED_TRACE(c.name);
    Built repo(c.files);
    auto report = index_build::patch_file_sql(repo.root, repo.art, c.importer, 50000);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->patch_status, "ready");
    const Rows imports = repo.rows(repo.art, kImportRefAndEdgeRows);
    for (const std::string& row : c.present) {
      EXPECT_NE(std::find(imports.begin(), imports.end(), row), imports.end()) << "missing " << row << " in " << ::testing::PrintToString(imports);
    }
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    EXPECT_EQ(imports, repo.rows(fresh, kImportRefAndEdgeRows));
  }
}

}  // namespace patch_import_paths

namespace patch_import_paths {

// A new file whose path ends in what a require under a run-time root
// names: the requiring file resolves anew (the require now loads it, or
// no longer loads the one file it did).
TEST(PatchImportPaths, ANewFileARootedRequireNamesAsksForAFullResolve) {
  const struct {
    const char* name;
    const char* added;
  } cases[] = {{"the first file of the path", "lib/utils/file.js"}, {"a second file of the path", "other/lib/x.js"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built repo({{"lib/x.js", "exports.x = 1;\n"},
                {"test/file.js", "let file = require(`${ROOT}/lib/utils/file`);\nlet x = require(`${ROOT}/lib/x`);\n"}});
    test_support::write_file(repo.root / c.added, "exports.rmRf = function (p) {\n  return p;\n};\n");
    auto report = index_build::patch_file_sql(repo.root, repo.art, c.added, 50000);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_TRUE(report->requires_full_resolve);
  }
}

}  // namespace patch_import_paths
