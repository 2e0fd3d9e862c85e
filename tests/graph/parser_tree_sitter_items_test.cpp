// Definitions that sit where the grammars give no plain declaration:
// script class expressions, abstract classes and namespaces; Rust items
// inside item macros; TypeScript declarations after a broken member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/parser_tree_sitter.h"

namespace {

using ::testing::ElementsAreArray;

std::string module_key(const std::string& path) { return path + "::module::" + path; }

// "{nodeType} {name} {start}-{end}" per definition, then
// "{edgeType} {source name or 'module'} -> {target} @{line}" per edge.
std::vector<std::string> lines_of(const graph::SymbolExtraction& x, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& d : x.symbols) {
    out.push_back(d.node_type + " " + d.name + " " + std::to_string(d.start_line) + "-" +
                  std::to_string(d.end_line));
  }
  for (const auto& e : x.edges) {
    std::string source = e.source_node_key == module_key(path)
                             ? "module"
                             : e.source_node_key.substr(e.source_node_key.rfind("::") + 2);
    out.push_back(e.edge_type + " " + source + " -> " + e.target_ref + " @" + std::to_string(e.line));
  }
  return out;
}

struct Case {
  std::string language;
  std::string source;
  std::vector<std::string> lines;
};

void expect_lines(const Case& c) {
  SCOPED_TRACE(c.language + ":\n" + c.source);
  const std::string path = "src/sample";
  auto x = graph::parse_symbols_and_edges(path, c.source, c.language, module_key(path));
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  EXPECT_THAT(lines_of(x, path), ElementsAreArray(c.lines));
}

TEST(ScriptDefinitions, ClassExpressionsAbstractClassesAndNamespaces) {
  const Case cases[] = {
      // A class expression takes the name of its declaration, assignment or
      // property, or its own; its methods are its members.
      {"javascript",
       "const Y = class {\n  run() { go(); }\n};\n"
       "module.exports = class X {\n  stop() {}\n};\n"
       "obj.Z = class {};\n",
       {"class Y 1-3", "function run 2-2", "class X 4-6", "function stop 5-5", "class Z 7-7",
        "calls run -> go @2"}},
      // `module.exports = class {}` and a class passed to a call name none.
      {"javascript", "module.exports = class {\n  a() {}\n};\nregister(class {\n  b() {}\n});\n",
       {"function a 2-2", "function b 5-5", "calls module -> register @4"}},
      {"typescript",
       "export abstract class Shape {\n  abstract area(): number;\n  describe() { return this.area(); }\n}\n",
       {"class Shape 1-4", "function area 2-2", "function describe 3-3", "calls describe -> this.area @3"}},
      // Namespaces, nested and dotted, and `module X {}` are modules;
      // `declare module "pkg" {}` is none, though what it declares is.
      {"typescript",
       "namespace Outer {\n  export namespace Inner {\n    export function f() {}\n  }\n}\n"
       "namespace A.B {\n  export class C {}\n}\n"
       "module Legacy {\n  export const g = () => h();\n}\n"
       "declare module \"pkg\" {\n  export function k(): void;\n  export class P {}\n}\n",
       {"module Outer 1-5", "module Inner 2-4", "function f 3-3", "module A.B 6-8", "class C 7-7",
        "module Legacy 9-11", "function g 10-10", "class P 14-14", "calls g -> h @10"}},
      {"tsx", "export const Widget = class extends Base {\n  render() { return draw(); }\n};\n",
       {"class Widget 1-3", "function render 2-2", "calls render -> draw @2"}},
  };
  for (const Case& c : cases) expect_lines(c);
}

// A function expression is also known by the variable it is declared as
// and by each property it is assigned to; `var proto = module.exports =
// function () {}` is proto first.
TEST(ScriptDefinitions, FunctionExpressionsNamedByVariablesAndProperties) {
  const Case cases[] = {
      {"javascript",
       "var parseKeys = function parseQueryStringKeys(key) { return parseKeys(key); };\n"
       "var proto = module.exports = function (options) { return init(options); };\n"
       "module.exports = function () {};\n"
       "Layer.prototype.handle_request = function handle(req) {};\n"
       "res.contentType = res.type = function contentType(type) {};\n"
       "var app = exports = module.exports = function createApp() {};\n"
       "const run = () => go();\n",
       {"function parseQueryStringKeys 1-1", "function parseKeys 1-1", "function proto 2-2", "function exports 2-2", "function exports 3-3",
        "function handle 4-4", "function handle_request 4-4", "function contentType 5-5", "function type 5-5",
        "function createApp 6-6", "function exports 6-6", "function app 6-6", "function run 7-7",
        "calls parseQueryStringKeys -> parseKeys @1", "calls proto -> init @2", "calls run -> go @7"}},
      {"typescript", "export const merge = function mergeSource<T>(a: T): T { return a; };\n",
       {"function mergeSource 1-1", "function merge 1-1"}},
  };
  for (const Case& c : cases) expect_lines(c);
}

// The items inside an item macro are found at their own lines, with the
// key the macro stands under; a macro in a function body, or one whose
// inside does not read as items, gives nothing of its own.
TEST(RustItemMacros, ItemsInsideAreWalkedAsItems) {
  const Case cases[] = {
      {"rust",
       "cfg_rt! {\n    use crate::runtime::Builder;\n    impl Runtime {\n        pub fn new() -> Runtime {\n"
       "            Builder::new().build()\n        }\n    }\n}\n",
       {"function new 4-6", "imports module -> crate::runtime::Builder @2", "calls new -> Builder::new().build @5",
        "calls new -> Builder::new @5"}},
      {"rust",
       "cfg_if::cfg_if! {\n    if #[cfg(unix)] {\n        use std::os::unix::io;\n        fn sys() {}\n"
       "    } else if #[cfg(windows)] {\n        mod windows;\n        fn sys() {}\n    } else {\n"
       "        fn sys() {}\n    }\n}\n",
       {"function sys 4-4", "module windows 6-6", "function sys 7-7", "function sys 9-9",
        "imports module -> std::os::unix::io @3", "imports module -> windows @6"}},
      // Nested item macros, and a module holding one.
      {"rust", "mod net {\n    cfg_net! {\n        cfg_tcp! {\n            pub fn connect() { dial(); }\n        }\n"
               "    }\n}\n",
       {"module net 1-7", "function connect 4-4", "calls connect -> dial @4"}},
      {"rust", "fn main() {\n    local! { fn inner() {} }\n    println!(\"{}\", 1);\n}\n",
       {"function main 1-4"}},
      // A static read in a macro is no definition here; its initializer's
      // call is the file's.
      {"rust", "lazy_static! {\n    static ref TABLE: Vec<u8> = make();\n}\nfn after() {}\n",
       {"function after 4-4", "calls module -> make @2"}},
      {"rust", "bitflags! {\n    pub struct Flags: u32 {\n        const A = 1;\n    }\n}\n", {}},
      // An item macro cut off at the end of the file is not read again.
      {"rust", "fn before() {}\ncfg_rt! {\n    fn cut() {}\n", {"function before 1-1"}},
  };
  for (const Case& c : cases) expect_lines(c);
}

// The calls in an expression macro's arguments belong to the function
// around the macro, at their own lines; an argument that is no expression
// adds nothing, the others still count.
TEST(RustExpressionMacros, CallsInArgumentsBelongToTheEnclosingFunction) {
  const Case cases[] = {
      {"rust",
       "fn poll(&mut self, cx: &mut Context) {\n    let n = ready!(self.poll_x(cx));\n"
       "    assert!(n.is_ok(), \"{}\", n.describe());\n    assert_eq!(\n        count(),\n        1\n    );\n"
       "    let v = vec![a.b(), make()];\n    let w = vec![zero(); n];\n"
       "    debug_assert!(matches!(self.state(), State::A | State::B));\n}\n",
       {"function poll 1-11", "calls poll -> self.poll_x @2", "calls poll -> n.is_ok @3", "calls poll -> n.describe @3",
        "calls poll -> count @5", "calls poll -> a.b @8", "calls poll -> make @8", "calls poll -> zero @9",
        "calls poll -> self.state @10"}},
      // `_` is no expression: the argument beside it still is; a user
      // macro's arguments count like any other.
      {"rust",
       "fn check() {\n    matches!(kind(), Some(_));\n    my_macro!(first(), second() => third());\n"
       "    format!(\"{}\", x.name());\n}\n",
       {"function check 1-5", "calls check -> kind @2", "calls check -> first @3", "calls check -> x.name @4"}},
      // A macro in an argument, a closure in a macro, a macro at file level.
      {"rust",
       "fn outer() {\n    assert!(matches!(inner(), 1));\n    run!(|x| x.go());\n}\n"
       "static S: u8 = konst!(seed());\n",
       {"function outer 1-4", "calls outer -> inner @2", "calls outer -> x.go @3", "calls module -> seed @5"}},
      // No ";" anywhere after the macro.
      {"rust", "fn tail() -> u8 {\n    ready!(poll_it(),)\n}\n", {"function tail 1-3", "calls tail -> poll_it @2"}},
      // A braced macro body: read as a block, else each `{ .. }` in it, for
      // calls only (the function nested there is no symbol); `quote!` and
      // what does not parse add nothing.
      {"rust",
       "fn g() {\n    select! {\n        v = recv() => { handle(v); }\n"
       "        _ = tick() => { local! { fn inner() { deep(); } } }\n    }\n"
       "    cfg_if::cfg_if! { if #[cfg(unix)] { unix_only(); } else { other(); } }\n"
       "    quote! { { body() } }\n    broken! { { half( } }\n    my_macro! { let x = make(); x.run(); }\n}\n",
       {"function g 1-10", "calls g -> handle @3", "calls g -> deep @4", "calls g -> unix_only @6",
        "calls g -> other @6", "calls g -> make @9", "calls g -> x.run @9"}},
      // Token trees that are no expressions, and a braced body with no
      // block in it, add nothing.
      {"rust",
       "fn f() {\n    select! { v = recv() => handle(v), }\n    quote!(fn #name() { body() });\n"
       "    sql!(SELECT a FROM t WHERE x = y());\n    empty!();\n}\n",
       {"function f 1-6"}},
  };
  for (const Case& c : cases) expect_lines(c);
}

TEST(TypeScriptRecovery, ALineOfCandidatesOnlyEndsWithTheFirstReading) {
  std::string source = "let x = y\n";
  for (int i = 0; i < 5000; ++i) source += "  <A>(\n";
  const std::string path = "src/many.ts";
  auto x = graph::parse_symbols_and_edges(path, source, "typescript", module_key(path));
  EXPECT_EQ(x.parser_engine, "tree_sitter");
  EXPECT_TRUE(x.symbols.empty());
}

// Item macros 200 deep, and macros 200 deep in macros' arguments: bounded,
// and nothing invented.
TEST(RustMacros, DeepNestingIsBounded) {
  std::string items;
  for (int i = 0; i < 200; ++i) items += "m! {\n";
  items += "fn deepest() {}\n";
  for (int i = 0; i < 200; ++i) items += "}\n";
  items += "fn top() {}\n";
  std::string arguments = "fn deep() {\n    ";
  for (int i = 0; i < 200; ++i) arguments += "m!(";
  arguments += "leaf()";
  for (int i = 0; i < 200; ++i) arguments += ")";
  arguments += ";\n    after();\n}\n";
  const Case cases[] = {
      {"rust", items, {"function top 402-402"}},
      {"rust", arguments, {"function deep 1-4", "calls deep -> after @3"}},
  };
  for (const Case& c : cases) expect_lines(c);
}

// Generic call signatures on their own lines without `;` between them:
// the declarations after them are read at their own lines. A repair that
// would make the tree worse leaves the first reading, and a signature at
// the start of a line has no blank to take the `;`.
TEST(TypeScriptRecovery, CallSignaturesWithoutSemicolons) {
  const Case cases[] = {
      {"typescript",
       "export interface Pipe {\n  <A>(a: A): A\n  /** two */\n  <A, B>(a: A, ab: (a: A) => B): B\n"
       "  <A, B, C>(a: A, ab: (a: A) => B, bc: (b: B) => C): Array<C>\n  <A>(a: A): () => A\n}\n"
       "export declare const pipe: Pipe\n"
       "export class Box {\n  map() { return pipe(1) }\n}\n"
       "export function after() { return new Box() }\n",
       {"interface Pipe 1-7", "class Box 9-11", "function map 10-10", "function after 12-12",
        "calls map -> pipe @10", "calls after -> Box @12"}},
      {"typescript",
       "type A = Map\n  <string, number>\nclass Broken { x = ; }\nfunction after() {}\n",
       {"type A 1-2", "class Broken 3-3", "function after 4-4"}},
      // A backslash-backtick in a template literal type; one in a string or
      // a comment is left as it is.
      {"typescript",
       "type M<U extends string> =\n  `use \\`class X extends ${U}<X>()({ ... })\\``\n"
       "const q = \"\\`\" // \\`\n"
       "export interface C<A> {\n  x: A\n}\nexport function after() { return run() }\n",
       {"type M 1-2", "interface C 4-6", "function after 7-7", "calls after -> run @7"}},
  };
  for (const Case& c : cases) expect_lines(c);
}

}  // namespace

namespace {

// What a definition records beyond its lines: the self type of the Rust impl
// it sits in, and a class head that runs over several lines.
TEST(DefinitionOwners, ImplSelfTypesAndHeadsOverSeveralLines) {
  struct OwnerCase {
    const char* language;
    const char* source;
    std::vector<std::string> lines;  // "{name} impl={impl_type} head={head}"
  } cases[] = {
      {"rust",
       "impl Engine {\n    fn start(&self) {\n        fn helper() {}\n    }\n}\n"
       "impl<T> fmt::Debug for crate::pool::Pool<T> {\n    fn fmt(&self) {}\n}\n"
       "impl<'a> Trait for &'a Thing {\n    fn by_ref(&self) {}\n}\n"
       "trait Stop {\n    fn stop(&self) {}\n    fn halt(&self);\n    fn wait(\n        &self,\n    ) -> bool;\n}\n"
       "fn free() {}\n"
       "extern \"C\" {\n    fn abs(x: i32) -> i32;\n}\n",
       // A function nested in a method and a trait's own method sit in no
       // impl of a named type; an impl for a reference is its referent's.
       // A trait's functions
       // without a body are symbols, with the whole prototype as head when
       // it runs over several lines; an extern block's are not.
       {"start impl=Engine head=", "helper impl= head=", "fmt impl=Debug for Pool head=",
        "by_ref impl=Trait for Thing head=", "Stop impl= head=", "stop impl= head=", "halt impl= head=",
        "wait impl= head=fn wait( &self, ) -> bool;", "free impl= head="}},
      {"cpp", "class Derived :\n    public Base,\n    private Other {\n};\nclass One : public Base {\n};\n",
       {"Derived impl= head=class Derived : public Base, private Other", "One impl= head="}},
      {"java", "public class Derived<T>\n    extends Base<T>\n    implements Runnable {\n}\n",
       {"Derived impl= head=public class Derived<T> extends Base<T> implements Runnable"}},
      {"python", "class Derived(\n    Base,\n    Other,\n):\n    pass\n", {"Derived impl= head=class Derived( Base, Other, ):"}},
      // Script functions written onto an object: assigned to a property of
      // a typed parameter or of a local written `as T`, held by a literal
      // bound with a type or by an untyped local of a function or of the
      // file (that literal's own); an untyped parameter's own nothing.
      {"typescript",
       "function make(t: ns.Table<T>, u) {\n"
       "  t.setA = () => {}\n"
       "  u.setB = () => {}\n"
       "  const v = {} as unknown as Row<T>\n"
       "  v.getC = function () {}\n"
       "  const core: Core<T> = { getD: () => 1, getE() {} }\n"
       "  let state = { update: () => {} }\n"
       "  state.remove = () => {}\n"
       "}\n"
       "const loose = { free: () => {} }\n"
       "export type Joined<T> =\n  Core<T> &\n  Sel\n"
       "type One = Core\n",
       {"make impl= head=", "setA impl=Table head=", "setB impl= head=", "getC impl=Row head=", "getD impl=Core head=",
        "getE impl=Core head=", "update impl={state}:7 head=", "remove impl={state}:7 head=", "free impl={loose}:10 head=",
        "Joined impl= head=type Joined<T> = Core<T> & Sel", "One impl= head="}},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string path = "src/sample";
    auto x = graph::parse_symbols_and_edges(path, c.source, c.language, module_key(path));
    std::vector<std::string> lines;
    for (const auto& d : x.symbols) lines.push_back(d.name + " impl=" + d.impl_type + " head=" + d.head);
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
  }
}

}  // namespace
