/*
 * Runs source snippets in many languages through the regex-based extractor and checks the symbols
 * and edges that come back. Most tests go through parse, which supplies the module key, and then
 * compare the flattened text from symbol_lines and edge_lines, so a mismatch prints as readable
 * lines. A few tests look at edge fields, limits on name length, broken UTF-8 or concurrent use
 * instead. Two things are shared between tests: the pattern table from language_specs and the JIT
 * switch, which the last test turns off and must turn back on.
 */
#include "graph/regex_fallback.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace graph {
namespace {

// The module key repeats the path on both sides, so "m.py" becomes "m.py::module::m.py". Edges
// found outside a recognised definition carry this key as their source, which is why it turns up
// in so many expectations.
SymbolExtraction parse(std::string_view path, std::string_view content, std::string_view language) {
  return parse_symbols_and_edges_regex(path, content, language, build_node_key(path, "module", path));
}

// "calls a.ts::function::f -> g @2" / "imports ... -> ./a @1".
std::vector<std::string> edge_lines(const SymbolExtraction& r) {
  // Edges keep the extractor's order, so comparing these lines checks order as well as content.
  // Bindings, the type-only flag, resolution status and precision class are left out of the text;
  // a change in those shows up in the tests that read CodeEdge fields directly.
  std::vector<std::string> out;
  for (const CodeEdge& e : r.edges) {
    out.push_back(e.edge_type + " " + e.source_node_key + " -> " + e.target_ref + " @" + std::to_string(e.line));
  }
  return out;
}

// "function fetchUser 1-1".
std::vector<std::string> symbol_lines(const SymbolExtraction& r) {
  std::vector<std::string> out;
  for (const SymbolDraft& s : r.symbols) {
    // The signature is not part of this text, so tests that care about it compare the SymbolDraft
    // or its signature field.
    out.push_back(s.node_type + " " + s.name + " " + std::to_string(s.start_line) + "-" + std::to_string(s.end_line));
  }
  return out;
}

using Lines = std::vector<std::string>;

// The names are compared in the table's iteration order, which is alphabetical here. A new
// language therefore has to be added to the list at its sorted place, not at the end.
TEST(RegexFallback, TableHasFifteenLanguagesAndSharesPatterns) {
  const auto& table = language_specs();
  const Lines names = {"c",      "cpp",  "csharp",     "dart",  "go",    "java", "javascript", "kotlin",
                       "php",    "python", "ruby",     "rust",  "swift", "tsx",  "typescript"};
  Lines got;
  for (const auto& [name, patterns] : table) got.push_back(name);
  EXPECT_EQ(got, names);
  // Comparing addresses rather than contents proves that repeated calls hand out the same table
  // instead of building a new one.
  EXPECT_EQ(&table, &language_specs());
  const LanguageSpec& ts = table.at("typescript");
  EXPECT_EQ(ts.imports.size(), 5u);
  EXPECT_EQ(ts.functions.size(), 3u);
  EXPECT_EQ(ts.classes.size(), 1u);
  EXPECT_EQ(ts.calls.size(), 1u);
  // Languages with equal syntax must have equal pattern lists. Changing the function patterns for
  // c alone, for instance, breaks the comparison with cpp.
  EXPECT_EQ(table.at("tsx").functions, ts.functions);
  EXPECT_EQ(table.at("c").functions, table.at("cpp").functions);
  EXPECT_EQ(table.at("python").calls, table.at("go").calls);
}

// "from os import path" must give one edge to the module "os". The imported name "path" goes into
// the bindings and is not a target of its own.
TEST(RegexFallback, PythonFromImportGivesOneModuleEdgeWithBindings) {
  SymbolExtraction r = parse("pkg/a.py", "from os import path\n", "python");
  EXPECT_EQ(r.parser_engine, "regex");
  EXPECT_TRUE(r.symbols.empty());
  // ASSERT rather than EXPECT, because the next line indexes the vector and would read past its
  // end if no edge was found.
  ASSERT_EQ(r.edges.size(), 1u);
  const CodeEdge& e = r.edges[0];
  EXPECT_EQ(e.source_node_key, "pkg/a.py::module::pkg/a.py");
  EXPECT_EQ(e.target_ref, "os");
  EXPECT_EQ(e.edge_type, "imports");
  EXPECT_EQ(e.edge_source, "regex");
  EXPECT_EQ(e.resolution_status, "unresolved_text_ref");
  EXPECT_EQ(e.precision_class, "heuristic_regex");
  EXPECT_EQ(e.source_node_type, "module");
  // Both halves of the binding are "path" since the import gives no alias.
  EXPECT_EQ(e.import_bindings, (std::vector<ImportBinding>{{"path", "path"}}));
  EXPECT_FALSE(e.is_type_only);
  EXPECT_EQ(e.file_path, "pkg/a.py");
  EXPECT_EQ(e.line, 1u);
}

TEST(RegexFallback, CallEdgeFieldsAndSelfCall) {
  SymbolExtraction r = parse("a.ts", "export async function fetchUser() {\n  save(x);\n}\n", "typescript");
  ASSERT_EQ(r.symbols.size(), 1u);
  EXPECT_EQ(r.symbols[0], (SymbolDraft{"fetchUser", "export async function fetchUser() {", "function", 1, 1}));
  EXPECT_EQ(edge_lines(r), (Lines{"calls a.ts::function::fetchUser -> fetchUser @1",
                                  "calls a.ts::function::fetchUser -> save @2"}));
  const CodeEdge& e = r.edges[1];
  EXPECT_EQ(e.edge_source, "regex");
  EXPECT_EQ(e.resolution_status, "unresolved_text_ref");
  EXPECT_EQ(e.precision_class, "heuristic_regex");
  EXPECT_EQ(e.source_node_type, "function");
  EXPECT_TRUE(e.import_bindings.empty());
  EXPECT_FALSE(e.is_type_only);
  EXPECT_EQ(e.file_path, "a.ts");
}

// One row of the table-driven tests. Rows are filled by position, so the order of the members
// matters; symbols and edges hold the text that symbol_lines and edge_lines produce. The test in
// the reopened namespace below uses this type too, as both blocks are the same unnamed namespace.
struct FallbackCase {
  std::string name;
  std::string language;
  std::string content;
  Lines symbols;
  Lines edges;
};

TEST(RegexFallback, LineCases) {
  // These two keys must match the paths picked in the loop below, "m.py" and "a.js"; changing a
  // path there means changing the expectations here.
  const std::string py = "m.py::module::m.py";
  const std::string js = "a.js::module::a.js";
  const std::vector<FallbackCase> cases = {
      {"python import os.path", "python", "import os.path", {}, {"imports " + py + " -> os.path @1"}},
      {"python def self call", "python", "def foo(x):\n    bar(x)\n",
       {"function foo 1-1"},
       {"calls m.py::function::foo -> foo @1", "calls m.py::function::foo -> bar @2"}},
      {"js default import", "javascript", "import x from \"./a\"", {}, {"imports " + js + " -> ./a @1"}},
      {"js require", "javascript", "const x = require(\"y\")", {}, {"imports " + js + " -> y @1"}},
      {"two patterns, one target", "javascript", "import x from \"a\"; require(\"a\")", {},
       {"imports " + js + " -> a @1"}},
      {"repeated and nested calls", "javascript", "f(1); f(2);\nf(g(x))\n", {},
       {"calls " + js + " -> f @1", "calls " + js + " -> f @2", "calls " + js + " -> g @2"}},
      {"control flow is no definition", "typescript", "function run() {\nif (ready) {\n  go()\n}\nwhile (x) {\nswitch (y) {\n",
       {"function run 1-1"},
       {"calls a.js::function::run -> run @1", "calls a.js::function::run -> go @3"}},
      {"anonymous function is no definition", "javascript", "function (a) {\n  go(a)\n", {},
       {"calls " + js + " -> go @2"}},
      {"class, a method named by a stop word, a method", "typescript", "export class Store {\n  load() {\n  save() {\n    put(1)\n",
       {"class Store 1-1", "function load 2-2", "function save 3-3"},
       {"calls a.js::function::save -> save @3", "calls a.js::function::save -> put @4"}},
      {"crlf and blank lines", "python", "\r\n\r\nclass A:\r\n  x = f()\r\n",
       {"class A 3-3"},
       {"calls m.py::class::A -> f @4"}},
      {"rust use", "rust", "use std::io;\nuse std::io ;\nmod net;\n", {},
       {"imports m.py::module::m.py -> std::io @1", "imports m.py::module::m.py -> std::io  @2",
        "imports m.py::module::m.py -> net @3"}},
      {"ruby def and puts", "ruby", "def save!\n  puts value\nend\n",
       {"function save! 1-1"},
       {"calls m.py::function::save! -> save! @1", "calls m.py::function::save! -> value @2"}},
      {"c includes", "c", "#include <stdio.h>\n#include \"util.h\"\n", {},
       {"imports m.py::module::m.py -> stdio.h @1", "imports m.py::module::m.py -> util.h @2"}},
      // A struct named as a return type defines nothing.
      {"cpp struct return type and function on one line", "cpp", "struct Point make_point(int x) {\n",
       {"function make_point 1-1"},
       {"calls m.py::function::make_point -> make_point @1"}},
      // c and cpp as written: "{" on the next non-blank line, struct uses
      // that are no definitions, comments, and calls after a body's end.
      {"c kernel-style signature, brace on the next line", "c",
       "static int __init helper(int x)\n\n{\n\treturn x;\n}\nint caller(void)\n{\n\tstruct page *p = NULL;\n"
       "\treturn helper(1);\n}\n",
       {"function helper 1-1", "function caller 6-6"},
       {"calls m.py::function::helper -> helper @1", "calls m.py::function::caller -> caller @6",
        "calls m.py::function::caller -> helper @9"}},
      {"c struct uses and definitions", "c",
       "struct x;\nvoid f(struct x *p);\nstruct page *p;\nstruct foo {\n};\nstruct bar\n{\n};\n"
       "class A : public B {\n};\ntypedef union u {\n} u_t;\nstruct later\nint y;\n",
       {"class foo 4-4", "class bar 6-6", "class A 9-9", "class u 11-11"},
       {"calls m.py::module::m.py -> f @2"}},
      {"c comments give no calls", "c",
       "/* a();\n b(); */ c();\n// d();\nint x = e(); // f();\ng(\"// h()\");\n",
       {},
       // A "//" inside quotes starts no comment.
       {"calls m.py::module::m.py -> c @2", "calls m.py::module::m.py -> e @4", "calls m.py::module::m.py -> g @5",
        "calls m.py::module::m.py -> h @5"}},
      {"c calls after a body belong to the enclosing definition", "cpp",
       "class K {\n  void m() {\n    a();\n  }\n  int v = b();\n};\nint w = c();\n",
       {"class K 1-1", "function m 2-2"},
       {"calls m.py::function::m -> m @2", "calls m.py::function::m -> a @3", "calls m.py::class::K -> b @5",
        "calls m.py::module::m.py -> c @7"}},
      {"c else-if is no definition", "c", "int main(int argc) {\nelse if (x) {\n  run(x);\n",
       {"function main 1-1"},
       {"calls m.py::function::main -> main @1", "calls m.py::function::main -> run @3"}},
      {"dart for loop is no definition", "dart", "void main() {\nfor (var x in xs) {\n", {"function main 1-1"},
       {"calls m.py::function::main -> main @1"}},
      {"go method", "go", "import \"fmt\"\nfunc (s *S) Run() {\n\tfmt.Println(s)\n",
       {"function Run 2-2"},
       {"imports m.py::module::m.py -> fmt @1", "calls m.py::function::Run -> func @2",
        "calls m.py::function::Run -> Run @2",
        "calls m.py::function::Run -> Println @3"}},
      {"unicode words", "python", "def gr\u00f6\u00dfe(x):\n  y = gr\u00f6\u00dfe(1)\n",
       {"function gr\u00f6\u00dfe 1-1"},
       {"calls m.py::function::gr\u00f6\u00dfe -> gr\u00f6\u00dfe @1",
        "calls m.py::function::gr\u00f6\u00dfe -> gr\u00f6\u00dfe @2"}},
      {"java import and method", "java", "import java.util.List;\npublic static void main(String[] args) {\n",
       {"function main 2-2"},
       {"imports m.py::module::m.py -> java.util.List @1", "calls m.py::function::main -> main @2"}},
      {"csharp using and class", "csharp", "using System.IO;\npublic class Box {\npublic async Task<int> Run() {\n",
       {"class Box 2-2", "function Run 3-3"},
       {"imports m.py::module::m.py -> System.IO @1", "calls m.py::function::Run -> Run @3"}},
      {"kotlin extension function", "kotlin", "import a.b.*\ndata class P(val x: Int)\nfun Foo.bar(x: Int) {\n",
       {"class P 2-2", "function bar 3-3"},
       {"imports m.py::module::m.py -> a.b.* @1", "calls m.py::class::P -> P @2", "calls m.py::function::bar -> bar @3"}},
      {"swift", "swift", "import Foundation\npublic struct S {\nfunc run() {\n",
       {"class S 2-2", "function run 3-3"},
       {"imports m.py::module::m.py -> Foundation @1", "calls m.py::function::run -> run @3"}},
      {"php", "php", "use App\\Models\\User;\nfinal class C {\nprivate function run() {\n",
       {"class C 2-2", "function run 3-3"},
       {"imports m.py::module::m.py -> App\\Models\\User @1", "calls m.py::function::run -> run @3"}},
      {"dart", "dart", "import 'package:x/y.dart';\nmixin M {\nFuture<void> main() async {\n",
       {"class M 2-2", "function main 3-3"},
       {"imports m.py::module::m.py -> package:x/y.dart @1", "calls m.py::function::main -> main @3"}},
      {"go struct", "go", "type Point struct {\n", {"class Point 1-1"}, {}},
      {"rust pub struct", "rust", "pub struct Point {\npub async fn run() {\n", {"class Point 1-1", "function run 2-2"},
       {"calls m.py::function::run -> run @2"}},
      {"ruby require and class", "ruby", "require 'json'\nclass A::B < C\n", {"class A::B 2-2"},
       {"imports m.py::module::m.py -> json @1", "calls m.py::class::A::B -> C @2"}},
      {"no match", "java", "// nothing here\n\n", {}, {}},
      {"unknown language", "cobol", "import x from \"y\"\nf()\n", {}, {}},
  };
  // EXPECT keeps the loop going after a failed row, and the streamed name tells which row it was.
  for (const FallbackCase& c : cases) {
    // The language argument picks the patterns, not the extension: C, Go and Java rows run under
    // "m.py" and TypeScript rows under "a.js". The path matters here just for the keys.
    std::string path = c.language == "javascript" || c.language == "typescript" ? "a.js" : "m.py";
    SymbolExtraction r = parse(path, c.content, c.language);
    // This holds for the "unknown language" row too: an unsupported language yields an empty
    // result that still names the regex engine.
    EXPECT_EQ(r.parser_engine, "regex") << c.name;
    EXPECT_EQ(symbol_lines(r), c.symbols) << c.name;
    EXPECT_EQ(edge_lines(r), c.edges) << c.name;
  }
}

// The size check also shows that require("fs") counts as an import alone; a second edge calling
// "require" would make three.
TEST(RegexFallback, ImportEdgesCarryBindings) {
  SymbolExtraction r = parse("a.ts", "import type { A } from \"./t\";\nconst fs = require(\"fs\");\n", "typescript");
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_EQ(r.edges[0].target_ref, "./t");
  EXPECT_EQ(r.edges[0].import_bindings, (std::vector<ImportBinding>{{"A", "A"}}));
  EXPECT_TRUE(r.edges[0].is_type_only);
  EXPECT_EQ(r.edges[1].target_ref, "fs");
  // A plain require binds the whole module object, recorded under "*" with a marker in place of an
  // imported name, while the import on the first line lists its name A.
  EXPECT_EQ(r.edges[1].import_bindings, (std::vector<ImportBinding>{{"*", "*module_object*"}}));
  EXPECT_TRUE(r.symbols.empty());
}

// Signatures are not subject to the 240-character cut that names get. The built line is 493
// characters long, and it must come back complete, minus the blanks added around it in the parse
// call.
TEST(RegexFallback, LongSignatureIsKeptWhole) {
  std::string line = "function handle(";
  for (int i = 0; i < 40; ++i) line += "argument" + std::to_string(i) + ", ";
  line += "last) {";
  // Guards the test itself: with a shorter line the comparison below would pass even if signatures
  // were cut at 240.
  ASSERT_GT(line.size(), 240u);
  SymbolExtraction r = parse("a.js", "  " + line + "  \n", "javascript");
  ASSERT_EQ(r.symbols.size(), 1u);
  EXPECT_EQ(r.symbols[0].name, "handle");
  EXPECT_EQ(r.symbols[0].signature, line);
}

// Sixty words before a parenthesis can be split up in a great many ways by a backtracking pattern.
// The line reads like a C definition until the semicolon between its parentheses, and the outcome
// must be a plain "no symbol", with the module key still the source for the calls on both lines.
TEST(RegexFallback, ManyWordLineThatNeverMatchesEndsAsNoMatch) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "word" + std::to_string(i) + " ";
  line += "call(a; b) {";
  for (const char* language : {"c", "cpp"}) {
    SymbolExtraction r = parse("x.c", line + "\n" + line + "\n", language);
    EXPECT_TRUE(r.symbols.empty()) << language;
    // The call pattern still runs on the same lines.
    EXPECT_EQ(edge_lines(r), (Lines{"calls x.c::module::x.c -> call @1", "calls x.c::module::x.c -> call @2"}));
  }
  // A long real signature still matches.
  SymbolExtraction r =
      parse("x.c", "static inline const unsigned long long int * compute_value(int a, int b) {", "c");
  // The counterpart to the lines above: several type words and a pointer star before the name must
  // still be accepted as a definition.
  EXPECT_EQ(symbol_lines(r), (Lines{"function compute_value 1-1"}));
}

TEST(RegexFallback, InvalidUtf8IsReadLossily) {
  SymbolExtraction r = parse("m.py", "def f\xff(x):\nimport os\n", "python");
  EXPECT_TRUE(r.symbols.empty());
  EXPECT_EQ(edge_lines(r), (Lines{"imports m.py::module::m.py -> os @2"}));
}

// Checks that parsing from several threads at once gives the same symbols and edges as parsing
// from one.
TEST(RegexFallback, EightThreadsMatchOneThread) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"typescript", "import { a } from \"./a\";\nexport function f() {\n  a(1); b(c(2));\n}\nclass K {\n"},
      {"python", "from os import path\ndef g(x):\n  return path.join(x)\n"},
      {"ruby", "require \"json\"\ndef save!\n  puts value\nend\n"},
      {"cpp", "#include <vector>\nint main(int argc, char** argv) {\n  run(argc);\n}\n"},
      {"kotlin", "import foo.Bar\nfun Bar.baz(x: Int) {\n  println(x)\n}\n"},
      {"csharp", "using System;\npublic static void Main(string[] args)\n  Console.WriteLine(args);\n"},
  };
  // Each call makes 50 rounds over the 6 files, so it returns 300 results in a fixed order that
  // can be compared index by index.
  auto run_all = [&] {
    std::vector<SymbolExtraction> out;
    for (int round = 0; round < 50; ++round) {
      for (const auto& [language, content] : files) out.push_back(parse("f.src", content, language));
    }
    return out;
  };
  // Both vectors get their full size before any thread starts. Each thread writes only to its own
  // index, so no lock is needed and no element moves while threads run.
  std::vector<std::vector<SymbolExtraction>> results(8);
  std::vector<const void*> tables(8);
  {
    // The inner block ends the life of the jthreads, and their destructors join. That makes
    // results and tables complete before they are read below; moving the vector out of this block
    // would lose that guarantee.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs. The
      // other captures are references to objects that outlive the threads.
      threads.emplace_back([&, t] {
        tables[t] = &language_specs();
        results[t] = run_all();
      });
    }
  }
  // The single-threaded run comes after the threads, so when this test is run alone, the first use
  // of the pattern table happens inside them.
  std::vector<SymbolExtraction> single = run_all();
  ASSERT_FALSE(single.empty());
  EXPECT_FALSE(single[0].edges.empty());
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(tables[t], &language_specs());
    // Stops the test on a size mismatch, since the loop below indexes both vectors with the same
    // i.
    ASSERT_EQ(results[t].size(), single.size());
    for (std::size_t i = 0; i < single.size(); ++i) {
      EXPECT_EQ(results[t][i].symbols, single[i].symbols);
      EXPECT_EQ(results[t][i].edges, single[i].edges);
    }
  }
}

}  // namespace
}  // namespace graph

namespace graph {
namespace {

// Definitions named like call stop words are kept, and the calls below them
// start at them; control-flow keywords never name a function; block
// keywords are never calls.
TEST(RegexFallback, DefinitionNamesAndKeywordCalls) {
  // A stop word such as load still names a symbol and becomes the source of later calls, but it
  // gets no edge to itself, unlike run or save. In the Ruby rows a name that ends its line counts
  // as a call without parentheses, which gives x for "puts x"; "do" and "end" also end lines and
  // have to be excluded as keywords.
  const std::vector<FallbackCase> cases = {
      {"python def load", "python", "def load(path):\n    parse(path)\n",
       {"function load 1-1"},
       {"calls m.py::function::load -> parse @2"}},
      {"rust fn new", "rust", "pub fn new() -> Self {\n    build()\n",
       {"function new 1-1"},
       {"calls m.py::function::new -> build @2"}},
      {"go func load", "go", "func load() {\n\tread()\n",
       {"function load 1-1"},
       {"calls m.py::function::load -> read @2"}},
      {"control flow names nothing", "javascript", "function run() {\n} else if (x) {\nfor (;;) {\ncatch (e) {\n  go()\n",
       {"function run 1-1"},
       {"calls a.js::function::run -> run @1", "calls a.js::function::run -> go @5"}},
      {"ruby keywords are no calls", "ruby", "def save\n  items.each do\n    puts x\n  end\nend\n",
       {"function save 1-1"},
       {"calls m.py::function::save -> save @1", "calls m.py::function::save -> x @3"}},
  };
  for (const FallbackCase& c : cases) {
    std::string path = c.language == "javascript" ? "a.js" : "m.py";
    SymbolExtraction r = parse(path, c.content, c.language);
    EXPECT_EQ(symbol_lines(r), c.symbols) << c.name;
    EXPECT_EQ(edge_lines(r), c.edges) << c.name;
  }
}

// Captured names are capped as the tree-sitter path caps them: a name over
// 512 bytes gives nothing (and does not become the current key), a shorter
// one is cut to 240 characters.
TEST(RegexFallback, LongNamesAreCutOrDropped) {
  // The two lengths sit on either side of the 512-byte limit: 600 is dropped, 300 is above 240 and
  // gets cut.
  const std::string huge(600, 'n');
  const std::string long_name(300, 'm');
  SymbolExtraction r = parse("m.py", "def " + huge + "(x):\n  b()\n  " + huge + "()\ndef " + long_name +
                                         "():\n  " + long_name + "()\nimport " + huge + "\n",
                             "python");
  const std::string cut(240, 'm');
  EXPECT_EQ(symbol_lines(r), (Lines{"function " + cut + " 4-4"}));
  const std::string key = "m.py::function::" + cut;
  EXPECT_EQ(edge_lines(r), (Lines{"calls m.py::module::m.py -> b @2", "calls " + key + " -> " + cut + " @4",
                                  "calls " + key + " -> " + cut + " @5"}));
}

// Without the JIT, calls are found the same way and a long line of name
// characters is no longer quadratic (its cost is checked by the parse
// benchmark; here the results).
TEST(RegexFallback, InterpreterGivesTheSameCalls) {
  // "$" is a name character in JavaScript, so the 2000 repeats form a single name of 4000 bytes.
  std::string run;
  for (int i = 0; i < 2000; ++i) run += "a$";
  // Four situations share this line: the long name as an argument, a call with a blank before its
  // parenthesis, the long name as a call, and the long name followed by a blank and another call.
  // Just x, f and g remain as targets.
  const std::string js = "x(" + run + ") + f (1) + " + run + "(2) + " + run + " g(3)\n";
  std::string bang;
  for (int i = 0; i < 2000; ++i) bang += "a!";
  // "!" may end a Ruby name, so this run offers a possible name end after every second character.
  // The closing "tail" is found because it ends the line.
  const std::string rb = bang + " h(1) " + bang + ". tail\n";
  SymbolExtraction with_jit_js = parse("a.js", js, "javascript");
  SymbolExtraction with_jit_rb = parse("m.rb", rb, "ruby");
  // The switch takes no parser object and stays set until changed. No ASSERT stands before it is
  // turned on again, since an early return there would leave later tests running without the JIT.
  set_regex_jit_enabled(false);
  SymbolExtraction no_jit_js = parse("a.js", js, "javascript");
  SymbolExtraction no_jit_rb = parse("m.rb", rb, "ruby");
  set_regex_jit_enabled(true);
  // The 4000-byte name before "(2)" is dropped.
  EXPECT_EQ(edge_lines(with_jit_js),
            (Lines{"calls a.js::module::a.js -> x @1", "calls a.js::module::a.js -> f @1", "calls a.js::module::a.js -> g @1"}));
  // Compared with the JIT result instead of a second literal, so the two modes are tied to each
  // other and the expected list is written down once.
  EXPECT_EQ(edge_lines(no_jit_js), edge_lines(with_jit_js));
  EXPECT_EQ(edge_lines(with_jit_rb), (Lines{"calls m.rb::module::m.rb -> h @1", "calls m.rb::module::m.rb -> tail @1"}));
  EXPECT_EQ(edge_lines(no_jit_rb), edge_lines(with_jit_rb));
}

}  // namespace
}  // namespace graph
