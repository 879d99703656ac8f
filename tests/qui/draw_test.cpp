/*
 * Checks the shared drawing helpers by reading back what they leave in the draw list: each test
 * calls a helper on the fixture's context, then decodes the recorded primitives and compares
 * geometry, colour, corner masks and clipping with worked values. The draw list keeps growing
 * within a test, so cases that count or index records reset it first. Several tests write straight
 * into the context, such as the hover and press ids, the clock or the style scale, because the
 * helpers take their state from there. Where a helper pushes a clip or a colour, the test also
 * requires the stacks to be empty afterwards, since a leftover entry would affect whatever is
 * drawn next.
 */
#include <array>
#include <cmath>

#include "ui_fixture.h"

namespace ui_test {
namespace {

using Opts = Widget_Opts;
using WO = Widget_Opt;

TEST_F(Ui, HelpersDrawInTheCurrentWindowsLayer) {
  draw_rect(ctx.get(), {1, 2, 3, 4}, {9, 8, 7, 6});
  // The rectangle opens a second command instead of joining the one already there, and that
  // command carries layer 7. Its quad is two triangles, hence 6 vertices.
  ASSERT_EQ(dl()->commands.size(), 2u);
  EXPECT_EQ(dl()->commands.back().z_index, 7);
  EXPECT_EQ(dl()->commands.back().vertex_count, 6u);
  auto r = records<qr::Prim_Rect>(qr::Prim_Kind::Rect).at(0);
  EXPECT_EQ((std::array<float, 4>{r.x, r.y, r.width, r.height}), (std::array<float, 4>{1, 2, 3, 4}));
}

// The strips run round the frame like a pinwheel, each leaving one corner to the next, so no pixel
// is covered twice and a translucent colour keeps an even strength. For 10 x 4 they cover 9 + 3 +
// 9 + 3 = 24 pixels, exactly the one-pixel border.
TEST_F(Ui, RectOutlineTilesFourStrips) {
  draw_rect_outline(ctx.get(), {0, 0, 10, 4}, {1, 1, 1, 1});
  std::vector<std::array<float, 4>> got;
  for (auto& r : records<qr::Prim_Rect>(qr::Prim_Kind::Rect)) got.push_back({r.x, r.y, r.width, r.height});
  EXPECT_EQ(got, (std::vector<std::array<float, 4>>{{0, 0, 9, 1}, {9, 0, 1, 3}, {1, 3, 9, 1}, {0, 1, 1, 3}}));
  qr::reset_draw_list(dl());
  draw_rect_outline(ctx.get(), {5, 5, 0, 0}, {1, 1, 1, 1});
  EXPECT_EQ(dl()->vertex_len, 0);
}

TEST_F(Ui, RoundedFrameFollowsTheCornerRule) {
  struct Case {
    Opts opts;
    Rect rect;
    qr::Prim_Kind kind;
    // The corner bits are 1 top left, 2 top right, 4 bottom right and 8 bottom left, so left only
    // is 1 + 8 = 9. When both right and top are asked for, right wins with 2 + 4 = 6. Rounding is
    // the radius against half the shorter side, scaled to 255: radius 4 on a 40 x 20 rect gives 4
    // / 20 * 2 * 255 = 102, wide corners double it to 204, and a 10 x 4 rect would exceed the
    // range and stops at 255.
    uint8_t corners, rounding;
  };
  const Case cases[] = {
      {{WO::Round_Right_Corners_Only, WO::Round_Top_Corners_Only}, {0, 0, 40, 20}, qr::Prim_Kind::Rect_Rounded_Outline, 6, 102},
      {{WO::Round_Left_Corners_Only}, {0, 0, 40, 20}, qr::Prim_Kind::Rect_Rounded_Outline, 9, 102},
      {{WO::Round_Bottom_Corners_Only, WO::Wide_Round_Corners}, {0, 0, 40, 20}, qr::Prim_Kind::Rect_Rounded_Outline, 12, 204},
      {{WO::Round_Top_Corners_Only}, {0, 0, 10, 4}, qr::Prim_Kind::Rect_Rounded_Outline, 3, 255},
      {{}, {0, 0, 40, 20}, qr::Prim_Kind::Rect_Rounded_Outline, 15, 102},
      // An empty rect has no rounding (the ratio would divide by zero): a square outline.
      {{}, {0, 0, 0, 20}, qr::Prim_Kind::Rect_Rounded_Outline, 0, 0},
      {{WO::No_Round_Corners}, {0, 0, 40, 20}, qr::Prim_Kind::Rect, 0, 0},
  };
  for (const Case& k : cases) {
    qr::reset_draw_list(dl());
    draw_rounded_rect(ctx.get(), k.rect, {1, 2, 3, 4}, k.opts);
    auto q = quads();
    ASSERT_FALSE(q.empty()) << k.opts.bits;
    EXPECT_EQ(q[0].kind, k.kind) << k.opts.bits;
    // A plain rect record has no corner or rounding fields, so the square case ends with its kind.
    if (k.kind != qr::Prim_Kind::Rect_Rounded_Outline) continue;
    auto r = records<qr::Prim_Rect_Rounded_Outline>(k.kind).at(0);
    EXPECT_EQ(r.corners, k.corners) << k.opts.bits;
    EXPECT_EQ(r.rounding, k.rounding) << k.opts.bits;
    EXPECT_EQ(r.thickness, 1.0f);
  }
  EXPECT_EQ(corner_rounding(ctx.get(), {0, 0, 0, 0}, {}), 0.0f);
  qr::reset_draw_list(dl());
  draw_rounded_rect(ctx.get(), {0, 0, 40, 20}, {1, 2, 3, 4}, {WO::No_Frame});
  EXPECT_EQ(dl()->vertex_len, 0);
}

TEST_F(Ui, WidgetFrameHoverTintAndRipple) {
  // Hovered, active and last pressed are three different ids, so each call below can trigger only
  // the effect that belongs to its own id.
  ctx->hover_id = 1;
  ctx->active_id = 2;
  ctx->last_pressed_id = 3;
  ctx->io.mouse_pressed_pos = {50, 60};
  ctx->current_time = 10.0;
  ctx->active_out_time = 9.9;

  draw_widget_frame(ctx.get(), 99, {0, 0, 100, 20}, {});
  EXPECT_EQ(dl()->vertex_len, 0) << "an unrelated id draws nothing";
  EXPECT_EQ(dl()->primitive_size, 16);

  draw_widget_frame(ctx.get(), 1, {0, 0, 100, 20}, {WO::No_Highlight});
  EXPECT_EQ(dl()->vertex_len, 0);

  draw_widget_frame(ctx.get(), 1, {0, 0, 100, 20}, {});
  auto tint = records<qr::Prim_Rect_Rounded>(qr::Prim_Kind::Rect_Rounded);
  ASSERT_EQ(tint.size(), 1u);
  EXPECT_EQ(tint[0].color, (Color{255, 255, 255, 10}));
  EXPECT_EQ(tint[0].corners, 15);

  struct Case {
    double out_time;
    uint8_t alpha;
  };
  // 0.1 s after release: 1 - 0.4 of full strength; 0.3 s: gone.
  for (const Case& k : {Case{9.9, 6}, Case{9.7, 0}}) {
    // The hover tint and the ripple are both rounded rects, so the earlier tint must go before the
    // ripple is counted. At 0.3 s the ripple is still recorded, with its alpha held at 0 instead
    // of going negative.
    qr::reset_draw_list(dl());
    ctx->active_out_time = k.out_time;
    draw_widget_frame(ctx.get(), 3, {0, 0, 100, 20}, {});
    auto ripple = records<qr::Prim_Rect_Rounded>(qr::Prim_Kind::Rect_Rounded);
    ASSERT_EQ(ripple.size(), 1u);
    EXPECT_EQ(ripple[0].color.a, k.alpha) << k.out_time;
    // The ripple is centred on the press at x 50 and reaches 100 to each side, so it runs from -50
    // to 150 and spills over the 100 wide widget. That is why it needs the clip checked below.
    EXPECT_EQ(ripple[0].x, 50 - 100.0f);
    EXPECT_EQ(ripple[0].width, 200.0f);
    EXPECT_EQ(ripple[0].rounding, 255);
    EXPECT_NE(ripple[0].clip, 0u) << "cut to the widget";
    EXPECT_TRUE(ctx->clip_stack.empty());
    EXPECT_TRUE(dl()->clip_rect_stack.empty());
  }
}

// Each handle keeps the y of its own end and moves only in x, by the same distance in opposite
// directions. Going backwards from x 100 to x 0, the distance is 42, which gives 142 and -42.
TEST_F(Ui, BezierControlPoints) {
  struct Case {
    Vec2i p0, p1, c0, c1;
  };
  const Case cases[] = {
      {{0, 0}, {200, 0}, {0, 0}, {200, 0}},          // horizontal: straight
      {{0, 0}, {100, 100}, {30, 0}, {70, 100}},
      {{100, 0}, {0, 50}, {142, 0}, {-42, 50}},      // backwards: fx capped at 1.8
      {{10, 0}, {0, 10}, {13, 0}, {-3, 10}},
  };
  for (const Case& k : cases) {
    auto [c0, c1] = bezier_link_control_points(ctx.get(), k.p0, k.p1);
    EXPECT_EQ(c0, k.c0) << k.p1[0] << "," << k.p1[1];
    EXPECT_EQ(c1, k.c1) << k.p1[0] << "," << k.p1[1];
  }
}

TEST_F(Ui, BezierLinkIs32OpaqueSegments) {
  add_bezier_curve(ctx.get(), {0, 0}, {100, 100}, {200, 100, 50, 0}, 2);
  EXPECT_EQ(dl()->vertex_len, 0);
  // The alpha is multiplied into the colour and the segments are drawn opaque: 200 * 128 / 255 is
  // 100, 100 becomes 50 and 50 becomes 25. The 192 vertices are 32 segments of 6.
  add_bezier_curve(ctx.get(), {0, 0}, {100, 100}, {200, 100, 50, 128}, 2);
  EXPECT_EQ(dl()->vertex_len, 192);
  auto segs = records<qr::Prim_Line_AA>(qr::Prim_Kind::Line_AA);
  ASSERT_EQ(segs.size(), 32u);
  EXPECT_EQ(segs[0].color, (Color{100, 50, 25, 255}));
  EXPECT_EQ(segs[0].thickness, 2.0f);
  EXPECT_EQ(segs[0].x0, 0.0f);
  EXPECT_FLOAT_EQ(segs[31].x1, 100.0f);
  EXPECT_FLOAT_EQ(segs[31].y1, 100.0f);
  // Neighbouring segments must share their end point exactly, or the curve would show gaps.
  for (size_t i = 1; i < segs.size(); i++) EXPECT_EQ(segs[i].x0, segs[i - 1].x1) << i;
  EXPECT_EQ(dl()->commands.back().z_index, 7);
}

TEST_F(Ui, CheckerboardUnderTransparentColoursOnly) {
  qr::Checkerboard_Colors colors{{204, 204, 204, 255}, {128, 128, 128, 255}};
  qr::add_checkerboard_rect(&ctx->renderer, {1, 2, 3, 255}, colors, {0, 0}, {20, 20}, 10, {0, 0});
  EXPECT_EQ(quads().size(), 1u);
  qr::reset_draw_list(dl());
  // With alpha 255 a single quad is enough, while alpha 100 brings in the board: the background
  // over the whole rect, then a square in each cell whose column and row add up to an even number.
  qr::add_checkerboard_rect(&ctx->renderer, {1, 2, 3, 100}, colors, {0, 0}, {20, 20}, 10, {0, 0});
  std::vector<std::array<float, 4>> got;
  std::vector<Color> fill;
  for (auto& r : records<qr::Prim_Rect>(qr::Prim_Kind::Rect)) {
    got.push_back({r.x, r.y, r.width, r.height});
    fill.push_back(r.color);
  }
  EXPECT_EQ(got, (std::vector<std::array<float, 4>>{{0, 0, 20, 20}, {0, 0, 10, 10}, {10, 10, 10, 10}}));
  EXPECT_EQ(fill, (std::vector<Color>{colors.background, colors.square, colors.square}));
  // Squares are cut at the rect's edges, offsets included.
  qr::reset_draw_list(dl());
  // The offset moves the first square to -5..5, of which 0..5 remains. The next square in that row
  // would start at 15, the rect's right edge, so it is left out.
  qr::add_checkerboard_rect(&ctx->renderer, {}, colors, {0, 0}, {15, 5}, 10, {-5, 0});
  got.clear();
  for (auto& r : records<qr::Prim_Rect>(qr::Prim_Kind::Rect)) got.push_back({r.x, r.y, r.width, r.height});
  EXPECT_EQ(got, (std::vector<std::array<float, 4>>{{0, 0, 15, 5}, {0, 0, 5, 5}}));
}

TEST_F(Ui, CheckeredTextureDrawsBoardThenImage) {
  qr::Texture* tex = ctx->renderer.backend->texture_create(ctx->renderer.ctx, {}, {}, {}, "").texture;
  draw_texture_checkered(ctx.get(), {0, 0, 30, 30}, tex);
  auto q = quads();
  ASSERT_GE(q.size(), 2u);
  // The order matters: a board recorded after the image would cover it.
  EXPECT_EQ(q.front().kind, qr::Prim_Kind::Rect);
  EXPECT_EQ(q.back().kind, qr::Prim_Kind::Rect_Textured);
  auto img = records<qr::Prim_Rect_Textured>(qr::Prim_Kind::Rect_Textured).at(0);
  EXPECT_EQ(img.u1, 1.0f);
  EXPECT_EQ(img.color, (Color{255, 255, 255, 255}));
  EXPECT_TRUE(ctx->clip_stack.empty());
  EXPECT_TRUE(dl()->clip_rect_stack.empty());
}

TEST_F(Ui, DashedFrameAndLines) {
  draw_dashed_line(ctx.get(), {10, 20, 30, 40}, {1, 1, 1, 1});
  auto d = records<qr::Prim_Dashed_Line>(qr::Prim_Kind::Dashed_Line);
  ASSERT_EQ(d.size(), 4u);
  // The left edge starts and ends one pixel inside the rect, from 20 + 1 to 20 + 40 - 1, leaving
  // the corner pixels to the horizontal edges.
  EXPECT_EQ((std::array<float, 4>{d[2].x0, d[2].y0, d[2].x1, d[2].y1}), (std::array<float, 4>{10, 21, 10, 59}));
  EXPECT_EQ(d[0].dash_length, 4.0f);
  EXPECT_EQ(d[0].gap_length, 1.0f);
  // Half scale would make the line thinner than a pixel, so the width is held at 1.
  ctx->style.scale = 0.5;
  draw_line(ctx.get(), {0, 0}, {10, 0}, {1, 1, 1, 1});
  EXPECT_EQ(records<qr::Prim_Line_AA>(qr::Prim_Kind::Line_AA).at(0).thickness, 1.0f) << "at least one pixel";
}

TEST_F(Ui, HighlightedTextSwitchesFontAndColourPerRange) {
  load_fonts();
  // The range is half open: {1, 2} covers only the "b", and "c" returns to the normal colour.
  const Text_Range ranges[] = {{1, 2}};
  const int32_t w = draw_text_highlighted(ctx.get(), {0, 0, 200, 22}, "abc", ranges, {});
  auto glyphs = records<qr::Prim_Rect_Textured>(qr::Prim_Kind::Rect_Textured);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].color, ctx->style.color(Color_Id::Text));
  EXPECT_EQ(glyphs[1].color, ctx->style.color(Color_Id::Text_Highlight));
  EXPECT_EQ(glyphs[2].color, ctx->style.color(Color_Id::Text));
  EXPECT_EQ(glyphs[0].x, 8 + ctx->style.font(Font_Id::Font)->glyph_lookup_by_rune['a']->horizontal_bearing);
  EXPECT_GT(w, 10);
  EXPECT_TRUE(dl()->clip_rect_stack.empty());
  EXPECT_TRUE(ctx->color_stack.empty());

  qr::reset_draw_list(dl());
  draw_text_highlighted(ctx.get(), {0, 0, 200, 22}, "abc", {}, {WO::No_Interact});
  glyphs = records<qr::Prim_Rect_Textured>(qr::Prim_Kind::Rect_Textured);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].color, ctx->style.color(Color_Id::Text_Dim));
  // The dim colour applies to this one call, so the style must be back at its default afterwards.
  EXPECT_EQ(ctx->style.color(Color_Id::Text), default_style().color(Color_Id::Text)) << "restored";
}

TEST_F(Ui, ClipRectKeepsRoundCornersOnlyInsideTheParent) {
  push_clip_rect(ctx.get(), {0, 0, 100, 100}, false, {});
  push_clip_rect(ctx.get(), {-10, 10, 50, 50}, true, {});
  // The pushed rect spans x -10..40 and is cut to 0..40, so its width drops from 50 to 40. The
  // rounding below is worked out from this cut width, 4 / 40 * 2 * 255 = 51.
  EXPECT_EQ(ctx->clip_stack.back(), (Rect{0, 10, 40, 50}));
  const qr::Clip_Rect_Info& top = dl()->clip_rect_stack.back();
  EXPECT_EQ(top.corners.bits, 6) << "the left corners stuck out";
  EXPECT_NE(top.offset & qr::CLIP_ROUNDED_BIT, 0u);
  EXPECT_EQ(top.rounding, uint8_t(4.0f / 40 * 2 * 255));
  push_clip_rect(ctx.get(), {0, 0, 10, 10}, true, {WO::No_Round_Corners});
  EXPECT_EQ(dl()->clip_rect_stack.back().offset & qr::CLIP_ROUNDED_BIT, 0u);
  push_clip_rect(ctx.get(), {500, 500, 10, 10}, true, {});
  EXPECT_EQ(ctx->clip_stack.back().w, 0) << "outside the parent: empty";
  EXPECT_EQ(dl()->clip_rect_stack.back().offset & qr::CLIP_ROUNDED_BIT, 0u) << "empty rects are not rounded";
  // One pop for each of the four pushes above, the empty rect included.
  for (int i = 0; i < 4; i++) pop_clip_rect(ctx.get());
  EXPECT_TRUE(dl()->clip_rect_stack.empty());
}

}  // namespace
}  // namespace ui_test
