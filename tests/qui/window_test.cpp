// Panels and scrolling, clip rects, windows, popups, tooltips and icons.
#include <gtest/gtest.h>

#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/renderer/font.h"
#include "qui/textbox.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::FRect;
using ui_harness::Harness;
namespace qr = qui_renderer;

// Held as plain integers, the form in which draw records are looked up by texture.
constexpr uint32_t SHADOW = uint32_t(Texture_Id::Shadow);
constexpr uint32_t ICONS = uint32_t(Texture_Id::Icons);

// A panel over {0, 0, 300, 400} whose content is `content` pixels high.
void scrolled_panel(Context* ctx, Panel* panel, uint64_t id, Rect rect, int32_t content, Widget_Opts opts = {}) {
  begin_panel_raw(ctx, panel, id, rect, opts);
  // A negative Unit gives a size in pixels here: content of 1000 makes one row 1000 high.
  const Unit heights[] = {Unit(-content)};
  layout_row(ctx, {}, heights, true);
  // Takes the cell without drawing in it, so the panel has content to measure and no extra draw
  // records.
  layout_next(ctx);
  end_panel(ctx, opts);
}

TEST(Panel, ScrollbarGeometry) {
  Harness h;
  Panel panel;
  // The content is measured while a frame runs, so a second frame lets the panel lay itself out
  // with the known size.
  for (int f = 0; f < 2; f++) h.frame([&] { scrolled_panel(h.ctx, &panel, 1, {0, 0, 300, 400}, 1000); });
  EXPECT_EQ(panel.content_size[1], 1000);
  // The content of 1000 gets 24 of padding above and below, 1048 in all. Less the 400 visible,
  // that leaves a scroll range of 648.
  const Vec2i content{0, 1000 + 2 * 24};
  // The bar takes 17 pixels of width: 16 for the thumb and arrows, 1 for the divider.
  const Rect visible{0, 0, 300 - 17, 400};
  struct Case {
    int32_t scroll, thumb_y;
  };
  // Between the two arrows the track is 400 - 32 = 368 long. The thumb takes 368 * 400 / 1048 =
  // 140 of it, and at the full scroll of 648 it ends against the lower arrow, at y = 244.
  for (const Case& c : {Case{0, 16}, Case{648, 400 - 16 - 140}}) {
    panel.scroll[1] = c.scroll;
    const Scrollbar_Rects r = get_scrollbar_rects(h.ctx, &panel, 648, visible, content, true, {});
    EXPECT_EQ(r.thumb, (Rect{284, c.thumb_y, 16, 140}));
    EXPECT_EQ(r.arrow1, (Rect{284, 0, 16, 16}));
    EXPECT_EQ(r.arrow2, (Rect{284, 384, 16, 16}));
    EXPECT_EQ(r.divider, (Rect{283, 0, 1, 417}));
  }
  // The range: a target beyond it is clamped to 648.
  panel.scroll_target[1] = 5000;
  // Scrolling is smoothed over frames, and 30 of them are enough for it to come to rest on the
  // clamped target.
  for (int f = 0; f < 30; f++) h.frame([&] { scrolled_panel(h.ctx, &panel, 1, {0, 0, 300, 400}, 1000); });
  EXPECT_EQ(panel.scroll[1], 648);
  EXPECT_EQ(panel.scroll_target[1], 648);
}

TEST(Panel, SmoothingClosesThirtyPercentAFrame) {
  Harness h;
  Panel panel;
  auto ui = [&] { scrolled_panel(h.ctx, &panel, 1, {0, 0, 300, 400}, 1000); };
  h.frame(ui);
  h.frame(ui);
  // Only the target is set; the position then has to follow by itself.
  panel.scroll_target[1] = 40;
  std::vector<int32_t> seen;
  for (int f = 0; f < 7; f++) {
    h.frame(ui);
    seen.push_back(panel.scroll[1]);
  }
  // Each step is 30 percent of what is left, cut to whole pixels: 12 of 40, then 8 of 28, then 6
  // of 20. With 5 left the panel lands on the target, where steps cut to whole pixels would
  // otherwise creep or stall.
  EXPECT_EQ(seen, (std::vector<int32_t>{12, 20, 26, 30, 33, 35, 40}));
}

// Five wheel notches during a slow frame: the next frame shows the whole
// of them, and nothing moves after it; at 60 frames a second the same turn
// still glides.
TEST(Panel, ASlowFrameShowsEveryWheelNotchOfItAtOnce) {
  for (const double seconds : {2.0, 1.0 / 60}) {
    SCOPED_TRACE(seconds);
    Harness h;
    Panel panel;
    auto ui = [&] { scrolled_panel(h.ctx, &panel, 1, {0, 0, 300, 400}, 1000); };
    double t = 1;
    h.frame(ui, t);
    // Ordinary short frames come first, so the long frame time applies only once the wheel has
    // turned.
    h.frame(ui, t += 1.0 / 60);
    h.move({100, 100});
    h.frame(ui, t += 1.0 / 60);
    h.wheel(0, -5);
    h.frame(ui, t += seconds);  // the notches reach the panel's target
    h.frame(ui, t += seconds);
    const bool slow = seconds > 1;
    // Five notches at 40 pixels each make 200. The target is the same at both speeds; only the way
    // there differs.
    EXPECT_EQ(panel.scroll_target[1], 200);
    // One line covers both speeds: the slow run must have arrived, and the fast one must not have
    // yet.
    EXPECT_EQ(panel.scroll[1] == 200, slow);
    if (slow) {
      h.frame(ui, t += seconds);
      EXPECT_EQ(panel.scroll[1], 200);
    }
  }
}

TEST(Panel, NoScrollbarYNeverScrollsAndAlwaysReservesTheBar) {
  Harness h;
  Panel fixed, always;
  for (int f = 0; f < 3; f++)
    h.frame([&] {
      // Set again in each frame, so a panel that honoured the target would have moved by the
      // third.
      fixed.scroll_target[1] = 100;
      scrolled_panel(h.ctx, &fixed, 1, {0, 0, 300, 400}, 1000, {Widget_Opt::No_Scrollbar_Y});
      scrolled_panel(h.ctx, &always, 2, {400, 0, 300, 400}, 10, {Widget_Opt::Always_Scrollbar_Y});
    });
  EXPECT_EQ(fixed.scroll[1], 0);
  // Content 10 high needs no bar, yet its 17 pixels are still taken from the width.
  EXPECT_EQ(always.last_body_size[0], 300 - 17);
}

TEST(Panel, InnerPanelAtItsTopPassesTheWheelOutward) {
  Harness h;
  Panel outer, inner;
  auto ui = [&] {
    begin_panel_raw(h.ctx, &outer, 1, {0, 0, 600, 600}, {});
    Rect r = layout_next(h.ctx);
    scrolled_panel(h.ctx, &inner, 2, {r.x, r.y, 300, 300}, 1000);
    // A row of 2000 after the inner panel gives the outer one far more content than its 600
    // pixels, so it can scroll.
    const Unit heights[] = {Unit(-2000)};
    layout_row(h.ctx, {}, heights, true);
    layout_next(h.ctx);
    end_panel(h.ctx, {});
  };
  h.move({50, 50});
  h.frame(ui);
  h.frame(ui);
  // Position and target are set together; a difference between them would start a smoothed scroll
  // of its own.
  outer.scroll = outer.scroll_target = {0, 100};
  h.wheel(0, 1);  // up: the inner panel is at its top
  h.frame(ui);
  EXPECT_EQ(inner.scroll_target[1], 0);
  // One notch up moves the outer target from 100 to 60, while the inner one stays at 0.
  EXPECT_EQ(outer.scroll_target[1], 60);
  h.wheel(0, -1);  // down: the inner panel takes it
  h.frame(ui);
  EXPECT_EQ(inner.scroll_target[1], 40);
}

TEST(Panel, EdgeAutoScrollMovesContentAndPressPosition) {
  Harness h;
  Panel panel;
  // Auto-scroll is an option: the same options go to both the begin and the end of the panel.
  const Widget_Opts opts{Widget_Opt::Edge_Auto_Scroll};
  auto ui = [&] { scrolled_panel(h.ctx, &panel, 1, {0, 0, 300, 400}, 1000, opts); };
  h.frame(ui);
  h.move({50, 200});
  h.press();
  h.frame(ui);
  EXPECT_EQ(h.ctx->io.pressed_panel, &panel);
  // The panel ends at y = 400, so the held pointer is 35 pixels below it, which scrolls by 3
  // pixels a frame.
  h.move({50, 435});
  h.frame(ui);
  EXPECT_EQ(panel.scroll[1], 3);
  // The press position moves against the scroll to stay on the same content: 200 with no scroll is
  // the same spot as 197 with 3. A selection started there would otherwise slide.
  EXPECT_EQ(h.ctx->io.mouse_pressed_pos[1], 197);
  // The pointer rests, but scrolling goes on for as long as it is held beyond the edge.
  h.frame(ui);
  EXPECT_EQ(panel.scroll[1], 6);
  EXPECT_EQ(h.ctx->io.mouse_pressed_pos[1], 194);
}

TEST(Panel, ScrollShadowFadesIn) {
  struct Case {
    int32_t scroll;
    std::optional<uint8_t> alpha;
  };
  // The alpha is 2.5 times the scroll, up to 50: a scroll of 10 gives 25, and from 20 on it stays
  // at 50. At the top no shadow is drawn at all.
  for (const Case& c : {Case{0, std::nullopt}, Case{10, 25}, Case{20, 50}, Case{60, 50}}) {
    Harness h;
    Panel panel;
    auto ui = [&] { scrolled_panel(h.ctx, &panel, 1, {0, 0, 300, 400}, 1000); };
    h.frame(ui);
    panel.scroll = panel.scroll_target = {0, c.scroll};
    h.frame(ui);
    const auto shadows = h.with_texture(SHADOW);
    if (!c.alpha) {
      EXPECT_TRUE(shadows.empty());
      continue;
    }
    ASSERT_EQ(shadows.size(), 1u) << c.scroll;
    EXPECT_EQ(shadows[0].color.a, *c.alpha);
    // The shadow covers the 283 pixels of the content and leaves the scrollbar out.
    EXPECT_EQ(shadows[0].rect, (FRect{0, 0, 283, 28}));
    // Both horizontal coordinates are 1, so one column of the texture is stretched over the width;
    // the vertical ones run backwards and flip it.
    EXPECT_EQ(shadows[0].uv, (std::array<float, 4>{1, 1, 1, 0}));
  }
}

TEST(Clip, ClipStickingOutLosesThoseCorners) {
  using RC = qr::Rounded_Corner;
  struct Case {
    Rect child;
    qr::Rounded_Corners corners;
  };
  // The outer clip covers 100 to 300 both ways. The first child starts at x = 50 and loses its
  // left corners, the second starts at y = 50 and loses its top ones, and the third lies inside
  // and keeps all four.
  const Case cases[] = {
      {{50, 120, 100, 50}, {RC::Top_Right, RC::Bottom_Right}},
      {{120, 50, 50, 100}, {RC::Bottom_Left, RC::Bottom_Right}},
      {{120, 120, 50, 50}, qr::ALL_CORNERS},
  };
  for (const Case& c : cases) {
    Harness h;
    h.frame([&] {
      push_clip_rect(h.ctx, {100, 100, 200, 200}, false, {});
      push_clip_rect(h.ctx, c.child, true, {});
      // The rect lies outside the clip and is recorded all the same; it is there to carry the
      // clip's corners into a record.
      draw_rect(h.ctx, {0, 0, 10, 10}, {1, 2, 3, 4});
      pop_clip_rect(h.ctx);
      pop_clip_rect(h.ctx);
    });
    const auto r = h.with_color({1, 2, 3, 4});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].clip_corners, c.corners) << c.child.x;
  }
}

// ---- windows

bool show(Harness& h, std::string_view label, Rect rect, Widget_Opts opts) {
  // The window is ended only if it began; a closed one returns false and must not be ended.
  const bool open = begin_window(h.ctx, label, rect, opts);
  if (open) end_window(h.ctx);
  return open;
}

TEST(Window, RescaledWithTheUiButNotAFreshPopup) {
  Harness h;
  h.frame([&] { show(h, "tool", {100, 100, 400, 300}, {}); });
  h.move({20, 30});
  h.frame([&] {
    // The scale changes after one frame at the old scale, and before the popup opens.
    set_ui_scale(h.ctx, 1.5);
    open_popup(h.ctx, "menu");
    show(h, "tool", {100, 100, 400, 300}, {});
    end_popup(h.ctx, begin_popup(h.ctx, "menu"));
  });
  // The rect passed in is only where the window starts out. The stored one is scaled by 1.5, so
  // 100 becomes 150 and 400 becomes 600, while the popup keeps the mouse's x of 20 and does not go
  // to 30.
  EXPECT_EQ(get_window(h.ctx, "tool", {})->rect, (Rect{150, 150, 600, 450}));
  EXPECT_EQ(get_window(h.ctx, "menu", {})->rect.x, 20);
}

TEST(Window, DraggedOffScreenSnapsBackOnRelease) {
  Harness h;
  auto ui = [&] { show(h, "tool", {100, 100, 400, 300}, {}); };
  h.frame(ui);
  h.move({150, 110});  // on the title bar
  h.frame(ui);
  h.frame(ui);
  h.press();
  h.frame(ui);
  // The pointer moves by 950, so the window goes from x = 100 to 1050 and hangs over the right
  // edge of the screen.
  h.move({1100, 110});
  h.frame(ui);
  Window* w = get_window(h.ctx, "tool", {});
  EXPECT_EQ(w->rect.x, 1050);  // beyond 1280 - 400 while held
  h.release();
  h.frame(ui);
  h.frame(ui);
  // The last position that fits a 400 wide window on a 1280 wide screen.
  EXPECT_EQ(w->rect.x, 880);
}

// A click on the close button closes the window however the pointer's
// arrival, the press and the release fall into frames, and never moves it.
TEST(Window, CloseButtonClosesOnTheFirstClick) {
  struct Case {
    const char* name;
    bool pointer_rests_first;  // the pointer sat on the button for a frame before the press
    bool release_next_frame;   // else press and release arrive within one frame
  };
  const Case cases[] = {
      {"resting, one frame", true, false},
      {"resting, two frames", true, true},
      {"arriving, one frame", false, false},
      {"arriving, two frames", false, true},
  };
  for (const Case& c : cases) {
    Harness h;
    const Rect at{100, 100, 400, 300};
    auto ui = [&] {
      // The window under it, as the main window is under Release Notes.
      show(h, "main", {0, 0, 1280, 720}, {Widget_Opt::No_Title});
      show(h, "notes", at, {Widget_Opt::Closed});
    };
    h.move({10, 10});
    h.frame([&] {
      show(h, "main", {0, 0, 1280, 720}, {Widget_Opt::No_Title});
      // The window is made and opened here, before it is first shown with Closed; the later frames
      // then find it open.
      get_window(h.ctx, "notes", {})->open = true;  // opened from a menu
    });
    h.frame(ui);
    h.frame(ui);
    Window* w = get_window(h.ctx, "notes", {Widget_Opt::Closed});
    ASSERT_TRUE(w && w->open);
    const int32_t th = h.ctx->style.sizes[size_t(Size_Id::Title_Height)];
    // The middle of a square as high as the title bar, at its right end, where the close button
    // is.
    h.move({at.x + at.w - th / 2, at.y + th / 2});
    if (c.pointer_rests_first) h.frame(ui);
    h.press();
    if (c.release_next_frame) h.frame(ui);
    h.release();
    h.frame(ui);
    h.frame(ui);
    EXPECT_FALSE(w->open) << c.name;
    // The button lies on the title bar, so a press that also began a drag would show up here as a
    // changed rect.
    EXPECT_EQ(w->rect, at) << c.name;
  }
}

// Escape closes the front-most window that has a close button, one window a
// stroke, unless a text box being edited, an open menu (which it closes
// instead) or a modal window takes it.
TEST(Window, EscapeClosesTheFrontWindowWithACloseButton) {
  // What is present or held in addition to the three windows when Escape arrives.
  enum class Also { Nothing, Editing, Menu, Modal, Ctrl };
  struct Case {
    const char* name;
    Also also;
    bool back_open, front_open, menu_open;  // after one Escape
  };
  const Case cases[] = {
      {"alone", Also::Nothing, true, false, false},
      {"a text box being edited", Also::Editing, true, true, false},
      {"a menu open", Also::Menu, true, true, false},
      {"a modal question", Also::Modal, true, true, false},
      {"with Ctrl", Also::Ctrl, true, true, false},
  };
  for (const Case& c : cases) {
    Harness h;
    std::string text = "shot";
    auto ui = [&] {
      show(h, "back", {100, 100, 400, 300}, {Widget_Opt::Closed});
      // It has no title and so no close button, and Escape must pass it by in each case.
      show(h, "untitled", {600, 100, 200, 200}, {Widget_Opt::No_Title});
      if (begin_window(h.ctx, "front", {150, 150, 400, 300}, {Widget_Opt::Closed})) {
        textbox_raw(h.ctx, get_id(h.ctx, "box"), {200, 250, 200, 24}, &text, "", {});
        end_window(h.ctx);
      }
      if (c.also == Also::Modal) show(h, "question", {300, 300, 200, 100}, {Widget_Opt::Modal, Widget_Opt::No_Close});
      end_popup(h.ctx, begin_popup(h.ctx, "menu"));
    };
    // Away from the windows, so that where the pointer is does not affect which one Escape picks.
    h.move({1000, 600});
    h.frame([&] {
      // Asking for the windows without Closed creates them open; in the frames below, Closed would
      // otherwise keep them shut.
      get_window(h.ctx, "back", {});
      get_window(h.ctx, "front", {});
    });
    h.frame(ui);
    if (c.also == Also::Editing) {
      // Inside the text box of the front window, so the click starts editing.
      h.move({250, 260});
      h.click();
      h.frame(ui);
      h.frame(ui);
    }
    if (c.also == Also::Menu) {
      h.frame([&] { open_popup(h.ctx, "menu"); });
      h.frame(ui);
    }
    // Ctrl stays down while Escape is tapped, which makes the stroke a different one.
    if (c.also == Also::Ctrl) h.key_down(Key::Left_Ctrl);
    h.tap(Key::Escape);
    h.frame(ui);
    // The extra frame shows that a single stroke does not go on to close a second window.
    h.frame(ui);
    EXPECT_EQ(get_window(h.ctx, "back", {Widget_Opt::Closed})->open, c.back_open) << c.name;
    EXPECT_EQ(get_window(h.ctx, "front", {Widget_Opt::Closed})->open, c.front_open) << c.name;
    EXPECT_TRUE(get_window(h.ctx, "untitled", {Widget_Opt::Closed})->open) << c.name;
    // In the cases that do not open the menu the lookup may return null, which counts as closed.
    const Window* menu = get_window(h.ctx, "menu", {Widget_Opt::Closed});
    EXPECT_EQ(menu != nullptr && menu->open, c.menu_open) << c.name;
    if (c.also == Also::Nothing) {
      // The next stroke closes the one behind.
      h.tap(Key::Escape);
      h.frame(ui);
      EXPECT_FALSE(get_window(h.ctx, "back", {Widget_Opt::Closed})->open);
    }
  }
}

// An open drop-down list or menu takes Escape before the window it was
// opened from: the innermost of nested ones first, one a stroke, while the
// window with the close button stays; and not while a modal window is up.
TEST(Window, EscapeClosesTheInnermostOpenPopupFirst) {
  for (const bool modal : {false, true}) {
    SCOPED_TRACE(modal);
    Harness h;
    auto ui = [&] {
      show(h, "tool", {100, 100, 400, 300}, {Widget_Opt::Closed});
      end_popup(h.ctx, begin_popup(h.ctx, "list"));
      end_popup(h.ctx, begin_popup(h.ctx, "nested"));
      if (modal) show(h, "question", {300, 300, 200, 100}, {Widget_Opt::Modal, Widget_Opt::No_Close});
    };
    h.move({1000, 600});
    h.frame([&] { get_window(h.ctx, "tool", {}); });
    // Opened one after the other, in separate frames, so "nested" is the later and therefore the
    // innermost of the two.
    h.frame([&] { open_popup(h.ctx, "list"); });
    h.frame([&] { open_popup(h.ctx, "nested"); });
    h.frame(ui);
    const auto open = [&](std::string_view name) { return get_window(h.ctx, name, {Widget_Opt::Closed})->open; };
    h.tap(Key::Escape);
    h.frame(ui);
    // Without a modal window the right side is true, so the popup must be closed; with one it is
    // false, so the popup must still be open.
    EXPECT_NE(open("nested"), !modal);
    EXPECT_TRUE(open("list"));
    EXPECT_TRUE(open("tool"));
    if (modal) continue;
    h.tap(Key::Escape);
    h.frame(ui);
    EXPECT_FALSE(open("list"));
    EXPECT_TRUE(open("tool"));
    h.tap(Key::Escape);
    h.frame(ui);
    EXPECT_FALSE(open("tool"));
  }
}

// A press on the title bar takes the window along with the motion after it,
// not with the motion that brought the pointer there.
TEST(Window, TitleDragFollowsOnlyTheMotionAfterThePress) {
  Harness h;
  auto ui = [&] { show(h, "tool", {100, 100, 400, 300}, {}); };
  h.move({900, 600});
  h.frame(ui);
  h.frame(ui);
  // Arrival and press fall into one frame. If that frame's motion counted, the window would jump
  // left by 750.
  h.move({150, 110});
  h.press();
  h.frame(ui);
  Window* w = get_window(h.ctx, "tool", {});
  EXPECT_EQ(w->rect.x, 100);
  EXPECT_EQ(w->rect.y, 100);
  h.move({170, 130});
  h.frame(ui);
  EXPECT_EQ(w->rect.x, 120);
  EXPECT_EQ(w->rect.y, 120);
}

TEST(Window, ResizeFloorFollowsTheScale) {
  Harness h;
  // Set before the window first appears, so the rect given below is taken as it is and not scaled.
  set_ui_scale(h.ctx, 1.5);
  auto ui = [&] { show(h, "tool", {100, 100, 600, 450}, {Widget_Opt::Resizable}); };
  h.frame(ui);
  h.move({700, 550});  // the grip on the bottom-right corner
  h.frame(ui);
  h.frame(ui);
  h.press();
  h.frame(ui);
  // This asks for a size of zero. The floor of 180 x 120 at scale 1 becomes 270 x 180 at 1.5, and
  // the top-left corner stays put.
  h.move({100, 100});
  h.frame(ui);
  EXPECT_EQ(get_window(h.ctx, "tool", {})->rect, (Rect{100, 100, 270, 180}));
}

TEST(Window, ModalDimmerFadesIn) {
  Harness h;
  auto ui = [&] { show(h, "dialog", {100, 100, 300, 200}, {Widget_Opt::Modal}); };
  // The dimmer is drawn as a rect this large, which is how its record is told from the others.
  const FRect screen{0, 0, 100000, 100000};
  h.frame(ui, 2.0);
  EXPECT_EQ(h.with_rect(screen).at(0).color.a, 0);
  // After 0.075 seconds the alpha is 90, half of the final 180, and at 0.2 seconds the fade is
  // over.
  h.frame(ui, 2.075);
  ASSERT_EQ(h.with_rect(screen).size(), 1u);
  EXPECT_EQ(h.with_rect(screen)[0].color, (qr::Color{0, 0, 0, 90}));
  EXPECT_TRUE(h.ctx->modal_window_active);
  h.frame(ui, 2.2);
  EXPECT_EQ(h.with_rect(screen).at(0).color, (qr::Color{0, 0, 0, 180}));
}

TEST(Window, ShadowGrowsInOverTheFirstFifthOfASecond) {
  struct Case {
    double t;
    float size;
    uint8_t alpha;
  };
  // Both values start at 30 percent of their full size: 12 of 40 and 27 of 90. The last case shows
  // that they stop growing after 0.2 seconds.
  for (const Case& c : {Case{0.0, 12, 27}, Case{0.2, 40, 90}, Case{1.0, 40, 90}}) {
    Harness h;
    auto ui = [&] { show(h, "tool", {100, 100, 400, 300}, {}); };
    h.frame(ui, 5.0);
    h.frame(ui, 5.0 + c.t);
    // Quad 0 is the top-left corner and quad 3 the bottom-right. With a size of 12 the first
    // starts at 108 - 12 = 96, with 40 at 68.
    const auto quads = h.with_texture(SHADOW);
    ASSERT_EQ(quads.size(), 8u);
    // The top-left corner sits outside the rect shrunk by Corner_Radius2 (8).
    EXPECT_EQ(quads[0].rect, (FRect{108 - c.size, 108 - c.size, c.size, c.size})) << c.t;
    EXPECT_EQ(quads[0].color.a, c.alpha);
    EXPECT_EQ(quads[3].uv, (std::array<float, 4>{1, 1, 0, 0}));  // bottom right mirrored
  }
}

TEST(Window, NestedPopupsCloseTogether) {
  struct Case {
    Vec2i press;
    bool open;
  };
  // The first press is away from both popups and closes both. The second is 10 pixels inside the
  // inner one, and must not close the outer one although it is outside that.
  for (const Case& c : {Case{{900, 600}, false}, Case{{410, 110}, true}}) {
    Harness h;
    bool open_sub = false;
    Window* menu = nullptr;
    Window* sub = nullptr;
    auto ui = [&] {
      if (begin_popup(h.ctx, "menu")) {
        layout_next(h.ctx);
        if (open_sub) open_popup(h.ctx, "sub");  // opened from inside the menu, in its id scope
        open_sub = false;
        // Looked up while the menu is open, because the id depends on the scope; the same name
        // asked for outside the menu would be another window.
        sub = get_window(h.ctx, "sub", {Widget_Opt::Closed});
        if (begin_popup(h.ctx, "sub")) {
          layout_next(h.ctx);
          end_popup(h.ctx, true);
        }
        end_popup(h.ctx, true);
      }
    };
    h.move({100, 100});
    h.frame([&] {
      open_popup(h.ctx, "menu");
      menu = get_window(h.ctx, "menu", {});
    });
    h.frame(ui);
    h.move({400, 100});
    // A request for one frame: the popup code above clears it after opening, so the inner popup is
    // not opened again later.
    open_sub = true;
    h.frame(ui);
    h.frame(ui);
    h.move(c.press);
    // The pointer rests in its new place for a frame before the press, so the press is judged by
    // what is under it now.
    h.frame(ui);
    ASSERT_TRUE(sub && sub->open);
    h.press();
    h.frame(ui);
    EXPECT_EQ(menu->open, c.open) << c.press[0];
    EXPECT_EQ(sub->open, c.open) << c.press[0];
  }
}

// A popup sized to its content draws nothing in the frame it opens (its
// size is known only at its end) and is clipped to that empty size in the
// next; both frames say so, so that a slow application can draw the frames
// that follow sooner. The third draws it whole.
TEST(Window, APopupSaysItIsNotYetShownUntilItIsDrawnWhole) {
  Harness h;
  const Color row_color{10, 20, 30, 255};
  const auto popup = [&] {
    if (begin_popup(h.ctx, "menu")) {
      draw_rect(h.ctx, layout_next(h.ctx), row_color);
      end_popup(h.ctx, true);
    }
  };
  // The clip the popup's row was drawn in: empty, it showed nothing.
  const auto row_clip = [&] {
    const std::vector<ui_harness::Record> rows = h.with_color(row_color);
    // Gives an empty rect if the row was not drawn exactly once or had no clip, so both ways of
    // showing nothing compare as zero area.
    return rows.size() == 1 && rows[0].clip ? *rows[0].clip : FRect{};
  };
  h.frame(popup);
  EXPECT_FALSE(h.ctx->window_not_drawn_whole) << "closed";
  // Opened twice, the second time after it was closed.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    h.frame([&] {
      open_popup(h.ctx, "menu");
      popup();
    });
    EXPECT_TRUE(h.ctx->window_not_drawn_whole);
    EXPECT_EQ(row_clip().w * row_clip().h, 0);
    h.frame(popup);
    EXPECT_TRUE(h.ctx->window_not_drawn_whole);
    EXPECT_EQ(row_clip().w * row_clip().h, 0);
    h.frame(popup);
    EXPECT_FALSE(h.ctx->window_not_drawn_whole) << "drawn whole";
    const Window* menu = get_window(h.ctx, "menu", {Widget_Opt::Closed});
    ASSERT_NE(menu, nullptr);
    // The clip is now the whole window, which shows that the measured size has come into use.
    EXPECT_EQ(row_clip(), (FRect{float(menu->rect.x), float(menu->rect.y), float(menu->rect.w), float(menu->rect.h)}));
    h.frame(popup);
    EXPECT_FALSE(h.ctx->window_not_drawn_whole);
    // Closed between the rounds, so the second opening has to go through the undrawn frames again
    // even though the window already has a size from before.
    h.frame([&] { get_window(h.ctx, "menu", {Widget_Opt::Closed})->open = false; });
  }
}

TEST(Window, TitleShowsTheLabelUpToDoubleHash) {
  Harness h;
  h.frame([&] { show(h, "Settings##prefs", {100, 100, 400, 300}, {Widget_Opt::No_Close}); });
  EXPECT_NE(h.text("Settings"), nullptr);
}

// ---- tooltips

struct Tip {
  Harness h;
  uint64_t id = 0;
  // Whether the tooltip's window was open at the end of the last frame.
  bool shown = false;
  // A widget at `at`; the tooltip is asked for after it.
  void frame(Rect at, bool force = false, bool beside = false, std::optional<double> time = std::nullopt,
             std::string_view text = "Some help", std::string_view icon = "") {
    h.frame(
        [&] {
          // Places the widget exactly at the given rect: one cell as wide as the rect, with no
          // scroll offset.
          push_layout(h.ctx, at, {0, 0});
          const Unit w[] = {Unit(-at.w)};
          layout_row(h.ctx, w, {}, true);
          // The tooltip belongs to the widget declared last, so this has to come before it.
          id = next_widget(h.ctx, "item", {}).id;
          tooltip(h.ctx, text, icon, force, beside);
          // The window may not exist before the first tooltip, hence the null check before its
          // flag is read.
          shown = get_window(h.ctx, "#tooltip", {Widget_Opt::Closed}) &&
                  get_window(h.ctx, "#tooltip", {Widget_Opt::Closed})->open;
          drop_layout(h.ctx);
        },
        time);
  }
};

TEST(Tooltip, ShownAfterTheHoverDelay) {
  Tip t;
  t.h.move({210, 210});
  t.frame({200, 200, 100, 22}, false, false, 1.0);
  // Hover begins at 1.0. After 0.2 seconds the tooltip is still hidden, and after 0.5 it is there,
  // so the delay lies in between.
  t.frame({200, 200, 100, 22}, false, false, 1.2);
  EXPECT_FALSE(t.shown);
  t.frame({200, 200, 100, 22}, false, false, 1.5);
  EXPECT_TRUE(t.shown);
  EXPECT_EQ(get_window(t.h.ctx, "#tooltip", {})->z_index, 16777215);
  // Not while the widget is pressed.
  t.h.press();
  t.frame({200, 200, 100, 22}, false, false, 1.6);
  t.frame({200, 200, 100, 22}, false, false, 1.7);
  EXPECT_FALSE(t.shown);
  // Forced: at once, away from the widget.
  Tip f;
  // The pointer was not moved onto the widget here, and a single frame is enough.
  f.frame({200, 200, 100, 22}, true);
  EXPECT_TRUE(f.shown);
}

TEST(Tooltip, FlipsAtTheScreenEdge) {
  struct Case {
    Rect item;
    bool beside;
    Widget_Opt tail;
    // Read as below when the tooltip goes above or under the item, and as left when it goes beside
    // it.
    bool below_or_left;
  };
  // Above and to the right are the usual sides. An item at y = 2 leaves no room above, and one
  // that ends at x = 1270 of 1280 leaves none to the right, so the tooltip changes sides and its
  // tail points the other way.
  const Case cases[] = {
      {{600, 300, 100, 22}, false, Widget_Opt::Tail_Bottom, false},
      {{600, 2, 100, 22}, false, Widget_Opt::Tail_Top, true},
      {{600, 300, 100, 22}, true, Widget_Opt::Tail_Left, false},
      {{1200, 300, 70, 22}, true, Widget_Opt::Tail_Right, true},
  };
  for (const Case& c : cases) {
    Tip t;
    // The tail is drawn with this icon. No other icon is requested here, so the first record from
    // the icon texture is the tail.
    t.h.add_icon("keyframe_active", Icon_Scale::x100, {10, 10});
    // A window sized to its content needs a few frames before its rect is final.
    for (int f = 0; f < 3; f++) t.frame(c.item, true, c.beside);
    const Rect r = get_window(t.h.ctx, "#tooltip", {})->rect;
    if (c.beside)
      EXPECT_EQ(r.x < c.item.x, c.below_or_left) << c.item.x;
    else
      EXPECT_EQ(r.y > c.item.y, c.below_or_left) << c.item.y;
    // The tail icon sits on the edge facing the item.
    const auto tails = t.h.with_color(t.h.ctx->style.color(Color_Id::Tooltip_Background));
    const auto icons = t.h.with_texture(ICONS);
    ASSERT_FALSE(icons.empty());
    const FRect tail = icons[0].rect;
    // The centre is compared, so the checks do not depend on the icon's size: it lies 1 pixel
    // inside the edge that faces the item.
    const float cx = tail.x + tail.w / 2, cy = tail.y + tail.h / 2;
    switch (c.tail) {
      case Widget_Opt::Tail_Bottom: EXPECT_EQ(cy, float(r.y + r.h - 1)); break;
      case Widget_Opt::Tail_Top: EXPECT_EQ(cy, float(r.y + 1)); break;
      case Widget_Opt::Tail_Left: EXPECT_EQ(cx, float(r.x + 1)); break;
      default: EXPECT_EQ(cx, float(r.x + r.w - 1)); break;
    }
    EXPECT_FALSE(tails.empty());
  }
}

// The window takes the size of the text beside the icon column, with or
// without an icon (the text's column once stayed 16 px wide and clipped it).
TEST(Tooltip, WindowHoldsItsText) {
  const std::string_view text = "Writes the frames as images";
  for (std::string_view icon : {"", "help"}) {
    SCOPED_TRACE(icon);
    Tip t;
    t.h.add_icon("help", Icon_Scale::x100, {16, 16});
    for (int f = 0; f < 3; f++) t.frame({200, 200, 100, 22}, true, true, std::nullopt, text, icon);
    const Rect r = get_window(t.h.ctx, "#tooltip", {})->rect;
    const ui_harness::Text_Record* drawn = t.h.text(text);
    ASSERT_NE(drawn, nullptr);
    // Where the text really ends, measured with the font it was drawn in.
    const float right = drawn->pen.x + qr::measure_text_width(drawn->font, text);
    const int32_t pad = t.h.ctx->style.size(Size_Id::Padding_X);
    // The two checks hold the width from both sides: the text must fit inside the padding, and the
    // slack must stay under one padding plus 2 pixels.
    EXPECT_GE(float(r.x + r.w - pad), right);
    EXPECT_LT(float(r.x + r.w - pad), right + float(pad) + 2) << "sized to the text, not wider";
    // With an icon the text starts at least 16 pixels further right, after the icon's column.
    EXPECT_GE(drawn->pen.x, float(r.x + pad + (icon.empty() ? 0 : 16)));
  }
}

TEST(Tooltip, CtrlShiftCCopiesItsText) {
  Tip t;
  // One frame shows the tooltip first; the keys then go down together and are still held in the
  // next frame.
  t.frame({200, 200, 100, 22}, true);
  t.h.key_down(Key::Left_Ctrl);
  t.h.key_down(Key::Right_Shift);
  t.h.key_down(Key::C);
  t.frame({200, 200, 100, 22}, true);
  // The whole list is compared, so a second write to the clipboard would fail as well.
  EXPECT_EQ(t.h.clipboard_writes, std::vector<std::string>{"Some help"});
  EXPECT_NE(t.h.text("Some help"), nullptr);
}

// ---- icons

TEST(Icons, SizeFollowsTheScale) {
  struct Case {
    double scale;
    float size;
  };
  for (const Case& c : {Case{1.0, 16}, Case{0.75, 12}, Case{1.5, 24}}) {
    Harness h;
    h.add_icon("gear", Icon_Scale::x100, {16, 16});
    h.add_icon("gear", Icon_Scale::x250, {40, 40});
    h.ctx->style.scale = c.scale;
    // The rect is only 10 wide. At scale 1 the icon starts at 105 - 8 = 97 and ends at 113, so it
    // sticks out by 3 on each side.
    h.frame([&] { draw_icon(h.ctx, {100, 100, 10, 30}, "gear", {1, 1, 1, 255}); });
    ASSERT_EQ(h.records.size(), 1u);
    // Centred, overhanging a narrow rect equally on both sides.
    const float x = float(100 + 5 - int32_t(c.size) / 2), y = float(100 + 15 - int32_t(c.size) / 2);
    EXPECT_EQ(h.records[0].rect, (FRect{x, y, c.size, c.size})) << c.scale;
    EXPECT_EQ(h.records[0].texture, ICONS);
  }
}

TEST(Icons, UnknownNameDrawsThePlaceholderTint) {
  Harness h;
  h.frame([&] { draw_icon(h.ctx, {0, 0, 20, 20}, "missing", {1, 2, 3, 4}); });
  ASSERT_EQ(h.records.size(), 1u);
  // The colour passed by the caller is ignored, so a missing icon stands out.
  EXPECT_EQ(h.records[0].color, (qr::Color{255, 40, 127, 255}));
  EXPECT_EQ(h.records[0].rect.w, 12);
}

TEST(Icons, StateColoursAndSecondLayer) {
  struct Case {
    uint64_t active, hover;
    Widget_Opts opts;
    Color_Id color;
  };
  // The widget's id is 7. Active outranks hover in the third case, and No_Interact outranks hover
  // in the fourth.
  const Case cases[] = {
      {0, 0, {}, Color_Id::Icon1},
      {0, 7, {}, Color_Id::Icon2},
      {7, 7, {}, Color_Id::Accent},
      {0, 7, {Widget_Opt::No_Interact}, Color_Id::Dimmer},
  };
  for (const Case& c : cases) {
    Harness h;
    static const uint8_t png[] = {0};
    // Registers the three state colours and names "slash" as the second layer; the calls after it
    // add the images for both.
    register_icon(h.ctx, "eye", png, Icon_Scale::x100, {Color_Id::Icon1, Color_Id::Icon2, Color_Id::Accent}, "slash");
    h.add_icon("eye", Icon_Scale::x100, {16, 16});
    h.add_icon("slash", Icon_Scale::x100, {16, 16});
    h.frame([&] {
      // Set inside the frame, directly before the draw, so the state comes from these ids and not
      // from the pointer.
      h.ctx->active_id = c.active;
      h.ctx->hover_id = c.hover;
      draw_widget_icon(h.ctx, 7, {0, 0, 20, 20}, "eye", c.opts);
    });
    ASSERT_EQ(h.records.size(), 2u);
    const qr::Color want = h.ctx->style.color(c.color);
    EXPECT_EQ(h.records[0].color, want) << int(c.color);
    EXPECT_EQ(h.records[1].color, want);
    // Both layers have the same colour and size. Different texture coordinates prove that the
    // second is its own image and not the first drawn twice.
    EXPECT_NE(h.records[0].uv, h.records[1].uv);
  }
}

}  // namespace
