#include "support/json.h"

#include <gtest/gtest.h>

namespace json = support::json;
using json::Value;

namespace {

TEST(JsonWriter, CompactKeepsInsertionOrderAndEscapesOnlyWhatItMust) {
  Value v = Value::object();
  v.set("b", 1);
  v.set("a", "x\"\\\n\x01é/");
  v.set("c", Value::array({true, nullptr, -5}));
  EXPECT_EQ(json::to_compact(v), R"({"b":1,"a":"x\"\\\n\u0001é/","c":[true,null,-5]})");
}

TEST(JsonWriter, InvalidUtf8IsReplacedNotFatal) {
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
  EXPECT_EQ(json::to_compact(sorted), R"({"a":[],"b":{"B":2,"z":1},"c":{}})");
  EXPECT_EQ(json::to_pretty(sorted), "{\n  \"a\": [],\n  \"b\": {\n    \"B\": 2,\n    \"z\": 1\n  },\n  \"c\": {}\n}");
}

TEST(JsonWriter, DoubleFormatting) {
  struct Case { double d; const char* text; };
  for (auto [d, text] : std::vector<Case>{{1.0, "1.0"}, {0.35, "0.35"}, {-2.5, "-2.5"}, {1e20, "1e20"},
                                         {1e-7, "1e-7"}, {0.0001, "0.0001"}, {123456.75, "123456.75"},
                                         {0.1 + 0.2, "0.30000000000000004"}, {1.5e300, "1.5e300"}}) {
    EXPECT_EQ(json::format_double(d), text) << d;
  }
}

TEST(JsonParse, KeepsRepeatedKeysAndExact128BitIntegers) {
  auto v = json::parse(R"({"a":1,"a":2,"n":340282366920938463463374607431768211455,"m":-9223372036854775808})");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(v->members().size(), 4u);
  EXPECT_EQ(json::u128_to_string(*v->find("n")->to_u128()), "340282366920938463463374607431768211455");
  EXPECT_EQ(*v->find("m")->to_i64(), INT64_MIN);
  // One more than u128 max falls back to a float.
  auto big = json::parse("340282366920938463463374607431768211456");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->type(), Value::Type::floating);
  EXPECT_EQ(json::to_compact(*json::parse("18446744073709551616")), "18446744073709551616");
}

TEST(JsonParse, RejectsMalformedInput) {
  for (const char* text : {"\xEF\xBB\xBF{}", "", "{", "{\"a\":}", "[1,]", "{\"a\":1}x", "\"\xff\"", "nul", "01"}) {
    auto v = json::parse(text);
    EXPECT_FALSE(v.ok()) << text;
    if (!v.ok()) { EXPECT_EQ(v.error().kind, support::ErrorKind::invalid_data); }
  }
  // A NUL byte is not an end of input: nothing may follow the value.
  for (std::string text : {std::string("{}\0garbage", 10), std::string("{\"a\":\"x\0\"}", 11)}) {
    auto v = json::parse(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().kind, support::ErrorKind::invalid_data);
  }
  EXPECT_EQ(json::parse(std::string("[1,\n 2]\0", 9)).error().message,
            "parse error at line 2, column 4: unexpected NUL byte");
  std::string deep(100000, '[');
  EXPECT_FALSE(json::parse(deep).ok());
}

struct Rec {
  std::string name;
  std::optional<std::string> sig;
  std::string src;
  std::uint32_t small = 0;
  std::vector<std::uint64_t> lines;
  json::CountMap counts;
};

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
  struct Case { const char* text; const char* error; };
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
      EXPECT_NE(r.error().message.find(c.error == std::string("integer") ? "expected u64" : c.error), std::string::npos)
          << c.text << " -> " << r.error().message;
    }
  }
  auto r = json::read_json(R"({"name":"n","counts":{"a":1,"a":3}})", read_rec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->src, "unknown");
  EXPECT_EQ(r->small, 7u);
  EXPECT_FALSE(r->sig.has_value());
  EXPECT_EQ(r->counts.at("a"), 3u);
}

TEST(JsonRead, CountMapsWriteInKeyOrder) {
  json::CountMap m{{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_EQ(json::to_compact(json::count_map_value(m)), R"({"a":1,"b":2,"c":3})");
}

}  // namespace
