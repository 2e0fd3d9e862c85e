/*
 * Tests the extraction of symbols and edges from source text, run through one entry point for
 * every language `tree_sitter_languages()` lists. `parse` calls the extractor with the file's
 * module key; the result is then flattened into short strings, either by `summarize` (names only)
 * or by `exact_lines` (line numbers, signatures and bindings too), and compared as ordered lists.
 * Two large tables hold one row per language in the order of that list, while smaller tests pin
 * down naming, call attribution, cutting of long text, threads, kept trees and type aliases. The
 * path given to the flattening helper must be the one given to `parse`, because module-level edges
 * are recognised by comparing keys built from it.
 */
#include "graph/parser_tree_sitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A flattened view of one extraction for comparison. Each list keeps the extractor's order and any
// repeats, so matching it with `ElementsAre` checks order and count as well as content. Lines,
// signatures and bindings are dropped here; tests that need those use `exact_lines` or read the
// records directly.
struct Summary {
  std::vector<std::string> definitions;  // "{nodeType} {name}"
  std::vector<std::string> calls;        // "{source name or 'module'}->{target}"
  std::vector<std::string> imports;      // targets
};

// The key that edges outside any definition start from. For `src/sample` it is
// `src/sample::module::src/sample`, the path appearing both as prefix and as name. `parse` hands
// it to the extractor and the flattening helpers rebuild it to recognise such edges, so both sides
// must use this one function.
std::string module_key(const std::string& path) { return path + "::module::" + path; }

// `path` must be the path the extraction was made with. With another one, no source key equals
// `module_key(path)` and a module-level call would show the last part of its key in place of
// `module`. Any edge whose type is not `imports` is listed as a call; the edge type itself is
// checked only in `expect_exact`.
Summary summarize(const graph::SymbolExtraction& x, const std::string& path) {
  Summary s;
  for (const auto& d : x.symbols) s.definitions.push_back(d.node_type + " " + d.name);
  for (const auto& e : x.edges) {
    if (e.edge_type == "imports") {
      s.imports.push_back(e.target_ref);
    } else {
      // Keeps only what follows the last `::` of the source key, so `src/sample::function::size`
      // becomes `size`. A name that contains `::` itself is shortened as well:
      // `src/sample::function::A::~A` gives `~A`, although the definitions list shows the full
      // `A::~A`. Expected calls have to be written in the short form.
      std::string source = e.source_node_key == module_key(path)
                               ? "module"
                               : e.source_node_key.substr(e.source_node_key.rfind("::") + 2);
      // The target is copied as the extractor wrote it, receiver and all, so a row such as
      // `m->box.open` also checks that the receiver was kept.
      s.calls.push_back(source + "->" + e.target_ref);
    }
  }
  return s;
}

// Takes the language first so that tests read naturally; the extractor wants path, source,
// language and then the module key. The default path has no file extension, so the language given
// here is the only hint at the grammar. Pass `path` only when the test looks at keys, and then
// pass the same one to the helper that flattens the result.
graph::SymbolExtraction parse(const std::string& language, const std::string& source,
                              const std::string& path = "src/sample") {
  return graph::parse_symbols_and_edges(path, source, language, module_key(path));
}

// One table row: a source text and the complete lists expected from it. An empty list is a claim
// too, since it states that the source yields none of that kind.
struct LanguageCase {
  std::string language;
  std::string source;
  std::vector<std::string> definitions;
  std::vector<std::string> calls;
  std::vector<std::string> imports;
};

TEST(TreeSitterCollector, CleanSampleOfEveryLanguage) {
  // Rows must stand in the order of `tree_sitter_languages()`, as the check after the loop
  // compares the two lists position by position. The expected names show how kinds are folded
  // together: enums and structs become `class`, a Swift protocol becomes `interface`, a namespace
  // becomes `module`. In the C++ row `void d();` has no body and so gives no definition. In the
  // Rust row `mod util;` appears twice, as a definition and as an import.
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
       {"module app", "class A", "function m", "function area"},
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
       {"m->helper", "m->box.open"},
       {"json"}},
      {"php",
       "<?php\n"
       "use App\\Models\\User;\n"
       "class A {\n"
       "  function m() { helper(1); $this->run(); }\n"
       "}\n",
       {"class A", "function m"},
       {"m->helper", "m->$this->run"},
       {"App\\Models\\User"}},
  };
  // Collects the languages in table order, to be compared with the extractor's own list once every
  // row has run.
  std::vector<std::string> covered;
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so the trace is what tells which language a failure
    // belongs to.
    SCOPED_TRACE(c.language);
    covered.push_back(c.language);
    auto x = parse(c.language, c.source);
    // The engine is checked before the content because an extraction can also come from the
    // `regex` engine, which might happen to give the same lists for a sample this simple.
    EXPECT_EQ(x.parser_engine, "tree_sitter");
    Summary s = summarize(x, "src/sample");
    EXPECT_THAT(s.definitions, ElementsAreArray(c.definitions));
    EXPECT_THAT(s.calls, ElementsAreArray(c.calls));
    EXPECT_THAT(s.imports, ElementsAreArray(c.imports));
    // These four values are the same for each edge of a tree-sitter parse. The target stays a
    // piece of source text at this stage: `unresolved_text_ref` says that no edge has been tied to
    // a definition yet, even where the callee is defined in the same sample, as with `f->f` in
    // Python.
    for (const auto& e : x.edges) {
      EXPECT_EQ(e.edge_source, "tree_sitter");
      EXPECT_EQ(e.precision_class, "syntactic_ast");
      EXPECT_EQ(e.resolution_status, "unresolved_text_ref");
      EXPECT_EQ(e.file_path, "src/sample");
    }
  }
  auto languages = graph::tree_sitter_languages();
  // Fails when the extractor lists a language without a row here, when a row's language leaves
  // that list, or when the orders differ. Adding a grammar therefore means adding a row at the
  // matching place, both here and in `ExactRecordsOfMixedSamples`.
  EXPECT_THAT(covered, ElementsAreArray(languages.begin(), languages.end()));
}

// The third line of the sample opens a parameter list and never closes it, so the parser has to
// recover there. The two lines before it must come out as they would from a file without errors.
TEST(TreeSitterCollector, RecoveredTreeIsUsed) {
  // A syntax error keeps the tree-sitter result: the well-formed nodes
  // around it are read as usual.
  auto x = parse("typescript", "import { a } from \"./a\";\nfunction ok() { call(); }\nfunction broken( {\n");
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  Summary s = summarize(x, "src/sample");
  // `Contains` is used for definitions and calls because the test leaves open what recovery makes
  // of `broken`. Imports are compared exactly, since the broken line holds nothing that could be
  // one.
  EXPECT_THAT(s.definitions, Contains("function ok"));
  EXPECT_THAT(s.calls, Contains("ok->call"));
  EXPECT_THAT(s.imports, ElementsAre("./a"));
  for (const auto& e : x.edges) EXPECT_EQ(e.edge_source, "tree_sitter");
  // A language without a grammar goes to the fallback.
  EXPECT_EQ(parse("cobol", "x\n").parser_engine, "regex");
}

// Reads the records themselves, since `summarize` drops the key prefix, the source type and the
// line. The call `make()` sits in the class body but in no method, so its edge starts at the class
// key; `helper(1)` starts at the innermost definition around it, the method `m`.
TEST(TreeSitterCollector, EdgesRecordLinesKindsAndSourceTypes) {
  auto x = parse("python",
                 "import os\n"
                 "class Foo:\n"
                 "    x = make()\n"
                 "    def m(self):\n"
                 "        helper(1)\n",
                 "m.py");
  // A hard assertion, as the lines below index into the list and would read past its end if an
  // edge were lost.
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
  // Three cases in one source: an arrow function that takes its name from a `const`, a callback
  // passed as an argument, and a function called on the spot. Only the first has a name to take,
  // so it alone becomes a definition.
  auto x = parse("javascript",
                 "const fetchUser = () => { get(); };\n"
                 "run(() => { inner(); });\n"
                 "(function () { anon(); })();\n");
  Summary s = summarize(x, "src/sample");
  EXPECT_THAT(s.definitions, ElementsAre("function fetchUser"));
  // Anonymous functions without a declaration, assignment or property are
  // transparent: their calls start at the module key.
  EXPECT_THAT(s.calls, ElementsAre("fetchUser->get", "module->run", "module->inner",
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
  // In the Dart grammar a function's signature and its body are separate nodes, so the range of a
  // definition has to be put together from both. The sample holds a method, a getter with an arrow
  // body, a top-level function and a function nested in it, so that each pairing is tried.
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
  // Calls are a selector with arguments after a primary and its selectors
  // (or after the previous call of the chain).
  EXPECT_THAT(summarize(x, "src/sample").calls, ElementsAre("m->this.bar", "main->print", "main->A", "main->m"));
  ASSERT_EQ(x.symbols.size(), 5u);
  EXPECT_EQ(x.symbols[0], (graph::SymbolDraft{"A", "class A {", "class", 1, 6}));
  EXPECT_EQ(x.symbols[1], (graph::SymbolDraft{"m", "void m()", "function", 2, 4}));
  EXPECT_EQ(x.symbols[2].name, "size");
  EXPECT_EQ(x.symbols[3], (graph::SymbolDraft{"main", "void main()", "function", 7, 10}));
  EXPECT_EQ(x.symbols[4], (graph::SymbolDraft{"inner", "void inner()", "function", 8, 8}));
}

TEST(TreeSitterCollector, CFunctionsAreNamedByTheirDeclarator) {
  // `proto` is a declaration without a body and must not be listed. `make` returns a pointer,
  // which puts a pointer declarator between the definition and the name; the name still has to be
  // found beneath it.
  auto x = parse("c",
                 "int proto(int);\n"
                 "static int *make(void) {\n"
                 "  return alloc(1);\n"
                 "}\n");
  Summary s = summarize(x, "src/sample");
  EXPECT_THAT(s.definitions, ElementsAre("function make"));
  EXPECT_THAT(s.calls, ElementsAre("make->alloc"));
  ASSERT_EQ(x.symbols.size(), 1u);
  EXPECT_EQ(x.symbols[0].start_line, 2u);
  EXPECT_EQ(x.symbols[0].end_line, 4u);

  // Reference, pointer and parenthesized declarators between the definition
  // and its function_declarator; the innermost one names the function.
  auto y = parse("cpp",
                 "int& get() { return a(); }\n"
                 "const char* const* names() { return b(); }\n"
                 "int (*getfp())(int) { return c(); }\n"
                 "A::~A() { d(); }\n");
  Summary t = summarize(y, "src/sample");
  EXPECT_THAT(t.definitions, ElementsAre("function get", "function names", "function getfp", "function A::~A"));
  // The last entry reads `~A->d` and not `A::~A->d` because `summarize` keeps only what follows
  // the last `::` of the source key. The definitions checked above hold the full name.
  EXPECT_THAT(t.calls, ElementsAre("get->a", "names->b", "getfp->c", "~A->d"));
}

// A method defined out of line with its class path broken over lines is
// named as one line writes it; a name written on one line keeps its blanks.
TEST(TreeSitterCollector, CppNamesWrittenOverLinesReadAsOneLine) {
  // What becomes of a line break depends on what stands before it. After `::` or `<` it disappears
  // together with the indentation; after a comma it turns into one blank. So `detail::wrap<H,`, a
  // break, a tab and `A>` reads `detail::wrap<H, A>`. The last row has no break and shows that the
  // blank in `Box<T, U>` is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"template<class A>\nvoid\nbasic_parser<A>::\n    put(int n)\n{\n  go(n);\n}\n", "basic_parser<A>::put"},
      {"template<class A>\nvoid\nstream<A, true>::\nimpl_type::\nclose()\n{\n  go();\n}\n",
       "stream<A, true>::impl_type::close"},
      {"template<class H, class A>\nauto\nassociated_allocator<\n    detail::wrap<H,\n\tA>, A>::get(A a) { return go(a); }\n",
       "associated_allocator<detail::wrap<H, A>, A>::get"},
      {"void Box<T, U>::fill() { go(); }\n", "Box<T, U>::fill"},
  };
  for (const auto& [source, name] : cases) {
    auto x = parse("cpp", source);
    // The source is added to the message because the rows share these lines. The assertion guards
    // the index on the next line, and it also states that a name spread over lines yields one
    // definition and not several.
    ASSERT_EQ(x.symbols.size(), 1u) << source;
    EXPECT_EQ(x.symbols[0].name, name) << source;
  }
}

TEST(TreeSitterCollector, AnonymousFunctionsAreNamedOnlyByTheirDeclaration) {
  // Named by a declaration, an assignment (the property of a member) and a
  // property; a class field; a named function expression by itself.
  auto named = parse("javascript",
                     "const f = () => a();\n"
                     "obj.handler = function () { b(); };\n"
                     "const o = { run: () => c() };\n"
                     "class K { h = () => d(); }\n"
                     "go(function named() { e(); });\n");
  // An assignment to `obj.handler` gives the plain name `handler`, without the object. In the last
  // statement the function brings its own name, so it is a definition even as an argument; compare
  // `run(() => ...)` in the other tests, where the argument has no name and its calls go to the
  // module.
  EXPECT_THAT(summarize(named, "src/sample").definitions,
              ElementsAre("function f", "function handler", "function run", "class K", "function h",
                          "function named"));
  EXPECT_THAT(summarize(named, "src/sample").calls,
              ElementsAre("f->a", "handler->b", "run->c", "h->d", "module->go", "named->e"));
  // Inside an array no declaration names it, and its parameter never does.
  auto nested = parse("javascript", "const f = [[() => g()]];\n[1, 2].forEach(item => check(item));\n");
  // Both statements hold an arrow function, and neither counts. `f` names the array and not the
  // function inside it, and `item` is merely the arrow's parameter. The calls `g` and `check`
  // therefore start at the module.
  EXPECT_THAT(summarize(nested, "src/sample").definitions, IsEmpty());
  EXPECT_THAT(summarize(nested, "src/sample").calls, ElementsAre("module->g", "module->[1, 2].forEach", "module->check"));
  // An arrow returned by a named arrow belongs to it.
  auto curried = parse("javascript", "const a = () => () => g();\n");
  ASSERT_EQ(curried.symbols.size(), 1u);
  // The signature is the text of the arrow function, not of the `const` statement: the name comes
  // from the declaration, the range and the signature from the function node. Only the outer arrow
  // is listed, and `g()` inside the inner one is attributed to `a`.
  EXPECT_EQ(curried.symbols[0], (graph::SymbolDraft{"a", "() => () => g()", "function", 1, 1}));
  EXPECT_THAT(summarize(curried, "src/sample").calls, ElementsAre("a->g"));
}

TEST(TreeSitterCollector, RustModItemIsAModuleAndAnImport) {
  // `mod foo;` both declares a module and pulls in another file, so this one item must give a
  // symbol and an edge. The edge starts at the module key of `lib.rs` itself and not at the new
  // module `foo`, whose name is its target.
  auto x = parse("rust", "mod foo;\n", "lib.rs");
  ASSERT_EQ(x.symbols.size(), 1u);
  EXPECT_EQ(x.symbols[0].node_type, "module");
  EXPECT_EQ(x.symbols[0].name, "foo");
  ASSERT_EQ(x.edges.size(), 1u);
  EXPECT_EQ(x.edges[0].source_node_key, "lib.rs::module::lib.rs");
  EXPECT_EQ(x.edges[0].target_ref, "foo");
}

TEST(TreeSitterCollector, SignatureIsFirstLineCutTo240Characters) {
  // Builds `a0, a1, ... a99`: 290 characters of names and 198 of separators, 488 in all. With `def
  // f(` before and `):` after, the first line has 496 characters, well over the limit of 240, so
  // the cut falls inside the parameter list.
  std::string params;
  for (int i = 0; i < 100; ++i) params += (i ? ", a" : "a") + std::to_string(i);
  auto x = parse("python", "def f(" + params + "):\n    pass\n");
  ASSERT_EQ(x.symbols.size(), 1u);
  ASSERT_TRUE(x.symbols[0].signature.has_value());
  // The expected value is cut by bytes with `substr`, which equals a cut by characters here
  // because the line is plain ASCII. `LongNamesAndTargetsAreCutOrDropped` covers text where the
  // two differ.
  EXPECT_EQ(*x.symbols[0].signature, ("def f(" + params + "):").substr(0, 240));
}

TEST(TreeSitterCollector, InvalidUtf8ReadsAsEmptyText) {
  // The byte `0xFF` cannot occur in valid UTF-8. It lies in the body of `f`, so the text of the
  // whole definition fails to decode, while the name node covers only the byte `f` and still reads
  // well. The symbol is therefore kept, and just its signature is left unset.
  auto x = parse("python", "def f():\n    return \"\xff\"\n");
  ASSERT_EQ(x.parser_engine, "tree_sitter");
  ASSERT_EQ(x.symbols.size(), 1u);
  EXPECT_EQ(x.symbols[0].name, "f");
  // The definition's text is not valid UTF-8, so it has no signature.
  EXPECT_EQ(x.symbols[0].signature, std::nullopt);
}

TEST(TreeSitterCollector, DeepTreesDoNotExhaustTheStack) {
  // One hundred thousand nested arrays with a call in the innermost. A walk that called itself for
  // each level would need at least that many stack frames. The call must still be found at the
  // bottom and attributed to the module, so giving up at some depth would fail as well.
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
  // The reference results are made on the main thread before any other starts. The threads only
  // read them afterwards, so no lock is needed.
  const Summary want_python = summarize(parse("python", python), "src/sample");
  const Summary want_go = summarize(parse("go", go), "src/sample");
  // One counter for each thread, sized before the threads start. Each thread writes to its own
  // element and the vector does not grow meanwhile, so the counters need no lock either.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    // Everything else is captured by reference and outlives them, as they are joined in this same
    // function.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Makes each thread switch language on every round: threads 0 and 2 begin with Python, 1
        // and 3 with Go. Different grammars are thus in use side by side, and within one thread a
        // parse follows one of the other language, which would expose parser state left over from
        // the round before.
        bool py = (i + t) % 2 == 0;
        Summary got = summarize(parse(py ? "python" : "go", py ? python : go), "src/sample");
        const Summary& want = py ? want_python : want_go;
        // Differences are counted here and asserted once after the join, so a failure shows how
        // many of a thread's 50 rounds went wrong.
        if (got.definitions != want.definitions || got.calls != want.calls || got.imports != want.imports) {
          ++mismatches[t];
        }
      }
    });
  }
  // All threads must be finished before `mismatches` is read; the join also makes their writes
  // visible to this thread.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A parse whose thread keeps its trees hands over a live tree and reads the
// same; the keeping ends when unset and never reaches other threads.
TEST(TreeSitterCollector, KeptTreesOutliveTheParseAndChangeNoResult) {
  // Three parses could wrongly leave a tree behind: this one before the keeping starts, the Python
  // one on another thread, and the last one after it is unset. Just the single parse between
  // setting and unsetting on this thread should do so, hence the expected size of 1 further down.
  const std::string cpp = "#include <x.h>\nnamespace a {\nint f() { return g(); }\n}\n";
  const Summary want = summarize(parse("cpp", cpp), "src/sample");
  // The thread is given a pointer to this object, so it has to stay alive until the keeping is
  // unset with `nullptr`.
  graph::KeptTrees kept;
  graph::keep_trees_on_this_thread(&kept);
  const Summary got = summarize(parse("cpp", cpp), "src/sample");
  // The other thread runs and is joined while keeping is still on for this one. If the setting
  // were shared between threads, its Python tree would be added to `kept` as well.
  std::thread([&] { (void)parse("python", "def f():\n    g()\n"); }).join();
  graph::keep_trees_on_this_thread(nullptr);
  (void)parse("cpp", cpp);
  EXPECT_EQ(got.definitions, want.definitions);
  EXPECT_EQ(got.calls, want.calls);
  EXPECT_EQ(got.imports, want.imports);
  ASSERT_EQ(kept.trees.size(), 1u);
  // Reads the tree after the parse that made it has returned. The root type and child count can
  // only be right if the tree was handed over alive. The function is a child of the namespace, so
  // it does not count among the root's named children.
  const TSNode root = ts_tree_root_node(kept.trees[0]);
  EXPECT_STREQ(ts_node_type(root), "translation_unit");
  EXPECT_EQ(ts_node_named_child_count(root), 2u);  // the include and the namespace
  // A move must take the trees out of the source object, so that just one of the two objects lists
  // them. The old object is read on the next line on purpose, to check that it was left empty.
  graph::KeptTrees moved = std::move(kept);
  EXPECT_TRUE(kept.trees.empty());
  EXPECT_EQ(moved.trees.size(), 1u);
}

// Every definition and edge of one extraction, one line each, in list order:
// "{nodeType} {name} {start}-{end} | {signature}" and
// "{edgeType} {source key less the path} -> {target} @{line}[ type-only] (bindings)".
std::vector<std::string> exact_lines(const graph::SymbolExtraction& x, const std::string& path) {
  // Symbols come first and edges after them, each in its own list's order. How the two interleave
  // in the source is not visible in the result, but the line numbers are.
  std::vector<std::string> out;
  for (const auto& d : x.symbols) {
    out.push_back(d.node_type + " " + d.name + " " + std::to_string(d.start_line) + "-" +
                  std::to_string(d.end_line) + " | " + d.signature.value_or("<none>"));
  }
  const std::string prefix = path + "::";
  for (const auto& e : x.edges) {
    // Unlike `summarize`, this keeps the node type and the full name: `app/sample::function::load`
    // becomes `function::load`, and a C++ constructor stays `function::Server::Server`. A key that
    // does not start with the path is written whole behind a `?`, so a wrong key shows up in the
    // failure message and is not cut into something plausible.
    std::string source = e.source_node_key == module_key(path) ? "module"
                         : e.source_node_key.rfind(prefix, 0) == 0 ? e.source_node_key.substr(prefix.size())
                                                                   : "?" + e.source_node_key;
    std::string line = e.edge_type + " " + source + " -> " + e.target_ref + " @" + std::to_string(e.line);
    // The marker and the bindings are appended only when present, so an expected line without them
    // also states that the edge has none.
    if (e.is_type_only) line += " type-only";
    for (const auto& b : e.import_bindings) line += " (" + b.imported_name + "," + b.local_name + ")";
    out.push_back(line);
  }
  return out;
}

// `lines` is the full output of `exact_lines` for the source, definitions first. As the comparison
// is exact, any extra record fails the row just as a lost one does.
struct ExactCase {
  std::string language;
  std::string source;
  std::vector<std::string> lines;
};

// Runs one row, then checks on each edge what the lines do not show. The path is passed on to both
// `parse` and `exact_lines`, which have to agree for the prefix to be stripped.
void expect_exact(const ExactCase& c, const std::string& path = "app/sample") {
  SCOPED_TRACE(c.language + ":\n" + c.source);
  auto x = parse(c.language, c.source, path);
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  EXPECT_THAT(exact_lines(x, path), ElementsAreArray(c.lines));
  for (const auto& e : x.edges) {
    EXPECT_EQ(e.edge_source, "tree_sitter");
    EXPECT_EQ(e.resolution_status, "unresolved_text_ref");
    EXPECT_EQ(e.precision_class, "syntactic_ast");
    // The source type is stored beside the key but must match what can be worked out from the key
    // alone. For `app/sample::class::Store` both have to say the same kind, so code may rely on
    // either.
    EXPECT_EQ(e.source_node_type, graph::infer_source_node_type(e.source_node_key));
    EXPECT_EQ(e.file_path, path);
    // The two kinds of edge follow different rules. An import starts at the module, even when it
    // is written inside a function, and may carry bindings or be type-only. A call can start at
    // any definition but has neither, and no third edge type is accepted.
    if (e.edge_type == "imports") {
      EXPECT_EQ(e.source_node_key, module_key(path));
    } else {
      EXPECT_EQ(e.edge_type, "calls");
      EXPECT_THAT(e.import_bindings, IsEmpty());
      EXPECT_FALSE(e.is_type_only);
    }
  }
}

// A realistic file per language: every definition with its lines and
// signature, and every edge with its source, line and bindings.
TEST(TreeSitterCollector, ExactRecordsOfMixedSamples) {
  const ExactCase cases[] = {
      {"typescript",
       R"src(import type { Config } from "./config";
import React, { useState as useS } from "react";
import * as path from "path";
export * from "./reexport";
export { helper as h } from "./helpers";
export const VERSION = "1.0";

interface Repo {
  find(id: string): User;
}
type UserId = string;
enum Role { Admin, Guest }

export class UserService {
  constructor(private repo: Repo) {}
  async load(id: UserId) {
    const u = this.repo.find(id);
    log(u); log(u);
    return format(u);
  }
}

export function boot() {
  const svc = new UserService(makeRepo());
  items.map((x) => transform(x));
  return import("./lazy");
}
)src",
       {
           "interface Repo 8-10 | interface Repo {",
           "type UserId 11-11 | type UserId = string;",
           "class Role 12-12 | enum Role { Admin, Guest }",
           "class UserService 14-21 | class UserService {",
           "function constructor 15-15 | constructor(private repo: Repo) {}",
           "function load 16-20 | async load(id: UserId) {",
           "function boot 23-27 | function boot() {",
           "imports module -> ./config @1 type-only (Config,Config)",
           "imports module -> react @2 (default,React) (useState,useS)",
           "imports module -> path @3 (*,path)",
           "imports module -> ./reexport @4 (*,*re_export*)",
           "imports module -> ./helpers @5 (helper,h)",
           "calls function::load -> this.repo.find @17",
           "calls function::load -> log @18",
           "calls function::load -> format @19",
           "calls function::boot -> UserService @24",
           "calls function::boot -> makeRepo @24",
           "calls function::boot -> items.map @25",
           "calls function::boot -> transform @25",
           "imports module -> ./lazy @26 (*,*module_object*)",
       }},
      {"tsx",
       R"src(import { useEffect } from "react";
import type { Props } from "./types";

export default function Panel({ title }: Props) {
  useEffect(() => { track("view"); }, []);
  const onClick = () => save(title);
  return <Button onClick={onClick}>{format(title)}</Button>;
}

const Header = function () {
  return <h1>{t("head")}</h1>;
};
)src",
       {
           "function Panel 4-8 | function Panel({ title }: Props) {",
           "function onClick 6-6 | () => save(title)",
           "function Header 10-12 | function () {",
           "imports module -> react @1 (useEffect,useEffect)",
           "imports module -> ./types @2 type-only (Props,Props)",
           "calls function::Panel -> useEffect @5",
           "calls function::Panel -> track @5",
           "calls function::onClick -> save @6",
           "calls function::Panel -> format @7",
           "calls function::Header -> t @11",
       }},
      {"javascript",
       R"src(const fs = require("fs");
const { join } = require("path");
import def, * as ns from "./ns";

class Queue extends Base {
  push(item) {
    this.items.push(item);
    super.push(item);
  }
  *drain() { yield this.items.shift(); }
}

function* gen() { yield next(); }

module.exports = { Queue };
run(function named() { inner(); });
app.get("/x", async (req, res) => res.send(render(req)));
)src",
       {
           "class Queue 5-11 | class Queue extends Base {",
           "function push 6-9 | push(item) {",
           "function drain 10-10 | *drain() { yield this.items.shift(); }",
           "function gen 13-13 | function* gen() { yield next(); }",
           "function named 16-16 | function named() { inner(); }",
           "imports module -> fs @1 (*,fs)",
           "imports module -> path @2 (*,*module_object*)",
           "imports module -> ./ns @3 (default,def, * as ns)",
           "calls function::push -> this.items.push @7",
           "calls function::push -> super.push @8",
           "calls function::drain -> this.items.shift @10",
           "calls function::gen -> next @13",
           "calls module -> run @16",
           "calls function::named -> inner @16",
           "calls module -> app.get @17",
           "calls module -> res.send @17",
           "calls module -> render @17",
       }},
      {"python",
       R"src(import os.path
import numpy as np
from . import sibling
from .models import (User, Group)
from typing import List as L, Dict


class Store(Base):
    limit = compute_limit()

    def save(self, item):
        self.items.append(item)
        return validate(item)

    @staticmethod
    def helper():
        def inner():
            return os.path.join("a", "b")
        return inner()


def main():
    s = Store()
    s.save(load_item())
)src",
       {
           "class Store 8-19 | class Store(Base):",
           "function save 11-13 | def save(self, item):",
           "function helper 16-19 | def helper():",
           "function inner 17-18 | def inner():",
           "function main 22-24 | def main():",
           "imports module -> os.path @1",
           "imports module -> numpy @2 (*,np)",
           "imports module -> . @3 (sibling,sibling)",
           "imports module -> .models @4 (User,User) (Group,Group)",
           "imports module -> typing @5 (List,L) (Dict,Dict)",
           "calls class::Store -> compute_limit @9",
           "calls function::save -> self.items.append @12",
           "calls function::save -> validate @13",
           "calls function::inner -> os.path.join @18",
           "calls function::helper -> inner @19",
           "calls function::main -> Store @23",
           "calls function::main -> s.save @24",
           "calls function::main -> load_item @24",
       }},
      {"rust",
       R"src(use std::collections::HashMap;
use crate::util::{self, parse};
pub use self::inner::Api;
mod config;
mod inner {
    pub fn api() -> u32 { helper() }
}

pub struct Server { port: u16 }
enum State { Idle, Busy }
trait Handler { fn handle(&self); }

impl Server {
    pub fn start(&self) -> Result<(), String> {
        let map = HashMap::new();
        self.bind(self.port)?;
        println!("started");
        Ok(())
    }
}

fn r#match() { Server::start(&build()); }
)src",
       {
           "module config 4-4 | mod config;",
           "module inner 5-7 | mod inner {",
           "function api 6-6 | pub fn api() -> u32 { helper() }",
           "class Server 9-9 | pub struct Server { port: u16 }",
           "class State 10-10 | enum State { Idle, Busy }",
           "class Handler 11-11 | trait Handler { fn handle(&self); }",
           "function handle 11-11 | fn handle(&self);",
           "function start 14-19 | pub fn start(&self) -> Result<(), String> {",
           "function match 22-22 | fn r#match() { Server::start(&build()); }",
           "imports module -> std::collections::HashMap @1",
           "imports module -> crate::util @2", "imports module -> crate::util::parse @2",
           "imports module -> self::inner::Api @3",
           "imports module -> config @4",
           "calls function::api -> helper @6",
           "calls function::start -> HashMap::new @15",
           "calls function::start -> self.bind @16",
           "calls function::match -> Server::start @22",
           "calls function::match -> build @22",
       }},
      {"go",
       R"src(package main

import (
	"fmt"
	str "strings"
)
import "os"

type Server struct {
	Name string
}

type Handler interface {
	Serve()
}

func (s *Server) Start() error {
	fmt.Println(str.ToUpper(s.Name))
	return s.listen()
}

func main() {
	srv := &Server{Name: os.Getenv("NAME")}
	go func() { srv.Start() }()
}
)src",
       {
           "class Server 9-11 | Server struct {",
           "class Handler 13-15 | Handler interface {",
           "function Start 17-20 | func (s *Server) Start() error {",
           "function main 22-25 | func main() {",
           "imports module -> fmt @4",
           "imports module -> strings @5 (*,str)",
           "imports module -> os @7",
           "imports module -> os @7",
           "calls function::Start -> fmt.Println @18",
           "calls function::Start -> str.ToUpper @18",
           "calls function::Start -> s.listen @19",
           "calls function::main -> os.Getenv @23",
           "calls function::main -> func() { srv.Start() } @24",
           "calls function::main -> srv.Start @24",
       }},
      {"java",
       R"src(package com.acme;

import java.util.List;
import static java.lang.Math.max;

public class OrderService extends Base implements Api {
    private final Repo repo;

    public OrderService(Repo repo) {
        super(repo);
        this.repo = repo;
    }

    public int total(List<Order> orders) {
        int t = orders.stream().mapToInt(Order::price).sum();
        return max(t, limits.floor());
    }

    enum Status { OPEN, CLOSED }
    interface Listener { void on(Order o); }
}
)src",
       {
           "class OrderService 6-21 | public class OrderService extends Base implements Api {",
           "function OrderService 9-12 | public OrderService(Repo repo) {",
           "function total 14-17 | public int total(List<Order> orders) {",
           "class Status 19-19 | enum Status { OPEN, CLOSED }",
           "interface Listener 20-20 | interface Listener { void on(Order o); }",
           "function on 20-20 | void on(Order o);",
           "imports module -> java.util.List @3",
           "imports module -> static java.lang.Math.max @4",
           "calls function::total -> orders.stream().mapToInt(Order::price).sum @15",
           "calls function::total -> orders.stream().mapToInt @15",
           "calls function::total -> orders.stream @15",
           "calls function::total -> max @16",
           "calls function::total -> limits.floor @16",
       }},
      {"kotlin",
       R"src(package app

import kotlinx.coroutines.launch
import foo.Bar as Baz

typealias Handler = (String) -> Unit

class Repo(private val api: Api) {
    constructor(name: String) : this(Api(name))

    fun load(id: Int): User {
        val user = api.fetch(id)
        println(user)
        return User.from(user)
    }

    companion object {
        fun create() = Repo(defaultApi())
    }
}

object Registry {
    fun register(r: Repo) { items.add(r) }
}
)src",
       {
           "type Handler 6-6 | typealias Handler = (String) -> Unit",
           "class Repo 8-20 | class Repo(private val api: Api) {",
           "function Repo 9-9 | constructor(name: String) : this(Api(name))",
           "function load 11-15 | fun load(id: Int): User {",
           "class Companion 17-19 | companion object {",
           "function create 18-18 | fun create() = Repo(defaultApi())",
           "class Registry 22-24 | object Registry {",
           "function register 23-23 | fun register(r: Repo) { items.add(r) }",
           "imports module -> kotlinx.coroutines.launch @3",
           "imports module -> foo.Bar @4",
           "calls function::Repo -> Api @9",
           "calls function::load -> api.fetch @12",
           "calls function::load -> println @13",
           "calls function::load -> User.from @14",
           "calls function::create -> Repo @18",
           "calls function::create -> defaultApi @18",
           "calls function::register -> items.add @23",
       }},
      {"dart",
       R"src(import 'package:http/http.dart' as http;
import 'src/util.dart';
export 'src/api.dart';

mixin Logging {
  void log(String m) => print(m);
}

class Client extends Base with Logging {
  final String host;
  Client(this.host);

  Future<String> fetch(String path) async {
    final r = await http.get(Uri.parse(host + path));
    log(r.body);
    return decode(r.body);
  }

  int get size => items.length;
}

enum Mode { fast, slow }

void main() {
  Client('x').fetch('/a');
}
)src",
       {
           "class Logging 5-7 | mixin Logging {",
           "function log 6-6 | void log(String m)",
           "class Client 9-20 | class Client extends Base with Logging {",
           "function Client 11-11 | Client(this.host)",
           "function fetch 13-17 | Future<String> fetch(String path)",
           "function size 19-19 | int get size",
           "class Mode 22-22 | enum Mode { fast, slow }",
           "function main 24-26 | void main()",
           "imports module -> package:http/http.dart @1",
           "imports module -> src/util.dart @2",
           "imports module -> src/api.dart @3",
           "calls function::log -> print @6",
           "calls function::fetch -> http.get @14",
           "calls function::fetch -> Uri.parse @14",
           "calls function::fetch -> log @15",
           "calls function::fetch -> decode @16",
           "calls function::main -> Client @25",
           "calls function::main -> fetch @25",
       }},
      {"swift",
       R"src(import Foundation
import UIKit

protocol Loader {
    func load(id: Int) -> Data
}

struct Item {
    let name: String
}

class Feed: Loader {
    init() { super.init() }

    func load(id: Int) -> Data {
        let url = URL(string: base)
        return session.fetch(url!)
    }
}

extension Feed {
    func refresh() { items.forEach { render($0) } }
}

enum Kind { case a, b }
)src",
       {
           "interface Loader 4-6 | protocol Loader {",
           "class Item 8-10 | struct Item {",
           "class Feed 12-19 | class Feed: Loader {",
           "function load 15-18 | func load(id: Int) -> Data {",
           "class Feed 21-23 | extension Feed {",
           "function refresh 22-22 | func refresh() { items.forEach { render($0) } }",
           "class Kind 25-25 | enum Kind { case a, b }",
           "imports module -> Foundation @1",
           "imports module -> UIKit @2",
           "calls class::Feed -> super.init @13",
           "calls function::load -> URL @16",
           "calls function::load -> session.fetch @17",
           "calls function::refresh -> items.forEach @22",
           "calls function::refresh -> render @22",
       }},
      {"c",
       R"src(#include <stdio.h>
#include "util.h"

struct point { int x; int y; };
typedef struct { int w; } size_t2;
enum color { RED, GREEN };

static int area(struct point *p);

int area(struct point *p) {
    return mul(p->x, p->y);
}

int main(void) {
    printf("%d\n", area(&origin));
    return 0;
}
)src",
       {
           "class point 4-4 | struct point { int x; int y; }",
           "class size_t2 5-5 | struct { int w; }",
           "class color 6-6 | enum color { RED, GREEN }",
           "function area 10-12 | int area(struct point *p) {",
           "function main 14-17 | int main(void) {",
           "imports module -> <stdio.h> @1",
           "imports module -> util.h @2",
           "calls function::area -> mul @11",
           "calls function::main -> printf @15",
           "calls function::main -> area @15",
       }},
      {"cpp",
       R"src(#include <vector>
#include "net/socket.h"

namespace net {

class Server : public Base {
public:
    Server(int port);
    void start() { socket_.bind(port_); listen(); }
private:
    int port_;
};

Server::Server(int port) : port_(port) { init(port); }

template <typename T>
T clamp(T v) { return std::max(v, T{}); }

}  // namespace net

int main() { net::Server s(80); s.start(); }
)src",
       {
           "module net 4-19 | namespace net {",
           "class Server 6-12 | class Server : public Base {",
           "function start 9-9 | void start() { socket_.bind(port_); listen(); }",
           "function Server::Server 14-14 | Server::Server(int port) : port_(port) { init(port); }",
           "function clamp 17-17 | T clamp(T v) { return std::max(v, T{}); }",
           "function main 21-21 | int main() { net::Server s(80); s.start(); }",
           "imports module -> <vector> @1",
           "imports module -> net/socket.h @2",
           "calls function::start -> socket_.bind @9",
           "calls function::start -> listen @9",
           "calls function::Server::Server -> init @14",
           "calls function::clamp -> std::max @17",
           "calls function::main -> s.start @21",
       }},
      {"csharp",
       R"src(using System;
using static System.Math;
using IO = System.IO;

namespace Shop.Orders
{
    public interface IRepo { Order Find(int id); }

    public record Line(string Sku, int Qty);

    public struct Money { public decimal Value; }

    public class OrderService : Base
    {
        public OrderService(IRepo repo) : base(repo) { Init(); }

        public decimal Total(Order o)
        {
            var sum = o.Lines.Sum(l => Price(l));
            Console.WriteLine(Max(sum, 0));
            return new Money().Value;
        }
    }

    enum State { Open }
}
)src",
       {
           "module Shop.Orders 5-26 | namespace Shop.Orders",
           "interface IRepo 7-7 | public interface IRepo { Order Find(int id); }",
           "function Find 7-7 | Order Find(int id);",
           "class Line 9-9 | public record Line(string Sku, int Qty);",
           "class Money 11-11 | public struct Money { public decimal Value; }",
           "class OrderService 13-23 | public class OrderService : Base",
           "function OrderService 15-15 | public OrderService(IRepo repo) : base(repo) { Init(); }",
           "function Total 17-22 | public decimal Total(Order o)",
           "class State 25-25 | enum State { Open }",
           "imports module -> System @1",
           "imports module -> static System.Math @2",
           "imports module -> System.IO @3",
           "calls function::OrderService -> Init @15",
           "calls function::Total -> o.Lines.Sum @19",
           "calls function::Total -> Price @19",
           "calls function::Total -> Console.WriteLine @20",
           "calls function::Total -> Max @20",
           "calls function::Total -> Money @21",
       }},
      {"ruby",
       R"src(require "json"
require_relative "lib/helpers"
load "tasks.rb"

module Billing
  class Invoice < Base
    def initialize(items)
      @items = items.map { |i| Line.new(i) }
    end

    def self.build(data)
      new(JSON.parse(data))
    end

    def total
      sum = @items.sum(&:amount)
      format_money sum
      requirements_met?
    end
  end
end

loader.run()
)src",
       {
           "module Billing 5-21 | module Billing",
           "class Invoice 6-20 | class Invoice < Base",
           "function initialize 7-9 | def initialize(items)",
           "function build 11-13 | def self.build(data)",
           "function total 15-19 | def total",
           "imports module -> json @1",
           "imports module -> lib/helpers @2",
           "calls module -> require_relative @2",
           "imports module -> tasks.rb @3",
           "calls function::initialize -> items.map @8",
           "calls function::initialize -> Line.new @8",
           "calls function::build -> JSON.parse @12",
           "calls function::total -> @items.sum @16",
           "calls function::total -> format_money @17",
           "calls function::total -> requirements_met? @18",
           "calls module -> loader.run @23",
       }},
      {"php",
       R"src(<?php
namespace App\Http;

use App\Models\User;
use function App\helpers\slug;

interface Renders { public function render(): string; }

trait Logs {
    public function log($m) { error_log($m); }
}

class UserController extends Controller implements Renders
{
    use Logs;

    public function show(int $id): string
    {
        $user = User::find($id);
        $this->log(sprintf("%d", $id));
        return view('user', ['u' => new UserView($user)]);
    }
}

function helper() { return strlen("x"); }
)src",
       {
           "module App\\Http 2-2 | namespace App\\Http;",
           "interface Renders 7-7 | interface Renders { public function render(): string; }",
           "function render 7-7 | public function render(): string;",
           "class Logs 9-11 | trait Logs {",
           "function log 10-10 | public function log($m) { error_log($m); }",
           "class UserController 13-23 | class UserController extends Controller implements Renders",
           "function show 17-22 | public function show(int $id): string",
           "function helper 25-25 | function helper() { return strlen(\"x\"); }",
           "imports module -> App\\Models\\User @4",
           "imports module -> App\\helpers\\slug @5",
           "calls function::log -> error_log @10",
           "imports module -> Logs @15",
           "calls function::show -> User::find @19",
           "calls function::show -> $this->log @20",
           "calls function::show -> sprintf @20",
           "calls function::show -> view @21",
           "calls function::helper -> strlen @25",
       }},
  };
  std::vector<std::string> covered;
  for (const auto& c : cases) {
    covered.push_back(c.language);
    // Uses the default path `app/sample`, which differs from the one in `parse`, so a key built
    // from a fixed path would not pass both tables.
    expect_exact(c);
  }
  auto languages = graph::tree_sitter_languages();
  // The same guard as in the first table: a language without a row in this one fails here, in
  // addition to the earlier test.
  EXPECT_THAT(covered, ElementsAreArray(languages.begin(), languages.end()));
}

TEST(TreeSitterCollector, ExactRecordsOfAwkwardConstructs) {
  const ExactCase cases[] = {
      // A range loop without a left side once crashed the walk.
      {"go",
       R"src(package m

func drain(ch chan int, xs []int) {
	for range ch {
		flush()
	}
	for i := range xs {
		use(i)
	}
}
)src",
       {
           "function drain 3-10 | func drain(ch chan int, xs []int) {",
           "calls function::drain -> flush @5",
           "calls function::drain -> use @8",
       }},
      // One statement text on one line is one import; a dynamic import in a
      // chain is seen by its own call only; a lone arrow parameter names its
      // arrow function; a namespace re-export keeps its name; a module held
      // by a named object's property is bound to that property.
      {"typescript",
       "import \"a\"; import \"a\";\n"
       "import(\"./a\").then(m => require(\"b\"));\n"
       "export * as ns from \"./x\";\n"
       "import type X from \"./x\";\n"
       "import { default as y, type, typeDefs, type  Z } from \"y\";\n"
       "exports.sync = require(\"./sync\");\n"
       "make().x = require(\"./z\");\n",
       {
           "imports module -> a @1",
           "calls module -> import(\"./a\").then @2",
           "imports module -> ./a @2 (*,*module_object*)",
           "imports module -> b @2 (*,*module_object*)",
           "imports module -> ./x @3 (*,*re_export*:ns)",
           "imports module -> ./x @4 type-only (default,X)",
           "imports module -> y @5 type-only (default,y) (type,type) (typeDefs,typeDefs) (Z,Z)",
           "imports module -> ./sync @6 (*,exports.sync)",
           "calls module -> make @7",
           "imports module -> ./z @7 (*,*module_object*)",
       }},
      // A file-level name for the exports object holds its properties'
      // modules as `exports.x` does; a local of the same name does not.
      {"javascript",
       "var hash = exports;\nhash.hmac = require(\"./hmac\");\n"
       "function f() {\n  var hash = {};\n  hash.core = require(\"./core\");\n}\n",
       {
           "function f 3-6 | function f() {",
           "imports module -> ./hmac @2 (*,exports.hmac)",
           "imports module -> ./core @5 (*,hash.core)",
       }},
      // A file-level name for a member of a module the file requires or
      // imports whole is that module's member; a member of anything else,
      // a chain, or a name declared twice is not.
      {"javascript",
       "const URI = require(\"../\");\nconst fn = URI.equal;\nvar sum = utils.sum;\n"
       "const deep = URI.a.b;\nlet twice = URI.parse;\nvar twice = URI.serialize;\n",
       {
           "imports module -> ../ @1 (*,URI) (equal,fn)",
       }},
      // Decorators belong to the class node: its signature and its calls.
      {"typescript",
       "@Component({ sel: \"x\" })\nclass A {\n  run() {}\n}\n",
       {
           "class A 1-4 | @Component({ sel: \"x\" })",
           "function run 3-3 | run() {}",
           "calls class::A -> Component @1",
       }},
      // CRLF line ends: no "\r" in signatures, lines unchanged.
      {"javascript",
       "class A {}\r\nfunction f(\r\n  a,\r\n) {\r\n  g();\r\n}\r\n",
       {
           "class A 1-1 | class A {}",
           "function f 2-6 | function f(",
           "calls function::f -> g @5",
       }},
      // A python decorator lies outside the function node.
      {"python",
       "@app.route(\"/x\")\ndef handler():\n    pass\n",
       {
           "function handler 2-3 | def handler():",
           "calls module -> app.route @1",
       }},
      // An import inside a function still starts at the module.
      {"rust",
       "fn f() {\n    use std::fmt;\n    mod_call();\n}\n",
       {
           "function f 1-4 | fn f() {",
           "imports module -> std::fmt @2",
           "calls function::f -> mod_call @3",
       }},
      // Stop words give no call edge; the callee keeps its receiver.
      {"ruby",
       "include Comparable\nputs \"x\"\nobj&.run\nrequire(\"json\")\n",
       {
           "calls module -> puts @2",
           "calls module -> obj&.run @3",
           "imports module -> json @4",
       }},
      {"swift",
       "import struct Foundation.Date\nfunc f() { a.b.c() }\n",
       {
           "function f 2-2 | func f() { a.b.c() }",
           "imports module -> struct Foundation.Date @1",
           "calls function::f -> a.b.c @2",
       }},
  };
  for (const auto& c : cases) expect_exact(c);
}

TEST(TreeSitterCollector, LongNamesAndTargetsAreCutOrDropped) {
  // Two lengths on either side of the limits: 300 is over the cut at 240 characters but under the
  // 512 bytes at which a name is dropped, and 600 is over both.
  const std::string a300(300, 'a');
  const std::string b600(600, 'b');
  std::string accents;
  // 300 accented letters, each two bytes in UTF-8. They make a line in which counting bytes and
  // counting characters give different cuts, and in which a cut by bytes could split a letter.
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  auto x = parse("javascript", "function " + a300 + "() { " + a300 + "(); }\n" +  //
                                   "function " + b600 + "() { " + b600 + "(); inner(); }\n" +
                                   "function s() { /* " + accents + " */ }\n");
  ASSERT_EQ(x.parser_engine, "tree_sitter");
  const std::string a240(240, 'a');
  // A name over 512 bytes makes no definition: its calls start at the module.
  ASSERT_EQ(x.symbols.size(), 2u);
  // The 300-letter name is cut to 240 and kept. The 600-letter function between the two leaves no
  // symbol at all, which is why `s` is at index 1 and not 2.
  EXPECT_EQ(x.symbols[0].name, a240);
  EXPECT_EQ(x.symbols[1].name, "s");
  // 240 characters of the first line, counted as characters, not bytes.
  std::string want_signature = "function s() { /* ";
  // The text before the accents is 18 characters long, so 222 of the 300 accents fit: 240
  // characters, but 18 + 444 = 462 bytes. The end of the comment and the closing brace lie beyond
  // the cut.
  for (int i = 0; i < 240 - 18; ++i) want_signature += "\u00e9";
  EXPECT_EQ(x.symbols[1].signature, want_signature);
  // The first call shows both ends cut to 240, so the source key still matches the stored name.
  // The second function calls itself too, but a target of 600 bytes is dropped like the name was;
  // only `inner` is left, and without a definition around it that call starts at the module.
  EXPECT_THAT(summarize(x, "src/sample").calls, ElementsAre(a240 + "->" + a240, "module->inner"));
}

}  // namespace

namespace {

// Lines of the calls ("{source}->{target}@{line}") and imports
// ("{target}@{line}"), for the cases where the line matters.
std::vector<std::string> edge_lines_of(const graph::SymbolExtraction& x, const std::string& path) {
  std::vector<std::string> out;
  Summary s = summarize(x, path);
  // `summarize` appends to two lists while walking the same edges in the same order. One counter
  // for each list, stepped by the same test on the edge type, therefore finds the string that
  // belongs to the current edge. If the two functions sorted edges by different tests, the
  // counters would run out of step.
  std::size_t call = 0, import = 0;
  for (const auto& e : x.edges) {
    if (e.edge_type == "imports") {
      out.push_back(s.imports[import++] + "@" + std::to_string(e.line));
    } else {
      out.push_back(s.calls[call++] + "@" + std::to_string(e.line));
    }
  }
  return out;
}

}  // namespace

// Everyday code that used to lose imports, invent definitions or give junk
// call targets: each row's whole result.
TEST(TreeSitterCollector, EverydayImportsDefinitionsAndCallsPerLanguage) {
  // `LanguageCase` rows again, but with no coverage check, so a language may have several or none.
  // In the Python row `import os.path as osp, json` gives `json` before `os.path`, as the plain
  // name precedes the aliased one. A PHP group is spread out: `App\{Mailer, Logger as Log}`
  // becomes `App\Mailer` and `App\Logger`. In a JavaScript chain the outer call is listed first,
  // so `p.then(cb).catch` precedes `p.then`. In the Dart row `a.b(1).c(2)` gives `a.b` and then
  // just `c`.
  const LanguageCase cases[] = {
      // Aliased imports give their modules.
      {"python", R"src(import numpy as np
import os.path as osp, json
from m import a as b
)src",
       {},
       {},
       // The statement's first plain name, then each aliased one.
       {"numpy", "json", "os.path", "m"}},
      {"typescript", R"src(import foo = require("bar");
)src",
       {},
       {},
       {"bar"}},
      {"rust", R"src(pub use a::b;
pub(crate) use c::d;
use crate::a::helper as h;
)src",
       {},
       {},
       {"a::b", "c::d", "crate::a::helper as h"}},
      {"csharp", R"src(using IO = System.IO;
using System.Text;
)src",
       {},
       {},
       {"System.IO", "System.Text"}},
      {"kotlin", R"src(import a.b.C as D
import e.F
)src",
       {},
       {},
       {"a.b.C", "e.F"}},
      {"php", R"src(<?php
use function App\f;
use const App\X;
use App\{Mailer, Logger as Log};
)src",
       {},
       {},
       {"App\\f", "App\\X", "App\\Mailer", "App\\Logger"}},
      // A require inside a callback is imported once, by its own call.
      {"javascript", R"src(run(() => { const x = require("x"); });
wrap(decode(require("y")));
)src",
       {},
       {"module->run", "module->wrap", "module->decode"},
       {"x", "y"}},
      // A function passed as an argument defines nothing: its calls belong to
      // the enclosing definition, here the module.
      {"javascript", R"src(app.listen(port, () => { start(); });
emitter.on(EVENT, function () { handle(); });
p.then(cb).catch((e) => { report(e); });
run(() => { go(); });
)src",
       {},
       {"module->app.listen", "module->start", "module->emitter.on", "module->handle", "module->p.then(cb).catch",
        "module->p.then", "module->report", "module->run", "module->go"},
       {}},
      // c: a specifier without a body and a prototype define nothing.
      {"c", R"src(struct Point p;
struct Q;
enum E e;
void apply(int (*cb)(int));
struct R { int x; };
)src",
       {"class R"},
       {},
       {}},
      {"cpp", R"src(class Fwd;
class Widget { public: void draw(); };
)src",
       {"class Widget"},
       {},
       {}},
      // A pointer returned, one unnamed parameter: named by its own name.
      {"cpp", R"src(static const char* Prefix(wchar_t) { return "L"; }
)src",
       {"function Prefix"},
       {},
       {}},
      // A local made from a call of names only, which the grammar reads as
      // a function's declaration: the call is kept. A declaration of a
      // function or a pointer to one declares, and calls nothing.
      {"cpp", R"src(void load(FILE* flagfile) {
  std::string contents(ReadEntireFile(flagfile));
  Pair p(ns::MakePair(first, second), 2);
  int helper(int (*cb)(int));
  void apply(Handler(int));
  const ::std::string str(s, sizeof(s));
}
)src",
       {"function load"},
       {"load->ReadEntireFile", "load->ns::MakePair"},
       {}},
      // swift: a subscript is no call; a callee never spans a string.
      {"swift", R"src(func f() {
    items[key] = v
    let s = "hi " + name.uppercased()
    print(s)
}
)src",
       {"function f"},
       {"f->name.uppercased", "f->print"},
       {}},
      {"kotlin", R"src(fun f() {
    items[key] = v
    val s = "hi " + name.uppercase()
    println(s)
}
)src",
       {"function f"},
       {"f->name.uppercase", "f->println"},
       {}},
      // dart: constructors are definitions; a chain gives each callee's
      // own name; `super.` is dropped.
      {"dart", R"src(class A extends B {
  A(this.x) { init(); }
  A.named() : x = 1 { setup(); }
  factory A.make() { return A(1); }
  void initState() {
    super.initState();
    items
        .where(ok)
        .map(f);
    a.b(1).c(2);
  }
}
)src",
       {"class A", "function A", "function A.named", "function A.make", "function initState"},
       {"A->init", "A.named->setup", "A.make->A", "initState->initState", "initState->where", "initState->map",
        "initState->a.b", "initState->c"},
       {}},
  };
  for (const auto& c : cases) {
    // The source is part of the trace because a language can have more than one row here, so its
    // name alone would not point to the failing one.
    SCOPED_TRACE(c.language + ":\n" + c.source);
    auto x = parse(c.language, c.source);
    EXPECT_EQ(x.parser_engine, "tree_sitter");
    Summary s = summarize(x, "src/sample");
    EXPECT_THAT(s.definitions, ElementsAreArray(c.definitions));
    EXPECT_THAT(s.calls, ElementsAreArray(c.calls));
    EXPECT_THAT(s.imports, ElementsAreArray(c.imports));
  }
}

// A require inside other calls, and each callee of a chain over several
// lines, keep their own lines.
TEST(TreeSitterCollector, NestedEdgesKeepTheirOwnLines) {
  auto js = parse("javascript", "outer(\n  inner(\n    require(\"x\")));\n");
  EXPECT_THAT(edge_lines_of(js, "src/sample"), ElementsAre("module->outer@1", "module->inner@2", "x@3"));
  auto dart = parse("dart", "void f() {\n  items\n      .where(ok)\n      .map(g);\n}\n");
  EXPECT_THAT(edge_lines_of(dart, "src/sample"), ElementsAre("f->where@3", "f->map@4"));
  // A c++ call is on its name's line, wherever its template arguments end.
  auto cpp = parse("cpp",
                   "void f() {\n"
                   "  internal::Matcher<A,\n"
                   "      B>(x);\n"
                   "  make<C,\n"
                   "       D>(\n"
                   "      y);\n"
                   "  plain(\n"
                   "      z);\n"
                   "}\n");
  EXPECT_THAT(edge_lines_of(cpp, "src/sample"), ElementsAre("f->internal::Matcher<A,\n      B>@2", "f->make<C,\n       D>@4", "f->plain@7"));
}

namespace {

// The cached field look-up agrees with tree-sitter's own on every node of
// two grammars, for known and unknown field names.
TEST(TreeSitterCollector, CachedFieldLookUpAgreesWithTreeSitter) {
  // Tree-sitter numbers fields separately for each grammar, so the same name can have different
  // ids in Go and Python. Running both one after the other on the same thread would show a cache
  // that reused the ids of one grammar for the other.
  const std::pair<const char*, std::string> samples[] = {
      {"go", "package p\nfunc f(x int) int { return g(x) + h.k(x) }\n"},
      {"python", "def f(a):\n    return g(a).h(b)\nclass C(B):\n    x = f(1)\n"},
  };
  for (const auto& [language, source] : samples) {
    TSParser* parser = ts_parser_new();
    ASSERT_TRUE(ts_parser_set_language(parser, graph::tree_sitter_grammar(language)));
    // The `nullptr` means there is no earlier tree to build on, so the text is parsed from
    // scratch. The length is passed explicitly, and the source string stays alive for the whole
    // loop body.
    TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<uint32_t>(source.size()));
    // The walk keeps its own stack of nodes. The order of visits does not matter, as each node is
    // compared on its own.
    std::vector<TSNode> stack{ts_tree_root_node(tree)};
    int compared = 0;
    while (!stack.empty()) {
      TSNode node = stack.back();
      stack.pop_back();
      // `name` comes twice, so the second look-up is answered after the first has had the chance
      // to fill the cache and after an unknown name was asked for in between. `no_such_field`
      // exists in neither grammar and must give the same null node that tree-sitter returns.
      for (std::string_view field : {"name", "function", "body", "parameters", "no_such_field", "name"}) {
        // The name is passed with its length, as a `string_view` carries no promise of a
        // terminating zero.
        TSNode expected = ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
        EXPECT_TRUE(ts_node_eq(graph::child_by_field(node, field), expected)) << language << " " << field;
        ++compared;
      }
      // Counts all children and not just the named ones, so punctuation and keywords are compared
      // too. A leaf has no children and adds nothing, which is what ends the walk.
      for (uint32_t i = 0; i < ts_node_child_count(node); ++i) stack.push_back(ts_node_child(node, i));
    }
    // Guards against a test that passes without doing much. Each node adds 6 comparisons, so more
    // than 50 needs at least 9 nodes; a parse that gave a lone root would stop at 6.
    EXPECT_GT(compared, 50);
    // Nodes point into their tree, so it may be deleted only now, when the stack is empty and no
    // node is used any more. Both objects come from the C interface and have to be released by
    // hand.
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
}

}  // namespace

// c++: a call qualified by a template parameter written without a default
// (`Traits::length(s)`) takes that parameter as its receiver's written
// type, which no class of the repository is; a defaulted parameter, a
// class's name and a namespace stay as they were.
TEST(TreeSitterCollector, CppTemplateParameterQualifiersAreTypedAsWritten) {
  // `receiver_type` is the type expected on the edge; an empty string stands for a call whose
  // qualifier is not typed.
  struct Case {
    std::string source, target, receiver_type;
  };
  // The second row puts the parameter on a member template inside a class template, so the
  // parameters of the inner template have to be looked at too. The third and the last row write
  // the same call `Traits::length(s)` as the first, but with a default and with no template at
  // all. Both expect an empty type, which shows that the declaration decides and not the spelling
  // of the qualifier.
  for (const auto& c : std::vector<Case>{
           {"template <class CharT, class Traits>\nint f(const CharT* s) {\n  return Traits::length(s);\n}\n",
            "Traits::length", "Traits"},
           {"template <class... Ps>\nstruct S {\n  template <typename P>\n  void g() { P::run(); }\n};\n", "P::run",
            "P"},
           {"template <class T, class Traits = my_traits>\nint f(T s) {\n  return Traits::length(s);\n}\n",
            "Traits::length", ""},
           {"template <class T>\nint f(T s) {\n  return Helper::length(s);\n}\n", "Helper::length", ""},
           {"int f(int s) {\n  return Traits::length(s);\n}\n", "Traits::length", ""},
       }) {
    SCOPED_TRACE(c.source);
    const graph::SymbolExtraction extraction = parse("cpp", c.source, "src/sample.hpp");
    bool seen = false;
    for (const graph::CodeEdge& edge : extraction.edges) {
      // Picks the one call the row is about; other edges may exist and are passed over.
      if (edge.edge_type != "calls" || edge.target_ref != c.target) continue;
      seen = true;
      EXPECT_EQ(edge.receiver_type, c.receiver_type);
      // The flag and the type go together: `receiver_type_declared` is true exactly when the row
      // expects a type. A call that is left alone must have neither.
      EXPECT_EQ(edge.receiver_type_declared, !c.receiver_type.empty());
    }
    // Without this the row would pass when no edge has the wanted target, as the checks inside the
    // loop would simply not run.
    EXPECT_TRUE(seen) << c.target;
  }
}

// Java, Ruby and PHP keep a member call's receiver apart from its name; the
// callee is written with it, so `x.f()` is never read as a bare `f()`. A
// receiver over 200 bytes is written "(...)" unread.
TEST(TreeSitterCollector, MemberCallsKeepTheirReceiver) {
  struct Case {
    std::string language, source, call;
  };
  // 251 bytes, over the limit of 200, so the row that uses it expects `(...)` in place of the
  // receiver while the method name `run` stays readable.
  const std::string long_receiver = "a" + std::string(250, 'b');
  for (const auto& c : std::vector<Case>{
           {"java", "class A { void m() { this.run(); } }\n", "m->this.run"},
           {"java", "class A { void m() { Util.run(); } }\n", "m->Util.run"},
           {"java", "class A { void m() { " + long_receiver + ".run(); } }\n", "m->(...).run"},
           {"ruby", "def m\n  self.run\nend\n", "m->self.run"},
           {"php", "<?php\nfunction m() { Foo::run(); }\n", "m->Foo::run"},
       }) {
    SCOPED_TRACE(c.source);
    Summary s = summarize(parse(c.language, c.source), "src/sample");
    // Exact match on a single entry: the call must not show up a second time under its bare name.
    EXPECT_THAT(s.calls, ElementsAre(c.call));
  }
  // A chain of 5,000 calls stays linear: each receiver is read once at most.
  std::string chain = "class A { void m() { x";
  // Builds `x.f().f()...`, where the receiver of each call is the whole chain before it. After n
  // calls that text has 1 + 4n bytes, so it passes the limit of 200 at n = 50 and reaches nearly
  // 20,000 at the end. Copying every receiver in full would add up to about 50 million bytes. The
  // nesting is 5,000 levels deep as well, which the walk must also bear.
  for (int i = 0; i < 5000; ++i) chain += ".f()";
  chain += "; } }\n";
  auto x = parse("java", chain);
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  EXPECT_FALSE(x.edges.empty());
}

namespace {

// The aliases a c or c++ file declares, as "name=type" with "@" for those
// inside a class or function.
std::vector<std::string> aliases_of(const std::string& language, const std::string& source) {
  // Calls the extractor directly with a header's path and the module key built from that same
  // path. Only `type_aliases` is read; symbols and edges of the sample play no part here.
  graph::SymbolExtraction x = graph::parse_symbols_and_edges("a.h", source, language, module_key("a.h"));
  std::vector<std::string> out;
  // An alias without a usable type keeps its entry and ends in `=` with nothing after it, as in
  // `@P=`. That is different from no entry at all, which is what a function pointer typedef gives.
  for (const graph::TypeAlias& a : x.type_aliases) out.push_back((a.file_scope ? "" : "@") + a.name + "=" + a.aliased);
  return out;
}

TEST(TreeSitterCollector, TypeAliasesWithTheirScope) {
  // Results are compared in the extractor's order, sorted by name with qualified names included,
  // so `@node::impl_type` comes after `@impl_type` and before `@ptr`. In that row
  // `node::impl_type` is followed through the class's own alias: `trampoline` stands for
  // `detail::base<A>`, its template arguments are dropped, and the result is
  // `detail::base::impl_type`. In the first row the type loses its inner blank, `char, 250`
  // becoming `char,250`, and the second `std::string` line adds no further entry. In C, `struct
  // node` is written as plain `node`.
  struct Case {
    const char* language;
    const char* source;
    std::vector<std::string> aliases;
  } cases[] = {
      // Both preprocessor arms, each once, sorted by name, type as the
      // parse writes it.
      {"cpp",
       "#ifdef STD\nusing buf_t = std::string;\n#else\nusing buf_t = fmt::basic_buffer<char, 250>;\n#endif\n"
       "using buf_t = std::string;\n",
       {"buf_t=fmt::basic_buffer<char,250>", "buf_t=std::string"}},
      // In a namespace: file scope; in a class or a function: not.
      {"cpp",
       "namespace n {\ntypedef Impl Handle;\nclass C {\n  using Inner = Safe;\n};\n}\n"
       "void f() {\n  using Local = Fast;\n}\n",
       {"@C::Inner=Safe", "Handle=Impl", "@Inner=Safe", "@Local=Fast"}},
      // A class's member types as "{class}::{alias}" to the class path they
      // stand for, through the class's own aliases; one a template
      // parameter decides has none.
      {"cpp",
       "template <class A> struct node {\n  typedef detail::base<A> trampoline;\n"
       "  typedef typename trampoline::impl_type impl_type;\n  typedef typename A::ptr ptr;\n};\n",
       {"@impl_type=", "@node::impl_type=detail::base::impl_type", "@node::trampoline=detail::base", "@ptr=",
        "@trampoline=detail::base<A>"}},
      // A template parameter is no usable type; a struct defined in its
      // typedef is a class of that name, no alias; a function pointer type
      // is no alias of a type.
      {"cpp", "template <typename T> void g() {\n  using P = T;\n}\n", {"@P="}},
      {"c", "typedef struct node node_t;\ntypedef int (*cb)(void);\ntypedef struct { int a; } anon_t;\n",
       {"node_t=node"}},
      // Other languages keep none.
      {"typescript", "type A = B;\n", {}},
  };
  // The vectors are compared whole, so an extra alias fails as well. The source in the message
  // tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(aliases_of(c.language, c.source), c.aliases) << c.source;
}

}  // namespace
