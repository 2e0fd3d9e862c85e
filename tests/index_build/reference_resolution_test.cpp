// Call and import resolution over one small repository per language: the
// stored calls and imports rows, and the references that must stay
// unresolved (namesakes, ambiguous members, ties, library qualifiers).
#include "index_build/reference_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "graph_fixture.h"
#include "index_build/edge_writer.h"
#include "index_build/pipeline.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// One file of a test repository. Both members are plain pointers to NUL-terminated text, so the
// text must outlive the `Built` constructor that writes it out, and neither a path nor a file body
// can hold an embedded NUL. The bad specifiers with a NUL are therefore passed straight to the
// resolver and not written as files.
struct SourceFile {
  // Relative to the repository root, with forward slashes. It must not start with a slash: `root /
  // path` drops the root when the right side is absolute, and the file would land outside the
  // temporary directory.
  const char* path;
  // The whole content. An empty string still stands for a file that exists, which is what the
  // `__init__.py` entries need: their presence marks a folder as a package.
  const char* text;
};

// Each example is a fault of name-only resolution: a namesake bound by
// folded case or dropped punctuation, a qualified call never resolved, an
// import without its language's module rule. In py/app/core.py, `x.helper()`
// has two candidates and `x.isspace()` / `x.render()` name methods of files
// the module never imports: all three stay unresolved.
const SourceFile kRepository[] = {
    {"c/include/x/y.h",
      "int shared(void);\n"},
    {"c/shared.c",
      "int shared(void) { return 1; }\n"},
    {"c/sub/a.c",
      "#include \"local.h\"\n"
      "#include <x/y.h>\n"
      "#include <vector>\n"
      "#include \"../../../../etc/passwd\"\n"
      "int run(struct s *p) {\n"
      "  helper(1);\n"
      "  TCP_SKB_CB(p);\n"
      "  shared();\n"
      "  return 0;\n"
      "}\n"
      "static int helper(int x) { return x; }\n"},
    {"c/sub/local.h",
      "int helper(int x);\n"
      "struct tcp_skb_cb { int a; };\n"},
    {"cpp/main.cpp",
      "#include \"ns.h\"\n"
      "int main() { return a::tool(1); }\n"
      "namespace a {\n"
      "int other() { return tool(2); }\n"
      "}\n"},
    {"cpp/ns.cpp",
      "namespace a {\n"
      "int tool(int x) { return x; }\n"
      "}\n"},
    {"cpp/ns.h",
      "namespace a {\n"
      "int tool(int x);\n"
      "}\n"},
    {"go/cmd/main.go",
      "package main\n"
      "\n"
      "import (\n"
      "\t\"example.com/m/pkg/util\"\n"
      "\t\"os\"\n"
      "\t\"os/exec\"\n"
      "\t\"strings\"\n"
      ")\n"
      "\n"
      "func stringsTrimSuffix(s string) string { return s }\n"
      "\n"
      "func main() {\n"
      "\tutil.Helper()\n"
      "\tutil.Other()\n"
      "\tvar t util.T\n"
      "\tt.Method()\n"
      "\tos.Exit(1)\n"
      "\texec.Command(\"x\")\n"
      "\tstrings.TrimSuffix(\"a.\", \".\")\n"
      "\tstringsTrimSuffix(\"a\")\n"
      "}\n"},
    {"go/go.mod",
      "module example.com/m\n"
      "\n"
      "go 1.19\n"},
    {"go/os/exec.go",
      "package os\n"
      "\n"
      "func Command() {}\n"},
    {"go/pkg/util/a.go",
      "package util\n"
      "\n"
      "func Helper() int { return 1 }\n"
      "\n"
      "type T struct{}\n"
      "\n"
      "func (t *T) Method() {}\n"},
    {"go/pkg/util/a_test.go",
      "package util\n"
      "\n"
      "func TestHelper() { Helper() }\n"},
    {"go/pkg/util/b.go",
      "package util\n"
      "\n"
      "func Other() int { return Helper() }\n"},
    {"java/src/main/java/com/x/A.java",
      "package com.x;\n"
      "\n"
      "import com.x.B;\n"
      "import static com.x.B.make;\n"
      "import static com.x.B.*;\n"
      "import com.x.*;\n"
      "import com.x.Twice;\n"
      "\n"
      "public class A {\n"
      "  void run() {\n"
      "    helper();\n"
      "    this.helper();\n"
      "  }\n"
      "  void helper() {}\n"
      "}\n"},
    {"java/src/main/java/com/x/B.java",
      "package com.x;\n"
      "public class B {\n"
      "  static void make() {}\n"
      "}\n"},
    {"java/src/main/java/com/x/Twice.java",
      "package com.x;\n"
      "public class Twice {}\n"},
    {"java/src/test/java/com/x/Twice.java",
      "package com.x;\n"
      "public class Twice {}\n"},
    {"js/app.js",
      "import { x } from './util.js';\n"
      "class K {\n"
      "  render() { this.draw(); }\n"
      "  draw() {}\n"
      "}\n"
      "class P {\n"
      "  helper() {}\n"
      "}\n"
      "class Q {\n"
      "  helper() {}\n"
      "}\n"
      "function main(v) {\n"
      "  v.helper();\n"
      "  x();\n"
      "  v.render();\n"
      "}\n"},
    {"js/util.js",
      "export function x() {}\n"},
    {"php/app/Controller.php",
      "<?php\n"
      "use App\\Models\\User;\n"
      "use App\\Models\\Missing;\n"
      "function ctl() {}\n"},
    {"php/src/Models/User.php",
      "<?php\n"
      "namespace App\\Models;\n"
      "class User {}\n"},
    {"py/app/__init__.py",
      ""},
    {"py/app/core.py",
      "import lib.tools\n"
      "from lib import extra\n"
      "from app import models\n"
      "from lib.tools import tool as t\n"
      "import urllib_like as u\n"
      "class Runner:\n"
      "    def helper(self):\n"
      "        return 1\n"
      "    def print(self):\n"
      "        return 2\n"
      "    def run(self, url, x):\n"
      "        self.helper()\n"
      "        lib.tools.tool()\n"
      "        extra.more()\n"
      "        u.fetch()\n"
      "        print(x)\n"
      "        url.split(\";\")\n"
      "        callable(x)\n"
      "        x.helper()\n"
      "        models.Model()\n"
      "        t()\n"
      "        x.isspace()\n"
      "        x.render()\n"
      "def urlsplit(u):\n"
      "    return u\n"
      "class Callable:\n"
      "    pass\n"},
    {"py/app/models.py",
      "class Model:\n"
      "    def helper(self):\n"
      "        return 3\n"},
    {"py/app/strs.py",
      "class UserStr:\n"
      "    def isspace(self):\n"
      "        return False\n"},
    {"py/lib/__init__.py",
      "from .view import View\n"},
    {"py/lib/extra.py",
      "from . import tools\n"
      "from .. import app\n"
      "def more():\n"
      "    return tools.tool()\n"},
    {"py/lib/tools.py",
      "def tool():\n"
      "    return 1\n"},
    {"py/lib/view.py",
      "class View:\n"
      "    def render(self):\n"
      "        return 1\n"},
    {"rb/lib/a/b.rb",
      "require 'a/c'\n"
      "require_relative 'c'\n"
      "class B\n"
      "  def run(list)\n"
      "    helper\n"
      "    list.sort\n"
      "  end\n"
      "  def helper\n"
      "  end\n"
      "  def sort!\n"
      "  end\n"
      "end\n"},
    {"rb/lib/a/c.rb",
      "class C\n"
      "end\n"},
    {"rs/Cargo.toml",
      "[package]\n"
      "name = \"r\"\n"},
    {"rs/src/a/b.rs",
      "pub struct C;\n"
      "pub fn make() {}\n"},
    {"rs/src/a/mod.rs",
      "pub mod b;\n"},
    // Each leaf of a group `use` is imported as a `use` of it alone.
    {"rs/src/group.rs",
      "use crate::{a::{self, b::make}, Missing};\n"
      "use crate::a::{b::{C as D}};\n"},
    {"rs/src/main.rs",
      "mod a;\n"
      "use crate::a::b::C;\n"
      "use crate::a::b;\n"
      "struct S;\n"
      "impl S {\n"
      "    fn new() -> Self { S }\n"
      "    fn go(&self) { self.go2(); Self::new(); }\n"
      "    fn go2(&self) {}\n"
      "}\n"
      "fn push(x: i32) {}\n"
      "fn main() {\n"
      "    let s = S::new();\n"
      "    s.go();\n"
      "    b::make();\n"
      "    NonNull::new_unchecked(1);\n"
      "    fixes.push(1);\n"
      "}\n"}
};

// kind|from|to|confidence|line of every calls and imports edge.
const char* kEdgeRows =
    "SELECT e.kind || '|' || fp.path || ':' || f.display_name || '|' || tp.path || ':' || t.display_name || '|' || "
    "e.confidence || '|' || p.value FROM edges e JOIN nodes f ON f.node_id = e.from_node_id "
    "JOIN nodes t ON t.node_id = e.to_node_id JOIN files fp ON fp.file_id = f.file_id "
    "JOIN files tp ON tp.file_id = t.file_id LEFT JOIN edge_properties p ON p.edge_id = e.edge_id "
    "WHERE e.kind IN ('calls', 'imports') ORDER BY 1";

// Turns a list of files into an indexed repository: the constructor writes the files into a fresh
// temporary directory and runs the indexing pipeline over them, and `rows` then queries the
// database it left behind. Every test that builds one gets its own directory and index, so no rows
// carry over between tests or between layouts of one test.
struct Built {
  // Must stay the first member. Members are initialised in declaration order and destroyed in
  // reverse, and `root` and `art` are both derived from it.
  test_support::TempDir dir;
  // The folder name is part of the fixture: the Python layout whose root is itself the package
  // writes `import repo`, which can match the root only while this folder is called "repo".
  fs::path root = dir / "repo";
  // Lies beside `root`, not below it, so the index that is written never becomes part of the tree
  // being indexed.
  fs::path art = dir / "art";
  // Takes a span so that arrays and vectors both fit. The span is read during construction and not
  // kept, so a temporary vector, as in the TypeScript test, is fine.
  explicit Built(std::span<const SourceFile> files) {
    // The complete tree has to be on disk before the indexing run starts, because a reference in
    // one file may resolve to a file later in the list: c/sub/a.c comes before the local.h it
    // includes.
    for (const SourceFile& f : files) test_support::write_file(root / f.path, f.text);
    auto summary = index_build::index_sql_with_options(root, art, 50000, {});
    // Not an ASSERT: those return from the enclosing function with a value expression that a
    // constructor does not allow. After a failure here the test goes on, and its queries run
    // against whatever the run left. The error message is read just on failure, when the result
    // holds an error.
    EXPECT_TRUE(summary.ok()) << summary.error().message;
  }
  // Runs one query and gives back a string per row. The queries select a single column glued
  // together with '|', so a whole row compares as one string. In SQL, `||` with a NULL operand
  // makes the entire result NULL, hence the COALESCE around columns that may be missing. The
  // connection is read-only and opened anew for each call, so nothing stays open between queries.
  Rows rows(const std::string& sql) {
    auto db = sql_index::Connection::open(art / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    return graph_fixture::rows(db, sql);
  }
};

// Compares the complete set of calls and imports edges, so a wrongly bound reference fails the
// test just as a missing one does. In these rows a call has confidence 0.95 when it reaches its
// own file bare or through `this`, `self` or `Self`. It has 0.75 when it crosses files or goes
// through a variable or a type name, even within one file, as `v.render()` in js/app.js. Imports
// have 0.85.
TEST(ReferenceResolution, EdgeRowsPerLanguage) {
  Built repo(kRepository);
  const Rows expected = {
      "calls|c/sub/a.c:run|c/shared.c:shared|0.75|8",
      "calls|c/sub/a.c:run|c/sub/a.c:helper|0.95|6",
      "calls|cpp/main.cpp:main|cpp/ns.cpp:tool|0.75|2",
      "calls|cpp/main.cpp:other|cpp/ns.cpp:tool|0.75|4",
      "calls|go/cmd/main.go:main|go/cmd/main.go:stringsTrimSuffix|0.95|20",
      "calls|go/cmd/main.go:main|go/pkg/util/a.go:Helper|0.75|13",
      "calls|go/cmd/main.go:main|go/pkg/util/a.go:Method|0.75|16",
      "calls|go/cmd/main.go:main|go/pkg/util/b.go:Other|0.75|14",
      "calls|go/pkg/util/a_test.go:TestHelper|go/pkg/util/a.go:Helper|0.75|3",
      "calls|go/pkg/util/b.go:Other|go/pkg/util/a.go:Helper|0.75|3",
      "calls|java/src/main/java/com/x/A.java:run|java/src/main/java/com/x/A.java:helper|0.95|12",
      "calls|js/app.js:main|js/app.js:render|0.75|15",
      "calls|js/app.js:main|js/util.js:x|0.75|14",
      "calls|js/app.js:render|js/app.js:draw|0.95|3",
      "calls|py/app/core.py:run|py/app/core.py:helper|0.95|12",
      "calls|py/app/core.py:run|py/app/models.py:Model|0.75|20",
      "calls|py/app/core.py:run|py/lib/extra.py:more|0.75|14",
      "calls|py/app/core.py:run|py/lib/tools.py:tool|0.75|21",
      "calls|py/lib/extra.py:more|py/lib/tools.py:tool|0.75|4",
      "calls|rs/src/main.rs:go|rs/src/main.rs:go2|0.95|7",
      "calls|rs/src/main.rs:go|rs/src/main.rs:new|0.95|7",
      "calls|rs/src/main.rs:main|rs/src/a/b.rs:make|0.75|14",
      "calls|rs/src/main.rs:main|rs/src/main.rs:go|0.75|13",
      "calls|rs/src/main.rs:main|rs/src/main.rs:new|0.75|12",
      "imports|c/sub/a.c:c/sub/a.c|c/include/x/y.h:c/include/x/y.h|0.85|2",
      "imports|c/sub/a.c:c/sub/a.c|c/sub/local.h:c/sub/local.h|0.85|1",
      "imports|cpp/main.cpp:cpp/main.cpp|cpp/ns.h:cpp/ns.h|0.85|1",
      "imports|go/cmd/main.go:go/cmd/main.go|go/pkg/util/a.go:go/pkg/util/a.go|0.85|4",
      "imports|java/src/main/java/com/x/A.java:java/src/main/java/com/x/A.java|java/src/main/java/com/x/B.java:java/src/main/java/com/x/B.java|0.85|5",
      "imports|java/src/main/java/com/x/A.java:java/src/main/java/com/x/A.java|java/src/main/java/com/x/Twice.java:java/src/main/java/com/x/Twice.java|0.85|7",
      "imports|js/app.js:js/app.js|js/util.js:js/util.js|0.85|1",
      "imports|php/app/Controller.php:php/app/Controller.php|php/src/Models/User.php:php/src/Models/User.php|0.85|2",
      "imports|py/app/core.py:py/app/core.py|py/app/__init__.py:py/app/__init__.py|0.85|3",
      "imports|py/app/core.py:py/app/core.py|py/lib/__init__.py:py/lib/__init__.py|0.85|2",
      "imports|py/app/core.py:py/app/core.py|py/lib/tools.py:py/lib/tools.py|0.85|4",
      "imports|py/lib/__init__.py:py/lib/__init__.py|py/lib/view.py:py/lib/view.py|0.85|1",
      "imports|py/lib/extra.py:py/lib/extra.py|py/app/__init__.py:py/app/__init__.py|0.85|2",
      "imports|py/lib/extra.py:py/lib/extra.py|py/lib/__init__.py:py/lib/__init__.py|0.85|1",
      "imports|rb/lib/a/b.rb:rb/lib/a/b.rb|rb/lib/a/c.rb:rb/lib/a/c.rb|0.85|2",
      "imports|rs/src/a/mod.rs:rs/src/a/mod.rs|rs/src/a/b.rs:rs/src/a/b.rs|0.85|1",
      "imports|rs/src/main.rs:rs/src/main.rs|rs/src/a/b.rs:rs/src/a/b.rs|0.85|3",
      "imports|rs/src/main.rs:rs/src/main.rs|rs/src/a/mod.rs:rs/src/a/mod.rs|0.85|1",
      "imports|rs/src/group.rs:rs/src/group.rs|rs/src/a/mod.rs:rs/src/a/mod.rs|0.85|1",
      "imports|rs/src/group.rs:rs/src/group.rs|rs/src/a/b.rs:rs/src/a/b.rs|0.85|2",
      "imports|rs/src/group.rs:rs/src/group.rs|rs/src/main.rs:rs/src/main.rs|0.85|1",
  };
  // The list above is grouped for reading and is not in byte order (rs/src/main.rs stands before
  // rs/src/group.rs), while the query sorts its rows. std::string compares bytes as SQLite's
  // default collation does, so sorting this side is enough to line the two up.
  Rows sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  // The query joins edge properties without naming a key, so an edge with a second property would
  // show up as an extra row, and an edge with no property would turn its row into NULL. Either
  // change to what edges store breaks this comparison, not just a change in resolution.
  EXPECT_EQ(repo.rows(kEdgeRows), sorted_expected);
}

// Looks at the stored import rows, where an unresolved import still has a row with an empty last
// field; the edges cannot show that. The resolved file and the resolved node may differ: `from lib
// import extra` stores the file py/lib/__init__.py, which the specifier `lib` names, but the node
// of py/lib/extra.py, which the imported name stands for. The query at the end of the test checks
// those nodes.
TEST(ReferenceResolution, ImportRowsResolvedOnlyToTheRightFile) {
  Built repo(kRepository);
  // The outer join on the resolved file keeps imports that found no target; an inner join would
  // silently drop the very rows that prove nothing was bound.
  const Rows rows = repo.rows(
      "SELECT f.path || '|' || i.module_specifier || '|' || COALESCE(i.imported_name, '') || '|' || "
      "COALESCE(r.path, '') FROM import_refs i JOIN files f ON f.file_id = i.file_id "
      "LEFT JOIN files r ON r.file_id = i.resolved_file_id ORDER BY 1");
  // Specifiers are stored nearly as written: angle brackets and Java's `static` stay, the quotes
  // of an include go. `com.x.*` names a package and so no single file, while `static com.x.B.*`
  // names the members of B and leads to B.java. A grouped Rust `use` gives a row per leaf: the
  // first line of group.rs yields `crate::a` (from `self`), `crate::a::b::make` and
  // `crate::Missing`. Only the leaf with an alias, `C as D`, also has an imported name, and that
  // is C, not D.
  const Rows expected = {
      "c/sub/a.c|../../../../etc/passwd||",
      "c/sub/a.c|<vector>||",
      "c/sub/a.c|<x/y.h>||c/include/x/y.h",
      "c/sub/a.c|local.h||c/sub/local.h",
      "cpp/main.cpp|ns.h||cpp/ns.h",
      "go/cmd/main.go|example.com/m/pkg/util||go/pkg/util/a.go",
      "go/cmd/main.go|os/exec||",  // never os/exec.go, a file of package os
      "go/cmd/main.go|os||",       // outside the module: not the repository's os/
      "go/cmd/main.go|strings||",
      "java/src/main/java/com/x/A.java|com.x.*||",
      "java/src/main/java/com/x/A.java|com.x.B||java/src/main/java/com/x/B.java",
      // Two files match: the one under the importer's own source root.
      "java/src/main/java/com/x/A.java|com.x.Twice||java/src/main/java/com/x/Twice.java",
      "java/src/main/java/com/x/A.java|static com.x.B.make||java/src/main/java/com/x/B.java",
      "java/src/main/java/com/x/A.java|static com.x.B.*||java/src/main/java/com/x/B.java",
      "js/app.js|./util.js|x|js/util.js",
      "php/app/Controller.php|App\\Models\\Missing||",
      "php/app/Controller.php|App\\Models\\User||php/src/Models/User.php",
      "py/app/core.py|app|models|py/app/__init__.py",
      "py/app/core.py|lib.tools||py/lib/tools.py",
      "py/app/core.py|lib.tools|tool|py/lib/tools.py",
      "py/lib/__init__.py|.view|View|py/lib/view.py",
      "py/lib/extra.py|.|tools|py/lib/__init__.py",
      "py/lib/extra.py|..|app|py/app/__init__.py",  // a namespace package: the submodule
      "py/app/core.py|lib|extra|py/lib/__init__.py",
      "py/app/core.py|urllib_like|*|",  // the alias u stands for the whole module
      "rb/lib/a/b.rb|a/c||rb/lib/a/c.rb",
      "rb/lib/a/b.rb|c||rb/lib/a/c.rb",
      "rs/src/a/mod.rs|b||rs/src/a/b.rs",
      "rs/src/main.rs|a||rs/src/a/mod.rs",
      "rs/src/main.rs|crate::a::b::C||rs/src/a/b.rs",
      "rs/src/main.rs|crate::a::b||rs/src/a/b.rs",
      "rs/src/group.rs|crate::a||rs/src/a/mod.rs",
      "rs/src/group.rs|crate::a::b::make||rs/src/a/b.rs",
      "rs/src/group.rs|crate::Missing||rs/src/main.rs",  // an item of the crate root
      "rs/src/group.rs|crate::a::b::C as D|C|rs/src/a/b.rs",
  };
  Rows actual = rows;
  // Both sides are sorted here, so entries can be added to the expected list next to related ones
  // without regard to order.
  std::sort(actual.begin(), actual.end());
  Rows want = expected;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(actual, want);
  // A submodule binding points at its own file.
  EXPECT_EQ(repo.rows("SELECT n.display_name FROM import_refs i JOIN nodes n ON n.node_id = i.resolved_node_id "
                      "WHERE i.imported_name IN ('extra', 'tools') ORDER BY 1"),
            (Rows{"py/lib/extra.py", "py/lib/tools.py"}));
}

// An absolute import names the package where imports start before a
// namesake module inside a package (`pkg/scripts/pkg.py` is
// `pkg.scripts.pkg`), in a repository holding the package and in one that
// is the package itself (the root's folder is "repo").
TEST(ReferenceResolution, PythonPackagesBeforeTheirNamesakeModules) {
  // One repository shape with the import rows it must give. Both shapes go through the same loop
  // and query, so a new shape needs just another entry in `layouts`.
  struct Layout {
    // Shown in failure messages through SCOPED_TRACE; it has no effect on the result.
    const char* name;
    // A vector, because the layouts have different numbers of files; `Built` accepts it as a span.
    std::vector<SourceFile> files;
    // The last field is the display name of the resolved node, which for a file is its path. It is
    // empty when nothing was resolved.
    Rows expected;  // importer|specifier|imported name|resolved file
  };
  // In the first layout pkg/scripts/pkg.py itself writes `from pkg import messages`: matching by
  // file name would lead it back to itself, but the package pkg/ wins and the row names
  // pkg/messages.py. In the second no folder inside the repository is called repo, so `import
  // repo` must reach the root's own `__init__.py` and not scripts/repo.py. `from pkg.scripts
  // import pkg` spells out the full path and does get the namesake module.
  const Layout layouts[] = {
      {"the package below the root",
       {{"pkg/__init__.py", ""},
        {"pkg/messages.py", ""},
        {"pkg/scripts/__init__.py", ""},
        {"pkg/scripts/pkg.py", "from pkg import messages\n"},
        {"pkg/api.py", "import pkg\nfrom pkg import messages\nfrom pkg.scripts import pkg as main\n"},
        {"tools/run.py", "import single\n"},
        {"tools/lib/single.py", ""}},
       {"pkg/api.py|pkg.scripts|pkg|pkg/scripts/pkg.py", "pkg/api.py|pkg|messages|pkg/messages.py",
        "pkg/api.py|pkg||pkg/__init__.py", "pkg/scripts/pkg.py|pkg|messages|pkg/messages.py",
        // no package of the name: the one module below another folder
        "tools/run.py|single||tools/lib/single.py"}},
      {"the root is the package",
       {{"__init__.py", ""},
        {"messages.py", ""},
        {"scripts/__init__.py", ""},
        {"scripts/repo.py", "from repo import messages\n"},
        {"api.py", "import repo\nfrom repo import messages\n"}},
       {"api.py|repo|messages|messages.py", "api.py|repo||__init__.py", "scripts/repo.py|repo|messages|messages.py"}},
  };
  for (const Layout& layout : layouts) {
    // The assertions for both layouts sit on the same source lines, so without this a failure
    // would not tell which layout it came from. It also covers the check inside the `Built`
    // constructor.
    SCOPED_TRACE(layout.name);
    Built repo(layout.files);
    // Reads the resolved node and not the resolved file, unlike the import test above. For `from
    // pkg import messages` the file would be the package's `__init__.py`, which cannot show
    // whether the submodule was found.
    Rows rows = repo.rows(
        "SELECT f.path || '|' || i.module_specifier || '|' || COALESCE(i.imported_name, '') || '|' || "
        "COALESCE(n.display_name, '') FROM import_refs i JOIN files f ON f.file_id = i.file_id "
        "LEFT JOIN nodes n ON n.node_id = i.resolved_node_id ORDER BY 1");
    Rows want = layout.expected;
    std::sort(rows.begin(), rows.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows, want);
  }
}

// A TypeScript file names by `./x.js` the source x.ts compiles from, not
// the compiled x.js beside it; a declaration file names declarations
// (x.d.ts) by `./x.js` and `./x`. A script, and a TypeScript source whose
// `./x.js` has no TypeScript beside it, keep the written file.
TEST(ReferenceResolution, TypeScriptFilesNameWhatTypeScriptReads) {
  // The same names exist as source, script and declaration, so each import has a wrong file close
  // at hand. `./util.js` means util.ts for app.ts but util.js for app.js. `./plain.js` has just a
  // declaration file beside it, and app.ts keeps the script. From lib/index.d.ts, `./x.js` leads
  // to x.d.ts, and `./y` leads through the folder to y/index.d.ts.
  Built repo(std::vector<SourceFile>{
      {"src/util.ts", "export function util(): number { return 1; }\n"},
      {"src/util.js", "export function util() { return 1; }\n"},
      {"src/plain.js", "export function plain() { return 1; }\n"},
      {"src/plain.d.ts", "export declare function plain(): number;\n"},
      {"src/app.ts",
       "import { util } from './util.js'\nimport { plain } from './plain.js'\nimport { gone } from './gone.js'\n"
       "export function run() { util(); plain(); gone() }\n"},
      {"src/app.js", "import { util } from './util.js'\nexport function run() { util() }\n"},
      {"lib/x.js", "export function x() { return 1; }\n"},
      {"lib/x.d.ts", "export declare function x(): number;\n"},
      {"lib/y/index.js", "export class Y {}\n"},
      {"lib/y/index.d.ts", "export declare class Y {}\n"},
      {"lib/index.d.ts", "import { x } from './x.js'\nimport type { Y } from './y'\nexport { x, Y }\n"},
  });
  Rows rows = repo.rows(
      "SELECT f.path || '|' || i.module_specifier || '|' || COALESCE(i.imported_name, '') || '|' || "
      "COALESCE(r.path, '') FROM import_refs i JOIN files f ON f.file_id = i.file_id "
      "LEFT JOIN files r ON r.file_id = i.resolved_file_id WHERE f.path IN ('src/app.ts', 'src/app.js', "
      "'lib/index.d.ts') ORDER BY 1");
  // `./gone.js` matches no file. Its row stays, with an empty last field, and its imported name is
  // still recorded.
  Rows want = {
      "lib/index.d.ts|./x.js|x|lib/x.d.ts",       "lib/index.d.ts|./y|Y|lib/y/index.d.ts",
      "src/app.js|./util.js|util|src/util.js",    "src/app.ts|./gone.js|gone|",
      "src/app.ts|./plain.js|plain|src/plain.js",
      "src/app.ts|./util.js|util|src/util.ts",
  };
  std::sort(rows.begin(), rows.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rows, want);
  // Calls must follow the imports: `util` and `plain` are each declared in two files, and the edge
  // goes to the file the import resolved to. `gone()` has no target and so no row. The filter on
  // the source file keeps out the call in app.js, whose function is also named `run`.
  EXPECT_EQ(repo.rows("SELECT sf.path || ':' || f.display_name || ':' || t.display_name || '@' || tf.path FROM edges e JOIN nodes f ON "
                      "f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id JOIN files tf ON "
                      "tf.file_id = t.file_id JOIN files sf ON sf.file_id = e.source_file_id WHERE e.kind = 'calls' "
                      "AND sf.path = 'src/app.ts' ORDER BY 1"),
            (Rows{"src/app.ts:run:plain@src/plain.js", "src/app.ts:run:util@src/util.ts"}));
}

// Covers two kinds of poor input: a repository whose go.mod states no module path, checked through
// a full index run, and specifiers that are too long, contain a NUL or point outside, given
// directly to `resolve_import_target`.
TEST(ReferenceResolution, GoModWithoutModuleLineAndBadSpecifiers) {
  const std::string long_spec(10 * 1024, 'a');
  // The length must be passed: built from the literal alone, the string would end at the NUL and
  // be just "a". The 7 counts a, NUL, b, slash, x, dot and h.
  const std::string nul_spec("a\0b/x.h", 7);
  // The two includes in c/a.c fail differently. The first climbs above the repository. The second,
  // `a/../../x.h` taken from c/, comes down to x.h at the root, a place inside the repository
  // where no file exists. The two Python files import and call one another, so resolution has to
  // cope with a cycle.
  const SourceFile files[] = {
      {"go.mod", "go 1.19\n"},
      {"cmd/main.go", "package main\n\nimport \"x.org/y/pkg/util\"\n\nfunc main() { util.Helper() }\n"},
      {"pkg/util/u.go", "package util\n\nfunc Helper() int { return 1 }\n"},
      {"c/a.c", "#include \"../../../../../../etc/hosts\"\n#include \"a/../../x.h\"\nint f(void) { return 0; }\n"},
      {"cycle/a.py", "import b\n\ndef fa():\n    return b.fb()\n"},
      {"cycle/b.py", "import a\n\ndef fb():\n    return a.fa()\n"},
  };
  Built repo(files);
  // No module path: the longest unique directory suffix (pkg/util). An
  // import cycle is two plain edges each way.
  EXPECT_EQ(repo.rows("SELECT t.display_name FROM edges e JOIN nodes t ON t.node_id = e.to_node_id "
                      "WHERE e.kind = 'calls' ORDER BY 1"),
            (Rows{"Helper", "fa", "fb"}));
  // One edge from a.py to b.py and one back make the 2. A cycle neither drops an edge nor adds
  // further ones.
  EXPECT_EQ(repo.rows("SELECT COUNT(*) FROM edges WHERE kind = 'imports' AND source_file_id IN "
                      "(SELECT file_id FROM files WHERE path LIKE 'cycle/%')"),
            Rows{"2"});
  // The inner join gives no row at all for an unresolved import, so this fails if the import of
  // pkg/util does not find its file.
  EXPECT_EQ(repo.rows("SELECT r.path FROM import_refs i JOIN files r ON r.file_id = i.resolved_file_id "
                      "WHERE i.module_specifier = 'x.org/y/pkg/util'"),
            Rows{"pkg/util/u.go"});
  // In LIKE the percent signs are wildcards and the dots are literal, so this covers both includes
  // of c/a.c.
  EXPECT_EQ(repo.rows("SELECT COUNT(*) FROM import_refs WHERE resolved_file_id IS NOT NULL AND "
                      "module_specifier LIKE '%..%'"),
            Rows{"0"});
  // Specifiers that name nothing stay unresolved without a path outside.
  index_build::ProjectionContext context;
  // The context is filled by hand with a single file, x.h at the root, under node id 1. The path
  // map and `set_node_file` are given the same id, as in the tie test below; the two describe one
  // file and must agree.
  context.file_node_by_path["x.h"] = 1;
  index_build::set_node_file(context, 1, index_build::context_file(context, "x.h", std::nullopt), false);
  // The last two specifiers come out as x.h, the one file in the context, if a resolver merely
  // strips the leading `../` or slash. They must stay unresolved, so having x.h present is what
  // gives the check its force.
  for (const std::string& spec : {long_spec, nul_spec, std::string("<../x.h>"), std::string("\"/x.h\"")}) {
    // Every specifier runs through each language's rule, whatever its syntax would be in that
    // language, because a malformed one must not find a target by any of them. The importer stays
    // src/a.c throughout.
    for (const char* language : {"c", "go", "python", "java", "ruby", "rust", "php"}) {
      auto target = index_build::resolve_import_target(context, nullptr, "src/a.c", language, spec);
      // The specifier is cut to 20 characters in the message, as one of them is 10 KiB long.
      EXPECT_FALSE(target.node_id) << language << " " << spec.substr(0, 20);
    }
  }
}

// Two files are called local.h, one at the root and one in sub/, so the outcome depends on where
// the including file lies. The second half checks `c_include_beside`, the path step behind this,
// on its own.
TEST(ReferenceResolution, QuotedIncludesLookBesideTheIncluderFirst) {
  // From sub/a.c the four spellings part ways: `local.h` and `./local.h` stay in sub/,
  // `../local.h` reaches the root, and `../../local.h` leaves the repository and must not fall
  // back to either namesake. sub/deeper/ holds no header, so c.cpp tests what happens when the
  // place beside the includer is empty.
  const SourceFile files[] = {
      {"local.h", "int root_local(void);\n"},
      {"b.c", "#include \"local.h\"\n"},
      {"sub/local.h", "int sub_local(void);\n"},
      {"sub/a.c",
       "#include \"local.h\"\n"
       "#include \"../local.h\"\n"
       "#include \"./local.h\"\n"
       "#include \"../../local.h\"\n"},
      {"sub/deeper/c.cpp", "#include \"sub/local.h\"\n#include \"local.h\"\n"},
  };
  Built repo(files);
  // Unlike the earlier tests this one does not sort the expected rows, so they must be written in
  // byte order: `../../local.h` comes before `../local.h`, and that before `./local.h`, because a
  // dot sorts before a slash.
  EXPECT_EQ(repo.rows("SELECT f.path || '|' || i.module_specifier || '|' || COALESCE(r.path, '') FROM import_refs i "
                      "JOIN files f ON f.file_id = i.file_id LEFT JOIN files r ON r.file_id = i.resolved_file_id "
                      "ORDER BY 1"),
            (Rows{
                "b.c|local.h|local.h",
                "sub/a.c|../../local.h|",  // above the repository
                "sub/a.c|../local.h|local.h",
                "sub/a.c|./local.h|sub/local.h",
                "sub/a.c|local.h|sub/local.h",
                // Nothing beside: the repository's root, then the file's own
                // name alone.
                "sub/deeper/c.cpp|local.h|local.h",
                "sub/deeper/c.cpp|sub/local.h|sub/local.h",
            }));
  // This helper works on the text of the paths: none of the files named here has to exist. It
  // strips the quotes and joins the specifier to the includer's folder, so sub/ and local.h give
  // sub/local.h.
  EXPECT_EQ(index_build::c_include_beside("sub/a.c", "\"local.h\""), "sub/local.h");
  // A specifier without quotes is accepted too. `x/..` cancels out, and an includer at the root
  // adds no folder, which leaves y.h with no leading slash or dot.
  EXPECT_EQ(index_build::c_include_beside("a.c", "x/../y.h"), "y.h");
  // From the root a single `..` already leaves the repository, and the result is no path at all
  // rather than one clipped to the root.
  EXPECT_EQ(index_build::c_include_beside("a.c", "../y.h"), std::nullopt);
  // Angle brackets do not mean the includer's folder, so there is no path beside it, even though
  // sub/local.h would be a well-formed one. An absolute path, in the next check, has none either.
  EXPECT_EQ(index_build::c_include_beside("sub/a.c", "<local.h>"), std::nullopt);
  EXPECT_EQ(index_build::c_include_beside("sub/a.c", "/usr/include/x.h"), std::nullopt);
}

TEST(ReferenceResolution, GoStandardLibraryPathsFromAnInnerModule) {
  // The Go tree: src/ is the module std, src/cmd the module cmd; cmd's
  // files import std packages by bare path. Elsewhere a bare path is
  // another module's (the standard library outside the repository).
  const SourceFile files[] = {
      {"src/go.mod", "module std\n"},
      {"src/fmt/print.go", "package fmt\n\nfunc Println() {}\n"},
      {"src/fmt/scan.go", "package fmt\n\nfunc Scan() {}\n"},
      {"src/cmd/go.mod", "module cmd\n"},
      {"src/cmd/tool/main.go", "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println() }\n"},
      {"app/go.mod", "module example.com/app\n"},
      {"app/fmt/f.go", "package fmt\n\nfunc Println() {}\n"},
      {"app/main.go", "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println() }\n"},
  };
  Built repo(files);
  // Both files import the same bare path `fmt`, and their modules decide the outcome. For cmd it
  // is the std package, represented by print.go, the first of its two files by path. For
  // example.com/app it is not the local app/fmt, whose import path would be example.com/app/fmt,
  // so the field stays empty.
  EXPECT_EQ(repo.rows("SELECT f.path || '|' || COALESCE(r.path, '') FROM import_refs i JOIN files f ON f.file_id = "
                      "i.file_id LEFT JOIN files r ON r.file_id = i.resolved_file_id ORDER BY 1"),
            (Rows{"app/main.go|", "src/cmd/tool/main.go|src/fmt/print.go"}));
  // The query does not filter by caller, so a single row also proves that `fmt.Println()` in
  // app/main.go got no edge, although the repository holds two functions called Println.
  EXPECT_EQ(repo.rows("SELECT t.display_name || '|' || e.confidence FROM edges e JOIN nodes t ON t.node_id = "
                      "e.to_node_id WHERE e.kind = 'calls'"),
            Rows{"Println|0.75"});
}

// A file name shared by many folders gives no basis for choosing, so the lookup must give nothing
// and not the first or nearest file. The context is filled directly, since no content or database
// is needed for this.
TEST(ReferenceResolution, ManyFilesSharingOneNameAreATie) {
  index_build::ProjectionContext context;
  // Gives 100000 folders d0, d1 and so on a util.h each, with node ids 1 to 100000. The file added
  // after the loop uses 200001, well clear of that range.
  for (std::int64_t i = 0; i < 100000; ++i) {
    const std::string path = "d" + std::to_string(i) + "/util.h";
    context.file_node_by_path[path] = i + 1;
    index_build::set_node_file(context, i + 1, index_build::context_file(context, path, std::nullopt), false);
  }
  context.file_node_by_path["only/one.h"] = 200001;
  index_build::set_node_file(context, 200001, index_build::context_file(context, "only/one.h", std::nullopt),
                             false);
  // A thousand lookups over 100000 namesakes would be 100 million visits if each one walked all
  // candidates. No time is measured here; a lookup that scans would show as a very slow test.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(index_build::resolve_import_target(context, nullptr, "src/a.c", "c", "<util.h>").node_id);
  }
  // The counterpart to the tie: `<one.h>` is found by its file name alone although it lies in
  // only/, because no other file shares the name. Without this, a resolver that never looks up
  // bare names would pass the loop above.
  EXPECT_EQ(index_build::resolve_import_target(context, nullptr, "src/a.c", "c", "<one.h>").node_id, 200001);
}

// Checks the text rule that reads a class name from a declaration line such as `const store = new
// Store()`. The answer is the empty string whenever the line is not exactly that shape for the
// name asked about.
TEST(ScriptConstructedType, OnlyAConstantMadeByNewOfANamedClass) {
  // Each entry is the line, the constant's name and the expected class. In `Cache<() => void>` the
  // `>` of the arrow must not count as a closing bracket, or the annotation would seem to end too
  // early; the two annotations with unbalanced brackets give nothing. The name has to match whole,
  // so asking for `store` on a line declaring `storeX` fails. Type arguments after the class are
  // dropped: `new Cache<number>(8)` gives Cache.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"export const store = new Store()", "store", "Store"},
      {"const store = new Store(1, 2);", "store", "Store"},
      {"export const cache: Cache<() => void> = new Cache<number>(8)", "cache", "Cache"},
      {"export const $s = new $Store()", "$s", "$Store"},
      {"  export const store=new Store()  ", "store", "Store"},
      // What is no constant made by `new` of a plain name gives nothing.
      {"export let store = new Store()", "store", ""},
      {"export const store = make(new Store())", "store", ""},
      {"export const store = new ns.Store()", "store", ""},
      {"export const store = new Store", "store", ""},
      {"export const storeX = new Store()", "store", ""},
      {"export const store == new Store()", "store", ""},
      {"export const store: Map<string, number = new Store()", "store", ""},
      {"export const store: Bad> = new Store()", "store", ""},
      {"export const store = new 9Store()", "store", ""},
      {"export const store = new ()", "store", ""},
      {"exportconst store = new Store()", "store", ""},
      {"", "store", ""},
      {"export const store = new Store()", "", ""},
  };
  for (const auto& [line, name, type] : cases) {
    EXPECT_EQ(index_build::script_constructed_type(line, name), type) << line;
  }
}

// A bare script specifier naming a package of the repository leads where
// its manifest's entry fields say, then to the source a build emits that
// target from; any other specifier, and a name two manifests write, lead
// nowhere.
TEST(ScriptPackageFiles, FollowTheManifestsEntryFields) {
  using index_build::ScriptPackageEntry;
  // Filled by the `note_script_package` calls below and then just read. All the manifests go into
  // one map because the result for a name depends on whether another folder has claimed it as
  // well.
  index_build::TextMap<index_build::ScriptPackage> packages;
  // Builds a manifest's entry list from triples of field kind, subpath and target. A field for
  // which `script_package_entry` returns nothing is left out of the list, so the fixtures can name
  // fields that add no entry.
  auto entries = [](std::initializer_list<std::tuple<const char*, const char*, const char*>> fields) {
    std::vector<ScriptPackageEntry> out;
    for (const auto& [kind, subpath, target] : fields) {
      // The triples hold plain C strings, so an empty one stands for "no subpath" and becomes
      // nullopt here. The view points into a string literal and stays valid.
      const std::optional<std::string_view> sub =
          *subpath ? std::optional<std::string_view>(subpath) : std::nullopt;
      if (auto entry = index_build::script_package_entry(kind, sub, target)) out.push_back(*entry);
    }
    return out;
  };
  index_build::note_script_package(packages, "packages/kit", "@acme/kit",
                                   entries({{"main", "", "dist/cjs/index.js"},
                                            {"types", "", "dist/index.d.ts"},
                                            {"bin", "", "bin/kit.js"},
                                            {"exports", "./query", "./dist/query/index.mjs"},
                                            {"exports", "./package.json", "./package.json"}}));
  // An empty directory means that the manifest lies at the repository root. Joining it with
  // `./lib/plain` has to give lib/plain, with neither a leading slash nor the dot.
  index_build::note_script_package(packages, "", "plain", entries({{"main", "", "./lib/plain"}}));
  // Folders a and b both claim the name, which makes it ambiguous, and then a is noted once more.
  // The repeat must not hand the name back to a: `twice` is expected to lead to no files.
  index_build::note_script_package(packages, "a", "twice", entries({{"main", "", "index.js"}}));
  index_build::note_script_package(packages, "b", "twice", entries({{"main", "", "index.js"}}));
  index_build::note_script_package(packages, "a", "twice", entries({{"main", "", "index.js"}}));
  // From the root, `../out.js` leaves the repository, so this package ends up with no paths. The
  // next manifest also climbs out of its own folder, but from query/ that lands in dist/query at
  // the root, still inside, and is accepted.
  index_build::note_script_package(packages, "", "climbs", entries({{"main", "", "../out.js"}}));
  index_build::note_script_package(packages, "query", "@acme/kit-query",
                                   entries({{"types", "", "./../dist/query/index.d.ts"}}));

  // The first path of each list, whether the source under src/ is tried,
  // and whether a path is among them.
  struct Case {
    // As written in the import; it may still carry its quotes, as the second case does.
    const char* specifier;
    const char* first;  // "" for no paths at all
    // Expected somewhere in the list, at no fixed position. Not looked at when `first` is empty.
    const char* among;
  };
  // For `@acme/kit` the types target dist/index.d.ts comes first, and exchanging dist/ for src/
  // and the extension gives the source src/index.ts. The main target stays in the list as well,
  // further back. `@acme/kitchen` begins with the same letters but is another package: a name has
  // to end at a slash or at the end of the specifier. `plain` has no exports map, so `plain/extra`
  // is taken as a path below its folder and tried with extensions added.
  const Case cases[] = {
      {"@acme/kit", "packages/kit/dist/index.d.ts", "packages/kit/src/index.ts"},
      {"'@acme/kit'", "packages/kit/dist/index.d.ts", "packages/kit/src/index/index.tsx"},
      {"@acme/kit", "packages/kit/dist/index.d.ts", "packages/kit/dist/cjs/index.js"},
      {"@acme/kit/query", "packages/kit/dist/query/index.mjs", "packages/kit/src/query/index.ts"},
      {"@acme/kit/package.json", "packages/kit/package.json", "packages/kit/package.json"},
      {"plain", "lib/plain", "lib/plain/index.js"},
      {"plain/extra", "extra", "extra.ts"},
      // An exports map closes the package: no other subpath.
      {"@acme/kit/src/thing", "", ""},
      {"@acme/kitchen", "", ""},
      {"@acme", "", ""},
      {"./plain", "", ""},
      {"/plain", "", ""},
      {"node:fs", "", ""},
      {"twice", "", ""},
      {"climbs", "", ""},
      // A target outside the manifest's directory is taken as written only.
      {"@acme/kit-query", "dist/query/index.d.ts", "dist/query/index.d.ts/index.ts"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> files = index_build::script_package_files(packages, c.specifier);
    // An empty `first` means the whole list must be empty. The `continue` is needed because the
    // checks below read the first element.
    if (!*c.first) {
      EXPECT_TRUE(files.empty()) << c.specifier;
      continue;
    }
    // An ASSERT, because `front()` on an empty vector is undefined behaviour; a failure here ends
    // the test before that call.
    ASSERT_FALSE(files.empty()) << c.specifier;
    EXPECT_EQ(files.front(), c.first) << c.specifier;
    EXPECT_NE(std::find(files.begin(), files.end(), c.among), files.end()) << c.specifier << " " << c.among;
  }
  // The bin field names a command, not what an import loads.
  const std::vector<std::string> query = index_build::script_package_files(packages, "@acme/kit-query");
  // The target of kit-query lies outside its manifest's folder, so it is not mapped to a source:
  // exchanging dist/ for src/ would give src/query/index.ts, and that path must not be in the
  // list.
  EXPECT_EQ(std::find(query.begin(), query.end(), "src/query/index.ts"), query.end());
  const std::vector<std::string> kit = index_build::script_package_files(packages, "@acme/kit");
  // The manifest lists bin/kit.js under `bin`, so this shows that the field adds no path, even as
  // a late fallback. The same list serves the order check below, where the position of the types
  // source is compared with that of the main target.
  EXPECT_EQ(std::find(kit.begin(), kit.end(), "packages/kit/bin/kit.js"), kit.end());
  // Types before main, whatever order the manifest lists them in.
  EXPECT_LT(std::find(kit.begin(), kit.end(), "packages/kit/src/index.ts"),
            std::find(kit.begin(), kit.end(), "packages/kit/dist/cjs/index.js"));
}

// Checks how the text of a call is cut into qualifier, separator and name. In these cases joining
// the three gives back the text, apart from dropped type arguments, the doubled `@` and texts that
// have no name.
TEST(SplitCallee, LastSegmentIsTheName) {
  struct Case {
    // The cut is at the last separator outside brackets: `Vec::<u8>::new` keeps `Vec::<u8>` as
    // qualifier, and `a(b).c` keeps `a(b)`. Type arguments at the end are dropped along with the
    // `::` before them, so `parse::<i32>` is a bare `parse`. A trailing `!` or `?` belongs to the
    // name, but in `a?.b` the question mark is part of the separator. `f(x)` ends in an argument
    // list, not a name, so all three parts are empty.
    const char* text;
    const char* qualifier;
    const char* separator;
    const char* name;
  } cases[] = {
      {"helper", "", "", "helper"},
      {"self.helper", "self", ".", "helper"},
      {"a.b.c", "a.b", ".", "c"},
      {"a?.b", "a", "?.", "b"},
      {"NonNull::new_unchecked", "NonNull", "::", "new_unchecked"},
      {"p->fn", "p", "->", "fn"},
      {"Foo#bar", "Foo", "#", "bar"},
      {"list.sort!", "list", ".", "sort!"},
      {"empty?", "", "", "empty?"},
      {"parse::<i32>", "", "", "parse"},
      {"Vec::<u8>::new", "Vec::<u8>", "::", "new"},
      {"std::make_unique<T>", "std", "::", "make_unique"},
      {"F[int]", "", "", "F"},
      {"@render", "@", "@", "render"},
      {"a(b).c", "a(b)", ".", "c"},
      {"f(x)", "", "", ""},
      {"", "", "", ""},
  };
  // A receiver of 10 KiB must not hide the short name behind it: the length of the text is no
  // reason to give up.
  const std::string long_receiver = std::string(10 * 1024, 'a') + ".f";
  EXPECT_EQ(index_build::split_callee(long_receiver).name, "f");
  // The explicit length keeps the NUL inside the string. Text that contains one yields no name,
  // rather than the part before or after it.
  EXPECT_EQ(index_build::split_callee(std::string("a\0b", 3)).name, "");
  for (const Case& c : cases) {
    const index_build::CalleeParts parts = index_build::split_callee(c.text);
    EXPECT_EQ(parts.qualifier, c.qualifier) << c.text;
    EXPECT_EQ(parts.separator, c.separator) << c.text;
    EXPECT_EQ(parts.name, c.name) << c.text;
  }
}

}  // namespace
