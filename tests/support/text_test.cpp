// UTF-8 checks: the first bad byte is found wherever it lies, also after
// and inside the runs of ASCII the check skips eight bytes at a time.
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, FirstInvalidByteAtAnyOffset) {
  struct Case {
    std::string bad;         // an invalid sequence
    std::size_t bad_offset;  // the byte reported within it
  };
  const Case cases[] = {
      {"\x80", 0},          // a lone continuation byte
      {"\xC3", 0},          // a lead byte cut short by the end or by ASCII
      {"\xC0\xAF", 0},      // overlong
      {"\xED\xA0\x80", 0},  // a surrogate
      {"\xF4\x90\x80\x80", 0},
      {"\xFF", 0},
  };
  const std::string valid_multibyte = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // é € 😀
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + c.bad + std::string(after, 'b');
        EXPECT_EQ(support::first_invalid_utf8(text), before + c.bad_offset) << before << " " << after;
        EXPECT_FALSE(support::is_valid_utf8(text));
        const std::string mixed = std::string(before, 'a') + valid_multibyte + std::string(before, 'c') + c.bad;
        EXPECT_EQ(support::first_invalid_utf8(mixed), 2 * before + valid_multibyte.size() + c.bad_offset);
      }
    }
  }
  for (std::size_t n = 0; n <= 17; ++n) {
    const std::string ascii(n, 'x');
    EXPECT_EQ(support::first_invalid_utf8(ascii), std::string::npos) << n;
    EXPECT_TRUE(support::is_valid_utf8(ascii + valid_multibyte + ascii));
    EXPECT_EQ(support::utf8_lossy(ascii + "\xFF" + ascii), ascii + "\xEF\xBF\xBD" + ascii);
  }
}

}  // namespace
