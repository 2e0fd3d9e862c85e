/*
 * Pins down the exact text the JSON writers produce, what the parser accepts, how typed records
 * are read, and how Value behaves when copied or misused. Fixed outputs sit in a table that runs
 * parallel to a list of built values, matched by index and name. Number formatting is also
 * compared with slow, simple reimplementations over many generated values, using fixed seeds so
 * that a failure repeats. The reading tests share one record type and one reader function, which
 * exercise required, optional and defaulted fields.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>

namespace json = support::json;
using json::Value;

namespace {

TEST(JsonWriter, CompactKeepsInsertionOrderAndEscapesOnlyWhatItMust) {
  Value v = Value::object();
  v.set("b", 1);
  // The quote, backslash, newline and control byte must come out escaped, while the accented
  // letter and the slash pass through as they are.
  v.set("a", "x\"\\\n\x01é/");
  v.set("c", Value::array({true, nullptr, -5}));
  EXPECT_EQ(json::to_compact(v), R"({"b":1,"a":"x\"\\\n\u0001é/","c":[true,null,-5]})");
}

TEST(JsonWriter, InvalidUtf8IsReplacedNotFatal) {
  // The literals are split before b because a hex escape would otherwise swallow it as another
  // digit. The stray 0xff and the cut-off 0xc3 each become one U+FFFD, whose UTF-8 form is EF BF
  // BD.
  EXPECT_EQ(json::to_compact(Value(std::string("a\xff" "b\xc3"))), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  // A surrogate encoded in UTF-8 is invalid too.
  EXPECT_EQ(json::to_compact(Value(std::string("\xed\xa0\x80"))), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonWriter, SortedKeysAtEveryDepthAndPrettyForm) {
  Value inner = Value::object();
  inner.set("z", 1);
  inner.set("B", 2);
  Value v = Value::object();
  v.set("b", inner);
  v.set("a", Value::array());
  v.set("c", Value::object());
  Value sorted = json::sorted_keys(v);
  // Keys compare by byte value, so the capital B comes before z.
  EXPECT_EQ(json::to_compact(sorted), R"({"a":[],"b":{"B":2,"z":1},"c":{}})");
  // Empty containers stay on one line in the pretty form, with no break between their brackets.
  EXPECT_EQ(json::to_pretty(sorted), "{\n  \"a\": [],\n  \"b\": {\n    \"B\": 2,\n    \"z\": 1\n  },\n  \"c\": {}\n}");
}

TEST(JsonWriter, CompactJsonSortsKeysAndKeepsARepeatedKeysLastValue) {
  auto v = json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"k":1,"k":2},"b":3,"c":"\u00e9\n"})");
  ASSERT_TRUE(v.ok());
  // Sorting reaches objects inside arrays, as the x and y pair shows. The repeated b keeps 3
  // rather than 1, and the repeated k keeps 2.
  EXPECT_EQ(json::compact_json(*v), "{\"a\":{\"k\":2,\"z\":[{\"x\":2,\"y\":1}]},\"b\":3,\"c\":\"\xc3\xa9\\n\"}");
  // The value given is not changed.
  EXPECT_EQ(v->members().size(), 4u);
}

TEST(JsonWriter, DoubleFormatting) {
  struct Case { double d; const char* text; };
  // Whole numbers keep a trailing .0 so they still read as floats, exponents carry no plus sign or
  // padding, and 0.1 + 0.2 needs all 17 digits to read back as the same double.
  for (auto [d, text] : std::vector<Case>{{1.0, "1.0"}, {0.35, "0.35"}, {-2.5, "-2.5"}, {1e20, "1e20"},
                                         {1e-7, "1e-7"}, {0.0001, "0.0001"}, {123456.75, "123456.75"},
                                         {0.1 + 0.2, "0.30000000000000004"}, {1.5e300, "1.5e300"}}) {
    EXPECT_EQ(json::format_double(d), text) << d;
  }
}

TEST(JsonParse, KeepsRepeatedKeysAndExact128BitIntegers) {
  auto v = json::parse(R"({"a":1,"a":2,"n":340282366920938463463374607431768211455,"m":-9223372036854775808})");
  ASSERT_TRUE(v.ok()) << v.error().message;
  // Both entries for a are kept, so the count is four, not three.
  EXPECT_EQ(v->members().size(), 4u);
  // This number is 2^128 - 1, the largest a u128 can hold.
  EXPECT_EQ(json::u128_to_string(*v->find("n")->to_u128()), "340282366920938463463374607431768211455");
  EXPECT_EQ(*v->find("m")->to_i64(), INT64_MIN);
  // One more than u128 max falls back to a float.
  auto big = json::parse("340282366920938463463374607431768211456");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->type(), Value::Type::floating);
  // 2^64 is one past the u64 range but well inside u128, so it must print exactly instead of
  // turning into a float.
  EXPECT_EQ(json::to_compact(*json::parse("18446744073709551616")), "18446744073709551616");
}

TEST(JsonParse, RejectsMalformedInput) {
  // The list covers a byte order mark, empty input, unclosed and trailing-comma forms, text after
  // the value, a raw invalid byte in a string, a cut-off literal and a leading zero.
  for (const char* text : {"\xEF\xBB\xBF{}", "", "{", "{\"a\":}", "[1,]", "{\"a\":1}x", "\"\xff\"", "nul", "01"}) {
    auto v = json::parse(text);
    EXPECT_FALSE(v.ok()) << text;
    if (!v.ok()) { EXPECT_EQ(v.error().kind, support::ErrorKind::invalid_data); }
  }
  // A NUL byte is not an end of input: nothing may follow the value.
  for (std::string text : {std::string("{}\0garbage", 10), std::string("{\"a\":\"x\0\"}", 11)}) {
    // The inputs are built with explicit lengths, because construction from a bare literal would
    // stop at the first NUL and hide the bytes after it.
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().kind, support::ErrorKind::invalid_data);
  }
  // On the second line the space is column 1, the 2 is column 2 and the bracket is column 3, which
  // puts the NUL at column 4.
  EXPECT_EQ(json::parse(std::string("[1,\n 2]\0", 9)).error().message,
            "parse error at line 2, column 4: unexpected NUL byte");
  // A parser that recursed without a depth limit could exhaust the stack on this many open
  // brackets before it got to report an error.
  std::string deep(100000, '[');
  EXPECT_FALSE(json::parse(deep).ok());
}

// Sample record with one field for each way of reading: required, optional, defaulted, list and
// count map.
struct Rec {
  std::string name;
  std::optional<std::string> sig;
  std::string src;
  std::uint32_t small = 0;
  std::vector<std::uint64_t> lines;
  json::CountMap counts;
};

// Nothing is checked for errors here: a bad or missing field surfaces in the result of the
// read_json call that runs this reader. The fallbacks apply to absent keys; an explicit null for
// src is still an error, as the strict rules test shows.
Rec read_rec(const Value& v) {
  json::Fields f(v);
  Rec r;
  r.name = f.str("name");
  r.sig = f.opt_str("sig");
  r.src = f.str_or("src", "unknown");
  r.small = f.u32_or("small", 7);
  r.lines = f.list_or_empty("lines", json::read_u64);
  r.counts = f.count_map_or_empty("counts");
  return r;
}

// A missing or null required key names the field exactly once.
TEST(JsonRead, RequiredKeyMessagesNameTheFieldOnce) {
  auto missing = json::read_json("{}", read_rec);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field `name`");
  auto null = json::read_json(R"({"name":null})", read_rec);
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error().message, "invalid type: null, expected a value for field `name`");
  auto wrong = json::read_json(R"({"name":1})", read_rec);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "invalid type: integer `1`, expected a string for field `name`");
}

TEST(JsonRead, StrictRecordRules) {
  // A null error means the text must be accepted; otherwise error is a fragment that the message
  // must contain.
  struct Case { const char* text; const char* error; };
  // Unknown keys are ignored whatever they hold, but a repeated field of the record is an error.
  // Keys inside a count map may repeat. 4294967296 is 2^32, one more than a u32 can hold.
  std::vector<Case> cases = {
      {R"({"name":"n","extra":{"deep":[1]}})", nullptr},
      {R"({"name":"n","name":"m"})", "duplicate field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":null})", "null"},
      {R"({"name":1})", "expected a string"},
      {R"({"name":"n","src":null})", "null"},
      {R"({"name":"n","small":4294967296})", "u32"},
      {R"({"name":"n","small":-1})", "u32"},
      {R"({"name":"n","lines":[1,"x"]})", "integer"},
      {R"({"name":"n","counts":{"a":1,"a":3}})", nullptr},
      {R"([])", "expected a map"},
  };
  for (const auto& c : cases) {
    auto r = json::read_json(c.text, read_rec);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // The entry written as integer is a placeholder that is looked up as "expected u64"; the
      // others are searched for as written.
      EXPECT_NE(r.error().message.find(c.error == std::string("integer") ? "expected u64" : c.error), std::string::npos)
          << c.text << " -> " << r.error().message;
    }
  }
  auto r = json::read_json(R"({"name":"n","counts":{"a":1,"a":3}})", read_rec);
  ASSERT_TRUE(r.ok());
  // Absent keys take the fallbacks given in read_rec, and the repeated count key keeps its last
  // value, 3.
  EXPECT_EQ(r->src, "unknown");
  EXPECT_EQ(r->small, 7u);
  EXPECT_FALSE(r->sig.has_value());
  EXPECT_EQ(r->counts.at("a"), 3u);
}

TEST(JsonRead, CountMapsWriteInKeyOrder) {
  // Listed out of order on purpose, so that the output shows the ordering.
  json::CountMap m{{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_EQ(json::to_compact(json::count_map_value(m)), R"({"a":1,"b":2,"c":3})");
}

// Values whose printed form must never change.
std::vector<std::pair<std::string, Value>> tricky_values() {
  // The order and names here must match kPrinted, which is compared entry by entry; a new value
  // needs a row at the same place there.
  std::vector<std::pair<std::string, Value>> out;
  auto add = [&](std::string name, Value v) { out.emplace_back(std::move(name), std::move(v)); };
  std::string controls;
  // Adds all 32 control characters, including NUL, which therefore has to count as content and not
  // as the end of the string.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  // 0x7f is not escaped in the expected text, unlike the control characters below 0x20.
  controls += "\x7f\"\\/ plain";
  add("controls", Value(controls));
  // The number of replacements depends on the bytes. A cut-off but so far valid sequence such as
  // e2 82 or f0 9f 98 gives one U+FFFD, while the surrogate ed a0 80 gives three, the out-of-range
  // f4 90 80 80 four and the overlong c0 af two.
  add("invalid utf-8", Value::array({Value(std::string("\xff")), Value(std::string("a\xc3")),
                                      Value(std::string("\xed\xa0\x80")), Value(std::string("\xf4\x90\x80\x80")),
                                      Value(std::string("\xc0\xaf")), Value(std::string("\xe2\x82x")),
                                      Value(std::string("\x80\x80\x80")), Value(std::string("\xc3\xa9\xff\xc3\xa9")),
                                      Value(std::string("\xf0\x9f\x98")), Value(std::string("ok\xfe\xfftail"))}));
  // Valid text passes through unescaped, even U+FFFF and the line separator U+2028.
  add("non-ascii", Value::array({Value("\xe6\x97\xa5\xe6\x9c\xac"), Value("\xf0\x9f\x98\x80"), Value("\xef\xbf\xbf"),
                                  Value("\xe2\x80\xa8"), Value("caf\xc3\xa9 \"q\"\n")}));
  // Covers the edges of the 64-bit and 128-bit ranges. Value::integer takes a negative flag and a
  // magnitude, so it reaches below INT64_MIN; with magnitude 0 the flag is dropped and 0 is
  // printed, not -0.
  add("integers", Value::array({Value(0), Value(-1), Value(std::int64_t(INT64_MIN)), Value(std::int64_t(INT64_MAX)),
                                Value(std::uint64_t(UINT64_MAX)), Value(json::u128(UINT64_MAX) + 1), Value(~json::u128(0)),
                                Value::integer(true, ~json::u128(0)), Value::integer(true, 0), Value(std::int8_t(-128)),
                                Value(std::uint16_t(65535)), Value(1000000000)}));
  // NaN and the infinities print as null, since JSON has no form for them, but -0.0 keeps its
  // sign. 1e15 and 1e16 lie on either side of the switch to exponent form. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so it prints as 9007199254740992.0.
  add("doubles", Value::array({Value(0.1), Value(1e300), Value(-0.0), Value(0.0), Value(0.7599999999999999),
                               Value(5e-324), Value(1.7976931348623157e308), Value(-2.2250738585072014e-308),
                               Value(1e16), Value(1e15), Value(123456789012345680.0), Value(1e-5), Value(1e-4),
                               Value(0.00012345), Value(std::nan("")), Value(HUGE_VAL), Value(-HUGE_VAL),
                               Value(9007199254740993.0), Value(1e21), Value(100.0), Value(2.5e-7), Value(1234567.125),
                               Value(1e22), Value(-1e-300), Value(0.30000000000000004), Value(4.35), Value(-12.0)}));
  Value nested = Value::object();
  nested.set("a", Value::object());
  nested.set("b", Value::array());
  // Empty containers inside arrays and objects, to show that indentation opens a level for the
  // outer one but not for the empty one.
  nested.set("c", Value::array({Value::array(), Value::array({Value::object()}), Value::object({{"x", Value::array()}})}));
  nested.set("d", Value::object({{"e", Value::object({{"f", Value::object()}})}}));
  add("nested empties", std::move(nested));
  // Each value is the position at which its key was appended, so the sorted output shows whether
  // equal keys keep their order: the three entries for a must stay 1, 4, 7. The accented key sorts
  // last because its first byte, 0xc3, is above the tilde.
  Value repeated = Value::object();
  for (const char* k : {"b", "a", "\xc3\xa9", "B", "a", "", "z", "a", "~", "A"})
    repeated.append(k, Value(static_cast<int>(repeated.size())));
  add("repeated keys", std::move(repeated));
  // Enough members to leave any small-object path, with repeats.
  Value wide = Value::object();
  // Multiplying by 37 modulo 23 scatters the keys as k0, k14, k5 and so on. Seventy entries over
  // 23 keys give each key three times and k0 a fourth.
  for (int i = 0; i < 70; ++i) wide.append("k" + std::to_string((i * 37) % 23), Value(i));
  wide.append("k1", Value::array({Value(nullptr), Value(true), Value(false)}));
  add("wide object with repeats", std::move(wide));
  // An empty optional prints as null and a filled one as its content.
  add("scalars", Value::array({Value(nullptr), Value(true), Value(false), Value(""), Value(std::optional<int>()),
                                Value(std::optional<int>(3))}));
  return out;
}

// The printed forms as they were before the writers were tuned: compact
// as built, then compact and indented after sorted_keys.
struct Printed {
  // Repeats the name from tricky_values so that a row out of step is caught by name before its
  // text is compared.
  const char* name;
  const char* compact;
  const char* sorted_compact;
  const char* sorted_pretty;
};
// The compact and sorted forms differ just for the two entries with repeated keys, as the rest
// hold no object whose keys are out of order. Sorting is by bytes, so k10 to k19 come between k1
// and k2.
const Printed kPrinted[] = {
    {"controls",
     "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f\\\"\\\\/ plain\"",
     "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f\\\"\\\\/ plain\"",
     "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\x7f\\\"\\\\/ plain\""},
    {"invalid utf-8",
     "[\"\xef\xbf\xbd\",\"a\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbdx\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\xc3\xa9\xef\xbf\xbd\xc3\xa9\",\"\xef\xbf\xbd\",\"ok\xef\xbf\xbd\xef\xbf\xbdtail\"]",
     "[\"\xef\xbf\xbd\",\"a\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbdx\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"\xc3\xa9\xef\xbf\xbd\xc3\xa9\",\"\xef\xbf\xbd\",\"ok\xef\xbf\xbd\xef\xbf\xbdtail\"]",
     "[\n  \"\xef\xbf\xbd\",\n  \"a\xef\xbf\xbd\",\n  \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\n  \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\n  \"\xef\xbf\xbd\xef\xbf\xbd\",\n  \"\xef\xbf\xbdx\",\n  \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\n  \"\xc3\xa9\xef\xbf\xbd\xc3\xa9\",\n  \"\xef\xbf\xbd\",\n  \"ok\xef\xbf\xbd\xef\xbf\xbdtail\"\n]"},
    {"non-ascii",
     "[\"\xe6\x97\xa5\xe6\x9c\xac\",\"\xf0\x9f\x98\x80\",\"\xef\xbf\xbf\",\"\xe2\x80\xa8\",\"caf\xc3\xa9 \\\"q\\\"\\n\"]",
     "[\"\xe6\x97\xa5\xe6\x9c\xac\",\"\xf0\x9f\x98\x80\",\"\xef\xbf\xbf\",\"\xe2\x80\xa8\",\"caf\xc3\xa9 \\\"q\\\"\\n\"]",
     "[\n  \"\xe6\x97\xa5\xe6\x9c\xac\",\n  \"\xf0\x9f\x98\x80\",\n  \"\xef\xbf\xbf\",\n  \"\xe2\x80\xa8\",\n  \"caf\xc3\xa9 \\\"q\\\"\\n\"\n]"},
    {"integers",
     "[0,-1,-9223372036854775808,9223372036854775807,18446744073709551615,18446744073709551616,340282366920938463463374607431768211455,-340282366920938463463374607431768211455,0,-128,65535,1000000000]",
     "[0,-1,-9223372036854775808,9223372036854775807,18446744073709551615,18446744073709551616,340282366920938463463374607431768211455,-340282366920938463463374607431768211455,0,-128,65535,1000000000]",
     "[\n  0,\n  -1,\n  -9223372036854775808,\n  9223372036854775807,\n  18446744073709551615,\n  18446744073709551616,\n  340282366920938463463374607431768211455,\n  -340282366920938463463374607431768211455,\n  0,\n  -128,\n  65535,\n  1000000000\n]"},
    {"doubles",
     "[0.1,1e300,-0.0,0.0,0.7599999999999999,5e-324,1.7976931348623157e308,-2.2250738585072014e-308,1e16,1000000000000000.0,1.2345678901234568e17,0.00001,0.0001,0.00012345,null,null,null,9007199254740992.0,1e21,100.0,2.5e-7,1234567.125,1e22,-1e-300,0.30000000000000004,4.35,-12.0]",
     "[0.1,1e300,-0.0,0.0,0.7599999999999999,5e-324,1.7976931348623157e308,-2.2250738585072014e-308,1e16,1000000000000000.0,1.2345678901234568e17,0.00001,0.0001,0.00012345,null,null,null,9007199254740992.0,1e21,100.0,2.5e-7,1234567.125,1e22,-1e-300,0.30000000000000004,4.35,-12.0]",
     "[\n  0.1,\n  1e300,\n  -0.0,\n  0.0,\n  0.7599999999999999,\n  5e-324,\n  1.7976931348623157e308,\n  -2.2250738585072014e-308,\n  1e16,\n  1000000000000000.0,\n  1.2345678901234568e17,\n  0.00001,\n  0.0001,\n  0.00012345,\n  null,\n  null,\n  null,\n  9007199254740992.0,\n  1e21,\n  100.0,\n  2.5e-7,\n  1234567.125,\n  1e22,\n  -1e-300,\n  0.30000000000000004,\n  4.35,\n  -12.0\n]"},
    {"nested empties",
     "{\"a\":{},\"b\":[],\"c\":[[],[{}],{\"x\":[]}],\"d\":{\"e\":{\"f\":{}}}}",
     "{\"a\":{},\"b\":[],\"c\":[[],[{}],{\"x\":[]}],\"d\":{\"e\":{\"f\":{}}}}",
     "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    [],\n    [\n      {}\n    ],\n    {\n      \"x\": []\n    }\n  ],\n  \"d\": {\n    \"e\": {\n      \"f\": {}\n    }\n  }\n}"},
    {"repeated keys",
     "{\"b\":0,\"a\":1,\"\xc3\xa9\":2,\"B\":3,\"a\":4,\"\":5,\"z\":6,\"a\":7,\"~\":8,\"A\":9}",
     "{\"\":5,\"A\":9,\"B\":3,\"a\":1,\"a\":4,\"a\":7,\"b\":0,\"z\":6,\"~\":8,\"\xc3\xa9\":2}",
     "{\n  \"\": 5,\n  \"A\": 9,\n  \"B\": 3,\n  \"a\": 1,\n  \"a\": 4,\n  \"a\": 7,\n  \"b\": 0,\n  \"z\": 6,\n  \"~\": 8,\n  \"\xc3\xa9\": 2\n}"},
    {"wide object with repeats",
     "{\"k0\":0,\"k14\":1,\"k5\":2,\"k19\":3,\"k10\":4,\"k1\":5,\"k15\":6,\"k6\":7,\"k20\":8,\"k11\":9,\"k2\":10,\"k16\":11,\"k7\":12,\"k21\":13,\"k12\":14,\"k3\":15,\"k17\":16,\"k8\":17,\"k22\":18,\"k13\":19,\"k4\":20,\"k18\":21,\"k9\":22,\"k0\":23,\"k14\":24,\"k5\":25,\"k19\":26,\"k10\":27,\"k1\":28,\"k15\":29,\"k6\":30,\"k20\":31,\"k11\":32,\"k2\":33,\"k16\":34,\"k7\":35,\"k21\":36,\"k12\":37,\"k3\":38,\"k17\":39,\"k8\":40,\"k22\":41,\"k13\":42,\"k4\":43,\"k18\":44,\"k9\":45,\"k0\":46,\"k14\":47,\"k5\":48,\"k19\":49,\"k10\":50,\"k1\":51,\"k15\":52,\"k6\":53,\"k20\":54,\"k11\":55,\"k2\":56,\"k16\":57,\"k7\":58,\"k21\":59,\"k12\":60,\"k3\":61,\"k17\":62,\"k8\":63,\"k22\":64,\"k13\":65,\"k4\":66,\"k18\":67,\"k9\":68,\"k0\":69,\"k1\":[null,true,false]}",
     "{\"k0\":0,\"k0\":23,\"k0\":46,\"k0\":69,\"k1\":5,\"k1\":28,\"k1\":51,\"k1\":[null,true,false],\"k10\":4,\"k10\":27,\"k10\":50,\"k11\":9,\"k11\":32,\"k11\":55,\"k12\":14,\"k12\":37,\"k12\":60,\"k13\":19,\"k13\":42,\"k13\":65,\"k14\":1,\"k14\":24,\"k14\":47,\"k15\":6,\"k15\":29,\"k15\":52,\"k16\":11,\"k16\":34,\"k16\":57,\"k17\":16,\"k17\":39,\"k17\":62,\"k18\":21,\"k18\":44,\"k18\":67,\"k19\":3,\"k19\":26,\"k19\":49,\"k2\":10,\"k2\":33,\"k2\":56,\"k20\":8,\"k20\":31,\"k20\":54,\"k21\":13,\"k21\":36,\"k21\":59,\"k22\":18,\"k22\":41,\"k22\":64,\"k3\":15,\"k3\":38,\"k3\":61,\"k4\":20,\"k4\":43,\"k4\":66,\"k5\":2,\"k5\":25,\"k5\":48,\"k6\":7,\"k6\":30,\"k6\":53,\"k7\":12,\"k7\":35,\"k7\":58,\"k8\":17,\"k8\":40,\"k8\":63,\"k9\":22,\"k9\":45,\"k9\":68}",
     "{\n  \"k0\": 0,\n  \"k0\": 23,\n  \"k0\": 46,\n  \"k0\": 69,\n  \"k1\": 5,\n  \"k1\": 28,\n  \"k1\": 51,\n  \"k1\": [\n    null,\n    true,\n    false\n  ],\n  \"k10\": 4,\n  \"k10\": 27,\n  \"k10\": 50,\n  \"k11\": 9,\n  \"k11\": 32,\n  \"k11\": 55,\n  \"k12\": 14,\n  \"k12\": 37,\n  \"k12\": 60,\n  \"k13\": 19,\n  \"k13\": 42,\n  \"k13\": 65,\n  \"k14\": 1,\n  \"k14\": 24,\n  \"k14\": 47,\n  \"k15\": 6,\n  \"k15\": 29,\n  \"k15\": 52,\n  \"k16\": 11,\n  \"k16\": 34,\n  \"k16\": 57,\n  \"k17\": 16,\n  \"k17\": 39,\n  \"k17\": 62,\n  \"k18\": 21,\n  \"k18\": 44,\n  \"k18\": 67,\n  \"k19\": 3,\n  \"k19\": 26,\n  \"k19\": 49,\n  \"k2\": 10,\n  \"k2\": 33,\n  \"k2\": 56,\n  \"k20\": 8,\n  \"k20\": 31,\n  \"k20\": 54,\n  \"k21\": 13,\n  \"k21\": 36,\n  \"k21\": 59,\n  \"k22\": 18,\n  \"k22\": 41,\n  \"k22\": 64,\n  \"k3\": 15,\n  \"k3\": 38,\n  \"k3\": 61,\n  \"k4\": 20,\n  \"k4\": 43,\n  \"k4\": 66,\n  \"k5\": 2,\n  \"k5\": 25,\n  \"k5\": 48,\n  \"k6\": 7,\n  \"k6\": 30,\n  \"k6\": 53,\n  \"k7\": 12,\n  \"k7\": 35,\n  \"k7\": 58,\n  \"k8\": 17,\n  \"k8\": 40,\n  \"k8\": 63,\n  \"k9\": 22,\n  \"k9\": 45,\n  \"k9\": 68\n}"},
    {"scalars",
     "[null,true,false,\"\",null,3]",
     "[null,true,false,\"\",null,3]",
     "[\n  null,\n  true,\n  false,\n  \"\",\n  null,\n  3\n]"},
};

TEST(JsonWriter, OutputIsByteForByteStable) {
  auto values = tricky_values();
  // Must stop the test on a mismatch, because the loop indexes kPrinted by the position in values.
  ASSERT_EQ(values.size(), std::size(kPrinted));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [name, v] = values[i];
    const Printed& p = kPrinted[i];
    ASSERT_EQ(name, p.name);
    EXPECT_EQ(json::to_compact(v), p.compact) << name;
    // Sorting here keeps repeated keys, unlike compact_json, which drops all but the last.
    Value sorted = json::sorted_keys(v);
    EXPECT_EQ(json::to_compact(sorted), p.sorted_compact) << name;
    EXPECT_EQ(json::to_pretty(sorted), p.sorted_pretty) << name;
    // Sorting twice changes nothing; sorting a copy leaves the source alone.
    EXPECT_EQ(json::to_compact(json::sorted_keys(sorted)), p.sorted_compact) << name;
    EXPECT_EQ(json::to_compact(v), p.compact) << name;
    // Appending to text already there.
    std::string out = "x";
    // write_compact must add to the string and leave the x already in it alone.
    json::write_compact(out, sorted);
    EXPECT_EQ(out, std::string("x") + p.sorted_compact) << name;
  }
}

// The double layout as it was first written (string by string), used as the
// oracle for the buffer-based formatter over many bit patterns.
std::string reference_format_double(double d) {
  if (!std::isfinite(d)) return "null";
  // Negative zero compares equal to zero, so the sign has to be read from its bit.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision argument, to_chars gives the shortest digits that read back as the same
  // double, for example 1.2345675e+05 for 123456.75.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.erase(0, 1);
  }
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  // stoi accepts the sign and the zero padding that to_chars writes, so +05 becomes 5 and -07
  // becomes -7.
  int exp10 = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  int len = static_cast<int>(digits.size());
  // The value equals digits times 10^k, and kk is where the decimal point falls, counted from the
  // first digit. For 123456.75 the digits are 12345675, so len is 8, exp10 is 5, k is -2 and kk is
  // 6.
  int k = exp10 - (len - 1);
  int kk = len + k;
  // Whole numbers of up to 16 digits are padded with zeros: 1e15 has k 15 and kk 16 and is written
  // out, while 1e16 has kk 17 and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: with kk 6, 12345675 splits into 123456 and 75.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values get -kk zeros after the point. 1e-5 has kk -4 and becomes 0.00001; 1e-6 has kk
    // -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit goes before the point, and the point is left out when there is no second digit.
    // For 2.5e-7 the digits are 25 and kk is -6, so the exponent is written as kk - 1, which is
    // -7.
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

TEST(JsonWriter, DoubleFormattingMatchesReferenceOverManyValues) {
  std::mt19937_64 rng(20261212);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    // Copying random bits into a double spreads the samples over all exponents, and can also
    // produce NaN and subnormal values.
    double d;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
  }
  // Every decimal exponent, around each layout boundary.
  for (int e = -330; e <= 310; ++e)
    for (double m : {1.0, 9.999999999999999, 1.5, 7.0, 1.2345678901234567})
      for (double sign : {1.0, -1.0}) values.push_back(sign * m * std::pow(10.0, e));
  // Shifting by 0 to 63 bits gives integers of every size, so both the written-out and the
  // exponent layouts are hit. An unshifted draw with its top bit set becomes negative.
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() >> (i % 64))));
  // The exponent loop above runs past both ends of the double range, so the list also holds zeros
  // and infinities of both signs.
  for (double d : values) {
    // Checks the formatter on its own and then through the writer, stopping at the first
    // difference; hexfloat prints the exact value that failed.
    ASSERT_EQ(json::format_double(d), reference_format_double(d)) << std::hexfloat << d;
    ASSERT_EQ(json::to_compact(Value(d)), reference_format_double(d)) << std::hexfloat << d;
  }
}

TEST(JsonWriter, IntegersMatchPlainDecimalOverManyValues) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Two 64-bit draws fill the 128 bits, and the shift by 0 to 127 then yields numbers of every
    // length.
    json::u128 n = (json::u128(rng()) << 64 | rng()) >> (i % 128);
    std::string expected;
    json::u128 m = n;
    // Digits come out lowest first, so each goes to the front. The body runs at least once, which
    // makes zero come out as "0" and not as an empty string.
    do {
      expected.insert(expected.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    ASSERT_EQ(json::u128_to_string(n), expected);
    // The minus sign is expected for everything except zero.
    ASSERT_EQ(json::to_compact(Value::integer(true, n)), n == 0 ? "0" : "-" + expected);
  }
}

TEST(JsonWriter, LongStringsWithEscapesScatteredAnywhere) {
  // Runs of plain text of every length between escapes and multi-byte text.
  std::string expected = "\"";
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // Run lengths go from 0 to 36 while the separator below cycles through five kinds. As 37 and 5
    // share no factor, every length meets every kind within the first 185 rounds.
    std::string plain(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    text += plain;
    expected += plain;
    // Input and expected text grow side by side. The two invalid bytes in case 3 are replaced one
    // by one, giving two U+FFFD.
    switch (i % 5) {
      case 0: text += "\n"; expected += "\\n"; break;
      case 1: text += "\xc3\xa9"; expected += "\xc3\xa9"; break;
      case 2: text += "\x1f"; expected += "\\u001f"; break;
      case 3: text += "\xff\xfe"; expected += "\xef\xbf\xbd\xef\xbf\xbd"; break;
      case 4: text += "\""; expected += "\\\""; break;
    }
  }
  expected += "\"";
  EXPECT_EQ(json::to_compact(Value(text)), expected);
}


TEST(JsonValue, CopiesMovesAndAssignmentsKeepEveryType) {
  // One member for each kind of value: string, integer, float, boolean, array and null, inside an
  // object. The array must stay fifth, because it is fetched by index further down.
  Value obj = Value::object();
  obj.append("s", "text");
  obj.append("n", Value::integer(true, ~json::u128(0)));
  obj.append("d", -0.5);
  obj.append("b", true);
  obj.append("a", Value::array({Value(1), Value("x"), Value::object()}));
  obj.append("z", nullptr);
  const std::string expected = json::to_compact(obj);

  Value copy = obj;
  EXPECT_EQ(copy, obj);
  Value moved = std::move(copy);
  EXPECT_EQ(json::to_compact(moved), expected);
  copy = moved;  // assign into a moved-from value
  EXPECT_EQ(json::to_compact(copy), expected);
  // Self-assignment must not free the content before it is copied.
  copy = copy;
  EXPECT_EQ(json::to_compact(copy), expected);
  // Every type over every type.
  for (const auto& [key, from] : obj.members()) {
    for (const auto& [key2, to] : obj.members()) {
      Value target = to;
      target = from;
      EXPECT_EQ(target, from) << key << " over " << key2;
      // Members are reached through a const reference, from which a move would fall back to a
      // copy, so a local copy is made to move from.
      Value taken = from;
      target = to;
      target = std::move(taken);
      EXPECT_EQ(target, from) << key << " over " << key2;
    }
  }
  // A value assigned from inside itself.
  Value nested = obj;
  // The source lives inside the target, so the assignment has to secure it before letting go of
  // the old content. Index 4 is the array under a.
  nested = nested.members()[4].second;
  EXPECT_EQ(json::to_compact(nested), R"([1,"x",{}])");
  // The same hazard for moves: the string x is an element of the array it replaces.
  nested = std::move(nested.items()[1]);
  EXPECT_EQ(nested, Value("x"));
}

TEST(JsonValue, WrongTypeAccessorsAreEmptyAndSafe) {
  Value n = 5;
  // The const accessors are tested through this reference and the modifiable ones through n, as
  // the two are separate overloads.
  const Value& cn = n;
  EXPECT_TRUE(cn.items().empty());
  EXPECT_TRUE(cn.members().empty());
  EXPECT_EQ(cn.as_string(), "");
  EXPECT_FALSE(cn.as_bool());
  EXPECT_EQ(n.as_string(), "");
  n.items().push_back(Value(1));  // dropped: the value stays an integer
  n.as_string() = "lost";
  EXPECT_EQ(json::to_compact(n), "5");
  // The element pushed above must not linger in whatever the accessor handed out, or a later
  // wrong-type call would see it.
  EXPECT_TRUE(n.items().empty());
  EXPECT_FALSE(Value("s").negative());
  EXPECT_EQ(Value(2.0).magnitude(), 0u);
  EXPECT_EQ(Value(-3).to_i64(), -3);
  EXPECT_EQ(Value(std::uint64_t(UINT64_MAX)).to_u64(), UINT64_MAX);
  // 2^64 does not fit in 64 bits, so the result is empty and not a wrapped 0.
  EXPECT_FALSE(Value(json::u128(UINT64_MAX) + 1).to_u64().has_value());
  // Caps the size of a Value; a larger member added to it would fail here.
  EXPECT_LE(sizeof(Value), 40u);
}

}  // namespace
