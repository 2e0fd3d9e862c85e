// Parser fidelity on real-code shapes: each fixture's definitions (with
// their lines) and call edges as the parser gives them, then the same files
// indexed and asked through define-sql and callers-sql.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graph/language.h"
#include "graph/parse_driver.h"
#include "index_build/options.h"
#include "index_build/pipeline.h"
#include "query/definition.h"
#include "query/direct_calls.h"
#include "query/runtime.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

struct Fixture {
  std::string path;
  std::string content;
  std::vector<std::string> definitions;  // "{type} {name} {start}-{end}"
  std::vector<std::string> calls;        // "{source name}->{target} @{line}"
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      // Kernel-style C: an annotation, "{" on the next line, a struct use
      // in a caller, a macro loop in a body.
      {"kernel/k.c",
       "static int __init helper(int x)\n"
       "{\n"
       "\treturn x;\n"
       "}\n"
       "static int caller(void)\n"
       "{\n"
       "\tstruct page *p = NULL;\n"
       "\tint cpu;\n"
       "\tfor_each_online_cpu(cpu) {\n"
       "\t\thelper(cpu);\n"
       "\t}\n"
       "\treturn helper(1);\n"
       "}\n",
       {"function helper 1-4", "function caller 5-13"},
       {"caller->helper @10", "caller->helper @12"}},
      // A macro with a declaration argument, then a multi-line signature.
      {"src/try.cpp",
       "int helper(int a) { return a; }\n"
       "support::Status run(int a) {\n"
       "  QUOR_TRY(int b, helper(a));\n"
       "  return {};\n"
       "}\n"
       "support::Status later(int a,\n"
       "                      int c) {\n"
       "  return run(a);\n"
       "}\n",
       {"function helper 1-1", "function run 2-5", "function later 6-9"},
       {"run->QUOR_TRY @3", "run->helper @3", "later->run @8"}},
      // Callbacks define nothing and are never named after their call or
      // their parameter.
      {"web/spec.js",
       "test(\"first\", () => { check(1); });\n"
       "[1, 2].forEach(item => check(item));\n",
       {},
       {"module->test @1", "module->check @1", "module->[1, 2].forEach @2", "module->check @2"}},
      // Named modules and namespaces.
      {"rs/lib.rs", "mod inner {\n    pub fn f() {}\n}\n", {"module inner 1-3", "function f 2-2"}, {}},
      {"rb/util.rb", "module Util\n  def self.x\n  end\nend\n", {"module Util 1-4", "function x 2-3"}, {}},
      {"cc/space.cpp", "namespace geo {\nvoid g() {}\n}\n", {"module geo 1-3", "function g 2-2"}, {}},
      // A direct initialisation in a body is a variable.
      {"cc/view.cpp",
       "void use(const char* raw) {\n"
       "  std::string_view value(raw);\n"
       "  consume(value);\n"
       "}\n",
       {"function use 1-4"},
       {"use->consume @3"}},
      // A header prototype beside its definition: one definition.
      {"lib/add.h", "int add(int a, int b);\n", {}, {}},
      {"lib/add.c", "int add(int a, int b)\n{\n\treturn a + b;\n}\n", {"function add 1-4"}, {}},
      {"lib/main.c", "int main(void)\n{\n\treturn add(1, 2);\n}\n", {"function main 1-4"}, {"main->add @3"}},
      // A function-pointer member is no function and no struct name.
      {"lib/ops.h", "struct ops {\n\tint (*run)(int);\n};\n", {"class ops 1-3"}, {}},
      // An anonymous enum takes its typedef's name, not the guard's.
      {"lib/mode.h", "#ifndef MODE_H\n#define MODE_H\ntypedef enum { A } mode_t;\n#endif\n", {"class mode_t 3-3"}, {}},
      // C++ keywords are plain identifiers in a .c file, and in a header
      // that only the C grammar reads without errors.
      {"lib/grow.c",
       "int grow(int new, int class, int private)\n{\n\treturn new + class + private;\n}\n",
       {"function grow 1-4"},
       {}},
      {"lib/shrink.h",
       "static int delete(int new)\n{\n\treturn new;\n}\nstatic int this(void)\n{\n\treturn delete(1);\n}\n",
       {"function delete 1-4", "function this 5-8"},
       {"this->delete @7"}},
      // A call's line is the line of its callee's name.
      {"jv/A.java",
       "class A { void m() { builder\n    .add(1)\n    .build(); } }\n",
       {"class A 1-3", "function m 1-3"},
       {"m->builder.add(1).build @3", "m->builder.add @2"}},
  };
  return all;
}

std::string name_of(const std::string& key) { return key.substr(key.rfind("::") + 2); }

TEST(ParserFidelity, DefinitionsAndCallsOfEachFixture) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.path);
    graph::FileCandidate candidate{f.path, graph::detect_language(f.path).value()};
    auto parsed = graph::parse_file_from_content("", candidate, f.content, false);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->parser_engine, "tree_sitter");
    std::vector<std::string> definitions, calls;
    for (std::size_t i = 1; i < parsed->nodes.size(); ++i) {
      const graph::CodeNode& n = parsed->nodes[i];
      definitions.push_back(n.node_type + " " + n.name + " " + std::to_string(n.start_line) + "-" +
                            std::to_string(n.end_line));
    }
    for (const graph::CodeEdge& e : parsed->edges) {
      if (e.edge_type != "calls") continue;
      std::string source = e.source_node_type == "module" ? "module" : name_of(e.source_node_key);
      calls.push_back(source + "->" + e.target_ref + " @" + std::to_string(e.line));
    }
    EXPECT_THAT(definitions, ElementsAreArray(f.definitions));
    EXPECT_THAT(calls, ElementsAreArray(f.calls));
  }
}

TEST(ParserFidelity, IndexedFixturesAnswerDefineAndCallers) {
  test_support::TempDir dir;
  fs::path repo = dir.path / "repo";
  fs::path art = dir.path / "art";
  for (const Fixture& f : fixtures()) test_support::write_file(repo / f.path, f.content);
  index_build::SqlIndexOptions options;
  ASSERT_TRUE(index_build::index_sql_with_options(repo, art, 1000, options).ok());
  query::SqlQueryRuntime runtime;

  // Named modules and namespaces are found as modules.
  for (const auto& [name, path] : {std::pair{"inner", "rs/lib.rs"}, {"Util", "rb/util.rb"}, {"geo", "cc/space.cpp"}}) {
    SCOPED_TRACE(name);
    auto report = query::define_sql_with_runtime(art, name, 10, runtime);
    ASSERT_TRUE(report.ok()) << report.error().message;
    ASSERT_EQ(report->results.size(), 1u);
    EXPECT_EQ(report->results[0].symbol_kind, "module");
    EXPECT_EQ(report->results[0].path, path);
  }
  // The prototype is no second definition.
  auto add = query::define_sql_with_runtime(art, "add", 10, runtime);
  ASSERT_TRUE(add.ok());
  ASSERT_EQ(add->results.size(), 1u);
  EXPECT_EQ(add->results[0].path, "lib/add.c");

  // A function called only inside QUOR_TRY(...) has its caller.
  auto callers = query::direct_calls_sql(art, "callers", std::string("helper"), std::nullopt, false, 10);
  ASSERT_TRUE(callers.ok()) << callers.error().message;
  std::vector<std::string> found;
  for (const auto& hit : callers->results) found.push_back(hit.stable_key);
  EXPECT_THAT(found, ::testing::Contains(::testing::HasSubstr("src/try.cpp:run")));
}

}  // namespace
