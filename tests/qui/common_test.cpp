// The text utilities.
#include <gtest/gtest.h>

#include <random>

#include "qui/common.h"
#include "qui/layout.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;

// A monospace font makes every text width a multiple of one advance, so the tests can state widths
// in characters.
struct Mono : testing::Test {
  Harness h{{.monospace = true}};
  qui_renderer::Font* font = h.ctx->style.font(Font_Id::Font);
  float adv = h.advance();
  // Cut to whole pixels, as the functions under test take integer widths.
  int32_t px(int n) const { return int32_t(float(n) * adv); }
};

TEST_F(Mono, FormatToLines) {
  struct Case {
    std::string_view text;
    int chars;  // width in advances
    std::vector<std::string_view> lines;
  };
  // The blank or newline at a break stays with the line before it. A word wider than the limit is
  // kept whole, a final newline adds an empty last line, and empty text gives no lines at all.
  const Case cases[] = {
      {"one two", 5, {"one ", "two"}},
      {"one two", 7, {"one two"}},
      {"a\nb\n", 10, {"a\n", "b\n", ""}},
      {"enormous", 3, {"enormous"}},
      {"", 10, {}},
      {"ab cd ef", 6, {"ab cd ", "ef"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_to_lines(font, c.text, px(c.chars)), c.lines) << c.text << " @" << c.chars;
}

TEST_F(Mono, FormatToLinesKeepsEveryByte) {
  std::mt19937 rng(7);
  // Valid multi-byte characters are mixed with bytes that are invalid on their own, such as 0xFF
  // and a lone 0xC3, so that breaking has to cope with malformed text as well.
  const std::string_view pieces[] = {"a", "bc", " ", "\n", "\t", "\xC3\xA9", "\xE2\x80\x83", "\xF0\x9F\x94\xA5",
                                     "\xFF", "\xC3", "word", "\xC2\xA0"};
  for (int i = 0; i < 10000; i++) {
    std::string text;
    const int n = int(rng() % 12);
    for (int k = 0; k < n; k++) text += pieces[rng() % std::size(pieces)];
    std::string joined;
    // The lines are views into text and joining them must restore it exactly. Widths run from 0 to
    // 79 pixels, so some are too narrow for a single character.
    for (std::string_view line : format_to_lines(font, text, int32_t(rng() % 80))) joined += line;
    ASSERT_EQ(joined, text);
  }
}

TEST_F(Mono, TruncateString) {
  struct Case {
    std::string_view text;
    int32_t width;
    std::string_view out;
  };
  // The ellipsis takes three advances of the width: at 8, five are left for "hello". When even the
  // ellipsis does not fit, it is returned anyway, so the result can be wider than asked.
  const Case cases[] = {
      {"fits", px(4), "fits"},
      {"hello world", px(9), "hello..."},  // "hello " fits with "..."; the space goes
      {"hello world", px(8), "hello..."},
      {"hello world", px(2), "..."},
      {"abc", 0, "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_string(font, c.text, c.width), c.out) << c.text << " " << c.width;
}

TEST(Common, SearchMatch) {
  struct Case {
    std::string_view text, query;
    bool matched;
    std::vector<std::pair<size_t, size_t>> ranges;
  };
  // The query is split at blanks and hyphens, and every word must occur somewhere, in any order
  // and ignoring ASCII case. A word has to be contiguous, so "amt" fails. Ranges are half-open
  // byte offsets sorted by position, not by query order, and repeats do not overlap: "aa" in
  // "aaaa" gives 0-2 and 2-4. A blank query matches with nothing to highlight.
  const Case cases[] = {
      {"Fuel Amount", "amount f", true, {{0, 1}, {5, 11}}},
      {"Fuel Amount", "amt", false, {}},
      {"Fuel Amount", "fuel-am", true, {{0, 4}, {5, 7}}},
      {"Fuel Amount", "", true, {}},
      {"Fuel Amount", "   ", true, {}},
      {"aaaa", "aa", true, {{0, 2}, {2, 4}}},
      {"\xC3\x9C" "ber \xC3\xBCn\xC3\xAF", "\xC3\xBCn\xC3\xAF", true, {{6, 11}}},  // non-ASCII bytes match exactly
      {"\xC3\x9C" "ber", "\xC3\xBC" "ber", false, {}},
  };
  for (const Case& c : cases) {
    const Search_Result r = search_match(c.text, c.query);
    EXPECT_EQ(r.matched, c.matched) << c.query;
    std::vector<std::pair<size_t, size_t>> got;
    for (const Text_Range& t : r.ranges) got.push_back({t.start, t.end});
    EXPECT_EQ(got, c.ranges) << c.query;
  }
}

TEST(Common, PrettifyName) {
  struct Case {
    std::string_view in, out;
  };
  // Leading separators go, and each later one becomes a space, so a double underscore leaves two.
  // Only the first letter of a word is raised; the rest keeps its case, as in "OIF".
  for (const Case& c : {Case{"fuel_amount", "Fuel Amount"}, Case{"_max-speed", "Max Speed"}, Case{"a__b", "A  B"},
                        Case{"__init", "Init"}, Case{"x_y", "X Y"}, Case{"fuel_OIF", "Fuel OIF"},
                        Case{"\xC3\xA9t\xC3\xA9_x", "\xC3\x89t\xC3\xA9 X"}})
    EXPECT_EQ(prettify_name(c.in), c.out) << c.in;
}

TEST(Common, ReplaceStringFromAViewOfTheOld) {
  std::string s = "a long enough text to live on the heap";
  // The new value points into the string being replaced, so it must be copied out before the old
  // buffer is overwritten or freed. The text is long so that it does not fit in the string object
  // itself.
  replace_string(&s, std::string_view(s).substr(2, 4));
  EXPECT_EQ(s, "long");
}

TEST(Common, Durations) {
  struct Case {
    int64_t seconds;
    int parts;
    std::string_view out;
  };
  // Shows the largest units that are not zero, up to the given number: 172805 is 2 x 86400 + 5, so
  // hours and minutes are skipped. A negative time is shown by its size, and zero still gives a
  // text.
  for (const Case& c : {Case{3725, 2, "1 hour 2 minutes"}, Case{3725, 1, "1 hour"}, Case{172805, 2, "2 days 5 seconds"},
                        Case{1, 2, "1 second"}, Case{-90, 2, "1 minute 30 seconds"}, Case{59, 2, "59 seconds"},
                        Case{60, 2, "1 minute"}, Case{0, 2, "0 seconds"}})
    EXPECT_EQ(time_remaining_to_string(c.seconds, c.parts), c.out) << c.seconds;
  // The distance function takes nanoseconds, unlike the durations above, and names only the
  // largest unit: 90 seconds read as "1 minute". Anything under a whole second is "just now".
  const int64_t s = 1000000000;
  struct Distance {
    int64_t now, then;
    std::string_view out;
  };
  for (const Distance& d : {Distance{0, 0, "just now"}, Distance{90 * s, 0, "1 minute ago"},
                            Distance{0, 7200 * s, "2 hours from now"}, Distance{s - 1, 0, "just now"}})
    EXPECT_EQ(time_distance_to_string(d.now, d.then), d.out);
}

TEST_F(Mono, DrawTextClipped) {
  struct Case {
    Widget_Opts opts;
    std::string_view drawn;
  };
  const std::string_view text = "abcdefghijkl";
  for (const Case& c : {Case{{}, "abcde..."}, Case{{Widget_Opt::No_Ellipses}, text}}) {
    h.frame([&] {
      // 8 pixels of padding on each side leave room for eight advances: five letters and the
      // ellipsis. The pen therefore starts at 10 + 8 = 18.
      draw_text_clipped(h.ctx, {10, 10, px(8) + 16, 22}, text, {9, 9, 9, 255}, Font_Id::Font, c.opts);
    });
    ASSERT_EQ(h.texts.size(), 1u);
    EXPECT_EQ(h.texts[0].text, c.drawn);
    EXPECT_EQ(h.texts[0].pen.x, 18);
  }
  h.frame([&] {
    draw_text_clipped(h.ctx, {10, 10, 200, 22}, "x", {9, 9, 9, 255}, Font_Id::Font, {Widget_Opt::No_Interact});
  });
  // No_Interact replaces the colour passed in with the dim text colour.
  EXPECT_EQ(h.texts.at(0).color, h.ctx->style.color(Color_Id::Text_Dim));
}

TEST_F(Mono, DrawIconTextAlignsTogether) {
  h.add_icon("gear", Icon_Scale::x100, {16, 16});
  struct Case {
    const char* what;
    int32_t width;
    std::string_view text;
    Widget_Opt align;
    int32_t x;  // where the icon square starts
    std::string_view drawn;
  };
  // Room for the 20 pixel icon square and six characters, so the twelve letter text has to be
  // shortened while the icon stays whole.
  const int32_t narrow = px(6) + 20;
  for (const Case& c : {
           Case{"centred: icon square then text", 200, "abcd", Widget_Opt::Text_Align_Center,
                100 - int32_t((4 * adv + 20.0f) / 2), "abcd"},
           // Too wide for the rect: the pair starts at its left edge, the icon whole.
           Case{"centred, too wide", narrow, "abcdefghijkl", Widget_Opt::Text_Align_Center, 0, "a..."},
           Case{"right, too wide", narrow, "abcdefghijkl", Widget_Opt::Text_Align_Right, 0, "a..."},
           // An icon alone in a cell narrower than it stays centred on the cell.
           Case{"icon alone, narrow cell", 10, "", Widget_Opt::Text_Align_Center, -5, ""},
       }) {
    SCOPED_TRACE(c.what);
    h.frame([&] {
      draw_icon_text(h.ctx, 0, {0, 0, c.width, 20}, c.text, "gear", {9, 9, 9, 255}, Font_Id::Font, {c.align});
    });
    if (!c.text.empty()) {
      ASSERT_EQ(h.texts.size(), 1u);
      EXPECT_EQ(h.texts[0].text, c.drawn);
      // The icon square is as wide as the rect is high, 20 pixels, and the text follows it
      // directly.
      EXPECT_EQ(h.texts[0].pen.x, float(c.x + 20));
    }
    const auto icons = h.with_texture(uint32_t(Texture_Id::Icons));
    ASSERT_EQ(icons.size(), 1u);
    // A 16 pixel icon centred in the 20 pixel square starts (20 - 16) / 2 = 2 pixels in. For the
    // lone icon the square starts at (10 - 20) / 2 = -5, outside the cell.
    EXPECT_EQ(icons[0].rect.x, float(c.x + 2));
  }
}

TEST_F(Mono, TextBlockTakesItsHeight) {
  Rect next{};
  h.frame([&] {
    push_layout(h.ctx, {0, 0, px(5), 500}, {0, 0});
    text_block(h.ctx, "one two three", Font_Id::Font);
    // Asks for the cell after the block, whose y shows how much height the block used up.
    next = layout_next(h.ctx);
    drop_layout(h.ctx);
  });
  ASSERT_EQ(h.texts.size(), 3u);
  EXPECT_EQ(h.texts[0].text, "one");  // trailing blank removed
  // 16.8 is cut to 16 before it is multiplied, so three lines take 48 pixels, and with the gap of
  // 8 the next cell starts at 56.
  const int32_t pitch = int32_t(12 * 1.4);
  EXPECT_EQ(h.texts[1].pen.y - h.texts[0].pen.y, float(pitch));
  // The first baseline is cut as well: 13.44 becomes 13.
  EXPECT_EQ(h.texts[0].pen.y, float(int32_t(12 * 0.8 * 1.4)));
  EXPECT_EQ(next.y, 3 * pitch + 8);
}

}  // namespace
