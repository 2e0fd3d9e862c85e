#include "graph/import_extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/parser_tree_sitter.h"

namespace {

using ::testing::ElementsAreArray;

struct TextCase {
  std::string text;
  std::optional<std::string> target;
};

TEST(ImportExtraction, DynamicImportText) {
  const TextCase cases[] = {
      {"require(\"fs\")", "fs"},
      {"  import( './lazy' ).then(f)", "./lazy"},
      {"import(name)", std::nullopt},
      {"import(`x`)", std::nullopt},
      {"import(\"x", std::nullopt},
      // No quote after import(: the require( opener is tried.
      {"import(x); require('y')", "y"},
      // Only the first occurrence of each opener counts.
      {"import(a); import('b')", std::nullopt},
      // A quoted target that normalises to nothing stops the search.
      {"import(\"\"); require('y')", std::nullopt},
      {"load('x')", std::nullopt},
      {"require( 'x' )", "x"},
      // No word boundary before the opener; none between it and "(".
      {"xrequire(\"a\")", "a"},
      {"import ('x')", std::nullopt},
      {"import(\"a\" + b)", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graph::parse_dynamic_import_text(c.text), c.target) << c.text;
  }
}

TEST(ImportExtraction, DeclarationText) {
  const TextCase cases[] = {
      {"import java.util.List;", "java.util.List"},
      {"import static java.lang.Math.max;", "static java.lang.Math.max"},
      {"export { a } from './a'", "./a"},
      {"import x from 'a' // from 'b'", "b"},
      {"import foo.bar.Baz", "foo.bar.Baz"},
      {"  import Foundation  ", "Foundation"},
      {"importimport x;;", "x"},
      {"import ;", std::nullopt},
      {"import " + std::string(513, 'a'), std::nullopt},
      {"import " + std::string(300, 'a'), std::string(240, 'a')},
      // The leading words are stripped in the order import, export, static.
      {"exportimport x", "import x"},
      {"staticimport x", "import x"},
      {"import export static x", "export static x"},
      // Quotes go before semicolons, so a spaced semicolon keeps the quote.
      {"import a from 'b' ;", "b'"},
      {"import x from'y'", "x from'y"},
      {"import a from ''", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graph::parse_import_declaration_text(c.text), c.target) << c.text;
  }
}

struct NodeCase {
  std::string language;
  std::string source;
  std::vector<std::string> targets;
};

std::vector<std::string> import_targets(const std::string& language, const std::string& source) {
  auto x = graph::parse_symbols_and_edges_tree_sitter("f", source, language, "f::module::f");
  EXPECT_TRUE(x.has_value()) << language << ": " << source;
  std::vector<std::string> out;
  if (!x) return out;
  for (const auto& e : x->edges) {
    if (e.edge_type == "imports") out.push_back(e.target_ref);
  }
  return out;
}

TEST(ImportExtraction, TargetsByNodeKind) {
  const NodeCase cases[] = {
      {"typescript", "import \"./styles.css\";\n", {"./styles.css"}},
      {"typescript", "import { type A, b as c } from \"./m\";\n", {"./m"}},
      {"typescript", "import foo = require(\"bar\");\n", {"bar"}},
      {"typescript", "export * from \"./a\";\nexport { x as y } from \"./b\";\n", {"./a", "./b"}},
      // An export without a from part names no module.
      {"typescript", "export const x = 1;\nexport default function f() {}\n", {}},
      {"javascript", "const fs = require(\"fs\");\n", {"fs"}},
      {"javascript", "import(name);\nimport(`x`);\n", {}},
      // A template that only puts a root before a literal path names that
      // path under the root; any other template names nothing.
      {"javascript",
       "require(`${ROOT}/lib/a`);\nrequire(`${a}${b}/c`);\nrequire(`lib/${x}`);\nrequire(`${R}/x/${y}`);\n"
       "require(`${R}`);\n",
       {"${ROOT}/lib/a"}},
      {"python", "from pkg.mod import a, b as c\n", {"pkg.mod"}},
      {"python", "from . import x\n", {"."}},
      {"python", "import os.path\n", {"os.path"}},
      {"python", "import numpy as np\n", {"numpy"}},
      {"python", "loader.run()\nload(\"x\")\n", {"(\"x\")"}},
      {"ruby", "require \"json\"\nrequire_relative \"lib/x\"\nload \"a.rb\"\n", {"json", "lib/x", "a.rb"}},
      // The require/load prefix counts only when the callee is that word.
      {"ruby", "loader.run()\nrequirement \"x\"\nKernel.require \"y\"\n", {}},
      // A group gives one target per leaf, as a `use` of each would.
      {"rust", "use std::io::{self, Read};\npub use a::b;\n", {"std::io", "std::io::Read", "a::b"}},
      {"rust", "use crate::{a::B, c::{d, e as f}};\n", {"crate::a::B", "crate::c::d", "crate::c::e as f"}},
      {"rust", "mod foo;\nmod bar { }\n", {"foo"}},
      {"c", "#include <stdio.h>\n#include \"util.h\"\n", {"<stdio.h>", "util.h"}},
      {"java", "import java.util.List;\nimport static java.lang.Math.max;\n",
       {"java.util.List", "static java.lang.Math.max"}},
      // A single declaration and its import_spec both name fmt, without
      // the spec's alias or dot.
      {"go", "package main\nimport \"fmt\"\n", {"fmt", "fmt"}},
      {"go", "package main\nimport . `fmt`\n", {"fmt", "fmt"}},
      {"go", "package main\nimport f \"fmt\"\nimport _ \"net/http/pprof\"\n",
       {"fmt", "fmt", "net/http/pprof", "net/http/pprof"}},
      // A group names nothing itself; its specs do.
      {"go", "package main\nimport (\n  \"os\"\n  str \"strings\"\n)\n", {"os", "strings"}},
      // The alias stays on the target, as on a group's leaf.
      {"rust", "use a::b as c;\nextern crate foo;\nuse r#async::x;\n", {"a::b as c", "async::x"}},
      {"csharp", "global using System.Linq;\n", {"global using System.Linq"}},
      {"php", "<?php\nuse A\\{B, C};\n", {"A\\B", "A\\C"}},
      {"kotlin", "import foo.*\n", {"foo.*"}},
      {"dart", "import 'package:a/b.dart';\n", {"package:a/b.dart"}},
      {"dart", "import 'x.dart' as y;\nexport 'z.dart' show A;\n", {"x.dart", "z.dart"}},
      {"kotlin", "import foo.bar.Baz\n", {"foo.bar.Baz"}},
      {"swift", "import Foundation\n", {"Foundation"}},
      {"csharp", "using System.Text;\nusing static System.Math;\n", {"System.Text", "static System.Math"}},
      {"php", "<?php\nuse App\\Models\\User;\nclass A { use LoggerTrait; }\n", {"App\\Models\\User", "LoggerTrait"}},
      {"php", "<?php\nuse App\\Models\\User as U;\nuse function App\\f as g;\n", {"App\\Models\\User", "App\\f"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(import_targets(c.language, c.source), ElementsAreArray(c.targets)) << c.language << ": " << c.source;
  }
}

TEST(ImportExtraction, RustGroupUseLeaves) {
  struct LeafCase {
    std::string path;
    std::vector<std::string> leaves;
  } cases[] = {
      {"crate::{a::B, c::{d, e}}", {"crate::a::B", "crate::c::d", "crate::c::e"}},
      {"std::io::{self, Read as R, Write}", {"std::io", "std::io::Read as R", "std::io::Write"}},
      {"super::{*, x::{self as y}}", {"super::*", "super::x as y"}},
      // Line breaks, trailing commas and comments inside the group.
      {"crate::{\n    a, // the first\n    b::{/* none */ c,},\n}", {"crate::a", "crate::b::c"}},
      {"{a, b::c}", {"a", "b::c"}},
      // No group, or one that does not close: nothing to expand.
      {"crate::a::B", {}},
      {"crate::{a, b", {}},
      {"crate::{a}}", {}},
      {"crate::{a, /* b }", {}},
  };
  for (const LeafCase& c : cases) {
    EXPECT_EQ(graph::rust_use_leaves(c.path), c.leaves) << c.path;
  }
  // Bounded: a group of more than 256 leaves, or nested deeper than 64.
  std::string wide = "a::{";
  for (int i = 0; i < 300; ++i) wide += "x" + std::to_string(i) + ",";
  EXPECT_TRUE(graph::rust_use_leaves(wide + "}").empty());
  EXPECT_EQ(graph::rust_use_leaves(std::string(200, '{') + "x" + std::string(200, '}')), std::vector<std::string>{});
}

TEST(ImportExtraction, BindingsComeFromTheStatementText) {
  auto x = graph::parse_symbols_and_edges_tree_sitter(
      "a.ts", "import { type A, b as c } from \"./m\";\nconst fs = require(\"fs\");\n", "typescript",
      "a.ts::module::a.ts");
  ASSERT_TRUE(x.has_value());
  ASSERT_EQ(x->edges.size(), 2u);
  const auto& first = x->edges[0];
  EXPECT_EQ(first.target_ref, "./m");
  EXPECT_TRUE(first.is_type_only);
  EXPECT_EQ(first.import_bindings, (std::vector<graph::ImportBinding>{{"A", "A"}, {"b", "c"}}));
  const auto& second = x->edges[1];
  EXPECT_EQ(second.target_ref, "fs");
  EXPECT_FALSE(second.is_type_only);
  // The declared name holds the module object, as `import * as fs` would.
  EXPECT_EQ(second.import_bindings, (std::vector<graph::ImportBinding>{{"*", "fs"}}));

  auto py = graph::parse_symbols_and_edges_tree_sitter("m.py", "from pkg.mod import a, b as c\n", "python",
                                                       "m.py::module::m.py");
  ASSERT_TRUE(py.has_value());
  ASSERT_EQ(py->edges.size(), 1u);
  EXPECT_EQ(py->edges[0].import_bindings, (std::vector<graph::ImportBinding>{{"a", "a"}, {"b", "c"}}));
}

}  // namespace
