/*
 * Drives the key menu, the tangent handles and the whole curve editor with simulated pointer and
 * key input, then checks the edited keys. Each test feeds events into a Harness, runs frames and
 * compares the key data or what the last frame drew, found in h.records and h.texts. Input takes
 * effect over several frames, so the helpers run extra ones between a move, a press and a release.
 * Text positions come from the frame before, so a menu must have been drawn before one of its rows
 * can be aimed at.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qui/layout.h"
#include "qui/value_curve/value_curve.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using curve::Key;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;
using ui_harness::Harness;

// A point on the text drawn last frame that starts like `text` (menu rows
// may shorten their label with "...").
Vec2i text_point(const Harness& h, std::string_view text) {
  // A shortened row is compared without its dots: "Interpolation Mo..." gives "Interpolation Mo",
  // which "Interpolation Mode" starts with. The first match in drawing order wins, and empty texts
  // are skipped.
  for (const auto& t : h.texts)
    if (!t.text.empty() && (t.text == text || (t.text.ends_with("...") &&
                                               text.starts_with(t.text.substr(0, t.text.size() - 3)))))
      return {int32_t(t.pen.x) + 3, int32_t(t.pen.y) - 4};
  ADD_FAILURE() << "no text " << text;
  // The point lies outside the window, so a test that goes on after the failure does not click
  // something by chance.
  return {-100, -100};
}

// ---------------------------------------------------------------- key menu

struct Menu_Fixture : testing::Test {
  Harness h;
  // The list and key pointers refer into this vector, so it must not be resized once they are set.
  std::vector<Key> storage = std::vector<Key>(3);
  std::vector<Key*> list;
  // A test must point this at a key before the first frame, since the menu receives it as it is.
  Key* key = nullptr;
  double handle_length = 0.1;

  void frame(bool open = false) {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 300, 400}, {0, 0});
      // The popup is opened inside the layout and just once; later frames rely on it staying open
      // by itself.
      if (open) open_popup(h.ctx, "menu");
      if (begin_popup(h.ctx, "menu")) {
        qui_value_curve::curve_key_properties_menu(h.ctx, key, list, handle_length);
        end_popup(h.ctx, true);
      }
      drop_layout(h.ctx);
    });
  }
  void open() {
    h.move({200, 200});
    frame(true);
    // The second frame runs with the popup already open, so its rows are in h.texts for text_point
    // to find.
    frame();
  }
  // A sub-menu opens in the frame after its row is hovered, is drawn from
  // the next and sized to its rows in the one after.
  void hover(std::string_view text) {
    h.move(text_point(h, text));
    for (int i = 0; i < 4; ++i) frame();
  }
  // The pointer's window becomes the hovered one at the end of a frame, its
  // item the hovered widget in the next.
  void choose(std::string_view text) {
    h.move(text_point(h, text));
    frame();
    frame();
    // Press and release get a frame each, so that the row sees the button go down and then up as
    // two separate changes.
    h.press();
    frame();
    h.release();
    frame();
  }
};

TEST_F(Menu_Fixture, ResetHandleAppliesToEveryListedKey) {
  // The starting values differ from the expected result in type, mode and both deltas, so each
  // check proves that the reset wrote that field.
  for (Key& k : storage) {
    k.handle_type = Tangent_Handle_Type::Free;
    k.tangents[0] = {Tangent_Mode::Linear, -0.4, 0.3};
    k.tangents[1] = {Tangent_Mode::Linear, 0.7, -0.2};
  }
  list = {&storage[0], &storage[1]};
  key = &storage[0];
  open();
  choose("Reset Handle");
  for (Key* k : list) {
    EXPECT_EQ(k->handle_type, Tangent_Handle_Type::Auto_Clamped);
    EXPECT_EQ(k->tangents[0].mode, Tangent_Mode::Bezier);
    EXPECT_EQ(k->tangents[1].mode, Tangent_Mode::Bezier);
    // The new handles are flat and handle_length long: -0.1 before the key and 0.1 after it, with
    // no change in value.
    EXPECT_DOUBLE_EQ(k->tangents[0].delta_time, -0.1);
    EXPECT_DOUBLE_EQ(k->tangents[0].delta_value, 0);
    EXPECT_DOUBLE_EQ(k->tangents[1].delta_time, 0.1);
    EXPECT_DOUBLE_EQ(k->tangents[1].delta_value, 0);
  }
  EXPECT_EQ(storage[2].handle_type, Tangent_Handle_Type::Free) << "a key outside the list is untouched";
}

TEST_F(Menu_Fixture, AlignedMeetsHalfwayAndLeavesAlignedKeysAlone) {
  storage[0].handle_type = Tangent_Handle_Type::Free;
  storage[0].tangents[0] = {Tangent_Mode::Bezier, -0.2, 0.1};
  storage[0].tangents[1] = {Tangent_Mode::Bezier, 0.3, 0.5};
  storage[1].handle_type = Tangent_Handle_Type::Aligned;
  storage[1].tangents[0] = {Tangent_Mode::Bezier, -0.2, 0.1};
  storage[1].tangents[1] = {Tangent_Mode::Bezier, 0.3, 0.5};
  list = {&storage[0], &storage[1]};
  key = &storage[0];
  open();
  hover("Handle Type");
  choose("Aligned");
  EXPECT_EQ(storage[0].handle_type, Tangent_Handle_Type::Aligned);
  // The two handles end on one line through the key, at half the span between them. From (-0.2,
  // 0.1) to (0.3, 0.5) the span is (0.5, 0.4), so the out-handle becomes (0.25, 0.2) and the
  // in-handle its negation.
  EXPECT_DOUBLE_EQ(storage[0].tangents[0].delta_time, -0.25);
  EXPECT_DOUBLE_EQ(storage[0].tangents[0].delta_value, -0.2);
  EXPECT_DOUBLE_EQ(storage[0].tangents[1].delta_time, 0.25);
  EXPECT_DOUBLE_EQ(storage[0].tangents[1].delta_value, 0.2);
  // This key has the same tangents as the first. Had it been averaged too, the value would be
  // 0.25.
  EXPECT_DOUBLE_EQ(storage[1].tangents[1].delta_time, 0.3) << "already aligned: kept";
}

// With no list to apply to, the menu must fall back to the key it was opened for. Both of its
// sides change, and its neighbour keeps the default Bezier mode.
TEST_F(Menu_Fixture, InterpolationModeWithAnEmptyListChangesTheKeyAlone) {
  key = &storage[1];
  open();
  hover("Interpolation Mode");
  choose("Constant");
  EXPECT_EQ(storage[1].tangents[0].mode, Tangent_Mode::Constant);
  EXPECT_EQ(storage[1].tangents[1].mode, Tangent_Mode::Constant);
  EXPECT_EQ(storage[0].tangents[0].mode, Tangent_Mode::Bezier);
}

// ---------------------------------------------------------------- tangent handle

struct Marker_Case {
  const char* name;
  // 0 is the in-handle, left of the key, and 1 the out-handle, right of it; the number also
  // indexes Key::tangents.
  int side;
  Tangent_Handle_Type type;
  Vec2i drag;  // pixels
  // The dragged handle's final offset from its key, not the change made by the drag.
  double want_dt, want_dv;
  Tangent_Handle_Type want_type;
  // True when the opposite handle must end up as the exact negation of the dragged one; false when
  // its time offset must be unchanged.
  bool other_mirrors;
};

class Marker : public testing::TestWithParam<Marker_Case> {};

TEST_P(Marker, DragMovesClampsAndRetypes) {
  const Marker_Case& c = GetParam();
  Harness h;
  Key key;
  key.handle_type = c.type;
  key.tangents[0] = {Tangent_Mode::Bezier, -0.2, 0.1};
  key.tangents[1] = {Tangent_Mode::Bezier, 0.2, -0.1};
  const Rect m{300, 300, 16, 16};
  // The last two arguments are the scale: 100 px per unit of time and 200 px per unit of value.
  auto run = [&] { h.frame([&] { qui_value_curve::keyframe_marker(h.ctx, &key, m, c.side, 100, 200); }); };
  // Handle rect: the marker moved by (dt * 100, -dv * 200).
  const Vec2i start = c.side == 0 ? Vec2i{300 - 20 + 8, 300 - 20 + 8} : Vec2i{300 + 20 + 8, 300 + 20 + 8};
  h.move(start);
  run();
  h.press();
  run();
  h.move({start[0] + c.drag[0], start[1] + c.drag[1]});
  run();
  h.release();
  run();
  const auto& t = key.tangents[c.side];
  const auto& o = key.tangents[1 - c.side];
  EXPECT_NEAR(t.delta_time, c.want_dt, 1e-12);
  EXPECT_NEAR(t.delta_value, c.want_dv, 1e-12);
  EXPECT_EQ(key.handle_type, c.want_type);
  if (c.other_mirrors) {
    EXPECT_NEAR(o.delta_time, -t.delta_time, 1e-12);
    EXPECT_NEAR(o.delta_value, -t.delta_value, 1e-12);
  } else {
    EXPECT_NEAR(o.delta_time, c.side == 0 ? 0.2 : -0.2, 1e-12) << "the other handle stays";
  }
}

// In the two auto cases a 40 px pull down is -0.2 in value, taking -0.1 to -0.3. The drag also
// changes the type: Auto_Clamped turns into Aligned, so the other handle follows, while
// Auto_Vectored turns into Free and the other stays. In the stop cases 60 px would carry the
// handle 0.4 past its key, and it is held at 0.
INSTANTIATE_TEST_SUITE_P(
    Handles, Marker,
    testing::Values(
        // Out-handle: 10 px right and 20 px up is +0.1 time, +0.1 value.
        Marker_Case{"free_out", 1, Tangent_Handle_Type::Free, {10, -20}, 0.3, 0.0, Tangent_Handle_Type::Free, false},
        // An out-handle cannot go left of its key, an in-handle not right.
        Marker_Case{"out_stops", 1, Tangent_Handle_Type::Free, {-60, 0}, 0.0, -0.1, Tangent_Handle_Type::Free, false},
        Marker_Case{"in_stops", 0, Tangent_Handle_Type::Free, {60, 0}, 0.0, 0.1, Tangent_Handle_Type::Free, false},
        Marker_Case{"aligned", 0, Tangent_Handle_Type::Aligned, {-10, 0}, -0.3, 0.1, Tangent_Handle_Type::Aligned,
                    true},
        Marker_Case{"auto_clamped", 1, Tangent_Handle_Type::Auto_Clamped, {0, 40}, 0.2, -0.3,
                    Tangent_Handle_Type::Aligned, true},
        Marker_Case{"auto_vectored", 1, Tangent_Handle_Type::Auto_Vectored, {0, 40}, 0.2, -0.3,
                    Tangent_Handle_Type::Free, false}),
    [](const testing::TestParamInfo<Marker_Case>& i) { return std::string(i.param.name); });

TEST(MarkerClip, OutsideTheClipDrawsAndDragsNothing) {
  Harness h;
  Key key;
  key.tangents[1] = {Tangent_Mode::Bezier, 0.2, 0};
  const Rect m{300, 300, 16, 16};
  auto run = [&] {
    h.frame([&] {
      // The clip covers only the top left 100 px, far from the marker at 300, so the handle is
      // wholly outside it.
      push_clip_rect(h.ctx, {0, 0, 100, 100}, false, {Widget_Opt::No_Round_Corners});
      qui_value_curve::keyframe_marker(h.ctx, &key, m, 1, 100, 100);
      pop_clip_rect(h.ctx);
    });
  };
  // This is the handle's centre: 300 + 0.2 * 100 + 8 across, and 300 + 8 down because its value
  // offset is 0. If the press were accepted, the 32 px drag would make delta_time 0.52.
  h.move({328, 308});
  run();
  h.press();
  run();
  h.move({360, 308});
  run();
  EXPECT_DOUBLE_EQ(key.tangents[1].delta_time, 0.2);
  EXPECT_TRUE(h.records.empty());
}

// ---------------------------------------------------------------- the editor

struct Editor : testing::Test {
  Harness h;
  curve::Key_Array keys;
  // Not const, because a test sets the width to 0 to collapse the editor.
  Rect r{100, 100, 300, 150};
  const Color curve_color{10, 200, 30, 255};

  // The array holds raw pointers to keys made by add_key_to_array, so they have to be released
  // explicitly.
  ~Editor() override { curve::delete_keys_array(keys); }
  void add(double p, double v, Tangent_Mode mode = Tangent_Mode::Bezier) {
    Key* k = curve::add_key_to_array(keys, false, p, v);
    // Both sides get the mode, which matters where handles are shown or hidden by the mode of a
    // single side.
    k->tangents[0].mode = k->tangents[1].mode = mode;
  }
  void frame() {
    h.frame([&] {
      push_layout(h.ctx, {r.x, r.y, 1000, 1000}, {0, 0});
      layout_queue_rect(h.ctx, r);
      qui_value_curve::curve_data_editor(h.ctx, "editor", &keys, curve_color);
      drop_layout(h.ctx);
    });
  }
  // Values grow upwards and pixels downwards, hence 1 - v. With the default rect, at(0.5, 0.5) is
  // (250, 175). The cast drops fractions, so a key placed by a click is only compared within 0.01.
  Vec2i at(double p, double v) const { return {r.x + int32_t(r.w * p), r.y + int32_t(r.h * (1 - v))}; }
  // Two frames pass between the move and the press so that the widget under the pointer is already
  // the hovered one. The button stays down; call release() afterwards.
  void press_at(Vec2i p) {
    h.move(p);
    frame();
    frame();
    h.press();
    frame();
  }
  void release() {
    h.release();
    frame();
  }
  void click_at(Vec2i p) {
    press_at(p);
    release();
  }
  // Rebuilds the id under which the editor keeps its state, by pushing the same "editor" name that
  // frame() passes. The editor must have been drawn at least once, or there is no entry to find.
  qui_value_curve::Curve_Editor_State* state() {
    push_id_raw(h.ctx, "editor");
    const uint64_t id = get_id(h.ctx, "#object");
    pop_id(h.ctx);
    return static_cast<qui_value_curve::Curve_Editor_State*>(std::get<void*>(h.ctx->basic_state.at(id)));
  }
  // Tells the lines of tangent handles from those of the curve by colour: the curve is drawn in
  // curve_color or the dimmer colour, the handles in the text colour.
  size_t handle_lines() {
    size_t n = 0;
    for (const auto& rec : h.records)
      if (rec.kind == qui_renderer::Prim_Kind::Line_AA && rec.color == h.ctx->style.color(Color_Id::Text)) ++n;
    return n;
  }
};

TEST_F(Editor, DoubleClickOrShiftClickOnEmptySpaceAddsAKey) {
  add(0.1, 0.1);
  frame();
  click_at(at(0.5, 0.5));
  EXPECT_EQ(keys.size(), 1u) << "a single click adds nothing";
  // The second click lands on the same spot right after the first, which makes the pair a double
  // click.
  click_at(at(0.5, 0.5));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NEAR(keys[1]->position, 0.5, 0.01);
  EXPECT_NEAR(keys[1]->value, 0.5, 0.01);
  h.move(at(0.8, 0.3));
  frame();
  // Written with its namespace because plain Key means curve::Key here.
  h.key_down(qui::Key::Left_Shift);
  click_at(at(0.8, 0.3));
  h.key_up(qui::Key::Left_Shift);
  frame();
  EXPECT_EQ(keys.size(), 3u);
  // On a marker (a hovered widget) a double click adds nothing.
  click_at(at(0.1, 0.1));
  click_at(at(0.1, 0.1));
  EXPECT_EQ(keys.size(), 3u);
}

TEST_F(Editor, CurveOutsideTheKeysIsDim) {
  add(0.25, 0.2, Tangent_Mode::Linear);
  add(0.75, 0.8, Tangent_Mode::Linear);
  frame();
  const Color dim = h.ctx->style.color(Color_Id::Dimmer);
  size_t dim_left = 0, lit = 0;
  for (const auto& rec : h.records) {
    if (rec.kind != qui_renderer::Prim_Kind::Line_AA) continue;
    // A segment is judged by its right edge. The keys lie at x = 175 and x = 325, so lit segments
    // must end between those, with 3 px of slack at the far end for the drawn width of the line.
    const float x1 = rec.rect.x + rec.rect.w;
    if (rec.color == dim && x1 < at(0.25, 0)[0]) ++dim_left;
    if (rec.color == curve_color) {
      ++lit;
      EXPECT_GE(x1, at(0.25, 0)[0]);
      EXPECT_LE(x1, at(0.75, 0)[0] + 3);
    }
  }
  // Guards against a pass with nothing drawn, as the checks in the loop only run for lines that
  // exist.
  EXPECT_GT(dim_left, 10u);
  EXPECT_GT(lit, 10u);
}

TEST_F(Editor, HandlesOnlyForOneSelectedKeyOnBezierSides) {
  add(0.1, 0.5);
  add(0.5, 0.5);
  add(0.9, 0.5, Tangent_Mode::Linear);
  frame();
  EXPECT_EQ(handle_lines(), 0u);
  click_at(at(0.5, 0.5));
  frame();
  EXPECT_EQ(handle_lines(), 2u) << "in after a Bezier key, out of a Bezier key";
  click_at(at(0.1, 0.5));
  frame();
  EXPECT_EQ(handle_lines(), 1u) << "the first key has no in-handle";
  // The in-handle depends on the mode of the key before, so this Linear key still shows one: its
  // neighbour at 0.5 is Bezier.
  click_at(at(0.9, 0.5));
  frame();
  EXPECT_EQ(handle_lines(), 1u) << "the last key has no out-handle, the Linear one none after it";
}

TEST_F(Editor, DraggedSelectionStopsAtTheEdgeAsOne) {
  add(0.1, 0.5);
  add(0.5, 0.6);
  frame();
  click_at(at(0.3, 0.9));  // focus the editor
  h.key_down(qui::Key::Left_Ctrl);
  // Ctrl+A selects all keys, but only once the click on empty space has given the editor focus.
  h.tap(qui::Key::A);
  frame();
  h.key_up(qui::Key::Left_Ctrl);
  frame();
  ASSERT_EQ(state()->selection.selected.size(), 2u);
  press_at(at(0.5, 0.6));
  // The pointer goes 100 px left, a third of the width, but the key at 0.1 has room for only 0.1.
  // The whole selection is therefore moved by 0.1, which takes the other key from 0.5 to 0.4 and
  // keeps their distance.
  for (int i = 1; i <= 10; ++i) {
    h.move({at(0.5, 0.6)[0] - 10 * i, at(0.5, 0.6)[1]});
    frame();
  }
  release();
  EXPECT_DOUBLE_EQ(keys[0]->position, 0.0);
  EXPECT_NEAR(keys[1]->position, 0.4, 1e-12);
  EXPECT_DOUBLE_EQ(keys[1]->value, 0.6);
}

// A dragged key stays under the pointer from the press on: the pixels the
// drag protection holds back are made up when the drag begins.
TEST_F(Editor, DraggedKeyFollowsThePointerFromThePress) {
  add(0.5, 0.5);
  frame();
  struct Case {
    const char* what;
    std::vector<Vec2i> path;  // the pointer from the press, one frame each
  };
  const Case cases[] = {
      {"one quick step, then the release", {{30, -15}}},
      {"creeping out of the protection", {{2, 1}, {4, 2}, {30, -15}}},
      {"out and back past the press", {{12, 0}, {-60, 30}}},
  };
  for (const Case& c : cases) {
    // The key moves in every case, so it is put back before the press is aimed at it.
    keys[0]->position = keys[0]->value = 0.5;
    const Vec2i press = at(0.5, 0.5);
    press_at(press);
    for (const Vec2i p : c.path) {
      h.move({press[0] + p[0], press[1] + p[1]});
      frame();
    }
    release();
    // Only the last point of the path counts, measured from the press: 30 px right of 300 is +0.1,
    // and 15 px up of 150 is +0.1. The third case ends at 0.3 for both.
    EXPECT_NEAR(keys[0]->position, 0.5 + c.path.back()[0] / double(r.w), 1e-12) << c.what;
    EXPECT_NEAR(keys[0]->value, 0.5 - c.path.back()[1] / double(r.h), 1e-12) << c.what;
  }
}

TEST_F(Editor, DeleteNeedsFocusAndKeepsOneKey) {
  add(0.1, 0.5);
  add(0.5, 0.6);
  add(0.9, 0.7);
  frame();
  click_at(at(0.5, 0.6));
  click_at({r.x + r.w + 50, r.y});  // the last press is outside now
  h.tap(qui::Key::Delete);
  frame();
  // The keys still exist although one was selected, because the click outside took the focus away.
  EXPECT_EQ(keys.size(), 3u);
  click_at(at(0.3, 0.9));
  h.key_down(qui::Key::Left_Ctrl);
  h.tap(qui::Key::A);
  frame();
  h.key_up(qui::Key::Left_Ctrl);
  frame();
  h.tap(qui::Key::Delete);
  frame();
  // All three keys were selected, yet one has to remain, so the curve does not become empty.
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_LE(state()->selection.selected.size(), 1u);
  // Keys made later, maybe at the freed addresses, start unselected.
  Key* const survivor = keys[0];
  for (int i = 0; i < 4; ++i) curve::add_key_to_array(keys, false, 0.2 + i / 10.0, 0.5);
  frame();
  for (Key* k : keys) {
    if (k != survivor) {
      EXPECT_FALSE(state()->selection.selected.contains(k));
    }
  }
}

TEST_F(Editor, FlipHorizontallyReversesAndSorts) {
  add(0.2, 0.1);
  add(0.6, 0.9);
  frame();
  h.move(at(0.4, 0.5));
  frame();
  frame();
  h.press(qui::Mouse_Button::Right);
  frame();
  h.release(qui::Mouse_Button::Right);
  // One frame handles the release and another draws the menu, whose text positions the next move
  // needs.
  frame();
  frame();
  h.move(text_point(h, "Flip Horizontally"));
  frame();
  frame();
  h.press();
  frame();
  h.release();
  frame();
  ASSERT_EQ(keys.size(), 2u);
  // Each position p becomes 1 - p, so 0.2 and 0.6 turn into 0.8 and 0.4. Sorting then puts the key
  // with value 0.9 first.
  EXPECT_NEAR(keys[0]->position, 0.4, 1e-12);
  EXPECT_DOUBLE_EQ(keys[0]->value, 0.9);
  EXPECT_NEAR(keys[1]->position, 0.8, 1e-12);
}

TEST_F(Editor, CollapsedEditorDrawsAndEditsNothing) {
  r.w = 0;
  add(0.5, 0.5);
  frame();
  EXPECT_TRUE(h.records.empty());
  // Two clicks at one place would add a key in an editor with some width.
  click_at({r.x, r.y + 10});
  click_at({r.x, r.y + 10});
  EXPECT_EQ(keys.size(), 1u);
}

}  // namespace
