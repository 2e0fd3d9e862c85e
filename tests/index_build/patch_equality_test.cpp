// Edits of small real-code shapes, each patched and then compared with a
// fresh build of the same files, every table (clock readings, epoch columns
// and the build's bookkeeping tables left out, as the patch-equality
// benchmark does): a "ready" patch must leave exactly a fresh build's rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "built_repository.h"
#include "index_build/patch.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using built_repository::Built;
using built_repository::SourceFile;

// Every table's rows, sorted, with the columns a patch legitimately writes
// differently left out.
std::map<std::string, std::vector<std::string>> every_table_rows(const fs::path& art) {
  auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_only).value();
  std::vector<std::string> tables;
  {
    auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
                           "name NOT IN ('source_epochs', 'artifact_metadata', 'schema_migrations')")
                    .value();
    while (stmt.step().value()) tables.push_back(stmt.column_text(0));
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& table : tables) {
    std::string select;
    auto info = db.prepare("PRAGMA table_info(" + table + ")").value();
    while (info.step().value()) {
      const std::string column = info.column_text(1);
      if (column.ends_with("_at_ms") || column.find("epoch") != std::string::npos) continue;
      select += (select.empty() ? "" : " || '|' || ") + ("quote(" + column + ")");
    }
    std::vector<std::string>& kept = out[table];
    auto rows = db.prepare("SELECT " + select + " FROM " + table + " ORDER BY 1").value();
    while (rows.step().value()) kept.push_back(rows.column_text(0));
  }
  return out;
}

struct EditCase {
  const char* name;
  std::vector<SourceFile> files;
  const char* path;     // the file edited and patched
  const char* edited;   // its new text
};

const std::vector<EditCase>& edit_cases() {
  static const std::vector<EditCase> all = {
      // `this->` in a class whose base, declared in another header, lacks
      // the method: the repository's one method of that name, in a patch
      // too (the patched file's own class leads to the base).
      {"cpp_this_call_through_a_base_of_another_header",
       {{"lib/internal/impl.h",
         "namespace ns {\nnamespace internal {\ntemplate <class Sig>\nclass Impl {};\nclass CoreImpl {\n public:\n"
         "  bool HasValue() const { return true; }\n};\n}  // namespace internal\n}  // namespace ns\n"},
        {"lib/any.h",
         "#include <initializer_list>\n#include \"lib/internal/impl.h\"\nnamespace ns {\ntemplate <class Sig>\n"
         "class AnyInvocable : private internal::Impl<Sig> {\n public:\n"
         "  explicit operator bool() const noexcept { return this->HasValue(); }\n};\n}  // namespace ns\n"}},
       "lib/any.h",
       "#include \"lib/internal/impl.h\"\nnamespace ns {\ntemplate <class Sig>\n"
       "class AnyInvocable : private internal::Impl<Sig> {\n public:\n"
       "  explicit operator bool() const noexcept { return this->HasValue(); }\n};\n}  // namespace ns\n"},
      // c++: a bare call in a method of a nested class defined out of line
      // (`void Outer::Inner::f()`) asks that class by its whole path, as a
      // build does, in a patch too; a class named like its last segment
      // elsewhere is another class.
      {"cpp_bare_call_in_a_nested_class_method_defined_out_of_line",
       {{"lib/outer.h", "class Outer {\n public:\n  class Inner;\n};\n"},
        {"lib/inner.h",
         "#include \"lib/outer.h\"\nclass Outer::Inner {\n public:\n  void f();\n  void g();\n};\n"},
        {"lib/inner.cpp", "#include \"lib/inner.h\"\nvoid Outer::Inner::g() {}\n"},
        {"lib/other.h", "class Inner {\n public:\n  void g() {}\n};\n"},
        {"lib/outer.cpp", "#include \"lib/inner.h\"\nvoid Outer::Inner::f() { g(); }\n"}},
       "lib/outer.cpp",
       "#include \"lib/inner.h\"\nvoid Outer::Inner::f() { g(); }\n// edited\n"},
      // ... and `this->g()` reaching what that class inherits.
      {"cpp_this_call_in_a_nested_class_method_reaching_its_base",
       {{"lib/outer.h", "class Outer {\n public:\n  class Inner;\n};\n"},
        {"lib/base.h", "class Base {\n public:\n  void g();\n};\n"},
        {"lib/base.cpp", "#include \"lib/base.h\"\nvoid Base::g() {}\n"},
        {"lib/inner.h",
         "#include \"lib/outer.h\"\n#include \"lib/base.h\"\nclass Outer::Inner : public Base {\n public:\n"
         "  void f();\n};\n"},
        {"lib/other.h", "class Inner {\n public:\n  void g() {}\n};\n"},
        {"lib/outer.cpp", "#include \"lib/inner.h\"\nvoid Outer::Inner::f() { this->g(); }\n"}},
       "lib/outer.cpp",
       "#include \"lib/inner.h\"\nvoid Outer::Inner::f() { this->g(); }\n// edited\n"},
      // ... and a receiver whose written type is that whole path.
      {"cpp_receiver_written_as_a_nested_class_path",
       {{"lib/outer.h", "class Outer {\n public:\n  class Inner;\n};\n"},
        {"lib/inner.h", "#include \"lib/outer.h\"\nclass Outer::Inner {\n public:\n  void g();\n};\n"},
        {"lib/inner.cpp", "#include \"lib/inner.h\"\nvoid Outer::Inner::g() {}\n"},
        {"lib/other.h", "class Inner {\n public:\n  void g() {}\n};\n"},
        {"lib/use.cpp",
         "#include \"lib/inner.h\"\nvoid run() { Outer::Inner x; x.g(); }\nvoid run2(Outer::Inner* p) { p->g(); }\n"}},
       "lib/use.cpp",
       "#include \"lib/inner.h\"\nvoid run() { Outer::Inner x; x.g(); }\nvoid run2(Outer::Inner* p) { p->g(); }\n"
       "// edited\n"},
      // python `self.m()` inherited through a base of another file that the
      // file's import does not resolve to: the chain of bases leads there
      // by name, in a patch too (from the patched file's own class).
      {"python_self_call_through_bases_no_import_resolves",
       {{"message.py", "class Message:\n    def set_payload(self, payload):\n        self._payload = payload\n"},
        {"mime/base.py",
         "from email import message\n\n\nclass MIMEBase(message.Message):\n    def __init__(self):\n        pass\n"},
        {"mime/text.py",
         "from email.mime.base import MIMEBase\n\n\nclass MIMEText(MIMEBase):\n    def __init__(self):\n"
         "        self.set_payload(1)\n"}},
       "mime/text.py",
       "from email.mime.base import MIMEBase\n\n\nclass MIMEText(MIMEBase):\n    def __init__(self):\n"
       "        self.set_payload(2)\n"},
      // python `pkg.Helper()` where the package passes on its module's names
      // with `*`: the walk reads the module's definitions of the capitalized
      // name, in a patch too (a namesake elsewhere keeps the name ambiguous).
      {"python_capitalized_name_a_package_passes_on_with_a_star",
       {{"pkg/__init__.py", "from .impl import *\n"},
        {"pkg/impl.py", "class Helper:\n    def go(self):\n        return 1\n"},
        {"other.py", "class Helper:\n    pass\n"},
        {"app.py", "import pkg\n\n\ndef run():\n    return pkg.Helper()\n"}},
       "app.py",
       "import pkg\n\n\ndef run():\n    return pkg.Helper()  # edited\n"},
      // python `pkg.helpers.assist()` through a module the package's
      // __init__.py imports under a name, in a patch too (the walk reads
      // the module the import line names).
      {"python_dotted_qualifier_through_a_module_the_package_imports_as_a_name",
       {{"pkg/__init__.py", "import pkg.impl as helpers\n"},
        {"pkg/impl.py", "def assist():\n    return 2\n"},
        {"other.py", "def assist():\n    return 4\n"},
        {"app.py", "import pkg\n\n\ndef run():\n    return 1\n"}},
       "app.py",
       "import pkg\n\n\ndef run():\n    return pkg.helpers.assist()\n"},
      // java: a call on what an unresolved call returns is typed only when
      // every method of that name writes one return type; here one writes
      // void, so `connected` stays unbound, in a patch too (which reads
      // every namesake of such a name, not the first two).
      {"java_call_on_a_result_every_namesake_must_agree_on",
       {{"p/Conn.java", "package p;\nabstract class Conn {\n  abstract boolean connected();\n}\n"},
        {"p/PlainConn.java", "package p;\nclass PlainConn extends Conn {\n  boolean connected() { return true; }\n}\n"},
        {"p/Impl.java", "package p;\nabstract class Impl<T> {\n  abstract Conn connection();\n}\n"},
        {"p/Other.java", "package p;\nclass Other {\n  Conn connection() { return null; }\n}\n"},
        {"p/Exchange.java", "package p;\nclass Exchange {\n  Impl<?> impl;\n  void connection(Conn c) {}\n}\n"},
        {"p/Timer.java",
         "package p;\nclass Timer {\n  void handle(Exchange e) {\n    Impl<?> impl = e.impl;\n"
         "    if (impl.connection().connected()) {}\n  }\n}\n"}},
       "p/Timer.java",
       "package p;\nclass Timer {\n  void handle(Exchange e) {\n    Impl<?> impl = e.impl;\n"
       "    if (impl.connection().connected()) {}\n  }\n}\n// edited\n"},
      // typescript: `./util.js` names util.ts beside the compiled util.js,
      // and a declaration file's `./x.js` names x.d.ts, in a patch too.
      {"typescript_names_sources_and_declarations_beside_scripts",
       {{"src/util.ts", "export function util(): number { return 1; }\n"},
        {"src/util.js", "export function util() { return 1; }\n"},
        {"src/x.js", "export function x() { return 1; }\n"},
        {"src/x.d.ts", "export declare function x(): number;\n"},
        {"src/types.d.ts", "import { x } from './x.js'\nexport { x }\n"},
        {"src/app.ts",
         "import { util } from './util.js'\nimport type { x } from './types'\nexport function run() { util() }\n"}},
       "src/app.ts",
       "import { util } from './util.js'\nimport type { x } from './types'\nexport function run() { util(); util() }\n"},
      // A test file's path terms name the file beside it, and another
      // file's namesakes only once the test file requires that file; an
      // edit of the namesakes' file brings no guess back.
      {"test_path_terms_name_a_file_once_the_test_requires_it",
       {{"benchmark.js", "function time(f) { return f() }\nfunction format(x) { return x }\n"},
        {"lib/format-time.js",
         "function format(t) { return String(t) }\nmodule.exports = function formatTime(t) { return format(t) }\n"},
        {"lib/format-time.test.js", "const formatTime = require('./format-time')\nformatTime(1)\n"}},
       "lib/format-time.test.js",
       "const formatTime = require('./format-time')\nformatTime(1)\nrequire('../benchmark')\n"},
      // A call handed to a macro of another module: the patch reads the
      // macro's path from the stored rows, as a build does.
      {"rust_call_handed_to_a_macro_of_another_module",
       {{"src/lib.rs", "macro_rules! syscall {\n    ($fn:ident $args:tt) => { libc::$fn $args };\n}\nmod sys;\n"},
        {"src/sys.rs", "pub fn close(fd: i32) -> i32 { fd }\npub fn shut(fd: i32) -> i32 {\n    syscall!(close(fd))\n}\n"}},
       "src/sys.rs",
       "pub fn close(fd: i32) -> i32 { fd }\npub fn shut(fd: i32) -> i32 {\n    syscall!(close(fd));\n    close(fd)\n}\n"},
      {"test_path_terms_skip_namesakes_of_a_file_edited",
       {{"benchmark.js", "function time(f) { return f() }\nfunction format(x) { return x }\n"},
        {"lib/format-time.js",
         "function format(t) { return String(t) }\nmodule.exports = function formatTime(t) { return format(t) }\n"},
        {"lib/format-time.test.js", "const formatTime = require('./format-time')\nformatTime(1)\n"}},
       "benchmark.js",
       "function time(f) { return f() }\nfunction format(x) { return x + 1 }\n"},
  };
  return all;
}

TEST(PatchEquality, AReadyPatchOfAnEditLeavesAFreshBuildsRows) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    Built repo(c.files);
    test_support::write_file(repo.root / c.path, c.edited);
    auto report = index_build::patch_file_sql(repo.root, repo.art, c.path, 50000);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->patch_status, "ready");
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    auto patched = every_table_rows(repo.art);
    auto built = every_table_rows(fresh);
    for (const auto& [table, rows] : built) EXPECT_EQ(patched[table], rows) << table;
    EXPECT_EQ(patched.size(), built.size());
  }
}

// A path a full build leaves out: the patch writes no rows for it and
// removes those it had, so the index stays a fresh build's, and the report
// names the rule (partial when rows went, as other files may have used them).
struct SkippedCase {
  const char* name;
  const char* path;
  std::string text;
  const char* status;
  const char* reason;
};

TEST(PatchEquality, APathTheBuildLeavesOutGetsNoRows) {
  const std::string go = "package util\n\nfunc Helper() int { return 1 }\n";
  const std::vector<SkippedCase> cases = {
      {"a_copy_under_an_ignored_folder", "pkg/build/testdata/util.go", go, "ready",
       "skipped_by_scan:excluded_entry:build"},
      {"binary_content", "pkg/util.go", "package util\n" + std::string(3, '\0') + "func Helper() int { return 1 }\n",
       "partial", "skipped_by_scan:binary_content"},
      {"past_the_size_limit", "pkg/big.py", "def big():\n    pass\n" + std::string(600000, '#') + "\n", "partial",
       "skipped_by_scan:too_large"},
  };
  for (const SkippedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Built repo({{"pkg/util.go", go}, {"pkg/big.py", "def big():\n    pass\n"}, {"main.py", "x = 1\n"}});
    test_support::write_file(repo.root / c.path, c.text);
    auto report = index_build::patch_file_sql(repo.root, repo.art, c.path, 50000);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->patch_status, c.status);
    EXPECT_EQ(report->reason.value_or(""), c.reason);
    EXPECT_EQ(repo.rows(repo.art, "SELECT path FROM files WHERE path = '" + std::string(c.path) + "'"),
              built_repository::Rows());
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    auto patched = every_table_rows(repo.art);
    auto built = every_table_rows(fresh);
    for (const auto& [table, rows] : built) EXPECT_EQ(patched[table], rows) << table;
  }
}

}  // namespace
