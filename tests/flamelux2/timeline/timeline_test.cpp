// The timeline's time axis, Simulation node and time display; the header's
// transport, loop settings and loop region; the scroller, the key order,
// the scrubber and a replaced graph.
#include <cmath>
#include <limits>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/undo/undo.h"
#include "flamelux2/update_frame.h"
#include "timeline_fixture.h"

namespace {

using namespace flamelux2;
using Looping = flamelux_simulator::Simulation_Looping_Mode;
using qui::Key;
using qui::Mouse_Button;

// ---------------------------------------------------------------- axis

TEST(Timeline_Axis, MapsTimesToPixelsAndBack) {
  // 2^30 is 1073741824. Finite times too far out stop at plus or minus this x, while an infinite
  // or NaN input gives no x at all.
  constexpr double LIMIT = double(int32_t(1) << 30);
  struct Case {
    double t, pan, zoom, scale;
    std::optional<int32_t> x;
  } cases[] = {
      {1.0, -8, 140, 1, 100 + 148},
      {0.5, 0, 140, 2, 100 + 140},
      {-0.5, 0, 100, 1, 100 - 50},
      {0.0101, 0, 100, 1, 100 + 1},  // truncated towards zero, as int() does
      {1e300, 0, 140, 1, int32_t(LIMIT)},
      {-1e300, 0, 140, 1, -int32_t(LIMIT)},
      {std::numeric_limits<double>::quiet_NaN(), 0, 140, 1, std::nullopt},
      {std::numeric_limits<double>::infinity(), 0, 140, 1, std::nullopt},
      {1.0, 0, std::numeric_limits<double>::infinity(), 1, std::nullopt},
  };
  // x is the origin plus time times zoom times scale, less the pan: 100 + 1 * 140 * 1 + 8 = 248 in
  // the first case, 100 + 0.5 * 140 * 2 = 240 in the second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(timeline_time_to_x(c.t, 100, c.pan, c.zoom, c.scale), c.x);
  }
  // The way back for the same two cases: (248 - 100 - 8) / 140 = 1 and (240 - 100) / 280 = 0.5.
  EXPECT_DOUBLE_EQ(timeline_x_to_time(248, 100, -8, 140, 1), 1.0);
  EXPECT_DOUBLE_EQ(timeline_x_to_time(240, 100, 0, 140, 2), 0.5);
  // Halves round away from zero on both sides.
  EXPECT_EQ(timeline_round(2.5), 3);
  EXPECT_EQ(timeline_round(-2.5), -3);
}

// ---------------------------------------------------------------- the Simulation node

TEST_F(Timeline_Test, ExactlyOneEnabledSimulationNodeCounts) {
  EXPECT_EQ(find_simulation_node(project->graph), nullptr);
  // Without exactly one node that counts, the rate falls back to 60.
  EXPECT_EQ(simulation_rate(project), 60);
  auto* a = add_sim(24);
  EXPECT_EQ(find_simulation_node(project->graph), a);
  EXPECT_EQ(simulation_rate(project), 24);
  auto* b = add_sim(30);
  EXPECT_EQ(find_simulation_node(project->graph), nullptr);  // two: none
  EXPECT_EQ(simulation_rate(project), 60);
  // Either flag takes a node out of the count: `disabled` set, or `on` cleared as for a below.
  b->disabled = true;
  EXPECT_EQ(find_simulation_node(project->graph), a);
  b->disabled = false;
  a->on = false;
  EXPECT_EQ(find_simulation_node(project->graph), b);
}

TEST_F(Timeline_Test, SecondsToFrameUsesTheLoopRegionsNode) {
  auto* sim = add_sim(24);
  // The rate comes from this global and not from a search of the graph: with it null the result is
  // 60 frames a second although a node at 24 exists.
  loop_region_sim_node = nullptr;
  EXPECT_EQ(timeline_seconds_to_frame(1.0), 60);
  EXPECT_EQ(timeline_seconds_to_frame(0.0125), 1);  // 0.75 rounds up
  loop_region_sim_node = sim;
  EXPECT_EQ(timeline_seconds_to_frame(1.0), 24);
  // Cleared again so that later tests don't find a pointer to a node of this project.
  loop_region_sim_node = nullptr;
}

// ---------------------------------------------------------------- time display

class Time_Value : public Timeline_Test {
 protected:
  double seconds = 2.5;
  uint64_t id = 0;
  // One frame with the time box alone, at the given width. The id is taken inside the same layouts
  // as the box itself, so that a test can use it to give the box the keyboard.
  void box(int32_t width) {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      const qui::Unit w[] = {qui::Unit(-width)};
      qui::layout_row(h.ctx, w, {}, true);
      id = qui::get_id(h.ctx, "#t");
      ui_timeline_time_value(h.ctx, "#t", &seconds, false, {});
      qui::pop_layout(h.ctx);
      qui::drop_layout(h.ctx);
    });
  }
};

// 2.5 s at 60 a second are 150 frames. The unit is a text of its own up to a width of 80; one
// pixel more and it is gone.
TEST_F(Time_Value, ShortUnitUpTo80PixelsAndFramesAtTheNodesRate) {
  add_sim(60);
  config::preferences.use_frame_units = true;
  box(80);
  EXPECT_NE(h.text("150"), nullptr);
  EXPECT_NE(h.text("f"), nullptr);
  box(81);
  EXPECT_EQ(h.text("f"), nullptr);
  config::preferences.use_frame_units = false;  // seconds
  box(80);
  EXPECT_NE(h.text("2.500"), nullptr);
  EXPECT_NE(h.text("s"), nullptr);
  box(81);
  EXPECT_EQ(h.text("s"), nullptr);
}

// Frames shown and typed convert at the rate the simulation steps at: below
// 1 Hz too, and at 1 Hz for a rate it cannot step at.
TEST_F(Time_Value, FramesConvertAtTheStepRate) {
  auto* sim = add_sim(60);
  config::preferences.use_frame_units = true;
  const struct Row {
    double timestep;
    const char* shown;  // of 6 s
    double stored;      // for 151 frames typed
  } rows[] = {
      {60, "360", 151.0 / 60}, {24, "144", 151.0 / 24}, {30, "180", 151.0 / 30},
      {0.5, "3", 302},         {0.25, "2", 604},        {0, "6", 151},
  };
  // 6 s are 6 * timestep frames, rounded for display: 0.25 gives 1.5, shown as 2. Typing goes the
  // other way, 151 / 0.25 = 604 s. A timestep of 0 counts as 1 Hz, so 6 s show as 6 and 151 frames
  // are 151 s.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.timestep);
    sim->timestep = r.timestep;
    seconds = 6;
    box(200);
    EXPECT_NE(h.text(r.shown), nullptr);
    // Setting both ids puts the box into text editing without a click.
    h.ctx->text_edit_state.pending_number_edit = id;
    h.ctx->active_id = id;
    box(200);
    h.key_down(Key::A);  // select all is Ctrl+A; the box starts with its text selected anyway
    h.key_up(Key::A);
    h.ctx->text_edit_state.pending_number_edit = id;
    h.ctx->active_id = id;
    box(200);
    // The old text is selected at this point, so the typed digits replace it and don't add to it.
    h.type("151");
    box(200);
    h.tap(Key::Return);
    box(200);
    EXPECT_DOUBLE_EQ(seconds, r.stored);
    // Ends the editing and draws once more, so that the next row's value is shown by a box at
    // rest.
    h.ctx->active_id = 0;
    box(200);
  }
}

TEST_F(Time_Value, TwoSimulationNodesShowSeconds) {
  add_sim(60);
  add_sim(60);
  config::preferences.use_frame_units = true;
  // Frame units are on, but with two nodes no rate can be chosen, so the box shows seconds even
  // so.
  box(80);
  EXPECT_NE(h.text("2.500"), nullptr);
  EXPECT_NE(h.text("s"), nullptr);
}

// ---------------------------------------------------------------- transport

TEST_F(Timeline_Test, ResetIsHardWithShiftAlone) {
  const std::vector<std::string> both = {"reset", "hard-reset"};
  struct Case {
    std::vector<Key> held;
    std::string performed;
  } cases[] = {{{}, "reset"}, {{Key::Left_Shift}, "hard-reset"}, {{Key::Left_Ctrl, Key::Left_Shift}, "reset"}};
  // The button's rectangle is known only after a frame has drawn the panel.
  frame();
  ASSERT_TRUE(rects.contains("timeline/reset"));
  const qui::Vec2i at = centre(rects["timeline/reset"]);
  for (const Case& c : cases) {
    for (Key k : c.held) h.key_down(k);
    h.move(at);
    frame();
    h.press();
    frame();
    h.release();
    frame();
    // The panel only performs a command, and pending() consumes it. Asking for both names shows
    // that exactly one was performed and leaves none over for the next case.
    EXPECT_EQ(pending(both), std::vector<std::string>{c.performed});
    for (Key k : c.held) h.key_up(k);
    frame();
  }
}

TEST_F(Timeline_Test, PlayPauseDoesNothingOnTheExportTab) {
  project->playing = false;
  frame();
  const qui::Vec2i at = centre(rects.at("timeline/play_pause"));
  click_at(at);
  // The click leaves a command behind and doesn't touch `playing` itself, which is why that is
  // still false at the end.
  EXPECT_EQ(pending({"pause"}), std::vector<std::string>{"pause"});
  project->viewport_tab = VIEWPORT_TAB_EXPORT;
  click_at(at);
  EXPECT_TRUE(pending({"pause"}).empty());
  EXPECT_FALSE(project->playing);
}

TEST_F(Timeline_Test, UnitLabelShowsTheOtherUnit) {
  add_sim(60);
  project->time = 2.5;
  config::preferences.use_frame_units = false;
  frame();
  EXPECT_NE(h.text("150 "), nullptr);
  EXPECT_NE(h.text("f"), nullptr);
  config::preferences.use_frame_units = true;
  struct Case {
    double time;
    const char* shown;
  } cases[] = {{99.5, "99.500 "}, {100, "100.00 "}, {1000, "1000.0 "}, {10000, "10000 "},
               // Between two frames the time of the frame shown: frame 119 at
               // 60 fps is 1.983 s, whatever part of it has been played.
               {1.979, "1.983 "}, {1.9875, "1.983 "}};
  // The decimals shrink as the number grows: 99.500, 100.00, 1000.0, 10000. The time is first
  // rounded to a frame: 1.979 * 60 = 118.74 and 1.9875 * 60 = 119.25 both give frame 119, and 119
  // / 60 shows as 1.983.
  for (const Case& c : cases) {
    project->time = c.time;
    frame();
    EXPECT_NE(h.text(c.shown), nullptr) << c.shown;
  }
}

// The label shows the frame of the project's time, and with frame units
// that frame's time, at the rate the simulation steps at.
TEST_F(Timeline_Test, UnitLabelAtTheStepRate) {
  auto* sim = add_sim(60);
  const struct Row {
    double timestep, time;
    const char *frames, *seconds;
  } rows[] = {
      {0.5, 5, "3 ", "6.000 "}, {24, 2.5, "60 ", "2.500 "},          {30, 2.5, "75 ", "2.500 "},
      {0, 2.5, "3 ", "3.000 "}, {std::nan(""), 2.5, "3 ", "3.000 "},
  };
  // 5 s at 0.5 Hz are 2.5 frames, shown as 3, and frame 3 is at 6 s. Zero and NaN count as 1 Hz,
  // so 2.5 s become frame 3 at 3 s.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.timestep);
    sim->timestep = r.timestep;
    project->time = r.time;
    config::preferences.use_frame_units = false;
    frame();
    EXPECT_NE(h.text(r.frames), nullptr);
    config::preferences.use_frame_units = true;
    frame();
    EXPECT_NE(h.text(r.seconds), nullptr);
  }
}

// The loop-settings drop-down sits right of the loop toggle.
class Loop_Settings : public Timeline_Test {
 protected:
  nodes::Node_Simulation* sim = nullptr;
  void SetUp() override {
    Timeline_Test::SetUp();
    sim = add_sim(60);
  }
  // Opens the drop-down and clicks an entry; nth tells entries with the same text apart. A failed
  // ASSERT leaves this function only, and the calling test goes on.
  void choose(std::string_view item, int nth = 0) {
    frame();
    const qui::Rect controls = rects.at("timeline/transport_controls");
    const qui::Vec2i drop{controls.x + controls.w + 8 + 25 + 4, controls.y + controls.h / 2};
    click_at(drop);
    const std::optional<qui::Vec2i> at = text_at(item, nth);
    ASSERT_TRUE(at.has_value()) << item;
    click_at(*at);
  }
};

TEST_F(Loop_Settings, SimulationEntriesSwitchTheLoopingMode) {
  // The popup's first "Loop" is the project's, the second the simulation's.
  struct Case {
    Looping before;
    const char* item;
    int nth;
    Looping after;
  } cases[] = {{Looping::Repeat_Simulation, "Loop", 1, Looping::Loop_Simulation},
               {Looping::Loop_Simulation, "Repeat", 0, Looping::Repeat_Simulation},
               {Looping::Repeat_Simulation, "Repeat", 0, Looping::No_Looping},
               {Looping::Loop_Simulation, "Loop", 1, Looping::No_Looping}};
  // Choosing the other mode switches to it, and choosing the current one again switches looping
  // off. The project's own loop has to stay off through all four cases.
  for (const Case& c : cases) {
    sim->looping_mode = c.before;
    choose(c.item, c.nth);
    EXPECT_EQ(sim->looping_mode, c.after) << c.item;
    EXPECT_FALSE(project->settings.loop);
  }
  // The first "Loop" is the only entry here that reaches the project's setting.
  choose("Loop", 0);
  EXPECT_TRUE(project->settings.loop);
}

TEST_F(Loop_Settings, TimeControlsRaisesTheNodeAndAsksForItsTab) {
  const int32_t top = project->graph->max_z_index;
  // Starting five below the top makes the raise visible: the node has to end up one above the old
  // maximum, so over all others.
  sim->z_index = top - 5;
  choose("Time Controls");
  EXPECT_EQ(project->graph->active_node_id, sim->id);
  EXPECT_EQ(sim->z_index, top + 1);
  EXPECT_TRUE(qui::parameter_reveal_request.set);
  EXPECT_EQ(qui::parameter_reveal_request.tab, "Time Control");
}

// ---------------------------------------------------------------- loop region

class Loop_Region : public Timeline_Test {
 protected:
  // At pan 0 and 128 px a second the ruler's x of t is 317 + 128 t (the
  // divider's 316 px and its 1 px line); the band's middle is at y 52.
  static constexpr int32_t X0 = 317, Y = 52;
  // At 128 px a second the times used here fall on whole pixels, such as 0.25 s on 32 and 1.125 s
  // on 144, so a drag gives back exact values.
  static int32_t x(double t) { return X0 + int32_t(t * 128); }
  void SetUp() override {
    Timeline_Test::SetUp();
    // The band needs a loop to be shown, and the view is then fixed so that x() holds.
    project->settings.loop = true;
    frame([&] {
      state()->pan = {0, 0};
      state()->zoom = {128, 1};
    });
  }
  // Each point in `to` gets a frame of its own, so a test can check what the drag does between two
  // moves.
  void drag(int32_t from, std::vector<int32_t> to) {
    h.move({from, Y});
    frame();
    h.press();
    frame();
    for (int32_t t : to) {
      h.move({t, Y});
      frame();
    }
    h.release();
    frame();
  }
  // A reference into the project's settings: assigning to it sets the region directly, without
  // going through the panel.
  std::array<double, 2>& region() { return project->settings.loop_region; }
};

TEST_F(Loop_Region, EndDraggedPastTheStartSwapsAndKeepsDragging) {
  region() = {1, 2};
  // At 0.5 s the end has passed the start, so the region becomes 0.5 to 1 and the drag now holds
  // its start. The second move, to 0.25 s, shows that the drag goes on with that edge.
  drag(x(2), {x(0.5), x(0.25)});
  EXPECT_DOUBLE_EQ(region()[0], 0.25);
  EXPECT_DOUBLE_EQ(region()[1], 1.0);
}

TEST_F(Loop_Region, StartStopsAtZeroAndAMoveKeepsTheLength) {
  region() = {1, 2};
  // The start alone moves: it stops at 0 and the end stays at 2.
  drag(x(1), {x(-1)});
  EXPECT_EQ(region(), (std::array<double, 2>{0, 2}));
  region() = {1, 2};
  // 1.5 s is the band's middle, so both edges move. 400 px are 3.125 s, but the start stops at 0
  // and the length of 1 s is kept.
  drag(x(1.5), {x(1.5) - 400});
  EXPECT_EQ(region(), (std::array<double, 2>{0, 1}));
}

TEST_F(Loop_Region, EqualDistanceTakesTheEndEdge) {
  region() = {1, 1.125};
  // The band is 16 px wide, from x 445 to 461, and the press at 453 is 8 px from either edge. The
  // drag of 128 px adds 1 s to the end alone.
  drag(x(1.0625), {x(1.0625) + 128});
  EXPECT_DOUBLE_EQ(region()[0], 1.0);
  EXPECT_DOUBLE_EQ(region()[1], 2.125);
}

TEST_F(Loop_Region, StoredBackwardsIsRepairedWhenShown) {
  // Both faults at once: -1 is raised to 0 and the two are put in order. Showing the panel is
  // enough for it.
  region() = {3, -1};
  frame();
  EXPECT_EQ(region(), (std::array<double, 2>{0, 3}));
}

// A right press on the band opens the band's menu and moves no play head,
// whether the pointer rested there first or the press came with its arrival
// (one slow frame takes both); off the band, a right press moves nothing
// either, and a left press still scrubs.
TEST_F(Loop_Region, OnlyALeftPressOnTheRulerMovesThePlayHead) {
  struct Row {
    const char* what;
    int32_t x;
    bool rested;  // the pointer was on the spot a frame before the press
    Mouse_Button button;
    bool menu;
    double time;
  };
  const Row rows[] = {
      {"right press on the band, pointer rested", x(1.5), true, Mouse_Button::Right, true, 0},
      {"right press on the band as the pointer arrives", x(1.5), false, Mouse_Button::Right, true, 0},
      {"right press at the band's start as the pointer arrives", x(1) + 1, false, Mouse_Button::Right, true, 0},
      {"right press on the ruler off the band", x(3), false, Mouse_Button::Right, false, 0},
      {"left press on the ruler off the band", x(3), false, Mouse_Button::Left, false, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    region() = {1, 2};
    project->time = 0;
    // The pointer is parked off the ruler for two frames, so that no hover is left over from the
    // previous row.
    h.move({x(0.5), 300});  // over the lanes
    frame();
    frame();
    h.move({r.x, Y});
    // Without this frame the move and the press reach the panel together, with no hover known
    // beforehand.
    if (r.rested) frame();
    h.press(r.button);
    frame();
    h.release(r.button);
    frame();
    // The menu needs further frames after the release before its text can be found.
    frame();
    frame();
    EXPECT_DOUBLE_EQ(project->time, r.time);
    EXPECT_EQ(text_at("Edit Loop Region").has_value(), r.menu);
    EXPECT_EQ(region(), (std::array<double, 2>{1, 2}));
    h.key_down(Key::Escape);  // closes the menu
    frame();
    h.key_up(Key::Escape);
    frame();
  }
}

// "Edit Loop Region" opens the region's window with its values, whether
// the project loops or only its simulation does, playing or paused; the
// window stays while the loop is switched off.
TEST_F(Loop_Region, EditLoopRegionOpensTheWindowWithTheValues) {
  auto* sim = add_sim(60);
  config::preferences.use_frame_units = false;  // the values in seconds
  struct Row {
    bool project_loops;
    Looping sim_looping;
    bool playing;
  };
  const Row rows[] = {{true, Looping::No_Looping, false},
                      {true, Looping::No_Looping, true},
                      {false, Looping::Loop_Simulation, false},
                      {false, Looping::Loop_Simulation, true}};
  // Compares the beginning only, so that whatever follows the number in the same text doesn't
  // matter.
  const auto shows = [&](std::string_view prefix) {
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text.starts_with(prefix)) return true;
    return false;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "project loops " << r.project_loops << ", playing " << r.playing);
    project->settings.loop = r.project_loops;
    sim->looping_mode = r.sim_looping;
    project->playing = r.playing;
    region() = {1.25, 2.5};
    // 1.75 s lies inside the region just set, so the right click lands on the band and opens its
    // menu.
    click_at({x(1.75), Y}, Mouse_Button::Right);
    const std::optional<qui::Vec2i> item = text_at("Edit Loop Region");
    ASSERT_TRUE(item.has_value());
    click_at(*item);
    frame();
    frame();
    EXPECT_NE(h.text("Left"), nullptr);
    EXPECT_NE(h.text("Right"), nullptr);
    EXPECT_TRUE(shows("1.250")) << "the region's start";
    EXPECT_TRUE(shows("2.500")) << "the region's end";
    // Both loops go off, the project's and the simulation's, so nothing but the window itself
    // keeps the values on screen.
    project->settings.loop = false;
    sim->looping_mode = Looping::No_Looping;
    frame();
    EXPECT_TRUE(shows("1.250")) << "still open with the loop off";
    // The window would otherwise stay open into the next row; the last check makes sure it is
    // gone.
    h.key_down(Key::Escape);  // closes the window
    frame();
    h.key_up(Key::Escape);
    frame();
    EXPECT_FALSE(shows("1.250"));
  }
}

// ---------------------------------------------------------------- scroller

TEST_F(Timeline_Test, WithoutKeysTheThumbFillsTheTrack) {
  frame();
  const qui_renderer::Color track = h.ctx->style.color(qui::Color_Id::Widget);
  const qui_renderer::Color thumb = h.ctx->style.color(qui::Color_Id::Widget_Highlight);
  std::optional<ui_harness::FRect> track_rect, thumb_rect;
  for (const ui_harness::Record& r : h.records) {
    // The track and the thumb are told from other records by height and place: 10 px high and
    // within the top 20 px.
    if (r.rect.y > 20 || r.rect.h != 10) continue;  // the scroller's row
    if (r.color == track) track_rect = r.rect;
    if (r.color == thumb) thumb_rect = r.rect;
  }
  ASSERT_TRUE(track_rect && thumb_rect);
  EXPECT_EQ(*thumb_rect, *track_rect);
}

TEST_F(Timeline_Test, ScrollerDragHoldsThePointerUnlessCompatibilityMode) {
  for (const bool compatibility : {false, true}) {
    h.ctx->io.use_mouse_compatibility_mode = compatibility;
    // Both cases start from no recorded warps and a pan of -8, so the second doesn't see what the
    // first left behind.
    h.pointer_warps.clear();
    frame([&] { state()->pan = {-8, 0}; });
    h.move({500, 13});
    frame();
    h.press();
    frame();
    h.move({540, 13});
    frame();
    h.release();
    frame();
    EXPECT_EQ(h.pointer_warps.empty(), compatibility);
    // With no keys the thumb fills the track, and 40 px of pointer travel are 40 px of pan, from
    // -8 to 32, in either mode.
    EXPECT_DOUBLE_EQ(state()->pan[0], -8 + 40);
  }
}

// ---------------------------------------------------------------- key order

TEST_F(Timeline_Test, KeysAreInTimeOrderAfterEachFrame) {
  auto* sim = add_sim(60);
  const int64_t index = automate(sim, {1, 2, 3});
  graph::Lane& lane = sim->parameter_automation.at(index).lanes[0];
  ASSERT_EQ(lane.keys.size(), 3u);
  // The positions are written straight into the keys, past anything that would sort them. One
  // frame of the panel has to bring 3, 1, 2 into order.
  lane.keys[0]->position = 3;
  lane.keys[1]->position = 1;
  lane.keys[2]->position = 2;
  frame();
  EXPECT_EQ(lane.keys[0]->position, 1);
  EXPECT_EQ(lane.keys[1]->position, 2);
  EXPECT_EQ(lane.keys[2]->position, 3);
}

// ---------------------------------------------------------------- scrubber

class Scrubber : public Timeline_Test {
 protected:
  // The handle sits at the play head's x, 8 px above the lanes. It is taken from the drawn line,
  // as its place depends on the pan and on the time of 1 s set here.
  qui::Vec2i handle;
  int32_t area_y = 0;
  void SetUp() override {
    Timeline_Test::SetUp();
    project->time = 1;
    frame();
    const auto p = playhead();
    ASSERT_TRUE(p.has_value());
    area_y = (*p)[1];
    handle = {(*p)[0], area_y - 8};
  }
};

TEST_F(Scrubber, PausesWhileHeldAndResumesOnRelease) {
  for (const bool playing : {true, false}) {
    project->playing = playing;
    project->time = 1;
    h.move(handle);
    frame();
    h.press();
    frame();
    // Holding the handle pauses without any movement. The release restores the state before the
    // press, so a paused project stays paused.
    EXPECT_FALSE(project->playing);
    h.release();
    frame();
    EXPECT_EQ(project->playing, playing);
  }
}

TEST_F(Scrubber, HoldsAtZeroLeftOfTheOriginAndScrollsPastTheRightEdge) {
  h.move(handle);
  frame();
  h.press();
  frame();
  // The play head is at 1 s, 140 px from the origin, so 300 px to the left asks for a negative
  // time.
  h.move({handle[0] - 300, handle[1]});
  frame();
  EXPECT_EQ(project->time, 0);
  EXPECT_GE(state()->pan[0], -8.0);
  h.move({W + 50, handle[1]});
  frame();
  // The pointer rests past the right edge between the two readings, so the 10 px come from the
  // frame alone and not from a move.
  const double pan = state()->pan[0];
  frame();
  EXPECT_DOUBLE_EQ(state()->pan[0] - pan, 10);
  h.release();
  frame();
}

TEST_F(Scrubber, ARulerPressHandsTheDragToIt) {
  project->playing = true;
  h.move({handle[0] + 140, 40});  // on the ruler, one second right
  frame();
  h.press();
  frame();
  EXPECT_FALSE(project->playing);
  // One pixel down continues the drag without changing its x. 140 px right of 1 s is 2 s, to
  // within a pixel's worth of time.
  h.move({handle[0] + 140, 41});
  frame();
  EXPECT_NEAR(project->time, 2.0, 1.0 / 140);
  h.release();
  frame();
  EXPECT_TRUE(project->playing);
}

// ---------------------------------------------------------------- a replaced graph

TEST_F(Timeline_Test, ReplacedGraphEmptiesTheSelectionBeforeAnyRow) {
  auto* sim = add_sim(60);
  // Two commits, one before the keys exist and one after, so that a single undo step goes back to
  // a graph without them.
  ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  const int64_t index = automate(sim, {0.5, 1.5});
  ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  frame();
  click_at({100, 80});  // opens the node's rows: keys not drawn leave the selection
  select_automation_keys(state(), sim, index, -1);
  // A drag is marked as running, so the test also shows that it doesn't outlive its keys.
  state()->selection.dragging = true;
  frame();
  ASSERT_EQ(state()->selection.selected.size(), 2u);
  ASSERT_EQ(state()->previous_selection.size(), 2u);

  ASSERT_TRUE(project_undo(project, -1));  // frees the keys
  // The selection still points at the freed keys here, so it has to be emptied before any row
  // reads it. `sim` isn't used after the undo either: the node is fetched from the graph again
  // below.
  frame();
  EXPECT_TRUE(state()->selection.selected.empty());
  EXPECT_TRUE(state()->previous_selection.empty());
  EXPECT_FALSE(state()->selection.dragging);

  // Another project: a generation of its own.
  graph::Node* node = project->graph->nodes[0];
  const int64_t again = automate(node, {0.5, 1.5});
  frame();
  select_automation_keys(state(), node, again, -1);
  frame();
  ASSERT_EQ(state()->selection.selected.size(), 2u);
  Project* other = new_project_with_graph(graph::new_context(project->graph->registry));
  current_project = other;
  frame();
  // The keys of the first project are still alive this time; the change of project alone has to
  // clear the selection.
  EXPECT_TRUE(state()->selection.selected.empty());
  // The test's project is made current again before the other is deleted, so the global never
  // points at a deleted one.
  current_project = project;
  delete_project(other);
}

}  // namespace

namespace {

// The main window's command block handles the transport and toggle commands
// the panel performs.
TEST_F(Timeline_Test, CommandBlockHandlesPauseAndTheToggles) {
  // Performs the command and runs the block in one frame, without the panel.
  const auto run = [&](const char* command) {
    h.frame([&] {
      qui::perform_shortcut(h.ctx, command);
      flamelux2::ui_windows_and_commands(h.ctx);
    });
  };
  project->playing = false;
  run("pause");
  EXPECT_TRUE(project->playing);
  project->viewport_tab = VIEWPORT_TAB_EXPORT;
  run("pause");
  // On the export tab the command is ignored, so the project goes on playing; the next run shows
  // that it works again on the scene tab.
  EXPECT_TRUE(project->playing);
  project->viewport_tab = VIEWPORT_TAB_SCENE;
  run("pause");
  EXPECT_FALSE(project->playing);
  const bool autokey = config::preferences.timeline_autokey;
  run("toggle-timeline-autokey");
  EXPECT_NE(config::preferences.timeline_autokey, autokey);
  run("toggle-follow-playhead");
  EXPECT_TRUE(follow_playhead);
  run("toggle-follow-playhead");
  EXPECT_FALSE(follow_playhead);
}

}  // namespace

namespace {

TEST_F(Timeline_Test, UnitLabelClickFlipsTheFrameUnits) {
  add_sim(60);
  config::preferences.use_frame_units = false;
  frame();
  const qui::Rect label = rects.at("timeline/play_position");
  // The rectangle's y and height place the click on the middle line, 10 px in from the left end.
  click_at({label.x + 10, label.y + label.h / 2});
  EXPECT_TRUE(config::preferences.use_frame_units);
  // Each value is read through a function, since it has to be looked up once before the frame and
  // again after it.
  struct Case {
    const char* command;
    std::function<bool()> value;
  } cases[] = {{"toggle-loop", [&] { return project->settings.loop; }},
               {"toggle-curve-editor", [&] { return state()->curve_editor; }},
               {"toggle-timeline-sync", [&] { return config::preferences.sync_timeline_to_sim; }}};
  for (const Case& c : cases) {
    const bool before = c.value();
    // The command is performed just before the panel is drawn, and the panel handles it in that
    // same frame.
    frame([&] { qui::perform_shortcut(h.ctx, c.command); });
    EXPECT_NE(c.value(), before) << c.command;
  }
}

}  // namespace

namespace {

// With a second enabled Simulation node there is none: no simulation
// entries, and a looping simulation shows no loop region on its own.
TEST_F(Loop_Settings, TwoSimulationNodesCountAsNone) {
  sim->looping_mode = Looping::Loop_Simulation;
  frame();
  const qui_renderer::Color node_sim = h.ctx->style.color(qui::Color_Id::Node_Simulation);
  const auto region_lines = [&] {
    int n = 0;
    // Region lines have the simulation's colour with less than its full alpha, which keeps opaque
    // lines of that colour out of the count.
    for (const ui_harness::Record& r : h.records)
      if (std::lround(r.rect.h) == 1000000 && r.color.r == node_sim.r && r.color.g == node_sim.g &&
          r.color.b == node_sim.b && r.color.a < node_sim.a)
        ++n;
    return n;
  };
  // The project's own loop is off here, so the three come from the simulation's looping alone.
  EXPECT_EQ(region_lines(), 3);  // start, end and the band between, in the simulation's colour
  auto* second = add_sim(60);
  frame();
  EXPECT_EQ(region_lines(), 0);
  const qui::Rect controls = rects.at("timeline/transport_controls");
  click_at({controls.x + controls.w + 8 + 25 + 4, controls.y + controls.h / 2});
  frame();
  EXPECT_NE(h.text("Timeline"), nullptr);
  EXPECT_EQ(h.text("Simulation"), nullptr);
  // The popup is still open, so the entries have to return inside it with the next frame and not
  // only when it is opened again.
  second->disabled = true;  // one again: the entries come back at once
  frame();
  EXPECT_NE(h.text("Simulation"), nullptr);
}

}  // namespace
