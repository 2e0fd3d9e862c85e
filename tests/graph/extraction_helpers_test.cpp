/*
 * Compares the exact results of small string helpers with literal expectations: node keys, a set
 * of keys, trimming, length limits and the names an import statement binds. Several tests walk a
 * local table and print the input of a failing row, the others call a helper directly. The rules
 * build on each other: trimming and the cut to 240 characters return in target refs and pushed
 * bindings, and the name pairs checked there are what whole import statements are later expected
 * to yield. The tests share no state, so they can run in any order.
 */
#include "graph/extraction_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace graph {
namespace {

// The second key splits into four pieces at "::", because the name itself holds the separator. A
// reader of keys can therefore rely on the second piece being the type, but not on the number of
// pieces.
TEST(ExtractionHelpers, NodeKeyJoinsThreePartsUnescaped) {
  EXPECT_EQ(build_node_key("src/a.ts", "function", "f"), "src/a.ts::function::f");
  EXPECT_EQ(build_node_key("a.rs", "function", "m::f"), "a.rs::function::m::f");
}

TEST(ExtractionHelpers, InferSourceNodeType) {
  struct Case {
    std::string key;
    std::string expected;
  };
  // The type is the text after the first "::", up to the next one or the end of the key, so
  // "a.ts::class" still gives "class". A missing or empty second piece gives "unknown", never an
  // empty string.
  const std::vector<Case> cases = {
      {"a.ts::function::f", "function"}, {"a.ts::::f", "unknown"}, {"no-separator", "unknown"},
      {"a.ts::class", "class"},          {"", "unknown"},          {"a.ts::module::a.ts", "module"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_source_node_type(c.key), c.expected) << c.key;
    // Both functions are held to the same expected value, so a change to one that the other does
    // not follow fails here.
    EXPECT_EQ(source_node_type_of(c.key), c.expected) << c.key;
  }
}

// Repeats are found by whole-key equality, across the table's growth, and
// keys that are prefixes of each other or empty stay distinct.
TEST(ExtractionHelpers, KeySetFindsRepeatsExactly) {
  KeySet set;
  // insert returns true for a new key and false for a repeat. The empty string is an ordinary key,
  // so it must not double as the mark of a free slot.
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert(""));
  EXPECT_TRUE(set.insert("a:b:1"));
  EXPECT_TRUE(set.insert("a:b:12"));
  EXPECT_TRUE(set.insert("a:b:1\x1f"));
  // The key is put together at run time, so it matches by its characters and not by the address of
  // a literal.
  EXPECT_FALSE(set.insert(std::string("a:b:") + "1"));
  std::vector<std::string> keys;
  // The running number i makes all 5000 keys distinct, while their long common prefix makes them
  // differ only near the end.
  for (int i = 0; i < 5000; ++i) keys.push_back("src/a.go::function::f" + std::to_string(i) + ":" + std::to_string(i % 7));
  for (const auto& k : keys) EXPECT_TRUE(set.insert(k)) << k;
  // This needs its own loop after all the inserts: keys added early must still be found once the
  // set has grown.
  for (const auto& k : keys) EXPECT_FALSE(set.insert(k)) << k;
  // The 4 are the earlier distinct keys: the empty one, "a:b:1", "a:b:12" and the one ending in
  // \x1f. Refused repeats must not raise the size.
  EXPECT_EQ(set.size(), keys.size() + 4);
  KeySet reserved;
  // Room for 3 keys is asked for and 5000 follow, so the reservation is a hint and not a limit.
  reserved.reserve(3);
  for (const auto& k : keys) EXPECT_TRUE(reserved.insert(k));
  EXPECT_FALSE(reserved.insert(keys.front()));
}

TEST(ExtractionHelpers, TruncateCountsCharactersNotBytes) {
  std::string euro240;
  for (int i = 0; i < 240; ++i) euro240 += "\u20ac";  // three bytes each
  // 240 euro signs take 720 bytes and still come back whole.
  EXPECT_EQ(truncate_for_report(euro240), euro240);
  // Here 242 characters go in and the last two are dropped, with the cut falling between
  // characters and not inside one.
  EXPECT_EQ(truncate_for_report(euro240 + "\u00e9x"), euro240);
  EXPECT_EQ(truncate_for_report(std::string(300, 'a')), std::string(240, 'a'));
  EXPECT_EQ(truncate_for_report(""), "");
}

TEST(ExtractionHelpers, TrimUsesUnicodeWhiteSpace) {
  // The no-break, ideographic and em spaces go from the ends along with tab and newline, but the
  // space between x and y stays.
  EXPECT_EQ(trim_unicode("\u00a0\t x y \u3000\u2003\n"), "x y");
  EXPECT_EQ(trim_unicode(" \xff x"), "\xff x");  // invalid UTF-8 is no white space
  EXPECT_EQ(trim_unicode(" \u00e9 "), "\u00e9");
  EXPECT_EQ(trim_unicode("   "), "");
}

TEST(ExtractionHelpers, NormalizeTargetRef) {
  struct Case {
    std::string raw;
    // nullopt means that no usable target is left. It does not compare equal to an empty string,
    // so a helper that returned "" would fail those rows.
    std::optional<std::string> expected;
  };
  // Two lengths matter: 513 characters are refused outright, while 300 or 512 are accepted and cut
  // to 240. The "r#" prefix is removed repeatedly, so "r#r#x" becomes "x", and "r#" alone leaves
  // nothing.
  const std::vector<Case> cases = {
      {"  'foo'  ", "foo"},
      {"foo;;", "foo"},
      {"'foo';", "foo'"},  // quotes go before the semicolons, in one pass
      {"\"`./m`'\t", "./m"},
      {";", std::nullopt},
      {"", std::nullopt},
      {" '' ", std::nullopt},
      {"r#", std::nullopt},
      {"r", "r"},
      {"r#r#x", "x"},
      {"\u3000fmt\u3000", "fmt"},
      {std::string(513, 'a'), std::nullopt},
      {std::string(512, 'a'), std::string(240, 'a')},
      {std::string(300, 'a'), std::string(240, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_target_ref(c.raw), c.expected) << "raw: " << c.raw;
}

TEST(ExtractionHelpers, CallKeywordsAreTheThirtyFiveCaseSensitiveWords) {
  const std::vector<std::string> words = {
      "if",     "fn",     "Ok",     "for",     "new",     "def",      "Err",       "Some",     "load",
      "echo",   "while",  "catch",  "await",   "class",   "match",    "guard",     "defer",    "using",
      "begin",  "isset",  "switch", "return",  "typeof",  "import",   "module",    "rescue",   "ensure",
      "public", "static", "require", "include", "private", "function", "namespace", "protected"};
  // Without this check, a word lost from the list above would go unnoticed, as the loop would just
  // test fewer words.
  ASSERT_EQ(words.size(), 35u);
  for (const std::string& w : words) EXPECT_TRUE(is_call_keyword(w)) << w;
  // These near misses show that the whole word must match: "If" and "some" differ in case, "ifx"
  // and "requires" only begin with a keyword.
  for (const char* w : {"some", "If", "print", "", "ifx", "requires", "self"}) EXPECT_FALSE(is_call_keyword(w)) << w;
}

TEST(ExtractionHelpers, PushImportBindingTrimsCutsAndSkipsEmpty) {
  std::vector<ImportBinding> out;
  push_import_binding(out, "  a ", "\tb\u00a0");
  // A pair is dropped when either side is empty, and the test for that comes after trimming, since
  // a lone space counts as empty.
  push_import_binding(out, " ", "x");
  push_import_binding(out, "x", "");
  push_import_binding(out, std::string(300, 'n'), "l");
  // ASSERT stops the test here on a wrong count, so the indexing below cannot run past the end.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (ImportBinding{"a", "b"}));
  EXPECT_EQ(out[1], (ImportBinding{std::string(240, 'n'), "l"}));
}

TEST(ExtractionHelpers, NamedBindingsStripOnlyTheTypeKeyword) {
  std::vector<ImportBinding> out;
  // The keyword goes only when white space and another name follow it: "type A" gives A, "type
  // type" gives type, and typeDefs and typeof stay whole. The empty item between two commas adds
  // nothing.
  parse_named_import_bindings(" type A, typeDefs, b as c, , type  type , typeof ", out);
  const std::vector<ImportBinding> expected = {
      {"A", "A"}, {"typeDefs", "typeDefs"}, {"b", "c"}, {"type", "type"}, {"typeof", "typeof"}};
  EXPECT_EQ(out, expected);
}

struct BindingCase {
  std::string language;
  std::string statement;
  // The module as already extracted, passed in beside the statement. It can decide the result: one
  // Rust group statement gives {y, z} for the target "crate::x::y as z" and nothing for
  // "crate::w".
  std::string target;
  // Each pair is the name in the module, then the local name. "*" stands for the whole module and
  // "default" for its default export; a second part such as *re_export* or *module_object* is a
  // marker where the statement yields no local name.
  std::vector<ImportBinding> bindings;
  // One flag for the whole statement: a single inline "type" sets it, as in the first row, where c
  // is imported without that word.
  bool type_only = false;
};

TEST(ExtractionHelpers, ImportBindingsFromStatement) {
  const std::vector<BindingCase> cases = {
      {"typescript", R"(import { type A, b as c } from "./m";)", "./m", {{"A", "A"}, {"b", "c"}}, true},
      {"typescript", R"(import type { A } from "./t")", "./t", {{"A", "A"}}, true},
      {"typescript", R"(import { type A } from "./t")", "./t", {{"A", "A"}}, true},
      {"javascript", R"(import React, { useState } from "react";)", "react",
       {{"default", "React"}, {"useState", "useState"}}, false},
      // A clause that names the target still binds.
      {"javascript", R"(import * as fs from "fs")", "fs", {{"*", "fs"}}, false},
      {"javascript", R"(import express from "express")", "express", {{"default", "express"}}, false},
      {"tsx", R"(import * as util from "./lib/util")", "./lib/util", {{"*", "util"}}, false},
      {"typescript", R"(import { typeDefs } from "./schema")", "./schema", {{"typeDefs", "typeDefs"}}, false},
      {"typescript", R"(import typeDefs from "./schema")", "./schema", {{"default", "typeDefs"}}, false},
      {"typescript", R"(import type Foo from "./foo";)", "./foo", {{"default", "Foo"}}, true},
      {"typescript", R"(import type{ A } from "./t")", "./t", {{"A", "A"}}, false},
      // Only the first "type" word goes: a type named `type` keeps its name.
      {"typescript", R"(import { type type as t } from "./t")", "./t", {{"type", "t"}}, true},
      {"javascript", R"(export * from "./a")", "./a", {{"*", "*re_export*"}}, false},
      // A namespace re-export gives the module one name, not its names.
      {"typescript", R"(export * as Effect from "./Effect.js")", "./Effect.js", {{"*", "*re_export*:Effect"}}, false},
      {"javascript", R"(export { x as y } from "./a")", "./a", {{"x", "y"}}, false},
      {"javascript", R"(const fs = require("fs");)", "fs", {{"*", "*module_object*"}}, false},
      {"typescript", R"(const m = await import("./m");)", "./m", {{"*", "*module_object*"}}, false},
      {"javascript", R"(import "./styles.css";)", "./styles.css", {}, false},
      {"javascript", R"(import {} from "./empty")", "./empty", {}, false},
      {"python", "from pkg.mod import a, b as c", "pkg.mod", {{"a", "a"}, {"b", "c"}}, false},
      {"python", "from m import (a, b)", "m", {{"a", "a"}, {"b", "b"}}, false},
      {"python", "from m import (a,\n    b as c,\n)", "m", {{"a", "a"}, {"b", "c"}}, false},
      {"python", "from m import (a, b)  # two names", "m", {{"a", "a"}, {"b", "b"}}, false},
      {"python", "from m import x as", "m", {{"x", "x"}}, false},
      // A comment runs to the end of its line, inside the parentheses too.
      {"python", "from .utils import (  # noqa\n    a,\n    b,\n)", ".utils", {{"a", "a"}, {"b", "b"}}, false},
      {"python", "from m import (a,  # first (old)\n    b as c  # , d\n)", "m", {{"a", "a"}, {"b", "c"}}, false},
      {"python", "from m import (  #", "m", {}, false},
      {"python", "from . import x", ".", {{"x", "x"}}, false},
      {"python", "import os.path", "os.path", {}, false},
      // A module imported under another name binds that name to the whole
      // module: the tree's aliased name alone, or the fallback's whole line.
      {"python", "flask.json as fjson", "flask.json", {{"*", "fjson"}}, false},
      {"python", "import pkg.mod as m, os", "pkg.mod", {{"*", "m"}}, false},
      {"python", "import os, pkg.mod as m", "os", {}, false},
      {"python", "pkg.mod as", "pkg.mod", {}, false},
      {"python", "importer as x", "importer", {{"*", "x"}}, false},
      {"rust", "use std::io::{self, Read};", "std::io::{self, Read}", {}, false},
      // A path under another name binds the alias to its last segment, the
      // alias read off the target (a group's leaf, or `use a::b as c;`)
      // or the statement; `_` binds nothing.
      {"rust", "use petgraph as pg;", "petgraph", {{"petgraph", "pg"}}, false},
      {"rust", "pub use petgraph as pg;", "petgraph", {{"petgraph", "pg"}}, false},
      {"rust", "use a::b as c;", "a::b", {{"b", "c"}}, false},
      {"rust", "use a::b as c;", "a::b as c", {{"b", "c"}}, false},
      {"rust", "pub(crate) use ::a::b::C as D;", "::a::b::C as D", {{"C", "D"}}, false},
      {"rust", "use crate::{x::y as z, w};", "crate::x::y as z", {{"y", "z"}}, false},
      {"rust", "use crate::{x::y as z, w};", "crate::w", {}, false},
      {"rust", "use crate::{x as y};", "crate::x as y", {{"x", "y"}}, false},
      {"rust", "use a::b as _;", "a::b as _", {}, false},
      {"rust", "use a::{b as c, d as e}::f;", "a::{b as c, d as e}::f", {}, false},
      {"rust", "use petgraph as _;", "petgraph", {}, false},
      {"rust", "use petgraph;", "petgraph", {}, false},
      {"java", "import type foo from \"x\"", "x", {}, false},
      // A Go package under another name binds that name to the package;
      // `.` brings in all its names, as Python's `*`; `_` and a plain path
      // bind none.
      {"go", "ts \"github.com/a/b/teststructs\"", "github.com/a/b/teststructs", {{"*", "ts"}}, false},
      {"go", "import pb \"example.com/protos\"", "example.com/protos", {{"*", "pb"}}, false},
      {"go", "_ \"net/http/pprof\"", "net/http/pprof", {}, false},
      {"go", ". \"math\"", "math", {{"*", "*"}}, false},
      {"go", "import . \"example.com/m/internal/tu\"", "example.com/m/internal/tu", {{"*", "*"}}, false},
      {"go", ".", "", {}, false},
      {"go", "\"fmt\"", "fmt", {}, false},
      {"go", "import \"fmt\"", "fmt", {}, false},
  };
  for (const BindingCase& c : cases) {
    // The call takes the language last while BindingCase lists it first. All three are strings, so
    // a swapped order would still compile.
    ImportBindings got = import_bindings_from_statement(c.statement, c.target, c.language);
    // Vectors compare in order, so bindings must come out as the statement lists them, with a
    // default import ahead of the named ones.
    EXPECT_EQ(got.bindings, c.bindings) << c.language << ": " << c.statement;
    EXPECT_EQ(got.is_type_only, c.type_only) << c.language << ": " << c.statement;
  }
}

}  // namespace
}  // namespace graph
