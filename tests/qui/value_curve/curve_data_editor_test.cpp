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
  for (const auto& t : h.texts)
    if (!t.text.empty() && (t.text == text || (t.text.ends_with("...") &&
                                               text.starts_with(t.text.substr(0, t.text.size() - 3)))))
      return {int32_t(t.pen.x) + 3, int32_t(t.pen.y) - 4};
  ADD_FAILURE() << "no text " << text;
  return {-100, -100};
}

// ---------------------------------------------------------------- key menu

struct Menu_Fixture : testing::Test {
  Harness h;
  std::vector<Key> storage = std::vector<Key>(3);
  std::vector<Key*> list;
  Key* key = nullptr;
  double handle_length = 0.1;

  void frame(bool open = false) {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 300, 400}, {0, 0});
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
    h.press();
    frame();
    h.release();
    frame();
  }
};

TEST_F(Menu_Fixture, ResetHandleAppliesToEveryListedKey) {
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
  EXPECT_DOUBLE_EQ(storage[0].tangents[0].delta_time, -0.25);
  EXPECT_DOUBLE_EQ(storage[0].tangents[0].delta_value, -0.2);
  EXPECT_DOUBLE_EQ(storage[0].tangents[1].delta_time, 0.25);
  EXPECT_DOUBLE_EQ(storage[0].tangents[1].delta_value, 0.2);
  EXPECT_DOUBLE_EQ(storage[1].tangents[1].delta_time, 0.3) << "already aligned: kept";
}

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
  int side;
  Tangent_Handle_Type type;
  Vec2i drag;  // pixels
  double want_dt, want_dv;
  Tangent_Handle_Type want_type;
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
      push_clip_rect(h.ctx, {0, 0, 100, 100}, false, {Widget_Opt::No_Round_Corners});
      qui_value_curve::keyframe_marker(h.ctx, &key, m, 1, 100, 100);
      pop_clip_rect(h.ctx);
    });
  };
  h.move({328, 308});
  run();
  h.press();
  run();
  h.move({360, 308});
  run();
  EXPECT_DOUBLE_EQ(key.tangents[1].delta_time, 0.2);
  EXPECT_TRUE(h.records.empty());
}

}  // namespace
