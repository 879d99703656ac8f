#include "qts/utf8.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(Utf8, DecodingReplacesWhatIsNotUtf8ByteByByte) {
  const std::tuple<std::string_view, char32_t, size_t> table[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE6\x97\xA5", 0x65E5, 3},
      {"\xF0\x9F\x94\xA5", 0x1F525, 4},
      {"\xFF", 0xFFFD, 1},
      {"\xC3", 0xFFFD, 1},              // truncated
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
      {"\xE6\x41\x41", 0xFFFD, 1},      // bad continuation
  };
  for (auto [text, cp, len] : table) {
    auto [c, n] = qts::decode_utf8(text);
    EXPECT_EQ(c, cp) << text;
    EXPECT_EQ(n, len) << text;
  }
}

TEST(Utf8, EncodingRoundTripsThroughTheDecoder) {
  for (char32_t rune : {char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF),
                        char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s;
    qts::append_utf8(s, rune);
    auto d = qts::decode_utf8(s);
    EXPECT_EQ(d.rune, rune);
    EXPECT_EQ(d.width, s.size());
    EXPECT_TRUE(qts::is_valid_utf8(s));
  }
  EXPECT_TRUE(qts::is_invalid(qts::decode_utf8("")));
  EXPECT_FALSE(qts::is_invalid(qts::decode_utf8("\xEF\xBF\xBD")));  // an encoded U+FFFD is valid
}

}  // namespace
