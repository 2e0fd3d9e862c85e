// Calls on parameters and locals whose type is written, and the namesakes
// a call must not bind to: one small repository per case, built through the
// whole pipeline, then one caller file patched, which must leave the calls
// of a fresh build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "built_repository.h"
#include "index_build/patch.h"
#include "index_build/pipeline.h"
#include "index_build/reference_resolution.h"
#include "sql_index/sqlite.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using built_repository::Built;
using built_repository::kCallEdgeRows;
using built_repository::kCallRows;
using built_repository::Rows;
using built_repository::SourceFile;

struct Case {
  const char* name;
  std::vector<SourceFile> files;
  // "caller path:caller|target path:target:start line" rows, each present
  // or absent among the stored calls.
  Rows present;
  Rows absent;
  const char* patched = nullptr;  // a file that no other file calls into
};

const char* kEngineHeader =
    "class Engine {\n"
    " public:\n"
    "  void start() {}\n"
    "};\n"
    "class Motor {\n"
    " public:\n"
    "  void start() {}\n"
    "  void size() {}\n"
    "};\n";

// A class template and its specialization for pointers, whose body the
// cases close.
const char* kFmtTemplate =
    "template <typename T>\n"
    "struct Fmt {\n"
    "  void format() {}\n"
    "};\n"
    "template <typename T>\n"
    "struct Fmt<T*> {\n";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"rust_integration_test_uses_its_crate_by_its_manifest_name",
       {{"Cargo.toml", "[package]\nname = \"my-graph\"\nversion = \"0.1.0\"\n"},
        {"src/lib.rs", "pub mod algo;\nmod other;\n"},
        {"src/algo.rs", "pub fn run() {}\n"},
        {"src/other.rs", "pub fn run() {}\n"},
        {"tests/it.rs", "use my_graph::algo::run;\nuse my_graph::algo;\n\n#[test]\nfn t() {\n    run();\n    algo::run();\n}\n"}},
       {"tests/it.rs:t|src/algo.rs:run:1"},
       {"tests/it.rs:t|src/other.rs:run:1"},
       "tests/it.rs"},
      {"rust_self_field_chains_over_lines_take_the_field_type",
       {{"src/lib.rs", "mod body;\nmod pipe;\n"},
        {"src/body.rs", "pub struct Sender;\nimpl Sender {\n    pub fn send_data(&mut self, b: u8) {}\n}\n"},
        {"src/pipe.rs",
         "use h2::SendStream;\nuse crate::body::Sender;\n\npub struct Pipe {\n    tx: SendStream,\n    own: Sender,\n}\n\n"
         "impl Pipe {\n"
         "    pub fn to_library(&mut self) {\n        self.tx\n            .send_data(1);\n    }\n"
         "    pub fn to_own(&mut self) {\n        self.own\n            .send_data(2);\n    }\n"
         "}\n"}},
       {"src/pipe.rs:to_own|src/body.rs:send_data:3"},
       {"src/pipe.rs:to_library|src/body.rs:send_data:3"},
       "src/pipe.rs"},
      {"rust_methods_on_a_value_another_crate_makes_stay_unresolved",
       {{"src/lib.rs", "pub mod client;\nmod io;\n"},
        {"src/client.rs", "pub struct Builder;\nimpl Builder {\n    pub fn build(self) -> u8 { 0 }\n}\n"},
        {"src/io.rs",
         "fn own() -> u8 {\n    crate::client::Builder::new().build()\n}\n\n"
         "#[cfg(test)]\nmod tests {\n    #[test]\n    fn rewind() {\n"
         "        let mock = tokio_test::io::Builder::new().read(&[1]).build();\n    }\n}\n"}},
       {"src/io.rs:own|src/client.rs:build:3"},
       {"src/io.rs:rewind|src/client.rs:build:3"},
       "src/io.rs"},
      {"rust_method_calls_reach_no_free_function_of_the_type_file",
       {{"src/lib.rs", "pub mod ser;\n"},
        {"src/ser.rs",
         "pub struct Error;\npub struct Wrapped;\n\nimpl Error {\n    pub fn describe(&self) -> u8 { 0 }\n}\n\n"
         "pub fn to_string(v: &u8) -> u8 {\n    *v\n}\n\n"
         "impl From<Error> for Wrapped {\n    fn from(e: Error) -> Wrapped {\n        e.to_string();\n"
         "        e.describe();\n        Wrapped\n    }\n}\n"}},
       {"src/ser.rs:from|src/ser.rs:describe:5"},
       {"src/ser.rs:from|src/ser.rs:to_string:8"},
       "src/ser.rs"},
      // A chain on a path call through a type no definition here names
      // (Record, brought in by a glob of the log crate) holds that crate's
      // value; one through a repository type goes on as before.
      {"rust_chains_on_a_path_call_through_an_unknown_type",
       {{"src/lib.rs",
         "pub mod span;\n\n"
         "pub fn emit(m: u8) {\n    logger(\n        &crate::log::Record::builder()\n            .file(1)\n"
         "            .metadata(m)\n            .build(),\n    );\n}\n\n"
         "pub fn own() {\n    crate::span::Span::new().metadata(1);\n}\n\n"
         "pub mod log {\n    pub use log::*;\n    pub struct LogValueSet;\n}\n"},
        {"src/span.rs", "pub struct Span;\nimpl Span {\n    pub fn new() -> Span { Span }\n"
                        "    pub fn metadata(&self, m: u8) {}\n}\n"}},
       {"src/lib.rs:own|src/span.rs:metadata:4"},
       {"src/lib.rs:emit|src/span.rs:metadata:4"},
       "src/lib.rs"},
      // A trait object of another crate's trait (`&dyn Subscriber` of
      // tracing_core beside a struct Subscriber here), with type arguments
      // on the method too, calls none of the repository's methods; one of
      // a trait here calls that trait's.
      {"rust_a_cast_to_a_trait_object_calls_the_trait",
       {{"src/lib.rs", "pub mod layered;\npub mod fmt;\npub mod walk;\n"},
        {"src/layered.rs", "pub struct Layered;\nimpl Layered {\n    pub fn downcast_ref<T>(&self) -> Option<&T> { None }\n}\n"},
        {"src/fmt.rs", "pub struct Subscriber;\n"},
        {"src/walk.rs",
         "use tracing_core::Subscriber;\n\npub trait Visit {\n    fn visit(&self);\n}\n\n"
         "pub fn lookup(s: &u8) {\n    let r = (s as &dyn Subscriber).downcast_ref::<u8>();\n"
         "    (s as &dyn Visit).visit();\n}\n"}},
       {"src/walk.rs:lookup|src/walk.rs:visit:4"},
       {"src/walk.rs:lookup|src/layered.rs:downcast_ref:3"},
       "src/walk.rs"},
      // `self.m()` in an impl for one of its type parameters calls the
      // method a trait of its bounds provides, not another type's
      // namesake; an impl for a generic struct names no such bound.
      {"rust_self_in_an_impl_for_a_type_parameter_calls_its_bounds",
       {{"src/lib.rs",
         "pub mod mac;\n\npub trait Update {\n    fn update(&mut self, data: &[u8]);\n}\n\n"
         "pub trait FixedOutput: Update + Sized {\n    fn finalize_into(self, out: &mut u8);\n\n"
         "    fn finalize_fixed(self) -> u8 {\n        let mut out = 0;\n        self.finalize_into(&mut out);\n"
         "        out\n    }\n}\n\n"
         "pub struct Other;\nimpl Other {\n    pub fn finalize_fixed(self) -> u8 { 0 }\n    pub fn reset(&mut self) {}\n}\n"},
        {"src/mac.rs",
         "use crate::{FixedOutput, Update};\n\npub trait MacMarker {}\n\npub trait Mac {\n    fn finalize(self) -> u8;\n}\n\n"
         "impl<T: Update + FixedOutput + MacMarker> Mac for T {\n    fn finalize(self) -> u8 {\n"
         "        self.finalize_fixed()\n    }\n}\n\n"
         "impl<T> Clone for Wrap<T> where T: FixedOutput {\n    fn clone(&self) -> Self {\n        self.reset();\n"
         "        Wrap\n    }\n}\n"}},
       {"src/mac.rs:finalize|src/lib.rs:finalize_fixed:10"},
       {"src/mac.rs:finalize|src/lib.rs:finalize_fixed:19", "src/mac.rs:clone|src/lib.rs:reset:20"},
       "src/mac.rs"},
      {"rust_a_cast_receiver_takes_the_written_type",
       {{"src/lib.rs", "pub mod table;\npub mod locate;\n"},
        {"src/table.rs",
         "pub struct Table;\nimpl Table {\n    pub fn position(&self) -> usize { 0 }\n"
         "    pub fn width(&self) -> usize { 0 }\n    pub fn write(&self, v: usize) {}\n}\n"},
        {"src/locate.rs",
         "use combine::stream::position::Positioner;\nuse crate::table::Table;\n\n"
         "pub fn locate(rest: &Rest, t: &Table) -> usize {\n"
         "    (&rest.positioner\n        as &dyn Positioner<usize, Position = usize>)\n        .position()\n"
         "        + (t as &Table).width()\n}\n\n"
         "pub unsafe fn reset(t: &mut Table) {\n    (t as *mut Table).write(1);\n}\n"}},
       {"src/locate.rs:locate|src/table.rs:width:4"},
       {"src/locate.rs:locate|src/table.rs:position:3", "src/locate.rs:reset|src/table.rs:write:5"},
       "src/locate.rs"},
      // A module path through a module that re-exports another (`pub use
      // crate::ser;` in easy/mod.rs) or an item of one (`pub use
      // inner::from_item;`), and `super` in an inline `mod tests`: the
      // functions those written paths lead to, not their namesakes.
      {"rust_module_paths_through_re_exports_and_inline_modules",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "pub mod de;\npub mod easy;\npub mod other;\npub mod ser;\n"},
        {"src/ser/mod.rs",
         "pub fn to_item(x: u32) -> u32 {\n    x + 1\n}\n\n"
         "mod tests {\n    fn adds_one() {\n        super::to_item(1);\n    }\n}\n"},
        {"src/de.rs", "mod inner;\npub use inner::from_item;\n"},
        {"src/de/inner.rs", "pub fn from_item(x: u32) -> u32 {\n    x\n}\n"},
        {"src/other/mod.rs", "pub fn to_item(x: u32) -> u32 {\n    x\n}\npub fn from_item(x: u32) -> u32 {\n    x\n}\n"},
        {"src/easy/mod.rs", "pub use crate::de;\npub use crate::ser;\npub mod value;\n"},
        {"src/easy/value.rs",
         "pub fn try_into(x: u32) -> u32 {\n    let item = super::ser::to_item(x);\n    super::de::from_item(item)\n}\n"}},
       {"src/easy/value.rs:try_into|src/ser/mod.rs:to_item:1", "src/easy/value.rs:try_into|src/de/inner.rs:from_item:1",
        "src/ser/mod.rs:adds_one|src/ser/mod.rs:to_item:1"},
       {"src/easy/value.rs:try_into|src/other/mod.rs:to_item:1",
        "src/easy/value.rs:try_into|src/other/mod.rs:from_item:4", "src/ser/mod.rs:adds_one|src/other/mod.rs:to_item:1"},
       "src/easy/value.rs"},
      // A loop's binding of unknown type calling a method std's types have
      // (`ch.to_uppercase()` on a `char`) beside a repository trait's
      // namesake: std's; the trait's own calls on `self` still bind.
      {"rust_std_named_trait_methods_on_untyped_locals",
       {{"src/lib.rs",
         "pub trait ByteSlice {\n    fn as_bytes(&self) -> &[u8];\n\n"
         "    fn to_uppercase(&self) -> Vec<u8> {\n        let mut buf = vec![];\n"
         "        self.to_uppercase_into(&mut buf);\n        buf\n    }\n\n"
         "    fn to_uppercase_into(&self, buf: &mut Vec<u8>) {\n"
         "        for (s, e, ch) in self.as_bytes().iter().map(|b| (0, 1, *b as char)) {\n"
         "            for upper in ch.to_uppercase() {\n                buf.push(upper as u8);\n            }\n"
         "        }\n    }\n}\n"}},
       {"src/lib.rs:to_uppercase|src/lib.rs:to_uppercase_into:10"},
       {"src/lib.rs:to_uppercase_into|src/lib.rs:to_uppercase:4"},
       "src/lib.rs"},
      // `T::f()` on a type of the file whose `f` is derived
      // (`#[derive(Default)]`): no function of another type's impl in that
      // file; T's own impl still binds.
      {"rust_path_call_on_a_type_reaches_no_impl_of_another_type",
       {{"src/lib.rs",
         "#[derive(Clone, Default)]\nstruct Tokens(Vec<u8>);\n\nstruct Options {\n    nocase: bool,\n}\n\n"
         "impl Options {\n    fn default() -> Options {\n        Options { nocase: false }\n    }\n}\n\n"
         "struct Parser {\n    stack: Vec<Tokens>,\n}\n\n"
         "impl Parser {\n    fn comma(&mut self) {\n        self.stack.push(Tokens::default());\n    }\n\n"
         "    fn reset(&mut self) {\n        Options::default();\n    }\n}\n"}},
       {"src/lib.rs:reset|src/lib.rs:default:9"},
       {"src/lib.rs:comma|src/lib.rs:default:9"},
       "src/lib.rs"},
      // A local a method call on a library-typed parameter made
      // (`let mut f = fmt.debug_struct(..)`) holds that library's value:
      // no namesake here; one made from a repository type still binds.
      {"rust_a_local_made_by_a_method_of_a_library_typed_value",
       {{"src/lib.rs", "mod util;\nmod data;\n"},
        {"src/util.rs",
         "pub struct DebugFlags;\nimpl DebugFlags {\n    pub fn finish(&mut self) -> u8 { 0 }\n"
         "    pub fn again(&self) -> DebugFlags { DebugFlags }\n}\n"},
        {"src/data.rs",
         "use std::fmt;\nuse crate::util::DebugFlags;\n\npub struct Data;\n\n"
         "impl fmt::Debug for Data {\n    fn fmt(&self, fmt: &mut fmt::Formatter) -> fmt::Result {\n"
         "        let mut f = fmt.debug_struct(\"Data\");\n        f.finish()\n    }\n}\n\n"
         "pub fn own(flags: &DebugFlags) {\n    let mut g = flags.again();\n    g.finish();\n}\n"}},
       {"src/data.rs:own|src/util.rs:finish:3"},
       {"src/data.rs:fmt|src/util.rs:finish:3"},
       "src/data.rs"},
      {"rust_a_macro_handing_its_call_to_a_library_path_binds_no_namesake",
       {{"src/lib.rs", "mod sys;\n"},
        {"src/sys.rs",
         "macro_rules! syscall {\n    ($fn: ident ( $($arg: expr),* $(,)* ) ) => {{\n"
         "        let res = unsafe { libc::$fn($($arg, )*) };\n        res\n    }};\n}\n\n"
         "pub fn setsockopt(fd: i32, v: i32) -> i32 {\n    syscall!(setsockopt(fd, 1, v))\n}\n\n"
         "pub fn helper(x: i32) -> i32 { x }\n"
         "pub fn other(fd: i32) -> i32 {\n    syscall!(setsockopt(fd, helper(2), 3))\n}\n"
         "macro_rules! twice {\n    ($e: expr) => { $e + $e };\n}\n"
         "pub fn again(fd: i32) -> i32 {\n    twice!(setsockopt(fd, 0))\n}\n"}},
       {"src/sys.rs:other|src/sys.rs:helper:12", "src/sys.rs:again|src/sys.rs:setsockopt:8"},
       {"src/sys.rs:setsockopt|src/sys.rs:setsockopt:8", "src/sys.rs:other|src/sys.rs:setsockopt:8"},
       "src/sys.rs"},
      {"rust_a_macro_of_another_module_handing_its_call_to_a_path",
       {{"src/lib.rs",
         "#[macro_use]\nmod macros;\n"
         "macro_rules! syscall {\n    ($fn:ident $args:tt) => {{\n        let res = unsafe { libc::$fn $args };\n"
         "        res\n    }};\n}\n"
         "macro_rules! twice {\n    ($e:expr) => { $e + $e };\n}\nmod sys;\n"},
        {"src/macros.rs", "macro_rules! ffi {\n    ($fn:ident $args:tt) => { crate::sys::ffi::$fn $args };\n}\n"},
        {"src/sys/mod.rs", "pub mod ffi;\npub mod epoll;\n"},
        {"src/sys/ffi.rs", "pub fn open(fd: i32) -> i32 { fd }\n"},
        {"src/sys/epoll.rs",
         "pub fn close(fd: i32) -> i32 { fd }\npub fn open(fd: i32) -> i32 { fd }\n"
         "pub fn shut(fd: i32) -> i32 {\n    syscall!(close(fd))\n}\n"
         "pub fn start(fd: i32) -> i32 {\n    ffi!(open(fd))\n}\n"
         "pub fn both(fd: i32) -> i32 {\n    twice!(close(fd))\n}\n"}},
       {"src/sys/epoll.rs:start|src/sys/ffi.rs:open:1", "src/sys/epoll.rs:both|src/sys/epoll.rs:close:1"},
       {"src/sys/epoll.rs:shut|src/sys/epoll.rs:close:1", "src/sys/epoll.rs:start|src/sys/epoll.rs:open:2"},
       "src/sys/epoll.rs"},
      {"rust_a_std_method_on_what_a_used_library_module_returns",
       {{"src/lib.rs", "pub mod iter;\n"},
        {"src/iter/mod.rs",
         "mod plumbing;\nmod product;\npub trait ParallelIterator: Sized {\n    fn chain<C>(self, c: C) -> C { c }\n}\n"
         "pub trait ParallelBridge: Sized {\n    fn par_bridge(self) -> u8;\n}\n"},
        {"src/iter/plumbing/mod.rs", "pub trait Folder {}\n"},
        {"src/iter/product.rs",
         "use super::plumbing::*;\nuse super::{ParallelBridge, ParallelIterator};\nuse std::iter;\n\n"
         "fn mul(left: u8, right: u8) -> u8 {\n    iter::once(left).chain(iter::once(right)).count() as u8\n}\n"
         "fn bridge(x: u8) -> u8 {\n    iter::once(x).par_bridge()\n}\n"}},
       {"src/iter/product.rs:bridge|src/iter/mod.rs:par_bridge:7"},
       {"src/iter/product.rs:mul|src/iter/mod.rs:chain:4"},
       "src/iter/product.rs"},
      {"rust_a_tests_folder_inside_src_is_a_module_of_the_crate",
       {{"Cargo.toml", "[package]\nname = \"slab\"\n"},
        {"src/lib.rs", "#[cfg(test)]\nmod tests;\npub fn go() {\n    helper();\n}\n"},
        {"src/tests/mod.rs", "pub(crate) mod util {\n    pub(crate) fn run_model(name: &str) {}\n}\nmod loom;\n"},
        {"src/tests/loom.rs", "use super::util::*;\n\n#[test]\nfn dont_drop() {\n    run_model(\"dont_drop\");\n}\n"},
        {"tests/common/mod.rs", "pub fn helper() {}\n"}},
       {"src/tests/loom.rs:dont_drop|src/tests/mod.rs:run_model:2"},
       {"src/lib.rs:go|tests/common/mod.rs:helper:1"},
       "src/tests/loom.rs"},
      {"ts_path_aliases_of_the_nearest_config",
       {{"tsconfig.json",
         "{\n  // aliases\n  \"compilerOptions\": {\n    \"baseUrl\": \".\",\n"
         "    \"paths\": { \"@/*\": [\"src/*\"], \"@utils/*\": [\"src/utils/*\"], \"cfg\": [\"src/config.ts\"] },\n  },\n}\n"},
        {"src/index.ts",
         "import { helper } from \"@/utils/helper\";\nimport { fmt } from \"@utils/format\";\n"
         "import { loadConfig } from \"cfg\";\nexport function start() { return helper() + fmt() + loadConfig(); }\n"},
        {"src/utils/helper.ts", "export function helper() { return 1; }\n"},
        {"src/utils/format.ts", "export function fmt() { return \"x\"; }\n"},
        {"src/config.ts", "export function loadConfig() { return 2; }\n"},
        {"web/tsconfig.json", "{ \"compilerOptions\": { \"paths\": { \"@/*\": [\"./app/*\"] } } }\n"},
        {"web/app/helper.ts", "export function helper() { return 3; }\n"},
        {"web/app/page.ts", "import { helper } from \"@/helper\";\nexport function page() { return helper(); }\n"},
        {"site/jsconfig.json", "{ \"compilerOptions\": { \"baseUrl\": \"lib\" } }\n"},
        {"site/lib/widgets/button.js", "export function helper() { return 4; }\n"},
        {"site/main.js", "import { helper } from \"widgets/button\";\nexport function main() { return helper(); }\n"}},
       {"src/index.ts:start|src/utils/helper.ts:helper:1", "src/index.ts:start|src/utils/format.ts:fmt:1",
        "src/index.ts:start|src/config.ts:loadConfig:1", "web/app/page.ts:page|web/app/helper.ts:helper:1",
        "site/main.js:main|site/lib/widgets/button.js:helper:1"},
       {"web/app/page.ts:page|src/utils/helper.ts:helper:1"},
       "src/index.ts"},
      {"cpp_reference_parameter_picks_its_class",
       {{"engine.h", kEngineHeader},
        {"main.cpp",
         "#include \"engine.h\"\n"
         "void run(Engine& engine) { engine.start(); }\n"
         "void go(const Motor* m) { m->start(); }\n"
         "void local() { Motor m; m.start(); }\n"
         "void shadow(Engine& x) { { Motor x; x.start(); } }\n"}},
       {"main.cpp:run|engine.h:start:3", "main.cpp:go|engine.h:start:7", "main.cpp:local|engine.h:start:7"},
       {"main.cpp:shadow|engine.h:start:3", "main.cpp:shadow|engine.h:start:7"},
       "main.cpp"},
      {"cpp_typed_local_in_a_function_a_macro_call_defines",
       {{"engine.h", kEngineHeader},
        {"engine_test.cpp",
         "#include \"engine.h\"\n"
         "TEST(EngineTest, Starts) {\n"
         "  Engine e;\n"
         "  e.start();\n"
         "}\n"}},
       {"engine_test.cpp:EngineTest.Starts|engine.h:start:3"},
       {"engine_test.cpp:EngineTest.Starts|engine.h:start:7"},
       "engine_test.cpp"},
      // `auto* u = Q::f()` or `Q::f()->g()` where Q's f is written to
      // return Q (a singleton getter): a call on Q, whose method is defined
      // in a file the caller does not include, never the one namesake in
      // reach; a factory of Q written to return another class types nothing.
      {"cpp_local_from_a_getter_returning_its_own_class",
       {{"unit.h",
         "namespace testing {\nclass Suite;\nclass Impl;\nclass UnitTest {\n public:\n"
         "  static UnitTest* GetInstance();\n  static Impl* Current();\n  const Suite* GetTestSuite(int i) const;\n};\n}\n"},
        {"unit.cc",
         "#include \"unit.h\"\nnamespace testing {\nUnitTest* UnitTest::GetInstance() { static UnitTest u; return &u; }\n"
         "const Suite* UnitTest::GetTestSuite(int i) const { return nullptr; }\n}\n"},
        {"impl.h", "class Impl {\n public:\n  const Suite* GetTestSuite(int i) const { return suites(i); }\n};\n"},
        {"use_test.cc",
         "#include \"unit.h\"\n#include \"impl.h\"\n"
         "void list() {\n  auto* u = testing::UnitTest::GetInstance();\n  u->GetTestSuite(0);\n}\n"
         "void other() {\n  auto* w = testing::UnitTest::Current();\n  w->GetTestSuite(1);\n}\n"
         "void chain() {\n  ::testing::UnitTest::GetInstance()->GetTestSuite(2);\n}\n"
         "void other_chain() {\n  testing::UnitTest::Current()->GetTestSuite(3);\n}\n"}},
       {"use_test.cc:list|unit.cc:UnitTest::GetTestSuite:4", "use_test.cc:chain|unit.cc:UnitTest::GetTestSuite:4"},
       {"use_test.cc:list|impl.h:GetTestSuite:3", "use_test.cc:other|unit.cc:UnitTest::GetTestSuite:4",
        "use_test.cc:chain|impl.h:GetTestSuite:3", "use_test.cc:other_chain|unit.cc:UnitTest::GetTestSuite:4"},
       "use_test.cc"},
      // A standard smart pointer lends its pointee's members through `->`
      // only: `.` calls the pointer's own (`reset`), for parameters, locals
      // and fields alike; a pointer to one is no pointee either.
      {"cpp_smart_pointer_reaches_its_pointee_through_arrow_only",
       {{"widget.h", "class Widget {\n public:\n  void reset() {}\n  void draw() {}\n};\n"},
        {"main.cpp",
         "#include <memory>\n"
         "#include \"widget.h\"\n"
         "void own(std::unique_ptr<Widget> w) { w->draw(); w.reset(); }\n"
         "void share(const std::shared_ptr<Widget>& w) { w->reset(); }\n"
         "void raw(Widget* w) { w->reset(); }\n"
         "void pp(std::unique_ptr<Widget>* p) { p->reset(); }\n"
         "void local() { std::shared_ptr<Widget> s; s.reset(); }\n"
         "class Holder {\n"
         "  std::unique_ptr<Widget> w_;\n"
         "  void tidy() { w_.reset(); w_->draw(); this->w_.reset(); }\n"
         "};\n"}},
       {"main.cpp:own|widget.h:draw:4", "main.cpp:share|widget.h:reset:3", "main.cpp:raw|widget.h:reset:3",
        "main.cpp:tidy|widget.h:draw:4"},
       {"main.cpp:own|widget.h:reset:3", "main.cpp:pp|widget.h:reset:3", "main.cpp:local|widget.h:reset:3",
        "main.cpp:tidy|widget.h:reset:3"},
       "main.cpp"},
      // A friend defined in its class is a function of the namespace: a
      // bare call outside the class reaches it, unless another function of
      // that name is in reach (a friend is found through its arguments) or
      // the name is a standard container's (`using std::swap; swap(a, b)`).
      {"cpp_friend_defined_in_its_class_is_called_bare",
       {{"num.h",
         "class Big {\n"
         " public:\n"
         "  friend int compare(const Big& a, const Big& b) { return 0; }\n"
         "  int size() const { return compare(*this, *this); }\n"
         "  friend Big* buffer_of(Big& b) { return &b; }\n"
         "};\n"
         "template <typename T>\n"
         "T* buffer_of(T& t) { return &t; }\n"
         "class Table {\n"
         "  friend void swap(Table& a, Table& b) {}\n"
         "};\n"},
        {"main.cpp",
         "#include \"num.h\"\n"
         "int use(const Big& a, const Big& b) { return compare(a, b); }\n"
         "int on(const Big& a) { return a.size(); }\n"
         "int* ints(int& i) { return buffer_of<int>(i); }\n"
         "template <typename A>\n"
         "void swap_alloc(A& a, A& b) { using std::swap; swap(a, b); }\n"}},
       {"main.cpp:use|num.h:compare:3", "main.cpp:on|num.h:size:4", "num.h:size|num.h:compare:3",
        "main.cpp:ints|num.h:buffer_of:8"},
       {"main.cpp:ints|num.h:buffer_of:5", "main.cpp:swap_alloc|num.h:swap:10"},
       "main.cpp"},
      // A member template called through the `template` keyword
      // (`P::template f<T>()`, `x.template get<T>()`) is the member itself;
      // on a receiver without a written type it is no guess by name.
      {"cpp_member_templates_called_through_the_template_keyword",
       {{"ptr.h",
         "template <typename S>\n"
         "class pointer {\n"
         " public:\n"
         "  template <typename B>\n"
         "  static int index_of(const S& s) { return 0; }\n"
         "  template <typename T> T get() const { return T(); }\n"
         "};\n"},
        {"main.cpp",
         "#include \"ptr.h\"\n"
         "template <typename B>\n"
         "int use(const pointer<int>& p, int s) {\n"
         "  return pointer<int>::template index_of<B>(s) + p.template get<int>();\n"
         "}\n"
         "struct Keeper {\n"
         "  pointer<int> p_;\n"
         "  int keep() { return p_.get<int>(); }\n"
         "};\n"
         "template <typename Slot>\n"
         "void hold(Slot& s, int i) { auto slot = s.slot(); slot.template index_of<int>(i); }\n"}},
       {"main.cpp:use|ptr.h:index_of:5", "main.cpp:use|ptr.h:get:6", "main.cpp:keep|ptr.h:get:6"},
       {"main.cpp:hold|ptr.h:index_of:5"},
       "main.cpp"},
      // Receivers a written type cannot place: a pointer to a pointer, a
      // template parameter, a library template; a parameter named like a
      // namespace is still typed by what it writes, and `ns::f()` is the
      // namespace's.
      {"cpp_hostile_receivers_invent_nothing",
       {{"engine.h", kEngineHeader},
        {"lib.h", "namespace engine {\nvoid start() {}\n}\n"},
        {"main.cpp",
         "#include \"engine.h\"\n"
         "#include \"lib.h\"\n"
         "void a(Engine** pp) { (*pp)->start(); pp->start(); }\n"
         "void b(Engine*& rp) { rp->start(); }\n"
         "void c(Engine& engine) { engine.start(); }\n"
         "template <typename T> void g(T& t) { t.start(); }\n"
         "void d(Holder<Engine>& h) { h.start(); }\n"
         "void f() { engine::start(); }\n"}},
       {"main.cpp:b|engine.h:start:3", "main.cpp:c|engine.h:start:3", "main.cpp:f|lib.h:start:2"},
       {"main.cpp:a|engine.h:start:3", "main.cpp:a|engine.h:start:7", "main.cpp:a|lib.h:start:2",
        "main.cpp:c|lib.h:start:2", "main.cpp:g|engine.h:start:3", "main.cpp:g|engine.h:start:7",
        "main.cpp:g|lib.h:start:2", "main.cpp:d|engine.h:start:3", "main.cpp:d|engine.h:start:7",
        "main.cpp:d|lib.h:start:2"},
       "main.cpp"},
      // A parameter typed by a template parameter binds nothing, even to
      // the one method of its name in reach; template arguments written
      // apart from the name (`ParseFalse <F>(is)`) still name the function.
      {"cpp_template_parameter_receivers_and_spaced_template_arguments",
       {{"schema.h",
         "template <typename D>\n"
         "class SchemaDocument {\n"
         " public:\n"
         "  void CreateSchema(int x) {}\n"
         "  int GetPointer(int x) const { return x; }\n"
         "};\n"},
        {"other.h", "class Sink {\n public:\n  void Flush() {}\n};\n"},
        {"main.cpp",
         "#include \"schema.h\"\n"
         "template <typename Doc>\n"
         "class Schema {\n"
         " public:\n"
         "  Schema(Doc* doc, Doc& d2) { doc->CreateSchema(1); d2.CreateSchema(2); doc_->Flush(); }\n"
         "  int at() const { return doc_->GetPointer(3); }\n"
         "  const Doc* doc_;\n"
         "};\n"
         "struct Reader {\n"
         "  template <unsigned F> void ParseFalse(int) {}\n"
         "  template <unsigned F> void ParseValue(int is) { ParseFalse <F>(is); }\n"
         "};\n"}},
       {"main.cpp:ParseValue|main.cpp:ParseFalse:10"},
       {"main.cpp:Schema|schema.h:CreateSchema:4", "main.cpp:at|schema.h:GetPointer:5", "main.cpp:Schema|other.h:Flush:3"},
       "main.cpp"},
      // A template parameter named like a class of the repository is that
      // parameter, whatever the class: its calls bind to nothing. The class
      // written outside the template still takes them.
      {"cpp_template_parameter_named_like_a_repository_class",
       {{"stack.h",
         "namespace internal {\n"
         "class Stack {\n"
         " public:\n"
         "  template <typename T> T* Push(int n) { return 0; }\n"
         "  void Clear() {}\n"
         "};\n"
         "class CharClass {\n"
         " public:\n"
         "  void Negate() {}\n"
         "};\n"
         "}\n"},
        {"helper.h",
         "#include \"stack.h\"\n"
         "namespace internal {\n"
         "template <typename Stack, typename Ch>\n"
         "struct TokenHelper {\n"
         "  static void Append(Stack& documentStack, int index) {\n"
         "    documentStack.Clear();\n"
         "    *documentStack.template Push<Ch>(1) = '/';\n"
         "  }\n"
         "  void Reset() { held_->Clear(); }\n"
         "  Stack* held_;\n"
         "};\n"
         "template <typename CharClass>\n"
         "void Walk(CharClass* cc) { cc->Negate(); }\n"
         "void Own(Stack& s, CharClass* cc) { s.Clear(); cc->Negate(); }\n"
         "}\n"}},
       {"helper.h:Own|stack.h:Clear:5", "helper.h:Own|stack.h:Negate:9"},
       {"helper.h:Append|stack.h:Clear:5", "helper.h:Append|stack.h:Push:4", "helper.h:Reset|stack.h:Clear:5",
        "helper.h:Walk|stack.h:Negate:9"},
       "helper.h"},
      // Functions whose names a macro builds (`FN(Name)`, defined by the
      // file that includes these) are named by what is written inside.
      {"c_functions_named_through_a_name_building_macro",
       {{"enc/histogram_inc.h",
         "typedef struct FN(Histogram) {\n  int data_[4];\n} FN(Histogram);\n"
         "static BROTLI_INLINE void FN(HistogramClear)(FN(Histogram)* self) {\n  self->data_[0] = 0;\n}\n"
         "static BROTLI_INLINE void FN(ClearHistograms)(FN(Histogram)* array, size_t length) {\n"
         "  FN(HistogramClear)(array);\n}\n"},
        {"enc/block_inc.h", "static void FN(Build)(FN(Histogram)* h) {\n  FN(ClearHistograms)(h, 1);\n}\n"}},
       {"enc/histogram_inc.h:ClearHistograms|enc/histogram_inc.h:HistogramClear:4",
        "enc/block_inc.h:Build|enc/histogram_inc.h:ClearHistograms:7"},
       {},
       "enc/block_inc.h"},
      {"cpp_variable_a_macro_call_declares_types_its_calls",
       {{"engine.h", kEngineHeader},
        {"main.cpp",
         "#include \"engine.h\"\n"
         "#define TRY(decl, expr) decl = expr\n"
         "void run() {\n"
         "  TRY(Engine e, Engine());\n"
         "  e.start();\n"
         "  TRY(const Motor* m,\n"
         "      nullptr);\n"
         "  m->start();\n"
         "}\n"}},
       {"main.cpp:run|engine.h:start:3", "main.cpp:run|engine.h:start:7"},
       {},
       "main.cpp"},
      {"cpp_nested_namespace_named_by_its_last_part",
       {{"ledger/store.h", "namespace ledger::store {\nint path_of() { return 0; }\n}\n"},
        {"ledger/other.h", "namespace other {\nint path_of() { return 1; }\n}\n"},
        {"ledger/use.cpp", "#include \"store.h\"\nint use() { return store::path_of(); }\n"}},
       {"ledger/use.cpp:use|ledger/store.h:path_of:2"},
       {"ledger/use.cpp:use|ledger/other.h:path_of:2"},
       "ledger/use.cpp"},
      {"cpp_method_defined_out_of_line_reaches_its_class",
       {{"box.h",
         "template <typename P>\n"
         "class Box {\n"
         " public:\n"
         "  void fill();\n"
         "  int* slot() { return 0; }\n"
         "  void tidy() {}\n"
         "};\n"
         "class Crate {\n"
         " public:\n"
         "  int* slot() { return 0; }\n"
         "  void tidy() {}\n"
         "};\n"},
        {"box.cpp",
         "#include \"box.h\"\n"
         "template <typename P>\n"
         "void Box<P>::fill() {\n"
         "  slot();\n"
         "  this->tidy();\n"
         "}\n"}},
       {"box.cpp:Box<P>::fill|box.h:slot:5", "box.cpp:Box<P>::fill|box.h:tidy:6"},
       {"box.cpp:Box<P>::fill|box.h:slot:10", "box.cpp:Box<P>::fill|box.h:tidy:11"},
       "box.cpp"},
      {"cpp_out_of_line_method_in_a_namespace_reaches_its_class_and_bases",
       {{"tree.h",
         "namespace lib {\n"
         "class Base {\n"
         " public:\n"
         "  void reset() {}\n"
         "};\n"
         "template <typename P>\n"
         "class Tree : public Base {\n"
         " public:\n"
         "  void clear();\n"
         "  int* alloc() { return 0; }\n"
         "  int* root() { return 0; }\n"
         "  const int* root() const { return 0; }\n"
         "  void drop() { root(); reset(); }\n"
         "  Tree& operator=(const Tree&);\n"
         "};\n"
         "template <typename P>\n"
         "void Tree<P>::clear() {\n"
         "  alloc();\n"
         "  this->reset();\n"
         "  root();\n"
         "}\n"
         "template <typename P>\n"
         "Tree<P>& Tree<P>::operator=(const Tree&) {\n"
         "  alloc();\n"
         "  return *this;\n"
         "}\n"
         "}  // namespace lib\n"},
        {"other.h", "int* root() { return 0; }\n"}},
       {"tree.h:Tree<P>::clear|tree.h:alloc:10", "tree.h:Tree<P>::clear|tree.h:reset:4",
        "tree.h:drop|tree.h:reset:4", "tree.h:Tree<P>::operator=|tree.h:alloc:10"},
       // The class's overloads claim `root`: never another file's namesake.
       {"tree.h:Tree<P>::clear|other.h:root:1", "tree.h:drop|other.h:root:1"},
       "tree.h"},
      {"cpp_out_of_line_method_reaches_a_base_in_another_header",
       {{"base.h", "class Base {\n public:\n  void reset() {}\n};\n"},
        {"pump.h", "#include \"base.h\"\nclass Pump : public Base {\n public:\n  void prime();\n};\n"},
        {"other.h", "class Valve {\n public:\n  void reset() {}\n};\n"},
        {"pump.cpp",
         "#include \"pump.h\"\n"
         "namespace {\n"
         "int helper() { return 0; }\n"
         "}\n"
         "void Pump::prime() {\n"
         "  reset();\n"
         "  this->reset();\n"
         "  helper();\n"
         "}\n"}},
       {"pump.cpp:Pump::prime|base.h:reset:3", "pump.cpp:Pump::prime|pump.cpp:helper:3"},
       {"pump.cpp:Pump::prime|other.h:reset:3"},
       "pump.cpp"},
      // Methods defined out of line on a class template and on a class
      // nested in another but defined outside it: reached from their own
      // class and from a receiver written with template arguments; a
      // specialization's method is another class's.
      {"cpp_out_of_line_members_of_templates_and_nested_classes",
       {{"exec.h",
         "class Context {\n"
         " public:\n"
         "  template <typename A, int B>\n"
         "  class Executor;\n"
         "};\n"
         "template <typename A, int B>\n"
         "class Context::Executor {\n"
         " public:\n"
         "  void post();\n"
         "  Context* owner() { return 0; }\n"
         "};\n"
         "template <typename T>\n"
         "class Sink {\n"
         " public:\n"
         "  void log();\n"
         "  void flush_();\n"
         "};\n"
         "class Other {\n"
         " public:\n"
         "  Context* owner() { return 0; }\n"
         "  void flush_() {}\n"
         "  void post() {}\n"
         "  void log() {}\n"
         "};\n" +
             std::string(kFmtTemplate) + "  void format();\n};\n"},
        {"exec.cpp",
         "#include \"exec.h\"\n"
         "template <typename A, int B>\n"
         "void Context::Executor<A, B>::post() {\n"
         "  owner();\n"
         "}\n"
         "template <typename T>\n"
         "void Sink<T>::flush_() {}\n"
         "template <typename T>\n"
         "void Sink<T>::log() {\n"
         "  this->flush_();\n"
         "}\n"
         "template <typename T>\n"
         "void Fmt<T*>::format() {}\n"
         "void run(Context::Executor<int, 1>& ex, Sink<int>& sink, Fmt<char> f) {\n"
         "  ex.post();\n"
         "  sink.log();\n"
         "  f.format();\n"
         "}\n"}},
       {"exec.cpp:Context::Executor<A, B>::post|exec.h:owner:10", "exec.cpp:Sink<T>::log|exec.cpp:Sink<T>::flush_:7",
        "exec.cpp:run|exec.cpp:Context::Executor<A, B>::post:3", "exec.cpp:run|exec.cpp:Sink<T>::log:9",
        "exec.cpp:run|exec.h:format:27"},
       {"exec.cpp:Context::Executor<A, B>::post|exec.h:owner:20", "exec.cpp:Sink<T>::log|exec.h:flush_:21",
        "exec.cpp:run|exec.h:post:22", "exec.cpp:run|exec.h:log:23", "exec.cpp:run|exec.cpp:Fmt<T*>::format:13"},
       "exec.cpp"},
      // A class template's specialization is a class of its own: a bare
      // call in its body reaches the bases its head names, and a receiver
      // written as the specialization reaches its members.
      {"cpp_specializations_are_classes_of_their_own",
       {{"spec.h",
         "class ExpectationBase {\n"
         " public:\n"
         "  bool IsSaturated() const { return false; }\n"
         "};\n"
         "class Other {\n"
         " public:\n"
         "  bool IsSaturated() const { return true; }\n"
         "};\n"
         "template <typename F>\n"
         "class TypedExpectation;\n"
         "template <typename R, typename... Args>\n"
         "class TypedExpectation<R(Args...)> : public ExpectationBase {\n"
         " public:\n"
         "  void Act() {\n"
         "    if (IsSaturated()) return;\n"
         "  }\n"
         "};\n" +
             std::string(kFmtTemplate) + "  void format() {}\n};\n"},
        {"use.cpp", "#include \"spec.h\"\ntemplate <typename T>\nvoid run(Fmt<T*>& f) {\n  f.format();\n}\n"}},
       {"spec.h:Act|spec.h:IsSaturated:3", "use.cpp:run|spec.h:format:24"},
       {"spec.h:Act|spec.h:IsSaturated:7", "use.cpp:run|spec.h:format:20"},
       "use.cpp"},
      {"cpp_out_of_line_member_and_auto_constructor",
       {{"engine.h", "class Engine {\n public:\n  void start();\n};\n"},
        {"engine.cpp", "#include \"engine.h\"\nvoid Engine::start() {}\n"},
        {"main.cpp",
         "#include \"engine.h\"\n"
         "void run() {\n"
         "  auto e = Engine();\n"
         "  e.start();\n"
         "}\n"}},
       {"main.cpp:run|engine.cpp:Engine::start:2"},
       {},
       "main.cpp"},
      {"cpp_library_receivers_bind_to_nothing",
       {{"span.h", "struct Span {\n  int* end() { return 0; }\n  void reserve(int n) {}\n};\n"},
        {"pool.h", "struct Pool {\n  void reserve(int n) {}\n  void drain() {}\n};\n"},
        {"main.cpp",
         "#include <vector>\n"
         "#include \"pool.h\"\n"
         "int f(const std::vector<int>& v, Holder<Pool>& h, Pool** pp) {\n"
         "  std::vector<int> res;\n"
         "  res.reserve(3);\n"
         "  h.drain();\n"
         "  pp->drain();\n"
         "  auto w = make();\n"
         "  w.reserve(2);\n"
         "  w.drain();\n"
         "  return *v.end();\n"
         "}\n"
         "using P = Pool;\n"
         "void g(P& p) { p.drain(); }\n"}},
       // `w` has no written type: the receiver rule over the file and its
       // includes (pool.h), never span.h, and never a container's method.
       // `P` aliases the repository's Pool: `p` is typed as a Pool.
       {"main.cpp:f|pool.h:drain:3", "main.cpp:g|pool.h:drain:3"},
       {"main.cpp:f|span.h:end:2", "main.cpp:f|span.h:reserve:3", "main.cpp:f|pool.h:reserve:2"},
       "main.cpp"},
      // Aliases at namespace scope and in a function: an alias of an alias,
      // a class's alias before the namespace's, a function's before both;
      // an alias of a standard type, of a template parameter, a cycle and a
      // name aliased twice differently type nothing.
      {"cpp_receivers_typed_by_namespace_and_function_aliases",
       {{"pool.h",
         "class Pool {\n public:\n  void drain() {}\n};\n"
         "class Tank {\n public:\n  void drain() {}\n};\n"
         "class Sink {\n public:\n  void drain() {}\n};\n"},
        {"main.cpp",
         "#include \"pool.h\"\n"
         "namespace a {\n"
         "using P = Pool;\n"
         "typedef P Q;\n"
         "using V = std::vector<Pool>;\n"
         "using C1 = C2;\n"
         "using C2 = C1;\n"
         "using Twice = Pool;\n"
         "}\n"
         "namespace b {\n"
         "using Twice = Tank;\n"
         "}\n"
         "void one(Q& q) { q.drain(); }\n"
         "void std_alias(V& v) { v.drain(); }\n"
         "void cycle(C1& c) { c.drain(); }\n"
         "void twice(Twice& t) { t.drain(); }\n"
         "void local() {\n"
         "  using P = Tank;\n"
         "  P p;\n"
         "  p.drain();\n"
         "}\n"
         "class Holder {\n"
         "  using P = Sink;\n"
         "  void run(P* p) { p->drain(); }\n"
         "};\n"
         "template <typename T>\n"
         "void generic() {\n"
         "  using P = T;\n"
         "  P p;\n"
         "  p.drain();\n"
         "}\n"},
        // One preprocessor branch aliases a standard type, the other
        // defines the class: the class.
        {"view.h",
         "#ifdef USE_STD\n"
         "using view = std::string_view;\n"
         "#else\n"
         "class view {\n public:\n  int size() const { return 0; }\n  bool empty() const { return true; }\n};\n"
         "#endif\n"
         "inline bool blank(view v) { return v.empty(); }\n"}},
       {"main.cpp:one|pool.h:drain:3", "main.cpp:local|pool.h:drain:7", "main.cpp:run|pool.h:drain:11",
        "view.h:blank|view.h:empty:7"},
       {"main.cpp:std_alias|pool.h:drain:3", "main.cpp:std_alias|pool.h:drain:7", "main.cpp:std_alias|pool.h:drain:11",
        "main.cpp:cycle|pool.h:drain:3", "main.cpp:cycle|pool.h:drain:7", "main.cpp:cycle|pool.h:drain:11",
        "main.cpp:twice|pool.h:drain:3", "main.cpp:twice|pool.h:drain:7", "main.cpp:twice|pool.h:drain:11",
        "main.cpp:local|pool.h:drain:3", "main.cpp:run|pool.h:drain:3", "main.cpp:generic|pool.h:drain:3",
        "main.cpp:generic|pool.h:drain:7", "main.cpp:generic|pool.h:drain:11"},
       "main.cpp"},
      // A receiver that is a field of the classes around the call: typed
      // by what the field's declaration writes, inline, out of line, in a
      // derived class, through `this->` and a class's alias. A local
      // shadows the field; a field of a standard or template parameter
      // type binds nothing, container method names included; a field
      // declared two ways types nothing.
      {"cpp_receivers_typed_by_member_fields",
       {{"pool.h",
         "class Pool {\n public:\n  void drain() {}\n  void resize(int) {}\n};\n"
         "class Tank {\n public:\n  void drain() {}\n  void resize(int) {}\n};\n"
         "class Gauge {\n public:\n  void read() {}\n};\n"},
        {"main.cpp",
         "#include \"pool.h\"\n"
         "template <typename A>\n"
         "class Holder {\n"
         "  Pool pool_;\n"
         "  Tank* tank_;\n"
         "  std::vector<Gauge> items_;\n"
         "  A alloc_;\n"
         "  using T = Tank;\n"
         "  T aliased_;\n"
         "#ifdef ONE\n"
         "  Pool twice_;\n"
         "#else\n"
         "  Tank twice_;\n"
         "#endif\n"
         " public:\n"
         "  void inline_calls() { pool_.drain(); tank_->drain(); this->pool_.resize(1); }\n"
         "  void std_field() { items_.resize(2); items_.read(); }\n"
         "  void param_field() { alloc_.read(); }\n"
         "  void shadow() { Tank pool_; pool_.drain(); }\n"
         "  void via_alias() { aliased_.resize(3); }\n"
         "  void two() { twice_.drain(); }\n"
         "  void later();\n"
         "};\n"
         "template <typename A>\n"
         "void Holder<A>::later() { this->tank_->resize(4); }\n"
         "class Derived : public Holder<int> {\n"
         "  void up() { pool_.resize(5); }\n"
         "};\n"}},
       {"main.cpp:inline_calls|pool.h:drain:3", "main.cpp:inline_calls|pool.h:drain:8",
        "main.cpp:inline_calls|pool.h:resize:4", "main.cpp:shadow|pool.h:drain:8", "main.cpp:via_alias|pool.h:resize:9",
        "main.cpp:Holder<A>::later|pool.h:resize:9", "main.cpp:up|pool.h:resize:4"},
       {"main.cpp:inline_calls|pool.h:resize:9", "main.cpp:std_field|pool.h:resize:4",
        "main.cpp:std_field|pool.h:resize:9", "main.cpp:std_field|pool.h:read:13", "main.cpp:param_field|pool.h:read:13",
        "main.cpp:shadow|pool.h:drain:3", "main.cpp:via_alias|pool.h:resize:4", "main.cpp:two|pool.h:drain:3",
        "main.cpp:two|pool.h:drain:8", "main.cpp:Holder<A>::later|pool.h:resize:4", "main.cpp:up|pool.h:resize:9"},
       "main.cpp"},
      // A receiver written with an alias its class declares: the aliased
      // class, in an inline method, an out-of-line one, a derived class and
      // inside a block macro; an alias of a template parameter binds
      // nothing.
      {"cpp_receivers_typed_by_a_class_local_alias",
       {{"node.h",
         "template <typename P>\n"
         "class tree_node {\n"
         " public:\n"
         "  tree_node* parent() { return nullptr; }\n"
         "  void rebalance() {}\n"
         "};\n"
         "class spare_node {\n"
         " public:\n"
         "  void rebalance() {}\n"
         "  void drop() {}\n"
         "};\n"},
        {"tree.h",
         "#include \"node.h\"\n"
         "template <typename P>\n"
         "class tree {\n"
         " protected:\n"
         "  using node_type = tree_node<P>;\n"
         "  typedef spare_node spare_type;\n"
         " public:\n"
         "  void fix(node_type* n) {\n"
         "    node_type* p = n->parent();\n"
         "    p->rebalance();\n"
         "  }\n"
         "  void spare(spare_type& s) {\n"
         "    ABSL_INTERNAL_TRY { s.rebalance(); }\n"
         "    ABSL_INTERNAL_CATCH_ANY { s.drop(); }\n"
         "  }\n"
         "  void later();\n"
         "};\n"
         "template <typename P>\n"
         "void tree<P>::later() {\n"
         "  node_type* q = nullptr;\n"
         "  q->rebalance();\n"
         "}\n"
         "template <typename P>\n"
         "class map_tree : public tree<P> {\n"
         "  void walk(spare_type* s) { s->drop(); }\n"
         "};\n"
         "template <typename Node>\n"
         "class iter {\n"
         "  using node_type = Node;\n"
         "  void step(node_type* n) { n->rebalance(); }\n"
         "};\n"},
        {"other.h", "class Node {\n public:\n  void rebalance() {}\n};\n"}},
       {"tree.h:fix|node.h:parent:4", "tree.h:fix|node.h:rebalance:5", "tree.h:spare|node.h:rebalance:9",
        "tree.h:spare|node.h:drop:10", "tree.h:tree<P>::later|node.h:rebalance:5", "tree.h:walk|node.h:drop:10"},
       {"tree.h:fix|node.h:rebalance:9", "tree.h:spare|node.h:rebalance:5", "tree.h:step|node.h:rebalance:5",
        "tree.h:step|node.h:rebalance:9", "tree.h:step|other.h:rebalance:3"},
       "tree.h"},
      // A receiver of a standard type never reaches the repository's
      // namesake of that type.
      {"cpp_standard_types_are_not_the_repositorys_namesakes",
       {{"sv.h", "namespace absl {\nclass string_view {\n public:\n  const char* data() const { return 0; }\n};\n}\n"},
        {"main.cpp",
         "#include \"sv.h\"\n"
         "const char* f(std::string_view v) { return v.data(); }\n"
         "const char* g(absl::string_view w) { return w.data(); }\n"
         "const char* h(const ::std::string_view& x) { return x.data(); }\n"}},
       {"main.cpp:g|sv.h:data:4"},
       {"main.cpp:f|sv.h:data:4", "main.cpp:h|sv.h:data:4"},
       "main.cpp"},
      {"cpp_members_inherited_from_a_base",
       {{"engine.h",
         "class Base {\n public:\n  void reset() {}\n};\n"
         "class Engine : public Base {\n public:\n  void start() {}\n};\n"
         "class Other {\n public:\n  void reset() {}\n};\n"},
        {"main.cpp", "#include \"engine.h\"\nvoid run(Engine* e) { e->reset(); }\n"}},
       {"main.cpp:run|engine.h:reset:3"},
       {"main.cpp:run|engine.h:reset:11"},
       "main.cpp"},
      {"go_library_parameter_and_method_receivers",
       {{"go.mod", "module example.com/m\n"},
        {"report.go",
         "package m\n\n"
         "type Reporter struct{}\n\n"
         "func (r *Reporter) Fatal(msg string) {}\n\n"
         "type Server struct{}\n\n"
         "func (s *Server) handle() {}\n\n"
         "type Client struct{}\n\n"
         "func (c *Client) handle() {}\n"},
        {"run_test.go",
         "package m\n\n"
         "import \"testing\"\n\n"
         "func TestRun(t *testing.T) {\n"
         "\tt.Fatal(\"x\")\n"
         "}\n\n"
         "func (s *Server) Run() {\n"
         "\ts.handle()\n"
         "\tc := &Client{}\n"
         "\tc.handle()\n"
         "}\n"}},
       {"run_test.go:Run|report.go:handle:9", "run_test.go:Run|report.go:handle:13"},
       {"run_test.go:TestRun|report.go:Fatal:5"},
       "run_test.go"},
      {"go_package_imported_under_another_name",
       {{"go.mod", "module example.com/m\n"},
        {"util/teststructs/structs.go", "package teststructs\n\nfunc NewThing() int { return 1 }\n"},
        {"other/other.go", "package other\n\nfunc NewThing() int { return 2 }\n"},
        {"cmp/compare_test.go",
         "package cmp\n"
         "\n"
         "import (\n"
         "\t\"testing\"\n"
         "\n"
         "\tts \"example.com/m/util/teststructs\"\n"
         ")\n"
         "\n"
         "func TestThing(t *testing.T) {\n"
         "\tts.NewThing()\n"
         "}\n"}},
       {"cmp/compare_test.go:TestThing|util/teststructs/structs.go:NewThing:3"},
       {"cmp/compare_test.go:TestThing|other/other.go:NewThing:3"},
       "cmp/compare_test.go"},
      // A module path with a major version (`/v5`) names the package
      // before it: `chi.NewRouter()` after importing "example.com/chi/v5"
      // is the package's function, not a method of the same name.
      {"go_package_of_a_path_with_a_major_version",
       {{"go.mod", "module example.com/chi/v5\n"},
        {"tree.go",
         "package chi\n\nfunc NewRouter() int { return 1 }\n\ntype Mux struct{}\n\n"
         "func (m *Mux) NewRouter() int { return 2 }\n"},
        {"other/other.go", "package other\n\nfunc NewRouter() int { return 2 }\n"},
        {"middleware/strip_test.go",
         "package middleware\n"
         "\n"
         "import (\n"
         "\t\"testing\"\n"
         "\n"
         "\t\"example.com/chi/v5\"\n"
         ")\n"
         "\n"
         "func TestStrip(t *testing.T) {\n"
         "\tchi.NewRouter()\n"
         "}\n"}},
       {"middleware/strip_test.go:TestStrip|tree.go:NewRouter:3"},
       {"middleware/strip_test.go:TestStrip|other/other.go:NewRouter:3",
        "middleware/strip_test.go:TestStrip|tree.go:NewRouter:7"},
       "middleware/strip_test.go"},
      // An external test package (`package m_test`) importing a package
      // with `.`: its bare calls are that package's, not the directory's.
      {"go_dot_import_lends_its_names",
       {{"go.mod", "module example.com/m\n"},
        {"other.go", "package m\n\nfunc Check(x int) int { return x + 1 }\n"},
        {"internal/tu/tu.go", "package tu\n\nfunc Check(x int) int { return x }\n"},
        {"a_test.go",
         "package m_test\n"
         "\n"
         "import (\n"
         "\t\"testing\"\n"
         "\n"
         "\t. \"example.com/m/internal/tu\"\n"
         ")\n"
         "\n"
         "func TestA(t *testing.T) {\n"
         "\tCheck(1)\n"
         "}\n"}},
       {"a_test.go:TestA|internal/tu/tu.go:Check:3"},
       {"a_test.go:TestA|other.go:Check:3"},
       "a_test.go"},
      // A value read off a standard library package (`time.Now().Add`)
      // is that package's, never the repository's only `Add`; a package of
      // the repository still lends its functions.
      {"go_calls_on_standard_library_values_bind_nothing",
       {{"go.mod", "module example.com/m\n"},
        {"hooks.go", "package m\n\ntype LevelHooks map[int][]string\n\nfunc (h LevelHooks) Add(x string) {}\n"},
        {"util/util.go", "package util\n\nfunc Now() int { return 0 }\n"},
        {"main.go",
         "package m\n"
         "\n"
         "import (\n"
         "\t\"time\"\n"
         "\tstd \"net/http\"\n"
         "\n"
         "\t\"example.com/m/util\"\n"
         ")\n"
         "\n"
         "func Later() time.Time {\n"
         "\treturn time.Now().Add(5)\n"
         "}\n"
         "\n"
         "func Serve() {\n"
         "\tstd.NewRequest(\"GET\", \"/\", nil).Add(\"x\")\n"
         "\tutil.Now()\n"
         "}\n"}},
       {"main.go:Serve|util/util.go:Now:3"},
       {"main.go:Later|hooks.go:Add:5", "main.go:Serve|hooks.go:Add:5"},
       "main.go"},
      // A type assertion writes its local's type: a standard library
      // interface's method is never the repository's namesake; a
      // repository type's is its own.
      {"go_type_assertions_type_their_locals",
       {{"go.mod", "module example.com/m\n"},
        {"conn.go",
         "package m\n\ntype netError struct{}\n\nfunc (e *netError) Temporary() bool { return true }\n\n"
         "type Conn struct{}\n\nfunc (c *Conn) Close() {}\n\ntype File struct{}\n\nfunc (f *File) Close() {}\n"},
        {"main.go",
         "package m\n"
         "\n"
         "import \"net\"\n"
         "\n"
         "func Retry(err error, v interface{}) bool {\n"
         "\tif e, ok := err.(net.Error); ok && e.Temporary() {\n"
         "\t\treturn true\n"
         "\t}\n"
         "\tc := v.(*Conn)\n"
         "\tc.Close()\n"
         "\treturn false\n"
         "}\n"}},
       {"main.go:Retry|conn.go:Close:9"},
       {"main.go:Retry|conn.go:Temporary:5", "main.go:Retry|conn.go:Close:13"},
       "main.go"},
      // A local set from a standard library package's call (`t :=
      // time.Now()`, `f, err := os.Open(..)`) holds that package's value;
      // one set from a repository package's call stays untyped.
      {"go_locals_set_from_standard_library_calls_bind_nothing",
       {{"go.mod", "module example.com/m\n"},
        {"hooks.go",
         "package m\n\ntype LevelHooks map[int][]string\n\nfunc (h LevelHooks) Add(x int) {}\nfunc (h LevelHooks) "
         "Close() {}\n"},
        {"util/util.go",
         "package util\n\ntype Hooks struct{}\n\nfunc NewHooks() *Hooks { return nil }\nfunc (h *Hooks) Push(x "
         "string) {}\n"},
        {"main.go",
         "package m\n"
         "\n"
         "import (\n"
         "\t\"os\"\n"
         "\t\"time\"\n"
         "\n"
         "\t\"example.com/m/util\"\n"
         ")\n"
         "\n"
         "func Tick() {\n"
         "\tt := time.Now()\n"
         "\tt.Add(5)\n"
         "\tvar u = time.Now().UTC()\n"
         "\tu.Add(1)\n"
         "\tf, err := os.Open(\"x\")\n"
         "\tf.Close()\n"
         "\t_ = err\n"
         "\th := util.NewHooks()\n"
         "\th.Push(\"y\")\n"
         "}\n"}},
       {"main.go:Tick|util/util.go:Push:6", "main.go:Tick|util/util.go:NewHooks:5"},
       {"main.go:Tick|hooks.go:Add:5", "main.go:Tick|hooks.go:Close:6"},
       "main.go"},
      // A value read off a value of a standard library type (`t :=
      // v.Type()` on `v reflect.Value`, `k := m.MapIndex(v)` on `m :=
      // reflect.ValueOf(1)`) binds no namesake here; one read off a
      // repository package's type is a receiver like any other.
      {"go_values_read_off_standard_library_values_bind_nothing",
       {{"go.mod", "module example.com/m\n"},
        {"hooks.go",
         "package m\n\ntype LevelHooks map[int][]string\n\nfunc (h LevelHooks) Elem() {}\n"
         "func (h LevelHooks) IsValid() bool { return true }\n"},
        {"util/util.go",
         "package util\n\ntype Hooks struct{}\n\nfunc (h *Hooks) Next() *Hooks { return h }\n"
         "func (h *Hooks) Push(x string) {}\n"},
        {"main.go",
         "package m\n"
         "\n"
         "import (\n"
         "\t\"reflect\"\n"
         "\n"
         "\t\"example.com/m/util\"\n"
         ")\n"
         "\n"
         "func Walk(v reflect.Value, h *util.Hooks) {\n"
         "\tt := v.Type()\n"
         "\tt.Elem()\n"
         "\tm := reflect.ValueOf(1)\n"
         "\tk := m.MapIndex(v)\n"
         "\tk.IsValid()\n"
         "\tn := h.Next()\n"
         "\tn.Push(\"y\")\n"
         "\tr := v\n"
         "\tr.Elem()\n"
         "}\n"}},
       {"main.go:Walk|util/util.go:Next:5", "main.go:Walk|util/util.go:Push:6"},
       {"main.go:Walk|hooks.go:Elem:5", "main.go:Walk|hooks.go:IsValid:6"},
       "main.go"},
      // A range's value over a slice or map whose element type is written
      // (`fields := []field{}`, `vals []reflect.Value`) holds that type, and
      // a local read off a field of a struct the file declared holds the
      // field's written type: a standard library one binds no namesake; a
      // value of this package's type is a receiver like any other.
      {"go_range_values_and_struct_fields_keep_their_written_types",
       {{"go.mod", "module example.com/m\n"},
        {"hooks.go", "package m\n\ntype Pos struct{}\n\nfunc (p *Pos) IsValid() bool { return true }\n"},
        {"main.go",
         "package m\n"
         "\n"
         "import \"reflect\"\n"
         "\n"
         "type Item struct{}\n"
         "\n"
         "func (i *Item) Visit() {}\n"
         "\n"
         "type holder struct {\n"
         "\tval  reflect.Value\n"
         "\titem *Item\n"
         "}\n"
         "\n"
         "func Walk(vals []reflect.Value, byName map[string]*Item) {\n"
         "\ttype field struct {\n"
         "\t\tname string\n"
         "\t\tval  reflect.Value\n"
         "\t}\n"
         "\tfields := []field{}\n"
         "\tfor _, f := range fields {\n"
         "\t\tname, fieldValue := f.name, f.val\n"
         "\t\t_ = name\n"
         "\t\tfieldValue.IsValid()\n"
         "\t}\n"
         "\tfor _, v := range vals {\n"
         "\t\tv.IsValid()\n"
         "\t}\n"
         "\tholders := make([]holder, 0)\n"
         "\tfor _, h := range holders {\n"
         "\t\tv, item := h.val, h.item\n"
         "\t\tv.IsValid()\n"
         "\t\titem.Visit()\n"
         "\t}\n"
         "\tfor _, it := range byName {\n"
         "\t\tit.Visit()\n"
         "\t}\n"
         "}\n"}},
       {"main.go:Walk|main.go:Visit:7"},
       {"main.go:Walk|hooks.go:IsValid:5"},
       "main.go"},
      // `err.Error()` and `buf.String()` without arguments on a local whose
      // type is not written are the builtin `error` and fmt's `Stringer`
      // methods: no namesake of the repository. With arguments, or on a
      // written type, the call binds as before.
      {"go_error_and_string_on_untyped_locals_bind_nothing",
       {{"go.mod", "module example.com/m\n"},
        {"errors.go",
         "package m\n\ntype Error struct{}\n\nfunc (e *Error) Error() string { return \"\" }\n\n"
         "type Args []int\n\nfunc (a Args) Get(i int) int { return 0 }\n\n"
         "type Buf struct{}\n\nfunc (b *Buf) String() string { return \"\" }\n"},
        {"main.go",
         "package m\n"
         "\n"
         "func Do() error { return nil }\n"
         "func Called() Args { return nil }\n"
         "\n"
         "func Run() string {\n"
         "\terr := Do()\n"
         "\targs := Called()\n"
         "\targs.Get(1)\n"
         "\tbuf := Make()\n"
         "\treturn err.Error() + buf.String()\n"
         "}\n"
         "\n"
         "func Typed() string {\n"
         "\tvar e *Error = &Error{}\n"
         "\tb := &Buf{}\n"
         "\treturn e.Error() + b.String()\n"
         "}\n"}},
       {"main.go:Run|errors.go:Get:9", "main.go:Typed|errors.go:Error:5", "main.go:Typed|errors.go:String:13"},
       {"main.go:Run|errors.go:Error:5", "main.go:Run|errors.go:String:13"},
       "main.go"},
      {"rust_typed_parameters_and_a_module_named_like_the_receiver",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/engine.rs", "pub struct Engine;\nimpl Engine {\n    pub fn start(&self) {}\n}\n"},
        {"src/motor.rs",
         "pub struct Motor;\nimpl Motor {\n    pub fn start(&self) {}\n    pub fn stop(&self) {}\n}\n"},
        {"src/main.rs",
         "mod engine;\n"
         "mod motor;\n"
         "use engine::Engine;\n"
         "fn run(engine: &Engine) {\n"
         "    engine.start();\n"
         "}\n"
         "fn other() {\n"
         "    let m = motor::Motor::new();\n"
         "    m.start();\n"
         "    let engine = get();\n"
         "    engine.stop();\n"
         "}\n"}},
       {"src/main.rs:run|src/engine.rs:start:3", "src/main.rs:other|src/motor.rs:start:3",
        "src/main.rs:other|src/motor.rs:stop:4"},
       {"src/main.rs:run|src/motor.rs:start:3"},
       "src/main.rs"},
      // Receivers through a reference to a reference, a generic parameter,
      // a parameter shadowed by a local of another type, and a type alias:
      // no call binds to a type other than its receiver's.
      {"rust_hostile_receivers_invent_nothing",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/engine.rs", "pub struct Engine;\nimpl Engine {\n    pub fn start(&self) {}\n}\n"},
        {"src/motor.rs", "pub struct Motor;\nimpl Motor {\n    pub fn start(&self) {}\n}\n"},
        {"src/main.rs",
         "mod engine;\n"
         "mod motor;\n"
         "use engine::Engine;\n"
         "use motor::Motor;\n"
         "type Alias = Motor;\n"
         "fn twice(e: &&Engine) {\n    e.start();\n}\n"
         "fn generic<T>(t: &T) {\n    t.start();\n}\n"
         "fn shadowed(x: &Engine) {\n    let x = Motor {};\n    x.start();\n}\n"
         "fn aliased(a: &Alias) {\n    a.start();\n}\n"}},
       {},
       {"src/main.rs:twice|src/motor.rs:start:3", "src/main.rs:generic|src/engine.rs:start:3",
        "src/main.rs:generic|src/motor.rs:start:3", "src/main.rs:shadowed|src/engine.rs:start:3",
        "src/main.rs:aliased|src/engine.rs:start:3"},
       "src/main.rs"},
      // `store: &mut Self::Store` in an impl that writes `type Store = ..;`:
      // a call on it is on that impl's type, each impl its own.
      {"rust_parameter_typed_by_its_impls_associated_type",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/slab.rs",
         "pub struct SlabStorage;\nimpl SlabStorage {\n    pub fn contains(&self, k: u32) -> bool { k > 0 }\n}\n"
         "pub struct Other;\nimpl Other {\n    pub fn contains(&self, k: u32) -> bool { k == 0 }\n}\n"},
        {"src/stack.rs",
         "use crate::slab::SlabStorage;\n"
         "pub trait Stack {\n    type Store;\n    fn remove(&mut self, item: u32, store: &mut Self::Store);\n}\n"
         "pub struct Items;\n"
         "impl Stack for Items {\n    type Store = SlabStorage;\n"
         "    fn remove(&mut self, item: u32, store: &mut Self::Store) {\n        store.contains(item);\n    }\n}\n"},
        {"src/others.rs",
         "use crate::slab::Other;\nuse crate::stack::Stack;\npub struct Many;\n"
         "impl Stack for Many {\n    type Store = Other;\n"
         "    fn remove(&mut self, item: u32, store: &mut Self::Store) {\n        store.contains(item);\n    }\n}\n"},
        {"src/lib.rs", "mod slab;\nmod stack;\nmod others;\n"}},
       {"src/stack.rs:remove|src/slab.rs:contains:3", "src/others.rs:remove|src/slab.rs:contains:7"},
       {"src/stack.rs:remove|src/slab.rs:contains:7", "src/others.rs:remove|src/slab.rs:contains:3"},
       "src/stack.rs"},
      // `self` of an impl for a reference to the struct, and a field of a
      // field (`self.de.scratch`): typed by the struct's fields, so a
      // std `Vec` field's `clear` is never the repository's `Map::clear`.
      {"rust_self_fields_through_references_and_fields_of_fields",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/map.rs",
         "pub struct Map;\nimpl Map {\n    pub fn clear(&mut self) {}\n    pub fn drain(&self) {}\n}\n"
         "pub struct Pool;\nimpl Pool {\n    pub fn drain(&self) {}\n}\n"},
        {"src/lib.rs",
         "mod map;\n"
         "use map::Pool;\n"
         "pub struct Deserializer<R> {\n    scratch: Vec<u8>,\n    pool: Pool,\n    read: R,\n}\n"
         "pub struct Access<'a, R> {\n    de: &'a mut Deserializer<R>,\n}\n"
         "pub trait Go {\n    fn go(self);\n}\n"
         "impl<'a, R> Go for &'a mut Deserializer<R> {\n"
         "    fn go(self) {\n        self.scratch.clear();\n        self.pool.drain();\n    }\n}\n"
         "impl<'a, R> Access<'a, R> {\n"
         "    fn next(&mut self) {\n        self.de.scratch.clear();\n        self.de.pool.drain();\n    }\n}\n"}},
       {"src/lib.rs:go|src/map.rs:drain:8", "src/lib.rs:next|src/map.rs:drain:8"},
       {"src/lib.rs:go|src/map.rs:clear:3", "src/lib.rs:next|src/map.rs:clear:3", "src/lib.rs:go|src/map.rs:drain:4",
        "src/lib.rs:next|src/map.rs:drain:4"},
       "src/lib.rs"},
      {"rust_source_never_calls_into_tests",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/rt.rs", "pub fn helper() {}\n"},
        {"src/lib.rs", "mod rt;\npub fn boot() {\n    helper();\n    only_mocked();\n}\n"},
        {"tests/mock.rs", "pub fn helper() {}\npub fn only_mocked() {}\nfn t() { only_mocked(); }\n"}},
       {"src/lib.rs:boot|src/rt.rs:helper:1", "tests/mock.rs:t|tests/mock.rs:only_mocked:2"},
       {"src/lib.rs:boot|tests/mock.rs:helper:1", "src/lib.rs:boot|tests/mock.rs:only_mocked:2"},
       "src/lib.rs"},
      // A struct and its impls declared in a function body are seen only
      // inside that function: a call elsewhere on a generic bounded by a
      // library trait, or on a library type, never reaches them.
      {"rust_items_in_a_function_body_stay_in_it",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "mod de;\nmod ser;\n"},
        {"src/de.rs",
         "pub fn deserialize<D>(d: D) {\n"
         "    struct Visitor;\n"
         "    impl serde::Visitor for Visitor {\n"
         "        fn visit_seq(&self) {}\n"
         "        fn visit_any(&self) { self.visit_seq(); }\n"
         "    }\n"
         "    let v = Visitor {};\n"
         "    v.visit_seq();\n"
         "}\n"},
        {"src/ser.rs",
         "use std::fmt;\n"
         "pub fn collect_str() {\n"
         "    struct Adapter;\n"
         "    impl fmt::Write for Adapter {\n"
         "        fn write_str(&mut self, s: &str) -> fmt::Result { Ok(()) }\n"
         "    }\n"
         "}\n"
         "pub fn visit_array<V>(visitor: V) where V: serde::de::Visitor {\n"
         "    visitor.visit_seq();\n"
         "}\n"
         "pub fn emit(f: &mut fmt::Formatter, w: &mut Out) {\n"
         "    f.write_str(\"x\");\n"
         "    w.write_str(\"y\");\n"
         "}\n"}},
       {"src/de.rs:visit_any|src/de.rs:visit_seq:4", "src/de.rs:deserialize|src/de.rs:visit_seq:4"},
       {"src/ser.rs:visit_array|src/de.rs:visit_seq:4", "src/ser.rs:emit|src/ser.rs:write_str:5"},
       "src/ser.rs"},
      // Each file directly under tests/, benches/ or examples/ (or folder
      // with a main.rs there) is a crate of its own: it reaches its own
      // modules and the module folders the roots share, never another root.
      {"rust_test_crate_roots_never_call_each_other",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "pub fn node_index(i: u32) -> u32 { i }\n"},
        {"tests/list.rs", "fn n(i: u32) -> u32 { i }\nfn own() { n(1); }\n"},
        {"tests/common/mod.rs", "pub fn shared() {}\n"},
        {"tests/graph.rs", "mod common;\nfn t() {\n    n(2);\n    shared();\n}\n"},
        {"examples/demo/main.rs", "mod util;\nfn main() { util_fn(); }\n"},
        {"examples/demo/util.rs", "pub fn util_fn() {}\n"},
        {"examples/other.rs", "fn x() {\n    util_fn();\n    n(3);\n}\n"}},
       {"tests/list.rs:own|tests/list.rs:n:1", "tests/graph.rs:t|tests/common/mod.rs:shared:1",
        "examples/demo/main.rs:main|examples/demo/util.rs:util_fn:1"},
       {"tests/graph.rs:t|tests/list.rs:n:1", "examples/other.rs:x|examples/demo/util.rs:util_fn:1",
        "examples/other.rs:x|tests/list.rs:n:1"},
       "tests/graph.rs"},
      // `crate::m::f`, `self::m::f`, `super::f`: the function of the module
      // file the path names, whatever namesakes the crate holds; inside a
      // module written inline `super` is the file's own module, not read
      // as its parent's.
      {"rust_paths_through_crate_self_and_super",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs",
         "mod algo;\n"
         "mod app;\n"
         "pub fn root_fn() {}\n"
         "mod other;\n"
         "mod util;\n"
         "fn run() {\n"
         "    crate::algo::dijkstra();\n"
         "    crate::root_fn();\n"
         "}\n"},
        {"src/algo/mod.rs", "mod inner;\npub fn dijkstra() {\n    self::inner::relax();\n    super::util::helper();\n}\n"},
        {"src/algo/inner.rs", "pub fn relax() {\n    super::super::root_fn();\n}\n"},
        {"src/util.rs",
         "pub fn helper() {}\n"
         "fn root_fn() {}\n"
         "mod tests {\n"
         "    fn t() {\n"
         "        super::root_fn();\n"
         "    }\n"
         "}\n"},
        {"src/other.rs", "pub fn dijkstra() {}\npub fn helper() {}\npub fn relax() {}\npub fn root_fn() {}\n"},
        {"src/app.rs", "pub fn app() {\n    crate::algo::dijkstra();\n    crate::util::helper();\n}\n"}},
       {"src/lib.rs:run|src/algo/mod.rs:dijkstra:2", "src/lib.rs:run|src/lib.rs:root_fn:3",
        "src/algo/mod.rs:dijkstra|src/algo/inner.rs:relax:1", "src/algo/mod.rs:dijkstra|src/util.rs:helper:1",
        "src/algo/inner.rs:relax|src/lib.rs:root_fn:3", "src/app.rs:app|src/algo/mod.rs:dijkstra:2",
        "src/app.rs:app|src/util.rs:helper:1"},
       {"src/lib.rs:run|src/other.rs:dijkstra:1", "src/lib.rs:run|src/other.rs:root_fn:4",
        "src/util.rs:t|src/lib.rs:root_fn:3", "src/app.rs:app|src/other.rs:helper:2"},
       "src/app.rs"},
      // `#[path = ".."] mod m;` (also inside `#[cfg_attr(..)]`) names the
      // module's file beside the declaring one: `m::f()` calls into it, the
      // first alternative written where several are (in one item or in
      // two `mod m;` items under `#[cfg]`).
      {"rust_module_declared_with_a_path_attribute",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs",
         "#[cfg_attr(unix, path = \"sys/unix.rs\")]\n"
         "// the other platform\n"
         "#[cfg_attr(windows, path = \"sys/windows.rs\")]\n"
         "mod imp;\n"
         "#[path = \"sys/plain.rs\"]\n"
         "pub(crate) mod other;\n"
         "mod stray;\n"
         "#[cfg(unix)]\n"
         "#[path = \"os/unix.rs\"]\n"
         "mod os;\n"
         "#[cfg(windows)]\n"
         "#[path = \"os/windows.rs\"]\n"
         "mod os;\n"
         "pub fn run() {\n"
         "    imp::go();\n"
         "    other::stop();\n"
         "    os::open();\n"
         "}\n"},
        {"src/os/unix.rs", "pub fn open() {}\n"},
        {"src/os/windows.rs", "pub fn open() {}\n"},
        {"src/sys/unix.rs", "pub fn go() {}\n"},
        {"src/sys/windows.rs", "pub fn go() {}\n"},
        {"src/sys/plain.rs", "pub fn stop() {}\n"},
        {"src/stray.rs", "pub fn stop() {}\n"}},
       {"src/lib.rs:run|src/sys/unix.rs:go:1", "src/lib.rs:run|src/sys/plain.rs:stop:1",
        "src/lib.rs:run|src/os/unix.rs:open:1"},
       {"src/lib.rs:run|src/sys/windows.rs:go:1", "src/lib.rs:run|src/stray.rs:stop:1",
        "src/lib.rs:run|src/os/windows.rs:open:1"},
       "src/lib.rs"},
      // A function of an inherent impl written without `pub` is seen in its
      // module alone (its file and the modules below it), one written
      // `pub(super)` in the parent module: from elsewhere a call of its
      // name on a value of unknown type is another type's.
      {"rust_private_impl_functions_stay_in_their_module",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "mod lock;\nmod either;\nmod app;\n"},
        {"src/either.rs",
         "pub enum Either { L, R }\n"
         "impl Either {\n"
         "    fn project(&self) {}\n"
         "    pub(crate) fn open(&self) {}\n"
         "}\n"
         "fn here() {\n"
         "    for e in all() {\n"
         "        e.project();\n"
         "    }\n"
         "}\n"},
        {"src/lock/mod.rs",
         "mod inner;\nstruct Waiter;\nimpl Waiter {\n    fn wake(&mut self) {}\n}\n"
         "fn take_all() {\n    for g in all() {\n        g.release();\n    }\n}\n"},
        {"src/lock/inner.rs",
         "fn f() {\n    for w in all() {\n        w.wake();\n    }\n}\n"
         "struct Guard;\nimpl Guard {\n    pub(super) fn release(&self) {}\n}\n"},
        {"src/app.rs",
         "fn poll() {\n"
         "    for w in all() {\n"
         "        w.wake();\n"
         "        w.project();\n"
         "        w.open();\n"
         "        w.release();\n"
         "    }\n"
         "}\n"}},
       {"src/lock/inner.rs:f|src/lock/mod.rs:wake:4", "src/app.rs:poll|src/either.rs:open:4",
        "src/either.rs:here|src/either.rs:project:3", "src/lock/mod.rs:take_all|src/lock/inner.rs:release:8"},
       {"src/app.rs:poll|src/lock/mod.rs:wake:4", "src/app.rs:poll|src/either.rs:project:3",
        "src/app.rs:poll|src/lock/inner.rs:release:8"},
       "src/app.rs"},
      // A crate's src/ indexed alone (lib.rs at the root, no Cargo.toml):
      // `crate::` paths start there. `T::new()` goes by T's members even
      // where a `use` of T reached the module that re-exports it.
      {"rust_crate_indexed_at_its_src_and_a_type_through_a_pub_use",
       {{"lib.rs", "mod park;\nmod app;\nmod other;\n"},
        {"park.rs", "mod entry;\npub use entry::Thread;\npub fn new() {}\n"},
        {"park/entry.rs",
         "pub struct Thread;\nimpl Thread {\n    pub fn new() -> Thread { Thread }\n    pub fn spin(&self) {}\n}\n"},
        {"other.rs", "pub struct Other;\nimpl Other {\n    pub fn spin(&self) {}\n}\n"},
        {"app.rs",
         "use crate::park::Thread;\n"
         "fn a() {\n"
         "    Thread::new();\n"
         "}\n"
         "fn b() {\n"
         "    crate::park::new();\n"
         "}\n"
         "use crate::park;\n"
         "struct Holder { t: park::Thread }\n"
         "impl Holder {\n"
         "    fn c(&self) {\n"
         "        self.t.spin();\n"
         "    }\n"
         "}\n"}},
       {"app.rs:a|park/entry.rs:new:3", "app.rs:b|park.rs:new:3", "app.rs:c|park/entry.rs:spin:4"},
       {"app.rs:a|park.rs:new:3"},
       "app.rs"},
      // A nested group `use` binds each leaf as a `use` of it alone would:
      // the module a leaf names qualifies calls, a function leaf is called
      // bare, whatever namesakes the crate holds.
      {"rust_nested_group_use_binds_each_leaf",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "mod runtime;\nmod other;\nmod app;\n"},
        {"src/runtime/mod.rs", "pub mod context;\npub mod park;\n"},
        {"src/runtime/context.rs", "pub fn try_set_current() {}\n"},
        {"src/runtime/park.rs", "pub fn park_now() {}\n"},
        {"src/other.rs", "pub fn try_set_current() {}\npub fn park_now() {}\n"},
        {"src/app.rs",
         "use crate::{\n"
         "    runtime::{context, park::park_now}, // both\n"
         "    other,\n"
         "};\n"
         "fn run() {\n"
         "    context::try_set_current();\n"
         "    park_now();\n"
         "}\n"}},
       {"src/app.rs:run|src/runtime/context.rs:try_set_current:1", "src/app.rs:run|src/runtime/park.rs:park_now:1"},
       {"src/app.rs:run|src/other.rs:try_set_current:1", "src/app.rs:run|src/other.rs:park_now:2"},
       "src/app.rs"},
      // A `use` under another name binds the alias, alone or in a group,
      // to a function, a type or a module; a type a `use` names is the one
      // of its file, whatever namesakes the crate holds; a std path under
      // an alias stays std's.
      {"rust_use_under_an_alias_and_types_named_alike",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "mod util;\nmod other;\nmod engine;\nmod app;\n"},
        {"src/util.rs", "pub fn helper() {}\n"},
        {"src/engine.rs", "pub struct Engine;\nimpl Engine {\n    pub fn new() -> Engine { Engine }\n}\n"},
        {"src/other.rs",
         "pub fn helper() {}\n"
         "pub struct Engine;\n"
         "impl Engine {\n"
         "    pub fn new() -> Engine { Engine }\n"
         "}\n"
         "pub struct Map;\n"
         "impl Map {\n"
         "    pub fn new() -> Map { Map }\n"
         "}\n"},
        {"src/app.rs",
         "use crate::util::helper as h;\n"
         "use crate::{engine::Engine as E, util::helper as g};\n"
         "use crate::util as u;\n"
         "use crate::engine::Engine;\n"
         "use std::collections::HashMap as Map;\n"
         "fn single() {\n"
         "    h();\n"
         "}\n"
         "fn group() {\n"
         "    g();\n"
         "    E::new();\n"
         "}\n"
         "fn module() {\n"
         "    u::helper();\n"
         "}\n"
         "fn named() {\n"
         "    Engine::new();\n"
         "}\n"
         "fn library() {\n"
         "    Map::new();\n"
         "}\n"}},
       {"src/app.rs:single|src/util.rs:helper:1", "src/app.rs:group|src/util.rs:helper:1",
        "src/app.rs:group|src/engine.rs:new:3", "src/app.rs:module|src/util.rs:helper:1",
        "src/app.rs:named|src/engine.rs:new:3"},
       {"src/app.rs:single|src/other.rs:helper:1", "src/app.rs:group|src/other.rs:helper:1",
        "src/app.rs:group|src/other.rs:new:4", "src/app.rs:named|src/other.rs:new:4",
        "src/app.rs:library|src/other.rs:new:8", "src/app.rs:library|src/engine.rs:new:3"},
       "src/app.rs"},
      // The one method of a name implements a trait of std's: a call on a
      // receiver of unknown type may be any other type's impl of it.
      // A parameter of a primitive or slice type holds std's value: its
      // methods are never the repository's namesakes.
      {"rust_primitive_and_slice_receivers_bind_nothing",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/ptr.rs", "pub struct Ref;\nimpl Ref {\n    pub fn as_ptr(self) -> *const u8 { 0 as _ }\n}\n"},
        {"src/lib.rs",
         "mod ptr;\n"
         "use crate::ptr::Ref;\n"
         "fn text(s: &str) { s.as_ptr(); }\n"
         "fn bytes(b: &mut [u8]) { b.as_ptr(); }\n"
         "fn number(n: u32) { n.as_ptr(); }\n"
         "fn own(r: Ref) { r.as_ptr(); }\n"}},
       {"src/lib.rs:own|src/ptr.rs:as_ptr:3"},
       {"src/lib.rs:text|src/ptr.rs:as_ptr:3", "src/lib.rs:bytes|src/ptr.rs:as_ptr:3",
        "src/lib.rs:number|src/ptr.rs:as_ptr:3"},
       "src/lib.rs"},
      {"rust_std_trait_impl_on_an_unknown_receiver",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/socket.rs",
         "use std::os::unix::io::IntoRawFd;\n"
         "pub struct Socket;\n"
         "impl IntoRawFd for Socket {\n"
         "    fn into_raw_fd(self) -> i32 { 0 }\n"
         "}\n"
         "impl Socket {\n"
         "    pub fn bind(&self) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod socket;\n"
         "fn f(v: Vec<u8>) {\n"
         "    v.into_iter().map(|io| io.into_raw_fd());\n"
         "    v.into_iter().map(|s| s.bind());\n"
         "}\n"}},
       {"src/lib.rs:f|src/socket.rs:bind:7"},
       {"src/lib.rs:f|src/socket.rs:into_raw_fd:4"},
       "src/lib.rs"},
      {"rust_restricted_visibility_methods_and_locals_named_like_modules",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/watch.rs",
         "mod state {\n    pub struct Snap;\n    impl Snap {\n        pub(super) fn is_closed(self) -> bool { true }\n"
         "    }\n}\n"},
        {"src/lib.rs",
         "mod watch;\n"
         "struct State;\n"
         "impl State {\n"
         "    pub(crate) fn is_closed(self) -> bool { true }\n"
         "    pub(crate) fn only_here(&self) {}\n"
         "}\n"
         "fn poll() {\n"
         "    let state = load();\n"
         "    state.is_closed();\n"
         "    state.only_here();\n"
         "}\n"}},
       {"src/lib.rs:poll|src/lib.rs:only_here:5"},
       {"src/lib.rs:poll|src/watch.rs:is_closed:4"},
       "src/lib.rs"},
      {"rust_calls_on_self_fields_take_the_field_type",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/pool.rs", "pub struct Pool;\nimpl Pool {\n    pub fn drain(&self) {}\n}\n"},
        {"src/other.rs",
         "pub struct Other;\nimpl Other {\n    pub fn drain(&self) {}\n    pub fn set_len(&self) {}\n}\n"},
        {"src/lib.rs",
         "mod pool;\n"
         "mod other;\n"
         "use pool::Pool;\n"
         "impl<W> Holder<W> {\n"
         "    fn run(&mut self) {\n"
         "        self.pool.drain();\n"
         "        self.shared.drain();\n"
         "        self.buf.set_len(0);\n"
         "        self.w.set_len(0);\n"
         "        self.alias.set_len(0);\n"
         "        self.raw.set_len(0);\n"
         "    }\n"
         "}\n"
         "type P = Pool;\n"
         "pub struct Holder<W> {\n"
         "    pool: Pool,\n"
         "    shared: std::sync::Arc<Pool>,\n"
         "    buf: Vec<u8>,\n"
         "    w: W,\n"
         "    alias: P,\n"
         "    raw: *const *const Other,\n"
         "}\n"}},
       // The struct comes after its impl; a generic, an alias or a library
       // type is no repository type, and a pointer to a pointer no type.
       {"src/lib.rs:run|src/pool.rs:drain:3"},
       {"src/lib.rs:run|src/other.rs:drain:3", "src/lib.rs:run|src/other.rs:set_len:4"},
       "src/lib.rs"},
      {"rust_methods_of_an_impl_in_another_file_than_the_type",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/engine.rs", "pub struct Engine;\npub trait Stop {\n    fn stop(&self);\n}\n"},
        {"src/engine_ops.rs",
         "use crate::engine::{Engine, Stop};\n"
         "impl Engine {\n"
         "    pub fn new() -> Engine { Engine }\n"
         "    pub fn start(&self) {}\n"
         "}\n"
         "impl Stop for crate::engine::Engine {\n"
         "    fn stop(&self) {}\n"
         "}\n"},
        {"src/motor.rs",
         "use crate::engine::Stop;\n"
         "pub struct Motor;\n"
         "impl Motor {\n"
         "    pub fn new() -> Motor { Motor }\n"
         "    pub fn start(&self) {}\n"
         "}\n"
         "impl Stop for Motor {\n"
         "    fn stop(&self) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod engine;\n"
         "mod engine_ops;\n"
         "mod motor;\n"
         "use engine::{Engine, Stop};\n"
         "fn run(e: &Engine) {\n"
         "    e.start();\n"
         "    e.stop();\n"
         "}\n"
         "fn make() {\n"
         "    let e = Engine::new();\n"
         "    e.start();\n"
         "}\n"}},
       {"src/lib.rs:run|src/engine_ops.rs:start:4", "src/lib.rs:run|src/engine_ops.rs:stop:7",
        "src/lib.rs:make|src/engine_ops.rs:new:3", "src/lib.rs:make|src/engine_ops.rs:start:4"},
       {"src/lib.rs:run|src/motor.rs:start:5", "src/lib.rs:run|src/motor.rs:stop:8",
        "src/lib.rs:make|src/motor.rs:new:4", "src/lib.rs:make|src/motor.rs:start:5"},
       "src/lib.rs"},
      {"rust_self_in_an_impl_for_another_type_never_reaches_a_namesake_impl",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/bytes_mut.rs",
         "pub struct BytesMut;\n"
         "impl BytesMut {\n"
         "    pub fn reserve(&mut self, n: usize) {}\n"
         "    pub fn grow(&mut self) { self.reserve(1); }\n"
         "}\n"},
        {"src/cursor.rs", "pub struct Cursor;\nimpl Cursor {\n    pub fn seek(&mut self) {}\n}\n"},
        {"src/buf_mut.rs",
         "pub trait BufMut {\n"
         "    fn put_slice(&mut self, s: &[u8]) { self.advance(s.len()); }\n"
         "    fn advance(&mut self, n: usize);\n"
         "}\n"
         "impl BufMut for Vec<u8> {\n"
         "    fn advance(&mut self, n: usize) {\n"
         "        self.reserve(n);\n"
         "        self.put_slice(&[]);\n"
         "    }\n"
         "}\n"
         "impl BufMut for crate::cursor::Cursor {\n"
         "    fn advance(&mut self, n: usize) { self.seek(); }\n"
         "}\n"},
        {"src/lib.rs", "mod buf_mut;\nmod bytes_mut;\nmod cursor;\n"}},
       {"src/bytes_mut.rs:grow|src/bytes_mut.rs:reserve:3", "src/buf_mut.rs:advance|src/buf_mut.rs:put_slice:2",
        "src/buf_mut.rs:advance|src/cursor.rs:seek:3"},
       {"src/buf_mut.rs:advance|src/bytes_mut.rs:reserve:3"},
       "src/buf_mut.rs"},
      {"rust_self_in_an_impl_for_a_reference_is_the_referent",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/a.rs",
         "pub struct Reader;\n"
         "impl Reader {\n"
         "    pub fn peek(&self) {}\n"
         "}\n"
         "pub trait Read {\n"
         "    fn read(&mut self);\n"
         "}\n"
         "impl Read for &Reader {\n"
         "    fn read(&mut self) {\n"
         "        self.peek();\n"
         "        self.fill();\n"
         "    }\n"
         "}\n"
         "pub struct Wrap {\n"
         "    inner: Reader,\n"
         "}\n"
         "impl Wrap {\n"
         "    pub fn pop(&mut self) -> Self { Wrap { inner: Reader } }\n"
         "    pub fn go(&mut self) {\n"
         "        let me = self;\n"
         "        me.inner.peek();\n"
         "    }\n"
         "    pub fn popped(&mut self) {\n"
         "        let cls = self.pop();\n"
         "        cls.other.fill();\n"
         "    }\n"
         "}\n"},
        {"src/b.rs",
         "pub struct Other;\n"
         "impl Other {\n"
         "    pub fn peek(&self) {}\n"
         "    pub fn fill(&mut self) {}\n"
         "}\n"},
        {"src/lib.rs", "mod a;\nmod b;\n"}},
       {"src/a.rs:read|src/a.rs:peek:3", "src/a.rs:go|src/a.rs:peek:3"},
       {"src/a.rs:read|src/b.rs:peek:3", "src/a.rs:read|src/b.rs:fill:4", "src/a.rs:go|src/b.rs:peek:3"},
       "src/a.rs"},
      {"rust_standard_library_names_shadow_the_repository",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/time.rs",
         "pub struct Instant;\n"
         "impl Instant {\n"
         "    pub fn now() -> Instant { Instant }\n"
         "}\n"
         "pub struct Context;\n"
         "impl Context {\n"
         "    pub fn waker(&self) {}\n"
         "}\n"
         "pub struct Ready(pub u8);\n"
         "pub struct Poll;\n"
         "impl Poll {\n"
         "    pub fn is_ready(&self) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod time;\n"
         "use std::task::{Context, Poll::{self, Pending}};\n"
         "use std::task::Poll::*;\n"
         "fn poll(cx: &mut Context<'_>) {\n"
         "    cx.waker();\n"
         "    Ready(1);\n"
         "    Poll::is_ready();\n"
         "    std::time::Instant::now();\n"
         "}\n"
         "fn fresh() {\n"
         "    time::Instant::now();\n"
         "}\n"}},
       {"src/lib.rs:fresh|src/time.rs:now:3"},
       {"src/lib.rs:poll|src/time.rs:waker:7", "src/lib.rs:poll|src/time.rs:Ready:9",
        "src/lib.rs:poll|src/time.rs:is_ready:12", "src/lib.rs:poll|src/time.rs:now:3"},
       "src/lib.rs"},
      // No Cargo.toml: `crate::` paths resolve to no file, yet name this
      // crate; `mio::` and `loom::` name crates outside the repository.
      {"rust_paths_through_other_crates_and_methods_over_several_lines",
       {{"net.rs",
         "pub struct TcpStream;\n"
         "impl TcpStream {\n"
         "    pub fn connect(a: u8) -> TcpStream { TcpStream }\n"
         "}\n"
         "pub struct Arc;\n"
         "impl Arc {\n"
         "    pub fn new(v: u8) -> Arc { Arc }\n"
         "}\n"},
        {"bit.rs",
         "pub struct Pack;\n"
         "impl Pack {\n"
         "    pub fn least_significant(\n"
         "        width: u32,\n"
         "    ) -> Pack {\n"
         "        Pack\n"
         "    }\n"
         "}\n"
         "pub struct Queue;\n"
         "impl Queue {\n"
         "    pub fn steal_into(\n"
         "        &self,\n"
         "        n: u8,\n"
         "    ) {}\n"
         "}\n"},
        {"lib.rs",
         "use crate::bit;\n"
         "use loom::sync::Arc;\n"
         "fn run() {\n"
         "    mio::net::TcpStream::connect(1);\n"
         "    Arc::new(1);\n"
         "    loom::sync::Arc::new(2);\n"
         "    bit::Pack::least_significant(24);\n"
         "    let local = make();\n"
         "    local.steal_into(1);\n"
         "}\n"},
        // A variant of the file's own enum, named like another file's struct.
        {"file.rs",
         "use self::State::*;\n"
         "use crate::bit::Queue;\n"
         "enum State {\n"
         "    Pack(u8),\n"
         "}\n"
         "fn set() {\n"
         "    let s = Pack(1);\n"
         "    Queue();\n"
         "}\n"}},
       {"lib.rs:run|bit.rs:least_significant:3", "lib.rs:run|bit.rs:steal_into:11", "file.rs:set|bit.rs:Queue:9"},
       {"lib.rs:run|net.rs:connect:3", "lib.rs:run|net.rs:new:7", "file.rs:set|bit.rs:Pack:1"},
       "lib.rs"},
      // `let x = T::new()` or `T::default()` with a capitalised T types x:
      // a library type (`VecDeque`) leaves x's calls unresolved, never
      // bound to the repository's one method of that name; a smart pointer
      // (`Arc::new(..)`) does not, as it lends the pointee's methods.
      {"rust_locals_a_library_constructor_types",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/list.rs",
         "pub struct Bucket;\n"
         "impl Bucket {\n"
         "    pub fn new() -> Bucket { Bucket }\n"
         "    pub fn push_front(&mut self, v: u8) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod list;\n"
         "use std::collections::VecDeque;\n"
         "use list::Bucket;\n"
         "fn bfs() {\n"
         "    let mut stack = VecDeque::new();\n"
         "    stack.push_front(1);\n"
         "    let mut queue = ::std::collections::VecDeque::default();\n"
         "    queue.push_front(2);\n"
         "}\n"
         "fn own() {\n"
         "    let mut b = Bucket::new();\n"
         "    b.push_front(1);\n"
         "}\n"
         "fn shared() {\n"
         "    let b = std::sync::Arc::new(Bucket::new());\n"
         "    b.push_front(1);\n"
         "}\n"}},
       {"src/lib.rs:own|src/list.rs:push_front:4", "src/lib.rs:shared|src/list.rs:push_front:4"},
       {"src/lib.rs:bfs|src/list.rs:push_front:4"},
       "src/lib.rs"},
      // `Alias::f()` where a class of the file declares the alias (and
      // `Class::Alias::f()` from outside it): a call on the aliased type,
      // not on a class named like the alias; where no alias is in reach
      // the class of that name decides, and it has no such member. The
      // arguments of an aliased class template decide no class
      // (`GenEnv<MM>`), a `typename` member or a member of a class they
      // decide does.
      {"cpp_qualifier_through_a_class_alias",
       {{"env.h",
         "template <int N>\n"
         "class GenEnv {\n"
         " public:\n"
         "  static GenEnv* Instance() { return nullptr; }\n"
         "};\n"
         "class Environment {\n"
         " public:\n"
         "  virtual void SetUp() {}\n"
         "};\n"},
        {"env_test.cc",
         "#include \"env.h\"\n"
         "class GenTest {\n"
         " public:\n"
         "  GenTest() { Environment::Instance(); }\n"
         "  typedef GenEnv<3> Environment;\n"
         "};\n"
         "void run() { GenTest::Environment::Instance(); }\n"
         "void other() { Environment::Instance(); }\n"
         "template <typename M>\n"
         "void pick() {\n"
         "  using MM = typename decay<M>::type;\n"
         "  using Policy = GenEnv<MM>;\n"
         "  Policy::Instance();\n"
         "}\n"
         "template <typename M>\n"
         "void pick_member() {\n"
         "  using MM = typename decay<M>::type;\n"
         "  MM::Instance();\n"
         "  using Inner = GenEnv<MM>::Inner;\n"
         "  Inner::Instance();\n"
         "}\n"}},
       {"env_test.cc:GenTest|env.h:Instance:4", "env_test.cc:run|env.h:Instance:4", "env_test.cc:pick|env.h:Instance:4"},
       {"env_test.cc:other|env.h:Instance:4", "env_test.cc:pick_member|env.h:Instance:4"},
       "env_test.cc"},
      // Class-scope aliases of the repository's class templates whose
      // arguments are the class's own parameters: `this->AllocHolder::f()`
      // is `AllocHolder::f()`, a call on the aliased class; so is a call on
      // a field typed by an alias laid out over lines. Namesakes in another
      // included header stay apart, and an alias of a member of a class
      // the arguments decide (`typename alloc_traits<A>::rebind`) binds
      // nothing. `Alias::f().g()` calls g on what f returns, not on the
      // alias. A type written in another namespace (`bi::flat_tree`, `bi`
      // aliasing a library's) is no class of namespace dtl.
      {"cpp_class_scope_aliases_of_class_templates",
       {{"holder.hpp",
         "namespace dtl {\n"
         "template <class A, class I>\n"
         "struct node_alloc_holder {\n"
         "  void copy_assign_alloc(const node_alloc_holder& x) {}\n"
         "  template <class U> static void create_node(U u) {}\n"
         "};\n"
         "template <class A>\n"
         "struct alloc_traits {\n"
         "  static void construct(A& a, int* p) {}\n"
         "};\n"
         "template <class V, class K, class C, class A>\n"
         "class flat_tree {\n"
         " public:\n"
         "  A& get_sequence_ref() { return a_; }\n"
         "  A a_;\n"
         "};\n"
         "template <class T>\n"
         "struct singleton_default {\n"
         "  static T& instance();\n"
         "};\n"
         "struct pool {\n"
         "  void* allocate_node() { return 0; }\n"
         "};\n"
         "}\n"},
        {"other.hpp",
         "struct other_vec {\n"
         "  void copy_assign_alloc(const other_vec& x) {}\n"
         "  static void construct(int* p) {}\n"
         "  int& get_sequence_ref();\n"
         "};\n"},
        {"list.hpp",
         "#include \"holder.hpp\"\n"
         "#include \"other.hpp\"\n"
         "template <class T, class Allocator>\n"
         "class list : protected dtl::node_alloc_holder<Allocator, T> {\n"
         "  typedef Allocator ValueAllocator;\n"
         "  typedef dtl::node_alloc_holder<ValueAllocator, T> AllocHolder;\n"
         "  typedef dtl::alloc_traits<ValueAllocator> allocator_traits_type;\n"
         "  typedef typename dtl::alloc_traits<ValueAllocator>::rebind rebind_traits;\n"
         "  typedef dtl::flat_tree<\n"
         "                          dtl::pair<T, T>,\n"
         "                          dtl::select1st<T>,\n"
         "                          ValueAllocator,\n"
         "                          typename dtl::container_rebind<ValueAllocator, dtl::pair<T, T> >::type\n"
         "                          > impl_tree_t;\n"
         "  impl_tree_t m_tree;\n"
         " public:\n"
         "  list& operator=(const list& x) {\n"
         "    this->AllocHolder::copy_assign_alloc(x);\n"
         "    return *this;\n"
         "  }\n"
         "  void make(ValueAllocator& a, int* p) {\n"
         "    allocator_traits_type::construct(a, p);\n"
         "    m_tree.get_sequence_ref();\n"
         "  }\n"
         "  void rebound(ValueAllocator& a, int* p) { rebind_traits::construct(a, p); }\n"
         "  void* node() {\n"
         "    typedef dtl::singleton_default<dtl::pool> singleton_t;\n"
         "    return singleton_t::instance().allocate_node();\n"
         "  }\n"
         "  void add() { AllocHolder::create_node<int>(1); }\n"
         "  bi::flat_tree<T, T, T, T> foreign_;\n"
         "  void foreign() { foreign_.get_sequence_ref(); }\n"
         "};\n"}},
       {"list.hpp:operator=|holder.hpp:copy_assign_alloc:4", "list.hpp:make|holder.hpp:construct:9",
        "list.hpp:make|holder.hpp:get_sequence_ref:14", "list.hpp:node|holder.hpp:allocate_node:22",
        "list.hpp:add|holder.hpp:create_node:5"},
       {"list.hpp:operator=|other.hpp:copy_assign_alloc:2", "list.hpp:make|other.hpp:construct:3",
        "list.hpp:make|other.hpp:get_sequence_ref:4", "list.hpp:rebound|holder.hpp:construct:9",
        "list.hpp:rebound|other.hpp:construct:3", "list.hpp:foreign|holder.hpp:get_sequence_ref:14"},
       "list.hpp"},
      // A bare call in a nested class reaches its member defined out of
      // line by the whole path, not a namesake class's of an unrelated
      // header.
      {"cpp_nested_class_member_defined_out_of_line",
       {{"outer.hpp", "class Outer {\n  class Inner {\n    void f() { g(); }\n    void g();\n  };\n};\n"},
        {"outer.cpp", "#include \"outer.hpp\"\nvoid Outer::Inner::g() {}\n"},
        {"other.hpp", "class Inner {\n  void g() {}\n};\n"}},
       {"outer.hpp:f|outer.cpp:Outer::Inner::g:2"},
       {"outer.hpp:f|other.hpp:g:2"},
       "outer.hpp"},
      // A written qualifier picks the class of its namespace among
      // namesakes, through a namespace alias too; an alias of a library
      // namespace names none of them.
      {"cpp_written_qualifier_picks_the_namespace",
       {{"mylib/fs.hpp",
         "namespace mylib {\nnamespace fs {\nclass path {\n public:\n  void normalize() {}\n};\n}\n}\n"
         "namespace mylib {\nnamespace fs {\nvoid make_path() {}\nstruct dir {\n  static void current() {}\n};\n}\n}\n"},
        {"other.hpp",
         "class path {\n public:\n  void normalize() {}\n};\n"
         "namespace other {\nvoid make_path() {}\nstruct dir {\n  static void current() {}\n};\n}\n"},
        {"use.cpp",
         "#include \"mylib/fs.hpp\"\n"
         "namespace lfs = mylib::fs;\n"
         "namespace sfs = std::filesystem;\n"
         "void aliased() {\n  lfs::path p;\n  p.normalize();\n}\n"
         "void written() {\n  mylib::fs::path p;\n  p.normalize();\n}\n"
         "void library() {\n  sfs::path p;\n  p.normalize();\n}\n"
         "void alias_free() { lfs::make_path(); }\n"
         "void alias_static() { lfs::dir::current(); }\n"
         "void written_static() { mylib::fs::dir::current(); }\n"}},
       {"use.cpp:aliased|mylib/fs.hpp:normalize:5", "use.cpp:written|mylib/fs.hpp:normalize:5",
        "use.cpp:alias_free|mylib/fs.hpp:make_path:11", "use.cpp:alias_static|mylib/fs.hpp:current:13",
        "use.cpp:written_static|mylib/fs.hpp:current:13"},
       {"use.cpp:aliased|other.hpp:normalize:3", "use.cpp:written|other.hpp:normalize:3",
        "use.cpp:library|other.hpp:normalize:3", "use.cpp:library|mylib/fs.hpp:normalize:5",
        "use.cpp:alias_free|other.hpp:make_path:6", "use.cpp:alias_static|other.hpp:current:8",
        "use.cpp:written_static|other.hpp:current:8"},
       "use.cpp"},
      // A class's member type written through its aliases in another file
      // (`typedef typename index_node_type::impl_type node_impl_type;`)
      // is the class it stands for there, included or not (the patch reads
      // that file's aliases); one a template parameter decides, one whose
      // specializations disagree, a class with specializations its
      // arguments would choose among, or typedefs that lead round, binds
      // nothing.
      {"cpp_member_types_of_classes_in_other_files",
       {{"node.hpp",
         "namespace detail {\ntemplate <class A, class B>\nstruct node_impl {\n  static void restore(int x) {}\n"
         "  void step() {}\n};\ntemplate <class A, class S>\nstruct trampoline_base {\n"
         "  typedef node_impl<A, typename S::alloc> impl_type;\n};\ntemplate <class A, class S>\n"
         "struct index_node : S, trampoline_base<A, S> {\n  typedef trampoline_base<A, S> trampoline;\n"
         "  typedef typename trampoline::impl_type impl_type;\n};\ntemplate <class T> struct algo;\n"
         "template <> struct algo<int> { typedef node_impl<int, int> type; };\n"
         "template <> struct algo<long> { typedef other_impl type; };\ntemplate <class P, bool O>\n"
         "struct block_traits {\n  static void erase_first() {}\n};\ntemplate <class P>\n"
         "struct block_traits<P, false> {\n  static void erase_first() {}\n};\ntemplate <class P, bool O>\n"
         "struct pool_types {\n  typedef block_traits<P, O> traits_t;\n};\n"
         "struct loop_a {\n  typedef typename loop_b::x y;\n};\nstruct loop_b {\n  typedef typename loop_a::y x;\n};\n}\n"},
        {"other.hpp", "struct other_impl {\n  static void restore(int x) {}\n  void step() {}\n};\n"},
        {"index.hpp",
         "namespace detail {\ntemplate <class Meta, class A>\nclass ordered_index {\n"
         "  typedef typename Meta::type super;\n  typedef index_node<A, typename super::node_type> index_node_type;\n"
         "  typedef typename index_node_type::impl_type node_impl_type;\n"
         "  typedef typename super::impl_type dependent_impl;\n  typedef typename algo<A>::type chosen;\n"
         "  typedef pool_types<A, true> pool_t;\n  typedef typename pool_t::traits_t traits_t;\n"
         "  typedef typename loop_a::y looped;\n"
         " public:\n  void erase(int x) { node_impl_type::restore(x); }\n"
         "  void walk(node_impl_type& n) { n.step(); }\n  void guess(int x) { dependent_impl::restore(x); }\n"
         "  void special(int x) { chosen::restore(x); }\n  void drop() { traits_t::erase_first(); }\n"
         "  void loop(int x) { looped::restore(x); }\n};\n}\n"}},
       {"index.hpp:erase|node.hpp:restore:4", "index.hpp:walk|node.hpp:step:5"},
       {"index.hpp:erase|other.hpp:restore:2", "index.hpp:walk|other.hpp:step:3", "index.hpp:guess|node.hpp:restore:4",
        "index.hpp:guess|other.hpp:restore:2", "index.hpp:special|node.hpp:restore:4",
        "index.hpp:special|other.hpp:restore:2", "index.hpp:drop|node.hpp:erase_first:21",
        "index.hpp:drop|node.hpp:erase_first:25", "index.hpp:loop|node.hpp:restore:4",
        "index.hpp:loop|other.hpp:restore:2"},
       "index.hpp"},
      // `let x = T(..)` with a capitalised T builds a tuple struct: x's
      // calls are T's, inside a closure of the function too; a variant
      // (`Some(..)`) names no repository type and binds nothing.
      {"rust_locals_a_tuple_struct_types",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/ptr.rs",
         "pub struct ScopePtr<T>(pub *const T);\n"
         "impl<T> ScopePtr<T> {\n"
         "    pub unsafe fn as_ref(&self) -> &T { &*self.0 }\n"
         "}\n"
         "pub struct Other;\n"
         "impl Other {\n"
         "    pub fn as_ref(&self) -> &Other { self }\n"
         "}\n"},
        {"src/lib.rs",
         "mod ptr;\n"
         "use ptr::ScopePtr;\n"
         "fn spawn(v: &u8) {\n"
         "    let scope_ptr = ScopePtr(v);\n"
         "    run(move || {\n"
         "        let scope = unsafe { scope_ptr.as_ref() };\n"
         "    });\n"
         "}\n"
         "fn maybe(v: u8) {\n"
         "    let o = Some(v);\n"
         "    o.as_ref();\n"
         "}\n"
         "fn run<F: FnOnce()>(f: F) { f() }\n"}},
       {"src/lib.rs:spawn|src/ptr.rs:as_ref:3"},
       {"src/lib.rs:spawn|src/ptr.rs:as_ref:7", "src/lib.rs:maybe|src/ptr.rs:as_ref:3",
        "src/lib.rs:maybe|src/ptr.rs:as_ref:7"},
       "src/lib.rs"},
      // `use <this crate> as alias;` in a test crate: the alias names this
      // crate (named by its folder), as its name does; an alias of another
      // crate names that one, whatever this crate holds.
      {"rust_paths_through_an_alias_of_a_crate",
       {{"graphs/Cargo.toml", "[package]\nname = \"graphs\"\n"},
        {"graphs/src/lib.rs", "pub mod gen;\n"},
        {"graphs/src/gen.rs",
         "pub struct Generator;\n"
         "impl Generator {\n"
         "    pub fn acyclic(n: u8) -> Generator { Generator }\n"
         "}\n"},
        {"graphs/tests/graph.rs",
         "use graphs as pg;\n"
         "use petgraph as other;\n"
         "fn dag() {\n"
         "    pg::gen::Generator::acyclic(2);\n"
         "}\n"
         "fn named() {\n"
         "    graphs::gen::Generator::acyclic(2);\n"
         "}\n"
         "fn foreign() {\n"
         "    other::gen::Generator::acyclic(2);\n"
         "}\n"}},
       {"graphs/tests/graph.rs:dag|graphs/src/gen.rs:acyclic:3",
        "graphs/tests/graph.rs:named|graphs/src/gen.rs:acyclic:3"},
       {"graphs/tests/graph.rs:foreign|graphs/src/gen.rs:acyclic:3"},
       "graphs/tests/graph.rs"},
      // Calls in macro arguments, typed like any other; a parameter
      // called there binds to nothing.
      {"rust_calls_in_expression_macro_arguments",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/engine.rs",
         "pub struct Engine;\nimpl Engine {\n    pub fn start(&self) -> bool { true }\n"
         "    pub fn ready(&self) -> u8 { 1 }\n}\n"},
        {"src/motor.rs", "pub struct Motor;\nimpl Motor {\n    pub fn start(&self) -> bool { true }\n}\n"},
        {"src/lib.rs",
         "mod engine;\n"
         "mod motor;\n"
         "use engine::Engine;\n"
         "fn check(engine: &Engine, count: u8) {\n"
         "    assert!(engine.start());\n"
         "    assert_eq!(engine.ready(), count, \"{}\", 1);\n"
         "    let v = vec![helper()];\n"
         "}\n"
         "fn helper() -> u8 { 1 }\n"
         "fn local(helper: fn() -> u8) {\n"
         "    assert!(helper() > 0);\n"
         "}\n"}},
       {"src/lib.rs:check|src/engine.rs:start:3", "src/lib.rs:check|src/engine.rs:ready:4",
        "src/lib.rs:check|src/lib.rs:helper:9"},
       {"src/lib.rs:check|src/motor.rs:start:3", "src/lib.rs:local|src/lib.rs:helper:9"},
       "src/lib.rs"},
      // Iterator methods on a receiver written as std's iterator are std's,
      // not the namesakes a repository trait declares.
      {"rust_std_iterators_are_not_a_repository_traits",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/iter.rs",
         "pub trait ParallelIterator {\n    fn all(self) -> bool { true }\n    fn sum(self) -> u8 { 0 }\n"
         "    fn rev(self) {}\n    fn par_bridge(self) {}\n}\n"},
        {"src/lib.rs",
         "mod iter;\n"
         "use iter::ParallelIterator;\n"
         "fn seq() {\n"
         "    let v = make();\n"
         "    assert!(v.iter().all(|x| *x > 0));\n"
         "    v.windows(2).map(|w| w[0]).sum::<u8>();\n"
         "    (0..10).rev();\n"
         "}\n"
         "fn par() {\n"
         "    let v = make();\n"
         "    v.par_iter().map(|x| x + 1).sum();\n"
         "    v.iter().par_bridge();\n"
         "}\n"}},
       {"src/lib.rs:par|src/iter.rs:sum:3", "src/lib.rs:par|src/iter.rs:par_bridge:5"},
       {"src/lib.rs:seq|src/iter.rs:all:2", "src/lib.rs:seq|src/iter.rs:sum:3", "src/lib.rs:seq|src/iter.rs:rev:4"},
       "src/lib.rs"},
      // An inline module is this crate's in its own file and in the files
      // that import that file; elsewhere its name is another crate's.
      {"rust_inline_module_seen_from_its_file_and_its_importers",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/task.rs", "pub mod futures {\n    pub fn poll_fn() {}\n}\npub fn run() {\n    futures::poll_fn();\n}\n"},
        {"src/udp.rs", "pub fn recv() {\n    futures::future::poll_fn();\n    futures::poll_fn();\n}\n"},
        {"src/named.rs", "use crate::helper;\n\npub fn emit() {\n    log::info();\n    helper();\n}\n"},
        {"src/lib.rs",
         "mod task;\nmod udp;\nmod named;\nfn main() {\n    futures::poll_fn();\n}\n"
         "pub fn helper() {}\npub mod log {\n    pub fn info() {}\n}\n"}},
       {"src/task.rs:run|src/task.rs:poll_fn:2", "src/lib.rs:main|src/task.rs:poll_fn:2",
        "src/named.rs:emit|src/lib.rs:helper:7"},
       {"src/udp.rs:recv|src/task.rs:poll_fn:2", "src/named.rs:emit|src/lib.rs:info:9"},
       "src/udp.rs"},
      // A method every definition of which belongs to one trait: a call on
      // a receiver of unknown type, of std's type or of a type the trait
      // bounds binds to the trait's declaration (or a supertrait's); a name
      // of two traits, of an inherent method, of std's or of a trait named
      // like std's stays unresolved.
      {"rust_trait_methods_on_untyped_and_bounded_receivers",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/plumbing.rs",
         "pub trait Producer: Send + Base {\n"
         "    fn split_at(self, index: usize) -> (Self, Self);\n"
         "    fn into_folder(self) -> u8;\n"
         "    fn min_len(&self) -> usize { 1 }\n"
         "    fn reverse(self);\n"
         "}\n"
         "pub trait Base {\n"
         "    fn base_len(&self) -> usize;\n"
         "}\n"
         "pub trait Consumer {\n"
         "    fn consume(self) -> u8;\n"
         "    fn finish(self);\n"
         "    fn rewind(&self);\n"
         "}\n"
         "pub trait Folder {\n"
         "    fn finish(self);\n"
         "}\n"
         "pub trait AsRawHandle {\n"
         "    fn as_raw_handle(&self) -> u8;\n"
         "}\n"},
        {"src/vec.rs",
         "use crate::plumbing::{Base, Producer};\n"
         "pub struct VecProducer;\n"
         "impl Producer for VecProducer {\n"
         "    fn split_at(self, index: usize) -> (Self, Self) { (VecProducer, VecProducer) }\n"
         "    fn into_folder(self) -> u8 { 0 }\n"
         "    fn reverse(self) {}\n"
         "}\n"
         "pub struct Chunks;\n"
         "impl Producer for Chunks {\n"
         "    fn split_at(self, index: usize) -> (Self, Self) { (Chunks, Chunks) }\n"
         "    fn into_folder(self) -> u8 { 1 }\n"
         "    fn reverse(self) {}\n"
         "}\n"
         "impl Chunks {\n"
         "    pub fn rewind(&self) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod plumbing;\n"
         "mod vec;\n"
         "use plumbing::{Consumer, Producer};\n"
         "fn untyped() {\n"
         "    let p = make();\n"
         "    p.into_folder();\n"
         "    p.finish();\n"
         "    p.rewind();\n"
         "    p.reverse();\n"
         "    std::io::stdout().as_raw_handle();\n"
         "    let v: Vec<u8> = Vec::new();\n"
         "    v.into_folder();\n"
         "}\n"
         "fn bounded<P: Producer>(p: P) {\n"
         "    p.split_at(1);\n"
         "}\n"
         "fn opaque(p: &mut impl Producer) {\n"
         "    p.base_len();\n"
         "}\n"
         "fn clause<C>(c: C) -> u8\n"
         "where\n"
         "    C: Consumer + Send,\n"
         "{\n"
         "    c.consume()\n"
         "}\n"}},
       {"src/lib.rs:untyped|src/plumbing.rs:into_folder:3", "src/lib.rs:bounded|src/plumbing.rs:split_at:2",
        "src/lib.rs:opaque|src/plumbing.rs:base_len:8", "src/lib.rs:clause|src/plumbing.rs:consume:11"},
       {"src/lib.rs:untyped|src/vec.rs:into_folder:5", "src/lib.rs:untyped|src/vec.rs:into_folder:11",
        "src/lib.rs:untyped|src/plumbing.rs:finish:12", "src/lib.rs:untyped|src/plumbing.rs:finish:16",
        "src/lib.rs:untyped|src/plumbing.rs:rewind:13", "src/lib.rs:untyped|src/vec.rs:rewind:15",
        "src/lib.rs:untyped|src/plumbing.rs:reverse:5", "src/lib.rs:untyped|src/plumbing.rs:as_raw_handle:19",
        "src/lib.rs:bounded|src/vec.rs:split_at:4",
        "src/lib.rs:bounded|src/vec.rs:split_at:10"},
       "src/lib.rs"},
      // A braced macro in a function (`select! { .. }`, a user macro) is
      // read as a block, else each `{ .. }` in it; what the parse cannot
      // read, and code that `quote!` builds for elsewhere, adds nothing.
      {"rust_calls_in_braced_macro_bodies",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs",
         "fn helper() -> u8 { 1 }\n"
         "fn other() -> u8 { 2 }\n"
         "fn third() {}\n"
         "fn fourth() {}\n"
         "fn fifth() {}\n"
         "fn run() {\n"
         "    tokio::select! {\n"
         "        v = recv() => { helper(); }\n"
         "        _ = tick() => { other() }\n"
         "    }\n"
         "    my_macro! { third(); }\n"
         "    quote! { fourth(); }\n"
         "    broken! { { fifth( } }\n"
         "}\n"}},
       {"src/lib.rs:run|src/lib.rs:helper:1", "src/lib.rs:run|src/lib.rs:other:2",
        "src/lib.rs:run|src/lib.rs:third:3"},
       {"src/lib.rs:run|src/lib.rs:fourth:4", "src/lib.rs:run|src/lib.rs:fifth:5"},
       "src/lib.rs"},
      // A trait declared inside a function is seen only there: a call of
      // its method there binds to its declaration, whatever else shares
      // the name; elsewhere, and for a name two such traits declare, the
      // call stays unresolved.
      {"rust_method_of_a_trait_declared_in_the_calling_function",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/other.rs",
         "pub fn f() {}\n"
         "pub struct S;\n"
         "impl S {\n"
         "    pub fn f(&self) {}\n"
         "    pub fn g(&self) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod other;\n"
         "fn trait_method() {\n"
         "    trait A {\n"
         "        fn f(self);\n"
         "    }\n"
         "    impl A for () {\n"
         "        fn f(self) {}\n"
         "    }\n"
         "    ().f()\n"
         "}\n"
         "fn outside() {\n"
         "    ().f()\n"
         "}\n"
         "fn two() {\n"
         "    trait B {\n"
         "        fn g(&self);\n"
         "    }\n"
         "    trait C {\n"
         "        fn g(&self);\n"
         "    }\n"
         "    ().g()\n"
         "}\n"}},
       {"src/lib.rs:trait_method|src/lib.rs:f:4"},
       {"src/lib.rs:trait_method|src/lib.rs:f:7", "src/lib.rs:trait_method|src/other.rs:f:1",
        "src/lib.rs:trait_method|src/other.rs:f:4", "src/lib.rs:outside|src/lib.rs:f:4",
        "src/lib.rs:outside|src/lib.rs:f:7", "src/lib.rs:two|src/lib.rs:g:16", "src/lib.rs:two|src/lib.rs:g:19",
        "src/lib.rs:two|src/other.rs:g:5"},
       "src/lib.rs"},
      {"rust_std_entry_key_is_not_a_repository_traits",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/kv.rs",
         "pub trait KeyXorValue<K> {\n"
         "    fn key(self) -> K;\n"
         "}\n"
         "pub struct KeyValue<K>(pub K);\n"
         "impl<K> KeyXorValue<K> for KeyValue<K> {\n"
         "    fn key(self) -> K { self.0 }\n"
         "}\n"
         "pub struct JustValue<V>(pub V);\n"
         "impl<V> KeyXorValue<V> for JustValue<V> {\n"
         "    fn key(self) -> V { self.0 }\n"
         "}\n"},
        {"src/lib.rs",
         "mod kv;\n"
         "use std::collections::hash_map::{Entry, HashMap};\n"
         "use kv::{KeyValue, KeyXorValue};\n"
         "pub fn first(m: &mut HashMap<u32, u32>) {\n"
         "    if let Entry::Vacant(entry) = m.entry(1) {\n"
         "        let k = entry.key();\n"
         "    }\n"
         "}\n"
         "pub fn take(kv: KeyValue<u32>) -> u32 {\n"
         "    kv.key()\n"
         "}\n"}},
       {"src/lib.rs:take|src/kv.rs:key:6"},
       {"src/lib.rs:first|src/kv.rs:key:2", "src/lib.rs:first|src/kv.rs:key:6", "src/lib.rs:first|src/kv.rs:key:10"},
       "src/lib.rs"},
      {"python_annotations_constructors_locals_and_nested_functions",
       {{"engine.py",
         "class Base:\n"
         "    def reset(self):\n"
         "        pass\n"
         "class Engine(Base):\n"
         "    def start(self):\n"
         "        pass\n"
         "class Motor:\n"
         "    def start(self):\n"
         "        pass\n"
         "    def reset(self):\n"
         "        pass\n"},
        {"app.py",
         "from engine import Engine, Motor\n"
         "def body():\n"
         "    pass\n"
         "def run(engine: Engine):\n"
         "    engine.start()\n"
         "    engine.reset()\n"
         "def build():\n"
         "    m = Motor()\n"
         "    m.start()\n"
         "def handler(body):\n"
         "    return body()\n"
         "def outer():\n"
         "    def inner():\n"
         "        pass\n"
         "    inner()\n"
         "def elsewhere():\n"
         "    inner()\n"}},
       {"app.py:run|engine.py:start:5", "app.py:run|engine.py:reset:2", "app.py:build|engine.py:start:8",
        "app.py:outer|app.py:inner:13"},
       {"app.py:handler|app.py:body:2", "app.py:elsewhere|app.py:inner:13"},
       "app.py"},
      // python: `from m import A` brings in objects of m's other classes:
      // a method no class in reach has is the repository's one method of
      // the name when m has it; never a name another class also defines
      // (a subclass elsewhere may override it), nor a compiled pattern's.
      {"python_a_name_imported_from_a_module_brings_its_classes_unique_methods",
       {{"pkg/__init__.py", ""},
        {"pkg/element.py",
         "class Comment:\n    pass\n"
         "class Tag:\n    def has_attr(self, key):\n        return False\n"
         "    def search(self, m):\n        return m\n"
         "    def _log(self, msg):\n        pass\n"},
        {"pkg/client.py",
         "from pkg.element import Tag\n"
         "class Client(Tag):\n    def _log(self, msg):\n        pass\n"},
        {"pkg/test_tag.py",
         "from pkg.element import (\n    Comment,\n)\n"
         "def test_has_attr(soup):\n    assert soup.a.has_attr('k')\n"
         "def test_search(cls):\n    html = cls.PATTERN\n    return html.search('x')\n"
         "def test_log(sftp):\n    sftp._log('m')\n"}},
       {"pkg/test_tag.py:test_has_attr|pkg/element.py:has_attr:4"},
       {"pkg/test_tag.py:test_search|pkg/element.py:search:6", "pkg/test_tag.py:test_log|pkg/element.py:_log:8",
        "pkg/test_tag.py:test_log|pkg/client.py:_log:3"},
       "pkg/test_tag.py"},
      {"python_self_of_a_function_outside_a_class_body",
       {{"builder.py",
         "class Builder:\n"
         "    def __repr__(self):\n"
         "        return 'b'\n"
         "    def add_str(self):\n"
         "        def __str__(self):\n"
         "            return self.__repr__()\n"
         "        return __str__\n"
         "    def go(self):\n"
         "        def later():\n"
         "            return self.__repr__()\n"
         "        return later\n"
         "    @property\n"
         "    def name(self):\n"
         "        return self.__repr__()\n"
         "    if PY3:\n"
         "        def build(self):\n"
         "            return self.__repr__()\n"
         "def _is_comparable(self, other):\n"
         "    return True\n"
         "def make_operator(name):\n"
         "    def method(self, other):\n"
         "        return self._is_comparable(other)\n"
         "    return method\n"}},
       {"builder.py:later|builder.py:__repr__:2", "builder.py:name|builder.py:__repr__:2",
        "builder.py:build|builder.py:__repr__:2", "builder.py:method|builder.py:_is_comparable:18"},
       {"builder.py:__str__|builder.py:__repr__:2"},
       "builder.py"},
      {"script_parameters_imports_and_typed_receivers",
       {{"engine.ts",
         "export class Engine {\n  start() {}\n}\n"
         "export class Motor {\n  start() {}\n}\n"},
        {"util.js", "export function body() {}\nexport function helper() {}\n"},
        {"other.js", "function lonely() {}\n"},
        {"noimports.js", "function g() {\n  lonely();\n}\n"},
        {"app.ts",
         "import { Engine, Motor } from './engine';\n"
         "export function run(engine: Engine) {\n"
         "  engine.start();\n"
         "  const m = new Motor();\n"
         "  m.start();\n"
         "}\n"
         "export function handler(body) {\n"
         "  return body();\n"
         "}\n"
         "export function stray() {\n"
         "  lonely();\n"
         "}\n"}},
       {"app.ts:run|engine.ts:start:2", "app.ts:run|engine.ts:start:5", "noimports.js:g|other.js:lonely:1"},
       {"app.ts:handler|util.js:body:1", "app.ts:stray|other.js:lonely:1"},
       "app.ts"},
      // Express-style CommonJS: prototype and property functions called
      // through parameters and locals, chained property names, exports.f(),
      // require(..).x bindings, and names bound to packages, which bind
      // nothing in the repository.
      {"script_commonjs_properties_prototypes_and_packages",
       {{"lib/layer.js",
         "module.exports = Layer;\n"
         "function Layer(path) {}\n"
         "Layer.prototype.handle_error = function handle_error(err) {};\n"
         "Layer.prototype.match = function match(path) {};\n"
         "Layer.prototype.handle_request = function handle_request(req) {};\n"},
        {"lib/view.js",
         "module.exports = View;\n"
         "function View(name) {}\n"
         "View.prototype.lookup = function lookup(name) {};\n"
         "View.prototype.resolve = function resolve(dir) {};\n"},
        {"lib/utils.js",
         "exports.setCharset = function setCharset(type) {\n"
         "  return exports.normalizeType(type);\n"
         "};\n"
         "exports.normalizeType = function (type) {\n"
         "  return type;\n"
         "};\n"
         "function debug() {}\n"},
        {"lib/response.js",
         "var send = require('send');\n"
         "var mime = send.mime;\n"
         "var resolve = require('path').resolve;\n"
         "var setCharset = require('./utils').setCharset;\n"
         "var View = require('./view');\n"
         "var res = module.exports = {};\n"
         "res.set = res.header = function header(field) {\n"
         "  return setCharset(field);\n"
         "};\n"
         "res.type = function contentType(type) {\n"
         "  this.set(mime.lookup(type));\n"
         "  return resolve(type);\n"
         "};\n"
         "res.send = function send(body) {\n"
         "  this.type(body);\n"
         "  this.engine(body);\n"
         "};\n"},
        {"lib/application.js",
         "var View = require('./view');\n"
         "var resolve = require('path').resolve;\n"
         "var app = exports = module.exports = {};\n"
         "app.engine = function engine(ext) {};\n"
         "app.init = function init() {\n"
         "  this.set('views', resolve('views'));\n"
         "  return new View('x');\n"
         "};\n"
         "app.enabled = function enabled(setting) {};\n"
         "app.boot = function boot() {\n"
         "  Object.defineProperty(this, 'router', { get: function () { return 1; } });\n"
         "  return this.get('env');\n"
         "};\n"},
        {"lib/router.js",
         "var Layer = require('./layer');\n"
         "var utils = require('./utils');\n"
         "var debug = require('debug')('router');\n"
         "exports.handle = function handle(stack, res, app) {\n"
         "  var layer = stack[0];\n"
         "  layer.match('/');\n"
         "  layer.handle_request(null);\n"
         "  layer.handle_error(null);\n"
         "  res.send('ok');\n"
         "  debug('x');\n"
         "  if (app.enabled('x')) return;\n"
         "};\n"},
        {"lib/esm.ts",
         "import View from './view';\n"
         "import * as path from 'path';\n"
         "export function typeOf(name: string) {\n"
         "  return path.resolve(name);\n"
         "}\n"}},
       {"lib/response.js:header|lib/utils.js:setCharset:1", "lib/response.js:contentType|lib/response.js:set:7",
        "lib/response.js:send|lib/response.js:type:10", "lib/utils.js:setCharset|lib/utils.js:normalizeType:4",
        "lib/router.js:handle|lib/layer.js:handle_request:5", "lib/router.js:handle|lib/layer.js:handle_error:3",
        "lib/router.js:handle|lib/response.js:send:14", "lib/router.js:handle|lib/application.js:enabled:9"},
       // `match` stays a built-in string method on an unknown receiver.
       {"lib/router.js:handle|lib/layer.js:match:4", "lib/response.js:contentType|lib/view.js:lookup:3",
        "lib/response.js:contentType|lib/view.js:resolve:4",
        "lib/application.js:init|lib/view.js:resolve:4", "lib/response.js:send|lib/application.js:engine:4",
        "lib/router.js:handle|lib/utils.js:debug:7", "lib/application.js:init|lib/response.js:set:7",
        "lib/esm.ts:typeOf|lib/view.js:resolve:4", "lib/application.js:boot|lib/application.js:get:11"},
       "lib/router.js"},
      // A named function expression is called by its variable's name,
      // whichever of its names sorts first; what it holds is reached from
      // inside it. `var proto = module.exports = function` is proto.
      {"script_function_expressions_named_by_their_variable",
       {{"lib/parse.js",
         "var parseKeys = function parseQueryStringKeys(key) {\n"
         "  return key;\n"
         "};\n"
         "var parseValues = function parseQueryStringValues(str) {\n"
         "  function split(s) {\n"
         "    return s;\n"
         "  }\n"
         "  return split(str);\n"
         "};\n"
         "module.exports = function (str) {\n"
         "  return parseKeys(str) && parseValues(str);\n"
         "};\n"},
        {"lib/router.js",
         "var proto = module.exports = function (options) {\n"
         "  return proto.init(options);\n"
         "};\n"
         "proto.init = function init(o) {\n"
         "  return o;\n"
         "};\n"},
        {"lib/index.js",
         "var router = require('./router');\n"
         "var parse = require('./parse');\n"
         "module.exports = function qs(s) {\n"
         "  return parse(s) && router(s);\n"
         "};\n"}},
       {"lib/parse.js:exports|lib/parse.js:parseKeys:1", "lib/parse.js:exports|lib/parse.js:parseValues:4",
        "lib/parse.js:parseQueryStringValues|lib/parse.js:split:5", "lib/router.js:proto|lib/router.js:init:4"},
       {"lib/router.js:exports|lib/router.js:init:4"},
       "lib/index.js"},
      {"java_typed_parameters_and_new",
       {{"src/Engine.java", "class Engine {\n  void start() {}\n}\n"},
        {"src/Motor.java", "class Motor {\n  void start() {}\n}\n"},
        {"src/App.java",
         "class App {\n"
         "  void run(Engine engine) {\n"
         "    engine.start();\n"
         "    var m = new Motor();\n"
         "    m.start();\n"
         "  }\n"
         "}\n"}},
       {"src/App.java:run|src/Engine.java:start:2", "src/App.java:run|src/Motor.java:start:2"},
       {},
       "src/App.java"},
      {"csharp_typed_parameters_and_new",
       {{"Engine.cs", "class Engine {\n  public void Start() {}\n}\nclass Motor {\n  public void Start() {}\n}\n"},
        {"App.cs",
         "class App {\n"
         "  void Run(Engine engine) {\n"
         "    engine.Start();\n"
         "    var m = new Motor();\n"
         "    m.Start();\n"
         "  }\n"
         "}\n"}},
       {"App.cs:Run|Engine.cs:Start:2", "App.cs:Run|Engine.cs:Start:5"},
       {},
       "App.cs"},
      // Base lists written past the class's first line.
      {"cpp_bases_on_a_later_line",
       {{"base.h", "class Base {\n public:\n  void ping() {}\n};\nclass Other {\n public:\n  void ping() {}\n};\n"},
        {"derived.h", "#include \"base.h\"\nclass Derived :\n    public Base {\n};\n"},
        {"main.cpp", "#include \"derived.h\"\nvoid run(Derived& d) { d.ping(); }\n"}},
       {"main.cpp:run|base.h:ping:3"},
       {"main.cpp:run|base.h:ping:7"},
       "main.cpp"},
      {"java_extends_and_implements_on_later_lines",
       {{"src/Base.java", "class Base {\n  void ping() {}\n}\n"},
        {"src/Other.java", "class Other {\n  void ping() {}\n  void pong() {}\n}\n"},
        {"src/Pong.java", "interface Pong {\n  default void pong() {}\n}\n"},
        {"src/Derived.java", "class Derived\n    extends Base\n    implements Pong {\n}\n"},
        {"src/App.java", "class App {\n  void go(Derived d) {\n    d.ping();\n    d.pong();\n  }\n}\n"}},
       {"src/App.java:go|src/Base.java:ping:2", "src/App.java:go|src/Pong.java:pong:2"},
       {"src/App.java:go|src/Other.java:ping:2", "src/App.java:go|src/Other.java:pong:3"},
       "src/App.java"},
      {"typescript_extends_on_a_later_line",
       {{"src/base.ts", "export class Base {\n  ping() {}\n}\n"},
        {"src/other.ts", "export class Other {\n  ping() {}\n}\n"},
        {"src/derived.ts", "import { Base } from './base';\nexport class Derived\n  extends Base {\n}\n"},
        {"src/app.ts", "import { Derived } from './derived';\nexport function go(d: Derived) {\n  d.ping();\n}\n"}},
       {"src/app.ts:go|src/base.ts:ping:2"},
       {"src/app.ts:go|src/other.ts:ping:2"},
       "src/app.ts"},
      // A parameter destructured from a written object type: each name
      // taken from a property with a plain written type (shorthand, renamed
      // or with a default) is typed by it, in nested functions too; a name
      // whose property has no such type stays unknown.
      {"typescript_destructured_parameters_take_their_written_types",
       {{"src/base.ts", "export class Base {\n  ping() {}\n}\n"},
        {"src/other.ts", "export class Other {\n  ping() {}\n}\n"},
        {"src/app.ts",
         "import { Base } from './base';\n"
         "import { Other } from './other';\n"
         "export function go({ base, o: other, d = 1, loose }: { base: Base; o: Other; d?: number; loose: any }) {\n"
         "  base.ping();\n"
         "  loose.ping();\n"
         "  return { later() { return other.ping(); } };\n"
         "}\n"}},
       {"src/app.ts:go|src/base.ts:ping:2", "src/app.ts:later|src/other.ts:ping:2"},
       {"src/app.ts:go|src/other.ts:ping:2", "src/app.ts:later|src/base.ts:ping:2"},
       "src/app.ts"},
      // An untyped parameter of a callback passed to a function of the
      // repository holds what that function passes, whatever the caller's
      // file imports (Subject here): only a method no other class has.
      // Typed, it is its type's; passed to a function the repository lacks,
      // an untyped local as before.
      {"typescript_callback_parameters_are_what_the_callee_passes",
       {{"src/subject.ts", "export class Subject {\n  complete() {}\n}\n"},
        {"src/subscriber.ts", "export class Subscriber {\n  complete() {}\n  unsubscribe() {}\n}\n"},
        {"src/lift.ts",
         "import { Subscriber } from './subscriber';\n"
         "export function operate(init: (source: number, subscriber: Subscriber) => void) {\n"
         "  init(1, new Subscriber());\n}\n"},
        {"src/typed.ts",
         "import { Subscriber } from './subscriber';\n"
         "import { operate } from './lift';\n"
         "export function typed() {\n"
         "  return operate((source, subscriber: Subscriber) => subscriber.complete());\n}\n"},
        {"src/repeat.ts",
         "import { Subject } from './subject';\n"
         "import { operate } from './lift';\n"
         "export function repeat() {\n"
         "  return operate((source, subscriber) => {\n    subscriber.complete();\n    subscriber.unsubscribe();\n  });\n}\n"
         "export function single() {\n  return operate(subscriber => subscriber.complete());\n}\n"
         "export function elsewhere() {\n  return later((subject) => subject.complete());\n}\n"}},
       {"src/typed.ts:typed|src/subscriber.ts:complete:2", "src/repeat.ts:elsewhere|src/subject.ts:complete:2",
        "src/repeat.ts:repeat|src/subscriber.ts:unsubscribe:3"},
       {"src/repeat.ts:repeat|src/subject.ts:complete:2", "src/repeat.ts:single|src/subject.ts:complete:2",
        "src/repeat.ts:repeat|src/subscriber.ts:complete:2", "src/repeat.ts:single|src/subscriber.ts:complete:2"},
       "src/repeat.ts"},
      // A field of `this` that only a base class of another file declares
      // holds the type written there (a package's Emitter here), which is
      // not read: as an untyped field, but never the base's own method,
      // in reach only through the base's import. A field the class
      // declares keeps its type.
      {"typescript_fields_a_base_of_another_file_declares",
       {{"src/writer.ts", "export class Writer {\n  send() {}\n}\n"},
        {"src/base.ts",
         "import { Emitter } from 'rettime';\nimport { Writer } from './writer';\n"
         "export class Interceptor {\n  protected emitter: Emitter;\n  protected output: Writer;\n"
         "  listenerCount() { return 0; }\n}\n"},
        {"src/web.ts",
         "import { Interceptor } from './base';\n"
         "export class Fetch extends Interceptor {\n  respond() {\n    return this.emitter.listenerCount();\n  }\n"
         "  flush() {\n    this.output.send();\n  }\n}\n"
         "export class Meter extends Interceptor {\n  private inner: Interceptor = new Interceptor();\n"
         "  count() {\n    return this.inner.listenerCount();\n  }\n}\n"}},
       {"src/web.ts:count|src/base.ts:listenerCount:6", "src/web.ts:flush|src/writer.ts:send:2"},
       {"src/web.ts:respond|src/base.ts:listenerCount:6"},
       "src/web.ts"},
      // A module's export list gives its own functions other names
      // (`export { realWork as work }`, `as default`): an importer of
      // the name, directly or through a barrel, calls the function, never
      // another file's namesake of the exported name.
      {"typescript_export_list_under_other_names",
       {{"src/impl.ts",
         "function realWork() {}\nfunction helperFn() {}\nexport {\n  realWork as work, // the public name\n"
         "  helperFn as default,\n};\n"},
        {"src/other.ts", "export function work() {}\n"},
        {"src/index.ts", "export { work } from './impl';\n"},
        {"src/caller.ts",
         "import load, { work } from './impl';\nimport { work as viaBarrel } from './index';\n"
         "export function direct() {\n  work();\n  load();\n}\nexport function barrel() {\n  viaBarrel();\n}\n"}},
       {"src/caller.ts:direct|src/impl.ts:realWork:1", "src/caller.ts:direct|src/impl.ts:helperFn:2",
        "src/caller.ts:barrel|src/impl.ts:realWork:1"},
       {"src/caller.ts:direct|src/other.ts:work:1", "src/caller.ts:barrel|src/other.ts:work:1"},
       "src/caller.ts"},
      // `this.field` in a class's methods and arrow functions is a call on
      // the type the class writes for the field: an annotation (`T | null`
      // is T), a `new T()` initializer or a constructor's parameter
      // property. A plain function's `this` is its own.
      {"typescript_fields_with_written_types",
       {{"src/document.ts",
         "export class Document {\n  add() {}\n  count() { return 1 }\n  close() {}\n}\nexport default Document\n"},
        {"src/hub.ts", "export class Hub {\n  count() { return 2 }\n  add() {}\n  close() {}\n}\n"},
        {"src/connection.ts",
         "import Document from './document'\n"
         "import { Hub } from './hub'\n"
         "export class Connection {\n"
         "  document: Document | null = null\n"
         "  #hub = new Hub()\n"
         "  constructor(private readonly owner: Hub) {}\n"
         "  open() { this.document.add() }\n"
         "  size() { return this.#hub.count() }\n"
         "  shut() { this.owner.close() }\n"
         "  later() { return () => this.document?.count() }\n"
         "  plain() { return function () { return this.document.close() } }\n"
         "}\n"}},
       {"src/connection.ts:open|src/document.ts:add:2", "src/connection.ts:size|src/hub.ts:count:2",
        "src/connection.ts:shut|src/hub.ts:close:4", "src/connection.ts:later|src/document.ts:count:3"},
       {"src/connection.ts:open|src/hub.ts:add:3", "src/connection.ts:size|src/document.ts:count:3",
        "src/connection.ts:shut|src/document.ts:close:4", "src/connection.ts:later|src/hub.ts:count:2",
        "src/connection.ts:plain|src/document.ts:close:4"},
       "src/connection.ts"},
      {"javascript_private_field_made_by_new",
       {{"lib/pool.js", "class Pool {\n  dispatch () {}\n}\nmodule.exports = Pool\n"},
        {"lib/agent.js", "class Agent {\n  dispatch () {}\n}\nmodule.exports = Agent\n"},
        {"lib/client.js",
         "const Pool = require('./pool')\n"
         "const Agent = require('./agent')\n"
         "class Client {\n"
         "  #pool = new Pool()\n"
         "  run () { this.#pool.dispatch() }\n"
         "}\n"
         "module.exports = Client\n"}},
       {"lib/client.js:run|lib/pool.js:dispatch:2"},
       {"lib/client.js:run|lib/agent.js:dispatch:2"},
       "lib/client.js"},
      // A built-in wrapper over a type (`Pick<T, K>`, `Readonly<T>`,
      // nested) keeps some or all of T's members: the call is on T. Other
      // generic types of the runtime (`Record<K, T>`) hold no T's member.
      {"typescript_built_in_wrappers_stand_for_their_type_argument",
       {{"src/engine.ts", "export class Engine {\n  start() {}\n}\nexport class Motor {\n  start() {}\n}\n"},
        {"src/app.ts",
         "import { Engine } from './engine';\n"
         "export function a(e: Pick<Engine, 'start'>) { e.start(); }\n"
         "export function b(e: Readonly<Partial<Engine>>) { e.start(); }\n"
         "export function c(e: Record<string, Engine>) { e.start(); }\n"}},
       {"src/app.ts:a|src/engine.ts:start:2", "src/app.ts:b|src/engine.ts:start:2"},
       {"src/app.ts:a|src/engine.ts:start:5", "src/app.ts:b|src/engine.ts:start:5", "src/app.ts:c|src/engine.ts:start:2",
        "src/app.ts:c|src/engine.ts:start:5"},
       "src/app.ts"},
      // Names a pattern takes out of a parameter, a local or a loop's
      // values are locals of unknown type: a member call on one reaches the
      // one method of the name; a bare call of one binds nothing, not the
      // imported namesake. A pattern over `require(..)` keeps the module's names.
      {"script_destructured_and_loop_names_are_locals",
       {{"src/impl.ts", "export class Store {\n  flush() {}\n}\nexport function notify() {}\n"},
        {"src/app.ts",
         "import { notify } from './impl';\n"
         "export function run(source: any, sources: any[]) {\n"
         "  const { store, notify } = source;\n"
         "  store.flush();\n"
         "  notify();\n"
         "  for (const { store: s, cb: [n] } of sources) { s.flush(); n(); }\n"
         "  for (const notify of sources) notify();\n"
         "}\n"
         "export function loop(sources: any[]) {\n"
         "  for (const { store } of sources) store.flush();\n"
         "}\n"
         "export function other() {\n"
         "  notify();\n"
         "}\n"},
        {"src/lib.js", "function helper() {}\nmodule.exports = { helper };\n"},
        {"src/use.js", "function go() {\n  const { helper } = require('./lib');\n  helper();\n}\nmodule.exports = { go };\n"}},
       {"src/app.ts:run|src/impl.ts:flush:2", "src/app.ts:loop|src/impl.ts:flush:2",
        "src/app.ts:other|src/impl.ts:notify:4", "src/use.js:go|src/lib.js:helper:1"},
       {"src/app.ts:run|src/impl.ts:notify:4"},
       "src/app.ts"},
      // Functions written onto an object of a written type: assigned to a
      // property of a typed parameter, or held by a typed object literal;
      // a call on a receiver of a type that extends it reaches them.
      {"typescript_members_written_onto_typed_objects",
       {{"src/types.ts",
         "import { Core } from './core'\nimport { Sel } from './sel'\n"
         "export interface Table\n  extends Core,\n    Sel {}\n"},
        {"src/sel.ts",
         "import { Table } from './types'\n"
         "export interface Sel {\n  setSel: (n: number) => void\n  resetSel: () => void\n}\n"
         "export const SelFeature = {\n"
         "  createTable: (table: Table): void => {\n"
         "    table.setSel = n => {}\n"
         "    table.resetSel = () => table.setSel(0)\n"
         "  },\n"
         "}\n"},
        {"src/core.ts",
         "import { Table } from './types'\n"
         "export interface Core {\n  getState: () => number\n}\n"
         "export function createTable(): Table {\n"
         "  const table = {} as unknown as Table\n"
         "  const core: Core = {\n"
         "    getState: () => 1,\n"
         "    reset: () => {\n"
         "      table.getState()\n"
         "    },\n"
         "  }\n"
         "  return table\n"
         "}\n"},
        {"src/other.ts",
         "export function setSel(n: number) {}\n"
         "export function untyped(x) {\n  x.setSel = n => {}\n}\n"},
        {"src/joined.ts",
         "import { Core } from './core'\nimport { Sel } from './sel'\n"
         "export type Joined =\n  Core &\n  Sel\n"},
        {"src/app.ts",
         "import { Table } from './types'\nimport { Joined } from './joined'\n"
         "export function go(t: Table) {\n  t.setSel(1)\n  t.getState()\n}\n"
         "export function joined(j: Joined) {\n  j.getState()\n}\n"}},
       {"src/app.ts:go|src/sel.ts:setSel:8", "src/app.ts:go|src/core.ts:getState:8",
        "src/app.ts:joined|src/core.ts:getState:8",
        "src/sel.ts:resetSel|src/sel.ts:setSel:8", "src/core.ts:reset|src/core.ts:getState:8"},
       {"src/app.ts:go|src/other.ts:setSel:1", "src/app.ts:go|src/other.ts:setSel:3"},
       "src/app.ts"},
      // A function's local bound to an object literal: calls on it reach
      // the literal's own functions, not namesakes; once the local is
      // assigned again, no longer.
      {"javascript_local_bound_to_an_object_literal",
       {{"lib/walk.js",
         "function walk(root) {\n"
         "  var state = {\n"
         "    node: root,\n"
         "    update: function (x) {\n"
         "      state.node = x;\n"
         "    },\n"
         "    remove: function () {\n"
         "      state.update(null);\n"
         "    },\n"
         "  };\n"
         "  state.update(1);\n"
         "  return state;\n"
         "}\n"
         "function other() {\n"
         "  var box = { update: function () {} };\n"
         "  box = make();\n"
         "  box.update();\n"
         "}\n"
         "function update() {}\n"
         "function make() { return {}; }\n"
         "module.exports = { walk: walk, other: other };\n"}},
       {"lib/walk.js:walk|lib/walk.js:update:4", "lib/walk.js:remove|lib/walk.js:update:4"},
       {"lib/walk.js:walk|lib/walk.js:update:19", "lib/walk.js:other|lib/walk.js:update:15",
        "lib/walk.js:other|lib/walk.js:update:19", "lib/walk.js:remove|lib/walk.js:update:19"},
       "lib/walk.js"},
      {"python_bases_over_several_lines",
       {{"base.py", "class Base:\n    def ping(self):\n        pass\n"},
        {"other.py", "class Other:\n    def ping(self):\n        pass\n"},
        {"derived.py", "from base import Base\n\n\nclass Derived(\n    Base,\n):\n    pass\n"},
        {"app.py", "from derived import Derived\n\n\ndef go(d: Derived):\n    d.ping()\n"}},
       {"app.py:go|base.py:ping:2"},
       {"app.py:go|other.py:ping:2"},
       "app.py"},
      // A module from outside the repository binds nothing here, also where
      // the file itself has a method of that name; a class the file defines
      // under an imported name is the file's.
      // A name bound below the call, in the function or in one around a
      // nested function, is that function's local with the type its
      // binding gives; a local a library's class made holds that
      // library's object.
      {"python_locals_bound_below_the_call_and_library_made_values",
       {{"pkg/__init__.py", ""},
        {"pkg/futs.py", "class Waiter:\n    def set_result(self, v):\n        pass\n    def cancel(self):\n        pass\n"},
        {"pkg/run.py",
         "import concurrent.futures\n"
         "import threading\n"
         "from concurrent.futures import Future\n"
         "from .futs import Waiter\n"
         "\n"
         "\n"
         "def run_sync(func):\n"
         "    def wrapper():\n"
         "        f.set_result(func())\n"
         "\n"
         "    f: concurrent.futures.Future = Future()\n"
         "    return wrapper\n"
         "\n"
         "\n"
         "def start():\n"
         "    def done() -> None:\n"
         "        later.cancel()\n"
         "\n"
         "    later: Future = Future()\n"
         "    return done\n"
         "\n"
         "\n"
         "def own():\n"
         "    def done() -> None:\n"
         "        w.set_result(1)\n"
         "\n"
         "    w: Waiter = make()\n"
         "    return done\n"
         "\n"
         "\n"
         "def made():\n"
         "    m = Future()\n"
         "    m.set_result(1)\n"
         "    t = threading.Thread()\n"
         "    t.cancel()\n"
         "\n"
         "\n"
         "def loop(items):\n"
         "    for i in items:\n"
         "        if i:\n"
         "            n.cancel()\n"
         "        n = Waiter()\n"}},
       {"pkg/run.py:done|pkg/futs.py:set_result:2", "pkg/run.py:loop|pkg/futs.py:cancel:4"},
       {"pkg/run.py:wrapper|pkg/futs.py:set_result:2", "pkg/run.py:done|pkg/futs.py:cancel:4",
        "pkg/run.py:made|pkg/futs.py:set_result:2", "pkg/run.py:made|pkg/futs.py:cancel:4"},
       "pkg/run.py"},
      {"python_library_imports_bind_nothing_here",
       {{"app/__init__.py", ""},
        {"app/helpers.py", "def command():\n    pass\n"},
        {"app/cli.py",
         "import click\n"
         "import os.path\n"
         "from click.core import Group as G\n"
         "from click import AppGroup\n"
         "from app import helpers\n"
         "\n"
         "\n"
         "class AppGroup:\n"
         "    def command(self):\n"
         "        pass\n"
         "\n"
         "    def normpath(self):\n"
         "        pass\n"
         "\n"
         "\n"
         "def run(g):\n"
         "    click.command()\n"
         "    os.path.normpath('a')\n"
         "    G.command()\n"
         "    helpers.command()\n"
         "    g.normpath()\n"
         "    AppGroup.normpath(g)\n"}},
       {"app/cli.py:run|app/helpers.py:command:1", "app/cli.py:run|app/cli.py:normpath:12"},
       {"app/cli.py:run|app/cli.py:command:9"},
       "app/cli.py"},
      // A require of the package directory loads its package.json main; a
      // name the main re-exports from a module it requires calls that
      // module's own value, as does a bare call of a required module; a
      // namesake elsewhere is never reached.
      {"script_calls_through_a_package_directory_and_required_modules",
       {{"package.json", R"({"name":"q","main":"lib/index.js"})"},
        {"lib/index.js", "var parse = require('./parse');\nmodule.exports = {\n  parse: parse\n};\n"},
        {"lib/parse.js", "module.exports = function (str) {\n  return str;\n};\n"},
        {"lib/format.js", "function format(x) {\n  return x;\n}\nmodule.exports = format;\n"},
        {"other/parse.js", "exports.parse = function parse(x) {\n  return x;\n};\n"},
        {"test/parse.js",
         "var qs = require('../');\nvar format = require('../lib/format');\n"
         "function run() {\n  format(qs.parse('a'));\n}\n"}},
       {"test/parse.js:run|lib/parse.js:exports:1", "test/parse.js:run|lib/format.js:format:1"},
       {"test/parse.js:run|other/parse.js:parse:1"},
       "test/parse.js"},
      // A module held by a property of the exported object (`async.sync =
      // require('./lib/sync')` beside `module.exports = async`, `exports.x
      // = require(..)`): a call of that property calls the module's value.
      // A property of another object holds nothing the package exports.
      {"script_calls_a_module_held_by_a_property_of_the_exports",
       {{"package.json", R"({"name":"r","main":"index.js"})"},
        {"index.js",
         "var async = require('./lib/async');\nasync.sync = require('./lib/sync');\n"
         "var other = {};\nother.core = require('./lib/core');\nmodule.exports = async;\n"},
        {"lib/async.js", "module.exports = function resolve(x, cb) {\n  cb(x);\n};\n"},
        {"lib/sync.js", "module.exports = function resolveSync(x) {\n  return x;\n};\n"},
        {"lib/core.js", "module.exports = function core(x) {\n  return x;\n};\n"},
        {"lib/index2.js", "exports.load = require('./sync');\nmodule.exports.check = require('./core');\n"},
        {"test/sync.js",
         "var resolve = require('../');\nvar two = require('../lib/index2');\n"
         "function run() {\n  resolve.sync('a');\n  resolve('b', run);\n}\n"
         "function other() {\n  resolve.core('c');\n}\n"
         "function two_() {\n  two.load('d');\n  two.check('e');\n}\n"}},
       {"test/sync.js:run|lib/sync.js:resolveSync:1", "test/sync.js:run|lib/async.js:resolve:1",
        "test/sync.js:two_|lib/sync.js:resolveSync:1", "test/sync.js:two_|lib/core.js:core:1"},
       {"test/sync.js:other|lib/core.js:core:1"},
       "test/sync.js"},
      // Test files run apart: a function one test sets on a module's object
      // (a stub) is no target of a call on a parameter in another test
      // that does not load it.
      // A parameter named `self` holds what the caller passes; a `self` set
      // from `this` (in a method or a constructor function) stands for it.
      {"script_a_parameter_named_self_is_not_this",
       {{"lib/stream.js",
         "class Parser {\n  destroy(e) {\n    return e;\n  }\n  run() {\n    const self = this;\n"
         "    return function () {\n      return self.destroy(1);\n    };\n  }\n}\n"
         "function Stream() {\n  var self = this;\n  setTimeout(function () {\n    self.flush();\n  });\n}\n"
         "Stream.prototype.flush = function () {\n  return 1;\n};\nconst ignore = {\n  end: () => {},\n};\n"
         "function onError(self, err) {\n  self.end(err);\n}\n"
         "const after = (self) => self.end();\nmodule.exports = { Parser, Stream, onError, after, ignore };\n"}},
       {"lib/stream.js:run|lib/stream.js:destroy:2", "lib/stream.js:Stream|lib/stream.js:flush:18"},
       {"lib/stream.js:onError|lib/stream.js:end:22", "lib/stream.js:after|lib/stream.js:end:22"},
       "lib/stream.js"},
      // Any name set from `this` (`var that = this`, `const me = this`)
      // stands for it, in the function and the ones nested in it; a
      // parameter or a local set from anything else does not.
      {"script_a_local_set_from_this_stands_for_it",
       {{"lib/queue.js",
         "function Queue() {\n  var that = this;\n  setTimeout(function () {\n    that.drain();\n  });\n}\n"
         "Queue.prototype.drain = function () {\n  return 1;\n};\n"
         "class Pool {\n  close() {\n    return 2;\n  }\n  run() {\n    const me = this;\n"
         "    return () => me.close();\n  }\n}\n"
         "const tools = {\n  stop: () => {},\n};\n"
         "function onStop(that) {\n  that.stop();\n}\n"
         "function later(q) {\n  const that = q;\n  that.stop();\n}\n"
         "module.exports = { Queue, Pool, onStop, later, tools };\n"},
        {"lib/sink.js", "class Sink {\n  drain() {\n    return 3;\n  }\n  close() {\n    return 4;\n  }\n}\nmodule.exports = Sink;\n"}},
       {"lib/queue.js:Queue|lib/queue.js:drain:7", "lib/queue.js:run|lib/queue.js:close:11"},
       {"lib/queue.js:onStop|lib/queue.js:stop:20", "lib/queue.js:later|lib/queue.js:stop:20",
        "lib/queue.js:Queue|lib/sink.js:drain:2", "lib/queue.js:run|lib/sink.js:close:5"},
       "lib/queue.js"},
      // A field of `this` that its owner's methods set to `new T(..)` (a
      // class, a constructor function and its prototype methods) is a T;
      // set to anything else as well, it stays untyped.
      {"script_a_field_set_to_a_new_object_holds_its_class",
       {{"lib/gen.js", "class Gen {\n  wrap(c) {\n    return c;\n  }\n}\nmodule.exports = Gen;\n"},
        {"lib/queue.js", "function Queue() {}\nQueue.prototype.push = function (x) {\n  return x;\n};\nmodule.exports = Queue;\n"},
        {"lib/other.js",
         "class Other {\n  wrap(c) {\n    return c;\n  }\n  push(x) {\n    return x;\n  }\n}\nmodule.exports = Other;\n"},
        {"lib/builder.js",
         "const Gen = require('./gen');\nconst Queue = require('./queue');\nconst Other = require('./other');\n"
         "class Builder {\n  constructor() {\n    this.gen = new Gen();\n    this.spare = null;\n  }\n"
         "  run() {\n    return this.gen.wrap(1);\n  }\n  mixed(make) {\n    this.spare = new Gen();\n"
         "    this.spare = make();\n    return this.spare.wrap(2);\n  }\n}\n"
         "function Runner() {\n  this.queue = new Queue();\n}\nRunner.prototype.go = function () {\n"
         "  return this.queue.push(1);\n};\nmodule.exports = { Builder, Runner, Other };\n"}},
       {"lib/builder.js:run|lib/gen.js:wrap:2", "lib/builder.js:go|lib/queue.js:push:2"},
       {"lib/builder.js:run|lib/other.js:wrap:2", "lib/builder.js:go|lib/other.js:push:5",
        "lib/builder.js:mixed|lib/gen.js:wrap:2", "lib/builder.js:mixed|lib/other.js:wrap:2"},
       "lib/builder.js"},
      // The functions of an object literal assigned to `A.prototype` are
      // A's prototype methods, as `A.prototype.m = function` ones are; a
      // constructor a package's import names binds none of them.
      {"script_prototype_literal_members_are_the_constructors_methods",
       {{"lib/gen.js",
         "function Gen() {}\nGen.prototype = {\n  wrap: function (c) {\n    return c;\n  },\n  size() {\n    return 0;\n  }\n};\n"
         "module.exports = Gen;\n"},
        {"lib/other.js",
         "class Other {\n  wrap(c) {\n    return c;\n  }\n  size() {\n    return 1;\n  }\n}\nmodule.exports = Other;\n"},
        {"lib/use.js",
         "const Gen = require('./gen');\nconst Other = require('./other');\nfunction Use() {\n  this.g = new Gen();\n}\n"
         "Use.prototype = {\n  run: function () {\n    return this.g.wrap(1);\n  },\n  count() {\n    return this.g.size();\n"
         "  }\n};\nmodule.exports = { Use, Other };\n"},
        {"lib/shim.js",
         "function SourceNode() {}\nSourceNode.prototype = {\n  add: function (c) {\n    return c;\n  }\n};\nexport { SourceNode };\n"},
        {"lib/pre.js",
         "import { SourceNode } from 'source-map';\nexport function cli() {\n  const out = new SourceNode();\n"
         "  return out.add(1);\n}\n"}},
       {"lib/use.js:run|lib/gen.js:wrap:3", "lib/use.js:count|lib/gen.js:size:6"},
       {"lib/use.js:run|lib/other.js:wrap:2", "lib/use.js:count|lib/other.js:size:5", "lib/pre.js:cli|lib/shim.js:add:3"},
       "lib/use.js"},
      // An ESM import of Node's own modules binds names that hold its
      // values, as a require does: what a call of one returns (`server`,
      // `sock`) or what a pattern takes out of it (`[client]`) is no
      // repository class's, whatever namesake the file loads.
      {"script_values_of_an_imported_node_module_bind_no_namesake",
       {{"broker.js", "class Broker {\n  listen() {\n    return 1;\n  }\n  close() {\n    return 2;\n  }\n}\nexport { Broker };\n"},
        {"test/run.js",
         "import { once } from 'node:events';\nimport { createServer } from 'net';\nimport * as dgram from 'node:dgram';\n"
         "import { Broker } from '../broker.js';\nexport async function run(evt) {\n"
         "  const [client] = await once(evt, 'x');\n  client.close();\n  const server = createServer();\n"
         "  server.listen(1);\n  const sock = dgram.createSocket('udp4');\n  sock.close();\n  return new Broker();\n}\n"}},
       {"test/run.js:run|broker.js:Broker:1"},
       {"test/run.js:run|broker.js:listen:2", "test/run.js:run|broker.js:close:5"},
       "test/run.js"},
      // A value of an interface that writes its members as properties, in
      // a file whose one function written to return it makes its literal:
      // that literal's functions; where two such literals are made, none.
      {"typescript_interface_value_calls_the_literal_a_function_returns_as_it",
       {{"src/boundary.ts",
         "export interface ResetValue {\n  clearReset: () => void\n  isReset: () => boolean\n}\n"
         "export function createValue(): ResetValue {\n  let flag = false\n  return {\n    clearReset: () => {\n"
         "      flag = false\n    },\n    isReset: () => {\n      return flag\n    },\n  }\n}\n"},
        {"src/other.ts",
         "export interface Other {\n  clearReset: () => void\n}\nexport function makeOther(): Other {\n  return {\n"
         "    clearReset: () => {\n      return 1\n    },\n  }\n}\nexport function makeOther2(): Other {\n  return {\n"
         "    clearReset: () => {\n      return 2\n    },\n  }\n}\n"},
        {"src/use.ts",
         "import type { ResetValue } from './boundary'\nimport type { Other } from './other'\n"
         "export function useReset(v: ResetValue) {\n  v.clearReset()\n  return v.isReset()\n}\n"
         "export function useOther(o: Other) {\n  o.clearReset()\n}\n"}},
       {"src/use.ts:useReset|src/boundary.ts:clearReset:8", "src/use.ts:useReset|src/boundary.ts:isReset:11"},
       {"src/use.ts:useReset|src/other.ts:clearReset:6", "src/use.ts:useOther|src/other.ts:clearReset:6",
        "src/use.ts:useOther|src/other.ts:clearReset:13"},
       "src/use.ts"},
      {"script_test_files_hold_no_objects_of_tests_they_do_not_load",
       {{"lib/dirList.js", "exports.list = function (d) {\n  return d;\n};\n"},
        {"test/dir-list.test.js",
         "const { test } = require('node:test');\nconst dirList = require('../lib/dirList');\n"
         "test('a', async (t) => {\n  dirList.send = async () => {\n    return 1;\n  };\n});\n"},
        {"test/static.test.js",
         "const Fastify = require('fastify');\nfunction handle(reply) {\n  reply.send({});\n}\nmodule.exports = handle;\n"}},
       {},
       {"test/static.test.js:handle|test/dir-list.test.js:send:4"},
       "test/static.test.js"},
      // A file-level name bound to an object literal holds that literal in
      // the file's functions (`dirList.htmlInfo(e)` inside the literal's own
      // `send`), never a namesake of another literal.
      {"script_calls_on_a_file_level_object_literal",
       {{"lib/dirList.js",
         "const dirList = {\n  htmlInfo: function (e) {\n    return e;\n  },\n"
         "  send: function (e) {\n    return dirList.htmlInfo(e);\n  }\n};\n"
         "function run() {\n  dirList.send([]);\n}\nmodule.exports = dirList;\n"},
        {"lib/other.js", "const other = {\n  htmlInfo: function (e) {\n    return e;\n  }\n};\nmodule.exports = other;\n"}},
       {"lib/dirList.js:send|lib/dirList.js:htmlInfo:2", "lib/dirList.js:run|lib/dirList.js:send:5"},
       {"lib/dirList.js:send|lib/other.js:htmlInfo:2"},
       "lib/dirList.js"},
      // A require of a path under a root read at run time (`${ROOT}/lib/x`)
      // loads the one file whose path ends there; a path two files end in,
      // or one climbing out, loads nothing; under `${__dirname}`, the file
      // beside the importer.
      {"script_requires_a_path_under_a_run_time_root",
       {{"lib/utils/file.js", "exports.rmRf = function (p) {\n  return p;\n};\n"},
        {"test/common.js", "function mustCall(f) {\n  return f;\n}\nmodule.exports = { mustCall };\n"},
        {"other/common.js", "function mustCall(f) {\n  return f;\n}\nmodule.exports = { mustCall };\n"},
        {"lib/parse.js", "function Parser(o) {\n  this.o = o;\n}\nexports.Parser = Parser;\n"},
        {"lib/util.js", "exports.check = function (x) {\n  return x;\n};\n"},
        {"src/util.js", "exports.check = function (x) {\n  return x;\n};\n"},
        {"test/file.js",
         "const PROJECT_DIR = process.env.PROJECT_DIR;\n"
         "let file = require(`${PROJECT_DIR}/lib/utils/file`);\n"
         "let parse = require(`${process.env.PROJECT_DIR}/lib/parse`);\n"
         "let util = require(`${PROJECT_DIR}/util`);\n"
         "let up = require(`${PROJECT_DIR}/../lib/parse`);\n"
         "const { mustCall } = require(`${__dirname}/common.js`);\n"
         "function run() {\n  file.rmRf('x');\n  new parse.Parser({});\n  util.check(1);\n  up.Parser(1);\n"
         "  mustCall(run);\n}\n"}},
       {"test/file.js:run|lib/utils/file.js:rmRf:1", "test/file.js:run|lib/parse.js:Parser:1",
        "test/file.js:run|test/common.js:mustCall:1"},
       {"test/file.js:run|lib/util.js:check:1", "test/file.js:run|src/util.js:check:1",
        "test/file.js:run|other/common.js:mustCall:1"},
       "test/file.js"},
      // A file-level name for the exports object (`var hash = exports`,
      // `var api = module.exports`) holds what its properties require, as
      // `exports.x = require(..)` does; another object's property does not.
      {"script_calls_a_module_held_by_a_name_for_the_exports",
       {{"package.json", R"({"name":"h","main":"lib/hash.js"})"},
        {"lib/hash.js",
         "var hash = exports;\nhash.hmac = require('./hash/hmac');\n"
         "function local() {\n  var hash = {};\n  hash.core = require('./hash/core');\n}\n"},
        {"lib/api.js", "var api = module.exports;\napi.sign = require('./hash/hmac');\n"},
        {"lib/hash/hmac.js",
         "function Hmac(key) {\n  this.key = key;\n}\nmodule.exports = Hmac;\n"},
        {"lib/hash/core.js", "module.exports = function core(x) {\n  return x;\n};\n"},
        {"test/hmac-test.js",
         "var hash = require('../');\nvar api = require('../lib/api');\n"
         "function run() {\n  hash.hmac('k');\n  hash.core('c');\n}\n"
         "function sign() {\n  api.sign('k');\n}\n"}},
       {"test/hmac-test.js:run|lib/hash/hmac.js:Hmac:1", "test/hmac-test.js:sign|lib/hash/hmac.js:Hmac:1"},
       {"test/hmac-test.js:run|lib/hash/core.js:core:1"},
       "test/hmac-test.js"},
      // A file-level name for a required module's member (`const fn =
      // URI.equal`) calls that member, not a namesake elsewhere.
      {"script_calls_a_name_bound_to_a_required_modules_member",
       {{"package.json", R"({"name":"u","main":"index.js"})"},
        {"index.js", "function equal(a, b) {\n  return a === b;\n}\nmodule.exports = { equal };\n"},
        {"lib/fn.js", "function fn(a) {\n  return a;\n}\nmodule.exports = fn;\n"},
        {"test/equal.test.js",
         "const URI = require('../');\nconst fn = URI.equal;\n"
         "const runTest = (t) => {\n  t.equal(fn('a', 'b'), false);\n};\n"}},
       {"test/equal.test.js:runTest|index.js:equal:1"},
       {"test/equal.test.js:runTest|lib/fn.js:fn:1"},
       "test/equal.test.js"},
      // `const { beta: b } = require(..)` binds b to the module's beta, and
      // a module whose exports are another's (`module.exports =
      // require('./a')`) gives that module's names; a namesake elsewhere
      // is never reached.
      {"script_calls_through_renamed_requires_and_a_module_exporting_another",
       {{"lib/a.js", "function alpha() {}\nfunction beta() {}\nmodule.exports = { alpha, beta };\n"},
        {"lib/c.js", "module.exports = require('./a');\n"},
        {"lib/other.js", "function beta() {}\nfunction alpha() {}\nmodule.exports = { beta, alpha };\n"},
        {"lib/use.js",
         "const { beta: b } = require('./a');\nconst c = require('./c');\n"
         "function one() {\n  b();\n}\nfunction two() {\n  c.alpha();\n}\nmodule.exports = { one, two };\n"}},
       {"lib/use.js:one|lib/a.js:beta:2", "lib/use.js:two|lib/a.js:alpha:1"},
       {"lib/use.js:one|lib/other.js:beta:1", "lib/use.js:two|lib/other.js:alpha:2"},
       "lib/use.js"},
      // `export { default } from './x'` in an index: the index's default
      // is x's, not the index itself; a default of a module that has none
      // (`export *` gives no default) calls nothing.
      {"script_calls_the_default_an_index_re_exports",
       {{"src/x.ts", "export default function xdef() {}\nexport function named() {}\n"},
        {"src/y.ts", "export default function ydef() {}\n"},
        {"src/index.ts", "export { default } from './x';\n"},
        {"src/star.ts", "export * from './y';\n"},
        {"src/use.ts",
         "import def from './index';\nimport none from './star';\n"
         "export function go() {\n  def();\n}\nexport function stop() {\n  none();\n}\n"}},
       {"src/use.ts:go|src/x.ts:xdef:1"},
       {"src/use.ts:stop|src/y.ts:ydef:1"},
       "src/use.ts"},
      // Words other languages reserve (`defer`, `load`, `match`) name
      // script functions like any other name.
      {"script_calls_of_names_other_languages_reserve",
       {{"src/run.ts",
         "export function defer(f: () => void) {\n  f();\n}\nexport function load() {}\nexport function match() {}\n"},
        {"src/use.ts",
         "import { defer, load, match } from './run';\n"
         "export function go() {\n  defer(() => load());\n  match();\n}\n"}},
       {"src/use.ts:go|src/run.ts:defer:1", "src/use.ts:go|src/run.ts:load:4", "src/use.ts:go|src/run.ts:match:5"},
       {},
       "src/use.ts"},
      // Names an index only re-exports (`export *`, `export { a as b }`,
      // an import it exports again) call the definition they name, and a
      // namespace it re-exports (`export * as ns`) is that module; two
      // `export *` lines giving one name, a name inside the namespace, an
      // exported value and a cycle give nothing, nor does a namesake the
      // caller never imports.
      {"script_calls_through_an_index_that_re_exports",
       {{"src/a.ts", "export function parse(x: string) {\n  return x;\n}\n"},
        {"src/b.ts", "export function render(x: string) {\n  return x;\n}\n"},
        {"src/c.ts", "export function format(x: string) {\n  return x;\n}\n"},
        {"src/d.ts", "export function dup() {}\n"},
        {"src/e.ts", "export function dup() {}\n"},
        {"src/ns.ts", "export function inner() {}\n"},
        {"src/value.ts", "export const made = make();\n"},
        {"src/index.ts",
         "export * from './value';\nexport * from './a';\nexport { render as draw } from './b';\nimport { format } from './c';\n"
         "export { format };\nexport * as ns from './ns';\nexport * from './d';\nexport * from './e';\n"
         "export * from './index';\n"},
        {"src/loop1.ts", "export * from './loop2';\n"},
        {"src/loop2.ts", "export * from './loop1';\n"},
        {"src/use.ts", "import { parse } from '.';\nexport function go() {\n  parse('x');\n}\n"},
        {"other/parse.ts", "export function parse(x: string) {\n  return x;\n}\n"},
        {"test/app.ts",
         "import { parse, draw, format, dup, inner, ns, made } from '../src/index';\nimport * as lib from '../src';\n"
         "import { loop } from '../src/loop1';\n"
         "function run() {\n  parse('a');\n  draw('b');\n  format('c');\n  ns.inner();\n}\n"
         "function none() {\n  dup();\n  inner();\n  loop();\n  made();\n}\n"
         "function qualified() {\n  lib.parse('c');\n}\n"}},
       {"test/app.ts:run|src/a.ts:parse:1", "test/app.ts:run|src/b.ts:render:1", "test/app.ts:run|src/c.ts:format:1",
        "test/app.ts:run|src/ns.ts:inner:1", "test/app.ts:qualified|src/a.ts:parse:1", "src/use.ts:go|src/a.ts:parse:1"},
       {"test/app.ts:run|other/parse.ts:parse:1", "test/app.ts:none|src/d.ts:dup:1", "test/app.ts:none|src/e.ts:dup:1",
        "test/app.ts:none|src/ns.ts:inner:1", "test/app.ts:none|src/value.ts:made:1",
        "test/app.ts:qualified|other/parse.ts:parse:1"},
       "test/app.ts"},
      // A namespace import an index exports again (`import * as ns from
      // './ns'; export { ns }`), also through another index's `export {
      // ns } from` or `export *`, is that module. A name missing from the
      // module and two indexes giving one name different modules give
      // nothing.
      {"script_calls_through_a_re_exported_namespace_import",
       {{"src/ns.ts", "export function inner() {}\n"},
        {"src/alt.ts", "export function inner() {}\nexport function lone() {}\n"},
        {"src/mid.ts", "import * as tools from './ns';\nexport { tools };\n"},
        {"src/mid2.ts", "import * as tools from './alt';\nexport { tools };\n"},
        {"src/index.ts", "export { tools } from './mid';\nexport * from './deep';\n"},
        {"src/deep.ts", "import * as deep from './alt';\nexport { deep };\n"},
        {"src/both.ts", "export * from './mid';\nexport * from './mid2';\n"},
        {"src/other.ts", "export function missing() {}\n"},
        {"test/app.ts",
         "import { tools } from '../src/mid';\nimport { tools as again, deep } from '../src/index';\n"
         "import { tools as split } from '../src/both';\n"
         "function run() {\n  tools.inner();\n  again.inner();\n  deep.lone();\n}\n"
         "function none() {\n  tools.missing();\n  split.inner();\n  inner();\n}\n"}},
       {"test/app.ts:run|src/ns.ts:inner:1", "test/app.ts:run|src/alt.ts:lone:2"},
       {"test/app.ts:run|src/alt.ts:inner:1", "test/app.ts:none|src/other.ts:missing:1",
        "test/app.ts:none|src/ns.ts:inner:1", "test/app.ts:none|src/alt.ts:inner:1"},
       "test/app.ts"},
      // A function declared inside another function's body is no property
      // of its module: `m.run()` does not reach it, a top-level namesake or
      // a property set on the module's value does.
      {"script_module_calls_skip_functions_nested_in_functions",
       {{"lib/index.js",
         "function createHarness() {\n  function test(name) {\n    return name;\n  }\n  return test;\n}\n"
         "function helper() {}\nmodule.exports.createHarness = createHarness;\nmodule.exports.helper = helper;\n"},
        {"src/m.ts",
         "export function outer() {\n  function inner() {}\n  return inner;\n}\nexport function top() {}\n"},
        {"test/use.js",
         "var tape = require('../lib/index');\nfunction go() {\n  tape.test('a');\n  tape.createHarness();\n"
         "  tape.helper();\n}\n"},
        {"test/use.ts", "import * as m from '../src/m';\nexport function run() {\n  m.inner();\n  m.top();\n}\n"}},
       {"test/use.js:go|lib/index.js:createHarness:1", "test/use.js:go|lib/index.js:helper:7",
        "test/use.ts:run|src/m.ts:top:5"},
       {"test/use.js:go|lib/index.js:test:2", "test/use.ts:run|src/m.ts:inner:2"},
       "test/use.js"},
      // A repository module imported under another name is reached through
      // that name like a plain import; a library's alias binds nothing, not
      // even the file's own method of that name.
      // A private member is reached from its own file only: a call on a
      // receiver of unknown type elsewhere is some other object's.
      {"script_private_members_are_called_from_their_own_file_only",
       {{"src/window.ts",
         "export class Window {\n"
         "  private publish(): void {}\n"
         "  flush(other: any) { other.publish(); }\n"
         "}\n"},
        {"src/run.ts", "export function run(items: any[]) {\n  for (const item of items) item.publish();\n}\n"}},
       {"src/window.ts:flush|src/window.ts:publish:2"},
       {"src/run.ts:run|src/window.ts:publish:2"},
       "src/run.ts"},
      // A receiver written with an interface whose members are properties
      // reaches the repository's one member of the name when its class
      // implements the interface; not a namesake of a class that does not,
      // and none where another class holds the name (`Deep`, below the
      // interface through another, is as likely).
      {"typescript_interface_receiver_reaches_its_one_implementer",
       {{"src/types.ts",
         "export interface Sink {\n"
         "  write: (v: number) => void\n"
         "  flush: () => void\n"
         "}\n"
         "export interface Source {\n"
         "  read: () => number\n"
         "}\n"
         "export interface Reader {\n"
         "  size: () => number\n"
         "}\n"
         "export interface Wide extends Reader {}\n"},
        {"src/impl.ts",
         "import type { Sink, Source, Reader, Wide } from './types'\n"
         "export class FileSink implements Sink {\n"
         "  write(v: number) {}\n"
         "}\n"
         "export class Log {\n"
         "  flush() {}\n"
         "}\n"
         "export class A implements Source {\n"
         "  read() { return 1 }\n"
         "}\n"
         "export class B implements Source {\n"
         "  read() { return 2 }\n"
         "}\n"
         "export class Direct implements Reader {\n"
         "  size() { return 1 }\n"
         "}\n"
         "export class Deep implements Wide {\n"
         "  size() { return 2 }\n"
         "}\n"},
        {"src/run.ts",
         "import type { Sink, Source, Reader } from './types'\n"
         "export function run(s: Sink, r: Source, d: Reader) {\n"
         "  s.write(1)\n"
         "  s.flush()\n"
         "  r.read()\n"
         "  d.size()\n"
         "}\n"}},
       {"src/run.ts:run|src/impl.ts:write:3"},
       {"src/run.ts:run|src/impl.ts:flush:6", "src/run.ts:run|src/impl.ts:read:9", "src/run.ts:run|src/impl.ts:read:12",
        "src/run.ts:run|src/impl.ts:size:15", "src/run.ts:run|src/impl.ts:size:18"},
       "src/run.ts"},
      // `this.m()` in a class whose bases all lie outside the repository (a
      // standard class, a package's) is the base's method, not another
      // class's namesake; a repository base still gives its own.
      {"script_this_calls_in_classes_extending_library_classes",
       {{"src/store.ts", "export class Store {\n  delete(k: string) {}\n  clear() {}\n}\n"},
        {"src/cache.ts",
         "import { EventEmitter } from 'events'\n"
         "import { Store } from './store'\n"
         "export class Cache extends Map<string, number> {\n"
         "  drop(k: string) {\n"
         "    this.delete(k)\n"
         "  }\n"
         "}\n"
         "export class Bus extends EventEmitter {\n"
         "  stop() {\n"
         "    this.clear()\n"
         "  }\n"
         "}\n"
         "export class Shelf extends Store {\n"
         "  wipe() {\n"
         "    this.clear()\n"
         "  }\n"
         "}\n"}},
       {"src/cache.ts:wipe|src/store.ts:clear:3"},
       {"src/cache.ts:drop|src/store.ts:delete:2", "src/cache.ts:stop|src/store.ts:clear:3"},
       "src/cache.ts"},
      // A local made by a class through a package the file imports
      // (`engine.FilterStack()`), defined in a module of that package and
      // passed on by its `__init__.py`, is of that class; a package that
      // holds no such class types nothing.
      {"python_class_a_package_passes_on_types_its_locals",
       {{"pkg/__init__.py", ""},
        {"pkg/engine/__init__.py", "from pkg.engine.stack import FilterStack\n"},
        {"pkg/engine/stack.py", "class FilterStack:\n    def enable(self):\n        pass\n"},
        {"pkg/plain/__init__.py", ""},
        {"pkg/other.py", "class Toggle:\n    def enable(self):\n        pass\n"},
        {"pkg/app.py",
         "from pkg import engine, plain\n"
         "\n"
         "\n"
         "def run():\n"
         "    stack = engine.FilterStack()\n"
         "    stack.enable()\n"
         "\n"
         "\n"
         "def loose():\n"
         "    stack = plain.FilterStack()\n"
         "    stack.enable()\n"}},
       {"pkg/app.py:run|pkg/engine/stack.py:enable:2"},
       {"pkg/app.py:run|pkg/other.py:enable:2", "pkg/app.py:loose|pkg/engine/stack.py:enable:2"},
       "pkg/app.py"},
      {"python_modules_imported_under_another_name",
       {{"pkg/__init__.py", ""},
        {"pkg/mod.py", "def f():\n    pass\n"},
        {"pkg/helpers.py", "def g():\n    pass\n"},
        {"pkg/json/__init__.py", "def dumps():\n    pass\n"},
        {"pkg/other.py", "def f():\n    pass\n\n\ndef g():\n    pass\n\n\ndef dumps():\n    pass\n"},
        {"pkg/app.py",
         "import pkg.mod as m\n"
         "import pkg.json as fjson, numpy as np\n"
         "from . import helpers as h\n"
         "\n"
         "\n"
         "class Codec:\n"
         "    def dumps(self):\n"
         "        pass\n"
         "\n"
         "\n"
         "def run():\n"
         "    m.f()\n"
         "    fjson.dumps()\n"
         "    h.g()\n"
         "    np.dumps()\n"
         "\n"
         "\n"
         "try:\n"
         "    import _speedups as fast\n"
         "except ImportError:\n"
         "    from . import helpers as fast\n"
         "\n"
         "\n"
         "def speed():\n"
         "    fast.g()\n"
         "\n"
         "\n"
         "def bare():\n"
         "    f()\n"}},
       // `fast` is a library's or, where that is missing, the repository's.
       {"pkg/app.py:run|pkg/mod.py:f:1", "pkg/app.py:run|pkg/json/__init__.py:dumps:1",
        "pkg/app.py:run|pkg/helpers.py:g:1", "pkg/app.py:speed|pkg/helpers.py:g:1"},
       // `import pkg.mod as m` brings in m, not mod's names.
       {"pkg/app.py:run|pkg/other.py:f:1", "pkg/app.py:run|pkg/other.py:g:5", "pkg/app.py:run|pkg/other.py:dumps:9",
        "pkg/app.py:run|pkg/app.py:dumps:7", "pkg/app.py:bare|pkg/mod.py:f:1"},
       "pkg/app.py"},
      // One alias bound to two modules in two branches names both: a
      // function of both binds nothing, one of one module binds there. A
      // stream's method on an untyped receiver binds nothing.
      {"python_module_alias_bound_in_two_branches",
       {{"pkg/__init__.py", ""},
        {"pkg/posixpath.py", "def join(a):\n    pass\n"},
        {"pkg/ntpath.py", "def join(a):\n    pass\n\n\ndef splitdrive(a):\n    pass\n"},
        {"pkg/stream.py", "class Stream:\n    def seek(self, n):\n        pass\n"},
        {"pkg/os.py",
         "import pkg.stream\n"
         "if name == 'posix':\n"
         "    import pkg.posixpath as path\n"
         "else:\n"
         "    import pkg.ntpath as path\n"
         "\n"
         "\n"
         "def run(f):\n"
         "    path.join('a')\n"
         "    path.splitdrive('a')\n"
         "    f.seek(0)\n"}},
       {"pkg/os.py:run|pkg/ntpath.py:splitdrive:5"},
       {"pkg/os.py:run|pkg/posixpath.py:join:1", "pkg/os.py:run|pkg/ntpath.py:join:1", "pkg/os.py:run|pkg/stream.py:seek:2"},
       "pkg/os.py"},
      // A package indexed from its own folder (the root holds __init__.py)
      // imports itself by its folder's name.
      {"python_package_imports_itself_by_its_folder_name",
       {{"__init__.py", ""},
        {"http.py", "def quote_etag():\n    pass\n"},
        {"sansio/__init__.py", ""},
        {"sansio/response.py",
         "from repo.http import quote_etag\n"
         "from repo import http\n"
         "import repo.http as h\n"
         "\n"
         "\n"
         "def a():\n    quote_etag()\n\n\n"
         "def b():\n    http.quote_etag()\n\n\n"
         "def c():\n    h.quote_etag()\n"}},
       {"sansio/response.py:a|http.py:quote_etag:1", "sansio/response.py:b|http.py:quote_etag:1",
        "sansio/response.py:c|http.py:quote_etag:1"},
       {},
       "sansio/response.py"},
      // `import pkg` is the package, not a script named like it inside it.
      {"python_package_before_a_namesake_script_inside_it",
       {{"pkg/__init__.py", "def run():\n    pass\n"},
        {"pkg/scripts/__init__.py", ""},
        {"pkg/scripts/pkg.py", "def run():\n    pass\n"},
        {"pkg/api.py", "import pkg\n\n\ndef check():\n    pkg.run()\n"}},
       {"pkg/api.py:check|pkg/__init__.py:run:1"},
       {"pkg/api.py:check|pkg/scripts/pkg.py:run:1"},
       "pkg/api.py"},
      {"python_self_calls_reach_what_the_class_inherits_here",
       {{"jar.py", "class Jar(object):\n    def items(self):\n        return []\n"},
        {"base.py", "class Base(object):\n    def close(self):\n        pass\n"},
        {"middle.py", "from base import Base\n\n\nclass Middle(Base):\n    pass\n"},
        {"structures.py",
         "from collections.abc import MutableMapping\n"
         "from middle import Middle\n\n\n"
         "class CaseDict(MutableMapping):\n"
         "    def show(self):\n"
         "        return self.items()\n\n\n"
         "class Lookup(dict):\n"
         "    def show(self):\n"
         "        return 0\n\n\n"
         "class Stream(Middle):\n"
         "    def done(self):\n"
         "        self.close()\n\n\n"
         "class RedirectMixin:\n"
         "    def follow(self):\n"
         "        return self.send()\n\n\n"
         "class Session(RedirectMixin):\n"
         "    def send(self):\n"
         "        pass\n"},
        {"console.py",
         "class Writer(object):\n"
         "    @staticmethod\n"
         "    def _message(code):\n"
         "        return code\n\n"
         "    def write(self, b):\n"
         "        return self._message(b)\n\n\n"
         "class Stream(object):\n"
         "    def write(self, x):\n"
         "        return x\n"}},
       {"structures.py:done|base.py:close:2", "console.py:write|console.py:_message:3",
        "structures.py:follow|structures.py:send:26"},
       {"structures.py:show|jar.py:items:2"},
       "structures.py"},
      // A method a named base defines (`TestCase.flakes` in another file)
      // wins over a mixin's namesake in the caller's file; a class that
      // takes the mixin still gets the mixin's.
      {"python_self_calls_prefer_a_named_base_to_a_namesake_in_the_file",
       {{"harness.py", "class TestCase(object):\n    def flakes(self, text):\n        return text\n"},
        {"test_doctests.py",
         "from harness import TestCase\n\n\n"
         "class _DoctestMixin:\n"
         "    def flakes(self, text):\n"
         "        return text\n\n\n"
         "class Test(TestCase):\n"
         "    def test_plain(self):\n"
         "        self.flakes('x')\n\n\n"
         "class TestMixed(_DoctestMixin, TestCase):\n"
         "    def test_mixed(self):\n"
         "        self.flakes('y')\n"}},
       {"test_doctests.py:test_plain|harness.py:flakes:2", "test_doctests.py:test_mixed|test_doctests.py:flakes:5"},
       {"test_doctests.py:test_plain|test_doctests.py:flakes:5", "test_doctests.py:test_mixed|harness.py:flakes:2"},
       "test_doctests.py"},
      {"c_caller_never_reaches_what_only_cpp_reads",
       {{"contrib/zstream.h",
         "class ozstream {\n"
         " public:\n"
         "  int write(const void* buf, int len) { return len; }\n"
         "};\n"
         "template <class T>\n"
         "inline int write(ozstream& zs, const T* x, int n) {\n"
         "  return n;\n"
         "}\n"},
        {"contrib/wrap.cpp", "int close(int fd) { return fd; }\n"},
        {"util.c", "int flush(int fd) { return fd; }\n"},
        {"examples/gun.c",
         "#include <unistd.h>\n"
         "int out(int fd, const char* b, int n) {\n"
         "  flush(fd);\n"
         "  close(fd);\n"
         "  return write(fd, b, n);\n"
         "}\n"},
        {"contrib/zstream_test.cpp",
         "#include \"zstream.h\"\n"
         "int main() { ozstream z; int x = 0; return write(z, &x, 1); }\n"}},
       {"examples/gun.c:out|util.c:flush:1", "contrib/zstream_test.cpp:main|contrib/zstream.h:write:6"},
       {"examples/gun.c:out|contrib/zstream.h:write:6", "examples/gun.c:out|contrib/zstream.h:write:3",
        "examples/gun.c:out|contrib/wrap.cpp:close:1"},
       "examples/gun.c"},
      {"c_caller_reaches_a_cpp_file_scope_function_of_a_c_api",
       {{"include/api/c.h",
         "#ifdef __cplusplus\n"
         "extern \"C\" {\n"
         "#endif\n"
         "extern void api_put(int k);\n"
         "#ifdef __cplusplus\n"
         "}\n"
         "#endif\n"},
        {"db/c.cc",
         "#include \"api/c.h\"\n"
         "namespace store {\n"
         "void put(int k) {}\n"
         "}\n"
         "extern \"C\" {\n"
         "void api_put(int k) { store::put(k); }\n"
         "int api_count(void) { return 0; }\n"
         "}\n"},
        {"db/count.h", "int api_size(void) { return api_count(); }\n"},
        {"db/table.cc", "class Table {\n public:\n  void api_close() {}\n};\n"},
        {"tools/dump.cc", "void open_db() {}\n"},
        {"db/c_test.c",
         "#include \"api/c.h\"\n"
         "int main(void) {\n"
         "  api_put(1);\n"
         "  api_close();\n"
         "  open_db();\n"
         "  put(2);\n"
         "  return 0;\n"
         "}\n"}},
       {"db/c_test.c:main|db/c.cc:api_put:6"},
       {"db/c_test.c:main|db/table.cc:api_close:3", "db/c_test.c:main|tools/dump.cc:open_db:1",
        "db/c_test.c:main|db/c.cc:put:3", "db/count.h:api_size|db/c.cc:api_count:7"},
       "db/c_test.c"},
      {"cpp_receiver_a_member_function_returned_is_of_its_written_type",
       {{"status.h", "class Status {\n public:\n  bool ok() const { return true; }\n};\n"},
        {"builder.h",
         "#include \"status.h\"\n"
         "class Builder {\n"
         " public:\n"
         "  Status status() const;\n"
         "  bool ok() const { return true; }\n"
         "  Builder& add(int v);\n"
         " private:\n"
         "  struct Rep;\n"
         "  Rep* rep_;\n"
         "};\n"},
        {"builder.cc",
         "#include \"builder.h\"\n"
         "struct Builder::Rep {\n"
         "  Status status;\n"
         "};\n"
         "Status Builder::status() const { return Status(); }\n"
         "Builder& Builder::add(int v) { return *this; }\n"},
        {"use.cc",
         "#include \"builder.h\"\n"
         "bool finish() {\n"
         "  Builder b;\n"
         "  return b.status().ok();\n"
         "}\n"
         "bool chain() {\n"
         "  Builder b;\n"
         "  return b.add(1).ok();\n"
         "}\n"}},
       {"use.cc:finish|builder.cc:Builder::status:5", "use.cc:chain|builder.h:ok:5"},
       {"use.cc:finish|builder.h:ok:5"},
       "use.cc"},
      // A member call on a field of a local (`r->status.ok()`) is on the
      // field's written type where the file shows the field's class; where
      // it does not, never a namesake of the caller's own class.
      {"cpp_call_on_a_field_of_a_local_is_of_the_field_s_written_type",
       {{"status.h", "class Status {\n public:\n  bool ok() const { return true; }\n  void reset() {}\n};\n"},
        {"builder.h",
         "#include \"status.h\"\n"
         "class Builder {\n"
         " public:\n"
         "  bool ok() const { return true; }\n"
         "  void add();\n"
         " private:\n"
         "  struct Rep;\n"
         "  Rep* rep_;\n"
         "};\n"},
        {"builder.cc",
         "#include \"builder.h\"\n"
         "struct Builder::Rep {\n"
         "  Status status;\n"
         "};\n"
         "void Builder::add() {\n"
         "  Rep* r = rep_;\n"
         "  if (r->status.ok()) r->status.reset();\n"
         "}\n"},
        {"sink.h", "#include \"builder.h\"\nstruct Sink {\n  Status status;\n};\n"},
        {"drain.cc",
         "#include \"sink.h\"\n"
         "void drain(Sink* s) {\n"
         "  if (s->status.ok()) s->status.reset();\n"
         "}\n"}},
       {"builder.cc:Builder::add|status.h:ok:3", "builder.cc:Builder::add|status.h:reset:4"},
       {"builder.cc:Builder::add|builder.h:ok:4", "drain.cc:drain|builder.h:ok:4"},
       "builder.cc"},
      {"cpp_class_of_another_source_file_is_out_of_reach",
       {{"util/harness.cc", "struct Test {\n  Test(int n) {}\n};\nvoid RunAll() { Test(0); }\n"},
        {"util/shape.h", "struct Shape {\n  Shape(int n) {}\n};\n"},
        {"table/table_test.cc",
         "#include \"util/shape.h\"\n"
         "void Run() {\n"
         "  Test(1);\n"
         "  Shape(2);\n"
         "}\n"}},
       {"table/table_test.cc:Run|util/shape.h:Shape:1", "util/harness.cc:RunAll|util/harness.cc:Test:1"},
       {"table/table_test.cc:Run|util/harness.cc:Test:1"},
       "table/table_test.cc"},
      {"cpp_header_calls_its_own_and_included_cpp_functions",
       {{"fmt/core.h",
         "namespace fmt {\n"
         "inline int to_unsigned(int v) { return v; }\n"
         "}\n"},
        {"fmt/pattern-inl.h",
         "#include \"core.h\"\n"
         "namespace fmt {\n"
         "static int to12h(const int &t) { return t > 12 ? t - 12 : t; }\n"
         "class hour_formatter {\n"
         " public:\n"
         "  int format(int t) { return to12h(t) + to_unsigned(t); }\n"
         "};\n"
         "}\n"},
        {"legacy.c", "int legacy(int t) { return to12h(t) + to_unsigned(t); }\n"}},
       {"fmt/pattern-inl.h:format|fmt/pattern-inl.h:to12h:3", "fmt/pattern-inl.h:format|fmt/core.h:to_unsigned:2"},
       {"legacy.c:legacy|fmt/pattern-inl.h:to12h:3", "legacy.c:legacy|fmt/core.h:to_unsigned:2"},
       "fmt/pattern-inl.h"},
      {"cpp_namespace_opened_by_a_macro",
       {{"fmt/core.h",
         "#define FMT_BEGIN_DETAIL_NAMESPACE namespace detail {\n"
         "#define FMT_END_DETAIL_NAMESPACE }\n"
         "FMT_BEGIN_DETAIL_NAMESPACE\n"
         "inline int to_unsigned(int v) { return v; }\n"
         "inline int abs(int v) { return v; }\n"
         "FMT_END_DETAIL_NAMESPACE\n"
         "template <typename T> struct cache_accessor;\n"
         "template <> struct cache_accessor<float> {\n"
         "  static int get_cached_power(int k) { return k; }\n"
         "};\n"
         "inline int get_cached_power(int e) { return e; }\n"
         "namespace spdlog { class logger { public: void flush() {} }; }\n"
         "inline void flush() {}\n"},
        {"fmt/format.h",
         "#include \"core.h\"\n"
         "FMT_BEGIN_DETAIL_NAMESPACE\n"
         "template <typename T> int run(int x) {\n"
         "  spdlog::logger::flush();\n"
         "  return detail::to_unsigned(x) + cache_accessor<T>::get_cached_power(x) + std::abs(x);\n"
         "}\n"
         "FMT_END_DETAIL_NAMESPACE\n"}},
       {"fmt/format.h:run|fmt/core.h:to_unsigned:4"},
       {"fmt/format.h:run|fmt/core.h:get_cached_power:11", "fmt/format.h:run|fmt/core.h:abs:5",
        "fmt/format.h:run|fmt/core.h:flush:13"},
       "fmt/format.h"},
      {"cpp_namespace_opened_by_a_macro_in_a_header_with_classes",
       {{"fmt/core.h",
         "FMT_BEGIN_DETAIL_NAMESPACE\n"
         "inline int to_unsigned(int v) { return v; }\n"
         "FMT_END_DETAIL_NAMESPACE\n"
         "class buffer {\n"
         " public:\n"
         "  int size() const { return 0; }\n"
         "};\n"},
        {"zlib/crc32.c", "unsigned long crc32(unsigned long c) { return c; }\n"},
        {"fmt/format.h",
         "#include \"core.h\"\n"
         "inline int run(int x) { return detail::to_unsigned(x) + (int)ext::crc32(1); }\n"}},
       {"fmt/format.h:run|fmt/core.h:to_unsigned:2"},
       {"fmt/format.h:run|zlib/crc32.c:crc32:1"},
       "fmt/format.h"},
      {"cpp_methods_sharing_a_name_keep_their_own_class",
       {{"chrono.hpp",
         "template <typename OutputIt> class tm_writer {\n"
         "  OutputIt out_;\n"
         " public:\n"
         "  void on_minute() { out_ = write(out_, 1); }\n"
         "};\n"
         "template <typename OutputIt>\n"
         "OutputIt write(OutputIt out, int v) { return out; }\n"
         "struct chrono_formatter {\n"
         "  void write(int value, int width) {}\n"
         "  void on_minute() { write(1, 2); }\n"
         "};\n"},
        {"main.cpp", "#include \"chrono.hpp\"\nint main() { return 0; }\n"}},
       {"chrono.hpp:on_minute|chrono.hpp:write:7", "chrono.hpp:on_minute|chrono.hpp:write:9"},
       {},
       "chrono.hpp"},
      {"python_methods_sharing_a_name_keep_their_own_class",
       {{"shapes.py",
         "class Circle:\n"
         "    def __init__(self):\n"
         "        self.setup()\n\n"
         "    def setup(self):\n"
         "        pass\n\n\n"
         "class Square:\n"
         "    def __init__(self):\n"
         "        self.setup()\n\n"
         "    def setup(self):\n"
         "        pass\n"}},
       {"shapes.py:__init__|shapes.py:setup:5", "shapes.py:__init__|shapes.py:setup:13"},
       {},
       "shapes.py"},
      {"script_callback_call_skips_another_objects_property_beside_namesakes",
       {{"lib/test.js",
         "function Test() {}\n"
         "Test.prototype.end = function () {};\n"
         "Test.prototype.comment = function (m) {};\n"
         "module.exports = Test;\n"},
        {"index.js", "var Test = require('./lib/test');\nmodule.exports = function (n, cb) { cb(new Test()); };\n"},
        {"test/mode.js",
         "var tape = require('../');\n"
         "var printer = {};\n"
         "printer.end = function (obj) {\n"
         "  return obj;\n"
         "};\n"
         "printer.flush = function () {};\n"
         "tape('x', function (test) {\n"
         "  test.end();\n"
         "  printer.flush();\n"
         "});\n"}},
       {"test/mode.js:test/mode.js|test/mode.js:flush:6"},
       {"test/mode.js:test/mode.js|test/mode.js:end:3"},
       "test/mode.js"},
      {"script_accessors_and_methods_of_a_functions_object_are_no_unknown_receivers_targets",
       {{"lib/websocket.js",
         "class WebSocket {\n"
         "  get onerror() {\n"
         "    return null;\n"
         "  }\n"
         "  resume() {}\n"
         "}\n"
         "module.exports = WebSocket;\n"},
        {"lib/sender.js",
         "function onError(sender, err) {\n"
         "  sender.onerror(err);\n"
         "  sender.resume();\n"
         "}\n"
         "function share() {\n"
         "  return {\n"
         "    unsubscribe() {\n"
         "      return 1;\n"
         "    },\n"
         "  };\n"
         "}\n"
         "function reset(sub) {\n"
         "  const held = sub;\n"
         "  held.unsubscribe();\n"
         "}\n"
         "module.exports = { onError, share, reset };\n"}},
       {"lib/sender.js:onError|lib/websocket.js:resume:5"},
       {"lib/sender.js:onError|lib/websocket.js:onerror:2", "lib/sender.js:reset|lib/sender.js:unsubscribe:7"},
       "lib/sender.js"},
      {"ts_constant_made_by_new_outside_functions_is_typed_by_its_class",
       {{"src/immer.ts",
         "export class Immer {\n"
         "  produce(): number { return 1 }\n"
         "}\n"
         "export class Other {\n"
         "  produce(): number { return 2 }\n"
         "}\n"
         "const immer = new Immer()\n"
         "export function produce(): number {\n"
         "  return immer.produce()\n"
         "}\n"
         "export function shadowed(immer: Other): number {\n"
         "  return immer.produce()\n"
         "}\n"}},
       {"src/immer.ts:produce|src/immer.ts:produce:2", "src/immer.ts:shadowed|src/immer.ts:produce:5"},
       {"src/immer.ts:produce|src/immer.ts:produce:5", "src/immer.ts:shadowed|src/immer.ts:produce:2"},
       "src/immer.ts"},
      // The constant is typed in the files that import it by name too; a
      // `let` may be given another value, a parameter of the same name
      // shadows it, and a class the repository lacks binds nothing.
      {"ts_imported_constant_made_by_new_is_typed_by_its_class",
       {{"src/store.ts",
         "export class Store {\n"
         "  get(): number { return 1 }\n"
         "}\n"
         "export class Cache {\n"
         "  get(): number { return 2 }\n"
         "}\n"
         "export const store = new Store()\n"
         "export const cache: Cache = new Cache<number>(8)\n"
         "export let loose = new Store()\n"
         "export const remote = new Remote()\n"},
        {"src/app.ts",
         "import { store, cache as c, loose, remote } from './store'\n"
         "export function read(): number {\n"
         "  return store.get() + c.get()\n"
         "}\n"
         "export function shadow(store: Cache): number {\n"
         "  return store.get()\n"
         "}\n"
         "export function others(): number {\n"
         "  return loose.get() + remote.get()\n"
         "}\n"}},
       {"src/app.ts:read|src/store.ts:get:2", "src/app.ts:read|src/store.ts:get:5",
        "src/app.ts:shadow|src/store.ts:get:5"},
       {"src/app.ts:shadow|src/store.ts:get:2", "src/app.ts:others|src/store.ts:get:2",
        "src/app.ts:others|src/store.ts:get:5"},
       "src/app.ts"},
      // Constructor functions made to inherit by a statement of their file
      // (`inherits(A, B)`, `Object.setPrototypeOf(A.prototype,
      // B.prototype)`, `A.prototype = Object.create(B.prototype)`): `this.f()`
      // in A's prototype methods and `x.f()` on `x = new A()` reach B's
      // prototype methods, not a namesake's.
      {"js_constructor_functions_inherit_through_written_statements",
       {{"lib/utils.js", "exports.inherits = require('util').inherits;\n"},
        {"lib/runnable.js",
         "var utils = require('./utils');\n"
         "function Runnable(title) {\n"
         "  this.title = title;\n"
         "}\n"
         "utils.inherits(Runnable, Object);\n"
         "Runnable.prototype.fullTitle = function () {\n"
         "  return this.title;\n"
         "};\n"
         "Runnable.prototype.reset = function () {};\n"
         "module.exports = Runnable;\n"},
        {"lib/other.js",
         "function Other() {}\n"
         "Other.prototype.fullTitle = function () {\n"
         "  return 'o';\n"
         "};\n"
         "Other.prototype.reset = function () {};\n"
         "module.exports = Other;\n"},
        {"lib/hook.js",
         "var Runnable = require('./runnable');\n"
         "const {inherits} = require('./utils');\n"
         "module.exports = Hook;\n"
         "function Hook(title) {\n"
         "  Runnable.call(this, title);\n"
         "}\n"
         "inherits(Hook, Runnable);\n"
         "Hook.prototype.serialize = function serialize() {\n"
         "  return this.fullTitle();\n"
         "};\n"},
        {"lib/test.js",
         "var Runnable = require('./runnable');\n"
         "function Test() {}\n"
         "Object.setPrototypeOf(Test.prototype, Runnable.prototype);\n"
         "Test.prototype.run = function () {\n"
         "  return this.reset();\n"
         "};\n"
         "module.exports = Test;\n"},
        {"lib/spec.js",
         "var Other = require('./other');\n"
         "function Spec() {}\n"
         "Spec.prototype = Object.create(Other.prototype);\n"
         "Spec.prototype.go = function () {\n"
         "  return this.fullTitle();\n"
         "};\n"
         "module.exports = Spec;\n"},
        {"lib/loop.js",
         "var inherits = require('util').inherits;\n"
         "function A() {}\n"
         "inherits(A, B);\n"
         "function B() {}\n"
         "inherits(B, A);\n"
         "function use() {\n"
         "  var a = new A();\n"
         "  return a.fullTitle();\n"
         "}\n"},
        {"lib/suite.js",
         "var Hook = require('./hook');\n"
         "function Suite() {}\n"
         "Suite.prototype.add = function () {\n"
         "  var hook = new Hook('x');\n"
         "  hook.fullTitle();\n"
         "  return hook.serialize();\n"
         "};\n"
         "module.exports = Suite;\n"}},
       {"lib/hook.js:serialize|lib/runnable.js:fullTitle:6", "lib/test.js:run|lib/runnable.js:reset:9",
        "lib/spec.js:go|lib/other.js:fullTitle:2", "lib/suite.js:add|lib/hook.js:serialize:8",
        "lib/suite.js:add|lib/runnable.js:fullTitle:6"},
       {"lib/hook.js:serialize|lib/other.js:fullTitle:2", "lib/spec.js:go|lib/runnable.js:fullTitle:6",
        "lib/suite.js:add|lib/other.js:fullTitle:2", "lib/test.js:run|lib/other.js:reset:5",
        "lib/loop.js:use|lib/runnable.js:fullTitle:6", "lib/loop.js:use|lib/other.js:fullTitle:2"},
       "lib/suite.js"},
      // A package importing its own name (`from '@acme/kit'` inside its
      // sources) reaches the file its manifest names, or the source under
      // src/ a build emits that target from, also where a file of the
      // package re-exports it; a namesake elsewhere stays out.
      {"ts_package_self_import_follows_its_manifest",
       {{"package.json",
         "{\"name\": \"@acme/kit\", \"types\": \"dist/index.d.ts\",\n"
         " \"exports\": {\".\": {\"import\": \"./dist/kit.mjs\"}, \"./query\": \"./dist/query/index.js\"}}\n"},
        {"src/index.ts", "export { createThing } from './thing'\n"},
        {"src/thing.ts",
         "export function createThing(n: number): number {\n"
         "  return n\n"
         "}\n"},
        {"src/query/index.ts",
         "export function buildQuery(q: string): string {\n"
         "  return q\n"
         "}\n"},
        {"src/other.ts",
         "export function createThing(): number {\n"
         "  return 0\n"
         "}\n"
         "export function buildQuery(): string {\n"
         "  return ''\n"
         "}\n"},
        {"src/react/hooks.ts",
         "import { createThing } from '@acme/kit'\n"
         "import { buildQuery } from '@acme/kit/query'\n"
         "export function useThing(): number {\n"
         "  buildQuery('x')\n"
         "  return createThing(1)\n"
         "}\n"},
        // One file gathers the package's names for the others.
        {"src/query/kitImports.ts", "export { createThing } from '@acme/kit'\n"},
        {"src/query/use.ts",
         "import { createThing } from './kitImports'\n"
         "export function useIt(): number {\n"
         "  return createThing(2)\n"
         "}\n"}},
       {"src/react/hooks.ts:useThing|src/thing.ts:createThing:1",
        "src/react/hooks.ts:useThing|src/query/index.ts:buildQuery:1", "src/query/use.ts:useIt|src/thing.ts:createThing:1"},
       {"src/react/hooks.ts:useThing|src/other.ts:createThing:1",
        "src/react/hooks.ts:useThing|src/other.ts:buildQuery:4", "src/query/use.ts:useIt|src/other.ts:createThing:1"},
       "src/query/use.ts"},
      // `this.f()` in a constructor's prototype method follows the written
      // chain of inheriting statements past its first base; a ring of such
      // statements reaches nothing.
      {"js_this_call_follows_the_inheritance_chain",
       {{"lib/base.js",
         "function Base() {}\n"
         "Base.prototype.describe = function () {\n"
         "  return 'base';\n"
         "};\n"
         "module.exports = Base;\n"},
        {"lib/other.js",
         "function Other() {}\n"
         "Other.prototype.describe = function () {\n"
         "  return 'other';\n"
         "};\n"
         "module.exports = Other;\n"},
        {"lib/mid.js",
         "var inherits = require('util').inherits;\n"
         "var Base = require('./base');\n"
         "function Mid() {}\n"
         "inherits(Mid, Base);\n"
         "Mid.prototype.size = function () {};\n"
         "module.exports = Mid;\n"},
        {"lib/leaf.js",
         "var Mid = require('./mid');\n"
         "function Leaf() {\n"
         "  Mid.call(this);\n"
         "}\n"
         "Object.setPrototypeOf(Leaf.prototype, Mid.prototype);\n"
         "Leaf.prototype.show = function () {\n"
         "  return this.describe();\n"
         "};\n"
         "module.exports = Leaf;\n"},
        {"lib/ring.js",
         "var inherits = require('util').inherits;\n"
         "function P() {}\n"
         "inherits(P, Q);\n"
         "function Q() {}\n"
         "inherits(Q, P);\n"
         "P.prototype.go = function () {\n"
         "  return this.describe();\n"
         "};\n"}},
       {"lib/leaf.js:show|lib/base.js:describe:2"},
       {"lib/leaf.js:show|lib/other.js:describe:2", "lib/ring.js:go|lib/base.js:describe:2",
        "lib/ring.js:go|lib/other.js:describe:2"},
       "lib/leaf.js"},
      // A constant passed on through an index file (`export { x } from`,
      // `export * from`, under another name too) is typed as where it is
      // made; two ways that disagree type nothing.
      {"ts_constant_reexported_through_an_index_is_typed_by_its_class",
       {{"src/store.ts",
         "export class Store {\n"
         "  get(): number { return 1 }\n"
         "}\n"
         "export class Cache {\n"
         "  get(): number { return 2 }\n"
         "}\n"
         "export const store = new Store()\n"
         "export const cache = new Cache()\n"},
        {"src/other.ts", "import { Cache } from './store'\nexport const store = new Cache()\n"},
        {"src/index.ts", "export { store, cache as kept } from './store'\n"},
        {"src/all.ts", "export * from './store'\n"},
        {"src/both.ts", "export * from './store'\nexport * from './other'\n"},
        {"src/ring_a.ts", "export * from './ring_b'\n"},
        {"src/ring_b.ts", "export * from './ring_a'\n"},
        {"src/app.ts",
         "import { store, kept } from './index'\n"
         "import { cache } from './all'\n"
         "import { store as mixed } from './both'\n"
         "import { loop } from './ring_a'\n"
         "export function ring(): number {\n"
         "  return loop.get()\n"
         "}\n"
         "export function read(): number {\n"
         "  return store.get() + kept.get()\n"
         "}\n"
         "export function star(): number {\n"
         "  return cache.get()\n"
         "}\n"
         "export function unsure(): number {\n"
         "  return mixed.get()\n"
         "}\n"}},
       {"src/app.ts:read|src/store.ts:get:2", "src/app.ts:read|src/store.ts:get:5",
        "src/app.ts:star|src/store.ts:get:5"},
       {"src/app.ts:star|src/store.ts:get:2", "src/app.ts:unsure|src/store.ts:get:2",
        "src/app.ts:ring|src/store.ts:get:2", "src/app.ts:ring|src/store.ts:get:5"},
       "src/app.ts"},
      // A re-exported name reaches only a definition of that very name (a
      // type `$Validate` normalizes like `validate`), and a relative import
      // that climbs above the repository names none of its files.
      {"ts_reexports_by_exact_name_and_imports_above_the_root",
       {{"index.ts", "export * from './parse'\nexport function top(): number { return 1 }\n"},
        {"parse.ts",
         "export type $Validate = (x: number) => boolean\n"
         "export const validate: $Validate = ((x) => true) as $Validate\n"},
        {"app.ts",
         "import * as z from './index'\n"
         "export function run(): boolean {\n"
         "  return z.validate(1) && z.top() > 0\n"
         "}\n"},
        {"tests/app.test.ts",
         "import { top } from '../../index.js'\n"
         "export function check(): number {\n"
         "  return top()\n"
         "}\n"}},
       {"app.ts:run|index.ts:top:2"},
       {"app.ts:run|parse.ts:$Validate:1", "tests/app.test.ts:check|index.ts:top:2"},
       "app.ts"},
      // A local holding a module a dynamic import loads: its members are the
      // module's, never the one method of that name elsewhere.
      {"ts_local_holding_a_dynamic_import_binds_no_method",
       {{"src/doc.ts", "export class Doc {\n  compile(): number { return 1 }\n}\n"},
        {"src/use.ts",
         "import { Doc } from './doc'\n"
         "export async function run(): Promise<number> {\n"
         "  const z = await import('../../index.js')\n"
         "  return z.compile()\n"
         "}\n"
         "export function direct(d: Doc): number {\n"
         "  return d.compile()\n"
         "}\n"}},
       {"src/use.ts:direct|src/doc.ts:compile:2"},
       {"src/use.ts:run|src/doc.ts:compile:2"},
       "src/use.ts"},
      // `Object.create(null)` is the runtime's, whatever the file names create.
      {"js_runtime_objects_bind_no_namesake",
       {{"lib/plugin-loader.js",
         "class PluginLoader {\n"
         "  static create() { return new PluginLoader() }\n"
         "  finalize() { return Object.create(null) }\n"
         "}\n"
         "function make() { return PluginLoader.create() }\n"
         "module.exports = PluginLoader\n"}},
       {"lib/plugin-loader.js:make|lib/plugin-loader.js:create:2"},
       {"lib/plugin-loader.js:finalize|lib/plugin-loader.js:create:2"},
       "lib/plugin-loader.js"},
      // A std trait's method on a std type (`s.to_owned()` on a `&str`,
      // `f.write_str(..)` on a `fmt::Formatter`) is std's, not the
      // repository's impl of that trait for its own type.
      {"rust_std_trait_methods_on_std_types",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs",
         "use std::fmt;\n"
         "pub struct RawValue;\n"
         "impl ToOwned for RawValue {\n"
         "    type Owned = Box<RawValue>;\n"
         "    fn to_owned(&self) -> Box<RawValue> { Box::new(RawValue) }\n"
         "}\n"
         "pub struct Adapter;\n"
         "impl fmt::Write for Adapter {\n"
         "    fn write_str(&mut self, s: &str) -> fmt::Result { Ok(()) }\n"
         "}\n"
         "pub fn visit(s: &str, f: &mut fmt::Formatter) -> String {\n"
         "    f.write_str(\"x\");\n"
         "    s.to_owned()\n"
         "}\n"}},
       {},
       {"src/lib.rs:visit|src/lib.rs:to_owned:5", "src/lib.rs:visit|src/lib.rs:write_str:9"},
       "src/lib.rs"},
      {"c_old_style_pointer_definition_owns_its_calls",
       {{"util.c", "int helper(int x) { return x; }\n"},
        {"gzlib.c",
         "char ZLIB_INTERNAL *gz_strwinerror (error)\n"
         "     int error;\n"
         "{\n"
         "    return helper(error);\n"
         "}\n"
         "extern int ZEXPORT gzeof (int file)\n"
         "{\n"
         "    return helper(file);\n"
         "}\n"}},
       {"gzlib.c:gz_strwinerror|util.c:helper:1", "gzlib.c:gzeof|util.c:helper:1"},
       {"gzlib.c:gzlib.c|util.c:helper:1", "gzlib.c:ZEXPORT|util.c:helper:1"},
       "gzlib.c"},
      {"js_new_calls_a_constructor_function_it_imports",
       {{"lib/error.js",
         "function AppError(message) { this.message = message; }\n"
         "AppError.from = (e) => new AppError(e.message);\n"
         "export default AppError;\n"},
        {"lib/other.js", "export function AppError() {}\n"},
        {"lib/runtime.js", "export class Map {}\nexport class Error {}\nexport function check() {}\n"},
        {"lib/settle.js",
         "import AppError from './error.js';\n"
         "import { check } from './runtime.js';\n"
         "export default function settle(reject) {\n"
         "  check();\n"
         "  reject(new AppError('bad'));\n"
         "  if (!reject) throw new Error('no reject');\n"
         "  return new Map();\n"
         "}\n"}},
       {"lib/settle.js:settle|lib/error.js:AppError:1", "lib/error.js:from|lib/error.js:AppError:1",
        "lib/settle.js:settle|lib/runtime.js:check:3"},
       {"lib/settle.js:settle|lib/other.js:AppError:1", "lib/settle.js:settle|lib/runtime.js:Map:1",
        "lib/settle.js:settle|lib/runtime.js:Error:2"},
       "lib/settle.js"},
      {"ts_typed_local_of_a_test_callback_reaches_inherited_methods",
       {{"src/base.ts",
         "export class Subscribable<L extends Function> {\n"
         "  subscribe(listener: L): () => void { return () => {} }\n"
         "}\n"
         "export class QueryObserver<T = unknown> extends Subscribable<() => void> {\n"
         "  refetch(): number { return 1 }\n"
         "}\n"},
        {"src/infinite.ts",
         "import { QueryObserver } from './base'\n"
         "export class InfiniteObserver<T = unknown> extends QueryObserver<T> {\n"
         "  next(): number { return 2 }\n"
         "}\n"},
        {"src/cache.ts",
         "export class Cache {\n  refetch(): number { return 3 }\n  subscribe(): void {}\n}\n"},
        {"src/__tests__/observer.test.ts",
         "import { InfiniteObserver } from '../infinite'\n"
         "import { Cache } from '../cache'\n"
         "describe('observer', () => {\n"
         "  it('refetches', async () => {\n"
         "    const observer = new InfiniteObserver({\n"
         "      retry: 1,\n"
         "    })\n"
         "    observer.subscribe(() => {})\n"
         "    observer.refetch()\n"
         "  })\n"
         "  it('caches', () => {\n"
         "    const observer = new Cache()\n"
         "    observer.subscribe()\n"
         "  })\n"
         "})\n"}},
       {"src/__tests__/observer.test.ts:src/__tests__/observer.test.ts|src/base.ts:subscribe:2",
        "src/__tests__/observer.test.ts:src/__tests__/observer.test.ts|src/base.ts:refetch:5",
        "src/__tests__/observer.test.ts:src/__tests__/observer.test.ts|src/cache.ts:subscribe:3"},
       {"src/__tests__/observer.test.ts:src/__tests__/observer.test.ts|src/cache.ts:refetch:2"},
       "src/__tests__/observer.test.ts"},
      {"c_function_without_a_return_type_is_a_definition",
       {{"msdos.c",
         "vfork()\n"
         "{\n"
         "  helper(1);\n"
         "}\n"},
        {"util.c", "int helper(int x) { return x; }\n"},
        {"run.c", "int run(void) { return vfork(); }\n"}},
       {"msdos.c:vfork|util.c:helper:1", "run.c:run|msdos.c:vfork:1"},
       {"msdos.c:msdos.c|util.c:helper:1"},
       "run.c"},
      {"cpp_access_specifier_macro_keeps_the_class",
       {{"json.h",
         "/*!\n"
         "*/\n"
         "class Json // NOLINT(special-member-functions)\n"
         "{\n"
         "    static T* create(Args&& ... args)\n"
         "    {\n"
         "    }\n"
         "  PRIVATE_UNLESS_TESTED:\n"
         "    /*!\n"
         "    @brief a value\n"
         "    */\n"
         "    union value\n"
         "    {\n"
         "        value(unsigned_t v) noexcept : number_unsigned(v) {}\n"
         "    };\n"
         "  public:\n"
         "    /*!\n"
         "    */\n"
         "    void check() const { verify(); }\n"
         "};\n"},
        {"other.h", "class Other {\n public:\n  void check() const {}\n};\n"},
        {"run.cc", "#include \"json.h\"\n#include \"other.h\"\nvoid run(const Json& j) {\n  j.check();\n}\n"}},
       {"run.cc:run|json.h:check:19"},
       {"run.cc:run|other.h:check:3"},
       "run.cc"},
      {"c_old_definitions_declaring_their_parameters",
       {{"getopt.c",
         "first (a)\n"
         "     int a;\n"
         "{\n"
         "  return helper (a);\n"
         "}\n"
         "second (a, s)\n"
         "     register int a;\n"
         "     char *s;\n"
         "{\n"
         "  return first (a);\n"
         "}\n"},
        {"util.c", "int helper(int x) { return x; }\n"},
        {"run.c", "int run(void) { return second (1, 0); }\n"}},
       {"getopt.c:first|util.c:helper:1", "getopt.c:second|getopt.c:first:1", "run.c:run|getopt.c:second:6"},
       {"getopt.c:getopt.c|util.c:helper:1", "getopt.c:getopt.c|getopt.c:first:1"},
       "run.c"},
      {"cpp_locals_initialized_from_bare_names",
       {{"fp.h",
         "template <typename T>\n"
         "class FloatingPoint {\n"
         " public:\n"
         "  explicit FloatingPoint(const T& x) {}\n"
         "  bool AlmostEquals(const FloatingPoint& rhs) const { return true; }\n"
         "};\n"
         "class Other {\n"
         " public:\n"
         "  bool AlmostEquals(int) const { return false; }\n"
         "};\n"},
        {"use.cc",
         "#include \"fp.h\"\n"
         "template <typename RawType>\n"
         "bool Cmp(RawType a, RawType b) {\n"
         "  const FloatingPoint<RawType> lhs(a), rhs(b);\n"
         "  return lhs.AlmostEquals(rhs);\n"
         "}\n"
         "bool Cmp2(double a) {\n"
         "  Other make(int n);\n"
         "  FloatingPoint<double> one(a);\n"
         "  return one.AlmostEquals(one);\n"
         "}\n"}},
       {"use.cc:Cmp|fp.h:AlmostEquals:5", "use.cc:Cmp2|fp.h:AlmostEquals:5"},
       {"use.cc:Cmp|fp.h:AlmostEquals:9", "use.cc:Cmp2|fp.h:AlmostEquals:9"},
       "use.cc"},
      // An alias in an included header, with one arm per preprocessor
      // branch: the arm that is a repository type with the member decides.
      {"cpp_alias_in_an_included_header",
       {{"buf.h",
         "template <typename T, int N> class basic_buffer {\n"
         " public:\n"
         "  void push(T v) {}\n"
         "  int grow(int n) { return n; }\n"
         "};\n"
         "#ifdef USE_STD\n"
         "using memory_buf_t = std::string;\n"
         "#else\n"
         "using memory_buf_t = basic_buffer<char, 250>;\n"
         "#endif\n"
         "typedef basic_buffer<int, 4> int_buf;\n"},
        {"other.h", "class Other {\n public:\n  void push(char c) {}\n  int grow(int n) { return n; }\n};\n"},
        {"use.cc",
         "#include \"buf.h\"\n#include \"other.h\"\n"
         "void fill(memory_buf_t &dest, int_buf *ib) {\n  dest.push('a');\n}\n"
         "int more(int_buf *ib) {\n  return ib->grow(2);\n}\n"},
        // Not including the header, the alias is out of reach.
        {"away.cc", "#include \"other.h\"\nvoid away(memory_buf_t &dest) {\n  dest.push('a');\n}\n"}},
       {"use.cc:fill|buf.h:push:3", "use.cc:more|buf.h:grow:4"},
       {"use.cc:fill|other.h:push:3", "use.cc:more|other.h:grow:4", "away.cc:away|buf.h:push:3",
        "away.cc:away|other.h:push:3"},
       "use.cc"},
      // Arms naming two repository types with the member: no guess. An
      // alias of an alias is followed; a cycle gives nothing.
      {"cpp_alias_arms_chains_and_cycles",
       {{"types.h",
         "class Fast {\n public:\n  void run() {}\n};\n"
         "class Safe {\n public:\n  void run() {}\n};\n"
         "#if FAST\nusing Engine = Fast;\n#else\nusing Engine = Safe;\n#endif\n"
         "using Handle = Inner;\nusing Inner = Safe;\n"
         "using Loop = Twist;\nusing Twist = Loop;\n"},
        {"use.cc",
         "#include \"types.h\"\n"
         "void a(Engine& e) {\n  e.run();\n}\n"
         "void b(Handle& h) {\n  h.run();\n}\n"
         "void c(Loop& l) {\n  l.run();\n}\n"}},
       {"use.cc:b|types.h:run:7"},
       {"use.cc:a|types.h:run:3", "use.cc:a|types.h:run:7", "use.cc:b|types.h:run:3", "use.cc:c|types.h:run:3",
        "use.cc:c|types.h:run:7"},
       "use.cc"},
      // A header's alias shadowed by one of the caller's, an alias inside a
      // header's class, and a class a macro stands for: nothing invented.
      {"cpp_header_aliases_out_of_reach",
       {{"types.h",
         "class Fast {\n public:\n  void run() {}\n};\n"
         "class Safe {\n public:\n  void run() {}\n};\n"
         "using Buf = Fast;\n"
         "class Holder {\n  using Inner = Safe;\n};\n"
         "DEFINE_WHOLE_CLASS(Widget)\n"},
        {"use.cc",
         "#include \"types.h\"\n"
         "template <typename T>\n"
         "void a(T t) {\n  using Buf = T;\n  Buf b(t);\n  b.run();\n}\n"
         "void d(Inner& i) {\n  i.run();\n}\n"
         "void w() {\n  Widget x;\n  x.run();\n}\n"}},
       {},
       {"use.cc:a|types.h:run:3", "use.cc:a|types.h:run:7", "use.cc:d|types.h:run:3", "use.cc:d|types.h:run:7",
        "use.cc:w|types.h:run:3", "use.cc:w|types.h:run:7"},
       "use.cc"},
      // An alias two includes away, reached through the headers between;
      // a quoted include in sub/ looks beside its header first; an include
      // cycle ends; a file including none of them finds no alias.
      {"cpp_alias_through_transitive_includes",
       {{"types.h",
         "class Fast {\n public:\n  void run() {}\n};\nclass Safe {\n public:\n  void run() {}\n};\n"
         "#include \"mid.h\"\nusing Engine = Fast;\n"},
        {"mid.h", "#include \"types.h\"\n"},
        {"top.h", "#include \"mid.h\"\n"},
        {"sub/types.h", "using Handle = Safe;\n"},
        {"sub/mid.h", "#include \"types.h\"\n"},
        {"use.cc",
         "#include \"top.h\"\n#include \"sub/mid.h\"\n"
         "void a(Engine& e) {\n  e.run();\n}\n"
         "void b(Handle* h) {\n  h->run();\n}\n"},
        {"side.cc",
         "#include \"sub/mid.h\"\n"
         "void c(Handle& h) {\n  h.run();\n}\n"
         "void d(Engine& e) {\n  e.run();\n}\n"},
        {"far.cc", "void f(Engine& e) {\n  e.run();\n}\n"}},
       {"use.cc:a|types.h:run:3", "use.cc:b|types.h:run:7", "side.cc:c|types.h:run:7"},
       {"use.cc:a|types.h:run:7", "use.cc:b|types.h:run:3", "side.cc:c|types.h:run:3", "side.cc:d|types.h:run:3",
        "side.cc:d|types.h:run:7", "far.cc:f|types.h:run:3", "far.cc:f|types.h:run:7"},
       "use.cc"},
      // A bare call of a name the file aliases makes a value of the
      // aliased type: never a call of a function or class named alike.
      {"cpp_bare_calls_of_an_alias_make_a_value",
       {{"cmp.h", "template <class H> bool value_compare(H a, H b) { return a < b; }\n"
                  "struct Wrapper {\n  struct handle_type {\n    handle_type(int n) {}\n  };\n};\n"},
        {"heap.h",
         "#include \"cmp.h\"\n"
         "template <class Cmp> struct Heap {\n"
         "  typedef Cmp value_compare;\n"
         "  typedef typename Cmp::handle handle_type;\n"
         "  Heap(value_compare const& c = value_compare()) {}\n"
         "  handle_type push(int n) { return handle_type(n); }\n"
         "};\n"},
        {"use.cc", "#include \"cmp.h\"\nbool less(int a, int b) {\n  return value_compare(a, b);\n}\n"}},
       {"use.cc:less|cmp.h:value_compare:1"},
       {"heap.h:Heap|cmp.h:value_compare:1", "heap.h:push|cmp.h:handle_type:3", "heap.h:push|cmp.h:handle_type:4"},
       "use.cc"},
      // A member call on a variable declared at file or namespace scope,
      // in the file or in a header it includes, takes the written type; a
      // local of the same name shadows it; without the header, or where two
      // headers declare it with different types, nothing is guessed.
      {"cpp_member_calls_on_file_scope_variables",
       {{"params.h",
         "class Target {\n"
         " public:\n"
         "  int machine() const { return 0; }\n"
         "};\n"
         "class Parameters {\n"
         " public:\n"
         "  const Target& target() const { return t_; }\n"
         "  bool doing_static_link() const { return false; }\n"
         "  Target t_;\n"
         "};\n"
         "class Options {\n"
         " public:\n"
         "  bool doing_static_link() const { return true; }\n"
         "};\n"
         "extern const Parameters* parameters;\n"},
        {"use.cc",
         "#include \"params.h\"\n"
         "static Options opts;\n"
         "bool a() {\n  return parameters->doing_static_link();\n}\n"
         "bool b() {\n  return opts.doing_static_link();\n}\n"
         "bool c() {\n  Options* parameters = 0;\n  return parameters->doing_static_link();\n}\n"
         "int d() {\n  return parameters->target().machine();\n}\n"},
        {"away.cc", "bool h() {\n  return parameters->doing_static_link();\n}\n"},
        {"two.h", "#include \"params.h\"\nextern Options* both;\n"},
        {"three.h", "#include \"params.h\"\nextern Parameters* both;\n"},
        {"both.cc", "#include \"two.h\"\n#include \"three.h\"\nbool e() {\n  return both->doing_static_link();\n}\n"}},
       {"use.cc:a|params.h:doing_static_link:8", "use.cc:b|params.h:doing_static_link:13",
        "use.cc:c|params.h:doing_static_link:13", "use.cc:d|params.h:target:7"},
       {"use.cc:a|params.h:doing_static_link:13", "use.cc:b|params.h:doing_static_link:8",
        "use.cc:c|params.h:doing_static_link:8", "away.cc:h|params.h:doing_static_link:8",
        "away.cc:h|params.h:doing_static_link:13", "both.cc:e|params.h:doing_static_link:8",
        "both.cc:e|params.h:doing_static_link:13"},
       "use.cc"},
      // A C library name defined in the repository (an allocator's
      // interposer): a bare call binds to it from the definition's
      // directory tree or where the caller includes its file, not from a
      // test of another library; other names bind as before.
      {"c_library_names_defined_elsewhere_in_the_tree",
       {{"collector/heaptrace.c", "void free(void* p) { }\n"},
        {"collector/hooks.h", "static inline int open(const char* p) { return 0; }\n"},
        {"collector/util.c", "int helper(void) { return 1; }\n"},
        {"collector/use.c", "void release(void* p) {\n  free(p);\n}\n"},
        {"tests/find.c", "#include <stdlib.h>\nvoid test(void* p) {\n  free(p);\n  helper();\n}\n"},
        {"tests/opener.c", "#include \"../collector/hooks.h\"\nint run(void) {\n  return open(\"x\");\n}\n"}},
       {"collector/use.c:release|collector/heaptrace.c:free:1", "tests/find.c:test|collector/util.c:helper:1",
        "tests/opener.c:run|collector/hooks.h:open:1"},
       {"tests/find.c:test|collector/heaptrace.c:free:1"},
       "tests/find.c"},
      // `self.f()` in an impl for T reaches T's own method of the file,
      // never another type's namesake (a derived `clone` beside another
      // type's hand-written one; in an impl for `Arc<T>` T's methods are in
      // reach); `T::new(..).f()` is a call on T, and on a type the
      // repository does not show binds nothing.
      {"rust_self_calls_and_calls_on_a_new_value",
       {{"src/lib.rs",
         "pub struct Obj(u8);\n"
         "impl Clone for Obj {\n"
         "    fn clone(&self) -> Self {\n"
         "        Obj(self.0)\n"
         "    }\n"
         "}\n"
         "#[derive(Clone)]\n"
         "pub struct Rare(u8);\n"
         "impl Rare {\n"
         "    fn boxed(&self) -> Box<Rare> {\n"
         "        Box::new(self.clone())\n"
         "    }\n"
         "}\n"
         "pub struct Fast;\n"
         "impl Fast {\n"
         "    fn repr(&self) -> u8 { 1 }\n"
         "    fn fast_kind(&self) -> u8 { self.repr() }\n"
         "}\n"
         "pub struct Slow;\n"
         "impl Slow {\n"
         "    fn repr(&self) -> u8 { 2 }\n"
         "    fn slow_kind(&self) -> u8 { self.repr() }\n"
         "}\n"
         "pub struct Builder;\n"
         "impl Builder {\n"
         "    pub fn new() -> Builder { Builder }\n"
         "    pub fn build(&self) -> u8 { 0 }\n"
         "}\n"
         "pub fn make() -> u8 {\n"
         "    Builder::new().build()\n"
         "}\n"
         "mod other;\n"
         "pub struct Handle;\n"
         "impl Handle {\n"
         "    fn schedule_task(&self) {}\n"
         "}\n"
         "impl Schedule for Arc<Handle> {\n"
         "    fn schedule(&self) { self.schedule_task() }\n"
         "}\n"},
        {"src/other.rs", "pub fn other() -> u8 {\n    RegexBuilder::new(\"a\").build()\n}\n"}},
       {"src/lib.rs:fast_kind|src/lib.rs:repr:16", "src/lib.rs:slow_kind|src/lib.rs:repr:21",
        "src/lib.rs:make|src/lib.rs:build:27", "src/lib.rs:schedule|src/lib.rs:schedule_task:35"},
       {"src/lib.rs:boxed|src/lib.rs:clone:3", "src/lib.rs:fast_kind|src/lib.rs:repr:21",
        "src/lib.rs:slow_kind|src/lib.rs:repr:16", "src/other.rs:other|src/lib.rs:build:27"},
       "src/other.rs"},
      // rust: a call written with type arguments (`cap.parse::<u32>()`)
      // binds only a function declaring type parameters, never a namesake
      // without them; a path through a module that only re-exports the
      // name (`crate::thread_rng()` beside lib.rs's `pub use`, a prelude's
      // `pub use crate::{..}`) reaches the crate's one free function of it.
      {"rust_type_arguments_and_paths_through_re_exports",
       {{"src/lib.rs", "pub mod prelude;\npub mod rngs;\nmod exec;\npub use crate::rngs::thread::thread_rng;\n"},
        {"src/prelude.rs", "pub use crate::{thread_rng, twice};\n"},
        {"src/rngs/mod.rs", "pub mod thread;\npub mod other;\n"},
        {"src/rngs/thread.rs", "pub struct ThreadRng;\npub fn thread_rng() -> ThreadRng {\n    ThreadRng\n}\n"
                               "pub fn twice() {}\n"},
        {"src/rngs/other.rs", "pub fn twice() {}\n"},
        {"src/exec.rs",
         "pub struct ExecBuilder;\n"
         "impl ExecBuilder {\n"
         "    pub fn parse(&self) -> u8 { 0 }\n"
         "    pub fn build<T: Default>(&self) -> T { T::default() }\n"
         "    pub fn scoped<'a>(&'a self) -> u8 { 0 }\n"
         "}\n"
         "fn number(rep: &[u8]) -> u32 {\n"
         "    let cap = std::str::from_utf8(rep).unwrap();\n"
         "    cap.parse::<u32>().unwrap_or(0)\n"
         "}\n"
         "fn made(b: &ExecBuilder) -> u8 {\n    b.build::<u8>()\n}\n"
         "fn parsed(b: &ExecBuilder) -> u8 {\n    b.parse()\n}\n"
         "fn lifetimes(b: &ExecBuilder) -> u8 {\n    b.scoped::<u8>()\n}\n"
         "fn root() {\n    crate::thread_rng();\n}\n"
         "fn prelude() {\n    crate::prelude::thread_rng();\n    crate::prelude::twice();\n}\n"}},
       {"src/exec.rs:made|src/exec.rs:build:4", "src/exec.rs:parsed|src/exec.rs:parse:3",
        "src/exec.rs:root|src/rngs/thread.rs:thread_rng:2", "src/exec.rs:prelude|src/rngs/thread.rs:thread_rng:2"},
       {"src/exec.rs:number|src/exec.rs:parse:3", "src/exec.rs:lifetimes|src/exec.rs:scoped:5",
        "src/exec.rs:prelude|src/rngs/thread.rs:twice:5", "src/exec.rs:prelude|src/rngs/other.rs:twice:1"},
       "src/exec.rs"},
      // A receiver of unknown type (`auto*`) calling a member that one class
      // in reach defines inline and another declares in its body, defined
      // out of line where the caller does not reach: either may be meant.
      // Where only the inline one's class is in reach, it is taken; a
      // written type still decides.
      {"cpp_untyped_receiver_beside_a_member_defined_out_of_line",
       {{"unit.h",
         "class Suite;\n"
         "class UnitTest {\n"
         " public:\n"
         "  static UnitTest* GetInstance();\n"
         "  const Suite* GetSuite(int i) const;\n"
         "};\n"},
        {"impl.h", "class UnitImpl {\n public:\n  const Suite* GetSuite(int i) const { return nullptr; }\n};\n"},
        {"unit.cc",
         "#include \"unit.h\"\n"
         "UnitTest* UnitTest::GetInstance() { static UnitTest u; return &u; }\n"
         "const Suite* UnitTest::GetSuite(int i) const { return nullptr; }\n"},
        {"use.cc",
         "#include \"unit.h\"\n"
         "#include \"impl.h\"\n"
         "int count() {\n"
         "  auto* unit = UnitTest::GetInstance();\n"
         "  unit->GetSuite(1);\n"
         "  return 0;\n"
         "}\n"
         "void typed(UnitImpl* impl) { impl->GetSuite(2); }\n"},
        {"only.cc", "#include \"impl.h\"\nvoid only(Holder* h) {\n  auto* p = h->impl();\n  p->GetSuite(3);\n}\n"}},
       {"use.cc:typed|impl.h:GetSuite:3", "only.cc:only|impl.h:GetSuite:3"},
       {"use.cc:count|impl.h:GetSuite:3"},
       "use.cc"},
      // A bare call constructs a class only where ordinary lookup finds it:
      // a struct of a namespace the caller's file neither opens nor names
      // in a `using` is not what `bind_back(..)` calls (a function object a
      // macro declares is); a `using` or the class's own namespace keeps it.
      {"cpp_bare_call_of_a_class_in_a_namespace_out_of_sight",
       {{"meta.hpp", "namespace meta {\ntemplate <typename F>\nstruct bind_back {};\n}\n"},
        {"fn.hpp",
         "namespace ranges {\n"
         "struct bind_back_fn {\n"
         "  int operator()(int f) const { return f; }\n"
         "};\n"
         "RANGES_INLINE_VARIABLE(bind_back_fn, bind_back)\n"
         "}\n"},
        {"chunk.hpp",
         "#include \"meta.hpp\"\n"
         "#include \"fn.hpp\"\n"
         "namespace ranges {\n"
         "namespace views {\n"
         "int chunk(int n) {\n"
         "  return bind_back(n);\n"
         "}\n"
         "}\n"
         "}\n"},
        {"slice.hpp",
         "#include \"meta.hpp\"\n"
         "namespace views {\n"
         "using meta::bind_back;\n"
         "void slice(int n) {\n"
         "  bind_back<int>(n);\n"
         "}\n"
         "}\n"},
        {"inner.hpp", "#include \"meta.hpp\"\nnamespace meta {\nnamespace detail {\nvoid inner() {\n  bind_back<int>();\n}\n}\n}\n"}},
       {"slice.hpp:slice|meta.hpp:bind_back:3", "inner.hpp:inner|meta.hpp:bind_back:3"},
       {"chunk.hpp:chunk|meta.hpp:bind_back:3"},
       "chunk.hpp"},
      // A namespace the parser's recovery loses (a template head cut by a
      // preprocessor branch) is still read off the text: the caller sits in
      // `beast`, out of sight of `meta::bind_back`.
      {"cpp_bare_call_of_a_class_in_a_namespace_the_parse_loses",
       {{"meta.hpp", "namespace meta {\ntemplate <typename F>\nstruct bind_back {};\n}\n"},
        {"take.hpp",
         "#include \"meta.hpp\"\n"
         "namespace beast {\n"
         "class text\n"
         "{\n"
         "#if BEAST_DOXYGEN\n"
         "    template<class T>\n"
         "#else\n"
         "    template<class T, class = typename std::enable_if<\n"
         "#endif\n"
         "};\n"
         "struct take_fn\n"
         "{\n"
         "    int operator()(int n) const\n"
         "    {\n"
         "        return bind_back(n);\n"
         "    }\n"
         "};\n"
         "} // beast\n"}},
       {},
       {"take.hpp:operator()|meta.hpp:bind_back:3"},
       "take.hpp"},
      // A destructor defined out of line is its class's member like any
      // other: its bare call reaches the class's own, not a free namesake.
      {"cpp_destructor_defined_out_of_line_reaches_its_class",
       {{"flat.hpp",
         "namespace beast {\n"
         "template <class Allocator>\n"
         "class basic_flat_buffer {\n"
         " public:\n"
         "  ~basic_flat_buffer();\n"
         "  int capacity() const { return 1; }\n"
         "};\n"
         "}\n"},
        {"other.hpp", "namespace beast {\nint capacity() { return 2; }\n}\n"},
        {"impl.hpp",
         "#include \"flat.hpp\"\n"
         "#include \"other.hpp\"\n"
         "namespace beast {\n"
         "template<class Allocator>\n"
         "basic_flat_buffer<Allocator>::\n"
         "~basic_flat_buffer()\n"
         "{\n"
         "    release(capacity());\n"
         "}\n"
         "}\n"}},
       {"impl.hpp:basic_flat_buffer<Allocator>::~basic_flat_buffer|flat.hpp:capacity:6"},
       {"impl.hpp:basic_flat_buffer<Allocator>::~basic_flat_buffer|other.hpp:capacity:2"},
       "impl.hpp"},
      // A method called on a value made in place (`T(..).f()`, `T{..}.f()`)
      // is T's, not a namesake's of a header the caller includes; of two
      // classes named T, the one of the caller's file or its includes.
      {"cpp_call_on_a_value_made_in_place",
       {{"errors.hpp",
         "struct error_info {\n"
         "  error_info(int ec) : m_ec(ec) {}\n"
         "  int get_error_code() const { return m_ec; }\n"
         "  int m_ec;\n"
         "};\n"
         "inline int system_error_code() { return 0; }\n"},
        {"exceptions.hpp",
         "#include \"errors.hpp\"\n"
         "class interprocess_exception {\n"
         " public:\n"
         "  int get_error_code() const { return m_err.get_error_code(); }\n"
         "  error_info m_err;\n"
         "};\n"},
        {"robust.hpp",
         "#include \"exceptions.hpp\"\n"
         "inline bool dead() {\n"
         "  return error_info(system_error_code()).get_error_code() == 2;\n"
         "}\n"
         "inline bool gone() {\n"
         "  return error_info{system_error_code()}.get_error_code() == 2;\n"
         "}\n"}},
       {"robust.hpp:dead|errors.hpp:get_error_code:3", "robust.hpp:gone|errors.hpp:get_error_code:3"},
       {"robust.hpp:dead|exceptions.hpp:get_error_code:4", "robust.hpp:gone|exceptions.hpp:get_error_code:4"},
       "robust.hpp"},
      {"cpp_call_on_a_value_made_in_place_of_a_class_two_files_name",
       {{"scan.cc", "struct Walk {\n  void run() {}\n};\n"},
        {"parse.cc", "class Walk {\n public:\n  void run() {}\n};\nvoid walk() { Walk().run(); }\n"}},
       {"parse.cc:walk|parse.cc:run:3"},
       {"parse.cc:walk|scan.cc:run:2"},
       "parse.cc"},
      // `base_t::f()` where the class aliases its own base (`typedef
      // basic_impl<C, A> base_t;`, the base written `basic_impl <C, A>`) is
      // that base's member whatever the arguments; an alias of a type its
      // arguments decide that is no base binds nothing.
      {"cpp_qualifier_aliasing_the_classs_own_base",
       {{"impl.hpp",
         "namespace ipc {\n"
         "template <class C, class A>\n"
         "class basic_impl {\n"
         " public:\n"
         "  bool open_impl(void* addr) { return addr != 0; }\n"
         "};\n"
         "class heap {\n"
         " public:\n"
         "  bool open_impl(void* addr) { return addr == 0; }\n"
         "  void grow() {}\n"
         "};\n"
         "}\n"},
        {"buffer.hpp",
         "#include \"impl.hpp\"\n"
         "namespace ipc {\n"
         "template <class CharType, class A>\n"
         "class basic_buffer\n"
         "   : public basic_impl <CharType, A>\n"
         "{\n"
         "   typedef basic_impl\n"
         "      <CharType, A>    base_t;\n"
         "   typedef typename pick<CharType>::type other_t;\n"
         " public:\n"
         "   basic_buffer(void* addr) {\n"
         "      if (!base_t::open_impl(addr)) throw 1;\n"
         "      other_t::grow();\n"
         "   }\n"
         "};\n"
         "}\n"}},
       {"buffer.hpp:basic_buffer|impl.hpp:open_impl:5"},
       {"buffer.hpp:basic_buffer|impl.hpp:open_impl:9", "buffer.hpp:basic_buffer|impl.hpp:grow:10"},
       "buffer.hpp"},
      // A class nested in another is named bare only inside its outer class
      // or a class deriving from one: another class's `increment()`, whose
      // own member is only declared, is not a nested `struct increment` of
      // another file's iterator.
      {"cpp_bare_call_of_a_class_nested_in_another",
       {{"cat.hpp",
         "namespace beast {\n"
         "class cat_iterator {\n"
         "  struct increment {\n"
         "    void next() {}\n"
         "  };\n"
         " public:\n"
         "  void step() { increment{}.next(); }\n"
         "};\n"
         "class cat_base {\n"
         " protected:\n"
         "  struct step_t {};\n"
         "};\n"
         "}\n"},
        {"rfc.hpp",
         "#include \"cat.hpp\"\n"
         "namespace beast {\n"
         "class param_iterator {\n"
         " public:\n"
         "  param_iterator(int first) {\n"
         "    increment();\n"
         "  }\n"
         "  void increment();\n"
         "};\n"
         "class walker : public cat_base {\n"
         "  void walk() { step_t(); }\n"
         "};\n"
         "}\n"}},
       {"rfc.hpp:walk|cat.hpp:step_t:11"},
       {"rfc.hpp:param_iterator|cat.hpp:increment:3"},
       "rfc.hpp"},
      // `this->get()` in a class whose own members and repository bases have
      // no `get` but which derives from another library's class is that
      // base's, not another class's `get` in the file.
      {"cpp_this_call_into_a_base_of_another_library",
       {{"fields.hpp",
         "namespace http {\n"
         "class base_fields {\n"
         " public:\n"
         "  int get() const { return 2; }\n"
         "};\n"
         "template <class A>\n"
         "class basic_fields : private boost::empty_value<A> {\n"
         " public:\n"
         "  void move_assign();\n"
         "};\n"
         "class own_fields : public base_fields {\n"
         " public:\n"
         "  void copy() { this->get(); }\n"
         "};\n"
         "}\n"},
        {"impl.hpp",
         "#include \"fields.hpp\"\n"
         "namespace http {\n"
         "class writer {\n"
         " public:\n"
         "  int get() const { return 1; }\n"
         "};\n"
         "template <class A>\n"
         "void basic_fields<A>::move_assign() {\n"
         "  if (this->get() != 0) return;\n"
         "}\n"
         "}\n"}},
       {"fields.hpp:copy|fields.hpp:get:4"},
       {"impl.hpp:basic_fields<A>::move_assign|impl.hpp:get:5",
        "impl.hpp:basic_fields<A>::move_assign|fields.hpp:get:4"},
       "impl.hpp"},
      // A receiver written with a name the file aliases in a class, to
      // something the parser cannot type, is no namesake class of a file
      // the caller does not include; a local of that class's own type is.
      {"cpp_receiver_of_a_class_local_alias",
       {{"body.hpp", "class value_type {\n public:\n  int size() const { return 0; }\n};\n"},
        {"prefix.hpp",
         "template <class Iter>\n"
         "class const_iterator {\n"
         "  using value_type = typename std::iterator_traits<Iter>::value_type;\n"
         "  Iter it_;\n"
         "  int remain_ = 0;\n"
         " public:\n"
         "  void step() {\n"
         "    value_type const v = *it_;\n"
         "    remain_ += v.size();\n"
         "  }\n"
         "};\n"},
        {"use.hpp", "#include \"body.hpp\"\nint use() {\n  value_type v;\n  return v.size();\n}\n"}},
       {"use.hpp:use|body.hpp:size:3"},
       {"prefix.hpp:step|body.hpp:size:3"},
       "prefix.hpp"},
      // A `TEST_F(Fixture, Name)` body's bare calls reach the fixture class
      // its first argument writes, and that class's bases; a `TEST` body's
      // first argument is a suite name, no class: its bare calls do not.
      {"cpp_test_fixture_body_calls_its_fixture",
       {{"base.h", "class Base {\n public:\n  void Reset() {}\n};\n"},
        {"fixture_test.cc",
         "#include \"base.h\"\n"
         "class CacheTest : public Base {\n"
         " protected:\n"
         "  int Fill(int n) { return n; }\n"
         "};\n"
         "TEST_F(CacheTest, Fills) {\n"
         "  Fill(3);\n"
         "  Reset();\n"
         "}\n"
         "TEST_P(CacheTest, Again) {\n"
         "  Fill(4);\n"
         "}\n"
         "TEST(CacheTest, Plain) {\n"
         "  Fill(5);\n"
         "}\n"}},
       {"fixture_test.cc:CacheTest.Fills|fixture_test.cc:Fill:4", "fixture_test.cc:CacheTest.Fills|base.h:Reset:3",
        "fixture_test.cc:CacheTest.Again|fixture_test.cc:Fill:4"},
       {"fixture_test.cc:CacheTest.Plain|fixture_test.cc:Fill:4"},
       "fixture_test.cc"},
      // rust: a field of a local or parameter whose written type is a
      // struct of the file takes the field's written type, through the
      // smart pointer around it; the namesake on another type is not taken.
      {"rust_field_of_a_typed_local",
       {{"src/lib.rs",
         "use std::sync::Arc;\n"
         "pub struct Global {\n"
         "    n: usize,\n"
         "}\n"
         "impl Global {\n"
         "    pub fn collect(&self, g: usize) {}\n"
         "}\n"
         "pub struct Collector {\n"
         "    pub(crate) global: Arc<Global>,\n"
         "}\n"
         "impl Collector {\n"
         "    pub fn new() -> Self {\n"
         "        Collector { global: Arc::new(Global { n: 0 }) }\n"
         "    }\n"
         "}\n"
         "pub struct Other;\n"
         "impl Other {\n"
         "    pub fn collect(&self, g: usize) {}\n"
         "}\n"
         "fn run() {\n"
         "    let collector = Collector::new();\n"
         "    collector.global.collect(1);\n"
         "}\n"
         "fn typed(c: &Collector) {\n"
         "    c.global.collect(2);\n"
         "}\n"}},
       {"src/lib.rs:run|src/lib.rs:collect:6", "src/lib.rs:typed|src/lib.rs:collect:6"},
       {"src/lib.rs:run|src/lib.rs:collect:18", "src/lib.rs:typed|src/lib.rs:collect:18"},
       "src/lib.rs"},
      // rust: a `use` in a function body binds its name in that function
      // and the functions nested in it alone; the file's own `use` holds
      // everywhere else.
      {"rust_use_in_a_function_body_binds_there_alone",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "mod complete;\nmod streaming;\nmod run;\n"},
        {"src/complete.rs", "pub fn take(n: usize) {}\n"},
        {"src/streaming.rs", "pub fn take(n: usize) {}\n"},
        {"src/run.rs",
         "use crate::complete::take;\n"
         "fn first() {\n"
         "    take(1);\n"
         "}\n"
         "fn partial() {\n"
         "    fn nested() {\n"
         "        take(4);\n"
         "    }\n"
         "    use crate::streaming::take;\n"
         "    take(2);\n"
         "}\n"
         "fn last() {\n"
         "    take(3);\n"
         "}\n"}},
       {"src/run.rs:first|src/complete.rs:take:1", "src/run.rs:partial|src/streaming.rs:take:1",
        "src/run.rs:nested|src/streaming.rs:take:1", "src/run.rs:last|src/complete.rs:take:1"},
       {"src/run.rs:first|src/streaming.rs:take:1", "src/run.rs:last|src/streaming.rs:take:1",
        "src/run.rs:partial|src/complete.rs:take:1", "src/run.rs:nested|src/complete.rs:take:1"},
       "src/run.rs"},
      // rust: a pin projection's field (`self.project().inner`, `this.inner`
      // after `let this = self.project()`, `sink` of a destructured
      // projection) holds the field's written type, behind a `Pin` where the
      // field is `#[pin]`: Pin's own methods (`set`, `as_mut`) and a std
      // type's stay unresolved, a repository type's method resolves.
      {"rust_fields_of_a_pin_projection",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/window.rs",
         "pub struct Window;\n"
         "impl Window {\n"
         "    pub fn set(&mut self, n: usize) {}\n"
         "    pub fn as_mut(&mut self) {}\n"
         "}\n"},
        {"src/guard.rs",
         "pub struct Guard;\n"
         "impl Guard {\n"
         "    pub fn as_pin_mut(&mut self) {}\n"
         "}\n"},
        {"src/lib.rs",
         "mod window;\n"
         "mod guard;\n"
         "use window::Window;\n"
         "pin_project! {\n"
         "    pub struct Fuse<Fut> {\n"
         "        #[pin]\n"
         "        inner: Option<Fut>,\n"
         "        #[pin]\n"
         "        win: Window,\n"
         "        plain: Window,\n"
         "    }\n"
         "}\n"
         "impl<Fut> Fuse<Fut> {\n"
         "    fn poll(mut self: Pin<&mut Self>) {\n"
         "        self.as_mut().project().inner.set(None);\n"
         "        let this = self.as_mut().project();\n"
         "        this.win.set(1);\n"
         "        this.plain.set(2);\n"
         "        let FuseProj { mut inner, win, .. } = self.project();\n"
         "        inner.as_mut().as_pin_mut();\n"
         "        win.as_mut();\n"
         "    }\n"
         "}\n"}},
       {"src/lib.rs:poll|src/window.rs:set:3"},
       {"src/lib.rs:poll|src/guard.rs:as_pin_mut:3", "src/lib.rs:poll|src/window.rs:as_mut:4"},
       "src/lib.rs"},
      // A field declared in a conditional arm of its class's body types
      // its calls as any field does.
      {"cpp_field_declared_in_a_conditional_of_its_class",
       {{"holder.h", "template <typename T>\nunion Placeholder {\n  bool isLocal() const { return true; }\n};\n"},
        {"var.h",
         "class Var {\n"
         " public:\n"
         "#ifdef NO_SOO\n"
         "  int* p_;\n"
         "#else\n"
         "  void destruct() {\n"
         "    if (holder_.isLocal()) clear();\n"
         "  }\n"
         "  void clear() {}\n"
         " private:\n"
         "  Placeholder<int> holder_;\n"
         "#endif\n"
         "};\n"}},
       {"var.h:destruct|holder.h:isLocal:3"},
       {},
       "var.h"},
      // `typeid(x)` is the library's std::type_info: its `name()` is none
      // of the repository's.
      {"cpp_call_on_typeid_is_the_librarys",
       {{"ast.hpp", "#include <string>\nclass Function {\n public:\n  std::string name() { return \"\"; }\n};\n"},
        {"expand.cpp",
         "#include \"ast.hpp\"\n"
         "std::string fallback(Node* n) {\n"
         "  return std::string(\"no \") + typeid(*n).name() + typeid (n).name();\n"
         "}\n"
         "std::string named(Function& f) {\n  return f.name();\n}\n"}},
       {"expand.cpp:named|ast.hpp:name:4"},
       {"expand.cpp:fallback|ast.hpp:name:4"},
       "expand.cpp"},
      // A base written by its class path (`Regexp::Walker<int>`) names the
      // nested class defined out of place under that path, not a namesake
      // `Walker` of another header.
      {"cpp_base_written_by_the_path_of_a_nested_class",
       {{"regexp.h", "class Regexp {\n public:\n  template <typename T> class Walker;\n};\n"},
        {"walker-inl.h",
         "#include \"regexp.h\"\n"
         "template <typename T> class Regexp::Walker {\n"
         " public:\n"
         "  T Walk(Regexp* re, T top);\n"
         "  void Reset();\n"
         "};\n"
         "template <typename T> T Regexp::Walker<T>::Walk(Regexp* re, T top) {\n"
         "  Reset();\n"
         "  return top;\n"
         "}\n"
         "template <typename T> void Regexp::Walker<T>::Reset() {}\n"},
        {"tree_walker.h",
         "template <typename T> class Walker {\n public:\n  T Walk(void* re, T top) { return top; }\n"
         "  void Reset() {}\n};\n"},
        {"parse.cc",
         "#include \"walker-inl.h\"\n"
         "class RepetitionWalker : public Regexp::Walker<int> {\n"
         " public:\n"
         "  int Go(Regexp* re) {\n"
         "    Reset();\n"
         "    return Walk(re, 1);\n"
         "  }\n"
         "};\n"
         "int Outside(Regexp* re) {\n"
         "  RepetitionWalker w;\n"
         "  return w.Walk(re, 2);\n"
         "}\n"}},
       {"parse.cc:Go|walker-inl.h:Regexp::Walker<T>::Reset:11", "parse.cc:Go|walker-inl.h:Regexp::Walker<T>::Walk:7",
        "parse.cc:Outside|walker-inl.h:Regexp::Walker<T>::Walk:7"},
       {"parse.cc:Go|tree_walker.h:Reset:4", "parse.cc:Go|tree_walker.h:Walk:3",
        "parse.cc:Outside|tree_walker.h:Walk:3"},
       "parse.cc"},
      // rust: a let's own name is not in scope in its initializer, whose
      // bare call names the function; a closure local shadowed so stays a
      // local.
      {"rust_a_local_named_like_the_function_its_initializer_calls",
       {{"src/lib.rs",
         "fn level_range(level: usize) -> u64 {\n"
         "    64\n"
         "}\n"
         "fn next(level: usize) -> u64 {\n"
         "    let level_range = level_range(level);\n"
         "    level_range * 2\n"
         "}\n"
         "fn later(level: usize) -> u64 {\n"
         "    let slot = |n: usize| n;\n"
         "    let slot = slot(level);\n"
         "    slot as u64\n"
         "}\n"
         "fn slot(n: usize) -> usize { n }\n"}},
       {"src/lib.rs:next|src/lib.rs:level_range:1"},
       {"src/lib.rs:later|src/lib.rs:slot:13"},
       "src/lib.rs"},
      {"script_object_literal_method_of_a_file_never_imported",
       {{"browser.js", "function pino (opts) {\n  return { level: opts }\n}\nmodule.exports = pino\n"},
        {"test/a.test.js",
         "const pino = require('../browser')\n"
         "function run () {\n"
         "  const instance = pino({})\n"
         "  instance.fatal('x')\n"
         "}\n"
         "module.exports = run\n"},
        {"test/types/p.test-d.ts", "const custom: Logger = {\n  fatal() {},\n  silent() {},\n}\n"},
        {"src/console.ts", "export const consoleTag = 1\nexport const defaultConsole = {\n  debug(...args) {},\n}\n"},
        {"src/runtime.ts",
         "import { consoleTag } from './console.js'\n"
         "export function leveled(services: any) {\n"
         "  const logger = services.get(consoleTag)\n"
         "  return logger.debug(1)\n"
         "}\n"}},
       {"test/a.test.js:run|browser.js:pino:1", "src/runtime.ts:leveled|src/console.ts:debug:3"},
       {"test/a.test.js:run|test/types/p.test-d.ts:fatal:2"},
       "test/a.test.js"},
      // The one method of the name binds an untyped receiver's call only
      // where the caller loads its file (or a file that loads it), sits in
      // its folder, or loads nothing at all.
      {"script_untyped_receiver_reaches_the_one_method_only_in_a_file_it_loads",
       {{"lib/cache.js", "class Cache {\n  deref () { return 1 }\n}\nmodule.exports = Cache\n"},
        {"lib/util.js", "function noop (x) { return x }\nmodule.exports = { noop }\n"},
        {"lib/store.js",
         "const util = require('./util')\n"
         "function lookup (entry) {\n"
         "  return util.noop(entry.deref())\n"
         "}\n"
         "module.exports = lookup\n"},
        {"web/pool.js",
         "const util = require('../lib/util')\n"
         "function drain (ref) {\n"
         "  const target = ref.deref()\n"
         "  return util.noop(target)\n"
         "}\n"
         "module.exports = drain\n"},
        {"web/entry.js",
         "const Cache = require('../lib/cache')\n"
         "function read (entry) {\n"
         "  return entry.deref()\n"
         "}\n"
         "module.exports = { read, Cache }\n"},
        {"src/weak.ts",
         "import { noop } from '../lib/util'\n"
         "export function settle (ref) {\n"
         "  return noop(ref.deref())\n"
         "}\n"},
        {"lib/index.js", "const Cache = require('./cache')\nmodule.exports = { Cache }\n"},
        {"test/cache.test.js",
         "const lib = require('../lib')\n"
         "function check (c) {\n"
         "  return c.deref()\n"
         "}\n"
         "module.exports = { check, lib }\n"},
        {"script.js", "function walk (node) {\n  return node.deref()\n}\n"}},
       {"web/pool.js:drain|lib/util.js:noop:1", "web/entry.js:read|lib/cache.js:deref:2",
        "lib/store.js:lookup|lib/cache.js:deref:2", "test/cache.test.js:check|lib/cache.js:deref:2",
        "script.js:walk|lib/cache.js:deref:2"},
       {"web/pool.js:drain|lib/cache.js:deref:2", "src/weak.ts:settle|lib/cache.js:deref:2"},
       "test/cache.test.js"},
      // A file that is no test holds no test's objects: a helper's call
      // on an untyped parameter binds no function a test file sets on its
      // local; tape's lib/test.js is no test file.
      {"script_untyped_receiver_of_a_file_that_is_no_test_reaches_no_test_file",
       {{"lib/helpers.js", "function getCause (err) {\n  return err.cause()\n}\nmodule.exports = { getCause }\n"},
        {"test/err.test.js",
         "const test = require('node:test')\n"
         "const { getCause } = require('../lib/helpers')\n"
         "test('cause', () => {\n"
         "  const err = new Error('x')\n"
         "  err.cause = function () {\n"
         "    return 1\n"
         "  }\n"
         "  getCause(err)\n"
         "})\n"},
        {"lib/test.js", "function Test () {}\nTest.prototype.plan = function (n) {\n  return n\n}\nmodule.exports = Test\n"},
        {"example/array.js", "function run (t) {\n  t.plan(1)\n}\nmodule.exports = run\n"}},
       {"test/err.test.js:test/err.test.js|lib/helpers.js:getCause:1", "example/array.js:run|lib/test.js:plan:2"},
       {"lib/helpers.js:getCause|test/err.test.js:cause:5"},
       "lib/helpers.js"},
      // A function a constructor sets on `this` is a method of the objects
      // it makes, called on a local holding one; a property a function sets
      // on a local object belongs to that object alone.
      {"script_function_a_constructor_sets_on_this_is_a_method",
       {{"lib/loader.js",
         "let Loader = function () {\n  this.loadDirectory = function (d) {\n    return d;\n  };\n"
         "  let spare = {};\n  spare.unload = function () {};\n};\n"
         "module.exports = function () {\n  return new Loader();\n};\n"},
        {"lib/jake.js",
         "let makeLoader = require('./loader');\nfunction run(dir) {\n  let loader = makeLoader();\n"
         "  loader.loadDirectory(dir);\n  loader.unload();\n}\nmodule.exports = run;\n"}},
       {"lib/jake.js:run|lib/loader.js:loadDirectory:2"},
       {"lib/jake.js:run|lib/loader.js:unload:6"},
       "lib/jake.js"},
      {"script_name_destructured_from_a_package_outside_any_function",
       {{"test/helper.js", "function once (a, b) { return a }\nfunction sink () { return 1 }\nmodule.exports = { once, sink }\n"},
        {"test/core.test.js",
         "const { once } = require('node:events')\n"
         "const { sink } = require('./helper')\n"
         "async function run (child) {\n"
         "  await once(child, 'close')\n"
         "  return sink()\n"
         "}\n"
         "module.exports = run\n"}},
       {"test/core.test.js:run|test/helper.js:sink:2"},
       {"test/core.test.js:run|test/helper.js:once:1"},
       "test/core.test.js"},
      // `this` in a class is an instance of it or of a class below it: a
      // field holding a callback calls no object literal another class's
      // method builds, and a class extending Map no other class's `get`
      // in its file; an arrow the class's own method sets, a subclass's
      // method and a base's stay in reach.
      {"script_this_reaches_only_its_class_and_related_classes",
       {{"src/balancing.ts", "export interface Balancing {\n  run(): void\n}\n"},
        {"src/balancer.ts",
         "import { Balancing } from './balancing'\n"
         "import { createResolver } from './server'\n"
         "export type Callback = (n: number) => void\n"
         "export class Balancer implements Balancing {\n"
         "  constructor(private readonly onResolved: Callback) {\n"
         "    createResolver({\n"
         "      onResolved: (n: number) => {\n"
         "        this.onResolved(n)\n"
         "      },\n"
         "    })\n"
         "  }\n"
         "  run() {\n"
         "    this.onSettled()\n"
         "  }\n"
         "  watch() {\n"
         "    this.onSettled = () => {}\n"
         "  }\n"
         "}\n"},
        {"src/server.ts",
         "export function createResolver(listener: object) {\n"
         "  return listener\n"
         "}\n"
         "export class Server {\n"
         "  listen() {\n"
         "    return new Promise((resolve) => {\n"
         "      const listener = {\n"
         "        onResolved: (n: number) => {\n"
         "          listener.onResolved = () => {}\n"
         "        },\n"
         "      }\n"
         "      resolve(listener)\n"
         "    })\n"
         "  }\n"
         "}\n"},
        {"src/indexes.ts",
         "class PrefixMap extends Map<string, number> {\n"
         "  addValue(k: string) {\n"
         "    return this.get(k)\n"
         "  }\n"
         "}\n"
         "export class Index {\n"
         "  get(k: string) {\n"
         "    return 1\n"
         "  }\n"
         "  size() {\n"
         "    return this.count()\n"
         "  }\n"
         "}\n"
         "class Child extends Index {\n"
         "  read(k: string) {\n"
         "    return this.get(k)\n"
         "  }\n"
         "  count() {\n"
         "    return 2\n"
         "  }\n"
         "}\n"}},
       {"src/balancer.ts:run|src/balancer.ts:onSettled:16", "src/indexes.ts:read|src/indexes.ts:get:7",
        "src/indexes.ts:size|src/indexes.ts:count:18"},
       {"src/balancer.ts:onResolved|src/server.ts:onResolved:8", "src/balancer.ts:onResolved|src/server.ts:onResolved:9",
        "src/indexes.ts:addValue|src/indexes.ts:get:7"},
       "src/indexes.ts"},
      // A field of `this` without a written type in a class's method holds
      // an object from anywhere, like a local: the one method of the name
      // in its folder (`this.parent.insertBefore(..)` in a node class whose
      // container class requires it); a plain function's `this` is its
      // caller's to make.
      {"script_untyped_field_of_this_in_a_class_reaches_the_one_method_like_a_local",
       {{"lib/container.js",
         "let Node = require('./node')\n"
         "class Container extends Node {\n"
         "  insertBefore(exist, add) {\n"
         "    return this.index(exist)\n"
         "  }\n"
         "  index(child) {\n"
         "    return 1\n"
         "  }\n"
         "  flush() {\n"
         "    return 0\n"
         "  }\n"
         "}\n"
         "module.exports = Container\n"},
        {"lib/node.js", "class Node {\n  before(add) {\n    this.parent.insertBefore(this, add)\n    return this\n  }\n}\nmodule.exports = Node\n"},
        {"lib/wrapper.js", "function lazyValue() {\n  return this.inner.flush()\n}\nmodule.exports = lazyValue\n"}},
       {"lib/node.js:before|lib/container.js:insertBefore:3"},
       {"lib/wrapper.js:lazyValue|lib/container.js:flush:9"},
       "lib/wrapper.js"},
      // A chain on a parameter whose written type no file here declares (a
      // package's class, the runtime's, a type parameter) reads fields
      // nothing here describes: no namesake; on a type of the repository it
      // binds as before.
      {"script_chain_on_a_parameter_of_a_type_from_outside_binds_nothing",
       {{"src/domobserver.ts", "export class DOMObserver {\n  start() {\n    return 1\n  }\n}\n"},
        {"src/view.ts",
         "import { Selection } from 'prosemirror-state'\n"
         "import { DOMObserver } from './domobserver'\n"
         "export class EditorView {\n"
         "  domObserver!: DOMObserver\n"
         "}\n"
         "function changed(sel: Selection) {\n"
         "  return sel.$anchor.start(1)\n"
         "}\n"
         "function reset(el: HTMLElement) {\n"
         "  el.animation.start()\n"
         "}\n"
         "function first<N>(node: N) {\n"
         "  return node.firstChild.start()\n"
         "}\n"
         "function switchEditable(view: EditorView) {\n"
         "  view.domObserver.start()\n"
         "}\n"}},
       {"src/view.ts:switchEditable|src/domobserver.ts:start:2"},
       {"src/view.ts:changed|src/domobserver.ts:start:2", "src/view.ts:reset|src/domobserver.ts:start:2",
        "src/view.ts:first|src/domobserver.ts:start:2"},
       "src/view.ts"},
      // `this.node` in a subclass's method is the field its base declares
      // in the file (`node!: Node | null`, Node a package's): typed by that
      // declaration, not a namesake of the folder.
      {"script_field_of_this_declared_by_the_base_class_takes_its_written_type",
       {{"src/mark.ts", "export class Mark {\n  apply(n: number) {\n    return n\n  }\n}\n"},
        {"src/slicer.ts", "export class Slicer {\n  cut(n: number) {\n    return n\n  }\n}\n"},
        {"src/viewdesc.ts",
         "import { Node } from 'prosemirror-model'\n"
         "import { Mark } from './mark'\n"
         "export class ViewDesc {\n"
         "  node!: Node | null\n"
         "  mark!: Mark\n"
         "}\n"
         "export class NodeViewDesc extends ViewDesc {}\n"
         "class TextViewDesc extends NodeViewDesc {\n"
         "  slice() {\n"
         "    return this.node.cut(1)\n"
         "  }\n"
         "  paint() {\n"
         "    return this.mark.apply(2)\n"
         "  }\n"
         "}\n"}},
       {"src/viewdesc.ts:paint|src/mark.ts:apply:2"},
       {"src/viewdesc.ts:slice|src/slicer.ts:cut:2"},
       "src/viewdesc.ts"},
      {"script_static_member_is_called_on_its_class_not_a_value",
       {{"src/Manager.ts",
         "export class Manager {\n"
         "  static resolve(items: string[]): string[] {\n"
         "    return items\n"
         "  }\n"
         "  flatten(items: string[]): string[] {\n"
         "    return Manager.resolve(items)\n"
         "  }\n"
         "}\n"},
        {"src/Editor.ts",
         "import { Manager } from './Manager'\n"
         "export class Editor {\n"
         "  state: any\n"
         "  at(pos: number) {\n"
         "    new Manager().flatten([])\n"
         "    return this.state.doc.resolve(pos)\n"
         "  }\n"
         "  direct() {\n"
         "    return Manager.resolve([])\n"
         "  }\n"
         "}\n"}},
       {"src/Editor.ts:direct|src/Manager.ts:resolve:2", "src/Editor.ts:at|src/Manager.ts:flatten:5"},
       {"src/Editor.ts:at|src/Manager.ts:resolve:2"},
       "src/Editor.ts"},
      {"script_call_on_a_new_expression_over_lines_is_a_call_on_its_class",
       {{"src/list.ts",
         "export default class BufferList {\n"
         "  add(b: number) {\n"
         "    return this\n"
         "  }\n"
         "  addByte(b: number) {\n"
         "    return this.add(b)\n"
         "  }\n"
         "}\n"
         "export class Other {\n"
         "  addByte(b: number) {\n"
         "    return b\n"
         "  }\n"
         "  get(k: string) {\n"
         "    return k\n"
         "  }\n"
         "}\n"},
        {"src/use.ts",
         "import BufferList from './list'\n"
         "export function copyIn() {\n"
         "  const list = new BufferList()\n"
         "    // text mode\n"
         "    .addByte(0)\n"
         "  return list\n"
         "}\n"
         "export function same() {\n"
         "  return (new BufferList()).addByte(1)\n"
         "}\n"
         "export function runtime() {\n"
         "  return new Map()\n"
         "    .get('k')\n"
         "}\n"}},
       {"src/use.ts:copyIn|src/list.ts:addByte:5", "src/use.ts:same|src/list.ts:addByte:5"},
       {"src/use.ts:copyIn|src/list.ts:addByte:10", "src/use.ts:same|src/list.ts:addByte:10",
        "src/use.ts:runtime|src/list.ts:get:13"},
       "src/use.ts"},
      {"go_call_through_a_module_package_outside_the_repository",
       {{"go.mod", "module github.com/x/y\n\ngo 1.18\n"},
        {"binding/v.go",
         "package binding\n\ntype SliceValidationError []error\n\nfunc (err SliceValidationError) Error() string {\n"
         "\treturn \"\"\n}\n"},
        {"binding/b_test.go",
         "package binding\n\n"
         "import (\n"
         "\t\"testing\"\n\n"
         "\t\"github.com/go-playground/validator/v10\"\n"
         "\t\"github.com/stretchr/testify/assert\"\n"
         ")\n\n"
         "func fails(t *testing.T, err error) {\n"
         "\tassert.Error(t, err)\n"
         "}\n\n"
         "func versioned() {\n"
         "\tvalidator.Error()\n"
         "}\n\n"
         "func typed() string {\n"
         "\te := SliceValidationError{}\n"
         "\treturn e.Error()\n"
         "}\n"}},
       {"binding/b_test.go:typed|binding/v.go:Error:5"},
       {"binding/b_test.go:fails|binding/v.go:Error:5", "binding/b_test.go:versioned|binding/v.go:Error:5"},
       "binding/b_test.go"},
      {"python_call_on_a_class_made_in_place",
       {{"pkg/__init__.py", ""},
        {"pkg/_types.py",
         "class TypeChecker:\n"
         "    def __init__(self, checkers=()):\n"
         "        self.checkers = checkers\n\n"
         "    def remove(self, *types):\n"
         "        return TypeChecker()\n"},
        {"pkg/other.py", "class Bag:\n    def remove(self, x):\n        pass\n"},
        {"pkg/test_types.py",
         "from pkg._types import TypeChecker\n"
         "from pkg import other\n\n\n"
         "def test_remove():\n"
         "    assert TypeChecker({\"two\": 2}).remove(\"two\") == TypeChecker()\n\n\n"
         "def test_module_class():\n"
         "    other.Bag().remove(1)\n\n\n"
         "def test_made_by_a_function():\n"
         "    Made(1).remove(2)\n\n\n"
         "def Made(x):\n"
         "    return x\n"}},
       {"pkg/test_types.py:test_remove|pkg/_types.py:remove:5", "pkg/test_types.py:test_module_class|pkg/other.py:remove:2"},
       {"pkg/test_types.py:test_remove|pkg/other.py:remove:2", "pkg/test_types.py:test_module_class|pkg/_types.py:remove:5",
        "pkg/test_types.py:test_made_by_a_function|pkg/_types.py:remove:5",
        "pkg/test_types.py:test_made_by_a_function|pkg/other.py:remove:2"},
       "pkg/test_types.py"},
      {"python_class_of_a_module_beside_a_namesake_class",
       {{"pathlib.py",
         "class PurePath:\n    def joinpath(self, *args):\n        return self\n\n\n"
         "class Path(PurePath):\n    def exists(self):\n        return True\n"},
        {"zipfile.py",
         "import pathlib\n\n\n"
         "class Path:\n"
         "    def joinpath(self, *other):\n        return self\n\n"
         "    def exists(self):\n        return False\n\n"
         "    def filename(self):\n        return pathlib.Path(self.root).joinpath(self.at)\n\n"
         "    def local(self):\n        p = pathlib.Path(self.root)\n        return p.exists()\n"}},
       {"zipfile.py:filename|pathlib.py:joinpath:2", "zipfile.py:local|pathlib.py:exists:7"},
       {"zipfile.py:filename|zipfile.py:joinpath:5", "zipfile.py:local|zipfile.py:exists:8"},
       "zipfile.py"},
      // `self.x` typed by the class: an annotation in the class body or on
      // `self.x`, or a constructor call assigned to it (`None` aside); two
      // classes assigned to one attribute leave it untyped.
      {"python_attributes_with_written_types",
       {{"pkg/__init__.py", ""},
        {"pkg/parts.py",
         "class Engine:\n    def start(self):\n        pass\n\n\nclass Motor:\n    def start(self):\n        pass\n"},
        {"pkg/car.py",
         "from pkg.parts import Engine, Motor\n"
         "\n\n"
         "class Car:\n"
         "    wheel: Motor\n"
         "\n"
         "    def __init__(self):\n"
         "        self.engine = None\n"
         "        self.engine = Engine()\n"
         "        self.spare: Motor = make()\n"
         "        self.part = Engine()\n"
         "\n"
         "    def go(self):\n"
         "        self.engine.start()\n"
         "\n"
         "    def roll(self):\n"
         "        self.wheel.start()\n"
         "\n"
         "    def fix(self):\n"
         "        self.spare.start()\n"
         "\n"
         "    def swap(self):\n"
         "        self.part = Motor()\n"
         "        self.part.start()\n"
         "\n\n"
         "def make():\n"
         "    return Motor()\n"}},
       {"pkg/car.py:go|pkg/parts.py:start:2", "pkg/car.py:roll|pkg/parts.py:start:7",
        "pkg/car.py:fix|pkg/parts.py:start:7"},
       {"pkg/car.py:go|pkg/parts.py:start:7", "pkg/car.py:roll|pkg/parts.py:start:2",
        "pkg/car.py:fix|pkg/parts.py:start:2", "pkg/car.py:swap|pkg/parts.py:start:2",
        "pkg/car.py:swap|pkg/parts.py:start:7"},
       "pkg/car.py"},
      // python: `self.x = x` from a parameter written `x: T` holds a T; one
      // set only from parameters written without a type holds what any
      // caller passes: the repository's one method of the name, in a file
      // it imports or not, never one the file's imports pick among several,
      // in a subclass in another file too.
      {"python_attributes_set_from_parameters",
       {{"pkg/__init__.py", ""},
        {"pkg/engine.py",
         "class Engine:\n    def start(self):\n        pass\n\n\nclass Motor:\n    def start(self):\n        pass\n"},
        {"pkg/parser.py", "class Parser:\n    def handle_endtag(self):\n        pass\n\n    def feed_tree(self):\n        pass\n"},
        {"pkg/tree.py",
         "class Soup:\n    def handle_endtag(self):\n        pass\n\n    def decompose_all(self):\n        pass\n"},
        {"pkg/builder.py",
         "from pkg import parser\n"
         "from pkg.engine import Engine, Motor\n"
         "\n\n"
         "class Builder:\n"
         "    def __init__(self, engine: Engine):\n"
         "        self.soup = None\n"
         "        self.engine = engine\n"
         "\n"
         "    def initialize(self, soup):\n"
         "        self.soup = soup\n"
         "\n"
         "    def end(self):\n"
         "        self.soup.handle_endtag()\n"
         "\n"
         "    def finish(self):\n"
         "        self.soup.feed_tree()\n"
         "\n"
         "    def run(self):\n"
         "        self.engine.start()\n"
         "\n"
         "    def cleanup(self):\n"
         "        self.soup.decompose_all()\n"},
        {"pkg/sax.py",
         "from pkg import parser\n"
         "from pkg.builder import Builder\n"
         "\n\n"
         "class Sax(Builder):\n"
         "    def end_element(self):\n"
         "        self.soup.handle_endtag()\n"
         "\n"
         "    def feed(self):\n"
         "        self.soup.feed_tree()\n"}},
       {"pkg/builder.py:finish|pkg/parser.py:feed_tree:5", "pkg/builder.py:run|pkg/engine.py:start:2",
        "pkg/sax.py:feed|pkg/parser.py:feed_tree:5",
        "pkg/builder.py:cleanup|pkg/tree.py:decompose_all:5"},
       {"pkg/builder.py:end|pkg/parser.py:handle_endtag:2", "pkg/builder.py:end|pkg/tree.py:handle_endtag:2",
        "pkg/builder.py:run|pkg/engine.py:start:7", "pkg/sax.py:end_element|pkg/parser.py:handle_endtag:2"},
       "pkg/builder.py"},
      // python: `E = Event` at module level makes `event: E` a parameter
      // of class Event; a name assigned twice stands for nothing.
      {"python_a_parameter_written_with_a_module_alias_of_a_class",
       {{"pkg/__init__.py", ""},
        {"pkg/events.py",
         "class Event:\n    def append(self, d):\n        pass\n\n\nclass Other:\n    def append(self, d):\n"
         "        pass\n"},
        {"pkg/keys.py",
         "from pkg.events import Event, Other\n"
         "\n"
         "E = Event\n"
         "O = Other\n"
         "O = Event\n"
         "\n\n"
         "def handle(event: E, d):\n"
         "    event.append(d)\n"
         "\n\n"
         "def either(event: O, d):\n"
         "    event.append(d)\n"}},
       {"pkg/keys.py:handle|pkg/events.py:append:2"},
       {"pkg/keys.py:handle|pkg/events.py:append:7", "pkg/keys.py:either|pkg/events.py:append:2",
        "pkg/keys.py:either|pkg/events.py:append:7"},
       "pkg/keys.py"},
      // `self.func = func` in a method: `self.func(..)` calls the value the
      // instance holds, never another class's `func` of the file or of the
      // repository; the class's own methods and attributes no method of
      // the class assigns still bind.
      // `self.write = self.framer.write` with `self.framer = Framer()`:
      // `self.write(..)` runs Framer's `write`, not the file's other
      // `write`; a value read off a parameter binds nothing. A class that
      // defines the method itself keeps it: it runs until, or unless, the
      // assignment replaces it (`self._release = lock._release` in a try).
      {"python_self_attribute_holding_a_bound_method_or_shadowing_its_own",
       {{"pkg/__init__.py", ""},
        {"pkg/frames.py",
         "class Framer:\n"
         "    def write(self, data):\n"
         "        pass\n"
         "\n\n"
         "class Unframer:\n"
         "    def read(self, n):\n"
         "        pass\n"
         "\n"
         "    def write(self, data):\n"
         "        pass\n"},
        {"pkg/pickler.py",
         "from .frames import Framer\n"
         "\n\n"
         "class Pickler:\n"
         "    def __init__(self, file):\n"
         "        self.framer = Framer()\n"
         "        self.write = self.framer.write\n"
         "        self.read = file.read\n"
         "\n"
         "    def dump(self, obj):\n"
         "        self.write(obj)\n"
         "        self.read(1)\n"
         "\n\n"
         "class Condition:\n"
         "    def __init__(self, lock):\n"
         "        try:\n"
         "            self._release = lock._release\n"
         "        except AttributeError:\n"
         "            pass\n"
         "\n"
         "    def _release(self):\n"
         "        pass\n"
         "\n"
         "    def wait(self):\n"
         "        self._release()\n"}},
       {"pkg/pickler.py:dump|pkg/frames.py:write:2", "pkg/pickler.py:wait|pkg/pickler.py:_release:22"},
       {"pkg/pickler.py:dump|pkg/frames.py:write:10", "pkg/pickler.py:dump|pkg/frames.py:read:7"},
       "pkg/pickler.py"},
      // `self.v = v or RequestValidator()`: the class written for the
      // attribute's default is the one its calls reach, not another
      // `validate_user` the file imports.
      {"python_self_attribute_defaulting_to_a_made_object_takes_its_class",
       {{"pkg/__init__.py", ""},
        {"pkg/validator.py", "class RequestValidator:\n    def validate_user(self, r):\n        pass\n"},
        {"pkg/other.py", "class Other:\n    def validate_user(self, r):\n        pass\n"},
        {"pkg/grant.py",
         "from .validator import RequestValidator\n"
         "from .other import Other\n"
         "\n\n"
         "class Grant:\n"
         "    def __init__(self, request_validator=None):\n"
         "        self.request_validator = request_validator or RequestValidator()\n"
         "\n"
         "    def check(self, r):\n"
         "        self.request_validator.validate_user(r)\n"}},
       {"pkg/grant.py:check|pkg/validator.py:validate_user:2"},
       {"pkg/grant.py:check|pkg/other.py:validate_user:2"},
       "pkg/grant.py"},
      {"python_self_attribute_a_base_of_another_file_types",
       {{"pkg/__init__.py", ""},
        {"pkg/validator.py", "class RequestValidator:\n    def validate_user(self, r):\n        pass\n"},
        {"pkg/other.py",
         "class RequestValidator:\n    def validate_user(self, r):\n        pass\n\n\n"
         "class Store:\n    def save(self):\n        pass\n"},
        {"pkg/base.py",
         "from .validator import RequestValidator\n"
         "\n\n"
         "class Store:\n"
         "    def save(self):\n"
         "        pass\n"
         "\n\n"
         "class GrantBase:\n"
         "    store: Store\n"
         "\n"
         "    def __init__(self, request_validator=None):\n"
         "        self.request_validator = request_validator or RequestValidator()\n"},
        {"pkg/grant.py",
         "from .base import GrantBase\n"
         "\n\n"
         "class CodeGrant(GrantBase):\n"
         "    def check(self, r):\n"
         "        self.request_validator.validate_user(r)\n"
         "        self.store.save()\n"
         "\n\n"
         "class OwnGrant(GrantBase):\n"
         "    def __init__(self, v):\n"
         "        self.request_validator = v\n"
         "\n"
         "    def own_check(self, r):\n"
         "        self.request_validator.validate_user(r)\n"}},
       {"pkg/grant.py:check|pkg/validator.py:validate_user:2", "pkg/grant.py:check|pkg/base.py:save:5"},
       {"pkg/grant.py:check|pkg/other.py:validate_user:2", "pkg/grant.py:check|pkg/other.py:save:7",
        "pkg/grant.py:own_check|pkg/validator.py:validate_user:2"},
       "pkg/grant.py"},
      {"python_self_attribute_holding_a_value_binds_no_namesake",
       {{"pkg/__init__.py", ""},
        {"pkg/curry.py",
         "class Curry:\n"
         "    @property\n"
         "    def func(self):\n"
         "        return self._f\n"
         "    def handler(self):\n"
         "        pass\n"
         "\n\n"
         "class Excepts:\n"
         "    def __init__(self, func, handler=None):\n"
         "        self.func = func\n"
         "        self.handler = handler\n"
         "\n"
         "    def __call__(self, x):\n"
         "        try:\n"
         "            return self.func(x)\n"
         "        except ValueError:\n"
         "            return self.handler(x)\n"
         "\n"
         "    def check(self):\n"
         "        return self.own()\n"
         "\n"
         "    def own(self):\n"
         "        pass\n"},
        {"pkg/wrapped.py",
         "class Wrapped:\n"
         "    def __init__(self, func):\n"
         "        self.func = func\n"
         "\n"
         "    def __call__(self, x):\n"
         "        return self.func(x)\n"}},
       {"pkg/curry.py:check|pkg/curry.py:own:23"},
       {"pkg/curry.py:__call__|pkg/curry.py:func:3", "pkg/curry.py:__call__|pkg/curry.py:handler:5",
        "pkg/wrapped.py:__call__|pkg/curry.py:func:3"},
       "pkg/wrapped.py"},
      // `object.__new__(cls)`, `dict.fromkeys(..)`: a builtin class's own
      // method, not the repository's one method of that name; a class of
      // the file named like a builtin is the file's.
      {"python_builtin_classes_as_qualifiers_bind_no_namesake",
       {{"pkg/__init__.py", ""},
        {"pkg/sorted.py",
         "class SortedList:\n"
         "    def __new__(cls, key=None):\n"
         "        return object.__new__(cls)\n"
         "    def fromkeys(self):\n"
         "        pass\n"},
        {"pkg/sets.py",
         "from pkg.sorted import SortedList\n"
         "\n\n"
         "class SortedSet(SortedList):\n"
         "    @classmethod\n"
         "    def _fromset(cls, values):\n"
         "        made = object.__new__(cls)\n"
         "        return dict.fromkeys(values)\n"},
        {"pkg/shadow.py",
         "class str:\n"
         "    def fromkeys(self):\n"
         "        pass\n"
         "\n\n"
         "def use():\n"
         "    return str.fromkeys()\n"}},
       {"pkg/shadow.py:use|pkg/shadow.py:fromkeys:2"},
       {"pkg/sets.py:_fromset|pkg/sorted.py:__new__:2",
        "pkg/sets.py:_fromset|pkg/sorted.py:fromkeys:4"},
       "pkg/sets.py"},
      {"python_import_of_a_function_beside_a_class_named_alike",
       {{"pkg/__init__.py", ""},
        {"pkg/items.py",
         "class Item:\n    def is_table(self):\n        return False\n\n\n"
         "def item(value):\n    return Item()\n"},
        {"pkg/container.py",
         "from pkg.items import Item\n"
         "from pkg.items import item as _item\n\n\n"
         "def append(value):\n"
         "    if not isinstance(value, Item):\n"
         "        value = _item(value)\n"
         "    return value\n"}},
       {"pkg/container.py:append|pkg/items.py:item:6"},
       {"pkg/container.py:append|pkg/items.py:Item:1"},
       "pkg/container.py"},
      {"python_import_of_an_overloaded_function",
       {{"pkg/__init__.py", ""},
        {"pkg/api.py",
         "from typing import overload\n\n\n"
         "@overload\ndef parse(value: int) -> int:\n    ...\n\n\n"
         "@overload\ndef parse(value: str) -> str:\n    ...\n\n\n"
         "def parse(value):\n    return value\n"},
        {"pkg/run.py", "from pkg.api import parse as _parse\n\n\ndef run(x):\n    return _parse(x)\n"}},
       {"pkg/run.py:run|pkg/api.py:parse:14"},
       {"pkg/run.py:run|pkg/api.py:parse:5", "pkg/run.py:run|pkg/api.py:parse:10"},
       "pkg/run.py"},
      {"kotlin_typed_parameters",
       {{"Pump.kt", "class Pump {\n  fun prime() {}\n}\nclass Valve {\n  fun prime() {}\n}\n"},
        {"Run.kt", "fun run(p: Pump) {\n  p.prime()\n}\n"}},
       {"Run.kt:run|Pump.kt:prime:2"},
       {"Run.kt:run|Pump.kt:prime:5"},
       "Run.kt"},
      // A function literal's or lambda's parameters and locals hide the
      // enclosing function's names of the same name inside it only: a
      // library value there binds no namesake, and the function's own
      // typed names keep their types around it.
      {"go_func_literal_parameters_hide_the_function_names",
       {{"go.mod", "module example.com/m\n"},
        {"mux.go",
         "package m\n\ntype Mux struct{}\n\nfunc (mx *Mux) Context() {}\nfunc (mx *Mux) Use() {}\n\n"
         "type Conn struct{}\n\nfunc (c *Conn) Close() {}\n\ntype File struct{}\n\nfunc (f *File) Close() {}\n"},
        {"serve.go",
         "package m\n"
         "\n"
         "import \"net/http\"\n"
         "\n"
         "func Serve(r *Mux) {\n"
         "\thandle := func(w http.ResponseWriter, r *http.Request) {\n"
         "\t\tr.Context()\n"
         "\t}\n"
         "\t_ = handle\n"
         "\tr.Use()\n"
         "}\n"
         "\n"
         "func Shut(c *Conn) {\n"
         "\tc.Close()\n"
         "\tfunc() {\n"
         "\t\tc := &File{}\n"
         "\t\tc.Close()\n"
         "\t}()\n"
         "}\n"}},
       {"serve.go:Serve|mux.go:Use:6", "serve.go:Shut|mux.go:Close:10", "serve.go:Shut|mux.go:Close:14"},
       {"serve.go:Serve|mux.go:Context:5"},
       "serve.go"},
      // A _test.go file is built with its package's tests only: a method
      // defined there is out of reach of the package's other files.
      {"go_test_files_out_of_reach_of_the_package",
       {{"go.mod", "module example.com/m\n"},
        {"run.go", "package m\n\ntype thing struct{}\n\nfunc get() *thing { return nil }\n\nfunc Fail() {\n\th := get()\n\th.Helper()\n}\n"},
        {"run_test.go",
         "package m\n\ntype outputT struct{}\n\nfunc (t *outputT) Helper() {}\n\nfunc pick() *outputT { return nil }\n\n"
         "func TestFail() {\n\to := pick()\n\to.Helper()\n}\n"}},
       {"run_test.go:TestFail|run_test.go:Helper:5"},
       {"run.go:Fail|run_test.go:Helper:5"},
       "run.go"},
      // A type written without a package is the caller's package's or a
      // builtin's: another folder's `error` is never `err error`'s.
      {"go_unqualified_types_of_another_package_bind_nothing",
       {{"go.mod", "module example.com/m\n"},
        {"testdata/predeclared.go", "package testdata\n\ntype error struct{}\n\nfunc (e *error) Error() string { return \"\" }\n"},
        {"conn.go", "package m\n\ntype Conn struct{}\n\nfunc (c *Conn) Error() string { return \"\" }\n"},
        {"check.go",
         "package m\n\nfunc Check(err error) {\n\t_ = err.Error()\n}\n\nfunc Use(c *Conn) {\n\t_ = c.Error()\n}\n"}},
       {"check.go:Use|conn.go:Error:5"},
       {"check.go:Check|testdata/predeclared.go:Error:5", "check.go:Check|conn.go:Error:5"},
       "check.go"},
      // A chain on a local written with another package's type, or a call
      // through a field written so, is that package's; a field of this
      // package's type goes by name.
      {"go_chains_on_library_typed_locals_and_fields_bind_nothing",
       {{"go.mod", "module example.com/m\n"},
        {"util.go",
         "package m\n\ntype key struct{}\n\nfunc (k *key) String() string { return \"\" }\nfunc (k *key) Value(x int) {}\n"},
        {"log.go",
         "package m\n"
         "\n"
         "import (\n"
         "\t\"bytes\"\n"
         "\t\"net/http\"\n"
         ")\n"
         "\n"
         "type entry struct {\n"
         "\tbuf *bytes.Buffer\n"
         "\tk   *key\n"
         "}\n"
         "\n"
         "func (l *entry) Write() {\n"
         "\tl.buf.String()\n"
         "}\n"
         "\n"
         "func (l *entry) Name() {\n"
         "\tl.k.Value(1)\n"
         "}\n"
         "\n"
         "func Handle(r *http.Request) {\n"
         "\tr.Context().Value(1)\n"
         "}\n"}},
       {"log.go:Name|util.go:Value:6"},
       {"log.go:Write|util.go:String:5", "log.go:Handle|util.go:Value:6"},
       "log.go"},
      // A class imported by name lends the methods it inherits from the
      // repository's classes to calls on unknown receivers; a file that
      // imports no such class reaches none of them.
      {"python_methods_inherited_by_an_imported_class_are_in_reach",
       {{"pkg/__init__.py", ""},
        {"pkg/base.py", "class Node:\n    def walk_up(self):\n        return None\n"},
        {"pkg/leaf.py", "from pkg.base import Node\n\n\nclass Leaf(Node):\n    pass\n"},
        {"pkg/use.py", "from pkg.leaf import Leaf\n\n\ndef up(x):\n    return x.walk_up()\n"},
        {"pkg/other.py", "import os\n\n\ndef up2(x):\n    return x.walk_up()\n"}},
       {"pkg/use.py:up|pkg/base.py:walk_up:2"},
       {"pkg/other.py:up2|pkg/base.py:walk_up:2"},
       "pkg/use.py"},
      // A Java field's written type types the calls on it, bare or through
      // `this`, wherever in the class it is declared: a library type's
      // method binds no namesake.
      {"java_typed_fields",
       {{"src/Args.java", "class Args {\n  Object get(int i) { return null; }\n}\n"},
        {"src/Pump.java", "class Pump {\n  void prime() {}\n}\n"},
        {"src/Valve.java", "class Valve {\n  void prime() {}\n}\n"},
        {"src/Holder.java",
         "import java.util.List;\n\n"
         "class Holder {\n"
         "  private List<Args> parts;\n"
         "  void first() {\n"
         "    parts.get(0);\n"
         "  }\n"
         "  void run() {\n"
         "    this.valve.prime();\n"
         "  }\n"
         "  void fill() {\n"
         "    pump.prime();\n"
         "  }\n"
         "  private Valve valve;\n"
         "  private Pump pump;\n"
         "}\n"}},
       {"src/Holder.java:run|src/Valve.java:prime:2", "src/Holder.java:fill|src/Pump.java:prime:2"},
       {"src/Holder.java:first|src/Args.java:get:2", "src/Holder.java:run|src/Pump.java:prime:2",
        "src/Holder.java:fill|src/Valve.java:prime:2"},
       "src/Holder.java"},
      {"python_lambda_parameters_hide_the_function_names",
       {{"pkg/__init__.py", ""},
        {"pkg/parts.py", "class Engine:\n    def start(self):\n        pass\n\n\nclass Motor:\n    def start(self):\n        pass\n"},
        {"pkg/run.py",
         "from pkg.parts import Engine, Motor\n\n\n"
         "def run(items):\n"
         "    pick = lambda engine: engine.start()\n"
         "    engine: Engine = make()\n"
         "    engine.start()\n"}},
       {"pkg/run.py:run|pkg/parts.py:start:2"},
       {"pkg/run.py:run|pkg/parts.py:start:7"},
       "pkg/run.py"},
      // A Python receiver of unknown type never binds a namesake of a
      // set's method; another method of the name in reach it still does.
      {"python_set_methods_on_unknown_receivers",
       {{"pkg/__init__.py", ""},
        {"pkg/util.py",
         "class SetLikeDict(dict):\n    def union(self, other):\n        return self\n\n"
         "    def render(self):\n        return None\n"},
        {"pkg/use.py",
         "from pkg.util import SetLikeDict\n\n\ndef names(a, b):\n    return a.difference(b).union(b)\n\n\n"
         "def show(ns):\n    return ns.render()\n"}},
       {"pkg/use.py:show|pkg/util.py:render:5"},
       {"pkg/use.py:names|pkg/util.py:union:2"},
       "pkg/use.py"},
      // A Java class imported from outside the repository: its static
      // calls and what they return bind no namesake here; a class of the
      // repository imported by name still types its static calls.
      {"java_static_calls_on_library_classes",
       {{"src/app/Http.java", "package app;\nclass Http {\n  Http build() { return this; }\n  static Http parse(String s) { return null; }\n}\n"},
        {"src/app/util/Paths.java", "package app.util;\npublic class Paths {\n  public static String clean(String s) { return s; }\n}\n"},
        {"src/app/Load.java",
         "package app;\n\nimport android.net.Uri;\nimport app.util.Paths;\n\nclass Load {\n"
         "  String run(String url) {\n"
         "    Uri.parse(url);\n"
         "    Uri.parse(url).buildUpon().build();\n"
         "    return Paths.clean(url);\n"
         "  }\n}\n"}},
       {"src/app/Load.java:run|src/app/util/Paths.java:clean:3"},
       {"src/app/Load.java:run|src/app/Http.java:parse:4", "src/app/Load.java:run|src/app/Http.java:build:3"},
       "src/app/Load.java"},
      // A Java receiver whose type is written away from the call: the
      // return type a method's head writes (below its annotations too), a
      // cast, the bases of `super`. A library type binds no namesake. A
      // nested class's bare call reaches its outer class's static method.
      {"java_call_results_casts_and_super_take_their_written_types",
       {{"src/app/Host.java",
         "package app;\n\nimport android.app.Activity;\n\npublic interface Host {\n"
         "  public abstract Activity getActivity();\n  Pump pump();\n}\n"},
        {"src/app/HostImpl.java",
         "package app;\n\nimport android.app.Activity;\n\nclass HostImpl implements Host {\n"
         "  @Override\n  public Activity getActivity() { return null; }\n"
         "  @Override\n  public Pump pump() { return null; }\n}\n"},
        {"src/app/Queue.java", "package app;\nclass Queue {\n  void runOnUiThread(Runnable r) {}\n}\n"},
        {"src/app/Store.java", "package app;\nclass Store {\n  void put(Object k, Object v) {}\n}\n"},
        {"src/app/Door.java", "package app;\nclass Door {\n  void close() {}\n}\n"},
        {"src/app/Pump.java", "package app;\nclass Pump {\n  void prime() {}\n}\n"},
        {"src/app/Valve.java", "package app;\nclass Valve {\n  void prime() {}\n}\n"},
        {"src/app/Parent.java", "package app;\nclass Parent {\n  void open() {}\n}\n"},
        {"src/app/Gate.java", "package app;\nclass Gate {\n  void open() {}\n}\n"},
        {"src/app/Child.java", "package app;\nclass Child extends Parent {\n  void open() {\n    super.open();\n  }\n}\n"},
        {"src/app/Plugin.java",
         "package app;\n\nimport android.app.Fragment;\nimport java.util.Map;\n\nclass Plugin extends Fragment {\n"
         "  Host host;\n"
         "  void run(Object o) {\n"
         "    host.getActivity().runOnUiThread(null);\n"
         "    host.pump().prime();\n"
         "    ((Map) o).put(1, 2);\n"
         "    ((Valve) o).prime();\n"
         "    super.close();\n"
         "  }\n"
         "  static void reload() {}\n"
         "  static class Builder {\n    void build() {\n      reload();\n    }\n  }\n}\n"}},
       {"src/app/Plugin.java:run|src/app/Pump.java:prime:3", "src/app/Plugin.java:run|src/app/Valve.java:prime:3",
        "src/app/Child.java:open|src/app/Parent.java:open:3", "src/app/Plugin.java:build|src/app/Plugin.java:reload:15"},
       {"src/app/Plugin.java:run|src/app/Queue.java:runOnUiThread:3", "src/app/Plugin.java:run|src/app/Store.java:put:3",
        "src/app/Plugin.java:run|src/app/Door.java:close:3"},
       "src/app/Plugin.java"},
      // A Java bare call reaches what the class inherits from the bases of
      // the repository before its outer classes' members, a base the file
      // declares before a namesake class elsewhere, and no private member;
      // a library base (`AbstractList`) and java.lang's classes (`Double`,
      // `System`) bind no namesake here.
      {"java_bare_calls_reach_inherited_members_before_outer_classes",
       {{"src/app/Source.java",
         "package app;\npublic abstract class Source<E, F> {\n  public final Object getSource() { return null; }\n"
         "  protected final void bind(Object o) {}\n  private boolean eq(Object o) { return false; }\n}\n"},
        {"src/app/Other.java",
         "package app;\nclass Other {\n  Object getSource() { return null; }\n  void removeRange(int a, int b) {}\n"
         "  int compare(double a, double b) { return 0; }\n  String getProperty(String k) { return k; }\n}\n"},
        {"src/app/Filtered.java",
         "package app;\n\nimport java.util.AbstractList;\n\n"
         "public final class Filtered<E> extends Source<E, E>{\n"
         "  void bind(Object o) {}\n"
         "  Object get(int i) {\n    return getSource();\n  }\n"
         "  private class Wrapper extends Source<E, E> {\n    Wrapper(Object o) {\n      bind(o);\n      eq(o);\n    }\n  }\n"
         "  static class Rows extends AbstractList<Object> {\n"
         "    void trim() {\n"
         "      removeRange(0, 1);\n"
         "      int c = Double.compare(1.0, 2.0);\n"
         "      String v = System.getProperty(\"x\");\n"
         "    }\n"
         "    public Object get(int i) { return null; }\n"
         "    public int size() { return 0; }\n"
         "  }\n"
         "  static boolean eq(Object o) { return true; }\n}\n"},
        {"src/app/Ring.java",
         "package app;\nclass Ring {\n  Object succ(Object p) { return p; }\n"
         "  abstract class Walk {\n    abstract Object next(Object p);\n  }\n"
         "  class Step extends Walk {\n    Object next(Object p) { return succ(p); }\n  }\n}\n"},
        {"src/app/Chain.java",
         "package app;\nclass Chain {\n  abstract class Walk {\n    Object succ(Object p) { return p; }\n  }\n}\n"}},
       {"src/app/Filtered.java:get|src/app/Source.java:getSource:3", "src/app/Filtered.java:Wrapper|src/app/Source.java:bind:4",
        "src/app/Filtered.java:Wrapper|src/app/Filtered.java:eq:25", "src/app/Ring.java:next|src/app/Ring.java:succ:3"},
       {"src/app/Filtered.java:Wrapper|src/app/Filtered.java:bind:6", "src/app/Filtered.java:trim|src/app/Other.java:removeRange:4",
        "src/app/Filtered.java:trim|src/app/Other.java:compare:5",
        "src/app/Filtered.java:trim|src/app/Other.java:getProperty:6", "src/app/Filtered.java:Wrapper|src/app/Source.java:eq:5",
        "src/app/Ring.java:next|src/app/Chain.java:succ:4"},
       "src/app/Filtered.java"},
      // A Java bare call of a method a static import brings in, by name or
      // with `*`, and of an interface's default method the class inherits.
      {"java_static_imports_and_default_methods",
       {{"src/a/Util.java",
         "package a;\n\npublic final class Util {\n  public static int clamp(int v) { return v; }\n"
         "  public static int twice(int v) { return 2 * v; }\n}\n"},
        {"src/a/Maths.java", "package a;\n\npublic final class Maths {\n  public static int twice(int v) { return 2 * v; }\n}\n"},
        {"src/a/Other.java",
         "package a;\n\nclass Other {\n  static int clamp(int v) { return v; }\n  static int twice(int v) { return v; }\n"
         "  int area() { return 1; }\n}\n"},
        {"src/b/Use.java",
         "package b;\n\nimport static a.Util.clamp;\nimport static a.Maths.*;\n\n"
         "interface Shape {\n  default int area() { return 0; }\n}\n\n"
         "class Use implements Shape {\n  int run(int v) {\n    return clamp(v) + twice(v) + area();\n  }\n}\n"}},
       {"src/b/Use.java:run|src/a/Util.java:clamp:4", "src/b/Use.java:run|src/a/Maths.java:twice:4",
        "src/b/Use.java:run|src/b/Use.java:area:7"},
       {"src/b/Use.java:run|src/a/Other.java:clamp:4", "src/b/Use.java:run|src/a/Util.java:twice:5",
        "src/b/Use.java:run|src/a/Other.java:twice:5", "src/b/Use.java:run|src/a/Other.java:area:6"},
       "src/b/Use.java"},
      // A call in a Java anonymous class's body, bare or on `this` or
      // `super`, reaches the class the body extends before the class around
      // it, unless the body defines the method itself; a library's class
      // (`Runnable`) leaves it to the class around.
      {"java_anonymous_classes_call_the_class_they_extend",
       {{"src/app/Binding.java",
         "package app;\npublic abstract class Binding {\n  protected final void bind(Object o) {}\n"
         "  protected final void unbind(Object o) {}\n  protected abstract double computeValue();\n}\n"},
        {"src/app/Holder.java",
         "package app;\n\npublic class Holder {\n"
         "  void bind(Object o) {}\n  void unbind(Object o) {}\n  void helper() {}\n\n"
         "  Binding make(final Object dep) {\n"
         "    return new Binding() {\n"
         "      {\n        bind(dep);\n      }\n\n"
         "      @Override\n      protected double computeValue() {\n"
         "        helper();\n        super.unbind(dep);\n        return 0.0;\n      }\n\n"
         "      void dispose() {\n        this.unbind(dep);\n        computeValue();\n      }\n"
         "    };\n  }\n\n"
         "  Runnable task() {\n"
         "    return new Runnable() {\n      public void run() {\n        helper();\n      }\n    };\n  }\n}\n"}},
       {"src/app/Holder.java:make|src/app/Binding.java:bind:3", "src/app/Holder.java:computeValue|src/app/Binding.java:unbind:4",
        "src/app/Holder.java:dispose|src/app/Binding.java:unbind:4", "src/app/Holder.java:computeValue|src/app/Holder.java:helper:6",
        "src/app/Holder.java:run|src/app/Holder.java:helper:6", "src/app/Holder.java:dispose|src/app/Holder.java:computeValue:14"},
       {"src/app/Holder.java:make|src/app/Holder.java:bind:4", "src/app/Holder.java:dispose|src/app/Holder.java:unbind:5",
        "src/app/Holder.java:computeValue|src/app/Holder.java:unbind:5",
        "src/app/Holder.java:dispose|src/app/Binding.java:computeValue:5"},
       "src/app/Holder.java"},
      // python: `super().m()` and `super(C, self).m()` reach the bases C
      // names, a library base (`dict`) no namesake; an untyped receiver
      // binds no method of its own file while a file it does not import
      // holds another of the name.
      {"python_super_calls_and_namesakes_out_of_reach",
       {{"pkg/__init__.py", ""},
        {"pkg/lookup.py", "class Lookup:\n    def get_template(self, uri):\n        return uri\n"},
        {"pkg/multi.py",
         "class Other:\n    def __contains__(self, key):\n        return False\n\n    def reseed(self):\n        pass\n\n\n"
         "class Base:\n    def reseed(self):\n        pass\n\n\n"
         "class Multi(dict):\n    def has(self, k):\n        return super(Multi, self).__contains__(k)\n\n\n"
         "class Child(Base):\n    def reseed(self):\n        super().reseed()\n\n\n"
         "class Namespace:\n    def get_template(self, uri):\n        return _lookup(self.context, uri)\n\n\n"
         "def _lookup(context, uri):\n    lookup = context.lookup\n    return lookup.get_template(uri)\n"}},
       {"pkg/multi.py:reseed|pkg/multi.py:reseed:10"},
       {"pkg/multi.py:has|pkg/multi.py:__contains__:2", "pkg/multi.py:_lookup|pkg/multi.py:get_template:25"},
       "pkg/multi.py"},
      // python: a call on what a function returns takes the type its head
      // annotates (over several lines too, through quotes, Optional and
      // `| None`); a library type binds no namesake. A parameter written
      // `T | None` or `t.Optional["T"]` is a T; a function annotated with
      // nothing changes nothing.
      {"python_call_results_take_their_annotated_return_types",
       {{"pkg/__init__.py", ""},
        {"pkg/results.py",
         "from typing import Optional\n\n\nclass ParseResults:\n    def as_list(self):\n        return []\n\n\n"
         "def make(text) -> ParseResults:\n    return ParseResults()\n\n\n"
         "def maybe(\n    text,\n) -> Optional[\"ParseResults\"]:\n    return None\n\n\n"
         "def name_of(x) -> str:\n    return x\n\n\ndef plain(x):\n    return x\n"},
        {"pkg/other.py",
         "class Other:\n    def as_list(self):\n        return []\n\n    def render(self):\n        return None\n"},
        {"pkg/use.py",
         "import typing as t\n\nfrom pkg.other import Other\nfrom pkg.results import ParseResults, make, maybe, name_of, plain\n\n\n"
         "def first(text):\n    return make(text).as_list()\n\n\n"
         "def second(text):\n    r = maybe(text)\n    return r.as_list()\n\n\n"
         "def third(text):\n    n = name_of(text)\n    return n.render()\n\n\n"
         "def fourth(p: ParseResults | None):\n    return p.as_list()\n\n\n"
         "def fifth(text):\n    return plain(text).render()\n\n\n"
         "def sixth(p: t.Optional[\"ParseResults\"]):\n    return p.as_list()\n"}},
       {"pkg/use.py:first|pkg/results.py:as_list:5", "pkg/use.py:second|pkg/results.py:as_list:5",
        "pkg/use.py:fourth|pkg/results.py:as_list:5", "pkg/use.py:fifth|pkg/other.py:render:5",
        "pkg/use.py:sixth|pkg/results.py:as_list:5"},
       {"pkg/use.py:third|pkg/other.py:render:5", "pkg/use.py:first|pkg/other.py:as_list:2"},
       "pkg/use.py"},
      // python: a package's __init__.py passes on what it imports from its
      // submodules (by name, renamed, by absolute path, through `import *`
      // and through another package); a name it defines itself wins, and
      // `import *` passes no underscore name.
      {"python_package_init_passes_on_submodule_names",
       {{"mylib/__init__.py",
         "from .case import skip, skipIf\nfrom .util import *\nfrom mylib.extra import tidy as clean\n"
         "from .own import own\n\n\ndef own():\n    pass\n"},
        {"mylib/case.py", "def skip(reason):\n    pass\n\n\ndef skipIf(cond, reason):\n    return skip(reason)\n"},
        {"mylib/util.py", "def helper():\n    pass\n\n\ndef _hidden():\n    pass\n"},
        {"mylib/extra.py", "def tidy():\n    pass\n"},
        {"mylib/own.py", "def own():\n    pass\n"},
        {"outer/__init__.py", "from mylib import skip as skip_it\n"},
        {"top.py",
         "import mylib\nimport mylib as ml\nimport outer\nfrom mylib import skip, clean\n\n\n"
         "def run(r):\n    skip(r)\n    mylib.skipIf(True, r)\n    ml.helper()\n    clean()\n    mylib.own()\n"
         "    ml._hidden()\n\n\ndef chain(r):\n    outer.skip_it(r)\n"}},
       {"top.py:run|mylib/case.py:skip:1", "top.py:run|mylib/case.py:skipIf:5", "top.py:run|mylib/util.py:helper:1",
        "top.py:run|mylib/extra.py:tidy:1", "top.py:run|mylib/__init__.py:own:7", "top.py:chain|mylib/case.py:skip:1"},
       {"top.py:run|mylib/own.py:own:1", "top.py:run|mylib/util.py:_hidden:5"},
       "top.py"},
      // python: `from pkg import *` brings in what pkg's __init__.py
      // imports (renamed, or through its own `import *`), no underscore
      // name; a package is its __init__.py, never a `mod.py` or `index.py`
      // in its folder; two star imports passing on different definitions
      // bind neither; a submodule passed on under a name is that file.
      {"python_star_import_of_a_package_takes_what_its_init_passes_on",
       {{"pkg/__init__.py",
         "from .mod import alpha, beta as gamma\nfrom .star import *\nfrom . import star as helpers\n"},
        {"pkg/mod.py", "def alpha():\n    pass\n\n\ndef beta():\n    pass\n"},
        {"pkg/star.py", "def delta():\n    pass\n\n\ndef _priv():\n    pass\n"},
        {"pkg/index.py", "def alpha():\n    pass\n"},
        {"other/__init__.py", "def delta():\n    pass\n"},
        {"caller.py",
         "from pkg import *\n\n\ndef run():\n    alpha()\n    gamma()\n    delta()\n    _priv()\n"},
        {"named.py",
         "import pkg\nfrom pkg import helpers\n\n\ndef go():\n    pkg.gamma()\n    pkg.beta()\n    helpers.delta()\n"},
        {"both.py", "from pkg import *\nfrom other import *\n\n\ndef both():\n    delta()\n"}},
       {"caller.py:run|pkg/mod.py:alpha:1", "caller.py:run|pkg/mod.py:beta:5", "caller.py:run|pkg/star.py:delta:1",
        "named.py:go|pkg/mod.py:beta:5", "named.py:go|pkg/star.py:delta:1"},
       {"caller.py:run|pkg/star.py:_priv:5", "caller.py:run|pkg/index.py:alpha:1", "both.py:both|pkg/star.py:delta:1",
        "both.py:both|other/__init__.py:delta:1"},
       "caller.py"},
      // python: a module a package's __init__.py passes on (`from . import
      // tools`, `import pkg.impl as helpers`) is reached through the
      // package's name (`pkg.tools.work()`) and imported by its name.
      {"python_a_module_a_package_passes_on_through_a_dotted_qualifier",
       {{"pkg/__init__.py", "from . import tools\nimport pkg.impl as helpers\n"},
        {"pkg/tools.py", "def work():\n    return 1\n"},
        {"pkg/impl.py", "def assist():\n    return 2\n"},
        {"other.py", "def work():\n    return 3\n\n\ndef assist():\n    return 4\n"},
        {"app/__init__.py", ""},
        {"app/main.py",
         "import pkg\nfrom pkg import helpers\n\n\ndef dotted():\n    return pkg.tools.work()\n\n\n"
         "def dotted_alias():\n    return pkg.helpers.assist()\n\n\ndef through_name():\n    return helpers.assist()\n\n\n"
         "def missing():\n    return pkg.absent.work()\n"}},
       {"app/main.py:dotted|pkg/tools.py:work:1", "app/main.py:dotted_alias|pkg/impl.py:assist:1",
        "app/main.py:through_name|pkg/impl.py:assist:1"},
       {"app/main.py:dotted|other.py:work:1", "app/main.py:missing|pkg/tools.py:work:1",
        "app/main.py:missing|other.py:work:1"},
       "app/main.py"},
      // python: two packages importing a name from each other bind it to
      // nothing, nor to a namesake elsewhere.
      {"python_reexport_cycle_binds_nothing",
       {{"a/__init__.py", "from b import x\n"},
        {"b/__init__.py", "from a import x\n"},
        {"c.py", "def x():\n    pass\n"},
        {"top.py", "import a\nfrom b import x\n\n\ndef go():\n    x()\n    a.x()\n"}},
       {},
       {"top.py:go|c.py:x:1"},
       "top.py"},
      // A Go value of another package's type made by `new`, or read off a
      // field this file's structs write with one (`value *big.Int`), binds
      // no method of the repository.
      {"go_new_values_and_library_typed_fields",
       {{"num/num.go",
         "package num\n\nimport \"math/big\"\n\ntype Decimal struct {\n\tvalue *big.Int\n}\n\n"
         "func (d Decimal) Sign() int { return 0 }\n\n"
         "func (d Decimal) Mul(e Decimal) Decimal { return d }\n\n"
         "func (d Decimal) Round() Decimal { return d }\n\n"
         "func (d Decimal) Bank() int {\n\tround := d.Round()\n\tn := new(big.Int).Mul(nil, nil)\n\t_ = n\n"
         "\treturn round.value.Sign()\n}\n"}},
       {"num/num.go:Bank|num/num.go:Round:13"},
       {"num/num.go:Bank|num/num.go:Mul:11", "num/num.go:Bank|num/num.go:Sign:9"},
       "num/num.go"},
      {"go_methods_of_embedded_structs_and_functions_named_like_keywords",
       {{"go.mod", "module example.com/m\n"},
        {"mixins.go",
         "package m\n\ntype completions struct{ hints []string }\n\n"
         "func (c *completions) addHint(h string) { c.hints = append(c.hints, h) }\n\n"
         "type envar struct{ name string }\n\n"
         "func (e *envar) splitEnvar() []string { return nil }\n\n"
         "type Value interface {\n\tGet() string\n}\n\n"
         "type text struct{}\n\nfunc (t text) Get() string { return \"\" }\n"},
        {"args.go",
         "package m\n\ntype Arg struct {\n\tcompletions\n\t*envar\n\tname string\n}\n\n"
         "func (a *Arg) Hint(h string) *Arg {\n\ta.addHint(h)\n\treturn a\n}\n\n"
         "func (a *Arg) defaults(v Value) {\n\tfor range a.splitEnvar() {\n\t}\n\t_ = v.Get()\n}\n\n"
         "func match(s string) bool { return s == \"\" }\n\n"
         "func load() bool { return match(\"a\") }\n"}},
       {"args.go:Hint|mixins.go:addHint:5", "args.go:defaults|mixins.go:splitEnvar:9",
        "args.go:load|args.go:match:20"},
       {"args.go:defaults|mixins.go:Get:17"},
       "args.go"},
      {"rust_receivers_whose_type_lacks_the_method_reach_no_other_types",
       {{"src/lib.rs", "mod byte_str;\nmod header;\nmod uri;\nmod keys;\n"},
        {"src/header/mod.rs", "pub mod value;\n"},
        {"src/uri/mod.rs", "mod authority;\n"},
        {"src/byte_str.rs",
         "pub struct ByteStr {\n    bytes: Vec<u8>,\n}\n"
         "impl std::ops::Deref for ByteStr {\n    type Target = str;\n    fn deref(&self) -> &str {\n        \"\"\n    }\n}\n"},
        {"src/header/value.rs",
         "pub struct HeaderValue {\n    inner: Vec<u8>,\n}\n"
         "impl HeaderValue {\n    pub fn as_bytes(&self) -> &[u8] {\n        &self.inner\n    }\n}\n"
         "pub struct Iter {\n    n: usize,\n}\n"
         "impl Iter {\n    pub fn size_hint(&self) -> usize {\n        self.n\n    }\n}\n"},
        {"src/uri/authority.rs",
         "use crate::byte_str::ByteStr;\n\n"
         "pub struct Authority {\n    data: ByteStr,\n}\n"
         "impl Authority {\n"
         "    pub fn hash(&self) -> usize {\n        self.data.as_bytes().len()\n    }\n"
         "    pub fn query(&self) -> Option<&str> {\n        None\n    }\n"
         "    pub fn eq_query(&self) -> bool {\n"
         "        if let Some(query) = self.query() {\n            return query.as_bytes().is_empty();\n        }\n"
         "        false\n    }\n}\n"
         "impl PartialOrd<Authority> for str {\n"
         "    fn partial_cmp(&self, other: &Authority) -> Option<std::cmp::Ordering> {\n"
         "        self.as_bytes().partial_cmp(other.data.as_bytes())\n    }\n}\n"},
        {"src/keys.rs",
         "use crate::header::value::HeaderValue;\n\n"
         "pub struct Keys<'a> {\n    inner: ::std::slice::Iter<'a, u8>,\n}\n"
         "impl<'a> Keys<'a> {\n"
         "    fn hint(&self) -> (usize, Option<usize>) {\n        self.inner.size_hint()\n    }\n"
         "    fn value(&self, v: Option<HeaderValue>) -> usize {\n"
         "        if let Some(held) = v {\n            return held.as_bytes().len();\n        }\n        0\n    }\n}\n"
         "trait State {\n    fn locked(self) -> bool;\n    fn head(self) -> usize;\n}\n"
         "impl State for usize {\n"
         "    fn locked(self) -> bool {\n        self.head() != 0\n    }\n"
         "    fn head(self) -> usize {\n        self\n    }\n}\n"
         "trait AsChar {\n    fn len(self) -> usize;\n}\n"
         "trait InputLength {\n    fn input_len(&self) -> usize;\n}\n"
         "impl<'a> InputLength for &'a str {\n    fn input_len(&self) -> usize {\n        self.len()\n    }\n}\n"}},
       {"src/keys.rs:value|src/header/value.rs:as_bytes:5",
        "src/keys.rs:locked|src/keys.rs:head:25"},
       {"src/uri/authority.rs:hash|src/header/value.rs:as_bytes:5", "src/uri/authority.rs:eq_query|src/header/value.rs:as_bytes:5",
        "src/uri/authority.rs:partial_cmp|src/header/value.rs:as_bytes:5", "src/keys.rs:hint|src/header/value.rs:size_hint:13",
        "src/keys.rs:input_len|src/keys.rs:len:30"},
       "src/uri/authority.rs"},
      {"rust_a_field_of_a_type_that_derefs_to_a_repository_type_reaches_its_methods",
       {{"src/lib.rs", "mod header;\nmod wrap;\nmod user;\n"},
        {"src/header.rs",
         "pub struct HeaderValue {\n    inner: Vec<u8>,\n}\n"
         "impl HeaderValue {\n    pub fn as_bytes(&self) -> &[u8] {\n        &self.inner\n    }\n}\n"},
        {"src/wrap.rs",
         "use crate::header::HeaderValue;\n\n"
         "pub struct Wrapped {\n    inner: HeaderValue,\n}\n"
         "impl std::ops::Deref for Wrapped {\n    type Target = crate::header::HeaderValue;\n"
         "    fn deref(&self) -> &crate::header::HeaderValue {\n        &self.inner\n    }\n}\n"
         "pub struct Opaque {\n    inner: HeaderValue,\n}\n"
         "impl std::ops::Deref for Opaque {\n    type Target = HeaderValue;\n"
         "    fn deref(&self) -> &Self::Target {\n        &self.inner\n    }\n}\n"
         "pub struct Bare {\n    n: usize,\n}\n"},
        {"src/user.rs",
         "use crate::wrap::{Bare, Opaque, Wrapped};\n\n"
         "pub struct User {\n    wrapped: Wrapped,\n    opaque: Opaque,\n    bare: Bare,\n}\n"
         "impl User {\n"
         "    pub fn through(&self) -> usize {\n        self.wrapped.as_bytes().len()\n    }\n"
         "    pub fn unknown_target(&self) -> usize {\n        self.opaque.as_bytes().len()\n    }\n"
         "    pub fn no_deref(&self) -> usize {\n        self.bare.as_bytes().len()\n    }\n}\n"}},
       {"src/user.rs:through|src/header.rs:as_bytes:5"},
       {"src/user.rs:unknown_target|src/header.rs:as_bytes:5", "src/user.rs:no_deref|src/header.rs:as_bytes:5"},
       "src/user.rs"},
      // rust: `self.m()` in an impl for a type parameter reaches the traits
      // the method's own `where Self: Trait` adds to the impl's bounds.
      {"rust_self_call_reaching_a_trait_the_methods_where_clause_adds",
       {{"src/lib.rs",
         "mod mac;\nmod other;\npub trait Update {\n    fn update(&mut self);\n}\n"
         "pub trait FixedOutput {\n    fn finalize_fixed(self);\n}\n"
         "pub trait FixedOutputReset: FixedOutput {\n    fn finalize_into_reset(&mut self);\n"
         "    fn finalize_fixed_reset(&mut self) -> u8 {\n        self.finalize_into_reset();\n        0\n    }\n}\n"},
        {"src/mac.rs",
         "use crate::{FixedOutput, FixedOutputReset, Update};\n"
         "pub trait Mac {\n    fn finalize_reset(&mut self) -> u8;\n}\n"
         "impl<T: Update + FixedOutput> Mac for T {\n    fn finalize_reset(&mut self) -> u8\n    where\n"
         "        Self: FixedOutputReset,\n    {\n        self.finalize_fixed_reset()\n    }\n}\n"},
        {"src/other.rs",
         "pub struct Other;\nimpl Other {\n    pub fn finalize_fixed_reset(&mut self) -> u8 {\n        1\n    }\n}\n"}},
       {"src/mac.rs:finalize_reset|src/lib.rs:finalize_fixed_reset:11"},
       {"src/mac.rs:finalize_reset|src/other.rs:finalize_fixed_reset:3"},
       "src/mac.rs"},
      // rust: `sys::Poller::new()` with `sys` a module alias (`use epoll as
      // sys;`, the first of several written under cfg) or a module: that
      // file's type, beside a namesake type in another backend's file.
      {"rust_a_type_path_through_a_module_alias_reaches_that_files_type",
       {{"src/lib.rs",
         "cfg_if::cfg_if! {\n    if #[cfg(unix)] {\n        mod epoll;\n        use epoll as sys;\n"
         "    } else {\n        mod wepoll;\n        use wepoll as sys;\n    }\n}\n"
         "pub struct Front {\n    poller: u8,\n}\n"
         "pub fn make() {\n    sys::Poller::new();\n}\n"
         "pub fn direct() {\n    epoll::Poller::new();\n}\n"},
        {"src/epoll.rs", "pub struct Poller {}\nimpl Poller {\n    pub fn new() -> Poller {\n        Poller {}\n    }\n}\n"},
        {"src/wepoll.rs", "pub struct Poller {}\nimpl Poller {\n    pub fn new() -> Poller {\n        Poller {}\n    }\n}\n"}},
       {"src/lib.rs:make|src/epoll.rs:new:3", "src/lib.rs:direct|src/epoll.rs:new:3"},
       {"src/lib.rs:make|src/wepoll.rs:new:3", "src/lib.rs:direct|src/wepoll.rs:new:3"},
       "src/lib.rs"},
      // rust: a field written `sys::Poller` through that module alias has
      // the methods of that file's type alone.
      {"rust_a_field_typed_through_a_module_alias_has_that_files_methods",
       {{"src/lib.rs",
         "cfg_if::cfg_if! {\n    if #[cfg(unix)] {\n        mod epoll;\n        use epoll as sys;\n"
         "    } else {\n        mod wepoll;\n        use wepoll as sys;\n    }\n}\n"
         "pub struct Front {\n    poller: sys::Poller,\n}\n"
         "impl Front {\n    pub fn add(&self) {\n        self.poller.add(1);\n    }\n}\n"},
        {"src/epoll.rs", "pub struct Poller {}\nimpl Poller {\n    pub fn add(&self, n: u8) {}\n}\n"},
        {"src/wepoll.rs", "pub struct Poller {}\nimpl Poller {\n    pub fn add(&self, n: u8) {}\n}\n"}},
       {"src/lib.rs:add|src/epoll.rs:add:3"},
       {"src/lib.rs:add|src/wepoll.rs:add:3"},
       "src/lib.rs"},
      // rust: a field or parameter in a ManuallyDrop has the methods of
      // what it holds, that type's alone.
      {"rust_a_manually_dropped_field_has_the_methods_of_what_it_holds",
       {{"src/lib.rs",
         "use std::mem::ManuallyDrop;\nmod other;\npub struct Socket {}\n"
         "impl Socket {\n    pub fn peer_addr(&self) -> u32 { 0 }\n}\n"
         "pub struct SockRef {\n    socket: ManuallyDrop<Socket>,\n}\n"
         "impl SockRef {\n    fn show(&self) -> u32 {\n        self.socket.peer_addr()\n    }\n"
         "    fn held(s: std::mem::ManuallyDrop<Socket>) -> u32 {\n        s.peer_addr()\n    }\n}\n"},
        {"src/other.rs", "pub struct Other {}\nimpl Other {\n    pub fn peer_addr(&self) -> u32 { 1 }\n}\n"}},
       {"src/lib.rs:show|src/lib.rs:peer_addr:5", "src/lib.rs:held|src/lib.rs:peer_addr:5"},
       {"src/lib.rs:show|src/other.rs:peer_addr:3", "src/lib.rs:held|src/other.rs:peer_addr:3"},
       "src/lib.rs"},
      // rust: an `if let` or match binding of `Some(x)` holds the T of the
      // Option<T> its struct or local writes; a chain on a local of a
      // library's type reaches a trait's method, never a repository type's.
      {"rust_an_if_let_or_match_binding_holds_the_t_of_a_written_option",
       {{"src/lib.rs", "mod span;\n"},
        {"src/span.rs",
         "use tracing_core::{Dispatch, Metadata};\n"
         "\n"
         "pub struct Handle {}\n"
         "impl Handle {\n"
         "    pub fn start(&self) {}\n"
         "    pub fn stop(&self) {}\n"
         "}\n"
         "pub struct Motor {}\n"
         "impl Motor {\n"
         "    pub fn start(&self) {}\n"
         "    pub fn stop(&self) {}\n"
         "}\n"
         "pub struct Inner {\n"
         "    id: u64,\n"
         "    subscriber: Dispatch,\n"
         "}\n"
         "pub struct Span {\n"
         "    inner: Option<Inner>,\n"
         "    handle: Option<Handle>,\n"
         "    hook: Option<fn()>,\n"
         "}\n"
         "pub fn notify() {}\n"
         "impl Span {\n"
         "    pub fn enter(&self) {}\n"
         "    fn do_enter(&self) {\n"
         "        if let Some(inner) = self.inner.as_ref() {\n"
         "            inner.subscriber.enter(&inner.id);\n"
         "        }\n"
         "    }\n"
         "    fn run(&self) {\n"
         "        if let Some(h) = &self.handle {\n"
         "            h.start();\n"
         "        }\n"
         "        match self.handle {\n"
         "            Some(ref handle) => handle.stop(),\n"
         "            None => {}\n"
         "        }\n"
         "    }\n"
         "    fn hooked(&self) {\n"
         "        while let Some(notify) = self.hook {\n"
         "            notify();\n"
         "        }\n"
         "    }\n"
         "}\n"
         "pub fn run_opt(opt: Option<Handle>) {\n"
         "    if let Some(h) = opt {\n"
         "        h.stop();\n"
         "    }\n"
         "}\n"
         "pub trait Hook {\n"
         "    fn hook(&self);\n"
         "}\n"
         "impl Hook for Motor {\n"
         "    fn hook(&self) {}\n"
         "}\n"
         "impl Span {\n"
         "    pub fn field(&self) {}\n"
         "}\n"
         "pub fn as_field(metadata: &Metadata<'_>) {\n"
         "    metadata.fields().field();\n"
         "    metadata.fields().hook();\n"
         "}\n"}},
       {"src/span.rs:run|src/span.rs:start:5", "src/span.rs:run|src/span.rs:stop:6",
        "src/span.rs:run_opt|src/span.rs:stop:6", "src/span.rs:as_field|src/span.rs:hook:54"},
       {"src/span.rs:do_enter|src/span.rs:enter:24", "src/span.rs:hooked|src/span.rs:notify:22",
        "src/span.rs:run|src/span.rs:start:10", "src/span.rs:run|src/span.rs:stop:11",
        "src/span.rs:as_field|src/span.rs:field:57"},
       "src/span.rs"},
      {"rust_trait_methods_need_the_trait_in_scope",
       {{"src/lib.rs", "mod lexical;\nmod number;\n"},
        {"src/lexical/mod.rs", "pub(crate) mod num;\npub(crate) mod algorithm;\npub(crate) mod glob;\n"},
        {"src/lexical/num.rs",
         "pub trait Float {\n    fn to_bits(self) -> u64;\n}\n"
         "impl Float for f64 {\n    fn to_bits(self) -> u64 {\n        f64::to_bits(self)\n    }\n}\n"},
        {"src/lexical/algorithm.rs",
         "use super::num::Float;\n\npub fn bits<F: Float>(f: F) -> u64 {\n    f.to_bits()\n}\n"},
        {"src/lexical/glob.rs", "use super::num::*;\n\npub fn glob_bits(x: f64) -> u64 {\n    x.to_bits()\n}\n"},
        {"src/number.rs",
         "pub enum N {\n    Float(f64),\n}\n"
         "pub fn hash(n: N) -> u64 {\n    match n {\n        N::Float(f) => f.to_bits(),\n    }\n}\n"
         "pub fn zero() -> u64 {\n    0.0f64.to_bits()\n}\n"
         "pub fn cast(x: u32) -> u64 {\n    (x as f64).to_bits()\n}\n"}},
       {"src/lexical/algorithm.rs:bits|src/lexical/num.rs:to_bits:2",
        "src/lexical/glob.rs:glob_bits|src/lexical/num.rs:to_bits:2"},
       {"src/number.rs:hash|src/lexical/num.rs:to_bits:2", "src/number.rs:zero|src/lexical/num.rs:to_bits:2",
        "src/number.rs:cast|src/lexical/num.rs:to_bits:2", "src/number.rs:hash|src/lexical/num.rs:to_bits:5",
        "src/number.rs:zero|src/lexical/num.rs:to_bits:5", "src/number.rs:cast|src/lexical/num.rs:to_bits:5"},
       "src/number.rs"},
      {"rust_literals_and_returned_strings_hold_std_values",
       {{"src/lib.rs", "mod ext;\nmod grapheme;\nmod host;\nmod uninit;\nmod url;\n"},
        {"src/uninit.rs",
         "use core::ops::{Index, RangeFrom};\n\npub struct UninitSlice([u8]);\n"
         "impl UninitSlice {\n    pub fn as_mut_ptr(&self) -> *const u8 {\n        self.0.as_ptr()\n    }\n"
         "    pub fn write_byte(&self, i: usize) -> *const u8 {\n        self[i..].as_mut_ptr()\n    }\n}\n"
         "impl Index<RangeFrom<usize>> for UninitSlice {\n    type Output = UninitSlice;\n"
         "    fn index(&self, r: RangeFrom<usize>) -> &UninitSlice {\n        self\n    }\n}\n"},
        {"src/host.rs",
         "pub enum Host<S> {\n    Domain(S),\n}\n"
         "impl<'a> Host<&'a str> {\n    pub fn to_owned(&self) -> Host<String> {\n"
         "        match *self {\n            Host::Domain(d) => Host::Domain(d.into()),\n        }\n    }\n}\n"},
        {"src/ext.rs",
         "pub trait ByteSlice {\n    fn as_bytes(&self) -> &[u8];\n"
         "    fn first_byte(&self) -> u8 {\n        self.as_bytes()[0]\n    }\n}\n"
         "impl ByteSlice for [u8] {\n    fn as_bytes(&self) -> &[u8] {\n        self\n    }\n}\n"},
        {"src/grapheme.rs",
         "use crate::ext::ByteSlice;\n\npub fn head(bs: &Vec<u8>, end: usize) -> u8 {\n    bs[..end].first_byte()\n}\n"},
        {"src/url.rs",
         "use crate::host::Host;\n\n"
         "pub struct Url {\n    s: String,\n}\n"
         "impl Url {\n"
         "    fn slice(&self, i: usize) -> &str {\n        &self.s[i..]\n    }\n"
         "    pub fn take(&self) -> String {\n        self.slice(1).to_owned()\n    }\n"
         "    pub fn literal(&self) -> String {\n        \"file://\".to_owned()\n    }\n"
         "    pub fn range(&self) -> String {\n        let first = self.slice(0);\n        first[0..1].to_owned()\n    }\n"
         "    pub fn owned(&self, h: Host<&str>) -> Host<String> {\n        h.to_owned()\n    }\n}\n"}},
       {"src/url.rs:owned|src/host.rs:to_owned:5", "src/url.rs:take|src/url.rs:slice:7",
        "src/grapheme.rs:head|src/ext.rs:first_byte:3", "src/uninit.rs:write_byte|src/uninit.rs:as_mut_ptr:5"},
       {"src/url.rs:take|src/host.rs:to_owned:5", "src/url.rs:literal|src/host.rs:to_owned:5",
        "src/url.rs:range|src/host.rs:to_owned:5"},
       "src/url.rs"},
      {"java_lambda_parameters_hide_later_locals",
       {{"src/Pump.java", "class Pump {\n  void prime() {}\n}\n"},
        {"src/Valve.java", "class Valve {\n  void prime() {}\n}\n"},
        {"src/App.java",
         "import java.util.List;\n\nclass App {\n"
         "  void run(List<Pump> pumps) {\n"
         "    pumps.forEach(v -> v.prime());\n"
         "    Valve v = new Valve();\n"
         "    v.prime();\n"
         "  }\n}\n"}},
       {"src/App.java:run|src/Valve.java:prime:2"},
       {},
       "src/App.java"},
      {"kotlin_lambda_parameters_hide_later_locals",
       {{"Pump.kt", "class Pump {\n  fun prime() {}\n}\nclass Valve {\n  fun prime() {}\n}\n"},
        {"Run.kt", "fun run(ps: List<Pump>) {\n  ps.forEach { v -> v.prime() }\n  val v: Valve = Valve()\n  v.prime()\n}\n"}},
       {"Run.kt:run|Pump.kt:prime:5"},
       {},
       "Run.kt"},
      {"kotlin_collection_methods_on_untyped_values_are_no_repository_namesakes",
       {{"State.kt", "class State {\n  fun isEmpty(): Boolean {\n    return true\n  }\n}\n"},
        {"Host.kt",
         "class Host {\n  private val children = mutableListOf<String>()\n\n  fun empty(): Boolean {\n"
         "    return children.isEmpty()\n  }\n\n  fun typed(s: State): Boolean {\n    return s.isEmpty()\n  }\n}\n"}},
       {"Host.kt:typed|State.kt:isEmpty:2"},
       {"Host.kt:empty|State.kt:isEmpty:2"},
       "Host.kt"},
      {"ruby_core_methods_and_library_constants_are_no_repository_namesakes",
       {{"lib/shop/store.rb",
         "module Shop\n  class Store\n    def fetch(key)\n    end\n    def self.escape(s)\n    end\n"
         "    def self.match?(s)\n    end\n  end\nend\n"},
        {"lib/app.rb",
         "class App\n  def run(options)\n    options.fetch(:verbose)\n    Shop::Store.escape('y')\n"
         "    Shop::Store.match?('z')\n  end\n\n  def quote(s)\n    Regexp.escape(s)\n  end\n\n"
         "  def list\n    Shop::Store.map { |x| x }\n    Shop::Util.slug('a')\n  end\nend\n"},
        {"lib/shop/util.rb", "module Shop::Util\n  def self.slug(s)\n  end\nend\n"},
        {"lib/mapper.rb", "class Mapper\n  def map\n  end\nend\n"}},
       {"lib/app.rb:run|lib/shop/store.rb:escape:5", "lib/app.rb:run|lib/shop/store.rb:match?:7",
        "lib/app.rb:list|lib/shop/util.rb:slug:2"},
       {"lib/app.rb:run|lib/shop/store.rb:fetch:3", "lib/app.rb:quote|lib/shop/store.rb:escape:5",
        "lib/app.rb:list|lib/mapper.rb:map:2"},
       "lib/app.rb"},
      {"ruby_bare_and_self_calls_reach_the_superclass_and_the_class_opened_elsewhere",
       {{"lib/tool.rb", "class Tool\n  def banner(short)\n  end\nend\n"},
        {"lib/tool/arguments.rb",
         "class Tool\n  class Arguments\n    def self.split_all(args)\n    end\n\n    def no_or_skip?(arg)\n"
         "    end\n\n    def current_switch\n    end\n  end\nend\n"},
        {"lib/tool/actions.rb", "class Tool\n  module Actions\n    def find_in_source_paths(file)\n    end\n  end\nend\n"},
        {"lib/other/actions.rb",
         "module Other\n  module Actions\n    def find_in_source_paths(file)\n    end\n  end\n\n  class Arguments\n"
         "    def self.split_all(args)\n    end\n\n    def no_or_skip?(arg)\n    end\n\n    def current_switch\n"
         "    end\n  end\nend\n"},
        {"lib/tool/options.rb",
         "class Tool\n  class Options < Arguments\n    def parse(args)\n      no_or_skip?(args)\n"
         "      self.current_switch\n      Tool::Options.split_all(args)\n    end\n  end\n\n  module Actions\n"
         "    def copy_file(source)\n      find_in_source_paths(source)\n    end\n  end\nend\n\n"
         "class Tool::Command < Tool::Options\n  def run\n    no_or_skip?(1)\n  end\nend\n\n"
         "class Runner < ::Tool\n  def start\n    banner(true)\n  end\nend\n"}},
       {"lib/tool/options.rb:parse|lib/tool/arguments.rb:no_or_skip?:6",
        "lib/tool/options.rb:parse|lib/tool/arguments.rb:current_switch:9",
        "lib/tool/options.rb:parse|lib/tool/arguments.rb:split_all:3",
        "lib/tool/options.rb:copy_file|lib/tool/actions.rb:find_in_source_paths:3",
        "lib/tool/options.rb:run|lib/tool/arguments.rb:no_or_skip?:6", "lib/tool/options.rb:start|lib/tool.rb:banner:2"},
       {"lib/tool/options.rb:parse|lib/other/actions.rb:no_or_skip?:11",
        "lib/tool/options.rb:parse|lib/other/actions.rb:current_switch:14",
        "lib/tool/options.rb:parse|lib/other/actions.rb:split_all:8",
        "lib/tool/options.rb:copy_file|lib/other/actions.rb:find_in_source_paths:3"},
       "lib/tool/options.rb"},
      // A class's methods of one name: the argument count picks the one
      // whose parameters take it (`T...` takes any number past the ones
      // before it); a count two of them take, or none, picks nothing. A
      // derived class's overload that cannot take the call leaves it to
      // its base's.
      {"java_overloads_chosen_by_argument_count",
       {{"src/app/Shape.java",
         "package app;\npublic class Shape {\n  public void move(int x) {}\n  public void move(int x, int y) {}\n"
         "  public static Shape of(String s) { return null; }\n"
         "  public static Shape of(String s,\n                        java.util.Map<String, Integer> m,\n"
         "                        Object... rest) { return null; }\n"
         "  void scale(int a) {}\n  void scale(long a) {}\n}\n"},
        {"src/app/Circle.java",
         "package app;\nclass Circle extends Shape {\n  void grow(int a) {}\n  void grow(int a, int b) {}\n"
         "  public void move(int x) {}\n}\n"},
        {"src/app/Use.java",
         "package app;\nclass Use {\n  void go(Shape s, Circle c) {\n    s.move(1);\n    s.move(1,\n        2);\n"
         "    Shape.of(\"a\");\n    Shape.of(\"a\", null, 1, 2, f(3, 4));\n    s.scale(1);\n    c.move(1, 2);\n"
         "    c.grow(1);\n  }\n  int f(int a, int b) { return a; }\n}\n"}},
       {"src/app/Use.java:go|src/app/Shape.java:move:3", "src/app/Use.java:go|src/app/Shape.java:move:4",
        "src/app/Use.java:go|src/app/Shape.java:of:5", "src/app/Use.java:go|src/app/Shape.java:of:6",
        "src/app/Use.java:go|src/app/Use.java:f:13", "src/app/Use.java:go|src/app/Circle.java:grow:3"},
       {"src/app/Use.java:go|src/app/Shape.java:scale:9", "src/app/Use.java:go|src/app/Shape.java:scale:10",
        "src/app/Use.java:go|src/app/Circle.java:move:5", "src/app/Use.java:go|src/app/Circle.java:grow:4"},
       "src/app/Use.java"},
      // A Ruby class's mixins (`include`, `extend`, and what an included
      // module's `self.included(base)` hook mixes into `base`) lend it their
      // methods before any namesake; `attr_reader` and `attr_accessor`
      // define the class's own readers and writers, which a receiver of
      // unknown type does not reach.
      {"ruby_mixins_and_attribute_accessors_are_the_class_methods",
       {{"lib/app/base.rb",
         "module App\n  module Base\n    def self.included(base)\n      base.extend ClassMethods; track(base)\n"
         "      base.send :include, Helpers\n    end\n\n    module ClassMethods\n      def desc(text)\n      end\n"
         "    end\n\n    def start\n      greet()\n    end\n  end\n\n  module Helpers\n    def greet\n    end\n"
         "  end\n\n  module Walk\n    def walk_to(x)\n    end\n  end\nend\n"},
        {"lib/app/cli.rb",
         "module App\n  class Cli\n    include App::Base\n    include Walk\n    attr_accessor :name\n"
         "    attr_reader :age, :width\n\n    def self.setup\n      desc 'x'\n    end\n\n    def run\n      greet()\n"
         "      walk_to(1)\n      self.name = 'a'\n      self.age\n    end\n  end\nend\n\n"
         "class Report\n  def show(box)\n    box.width\n  end\nend\n"},
        {"lib/stranger.rb",
         "class Stranger\n  def greet\n  end\n\n  def walk_to(x)\n  end\n\n  def self.desc(t)\n  end\n\n"
         "  def age\n  end\n\n  def name\n  end\nend\n"}},
       {"lib/app/cli.rb:run|lib/app/base.rb:greet:19", "lib/app/cli.rb:run|lib/app/base.rb:walk_to:24",
        "lib/app/cli.rb:setup|lib/app/base.rb:desc:9", "lib/app/base.rb:start|lib/app/base.rb:greet:19",
        "lib/app/cli.rb:run|lib/app/cli.rb:age:6", "lib/app/cli.rb:run|lib/app/cli.rb:name=:5"},
       {"lib/app/cli.rb:run|lib/stranger.rb:greet:2", "lib/app/cli.rb:run|lib/stranger.rb:age:11",
        "lib/app/cli.rb:run|lib/stranger.rb:name:14", "lib/app/cli.rb:setup|lib/stranger.rb:desc:8",
        "lib/app/cli.rb:show|lib/app/cli.rb:width:6"},
       "lib/app/cli.rb"},
      // A Ruby accessor answers only in its class and what mixes in or
      // inherits that class: `options` in a class whose chain has one is
      // that one; in a module that has none it is no other class's reader, and a reader of the same name in
      // another class leaves a unique method elsewhere the one called.
      {"ruby_accessors_stay_in_their_class",
       {{"lib/kit/editor.rb",
         "module Kit\n  class Editor\n    attr_reader :options, :cookies\n\n    def initialize(o)\n"
         "      @options = o\n    end\n  end\nend\n"},
        {"lib/kit/runner.rb",
         "module Kit\n  class Runner < Tool\n    def update\n      self.options\n      self.options = {}\n    end\n  end\n\n"
         "  module Invoke\n    def invoke_all\n      options.each {}\n    end\n  end\nend\n"},
        {"lib/kit/tool.rb",
         "module Kit\n  module Base\n    attr_accessor :options\n\n    def initialize(o)\n"
         "      self.options = options\n    end\n  end\n\n  class Tool\n    include Base\n  end\nend\n"},
        {"lib/kit/request.rb",
         "class Request\n  def cookies\n  end\nend\n\nclass Session\n  def load(req)\n    req.cookies\n  end\nend\n"}},
       {"lib/kit/request.rb:load|lib/kit/request.rb:cookies:2", "lib/kit/runner.rb:update|lib/kit/tool.rb:options:3",
        "lib/kit/tool.rb:initialize|lib/kit/tool.rb:options=:3", "lib/kit/runner.rb:update|lib/kit/tool.rb:options=:3"},
       {"lib/kit/runner.rb:update|lib/kit/editor.rb:options:3", "lib/kit/runner.rb:invoke_all|lib/kit/editor.rb:options:3",
        "lib/kit/tool.rb:initialize|lib/kit/editor.rb:options:3",
        "lib/kit/request.rb:load|lib/kit/editor.rb:cookies:3"},
       "lib/kit/runner.rb"},
      // ruby: `self.x = v` calls the writer `x=` (a method or an
      // `attr_*` line's), not the reader; each name of one `attr_accessor`
      // line is a method of the class.
      {"ruby_assignment_to_an_attribute_calls_its_writer",
       {{"lib/basic.rb",
         "class Basic\n  attr_reader :padding\n\n  def padding=(value)\n    @padding = value\n  end\n\n"
         "  def indent(count)\n    self.padding = padding + count\n  end\nend\n"},
        {"lib/other.rb",
         "class Other\n  attr_accessor :margin, :width\n\n  def go\n    self.width = 3\n    self.margin\n  end\nend\n"}},
       {"lib/basic.rb:indent|lib/basic.rb:padding=:4", "lib/other.rb:go|lib/other.rb:width=:2",
        "lib/other.rb:go|lib/other.rb:margin:2"},
       {"lib/basic.rb:indent|lib/basic.rb:padding:2", "lib/other.rb:go|lib/other.rb:width:2"},
       "lib/basic.rb"},
      // Ruby mixins that include themselves or each other, a chain deeper
      // than the walk goes, and hooks with bare calls or half-written
      // mixins all end; a method the cycle reaches is still found.
      {"ruby_mixin_cycles_and_half_written_hooks_end",
       {{"lib/loop.rb",
         "module A\n  include A\n  include B\n  def from_a\n  end\nend\n\nmodule B\n  include A\n  def use\n"
         "    from_a()\n    nowhere()\n  end\nend\n\nclass C\n  include B\n  prepend C\n  def go\n    from_a()\n"
         "    self.nowhere\n  end\nend\n"},
        {"lib/hook.rb",
         "module D\n  def self.included(base)\n    track(base)\n    base.extend\n    base.send :include\n"
         "    base.send\n    base.send 'include', A\n    include\n  end\n\n  def self.extended\n  end\n\n"
         "  attr_reader\n  attr_accessor :\"odd name\", 1\nend\n"},
        {"lib/deep.rb", "module M1\n  include M2\nend\nmodule M2\n  include M3\nend\nmodule M3\n  include M4\nend\nmodule M4\n  include M5\nend\nmodule M5\n  include M6\nend\nmodule M6\n  include M7\nend\nmodule M7\n  include M8\nend\nmodule M8\n  include M9\nend\nmodule M9\n  include M10\nend\nmodule M10\n  include M11\nend\nmodule M11\n  include M12\nend\nmodule M12\n  def deep\n  end\nend\nclass K\n  include M1\n  def go\n    deep()\n  end\nend\n"}},
       {"lib/loop.rb:use|lib/loop.rb:from_a:4", "lib/loop.rb:go|lib/loop.rb:from_a:4"},
       {},
       "lib/loop.rb"},
      {"php_object_made_of_a_library_class_calls_none_of_the_repository",
       {{"src/Clock.php", "<?php\nclass Clock {\n    public function format($f) {\n        return $f;\n    }\n}\n"},
        {"src/Report.php",
         "<?php\nclass Report {\n    public function stamp() {\n"
         "        return (new \\DateTimeImmutable())->format('c');\n    }\n"
         "    public function local() {\n        return (new Clock())->format('c');\n    }\n}\n"}},
       {"src/Report.php:local|src/Clock.php:format:3"},
       {"src/Report.php:stamp|src/Clock.php:format:3"},
       "src/Report.php"},
      // java: a call on a receiver of no known type binds a method by its
      // name and argument count alone; two overloads of one class are not
      // two candidates when the count rules one out, so a namesake of
      // another file still makes the call ambiguous.
      {"java_overloads_the_argument_count_rules_out_leave_a_namesake_deciding",
       {{"src/Sched.java", "class Sched {\n    void run() {}\n    void run(int n) {}\n}\n"},
        {"src/Other.java", "class Other {\n    void run() {}\n}\n"},
        {"src/Use.java", "class Use extends Base {\n    void go() {\n        thing.run();\n    }\n}\n"}},
       {},
       {"src/Use.java:go|src/Sched.java:run:2", "src/Use.java:go|src/Other.java:run:2"},
       "src/Use.java"},
      // Gradle flavors: each source set's copy of a class serves the files
      // of that set; main/ sees both and binds neither.
      {"java_imports_of_a_class_two_flavors_define_stay_in_the_importers_source_set",
       {{"src/lite/java/a/util/Fmt.java",
         "package a.util;\npublic class Fmt {\n    public static String name(int f) { return \"\"; }\n    String label() { return \"\"; }\n}\n"},
        {"src/full/java/a/util/Fmt.java",
         "package a.util;\npublic class Fmt {\n    public static String name(int f) { return \"\"; }\n    String label() { return \"\"; }\n}\n"},
        {"src/lite/java/a/task/Scan.java",
         "package a.task;\nimport a.util.Fmt;\nclass Scan {\n    void go(Fmt f) {\n        Fmt.name(1);\n        f.label();\n    }\n}\n"},
        {"src/main/java/a/Use.java",
         "package a;\nimport a.util.Fmt;\nclass Use {\n    void go(Fmt f) {\n        Fmt.name(2);\n        f.label();\n    }\n}\n"}},
       {"src/lite/java/a/task/Scan.java:go|src/lite/java/a/util/Fmt.java:name:3",
        "src/lite/java/a/task/Scan.java:go|src/lite/java/a/util/Fmt.java:label:4"},
       {"src/lite/java/a/task/Scan.java:go|src/full/java/a/util/Fmt.java:name:3",
        "src/lite/java/a/task/Scan.java:go|src/full/java/a/util/Fmt.java:label:4",
        "src/main/java/a/Use.java:go|src/lite/java/a/util/Fmt.java:name:3",
        "src/main/java/a/Use.java:go|src/full/java/a/util/Fmt.java:name:3",
        "src/main/java/a/Use.java:go|src/lite/java/a/util/Fmt.java:label:4",
        "src/main/java/a/Use.java:go|src/full/java/a/util/Fmt.java:label:4"},
       "src/lite/java/a/task/Scan.java"},
      // Classes a library import names, a base written with another
      // package's path, a chain on a library-typed parameter: no namesake
      // of the repository; a chain on a repository type still binds.
      {"java_library_imports_bases_and_chains_bind_no_namesake",
       {{"src/a/Item.java",
         "package a;\nclass Item {\n    void addView(int v) {}\n    int getPosition() { return 0; }\n"
         "    Item self() { return this; }\n}\n"},
        {"src/a/Manager.java", "package a;\nclass Manager {\n    Manager(int m) {}\n}\n"},
        {"src/a/Host.java",
         "package a;\nimport com.lib.Manager;\nimport java.util.Map;\nclass Host extends com.lib.Host {\n"
         "    void make() {\n        new Manager(1);\n    }\n"
         "    void show() {\n        this.addView(2);\n    }\n"
         "    void read(Map<String, String> names) {\n        names.get(\"k\").getPosition();\n    }\n"
         "    void keep(Item other, Map<String, Item> items) {\n        other.self().getPosition();\n"
         "        items.get(\"k\").addView(3);\n    }\n"
         "    void sized(com.lib.Item item) {\n        item.getPosition();\n    }\n"
         "    void reset() {}\n"
         "    void up() {\n        super.reset();\n    }\n}\n"}},
       {"src/a/Host.java:keep|src/a/Item.java:getPosition:4", "src/a/Host.java:keep|src/a/Item.java:self:5",
        "src/a/Host.java:keep|src/a/Item.java:addView:3"},
       {"src/a/Host.java:make|src/a/Manager.java:Manager:2", "src/a/Host.java:make|src/a/Manager.java:Manager:3",
        "src/a/Host.java:show|src/a/Item.java:addView:3", "src/a/Host.java:read|src/a/Item.java:getPosition:4",
        "src/a/Host.java:sized|src/a/Item.java:getPosition:4", "src/a/Host.java:up|src/a/Host.java:reset:21"},
       "src/a/Host.java"},
      // A struct embedding another package's type has its methods: that
      // package's type alone, never a namesake in another folder; a
      // library's embedded type binds nothing.
      {"go_embedded_struct_of_another_package",
       {{"go.mod", "module example.com/m\n"},
        {"internal/ztest/writer.go", "package ztest\n\ntype Syncer struct{ err error }\n\nfunc (s *Syncer) SetError(err error) { s.err = err }\n"},
        {"other/syncer.go", "package other\n\ntype Syncer struct{}\n\nfunc (s *Syncer) SetError(err error) {}\n"},
        {"buf/buffer.go", "package buf\n\ntype Buffer struct{}\n\nfunc (b *Buffer) Reset() {}\n"},
        {"core/spy.go",
         "package core\n\nimport (\n\t\"bytes\"\n\n\t\"example.com/m/internal/ztest\"\n)\n\n"
         "type spy struct {\n\tbytes.Buffer\n\tztest.Syncer\n}\n\n"
         "func Use() {\n\ts := &spy{}\n\ts.SetError(nil)\n\ts.Reset()\n}\n"}},
       {"core/spy.go:Use|internal/ztest/writer.go:SetError:5"},
       {"core/spy.go:Use|other/syncer.go:SetError:5", "core/spy.go:Use|buf/buffer.go:Reset:5"},
       "core/spy.go"},
      // A record is a class: its methods, compact constructor and
      // components (fields typed as written) are the record's own.
      {"java_record_methods_constructor_and_components",
       {{"src/geo/Point.java",
         "package geo;\npublic record Point(int x, int y) {\n    public Point {\n        check(x);\n    }\n"
         "    static void check(int v) {}\n    public int sum() { return x + y; }\n}\n"},
        {"src/geo/Other.java", "package geo;\nclass Other {\n    int sum() { return 0; }\n    void grow() {}\n}\n"},
        {"src/geo/Line.java",
         "package geo;\nrecord Line(Point a, Other b) implements Shape {\n    int len() {\n        return a.sum();\n    }\n}\n"},
        {"src/geo/Use.java",
         "package geo;\nclass Use {\n    void run() {\n        Point p = new Point(1, 2);\n        p.sum();\n    }\n}\n"}},
       {"src/geo/Point.java:Point|src/geo/Point.java:check:6", "src/geo/Use.java:run|src/geo/Point.java:sum:7",
        "src/geo/Use.java:run|src/geo/Point.java:Point:2", "src/geo/Line.java:len|src/geo/Point.java:sum:7"},
       {"src/geo/Use.java:run|src/geo/Other.java:sum:3", "src/geo/Line.java:len|src/geo/Other.java:sum:3"},
       "src/geo/Use.java"},
      // kotlin: an unnamed companion object is `Companion`, never a
      // second class named like its own; its members are called on the
      // class, or bare inside it.
      {"kotlin_companion_object_members_are_the_class_s",
       {{"src/Foo.kt",
         "package k\n\nclass Foo {\n  fun run() {\n    helper()\n  }\n  companion object {\n"
         "    fun create(): Foo {\n      return Foo()\n    }\n    fun helper() {}\n    fun make() = helper()\n  }\n}\n"},
        {"src/Bar.kt",
         "package k\n\nclass Bar {\n  fun go() {\n    Foo.create()\n  }\n  companion object {\n"
         "    fun create() {}\n  }\n}\n"}},
       {"src/Bar.kt:go|src/Foo.kt:create:8", "src/Foo.kt:run|src/Foo.kt:helper:11",
        "src/Foo.kt:make|src/Foo.kt:helper:11", "src/Foo.kt:create|src/Foo.kt:Foo:3"},
       {"src/Foo.kt:create|src/Foo.kt:Foo:7", "src/Bar.kt:go|src/Bar.kt:create:8"},
       "src/Bar.kt"},
      // java: a catch parameter has the type its clause writes, seen in
      // that clause alone; a library's exception binds nothing.
      {"java_catch_parameters_typed_by_their_clause",
       {{"src/a/Failure.java",
         "package a;\nclass Failure extends Exception {\n    String detail() { return \"\"; }\n"
         "    Throwable getCause() { return null; }\n}\n"},
        {"src/a/Other.java", "package a;\nclass Other {\n    void detail() {}\n}\n"},
        {"src/a/Use.java",
         "package a;\nimport java.lang.reflect.InvocationTargetException;\nclass Use {\n    void run() {\n"
         "        try {\n            work();\n        } catch (Failure e) {\n            e.detail();\n"
         "        } catch (InvocationTargetException e) {\n            e.getCause();\n        }\n    }\n"
         "    void work() throws Failure {}\n}\n"}},
       {"src/a/Use.java:run|src/a/Failure.java:detail:3"},
       {"src/a/Use.java:run|src/a/Failure.java:getCause:4", "src/a/Use.java:run|src/a/Other.java:detail:3"},
       "src/a/Use.java"},
      // kotlin: a class imported from a library binds no namesake (a
      // test's shadow of it), one of the repository's files binds however
      // the file is named, and production code reaches no test class's
      // method by name; a test reaches its own.
      {"kotlin_library_classes_and_test_files_bind_no_namesake",
       {{"src/test/java/k/ShadowArguments.kt",
         "package k\n\nclass ShadowArguments {\n  companion object {\n    fun createMap(): Int = 0\n  }\n}\n"},
        {"src/test/java/k/Stub.kt", "package k\n\nclass Stub {\n  fun draw(c: Int) {}\n}\n"},
        {"src/test/java/k/EventTest.kt",
         "package k\n\nclass EventTest {\n  fun t() {\n    ShadowArguments.createMap()\n  }\n}\n"},
        {"src/main/java/k/helpers/Ids.kt", "package k.helpers\n\nobject IdGenerator {\n  fun nextId(): Int = 1\n}\n"},
        {"src/main/java/k/Event.kt",
         "package k\n\nimport com.facebook.react.bridge.Arguments\nimport k.helpers.IdGenerator\n\nclass Event {\n"
         "  fun data() {\n    Arguments.createMap()\n    items.forEach { d -> d.draw(1) }\n    IdGenerator.nextId()\n"
         "  }\n}\n"}},
       {"src/test/java/k/EventTest.kt:t|src/test/java/k/ShadowArguments.kt:createMap:5",
        "src/main/java/k/Event.kt:data|src/main/java/k/helpers/Ids.kt:nextId:4"},
       {"src/main/java/k/Event.kt:data|src/test/java/k/ShadowArguments.kt:createMap:5",
        "src/main/java/k/Event.kt:data|src/test/java/k/Stub.kt:draw:4"},
       "src/main/java/k/Event.kt"},
      // `type A = B` is B: calls on an A bind B's methods (another
      // package's B alone, never a namesake); a library's B binds nothing.
      {"go_type_alias_calls_bind_the_aliased_type",
       {{"go.mod", "module example.com/m\n"},
        {"internal/ztest/writer.go", "package ztest\n\ntype Syncer struct{}\n\nfunc (s *Syncer) SetError(err error) {}\n"},
        {"other/syncer.go",
         "package other\n\ntype Syncer struct{}\n\nfunc (s *Syncer) SetError(err error) {}\n\ntype box struct{}\n\n"
         "func (b *box) Open() {}\n\ntype Buffer struct{}\n\nfunc (b *Buffer) Reset() {}\n"},
        {"core/alias.go",
         "package core\n\nimport (\n\t\"bytes\"\n\n\t\"example.com/m/internal/ztest\"\n)\n\n"
         "type Syncer = ztest.Syncer\n\ntype (\n\tLocal  = box\n\tBuffer = bytes.Buffer\n)\n\n"
         "type box struct{}\n\nfunc (b *box) Open() {}\n"},
        {"core/use.go",
         "package core\n\nfunc Use(s *Syncer, l Local, b *Buffer) {\n\ts.SetError(nil)\n\tl.Open()\n\tb.Reset()\n}\n"}},
       {"core/use.go:Use|internal/ztest/writer.go:SetError:5", "core/use.go:Use|core/alias.go:Open:18"},
       {"core/use.go:Use|other/syncer.go:SetError:5", "core/use.go:Use|other/syncer.go:Open:9",
        "core/use.go:Use|other/syncer.go:Reset:13"},
       "core/use.go"},
      {"cpp_member_defined_out_of_line_for_a_class_an_include_of_an_include_declares",
       {{"path.h", "class Path {\n public:\n  Path Strip() const;\n};\n"},
        {"path.cc", "#include \"path.h\"\nPath Path::Strip() const {\n  return *this;\n}\n"},
        {"all.h", "#include \"path.h\"\n"},
        {"use.cc", "#include \"all.h\"\nint arg();\nvoid go() {\n  Path(arg()).Strip();\n}\n"}},
       {"use.cc:go|path.cc:Path::Strip:2"},
       {},
       "use.cc"},
  };
  return all;
}

TEST(ReceiverResolution, WrittenTypesAndNamesakesPerLanguage) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Built repo(c.files);
    const Rows calls = repo.rows(repo.art, kCallRows);
    auto has = [&](const std::string& row) { return std::find(calls.begin(), calls.end(), row) != calls.end(); };
    for (const std::string& row : c.present) EXPECT_TRUE(has(row)) << "missing " << row;
    for (const std::string& row : c.absent) EXPECT_FALSE(has(row)) << "invented " << row;
  }
}

TEST(ReceiverResolution, PatchOfTheCallerEqualsAFreshBuild) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Built repo(c.files);
    // The caller is patched as it is: the build just made is the fresh one.
    const fs::path fresh = repo.dir / "fresh";
    repo.copy_index(fresh);
    auto report = index_build::patch_file_sql(repo.root, repo.art, c.patched, 50000);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(repo.rows(repo.art, kCallEdgeRows), repo.rows(fresh, kCallEdgeRows));
    EXPECT_EQ(repo.rows(repo.art, kCallRows), repo.rows(fresh, kCallRows));
  }
}

// A header's alias changed and patched, then every file between it and the
// caller, then the caller: the calls equal a fresh build's. The header's
// patch says its includers need a full resolve: their receivers now name
// another type.
TEST(ReceiverResolution, PatchOfAChangedHeaderAliasEqualsAFreshBuild) {
  const std::string classes =
      "class Fast {\n public:\n  void run() {}\n};\nclass Safe {\n public:\n  void run() {}\n};\n";
  struct Case {
    const char* name;
    std::vector<SourceFile> between;  // headers between the alias and the caller
    const char* caller_include;
  };
  const Case cases[] = {
      {"the caller includes the header", {}, "types.h"},
      {"the alias sits two includes up", {{"mid.h", "#include \"types.h\"\n"}}, "mid.h"},
  };
  for (const Case& c : cases) {
    std::vector<SourceFile> files = {{"types.h", classes + "using Engine = Fast;\n"}};
    files.insert(files.end(), c.between.begin(), c.between.end());
    files.push_back({"use.cc", "#include \"" + std::string(c.caller_include) + "\"\nvoid a(Engine& e) {\n  e.run();\n}\n"});
    Built repo(files);
    EXPECT_EQ(repo.rows(repo.art, kCallRows), (Rows{"use.cc:a|types.h:run:3"})) << c.name;
    test_support::write_file(repo.root / "types.h", classes + "using Engine = Safe;\n");
    std::vector<std::string> patched = {"types.h"};
    for (const SourceFile& header : c.between) patched.push_back(header.path);
    patched.push_back("use.cc");
    for (const std::string& path : patched) {
      auto report = index_build::patch_file_sql(repo.root, repo.art, path, 50000);
      ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().message;
      EXPECT_EQ(report->requires_full_resolve, path == "types.h") << c.name << ": " << path;
    }
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    EXPECT_EQ(repo.rows(fresh, kCallRows), (Rows{"use.cc:a|types.h:run:7"})) << c.name;
    EXPECT_EQ(repo.rows(repo.art, kCallEdgeRows), repo.rows(fresh, kCallEdgeRows)) << c.name;
    EXPECT_EQ(repo.rows(repo.art, kCallRows), repo.rows(fresh, kCallRows)) << c.name;
  }
}

// A Rust module's re-export, or a macro's definition, changed and patched:
// module paths through it, or calls handed to the macro, in other files
// lead elsewhere now, so its patch asks for a full resolve; once the caller
// is patched too, the calls equal a fresh build's.
TEST(ReceiverResolution, PatchOfAChangedRustReExportEqualsAFreshBuild) {
  struct Case {
    const char* name;
    std::vector<SourceFile> files;
    SourceFile changed;
    const char* caller;
    Rows before;
    Rows after;
  };
  const char* forwarding = "macro_rules! syscall {\n    ($fn:ident $args:tt) => { libc::$fn $args };\n}\nmod sys;\n";
  const Case cases[] = {
      {"a re-export of another module",
       {{"Cargo.toml", "[package]\nname = \"r\"\n"},
        {"src/lib.rs", "pub mod easy;\npub mod fast;\npub mod safe;\n"},
        {"src/fast.rs", "pub fn run() {}\n"},
        {"src/safe.rs", "pub fn run() {}\n"},
        {"src/easy/mod.rs", "pub use crate::fast as engine;\npub mod caller;\n"},
        {"src/easy/caller.rs", "pub fn go() {\n    super::engine::run();\n}\n"}},
       {"src/easy/mod.rs", "pub use crate::safe as engine;\npub mod caller;\n"},
       "src/easy/caller.rs",
       {"src/easy/caller.rs:go|src/fast.rs:run:1"},
       {"src/easy/caller.rs:go|src/safe.rs:run:1"}},
      {"a macro that stops forwarding to a path",
       {{"src/lib.rs", forwarding},
        {"src/sys.rs", "pub fn close(fd: i32) -> i32 { fd }\npub fn shut(fd: i32) -> i32 {\n    syscall!(close(fd))\n}\n"}},
       {"src/lib.rs", "macro_rules! syscall {\n    ($e:expr) => { $e };\n}\nmod sys;\n"},
       "src/sys.rs",
       {},
       {"src/sys.rs:shut|src/sys.rs:close:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built repo(c.files);
    EXPECT_EQ(repo.rows(repo.art, kCallRows), c.before);
    test_support::write_file(repo.root / c.changed.path, c.changed.text);
    for (const std::string path : {c.changed.path, std::string(c.caller)}) {
      auto report = index_build::patch_file_sql(repo.root, repo.art, path, 50000);
      ASSERT_TRUE(report.ok()) << report.error().message;
      EXPECT_EQ(report->requires_full_resolve, path == c.changed.path) << path;
    }
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    EXPECT_EQ(repo.rows(fresh, kCallRows), c.after);
    EXPECT_EQ(repo.rows(repo.art, kCallEdgeRows), repo.rows(fresh, kCallEdgeRows));
    EXPECT_EQ(repo.rows(repo.art, kCallRows), repo.rows(fresh, kCallRows));
  }
}

// A Python package's __init__.py, or the submodule it takes a name from,
// changed and patched: calls through the package in other files lead
// elsewhere now, so the patch asks for a full resolve; once the caller is
// patched too, the calls equal a fresh build's.
TEST(ReceiverResolution, PatchOfAChangedPythonReExportEqualsAFreshBuild) {
  struct Case {
    const char* name;
    const char* init;
    SourceFile changed;
    Rows before;
    Rows after;
  };
  const Rows fast = {"top.py:go|pkg/fast.py:run:1"};
  const Rows safe = {"top.py:go|pkg/safe.py:run:1"};
  const Case cases[] = {
      {"the named import takes another submodule", "from .fast import run\n",
       {"pkg/__init__.py", "from .safe import run\n"}, fast, safe},
      {"the star import takes another submodule", "from .fast import *\n",
       {"pkg/__init__.py", "from .safe import *\n"}, fast, safe},
      {"the submodule drops the name", "from .fast import *\n", {"pkg/fast.py", "def other():\n    pass\n"}, fast, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built repo({{"pkg/__init__.py", c.init},
                {"pkg/fast.py", "def run():\n    pass\n"},
                {"pkg/safe.py", "def run():\n    pass\n"},
                {"top.py", "import pkg\n\n\ndef go():\n    pkg.run()\n"}});
    EXPECT_EQ(repo.rows(repo.art, kCallRows), c.before);
    test_support::write_file(repo.root / c.changed.path, c.changed.text);
    for (const std::string path : {c.changed.path, std::string("top.py")}) {
      auto report = index_build::patch_file_sql(repo.root, repo.art, path, 50000);
      ASSERT_TRUE(report.ok()) << report.error().message;
      EXPECT_EQ(report->requires_full_resolve, path != "top.py") << path;
    }
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    EXPECT_EQ(repo.rows(fresh, kCallRows), c.after);
    EXPECT_EQ(repo.rows(repo.art, kCallEdgeRows), repo.rows(fresh, kCallEdgeRows));
    EXPECT_EQ(repo.rows(repo.art, kCallRows), repo.rows(fresh, kCallRows));
  }
}

TEST(ReceiverResolution, GoPackageNameOfAnImportOutsideTheRepository) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"net/http\"", "http"},
      {"\"github.com/stretchr/testify/assert\"", "assert"},
      {"\"github.com/go-playground/validator/v10\"", "validator"},
      {"\"gopkg.in/yaml.v3\"", "yaml"},
      {"\"github.com/mattn/go-isatty\"", "isatty"},
      // A domain alone, or a last segment that is no name, binds nothing.
      {"\"example.com\"", ""},
      {"\"github.com/a/b-c\"", ""},
  };
  const index_build::ProjectionContext context;
  for (const auto& [spec, name] : cases) {
    EXPECT_EQ(index_build::go_library_package_name(context, spec).value_or(""), name) << spec;
  }
}

TEST(ReceiverResolution, ClassPathsWithoutTemplateArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"Box<P>", "Box"},
      {"io_context::executor<Allocator,\n    Bits>", "io_context::executor"},
      {"::ns::Outer<int>::Inner<T, U>", "ns::Outer::Inner"},
      {"Fmt<T*>", "Fmt"},
      {"Plain", "Plain"},
      // What no class path is gives nothing.
      {"Box<P", ""},
      {"a + b", ""},
      {"", ""},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(index_build::cpp_class_path(text), path) << text;
}

TEST(ReceiverResolution, JavaParametersReadOffAMethodHead) {
  struct ParameterCase {
    const char* name;
    const char* head;
    int count;
    bool varargs;
  } cases[] = {
      {"run", "public void run() {", 0, false},
      {"run", "void run( ) {", 0, false},
      {"put", "public <K, V> void put(Map<K, V> m, int a, String... rest) {", 3, true},
      {"put", "void put(@Named(\"a, b\") String s, @Size(min = 1, max = 2) int[] a) {", 2, false},
      {"of", "static Shape of(Function<String, List<Integer>> f)", 1, false},
      // The name as a word before its parameters, not inside a type.
      {"map", "Mapper<map> map(int a, int b) {", 2, false},
      // A head cut before its list closes, or without the name, reads nothing.
      {"put", "public void put(Map<K, V> m,", -1, false},
      {"put", "public void other(int a) {", -1, false},
  };
  for (const ParameterCase& c : cases) {
    const index_build::JavaParameters read = index_build::java_parameters(c.name, c.head);
    EXPECT_EQ(read.count, c.count) << c.head;
    EXPECT_EQ(read.varargs, c.varargs) << c.head;
  }
}

TEST(ReceiverResolution, TestFixtureReadOffATestBodyLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"TEST_F(CacheTest, Fills) {", "CacheTest"},
      {"  TEST_P( ParamTest ,Runs) {", "ParamTest"},
      // A suite name, a typed fixture or no name at all: no fixture.
      {"TEST(CacheTest, Plain) {", ""},
      {"TYPED_TEST(ListTest, Grows) {", ""},
      {"TEST_F(ns::CacheTest, Fills) {", ""},
      {"TEST_F(CacheTest", ""},
      {"TEST_FOO(CacheTest, Fills) {", ""},
      {"", ""},
  };
  for (const auto& [text, fixture] : cases) EXPECT_EQ(index_build::cpp_test_fixture(text), fixture) << text;
}

TEST(ReceiverResolution, BasesReadOffAClassLine) {
  struct BaseCase {
    const char* language;
    const char* name;
    const char* signature;
    std::vector<std::string> bases;
  } cases[] = {
      {"cpp", "Engine", "class Engine : public Base, private ns::Mixin<int> {", {"Base", "Mixin"}},
      {"cpp", "Engine", "struct Engine {", {}},
      {"cpp", "Engine", "class Engine final : virtual public Base", {"Base"}},
      {"python", "Engine", "class Engine(Base, mixins.Loud, metaclass=Meta):", {"Base", "Loud"}},
      {"python", "Engine", "class Engine(object):", {}},
      {"java", "Engine", "public class Engine<T> extends Base<T> implements Runnable, Closeable {",
       {"Base", "Runnable", "Closeable"}},
      {"typescript", "Engine", "export class Engine extends Base {", {"Base"}},
      {"typescript", "Engine", "export class Engine<T = () => void> extends Base<(a: T) => void> implements Run {",
       {"Base", "Run"}},
      {"kotlin", "Engine", "class Engine(val x: Int) : Base(), Runnable {", {"Base", "Runnable"}},
      {"csharp", "Engine", "public class Engine : Base, IDisposable", {"Base", "IDisposable"}},
      // A Ruby superclass by its constant path as written; one an
      // expression makes, or a singleton class, is none.
      {"ruby", "Options", "class Options < Arguments #:nodoc: # rubocop:disable ClassLength", {"Arguments"}},
      {"ruby", "Thor::Runner", "class Thor::Runner < ::Thor::Base; end", {"::Thor::Base"}},
      {"ruby", "Command", "class Command < Struct.new(:name, :usage)", {}},
      {"ruby", "Migrate", "class Migrate < ActiveRecord::Migration[7.0]", {}},
      {"ruby", "Tool", "module Tool", {}},
      // Then the modules the parser lists after a class's line, its mixins.
      {"ruby", "Cli", "class Cli < Base; include App::Helpers; include ::Walk", {"Base", "App::Helpers", "::Walk"}},
      {"ruby", "Base", "module Base; include ClassMethods; include Shell; include ClassMethods", {"ClassMethods", "Shell"}},
      {"ruby", "Cli", "class Cli; include helpers", {}},
      // A script constructor's base, read off the statement that makes it
      // inherit; another constructor's statement or a half one gives none.
      {"javascript", "Hook", "inherits(Hook, Runnable);", {"Runnable"}},
      {"javascript", "Hook", "util.inherits(Hook, Runnable)", {"Runnable"}},
      {"javascript", "Hook", "util.inherits(Other, Runnable);", {}},
      {"javascript", "Spec", "Spec.prototype = Object.create(Base.prototype, {});", {"Base"}},
      {"javascript", "Test", "Object.setPrototypeOf(Test.prototype, Base.prototype);", {"Base"}},
      {"javascript", "Test", "Object.setPrototypeOf(Test, Base);", {}},
      {"typescript", "Hook", "inherits(Hook, ", {}},
      // A type alias joining types: each of them; a union, an object type
      // or a function type joins nothing.
      {"typescript", "Table", "export type Table<T extends Row = Row> = Core<T> & ns.Sel<T> & Sort;",
       {"Core", "Sel", "Sort"}},
      {"typescript", "Table", "type Table = Core", {"Core"}},
      {"typescript", "Table", "type Table = Core | Sel", {}},
      {"typescript", "Table", "type Table = Core & { extra: number }", {}},
      {"typescript", "Table", "type Table = (t: Core) => Sel", {}},
      {"typescript", "Table", "type Other = Core & Sel", {}},
      // A bracket the list cannot balance loses that base, never invents one.
      {"cpp", "Engine", "class Engine : public Base<(1 > 2)>, Other {", {"Other"}},
      {"python", "Engine", "class Engine(", {}},
      {"cpp", "Engine", "", {}},
      // go: embedded fields, another package's kept with its package.
      {"go", "spy", "type spy struct { bytes.Buffer; *ztest.Syncer; local }", {"bytes.Buffer", "ztest.Syncer", "local"}},
      // go: an alias is the type it names (through a pointer, without
      // type arguments); a slice, map or function type has no methods.
      {"go", "Syncer", "type Syncer = ztest.Syncer", {"ztest.Syncer"}},
      {"go", "Local", "Local  = box", {"box"}},
      {"go", "Ptr", "type Ptr = *box", {"box"}},
      {"go", "Set", "type Set[T any] = gen.Set[T]", {"gen.Set"}},
      {"go", "List", "type List = []box", {}},
      {"go", "Index", "type Index = map[string]box", {}},
      {"go", "Other", "type Local = box", {}},
      // java: a base named like its class is another package's, by its path.
      {"java", "MapView", "public class MapView extends com.google.maps.MapView implements Adapter {",
       {"com.google.maps.MapView", "Adapter"}},
      {"java", "MapView", "class MapView extends MapView {", {}},
  };
  for (const BaseCase& c : cases) {
    EXPECT_EQ(index_build::bases_in_signature(c.language, c.name, c.signature), c.bases) << c.signature;
  }
}

// c++: the bases written with a qualifier, by their whole path without
// template arguments; a base the list cannot read gives none.
TEST(ReceiverResolution, CppBasesWrittenWithAPath) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"class W : public Regexp::Walker<int> {", {"Regexp::Walker"}},
      {"class W : public ::a::B<std::vector<int>>::C<T>, Plain, private std::enable_shared_from_this<W> {",
       {"a::B::C", "std::enable_shared_from_this"}},
      {"struct W final : virtual protected ns::Base", {"ns::Base"}},
      {"class W : public Plain<int> {", {}},
      {"class W : public a::B<(1 > 2)>, c::D {", {"c::D"}},
      {"class W : public a::B<int {", {}},
      {"class W {", {}},
      {"class Other : public a::B {", {}},
  };
  for (const auto& [signature, paths] : cases) {
    EXPECT_EQ(index_build::cpp_base_paths("W", signature), paths) << signature;
  }
}

}  // namespace

// A changed path alias moves the imports of every script file below the
// config, a changed crate name every `use` of the crate by name: their
// patch asks for a full resolve.
TEST(ReceiverResolution, APatchOfACargoManifestAsksForAFullResolve) {
  Built repo({{"Cargo.toml", "[package]\nname = \"a\"\n"},
              {"src/lib.rs", "pub fn f() {}\n"},
              {"tests/t.rs", "use a::f;\nfn t() { f(); }\n"}});
  test_support::write_file(repo.root / "Cargo.toml", "[package]\nname = \"b\"\n");
  auto report = index_build::patch_file_sql(repo.root, repo.art, "Cargo.toml", 50000);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "partial");
}

TEST(ReceiverResolution, APatchOfATsconfigAsksForAFullResolve) {
  Built repo({{"tsconfig.json", "{ \"compilerOptions\": { \"paths\": { \"@/*\": [\"src/*\"] } } }\n"},
              {"src/a.ts", "import { b } from \"@/b\";\nexport function a() { return b(); }\n"},
              {"src/b.ts", "export function b() { return 1; }\n"},
              {"lib/b.ts", "export function b() { return 2; }\n"}});
  EXPECT_EQ(repo.rows(repo.art, kCallRows), (Rows{"src/a.ts:a|src/b.ts:b:1"}));
  test_support::write_file(repo.root / "tsconfig.json", "{ \"compilerOptions\": { \"paths\": { \"@/*\": [\"lib/*\"] } } }\n");
  auto report = index_build::patch_file_sql(repo.root, repo.art, "tsconfig.json", 50000);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->patch_status, "partial");
  EXPECT_TRUE(report->requires_full_resolve);
}
