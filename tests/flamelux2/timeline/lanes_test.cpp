// The lanes view: which nodes are listed, the row toggles and menus,
// reordering, the region bars, the import, backplate and modulator lanes,
// and the repeat marker.
#include <cmath>

#include "flamelux2/nodes/node_records.h"
#include "graph/modulator_nodes.h"
#include "timeline_fixture.h"

namespace {

using namespace flamelux2;
using Looping = flamelux_simulator::Simulation_Looping_Mode;
using qui::Key;
using qui::Mouse_Button;

// The header rows of the listed nodes start at the lanes area's top (y 69)
// and are 22 px high; the list column's rows start at x 8.
constexpr int32_t ROW0 = 69, ROW_H = 22;
// Centre of the i-th listed row: row(0) is at y 80, row(1) at y 102. The x of 100 falls on the
// list column, left of the toggles, which the tests reach at x 277 and 297.
qui::Vec2i row(int i) { return {100, ROW0 + ROW_H * i + ROW_H / 2}; }

// ---------------------------------------------------------------- region bar

class Region_Bar : public Timeline_Test {
 protected:
  // fill() looks for this colour with alpha 40 and spells the channels out again, so the two have
  // to change together.
  const qui_renderer::Color accent{200, 100, 40, 200};
  uint32_t result = 0;
  // The bar covers count times stride simulation frames: 120 by default, 2 s at 60 a second. It
  // gets the first three by address and may write to them; limit goes in by value, and 0 leaves
  // the bar filled whole.
  double first = 0, count = 120, stride = 1, limit = 0;
  const nodes::Node_Simulation* sim = nullptr;
  bool expanded = false;

  // One frame with the region bar and nothing else of the panel. Offset, pan and zoom are written
  // again on each call, so x() stays right whatever the previous frame did to them.
  void bar() {
    h.frame([&] {
      Timeline_State* st = state();
      timeline_key_area_offset = 316;
      st->pan = {0, 0};
      st->zoom = {120, 1};
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      qui::push_color(h.ctx, qui::Color_Id::Dynamic_Accent, accent);
      // The open state is set before the bar runs, so `expanded` decides it on each frame and not
      // a click from an earlier one.
      qui::set_state(h.ctx, qui::get_id(h.ctx, "#region_state_id"), qui::Basic{expanded});
      result = ui_timeline_region_bar(h.ctx, st, sim, {&first, &count, &stride, limit});
      qui::pop_color(h.ctx);
      qui::pop_layout(h.ctx);
      qui::drop_layout(h.ctx);
    });
  }
  // The filled parts: accent at a fifth of its alpha, the rest dimmed.
  std::optional<ui_harness::FRect> fill() const {
    for (const ui_harness::Record& r : h.records)
      if (r.color == ui_harness::rgba(200, 100, 40, 40)) return r.rect;
    return std::nullopt;
  }
  // The bar spans x = 316 + 120 t at 120 px a second.
  static int32_t x(double t) { return 316 + int32_t(std::lround(t * 120)); }
  // Hover, press, move and release each get a frame of their own, because the bar sees input only
  // while it is drawn.
  void drag(int32_t from, int32_t to) {
    h.move({from, 11});
    bar();
    h.press();
    bar();
    h.move({to, 11});
    bar();
    h.release();
    bar();
  }
};

TEST_F(Region_Bar, StrideZeroIsStoredAsOneAndReported) {
  stride = 0;
  bar();
  EXPECT_EQ(stride, 1);
  EXPECT_EQ(result, REGION_BAR_CHANGED);
  // The repaired stride was written back, so the second frame finds a 1 and reports no change.
  bar();
  EXPECT_EQ(result, 0u);
}

TEST_F(Region_Bar, SixtyFramesASecondWithoutASimulationNode) {
  bar();
  const auto f = fill();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->x, 316);
  EXPECT_EQ(f->w, 240);  // 120 frames = 2 s
}

TEST_F(Region_Bar, AFrameLimitFillsOnlyItsShare) {
  count = 100;
  limit = 50;
  bar();
  const auto f = fill();
  ASSERT_TRUE(f.has_value());
  // 100 frames are 200 px at 120 px a second, and a limit of 50 leaves half of that filled.
  // Truncation on the way explains the tolerance of one pixel.
  const float whole = 100.0f / 60 * 120;
  EXPECT_NEAR(f->w, std::trunc(std::trunc(whole) / 2), 1);
  bool dim_rest = false;
  // The rest has to start exactly where the fill ends, with less alpha than the fill's 40.
  for (const ui_harness::Record& r : h.records)
    if (r.rect.x == f->x + f->w && r.rect.w > 0 && r.color.a < 40) dim_rest = true;
  EXPECT_TRUE(dim_rest);
}

TEST_F(Region_Bar, ResizeStopsAtFourSimulationFrames) {
  stride = 2;
  count = 60;  // 2 s
  bar();
  // 60 frames at stride 2 last 2 s, so the right edge is at x 556 and the press lands two pixels
  // inside it. The drag runs far past the bar's start, so only the minimum length can stop it.
  drag(x(2) - 2, 0);
  EXPECT_EQ(count, 2);  // 4 frames at stride 2
  EXPECT_EQ(first, 0);
}

TEST_F(Region_Bar, MoveStopsAtZeroAndKeepsTheCount) {
  first = 60;
  bar();
  // The bar runs from 1 s to 3 s, so a press at 1.5 s is on its body and not on an edge. 600 px to
  // the left is 5 s, which would take the start below zero.
  drag(x(1.5), x(1.5) - 600);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 120);
}

TEST_F(Region_Bar, ExpandedDoesNotDragAndHoldsTheFieldRanges) {
  expanded = true;
  first = 60;
  count = 2049;
  // Drawing alone brings 2049 down to 2048; there has been no input yet.
  bar();
  EXPECT_EQ(count, 2048);
  const double before = first;
  drag(x(1.5), x(1.5) - 100);
  EXPECT_EQ(first, before);
}

TEST_F(Region_Bar, SetLoopRegionHere) {
  first = 120;
  count = 180;  // 2 s to 5 s
  bar();
  h.move({x(3), 11});
  bar();
  h.click(Mouse_Button::Right);
  bar();
  bar();
  const auto at = text_at("Set Loop Region Here");
  ASSERT_TRUE(at.has_value());
  h.move(*at);
  bar();
  h.click();
  bar();
  // 120 / 60 = 2 and (120 + 180) / 60 = 5. The menu entry stores the region in seconds and
  // switches the project's loop on with it.
  EXPECT_EQ(project->settings.loop_region, (std::array<double, 2>{2, 5}));
  EXPECT_TRUE(project->settings.loop);
}

// ---------------------------------------------------------------- import ratio

TEST(Import_Ratio, SimulationFramesPerAnimationFrame) {
  const double take24 = 24, take0 = 0;
  struct Case {
    bool override_fps;
    double fps;
    const double* take;
    double r;
  } cases[] = {
      {true, 24, nullptr, 2.5},   {true, -24, nullptr, 2.5},         {true, 0, nullptr, 1},
      {false, 0, &take24, 2.5},   {false, 0, &take0, 1},             {false, 0, nullptr, 1},
      {true, std::nan(""), nullptr, 1},
  };
  // A rate of 24 gives 60 / 24 = 2.5, whatever its sign. The node's own rate counts when it
  // overrides, otherwise the take's. Zero, NaN or no take at all falls back to a ratio of 1.
  for (const Case& c : cases) EXPECT_EQ(import_frame_ratio(60, c.override_fps, c.fps, c.take), c.r);
}

class Import_Lane : public Timeline_Test {
 protected:
  flamelux_simulator::Asset asset;
  nodes::Node_Import* import = nullptr;
  void SetUp() override {
    Timeline_Test::SetUp();
    add_sim(60);
    import = add<nodes::Node_Import>();
    qam::FBX_Animation take;
    take.frame_rate = 24;
    take.frame_count = 48;
    asset.animations.push_back(take);
    asset.curr_anim_index = 0;
    project->imported_assets[import->id] = &asset;
  }
  // The map holds the address of this fixture's own asset, so it is emptied before the base class
  // tears the project down.
  void TearDown() override {
    project->imported_assets.clear();
    Timeline_Test::TearDown();
  }
};

TEST_F(Import_Lane, BarFollowsTheTakesRateAndOffset) {
  import->frame_offset = 4;
  frame();
  click_at(row(0));  // opens the Import row
  frame([&] { state()->pan = {0, 0}; });
  frame();
  // From 1/6 s for 2 s: 140 px a second from x 317.
  bool found = false;
  // 4 frames at the take's 24 a second are 1/6 s or 23.3 px, rounded to 23; 48 frames are 2 s or
  // 280 px.
  for (const ui_harness::Record& r : h.records)
    if (std::lround(r.rect.x) == 317 + 23 && std::lround(r.rect.w) == 280 - 0) found = true;
  EXPECT_TRUE(found);
  // Showing the bar must not write a converted offset back to the node.
  EXPECT_EQ(import->frame_offset, 4);
}

TEST_F(Import_Lane, ZeroRatesKeepTheValuesFinite) {
  import->override_fps = true;
  import->fps = 0;
  asset.animations[0].frame_rate = 0;
  import->frame_offset = 4;
  import->duration_offset = 2;
  frame();
  click_at(row(0));
  // A value converted and stored again on each frame could drift a little at a time; a hundred
  // frames let that add up.
  for (int i = 0; i < 100; ++i) frame();
  EXPECT_EQ(import->frame_offset, 4);
  EXPECT_EQ(import->duration_offset, 2);
}

// ---------------------------------------------------------------- listing

TEST_F(Timeline_Test, RenderNodeWithoutAutomationOnlyInLanesMode) {
  auto* render = add<nodes::Node_Render>();
  frame();
  EXPECT_NE(h.text(render->info->label), nullptr);
  // The node has no automation and so no curves to show: its row goes when the curve editor takes
  // over.
  frame([&] { state()->curve_editor = true; });
  frame();
  EXPECT_EQ(h.text(render->info->label), nullptr);
}

TEST_F(Timeline_Test, HiddenNodesStillReorder) {
  auto* a = add<nodes::Node_Camera>();
  auto* b = add<nodes::Node_Camera>();
  auto* c = add<nodes::Node_Camera>();
  a->label = "A", b->label = "B", c->label = "C";
  // The automations get the cameras listed. B, disabled next, loses its row but stays between A
  // and C in the graph's node list.
  for (graph::Node* n : {a, b, c}) automate(n, {1});
  b->disabled = true;
  frame();
  ASSERT_NE(h.text("A"), nullptr);
  ASSERT_EQ(h.text("B"), nullptr);
  // C's header row is the second; dropped just above it, it goes before B.
  h.move(row(1));
  frame();
  h.press();
  frame();
  // A's row covers y 69 to 91, so y 88 and then 87 are in its last pixels, just above C. With two
  // moves the drag is already running when the last one arrives.
  h.move({row(1)[0], ROW0 + ROW_H - 3});
  frame();
  h.move({row(1)[0], ROW0 + ROW_H - 4});
  frame();
  h.release();
  frame();
  const auto& nodes = project->graph->nodes;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0], a);
  EXPECT_EQ(nodes[1], c);
  EXPECT_EQ(nodes[2], b);
}

TEST_F(Timeline_Test, NodeDisabledToggleShowsEnabledUntilAllAreDisabled) {
  auto* camera = add<nodes::Node_Camera>();
  const int64_t i = automate(camera, {1});
  int64_t j = -1;
  // automate() took the first one-component parameter; this looks for a plain double after it, so
  // that the node ends up with two automations.
  for (int64_t k = i + 1; k < camera->info->parameter_count; ++k)
    if (graph::get_parameter_info(camera->info, k)->type() == graph::type_of<double>()) {
      j = k;
      break;
    }
  ASSERT_GE(j, 0);
  automate(camera, {1}, j);
  // One disabled and one enabled automation make the mixed state. The toggle counts it as enabled,
  // so the click disables both; counted as disabled, it would have enabled them.
  camera->parameter_automation.at(i).disabled = true;
  frame();
  click_at(row(0));  // open
  const qui::Vec2i toggle{8 + 299 - 30, row(0)[1]};
  h.move(toggle);
  frame();
  frame();
  click_at(toggle);
  EXPECT_TRUE(camera->parameter_automation.at(i).disabled);
  EXPECT_TRUE(camera->parameter_automation.at(j).disabled);
}

TEST_F(Timeline_Test, ShiftVisibleLeavesOnlyTheClickedLanes) {
  auto* a = add<nodes::Node_Camera>();
  auto* b = add<nodes::Node_Camera>();
  const int64_t ia = automate(a, {1});
  const int64_t ib = automate(b, {1});
  // Both lanes start as the reverse of what is expected, so the one click has to change both
  // nodes.
  a->parameter_automation.at(ia).lanes[0].visible = false;
  b->parameter_automation.at(ib).lanes[0].visible = true;
  frame();
  click_at(row(0));
  // Shift stays down through the press and the release inside click_at().
  h.key_down(Key::Left_Shift);
  const qui::Vec2i toggle{8 + 299 - 10, row(0)[1]};
  h.move(toggle);
  frame();
  click_at(toggle);
  h.key_up(Key::Left_Shift);
  frame();
  EXPECT_TRUE(a->parameter_automation.at(ia).lanes[0].visible);
  EXPECT_FALSE(b->parameter_automation.at(ib).lanes[0].visible);
}

TEST_F(Timeline_Test, RemoveFromTimelineIsNotOfferedForRangeNodes) {
  struct Case {
    graph::Type_Id type;
    bool offered;
  } cases[] = {{graph::type_of<nodes::Node_Import>(), false},
               {graph::type_of<nodes::Node_Render>(), false},
               {graph::type_of<nodes::Node_Export_VDB>(), false},
               {graph::type_of<nodes::Node_Export_Particles>(), true},
               {graph::type_of<nodes::Node_Camera>(), true}};
  for (const Case& c : cases) {
    graph::Node* node = add(c.type);
    // With an automation each node has something to remove, so a missing menu entry is down to the
    // node's type.
    automate(node, {1});
    frame();
    h.move(row(0));
    frame();
    h.click(Mouse_Button::Right);
    frame();
    frame();
    EXPECT_NE(h.text("Show Node Details"), nullptr) << node->info->label;
    EXPECT_EQ(h.text("Remove From Timeline") != nullptr, c.offered) << node->info->label;
    // Escape and a click away from the rows close the menu; removing the node then frees row 0 for
    // the next case.
    h.tap(Key::Escape);
    h.move({900, 390});
    frame();
    h.click();
    frame();
    graph::remove_node(project->graph, node);
    frame();
  }
}

TEST_F(Timeline_Test, RemoveFromTimelineInTheCurveEditorTakesItsLanesOutAtOnce) {
  // The curve editor draws the lanes the rows listed after the row menus
  // ran: a removed automation must be neither drawn nor freed under it.
  struct Case {
    const char* menu;
    int row;
  };
  for (const Case c : {Case{"node", 0}, Case{"parameter", 1}}) {
    SCOPED_TRACE(c.menu);
    auto* camera = add<nodes::Node_Camera>();
    const int64_t index = automate(camera, {1, 2});
    // This refers into the automation, so it must not be used once the menu entry has removed
    // that.
    graph::Lane& lane = camera->parameter_automation.at(index).lanes[0];
    lane.visible = true;
    frame([&] { state()->curve_editor = true; });
    click_at(row(0));  // the node's rows open
    // The key is selected after the rows are open, since keys that are not drawn leave the
    // selection.
    state()->selection.selected.insert(lane.keys[0]);
    ASSERT_EQ(state()->curve_lanes.size(), 1u);
    h.move(row(c.row));
    frame();
    h.click(Mouse_Button::Right);
    frame();
    frame();
    const auto at = text_at("Remove From Timeline");
    ASSERT_TRUE(at.has_value());
    click_at(*at);
    // click_at() ends with the frame that handles the release, so these checks see what that very
    // frame left, before another could tidy up.
    EXPECT_TRUE(camera->parameter_automation.empty());
    EXPECT_TRUE(state()->curve_lanes.empty());
    EXPECT_TRUE(state()->selection.selected.empty());
    frame();
    EXPECT_EQ(h.text(camera->info->label), nullptr);  // nothing of it is listed
    graph::remove_node(project->graph, camera);
    frame([&] { state()->curve_editor = false; });
  }
}

TEST_F(Timeline_Test, ShowParameterRevealsItsRow) {
  auto* camera = add<nodes::Node_Camera>();
  const int64_t index = automate(camera, {1});
  frame();
  click_at(row(0));
  h.move(row(1));
  frame();
  h.click(Mouse_Button::Right);
  frame();
  frame();
  const auto at = text_at("Show Parameter");
  ASSERT_TRUE(at.has_value());
  click_at(*at);
  EXPECT_EQ(project->graph->active_node_id, camera->id);
  EXPECT_TRUE(qui::parameter_reveal_request.set);
  // The request names the parameter by its index and leaves the tab empty.
  EXPECT_EQ(qui::parameter_reveal_request.index, index);
  EXPECT_TRUE(qui::parameter_reveal_request.tab.empty());
}

// ---------------------------------------------------------------- special lanes

TEST_F(Timeline_Test, ModulatorRowsAreFortyUnitsHighAndGoInCurveMode) {
  config::preferences.show_modulator_output = true;
  add<graph::Node_Oscillator>();
  frame();
  click_at(row(0));
  frame();
  const ui_harness::Text_Record* x = h.text("Output X");
  const ui_harness::Text_Record* y = h.text("Output Y");
  ASSERT_TRUE(x && y && h.text("Output Z"));
  EXPECT_FLOAT_EQ(y->pen.y - x->pen.y, 40);
  frame([&] { state()->curve_editor = true; });
  frame();
  EXPECT_EQ(h.text("Output X"), nullptr);
}

TEST_F(Timeline_Test, BackplateStartsAtZeroAndIsOneFrameForVirtualPaths) {
  auto* camera = add<nodes::Node_Camera>();
  camera->use_back_plate = camera->animated_backplate = true;
  camera->backplate_filename = "mem://plates/plate.png";
  camera->backplate_frame_rate.value = 10;
  camera->backplate_first_frame.value = -5;
  frame();
  click_at(row(0));
  frame([&] { state()->pan = {0, 0}; });
  frame();
  ASSERT_NE(h.text("Backplate"), nullptr);
  // One frame at 10 per second: 14 px from time 0.
  bool found = false;
  // The stored first frame of -5 taken as it is would put the bar 70 px further left, at x 247.
  for (const ui_harness::Record& r : h.records)
    if (std::lround(r.rect.x) == 317 && std::lround(r.rect.w) == 14) found = true;
  EXPECT_TRUE(found);
  // Dragged left it stops at frame 0.
  const int32_t y = ROW0 + ROW_H + ROW_H / 2;
  camera->backplate_first_frame.value = 2;
  frame();
  // Frame 2 at 10 a second is 0.2 s or 28 px, so the bar covers x 345 to 359 and the press lands 5
  // px inside it. The 250 px to the left are almost 18 frames, far more than the 2 there are.
  h.move({317 + 28 + 5, y});
  frame();
  h.press();
  frame();
  h.move({100, y});
  frame();
  h.release();
  frame();
  EXPECT_EQ(camera->backplate_first_frame.value, 0);
  // A rate of 0 has no length: no region, nothing divided by it.
  const auto regions = [&] {
    int n = 0;
    // A region is told by its place: 4 px inside the row under the header, so at y 95 and 14 px
    // high.
    for (const ui_harness::Record& r : h.records)
      if (std::lround(r.rect.y) == ROW0 + ROW_H + 4 && std::lround(r.rect.h) == ROW_H - 8) ++n;
    return n;
  };
  EXPECT_EQ(regions(), 1);
  camera->backplate_frame_rate.value = 0;
  frame();
  EXPECT_EQ(regions(), 0);
  EXPECT_EQ(camera->backplate_first_frame.value, 0);
}

// The playhead and the simulated-frame line cross the lanes and the ruler
// but stop where the timeline ends: below it is the status bar's text.
TEST_F(Timeline_Test, MarkerLinesStayInsideTheTimeline) {
  add_sim(60);
  frame([&] { state()->pan = {0, 0}; });
  frame();
  const qui_renderer::Color accent = h.ctx->style.color(qui::Color_Id::Accent);
  int lines = 0;
  for (const ui_harness::Record& r : h.records) {
    // The lines are drawn 1000000 px high and cut by their clip, so the clip's lower edge is what
    // has to be checked. Alpha is left out of the comparison.
    if (std::lround(r.rect.h) != 1000000 || r.color.r != accent.r || r.color.g != accent.g || r.color.b != accent.b)
      continue;
    ++lines;
    ASSERT_TRUE(r.clip.has_value());
    EXPECT_LE(r.clip->y + r.clip->h, float(H)) << "the line is drawn below the timeline";
  }
  // Without this count the test would also pass when no line was found.
  EXPECT_EQ(lines, 1);
}

// The repeat marker stands at its frame's time at the rate the simulation
// steps at: below 1 Hz as above, and at 1 Hz for a rate it cannot step at.
TEST_F(Timeline_Test, RepeatMarkerAtRepeatFramesOverTheStepRate) {
  auto* sim = add_sim(60);
  sim->looping_mode = Looping::Repeat_Simulation;
  const qui_renderer::Color colour = h.ctx->style.color(qui::Color_Id::Attention);
  const auto marker = [&]() -> std::optional<float> {
    for (const ui_harness::Record& r : h.records)
      if (std::lround(r.rect.h) == 1000000 && r.color.r == colour.r && r.color.g == colour.g && r.color.b == colour.b)
        return r.rect.x;
    return std::nullopt;
  };
  const struct Row {
    double timestep, frames;
    float x;  // 317 + 140 px a second
  } rows[] = {
      {0.5, 2, 317 + 4 * 140},
      {24, 12, 317 + 70},
      {30, 12, 317 + 56},
      {0, 2, 317 + 2 * 140},
  };
  // The marker stands at repeat_frames / timestep seconds: 2 / 0.5 is 4 s, 12 / 24 is 0.5 s and 12
  // / 30 is 0.4 s. A timestep of 0 counts as 1 Hz, so 2 frames are 2 s.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.timestep);
    sim->timestep = r.timestep;
    sim->repeat_frames.value = r.frames;
    frame([&] { state()->pan = {0, 0}; });
    frame();
    ASSERT_TRUE(marker().has_value());
    EXPECT_EQ(*marker(), r.x);
  }
  add_sim(60);  // two: no marker
  frame();
  EXPECT_FALSE(marker().has_value());
}

}  // namespace
