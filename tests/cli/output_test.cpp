/*
 * Checks the report writers byte by byte, and the parsing and printing of socket addresses. The
 * writer tests send a JSON value to a temporary file, read it back through one helper and compare
 * it with literal text or with the in-memory serializers, so the streamed and in-memory forms
 * cannot drift apart. One test writes to a device that is always full, to see which step reports
 * the failure. The address test runs a table through parsing, printing and the loopback check.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/output.h"
#include "cli/socket_address.h"

namespace cli {
namespace {

namespace json = support::json;

// Rewinding also flushes what the writer left in the stream's buffer, so the file needs no
// separate flush. The stream must be open for reading too, as those of tmpfile are.
std::string written(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Keys are set out of order at both levels, zeta before alpha and kind before counts, so the
// expected texts show that sorting reaches the inner object. The quote in the string needs
// escaping, while é must stay as it is.
json::Value sample() {
  json::Value inner = json::Value::object();
  inner.set("zeta", 1);
  inner.set("alpha", json::Value::array({json::Value("é\"x"), json::Value(nullptr), json::Value(2.5)}));
  json::Value v = json::Value::object();
  v.set("kind", "report");
  v.set("counts", std::move(inner));
  return json::sorted_keys(std::move(v));
}

TEST(Output, CompactLineIsOneLineWithoutWhitespace) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_compact_line(f, sample()).ok());
  EXPECT_EQ(written(f), "{\"counts\":{\"alpha\":[\"é\\\"x\",null,2.5],\"zeta\":1},\"kind\":\"report\"}\n");
  std::fclose(f);
}

TEST(Output, CompactLineStreamsLargeValues) {
  json::Value big = json::Value::array();
  // This makes about 249,000 bytes of JSON, far more than one buffer holds, so a fault at a
  // buffer's edge would show.
  for (int i = 0; i < 20000; ++i) big.push(json::Value("item-" + std::to_string(i)));
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(write_compact_line(f, big).ok());
  EXPECT_EQ(written(f), json::to_compact(big) + "\n");
  std::fclose(f);
}

TEST(Output, StreamedLineMatchesTheWritersOnTrickyValues) {
  json::Value v = json::Value::object();
  v.set("text", std::string("\x01\x1f\"\\ \xc3\xa9\xff\xed\xa0\x80 \xf0\x9f\x98\x80"));
  // Limits of each kind of number: the largest 128-bit value with both signs, the smallest 64-bit
  // one, a negative zero that keeps its sign, and a fraction that needs all its digits.
  v.set("numbers", json::Value::array({json::Value(0.1), json::Value(1e300), json::Value(-0.0),
                                       json::Value(0.7599999999999999), json::Value(~json::u128(0)),
                                       json::Value::integer(true, ~json::u128(0)), json::Value(INT64_MIN)}));
  v.set("empty", json::Value::array({json::Value::object(), json::Value::array()}));
  // Adds a second member under the same key. Both must survive the sorting, in the order in which
  // they were added.
  v.append("empty", json::Value(nullptr));
  json::Value sorted = json::sorted_keys(std::move(v));
  std::string expected_compact =
      "{\"empty\":[{},[]],\"empty\":null,\"numbers\":[0.1,1e300,-0.0,0.7599999999999999,"
      "340282366920938463463374607431768211455,-340282366920938463463374607431768211455,-9223372036854775808],"
      "\"text\":\"\\u0001\\u001f\\\"\\\\ \xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xf0\x9f\x98\x80\"}";
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_compact_line(f, sorted).ok());
  EXPECT_EQ(written(f), expected_compact + "\n");
  std::fclose(f);
  f = std::tmpfile();
  ASSERT_TRUE(write_indented_line(f, sorted).ok());
  EXPECT_EQ(written(f), json::to_pretty(sorted) + "\n");
  std::fclose(f);
}

TEST(Output, IndentedLineUsesTwoSpaces) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(write_indented_line(f, sample()).ok());
  EXPECT_EQ(written(f),
            "{\n  \"counts\": {\n    \"alpha\": [\n      \"é\\\"x\",\n      null,\n      2.5\n    ],\n"
            "    \"zeta\": 1\n  },\n  \"kind\": \"report\"\n}\n");
  std::fclose(f);
}

TEST(Output, FailedWritesAreReported) {
  // On Linux, writes to this device fail as if the disk were full.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full not available";
  // One character fits in the stream's buffer, so the failure appears only in the newline step.
  // The array below takes 20,001 bytes, more than the buffer holds, and fails while the value
  // itself is being written.
  auto small = write_compact_line(full, json::Value(1));
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().message.rfind("write newline: ", 0), 0u) << small.error().message;
  json::Value big = json::Value::array();
  for (int i = 0; i < 5000; ++i) big.push(json::Value("x"));
  auto large = write_compact_line(full, big);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message.rfind("serialize report: ", 0), 0u) << large.error().message;
  EXPECT_FALSE(write_indented_line(full, big).ok());
  std::fclose(full);
}

TEST(SocketAddress, ParseFormatAndLoopback) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: refused
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8765", "127.0.0.1:8765", true},
      {"127.5.6.7:1", "127.5.6.7:1", true},
      {"0.0.0.0:8765", "0.0.0.0:8765", false},
      {"128.0.0.1:80", "128.0.0.1:80", false},
      {"[::1]:8765", "[::1]:8765", true},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80", true},
      {"[::ffff:127.0.0.1]:8765", "[::ffff:127.0.0.1]:8765", false},
      {"[::]:1", "[::]:1", false},
      {"[2001:DB8:0:0:1:0:0:1]:443", "[2001:db8::1:0:0:1]:443", false},
      {"[::127.0.0.1]:80", "[::7f00:1]:80", false},
      {"localhost:8765", nullptr, false},
      {"127.0.0.1", nullptr, false},
      {"127.0.0.1:65536", nullptr, false},
      {"127.0.0.1:", nullptr, false},
      {"127.1:80", nullptr, false},
      {"::1:8765", nullptr, false},
      {"[::1]", nullptr, false},
      {"[::1]:+80", nullptr, false},
      {"127.0.0.1:0008765", "127.0.0.1:8765", true},
      {"127.0.0.01:80", nullptr, false},
      {"1.2.3.4:0065536", nullptr, false},
  };
  for (const auto& c : cases) {
    auto addr = parse_socket_address(c.text);
    // For a refused text the loopback field has no meaning and is not looked at.
    if (c.shown == nullptr) {
      EXPECT_FALSE(addr) << c.text;
      continue;
    }
    ASSERT_TRUE(addr) << c.text;
    EXPECT_EQ(to_string(*addr), c.shown);
    EXPECT_EQ(is_loopback(*addr), c.loopback) << c.text;
  }
  // An address that nobody has set is already usable: loopback, with port 8765.
  EXPECT_EQ(to_string(SocketAddress{}), "127.0.0.1:8765");
}

}  // namespace
}  // namespace cli
