/*
 * Checks what draw and clip calls leave in the draw list, down to single bytes, with a null back
 * end in place of a GPU. A drawn shape becomes one record in the primitive buffer and six words in
 * the vertex buffer that point at it. Clip calls write their records to the same primitive buffer,
 * and later shapes name them by word offset. Commands cut the vertex words into runs by z and
 * texture, and sort_draw_commands gathers those runs in sorted_vertex_buffer. Tests of full
 * buffers set vertex_len or primitive_size by hand instead of drawing up to the limit.
 */
#include <cmath>
#include <functional>

#include "renderer_fixture.h"

namespace renderer_test {
namespace {

TEST(Null_Backend, EverySlotAnswersWithoutAGpu) {
  const Backend& b = null_backend;
  Backend_Init_Result init = b.init({});
  ASSERT_TRUE(init.ok);
  ASSERT_NE(init.ctx, nullptr);
  EXPECT_TRUE(b.begin(init.ctx, {0.1f, 0.2f, 0.3f, 1}, {640, 480}));
  Image img = create_image_blank(4, 4, Channel_Kind::RGBA);
  Texture_Result t1 = b.texture_create(init.ctx, img, Texture_Filter::LINEAR, Texture_Wrap::CLAMP, "a");
  // An Image without pixels must be accepted too, with another filter and wrap.
  Texture_Result t2 = b.texture_create(init.ctx, Image{}, Texture_Filter::NEAREST, Texture_Wrap::REPEAT, "b");
  EXPECT_TRUE(t1.ok && t2.ok);
  EXPECT_NE(t1.texture, nullptr);
  EXPECT_EQ(t1.texture, t2.texture) << "one fixed placeholder texture";
  b.texture_update(init.ctx, t1.texture, img);
  Texture_Id_Result ref = b.texture_reference(init.ctx, t1.texture);
  Texture_Id_Result link = b.texture_link(init.ctx, 1234);
  EXPECT_TRUE(ref.ok && link.ok);
  // These calls succeeded, so 0 is a valid id here and ok alone tells success from failure.
  EXPECT_EQ(ref.id, 0u);
  EXPECT_EQ(link.id, 0u);
  EXPECT_EQ(b.texture_handle(init.ctx, t1.texture), 0u);
  Null_Renderer nr;
  EXPECT_TRUE(b.end(init.ctx, *nr.dl()));
  b.texture_destroy(init.ctx, t1.texture);
  b.fini(init.ctx);
}

TEST(Backend_Types, ChannelBytesAndEnumValues) {
  const std::pair<Channel_Kind, int> table[] = {
      {Channel_Kind::NONE, 0}, {Channel_Kind::R, 1},     {Channel_Kind::RG, 2},     {Channel_Kind::RGBA, 4},
      {Channel_Kind::RF16, 2}, {Channel_Kind::RGF16, 4}, {Channel_Kind::RGBAF16, 8},
  };
  for (auto [kind, bytes] : table) EXPECT_EQ(channel_kind_bytes(kind), bytes) << int(kind);
  EXPECT_EQ(int(Channel_Kind::RGBAF16), 6);
  EXPECT_EQ(int(Texture_Filter::NEAREST), 1);
  EXPECT_EQ(int(Texture_Wrap::REPEAT), 1);
  // 3 * 2 pixels of 4 bytes each: the blank image is allocated in full.
  EXPECT_EQ(create_image_blank(3, 2, Channel_Kind::RGF16).data.size(), 24u);
}

// The rect drawn before the reset gives it something to clear. As records start at byte 16, no
// record has word offset 0, which leaves 0 free to mean "unclipped" in a clip word.
TEST(Draw_List, ResetOpensOneEmptyCommandAndSkipsTheFirst16Bytes) {
  Null_Renderer nr;
  add_rect(&nr.r, {1, 2, 3, 4}, {0, 0}, {5, 5});
  reset_draw_list(nr.dl());
  ASSERT_EQ(nr.dl()->commands.size(), 1u);
  const Draw_Command& c = nr.dl()->commands[0];
  EXPECT_EQ(c.z_index, 0);
  EXPECT_EQ(c.vertex_offset, 0u);
  EXPECT_EQ(c.vertex_count, 0u);
  EXPECT_EQ(c.texture, 0u);
  EXPECT_EQ(nr.dl()->vertex_len, 0);
  EXPECT_EQ(nr.dl()->primitive_size, 16);
}

TEST(Draw_List, FirstRectIsAtWordFourWithCornersInQuadOrder) {
  Null_Renderer nr;
  add_rect(&nr.r, {1, 2, 3, 4}, {0, 0}, {5, 5});
  // A vertex word is the record's word offset << 8, the corner << 6 and the kind in the low bits.
  // Byte 16 is word 4, so corner 1 of this rect is 0x400 | 0x40 | 1 = 0x441. The corners run 0, 1,
  // 2 and 2, 3, 0: two triangles sharing an edge.
  const uint32_t expected[6] = {0x00000401, 0x00000441, 0x00000481, 0x00000481, 0x000004C1, 0x00000401};
  for (int i = 0; i < 6; i++) EXPECT_EQ(nr.dl()->vertex_buffer[size_t(i)], expected[i]) << i;
}

// One exact byte image per kind written here.
TEST(Draw_List, RecordBytesPerKind) {
  struct Case {
    const char* name;
    std::function<void(Renderer*)> draw;
    Prim_Kind kind;
    std::vector<uint32_t> words;
  };
  const Color c{0x11, 0x22, 0x33, 0x44};
  // The four color bytes lie in memory in the order r, g, b, a, so a little-endian read puts the
  // first one lowest.
  const uint32_t cw = 0x44332211;
  // Rounding is scaled to a byte and cut off, and the corner bits sit in the byte above it: 0.5 *
  // 255 = 127.5 gives 127, and corners 5 add 5 << 8. The rect's closing 0 is its clip word, as no
  // clip is pushed.
  const Case cases[] = {
      {"rect", [&](Renderer* r) { add_rect(r, c, {1, 2}, {3, 4}); }, Prim_Kind::Rect,
       {f(1), f(2), f(3), f(4), cw, 0}},
      {"textured", [&](Renderer* r) { add_rect_textured(r, 7, c, {1, 2}, {3, 4}, {0.25f, 0.5f}, {0.75f, 1}); },
       Prim_Kind::Rect_Textured, {f(1), f(2), f(3), f(4), f(0.25f), f(0.5f), f(0.75f), f(1), cw, 7, 0}},
      {"rounded", [&](Renderer* r) { add_rect_rounded(r, c, Rounded_Corners::from_bits(5), {1, 2}, {3, 4}, 0.5f); },
       Prim_Kind::Rect_Rounded, {f(1), f(2), f(3), f(4), cw, 127 | 5 << 8, 0}},
      {"outline",
       [&](Renderer* r) { add_rect_rounded_outline(r, c, ALL_CORNERS, {1, 2}, {3, 4}, 1.0f, 2.0f); },
       Prim_Kind::Rect_Rounded_Outline, {f(1), f(2), f(3), f(4), cw, f(2), 255 | 15 << 8, 0}},
      {"line", [&](Renderer* r) { add_line_aa(r, c, {1, 2}, {3, 4}, 1.5f); }, Prim_Kind::Line_AA,
       {f(1), f(2), f(3), f(4), f(1.5f), cw, 0}},
      {"dashed", [&](Renderer* r) { add_dashed_line(r, c, {1, 2}, {3, 4}, 1, 4, 2); }, Prim_Kind::Dashed_Line,
       {f(1), f(2), f(3), f(4), f(1), f(4), f(2), cw, 0}},
  };
  for (const Case& k : cases) {
    Null_Renderer nr;
    k.draw(&nr.r);
    auto q = quads(nr.dl());
    ASSERT_EQ(q.size(), 1u) << k.name;
    EXPECT_EQ(q[0].kind, k.kind) << k.name;
    // Records are packed without padding: a rect has 6 words, so the next free byte is 16 + 24 =
    // 40.
    EXPECT_EQ(nr.dl()->primitive_size, int(16 + 4 * k.words.size())) << k.name;
    EXPECT_EQ(words_at(nr.dl(), 16, k.words.size()), k.words) << k.name;
  }
}

TEST(Draw_List, CommandsSplitOnTextureAndSurviveSorting) {
  Null_Renderer nr;
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  ASSERT_EQ(nr.dl()->commands.size(), 1u);
  EXPECT_EQ(nr.dl()->commands[0].vertex_count, 12u);

  // A texture change opens a command. Going back to texture 0 opens a third one instead of growing
  // the first, which would draw the last rect before the textured one.
  add_rect_textured(&nr.r, 5, {}, {0, 0}, {1, 1}, {0, 0}, {1, 1});
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  auto textures = [&] {
    std::vector<Texture_Id> t;
    for (auto& c : nr.dl()->commands) t.push_back(c.texture);
    return t;
  };
  EXPECT_EQ(textures(), (std::vector<Texture_Id>{0, 5, 0}));
  sort_draw_commands(nr.dl());
  // Sorting joins neighbours with equal textures only, so the two commands with texture 0 stay
  // apart. The offsets follow from the counts: 12 words, then 6, so the third starts at 18.
  EXPECT_EQ(textures(), (std::vector<Texture_Id>{0, 5, 0}));
  EXPECT_EQ(nr.dl()->commands[0].vertex_count, 12u);
  EXPECT_EQ(nr.dl()->commands[1].vertex_offset, 12u);
  EXPECT_EQ(nr.dl()->commands[2].vertex_offset, 18u);
}

TEST(Draw_List, SortingOrdersByZAndKeepsSubmissionOrderWithinOne) {
  Null_Renderer nr;
  Draw_List* dl = nr.dl();
  add_draw_command_on_change(dl, 5);
  // A rect record is 24 bytes, or 6 words, so the four records start at words 4, 10, 16 and 22.
  // These offsets identify the rects after sorting.
  add_rect(&nr.r, {}, {5, 0}, {1, 1});  // record at word 4
  add_draw_command_on_change(dl, 1);
  add_rect(&nr.r, {}, {1, 0}, {1, 1});  // word 10
  add_draw_command_on_change(dl, 5);
  add_rect(&nr.r, {}, {5, 1}, {1, 1});  // word 16
  add_draw_command_on_change(dl, 1);
  add_rect(&nr.r, {}, {1, 1}, {1, 1});  // word 22
  sort_draw_commands(dl);
  std::vector<uint32_t> order;
  // One quad is six words, so the first word of each is enough. The shift drops corner and kind
  // and leaves the record's offset: z 1 comes first with 10 and 22, then z 5 with 4 and 16.
  for (int i = 0; i < dl->vertex_len; i += 6) order.push_back(dl->sorted_vertex_buffer[size_t(i)] >> 8);
  EXPECT_EQ(order, (std::vector<uint32_t>{10, 22, 4, 16}));
  ASSERT_EQ(dl->commands.size(), 1u) << "one texture throughout merges into one command";
  EXPECT_EQ(dl->commands[0].vertex_count, 24u);
  // The merged command spans z 1 and z 5 and carries neither; the order of the words now holds the
  // layering.
  EXPECT_EQ(dl->commands[0].z_index, 0);
}

// Commands without vertices must vanish in the sort, the one opened by the reset included, so that
// the back end gets no empty draws.
TEST(Draw_List, EmptyFrameEndsWithoutCommands) {
  Null_Renderer nr;
  add_draw_command_on_change(nr.dl(), 3);
  sort_draw_commands(nr.dl());
  EXPECT_TRUE(nr.dl()->commands.empty());
}

TEST(Draw_List, RoundedRectFallsBackToPlainRect) {
  struct Case {
    float rounding;
    Rounded_Corners corners;
    Prim_Kind kind;
    int bytes;
    uint8_t rounding_byte;
  };
  // NAN has to end as a plain rect: it compares false with every number, and converting it to a
  // byte would be undefined. Rounding above 1 is clamped to 255, and 0.1 * 255 = 25.5 is cut to
  // 25. The rounded record's extra 4 bytes hold rounding and corners.
  const Case cases[] = {
      {0.0f, ALL_CORNERS, Prim_Kind::Rect, 24, 0},
      {0.5f, {}, Prim_Kind::Rect, 24, 0},
      {NAN, ALL_CORNERS, Prim_Kind::Rect, 24, 0},
      {2.0f, ALL_CORNERS, Prim_Kind::Rect_Rounded, 28, 255},
      {0.1f, ALL_CORNERS, Prim_Kind::Rect_Rounded, 28, 25},
  };
  for (const Case& k : cases) {
    Null_Renderer nr;
    add_rect_rounded(&nr.r, {}, k.corners, {0, 0}, {10, 10}, k.rounding);
    auto q = quads(nr.dl());
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].kind, k.kind) << k.rounding;
    EXPECT_EQ(nr.dl()->primitive_size - 16, k.bytes) << k.rounding;
    // A plain rect's record has no rounding field, so reading it as Prim_Rect_Rounded would run
    // past its end.
    if (k.kind == Prim_Kind::Rect_Rounded) {
      EXPECT_EQ(record_at<Prim_Rect_Rounded>(nr.dl(), 16).rounding, k.rounding_byte) << k.rounding;
    }
  }
}

TEST(Draw_List, OutlineThicknessIsClampedAndZeroDrawsNothing) {
  Null_Renderer nr;
  add_rect_rounded_outline(&nr.r, {}, ALL_CORNERS, {0, 0}, {10, 4}, 0.5f, 0);
  EXPECT_EQ(nr.dl()->vertex_len, 0);
  // The clamp gives 10, this rect's width, and not its height of 4.
  add_rect_rounded_outline(&nr.r, {}, ALL_CORNERS, {0, 0}, {10, 4}, 0.5f, 100);
  // Unlike a filled rect, an outline without corners keeps its kind; the rounding of 0.5 is stored
  // as 0 instead.
  add_rect_rounded_outline(&nr.r, {}, {}, {0, 0}, {10, 4}, 0.5f, 2);
  auto recs = records<Prim_Rect_Rounded_Outline>(nr.dl(), Prim_Kind::Rect_Rounded_Outline);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].thickness, 10.0f);
  EXPECT_EQ(recs[1].rounding, 0) << "no corners: square outline";
  EXPECT_EQ(recs[1].corners, 0);
}

TEST(Draw_List, LinesShorterThanHalfAPixelAreDropped) {
  Null_Renderer nr;
  // The length is sqrt(0.16 + 0.04), about 0.447. A length of exactly 0.5 below is still drawn, so
  // the limit itself is allowed. Zero thickness drops a line of any length.
  add_line_aa(&nr.r, {}, {0, 0}, {0.4f, 0.2f}, 1);
  add_line_aa(&nr.r, {}, {0, 0}, {5, 0}, 0);
  EXPECT_EQ(nr.dl()->vertex_len, 0);
  add_line_aa(&nr.r, {}, {0, 0}, {0.5f, 0}, 1);
  EXPECT_EQ(nr.dl()->vertex_len, 6);
}

TEST(Draw_List, ClipWordsNameTheirRecords) {
  Null_Renderer nr;
  _internal_add_clip_rect(&nr.r, {0, 0}, {100, 100});  // byte 16
  // Clip offsets count words, not bytes: 16 / 4 = 4.
  EXPECT_EQ(nr.dl()->clip_rect_stack.back().offset, 4u);
  add_rect(&nr.r, {}, {0, 0}, {1, 1});  // byte 32
  add_rect(&nr.r, {}, {0, 0}, {1, 1});  // byte 56, next free 80
  // A pop affects later shapes only. The two rects already recorded keep clip word 4, and the
  // clip's record stays in the buffer for them.
  pop_draw_clip_rect(&nr.r);
  add_rect(&nr.r, {}, {0, 0}, {1, 1});  // byte 80, unclipped
  _internal_add_clip_rect_rounded(&nr.r, ALL_CORNERS, false, {0, 0}, {10, 10}, 0.5f);  // byte 104
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  auto recs = records<Prim_Rect>(nr.dl(), Prim_Kind::Rect);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].clip, 4u);
  EXPECT_EQ(recs[2].clip, 0u);
  // The top bit marks the clip as rounded and tells a reader which record type to expect; the rest
  // is the word offset, 26.
  EXPECT_EQ(recs[3].clip, 0x80000000u | (104 / 4));
  auto rounded = record_at<Clip_Rect_Rounded>(nr.dl(), 104);
  EXPECT_EQ(rounded.rounding, 127);
  EXPECT_EQ(rounded.corners, 15);
}

TEST(Draw_List, RoundedClipAtByte64) {
  Null_Renderer nr;
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  ASSERT_EQ(nr.dl()->primitive_size, 64);
  _internal_add_clip_rect_rounded(&nr.r, ALL_CORNERS, false, {0, 0}, {10, 10}, 1);
  // Two rects fill bytes 16 to 63, so the clip lands at byte 64, word 16 = 0x10, plus the rounded
  // bit.
  EXPECT_EQ(nr.dl()->clip_rect_stack.back().offset, 0x80000010u);
  // Without corners or rounding the clip is a plain one.
  _internal_add_clip_rect_rounded(&nr.r, {}, false, {0, 0}, {10, 10}, 1);
  // The rounding is above zero but scales to byte 0 (0.001 * 255 = 0.255), so it counts as none.
  _internal_add_clip_rect_rounded(&nr.r, ALL_CORNERS, false, {0, 0}, {10, 10}, 0.001f);
  EXPECT_EQ(nr.dl()->clip_rect_stack[1].offset & CLIP_ROUNDED_BIT, 0u);
  EXPECT_EQ(nr.dl()->clip_rect_stack[2].offset & CLIP_ROUNDED_BIT, 0u);
}

TEST(Draw_List, IntersectedClipCanHideEverything) {
  Null_Renderer nr;
  _internal_add_clip_rect(&nr.r, {150, 0}, {50, 50});
  push_draw_clip_rect(&nr.r, true, {0, 0}, {100, 100});
  Clip_Rect r = *nr.dl()->clip_rect_stack.back().rect;
  EXPECT_EQ(r.x, 150);
  // The left edge is max(150, 0) = 150 and the right edge min(200, 100) = 100. The width stays
  // negative instead of being set to 0, so code that reads a clip must expect that.
  EXPECT_EQ(r.w, -50);
  // Overlapping rects meet in their common part, rounded ones too.
  _internal_add_clip_rect(&nr.r, {10, 20}, {100, 100});
  // The plain clip before this replaced the hidden one without intersecting it. Here x runs from
  // 50 to min(150, 110) and y from 20 to min(50, 120), hence 60 by 30.
  _internal_add_clip_rect_rounded(&nr.r, ALL_CORNERS, true, {50, 0}, {100, 50}, 0.5f);
  r = *nr.dl()->clip_rect_stack.back().rect;
  EXPECT_EQ(r.x, 50);
  EXPECT_EQ(r.y, 20);
  EXPECT_EQ(r.w, 60);
  EXPECT_EQ(r.h, 30);
}

TEST(Draw_List, FullVertexBufferDropsThePrimitive) {
  struct Case {
    int used;
    bool drawn;
  };
  // Six free words are an exact fit. With five the quad is dropped whole, as a partial one would
  // shift the corners of everything after it.
  const Case cases[] = {{int(VERTEX_BUFFER_LEN) - 6, true}, {int(VERTEX_BUFFER_LEN) - 5, false},
                        {int(VERTEX_BUFFER_LEN), false}};
  for (const Case& k : cases) {
    Null_Renderer nr;
    nr.dl()->vertex_len = k.used;
    add_rect(&nr.r, {}, {0, 0}, {1, 1});
    EXPECT_EQ(nr.dl()->vertex_len, k.drawn ? k.used + 6 : k.used) << k.used;
    // No record may be left behind for a quad that got no vertex words.
    EXPECT_EQ(nr.dl()->primitive_size, k.drawn ? 40 : 16) << k.used;
  }
}

TEST(Draw_List, RecordPastTheBufferIsDroppedWhole) {
  struct Case {
    int used;
    bool drawn;
  };
  // A rect needs 24 bytes; the second case is 4 short. Its vertex words must be held back too, or
  // they would point at a record that was never written.
  const Case cases[] = {{int(PRIMITIVE_BUFFER_LEN) - 24, true}, {int(PRIMITIVE_BUFFER_LEN) - 20, false}};
  for (const Case& k : cases) {
    Null_Renderer nr;
    nr.dl()->primitive_size = k.used;
    add_rect(&nr.r, {}, {0, 0}, {1, 1});
    EXPECT_EQ(nr.dl()->vertex_len, k.drawn ? 6 : 0) << k.used;
    EXPECT_EQ(nr.dl()->primitive_size, k.drawn ? k.used + 24 : k.used) << k.used;
  }
}

TEST(Draw_List, ClipWithoutRoomDropsTheRestOfTheFrame) {
  Null_Renderer nr;
  Draw_List* dl = nr.dl();
  dl->primitive_size = int(PRIMITIVE_BUFFER_LEN) - 8;
  _internal_add_clip_rect(&nr.r, {0, 0}, {10, 10});
  ASSERT_EQ(dl->clip_rect_stack.size(), 1u) << "pushed anyway, so that pops balance";
  EXPECT_EQ(dl->primitive_size, int(PRIMITIVE_BUFFER_LEN) - 8);
  // Shapes under a clip that could not be stored would be drawn unclipped, so the list refuses
  // drawing until the next reset. Neither new room nor popping the clip lifts this.
  dl->primitive_size = 16;  // even with room again
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  pop_draw_clip_rect(&nr.r);
  EXPECT_TRUE(dl->clip_rect_stack.empty());
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  EXPECT_EQ(dl->vertex_len, 0);
  reset_draw_list(dl);
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  EXPECT_EQ(dl->vertex_len, 6) << "the next frame draws again";
}

TEST(Draw_List, ResetWithAClipClipsTheFrame) {
  Null_Renderer nr;
  Clip_Rect clip{0, 0, 64, 32};
  reset_draw_list(nr.dl(), &clip);
  add_rect(&nr.r, {}, {0, 0}, {1, 1});
  // The reset writes the frame's clip as the first record, at byte 16, so a rect drawn without any
  // push already names word 4.
  EXPECT_EQ(records<Prim_Rect>(nr.dl(), Prim_Kind::Rect)[0].clip, 4u);
}

}  // namespace
}  // namespace renderer_test
