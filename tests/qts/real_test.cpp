/*
 * Checks qts::parse_real and qts::parse_real_exact against fixed tables and against strtod. The
 * first reads a number at the start of a text and reports how many characters it took, zero
 * meaning none was found; the second gives a value only when nothing is left over. The random test
 * compares value, sign and end position with the C library.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "qts/real.h"

namespace {

struct Prefix_Case {
  const char* text;
  double value;
  size_t consumed;
};

TEST(ParseReal, PrefixTable) {
  const double inf = HUGE_VAL;
  // Reading falls back to the last point where the text was a whole number: "1e+" takes 1
  // character, "0x" only its zero, "infinit" the 3 of "inf". Underscores count as consumed, so
  // "1_e2" is 100 over 4 characters.
  const Prefix_Case cases[] = {
      {"1_000", 1000, 5},     {"0x1.8p1", 3, 7},  {"-INF", -inf, 4},   {"Infinity", inf, 8},  {"infinit", inf, 3},
      {".5", 0.5, 2},         {"5.", 5, 2},        {"+2", 2, 2},        {"1e", 1, 1},          {"1e+", 1, 1},
      {"1e400", inf, 5},      {"-1e400", -inf, 6}, {"2.5e-1x", 0.25, 6}, {"0x", 0, 1},         {"0xg", 0, 1},
      {"0x1p", 1, 3},         {"1 2", 1, 1},       {"0.125_", 0.125, 6}, {"1_e2", 100, 4},     {"7,8", 7, 1},
      {"4.9e-324", 4.9e-324, 8},
  };
  for (const Prefix_Case& c : cases) {
    SCOPED_TRACE(c.text);
    const qts::Real_Prefix r = qts::parse_real(c.text);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

TEST(ParseReal, NoNumberAndSpecialValues) {
  for (const char* text : {"", "-", "+", ".", "_", "e5", "-nan", "+nan", "x1", " 1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(qts::parse_real(text).consumed, 0u);
  }
  const qts::Real_Prefix nan = qts::parse_real("NaN");
  EXPECT_TRUE(std::isnan(nan.value));
  EXPECT_EQ(nan.consumed, 3u);

  const qts::Real_Prefix tiny = qts::parse_real("-1e-400");
  EXPECT_EQ(tiny.value, 0.0);
  // Negative zero compares equal to 0.0, so the sign kept after underflow needs its own check.
  EXPECT_TRUE(std::signbit(tiny.value));
  EXPECT_EQ(tiny.consumed, 7u);
}

TEST(ParseReal, ExactFormWantsTheWholeText) {
  EXPECT_EQ(qts::parse_real_exact("0.125_"), 0.125);
  EXPECT_EQ(qts::parse_real_exact("-0x10"), -16.0);
  for (const char* text : {"", "_", "1e", "1 ", " 1", "1,", "-nan", "0x", "inf5"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(qts::parse_real_exact(text).has_value());
  }
}

// Random texts of the syntax (without "_", which the C library does not know,
// and without a signed "nan", which the syntax refuses) read exactly as the C
// library reads them: the same value and the same end.
TEST(ParseReal, AgreesWithTheCLibrary) {
  // strtod takes its decimal point from the locale, so the locale is pinned before comparing.
  std::setlocale(LC_NUMERIC, "C");
  std::mt19937_64 random(20261217);
  auto pick = [&](int n) { return int(random() % uint64_t(n)); };
  // Yields 0 to max digits; the empty results lead to texts such as "0x" or a lone point.
  auto digits = [&](bool hex, int max) {
    std::string s;
    const int n = pick(max + 1);
    for (int i = 0; i < n; ++i) s += (hex ? "0123456789abcdefABCDEF" : "0123456789")[pick(hex ? 22 : 10)];
    return s;
  };
  const char* tails[] = {"", " ", "x", "e", "p", ".", ",", "-", "e+", "1"};
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    const int sign = pick(3);
    if (sign == 1) s += '-';
    if (sign == 2) s += '+';
    const int kind = pick(20);
    if (kind == 0) {
      s += pick(2) ? "inf" : "InFiNiTy";
    } else if (kind == 1 && sign == 0) {
      s += "nAn";
    } else {
      // Kinds 2 to 5 are hexadecimal, and so is kind 1 when a sign kept it out of the nan branch.
      const bool hex = kind < 6;
      if (hex) s += pick(2) ? "0x" : "0X";
      s += digits(hex, 25);
      if (pick(2)) s += '.' + digits(hex, 25);
      if (pick(2)) {
        s += hex ? (pick(2) ? 'p' : 'P') : (pick(2) ? 'e' : 'E');
        const int es = pick(3);
        if (es == 1) s += '-';
        if (es == 2) s += '+';
        // One time in four the exponent may have up to five digits, enough to overflow or
        // underflow.
        s += digits(false, pick(4) == 0 ? 5 : 3);
      }
    }
    s += tails[pick(10)];
    char* end = nullptr;
    const double expected = std::strtod(s.c_str(), &end);
    const qts::Real_Prefix r = qts::parse_real(s);
    ASSERT_EQ(r.consumed, size_t(end - s.c_str())) << s;
    // NaN is unequal even to itself, so it is checked apart from the equality below.
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(r.value)) << s;
    } else {
      ASSERT_EQ(r.value, expected) << s;
      ASSERT_EQ(std::signbit(r.value), std::signbit(expected)) << s;
    }
  }
}

}  // namespace
