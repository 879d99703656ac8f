/*
 * Checks how a string becomes glyphs, widths, caret offsets and quads, on a renderer that needs no
 * window. Conversion leaves its run in the font's temp_glyphs and its outcome in
 * glyph_conversion_failed, and the next conversion replaces both, so they are read right after the
 * call. Drawn text collects in the draw list until reset_draw_list, which decides the index at
 * which a test finds its records. Expected numbers come from the font's own glyph data.
 */
#include <cmath>

#include "renderer_fixture.h"

namespace renderer_test {
namespace {

struct Runs : testing::Test {
  Null_Renderer nr;
  Font* font = nullptr;
  void SetUp() override { font = nr.builtin("Roboto-Medium.ttf", 14); }
  float advance(char32_t c) { return find_or_create_glyph_from_rune(font, c)->horizontal_advance; }
};

TEST_F(Runs, ConversionSkipsNulAndReplacesBadBytes) {
  convert_to_temp_glyphs(font, "");
  EXPECT_TRUE(font->temp_glyphs.empty());
  // The length is given because a view made from the bare literal would end at the NUL.
  convert_to_temp_glyphs(font, std::string_view("a\0b", 3));
  ASSERT_EQ(font->temp_glyphs.size(), 2u);
  EXPECT_EQ(font->temp_glyphs[1]->char_, char32_t('b'));
  EXPECT_FALSE(font->glyph_conversion_failed);
  // The literal is split so that b is not read as another hex digit of the escape. The bad byte
  // costs one glyph and the b after it survives.
  convert_to_temp_glyphs(font, "a\xFF" "b");
  ASSERT_EQ(font->temp_glyphs.size(), 3u);
  EXPECT_EQ(font->temp_glyphs[1]->char_, char32_t(0xFFFD));
  EXPECT_FALSE(font->glyph_conversion_failed) << "this font has a U+FFFD glyph";
  convert_to_temp_glyphs(font, "a\xEE\x80\x80");  // U+E000: not in the font
  EXPECT_TRUE(font->glyph_conversion_failed);
  EXPECT_EQ(font->temp_glyphs[1]->glyph_id, 0);
  convert_to_temp_glyphs(font, "ab");
  EXPECT_FALSE(font->glyph_conversion_failed) << "each conversion starts clean";
}

TEST_F(Runs, MeasuringSumsAdvancesAndMultiLineAddsTheNewlineGlyph) {
  EXPECT_FLOAT_EQ(measure_text_width(font, "abcd"), advance('a') + advance('b') + advance('c') + advance('d'));
  const float newline = find_or_create_glyph_from_rune(font, '\n')->horizontal_advance;
  EXPECT_GT(newline, 0) << "the missing-glyph box";
  // The wider line counts, not the sum of both, and the result is cut to a whole number after the
  // newline's advance is added.
  EXPECT_EQ(measure_text("ab\nabcd", font), int32_t(measure_text_width(font, "abcd") + newline));
  EXPECT_EQ(measure_text("abcd", font), int32_t(measure_text_width(font, "abcd")));
  EXPECT_EQ(measure_text("", font), 0);
}

TEST_F(Runs, CaretStopsAtTheNearestCodePointBoundary) {
  const float a = advance('a'), b = advance('b');
  struct Case {
    std::string_view text;
    float x;
    size_t offset;
  };
  // The middle of a glyph decides: 0.4 into b stays before it, 0.6 goes past it. Offsets are in
  // bytes, so the two-byte é gives 0 or 2, never 1.
  const Case cases[] = {
      {"ab", 0, 0},
      {"ab", 1000, 2},
      {"ab", a - 0.1f, 1},
      {"ab", a + b * 0.4f, 1},
      {"ab", a + b * 0.6f, 2},
      {"ab", -5, 0},
      {"\xC3\xA9", 0.4f, 0},
      {"\xC3\xA9", 1000, 2},
      {"", 50, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(string_positions_at_codepoints(font, k.text, k.x), k.offset) << k.text << " " << k.x;
}

TEST_F(Runs, TextQuadsStartAtTheRoundedPen) {
  struct Case {
    float x, same_as;
  };
  // Halves round away from zero. Rounding to even would take 10.5 to 10, and adding a half and
  // flooring would take -10.5 to -10.
  const Case cases[] = {{10.5f, 11.0f}, {-10.5f, -11.0f}, {10.4f, 10.0f}};
  for (const Case& k : cases) {
    reset_draw_list(nr.dl());
    add_text(&nr.r, font, "Hi", {255, 255, 255, 255}, {k.x, 20});
    const float first = records<Prim_Rect_Textured>(nr.dl(), Prim_Kind::Rect_Textured).at(0).x;
    reset_draw_list(nr.dl());
    add_text(&nr.r, font, "Hi", {255, 255, 255, 255}, {k.same_as, 20});
    EXPECT_EQ(first, records<Prim_Rect_Textured>(nr.dl(), Prim_Kind::Rect_Textured).at(0).x) << k.x;
  }
}

TEST_F(Runs, TransparentTextIsMeasuredOnly) {
  const float measured = add_text(&nr.r, font, "Hello", {255, 255, 255, 0}, {10.25f, 20});
  EXPECT_EQ(nr.dl()->vertex_len, 0);
  EXPECT_EQ(nr.dl()->primitive_size, 16);
  const float drawn = add_text(&nr.r, font, "Hello", {255, 255, 255, 255}, {10, 20});
  // The two pens differ, 10.25 and 10, so the width returned must not depend on the position.
  EXPECT_FLOAT_EQ(measured, drawn);
  EXPECT_EQ(quads(nr.dl()).size(), 5u);
  EXPECT_EQ(add_text(&nr.r, font, "", {255, 255, 255, 255}, {10, 20}), 0.0f);
}

TEST_F(Runs, GlyphQuadsSitOnTheBaselineWithAtlasUvs) {
  add_text(&nr.r, font, "A", {1, 2, 3, 255}, {10, 20});
  // Looked up after add_text, which has needed the glyph by then.
  const Glyph_Data* A = font->glyph_lookup_by_rune['A'];
  auto recs = records<Prim_Rect_Textured>(nr.dl(), Prim_Kind::Rect_Textured);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].x, 10 + A->horizontal_bearing);
  EXPECT_EQ(recs[0].y, 20 - A->horizontal_ascent);
  EXPECT_EQ(recs[0].width, A->width);
  EXPECT_EQ(recs[0].u0, A->uv0.x);
  EXPECT_EQ(recs[0].v1, A->uv1.y);
  EXPECT_EQ(recs[0].texture, 0u) << "the null back end references every texture as 0";
  EXPECT_GT(A->height, 5);
  font->y_offset_for_latin_characters = 3;
  add_text(&nr.r, font, "A", {1, 2, 3, 255}, {10, 20});
  // No reset came between, so the second A is record 1. Y grows downwards: the offset of 3 lowers
  // the baseline from 20 to 23.
  EXPECT_EQ(records<Prim_Rect_Textured>(nr.dl(), Prim_Kind::Rect_Textured).at(1).y, 23 - A->horizontal_ascent);
}

}  // namespace
}  // namespace renderer_test
