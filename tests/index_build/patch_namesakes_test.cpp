// A patch reads only the namesakes of a called name that can still decide
// a call: each case spreads many namesakes of one name over several files,
// with the one definition that decides the call among them, and the patched
// caller must bind (or stay unbound) as in a fresh build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "built_repository.h"
#include "index_build/patch.h"
#include "index_build/pipeline.h"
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
  const char* caller;
  Rows present;  // "caller path:caller|target path:target:start line"
  Rows absent;
};

// `count` files named prefix0..prefixN-1 + suffix, each from `text` with
// every "#" replaced by the file's number.
std::vector<SourceFile> numbered(int count, const std::string& prefix, const std::string& suffix,
                                 const std::string& text) {
  std::vector<SourceFile> files;
  for (int i = 0; i < count; ++i) {
    std::string body = text;
    for (std::size_t at = body.find('#'); at != std::string::npos; at = body.find('#', at)) {
      body.replace(at, 1, std::to_string(i));
    }
    files.push_back({prefix + std::to_string(i) + suffix, body});
  }
  return files;
}

std::vector<SourceFile> with(std::vector<SourceFile> files, const std::vector<SourceFile>& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Many methods named size: a call on an unknown receiver (what a
      // method outside the repository returns) stays unbound; the one
      // method named render binds.
      {"java_common_method_name_stays_ambiguous",
       with(numbered(6, "p/Box", ".java",
                     "package p;\nclass Box# {\n  int size() { return #; }\n  void clear() {}\n}\n"),
            {{"p/Paint.java", "package p;\nclass Paint {\n  void render() {}\n}\n"},
             {"p/Main.java",
              "package p;\nclass Main {\n  void run() {\n    make().size();\n    make().render();\n  }\n}\n"}}),
       "p/Main.java",
       {"p/Main.java:run|p/Paint.java:render:3"},
       {"p/Main.java:run|p/Box0.java:size:3", "p/Main.java:run|p/Box5.java:size:3"}},
      // The methods named open fill their list at once; the member of the
      // class the qualifier names must still be found.
      {"java_member_of_the_named_class_past_many_namesakes",
       with(numbered(6, "p/Door", ".java", "package p;\nclass Door# {\n  void open() {}\n}\n"),
            {{"p/Gate.java", "package p;\nclass Gate {\n  static void open() {}\n}\n"},
             {"p/Main.java", "package p;\nclass Main {\n  void run() {\n    Gate.open();\n  }\n}\n"}}),
       "p/Main.java",
       {"p/Main.java:run|p/Gate.java:open:3"},
       {"p/Main.java:run|p/Door0.java:open:3"}},
      // Class methods and nested functions named tick do not make a bare
      // call ambiguous: the one top-level function binds.
      {"script_bare_call_past_methods_and_nested_functions",
       with(numbered(6, "lib/w", ".js",
                     "class W# {\n  tick() { return #; }\n}\nfunction outer#() {\n  function tick() {}\n"
                     "  return tick;\n}\n"),
            {{"lib/clock.js", "function tick() {\n  return 1;\n}\n"},
             {"main.js", "function run() {\n  tick();\n}\n"}}),
       "main.js",
       {"main.js:run|lib/clock.js:tick:1"},
       {"main.js:run|lib/w0.js:tick:2", "main.js:run|lib/w0.js:tick:5"}},
      // Two top-level functions named tick: ambiguous however many methods.
      {"script_bare_call_with_two_functions_stays_unbound",
       with(numbered(6, "lib/w", ".js", "class W# {\n  tick() { return #; }\n}\n"),
            {{"lib/clock.js", "function tick() {\n  return 1;\n}\n"},
             {"lib/timer.js", "function tick() {\n  return 2;\n}\n"},
             {"main.js", "function run() {\n  tick();\n}\n"}}),
       "main.js",
       {},
       {"main.js:run|lib/clock.js:tick:1", "main.js:run|lib/timer.js:tick:1"}},
      // A Python call on self reaches an inherited method anywhere: unique
      // binds, common stays unbound.
      {"python_self_call_unique_and_common",
       with(numbered(6, "pkg/h", ".py",
                     "class H#:\n    def helper(self):\n        return #\n\n\ndef helper():\n    return 0\n"),
            {{"pkg/only.py", "class Only:\n    def only_here(self):\n        return 1\n"},
             {"main.py",
              "class K:\n    def run(self):\n        self.helper()\n        self.only_here()\n"}}),
       "main.py",
       {"main.py:run|pkg/only.py:only_here:2"},
       {"main.py:run|pkg/h0.py:helper:2", "main.py:run|pkg/h0.py:helper:6"}},
      // A Python bare call sees only what its imports show: the star
      // import's function binds, the namesakes elsewhere never count.
      {"python_bare_call_through_a_star_import",
       with(numbered(6, "pkg/t", ".py", "class T#:\n    def tick(self):\n        return #\n\n\ndef tick():\n    return 0\n"),
            {{"pkg/lib.py", "def tick():\n    return 1\n"},
             {"main.py", "from pkg.lib import *\n\n\ndef run():\n    tick()\n"}}),
       "main.py",
       {"main.py:run|pkg/lib.py:tick:1"},
       {"main.py:run|pkg/t0.py:tick:6"}},
      // Java methods named tick sit inside the classes their files are
      // named after; the Kotlin file's class of that name ends before its
      // top-level function tick, which a bare Java call binds.
      {"java_bare_call_past_members_to_a_kotlin_function",
       with(numbered(6, "p/Tick", ".java", "package p;\nclass Tick# {\n  void tick() {}\n}\n"),
            {{"k/Clock.kt", "package k\n\nclass Clock {\n  fun other() {}\n}\n\nfun tick() {\n  println(1)\n}\n"},
             {"p/Main.java", "package p;\nclass Main {\n  void run() {\n    tick();\n  }\n}\n"}}),
       "p/Main.java",
       {"p/Main.java:run|k/Clock.kt:tick:7"},
       {"p/Main.java:run|p/Tick0.java:tick:3"}},
      // A record is a class: its tick is a member, as in the Tick classes,
      // and the bare call binds the Kotlin function.
      {"java_bare_call_past_a_record_method_to_a_kotlin_function",
       with(numbered(6, "p/Tick", ".java", "package p;\nclass Tick# {\n  void tick() {}\n}\n"),
            {{"k/Clock.kt", "package k\n\nfun tick() {\n  println(1)\n}\n"},
             {"p/Rec.java", "package p;\nrecord Rec(int x) {\n  void tick() {}\n}\n"},
             {"p/Main.java", "package p;\nclass Main {\n  void run() {\n    tick();\n  }\n}\n"}}),
       "p/Main.java",
       {"p/Main.java:run|k/Clock.kt:tick:3"},
       {"p/Main.java:run|p/Rec.java:tick:3"}},
      // Files holding more of the called names are read first; a file
      // whose names got filled meanwhile waits, and is read still for the
      // one name only it defines. Filled names stay ambiguous; each name
      // with a single definition binds as in a fresh build.
      {"java_files_with_more_called_names_read_first",
       {{"p/Hub1.java",
         "package p;\nclass Hub1 {\n  int size() { return 0; }\n  void close() {}\n  void clear() {}\n"
         "  void reset() {}\n}\n"},
        {"p/Hub2.java",
         "package p;\nclass Hub2 {\n  int size() { return 0; }\n  void close() {}\n  void clear() {}\n"
         "  void open() {}\n}\n"},
        {"p/Lamp.java", "package p;\nclass Lamp {\n  int size() { return 0; }\n  void close() {}\n  void glow() {}\n}\n"},
        {"p/Pair.java", "package p;\nclass Pair {\n  void reset() {}\n  void flush() {}\n}\n"},
        {"p/Main.java",
         "package p;\nclass Main {\n  void run() {\n    make().size();\n    make().close();\n    make().clear();\n"
         "    make().reset();\n    make().flush();\n    make().open();\n    make().glow();\n  }\n}\n"}},
       "p/Main.java",
       {"p/Main.java:run|p/Hub2.java:open:6", "p/Main.java:run|p/Lamp.java:glow:5",
        "p/Main.java:run|p/Pair.java:flush:4"},
       {"p/Main.java:run|p/Hub1.java:size:3", "p/Main.java:run|p/Lamp.java:size:3",
        "p/Main.java:run|p/Hub1.java:clear:5", "p/Main.java:run|p/Hub1.java:reset:6",
        "p/Main.java:run|p/Pair.java:reset:3"}},
      // The same in Python, with a top-level function beside the methods
      // of the file read first.
      {"python_file_with_many_called_names_read_first",
       with(numbered(4, "pkg/h", ".py", "class H#:\n    def helper(self):\n        return #\n"),
            {{"pkg/hub.py",
              "class Hub:\n    def helper(self):\n        return 1\n\n    def other(self):\n        return 2\n"
              "\n\ndef helper():\n    return 0\n"},
             {"pkg/one.py", "class One:\n    def lone(self):\n        return 1\n"},
             {"main.py",
              "class K:\n    def run(self):\n        self.helper()\n        self.other()\n        self.lone()\n"}}),
       "main.py",
       {"main.py:run|pkg/hub.py:other:5", "main.py:run|pkg/one.py:lone:2"},
       {"main.py:run|pkg/hub.py:helper:2", "main.py:run|pkg/hub.py:helper:9", "main.py:run|pkg/h0.py:helper:2"}},
      // A name only called on a receiver, with many methods of that name
      // written before the ones that decide: the member of the parameter's
      // written type binds, the other name stays ambiguous.
      {"java_member_of_the_written_type_after_many_namesakes",
       with(numbered(6, "p/Bulb", ".java", "package p;\nclass Bulb# {\n  void glow() {}\n  void dim() {}\n}\n"),
            {{"p/Lamp.java", "package p;\nclass Lamp {\n  void glow() {}\n}\n"},
             {"p/Main.java",
              "package p;\nclass Main {\n  void run(Lamp lamp, Object other) {\n    lamp.glow();\n"
              "    ((Bulb0) other).dim();\n  }\n}\n"}}),
       "p/Main.java",
       {"p/Main.java:run|p/Lamp.java:glow:3"},
       {"p/Main.java:run|p/Bulb0.java:glow:3"}},
      // Python: of many methods named run, the one of the file the caller
      // imports is the only one in reach, though written last.
      {"python_receiver_call_reaches_the_imported_file_written_last",
       with(numbered(6, "pkg/w", ".py", "class W#:\n    def run(self):\n        return #\n"),
            {{"pkg/zz.py", "class Tool:\n    def run(self):\n        return 1\n"},
             {"main.py", "from pkg import zz\n\n\ndef go(t):\n    t.run()\n"}}),
       "main.py",
       {"main.py:go|pkg/zz.py:run:2"},
       {"main.py:go|pkg/w0.py:run:2"}},
      // Many top-level functions named render and one method, written last:
      // a call on self reaches that one method.
      {"python_self_call_reaches_the_one_method_past_many_functions",
       with(numbered(6, "pkg/f", ".py", "def render():\n    return #\n"),
            {{"pkg/zz.py", "class R:\n    def render(self):\n        return 1\n"},
             {"main.py", "class K:\n    def run(self):\n        self.render()\n"}}),
       "main.py",
       {"main.py:run|pkg/zz.py:render:2"},
       {"main.py:run|pkg/f0.py:render:1"}},
  };
  return all;
}

TEST(PatchNamesakes, ThePatchedCallerBindsAsAFreshBuild) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Built repo(c.files);
    auto report = index_build::patch_file_sql(repo.root, repo.art, c.caller, 50000);
    ASSERT_TRUE(report.ok()) << report.error().message;
    const Rows calls = repo.rows(repo.art, kCallRows);
    auto has = [&](const std::string& row) { return std::find(calls.begin(), calls.end(), row) != calls.end(); };
    for (const std::string& row : c.present) EXPECT_TRUE(has(row)) << "missing " << row;
    for (const std::string& row : c.absent) EXPECT_FALSE(has(row)) << "invented " << row;
    const fs::path fresh = repo.dir / "fresh";
    repo.build(fresh);
    EXPECT_EQ(calls, repo.rows(fresh, kCallRows));
    EXPECT_EQ(repo.rows(repo.art, kCallEdgeRows), repo.rows(fresh, kCallEdgeRows));
  }
}

}  // namespace
