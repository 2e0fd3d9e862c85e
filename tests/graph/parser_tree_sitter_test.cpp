#include "graph/parser_tree_sitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Summary {
  std::vector<std::string> definitions;  // "{nodeType} {name}"
  std::vector<std::string> calls;        // "{source name or 'module'}->{target}"
  std::vector<std::string> imports;      // targets
};

std::string module_key(const std::string& path) { return path + "::module::" + path; }

Summary summarize(const graph::SymbolExtraction& x, const std::string& path) {
  Summary s;
  for (const auto& d : x.symbols) s.definitions.push_back(d.node_type + " " + d.name);
  for (const auto& e : x.edges) {
    if (e.edge_type == "imports") {
      s.imports.push_back(e.target_ref);
    } else {
      std::string source = e.source_node_key == module_key(path)
                               ? "module"
                               : e.source_node_key.substr(e.source_node_key.rfind("::") + 2);
      s.calls.push_back(source + "->" + e.target_ref);
    }
  }
  return s;
}

graph::SymbolExtraction parse(const std::string& language, const std::string& source,
                              const std::string& path = "src/sample") {
  return graph::parse_symbols_and_edges(path, source, language, module_key(path));
}

struct LanguageCase {
  std::string language;
  std::string source;
  std::vector<std::string> definitions;
  std::vector<std::string> calls;
  std::vector<std::string> imports;
};

TEST(TreeSitterCollector, CleanSampleOfEveryLanguage) {
  const LanguageCase cases[] = {
      {"typescript",
       "import { readFile } from \"./io\";\n"
       "interface Shape { area(): number }\n"
       "type Id = string;\n"
       "enum Color { Red }\n"
       "class Box { size() { return measure(this); } }\n"
       "const load = () => readFile(\"x\");\n",
       {"interface Shape", "type Id", "class Color", "class Box", "function size", "function load"},
       {"size->measure", "load->readFile"},
       {"./io"}},
      {"tsx",
       "import React from \"react\";\n"
       "export function App() { return <div>{render()}</div>; }\n",
       {"function App"},
       {"App->render"},
       {"react"}},
      {"javascript",
       "const fs = require(\"fs\");\n"
       "class A { m() { helper(); } }\n"
       "function top() { return top(); }\n",
       {"class A", "function m", "function top"},
       {"m->helper", "top->top"},
       {"fs"}},
      {"python",
       "from pkg.mod import a\n"
       "import os\n\n"
       "class Foo:\n"
       "    def m(self):\n"
       "        helper(1)\n\n"
       "def f(n):\n"
       "    return f(n - 1)\n",
       {"class Foo", "function m", "function f"},
       {"m->helper", "f->f"},
       {"pkg.mod", "os"}},
      {"rust",
       "use std::io::Read;\n"
       "mod util;\n"
       "struct S { a: i32 }\n"
       "fn main() { helper(1); }\n",
       {"module util", "class S", "function main"},
       {"main->helper"},
       {"std::io::Read", "util"}},
      {"go",
       "package main\n\n"
       "import \"fmt\"\n\n"
       "type S struct{}\n\n"
       "func (s *S) M() { fmt.Println(1) }\n",
       {"class S", "function M"},
       {"M->fmt.Println"},
       {"fmt", "fmt"}},
      {"java",
       "import java.util.List;\n\n"
       "class A {\n"
       "  void m() { helper(); }\n"
       "}\n",
       {"class A", "function m"},
       {"m->helper"},
       {"java.util.List"}},
      {"kotlin",
       "import foo.bar.Baz\n\n"
       "class A {\n"
       "  fun m() { helper(); box.open() }\n"
       "}\n",
       {"class A", "function m"},
       {"m->helper", "m->box.open"},
       {"foo.bar.Baz"}},
      {"dart",
       "import 'package:a/b.dart';\n"
       "class A {\n"
       "  void m() {\n"
       "    foo(1);\n"
       "  }\n"
       "}\n"
       "int top(int x) => x;\n"
       "mixin M {}\n",
       {"class A", "function m", "function top", "class M"},
       {"m->foo"},
       {"package:a/b.dart"}},
      {"swift",
       "import Foundation\n"
       "class A {\n"
       "  func m() { helper(1); box.open() }\n"
       "}\n"
       "protocol P {}\n",
       {"class A", "function m", "interface P"},
       {"m->helper", "m->box.open"},
       {"Foundation"}},
      {"c",
       "#include \"util.h\"\n"
       "struct S { int a; };\n"
       "int add(int a) { return helper(a); }\n",
       {"class S", "function add"},
       {"add->helper"},
       {"util.h"}},
      {"cpp",
       "#include <vector>\n"
       "namespace app {\n"
       "class A { public: void m() { go(); } void d(); };\n"
       "int *area(int w) { return scale(w); }\n"
       "}\n",
       {"module app", "class A", "function m", "function d", "function area"},
       {"m->go", "area->scale"},
       {"<vector>"}},
      {"csharp",
       "using System.Text;\n"
       "namespace N {\n"
       "  class A { void M() { Helper(); } }\n"
       "  interface I {}\n"
       "}\n",
       {"module N", "class A", "function M", "interface I"},
       {"M->Helper"},
       {"System.Text"}},
      {"ruby",
       "require \"json\"\n"
       "class A\n"
       "  def m\n"
       "    helper(1)\n"
       "    box.open\n"
       "  end\n"
       "end\n",
       {"class A", "function m"},
       {"m->helper", "m->open"},
       {"json"}},
      {"php",
       "<?php\n"
       "use App\\Models\\User;\n"
       "class A {\n"
       "  function m() { helper(1); $this->run(); }\n"
       "}\n",
       {"class A", "function m"},
       {"m->helper", "m->run"},
       {"App\\Models\\User"}},
  };
  std::vector<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    covered.push_back(c.language);
    auto x = parse(c.language, c.source);
    EXPECT_EQ(x.parser_engine, "tree_sitter");
    Summary s = summarize(x, "src/sample");
    EXPECT_THAT(s.definitions, ElementsAreArray(c.definitions));
    EXPECT_THAT(s.calls, ElementsAreArray(c.calls));
    EXPECT_THAT(s.imports, ElementsAreArray(c.imports));
    for (const auto& e : x.edges) {
      EXPECT_EQ(e.edge_source, "tree_sitter");
      EXPECT_EQ(e.precision_class, "syntactic_ast");
      EXPECT_EQ(e.resolution_status, "unresolved_text_ref");
      EXPECT_EQ(e.file_path, "src/sample");
    }
  }
  auto languages = graph::tree_sitter_languages();
  EXPECT_THAT(covered, ElementsAreArray(languages.begin(), languages.end()));
}

TEST(TreeSitterCollector, SyntaxErrorSendsWholeFileToFallback) {
  auto x = parse("typescript", "import { a } from \"./a\";\nfunction ok() { call(); }\nfunction broken( {\n");
  EXPECT_EQ(x.parser_engine, "regex");
  for (const auto& e : x.edges) {
    EXPECT_EQ(e.edge_source, "regex");
    EXPECT_EQ(e.precision_class, "heuristic_regex");
  }
  // A language without a grammar goes to the fallback too.
  EXPECT_EQ(parse("cobol", "x\n").parser_engine, "regex");
}

TEST(TreeSitterCollector, EdgesRecordLinesKindsAndSourceTypes) {
  auto x = parse("python",
                 "import os\n"
                 "class Foo:\n"
                 "    x = make()\n"
                 "    def m(self):\n"
                 "        helper(1)\n",
                 "m.py");
  ASSERT_EQ(x.edges.size(), 3u);
  EXPECT_EQ(x.edges[0].source_node_key, "m.py::module::m.py");
  EXPECT_EQ(x.edges[0].source_node_type, "module");
  EXPECT_EQ(x.edges[0].line, 1u);
  EXPECT_EQ(x.edges[1].source_node_key, "m.py::class::Foo");
  EXPECT_EQ(x.edges[1].source_node_type, "class");
  EXPECT_EQ(x.edges[1].target_ref, "make");
  EXPECT_EQ(x.edges[1].line, 3u);
  EXPECT_EQ(x.edges[2].source_node_key, "m.py::function::m");
  EXPECT_EQ(x.edges[2].source_node_type, "function");
  EXPECT_EQ(x.edges[2].line, 5u);
  ASSERT_EQ(x.symbols.size(), 2u);
  EXPECT_EQ(x.symbols[0], (graph::SymbolDraft{"Foo", "class Foo:", "class", 2, 5}));
  EXPECT_EQ(x.symbols[1], (graph::SymbolDraft{"m", "def m(self):", "function", 4, 5}));
}

TEST(TreeSitterCollector, NamesFromSurroundingsAndUnnamedDefinitions) {
  auto x = parse("javascript",
                 "const fetchUser = () => { get(); };\n"
                 "run(() => { inner(); });\n"
                 "(function () { anon(); })();\n");
  Summary s = summarize(x, "src/sample");
  EXPECT_THAT(s.definitions, ElementsAre("function fetchUser", "function run"));
  // The anonymous function expression is transparent: its call starts at the
  // module key.
  EXPECT_THAT(s.calls, ElementsAre("fetchUser->get", "module->run", "run->inner",
                                   "module->(function () { anon(); })", "module->anon"));
}

TEST(TreeSitterCollector, CallRepeatsAndStopWords) {
  auto x = parse("javascript",
                 "function a() { f(); f();\n f(); }\n"
                 "function b() { f(); } function c() { f(); }\n"
                 "const fs = require(\"fs\");\n");
  Summary s = summarize(x, "src/sample");
  EXPECT_THAT(s.calls, ElementsAre("a->f", "a->f", "b->f", "c->f"));
  EXPECT_THAT(s.imports, ElementsAre("fs"));
}

TEST(TreeSitterCollector, DartFunctionBodiesBelongToTheirSignature) {
  auto x = parse("dart",
                 "class A {\n"
                 "  void m() {\n"
                 "    this.bar(1);\n"
                 "  }\n"
                 "  int get size => 1;\n"
                 "}\n"
                 "void main() {\n"
                 "  void inner() {}\n"
                 "  print(A().m());\n"
                 "}\n");
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  // Calls are a selector with arguments after a primary and its selectors.
  EXPECT_THAT(summarize(x, "src/sample").calls, ElementsAre("m->this.bar", "main->print", "main->A", "main->A().m"));
  ASSERT_EQ(x.symbols.size(), 5u);
  EXPECT_EQ(x.symbols[0], (graph::SymbolDraft{"A", "class A {", "class", 1, 6}));
  EXPECT_EQ(x.symbols[1], (graph::SymbolDraft{"m", "void m()", "function", 2, 4}));
  EXPECT_EQ(x.symbols[2].name, "size");
  EXPECT_EQ(x.symbols[3], (graph::SymbolDraft{"main", "void main()", "function", 7, 10}));
  EXPECT_EQ(x.symbols[4], (graph::SymbolDraft{"inner", "void inner()", "function", 8, 8}));
}

TEST(TreeSitterCollector, CFunctionsAreNamedByTheirDeclarator) {
  auto x = parse("c",
                 "int proto(int);\n"
                 "static int *make(void) {\n"
                 "  return alloc(1);\n"
                 "}\n");
  Summary s = summarize(x, "src/sample");
  EXPECT_THAT(s.definitions, ElementsAre("function proto", "function make"));
  EXPECT_THAT(s.calls, ElementsAre("make->alloc"));
  ASSERT_EQ(x.symbols.size(), 2u);
  EXPECT_EQ(x.symbols[1].start_line, 2u);
  EXPECT_EQ(x.symbols[1].end_line, 4u);

  // Reference, pointer and parenthesized declarators between the definition
  // and its function_declarator; the innermost one names the function.
  auto y = parse("cpp",
                 "int& get() { return a(); }\n"
                 "const char* const* names() { return b(); }\n"
                 "int (*getfp())(int) { return c(); }\n"
                 "A::~A() { d(); }\n");
  Summary t = summarize(y, "src/sample");
  EXPECT_THAT(t.definitions, ElementsAre("function get", "function names", "function getfp", "function A::~A"));
  EXPECT_THAT(t.calls, ElementsAre("get->a", "names->b", "getfp->c", "~A->d"));
}

TEST(TreeSitterCollector, NameSearchClimbsAtMostThreeAncestors) {
  // The arrow function's parent, grandparent and great-grandparent: two
  // arrays and the declarator that names it.
  auto near = parse("javascript", "const f = [[() => g()]];\n");
  EXPECT_THAT(summarize(near, "src/sample").definitions, ElementsAre("function f"));
  EXPECT_THAT(summarize(near, "src/sample").calls, ElementsAre("f->g"));
  // One array more puts the declarator out of reach: no record, and the call
  // starts at the module.
  auto far = parse("javascript", "const f = [[[() => g()]]];\n");
  EXPECT_THAT(summarize(far, "src/sample").definitions, IsEmpty());
  EXPECT_THAT(summarize(far, "src/sample").calls, ElementsAre("module->g"));
  // The inner arrow takes the same name and lines: one record, and its call
  // still starts at the shared key.
  auto nested = parse("javascript", "const a = () => () => g();\n");
  ASSERT_EQ(nested.symbols.size(), 1u);
  EXPECT_EQ(nested.symbols[0], (graph::SymbolDraft{"a", "() => () => g()", "function", 1, 1}));
  EXPECT_THAT(summarize(nested, "src/sample").calls, ElementsAre("a->g"));
}

TEST(TreeSitterCollector, RustModItemIsAModuleAndAnImport) {
  auto x = parse("rust", "mod foo;\n", "lib.rs");
  ASSERT_EQ(x.symbols.size(), 1u);
  EXPECT_EQ(x.symbols[0].node_type, "module");
  EXPECT_EQ(x.symbols[0].name, "foo");
  ASSERT_EQ(x.edges.size(), 1u);
  EXPECT_EQ(x.edges[0].source_node_key, "lib.rs::module::lib.rs");
  EXPECT_EQ(x.edges[0].target_ref, "foo");
}

TEST(TreeSitterCollector, SignatureIsFirstLineCutTo240Characters) {
  std::string params;
  for (int i = 0; i < 100; ++i) params += (i ? ", a" : "a") + std::to_string(i);
  auto x = parse("python", "def f(" + params + "):\n    pass\n");
  ASSERT_EQ(x.symbols.size(), 1u);
  ASSERT_TRUE(x.symbols[0].signature.has_value());
  EXPECT_EQ(*x.symbols[0].signature, ("def f(" + params + "):").substr(0, 240));
}

TEST(TreeSitterCollector, InvalidUtf8ReadsAsEmptyText) {
  auto x = parse("python", "def f():\n    return \"\xff\"\n");
  ASSERT_EQ(x.parser_engine, "tree_sitter");
  ASSERT_EQ(x.symbols.size(), 1u);
  EXPECT_EQ(x.symbols[0].name, "f");
  // The definition's text is not valid UTF-8, so it has no signature.
  EXPECT_EQ(x.symbols[0].signature, std::nullopt);
}

TEST(TreeSitterCollector, DeepTreesDoNotExhaustTheStack) {
  const int depth = 100000;
  std::string source = "x = " + std::string(depth, '[') + "f()" + std::string(depth, ']') + ";\n";
  auto x = parse("javascript", source);
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  Summary s = summarize(x, "src/sample");
  EXPECT_THAT(s.calls, ElementsAre("module->f"));
  EXPECT_THAT(s.definitions, IsEmpty());
}

TEST(TreeSitterCollector, ThreadsParseIndependently) {
  const std::string python = "import os\ndef f():\n    g()\n";
  const std::string go = "package main\nimport \"fmt\"\nfunc main() { fmt.Println() }\n";
  const Summary want_python = summarize(parse("python", python), "src/sample");
  const Summary want_go = summarize(parse("go", go), "src/sample");
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        bool py = (i + t) % 2 == 0;
        Summary got = summarize(parse(py ? "python" : "go", py ? python : go), "src/sample");
        const Summary& want = py ? want_python : want_go;
        if (got.definitions != want.definitions || got.calls != want.calls || got.imports != want.imports) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
