// The JSON5 reader: the forms the model lists and feeds use, and the
// refusals with their positions.
#include <gtest/gtest.h>

#include <cmath>

#include "qts/json5.h"

namespace {

using qts::json5::parse;
using qts::json5::Value;
using Kind = qts::json5::Value::Kind;

TEST(Json5, TheFormsOfAModelList) {
  auto v = parse(R"(// Only interested in hardware with GL 4.6.
[
  // Desktop GPUs
  {model: "GeForce GTX 980", arch: 'Maxwell', capability: 5.2, platform: "desktop",},
  { "model": "Radeon 610", cus: 5, platform: "mobile" }, /* block */
])");
  // An ASSERT ends the test on failure, so the reads through v below never touch an empty result.
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is(Kind::ARRAY));
  // The comma after the second object adds no third item.
  ASSERT_EQ(v->items.size(), 2u);
  const Value& first = v->items[0];
  EXPECT_EQ(first.find("model")->string, "GeForce GTX 980");
  EXPECT_EQ(first.find("arch")->string, "Maxwell");
  EXPECT_DOUBLE_EQ(first.find("capability")->number, 5.2);
  EXPECT_EQ(first.members.size(), 4u);
  EXPECT_EQ(v->items[1].find("cus")->number, 5);
  EXPECT_EQ(v->items[1].find("missing"), nullptr);
}

TEST(Json5, ScalarsAndEscapes) {
  // Overflow is no refusal here: 1e400 reads as HUGE_VAL. A number may also start or end with its
  // point, so "5." gives 5.
  const struct {
    const char* text;
    double number;
  } numbers[] = {{"0", 0}, {"-12.5e1", -125}, {"+.5", 0.5}, {"5.", 5}, {"0x1F", 31}, {"-0xff", -255}, {"1e400", HUGE_VAL}};
  for (const auto& c : numbers) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->number, c.number) << c.text;
  }
  EXPECT_TRUE(std::isinf(parse("-Infinity")->number));
  EXPECT_TRUE(std::isnan(parse("NaN")->number));
  // The raw string hands the reader its backslashes untouched. The escape 00e9 becomes the two
  // UTF-8 bytes C3 A9, and the surrogate pair d83d de00 joins into one four-byte character. The
  // expected literal is split before the A, which would otherwise be taken as one more hex digit
  // of the escape in front of it.
  EXPECT_EQ(parse(R"("a\"b\\c\/\n\u00e9\x41\ud83d\ude00")")->string, "a\"b\\c/\n\xC3\xA9" "A\xF0\x9F\x98\x80");
  EXPECT_EQ(parse("'it\\'s'")->string, "it's");
  EXPECT_EQ(parse("\"line\\\ncontinued\"")->string, "linecontinued");
  EXPECT_TRUE(parse("true")->boolean);
  EXPECT_TRUE(parse(" null ")->is(Kind::NUL));
  EXPECT_TRUE(parse("{}")->is(Kind::OBJECT));
}

TEST(Json5, RefusalsNameTheirPlace) {
  const struct {
    const char* text;
    // Both count from 1. A string cut off by the end of the text is reported one past its last
    // character, column 6 for the five characters here, while an unclosed block comment is
    // reported at its start.
    size_t line, column;
  } bad[] = {
      {"", 1, 1},          {"[1,,2]", 1, 4},      {"{a 1}", 1, 4},       {"[1 2]", 1, 4},
      {"\"open", 1, 6},    {"[\n  tru]", 2, 3},   {"{1: 2}", 1, 2},      {"[1] x", 1, 5},
      {"/* never", 1, 1},  {"\"a\nb\"", 1, 3},    {"[.]", 1, 2},         {"1e", 1, 3},
      {"\"\\u12\"", 1, 6},
  };
  for (const auto& c : bad) {
    qts::json5::Error e;
    EXPECT_FALSE(parse(c.text, &e)) << c.text;
    EXPECT_EQ(std::make_pair(e.line, e.column), std::make_pair(c.line, c.column)) << c.text << ": " << e.message;
    EXPECT_FALSE(e.message.empty());
  }
}

TEST(Json5, NestingDeeperThanSixteenIsRefused) {
  // Sixteen open arrays are the deepest text accepted; the seventeenth is refused.
  const std::string ok = std::string(16, '[') + std::string(16, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(17, '[') + std::string(17, ']');
  qts::json5::Error e;
  EXPECT_FALSE(parse(deep, &e));
  EXPECT_EQ(e.message, "nested too deep");
  // Far deeper input stops at the bound instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(100000, '{')));
}

}  // namespace
